// The embedded Python interpreter.
//
// PythonRuntime loads the Python 3 runtime library by file name when it is
// constructed ("python3.11"; nothing links against it) and binds the entry
// points it needs by name. There is one interpreter in the process: the
// first run initialises it and it stays until the process ends (it is never
// finalised; see SharedInterpreter in the source). Each runScript call runs
// one piece of code in a namespace of its own, a fresh module "__main__"
// (no name of an earlier run is seen), and puts back what the run changed of
// the interpreter: standard output and error, the module search path, and
// the modules it imported from source files outside the interpreter's own
// folders, which the next run imports afresh. A run is every thread and
// process its script started, and it ends when they have (see
// setThreadsBound): nothing of one run reaches the next. A caller may add a
// native module for the run (a name and a method table it owns; the module
// made for a table is kept and importable in every run that names it) and
// have the script's standard output and standard error written to files
// and read back, or handed write by write to the module's functions
// "CaptureStdOut" and "CaptureStdErr".
//
// Only one run may be under way at a time. A second run started while one
// is going (from another thread, or from a native function of the running
// script), or while another owner has reserved the interpreter
// (reserveInterpreter), is refused with a message in stdErrText(). Each run
// takes the interpreter lock in its own thread and lets it go when it ends,
// so runs may come from any thread, one after the other. The library is
// never unmapped. Texts cross to and from Python as UTF-8, the code, the
// arguments and results of native functions and the redirected output alike,
// so a script may hold and print any character. Script files are read with
// scriptText(): their coding declaration, else UTF-8, else Latin-1.
//
// A running script can be interrupted from any thread (interrupt()): it
// raises RuntimeError "Stopped by User" in each of the run's threads,
// wherever they are, also in a loop that never calls a native function. A
// script that catches it may go on; a later interrupt() raises it again.
// Within a run, time.sleep, a Condition's wait (Event, Queue, Semaphore,
// Barrier) and a thread's join are the runtime's own, which an interrupt
// ends at once; other calls that block inside the library (a socket read,
// a lock's acquire, input()) take the exception only when they return.
//
// compileScriptImage turns a drive script into a drive image (".pymbin")
// with the image creator in the program's "pythonlib" folder.
#pragma once

#include "pythonapi.h"

#include <QLibrary>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class PythonRuntime
{
public:
    // Where a run's standard output or standard error goes.
    enum OutputMode {
        NotRedirected = 0,  // the process's own stream
        ToFile = 1,         // a file, read back into stdOutText/stdErrText
        ToModule = 2        // the native module's CaptureStdOut/CaptureStdErr
    };
    enum LoadStatus { Loaded = 0, EntryPointMissing = 1, LibraryNotFound = 2 };

    explicit PythonRuntime(const QString &libraryName = defaultLibraryName());
    ~PythonRuntime();
    PythonRuntime(const PythonRuntime &) = delete;
    PythonRuntime &operator=(const PythonRuntime &) = delete;

    static QString defaultLibraryName();

    bool isLoaded() const { return m_loadStatus == Loaded; }
    int loadStatus() const { return m_loadStatus; }
    QString libraryName() const { return m_libraryName; }

    // Results of the last run.
    QString stdOutText() const { return m_stdOut; }
    QString stdErrText() const { return m_stdErr; }
    int errorLine() const { return m_errorLine; }

    // Runs `code` once in a namespace of its own. `sysPathEntry` (when not empty)
    // is appended to the module search path; `moduleName` and `methods` (when
    // both given) make a native module importable under that name during
    // the run. True when the code ran to its end without an uncaught exception.
    bool runScript(const QString &code, const QString &sysPathEntry, int stdoutMode,
                   int stderrMode, const QString &moduleName = QString(),
                   PyMethodDef *methods = nullptr);

    // Raises RuntimeError "Stopped by User" in each thread of the run under
    // way. Any thread may call it, and it never waits for the script: it is
    // false when no run of this object is under way, and otherwise hands
    // the stop to a thread of this runtime's own, which raises it once it
    // has the interpreter lock, and returns true. Plain Python code hands
    // the lock over within a few milliseconds; a native call that keeps it
    // (a native function of the caller, one long computation inside the
    // library) delays the raising until that call returns, never the
    // caller. A stop for a run that has ended by then raises nothing, nor
    // in a run that starts later.
    //
    // An owner whose native functions raise the stop themselves (see
    // NativeCall) takes a ticket before it sets the flag they watch and
    // hands it in: an interrupt whose request such a function has already
    // raised, and which comes only after that call returned (while the
    // script unwinds or prints its traceback), raises nothing more.
    bool interrupt(quint64 ticket = 0);
    quint64 takeStopTicket() { return ++m_stopTickets; }
    // An owner whose stop ends the run (rather than raising once, for the
    // script to catch if it will) sets this before runScript: once a stop
    // was raised in a run, a sleep of the script raises it again at once,
    // and a script that caught it is raised ScriptStopped, which a handler
    // of Exception does not catch, every little while until the run ends;
    // the run starts no thread, no wait and no process any more, and the
    // processes it started are ended.
    void setStopEndsTheRun(bool ends) { m_stopEndsTheRun = ends; }

    // A run is every thread its script started (threading, _thread, and so
    // every pool made of them), daemon or not, and every process it started
    // (subprocess, os.system): a stop is raised in each of its threads,
    // and the run ends when they have ended. Threads that are not daemons
    // are waited for after the script's code, as the interpreter's own end
    // waits for them; what is left then (daemon threads, or after a stop
    // whatever has not ended with it) is stopped as the run's end, and
    // waited for until this bound after the stop (or after that end, when
    // no stop was asked). A thread that has not ended by then is left
    // behind, named in threadsLeft(), and so are processes that could not be
    // ended (processesLeft()). A thread left behind belongs to an ended run:
    // a stop is pending in it, its sleep fails, and the owner's native
    // functions refuse it (callersRun).
    void setThreadsBound(int ms) { m_threadsBoundMs = ms; }
    // A thread of the run under way, named for what does not stop: the
    // script's own thread while its code runs (main; no name), or one it
    // started, by its name; tookStop: a stop reached its code (it catches
    // the stop and goes on, rather than waiting in a call).
    struct ThreadLeft
    {
        QString name;
        bool main = false;
        bool tookStop = false;
    };
    // The threads of the run under way that have not ended; any thread,
    // without the interpreter lock (a native call may keep it for good).
    QList<ThreadLeft> threadsAlive() const;
    // What the last run left behind when it ended (see setThreadsBound):
    // threads, and processes by their command and process id.
    QList<ThreadLeft> threadsLeft() const;
    QStringList processesLeft() const;
    // Inside a native function (interpreter lock held): whether the calling
    // thread is a thread of the run under way (and whether that run is
    // being stopped, by a stop that ends it or by its own end). A native
    // function refuses a thread of no run or of an ended run
    // (refuseCaller), so that nothing of a run reaches the program after
    // it, nor the next run.
    enum CallersRun { NoRun = 0, RunUnderWay = 1, RunStopping = 2 };
    static int callersRun();
    static bool callerOfEndedRun();
    // Sets RuntimeError "Stopped by User" and returns null; a thread of an
    // ended run or of a run being stopped is refused after a pause of
    // EndedRunsPauseMs (as is a sleep of a thread that caught its stop, and
    // a wait, a thread's or a process's start refused in such a thread).
    static PyObject *refuseCaller();
    static constexpr int EndedRunsPauseMs = 100;
    // Threads of runs that have ended which are still there (left behind,
    // waiting in a call); any thread.
    static int threadsOfEndedRuns();
    // True when the script of the run under way has taken its stop (the
    // RuntimeError reached its code) and goes on: it catches the stop,
    // rather than waiting in a call it cannot leave.
    bool scriptTookItsStop() const { return m_stopTaken.load(); }
    // Asked in the run's thread just before the code starts, once
    // interrupt() can reach the run: true interrupts the run at once. Lets
    // the owner keep a stop request that came while the run was starting.
    // Set it before runScript; it stays for later runs.
    void setInterruptCheck(std::function<bool()> check) { m_interruptCheck = std::move(check); }
    // The text of the RuntimeError that stops a script.
    static QString stoppedByUserText();

    // A native function of the caller that ends by itself when its owner
    // stops the script (it watches a stop flag that the owner sets before
    // it calls interrupt(), and then raises the stop with raiseStop) marks
    // its call with one of these. An interrupt() that comes meanwhile
    // leaves the raising to it: the script sees one stop, at the line of
    // the call, and not a second one raised a moment later wherever the
    // script is then (in its exception handling, or in the traceback's
    // printing). Script's thread, interpreter lock held; calls from other
    // threads of the script are not marked.
    class NativeCall
    {
    public:
        explicit NativeCall(PythonRuntime *runtime);
        ~NativeCall();
        NativeCall(const NativeCall &) = delete;
        NativeCall &operator=(const NativeCall &) = delete;

    private:
        PythonRuntime *m_runtime = nullptr;
    };
    // Inside a native function: raises RuntimeError "Stopped by User" at
    // its call (the function then returns nullptr), taking back a stop that
    // interrupt() had already made pending for this thread, so that it is
    // raised once.
    void raiseStop() const;
    // Inside a native function (interpreter lock held): runs `wait` with the
    // lock let go, so that the script's other threads and interrupt() go on
    // while the function waits, and takes the lock again.
    void withoutInterpreterLock(const std::function<void()> &wait) const;

    // The interpreter is reserved by one owner at a time, for one run or for
    // longer: an automation module reserves it from its start request to
    // the end of its script, so that neither another module's script nor a
    // drive-script compilation in the GUI thread can come between. Runs of a
    // runtime count as its owner's (setInterpreterOwner; the runtime itself
    // by default). Reservations of one owner nest. reserveInterpreter is
    // false while another owner holds it or another owner's run is under
    // way; releaseInterpreter undoes one reservation.
    static bool reserveInterpreter(const void *owner);
    static void releaseInterpreter(const void *owner);
    // True while any owner holds the interpreter or a run is under way.
    static bool interpreterInUse();
    void setInterpreterOwner(const void *owner) { m_owner = owner; }
    const void *interpreterOwner() const { return m_owner ? m_owner : this; }

    // Compiles a drive script (usually "DriveScript.py") into a drive image
    // beside it (".pymbin"). imagePath is set on success; libraryFolder names
    // the image-creator folder used; errorText holds the compiler's own
    // message, while a failing creator leaves its traceback in stdErrText()
    // and errorLine().
    bool compileScriptImage(const QString &source, QString &imagePath, QString &libraryFolder,
                            QString &errorText);

    // Root of the image-creator folders (default: "pythonlib" beside the
    // executable).
    static QString pythonLibDir();
    static void setPythonLibDir(const QString &dir);

    // Argument and result helpers for native functions, valid during a run.
    // A parse failure leaves the Python error set: the native function then
    // returns nullptr and the script raises it.
    bool parseStringArg(PyObject *args, QString &text) const;                          // "s"
    bool parseTwoStringArgs(PyObject *args, QString &first, QString &second) const;    // "s|s"
    bool parseStringIntArgs(PyObject *args, QString &text, int &value) const;          // "s|i"
    PyObject *buildString(const QString &text) const;
    PyObject *buildInt(int value) const;
    PyObject *buildNone() const;
    // Sets RuntimeError with the text; a native function that then returns
    // nullptr makes the script raise it at that call.
    void setRuntimeError(const QString &text) const;

    // time.sleep during a run (the interpreter lock held); plainSleep is
    // the library's own.
    PyObject *sleepCall(PyObject *plainSleep, PyObject *args);

    // The text of a script file's bytes: decoded as a coding declaration in
    // its first two lines says ("# -*- coding: latin-1 -*-"), else as UTF-8,
    // or as Latin-1 when the bytes are not valid UTF-8 (scripts written by
    // older editors). A UTF-8 byte-order mark is dropped.
    static QString scriptText(const QByteArray &bytes);

    // Line number of the last ", line N" of a traceback text; 0 when none.
    static int errorLineOf(const QString &stderrText);
    // The text as a Python string literal that reads back as the same text.
    static QString pythonStringLiteral(const QString &text);

private:
    struct Api;
    struct RunNative;
    // The pause before a refusal of a thread of an ended run or of a run
    // being stopped, the interpreter lock given up meanwhile (see
    // refuseCaller); none for any other thread. Interpreter lock held.
    static void pauseBeforeRefusal();

    bool bind();
    QString busyText() const;
    bool runLocked(const QString &code, const QString &sysPathEntry, int stdoutMode,
                   int stderrMode, const QString &moduleName, PyMethodDef *methods);
    bool ensureInterpreter();
    bool installNativeModule(const QByteArray &name, PyMethodDef *methods);
    int runInInterpreter(const QString &code, const QString &sysPathEntry, int stdoutMode,
                         const QString &stdoutFile, int stderrMode, const QString &stderrFile,
                         const QByteArray &moduleName, PyMethodDef *methods);
    bool runIn(PyObject *globals, const QByteArray &code, bool ignoreCookie) const;
    bool textFromObject(PyObject *object, QString &text) const;
    void prepareInterrupt();
    void setRunning(bool running);
    void endRunThreads(quint64 run);
    bool requestInterrupt(quint64 run, quint64 ticket);
    void callHelper(const char *name, quint64 run, int value) const;
    void noteStopTaken(unsigned long thread) const;

    QString m_stdOut;
    QString m_stdErr;
    int m_errorLine = 0;
    QLibrary m_library;
    int m_loadStatus = LibraryNotFound;
    QString m_libraryName;
    Api *m_api = nullptr;

    const void *m_owner = nullptr;
    std::function<bool()> m_interruptCheck;
    // Guards what interrupt() needs of the run under way. The run's thread
    // never takes it while it holds the interpreter lock, and interrupt()
    // takes the lock only with it held and while the run is marked running:
    // the run's thread state stays valid under it.
    std::mutex m_stateMutex;
    bool m_running = false;
    unsigned long m_threadId = 0;
    // The run under way (0: none), written under m_stateMutex with
    // m_running; read by interrupt() without it, since the interrupting
    // thread may hold that mutex while it waits for the interpreter lock.
    std::atomic<quint64> m_runUnderWay{0};
    quint64 m_runsStarted = 0;   // under m_stateMutex

    // The thread that takes the interpreter lock for interrupt(), started
    // on the first stop and ended by the destructor (a runtime is destroyed
    // only once its runs have ended, so the lock comes free for it).
    void interruptLoop();
    void interruptRun(quint64 run, quint64 ticket, bool again);
    static const int RaiseAgainMs = 200;
    // The run a stop was last raised in, and whether the script's thread
    // took a stop in the run under way and went on (caught it).
    mutable std::atomic<quint64> m_stopRaisedRun{0};
    std::atomic<bool> m_stopEndsTheRun{false};
    mutable std::atomic<bool> m_stopTaken{false};
    std::mutex m_interruptMutex;
    std::condition_variable m_interruptWake;
    std::thread m_interrupter;       // under m_interruptMutex
    bool m_interruptPending = false; // under m_interruptMutex
    quint64 m_interruptRun = 0;      // under m_interruptMutex
    quint64 m_interruptTicket = 0;   // under m_interruptMutex
    bool m_interrupterQuits = false; // under m_interruptMutex
    // The sleep of the run's threads: each stop raised counts the
    // generation up (interpreter lock held, under m_stateMutex as well);
    // m_sleepWake waits under m_stateMutex without the interpreter lock.
    std::atomic<unsigned long> m_scriptThread{0};
    std::atomic<quint64> m_stopGeneration{0};
    // The run's end stops what is left of it (endRunThreads); the first
    // stop of the run (steady ms, 0: none yet) starts the threads' bound.
    std::atomic<bool> m_runEnding{false};
    std::atomic<qint64> m_stopAskedAtMs{0};
    std::atomic<int> m_threadsBoundMs{3000};
    mutable std::mutex m_leftMutex;
    QList<ThreadLeft> m_threadsLeft;   // under m_leftMutex
    QStringList m_processesLeft;       // under m_leftMutex
    // A marked native call of the script's thread is under way (written
    // and read with the interpreter lock held).
    std::atomic<bool> m_inNativeCall{false};
    // Stop tickets taken, and the last one a native function had seen when
    // it raised the stop (raiseStop).
    std::atomic<quint64> m_stopTickets{0};
    mutable std::atomic<quint64> m_stopTicketsRaised{0};
    std::condition_variable m_sleepWake;
};
