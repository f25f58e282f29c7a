// PythonProcessRunner: one run of a script as a process of its own.
//
// The process is the interpreter the program was built against, started
// with a short stub that reads the run's side (resources/python/
// quorvane_run.py) from its channel; it is started ahead of its run and
// waits (prepareNext), and serves exactly one run. The calling thread hands
// it the run, serves the native module's calls that come over the channel
// (with further serving threads while a call waits and other threads of the
// script may call), passes on what the run's processes write to their
// standard output and error, and sends the stops (interrupt, any thread)
// over a socket of their own. When the script's code has ended, or a stop that ends the run was
// not obeyed within the bound, every process of the run is asked to end
// (SIGTERM) and then ended (SIGKILL); what could not be ended is named.
#pragma once

#include "pythonruntime.h"
#include "zorsysscriptprocess.h"

#include <atomic>
#include <mutex>

class PythonProcessRunner : public PythonRunner
{
public:
    explicit PythonProcessRunner(const QString &interpreter);
    ~PythonProcessRunner() override;

    // The executable of the Python whose runtime library `libraryName` is
    // (`address` lies in it), found once: beside the library's prefix
    // ("<prefix>/bin/python3.11" for "<prefix>/lib/.../libpython3.11.so").
    static QString interpreterOf(const QString &libraryName, const void *address);
    // Starts the next run's process, unless one waits already.
    static void prepareNext();
    static bool nextReady();

    int run(PythonRuntime &runtime, const Request &request, QString &startError, QString &extraOut,
            QString &extraErr) override;
    void interrupt(quint64 ticket) override;
    QList<PythonRuntimeThreadLeft> mainThread() const override;
    QList<PythonRuntimeThreadLeft> notObeyed() const override;
    QStringList processesLeft() const override;

private:
    struct Output;
    QString m_interpreter;
    ZorSysScriptProcess::Started m_process;
    std::string m_mark;
    mutable std::mutex m_mutex;
    bool m_running = false;        // under m_mutex: the script's code runs
    bool m_tookStop = false;       // under m_mutex: a stop reached the script's main thread
    qint64 m_stopAskedMs = 0;      // under m_mutex: the first stop (steady ms), 0: none
    bool m_stopAsked = false;      // under m_mutex
    QList<PythonRuntimeThreadLeft> m_notObeyed;
    QStringList m_processesLeft;
    ZorSysScriptProcess::Waker m_waker;
};
