// Received frames through the CAN interface module: how many frames per
// second the simulated gateway can push through the module (network driver,
// module thread, host-thread delivery) to one master when it floods as fast
// as the connection takes them, how many are lost, and what that costs in
// CPU time of this process (the gateway's own process not counted). A
// second run emulates a saturated 1 Mbit/s bus and reports the CPU share the
// module needs to follow it. Each flood frame carries its serial number in
// its first four data bytes, so lost and reordered frames are counted. A
// third run plays a send sequence of "send" lines whose data is a value
// macro (script work in the player's own thread, handed over and awaited per
// line) and reports the lines per second the player sends.
#include "simgateway.h"
#include "zorbabelfish.h"
#include "zormodcaninterface.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// The master: counts the received frames and checks their serial numbers.
class Master : public QObject
{
public:
    void take(const ZorMessage &message)
    {
        if (message.msgType() == KM_CAN_FRAME && message.msgState() == KS_INFO) {
            const QByteArray record = message.data().toByteArray();
            if (record.size() != 16 || ZorBabelFish::fromQbytearrayToCanId(record) != 0x123)
                return;
            const quint32 serial = quint8(record[5]) | quint32(quint8(record[6])) << 8
                                   | quint32(quint8(record[7])) << 16 | quint32(quint8(record[8])) << 24;
            if (!clock.isValid()) {
                clock.start();
                cpuStart = std::clock();
            }
            if (serial != expected)
                lost += int(serial - expected);
            expected = serial + 1;
            ++received;
            if (received == target) {
                seconds = clock.nsecsElapsed() / 1e9;
                cpuSeconds = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
            }
        } else if (message.msgId() == openRequest && !message.isRequest()) {
            opened = message.msgState() == KS_ANSWER;
            answered = true;
        }
    }

    void reset(int count)
    {
        target = count;
        received = 0;
        lost = 0;
        expected = 0;
        clock.invalidate();
        seconds = cpuSeconds = 0;
    }

    int openRequest = 0;   // the id of the open request, whose answer counts
    bool answered = false;
    bool opened = false;
    int target = 0;
    int received = 0;
    int lost = 0;
    quint32 expected = 0;
    QElapsedTimer clock;
    std::clock_t cpuStart = 0;
    double seconds = 0;
    double cpuSeconds = 0;
};

// Runs the event loop (sleeping while nothing happens, so the figures
// hold only the work of the module and of the delivery to the master).
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(50);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

using Interface = std::unique_ptr<ZorModCanInterface, ZorModuleDeleter>;

// A CAN interface module at 1 Mbit/s on a gateway started with these
// arguments; null (and said) when the gateway did not start.
Interface interfaceOn(SimGateway &gw, const char *name, const QStringList &gatewayArgs)
{
    if (!gw.start(gatewayArgs)) {
        std::fprintf(stderr, "%s: %s\n", name, qPrintable(gw.errorString()));
        return nullptr;
    }
    Interface module(new ZorModCanInterface(QStringLiteral("CAN1"), QStringLiteral("canusb")));
    module->setProperty(QStringLiteral("Port"), gw.address(), false);
    module->setProperty(QStringLiteral("Baudrate"), QStringLiteral("1M"), false);
    return module;
}

bool run(const char *name, const QStringList &gatewayArgs, int count)
{
    SimGateway gw;
    const Interface module = interfaceOn(gw, name, gatewayArgs);
    if (!module)
        return false;
    Master master;
    QObject::connect(module.get(), &ZorModule::slaveOut, &master, &Master::take);
    module->start();
    const ZorMessage open(KM_COMM_OPEN, KS_REQUEST);
    master.openRequest = open.msgId();
    module->slaveIn(open);
    if (!waitFor([&] { return master.answered; }, 10000) || !master.opened) {
        std::fprintf(stderr, "%s: the interface did not open\n", name);
        return false;
    }

    master.reset(count);
    gw.command(QStringLiteral("FLOOD %1").arg(count));
    waitFor([&] { return master.received >= count; }, 120000);
    master.lost += count - int(master.expected);
    if (master.seconds > 0) {
        std::printf("%s_rate: %.0f frames/s\n", name, master.received / master.seconds);
        std::printf("%s_lost: %d frames\n", name, master.lost);
        std::printf("%s_cpu: %.0f %% of one core\n", name, 100.0 * master.cpuSeconds / master.seconds);
        std::printf("%s_cpu_per_frame: %.2f us\n", name, 1e6 * master.cpuSeconds / master.received);
    } else {
        // The rate and the CPU share run to the last frame: without it there
        // is no figure, only how far the flood came.
        std::printf("%s_rate: failed (%d of %d frames arrived within 120 s)\n", name, master.received, count);
        std::printf("%s_lost: %d frames\n", name, master.lost);
    }
    std::fflush(stdout);
    return master.received == count && master.lost == 0;
}

// Plays a sequence of `lines` send lines, each with a value macro, and
// times them from the play's answer to the transmit answer of the last.
bool runSequence(const char *name, int lines)
{
    SimGateway gw;
    const Interface module = interfaceOn(gw, name, {QStringLiteral("--quiet")});
    if (!module)
        return false;
    QString sequence;
    for (int i = 0; i < lines; ++i)
        sequence += QStringLiteral("send 124h,2,canunsigned16(%1 * 2)\n").arg(i);
    module->setProperty(QStringLiteral("SendSequence0"), sequence, false);
    const ZorMessage open(KM_COMM_OPEN, KS_REQUEST);
    const ZorMessage play(KM_PLAYERCMD_PLAY, KS_REQUEST, QStringLiteral("0"));
    bool opened = false;
    QElapsedTimer clock;
    int sent = 0;
    double seconds = 0;
    QObject receiver;
    QObject::connect(module.get(), &ZorModule::slaveOut, &receiver, [&](const ZorMessage &message) {
        if (message == open && message.msgState() != KS_REQUEST)
            opened = message.msgState() == KS_ANSWER;
        else if (message == play && message.msgState() == KS_ANSWER)
            clock.start();
        else if (message.msgType() == KM_CAN_FRAME && message.msgState() == KS_ANSWER
                 && ZorBabelFish::fromQbytearrayToCanId(message.data().toByteArray()) == 0x124
                 && ++sent == lines)
            seconds = clock.nsecsElapsed() / 1e9;
    });
    module->start();
    module->slaveIn(open);
    if (!waitFor([&] { return opened; }, 10000)) {
        std::fprintf(stderr, "%s: the interface did not open\n", name);
        return false;
    }
    module->slaveIn(play);
    if (!waitFor([&] { return sent >= lines; }, 120000) || seconds <= 0) {
        std::printf("%s_send_lines: failed (%d of %d lines sent)\n", name, sent, lines);
        return false;
    }
    std::printf("%s_send_lines: %.0f lines/s\n", name, lines / seconds);
    std::printf("%s_per_line: %.1f us\n", name, 1e6 * seconds / lines);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bool ok = run("caninterface_flood", {QStringLiteral("--quiet")}, 500000);
    ok = run("caninterface_1mbit_bus", {QStringLiteral("--quiet"), QStringLiteral("--timing"),
                                        QStringLiteral("1000000")},
             16000)
         && ok;
    ok = runSequence("caninterface_sequence", 20000) && ok;
    return ok ? 0 : 1;
}
