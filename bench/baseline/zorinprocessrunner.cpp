/*
 * Runs scripts in a Python interpreter loaded into this process at run time. Its functions are
 * resolved by name into a table, and the interpreter is initialised once with its lock released.
 * Each run takes the lock and registers the native module built from the request's method table.
 * It redirects streams and the path through a helper namespace, executes preludes and code in
 * fresh globals, then restores everything and releases the lock. The script's native calls pass
 * through fixed trampolines into the runtime's callNative, reading the run under way from state
 * that a mutex keeps to one run at a time.
 */
#include "zorinprocessrunner.h"

#include <QLibrary>

#include <atomic>
#include <iterator>

#include <map>
#include <mutex>
#include <type_traits>

namespace {

// The module definition handed to PyModule_Create2 (layout of Python 3.5 and
// later, a release build).
struct PyModuleDefBase
{
    // PyModule_Create2 reads these fields by their offsets, so none may be added, removed or
    // reordered.
    Py_ssize_t ob_refcnt;
    void *ob_type;
    PyObject *(*m_init)();
    Py_ssize_t m_index;
    PyObject *m_copy;
};

struct PyModuleDef
{
    PyModuleDefBase m_base;
    const char *m_name;
    const char *m_doc;
    Py_ssize_t m_size;
    PyMethodDef *m_methods;
    void *m_slots;
    void *m_traverse;
    void *m_clear;
    void *m_free;
};

struct PyCompilerFlags
{
    int cf_flags;
    int cf_feature_version;
};

const int kApiVersion = 1013;
const int kFileInput = 257;        // Py_file_input
const int kIgnoreCookie = 0x0800;  // the text is decoded already

// bind() fills each member from the library symbol of the same name; the pointer members for
// Py_InspectFlag and the exception types are the addresses of the library's variables, so they are
// dereferenced at use.
struct Api
{
    void (*Py_InitializeEx)(int);
    int (*Py_IsInitialized)();
    int *Py_InspectFlag;
    PyObject *(*PyRun_StringFlags)(const char *, int, PyObject *, PyObject *, PyCompilerFlags *);
    PyObject *(*PyModule_Create2)(PyModuleDef *, int);
    PyObject *(*PyImport_GetModuleDict)();
    int (*PyDict_SetItemString)(PyObject *, const char *, PyObject *);
    PyObject *(*PyDict_New)();
    void (*PyErr_SetString)(PyObject *, const char *);
    void (*PyErr_Print)();
    void (*PyErr_Clear)();
    PyObject *(*PyErr_Occurred)();
    const char *(*PyUnicode_AsUTF8AndSize)(PyObject *, Py_ssize_t *);
    PyObject *(*PyUnicode_DecodeUTF8)(const char *, Py_ssize_t, const char *);
    long long (*PyLong_AsLongLong)(PyObject *);
    PyObject *(*PyLong_FromLongLong)(long long);
    Py_ssize_t (*PyTuple_Size)(PyObject *);
    PyObject *(*PyTuple_GetItem)(PyObject *, Py_ssize_t);
    PyObject *(*PyObject_Type)(PyObject *);
    PyObject *(*PyObject_GetAttrString)(PyObject *, const char *);
    PyObject *(*Py_BuildValue)(const char *, ...);
    void (*Py_DecRef)(PyObject *);
    int (*PyGILState_Ensure)();
    void (*PyGILState_Release)(int);
    void *(*PyEval_SaveThread)();
    void (*PyEval_RestoreThread)(void *);
    PyObject **PyExc_RuntimeError;
    PyObject **PyExc_TypeError;
    PyObject **PyExc_OverflowError;
    PyObject **PyExc_SystemError;
};

// Process-wide state shared by every runner instance; run() holds the mutex throughout, so runtime
// and methods name only the run whose trampolines read them.
struct Embedded
{
    std::mutex mutex;
    QLibrary library;
    Api api = {};
    bool ready = false;
    // One module per method table, made on its first run and kept.
    std::map<PyMethodDef *, std::pair<PyModuleDef *, PyObject *>> modules;
    // The run under way: whose functions the trampolines call.
    PythonRuntime *runtime = nullptr;
    PyMethodDef *methods = nullptr;
};

Embedded &embedded()
{
    static Embedded e;
    return e;
}

class EmbeddedCalls : public PythonCallServer
{
public:
    // Releases the interpreter lock while the runtime waits, letting other Python threads run; the
    // saved thread state must be restored before control returns to the interpreter.
    void withoutLock(const std::function<void()> &wait) override
    {
        const Api &a = embedded().api;
        void *state = a.PyEval_SaveThread();
        wait();
        a.PyEval_RestoreThread(state);
    }
    bool abandoned() const override { return false; }
};

// One instance serves every run; it holds no state of its own.
EmbeddedCalls calls;

// A non-str object fails the conversion and sets a Python error, which is cleared so it does not
// surface in the script; the result is then empty.
QString textOf(const Api &a, PyObject *object)
{
    Py_ssize_t size = 0;
    const char *bytes = a.PyUnicode_AsUTF8AndSize(object, &size);
    if (!bytes) {
        a.PyErr_Clear();
        return QString();
    }
    return QString::fromUtf8(bytes, int(size));
}

// Tries str first, then records the type's __name__ and tries an integer: 42 gives Integer "42" of
// type "int", True gives Integer "1" of type "bool", and 1.5 fails the conversion and becomes
// Other of type "float".
PythonCallValue valueOf(const Api &a, PyObject *item)
{
    PythonCallValue value;
    Py_ssize_t size = 0;
    if (const char *bytes = a.PyUnicode_AsUTF8AndSize(item, &size)) {
        value.kind = PythonCallValue::Text;
        value.typeName = QStringLiteral("str");
        value.text = QString::fromUtf8(bytes, int(size));
        return value;
    }
    a.PyErr_Clear();
    PyObject *type = a.PyObject_Type(item);
    PyObject *name = type ? a.PyObject_GetAttrString(type, "__name__") : nullptr;
    value.typeName = name ? textOf(a, name) : QStringLiteral("object");
    // PyObject_Type and PyObject_GetAttrString return new references, so each is released here.
    if (name)
        a.Py_DecRef(name);
    if (type)
        a.Py_DecRef(type);
    const long long number = a.PyLong_AsLongLong(item);
    if (a.PyErr_Occurred()) {
        a.PyErr_Clear();
        value.kind = PythonCallValue::Other;
    } else {
        value.kind = PythonCallValue::Integer;
        value.text = QString::number(number);
    }
    return value;
}

// Converts the call's arguments, calls the run's native function for this index and maps the
// outcome back. A failure raises the exception named by errorType, with RuntimeError for any other
// name, and returns null so the interpreter sees the raised error. Text becomes str, with bad
// bytes replaced; Integer is parsed back from its text; anything else returns None.
PyObject *callThrough(int index, PyObject *args)
{
    Embedded &e = embedded();
    const Api &a = e.api;
    PythonCallArgs converted;
    const Py_ssize_t count = a.PyTuple_Size(args);
    for (Py_ssize_t i = 0; i < count; ++i)
        converted.values << valueOf(a, a.PyTuple_GetItem(args, i));
    // e.runtime and e.methods were set by run() under the mutex, so they belong to the run that
    // made this call.
    const PythonCallOutcome outcome = e.runtime->callNative(e.methods[index].ml_meth, converted, &calls, 1);
    if (!outcome.ok) {
        PyObject *type = *a.PyExc_RuntimeError;
        if (outcome.errorType == QLatin1String("TypeError"))
            type = *a.PyExc_TypeError;
        else if (outcome.errorType == QLatin1String("OverflowError"))
            type = *a.PyExc_OverflowError;
        else if (outcome.errorType == QLatin1String("SystemError"))
            type = *a.PyExc_SystemError;
        a.PyErr_SetString(type, outcome.errorText.toUtf8().constData());
        return nullptr;
    }
    if (outcome.value.kind == PythonCallValue::Text) {
        const QByteArray bytes = outcome.value.text.toUtf8();
        return a.PyUnicode_DecodeUTF8(bytes.constData(), bytes.size(), "replace");
    }
    if (outcome.value.kind == PythonCallValue::Integer)
        return a.PyLong_FromLongLong(outcome.value.text.toLongLong());
    return a.Py_BuildValue("");
}

// The callback gets no pointer to the original table, so each instance carries its index as a
// template argument instead.
template<int I>
PyObject *trampoline(PyObject *, PyObject *args)
{
    return callThrough(I, args);
}

// moduleFor counts no further than this array's size, so a module exposes at most its first eight
// functions.
const PyCFunction trampolines[] = {trampoline<0>, trampoline<1>, trampoline<2>, trampoline<3>,
                                   trampoline<4>, trampoline<5>, trampoline<6>, trampoline<7>};

// The && chain stops at the first missing symbol, leaving later members null, and ready() then
// reports the library's error string.
bool bind(Embedded &e)
{
    Api &a = e.api;
    const auto resolve = [&e](const char *name, auto &target) {
        // decltype(target) is a reference to the member; removing the reference gives the function
        // or variable pointer type for the cast.
        target = reinterpret_cast<std::remove_reference_t<decltype(target)>>(e.library.resolve(name));
        return target != nullptr;
    };
    return resolve("Py_InitializeEx", a.Py_InitializeEx) && resolve("Py_IsInitialized", a.Py_IsInitialized)
           && resolve("Py_InspectFlag", a.Py_InspectFlag) && resolve("PyRun_StringFlags", a.PyRun_StringFlags)
           && resolve("PyModule_Create2", a.PyModule_Create2)
           && resolve("PyImport_GetModuleDict", a.PyImport_GetModuleDict)
           && resolve("PyDict_SetItemString", a.PyDict_SetItemString) && resolve("PyDict_New", a.PyDict_New)
           && resolve("PyErr_SetString", a.PyErr_SetString) && resolve("PyErr_Print", a.PyErr_Print)
           && resolve("PyErr_Clear", a.PyErr_Clear) && resolve("PyErr_Occurred", a.PyErr_Occurred)
           && resolve("PyUnicode_AsUTF8AndSize", a.PyUnicode_AsUTF8AndSize)
           && resolve("PyUnicode_DecodeUTF8", a.PyUnicode_DecodeUTF8)
           && resolve("PyLong_AsLongLong", a.PyLong_AsLongLong)
           && resolve("PyLong_FromLongLong", a.PyLong_FromLongLong) && resolve("PyTuple_Size", a.PyTuple_Size)
           && resolve("PyTuple_GetItem", a.PyTuple_GetItem) && resolve("PyObject_Type", a.PyObject_Type)
           && resolve("PyObject_GetAttrString", a.PyObject_GetAttrString)
           && resolve("Py_BuildValue", a.Py_BuildValue) && resolve("Py_DecRef", a.Py_DecRef)
           && resolve("PyGILState_Ensure", a.PyGILState_Ensure)
           && resolve("PyGILState_Release", a.PyGILState_Release)
           && resolve("PyEval_SaveThread", a.PyEval_SaveThread)
           && resolve("PyEval_RestoreThread", a.PyEval_RestoreThread)
           && resolve("PyExc_RuntimeError", a.PyExc_RuntimeError) && resolve("PyExc_TypeError", a.PyExc_TypeError)
           && resolve("PyExc_OverflowError", a.PyExc_OverflowError)
           && resolve("PyExc_SystemError", a.PyExc_SystemError);
}

// Loaded and initialised on the first run, never finalised.
bool ready(QString &error)
{
    // Called under the run mutex, so the check and the initialisation happen only once.
    Embedded &e = embedded();
    if (e.ready)
        return true;
    // ExportExternalSymbolsHint makes the library's symbols global, so Python extension modules
    // loaded later can bind to them; PreventUnloadHint keeps it loaded because the interpreter is
    // never finalised.
    e.library.setLoadHints(QLibrary::ExportExternalSymbolsHint | QLibrary::PreventUnloadHint);
    // Tries the unversioned name first, then versions "1.0" and "1"; the first that loads wins.
    for (const char *version : {"", "1.0", "1"}) {
        e.library.setFileNameAndVersion(PythonRuntime::defaultLibraryName(), QLatin1String(version));
        if (e.library.load())
            break;
    }
    if (!e.library.isLoaded() || !bind(e)) {
        error = QStringLiteral("Python library cannot be bound: ") + e.library.errorString();
        return false;
    }
    // sys.exit() ends the script, not the process.
    *e.api.Py_InspectFlag = 1;
    // An argument of 0 skips installing Python's signal handlers, leaving the process's own
    // handlers in place.
    e.api.Py_InitializeEx(0);
    if (!e.api.Py_IsInitialized()) {
        error = QStringLiteral("Python library cannot be initialized");
        return false;
    }
    // Initialisation leaves this thread holding the interpreter lock; releasing it here lets each
    // run take it through PyGILState_Ensure from whatever thread calls run().
    e.api.PyEval_SaveThread();
    e.ready = true;
    return true;
}

// Modules are keyed by the method table's address: a table seen before returns its cached module
// under its first name. A null result from PyModule_Create2 leaves the entry empty, so a later run
// tries again.
PyObject *moduleFor(Embedded &e, const QByteArray &name, PyMethodDef *methods)
{
    auto &known = e.modules[methods];
    if (known.second)
        return known.second;
    int count = 0;
    // Counts entries up to the null-named sentinel, stopping at eight.
    while (methods[count].ml_name && count < int(std::size(trampolines)))
        ++count;
    auto *table = new PyMethodDef[std::size_t(count) + 1];
    for (int i = 0; i < count; ++i)
        table[i] = {methods[i].ml_name, trampolines[i], METH_VARARGS, methods[i].ml_doc};
    table[count] = {nullptr, nullptr, 0, nullptr};
    // The definition, table and name copy are never freed, since the module keeps pointing at
    // them; m_size -1 marks a module without per-module state.
    auto *def = new PyModuleDef{{1, nullptr, nullptr, 0, nullptr}, qstrdup(name.constData()), nullptr, -1, table,
                                nullptr, nullptr, nullptr, nullptr};
    known = {def, e.api.PyModule_Create2(def, kApiVersion)};
    return known.second;
}

// Compiles the text as a sequence of statements; on an exception it prints the traceback to the
// current sys.stderr, which clears the error, and returns false.
bool runIn(const Api &a, PyObject *globals, const QString &code)
{
    PyCompilerFlags flags{kIgnoreCookie, 11};
    PyObject *result = a.PyRun_StringFlags(code.toUtf8().constData(), kFileInput, globals, globals, &flags);
    if (!result) {
        a.PyErr_Print();
        return false;
    }
    a.Py_DecRef(result);
    return true;
}

} // namespace

ZorInProcessRunner::ZorInProcessRunner() = default;
ZorInProcessRunner::~ZorInProcessRunner() = default;

namespace {
std::atomic<bool> inPlace{false};
}

// A null factory removes this runner, so later runs go back to the runtime's default.
void ZorInProcessRunner::setActive(bool active)
{
    inPlace = active;
    PythonRuntime::setRunnerFactory(active ? factory() : nullptr);
}

bool ZorInProcessRunner::active()
{
    return inPlace;
}

PythonRuntime::RunnerFactory ZorInProcessRunner::factory()
{
    return [] { return std::unique_ptr<PythonRunner>(new ZorInProcessRunner); };
}

// Returns -1 with startError when the interpreter cannot be made ready, and 1 when the code raised
// or was stopped at the start. It returns 0 otherwise: failing preludes do not count, and extraOut
// and extraErr are left untouched.
int ZorInProcessRunner::run(PythonRuntime &runtime, const Request &request, QString &startError, QString &,
                            QString &)
{
    Embedded &e = embedded();
    std::lock_guard<std::mutex> lock(e.mutex);
    if (!ready(startError))
        return -1;
    const Api &a = e.api;
    // The lock is held for the whole run; native calls give it up only inside withoutLock.
    const int gil = a.PyGILState_Ensure();
    e.runtime = &runtime;
    e.methods = request.methods;
    if (request.methods) {
        // Registering in sys.modules lets the script import the module by the request's name
        // without a file; this is repeated on every run.
        if (PyObject *module = moduleFor(e, request.moduleName.toLatin1(), request.methods))
            a.PyDict_SetItemString(a.PyImport_GetModuleDict(), request.moduleName.toLatin1().constData(), module);
    }
    // A namespace of its own keeps saved and opened out of the script's globals.
    PyObject *helpers = a.PyDict_New();
    QString before = QStringLiteral("import sys\nsaved = (sys.stdout, sys.stderr, list(sys.path))\nopened = []\n");
    // A stream is redirected only in ToFile mode with a non-empty file name, quoted through
    // pythonStringLiteral.
    for (const auto &stream : {std::make_pair(QStringLiteral("stdout"), request.stdoutMode == PythonRuntime::ToFile ? request.stdoutFile : QString()),
                               std::make_pair(QStringLiteral("stderr"), request.stderrMode == PythonRuntime::ToFile ? request.stderrFile : QString())}) {
        if (!stream.second.isEmpty()) {
            before += QStringLiteral("sys.%1 = open(%2, 'w', encoding='utf-8')\nopened.append(sys.%1)\n")
                          .arg(stream.first, PythonRuntime::pythonStringLiteral(stream.second));
        }
    }
    if (!request.sysPathEntry.isEmpty())
        before += QStringLiteral("sys.path.append(%1)\n").arg(PythonRuntime::pythonStringLiteral(request.sysPathEntry));
    runIn(a, helpers, before);
    PyObject *globals = a.PyDict_New();
    // Setting __name__ to "__main__" makes the script's main-guard blocks run; 8 is that string's
    // length.
    if (PyObject *name = a.PyUnicode_DecodeUTF8("__main__", 8, nullptr)) {
        a.PyDict_SetItemString(globals, "__name__", name);
        a.Py_DecRef(name);
    }
    bool ok = true;
    for (const QString &prelude : request.preludes)
        runIn(a, globals, prelude);
    // A stop asked before the start raises inside the script's namespace, so it prints as a
    // traceback, and the run counts as failed either way.
    if (request.stoppedAtStart && request.stoppedAtStart())
        ok = runIn(a, globals, QStringLiteral("raise RuntimeError('Stopped by User')\n")) && false;
    else
        ok = runIn(a, globals, request.code);
    a.Py_DecRef(globals);
    // Runs even after a failed script; sys.path is restored in place, so code holding the list
    // object sees the old entries again.
    runIn(a, helpers, QStringLiteral("for f in opened:\n    f.close()\n"
                                     "sys.stdout, sys.stderr, sys.path[:] = saved[0], saved[1], saved[2]\n"));
    a.Py_DecRef(helpers);
    // Cleared before the lock and mutex go, so no trampoline reads a runtime that has finished.
    e.runtime = nullptr;
    a.PyGILState_Release(gil);
    return ok ? 0 : 1;
}

// Does nothing, and the three queries below return empty lists.
void ZorInProcessRunner::interrupt(quint64) {}

QList<PythonRuntime::ThreadLeft> ZorInProcessRunner::mainThread() const
{
    return {};
}

QList<PythonRuntime::ThreadLeft> ZorInProcessRunner::notObeyed() const
{
    return {};
}

QStringList ZorInProcessRunner::processesLeft() const
{
    return {};
}
