// Cost of one Python run: a process of its own given a trivial script with
// its output to files, and the run's end, as every automation script run
// and every drive-script compilation has.
//   python_run       ms a run, the process of the next run started ahead
//                    and ready (as the automation module keeps it)
//   python_run_cold  ms a run that starts its interpreter itself
#include "pythonruntime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PythonRuntime runtime;
    if (!runtime.isLoaded()) {
        std::fprintf(stderr, "Python library '%s' is not available\n",
                     qPrintable(runtime.libraryName()));
        return 1;
    }
    // The first run finds the interpreter.
    runtime.runScript(QStringLiteral("x = 1\n"), QString(), PythonRuntime::ToFile,
                      PythonRuntime::ToFile);

    const int runs = 20;
    for (const bool ahead : {true, false}) {
        qint64 spentNs = 0;
        for (int i = 0; i < runs; ++i) {
            if (ahead) {
                PythonRuntime::prepareNextRun();
                QElapsedTimer ready;
                ready.start();
                while (!PythonRuntime::nextRunReady() && ready.elapsed() < 30000)
                    QThread::msleep(1);
            }
            QElapsedTimer timer;
            timer.start();
            if (!runtime.runScript(QStringLiteral("x = 1\n"), QString(), PythonRuntime::ToFile,
                                   PythonRuntime::ToFile)) {
                std::fprintf(stderr, "run failed: %s\n", qPrintable(runtime.stdErrText()));
                return 1;
            }
            spentNs += timer.nsecsElapsed();
        }
        std::printf("%s: %.2f ms\n", ahead ? "python_run" : "python_run_cold", spentNs / 1e6 / runs);
    }
    return 0;
}
