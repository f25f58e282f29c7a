// A cell editor open while its view is given another table: the edit goes
// on in the new table's row of the same object (wherever that row stands),
// with what was typed still not taken; typed text whose object the new
// table lacks or holds read-only is kept nowhere and said so once; a table
// whose rows name no object has the typed text handed over into its row.
// A reset of the table (a node id set) carries the edit only within the
// node it was typed for.
#include "zoreditsession.h"
#include "zortest.h"

#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest>

namespace tst_editsession {

// A table of objects, one "key=value" a row; a value ending in "!" is
// read-only. `keyed`: the rows name their objects.
QStandardItemModel *objects(const QStringList &rows, bool keyed, QObject *parent)
{
    auto *model = new QStandardItemModel(0, 2, parent);
    for (const QString &row : rows) {
        const QString key = row.section('=', 0, 0);
        QString value = row.section('=', 1);
        auto *name = new QStandardItem(key);
        auto *cell = new QStandardItem;
        cell->setEditable(!value.endsWith('!'));
        if (value.endsWith('!'))
            value.chop(1);
        cell->setText(value);
        if (keyed) {
            name->setData(key, ZorEditSession::ObjectKeyRole);
            cell->setData(key, ZorEditSession::ObjectKeyRole);
        }
        model->appendRow({name, cell});
    }
    return model;
}

// A node's object table as an object editor shows it: each row's key names
// the node first ("001.2001h.00h"); the node id set (again or anew) resets
// the table, its rows kept. Values are kept per key.
class NodeTable : public QAbstractTableModel
{
public:
    explicit NodeTable(QObject *parent)
        : QAbstractTableModel(parent)
    {
    }
    QString key(int row) const
    {
        return QStringLiteral("%1.%2").arg(m_node, 3, 10, QLatin1Char('0')).arg(Objects[row]);
    }
    void setNode(int node)
    {
        beginResetModel();
        m_node = node;
        endResetModel();
    }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 2; }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == ZorEditSession::ObjectKeyRole)
            return key(index.row());
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return QVariant();
        return index.column() == 0 ? key(index.row()) : m_values.value(key(index.row()), QStringLiteral("0"));
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return QAbstractTableModel::flags(index) | (index.column() == 1 ? Qt::ItemIsEditable : Qt::NoItemFlags);
    }
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role != Qt::EditRole || index.column() != 1)
            return false;
        m_values[key(index.row())] = value.toString();
        emit dataChanged(index, index);
        return true;
    }

private:
    static constexpr const char *Objects[] = {"2000h.00h", "2001h.00h"};
    int m_node = 1;
    QMap<QString, QString> m_values;
};

} // namespace tst_editsession

using namespace tst_editsession;

class TestEditSession : public QObject
{
    Q_OBJECT

private slots:
    void editGoesOnInTheNewTable_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("keyed");
        QTest::addColumn<bool>("twice");
        QTest::addColumn<QString>("typed");
        // The row of the new table the editor opens on again (-1: none),
        // the note told, and the old table's cell afterwards.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("old");
        const QString notKept = QStringLiteral("b: what you typed (777) was not kept: ");
        QTest::newRow("object moved, typed") << QStringList{"c=3", "b=5"} << true << false << "777" << 1 << "" << "2";
        QTest::newRow("object moved, opened only")
            << QStringList{"c=3", "b=5"} << true << false << "" << 1 << "" << "2";
        QTest::newRow("replaced again before the edit went on")
            << QStringList{"b=5"} << true << true << "777" << 0 << "" << "2";
        QTest::newRow("object missing")
            << QStringList{"c=3"} << true << false << "777" << -1 << notKept + "the object is not in the new list"
            << "2";
        QTest::newRow("object read-only")
            << QStringList{"b=5!"} << true << false << "777" << -1
            << notKept + "the object cannot be edited in the new list" << "2";
        QTest::newRow("object missing, opened only") << QStringList{"c=3"} << true << false << "" << -1 << "" << "2";
        QTest::newRow("rows naming no object")
            << QStringList{"c=3", "b=5"} << false << false << "777" << -1 << "" << "777";
    }
    void editGoesOnInTheNewTable()
    {
        QFETCH(QStringList, rows);
        QFETCH(bool, keyed);
        QFETCH(bool, twice);
        QFETCH(QString, typed);
        QFETCH(int, row);
        QFETCH(QString, note);
        QFETCH(QString, old);
        QTableView view;
        view.setItemDelegate(new ZorCellEditDelegate(&view));
        QStandardItemModel *first = objects({"a=1", "b=2", "c=3"}, keyed, &view);
        ZorEditSession::setViewModel(&view, first);
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        const QModelIndex cell = first->index(1, 1);
        view.setCurrentIndex(cell);
        view.edit(cell);
        auto *editor = qobject_cast<QLineEdit *>(view.indexWidget(cell));
        QVERIFY(editor);
        if (!typed.isEmpty()) {
            editor->selectAll();
            QTest::keyClicks(editor, typed);
        }

        QStringList notes;
        QStandardItemModel *next = objects(rows, keyed, &view);
        if (twice)
            ZorEditSession::setViewModel(&view, objects({}, keyed, &view), [&](const QString &n) { notes << n; });
        ZorEditSession::setViewModel(&view, next, [&](const QString &n) { notes << n; });
        QCoreApplication::sendPostedEvents();
        QCOMPARE(notes, note.isEmpty() ? QStringList() : QStringList{note});
        QCOMPARE(first->index(1, 1).data().toString(), old);
        for (int r = 0; r < next->rowCount(); ++r)
            QCOMPARE(bool(view.indexWidget(next->index(r, 1))), r == row);
        if (row < 0)
            return;

        editor = qobject_cast<QLineEdit *>(view.indexWidget(next->index(row, 1)));
        const ZorEditSession *session = ZorEditSession::of(editor);
        QVERIFY(session);
        QCOMPARE(editor->text(), typed.isEmpty() ? QStringLiteral("5") : typed);
        QCOMPARE(session->isTyped(), !typed.isEmpty());
        QCOMPARE(session->openedWith(), QStringLiteral("2"));
        QCOMPARE(session->arrived(), QStringLiteral("5"));
        QCOMPARE(view.currentIndex(), next->index(row, 1));
        // Enter takes what was typed into the new table; an editor opened
        // and left as it was takes nothing.
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(!view.indexWidget(next->index(row, 1)));
        QCOMPARE(next->index(row, 1).data().toString(), typed.isEmpty() ? QStringLiteral("5") : typed);
    }

    // A reset of the table under an open cell editor (Node1's node id set by
    // a peer, a script or the panel): the edit goes on in its cell where the
    // table stands for the same node; for another node nothing typed for
    // node 1 is carried to the other node's object, and the typing is
    // dropped and said so. A way out that comes before the event loop
    // resumes the edit takes it the same way.
    void resetUnderTheEditKeepsItToItsNode_data()
    {
        QTest::addColumn<int>("node");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("wayOutFirst");
        QTest::addColumn<QString>("note");
        const QString dropped = QStringLiteral("What you typed (777) for 001.2001h.00h was dropped: the node id changed.");
        QTest::newRow("same node, typed") << 1 << "777" << false << "";
        QTest::newRow("same node, opened only") << 1 << "" << false << "";
        QTest::newRow("same node, typed, way out first") << 1 << "777" << true << "";
        QTest::newRow("another node, typed") << 3 << "777" << false << dropped;
        QTest::newRow("another node, opened only") << 3 << "" << false << "";
        QTest::newRow("another node, typed, way out first") << 3 << "777" << true << dropped;
    }
    void resetUnderTheEditKeepsItToItsNode()
    {
        QFETCH(int, node);
        QFETCH(QString, typed);
        QFETCH(bool, wayOutFirst);
        QFETCH(QString, note);
        QTableView view;
        view.setItemDelegate(new ZorCellEditDelegate(&view));
        auto *table = new NodeTable(&view);
        QStringList notes;
        ZorEditSession::setViewModel(&view, table, [&](const QString &n) { notes << n; });
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        const QModelIndex cell = table->index(1, 1);
        view.setCurrentIndex(cell);
        view.edit(cell);
        auto *editor = qobject_cast<QLineEdit *>(view.indexWidget(cell));
        QVERIFY(editor);
        if (!typed.isEmpty()) {
            editor->selectAll();
            QTest::keyClicks(editor, typed);
        }

        table->setNode(node);
        if (wayOutFirst)
            ZorEditSession::handOver(&view);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(notes, note.isEmpty() ? QStringList() : QStringList{note});
        const bool goesOn = node == 1 && !wayOutFirst;
        QCOMPARE(bool(view.indexWidget(cell)), goesOn);
        if (goesOn) {
            editor = qobject_cast<QLineEdit *>(view.indexWidget(cell));
            QCOMPARE(editor->text(), typed.isEmpty() ? QStringLiteral("0") : typed);
            QTest::keyClick(editor, Qt::Key_Return);
            QTRY_VERIFY(!view.indexWidget(cell));
        }
        // Node 1's object holds what was typed for it; another node's
        // object none of it.
        QCOMPARE(cell.data().toString(), node == 1 && !typed.isEmpty() ? typed : QStringLiteral("0"));
        if (node != 1) {
            table->setNode(1);
            QCOMPARE(table->index(1, 1).data().toString(), QStringLiteral("0"));
        }
    }

    // A way out that comes before the event loop has opened the carried
    // edit again (a Save queued behind the new list) takes the typed text
    // into the new table all the same.
    void wayOutBeforeTheEditWentOnTakesItIntoTheNewTable()
    {
        QTableView view;
        view.setItemDelegate(new ZorCellEditDelegate(&view));
        QStandardItemModel *first = objects({"a=1", "b=2"}, true, &view);
        ZorEditSession::setViewModel(&view, first);
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        const QModelIndex cell = first->index(1, 1);
        view.setCurrentIndex(cell);
        view.edit(cell);
        auto *editor = qobject_cast<QLineEdit *>(view.indexWidget(cell));
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClicks(editor, "777");

        QStandardItemModel *next = objects({"c=3", "b=5"}, true, &view);
        ZorEditSession::setViewModel(&view, next);
        ZorEditSession::handOver(&view);
        QCOMPARE(next->index(1, 1).data().toString(), QStringLiteral("777"));
        QCOMPARE(first->index(1, 1).data().toString(), QStringLiteral("2"));
        QCoreApplication::sendPostedEvents();
        QVERIFY(!view.indexWidget(next->index(1, 1)));
        QCOMPARE(next->index(1, 1).data().toString(), QStringLiteral("777"));
    }
};

ZOR_TEST(TestEditSession)
#include "tst_editsession.moc"
