# The process of one run of a Python script of Quorvane.
#
# The program (PythonRuntime) starts Debian's python3.11 with a short stub
# that reads this text from the process's channel (descriptor 3, a local
# socket to the program) and runs it. It then waits for the run: the script,
# the native module's functions it is offered (each a proxy that asks the
# program over the channel), where its standard output and error go, the
# search path entry and the working folder. A process started ahead of its
# run (the program keeps the next run's process ready) waits here; one whose
# program goes ends.
#
# Everything the script does to its process stays in it: signal handlers,
# fork and multiprocessing, the working folder, the environment, the locale,
# logging, exit handlers, threads. Its exit handlers run at its end as in
# plain Python. What it starts in turn belongs to the run: this process
# becomes the one the system hands its orphaned descendants to (so that a
# child that detached itself stays known), and the program ends them all as
# the run ends.
#
# A stop comes from the program as a frame on the channel. It is raised in
# the script's main thread as RuntimeError "Stopped by User" (the text the
# program gives), interrupting a sleep or a wait there; a stop that reaches
# the script while it waits for the program's answer to one of its calls is
# raised when that answer comes, once. A program whose stop ends the run
# (the automation module) raises it again every little while as
# ScriptStopped (which only a handler of BaseException catches) into a
# script that caught it, and ends the run itself when the script does not
# stop within its bound. The stop never goes to the script's other threads:
# the end of this process ends them.
#
# Frames on the channels: a 32-bit little-endian length, then the body,
# whose first byte says what it is (see the program's side,
# pythonruntimewire). The calls and their answers go over descriptor 3,
# each waiting thread reading the answers in turn until its own comes (one
# reads at a time); the stops come over descriptor 4, which a thread of
# this side reads, and whose end tells that the program has gone.

import builtins
import os
import sys

import _thread
import atexit
import io
import select
import signal
import struct
import threading
import time
import traceback
import types

CHANNEL = 3
STOPS = 4
PID = os.getpid()
# The run's mark as the program gave it, before the script can change the
# environment: its processes carry it in theirs.
MARK = ('QUORVANE_RUN=' + os.environ['QUORVANE_RUN']).encode() if 'QUORVANE_RUN' in os.environ else b''
stub_globals = sys.modules['__main__'].__dict__
own_globals = globals()
sys.argv = ['']
os.set_inheritable(CHANNEL, False)
os.set_inheritable(STOPS, False)

STOP_TEXT = 'Stopped by User'
# The signal that carries a stop to the script's main thread: one that
# scripts leave alone.
STOP_SIGNAL = signal.SIGRTMIN + 6 if hasattr(signal, 'SIGRTMIN') else signal.SIGUSR1
RAISE_AGAIN = 0.2
# How long the run's processes have to end once asked, when the program has
# gone; and how long ended ones have to be gone.
TERMINATE_GRACE = 0.5
KILL_GRACE = 1.0


# --- the channel

send_lock = _thread.allocate_lock()


def send_frame(data):
    with send_lock:
        written = os.write(CHANNEL, data)
        if written < len(data):
            view = memoryview(data)[written:]
            while view:
                view = view[os.write(CHANNEL, view):]


def send(kind, body=b''):
    send_frame(struct.pack('<I', len(body) + 1) + kind + body)


# What was read of each descriptor beyond the frames taken so far.
unread = {CHANNEL: b'', STOPS: b''}


def read_exactly(fd, count, timeout=None):
    have = unread[fd]
    while len(have) < count:
        if timeout is not None:
            if not select.select([fd], [], [], timeout)[0]:
                unread[fd] = have
                raise TimeoutError
            timeout = None
        chunk = os.read(fd, 1 << 16)
        if not chunk:
            raise EOFError
        have += chunk
    unread[fd] = have[count:]
    return have[:count]


def read_frame(fd=CHANNEL, timeout=None):
    size, = struct.unpack('<I', read_exactly(fd, 4, timeout))
    body = read_exactly(fd, size)
    return body[:1], body[1:]


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        values = struct.unpack_from(fmt, self.data, self.at)
        self.at += struct.calcsize(fmt)
        return values[0] if len(values) == 1 else values

    def text(self):
        size = self.take('<I')
        raw = self.data[self.at:self.at + size]
        self.at += size
        return raw.decode('utf-8', 'surrogateescape')


U32 = struct.Struct('<I')
# length, 'C', call id, function, thread, argument count, whether other
# threads of this process may call meanwhile
CALL = struct.Struct('<IcIHQHB')
ANSWER = struct.Struct('<IB')      # call id, 0 (a value follows) or 1 (an error)


def pack_text(text):
    raw = text.encode('utf-8', 'backslashreplace')
    return U32.pack(len(raw)) + raw


def pack_value(value):
    if isinstance(value, str):
        return b'S' + pack_text(value)
    if value is None:
        return b'N'
    kind = type(value).__name__
    if isinstance(value, int):
        return b'I' + pack_text(kind) + pack_text(str(int(value)))
    index = getattr(type(value), '__index__', None)
    if index is not None and not isinstance(value, float):
        try:
            return b'I' + pack_text(kind) + pack_text(str(int(index(value))))
        except Exception:
            pass
    return b'O' + pack_text(kind)


def unpack_value(reader):
    tag = reader.take('<c')
    if tag == b'S':
        return reader.text()
    if tag == b'I':
        reader.text()   # its type's name
        return int(reader.text())
    return None


# --- the stop

class RuntimeError(builtins.RuntimeError):
    # Raised by class (as the signal handler and the async raise do) it
    # carries the stop's text, and counts as the stop reaching the thread.
    def __init__(self, *args):
        builtins.RuntimeError.__init__(self, *(args or (STOP_TEXT,)))
        if not args:
            note_delivery()


RuntimeError.__module__ = 'builtins'


class ScriptStopped(BaseException):
    def __init__(self, *args):
        BaseException.__init__(self, *(args or (STOP_TEXT,)))
        if not args:
            note_delivery()


ScriptStopped.__module__ = 'builtins'


def is_stop(e):
    return isinstance(e, ScriptStopped) or (isinstance(e, builtins.RuntimeError) and e.args == (STOP_TEXT,))


class Stop:
    active = False     # a stop was asked in this run
    ends_run = False   # the program's stop ends the run: raised again
    pending = 0        # a stop owed to the main thread: its ticket, -1 without one
    again = False      # the next one raised is ScriptStopped
    delivered = 0      # stops that reached the main thread's code
    served = 0         # the last ticket an answer of the program raised in the main thread
    closed = False     # the script's code and its threads are over: nothing is raised any more


main_ident = _thread.get_ident()
main_in_call = False


def note_delivery():
    if _thread.get_ident() == main_ident:
        Stop.delivered += 1


def raise_pending():
    again = Stop.again
    Stop.pending = 0
    raise ScriptStopped() if again else RuntimeError()


def on_stop_signal(signum, frame):
    # The main thread, between two of its steps: an answer it waits for
    # raises the stop itself when it comes, and this side's own steps never
    # take it (the next round raises it where the script is).
    if Stop.pending and not main_in_call and not Stop.closed and not own_frame_of(frame):
        raise_pending()


def kick_main():
    if main_in_call or Stop.closed:
        return
    if signal.getsignal(STOP_SIGNAL) is on_stop_signal:
        signal.pthread_kill(main_ident, STOP_SIGNAL)
        return
    # The script took the stop's signal for itself: raised between two of
    # the main thread's steps instead (a wait there goes on until it ends).
    try:
        import ctypes
        Stop.pending = 0
        ctypes.pythonapi.PyThreadState_SetAsyncExc(
            ctypes.c_ulong(main_ident), ctypes.py_object(ScriptStopped if Stop.again else RuntimeError))
    except Exception:
        pass


def on_stop(ticket):
    Stop.active = True
    if ticket and Stop.served >= ticket:
        return   # an answer of the program raised it already
    Stop.pending = ticket or -1
    kick_main()


def on_tick():
    # A stop that ends the run, taken by the main thread, and the run goes
    # on: the script caught it. A stop not yet taken is asked again.
    report()
    if Stop.closed:
        return
    if Stop.ends_run and Stop.delivered:
        Stop.again = True
        Stop.pending = -1
    if Stop.pending:
        kick_main()


def report():
    send(b'T', struct.pack('<BB', 1 if Stop.delivered else 0, 0 if Stop.closed else 1))


# --- calls of the program's native module

class Waiter:
    __slots__ = ('lock',)

    def __init__(self):
        # Released when its answer came, or when it may read the channel.
        self.lock = _thread.allocate_lock()
        self.lock.acquire()


# Each thread's, kept from one call to the next.
waiters = {}


class Calls:
    lock = _thread.allocate_lock()
    reading = False    # a waiting thread reads the channel
    waiting = {}       # the calls that wait, by id
    answers = {}       # answers read for another thread, by its call's id


calls = iter(range(1, 1 << 32))
forked = False
ended = False   # the run is over: no call goes to the program any more


def wake(cid):
    # Calls.lock held.
    waiter = Calls.waiting.get(cid)
    if waiter is not None and waiter.lock.locked():
        waiter.lock.release()


def parse_answer(kind, body):
    if kind == b'B':
        return 0, (True, None)
    cid, status = ANSWER.unpack_from(body)
    if status == 0 and body[5:6] == b'S':
        size, = U32.unpack_from(body, 6)
        return cid, (True, body[10:10 + size].decode('utf-8', 'surrogateescape'))
    reader = Reader(body)
    reader.at = 5
    if status == 0:
        return cid, (True, unpack_value(reader))
    kind = reader.text()
    text = reader.text()
    return cid, (False, (kind, text, reader.take('<Q')))


# How long a call's answer is looked for without sleeping: the program
# answers most calls (also a request to another module and its answer)
# within a tenth of a millisecond, and a process woken from its sleep for
# each answer would spend more than that on wake-ups alone.
ANSWER_LOOK = 200e-6
poll_channel = select.poll()
poll_channel.register(CHANNEL, select.POLLIN)
look_poll = poll_channel.poll
look_clock = time.monotonic
look_yield = os.sched_yield


def look_for_answer():
    # Gives the processor to whoever else wants it meanwhile (the
    # program's threads that answer, on a busy machine).
    if unread[CHANNEL]:
        return
    until = look_clock() + ANSWER_LOOK
    while not look_poll(0) and look_clock() < until:
        look_yield()


def await_answer(cid, waiter):
    # The thread whose turn it is reads the answers of all, hands each on,
    # and leaves the reading to another waiting thread once its own came.
    while True:
        with Calls.lock:
            found = Calls.answers.pop(cid, None)
            if found is not None:
                return found
            lead = not Calls.reading
            Calls.reading = Calls.reading or lead
        if not lead:
            waiter.lock.acquire()
            continue
        try:
            while True:
                look_for_answer()
                other, found = parse_answer(*read_frame())
                if other == cid:
                    return found
                with Calls.lock:
                    Calls.answers[other] = found
                    wake(other)
        finally:
            with Calls.lock:
                Calls.reading = False
                for other in Calls.waiting:
                    if other != cid and other not in Calls.answers:
                        wake(other)
                        break


def call(index, name, args):
    global main_in_call
    if forked:
        raise builtins.RuntimeError('%s serves the script\'s own process only, not one it started' % name)
    if ended:
        raise RuntimeError()
    me = _thread.get_ident()
    waiter = waiters.get(me)
    if waiter is None:
        waiter = waiters[me] = Waiter()
    else:
        waiter.lock.acquire(False)   # locked again, whatever woke it last
    cid = next(calls)
    values = b''.join(map(pack_value, args))
    in_main = me == main_ident
    # The stop thread counts as one: another thread that may call while this
    # call waits makes the program serve calls beside it.
    others = not in_main or _thread._count() > 1
    frame = CALL.pack(CALL.size - 4 + len(values), b'C', cid, index, me & 0xFFFFFFFFFFFFFFFF, len(args),
                      others) + values
    with Calls.lock:
        Calls.waiting[cid] = waiter
    if in_main:
        main_in_call = True
    try:
        send_frame(frame)
        # A signal that comes meanwhile owes its stop to the answer.
        ok, value = await_answer(cid, waiter)
    except (OSError, EOFError, struct.error):
        # The channel ended: the program has gone.
        parent_gone()
    finally:
        if in_main:
            main_in_call = False
        with Calls.lock:
            del Calls.waiting[cid]
    if ok:
        if in_main and Stop.pending and not Stop.closed:
            raise_pending()
        return value
    kind, text, served = value
    if kind == 'RuntimeError' and text == STOP_TEXT:
        if in_main:
            Stop.served = max(Stop.served, served)
            if Stop.pending == -1 or 0 < Stop.pending <= Stop.served:
                Stop.pending = 0
            if Stop.again:
                raise ScriptStopped()
        raise RuntimeError()
    if in_main and Stop.pending and not Stop.closed:
        raise_pending()
    raise getattr(builtins, kind, builtins.RuntimeError)(text)


gone_lock = _thread.allocate_lock()


def parent_gone():
    # The program went without ending the run (it was killed, or crashed):
    # this process ends all of the run itself, as the program would have.
    # The first thread that sees it does; the others wait for the end.
    if not gone_lock.acquire(False):
        gone_lock.acquire()
    try:
        end_run()
    finally:
        os._exit(1)


def stop_loop():
    # Reads the stops; while a stop is under way, every RAISE_AGAIN seconds
    # also a round of on_tick(), however often stops come.
    next_tick = None
    while True:
        timeout = None
        if Stop.active and not Stop.closed:
            now = time.monotonic()
            if next_tick is None:
                next_tick = now + RAISE_AGAIN
            elif now >= next_tick:
                on_tick()
                next_tick = now + RAISE_AGAIN
            timeout = max(0.0, next_tick - now)
        try:
            kind, body = read_frame(STOPS, timeout)
        except TimeoutError:
            continue
        except (OSError, EOFError, struct.error):
            parent_gone()
            return
        try:
            if kind == b'X':
                on_stop(Reader(body).take('<Q'))
                report()
        except Exception:
            # Not what the program sends: the channel is no channel any more.
            parent_gone()
            return


def make_function(index, name, doc):
    def function(*args, **kwargs):
        if kwargs:
            raise TypeError('%s() takes no keyword arguments' % name)
        return call(index, name, args)
    function.__name__ = function.__qualname__ = name
    function.__doc__ = doc or None
    return function


# --- tracebacks: the script's frames and the library's, never these

def own_frame_of(frame):
    return frame is not None and (frame.f_globals is own_globals or frame.f_globals is stub_globals)


def own_frame(tb):
    return own_frame_of(tb.tb_frame)


def folder_of(path):
    return os.path.join(os.path.normcase(os.path.abspath(path)), '')


own_folders = tuple(folder_of(p) for p in sys.path if p)


def library_frame(tb):
    path = tb.tb_frame.f_code.co_filename
    return os.path.normcase(os.path.abspath(path)).startswith(own_folders)


def without_own_frames(tb, stop=False):
    kept = []
    while tb is not None:
        if not own_frame(tb):
            kept.append(tb)
        tb = tb.tb_next
    # A stop ends at the script's line that waited.
    while stop and len(kept) > 1 and library_frame(kept[-1]):
        kept.pop()
    for tb, below in zip(kept, kept[1:] + [None]):
        tb.tb_next = below
    return kept[0] if kept else None


def trimmed(e):
    seen = set()
    pending = [e]
    while pending:
        x = pending.pop()
        if x is None or id(x) in seen:
            continue
        seen.add(id(x))
        try:
            x.__traceback__ = without_own_frames(x.__traceback__, is_stop(x))
        except Exception:
            pass
        pending += [x.__cause__, x.__context__]
    return e


def print_exception(e):
    e = trimmed(e)
    try:
        sys.excepthook(type(e), e, e.__traceback__)
    except BaseException:
        traceback.print_exception(type(e), e, e.__traceback__)


plain_excepthook = threading.excepthook


def thread_excepthook(args):
    # A thread's stop is no error of the thread: it ends it quietly.
    if is_stop(args.exc_value):
        return
    if isinstance(args.exc_value, BaseException):
        args = threading.ExceptHookArgs([args.exc_type, args.exc_value,
                                         trimmed(args.exc_value).__traceback__, args.thread])
    plain_excepthook(args)


# --- what a process the script starts takes along

catchers = []


def on_fork_child():
    # Not the script's process: the channel is its alone, and what it
    # writes goes to the run's standard output and error as they are.
    global forked
    forked = True
    for fd in (CHANNEL, STOPS):
        try:
            os.close(fd)
        except OSError:
            pass
    try:
        signal.signal(STOP_SIGNAL, signal.SIG_DFL)
    except (OSError, ValueError):
        pass
    for stream, fd in (('stdout', 1), ('stderr', 2)):
        if getattr(sys, stream) in catchers:
            setattr(sys, stream, io.TextIOWrapper(io.FileIO(fd, 'w', closefd=False), encoding='utf-8',
                                                  errors='backslashreplace', line_buffering=True,
                                                  write_through=True))


def stat_of(pid):
    # (state, parent, group, start time) of a process; None when it is gone.
    try:
        with open('/proc/%d/stat' % pid, 'rb') as f:
            text = f.read()
        fields = text[text.rindex(b')') + 2:].split()
        return fields[0], int(fields[1]), int(fields[2]), int(fields[19])
    except (OSError, ValueError, IndexError):
        return None


def start_time_of(pid):
    # Its start in the system's ticks since boot (with its id, what tells it
    # from a later process with the same id); 0 where that cannot be read.
    stat = stat_of(pid)
    return stat[3] if stat else 0


# The processes this one started, by id and start time.
told = []


def tell_started(pid):
    # The program learns of every process this one starts before the call
    # that started it returns: a child that leaves the group, the tree and
    # the mark is still ended with the run, also when this process is gone
    # by then.
    if forked or ended or not isinstance(pid, int) or pid <= 0:
        return
    start = start_time_of(pid)
    told.append((pid, start))
    try:
        send(b'P', struct.pack('<IQ', pid, start))
    except (OSError, struct.error):
        pass


def watch_starts():
    import _posixsubprocess

    def reported(start):
        def started(*args, **kwargs):
            pid = start(*args, **kwargs)
            tell_started(pid)
            return pid
        started.__name__ = start.__name__
        started.__doc__ = start.__doc__
        return started
    _posixsubprocess.fork_exec = reported(_posixsubprocess.fork_exec)
    for name in ('fork', 'posix_spawn', 'posix_spawnp', 'forkpty'):
        if hasattr(os, name):
            start = getattr(os, name)
            if name == 'forkpty':
                def forkpty(start=start):
                    pid, fd = start()
                    tell_started(pid)
                    return pid, fd
                forkpty.__doc__ = start.__doc__
                os.forkpty = forkpty
            else:
                setattr(os, name, reported(start))


def become_subreaper():
    # Descendants that detach themselves from their parent stay this
    # process's (Linux).
    if not sys.platform.startswith('linux'):
        return
    try:
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)   # PR_SET_CHILD_SUBREAPER
    except Exception:
        pass


# --- the run's end when the program has gone

def carries_mark(pid):
    try:
        with open('/proc/%d/environ' % pid, 'rb') as f:
            return MARK in f.read().split(b'\0')
    except OSError:
        return False


def processes_of_run():
    # The run's processes beside this one, by id and start time: the members
    # of its group, its descendants (those that detached themselves are
    # handed to this process), those carrying its mark, and those it told
    # the program of. Ended ones are left out.
    own_start = start_time_of(PID)
    stats = {}
    try:
        names = os.listdir('/proc')
    except OSError:
        names = []
    for name in names:
        if name.isdigit():
            stat = stat_of(int(name))
            if stat is not None and stat[0] not in (b'Z', b'X', b'x'):
                stats[int(name)] = stat
    tree = {PID}
    added = True
    while added:
        added = False
        for pid, stat in stats.items():
            if pid not in tree and stat[1] in tree:
                tree.add(pid)
                added = True
    found = {}
    for pid, (state, parent, group, start) in stats.items():
        # A process started before this one cannot carry its mark.
        if pid != PID and (pid in tree or group == PID or (MARK and start >= own_start and carries_mark(pid))):
            found[pid] = start
    for pid, start in list(told):
        stat = stats.get(pid)
        if stat is not None and stat[3] == start:
            found[pid] = start
    return found


def signal_process(pid, start, number):
    # Through a handle of the process where the system has one, so that the
    # signal never reaches another process that took over the id.
    handle = None
    try:
        handle = os.pidfd_open(pid)
    except (AttributeError, OSError):
        pass
    try:
        if start_time_of(pid) != start:
            return
        if handle is not None:
            signal.pidfd_send_signal(handle, number)
        else:
            os.kill(pid, number)
    except OSError:
        pass
    finally:
        if handle is not None:
            os.close(handle)


def running(processes):
    # Children that ended are collected (this process is their reaper).
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass
    left = {}
    for pid, start in processes.items():
        stat = stat_of(pid)
        if stat is not None and stat[0] not in (b'Z', b'X', b'x') and stat[3] == start:
            left[pid] = start
    return left


def await_end(processes, seconds):
    deadline = time.monotonic() + seconds
    while running(processes) and time.monotonic() < deadline:
        time.sleep(0.01)


def end_run():
    # Asked to end first, then ended, in rounds (a pool starts its workers
    # again, the script may still start processes).
    processes = processes_of_run()
    for pid, start in processes.items():
        signal_process(pid, start, signal.SIGTERM)
    await_end(processes, TERMINATE_GRACE)
    for round in range(3):
        processes = processes_of_run()
        if not processes:
            return
        for pid, start in processes.items():
            signal_process(pid, start, signal.SIGKILL)
        await_end(processes, KILL_GRACE / 3)


# --- one run

def run(start):
    reader = Reader(start)
    stdout_mode, stderr_mode, flags = reader.take('<BBB')
    Stop.ends_run = bool(flags & 1)
    stopped_at_start = bool(flags & 2)
    folder = reader.text()
    path_entry = reader.text()
    stdout_file = reader.text()
    stderr_file = reader.text()
    module_name = reader.text()
    functions = [(reader.text(), reader.text()) for i in range(reader.take('<H'))]
    preludes = [reader.text() for i in range(reader.take('<H'))]
    code = reader.text()

    try:
        os.chdir(folder)
    except OSError:
        pass
    main = types.ModuleType('__main__')
    main.__annotations__ = {}
    sys.modules['__main__'] = main
    scope = main.__dict__
    if module_name:
        module = types.ModuleType(module_name)
        for index, (name, doc) in enumerate(functions):
            setattr(module, name, make_function(index, name, doc))
        sys.modules[module_name] = module
    opened = []
    for stream, mode, path in (('stdout', stdout_mode, stdout_file), ('stderr', stderr_mode, stderr_file)):
        if mode == 1:
            f = open(path, 'w', encoding='utf-8', errors='backslashreplace')
            opened.append(f)
            setattr(sys, stream, f)
    if path_entry:
        sys.path.append(path_entry)
    threading.excepthook = thread_excepthook
    os.register_at_fork(after_in_child=on_fork_child)
    watch_starts()
    signal.signal(STOP_SIGNAL, on_stop_signal)
    _thread.start_new_thread(stop_loop, ())

    ok = False
    ended_by_stop = False
    try:
        for prelude in preludes:
            exec(compile(prelude, '<prelude>', 'exec'), scope)
        catchers.extend(s for s in (sys.stdout, sys.stderr) if type(s).__name__.endswith('Catcher'))
        compiled = compile(code, '<string>', 'exec', dont_inherit=True)
        if stopped_at_start or Stop.pending:
            # A stop that came while the run was starting: before its first line.
            Stop.pending = 0
            compiled = compile('raise RuntimeError()\n', '<string>', 'exec')
            scope['RuntimeError'] = RuntimeError
        exec(compiled, scope)
        ok = True
    except BaseException as e:
        ended_by_stop = is_stop(e)
        print_exception(e)
    finally:
        if scope.get('RuntimeError') is RuntimeError:
            del scope['RuntimeError']

    # Threads the script started and did not make daemons are waited for,
    # as the interpreter's own end waits for them; a stop ends the wait. A
    # script that its stop ended waits for nothing: its process's end ends
    # them.
    stopped_in_wait = False
    if not ended_by_stop and not (Stop.active and Stop.ends_run):
        try:
            threading._shutdown()
        except BaseException as e:
            if not is_stop(e):
                print_exception(e)
            else:
                print('RuntimeError: %s' % e, file=sys.stderr)
            stopped_in_wait = True
            ok = False
    Stop.closed = True
    try:
        atexit._run_exitfuncs()
    except BaseException:
        pass
    for f in (sys.stdout, sys.stderr):
        try:
            f.flush()
        except BaseException:
            pass
    for f in opened:
        try:
            f.close()
        except BaseException:
            pass
    # What is written from here on goes to the process's own streams.
    sys.stdout, sys.stderr = sys.__stdout__, sys.__stderr__
    # The program ends what the run started while this process still holds
    # it, and then lets it go ("B", the answer of call 0).
    bye = Waiter()
    with Calls.lock:
        Calls.waiting[0] = bye
    try:
        send(b'E', struct.pack('<BB', 1 if ok else 0, 1 if stopped_in_wait else 0))
        await_answer(0, bye)
    except (OSError, EOFError, struct.error):
        # The channel went before the program let this process go: not an
        # end the program saw, and what the run started is ended here.
        parent_gone()
    global ended
    ended = True
    # The process ends: what the script left open is written out (as plain
    # Python's end does it), and nothing waits for threads it was waited
    # for already, or that a stop left, nor is disturbed by the end.
    try:
        import gc
        for o in gc.get_objects():
            if isinstance(o, io.IOBase):
                try:
                    o.flush()
                except Exception:
                    pass
    finally:
        os._exit(0)


def main():
    become_subreaper()
    send(b'H', struct.pack('<I', PID))
    try:
        kind, body = read_frame()
    except (OSError, EOFError, struct.error):
        os._exit(0)
    if kind != b'S':
        os._exit(2)
    run(body)


main()
