// The program's end (SIGTERM, Exit, the window's close) while a drive is
// being maintained, in the real window against the simulated gateway and its
// drive, each in its own process. An LSS change under way is let end
// (within its own time-outs) before the bus closes: the node has its new
// id, stored, and is back in waiting mode. Standard error names what the
// end left: the node id a change gave the drive, a drive left in its boot
// loader with part of a program.
#include "buslogtesting.h"
#include "windowtesting.h"
#include "zorcontentcaninterface.h"
#include "zortest.h"

#include <QPushButton>

#include <QtTest>

using namespace WindowTesting;

namespace {

// What the program said at its end about its drives (its warnings that name
// one), gathered while the test's handler is installed.
QStringList &endMaintenanceSaid()
{
    static QStringList said;
    return said;
}

void endMaintenanceWarning(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg && (text.startsWith(QLatin1String("Drives")) || text.startsWith(QLatin1String("Drive2"))
                                 || text.startsWith(QLatin1String("CAN1"))))
        endMaintenanceSaid() << text;
}

// A project of the CAN interface on the simulated gateway and a drive
// module of that node id.
QByteArray endMaintenanceProject(const QString &gateway, int nodeId)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject>\n"
                          " <module type=\"project\" description=\"Drive\">\n"
                          "  <module type=\"canusb\" label=\"CAN1\" description=\"sim\"><properties>"
                          "<Port>%1</Port><Baudrate>1M</Baudrate></properties></module>\n"
                          "  <module type=\"drive_canopen\" label=\"Drive2\" description=\"drive\">"
                          "<properties><NodeId>%2</NodeId></properties></module>\n </module>\n</QuorvaneProject>\n")
        .arg(gateway)
        .arg(nodeId)
        .toUtf8();
}

// A request from the module's master side.
void endMaintenanceSend(ZorModule *module, const ZorMessage &message)
{
    QMetaObject::invokeMethod(module, "slaveIn", Qt::QueuedConnection, Q_ARG(ZorMessage, message));
}

} // namespace

class TestEndMaintenance : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;

private slots:
    void initTestCase() { QVERIFY(home.setUp()); }

    // The program's end while the drive's node id or bit rate changes
    // through LSS lets the change end (within its own time-outs) before the
    // bus closes: the node has its new id, stored, and is back in waiting
    // mode; and the end names what it left. So for a drive left in its
    // boot loader by the end during a firmware transfer.
    void theEndLetsAChangeEndAndNamesWhatItLeft_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("note");
        const QString global = "Drive2: the LSS change under way was left to end: the drive took node id 5 and "
                               "stored it";
        QTest::newRow("global LSS change, SIGTERM") << "global" << "SIGTERM" << global;
        QTest::newRow("global LSS change, Exit") << "global" << "Exit" << global;
        QTest::newRow("selective LSS change, SIGTERM")
            << "selective" << "SIGTERM"
            << QStringLiteral("Drive2: the LSS change under way was left to end: the drive (serial no. %1) took "
                              "node id 5 and stored it")
                   .arg(0x10000002);
        QTest::newRow("firmware transfer, SIGTERM") << "firmware" << "SIGTERM" << "Drive2: Download stopped - ";
        QTest::newRow("firmware transfer, window close") << "firmware" << "close" << "Drive2: Download stopped - ";
    }
    void theEndLetsAChangeEndAndNamesWhatItLeft()
    {
        QFETCH(QString, what);
        QFETCH(QString, how);
        QFETCH(QString, note);
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        // A global change is for a drive alone on the bus; this one has no
        // node id yet.
        QVERIFY2(sim.start({"--node", what == "global" ? "2 drive=1 id=255" : "2 drive=1"}),
                 qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        QVERIFY(writeFile(dir.filePath("Drive.zorpro"),
                          endMaintenanceProject(sim.address(), what == "global" ? 0 : 2)));
        const QString firmware = dir.filePath("Firmware.bin");
        // Long enough (about 6 s at the bus's bit rate) that the end meets
        // the transfer under way on a loaded machine too: 16 KB were done
        // once before the end signal was handled.
        QVERIFY(writeFile(firmware, BusLogTesting::firmwareRecords(96, 1024)));
        endMaintenanceSaid().clear();
        {
            Quorvane window;
            window.show();
            QVERIFY(window.appControl("open," + dir.filePath("Drive.zorpro")));
            ZorModule *drive = window.project()->moduleOf(item(window.project(), "Drive2"));
            QVERIFY(drive);
            sim.setCursor(sim.mark());
            if (what == "firmware") {
                QVERIFY(sim.command("TIMING 250000"));
                endMaintenanceSend(drive, ZorMessage(KM_DRIVE_DOWNLOAD_START, KS_REQUEST, "b," + firmware));
                QVERIFY(sim.waitForLine("^DOWNLOAD 2 1f50:01 ", 30000).hasMatch());
            } else {
                endMaintenanceSend(drive, ZorMessage(KM_DRIVE_NEW_ID, KS_REQUEST,
                                                     what == "global" ? QStringLiteral("5,0")
                                                                      : QStringLiteral("5,read")));
                // In configuration mode: the change takes seconds from here
                // (a global one waits 5 s after its switch).
                QVERIFY(sim.waitForLine("^LSS 2 mode configuration", 30000).hasMatch());
            }
            const QtMessageHandler before = qInstallMessageHandler(endMaintenanceWarning);
            if (how == "SIGTERM") {
                ZorExitSignals exits;
                if (!exits.isWatching()) {
                    qInstallMessageHandler(before);
                    QSKIP("the system's end signals cannot be watched here");
                }
                QCOMPARE(endBySigterm(exits, &window, 60000), 0);
            } else if (how == "Exit") {
                window.findChild<QAction *>("actionExit")->trigger();
            } else {
                QVERIFY(window.close());
            }
            window.project()->setModified(false);
            qInstallMessageHandler(before);
        }
        QVERIFY(sim.command("PING"));
        if (what == "firmware") {
            QCOMPARE(endMaintenanceSaid().value(0), QStringLiteral("Drives stopped: Drive2"));
            const QString report = sim.query("DRIVE 2 PROGRAM");
            const QStringList expected{note + BusLogTesting::driveStateText(report)};
            QVERIFY2(endMaintenanceSaid().mid(1) == expected,
                     qPrintable(QStringLiteral("said: %1\nexpected: %2\n(the drive reports %3)")
                                    .arg(endMaintenanceSaid().mid(1).join(" | "), expected.join(" | "), report)));
            QVERIFY(sim.query("DRIVE 2 PROGRAM").startsWith("bootloader=1 "));
            return;
        }
        QCOMPARE(endMaintenanceSaid(), QStringList({"Drives stopped: Drive2", note}));
        // The node took the id, stored it, and was sent back to waiting
        // mode: the whole change, at the node itself.
        const QString state = sim.query("NODE STATE 2");
        QVERIFY2(state.contains(" lss=waiting ") && state.contains(" stored=5 "), qPrintable(state));
        if (what == "global")
            QVERIFY2(state.startsWith("id=5 "), qPrintable(state));
    }

    // The CAN interface's close (its Stop button, or its removal) while the
    // drive's node id changes through LSS lets the change end as the
    // program's end does: the node has its new id, stored, and is back in
    // waiting mode, and the close names no drive as maybe still enabled.
    void closingTheInterfaceLetsAnLssChangeEnd_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Stop button") << "Stop";
        QTest::newRow("removal") << "removal";
    }
    void closingTheInterfaceLetsAnLssChangeEnd()
    {
        QFETCH(QString, how);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1 id=255"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        QVERIFY(writeFile(dir.filePath("Drive.zorpro"), endMaintenanceProject(sim.address(), 0)));
        endMaintenanceSaid().clear();
        Quorvane window;
        window.show();
        QVERIFY(window.appControl("open," + dir.filePath("Drive.zorpro")));
        ZorModule *drive = window.project()->moduleOf(item(window.project(), "Drive2"));
        QPointer<ZorModule> can = window.project()->moduleOf(item(window.project(), "CAN1"));
        QVERIFY(drive && can);
        QTRY_COMPARE_WITH_TIMEOUT(can->status(), 1, 10000);
        sim.setCursor(sim.mark());
        endMaintenanceSend(drive, ZorMessage(KM_DRIVE_NEW_ID, KS_REQUEST, QStringLiteral("5,0")));
        QVERIFY(sim.waitForLine("^LSS 2 mode configuration", 30000).hasMatch());
        const QtMessageHandler before = qInstallMessageHandler(endMaintenanceWarning);
        if (how == "Stop") {
            window.selectPanel("CAN1");
            auto *panel = window.findChild<ZorContentCanInterface *>();
            QVERIFY(panel);
            auto *stop = panel->findChild<QPushButton *>("pushButtonStop");
            QTRY_VERIFY(stop->isEnabled());
            stop->click();
            QTRY_COMPARE_WITH_TIMEOUT(can->status(), 0, 60000);
            QCOMPARE(can->infoText(), QStringLiteral("Idle"));
        } else {
            QVERIFY(window.appControl("removemodule,CAN1"));
            QVERIFY(!can);
        }
        qInstallMessageHandler(before);
        window.project()->setModified(false);
        QVERIFY2(endMaintenanceSaid().filter("may still be enabled").isEmpty(),
                 qPrintable(endMaintenanceSaid().join('\n')));
        QVERIFY(sim.command("PING"));
        const QString state = sim.query("NODE STATE 2");
        QVERIFY2(state.startsWith("id=5 ") && state.contains(" lss=waiting ") && state.contains(" stored=5 "),
                 qPrintable(state));
    }
};

ZOR_TEST(TestEndMaintenance)
#include "tst_endmaintenance.moc"
