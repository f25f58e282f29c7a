// A stop is owed to every drive the program cannot see stopped, whoever
// enabled it. Drive 2 of the simulated gateway turns at 800 rpm, enabled by
// its module, by another master's frames or by the CAN Sender's sequence;
// then the connection to the gateway is lost, the node goes silent, or the
// interface closes while the node is silent (the close names the drive);
// then a stop comes: Esc, F12, a peer's stop or the set-up panel's Stop;
// then the bus is back (the gateway takes the connection again, the node
// answers again, the interface is opened again). Each stop asked for while
// the drive cannot be read is answered once, failed, with the true reason,
// and nothing of it reaches the drive; once the bus is back the owed stop
// goes out, and the drive, as the node says, ends switch-on-disabled with
// target velocity 0. No stop is ever answered done meanwhile.
//
// The full cross of enablers and bus events runs with the peer's stop; the
// window's keys and the panel's button each on a crossing of their own.
#include "rcclient.h"
#include "simgateway.h"
#include "windowtesting.h"
#include "zorpanelscrollarea.h"
#include "zortest.h"

#include <QDockWidget>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

using namespace WindowTesting;

class TestOwedStops : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;

    // The answers Drive2 sends its masters to stops, in order.
    class StopAnswers : public QObject
    {
    public:
        QList<ZorMessage> seen;
        void take(const ZorMessage &arrived)
        {
            // A copy takes the message over from the module's thread.
            const ZorMessage message(arrived);
            if (message.msgType() == KM_DRIVE_STOP && !message.isRequest() && message.msgState() != KS_WAITING
                && message.msgState() != KS_INFO)
                seen << message;
        }
        // "KS_FAIL:why" for each answer.
        QStringList texts() const
        {
            QStringList list;
            for (const ZorMessage &m : seen)
                list << ZorMessage::msgStateName(m.msgState()) + QLatin1Char(':') + m.data().toString();
            return list;
        }
        bool answeredOnce() const
        {
            QSet<int> ids;
            for (const ZorMessage &m : seen) {
                if (ids.contains(m.msgId()))
                    return false;
                ids.insert(m.msgId());
            }
            return true;
        }
    };

    // CAN1 on the gateway with a send sequence that enables drive 2 at 800
    // rpm (the CAN Sender plays it), Drive2 with its set-up panel, and the
    // remote control on its own port.
    static QByteArray project(const SimGateway &sim, quint16 rcPort)
    {
        return QStringLiteral(
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject>\n"
                   " <module type=\"project\" description=\"Owed stops\">\n"
                   "  <module type=\"canusb\" label=\"CAN1\" description=\"sim\"><properties><Port>%1</Port>"
                   "<Baudrate>1M</Baudrate><SendSeqName9>Enable drive 2</SendSeqName9>"
                   "<SendSequence9>send 602h,8,2f 60 60 00 03 00 00 00\nwait 582h,8,*,1000\n"
                   "send 602h,8,23 ff 60 00 20 03 00 00\nwait 582h,8,*,1000\n"
                   "send 602h,8,2b 40 60 00 06 00 00 00\nwait 582h,8,*,1000\n"
                   "send 602h,8,2b 40 60 00 07 00 00 00\nwait 582h,8,*,1000\n"
                   "send 602h,8,2b 40 60 00 0f 00 00 00\nwait 582h,8,*,1000</SendSequence9></properties>\n"
                   "   <module type=\"cansender\" label=\"Sender\" description=\"CAN Sender\"/>\n"
                   "  </module>\n"
                   "  <module type=\"drive_canopen\" label=\"Drive2\" description=\"drive\">"
                   "<properties><NodeId>2</NodeId></properties>\n"
                   "   <module type=\"drive_canopen_setup\" label=\"Setup\" description=\"set-up\"/>\n"
                   "  </module>\n"
                   "  <module type=\"remotecontrol\" label=\"Remote\" description=\"peers\"><properties>"
                   "<RemoteControlMode>1</RemoteControlMode><RemoteControlConnection>SERVER:%2"
                   "</RemoteControlConnection></properties></module>\n"
                   " </module>\n</QuorvaneProject>\n")
            .arg(sim.address())
            .arg(rcPort)
            .toUtf8();
    }

private slots:
    void initTestCase() { QVERIFY(home.setUp()); }

    void aStopIsOwedUntilTheDriveIsSeenStopped_data()
    {
        QTest::addColumn<QString>("enabler");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("stop");
        for (const char *enabler : {"module", "other master", "CAN Sender"}) {
            for (const char *event : {"gateway lost", "node silent", "interface closed"})
                QTest::addRow("%s, %s, peer's stop", enabler, event) << enabler << event << "peer";
        }
        QTest::newRow("other master, interface closed, Esc") << "other master" << "interface closed" << "Esc";
        QTest::newRow("CAN Sender, node silent, F12") << "CAN Sender" << "node silent" << "F12";
        QTest::newRow("CAN Sender, interface closed, panel Stop") << "CAN Sender" << "interface closed" << "panel";
        QTest::newRow("module, gateway lost, panel Stop") << "module" << "gateway lost" << "panel";
    }
    void aStopIsOwedUntilTheDriveIsSeenStopped()
    {
        QFETCH(QString, enabler);
        QFETCH(QString, event);
        QFETCH(QString, stop);
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1", "--quiet"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        const quint16 rcPort = RcClient::freePort();
        QVERIFY(writeFile(dir.filePath("Owed.zorpro"), project(sim, rcPort)));
        Quorvane window;
        window.resize(1024, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(window.appControl("open," + dir.filePath("Owed.zorpro")));
        QuorvaneProject *project = window.project();
        QPointer<ZorModule> drive = project->moduleOf(item(project, "Drive2"));
        ZorModule *can = project->moduleOf(item(project, "CAN1"));
        QVERIFY(drive && can);
        QTRY_COMPARE_WITH_TIMEOUT(can->status(), 1, 10000);
        StopAnswers answers;
        connect(drive, &ZorModule::slaveOut, &answers, &StopAnswers::take, Qt::QueuedConnection);

        // Drive 2 turning at 800 rpm.
        if (enabler == "CAN Sender") {
            // As the CAN Sender's Play does.
            sendFromWindow(can, ZorMessage(KM_COMM_OPEN, KS_REQUEST, QString()));
            sendFromWindow(can, ZorMessage(KM_PLAYERCMD_PLAY, KS_REQUEST, 9));
            QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=operation_enabled"), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(sim.nodeValue(2, 0x60ff, 0), QByteArray::fromHex("20030000"), 10000);
        } else {
            QVERIFY(turnDrive2At800(sim, enabler == "module" ? drive.data() : nullptr));
        }
        if (enabler != "module")
            QCOMPARE(drive->status(), 0);

        // The bus goes.
        QString why;
        if (event == "gateway lost") {
            QVERIFY(sim.drop(true));
            QTRY_VERIFY_WITH_TIMEOUT(can->status() >= 1000, 10000);
            why = QStringLiteral("no connection to the bus (CAN1)");
        } else if (event == "node silent") {
            QVERIFY(sim.command("NODE SET 2 silent=1"));
            why = QStringLiteral("no answer from the drive");
        } else {
            // The close cannot stop the silent drive: it names it, and
            // closes.
            QVERIFY(sim.command("NODE SET 2 silent=1"));
            sendFromWindow(can, ZorMessage(KM_COMM_CLOSE, KS_REQUEST));
            QTRY_COMPARE_WITH_TIMEOUT(can->status(), 0, 20000);
            QVERIFY2(can->infoText().startsWith("Closed without the stop of Drive2"), qPrintable(can->infoText()));
            QVERIFY2(can->infoText().endsWith("the drive may still be enabled"), qPrintable(can->infoText()));
            QVERIFY(sim.command("NODE SET 2 silent=0"));
            why = QStringLiteral("the bus is closed (CAN1)");
        }
        const int answeredBefore = answers.seen.size();

        // The stop.
        // The peer's stop by an id of its own: the peer hears every stop
        // answer Drive2 sends.
        RcClient peer;
        const QString peersAnswer = QStringLiteral("^zorclient:777001:[^:]*:[^:]*:KM_DRIVE_STOP:KS_(?!REQUEST|WAITING|INFO)");
        if (stop == "peer") {
            QVERIFY2(peer.connectTo(rcPort), qPrintable(peer.errorString()));
            peer.send("zorclient:777001:peer:Drive2:KM_DRIVE_STOP:KS_REQUEST\n\n");
            const QString reply = peer.waitForFrame(peersAnswer, 20000);
            QCOMPARE(reply.section(':', 5), "KS_FAIL:" + why);
        } else if (stop == "panel") {
            window.newDock(item(project, "Setup", item(project, "Drive2")));
            QDockWidget *dock = window.docks().value(QPersistentModelIndex(item(project, "Setup", item(project, "Drive2"))));
            QVERIFY(dock);
            ZorPanel *setup = ZorPanelScrollArea::panelOf(dock->widget());
            QVERIFY(setup);
            auto *button = setup->findChild<QPushButton *>("pushButtonStop");
            QTRY_VERIFY(button->isEnabled());
            button->click();
        } else {
            QTreeView *tree = window.findChild<QTreeView *>("treeView");
            tree->setFocus();
            QTRY_VERIFY(tree->hasFocus());
            QTest::keyClick(tree, stop == "Esc" ? Qt::Key_Escape : Qt::Key_F12);
        }
        QTRY_VERIFY_WITH_TIMEOUT(answers.seen.size() > answeredBefore, 20000);
        for (const ZorMessage &answer : answers.seen.mid(answeredBefore))
            QCOMPARE(ZorMessage::msgStateName(answer.msgState()) + ':' + answer.data().toString(), "KS_FAIL:" + why);
        QVERIFY2(drive->infoText().startsWith("State unknown: " + why), qPrintable(drive->infoText()));
        // Nothing reached the drive.
        QCOMPARE(driveState(sim), QStringLiteral("state=operation_enabled"));

        // The bus is back: the owed stop goes out.
        if (event == "gateway lost")
            QVERIFY(sim.accept());
        else if (event == "node silent")
            QVERIFY(sim.command("NODE SET 2 silent=0"));
        else
            sendFromWindow(can, ZorMessage(KM_COMM_OPEN, KS_REQUEST, QString()));
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=switch_on_disabled"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sim.nodeValue(2, 0x60ff, 0), QByteArray(4, '\0'), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(drive->status(), 0, 10000);
        // Every stop answered once, and none done while the drive was not
        // seen stopped.
        QVERIFY2(answers.answeredOnce(), qPrintable(answers.texts().join('\n')));
        QVERIFY2(!answers.texts().join('\n').contains("KS_ANSWER"), qPrintable(answers.texts().join('\n')));
        if (stop == "peer")
            QCOMPARE(peer.frames().filter(QRegularExpression(peersAnswer)).size(), 1);
        project->setModified(false);
    }
};

ZOR_TEST(TestOwedStops)
#include "tst_owedstops.moc"
