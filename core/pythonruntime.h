// Python scripts, each run in a process of its own.
//
// PythonRuntime runs one piece of Python code per runScript call, in a
// fresh process of the interpreter the program was built against: the
// python3.11 executable that belongs to the "python3.11" runtime library
// (found once beside that library, never the first python3 of the search
// path; interpreterPath()). Nothing a script does to its process (signal
// handlers, fork and multiprocessing, the working folder, the environment,
// the locale, logging, exit handlers, threads) reaches the program or the
// next run; its exit handlers run at its end as in plain Python.
//
// The calling thread blocks for the run. A caller may add a native module
// for the run (a name and a method table it owns): the script sees a
// module of that name whose functions ask the program over a channel of
// the run's own, and the calling thread calls the table's functions with
// the arguments the script gave, answering with their results or errors.
// The script's standard output and standard error may be written to files
// and read back, or handed write by write to the module's functions
// "CaptureStdOut" and "CaptureStdErr"; what the run's other processes
// write to them comes after. Texts cross as UTF-8. Script files are read
// with scriptText(): their coding declaration, else UTF-8, else Latin-1.
//
// Only one run may be under way at a time (the interpreter is reserved by
// one owner at a time, see reserveInterpreter); a run refused says why in
// stdErrText().
//
// A running script is stopped from any thread (interrupt()): RuntimeError
// "Stopped by User" is raised in its main thread, wherever it is, also in a
// sleep or a wait; a script that catches it may go on unless its owner's
// stop ends the run (setStopEndsTheRun). A run is its process and every
// process that one started (in its group, below it, or detached with the
// run's mark in its environment): when the script's code ends, or when a
// stop that ends the run is not obeyed within the bound (setThreadsBound),
// they are all asked to end and then ended, and what could not be ended is
// named (processesLeft()).
//
// The next run's process is started ahead and waits (prepareNextRun), so
// that a start costs little more than handing it its script; each run has
// a fresh one all the same.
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
#include <functional>
#include <memory>
#include <mutex>

// A value that crosses between a script and a native function: a text, an
// integer (its type's name and its digits), None, or something else (by
// its type's name only).
struct PythonCallValue
{
    enum Kind { None = 0, Text = 1, Integer = 2, Other = 3 };
    int kind = None;
    QString typeName;
    QString text;   // the text, or the integer's digits
};

struct PythonCallArgs
{
    QList<PythonCallValue> values;
};

// What a native function answered: a value, or an error by its exception's
// name and text.
struct PythonCallOutcome
{
    bool ok = true;
    PythonCallValue value;
    QString errorType;
    QString errorText;
};

// The side that serves a native function's call: how it waits without
// holding up the script's other work.
class PythonCallServer
{
public:
    virtual ~PythonCallServer() = default;
    virtual void withoutLock(const std::function<void()> &wait) = 0;
    // The run the call belongs to has gone.
    virtual bool abandoned() const = 0;
};

// What of a run did not stop: the script's main thread (main) or another
// thread by its name, and whether the stop reached its code (tookStop: it
// catches the stop and goes on, rather than waiting in a call).
struct PythonRuntimeThreadLeft
{
    QString name;
    bool main = false;
    bool tookStop = false;
};

class PythonRuntime;

// How one run is carried out (a process of its own in the program; the
// benchmark compares another way).
class PythonRunner
{
public:
    struct Request
    {
        QString code;
        QString sysPathEntry;
        QString folder;
        int stdoutMode = 0;
        int stderrMode = 0;
        QString stdoutFile;
        QString stderrFile;
        QString moduleName;
        PyMethodDef *methods = nullptr;
        QStringList preludes;
        bool stopEndsTheRun = false;
        int boundMs = 3000;
        std::function<bool()> stoppedAtStart;
    };
    virtual ~PythonRunner() = default;
    // 0: the code ran to its end; 1: it raised (or was stopped); -1: it
    // could not be started (startError says why). extraOut and extraErr
    // get what the run's processes wrote to their standard streams.
    virtual int run(PythonRuntime &runtime, const Request &request, QString &startError,
                    QString &extraOut, QString &extraErr) = 0;
    virtual void interrupt(quint64 ticket) = 0;
    // The script's main thread while its code runs, and whether it took
    // its stop; empty once the code has ended.
    virtual QList<PythonRuntimeThreadLeft> mainThread() const = 0;
    // The main thread of a run that did not obey its stop and was ended by
    // force.
    virtual QList<PythonRuntimeThreadLeft> notObeyed() const = 0;
    virtual QStringList processesLeft() const = 0;
};

class PythonRuntime
{
public:
    // Where a run's standard output or standard error goes.
    enum OutputMode {
        NotRedirected = 0,  // the program's own stream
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
    // The interpreter runs use: the executable of the loaded library's own
    // Python; empty when it was not found.
    QString interpreterPath() const { return m_interpreter; }

    // Results of the last run.
    QString stdOutText() const { return m_stdOut; }
    QString stdErrText() const { return m_stdErr; }
    int errorLine() const { return m_errorLine; }

    // Runs `code` once in a process of its own. `sysPathEntry` (when not
    // empty) is appended to the module search path; `moduleName` and
    // `methods` (when both given) make a native module importable under
    // that name during the run. True when the code ran to its end without
    // an uncaught exception.
    bool runScript(const QString &code, const QString &sysPathEntry, int stdoutMode,
                   int stderrMode, const QString &moduleName = QString(),
                   PyMethodDef *methods = nullptr);

    // Starts the next run's process ahead, so that it waits ready (each
    // process serves one run); nextRunReady(): one waits.
    static void prepareNextRun();
    static bool nextRunReady();

    // Raises RuntimeError "Stopped by User" in the script's main thread.
    // Any thread may call it, and it never waits for the script: false when
    // no run of this object is under way. An owner whose native functions
    // raise the stop themselves (raiseStop) takes a ticket before it sets
    // the flag they watch and hands it in: a stop whose request such a
    // function has already raised raises nothing more.
    bool interrupt(quint64 ticket = 0);
    quint64 takeStopTicket() { return ++m_stopTickets; }
    // An owner whose stop ends the run: a script that caught the stop is
    // raised ScriptStopped (which a handler of Exception does not catch)
    // every little while, and a run that has not ended the bound after the
    // stop is ended by force.
    void setStopEndsTheRun(bool ends) { m_stopEndsTheRun = ends; }
    void setThreadsBound(int ms) { m_threadsBoundMs = ms; }

    using ThreadLeft = PythonRuntimeThreadLeft;
    // The script's main thread while its code runs.
    QList<ThreadLeft> threadsAlive() const;
    // What the last run left when it ended: its main thread when it was
    // ended by force, and processes by their command and id that could not
    // be ended.
    QList<ThreadLeft> threadsLeft() const;
    QStringList processesLeft() const;

    // Inside a native function: whether the call belongs to the run under
    // way (NoRun also once that run has ended while the call waits), and
    // whether that run is being stopped.
    enum CallersRun { NoRun = 0, RunUnderWay = 1, RunStopping = 2 };
    static int callersRun();
    // Sets RuntimeError "Stopped by User" and returns null.
    static PyObject *refuseCaller();
    // Asked just before the code starts: true stops the run before its
    // first line. Set it before runScript; it stays for later runs.
    void setInterruptCheck(std::function<bool()> check) { m_interruptCheck = std::move(check); }
    // The text of the RuntimeError that stops a script.
    static QString stoppedByUserText();

    // Kept for the native functions written for an interpreter in the
    // program's process; a call is served by the calling thread now, and
    // this marks nothing.
    class NativeCall
    {
    public:
        explicit NativeCall(PythonRuntime *) {}
    };
    // Inside a native function: raises RuntimeError "Stopped by User" at
    // its call (the function then returns nullptr); every stop asked so
    // far counts as raised by it.
    void raiseStop() const;
    // Inside a native function: runs `wait` so that the run's other work
    // (its stops) goes on meanwhile.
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

    // Argument and result helpers for native functions, valid during a
    // call. A parse failure sets the error Python's own parsing gives: the
    // native function then returns nullptr and the script raises it.
    bool parseStringArg(PyObject *args, QString &text) const;                          // "s"
    bool parseTwoStringArgs(PyObject *args, QString &first, QString &second) const;    // "s|s"
    bool parseStringIntArgs(PyObject *args, QString &text, int &value) const;          // "s|i"
    PyObject *buildString(const QString &text) const;
    PyObject *buildInt(int value) const;
    PyObject *buildNone() const;
    // Sets RuntimeError with the text; a native function that then returns
    // nullptr makes the script raise it at that call.
    void setRuntimeError(const QString &text) const;

    // Calls a native function with the script's arguments, in the calling
    // thread, and tells what it answered; callersRun is what callersRun()
    // tells the function.
    PythonCallOutcome callNative(PyCFunction function, const PythonCallArgs &args,
                                 PythonCallServer *server, int callersRun);
    // The last stop ticket a native function's raiseStop served.
    quint64 stopTicketsRaised() const { return m_stopTicketsRaised.load(); }

    // The way runs are carried out; a null factory: a process of their own.
    using RunnerFactory = std::function<std::unique_ptr<PythonRunner>()>;
    static void setRunnerFactory(RunnerFactory factory);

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
    QString busyText() const;
    bool runLocked(const QString &code, const QString &sysPathEntry, int stdoutMode,
                   int stderrMode, const QString &moduleName, PyMethodDef *methods);

    QString m_stdOut;
    QString m_stdErr;
    int m_errorLine = 0;
    QLibrary m_library;
    int m_loadStatus = LibraryNotFound;
    QString m_libraryName;
    QString m_interpreter;

    const void *m_owner = nullptr;
    std::function<bool()> m_interruptCheck;
    std::atomic<bool> m_stopEndsTheRun{false};
    std::atomic<int> m_threadsBoundMs{3000};
    std::atomic<quint64> m_stopTickets{0};
    mutable std::atomic<quint64> m_stopTicketsRaised{0};
    // The runner of the run under way (null: none), and what the last run
    // left.
    mutable std::mutex m_runMutex;
    PythonRunner *m_runner = nullptr;   // under m_runMutex
    QList<ThreadLeft> m_threadsLeft;    // under m_runMutex
    QStringList m_processesLeft;        // under m_runMutex
};
