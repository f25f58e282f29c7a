// A running test cycle of the live demo (drives 2 and 3 of the simulated
// gateway moving between two positions) in the real window, and what ends
// it: Esc, F12 and Stop Drives (the stop of all drives), CAN1's close and
// the connection to the gateway lost under it, and the panel's own stop.
// The window's stop and a bus that goes end the run at once: no move goes
// to a drive after the drive's stop, nothing the drives refused because of
// the stop counts as their error, no cycle is counted after it, and the
// panel says that the cycle stopped and why. The panel's stop lets the
// cycle end at Position 2, and the panel says so too.
#include "rcclient.h"
#include "simgateway.h"
#include "windowtesting.h"
#include "zorcontenttestcycle.h"
#include "zormodtestcycle.h"
#include "zortemphome.h"
#include "zortest.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

using namespace WindowTesting;

namespace TestCycleStop {

// The report's line of a drive: its label, positions, accepted, errors and
// skipped; empty when the report has none.
QStringList reportLineOf(const QString &report, const QString &drive)
{
    for (const QString &line : report.split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 5 && fields.first() == drive)
            return fields;
    }
    return QStringList();
}

int cycleCountOf(const QString &report)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Test Cycle Count\\t(\\d+)")).match(report);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The target position writes (607Ah) to that node's SDO server after its
// stop sequence began (its first line, 6060h := 0), from the mark on.
QStringList movesAfterTheStop(const SimGateway &sim, int node, int mark)
{
    const QStringList frames = programFramesTo(sim, node, mark);
    const int stop = frames.indexOf(DriveStopWrites.first());
    if (stop < 0)
        return QStringList();
    return frames.mid(stop).filter(QRegularExpression(QStringLiteral("^237a60")));
}

} // namespace TestCycleStop

using namespace TestCycleStop;

class TestTestCycleStop : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;

private slots:
    void initTestCase() { QVERIFY(home.setUp()); }

    void aStopOrALostBusEndsTheCycleAtOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("said");
        const QString allDrives = QStringLiteral("Test cycle stopped: the stop of all drives (Esc, F12 or Stop Drives)");
        QTest::newRow("Esc") << "Esc" << allDrives;
        QTest::newRow("F12") << "F12" << allDrives;
        QTest::newRow("Stop Drives") << "Stop Drives" << allDrives;
        QTest::newRow("CAN1's close") << "close" << "Test cycle stopped: Drive2 cannot be reached: CAN1 closes";
        QTest::newRow("connection lost")
            << "lost" << "Test cycle stopped: Drive2 cannot be reached: no connection to the bus (CAN1)";
        QTest::newRow("the panel's stop") << "panel" << "Test cycle stopped at Position 2";
    }
    void aStopOrALostBusEndsTheCycleAtOnce()
    {
        QFETCH(QString, how);
        QFETCH(QString, said);
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        QVERIFY2(sim.start(liveDemoNodes()), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        QVERIFY(openLiveDemo(window, sim.address(), dir.path(), [](QByteArray &project) {
            // A cycle a second.
            project.replace("<CycleTime1>2000</CycleTime1>", "<CycleTime1>500</CycleTime1>");
            project.replace("<CycleTime2>2000</CycleTime2>", "<CycleTime2>500</CycleTime2>");
        }));
        auto *cycle =
            qobject_cast<ZorModTestCycle *>(window.project()->moduleOf(item(window.project(), "Test Cycle")));
        ZorModule *can = window.project()->moduleOf(item(window.project(), "CAN1"));
        QVERIFY(cycle && can);
        cycle->setInitWaitMs(3000);
        window.selectPanel("Test Cycle");
        QPointer<ZorContentTestCycle> panel = window.findChild<ZorContentTestCycle *>();
        QVERIFY(panel);
        auto *start = panel->findChild<QPushButton *>("pushButtonStart");
        auto *label = panel->findChild<QLabel *>("labelStatus");
        QVERIFY(start && label);
        QTRY_VERIFY_WITH_TIMEOUT(can->status() != 0, 10000);

        start->click();
        // Running, with moves taken by both drives, the third cycle begun.
        QTRY_VERIFY_WITH_TIMEOUT(cycleCountOf(cycle->infoText()) >= 3, 30000);
        QVERIFY(reportLineOf(cycle->infoText(), "Drive3").value(2).toInt() > 0);
        const int countBefore = cycleCountOf(cycle->infoText());
        // Between two moves: right after one went to drive 2.
        sim.setCursor(sim.mark());
        QVERIFY(sim.waitForLine("^BUS c\\d+ t60282b4060001f000000", 10000).hasMatch());
        const int mark = sim.mark();

        if (how == "Esc" || how == "F12") {
            QTreeView *tree = window.findChild<QTreeView *>("treeView");
            tree->setFocus();
            QTRY_VERIFY(tree->hasFocus());
            QTest::keyClick(tree, how == "Esc" ? Qt::Key_Escape : Qt::Key_F12);
        } else if (how == "Stop Drives") {
            window.findChild<QAction *>("actionStopDrives")->trigger();
        } else if (how == "close") {
            QMetaObject::invokeMethod(can, "slaveIn", Qt::QueuedConnection,
                                      Q_ARG(ZorMessage, ZorMessage(KM_COMM_CLOSE, KS_REQUEST)));
        } else if (how == "lost") {
            QVERIFY(sim.drop(true));
        } else {
            panel->findChild<QPushButton *>("pushButtonStop")->click();
        }
        QTRY_COMPARE_WITH_TIMEOUT(cycle->status(), 0, 20000);
        const QString final = cycle->infoText();
        QVERIFY2(final.contains("\nFinal Test Cycle Count\t"), qPrintable(final));
        // The panel says it stopped, and why, and is back at its start.
        QTRY_COMPARE(label->text(), said);
        QCOMPARE(start->text(), QStringLiteral("Start Test Cycle"));
        QVERIFY(!start->isChecked());
        // Nothing counted after the stop: no refusal as an error, no cycle.
        for (const char *drive : {"Drive2", "Drive3"}) {
            const QStringList line = reportLineOf(final, drive);
            QVERIFY2(line.size() == 5 && line.at(3) == "0", qPrintable(final));
            QVERIFY2(line.at(1).toInt() <= 2 * cycleCountOf(final), qPrintable(final));
        }
        if (how != "panel")
            QVERIFY2(cycleCountOf(final) <= countBefore + 1, qPrintable(final));

        if (how == "lost")
            QVERIFY(sim.accept());
        for (int node : {2, 3}) {
            QTRY_COMPARE_WITH_TIMEOUT(driveState(sim, node), QStringLiteral("state=switch_on_disabled"), 20000);
            if (how != "panel")
                QCOMPARE(movesAfterTheStop(sim, node, mark), QStringList());
        }
        // Still the final report a while later.
        QTest::qWait(1500);
        QCOMPARE(cycle->infoText(), final);
        window.project()->setModified(false);
    }
    // A stop while the cycle comes up (its drives starting, or homing
    // asked for) ends it as one while it runs: the module's own text, which
    // the tree shows and a peer reads, says that it stopped, not the phase it
    // was in (a peer asking for it would turn the panel's reason back
    // into that phase).
    void aStopWhileTheCycleComesUpLeavesNoPhaseBehind_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("phase");
        QTest::newRow("Init Test Cycle") << "pushButtonStart" << "Init Test Cycle";
        QTest::newRow("Init Homing") << "pushButtonHoming" << "Init Homing";
    }
    void aStopWhileTheCycleComesUpLeavesNoPhaseBehind()
    {
        QFETCH(QString, button);
        QFETCH(QString, phase);
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        QVERIFY2(sim.start(liveDemoNodes()), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        QVERIFY(openLiveDemo(window, sim.address(), dir.path()));
        auto *cycle =
            qobject_cast<ZorModTestCycle *>(window.project()->moduleOf(item(window.project(), "Test Cycle")));
        ZorModule *can = window.project()->moduleOf(item(window.project(), "CAN1"));
        QVERIFY(cycle && can);
        cycle->setInitWaitMs(60000);
        window.selectPanel("Test Cycle");
        QPointer<ZorContentTestCycle> panel = window.findChild<ZorContentTestCycle *>();
        QVERIFY(panel);
        auto *label = panel->findChild<QLabel *>("labelStatus");
        QVERIFY(label);
        QTRY_VERIFY_WITH_TIMEOUT(can->status() != 0, 10000);

        panel->findChild<QPushButton *>(button)->click();
        QTRY_COMPARE_WITH_TIMEOUT(cycle->infoText(), phase, 10000);
        QTreeView *tree = window.findChild<QTreeView *>("treeView");
        tree->setFocus();
        QTRY_VERIFY(tree->hasFocus());
        QTest::keyClick(tree, Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(cycle->status(), 0, 20000);
        const QString said = QStringLiteral("Test cycle stopped: the stop of all drives (Esc, F12 or Stop Drives)");
        QTRY_COMPARE(label->text(), said);
        // What a peer's KM_INFOTEXT is answered with, and the panel then
        // shows.
        QVERIFY2(cycle->infoText() != phase, qPrintable(cycle->infoText()));
        window.project()->setModified(false);
    }
};

ZOR_TEST(TestTestCycleStop)
#include "tst_testcyclestop.moc"
