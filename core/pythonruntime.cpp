/*
 * Runs Python source through a loaded Python shared library and a runner object, and builds
 * bytecode images from script files. A run passes from runScript (or compileScriptImage) through a
 * process-wide interpreter reservation into runLocked, which fills a PythonRunner::Request, picks
 * a runner from the factory or falls back to PythonProcessRunner, and reads the redirected output
 * back from files in a private temporary folder. Native functions that scripts call go through
 * callNative, which gives each call a thread-local CallContext; the parse, build and error helpers
 * read and write that context. The reservation, the library folder override and the runner factory
 * are static state shared by every PythonRuntime and guarded by their own mutexes.
 */
#include "pythonruntime.h"

#include "drivescriptconverter.h"
#include "pythonruntimeprocess.h"
#include "zorapplservices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextCodec>
#include <QTemporaryDir>

#include <deque>
#include <limits>

namespace {

// Process-wide record of who holds the interpreter, shared by every PythonRuntime instance and
// read and written only under `mutex`.
struct InterpreterReservation
{
    QMutex mutex;
    // Reservations by the same owner nest: each adds one to `count`, and `owner` goes back to null
    // only when the count falls to zero.
    const void *owner = nullptr;
    int count = 0;
    // Set from beginRun to endRun; while it is set, beginRun refuses everyone, including the
    // owner, so runs never overlap.
    bool running = false;
};

// A function-local static is built on first use, and C++ makes that first initialisation
// thread-safe, so the mutex exists before any caller locks it.
InterpreterReservation &reservation()
{
    static InterpreterReservation r;
    return r;
}

// Reserves the interpreter for a run of `owner`; false when another owner
// holds it or a run is under way.
bool beginRun(const void *owner)
{
    // A run counts as a reservation too, so the owner keeps the interpreter until endRun. For
    // example, owner A has reserved once (count 1); beginRun makes the count 2 and endRun brings
    // it back to 1, so A still holds the interpreter.
    InterpreterReservation &r = reservation();
    QMutexLocker lock(&r.mutex);
    if (r.running || (r.owner && r.owner != owner))
        return false;
    r.owner = owner;
    ++r.count;
    r.running = true;
    return true;
}

void endRun(const void *owner)
{
    InterpreterReservation &r = reservation();
    QMutexLocker lock(&r.mutex);
    // `running` is cleared whoever calls; the count drops only for the current holder.
    r.running = false;
    if (r.owner == owner && --r.count == 0)
        r.owner = nullptr;
}

// Guards the library folder override, which setPythonLibDir and pythonLibDir may use from
// different threads.
QMutex &libDirMutex()
{
    static QMutex mutex;
    return mutex;
}

// An empty override means pythonLibDir returns its default folder beside the executable.
QString &libDirOverride()
{
    static QString dir;
    return dir;
}

// Only ASCII identifiers pass: "my_mod1" is accepted, while "1mod", "my-mod" and names with
// non-ASCII letters are refused. The module name is pasted into the preludes as Python code, so
// this check keeps them parseable.
bool isIdentifier(const QString &name)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return identifier.match(name).hasMatch();
}

// The redirected streams are written in UTF-8 (see the prelude).
QString readUtf8File(const QString &path)
{
    // Text mode turns CRLF into LF. A file that cannot be opened yields an empty string, so
    // missing output reads as no output.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Compiler flags handed with the code: the text is already decoded, so a
QByteArray withoutByteOrderMark(const QByteArray &bytes)
{
    // Strips the three-byte UTF-8 byte order mark; any other bytes are returned unchanged.
    return bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
}

// The codec that a coding declaration in the first two lines of a script
// names ("# -*- coding: latin-1 -*-", as Python reads it), or none.
QTextCodec *declaredCodec(const QByteArray &givenBytes)
{
    // The mark is removed first so that the cookie's `^` can match on the first line.
    const QByteArray bytes = withoutByteOrderMark(givenBytes);
    static const QRegularExpression cookie(
        QStringLiteral("^[ \\t\\f]*#.*?coding[:=][ \\t]*([-\\w.]+)"));
    // At most the first two lines within the first 1024 bytes are searched. For example,
    // "#!/usr/bin/env python\n# -*- coding: latin-1 -*-" matches on the second line and captures
    // "latin-1".
    const QList<QByteArray> lines = bytes.left(1024).split('\n').mid(0, 2);
    for (const QByteArray &line : lines) {
        // Latin-1 maps every byte to one character, so any byte sequence can be matched without a
        // decoding error.
        const QRegularExpressionMatch match = cookie.match(QString::fromLatin1(line));
        if (match.hasMatch())
            return QTextCodec::codecForName(match.captured(1).toLatin1());
        // Only a comment or blank line may stand before the declaration.
        if (!line.trimmed().isEmpty() && !line.trimmed().startsWith('#'))
            break;
    }
    return nullptr;
}

// Prelude that hands every write of one stream to a native function. A
// line one thread has begun is ended before another thread's writes go (a
// while at most: a thread may leave its line open), so that the lines that
// threads print at the same time do not run into one another.
QString catcherPrelude(const QString &module, const char *className, const char *function,
                       const char *stream)
{
    // QString::arg with several arguments fills %1 to %4 in one pass, so text put in earlier is
    // never re-substituted. `threading` and `_thread` are reached through __import__ inside the
    // methods, which keeps those names out of the script's namespace. A write from a thread that
    // ends its text without "\n" makes that thread the line's owner, so other threads wait up to
    // 0.1 s for it. `write` returns len(text), as a file's write does; `flush` does nothing.
    return QStringLiteral("import %1\n"
                          "import sys\n"
                          "class %2:\n"
                          "\tdef __init__(self):\n"
                          "\t\tthreading = __import__('threading')\n"
                          "\t\tself.turn = threading.Condition(threading.Lock())\n"
                          "\t\tself.owner = None\n"
                          "\tdef write(self, text):\n"
                          "\t\tme = __import__('_thread').get_ident()\n"
                          "\t\twith self.turn:\n"
                          "\t\t\tself.turn.wait_for(lambda: self.owner is None or self.owner == me, 0.1)\n"
                          "\t\t\tself.owner = None if not text or text.endswith('\\n') else me\n"
                          "\t\t\t%1.%3(text)\n"
                          "\t\t\tself.turn.notify_all()\n"
                          "\t\treturn len(text)\n"
                          "\tdef flush(self):\n"
                          "\t\tpass\n"
                          "sys.%4 = %2()\n")
        .arg(module, QLatin1String(className), QLatin1String(function), QLatin1String(stream));
}

// The call a native function serves, in the thread that serves it: what its
// arguments and results are made of, and the error it sets.
struct CallContext
{
    // Server of the current call; when it is null, withoutInterpreterLock runs the wait directly.
    PythonCallServer *server = nullptr;
    int callersRun = PythonRuntime::NoRun;
    // Objects built during the call. A deque keeps earlier elements at the same address as more
    // are pushed at the back, so the pointers that `made` hands out stay valid until the call
    // ends.
    std::deque<PyObject> made;
    // When set, the call fails even if the function returned a value.
    bool errorSet = false;
    QString errorType;
    QString errorText;
};

// Each thread sees only the call it is serving. Outside callNative this is null, so `made` returns
// null and setError does nothing.
thread_local CallContext *currentCall = nullptr;

// Guards the runner factory, which setRunnerFactory may replace while runLocked reads it.
QMutex &factoryMutex()
{
    static QMutex mutex;
    return mutex;
}

PythonRuntime::RunnerFactory &runnerFactory()
{
    static PythonRuntime::RunnerFactory factory;
    return factory;
}

} // namespace

// A value of a native function's call: the arguments' tuple, or one value.
struct PyObject
{
    // When `tuple` is true, the object is a call's argument list and `items` holds the values;
    // otherwise `value` holds one value. buildNone hands out a default-constructed object.
    bool tuple = false;
    PythonCallValue value;
    PythonCallArgs items;
};

namespace {

// The object lives in the current call's deque until callNative returns; callNative copies the
// result's value out before that.
PyObject *made(PyObject object)
{
    if (!currentCall)
        return nullptr;
    currentCall->made.push_back(std::move(object));
    return &currentCall->made.back();
}

// A later error replaces an earlier one in the same call.
void setError(const char *type, const QString &text)
{
    if (!currentCall)
        return;
    currentCall->errorSet = true;
    currentCall->errorType = QLatin1String(type);
    currentCall->errorText = text;
}

// The type's name as Python's messages write it ("None" for None).
QString typeNameOf(const PythonCallValue &value)
{
    // For values other than None, the type name carried with the value is used unchanged.
    if (value.kind == PythonCallValue::None)
        return QStringLiteral("None");
    return value.typeName;
}

// Python's own parsing of a format of texts ('s') and ints ('i'), the part
// after '|' optional.
bool parseArgs(PyObject *args, const char *format, QString *texts[], int *ints[])
{
    // Gives the same messages as Python's own argument parsing. `texts` needs one slot per 's' and
    // `ints` one per 'i', in order; `ints` may be null only when the format has no 'i'. Any format
    // letter other than 's' is read as an int.
    if (!args || !args->tuple) {
        setError("SystemError", QStringLiteral("bad argument to internal function"));
        return false;
    }
    const QString f = QLatin1String(format);
    const int bar = f.indexOf(QLatin1Char('|'));
    const QString wanted = QString(f).remove(QLatin1Char('|'));
    // Format "s|i": bar is 1, wanted is "si", one argument is required and at most two are
    // allowed. Format "s" has no bar, so required and allowed are both 1.
    const int required = bar < 0 ? wanted.size() : bar;
    const int given = args->items.values.size();
    if (given < required || given > wanted.size()) {
        QString text;
        if (required == wanted.size())
            text = QStringLiteral("function takes exactly %1 argument%2 (%3 given)");
        else if (given < required)
            text = QStringLiteral("function takes at least %1 argument%2 (%3 given)");
        else
            text = QStringLiteral("function takes at most %1 argument%2 (%3 given)");
        // With "s|i", 0 arguments gives "at least 1 argument (0 given)" and 3 gives "at most 2
        // arguments (3 given)"; with "s", 2 arguments gives "exactly 1 argument (2 given)".
        const int count = given < required ? required : wanted.size();
        setError("TypeError", text.arg(count).arg(count == 1 ? QString() : QStringLiteral("s")).arg(given));
        return false;
    }
    // Only the arguments given are written; optional ones that are missing keep whatever the
    // caller put in the slot.
    int textAt = 0;
    int intAt = 0;
    for (int i = 0; i < given; ++i) {
        const PythonCallValue &value = args->items.values.at(i);
        if (wanted.at(i) == QLatin1Char('s')) {
            if (value.kind != PythonCallValue::Text) {
                setError("TypeError", QStringLiteral("argument %1 must be str, not %2").arg(i + 1).arg(typeNameOf(value)));
                return false;
            }
            // A NUL would cut the text short on the C side, so it is refused, as Python refuses it
            // for 's'.
            if (value.text.contains(QChar(0))) {
                setError("ValueError", QStringLiteral("embedded null character"));
                return false;
            }
            *texts[textAt++] = value.text;
        } else {
            if (value.kind != PythonCallValue::Integer) {
                setError("TypeError", QStringLiteral("'%1' object cannot be interpreted as an integer").arg(typeNameOf(value)));
                return false;
            }
            // Integers arrive as decimal text. A number too large for 64 bits fails toLongLong;
            // "3000000000" fits in 64 bits but is above INT_MAX, so it gives "greater than
            // maximum".
            bool fits = false;
            const qlonglong number = value.text.toLongLong(&fits);
            if (!fits) {
                setError("OverflowError", QStringLiteral("Python int too large to convert to C long"));
                return false;
            }
            if (number > std::numeric_limits<int>::max() || number < std::numeric_limits<int>::min()) {
                setError("OverflowError", number > 0 ? QStringLiteral("signed integer is greater than maximum")
                                                     : QStringLiteral("signed integer is less than minimum"));
                return false;
            }
            *ints[intAt++] = int(number);
        }
    }
    return true;
}

} // namespace

// The base name that QLibrary expands with the platform's prefix and suffix, such as
// "libpython3.11.so" on Linux.
QString PythonRuntime::defaultLibraryName()
{
    return QStringLiteral("python3.11");
}

PythonRuntime::PythonRuntime(const QString &libraryName)
    : m_libraryName(libraryName)
{
    // Loaded to find the interpreter that belongs to it; never unmapped.
    m_library.setLoadHints(QLibrary::PreventUnloadHint);
    // The plain name needs the development link ("libpython3.11.so"); the
    // runtime package alone has the versioned file.
    for (const char *version : {"", "1.0", "1"}) {
        // On Linux the tries are "libpython3.11.so", then "libpython3.11.so.1.0", then
        // "libpython3.11.so.1"; the first that loads wins.
        m_library.setFileNameAndVersion(libraryName, QLatin1String(version));
        if (m_library.load())
            break;
    }
    // A failed load leaves m_interpreter unset; runScript and compileScriptImage check isLoaded
    // first and report the library as not available.
    if (!m_library.isLoaded()) {
        m_loadStatus = LibraryNotFound;
        return;
    }
    // Both entry points must resolve for a library to count as a Python runtime; the address of
    // Py_GetVersion is then handed on to interpreterOf.
    const QFunctionPointer version = m_library.resolve("Py_GetVersion");
    if (!version || !m_library.resolve("Py_InitializeEx")) {
        m_loadStatus = EntryPointMissing;
        return;
    }
    m_interpreter = PythonProcessRunner::interpreterOf(libraryName, reinterpret_cast<const void *>(version));
    m_loadStatus = Loaded;
}

PythonRuntime::~PythonRuntime() = default;

// Later runs take their runner from the factory; an empty factory makes runLocked fall back to
// PythonProcessRunner.
void PythonRuntime::setRunnerFactory(RunnerFactory factory)
{
    QMutexLocker lock(&factoryMutex());
    runnerFactory() = std::move(factory);
}

void PythonRuntime::prepareNextRun()
{
    // Both calls pass through to PythonProcessRunner's static state, which is shared by every
    // runtime.
    PythonProcessRunner::prepareNext();
}

bool PythonRuntime::nextRunReady()
{
    return PythonProcessRunner::nextReady();
}

QString PythonRuntime::busyText() const
{
    return QStringLiteral("Python library '%1' is busy: another script is running.")
        .arg(m_libraryName);
}

// A null owner is always refused. Another owner is refused while someone holds the interpreter or
// a run is under way. The holder may reserve again, even during its own run, and each reservation
// needs its own releaseInterpreter.
bool PythonRuntime::reserveInterpreter(const void *owner)
{
    InterpreterReservation &r = reservation();
    QMutexLocker lock(&r.mutex);
    if (!owner || (r.owner && r.owner != owner) || (r.running && r.owner != owner))
        return false;
    r.owner = owner;
    ++r.count;
    return true;
}

void PythonRuntime::releaseInterpreter(const void *owner)
{
    InterpreterReservation &r = reservation();
    QMutexLocker lock(&r.mutex);
    // Releases by anyone who is not the holder change nothing.
    if (owner && r.owner == owner && --r.count == 0)
        r.owner = nullptr;
}

// True while a run is under way or any owner holds a reservation.
bool PythonRuntime::interpreterInUse()
{
    InterpreterReservation &r = reservation();
    QMutexLocker lock(&r.mutex);
    return r.running || r.owner;
}

QString PythonRuntime::stoppedByUserText()
{
    return QStringLiteral("Stopped by User");
}

// m_runner is set and cleared by runLocked while other threads may ask, so it is read under
// m_runMutex. Outside a run the list is empty.
QList<PythonRuntime::ThreadLeft> PythonRuntime::threadsAlive() const
{
    std::lock_guard<std::mutex> lock(m_runMutex);
    return m_runner ? m_runner->mainThread() : QList<ThreadLeft>();
}

// The threads and processes left by the last run; runScript clears them at the start of each run.
QList<PythonRuntime::ThreadLeft> PythonRuntime::threadsLeft() const
{
    std::lock_guard<std::mutex> lock(m_runMutex);
    return m_threadsLeft;
}

QStringList PythonRuntime::processesLeft() const
{
    std::lock_guard<std::mutex> lock(m_runMutex);
    return m_processesLeft;
}

// False outside a run; otherwise the ticket goes to the current runner, and how it is served is up
// to that runner.
bool PythonRuntime::interrupt(quint64 ticket)
{
    std::lock_guard<std::mutex> lock(m_runMutex);
    if (!m_runner)
        return false;
    m_runner->interrupt(ticket);
    return true;
}

int PythonRuntime::callersRun()
{
    // Once the server has been abandoned, the caller counts as having no run, even though the
    // context still carries one.
    if (currentCall && currentCall->server && currentCall->server->abandoned())
        return NoRun;
    return currentCall ? currentCall->callersRun : NoRun;
}

// Lets a native function write `return refuseCaller();`: the error is set and null is returned,
// and callNative turns that into a failed outcome.
PyObject *PythonRuntime::refuseCaller()
{
    setError("RuntimeError", stoppedByUserText());
    return nullptr;
}

void PythonRuntime::raiseStop() const
{
    // Every stop asked so far is served by this one.
    m_stopTicketsRaised.store(m_stopTickets.load());
    setRuntimeError(stoppedByUserText());
}

// Within a served call, the server runs `wait` without the interpreter lock so that other Python
// threads can go on meanwhile; with no server the wait runs directly.
void PythonRuntime::withoutInterpreterLock(const std::function<void()> &wait) const
{
    if (currentCall && currentCall->server)
        currentCall->server->withoutLock(wait);
    else
        wait();
}

PythonCallOutcome PythonRuntime::callNative(PyCFunction function, const PythonCallArgs &args,
                                            PythonCallServer *server, int callersRun)
{
    CallContext context;
    context.server = server;
    context.callersRun = callersRun;
    // The outer context is saved and put back, so a native call nested in the same thread does not
    // lose the context of the call around it.
    CallContext *outer = currentCall;
    currentCall = &context;
    PyObject tuple;
    tuple.tuple = true;
    tuple.items = args;
    // The function gets a null self and the argument tuple, as a METH_VARARGS function would. A
    // null function pointer counts as a call that returned null without an error.
    PyObject *result = function ? function(nullptr, &tuple) : nullptr;
    currentCall = outer;
    PythonCallOutcome outcome;
    if (result && !context.errorSet) {
        // `result` points into context.made, which stays alive until this function returns, so the
        // value is copied out here.
        outcome.value = result->value;
        return outcome;
    }
    outcome.ok = false;
    if (context.errorSet) {
        outcome.errorType = context.errorType;
        outcome.errorText = context.errorText;
    } else {
        // A null result with no error set gets the message that Python itself gives for this case.
        outcome.errorType = QStringLiteral("SystemError");
        outcome.errorText = QStringLiteral("error return without exception set");
    }
    return outcome;
}

bool PythonRuntime::parseStringArg(PyObject *args, QString &text) const
{
    text.clear();
    QString *texts[] = {&text};
    return parseArgs(args, "s", texts, nullptr);
}

bool PythonRuntime::parseTwoStringArgs(PyObject *args, QString &first, QString &second) const
{
    // On failure both outputs are reset, so nothing from a partial parse is left. For example,
    // with ("a", 5) the first text is set to "a", then the second argument fails with a TypeError,
    // and the first is cleared again.
    first.clear();
    second.clear();
    QString *texts[] = {&first, &second};
    if (parseArgs(args, "s|s", texts, nullptr))
        return true;
    first.clear();
    second.clear();
    return false;
}

bool PythonRuntime::parseStringIntArgs(PyObject *args, QString &text, int &value) const
{
    text.clear();
    value = 0;
    QString *texts[] = {&text};
    int *ints[] = {&value};
    if (parseArgs(args, "s|i", texts, ints))
        return true;
    text.clear();
    value = 0;
    return false;
}

// Outside a native call these builders return null, because `made` has no context to store into.
PyObject *PythonRuntime::buildString(const QString &text) const
{
    PyObject object;
    object.value.kind = PythonCallValue::Text;
    object.value.typeName = QStringLiteral("str");
    object.value.text = text;
    return made(std::move(object));
}

PyObject *PythonRuntime::buildInt(int value) const
{
    PyObject object;
    object.value.kind = PythonCallValue::Integer;
    object.value.typeName = QStringLiteral("int");
    object.value.text = QString::number(value);
    return made(std::move(object));
}

PyObject *PythonRuntime::buildNone() const
{
    return made(PyObject());
}

void PythonRuntime::setRuntimeError(const QString &text) const
{
    setError("RuntimeError", text);
}

bool PythonRuntime::runScript(const QString &code, const QString &sysPathEntry, int stdoutMode,
                              int stderrMode, const QString &moduleName, PyMethodDef *methods)
{
    // Earlier results are cleared before any check, so a refused run never shows the output of an
    // earlier one.
    m_stdOut.clear();
    m_stdErr.clear();
    m_errorLine = 0;
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        m_threadsLeft.clear();
        m_processesLeft.clear();
    }
    if (!isLoaded()) {
        m_stdErr = QStringLiteral("Python library '%1' is not available.").arg(m_libraryName);
        return false;
    }
    // The reservation is always released after runLocked returns, whatever the result.
    if (!beginRun(interpreterOwner())) {
        m_stdErr = busyText();
        return false;
    }
    const bool ok = runLocked(code, sysPathEntry, stdoutMode, stderrMode, moduleName, methods);
    endRun(interpreterOwner());
    return ok;
}

bool PythonRuntime::runLocked(const QString &code, const QString &sysPathEntry, int stdoutMode,
                              int stderrMode, const QString &moduleName, PyMethodDef *methods)
{
    // A module needs both a name and a method table; with either one missing, no module is set up
    // and no catcher prelude is added.
    const bool withModule = !moduleName.isEmpty() && methods;
    if (withModule && !isIdentifier(moduleName)) {
        m_stdErr = QStringLiteral("Python module name '%1' is not valid.").arg(moduleName);
        return false;
    }

    // The output files live in a private folder of this run: a fixed name in
    // the shared temporary folder could be a link planted by someone else.
    QTemporaryDir outputDir;
    // The folder is needed only when a stream goes to a file. QTemporaryDir removes it, with the
    // output files, when this function returns, which is after they have been read.
    if ((stdoutMode == ToFile || stderrMode == ToFile) && !outputDir.isValid()) {
        m_stdErr = QStringLiteral("Python output folder cannot be created: %1")
                       .arg(outputDir.errorString());
        return false;
    }
    PythonRunner::Request request;
    request.code = code;
    request.sysPathEntry = sysPathEntry;
    request.folder = QDir::currentPath();
    request.stdoutMode = stdoutMode;
    request.stderrMode = stderrMode;
    request.stdoutFile = outputDir.path() + QStringLiteral("/sample.stdout");
    request.stderrFile = outputDir.path() + QStringLiteral("/sample.stderr");
    if (withModule) {
        request.moduleName = moduleName;
        request.methods = methods;
    }
    // Scripts have always found these names in their namespace.
    if (stdoutMode == ToFile || stderrMode == ToFile || !sysPathEntry.isEmpty())
        request.preludes << QStringLiteral("import sys\n");
    // Each catcher prelude imports the module and calls its CaptureStdOut or CaptureStdErr with
    // every write to the stream.
    if (stdoutMode == ToModule && withModule)
        request.preludes << catcherPrelude(moduleName, "StdoutCatcher", "CaptureStdOut", "stdout");
    if (stderrMode == ToModule && withModule)
        request.preludes << catcherPrelude(moduleName, "StderrCatcher", "CaptureStdErr", "stderr");
    // These settings are read once, so changes made during the run apply to the next one.
    request.stopEndsTheRun = m_stopEndsTheRun.load();
    request.boundMs = m_threadsBoundMs.load();
    request.stoppedAtStart = m_interruptCheck;

    std::unique_ptr<PythonRunner> runner;
    {
        // The factory is called under its mutex, so it cannot be swapped halfway through the call.
        QMutexLocker lock(&factoryMutex());
        if (runnerFactory())
            runner = runnerFactory()();
    }
    if (!runner)
        runner.reset(new PythonProcessRunner(m_interpreter));
    {
        // Published under m_runMutex so that interrupt and threadsAlive reach the runner only
        // while it runs. It is cleared before the unique_ptr deletes the runner.
        std::lock_guard<std::mutex> lock(m_runMutex);
        m_runner = runner.get();
    }
    QString startError;
    QString extraOut;
    QString extraErr;
    const int result = runner->run(*this, request, startError, extraOut, extraErr);
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        m_runner = nullptr;
        m_threadsLeft = runner->notObeyed();
        m_processesLeft = runner->processesLeft();
    }
    // A negative result means the run did not start: the start error becomes the stderr text and
    // no output files are read.
    if (result < 0) {
        m_stdErr = startError;
        return false;
    }
    // Text the runner collected outside the files is appended after the file's content.
    if (stdoutMode == ToFile)
        m_stdOut = readUtf8File(request.stdoutFile) + extraOut;
    if (stderrMode == ToFile) {
        m_stdErr = readUtf8File(request.stderrFile) + extraErr;
        m_errorLine = errorLineOf(m_stdErr);
    }
    // A positive result means the script ran but failed; its output has still been read and an
    // error line found.
    return result == 0;
}

int PythonRuntime::errorLineOf(const QString &text)
{
    const QString marker = QStringLiteral(", line ");
    const int at = text.lastIndexOf(marker);
    if (at < 0)
        return 0;
    const int start = at + marker.length();
    int end = text.indexOf(QLatin1Char(' '), start);
    if (end < 0) {
        end = text.length();
    } else {
        const int comma = text.indexOf(QLatin1Char(','), start);
        if (comma >= 0 && comma < end)
            end = comma;
        const int lineBreak = text.indexOf(QLatin1Char('\n'), start);
        if (lineBreak >= 0 && lineBreak < end)
            end = lineBreak;
    }
    bool ok = false;
    const int line = text.mid(start, end - start).trimmed().toInt(&ok);
    return ok ? line : 0;
}

QString PythonRuntime::pythonStringLiteral(const QString &text)
{
    QString out = QStringLiteral("\"");
    // toUcs4 joins surrogate pairs, so a character beyond U+FFFF becomes one \U escape: U+1F600
    // turns into \U0001f600, and "é" turns into \xe9.
    for (const uint c : text.toUcs4()) {
        switch (c) {
        case '\\': out += QLatin1String("\\\\"); continue;
        case '"': out += QLatin1String("\\\""); continue;
        case '\n': out += QLatin1String("\\n"); continue;
        case '\r': out += QLatin1String("\\r"); continue;
        case '\t': out += QLatin1String("\\t"); continue;
        default: break;
        }
        // Plain ASCII only: the code is handed over as bytes, which Python
        // reads as UTF-8, so everything else travels as an escape.
        if (c >= 0x20 && c < 0x7f)
            out += QChar(c);
        else if (c <= 0xff)
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        else if (c <= 0xffff)
            out += QStringLiteral("\\u%1").arg(c, 4, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\U%1").arg(c, 8, 16, QLatin1Char('0'));
    }
    out += QLatin1Char('"');
    return out;
}

QString PythonRuntime::scriptText(const QByteArray &givenBytes)
{
    // A declared coding wins; otherwise the bytes must be valid UTF-8 with no cut-off sequence at
    // the end, or else ZorApplServices::latin1Text decodes them instead.
    const QByteArray bytes = withoutByteOrderMark(givenBytes);
    if (QTextCodec *declared = declaredCodec(bytes))
        return declared->toUnicode(bytes);
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text =
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return text;
    return ZorApplServices::latin1Text(bytes);
}


// The override is used when it is set; otherwise the folder is "pythonlib" beside the executable,
// written with forward slashes.
QString PythonRuntime::pythonLibDir()
{
    QMutexLocker lock(&libDirMutex());
    if (!libDirOverride().isEmpty())
        return libDirOverride();
    return QDir::fromNativeSeparators(QCoreApplication::applicationDirPath())
           + QStringLiteral("/pythonlib");
}

void PythonRuntime::setPythonLibDir(const QString &dir)
{
    QMutexLocker lock(&libDirMutex());
    libDirOverride() = QDir::fromNativeSeparators(dir);
}

bool PythonRuntime::compileScriptImage(const QString &source, QString &imagePath,
                                       QString &libraryFolder, QString &errorText)
{
    imagePath.clear();
    libraryFolder.clear();
    errorText.clear();

    QString text;
    {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            errorText = QStringLiteral("source file not found: %1").arg(source);
            return false;
        }
        text = scriptText(file.readAll());
    }
    // A file that can be opened but decodes to nothing is refused before the interpreter is
    // touched.
    if (text.isEmpty()) {
        errorText = QStringLiteral("source file empty: %1").arg(source);
        return false;
    }
    // The generation is chosen by the text "pymite-08" appearing anywhere in the script, in any
    // letter case. libraryFolder stays set even when a later step fails.
    const bool generation8 = text.contains(QLatin1String("pymite-08"), Qt::CaseInsensitive);
    libraryFolder = pythonLibDir()
                    + (generation8 ? QStringLiteral("/pymite-08") : QStringLiteral("/pymite-09"));

    m_stdOut.clear();
    m_stdErr.clear();
    m_errorLine = 0;
    if (!isLoaded()) {
        m_stdErr = QStringLiteral("Python library '%1' is not available.").arg(m_libraryName);
        return false;
    }
    // The work folder is shared by every compilation: hold the interpreter
    // for the whole compilation, not only for the run.
    if (!beginRun(interpreterOwner())) {
        m_stdErr = busyText();
        errorText = m_stdErr;
        return false;
    }
    // Calls endRun on every return from here on, so no failing step leaves the interpreter marked
    // as running.
    struct EndRun
    {
        const void *owner;
        ~EndRun() { endRun(owner); }
    } endRunLater{interpreterOwner()};

    // The image goes beside the source; only the file name's suffix is
    // replaced, never a dot in a folder name.
    const QString baseName = QFileInfo(source).fileName();
    // "C:/a.b/prog.py" gives "C:/a.b/prog.pymbin", and "dir.v2/script" gives
    // "dir.v2/script.pymbin".
    const int dot = baseName.lastIndexOf(QLatin1Char('.'));
    const QString outputPath = source.left(source.length() - baseName.length())
                               + (dot >= 0 ? baseName.left(dot) : baseName)
                               + QStringLiteral(".pymbin");

    const QString workDir = ZorApplServices::workingDir() + QStringLiteral("/PythonCompilerTmp");
    // exists() follows links, so a link whose target is missing is caught by isSymLink and removed
    // too.
    if (QFileInfo::exists(workDir) || QFileInfo(workDir).isSymLink())
        ZorApplServices::removeDirRecursively(workDir);
    QDir dir(ZorApplServices::workingDir());
    if (!dir.mkpath(QStringLiteral("PythonCompilerTmp")) || !dir.cd(QStringLiteral("PythonCompilerTmp"))) {
        errorText = QStringLiteral("could not create tmp folder: %1").arg(workDir);
        return false;
    }
    const QString workScript = workDir + QStringLiteral("/sample.py");
    const QString workImage = workDir + QStringLiteral("/sample.pymbin");

    int addedLines = 0; // by the conversion, at the top of the work script
    {
        QFile in(source);
        QString again;
        QTextCodec *declared = nullptr;
        if (in.open(QIODevice::ReadOnly | QIODevice::Text)) {
            const QByteArray original = in.readAll();
            // The source is read again to get its raw bytes, which declaredCodec needs to write
            // the work copy in the same coding.
            again = scriptText(original);
            declared = declaredCodec(original);
        }
        bool written = false;
        if (!again.isEmpty()) {
            // The lines the conversion adds are counted as the change in line breaks;
            // compileScriptImage later uses this count to map error lines back.
            const int linesBefore = again.count(QLatin1Char('\n'));
            DriveScriptConverter::toTargetLib(again);
            addedLines = again.count(QLatin1Char('\n')) - linesBefore;
            QFile out(workScript);
            // The image creator reads the bytes as Python does: as the
            // script's coding declaration says, else as UTF-8.
            const QByteArray bytes = declared ? declared->fromUnicode(again) : again.toUtf8();
            written = out.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)
                      && out.write(bytes) == bytes.size();
        }
        if (!written) {
            errorText = QStringLiteral("could not copy from '%1' to '%2'").arg(source, workScript);
            return false;
        }
    }

    // The paths go into the script as escaped literals, so quotes, backslashes and non-ASCII
    // characters in them survive.
    QString script = QStringLiteral("import pmImgCreator\n");
    script += QStringLiteral("outfn = %1\n").arg(pythonStringLiteral(workImage));
    script += QStringLiteral("imgtyp = \".bin\"\n"
                             "imgtarget = \"std\"\n"
                             "memspace = \"flash\"\n"
                             "natfn = None\n");
    script += QStringLiteral("fns = [%1]\n").arg(pythonStringLiteral(workScript));
    if (generation8) {
        script += QStringLiteral("pic = pmImgCreator.PmImgCreator()\n");
    } else {
        script += QStringLiteral("pic = pmImgCreator.PmImgCreator(%1)\n")
                      .arg(pythonStringLiteral(libraryFolder + QStringLiteral("/pmfeatures.py")));
    }
    script += QStringLiteral("pic.set_options(outfn, imgtyp, imgtarget, memspace, natfn, fns)\n"
                             "pic.convert_files()\n"
                             "pic.write_image_file()\n");

    bool copied = false;
    // runLocked is called directly because this function already holds the run; runScript would
    // refuse it as busy. libraryFolder becomes the sys.path entry from which pmImgCreator is
    // imported.
    const bool ran = runLocked(script, libraryFolder, ToFile, ToFile, QString(), nullptr);
    // An error in the script is reported at the user's line, not at the
    // line of the converted copy.
    const QString frame = QStringLiteral("File \"%1\", line ").arg(workScript);
    const int frameAt = m_stdErr.lastIndexOf(frame);
    if (addedLines > 0 && m_errorLine > addedLines && frameAt >= 0
        && frameAt + frame.length() - 7 == m_stdErr.lastIndexOf(QLatin1String(", line "))) {
        m_errorLine -= addedLines;
    }
    if (ran) {
        // Replaced in one step: a failed copy keeps the previous image.
        QFile image(workImage);
        QSaveFile output(outputPath);
        copied = image.open(QIODevice::ReadOnly) && output.open(QIODevice::WriteOnly);
        if (copied) {
            const QByteArray bytes = image.readAll();
            copied = image.error() == QFileDevice::NoError && output.write(bytes) == bytes.size()
                     && output.commit();
        }
        if (copied)
            imagePath = outputPath;
        else
            errorText = QStringLiteral("could not copy output from '%1' to '%2'").arg(workImage, outputPath);
    }
    // Reached after every attempted run, whether or not the copy succeeded.
    ZorApplServices::removeDirRecursively(workDir);
    return copied;
}
