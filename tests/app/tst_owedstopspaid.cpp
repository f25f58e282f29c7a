// A stop owed to a drive whose module went is paid by the program once an
// interface on the drive's bus reaches it, and named meanwhile. Drive 2 of
// the simulated gateway turns at 800 rpm, enabled by its module or by
// another master's frames; then the connection to the gateway is lost, or
// CAN1's close cannot stop the silent node and names the drive; then
// Drive2 goes (removed, or cut) while its stop cannot reach the drive, and
// no module comes for node 2. The window's Stop Drives names "node 2
// (CAN1)" and sends nothing; once the bus is back the owed stop goes out:
// the drive, as the node says, ends switch-on-disabled with target velocity
// 0, and the note goes. A node silent when the bus is back keeps the note
// (said), and Stop Drives pays it once it answers. A project closed while
// the stop is owed names it on standard error; another project opened with
// an interface on that bus pays it.
#include "simgateway.h"
#include "windowtesting.h"
#include "zorenableddrives.h"
#include "zortest.h"

#include <QAction>
#include <QStatusBar>
#include <QtTest>
#include <memory>

using namespace WindowTesting;

class TestOwedStopsPaid : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;

    // The warnings the program writes while one is alive.
    class Warnings
    {
    public:
        Warnings()
        {
            list().clear();
            m_before = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
                if (type == QtWarningMsg) {
                    std::lock_guard<std::mutex> locker(mutex());
                    list() << text;
                }
            });
        }
        ~Warnings() { qInstallMessageHandler(m_before); }
        static QStringList said(const QString &prefix)
        {
            std::lock_guard<std::mutex> locker(mutex());
            return list().filter(QRegularExpression("^" + QRegularExpression::escape(prefix)));
        }

    private:
        static QStringList &list()
        {
            static QStringList l;
            return l;
        }
        static std::mutex &mutex()
        {
            static std::mutex m;
            return m;
        }
        QtMessageHandler m_before = nullptr;
    };

    // CAN1 on the gateway, and Drive2 behind it where asked.
    static QByteArray projectText(const SimGateway &sim, bool withDrive = true)
    {
        const QString drive = withDrive ? QStringLiteral(
                                  "  <module type=\"drive_canopen\" label=\"Drive2\" description=\"drive\">"
                                  "<properties><NodeId>2</NodeId></properties><slave label=\"CAN1\" "
                                  "type=\"canusb\"/></module>\n")
                                        : QString();
        return QStringLiteral(
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject>\n"
                   " <module type=\"project\" description=\"Owed stops paid\">\n"
                   "  <module type=\"canusb\" label=\"CAN1\" description=\"sim\"><properties><Port>%1</Port>"
                   "<Baudrate>1M</Baudrate></properties></module>\n%2"
                   " </module>\n</QuorvaneProject>\n")
            .arg(sim.address(), drive)
            .toUtf8();
    }

    // The stops owed to drives no module holds, less those an earlier case
    // left (one entry each).
    static QStringList owedSince(const QStringList &before)
    {
        QStringList owed = ZorEnabledDrives::owedWithoutModule();
        for (const QString &left : before)
            owed.removeOne(left);
        return owed;
    }

private slots:
    void initTestCase() { QVERIFY(home.setUp()); }

    void anOwedStopWithoutModuleIsPaidOnceTheBusIsBack_data()
    {
        QTest::addColumn<QString>("enabler");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("edit");
        // What happens before the bus is back: nothing more, the node is
        // silent then, or the project is closed and opened again.
        QTest::addColumn<QString>("then");
        QTest::newRow("module, gateway lost, removed") << "module" << "gateway lost" << "remove" << "";
        QTest::newRow("other master, gateway lost, cut") << "other master" << "gateway lost" << "Cut" << "";
        QTest::newRow("other master, interface closed, removed") << "other master" << "interface closed" << "remove"
                                                                 << "";
        QTest::newRow("module, gateway lost, removed, node silent when back")
            << "module" << "gateway lost" << "remove" << "silent";
        QTest::newRow("other master, interface closed, removed, project closed and opened again")
            << "other master" << "interface closed" << "remove" << "reopen";
    }
    void anOwedStopWithoutModuleIsPaidOnceTheBusIsBack()
    {
        QFETCH(QString, enabler);
        QFETCH(QString, event);
        QFETCH(QString, edit);
        QFETCH(QString, then);
        Boxes boxes(QMessageBox::Discard);
        const Warnings warnings;
        const QStringList owedBefore = ZorEnabledDrives::owedWithoutModule();
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        const QString file = dir.filePath("Paid.zorpro");
        QVERIFY(writeFile(file, projectText(sim)));
        Quorvane window;
        window.resize(1024, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(window.appControl("open," + file));
        QuorvaneProject *project = window.project();
        QPointer<ZorModule> can = project->moduleOf(item(project, "CAN1"));
        ZorModule *drive = project->moduleOf(item(project, "Drive2"));
        QVERIFY(can && drive);
        QTRY_COMPARE_WITH_TIMEOUT(can->status(), 1, 10000);
        QVERIFY(turnDrive2At800(sim, enabler == "module" ? drive : nullptr));

        // The bus goes.
        if (event == "gateway lost") {
            QVERIFY(sim.drop(true));
            QTRY_VERIFY_WITH_TIMEOUT(can->status() >= 1000, 10000);
        } else {
            QVERIFY(sim.command("NODE SET 2 silent=1"));
            sendFromWindow(can, ZorMessage(KM_COMM_CLOSE, KS_REQUEST));
            QTRY_COMPARE_WITH_TIMEOUT(can->status(), 0, 20000);
            QVERIFY2(can->infoText().startsWith("Closed without the stop of Drive2"), qPrintable(can->infoText()));
            QVERIFY(sim.command("NODE SET 2 silent=0"));
        }

        // Drive2 goes; no module comes for node 2.
        if (edit == "remove") {
            QVERIFY(window.appControl("removemodule,Drive2"));
        } else {
            window.setContextIndex(item(project, "Drive2"));
            window.findChild<QAction *>("actionProjectTreeCut")->trigger();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!item(project, "Drive2").isValid(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(owedSince(owedBefore), QStringList("node 2 (CAN1)"), 20000);
        QCOMPARE(driveState(sim), QStringLiteral("state=operation_enabled"));

        // Stop Drives names it, and nothing reaches the drive.
        const int linesBefore = sim.lines().size();
        window.findChild<QAction *>("actionStopDrives")->trigger();
        const QString named = QStringLiteral("Stops owed to drives that no module holds: node 2 (CAN1)");
        QTRY_COMPARE(Warnings::said(named).size(), 1);
        QTRY_COMPARE(window.statusBar()->currentMessage(), named);
        QTest::qWait(300);
        QCOMPARE(programFramesTo(sim, 2, linesBefore), QStringList());
        QCOMPARE(driveState(sim), QStringLiteral("state=operation_enabled"));

        if (then == "reopen") {
            // The close names the stop still owed; the same project opened
            // again pays it once its interface is open.
            QVERIFY(window.appControl("new"));
            QCOMPARE(Warnings::said("Stops still owed to drives that no module holds (the drives may still be "
                                    "enabled): node 2 (CAN1)")
                         .size(),
                     1);
            QCOMPARE(owedSince(owedBefore), QStringList("node 2 (CAN1)"));
            // CAN1 alone: no module comes for node 2.
            const QString again = dir.filePath("Again.zorpro");
            QVERIFY(writeFile(again, projectText(sim, false)));
            QVERIFY(window.appControl("open," + again));
            project = window.project();
            can = project->moduleOf(item(project, "CAN1"));
            QVERIFY(can);
        }

        // The bus is back.
        if (then == "silent")
            QVERIFY(sim.command("NODE SET 2 silent=1"));
        if (event == "gateway lost" && then != "reopen")
            QVERIFY(sim.accept());
        else
            sendFromWindow(can, ZorMessage(KM_COMM_OPEN, KS_REQUEST, QString()));
        QTRY_COMPARE_WITH_TIMEOUT(can->status(), 1, 20000);
        if (then == "silent") {
            // Not seen stopped: the note stays, and that is said.
            QTRY_COMPARE_WITH_TIMEOUT(Warnings::said("node 2 (CAN1): the owed stop failed: no answer").size(), 1,
                                      20000);
            QTRY_VERIFY2(window.statusBar()->currentMessage().startsWith("node 2 (CAN1): the owed stop failed"),
                         qPrintable(window.statusBar()->currentMessage()));
            QCOMPARE(owedSince(owedBefore), QStringList("node 2 (CAN1)"));
            QCOMPARE(driveState(sim), QStringLiteral("state=operation_enabled"));
            // Not tried again on its own while the bus stays; Stop Drives
            // tries again.
            QVERIFY(sim.command("NODE SET 2 silent=0"));
            QTest::qWait(1000);
            QCOMPARE(driveState(sim), QStringLiteral("state=operation_enabled"));
            window.findChild<QAction *>("actionStopDrives")->trigger();
        }
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=switch_on_disabled"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sim.nodeValue(2, 0x60ff, 0), QByteArray(4, '\0'), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(owedSince(owedBefore), QStringList(), 10000);
        QTRY_COMPARE(Warnings::said("node 2 (CAN1): the owed stop is paid: the drive is not enabled").size(), 1);
        project->setModified(false);
    }

    // The owed stop under way (the node answers each SDO request 400 ms
    // late) when CAN1 is removed, the project closes for a new one, or the
    // window goes (the program's end): each waits for it, and the drive
    // ends switch-on-disabled before it is done. Nothing of it is cut.
    void anOwedStopUnderWayIsFinishedBeforeWhatGoes_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("CAN1 removed") << "remove CAN1";
        QTest::newRow("New") << "new";
        QTest::newRow("window closed") << "window";
    }
    void anOwedStopUnderWayIsFinishedBeforeWhatGoes()
    {
        QFETCH(QString, what);
        Boxes boxes(QMessageBox::Discard);
        const Warnings warnings;
        const QStringList owedBefore = ZorEnabledDrives::owedWithoutModule();
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        const QString file = dir.filePath("UnderWay.zorpro");
        QVERIFY(writeFile(file, projectText(sim)));
        std::unique_ptr<Quorvane> window(new Quorvane);
        window->resize(1024, 720);
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QVERIFY(window->appControl("open," + file));
        QuorvaneProject *project = window->project();
        ZorModule *can = project->moduleOf(item(project, "CAN1"));
        QVERIFY(can);
        QTRY_COMPARE_WITH_TIMEOUT(can->status(), 1, 10000);
        QVERIFY(turnDrive2At800(sim, nullptr));
        QVERIFY(sim.drop(true));
        QTRY_VERIFY_WITH_TIMEOUT(can->status() >= 1000, 10000);
        QVERIFY(window->appControl("removemodule,Drive2"));
        QTRY_COMPARE_WITH_TIMEOUT(owedSince(owedBefore), QStringList("node 2 (CAN1)"), 20000);

        // The bus is back; the stop sequence has begun (mode 0 written).
        QVERIFY(sim.command("NODE SET 2 sdodelay=400"));
        const int mark = sim.lines().size();
        QVERIFY(sim.accept());
        QTRY_VERIFY2_WITH_TIMEOUT(!programFramesTo(sim, 2, mark).filter(QRegularExpression("^2f606000")).isEmpty(),
                                  qPrintable(programFramesTo(sim, 2, mark).join(' ')), 20000);
        QCOMPARE(driveState(sim), QStringLiteral("state=operation_enabled"));

        if (what == "remove CAN1") {
            QVERIFY(window->appControl("removemodule,CAN1"));
            QTRY_VERIFY_WITH_TIMEOUT(!item(project, "CAN1").isValid(), 20000);
        } else if (what == "new") {
            QVERIFY(window->appControl("new"));
        } else {
            window.reset();
        }
        QCOMPARE(driveState(sim), QStringLiteral("state=switch_on_disabled"));
        QTRY_COMPARE_WITH_TIMEOUT(sim.nodeValue(2, 0x60ff, 0), QByteArray(4, '\0'), 10000);
        QCOMPARE(owedSince(owedBefore), QStringList());
        QCOMPARE(Warnings::said("node 2 (CAN1): the owed stop is paid").size(), 1);
        QCOMPARE(Warnings::said("node 2 (CAN1): the owed stop was cut").size(), 0);
        if (window)
            window->project()->setModified(false);
    }
};

ZOR_TEST(TestOwedStopsPaid)
#include "tst_owedstopspaid.moc"
