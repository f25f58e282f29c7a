// Esc at each step of a download in the real window, against the live
// demo's simulated gateway and its drives, each in its own process: a
// firmware download through the live demo's firmware panel (its
// preparation, its transfer, and after the transfer while its check waits)
// and an SD-card update, five runs each. The window's stop cancels at the
// gateways first and stops the drives after, so the gateway's cancel may
// reach the download before the drive's own stop does: every run ends
// "Download stopped" naming what the drive holds, never a failure, and
// nothing after the stop verifies or starts a program.
#include "buslogtesting.h"
#include "gatewayrig.h"
#include "windowtesting.h"
#include "zordriveroots.h"
#include "zorpanel.h"
#include "zortest.h"

#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace WindowTesting;

class TestEscDownloads : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;

private slots:
    void initTestCase() { QVERIFY(home.setUp()); }
    void cleanup() { ZorDriveRoots::reset(); }

    void escAtEachStepOfADownload_data()
    {
        BusLogTesting::addDownloadStepRows();
    }
    void escAtEachStepOfADownload()
    {
        QFETCH(QString, step);
        QFETCH(QString, left);
        SimGateway sim;
        // Node 2's adapter goes on updating for as long as the runs take.
        QVERIFY2(sim.start({"--node", "1 heartbeat=1000", "--node", "2 drive=1 vendor=0xc0ffee sdpolls=1000",
                            "--node", "3 drive=1 vendor=0xc0ffee", "--node", "4 minimal=1"}),
                 qPrintable(sim.errorString()));
        // The transfer takes its time on the wire.
        QVERIFY(sim.command("TIMING 250000"));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        QVERIFY(writeFile(dir.filePath("LiveBus.zorpro"), liveBusProject(sim.address())));
        const QString firmware = dir.filePath("Firmware.bin");
        QVERIFY(writeFile(firmware, BusLogTesting::firmwareRecords(16, 1024)));
        QTemporaryDir card;
        QVERIFY(card.isValid());
        QVERIFY(writeFile(card.filePath("kelvatroupdate.bic"), QByteArray()));
        ZorDriveRoots::setOverride({card.path()});

        Boxes boxes(QMessageBox::Yes);
        Quorvane window;
        window.resize(1024, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(window.appControl("open," + dir.filePath("LiveBus.zorpro")));
        QuorvaneProject *project = window.project();
        ZorModule *drive = project->moduleOf(item(project, "Drive2"));
        QVERIFY(drive);
        const QModelIndex firmwarePanel = item(project, "Firmware", item(project, "Drive2"));
        window.newDock(firmwarePanel);
        ZorPanel *panel = project->openPanels().value(QPersistentModelIndex(firmwarePanel));
        QVERIFY(panel);
        auto *update = panel->findChild<QPushButton *>("pushButtonDownload");
        auto *log = panel->findChild<QPlainTextEdit *>("plainTextEditDownload");
        QVERIFY(update && log);
        QTRY_VERIFY_WITH_TIMEOUT(update->isEnabled(), 10000);
        QTreeView *tree = window.findChild<QTreeView *>("treeView");
        // The drive's answers to the stops, so that a run begins once the
        // last one is answered (a drive that is still stopping refuses a
        // download).
        GatewayRecorder fromDrive;
        connect(drive, &ZorModule::slaveOut, &fromDrive, &GatewayRecorder::record, Qt::DirectConnection);
        const auto stopsAnswered = [&fromDrive] {
            int answered = 0;
            for (const ZorMessage &m : fromDrive.ofType(KM_DRIVE_STOP))
                answered += m.isRequest() ? 0 : 1;
            return answered;
        };

        for (int run = 1; run <= 5; ++run) {
            const QString name = QStringLiteral("run %1").arg(run);
            const int mark = sim.mark();
            sim.setCursor(mark);
            log->clear();
            if (step == "card") {
                // The firmware panel asks the drive module for an SD-card
                // update where the drive is on the adapter's own interface;
                // here it is asked as the panel asks.
                QMetaObject::invokeMethod(drive, "slaveIn", Qt::QueuedConnection,
                                          Q_ARG(ZorMessage, ZorMessage(KM_DRIVE_DOWNLOAD_START, KS_REQUEST,
                                                                       "c," + firmware)));
                // The adapter told to take the file, and its status polled.
                QVERIFY2(sim.waitForLine("^BUS c\\d+ t60282f03340601000000$", 30000).hasMatch(), qPrintable(name));
                QVERIFY2(sim.waitForLine("^BUS c\\d+ t60284003340700000000$", 30000).hasMatch(), qPrintable(name));
            } else {
                QVERIFY(withModal<QFileDialog>([&] { update->click(); },
                                               [&](QFileDialog *dialog) {
                                                   dialog->selectFile(firmware);
                                                   QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                                               }));
                if (step == "preparation") {
                    // The application stopped; the preparation waits for
                    // the boot loader.
                    QVERIFY2(sim.waitForLine("^PROGCTL 2 128$", 30000).hasMatch(), qPrintable(name));
                } else if (step == "transfer") {
                    QVERIFY2(sim.waitForLine("^DOWNLOAD 2 1f50:01 ", 30000).hasMatch(), qPrintable(name));
                } else {
                    // Across: the check waits half a second before it reads.
                    QTRY_VERIFY2_WITH_TIMEOUT(log->toPlainText().contains("Data transfer ok. Starting application."),
                                              qPrintable(name), 60000);
                }
            }
            // The file dialog has gone: Esc goes to the window again.
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            tree->setFocus();
            QTRY_VERIFY(tree->hasFocus());
            const int stops = stopsAnswered();
            QTest::keyClick(tree, Qt::Key_Escape);
            // The panel shows what the drive module says, whoever started
            // the download.
            QTRY_VERIFY2_WITH_TIMEOUT(log->toPlainText().contains("Download stopped - ")
                                          || log->toPlainText().contains("Error"),
                                      qPrintable(name + ":\n" + log->toPlainText()), 30000);
            const QString text = log->toPlainText();
            QVERIFY2(!text.contains("Error") && !text.contains("failed"), qPrintable(name + ":\n" + text));
            const QString expected =
                left.isEmpty() ? BusLogTesting::driveStateText(sim.query("DRIVE 2 PROGRAM")) : left;
            QVERIFY2(text.trimmed().endsWith("Warning: Download stopped - " + expected),
                     qPrintable(name + ":\n" + text));
            QCOMPARE(drive->status(), 0);
            QTRY_VERIFY(!update->isChecked());
            // Never started, and no verify after the stop.
            QVERIFY2(sim.lines().mid(mark).filter(QRegularExpression("^PROGCTL 2 (1|131)$")).isEmpty(),
                     qPrintable(name));
            QTRY_VERIFY_WITH_TIMEOUT(stopsAnswered() > stops, 20000);
        }
        project->setModified(false);
    }
};

ZOR_TEST(TestEscDownloads)
#include "tst_escdownloads.moc"
