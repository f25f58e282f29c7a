// Automation script figures, each run of a script in a process of its own
// as the program runs it, and beside it (suffix _inprocess) the same in an
// interpreter embedded in this process, the way scripts ran before:
//   automation_sendmsg_roundtrips  ZorSendMsg calls per second that a script
//                                  makes to another module, each waiting for
//                                  the answer ("w"): script -> (channel ->)
//                                  automation module -> the other module's
//                                  thread -> back. The wait sleeps until the
//                                  answer wakes it.
//   automation_native_call_roundtrips
//                                  calls per second of a native function
//                                  that answers at once (CaptureStdOut('')):
//                                  script -> (channel ->) automation module
//                                  -> back, the crossing alone
//   automation_module_hop          the part of a ZorSendMsg round trip
//                                  spent on the request to the other
//                                  module's thread and its answer back
//                                  (the round trip less the call alone),
//                                  in microseconds
//   automation_call_framing_script what the script's side of a process of
//                                  its own spends on a call's frame and
//                                  its answer's, in microseconds
//   automation_channel_crossing    the call alone less its framing: the
//                                  program's wake-up and read, the
//                                  serving, the write back and the
//                                  script's wake-up, in microseconds
//   automation_script_start        from the start request to the script's
//                                  first output line, in ms, the module
//                                  idle (and, for a process of its own,
//                                  the one started ahead for the next run
//                                  ready, as it is when a user starts a
//                                  script: it starts as the run before
//                                  begins, and takes a fresh interpreter's
//                                  start-up time)
//   automation_process_scan_200_more
//                                  one look for a run's processes (as the
//                                  program makes every 250 ms while a run
//                                  lives), with 200 unrelated processes
//                                  started beside the machine's own, in ms
//   automation_cpu_while_script_sleeps
//                                  the program's CPU time while a script
//                                  sleeps for 2 s, in % of one core
//   automation_read_1000_objects_1mbit_timing
//                                  a script that reads 1000 objects of a
//                                  simulated node, one SDO read after the
//                                  other through ZorSendMsg, on a bus with the
//                                  timing of 1 Mbit/s: script -> automation
//                                  module -> its CANopen gateway -> CAN
//                                  interface -> simulated gateway -> node and
//                                  back, in ms for all 1000
#include "simgateway.h"
#include "testdommodel.h"
#include "zormodautomation.h"
#include "zormodcaninterface.h"
#include "zormodcanopengateway.h"
#include "zorinprocessrunner.h"
#include "zorsysscriptprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>

namespace {

struct Output
{
    std::mutex mutex;
    QStringList lines;
    int status = -1;
};

// Runs the event loop (module signals are delivered here) until the
// condition holds or timeoutMs passed; between events it sleeps (a timer
// looks at the condition every millisecond), so that it takes no core
// from the threads it measures.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer look;
    look.start(1);
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    ZorMessage::registerMetaType();

    TestDomModel model;
    model.addModule(QStringLiteral("automation"), QStringLiteral("Auto1"));
    model.addModule(QStringLiteral("automation"), QStringLiteral("Target"));
    std::unique_ptr<ZorModule, ZorModuleDeleter> target(new ZorModAutomation);
    std::unique_ptr<ZorModule, ZorModuleDeleter> automation(new ZorModAutomation);
    if (!target->setupZorModule(model.moduleIndex(QStringLiteral("Target")), &model)
        || !automation->setupZorModule(model.moduleIndex(QStringLiteral("Auto1")), &model)
        || !automation->addSlave(target.get())) {
        std::fprintf(stderr, "modules could not be set up\n");
        return 1;
    }
    Output output;
    QObject::connect(automation.get(), &ZorModule::slaveOut, [&output](const ZorMessage &m) {
        std::lock_guard<std::mutex> lock(output.mutex);
        // A status counts only after the last output line: the one the
        // module reports once the script has ended.
        if (m.msgType() == KM_SCRIPT_MSG) {
            output.lines << m.data().toString();
            output.status = -1;
        }
        else if (m.msgType() == KM_STATUS)
            output.status = m.data().toInt();
    });
    target->start();
    automation->start();

    const auto lines = [&output] {
        std::lock_guard<std::mutex> lock(output.mutex);
        return output.lines;
    };
    const auto clearOutput = [&output] {
        std::lock_guard<std::mutex> lock(output.mutex);
        output.lines.clear();
        output.status = -1;
    };
    const auto run = [&](const QString &script, int timeoutMs) {
        clearOutput();
        automation->slaveIn(ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, QStringLiteral("1,append:") + script));
        return waitUntil([&output] {
            std::lock_guard<std::mutex> lock(output.mutex);
            return output.status == 0 && !output.lines.isEmpty();
        }, timeoutMs);
    };
    // Runs a script that prints one number, and returns it as text; empty,
    // with the reason on stderr, when it did not.
    const auto figure = [&](const QString &script, int timeoutMs) {
        if (!run(script, timeoutMs)) {
            std::fprintf(stderr, "the script did not finish: %s\n", qPrintable(lines().join('\n')));
            return QString();
        }
        const QString value = lines().value(0).section(QLatin1Char(':'), 1);
        bool ok = false;
        value.toDouble(&ok);
        if (!ok)
            std::fprintf(stderr, "unexpected output: %s\n", qPrintable(lines().join('\n')));
        return ok ? value : QString();
    };
    automation->setProperty(QStringLiteral("Script"), QStringLiteral("import Quorvane as q"), false);

    // Each way: a first run (it initialises the embedded interpreter, or
    // starts the next run's process), then the figures.
    const auto measure = [&](const char *suffix) {
        run(QStringLiteral("print('warm')"), 30000);
        const int starts = 5;
        double startMs = 0;
        for (int i = 0; i < starts; ++i) {
            if (!waitUntil([&] { return ZorInProcessRunner::active() || PythonRuntime::nextRunReady(); }, 30000)) {
                std::fprintf(stderr, "the next run's process did not get ready\n");
                return false;
            }
            QElapsedTimer clock;
            clock.start();
            automation->slaveIn(
                ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, QStringLiteral("1,append:print('up')")));
            if (!waitUntil([&] { return lines().contains(QStringLiteral("0,StdOut:up")); }, 30000)) {
                std::fprintf(stderr, "script did not start\n");
                return false;
            }
            startMs += clock.nsecsElapsed() / 1e6;
            waitUntil([&output] {
                std::lock_guard<std::mutex> lock(output.mutex);
                return output.status == 0;
            }, 30000);
            clearOutput();
        }
        const QString rate = figure(QStringLiteral("import time\n"
                                                   "n = 2000\n"
                                                   "t0 = time.perf_counter()\n"
                                                   "for i in range(n):\n"
                                                   "    a = q.ZorSendMsg('Target:KM_GETPROPERTY:KS_REQUEST:Script', 'w')\n"
                                                   "    assert a.startswith('Target:KM_GETPROPERTY:KS_ANSWER:'), a\n"
                                                   "print('%.1f' % (n / (time.perf_counter() - t0)))\n"),
                                    60000);
        if (rate.isEmpty())
            return false;
        // The call alone: a native function that answers at once, in the
        // serving thread (script -> (channel ->) automation module -> back).
        const QString calls = figure(QStringLiteral("import time\n"
                                                    "n = 5000\n"
                                                    "t0 = time.perf_counter()\n"
                                                    "for i in range(n):\n"
                                                    "    q.CaptureStdOut('')\n"
                                                    "print('%.1f' % (n / (time.perf_counter() - t0)))\n"),
                                     60000);
        if (calls.isEmpty())
            return false;
        std::printf("automation_native_call_roundtrips%s: %s 1/s\n", suffix, qPrintable(calls));
        std::printf("automation_sendmsg_roundtrips%s: %s 1/s\n", suffix, qPrintable(rate));
        // Each hop of a round trip: the module's (the request to the other
        // module's thread and its answer back: the round trip less the
        // call alone), and for a process of its own what the script's side
        // spends on making a call's frame and reading its answer, and the
        // crossing itself (the program's wake-up and read, the serving,
        // the write back and the script's wake-up: the call alone less the
        // framing).
        std::printf("automation_module_hop%s: %.1f us\n", suffix, 1e6 / rate.toDouble() - 1e6 / calls.toDouble());
        if (!ZorInProcessRunner::active()) {
            const QString framing = figure(
                QStringLiteral("import time\n"
                               "g = q.CaptureStdOut.__globals__\n"
                               "CALL, pack_value, parse_answer = g['CALL'], g['pack_value'], g['parse_answer']\n"
                               "args = ('Target:KM_GETPROPERTY:KS_REQUEST:Script', 'w')\n"
                               "answer = g['ANSWER'].pack(1, 0) + b'S' + g['pack_text']("
                               "'Target:KM_GETPROPERTY:KS_ANSWER:import Quorvane as q')\n"
                               "n = 20000\n"
                               "t0 = time.perf_counter()\n"
                               "for i in range(n):\n"
                               "    values = b''.join(map(pack_value, args))\n"
                               "    CALL.pack(CALL.size - 4 + len(values), b'C', i, 0, 1, len(args), 0) + values\n"
                               "    parse_answer(b'A', answer)\n"
                               "print('%.2f' % ((time.perf_counter() - t0) / n * 1e6))\n"),
                60000);
            if (framing.isEmpty())
                return false;
            std::printf("automation_call_framing_script: %s us\n", qPrintable(framing));
            std::printf("automation_channel_crossing: %.1f us\n", 1e6 / calls.toDouble() - framing.toDouble());
        }
        std::printf("automation_script_start%s: %.1f ms\n", suffix, startMs / starts);
        std::fflush(stdout);
        return true;
    };
    ZorInProcessRunner::setActive(true);
    const bool inProcess = measure("_inprocess");
    ZorInProcessRunner::setActive(false);
    if (!inProcess || !measure(""))
        return 1;

    // What looking for a run's processes costs (the program does it every
    // quarter of a second while a run lives): one look, with 200 unrelated
    // processes started beside those the machine has; and the program's
    // share of a core while a script sleeps for two seconds.
    {
        std::vector<std::unique_ptr<QProcess>> unrelated;
        for (int i = 0; i < 200; ++i) {
            unrelated.emplace_back(new QProcess);
            unrelated.back()->start(QStringLiteral("sleep"), {QStringLiteral("60")});
        }
        for (auto &p : unrelated)
            p->waitForStarted();
        const ZorSysScriptProcess::Process root = ZorSysScriptProcess::processOf(unrelated.front()->processId(), 0);
        const int looks = 20;
        QElapsedTimer clock;
        clock.start();
        ZorSysScriptProcess::Looks memo;
        for (int i = 0; i < looks; ++i)
            ZorSysScriptProcess::processesOfRun(root, "QUORVANE_RUN=bench.none", &memo);
        std::printf("automation_process_scan_200_more: %.2f ms\n", clock.nsecsElapsed() / 1e6 / looks);
        std::fflush(stdout);
        const std::clock_t cpu = std::clock();
        clock.start();
        if (!run(QStringLiteral("import time\ntime.sleep(2)\nprint('slept')\n"), 30000))
            return 1;
        std::printf("automation_cpu_while_script_sleeps: %.1f %%\n",
                    100.0 * double(std::clock() - cpu) / CLOCKS_PER_SEC / (clock.nsecsElapsed() / 1e9));
        std::fflush(stdout);
        for (auto &p : unrelated) {
            p->kill();
            p->waitForFinished();
        }
    }

    // 1000 objects of node 1 on a bus with the timing of 1 Mbit/s, read by
    // the script through the CAN interface its module reaches through a
    // CANopen gateway of its own.
    ZorModCanOpenGateway::registerCreator();
    SimGateway sim;
    if (!sim.start({QStringLiteral("--node"), QStringLiteral("1")}) || !sim.command(QStringLiteral("TIMING 1000000"))) {
        std::fprintf(stderr, "simulated gateway: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    std::unique_ptr<ZorModule, ZorModuleDeleter> can(
        new ZorModCanInterface(QStringLiteral("CAN1"), QStringLiteral("canusb")));
    can->setProperty(QStringLiteral("Port"), sim.address(), false);
    can->setProperty(QStringLiteral("Baudrate"), QStringLiteral("1M"), false);
    can->start();
    automation.reset(new ZorModAutomation);
    model.addModule(QStringLiteral("automation"), QStringLiteral("Reader"));
    if (!automation->setupZorModule(model.moduleIndex(QStringLiteral("Reader")), &model)
        || !automation->addSlave(can.get())) {
        std::fprintf(stderr, "the reading module could not be set up\n");
        return 1;
    }
    QObject::connect(automation.get(), &ZorModule::slaveOut, [&output](const ZorMessage &m) {
        std::lock_guard<std::mutex> lock(output.mutex);
        if (m.msgType() == KM_SCRIPT_MSG) {
            output.lines << m.data().toString();
            output.status = -1;
        } else if (m.msgType() == KM_STATUS) {
            output.status = m.data().toInt();
        }
    });
    automation->start();
    automation->setProperty(QStringLiteral("Script"), QStringLiteral("import Quorvane as q"), false);
    const QString readMs = figure(QStringLiteral("import time\n"
                            "objects = ['1000h,0h,unsigned32', '1017h,0h,unsigned16',\n"
                            "           '1018h,1h,unsigned32', '1018h,2h,unsigned32', '2000h,0h,unsigned8']\n"
                            "q.ZorSendMsg('CAN1:KM_COMM_OPEN:KS_REQUEST', 'b')\n"
                            "def read(o):\n"
                            "    a = q.ZorSendMsg('CAN1:KM_INTERVIEW:KS_REQUEST:SDOReadObject:1000:0:1,' + o, 'w')\n"
                            "    assert ':KS_ANSWER:' in a, a\n"
                            "read(objects[0])\n"
                            "t0 = time.perf_counter()\n"
                            "for i in range(1000):\n"
                            "    read(objects[i % len(objects)])\n"
                            "print('%.1f' % ((time.perf_counter() - t0) * 1000))\n"),
                                  120000);
    if (readMs.isEmpty())
        return 1;
    std::printf("automation_read_1000_objects_1mbit_timing: %s ms\n", qPrintable(readMs));
    return 0;
}
