// A stop is owed only to a drive that may be enabled: one whose node the
// program heard on its bus, or that its own module enabled. CAN1 reaches
// the simulated gateway, where node 2 is a drive and node 5 is absent.
// Drive2's node is heard (another master enables it through the bus) and
// then goes silent; Drive5's never answers anything. The bus goes (CAN1
// closed, whose close stops both drives first, or the connection to the
// gateway lost) and the drive module gets a stop: answered failed with the
// true reason. Then the bus is back and the module looks at its drive,
// which does not answer. Drive2 stays owed its stop (its node id locked,
// "State unknown"); Drive5 owes nothing (idle, its node id free, nothing
// noted, nothing left behind once its module goes) and the close never
// named it as a drive that may still be enabled.
//
// A module talks through its own links: Drive2 linked to CAN1, which is
// closed with the stop owed, while CAN2 on the same gateway is open. Its
// module says that the bus is reachable through CAN2 only and that the stop
// goes out once CAN1 is open; a stop meanwhile fails with that reason and
// sends nothing; once CAN1 is open the owed stop goes out.
#include "simgateway.h"
#include "windowtesting.h"
#include "zorenableddrives.h"
#include "zortest.h"

#include <QtTest>

using namespace WindowTesting;

class TestOwedNotHeard : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;

    static QByteArray project(const SimGateway &sim)
    {
        return QStringLiteral(
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject>\n"
                   " <module type=\"project\" description=\"Owed, not heard\">\n"
                   "  <module type=\"canusb\" label=\"CAN1\" description=\"sim\"><properties><Port>%1</Port>"
                   "<Baudrate>1M</Baudrate></properties></module>\n"
                   "  <module type=\"drive_canopen\" label=\"Drive2\" description=\"drive\">"
                   "<properties><NodeId>2</NodeId></properties></module>\n"
                   "  <module type=\"drive_canopen\" label=\"Drive5\" description=\"drive\">"
                   "<properties><NodeId>5</NodeId></properties></module>\n"
                   " </module>\n</QuorvaneProject>\n")
            .arg(sim.address())
            .toUtf8();
    }

    // The stop answers a module sends its masters.
    class StopAnswers : public QObject
    {
    public:
        QStringList seen;
        void take(const ZorMessage &arrived)
        {
            // A copy takes the message over from the module's thread.
            const ZorMessage message(arrived);
            if (message.msgType() == KM_DRIVE_STOP && !message.isRequest() && message.msgState() != KS_WAITING
                && message.msgState() != KS_INFO)
                seen << ZorMessage::msgStateName(message.msgState()) + ':' + message.data().toString();
        }
    };

    static QByteArray twoInterfaces(const SimGateway &sim)
    {
        return QStringLiteral(
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject>\n"
                   " <module type=\"project\" description=\"Two interfaces, one bus\">\n"
                   "  <module type=\"canusb\" label=\"CAN1\" description=\"sim\"><properties><Port>%1</Port>"
                   "<Baudrate>1M</Baudrate></properties></module>\n"
                   "  <module type=\"canusb\" label=\"CAN2\" description=\"sim\"><properties><Port>%1</Port>"
                   "<Baudrate>1M</Baudrate></properties></module>\n"
                   "  <module type=\"drive_canopen\" label=\"Drive2\" description=\"drive\">"
                   "<properties><NodeId>2</NodeId></properties><slave label=\"CAN1\" type=\"canusb\"/></module>\n"
                   " </module>\n</QuorvaneProject>\n")
            .arg(sim.address())
            .toUtf8();
    }

    // The window shown, with the project written to that file and opened.
    static bool openIn(Quorvane &window, const QString &path, const QByteArray &xml)
    {
        if (!writeFile(path, xml))
            return false;
        window.resize(1024, 720);
        window.show();
        return QTest::qWaitForWindowActive(&window) && window.appControl("open," + path);
    }

private slots:
    void initTestCase() { QVERIFY(home.setUp()); }

    void aStopIsOwedOnlyToANodeHeard_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("event");
        for (const char *event : {"interface closed", "gateway lost"}) {
            QTest::addRow("never heard, %s", event) << "Drive5" << event;
            QTest::addRow("heard earlier, %s", event) << "Drive2" << event;
        }
    }
    void aStopIsOwedOnlyToANodeHeard()
    {
        QFETCH(QString, label);
        QFETCH(QString, event);
        const bool heard = label == "Drive2";
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1", "--quiet"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        QVERIFY(openIn(window, dir.filePath("Heard.zorpro"), project(sim)));
        QuorvaneProject *project = window.project();
        QPointer<ZorModule> drive = project->moduleOf(item(project, label));
        ZorModule *can = project->moduleOf(item(project, "CAN1"));
        QVERIFY(drive && can);
        QTRY_COMPARE_WITH_TIMEOUT(can->status(), 1, 10000);
        StopAnswers answers;
        connect(drive, &ZorModule::slaveOut, &answers, &StopAnswers::take, Qt::QueuedConnection);

        // Node 2 answers another master's writes on the bus, then goes
        // silent; node 5 is not there.
        QVERIFY(turnDrive2At800(sim, nullptr));
        QVERIFY(sim.command("NODE SET 2 silent=1"));

        QString why;
        if (event == "gateway lost") {
            QVERIFY(sim.drop(true));
            QTRY_VERIFY_WITH_TIMEOUT(can->status() >= 1000, 10000);
            why = QStringLiteral("no connection to the bus (CAN1)");
        } else {
            // The close stops both drives first: neither answers. Only the
            // one whose node was heard may still be enabled.
            sendFromWindow(can, ZorMessage(KM_COMM_CLOSE, KS_REQUEST));
            QTRY_COMPARE_WITH_TIMEOUT(can->status(), 0, 30000);
            QVERIFY2(can->infoText().startsWith("Closed without the stop of Drive2 (no answer from the drive): "
                                                "the drive may still be enabled"),
                     qPrintable(can->infoText()));
            QVERIFY2(!can->infoText().contains("Drive5"), qPrintable(can->infoText()));
            why = QStringLiteral("the bus is closed (CAN1)");
        }
        const int answeredBefore = answers.seen.size();
        sendFromWindow(drive, ZorMessage(KM_DRIVE_STOP, KS_REQUEST));
        QTRY_VERIFY_WITH_TIMEOUT(answers.seen.size() > answeredBefore, 20000);
        QCOMPARE(answers.seen.mid(answeredBefore), QStringList("KS_FAIL:" + why));
        QTRY_VERIFY2_WITH_TIMEOUT(drive->infoText().startsWith("State unknown: " + why), qPrintable(drive->infoText()),
                                  10000);

        // The bus is back; the drive does not answer the module's look.
        if (event == "gateway lost")
            QVERIFY(sim.accept());
        else
            sendFromWindow(can, ZorMessage(KM_COMM_OPEN, KS_REQUEST, QString()));
        QTRY_COMPARE_WITH_TIMEOUT(can->status(), 1, 10000);
        const QString refusal = QStringLiteral("NodeId: refused: %1 drives node %2; stop it first")
                                    .arg(label, heard ? "2" : "5");
        if (heard) {
            QTRY_COMPARE_WITH_TIMEOUT(drive->infoText(),
                                      QStringLiteral("State unknown: no answer from the drive; the stop goes out once "
                                                     "it answers"),
                                      20000);
            QVERIFY(ZorEnabledDrives::hasFailed(drive));
            QCOMPARE(drive->refusesChange("NodeId", "6"), refusal);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(drive->status(), 0, 20000);
            QTRY_VERIFY2_WITH_TIMEOUT(!ZorEnabledDrives::isNoted(drive), qPrintable(drive->infoText()), 10000);
            QCOMPARE(drive->refusesChange("NodeId", "6"), QString());
            // It stays so: no look again, no debt taken up again.
            QTest::qWait(2500);
            QCOMPARE(drive->status(), 0);
            QVERIFY(!ZorEnabledDrives::isNoted(drive));
            // Nothing is left behind once its module goes.
            QVERIFY(window.appControl("removemodule," + label));
            QTRY_VERIFY(!drive);
            QCOMPARE(ZorEnabledDrives::owedWithoutModule(), QStringList());
        }
        // Every stop answered once, none done.
        for (const QString &answer : qAsConst(answers.seen))
            QVERIFY2(answer.startsWith("KS_FAIL:"), qPrintable(answers.seen.join('\n')));
        QVERIFY(sim.command("NODE SET 2 silent=0"));
        project->setModified(false);
    }

    void aStopGoesThroughItsOwnLinkOnly()
    {
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        // The bus logged: what the program sends to node 2 is looked at.
        QVERIFY2(sim.start({"--node", "2 drive=1"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        QVERIFY(openIn(window, dir.filePath("Two.zorpro"), twoInterfaces(sim)));
        QuorvaneProject *project = window.project();
        QPointer<ZorModule> drive = project->moduleOf(item(project, "Drive2"));
        ZorModule *can1 = project->moduleOf(item(project, "CAN1"));
        ZorModule *can2 = project->moduleOf(item(project, "CAN2"));
        QVERIFY(drive && can1 && can2);
        QTRY_COMPARE_WITH_TIMEOUT(can1->status(), 1, 10000);
        sendFromWindow(can2, ZorMessage(KM_COMM_OPEN, KS_REQUEST, QString()));
        QTRY_COMPARE_WITH_TIMEOUT(can2->status(), 1, 10000);
        StopAnswers answers;
        connect(drive, &ZorModule::slaveOut, &answers, &StopAnswers::take, Qt::QueuedConnection);

        // Another master enables drive 2; it is silent while CAN1 closes,
        // whose close names it, and answers again.
        QVERIFY(turnDrive2At800(sim, nullptr));
        QVERIFY(sim.command("NODE SET 2 silent=1"));
        sendFromWindow(can1, ZorMessage(KM_COMM_CLOSE, KS_REQUEST));
        QTRY_COMPARE_WITH_TIMEOUT(can1->status(), 0, 30000);
        QVERIFY2(can1->infoText().startsWith("Closed without the stop of Drive2"), qPrintable(can1->infoText()));
        QVERIFY(sim.command("NODE SET 2 silent=0"));
        QCOMPARE(can2->status(), 1);

        const QString why =
            QStringLiteral("CAN1 is closed; its bus is reachable through CAN2 only, which Drive2 is not linked to");
        QTRY_COMPARE_WITH_TIMEOUT(drive->infoText(),
                                  "State unknown: " + why + "; the stop goes out once CAN1 is open", 10000);
        const int mark = sim.mark();
        const int answeredBefore = answers.seen.size();
        sendFromWindow(drive, ZorMessage(KM_DRIVE_STOP, KS_REQUEST));
        QTRY_VERIFY_WITH_TIMEOUT(answers.seen.size() > answeredBefore, 20000);
        QCOMPARE(answers.seen.mid(answeredBefore), QStringList("KS_FAIL:" + why));
        // Nothing of it went through CAN2.
        QTest::qWait(500);
        QCOMPARE(programFramesTo(sim, 2, mark), QStringList());
        QCOMPARE(driveState(sim), QStringLiteral("state=operation_enabled"));

        // CAN1 open: the owed stop goes out through it.
        sendFromWindow(can1, ZorMessage(KM_COMM_OPEN, KS_REQUEST, QString()));
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=switch_on_disabled"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sim.nodeValue(2, 0x60ff, 0), QByteArray(4, '\0'), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(drive->status(), 0, 10000);
        project->setModified(false);
    }
};

ZOR_TEST(TestOwedNotHeard)
#include "tst_owednotheard.moc"
