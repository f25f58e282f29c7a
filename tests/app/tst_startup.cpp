#include "rcclient.h"
#include "simgateway.h"
#include "zorapplservices.h"
#include "zortest.h"
#include "zortestutil.h"

#include <QTcpSocket>
#include <sys/stat.h>
#include <csignal>
#include <QtTest>

// Starts copies of the built program the way a user would, each in a
// folder of its own with its own settings location, under the offscreen
// platform. The start-up probe reports what the program shows, closes
// message boxes and quits once the main window is up.
class TestStartup : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    QString appDir() const { return m_dir.filePath(QStringLiteral("app")); }
    QString configDir() const { return m_dir.filePath(QStringLiteral("config")); }
    QString logPath() const { return appDir() + QStringLiteral("/zordebuglog_main.txt"); }
    QString runtimeDir() const { return m_dir.filePath(QStringLiteral("runtime")); }

    // The resource files the program needs beside its copy, for tests that
    // start it without run().
    bool provideResourceFiles() const
    {
        for (const char *name : {"Quorvane.rcc", "Quorvane.user.rcc"}) {
            const QString target = appDir() + QLatin1Char('/') + name;
            if (!QFile::exists(target) && !QFile::copy(ZorTest::buildPath(QLatin1String(name)), target))
                return false;
        }
        return true;
    }

    // The environment of a started copy: settings, home and runtime folder
    // of its own, and no logging rules of ours.
    QProcessEnvironment programEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        return env;
    }

    // Starts an X server of its own; its display name (":N"), or an empty
    // text when it did not come up.
    static QString startXvfb(QProcess &xvfb)
    {
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                           QStringLiteral("-screen"), QStringLiteral("0"),
                                           QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                           QStringLiteral("tcp")});
        // A loaded machine can take many seconds to bring a server up.
        if (!xvfb.waitForStarted(10000) || !QTest::qWaitFor([&xvfb] { return xvfb.canReadLine(); }, 30000))
            return QString();
        return QLatin1Char(':') + QString::fromLatin1(xvfb.readLine()).trimmed();
    }

    // The program's platform in `env`: a display of its own (an X server
    // started in `xvfb`), or none (offscreen). False when the server did
    // not come up.
    static bool choosePlatform(bool display, QProcess &xvfb, QProcessEnvironment &env)
    {
        if (!display) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            return true;
        }
        const QString name = startXvfb(xvfb);
        if (name.isEmpty())
            return false;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), name);
        return true;
    }

    // Writes a project with a CAN interface on the gateway, the given
    // modules and a remote-control server on rcPort, through which the
    // tests drive the program (app-control requests to the window too with
    // allowControl).
    static bool writeRemoteProject(const QString &path, const QString &gateway, const QString &bitRate,
                                   const QString &modules, quint16 rcPort, bool allowControl = false)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral(
                       "<QuorvaneProject><module type=\"project\" label=\"Project Home\">"
                       "<module type=\"canusb\" label=\"CAN1\" panelVisible=\"1\"><properties>"
                       "<Port>%1</Port><Baudrate>%2</Baudrate></properties></module>%3"
                       "<module type=\"remotecontrol\" label=\"Remote\"><properties>"
                       "<RemoteControlMode>1</RemoteControlMode>"
                       "<RemoteControlConnection>SERVER:%4</RemoteControlConnection>%5"
                       "</properties></module></module></QuorvaneProject>")
                       .arg(gateway, bitRate, modules)
                       .arg(rcPort)
                       .arg(allowControl ? QStringLiteral("<RemoteControlAllowControl>1</RemoteControlAllowControl>")
                                         : QString())
                       .toUtf8());
        return file.flush();
    }

    // The drive module of node 2 of the simulated gateway, at 700 rpm once
    // in velocity mode.
    static constexpr const char *Drive2Module = "<module type=\"drive_canopen\" label=\"Drive2\"><properties>"
                                                "<NodeId>2</NodeId><TargetVelocity>700</TargetVelocity>"
                                                "</properties></module>";

    // Drive 2 turning in velocity mode, started through the remote control
    // as a peer starts it.
    static bool turnDrive2(RcClient &client, SimGateway &gw)
    {
        client.send("Drive2:KM_DRIVE_START:KS_REQUEST\n\n");
        if (client.waitForFrame(QStringLiteral("^Drive2:KM_DRIVE_START:KS_ANSWER"), 20000).isEmpty())
            return false;
        client.send("Drive2:KM_SET_PROFILE_MODE:KS_REQUEST:3\n\n");
        return QTest::qWaitFor(
            [&gw] { return gw.query(QStringLiteral("DRIVE 2 STATE")).contains(QLatin1String("vel=700")); }, 10000);
    }

    // Starts the program copy on the project and connects the client to its
    // remote-control server once it listens.
    bool startWithRemote(QProcess &program, const QProcessEnvironment &env, const QString &project, quint16 rcPort,
                         RcClient &client) const
    {
        program.setProcessEnvironment(env);
        program.start(appDir() + QStringLiteral("/Quorvane"), {project});
        return program.waitForStarted(10000) && waitForListening(rcPort) && client.connectTo(rcPort);
    }

    // The remote-control server listens once the project is open.
    static bool waitForListening(quint16 port)
    {
        return QTest::qWaitFor([port] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(500);
        }, 30000);
    }

    // Waits until the process catches the signal (its handler is set, as
    // the system's process table shows), so that one sent then is the
    // program's to handle.
    static bool waitForCatching(qint64 pid, int signalNumber)
    {
        return QTest::qWaitFor([pid, signalNumber] {
            QFile status(QStringLiteral("/proc/%1/status").arg(pid));
            if (!status.open(QIODevice::ReadOnly))
                return false;
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("SigCgt:"))
                    return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signalNumber - 1)) & 1) != 0;
            }
            return false;
        }, 30000);
    }

    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

    Run run(const QStringList &args = QStringList())
    {
        QProcess p;
        QProcessEnvironment env = programEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUORVANE_STARTUP_PROBE"), QStringLiteral("1"));
        p.setProcessEnvironment(env);
        p.start(appDir() + QStringLiteral("/Quorvane"), args);
        Run r;
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    QSettings userSettings() const
    {
        return QSettings(configDir() + QStringLiteral("/Quorvane/Quorvane.conf"), QSettings::IniFormat);
    }

    static QString logText(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(appDir()));
        QVERIFY(QDir().mkpath(configDir()));
        QVERIFY(QDir().mkpath(runtimeDir()));
        QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                | QFileDevice::ExeOwner);
        QVERIFY(QFile::copy(ZorTest::buildPath(QStringLiteral("Quorvane")),
                            appDir() + QStringLiteral("/Quorvane")));
    }

    void missingResourceFilesEndWithCode1()
    {
        const Run r = run();
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.contains(QStringLiteral("message: Missing 'Quorvane.rcc' application files.<br>"
                                               "Please contact technical support.\n")),
                 qPrintable(r.out));
        QVERIFY2(!r.out.contains(QLatin1String("window_title")), qPrintable(r.out));
        QVERIFY(!QFile::exists(configDir() + QStringLiteral("/Quorvane/Quorvane.conf")));
    }

    void startsWithTitleAndWritesSettings()
    {
        for (const char *name : {"Quorvane.rcc", "Quorvane.user.rcc"})
            QVERIFY(QFile::copy(ZorTest::buildPath(QLatin1String(name)), appDir() + QLatin1Char('/') + name));
        // The standard template, so that the start builds a project with modules.
        QVERIFY(QDir().mkpath(appDir() + QStringLiteral("/Templates")));
        QVERIFY(QFile::copy(ZorTest::buildPath(QStringLiteral("Templates/Standard.zortpl")),
                            appDir() + QStringLiteral("/Templates/Standard.zortpl")));

        Run r = run();
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(QStringLiteral("window_title: Standard.zortpl - Engineer - Quorvane %1\n")
                                    .arg(ZorApplServices::appVersion())),
                 qPrintable(r.out));
        QVERIFY(r.out.contains(QLatin1String("startup_to_window: ")));
        // "plastique" where Debian's extra styles are installed, else Fusion.
        const bool plastique = QStyleFactory::keys().contains(QStringLiteral("plastique"), Qt::CaseInsensitive);
        QVERIFY2(r.out.contains(plastique ? QStringLiteral("style: QPlastiqueStyle\n") : QStringLiteral("style: QFusionStyle\n")),
                 qPrintable(r.out));
        QCOMPARE(userSettings().value("GuiMode").toInt(), 0);
        QCOMPARE(userSettings().value("DebugMode").toInt(), 0);
        QVERIFY(!QFile::exists(logPath()));
        // A normal start (a new project with its modules) writes nothing to
        // standard error: the trace lines are for the debug log. (The
        // offscreen platform of the tests warns of its own limits.)
        QString err = r.err;
        err.remove(QStringLiteral("This plugin does not support propagateSizeHints()\n"));
        QVERIFY2(err.isEmpty(), qPrintable(r.err));

        r = run({QStringLiteral("/UIMODE=3"), QStringLiteral("/home/user/notes.txt")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(userSettings().value("GuiMode").toInt(), 3);
    }

    void debugModeLogsQtOutputAndIsResetOnNextStart()
    {
        QFile::remove(logPath());
        Run r = run({QStringLiteral("/debugmode=2")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(userSettings().value("DebugMode").toInt(), 2);
        const QString first = logText(logPath());
        const QRegularExpression block(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} log started\n(.*\n)?"
            "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} log stopped\n$"),
            QRegularExpression::DotMatchesEverythingOption);
        QVERIFY2(block.match(first).hasMatch(), qPrintable(first));

        // Without the switch debug mode is 0 again and nothing is logged.
        r = run();
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(userSettings().value("DebugMode").toInt(), 0);
        QCOMPARE(logText(logPath()), first);

        // A second debug start appends a second block.
        r = run({QStringLiteral("/DebugMode=1")});
        QCOMPARE(r.exitCode, 0);
        const QString both = logText(logPath());
        QVERIFY(both.startsWith(first));
        QVERIFY2(block.match(both.mid(first.size())).hasMatch(), qPrintable(both));
    }

    // The X server of the window dies under the running program: it stops
    // its modules in order (the CAN interface closes its adapter with "C")
    // and ends with code 1, rather than tearing the process's static data
    // down under running threads.
    void displayGoneStopsTheModulesAndEnds()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed");
        QVERIFY(provideResourceFiles());
        SimGateway gw;
        QVERIFY2(gw.start(), qPrintable(gw.errorString()));
        const quint16 rcPort = RcClient::freePort();
        const QString project = m_dir.filePath(QStringLiteral("display.zorpro"));
        QVERIFY(writeRemoteProject(project, gw.address(), QStringLiteral("500K"), QString(), rcPort));

        QProcess xvfb;
        const QString display = startXvfb(xvfb);
        QVERIFY(!display.isEmpty());
        QProcess program;
        QProcessEnvironment env = programEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
        RcClient client;
        QVERIFY2(startWithRemote(program, env, project, rcPort, client), qPrintable(client.errorString()));
        client.send("CAN1:KM_COMM_OPEN:KS_REQUEST\n\n");
        QVERIFY(!client.waitForFrame(QStringLiteral("^CAN1:KM_COMM_OPEN:KS_ANSWER"), 15000).isEmpty());
        const int cid = gw.waitForClient();
        QVERIFY(gw.waitForClientBytes(cid, "O\r"));
        gw.setCursor(gw.mark());

        xvfb.kill();
        QVERIFY(xvfb.waitForFinished(10000));
        QVERIFY(program.waitForFinished(30000));
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(err.contains(QLatin1String("The X11 connection broke")), qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("malloc")) && !err.contains(QLatin1String("corrupt")),
                 qPrintable(err));
        // The interface went off the bus before the process ended.
        QVERIFY2(gw.waitForLine(QStringLiteral("^RX %1 .*C\\\\r").arg(cid)).hasMatch(),
                 qPrintable(SimGateway::escape(gw.clientBytes(cid)) + QLatin1Char('\n') + err));
    }

    // The program ended from outside its window (a logout's or shutdown's
    // SIGTERM, Ctrl+C's SIGINT, a closed terminal's SIGHUP, the display
    // gone) with a drive turning: the drive gets its stop sequence on the
    // bus before the process ends, and the program says which drive it
    // stopped. A drive that has stopped answering (its SDO server silent)
    // takes no stop and still turns: the program names it, once, as not
    // stopped, and never as stopped.
    void endFromOutsideStopsTheTurningDrive_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("silent");
        QTest::newRow("SIGTERM") << "SIGTERM" << false;
        QTest::newRow("SIGINT") << "SIGINT" << false;
        QTest::newRow("SIGHUP") << "SIGHUP" << false;
        QTest::newRow("display lost") << "display" << false;
        QTest::newRow("SIGTERM, silent drive") << "SIGTERM" << true;
    }
    void endFromOutsideStopsTheTurningDrive()
    {
        QFETCH(QString, how);
        QFETCH(bool, silent);
        const bool display = how == QLatin1String("display");
        if (display && QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed");
        QVERIFY(provideResourceFiles());
        SimGateway gw;
        QVERIFY2(gw.start({QStringLiteral("--node"), QStringLiteral("2 drive=1")}), qPrintable(gw.errorString()));
        const quint16 rcPort = RcClient::freePort();
        const QString project = m_dir.filePath(QStringLiteral("turning.zorpro"));
        QVERIFY(writeRemoteProject(project, gw.address(), QStringLiteral("1M"),
                                   QLatin1String(Drive2Module),
                                   rcPort));

        QProcess xvfb;
        QProcessEnvironment env = programEnvironment();
        QVERIFY(choosePlatform(display, xvfb, env));
        QProcess program;
        RcClient client;
        QVERIFY2(startWithRemote(program, env, project, rcPort, client), qPrintable(client.errorString()));
        QVERIFY(turnDrive2(client, gw));
        if (silent)
            QVERIFY(gw.command(QStringLiteral("NODE SET 2 silent=1")));
        const int mark = gw.mark();

        if (how == QLatin1String("SIGTERM"))
            program.terminate();
        else if (how == QLatin1String("SIGINT"))
            ::kill(pid_t(program.processId()), SIGINT);
        else if (how == QLatin1String("SIGHUP"))
            ::kill(pid_t(program.processId()), SIGHUP);
        else
            xvfb.kill();
        QVERIFY(program.waitForFinished(30000));
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), display ? 1 : 0);
        QStringList said;
        for (const QString &line : err.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("Drive")))
                said << line;
        }
        if (silent) {
            QCOMPARE(said.join(QLatin1Char('\n')),
                     QStringLiteral("Drive2: no answer from the drive; the drive may still be enabled"));
            // Its stop went out, and was not taken: the drive still turns.
            gw.setCursor(mark);
            QVERIFY2(gw.waitForLine(QStringLiteral("^BUS c\\d+ t60282f60600000000000")).hasMatch(), qPrintable(err));
            QVERIFY(gw.query(QStringLiteral("DRIVE 2 STATE")).startsWith(QLatin1String("state=operation_enabled")));
            return;
        }
        QCOMPARE(said.join(QLatin1Char('\n')), QStringLiteral("Drives stopped: Drive2"));
        // The stop sequence went on the bus while the program ran: the
        // drive is off, not turning on with nobody to stop it.
        gw.setCursor(mark);
        QVERIFY2(gw.waitForLine(QStringLiteral("^BUS c\\d+ t60282b40600007000000")).hasMatch(), qPrintable(err));
        QVERIFY(gw.query(QStringLiteral("DRIVE 2 STATE")).startsWith(QLatin1String("state=switch_on_disabled")));
    }

    // An operator screen holds the window: its Timer's handler, once the
    // test asks for it (the file "hold.txt"), says so ("held.txt") and then
    // loops for ever or waits in a call that never returns (a read of a
    // pipe nobody writes), while a drive turns; or its Component.onCompleted
    // waits so as the project opens. The window answers again once the
    // screen's script has run past its bound, and says which script was
    // stopped; an end signal with the window held stops the drive and ends
    // the program: the loop is stopped at once and the window's own way out
    // runs (code 0), a window held in a call is left (code 1, said on
    // standard error) and the drive stopped without it.
    void aScreenHoldingTheWindowHoldsNeitherItNorTheEnd_data()
    {
        QTest::addColumn<QString>("hold");
        QTest::addColumn<QString>("how");
        QTest::newRow("endless loop, the bound") << "loop" << "";
        QTest::newRow("endless loop, SIGTERM") << "loop" << "SIGTERM";
        QTest::newRow("endless loop, SIGINT") << "loop" << "SIGINT";
        QTest::newRow("held in a call, SIGTERM") << "call" << "SIGTERM";
        QTest::newRow("held in a call, SIGHUP") << "call" << "SIGHUP";
        QTest::newRow("held in a call as the project opens, SIGTERM") << "opening" << "SIGTERM";
        QTest::newRow("held in a call, display lost") << "call" << "display";
    }
    void aScreenHoldingTheWindowHoldsNeitherItNorTheEnd()
    {
        QFETCH(QString, hold);
        QFETCH(QString, how);
        QVERIFY(provideResourceFiles());
        SimGateway gw;
        QVERIFY2(gw.start({QStringLiteral("--node"), QStringLiteral("2 drive=1")}), qPrintable(gw.errorString()));
        QTemporaryDir work(m_dir.filePath(QStringLiteral("screen-XXXXXX")));
        const QString pipe = work.filePath(QStringLiteral("nobody-writes"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        const QString held = hold == QLatin1String("loop") ? QStringLiteral("while (!ready) { }")
                                                           : QStringLiteral("ZorUi.readFile(\"./nobody-writes\")");
        const bool opening = hold == QLatin1String("opening");
        QFile screen(work.filePath(QStringLiteral("QML/ZorUiMain.qml")));
        QVERIFY(QDir().mkpath(work.filePath(QStringLiteral("QML"))) && screen.open(QIODevice::WriteOnly));
        if (opening)
            screen.write("import QtQuick 2.15\n"
                         "Item {\n"
                         "    Component.onCompleted: {\n"
                         "        ZorUi.writeFile(\"./held.txt\", \"held\");\n"
                         "        ZorUi.readFile(\"./nobody-writes\");\n"
                         "        ZorUi.writeFile(\"./after.txt\", \"after\");\n"
                         "    }\n"
                         "}\n");
        else
            screen.write(QStringLiteral("import QtQuick 2.15\n"
                                        "Item {\n"
                                        "    property bool ready: false\n"
                                        "    Timer {\n"
                                        "        id: poll\n"
                                        "        interval: 50; running: true; repeat: true\n"
                                        "        onTriggered: {\n"
                                        "            if (ZorUi.readFile(\"./hold.txt\") === \"\")\n"
                                        "                return;\n"
                                        "            ZorUi.writeFile(\"./held.txt\", \"held\");\n"
                                        "            %1;\n"
                                        "            ZorUi.writeFile(\"./after.txt\", \"after\");\n"
                                        "        }\n"
                                        "    }\n"
                                        "}\n")
                             .arg(held)
                             .toUtf8());
        screen.close();
        const quint16 rcPort = RcClient::freePort();
        const QString project = work.filePath(QStringLiteral("screen.zorpro"));
        QVERIFY(writeRemoteProject(project, gw.address(), QStringLiteral("1M"),
                                   QLatin1String(Drive2Module)
                                       + QStringLiteral("<module type=\"uipanel\" label=\"Screen\" panelVisible=\"1\"/>"),
                                   rcPort, true));

        QProcess program;
        QProcessEnvironment env = programEnvironment();
        // The display that goes away is a real one.
        const bool display = how == QLatin1String("display");
        QProcess xvfb;
        if (display && QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed");
        QVERIFY(choosePlatform(display, xvfb, env));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        RcClient client;
        QVERIFY2(startWithRemote(program, env, project, rcPort, client), qPrintable(client.errorString()));
        if (!opening) {
            // The window answers the network's app-control requests.
            client.send("Remote:KM_APPLICATION_CONTROL:KS_REQUEST:panel,Screen\n\n");
            QVERIFY(!client.waitForFrame(QStringLiteral("KM_APPLICATION_CONTROL:KS_ANSWER"), 20000).isEmpty());
        }
        // The modules run in threads of their own: a peer starts the drive
        // also while the window is held.
        QVERIFY(turnDrive2(client, gw));
        QVERIFY(waitForCatching(program.processId(), SIGTERM));

        if (!opening) {
            QFile ask(work.filePath(QStringLiteral("hold.txt")));
            QVERIFY(ask.open(QIODevice::WriteOnly) && ask.write("hold") == 4);
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(work.filePath(QStringLiteral("held.txt"))), 20000);
        QByteArray err;
        const auto readErr = [&] {
            program.waitForReadyRead(50);
            err += program.readAllStandardError();
        };
        if (how.isEmpty()) {
            // No signal: the loop runs past its bound and is stopped; the
            // window answers again and says so.
            const QByteArray said = "QML: ZorUiMain.qml: the Timer \"poll\" at ZorUiMain.qml:4 ran longer than "
                                    "1000 ms and was stopped";
            QVERIFY2(QTest::qWaitFor([&] { readErr(); return err.contains(said); }, 30000), err.constData());
            client.send("Remote:KM_APPLICATION_CONTROL:KS_REQUEST:panel,Screen\n\n");
            QVERIFY(!client.waitForFrame(QStringLiteral("KM_APPLICATION_CONTROL:KS_ANSWER"), 20000).isEmpty());
            how = QStringLiteral("SIGTERM");
        }
        const int mark = gw.mark();
        QElapsedTimer clock;
        clock.start();
        const int number = how == QLatin1String("SIGINT") ? SIGINT : how == QLatin1String("SIGHUP") ? SIGHUP : SIGTERM;
        if (display)
            xvfb.kill();
        else
            ::kill(pid_t(program.processId()), number);
        QVERIFY(program.waitForFinished(30000));
        qInfo("the program ended %lld ms after the signal", qint64(clock.elapsed()));
        const QString source = display ? QStringLiteral("The display went away") : QStringLiteral("Signal %1").arg(number);
        err += program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        const bool left = hold != QLatin1String("loop");
        QCOMPARE(program.exitCode(), left ? 1 : 0);
        if (left) {
            // The drives first, once the window has not moved for a second;
            // the program's end once it has not taken the signal.
            const int drives = err.indexOf((source + QStringLiteral(": the window does not answer: the program stops "
                                                                   "its drives without it\n"))
                                               .toUtf8());
            const int end = err.indexOf((source + QStringLiteral(": the window still has not taken it: the program ends "
                                                                "without it\n"))
                                            .toUtf8());
            QVERIFY2(drives >= 0 && end > err.indexOf("Drives stopped: Drive2") && drives < end, err.constData());
        }
        else
            QVERIFY2(err.contains(QStringLiteral("Signal %1: the program ends").arg(number).toUtf8()), err.constData());
        QVERIFY2(err.contains("Drives stopped: Drive2"), err.constData());
        // The script did not go on past what held it.
        QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("after.txt"))));
        gw.setCursor(mark);
        QVERIFY2(gw.waitForLine(QStringLiteral("^BUS c\\d+ t60282b40600007000000")).hasMatch(), err.constData());
        QVERIFY(gw.query(QStringLiteral("DRIVE 2 STATE")).startsWith(QLatin1String("state=switch_on_disabled")));
    }

    // What the program starts does not inherit the hold its window's
    // thread keeps on the end requests (they go to their watcher): a
    // script's subprocess ends on its terminate(), and a program an
    // app-control request starts takes SIGTERM, SIGINT and SIGHUP as the
    // system gives them.
    void programsItStartsTakeTheirEndRequests()
    {
        QVERIFY(provideResourceFiles());
        SimGateway gw;
        QVERIFY2(gw.start({QStringLiteral("--node"), QStringLiteral("2 drive=1")}), qPrintable(gw.errorString()));
        QTemporaryDir work(m_dir.filePath(QStringLiteral("started-XXXXXX")));
        const QString ended = work.filePath(QStringLiteral("ended.txt"));
        const QString held = work.filePath(QStringLiteral("held.txt"));
        QFile script(work.filePath(QStringLiteral("start.py")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("import subprocess\n"
                                    "p = subprocess.Popen(['sleep', '60'])\n"
                                    "p.terminate()\n"
                                    "open(r'%1', 'w').write(str(p.wait()))\n")
                         .arg(ended)
                         .toUtf8());
        script.close();
        const quint16 rcPort = RcClient::freePort();
        const QString project = work.filePath(QStringLiteral("started.zorpro"));
        QVERIFY(writeRemoteProject(project, gw.address(), QStringLiteral("1M"),
                                   QStringLiteral("<module type=\"automation\" label=\"Auto1\"><properties>"
                                                  "<ScriptFileName>%1</ScriptFileName></properties></module>")
                                       .arg(script.fileName()),
                                   rcPort, true));
        QProcess program;
        QProcessEnvironment env = programEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        RcClient client;
        QVERIFY2(startWithRemote(program, env, project, rcPort, client), qPrintable(client.errorString()));

        client.send("Auto1:KM_SCRIPT_CONTROL:KS_REQUEST:1\n\n");
        // What the script's module and the program said, when it does not end.
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(ended).size() > 0,
                                  qPrintable(client.frames().join(QLatin1Char('|')) + QLatin1Char('\n')
                                             + QString::fromUtf8(program.readAllStandardError())),
                                  30000);
        QFile endedFile(ended);
        QVERIFY(endedFile.open(QIODevice::ReadOnly));
        QCOMPARE(endedFile.readAll(), QByteArray("-15"));

        // The started program says which of the three it holds.
        client.send(QStringLiteral("Remote:KM_APPLICATION_CONTROL:KS_REQUEST:startprocess,python3,-c,"
                                   "\"import signal; open(r'%1', 'w').write(repr(sorted(int(s) for s in "
                                   "signal.pthread_sigmask(signal.SIG_BLOCK, []) if int(s) in (1, 2, 15))))\"\n\n")
                        .arg(held)
                        .toUtf8());
        QVERIFY2(!client.waitForFrame(QStringLiteral("KM_APPLICATION_CONTROL:KS_ANSWER:startprocess"), 20000).isEmpty(),
                 qPrintable(client.frames().join(QLatin1Char('|'))));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(held).size() > 0, 30000);
        QFile heldFile(held);
        QVERIFY(heldFile.open(QIODevice::ReadOnly));
        QCOMPARE(heldFile.readAll(), QByteArray("[]"));

        program.terminate();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
    }

    // An end request that comes while the program is still starting (as
    // its process begins, or once its first project could not be opened
    // and the box that says so waits for the user) takes the program's way
    // out as well: it ends with status 0, and says why, rather than being
    // killed by the signal.
    void endSignalWhileStarting_data()
    {
        QTest::addColumn<bool>("atOnce");
        // As the process begins: the application object, its resources
        // and settings are still being made.
        QTest::newRow("as it begins") << true;
        QTest::newRow("box about the project") << false;
    }
    void endSignalWhileStarting()
    {
        QFETCH(bool, atOnce);
        QVERIFY(provideResourceFiles());
        const QString damaged = m_dir.filePath(QStringLiteral("damaged.zorzip"));
        QFile file(damaged);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("no archive") > 0);
        file.close();
        QProcessEnvironment env = programEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess program;
        program.setProcessEnvironment(env);
        if (atOnce) {
            // Started with the request held (the child inherits the mask),
            // as it is while the program's own set-up runs: one sent now
            // is there from the program's first instruction on, and is
            // taken once the program watches.
            sigset_t held;
            sigemptyset(&held);
            sigaddset(&held, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &held, nullptr);
            program.start(appDir() + QStringLiteral("/Quorvane"), {damaged});
            pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
        } else {
            program.start(appDir() + QStringLiteral("/Quorvane"), {damaged});
        }
        QVERIFY(program.waitForStarted(10000));
        // The window is shown (the offscreen platform says so for each
        // window it shows): the box about the project follows.
        QByteArray err;
        QVERIFY(atOnce || QTest::qWaitFor(
            [&] {
                program.waitForReadyRead(100);
                err += program.readAllStandardError();
                return err.contains("propagateSizeHints");
            },
            20000));
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
        err += program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(err.contains("Signal 15: the program ends"), err.constData());
    }

    // A packed project lives in a temporary folder until it is packed
    // again. The program ended from outside (SIGTERM, SIGINT, SIGHUP) asks
    // nobody: that folder stays when it holds files made since the project
    // was last saved (a recording, say), and standard error names it; a
    // folder as unpacked goes.
    void endFromOutsideKeepsUnsavedWorkOfAPackedProject_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("made");
        QTest::newRow("SIGTERM, a file made") << int(SIGTERM) << true;
        QTest::newRow("SIGINT, a file made") << int(SIGINT) << true;
        QTest::newRow("SIGHUP, a file made") << int(SIGHUP) << true;
        QTest::newRow("SIGTERM, untouched") << int(SIGTERM) << false;
    }
    void endFromOutsideKeepsUnsavedWorkOfAPackedProject()
    {
        QFETCH(int, signalNumber);
        QFETCH(bool, made);
        QVERIFY(provideResourceFiles());
        QTemporaryDir work(m_dir.filePath(QStringLiteral("packed-XXXXXX")));
        const quint16 rcPort = RcClient::freePort();
        QDir().mkpath(work.filePath(QStringLiteral("src")));
        QFile project(work.filePath(QStringLiteral("src/Bench.zorpro")));
        QVERIFY(project.open(QIODevice::WriteOnly));
        project.write(QStringLiteral("<QuorvaneProject><module type=\"project\" label=\"Project Home\">"
                                     "<module type=\"remotecontrol\" label=\"Remote\"><properties>"
                                     "<RemoteControlMode>1</RemoteControlMode>"
                                     "<RemoteControlConnection>SERVER:%1</RemoteControlConnection>"
                                     "<RemoteControlAllowControl>1</RemoteControlAllowControl>"
                                     "</properties></module></module></QuorvaneProject>")
                          .arg(rcPort)
                          .toUtf8());
        project.close();
        const QString packed = work.filePath(QStringLiteral("Bench.zorzip"));
        QVERIFY(ZorApplServices::zipFiles(packed, work.filePath(QStringLiteral("src")) + QStringLiteral("/*"), 30000,
                                          false));

        QProcess program;
        QProcessEnvironment env = programEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TMPDIR"), work.path());
        RcClient client;
        QVERIFY2(startWithRemote(program, env, packed, rcPort, client), qPrintable(client.errorString()));
        // The server listens as soon as its module runs, while the window
        // may still be opening the project (and noting what its folder
        // holds): the window's answer comes once it is done.
        client.send("Remote:KM_APPLICATION_CONTROL:KS_REQUEST:panel,Remote\n\n");
        QVERIFY(!client.waitForFrame(QStringLiteral("KM_APPLICATION_CONTROL:KS_ANSWER"), 20000).isEmpty());
        QVERIFY2(waitForCatching(program.processId(), signalNumber), "the program does not catch the signal");
        const QStringList unpacked = QDir(work.filePath(QStringLiteral("QuorvaneTemp")))
                                         .entryList({QStringLiteral("zorproj_temp_*")}, QDir::Dirs);
        QCOMPARE(unpacked.size(), 1);
        const QString folder = work.filePath(QStringLiteral("QuorvaneTemp/%1/Bench").arg(unpacked.first()));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/Bench.zorpro")));
        if (made) {
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/Recordings")));
            QFile recording(folder + QStringLiteral("/Recordings/run.csv"));
            QVERIFY(recording.open(QIODevice::WriteOnly));
            recording.write("001.6064h.00h,2024-01-01 00:00:00.000,1\r\n");
        }

        ::kill(pid_t(program.processId()), signalNumber);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        const QString err = QString::fromUtf8(program.readAllStandardError());
        const QString kept = QStringLiteral("The packed project %1 was not saved: its folder %2 holds files made since "
                                            "it was last saved, and is kept.")
                                 .arg(packed, folder);
        if (made) {
            QVERIFY2(err.contains(kept), qPrintable(err));
            QVERIFY(QFileInfo::exists(folder + QStringLiteral("/Recordings/run.csv")));
        } else {
            QVERIFY2(!err.contains(QLatin1String("is kept")), qPrintable(err));
            QVERIFY(!QFileInfo::exists(folder));
        }
    }
};

ZOR_TEST(TestStartup)
#include "tst_startup.moc"
