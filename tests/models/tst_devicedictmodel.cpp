// The device dictionary over real description files and small fixtures:
// what the tree shows, what completing a row fills in, the default UI
// formats, and files that cannot be read.
#include "devicedescriptions.h"
#include "zordevicedictmodel.h"
#include "zortest.h"
#include "zorxmlnesting.h"

#include <QDir>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Parses fixture text into a document. Malformed text stops the whole run through qFatal, so a
// broken fixture cannot be mistaken for a model failure; every fixture here must therefore be
// well-formed.
QDomDocument dictDocumentOf(const QString &text)
{
    QDomDocument doc;
    if (!doc.setContent(text))
        qFatal("fixture is not well-formed XML");
    return doc;
}

// A description in the shape real files have: prefixed elements, the
// object list in a second profile, type and access on the parameters. Some
// objects use the attribute form instead, with zero-padded hexadecimal data
// types and "0x…" limits.
const char *const dictDescription = R"x(<?xml version="1.0"?>
<ISO15745ProfileContainer xmlns="urn:canopen-xml-1.1">
 <ISO15745Profile>
  <ProfileBody xmlns:q1="urn:canopen-xml-1.1" xmlns="">
   <q1:ApplicationProcess>
    <q1:parameterList>
     <q1:parameter uniqueID="P_1000"><UDINT/><q1:defaultValue value="0x000F0191"/></q1:parameter>
     <q1:parameter uniqueID="P_1018"><q1:dataTypeIDRef uniqueIDRef="R_1018"/></q1:parameter>
     <q1:parameter uniqueID="P_101800"><USINT/><q1:defaultValue value="2"/></q1:parameter>
     <q1:parameter uniqueID="P_101801" access="readWrite"><UDINT/>
      <q1:actualValue value="7"/><q1:defaultValue value="3"/>
      <q1:allowedValues><q1:range><q1:minValue value="0x10"/><q1:maxValue value="0x7F"/></q1:range></q1:allowedValues>
     </q1:parameter>
     <q1:parameter uniqueID="P_2000" access="readWriteOutput"><SINT/>
      <q1:allowedValues><q1:range><q1:minValue value="0xF6"/><q1:maxValue value="10"/></q1:range></q1:allowedValues>
     </q1:parameter>
     <q1:parameter uniqueID="P_2001" access="write"><LINT/></q1:parameter>
     <q1:parameter uniqueID="P_2002" access="const"><UINT/><q1:defaultValue value="12"/></q1:parameter>
     <q1:parameter uniqueID="P_2003" access="readWrite"><UINT/><q1:defaultValue value="99"/></q1:parameter>
     <q1:parameter uniqueID="P_2004" access="readWrite"><UDINT/><q1:defaultValue value="1"/></q1:parameter>
    </q1:parameterList>
   </q1:ApplicationProcess>
  </ProfileBody>
 </ISO15745Profile>
 <ISO15745Profile>
  <ProfileBody xmlns:q2="urn:canopen-xml-1.1" xmlns="">
   <ApplicationLayers>
    <q2:CANopenObjectList>
     <CANopenObject index="1000" name="Device type" objectType="7" uniqueIDRef="P_1000"/>
     <CANopenObject index="1018" name="Identity" objectType="9" subNumber="2" uniqueIDRef="P_1018">
      <CANopenSubObject subIndex="00" name="Highest sub-index" objectType="7" uniqueIDRef="P_101800"/>
      <CANopenSubObject subIndex="01" name="Vendor-ID" objectType="7" uniqueIDRef="P_101801"/>
     </CANopenObject>
     <CANopenObject index="2000" name="Offset" objectType="7" uniqueIDRef="P_2000"/>
     <CANopenObject index="2001" name="Big" objectType="7" uniqueIDRef="P_2001"/>
     <CANopenObject index="2002" name="Fixed" objectType="7" uniqueIDRef="P_2002"/>
     <CANopenObject index="2003" name="Formatted" objectType="7" uniqueIDRef="P_2003" zorUiFormat="shape:text"/>
     <CANopenObject index="2004" name="Own access" objectType="0007" accessType="RO" uniqueIDRef="P_2004"/>
     <CANopenObject index="2005" name="Lost parameter" objectType="7" uniqueIDRef="P_gone"/>
     <CANopenObject index="3000" name="Attribute form" objectType="0x0008" subNumber="2">
      <CANopenSubObject subIndex="00" name="Count" objectType="0007" dataType="0005" accessType="ro" defaultValue="1"/>
      <CANopenSubObject subIndex="01" name="Gain" objectType="7" dataType="0006" accessType="rw"
        lowLimit="0x0064" highLimit="0x03E8"/>
     </CANopenObject>
    </q2:CANopenObjectList>
   </ApplicationLayers>
  </ProfileBody>
 </ISO15745Profile>
</ISO15745ProfileContainer>)x";

// Name, data type, access of a row as the tree shows them.
QString dictShown(const QModelIndex &row)
{
    // Uses row.row() and row.parent(), so an index in any column of the row works. Columns 3, 8
    // and 9 are joined in that order. An empty or invalid cell leaves its field empty, as in "Lost
    // parameter||".
    const QAbstractItemModel *m = row.model();
    auto cell = [&](int column) { return m->index(row.row(), column, row.parent()).data().toString(); };
    return QStringLiteral("%1|%2|%3").arg(cell(3), cell(8), cell(9));
}

// The row of an object ("1018h") or of one of its sub-objects ("1018h", "1").
// findObject cannot tell sub-object 0 from its object, so the tests walk.
QModelIndex dictRowOf(const ZorDeviceDictModel &model, const QString &index, const QString &sub = QString())
{
    // Compares column 0 of each top-level row with the text, ignoring case, so "1018H" and "1018h"
    // match the same row.
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex object = model.index(r, 0);
        if (object.data().toString().compare(index, Qt::CaseInsensitive) != 0)
            continue;
        if (sub.isEmpty())
            return object;
        // The sub-index is read as hexadecimal: "1" gives 1 and "10" would give 16. It is matched
        // against NumberRole of column 1, and the row's column 0 index is returned. If an object
        // matches but has no such sub-object, the walk goes on to later rows.
        for (int c = 0; c < model.rowCount(object); ++c) {
            const QModelIndex s = model.index(c, 1, object);
            if (s.data(ZorDeviceDescModel::NumberRole).toInt() == sub.toInt(nullptr, 16))
                return s.sibling(c, 0);
        }
    }
    // An invalid index means no match. Callers that use the result either verify it first or fail
    // on the comparison that follows.
    return QModelIndex();
}

// Every row and sub-object row, keyed "1018h" and "1018h.1h".
QMap<QString, QModelIndex> dictAllRows(const ZorDeviceDictModel &model)
{
    // Keys are lowercased. Because QMap::insert overwrites, a duplicate key keeps only its last
    // row, so size() counts distinct keys.
    QMap<QString, QModelIndex> rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex object = model.index(r, 0);
        const QString key = object.data().toString().toLower();
        rows.insert(key, object);
        for (int c = 0; c < model.rowCount(object); ++c) {
            const QModelIndex sub = model.index(c, 0, object);
            // The sub-index is written in hex without padding, so sub-object 1 of "1018h" becomes
            // "1018h.1h" and sub-object 10 would become "1018h.ah".
            rows.insert(QStringLiteral("%1.%2h").arg(key).arg(
                            model.index(c, 1, object).data(ZorDeviceDescModel::NumberRole).toInt(), 0, 16),
                        sub);
        }
    }
    return rows;
}

// Objects and sub-objects of a file counted from its text, independently of
// the readers: the XML elements, or the EDS sections.
int dictCountInFile(const QString &path)
{
    // The -1 for an unreadable file can never equal a map size, so the count comparison in the
    // caller then fails.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromUtf8(file.readAll());
    // For EDS files the pattern counts section headers at line starts, such as "[1018]" or
    // "[1018sub1]"; MultilineOption lets ^ match at each line. For XML it counts opening tags with
    // an optional prefix. \b rejects "CANopenObjectList", and closing tags start with "</", which
    // the pattern cannot match.
    const QRegularExpression pattern(
        path.endsWith(".eds")
            ? QStringLiteral("^\\[[0-9A-Fa-f]{4}(sub[0-9A-Fa-f]+)?\\]")
            : QStringLiteral("<(\\w+:)?CANopen(Sub)?Object\\b"),
        QRegularExpression::MultilineOption);
    return int(text.count(pattern));
}

} // namespace

class TestDeviceDictModel : public QObject
{
    Q_OBJECT

private slots:
    // The counts are top-level rows only. Sub-objects are checked separately against
    // dictCountInFile. The XDD and EDS of one device need not have the same number of top-level
    // rows.
    void realFilesLoadWithEveryObject_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("objects");
        QTest::newRow("demo xdd") << "demoDevice.xdd" << 48;
        QTest::newRow("demo eds") << "demoDevice.eds" << 47;
        QTest::newRow("profile xdd") << "DS301_profile.xdd" << 55;
        QTest::newRow("profile eds") << "DS301_profile.eds" << 33;
    }
    void realFilesLoadWithEveryObject()
    {
        ZOR_SKIP_WITHOUT_DEVICE_DESCRIPTIONS();
        QFETCH(QString, file);
        QFETCH(int, objects);
        const QString path = deviceDescription(file);
        QDomDocument doc;
        QString error;
        // The reader's error text becomes the failure message, so a file that cannot be read names
        // its reason.
        QVERIFY2(ZorDeviceDictModel::readDescriptionFile(path, doc, &error), qPrintable(error));
        ZorDeviceDictModel model(doc);
        QCOMPARE(model.rowCount(), objects);
        const QMap<QString, QModelIndex> rows = dictAllRows(model);
        // Equality holds only if the readers dropped no object or sub-object and gave no two rows
        // the same key.
        QCOMPARE(rows.size(), dictCountInFile(path));
        // Every variable has its name, a data type the tree can name and an
        // access word; arrays and records have a name.
        for (const QModelIndex &row : rows) {
            const QString what = file + " " + rows.key(row) + " " + dictShown(row);
            QVERIFY2(!model.index(row.row(), 3, row.parent()).data().toString().isEmpty(), qPrintable(what));
            // Column 7 holds the object kind. Only "var" rows must also show a data type (column
            // 8) and one of the four access words (column 9); other kinds only need the name in
            // column 3.
            if (model.index(row.row(), 7, row.parent()).data().toString() != "var")
                continue;
            QVERIFY2(!model.index(row.row(), 8, row.parent()).data().toString().isEmpty(), qPrintable(what));
            QVERIFY2(QStringList({"ro", "rw", "wo", "const"})
                         .contains(model.index(row.row(), 9, row.parent()).data().toString()),
                     qPrintable(what));
        }
    }

    // Each row names an object and, for sub-objects, a hexadecimal sub-index; "" means the object
    // itself. It also gives the expected name|type|access, the column 6 default and the
    // zorUiFormat attribute. The demo rows repeat for the XDD and the EDS, so both readers must
    // produce identical results. Ranges taken from a 32-bit type appear in exponent form, while 8-
    // and 16-bit ranges are exact.
    void realFilesShowTheirObjectsRight_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("sub");
        QTest::addColumn<QString>("expected"); // name|type|access
        QTest::addColumn<QString>("defaultValue");
        QTest::addColumn<QString>("uiFormat");
        for (const char *file : {"demoDevice.xdd", "demoDevice.eds"}) {
            const QString f = QLatin1String(file);
            QTest::addRow("%s 1000h", file) << f << "1000h" << "" << "Device type|unsigned32|ro"
                                            << "0x000F0191" << "updates:r1000; shape:label";
            QTest::addRow("%s 1003h.00", file) << f << "1003h" << "0" << "Number of errors|unsigned8|rw"
                                               << "" << "updates:r,w; shape:text";
            QTest::addRow("%s 2106h", file)
                << f << "2106h" << "" << "Power-on counter|unsigned32|ro" << "0"
                << "updates:r1000; shape:slider; range:0,4.29497e+09; step:5000";
            QTest::addRow("%s 2110h.01", file)
                << f << "2110h" << "1" << "int32|integer32|rw" << "0"
                << "updates:r,w; shape:dial; range:-2.14748e+09,2.14748e+09; step:5000";
            QTest::addRow("%s 6401h.01", file)
                << f << "6401h" << "1" << "Input|integer16|ro" << "0"
                << "updates:r1000; shape:slider; range:-32760,32760; step:20";
            QTest::addRow("%s 2120h.01", file) << f << "2120h" << "1" << "I64|integer64|rw"
                                               << "-1234567890123456789" << "updates:r,w; shape:text";
        }
        QTest::newRow("profile 1024h") << "DS301_profile.xdd" << "1024h" << ""
                                       << "OS command mode|unsigned8|wo" << "0x00" << "updates:w; shape:text";
    }
    void realFilesShowTheirObjectsRight()
    {
        ZOR_SKIP_WITHOUT_DEVICE_DESCRIPTIONS();
        QFETCH(QString, file);
        QFETCH(QString, index);
        QFETCH(QString, sub);
        QFETCH(QString, expected);
        QFETCH(QString, defaultValue);
        QFETCH(QString, uiFormat);
        QDomDocument doc;
        // The error pointer is optional; this call passes none.
        QVERIFY(ZorDeviceDictModel::readDescriptionFile(deviceDescription(file), doc));
        ZorDeviceDictModel model(doc);
        const QModelIndex row = dictRowOf(model, index, sub);
        QVERIFY(row.isValid());
        QCOMPARE(dictShown(row), expected);
        // Column 6 shows the default value as text.
        QCOMPARE(model.index(row.row(), 6, row.parent()).data().toString(), defaultValue);
        // The UI format is read off the element that elementOf returns, after the row's cells have
        // been read.
        QCOMPARE(model.elementOf(row).attribute("zorUiFormat"), uiFormat);
    }

    // The XDD and the EDS of one device describe the same objects.
    void xddAndEdsOfOneDeviceAgree_data()
    {
        // Each name gets both ".xdd" and ".eds" appended below.
        QTest::addColumn<QString>("device");
        QTest::newRow("demo") << "demoDevice";
        QTest::newRow("profile") << "DS301_profile";
    }
    void xddAndEdsOfOneDeviceAgree()
    {
        ZOR_SKIP_WITHOUT_DEVICE_DESCRIPTIONS();
        QFETCH(QString, device);
        QDomDocument xddDoc;
        QDomDocument edsDoc;
        QVERIFY(ZorDeviceDictModel::readDescriptionFile(deviceDescription(device + ".xdd"), xddDoc));
        QVERIFY(ZorDeviceDictModel::readDescriptionFile(deviceDescription(device + ".eds"), edsDoc));
        ZorDeviceDictModel xdd(xddDoc);
        ZorDeviceDictModel eds(edsDoc);
        const QMap<QString, QModelIndex> xddRows = dictAllRows(xdd);
        const QMap<QString, QModelIndex> edsRows = dictAllRows(eds);
        int compared = 0;
        // Iterates the EDS rows only, so each EDS key must exist in the XDD. Rows found only in
        // the XDD are not compared.
        for (auto it = edsRows.cbegin(); it != edsRows.cend(); ++it) {
            // value() returns an invalid default QModelIndex for a missing key, and the check
            // below reports that key.
            const QModelIndex x = xddRows.value(it.key());
            QVERIFY2(x.isValid(), qPrintable(it.key()));
            const QModelIndex e = it.value();
            QString xShown = dictShown(x);
            // The XML form writes a domain as a bit string, like an octet string.
            if (device == "demoDevice" && it.key() == "2122h")
                xShown.replace("octet_string", "domain");
            QCOMPARE(xShown, dictShown(e));
            // Octet strings are written with blanks in the XML form only.
            const QString xDefault = x.sibling(x.row(), 6).data().toString().remove(' ');
            QCOMPARE(xDefault, e.sibling(e.row(), 6).data().toString().remove(' '));
            ++compared;
        }
        // Requiring more than 190 compared rows keeps a nearly empty match from passing.
        QVERIFY(compared > 190);
    }

    void parametersCompleteTheObjects()
    {
        ZorDeviceDictModel model(dictDocumentOf(dictDescription));
        // The first profile's parameter list holds nine parameters, and the object list holds nine
        // top-level objects; sub-objects are not top-level rows.
        QCOMPARE(model.parameterCount(), 9);
        QCOMPARE(model.rowCount(), 9);
        // Columns run from 0 to 10. Column 10 shows the sub-object count; under role 32 its header
        // gives the attribute name "subNumber" instead of the title.
        QCOMPARE(model.columnCount(), 11);
        QCOMPARE(model.headerData(10, Qt::Horizontal).toString(), QStringLiteral("# SubObjs."));
        QCOMPARE(model.headerData(10, Qt::Horizontal, 32).toString(), QStringLiteral("subNumber"));
        // Row 1 is 1018h, the second object in the list, with subNumber="2".
        QCOMPARE(model.index(1, 10).data().toString(), QStringLiteral("2"));

        const QModelIndex vendor = dictRowOf(model, "1018h", "1");
        // The unsigned32 type comes from the parameter's <UDINT/> child, and rw comes from its
        // access="readWrite".
        QCOMPARE(dictShown(vendor), QStringLiteral("Vendor-ID|unsigned32|rw"));
        // A QDomElement is a handle onto the model's node, so attributes the model adds later are
        // visible through e.
        QDomElement e = model.elementOf(vendor);
        QVERIFY(!e.hasAttribute("actualValue")); // not before the row is completed
        // 7 comes from the parameter's actualValue element and 3 from its defaultValue element.
        QCOMPARE(model.index(vendor.row(), 5, vendor.parent()).data().toString(), QStringLiteral("7"));
        QCOMPARE(model.index(vendor.row(), 6, vendor.parent()).data().toString(), QStringLiteral("3"));
        // These checks run after columns 5 and 6 were read. The limits come from the parameter's
        // range and keep their "0x" spelling.
        QCOMPARE(e.attribute("lowLimit"), QStringLiteral("0x10"));
        QCOMPARE(e.attribute("highLimit"), QStringLiteral("0x7F"));
        // Arrays and records get neither type nor access from their parameter.
        const QDomElement identity = model.elementOf(dictRowOf(model, "1018h"));
        QVERIFY(!identity.hasAttribute("dataType"));
        QVERIFY(!identity.hasAttribute("accessType"));
        // The object's own attributes win over the parameter's.
        QCOMPARE(dictShown(dictRowOf(model, "2004h")), QStringLiteral("Own access|unsigned32|ro"));
        // A parameter missing from the list keeps the object, with empty values.
        const QModelIndex lost = dictRowOf(model, "2005h");
        // "P_gone" has no parameter, yet the row stays with its name.
        QCOMPARE(dictShown(lost), QStringLiteral("Lost parameter||"));
        // Missing values are invalid QVariants, not empty strings.
        QVERIFY(!model.index(lost.row(), 6).data().isValid());
        QVERIFY(!model.index(lost.row(), 5).data().isValid());
        // An object that brings its own UI format takes nothing more.
        const QModelIndex formatted = dictRowOf(model, "2003h");
        // The parameter P_2003 has defaultValue 99, yet column 6 stays invalid, and the format
        // stays exactly as written.
        QVERIFY(!model.index(formatted.row(), 6).data().isValid());
        QCOMPARE(model.elementOf(formatted).attribute("zorUiFormat"), QStringLiteral("shape:text"));
        // Zero-padded hexadecimal data types and object types.
        const QModelIndex attributeForm = dictRowOf(model, "3000h");
        // "0x0008" is read like 8, and 3000h has no parameter reference, so everything comes from
        // its attributes.
        QCOMPARE(model.index(attributeForm.row(), 7).data().toString(), QStringLiteral("array"));
        // Child row 1 is Gain. Its dataType "0006" shows as unsigned16 and "rw" as rw.
        QCOMPARE(dictShown(model.index(1, 0, attributeForm)), QStringLiteral("Gain|unsigned16|rw"));
    }

    // Each row's attributes go onto one variable object (objectType 7). Access sets the updates:
    // ro gives "r1000", const gives "r", wo gives "w", and rw, RWW or no access give "r,w".
    // Numeric types at 2100h and 6040h get a dial when writable and a slider when read-only. At
    // 1001h, 1017h and 1100h they get text or a label instead. The step grows with the span: 1 up
    // to a few hundred, 20 from 40000 to 65520, and 5000 over the full 32-bit span.
    void defaultUiFormats_data()
    {
        QTest::addColumn<QString>("objects");
        QTest::addColumn<QString>("format");
        auto add = [](const char *name, const char *attributes, const char *format) {
            QTest::newRow(name) << QString::fromLatin1(attributes) << QString::fromLatin1(format);
        };
        add("rw u16 6040h", R"(index="6040" dataType="0006" accessType="rw")",
            "updates:r,w; shape:dial; range:0,65520; step:20");
        add("ro u8 1001h", R"(index="1001" dataType="0005" accessType="ro")", "updates:r1000; shape:label");
        add("const 1000h", R"(index="1000" dataType="0007" accessType="const")", "updates:r; shape:label");
        add("wo i32 limits", R"(index="2000" dataType="0004" accessType="wo" lowLimit="-100" highLimit="100")",
            "updates:w; shape:dial; range:-100,100; step:1");
        add("rw below 2000h", R"(index="1017" dataType="0006" accessType="rw")", "updates:r,w; shape:text");
        add("empty access", R"(index="2100" dataType="0005")",
            "updates:r,w; shape:dial; range:0,255; step:1");
        add("rww", R"(index="2100" dataType="0002" accessType="RWW")",
            "updates:r,w; shape:dial; range:-128,127; step:1");
        add("ro i16", R"(index="2100" dataType="0003" accessType="ro")",
            "updates:r1000; shape:slider; range:-32760,32760; step:20");
        add("const u32", R"(index="2100" dataType="0007" accessType="const")",
            "updates:r; shape:slider; range:0,4.29497e+09; step:5000");
        add("string from 2000h", R"(index="2100" dataType="0009" accessType="rw")", "updates:r,w; shape:text");
        // Equal limits give an empty span, so the type's full 0..255 is kept.
        add("equal limits keep the range", R"(index="2100" dataType="0005" accessType="rw" lowLimit="5" highLimit="5")",
            "updates:r,w; shape:dial; range:0,255; step:1");
        add("hex limits", R"(index="2100" dataType="0006" accessType="rw" lowLimit="0x10" highLimit="0x7fff")",
            "updates:r,w; shape:dial; range:16,32767; step:1");
        // Hex limits are read in the type's width: for the type whose full range is -128..127,
        // 0xF6 gives -10.
        add("hex limits of a signed type", R"(index="2100" dataType="0002" accessType="rw" lowLimit="0xF6" highLimit="0x0A")",
            "updates:r,w; shape:dial; range:-10,10; step:1");
        add("limits widen the span", R"(index="2100" dataType="0007" accessType="rw" lowLimit="0" highLimit="40000")",
            "updates:r,w; shape:dial; range:0,40000; step:20");
        add("limits without a range", R"(index="1100" dataType="0007" accessType="rw" lowLimit="0" highLimit="40000")",
            "updates:r,w; shape:text");
        // 32-bit limits as the description gives them, to the last digit.
        add("integer32 limits at the type's ends",
            R"(index="2100" dataType="0004" accessType="rw" lowLimit="-2147483647" highLimit="2147483647")",
            "updates:r,w; shape:dial; range:-2147483647,2147483647; step:5000");
        add("hex limits of an integer32", R"(index="2100" dataType="0004" accessType="ro" lowLimit="0x80000001" highLimit="0x7FFFFFFF")",
            "updates:r1000; shape:slider; range:-2147483647,2147483647; step:5000");
        // These values lie past 2^24, where a single-precision float can no longer hold every
        // integer, so each digit must come through exactly.
        add("unsigned32 limits past 2^24", R"(index="2100" dataType="0007" accessType="rw" lowLimit="16777217" highLimit="16777218")",
            "updates:r,w; shape:dial; range:16777217,16777218; step:1");
        add("unsigned32 limits near the top", R"(index="2100" dataType="0007" accessType="rw" lowLimit="4294967000" highLimit="4294967295")",
            "updates:r,w; shape:dial; range:4294967000,4294967295; step:1");
        // Limits that do not parse as numbers are ignored, leaving the type's range.
        add("limits that are no numbers", R"(index="2100" dataType="0005" accessType="rw" lowLimit="low" highLimit="x")",
            "updates:r,w; shape:dial; range:0,255; step:1");
    }
    void defaultUiFormats()
    {
        QFETCH(QString, objects);
        QFETCH(QString, format);
        ZorDeviceDictModel model(dictDocumentOf(
            QStringLiteral("<CANopenObjectList><CANopenObject objectType=\"7\" %1/></CANopenObjectList>")
                .arg(objects)));
        // The fixtures carry no default value, so column 6 stays invalid.
        QVERIFY(!model.index(0, 6).data().isValid());
        QCOMPARE(model.elementOf(model.index(0, 0)).attribute("zorUiFormat"), format);
    }

    // The sub-objects carry no index of their own. Only their parents' indexes differ, and that
    // alone decides between dial and text.
    void subObjectWithoutIndexTakesItsParentsForTheRange()
    {
        ZorDeviceDictModel model(dictDocumentOf(R"(<CANopenObjectList>
            <CANopenObject index="2200" objectType="8" name="Gains">
             <CANopenSubObject subIndex="1" objectType="7" dataType="0005" accessType="rw"/>
            </CANopenObject>
            <CANopenObject index="1200" objectType="8" name="Low">
             <CANopenSubObject subIndex="1" objectType="7" dataType="0005" accessType="rw"/>
            </CANopenObject></CANopenObjectList>)"));
        const QModelIndex high = model.index(0, 0, model.index(0, 0));
        const QModelIndex low = model.index(0, 0, model.index(1, 0));
        // The format is derived explicitly here, on column 0 indexes of the children.
        model.deriveDefaultUiFormat(high);
        model.deriveDefaultUiFormat(low);
        QCOMPARE(model.elementOf(high).attribute("zorUiFormat"),
                 QStringLiteral("updates:r,w; shape:dial; range:0,255; step:1"));
        QCOMPARE(model.elementOf(low).attribute("zorUiFormat"), QStringLiteral("updates:r,w; shape:text"));
    }

    // Copying a record completes its sub-objects, which then travel with
    // values, limits and a UI format; the locked node id goes with them.
    void copyingCompletesTheRows()
    {
        ZorDeviceDictModel model(dictDocumentOf(dictDescription));
        // Every copied sub-object must carry this node id as its nodeId attribute.
        model.setLockedNodeId("5");
        // unique_ptr takes ownership of the returned QMimeData. Its text is XML, parsed back with
        // the fatal-on-error helper.
        std::unique_ptr<QMimeData> mime(model.mimeData({dictRowOf(model, "1018h")}));
        QVERIFY(mime);
        QDomDocument copied = dictDocumentOf(mime->text());
        const QDomNodeList subs = copied.elementsByTagName("CANopenSubObject");
        QCOMPARE(subs.count(), 2);
        // Document order puts sub-object 0 first, so item 1 is Vendor-ID. It takes "1018" from its
        // parent, without the "h".
        const QDomElement vendor = subs.at(1).toElement();
        QCOMPARE(vendor.attribute("index"), QStringLiteral("1018"));
        QCOMPARE(vendor.attribute("nodeId"), QStringLiteral("5"));
        QCOMPARE(vendor.attribute("actualValue"), QStringLiteral("7"));
        QCOMPARE(vendor.attribute("highLimit"), QStringLiteral("0x7F"));
        // 1018h sits below 2000h, so the writable unsigned32 gets text, and the read-only
        // sub-object 0 gets a label that polls.
        QCOMPARE(vendor.attribute("zorUiFormat"), QStringLiteral("updates:r,w; shape:text"));
        QCOMPARE(subs.at(0).toElement().attribute("zorUiFormat"), QStringLiteral("updates:r1000; shape:label"));
    }

    void dropsAreAcceptedAndIgnored()
    {
        ZorDeviceDictModel model(dictDocumentOf(dictDescription));
        // The whole XML is snapshotted so that any change from the drops shows up.
        const QString before = model.toXml();
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QMimeData mime;
        mime.setText(R"(<CANopenObjectList><CANopenObject index="4000" objectType="7"/></CANopenObjectList>)");
        // Copy and move drops report success, a link drop reports failure, and none of them
        // inserts a row.
        QVERIFY(model.dropMimeData(&mime, Qt::CopyAction, 0, 0, QModelIndex()));
        QVERIFY(model.dropMimeData(&mime, Qt::MoveAction, 0, 0, QModelIndex()));
        QVERIFY(!model.dropMimeData(&mime, Qt::LinkAction, 0, 0, QModelIndex()));
        QCOMPARE(model.toXml(), before);
        QCOMPARE(inserted.count(), 0);
    }

    // Each row's bytes are written to a file of the given name, and the reason must appear in the
    // error text. Whitespace-only content counts as empty, and ".xdc" is read like ".xdd".
    void unreadableFilesGiveAReasonAndAnEmptyTree_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << QByteArray() << "a.xdd" << "empty";
        QTest::newRow("blank") << QByteArray(" \n\n") << "a.xdc" << "empty";
        QTest::newRow("cut off") << QByteArray("<CANopenObjectList><CANopenObject index=\"1000\"")
                                 << "a.xdd" << "line 1";
        QTest::newRow("no list") << QByteArray("<ISO15745ProfileContainer/>") << "a.xdd" << "no CANopen object list";
        QTest::newRow("eds without objects") << QByteArray("[FileInfo]\nFileName=x.eds\n") << "a.eds"
                                             << "no CANopen object";
        // The explicit length is needed because the bytes start with a NUL; without it the array
        // would end there.
        QTest::newRow("binary") << QByteArray("\x00\x01\x02\xff", 4) << "a.xdd" << "XML";
    }
    void unreadableFilesGiveAReasonAndAnEmptyTree()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // The document starts non-empty, so the null check below proves that a failed read clears
        // it.
        QDomDocument doc = dictDocumentOf("<old/>");
        QString error;
        QVERIFY(!ZorDeviceDictModel::readDescriptionFile(file.fileName(), doc, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(doc.documentElement().isNull());
        // A model over a null document has no rows.
        ZorDeviceDictModel model(doc);
        QCOMPARE(model.rowCount(), 0);
    }

    // Building a document takes time growing with the square of its depth:
    // a file nested 10,000 levels is refused before it is built, with the
    // reason; the depth real files have is read.
    void deepNestingIsRefused()
    {
        // Wraps the inner XML in depth levels of "<a>" elements.
        auto nested = [](int depth, const QByteArray &inner) {
            return QByteArray("<a>").repeated(depth) + inner + QByteArray("</a>").repeated(depth);
        };
        QTemporaryDir dir;
        QFile file(dir.filePath("deep.xdd"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 10,000 levels is far past the limit that the error message names.
        file.write(nested(10000, "<CANopenObjectList/>"));
        file.close();
        QDomDocument doc;
        QString error;
        QVERIFY(!ZorDeviceDictModel::readDescriptionFile(file.fileName(), doc, &error));
        QVERIFY2(error.contains("nested more than 512 elements deep"), qPrintable(error));

        // Truncate drops the old deep content before the shorter file is written.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The inner XML adds two levels, the list and the object, so the object lies exactly at
        // MaxElementDepth. That depth is accepted.
        file.write(nested(ZorXmlNesting::MaxElementDepth - 2,
                          "<CANopenObjectList><CANopenObject index='1000'/></CANopenObjectList>"));
        file.close();
        // The same doc is reused; the failed read before it left it null.
        QVERIFY2(ZorDeviceDictModel::readDescriptionFile(file.fileName(), doc, &error), qPrintable(error));
        // The list is found even under hundreds of wrapper elements.
        QCOMPARE(ZorDeviceDictModel(doc).rowCount(), 1);

        // Object tables from the clipboard or a peer: the same limit.
        ZorDeviceDescModel table(QDomDocument(), false);
        QMimeData mime;
        mime.setText(QString::fromLatin1(nested(10000, "<CANopenObjectList><CANopenObject index='1000'/></CANopenObjectList>")));
        // The same depth refusal applies to a drop at row -1, and the table stays empty.
        QVERIFY(!table.dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
        QCOMPARE(table.rowCount(), 0);
    }

    // The demo's description files are valid CiA 311: every array and
    // record has its sub-index 0, and "subNumber" counts its sub-objects.
    void demoDescriptionsHaveSubIndexZero()
    {
        // ZOR_SOURCE_DIR is joined to the literal at compile time.
        const QDir demo(QStringLiteral(ZOR_SOURCE_DIR "/resources/demo"));
        // Only the XML forms are checked here, not EDS files.
        const QStringList files = demo.entryList({"*.xdd", "*.xdc"}, QDir::Files);
        // Without at least one file the loop would pass while checking nothing.
        QVERIFY(!files.isEmpty());
        for (const QString &name : files) {
            QDomDocument doc;
            QString error;
            QVERIFY2(ZorDeviceDictModel::readDescriptionFile(demo.filePath(name), doc, &error), qPrintable(error));
            ZorDeviceDictModel model(doc);
            for (int r = 0; r < model.rowCount(); ++r) {
                const QModelIndex object = model.index(r, 0);
                const QDomElement e = model.elementOf(object);
                // Codes 8 and 9 are the arrays and records from the comment above; every other
                // kind is skipped.
                const int code = int(ZorDeviceDescModel::typeCode(e.attribute("objectType")));
                if (code != 8 && code != 9)
                    continue;
                const QString where = name + ' ' + object.data().toString();
                QVERIFY2(model.rowCount(object) > 0, qPrintable(where));
                // The first child, read from column 1 under NumberRole, must be sub-index 0.
                QVERIFY2(model.index(0, 1, object).data(ZorDeviceDescModel::NumberRole).toInt() == 0, qPrintable(where));
                // subNumber must equal the number of child rows the model built.
                QVERIFY2(e.attribute("subNumber").toInt() == model.rowCount(object), qPrintable(where));
            }
        }
    }

    void missingFileGivesAReason()
    {
        QDomDocument doc;
        QString error;
        // Both a missing path and an empty path must fail with some error text.
        QVERIFY(!ZorDeviceDictModel::readDescriptionFile("/nonexistent/x.xdd", doc, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!ZorDeviceDictModel::readDescriptionFile("", doc, &error));
        QVERIFY(!error.isEmpty());
    }
};

ZOR_TEST(TestDeviceDictModel)
#include "tst_devicedictmodel.moc"
