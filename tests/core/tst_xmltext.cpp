// The one writer of the program's XML: whatever a document holds, in texts,
// attribute values and names, element names and sections, what it writes
// is UTF-8 that the program's reader reads back as the document it was (and
// that another reader takes as well-formed XML); what cannot be so is named.
// Ordinary documents come out as the DOM writes them, and texts written
// before read as they did.
#include "xmltexts.h"
#include "zortest.h"
#include "zorxmlname.h"
#include "zorxmlnesting.h"
#include "zorxmltext.h"

#include <QDomDocument>
#include <QTextCodec>
#include <QtTest>

namespace {

enum Place { TextValue, SplitText, MixedContent, AttributeValue, AttributeName, ElementName, Section };

// A document holding `text` at `place` of an element "e" below the root.
QDomDocument documentWith(const QString &text, Place place)
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("root"));
    doc.appendChild(root);
    QDomElement e = doc.createElement(place == ElementName ? QStringLiteral("e") + text : QStringLiteral("e"));
    root.appendChild(e);
    root.appendChild(doc.createElement(QStringLiteral("after"))).toElement().setAttribute("n", "1");
    const int half = text.size() / 2;
    switch (place) {
    case TextValue:
        e.appendChild(doc.createTextNode(text));
        break;
    case SplitText:
        e.appendChild(doc.createTextNode(text.left(half)));
        e.appendChild(doc.createTextNode(text.mid(half)));
        break;
    case MixedContent:
        e.appendChild(doc.createTextNode(text));
        e.appendChild(doc.createElement(QStringLiteral("b"))).appendChild(doc.createTextNode(text));
        e.appendChild(doc.createTextNode(text));
        e.appendChild(doc.createElement(QStringLiteral("c")));
        break;
    case AttributeValue:
        e.setAttribute(QStringLiteral("label"), text);
        e.setAttribute(QStringLiteral("type"), QStringLiteral("t"));
        break;
    case AttributeName:
        e.setAttribute(QStringLiteral("a") + text, QStringLiteral("v"));
        e.setAttribute(QStringLiteral("a"), text);
        e.appendChild(doc.createTextNode(QStringLiteral("t")));
        break;
    case ElementName:
        e.appendChild(doc.createTextNode(text));
        break;
    case Section:
        e.appendChild(doc.createCDATASection(text));
        break;
    }
    return doc;
}

QString shown(const QString &text)
{
    QString s = text.left(300);
    ZorXmlText::dropCharactersXmlCannotHold(s);
    return s;
}

} // namespace

class TestXmlText : public QObject
{
    Q_OBJECT
private slots:
    void readsBackAsWritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("place");
        const QList<QPair<const char *, Place>> places{
            {"text", TextValue},      {"two texts", SplitText},        {"mixed", MixedContent},
            {"value", AttributeValue}, {"attribute name", AttributeName}, {"element name", ElementName},
            {"section", Section}};
        for (const XmlTexts::Text &t : XmlTexts::all()) {
            for (const auto &p : places)
                QTest::addRow("%s in %s", qPrintable(t.name), p.first) << t.text << int(p.second);
        }
        // Each control character alone.
        for (ushort c = 0; c < 0x20; ++c)
            QTest::addRow("%02Xh in text", c) << QString(QChar(c)) << int(TextValue);
    }
    void readsBackAsWritten()
    {
        QFETCH(QString, text);
        QFETCH(int, place);
        const QDomDocument doc = documentWith(text, Place(place));
        for (const int indent : {1, 4, 0, -1}) {
            QStringList losses;
            const QByteArray bytes = ZorXmlText::writeUtf8(doc, indent, &losses);
            QVERIFY2(losses.isEmpty(), qPrintable(losses.join("; ")));
            QDomDocument read;
            QString error;
            QVERIFY2(ZorXmlNesting::read(bytes, read, &error), qPrintable(error + "\n" + shown(bytes)));
            QString where;
            QVERIFY2(ZorXmlText::sameContent(doc, read, &where),
                     qPrintable(QStringLiteral("indent %1: %2\n%3").arg(indent).arg(where, shown(bytes))));
            // Well-formed for another reader too (the DOM's own parser).
            QDomDocument other;
            QVERIFY2(other.setContent(bytes, &error), qPrintable(error));
        }
        // An element written alone (a module on the clipboard) reads back as
        // well.
        const QDomElement e = doc.documentElement().firstChildElement();
        const QString alone = ZorXmlText::write(e, 4);
        QDomDocument read;
        QVERIFY(ZorXmlNesting::read(alone, read));
        QVERIFY(ZorXmlText::sameContent(e, read.documentElement()));
    }

    // A document read from a file in another encoding, a character beyond
    // 16 bits put in: written as UTF-8, declared so, as one character (not
    // two references to surrogates, which no reader takes).
    void alwaysUtf8()
    {
        const QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n"
                                  "<QuorvaneProject><module label=\"Caf\xe9\"/></QuorvaneProject>";
        QDomDocument doc;
        QVERIFY(ZorXmlNesting::read(latin1, doc));
        const QString label = QString::fromUtf8("Caf\xc3\xa9 \xf0\x9f\x98\x80");
        doc.documentElement().firstChildElement().setAttribute("label", label);
        const QByteArray bytes = ZorXmlText::writeUtf8(doc, 1);
        QVERIFY2(bytes.startsWith("<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\n"), bytes.constData());
        QVERIFY(bytes.contains("Caf\xc3\xa9 \xf0\x9f\x98\x80"));
        QVERIFY(!bytes.contains("&#x"));
        QDomDocument read;
        QVERIFY(ZorXmlNesting::read(bytes, read));
        QCOMPARE(read.documentElement().firstChildElement().attribute("label"), label);

        // A declaration asked for where the document has none.
        QDomDocument plain;
        plain.appendChild(plain.createElement("CANopenObjectList"));
        QCOMPARE(ZorXmlText::write(plain, 1, nullptr, ZorXmlText::Declaration::Always),
                 QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CANopenObjectList/>\n"));
        QCOMPARE(ZorXmlText::write(doc, 1, nullptr, ZorXmlText::Declaration::Always).count("<?xml"), 1);
    }

    // Names the reader takes with a control character or NUL in them: the
    // character dropped, two attributes would come out with one name.
    void attributeNamesStayApart()
    {
        QDomDocument doc;
        QVERIFY(ZorXmlNesting::read(QStringLiteral("<r a1") + QChar(0) + QStringLiteral("8=\"x\" a18=\"y\" a1")
                                        + QChar(0x12) + QStringLiteral("8=\"z\" a1_x0000_8=\"w\"/>"),
                                    doc));
        QCOMPARE(doc.documentElement().attributes().count(), 4);
        const QString text = ZorXmlText::write(doc, 1);
        QDomDocument read;
        QString error;
        QVERIFY2(ZorXmlNesting::read(text, read, &error), qPrintable(error + "\n" + text));
        QVERIFY2(ZorXmlText::sameContent(doc, read), qPrintable(text));
        QVERIFY(QDomDocument().setContent(text));
    }

    // Attributes whose names cross: one the writer escapes ("x~", written
    // "x_x007E_") beside one whose name is that escape as it stands (written
    // escaped in turn, "x_x005F_x007E_", which decodes to "x_x007E_"). Each
    // reads back under its own name with its own value, whichever the
    // reader meets first.
    void crossingNamesReadBack_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::newRow("x~ and x_x007E_") << QStringList{"x~", "x_x007E_"};
        QTest::newRow("a{ and a_x007B_") << QStringList{"a{", "a_x007B_"};
        QTest::newRow("three deep") << QStringList{"x~", "x_x007E_", "x_x005F_x007E_"};
        QTest::newRow("beside names written as they are") << QStringList{"x_x007E_", "x", "x~", "y"};
    }
    void crossingNamesReadBack()
    {
        QFETCH(QStringList, names);
        QDomDocument doc;
        QDomElement e = doc.appendChild(doc.createElement("e")).toElement();
        for (int i = 0; i < names.size(); ++i)
            e.setAttribute(names.at(i), QStringLiteral("value %1").arg(i));
        const QString text = ZorXmlText::write(doc, 1);
        QDomDocument read;
        QString error;
        QVERIFY2(ZorXmlNesting::read(text, read, &error), qPrintable(error + "\n" + text));
        QString where;
        QVERIFY2(ZorXmlText::sameContent(doc, read, &where), qPrintable(where + "\n" + text));
    }

    // A marker of a text of other hands that would give an attribute a name
    // the element holds written as it is, or an element or attribute no
    // name: what is written stays (an element without a name would be
    // written as a tag no reader reads).
    void markerNamingNoNameOfItsOwn_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("read");
        QTest::newRow("decoded name written beside")
            << "<r b=\"1\" _x0062_=\"2\"><?zor-escaped @_x0062_?></r>" << "<r b=\"1\" _x0062_=\"2\"/>";
        QTest::newRow("empty element name") << "<r><?zor-escaped name=?></r>" << "<r/>";
        QTest::newRow("empty attribute name") << "<r _0=\"1\"><?zor-escaped @_0=?></r>" << "<r _0=\"1\"/>";
    }
    void markerNamingNoNameOfItsOwn()
    {
        QFETCH(QString, xml);
        QFETCH(QString, read);
        QDomDocument got;
        QDomDocument wanted;
        QVERIFY(ZorXmlNesting::read(xml, got) && ZorXmlNesting::read(read, wanted));
        QString where;
        QVERIFY2(ZorXmlText::sameContent(wanted, got, &where), qPrintable(where + "\n" + ZorXmlText::write(got, 1)));
    }

    // Ordinary documents come out as the DOM writes them: files saved before
    // and after look alike.
    void layoutAsTheDomWritesIt_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::newRow("project") << "<?xml version='1.0' encoding='UTF-8'?><QuorvaneProject><module type=\"project\">"
                                    "<properties><Port>COM1</Port><Empty/></properties><module label=\"CAN1\">"
                                    "<docs><default><html><body><p>A <b>bold</b> word</p></body></html></default>"
                                    "</docs></module></module><templates/><projectinfo>created x</projectinfo>"
                                    "</QuorvaneProject>";
        QTest::newRow("markup in texts and values")
            << "<r v=\"&quot;a&amp;b&lt;c&gt;]]&gt;&#x9;&#xa;&#xd;'\">x &lt; y &amp; ]]&gt; \"q\" &#xd;</r>";
        QTest::newRow("comments, instructions, sections")
            << "<!--top--><r><!-- c --><?pi data?><e/><![CDATA[ <raw> ]]>tail<f>x<g/>y</f></r>";
        QTest::newRow("document type") << "<!DOCTYPE r SYSTEM 'r.dtd'><r><e/></r>";
    }
    void layoutAsTheDomWritesIt()
    {
        QFETCH(QString, xml);
        QDomDocument doc;
        QVERIFY(ZorXmlNesting::read(xml, doc));
        for (const int indent : {1, 4, 0, -1})
            QCOMPARE(ZorXmlText::write(doc, indent), doc.toString(indent));
        // An element alone (a module copied to the clipboard).
        const QDomElement e = doc.documentElement().firstChildElement().cloneNode(true).toElement();
        QString dom;
        QTextStream stream(&dom);
        e.save(stream, 4);
        QCOMPARE(ZorXmlText::write(e, 4), dom);
    }

    // Attributes in the order of their names: a file saved twice is the same.
    void attributesInTheOrderOfTheirNames()
    {
        QDomDocument doc;
        QDomElement e = doc.createElement("module");
        doc.appendChild(e);
        for (const char *name : {"type", "label", "description", "panelVisible", "userLevel"})
            e.setAttribute(name, "1");
        QCOMPARE(ZorXmlText::write(doc, 1),
                 QStringLiteral("<module description=\"1\" label=\"1\" panelVisible=\"1\" type=\"1\" "
                                "userLevel=\"1\"/>\n"));
    }

    // Texts written before, without the writer's instruction, read as they
    // stand: an escape in them is text.
    void textsOfEarlierFilesReadAsTheyStand()
    {
        const QString text = QStringLiteral("<r a_x0041_=\"_x000B_\"><e>_x000B_</e><f>   </f><?zor-x text?></r>");
        QDomDocument doc;
        QVERIFY(ZorXmlNesting::read(text, doc));
        QCOMPARE(doc.documentElement().attribute("a_x0041_"), QStringLiteral("_x000B_"));
        QCOMPARE(doc.documentElement().firstChildElement("e").text(), QStringLiteral("_x000B_"));
        QVERIFY(!doc.documentElement().firstChildElement("f").hasChildNodes());
        // The instruction counts only as the first child of an element.
        QVERIFY(ZorXmlNesting::read(QStringLiteral("<r><e/><?zor-escaped text?>_x000B_</r>"), doc));
        QCOMPARE(doc.documentElement().lastChild().nodeValue(), QStringLiteral("_x000B_"));
    }

    // What no XML can carry so that it reads back is left out or changed
    // and named; the text still reads.
    void lossesAreNamed_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("named");
        QTest::newRow("comment with \"--\"") << "comment --" << "comment";
        QTest::newRow("comment with a control character") << "comment \x0b" << "comment";
        QTest::newRow("instruction with \"?>\"") << "pi ?>" << "processing instruction";
        QTest::newRow("entity without its document type") << "entity" << "entity";
        QTest::newRow("257 attributes") << "attributes" << "attributes";
        QTest::newRow("513 deep") << "deep" << "nests deeper than 512";
        QTest::newRow("element without a name") << "nameless" << "element without a name";
    }
    void lossesAreNamed()
    {
        QFETCH(QString, what);
        QFETCH(QString, named);
        QDomDocument doc;
        QDomElement root = doc.createElement("root");
        root.setAttribute("label", "Line3");
        doc.appendChild(root);
        if (what.startsWith("comment"))
            root.appendChild(doc.createComment(what.mid(8)));
        else if (what.startsWith("pi"))
            root.appendChild(doc.createProcessingInstruction("pi", what.mid(3)));
        else if (what == "entity")
            root.appendChild(doc.createEntityReference("ent"));
        else if (what == "attributes")
            for (int i = 0; i < 257; ++i)
                root.setAttribute(QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0')), "v");
        else if (what == "nameless")
            root.appendChild(doc.createElement("nameless")).toElement().setTagName(QString());
        else if (what == "deep") {
            QDomElement e = root;
            for (int i = 1; i < 513; ++i)
                e = e.appendChild(doc.createElement("d")).toElement();
        }
        QStringList losses;
        const QString text = ZorXmlText::write(doc, 1, &losses);
        QCOMPARE(losses.size(), 1);
        QVERIFY2(losses.first().contains(named), qPrintable(losses.first()));
        QVERIFY2(losses.first().contains("Line3"), qPrintable(losses.first()));
        QDomDocument read;
        QString error;
        QVERIFY2(ZorXmlNesting::read(text, read, &error), qPrintable(error));
        QVERIFY(!ZorXmlText::sameContent(doc, read));
    }

    // 512 levels are what the reader reads: written whole.
    void deepestDocumentTheReaderReads()
    {
        QDomDocument doc;
        QDomNode e = doc.appendChild(doc.createElement("d"));
        for (int i = 1; i < ZorXmlNesting::MaxElementDepth; ++i)
            e = e.appendChild(doc.createElement("d"));
        e.appendChild(doc.createTextNode(XmlTexts::controlCharacters()));
        QStringList losses;
        const QString text = ZorXmlText::write(doc, 1, &losses);
        QVERIFY(losses.isEmpty());
        QDomDocument read;
        QVERIFY(ZorXmlNesting::read(text, read));
        QVERIFY(ZorXmlText::sameContent(doc, read));
    }
};

ZOR_TEST(TestXmlText)
#include "tst_xmltext.moc"
