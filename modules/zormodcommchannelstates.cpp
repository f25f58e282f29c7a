/*
 * Runs the communication-channel module as a state machine: CommRoot holds shared helpers and the
 * traffic log, Idle and Error wait for start or stop requests, Connecting opens the channel kept
 * in its box, and Connected moves data both ways until a stop, overflow or lost connection. Each
 * cycle first takes requests from the master, then Connected hands queued writes to the device,
 * then reads what came back, bounded by what the master has not yet taken. Three boxes are shared:
 * CommRoot's (log, simulated flag, pending error text), Connecting's (the channel) and Connected's
 * (the write queue). On leaving Connected its writes are answered before the channel is closed.
 */
#include "zormodcommchannelstates.h"

#include "zormodcommchannel.h"
#include "zormodstartstop.h"
#include "zormodule.h"

namespace CommChannelStates {

namespace {

// The data of a log line: long data is cut, with the count of what is left out.
QString loggedText(const QString &text)
{
    // For example, a 3000-character text is logged as its first 2048 characters plus " [... 952
    // more characters]".
    if (text.size() <= CommRoot::LoggedDataChars)
        return text;
    return text.left(CommRoot::LoggedDataChars)
           + QStringLiteral(" [... %1 more characters]").arg(text.size() - CommRoot::LoggedDataChars);
}

QString loggedHex(const QByteArray &bytes)
{
    // Each byte becomes two hex digits, so half as many bytes fit: 1500 bytes log as 1024 bytes of
    // hex and " [... 476 more bytes]".
    const int shown = CommRoot::LoggedDataChars / 2;
    if (bytes.size() <= shown)
        return QString::fromLatin1(bytes.toHex());
    return QString::fromLatin1(bytes.left(shown).toHex())
           + QStringLiteral(" [... %1 more bytes]").arg(bytes.size() - shown);
}

// The open in Connecting::cycle blocks for up to this long; Connected runs at the short cycle and
// restores the default on exit.
const int ConnectTimeoutMs = 5000;
const int ConnectedCycleMs = 5;
const int DefaultCycleMs = 15;

// The caps of the channel's parts against its budget: the socket's
// read-ahead; the receive buffer (grown by doubling, so up to twice its
// bound); what waits for the host thread (its cap, the piece that passes
// it, at most a line as long as the receive buffer, two bytes a character,
// and a hand-out of the traffic log put in after it); the traffic log's
// text, two bytes a character.
constexpr qint64 LargestPieceBytes = 2 * qint64(ZorCommChannel::DefaultMaxBufferBytes) + 1024;
constexpr qint64 LogTextBytes = 2 * qint64(ZorTrafficLog::MaxTextChars) + 1024;
// Raising any of these caps so that the sum passes the budget stops the build here.
static_assert(ZorCommChannel::ReadAheadBytes + 2 * qint64(ZorCommChannel::DefaultMaxBufferBytes)
                      + CommRoot::MaxBytesWaiting + LargestPieceBytes + 2 * LogTextBytes
                  <= CommRoot::MemoryBudgetBytes,
              "the caps of a communication channel add up to more than its memory budget");

// Property names; Idle clears all three, so no command or answer carries over into the next
// connection.
const QString ManualCommand = QStringLiteral("ManualCommand");
const QString ManualCommandAnswer = QStringLiteral("ManualCommandAnswer");
const QString ConnectedStatusSet = QStringLiteral("ConnectedStatusSet");

} // namespace

// --- CommRoot ----------------------------------------------------------------------

void CommRoot::init()
{
    requestTransition<Idle>();
}

QString CommRoot::endpoint() const
{
    return property(QLatin1String(ZorModCommChannel::EndpointProperty));
}

bool CommRoot::binaryMode() const
{
    // Any other value, empty included, means ASCII mode.
    return property(QLatin1String(ZorModCommChannel::ModeProperty)) == QLatin1String("1");
}

void CommRoot::setChannelStatusText(const QString &text)
{
    // The simulated flag is set on entering Connecting and cleared on leaving it, so only
    // Connecting and Connected texts get the prefix.
    setStatusText(CommRoot::box().simulated ? QStringLiteral("SIM ") + text : text);
}

void CommRoot::log(const QString &text)
{
    CommRoot::box().log.append(text);
    // The log hands text out only when due, so flushLog is also called at the end of every cycle
    // to deliver what waited.
    flushLog();
}

void CommRoot::flushLog()
{
    // Empty when nothing is due yet; then no message is sent.
    const QString due = CommRoot::box().log.takeDue();
    if (!due.isEmpty())
        sendToMaster(ZorMessage(KM_LOGTEXT, KS_INFO, due));
}

void CommRoot::answer(ZorMessage request, int state)
{
    // The request itself goes back, so its id and data stay as they were unless the caller changed
    // the data.
    request.setMsgState(state);
    sendToMaster(request);
}

bool CommRoot::isStartRequest(const ZorMessage &message)
{
    // Only requests count: an answer or info message of these types is never taken as a start.
    return message.isRequest()
           && (message.msgType() == KM_START || message.msgType() == KM_COMM_OPEN);
}

bool CommRoot::isStopRequest(const ZorMessage &message)
{
    return message.isRequest()
           && (message.msgType() == KM_STOP || message.msgType() == KM_COMM_CLOSE);
}

ZorModStartStop::Request CommRoot::takeStartStop()
{
    // Data for a channel that is not connected fails at once, with the
    // reason, so that a requester waiting for the answer never waits in vain.
    return ZorModStartStop::take(*this, isStartRequest, isStopRequest, [this](ZorMessage message) {
        // Only KM_COMM_DATA requests get a failure answer; every other message passed here is
        // dropped without a reply.
        if (!message.isRequest() || message.msgType() != KM_COMM_DATA)
            return;
        message.setData(tr("not connected: %1").arg(statusText()));
        answer(message, KS_FAIL);
    });
}

// --- Idle --------------------------------------------------------------------------

void Idle::entry()
{
    setProperty(ConnectedStatusSet, QString());
    setProperty(ManualCommand, QString());
    setProperty(ManualCommandAnswer, QString());
    setStatus(0);
    setChannelStatusText(tr("Idle"));
    setReadOnlyProperties(QStringLiteral("ManualCommand,ManualCommandAnswer,ConnectedStatusSet"));
}

void Idle::cycle()
{
    // A stop while idle is only answered.
    ZorModStartStop::Request request;
    // Stops are drained in one cycle, so a start queued behind several stops still leads to
    // Connecting in the same cycle.
    while ((request = takeStartStop()) == ZorModStartStop::Stop) {
    }
    if (request == ZorModStartStop::Start)
        requestTransition<Connecting>();
    flushLog();
}

// --- Connecting --------------------------------------------------------------------

void Connecting::entry()
{
    // Decided once, on entry: " SIM1" trims and lowercases to "sim1" and counts as simulated.
    const bool simulated = endpoint().trimmed().toLower().startsWith(QLatin1String("sim"));
    box().channel.setSimulated(simulated);
    CommRoot::box().simulated = simulated;
    setStatus(1000);
    setChannelStatusText(tr("Connecting %1...").arg(endpoint()));
    setProperty(ConnectedStatusSet, QString());
    // ManualCommand stays writable here; a command set while connecting survives into Connected
    // (entering a child does not exit Connecting) and is sent at its first cycle.
    setReadOnlyProperties(QStringLiteral("ManualCommandAnswer,ConnectedStatusSet"));
}

void Connecting::exit()
{
    setProperty(ManualCommand, QString());
    // Cleared so that the Idle and Error texts carry no "SIM " prefix.
    CommRoot::box().simulated = false;
}

void Connecting::cycle()
{
    const QString target = endpoint();
    // A blank endpoint returns to Idle, not Error, with its own status text.
    if (target.trimmed().isEmpty()) {
        setChannelStatusText(tr("No Comm. Channel"));
        requestTransition<Idle>();
    } else if (box().channel.isSimulated()) {
        requestTransition<Connected>();
    } else if (box().channel.open(target, ConnectTimeoutMs)) {
        requestTransition<Connected>();
    } else {
        setChannelStatusText(tr("Error connect %1").arg(target));
        requestTransition<Error>();
    }
}

// --- Connected ---------------------------------------------------------------------

void Connected::entry()
{
    // ConnectedStatusSet was cleared on entering Connecting, so status 1 holds until a
    // KM_SETPROPERTY applies a new setting.
    setStatus(1);
    setChannelStatusText(tr("Connected"));
    module()->setCycleTime(ConnectedCycleMs);
    Box &b = box();
    // Reset for this connection; the previous one's writes were all answered on exit.
    b.awaitingAnswer = false;
    b.writes.clear();
    b.writesBytes = 0;
    b.stalled = false;
}

void Connected::exit()
{
    // What the device has not taken of the writes is not written now.
    dropWrites(tr("the connection was closed"));
    setChannelStatusText(tr("Closing Connection %1").arg(endpoint()));
    module()->setCycleTime(DefaultCycleMs);
    // The channel lives in Connecting's box; the next Connecting cycle opens it again.
    Connecting::box().channel.close();
}

QByteArray Connected::bytesToWrite(const QVariant &data)
{
    QByteArray bytes;
    if (binaryMode()) {
        // Non-byte data is read as hex; QByteArray::fromHex skips invalid characters, so "0A 1b"
        // gives two bytes.
        bytes = data.userType() == QMetaType::QByteArray ? data.toByteArray()
                                                         : QByteArray::fromHex(data.toString().toLatin1());
        log(QStringLiteral("TX: binary ") + loggedHex(bytes));
    } else {
        QString text = data.toString();
        // "AT" goes out as "AT\r"; "AT\n" is left as it is.
        if (!text.endsWith(QLatin1Char('\r')) && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\r');
        bytes = text.toLatin1();
        log(QStringLiteral("TX: ") + loggedText(text));
    }
    return bytes;
}

void Connected::queueWrite(const QVariant &data, const ZorMessage *request)
{
    Box::Write write;
    write.bytes = bytesToWrite(data);
    if (request)
        write.request = *request;
    // A manual command passes no request, so its outcome is only logged.
    write.answered = request != nullptr;
    // A simulated channel has no device: the write goes nowhere, and that
    // is no failure.
    if (Connecting::box().channel.isSimulated()) {
        // An empty reason answers KS_ANSWER, unless the bytes are empty.
        endWrite(write, QString());
        return;
    }
    Box &b = box();
    // Once the queue is empty and the channel takes writes again, the stall ends and this write
    // goes through.
    if (b.stalled && b.writes.empty() && Connecting::box().channel.takesWrites())
        setStalled(false);
    if (b.stalled) {
        endWrite(write, tr("the device takes no data"));
        return;
    }
    // Checked only while something waits, so one write larger than MaxWritesBytes is still taken
    // into an empty queue; with 3 MiB waiting, a 2 MiB write (5 MiB > 4 MiB) is dropped.
    if (!b.writes.empty() && b.writesBytes + write.bytes.size() > MaxWritesBytes) {
        endWrite(write, tr("%1 bytes wait for the device already").arg(b.writesBytes));
        return;
    }
    // The timer counts from when this write becomes the one under way.
    if (b.writes.empty())
        b.sinceTaken.start();
    b.writesBytes += write.bytes.size();
    b.writes.push_back(write);
}

void Connected::pumpWrites()
{
    Box &b = box();
    ZorCommChannel &channel = Connecting::box().channel;
    if (b.stalled && b.writes.empty() && channel.takesWrites())
        setStalled(false);
    while (!b.writes.empty()) {
        Box::Write &write = b.writes.front();
        const qint64 taken =
            channel.writeNow(write.bytes.constData() + write.taken, write.bytes.size() - write.taken);
        // A connection that failed is noticed below (Error), whose way out
        // answers what is left.
        if (taken < 0)
            return;
        if (taken > 0) {
            write.taken += taken;
            b.sinceTaken.start();
            if (b.stalled)
                setStalled(false);
        }
        // Unfinished and not yet idle for more than StallMs: try again next cycle.
        if (write.taken < write.bytes.size() && b.sinceTaken.elapsed() <= StallMs)
            return;
        // Copied because pop_front invalidates the reference.
        const Box::Write ended = write;
        b.writesBytes -= ended.bytes.size();
        b.writes.pop_front();
        // Restarted so that the next write's stall time counts from now.
        b.sinceTaken.start();
        if (ended.taken == ended.bytes.size()) {
            endWrite(ended, QString());
            continue;
        }
        // The device took nothing for a while: it does not read. What
        // waits behind goes too, and so does what comes while it takes
        // nothing.
        const QString reason = tr("the device took no data for %1 s").arg(StallMs / 1000.0);
        endWrite(ended, reason);
        dropWrites(reason);
        setStalled(true);
        return;
    }
}

void Connected::endWrite(const Box::Write &write, const QString &reason)
{
    QString failure;
    // A write with no bytes fails: binary data "zz" gives none; ASCII mode always adds a CR, so
    // its writes are never empty.
    if (reason.isEmpty() && write.bytes.isEmpty())
        failure = tr("nothing to write");
    else if (!reason.isEmpty() && write.taken == 0)
        failure = tr("dropped, nothing written: %1").arg(reason);
    else if (!reason.isEmpty())
        failure = tr("partly written: %1 of %2 bytes went out, the rest was dropped: %3")
                      .arg(write.taken)
                      .arg(write.bytes.size())
                      .arg(reason);
    // A manual command has nobody to answer, so its failure goes to the traffic log instead.
    if (!failure.isEmpty() && !write.answered)
        log(QStringLiteral("TX ") + failure);
    if (!write.answered)
        return;
    ZorMessage answered = write.request;
    if (!failure.isEmpty())
        answered.setData(failure);
    answer(answered, failure.isEmpty() ? KS_ANSWER : KS_FAIL);
}

void Connected::dropWrites(const QString &reason)
{
    Box &b = box();
    while (!b.writes.empty()) {
        const Box::Write write = b.writes.front();
        b.writes.pop_front();
        endWrite(write, reason);
    }
    b.writesBytes = 0;
}

void Connected::setStalled(bool stalled)
{
    Box &b = box();
    // Only a change logs and sets the status, so repeated calls add no log lines.
    if (b.stalled == stalled)
        return;
    b.stalled = stalled;
    if (stalled) {
        const QString text = tr("Device takes no data (%1)").arg(endpoint());
        setStatus(1000);
        setChannelStatusText(text);
        log(text);
        return;
    }
    log(tr("Device takes data again (%1)").arg(endpoint()));
    applyConnectedStatusSet();
}

void Connected::applyConnectedStatusSet()
{
    const QString setting = property(ConnectedStatusSet);
    // "5,Busy" gives status 5 with "Busy"; an empty setting, "0,x" or a non-number gives code 0,
    // so status 1 "Connected" is used. Only the second field is the text: "5,a,b" shows "a".
    int code = setting.section(QLatin1Char(','), 0, 0).trimmed().toInt();
    QString text = setting.section(QLatin1Char(','), 1, 1);
    if (code < 1) {
        code = 1;
        text = tr("Connected");
    }
    setStatus(code);
    setChannelStatusText(text);
}

qint64 Connected::handleReceived(const QVariant &data)
{
    ZorMessage up(KM_COMM_DATA, KS_INFO, data);
    up.setOrigin(module()->label());
    sendToMaster(up, false);
    const bool binary = binaryMode();
    log((binary ? QStringLiteral("RX: binary ") + loggedHex(data.toByteArray())
                : QStringLiteral("RX: ") + loggedText(data.toString())));
    if (box().awaitingAnswer) {
        // The first piece received after a manual command is its answer, as hex in binary mode.
        setProperty(ManualCommandAnswer,
                    binary ? QString::fromLatin1(data.toByteArray().toHex()) : data.toString());
        box().awaitingAnswer = false;
    }
    // The caller subtracts this from its byte room for the cycle.
    return up.memoryBytes();
}

void Connected::takeReceived()
{
    // What the master side has not taken yet limits what is read: past it
    // the socket waits (and TCP slows the device down).
    ZorModule *m = module();
    // With 250 messages waiting, at most 6 pieces are read this cycle; past the cap the room is
    // negative and nothing is read.
    int room = qMin(MaxPiecesWaiting - m->outgoingCount(ZorModule::ToMaster), MaxPiecesPerCycle);
    qint64 bytesRoom = qMin(MaxBytesWaiting - m->outgoingBytes(ZorModule::ToMaster), MaxBytesPerCycle);
    ZorCommChannel &channel = Connecting::box().channel;
    if (binaryMode()) {
        QByteArray bytes;
        // The room is checked before each read, so the last piece may pass it by up to one piece,
        // which LargestPieceBytes allows for in the budget.
        while (room-- > 0 && bytesRoom > 0 && channel.takeAtMost(bytes, PieceBytes) > 0)
            bytesRoom -= handleReceived(bytes);
        return;
    }
    QString line;
    while (room-- > 0 && bytesRoom > 0 && channel.takeUntil(line, QStringLiteral("\r")) > 0)
        bytesRoom -= handleReceived(line);
}

void Connected::cycle()
{
    ZorModule *m = module();
    m->clearInQueue(ZorModule::FromSlaves);
    ZorMessage message;
    while (m->getMessage(ZorModule::FromMaster, message)) {
        // A start while connected is answered and changes nothing. After a stop the rest of the
        // queue is left for Idle, and this cycle does no writing or reading.
        if (isStartRequest(message) || isStopRequest(message)) {
            answer(message);
            if (isStopRequest(message))
                requestTransition<Idle>();
            flushLog();
            return;
        }
        if (message.isRequest() && message.msgType() == KM_COMM_DATA) {
            queueWrite(message.data(), &message);
        } else if (message.msgType() == KM_SETPROPERTY && !box().stalled) {
            // While the device takes nothing the status says so; the set
            // status comes back with its data.
            applyConnectedStatusSet();
        }
    }

    const QString manual = property(ManualCommand);
    if (!manual.isEmpty()) {
        // Cleared before queueing so the command is sent once; an answer is awaited even if the
        // write is dropped.
        setProperty(ManualCommand, QString());
        queueWrite(manual, nullptr);
        box().awaitingAnswer = true;
    }
    pumpWrites();
    takeReceived();

    // A device that closed the connection sends nothing more and takes no
    // writes: show it rather than going on silently.
    ZorCommChannel &channel = Connecting::box().channel;
    // The receive buffer filled without a CR.
    if (channel.overflowed()) {
        CommRoot::box().errorText = tr("Connection closed %1: more than %2 bytes without CR")
                                        .arg(endpoint())
                                        .arg(channel.maxBufferBytes());
        log(CommRoot::box().errorText);
        requestTransition<Error>();
    } else if (!channel.isSimulated() && !channel.isConnected()) {
        CommRoot::box().errorText = tr("Connection lost %1").arg(endpoint());
        requestTransition<Error>();
    }
    flushLog();
}

// --- Error -------------------------------------------------------------------------

void Error::entry()
{
    setStatus(2000);
    // Empty when Connecting failed; its own status text, set before the transition, then stays
    // shown.
    QString &text = CommRoot::box().errorText;
    if (!text.isEmpty()) {
        setChannelStatusText(text);
        text.clear();
    }
}

void Error::cycle()
{
    // One request is taken a cycle: a start reconnects, a stop goes to Idle.
    const ZorModStartStop::Request request = takeStartStop();
    if (request == ZorModStartStop::Start)
        requestTransition<Connecting>();
    else if (request == ZorModStartStop::Stop)
        requestTransition<Idle>();
    flushLog();
}

} // namespace CommChannelStates
