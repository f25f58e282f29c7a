/*
 * Runs a local TCP server on a thread of its own that floods one client with received-frame lines.
 * listen() starts the thread and polls until run() has bound a port; run() then owns the server,
 * socket and timers on that thread, while other threads read the atomic counters and, under the
 * mutex, received(). A 1 ms timer writes the frames that the elapsed time makes due, and a 20 ms
 * timer quits on interruption and resumes reading.
 */
#include "floodgateway.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Unread bytes a client may have before frames are skipped.
const qint64 floodGatewayBacklogBytes = 4 << 20;
const int floodGatewayTickMs = 1;

// Writes 26 characters with no terminator: "t1238", the serial's four bytes lowest first, four
// zero bytes, serial/200 as four hex digits, then CR. For example, serial 1000 (3e8h) gives
// "e803000000000000" and stamp "0005".
void appendFloodLine(QByteArray &out, quint32 serial)
{
    static const char digits[] = "0123456789abcdef";
    char line[26] = "t1238";
    int at = 5;
    for (int i = 0; i < 8; ++i) {
        const quint8 byte = i < 4 ? quint8(serial >> (8 * i)) : 0;
        line[at++] = digits[byte >> 4];
        line[at++] = digits[byte & 15];
    }
    const quint16 stamp = quint16(serial / 200);
    for (int shift = 12; shift >= 0; shift -= 4)
        line[at++] = digits[(stamp >> shift) & 15];
    line[at++] = '\r';
    out.append(line, at);
}

} // namespace

FloodGateway::FloodGateway(int framesPerSecond, int durationMs)
    : m_rate(framesPerSecond)
    , m_durationMs(durationMs)
{
}

FloodGateway::~FloodGateway()
{
    // Both of run()'s timers also check this flag, so the flood stops and the loop quits from
    // inside the thread as well.
    requestInterruption();
    quit();
    wait();
    // The thread's end, as the thread checker can see it: QThread's wait
    // orders it by Qt's own locks, which it cannot.
    (void)m_ran.load(std::memory_order_acquire);
}

bool FloodGateway::listen()
{
    start();
    QDeadlineTimer deadline(10000);
    // Ends early when run() has already returned because it could not listen.
    while (!m_listening.load() && isRunning() && !deadline.hasExpired())
        QThread::msleep(1);
    return m_listening.load();
}

QByteArray FloodGateway::received() const
{
    std::lock_guard<std::mutex> lock(m_receivedMutex);
    return m_received;
}

QString FloodGateway::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port.load());
}

void FloodGateway::run()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        m_ran.store(true, std::memory_order_release);
        return;
    }
    // Port 0 lets the system choose a free port; the port is stored before the flag that listen()
    // polls.
    m_port = server.serverPort();
    m_listening = true;

    QPointer<QTcpSocket> client;
    QByteArray opening;
    QElapsedTimer clock;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(floodGatewayTickMs);
    quint32 serial = 0;

    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *next = server.nextPendingConnection();
        // A second client, or any client that arrives after the flood began, is dropped at once.
        if (client || m_started.load()) {
            next->abort();
            next->deleteLater();
            return;
        }
        client = next;
        QObject::connect(client, &QTcpSocket::readyRead, [&] {
            // Not reading: the socket takes at most a byte from the system.
            if (m_started.load() && !m_reading.load()) {
                client->setReadBufferSize(1);
                return;
            }
            const QByteArray bytes = client->readAll();
            if (m_started.load()) {
                std::lock_guard<std::mutex> lock(m_receivedMutex);
                m_received += bytes;
                return;
            }
            opening += bytes;
            // The flood begins once the client has gone on the bus.
            if (opening.startsWith("O\r") || opening.contains("\rO\r")) {
                m_started = true;
                clock.start();
                tick.start();
            }
        });
    });
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!client || isInterruptionRequested()) {
            tick.stop();
            return;
        }
        // Due frames are what the rate allows by now, less those already sent or skipped. For
        // example, 100000 frames/s at 3 ms allows 300; with 250 done, 50 go out. Capping elapsed
        // at the duration caps the total.
        const qint64 elapsed = qMin<qint64>(clock.elapsed(), m_durationMs);
        const qint64 due = m_rate * elapsed / 1000 - (m_sent.load() + m_skipped.load());
        if (due > 0) {
            // Skipped frames still use up serials, so the client sees a gap in the numbers.
            if (client->bytesToWrite() > floodGatewayBacklogBytes) {
                m_skipped += due;
                serial += quint32(due);
            } else {
                QByteArray batch;
                batch.reserve(int(due) * 25);
                for (qint64 i = 0; i < due; ++i)
                    appendFloodLine(batch, serial++);
                client->write(batch);
                m_sent += due;
            }
        }
        if (elapsed >= m_durationMs) {
            tick.stop();
            client->flush();
            m_finished = true;
        }
    });

    QTimer interruption;
    interruption.setInterval(20);
    QObject::connect(&interruption, &QTimer::timeout, [&] {
        if (isInterruptionRequested())
            quit();
        // Reading again: what the socket and the system hold comes in.
        if (client && m_reading.load() && client->readBufferSize() != 0) {
            // A size of 0 lifts the one-byte limit set in readyRead.
            client->setReadBufferSize(0);
            std::lock_guard<std::mutex> lock(m_receivedMutex);
            m_received += client->readAll();
        }
    });
    interruption.start();
    exec();
    if (client)
        client->abort();
    // This release store pairs with the destructor's acquire load.
    m_ran.store(true, std::memory_order_release);
}
