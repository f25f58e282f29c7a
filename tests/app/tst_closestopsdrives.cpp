// Closing a project with a drive that moves, and closing the CAN interface
// under an enabled drive (its Stop button, a request, a project edit): the
// drive gets its stop sequence before the modules go or the bus closes, on a
// CiA 402 drive of the simulated CAN gateway, through the project's real
// module tree.
#include "scriptedlinearcontroller.h"
#include "simgateway.h"
#include "windowtesting.h"
#include "zorapplservices.h"
#include "zorcontentcaninterface.h"
#include "zorexitsignals.h"
#include "zortempsettings.h"
#include "zortemphome.h"
#include "zortest.h"

#include <QPushButton>
#include <QSessionManager>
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

class TestCloseStopsDrives : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;

    // Opens a project of these module elements in the window, and asks the
    // drive module of that label to start; null when there is none.
    ZorModule *openAndAskToStart(Quorvane &window, QTemporaryDir &dir, const QString &modules, const QString &drive)
    {
        const QByteArray project = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject>\n"
            " <module type=\"project\" description=\"Drive\">\n%1 </module>\n</QuorvaneProject>\n")
                                       .arg(modules)
                                       .toUtf8();
        if (!writeFile(dir.filePath("Drive.zorpro"), project) || !window.appControl("open," + dir.filePath("Drive.zorpro")))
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
    // node 2 turning in velocity mode.
    static QString canAndDrive(const SimGateway &sim)
    {
        return QStringLiteral("  <module type=\"canusb\" label=\"CAN1\" description=\"sim\" panelVisible=\"1\">"
                              "<properties><Port>%1</Port><Baudrate>1M</Baudrate></properties></module>\n"
                              "  <module type=\"drive_canopen\" label=\"Drive2\" description=\"drive\">"
                              "<properties><NodeId>2</NodeId><TargetVelocity>1500</TargetVelocity></properties>"
                              "</module>\n")
            .arg(sim.address());
    }

    // Closing the interface under an enabled drive stops the drive through
    // it first: its stop sequence is on the bus before the interface goes
    // off it, however the close was asked for.
    void closingTheInterfaceStopsItsDrivesFirst_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Stop button") << "button";
        QTest::newRow("request") << "request";
        QTest::newRow("project edit") << "edit";
    }
    void closingTheInterfaceStopsItsDrivesFirst()
    {
        QFETCH(QString, how);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        ZorModule *drive = openAndStart(window, dir, canAndDrive(sim), "Drive2");
        QVERIFY(drive);
        ZorModule *can = window.project()->moduleOf(item(window.project(), "CAN1"));
        QVERIFY(can);
        QMetaObject::invokeMethod(drive, "slaveIn", Qt::QueuedConnection,
                                  Q_ARG(ZorMessage, ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 3)));
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=operation_enabled"), 10000);
        const int mark = sim.mark();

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
        } else {
            QVERIFY(window.appControl("removemodule,CAN1"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=switch_on_disabled"), 10000);
        sim.setCursor(mark);
        QVERIFY(sim.waitForLine(QStringLiteral("^BUS c\\d+ t60282b40600007000000")).hasMatch());
        QVERIFY(sim.waitForLine(QStringLiteral("^BUS c\\d+ t60282b40600000000000")).hasMatch());
        QVERIFY(sim.waitForLine(QStringLiteral("^CHANNEL \\d+ closed")).hasMatch());
        if (how != "edit")
            QTRY_COMPARE(can->status(), 0);
        window.project()->setModified(false);
    }

    // A drive that does not take its stop (gone from the bus) keeps the
    // interface open: the close is refused and says why; once the drive's
    // stop has failed (its exchanges timed out), that it failed.
    void aFailedStopKeepsTheInterfaceOpen()
    {
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1", "--quiet"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        ZorModule *drive = openAndStart(window, dir, canAndDrive(sim), "Drive2");
        QVERIFY(drive);
        ZorModule *can = window.project()->moduleOf(item(window.project(), "CAN1"));
        QVERIFY(sim.command("NODE DEL 2"));
        QCOMPARE(closeInterface(can), int(KS_FAIL));
        // Not reported within the bound, or failed already.
        QVERIFY2(can->infoText().endsWith(": the interface stays open"), qPrintable(can->infoText()));
        QTRY_COMPARE_WITH_TIMEOUT(drive->status(), 2000, 15000);
        QCOMPARE(closeInterface(can), int(KS_FAIL));
        QCOMPARE(can->infoText(),
                 QStringLiteral("Stop failed, the drive may still be enabled (Drive2): the interface stays open"));
        QVERIFY(can->status() != 0);
        window.project()->setModified(false);
    }

    // A drive that takes its stop, only slowly (its answers come late): past
    // the interface's bound the close is refused as not reported in time,
    // not as a failed stop, and the drive does stop.
    void aSlowStopIsNotCalledFailed()
    {
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1", "--quiet"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        Quorvane window;
        ZorModule *drive = turning(window, dir, sim);
        QVERIFY(drive);
        ZorModule *can = window.project()->moduleOf(item(window.project(), "CAN1"));
        // Seven late answers take longer than the 2.5 s bound (each well
        // within its exchange's time-out).
        QVERIFY(sim.command("NODE SET 2 sdodelay=600"));
        QCOMPARE(closeInterface(can), int(KS_FAIL));
        QCOMPARE(can->infoText(), QStringLiteral("No stop reported within 2.5 s by Drive2: the interface stays open"));
        QVERIFY(can->status() != 0);
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=switch_on_disabled"), 10000);
        QTRY_COMPARE(drive->status(), 0);
        window.project()->setModified(false);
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
