// The data-log module live on the wire: through the CANopen gateway that
// the framework puts in front of its CAN interface, it has a simulated node
// (independent CANopen stack) sampled cyclically, fills one shared series
// per channel, reports the ids and the per-second summary, and records
// CR LF lines that read back to the samples of the series.
#include "datalogtesting.h"
#include "simgateway.h"
#include "testdommodel.h"
#include "zormodcaninterface.h"
#include "zormodcanopengateway.h"
#include "zormoddatalog.h"
#include "zortest.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using ModulePtr = std::unique_ptr<ZorModule, ZorModuleDeleter>;

// Channel ids take the form "node.indexh.subindexh"; Position is sampled and set through NODE PUT
// on the simulator, Small is sampled without being set here, and Unsampled is configured with the
// method "Off", so it gets a series that stays without values.
const QString Position = QStringLiteral("001.6064h.00h");
const QString Small = QStringLiteral("001.2003h.00h");
const QString Unsampled = QStringLiteral("001.2000h.00h");

// Returns -1 when the series cannot be locked within 1000 ms, which tells a missing series apart
// from an empty one (0); the lock is released right after reading.
int valueCount(int id)
{
    DataLogSeries *series = SharedDataRegistry::lock(id, 1000);
    if (!series)
        return -1;
    const int n = series->valueCount();
    SharedDataRegistry::unlock(id);
    return n;
}

int textCount(int id)
{
    DataLogSeries *series = SharedDataRegistry::lock(id, 1000);
    if (!series)
        return -1;
    const int n = series->textCount();
    SharedDataRegistry::unlock(id);
    return n;
}

// Reads the newest value sample under the lock; -1 stands for a series that could not be locked.
double lastValue(int id)
{
    DataLogSeries *series = SharedDataRegistry::lock(id, 1000);
    if (!series)
        return -1;
    const double v = series->lastValue().value();
    SharedDataRegistry::unlock(id);
    return v;
}

// CAN1 on the simulated gateway and the data-log module "Scope" of a model,
// linked to it through its CANopen gateway and started; what the module
// sends towards its panel side is recorded.
struct LiveScope
{
    // Collects every message the module emits on slaveOut, so tests can wait for answers, infos,
    // status and shared ids.
    PanelSide panel;
    ModulePtr can;
    // Owns the data-log module, while dataLog keeps a typed pointer to the same object for calls
    // that need ZorModDataLog.
    ModulePtr owner;
    ZorModDataLog *dataLog = nullptr;

    // Order matters: CAN1 is configured and started first, slaveOut is connected before start() so
    // the first info ("Idle") is recorded, and the module is linked to CAN1 only after it runs. If
    // setup fails, owner still holds the module and deletes it.
    bool start(const SimGateway &sim, TestDomModel &model)
    {
        can.reset(new ZorModCanInterface(QStringLiteral("CAN1"), QStringLiteral("canusb")));
        can->setProperty(QStringLiteral("Port"), sim.address(), false);
        can->setProperty(QStringLiteral("Baudrate"), QStringLiteral("1M"), false);
        can->start();
        dataLog = new ZorModDataLog;
        owner.reset(dataLog);
        if (!dataLog->setupZorModule(model.moduleIndex("Scope"), &model))
            return false;
        // A direct connection records each message synchronously in the emitting thread; the
        // lambda captures this, so a LiveScope must stay where it was when start() ran.
        QObject::connect(dataLog, &ZorModule::slaveOut, dataLog, [this](const ZorMessage &m) { panel.record(m); },
                         Qt::DirectConnection);
        dataLog->start();
        dataLog->connectSlave(can.get());
        return true;
    }
};

} // namespace

// Each test builds its own simulator, model and scope, and tears the module down before the CAN
// interface at its end.
class TestDataLogLive : public QObject
{
    Q_OBJECT

private slots:
    void samplesStoredSummarisedAndRecorded()
    {
        // Each test registers these itself, so it does not depend on another test having run
        // first.
        ZorMessage::registerMetaType();
        ZorModCanOpenGateway::registerCreator();
        QTemporaryDir dir;
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "1"}), qPrintable(sim.errorString()));
        // CANopen data is little-endian: 10 27 00 00 is 0x00002710.
        QVERIFY(sim.command("NODE PUT 1 6064 0 10 27 00 00"));   // 10000
        TestDomModel model;
        model.addModule("datalog", "Scope");
        LiveScope scope;
        QVERIFY(scope.start(sim, model));
        // The module does not talk to CAN1 directly; it reaches it through a CANopen gateway.
        QVERIFY(qobject_cast<ZorModCanOpenGateway *>(scope.dataLog->viaModuleFor("CAN1")));
        // Hands a request to the module's slave input and returns it, so the module's answer can
        // be compared with what was sent.
        const auto send = [&](int type, const QString &data) {
            const ZorMessage m(type, KS_REQUEST, data);
            scope.dataLog->slaveIn(m);
            return m;
        };
        // Requests are sent only once the module reports "Idle".
        QTRY_COMPARE_WITH_TIMEOUT(scope.panel.lastInfoText(), QStringLiteral("Idle"), 10000);

        const QString recording = dir.filePath("live.csv");
        // Control code 1 with a path starts a recording into that file; code 2 at the end finishes
        // it before the file is read.
        const ZorMessage record = send(KM_DAQ_CONTROL, "1," + recording);
        send(KM_START, QString());
        // Each line reads id, name, type, method, interval in ms and a last field; Unsampled uses
        // the method "Off".
        const ZorMessage config = send(KM_DAQ_CONFIG, Position + ",pos,integer32,Software,100,1\n"
                                                     + Small + ",small,integer8,Software,100,1\n"
                                                     + Unsampled + ",u8,unsigned8,Off,100,1\n");
        QTRY_VERIFY_WITH_TIMEOUT(!scope.panel.ofType(KM_DAQ_CONFIG, KS_ANSWER).isEmpty(), 10000);
        const ZorMessage confirmed = scope.panel.ofType(KM_DAQ_CONFIG, KS_ANSWER).first();
        QCOMPARE(confirmed, config);
        // Sorting makes the check independent of the order in which the answer lists the lines;
        // sorted, 2000h comes before 2003h and 6064h.
        QStringList confirmedLines = confirmed.data().toString().split('\n', Qt::SkipEmptyParts);
        confirmedLines.sort();
        QCOMPARE(confirmedLines, QStringList({Unsampled + ",u8,unsigned8,Off,100,1", Small + ",small,integer8,Software,100,1",
                                              Position + ",pos,integer32,Software,100,1"}));
        // The answer keeps a newline after its last line, as the request had.
        QVERIFY(confirmed.data().toString().endsWith('\n'));
        QVERIFY(!scope.panel.ofType(KM_DAQ_CONTROL, KS_ANSWER).isEmpty());
        QCOMPARE(scope.panel.ofType(KM_DAQ_CONTROL, KS_ANSWER).first(), record);

        // Flagged objects have their series at once.
        QTRY_COMPARE_WITH_TIMEOUT(scope.panel.sharedIds().keys(), QStringList({Unsampled, Small, Position}), 10000);
        const QMap<QString, int> ids = scope.panel.sharedIds();
        // Three values are waited for so that the last one is surely a poll of the node, not a
        // leftover.
        QTRY_VERIFY_WITH_TIMEOUT(valueCount(ids.value(Position)) >= 3, 10000);
        QCOMPARE(lastValue(ids.value(Position)), 10000.0);
        // As two's complement, 0xFFFFFFF6 read as integer32 is -10.
        QVERIFY(sim.command("NODE PUT 1 6064 0 f6 ff ff ff"));   // -10
        // Passes once a poll after the PUT has stored the new value.
        QTRY_COMPARE_WITH_TIMEOUT(lastValue(ids.value(Position)), -10.0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(valueCount(ids.value(Small)) >= 3, 10000);
        QCOMPARE(lastValue(ids.value(Small)), -2.0);

        // The per-second summary: each sampled channel's last value, an integer
        // as the integer it is.
        const QRegularExpression summaryLine(
            "^001\\.6064h\\.00h,\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3},-10$");
        // The lambda is called right away, so each retry of QTRY scans all infos again. A match
        // needs exactly two lines, Small first and then Position, with -10 written as a plain
        // integer; Unsampled is never sampled and so never summarised.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString &text : scope.panel.dataOf(KM_DAQ_DATA, KS_INFO)) {
                    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
                    if (lines.size() == 2 && lines.at(0).startsWith(Small + ",") && lines.at(0).endsWith(",-2")
                        && summaryLine.match(lines.at(1)).hasMatch())
                        return true;
                }
                return false;
            }(),
            10000);

        // Stop, wait for status 0, then end the recording and wait for "Idle" before the file is
        // opened.
        send(KM_STOP, QString());
        QTRY_COMPARE_WITH_TIMEOUT(scope.panel.lastStatus(), 0, 10000);
        send(KM_DAQ_CONTROL, "2");
        QTRY_COMPARE_WITH_TIMEOUT(scope.panel.lastInfoText(), QStringLiteral("Idle"), 10000);

        // The recording holds exactly what the series hold, line for line.
        QFile file(recording);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.endsWith("\r\n"));
        // Equal counts of "\r\n" and "\n" mean no line ends in a bare LF.
        QCOMPARE(bytes.count("\r\n"), bytes.count('\n'));
        QMap<QString, QStringList> recorded;
        // Lines are grouped by the channel that channelOfLine reads from their start.
        for (const QString &line : QString::fromLatin1(bytes).split("\r\n", Qt::SkipEmptyParts))
            recorded[DataLogSample::channelOfLine(line)] << line;
        // Unsampled stores no values, so it writes no lines.
        QCOMPARE(recorded.keys(), QStringList({Small, Position}));
        QCOMPARE(recorded.value(Position), seriesLines(ids.value(Position), Position));
        QCOMPARE(recorded.value(Small), seriesLines(ids.value(Small), Small));
        QCOMPARE(valueCount(ids.value(Unsampled)), 0);
        // Every recorded Position value comes from before or after the PUT; nothing else reaches
        // the file.
        for (const QString &line : recorded.value(Position)) {
            const DataLogSample back(line);
            QVERIFY2(back.value() == 10000.0 || back.value() == -10.0, qPrintable(line));
        }
        // The data-log module goes before the CAN interface it is linked to.
        scope.owner.reset();
        scope.can.reset();
    }

    // A peer's spelling of an object's id ("001.6064H.00H") is the one
    // channel "001.6064h.00h"; once the CAN interface is closed, each poll
    // of it is recorded as a failed sample that says why.
    void peersSpellingAndAClosedInterfaceAreRecorded()
    {
        ZorMessage::registerMetaType();
        ZorModCanOpenGateway::registerCreator();
        QTemporaryDir dir;
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "1"}), qPrintable(sim.errorString()));
        QVERIFY(sim.command("NODE PUT 1 6064 0 10 27 00 00"));   // 10000
        TestDomModel model;
        model.addModule("datalog", "Scope");
        LiveScope scope;
        QVERIFY(scope.start(sim, model));
        const auto send = [&](int type, const QString &data) { scope.dataLog->slaveIn(ZorMessage(type, KS_REQUEST, data)); };
        QTRY_COMPARE_WITH_TIMEOUT(scope.panel.lastInfoText(), QStringLiteral("Idle"), 10000);

        const QString recording = dir.filePath("closed.csv");
        send(KM_DAQ_CONTROL, "1," + recording);
        send(KM_START, QString());
        // The id is sent in upper case; the answer below gives it back in the module's lower-case
        // spelling.
        send(KM_DAQ_CONFIG, "001.6064H.00H,pos,integer32,Software,100,1\n");
        QTRY_VERIFY_WITH_TIMEOUT(!scope.panel.ofType(KM_DAQ_CONFIG, KS_ANSWER).isEmpty(), 10000);
        QCOMPARE(scope.panel.ofType(KM_DAQ_CONFIG, KS_ANSWER).first().data().toString(),
                 Position + ",pos,integer32,Software,100,1\n");
        QTRY_COMPARE_WITH_TIMEOUT(scope.panel.sharedIds().keys(), QStringList({Position}), 10000);
        const int id = scope.panel.sharedIds().value(Position);
        // Two good values are waited for before the interface is closed, so the file has lines
        // from both phases.
        QTRY_VERIFY_WITH_TIMEOUT(valueCount(id) >= 2, 10000);

        // The close request goes straight to the CAN interface, behind the module's back.
        scope.can->slaveIn(ZorMessage(KM_COMM_CLOSE, KS_REQUEST));
        // A failed sample is a text sample of the series.
        QTRY_VERIFY_WITH_TIMEOUT(textCount(id) >= 3, 10000);
        send(KM_STOP, QString());
        QTRY_COMPARE_WITH_TIMEOUT(scope.panel.lastStatus(), 0, 10000);
        send(KM_DAQ_CONTROL, "2");
        QTRY_COMPARE_WITH_TIMEOUT(scope.panel.lastInfoText(), QStringLiteral("Idle"), 10000);

        QFile file(recording);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromLatin1(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
        // Group 1 takes everything after the timestamp: the value, and for a failed sample also
        // its reason.
        const QRegularExpression line("^001\\.6064h\\.00h,\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3},(.*)$");
        int values = 0, failed = 0;
        for (const QString &l : lines) {
            const QRegularExpressionMatch m = line.match(l);
            QVERIFY2(m.hasMatch(), qPrintable(l));
            // A good value after a failure would fail the test: once closed, the interface gives
            // no more values.
            if (m.captured(1) == "10000") {
                QVERIFY2(failed == 0, qPrintable(lines.join(" | ")));
                ++values;
            } else {
                // A failed sample records nan as its value, followed by the reason as text.
                QCOMPARE(m.captured(1), QStringLiteral("nan,CAN1 is not open"));
                ++failed;
            }
        }
        QVERIFY2(values >= 2 && failed >= 3, qPrintable(lines.join(" | ")));
        scope.owner.reset();
        scope.can.reset();
    }

    // A node that answers each SDO 30 ms late cannot serve eight channels
    // every 100 ms: it serves them in turn, so every channel has samples
    // and the recording lines of each.
    void busyNodeHasEveryChannelRecorded()
    {
        ZorMessage::registerMetaType();
        ZorModCanOpenGateway::registerCreator();
        QTemporaryDir dir;
        SimGateway sim;
        // With 30 ms per SDO answer, eight channels take 8 × 30 = 240 ms, more than their 100 ms
        // interval.
        QVERIFY2(sim.start({"--node", "1 sdodelay=30"}), qPrintable(sim.errorString()));
        TestDomModel model;
        model.addModule("datalog", "Scope");
        LiveScope scope;
        QVERIFY(scope.start(sim, model));
        const auto send = [&](int type, const QString &data) { scope.dataLog->slaveIn(ZorMessage(type, KS_REQUEST, data)); };
        QTRY_COMPARE_WITH_TIMEOUT(scope.panel.lastInfoText(), QStringLiteral("Idle"), 10000);

        // Each entry is "id,type"; the id becomes the channel, the type goes into the config line.
        const QStringList channels = {"001.1000h.00h,unsigned32", "001.1001h.00h,unsigned8", "001.1014h.00h,unsigned32",
                                      "001.1017h.00h,unsigned16", "001.2000h.00h,unsigned8", "001.2001h.00h,unsigned16",
                                      "001.2002h.00h,unsigned32", "001.2005h.00h,integer32"};
        QString config;
        QStringList ids;
        for (const QString &channel : channels) {
            ids << channel.section(',', 0, 0);
            // For "001.1000h.00h,unsigned32" this gives
            // "001.1000h.00h,c,unsigned32,Software,100,1".
            config += QStringLiteral("%1,c,%2,Software,100,1\n").arg(ids.last(), channel.section(',', 1));
        }
        const QString recording = dir.filePath("busy.csv");
        send(KM_DAQ_CONTROL, "1," + recording);
        send(KM_START, QString());
        send(KM_DAQ_CONFIG, config);
        // All eight channels must have a shared series before sampling is checked.
        QTRY_COMPARE_WITH_TIMEOUT(scope.panel.sharedIds().size(), channels.size(), 10000);
        const QMap<QString, int> shared = scope.panel.sharedIds();
        // Every channel gets its samples, however the table orders them.
        const auto everyChannelSampled = [&] {
            for (const QString &id : ids)
                if (valueCount(shared.value(id)) < 2)
                    return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(everyChannelSampled(), 10000);
        send(KM_STOP, QString());
        QTRY_COMPARE_WITH_TIMEOUT(scope.panel.lastStatus(), 0, 10000);
        send(KM_DAQ_CONTROL, "2");
        QTRY_COMPARE_WITH_TIMEOUT(scope.panel.lastInfoText(), QStringLiteral("Idle"), 10000);

        QFile file(recording);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QMap<QString, int> recorded;
        for (const QString &line : QString::fromLatin1(file.readAll()).split("\r\n", Qt::SkipEmptyParts))
            ++recorded[DataLogSample::channelOfLine(line)];
        // QMap keys come sorted, so the ids are sorted too; each channel must have at least one
        // recorded line.
        QStringList sorted = ids;
        sorted.sort();
        QCOMPARE(recorded.keys(), sorted);
        scope.owner.reset();
        scope.can.reset();
    }

    // A start before any list came (a peer's, a script's) samples the list
    // saved with the project, in the form the panel sends it; a list sent
    // while idle (the panel's, as it is edited) is the one a start samples,
    // an empty one too, and also after a look at a recording in file mode.
    void aStartSamplesTheListItKnows_data()
    {
        QTest::addColumn<bool>("sendList");
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("viaFileMode");
        QTest::addColumn<QString>("sampled");
        // These are the first five fields only; the check below compares just those fields of the
        // answer.
        const QString small = Small + ",small,integer8,Software,100";
        // Fields as the project stores them: the comma in the name is sent as "; ", method 1 as
        // Software and interval 0 as 100.
        QTest::newRow("saved with the project") << false << QString() << false
                                                << Position + ",Position; actual,integer32,Software,100";
        QTest::newRow("sent while idle") << true << small + "\n" << false << small;
        QTest::newRow("sent, then file mode and back") << true << small + "\n" << true << small;
        // An empty list sent while idle means a start samples nothing.
        QTest::newRow("emptied while idle") << true << QString() << false << QString();
    }

    void aStartSamplesTheListItKnows()
    {
        QFETCH(bool, sendList);
        QFETCH(QString, list);
        QFETCH(bool, viaFileMode);
        QFETCH(QString, sampled);
        ZorMessage::registerMetaType();
        ZorModCanOpenGateway::registerCreator();
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "1"}), qPrintable(sim.errorString()));
        QVERIFY(sim.command("NODE PUT 1 6064 0 10 27 00 00"));   // 10000
        // As a project stores it: a comma in the name, a method number of
        // an older list, an interval of 0.
        TestDomModel model;
        // The project entry stores Position (6064h sub 0 on node 1) in the saved form; the module
        // must turn it into the panel's form.
        model.addModule("datalog", "Scope", QString(),
                        "<docs><MonitoringObjects><CANopenObjectList>"
                        "<CANopenObject index=\"6064\" subIndex=\"0\" nodeId=\"1\" name=\"Position, actual\" "
                        "objectType=\"7\" dataType=\"4\" accessType=\"ro\" monitorMethod=\"1\" monitorInterval=\"0\"/>"
                        "</CANopenObjectList></MonitoringObjects></docs>");
        LiveScope scope;
        QVERIFY(scope.start(sim, model));
        const auto send = [&](int type, const QString &data) { scope.dataLog->slaveIn(ZorMessage(type, KS_REQUEST, data)); };
        QTRY_COMPARE_WITH_TIMEOUT(scope.panel.lastInfoText(), QStringLiteral("Idle"), 10000);
        if (sendList) {
            send(KM_DAQ_CONFIG, list);
            // Exactly one answer must arrive, echoing the list as it was sent, including an empty
            // one.
            QTRY_COMPARE_WITH_TIMEOUT(scope.panel.dataOf(KM_DAQ_CONFIG, KS_ANSWER), QStringList{list}, 10000);
        }
        if (viaFileMode) {
            // Code 5 with 1 enters file mode, where no recording is loaded yet; 5 with 0 returns
            // to live idle.
            send(KM_DAQ_CONTROL, "5,1");
            QTRY_COMPARE_WITH_TIMEOUT(scope.panel.lastInfoText(), QStringLiteral("No recording loaded"), 10000);
            send(KM_DAQ_CONTROL, "5,0");
            QTRY_COMPARE_WITH_TIMEOUT(scope.panel.lastInfoText(), QStringLiteral("Idle"), 10000);
        }
        // Only messages that arrive after this count are looked at, so answers from before the
        // start are left out.
        const int before = scope.panel.all().size();
        const auto sinceStart = [&](int type, int state) {
            QStringList texts;
            const QList<ZorMessage> all = scope.panel.all();
            for (int i = before; i < all.size(); ++i)
                if (all.at(i).msgType() == type && all.at(i).msgState() == state)
                    texts << all.at(i).data().toString();
            return texts;
        };
        // The cursor is set to the simulator's current mark before the start, so the bus checks
        // below look at traffic from the start on.
        sim.setCursor(sim.mark());
        send(KM_START, QString());
        QTRY_COMPARE_WITH_TIMEOUT(scope.panel.lastInfoText(), QStringLiteral("Live Mode"), 10000);
        if (sampled.isEmpty()) {
            // Two summaries, a second apart: nothing was asked of the node.
            QTRY_VERIFY_WITH_TIMEOUT(sinceStart(KM_DAQ_DATA, KS_INFO).size() >= 2, 10000);
            // Both summaries are empty, and no list is confirmed.
            QCOMPARE(sinceStart(KM_DAQ_DATA, KS_INFO).join(QString()), QString());
            QCOMPARE(sinceStart(KM_DAQ_CONFIG, KS_ANSWER), QStringList());
            // No frame with COB-ID 601h, the SDO request to node 1, may appear.
            QCOMPARE(sim.lines().filter(QRegularExpression("^BUS c\\d+ t601")), QStringList());
        } else {
            // The gateway confirms the list and samples the node.
            QTRY_COMPARE_WITH_TIMEOUT(sinceStart(KM_DAQ_CONFIG, KS_ANSWER).size(), 1, 10000);
            QCOMPARE(sinceStart(KM_DAQ_CONFIG, KS_ANSWER).first().split('\n', Qt::SkipEmptyParts).value(0).section(',', 0, 4),
                     sampled);
            // One newline means the confirmed list holds exactly one line.
            QCOMPARE(sinceStart(KM_DAQ_CONFIG, KS_ANSWER).first().count('\n'), 1);
            const QString channel = sampled.section(',', 0, 0);
            // In slcan form "t6018" is COB-ID 601h with 8 data bytes, ".." the command byte, then
            // the index low byte first: for "001.6064h.00h", mid(6,2) gives "64" and mid(4,2)
            // gives "60", giving "6460".
            QVERIFY(sim.waitForLine("^BUS c\\d+ t6018.." + channel.mid(6, 2) + channel.mid(4, 2), 5000).hasMatch());
        }
        send(KM_STOP, QString());
        QTRY_COMPARE_WITH_TIMEOUT(scope.panel.lastStatus(), 0, 10000);
        scope.owner.reset();
        scope.can.reset();
    }
};

ZOR_TEST(TestDataLogLive)
#include "tst_dataloglive.moc"
