/*
 * Drives a Python helper process through its standard input and output. Commands such as "send
 * <hex>", "pause", "heads" and "close" go in as lines, and readOutput parses the lines that come
 * back (DATA, HEAD, LISTENING, CONNECTED, CLOSED, REFUSED) into the received bytes, frame
 * summaries and state flags. Every query calls readOutput first, so it reflects whatever the
 * process has printed so far. The waits go through waitUntil, which alternates readOutput with
 * waitStep until a predicate holds. connectTo or listenOn must run first, since they start the
 * process.
 */
#include "rcclient.h"

#include "zortestutil.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>

RcClient::RcClient()
{
    // The helper's stderr goes straight to the test's stderr, so stdout carries only the protocol
    // lines that readOutput parses.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

RcClient::~RcClient()
{
    // Only a running process is ended. "close" and the closed stdin let the script end by itself;
    // if it has not finished within 3 s, it is killed and waited for again before the QProcess
    // member goes away.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.write("close\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

QString RcClient::python()
{
    // Debian's python3.11 is among the packages the set-up script installs;
    // it is preferred to wrappers earlier on the search path, which may take
    // seconds to start.
    const QStringList systemDirs = {QStringLiteral("/usr/bin"), QStringLiteral("/bin")};
    // Each name is looked for first in /usr/bin and /bin, then on the whole search path, before
    // the next name is tried.
    for (const char *name : {"python3.11", "python3"}) {
        QString path = QStandardPaths::findExecutable(QLatin1String(name), systemDirs);
        if (path.isEmpty())
            path = QStandardPaths::findExecutable(QLatin1String(name));
        if (!path.isEmpty())
            return path;
    }
    // With neither name found, the bare name is returned and QProcess searches the path for it
    // when it starts.
    return QStringLiteral("python3");
}

quint16 RcClient::freePort()
{
    // Port 0 lets the system pick a free port. The probe closes when it goes out of scope, so
    // another process may take the port before the caller uses it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool RcClient::connectTo(quint16 port, const QString &host, int timeoutMs)
{
    QStringList arguments = {ZorTest::sourcePath(QStringLiteral("tests/support/rcclient.py")), host,
                             QString::number(port)};
    // rcvbuf= is passed only for a positive size from setReceiveBuffer; zero leaves the buffer to
    // the system.
    if (m_receiveBuffer > 0)
        arguments << QStringLiteral("rcvbuf=%1").arg(m_receiveBuffer);
    m_process.start(python(), arguments);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(python(), m_process.errorString());
        return false;
    }
    // The wait ends on CONNECTED, on CLOSED, or on a REFUSED line that filled m_error. A refusal
    // therefore gives false at once instead of after timeoutMs.
    const bool decided = waitUntil([this] { return m_connected || m_closed || !m_error.isEmpty(); },
                                   timeoutMs);
    // The timeout text is set only when no REFUSED text is there, so the server's own reason is
    // kept.
    if (!decided && m_error.isEmpty())
        m_error = QStringLiteral("no connection within %1 ms").arg(timeoutMs);
    // A CLOSED line without CONNECTED gives false with errorString() still empty.
    return m_connected && m_error.isEmpty();
}

bool RcClient::listenOn(quint16 port, int timeoutMs)
{
    QStringList arguments = {ZorTest::sourcePath(QStringLiteral("tests/support/rcclient.py")),
                             QStringLiteral("127.0.0.1"), QString::number(port), QStringLiteral("listen")};
    if (m_receiveBuffer > 0)
        arguments << QStringLiteral("rcvbuf=%1").arg(m_receiveBuffer);
    m_process.start(python(), arguments);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(python(), m_process.errorString());
        return false;
    }
    // Same decision as connectTo, with LISTENING in place of CONNECTED.
    if (!waitUntil([this] { return m_listening || m_closed || !m_error.isEmpty(); }, timeoutMs)
        && m_error.isEmpty())
        m_error = QStringLiteral("not listening within %1 ms").arg(timeoutMs);
    return m_listening && m_error.isEmpty();
}

bool RcClient::waitForConnected(int timeoutMs)
{
    // Unlike connectTo, this waits on m_connected alone, so an error or CLOSED does not end it
    // before timeoutMs.
    return waitUntil([this] { return m_connected; }, timeoutMs);
}

void RcClient::headsOnly()
{
    m_process.write("heads\n");
}

QStringList RcClient::frameHeads()
{
    readOutput();
    return m_heads;
}

QList<int> RcClient::frameLengths()
{
    readOutput();
    return m_lengths;
}

void RcClient::send(const QByteArray &bytes)
{
    // Hex keeps any byte, line feeds included, on one command line; "ab\n" goes as "send 61620a".
    m_process.write("send " + bytes.toHex() + "\n");
}

void RcClient::pause()
{
    m_process.write("pause\n");
}

void RcClient::resume()
{
    m_process.write("resume\n");
}

void RcClient::close()
{
    m_process.write("close\n");
    // Waits up to 5 s for the process to end, so the destructor then usually finds it NotRunning.
    m_process.waitForFinished(5000);
}

void RcClient::readOutput()
{
    // m_partialLine keeps an incomplete last line until its newline arrives in a later read.
    m_partialLine += m_process.readAllStandardOutput();
    int newline;
    while ((newline = m_partialLine.indexOf('\n')) >= 0) {
        const QByteArray line = m_partialLine.left(newline);
        m_partialLine.remove(0, newline + 1);
        // DATA carries hex bytes. HEAD carries the length in field 1 and the hex head in field 2;
        // a missing field gives 0 and an empty head.
        if (line.startsWith("DATA ")) {
            m_received += QByteArray::fromHex(line.mid(5));
        } else if (line.startsWith("HEAD ")) {
            const QList<QByteArray> fields = line.split(' ');
            m_lengths << fields.value(1).toInt();
            m_heads << QString::fromLatin1(QByteArray::fromHex(fields.value(2)));
        } else if (line == "LISTENING") {
            m_listening = true;
        } else if (line == "CONNECTED") {
            m_connected = true;
        } else if (line == "CLOSED") {
            m_closed = true;
        } else if (line.startsWith("REFUSED")) {
            // Any line starting with REFUSED becomes the whole error text.
            m_error = QString::fromLatin1(line);
        }
    }
}

bool RcClient::waitStep()
{
    // Runs events for up to 5 ms, then waits up to 5 ms for stdout and runs events again if
    // nothing came. A step thus stays short while the test's own sockets keep being served.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!m_process.waitForReadyRead(5))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return true;
}

QByteArray RcClient::received()
{
    readOutput();
    return m_received;
}

QStringList RcClient::frames()
{
    readOutput();
    QStringList list;
    int pos = 0;
    int at;
    // Each call cuts the whole buffer again from the start. Bytes after the last "\n\n" are an
    // incomplete frame and are left out: "a\n\nb\n\nc" gives "a" and "b".
    while ((at = m_received.indexOf("\n\n", pos)) >= 0) {
        list << QString::fromLatin1(m_received.mid(pos, at - pos));
        pos = at + 2;
    }
    return list;
}

QString RcClient::waitForFrame(const QString &pattern, int timeoutMs)
{
    const QRegularExpression expression(pattern);
    QString found;
    waitUntil(
        [&] {
            const QStringList all = frames();
            // The scan starts at m_cursor on every step, so frames that were already matched are
            // never returned again.
            for (int i = m_cursor; i < all.size(); ++i) {
                if (expression.match(all.at(i)).hasMatch()) {
                    // Non-matching frames between the old cursor and the match are also passed
                    // over for later waits.
                    m_cursor = i + 1;
                    found = all.at(i);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    // After a timeout, found is still a null QString.
    return found;
}

bool RcClient::waitForClosed(int timeoutMs)
{
    return waitUntil([this] { return m_closed; }, timeoutMs);
}

bool RcClient::isClosed()
{
    // Reads pending output first, so a CLOSED line that has already been printed is seen without
    // waiting.
    readOutput();
    return m_closed;
}
