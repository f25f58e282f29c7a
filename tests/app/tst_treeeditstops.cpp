// A drive's stop outlives an edit of the project tree: the live demo in the
// real window on the simulated gateway, drive 2 switched on by its module
// at 800 rpm, a peer in its own process sends Drive2 KM_DRIVE_STOP, and 0,
// 20 or 200 ms later a module unrelated to the drives is removed, added or
// renamed, with node 2 answering SDO promptly and 150 ms late. The stop is
// answered, the drive ends switch-on-disabled with target velocity 0, and
// Esc still stops the drive switched on again. (Every edit re-links the
// modules; the links that stay keep their gateways and what runs there.)
#include "rcclient.h"
#include "simgateway.h"
#include "windowtesting.h"
#include "zortest.h"

#include <QTreeView>
#include <QtTest>

using namespace WindowTesting;

class TestTreeEditStops : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;

    static void send(ZorModule *module, const ZorMessage &message)
    {
        QMetaObject::invokeMethod(module, "slaveIn", Qt::QueuedConnection, Q_ARG(ZorMessage, message));
    }

    // Drive 2 switched on by its module, turning at 800 rpm.
    static bool switchOn(SimGateway &sim, ZorModule *drive)
    {
        send(drive, ZorMessage(KM_DRIVE_START, KS_REQUEST));
        if (!QTest::qWaitFor([drive] { return drive->status() == 1; }, 20000))
            return false;
        send(drive, ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 3));
        send(drive, ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("TargetVelocity=800")));
        return QTest::qWaitFor([&sim] {
            return driveState(sim) == QLatin1String("state=operation_enabled")
                && sim.nodeValue(2, 0x60ff, 0) == QByteArray::fromHex("20030000");
        }, 20000);
    }

private slots:
    void initTestCase() { QVERIFY(home.setUp()); }

    void aDrivesStopOutlivesATreeEdit_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("sdoDelayMs");
        for (const char *edit : {"remove", "add", "rename"}) {
            for (int delay : {0, 20, 200}) {
                for (int sdoDelay : {0, 150})
                    QTest::newRow(qPrintable(QStringLiteral("%1 %2 ms after, node answering %3")
                                                 .arg(edit)
                                                 .arg(delay)
                                                 .arg(sdoDelay ? QStringLiteral("150 ms late") : QStringLiteral("promptly"))))
                        << edit << delay << sdoDelay;
            }
        }
    }
    void aDrivesStopOutlivesATreeEdit()
    {
        QFETCH(QString, edit);
        QFETCH(int, delayMs);
        QFETCH(int, sdoDelayMs);
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        QVERIFY2(sim.start(liveDemoNodes()), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        const quint16 rcPort = RcClient::freePort();
        QVERIFY(writeFile(dir.filePath("LiveBus.zorpro"),
                          liveBusProject(sim.address()).replace("SERVER:51111", "SERVER:" + QByteArray::number(rcPort))));
        Quorvane window;
        window.resize(1024, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(window.appControl("open," + dir.filePath("LiveBus.zorpro")));
        QuorvaneProject *project = window.project();
        ZorModule *drive = project->moduleOf(item(project, "Drive2"));
        QVERIFY(drive);
        QTRY_VERIFY_WITH_TIMEOUT(project->moduleOf(item(project, "CAN1"))->status() != 0, 10000);
        QVERIFY(switchOn(sim, drive));
        QVERIFY(sim.command(QStringLiteral("NODE SET 2 sdodelay=%1").arg(sdoDelayMs)));
        RcClient peer;
        QVERIFY2(peer.connectTo(rcPort), qPrintable(peer.errorString()));

        peer.send("Drive2:KM_DRIVE_STOP:KS_REQUEST\n\n");
        if (delayMs > 0)
            QTest::qWait(delayMs);
        if (edit == "remove")
            QVERIFY(window.appControl("removemodule,Scope"));
        else if (edit == "add")
            QVERIFY(window.appControl("addmodule,datalog,Scope2"));
        else
            QVERIFY(project->renameModule("Network2", item(project, "Network")));

        const QString answer = peer.waitForFrame("^Drive2:KM_DRIVE_STOP:KS_", 20000);
        QVERIFY2(answer.startsWith("Drive2:KM_DRIVE_STOP:KS_ANSWER"), qPrintable(peer.frames().join('|')));
        // Its stop sequence ends with the target velocity 0.
        QTRY_COMPARE_WITH_TIMEOUT(drive->status(), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(sim.nodeValue(2, 0x60ff, 0), QByteArray(4, '\0'), 10000);
        QCOMPARE(driveState(sim), QStringLiteral("state=switch_on_disabled"));

        // The window's stop still reaches the drive switched on again.
        QVERIFY(switchOn(sim, drive));
        QTreeView *tree = window.findChild<QTreeView *>("treeView");
        tree->setFocus();
        QTRY_VERIFY(tree->hasFocus());
        QTest::keyClick(tree, Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(sim.nodeValue(2, 0x60ff, 0), QByteArray(4, '\0'), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=switch_on_disabled"), 10000);
        project->setModified(false);
    }
};

ZOR_TEST(TestTreeEditStops)
#include "tst_treeeditstops.moc"
