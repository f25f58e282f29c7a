// Whatever handed a CANopen gateway work, or moved a drive behind its
// module's back, one stop command ends it on the bus: a script's interview
// of Wait lines, a script's long write, a send sequence, the object
// editor's list through the drive, a remote peer's interview, a node
// module's list, the test cycle and the two-axis module, each stopped by Esc
// and by F12 in the real window. The live demo project on the simulated
// gateway with its four nodes; drive 2 (and drive 3 for the modules that
// move both) is enabled by the thing itself, the drive modules stay idle
// where the thing goes round them. From the stop on, the bus carries to the
// drives their stop sequences, reads and aborts, nothing else, for 3 s, and
// the drives end switched off. A script's own Stop ends its interviews the
// same way, and leaves the drives as the script had set them.
//
// A stop while the connection to the gateway is lost leaves the drive's
// state unknown, and stops the drive once the connection is back. Stopped,
// a drive holds no target velocity.
//
// A remote peer's own message ids decide nothing: the stop reaches what the
// peer sent before it and serves what it sends after, with ids from 1 as
// from 900001.
//
// Then the program's end after a stop that failed (the drive silent): the
// window's Exit and SIGTERM send the drive its whole stop sequence once it
// answers again, and name it in standard error when it stays silent.
#include "rcclient.h"
#include "simgateway.h"
#include "windowtesting.h"
#include "zorabstractdommodel.h"
#include "zorexitsignals.h"
#include "zortemphome.h"
#include "zortest.h"

#include <QTreeView>
#include <QtTest>

using namespace WindowTesting;

namespace {


// The writes that enable drive 2 in profile velocity mode at 800 rpm, as
// interview lines.
const char *const PathEnableLines = "SDOWriteObject:1000:0:2,6060h,0h,integer8,3\n"
                                "SDOWriteObject:1000:0:2,60ffh,0h,integer32,800\n"
                                "SDOWriteObject:1000:0:2,6040h,0h,unsigned16,6\n"
                                "SDOWriteObject:1000:0:2,6040h,0h,unsigned16,7\n"
                                "SDOWriteObject:1000:0:2,6040h,0h,unsigned16,15\n";

// The same as an object list.
const char *const PathEnableList = "w,6060h,0h,integer8,3\n"
                               "w,60ffh,0h,integer32,800\n"
                               "w,6040h,0h,unsigned16,6\n"
                               "w,6040h,0h,unsigned16,7\n"
                               "w,6040h,0h,unsigned16,15\n";

// A text long enough to take many segments.
QString pathLongText(int size)
{
    QString text;
    text.reserve(size);
    for (int i = 0; i < size; ++i)
        text += QChar('a' + i % 26);
    return text;
}

// Empty when the frames are reads, aborts and the stop sequence (its writes
// in order, a 60FFh := 0 after them allowed), and nothing else, but for
// the segments of a download that were on their way to the bus when the
// stop came, up to its abort; else what is wrong. Without `stopped` the
// stop sequence must not be there either.
QString pathOnlyStopReadsAndAborts(const QStringList &frames, bool stopped = true)
{
    QStringList writes;
    bool ended = false;
    for (const QString &frame : frames) {
        const int command = frame.left(2).toInt(nullptr, 16);
        if (command == 0x40)
            continue;
        if (command == 0x80 || DriveStopWrites.contains(frame) || frame == DriveVelocityZero)
            ended = true;
        if (command == 0x80 || (command < 0x20 && !ended))
            continue;
        if (!DriveStopWrites.contains(frame) && frame != DriveVelocityZero)
            return QStringLiteral("%1 is no part of the stop sequence").arg(frame);
        writes << frame;
    }
    if (writes.value(writes.size() - 1) == DriveVelocityZero)
        writes.removeLast();
    if (writes != (stopped ? DriveStopWrites : QStringList()))
        return QStringLiteral("the stop sequence's writes are %1").arg(writes.join(QLatin1Char(' ')));
    return QString();
}

int pathSegmentsOf(const QStringList &frames)
{
    return frames.filter(QRegularExpression(QStringLiteral("^[01][0-9a-f]"))).size();
}

} // namespace

class TestStopEveryPath : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;

    static void send(ZorModule *module, ZorMessage message)
    {
        message.setOrigin(QStringLiteral("GUI"));
        QMetaObject::invokeMethod(module, "slaveIn", Qt::QueuedConnection, Q_ARG(ZorMessage, message));
    }

    // The live demo on the simulated gateway, with what the rows need
    // beside it: a send sequence that enables drive 2, a node module on
    // node 2 and the remote control on a port of its own.
    static QByteArray project(const SimGateway &sim, quint16 rcPort)
    {
        QByteArray text = liveBusProject(sim.address());
        text.replace("SERVER:51111", QByteArray("SERVER:") + QByteArray::number(rcPort));
        text.replace("    <MonitorFilter0>",
                     "    <SendSeqName9>Enable drive 2</SendSeqName9>\n"
                     "    <SendSequence9>send 602h,8,2f 60 60 00 03 00 00 00\n"
                     "wait 582h,8,*,1000\n"
                     "send 602h,8,23 ff 60 00 20 03 00 00\n"
                     "wait 582h,8,*,1000\n"
                     "send 602h,8,2b 40 60 00 06 00 00 00\n"
                     "wait 582h,8,*,1000\n"
                     "send 602h,8,2b 40 60 00 07 00 00 00\n"
                     "wait 582h,8,*,1000\n"
                     "send 602h,8,2b 40 60 00 0f 00 00 00\n"
                     "wait 582h,8,*,1000\n"
                     "delay 60000</SendSequence9>\n"
                     "    <MonitorFilter0>");
        text.replace(" </module>\n <templates>",
                     "  <module type=\"nodeconfig\" label=\"Node2\" description=\"node 2\">"
                     "<properties><NodeId>2</NodeId></properties></module>\n </module>\n <templates>");
        return text;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.setUp());
    }

    void oneStopEndsWhatEveryPathHandedTheBus_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("lost");
        for (const char *path : {"script interview", "script long write", "send sequence", "object editor",
                                 "remote peer", "node list", "test cycle", "xy"}) {
            for (const char *command : {"Esc", "F12"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(path, command))) << path << command << false;
        }
        // A script that stops by itself (its panel's Stop) takes its
        // interviews with it too.
        QTest::newRow("script interview, its Stop") << "script interview" << "script stop" << false;
        QTest::newRow("script long write, its Stop") << "script long write" << "script stop" << false;
        // The stop comes while the connection to the gateway is lost: the
        // idle drive module cannot see its drive, says that its state is
        // unknown, and stops it once the connection is back.
        QTest::newRow("send sequence, F12, connection lost") << "send sequence" << "F12" << true;
    }
    void oneStopEndsWhatEveryPathHandedTheBus()
    {
        QFETCH(QString, path);
        QFETCH(QString, command);
        QFETCH(bool, lost);
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        QVERIFY2(sim.start(liveDemoNodes()), qPrintable(sim.errorString()));
        const quint16 rcPort = RcClient::freePort();
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        const QString text = pathLongText(12000);
        QByteArray script = "import Quorvane as q\n";
        if (path == "script interview") {
            // The documented interview form: the drive enabled step by step.
            script += "q.ZorSendMsg('CAN1:KM_INTERVIEW:KS_REQUEST:SDOWriteObject:1000:0:2,6060h,0h,integer8,3\\n"
                      "SDOWriteObject:1000:0:2,60ffh,0h,integer32,800\\nSDOWriteObject:1000:0:2,6040h,0h,unsigned16,6\\n"
                      "Wait:1500:0\\nSDOWriteObject:1000:0:2,6040h,0h,unsigned16,7\\nWait:1500:0\\n"
                      "SDOWriteObject:1000:0:2,6040h,0h,unsigned16,15', 'w')\n";
        } else if (path == "script long write") {
            script += "q.ZorSendMsg('CAN1:KM_INTERVIEW:KS_REQUEST:" + QByteArray(PathEnableLines).replace("\n", "\\n")
                + "', 'w')\n"
                  "q.ZorSendMsg('CAN1:KM_INTERVIEW:KS_REQUEST:SDOWriteObject:20000:0:2,2006h,0h,visible_string,"
                + text.toLatin1() + "', 'w')\n";
        }
        QVERIFY(writeFile(dir.filePath("Auto1.py"), script));
        QVERIFY(writeFile(dir.filePath("LiveBus.zorpro"), project(sim, rcPort)));
        Quorvane window;
        window.resize(1024, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(window.appControl("open," + dir.filePath("LiveBus.zorpro")));
        QuorvaneProject *project = window.project();
        const auto module = [project](const char *label) { return project->moduleOf(item(project, label)); };
        ZorModule *drive2 = module("Drive2");
        QVERIFY(drive2 && module("CAN1") && module("Auto1") && module("Node2"));
        // The bus is open once the drive modules listen to it.
        QTRY_VERIFY_WITH_TIMEOUT(module("CAN1")->status() != 0, 10000);

        const QString enabledState = QStringLiteral("state=operation_enabled");
        bool bothDrives = false;
        RcClient peer;
        if (path == "script interview") {
            send(module("Auto1"), ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, "1"));
            // Switched to "ready to switch on"; the interview waits to go on.
            QVERIFY(sim.waitForLine("^BUS c\\d+ t60282b40600006000000", 20000).hasMatch());
        } else if (path == "script long write") {
            send(module("Auto1"), ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, "1"));
            QTRY_VERIFY_WITH_TIMEOUT(pathSegmentsOf(programFramesTo(sim, 2, 0)) >= 100, 20000);
        } else if (path == "send sequence") {
            send(module("CAN1"), ZorMessage(KM_PLAYERCMD_PLAY, KS_REQUEST, "9"));
        } else if (path == "object editor" || path == "node list") {
            // The editor's list through the drive module (as its panel sends
            // it), the node module's list on its own: the drive enabled, then
            // a long text.
            send(module(path == "node list" ? "Node2" : "Drive2"),
                 ZorMessage(KM_OBJLIST_WRITE, KS_REQUEST,
                            QString::fromLatin1(PathEnableList) + "w,2006h,0h,visible_string," + text.left(4000) + "\n"));
            QTRY_VERIFY_WITH_TIMEOUT(pathSegmentsOf(programFramesTo(sim, 2, 0)) >= 100, 20000);
        } else if (path == "remote peer") {
            QVERIFY2(peer.connectTo(rcPort), qPrintable(peer.errorString()));
            peer.send("CAN1:KM_INTERVIEW:KS_REQUEST:" + QByteArray(PathEnableLines)
                      + "Wait:5000:0\nSDOWriteObject:1000:0:2,60ffh,0h,integer32,1500\n\n");
        } else {
            // Both drives moved by the module, each through its own drive
            // module.
            bothDrives = true;
            const int started = sim.mark();
            send(module(path == "xy" ? "XY" : "Test Cycle"), ZorMessage(KM_DRIVE_START, KS_REQUEST));
            QTRY_COMPARE_WITH_TIMEOUT(driveState(sim, 3), enabledState, 20000);
            // The test cycle moves every 2 s: stopped between two moves (a
            // write of a move already on its way to the bus goes out).
            if (path == "test cycle") {
                sim.setCursor(started);
                QVERIFY(sim.waitForLine("^BUS c\\d+ t60282b4060001f000000", 20000).hasMatch());
            }
        }
        if (path != "script interview")
            QTRY_COMPARE_WITH_TIMEOUT(driveState(sim, 2), enabledState, 20000);
        // Drive 2's module stays idle where the thing goes round it.
        if (!bothDrives)
            QCOMPARE(drive2->status(), 0);

        if (lost) {
            // The gateway hangs up on the program, which tries again every
            // 4 s.
            QVERIFY(sim.drop(true));
            QTRY_VERIFY_WITH_TIMEOUT(module("CAN1")->status() >= 1000, 10000);
        }

        QTreeView *tree = window.findChild<QTreeView *>("treeView");
        tree->setFocus();
        QTRY_VERIFY(tree->hasFocus());
        // A script's own Stop stops the script, not the drives: what it had
        // set stays.
        const bool drivesStopped = command != "script stop";
        const QString stateBefore = driveState(sim, 2);
        const int mark = sim.mark();
        QElapsedTimer clock;
        clock.start();
        if (command == "Esc")
            QTest::keyClick(tree, Qt::Key_Escape);
        else if (command == "F12")
            QTest::keyClick(tree, Qt::Key_F12);
        else
            send(module("Auto1"), ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, "0"));
        if (lost) {
            QTRY_VERIFY_WITH_TIMEOUT(drive2->infoText().startsWith(QLatin1String("State unknown")), 10000);
            QVERIFY(drive2->status() != 0);
            QCOMPARE(driveState(sim, 2), enabledState);
            QVERIFY(sim.accept());
            QTRY_COMPARE_WITH_TIMEOUT(driveState(sim, 2), QStringLiteral("state=switch_on_disabled"), 20000);
            QTRY_COMPARE(drive2->status(), 0);
        }
        while (clock.elapsed() < 3000)
            QTest::qWait(50);

        for (int node : bothDrives ? QList<int>{2, 3} : QList<int>{2}) {
            // On a loaded machine a stop sequence may still run: its
            // controlword 0 ends what is looked at.
            if (drivesStopped)
                QTRY_VERIFY_WITH_TIMEOUT(programFramesTo(sim, node, mark).contains(DriveStopWrites.last()), 10000);
            const QStringList frames = programFramesTo(sim, node, mark);
            const QString wrong = pathOnlyStopReadsAndAborts(frames, drivesStopped);
            QVERIFY2(wrong.isEmpty(),
                     qPrintable(QStringLiteral("node %1: %2\n%3").arg(node).arg(wrong, frames.join('\n'))));
            QCOMPARE(driveState(sim, node), drivesStopped ? QStringLiteral("state=switch_on_disabled") : stateBefore);
            // Stopped, a drive holds no target velocity (this path's 800).
            if (drivesStopped)
                QCOMPARE(sim.nodeValue(node, 0x60ff, 0), QByteArray(4, '\0'));
        }
        if (path.endsWith("long write") || path == "object editor" || path == "node list") {
            // The transfer under way was aborted (08000021h), and the node
            // does not hold the text.
            QVERIFY(programFramesTo(sim, 2, mark).contains("8006200021000008"));
            QVERIFY(sim.nodeValue(2, 0x2006, 0).size() < 4000);
        }
        if (path == "remote peer")
            QVERIFY2(!peer.waitForFrame(":KM_INTERVIEW:KS_CANCEL:").isEmpty(), qPrintable(peer.frames().join('|')));
        if (path.startsWith("script"))
            QTRY_COMPARE(item(project, "Auto1").data(ZorAbstractDomModel::StatusTextRole).toString(),
                         QStringLiteral("Stopped by User"));
        project->setModified(false);
    }

    // A remote peer of the client form keeps the message ids it chose, and
    // they decide nothing: the stop reaches the peer's interview that came
    // before it (its Wait lines and the writes behind them never reach the
    // drive), and the peer's next interview, sent after the stop, is
    // served. Drive 3's module is idle; the peer's interview switches the
    // drive to "ready to switch on" and waits to go on, or waits before it
    // writes anything.
    void aPeersOwnIdsDecideNothing_data()
    {
        QTest::addColumn<int>("firstId");
        QTest::addColumn<bool>("waitFirst");
        QTest::newRow("ids from 1") << 1 << false;
        QTest::newRow("ids from 900001") << 900001 << false;
        QTest::newRow("ids from 1, the wait first") << 1 << true;
        QTest::newRow("ids from 900001, the wait first") << 900001 << true;
    }
    void aPeersOwnIdsDecideNothing()
    {
        QFETCH(int, firstId);
        QFETCH(bool, waitFirst);
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        QVERIFY2(sim.start(liveDemoNodes()), qPrintable(sim.errorString()));
        const quint16 rcPort = RcClient::freePort();
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        QVERIFY(writeFile(dir.filePath("LiveBus.zorpro"), project(sim, rcPort)));
        Quorvane window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(window.appControl("open," + dir.filePath("LiveBus.zorpro")));
        QuorvaneProject *project = window.project();
        ZorModule *drive3 = project->moduleOf(item(project, "Drive3"));
        ZorModule *can = project->moduleOf(item(project, "CAN1"));
        QVERIFY(drive3 && can);
        QTRY_VERIFY_WITH_TIMEOUT(can->status() != 0, 10000);

        const QByteArray enable = "SDOWriteObject:1000:0:3,6060h,0h,integer8,3\n"
                                  "SDOWriteObject:1000:0:3,60ffh,0h,integer32,800\n"
                                  "SDOWriteObject:1000:0:3,6040h,0h,unsigned16,6\n";
        const QByteArray rest = "Wait:1500:0\nSDOWriteObject:1000:0:3,6040h,0h,unsigned16,7\n"
                                "Wait:1500:0\nSDOWriteObject:1000:0:3,6040h,0h,unsigned16,15";
        // With the wait first, a read goes ahead of it, so that the test
        // sees on the bus that the interview runs.
        const QByteArray lines = waitFirst ? "SDOReadObject:1000:0:3,6041h,0h,unsigned16\nWait:1500:0\n" + enable + rest
                                           : enable + rest;
        const auto clientForm = [](int id, const QByteArray &data) {
            return "zorclient:" + QByteArray::number(id) + ":peer:CAN1:KM_INTERVIEW:KS_REQUEST:" + data + "\n\n";
        };
        RcClient peer;
        QVERIFY2(peer.connectTo(rcPort), qPrintable(peer.errorString()));
        const int started = sim.mark();
        peer.send(clientForm(firstId, lines));
        sim.setCursor(started);
        QVERIFY(sim.waitForLine(waitFirst ? "^BUS c\\d+ t6038404160" : "^BUS c\\d+ t60382b40600006000000", 20000)
                    .hasMatch());
        const QString stateBefore = driveState(sim, 3);

        QTreeView *tree = window.findChild<QTreeView *>("treeView");
        tree->setFocus();
        QTRY_VERIFY(tree->hasFocus());
        const int mark = sim.mark();
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(tree, Qt::Key_Escape);
        // Past both of the interview's waits had they gone on.
        while (clock.elapsed() < 3000)
            QTest::qWait(50);
        const QStringList frames = programFramesTo(sim, 3, mark);
        // Ready to switch on, the drive gets its stop sequence from its
        // idle module; switched off, nothing.
        const QString wrong = pathOnlyStopReadsAndAborts(frames, !waitFirst);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + '\n' + frames.join('\n')));
        QCOMPARE(driveState(sim, 3), waitFirst ? stateBefore : QStringLiteral("state=switch_on_disabled"));
        if (!waitFirst)
            QCOMPARE(sim.nodeValue(3, 0x60ff, 0), QByteArray(4, '\0'));
        QCOMPARE(drive3->status(), 0);
        QVERIFY2(!peer.waitForFrame(QStringLiteral("^zorclient:%1:[^:]*:[^:]*:KM_INTERVIEW:KS_CANCEL:").arg(firstId))
                      .isEmpty(),
                 qPrintable(peer.frames().join('|')));

        // The peer's next interview, made after the stop.
        peer.send(clientForm(firstId + 1, "SDOReadObject:1000:0:3,6041h,0h,unsigned16"));
        const QString answer =
            peer.waitForFrame(QStringLiteral("^zorclient:%1:[^:]*:[^:]*:KM_INTERVIEW:").arg(firstId + 1));
        QVERIFY2(answer.contains(":KM_INTERVIEW:KS_ANSWER:SDOReadObject:1000:0:3,6041h,0h,unsigned16:3,6041h,0h,"),
                 qPrintable(answer + '\n' + peer.frames().join('|')));
        project->setModified(false);
    }

    // A peer's own cancel is a cancel and nothing more, whatever its data:
    // with the data "stop", sent to the CAN interface or wrapped in Drive3's
    // KM_MASTER_OUT (so that Drive3 sends it to its gateway as its own), it
    // does not make the peer's next interview a drive's stop that the
    // window's stop lets through. That interview enables drive 3 with waits
    // between its writes; from Esc or F12 on, for 5 s, nothing but reads,
    // aborts and the idle module's stop sequence reaches drive 3.
    void aPeersStopCancelIsACancel_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("command");
        QTest::newRow("to CAN1, Esc") << "to CAN1" << "Esc";
        QTest::newRow("to CAN1, F12") << "to CAN1" << "F12";
        QTest::newRow("through Drive3, Esc") << "through Drive3" << "Esc";
    }
    void aPeersStopCancelIsACancel()
    {
        QFETCH(QString, way);
        QFETCH(QString, command);
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        QVERIFY2(sim.start(liveDemoNodes()), qPrintable(sim.errorString()));
        const quint16 rcPort = RcClient::freePort();
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        QVERIFY(writeFile(dir.filePath("LiveBus.zorpro"),
                          project(sim, rcPort)
                              .replace("<RemoteControlMode>1</RemoteControlMode>",
                                       "<RemoteControlMode>1</RemoteControlMode>"
                                       "<RemoteControlAllowControl>1</RemoteControlAllowControl>")));
        Quorvane window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(window.appControl("open," + dir.filePath("LiveBus.zorpro")));
        QuorvaneProject *project = window.project();
        ZorModule *can = project->moduleOf(item(project, "CAN1"));
        QVERIFY(can && project->moduleOf(item(project, "Drive3")));
        QTRY_VERIFY_WITH_TIMEOUT(can->status() != 0, 10000);

        const QByteArray lines = "SDOWriteObject:1000:0:3,6060h,0h,integer8,3\n"
                                 "SDOWriteObject:1000:0:3,60ffh,0h,integer32,800\n"
                                 "SDOWriteObject:1000:0:3,6040h,0h,unsigned16,6\n"
                                 "Wait:1500:0\nSDOWriteObject:1000:0:3,6040h,0h,unsigned16,7\n"
                                 "Wait:1500:0\nSDOWriteObject:1000:0:3,6040h,0h,unsigned16,15";
        const auto fromPeer = [&way](int id, const QByteArray &message) {
            const QByteArray head = "zorclient:" + QByteArray::number(id) + ":peer:";
            return way == "to CAN1" ? head + "CAN1:" + message + "\n\n"
                                    : head + "Drive3:KM_MASTER_OUT:KS_REQUEST::" + message + "\n\n";
        };
        RcClient peer;
        QVERIFY2(peer.connectTo(rcPort), qPrintable(peer.errorString()));
        const int started = sim.mark();
        peer.send(fromPeer(1, "KM_CANCEL_INTERVIEWS:KS_REQUEST:stop"));
        peer.send(fromPeer(2, "KM_INTERVIEW:KS_REQUEST:" + lines));
        sim.setCursor(started);
        QVERIFY(sim.waitForLine("^BUS c\\d+ t60382b40600006000000", 20000).hasMatch());

        QTreeView *tree = window.findChild<QTreeView *>("treeView");
        tree->setFocus();
        QTRY_VERIFY(tree->hasFocus());
        const int mark = sim.mark();
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(tree, command == "Esc" ? Qt::Key_Escape : Qt::Key_F12);
        while (clock.elapsed() < 5000)
            QTest::qWait(50);
        const QStringList frames = programFramesTo(sim, 3, mark);
        const QString wrong = pathOnlyStopReadsAndAborts(frames);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + '\n' + frames.join('\n')));
        QCOMPARE(driveState(sim, 3), QStringLiteral("state=switch_on_disabled"));
        QCOMPARE(sim.nodeValue(3, 0x60ff, 0), QByteArray(4, '\0'));
        project->setModified(false);
    }

    // A drive whose stop failed (it was silent) and that turns on counts as
    // moving at the program's end: the window's Exit and SIGTERM look at it
    // and send it the stop sequence again, whole, and wait for it as for the
    // others; a drive that stays silent is named in standard error as not
    // stopped, with why.
    void theEndStopsADriveWhoseStopFailed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("silent");
        QTest::newRow("Exit, the drive answers again") << "Exit" << false;
        QTest::newRow("Exit, the drive stays silent") << "Exit" << true;
        QTest::newRow("SIGTERM, the drive answers again") << "SIGTERM" << false;
        QTest::newRow("SIGTERM, the drive stays silent") << "SIGTERM" << true;
    }
    void theEndStopsADriveWhoseStopFailed()
    {
        QFETCH(QString, how);
        QFETCH(bool, silent);
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        QVERIFY(writeFile(dir.filePath("Drive.zorpro"),
                          QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject>\n"
                                         " <module type=\"project\" description=\"Drive\">\n"
                                         "  <module type=\"canusb\" label=\"CAN1\" description=\"sim\"><properties>"
                                         "<Port>%1</Port><Baudrate>1M</Baudrate></properties></module>\n"
                                         "  <module type=\"drive_canopen\" label=\"Drive2\" description=\"drive\">"
                                         "<properties><NodeId>2</NodeId><TargetVelocity>1500</TargetVelocity>"
                                         "</properties></module>\n </module>\n</QuorvaneProject>\n")
                              .arg(sim.address())
                              .toUtf8()));
        static QStringList said;
        said.clear();
        int mark = 0;
        {
            Quorvane window;
            window.show();
            QVERIFY(window.appControl("open," + dir.filePath("Drive.zorpro")));
            ZorModule *drive = window.project()->moduleOf(item(window.project(), "Drive2"));
            QVERIFY(drive);
            send(drive, ZorMessage(KM_DRIVE_START, KS_REQUEST));
            QTRY_COMPARE_WITH_TIMEOUT(drive->status(), 1, 20000);
            send(drive, ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 3));
            QTRY_COMPARE_WITH_TIMEOUT(driveState(sim, 2), QStringLiteral("state=operation_enabled"), 10000);

            // F12 while the drive is silent: its stop fails.
            QVERIFY(sim.command("NODE SET 2 silent=1"));
            QTreeView *tree = window.findChild<QTreeView *>("treeView");
            tree->setFocus();
            QTest::keyClick(tree, Qt::Key_F12);
            QTRY_COMPARE_WITH_TIMEOUT(drive->infoText(),
                                      QStringLiteral("State unknown: no answer from the drive; the stop goes out once it "
                                                     "answers"),
                                      20000);
            if (!silent)
                QVERIFY(sim.command("NODE SET 2 silent=0"));
            QCOMPARE(driveState(sim, 2), QStringLiteral("state=operation_enabled"));

            mark = sim.mark();
            const QtMessageHandler before =
                qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
                    if (type == QtWarningMsg && text.startsWith(QLatin1String("Drive")))
                        said << text;
                });
            if (how == "Exit") {
                QVERIFY(window.close());
            } else {
                ZorExitSignals exits;
                if (!exits.isWatching()) {
                    qInstallMessageHandler(before);
                    QSKIP("the system's end signals cannot be watched here");
                }
                QCOMPARE(endBySigterm(exits, &window), 0);
            }
            window.project()->setModified(false);
            qInstallMessageHandler(before);
        }
        // Everything the gateway carried until now is in its log.
        QVERIFY(sim.command("PING"));
        const QStringList frames = programFramesTo(sim, 2, mark);
        if (silent) {
            // The stop went out again, was not taken, and the drive is named.
            QVERIFY2(frames.contains(DriveStopWrites.first()), qPrintable(frames.join(' ')));
            QCOMPARE(said, QStringList({"Drive2: no answer from the drive; the drive may still be enabled"}));
            QCOMPARE(driveState(sim, 2), QStringLiteral("state=operation_enabled"));
            return;
        }
        const QString wrong = pathOnlyStopReadsAndAborts(frames);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + '\n' + frames.join('\n')));
        QCOMPARE(said.value(0), QStringLiteral("Drives stopped: Drive2"));
        QCOMPARE(driveState(sim, 2), QStringLiteral("state=switch_on_disabled"));
        // The stop sent again zeroes the target velocity (1500) as well.
        QCOMPARE(sim.nodeValue(2, 0x60ff, 0), QByteArray(4, '\0'));
    }
};

ZOR_TEST(TestStopEveryPath)
#include "tst_stopeverypath.moc"
