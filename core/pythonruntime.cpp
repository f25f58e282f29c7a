#include "pythonruntime.h"

#include "drivescriptconverter.h"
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
#include <QVector>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <type_traits>
#include <map>
#include <thread>
#include <vector>

namespace {

// The module definition handed to PyModule_Create2 (layout of Python 3.5 and
// later; a release build of the library, without reference tracing).
struct PyModuleDefBase
{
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

const int kPythonApiVersion = 1013;
const int kFileInput = 257;   // Py_file_input: code run as a module

// Run once, in the private namespace of the run helpers, when the interpreter
// is initialised; %1 is the stop text. run_native is the runtime's own
// module of the run's bookkeeping (see RunThreads), interruptible_sleep the
// runtime's sleep; both are put into the namespace before this runs.
//
// The stop: interrupt() raises RuntimeError, a class whose message defaults
// to the stop text (the interpreter raises the class without arguments) and
// that shows and is caught as a plain RuntimeError. A script that catches it
// and goes on (a loop that catches Exception) is then raised ScriptStopped,
// with the same text, which only a handler of BaseException catches. Each
// delivery of either is counted for the thread it reaches (took_stop), so
// that the owner can tell a thread that goes on after its stop from one that
// waits in a call.
//
// A run is every thread it started: threads are started through
// start_new_thread, which puts each new thread into the run of the thread
// that starts it (run_native keeps the record), and a run that is stopping or
// has ended starts none. A stop is raised in each of the run's threads; what
// they wait in is made to end by it: the sleep, a Condition's wait (and so an
// Event's, a Queue's, a Semaphore's, a Barrier's), a thread's join, and a
// SimpleQueue's get (the library's own queue made of a Condition stands in
// for the built-in one, which a pool's idle threads wait in). A thread's
// stop is no error of the thread: it ends it without a traceback.
//
// Processes that a run's thread starts (subprocess.Popen, and so os.popen,
// subprocess.run and the like; os.system, which goes through Popen in a
// run) are the run's too: each goes into a process group of its own, so that
// what it starts in turn (a shell's command) ends with it; a stop that ends
// the run ends them (SIGTERM to the group, SIGKILL a while later), and so
// does the run's end for those still there.
//
// The helpers give each run a namespace of its own and put back what a run
// changed of the interpreter's state:
//  - a fresh module "__main__" per run, cleared when the run ends, so that
//    nothing of a script outlives its run (open files are closed then);
//  - standard output and error, the module search path and the error of
//    the last traceback as they were before the run; the functions above as
//    the runtime installs them, should a script have replaced one;
//  - a traceback shows the script's frames and the library's, never the
//    helpers' own (they are no lines of the script); the stop's ends at the
//    script's line that waited, so that its error line is the script's;
//  - modules imported from a source file outside the interpreter's own
//    folders (the working folder, the image creator's folder) are dropped
//    when the run ends: the next run imports them again from the file as
//    it is then. The library's own modules and extension modules stay;
//  - the run's thread counts as the program's main thread does (threads
//    that the script starts are not daemons unless it says so), whichever
//    thread initialised the interpreter;
//  - threads that a script started and did not make daemons are waited for
//    at the end of its run, as the interpreter's shutdown did; a stop
//    request ends the wait, reported as the script's own stop would be
//    (a run whose stop ended its code waits no more: the run's end stops
//    the rest).
const char kRunHelpers[] =
    "import _thread, builtins, importlib, logging, os, queue, signal, subprocess, sys, threading, time, types\n"
    "STOP_TEXT = %1\n"
    "class RuntimeError(builtins.RuntimeError):\n"
    "    def __init__(self, *args):\n"
    "        builtins.RuntimeError.__init__(self, *(args or (STOP_TEXT,)))\n"
    "        note_delivery(args)\n"
    "RuntimeError.__module__ = 'builtins'\n"
    "class ScriptStopped(BaseException):\n"
    "    def __init__(self, *args):\n"
    "        BaseException.__init__(self, *(args or (STOP_TEXT,)))\n"
    "        note_delivery(args)\n"
    "ScriptStopped.__module__ = 'builtins'\n"
    "def note_delivery(args):\n"
    "    if not args:\n"
    "        run_native.took_stop()\n"
    "def is_stop(e):\n"
    "    return isinstance(e, ScriptStopped) or (isinstance(e, builtins.RuntimeError)\n"
    "                                            and e.args == (STOP_TEXT,))\n"
    "UNDER_WAY = 1\n"
    "plain_sleep = time.sleep\n"
    "plain_start = _thread.start_new_thread\n"
    "plain_wait = threading.Condition.wait\n"
    "plain_join = threading.Thread.join\n"
    "plain_excepthook = threading.__excepthook__\n"
    "plain_popen_init = subprocess.Popen.__init__\n"
    "plain_system = os.system\n"
    "allocate_lock = _thread.allocate_lock\n"
    "get_ident = _thread.get_ident\n"
    "class StopWaiter:\n"
    "    __slots__ = ('lock', 'stopped')\n"
    "    def __init__(self):\n"
    "        self.lock = allocate_lock()\n"
    "        self.lock.acquire()\n"
    "        self.stopped = False\n"
    "    def acquire(self, blocking=True, timeout=-1):\n"
    "        return self.lock.acquire(blocking, timeout)\n"
    "    def release(self):\n"
    "        try:\n"
    "            self.lock.release()\n"
    "        except builtins.RuntimeError:\n"
    "            pass\n"
    "waiters = {}\n"
    "def raise_owed():\n"
    "    owed = run_native.take_owed()\n"
    "    if owed:\n"
    "        raise ScriptStopped() if owed == 2 else RuntimeError()\n"
    "def wait(self, timeout=None):\n"
    "    run = run_native.run_of()\n"
    "    if not run:\n"
    "        return plain_wait(self, timeout)\n"
    "    raise_owed()\n"
    "    if run_native.state(run) != UNDER_WAY:\n"
    "        run_native.pause()\n"
    "        raise RuntimeError()\n"
    "    if not self._is_owned():\n"
    "        raise builtins.RuntimeError('cannot wait on un-acquired lock')\n"
    "    waiter = StopWaiter()\n"
    "    self._waiters.append(waiter)\n"
    "    saved_state = self._release_save()\n"
    "    gotit = False\n"
    "    me = get_ident()\n"
    "    try:\n"
    "        waiters[me] = (run, waiter)\n"
    "        if timeout is None:\n"
    "            gotit = waiter.acquire()\n"
    "        elif timeout > 0:\n"
    "            gotit = waiter.acquire(True, timeout)\n"
    "        else:\n"
    "            gotit = waiter.acquire(False)\n"
    "        if waiter.stopped:\n"
    "            gotit = False\n"
    "        return gotit\n"
    "    finally:\n"
    "        waiters.pop(me, None)\n"
    "        self._acquire_restore(saved_state)\n"
    "        if not gotit:\n"
    "            try:\n"
    "                self._waiters.remove(waiter)\n"
    "            except ValueError:\n"
    "                pass\n"
    "wait.__doc__ = plain_wait.__doc__\n"
    "wait.__qualname__ = plain_wait.__qualname__\n"
    "def join(self, timeout=None):\n"
    "    ended = self.__dict__.get('_zor_ended')\n"
    "    if ended is None or not run_native.run_of():\n"
    "        return plain_join(self, timeout)\n"
    "    if not self._started.is_set():\n"
    "        raise builtins.RuntimeError('cannot join thread before it is started')\n"
    "    if self is threading.current_thread():\n"
    "        raise builtins.RuntimeError('cannot join current thread')\n"
    "    if ended.wait(None if timeout is None else max(timeout, 0)) and self._tstate_lock is not None:\n"
    "        plain_join(self)\n"
    "join.__doc__ = plain_join.__doc__\n"
    "join.__qualname__ = plain_join.__qualname__\n"
    "def start_new_thread(function, args, kwargs=None):\n"
    "    run = run_native.run_of() or run_native.current()\n"
    "    if not run:\n"
    "        return plain_start(function, args) if kwargs is None else plain_start(function, args, kwargs)\n"
    "    if run_native.state(run) != UNDER_WAY:\n"
    "        run_native.pause()\n"
    "        raise RuntimeError()\n"
    "    if not isinstance(args, tuple):\n"
    "        raise TypeError('2nd arg must be a tuple')\n"
    "    if kwargs is not None and not isinstance(kwargs, dict):\n"
    "        raise TypeError('optional 3rd arg must be a dictionary')\n"
    "    owner = getattr(function, '__self__', None)\n"
    "    if isinstance(owner, threading.Thread):\n"
    "        name, daemon = owner.name, owner.daemon\n"
    "        ended = owner._zor_ended = threading.Event()\n"
    "        owner._zor_run = run\n"
    "    else:\n"
    "        name, daemon, ended = getattr(function, '__name__', 'thread'), True, None\n"
    "    kw = kwargs or {}\n"
    "    starter = get_ident()\n"
    "    def runner():\n"
    "        try:\n"
    "            if run_native.enter(run, name, daemon, starter) or run_native.state(run) != UNDER_WAY:\n"
    "                raise RuntimeError()\n"
    "            function(*args, **kw)\n"
    "        except BaseException as e:\n"
    "            if not ended_quietly(run, e):\n"
    "                raise\n"
    "        finally:\n"
    "            run_native.leave()\n"
    "            if ended is not None:\n"
    "                ended.set()\n"
    "    ident = run_native.start_thread(plain_start, runner, run)\n"
    "    if ended is None:\n"
    "        raise_owed()\n"
    "    return ident\n"
    "start_new_thread.__doc__ = plain_start.__doc__\n"
    "def not_a_stop(record):\n"
    "    return not (record.exc_info and is_stop(record.exc_info[1]))\n"
    "logging.getLogger('concurrent.futures').addFilter(not_a_stop)\n"
    "own_globals = globals()\n"
    "def library_frame(tb):\n"
    "    path = tb.tb_frame.f_code.co_filename\n"
    "    return os.path.normcase(os.path.abspath(path)).startswith(own_folders)\n"
    "def without_own_frames(tb, stop=False):\n"
    "    kept = []\n"
    "    while tb is not None:\n"
    "        if tb.tb_frame.f_globals is not own_globals:\n"
    "            kept.append(tb)\n"
    "        tb = tb.tb_next\n"
    "    while stop and len(kept) > 1 and library_frame(kept[-1]):\n"
    "        kept.pop()\n"
    "    for tb, below in zip(kept, kept[1:] + [None]):\n"
    "        tb.tb_next = below\n"
    "    return kept[0] if kept else None\n"
    "def trimmed(e):\n"
    "    seen = set()\n"
    "    pending = [e]\n"
    "    while pending:\n"
    "        x = pending.pop()\n"
    "        if x is None or id(x) in seen:\n"
    "            continue\n"
    "        seen.add(id(x))\n"
    "        try:\n"
    "            x.__traceback__ = without_own_frames(x.__traceback__, is_stop(x))\n"
    "        except Exception:\n"
    "            pass\n"
    "        pending += [x.__cause__, x.__context__]\n"
    "    return e\n"
    "def script_excepthook(etype, value, tb):\n"
    "    if isinstance(value, BaseException):\n"
    "        tb = trimmed(value).__traceback__\n"
    "    sys.__excepthook__(etype, value, tb)\n"
    "def ended_quietly(run, e):\n"
    "    return is_stop(e) or run_native.state(run) == 0\n"
    "def excepthook(args):\n"
    "    run = run_native.run_of()\n"
    "    if run and ended_quietly(run, args.exc_value):\n"
    "        return\n"
    "    if isinstance(args.exc_value, BaseException):\n"
    "        args = threading.ExceptHookArgs([args.exc_type, args.exc_value,\n"
    "                                         trimmed(args.exc_value).__traceback__, args.thread])\n"
    "    plain_excepthook(args)\n"
    "processes = []\n"
    "GRACE = 0.5\n"
    "def popen_init(self, *args, **kwargs):\n"
    "    run = run_native.run_of()\n"
    "    if not run:\n"
    "        return plain_popen_init(self, *args, **kwargs)\n"
    "    if run_native.state(run) != UNDER_WAY:\n"
    "        run_native.pause()\n"
    "        raise RuntimeError()\n"
    "    if (os.name == 'posix' and len(args) < 15 and 'process_group' not in kwargs\n"
    "            and not kwargs.get('start_new_session')):\n"
    "        kwargs['process_group'] = 0\n"
    "    grouped = os.name == 'posix' and (kwargs.get('process_group') == 0\n"
    "                                     or bool(kwargs.get('start_new_session')))\n"
    "    # Known before it exists, and no stop raised in this thread until it\n"
    "    # knows its process id: a stop that comes as it starts finds it.\n"
    "    processes.append([run, self, None, grouped])\n"
    "    run_native.shield()\n"
    "    try:\n"
    "        plain_popen_init(self, *args, **kwargs)\n"
    "    finally:\n"
    "        raise_owed()\n"
    "popen_init.__doc__ = plain_popen_init.__doc__\n"
    "popen_init.__qualname__ = plain_popen_init.__qualname__\n"
    "def system(command):\n"
    "    if not run_native.run_of():\n"
    "        return plain_system(command)\n"
    "    with subprocess.Popen(command, shell=True) as p:\n"
    "        code = p.wait()\n"
    "    if os.name != 'posix':\n"
    "        return code\n"
    "    return code << 8 if code >= 0 else -code\n"
    "system.__doc__ = plain_system.__doc__\n"
    "def alive(p):\n"
    "    try:\n"
    "        return getattr(p, 'pid', None) is not None and p.returncode is None and p.poll() is None\n"
    "    except Exception:\n"
    "        return False\n"
    "def signal_process(p, grouped, hard):\n"
    "    try:\n"
    "        if grouped:\n"
    "            os.killpg(p.pid, signal.SIGKILL if hard else signal.SIGTERM)\n"
    "        elif hard:\n"
    "            p.kill()\n"
    "        else:\n"
    "            p.terminate()\n"
    "    except Exception:\n"
    "        pass\n"
    "def stop_processes(run):\n"
    "    now = time.monotonic()\n"
    "    for entry in processes:\n"
    "        if entry[0] != run or not alive(entry[1]):\n"
    "            continue\n"
    "        if entry[2] is None:\n"
    "            entry[2] = now\n"
    "            signal_process(entry[1], entry[3], False)\n"
    "        elif now - entry[2] >= GRACE:\n"
    "            signal_process(entry[1], entry[3], True)\n"
    "def stop_run(run, ends):\n"
    "    try:\n"
    "        for r, waiter in list(waiters.values()):\n"
    "            if r == run:\n"
    "                waiter.stopped = True\n"
    "                waiter.release()\n"
    "        if ends:\n"
    "            stop_processes(run)\n"
    "    except BaseException:\n"
    "        pass\n"
    "def describe(p):\n"
    "    args = p.args\n"
    "    if isinstance(args, (list, tuple)):\n"
    "        args = ' '.join(os.fsdecode(a) if isinstance(a, bytes) else str(a) for a in args)\n"
    "    elif isinstance(args, bytes):\n"
    "        args = os.fsdecode(args)\n"
    "    text = str(args)\n"
    "    return text if len(text) <= 60 else text[:57] + '...'\n"
    "def end_processes(run):\n"
    "    names = []\n"
    "    mine = [e for e in processes if e[0] == run]\n"
    "    processes[:] = [e for e in processes if e[0] != run]\n"
    "    try:\n"
    "        for bound, hard in ((GRACE, False), (1.0, True)):\n"
    "            left = [e for e in mine if alive(e[1])]\n"
    "            if not left:\n"
    "                break\n"
    "            for e in left:\n"
    "                if hard or e[2] is None:\n"
    "                    signal_process(e[1], e[3], hard)\n"
    "            deadline = time.monotonic() + bound\n"
    "            for e in left:\n"
    "                try:\n"
    "                    e[1].wait(max(0.0, deadline - time.monotonic()))\n"
    "                except subprocess.TimeoutExpired:\n"
    "                    pass\n"
    "        names = ['%s (%d)' % (describe(e[1]), e[1].pid) for e in mine if alive(e[1])]\n"
    "    except BaseException:\n"
    "        pass\n"
    "    return names\n"
    "def install():\n"
    "    time.sleep = interruptible_sleep\n"
    "    _thread.start_new_thread = start_new_thread\n"
    "    threading._start_new_thread = start_new_thread\n"
    "    threading.Condition.wait = wait\n"
    "    threading.Thread.join = join\n"
    "    queue.SimpleQueue = queue._PySimpleQueue\n"
    "    threading.excepthook = excepthook\n"
    "    subprocess.Popen.__init__ = popen_init\n"
    "    os.system = system\n"
    "    sys.excepthook = script_excepthook\n"
    "idle_main = sys.modules['__main__']\n"
    "main_entries = {k: v for k, v in idle_main.__dict__.items()\n"
    "                if k in ('__builtins__', '__loader__', '__doc__', '__package__', '__spec__')}\n"
    "def folder_of(path):\n"
    "    return os.path.join(os.path.normcase(os.path.abspath(path)), '')\n"
    "own_folders = tuple(folder_of(p) for p in sys.path if p)\n"
    "def afresh(module):\n"
    "    origin = getattr(getattr(module, '__spec__', None), 'origin', None)\n"
    "    return (isinstance(origin, str) and origin.endswith(('.py', '.pyc'))\n"
    "            and not os.path.normcase(os.path.abspath(origin)).startswith(own_folders))\n"
    "state = None\n"
    "def begin():\n"
    "    global state\n"
    "    main = types.ModuleType('__main__')\n"
    "    main.__dict__.update(main_entries)\n"
    "    main.__annotations__ = {}\n"
    "    me = threading.current_thread()\n"
    "    state = {'main': main, 'stdout': sys.stdout, 'stderr': sys.stderr,\n"
    "             'path': list(sys.path), 'modules': set(sys.modules), 'opened': [],\n"
    "             'me': me, 'daemonic': me._daemonic}\n"
    "    me._daemonic = False\n"
    "    sys.modules['__main__'] = main\n"
    "    install()\n"
    "    importlib.invalidate_caches()\n"
    "    return main.__dict__\n"
    "def redirect(stream, path):\n"
    "    f = open(path, 'w', encoding='utf-8', errors='backslashreplace')\n"
    "    state['opened'].append(f)\n"
    "    setattr(sys, stream, f)\n"
    "stopped = False\n"
    "def join_threads(run):\n"
    "    global stopped\n"
    "    stopped = False\n"
    "    if run_native.state(run) != UNDER_WAY:\n"
    "        return\n"
    "    try:\n"
    "        me = threading.current_thread()\n"
    "        while True:\n"
    "            left = [t for t in threading.enumerate()\n"
    "                    if t.__dict__.get('_zor_run') == run and not t.daemon\n"
    "                    and t is not me and t.is_alive()]\n"
    "            if not left:\n"
    "                break\n"
    "            for t in left:\n"
    "                t.join()\n"
    "    except BaseException as e:\n"
    "        if not is_stop(e):\n"
    "            raise\n"
    "        stopped = True\n"
    "        print('RuntimeError: %s' % e, file=sys.stderr)\n"
    "def finish():\n"
    "    global state\n"
    "    s, state = state, None\n"
    "    try:\n"
    "        s['main'].__dict__.clear()\n"
    "    finally:\n"
    "        for f in s['opened']:\n"
    "            try:\n"
    "                f.close()\n"
    "            except Exception:\n"
    "                pass\n"
    "        s['me']._daemonic = s['daemonic']\n"
    "        sys.stdout, sys.stderr = s['stdout'], s['stderr']\n"
    "        sys.path[:] = s['path']\n"
    "        for name in ('last_type', 'last_value', 'last_traceback'):\n"
    "            sys.__dict__.pop(name, None)\n"
    "        for name in [n for n in sys.modules if n not in s['modules']]:\n"
    "            if afresh(sys.modules[name]):\n"
    "                del sys.modules[name]\n"
    "        sys.modules['__main__'] = idle_main\n"
    "        install()\n"
    "        for f in (sys.stdout, sys.stderr):\n"
    "            try:\n"
    "                f.flush()\n"
    "            except Exception:\n"
    "                pass\n";

// The runtime whose run is under way, for the sleep function; null between
// runs (written with the interpreter lock held).
std::atomic<PythonRuntime *> sleepingRuntime{nullptr};
// The library's PyObject_Call, for a sleep outside a run.
std::atomic<PyObject *(*)(PyObject *, PyObject *, PyObject *)> plainCall{nullptr};

// The threads of the runs: every thread a run's script started, and the
// thread that runs the script's code, each with the run it belongs to
// (runs are numbered through the process, so that a thread of an ended run
// is never taken for one of the run under way). Written by the threads
// themselves as they begin and end (through the helpers' run_native), read
// by whoever stops a run, waits for its end or names what is left of it,
// without the interpreter lock: a native call that keeps the lock does not
// hold up the naming.
struct RunThread
{
    quint64 run = 0;
    QString name;
    bool daemon = false;
    bool main = false;     // the thread that runs the script's code
    bool target = true;    // a stop is raised in it (the main thread's code and wait have ended: no more)
    int stopsTaken = 0;    // stops that reached its code
    // From the start of a thread it starts to its next wait or sleep (or
    // the end of the start, for a plain one), and while it starts a
    // process, no stop is raised in it by its id: the new thread's record
    // carries the starter's id for a moment, and a stop raised within the
    // library's start of a thread or a process would leave that thread or
    // process half known (threading.Thread.start, a process whose id is
    // lost). A stop that comes meanwhile is owed: the thread raises it
    // itself there, or the stop's next round raises it; again:
    // ScriptStopped.
    bool shielded = false;
    bool stopOwed = false;
    bool owedAgain = false;
};

struct RunThreads
{
    std::mutex mutex;
    std::condition_variable changed;
    std::map<unsigned long, RunThread> threads;   // by thread id
    std::map<quint64, int> starting;              // started, not yet entered, by run
    std::map<quint64, int> startingStopped;       // of those, started before a stop of their run
    // Threads starting, by the thread that starts them, which waits until
    // they have begun (see RunThread::shielded).
    std::map<unsigned long, int> startingBy;
    std::atomic<quint64> current{0};              // the run under way; 0: none
    std::atomic<quint64> stopping{0};             // a run whose stop ends it

    quint64 runOf(unsigned long thread)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = threads.find(thread);
        return it == threads.end() ? 0 : it->second.run;
    }
    // 0: no run under way (or an ended one), 1: under way, 2: under way and
    // stopping: it starts no thread, no wait and no process any more.
    int stateOf(quint64 run) const
    {
        if (run == 0 || run != current.load())
            return 0;
        return stopping.load() == run ? 2 : 1;
    }
    // Threads of the run that have not ended, the main thread not counted.
    bool othersAlive(quint64 run)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return othersAliveLocked(run);
    }
    // Under the mutex: one thread that starter started has begun (or did
    // not start).
    void startedOne(unsigned long starter)
    {
        const auto by = startingBy.find(starter);
        if (by != startingBy.end() && --by->second <= 0)
            startingBy.erase(by);
    }
    // Under the mutex: the thread's shield ends; the stop owed to it, which
    // it raises itself: 0 none, 1 the stop, 2 the stop again.
    int takeOwed(unsigned long thread)
    {
        const auto record = threads.find(thread);
        if (record == threads.end())
            return 0;
        record->second.shielded = false;
        if (!record->second.stopOwed)
            return 0;
        record->second.stopOwed = false;
        return record->second.owedAgain ? 2 : 1;
    }
    bool othersAliveLocked(quint64 run) const
    {
        const auto start = starting.find(run);
        if (start != starting.end() && start->second > 0)
            return true;
        for (const auto &entry : threads)
            if (entry.second.run == run && !entry.second.main)
                return true;
        return false;
    }
};

RunThreads &runThreads()
{
    static RunThreads registry;
    return registry;
}

// Its bound object is the plain time.sleep: outside a run it is the plain
// sleep; a thread of an ended run is refused it (see sleepCall).
PyObject *interruptibleSleep(PyObject *plainSleep, PyObject *args)
{
    if (PythonRuntime *runtime = sleepingRuntime.load())
        return runtime->sleepCall(plainSleep, args);
    if (PythonRuntime::callerOfEndedRun())
        return PythonRuntime::refuseCaller();
    return plainCall.load()(plainSleep, args, nullptr);
}

PyMethodDef sleepDef = {"sleep", interruptibleSleep, METH_VARARGS,
                        "sleep(seconds)\n\nDelay execution for a given number of seconds; "
                        "a stop request ends the delay at once."};

// A native module made for a caller's method table; it stays in the
// interpreter, and so does its definition, which the module refers to.
struct NativeModule
{
    QByteArray name;
    PyMethodDef *methods = nullptr;
    PyModuleDef *def = nullptr;
    PyObject *module = nullptr;
};

// The process's one interpreter. It is initialised by the first run (in
// that run's thread, within its reservation) and is never finalised: the
// interpreter must be finalised in the thread that initialised it, which
// may be a module thread that has long ended; a thread that a script left
// running would have to end first (the shutdown waits for it); and a thread
// still parked in the library (a module thread that is being torn down)
// would crash once it is gone. Whatever a run leaves open is closed when
// its run ends (see kRunHelpers), so nothing waits for the shutdown.
// Between runs no thread holds the interpreter lock: each run takes it in
// its own thread (PyGILState_Ensure) and lets it go when it ends.
struct SharedInterpreter
{
    std::mutex mutex;
    bool ready = false;
    bool failed = false;   // initialised, but the helpers could not be made
    PyObject *helpers = nullptr;         // the run helpers' namespace
    PyObject *stopException = nullptr;   // the class interrupt() raises
    PyObject *stopAgain = nullptr;       // and raises again (ScriptStopped)
    std::vector<NativeModule> natives;
};

SharedInterpreter &sharedInterpreter()
{
    static SharedInterpreter shared;
    return shared;
}

// One interpreter per process, reserved by one owner at a time. An owner
// (an automation module for the whole of its run) may reserve it again; a
// run under way refuses a nested run of the same owner all the same.
struct InterpreterReservation
{
    QMutex mutex;
    const void *owner = nullptr;
    int count = 0;
    bool running = false;
};

InterpreterReservation &reservation()
{
    static InterpreterReservation r;
    return r;
}

// Reserves the interpreter for a run of `owner`; false when another owner
// holds it or a run is under way.
bool beginRun(const void *owner)
{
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
    r.running = false;
    if (r.owner == owner && --r.count == 0)
        r.owner = nullptr;
}

QMutex &libDirMutex()
{
    static QMutex mutex;
    return mutex;
}

QString &libDirOverride()
{
    static QString dir;
    return dir;
}

bool isIdentifier(const QString &name)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return identifier.match(name).hasMatch();
}

// The redirected streams are written in UTF-8 (see the prelude).
QString readUtf8File(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Compiler flags handed with the code: the text is already decoded, so a
// coding declaration in it must not make Python decode its bytes again.
struct PyCompilerFlags
{
    int cf_flags;
    int cf_feature_version;
};
const int kIgnoreCookie = 0x0800;   // PyCF_IGNORE_COOKIE
const int kFeatureVersion = 11;     // PY_MINOR_VERSION of the library bound

QByteArray withoutByteOrderMark(const QByteArray &bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
}

// The codec that a coding declaration in the first two lines of a script
// names ("# -*- coding: latin-1 -*-", as Python reads it), or none.
QTextCodec *declaredCodec(const QByteArray &givenBytes)
{
    const QByteArray bytes = withoutByteOrderMark(givenBytes);
    static const QRegularExpression cookie(
        QStringLiteral("^[ \\t\\f]*#.*?coding[:=][ \\t]*([-\\w.]+)"));
    const QList<QByteArray> lines = bytes.left(1024).split('\n').mid(0, 2);
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch match = cookie.match(QString::fromLatin1(line));
        if (match.hasMatch())
            return QTextCodec::codecForName(match.captured(1).toLatin1());
        // Only a comment or blank line may stand before the declaration.
        if (!line.trimmed().isEmpty() && !line.trimmed().startsWith('#'))
            break;
    }
    return nullptr;
}

// Prelude that hands every write of one stream to a native function.
QString catcherPrelude(const QString &module, const char *className, const char *function,
                       const char *stream)
{
    return QStringLiteral("import %1\n"
                          "import sys\n"
                          "class %2:\n"
                          "\tdef write(self, text):\n"
                          "\t\t%1.%3(text)\n"
                          "\t\treturn len(text)\n"
                          "\tdef flush(self):\n"
                          "\t\tpass\n"
                          "sys.%4 = %2()\n")
        .arg(module, QLatin1String(className), QLatin1String(function), QLatin1String(stream));
}

} // namespace

// Entry points bound by name from the runtime library.
struct PythonRuntime::Api
{
    void (*Py_InitializeEx)(int);
    int (*Py_IsInitialized)();
    PyObject *(*PyRun_StringFlags)(const char *, int, PyObject *, PyObject *, PyCompilerFlags *);
    PyObject *(*PyModule_Create2)(PyModuleDef *, int);
    PyObject *(*PyImport_GetModuleDict)();
    int (*PyDict_SetItemString)(PyObject *, const char *, PyObject *);
    int (*PyArg_ParseTuple)(PyObject *, const char *, ...);
    PyObject *(*Py_BuildValue)(const char *, ...);
    void (*PyErr_SetString)(PyObject *, const char *);
    void (*PyErr_Print)();
    PyObject *(*PyUnicode_DecodeUTF8)(const char *, Py_ssize_t, const char *);
    PyObject *(*PyUnicode_AsEncodedString)(PyObject *, const char *, const char *);
    int (*PyBytes_AsStringAndSize)(PyObject *, char **, Py_ssize_t *);
    void (*Py_DecRef)(PyObject *);
    PyObject **PyExc_RuntimeError;
    int *Py_InspectFlag;
    PyObject *(*PyDict_New)();
    PyObject *(*PyDict_GetItemString)(PyObject *, const char *);
    void (*Py_IncRef)(PyObject *);
    int (*PyThreadState_SetAsyncExc)(unsigned long, PyObject *);
    unsigned long (*PyThread_get_thread_ident)();
    int (*PyGILState_Ensure)();
    void (*PyGILState_Release)(int);
    void *(*PyEval_SaveThread)();
    void (*PyEval_RestoreThread)(void *);
    PyObject *(*PyCFunction_NewEx)(PyMethodDef *, PyObject *, PyObject *);
    double (*PyFloat_AsDouble)(PyObject *);
    PyObject *(*PyErr_Occurred)();
    void (*PyErr_Clear)();
    PyObject *(*PyObject_Call)(PyObject *, PyObject *, PyObject *);
    int (*PyObject_IsTrue)(PyObject *);
};

QString PythonRuntime::defaultLibraryName()
{
    return QStringLiteral("python3.11");
}

PythonRuntime::PythonRuntime(const QString &libraryName)
    : m_libraryName(libraryName)
{
    // Exported symbols: extension modules of the standard library resolve the
    // interpreter's symbols globally. Never unmapped: the library does not
    // survive being unloaded and loaded again within one process.
    m_library.setLoadHints(QLibrary::ExportExternalSymbolsHint | QLibrary::PreventUnloadHint);
    // The plain name needs the development link ("libpython3.11.so"); the
    // runtime package alone has the versioned file.
    for (const char *version : {"", "1.0", "1"}) {
        m_library.setFileNameAndVersion(libraryName, QLatin1String(version));
        if (m_library.load())
            break;
    }
    if (!m_library.isLoaded()) {
        m_loadStatus = LibraryNotFound;
        return;
    }
    m_api = new Api;
    m_loadStatus = bind() ? Loaded : EntryPointMissing;
}

PythonRuntime::~PythonRuntime()
{
    std::thread interrupter;
    {
        std::lock_guard<std::mutex> lock(m_interruptMutex);
        m_interrupterQuits = true;
        interrupter.swap(m_interrupter);
    }
    m_interruptWake.notify_all();
    if (interrupter.joinable())
        interrupter.join();
    delete m_api;
    if (m_library.isLoaded())
        m_library.unload();
}

bool PythonRuntime::bind()
{
    Api &a = *m_api;
    const auto resolve = [this](const char *name, auto &target) {
        target = reinterpret_cast<std::remove_reference_t<decltype(target)>>(
            m_library.resolve(name));
        return target != nullptr;
    };
    return resolve("Py_InitializeEx", a.Py_InitializeEx)
           && resolve("Py_IsInitialized", a.Py_IsInitialized)
           && resolve("PyRun_StringFlags", a.PyRun_StringFlags)
           && resolve("PyModule_Create2", a.PyModule_Create2)
           && resolve("PyImport_GetModuleDict", a.PyImport_GetModuleDict)
           && resolve("PyDict_SetItemString", a.PyDict_SetItemString)
           && resolve("PyArg_ParseTuple", a.PyArg_ParseTuple)
           && resolve("Py_BuildValue", a.Py_BuildValue)
           && resolve("PyErr_SetString", a.PyErr_SetString)
           && resolve("PyErr_Print", a.PyErr_Print)
           && resolve("PyUnicode_DecodeUTF8", a.PyUnicode_DecodeUTF8)
           && resolve("PyUnicode_AsEncodedString", a.PyUnicode_AsEncodedString)
           && resolve("PyBytes_AsStringAndSize", a.PyBytes_AsStringAndSize)
           && resolve("Py_DecRef", a.Py_DecRef)
           && resolve("PyExc_RuntimeError", a.PyExc_RuntimeError)
           && resolve("Py_InspectFlag", a.Py_InspectFlag)
           && resolve("PyDict_New", a.PyDict_New)
           && resolve("PyDict_GetItemString", a.PyDict_GetItemString)
           && resolve("Py_IncRef", a.Py_IncRef)
           && resolve("PyThreadState_SetAsyncExc", a.PyThreadState_SetAsyncExc)
           && resolve("PyThread_get_thread_ident", a.PyThread_get_thread_ident)
           && resolve("PyGILState_Ensure", a.PyGILState_Ensure)
           && resolve("PyGILState_Release", a.PyGILState_Release)
           && resolve("PyEval_SaveThread", a.PyEval_SaveThread)
           && resolve("PyEval_RestoreThread", a.PyEval_RestoreThread)
           && resolve("PyCFunction_NewEx", a.PyCFunction_NewEx)
           && resolve("PyFloat_AsDouble", a.PyFloat_AsDouble)
           && resolve("PyErr_Occurred", a.PyErr_Occurred)
           && resolve("PyErr_Clear", a.PyErr_Clear)
           && resolve("PyObject_Call", a.PyObject_Call)
           && resolve("PyObject_IsTrue", a.PyObject_IsTrue);
}

QString PythonRuntime::busyText() const
{
    return QStringLiteral("Python library '%1' is busy: another script is running.")
        .arg(m_libraryName);
}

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
    if (owner && r.owner == owner && --r.count == 0)
        r.owner = nullptr;
}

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

namespace {

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs are numbered through the process (see RunThreads).
quint64 nextRunNumber()
{
    static std::atomic<quint64> runs{0};
    return ++runs;
}

} // namespace

// The helpers' run_native: what the threads of a run tell of themselves.
// Each function runs with the interpreter lock held, in the thread it
// speaks of.
struct PythonRuntime::RunNative
{
    static std::atomic<const Api *> api;

    static unsigned long thisThread() { return api.load()->PyThread_get_thread_ident(); }
    static PyObject *none() { return api.load()->Py_BuildValue(""); }

    // run_of(): the run of the calling thread; 0 for a thread of none.
    static PyObject *runOf(PyObject *, PyObject *)
    {
        return api.load()->Py_BuildValue("K", static_cast<unsigned long long>(runThreads().runOf(thisThread())));
    }
    // current(): the run under way; 0 when none.
    static PyObject *current(PyObject *, PyObject *)
    {
        return api.load()->Py_BuildValue("K", static_cast<unsigned long long>(runThreads().current.load()));
    }
    // state(run): see RunThreads::stateOf.
    static PyObject *state(PyObject *, PyObject *args)
    {
        unsigned long long run = 0;
        if (!api.load()->PyArg_ParseTuple(args, "K", &run))
            return nullptr;
        return api.load()->Py_BuildValue("i", runThreads().stateOf(run));
    }
    // start_thread(start, runner, run): starts runner() by the plain start
    // function for that run. The thread counts as the run's from here on,
    // before it has entered: the run's end waits for it.
    static const int StartBoundMs = 10000;
    static PyObject *startThread(PyObject *, PyObject *args)
    {
        const Api &a = *api.load();
        PyObject *start = nullptr;
        PyObject *runner = nullptr;
        unsigned long long run = 0;
        if (!a.PyArg_ParseTuple(args, "OOK", &start, &runner, &run))
            return nullptr;
        RunThreads &registry = runThreads();
        const unsigned long starter = thisThread();
        {
            std::lock_guard<std::mutex> lock(registry.mutex);
            ++registry.starting[run];
            ++registry.startingBy[starter];
            const auto record = registry.threads.find(starter);
            if (record != registry.threads.end())
                record->second.shielded = true;
        }
        PyObject *startArgs = a.Py_BuildValue("(O())", runner);
        PyObject *result = startArgs ? a.PyObject_Call(start, startArgs, nullptr) : nullptr;
        if (startArgs)
            a.Py_DecRef(startArgs);
        if (!result) {
            {
                std::lock_guard<std::mutex> lock(registry.mutex);
                if (--registry.starting[run] <= 0)
                    registry.starting.erase(run);
                registry.startedOne(starter);
                // Not started: what it owes comes with the next round.
                const auto record = registry.threads.find(starter);
                if (record != registry.threads.end())
                    record->second.shielded = false;
            }
            registry.changed.notify_all();
            return nullptr;
        }
        // Until it has begun (it takes the interpreter lock to), no stop
        // can be raised in this thread by its id.
        void *threadState = a.PyEval_SaveThread();
        {
            std::unique_lock<std::mutex> lock(registry.mutex);
            registry.changed.wait_for(lock, std::chrono::milliseconds(StartBoundMs),
                                      [&registry, starter] { return !registry.startingBy.count(starter); });
        }
        a.PyEval_RestoreThread(threadState);
        return result;
    }
    // enter(run, name, daemon, starter): the calling thread, started for that
    // run by that thread, begins; true when a stop of the run came while it
    // was being started (it raises it at once).
    static PyObject *enter(PyObject *, PyObject *args)
    {
        const Api &a = *api.load();
        unsigned long long run = 0;
        PyObject *nameObject = nullptr;
        int daemon = 0;
        unsigned long starter = 0;
        if (!a.PyArg_ParseTuple(args, "KUpk", &run, &nameObject, &daemon, &starter))
            return nullptr;
        QString name;
        if (PyObject *bytes = a.PyUnicode_AsEncodedString(nameObject, "utf-8", "backslashreplace")) {
            char *data = nullptr;
            Py_ssize_t size = 0;
            if (a.PyBytes_AsStringAndSize(bytes, &data, &size) == 0)
                name = QString::fromUtf8(data, static_cast<int>(size));
            a.Py_DecRef(bytes);
        }
        RunThreads &registry = runThreads();
        bool stoppedAtStart = false;
        {
            std::lock_guard<std::mutex> lock(registry.mutex);
            const auto it = registry.starting.find(run);
            if (it != registry.starting.end() && --it->second <= 0)
                registry.starting.erase(it);
            // Started before a stop of its run that it was too young to be
            // raised in: it begins stopped.
            const auto stopped = registry.startingStopped.find(run);
            if (stopped != registry.startingStopped.end()) {
                stoppedAtStart = true;
                if (--stopped->second <= 0)
                    registry.startingStopped.erase(stopped);
            }
            RunThread &thread = registry.threads[thisThread()];
            thread = RunThread();
            thread.run = run;
            thread.name = name;
            thread.daemon = daemon != 0;
            // Its library record carries its own id now.
            registry.startedOne(starter);
        }
        registry.changed.notify_all();
        return api.load()->Py_BuildValue("i", stoppedAtStart ? 1 : 0);
    }
    // leave(): the calling thread's code has ended.
    static PyObject *leave(PyObject *, PyObject *)
    {
        const unsigned long thread = thisThread();
        RunThreads &registry = runThreads();
        {
            std::lock_guard<std::mutex> lock(registry.mutex);
            registry.threads.erase(thread);
        }
        registry.changed.notify_all();
        // A stop raised after its code ended is no stop of its code.
        api.load()->PyThreadState_SetAsyncExc(thread, nullptr);
        return none();
    }
    // shield(): no stop is raised in the calling thread by its id until it
    // takes what it owes (take_owed), as while it starts a process.
    static PyObject *shield(PyObject *, PyObject *)
    {
        RunThreads &registry = runThreads();
        {
            std::lock_guard<std::mutex> lock(registry.mutex);
            const auto record = registry.threads.find(thisThread());
            if (record != registry.threads.end())
                record->second.shielded = true;
        }
        return none();
    }
    // take_owed(): the stop owed to the calling thread (0 none, 1 the stop,
    // 2 again), which it raises itself.
    static PyObject *takeOwed(PyObject *, PyObject *)
    {
        RunThreads &registry = runThreads();
        int owed = 0;
        {
            std::lock_guard<std::mutex> lock(registry.mutex);
            owed = registry.takeOwed(thisThread());
        }
        return api.load()->Py_BuildValue("i", owed);
    }
    // pause(): the pause before a refusal (pauseBeforeRefusal).
    static PyObject *pause(PyObject *, PyObject *)
    {
        pauseBeforeRefusal();
        return none();
    }
    // took_stop(): a stop reached the calling thread's code.
    static PyObject *tookStop(PyObject *, PyObject *)
    {
        noteStopTaken(thisThread());
        return none();
    }
    static void noteStopTaken(unsigned long thread)
    {
        RunThreads &registry = runThreads();
        std::lock_guard<std::mutex> lock(registry.mutex);
        const auto it = registry.threads.find(thread);
        if (it != registry.threads.end())
            ++it->second.stopsTaken;
    }

    static PyMethodDef methods[];
    static PyModuleDef definition;
};

std::atomic<const PythonRuntime::Api *> PythonRuntime::RunNative::api{nullptr};

PyMethodDef PythonRuntime::RunNative::methods[] = {
    {"run_of", PythonRuntime::RunNative::runOf, METH_VARARGS, nullptr},
    {"current", PythonRuntime::RunNative::current, METH_VARARGS, nullptr},
    {"state", PythonRuntime::RunNative::state, METH_VARARGS, nullptr},
    {"start_thread", PythonRuntime::RunNative::startThread, METH_VARARGS, nullptr},
    {"enter", PythonRuntime::RunNative::enter, METH_VARARGS, nullptr},
    {"leave", PythonRuntime::RunNative::leave, METH_VARARGS, nullptr},
    {"took_stop", PythonRuntime::RunNative::tookStop, METH_VARARGS, nullptr},
    {"take_owed", PythonRuntime::RunNative::takeOwed, METH_VARARGS, nullptr},
    {"shield", PythonRuntime::RunNative::shield, METH_VARARGS, nullptr},
    {"pause", PythonRuntime::RunNative::pause, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef PythonRuntime::RunNative::definition = {
    {1, nullptr, nullptr, 0, nullptr}, "quorvane_run", nullptr, -1, PythonRuntime::RunNative::methods,
    nullptr, nullptr, nullptr, nullptr};

int PythonRuntime::callersRun()
{
    const Api *a = RunNative::api.load();
    if (!a)
        return NoRun;
    RunThreads &registry = runThreads();
    return registry.stateOf(registry.runOf(a->PyThread_get_thread_ident()));
}

bool PythonRuntime::callerOfEndedRun()
{
    const Api *a = RunNative::api.load();
    if (!a)
        return false;
    RunThreads &registry = runThreads();
    const quint64 run = registry.runOf(a->PyThread_get_thread_ident());
    return run != 0 && run != registry.current.load();
}

PyObject *PythonRuntime::refuseCaller()
{
    const Api *a = RunNative::api.load();
    if (!a)
        return nullptr;
    pauseBeforeRefusal();
    a->PyErr_SetString(*a->PyExc_RuntimeError, stoppedByUserText().toUtf8().constData());
    return nullptr;
}

void PythonRuntime::pauseBeforeRefusal()
{
    // A thread left behind by its run, or of a run being stopped: a loop of
    // it that catches the refusal would otherwise call again at once, flat
    // out, for as long as it lives.
    const Api *a = RunNative::api.load();
    if (!a || !(callerOfEndedRun() || callersRun() == RunStopping))
        return;
    void *threadState = a->PyEval_SaveThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(EndedRunsPauseMs));
    a->PyEval_RestoreThread(threadState);
}

QList<PythonRuntime::ThreadLeft> PythonRuntime::threadsAlive() const
{
    QList<ThreadLeft> alive;
    const quint64 run = m_runUnderWay.load();
    if (run == 0)
        return alive;
    RunThreads &registry = runThreads();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto &entry : registry.threads) {
        const RunThread &thread = entry.second;
        if (thread.run != run || (thread.main && !thread.target))
            continue;
        ThreadLeft left;
        left.main = thread.main;
        left.name = thread.name;
        left.tookStop = thread.main ? m_stopTaken.load() : thread.stopsTaken > 0;
        if (left.main)
            alive.prepend(left);
        else
            alive.append(left);
    }
    return alive;
}

QList<PythonRuntime::ThreadLeft> PythonRuntime::threadsLeft() const
{
    std::lock_guard<std::mutex> lock(m_leftMutex);
    return m_threadsLeft;
}

QStringList PythonRuntime::processesLeft() const
{
    std::lock_guard<std::mutex> lock(m_leftMutex);
    return m_processesLeft;
}

int PythonRuntime::threadsOfEndedRuns()
{
    RunThreads &registry = runThreads();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const quint64 current = registry.current.load();
    return static_cast<int>(std::count_if(registry.threads.cbegin(), registry.threads.cend(), [current](const auto &entry) {
        return entry.second.run != current && !entry.second.main;
    }));
}

bool PythonRuntime::interrupt(quint64 ticket)
{
    if (!isLoaded())
        return false;
    const quint64 run = m_runUnderWay.load();
    if (run == 0)
        return false;
    // The bound of the run's threads counts from the first stop.
    qint64 notAsked = 0;
    m_stopAskedAtMs.compare_exchange_strong(notAsked, qMax<qint64>(steadyMs(), 1));
    return requestInterrupt(run, ticket);
}

bool PythonRuntime::requestInterrupt(quint64 run, quint64 ticket)
{
    {
        std::lock_guard<std::mutex> lock(m_interruptMutex);
        if (m_interrupterQuits)
            return false;
        // Stops not yet raised come together: a ticket-less one raises in
        // any case, else the latest ticket tells what is served already.
        if (m_interruptPending && m_interruptRun == run)
            m_interruptTicket = (ticket == 0 || m_interruptTicket == 0) ? 0 : std::max(ticket, m_interruptTicket);
        else
            m_interruptTicket = ticket;
        m_interruptRun = run;
        m_interruptPending = true;
        if (!m_interrupter.joinable())
            m_interrupter = std::thread([this] { interruptLoop(); });
    }
    m_interruptWake.notify_all();
    return true;
}

// The interrupting thread: waits for stops and raises each in its run. A
// run still under way a while after its stop was raised has a thread that
// caught it (a loop that catches Exception) or waits in a call: the stop is
// raised again, as ScriptStopped, where it was caught, until the run ends.
void PythonRuntime::interruptLoop()
{
    quint64 stoppedRun = 0;
    for (;;) {
        quint64 run = 0;
        quint64 ticket = 0;
        bool again = false;
        {
            std::unique_lock<std::mutex> lock(m_interruptMutex);
            const auto woken = [this] { return m_interruptPending || m_interrupterQuits; };
            if (stoppedRun == 0)
                m_interruptWake.wait(lock, woken);
            else
                m_interruptWake.wait_for(lock, std::chrono::milliseconds(RaiseAgainMs), woken);
            if (m_interruptPending) {
                m_interruptPending = false;
                run = m_interruptRun;
                ticket = m_interruptTicket;
            } else if (m_interrupterQuits) {
                return;
            } else {
                run = stoppedRun;
                again = true;
            }
        }
        interruptRun(run, ticket, again);
        stoppedRun = (m_stopEndsTheRun.load() || m_runEnding.load()) && m_runUnderWay.load() == run ? run : 0;
    }
}

// Interpreter lock held: calls a function of the run helpers with the run
// and a number; what it raises is dropped.
void PythonRuntime::callHelper(const char *name, quint64 run, int value) const
{
    const Api &a = *m_api;
    PyObject *function = a.PyDict_GetItemString(sharedInterpreter().helpers, name);
    if (!function)
        return;
    PyObject *args = a.Py_BuildValue("(Ki)", static_cast<unsigned long long>(run), value);
    PyObject *result = args ? a.PyObject_Call(function, args, nullptr) : nullptr;
    if (args)
        a.Py_DecRef(args);
    if (result)
        a.Py_DecRef(result);
    else
        a.PyErr_Clear();
}

// Interrupting thread: may wait here for as long as the script keeps the
// interpreter lock; nobody else waits for it.
void PythonRuntime::interruptRun(quint64 run, quint64 ticket, bool again)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!m_running || m_runsStarted != run)
        return;
    const Api &a = *m_api;
    // A stop that ends the run (the owner's, or the one of the run's own
    // end) refuses the run any new thread, wait and process.
    const bool ends = m_stopEndsTheRun.load() || m_runEnding.load();
    RunThreads &registry = runThreads();
    // Running: the run's thread state lives at least until the run's thread
    // has taken this mutex, which it does only after its code has returned;
    // the state of another thread of the run lives while its record does
    // (it leaves its record with the interpreter lock held).
    const int gil = a.PyGILState_Ensure();
    if (ends)
        registry.stopping = run;
    // A marked native call raises the stop itself when it sees its owner's
    // flag; it lets the interpreter lock go only while it waits, so it is
    // either waiting now or has not yet looked.
    const bool raisedAlready = ticket != 0 && m_stopTicketsRaised.load() >= ticket;
    const SharedInterpreter &shared = sharedInterpreter();
    std::vector<unsigned long> raiseIn;   // the threads a stop is raised in now
    {
        std::lock_guard<std::mutex> threadsLock(registry.mutex);
        // Threads that are being started take it as they begin.
        const auto starting = registry.starting.find(run);
        if (!again && starting != registry.starting.end())
            registry.startingStopped[run] = starting->second;
        for (auto &entry : registry.threads) {
            RunThread &thread = entry.second;
            if (thread.run != run || !thread.target)
                continue;
            bool raise = false;
            if (again && thread.stopOwed && !thread.shielded) {
                // Not raised by itself yet (it has not waited since).
                thread.stopOwed = false;
                raiseIn.push_back(entry.first);
                continue;
            }
            if (thread.main) {
                // The script's thread has taken a stop in this run (and goes
                // on, since the run is under way): it catches it.
                if (thread.stopsTaken > 0)
                    m_stopTaken = true;
                // Raised again only where it was taken and caught: a stop
                // still pending (a call the thread waits in) is left as it is.
                raise = !m_inNativeCall && (again ? m_stopTaken.load() : !raisedAlready);
            } else {
                raise = !again || thread.stopsTaken > 0;
            }
            if (!raise)
                continue;
            if (thread.shielded) {
                thread.stopOwed = true;
                thread.owedAgain = again;
            } else {
                raiseIn.push_back(entry.first);
            }
        }
    }
    for (const unsigned long thread : raiseIn)
        a.PyThreadState_SetAsyncExc(thread, again ? shared.stopAgain : shared.stopException);
    m_stopRaisedRun = run;
    // Sleeps of the run's threads end at once.
    ++m_stopGeneration;
    m_sleepWake.notify_all();
    // Its waits end, and, when the stop ends the run, its processes.
    callHelper("stop_run", run, ends ? 1 : 0);
    a.PyGILState_Release(gil);
}

PythonRuntime::NativeCall::NativeCall(PythonRuntime *runtime)
{
    if (runtime && runtime->isLoaded()
        && runtime->m_api->PyThread_get_thread_ident() == runtime->m_scriptThread.load()) {
        m_runtime = runtime;
        runtime->m_inNativeCall = true;
    }
}

PythonRuntime::NativeCall::~NativeCall()
{
    if (m_runtime)
        m_runtime->m_inNativeCall = false;
}

// A stop reached the code of that thread of the run.
void PythonRuntime::noteStopTaken(unsigned long thread) const
{
    if (thread == m_scriptThread.load())
        m_stopTaken = true;
    else
        RunNative::noteStopTaken(thread);
}

void PythonRuntime::raiseStop() const
{
    if (!isLoaded())
        return;
    const unsigned long thread = m_api->PyThread_get_thread_ident();
    if (thread == m_scriptThread.load()) {
        // Every stop asked so far is served by this one.
        m_stopTicketsRaised.store(m_stopTickets.load());
        // A second stop raised in one run: the script caught the first.
        const quint64 run = m_runUnderWay.load();
        if (run != 0 && m_stopRaisedRun.exchange(run) == run)
            m_stopTaken = true;
    } else {
        RunNative::noteStopTaken(thread);
    }
    m_api->PyThreadState_SetAsyncExc(thread, nullptr);
    setRuntimeError(stoppedByUserText());
}

void PythonRuntime::withoutInterpreterLock(const std::function<void()> &wait) const
{
    if (!isLoaded()) {
        wait();
        return;
    }
    void *threadState = m_api->PyEval_SaveThread();
    wait();
    m_api->PyEval_RestoreThread(threadState);
}

// Interpreter lock held: time.sleep of a run. A thread of the run waits
// here, where a stop wakes it; a thread of no run (or a time the plain
// sleep refuses or cannot hold) goes to the plain sleep, and a thread of an
// ended run is refused.
PyObject *PythonRuntime::sleepCall(PyObject *plainSleep, PyObject *args)
{
    const Api &a = *m_api;
    PyObject *seconds = nullptr;
    if (!a.PyArg_ParseTuple(args, "O:sleep", &seconds))
        return nullptr;
    double value = a.PyFloat_AsDouble(seconds);
    if (a.PyErr_Occurred()) {
        a.PyErr_Clear();
        value = -1;
    }
    const unsigned long thread = a.PyThread_get_thread_ident();
    RunThreads &registry = runThreads();
    const quint64 run = registry.runOf(thread);
    if (run != 0 && run != registry.current.load())
        return refuseCaller();
    const quint64 underWay = m_runUnderWay.load();
    const bool ofThisRun = run != 0 && run == underWay;
    int owed = 0;
    if (ofThisRun) {
        std::lock_guard<std::mutex> lock(registry.mutex);
        owed = registry.takeOwed(thread);
    }
    if (owed) {
        // The stop that came while it started a thread.
        noteStopTaken(thread);
        a.PyErr_SetString(owed == 2 ? sharedInterpreter().stopAgain : *a.PyExc_RuntimeError,
                          stoppedByUserText().toUtf8().constData());
        return nullptr;
    }
    if (ofThisRun && (m_stopEndsTheRun.load() || m_runEnding.load()) && m_stopRaisedRun.load() == underWay) {
        // A sleep after the run's stop (a loop that caught it): the stop
        // again, after a refusal's pause (however short the sleep asked
        // for), so that a loop that catches it every time does not spin
        // flat out. The stop raised into the thread meanwhile stays
        // pending: it goes past the handler that takes this one.
        noteStopTaken(thread);
        a.PyThreadState_SetAsyncExc(thread, nullptr);
        withoutInterpreterLock([] { std::this_thread::sleep_for(std::chrono::milliseconds(EndedRunsPauseMs)); });
        a.PyErr_SetString(*a.PyExc_RuntimeError, stoppedByUserText().toUtf8().constData());
        return nullptr;
    }
    if (!(value > 0 && value <= 1e9) || !ofThisRun)
        return a.PyObject_Call(plainSleep, args, nullptr);

    const auto deadline = std::chrono::steady_clock::now()
                          + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(value));
    // Read with the interpreter lock held: a stop raised from now on (it
    // needs the lock) changes it.
    const quint64 generation = m_stopGeneration.load();
    void *threadState = a.PyEval_SaveThread();
    bool interrupted = false;
    {
        std::unique_lock<std::mutex> lock(m_stateMutex);
        interrupted = m_sleepWake.wait_until(lock, deadline,
                                             [this, generation] { return m_stopGeneration.load() != generation; });
    }
    a.PyEval_RestoreThread(threadState);
    if (!interrupted)
        return a.Py_BuildValue("");
    // Raised here, at the call of sleep, instead of after it. The thread
    // has taken the stop: a run still under way after it caught it, and is
    // raised into again.
    noteStopTaken(thread);
    a.PyThreadState_SetAsyncExc(thread, nullptr);
    a.PyErr_SetString(*a.PyExc_RuntimeError, stoppedByUserText().toUtf8().constData());
    return nullptr;
}

// Runs code in a namespace; an error is printed to the script's standard
// error as the interpreter prints an uncaught one. Interpreter lock held.
bool PythonRuntime::runIn(PyObject *globals, const QByteArray &code, bool ignoreCookie) const
{
    const Api &a = *m_api;
    PyCompilerFlags flags{ignoreCookie ? kIgnoreCookie : 0, kFeatureVersion};
    PyObject *result = a.PyRun_StringFlags(code.constData(), kFileInput, globals, globals, &flags);
    if (!result) {
        a.PyErr_Print();
        return false;
    }
    a.Py_DecRef(result);
    return true;
}

// Initialises the interpreter on the first run and lets its lock go; later
// calls find it ready. Called within a reservation.
bool PythonRuntime::ensureInterpreter()
{
    const Api &a = *m_api;
    SharedInterpreter &shared = sharedInterpreter();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.ready || shared.failed)
        return shared.ready;
    // A script's sys.exit() must end the script, not the program: in
    // inspect mode the interpreter reports SystemExit like any exception.
    *a.Py_InspectFlag = 1;
    a.Py_InitializeEx(0);
    shared.failed = true;
    if (!a.Py_IsInitialized())
        return false;
    plainCall = a.PyObject_Call;
    // The entry points stay bound for the process (the library is never
    // unloaded), whichever runtime object goes.
    static const Api processApi = a;
    RunNative::api = &processApi;
    PyObject *helpers = a.PyDict_New();
    PyObject *runNative = helpers ? a.PyModule_Create2(&RunNative::definition, kPythonApiVersion) : nullptr;
    bool made = runNative && a.PyDict_SetItemString(helpers, "run_native", runNative) == 0
                && runIn(helpers,
                         QString::fromLatin1(kRunHelpers)
                             .arg(pythonStringLiteral(stoppedByUserText()))
                             .toLatin1(),
                         false);
    PyObject *plainSleep = made ? a.PyDict_GetItemString(helpers, "plain_sleep") : nullptr;
    PyObject *sleep = plainSleep ? a.PyCFunction_NewEx(&sleepDef, plainSleep, nullptr) : nullptr;
    made = sleep && a.PyDict_SetItemString(helpers, "interruptible_sleep", sleep) == 0;
    if (sleep)
        a.Py_DecRef(sleep);
    if (runNative)
        a.Py_DecRef(runNative);
    if (made) {
        shared.helpers = helpers;
        shared.stopException = a.PyDict_GetItemString(helpers, "RuntimeError");
        a.Py_IncRef(shared.stopException);
        shared.stopAgain = a.PyDict_GetItemString(helpers, "ScriptStopped");
        a.Py_IncRef(shared.stopAgain);
        shared.ready = true;
        shared.failed = false;
    } else if (helpers) {
        a.Py_DecRef(helpers);
    }
    // The initialising thread keeps its thread state; each run takes the
    // lock through PyGILState_Ensure, which finds it again in this thread.
    a.PyEval_SaveThread();
    return made;
}

// Interpreter lock held: the native module for a method table, made on the
// first run that asks for it and kept; importable under its name.
bool PythonRuntime::installNativeModule(const QByteArray &name, PyMethodDef *methods)
{
    const Api &a = *m_api;
    SharedInterpreter &shared = sharedInterpreter();
    PyObject *module = nullptr;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        for (const NativeModule &native : shared.natives)
            if (native.name == name && native.methods == methods)
                module = native.module;
    }
    if (!module) {
        NativeModule native;
        native.name = name;
        native.methods = methods;
        native.def = new PyModuleDef;
        std::memset(native.def, 0, sizeof *native.def);
        native.def->m_base.ob_refcnt = 1;
        native.def->m_name = qstrdup(name.constData());
        native.def->m_size = -1;
        native.def->m_methods = methods;
        native.module = a.PyModule_Create2(native.def, kPythonApiVersion);
        if (!native.module) {
            a.PyErr_Print();
            delete[] native.def->m_name;
            delete native.def;
            return false;
        }
        module = native.module;
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.natives.push_back(native);
    }
    // Put back each run: a script may have taken it out.
    return a.PyDict_SetItemString(a.PyImport_GetModuleDict(), name.constData(), module) == 0;
}

// Run's thread, interpreter lock held: the interruptible sleep serves this
// run (interrupt() raises the shared interpreter's stop class, which the
// interpreter keeps for as long as it lives).
void PythonRuntime::prepareInterrupt()
{
    sleepingRuntime = this;
}

// Run's thread, interpreter lock held on entry and on return. The lock is
// let go while the state mutex is taken, since interrupt() holds that mutex
// while it waits for the interpreter lock. The run's thread is the first of
// the run's threads; the run is under way from here.
void PythonRuntime::setRunning(bool running)
{
    const Api &a = *m_api;
    const unsigned long threadId = a.PyThread_get_thread_ident();
    void *threadState = a.PyEval_SaveThread();
    RunThreads &registry = runThreads();
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_running = running;
        m_threadId = threadId;
        if (running) {
            m_runsStarted = nextRunNumber();
            m_stopTaken = false;
            m_stopAskedAtMs = 0;
        }
        m_runUnderWay = running ? m_runsStarted : 0;
        std::lock_guard<std::mutex> threadsLock(registry.mutex);
        if (running) {
            RunThread &main = registry.threads[threadId];
            main = RunThread();
            main.run = m_runsStarted;
            main.main = true;
            registry.current = m_runsStarted;
            registry.stopping = 0;
        } else {
            const auto it = registry.threads.find(threadId);
            if (it != registry.threads.end() && it->second.main)
                registry.threads.erase(it);
            registry.startingStopped.erase(m_runsStarted);
            if (registry.current.load() == m_runsStarted)
                registry.current = 0;
            if (registry.stopping.load() == m_runsStarted)
                registry.stopping = 0;
        }
    }
    registry.changed.notify_all();
    m_scriptThread = running ? threadId : 0;
    a.PyEval_RestoreThread(threadState);
}

// Run's thread, interpreter lock held, the script's code and the wait for its
// threads over: what is left of the run (daemon threads; after a stop,
// threads that have not ended with it) is stopped as the run's end, and
// waited for until the bound after the stop, or after this end when none
// was asked. What has not ended by then is left behind, named in
// threadsLeft(): it belongs to an ended run, which the program's module
// refuses, and a stop is pending in it.
void PythonRuntime::endRunThreads(quint64 run)
{
    const Api &a = *m_api;
    RunThreads &registry = runThreads();
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        const auto it = registry.threads.find(m_threadId);
        if (it != registry.threads.end() && it->second.main)
            it->second.target = false;
    }
    // A stop that came as the wait ended must not hit what follows.
    a.PyThreadState_SetAsyncExc(m_threadId, nullptr);
    {
        std::lock_guard<std::mutex> lock(m_leftMutex);
        m_threadsLeft.clear();
    }
    if (!registry.othersAlive(run))
        return;
    m_runEnding = true;
    qint64 from = m_stopAskedAtMs.load();
    if (from == 0)
        from = steadyMs();
    const auto deadline = std::chrono::steady_clock::now()
                          + std::chrono::milliseconds(qMax<qint64>(0, from + m_threadsBoundMs.load() - steadyMs()));
    requestInterrupt(run, 0);
    QList<ThreadLeft> left;
    void *threadState = a.PyEval_SaveThread();
    {
        std::unique_lock<std::mutex> lock(registry.mutex);
        if (!registry.changed.wait_until(lock, deadline, [&registry, run] { return !registry.othersAliveLocked(run); })) {
            for (const auto &entry : registry.threads) {
                const RunThread &thread = entry.second;
                if (thread.run != run || thread.main)
                    continue;
                ThreadLeft one;
                one.name = thread.name;
                one.tookStop = thread.stopsTaken > 0;
                left << one;
            }
            registry.starting.erase(run);
            registry.startingStopped.erase(run);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_leftMutex);
        m_threadsLeft = left;
    }
    a.PyEval_RestoreThread(threadState);
    m_runEnding = false;
}

bool PythonRuntime::runScript(const QString &code, const QString &sysPathEntry, int stdoutMode,
                              int stderrMode, const QString &moduleName, PyMethodDef *methods)
{
    m_stdOut.clear();
    m_stdErr.clear();
    m_errorLine = 0;
    {
        std::lock_guard<std::mutex> lock(m_leftMutex);
        m_threadsLeft.clear();
        m_processesLeft.clear();
    }
    if (!isLoaded()) {
        m_stdErr = QStringLiteral("Python library '%1' is not available.").arg(m_libraryName);
        return false;
    }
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
    const Api &a = *m_api;
    const bool withModule = !moduleName.isEmpty() && methods;
    if (withModule && !isIdentifier(moduleName)) {
        m_stdErr = QStringLiteral("Python module name '%1' is not valid.").arg(moduleName);
        return false;
    }

    // The output files live in a private folder of this run: a fixed name in
    // the shared temporary folder could be a link planted by someone else.
    QTemporaryDir outputDir;
    if ((stdoutMode == ToFile || stderrMode == ToFile) && !outputDir.isValid()) {
        m_stdErr = QStringLiteral("Python output folder cannot be created: %1")
                       .arg(outputDir.errorString());
        return false;
    }
    const QString basePath = outputDir.path() + QStringLiteral("/sample");
    const QString stdoutFile = basePath + QStringLiteral(".stdout");
    const QString stderrFile = basePath + QStringLiteral(".stderr");

    if (!ensureInterpreter()) {
        m_stdErr = QStringLiteral("Python library '%1' cannot be initialized.").arg(m_libraryName);
        return false;
    }

    const int gil = a.PyGILState_Ensure();
    const int result = runInInterpreter(code, sysPathEntry, stdoutMode, stdoutFile, stderrMode,
                                        stderrFile, withModule ? moduleName.toLatin1() : QByteArray(),
                                        methods);
    a.PyGILState_Release(gil);

    if (result < 0)
        return false;
    if (stdoutMode == ToFile)
        m_stdOut = readUtf8File(stdoutFile);
    if (stderrMode == ToFile) {
        m_stdErr = readUtf8File(stderrFile);
        m_errorLine = errorLineOf(m_stdErr);
    }
    return result == 0;
}

// Run's thread, interpreter lock held: one run in a namespace of its own.
// 0 when the code ran to its end, 1 when it raised, -1 when it could not be
// started (m_stdErr says why).
int PythonRuntime::runInInterpreter(const QString &code, const QString &sysPathEntry,
                                    int stdoutMode, const QString &stdoutFile, int stderrMode,
                                    const QString &stderrFile, const QByteArray &moduleName,
                                    PyMethodDef *methods)
{
    const Api &a = *m_api;
    PyObject *helpers = sharedInterpreter().helpers;
    const auto helper = [this, helpers](const QString &call) {
        return runIn(helpers, call.toUtf8(), false);
    };

    if (!moduleName.isEmpty() && !installNativeModule(moduleName, methods)) {
        m_stdErr = QStringLiteral("Python module '%1' cannot be created.")
                       .arg(QString::fromLatin1(moduleName));
        return -1;
    }
    PyObject *globals = nullptr;
    if (helper(QStringLiteral("run_globals = begin()\n")))
        globals = a.PyDict_GetItemString(helpers, "run_globals");
    if (!globals) {
        m_stdErr = QStringLiteral("Python library '%1' cannot start a script.").arg(m_libraryName);
        return -1;
    }
    a.Py_IncRef(globals);
    if (PyObject *none = a.Py_BuildValue("")) {
        a.PyDict_SetItemString(helpers, "run_globals", none);
        a.Py_DecRef(none);
    }
    prepareInterrupt();

    if (stdoutMode == ToFile)
        helper(QStringLiteral("redirect('stdout', %1)\n").arg(pythonStringLiteral(stdoutFile)));
    if (stderrMode == ToFile)
        helper(QStringLiteral("redirect('stderr', %1)\n").arg(pythonStringLiteral(stderrFile)));
    if (!sysPathEntry.isEmpty())
        helper(QStringLiteral("sys.path.append(%1)\n").arg(pythonStringLiteral(sysPathEntry)));
    // Scripts have always found these names in their namespace.
    if (stdoutMode == ToFile || stderrMode == ToFile || !sysPathEntry.isEmpty())
        runIn(globals, QByteArrayLiteral("import sys\n"), false);
    const QString module = QString::fromLatin1(moduleName);
    if (stdoutMode == ToModule && !moduleName.isEmpty())
        runIn(globals, catcherPrelude(module, "StdoutCatcher", "CaptureStdOut", "stdout").toUtf8(),
              false);
    if (stderrMode == ToModule && !moduleName.isEmpty())
        runIn(globals, catcherPrelude(module, "StderrCatcher", "CaptureStdErr", "stderr").toUtf8(),
              false);

    setRunning(true);
    const quint64 run = m_runUnderWay.load();
    if (m_interruptCheck && m_interruptCheck())
        a.PyThreadState_SetAsyncExc(m_threadId, sharedInterpreter().stopException);
    bool ok = runIn(globals, code.toUtf8(), true);
    // Threads the script started (not daemons): a stop request ends the wait.
    if (helper(QStringLiteral("join_threads(%1)\n").arg(run))) {
        PyObject *stopped = a.PyDict_GetItemString(helpers, "stopped");
        if (stopped && a.PyObject_IsTrue(stopped) == 1)
            ok = false;
    } else {
        ok = false;
    }
    // The rest of the run's threads end with it, or are left named.
    endRunThreads(run);
    setRunning(false);
    // An interrupt that came as the code ended must not hit what follows.
    a.PyThreadState_SetAsyncExc(m_threadId, nullptr);
    // So do its processes.
    QStringList processes;
    if (helper(QStringLiteral("processes_left = '\\n'.join(end_processes(%1))\n").arg(run))) {
        QString text;
        PyObject *left = a.PyDict_GetItemString(helpers, "processes_left");
        if (left && textFromObject(left, text) && !text.isEmpty())
            processes = text.split(QLatin1Char('\n'));
    }
    {
        std::lock_guard<std::mutex> lock(m_leftMutex);
        m_processesLeft = processes;
    }
    // Closes the output files before they are read.
    helper(QStringLiteral("finish()\n"));
    a.Py_DecRef(globals);
    sleepingRuntime = nullptr;
    return ok ? 0 : 1;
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

bool PythonRuntime::textFromObject(PyObject *object, QString &text) const
{
    // Lone surrogates, which UTF-8 cannot hold, come back as escapes.
    PyObject *bytes = m_api->PyUnicode_AsEncodedString(object, "utf-8", "backslashreplace");
    if (!bytes)
        return false;
    char *data = nullptr;
    Py_ssize_t size = 0;
    const bool ok = m_api->PyBytes_AsStringAndSize(bytes, &data, &size) == 0;
    if (ok)
        text = QString::fromUtf8(data, static_cast<int>(size));
    m_api->Py_DecRef(bytes);
    return ok;
}

bool PythonRuntime::parseStringArg(PyObject *args, QString &text) const
{
    text.clear();
    PyObject *object = nullptr;
    if (!isLoaded() || !m_api->PyArg_ParseTuple(args, "U", &object))
        return false;
    if (!textFromObject(object, text)) {
        text.clear();
        return false;
    }
    return true;
}

bool PythonRuntime::parseTwoStringArgs(PyObject *args, QString &first, QString &second) const
{
    first.clear();
    second.clear();
    PyObject *one = nullptr;
    PyObject *two = nullptr;
    if (!isLoaded() || !m_api->PyArg_ParseTuple(args, "U|U", &one, &two))
        return false;
    if (!textFromObject(one, first) || (two && !textFromObject(two, second))) {
        first.clear();
        second.clear();
        return false;
    }
    return true;
}

bool PythonRuntime::parseStringIntArgs(PyObject *args, QString &text, int &value) const
{
    text.clear();
    value = 0;
    PyObject *object = nullptr;
    int number = 0;
    if (!isLoaded() || !m_api->PyArg_ParseTuple(args, "U|i", &object, &number))
        return false;
    if (!textFromObject(object, text)) {
        text.clear();
        return false;
    }
    value = number;
    return true;
}

PyObject *PythonRuntime::buildString(const QString &text) const
{
    if (!isLoaded())
        return nullptr;
    const QByteArray bytes = text.toUtf8();
    return m_api->PyUnicode_DecodeUTF8(bytes.constData(), bytes.size(), "replace");
}

PyObject *PythonRuntime::buildInt(int value) const
{
    return isLoaded() ? m_api->Py_BuildValue("i", value) : nullptr;
}

PyObject *PythonRuntime::buildNone() const
{
    return isLoaded() ? m_api->Py_BuildValue("s", static_cast<const char *>(nullptr)) : nullptr;
}

void PythonRuntime::setRuntimeError(const QString &text) const
{
    if (isLoaded())
        m_api->PyErr_SetString(*m_api->PyExc_RuntimeError, text.toUtf8().constData());
}

// --- drive-script image compiler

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
    if (text.isEmpty()) {
        errorText = QStringLiteral("source file empty: %1").arg(source);
        return false;
    }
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
    struct EndRun
    {
        const void *owner;
        ~EndRun() { endRun(owner); }
    } endRunLater{interpreterOwner()};

    // The image goes beside the source; only the file name's suffix is
    // replaced, never a dot in a folder name.
    const QString baseName = QFileInfo(source).fileName();
    const int dot = baseName.lastIndexOf(QLatin1Char('.'));
    const QString outputPath = source.left(source.length() - baseName.length())
                               + (dot >= 0 ? baseName.left(dot) : baseName)
                               + QStringLiteral(".pymbin");

    const QString workDir = ZorApplServices::workingDir() + QStringLiteral("/PythonCompilerTmp");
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
            again = scriptText(original);
            declared = declaredCodec(original);
        }
        bool written = false;
        if (!again.isEmpty()) {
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
    ZorApplServices::removeDirRecursively(workDir);
    return copied;
}
