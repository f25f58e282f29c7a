// The remote-control module reached from outside the program: a Python client
// on loopback TCP talks to its server, which has a drive module labelled
// drive1 as slave. Framing, both text forms, several clients, the filter and
// the excluded types, the guarded requests, the secret, the frame limit, the
// connection texts and modes, and client mode against a second module with
// its connect time-out and retry.
#include "moduletesting.h"
#include "rcclient.h"
#include "zormodautomation.h"
#include "zormodcaninterface.h"
#include "zormoddatalog.h"
#include "zormoddrivexenax.h"
#include "zormodremotecontrol.h"
#include "zormodremotecontrolstates.h"
#include "zornetworkguard.h"
#include "zorrcnetworking.h"
#include "zortest.h"
#include "zortestutil.h"

#include <deque>

using RC = ZorModRemoteControl;

namespace {

const QByteArray WhoAmI("drive1:KM_WHOAMI:KS_REQUEST\n\n");
const QString WhoAmIAnswer = QStringLiteral("drive1:KM_WHOAMI:KS_ANSWER:drive_xenax\ndrive1");

// Messages a module sends on one of its signals.
class SignalRecorder : public MasterRecorder
{
public:
    template<class Signal>
    void listen(ZorModule *module, Signal signal)
    {
        QObject::connect(module, signal, module, [this](const ZorMessage &m) { record(m); },
                         Qt::DirectConnection);
    }
};

} // namespace

namespace RemoteControlTest {

struct HoldingRoot : Macho::Link<HoldingRoot, ZorModStates::Top>
{
    MACHO_STATE(HoldingRoot)
    void cycle() override;
};

// A slave that keeps every request it takes (the generic ones aside, which
// the module base answers) until the test lets it answer them all, and
// notes the most it held at once.
class HoldingSlave : public ZorModule
{
public:
    ~HoldingSlave() override { stop(); }
    Macho::StateRef rootStateRef() const override { return HoldingRoot::makeStateRef(); }
    int statusPeriod() const override { return 0; }
    int masterQueueLimit() const override { return 1 << 16; }

    std::atomic<bool> release{false};
    std::atomic<int> heldNow{0};
    std::atomic<int> mostHeld{0};
    std::atomic<qint64> mostHeldBytes{0};
    // Module thread.
    std::deque<ZorMessage> held;
    qint64 heldBytes = 0;
};

void HoldingRoot::cycle()
{
    auto *m = static_cast<HoldingSlave *>(module());
    ZorMessage message;
    while (m->getMessage(ZorModule::FromMaster, message)) {
        if (!message.isRequest())
            continue;
        m->held.push_back(message);
        m->heldBytes += message.memoryBytes();
    }
    m->heldNow = int(m->held.size());
    m->mostHeld = qMax<int>(m->mostHeld, int(m->held.size()));
    m->mostHeldBytes = qMax<qint64>(m->mostHeldBytes, m->heldBytes);
    if (!m->release)
        return;
    for (ZorMessage &request : m->held) {
        request.setMsgState(KS_ANSWER);
        sendToMaster(request);
    }
    m->held.clear();
    m->heldBytes = 0;
    m->heldNow = 0;
}

} // namespace RemoteControlTest

namespace {

// A message through each door of the guard, as a peer would send it:
// "%1" stands for a scratch folder, "%2" for the state. `file` is what
// it would write there, `module` and `property` what it would change.
struct GuardCase
{
    const char *door;
    const char *name;
    const char *message;
    const char *file;
    const char *module;
    const char *property;
    bool toMainWindow;
};
const QList<GuardCase> &guardCases()
{
    static const QList<GuardCase> cases = {
        {"sequence", "send sequence", "CAN1:KM_SETPROPERTY:%2:SendSequence0=while(true){}", "", "CAN1",
         "SendSequence0", false},
        {"sequence-start", "start statement", "CAN1:KM_PLAYERCMD_PLAY:%2:0,while(true){}", "", "", "", false},
        {"recording", "start recording", "Scope:KM_DAQ_CONTROL:%2:1,%1/rec.csv", "rec.csv", "", "", false},
        {"recording", "load recording (its companion file's scaling formulas)",
         "Scope:KM_DAQ_CONTROL:%2:4,%1/old.csv", "", "", "", false},
        {"script-control", "run code", "Auto1:KM_SCRIPT_CONTROL:%2:1,append:open(r'%1/ran','w').write('x')",
         "ran", "", "", false},
        {"script-control", "run a script file", "Auto1:KM_SCRIPT_CONTROL:%2:1,%1/job.py", "job-ran", "", "",
         false},
        {"script", "script property", "Auto1:KM_SETPROPERTY:%2:Script=open(r'%1/planted','w').write('x')",
         "planted", "Auto1", "Script", false},
        {"script", "script file property", "Auto1:KM_SETPROPERTY:%2:ScriptFileName=%1/job.py", "", "Auto1",
         "ScriptFileName", false},
        {"file", "file-path property", "drive1:KM_SETPROPERTY:%2:FirmwareFilePath=%1/fw.bin", "", "drive1",
         "FirmwareFilePath", false},
        {"drive-download", "download", "drive1:KM_DRIVE_DOWNLOAD_START:%2:s,%1/x.pymbin", "", "", "", false},
        {"node-download", "node download", "drive1:KM_INTERVIEW:%2:SDODownload:1000:0:2,1f50h,1h,bf,889,3,%1/fw.bin",
         "", "", "", false},
        {"master-out", "master out", "drive1:KM_MASTER_OUT:%2:drive1:KM_STOP:KS_REQUEST", "", "", "", false},
        {"app-control", "app control", "drive1:KM_APPLICATION_CONTROL:%2:startprocess,touch,%1/started",
         "started", "", "", true},
        {"app-control", "open a project (its decoder scripts, scaling formulas, operator screens)",
         "drive1:KM_APPLICATION_CONTROL:%2:open,%1/other.zorpro", "", "", "", true},
        {"dialog", "dialog", "drive1:KM_DIALOG:%2:i,hello", "", "", "", true},
    };
    return cases;
}

} // namespace

class TestRemoteControl : public QObject
{
    Q_OBJECT

    TestDomModel *model = nullptr;
    ZorModRemoteControl *rc = nullptr;
    ZorModDriveXenax *drive = nullptr;
    ModulePtr rcOwner;
    ModulePtr driveOwner;
    MasterRecorder master;
    SignalRecorder down;       // what the server sends to its slaves
    SignalRecorder appControl; // what it sends to the main window
    SignalRecorder fromDrive;  // what drive1 sends up
    quint16 port = 0;

    void set(ZorModule *module, const QString &name, const QString &value)
    {
        module->setProperty(name, value, false);
    }
    // Switches networking on (as the panel does) and waits until the server
    // listens.
    bool startServer()
    {
        if (!rc->isRunning())
            rc->start();
        requestTo(rc, KM_SETPROPERTY, RC::ModeProperty + QStringLiteral("=1"));
        return QTest::qWaitFor([this] { return rc->networking()->isListening(); }, 10000);
    }
    // The sum of the counts in the log's lines that fold others away (the
    // pattern's first group, a number with thousands separators).
    qint64 foldedCount(const QRegularExpression &folded) const
    {
        qint64 n = 0;
        for (const QString &text : master.infoTexts()) {
            const QRegularExpressionMatch m = folded.match(text);
            if (m.hasMatch())
                n += m.captured(1).remove(QLatin1Char(',')).toLongLong();
        }
        return n;
    }
    // The slaves a guarded request could reach: an automation module "Auto1"
    // (scripts), a data log "Scope" (files) and a CAN interface "CAN1"
    // (send sequences), set up and running.
    struct GuardedSlaves
    {
        ModulePtr automation;
        ModulePtr dataLog;
        ModulePtr can;
        ZorModule *byLabel(const QString &label, ZorModule *drive) const
        {
            return label == "Auto1" ? automation.get() : label == "Scope" ? dataLog.get()
                                                       : label == "CAN1"  ? can.get()
                                                       : label == "drive1" ? drive : nullptr;
        }
    };
    bool addGuardedSlaves(GuardedSlaves &slaves)
    {
        model->addModule("automation", "Auto1", QString(), "<properties><Script>pass</Script></properties>");
        model->addModule("datalog", "Scope");
        model->addModule("canusb", "CAN1");
        slaves.automation.reset(new ZorModAutomation);
        slaves.dataLog.reset(new ZorModDataLog);
        slaves.can.reset(new ZorModCanInterface);
        for (const auto &[label, module] : {std::pair<const char *, ZorModule *>{"Auto1", slaves.automation.get()},
                                            {"Scope", slaves.dataLog.get()},
                                            {"CAN1", slaves.can.get()}}) {
            if (!module->setupZorModule(model->moduleIndex(label), model) || !rc->addSlave(module))
                return false;
            module->start();
        }
        return true;
    }

    // Slaves besides drive1, up to `total` slaves in all, each with a
    // property "Big" of its own holding `value`; they answer what they hold
    // at once (the module base answers the property requests).
    std::vector<ModulePtr> addSlaves(int total, const QString &value)
    {
        std::vector<ModulePtr> added;
        set(drive, QStringLiteral("Big"), value);
        for (int i = 1; i < total; ++i) {
            const QString label = QStringLiteral("Extra%1").arg(i);
            model->addModule("holdingslave", label);
            auto *slave = new RemoteControlTest::HoldingSlave;
            slave->release = true;
            added.emplace_back(slave);
            if (!slave->setupZorModule(model->moduleIndex(label), model) || !rc->addSlave(slave))
                return {};
            set(slave, QStringLiteral("Big"), value);
            slave->start();
        }
        return added;
    }
    // The replies in the client form to the requests of these ids that a
    // client received (its frames summed up), by id; with their states.
    static QMap<int, QStringList> repliesById(const QStringList &heads)
    {
        static const QRegularExpression form("^zorclient:(\\d+):[^:]*:[^:]*:KM_\\w+:(KS_\\w+)");
        QMap<int, QStringList> replies;
        for (const QString &head : heads) {
            const QRegularExpressionMatch m = form.match(head);
            if (m.hasMatch() && m.captured(2) != QLatin1String("KS_REQUEST") && m.captured(2) != QLatin1String("KS_INFO"))
                replies[m.captured(1).toInt()] << m.captured(2);
        }
        return replies;
    }
    QStringList remoteIn() const
    {
        QStringList texts;
        for (const QString &t : master.infoTexts())
            if (t.startsWith(QLatin1String("remoteIn:  ")))
                texts << t.mid(11);
        return texts;
    }

private slots:
    void init()
    {
        ZorMessage::registerMetaType();
        model = new TestDomModel;
        model->addModule("remotecontrol", "RC1");
        model->addModule("drive_xenax", "drive1");
        rc = new ZorModRemoteControl;
        drive = new ZorModDriveXenax;
        rcOwner.reset(rc);
        driveOwner.reset(drive);
        QVERIFY(rc->setupZorModule(model->moduleIndex("RC1"), model));
        QVERIFY(drive->setupZorModule(model->moduleIndex("drive1"), model));
        QVERIFY(rc->addSlave(drive));
        for (MasterRecorder *r : {&master, static_cast<MasterRecorder *>(&down),
                                  static_cast<MasterRecorder *>(&appControl),
                                  static_cast<MasterRecorder *>(&fromDrive)})
            r->clear();
        master.attach(rc);
        down.listen(rc, &ZorModule::masterOut);
        appControl.listen(rc, &ZorModule::appControlOut);
        fromDrive.listen(drive, &ZorModule::slaveOut);
        port = RcClient::freePort();
        set(rc, RC::ConnectionProperty, QStringLiteral("SERVER:%1").arg(port));
        drive->start();
    }
    void cleanup()
    {
        rcOwner.reset();
        driveOwner.reset();
        delete model;
    }

    void plainRequestIsAnswered()
    {
        QVERIFY(startServer());
        QCOMPARE(master.lastInfoText(), QStringLiteral("Server started Port=%1").arg(port));
        RcClient client;
        QVERIFY2(client.connectTo(port), qPrintable(client.errorString()));
        client.send(WhoAmI);
        QCOMPARE(client.waitForFrame("^drive1:KM_WHOAMI:KS_ANSWER"), WhoAmIAnswer);
        // The log shows the text as it was handed over, before trimming.
        QTRY_VERIFY(master.infoTexts().contains(QStringLiteral("remoteOut: ") + WhoAmIAnswer + '\n'));
        QVERIFY(remoteIn().contains(QString::fromLatin1(WhoAmI.trimmed())));
        QVERIFY(master.infoTexts().contains(QStringLiteral("Connection from 127.0.0.1")));
    }

    void crLfNeverEndsAMessage()
    {
        QVERIFY(startServer());
        RcClient client;
        QVERIFY(client.connectTo(port));
        // CR LF, CR LF is no empty line: the message goes on until LF LF.
        client.send("drive1:KM_WHOAMI:KS_REQUEST\r\n\r\n");
        client.send("drive1:KM_STATUS:KS_REQUEST\n\n");
        QTRY_COMPARE(remoteIn(), QStringList({"drive1:KM_WHOAMI:KS_REQUEST\r\n\r\n"
                                              "drive1:KM_STATUS:KS_REQUEST"}));
        // So no request reached drive1.
        for (const ZorMessage &m : down.all())
            QVERIFY(!m.isRequest());
    }

    void everyClientHearsEveryMessage()
    {
        QVERIFY(startServer());
        RcClient a;
        RcClient b;
        QVERIFY(a.connectTo(port));
        QVERIFY(b.connectTo(port));
        QTRY_COMPARE(rc->networking()->connectedCount(), 2);
        a.send(WhoAmI);
        QCOMPARE(a.waitForFrame("^drive1:KM_WHOAMI:KS_ANSWER"), WhoAmIAnswer);
        QCOMPARE(b.waitForFrame("^drive1:KM_WHOAMI:KS_ANSWER"), WhoAmIAnswer);

        // From the first client-form message on, everybody hears that form,
        // and the answer carries the request's id back.
        b.send("zorclient:4711:tester:drive1:KM_WHOAMI:KS_REQUEST\n\n");
        const QString answer =
            QStringLiteral("zorclient:4711:tester:drive1:KM_WHOAMI:KS_ANSWER:drive_xenax\ndrive1");
        QCOMPARE(b.waitForFrame("^zorclient:4711:"), answer);
        QCOMPARE(a.waitForFrame("^zorclient:4711:"), answer);
        a.send(WhoAmI);
        QVERIFY(!a.waitForFrame("^zorclient:\\d+::drive1:KM_WHOAMI:KS_ANSWER").isEmpty());
    }

    void filterAndExcludedTypesKeepMessagesAway()
    {
        set(rc, RC::FilterProperty, QStringLiteral("*KM_STATUS*"));
        QVERIFY(startServer());
        RcClient client;
        QVERIFY(client.connectTo(port));
        client.send("drive1:KM_STATUS:KS_REQUEST\n\ndrive1:KM_SNIFFER_SET:KS_REQUEST:0\n\n" + WhoAmI);
        QCOMPARE(client.waitForFrame("^drive1:KM_WHOAMI:KS_ANSWER"), WhoAmIAnswer);
        // drive1 answered the status and the who-am-I, only the last went
        // out; the sniffer switch never reached it: the remote control
        // refused it with the reason (the modules' traces never go out).
        QVERIFY(!fromDrive.ofType(KM_STATUS).isEmpty());
        QVERIFY(fromDrive.ofType(KM_SNIFFER_SET).isEmpty());
        const QString wire = QString::fromLatin1(client.received());
        QVERIFY2(!wire.contains(QLatin1String("KM_STATUS")), qPrintable(wire));
        QVERIFY2(wire.contains(QLatin1String("drive1:KM_SNIFFER_SET:KS_REJECT:refused from the network: the modules' "
                                             "traces are not sent to the network")),
                 qPrintable(wire));
        QVERIFY(!wire.contains(QLatin1String("KM_SNIFFER_MSG")));
    }

    // Every request that runs code, writes files or downloads, sent through
    // a socket to real modules: refused (KS_REJECT, with the reason in the
    // log) and nothing changed, neither the property nor the disk; with the
    // permission on, the same request does what it asks. "%1" stands for a
    // scratch folder. Reads and plain settings pass without the permission.
    void guardedRequestsAreRefused_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("module");     // whose property it sets
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("file");       // what it writes, in the folder
        QTest::addColumn<bool>("guarded");
        QTest::addColumn<bool>("toMainWindow");
        QTest::newRow("send sequence") << "CAN1:KM_SETPROPERTY:KS_REQUEST:SendSequence0=while(true){}"
                                       << "CAN1" << "SendSequence0" << "" << true << false;
        QTest::newRow("start statement") << "CAN1:KM_PLAYERCMD_PLAY:KS_REQUEST:0,while(true){}"
                                         << "" << "" << "" << true << false;
        QTest::newRow("script property")
            << "Auto1:KM_SETPROPERTY:KS_REQUEST:Script=open(r'%1/planted','w').write('x')"
            << "Auto1" << "Script" << "" << true << false;
        QTest::newRow("script file") << "Auto1:KM_SETPROPERTY:KS_REQUEST:ScriptFileName=%1/other.py"
                                     << "Auto1" << "ScriptFileName" << "" << true << false;
        QTest::newRow("external script") << "Auto1:KM_SETPROPERTY:KS_REQUEST:ExternalScript0=%1/x.py"
                                         << "Auto1" << "ExternalScript0" << "" << true << false;
        QTest::newRow("description file") << "drive1:KM_SETPROPERTY:KS_REQUEST:ConfigFilePath=%1/x.xdd"
                                          << "drive1" << "ConfigFilePath" << "" << true << false;
        QTest::newRow("firmware file") << "drive1:KM_SETPROPERTY:KS_REQUEST:FirmwareFilePath=%1/fw.bin"
                                       << "drive1" << "FirmwareFilePath" << "" << true << false;
        QTest::newRow("a later path key") << "drive1:KM_SETPROPERTY:KS_REQUEST:ExportFolder=%1"
                                          << "drive1" << "ExportFolder" << "" << true << false;
        QTest::newRow("key with a blank") << "Auto1:KM_SETPROPERTY:KS_REQUEST:Script x=print(1)"
                                          << "" << "" << "" << true << false;
        QTest::newRow("start recording") << "Scope:KM_DAQ_CONTROL:KS_REQUEST:1,%1/rec.csv"
                                         << "" << "" << "rec.csv" << true << false;
        QTest::newRow("blank recording name") << "Scope:KM_DAQ_CONTROL:KS_REQUEST:1, "
                                              << "" << "" << "" << true << false;
        QTest::newRow("tab recording name") << "Scope:KM_DAQ_CONTROL:KS_REQUEST:1,\t"
                                            << "" << "" << "" << true << false;
        QTest::newRow("load recording") << "Scope:KM_DAQ_CONTROL:KS_REQUEST:4,%1/rec.csv"
                                        << "" << "" << "" << true << false;
        QTest::newRow("run code") << "Auto1:KM_SCRIPT_CONTROL:KS_REQUEST:1,append:open(r'%1/ran','w').write('x')"
                                  << "" << "" << "ran" << true << false;
        QTest::newRow("drive script") << "drive1:KM_SCRIPT_CONTROL:KS_REQUEST:1" << "" << "" << "" << true << false;
        QTest::newRow("download") << "drive1:KM_DRIVE_DOWNLOAD_START:KS_REQUEST:s,x.pymbin"
                                  << "" << "" << "" << true << false;
        QTest::newRow("node download") << "drive1:KM_INTERVIEW:KS_REQUEST:SDODownload:1000:0:2,1f50h,1h,bf,889,3,%1/fw.bin"
                                       << "" << "" << "" << true << false;
        QTest::newRow("master out") << "drive1:KM_MASTER_OUT:KS_REQUEST:drive1:KM_STOP:KS_REQUEST"
                                    << "" << "" << "" << true << false;
        QTest::newRow("app control") << "drive1:KM_APPLICATION_CONTROL:KS_REQUEST:noop"
                                     << "" << "" << "" << true << true;
        QTest::newRow("dialog") << "drive1:KM_DIALOG:KS_REQUEST:i,hello" << "" << "" << "" << true << true;
        QTest::newRow("read") << "Auto1:KM_GETPROPERTY:KS_REQUEST:Script" << "" << "" << "" << false << false;
        QTest::newRow("plain setting") << "drive1:KM_SETPROPERTY:KS_REQUEST:TargetVelocity=5"
                                       << "drive1" << "TargetVelocity" << "" << false << false;
        QTest::newRow("plain recording control") << "Scope:KM_DAQ_CONTROL:KS_REQUEST:2"
                                                 << "" << "" << "" << false << false;
        QTest::newRow("plain play") << "CAN1:KM_PLAYERCMD_PLAY:KS_REQUEST:0" << "" << "" << "" << false << false;
        QTest::newRow("sequence name") << "CAN1:KM_SETPROPERTY:KS_REQUEST:SendSeqName0=Mine"
                                       << "CAN1" << "SendSeqName0" << "" << false << false;
    }
    void guardedRequestsAreRefused()
    {
        QFETCH(QString, request);
        QFETCH(QString, module);
        QFETCH(QString, property);
        QFETCH(QString, file);
        QFETCH(bool, guarded);
        QFETCH(bool, toMainWindow);
        QTemporaryDir dir;
        request = request.arg(dir.path());
        GuardedSlaves slaves;
        QVERIFY(addGuardedSlaves(slaves));
        ZorModule *owner = slaves.byLabel(module, drive);
        const QString before = owner ? owner->property(property) : QString();
        const auto unchanged = [&] { return !owner || owner->property(property) == before; };
        const auto nothingWritten = [&] { return file.isEmpty() || !QFileInfo::exists(dir.filePath(file)); };
        const ZorMessage asked(request, 1);
        SignalRecorder &target = toMainWindow ? appControl : down;

        QVERIFY(startServer());
        RcClient client;
        QVERIFY(client.connectTo(port));
        client.send(request.toLatin1() + "\n\n");
        // Refused with the reason in place of the value.
        const QString rejected = request.section(':', 0, 1) + ":KS_REJECT:refused from the network: "
                                 + ZorNetworkGuard::reason(asked) + " (not allowed on the remote control's panel)";
        if (guarded) {
            QCOMPARE(client.waitForFrame("KS_REJECT"), rejected);
            QVERIFY(target.ofType(asked.msgType()).isEmpty());
            QVERIFY(unchanged());
            QVERIFY(nothingWritten());
            QVERIFY2(!master.infoTexts().filter(QStringLiteral("Refused %1").arg(ZorMessage::msgTypeName(asked.msgType()))).isEmpty(),
                     qPrintable(master.infoTexts().join('\n')));
            // The same request, allowed.
            set(rc, RC::AllowControlProperty, QStringLiteral("1"));
            client.send(request.toLatin1() + "\n\n");
        }
        QTRY_COMPARE(target.ofType(asked.msgType()).size(), 1);
        QCOMPARE(target.ofType(asked.msgType()).first().data().toString(), asked.data().toString());
        if (owner)
            QTRY_COMPARE(owner->property(property), asked.data().toString().section('=', 1));
        if (!file.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir.filePath(file)), 20000);
        QCOMPARE(client.frames().count(rejected), guarded ? 1 : 0);
    }

    // The cases above go through every door of the guard, each door
    // through the one its case names.
    void everyDoorOfTheGuardHasACase()
    {
        QSet<QString> doors;
        for (const ZorNetworkGuard::Door &door : ZorNetworkGuard::doors())
            doors << QLatin1String(door.id);
        QSet<QString> covered;
        for (const GuardCase &c : guardCases()) {
            const ZorMessage message(QString::fromLatin1(c.message).arg("/tmp", "KS_REQUEST"), 1);
            const ZorNetworkGuard::Door *door = ZorNetworkGuard::doorOf(message);
            QVERIFY2(door, c.name);
            QCOMPARE(QLatin1String(door->id), QLatin1String(c.door));
            covered << QLatin1String(c.door);
        }
        QCOMPARE(covered, doors);
    }

    // A message through each door in every state a peer can give it,
    // through a socket to real modules with the guard on: none reaches a
    // module or the main window, no file is written, no code runs, no
    // property changes; each is refused with its reason in the log, and
    // the request among them comes back KS_REJECT with its reason.
    void guardedMessagesInEveryStateAreRefused_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("property");
        QTest::addColumn<bool>("toMainWindow");
        for (const GuardCase &c : guardCases())
            QTest::newRow(c.name) << QString::fromLatin1(c.message) << QString::fromLatin1(c.file)
                                  << QString::fromLatin1(c.module) << QString::fromLatin1(c.property) << c.toMainWindow;
    }
    void guardedMessagesInEveryStateAreRefused()
    {
        QFETCH(QString, message);
        QFETCH(QString, file);
        QFETCH(QString, module);
        QFETCH(QString, property);
        QFETCH(bool, toMainWindow);
        QTemporaryDir dir;
        ZorTest::writeFile(dir.filePath("job.py"),
                           QStringLiteral("open(r'%1/job-ran','w').write('x')\n").arg(dir.path()).toUtf8());
        GuardedSlaves slaves;
        QVERIFY(addGuardedSlaves(slaves));
        ZorModule *owner = slaves.byLabel(module, drive);
        const QString before = owner ? owner->property(property) : QString();

        QVERIFY(startServer());
        RcClient client;
        QVERIFY(client.connectTo(port));
        const auto inState = [&](const QString &state) {
            return QString(message).replace(QLatin1String("%1"), dir.path()).replace(QLatin1String("%2"), state);
        };
        QByteArray all;
        for (int state = KS_INFO; state <= KS_CANCEL; ++state)
            all += inState(ZorMessage::msgStateName(state)).toLatin1() + "\n\n";
        // A state name no one knows reads as KS_INFO.
        all += inState(QStringLiteral("KS_WHATEVER")).toLatin1() + "\n\n";
        client.send(all + WhoAmI);
        QCOMPARE(client.waitForFrame("^drive1:KM_WHOAMI:KS_ANSWER"), WhoAmIAnswer);

        const int type = ZorMessage(inState(QStringLiteral("KS_INFO")), 1).msgType();
        const QString typeName = ZorMessage::msgTypeName(type);
        QTRY_COMPARE(master.infoTexts().filter(QRegularExpression(QStringLiteral("^Refused %1 .*from the network: .+")
                                                                      .arg(typeName))).size(),
                     9);
        // Nothing of it went further: not to a module, not to the main
        // window; the modules took everything they were given meanwhile.
        QTRY_COMPARE(slaves.automation->queuedCount(ZorModule::FromMaster)
                         + slaves.dataLog->queuedCount(ZorModule::FromMaster)
                         + slaves.can->queuedCount(ZorModule::FromMaster),
                     0);
        QVERIFY((toMainWindow ? appControl : down).ofType(type).isEmpty());
        if (!file.isEmpty())
            QVERIFY2(!QFileInfo::exists(dir.filePath(file)), qPrintable(file));
        if (owner)
            QCOMPARE(owner->property(property), before);
        // The request among them is answered, with its refusal; the rest
        // asked for nothing.
        const QStringList back = client.frames().filter(QRegularExpression(QStringLiteral(":%1:").arg(typeName)));
        QCOMPARE(back.size(), 1);
        const QString reason = ZorNetworkGuard::reason(ZorMessage(inState(QStringLiteral("KS_INFO")), 1));
        QVERIFY2(back.first().contains(QStringLiteral(":%1:KS_REJECT:refused from the network: %2").arg(typeName, reason)),
                 qPrintable(back.first()));
    }

    // In client mode what the server sends goes up to this side's master
    // and panel: there too every guarded message is refused, in any state,
    // but for the replies to what this side asked the server, known by
    // their id. The server is a peer in a process of its own.
    void guardedMessagesFromTheServerAreRefused()
    {
        RcClient server;
        const quint16 serverPort = RcClient::freePort();
        QVERIFY2(server.listenOn(serverPort), qPrintable(server.errorString()));
        set(rc, RC::ConnectionProperty, QStringLiteral("127.0.0.1:%1").arg(serverPort));
        set(rc, RC::ModeProperty, QStringLiteral("1"));
        rc->start();
        QVERIFY(server.waitForConnected());

        // Asked by this side: its reply passes.
        ZorMessage asked(KM_SCRIPT_CONTROL, KS_REQUEST, QStringLiteral("1"));
        asked.setRecipient(QStringLiteral("Auto1"));
        rc->slaveIn(asked);
        const QString id = QString::number(asked.msgId());
        QVERIFY(!server.waitForFrame(QStringLiteral("^zorclient:%1:").arg(id)).isEmpty());
        // A load asked by this side: its progress and its answer pass.
        ZorMessage load(KM_DAQ_CONTROL, KS_REQUEST, QStringLiteral("4,/tmp/run.csv"));
        load.setRecipient(QStringLiteral("Scope"));
        rc->slaveIn(load);
        const QByteArray loadId = QByteArray::number(load.msgId());
        QVERIFY(!server.waitForFrame(QStringLiteral("^zorclient:%1:").arg(load.msgId())).isEmpty());

        const QStringList kinds = {"Scope:KM_DAQ_CONTROL:%1:1,/tmp/rec.csv", "Auto1:KM_SCRIPT_CONTROL:%1:1",
                                   "Auto1:KM_SETPROPERTY:%1:ScriptFileName=/tmp/x.py",
                                   "drive1:KM_APPLICATION_CONTROL:%1:startprocess,x"};
        QByteArray all;
        for (const QString &kind : kinds)
            for (int state = KS_INFO; state <= KS_CANCEL; ++state)
                all += kind.arg(ZorMessage::msgStateName(state)).toLatin1() + "\n\n";
        all += "zorclient:" + id.toLatin1() + "::Auto1:KM_SCRIPT_CONTROL:KS_ANSWER:1\n\n";
        all += "zorclient:" + loadId + "::Scope:KM_DAQ_CONTROL:KS_INFO:4,50,100,50\n\n";
        all += "zorclient:" + loadId + "::Scope:KM_DAQ_CONTROL:KS_ANSWER:4,/tmp/run.csv,/tmp/run.xml\n\n";
        all += "Scope:KM_STATUS:KS_INFO:7\n\n";
        server.send(all);
        const auto fromScope = [&] {
            for (const ZorMessage &m : master.ofType(KM_STATUS))
                if (m.recipient() == QLatin1String("Scope"))
                    return true;
            return false;
        };
        QTRY_VERIFY(fromScope());
        QCOMPARE(master.answerState(asked), int(KS_ANSWER));
        QList<int> loadStates;
        for (const ZorMessage &m : master.ofType(KM_DAQ_CONTROL)) {
            QCOMPARE(m.msgId(), load.msgId());
            loadStates << m.msgState();
        }
        QCOMPARE(loadStates, QList<int>({KS_INFO, KS_ANSWER}));
        for (int type : {KM_SETPROPERTY, KM_APPLICATION_CONTROL})
            QVERIFY2(master.ofType(type).isEmpty(), qPrintable(ZorMessage::msgTypeName(type)));
        QCOMPARE(master.ofType(KM_SCRIPT_CONTROL).size(), 1);
        // Each refusal is in the log, or counted there past its lines a second.
        const auto logged = [&] {
            return master.infoTexts().filter(QRegularExpression("^Refused KM_\\w+ .*from the network: ")).size();
        };
        const QRegularExpression folded(QStringLiteral("^\u2026 ([0-9,]+) more refused$"));
        QTRY_COMPARE_WITH_TIMEOUT(logged() + foldedCount(folded), qint64(4 * 8), 5000);
        // The requests among them come back refused.
        QTRY_COMPARE(server.frames().filter(QRegularExpression(":KS_REJECT(:|$)")).size(), 4);
    }

    // Every request from a client is replied to once, by its answer or by
    // KS_FAIL with the reason, however much the answers take together: a
    // client that reads at full speed, counting what it gets by the ids of
    // its requests. "Big" is a property of every slave of 1,000,000 or
    // 400,000 characters.
    void everyRequestIsRepliedToOnce_data()
    {
        QTest::addColumn<int>("slaves");
        QTest::addColumn<int>("valueChars");
        QTest::addColumn<QByteArray>("request");   // %1: the id
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("repliesEach");
        QTest::newRow("100 reads of 1 MB in one write")
            << 1 << 1000000 << QByteArray("zorclient:%1:t:drive1:KM_GETPROPERTY:KS_REQUEST:Big") << 100 << 1;
        QTest::newRow("a value of 400 KB from all modules")
            << 14 << 400000 << QByteArray("zorclient:%1:t::KM_GETPROPERTY:KS_REQUEST:Big") << 1 << 14;
    }
    void everyRequestIsRepliedToOnce()
    {
        QFETCH(int, slaves);
        QFETCH(int, valueChars);
        QFETCH(QByteArray, request);
        QFETCH(int, requests);
        QFETCH(int, repliesEach);
        const std::vector<ModulePtr> extra = addSlaves(slaves, QString(valueChars, QLatin1Char('b')));
        QCOMPARE(int(extra.size()), slaves - 1);
        QVERIFY(startServer());
        RcClient client;
        QVERIFY(client.connectTo(port));
        client.headsOnly();
        // Ids far from those the program draws.
        const int firstId = 1900000000;
        QByteArray all;
        for (int id = firstId; id < firstId + requests; ++id)
            all += QByteArray(request).replace("%1", QByteArray::number(id)) + "\n\n";
        client.send(all);
        const auto replied = [&] {
            int n = 0;
            for (const QStringList &states : repliesById(client.frameHeads()))
                n += states.size();
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(replied(), requests * repliesEach, 60000);
        // Nothing more comes for them: a request sent now is answered after
        // everything of theirs.
        client.send("zorclient:1900009999:t:drive1:KM_WHOAMI:KS_REQUEST\n\n");
        QTRY_VERIFY_WITH_TIMEOUT(repliesById(client.frameHeads()).contains(1900009999), 20000);
        const QMap<int, QStringList> replies = repliesById(client.frameHeads());
        for (int id = firstId; id < firstId + requests; ++id) {
            QCOMPARE(replies.value(id).size(), repliesEach);
            for (const QString &state : replies.value(id))
                QVERIFY2(state == QLatin1String("KS_ANSWER") || state == QLatin1String("KS_FAIL"), qPrintable(state));
        }
        // A failure says why.
        for (const QString &head : client.frameHeads())
            if (head.contains(QLatin1String(":KS_FAIL")))
                QVERIFY2(head.contains(RC::busyReason()), qPrintable(head));
        QVERIFY(!client.isClosed());
    }

    // A client the system does not run for a moment (paused here, as on a
    // loaded machine, with a small receive buffer) while answers of 1 MB
    // stream out to another gets its own answer whole. One that keeps the
    // others waiting for long is closed, and hears why before the close
    // where its connection still takes a line (here it reads again within
    // the grace period).
    void aClientThatPausesGetsItsAnswer()
    {
        set(drive, QStringLiteral("Big"), QString(1000000, QLatin1Char('b')));
        QVERIFY(startServer());
        RcClient paused;
        RcClient flood;
        paused.setReceiveBuffer(64 << 10);
        for (RcClient *client : {&paused, &flood}) {
            QVERIFY(client->connectTo(port));
            client->headsOnly();
        }
        QTRY_COMPARE(rc->networking()->connectedCount(), 2);
        const QByteArray ask("drive1:KM_GETPROPERTY:KS_REQUEST:Big\n\n");
        const auto answers = [](RcClient &client, const QString &head) {
            return client.frameHeads().filter(head).size();
        };
        paused.send("zorclient:1900000000:t:" + ask);
        paused.pause();
        flood.send(ask.repeated(40));
        QTest::qWait(700);
        paused.resume();
        QVERIFY(paused.waitUntil([&] { return repliesById(paused.frameHeads()).contains(1900000000); }, 30000));
        const int at = paused.frameHeads().indexOf(QRegularExpression("^zorclient:1900000000:.*:KS_ANSWER:Big=b+$"));
        QVERIFY(at >= 0);
        QCOMPARE(paused.frameLengths().at(at), paused.frameHeads().at(at).section(':', 0, 5).size() + 1 + 1000004);
        QVERIFY(flood.waitUntil([&] { return answers(flood, "drive1:KM_GETPROPERTY:KS_ANSWER:Big=") == 41; }, 60000));
        QVERIFY(!flood.isClosed());
        paused.close();
        QTRY_COMPARE(rc->networking()->connectedCount(), 1);

        // Paused for good after asking: closed once the other went on, and,
        // as it reads again, told why on its connection before the close
        // (behind the rest of the answer it was in, answers of 60,000
        // characters here).
        set(drive, QStringLiteral("Big"), QString(60000, QLatin1Char('b')));
        RcClient stalled;
        stalled.setReceiveBuffer(64 << 10);
        QVERIFY(stalled.connectTo(port));
        stalled.headsOnly();
        QTRY_COMPARE(rc->networking()->connectedCount(), 2);
        stalled.pause();
        stalled.send("zorclient:1900000001:t:" + ask);
        flood.send(ask.repeated(400));
        // (The log may count its line among many others.)
        QTRY_COMPARE_WITH_TIMEOUT(rc->networking()->connectedCount(), 1, 60000);
        stalled.resume();
        QVERIFY(stalled.waitForClosed());
        QVERIFY2(stalled.frameHeads().last().contains(
                     QStringLiteral(":RC1::KM_INFOTEXT:KS_INFO:connection closed by the remote control: it does not "
                                    "take what is sent")),
                 qPrintable(stalled.frameHeads().last()));
        // The other goes on.
        QVERIFY(flood.waitUntil([&] { return answers(flood, "drive1:KM_GETPROPERTY:KS_ANSWER:Big=") == 41 + 401; },
                                60000));
    }

    // A client with nothing on its way is not kept waiting behind what
    // another asked before it: while a client's 100 reads of 1 MB are
    // answered one after the other, another client's request is answered
    // long before they are through.
    void aClientIsNotKeptWaitingBehindAnother()
    {
        set(drive, QStringLiteral("Big"), QString(1000000, QLatin1Char('b')));
        QVERIFY(startServer());
        RcClient flood;
        RcClient other;
        QVERIFY(flood.connectTo(port));
        QVERIFY(other.connectTo(port));
        flood.headsOnly();
        other.headsOnly();
        flood.send(QByteArray("drive1:KM_GETPROPERTY:KS_REQUEST:Big\n\n").repeated(100));
        const auto floodAnswers = [&] {
            return flood.frameHeads().filter(QRegularExpression("^drive1:KM_GETPROPERTY:KS_ANSWER:Big=")).size();
        };
        QTRY_VERIFY_WITH_TIMEOUT(floodAnswers() > 0, 20000);
        other.send("drive1:KM_STATUS:KS_REQUEST\n\n");
        QVERIFY(other.waitUntil([&] { return !other.frameHeads().filter("drive1:KM_STATUS:KS_ANSWER").isEmpty(); },
                                20000));
        QVERIFY2(floodAnswers() < 50, qPrintable(QString::number(floodAnswers())));
        QTRY_COMPARE_WITH_TIMEOUT(floodAnswers(), 100, 30000);
    }

    // A request whose recipient no slave has is answered at once; one for
    // the main window reaches it, whatever it names.
    void aRequestForNoModuleFails()
    {
        set(rc, RC::AllowControlProperty, QStringLiteral("1"));
        QVERIFY(startServer());
        RcClient client;
        QVERIFY(client.connectTo(port));
        client.send("nobody:KM_WHOAMI:KS_REQUEST\n\n");
        QCOMPARE(client.waitForFrame("^nobody:KM_WHOAMI:KS_FAIL"),
                 QStringLiteral("nobody:KM_WHOAMI:KS_FAIL:no module 'nobody' among the remote control's slaves"));
        client.send("RC1:KM_APPLICATION_CONTROL:KS_REQUEST:exit\n\n");
        QTRY_COMPARE(appControl.ofType(KM_APPLICATION_CONTROL).size(), 1);
        QVERIFY(client.frames().filter("KM_APPLICATION_CONTROL").isEmpty());
    }

    // The main window's reply goes to the client whose request it answers,
    // known by the request the remote control made of the client's text,
    // not by its id: a client's request that names the id of the program's
    // own pending app-control request does not draw the window's reply to
    // that one onto the network.
    void aClientNamingTheProgramsIdGetsOnlyItsOwnReply()
    {
        set(rc, RC::AllowControlProperty, QStringLiteral("1"));
        QVERIFY(startServer());
        RcClient client;
        QVERIFY(client.connectTo(port));
        const ZorMessage own(KM_APPLICATION_CONTROL, KS_REQUEST, QStringLiteral("panel,CAN1"));
        client.send(QStringLiteral("zorclient:%1:t:RC1:KM_APPLICATION_CONTROL:KS_REQUEST:panel,Scope\n\n")
                        .arg(own.msgId())
                        .toLatin1());
        QTRY_COMPARE(appControl.ofType(KM_APPLICATION_CONTROL).size(), 1);
        ZorMessage peers = appControl.ofType(KM_APPLICATION_CONTROL).first();
        QCOMPARE(peers.msgId(), own.msgId());
        ZorMessage ownReply = own;
        ownReply.setMsgState(KS_ANSWER);
        ownReply.setData(QStringLiteral("the program's"));
        rc->masterIn(ownReply);
        peers.setMsgState(KS_ANSWER);
        peers.setData(QStringLiteral("the client's"));
        rc->masterIn(peers);
        client.waitForFrame(":KM_APPLICATION_CONTROL:KS_ANSWER:the client's$");
        const QStringList replies = client.frames().filter(":KM_APPLICATION_CONTROL:KS_ANSWER");
        QCOMPARE(replies.size(), 1);
        QVERIFY2(replies.first().endsWith(":the client's"), qPrintable(replies.first()));
    }

    // Values that requests from the network set are bounded, into keys
    // the modules have and into new ones: a value of more than
    // NetworkPropertyValueChars characters is refused, and so is whatever
    // would take them past NetworkPropertyBytes together, in all modules;
    // a refused value is no edit of the project. A key the module has goes
    // back to it once its panel (or a script) sets it; what a module
    // created this way goes with it.
    void valuesSetFromTheNetworkAreBounded()
    {
        const qint64 before = ZorModule::networkPropertyBytes();
        std::vector<ModulePtr> extra = addSlaves(2, QStringLiteral("b"));
        QVERIFY(startServer());
        RcClient client;
        QVERIFY(client.connectTo(port));
        client.headsOnly();
        const int valueLimit = ZorModule::NetworkPropertyValueChars;
        int id = 1900000000;
        const auto ask = [&](const QByteArray &text) {
            client.send("zorclient:" + QByteArray::number(++id) + ":t:" + text + "\n\n");
            client.waitUntil([&] { return repliesById(client.frameHeads()).contains(id); }, 20000);
            return repliesById(client.frameHeads()).value(id).value(0);
        };
        // The answer to the last set: a module's status may come after it.
        const auto lastReply = [&] {
            const QStringList heads = client.frameHeads();
            for (int i = heads.size() - 1; i >= 0; --i) {
                if (heads.at(i).contains(QLatin1String(":KM_SETPROPERTY:")))
                    return heads.at(i);
            }
            return QString();
        };
        for (const QByteArray &key : {QByteArray("Huge"), QByteArray("ManualCommandAnswer")}) {
            const QString held = drive->property(QString::fromLatin1(key));
            QCOMPARE(ask("drive1:KM_SETPROPERTY:KS_REQUEST:" + key + '=' + QByteArray(valueLimit + 1, 'h')),
                     QStringLiteral("KS_FAIL"));
            QVERIFY2(lastReply().endsWith(QStringLiteral(":KS_FAIL:%1: refused: a value set from the network holds "
                                                         "at most %2 characters")
                                              .arg(QString::fromLatin1(key))
                                              .arg(valueLimit)),
                     qPrintable(lastReply()));
            QCOMPARE(drive->property(QString::fromLatin1(key)), held);
            QCOMPARE(model->storedProperty("drive1", QString::fromLatin1(key)), held);
        }
        QVERIFY(!drive->allPropertiesText().contains(QLatin1String("Huge=")));
        QCOMPARE(ZorModule::networkPropertyBytes(), before);
        QCOMPARE(ask("drive1:KM_SETPROPERTY:KS_REQUEST:Huge=" + QByteArray(valueLimit, 'h')), QStringLiteral("KS_ANSWER"));

        // Values of 200 Ki characters each, into new keys and keys the
        // modules have (every slave has "Big"), to two modules: as many as
        // the total takes.
        const int chars = 200 << 10;
        const int fit = int((ZorModule::NetworkPropertyBytes - (before + valueLimit * 2)) / (2 * chars + 256));
        QVERIFY(fit >= 2);
        QStringList states;
        for (int i = 0; i < fit + 2; ++i) {
            const QByteArray key = i < 2 ? QByteArray("Big") : "Grow" + QByteArray::number(i);
            states << ask((i % 2 ? "drive1" : "Extra1") + QByteArray(":KM_SETPROPERTY:KS_REQUEST:") + key + '='
                          + QByteArray(chars, 'g'));
        }
        QCOMPARE(states.count("KS_ANSWER"), fit);
        QCOMPARE(states.mid(fit), QStringList({"KS_FAIL", "KS_FAIL"}));
        QVERIFY(ZorModule::networkPropertyBytes() <= ZorModule::NetworkPropertyBytes);
        QVERIFY2(lastReply().endsWith(QStringLiteral(":KS_FAIL:Grow%1: refused: the values set from the "
                                                     "network take at most 2 MiB together")
                                          .arg(fit + 1)),
                 qPrintable(lastReply()));
        // Set again at its size, a key set from the network stays.
        QCOMPARE(ask("Extra1:KM_SETPROPERTY:KS_REQUEST:Big=" + QByteArray(chars, 'G')), QStringLiteral("KS_ANSWER"));
        // A value the module has, set by its panel, goes back to the module:
        // its share is free again, whatever its size.
        const qint64 withBig = ZorModule::networkPropertyBytes();
        requestTo(drive, KM_SETPROPERTY, QStringLiteral("Big=") + QString(valueLimit + 1, QLatin1Char('p')));
        QTRY_COMPARE(drive->property(QStringLiteral("Big")).size(), valueLimit + 1);
        QVERIFY(ZorModule::networkPropertyBytes() < withBig);
        // What the panel (or a script) creates is not from the network.
        requestTo(drive, KM_SETPROPERTY, QStringLiteral("FromPanel=") + QString(valueLimit + 1, QLatin1Char('p')));
        QCOMPARE(drive->property(QStringLiteral("FromPanel")).size(), valueLimit + 1);

        // A module's share goes with it.
        const qint64 withDrive = ZorModule::networkPropertyBytes();
        rc->removeSlave(QStringLiteral("drive1"));
        driveOwner.reset();
        QVERIFY(ZorModule::networkPropertyBytes() < withDrive);
        rc->removeSlave(QStringLiteral("Extra1"));
        extra.clear();
        QCOMPARE(ZorModule::networkPropertyBytes(), before);
    }

    // The help page lists every guarded request, as the code has them.
    void theHelpListsTheGuardedRequests()
    {
        QFile help(QStringLiteral(ZOR_SOURCE_DIR "/resources/help/index.html"));
        QVERIFY(help.open(QIODevice::ReadOnly));
        const QString page = QString::fromUtf8(help.readAll());
        const QString section = page.section(QStringLiteral("<h2 id=\"remotecontrol\">"), 1).section("<h2", 0, 0);
        QString normalised = section;
        normalised.replace(QRegularExpression("\\s+"), " ");
        normalised.replace(QLatin1String("&lt;"), QLatin1String("<")).replace(QLatin1String("&gt;"), QLatin1String(">"));
        normalised.remove(QRegularExpression("</?code>"));
        for (const ZorNetworkGuard::Door &g : ZorNetworkGuard::doors()) {
            const QString row = QStringLiteral("<tr><td>%1</td><td>%2</td></tr>")
                                    .arg(ZorMessage::msgTypeName(g.msgType), QLatin1String(g.which));
            QVERIFY2(normalised.contains(row), qPrintable(row));
        }
    }

    void aSecretMustComeFirst()
    {
        set(rc, RC::SecretProperty, QStringLiteral("s3cret"));
        QVERIFY(startServer());
        RcClient wrong;
        RcClient silent;
        RcClient right;
        QVERIFY(wrong.connectTo(port));
        QVERIFY(silent.connectTo(port));
        QVERIFY(right.connectTo(port));
        wrong.send(WhoAmI);
        QVERIFY(wrong.waitForClosed());
        QTRY_VERIFY(master.infoTexts().contains(
            QStringLiteral("Connection from 127.0.0.1 closed: wrong secret")));

        right.send("s3cret\n\n" + WhoAmI);
        QCOMPARE(right.waitForFrame("^drive1:KM_WHOAMI:KS_ANSWER"), WhoAmIAnswer);
        // A client that has not given the secret hears nothing.
        QCOMPARE(silent.received(), QByteArray());
        QCOMPARE(wrong.received(), QByteArray());
        QCOMPARE(remoteIn(), QStringList({QString::fromLatin1(WhoAmI.trimmed())}));
    }

    void anOverlongMessageClosesItsConnection()
    {
        QVERIFY(startServer());
        RcClient flood;
        RcClient other;
        QVERIFY(flood.connectTo(port));
        QVERIFY(other.connectTo(port));
        flood.send(QByteArray((1 << 20) + 1, 'x'));
        QVERIFY(flood.waitForClosed());
        QTRY_VERIFY(master.infoTexts().contains(
            QStringLiteral("Connection from 127.0.0.1 closed: message longer than 1048576 bytes")));
        other.send(WhoAmI);
        QCOMPARE(other.waitForFrame("^drive1:KM_WHOAMI:KS_ANSWER"), WhoAmIAnswer);
        QCOMPARE(master.lastStatus(), 1);
        QVERIFY(remoteIn().size() == 1);
    }

    // Idle connections cannot keep the others out, nor ones that trickle a
    // byte now and then without ever ending a message: with 32 such clients
    // (half of them silent, half sending a byte every 300 ms) a 33rd is
    // refused, and once the idle time-out (set short here) has passed
    // without a whole message they are closed, which the log says, and a
    // new client is served.
    void idleAndTricklingClientsAreClosedAfterTheTimeOut()
    {
        set(rc, RC::IdleTimeoutProperty, QStringLiteral("2"));
        QVERIFY(startServer());
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 32; ++i) {
            held.emplace_back(new QTcpSocket);
            held.back()->connectToHost(QHostAddress::LocalHost, port);
        }
        QTRY_COMPARE(rc->networking()->connectedCount(), 32);
        QTimer trickle;
        QObject::connect(&trickle, &QTimer::timeout, [&] {
            for (int i = 0; i < 32; i += 2)
                if (held[i]->state() == QAbstractSocket::ConnectedState)
                    held[i]->write("x");
        });
        trickle.start(300);
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, port);
        QTRY_VERIFY(master.infoTexts().contains(QStringLiteral("Connection from 127.0.0.1 refused: too many clients")));
        QTRY_COMPARE(late.state(), QAbstractSocket::UnconnectedState);

        const QString closed = QStringLiteral("Connection from 127.0.0.1 closed: no whole message received for 2 s");
        QTRY_COMPARE_WITH_TIMEOUT(master.infoTexts().count(closed), 32, 10000);
        for (auto &socket : held)
            QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        RcClient fresh;
        QVERIFY(fresh.connectTo(port));
        fresh.send(WhoAmI);
        QCOMPARE(fresh.waitForFrame("^drive1:KM_WHOAMI:KS_ANSWER"), WhoAmIAnswer);
    }

    // A 1 MB message reaches the log cut to a length a view shows at once,
    // with a mark, while the client gets the whole answer; past a few
    // hundred a second, messages in and out are counted, not logged.
    void theLogStaysReadable()
    {
        set(drive, QStringLiteral("Big"), QStringLiteral("x"));
        QVERIFY(startServer());
        RcClient client;
        QVERIFY(client.connectTo(port));
        // A property name of nearly 1 MB: the answer repeats it.
        const QByteArray value((1 << 20) - 100, 'v');
        client.send("drive1:KM_GETPROPERTY:KS_REQUEST:Big" + value + "\n\n");
        const QString answer = client.waitForFrame("^drive1:KM_GETPROPERTY:KS_ANSWER", 20000);
        QCOMPARE(answer.size(), int(strlen("drive1:KM_GETPROPERTY:KS_ANSWER:Big=")) + value.size());
        QTRY_VERIFY(!master.infoTexts().filter(QRegularExpression("^remoteOut: .*not logged\\]$")).isEmpty());
        for (const QString &text : master.infoTexts()) {
            QVERIFY(text.size() < RemoteControl::Networking::LoggedTextChars + 100);
            if (text.startsWith(QLatin1String("remoteIn:  drive1:KM_GETPROPERTY")))
                QVERIFY2(text.endsWith(QStringLiteral("[... %1 more characters not logged]")
                                           .arg(value.size() + 36 - RemoteControl::Networking::LoggedTextChars)),
                         qPrintable(text.right(60)));
        }

        QByteArray burst;
        for (int i = 0; i < 400; ++i)
            burst += WhoAmI;
        client.send(burst);
        QTRY_COMPARE_WITH_TIMEOUT(client.frames().filter(QRegularExpression("^drive1:KM_WHOAMI:KS_ANSWER")).size(),
                                  400, 20000);
        QTRY_VERIFY(!master.infoTexts().filter(QRegularExpression(
                         "^\\d+ further messages in and out not logged \\(more than 200 a second\\)$")).isEmpty());
        const QStringList traffic = master.infoTexts().filter(QRegularExpression("^remote(In: |Out:) "));
        QVERIFY2(traffic.size() < 800, qPrintable(QString::number(traffic.size())));
    }

    // Refusals share the log's lines a second with the traffic: 1,000
    // refused requests in one write give a few hundred lines and one that
    // counts the rest, and every client still hears every refusal.
    void refusalsAreFoldedInTheLog()
    {
        QVERIFY(startServer());
        RcClient client;
        QVERIFY(client.connectTo(port));
        const QByteArray refused("Scope:KM_DAQ_CONTROL:KS_REQUEST:1,rec.csv\n\n");
        client.send(refused.repeated(1000));
        QTRY_COMPARE_WITH_TIMEOUT(client.frames().filter("KS_REJECT").size(), 1000, 20000);
        const QRegularExpression folded(QStringLiteral("^\u2026 ([0-9,]+) more refused$"));
        const auto logged = [&] {
            return master.infoTexts().filter(QRegularExpression("^Refused KM_DAQ_CONTROL .* from the network")).size();
        };
        const auto counted = [&] { return foldedCount(folded); };
        QTRY_COMPARE_WITH_TIMEOUT(logged() + counted(), qint64(1000), 5000);
        QVERIFY2(logged() <= 400, qPrintable(QString::number(logged())));
        QVERIFY(counted() >= 600);
    }

    // Requests on their way to the slaves are capped: a slave that keeps
    // its answers back gets at most InFlightMessages of them (of large ones
    // InFlightBytes, or one alone), while the rest waits in the networking
    // object; once it answers, the rest follows and every one is answered.
    void requestsOnTheirWayAreCapped_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("size");        // characters of data
        QTest::addColumn<int>("expectedHeld");
        QTest::addColumn<int>("waitingBytes"); // the networking holds at least this meanwhile
        QTest::newRow("many small") << 1500 << 0 << RC::InFlightMessages << 1;
        QTest::newRow("few large") << 12 << 300000 << 1 << 2 * 3 * 300000;
    }
    void requestsOnTheirWayAreCapped()
    {
        QFETCH(int, count);
        QFETCH(int, size);
        QFETCH(int, expectedHeld);
        QFETCH(int, waitingBytes);
        model->addModule("holdingslave", "Hold");
        auto *slave = new RemoteControlTest::HoldingSlave;
        ModulePtr slaveOwner(slave);
        QVERIFY(slave->setupZorModule(model->moduleIndex("Hold"), model));
        QVERIFY(rc->addSlave(slave));
        slave->start();
        rc->setInFlightExpiryMs(600000);
        QVERIFY(startServer());
        RcClient client;
        QVERIFY(client.connectTo(port));
        // Small answers first: as many requests go down ahead of their
        // answers as answers of that size leave room for.
        slave->release = true;
        client.send(QByteArray("Hold:KM_STOP:KS_REQUEST\n\n").repeated(16));
        QTRY_COMPARE(client.frames().filter(QRegularExpression("^Hold:KM_STOP:KS_ANSWER")).size(), 16);
        slave->release = false;
        slave->mostHeld = 0;
        slave->mostHeldBytes = 0;
        const QByteArray request =
            "Hold:KM_START:KS_REQUEST" + (size > 0 ? ':' + QByteArray(size, 'r') : QByteArray()) + "\n\n";
        client.send(request.repeated(count));
        QTRY_COMPARE_WITH_TIMEOUT(slave->heldNow.load(), expectedHeld, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(rc->networking()->inputBytes() >= waitingBytes, 20000);
        QCOMPARE(slave->heldNow.load(), expectedHeld);

        slave->release = true;
        QTRY_COMPARE_WITH_TIMEOUT(client.frames().filter(QRegularExpression("^Hold:KM_START:KS_ANSWER")).size(),
                                  count, 30000);
        QCOMPARE(slave->mostHeld.load(), expectedHeld);
        QVERIFY2(slave->mostHeldBytes <= qMax<qint64>(RC::InFlightBytes, request.size() * 2 + 1024),
                 qPrintable(QString::number(slave->mostHeldBytes)));
    }

    // A client that floods notices (which no one answers) is slowed down by
    // TCP: what waits for the host thread to hand it down stays within its
    // cap, another client's request is answered meanwhile, and in the end
    // every notice has gone down and nobody was closed.
    void noticesFromTheNetworkWaitWithinTheirCap()
    {
        std::atomic<int> noticesDown{0};
        QObject counting;
        connect(rc, &ZorModule::masterOut, &counting, [&](const ZorMessage &m) {
            if (m.msgType() == KM_STATUS && m.msgState() == KS_INFO)
                ++noticesDown;
        }, Qt::DirectConnection);
        QVERIFY(startServer());
        RcClient flooder;
        RcClient other;
        QVERIFY(flooder.connectTo(port));
        QVERIFY(other.connectTo(port));
        QTRY_COMPARE(rc->networking()->connectedCount(), 2);
        PeakSampler bytes([this] { return rc->outgoingBytes(ZorModule::ToSlaves); });
        PeakSampler messages([this] { return qint64(rc->outgoingCount(ZorModule::ToSlaves)); });
        const int count = 200000;
        const QByteArray part = QByteArray("drive1:KM_STATUS:KS_INFO:1\n\n").repeated(count / 20);
        for (int i = 0; i < 20; ++i)
            flooder.send(part);
        QTRY_VERIFY_WITH_TIMEOUT(noticesDown > 0, 20000);
        other.send(WhoAmI);
        QCOMPARE(other.waitForFrame("^drive1:KM_WHOAMI:KS_ANSWER", 30000), WhoAmIAnswer);
        QTRY_COMPARE_WITH_TIMEOUT(noticesDown.load(), count, 120000);
        bytes.stop();
        messages.stop();
        QVERIFY2(bytes.peak() <= RC::DownBytes, qPrintable(QString::number(bytes.peak())));
        QVERIFY2(messages.peak() <= RC::DownMessages, qPrintable(QString::number(messages.peak())));
        QCOMPARE(rc->networking()->connectedCount(), 2);
        QVERIFY(!flooder.isClosed());
    }

    // What the slaves send up waits within its cap: past it their notices
    // are dropped and the log counts them; what was taken frees its share,
    // so that later notices pass again.
    void slavesNoticesPastTheirCapAreCounted()
    {
        // Queued before the module runs, so that nothing takes them meanwhile.
        const int sent = 400;
        ZorMessage notice(KM_STATUS, KS_INFO, QString(4000, QLatin1Char('n')));
        notice.setOrigin(QStringLiteral("drive9"));
        for (int i = 0; i < sent; ++i)
            rc->masterIn(notice);
        const qint64 dropped = sent - RC::SlaveNoticeBytes / notice.memoryBytes();
        QVERIFY(dropped > 0);
        QVERIFY(startServer());
        const QString line = QStringLiteral("\u2026 %1 messages of the modules not passed on: the clients were too far behind")
                                 .arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(dropped));
        QTRY_VERIFY2(master.infoTexts().contains(line), qPrintable(master.infoTexts().join('\n')));

        RcClient client;
        QVERIFY(client.connectTo(port));
        QTRY_COMPARE(rc->networking()->connectedCount(), 1);
        for (int i = 0; i < sent; ++i) {
            ZorMessage later(KM_STATUS, KS_INFO, QStringLiteral("%1 ").arg(i) + QString(4000, QLatin1Char('m')));
            later.setOrigin(QStringLiteral("drive9"));
            rc->masterIn(later);
            if (i % 50 == 49)
                QTRY_VERIFY(client.frames().filter(QStringLiteral("drive9:KM_STATUS:KS_INFO:%1 ").arg(i)).size() == 1);
        }
    }

    // In client mode what the server sends goes up only while the way up
    // (the list towards the master and what the main thread has not come
    // to) has room; the rest waits and TCP slows the server. Its info texts
    // share the log's lines, the rest counted; a request from the master
    // still reaches the server, and its answer comes up.
    void aServerFloodingTheClientIsSlowedDown()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        ZorRcNetworking::Limits fast;
        fast.statusPeriodMs = 20;
        rc->networking()->setLimits(fast);
        set(rc, RC::ConnectionProperty, QStringLiteral("127.0.0.1:%1").arg(server.serverPort()));
        set(rc, RC::ModeProperty, QStringLiteral("1"));
        PeakSampler upBytes([this] { return rc->upBytes(); });
        PeakSampler upMessages([this] { return qint64(rc->upMessages()); });
        rc->start();
        QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
        QByteArray toPeer;
        connect(peer.get(), &QTcpSocket::readyRead, peer.get(), [&] { toPeer += peer->readAll(); });

        const int reports = 60000;
        const int infoTexts = reports / 10;
        QByteArray flood;
        for (int i = 0; i < reports; ++i) {
            flood += "Scope:KM_STATUS:KS_INFO:" + QByteArray::number(i) + "\n\n";
            if (i % 10 == 0)
                flood += "Scope:KM_INFOTEXT:KS_INFO:line " + QByteArray::number(i) + "\n\n";
        }
        peer->write(flood);
        ZorMessage whoAmI(KM_WHOAMI, KS_REQUEST);
        whoAmI.setRecipient(QStringLiteral("drive1"));
        rc->slaveIn(whoAmI);
        const QByteArray asked = "zorclient:" + QByteArray::number(whoAmI.msgId()) + ':';
        QTRY_VERIFY_WITH_TIMEOUT(toPeer.contains(asked), 20000);
        peer->write(asked + ":drive1:KM_WHOAMI:KS_ANSWER:drive_xenax\n\n");

        const auto fromServer = [&](int type) {
            int n = 0;
            for (const ZorMessage &m : master.ofType(type))
                n += m.recipient() == QLatin1String("Scope") ? 1 : 0;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(fromServer(KM_STATUS), reports, 120000);
        QTRY_COMPARE(master.answerState(whoAmI), int(KS_ANSWER));
        upBytes.stop();
        upMessages.stop();
        QVERIFY2(upBytes.peak() <= RC::UpBytes, qPrintable(QString::number(upBytes.peak())));
        QVERIFY2(upMessages.peak() <= RC::UpMessages, qPrintable(QString::number(upMessages.peak())));

        const QRegularExpression folded(QStringLiteral("^\u2026 ([0-9,]+) more info texts of the server not shown$"));
        const auto counted = [&] { return foldedCount(folded); };
        QTRY_COMPARE_WITH_TIMEOUT(fromServer(KM_INFOTEXT) + counted(), qint64(infoTexts), 5000);
        QVERIFY(counted() > 0);
    }

    // The slaves' once-a-second status goes out when it changed only.
    void repeatedStatusReportsGoOutOnce()
    {
        QVERIFY(startServer());
        RcClient client;
        QVERIFY(client.connectTo(port));
        QTRY_COMPARE(rc->networking()->connectedCount(), 1);
        for (int value : {5, 5, 5, 7, 7, 5}) {
            ZorMessage report(KM_STATUS, KS_INFO, value);
            report.setOrigin(QStringLiteral("drive9"));
            rc->masterIn(report);
        }
        client.send(WhoAmI);
        QCOMPARE(client.waitForFrame("^drive1:KM_WHOAMI:KS_ANSWER"), WhoAmIAnswer);
        QCOMPARE(client.frames().filter("drive9:"),
                 QStringList({"drive9:KM_STATUS:KS_INFO:5", "drive9:KM_STATUS:KS_INFO:7",
                              "drive9:KM_STATUS:KS_INFO:5"}));

        // A client that comes later hears the unchanged status too.
        RcClient later;
        QVERIFY(later.connectTo(port));
        QTRY_COMPARE(rc->networking()->connectedCount(), 2);
        ZorMessage report(KM_STATUS, KS_INFO, 5);
        report.setOrigin(QStringLiteral("drive9"));
        rc->masterIn(report);
        later.send(WhoAmI);
        QCOMPARE(later.waitForFrame("^drive1:KM_WHOAMI:KS_ANSWER"), WhoAmIAnswer);
        QCOMPARE(later.frames().filter("drive9:"), QStringList({"drive9:KM_STATUS:KS_INFO:5"}));
    }

    void connectionTextsSelectServerMode_data()
    {
        QTest::addColumn<QString>("connection");
        QTest::newRow("capitals") << "SERVER:%1";
        QTest::newRow("lower case") << "server:%1";
        QTest::newRow("blanks around") << " Server :%1";
        QTest::newRow("no host") << ":%1";
    }
    void connectionTextsSelectServerMode()
    {
        QFETCH(QString, connection);
        set(rc, RC::ConnectionProperty, connection.arg(port));
        QVERIFY(startServer());
        QCOMPARE(master.lastInfoText(), QStringLiteral("Server started Port=%1").arg(port));
        RcClient client;
        QVERIFY(client.connectTo(port));
        client.send(WhoAmI);
        QCOMPARE(client.waitForFrame("^drive1:KM_WHOAMI:KS_ANSWER"), WhoAmIAnswer);
    }

    void modeTwoNeitherStartsNorStops()
    {
        rc->start();
        set(rc, RC::ModeProperty, QStringLiteral("2"));
        // Idle answers the close request in a cycle that saw the mode 2.
        const ZorMessage close = requestTo(rc, KM_COMM_CLOSE);
        QTRY_COMPARE(master.answerState(close), int(KS_ANSWER));
        QVERIFY(!rc->networking()->isListening());
        QCOMPARE(rc->status(), 0);

        QVERIFY(startServer());
        set(rc, RC::ModeProperty, QStringLiteral("2"));
        RcClient client;
        QVERIFY(client.connectTo(port));
        client.send(WhoAmI);
        QCOMPARE(client.waitForFrame("^drive1:KM_WHOAMI:KS_ANSWER"), WhoAmIAnswer);
        QCOMPARE(master.lastStatus(), 1);

        requestTo(rc, KM_SETPROPERTY, RC::ModeProperty + QStringLiteral("=0"));
        QTRY_COMPARE(master.lastStatus(), 0);
        QTRY_VERIFY(!rc->networking()->isListening());
        QVERIFY(client.waitForClosed());
    }

    void clientModeStandsInForTheRemoteTree()
    {
        QVERIFY(startServer());
        model->addModule("remotecontrol", "RC2");
        auto *remote = new ZorModRemoteControl;
        ModulePtr remoteOwner(remote);
        QVERIFY(remote->setupZorModule(model->moduleIndex("RC2"), model));
        MasterRecorder panel;
        panel.attach(remote);
        ZorRcNetworking::Limits fast;
        fast.statusPeriodMs = 20;
        remote->networking()->setLimits(fast);
        const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(port);
        set(remote, RC::ConnectionProperty, endpoint);
        set(remote, RC::ModeProperty, QStringLiteral("1"));
        remote->start();
        QTRY_VERIFY(panel.infoTexts().contains(QStringLiteral("Connected to %1").arg(endpoint)));
        QCOMPARE(panel.lastStatus(), 1);

        // Its own connection settings are answered here ...
        const ZorMessage own = requestTo(remote, KM_GETPROPERTY, RC::ConnectionProperty);
        QTRY_COMPARE(panel.answerState(own), int(KS_ANSWER));
        // ... everything else by the remote tree, with the request's id.
        ZorMessage whoAmI(KM_WHOAMI, KS_REQUEST);
        whoAmI.setRecipient(QStringLiteral("drive1"));
        remote->slaveIn(whoAmI);
        ZorMessage target(KM_GETPROPERTY, KS_REQUEST, QStringLiteral("TargetPosition"));
        target.setRecipient(QStringLiteral("drive1"));
        remote->slaveIn(target);
        QTRY_COMPARE(panel.answerState(target), int(KS_ANSWER));
        QCOMPARE(panel.answerState(whoAmI), int(KS_ANSWER));
        QStringList answers;
        for (const ZorMessage &m : panel.all())
            if (m.msgState() == KS_ANSWER)
                answers << m.data().toString();
        QCOMPARE(answers, QStringList({RC::ConnectionProperty + QLatin1Char('=') + endpoint,
                                       QStringLiteral("drive_xenax\ndrive1"),
                                       QStringLiteral("TargetPosition=0")}));

        // Status ticks with no socket error raise none.
        QTest::qWait(300);
        for (const QString &text : panel.infoTexts())
            QVERIFY2(!text.startsWith(QLatin1String("error:")), qPrintable(text));
        for (const QString &text : master.infoTexts())
            QVERIFY2(!text.startsWith(QLatin1String("error:")), qPrintable(text));
    }

    void aClientWaitsForItsConnectTimeoutAndRetries()
    {
        ZorRcNetworking::Limits fast;
        fast.connectTimeoutMs = 400;
        fast.statusPeriodMs = 50;
        rc->networking()->setLimits(fast);
        rc->setRetryDelayMs(300);
        const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(port);   // nobody listens
        set(rc, RC::ConnectionProperty, endpoint);
        set(rc, RC::ModeProperty, QStringLiteral("1"));
        QElapsedTimer clock;
        clock.start();
        rc->start();
        const QString timeout = QStringLiteral("error: connection attempt timeout");
        QTRY_VERIFY(master.infoTexts().contains(timeout));
        // The refusal itself is no error: only the time-out reports it.
        QVERIFY(clock.elapsed() >= 400);
        for (const QString &text : master.infoTexts().filter(QStringLiteral("error:")))
            QCOMPARE(text, timeout);
        QCOMPARE(master.lastStatus(), 1000);

        // A new attempt after the retry delay, as long as the mode is on.
        const int firstAttempt = master.infoTexts().indexOf(timeout);
        const QString connecting = QStringLiteral("Connecting to %1").arg(endpoint);
        QTRY_VERIFY(master.infoTexts().mid(firstAttempt).contains(connecting));
        const QStringList again = master.infoTexts().mid(firstAttempt);
        QVERIFY(again.indexOf(QStringLiteral("Initializing"))
                < again.indexOf(QStringLiteral("Client connection Host=127.0.0.1 Port=%1").arg(port)));
        QVERIFY(again.indexOf(QStringLiteral("Initializing")) > 0);

        requestTo(rc, KM_COMM_CLOSE);
        QTRY_COMPARE(master.lastStatus(), 0);
        QCOMPARE(rc->property(RC::ModeProperty), QStringLiteral("0"));
    }
};

ZOR_TEST(TestRemoteControl)
#include "tst_remotecontrol.moc"
