/*
 * Checks ZorDeviceDescModel, a ten-column tree model over a DOM document of CANopen object
 * elements, and copying through ZorObjEditModel. Fixtures are XML text parsed into a QDomDocument.
 * Tests read cells by column and role, look rows up by node, index and subindex or by data-object
 * id, and move objects out as mime text and back in with dropMimeData. Copies are parsed back by
 * copiedDocument and flattened by describe into one line per exported element, so identity and
 * order can be compared as string lists. Each slot builds its own model, so no state passes
 * between tests.
 */
#include "zordevicedescmodel.h"
#include "zorobjeditmodel.h"
#include "zortest.h"
#include "zorxmlnesting.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

namespace {

// qFatal ends the whole run when a fixture is not well-formed, so a typo in test XML never
// silently becomes an empty model.
QDomDocument documentOf(const QString &text)
{
    QDomDocument doc;
    if (!doc.setContent(text))
        qFatal("fixture is not well-formed XML");
    return doc;
}

// Wraps row elements in a CANopenObjectList root, the element the model looks for, so one-element
// fixtures need no boilerplate.
QDomDocument listOf(const QString &rows)
{
    return documentOf(QStringLiteral("<CANopenObjectList>") + rows
                      + QStringLiteral("</CANopenObjectList>"));
}

// A small table: a VAR of node 5, an ARRAY whose sub-objects carry no index
// (given in descending order), and a VAR of node 0 ("scan").
const char *const Table = R"x(
<CANopenObjectList>
 <CANopenObject index="1000" subIndex="00" nodeId="5" name="Device Type" objectType="7"
   dataType="0007" accessType="RO" actualValue="131474" zorStatus="1" zorStatusTxt="read ok"/>
 <!-- a comment is no row -->
 <?marker no row either?>
 <CANopenObject index="1018" name="Identity" objectType="8" subNumber="3">
  <CANopenSubObject subIndex="02" name="Product" objectType="7" dataType="0007" zorStatus="3"/>
  <CANopenSubObject subIndex="00" name="Count" objectType="7" dataType="0005"/>
  <CANopenSubObject subIndex="01" name="Vendor" objectType="7" dataType="0007"/>
 </CANopenObject>
 <CANopenObject index="0x6040" subIndex="0" nodeId="0 (Scan)" name="Control" objectType="7"
   dataType="6"/>
</CANopenObjectList>)x";

// Takes ownership of the mime data the model returned and deletes it. A null pointer gives an
// empty document, and only the text format is read.
QDomDocument copiedDocument(QMimeData *mime)
{
    QDomDocument doc;
    if (mime)
        doc.setContent(mime->text());
    delete mime;
    return doc;
}

QStringList describe(const QDomDocument &doc)
{
    // tag index.subIndex@nodeId for each exported element, in order
    QStringList out;
    const QDomElement list = doc.documentElement();
    // Only direct children of the root are listed, so a sub-object nested inside an exported
    // object would not show. Absent attributes print as nothing, giving lines like
    // "CANopenSubObject 1018.00@".
    for (QDomElement e = list.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        out << QStringLiteral("%1 %2.%3@%4")
                   .arg(e.tagName(), e.attribute("index"), e.attribute("subIndex"),
                        e.attribute("nodeId"));
    return out;
}

// Returns a new QMimeData that the caller owns; tests hold it in a QScopedPointer because
// dropMimeData is given only the raw pointer.
QMimeData *clip(const QString &objects)
{
    auto *mime = new QMimeData;
    mime->setText(QStringLiteral("<CANopenObjectList>") + objects
                  + QStringLiteral("</CANopenObjectList>"));
    return mime;
}

} // namespace

class TestDeviceDescModel : public QObject
{
    Q_OBJECT

private slots:
    // A null document gets a fresh CANopenObjectList root and no rows. Otherwise the list is found
    // by its local name, however deep and whatever its prefix, and only object elements become
    // rows, not comments or processing instructions.
    void tableIsFoundByLocalNameAndOnlyObjectsAreRows()
    {
        ZorDeviceDescModel empty(QDomDocument(), false);
        QCOMPARE(empty.document().documentElement().tagName(), QStringLiteral("CANopenObjectList"));
        QCOMPARE(empty.rowCount(), 0);

        // A prefixed CiA 311 table deep inside a description file.
        ZorDeviceDescModel prefixed(documentOf(R"x(
<ISO15745ProfileContainer xmlns:q2="urn:x">
 <q2:ISO15745Profile><q2:ProfileBody>
  <q2:CANopenObjectList>
   <CANopenObject index="1000" name="Device type" objectType="7"/>
   <CANopenObject index="1003" objectType="8"><!-- x -->
    <CANopenSubObject subIndex="00" objectType="7"/>
    <CANopenSubObject subIndex="01" objectType="7"/>
   </CANopenObject>
  </q2:CANopenObjectList>
 </q2:ProfileBody></q2:ISO15745Profile>
</ISO15745ProfileContainer>)x"),
                                    false);
        QCOMPARE(prefixed.rowCount(), 2);
        // The array's comment child is skipped, leaving its two sub-objects as children.
        QCOMPARE(prefixed.rowCount(prefixed.index(1, 0)), 2);
        QCOMPARE(prefixed.index(0, 3).data().toString(), QStringLiteral("Device type"));

        ZorDeviceDescModel model(documentOf(Table), false);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.columnCount(), 10);
        QCOMPARE(model.rowCount(model.index(1, 0)), 3);
        // Only column 0 of a row has children: the same row asked through column 3 has none.
        QCOMPARE(model.rowCount(model.index(1, 3)), 0);
    }

    // Each row builds a one-element table from one attribute and checks a column's display text
    // and its NumberRole value. An index typed bare gains an h, so 1000 shows as 1000h, while 0x
    // forms show as typed; all three number 4096. A subindex numbers only its low byte, so 0x1ff
    // gives 255. Data types are named from their code, and an unknown code shows nothing.
    void cellsShowAndNumberTheirTexts_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QVariant>("number");
        QTest::newRow("index 0x") << "index='0x1000'" << 0 << "0x1000" << QVariant(4096);
        QTest::newRow("index bare") << "index='1000'" << 0 << "1000h" << QVariant(4096);
        QTest::newRow("index h") << "index=' 1000h '" << 0 << "1000h" << QVariant(4096);
        QTest::newRow("index none") << "name='x'" << 0 << "" << QVariant(0);
        QTest::newRow("subindex 0A") << "subIndex='0A'" << 1 << "0Ah" << QVariant(10);
        QTest::newRow("subindex low byte") << "subIndex='0x1ff'" << 1 << "0x1ff" << QVariant(255);
        QTest::newRow("node") << "nodeId='0x10'" << 2 << "0x10" << QVariant(16);
        QTest::newRow("data type padded") << "dataType='0007'" << 8 << "unsigned32" << QVariant(0);
        QTest::newRow("data type padded hex") << "dataType='000A'" << 8 << "octet_string"
                                              << QVariant(0);
        QTest::newRow("data type decimal") << "dataType='9'" << 8 << "visible_string"
                                           << QVariant(0);
        QTest::newRow("data type unknown") << "dataType='99'" << 8 << "" << QVariant(0);
        QTest::newRow("object type") << "objectType='9'" << 7 << "record" << QVariant(0);
        QTest::newRow("object type empty") << "objectType=''" << 7 << "" << QVariant(0);
        QTest::newRow("access") << "accessType=' RW '" << 9 << "rw" << QVariant(0);
        QTest::newRow("value") << "actualValue='0x12'" << 5 << "0x12" << QVariant(0);
    }
    // An empty expected text also means DisplayRole must return an invalid QVariant, not an empty
    // string.
    void cellsShowAndNumberTheirTexts()
    {
        QFETCH(QString, attributes);
        QFETCH(int, column);
        QFETCH(QString, shown);
        QFETCH(QVariant, number);
        ZorDeviceDescModel model(listOf("<CANopenObject " + attributes + "/>"), false);
        const QModelIndex cell = model.index(0, column);
        QCOMPARE(cell.data().toString(), shown);
        QCOMPARE(cell.data().isValid(), !shown.isEmpty());
        QCOMPARE(cell.data(ZorDeviceDescModel::NumberRole), number);
    }

    // CiA 311 writes data types as hexBinary: one to four hex digits, or
    // with "0x"; every form is hexadecimal ("10" is INTEGER24).
    void dataTypesAreHexadecimalInEveryForm_data()
    {
        QTest::addColumn<QString>("dataType");
        QTest::addColumn<QString>("shown");
        // names[code - 1] is the text expected for each code, so the array covers codes 1 to 0x1b.
        static const char *const names[] = {
            "boolean",      "integer8",       "integer16",       "integer32",    "unsigned8",
            "unsigned16",   "unsigned32",     "real32",          "visible_string", "octet_string",
            "unicode_string", "time_of_day",  "time_difference", "reserved",     "domain",
            "integer24",    "real64",         "integer40",       "integer48",    "integer56",
            "integer64",    "unsigned24",     "reserved",        "unsigned40",   "unsigned48",
            "unsigned56",   "unsigned64"};
        for (int code = 1; code <= 0x1b; ++code) {
            const QString name = QLatin1String(names[code - 1]);
            // Five spellings per code: upper and lower hex, two and four uppercase digits, and 0x
            // with four lowercase digits. For 0x1b they are 1B, 1b, 1B, 001B and 0x001b.
            QStringList forms = {QString::number(code, 16).toUpper(), QString::number(code, 16),
                                 QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper(),
                                 QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0')).toUpper(),
                                 QStringLiteral("0x%1").arg(code, 4, 16, QLatin1Char('0'))};
            // Dropping repeats, such as 1B given twice, keeps each row name unique; code 1 is left
            // with 1, 01, 0001 and 0x0001.
            forms.removeDuplicates();
            for (const QString &form : qAsConst(forms))
                QTest::addRow("%s", qPrintable(form)) << form << name;
        }
    }
    void dataTypesAreHexadecimalInEveryForm()
    {
        QFETCH(QString, dataType);
        ZorDeviceDescModel model(listOf("<CANopenObject dataType='" + dataType + "'/>"), false);
        // QTEST compares against the row's "shown" column without a separate QFETCH.
        QTEST(model.index(0, ZorDeviceDescModel::DataTypeColumn).data().toString(), "shown");
    }

    void rowsGiveDataObjectIdsAndHeaders()
    {
        ZorDeviceDescModel model(documentOf(Table), false);
        // The id joins the node as three decimal digits, the index with h and the subindex as two
        // hex digits with h, as 005.1000h.00h for node 5, index 1000 and subindex 00.
        // DataObjectIdRole gives the same id from any column.
        QCOMPARE(model.index(0, 4).data().toString(), QStringLiteral("005.1000h.00h"));
        QCOMPARE(model.index(0, 7).data(ZorDeviceDescModel::DataObjectIdRole).toString(),
                 QStringLiteral("005.1000h.00h"));
        // A sub-object without index shows and numbers its parent's.
        const QModelIndex vendor = model.index(2, 0, model.index(1, 0));
        QCOMPARE(vendor.data().toString(), QStringLiteral("1018h"));
        // The array has no nodeId, so its sub-object's id starts with 000. Row 2 is Vendor because
        // rows follow document order, not subindex.
        QCOMPARE(vendor.data(ZorDeviceDescModel::DataObjectIdRole).toString(),
                 QStringLiteral("000.1018h.01h"));
        QCOMPARE(model.parent(vendor), model.index(1, 0));
        QVERIFY(!model.parent(model.index(1, 0)).isValid());
        // "0 (Scan)" is node 0.
        QCOMPARE(model.index(2, 4).data().toString(), QStringLiteral("000.6040h.00h"));

        QCOMPARE(model.headerData(5, Qt::Horizontal).toString(), QStringLiteral("Value / Editor"));
        QCOMPARE(model.headerData(8, Qt::Horizontal, ZorDeviceDescModel::AttributeNameRole)
                     .toString(),
                 QStringLiteral("dataType"));
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());

        // A freshly inserted row has no attributes: nothing at all.
        QVERIFY(model.insertRow(0));
        QVERIFY(!model.index(0, 4).data().isValid());
        QVERIFY(!model.index(0, 0).data(ZorDeviceDescModel::DataObjectIdRole).isValid());
        // After the insert the table holds four rows, so row 9 is out of range, and an insert
        // under an object row is refused.
        QVERIFY(!model.insertRows(0, 1, model.index(1, 0)));
        QVERIFY(!model.insertRows(9, 1));
    }

    // found is a row path: "1/2" means row 2 under top-level row 1. A wanted node 0 matches any
    // row, and so does a row whose node is 0, as "0 (Scan)". Subindex 0 of the array gives the
    // array row itself rather than its Count sub-object.
    void findObjectMatchesNodesAndSubObjects_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("sub");
        QTest::addColumn<QString>("found"); // row path, "" for none
        QTest::newRow("exact") << "5" << "1000h" << "0" << "0";
        QTest::newRow("wanted node 0 matches any") << "0" << "0x1000" << "0" << "0";
        QTest::newRow("other node") << "6" << "1000h" << "0" << "";
        QTest::newRow("row node 0 matches any") << "17" << "6040h" << "0" << "2";
        QTest::newRow("subindex 0 is the object row") << "5" << "1018h" << "0" << "1";
        QTest::newRow("sub-object") << "5" << "1018h" << "1" << "1/2";
        QTest::newRow("sub-object listed first") << "5" << "1018h" << "2" << "1/0";
        QTest::newRow("missing sub-object") << "5" << "1018h" << "7" << "";
        QTest::newRow("missing index") << "5" << "2000h" << "0" << "";
    }
    // The same lookup is repeated through findDataObject with an id built from the parts, so "5",
    // "0x1000", "0" becomes "005.1000h.00h"; a miss must give an invalid index there too.
    void findObjectMatchesNodesAndSubObjects()
    {
        QFETCH(QString, node);
        QFETCH(QString, index);
        QFETCH(QString, sub);
        QFETCH(QString, found);
        ZorDeviceDescModel model(documentOf(Table), false);
        const QModelIndex hit = model.findObject(node, index, sub);
        QString path;
        if (hit.isValid())
            path = hit.parent().isValid() ? QStringLiteral("%1/%2").arg(hit.parent().row()).arg(hit.row())
                                          : QString::number(hit.row());
        QCOMPARE(path, found);

        const QString id = QStringLiteral("%1.%2h.%3h")
                               .arg(node.toInt(), 3, 10, QLatin1Char('0'))
                               .arg(index.remove('h').remove("0x"))
                               .arg(sub.toInt(), 2, 16, QLatin1Char('0'));
        QCOMPARE(model.findDataObject(id), hit);
    }

    // Lookups follow the model's own row removals: once row 0 goes, node 5's object is gone and
    // the scan row moves up to row 1.
    void findDataObjectFollowsTheModelsOwnChanges()
    {
        ZorDeviceDescModel model(documentOf(Table), false);
        QVERIFY(!model.findDataObject(QString()).isValid());
        QVERIFY(!model.findDataObject(QStringLiteral("junk")).isValid());
        QVERIFY(model.removeRow(0));
        QVERIFY(!model.findDataObject(QStringLiteral("005.1000h.00h")).isValid());
        QCOMPARE(model.findDataObject(QStringLiteral("000.6040h.00h")).row(), 1);
    }

    // Format strings are key:value entries separated by semicolons. Keys match without regard to
    // case and are replaced in place with the caller's spelling. Empty entries are dropped, others
    // keep their inner blanks, and a new key is appended. A value may hold colons, since only the
    // first one splits.
    void uiFormatEntries_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("written"); // after setFormatEntry(format, key, value)
        QTest::newRow("into empty") << "" << "shape" << "dial" << "shape:dial";
        QTest::newRow("replaced in place") << "Shape:text; step:1" << "shape" << "dial"
                                           << "shape:dial; step:1";
        QTest::newRow("appended") << "updates:r1000;;  shape : slider " << "range" << "0,255"
                                  << "updates:r1000; shape : slider; range:0,255";
        QTest::newRow("value with colon") << "type:text; fmt: a:b " << "FMT" << "x"
                                          << "type:text; FMT:x";
    }
    void uiFormatEntries()
    {
        QFETCH(QString, format);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, written);
        QString changed = format;
        ZorDeviceDescModel::setFormatEntry(changed, key, value);
        QCOMPARE(changed, written);
        // The written value must read back under the same key.
        QCOMPARE(ZorDeviceDescModel::formatEntry(changed, key), value);
    }
    void uiFormatReading()
    {
        // With two keys that differ only in case, the later one wins; a missing key gives a null
        // QString.
        QCOMPARE(ZorDeviceDescModel::formatEntry("a:1; A:2", "a"), QStringLiteral("2"));
        QCOMPARE(ZorDeviceDescModel::formatEntry("fmt: a:b ; x:1", "Fmt"), QStringLiteral("a:b"));
        QCOMPARE(ZorDeviceDescModel::formatEntry("updates:r", "shape"), QString());
    }

    // The copy lists VAR objects in document order. An array row contributes its sub-objects
    // instead of itself, sorted by subindex although they are written 02, 00, 01. The sub-objects
    // carry the array's index but no node. Index and subindex texts stay as typed, as 0x6040.0,
    // while "0 (Scan)" is written as 0.
    void copyExportsVarObjectsInPlaceOrder()
    {
        // Through the edit model, which strips its status attributes.
        ZorObjEditModel model(documentOf(Table), false);
        const QDomDocument all = copiedDocument(model.allObjectsMimeData());
        QCOMPARE(describe(all), QStringList({"CANopenObject 1000.00@5",
                                             "CANopenSubObject 1018.00@",
                                             "CANopenSubObject 1018.01@",
                                             "CANopenSubObject 1018.02@",
                                             "CANopenObject 0x6040.0@0"}));
        const QString text = all.toString();
        QVERIFY(!text.contains("zorStatus"));
        QVERIFY(text.contains("read ok") == false);
        QVERIFY(!text.contains("scan", Qt::CaseInsensitive));

        // Only the array row selected: only its VAR sub-objects.
        const QDomDocument array =
            copiedDocument(model.mimeData({model.index(1, 3), model.index(1, 0)}));
        QCOMPARE(describe(array), QStringList({"CANopenSubObject 1018.00@",
                                               "CANopenSubObject 1018.01@",
                                               "CANopenSubObject 1018.02@"}));

        // A selection is keyed by parent and row: row 0 of the table and
        // row 0 of the array's sub-objects are two rows.
        const QModelIndex product = model.index(0, 3, model.index(1, 0));
        const QDomDocument two = copiedDocument(model.mimeData({model.index(0, 5), product}));
        QCOMPARE(describe(two), QStringList({"CANopenObject 1000.00@5",
                                             "CANopenSubObject 1018.02@"}));
        // A VAR row has no children, so this index is invalid and the model returns a null pointer
        // instead of mime data.
        QVERIFY(!model.mimeData({model.index(1, 0, model.index(0, 0))}));
    }

    void lockedModelShowsAndCopiesItsNodeId()
    {
        // The true argument locks the model. A locked node id is stored trimmed, so setting " 12 "
        // and then "12" resets the model once. Every row then shows and numbers that id as text,
        // and the data-object id uses it, even for the scan row.
        ZorDeviceDescModel model(documentOf(Table), true);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setLockedNodeId(QStringLiteral(" 12 "));
        model.setLockedNodeId(QStringLiteral("12"));
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("12"));
        QCOMPARE(model.index(0, 2).data(ZorDeviceDescModel::NumberRole), QVariant("12"));
        QCOMPARE(model.index(2, 4).data().toString(), QStringLiteral("012.6040h.00h"));
        // The node column is disabled yet draggable, the name column is enabled but read-only, and
        // the root only accepts drops.
        QVERIFY(!(model.flags(model.index(0, 2)) & Qt::ItemIsEnabled));
        QVERIFY(model.flags(model.index(0, 2)) & Qt::ItemIsDragEnabled);
        QVERIFY(model.flags(model.index(0, 3)) & Qt::ItemIsEnabled);
        QVERIFY(!(model.flags(model.index(0, 3)) & Qt::ItemIsEditable));
        QCOMPARE(model.flags(QModelIndex()), Qt::ItemIsDropEnabled);

        QCOMPARE(describe(copiedDocument(model.mimeData({model.index(0, 0)}))),
                 QStringList({"CANopenObject 1000.00@12"}));
        // Locked to "0 (Scan)": the copy keeps the wildcard 0.
        model.setLockedNodeId(QStringLiteral("0 (Scan)"));
        QCOMPARE(describe(copiedDocument(model.mimeData({model.index(0, 0)}))),
                 QStringList({"CANopenObject 1000.00@0"}));
    }

    void dropMergesByIdOrInsertsInIdOrder()
    {
        ZorDeviceDescModel model(listOf(R"x(
 <CANopenObject index="1000" nodeId="1" objectType="7" name="a"/>
 <CANopenObject index="2000" nodeId="1" objectType="7" name="b"/>)x"),
                                 false);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        // An element with an existing row's node and index merges into that row. Its name replaces
        // the old one, attributes it lacks, such as objectType, stay, and no row is added.
        QScopedPointer<QMimeData> existing(clip(R"x(<CANopenObject index="2000" nodeId="1"
            name="renamed" zorUiFormat="updates:r"/>)x"));
        QVERIFY(model.dropMimeData(existing.data(), Qt::CopyAction, -1, -1, QModelIndex()));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.index(1, 3).data().toString(), QStringLiteral("renamed"));
        QCOMPARE(model.elementOf(model.index(1, 0)).attribute("objectType"), QStringLiteral("7"));
        // dataChanged is not emitted during the drop. QTRY_COMPARE spins the event loop until
        // exactly one signal arrives, covering columns 0 to 9 of the merged row.
        QVERIFY(changed.isEmpty());
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(1, 0));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(1, 9));

        QScopedPointer<QMimeData> fresh(clip(R"x(
            <CANopenSubObject index="1800" subIndex="1" nodeId="1" name="c"/>
            <CANopenObject index="3000" nodeId="1" name="d"><CANopenSubObject/></CANopenObject>
            <CANopenObject/>)x"));
        // New elements go into the top level sorted by id, whatever row and parent the drop names:
        // 1800 lands between 1000 and 2000, and 3000 goes last. A CANopenSubObject keeps its tag
        // as a top-level row, and d's empty sub-object gives no child row.
        QVERIFY(model.dropMimeData(fresh.data(), Qt::MoveAction, 0, 0, model.index(0, 0)));
        QStringList names;
        for (int r = 0; r < model.rowCount(); ++r)
            names << model.index(r, 3).data().toString();
        // The attribute-less element has the empty id and goes first.
        QCOMPARE(names, QStringList({"", "a", "c", "renamed", "d"}));
        QCOMPARE(model.elementOf(model.index(2, 0)).tagName(), QStringLiteral("CANopenSubObject"));
        QCOMPARE(model.rowCount(model.index(4, 0)), 0);

        QScopedPointer<QMimeData> broken(clip("<CANopenObject"));
        broken->setText("<CANopenObjectList><unclosed>");
        // Unreadable XML and a link action are both refused and add no rows.
        QVERIFY(!model.dropMimeData(broken.data(), Qt::CopyAction, 0, 0, QModelIndex()));
        QVERIFY(!model.dropMimeData(fresh.data(), Qt::LinkAction, 0, 0, QModelIndex()));
        QCOMPARE(model.rowCount(), 5);

        // Drops that would take an object past the attributes an element
        // may have when read back are refused, and leave it as it was.
        const auto manyAttributes = [](int from, int count) {
            QString text = QStringLiteral("<CANopenObject index=\"2000\" nodeId=\"1\"");
            for (int i = from; i < from + count; ++i)
                text += QStringLiteral(" x%1=\"%1\"").arg(i);
            return text + QStringLiteral("/>");
        };
        // room is how many attributes the merged 2000 row can still take, and filling it exactly
        // is accepted. The second drop brings x(room - 1), which is already present, plus one new
        // name. With room 5 that is x4 and x5, one over the limit, so the whole drop is refused.
        const int room = ZorXmlNesting::MaxAttributes - model.elementOf(model.index(3, 0)).attributes().count();
        QScopedPointer<QMimeData> fills(clip(manyAttributes(0, room)));
        QVERIFY(model.dropMimeData(fills.data(), Qt::CopyAction, -1, -1, QModelIndex()));
        QCOMPARE(model.elementOf(model.index(3, 0)).attributes().count(), ZorXmlNesting::MaxAttributes);
        QScopedPointer<QMimeData> overfills(clip(manyAttributes(room - 1, 2)));
        QVERIFY(!model.dropMimeData(overfills.data(), Qt::CopyAction, -1, -1, QModelIndex()));
        QCOMPARE(model.elementOf(model.index(3, 0)).attributes().count(), ZorXmlNesting::MaxAttributes);
        QVERIFY(!model.elementOf(model.index(3, 0)).hasAttribute(QStringLiteral("x%1").arg(room)));
    }

    void removeRowsTakesTheSelectedRowsOnly()
    {
        ZorDeviceDescModel model(documentOf(Table), false);
        // removeRows with a list acts on the top-level rows named in it. An empty list or a
        // sub-object index fails, and several cells of one row remove that row once.
        QVERIFY(!model.removeRows(QModelIndexList()));
        // Row 0 of the sub-objects is not row 0 of the table.
        QVERIFY(!model.removeRows({model.index(0, 2, model.index(1, 0))}));
        QCOMPARE(model.rowCount(), 3);
        QVERIFY(model.removeRows({model.index(2, 1), model.index(0, 4), model.index(0, 7)}));
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0, 3).data().toString(), QStringLiteral("Identity"));
        QCOMPARE(model.document().documentElement().elementsByTagName("CANopenObject").size(), 1);
        // Starting past the last row fails, while a count larger than the rows left removes what
        // there is.
        QVERIFY(!model.removeRows(1, 1));
        QVERIFY(model.removeRows(0, 5));
        QCOMPARE(model.rowCount(), 0);
    }
};

ZOR_TEST(TestDeviceDescModel)
#include "tst_devicedescmodel.moc"
