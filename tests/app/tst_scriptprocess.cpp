// An automation script's process and the program, in the real window with
// the end signals watched as the program watches them, a drive turning on
// the simulated gateway and a remote-control server on a port: whatever a
// script does to its own process (fork and multiprocessing, signal
// handlers, the working folder, exit handlers, programs in sessions of
// their own) reaches neither the program nor its end signals, its working
// folder, its signal handlers, its remote-control port or its drives; the
// next run behaves as the first; and an end signal ends the program, the
// drives stopped, and the run with everything it started, so that nothing
// of it holds the port afterwards.
#include "scriptcrossings.h"
#include "windowtesting.h"
#include "zortest.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace WindowTesting;

class TestScriptProcess : public QObject
{
    Q_OBJECT
    WindowHome home;

    static void send(ZorModule *module, const ZorMessage &message)
    {
        QMetaObject::invokeMethod(module, "slaveIn", Qt::QueuedConnection, Q_ARG(ZorMessage, message));
    }
    static QByteArray signalDispositions()
    {
        QByteArray kept;
        for (const QByteArray &line : readFile("/proc/self/status").split('\n'))
            if (line.startsWith("SigIgn:") || line.startsWith("SigCgt:"))
                kept += line + '\n';
        return kept;
    }
    static bool portAnswers(quint16 port)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(3000);
    }

private slots:
    void initTestCase() { QVERIFY(home.setUp()); }

    void whatAScriptDoesReachesNeitherTheProgramNorItsEnd_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("how");   // end, SIGTERM
        for (const ScriptCrossings::Script &script : ScriptCrossings::scripts()) {
            for (const char *how : {"end", "SIGTERM"})
                QTest::addRow("%s, %s", script.name, how) << script.body << script.said << how;
        }
    }
    void whatAScriptDoesReachesNeitherTheProgramNorItsEnd()
    {
        QFETCH(QString, body);
        QFETCH(QString, said);
        QFETCH(QString, how);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1", "--quiet"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        // The program works in the folder of the project it opened.
        const QString folder = QDir(dir.path()).canonicalPath();
        const QString pids = dir.filePath("pids");
        const QString atExit = dir.filePath("at exit");
        const QByteArray mark = "61." + QByteArray::number(QRandomGenerator::global()->bounded(100000, 999999));
        const QString scriptFile = dir.filePath("crossing.py");
        QVERIFY(writeFile(scriptFile, (ScriptCrossings::prelude(pids, atExit, mark, folder, how != "end") + body).toUtf8()));
        const quint16 rcPort = RcClient::freePort();
        const QString modules =
            QStringLiteral("  <module type=\"canusb\" label=\"CAN1\" description=\"sim\">"
                           "<properties><Port>%1</Port><Baudrate>1M</Baudrate></properties></module>\n"
                           "  <module type=\"drive_canopen\" label=\"Drive2\" description=\"drive\">"
                           "<properties><NodeId>2</NodeId><TargetVelocity>1500</TargetVelocity></properties></module>\n"
                           "  <module type=\"remotecontrol\" label=\"Remote\" description=\"peers\">"
                           "<properties><RemoteControlMode>1</RemoteControlMode>"
                           "<RemoteControlConnection>SERVER:%2</RemoteControlConnection></properties></module>\n"
                           "  <module type=\"automation\" label=\"Auto1\" description=\"script\">"
                           "<properties><ScriptFileName>%3</ScriptFileName></properties></module>\n")
                .arg(sim.address())
                .arg(rcPort)
                .arg(scriptFile);
        const QByteArray project = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject>\n"
                                                  " <module type=\"project\" description=\"Crossing\">\n%1 </module>\n"
                                                  "</QuorvaneProject>\n")
                                       .arg(modules)
                                       .toUtf8();
        QVERIFY(writeFile(dir.filePath("Crossing.zorpro"), project));
        // Nothing of a run is left once it has ended.
        const auto nothingLeft = [&] {
            QList<qint64> running = ZorTest::processesWith(mark);
            for (const QByteArray &pid : readFile(pids).split('\n'))
                if (ZorTest::processRuns(pid.toLongLong()))
                    running << pid.toLongLong();
            return running;
        };

        ZorExitSignals exits;
        if (!exits.isWatching())
            QSKIP("the system's end signals cannot be watched here");
        int signalsReceived = 0;
        connect(&exits, &ZorExitSignals::received, this, [&signalsReceived] { ++signalsReceived; });
        QStringList output;
        // The output's listener goes (with what it still has queued) before
        // the output does.
        QObject listener;
        {
            Quorvane window;
            window.show();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QVERIFY(window.appControl("open," + dir.filePath("Crossing.zorpro")));
            ZorModule *drive = window.project()->moduleOf(item(window.project(), "Drive2"));
            ZorModule *script = window.project()->moduleOf(item(window.project(), "Auto1"));
            QVERIFY(drive && script);
            send(drive, ZorMessage(KM_DRIVE_START, KS_REQUEST));
            QTRY_COMPARE_WITH_TIMEOUT(drive->status(), 1, 20000);
            send(drive, ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 3));
            QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=operation_enabled"), 10000);
            QVERIFY(portAnswers(rcPort));
            connect(script, &ZorModule::slaveOut, &listener, [&output](const ZorMessage &m) {
                if (m.msgType() == KM_SCRIPT_MSG)
                    output << m.data().toString();
            });
            const auto statusText = [&window] {
                return item(window.project(), "Auto1").data(ZorAbstractDomModel::StatusTextRole).toString();
            };
            // What the program catches and ignores, as it runs.
            const QByteArray dispositions = signalDispositions();
            send(script, ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, "1"));
            if (how == "end") {
                QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("Script Finished"), 20000);
                QTRY_VERIFY(!output.isEmpty());
                QCOMPARE(output.first(), "0,StdOut:" + said);
                // The program runs on, and holds what it held.
                QTest::qWait(500);
                QCOMPARE(signalsReceived, 0);
                QVERIFY(window.isVisible());
                QCOMPARE(driveState(sim), QStringLiteral("state=operation_enabled"));
                QVERIFY(portAnswers(rcPort));
                QCOMPARE(QDir::currentPath(), folder);
                QCOMPARE(signalDispositions(), dispositions);
                QCOMPARE(nothingLeft(), QList<qint64>());
                // The next run says the same.
                output.clear();
                send(script, ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, "1"));
                QTRY_COMPARE_WITH_TIMEOUT(output.value(0), "0,StdOut:" + said, 20000);
                QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("Script Finished"), 20000);
                QCOMPARE(nothingLeft(), QList<qint64>());
                QCOMPARE(signalsReceived, 0);
                if (body.contains("atexit"))
                    QCOMPARE(readFile(atExit), QByteArray("ran\nran\n"));
                window.project()->setModified(false);
                QVERIFY(window.close());
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(output.contains("0,StdOut:holding"), 20000);
                QCOMPARE(output.first(), "0,StdOut:" + said);
                QElapsedTimer clock;
                clock.start();
                QCOMPARE(endBySigterm(exits, &window), 0);
                QCOMPARE(signalsReceived, 1);
                QVERIFY2(clock.elapsed() < 2000 + 3000 + 3000, qPrintable(QString::number(clock.elapsed())));
                QCOMPARE(driveState(sim), QStringLiteral("state=switch_on_disabled"));
                if (window.project())
                    window.project()->setModified(false);
            }
        }
        QCOMPARE(nothingLeft(), QList<qint64>());
        if (body.contains("atexit") && how != "end")
            QCOMPARE(readFile(atExit), QByteArray("ran\n"));
        // Nothing of the run holds the program's port once it has gone.
        QTcpServer again;
        QTRY_VERIFY(again.isListening() || again.listen(QHostAddress::LocalHost, rcPort));
    }
};

ZOR_TEST(TestScriptProcess)
#include "tst_scriptprocess.moc"
