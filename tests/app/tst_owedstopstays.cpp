// The owed stop stays with the drive it is owed to: the node on the bus it
// was named on, not the module object, nor whatever interface the module is
// linked to later. Drive 2 of gateway A turns at 800 rpm, enabled by another
// master's frames; node 2 goes silent and CAN1's close names Drive2 ("may
// still be enabled"); node 2 answers again. Then the tree or a peer changes
// what the module reaches (CAN1 cut while a second interface Net reaches
// gateway B, whose node 2 turns as well; CAN1 deleted with no interface
// left; Drive2 cut and pasted, or removed and added again; a peer's NodeId
// change). A stop meanwhile is answered KS_FAIL with the true reason and
// sends nothing, to another bus least of all; a drive seen stopped (Drive3)
// is never named; the owed stop goes out once an interface on gateway A's
// bus is there and open again, and drive 2 ends switch-on-disabled with
// 60FFh 0.
#include "rcclient.h"
#include "simgateway.h"
#include "windowtesting.h"
#include "zortest.h"

#include <QAction>
#include <QDomDocument>
#include <QtTest>

using namespace WindowTesting;

class TestOwedStopStays : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;

    // CAN1 on gateway A (with Net on gateway B where there is one), Drive2
    // and Drive3 behind them, and the remote control.
    static QByteArray project(const SimGateway &a, const SimGateway *b, quint16 rcPort)
    {
        const QString net = b ? QStringLiteral("  <module type=\"canusb\" label=\"Net\" description=\"B\"><properties>"
                                               "<Port>%1</Port><Baudrate>1M</Baudrate></properties></module>\n")
                                    .arg(b->address())
                              : QString();
        return QStringLiteral(
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject>\n"
                   " <module type=\"project\" description=\"Owed stop stays\">\n"
                   "  <module type=\"canusb\" label=\"CAN1\" description=\"A\"><properties><Port>%1</Port>"
                   "<Baudrate>1M</Baudrate></properties></module>\n%3"
                   "  <module type=\"drive_canopen\" label=\"Drive2\" description=\"drive\">"
                   "<properties><NodeId>2</NodeId></properties><slave label=\"CAN1\" type=\"canusb\"/></module>\n"
                   "  <module type=\"drive_canopen\" label=\"Drive3\" description=\"drive\">"
                   "<properties><NodeId>3</NodeId></properties><slave label=\"CAN1\" type=\"canusb\"/></module>\n"
                   "  <module type=\"remotecontrol\" label=\"Remote\" description=\"peers\"><properties>"
                   "<RemoteControlMode>1</RemoteControlMode><RemoteControlConnection>SERVER:%2"
                   "</RemoteControlConnection></properties></module>\n"
                   " </module>\n</QuorvaneProject>\n")
            .arg(a.address())
            .arg(rcPort)
            .arg(net)
            .toUtf8();
    }

    // The peer's stop of `label`, answered once: "KS_FAIL:why".
    static QString peersStop(RcClient &peer, const QString &label, int id)
    {
        peer.send(QStringLiteral("zorclient:%1:peer:%2:KM_DRIVE_STOP:KS_REQUEST\n\n").arg(id).arg(label).toUtf8());
        const QString answer = QStringLiteral("^zorclient:%1:[^:]*:[^:]*:KM_DRIVE_STOP:KS_(?!REQUEST|WAITING|INFO)").arg(id);
        const QString reply = peer.waitForFrame(answer, 20000);
        QTest::qWait(300);
        if (peer.frames().filter(QRegularExpression(answer)).size() != 1)
            return QStringLiteral("answered %1 times").arg(peer.frames().filter(QRegularExpression(answer)).size());
        return reply.section(QLatin1Char(':'), 5);
    }

    // A module added to the project as the element gives it.
    static bool addModule(QuorvaneProject *project, const QString &xml)
    {
        QDomDocument document;
        if (!document.setContent(xml))
            return false;
        const QDomElement element = document.documentElement();
        QString label;
        QString refusal;
        return project->addModule(element.attribute("type"), element.attribute("label"),
                                  element.attribute("description"), project->model()->index(0, 0), QString(), element,
                                  &label, &refusal);
    }

    static int busWrites(const SimGateway &sim, int from, const QString &cobId)
    {
        return programFrames(sim, from).filter(QRegularExpression("^" + cobId + ":")).size();
    }

private slots:
    void initTestCase() { QVERIFY(home.setUp()); }

    void theOwedStopStaysWithItsDrive_data()
    {
        // What changes what Drive2 reaches; the stop's answer meanwhile
        // (none where a new module takes the stop).
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("why");
        QTest::newRow("Cut CAN1, Net on another bus") << "Cut CAN1" << "KS_FAIL:the bus of CAN1 is gone";
        QTest::newRow("delete CAN1, no interface left") << "delete CAN1" << "KS_FAIL:the bus of CAN1 is gone";
        QTest::newRow("Cut Drive2, Paste") << "Cut Drive2" << "";
        QTest::newRow("remove Drive2, addmodule") << "remove Drive2" << "";
        QTest::newRow("peer's NodeId 5") << "NodeId" << "KS_FAIL:the bus is closed (CAN1)";
    }
    void theOwedStopStaysWithItsDrive()
    {
        QFETCH(QString, edit);
        QFETCH(QString, why);
        Boxes boxes(QMessageBox::Discard);
        SimGateway a;
        QVERIFY2(a.start({"--node", "2 drive=1", "--node", "3 drive=1"}), qPrintable(a.errorString()));
        const bool twoBuses = edit == "Cut CAN1";
        SimGateway b;
        if (twoBuses)
            QVERIFY2(b.start({"--node", "2 drive=1"}), qPrintable(b.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        const quint16 rcPort = RcClient::freePort();
        QVERIFY(writeFile(dir.filePath("Stays.zorpro"), project(a, twoBuses ? &b : nullptr, rcPort)));
        Quorvane window;
        window.resize(1024, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(window.appControl("open," + dir.filePath("Stays.zorpro")));
        QuorvaneProject *project = window.project();
        QPointer<ZorModule> can = project->moduleOf(item(project, "CAN1"));
        QVERIFY(can);
        QTRY_COMPARE_WITH_TIMEOUT(can->status(), 1, 10000);
        if (twoBuses) {
            ZorModule *net = project->moduleOf(item(project, "Net"));
            QVERIFY(net);
            sendFromWindow(net, ZorMessage(KM_COMM_OPEN, KS_REQUEST, QString()));
            QTRY_COMPARE_WITH_TIMEOUT(net->status(), 1, 10000);
            QVERIFY(turnDrive2At800(b, nullptr));
        }
        RcClient peer;
        QVERIFY2(peer.connectTo(rcPort), qPrintable(peer.errorString()));
        // Drive 3 seen stopped by its module.
        QCOMPARE(peersStop(peer, "Drive3", 777001), QStringLiteral("KS_ANSWER"));

        // Drive 2 enabled by another master; the close cannot stop it.
        QVERIFY(turnDrive2At800(a, nullptr));
        QVERIFY(a.command("NODE SET 2 silent=1"));
        sendFromWindow(can, ZorMessage(KM_COMM_CLOSE, KS_REQUEST));
        QTRY_COMPARE_WITH_TIMEOUT(can->status(), 0, 20000);
        QVERIFY2(can->infoText().startsWith("Closed without the stop of Drive2"), qPrintable(can->infoText()));
        QVERIFY(a.command("NODE SET 2 silent=0"));
        const int fromA = a.lines().size();
        const int fromB = twoBuses ? b.lines().size() : 0;

        // The edit.
        QString driveLabel = QStringLiteral("Drive2");
        if (edit == "Cut CAN1" || edit == "Cut Drive2") {
            window.setContextIndex(item(project, edit.mid(4)));
            window.findChild<QAction *>("actionProjectTreeCut")->trigger();
            QTRY_VERIFY(!item(project, edit.mid(4)).isValid());
        } else if (edit == "delete CAN1") {
            QVERIFY(window.appControl("removemodule,CAN1"));
        } else if (edit == "remove Drive2") {
            QVERIFY(window.appControl("removemodule,Drive2"));
        } else {
            peer.send("zorclient:777004:peer:Drive2:KM_SETPROPERTY:KS_REQUEST:NodeId=5\n\n");
            const QString answer = peer.waitForFrame("^zorclient:777004:[^:]*:[^:]*:KM_SETPROPERTY:KS_(?!REQUEST)", 20000);
            QVERIFY2(answer.section(':', 5).startsWith("KS_FAIL:NodeId: refused"), qPrintable(peer.frames().join('|')));
        }
        if (edit == "Cut Drive2") {
            window.setContextIndex(project->model()->index(0, 0));
            window.findChild<QAction *>("actionProjectTreePaste")->trigger();
        } else if (edit == "remove Drive2") {
            driveLabel = QStringLiteral("Axis2");
            QVERIFY(addModule(project, "<module type=\"drive_canopen\" label=\"Axis2\" description=\"drive\">"
                                       "<properties><NodeId>2</NodeId></properties></module>"));
        }
        QTRY_VERIFY(project->moduleOf(item(project, driveLabel)));
        QPointer<ZorModule> drive = project->moduleOf(item(project, driveLabel));
        QCOMPARE(drive->property("NodeId").trimmed(), QStringLiteral("2"));
        if (why.isEmpty()) {
            // The module that comes for drive 2 on CAN1's bus takes its
            // stop, says so, and sends it once the bus is open (opening the
            // new module's communication opens CAN1).
            QTRY_VERIFY_WITH_TIMEOUT(
                !peer.frames()
                     .filter(QRegularExpression("^zorclient:\\d+:" + driveLabel
                                                + "::KM_INFOTEXT:KS_INFO:State unknown: the bus is closed \\(CAN1\\); "
                                                  "the stop goes out once it is open$"))
                     .isEmpty(),
                10000);
            if (can->status() == 0)
                sendFromWindow(can, ZorMessage(KM_COMM_OPEN, KS_REQUEST, QString()));
            QTRY_COMPARE_WITH_TIMEOUT(driveState(a), QStringLiteral("state=switch_on_disabled"), 20000);
            QTRY_COMPARE_WITH_TIMEOUT(a.nodeValue(2, 0x60ff, 0), QByteArray(4, '\0'), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(drive->status(), 0, 10000);
            project->setModified(false);
            return;
        }

        // Owed, said, and a stop meanwhile answered so.
        QTRY_VERIFY2_WITH_TIMEOUT(drive->infoText().startsWith("State unknown: " + why.mid(8)),
                                  qPrintable(drive->infoText()), 10000);
        QCOMPARE(peersStop(peer, driveLabel, 777002), why);
        QVERIFY2(drive->infoText().startsWith("State unknown: " + why.mid(8)), qPrintable(drive->infoText()));
        if (edit == "delete CAN1") {
            // Drive 3, seen stopped, is not named; its stop fails at once.
            QCOMPARE(peersStop(peer, "Drive3", 777003), QStringLiteral("KS_FAIL:no CAN interface (CAN1 is gone)"));
            ZorModule *drive3 = project->moduleOf(item(project, "Drive3"));
            QCOMPARE(drive3->status(), 0);
            QVERIFY2(!drive3->infoText().startsWith("State unknown"), qPrintable(drive3->infoText()));
        }
        // Nothing reached either drive 2.
        QCOMPARE(driveState(a), QStringLiteral("state=operation_enabled"));
        QCOMPARE(busWrites(a, fromA, "602"), 0);
        if (twoBuses) {
            QCOMPARE(driveState(b), QStringLiteral("state=operation_enabled"));
            QCOMPARE(busWrites(b, fromB, "602"), 0);
            // Net's bus is not gateway A's: the stop stays owed there, and
            // the drive of node 2 on Net's bus is left to who enabled it.
            project->setModified(false);
            return;
        }

        // An interface on gateway A's bus, open again: the owed stop goes out.
        if (edit == "delete CAN1") {
            QVERIFY(addModule(project, "<module type=\"canusb\" label=\"CANA\" description=\"A\"><properties><Port>"
                                           + a.address() + "</Port><Baudrate>1M</Baudrate></properties></module>"));
            QTRY_VERIFY(project->moduleOf(item(project, "CANA")));
            can = project->moduleOf(item(project, "CANA"));
        }
        sendFromWindow(can, ZorMessage(KM_COMM_OPEN, KS_REQUEST, QString()));
        QTRY_COMPARE_WITH_TIMEOUT(driveState(a), QStringLiteral("state=switch_on_disabled"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(a.nodeValue(2, 0x60ff, 0), QByteArray(4, '\0'), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(drive->status(), 0, 10000);
        project->setModified(false);
    }
};

ZOR_TEST(TestOwedStopStays)
#include "tst_owedstopstays.moc"
