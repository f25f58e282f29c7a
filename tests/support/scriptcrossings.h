// Scripts that do to their own process what a user's script may: fork and
// multiprocessing, signal handlers, the working folder, logging, exit
// handlers, a thread that catches everything, programs in sessions of
// their own. Each records the processes it knows of, says one line, and
// then either ends or holds (waits for a message that never comes) until
// it is stopped. The automation module's and the window's tests cross them
// with the ways a run ends.
#pragma once

#include "pythonruntime.h"

#include <QList>
#include <QString>

namespace ScriptCrossings {

struct Script
{
    const char *name;
    const char *body;   // after prelude()
    const char *said;   // its first line of output
};

inline QList<Script> scripts()
{
    return {
        {"with multiprocessing.Pool",
         "with multiprocessing.Pool(2) as p:\n"
         "    print(p.map(abs, range(-3, 3)))\n"
         "    record(*[w.pid for w in p._pool])\n"
         "    hold()\n",
         "[3, 2, 1, 0, 1, 2]"},
        {"Process.terminate()",
         "p = multiprocessing.Process(target=time.sleep, args=(60,))\n"
         "p.start()\n"
         "record(p.pid)\n"
         "p.terminate()\n"
         "p.join()\n"
         "print(p.exitcode)\n"
         "hold()\n",
         "-15"},
        {"ProcessPoolExecutor",
         "with concurrent.futures.ProcessPoolExecutor(2) as x:\n"
         "    print(list(x.map(abs, [-1, 2])))\n"
         "    record(*x._processes)\n"
         "    hold()\n",
         "[1, 2]"},
        {"signal.signal(SIGTERM, f)",
         "signal.signal(signal.SIGTERM, lambda *a: print('SIGTERM taken'))\n"
         "print(signal.getsignal(signal.SIGTERM) is not signal.SIG_DFL)\n"
         "hold()\n",
         "True"},
        {"signal.signal(SIGINT, SIG_DFL)",
         "print(signal.getsignal(signal.SIGINT) is signal.default_int_handler)\n"
         "signal.signal(signal.SIGINT, signal.SIG_DFL)\n"
         "hold()\n",
         "True"},
        {"os.chdir",
         "print(os.getcwd() == START)\n"
         "os.chdir('/')\n"
         "hold()\n",
         "True"},
        {"logging.basicConfig",
         "logging.basicConfig(stream=sys.stdout, format='%(message)s', level=logging.INFO)\n"
         "logging.info('logged')\n"
         "hold()\n",
         "logged"},
        {"atexit",
         "atexit.register(lambda: open(AT_EXIT, 'a').write('ran\\n'))\n"
         "print('registered')\n"
         "hold()\n",
         "registered"},
        {"a thread catching every exception",
         "done = threading.Event()\n"
         "def spin():\n"
         "    while not done.is_set():\n"
         "        try:\n"
         "            time.sleep(0.01)\n"
         "        except BaseException:\n"
         "            pass\n"
         "threading.Thread(target=spin).start()\n"
         "print('spinning')\n"
         "hold()\n"
         "done.set()\n",
         "spinning"},
        {"preexec_fn=os.setsid",
         "p = subprocess.Popen(['sleep', MARK], preexec_fn=os.setsid)\n"
         "record(p.pid)\n"
         "print(os.getsid(p.pid) == p.pid)\n"
         "hold()\n",
         "True"},
        {"a detached setsid child",
         "subprocess.run(['setsid', '-f', 'sleep', MARK])\n"
         "print('detached')\n"
         "hold()\n",
         "detached"},
    };
}

// What every script begins with: PIDS, the file where record() writes the
// processes it knows of (its own first); AT_EXIT, a file for exit handlers;
// MARK, the argument of the programs it starts (a mark no other process's
// command line has); START, the program's working folder; hold() waits for
// ever when `holding`, saying "holding" first.
inline QString prelude(const QString &pids, const QString &atExit, const QByteArray &mark, const QString &start,
                       bool holding)
{
    return QStringLiteral("import Quorvane as q, atexit, concurrent.futures, logging, multiprocessing, os\n"
                          "import signal, subprocess, sys, threading, time\n"
                          "PIDS, AT_EXIT, MARK, START = %1, %2, '%3', %4\n"
                          "def record(*pids):\n"
                          "    with open(PIDS, 'a') as f:\n"
                          "        f.write(''.join('%d\\n' % p for p in pids))\n"
                          "record(os.getpid())\n"
                          "def hold():\n"
                          "    if %5:\n"
                          "        print('holding')\n"
                          "        q.ZorWaitMsg('nothing')\n")
        .arg(PythonRuntime::pythonStringLiteral(pids), PythonRuntime::pythonStringLiteral(atExit),
             QString::fromLatin1(mark), PythonRuntime::pythonStringLiteral(start),
             holding ? QStringLiteral("True") : QStringLiteral("False"));
}

} // namespace ScriptCrossings
