/*
 * Runs a blocking TCP client for a thread without an event loop. open splits "host:port" and waits
 * for the connection; writes go straight to the socket descriptor through ZorSysSocketSend, and
 * write repeats writeNow until every byte is taken or FlushTimeoutMs passes. readAvailable is the
 * only place that moves socket bytes into m_buffer, within m_maxBufferBytes. The take methods and
 * waitFor all read through it, then consume or inspect that buffer.
 */
#include "zorcommchannel.h"

#include "zorsyssocketsend.h"

#include <QElapsedTimer>
#include <QTcpSocket>

namespace {

const int PollWaitMs = 15;
// Polls per readAvailable: a device that streams without pause must not
// keep the module thread in here.
const int MaxPollsPerRead = 64;

} // namespace

ZorCommChannel::~ZorCommChannel()
{
    close();
}

bool ZorCommChannel::open(const QString &endpoint, int timeoutMs)
{
    close();
    const int colon = endpoint.indexOf(QLatin1Char(':'));
    m_host = (colon < 0 ? endpoint : endpoint.left(colon)).trimmed();
    // Without a colon, or with text after it that is not a number, the port is 0.
    m_port = colon < 0 ? 0 : endpoint.mid(colon + 1).trimmed().toInt();
    m_buffer.clear();
    m_overflowed = false;
    // Cleared here, or isConnected would stay false for the new socket after an earlier failed
    // write.
    m_writeFailed = false;

    m_socket = new QTcpSocket;
    // Caps what Qt holds ahead, so the only memory that can grow is m_buffer, which readAvailable
    // bounds.
    m_socket->setReadBufferSize(ReadAheadBytes);
    m_socket->connectToHost(m_host, quint16(m_port), QIODevice::ReadWrite);
    if (m_socket->waitForConnected(timeoutMs))
        return true;
    // Deletes the half-made socket, so isOpen() is false after a failed open.
    close();
    return false;
}

bool ZorCommChannel::close()
{
    if (!m_socket)
        return false;
    m_socket->abort();
    delete m_socket;
    m_socket = nullptr;
    return true;
}

bool ZorCommChannel::isConnected() const
{
    // Writes bypass QTcpSocket, so its state can still read "connected" after the system refused a
    // write; m_writeFailed covers that case.
    return m_socket && !m_writeFailed && m_socket->state() == QAbstractSocket::ConnectedState;
}

qint64 ZorCommChannel::writeNow(const char *data, qint64 size)
{
    if (!isConnected())
        return -1;
    const qint64 taken = ZorSysSocketSend::sendNow(m_socket->socketDescriptor(), data, size);
    if (taken < 0)
        m_writeFailed = true;
    return taken;
}

bool ZorCommChannel::takesWrites() const
{
    return isConnected() && ZorSysSocketSend::waitWritable(m_socket->socketDescriptor(), 0);
}

int ZorCommChannel::write(const QByteArray &bytes)
{
    if (!isConnected() || bytes.isEmpty())
        return -1;
    QElapsedTimer clock;
    clock.start();
    qint64 at = 0;
    for (;;) {
        const qint64 taken = writeNow(bytes.constData() + at, bytes.size() - at);
        if (taken < 0)
            return -1;
        at += taken;
        if (at == bytes.size())
            return 0;
        // Example: 3000 bytes with 2048 taken at once leaves 952; the loop then waits for
        // writability for up to 2000 ms minus the time already spent, and tries again.
        const qint64 left = FlushTimeoutMs - clock.elapsed();
        if (left <= 0)
            return -1;
        ZorSysSocketSend::waitWritable(m_socket->socketDescriptor(), int(left));
    }
}

bool ZorCommChannel::readAvailable()
{
    if (!m_socket)
        return false;
    bool arrived = false;
    for (int i = 0; i < MaxPollsPerRead; ++i) {
        // A zero wait lets the socket fetch what the system holds, since no event loop fills it
        // here.
        m_socket->waitForReadyRead(0);
        const qint64 available = m_socket->bytesAvailable();
        if (available <= 0)
            break;
        // Example: with a 1 MiB bound, 100 bytes of room and 500 available, 100 are read and the
        // next pass breaks without aborting. A later call that finds the buffer still full aborts.
        const qint64 room = m_maxBufferBytes - m_buffer.size();
        if (room <= 0) {
            // Full since the last read, and the owner took nothing of it: a
            // device that sends without end what is never taken is cut off
            // before it fills the memory.
            if (!arrived) {
                m_overflowed = true;
                m_socket->abort();
            }
            break;
        }
        m_buffer += m_socket->read(qMin(available, room));
        arrived = true;
    }
    return arrived;
}

int ZorCommChannel::takeAll(QByteArray &out)
{
    if (!m_socket)
        return -1;
    readAvailable();
    out = m_buffer;
    m_buffer.clear();
    return out.size();
}

int ZorCommChannel::takeAtMost(QByteArray &out, int maxBytes)
{
    if (!m_socket)
        return -1;
    // Buffered bytes go out first; the socket is read only when none are left.
    if (m_buffer.isEmpty())
        readAvailable();
    const int count = qMin(qMax(0, maxBytes), m_buffer.size());
    if (count == m_buffer.size()) {
        out = m_buffer;
        m_buffer.clear();
    } else {
        out = m_buffer.left(count);
        m_buffer.remove(0, count);
    }
    return count;
}

int ZorCommChannel::takeUntil(QString &out, const QString &terminator)
{
    if (!m_socket)
        return -1;
    const QByteArray term = terminator.toLatin1();
    // An empty terminator leaves at at -1, and count becomes the whole buffer.
    int at = term.isEmpty() ? -1 : m_buffer.indexOf(term);
    if (at < 0) {
        readAvailable();
        at = term.isEmpty() ? -1 : m_buffer.indexOf(term);
    }
    int count = m_buffer.size();
    // Example: buffer "OK\r\nX" with "\r\n" gives at 2 and count 4; out is "OK\r\n" and "X" stays.
    if (!term.isEmpty())
        count = at < 0 ? 0 : at + term.size();
    if (count == 0) {
        out.clear();
        return 0;
    }
    out = QString::fromLatin1(m_buffer.constData(), count);
    m_buffer.remove(0, count);
    return count;
}

int ZorCommChannel::discardInput()
{
    readAvailable();
    m_buffer.clear();
    return 0;
}

int ZorCommChannel::waitFor(const QString &okText, const QString &errorText, int timeoutMs)
{
    if (!m_socket)
        return NoSocket;
    if (okText.isEmpty() && errorText.isEmpty())
        return TimedOut;
    const QByteArray ok = okText.toLatin1();
    const QByteArray error = errorText.toLatin1();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        readAvailable();
        // Ok is checked first, so OkSeen wins when both texts are present.
        if (!ok.isEmpty() && m_buffer.contains(ok))
            return OkSeen;
        if (!error.isEmpty() && m_buffer.contains(error))
            return ErrorSeen;
        // A timeout of 0 or less sets no limit.
        if (timeoutMs > 0 && clock.elapsed() > timeoutMs)
            return TimedOut;
        // A closed connection brings nothing more.
        if (!isConnected() && m_socket->bytesAvailable() <= 0)
            return TimedOut;
        m_socket->waitForReadyRead(PollWaitMs);
    }
}

int ZorCommChannel::writeAndWait(const QString &text, const QString &okText,
                                 const QString &errorText, int timeoutMs)
{
    if (text.isEmpty() || write(text.toLatin1()) != 0)
        return -1;
    return waitFor(okText, errorText, timeoutMs);
}
