#include "pythonruntimeprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcessEnvironment>
#include <QTextCodec>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// The run's side of the script process, built into the core library.
static void initRunnerResource()
{
    Q_INIT_RESOURCE(pythonruntime);
}

namespace {

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How long the run's processes have to end once asked, before they are
// ended; and how long an ended one has to be gone.
const int TerminateGraceMs = 500;
const int KillGraceMs = 1000;
// How often the program looks for the run's processes while it runs: what
// it saw of them is ended with the run, also when they leave the run's
// group, its tree and its mark later on.
const int ScanMs = 250;
// How long the run's first process has to go once the program let it go.
const int RootEndMs = 3000;
// What the run's processes still write after its end is read this long.
const int DrainMs = 300;
// How long the serving thread looks for the script's next call without
// sleeping once it answered one.
const std::chrono::microseconds NextCallLook(50);

// The stub the interpreter starts with: it reads the run's side from the
// channel (its length, then its text) and runs it.
const char kStub[] = "import os\n"
                     "def r(n):\n"
                     "    b = b''\n"
                     "    while len(b) < n:\n"
                     "        c = os.read(3, n - len(b))\n"
                     "        if not c:\n"
                     "            os._exit(0)\n"
                     "        b += c\n"
                     "    return b\n"
                     "exec(compile(r(int.from_bytes(r(4), 'little')), 'quorvane_run', 'exec'),\n"
                     "     {'__name__': 'quorvane_run', '__builtins__': __builtins__})\n";

QByteArray runnerText()
{
    static const QByteArray text = [] {
        initRunnerResource();
        QFile file(QStringLiteral(":/python/quorvane_run.py"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return text;
}

void putU32(QByteArray &out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xff);
}

void putU64(QByteArray &out, quint64 value)
{
    for (int i = 0; i < 8; ++i)
        out += char((value >> (8 * i)) & 0xff);
}

void putText(QByteArray &out, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    putU32(out, quint32(bytes.size()));
    out += bytes;
}

QByteArray frame(char kind, const QByteArray &body)
{
    QByteArray out;
    putU32(out, quint32(body.size() + 1));
    out += kind;
    out += body;
    return out;
}

bool sendAll(int fd, const QByteArray &bytes)
{
    return fd >= 0 && ZorSysScriptProcess::writeAll(fd, bytes.constData(), std::size_t(bytes.size()));
}

// Reads what a frame holds, front to back; `ok` false once it ran short.
struct Reader
{
    const QByteArray &data;
    int at = 0;
    bool ok = true;

    quint64 number(int size)
    {
        if (at + size > data.size()) {
            ok = false;
            return 0;
        }
        quint64 value = 0;
        for (int i = 0; i < size; ++i)
            value |= quint64(quint8(data.at(at + i))) << (8 * i);
        at += size;
        return value;
    }
    char tag() { return at < data.size() ? data.at(at++) : (ok = false, '\0'); }
    QString text()
    {
        const int size = int(number(4));
        if (!ok || at + size > data.size()) {
            ok = false;
            return QString();
        }
        const QString value = QString::fromUtf8(data.constData() + at, size);
        at += size;
        return value;
    }
};

std::vector<std::string> environmentWith(const std::string &mark)
{
    std::vector<std::string> entries;
    const QStringList all = QProcessEnvironment::systemEnvironment().toStringList();
    for (const QString &entry : all) {
        // The interpreter finds its own library and standard library: a
        // home or an executable named for another Python does not send it
        // elsewhere.
        if (entry.startsWith(QLatin1String("PYTHONHOME=")) || entry.startsWith(QLatin1String("PYTHONEXECUTABLE=")))
            continue;
        entries.push_back(entry.toStdString());
    }
    entries.push_back(mark);
    return entries;
}

std::string newMark()
{
    static std::atomic<quint64> runs{0};
    return "QUORVANE_RUN=" + std::to_string(QCoreApplication::applicationPid()) + "." + std::to_string(++runs);
}

// A process started for a run, its run's side handed over.
struct Prepared
{
    ZorSysScriptProcess::Started started;
    std::string mark;
    QString interpreter;
    QStringList environment;
};

bool startProcess(const QString &interpreter, Prepared &prepared, QString &error)
{
    if (interpreter.isEmpty()) {
        error = QStringLiteral("the Python interpreter of the library was not found");
        return false;
    }
    const QByteArray text = runnerText();
    if (text.isEmpty()) {
        error = QStringLiteral("the script runner is missing from the program");
        return false;
    }
    prepared.mark = newMark();
    prepared.interpreter = interpreter;
    prepared.environment = QProcessEnvironment::systemEnvironment().toStringList();
    std::string why;
    // -P: the working folder is not put before the module search path.
    if (!ZorSysScriptProcess::start(interpreter.toStdString(), {"-P", "-c", kStub},
                                    environmentWith(prepared.mark), prepared.started, why)) {
        error = QString::fromStdString(why);
        return false;
    }
    QByteArray handed;
    putU32(handed, quint32(text.size()));
    handed += text;
    sendAll(prepared.started.channel, handed);
    return true;
}

// Ends a process that was never used, and collects it.
void discard(Prepared &prepared)
{
    ZorSysScriptProcess::closeDescriptors(prepared.started);
    ZorSysScriptProcess::request(prepared.started.process, ZorSysScriptProcess::Request::Kill);
    int code = 0;
    int signal = 0;
    ZorSysScriptProcess::collect(prepared.started.process, KillGraceMs, code, signal);
}

// The next run's process, started ahead.
struct Ahead
{
    QMutex mutex;
    std::unique_ptr<Prepared> next;
    QString interpreter;   // found once
    bool searched = false;
    ~Ahead()
    {
        if (next)
            discard(*next);
    }
};

Ahead &ahead()
{
    static Ahead a;
    return a;
}

} // namespace

QString PythonProcessRunner::interpreterOf(const QString &libraryName, const void *address)
{
    Ahead &a = ahead();
    QMutexLocker lock(&a.mutex);
    if (a.searched)
        return a.interpreter;
    a.searched = true;
    const QString library = QString::fromStdString(ZorSysScriptProcess::libraryPathOf(address));
    if (library.isEmpty())
        return QString();
    // "libpython3.11.so.1.0" is Python "python3.11".
    QString name = QFileInfo(libraryName).fileName();
    if (!name.startsWith(QLatin1String("python"))) {
        name = QFileInfo(library).fileName();
        if (name.startsWith(QLatin1String("lib")))
            name = name.mid(3);
        name = name.section(QLatin1String(".so"), 0, 0);
    }
    QDir dir = QFileInfo(library).absoluteDir();
    for (int up = 0; up < 4; ++up) {
        const QString candidate = dir.filePath(QStringLiteral("bin/") + name);
        if (QFileInfo(candidate).isExecutable() && QFileInfo(candidate).isFile()) {
            a.interpreter = QFileInfo(candidate).absoluteFilePath();
            break;
        }
        if (!dir.cdUp())
            break;
    }
    return a.interpreter;
}

void PythonProcessRunner::prepareNext()
{
    Ahead &a = ahead();
    QMutexLocker lock(&a.mutex);
    if (a.next) {
        if (ZorSysScriptProcess::isRunning(a.next->started.process))
            return;
        discard(*a.next);
        a.next.reset();
    }
    if (!a.searched)
        return;
    auto prepared = std::make_unique<Prepared>();
    QString error;
    if (startProcess(a.interpreter, *prepared, error))
        a.next = std::move(prepared);
}

bool PythonProcessRunner::nextReady()
{
    Ahead &a = ahead();
    QMutexLocker lock(&a.mutex);
    if (!a.next)
        return false;
    // It says hello once it is up.
    const int fd = a.next->started.channel;
    bool ready = false;
    return ZorSysScriptProcess::waitReadable(&fd, &ready, 1, 0) == 1 && ready;
}

PythonProcessRunner::PythonProcessRunner(const QString &interpreter)
    : m_interpreter(interpreter)
{
}

PythonProcessRunner::~PythonProcessRunner()
{
    ZorSysScriptProcess::closeDescriptors(m_process);
}

void PythonProcessRunner::interrupt(quint64 ticket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_stopAsked) {
        m_stopAsked = true;
        m_stopAskedMs = steadyMs();
    }
    QByteArray body;
    putU64(body, ticket);
    sendAll(m_process.requests, frame('X', body));
    m_waker.wake();
}

QList<PythonRuntimeThreadLeft> PythonProcessRunner::mainThread() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running)
        return {};
    PythonRuntimeThreadLeft main;
    main.main = true;
    main.tookStop = m_tookStop;
    return {main};
}

QList<PythonRuntimeThreadLeft> PythonProcessRunner::notObeyed() const
{
    return m_notObeyed;
}

QStringList PythonProcessRunner::processesLeft() const
{
    return m_processesLeft;
}

namespace {

// Adds what was found of the run to what the program saw of it, each
// process once (by its id and start time), and drops those that ended; the
// run's first process is kept apart.
void addSeen(std::vector<ZorSysScriptProcess::Process> &seen, const std::vector<ZorSysScriptProcess::Process> &found,
             const ZorSysScriptProcess::Process &root)
{
    for (const ZorSysScriptProcess::Process &p : found) {
        if (p.pid == root.pid && p.startTime == root.startTime)
            continue;
        bool known = false;
        for (const ZorSysScriptProcess::Process &s : seen)
            known = known || (s.pid == p.pid && s.startTime == p.startTime);
        if (!known)
            seen.push_back(p);
    }
    std::vector<ZorSysScriptProcess::Process> running;
    for (const ZorSysScriptProcess::Process &p : seen)
        if (ZorSysScriptProcess::isRunning(p))
            running.push_back(p);
    seen.swap(running);
}

// Ends the processes of a run: everything of it that the program saw
// (`seen`: what it learnt of while the run went on, and what it finds now
// and in each round), each known by its id and start time, so that one
// that left the group, the tree and the mark, or whose parent went first,
// is still reached, and a process that took over an ended one's id never
// is. Asked first, then ended; the run's first process after the others,
// as what it leaves behind is handed to it. Those that could not be ended
// are named, by their command and id.
QStringList endProcesses(const ZorSysScriptProcess::Process &root, const std::string &mark, bool withRoot,
                         std::vector<ZorSysScriptProcess::Process> &seen)
{
    using namespace ZorSysScriptProcess;
    const auto ofRun = [&] {
        addSeen(seen, processesOfRun(root, mark), root);
        std::vector<Process> running = seen;
        if (withRoot && isRunning(root))
            running.push_back(root);
        return running;
    };
    const auto awaitEnd = [](const std::vector<Process> &processes, int ms) {
        const qint64 deadline = steadyMs() + ms;
        for (;;) {
            bool any = false;
            for (const Process &p : processes)
                any = any || isRunning(p);
            if (!any || steadyMs() >= deadline)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    std::vector<Process> processes = ofRun();
    if (processes.empty())
        return {};
    for (const Process &p : processes)
        request(p, Request::Terminate);
    awaitEnd(processes, TerminateGraceMs);
    // Ended, together with what they started meanwhile (a pool starts its
    // workers again).
    for (int round = 0; round < 3; ++round) {
        processes = ofRun();
        if (processes.empty())
            return {};
        for (const Process &p : processes)
            request(p, Request::Kill);
        awaitEnd(processes, KillGraceMs / 3);
    }
    QStringList named;
    for (const Process &p : ofRun())
        named << QStringLiteral("'%1' (%2)").arg(QString::fromStdString(p.command)).arg(p.pid);
    return named;
}

} // namespace

// What one of the run's standard streams brings: handed to the native
// module's function, gathered, or written to the program's own stream.
struct PythonProcessRunner::Output
{
    int fd = -1;
    int mode = PythonRuntime::NotRedirected;
    PyCFunction capture = nullptr;
    QString *gathered = nullptr;
    FILE *own = nullptr;
    std::unique_ptr<QTextDecoder> decoder{QTextCodec::codecForName("UTF-8")->makeDecoder()};

    void deliver(PythonRuntime &runtime, const char *bytes, long size)
    {
        const QString text = decoder->toUnicode(bytes, int(size));
        if (text.isEmpty())
            return;
        if (mode == PythonRuntime::ToModule && capture) {
            PythonCallArgs args;
            PythonCallValue value;
            value.kind = PythonCallValue::Text;
            value.typeName = QStringLiteral("str");
            value.text = text;
            args.values << value;
            runtime.callNative(capture, args, nullptr, PythonRuntime::RunUnderWay);
        } else if (mode == PythonRuntime::NotRedirected) {
            const QByteArray out = text.toUtf8();
            std::fwrite(out.constData(), 1, std::size_t(out.size()), own);
            std::fflush(own);
        } else if (gathered) {
            *gathered += text;
        }
    }
};

namespace {

// Reads the run's standard output and error in a thread of its own, so
// that the run's processes never wait on a full pipe while the serving
// thread is inside a native call that waits (ZorWaitMsg, a blocking
// function of the module): what it read is kept, up to KeptMax bytes a
// stream (then that stream is read no more until the kept text is taken),
// and the serving thread hands it on.
class OutputKeeper
{
public:
    OutputKeeper(int out, int err)
        : m_fds{out, err}
    {
        m_thread = std::thread([this] { keep(); });
    }
    ~OutputKeeper() { finish(); }
    // Readable when something was kept, or a stream ended.
    int descriptor() const { return m_told.descriptor(); }
    // Takes what was kept of each stream; true when both streams ended and
    // all was taken.
    // Nothing kept since the last take costs no system call (it is asked
    // after every wait of a native call).
    bool take(std::string &out, std::string &err)
    {
        if (!m_fresh.exchange(false))
            return m_allTaken.load();
        m_told.clear();
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool full = m_kept[0].size() >= KeptMax || m_kept[1].size() >= KeptMax;
        out.swap(m_kept[0]);
        err.swap(m_kept[1]);
        if (full)
            m_wake.wake();
        m_allTaken = m_ended[0] && m_ended[1];
        return m_allTaken.load();
    }
    // Ends the thread; what it kept stays to be taken.
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_wake.wake();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    static constexpr std::size_t KeptMax = 1 << 20;

    void keep()
    {
        char buffer[1 << 14];
        for (;;) {
            int fds[3];
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_quit)
                    return;
                for (int i = 0; i < 2; ++i)
                    fds[i] = !m_ended[i] && m_kept[i].size() < KeptMax ? m_fds[i] : -1;
            }
            fds[2] = m_wake.descriptor();
            bool ready[3] = {false, false, false};
            ZorSysScriptProcess::waitReadable(fds, ready, 3, -1);
            if (ready[2])
                m_wake.clear();
            bool told = false;
            for (int i = 0; i < 2; ++i) {
                if (!ready[i])
                    continue;
                const long got = ZorSysScriptProcess::readSome(fds[i], buffer, sizeof buffer);
                if (got == -1)
                    continue;
                std::lock_guard<std::mutex> lock(m_mutex);
                if (got > 0)
                    m_kept[i].append(buffer, std::size_t(got));
                else
                    m_ended[i] = true;
                m_fresh = true;
                told = true;
            }
            if (told)
                m_told.wake();
        }
    }

    const int m_fds[2];
    std::mutex m_mutex;
    std::string m_kept[2];           // under m_mutex
    bool m_ended[2] = {false, false}; // under m_mutex
    bool m_quit = false;             // under m_mutex
    std::atomic<bool> m_fresh{true};    // kept or ended since the last take
    std::atomic<bool> m_allTaken{false};
    ZorSysScriptProcess::Waker m_wake;  // wakes the keeping thread
    ZorSysScriptProcess::Waker m_told;  // wakes the serving thread
    std::thread m_thread;
};

// Serves the native calls of a run in the calling thread; a wait of a
// native function is a plain wait (stops reach the script over their own
// socket meanwhile).
// Whether this thread reads the run's channel (one serving thread at a time),
// and whether other threads of the script may call while the call it serves
// waits (the script's side tells): only then does a wait pass the reading
// on, which costs a wake-up of another serving thread.
thread_local bool t_reads = false;
thread_local bool t_othersMayCall = false;
// When the call this thread serves came. The script's side counts only the
// threads Python started; a thread made in C (ctypes, an extension) may call
// too, so a call that has waited a while passes the reading on anyway.
thread_local std::chrono::steady_clock::time_point t_callCame;
const std::chrono::milliseconds LongWait(20);

// Serves the native calls of a run in the serving threads; a wait of a
// native function lets the call lock go, and passes the reading of the
// channel on to another serving thread when it was this one's (stops reach
// the script over their own socket meanwhile).
class ProcessCalls : public PythonCallServer
{
public:
    std::mutex *callLock = nullptr;
    // Hands the reading of the channel to another serving thread.
    std::function<void()> letGoReading;
    // What the run's processes wrote meanwhile goes on after each wait.
    std::function<void()> afterWait;
    // The run's calls are no longer read: what still waits ends.
    std::atomic<bool> over{false};
    void withoutLock(const std::function<void()> &wait) override
    {
        if (t_reads && (t_othersMayCall || std::chrono::steady_clock::now() - t_callCame >= LongWait)) {
            t_reads = false;
            letGoReading();
        }
        callLock->unlock();
        wait();
        callLock->lock();
        if (afterWait)
            afterWait();
    }
    bool abandoned() const override { return over.load(); }
};

QByteArray valueBytes(const PythonCallValue &value)
{
    QByteArray out;
    if (value.kind == PythonCallValue::Text) {
        out += 'S';
        putText(out, value.text);
    } else if (value.kind == PythonCallValue::Integer) {
        out += 'I';
        putText(out, value.typeName);
        putText(out, value.text);
    } else {
        out += 'N';
    }
    return out;
}

PyCFunction functionNamed(PyMethodDef *methods, const char *name)
{
    for (PyMethodDef *m = methods; m && m->ml_name; ++m)
        if (std::strcmp(m->ml_name, name) == 0)
            return m->ml_meth;
    return nullptr;
}

} // namespace

int PythonProcessRunner::run(PythonRuntime &runtime, const Request &request, QString &startError,
                             QString &extraOut, QString &extraErr)
{
    using namespace ZorSysScriptProcess;
    // The process started ahead, when it was started as this one would be.
    std::unique_ptr<Prepared> prepared;
    {
        Ahead &a = ahead();
        QMutexLocker lock(&a.mutex);
        prepared.swap(a.next);
    }
    if (prepared && (prepared->interpreter != m_interpreter || !isRunning(prepared->started.process)
                     || prepared->environment != QProcessEnvironment::systemEnvironment().toStringList())) {
        discard(*prepared);
        prepared.reset();
    }
    if (!prepared) {
        prepared = std::make_unique<Prepared>();
        QString error;
        if (!startProcess(m_interpreter, *prepared, error)) {
            startError = QStringLiteral("Python interpreter '%1' cannot be started: %2").arg(m_interpreter, error);
            return -1;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_process = prepared->started;
        m_mark = prepared->mark;
        m_running = true;
    }
    prepared->started = Started();   // the descriptors are this run's now
    const Process root = m_process.process;
    // What the program saw of the run's processes beside its first one.
    std::vector<Process> seen;
    // What the looks at the run's processes need not read again.
    Looks looks;
    qint64 nextScanMs = steadyMs() + ScanMs;

    QByteArray start;
    const bool stoppedAtStart = request.stoppedAtStart && request.stoppedAtStart();
    start += char(request.stdoutMode);
    start += char(request.stderrMode);
    start += char((request.stopEndsTheRun ? 1 : 0) | (stoppedAtStart ? 2 : 0));
    putText(start, request.folder);
    putText(start, request.sysPathEntry);
    putText(start, request.stdoutFile);
    putText(start, request.stderrFile);
    putText(start, request.moduleName);
    QList<PyMethodDef *> functions;
    for (PyMethodDef *m = request.methods; m && m->ml_name; ++m)
        functions << m;
    start += char(functions.size() & 0xff);
    start += char((functions.size() >> 8) & 0xff);
    for (PyMethodDef *m : functions) {
        putText(start, QString::fromUtf8(m->ml_name));
        putText(start, QString::fromUtf8(m->ml_doc ? m->ml_doc : ""));
    }
    start += char(request.preludes.size() & 0xff);
    start += char((request.preludes.size() >> 8) & 0xff);
    for (const QString &prelude : request.preludes)
        putText(start, prelude);
    putText(start, request.code);
    sendAll(m_process.channel, frame('S', start));
    // The next run's process gets ready while this one runs.
    prepareNext();

    Output out;
    out.fd = m_process.output;
    out.mode = request.stdoutMode;
    out.capture = functionNamed(request.methods, "CaptureStdOut");
    out.gathered = &extraOut;
    out.own = stdout;
    Output err;
    err.fd = m_process.errors;
    err.mode = request.stderrMode;
    err.capture = functionNamed(request.methods, "CaptureStdErr");
    err.gathered = &extraErr;
    err.own = stderr;
    m_process.output = -1;
    m_process.errors = -1;
    OutputKeeper keeper(out.fd, err.fd);
    // Hands on what the keeper read; true when both streams ended.
    const auto handOn = [&] {
        std::string outText;
        std::string errText;
        const bool ended = keeper.take(outText, errText);
        if (!outText.empty())
            out.deliver(runtime, outText.data(), long(outText.size()));
        if (!errText.empty())
            err.deliver(runtime, errText.data(), long(errText.size()));
        return ended;
    };

    // The calls of the script's threads are served each on its own: one
    // serving thread reads the channel at a time and serves the call it
    // read itself; when that call waits (withoutLock), the reading passes
    // to another serving thread (one is started when none is free), so
    // that a call of another of the script's threads is served while the
    // first waits. One native function runs at a time (callLock, let go
    // while it waits), as under the interpreter's lock.
    std::mutex servingMutex;
    std::condition_variable servingTurn;
    bool readerTaken = false;   // under servingMutex: a serving thread reads the channel
    bool over = false;          // under servingMutex: the run's calls are no longer read
    int idle = 0;               // under servingMutex: serving threads waiting for the reading
    std::vector<std::thread> helpers;   // under servingMutex
    std::mutex callLock;
    std::mutex sendMutex;       // the channel's writes, from any serving thread
    ProcessCalls calls;
    calls.callLock = &callLock;
    calls.afterWait = handOn;
    QByteArray received;        // the reading thread's
    bool ended = false;         // the script's side said its code has ended
    bool ok = false;
    bool gone = false;          // the channel ended: the process has gone
    bool forced = false;
    std::chrono::steady_clock::time_point lookUntil;   // the reading thread's
    std::function<void()> serve;
    const auto finish = [&] {
        std::lock_guard<std::mutex> lock(servingMutex);
        over = true;
        calls.over = true;
        servingTurn.notify_all();
    };
    calls.letGoReading = [&] {
        std::lock_guard<std::mutex> lock(servingMutex);
        readerTaken = false;
        // Each call that waits holds a serving thread, as the script's own
        // thread that made it waits: as many as the script has waiting. A
        // system out of threads leaves the reading to the next serving
        // thread whose call ends.
        if (idle == 0 && !over) {
            try {
                helpers.emplace_back([&] { serve(); });
            } catch (const std::system_error &) {
            }
        }
        servingTurn.notify_all();
    };
    // A whole frame from what was read, if one is there.
    const auto takeFrame = [&received](char &kind, QByteArray &body) {
        if (received.size() < 5)
            return false;
        const quint32 size = quint8(received.at(0)) | quint32(quint8(received.at(1))) << 8
                             | quint32(quint8(received.at(2))) << 16 | quint32(quint8(received.at(3))) << 24;
        if (quint32(received.size()) < 4 + size)
            return false;
        kind = received.at(4);
        body = received.mid(5, int(size) - 1);
        received.remove(0, int(4 + size));
        return true;
    };
    const auto serveCall = [&](const QByteArray &body) {
        Reader reader{body};
        const quint32 id = quint32(reader.number(4));
        const int index = int(reader.number(2));
        reader.number(8);   // the calling thread
        const int count = int(reader.number(2));
        const bool othersMayCall = reader.number(1) != 0;
        PythonCallArgs args;
        for (int i = 0; i < count && reader.ok; ++i) {
            PythonCallValue value;
            const char tag = reader.tag();
            if (tag == 'S') {
                value.kind = PythonCallValue::Text;
                value.typeName = QStringLiteral("str");
                value.text = reader.text();
            } else if (tag == 'I') {
                value.kind = PythonCallValue::Integer;
                value.typeName = reader.text();
                value.text = reader.text();
            } else if (tag == 'O') {
                value.kind = PythonCallValue::Other;
                value.typeName = reader.text();
            }
            args.values << value;
        }
        PythonCallOutcome outcome;
        if (!reader.ok || index >= functions.size()) {
            outcome.ok = false;
            outcome.errorType = QStringLiteral("SystemError");
            outcome.errorText = QStringLiteral("bad call from the script");
        } else {
            bool stopping = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                stopping = m_stopAsked && request.stopEndsTheRun;
            }
            std::lock_guard<std::mutex> lock(callLock);
            t_othersMayCall = othersMayCall;
            t_callCame = std::chrono::steady_clock::now();
            outcome = runtime.callNative(functions.at(index)->ml_meth, args, &calls,
                                         stopping ? PythonRuntime::RunStopping : PythonRuntime::RunUnderWay);
        }
        QByteArray answer;
        putU32(answer, id);
        if (outcome.ok) {
            answer += char(0);
            answer += valueBytes(outcome.value);
        } else {
            answer += char(1);
            putText(answer, outcome.errorType);
            putText(answer, outcome.errorText);
            putU64(answer, runtime.stopTicketsRaised());
        }
        std::lock_guard<std::mutex> lock(sendMutex);
        sendAll(m_process.channel, frame('A', answer));
    };
    // One step of the reading thread: the stop's bound, the look for the
    // run's processes, the output, and the next frame.
    const auto readStep = [&] {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopAsked && request.stopEndsTheRun) {
                timeout = int(qMax<qint64>(0, m_stopAskedMs + request.boundMs - steadyMs()));
                if (timeout == 0) {
                    PythonRuntimeThreadLeft main;
                    main.main = true;
                    main.tookStop = m_tookStop;
                    m_notObeyed = {main};
                    forced = true;
                }
            }
        }
        if (forced)
            return finish();
        if (steadyMs() >= nextScanMs) {
            addSeen(seen, processesOfRun(root, m_mark, &looks), root);
            nextScanMs = steadyMs() + ScanMs;
        }
        char kind = 0;
        QByteArray body;
        if (!takeFrame(kind, body)) {
            const int untilScan = int(qMax<qint64>(0, nextScanMs - steadyMs()));
            timeout = timeout < 0 ? untilScan : qMin(timeout, untilScan);
            const int fds[3] = {m_process.channel, keeper.descriptor(), m_waker.descriptor()};
            bool ready[3] = {false, false, false};
            // Right after an answer the script's next call is usually a few
            // microseconds away: looked for without sleeping for a short
            // while, so that a run of calls does not pay a wake-up each.
            bool found = false;
            while (!found && timeout != 0 && std::chrono::steady_clock::now() < lookUntil) {
                found = waitReadable(fds, ready, 3, 0) > 0;
                if (!found)
                    std::this_thread::yield();
            }
            if (!found)
                waitReadable(fds, ready, 3, timeout);
            if (ready[2])
                m_waker.clear();
            if (ready[1]) {
                std::lock_guard<std::mutex> lock(callLock);
                handOn();
            }
            if (!ready[0])
                return;
            char buffer[1 << 16];
            const long got = readSome(m_process.channel, buffer, sizeof buffer);
            if (got == 0 || got == -2) {
                gone = true;
                return finish();
            }
            if (got > 0)
                received.append(buffer, int(got));
            if (!takeFrame(kind, body))
                return;
        }
        if (kind == 'C') {
            serveCall(body);
            if (t_reads)
                lookUntil = std::chrono::steady_clock::now() + NextCallLook;
        } else if (kind == 'P' && body.size() >= 12) {
            // A process the script's process started, told before the
            // call that started it returned.
            Reader reader{body};
            const long long pid = qint64(reader.number(4));
            const Process started = processOf(pid, reader.number(8));
            if (started.pid != 0)
                addSeen(seen, {started}, root);
        } else if (kind == 'T' && body.size() >= 2) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tookStop = m_tookStop || body.at(0) != 0;
            if (body.at(1) == 0)
                m_running = false;
        } else if (kind == 'E' && body.size() >= 2) {
            ended = true;
            ok = body.at(0) != 0;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_running = false;
            }
            finish();
        }
    };
    // A serving thread: reads while the reading is its (a call it serves
    // may pass it on), and otherwise waits for its turn to read, until the
    // run's calls are no longer read.
    serve = [&] {
        std::unique_lock<std::mutex> lock(servingMutex);
        for (;;) {
            ++idle;
            servingTurn.wait(lock, [&] { return over || !readerTaken; });
            --idle;
            if (over)
                return;
            readerTaken = true;
            t_reads = true;
            lock.unlock();
            for (;;) {
                readStep();
                if (!t_reads)
                    break;
                std::lock_guard<std::mutex> check(servingMutex);
                if (over)
                    break;
            }
            lock.lock();
            if (t_reads) {
                t_reads = false;
                readerTaken = false;
                servingTurn.notify_all();
            }
        }
    };
    serve();
    // The calls still served end: a wait sees its run has gone within its
    // slice, and no serving thread reads any more.
    std::vector<std::thread> served;
    {
        std::lock_guard<std::mutex> lock(servingMutex);
        served.swap(helpers);
    }
    for (std::thread &helper : served)
        helper.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }

    int exitCode = -1;
    int signal = 0;
    if (ended) {
        // What the script started goes while its process still holds it;
        // then its process is let go and ends.
        m_processesLeft = endProcesses(root, m_mark, false, seen);
        sendAll(m_process.channel, frame('B', QByteArray()));
        if (!collect(root, RootEndMs, exitCode, signal)) {
            m_processesLeft += endProcesses(root, m_mark, true, seen);
            collect(root, KillGraceMs, exitCode, signal);
        }
    } else {
        // Gone by itself (os._exit, a crash), or ended as its stop was not
        // obeyed: all of it ends.
        m_processesLeft = endProcesses(root, m_mark, true, seen);
        collect(root, KillGraceMs, exitCode, signal);
        // Without its end frame the script did not finish, whatever its
        // process's exit code says (os._exit(0), a channel it broke).
        ok = false;
        if (signal != 0 && !forced)
            extraErr += QStringLiteral("The script's process ended by signal %1.\n").arg(signal);
    }
    // What its processes wrote last.
    const qint64 deadline = steadyMs() + DrainMs;
    while (!handOn() && steadyMs() < deadline) {
        const int fd = keeper.descriptor();
        bool ready = false;
        waitReadable(&fd, &ready, 1, int(qMax<qint64>(0, deadline - steadyMs())));
    }
    keeper.finish();
    handOn();
    closeDescriptor(out.fd);
    closeDescriptor(err.fd);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        closeDescriptors(m_process);
    }
    return ok ? 0 : 1;
}
