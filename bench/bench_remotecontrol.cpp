// Remote-control and communication-channel floods against the program
// itself: build/Quorvane runs as a process of its own with the demo
// project (resources/demo/LiveBus.zorpro, its whole module tree, on the
// simulated CAN bus of run.sh) and the remote-control panel open; every peer
// runs here, in this process, so that what is measured of the program
// (VmRSS from /proc/<pid>/status, sampled every 10 ms from outside) is the
// program's alone. Each flood gets a program started afresh, so that no
// flood profits from memory an earlier one left to the allocator.
//
// During every flood a probe client asks the data log "Scope" for a
// property every 100 ms, in the client form with an id of its own, a
// request the flood never sends, and keeps its slowest answer (a wait still
// open counts as it grows). The window's stalls come from the program's
// stall probe (QUORVANE_STALL_PROBE), which prints the longest gap of a
// 5 ms timer in the GUI thread four times a second; a stall still going on
// when the flood ends counts from the probe's last report on.
//
// Floods (each printed with _rss_peak_growth and _rss_held_growth in MiB
// above the figure before it, _probe_worst in ms, _probe_answers,
// _gui_longest_stall in ms and _seconds; _growth_target names the budget
// the growth is held to; those of a client that reads the replies to its
// requests also with _replied, the share of them that got a reply, an
// answer, a refusal or a failure, in %). drive1 has a property "Big" of
// its own, which the floods of large answers set or read (a property that
// a peer creates is held to the limits of such properties):
//   remotecontrol_flood_small_frames   one client sends 5,000,000 requests
//                                      of 29 bytes as fast as it can and
//                                      reads the answers
//   remotecontrol_flood_1mb_answers    one client sends 300 requests of
//                                      1 MB (a property name of that
//                                      length), each answered with 1 MB
//   remotecontrol_flood_1mb_requests_in_one_write  one client asks 100
//                                      times in one write for a property
//                                      of 1 MB, and reads
//   remotecontrol_flood_new_properties one client sends 100 requests that
//                                      each create a property of
//                                      1,000,000 characters, and reads
//   remotecontrol_flood_own_properties one client sets every property the
//                                      demo's modules have (asked for with
//                                      KM_GETALLPROPERTIES) to 1,000,000
//                                      characters, one request at a time,
//                                      and counts the refusals that say why
//   remotecontrol_flood_31_readers     31 clients each ask once, at the
//                                      same moment, for a property of 1 MB
//                                      and read (31 MB of answers to each)
//   remotecontrol_flood_non_readers    30 clients that never read while a
//                                      31st sends 100 requests of 1 MB and
//                                      reads (100 MB of answers to every
//                                      client)
//   remotecontrol_flood_31_non_readers 31 clients that never read, one of
//                                      which sends the 100 requests of 1 MB
//                                      (it is closed once it is its share
//                                      behind); with the probe every one of
//                                      the 32 slots is taken
//   remotecontrol_flood_notices        one client sends 2,000,000 notices
//                                      (KS_INFO) to "Scope"
//   remotecontrol_flood_notices_all    the same without recipient, so to
//                                      every module
//   commchannel_flood_binary           a device sends 300 MiB as fast as it
//   commchannel_flood_text             can to the channel "Channel" (binary
//                                      mode, then text mode in lines of
//                                      1000 bytes), set up and opened by
//                                      ordinary requests through the remote
//                                      control, which passes the data on to
//                                      the probe (a client that reads)
//   remotecontrol_flood_refused        one write of 200,000 requests the
//                                      remote control refuses
//   remotecontrol_client_flood_infotext  a second remote control of the
//   remotecontrol_client_flood_1mb     program, in client mode with its panel
//   remotecontrol_client_flood_status  open, is connected to a server here
//                                      that sends it 2,000,000 small info
//                                      texts, 300 info texts of 1 MB, or
//                                      2,000,000 status reports
// Targets: every growth under the budget its _growth_target line names
// (printed from the program's constants; at most 100 MB), the probe
// answered within 1 s throughout (about 2 s in the 31_non_readers flood,
// whose sender asks and never reads: a client waiting for its reply is
// waited for that long before the others go on without it), the window's
// longest stall under 100 ms
// in the refused flood, every request replied to (100 %). Sizes can be
// scaled with the first argument (a factor, 1 by default) when a slow
// machine needs it; the figures say what was sent. A second argument runs
// only the floods whose names hold it.
#include "simgateway.h"
#include "zormodcommchannelstates.h"
#include "zormodremotecontrol.h"
#include "zormodule.h"
#include "zortestutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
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

const double MiB = 1 << 20;
// How often the program's stall probe reports.
const qint64 StallReportMs = 250;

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

// A field of /proc/<pid>/status in MiB (VmRSS, VmHWM); -1 when gone.
double statusMiB(qint64 pid, const char *field)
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

// Bytes the system holds for the loopback connection from remotePort to
// localPort that its owner has not read yet (/proc/net/tcp); -1 when there
// is no such connection.
qint64 unreadBytes(quint16 localPort, quint16 remotePort)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray local = QByteArray("0100007F:") + QByteArray::number(localPort, 16).toUpper().rightJustified(4, '0');
    const QByteArray remote = QByteArray("0100007F:") + QByteArray::number(remotePort, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields.at(1) == local && fields.at(2) == remote)
            return fields.at(4).split(':').value(1).toLongLong(nullptr, 16);
    }
    return -1;
}

// The program with the demo project, its simulated bus and the remote
// control on a port of its own; with clientOf set, a second remote control
// ("RemoteClient", its panel open) connects to that port as a client.
class Program
{
public:
    // `big` is the value of drive1's own property "Big", which the floods
    // of large answers set or read (a property the module has: one a peer
    // created would be held to the limits of such properties).
    bool start(quint16 clientOf = 0, const QString &big = QStringLiteral("x"))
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
        const int drive = project.indexOf(QStringLiteral("label=\"drive1\""));
        const int properties = project.indexOf(QStringLiteral("<properties>"), drive);
        if (drive < 0 || properties < 0)
            return false;
        project.insert(properties + 12, QStringLiteral("<Big>%1</Big>").arg(big));
        if (clientOf != 0) {
            const int channel = project.indexOf(QStringLiteral("<module type=\"commchannel\" label=\"Channel\""));
            if (channel < 0)
                return false;
            project.insert(channel, QStringLiteral("<module type=\"remotecontrol\" label=\"RemoteClient\" "
                                                   "description=\"Client of another server\" panelVisible=\"1\">"
                                                   "<properties><RemoteControlMode>1</RemoteControlMode>"
                                                   "<RemoteControlConnection>127.0.0.1:%1</RemoteControlConnection>"
                                                   "</properties></module>\n  ")
                                        .arg(clientOf));
        }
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
    void markStall()
    {
        longestStall = 0;
        sinceReport.start();
    }
    // The longest stall since markStall(), one still going on included: the
    // probe reports at its first tick after StallReportMs, so the window
    // has not ticked for at least the time since its last report less that.
    qint64 stall()
    {
        readOutput();
        return qMax(longestStall, sinceReport.elapsed() - StallReportMs);
    }

    const quint16 port = freePort();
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
                sinceReport.start();
                longestStall = qMax<qint64>(longestStall, line.mid(19).split(' ').value(0).toLongLong());
            }
        }
    }

    QTemporaryDir dir;
    SimGateway gateway;
    QProcess process;
    QByteArray partial;
    int ticks = 0;
    qint64 longestStall = 0;
    QElapsedTimer sinceReport;
};

// The highest VmRSS of the program while it lives, every 10 ms.
class RssSampler
{
public:
    explicit RssSampler(qint64 pid) : pid(pid), before(statusMiB(pid, "VmRSS"))
    {
        peak = before;
        thread = std::thread([this] {
            while (running) {
                const double now = statusMiB(this->pid, "VmRSS");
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

// Writes copies of `frame` to a socket as fast as it takes them, as long
// as `left` says more are to go.
class Pump
{
public:
    Pump(QTcpSocket *socket, QObject *context, const QByteArray &frame, std::atomic<qint64> &left)
        : left(left), socket(socket), frame(frame)
    {
        QObject::connect(socket, &QTcpSocket::bytesWritten, context, [this] { fill(); });
    }
    void fill()
    {
        while (left > 0 && socket->state() == QAbstractSocket::ConnectedState
               && socket->bytesToWrite() < (256 << 10)) {
            const qint64 n = qMin<qint64>(left, qMax(1, (64 << 10) / frame.size()));
            socket->write(frame.repeated(int(n)));
            left -= n;
        }
    }

private:
    std::atomic<qint64> &left;
    QTcpSocket *socket;
    QByteArray frame;
};

// A client that writes `count` copies of `frame`; reads what comes back
// unless told not to, counting the answers that hold `answer`.
class Flooder
{
public:
    Flooder(QObject *context, quint16 port, const QByteArray &frame, qint64 count, bool reads,
            const QByteArray &answer = QByteArray(), const QByteArray &failure = QByteArray())
        : toSend(count), answer(answer), failure(failure)
    {
        socket = new QTcpSocket(context);
        pump.reset(new Pump(socket, context, frame, toSend));
        if (!reads)
            socket->setReadBufferSize(1);
        QObject::connect(socket, &QTcpSocket::connected, context, [this] {
            localPort = socket->localPort();
            pump->fill();
        });
        if (reads)
            QObject::connect(socket, &QTcpSocket::readyRead, context, [this] { read(); });
        QObject::connect(socket, &QTcpSocket::disconnected, context, [this] { closed = true; });
        socket->connectToHost(QHostAddress::LocalHost, port);
    }
    qint64 left() const { return toSend; }
    std::atomic<qint64> received{0};
    std::atomic<qint64> answers{0};
    std::atomic<qint64> failures{0};
    std::atomic<bool> closed{false};
    std::atomic<quint16> localPort{0};

private:
    void read()
    {
        const QByteArray bytes = socket->readAll();
        received += bytes.size();
        if (answer.isEmpty())
            return;
        tail += bytes;
        const auto count = [this](const QByteArray &pattern) {
            int pos = 0;
            int at;
            qint64 found = 0;
            while (!pattern.isEmpty() && (at = tail.indexOf(pattern, pos)) >= 0) {
                ++found;
                pos = at + pattern.size();
            }
            return found;
        };
        answers += count(answer);
        failures += count(failure);
        tail = tail.right(qMax(0, qMax(answer.size(), failure.size()) - 1));
    }
    std::atomic<qint64> toSend;
    QTcpSocket *socket = nullptr;
    std::unique_ptr<Pump> pump;
    QByteArray answer;
    QByteArray failure;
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
    // After the flood, in its thread: reads what waits from now on, to
    // learn whether the program closed the connection (a socket that is
    // not read does not notice).
    void startReading(QObject *context)
    {
        socket->setReadBufferSize(0);
        QObject::connect(socket, &QTcpSocket::readyRead, context, [this] { socket->readAll(); });
        socket->readAll();
        if (socket->state() == QAbstractSocket::UnconnectedState)
            closed = true;
    }
    std::atomic<bool> closed{false};

private:
    QTcpSocket *socket = nullptr;
};

// A client that asks the modules for all their properties, then sets each
// of them to `chars` characters, one request at a time, and counts how each
// was replied to.
class OwnPropertySetter
{
public:
    OwnPropertySetter(QObject *context, quint16 port, int chars) : value(chars, 'o')
    {
        socket = new QTcpSocket(context);
        QObject::connect(socket, &QTcpSocket::connected, context,
                         [this] { socket->write("zorclient:" + QByteArray::number(ListId) + ":bench::KM_GETALLPROPERTIES:KS_REQUEST\n\n"); });
        QObject::connect(socket, &QTcpSocket::readyRead, context, [this] { read(); });
        QObject::connect(socket, &QTcpSocket::disconnected, context, [this] { closed = true; });
        // The list is complete once the modules' answers stop coming.
        quiet = new QTimer(context);
        quiet->setSingleShot(true);
        QObject::connect(quiet, &QTimer::timeout, context, [this] { next(); });
        socket->connectToHost(QHostAddress::LocalHost, port);
    }
    std::atomic<int> properties{0};
    std::atomic<int> taken{0};
    std::atomic<int> refusedWithReason{0};
    std::atomic<int> refusedSilently{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> closed{false};

private:
    // Ids of its own, apart from the probe's (every client hears every reply).
    static constexpr qint64 ListId = 1800000000;
    void read()
    {
        tail += socket->readAll();
        int end;
        while ((end = tail.indexOf("\n\n")) >= 0) {
            frame(tail.left(end));
            tail.remove(0, end + 2);
        }
    }
    void frame(const QByteArray &text)
    {
        // zorclient:<id>:<origin>:<recipient>:<type>:<state>:<data>
        const QList<QByteArray> head = text.left(256).split(':');
        if (head.size() < 6 || head.at(0) != "zorclient")
            return;
        const qint64 id = head.at(1).toLongLong();
        const QByteArray state = head.at(5);
        if (id == ListId && head.at(4) == "KM_GETALLPROPERTIES" && state == "KS_ANSWER") {
            const int data = text.indexOf(":KS_ANSWER:") + 11;
            for (const QByteArray &line : text.mid(data).split('\n'))
                if (line.contains('='))
                    keys << qMakePair(head.at(2), ZorModule::propertyKey(QString::fromLatin1(line.left(line.indexOf('=')))).toLatin1());
            quiet->start(2000);
        } else if (id == asked && state != "KS_REQUEST" && state != "KS_INFO" && state != "KS_WAITING") {
            if (state == "KS_ANSWER")
                ++taken;
            else if (text.contains("refused"))
                ++refusedWithReason;
            else
                ++refusedSilently;
            next();
        }
    }
    void next()
    {
        if (keys.isEmpty()) {
            finished = true;
            return;
        }
        const auto [label, key] = keys.takeFirst();
        ++properties;
        asked = ListId + properties;
        socket->write("zorclient:" + QByteArray::number(asked) + ":bench:" + label + ":KM_SETPROPERTY:KS_REQUEST:" + key
                      + '=' + value + "\n\n");
    }
    QTcpSocket *socket = nullptr;
    QTimer *quiet = nullptr;
    QByteArray tail;
    QList<QPair<QByteArray, QByteArray>> keys;
    qint64 asked = 0;
    const QByteArray value;
};

// In the flood thread: lets every sleeper read for at most 3 s, or until
// the program has closed them all.
void settle(QObject *context, std::vector<std::unique_ptr<Sleeper>> &sleepers)
{
    for (auto &s : sleepers)
        s->startReading(context);
    QElapsedTimer clock;
    clock.start();
    const auto allClosed = [&] {
        for (auto &s : sleepers)
            if (!s->closed)
                return false;
        return true;
    };
    while (!allClosed() && clock.elapsed() < 3000)
        spin(20);
}

// A server the program's remote control connects to as a client: once
// told, it writes `count` copies of `frame` as fast as the connection takes
// them, and reads (and drops) what the program sends.
class FloodServer
{
public:
    explicit FloodServer(QObject *context) : context(context)
    {
        server = new QTcpServer(context);
        server->listen(QHostAddress::LocalHost, 0);
        port = server->serverPort();
        QObject::connect(server, &QTcpServer::newConnection, context, [this] {
            while (QTcpSocket *s = server->nextPendingConnection()) {
                if (socket) {
                    s->abort();
                    continue;
                }
                socket = s;
                peerPort = s->peerPort();
                QObject::connect(s, &QTcpSocket::readyRead, this->context, [s] { s->readAll(); });
                QObject::connect(s, &QTcpSocket::disconnected, this->context, [this] { closed = true; });
                startPump();
            }
        });
    }
    // In its thread.
    void flood(const QByteArray &newFrame, qint64 count)
    {
        frame = newFrame;
        left = count;
        startPump();
    }
    quint16 port = 0;
    std::atomic<quint16> peerPort{0};
    std::atomic<bool> closed{false};
    // Copies still to go; -1 until told to flood.
    std::atomic<qint64> left{-1};

private:
    void startPump()
    {
        if (!socket || frame.isEmpty() || pump)
            return;
        pump.reset(new Pump(socket, context, frame, left));
        pump->fill();
    }

    QObject *context;
    QTcpServer *server = nullptr;
    QTcpSocket *socket = nullptr;
    std::unique_ptr<Pump> pump;
    QByteArray frame;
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

// The budget a flood's growth is held to.
struct Target
{
    const char *budget = "";
    double mib = 0;
};
const Target RemoteControlBudget{"remote-control budget", ZorModRemoteControl::MemoryBudgetBytes / MiB};
// The channel's data passes through the remote control on its way to the
// clients: its share counts with the channel's own.
const Target ChannelAndRemoteControlBudget{
    "communication-channel budget plus the remote-control budget",
    (CommChannelStates::CommRoot::MemoryBudgetBytes + ZorModRemoteControl::MemoryBudgetBytes) / MiB};

// One flood against a program started for it alone. Everything but the
// probe runs in the flood thread: `prepare` before the program starts (it
// returns the port a remote control of the program is to connect to as a
// client, or 0), `begin` once it is up and `finish` when the flood is
// over; `release` deletes the peers once the thread has ended (and their
// sockets with it). `done` tells when the flood has
// been sent; `progress` changes as long as the program still works on it.
struct Flood
{
    QByteArray name;
    Target target;
    bool stallTarget = false;
    // drive1's property "Big" in the program.
    QString big = QStringLiteral("x");
    // The share of its requests a flood got a reply to (an answer, a
    // refusal or a failure), in %; null for floods of notices.
    std::function<double()> replied;
    std::function<quint16(QObject *context)> prepare;
    std::function<void(QObject *context, quint16 port)> begin;
    std::function<bool()> done;
    std::function<QString()> what;
    std::function<qint64()> progress;
    std::function<void(QObject *context)> finish;
    std::function<void()> release;
    qint64 timeoutMs = 300000;
};

// The floods to run: all, or those whose name holds the second argument.
QByteArray selected;

void run(const Flood &flood)
{
    if (!selected.isEmpty() && !flood.name.contains(selected))
        return;
    Program program;
    std::unique_ptr<RssSampler> rss;
    qint64 stall = 0;
    qint64 worst = 0;
    int answered = 0;
    double replied = -1;
    bool probeClosed = false;
    QString what;
    QElapsedTimer clock;
    auto floodThread = std::make_unique<PeerThread>();
    quint16 clientOf = 0;
    if (flood.prepare)
        floodThread->run([&] { clientOf = flood.prepare(floodThread->context); });
    if (!program.start(clientOf, flood.big)) {
        std::fprintf(stderr, "%s: the program did not start\n", flood.name.constData());
        floodThread.reset();
        if (flood.release)
            flood.release();
        return;
    }
    {
        PeerThread probeThread;
        std::unique_ptr<Prober> prober;
        probeThread.run([&] { prober.reset(new Prober(probeThread.context, program.port)); });
        spin(500);
        rss.reset(new RssSampler(program.pid()));
        program.markStall();
        clock.start();
        floodThread->run([&] { flood.begin(floodThread->context, program.port); });
        while (!flood.done() && clock.elapsed() < flood.timeoutMs && program.running())
            spin(50);
        // What the program still has to take in or answer, with the probe
        // still asking.
        qint64 last = -1;
        while (flood.progress && flood.progress() != last && clock.elapsed() < flood.timeoutMs) {
            last = flood.progress();
            spin(1000);
        }
        spin(1000);
        stall = program.stall();
        worst = prober->worstMs;
        answered = prober->answered;
        probeClosed = prober->closed;
        probeThread.run([&] { prober.reset(); });
        if (flood.finish)
            floodThread->run([&] { flood.finish(floodThread->context); });
        what = flood.what();
        if (flood.replied)
            replied = flood.replied();
    }
    floodThread.reset();
    // The flood thread has ended, and its sockets with it.
    const double seconds = clock.elapsed() / 1000.0;
    if (flood.release)
        flood.release();
    spin(2000);
    const double held = statusMiB(program.pid(), "VmRSS");
    rss->stop();
    const QByteArray &name = flood.name;
    print(name + "_rss_peak_growth", rss->peak - rss->before, "MiB");
    print(name + "_rss_held_growth", held - rss->before, "MiB");
    print(name + "_growth_target", flood.target.mib, qPrintable(QStringLiteral("MiB (%1)").arg(QLatin1String(flood.target.budget))));
    print(name + "_probe_worst", double(worst), probeClosed ? "ms (probe closed)" : "ms");
    print(name + "_probe_answers", answered, "answers");
    print(name + "_gui_longest_stall", double(stall), "ms");
    if (replied >= 0)
        print(name + "_replied", replied, "%");
    if (flood.stallTarget)
        print(name + "_gui_longest_stall_target", 100, "ms");
    print(name + "_seconds", seconds, qPrintable(what));
}

// A flood of `count` copies of `frame` from one client that reads, each
// holding `requests` requests (1 by default); `answer` and `failure` are
// what the replies to them hold.
Flood clientFlood(const QByteArray &name, const QByteArray &frame, qint64 count, const QByteArray &answer,
                  const char *counted, std::shared_ptr<std::unique_ptr<Flooder>> f,
                  const QByteArray &failure = QByteArray(), int requests = 1)
{
    Flood flood;
    flood.name = name;
    flood.target = RemoteControlBudget;
    flood.begin = [=](QObject *context, quint16 port) {
        f->reset(new Flooder(context, port, frame, count, true, answer, failure));
    };
    flood.done = [=] { return *f && ((*f)->left() == 0 || (*f)->closed); };
    flood.what = [=] {
        return QStringLiteral("s (%1 sent, %2 %3, %4 failed%5)")
            .arg((count - (*f)->left()) * requests)
            .arg((*f)->answers)
            .arg(QLatin1String(counted))
            .arg((*f)->failures)
            .arg((*f)->closed ? QStringLiteral(", peer closed") : QString());
    };
    flood.progress = [=] { return (*f)->answers + (*f)->failures; };
    flood.replied = [=] { return 100.0 * ((*f)->answers + (*f)->failures) / double(count * requests); };
    flood.release = [=] { f->reset(); };
    return flood;
}

// What a client of the program sent that the program has not read yet.
qint64 unreadFrom(const Flooder &f, quint16 port)
{
    return unreadBytes(port, f.localPort);
}

// 30 clients that never read, and one that sends `count` requests of 1 MB
// (each answered with 1 MB to every client) and reads them or not.
Flood nonReaderFlood(const QByteArray &name, bool senderReads, qint64 count)
{
    struct Peers
    {
        std::vector<std::unique_ptr<Sleeper>> sleepers;
        std::unique_ptr<Flooder> sender;
    };
    auto peers = std::make_shared<Peers>();
    Flood flood;
    flood.name = name;
    flood.target = RemoteControlBudget;
    flood.begin = [=](QObject *context, quint16 port) {
        for (int i = 0; i < 30; ++i)
            peers->sleepers.emplace_back(new Sleeper(context, port));
        peers->sender.reset(new Flooder(context, port,
                                        "drive1:KM_GETPROPERTY:KS_REQUEST:Big" + QByteArray(1000000, 'w') + "\n\n",
                                        count, senderReads, "drive1:KM_GETPROPERTY:KS_ANSWER:Bigw",
                                        "drive1:KM_GETPROPERTY:KS_FAIL"));
    };
    flood.done = [=] { return peers->sender && (peers->sender->left() == 0 || peers->sender->closed); };
    if (senderReads) {
        flood.progress = [=] { return peers->sender->answers + peers->sender->failures; };
        flood.replied = [=] { return 100.0 * (peers->sender->answers + peers->sender->failures) / double(count); };
    }
    flood.finish = [=](QObject *context) { settle(context, peers->sleepers); };
    flood.what = [=] {
        int closed = 0;
        for (auto &s : peers->sleepers)
            closed += s->closed ? 1 : 0;
        const Flooder &f = *peers->sender;
        return (senderReads ? QStringLiteral("s (%1 answers of 1 MB read, %2 failed").arg(f.answers).arg(f.failures)
                            : QStringLiteral("s (%1 requests of 1 MB sent by a client that does not read")
                                  .arg(count - f.left()))
               + QStringLiteral("%1, %2 of the 30 others closed)")
                     .arg(f.closed ? QStringLiteral(", the sender was closed") : QString())
                     .arg(closed);
    };
    flood.release = [=] {
        peers->sleepers.clear();
        peers->sender.reset();
    };
    return flood;
}

// 31 clients that each ask once, at the same moment, for drive1's property
// of 1 MB and read (every answer goes to every client: 31 MB to each), each
// with an id of its own by which it knows its answer.
Flood readersFlood(const QByteArray &name)
{
    auto readers = std::make_shared<std::vector<std::unique_ptr<Flooder>>>();
    Flood flood;
    flood.name = name;
    flood.target = RemoteControlBudget;
    flood.big = QString(1000000, QLatin1Char('b'));
    flood.begin = [=](QObject *context, quint16 port) {
        for (int i = 0; i < 31; ++i) {
            const QByteArray id = QByteArray::number(1700000000 + i);
            readers->emplace_back(new Flooder(context, port,
                                              "zorclient:" + id + ":r:drive1:KM_GETPROPERTY:KS_REQUEST:Big\n\n", 1,
                                              true, "zorclient:" + id + ":drive1:drive1:KM_GETPROPERTY:KS_ANSWER:",
                                              "zorclient:" + id + ":drive1:drive1:KM_GETPROPERTY:KS_FAIL:"));
        }
    };
    const auto count = [=](auto what) {
        int n = 0;
        for (auto &r : *readers)
            n += what(*r) ? 1 : 0;
        return n;
    };
    flood.done = [=] { return count([](const Flooder &r) { return r.answers + r.failures > 0 || r.closed; }) == 31; };
    flood.progress = [=] { return count([](const Flooder &r) { return r.answers + r.failures > 0; }); };
    flood.replied = [=] { return 100.0 * count([](const Flooder &r) { return r.answers + r.failures > 0; }) / 31; };
    flood.what = [=] {
        return QStringLiteral("s (31 clients asked for 1 MB at once: %1 got their answer, %2 closed before it)")
            .arg(count([](const Flooder &r) { return r.answers > 0; }))
            .arg(count([](const Flooder &r) { return r.closed && r.answers + r.failures == 0; }));
    };
    flood.release = [=] { readers->clear(); };
    return flood;
}

Flood noticeFlood(const QByteArray &name, const QByteArray &frame, qint64 count)
{
    auto f = std::make_shared<std::unique_ptr<Flooder>>();
    auto port = std::make_shared<quint16>(0);
    Flood flood;
    flood.name = name;
    flood.target = RemoteControlBudget;
    flood.begin = [=](QObject *context, quint16 programPort) {
        *port = programPort;
        f->reset(new Flooder(context, programPort, frame, count, true));
    };
    flood.done = [=] { return *f && ((*f)->left() == 0 || (*f)->closed); };
    flood.progress = [=] { return unreadFrom(**f, *port); };
    flood.what = [=] {
        return QStringLiteral("s (%1 notices sent, %2 bytes of them left unread%3)")
            .arg(count - (*f)->left())
            .arg(qMax<qint64>(0, unreadFrom(**f, *port)))
            .arg((*f)->closed ? QStringLiteral(", peer closed") : QString());
    };
    flood.release = [=] { f->reset(); };
    return flood;
}

Flood serverFlood(const QByteArray &name, const QByteArray &frame, qint64 count)
{
    auto server = std::make_shared<std::unique_ptr<FloodServer>>();
    Flood flood;
    flood.name = name;
    flood.target = RemoteControlBudget;
    flood.prepare = [=](QObject *context) {
        server->reset(new FloodServer(context));
        return (*server)->port;
    };
    flood.begin = [=](QObject *, quint16) { (*server)->flood(frame, count); };
    flood.done = [=] { return (*server)->left == 0 || (*server)->closed; };
    flood.progress = [=] { return unreadBytes((*server)->peerPort, (*server)->port); };
    flood.what = [=] {
        return QStringLiteral("s (%1 messages sent, %2 bytes of them left unread%3)")
            .arg(count - qMax<qint64>(0, (*server)->left))
            .arg(qMax<qint64>(0, unreadBytes((*server)->peerPort, (*server)->port)))
            .arg((*server)->closed ? QStringLiteral(", program closed the connection") : QString());
    };
    flood.release = [=] { server->reset(); };
    return flood;
}

Flood commChannelFlood(const QByteArray &name, bool text, qint64 total)
{
    auto device = std::make_shared<std::unique_ptr<Device>>();
    Flood flood;
    flood.name = name;
    flood.target = ChannelAndRemoteControlBudget;
    flood.begin = [=](QObject *context, quint16 programPort) {
        device->reset(new Device(context, total, text));
        const quint16 port = (*device)->port;
        // Set up and opened by ordinary requests, from a thread of their own.
        std::thread([port, text, programPort] {
            const QByteArray mode = text ? "0" : "1";
            request(programPort, "Channel:KM_SETPROPERTY:KS_REQUEST:CommChannel=127.0.0.1:" + QByteArray::number(port),
                    "KM_SETPROPERTY:KS_ANSWER");
            request(programPort, "Channel:KM_SETPROPERTY:KS_REQUEST:Mode=" + mode, "KM_SETPROPERTY:KS_ANSWER");
            request(programPort, "Channel:KM_COMM_OPEN:KS_REQUEST", "KM_COMM_OPEN:KS_ANSWER");
        }).detach();
    };
    flood.done = [=] { return *device && ((*device)->sent >= total || (*device)->closed); };
    flood.what = [=] {
        return QStringLiteral("s (%1 MiB sent%2)")
            .arg((*device)->sent / MiB, 0, 'f', 1)
            .arg((*device)->closed ? QStringLiteral(", device closed") : QString());
    };
    flood.release = [=] { device->reset(); };
    return flood;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double scale = argc > 1 ? qBound(0.001, QByteArray(argv[1]).toDouble(), 1.0) : 1.0;
    auto scaled = [scale](qint64 n) { return qMax<qint64>(1, qint64(n * scale)); };
    if (argc > 2)
        selected = argv[2];

    print("remotecontrol_memory_budget", ZorModRemoteControl::MemoryBudgetBytes / MiB, "MiB");
    print("commchannel_memory_budget", CommChannelStates::CommRoot::MemoryBudgetBytes / MiB, "MiB");

    {
        // The rate at which the answers came back, until the flood was over.
        auto f = std::make_shared<std::unique_ptr<Flooder>>();
        QElapsedTimer clock;
        qint64 answers = 0;
        double seconds = 0;
        Flood flood = clientFlood("remotecontrol_flood_small_frames", "drive1:KM_WHOAMI:KS_REQUEST\n\n",
                                  scaled(5000000), "KM_WHOAMI:KS_ANSWER", "answered", f, "KM_WHOAMI:KS_FAIL");
        const auto begin = flood.begin;
        flood.begin = [&, begin](QObject *context, quint16 port) {
            clock.start();
            begin(context, port);
        };
        flood.finish = [&](QObject *) {
            answers = (*f)->answers;
            seconds = clock.elapsed() / 1000.0;
        };
        run(flood);
        if (answers > 0 && seconds > 0)
            print("remotecontrol_flood_small_frames_rate", answers / seconds, "answers/s");
    }
    // A property name of 1 MB: the answer repeats it.
    run(clientFlood("remotecontrol_flood_1mb_answers",
                    "drive1:KM_GETPROPERTY:KS_REQUEST:Big" + QByteArray(1000000, 'v') + "\n\n", scaled(300),
                    "drive1:KM_GETPROPERTY:KS_ANSWER:Bigv", "answers of 1 MB read",
                    std::make_shared<std::unique_ptr<Flooder>>(), "drive1:KM_GETPROPERTY:KS_FAIL"));
    {
        // 100 requests for a property of 1 MB in one write: small requests
        // whose answers are large.
        Flood flood = clientFlood("remotecontrol_flood_1mb_requests_in_one_write",
                                  "drive1:KM_GETPROPERTY:KS_REQUEST:Big\n\n", scaled(100),
                                  "drive1:KM_GETPROPERTY:KS_ANSWER:Big=", "answers of 1 MB read",
                                  std::make_shared<std::unique_ptr<Flooder>>(), "drive1:KM_GETPROPERTY:KS_FAIL:");
        flood.big = QString(1000000, QLatin1Char('b'));
        run(flood);
    }
    {
        // 100 new properties of 1,000,000 characters, each a key of its own.
        QByteArray frames;
        for (int i = 0; i < scaled(100); ++i)
            frames += "drive1:KM_SETPROPERTY:KS_REQUEST:Grow" + QByteArray::number(i) + '=' + QByteArray(1000000, 'g')
                      + "\n\n";
        run(clientFlood("remotecontrol_flood_new_properties", frames, 1, "drive1:KM_SETPROPERTY:KS_ANSWER:Grow",
                        "answered", std::make_shared<std::unique_ptr<Flooder>>(), "drive1:KM_SETPROPERTY:KS_FAIL:",
                        int(scaled(100))));
    }
    {
        auto setter = std::make_shared<std::unique_ptr<OwnPropertySetter>>();
        Flood flood;
        flood.name = "remotecontrol_flood_own_properties";
        flood.target = RemoteControlBudget;
        flood.begin = [=](QObject *context, quint16 port) { setter->reset(new OwnPropertySetter(context, port, 1000000)); };
        flood.done = [=] { return *setter && ((*setter)->finished || (*setter)->closed); };
        flood.what = [=] {
            const OwnPropertySetter &s = **setter;
            return QStringLiteral("s (%1 properties of the modules set to 1,000,000 characters: %2 taken, %3 refused "
                                  "with the reason, %4 refused without%5)")
                .arg(int(s.properties))
                .arg(int(s.taken))
                .arg(int(s.refusedWithReason))
                .arg(int(s.refusedSilently))
                .arg(s.closed ? QStringLiteral(", peer closed") : QString());
        };
        flood.replied = [=] {
            const OwnPropertySetter &s = **setter;
            return s.properties ? 100.0 * (s.taken + s.refusedWithReason + s.refusedSilently) / s.properties : 0.0;
        };
        flood.release = [=] { setter->reset(); };
        run(flood);
    }
    run(readersFlood("remotecontrol_flood_31_readers"));
    run(nonReaderFlood("remotecontrol_flood_non_readers", true, scaled(100)));
    run(nonReaderFlood("remotecontrol_flood_31_non_readers", false, scaled(100)));
    run(noticeFlood("remotecontrol_flood_notices", "Scope:KM_STATUS:KS_INFO:1\n\n", scaled(2000000)));
    run(noticeFlood("remotecontrol_flood_notices_all", ":KM_STATUS:KS_INFO:1\n\n", scaled(2000000)));
    run(commChannelFlood("commchannel_flood_binary", false, scaled(qint64(300) << 20)));
    run(commChannelFlood("commchannel_flood_text", true, scaled(qint64(300) << 20)));
    {
        Flood flood = clientFlood("remotecontrol_flood_refused", "Scope:KM_DAQ_CONTROL:KS_REQUEST:1,rec.csv\n\n",
                                  scaled(200000), "KM_DAQ_CONTROL:KS_REJECT", "refusals back",
                                  std::make_shared<std::unique_ptr<Flooder>>(), "KM_DAQ_CONTROL:KS_FAIL");
        flood.stallTarget = true;
        run(flood);
    }
    run(serverFlood("remotecontrol_client_flood_infotext", "Scope:KM_INFOTEXT:KS_INFO:Sampling 3 channels\n\n",
                    scaled(2000000)));
    run(serverFlood("remotecontrol_client_flood_1mb", "Scope:KM_INFOTEXT:KS_INFO:" + QByteArray(1000000, 'i') + "\n\n",
                    scaled(300)));
    run(serverFlood("remotecontrol_client_flood_status", "Scope:KM_STATUS:KS_INFO:1\n\n", scaled(2000000)));
    return 0;
}
