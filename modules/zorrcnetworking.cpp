#include "zorrcnetworking.h"

#include "zormessage.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

const QByteArray MessageEnd("\n\n");

// Errors that are no failure of the connection: a refused connection is
// retried until the connect time-out says so, and time-outs of polls are
// no errors at all.
bool countsAsError(QAbstractSocket::SocketError error)
{
    return error != QAbstractSocket::ConnectionRefusedError
           && error != QAbstractSocket::SocketTimeoutError;
}

QHostAddress listenAddress(const QString &text)
{
    const QString t = text.trimmed().toLower();
    if (t.isEmpty() || t == QLatin1String("localhost"))
        return QHostAddress(QHostAddress::LocalHost);
    if (t == QLatin1String("any") || t == QLatin1String("*") || t == QLatin1String("0.0.0.0"))
        return QHostAddress(QHostAddress::AnyIPv4);
    return QHostAddress(t);
}

// Compares in time independent of where the texts differ, so that the
// secret cannot be found out byte by byte from answer times.
bool sameSecret(const QString &given, const QString &secret)
{
    const QByteArray a = given.toLatin1();
    const QByteArray b = secret.toLatin1();
    if (b.isEmpty())
        return a.isEmpty();
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (int i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i % b.size()));
    return difference == 0;
}

} // namespace

ZorRcNetworking::ZorRcNetworking(QObject *parent)
    : QObject(parent), tcpServer(new QTcpServer(this)), statusTimer(this)
{
    connect(tcpServer.data(), &QTcpServer::newConnection, this, &ZorRcNetworking::acceptConnection);
    connect(tcpServer.data(), &QTcpServer::acceptError, this,
            [this](QAbstractSocket::SocketError error) {
                if (countsAsError(error) && tcpServer)
                    noteError(tcpServer->errorString());
            });
    connect(&statusTimer, &QTimer::timeout, this, &ZorRcNetworking::newStatus);
}

ZorRcNetworking::~ZorRcNetworking()
{
    stop();
    delete tcpServer.data();
}

void ZorRcNetworking::setEndpoint(const QString &newHost, quint16 newPort)
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    host = newHost;
    port = newPort;
    server = newHost.isEmpty();
}

void ZorRcNetworking::setBindAddress(const QString &address)
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    bindAddress = address;
}

void ZorRcNetworking::setSecret(const QString &newSecret)
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    secret = newSecret;
}

void ZorRcNetworking::setLimits(const Limits &newLimits)
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    limits = newLimits;
}

void ZorRcNetworking::setIdleTimeout(int ms)
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    limits.idleTimeoutMs = qMax(0, ms);
}

bool ZorRcNetworking::isServer() const
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    return server;
}

QStringList ZorRcNetworking::takeIncoming(int maxCount, qint64 maxBytes, qint64 perMessage, bool firstMayExceed,
                                          QList<quint64> *from, const std::function<bool(quint64)> &accept)
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    QStringList taken;
    if (incoming.size() == 1 && !accept && maxCount >= incomingCount
        && maxBytes >= 2 * incomingChars + incomingCount * perMessage) {
        taken.swap(incoming.first());
        lastTakenFrom = incoming.firstKey();
        for (int i = 0; from && i < taken.size(); ++i)
            *from << lastTakenFrom;
        incoming.clear();
        incomingCount = 0;
        incomingChars = 0;
    } else {
        qint64 chars = 0;
        qint64 bytes = 0;
        // Connections passed over since a message was last taken: once all
        // that have messages are, nothing more is taken.
        int passed = 0;
        quint64 cursor = lastTakenFrom;
        while (incomingCount > 0 && taken.size() < maxCount && passed < incoming.size()) {
            // The connection after the one taken from last, round and round.
            auto it = incoming.upperBound(cursor);
            if (it == incoming.end())
                it = incoming.begin();
            cursor = it.key();
            if (accept && !accept(it.key())) {
                ++passed;
                continue;
            }
            passed = 0;
            QStringList &queue = it.value();
            const qint64 cost = perMessage + 2 * qint64(queue.first().size());
            if (bytes + cost > maxBytes && !(taken.isEmpty() && firstMayExceed))
                break;
            bytes += cost;
            chars += queue.first().size();
            taken << queue.takeFirst();
            lastTakenFrom = it.key();
            if (from)
                *from << it.key();
            --incomingCount;
            if (queue.isEmpty())
                incoming.erase(it);
            if (bytes > maxBytes)
                break;
        }
        incomingChars -= chars;
    }
    // Connections held back at the cap go on being read.
    if (!taken.isEmpty()) {
        for (const Connection &c : qAsConst(connections)) {
            if (c.held) {
                QMetaObject::invokeMethod(this, &ZorRcNetworking::dataArrived, Qt::QueuedConnection);
                break;
            }
        }
    }
    return taken;
}

bool ZorRcNetworking::incomingFull() const
{
    return incomingCount >= limits.maxIncoming || incomingChars >= limits.maxIncomingBytes;
}

qint64 ZorRcNetworking::partialBytes() const
{
    // What the buffers take, their room included.
    qint64 bytes = 0;
    for (const Connection &c : connections)
        bytes += c.buffer.capacity();
    return bytes;
}

bool ZorRcNetworking::takesOutput(const Connection &c) const
{
    return c.socket && c.admitted && c.socket->state() == QAbstractSocket::ConnectedState;
}

QStringList ZorRcNetworking::takeStatusTexts()
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    QStringList taken;
    taken.swap(statusTexts);
    return taken;
}

bool ZorRcNetworking::appendOutgoing(const QString &text, quint64 replyTo)
{
    const QByteArray framed = frame(text);
    std::lock_guard<std::recursive_mutex> locker(mutex);
    const bool wasEmpty = outgoing.isEmpty();
    outgoing << framed;
    outgoingReplyTo << replyTo;
    outgoingBytes += framed.size();
    return wasEmpty;
}

void ZorRcNetworking::setAwaitingReplies(const QSet<quint64> &serials)
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    awaiting = serials;
}

void ZorRcNetworking::setNoticeOrigin(const QString &label)
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    noticeOrigin = label;
}

bool ZorRcNetworking::awaitsReply(const Connection &c) const
{
    // Its messages not yet taken by the module, its requests on their way,
    // or a reply it has not been handed yet.
    return incoming.contains(c.serial) || awaiting.contains(c.serial) || c.sent < c.repliedUpTo;
}

bool ZorRcNetworking::holdsOutput(const Connection &c) const
{
    // A client the system did not run for a moment, while its reply is on
    // its way or waits for it, is waited for rather than closed before its
    // reply: only one that keeps it waiting for long is closed.
    const qint64 still = c.lastProgress.elapsed();
    return still < limits.stallMs || (still < limits.replyPauseMs && awaitsReply(c));
}

bool ZorRcNetworking::outputBusy() const
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    if (outgoingBytes > limits.holdOutputBytes)
        return true;
    // Only clients that read, or wait for a reply, hold the others back;
    // one that does neither is closed once it is its share behind.
    for (const Connection &c : connections)
        if (takesOutput(c) && streamEnd - c.sent > limits.holdOutputBytes && holdsOutput(c))
            return true;
    return false;
}

bool ZorRcNetworking::noticesHeld() const
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    if (outputBusy())
        return true;
    for (const Connection &c : connections)
        if (takesOutput(c) && streamEnd - c.sent > limits.maxQueuedBytes / 2)
            return true;
    return false;
}

qint64 ZorRcNetworking::outputBytes() const
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    return outgoingBytes + (streamEnd - streamBase);
}

qint64 ZorRcNetworking::inputBytes() const
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    return partialBytes() + 2 * incomingChars + qint64(incomingCount) * IncomingEntryBytes;
}

int ZorRcNetworking::connectedCount() const
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    int count = 0;
    for (const Connection &c : connections)
        if (c.socket && c.socket->state() == QAbstractSocket::ConnectedState)
            ++count;
    return count;
}

bool ZorRcNetworking::isListening() const
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    return tcpServer && tcpServer->isListening();
}

QByteArray ZorRcNetworking::frame(const QString &text)
{
    QString body = text.trimmed();
    while (body.contains(QLatin1String("\n\n")))
        body.replace(QLatin1String("\n\n"), QLatin1String("\n"));
    return body.toLatin1() + MessageEnd;
}

QString ZorRcNetworking::peerText(const QTcpSocket *socket)
{
    QHostAddress address = socket->peerAddress();
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    return address.toString();
}

void ZorRcNetworking::cmd(int n)
{
    switch (n) {
    case 1:
        start();
        break;
    case 2:
        stop();
        break;
    case 3:
        send();
        break;
    default:
        break;
    }
}

void ZorRcNetworking::start()
{
    qDebug("ZorRcNetworking::start()");
    {
        std::lock_guard<std::recursive_mutex> locker(mutex);
        if (started)
            return;
        pendingError.clear();
        if (server) {
            // A failure shows as an error at the next status tick.
            const QHostAddress address = listenAddress(bindAddress);
            if (address.isNull())
                pendingError = tr("invalid bind address '%1'").arg(bindAddress);
            else if (!tcpServer->listen(address, port))
                pendingError = tcpServer->errorString();
        } else {
            auto *socket = new QTcpSocket(this);
            connect(socket, &QTcpSocket::readyRead, this, &ZorRcNetworking::dataArrived);
            connect(socket, &QTcpSocket::connected, this, &ZorRcNetworking::connected);
            connect(socket, &QAbstractSocket::errorOccurred, this,
                    [this, socket](QAbstractSocket::SocketError error) {
                        if (countsAsError(error))
                            noteError(socket->errorString());
                    });
            addConnection(socket, true);
            statusTexts << tr("Connecting to %1:%2").arg(host).arg(port);
            connectClock.start();
            socket->connectToHost(host, port, QIODevice::ReadWrite);
        }
        statusTimer.setSingleShot(false);
        // Often enough that an idle connection goes soon after its time-out.
        int tick = limits.statusPeriodMs;
        if (server && limits.idleTimeoutMs > 0)
            tick = qMin(tick, qMax(20, limits.idleTimeoutMs / 4));
        statusTimer.start(tick);
        started = true;
    }
    emit newData();
}

void ZorRcNetworking::stop()
{
    {
        std::lock_guard<std::recursive_mutex> locker(mutex);
        if (!started)
            return;
    }
    statusTimer.stop();
    qDebug("ZorRcNetworking::stop()");
    std::lock_guard<std::recursive_mutex> locker(mutex);
    tcpServer->close();
    for (Connection &c : connections) {
        if (c.socket) {
            c.socket->abort();
            c.socket->deleteLater();
        }
    }
    connections.clear();
    // What came in for the ended session is not carried into the next one.
    incoming.clear();
    incomingCount = 0;
    incomingChars = 0;
    outgoing.clear();
    outgoingReplyTo.clear();
    outgoingBytes = 0;
    awaiting.clear();
    clientForm = false;
    stream.clear();
    streamBase = streamEnd = 0;
    partialWaiting = false;
    pastCap = nullptr;
    statusTexts.clear();
    pendingError.clear();
    connectClock.invalidate();
    stopped.notify_all();
    started = false;
}

void ZorRcNetworking::addConnection(QTcpSocket *socket, bool admitted)
{
    // Qt reads no more than this ahead of us: what a peer sends beyond it
    // waits in the system's buffers and, past those, in the peer.
    socket->setReadBufferSize(ReadChunkBytes);
    connect(socket, &QTcpSocket::bytesWritten, this, &ZorRcNetworking::outputWritten);
    Connection c;
    c.socket = socket;
    c.serial = ++lastSerial;
    c.peer = peerText(socket);
    c.lastMessage.start();
    connections << c;
    if (admitted)
        admit(connections.last());
}

void ZorRcNetworking::admit(Connection &c)
{
    // It hears what is sent from now on.
    c.admitted = true;
    c.sent = streamEnd;
    c.lastProgress.start();
    ++m_admissions;
}

void ZorRcNetworking::acceptConnection()
{
    qDebug("ZorRcNetworking::acceptConnection()");
    {
        std::lock_guard<std::recursive_mutex> locker(mutex);
        while (tcpServer->hasPendingConnections()) {
            QTcpSocket *socket = tcpServer->nextPendingConnection();
            if (!socket)
                break;
            dropClosedConnections();
            const QString peer = peerText(socket);
            qInfo().noquote() << "Remote control: connection from" << peer << "port"
                              << socket->peerPort();
            if (connections.size() >= limits.maxClients) {
                statusTexts << tr("Connection from %1 refused: too many clients").arg(peer);
                socket->abort();
                socket->deleteLater();
                continue;
            }
            connect(socket, &QTcpSocket::readyRead, this, &ZorRcNetworking::dataArrived);
            addConnection(socket, secret.isEmpty());
            statusTexts << tr("Connection from %1").arg(peer);
        }
    }
    emit newData();
}

void ZorRcNetworking::connected()
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    statusTexts << tr("Connected to %1:%2").arg(host).arg(port);
    // The server hears the secret before anything else.
    if (!secret.isEmpty()) {
        if (auto *socket = qobject_cast<QTcpSocket *>(sender()))
            socket->write(frame(secret));
    }
}

void ZorRcNetworking::dataArrived()
{
    bool arrived = false;
    {
        std::lock_guard<std::recursive_mutex> locker(mutex);
        const int before = incomingCount;
        // One chunk per connection and round, starting with a different
        // connection each time, so that a flooding client does not keep a
        // quiet one waiting behind it.
        const int n = connections.size();
        const int first = n > 0 ? nextRead++ % n : 0;
        bool progressed = true;
        while (progressed) {
            progressed = false;
            for (int k = 0; k < n && k < connections.size(); ++k) {
                Connection &c = connections[(first + k) % connections.size()];
                if (!c.socket || c.closing)
                    continue;
                // Complete messages left from a read held back at the cap first.
                if (c.held && (!takeMessages(c) || c.held))
                    continue;
                if (c.socket->bytesAvailable() <= 0)
                    continue;
                if (incomingFull()) {
                    c.held = true;
                    continue;
                }
                // The messages not yet whole of all clients stay within their
                // cap: this one waits until they shrink (its idle time-out
                // runs on).
                const qint64 chunk = qMin<qint64>(c.socket->bytesAvailable(), ReadChunkBytes);
                if (!c.buffer.isEmpty() && partialBytes() + chunk > limits.maxPartialBytes) {
                    // One connection at a time reads on past the cap (up to
                    // the frame limit), so that messages that together
                    // exceed it do not wait for each other for ever.
                    if (!pastCap)
                        pastCap = c.socket;
                    if (pastCap != c.socket) {
                        partialWaiting = true;
                        continue;
                    }
                }
                // Room for exactly this chunk: a buffer grown by doubling
                // would hold up to twice what it was counted for.
                c.buffer.reserve(c.buffer.size() + int(chunk));
                c.buffer += c.socket->read(chunk);
                progressed = true;
                takeMessages(c);
            }
        }
        arrived = incomingCount > before;
    }
    if (arrived)
        emit newData();
}

bool ZorRcNetworking::takeMessages(Connection &c)
{
    const int max = limits.maxFrameBytes;
    int pos = 0;
    c.held = false;
    for (;;) {
        // A message ends where a line feed follows the line feed that ended
        // its last line: the first "\n\n" after its start.
        const int at = c.buffer.indexOf(MessageEnd, pos);
        if (at < 0)
            break;
        // The rest waits until the module has taken what is there; a
        // message larger than the cap waits until nothing else does.
        if (c.admitted && incomingCount > 0
            && (incomingCount >= limits.maxIncoming || incomingChars + (at - pos) > limits.maxIncomingBytes)) {
            c.held = true;
            break;
        }
        if (at - pos > max) {
            closeConnection(c, tr("message longer than %1 bytes").arg(max));
            return false;
        }
        const QString text = QString::fromLatin1(c.buffer.constData() + pos, at - pos);
        pos = at + MessageEnd.size();
        c.lastMessage.start();
        if (!c.admitted) {
            if (!sameSecret(text, secret)) {
                closeConnection(c, tr("wrong secret"));
                return false;
            }
            admit(c);
            continue;
        }
        if (text.startsWith(QLatin1String("zorclient:")))
            clientForm = true;
        incoming[c.serial] << text;
        ++incomingCount;
        incomingChars += text.size();
    }
    c.buffer.remove(0, pos);
    // What was taken leaves no room behind beyond a chunk's.
    if (c.buffer.isEmpty())
        c.buffer = QByteArray();
    else if (c.buffer.capacity() > c.buffer.size() + ReadChunkBytes)
        c.buffer.squeeze();
    if (!c.held && c.buffer.size() > max) {
        closeConnection(c, tr("message longer than %1 bytes").arg(max));
        return false;
    }
    // A whole message ends the right to read past the cap; buffers that
    // shrank may let a connection waiting for room be read.
    if (pos > 0 && pastCap == c.socket)
        pastCap = nullptr;
    if (pos > 0 && partialWaiting) {
        partialWaiting = false;
        QMetaObject::invokeMethod(this, &ZorRcNetworking::dataArrived, Qt::QueuedConnection);
    }
    return true;
}

void ZorRcNetworking::closeConnection(Connection &c, const QString &reason)
{
    statusTexts << tr("Connection from %1 closed: %2").arg(c.peer, reason);
    qInfo().noquote() << "Remote control: connection from" << c.peer << "closed:" << reason;
    const bool hadPartial = !c.buffer.isEmpty();
    const bool admitted = c.admitted;
    c.buffer = QByteArray();
    c.admitted = false;
    c.closing = true;
    if (pastCap == c.socket)
        pastCap = nullptr;
    QByteArray rest;
    if (QTcpSocket *socket = c.socket.data()) {
        if (admitted && socket->state() == QAbstractSocket::ConnectedState
            && restOfMessage(qMax(c.sent, streamBase), FeedBytes, rest)) {
            // It hears why, behind the rest of the message its socket holds
            // a part of, in the form the clients hear; the connection ends
            // once that is out, or after the grace period where it does not
            // take it.
            ZorMessage notice(KM_INFOTEXT, KS_INFO, tr("connection closed by the remote control: %1").arg(reason));
            notice.setOrigin(noticeOrigin);
            socket->write(rest + frame(clientForm ? QStringLiteral("zorclient:") + notice.toString(3)
                                                  : notice.toString(4)));
            socket->disconnectFromHost();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                QTimer::singleShot(CloseGraceMs, socket, &QTcpSocket::abort);
        } else {
            socket->abort();
        }
    }
    // Others may have waited for the room it held.
    if (hadPartial && partialWaiting) {
        partialWaiting = false;
        QMetaObject::invokeMethod(this, &ZorRcNetworking::dataArrived, Qt::QueuedConnection);
    }
}

void ZorRcNetworking::dropClosedConnections()
{
    for (int i = connections.size() - 1; i >= 0; --i) {
        QTcpSocket *socket = connections.at(i).socket.data();
        if (socket && socket->state() != QAbstractSocket::UnconnectedState)
            continue;
        if (socket) {
            socket->close();
            socket->deleteLater();
        }
        connections.removeAt(i);
    }
}

void ZorRcNetworking::closeIdleConnections()
{
    if (limits.idleTimeoutMs <= 0)
        return;
    // Only whole messages count: a peer that sends a byte now and then but
    // never ends a message would otherwise hold its slot for ever. A
    // connection held back because the module is behind is not to blame.
    for (Connection &c : connections) {
        if (!c.socket || c.closing || c.socket->state() != QAbstractSocket::ConnectedState || c.held
            || c.lastMessage.elapsed() <= limits.idleTimeoutMs)
            continue;
        closeConnection(c, tr("no whole message received for %1 s").arg(limits.idleTimeoutMs / 1000.0));
    }
}

void ZorRcNetworking::closeStalledConnections()
{
    // Half its share behind, the notices are held back for everybody; one
    // that takes nothing for long is not waited for any longer.
    for (Connection &c : connections) {
        if (takesOutput(c) && streamEnd - c.sent > limits.maxQueuedBytes / 2
            && c.lastProgress.elapsed() > limits.stallCloseMs)
            closeConnection(c, tr("it does not take what is sent"));
    }
    trimStream();
}

void ZorRcNetworking::noteError(const QString &text)
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    if (started && pendingError.isEmpty())
        pendingError = text;
}

void ZorRcNetworking::send()
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    if (outgoing.isEmpty())
        return;
    // Small frames are joined into chunks, so that each client is handed
    // few pieces; a large frame stays a chunk of its own.
    const int joinBelow = FeedBytes;
    const qint64 added = outgoingBytes;
    for (int i = 0; i < outgoing.size(); ++i) {
        QByteArray &framed = outgoing[i];
        streamEnd += framed.size();
        if (const quint64 replyTo = outgoingReplyTo.value(i)) {
            for (Connection &c : connections)
                if (c.serial == replyTo)
                    c.repliedUpTo = streamEnd;
        }
        if (!stream.empty() && stream.back().size() < joinBelow && framed.size() < joinBelow) {
            stream.back() += framed;
            continue;
        }
        // The chunk before is complete: it keeps no room it grew for.
        if (!stream.empty() && stream.back().capacity() > stream.back().size())
            stream.back().squeeze();
        stream.push_back(std::move(framed));
    }
    outgoing.clear();
    outgoingReplyTo.clear();
    outgoingBytes = 0;
    for (Connection &c : connections) {
        if (!takesOutput(c))
            continue;
        // A client that had taken everything has not stalled: its clock of
        // progress starts with what it is handed now.
        if (c.sent >= streamEnd - added)
            c.lastProgress.start();
        // One that waits for its reply, and whom the others wait for, is
        // not closed for what they could not add meanwhile.
        if (streamEnd - c.sent > limits.maxQueuedBytes
            && !(awaitsReply(c) && c.lastProgress.elapsed() < limits.replyPauseMs)) {
            closeConnection(c, tr("it does not take what is sent"));
            continue;
        }
        feed(c);
    }
    trimStream();
}

void ZorRcNetworking::feed(Connection &c)
{
    QTcpSocket *socket = c.socket.data();
    if (!socket)
        return;
    if (c.sent < streamBase)
        c.sent = streamBase;
    while (c.sent < streamEnd && socket->bytesToWrite() < FeedBytes) {
        qint64 offset = streamBase;
        auto it = stream.begin();
        while (it != stream.end() && c.sent >= offset + it->size()) {
            offset += it->size();
            ++it;
        }
        if (it == stream.end())
            break;
        // A socket copies what it is given, so it is given a slice at a
        // time: the output a client has not taken stays in the stream, once.
        const qint64 within = c.sent - offset;
        const qint64 room = FeedBytes - socket->bytesToWrite();
        const qint64 length = qMin<qint64>(it->size() - within, room);
        const qint64 written = socket->write(it->constData() + within, length);
        if (written <= 0)
            break;
        c.sent += written;
    }
    if (c.sent >= streamEnd)
        c.lastProgress.start();
}

bool ZorRcNetworking::restOfMessage(qint64 from, qint64 limit, QByteArray &rest) const
{
    // Chunks hold whole messages, so the stream's start is one's start;
    // within a chunk a message ends with its two line feeds, which no
    // message holds otherwise.
    rest.clear();
    qint64 offset = streamBase;
    auto it = stream.begin();
    while (it != stream.end() && from >= offset + it->size()) {
        offset += it->size();
        ++it;
    }
    if (it == stream.end() || from == offset)
        return true;
    const int within = int(from - offset);
    if (within >= 2 && it->at(within - 1) == '\n' && it->at(within - 2) == '\n')
        return true;
    const int end = it->indexOf(MessageEnd, qMax(0, within - 1));
    if (end < 0 || end + MessageEnd.size() - within > limit)
        return false;
    rest = it->mid(within, end + MessageEnd.size() - within);
    return true;
}

void ZorRcNetworking::trimStream()
{
    qint64 oldest = streamEnd;
    for (const Connection &c : qAsConst(connections))
        if (takesOutput(c))
            oldest = qMin(oldest, c.sent);
    while (!stream.empty() && streamBase + stream.front().size() <= oldest) {
        streamBase += stream.front().size();
        stream.pop_front();
    }
}

void ZorRcNetworking::outputWritten()
{
    std::lock_guard<std::recursive_mutex> locker(mutex);
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    for (Connection &c : connections) {
        if (c.socket.data() != socket)
            continue;
        c.lastProgress.start();
        if (takesOutput(c))
            feed(c);
        break;
    }
    trimStream();
}

void ZorRcNetworking::newStatus()
{
    bool added = false;
    {
        std::lock_guard<std::recursive_mutex> locker(mutex);
        if (!started)
            return;
        const int before = statusTexts.size();
        if (!pendingError.isEmpty()) {
            statusTexts << tr("error: %1").arg(pendingError);
            pendingError.clear();
        }
        if (server) {
            closeIdleConnections();
            closeStalledConnections();
            dropClosedConnections();
            trimStream();
            // A connection left unread (a cap was reached) whose socket will
            // not say so again is looked at once more.
            for (const Connection &c : qAsConst(connections)) {
                if (c.socket && !c.closing && c.socket->bytesAvailable() > 0 && !c.held) {
                    QMetaObject::invokeMethod(this, &ZorRcNetworking::dataArrived, Qt::QueuedConnection);
                    break;
                }
            }
        } else {
            const bool isConnected = !connections.isEmpty() && connections.first().socket
                                     && connections.first().socket->state()
                                            == QAbstractSocket::ConnectedState;
            if (connectClock.isValid() && connectClock.elapsed() > limits.connectTimeoutMs && !isConnected)
                statusTexts << tr("error: connection attempt timeout");
        }
        added = statusTexts.size() > before;
    }
    if (added)
        emit newData();
}
