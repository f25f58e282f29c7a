// Every reader of XML that comes from outside the program, fed a document
// nested 100,000 deep: each refuses it with its message, and none takes the
// program down. Each reads a document nested as deep as the limit allows.
// Readers that run off the GUI thread in the program (device descriptions
// are read in a thread of their own, object tables sent to a node in the
// node module's thread) run here in a thread with 1 MiB of stack, the least
// a module thread gets where the program runs (a new thread's default on
// Windows; 8 MiB here).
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
             // As the node module takes a table sent to it.
             QDomDocument doc;
             QString error;
             if (!ZorDeviceDescModel::readXml(QString::fromUtf8(text), doc, &error))
                 return Outcome{false, error};
             ZorObjEditModel table(doc, true);
             table.setLockedNodeId("5");
             return Outcome{!table.objectListRequest(QModelIndexList(), KM_OBJLIST_READ, false).isEmpty(), error};
         },
         kTooDeep, true},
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
};

ZOR_TEST(TestOutsideXml)
#include "tst_outsidexml.moc"
