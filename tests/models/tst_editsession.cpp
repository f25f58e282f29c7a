// A cell editor open while its view is given another table: the edit goes
// on in the new table's row of the same object (wherever that row stands),
// with what was typed still not taken; typed text whose object the new
// table lacks or holds read-only is kept nowhere and said so once; a table
// whose rows name no object has the typed text handed over into its row.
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
