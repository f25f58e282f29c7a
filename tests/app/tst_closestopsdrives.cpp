// Closing a project with a drive that moves, and closing the CAN interface
// under an enabled drive (its Stop button, a request, a peer's request, a
// project edit), also one that a peer's raw frames enabled behind its idle
// module: the drive gets its stop sequence before the modules go or the bus
// closes, on a CiA 402 drive of the simulated CAN gateway, through the
// project's real module tree. A drive that does not report its stop is
// named, and the interface closes all the same.
#include "buslogtesting.h"
#include "rcclient.h"
#include "scriptedlinearcontroller.h"
#include "simgateway.h"
#include "windowtesting.h"
#include "pythonruntime.h"
#include "quorvaneproject.h"
#include "zorabstractdommodel.h"
#include "zorapplservices.h"
#include "zorcontentcaninterface.h"
#include "zorexitsignals.h"
#include "zortempsettings.h"
#include "zortemphome.h"
#include "zortest.h"
#include "zortestutil.h"

#include <QAction>
#include <algorithm>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QPushButton>
#include <QSessionManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTreeView>
#include <QtTest>

using namespace WindowTesting;

// The answers a module sends to its masters, by request.
class GatewayRecorderLike : public QObject
{
    Q_OBJECT
public:
    QList<ZorMessage> seen;
    void take(const ZorMessage &m) { seen << m; }
    int stateOf(const ZorMessage &request) const
    {
        for (const ZorMessage &m : seen)
            if (m == request && !m.isRequest())
                return m.msgState();
        return -1;
    }
};

// The warnings beginning with one of `prefixes` that the program writes
// while it lives (one at a time).
class WarningsSaid
{
public:
    explicit WarningsSaid(const QStringList &prefixes)
    {
        wanted() = prefixes;
        said().clear();
        m_before = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            for (const QString &prefix : qAsConst(wanted())) {
                if (type == QtWarningMsg && text.startsWith(prefix)) {
                    said() << text;
                    break;
                }
            }
        });
    }
    ~WarningsSaid() { qInstallMessageHandler(m_before); }
    static QStringList &said()
    {
        static QStringList list;
        return list;
    }

private:
    static QStringList &wanted()
    {
        static QStringList list;
        return list;
    }
    QtMessageHandler m_before = nullptr;
};

// The warnings beginning with `prefix` that the program writes while
// `action` runs.
template <typename F>
QStringList warningsDuring(const QString &prefix, F &&action)
{
    const WarningsSaid warnings({prefix});
    action();
    return WarningsSaid::said();
}

class TestCloseStopsDrives : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;

    // Opens a project of these module elements in the window.
    static bool openProject(Quorvane &window, QTemporaryDir &dir, const QString &modules)
    {
        const QByteArray project = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject>\n"
            " <module type=\"project\" description=\"Drive\">\n%1 </module>\n</QuorvaneProject>\n")
                                       .arg(modules)
                                       .toUtf8();
        return writeFile(dir.filePath("Drive.zorpro"), project) && window.appControl("open," + dir.filePath("Drive.zorpro"));
    }

    // The same, and asks the drive module of that label to start; null when
    // there is none.
    ZorModule *openAndAskToStart(Quorvane &window, QTemporaryDir &dir, const QString &modules, const QString &drive)
    {
        if (!openProject(window, dir, modules))
            return nullptr;
        ZorModule *module = window.project()->moduleOf(item(window.project(), drive));
        if (module)
            send(module, ZorMessage(KM_DRIVE_START, KS_REQUEST));
        return module;
    }

    // The same, once the drive module runs; null when it did not come to run.
    ZorModule *openAndStart(Quorvane &window, QTemporaryDir &dir, const QString &modules, const QString &drive)
    {
        ZorModule *module = openAndAskToStart(window, dir, modules, drive);
        return module && QTest::qWaitFor([module] { return module->status() == 1; }, 20000) ? module : nullptr;
    }

    // A request from the module's master side.
    static void send(ZorModule *module, const ZorMessage &message)
    {
        QMetaObject::invokeMethod(module, "slaveIn", Qt::QueuedConnection, Q_ARG(ZorMessage, message));
    }

    // Asks the CAN interface to close; the state of its answer, -1 when
    // none came.
    static int closeInterface(ZorModule *can)
    {
        GatewayRecorderLike answers;
        connect(can, &ZorModule::slaveOut, &answers, &GatewayRecorderLike::take, Qt::QueuedConnection);
        const ZorMessage close(KM_COMM_CLOSE, KS_REQUEST);
        send(can, close);
        QTest::qWaitFor([&] { return answers.stateOf(close) >= 0; }, 15000);
        return answers.stateOf(close);
    }

    // The drive of canAndDrive() turning in velocity mode.
    ZorModule *turning(Quorvane &window, QTemporaryDir &dir, SimGateway &sim)
    {
        ZorModule *drive = openAndStart(window, dir, canAndDrive(sim), "Drive2");
        if (!drive)
            return nullptr;
        send(drive, ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 3));
        return QTest::qWaitFor([&sim] { return driveState(sim) == QLatin1String("state=operation_enabled"); },
                               10000)
            ? drive
            : nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.setUp());
    }

    void closingStopsAMovingDrive()
    {
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1", "--quiet"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        ZorModule *drive = openAndStart(
            window, dir,
            QStringLiteral("  <module type=\"canusb\" label=\"CAN1\" description=\"sim\"><properties><Port>%1</Port>"
                           "<Baudrate>1M</Baudrate></properties></module>\n"
                           "  <module type=\"drive_canopen\" label=\"Drive2\" description=\"drive\">"
                           "<properties><NodeId>2</NodeId><TargetVelocity>1500</TargetVelocity></properties></module>\n")
                .arg(sim.address()),
            "Drive2");
        QVERIFY(drive);
        QMetaObject::invokeMethod(drive, "slaveIn", Qt::QueuedConnection,
                                  Q_ARG(ZorMessage, ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 3)));
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=operation_enabled"), 10000);

        window.project()->setModified(false);
        QVERIFY(window.appControl("new"));
        QCOMPARE(driveState(sim), QStringLiteral("state=switch_on_disabled"));
    }

    // The project of these tests: CAN1 on the simulated gateway, Drive2 on
    // node 2 turning in velocity mode; with a port, a remote-control server
    // on it.
    static QString canAndDrive(const SimGateway &sim, quint16 rcPort = 0)
    {
        QString modules =
            QStringLiteral("  <module type=\"canusb\" label=\"CAN1\" description=\"sim\" panelVisible=\"1\">"
                           "<properties><Port>%1</Port><Baudrate>1M</Baudrate></properties></module>\n"
                           "  <module type=\"drive_canopen\" label=\"Drive2\" description=\"drive\">"
                           "<properties><NodeId>2</NodeId><TargetVelocity>1500</TargetVelocity></properties>"
                           "</module>\n")
                .arg(sim.address());
        if (rcPort)
            modules += QStringLiteral("  <module type=\"remotecontrol\" label=\"Remote\" description=\"peers\">"
                                      "<properties><RemoteControlMode>1</RemoteControlMode>"
                                      "<RemoteControlConnection>SERVER:%1</RemoteControlConnection></properties>"
                                      "</module>\n")
                           .arg(rcPort);
        return modules;
    }

    // Closing the interface under an enabled drive stops the drive through
    // it first: its stop sequence, with the target velocity zeroed, is on
    // the bus before the interface goes off it, however the close was asked
    // for, and whoever enabled the drive: its module, or a peer's raw frames
    // behind its idle module's back. A close right behind the peer's frames
    // meets the node's answers to them on its channel while the drive's
    // statusword read waits: answers naming other objects are the other
    // master's, not the read's, and the drive is stopped.
    void closingTheInterfaceStopsItsDrivesFirst_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("byPeer");
        QTest::newRow("Stop button") << "button" << false;
        QTest::newRow("request") << "request" << false;
        QTest::newRow("project edit") << "edit" << false;
        QTest::newRow("raw frames, Stop button") << "button" << true;
        QTest::newRow("raw frames, a peer's close") << "peer" << true;
        QTest::newRow("raw frames, a peer's close right behind them") << "peer at once" << true;
    }
    void closingTheInterfaceStopsItsDrivesFirst()
    {
        QFETCH(QString, how);
        QFETCH(bool, byPeer);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        const quint16 rcPort = byPeer ? RcClient::freePort() : 0;
        RcClient peer;
        ZorModule *drive = nullptr;
        if (byPeer) {
            // The interface opens with the project; the drive module stays
            // idle.
            QVERIFY(openProject(window, dir, canAndDrive(sim, rcPort)));
            drive = window.project()->moduleOf(item(window.project(), "Drive2"));
            ZorModule *can = window.project()->moduleOf(item(window.project(), "CAN1"));
            QVERIFY(drive && can);
            QTRY_VERIFY_WITH_TIMEOUT(can->status() != 0, 10000);
            QVERIFY2(peer.connectTo(rcPort), qPrintable(peer.errorString()));
            QByteArray frames;
            for (const char *data : {"2b 40 60 00 06 00 00 00", "2b 40 60 00 07 00 00 00", "2f 60 60 00 03 00 00 00",
                                     "23 ff 60 00 20 03 00 00", "2b 40 60 00 0f 00 00 00"})
                frames += QByteArray("CAN1:KM_CAN_FRAME:KS_REQUEST:602h,8,") + data + "\n\n";
            // No gap: the close follows the frames in one write.
            peer.send(how == "peer at once" ? frames + "CAN1:KM_COMM_CLOSE:KS_REQUEST\n\n" : frames);
        } else {
            drive = openAndStart(window, dir, canAndDrive(sim), "Drive2");
            QVERIFY(drive);
            QMetaObject::invokeMethod(drive, "slaveIn", Qt::QueuedConnection,
                                      Q_ARG(ZorMessage, ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 3)));
        }
        ZorModule *can = window.project()->moduleOf(item(window.project(), "CAN1"));
        QVERIFY(can);
        // The stop is looked for after the peer's last frame.
        if (how == "peer at once")
            QVERIFY(sim.waitForLine(QStringLiteral("^BUS c\\d+ t60282b4060000f000000")).hasMatch());
        else
            QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=operation_enabled"), 10000);
        const int mark = how == "peer at once" ? sim.cursor() : sim.mark();
        // Enabled behind its module's back: the module is idle.
        if (byPeer)
            QCOMPARE(drive->status(), 0);

        if (how == "button") {
            window.selectPanel("CAN1");
            auto *panel = window.findChild<ZorContentCanInterface *>();
            QVERIFY(panel);
            auto *stop = panel->findChild<QPushButton *>("pushButtonStop");
            QTRY_VERIFY(stop->isEnabled());
            stop->click();
        } else if (how == "request") {
            QMetaObject::invokeMethod(can, "slaveIn", Qt::QueuedConnection,
                                      Q_ARG(ZorMessage, ZorMessage(KM_COMM_CLOSE, KS_REQUEST)));
        } else if (how == "peer") {
            peer.send("CAN1:KM_COMM_CLOSE:KS_REQUEST\n\n");
        } else if (how == "edit") {
            QVERIFY(window.appControl("removemodule,CAN1"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=switch_on_disabled"), 10000);
        sim.setCursor(mark);
        QVERIFY(sim.waitForLine(QStringLiteral("^BUS c\\d+ t60282b40600007000000")).hasMatch());
        QVERIFY(sim.waitForLine(QStringLiteral("^BUS c\\d+ t60282b40600000000000")).hasMatch());
        QVERIFY(sim.waitForLine(QStringLiteral("^BUS c\\d+ t602823ff600000000000")).hasMatch());
        QVERIFY(sim.waitForLine(QStringLiteral("^CHANNEL \\d+ closed")).hasMatch());
        if (how != "edit")
            QTRY_COMPARE(can->status(), 0);
        if (how.startsWith("peer")) {
            const QString closed = peer.waitForFrame("^CAN1:KM_COMM_CLOSE:KS_ANSWER");
            QVERIFY2(!closed.isEmpty() && !closed.contains("without"), qPrintable(peer.frames().join('|')));
        }
        // The program aborted nothing of its own on the drive's channel.
        if (byPeer)
            QCOMPARE(sim.lines().mid(mark).filter(QRegularExpression("^BUS c\\d+ t602880")), QStringList());
        window.project()->setModified(false);
    }

    // A peer's cancel reaches what peers asked, whatever origin it writes:
    // a flood of cancels naming the drive module (every few ms, sent to the
    // interface) from before the drive stops until its stop is answered,
    // by its own stop request or by the interface's close, leaves the
    // drive's stop whole: each step of its stop sequence goes out once,
    // nothing of it is aborted or retried, and the stop is answered done.
    void aPeersCancelNamingTheDriveLeavesItsStopWhole_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::newRow("the drive's stop") << "Drive2:KM_DRIVE_STOP";
        QTest::newRow("the interface's close") << "CAN1:KM_COMM_CLOSE";
    }
    void aPeersCancelNamingTheDriveLeavesItsStopWhole()
    {
        QFETCH(QString, stop);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        const quint16 rcPort = RcClient::freePort();
        ZorModule *drive = openAndStart(window, dir, canAndDrive(sim, rcPort), "Drive2");
        QVERIFY(drive);
        send(drive, ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 3));
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=operation_enabled"), 10000);
        RcClient peer;
        QVERIFY2(peer.connectTo(rcPort), qPrintable(peer.errorString()));
        // The node answers each exchange of the stop after 40 ms: the
        // cancels surely meet the stop under way.
        QVERIFY(sim.command("NODE SET 2 sdodelay=40"));
        const int mark = sim.mark();

        const QString answered = QStringLiteral("^zorclient:1:[^:]*:[^:]*:%1:KS_(?!WAITING|INFO)")
                                     .arg(stop.section(':', 1));
        QString reply;
        QElapsedTimer flood;
        flood.start();
        for (int n = 0; reply.isEmpty() && flood.elapsed() < 20000;) {
            QByteArray cancels;
            for (int i = 0; i < 5; ++i)
                cancels += QStringLiteral("zorclient:%1:Drive2:CAN1:KM_CANCEL_INTERVIEWS:KS_REQUEST\n\n")
                               .arg(1000 + ++n)
                               .toLatin1();
            // The stop behind the first cancels.
            if (n == 5)
                cancels += QStringLiteral("zorclient:1:peer:%1:KS_REQUEST\n\n").arg(stop).toLatin1();
            peer.send(cancels);
            reply = peer.waitForFrame(answered, 2);
        }
        QVERIFY2(reply.contains(":KS_ANSWER") && !reply.contains("without"), qPrintable(reply));
        QCOMPARE(driveState(sim), QStringLiteral("state=switch_on_disabled"));
        const QStringList lines = sim.lines().mid(mark);
        const QStringList requests = lines.filter(QRegularExpression("^BUS c\\d+ t6028"));
        const QString sent = requests.join('|');
        QVERIFY2(requests.filter(QRegularExpression("t60282b4060")).size() >= 1, qPrintable(sent));
        QVERIFY2(requests.filter(QRegularExpression("t602823ff600000000000$")).size() == 1, qPrintable(sent));
        // No step broken off and sent again: each request (a write, the
        // statusword read after it) follows a different one, the node
        // having answered the one before.
        for (int i = 1; i < requests.size(); ++i)
            QVERIFY2(requests.at(i).section(' ', 2) != requests.at(i - 1).section(' ', 2), qPrintable(sent));
        QCOMPARE(lines.filter(QRegularExpression("^BUS c\\d+ t602880")), QStringList());
        window.project()->setModified(false);
    }

    // A drive module keeps the node id of the drive it runs: a change asked
    // for from a peer or from the module's panel (a request from its master
    // side, as the panel's cells send it) is refused with the reason while
    // the drive turns, and the stop then reaches that drive. An idle module
    // whose drive is stopped takes a new node id.
    void aRunningDriveKeepsItsNodeId_data()
    {
        QTest::addColumn<bool>("byPeer");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("running");
        QTest::newRow("a peer, another node") << true << "3" << true;
        QTest::newRow("a peer, no node id") << true << "0" << true;
        QTest::newRow("the panel, another node") << false << "3" << true;
        QTest::newRow("a peer, the same node") << true << " 2" << true;
        QTest::newRow("a peer, idle") << true << "3" << false;
    }
    void aRunningDriveKeepsItsNodeId()
    {
        QFETCH(bool, byPeer);
        QFETCH(QString, value);
        QFETCH(bool, running);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        const quint16 rcPort = RcClient::freePort();
        ZorModule *drive = nullptr;
        if (running) {
            drive = openAndStart(window, dir, canAndDrive(sim, rcPort), "Drive2");
            QVERIFY(drive);
            send(drive, ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 3));
            QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=operation_enabled"), 10000);
        } else {
            QVERIFY(openProject(window, dir, canAndDrive(sim, rcPort)));
            drive = window.project()->moduleOf(item(window.project(), "Drive2"));
            QVERIFY(drive);
        }
        RcClient peer;
        QVERIFY2(peer.connectTo(rcPort), qPrintable(peer.errorString()));
        const bool sameNode = value.trimmed() == "2";
        const bool refused = running && !sameNode;
        if (byPeer) {
            peer.send(("Drive2:KM_SETPROPERTY:KS_REQUEST:NodeId=" + value + "\n\n").toUtf8());
            const QString answer = peer.waitForFrame("^Drive2:KM_SETPROPERTY:KS_");
            QVERIFY2(!answer.isEmpty(), qPrintable(peer.frames().join('|')));
            if (refused)
                QCOMPARE(answer, QStringLiteral("Drive2:KM_SETPROPERTY:KS_FAIL:NodeId: refused: Drive2 drives node 2; "
                                                "stop it first"));
            else
                QVERIFY2(answer.startsWith("Drive2:KM_SETPROPERTY:KS_ANSWER:NodeId="), qPrintable(answer));
        } else {
            GatewayRecorderLike answers;
            connect(drive, &ZorModule::slaveOut, &answers, &GatewayRecorderLike::take, Qt::QueuedConnection);
            const ZorMessage change(KM_SETPROPERTY, KS_REQUEST, "NodeId=" + value);
            send(drive, change);
            QTRY_VERIFY(answers.stateOf(change) >= 0);
            QCOMPARE(answers.stateOf(change), int(KS_FAIL));
        }
        QCOMPARE(drive->property(QStringLiteral("NodeId")).trimmed(), refused || sameNode ? QStringLiteral("2") : value);
        if (!running) {
            window.project()->setModified(false);
            return;
        }
        // The stop goes to the drive the module runs.
        peer.send("Drive2:KM_DRIVE_STOP:KS_REQUEST\n\n");
        QVERIFY2(!peer.waitForFrame("^Drive2:KM_DRIVE_STOP:KS_ANSWER").isEmpty(), qPrintable(peer.frames().join('|')));
        QCOMPARE(driveState(sim), QStringLiteral("state=switch_on_disabled"));
        window.project()->setModified(false);
    }

    // An opening asked for while the interface closes (the close waits for
    // its drive's stop) is answered once the interface is open again, and
    // what came after it is served then, in order: a peer's close, bit-rate
    // change (meant for the closed interface), opening and frame; the
    // interface panel's Stop and, right after it, the sender panel's Play,
    // which asks to open and then to play. Nothing of it is answered before
    // the close has ended, and the frame goes out on the bus opened again.
    // A send sequence that plays when the close begins (the peer's) sends
    // nothing more once the drive's stop has begun.
    // A frame asked for after the close without an opening is held the
    // same way, so that nothing but the stop reaches the bus during the
    // close, and is refused by the closed interface once it has closed.
    void anOpenDuringACloseIsAnsweredOnceOpenAgain_data()
    {
        QTest::addColumn<bool>("byPeer");
        QTest::addColumn<bool>("reopen");
        QTest::newRow("a peer's close, bit rate, open and frame") << true << true;
        QTest::newRow("Stop, then Play on the sender panel") << false << true;
        QTest::newRow("a peer's close and frame") << true << false;
    }
    void anOpenDuringACloseIsAnsweredOnceOpenAgain()
    {
        QFETCH(bool, byPeer);
        QFETCH(bool, reopen);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        const quint16 rcPort = RcClient::freePort();
        QString modules = canAndDrive(sim, rcPort);
        modules.replace("<Baudrate>1M</Baudrate></properties></module>",
                        "<Baudrate>1M</Baudrate><SendSequence0>send 123h,2,ab cd</SendSequence0>"
                        "<SendSequence1>do\nsend 321h,1,01\ndelay 5\nloop</SendSequence1></properties>"
                        "<module type=\"cansender\" label=\"Sender\" panelVisible=\"1\"/></module>");
        ZorModule *drive = openAndStart(window, dir, modules, "Drive2");
        QVERIFY(drive);
        send(drive, ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 3));
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=operation_enabled"), 10000);
        ZorModule *can = window.project()->moduleOf(item(window.project(), "CAN1"));
        QVERIFY(can);
        RcClient peer;
        if (byPeer) {
            QVERIFY2(peer.connectTo(rcPort), qPrintable(peer.errorString()));
            sim.setCursor(sim.mark());
            peer.send("CAN1:KM_PLAYERCMD_PLAY:KS_REQUEST:1\n\n");
            QVERIFY(sim.waitForLine("^BUS c\\d+ t321101", 10000).hasMatch());
        }
        const int mark = sim.mark();

        if (byPeer) {
            if (reopen)
                peer.send("CAN1:KM_COMM_CLOSE:KS_REQUEST\n\nCAN1:KM_COMM_SET_BAUD:KS_REQUEST:1M\n\n"
                          "CAN1:KM_COMM_OPEN:KS_REQUEST\n\nCAN1:KM_CAN_FRAME:KS_REQUEST:123h,2,ab cd\n\n");
            else
                peer.send("CAN1:KM_COMM_CLOSE:KS_REQUEST\n\nCAN1:KM_CAN_FRAME:KS_REQUEST:123h,2,ab cd\n\n");
            QVERIFY2(!peer.waitForFrame(reopen ? "^CAN1:KM_CAN_FRAME:KS_ANSWER:" : "^CAN1:KM_CAN_FRAME:KS_FAIL", 15000)
                          .isEmpty(),
                     qPrintable(peer.frames().join('|')));
            // Each answered once, in the order asked, all done.
            QStringList answers;
            for (const QString &frame : peer.frames()) {
                if (frame.contains(QRegularExpression("^CAN1:KM_(COMM_CLOSE|COMM_SET_BAUD|COMM_OPEN|CAN_FRAME):")))
                    answers << frame.section(':', 1, 2);
            }
            if (reopen)
                QCOMPARE(answers, QStringList({"KM_COMM_CLOSE:KS_ANSWER", "KM_COMM_SET_BAUD:KS_ANSWER",
                                               "KM_COMM_OPEN:KS_ANSWER", "KM_CAN_FRAME:KS_ANSWER"}));
            else
                QCOMPARE(answers, QStringList({"KM_COMM_CLOSE:KS_ANSWER", "KM_CAN_FRAME:KS_FAIL"}));
        } else {
            window.selectPanel("CAN1");
            auto *panel = window.findChild<ZorContentCanInterface *>();
            QVERIFY(panel);
            auto *stop = panel->findChild<QPushButton *>("pushButtonStop");
            QTRY_VERIFY(stop->isEnabled());
            window.selectPanel("CAN1 - Sender");
            auto *play = window.findChild<QAction *>("actionPlay");
            QVERIFY(play);
            stop->click();
            play->trigger();
        }
        // The stop, the close, the opening again, and then the frame.
        sim.setCursor(mark);
        QVERIFY(sim.waitForLine("^BUS c\\d+ t60282b40600000000000", 10000).hasMatch());
        QVERIFY(sim.waitForLine("^CHANNEL \\d+ closed", 10000).hasMatch());
        if (reopen) {
            QVERIFY(sim.waitForLine("^CHANNEL \\d+ open", 10000).hasMatch());
            QVERIFY(sim.waitForLine("^BUS c\\d+ t1232abcd", 10000).hasMatch());
        }
        QCOMPARE(driveState(sim), QStringLiteral("state=switch_on_disabled"));
        if (reopen)
            QTRY_VERIFY(can->status() == 1 || can->status() == 2);
        else
            QCOMPARE(sim.lines().mid(mark).filter(QRegularExpression("^BUS c\\d+ t123")), QStringList());
        const QStringList lines = sim.lines().mid(mark);
        // (indexOf takes only whole lines that match.)
        const int stopAt = lines.indexOf(QRegularExpression("BUS c\\d+ t60282f606000.*"));
        const int closedAt = lines.indexOf(QRegularExpression("CHANNEL \\d+ closed"));
        QVERIFY(stopAt >= 0 && closedAt > stopAt);
        QCOMPARE(lines.mid(stopAt, closedAt - stopAt).filter(QRegularExpression("^BUS c\\d+ t321")), QStringList());
        window.project()->setModified(false);
    }

    // The close waits for its drives as long as their own stops may take
    // (their lines' time-outs), and says so while it waits. A drive that
    // answers its stop only slowly (seven answers 600 ms late) is stopped;
    // one gone from the bus is named with why in the interface's status
    // and on standard error, and the interface closes all the same: a
    // close asked for is not refused for a drive that cannot be reached.
    void aCloseWaitsForItsDrivesOwnStopBound_data()
    {
        QTest::addColumn<QString>("drive");
        QTest::addColumn<QString>("named");
        QTest::newRow("gone from the bus")
            << "NODE DEL 2"
            << "Closed without the stop of Drive2 (no answer from the drive): the drive may still be enabled";
        QTest::newRow("answering slowly") << "NODE SET 2 sdodelay=600" << "";
    }
    void aCloseWaitsForItsDrivesOwnStopBound()
    {
        QFETCH(QString, drive);
        QFETCH(QString, named);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1", "--quiet"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        QVERIFY(turning(window, dir, sim));
        ZorModule *can = window.project()->moduleOf(item(window.project(), "CAN1"));
        QVERIFY(sim.command(drive));
        QStringList shown;
        connect(can, &ZorModule::slaveOut, &window, [&shown](const ZorMessage &message) {
            if (message.msgType() == KM_INFOTEXT)
                shown << message.data().toString();
        });
        int answer = -1;
        const QStringList said = warningsDuring("CAN1", [&] { answer = closeInterface(can); });
        QCOMPARE(answer, int(KS_ANSWER));
        QTRY_COMPARE(can->status(), 0);
        QVERIFY2(shown.contains("Stopping Drive2 before the interface closes (at most 13.5 s)"),
                 qPrintable(shown.join('\n')));
        if (named.isEmpty()) {
            QCOMPARE(can->infoText(), QStringLiteral("Idle"));
            QCOMPARE(said, QStringList());
            QCOMPARE(driveState(sim), QStringLiteral("state=switch_on_disabled"));
        } else {
            QCOMPARE(can->infoText(), named);
            QCOMPARE(said, QStringList{"CAN1: " + named});
        }
        window.project()->setModified(false);
    }

    // A drive that another master enabled behind its idle module (frames
    // of a peer on the bus), and whose node then answers no SDO (stopped by
    // NMT, a silent SDO server, a gateway that stalls for 6 s and keeps the
    // connection): its state is not known, and every way of stopping it
    // says that the stop did not reach it, on standard error and in the
    // status (a removal and a new project in the window too); none answers
    // the stop done, and the drive is still enabled when the test looks.
    // The removal of the idle module stops a drive that answers, as the
    // others do.
    void aStopThatDoesNotReachTheDriveIsNamed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("node");
        QTest::newRow("removal, the drive answers") << "removal" << "answers";
        QTest::newRow("removal, NMT stopped") << "removal" << "nmt stopped";
        QTest::newRow("Esc, NMT stopped") << "Esc" << "nmt stopped";
        QTest::newRow("F12, silent SDO server") << "F12" << "silent";
        QTest::newRow("Esc, gateway stalled") << "Esc" << "stalled";
        QTest::newRow("close, gateway stalled") << "close" << "stalled";
        QTest::newRow("SIGTERM, silent SDO server") << "SIGTERM" << "silent";
        QTest::newRow("New, NMT stopped") << "New" << "nmt stopped";
        // The connection to the gateway lost: the module promises the stop
        // for when it is back, which the program's end cannot keep.
        QTest::newRow("SIGTERM, connection lost") << "SIGTERM" << "lost";
    }
    void aStopThatDoesNotReachTheDriveIsNamed()
    {
        QFETCH(QString, how);
        QFETCH(QString, node);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        const WarningsSaid warnings({"Drive", "CAN1"});
        const QStringList &said = WarningsSaid::said();
        const bool reached = node == "answers";
        const bool lost = node == "lost";
        const QString failed =
            QStringLiteral("Drive2: %1; the drive may still be enabled")
                .arg(lost ? QStringLiteral("no connection to the bus (CAN1)") : QStringLiteral("no answer from the drive"));
        const QString status =
            lost            ? QStringLiteral("State unknown: no connection to the bus (CAN1); the stop goes out once it is back")
            : how == "close" ? QStringLiteral("State unknown: the bus is closed (CAN1); the stop goes out once it is open")
                            : QStringLiteral("State unknown: no answer from the drive; the stop goes out once it answers");
        GatewayRecorderLike answers;
        Boxes boxes;
        {
            Quorvane window;
            window.show();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QVERIFY(openProject(window, dir, canAndDrive(sim)));
            QPointer<ZorModule> drive = window.project()->moduleOf(item(window.project(), "Drive2"));
            ZorModule *can = window.project()->moduleOf(item(window.project(), "CAN1"));
            QVERIFY(drive && can);
            connect(drive, &ZorModule::slaveOut, &answers, &GatewayRecorderLike::take, Qt::QueuedConnection);
            // Open (1), not only opening.
            QTRY_COMPARE_WITH_TIMEOUT(can->status(), 1, 10000);
            // Another master on the bus: profile velocity at 800, then
            // shutdown, switch on, enable.
            for (const char *data : {"2f60600003000000", "23ff600020030000", "2b40600006000000", "2b40600007000000",
                                     "2b4060000f000000"})
                QVERIFY(sim.inject(QStringLiteral("t6028") + data));
            QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=operation_enabled"), 10000);
            QCOMPARE(drive->status(), 0);
            if (node == "nmt stopped")
                QVERIFY(sim.command("NMT 2 2"));
            else if (node == "silent")
                QVERIFY(sim.command("NODE SET 2 silent=1"));
            else if (node == "stalled")
                QVERIFY(sim.command("WHEN ^BUS\\sc\\d+\\st602840416000 STALL 6000"));
            else if (lost) {
                QVERIFY(sim.drop(true));
                QTRY_VERIFY_WITH_TIMEOUT(can->status() >= 1000, 10000);
            }

            if (how == "removal") {
                QVERIFY(window.appControl("removemodule,Drive2"));
                QVERIFY(!drive);
            } else if (how == "close") {
                QCOMPARE(closeInterface(can), int(KS_ANSWER));
                const QString named =
                    QStringLiteral("Closed without the stop of Drive2 (no answer from the drive): the drive may "
                                   "still be enabled");
                QTRY_COMPARE(can->infoText(), named);
                QVERIFY2(said.contains("CAN1: " + named), qPrintable(said.join('\n')));
            } else if (how == "New") {
                window.project()->setModified(false);
                QVERIFY(window.appControl("new"));
                QVERIFY(!drive);
            } else if (how == "SIGTERM") {
                ZorExitSignals exits;
                if (!exits.isWatching())
                    QSKIP("the system's end signals cannot be watched here");
                QCOMPARE(endBySigterm(exits, &window), 0);
            } else {
                QTreeView *tree = window.findChild<QTreeView *>("treeView");
                tree->setFocus();
                QTRY_VERIFY(tree->hasFocus());
                QTest::keyClick(tree, how == "Esc" ? Qt::Key_Escape : Qt::Key_F12);
            }
            if (!reached && drive)
                QTRY_COMPARE_WITH_TIMEOUT(drive->infoText(), status, 10000);
            if (!reached && how != "close")
                QTRY_VERIFY2_WITH_TIMEOUT(said.contains(failed), qPrintable(said.join('\n')), 10000);
            if (reached)
                QVERIFY2(said.filter("Drive2").isEmpty(), qPrintable(said.join('\n')));
            // What a removal or a new project left is said in the window too.
            if (!reached && (how == "removal" || how == "New"))
                QTRY_VERIFY2(boxes.texts().contains(failed), qPrintable(boxes.texts().join('\n')));
            if (reached)
                QCOMPARE(boxes.texts(), QStringList());
            const auto stopAnswers = [&answers] {
                QList<int> states;
                for (const ZorMessage &answer : qAsConst(answers.seen)) {
                    if (answer.msgType() == KM_DRIVE_STOP && !answer.isRequest())
                        states << answer.msgState();
                }
                return states;
            };
            QTRY_VERIFY(!stopAnswers().isEmpty());
            for (int state : stopAnswers())
                QCOMPARE(state, int(reached ? KS_ANSWER : KS_FAIL));
            window.project()->setModified(false);
        }
        // Named by the stop, and again by the window's end after Esc and
        // F12; once where an end is the stop (the end after an end signal
        // stops the drive again but does not name it again). The close
        // named it under its own label, and the end after it finds the bus
        // closed.
        if (!reached) {
            const int namings = how == "close" ? 0 : how == "Esc" || how == "F12" ? 2 : 1;
            QCOMPARE(said.filter(failed).size(), namings);
        }
        QCOMPARE(said.filter("stopped: Drive2"), QStringList());
        QCOMPARE(said.filter("once it is back"), QStringList());
        // The gateway serves the test again once its stall is over.
        QVERIFY(sim.command("PING", nullptr, 10000));
        QCOMPARE(driveState(sim), reached ? QStringLiteral("state=switch_on_disabled")
                                          : QStringLiteral("state=operation_enabled"));
    }

    // A close while the drive is being switched on (its start-up still on
    // the bus, slowed down here) waits for the drive: the start is stopped
    // and the drive module ends idle, not in an error of a start cut off.
    void closingDuringTheStartWaitsForTheDrive()
    {
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1 sdodelay=250", "--quiet"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        ZorModule *drive = openAndAskToStart(window, dir, canAndDrive(sim), "Drive2");
        QVERIFY(drive);
        ZorModule *can = window.project()->moduleOf(item(window.project(), "CAN1"));
        // "Init": the start-up interview runs (status 1000 alone is also
        // the opening of communication before it).
        QTRY_COMPARE_WITH_TIMEOUT(drive->infoText(), QStringLiteral("Init"), 20000);
        QCOMPARE(closeInterface(can), int(KS_ANSWER));
        QTRY_COMPARE(can->status(), 0);
        QTRY_COMPARE(drive->status(), 0);
        QVERIFY(driveState(sim) != QLatin1String("state=operation_enabled"));
        window.project()->setModified(false);
    }

    // The session's end (a log-off, a shutdown: the session manager asks
    // the program to commit its data) stops the turning drive through the
    // program's way out for an end from outside, while the program runs.
    void sessionEndStopsTheTurningDrive()
    {
        auto *manager = qApp->findChild<QSessionManager *>();
        if (!manager)
            QSKIP("Qt has no session manager here");
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        ZorModule *drive = turning(window, dir, sim);
        QVERIFY(drive);
        ZorExitSignals exits;
        exits.followWindow(&window);
        const int mark = sim.mark();
        emit qApp->commitDataRequest(*manager);
        QCOMPARE(driveState(sim), QStringLiteral("state=switch_on_disabled"));
        QCOMPARE(drive->status(), 0);
        sim.setCursor(mark);
        QVERIFY(sim.waitForLine(QStringLiteral("^BUS c\\d+ t60282b40600007000000")).hasMatch());
        QVERIFY(window.project()->moduleOf(item(window.project(), "CAN1"))->status() != 0);
        window.project()->setModified(false);
    }

    // A drive module that an edit removes while it downloads into its drive
    // is stopped before it goes, and what its stop left on the drive (told
    // in its answer, which comes a moment after its status went idle) is
    // said: its panel goes with it, and with it the warning it showed.
    void removingADownloadingDriveSaysWhatItsStopLeft()
    {
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1", "--quiet"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        // 400 KB of firmware, long enough to be under way when the edit
        // comes.
        QVERIFY(writeFile(dir.filePath("firmware.bin"), BusLogTesting::firmwareRecords(100, 4080)));
        Quorvane window;
        QVERIFY(openProject(window, dir, canAndDrive(sim)));
        ZorModule *drive = window.project()->moduleOf(item(window.project(), "Drive2"));
        QVERIFY(drive);
        send(drive, ZorMessage(KM_DRIVE_DOWNLOAD_START, KS_REQUEST, "b," + dir.filePath("firmware.bin")));
        QTRY_VERIFY_WITH_TIMEOUT(drive->infoText().contains(QLatin1Char('%')), 30000);
        bool removed = false;
        const QStringList said = warningsDuring("Drive2", [&] { removed = window.appControl("removemodule,Drive2"); });
        QVERIFY(removed);
        QVERIFY(!item(window.project(), "Drive2").isValid());
        QCOMPARE(said.filter(QRegularExpression("^Drive2: Download stopped - \\S")).size(), 1);
        QCOMPARE(said.filter("did not stop"), QStringList());
        window.project()->setModified(false);
    }

    // A script that waits in a call it cannot leave holds nothing: a
    // socket read to a peer that never answers, or a native call that
    // keeps the interpreter lock (as a long computation inside the library
    // does; here a read through ctypes.PyDLL that the peer ends). The
    // window's stop ends the script's run by force within its bound and
    // answers its stop failed with the reason, module name first, while the
    // window goes on taking input, and stops the turning drive; the
    // window's Exit, SIGTERM, a new project and the module's removal end
    // within their bounds, the window taking input while they wait for the
    // script, the drive stopped, and name the script that was in its call.
    // A script whose own thread waits for a thread of its in such a call
    // takes its stop there, and its process ends that thread: nothing is
    // named. An Exit while a New waits closes the window once the New is
    // done; a second Exit while the window's own waits changes nothing.
    // Whichever way, the script's process and what it started are gone.
    void aScriptInACallItCannotLeaveHoldsNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("call");
        // The script's own thread in a native call that lets the
        // interpreter lock go (as a socket read does) or keeps it; or a
        // thread it started in such a call, while it waits for that thread
        // and a process it started runs.
        const QString read = QStringLiteral("ctypes.CDLL(LIB).zorSignalThenWait(s.fileno())\n");
        const QString locked = QStringLiteral("ctypes.PyDLL(LIB).zorSignalThenWait(s.fileno())\n");
        const QString worker = QStringLiteral(
            "p = subprocess.Popen('sleep MARK; true', shell=True)\n"
            "t = threading.Thread(target=ctypes.CDLL(LIB).zorSignalThenWait, args=(s.fileno(),), name='reader')\n"
            "t.start()\nt.join()\n");
        for (const char *how : {"Esc, then Exit", "SIGTERM", "New", "removal"}) {
            QTest::addRow("%s, socket read", how) << QString::fromLatin1(how).section(',', 0, 0) << read;
            QTest::addRow("%s, interpreter lock kept", how) << QString::fromLatin1(how).section(',', 0, 0) << locked;
            QTest::addRow("%s, a thread it started, and a process", how) << QString::fromLatin1(how).section(',', 0, 0)
                                                                        << worker;
        }
        QTest::newRow("Exit during a New, interpreter lock kept") << "Exit during New" << locked;
        QTest::newRow("Exit during Exit, interpreter lock kept") << "Exit during Exit" << locked;
    }
    void aScriptInACallItCannotLeaveHoldsNothing()
    {
        QFETCH(QString, how);
        QFETCH(QString, call);
        if (how == "Esc")
            how = "Exit";
        const bool inAThread = call.contains("threading");
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1", "--quiet"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        QTcpServer instrument;
        QVERIFY(instrument.listen(QHostAddress::LocalHost));
        // A command line no other process has.
        const QByteArray mark = "61." + QByteArray::number(QRandomGenerator::global()->bounded(100000, 999999));
        QVERIFY(writeFile(dir.filePath("blocked.py"),
                          QStringLiteral("import ctypes, socket, subprocess, threading\n"
                                         "s = socket.create_connection(('127.0.0.1', %1))\n%2")
                              .arg(instrument.serverPort())
                              .arg(QString(call)
                                       .replace("LIB", PythonRuntime::pythonStringLiteral(ZOR_BLOCKING_CALL_LIB))
                                       .replace("MARK", QString::fromLatin1(mark)))
                              .toUtf8()));
        // The script's own thread takes a stop in a join; one in a call that
        // does not return does not.
        const QString reason = inAThread ? QString() : QStringLiteral("the script did not stop: it waits in a call it cannot leave");
        const QString named = inAThread ? QString() : QStringLiteral("Auto1: ") + reason;
        const WarningsSaid warnings({"Auto1", "Drive"});
        const QStringList &said = WarningsSaid::said();
        QPointer<ZorModule> script;
        QTcpSocket *peer = nullptr;
        const qint64 scriptBoundMs = 3000;
        QElapsedTimer clock;
        {
            Quorvane window;
            window.show();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            ZorModule *drive = openAndStart(
                window, dir,
                canAndDrive(sim)
                    + QStringLiteral("  <module type=\"automation\" label=\"Auto1\" description=\"script\">"
                                     "<properties><ScriptFileName>%1</ScriptFileName></properties></module>\n")
                          .arg(dir.filePath("blocked.py")),
                "Drive2");
            QVERIFY(drive);
            send(drive, ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 3));
            QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=operation_enabled"), 10000);
            script = window.project()->moduleOf(item(window.project(), "Auto1"));
            QVERIFY(script);
            GatewayRecorderLike answers;
            connect(script, &ZorModule::slaveOut, &answers, &GatewayRecorderLike::take, Qt::QueuedConnection);
            send(script, ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, "1"));
            QTRY_VERIFY_WITH_TIMEOUT(instrument.hasPendingConnections(), 20000);
            peer = instrument.nextPendingConnection();
            // The script (or its thread) is in its call once the peer has
            // its signal: the call sends it before it waits.
            QTRY_VERIFY_WITH_TIMEOUT(peer->bytesAvailable() > 0, 10000);

            // The window's event loop runs while the end waits for the
            // script; an Exit asked during that wait comes from it.
            int ticksWaiting = 0;
            int reentered = 0;
            QTimer tickWaiting;
            connect(&tickWaiting, &QTimer::timeout, [&] {
                if (window.project() && window.project()->isWaitingForScripts())
                    ++ticksWaiting;
            });
            tickWaiting.start(50);
            if (how.startsWith("Exit during")) {
                connect(window.project(), &QuorvaneProject::scriptsWaitBegun, &window, [&] {
                    if (reentered++ > 0)
                        return;
                    // Qt drops a close asked while the window's own goes on.
                    if (how == "Exit during New")
                        QVERIFY(!window.close());
                    else
                        window.close();
                }, Qt::QueuedConnection);
            }
            clock.start();
            if (how == "Exit") {
                // The window's stop: the script's stop is answered failed
                // within its bound, the window taking input meanwhile, and
                // the drive is stopped.
                QTreeView *tree = window.findChild<QTreeView *>("treeView");
                tree->setFocus();
                QTRY_VERIFY(tree->hasFocus());
                const ZorMessage stop(KM_SCRIPT_CONTROL, KS_REQUEST, "0");
                send(script, stop);
                QTest::keyClick(tree, Qt::Key_Escape);
                int ticks = 0;
                QTimer tick;
                connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
                tick.start(50);
                QTRY_VERIFY_WITH_TIMEOUT(answers.stateOf(stop) >= 0, scriptBoundMs + 3000);
                QCOMPARE(answers.stateOf(stop), int(inAThread ? KS_ANSWER : KS_FAIL));
                for (const ZorMessage &m : qAsConst(answers.seen))
                    if (m == stop && !m.isRequest() && !inAThread)
                        QCOMPARE(m.data().toString(), named);
                if (!inAThread)
                    QVERIFY2(ticks >= scriptBoundMs / 50 / 3, qPrintable(QString::number(ticks)));
                QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=switch_on_disabled"), 10000);
                QString status = inAThread ? QStringLiteral("Stopped by User") : reason;
                status[0] = status.at(0).toUpper();
                QTRY_COMPARE(item(window.project(), "Auto1").data(ZorAbstractDomModel::StatusTextRole).toString(),
                             status);
                clock.restart();
                QVERIFY(window.close());
            } else if (how == "SIGTERM") {
                ZorExitSignals exits;
                if (!exits.isWatching())
                    QSKIP("the system's end signals cannot be watched here");
                QCOMPARE(endBySigterm(exits, &window), 0);
            } else if (how == "New" || how == "Exit during New") {
                window.project()->setModified(false);
                QVERIFY(window.appControl("new"));
                QVERIFY(!item(window.project(), "Auto1").isValid());
                // Refused while the New waited; carried out after it.
                if (how == "Exit during New") {
                    QVERIFY(reentered > 0);
                    QTRY_VERIFY(!window.isVisible());
                }
            } else if (how == "Exit during Exit") {
                window.project()->setModified(false);
                QVERIFY(window.close());
                QVERIFY(reentered > 0);
                QVERIFY(!window.isVisible());
            } else {
                QVERIFY(window.appControl("removemodule,Auto1"));
                QVERIFY(!item(window.project(), "Auto1").isValid());
                // Removing the script leaves the drive as it was.
                QCOMPARE(driveState(sim), QStringLiteral("state=operation_enabled"));
            }
            if (how != "SIGTERM" && how != "Exit" && !inAThread)
                QVERIFY2(ticksWaiting >= scriptBoundMs / 50 / 3, qPrintable(QString::number(ticksWaiting)));
            if (window.project())
                window.project()->setModified(false);
        }
        if (inAThread)
            QVERIFY2(said.filter("did not stop").isEmpty(), qPrintable(said.join('\n')));
        else
            QVERIFY2(said.contains(named), qPrintable(said.join('\n')));
        // Whichever way, the window is gone with its project within the
        // drives' stop (2 s at most), the script's bound and what the rest
        // of the end takes, and the drive is stopped.
        QVERIFY2(clock.elapsed() < 2000 + scriptBoundMs + 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(driveState(sim), QStringLiteral("state=switch_on_disabled"));
        // The script's process ended with its run, and what it started,
        // its connection to the peer with it; the module's thread ended.
        QTRY_VERIFY(ZorTest::processesWith(mark).isEmpty());
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(!script || script->isFinished());
    }

    // A drive that the interface's close named as maybe still enabled (its
    // node silent, the stop unreported within the close's bound) is owed
    // its stop while the interface is closed: Esc, F12, a peer's stop and
    // the module's removal each say that the bus is closed and that the
    // drive may still be enabled, and none answers the stop done. Once the
    // interface is open again the owed stop goes out and the drive ends
    // switched off; a removed module owes nothing any more, and said so.
    void aStopWhileTheInterfaceIsClosedIsOwedUntilItOpens_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << "Esc";
        QTest::newRow("F12") << "F12";
        QTest::newRow("a peer's stop") << "peer";
        QTest::newRow("removal") << "removal";
    }
    void aStopWhileTheInterfaceIsClosedIsOwedUntilItOpens()
    {
        QFETCH(QString, how);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1", "--quiet"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        const WarningsSaid warnings({"Drive2", "CAN1"});
        const QStringList &said = WarningsSaid::said();
        const QString owed =
            QStringLiteral("State unknown: the bus is closed (CAN1); the stop goes out once it is open");
        const QString named = QStringLiteral("Drive2: the bus is closed (CAN1); the drive may still be enabled");
        Quorvane window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const quint16 rcPort = RcClient::freePort();
        QPointer<ZorModule> drive = openAndStart(window, dir, canAndDrive(sim, rcPort), "Drive2");
        QVERIFY(drive);
        send(drive, ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 3));
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=operation_enabled"), 10000);
        ZorModule *can = window.project()->moduleOf(item(window.project(), "CAN1"));
        QVERIFY(can);
        GatewayRecorderLike answers;
        connect(drive, &ZorModule::slaveOut, &answers, &GatewayRecorderLike::take, Qt::QueuedConnection);

        // The node stops answering: the close names the drive and closes.
        QVERIFY(sim.command("NODE SET 2 silent=1"));
        QCOMPARE(closeInterface(can), int(KS_ANSWER));
        QTRY_VERIFY2(can->infoText().contains("may still be enabled"), qPrintable(can->infoText()));
        QTRY_COMPARE_WITH_TIMEOUT(drive->infoText(), owed, 10000);
        QVERIFY(sim.command("NODE SET 2 silent=0"));
        QCOMPARE(driveState(sim), QStringLiteral("state=operation_enabled"));

        RcClient peer;
        if (how == "peer") {
            QVERIFY2(peer.connectTo(rcPort), qPrintable(peer.errorString()));
            peer.send("Drive2:KM_DRIVE_STOP:KS_REQUEST\n\n");
            const QString reply = peer.waitForFrame("^Drive2:KM_DRIVE_STOP:KS_(?!REQUEST|WAITING|INFO)");
            QCOMPARE(reply, QStringLiteral("Drive2:KM_DRIVE_STOP:KS_FAIL:the bus is closed (CAN1)"));
        } else if (how == "removal") {
            QVERIFY(window.appControl("removemodule,Drive2"));
            QVERIFY(!drive);
            QVERIFY2(said.contains(named), qPrintable(said.join('\n')));
            window.project()->setModified(false);
            return;
        } else {
            QTreeView *tree = window.findChild<QTreeView *>("treeView");
            tree->setFocus();
            QTRY_VERIFY(tree->hasFocus());
            QTest::keyClick(tree, how == "Esc" ? Qt::Key_Escape : Qt::Key_F12);
            QTRY_VERIFY2_WITH_TIMEOUT(said.contains(named), qPrintable(said.join('\n')), 10000);
        }
        // Answered failed, and owed still: nothing reached the drive.
        QTRY_VERIFY(std::any_of(answers.seen.cbegin(), answers.seen.cend(), [](const ZorMessage &m) {
            return m.msgType() == KM_DRIVE_STOP && !m.isRequest();
        }));
        for (const ZorMessage &m : qAsConst(answers.seen)) {
            if (m.msgType() == KM_DRIVE_STOP && !m.isRequest())
                QCOMPARE(m.msgState(), int(KS_FAIL));
        }
        QTRY_COMPARE(drive->infoText(), owed);
        QVERIFY(drive->status() != 0);
        QCOMPARE(driveState(sim), QStringLiteral("state=operation_enabled"));

        // Open again: the owed stop goes out.
        send(can, ZorMessage(KM_COMM_OPEN, KS_REQUEST));
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=switch_on_disabled"), 15000);
        QTRY_COMPARE(drive->status(), 0);
        QCOMPARE(sim.nodeValue(2, 0x60ff, 0), QByteArray(4, '\0'));
        window.project()->setModified(false);
    }

    // An idle drive module that finds its drive enabled by another master
    // stops it; where its node answers late (700 ms each), that stop takes
    // seconds, and a new project, a removal or an end signal waits for it
    // as long as the drive's own stop bound allows: the drive ends
    // switched off with target velocity 0, and nothing is named.
    void anIdleDrivesSlowStopIsFinishedBeforeAnEnd_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("New") << "New";
        QTest::newRow("removal") << "removal";
        QTest::newRow("SIGTERM") << "SIGTERM";
    }
    void anIdleDrivesSlowStopIsFinishedBeforeAnEnd()
    {
        QFETCH(QString, how);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1", "--quiet"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        const WarningsSaid warnings({"Drive"});
        const QStringList &said = WarningsSaid::said();
        Boxes boxes;
        {
            Quorvane window;
            QVERIFY(openProject(window, dir, canAndDrive(sim)));
            QPointer<ZorModule> drive = window.project()->moduleOf(item(window.project(), "Drive2"));
            ZorModule *can = window.project()->moduleOf(item(window.project(), "CAN1"));
            QVERIFY(drive && can);
            QTRY_COMPARE_WITH_TIMEOUT(can->status(), 1, 10000);
            // Another master enables the drive at 800.
            for (const char *data : {"2f60600003000000", "23ff600020030000", "2b40600006000000", "2b40600007000000",
                                     "2b4060000f000000"})
                QVERIFY(sim.inject(QStringLiteral("t6028") + data));
            QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=operation_enabled"), 10000);
            QCOMPARE(drive->status(), 0);
            QVERIFY(sim.command("NODE SET 2 sdodelay=700"));
            if (how == "New") {
                window.project()->setModified(false);
                QVERIFY(window.appControl("new"));
            } else if (how == "removal") {
                QVERIFY(window.appControl("removemodule,Drive2"));
            } else {
                ZorExitSignals exits;
                if (!exits.isWatching())
                    QSKIP("the system's end signals cannot be watched here");
                QCOMPARE(endBySigterm(exits, &window), 0);
            }
            QVERIFY(!drive || how == "SIGTERM");
            QCOMPARE(driveState(sim), QStringLiteral("state=switch_on_disabled"));
            QCOMPARE(sim.nodeValue(2, 0x60ff, 0), QByteArray(4, '\0'));
            QCOMPARE(said.filter(QRegularExpression("did not report|without its stop|may still be enabled")),
                     QStringList());
            QCOMPARE(boxes.texts(), QStringList());
            if (window.project())
                window.project()->setModified(false);
        }
    }

    // A peer's stop of a running drive crossed with an edit of the tree
    // that leaves the drive's link as it was (an unrelated module removed,
    // added or renamed 0, 20 or 200 ms later, the node answering promptly
    // or 150 ms late): the stop is answered, within its bound at the
    // latest; done, the drive is switched off, failed, the module says
    // that the drive may still be enabled. Then Esc stops the drive,
    // enabled again where the stop was done.
    void aStopCrossedWithATreeEditIsAnsweredAndEscStillStops_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<int>("sdoDelayMs");
        for (const char *edit : {"remove", "add", "rename"}) {
            QTest::addRow("%s at once, prompt node", edit) << edit << 0 << 0;
            QTest::addRow("%s 20 ms later, node 150 ms late", edit) << edit << 20 << 150;
            QTest::addRow("%s 200 ms later, node 150 ms late", edit) << edit << 200 << 150;
        }
    }
    void aStopCrossedWithATreeEditIsAnsweredAndEscStillStops()
    {
        QFETCH(QString, edit);
        QFETCH(int, afterMs);
        QFETCH(int, sdoDelayMs);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1", "--quiet"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const quint16 rcPort = RcClient::freePort();
        ZorModule *drive = openAndStart(window, dir,
                                        canAndDrive(sim, rcPort)
                                            + "  <module type=\"commchannel\" label=\"Channel\" description=\"other\">"
                                              "<properties><CommChannel>sim</CommChannel></properties></module>\n",
                                        "Drive2");
        QVERIFY(drive);
        send(drive, ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 3));
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=operation_enabled"), 10000);
        if (sdoDelayMs > 0)
            QVERIFY(sim.command(QStringLiteral("NODE SET 2 sdodelay=%1").arg(sdoDelayMs)));
        RcClient peer;
        QVERIFY2(peer.connectTo(rcPort), qPrintable(peer.errorString()));
        peer.send("Drive2:KM_DRIVE_STOP:KS_REQUEST\n\n");
        QTest::qWait(afterMs);
        if (edit == "remove") {
            QVERIFY(window.appControl("removemodule,Channel"));
        } else if (edit == "add") {
            QString result;
            QVERIFY2(window.appControl("addmodule,datalog_plot,Scope2", result), qPrintable(result));
        } else {
            QVERIFY(window.project()->renameModule("Channel 2", item(window.project(), "Channel")));
        }
        // Done, or failed with why (the gateway that held it gone), the
        // module then saying that the drive may still be enabled.
        const QString reply = peer.waitForFrame("^Drive2:KM_DRIVE_STOP:KS_(?!REQUEST|WAITING|INFO)", 15000);
        QVERIFY2(reply.startsWith("Drive2:KM_DRIVE_STOP:KS_ANSWER")
                     || reply.startsWith("Drive2:KM_DRIVE_STOP:KS_FAIL:no answer"),
                 qPrintable(peer.frames().join('|')));
        if (reply.contains(":KS_FAIL:")) {
            QTRY_VERIFY2(drive->infoText().contains("may still be enabled"), qPrintable(drive->infoText()));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(drive->status(), 0, 5000);
            QCOMPARE(driveState(sim), QStringLiteral("state=switch_on_disabled"));
            QCOMPARE(sim.nodeValue(2, 0x60ff, 0), QByteArray(4, '\0'));
            // Enabled again, for Esc to stop.
            send(drive, ZorMessage(KM_DRIVE_START, KS_REQUEST));
            QTRY_COMPARE_WITH_TIMEOUT(drive->status(), 1, 20000);
            send(drive, ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 3));
            QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=operation_enabled"), 10000);
        }
        QTreeView *tree = window.findChild<QTreeView *>("treeView");
        tree->setFocus();
        QTRY_VERIFY(tree->hasFocus());
        QTest::keyClick(tree, Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=switch_on_disabled"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(drive->status(), 0, 15000);
        QCOMPARE(sim.nodeValue(2, 0x60ff, 0), QByteArray(4, '\0'));
        window.project()->setModified(false);
    }

    // A linear drive on its own controller is a drive too: closing the
    // project quits its power before the module goes.
    void closingStopsALinearDrive()
    {
        ScriptedLinearController controller;
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        QVERIFY(openAndStart(window, dir,
                             QStringLiteral("  <module type=\"drive_xenax\" label=\"X1\" description=\"linear\">"
                                            "<properties><CommChannel>%1</CommChannel><OperationMode>0</OperationMode>"
                                            "</properties></module>\n")
                                 .arg(controller.endpoint()),
                             "X1"));
        controller.clearCommands();

        window.project()->setModified(false);
        QVERIFY(window.appControl("new"));
        QVERIFY2(controller.commands().contains(QStringLiteral("PQ")), qPrintable(controller.commands().join(' ')));
    }
};

ZOR_TEST(TestCloseStopsDrives)
#include "tst_closestopsdrives.moc"
