// Remote-control and communication-channel floods against the program
// itself: build/Quorvane runs as a process of its own with the demo
// project (resources/demo/LiveBus.zorpro, its whole module tree, on the
// simulated CAN bus of run.sh) and the remote-control panel open; every peer
// runs here, in this process, so that what is measured of the program
// (VmRSS and VmHWM from /proc/<pid>/status, sampled every 10 ms from
// outside) is the program's alone.
//
// During every flood a probe client asks the data log "Scope" for a
// property every 100 ms, in the client form with an id of its own, a
// request the flood never sends, and keeps its slowest answer. The window's
// stalls come from the program's stall probe (QUORVANE_STALL_PROBE), which
// prints the longest gap of a 5 ms timer in the GUI thread four times a
// second.
//
// Floods (each printed with _rss_peak_growth and _rss_held_growth in MB
// above the figure before it, _probe_worst in ms, _seconds, and
// _gui_longest_stall in ms):
//   remotecontrol_flood_small_frames   one client sends 5,000,000 requests
//                                      of 29 bytes as fast as it can and
//                                      reads the answers
//   remotecontrol_flood_1mb_answers    one client sends 300 requests of
//                                      1 MB, each answered with 1 MB
//   remotecontrol_flood_non_readers    30 clients that never read while a
//                                      31st sends 100 requests of 1 MB and
//                                      reads (100 MB of answers to every
//                                      client); with the probe every one of
//                                      the 32 slots is taken. (A sender
//                                      that does not read either is closed
//                                      before its 100 MB are through.)
//   commchannel_flood_binary           a device sends 300 MiB as fast as it
//   commchannel_flood_text             can to the channel "Channel" (binary
//                                      mode, then text mode in lines of
//                                      1000 bytes), set up and opened by
//                                      ordinary requests through the remote
//                                      control
//   remotecontrol_flood_refused        one write of 200,000 requests the
//                                      remote control refuses
// Targets: every growth under the stated budget (remotecontrol_memory_budget,
// commchannel_memory_budget; at most 100 MB), the probe answered within
// 1 s throughout, the window's longest stall under 100 ms in the refused
// flood. Sizes can be scaled with the first argument (a factor, 1 by
// default) when a slow machine needs it; the figures say what was sent. A
// second argument runs only the floods whose names hold it.
#include "simgateway.h"
#include "zortestutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void print(const QByteArray &name, double value, const char *unit)
{
    std::printf("%s: %.1f %s\n", name.constData(), value, unit);
    std::fflush(stdout);
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A field of /proc/<pid>/status in MB (VmRSS, VmHWM); -1 when gone.
double statusMb(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// The program with the demo project, its simulated bus and the remote
// control on a port of its own.
class Program
{
public:
    bool start()
    {
        if (!dir.isValid() || !gateway.start({"--quiet", "--node", "1 heartbeat=1000 wave=10000", "--node",
                                              "2 drive=1 vendor=0xc0ffee name=Sim\\sServo\\s402", "--node",
                                              "3 drive=1 vendor=0xc0ffee name=Sim\\sServo\\s402", "--node",
                                              "4 minimal=1"})) {
            std::fprintf(stderr, "the simulated CAN gateway did not start: %s\n", qPrintable(gateway.errorString()));
            return false;
        }
        const QString demo = ZorTest::sourcePath(QStringLiteral("resources/demo"));
        QString project = QString::fromUtf8(ZorTest::readFile(demo + QStringLiteral("/LiveBus.zorpro")));
        project.replace(QStringLiteral("@GATEWAY@"), gateway.address());
        project.replace(QStringLiteral("SERVER:51111"), QStringLiteral("SERVER:%1").arg(port));
        // The remote-control panel open, as a user watching it has it.
        const int at = project.indexOf(QStringLiteral("label=\"Remote\""));
        const int visible = project.indexOf(QStringLiteral("panelVisible=\"0\""), at);
        if (at < 0 || visible < 0)
            return false;
        project.replace(visible, 16, QStringLiteral("panelVisible=\"1\""));
        projectPath = dir.filePath(QStringLiteral("LiveBus.zorpro"));
        ZorTest::writeFile(projectPath, project.toUtf8());
        QDir().mkpath(dir.filePath(QStringLiteral("QML")));
        QFile::copy(demo + QStringLiteral("/QML/ZorUiMain.qml"), dir.filePath(QStringLiteral("QML/ZorUiMain.qml")));
        QFile::copy(demo + QStringLiteral("/SimNode1.xdd"), dir.filePath(QStringLiteral("SimNode1.xdd")));
        QFile::copy(demo + QStringLiteral("/Auto1.py"), dir.filePath(QStringLiteral("Auto1.py")));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUORVANE_STALL_PROBE"), QStringLiteral("1"));
        env.insert(QStringLiteral("QUORVANE_SIM_GATEWAY"), gateway.address());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardErrorFile(dir.filePath(QStringLiteral("stderr.txt")));
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
        process.start(ZorTest::buildPath(QStringLiteral("Quorvane")), {projectPath});
        if (!process.waitForStarted(10000))
            return false;
        // Up once its remote control answers and its window ticks.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 60000) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            if (s.waitForConnected(200) && ticks > 0)
                break;
            spin(200);
        }
        if (clock.elapsed() >= 60000 || process.state() != QProcess::Running) {
            std::fprintf(stderr, "the program did not come up\n");
            return false;
        }
        // Let the modules of the demo settle.
        spin(3000);
        return true;
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    qint64 pid() const { return process.processId(); }
    bool running() const { return process.state() == QProcess::Running; }
    void markStall() { longestStall = 0; }

    const quint16 port = freePort();
    std::atomic<qint64> longestStall{0};
    QString projectPath;

private:
    void readOutput()
    {
        partial += process.readAllStandardOutput();
        int end;
        while ((end = partial.indexOf('\n')) >= 0) {
            const QByteArray line = partial.left(end);
            partial.remove(0, end + 1);
            if (line.startsWith("gui_longest_stall: ")) {
                ++ticks;
                longestStall = qMax<qint64>(longestStall, line.mid(19).split(' ').value(0).toLongLong());
            }
        }
    }

    QTemporaryDir dir;
    SimGateway gateway;
    QProcess process;
    QByteArray partial;
    int ticks = 0;
};

// The highest VmRSS of the program while it lives, every 10 ms.
class RssSampler
{
public:
    explicit RssSampler(qint64 pid) : pid(pid), before(statusMb(pid, "VmRSS"))
    {
        peak = before;
        thread = std::thread([this] {
            while (running) {
                const double now = statusMb(this->pid, "VmRSS");
                if (now > peak)
                    peak = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~RssSampler() { stop(); }
    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }
    const qint64 pid;
    const double before;
    std::atomic<double> peak{0};

private:
    std::atomic<bool> running{true};
    std::thread thread;
};

// A thread with an event loop for peers; objects made by run() live there.
class PeerThread
{
public:
    PeerThread()
    {
        thread.start();
        context = new QObject;
        context->moveToThread(&thread);
    }
    ~PeerThread()
    {
        run([this] { delete context; });
        thread.quit();
        thread.wait();
    }
    void run(const std::function<void()> &work)
    {
        QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
    }
    QObject *context = nullptr;

private:
    QThread thread;
};

// Writes `count` copies of `frame` as fast as the connection takes them;
// reads what comes back unless told not to, counting the answers that hold
// `answer`.
class Flooder
{
public:
    Flooder(QObject *context, quint16 port, const QByteArray &frame, qint64 count, bool reads,
            const QByteArray &answer = QByteArray())
        : left(count), frame(frame), answer(answer)
    {
        socket = new QTcpSocket(context);
        if (!reads)
            socket->setReadBufferSize(1);
        QObject::connect(socket, &QTcpSocket::connected, context, [this] { fill(); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, context, [this] { fill(); });
        if (reads)
            QObject::connect(socket, &QTcpSocket::readyRead, context, [this] { read(); });
        QObject::connect(socket, &QTcpSocket::disconnected, context, [this] { closed = true; });
        socket->connectToHost(QHostAddress::LocalHost, port);
    }
    std::atomic<qint64> left;
    std::atomic<qint64> received{0};
    std::atomic<qint64> answers{0};
    std::atomic<bool> closed{false};

private:
    void read()
    {
        const QByteArray bytes = socket->readAll();
        received += bytes.size();
        if (answer.isEmpty())
            return;
        tail += bytes;
        int pos = 0;
        int at;
        qint64 found = 0;
        while ((at = tail.indexOf(answer, pos)) >= 0) {
            ++found;
            pos = at + answer.size();
        }
        answers += found;
        tail = tail.right(qMax(0, answer.size() - 1));
    }
    void fill()
    {
        while (left > 0 && socket->bytesToWrite() < (256 << 10)) {
            const qint64 n = qMin<qint64>(left, qMax(1, (64 << 10) / frame.size()));
            socket->write(frame.repeated(int(n)));
            left -= n;
        }
    }
    QTcpSocket *socket = nullptr;
    QByteArray frame;
    QByteArray answer;
    QByteArray tail;
};

// A client that connects and never reads.
class Sleeper
{
public:
    Sleeper(QObject *context, quint16 port)
    {
        socket = new QTcpSocket(context);
        socket->setReadBufferSize(1);
        QObject::connect(socket, &QTcpSocket::disconnected, context, [this] { closed = true; });
        socket->connectToHost(QHostAddress::LocalHost, port);
    }
    // After the flood, in its thread: reads what waits, to learn whether
    // the program closed the connection (a socket that is not read does
    // not notice).
    void settle()
    {
        socket->setReadBufferSize(0);
        QElapsedTimer clock;
        clock.start();
        while (!closed && clock.elapsed() < 3000) {
            socket->readAll();
            if (socket->state() == QAbstractSocket::UnconnectedState)
                closed = true;
            else
                socket->waitForReadyRead(20);
        }
    }
    std::atomic<bool> closed{false};

private:
    QTcpSocket *socket = nullptr;
};

// Asks "Scope" for a property every 100 ms with an id of its own and keeps
// the longest wait for the answer (a wait still open counts as it grows).
class Prober
{
public:
    Prober(QObject *context, quint16 port)
    {
        socket = new QTcpSocket(context);
        timer = new QTimer(context);
        QObject::connect(socket, &QTcpSocket::readyRead, context, [this] {
            tail += socket->readAll();
            if (waiting && tail.contains(marker)) {
                waiting = false;
                worstMs = qMax<qint64>(worstMs, clock.elapsed());
                ++answered;
            }
            tail = tail.right(64);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, context, [this] { closed = true; });
        QObject::connect(timer, &QTimer::timeout, context, [this] {
            if (waiting) {
                worstMs = qMax<qint64>(worstMs, clock.elapsed());
                return;
            }
            if (socket->state() != QAbstractSocket::ConnectedState)
                return;
            waiting = true;
            const QByteArray id = QByteArray::number(++serial);
            marker = "zorclient:" + id + ':';
            clock.start();
            socket->write("zorclient:" + id + ":probe:Scope:KM_GETPROPERTY:KS_REQUEST:PreTriggerTimeMsec\n\n");
        });
        socket->connectToHost(QHostAddress::LocalHost, port);
        timer->start(100);
    }
    // In its thread: nothing of it runs afterwards.
    ~Prober()
    {
        delete timer;
        delete socket;
    }
    std::atomic<qint64> worstMs{0};
    std::atomic<int> answered{0};
    std::atomic<bool> closed{false};

private:
    QTcpSocket *socket = nullptr;
    QTimer *timer = nullptr;
    QByteArray tail;
    QByteArray marker;
    bool waiting = false;
    qint64 serial = 1900000000;
    QElapsedTimer clock;
};

// A device the communication channel connects to: sends `total` bytes as
// fast as the connection takes them (binary: any bytes; text: lines of
// 1000 bytes ended by CR).
class Device
{
public:
    Device(QObject *context, qint64 total, bool text) : total(total)
    {
        server = new QTcpServer(context);
        server->listen(QHostAddress::LocalHost, 0);
        port = server->serverPort();
        QByteArray line(999, 'x');
        line += '\r';
        chunk = text ? line.repeated(64) : QByteArray(64000, '\xa5');
        QObject::connect(server, &QTcpServer::newConnection, context, [this, context] {
            QTcpSocket *s = server->nextPendingConnection();
            auto fill = [this, s] {
                while (sent < this->total && s->state() == QAbstractSocket::ConnectedState
                       && s->bytesToWrite() < (256 << 10)) {
                    s->write(chunk);
                    sent += chunk.size();
                }
            };
            QObject::connect(s, &QTcpSocket::bytesWritten, context, fill);
            QObject::connect(s, &QTcpSocket::readyRead, context, [s] { s->readAll(); });
            QObject::connect(s, &QTcpSocket::disconnected, context, [this] { closed = true; });
            connected = true;
            fill();
        });
    }
    quint16 port = 0;
    const qint64 total;
    std::atomic<qint64> sent{0};
    std::atomic<bool> connected{false};
    std::atomic<bool> closed{false};

private:
    QTcpServer *server = nullptr;
    QByteArray chunk;
};

// One flood: `begin` starts the peers in the flood thread, `done` tells when
// they are through; the probe runs in a thread of its own meanwhile.
// The floods to run: all, or those whose name holds the second argument.
QByteArray selected;

void flood(Program &program, const QByteArray &name, const std::function<void(PeerThread &)> &begin,
           const std::function<bool()> &done, const std::function<QString()> &what,
           const std::function<qint64()> &progress = nullptr,
           const std::function<void()> &finish = nullptr, qint64 timeoutMs = 300000)
{
    if (!selected.isEmpty() && !name.contains(selected))
        return;
    PeerThread probeThread;
    std::unique_ptr<Prober> prober;
    probeThread.run([&] { prober.reset(new Prober(probeThread.context, program.port)); });
    spin(500);
    RssSampler rss(program.pid());
    program.markStall();
    QElapsedTimer clock;
    clock.start();
    {
        PeerThread floodThread;
        floodThread.run([&] { begin(floodThread); });
        while (!done() && clock.elapsed() < timeoutMs && program.running())
            spin(50);
        // What the program still has to answer, with the probe still asking.
        qint64 last = -1;
        while (progress && progress() != last && clock.elapsed() < timeoutMs) {
            last = progress();
            spin(1000);
        }
        spin(1000);
        if (finish)
            floodThread.run(finish);
    }
    const double seconds = clock.elapsed() / 1000.0;
    const qint64 stall = program.longestStall;
    const qint64 worst = prober->worstMs;
    const int answered = prober->answered;
    const bool probeClosed = prober->closed;
    probeThread.run([&] { prober.reset(); });
    spin(2000);
    const double held = statusMb(program.pid(), "VmRSS");
    rss.stop();
    print(name + "_rss_peak_growth", rss.peak - rss.before, "MB");
    print(name + "_rss_held_growth", held - rss.before, "MB");
    print(name + "_probe_worst", double(worst), probeClosed ? "ms (probe closed)" : "ms");
    print(name + "_probe_answers", answered, "answers");
    print(name + "_gui_longest_stall", double(stall), "ms");
    print(name + "_seconds", seconds, qPrintable(what()));
}

// The rate at which a flood's answers came back, in answers per second.
void printRate(const QByteArray &name, qint64 answers, double seconds)
{
    if (seconds > 0 && answers > 0)
        print(name, answers / seconds, "answers/s");
}

// Sends one request through a short-lived client and waits for its answer.
bool request(quint16 port, const QByteArray &text, const QByteArray &answerPrefix)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return false;
    s.write(text + "\n\n");
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        if (s.waitForReadyRead(100))
            got += s.readAll();
        if (got.contains(answerPrefix))
            return true;
    }
    return false;
}

void floodCommChannel(Program &program, const QByteArray &name, bool text, qint64 total)
{
    if (!selected.isEmpty() && !name.contains(selected))
        return;
    std::unique_ptr<Device> device;
    flood(program, name,
          [&](PeerThread &peers) {
              device.reset(new Device(peers.context, total, text));
              const quint16 port = device->port;
              // Set up and opened by ordinary requests, from this thread's side.
              std::thread([port, text, &program] {
                  const QByteArray mode = text ? "0" : "1";
                  request(program.port, "Channel:KM_SETPROPERTY:KS_REQUEST:CommChannel=127.0.0.1:" + QByteArray::number(port),
                          "KM_SETPROPERTY:KS_ANSWER");
                  request(program.port, "Channel:KM_SETPROPERTY:KS_REQUEST:Mode=" + mode, "KM_SETPROPERTY:KS_ANSWER");
                  request(program.port, "Channel:KM_COMM_OPEN:KS_REQUEST", "KM_COMM_OPEN:KS_ANSWER");
              }).detach();
          },
          [&] { return device && (device->sent >= total || device->closed); },
          [&] {
              return QStringLiteral("s (%1 MiB sent%2)")
                  .arg(device->sent / double(1 << 20), 0, 'f', 1)
                  .arg(device->closed ? QStringLiteral(", device closed") : QString());
          });
    request(program.port, "Channel:KM_COMM_CLOSE:KS_REQUEST", "KM_COMM_CLOSE:KS_ANSWER");
    PeerThread cleanup;
    cleanup.run([&] { device.reset(); });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double scale = argc > 1 ? qBound(0.001, QByteArray(argv[1]).toDouble(), 1.0) : 1.0;
    auto scaled = [scale](qint64 n) { return qMax<qint64>(1, qint64(n * scale)); };
    if (argc > 2)
        selected = argv[2];

    Program program;
    if (!program.start())
        return 1;
    print("remotecontrol_memory_budget", 48, "MB");
    print("commchannel_memory_budget", 8, "MB");
    print("program_rss_at_start", statusMb(program.pid(), "VmRSS"), "MB");

    {
        std::unique_ptr<Flooder> f;
        const qint64 count = scaled(5000000);
        qint64 firstAnswers = 0;
        QElapsedTimer smallFramesClock;
        smallFramesClock.start();
        flood(program, "remotecontrol_flood_small_frames",
              [&](PeerThread &peers) {
                  f.reset(new Flooder(peers.context, program.port, "drive1:KM_WHOAMI:KS_REQUEST\n\n", count, true,
                                      "KM_WHOAMI:KS_ANSWER"));
              },
              [&] { return f && (f->left == 0 || f->closed); },
              [&] {
                  return QStringLiteral("s (%1 requests sent, %2 answered%3)")
                      .arg(count - f->left)
                      .arg(f->answers)
                      .arg(f->closed ? QStringLiteral(", peer closed") : QString());
              },
              [&] { return f->answers.load(); },
              [&] {
                  firstAnswers = f->answers;
              });
        printRate("remotecontrol_flood_small_frames_rate", firstAnswers, smallFramesClock.elapsed() / 1000.0);
        PeerThread cleanup;
        cleanup.run([&] { f.reset(); });
    }
    {
        std::unique_ptr<Flooder> f;
        const qint64 count = scaled(300);
        flood(program, "remotecontrol_flood_1mb_answers",
              [&](PeerThread &peers) {
                  f.reset(new Flooder(peers.context, program.port,
                                      "drive1:KM_SETPROPERTY:KS_REQUEST:Big=" + QByteArray(1000000, 'v') + "\n\n",
                                      count, true, "KM_SETPROPERTY:KS_ANSWER"));
              },
              [&] { return f && (f->left == 0 || f->closed); },
              [&] {
                  return QStringLiteral("s (%1 answers of 1 MB read%2)")
                      .arg(f->answers)
                      .arg(f->closed ? QStringLiteral(", peer closed") : QString());
              },
              [&] { return f->answers.load(); });
        PeerThread cleanup;
        cleanup.run([&] { f.reset(); });
    }
    {
        std::vector<std::unique_ptr<Sleeper>> sleepers;
        std::unique_ptr<Flooder> f;
        const qint64 count = scaled(100);
        flood(program, "remotecontrol_flood_non_readers",
              [&](PeerThread &peers) {
                  for (int i = 0; i < 30; ++i)
                      sleepers.emplace_back(new Sleeper(peers.context, program.port));
                  f.reset(new Flooder(peers.context, program.port,
                                      "drive1:KM_SETPROPERTY:KS_REQUEST:Big=" + QByteArray(1000000, 'w') + "\n\n",
                                      count, true, "KM_SETPROPERTY:KS_ANSWER"));
              },
              [&] { return f && (f->left == 0 || f->closed); },
              [&] {
                  int closed = 0;
                  for (auto &s : sleepers)
                      closed += s->closed ? 1 : 0;
                  return QStringLiteral("s (%1 answers of 1 MB read%2, %3 of 30 non-readers closed)")
                      .arg(f->answers)
                      .arg(f->closed ? QStringLiteral(", sender closed") : QString())
                      .arg(closed);
              },
              [&] { return f->answers.load(); },
              [&] {
                  for (auto &s : sleepers)
                      s->settle();
              });
        PeerThread cleanup;
        cleanup.run([&] {
            sleepers.clear();
            f.reset();
        });
    }
    floodCommChannel(program, "commchannel_flood_binary", false, scaled(qint64(300) << 20));
    floodCommChannel(program, "commchannel_flood_text", true, scaled(qint64(300) << 20));
    {
        std::unique_ptr<Flooder> f;
        const qint64 count = scaled(200000);
        flood(program, "remotecontrol_flood_refused",
              [&](PeerThread &peers) {
                  f.reset(new Flooder(peers.context, program.port,
                                      "Scope:KM_DAQ_CONTROL:KS_REQUEST:1,rec.csv\n\n", count, true,
                                      "KM_DAQ_CONTROL:KS_REJECT"));
              },
              [&] { return f && (f->left == 0 || f->closed); },
              [&] {
                  return QStringLiteral("s (%1 refused requests sent, %2 refusals back)")
                      .arg(count - f->left)
                      .arg(f->answers);
              },
              [&] { return f->answers.load(); });
        PeerThread cleanup;
        cleanup.run([&] { f.reset(); });
    }
    print("program_rss_hwm", statusMb(program.pid(), "VmHWM"), "MB");
    return 0;
}
