// Stops owed to drives whose modules went, crossed with the program's own
// edits and its bus: an interface renamed after the module went names the
// stop by its label now and pays it; a payment cut by the interface's close
// or a lost gateway says so, and goes out again once the bus is back.
#include "simgateway.h"
#include "windowtesting.h"
#include "zorenableddrives.h"
#include "zortest.h"

#include <QAction>
#include <QStatusBar>
#include <QtTest>
#include <memory>

using namespace WindowTesting;

namespace {

QStringList &saidWarnings()
{
    static QStringList l;
    return l;
}
std::mutex &saidMutex()
{
    static std::mutex m;
    return m;
}

QStringList saidSoFar()
{
    std::lock_guard<std::mutex> locker(saidMutex());
    return saidWarnings();
}

QByteArray owedStopProject(const SimGateway &sim, bool withDrive = true)
{
    const QString drive = withDrive ? QStringLiteral(
                              "  <module type=\"drive_canopen\" label=\"Drive2\" description=\"drive\">"
                              "<properties><NodeId>2</NodeId></properties><slave label=\"CAN1\" "
                              "type=\"canusb\"/></module>\n")
                                    : QString();
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject>\n"
                          " <module type=\"project\" description=\"Probe\">\n"
                          "  <module type=\"canusb\" label=\"CAN1\" description=\"sim\"><properties><Port>%1</Port>"
                          "<Baudrate>1M</Baudrate></properties></module>\n%2"
                          " </module>\n</QuorvaneProject>\n")
        .arg(sim.address(), drive)
        .toUtf8();
}

} // namespace

class TestOwedStopCrossings : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;
    QtMessageHandler before = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(home.setUp());
        before = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg) {
                std::lock_guard<std::mutex> locker(saidMutex());
                saidWarnings() << text;
            }
            fprintf(stderr, "%s\n", qPrintable(text));
        });
    }
    void cleanupTestCase() { qInstallMessageHandler(before); }

    // The interface renamed after the drive module went while the bus was
    // lost: the stop owed is named by the interface as it is called now,
    // The interface renamed after the drive module went while the bus was
    // lost: the stop owed is named by the interface as it is called now,
    // and paid once the bus is back.
    void renameAfterTheModuleWent()
    {
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        const QString file = dir.filePath("Owed.zorpro");
        QVERIFY(writeFile(file, owedStopProject(sim)));
        Quorvane window;
        window.resize(1024, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(window.appControl("open," + file));
        QuorvaneProject *project = window.project();
        QPointer<ZorModule> can = project->moduleOf(item(project, "CAN1"));
        QVERIFY(can);
        QTRY_COMPARE_WITH_TIMEOUT(can->status(), 1, 10000);
        QVERIFY(turnDrive2At800(sim, nullptr));
        QVERIFY(sim.drop(true));
        QTRY_VERIFY_WITH_TIMEOUT(can->status() >= 1000, 10000);
        QVERIFY(window.appControl("removemodule,Drive2"));
        QTRY_VERIFY_WITH_TIMEOUT(!item(project, "Drive2").isValid(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(ZorEnabledDrives::owedWithoutModule(), QStringList("node 2 (CAN1)"), 20000);
        QVERIFY(project->renameModule("CANX", item(project, "CAN1")));
        QTRY_VERIFY(item(project, "CANX").isValid());
        window.findChild<QAction *>("actionStopDrives")->trigger();
        // Stop Drives names the stop owed by the interface as it is called
        // now.
        QTRY_VERIFY_WITH_TIMEOUT(window.statusBar()->currentMessage().contains("node 2 (CANX)"), 5000);
        const QString bar = window.statusBar()->currentMessage();
        QVERIFY(sim.accept());
        QTRY_COMPARE_WITH_TIMEOUT(can->status(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=switch_on_disabled"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sim.nodeValue(2, 0x60ff, 0), QByteArray(4, '\0'), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(ZorEnabledDrives::owedWithoutModule(), QStringList(), 10000);
        QVERIFY2(!bar.contains("CAN1"), qPrintable(bar));
        project->setModified(false);
    }

    // Stop Drives with the node 700 ms late, then at once an edit of the
    void aCloseOfTheInterfaceDuringAPayment_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("CAN1 closed") << "close";
        QTest::newRow("gateway lost") << "gateway lost";
    }
    void aCloseOfTheInterfaceDuringAPayment()
    {
        QFETCH(QString, event);
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        const QString file = dir.filePath("Owed.zorpro");
        QVERIFY(writeFile(file, owedStopProject(sim)));
        Quorvane window;
        window.resize(1024, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(window.appControl("open," + file));
        QuorvaneProject *project = window.project();
        QPointer<ZorModule> can = project->moduleOf(item(project, "CAN1"));
        QVERIFY(can);
        QTRY_COMPARE_WITH_TIMEOUT(can->status(), 1, 10000);
        QVERIFY(turnDrive2At800(sim, nullptr));
        QVERIFY(sim.drop(true));
        QTRY_VERIFY_WITH_TIMEOUT(can->status() >= 1000, 10000);
        QVERIFY(window.appControl("removemodule,Drive2"));
        QTRY_COMPARE_WITH_TIMEOUT(ZorEnabledDrives::owedWithoutModule(), QStringList("node 2 (CAN1)"), 20000);
        QVERIFY(sim.command("NODE SET 2 sdodelay=400"));
        const int mark = sim.lines().size();
        QVERIFY(sim.accept());
        QTRY_VERIFY_WITH_TIMEOUT(!programFramesTo(sim, 2, mark).filter(QRegularExpression("^2f606000")).isEmpty(),
                                 20000);
        const int saidBefore = saidSoFar().size();
        if (event == "close") {
            sendFromWindow(can, ZorMessage(KM_COMM_CLOSE, KS_REQUEST));
            QTRY_COMPARE_WITH_TIMEOUT(can->status(), 0, 30000);
        } else {
            QVERIFY(sim.drop(true));
            QTRY_VERIFY_WITH_TIMEOUT(can->status() >= 1000, 10000);
        }
        // The payment under way is cut: it says why.
        QTRY_VERIFY_WITH_TIMEOUT(!saidSoFar().mid(saidBefore).filter("node 2 (CAN1): the owed stop failed").isEmpty()
                                     || driveState(sim) == QLatin1String("state=switch_on_disabled"),
                                 10000);
        const bool stopped = driveState(sim) == QLatin1String("state=switch_on_disabled");
        const QStringList failed = saidSoFar().mid(saidBefore).filter("node 2 (CAN1): the owed stop failed");
        // Back again: the stop goes out.
        QVERIFY(sim.command("NODE SET 2 sdodelay=0"));
        if (event == "close")
            sendFromWindow(can, ZorMessage(KM_COMM_OPEN, KS_REQUEST, QString()));
        else
            QVERIFY(sim.accept());
        QTRY_COMPARE_WITH_TIMEOUT(can->status(), 1, 20000);
        const bool stoppedOnReopen =
            QTest::qWaitFor([&sim] { return driveState(sim) == QLatin1String("state=switch_on_disabled"); }, 20000);
        QVERIFY(stoppedOnReopen);
        QVERIFY2(stopped || (!failed.isEmpty() && !failed.last().contains("did not take the stop")),
                 qPrintable(failed.join(" | ")));
        project->setModified(false);
    }
};

ZOR_TEST(TestOwedStopCrossings)
#include "tst_owedstopcrossings.moc"
