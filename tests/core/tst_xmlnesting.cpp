// The reader of outside XML: what counts as a level (and what does not), the
// limits, texts it refuses at once, the encodings it decodes as the parser
// does (a declaration padded far beyond its first bytes, characters whose
// bytes read as a quote), and the document it builds, the same as the DOM's
// own parser builds for ordinary files.
#include "devicedescriptions.h"
#include "zortest.h"
#include "zortestutil.h"
#include "zorxmlnesting.h"

#include <QtTest>
#include <QDomDocument>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <climits>

namespace {

QString modules(int levels, const QString &innermost = QString())
{
    return QStringLiteral("<module>").repeated(levels) + innermost
           + QStringLiteral("</module>").repeated(levels);
}

QString elements(int levels, const QString &innermost = QString())
{
    return QStringLiteral("<d>").repeated(levels) + innermost + QStringLiteral("</d>").repeated(levels);
}

// An element with `count` attributes, each written as `form` with its
// number for %1.
QString attributes(int count, const QString &form = QStringLiteral(" a%1=\"\""))
{
    QString text = QStringLiteral("<r");
    for (int i = 0; i < count; ++i)
        text += form.arg(i);
    return text + QStringLiteral("/>");
}

// `text` encoded without a byte-order mark of the codec's own.
QByteArray encoded(const QByteArray &codec, const QString &text)
{
    QTextCodec *textCodec = QTextCodec::codecForName(codec);
    if (!textCodec)
        return QByteArray();
    QScopedPointer<QTextEncoder> encoder(textCodec->makeEncoder(QTextCodec::IgnoreHeader));
    return encoder->fromUnicode(text);
}

// The first difference between two documents, node by node; empty when
// they are the same.
QString difference(const QDomDocument &expected, const QDomDocument &actual)
{
    const QDomDocumentType a = expected.doctype();
    const QDomDocumentType b = actual.doctype();
    if (a.name() != b.name() || a.publicId() != b.publicId() || a.systemId() != b.systemId())
        return QStringLiteral("document type %1 / %2").arg(a.name(), b.name());
    QList<QPair<QDomNode, QDomNode>> pending{{expected, actual}};
    while (!pending.isEmpty()) {
        const auto pair = pending.takeFirst();
        QDomNode x = pair.first.firstChild();
        QDomNode y = pair.second.firstChild();
        const QString where = pair.first.nodeName();
        for (; !x.isNull() && !y.isNull(); x = x.nextSibling(), y = y.nextSibling()) {
            if (x.nodeType() != y.nodeType() || x.nodeName() != y.nodeName() || x.nodeValue() != y.nodeValue())
                return QStringLiteral("in %1: %2 \"%3\" / %4 \"%5\"")
                    .arg(where, x.nodeName(), x.nodeValue(), y.nodeName(), y.nodeValue());
            const QDomNamedNodeMap xa = x.attributes();
            const QDomNamedNodeMap ya = y.attributes();
            if (xa.count() != ya.count())
                return QStringLiteral("attributes of %1: %2 / %3").arg(x.nodeName()).arg(xa.count()).arg(ya.count());
            for (int i = 0; i < xa.count(); ++i) {
                const QDomNode attribute = xa.item(i);
                if (ya.namedItem(attribute.nodeName()).nodeValue() != attribute.nodeValue()
                    || !ya.contains(attribute.nodeName()))
                    return QStringLiteral("attribute %1 of %2").arg(attribute.nodeName(), x.nodeName());
            }
            pending.append({x, y});
        }
        if (!x.isNull() || !y.isNull())
            return QStringLiteral("in %1: %2 / %3 left").arg(where, x.nodeName(), y.nodeName());
    }
    return QString();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(ZorXmlNesting::Result)

class TestXmlNesting : public QObject
{
    Q_OBJECT

    // What read() or readProject() made of a text.
    static ZorXmlNesting::Result outcome(const QString &text, bool project)
    {
        QDomDocument doc;
        if (project)
            return ZorXmlNesting::readProject(text, doc);
        QString error;
        if (ZorXmlNesting::read(text, doc, &error))
            return ZorXmlNesting::Read;
        if (!doc.isNull())
            return ZorXmlNesting::Result(-1);   // refused, yet a document
        if (error.startsWith(QLatin1String("The XML is nested more than 512 elements deep")))
            return ZorXmlNesting::TooDeep;
        if (error.startsWith(QLatin1String("The XML declares entities")))
            return ZorXmlNesting::DeclaresEntities;
        if (error.startsWith(QLatin1String("The XML declares attribute lists")))
            return ZorXmlNesting::DeclaresAttributeLists;
        if (error.startsWith(QLatin1String("An element of the XML has more than 256 attributes")))
            return ZorXmlNesting::TooManyAttributes;
        return error.startsWith(QLatin1String("Not well-formed XML: ")) ? ZorXmlNesting::NotWellFormed
                                                                         : ZorXmlNesting::Result(-1);
    }

private slots:
    // "project": the text is read as a project, whose modules have a limit
    // of their own.
    void nesting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("project");
        QTest::addColumn<ZorXmlNesting::Result>("result");
        const int max = ZorXmlNesting::MaxModuleDepth;
        const int elementMax = ZorXmlNesting::MaxElementDepth;
        QTest::newRow("modules to the limit") << modules(max) << true << ZorXmlNesting::Read;
        QTest::newRow("one module more") << modules(max + 1) << true << ZorXmlNesting::TooDeep;
        QTest::newRow("an empty module one level more")
            << modules(max, "<module label=\"x\"/>") << true << ZorXmlNesting::TooDeep;
        QTest::newRow("modules count as elements only outside projects")
            << modules(max + 1) << false << ZorXmlNesting::Read;
        QTest::newRow("never closed") << QStringLiteral("<module>").repeated(100000) << false
                                      << ZorXmlNesting::TooDeep;
        QTest::newRow("siblings do not nest")
            << QStringLiteral("<p>") + modules(1).repeated(1000) + QStringLiteral("</p>") << true
            << ZorXmlNesting::Read;
        QTest::newRow("other elements count only as elements")
            << modules(max, "<properties><Port>1</Port></properties>") << true << ZorXmlNesting::Read;
        QTest::newRow("elements to the limit") << elements(elementMax) << false << ZorXmlNesting::Read;
        QTest::newRow("one element more") << elements(elementMax, "<e/>") << false << ZorXmlNesting::TooDeep;
        QTest::newRow("one element more in a project")
            << elements(elementMax, "<e/>") << true << ZorXmlNesting::TooDeep;
        QTest::newRow("markup in comments, CDATA, instructions and values")
            << "<?xml version=\"1.0\"?><!-- " + modules(max + 1) + " --><module a=\"&lt;module>\" b='>'>"
                   + "<![CDATA[" + QStringLiteral("<module>").repeated(max + 1) + "]]><?pi <module> ?>"
                   + modules(max - 1) + "</module>"
            << true << ZorXmlNesting::Read;
        QTest::newRow("document type without entities")
            << "<!DOCTYPE QuorvaneProject [<!ELEMENT module ANY>]>" + modules(2) << true << ZorXmlNesting::Read;
        // Quotes in a comment or an instruction of the internal subset.
        QTest::newRow("quote in a comment of the document type")
            << "<!DOCTYPE r [<!-- \" --><?pi ' ?>]><r>" + elements(100000) + "</r><!-- \" -->" << false
            << ZorXmlNesting::TooDeep;
        QTest::newRow("entities")
            << "<!DOCTYPE p [<!ENTITY a \"<module><module>\">]><p>&a;</p>" << false
            << ZorXmlNesting::DeclaresEntities;
        QTest::newRow("parameter entities")
            << "<!DOCTYPE p [<!ENTITY % a \"x\">]><p/>" << true << ZorXmlNesting::DeclaresEntities;
        QTest::newRow("broken, shallow") << QStringLiteral("<module><a b=\"1></module") << true
                                         << ZorXmlNesting::NotWellFormed;
        QTest::newRow("broken after the limit")
            << elements(elementMax + 1) + QStringLiteral("</x>") << false << ZorXmlNesting::TooDeep;
    }
    void nesting()
    {
        QFETCH(QString, text);
        QFETCH(bool, project);
        QFETCH(ZorXmlNesting::Result, result);
        QCOMPARE(outcome(text, project), result);
    }

    // What costs the parser more than its length: the attributes of one
    // element (each is checked against those before it) and a document
    // type's attribute lists (checked against each other and against every
    // element, and their default values copied into each). Texts of a few
    // hundred kilobytes held a module thread or the window for minutes, or
    // grew to gigabytes; each is refused before the parser reads it, and
    // what only looks alike is read.
    void costlyTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("project");
        QTest::addColumn<ZorXmlNesting::Result>("result");
        const int max = ZorXmlNesting::MaxAttributes;
        QTest::newRow("attributes to the limit") << attributes(max) << false << ZorXmlNesting::Read;
        QTest::newRow("one attribute more") << attributes(max + 1) << false << ZorXmlNesting::TooManyAttributes;
        QTest::newRow("one attribute more in a project")
            << modules(2, attributes(max + 1)) << true << ZorXmlNesting::TooManyAttributes;
        QTest::newRow("30,000 attributes") << attributes(30000) << false << ZorXmlNesting::TooManyAttributes;
        // The forms a start tag may take: blanks of every kind around "=",
        // both quotes, and values holding ">", "/", "=" and references.
        QTest::newRow("every form of attribute, one more")
            << attributes(max + 1, QStringLiteral("\n\ta%1 \r\n= '>/=\"&amp;'")) << false
            << ZorXmlNesting::TooManyAttributes;
        QTest::newRow("every form of attribute, to the limit")
            << attributes(max, QStringLiteral("\n\ta%1 \r\n= '>/=\"&amp;'")) << false << ZorXmlNesting::Read;
        // Prefixed names, namespace declarations and names in other
        // scripts are attributes as well.
        QTest::newRow("prefixed attributes, one more")
            << attributes(max + 1, QStringLiteral(" p:a%1='1'")) << false << ZorXmlNesting::TooManyAttributes;
        QTest::newRow("namespace declarations, one more")
            << attributes(max + 1, QStringLiteral(" xmlns:p%1='urn:a'")) << false << ZorXmlNesting::TooManyAttributes;
        QTest::newRow("names in other scripts, one more")
            << attributes(max + 1, QStringLiteral(" \u00e9\u4e2d%1=''")) << false << ZorXmlNesting::TooManyAttributes;
        QTest::newRow("attributes of many elements")
            << "<r>" + attributes(max).repeated(100) + "</r>" << false << ZorXmlNesting::Read;
        QTest::newRow("equals signs and quotes in text, comments and values")
            << "<r v=\"" + QStringLiteral("a=b ").repeated(1000) + "\">"
                   + QStringLiteral("x = \"1\" ").repeated(1000) + "<!-- " + QStringLiteral("y='2' ").repeated(1000)
                   + "--></r>"
            << false << ZorXmlNesting::Read;
        QTest::newRow("a value holding \"<\" is not well-formed")
            << attributes(max + 1, QStringLiteral(" a%1=\"<\"")) << false << ZorXmlNesting::NotWellFormed;
        QString lists = QStringLiteral("<!DOCTYPE r [");
        for (int i = 0; i < 20000; ++i)
            lists += QStringLiteral("<!ATTLIST n a%1 CDATA #IMPLIED>").arg(i);
        QTest::newRow("20,000 attribute-list declarations")
            << lists + "]><r/>" << false << ZorXmlNesting::DeclaresAttributeLists;
        QTest::newRow("an attribute's default value, copied into each element")
            << "<!DOCTYPE r [<!ATTLIST n a CDATA \"" + QString(1 << 16, 'x') + "\">]><r>"
                   + QStringLiteral("<n/>").repeated(5000) + "</r>"
            << false << ZorXmlNesting::DeclaresAttributeLists;
        QTest::newRow("an attribute list in a project")
            << "<!DOCTYPE r [<!ATTLIST module a CDATA 'x'>]>" + modules(2) << true
            << ZorXmlNesting::DeclaresAttributeLists;
        QTest::newRow("20,000 entity declarations")
            << "<!DOCTYPE r [" + QStringLiteral("<!ENTITY e 'x'>").repeated(20000) + "]><r/>" << false
            << ZorXmlNesting::DeclaresEntities;
        QTest::newRow("element and notation declarations")
            << "<!DOCTYPE r [<!ELEMENT r ANY><!NOTATION n SYSTEM 'x'>]><r ATTLIST=\"1\"><ATTLIST/></r>" << false
            << ZorXmlNesting::Read;
    }
    void costlyTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, project);
        QFETCH(ZorXmlNesting::Result, result);
        QCOMPARE(outcome(text, project), result);
    }

    // The attributes are counted in the characters the parser reads,
    // whatever bytes encode them: quotes and equals signs that UTF-7 writes
    // in base64, UTF-16 and UTF-32 without a byte-order mark, an encoding
    // named late in the declaration. `count`: the element's attributes.
    void attributesCountedAsDecoded_data()
    {
        QTest::addColumn<QByteArray>("codec");
        QTest::addColumn<QString>("declared");
        QTest::addColumn<int>("count");
        const int max = ZorXmlNesting::MaxAttributes;
        for (int count : {max, max + 1, 30000}) {
            QTest::addRow("UTF-7, %d", count) << QByteArray("UTF-7") << "UTF-7" << count;
            QTest::addRow("UTF-16LE, %d", count) << QByteArray("UTF-16LE") << "UTF-16LE" << count;
            QTest::addRow("UTF-32BE, %d", count) << QByteArray("UTF-32BE") << "UTF-32BE" << count;
            QTest::addRow("ISO-2022-JP, %d", count) << QByteArray("ISO-2022-JP") << "ISO-2022-JP" << count;
        }
    }
    void attributesCountedAsDecoded()
    {
        QFETCH(QByteArray, codec);
        QFETCH(QString, declared);
        QFETCH(int, count);
        if (!QTextCodec::codecForName(codec))
            QSKIP("no such codec here");
        const QString head = "<?xml version=\"1.0\"" + QString(300, ' ') + " encoding=\"" + declared + "\"?>\n";
        QByteArray text;
        if (codec == "UTF-7") {
            // '="' and '"' in base64: the bytes hold neither.
            text = head.toLatin1() + "<r";
            for (int i = 1; i < count; ++i)
                text += " a" + QByteArray::number(i) + "+AD0AIgAi-";
            text += " b=\"\u3001\"/>";
            text.replace("\u3001", "+MAE-");
        } else {
            text = encoded(codec, head + attributes(count - 1).chopped(2) + QStringLiteral(" b=\"\u3001\"/>"));
        }
        QDomDocument doc;
        QString error;
        const bool read = ZorXmlNesting::read(text, doc, &error);
        if (count > ZorXmlNesting::MaxAttributes) {
            QVERIFY(!read);
            QCOMPARE(error, QStringLiteral("An element of the XML has more than 256 attributes (line 2); it is not "
                                           "read."));
        } else {
            QVERIFY2(read, qPrintable(error));
            QCOMPARE(doc.documentElement().attributes().count(), count);
            QCOMPARE(doc.documentElement().attribute("b"), QStringLiteral("\u3001"));
        }
    }

    // Module text from the clipboard has less room: it lands below others.
    void roomLeftBelowAPlace()
    {
        QDomDocument doc;
        QCOMPARE(ZorXmlNesting::readProject(modules(10), doc, 10), ZorXmlNesting::Read);
        QCOMPARE(doc.elementsByTagName("module").size(), 10);
        QCOMPARE(ZorXmlNesting::readProject(modules(11), doc, 10), ZorXmlNesting::TooDeep);
        QVERIFY(doc.isNull());
    }

    // Encoded texts are counted as the parser decodes them, wherever the
    // declaration names the encoding (after 300 to 5,000 blanks) and whatever
    // bytes its characters have (、 in ISO-2022-JP holds a quote byte): too
    // deep is refused on the line the parser says, within the limit the
    // value reads as written. A text the parser cannot decode is refused
    // with the parser's own reason.
    void encodings_data()
    {
        QTest::addColumn<QByteArray>("codec");
        QTest::addColumn<QString>("declared");
        QTest::addColumn<int>("padding");
        QTest::addColumn<bool>("mark");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("readable");
        const QString comma = QStringLiteral("\u3001");
        QTest::newRow("UTF-8, no encoding declared") << QByteArray("UTF-8") << QString() << 0 << false
                                                     << QStringLiteral("\u00e9\u3001") << true;
        QTest::newRow("UTF-8 with a byte-order mark") << QByteArray("UTF-8") << "UTF-8" << 0 << true << comma << true;
        QTest::newRow("ISO-8859-1") << QByteArray("ISO-8859-1") << "ISO-8859-1" << 0 << false
                                    << QStringLiteral("\u00e9'") << true;
        QTest::newRow("windows-1252") << QByteArray("windows-1252") << "windows-1252" << 0 << false
                                      << QStringLiteral("\u20ac\u00e9'") << true;
        for (int padding : {0, 300, 1000, 5000, 200000})
            QTest::addRow("ISO-2022-JP, declaration padded to %d", padding)
                << QByteArray("ISO-2022-JP") << "ISO-2022-JP" << padding << false << comma << true;
        QTest::newRow("ISO-2022-JP, another quote byte")
            << QByteArray("ISO-2022-JP") << "ISO-2022-JP" << 300 << false << QStringLiteral("\u25c6") << true;
        QTest::newRow("UTF-7, declaration padded to 300")
            << QByteArray("UTF-7") << "UTF-7" << 300 << false << comma << true;
        QTest::newRow("EBCDIC") << QByteArray("IBM037") << "IBM037" << 0 << false << "x" << false;
        QTest::newRow("UTF-16LE with a byte-order mark") << QByteArray("UTF-16LE") << "UTF-16" << 300 << true << comma
                                                         << true;
        QTest::newRow("UTF-16BE with a byte-order mark") << QByteArray("UTF-16BE") << "UTF-16" << 300 << true << comma
                                                         << true;
        QTest::newRow("UTF-16LE without a byte-order mark")
            << QByteArray("UTF-16LE") << "UTF-16LE" << 300 << false << comma << true;
        QTest::newRow("UTF-16BE without a byte-order mark")
            << QByteArray("UTF-16BE") << "UTF-16BE" << 300 << false << comma << true;
        QTest::newRow("UTF-32LE with a byte-order mark") << QByteArray("UTF-32LE") << "UTF-32" << 0 << true << comma
                                                         << true;
        QTest::newRow("UTF-32LE without a byte-order mark")
            << QByteArray("UTF-32LE") << "UTF-32LE" << 300 << false << comma << true;
        QTest::newRow("UTF-32BE without a byte-order mark")
            << QByteArray("UTF-32BE") << "UTF-32BE" << 300 << false << comma << true;
        // The parser takes a declared encoding that differs from the one
        // its first bytes said, and decodes the bytes again from the start.
        QTest::newRow("UTF-16LE without a byte-order mark, declared UTF-16")
            << QByteArray("UTF-16LE") << "UTF-16" << 300 << false << comma << true;
        QTest::newRow("UTF-16BE without a byte-order mark, declared UTF-16")
            << QByteArray("UTF-16BE") << "UTF-16" << 300 << false << "x" << false;
        QTest::newRow("UTF-32LE without a byte-order mark, declared UTF-32")
            << QByteArray("UTF-32LE") << "UTF-32" << 300 << false << comma << true;
        QTest::newRow("UTF-8 byte-order mark, declared ISO-8859-1")
            << QByteArray("UTF-8") << "ISO-8859-1" << 0 << true << "x" << false;
        QTest::newRow("UTF-16LE byte-order mark, declared UTF-8")
            << QByteArray("UTF-16LE") << "UTF-8" << 0 << true << "x" << false;
        QTest::newRow("an encoding the parser does not know")
            << QByteArray("UTF-8") << "x-no-such-encoding" << 300 << false << "x" << false;
    }
    void encodings()
    {
        QFETCH(QByteArray, codec);
        QFETCH(QString, declared);
        QFETCH(int, padding);
        QFETCH(bool, mark);
        QFETCH(QString, value);
        QFETCH(bool, readable);
        if (!QTextCodec::codecForName(codec))
            QSKIP("no such codec here");
        const auto text = [&](int levels) {
            const QString encoding = declared.isEmpty() ? QString() : " encoding=\"" + declared + "\"";
            return encoded(codec, (mark ? QStringLiteral("\ufeff") : QString()) + "<?xml version=\"1.0\""
                                      + QString(padding, ' ') + encoding + "?>\n<r a=\"" + value + "\">"
                                      + elements(levels) + "</r>");
        };
        // What the parser says of these bytes, read to their end.
        QXmlStreamReader parser(text(1));
        while (!parser.atEnd())
            parser.readNext();
        QCOMPARE(parser.hasError(), !readable);

        for (int levels : {ZorXmlNesting::MaxElementDepth - 1, ZorXmlNesting::MaxElementDepth, 100000}) {
            QDomDocument doc;
            QString error;
            const bool read = ZorXmlNesting::read(text(levels), doc, &error);
            const bool tooDeep = levels + 1 > ZorXmlNesting::MaxElementDepth;
            if (!readable) {
                QVERIFY(!read);
                QVERIFY(doc.isNull());
                QVERIFY2(error.startsWith("Not well-formed XML: " + parser.errorString()), qPrintable(error));
            } else if (tooDeep) {
                QVERIFY(!read);
                QVERIFY(doc.isNull());
                QCOMPARE(error, QStringLiteral("The XML is nested more than 512 elements deep (line 2); it is not read."));
            } else {
                QVERIFY2(read, qPrintable(error));
                QCOMPARE(doc.documentElement().attribute("a"), value);
                QCOMPARE(doc.elementsByTagName("d").size(), levels);
            }
        }
    }

    // The document is the one the DOM's own parser makes of ordinary files
    // (names with their prefixes, namespace declarations as attributes,
    // text, CDATA, comments and instructions in place, text of white space
    // only between elements left out), so every reader sees what it saw.
    void sameDocumentAsTheDomParser_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("every kind of node")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!-- before -->\n"
                          "<!DOCTYPE r PUBLIC \"-//Q//p\" \"r.dtd\">\n<?pi before?>\n"
                          "<r xmlns=\"urn:a\" xmlns:x=\"urn:b\" x:at=\"1\" b=\"c&amp;d&#65;&lt;&quot;\">\n"
                          "  <x:e>  text  </x:e>\n  <e>a &amp; b &lt; c &#66; d \xc3\xa9\xe3\x80\x81</e>\n"
                          "  <e><![CDATA[ cd <x> ]]></e><e><![CDATA[   ]]></e>\n"
                          "  <e>t1<!-- inner -->t2<?p i?>t3</e>\n <e/><e></e>\n"
                          "  <e a='single \"q\"'>mixed <b>bold</b> tail</e></r>\n<!-- after -->\n<?pi after?>\n");
        QTest::newRow("no declaration") << QByteArray("<a><b c=\"1\"/>x</a>");
        QTest::newRow("declaration without encoding") << QByteArray("<?xml version=\"1.0\"?><a/>");
        QTest::newRow("entity of an external document type")
            << QByteArray("<!DOCTYPE a SYSTEM \"a.dtd\"><a>t&ext;u</a>");
        for (const char *file : {"resources/config/Quorvane.config.xml", "resources/demo/Demo.zorpro",
                                 "resources/demo/LiveBus.zorpro", "resources/templates/Standard/Standard.zorpro",
                                 "resources/demo/SimNode1.xdd"})
            QTest::newRow(file) << fileBytes(ZorTest::sourcePath(file));
        for (const char *file : {"DS301_profile.xdd", "demoDevice.xdd"})
            QTest::newRow(file) << fileBytes(deviceDescription(file));
    }
    void sameDocumentAsTheDomParser()
    {
        QFETCH(QByteArray, text);
        if (text.isEmpty())
            QSKIP(qPrintable("the file is not there (device descriptions: " + deviceDescriptionDir() + ")"));
        QDomDocument expected;
        QVERIFY(expected.setContent(text, false));
        QDomDocument read;
        QString error;
        QVERIFY2(ZorXmlNesting::read(text, read, &error), qPrintable(error));
        QString different = difference(expected, read);
        QVERIFY2(different.isEmpty(), qPrintable(different));
        // A text already decoded is read the same.
        QVERIFY2(ZorXmlNesting::read(QString::fromUtf8(text), read, &error), qPrintable(error));
        different = difference(expected, read);
        QVERIFY2(different.isEmpty(), qPrintable(different));
    }

    // A refused text leaves the document empty and says why.
    void refusalsSayWhy()
    {
        QDomDocument doc;
        QString error;
        QVERIFY(!ZorXmlNesting::read(QByteArray("<a>\n").repeated(100000), doc, &error));
        QVERIFY(doc.isNull());
        QCOMPARE(error, QStringLiteral("The XML is nested more than 512 elements deep (line 513); it is not read."));
        QVERIFY(!ZorXmlNesting::read(QStringLiteral("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"), doc, &error));
        QCOMPARE(error, QStringLiteral("The XML declares entities (line 1), which this file does not use; it is not read."));
        QVERIFY(!ZorXmlNesting::read(QStringLiteral("<a>\n<b></a>"), doc, &error));
        QCOMPARE(error, QStringLiteral("Not well-formed XML: Opening and ending tag mismatch. (line 2, column 7)."));
        QVERIFY(doc.isNull());
        QVERIFY(!ZorXmlNesting::read(QByteArray(), doc, &error));
        QVERIFY2(error.startsWith("Not well-formed XML: "), qPrintable(error));
        QVERIFY(ZorXmlNesting::read(elements(ZorXmlNesting::MaxElementDepth).toUtf8(), doc, &error));
        QCOMPARE(doc.documentElement().tagName(), QStringLiteral("d"));
        QVERIFY(error.isEmpty());
    }

    // Older files written in Latin-1 without a declaration: read in the
    // encoding the caller names for them, and only those.
    void undeclaredEncoding_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("value");   // empty: refused
        const QString micro = QStringLiteral("\u00b5");
        QTest::newRow("Latin-1, no declaration") << QString("<a v=\"\u00b5\"/>").toLatin1() << micro;
        QTest::newRow("Latin-1, a declaration without encoding")
            << QString("<?xml version=\"1.0\"?><a v=\"\u00b5\"/>").toLatin1() << micro;
        QTest::newRow("UTF-8") << QString("<a v=\"\u00b5\"/>").toUtf8() << micro;
        QTest::newRow("declared UTF-8, yet Latin-1 bytes")
            << QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a v=\"\u00b5\"/>").toLatin1() << QString();
        QTest::newRow("UTF-16 with a byte-order mark") << encoded("UTF-16LE", "\ufeff<a v=\"\u00b5\"/>") << micro;
        QTest::newRow("Latin-1, too deep")
            << ("<a v=\"\xb5\">" + elements(100000).toLatin1() + "</a>") << QString();
    }
    void undeclaredEncoding()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, value);
        QDomDocument doc;
        QString error;
        QCOMPARE(ZorXmlNesting::read(text, doc, &error, QTextCodec::codecForMib(4)), !value.isEmpty());
        QCOMPARE(doc.documentElement().attribute("v"), value);
    }
};

ZOR_TEST(TestXmlNesting)
#include "tst_xmlnesting.moc"
