// The monitoring list as an object table: the Sampling and Rate columns as
// shown, stored and edited (also through the delegate's editors), and the
// list text the table turns into.
#include "zordaqobject.h"
#include "zormonitoredititemdelegate.h"
#include "zormonitoringeditmodel.h"
#include "zortest.h"

#include <QBrush>
#include <QComboBox>
#include <QSpinBox>
#include <QStyleOptionViewItem>
#include <QTest>

namespace {

// Wraps the given CANopenObject elements in a CANopenObjectList root and parses the result. A
// fixture that is not well-formed stops the run at once through qFatal, instead of letting the
// test go on with an empty document.
QDomDocument monEditListOf(const QString &rows)
{
    QDomDocument doc;
    if (!doc.setContent("<CANopenObjectList>" + rows + "</CANopenObjectList>"))
        qFatal("fixture is not well-formed XML");
    return doc;
}

// Row 0: 6064h integer32 of node 1; row 1: 2001h unsigned16 of node 2 with
// a comma in its name; row 2: 1008h visible string without monitoring
// attributes.
const char *const monEditTable = R"x(
 <CANopenObject index="6064" subIndex="0" nodeId="1" name="Position" objectType="7" dataType="4"
   accessType="ro" monitorMethod="TPDO1.0.4" monitorInterval="250"/>
 <CANopenObject index="2001" subIndex="0" nodeId="2" name="Velocity, actual" objectType="7" dataType="6"
   accessType="rw" monitorMethod="2" monitorInterval="20"/>
 <CANopenObject index="1008" subIndex="0" nodeId="2" name="Name" objectType="7" dataType="9"
   accessType="const"/>
)x";

// Reads one stored attribute of a row through the DOM element behind its column-0 index. An
// attribute the element lacks comes back as an empty string, which is how the status check in
// editsStoreCanonicalTexts expects none.
QString monEditAttribute(const ZorMonitoringEditModel &model, int row, const char *name)
{
    return model.elementOf(model.index(row, 0)).attribute(QLatin1String(name));
}

} // namespace

// Checks ZorMonitoringEditModel against small object lists. It covers the Sampling and Rate
// columns as shown, as stored after edits and as edited through ZorMonitorEditItemDelegate, which
// columns a lock leaves editable, the text the table turns into, and how sample failures mark the
// Value cell.
class TestMonitoringEditModel : public QObject
{
    Q_OBJECT
private slots:
    // The model has 16 columns. Display role gives each column's label and role 32 gives the
    // attribute name stored for it, so column 14 reads "Sampling" and "monitorMethod". Vertical
    // headers count from one: row 2 shows "3".
    void columnsAndHeaders()
    {
        ZorMonitoringEditModel model(monEditListOf(monEditTable));
        QCOMPARE(model.columnCount(), 16);
        QCOMPARE(model.headerData(5, Qt::Horizontal).toString(), QStringLiteral("Value"));
        QCOMPARE(model.headerData(5, Qt::Horizontal, 32).toString(), QStringLiteral("actualValue"));
        QCOMPARE(model.headerData(14, Qt::Horizontal).toString(), QStringLiteral("Sampling"));
        QCOMPARE(model.headerData(14, Qt::Horizontal, 32).toString(), QStringLiteral("monitorMethod"));
        QCOMPARE(model.headerData(15, Qt::Horizontal).toString(), QStringLiteral("Rate"));
        QCOMPARE(model.headerData(15, Qt::Horizontal, 32).toString(), QStringLiteral("monitorInterval"));
        QCOMPARE(model.headerData(2, Qt::Vertical).toString(), QStringLiteral("3"));
    }

    // Stored attribute pairs and what the table shows for them. Method "3" reads as "RPDO". An
    // interval of 60001 shows 60000 and 49 shows 50, the range ends. An empty or non-numeric
    // interval shows 100, an empty method shows "Software", and a text method such as "TPDO2.6.2"
    // is shown as stored.
    void storedAttributesAsShown_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("shownMethod");
        QTest::addColumn<int>("shownInterval");
        QTest::newRow("method number 0") << "0" << "100" << "Off" << 100;
        QTest::newRow("method number 3") << "3" << "60001" << "RPDO" << 60000;
        QTest::newRow("empty") << "" << "" << "Software" << 100;
        QTest::newRow("text kept as stored") << "TPDO2.6.2" << "49" << "TPDO2.6.2" << 50;
        QTest::newRow("interval not a number") << "Off" << "abc" << "Off" << 100;
    }

    // Each case builds a one-row list holding only the two attributes under test, so nothing else
    // in the row can change what columns 14 and 15 show.
    void storedAttributesAsShown()
    {
        QFETCH(QString, method);
        QFETCH(QString, interval);
        ZorMonitoringEditModel model(monEditListOf(QStringLiteral(
            "<CANopenObject index='6064' nodeId='1' name='P' dataType='4' monitorMethod='%1' "
            "monitorInterval='%2'/>").arg(method, interval)));
        QTEST(model.index(0, 14).data().toString(), "shownMethod");
        QTEST(model.index(0, 15).data(Qt::EditRole).toInt(), "shownInterval");
    }

    // Edited method text and the canonical text stored for it. For " tpdo2,6 " on row 1
    // (unsigned16), the text is trimmed and upper-cased, the comma reads as a point, and the
    // missing length is filled from the type's two bytes, giving "TPDO2.6.2". "RPDO1.7.4" runs
    // past an eight-byte frame, so the length left after offset 7 is 1. A PDO number out of range
    // falls back to 1. Row 2's visible string gets length 1. Unknown text or a partial word stores
    // "Software".
    void editsStoreCanonicalTexts_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("stored");
        QTest::newRow("comma to point, length of the type") << 1 << " tpdo2,6 " << "TPDO2.6.2";
        QTest::newRow("past the frame") << 0 << "RPDO1.7.4" << "RPDO1.7.1";
        QTest::newRow("pdo number out of range") << 1 << "TPDO9" << "TPDO1.0.2";
        QTest::newRow("type without size") << 2 << "TPDO" << "TPDO1.0.1";
        QTest::newRow("hardware in any case") << 0 << "hardware" << "Hardware";
        QTest::newRow("unknown") << 0 << "foo" << "Software";
        QTest::newRow("prefix must be whole") << 0 << "hard" << "Software";
        QTest::newRow("Offset reads as Off") << 0 << "Offset" << "Off";
    }

    void editsStoreCanonicalTexts()
    {
        QFETCH(int, row);
        QFETCH(QString, method);
        ZorMonitoringEditModel model(monEditListOf(monEditTable));
        QVERIFY(model.setData(model.index(row, 14), method));
        // setData succeeds even for text it cannot read, as asserted on the line above. The
        // fallback text is stored rather than the edit being refused.
        QTEST(monEditAttribute(model, row, "monitorMethod"), "stored");
        // Neither column touches the row's status.
        QCOMPARE(monEditAttribute(model, row, "zorStatus"), QString());
    }

    // Each pair is typed Rate text and the interval then stored on row 0. Values below 50 rise to
    // 50 and values above 60000 fall to 60000. Zero stores 100 instead of the minimum, the same
    // value shown for an empty or unreadable interval.
    void rateEditsAreClamped()
    {
        ZorMonitoringEditModel model(monEditListOf(monEditTable));
        for (const auto &c : {qMakePair(QString("20"), QString("50")), qMakePair(QString("70000"), QString("60000")),
                              qMakePair(QString("0"), QString("100")), qMakePair(QString("1250"), QString("1250"))}) {
            QVERIFY(model.setData(model.index(0, 15), c.first));
            QCOMPARE(monEditAttribute(model, 0, "monitorInterval"), c.second);
        }
    }

    // The third constructor argument locks the monitoring setup. Locked, only Name and Scaling are
    // editable. Unlocked, Sampling and Rate are editable too. Columns are collected by label in
    // column order, so the order is part of the check.
    void editableColumns()
    {
        for (bool locked : {false, true}) {
            ZorMonitoringEditModel model(monEditListOf(monEditTable), nullptr, locked);
            QStringList editable;
            for (int column = 0; column < model.columnCount(); ++column) {
                if (model.flags(model.index(0, column)) & Qt::ItemIsEditable)
                    editable << model.headerData(column, Qt::Horizontal).toString();
            }
            QCOMPARE(editable, locked ? QStringList({"Name", "Scaling"})
                                      : QStringList({"Name", "Scaling", "Sampling", "Rate"}));
        }
    }

    // A comma in an object name never shifts the fields of a line, and the
    // text reads back into the same entries.
    void monitorConfigurationRoundTrips()
    {
        ZorMonitoringEditModel model(monEditListOf(monEditTable));
        const QString text = model.monitorConfiguration();
        // Each line holds key, name, type, method and interval. Row 1 stored method "2" with
        // interval 20: that becomes "TPDO1.0.2" from the unsigned16 length, and 50 after clamping.
        // Row 2, with no monitoring attributes, gets "Software,100". The comma in "Velocity,
        // actual" becomes a semicolon.
        QCOMPARE(text, QStringLiteral("001.6064h.00h,Position,integer32,TPDO1.0.4,250\n"
                                      "002.2001h.00h,Velocity; actual,unsigned16,TPDO1.0.2,50\n"
                                      "002.1008h.00h,Name,visible_string,Software,100\n"));
        // Parses the text back into entries keyed by the node.index.subindex key. Duplicate keys
        // would shrink the count below 3.
        const auto list = ZorDaqObject::listFromText(text);
        QCOMPARE(list.size(), 3);
        // A key the list does not hold would give a default-built object through value(), and the
        // field checks below would then fail.
        const ZorDaqObject velocity = list.value("002.2001h.00h");
        QCOMPARE(velocity.name(), QStringLiteral("Velocity; actual"));
        QCOMPARE(velocity.method(), int(ZorDaqObject::Tpdo));
        QCOMPARE(velocity.pdoByteLength(), 2);
        QCOMPARE(velocity.intervalMs(), 50);
        QCOMPARE(ZorDaqObject::listToText(list).split('\n', Qt::SkipEmptyParts).size(), 3);
    }

    void valueTooltipEndsBeforeItsHint()
    {
        // Row 0 is read-only ("ro") and has no sample yet, so its value part is empty.
        ZorMonitoringEditModel model(monEditListOf(monEditTable));
        // The base tooltip of a read-only value goes on ". Read Only."
        const QString tip = model.index(0, 5).data(Qt::ToolTipRole).toString();
        QCOMPARE(tip, QStringLiteral("Value = , Type = integer32"));
    }

    // Whether a row's value is current, and why not: a row whose samples
    // fail says why in its Value cell's tip, greyed, also when it never
    // had a value (the node refused the object from the first poll); then
    // the cell itself shows the failure, as it shows a refusal of the type.
    void sampleFailureNamed_data()
    {
        // events is a space-separated script run in order against row 0. "shown" is the Value
        // cell's text afterwards and "note" is the expected currencyNote. A "value" event stores
        // "12" with a fixed timestamp, and that timestamp then follows "Not read since" in the
        // note. After "stop", a note made after a value keeps only its time, without the reason.
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("note");
        const QString why = QStringLiteral("error code 06020000h (object does not exist)");
        QTest::newRow("refused from the first poll") << "fail" << why << "Not read yet: " + why;
        QTest::newRow("refused after a value") << "value fail" << "12"
                                               << "Not read since 2026-03-05 10:00:00: " + why;
        QTest::newRow("a value after the refusal") << "fail value" << "12" << "";
        QTest::newRow("the failure ends without a value") << "fail clear" << "" << "";
        QTest::newRow("sampling stopped") << "fail stop" << "" << "";
        QTest::newRow("stopped and started again") << "fail stop start" << "" << "";
        QTest::newRow("refused again after a restart") << "fail stop start fail" << why << "Not read yet: " + why;
        QTest::newRow("a value, stopped") << "value fail stop" << "12" << "Not read since 2026-03-05 10:00:00";
    }
    // Plays the event script, then checks four things together: the cell text, the note, the note
    // as the tooltip's first line, and the grey NotCurrentColour foreground. The tooltip and
    // colour are expected only when the note is non-empty.
    void sampleFailureNamed()
    {
        QFETCH(QString, events);
        QFETCH(QString, shown);
        QFETCH(QString, note);
        const QString why = QStringLiteral("error code 06020000h (object does not exist)");
        ZorMonitoringEditModel model(monEditListOf(monEditTable));
        const QModelIndex row = model.index(0, 0);
        const QModelIndex cell = model.index(0, ZorObjEditModel::ValueColumn);
        // Every case begins with sampling running, so a failure event lands while samples are
        // expected.
        model.setSampling(true);
        // Any word other than fail, clear or value switches sampling: "start" turns it on and
        // every other word, such as "stop", turns it off.
        for (const QString &event : events.split(' ')) {
            if (event == "fail")
                model.setSampleFailure(row, why);
            else if (event == "clear")
                model.setSampleFailure(row, QString());
            else if (event == "value")
                model.takeSample(row, "12", QDateTime(QDate(2026, 3, 5), QTime(10, 0)));
            else
                model.setSampling(event == "start");
        }
        QCOMPARE(cell.data().toString(), shown);
        QCOMPARE(model.currencyNote(row), note);
        const QString tip = cell.data(Qt::ToolTipRole).toString();
        // The note must be followed by a newline, so it is a whole first line and not a prefix of
        // the base tooltip.
        QCOMPARE(tip.startsWith(note + '\n'), !note.isEmpty());
        const bool greyed = cell.data(Qt::ForegroundRole).value<QBrush>().color() == ZorObjEditModel::NotCurrentColour;
        QCOMPARE(greyed, !note.isEmpty());
        // The other rows are not touched.
        QVERIFY(model.currencyNote(model.index(1, 0)).isEmpty());
    }

    // Drives the delegate's editors directly, without a view. The Sampling column gets an editable
    // combo box whose edit text is normalised the same way as setData. The Rate column gets a spin
    // box limited to the clamping range.
    void delegateEditors()
    {
        ZorMonitoringEditModel model(monEditListOf(monEditTable));
        ZorMonitorEditItemDelegate delegate;
        QWidget parent;
        const QStyleOptionViewItem option;

        QScopedPointer<QWidget> editor(delegate.createEditor(&parent, option, model.index(1, 14)));
        auto *box = qobject_cast<QComboBox *>(editor.data());
        QVERIFY(box && box->isEditable());
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        QCOMPARE(items, QStringList({"Off", "Software", "TPDO1.0.1", "RPDO1.0.1"}));
        // "TPDO" (method 2) is shown; no item equals it, so it is the edit text.
        delegate.setEditorData(box, model.index(1, 14));
        QCOMPARE(box->currentText(), QStringLiteral("TPDO"));
        box->setEditText("software");
        delegate.setModelData(box, &model, model.index(1, 14));
        QCOMPARE(monEditAttribute(model, 1, "monitorMethod"), QStringLiteral("Software"));
        // "rpdo2.4" on row 1 (unsigned16) gains the type's length of 2, giving "RPDO2.4.2".
        box->setEditText("rpdo2.4");
        delegate.setModelData(box, &model, model.index(1, 14));
        QCOMPARE(monEditAttribute(model, 1, "monitorMethod"), QStringLiteral("RPDO2.4.2"));

        // Resetting the scoped pointer deletes the combo box before the spin box for row 0's Rate
        // is made.
        editor.reset(delegate.createEditor(&parent, option, model.index(0, 15)));
        auto *spin = qobject_cast<QSpinBox *>(editor.data());
        QVERIFY(spin);
        QCOMPARE(spin->minimum(), 50);
        QCOMPARE(spin->maximum(), 60000);
        QCOMPARE(spin->singleStep(), 10);
        delegate.setEditorData(spin, model.index(0, 15));
        QCOMPARE(spin->value(), 250);
        spin->setValue(3000);
        delegate.setModelData(spin, &model, model.index(0, 15));
        QCOMPARE(monEditAttribute(model, 0, "monitorInterval"), QStringLiteral("3000"));

        // The editor is expected to take the cell's rectangle exactly, with no margin or offset.
        QStyleOptionViewItem cell;
        cell.rect = QRect(10, 20, 80, 18);
        delegate.updateEditorGeometry(spin, cell, model.index(0, 15));
        QCOMPARE(spin->geometry(), cell.rect);
        // The Sampling column's size hint is compared with a plain QItemDelegate for the same
        // index: the expected width is 20 pixels more.
        QCOMPARE(delegate.sizeHint(option, model.index(0, 14)).width(),
                 QItemDelegate().sizeHint(option, model.index(0, 14)).width() + 20);
    }
};

ZOR_TEST(TestMonitoringEditModel)
#include "tst_monitoringeditmodel.moc"
