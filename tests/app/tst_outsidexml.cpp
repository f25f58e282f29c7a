// Every reader of XML that comes from outside the program, fed a document
// nested 100,000 deep: each refuses it with its message, and none takes the
// program down. Each reads a document nested as deep as the limit allows.
// Readers that run off the GUI thread in the program (device descriptions
// are read in a thread of their own, object tables sent to a node in the
// node module's thread) run here in a thread with 1 MiB of stack, the least
// a module thread gets where the program runs (module threads keep the
// platform's default: 1 MiB for a new thread on Windows; 8 MiB here).
// Then the texts a hostile server, file or peer would write, through the
// readers of catalogues, device descriptions, recordings' companion files
// and object tables from peers, all on that stack: declarations that name
// their encoding after hundreds or thousands of blanks, encodings whose
// bytes read as markup in ASCII, a document type whose comments and
// instructions hold quotes.
#include "quorvaneproject.h"
#include "zorapplservices.h"
#include "zorcatalog.h"
#include "zorcontentdatalog.h"
#include "zordevicedictmodel.h"
#include "zormonitoringeditmodel.h"
#include "zorobjeditmodel.h"
#include "zortempsettings.h"
#include "zortemphome.h"
#include "zortest.h"
#include "zortriggerstablewidget.h"
#include "zorxmlnesting.h"

#include <QtTest>

#include <QTextCodec>

#include <algorithm>
#include <functional>

namespace {

struct Outcome
{
    bool read = false;
    // The reader's reason when it did not read the text.
    QString message;
};

QByteArray nested(const QByteArray &opening, int levels, const QByteArray &inner, const QByteArray &closing)
{
    return opening + QByteArray("<n>").repeated(qMax(levels, 0)) + inner + QByteArray("</n>").repeated(qMax(levels, 0))
           + closing;
}

const QByteArray objectList = "<CANopenObjectList><CANopenObject index=\"6041\" subIndex=\"0\" nodeId=\"1\" "
                              "name=\"Statusword\" objectType=\"7\" dataType=\"6\" accessType=\"ro\"/>"
                              "</CANopenObjectList>";

struct Reader
{
    const char *name;
    // The reader's document with its elements nested `depth` deep.
    std::function<QByteArray(int depth)> document;
    std::function<Outcome(const QString &file, const QByteArray &text)> read;
    QString refusal;
    bool offGuiThread;
    // Reads its bytes as a file: their encoding is the parser's to find.
    // Else it takes a peer's text, decoded as the remote control decodes
    // what arrives (one byte a character).
    bool readsFiles = true;
};

const QString kTooDeep = QStringLiteral("The XML is nested more than 512 elements deep (line 1); it is not read.");
const QString kProjectTooDeep = QStringLiteral("Project file is nested too deeply (more than 64 levels of modules "
                                               "or 512 levels of elements).");

Outcome loadProject(const QString &file, const QByteArray &)
{
    QuorvaneProject project;
    QString error;
    const bool read = project.load(file, error);
    return Outcome{read, error};
}

QList<Reader> readers()
{
    return {
        {"update catalogue",
         [](int depth) {
             return nested("<Catalog><Title>Q</Title><Description/><GenerationDate>2024-05-06 07:08:09.010"
                           "</GenerationDate>",
                           depth - 3, "<Package name=\"Core\" category=\"core\"><Link url=\"a.zip\"/></Package>",
                           "</Catalog>");
         },
         [](const QString &file, const QByteArray &) {
             ZorCatalog catalog(nullptr, "user", "pw");
             const bool read = catalog.loadCatalog(file, false) && catalog.componentCount() == 1;
             return Outcome{read, catalog.loadFailureText()};
         },
         kTooDeep, false},
        {"device description file",
         [](int depth) { return nested(QByteArray(), depth - 2, objectList, QByteArray()); },
         [](const QString &file, const QByteArray &) {
             QDomDocument doc;
             QString error;
             const bool read = ZorDeviceDictModel::readDescriptionFile(file, doc, &error)
                               && ZorDeviceDictModel(doc).rowCount() == 1;
             return Outcome{read, error};
         },
         kTooDeep, true},
        {"object table for a node",
         [](int depth) { return nested(QByteArray(), depth - 2, objectList, QByteArray()); },
         [](const QString &, const QByteArray &text) {
             // As the node module takes a table sent to it by a peer: the
             // remote control decodes one byte a character.
             QDomDocument doc;
             QString error;
             if (!ZorDeviceDescModel::readXml(QString::fromLatin1(text), doc, &error))
                 return Outcome{false, error};
             ZorObjEditModel table(doc, true);
             table.setLockedNodeId("5");
             return Outcome{!table.objectListRequest(QModelIndexList(), KM_OBJLIST_READ, false).isEmpty(), error};
         },
         kTooDeep, true, false},
        {"project file",
         [](int depth) {
             return nested("<QuorvaneProject><module type=\"project\" label=\"P\"><docs><default>", depth - 5, "<p/>",
                           "</default></docs></module></QuorvaneProject>");
         },
         loadProject,
         kProjectTooDeep, false},
        {"QML data document of a project",
         [](int depth) {
             return nested("<QuorvaneProject><module type=\"project\" label=\"P\"><module type=\"uipanel\" "
                           "label=\"Screen\"><docs><QmlData><QmlData>",
                           depth - 7, "<QmlFilename>ZorUiMain.qml</QmlFilename>",
                           "</QmlData></QmlData></docs></module></module></QuorvaneProject>");
         },
         loadProject,
         kProjectTooDeep, false},
        {"recording's companion file",
         [](int depth) { return nested(QByteArray(), depth - 2, objectList, QByteArray()); },
         [](const QString &file, const QByteArray &) {
             QDomDocument doc;
             QString error;
             const bool read = ZorContentDataLog::readCompanionFile(file, doc, &error)
                               && ZorMonitoringEditModel(doc).rowCount() == 1;
             return Outcome{read, error};
         },
         kTooDeep, false},
        {"settings file",
         [](int depth) { return nested("<Settings>", depth - 2, "<Setting name=\"a\">1</Setting>", "</Settings>"); },
         [](const QString &file, const QByteArray &) {
             QMap<QString, QString> settings;
             // Its caller words the failure: the program's files are missing.
             return Outcome{ZorApplServices::readSettingsFile(file, settings) && settings.value("a") == "1", QString()};
         },
         QString(), false},
        {"object dropped on the trigger table",
         [](int depth) { return nested(QByteArray(), depth - 2, objectList, QByteArray()); },
         [](const QString &, const QByteArray &text) {
             // A drop that names no object is ignored, whatever the reason.
             return Outcome{!ZorTriggersTableWidget::dataObjectIdOfText(QString::fromUtf8(text)).isEmpty(), QString()};
         },
         QString(), false},
    };
}

// A text as a hostile server, file or peer writes it: a declaration naming
// `declared` after `padding` blanks (where the parser still honours it),
// optionally a document type whose comment and instruction hold quotes,
// then the reader's document with its first nested element carrying 、
// (whose ISO-2022-JP bytes hold a quote byte), all encoded in `codec`.
struct Hostile
{
    const char *name;
    const char *codec;
    const char *declared;
    int padding;
    bool mark;
    bool doctype;
    // The parser decodes the bytes of a file; the one-byte-a-character
    // text of a peer.
    bool readableFile;
    bool readableText;

    QByteArray text(const QByteArray &document) const
    {
        QString body = QString::fromUtf8(document);
        const int first = body.indexOf(QLatin1String("<n>"));
        if (first >= 0)
            body.replace(first, 3, QStringLiteral("<n a=\"\u3001\">"));
        QString head = QStringLiteral("<?xml version=\"1.0\"") + QString(padding, ' ')
                       + QStringLiteral(" encoding=\"%1\"?>\n").arg(QLatin1String(declared));
        if (doctype)
            head += QStringLiteral("<!DOCTYPE x [<!-- \" --><?pi ' ?>]>\n");
        QScopedPointer<QTextEncoder> encoder(
            QTextCodec::codecForName(codec)->makeEncoder(QTextCodec::IgnoreHeader));
        return encoder->fromUnicode((mark ? QStringLiteral("\ufeff") : QString()) + head + body);
    }
    // The line where the parser meets the first element too deep.
    int deepLine() const { return doctype ? 3 : 2; }
};

const QList<Hostile> hostileTextList()
{
    return {
        {"ISO-2022-JP, declaration padded to 300", "ISO-2022-JP", "ISO-2022-JP", 300, false, false, true, false},
        {"ISO-2022-JP, declaration padded to 1000", "ISO-2022-JP", "ISO-2022-JP", 1000, false, false, true, false},
        {"ISO-2022-JP, declaration padded to 5000", "ISO-2022-JP", "ISO-2022-JP", 5000, false, false, true, false},
        {"UTF-7, declaration padded to 300", "UTF-7", "UTF-7", 300, false, false, true, true},
        {"EBCDIC", "IBM037", "IBM037", 300, false, false, false, false},
        {"UTF-16 with a byte-order mark", "UTF-16LE", "UTF-16", 300, true, false, true, false},
        {"UTF-16BE with a byte-order mark", "UTF-16BE", "UTF-16", 300, true, false, true, false},
        {"UTF-16 without a byte-order mark", "UTF-16LE", "UTF-16LE", 300, false, false, true, false},
        {"UTF-16BE without a byte-order mark", "UTF-16BE", "UTF-16BE", 300, false, false, true, false},
        {"document type with quotes in a comment and an instruction", "UTF-8", "UTF-8", 0, false, true, true, true},
    };
}

// Texts whose reading costs the parser more than their length: an element
// with 150,000 attributes, each checked against those before it, and a
// document type with 20,000 attribute lists, each checked against the
// others. Each took the reader's thread for minutes.
struct Costly
{
    const char *name;
    QString reason;
    QString projectReason;

    QByteArray text(const QByteArray &document) const
    {
        QByteArray body = document;
        if (reason.startsWith(QLatin1String("An element"))) {
            QByteArray attributes;
            for (int i = 0; i < 150000; ++i)
                attributes += " a" + QByteArray::number(i) + "=\"\"";
            body.replace(body.indexOf("<n>"), 3, "<n" + attributes + ">");
            return body;
        }
        QByteArray lists = "<!DOCTYPE x [";
        for (int i = 0; i < 20000; ++i)
            lists += "<!ATTLIST n a" + QByteArray::number(i) + " CDATA #IMPLIED>";
        return lists + "]>" + body;
    }
};

const QList<Costly> costlyTextList()
{
    return {
        {"an element with 150,000 attributes",
         QStringLiteral("An element of the XML has more than 256 attributes (line 1); it is not read."),
         QStringLiteral("Project file has an element with more than 256 attributes.")},
        {"20,000 attribute lists",
         QStringLiteral("The XML declares attribute lists (line 1), which this file does not use; it is not read."),
         QStringLiteral("Project file declares XML attribute lists, which projects do not use.")},
    };
}

// Runs `read` in a thread with the stack of a module thread.
Outcome onModuleThreadStack(const std::function<Outcome()> &read)
{
    Outcome outcome;
    std::unique_ptr<QThread> thread(QThread::create([&] { outcome = read(); }));
    thread->setStackSize(1024 * 1024);
    thread->start();
    thread->wait();
    return outcome;
}

} // namespace

class TestOutsideXml : public QObject
{
    Q_OBJECT
    ZorTest::TempHome m_home;
    QScopedPointer<ZorTest::TempSettings> m_settings;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_settings.reset(new ZorTest::TempSettings);
        ZorTest::TempSettings::set("DebugMode", 0);
        QVERIFY(ZorApplServices::initAppGlobals());
    }

    void everyReader_data()
    {
        QTest::addColumn<int>("reader");
        QTest::addColumn<int>("depth");
        const QList<Reader> all = readers();
        for (int i = 0; i < all.size(); ++i) {
            QTest::addRow("%s, 100000 deep", all.at(i).name) << i << 100000;
            QTest::addRow("%s, at the limit", all.at(i).name) << i << int(ZorXmlNesting::MaxElementDepth);
        }
    }
    void everyReader()
    {
        QFETCH(int, reader);
        QFETCH(int, depth);
        const Reader r = readers().at(reader);
        QTemporaryDir dir;
        const QString file = dir.filePath("document.xml");
        const QByteArray text = r.document(depth);
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(text) == text.size());
        out.close();
        const auto read = [&] { return r.read(file, text); };
        const Outcome outcome = r.offGuiThread ? onModuleThreadStack(read) : read();
        const bool tooDeep = depth > ZorXmlNesting::MaxElementDepth;
        QVERIFY2(outcome.read != tooDeep, qPrintable(outcome.message));
        QCOMPARE(outcome.message, tooDeep ? r.refusal : QString());
    }

    // Each hostile text is read whole within the limit and refused beyond
    // it on the line where the parser meets the element too deep, or, when
    // the parser cannot decode it, refused with the parser's reason; every
    // reader on the stack of a module thread.
    void hostileTexts_data()
    {
        QTest::addColumn<int>("reader");
        QTest::addColumn<int>("hostile");
        QTest::addColumn<int>("depth");
        const QList<Reader> all = readers();
        const QList<Hostile> texts = hostileTextList();
        for (const char *name : {"update catalogue", "device description file", "recording's companion file",
                                 "object table for a node"}) {
            const auto reader =
                std::find_if(all.begin(), all.end(), [&](const Reader &r) { return qstrcmp(r.name, name) == 0; });
            QVERIFY(reader != all.end());
            for (int h = 0; h < texts.size(); ++h) {
                for (int depth : {int(ZorXmlNesting::MaxElementDepth), ZorXmlNesting::MaxElementDepth + 1, 100000})
                    QTest::addRow("%s, %s, %d deep", name, texts.at(h).name, depth)
                        << int(reader - all.begin()) << h << depth;
            }
        }
    }
    void hostileTexts()
    {
        QFETCH(int, reader);
        QFETCH(int, hostile);
        QFETCH(int, depth);
        const Reader r = readers().at(reader);
        const Hostile h = hostileTextList().at(hostile);
        if (!QTextCodec::codecForName(h.codec))
            QSKIP("no such codec here");
        QTemporaryDir dir;
        const QString file = dir.filePath("document.xml");
        const QByteArray text = h.text(r.document(depth));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(text) == text.size());
        out.close();
        const Outcome outcome = onModuleThreadStack([&] { return r.read(file, text); });
        const bool readable = r.readsFiles ? h.readableFile : h.readableText;
        if (!readable) {
            QVERIFY(!outcome.read);
            QVERIFY2(outcome.message.startsWith("Not well-formed XML: "), qPrintable(outcome.message));
        } else if (depth > ZorXmlNesting::MaxElementDepth) {
            QVERIFY(!outcome.read);
            QCOMPARE(outcome.message, QStringLiteral("The XML is nested more than 512 elements deep (line %1); it is "
                                                     "not read.")
                                          .arg(h.deepLine()));
        } else {
            QVERIFY2(outcome.read, qPrintable(outcome.message));
        }
    }

    // Each reader refuses the costly texts before the parser reads them,
    // with the reason when it words one.
    void costlyTexts_data()
    {
        QTest::addColumn<int>("reader");
        QTest::addColumn<int>("costly");
        const QList<Reader> all = readers();
        const QList<Costly> texts = costlyTextList();
        for (int i = 0; i < all.size(); ++i) {
            for (int c = 0; c < texts.size(); ++c)
                QTest::addRow("%s, %s", all.at(i).name, texts.at(c).name) << i << c;
        }
    }
    void costlyTexts()
    {
        QFETCH(int, reader);
        QFETCH(int, costly);
        const Reader r = readers().at(reader);
        const Costly c = costlyTextList().at(costly);
        QTemporaryDir dir;
        const QString file = dir.filePath("document.xml");
        const QByteArray text = c.text(r.document(10));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(text) == text.size());
        out.close();
        const Outcome outcome = onModuleThreadStack([&] { return r.read(file, text); });
        QVERIFY(!outcome.read);
        QCOMPARE(outcome.message, r.refusal == kTooDeep         ? c.reason
                                  : r.refusal == kProjectTooDeep ? c.projectReason
                                                                 : QString());
    }
};

ZOR_TEST(TestOutsideXml)
#include "tst_outsidexml.moc"
