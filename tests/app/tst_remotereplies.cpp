// Every request a module takes is replied to once, over the remote
// control's socket: the live demo project in the real window, on the
// simulated gateway with its four nodes, a joystick added so that every
// kind of module is there, and the remote control on with control allowed.
// A client outside the program (a process of its own) sends each request of
// the table in the client form with an id of its own and counts the replies
// (notices too) that carry that id: what every module takes (who-am-I, properties, status,
// information text, cancels, interviews through a gateway), KM_START and
// KM_STOP of every kind, stopped and running, each kind's own commands in
// the states that take them, and the main window's requests, sent to it and
// wrapped in a module's KM_MASTER_OUT. The remote control refuses
// KM_SNIFFER_SET with the reason; a request of a type its receiver does not
// know stays unanswered, as the README says.
#include "rcclient.h"
#include "simgateway.h"
#include "windowtesting.h"
#include "zortest.h"

#include <QtTest>

using namespace WindowTesting;

namespace {

// The replies among the frames' heads, by the id they carry; with their
// states. The interim KS_WAITING is none; a notice (KS_INFO) that carries
// a request's id is one: a module that passes on another's answer as its
// own notice must not send it under the requester's id.
QMap<int, QStringList> repliesById(const QStringList &heads)
{
    static const QRegularExpression form("^zorclient:(\\d+):[^:]*:[^:]*:KM_\\w+:(KS_\\w+)");
    QMap<int, QStringList> replies;
    for (const QString &head : heads) {
        const QRegularExpressionMatch m = form.match(head);
        if (!m.hasMatch())
            continue;
        const QString state = m.captured(2);
        if (state != QLatin1String("KS_REQUEST") && state != QLatin1String("KS_WAITING"))
            replies[m.captured(1).toInt()] << head;
    }
    return replies;
}

enum Expect { OneReply, Refused, NoReply };

struct Step
{
    const char *what;       // the row's name: module kind, request, state
    const char *message;    // recipient, type and data, "%1" the work folder
    // When set, the request waits until this module reports this status
    // (the state that takes it).
    const char *readyLabel = nullptr;
    int readyStatus = 0;
    Expect expect = OneReply;
};

// Each module is asked while stopped, started, asked what it takes while
// running, and stopped; one request at a time, in this order.
const Step Steps[] = {
    // What every module takes, answered by the framework in every state
    {"CAN interface KM_WHOAMI, stopped", "CAN1:KM_WHOAMI"},
    {"CAN interface KM_GETPROPERTY, stopped", "CAN1:KM_GETPROPERTY:Baudrate"},
    {"CAN interface KM_GETALLPROPERTIES, stopped", "CAN1:KM_GETALLPROPERTIES"},
    {"CAN interface KM_STATUS, stopped", "CAN1:KM_STATUS"},
    {"CAN interface KM_INFOTEXT, stopped", "CAN1:KM_INFOTEXT"},
    {"CAN interface KM_CANCEL_INTERVIEWS, stopped", "CAN1:KM_CANCEL_INTERVIEWS:stop"},
    {"CAN interface KM_SNIFFER_SET", "CAN1:KM_SNIFFER_SET:1", nullptr, 0, Refused},
    {"drive KM_SNIFFER_SET", "Drive2:KM_SNIFFER_SET:1", nullptr, 0, Refused},
    // A type its receiver does not know
    {"data log KM_DRIVE_GO_TO_TARGET", "Scope:KM_DRIVE_GO_TO_TARGET:1", nullptr, 0, NoReply},
    // CAN interface (canusb) and its send-sequence player
    {"CAN interface KM_STOP, stopped", "CAN1:KM_STOP"},
    {"CAN interface KM_COMM_SET_BAUD, stopped", "CAN1:KM_COMM_SET_BAUD:500K"},
    {"CAN interface KM_CAN_FRAME, stopped", "CAN1:KM_CAN_FRAME:7f0h,2,01 02"},
    {"CAN interface KM_START, stopped", "CAN1:KM_START"},
    {"CAN interface KM_START, open", "CAN1:KM_START"},
    {"CAN interface KM_CAN_FRAME, open", "CAN1:KM_CAN_FRAME:7f0h,2,01 02"},
    {"CAN interface KM_COMM_SET_BAUD, open", "CAN1:KM_COMM_SET_BAUD:250K"},
    {"CAN interface KM_INTERVIEW, open", "CAN1:KM_INTERVIEW:SDOReadObject:1000:0:1,1017h,0h,unsigned16"},
    {"CAN interface KM_CANCEL_INTERVIEWS, open", "CAN1:KM_CANCEL_INTERVIEWS"},
    {"CAN interface KM_STATUS, open", "CAN1:KM_STATUS"},
    {"player KM_PLAYERCMD_STOP, nothing plays", "CAN1:KM_PLAYERCMD_STOP"},
    {"player KM_PLAYERCMD_PAUSE, nothing plays", "CAN1:KM_PLAYERCMD_PAUSE:1"},
    {"CAN interface sequence", "CAN1:KM_SETPROPERTY:SendSequence9=delay 60000"},
    {"player KM_PLAYERCMD_PLAY", "CAN1:KM_PLAYERCMD_PLAY:9"},
    {"player KM_PLAYERCMD_PLAY, playing", "CAN1:KM_PLAYERCMD_PLAY:9"},
    {"player KM_PLAYERCMD_PAUSE", "CAN1:KM_PLAYERCMD_PAUSE:1"},
    {"player KM_PLAYERCMD_PAUSE 0", "CAN1:KM_PLAYERCMD_PAUSE:0"},
    {"player KM_PLAYERCMD_SKIP", "CAN1:KM_PLAYERCMD_SKIP"},
    {"player KM_PLAYERCMD_BACK", "CAN1:KM_PLAYERCMD_BACK"},
    {"player KM_PLAYERCMD_STOP, playing", "CAN1:KM_PLAYERCMD_STOP"},
    // data log
    {"data log KM_STOP, stopped", "Scope:KM_STOP"},
    {"data log KM_DAQ_CONFIG, idle", "Scope:KM_DAQ_CONFIG"},
    {"data log KM_START, stopped", "Scope:KM_START"},
    {"data log KM_START, running", "Scope:KM_START"},
    {"data log KM_DAQ_CONFIG, running", "Scope:KM_DAQ_CONFIG"},
    {"data log KM_DAQ_SHARED_IDS_LIST", "Scope:KM_DAQ_SHARED_IDS_LIST"},
    {"data log KM_DAQ_CONTROL state", "Scope:KM_DAQ_CONTROL:6"},
    {"data log KM_STOP, running", "Scope:KM_STOP"},
    // automation
    {"automation KM_STOP, idle", "Auto1:KM_STOP"},
    {"automation KM_START, idle", "Auto1:KM_START"},
    {"automation KM_SCRIPT_CONTROL 0, idle", "Auto1:KM_SCRIPT_CONTROL:0"},
    {"automation KM_SCRIPT_CONTROL 1", "Auto1:KM_SCRIPT_CONTROL:1,%1/wait.py"},
    {"automation KM_SCRIPT_CONTROL 1, running", "Auto1:KM_SCRIPT_CONTROL:1,%1/wait.py"},
    {"automation KM_WHOAMI, running", "Auto1:KM_WHOAMI"},
    {"automation KM_CANCEL_INTERVIEWS, running", "Auto1:KM_CANCEL_INTERVIEWS:stop"},
    {"automation KM_STOP, running", "Auto1:KM_STOP"},
    // linear drive (drive_xenax, simulated)
    {"linear drive KM_STOP, idle", "drive1:KM_STOP"},
    {"linear drive KM_GET_ACTUAL_POSITION, idle", "drive1:KM_GET_ACTUAL_POSITION"},
    {"linear drive KM_START, idle", "drive1:KM_START"},
    {"linear drive KM_START, running", "drive1:KM_START"},
    {"linear drive KM_GET_ACTUAL_POSITION", "drive1:KM_GET_ACTUAL_POSITION", "drive1", 1},
    {"linear drive KM_GET_ACTUAL_VELOCITY", "drive1:KM_GET_ACTUAL_VELOCITY"},
    {"linear drive KM_DRIVE_GO_TO_EXTENDED", "drive1:KM_DRIVE_GO_TO_EXTENDED:10"},
    {"linear drive KM_STOP, running", "drive1:KM_STOP"},
    // communication channel (simulated device)
    {"channel KM_STOP, idle", "Channel:KM_STOP"},
    {"channel KM_START, idle", "Channel:KM_START"},
    {"channel KM_START, open", "Channel:KM_START"},
    {"channel KM_STOP, open", "Channel:KM_STOP"},
    // node
    {"node KM_STOP, stopped", "Node1:KM_STOP"},
    {"node KM_START, stopped", "Node1:KM_START"},
    {"node KM_START, started", "Node1:KM_START"},
    {"node KM_OBJLIST_READ", "Node1:KM_OBJLIST_READ:r,1017h,0h,unsigned16"},
    {"node KM_MASTER_OUT", "Node1:KM_MASTER_OUT:CAN1:KM_WHOAMI:KS_REQUEST"},
    {"node KM_STOP, started", "Node1:KM_STOP"},
    // CiA 402 drive
    {"drive KM_STOP, idle", "Drive2:KM_STOP"},
    {"drive KM_STATUS, idle", "Drive2:KM_STATUS"},
    {"drive KM_INFOTEXT, idle", "Drive2:KM_INFOTEXT"},
    {"drive KM_GET_ACTUAL_POSITION, idle", "Drive2:KM_GET_ACTUAL_POSITION"},
    {"drive KM_START, idle", "Drive2:KM_START"},
    {"drive KM_SET_PROFILE_MODE", "Drive2:KM_SET_PROFILE_MODE:3"},
    {"drive KM_GET_ACTUAL_POSITION", "Drive2:KM_GET_ACTUAL_POSITION"},
    {"drive KM_GET_ACTUAL_VELOCITY", "Drive2:KM_GET_ACTUAL_VELOCITY"},
    {"drive KM_GETPROPERTY, running", "Drive2:KM_GETPROPERTY:NodeId"},
    {"drive KM_STATUS, running", "Drive2:KM_STATUS"},
    {"drive KM_INFOTEXT, running", "Drive2:KM_INFOTEXT"},
    {"drive KM_CANCEL_INTERVIEWS, running", "Drive2:KM_CANCEL_INTERVIEWS:stop"},
    {"drive KM_DRIVE_STOP", "Drive2:KM_DRIVE_STOP"},
    {"drive KM_STOP, stopped", "Drive2:KM_STOP"},
    // (the network manager takes no master but its panel: no remote
    // control reaches it)
    // two-axis positioning, started with KM_DRIVE_START
    {"XY KM_STOP, idle", "XY:KM_STOP"},
    {"XY KM_START, idle", "XY:KM_START"},
    {"XY KM_PLAYERCMD_PLAY, idle", "XY:KM_PLAYERCMD_PLAY:1"},
    {"XY KM_DRIVE_START, idle", "XY:KM_DRIVE_START"},
    {"XY KM_DRIVE_START, positioning", "XY:KM_DRIVE_START", "XY", 1},
    {"XY KM_ASSIGN_SLAVES, positioning", "XY:KM_ASSIGN_SLAVES"},
    {"XY KM_PLAYERCMD_PLAY, positioning", "XY:KM_PLAYERCMD_PLAY:1"},
    {"XY KM_PLAYERCMD_PAUSE, positioning", "XY:KM_PLAYERCMD_PAUSE:1"},
    {"XY KM_PLAYERCMD_STOP, positioning", "XY:KM_PLAYERCMD_STOP"},
    {"XY KM_STOP, positioning", "XY:KM_STOP"},
    // test cycle, started with KM_DRIVE_START
    {"test cycle KM_STOP, idle", "Test Cycle:KM_STOP"},
    {"test cycle KM_START, idle", "Test Cycle:KM_START"},
    {"test cycle KM_DRIVE_START, idle", "Test Cycle:KM_DRIVE_START"},
    {"test cycle KM_DRIVE_START, running", "Test Cycle:KM_DRIVE_START"},
    {"test cycle KM_STOP, running", "Test Cycle:KM_STOP"},
    // joystick
    {"joystick KM_STOP, idle", "Stick:KM_STOP"},
    {"joystick KM_START, idle", "Stick:KM_START"},
    {"joystick KM_STOP, running", "Stick:KM_STOP"},
    // the main window, asked directly and through a module
    {"main window KM_APPLICATION_CONTROL", ":KM_APPLICATION_CONTROL:panel,CAN1"},
    {"main window KM_DIALOG", ":KM_DIALOG:i,hello"},
    {"main window KM_APPLICATION_CONTROL, wrapped", "Node1:KM_MASTER_OUT::KM_APPLICATION_CONTROL:KS_REQUEST:panel,CAN1"},
    {"main window KM_DIALOG, wrapped", "Node1:KM_MASTER_OUT::KM_DIALOG:KS_REQUEST:i,hello"},
};

} // namespace

class TestRemoteReplies : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;

private slots:
    void initTestCase()
    {
        QVERIFY(home.setUp());
    }

    void everyRequestTakenIsRepliedToOnce()
    {
        Boxes boxes(QMessageBox::Ok);
        SimGateway sim;
        QVERIFY2(sim.start(liveDemoNodes()), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        const quint16 port = RcClient::freePort();
        QByteArray project = liveBusProject(sim.address())
                                 .replace("SERVER:51111", "SERVER:" + QByteArray::number(port))
                                 .replace("<RemoteControlMode>1</RemoteControlMode>",
                                          "<RemoteControlMode>1</RemoteControlMode>"
                                          "<RemoteControlAllowControl>1</RemoteControlAllowControl>");
        const int at = project.indexOf("<module type=\"commchannel\" label=\"Channel\"");
        QVERIFY(at > 0);
        project.insert(at, "<module type=\"joystick\" label=\"Stick\" panelVisible=\"0\"/>\n  ");
        QVERIFY(writeFile(dir.filePath("LiveBus.zorpro"), project));
        for (const char *file : {"SimNode1.xdd", "Auto1.py", "QML/ZorUiMain.qml"})
            QVERIFY(writeFile(dir.filePath(file), readFile(ZorTest::sourcePath(QStringLiteral("resources/demo/") + file))));
        QVERIFY(writeFile(dir.filePath("wait.py"), "import time\nwhile True:\n    time.sleep(0.02)\n"));
        Quorvane window;
        window.resize(1024, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(window.appControl("open," + dir.filePath("LiveBus.zorpro")));

        // The remote control listens once the project's modules run.
        QTRY_VERIFY_WITH_TIMEOUT(
            [port] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port);
                return probe.waitForConnected(200);
            }(),
            20000);
        RcClient client;
        QVERIFY2(client.connectTo(port), qPrintable(client.errorString()));
        client.headsOnly();
        QMap<int, QString> asked;
        QMap<int, Expect> expected;
        int id = 1900000000;
        // A module's status, asked for with an id of its own.
        int probe = 1910000000;
        const auto status = [&](const QString &label) {
            client.send(QStringLiteral("zorclient:%1:tester:%2:KM_STATUS:KS_REQUEST\n\n").arg(++probe).arg(label).toLatin1());
            if (!client.waitUntil([&] { return repliesById(client.frameHeads()).contains(probe); }, 5000))
                return -1;
            return repliesById(client.frameHeads()).value(probe).value(0).section(':', 6).toInt();
        };
        for (const Step &step : Steps) {
            if (step.readyLabel)
                QVERIFY2(client.waitUntil([&] { return status(QLatin1String(step.readyLabel)) == step.readyStatus; }, 30000),
                         step.what);
            const QString text = QString::fromLatin1(step.message).arg(dir.path());
            const QString recipient = text.section(':', 0, 0);
            const QString rest = text.section(':', 1);
            const QString type = rest.section(':', 0, 0);
            const QString data = rest.section(':', 1);
            ++id;
            asked.insert(id, QLatin1String(step.what));
            client.send(QStringLiteral("zorclient:%1:tester:%2:%3:KS_REQUEST%4\n\n")
                            .arg(id)
                            .arg(recipient, type, data.isEmpty() ? QString() : QLatin1Char(':') + data)
                            .toLatin1());
            expected.insert(id, step.expect);
            if (step.expect == NoReply)
                continue;
            const bool replied = client.waitUntil([&] { return repliesById(client.frameHeads()).contains(id); }, 20000);
            QVERIFY2(replied, qPrintable(QStringLiteral("no reply: ") + QLatin1String(step.what)));
        }
        // Nothing more comes for them meanwhile.
        QTest::qWait(2000);
        const QMap<int, QStringList> replies = repliesById(client.frameHeads());
        for (auto it = asked.cbegin(); it != asked.cend(); ++it) {
            const QStringList got = replies.value(it.key());
            const QString what = it.value() + QStringLiteral(": ") + got.join(QStringLiteral(" | "));
            const Expect expect = expected.value(it.key());
            QVERIFY2(got.size() == (expect == NoReply ? 0 : 1), qPrintable(what));
            if (expect == Refused)
                QVERIFY2(got.first().contains(QLatin1String(":KS_REJECT:refused from the network: ")), qPrintable(what));
            else if (expect == OneReply)
                QVERIFY2(!got.first().contains(QLatin1String(":KS_REJECT:refused from the network")), qPrintable(what));
        }
    }
    // The demo's Scope started by a peer (its KM_START, as the remote
    // control hands it on) before its panel ever started it: "Live Mode"
    // means that its objects are sampled, so node 1 is asked for them.
    void aPeersStartOfTheScopeSamplesItsObjects()
    {
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        QVERIFY2(sim.start(liveDemoNodes()), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        QVERIFY(openLiveDemo(window, sim.address(), dir.path()));
        ZorModule *scope = window.project()->moduleOf(item(window.project(), "Scope"));
        ZorModule *can = window.project()->moduleOf(item(window.project(), "CAN1"));
        QVERIFY(scope && can);
        QTRY_VERIFY_WITH_TIMEOUT(can->status() != 0, 10000);
        sim.setCursor(sim.mark());
        QMetaObject::invokeMethod(scope, "slaveIn", Qt::QueuedConnection,
                                  Q_ARG(ZorMessage, ZorMessage(KM_START, KS_REQUEST)));
        QTRY_COMPARE_WITH_TIMEOUT(scope->infoText(), QStringLiteral("Live Mode"), 10000);
        // Position actual value (6064h) of node 1, sampled every 100 ms.
        QVERIFY2(sim.waitForLine("^BUS c\\d+ t60184064600000000000", 5000).hasMatch(),
                 "the Scope says \"Live Mode\" and asks node 1 for nothing");
        window.project()->setModified(false);
    }
};

ZOR_TEST(TestRemoteReplies)
#include "tst_remotereplies.moc"
