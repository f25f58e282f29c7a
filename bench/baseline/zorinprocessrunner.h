// The way scripts ran before each run had a process of its own, kept for
// the automation benchmark's comparison only (the program never runs a
// script in its own process): an interpreter embedded in the calling
// process (Debian's libpython3.11, bound at run time), initialised once,
// each run in a fresh namespace, the native module's functions called
// directly in the script's thread with the interpreter lock held.
#pragma once

#include "pythonruntime.h"

#include <memory>

class ZorInProcessRunner : public PythonRunner
{
public:
    ZorInProcessRunner();
    ~ZorInProcessRunner() override;
    // The factory PythonRuntime::setRunnerFactory takes, and whether it is
    // the one in place (set through setFactory).
    static PythonRuntime::RunnerFactory factory();
    static void setActive(bool active);
    static bool active();

    int run(PythonRuntime &runtime, const Request &request, QString &startError, QString &extraOut,
            QString &extraErr) override;
    void interrupt(quint64 ticket) override;
    QList<PythonRuntime::ThreadLeft> mainThread() const override;
    QList<PythonRuntime::ThreadLeft> notObeyed() const override;
    QStringList processesLeft() const override;
};
