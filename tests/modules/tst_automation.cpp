// The automation module running real Python scripts: output to the master,
// the log history, stopping, script errors, the start variants and the
// scripting functions that talk to other modules.
#include "startstopmodule.h"
#include "testdommodel.h"
#include "pythonruntime.h"
#include "scriptcrossings.h"
#include "simgateway.h"
#include "zormodautomation.h"
#include "zormodcaninterface.h"
#include "zormodcanopengateway.h"
#include "zortest.h"
#include "zortestutil.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <memory>
#include <mutex>

namespace {

// What the module sends to its master (its panel).
class Master : public QObject
{
public:
    void record(const ZorMessage &m)
    {
        std::lock_guard<std::mutex> lock(mutex);
        list << m;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        list.clear();
    }
    QList<ZorMessage> all() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return list;
    }
    QStringList dataOf(int type) const
    {
        QStringList texts;
        for (const ZorMessage &m : all())
            if (m.msgType() == type)
                texts << m.data().toString();
        return texts;
    }
    QList<int> statusChanges() const
    {
        QList<int> changes;
        for (const QString &s : dataOf(KM_STATUS))
            if (changes.isEmpty() || changes.last() != s.toInt())
                changes << s.toInt();
        return changes;
    }
    int lastStatus() const
    {
        const QList<int> changes = statusChanges();
        return changes.isEmpty() ? -1 : changes.last();
    }

private:
    mutable std::mutex mutex;
    QList<ZorMessage> list;
};

using ModulePtr = std::unique_ptr<ZorModule, ZorModuleDeleter>;

// A CAN interface "CAN1" on the simulated gateway at 1 Mbit/s, started.
ModulePtr startedCanInterface(SimGateway &sim)
{
    ModulePtr can(new ZorModCanInterface(QStringLiteral("CAN1"), QStringLiteral("canusb")));
    can->setProperty(QStringLiteral("Port"), sim.address(), false);
    can->setProperty(QStringLiteral("Baudrate"), QStringLiteral("1M"), false);
    can->start();
    return can;
}

QString blockingCallLibrary()
{
    return QStringLiteral(ZOR_BLOCKING_CALL_LIB);
}

// The peer of a script that waits in zorSignalThenWait: it knows when the
// script is inside the call.
class Instrument
{
public:
    bool listen() { return server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return server.serverPort(); }
    // The next connection, once its script has begun the call; null when
    // none comes.
    QTcpSocket *inTheCall()
    {
        if (!QTest::qWaitFor([this] { return server.hasPendingConnections(); }, 10000))
            return nullptr;
        QTcpSocket *peer = server.nextPendingConnection();
        return QTest::qWaitFor([peer] { return peer->bytesAvailable() > 0; }, 10000) ? peer : nullptr;
    }

private:
    QTcpServer server;
};


// A drive script DriveScript.py with the given text in dir; its path, empty
// when it cannot be written.
QString automationDriveScript(const QTemporaryDir &dir, const QByteArray &text)
{
    QFile script(dir.filePath("DriveScript.py"));
    if (!script.open(QIODevice::WriteOnly) || script.write(text) != text.size())
        return QString();
    return script.fileName();
}

} // namespace

class TestAutomation : public QObject
{
    Q_OBJECT

    TestDomModel *model = nullptr;
    ZorModAutomation *automation = nullptr;
    ModulePtr owner;
    Master master;

    void start(const QString &script)
    {
        automation->setProperty(QStringLiteral("Script"), script, false);
        automation->start();
        control(QStringLiteral("1"));
    }
    void control(const QString &data)
    {
        automation->slaveIn(ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, data));
    }
    // The script has ended when the module is back in Idle after running.
    // The answers the master got to one request of its own.
    QList<ZorMessage> answersTo(const ZorMessage &request) const
    {
        QList<ZorMessage> answers;
        for (const ZorMessage &m : master.all())
            if (m.isSameMessage(request) && !m.isRequest())
                answers << m;
        return answers;
    }
    bool waitForEnd(int status = 0, int timeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            const QList<int> changes = master.statusChanges();
            if (changes.contains(1) && changes.last() == status)
                return true;
            QTest::qWait(10);
        }
        return false;
    }
    // A second automation module "Auto2", owned by `secondOwner`, whose
    // messages go to `secondMaster`; null when it cannot be set up.
    ZorModAutomation *addSecondModule(ModulePtr &secondOwner, Master &secondMaster)
    {
        model->addModule("automation", "Auto2");
        auto *second = new ZorModAutomation;
        secondOwner.reset(second);
        if (!second->setupZorModule(model->moduleIndex("Auto2"), model))
            return nullptr;
        connect(second, &ZorModule::slaveOut, this,
                [&secondMaster](const ZorMessage &m) { secondMaster.record(m); },
                Qt::DirectConnection);
        return second;
    }
    QStringList output() const
    {
        QStringList lines;
        for (const QString &data : master.dataOf(KM_SCRIPT_MSG))
            lines << data;
        return lines;
    }

    // The module "Auto1" of the model, anew; false when it cannot be set up.
    bool makeModule()
    {
        automation = new ZorModAutomation;
        owner.reset(automation);
        master.clear();
        connect(automation, &ZorModule::slaveOut, this,
                [this](const ZorMessage &m) { master.record(m); }, Qt::DirectConnection);
        return automation->setupZorModule(model->moduleIndex("Auto1"), model);
    }
    // What the system says of the signals this process catches and ignores.
    static QByteArray signalDispositions()
    {
        QByteArray kept;
        for (const QByteArray &line : ZorTest::readFile("/proc/self/status").split('\n'))
            if (line.startsWith("SigIgn:") || line.startsWith("SigCgt:"))
                kept += line + '\n';
        return kept;
    }

private slots:
    void init()
    {
        ZorMessage::registerMetaType();
        model = new TestDomModel;
        model->addModule("automation", "Auto1");
        QVERIFY(makeModule());
    }
    void cleanup()
    {
        owner.reset();
        delete model;
    }

    void outputReachesTheMasterAndTheHistory()
    {
        // Output goes up by whole lines: a print of several arguments is one
        // line, a line break inside a text ends a line, empty lines are
        // dropped, and an unfinished last line comes when the run ends.
        start(QStringLiteral("import sys\nprint('tick', 1)\nprint('a\\r\\nb')\nprint('')\n"
                             "print('second', 'line', sep='-')\nsys.stdout.write('no end')\n"));
        QVERIFY(waitForEnd());
        QCOMPARE(output(), QStringList({"0,StdOut:tick 1", "0,StdOut:a", "0,StdOut:b",
                                        "0,StdOut:second-line", "0,StdOut:no end"}));
        // The tree and the panels say that it has ended.
        QCOMPARE(master.dataOf(KM_INFOTEXT).mid(0, 2),
                 QStringList({"Script Started", "Script Finished"}));
        for (const ZorMessage &m : master.all())
            if (m.msgType() == KM_SCRIPT_MSG)
                QCOMPARE(m.origin(), QStringLiteral("Auto1"));

        // The history is stored with the project, each line stamped.
        QTRY_VERIFY(!model->storedProperty("Auto1", "LogHistory").isEmpty());
        const QStringList history = model->storedProperty("Auto1", "LogHistory").split('\n');
        QCOMPARE(history.size(), 5);
        const QRegularExpression stamped(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} 0,StdOut:tick 1$");
        QVERIFY2(stamped.match(history.at(0)).hasMatch(), qPrintable(history.at(0)));

        // A second run adds to the history it finds.
        control(QStringLiteral("1"));
        QTRY_COMPARE(automation->property("LogHistory").split('\n').size(), 10);
    }

    void theHistoryKeepsTheLatest500Lines()
    {
        automation->setProperty(QStringLiteral("LogHistory"), QStringLiteral("old 1\nold 2"), false);
        start(QStringLiteral("for i in range(499):\n    print(i)\n"));
        QVERIFY(waitForEnd());
        QStringList history = automation->property("LogHistory").split('\n');
        QCOMPARE(history.size(), 500);
        QCOMPARE(history.first(), QStringLiteral("old 2"));   // the oldest went first
        QVERIFY(history.last().endsWith(" 0,StdOut:498"));
    }

    // A stop request ends the script wherever it is: waiting in a scripting
    // function (for a message, or for an answer that never comes), in a
    // loop that never calls one, or asleep. The script sees one exception,
    // raised at its own line, which the editor selects.
    void stopRequestsEndTheScript_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("loop");
        QTest::addColumn<QString>("lines");   // where the stop may show
        const QString waiting = QStringLiteral("while True:\n    Quorvane.ZorWaitMsg('nothing', 50)\n");
        const QString forEver = QStringLiteral("Quorvane.ZorWaitMsg('nothing')\n");
        const QString answer = QStringLiteral("Quorvane.ZorSendMsg(':KM_WHOAMI:KS_REQUEST', 'w')\n");
        const QString busy = QStringLiteral("while True:\n    pass\n");
        const QString asleep = QStringLiteral("import time\ntime.sleep(1000)\n");
        QTest::newRow("control 0, waiting") << int(KM_SCRIPT_CONTROL) << " 0 " << waiting << "4";
        QTest::newRow("KM_STOP, waiting") << int(KM_STOP) << "" << waiting << "4";
        QTest::newRow("waiting briefly, again and again")
            << int(KM_STOP) << "" << QStringLiteral("while True:\n    Quorvane.ZorWaitMsg('nothing', 1)\n") << "3|4";
        QTest::newRow("waiting without time-out") << int(KM_STOP) << "" << forEver << "3";
        QTest::newRow("waiting for an answer") << int(KM_STOP) << "" << answer << "3";
        QTest::newRow("control 0, busy") << int(KM_SCRIPT_CONTROL) << "0" << busy << "3|4";
        QTest::newRow("KM_STOP, busy") << int(KM_STOP) << "" << busy << "3|4";
        QTest::newRow("control 0, asleep") << int(KM_SCRIPT_CONTROL) << "0" << asleep << "4";
        // Waits of the library, which end with the stop too; the error
        // line is the script's line that waited.
        QTest::newRow("waiting for an event") << int(KM_STOP) << ""
                                              << QStringLiteral("import threading\nthreading.Event().wait()\n") << "3|4";
        QTest::newRow("getting from a queue") << int(KM_STOP) << "" << QStringLiteral("import queue\nqueue.Queue().get()\n")
                                              << "3|4";
        QTest::newRow("joining a thread")
            << int(KM_STOP) << ""
            << QStringLiteral("import threading\nt = threading.Thread(target=threading.Event().wait)\nt.start()\nt.join()\n")
            << "3|4|5|6";
    }
    void stopRequestsEndTheScript()
    {
        QFETCH(int, type);
        QFETCH(QString, data);
        QFETCH(QString, loop);
        QFETCH(QString, lines);
        start(QStringLiteral("import Quorvane\nprint('waiting')\n") + loop);
        QTRY_VERIFY(output().contains("0,StdOut:waiting"));
        // A second start while running is dropped.
        control(QStringLiteral("1"));
        automation->slaveIn(ZorMessage(type, KS_REQUEST, data));
        QVERIFY(waitForEnd());
        QCOMPARE(master.dataOf(KM_INFOTEXT).last(), QStringLiteral("Stopped by User"));
        QCOMPARE(master.statusChanges(), QList<int>({1, 0}));
        const QString error = output().last();
        QVERIFY2(QRegularExpression("^(" + lines + "),StdErr:").match(error).hasMatch(), qPrintable(error));
        QCOMPARE(error.count("Traceback"), 1);
        QCOMPARE(error.count("RuntimeError: Stopped by User"), 1);
        QVERIFY2(!error.contains("During handling"), qPrintable(error));

        // A start after the stop runs again.
        automation->setProperty(QStringLiteral("Script"), QStringLiteral("print('again')"), false);
        control(QStringLiteral("1"));
        QTRY_COMPARE(output().last(), QStringLiteral("0,StdOut:again"));
        QTRY_COMPARE(master.statusChanges(), QList<int>({1, 0, 1, 0}));
    }

    // A script whose loop catches the stop (a handler of Exception around
    // its work, as instrument loops have): the stop is raised again, past
    // such a handler, and the script ends stopped within the bound; a
    // script that catches even that (BaseException) is named for what it
    // does, not as waiting in a call.
    void aScriptThatCatchesItsStop_data()
    {
        QTest::addColumn<QString>("work");
        QTest::addColumn<QString>("handler");
        QTest::newRow("asleep, Exception") << "time.sleep(0.2)" << "Exception";
        QTest::newRow("busy, Exception") << "sum(range(100))" << "Exception";
        // Caught once where it sleeps, then busy without a call that
        // would take the stop again.
        QTest::newRow("asleep, then busy, Exception") << "time.sleep(30) if end is None else sum(range(100))"
                                                      << "Exception";
        QTest::newRow("waiting for a message, RuntimeError") << "Quorvane.ZorWaitMsg('nothing', 50)"
                                                             << "RuntimeError";
    }
    void aScriptThatCatchesItsStop()
    {
        QFETCH(QString, work);
        QFETCH(QString, handler);
        // The script that catches everything leaves by itself a while
        // after its stop was answered.
        start(QStringLiteral("import Quorvane, time\nprint('working')\nend = None\nwhile True:\n"
                             "    if end and time.monotonic() > end:\n        break\n"
                             "    try:\n        %1\n    except %2:\n"
                             "        end = end or time.monotonic() + %3\n")
                  .arg(work, handler)
                  .arg((ZorModAutomation::StopBoundMs + 2000) / 1000.0));
        QTRY_VERIFY(output().contains("0,StdOut:working"));
        const ZorMessage stop(KM_STOP, KS_REQUEST);
        QElapsedTimer clock;
        clock.start();
        automation->slaveIn(stop);
        QVERIFY(waitForEnd());
        QVERIFY2(clock.elapsed() < ZorModAutomation::StopBoundMs, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(master.dataOf(KM_INFOTEXT).last(), QStringLiteral("Stopped by User"));
        QTRY_COMPARE(answersTo(stop).size(), 1);
        QVERIFY(answersTo(stop).first().msgState() != KS_FAIL);
    }
    void aScriptThatCatchesEveryStopIsNamedForIt_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::newRow("sleep") << "time.sleep(0.2)";
        QTest::newRow("short sleep") << "time.sleep(0.001)";
        QTest::newRow("Event.wait") << "threading.Event().wait(0.2)";
        QTest::newRow("thread start") << "threading.Thread(target=time.sleep, args=(0.2,)).start(); time.sleep(0.2)";
    }
    void aScriptThatCatchesEveryStopIsNamedForIt()
    {
        QFETCH(QString, wait);
        // Every stop lands inside a handler of BaseException; the script
        // would leave by itself a while after the stop's bound, and say so.
        // It is ended by the program within the bound, named for what it
        // does, with its process.
        start(QStringLiteral("import os, threading, time\nprint('working', os.getpid())\nend = None\ncaught = 0\n"
                             "while not end or time.monotonic() < end:\n"
                             "    try:\n"
                             "        while not end or time.monotonic() < end:\n"
                             "            try:\n                %2\n"
                             "            except BaseException:\n"
                             "                caught += 1\n"
                             "                end = end or time.monotonic() + %1\n"
                             "    except BaseException:\n        pass\n"
                             "print('caught', caught)\n")
                  .arg((ZorModAutomation::StopBoundMs + 2000) / 1000.0)
                  .arg(wait));
        QTRY_VERIFY(!output().filter(QRegularExpression("^0,StdOut:working \\d+$")).isEmpty());
        const qint64 pid = output().filter(QRegularExpression("^0,StdOut:working")).first().section(' ', 1).toLongLong();
        const ZorMessage stop(KM_STOP, KS_REQUEST);
        QElapsedTimer clock;
        clock.start();
        automation->slaveIn(stop);
        QTRY_VERIFY_WITH_TIMEOUT(!answersTo(stop).isEmpty(), ZorModAutomation::StopBoundMs + 1500);
        QVERIFY2(clock.elapsed() < ZorModAutomation::StopBoundMs, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(answersTo(stop).first().msgState(), int(KS_FAIL));
        QCOMPARE(answersTo(stop).first().data().toString(),
                 QStringLiteral("Auto1: the script did not stop: it catches the stop and goes on"));
        QVERIFY(waitForEnd());
        QCOMPARE(answersTo(stop).size(), 1);
        QVERIFY(output().filter(QRegularExpression("^0,StdOut:caught")).isEmpty());
        QVERIFY(!ZorTest::processRuns(pid));
    }

    // A stop and a new start sent right behind a start: the script is
    // stopped before its first line, and the new start runs.
    void stopAndStartWhileStarting()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("second.py"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("print('second')\n");
        file.close();
        start(QStringLiteral("print('first')\nwhile True: pass\n"));
        control(QStringLiteral("0"));
        control(QStringLiteral("1,") + file.fileName());
        QTRY_VERIFY(output().contains("0,StdOut:second"));
        QTRY_COMPARE(master.lastStatus(), 0);
    }

    // Deleting the module (as closing the project does) interrupts a script
    // that never calls a scripting function.
    void deletingTheModuleEndsABusyScript()
    {
        start(QStringLiteral("print('busy')\nwhile True:\n    pass\n"));
        QTRY_VERIFY(output().contains("0,StdOut:busy"));
        // Without the interrupt the deletion would wait for ever.
        owner.reset();
        QTRY_VERIFY(model->storedProperty("Auto1", "LogHistory").contains("RuntimeError: Stopped by User"));
    }

    void aFailingScriptEndsInErrorAndCanStartAgain()
    {
        start(QStringLiteral("x = 1\ny = x / 0\n"));
        QVERIFY(waitForEnd(ZorModAutomation::StatusScriptError));
        QTRY_COMPARE(master.dataOf(KM_INFOTEXT).last(), QStringLiteral("Script Error"));
        const QString error = output().last();
        QVERIFY2(error.startsWith("2,StdErr:") && error.contains("ZeroDivisionError"),
                 qPrintable(error));
        automation->setProperty(QStringLiteral("Script"), QStringLiteral("print('fixed')"), false);
        control(QStringLiteral("1"));
        QTRY_COMPARE(master.lastStatus(), 0);
        QCOMPARE(output().last(), QStringLiteral("0,StdOut:fixed"));
    }

    void startVariants()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("job.py"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("print('from file')\r\nprint('\xc3\xa9t\xc3\xa9')\r\n");   // UTF-8 kept
        file.close();
        // Each run has ended (the module idle again) before the next start.
        const auto ended = [this](int runs) {
            return QTest::qWaitFor([this, runs] {
                const QList<int> changes = master.statusChanges();
                return changes.count(1) == runs && changes.last() == 0;
            }, 10000);
        };

        start(QStringLiteral("print('property')"));
        QVERIFY(ended(1));
        control(QStringLiteral("1,append:print('appended')"));
        QVERIFY(ended(2));
        QCOMPARE(output().size(), 3);
        QCOMPARE(output().mid(1), QStringList({"0,StdOut:property", "0,StdOut:appended"}));

        control(QStringLiteral("1,") + file.fileName());
        QVERIFY(ended(3));
        QCOMPARE(output().size(), 5);
        QCOMPARE(output().at(3), QStringLiteral("0,StdOut:from file"));

        // Without a script property the file of "ScriptFileName" runs.
        automation->setProperty(QStringLiteral("Script"), QString(), false);
        automation->setProperty(QStringLiteral("ScriptFileName"), file.fileName(), false);
        control(QStringLiteral("1"));
        QVERIFY(ended(4));
        QCOMPARE(output().size(), 7);
        control(QStringLiteral("-1"));   // no request of this module
        QTest::qWait(50);
        QCOMPARE(output().size(), 7);
    }

    // Scripts hold and print text in any language, whether typed in the
    // program or stored in a file (UTF-8, or Latin-1 from older editors);
    // what they hand to the scripting functions and their errors keep it too.
    void scriptsInAnyLanguage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("fileCodec");   // empty: the script is typed in
        const QString e = QString::fromUtf8("\xc3\xa9");
        const QString euro = QString::fromUtf8("\xe2\x82\xac");
        const QString nihon = QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac");
        QTest::newRow("é typed") << e << QByteArray();
        QTest::newRow("€ typed") << euro << QByteArray();
        QTest::newRow("日本 typed") << nihon << QByteArray();
        QTest::newRow("é in a UTF-8 file") << e << QByteArray("UTF-8");
        QTest::newRow("€ in a UTF-8 file") << euro << QByteArray("UTF-8");
        QTest::newRow("日本 in a UTF-8 file") << nihon << QByteArray("UTF-8");
        QTest::newRow("é in a Latin-1 file") << e << QByteArray("ISO-8859-1");
    }
    void scriptsInAnyLanguage()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, fileCodec);
        const QString script = "import Quorvane as q\n"
                               "s = '" + text + "'\n"
                               "print(s + ' ' + str(len(s)))\n"
                               "q.ZorSendMsg(':KM_INFOTEXT:KS_INFO:' + s)\n"
                               "raise ValueError(s)\n";
        QTemporaryDir dir;
        if (fileCodec.isEmpty()) {
            start(script);
        } else {
            QFile file(dir.filePath("language.py"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QTextCodec::codecForName(fileCodec)->fromUnicode(script));
            file.close();
            automation->start();
            control("1," + file.fileName());
        }
        QVERIFY(waitForEnd(ZorModAutomation::StatusScriptError));
        QCOMPARE(output().first(), "0,StdOut:" + text + " " + QString::number(text.size()));
        QVERIFY(master.dataOf(KM_INFOTEXT).contains(text));
        QVERIFY2(output().last().contains("ValueError: " + text), qPrintable(output().last()));
    }

    void scriptsTalkToOtherModules()
    {
        model->addModule("joystick", "Stick");
        ModulePtr slave(new StartStopModule);
        QVERIFY(slave->setupZorModule(model->moduleIndex("Stick"), model));
        QVERIFY(automation->addSlave(slave.get()));
        slave->start();
        start(QStringLiteral(
            "import Quorvane as q\n"
            "print(q.ZorSendMsg('Stick:KM_START:KS_REQUEST', 'w'))\n"
            "print(q.ZorSendMsg('Stick : KM_GETPROPERTY:KS_REQUEST:Port', 'w'))\n"
            "print(q.ZorSendMsg('Stick:KM_STOP:KS_REQUEST', 'b'))\n"
            "print(q.ZorSendMsg(':KM_STATUS:KS_INFO:1500'))\n"
            "print(repr(q.ZorWaitMsg('*KM_NOTHING*', 100)))\n"
            "q.ZorSendMsg(':KM_STATUS:KS_INFO:0')\n"));
        QTRY_COMPARE_WITH_TIMEOUT(output().size(), 4, 10000);
        QVERIFY(waitForEnd());
        QCOMPARE(output(), QStringList({"0,StdOut:Stick:KM_START:KS_ANSWER",
                                        "0,StdOut:Stick:KM_GETPROPERTY:KS_ANSWER:Port=COM1",
                                        "0,StdOut:1", "0,StdOut:''"}));
        // The status message went up and set the module's status; nothing
        // but the two requests went down.
        QVERIFY(master.statusChanges().contains(1500));
        QCOMPARE(slave->status(), 0);
    }

    // A script waiting for the answer to its request takes that request sent
    // back, not a message of the same id that another requester (a peer)
    // made: the fake, which comes first, is passed by. (The slave itself
    // answers nothing of the kind: the test answers for it.)
    void aScriptTakesOnlyItsOwnRequestsAnswer()
    {
        model->addModule("joystick", "Stick");
        ModulePtr slave(new StartStopModule);
        QVERIFY(slave->setupZorModule(model->moduleIndex("Stick"), model));
        QVERIFY(automation->addSlave(slave.get()));
        QList<ZorMessage> down;
        connect(automation, &ZorModule::masterOut, this, [&down](const ZorMessage &m) { down << m; },
                Qt::DirectConnection);
        start(QStringLiteral("import Quorvane as q\nprint(q.ZorSendMsg('Stick:KM_DRIVE_STATUS:KS_REQUEST', 'w'))\n"));
        QTRY_VERIFY(!down.isEmpty());
        const ZorMessage request = down.first();
        automation->masterIn(ZorMessage(
            QStringLiteral("%1:Stick::KM_DRIVE_STATUS:KS_ANSWER:fake").arg(request.msgId()), 3));
        ZorMessage answer = request;
        answer.setMsgState(KS_ANSWER);
        answer.setData(QStringLiteral("real"));
        automation->masterIn(answer);
        QVERIFY(waitForEnd());
        QCOMPARE(output(), QStringList({"0,StdOut:Stick:KM_DRIVE_STATUS:KS_ANSWER:real"}));
    }

    // A script that waits in a call it cannot leave: a blocking read from
    // a peer that never answers, the interpreter lock let go (as a socket
    // read does), or kept (as a long computation inside the library does).
    // The call tells the peer that it has begun before it waits, so the
    // stop comes while the script is in it. Once the bound for the run's
    // end has passed, the run is ended by force, with its process, and its
    // stop answered failed with the reason, module name first, once;
    // nothing that asks for the stop waits for the script meanwhile.
    // Stopping the module (the program's end, the project's close and the
    // removal) ends it the same way within the module's stop bound.
    void aScriptInACallItCannotLeave_data()
    {
        QTest::addColumn<QString>("library");
        QTest::newRow("native call letting the interpreter lock go") << "CDLL";
        QTest::newRow("native call keeping the interpreter lock") << "PyDLL";
    }
    void aScriptInACallItCannotLeave()
    {
        QFETCH(QString, library);
        Instrument instrument;
        QVERIFY(instrument.listen());
        start(QStringLiteral("import ctypes, socket\ns = socket.create_connection(('127.0.0.1', %1))\n"
                             "ctypes.%2(%3).zorSignalThenWait(s.fileno())\nprint('returned')\n")
                  .arg(instrument.port())
                  .arg(library, PythonRuntime::pythonStringLiteral(blockingCallLibrary())));
        QTcpSocket *peer = instrument.inTheCall();
        QVERIFY(peer);
        const ZorMessage stop(KM_STOP, KS_REQUEST);
        QElapsedTimer clock;
        clock.start();
        automation->slaveIn(stop);
        QVERIFY2(clock.elapsed() < ZorModAutomation::StopBoundMs / 2, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(!answersTo(stop).isEmpty(), ZorModAutomation::StopBoundMs + 5000);
        QVERIFY2(clock.elapsed() >= ZorModAutomation::ThreadsBoundMs * 9 / 10, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(clock.elapsed() < ZorModAutomation::StopBoundMs, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(answersTo(stop).first().msgState(), int(KS_FAIL));
        const QString reason = QStringLiteral("the script did not stop: it waits in a call it cannot leave");
        QCOMPARE(answersTo(stop).first().data().toString(), QStringLiteral("Auto1: ") + reason);
        // Its process has gone, and its connection with it.
        QVERIFY(waitForEnd());
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(master.dataOf(KM_INFOTEXT).last(), QString(reason).replace(0, 1, reason.at(0).toUpper()));
        QVERIFY(output().contains("0,StdErr:Auto1: " + reason));
        QVERIFY(!output().contains("0,StdOut:returned"));
        QCOMPARE(answersTo(stop).size(), 1);

        control(QStringLiteral("1"));
        peer = instrument.inTheCall();
        QVERIFY(peer);
        clock.restart();
        QVERIFY(automation->stop());
        QVERIFY2(clock.elapsed() < ZorModAutomation::StopBoundMs, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(automation->leftBehind(), reason);
    }

    // A run of a script is every thread and process it started, and its
    // end is theirs: a stop (a stop request; the module's stop, as its
    // removal, a New, the window's close or an end signal make it), and
    // the run's own end (the script's code is over: daemon threads and
    // processes go with it), end each of them with the script's process,
    // a thread in a call it cannot leave too, and only then say "Stopped by
    // User" or "Script Finished".
    void theRunOfAScriptIsEveryThreadItStarted_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("how");    // stop, module, end
        QTest::addColumn<QString>("left");   // what is named, if anything

        const QString worker = QStringLiteral(
            "first = threading.Event()\n"
            "def tick(path={FILE}, n=0):\n"
            "    while True:\n"
            "        with open(path, 'a') as f:\n"
            "            f.write('%d\\n' % n)\n"
            "        n += 1\n"
            "        first.set()\n"
            "        time.sleep(0.02)\n"
            "threading.Thread(target=tick, name='tick'{DAEMON}).start()\n"
            "first.wait()\n");
        const QString reader = QStringLiteral(
            "s = socket.create_connection(('127.0.0.1', {PORT}))\n"
            "call = ctypes.CDLL({LIB}).zorSignalThenWait\n"
            "threading.Thread(target=call, args=(s.fileno(),), name='reader'{DAEMON}).start()\n");
        const QString waiter = QStringLiteral(
            "threading.Thread(target=threading.Event().wait, name='waiter'{DAEMON}).start()\n");
        const QString process = QStringLiteral("p = subprocess.Popen('sleep {MARK}; true', shell=True)\n");
        const QString system = QStringLiteral(
            "threading.Thread(target=os.system, args=('sleep {MARK}',), name='system'{DAEMON}).start()\n");
        const QString pool = QStringLiteral(
            "pool = concurrent.futures.ThreadPoolExecutor(2)\n"
            "pool.submit(time.sleep, 60)\n"
            "pool.submit(print, 'pooled')\n");
        const QString forEver = QStringLiteral("threading.Event().wait()\n");
        const QString daemon = QStringLiteral(", daemon=True");

        for (const char *how : {"stop", "module"}) {
            QTest::addRow("worker thread with locals, %s", how) << QString(worker).replace("{DAEMON}", "") << how << "";
            QTest::addRow("daemon thread, %s", how) << QString(worker).replace("{DAEMON}", daemon) + forEver << how << "";
            QTest::addRow("thread blocked in recv, %s", how) << QString(reader).replace("{DAEMON}", "") << how << "";
            QTest::addRow("thread in Event.wait, %s", how) << QString(waiter).replace("{DAEMON}", "") << how << "";
            QTest::addRow("subprocess, %s", how) << process + "p.wait()\n" << how << "";
            QTest::addRow("os.system in a thread, %s", how) << QString(system).replace("{DAEMON}", "") << how << "";
            QTest::addRow("thread pool, %s", how) << pool << how << "";
        }
        QTest::newRow("daemon thread, own end") << QString(worker).replace("{DAEMON}", daemon) << "end" << "";
        QTest::newRow("thread blocked in recv, own end") << QString(reader).replace("{DAEMON}", daemon) << "end" << "";
        QTest::newRow("thread in Event.wait, own end") << QString(waiter).replace("{DAEMON}", daemon) << "end" << "";
        QTest::newRow("subprocess, own end") << process << "end" << "";
        QTest::newRow("os.system in a daemon thread, own end") << QString(system).replace("{DAEMON}", daemon) << "end" << "";
    }
    void theRunOfAScriptIsEveryThreadItStarted()
    {
        QFETCH(QString, body);
        QFETCH(QString, how);
        QFETCH(QString, left);
        QTemporaryDir dir;
        const QString ticks = dir.filePath("ticks.txt");
        // A command line no other process has: "sleep 61.<number>".
        const QByteArray mark = "61." + QByteArray::number(QRandomGenerator::global()->bounded(100000, 999999));
        Instrument instrument;
        QVERIFY(instrument.listen());
        body.replace("{FILE}", PythonRuntime::pythonStringLiteral(ticks))
            .replace("{PORT}", QString::number(instrument.port()))
            .replace("{LIB}", PythonRuntime::pythonStringLiteral(blockingCallLibrary()))
            .replace("{MARK}", QString::fromLatin1(mark));
        start(QStringLiteral("import concurrent.futures, ctypes, os, socket, subprocess, threading, time\n"
                             "print('starting')\n")
              + body + QStringLiteral("print('started')\n"));
        QTRY_VERIFY_WITH_TIMEOUT(output().contains("0,StdOut:started") || master.lastStatus() != 1, 10000);
        QTcpSocket *peer = body.contains("zorSignalThenWait") ? instrument.inTheCall() : nullptr;
        if (body.contains("zorSignalThenWait"))
            QVERIFY(peer);
        // (A run that ends by itself may have ended it already.)
        if (how != "end" && body.contains("sleep " + mark))
            QTRY_VERIFY(!ZorTest::processesWith(mark).isEmpty());
        if (body.contains("pooled"))
            QTRY_VERIFY2(output().contains("0,StdOut:pooled"), qPrintable(output().join(QLatin1Char('\n'))));

        const QString named = left.isEmpty() ? QString() : QStringLiteral("Auto1: ") + left;
        QString status = left;
        if (!status.isEmpty())
            status[0] = status.at(0).toUpper();
        QElapsedTimer clock;
        clock.start();
        if (how == "stop") {
            const ZorMessage stop(KM_STOP, KS_REQUEST);
            automation->slaveIn(stop);
            QTRY_VERIFY_WITH_TIMEOUT(!answersTo(stop).isEmpty(), ZorModAutomation::StopBoundMs + 2000);
            QVERIFY(waitForEnd());
            QCOMPARE(answersTo(stop).size(), 1);
            QCOMPARE(answersTo(stop).first().msgState(), int(left.isEmpty() ? KS_ANSWER : KS_FAIL));
            if (!left.isEmpty())
                QCOMPARE(answersTo(stop).first().data().toString(), named);
            QCOMPARE(master.dataOf(KM_INFOTEXT).last(), left.isEmpty() ? QStringLiteral("Stopped by User") : status);
        } else if (how == "module") {
            // The module's thread ends within the bound: nothing of the run
            // holds it.
            QVERIFY(automation->stop());
            QCOMPARE(automation->leftBehind(), left);
        } else {
            QVERIFY(waitForEnd(0, ZorModAutomation::StopBoundMs + 5000));
            QCOMPARE(master.dataOf(KM_INFOTEXT).last(), left.isEmpty() ? QStringLiteral("Script Finished") : status);
        }
        QVERIFY2(clock.elapsed() < ZorModAutomation::StopBoundMs + 1000, qPrintable(QString::number(clock.elapsed())));
        if (how != "module") {
            if (!left.isEmpty())
                QVERIFY(output().contains("0,StdErr:" + named));
            else
                QVERIFY2(!output().join('\n').contains("did not"), qPrintable(output().join('\n')));
        }
        // A stopped thread says nothing: only the script's own thread tells
        // its stop.
        QVERIFY2(output().join('\n').count("Traceback") <= 1, qPrintable(output().join('\n')));
        QVERIFY2(output().join('\n').count("RuntimeError: Stopped by User") <= 1, qPrintable(output().join('\n')));
        QTRY_VERIFY(ZorTest::processesWith(mark).isEmpty());

        if (how != "module") {
            // The ticks have stopped for good: the next run sees none added.
            const qint64 size = QFileInfo(ticks).size();
            automation->setProperty(QStringLiteral("Script"), QStringLiteral("import time\ntime.sleep(0.2)\nprint('next')"), false);
            control(QStringLiteral("1"));
            QTRY_COMPARE(output().last(), QStringLiteral("0,StdOut:next"));
            QCOMPARE(QFileInfo(ticks).size(), size);
        }
        // A thread in its call ended with the script's process: its
        // connection went with it, and nothing more was said.
        const int said = output().size();
        if (peer)
            QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
        QTest::qWait(100);
        QCOMPARE(output().size(), said);
    }

    // On the wire: a daemon thread of run 1 sends a frame through CAN1
    // every 20 ms. It ends with its run's process, also one that catches
    // every exception: run 2 puts no frame of it on the bus, and it does
    // nothing more at all.
    void aFinishedRunsThreadsDoNotReachTheNextRun_data()
    {
        QTest::addColumn<QString>("handler");
        QTest::newRow("daemon thread") << "Exception";
        QTest::newRow("daemon thread that catches every exception") << "BaseException";
    }
    void aFinishedRunsThreadsDoNotReachTheNextRun()
    {
        QFETCH(QString, handler);
        ZorModCanOpenGateway::registerCreator();
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "1"}), qPrintable(sim.errorString()));
        ModulePtr can = startedCanInterface(sim);
        const auto automationFirst = qScopeGuard([this] { owner.reset(); });
        QVERIFY(automation->addSlave(can.get()));
        QTemporaryDir dir;
        const QString leave = dir.filePath("leave");
        const QString tally = dir.filePath("tally");
        const auto thenLeave = qScopeGuard([leave] {
            QFile file(leave);
            file.open(QIODevice::WriteOnly);
        });
        start(QStringLiteral("import os, threading, time\nimport Quorvane\n"
                             "Quorvane.ZorSendMsg('CAN1:KM_COMM_OPEN:KS_REQUEST', 'b')\n"
                             "sent = threading.Event()\n"
                             // It holds what it uses: the run's names go with the run.
                             "def send(leave=%1, exists=os.path.exists, send=Quorvane.ZorSendMsg, sleep=time.sleep,\n"
                             "         sent=sent, tally=open(%3, 'a')):\n"
                             "    while not exists(leave):\n"
                             "        try:\n"
                             "            while not exists(leave):\n"
                             "                try:\n"
                             "                    tally.write('.')\n"
                             "                    tally.flush()\n"
                             "                    send('CAN1:KM_CAN_FRAME:KS_REQUEST:3AAh,1,01')\n"
                             "                    sent.set()\n"
                             "                    sleep(0.02)\n"
                             "                except %2:\n"
                             "                    pass\n"
                             "        except %2:\n"
                             "            pass\n"
                             "threading.Thread(target=send, name='sender', daemon=True).start()\n"
                             "sent.wait()\n"
                             "print('sending')\n")
                  .arg(PythonRuntime::pythonStringLiteral(leave), handler, PythonRuntime::pythonStringLiteral(tally)));
        QVERIFY(sim.waitForLine("^BUS \\S+ t3aa101", 20000).hasMatch());
        QVERIFY(waitForEnd(0, ZorModAutomation::StopBoundMs + 10000));
        QCOMPARE(master.dataOf(KM_INFOTEXT).last(), QStringLiteral("Script Finished"));
        const qint64 sentByRun1 = QFileInfo(tally).size();

        const int mark = sim.mark();
        automation->setProperty(QStringLiteral("Script"),
                                QStringLiteral("import time\ntime.sleep(0.5)\nprint('run 2')\n"), false);
        control(QStringLiteral("1"));
        QTRY_COMPARE_WITH_TIMEOUT(output().last(), QStringLiteral("0,StdOut:run 2"), 10000);
        QVERIFY(waitForEnd());
        const QStringList during = sim.lines().mid(mark).filter(QRegularExpression("^BUS \\S+ t3aa"));
        QVERIFY2(during.isEmpty(), qPrintable(during.join('\n')));
        QCOMPARE(master.dataOf(KM_INFOTEXT).last(), QStringLiteral("Script Finished"));
        QCOMPARE(QFileInfo(tally).size(), sentByRun1);
    }

    // A script in a call it cannot leave (the interpreter lock kept) cannot
    // take what its master asks: every request other than a stop is
    // answered at once, once, with the reason. Its stop ends the run by
    // force within the bound, answered failed, naming the call; what came
    // behind the stop, and what comes after it, is answered once, as an
    // idle module answers it.
    void aScriptInACallAnswersWhatItCannotTake()
    {
        Instrument instrument;
        QVERIFY(instrument.listen());
        start(QStringLiteral("import ctypes, socket\ns = socket.create_connection(('127.0.0.1', %1))\n"
                             "ctypes.PyDLL(%2).zorSignalThenWait(s.fileno())\n")
                  .arg(instrument.port())
                  .arg(PythonRuntime::pythonStringLiteral(blockingCallLibrary())));
        QTcpSocket *peer = instrument.inTheCall();
        QVERIFY(peer);
        const QList<QPair<ZorMessage, QString>> running = {
            {ZorMessage(KM_START, KS_REQUEST), "A script is started with KM_SCRIPT_CONTROL 1."},
            {ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, "-1"), "Unknown script control \"-1\"."},
            {ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, "1"), "A script runs already."},
            {ZorMessage(KM_INTERVIEW, KS_REQUEST, "Wait:100:0"), "Auto1 takes no interview while its script runs."}};
        for (const auto &request : running)
            automation->slaveIn(request.first);
        for (const auto &request : running) {
            QTRY_COMPARE(answersTo(request.first).size(), 1);
            QCOMPARE(answersTo(request.first).first().msgState(), int(KS_FAIL));
            QCOMPARE(answersTo(request.first).first().data().toString(), request.second);
        }

        const QString named = QStringLiteral("Auto1: the script did not stop: it waits in a call it cannot leave");
        const ZorMessage stop(KM_STOP, KS_REQUEST);
        const ZorMessage behind(KM_SCRIPT_CONTROL, KS_REQUEST, "-1");
        automation->slaveIn(stop);
        automation->slaveIn(behind);
        QTRY_VERIFY_WITH_TIMEOUT(!answersTo(stop).isEmpty(), ZorModAutomation::StopBoundMs + 5000);
        QCOMPARE(answersTo(stop).first().msgState(), int(KS_FAIL));
        QCOMPARE(answersTo(stop).first().data().toString(), named);
        QTRY_COMPARE(answersTo(behind).size(), 1);
        QCOMPARE(answersTo(behind).first().msgState(), int(KS_FAIL));
        QCOMPARE(answersTo(behind).first().data().toString(), running.at(1).second);
        const ZorMessage after(KM_START, KS_REQUEST);
        automation->slaveIn(after);
        QTRY_COMPARE(answersTo(after).size(), 1);
        QCOMPARE(answersTo(after).first().data().toString(), running.at(0).second);
        QVERIFY(waitForEnd());
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
        for (const ZorMessage &request : {running.at(0).first, running.at(1).first, running.at(2).first,
                                          running.at(3).first, stop, behind, after})
            QCOMPARE(answersTo(request).size(), 1);
        // Nothing of it was left for the module to take once idle.
        QCOMPARE(master.statusChanges(), QList<int>({1, 0}));
    }

    // Threads of one script asking for answers at once, and one waiting
    // for a message that never comes: each call gets its own answer,
    // whichever thread took it out of the queue.
    void threadsOfAScriptEachGetTheirAnswers()
    {
        model->addModule("joystick", "Stick");
        ModulePtr slave(new StartStopModule);
        QVERIFY(slave->setupZorModule(model->moduleIndex("Stick"), model));
        QVERIFY(automation->addSlave(slave.get()));
        slave->start();
        start(QStringLiteral("import Quorvane as q, threading\n"
                             "def ask():\n"
                             "    for i in range(30):\n"
                             "        a = q.ZorSendMsg('Stick:KM_GETPROPERTY:KS_REQUEST:Port', 'w')\n"
                             "        assert a.endswith('Port=COM1'), a\n"
                             "def listen():\n"
                             "    for i in range(100):\n"
                             "        q.ZorWaitMsg('*KM_NOTHING*', 5)\n"
                             "threads = [threading.Thread(target=ask) for n in range(3)]\n"
                             "threads.append(threading.Thread(target=listen))\n"
                             "for t in threads:\n    t.start()\n"
                             "for t in threads:\n    t.join()\n"
                             "print('all answered')\n"));
        QVERIFY(waitForEnd(0, 30000));
        QCOMPARE(output(), QStringList({"0,StdOut:all answered"}));
    }

    // A call of one of the script's threads is served whatever the script's
    // other threads wait in: a worker's round trips go on while the main
    // thread waits in ZorWaitMsg, and a stop answers both.
    void aThreadsCallsGoOnWhileAnotherWaits_data()
    {
        QTest::addColumn<QString>("mainWaits");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("worker");   // how the asking thread is made
        const char *const waits[][2] = {{"ZorWaitMsg, its time-out ends it", "q.ZorWaitMsg('*KM_NOTHING*', 6000)"},
                                        {"ZorWaitMsg without time-out, Stop", "q.ZorWaitMsg('*KM_NOTHING*', 0)"},
                                        {"ZorSendMsg no one answers, Stop",
                                         "q.ZorSendMsg('Stick:KM_DRIVE_STATUS:KS_REQUEST', 'w')"}};
        for (const auto &wait : waits) {
            const bool stopped = !QByteArray(wait[0]).endsWith("ends it");
            QTest::addRow("%s", wait[0]) << wait[1] << stopped << "threading";
            // Python does not count a thread made in C among its threads.
            QTest::addRow("%s, a thread made in C", wait[0]) << wait[1] << stopped << "C";
            // Each call that waits holds a serving thread of the program.
            QTest::addRow("%s, beside 80 waiting threads", wait[0]) << wait[1] << stopped << "80 waiting";
        }
    }
    void aThreadsCallsGoOnWhileAnotherWaits()
    {
        QFETCH(QString, mainWaits);
        QFETCH(bool, stopped);
        QFETCH(QString, worker);
        model->addModule("joystick", "Stick");
        ModulePtr slave(new StartStopModule);
        QVERIFY(slave->setupZorModule(model->moduleIndex("Stick"), model));
        QVERIFY(automation->addSlave(slave.get()));
        slave->start();
        QString starts;
        if (worker == "C") {
            starts = QStringLiteral("import ctypes\n"
                                    "CB = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)\n"
                                    "cb = CB(lambda arg: ask())\n"
                                    "tid = ctypes.c_ulong()\n"
                                    "assert ctypes.CDLL(None).pthread_create(ctypes.byref(tid), None, cb, None) == 0\n");
        } else {
            if (worker == "80 waiting")
                starts = QStringLiteral("for i in range(80):\n"
                                        "    threading.Thread(target=q.ZorWaitMsg, args=('*KM_NOTHING*', 0), daemon=True).start()\n"
                                        "time.sleep(0.5)\n");
            starts += QStringLiteral("t = threading.Thread(target=ask, daemon=True)\n"
                                     "t.start()\n");
        }
        start(QStringLiteral("import Quorvane as q, threading, time\n"
                             "waiting = threading.Event()\n"
                             "def ask():\n"
                             "    waiting.wait()\n"
                             "    for i in range(20):\n"
                             "        a = q.ZorSendMsg('Stick:KM_GETPROPERTY:KS_REQUEST:Port', 'w')\n"
                             "        assert a.endswith('Port=COM1'), a\n"
                             "    print('worker answered')\n")
              + starts + QStringLiteral("waiting.set()\n") + mainWaits + QStringLiteral("\nprint('main waited')\n"));
        // The worker's twenty round trips end while the main thread still
        // waits (its wait lasts seconds, or until the stop): the worker's
        // line comes first.
        QVERIFY2(QTest::qWaitFor([this] {
                     return output().contains("0,StdOut:worker answered") || output().contains("0,StdOut:main waited");
                 }, 30000),
                 qPrintable(output().join('\n')));
        QVERIFY2(!output().contains("0,StdOut:main waited"), qPrintable(output().join('\n')));
        if (stopped) {
            const ZorMessage stop(KM_SCRIPT_CONTROL, KS_REQUEST, QStringLiteral("0"));
            automation->slaveIn(stop);
            QVERIFY(waitForEnd(0, 10000));
            QVERIFY(QTest::qWaitFor([&] { return !answersTo(stop).isEmpty(); }, 5000));
            QCOMPARE(answersTo(stop).size(), 1);
            QCOMPARE(answersTo(stop).first().msgState(), int(KS_ANSWER));
            QVERIFY(!output().contains("0,StdOut:main waited"));
        } else {
            QVERIFY(waitForEnd(0, 10000));
            QVERIFY(output().contains("0,StdOut:main waited"));
        }
    }

    // The demo's script on a live bus: the automation module talks to node 1
    // through a CAN interface, which it reaches through its own CANopen
    // gateway.
    void theDemoScriptReadsAndTogglesANode()
    {
        ZorModCanOpenGateway::registerCreator();
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "1"}), qPrintable(sim.errorString()));
        ModulePtr can = startedCanInterface(sim);
        const auto automationFirst = qScopeGuard([this] { owner.reset(); });
        QVERIFY(automation->addSlave(can.get()));
        QVERIFY(automation->viaModuleFor(QStringLiteral("CAN1")));
        automation->start();
        control(QStringLiteral("1," ZOR_SOURCE_DIR "/resources/demo/Auto1.py"));
        QVERIFY(waitForEnd(0, 20000));
        QCOMPARE(output(), QStringList({"0,StdOut:node 1 device type: 0x00020192 (profile 402)",
                                        "0,StdOut:2000h: 0x12 -> 0xED", "0,StdOut:2000h: 0xED -> 0x12",
                                        "0,StdOut:2000h: 0x12 -> 0xED"}));
    }

    // Scripts of two modules, one after the other, each in its module's
    // thread: each in a process of its own, and the second sees nothing of
    // what the first did to its interpreter.
    void scriptsOfTwoModulesShareNothing()
    {
        ModulePtr secondOwner;
        Master secondMaster;
        ZorModAutomation *second = addSecondModule(secondOwner, secondMaster);
        QVERIFY(second);

        start(QStringLiteral("import os, sys\nleft_over = 1\n"
                             "sys.zor_runs = getattr(sys, 'zor_runs', 0) + 1\n"
                             "print(os.getpid(), sys.zor_runs)\n"));
        QVERIFY(waitForEnd());
        second->setProperty(QStringLiteral("Script"),
                            QStringLiteral("import os, sys\nprint(os.getpid(), getattr(sys, 'zor_runs', 0), 'left_over' in globals())\n"),
                            false);
        second->start();
        second->slaveIn(ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, QStringLiteral("1")));
        QTRY_COMPARE(secondMaster.lastStatus(), 0);
        QCOMPARE(output().size(), 1);
        const QStringList first = output().first().section(':', 1).split(' ');
        const QStringList other = secondMaster.dataOf(KM_SCRIPT_MSG).value(0).section(':', 1).split(' ');
        QCOMPARE(first.value(1), QStringLiteral("1"));
        QCOMPARE(other.mid(1), QStringList({"0", "False"}));
        QVERIFY(first.at(0) != other.at(0));
    }

    // A request with "w" or "b" for a module that none of the slaves is
    // would wait for ever: it is answered at once, failed, with the reason.
    // A slave named by its label or its type is asked as before.
    void aRequestForNoneOfTheSlavesIsAnsweredAtOnce_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("result");
        QTest::newRow("no such module, w") << "ZorSendMsg('NoSuch:KM_STATUS:KS_REQUEST', 'w')"
                                           << "NoSuch:KM_STATUS:KS_FAIL:no module 'NoSuch' among the slaves of Auto1";
        QTest::newRow("no such module, b") << "ZorSendMsg('NoSuch:KM_STATUS:KS_REQUEST', 'b')" << "0";
        QTest::newRow("a module that is no slave") << "ZorSendMsg('Auto1:KM_WHOAMI:KS_REQUEST', 'w')"
                                                   << "Auto1:KM_WHOAMI:KS_FAIL:no module 'Auto1' among the slaves of Auto1";
        QTest::newRow("a slave by its label") << "ZorSendMsg('Stick:KM_GETPROPERTY:KS_REQUEST:Port', 'w')"
                                              << "Stick:KM_GETPROPERTY:KS_ANSWER:Port=COM1";
        QTest::newRow("a slave by its type") << "ZorSendMsg('joystick:KM_GETPROPERTY:KS_REQUEST:Port', 'b')" << "1";
        QTest::newRow("without waiting") << "ZorSendMsg('NoSuch:KM_STATUS:KS_REQUEST')" << "";
    }
    void aRequestForNoneOfTheSlavesIsAnsweredAtOnce()
    {
        QFETCH(QString, call);
        QFETCH(QString, result);
        model->addModule("joystick", "Stick");
        ModulePtr slave(new StartStopModule);
        QVERIFY(slave->setupZorModule(model->moduleIndex("Stick"), model));
        QVERIFY(automation->addSlave(slave.get()));
        slave->start();
        start("import Quorvane as q, time\nt = time.monotonic()\nr = q." + call
              + "\nprint('%s|%s' % (r, time.monotonic() - t < 2))\n");
        QVERIFY(waitForEnd());
        QCOMPARE(output(), QStringList({"0,StdOut:" + result + "|True"}));
    }

    // Whatever a script does to its process stays there: the program (this
    // test's process) runs on with its working folder and its signal
    // handlers untouched, the run ends, by itself, by a stop or by the
    // module's removal, with everything it started, within the bound, and
    // the next run behaves as the first.
    void whatAScriptDoesToItsProcessStaysThere_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("said");   // the run's first line of output
        QTest::addColumn<QString>("how");    // end, stop, removal
        for (const ScriptCrossings::Script &script : ScriptCrossings::scripts()) {
            for (const char *how : {"end", "stop", "removal"})
                QTest::addRow("%s, %s", script.name, how) << script.body << script.said << how;
        }
    }
    void whatAScriptDoesToItsProcessStaysThere()
    {
        QFETCH(QString, body);
        QFETCH(QString, said);
        QFETCH(QString, how);
        QTemporaryDir dir;
        const QString folder = QDir::currentPath();
        const QByteArray dispositions = signalDispositions();
        const QString pids = dir.filePath("pids");
        const QString atExit = dir.filePath("at exit");
        const QByteArray mark = "61." + QByteArray::number(QRandomGenerator::global()->bounded(100000, 999999));
        const auto script = [&](bool holding) {
            return ScriptCrossings::prelude(pids, atExit, mark, folder, holding) + body;
        };
        // Nothing of a run is left once it has ended: no process it
        // started, nor its own.
        const auto nothingLeft = [&] {
            QList<qint64> running = ZorTest::processesWith(mark);
            for (const QByteArray &pid : ZorTest::readFile(pids).split('\n'))
                if (ZorTest::processRuns(pid.toLongLong()))
                    running << pid.toLongLong();
            return running;
        };

        start(script(how != "end"));
        if (how == "end") {
            QVERIFY(waitForEnd(0, 20000));
            QCOMPARE(master.dataOf(KM_INFOTEXT).last(), QStringLiteral("Script Finished"));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(output().contains("0,StdOut:holding"), 20000);
            QElapsedTimer clock;
            clock.start();
            if (how == "stop") {
                const ZorMessage stop(KM_STOP, KS_REQUEST);
                automation->slaveIn(stop);
                QTRY_COMPARE_WITH_TIMEOUT(answersTo(stop).size(), 1, ZorModAutomation::StopBoundMs + 2000);
                QCOMPARE(answersTo(stop).first().msgState(), int(KS_ANSWER));
                QVERIFY(waitForEnd());
                QCOMPARE(master.dataOf(KM_INFOTEXT).last(), QStringLiteral("Stopped by User"));
            } else {
                owner.reset();
                QTRY_VERIFY(model->storedProperty("Auto1", "LogHistory").contains("RuntimeError: Stopped by User"));
            }
            QVERIFY2(clock.elapsed() < ZorModAutomation::StopBoundMs, qPrintable(QString::number(clock.elapsed())));
        }
        QVERIFY(!output().isEmpty() || how == "removal");
        if (how != "removal")
            QCOMPARE(output().first(), "0,StdOut:" + said);
        QCOMPARE(nothingLeft(), QList<qint64>());
        QCOMPARE(QDir::currentPath(), folder);
        QCOMPARE(signalDispositions(), dispositions);
        // Its exit handlers ran at its end, once.
        if (body.contains("atexit"))
            QCOMPARE(ZorTest::readFile(atExit), QByteArray("ran\n"));

        // The next run, the same script, behaves as the first did.
        if (how == "removal")
            QVERIFY(makeModule());
        master.clear();
        start(script(false));
        QVERIFY(waitForEnd(0, 20000));
        QCOMPARE(master.dataOf(KM_INFOTEXT).last(), QStringLiteral("Script Finished"));
        QCOMPARE(output().value(0), "0,StdOut:" + said);
        QCOMPARE(nothingLeft(), QList<qint64>());
        QCOMPARE(QDir::currentPath(), folder);
        QCOMPARE(signalDispositions(), dispositions);
        if (body.contains("atexit"))
            QCOMPARE(ZorTest::readFile(atExit), QByteArray("ran\nran\n"));
    }

    // A drive-script compilation in this (the GUI) thread between two
    // scripts: it works after a script has run, and a script after it runs
    // and stops as asked.
    void compileBetweenScripts()
    {
        start(QStringLiteral("print('before')\n"));
        QVERIFY(waitForEnd());

        QTemporaryDir dir;
        const QString script = automationDriveScript(dir, "import drive\nx = 1\ndrive.sendtxpdo(x)\n");
        QVERIFY(!script.isEmpty());
        QString image, folder, error;
        PythonRuntime compiler;
        QVERIFY2(compiler.compileScriptImage(script, image, folder, error),
                 qPrintable(error + compiler.stdErrText()));
        QCOMPARE(image, dir.filePath("DriveScript.pymbin"));
        QVERIFY(QFileInfo(image).size() > 0);

        master.clear();
        control(QStringLiteral("1,append:print('after')\nwhile True: pass"));
        QTRY_VERIFY(output().contains("0,StdOut:before"));
        QTRY_VERIFY(output().contains("0,StdOut:after"));
        control(QStringLiteral("0"));
        QVERIFY(waitForEnd());
        QCOMPARE(master.dataOf(KM_INFOTEXT).last(), QStringLiteral("Stopped by User"));
        QVERIFY(output().last().contains("RuntimeError: Stopped by User"));
    }

    // One script runs at a time in the whole program: while one module's
    // script runs, another module's start and a drive-script compilation in
    // this (the GUI) thread are refused, and the running script goes on.
    void oneScriptAtATimeInTheProcess()
    {
        ModulePtr secondOwner;
        Master secondMaster;
        ZorModAutomation *second = addSecondModule(secondOwner, secondMaster);
        QVERIFY(second);
        second->setProperty(QStringLiteral("Script"), QStringLiteral("print('second')"), false);
        second->start();

        start(QStringLiteral("import Quorvane\nprint('busy')\n"
                             "while True:\n    Quorvane.ZorWaitMsg('nothing', 20)\n"));
        QTRY_VERIFY(output().contains("0,StdOut:busy"));

        second->slaveIn(ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, QStringLiteral("1")));
        QTRY_VERIFY(secondMaster.dataOf(KM_SCRIPT_MSG).contains(ZorModAutomation::notStartedText()));

        QTemporaryDir dir;
        const QString script = automationDriveScript(dir, "import drive\nx = 1\n");
        QVERIFY(!script.isEmpty());
        QString image, folder, error;
        PythonRuntime compiler;
        QVERIFY(!compiler.compileScriptImage(script, image, folder, error));
        QVERIFY2(error.contains("busy"), qPrintable(error));
        QVERIFY(!QFileInfo::exists(dir.filePath("PythonCompilerTmp")));

        // The refused module stayed idle; the first script still runs and
        // stops as asked.
        QVERIFY(!secondMaster.statusChanges().contains(1));
        QCOMPARE(second->status(), 0);
        QCOMPARE(master.lastStatus(), 1);
        control(QStringLiteral("0"));
        QVERIFY(waitForEnd());
        QCOMPARE(master.dataOf(KM_INFOTEXT).last(), QStringLiteral("Stopped by User"));

        // Once it has ended, the other module runs.
        second->slaveIn(ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, QStringLiteral("1")));
        QTRY_VERIFY(secondMaster.dataOf(KM_SCRIPT_MSG).contains("0,StdOut:second"));
        QTRY_COMPARE(secondMaster.lastStatus(), 0);
    }
};

ZOR_TEST(TestAutomation)
#include "tst_automation.moc"
