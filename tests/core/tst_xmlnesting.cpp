// The nesting scan that runs before outside XML is parsed: what counts as a
// level (and what does not), the limits, texts it refuses at once, and the
// encodings it reads.
#include "zortest.h"
#include "zorxmlnesting.h"

#include <QtTest>
#include <QDomDocument>
#include <QTextCodec>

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

} // namespace

Q_DECLARE_METATYPE(ZorXmlNesting::Result)

class TestXmlNesting : public QObject
{
    Q_OBJECT
private slots:
    // "project": the text is checked as a project, whose modules have a
    // limit of their own.
    void check_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("project");
        QTest::addColumn<ZorXmlNesting::Result>("result");
        const int max = ZorXmlNesting::MaxModuleDepth;
        const int elementMax = ZorXmlNesting::MaxElementDepth;
        QTest::newRow("modules to the limit") << modules(max) << true << ZorXmlNesting::Allowed;
        QTest::newRow("one module more") << modules(max + 1) << true << ZorXmlNesting::TooDeep;
        QTest::newRow("an empty module one level more")
            << modules(max, "<module label=\"x\"/>") << true << ZorXmlNesting::TooDeep;
        QTest::newRow("modules count as elements only outside projects")
            << modules(max + 1) << false << ZorXmlNesting::Allowed;
        QTest::newRow("never closed") << QStringLiteral("<module>").repeated(100000) << false
                                      << ZorXmlNesting::TooDeep;
        QTest::newRow("siblings do not nest")
            << QStringLiteral("<p>") + modules(1).repeated(1000) + QStringLiteral("</p>") << true
            << ZorXmlNesting::Allowed;
        QTest::newRow("other elements count only as elements")
            << modules(max, "<properties><Port>1</Port></properties>") << true << ZorXmlNesting::Allowed;
        QTest::newRow("elements to the limit") << elements(elementMax) << false << ZorXmlNesting::Allowed;
        QTest::newRow("one element more") << elements(elementMax, "<e/>") << false << ZorXmlNesting::TooDeep;
        QTest::newRow("one element more in a project")
            << elements(elementMax, "<e/>") << true << ZorXmlNesting::TooDeep;
        QTest::newRow("markup in comments, CDATA, instructions and values")
            << "<?xml version=\"1.0\"?><!-- " + modules(max + 1) + " --><module a=\"<module>\" b='>'>"
                   + "<![CDATA[" + QStringLiteral("<module>").repeated(max + 1) + "]]><?pi <module> ?>"
                   + modules(max - 1) + "</module>"
            << true << ZorXmlNesting::Allowed;
        QTest::newRow("document type without entities")
            << "<!DOCTYPE QuorvaneProject [<!ELEMENT module ANY>]>" + modules(2) << true << ZorXmlNesting::Allowed;
        // A quote in a comment of the internal subset opens no value.
        QTest::newRow("quote in a comment of the document type")
            << "<!DOCTYPE r [<!-- \" --><?pi ' ?>]><r>" + elements(100000) + "</r><!-- \" -->" << false
            << ZorXmlNesting::TooDeep;
        QTest::newRow("entities")
            << "<!DOCTYPE p [<!ENTITY a \"<module><module>\">]><p>&a;</p>" << false
            << ZorXmlNesting::DeclaresEntities;
        // Not well-formed but shallow: the parser will say so.
        QTest::newRow("broken, shallow") << QStringLiteral("<module><a b=\"1></module") << true
                                         << ZorXmlNesting::Allowed;
    }
    void check()
    {
        QFETCH(QString, text);
        QFETCH(bool, project);
        QFETCH(ZorXmlNesting::Result, result);
        QCOMPARE(project ? ZorXmlNesting::checkProject(text) : ZorXmlNesting::check(text), result);
    }

    // Module text from the clipboard has less room: it lands below others.
    void roomLeftBelowAPlace()
    {
        QCOMPARE(ZorXmlNesting::checkProject(modules(10), 10), ZorXmlNesting::Allowed);
        QCOMPARE(ZorXmlNesting::checkProject(modules(11), 10), ZorXmlNesting::TooDeep);
    }

    // Encoded texts are judged as the parser will read them: the markup of
    // UTF-16 and UTF-32 is found with or without a byte-order mark, and a
    // text too deep is refused in each.
    void encodedTexts_data()
    {
        QTest::addColumn<QByteArray>("codec");
        QTest::addColumn<bool>("mark");
        for (const char *codec : {"UTF-8", "ISO-8859-1", "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"}) {
            QTest::addRow("%s", codec) << QByteArray(codec) << false;
            if (qstrcmp(codec, "ISO-8859-1") != 0)
                QTest::addRow("%s with a byte-order mark", codec) << QByteArray(codec) << true;
        }
    }
    void encodedTexts()
    {
        QFETCH(QByteArray, codec);
        QFETCH(bool, mark);
        QTextCodec *textCodec = QTextCodec::codecForName(codec);
        QVERIFY(textCodec);
        const auto encoded = [&](int levels) {
            const QString text = QStringLiteral("<?xml version=\"1.0\"?>\n")
                                 + elements(levels, QStringLiteral("\u00e9"));
            return textCodec->fromUnicode((mark ? QStringLiteral("\ufeff") : QString()) + text);
        };
        QCOMPARE(ZorXmlNesting::check(encoded(ZorXmlNesting::MaxElementDepth)), ZorXmlNesting::Allowed);
        int line = 0;
        QCOMPARE(ZorXmlNesting::check(encoded(100000), &line), ZorXmlNesting::TooDeep);
        QCOMPARE(line, 2);
    }

    // A text in the encoding its declaration names is judged as the parser
    // decodes it: bytes of its characters that read as markup in ASCII (a
    // quote inside a two-byte character, or a text in EBCDIC) hide no level,
    // and what the parser reads within the limit is what was written.
    void declaredEncodings_data()
    {
        QTest::addColumn<QByteArray>("codec");
        QTest::addColumn<QString>("value");
        QTest::newRow("ISO-2022-JP, a character with a quote byte") << QByteArray("ISO-2022-JP") << QStringLiteral("\u25c6");
        QTest::newRow("EBCDIC") << QByteArray("IBM037") << QStringLiteral("x");
        QTest::newRow("windows-1252") << QByteArray("windows-1252") << QStringLiteral("\u00e9'");
    }
    void declaredEncodings()
    {
        QFETCH(QByteArray, codec);
        QFETCH(QString, value);
        QTextCodec *textCodec = QTextCodec::codecForName(codec);
        if (!textCodec)
            QSKIP("no such codec here");
        const auto encoded = [&](int levels) {
            return textCodec->fromUnicode(QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n<r a=\"%2\">")
                                              .arg(QString::fromLatin1(codec), value)
                                          + elements(levels) + QStringLiteral("</r>"));
        };
        int line = 0;
        QCOMPARE(ZorXmlNesting::check(encoded(100000), &line), ZorXmlNesting::TooDeep);
        QCOMPARE(line, 2);
        QDomDocument doc;
        QString error;
        QVERIFY(!ZorXmlNesting::read(encoded(100000), doc, &error));
        QVERIFY2(error.startsWith("The XML is nested more than 512"), qPrintable(error));
        QCOMPARE(ZorXmlNesting::check(encoded(ZorXmlNesting::MaxElementDepth - 1)), ZorXmlNesting::Allowed);
        QVERIFY2(ZorXmlNesting::read(encoded(ZorXmlNesting::MaxElementDepth - 1), doc, &error), qPrintable(error));
        QCOMPARE(doc.documentElement().attribute("a"), value);
    }

    // Reading: a refused text leaves the document empty and says why; one
    // within the limit is parsed.
    void read()
    {
        QDomDocument doc;
        QString error;
        QVERIFY(!ZorXmlNesting::read(QByteArray("<a>\n").repeated(100000), doc, &error));
        QVERIFY(doc.isNull());
        QCOMPARE(error, QStringLiteral("The XML is nested more than 512 elements deep (line 513); it is not read."));
        QVERIFY(!ZorXmlNesting::read(QStringLiteral("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"), doc, &error));
        QCOMPARE(error, QStringLiteral("The XML declares entities (line 1), which this file does not use; it is not read."));
        QVERIFY(!ZorXmlNesting::read(QStringLiteral("<a><b></a>"), doc, &error));
        QVERIFY2(error.startsWith("Not well-formed XML: "), qPrintable(error));
        QVERIFY(ZorXmlNesting::read(elements(ZorXmlNesting::MaxElementDepth).toUtf8(), doc, &error));
        QCOMPARE(doc.documentElement().tagName(), QStringLiteral("d"));
    }
};

ZOR_TEST(TestXmlNesting)
#include "tst_xmlnesting.moc"
