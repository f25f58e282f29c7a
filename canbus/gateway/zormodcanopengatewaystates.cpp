#include "zormodcanopengatewaystates.h"

#include "zorbabelfish.h"
#include "zorcanexchange.h"
#include "zorenableddrives.h"
#include "zorhoptrace.h"
#include "zorinterview.h"
#include "zormodcanopengateway.h"
#include "zornmt.h"

#include <QDateTime>
#include <QDebug>

namespace CanOpenGateway {

namespace {

const QString SdoRead = QStringLiteral("SDOReadObject");
const QString SdoWrite = QStringLiteral("SDOWriteObject");
const QString SdoDownload = QStringLiteral("SDODownload");
const QString SdoAbortDownload = QStringLiteral("SDOAbortDownload");
const QString LssNodeParameters = QStringLiteral("LSSNodeParameters");
const QString NmtModuleControl = QStringLiteral("NmtModuleControl");
const QString ScanIdsKind = QStringLiteral("ScanIds");

// The identifier and data of a received data frame. A remote frame carries
// no data (only a request for it: node guarding on 700h + node, a TPDO
// asked for by its id), so it is never a boot-up, an emergency, an SDO
// answer or a sampled value: false for it.
bool frameOf(const ZorMessage &message, quint32 &cobId, QByteArray &data)
{
    const QByteArray record = message.data().toByteArray();
    if (record.size() != ZOR_FRAME_RECORD_SIZE || (ZorBabelFish::fromQbytearrayToFlags(record) & VSCAN_FLAGS_REMOTE)
        || !ZorBabelFish::fromQbytearrayToDataPart(record, data))
        return false;
    cobId = ZorBabelFish::fromQbytearrayToCanId(record);
    return true;
}

bool isExchangeAnswer(const ZorMessage &message)
{
    return message.msgType() == KM_INTERVIEW && !message.isRequest();
}

} // namespace

// ---- Root ---------------------------------------------------------------------

void Root::init()
{
    Box &b = box();
    b.lineToken = ZorSdoChannels::newToken();
    b.pollToken = ZorSdoChannels::newToken();
    b.scanToken = ZorSdoChannels::newToken();
    b.clock.start();
    requestTransition<Operating>();
}

void Root::exit()
{
    Box &b = box();
    if (!b.channels)
        return;
    // What it had out is answered all the same: the node owes that answer
    // (a removed module's read on the wire), and no transfer starts on the
    // node before it came.
    if (b.lineNode && b.exchangeId && b.sdo.isBusy() && b.sdo.expectation().commands)
        b.channels->noteAnswersOwed(b.lineNode);
    for (const Box::Leftover &left : qAsConst(b.leftovers))
        b.channels->noteAnswersOwed(left.node);
    b.channels->releaseAll(b.lineToken);
    b.channels->releaseAll(b.pollToken);
    b.channels->releaseAll(b.scanToken);
    b.channels->forgetOwner(module());
    b.leftovers.clear();
    static_cast<ZorModCanOpenGateway *>(module())->setLeftUploads(0);
}

ZorSdoChannels &Root::channels()
{
    Box &b = Root::box();
    const quint64 generation = ZorSdoChannels::busGeneration();
    ZorModule *m = module();
    // Shared with the other gateways in front of the same CAN interface, and
    // of every interface open on the same bus; a gateway standing alone (not
    // yet linked) has channels of its own.
    const void *bus = m && m->viaSlaveIdentity() ? m->viaSlaveIdentity() : static_cast<const void *>(m);
    if (!b.channels || b.channelsGeneration != generation) {
        std::shared_ptr<ZorSdoChannels> channels = ZorSdoChannels::forBus(bus);
        // Its interface joined a bus since: what it held or waited for on
        // the channels before is given up there.
        if (b.channels && b.channels != channels) {
            for (ZorSdoChannels::Token token : {b.lineToken, b.pollToken, b.scanToken})
                b.channels->releaseAll(token);
            b.channels->forgetOwner(m);
        }
        b.channels = channels;
        b.channelsGeneration = generation;
    }
    return *b.channels;
}

int Root::holdTime(int timeoutMs)
{
    // A little beyond the exchange's own time-out, after which its answer
    // (or the CAN interface's time-out) has come back; lines without
    // time-out are held a while and renewed with every exchange.
    return timeoutMs > 0 ? timeoutMs + 1000 : 10000;
}

bool Root::lateNodeAbort(const ZorMessage &frame, quint32 cobId, const QByteArray &data, int ownIndex,
                         int ownSubIndex)
{
    const Box &b = Root::box();
    const int node = int(cobId) - int(b.responseBase);
    if (node < 1 || node > 127 || data.size() != 8 || quint8(data.at(0)) != 0x80)
        return false;
    const quint16 index = quint16(ZorCanExchange::getUnsigned(data, 1, 2));
    const quint8 subIndex = quint8(data.at(3));
    const bool late = (index != ownIndex || subIndex != ownSubIndex)
        && channels().lateAbort(node, index, subIndex, frame.msgId());
    channels().noteNodeAbort(node, index, subIndex, frame.msgId());
    return late;
}

bool Root::takeChannel(int node, int holdMs)
{
    Box &b = Root::box();
    ZorModule *m = module();
    if (b.urgentLine) {
        const ZorSdoChannels::Transfer broken = channels().seize(node, b.lineToken, holdMs);
        if (broken.valid)
            b.seizedAbort = ZorSdoClient::abortLine(b.requestBase, node, broken.index, broken.subIndex,
                                                    ZorSdoClient::LocalControl);
    } else if (!channels().acquire(node, b.lineToken, holdMs, m, [m] { m->wakeup(); }, asker(),
                                   // A renewal that fails (the hold ran out and
                                   // another took the channel) waits in no queue.
                                   b.lineNode != node)) {
        return false;
    }
    abortLapsed(node, b.lineToken);
    b.lineNode = node;
    return true;
}

void Root::abortLapsed(int node, ZorSdoChannels::Token token)
{
    Box &b = Root::box();
    const ZorSdoChannels::Transfer lapsed = channels().takeLapsed(node, token);
    // A transfer whose holder made no progress within its time: the node is
    // told before the first frame of ours (unless a seize's abort goes
    // already).
    if (lapsed.valid && b.seizedAbort.isEmpty())
        b.seizedAbort = ZorSdoClient::abortLine(b.requestBase, node, lapsed.index, lapsed.subIndex,
                                                ZorSdoClient::ProtocolTimedOut);
}

QString Root::requesterName() const
{
    // The module this gateway stands in front of (its parent), named as the
    // user knows it.
    const ZorModule *m = module();
    const ZorModule *requester = m ? qobject_cast<const ZorModule *>(m->parent()) : nullptr;
    if (!requester)
        return m ? m->label() : QString();
    const QString type = requester->type();
    if (type == QLatin1String("datalog"))
        return QStringLiteral("the data log %1").arg(requester->label());
    if (type == QLatin1String("remotecontrol"))
        return QStringLiteral("the remote control %1").arg(requester->label());
    return requester->label();
}

ZorSdoChannels::Asker Root::asker(bool samples, qint64 dueForMs) const
{
    ZorSdoChannels::Asker a;
    a.who = requesterName();
    a.samples = samples;
    a.dueForMs = dueForMs;
    a.via = module() ? module()->viaSlaveIdentity() : nullptr;
    return a;
}

void Root::leaveUpload(int msgId, const Box::Leftover &upload)
{
    Box &b = Root::box();
    Box::Leftover left = upload;
    left.until = b.clock.elapsed() + holdTime(static_cast<ZorModCanOpenGateway *>(module())->timing(
                                         ZorModCanOpenGateway::SamplePollTimeout));
    b.leftovers.insert(msgId, left);
    static_cast<ZorModCanOpenGateway *>(module())->setLeftUploads(b.leftovers.size());
}

bool Root::takeLeftoverAnswer(const ZorMessage &answer)
{
    Box &b = Root::box();
    const auto it = b.leftovers.find(answer.msgId());
    if (it == b.leftovers.end())
        return false;
    const Box::Leftover left = it.value();
    b.leftovers.erase(it);
    quint32 cobId = 0;
    QByteArray data;
    if (answer.msgState() == KS_ANSWER
        && ZorCanExchange::answerFrame(answer.data().toString().section(QLatin1Char('\n'), 0, 0), cobId, data)) {
        noteAnswered(left.node, answer.msgId(), data);
        // An answer the one-frame upload cannot take (the node's segmented
        // answer among them) leaves the node inside the upload: it hears
        // the abort before anyone else's request reaches it.
        const ZorCyclicSampling::PollAnswer verdict =
            ZorCyclicSampling::uploadAnswerTo(left.index, left.subIndex, left.dataType, data);
        if (verdict.abortCode) {
            ZorMessage abort(KM_INTERVIEW, KS_REQUEST,
                             ZorSdoClient::abortLine(b.requestBase, left.node, left.index, left.subIndex,
                                                     verdict.abortCode));
            abort.setRequester(ZorMessage::moduleRequester(module()->label()));
            sendToSlaves(abort, false);
        }
    } else {
        noteUnanswered(left.node, left.token);
    }
    channels().release(left.node, left.token);
    static_cast<ZorModCanOpenGateway *>(module())->setLeftUploads(b.leftovers.size());
    return true;
}

bool Root::leftoverOn(int node) const
{
    const Box &b = Root::box();
    for (const Box::Leftover &left : b.leftovers) {
        if (left.node == node)
            return true;
    }
    return false;
}

void Root::dropStaleLeftovers()
{
    Box &b = Root::box();
    if (b.leftovers.isEmpty())
        return;
    const qint64 now = b.clock.elapsed();
    for (auto it = b.leftovers.begin(); it != b.leftovers.end();) {
        if (now < it->until) {
            ++it;
            continue;
        }
        noteUnanswered(it->node, it->token);
        channels().release(it->node, it->token);
        it = b.leftovers.erase(it);
    }
    static_cast<ZorModCanOpenGateway *>(module())->setLeftUploads(b.leftovers.size());
}

void Root::releaseLineChannel()
{
    Box &b = Root::box();
    if (b.lineNode && b.channels)
        b.channels->release(b.lineNode, b.lineToken);
    b.lineNode = 0;
    b.transfer = ZorSdoChannels::Transfer();
    // A cancel that waited for this transfer's end is answered now.
    static_cast<ZorModCanOpenGateway *>(module())->releaseHeldCancels();
}

QString Root::interloperCause(int node)
{
    const QString who = node ? channels().interloper(node, Root::box().lineToken) : QString();
    return who.isEmpty() ? QString() : QStringLiteral(": ") + ZorSdoChannels::interloperText(node, who);
}

void Root::noteUnanswered(int node, ZorSdoChannels::Token token)
{
    channels().noteAnswersOwed(node, token);
}

void Root::noteAnswered(int node, int msgId, const QByteArray &answer)
{
    if (!answer.isEmpty())
        Root::box().lastAnswers.insert(node, answer);
    channels().answerReceived(node, msgId);
}

bool Root::knownStray(int node, const QByteArray &data)
{
    const Box &b = Root::box();
    const auto last = b.lastAnswers.constFind(node);
    // The repeat of the node's last answer, or an answer the node owed to a
    // request nobody waits for (counted off).
    return (last != b.lastAnswers.constEnd() && *last == data) || channels().takeOwedAnswer(node);
}

// ---- Operating ----------------------------------------------------------------

ZorModCanOpenGateway *Operating::gateway() const
{
    return static_cast<ZorModCanOpenGateway *>(module());
}

int Operating::timing(int which) const
{
    ZorModCanOpenGateway *g = gateway();
    return g ? g->timing(ZorModCanOpenGateway::Timing(which)) : 0;
}

quint16 Operating::propertyId(const char *name, quint16 fallback) const
{
    bool ok = false;
    const quint32 value = ZorBabelFish::stringToULong(property(QLatin1String(name)), &ok);
    return ok && value <= 0xffff ? quint16(value) : fallback;
}

void Operating::readBases()
{
    Root::Box &b = Root::box();
    b.requestBase = propertyId("BaseIdReceiveSDO", 0x600);
    b.responseBase = propertyId("BaseIdTransmitSDO", 0x580);
    b.sdo.setBases(b.requestBase, b.responseBase);
    gateway()->setNodeAbortBase(b.responseBase);
    // The node's answers owed to requests nobody waits for hold its channel
    // for one poll's time-out at most.
    channels().setBases(b.requestBase, b.responseBase);
    channels().setAnswerWaitMs(timing(ZorModCanOpenGateway::SamplePollTimeout));
}

QString Operating::exchangeRequester() const
{
    // A requester that named no origin: its exchanges go out with the
    // gateway's label stamped as origin, and so speak for the gateway.
    const QString &requester = Root::box().requester;
    return ZorMessage::requesterOrigin(requester).isEmpty() ? ZorMessage::moduleRequester(module()->label())
                                                             : requester;
}

void Operating::sendToCanInterface(ZorMessage message)
{
    // Frames as well as exchanges: a seize's fence at the CAN interface
    // knows a transfer's messages by their requester, and so does a cancel
    // of the requester passed on to it.
    message.setRequester(exchangeRequester());
    if (message.msgType() == KM_INTERVIEW && message.isRequest())
        gateway()->noteExchangeSent(message);
    sendToSlaves(message, false);
}

bool Operating::exchangeAnswered(const ZorMessage &message)
{
    if (!isExchangeAnswer(message))
        return false;
    gateway()->noteExchangeAnswered(message);
    // The answer to an upload whose state ended while it was out: in
    // whatever state the gateway is now.
    takeLeftoverAnswer(message);
    return true;
}

void Operating::watchTransferAborts(int node, const ZorSdoClient::Expectation &expect)
{
    Root::Box &b = Root::box();
    gateway()->setTransferAbortId(node ? b.responseBase + quint32(node) : 0, node ? expect.packed() : 0,
                                  node && expect.commands ? b.requestBase + quint32(node) : 0,
                                  node && expect.commands ? b.sdo.request() : QByteArray());
}

ZorMessage Operating::sendExchange(const QString &text)
{
    flushSeizedAbort();
    ZorMessage exchange(KM_INTERVIEW, KS_REQUEST, text);
    sendToCanInterface(exchange);
    return exchange;
}

void Operating::flushSeizedAbort()
{
    // The transfer that this one's seize broke into is aborted first, so
    // that the node has left it before our first frame (the CAN interface
    // drops what of it was still on its way).
    QString &seizedAbort = Root::box().seizedAbort;
    if (!seizedAbort.isEmpty()) {
        const QString abort = seizedAbort;
        seizedAbort.clear();
        sendToCanInterface(ZorMessage(KM_INTERVIEW, KS_REQUEST, abort));
    }
}

bool Operating::sendWhileHeld(int node, const QList<ZorMessage> &messages)
{
    if (!channels().holds(node, Root::box().lineToken))
        return false;
    flushSeizedAbort();
    for (const ZorMessage &message : messages)
        sendToCanInterface(message);
    return true;
}

bool Operating::sendWhileHeld(int node, const QList<ZorMessage> &messages, ZorSdoChannels::Transfer::Phase phase)
{
    Root::Box &b = Root::box();
    std::vector<quint64> frameMarks;
    for (const ZorMessage &message : messages)
        if (message.msgType() == KM_CAN_FRAME)
            frameMarks.push_back(message.identity());
    if (!channels().handsOn(node, b.lineToken, phase, frameMarks))
        return false;
    b.transfer.phase = phase;
    flushSeizedAbort();
    for (const ZorMessage &message : messages)
        sendToCanInterface(message);
    return true;
}

void Operating::sendCancelAbort(int node, const QString &abort)
{
    const ZorMessage message(KM_INTERVIEW, KS_REQUEST, abort);
    gateway()->noteCancelAbort(exchangeRequester(), message.msgId());
    if (!sendWhileHeld(node, {message}))
        // Not sent (a seize took the channel: the seizer's abort stands).
        gateway()->noteExchangeAnswered(message);
}

void Operating::reportBootUpOrEmergency(const ZorMessage &frame)
{
    if (frame.msgState() != KS_INFO)
        return;
    quint32 cobId = 0;
    QByteArray data;
    if (!frameOf(frame, cobId, data))
        return;
    if (const int node = ZorNmt::bootUpNode(cobId, data)) {
        sendToMaster(ZorMessage(KM_CANOPEN_BOOTUP, KS_INFO, node), true);
        return;
    }
    QString text;
    if (ZorNmt::emergencyText(cobId, data, text))
        sendToMaster(ZorMessage(KM_CANOPEN_EMERGENCY, KS_INFO, text), true);
}

void Operating::cycle()
{
    gateway()->releaseHeldCancels();
    readBases();
    failSeizedLine();
    dropStaleLeftovers();
    startWaitingTransfer();
    ZorModule *m = module();
    ZorMessage message;
    while (m->getMessage(ZorModule::FromSlaves, message)) {
        const int type = message.msgType();
        if (answerRequesterFrame(message))
            continue;
        if (exchangeAnswered(message)) {
            handleExchangeAnswer(message);
        } else if (type == KM_CAN_FRAME) {
            if (property(QStringLiteral("ForwardCanFrames")).trimmed() == QLatin1String("1"))
                sendToMaster(message, true);
            reportBootUpOrEmergency(message);
            takeFrame(message);
        } else if (type != KM_COMM_STATUS && !message.isRequest()) {
            sendToMaster(message, false);
        }
    }
    takeRequesterMessages(AllQueued);
}

void Operating::takeFrame(const ZorMessage &frame)
{
    checkTransferAbort(frame);
}

bool Operating::cyclesOnlyWhenWoken() const
{
    return Root::box().waitingExchange.isEmpty() && Root::box().leftovers.isEmpty() && !gateway()->holdsCancels();
}

bool Operating::nextRequesterMessage(quint64 queuedBefore, ZorMessage &message)
{
    ZorModule *m = module();
    // Only this thread takes from the queue: the next message's place is
    // the count taken so far.
    return (queuedBefore == AllQueued || m->takenFromMaster() < queuedBefore)
        && m->getMessage(ZorModule::FromMaster, message);
}

bool Operating::takeRequesterMessages(quint64 queuedBefore)
{
    ZorMessage message;
    while (nextRequesterMessage(queuedBefore, message)) {
        const int type = message.msgType();
        if (type == KM_DAQ_CONFIG && message.msgState() != KS_CANCEL) {
            box().samplingConfig = message;
            requestTransition<Sampling>();
            return false;
        }
        // A requester's cancel was passed on to the CAN interface when it
        // arrived (ZorModCanOpenGateway::cancelArriving).
        if (message.isRequest() && type != KM_INTERVIEW)
            passDown(message, false);
    }
    return true;
}

void Operating::passDownQueued(quint64 queuedBefore)
{
    ZorMessage message;
    while (nextRequesterMessage(queuedBefore, message)) {
        if (message.isRequest() && message.msgType() != KM_INTERVIEW)
            passDown(message, true);
    }
}

bool Operating::handOnMessagesBefore(const ZorInterview &line)
{
    if (module()->takenFromMaster() >= line.queuedBefore() || takeRequesterMessages(line.queuedBefore()))
        return true;
    // Stopped at a message that takes effect first: a transition into or
    // out of Sampling (which one the line asked for would replace), or a
    // new sampling configuration for the next cycle. The line waits for
    // it, and the rest of what came before the line goes by the state
    // current then.
    postponeLine();
    return false;
}

void Operating::passDown(const ZorMessage &request, bool stampOrigin)
{
    if (request.msgType() != KM_CAN_FRAME) {
        gateway()->noteRequestDown(request);
        sendToSlaves(request, stampOrigin);
        return;
    }
    ZorMessage refused;
    const ZorMessage down = gateway()->frameDown(request, refused);
    if (down.msgType() == KM_CAN_FRAME) {
        // Named as the user knows its sender, should the frame break into
        // a transfer on its node.
        const QByteArray record = down.data().toByteArray();
        QByteArray data;
        if (ZorBabelFish::fromQbytearrayToDataPart(record, data))
            channels().nameSender(down.identity(), ZorBabelFish::fromQbytearrayToCanId(record), data,
                                  down.fromNetwork() ? QStringLiteral("a peer of ") + requesterName()
                                                     : requesterName());
        sendToSlaves(down, stampOrigin);
    } else {
        sendToMaster(refused, false);
    }
}

bool Operating::answerRequesterFrame(const ZorMessage &message)
{
    ZorMessage reply;
    if (!gateway()->frameAnswered(message, reply))
        return false;
    sendToMaster(reply, false);
    return true;
}

void Operating::startTransfer(const QString &exchange)
{
    Root::Box &b = Root::box();
    b.waitingExchange = exchange;
    b.waitingNode = b.sdo.address().node;
    b.waitingUntil = b.timeoutMs > 0 ? b.clock.elapsed() + b.timeoutMs : -1;
    startWaitingTransfer();
    // It waits for its node's channel: the line's time-out counts from when
    // it goes out. Until then the gateway answers it (busy) itself once it
    // waited its time-out (and the answers the node owes past that, at most
    // one answer wait); the framework's deadline stands behind that.
    if (!b.waitingExchange.isEmpty() && b.timeoutMs > 0)
        module()->setLineDeadline(b.lineInterview, b.lineIndex,
                                  ZorInterview::now() + qint64(b.timeoutMs)
                                      + qMax<qint64>(b.timeoutMs, channels().answerWaitMs()) + 1000);
}

void Operating::stopWaiting()
{
    Root::Box &b = Root::box();
    if (b.waitingExchange.isEmpty())
        return;
    b.waitingExchange.clear();
    if (b.waitingNode)
        channels().withdraw(b.waitingNode, b.lineToken);
}

void Operating::answerBusy()
{
    Root::Box &b = Root::box();
    const ZorSdoAddress a = b.sdo.address();
    const QString why = QStringLiteral("error - ")
        + ZorSdoChannels::busyText(a.node, channels().whyBusy(a.node, b.lineToken));
    qDebug().noquote() << module()->label() << b.request << why;
    stopWaiting();
    const QString answer = lineErrorText(why);
    b.sdo.abandon();
    // Whatever the line expected (a value, no answer at all), it failed:
    // its node was never asked.
    module()->failLine(b.lineInterview, b.lineIndex, KS_FAIL, answer);
}

void Operating::startWaitingTransfer()
{
    Root::Box &b = Root::box();
    if (b.waitingExchange.isEmpty())
        return;
    // A transfer of a line that its requester cancelled never starts; the
    // interview that follows the cancel (a stop) is a later one.
    if (lineCancelled()) {
        dropWaitingTransfer();
        return;
    }
    const int node = b.sdo.address().node;
    if (!takeChannel(node, holdTime(b.timeoutMs))) {
        // Only the answers the node owes to requests nobody waits for keep
        // it now: they come, or their wait ends, within one answer wait, and
        // nothing else stands between the line and its node. It waits for
        // them (at most that long past its time), and is not failed as busy
        // for a wait that ends by itself.
        const qint64 now = b.clock.elapsed();
        const bool owedOnly = channels().owedWaitMs(node, b.lineToken) > 0
            && now < b.waitingUntil + channels().answerWaitMs();
        if (b.waitingUntil >= 0 && now >= b.waitingUntil && !owedOnly)
            answerBusy();
        return;
    }
    // Named to the channel first, then the cancel looked for once more: a
    // cancel that comes after the naming finds the transfer there (where it
    // arrives, ZorModCanOpenGateway::cancelArriving), one that came before
    // it is seen here, and nothing of the transfer goes out.
    noteLineTransfer();
    if (lineCancelled()) {
        dropWaitingTransfer();
        releaseLineChannel();
        return;
    }
    const QString text = b.waitingExchange;
    b.waitingExchange.clear();
    const ZorMessage exchange(KM_INTERVIEW, KS_REQUEST, text);
    // The node's abort may name another object than the exchange's, and
    // its answer may be one the exchange does not take: both are watched
    // for among the received frames from the first request on.
    watchTransferAborts(node, b.sdo.expectation());
    if (!sendWhileHeld(node, {exchange}, linePhase())) {
        watchTransferAborts(0);
        channels().takeSeized(node, b.lineToken);
        b.waitingExchange = text;
        // The requester's cancel broke into it before anything of it went
        // out (an abort is out for it all the same): it never starts.
        if (lineCancelled()) {
            dropWaitingTransfer();
            releaseLineChannel();
            return;
        }
        // A seize took the channel: it waits for the channel again.
        b.lineNode = 0;
        b.transfer = ZorSdoChannels::Transfer();
        return;
    }
    b.exchangeId = exchange.msgId();
    b.transferSince = b.exchangeId;
    // On the wire from now: the line's time-out counts from here.
    if (b.timeoutMs > 0)
        module()->setLineDeadline(b.lineInterview, b.lineIndex, ZorInterview::now() + b.timeoutMs);
    ZorHopTrace::mark(ZorHopTrace::GatewayExchangeSent);
}

void Operating::dropWaitingTransfer()
{
    Root::Box &b = Root::box();
    if (b.waitingExchange.isEmpty())
        return;
    stopWaiting();
    b.sdo.abandon();
}

void Operating::noteLineTransfer()
{
    Root::Box &b = Root::box();
    b.transfer = ZorSdoChannels::Transfer();
    if (!b.lineNode || !b.sdo.isBusy())
        return;
    const ZorSdoAddress &a = b.sdo.address();
    ZorSdoChannels::Transfer &t = b.transfer;
    t.index = a.index;
    t.subIndex = a.subIndex;
    t.origin = exchangeRequester();
    t.cobId = b.requestBase + quint32(b.lineNode);
    t.writes = b.sdo.isWriting();
    t.single = ZorSdoClient::typeSize(a.dataType) != 0;
    channels().noteTransfer(b.lineNode, b.lineToken, t);
    t.valid = true;
    t.node = b.lineNode;
}

ZorSdoChannels::Transfer::Phase Operating::linePhase() const
{
    return Root::box().sdo.requestMayEnd() ? ZorSdoChannels::Transfer::Ending : ZorSdoChannels::Transfer::Going;
}

void Operating::giveUpExchange()
{
    Root::Box &b = Root::box();
    // The exchange under way is the client's last, unless it awaited no
    // answer.
    if (b.exchangeId && b.sdo.expectation().commands)
        noteUnanswered(b.sdo.address().node, b.lineToken);
    b.exchangeId = 0;
}

void Operating::leaveLine()
{
    Root::Box &b = Root::box();
    // Cancelled by its requester (a stop, say): as the cancel decided.
    if (b.sdo.isBusy() && lineCancelled()) {
        abortCancelledLine();
        return;
    }
    giveUpExchange();
    stopWaiting();
    // Ended by its time-out.
    const QString abort = b.sdo.leave(ZorSdoClient::ProtocolTimedOut);
    // Unless a seize took the channel: the seizer aborted the transfer.
    if (!abort.isEmpty() && b.lineNode)
        sendWhileHeld(b.lineNode, {ZorMessage(KM_INTERVIEW, KS_REQUEST, abort)});
    watchTransferAborts(0);
    releaseLineChannel();
}

bool Operating::lineCancelled() const
{
    const Root::Box &b = Root::box();
    return gateway()->isCancelled(b.requester, b.lineInterview);
}

bool Operating::awaitsAnswer() const
{
    const Root::Box &b = Root::box();
    return b.sdo.isBusy() && b.transfer.valid && lineCancelled()
        && ZorSdoChannels::cancelAction(b.transfer) == ZorSdoChannels::CancelAction::Await;
}

bool Operating::failSeizedLine()
{
    Root::Box &b = Root::box();
    // A transfer whose request out may end it awaits the node's answer,
    // which says how it ended (handleExchangeAnswer).
    if (!b.lineNode || !b.sdo.isBusy()
        || (b.transfer.valid && b.transfer.phase == ZorSdoChannels::Transfer::Ending)
        || !channels().takeSeized(b.lineNode, b.lineToken))
        return false;
    failInterruptedLine(b.sdo.interruptedText());
    return true;
}

void Operating::failInterruptedLine(const QString &text)
{
    Root::Box &b = Root::box();
    const bool cancelled = lineCancelled();
    qDebug().noquote() << module()->label() << (b.request.size() > 60 ? b.request.left(60) + "..." : b.request)
                       << (cancelled ? "cancelled by its requester" : "interrupted by a drive stop");
    giveUpExchange();
    b.sdo.abandon();
    watchTransferAborts(0);
    // After a seize the channel is the seizer's (this gives nothing back);
    // after a cancel it is still this gateway's.
    releaseLineChannel();
    // A cancelled line was answered by the framework.
    if (!cancelled)
        offerInterviewAnswer(b.kind, text, true);
}

void Operating::abortCancelledLine()
{
    Root::Box &b = Root::box();
    // Broken into where the cancel arrived: its abort is out already.
    if (failSeizedLine())
        return;
    giveUpExchange();
    stopWaiting();
    // A transfer with more requests to come that the cancel did not find
    // there (its hold had run out): the node may be inside it, so it is
    // told, unless a seize took the channel meanwhile. An upload the node
    // ends with its answer is left to it.
    const ZorSdoAddress a = b.sdo.address();
    const bool told = b.sdo.isBusy() && b.transfer.valid && !b.transfer.single
        && ZorSdoChannels::cancelAction(b.transfer) == ZorSdoChannels::CancelAction::Abort;
    b.sdo.abandon();
    if (told && b.lineNode)
        sendCancelAbort(b.lineNode, ZorSdoClient::abortLine(b.requestBase, a.node, a.index, a.subIndex,
                                                            ZorSdoClient::LocalControl));
    watchTransferAborts(0);
    releaseLineChannel();
}

void Operating::applySdoStep(const ZorSdoClient::Step &step)
{
    Root::Box &b = Root::box();
    b.exchangeId = 0;
    // No step of a cancelled line goes out, whatever its answer brought.
    if (b.sdo.isBusy() && lineCancelled()) {
        abortCancelledLine();
        return;
    }
    if (!step.exchange.isEmpty()) {
        const int node = b.sdo.address().node;
        if (b.sdo.isBusy())
            takeChannel(node, holdTime(b.timeoutMs));   // renewed for the next exchange
        // An integer the node answers segmented is no single exchange any
        // more: a seize breaks into it as into any segmented transfer.
        if (b.sdo.isBusy() && b.transfer.valid && b.transfer.single && b.sdo.inSegments()) {
            b.transfer.single = false;
            channels().noteTransfer(node, b.lineToken, b.transfer);
        }
        // The node's abort comes as a frame of its own where the exchange
        // does not take it (a segment's exchange, an abort naming another
        // object), and so does an answer the exchange does not take.
        watchTransferAborts(b.sdo.isBusy() ? node : 0, b.sdo.expectation());
        const ZorMessage exchange(KM_INTERVIEW, KS_REQUEST, step.exchange);
        const bool sent = b.sdo.isBusy() ? sendWhileHeld(node, {exchange}, linePhase())
                                         : sendWhileHeld(node, {exchange});
        if (sent) {
            if (b.sdo.isBusy())
                b.exchangeId = exchange.msgId();
        } else if (b.sdo.isBusy()) {
            // The requester's cancel came after the answer was looked at,
            // and left the request before to end: nothing more goes out.
            if (lineCancelled()) {
                abortCancelledLine();
                return;
            }
            // A seize came while the answer was on its way: nothing more of
            // this transfer goes out (the seizer aborted it). Without a
            // seize the hold ran out and another transfer has the channel:
            // the line ends by its time-out.
            if (!failSeizedLine()) {
                b.sdo.abandon();
                watchTransferAborts(0);
                b.lineNode = 0;
            }
            return;
        }
        // A transfer over whose abort could not go: the seizer's stands.
    }
    if (b.noResponseLine && !step.answers.isEmpty()) {
        // Whatever the node answered (an acknowledgement, or the abort of a
        // node without the object), the line awaited no answer: it is done.
        offerInterviewAnswer(b.kind, ZorCanExchange::NoResponse, false);
    } else {
        // A transfer another client of the program broke into (a raw
        // request to its node) says who did.
        const QString cause = step.failed ? interloperCause(b.lineNode) : QString();
        for (const QString &text : step.answers)
            offerInterviewAnswer(b.kind, text + cause, step.failed);
    }
    if (!step.answers.isEmpty())
        ZorHopTrace::mark(ZorHopTrace::GatewayLineAnswered);
    if (!b.sdo.isBusy()) {
        watchTransferAborts(0);
        releaseLineChannel();
    }
}

void Operating::checkTransferAbort(const ZorMessage &frame)
{
    Root::Box &b = Root::box();
    quint32 cobId = 0;
    QByteArray data;
    ZorSdoClient::Step step;
    if (frame.msgState() != KS_INFO || !frameOf(frame, cobId, data))
        return;
    // Every abort of the node is noted, also one that comes between
    // transfers (the rest of a block the node had left).
    const bool late = lateNodeAbort(frame, cobId, data, b.exchangeId ? b.sdo.address().index : -1,
                                    b.exchangeId ? b.sdo.address().subIndex : -1);
    if (!b.exchangeId)
        return;
    if (othersAnswer(cobId, data))
        return;
    const bool abort = data.size() == 8 && quint8(data.at(0)) == 0x80;
    if (!abort) {
        takeStrayAnswer(frame, cobId, data);
        return;
    }
    // An abort naming another object while the node owes answers to
    // requests nobody waits for (another client's): one of those, left for
    // no one.
    if (cobId == b.responseBase + quint32(b.sdo.address().node) && b.sdo.namesOtherObject(data)
        && knownStray(b.sdo.address().node, data))
        return;
    // The node's refusal of a segment that crossed the seizer's abort.
    if (failSeizedLine())
        return;
    // Only a frame received after the transfer's first request was made can
    // end it (message ids rise, also across their wrap): an abort that came
    // before belongs to an earlier transfer or another client.
    if (late || !madeAfter(frame.msgId(), b.transferSince) || !b.sdo.abortReceived(cobId, data, step))
        return;
    // The node answered the request under way.
    noteAnswered(b.sdo.address().node, b.exchangeId, data);
    // The exchange under way at the CAN interface waits in vain now; its
    // answer is no longer read.
    applySdoStep(step);
}

bool Operating::othersAnswer(quint32 cobId, const QByteArray &data) const
{
    // A drive's stop seizes the node's channel without waiting for it: the
    // node may still answer what others asked just before (another
    // master's frames straight onto the bus, a transfer the seize broke
    // into). An answer or an abort naming another object than the stop's
    // own is theirs: it is not the stop's answer and does not end it; the
    // stop's exchange waits for its own within its time-out. Other lines
    // take the channel in turn and keep the strict rule: the first frame
    // after the request is the node's answer.
    const Root::Box &b = Root::box();
    return b.urgentLine && cobId == b.responseBase + quint32(b.sdo.address().node) && b.sdo.namesOtherObject(data);
}

void Operating::takeStrayAnswer(const ZorMessage &frame, quint32 cobId, const QByteArray &data)
{
    Root::Box &b = Root::box();
    const int node = b.sdo.address().node;
    // The node's answer to the request under way comes after the request
    // went to the adapter; one its exchange takes is that exchange's answer.
    if (!b.sdo.isBusy() || !gateway()->transferRequestOut() || cobId != b.responseBase + quint32(node) || data.size() != 8
        || !madeAfter(frame.msgId(), b.exchangeId) || b.sdo.exchangeTakes(data) || knownStray(node, data))
        return;
    if (failSeizedLine())
        return;
    // An answer the transfer cannot take: the node hears the client's
    // abort and leaves the transfer, and the line is answered at once.
    noteAnswered(node, b.exchangeId, QByteArray());
    applySdoStep(b.sdo.strayAnswer(data));
}

// An abort line with no download of its object to stop: done at once, not
// at its own time-out.
void Operating::answerAbortAtOnce()
{
    setLineExpectedAnswer(ZorCanExchange::NoResponse);
    offerInterviewAnswer(SdoAbortDownload, ZorCanExchange::NoResponse, false);
}

void Operating::answerCutPiece(const ZorInterview &line)
{
    setLineExpectedAnswer(QString());
    offerInterviewAnswer(line.kind(), ZorSdoClient::cutValueText(), true);
}

bool Operating::handleInterviewLine(const ZorInterview &line)
{
    if (!handOnMessagesBefore(line))
        return true;
    Root::Box &b = Root::box();
    // Whatever was under way belongs to an earlier line, which has ended
    // (by its time-out, or a cancel): its transfer is given up; a write the
    // cancel left to end is not (its own answer ends it).
    // An abort of a download is served whatever its age: it ends what a
    // cancel wants ended.
    const bool cancelled = line.kind() != SdoAbortDownload
        && gateway()->isCancelled(line.message().requester(), line.arrival());
    if (!cancelled || !awaitsAnswer())
        leaveLine();
    // A line of an interview its requester cancelled (whose answer waits
    // for the abort of its transfer to go out, or for its transfer's end) is
    // served no more.
    if (cancelled)
        return true;
    b.requester = line.message().requester();
    gateway()->noteServing(b.requester);
    b.kind = line.kind();
    b.request = line.request();
    b.timeoutMs = line.timeoutMs();
    b.noResponseLine = false;
    b.lineInterview = line.arrival();
    b.lineIndex = line.lineIndex();
    if (b.lineInterview != b.urgentInterview && gateway()->takesPrecedence(b.requester, b.lineInterview))
        b.urgentInterview = b.lineInterview;
    b.urgentLine = b.lineInterview == b.urgentInterview;
    readBases();

    if (line.isPieceOfCutValue()) {
        // A line break of the interview's text cut a quoted value: its
        // pieces are no requests, whatever they look like (another object's
        // write among them), and nothing of them goes to the bus.
        answerCutPiece(line);
        return true;
    }
    if (b.kind == LssNodeParameters) {
        QString error;
        if (!ZorLssMaster::parse(b.request, box().lss, error)) {
            // Nothing is sent: the node is never left in configuration mode.
            qDebug().noquote() << module()->label() << b.request << error;
            offerInterviewAnswer(LssNodeParameters, QStringLiteral("error"), true);
            return true;
        }
        // From here on a cancel leaves the configuration to end (its
        // switches, steps and leave, each within its time-out); one that
        // came before begins nothing.
        gateway()->lssStarted(b.requester, 2 * timing(ZorModCanOpenGateway::LssSwitchWait)
                                               + 6 * timing(ZorModCanOpenGateway::LssAnswerTimeout)
                                               + timing(ZorModCanOpenGateway::LssCountWindow) + 1000);
        if (gateway()->isCancelled(b.requester, b.lineInterview)) {
            gateway()->lssEnded();
            return true;
        }
        requestTransition<SetNodeParameters>();
        return true;
    }
    if (b.kind == SdoDownload) {
        requestTransition<Downloading>();
        return true;
    }
    if (b.kind == ScanIdsKind) {
        box().scanListenMs = ZorNodeScan::listenTime(b.timeoutMs, timing(ZorModCanOpenGateway::ScanSettle));
        requestTransition<ScanIds>();
        return true;
    }
    if (b.kind == NmtModuleControl) {
        QString exchange;
        if (!ZorNmt::moduleControlExchange(b.request, b.timeoutMs, exchange))
            return false;
        setLineExpectedAnswer(ZorCanExchange::NoResponse);
        sendExchange(exchange);
        return true;
    }
    if (b.kind == SdoAbortDownload) {
        // No download runs: there is nothing to abort.
        ZorSdoAddress address;
        if (!ZorSdoClient::parseAddress(b.request, address))
            return false;
        answerAbortAtOnce();
        return true;
    }
    if (b.kind != SdoRead && b.kind != SdoWrite)
        return false;
    ZorHopTrace::mark(ZorHopTrace::GatewayLineTaken);

    ZorSdoAddress address;
    if (!ZorSdoClient::parseAddress(b.request, address))
        return false;
    QString exchange;
    if (b.kind == SdoWrite) {
        QString error;
        if (line.expectedAnswer().isEmpty())
            setLineExpectedAnswer(ZorSdoClient::writePattern(address));
        // A write that awaits no answer still takes one that comes within
        // the line's time-out, so that it ends at once; only without a
        // time-out nothing is awaited at all.
        b.noResponseLine = line.expectsNoResponse() && b.timeoutMs > 0;
        if (!b.sdo.startWrite(address, b.timeoutMs, line.expectsNoResponse() && !b.noResponseLine, exchange,
                              error)) {
            if (error.isEmpty())
                return false;
            offerInterviewAnswer(SdoWrite, error, true);
            return true;
        }
    } else {
        if (!b.sdo.startRead(address, b.timeoutMs, exchange)) {
            // A type the client does not carry is answered at once, with
            // nothing sent: the requester learns why instead of waiting.
            setLineExpectedAnswer(ZorSdoClient::readPattern(address, QString()));
            offerInterviewAnswer(SdoRead,
                                 ZorSdoClient::addressText(address.node, address.index, address.subIndex,
                                                           address.dataType + QLatin1Char(',')
                                                               + ZorSdoClient::unsupportedTypeText(address.dataType)),
                                 true);
            return true;
        }
        const QString pattern = ZorSdoClient::readPattern(address, line.expectedAnswer());
        if (pattern != line.expectedAnswer())
            setLineExpectedAnswer(pattern);
    }
    startTransfer(exchange);
    return true;
}

void Operating::handleExchangeAnswer(const ZorMessage &answer)
{
    Root::Box &b = Root::box();
    // Only the answer to this gateway's own exchange under way counts.
    if (!b.exchangeId || answer.msgId() != b.exchangeId)
        return;
    ZorHopTrace::mark(ZorHopTrace::GatewayAnswerTaken);
    // The node answered a request of ours: it has left whatever transfer
    // it aborted before, and a later abort naming that one is news again
    // (another client may have started it meanwhile).
    if (answer.msgState() == KS_ANSWER && b.sdo.isBusy())
        channels().forgetNodeAborts(b.sdo.address().node);
    quint32 cobId = 0;
    QByteArray frame;
    // An exchange the CAN interface could not carry because its bus is out
    // (closed, its link lost): the line says so, not that the node was silent.
    const QString outage = answer.msgState() != KS_ANSWER && b.sdo.isBusy() ? busOutage() : QString();
    // The node is left inside the transfer: it is aborted on the bus before
    // the first request once the bus is back.
    if (!outage.isEmpty())
        channels().cutTransfer(b.sdo.address().node, b.lineToken);
    if (answer.msgState() != KS_ANSWER && outage.isEmpty())
        noteUnanswered(b.sdo.address().node, b.lineToken);
    else if (ZorCanExchange::answerFrame(answer.data().toString().section(QLatin1Char('\n'), 0, 0), cobId, frame))
        noteAnswered(b.sdo.address().node, b.exchangeId, frame);
    // The requester cancelled the line: nothing its answer brings is acted
    // on (an answer cut short by the cancel is no time-out of the node),
    // unless it is the node's answer to a write's request that may have
    // ended it, which the cancel awaited: it answers the line (and a node
    // that did not answer it, when the node may hold the value or not,
    // ends the line as timed out).
    const bool awaited = awaitsAnswer();
    if (lineCancelled() && !awaited) {
        abortCancelledLine();
        return;
    }
    if (awaited && answer.msgState() != KS_ANSWER)
        gateway()->settleCancels(b.requester, KS_TIMEOUT);
    const bool seized = b.lineNode && b.sdo.isBusy() && channels().takeSeized(b.lineNode, b.lineToken);
    const QString interrupted = seized ? b.sdo.interruptedText() : QString();
    const ZorSdoClient::Step step = b.sdo.handleAnswer(answer.data().toString(), answer.msgState() == KS_ANSWER);
    // The node's answer to the transfer's last exchange came before the
    // seizer's abort: the transfer is complete and is answered as such.
    // Anything else of a seized transfer ends it failed.
    if (seized && !(step.finished && !step.failed && step.exchange.isEmpty())) {
        failInterruptedLine(interrupted);
        return;
    }
    // An answer that brings nothing the transfer can use ends it: nothing
    // more will come for it, and the line ends by its own time-out. A node
    // inside its segments is told.
    ZorSdoClient::Step next = step;
    if (next.exchange.isEmpty() && b.sdo.isBusy())
        next.exchange = b.sdo.leave(ZorSdoClient::GeneralError);
    // Its abort cannot reach the bus now; it goes once the bus is back.
    if (!outage.isEmpty()) {
        if (b.sdo.isBusy())
            b.sdo.leave(ZorSdoClient::GeneralError);
        next.exchange.clear();
    }
    if (!outage.isEmpty() && next.answers.isEmpty()) {
        next.answers << lineErrorText(QStringLiteral("error - ") + outage);
        next.failed = true;
        // Nothing reached the node: a write that awaited no answer failed too.
        b.noResponseLine = false;
    }
    applySdoStep(next);
}

QString Operating::lineErrorText(const QString &error) const
{
    const Root::Box &b = Root::box();
    const ZorSdoAddress &a = b.sdo.address();
    return b.kind == SdoRead ? ZorSdoClient::addressText(a.node, a.index, a.subIndex, a.dataType + QLatin1Char(',') + error)
                             : ZorSdoClient::addressText(a.node, a.index, a.subIndex, error);
}

QString Operating::canInterfaceName() const
{
    const ZorModule *m = module();
    return m && m->viaSlaveIdentity() ? m->viaLabel() : QStringLiteral("the CAN interface");
}

QString Operating::busOutage() const
{
    // The CAN interface's own word on its bus: a closed interface refuses
    // the exchanges, and a lost link leaves them unanswered, which is no
    // silence of the node.
    const ZorModule *m = module();
    const auto *can = m ? static_cast<const ZorModule *>(m->viaSlaveIdentity()) : nullptr;
    const ZorEnabledDrives::Bus bus = can ? ZorEnabledDrives::bus(can) : ZorEnabledDrives::Bus::Unknown;
    if (bus == ZorEnabledDrives::Bus::Lost)
        return QStringLiteral("%1 lost its link to the bus").arg(canInterfaceName());
    if (bus == ZorEnabledDrives::Bus::Closed)
        return QStringLiteral("%1 is not open").arg(canInterfaceName());
    return QString();
}

// ---- LSS ---------------------------------------------------------------------

void LssConfigMode::entry()
{
    Operating::Box &b = Operating::box();
    const quint16 requestId = propertyId("LssRequestId", 0x7e5);
    const quint16 responseId = propertyId("LssResponseId", 0x7e4);
    const int wait = timing(ZorModCanOpenGateway::LssSwitchWait);
    const int timeout = timing(ZorModCanOpenGateway::LssAnswerTimeout);
    const QString enter = b.lss.fullAddress
        ? ZorLssMaster::switchSelectiveLines(requestId, responseId, b.lss.address, timeout)
        : ZorLssMaster::switchModeLine(requestId, b.lss.command, b.lss.value, wait);
    b.lssSteps = {ZorMessage(KM_INTERVIEW, KS_REQUEST, enter)};
    b.lssLeave = ZorMessage(KM_INTERVIEW, KS_REQUEST,
                            ZorLssMaster::switchModeLine(requestId, ZorLssMaster::SwitchModeGlobal, 0, wait));
    b.lssStep = 0;
    b.lssFailed = false;
}

void SetNodeParameters::entry()
{
    Operating::Box &b = Operating::box();
    const quint16 requestId = propertyId("LssRequestId", 0x7e5);
    const quint16 responseId = propertyId("LssResponseId", 0x7e4);
    const int timeout = timing(ZorModCanOpenGateway::LssAnswerTimeout);
    b.lssError.clear();
    b.lssInquiryStep = -1;
    b.lssCountUntil = -1;
    // A node id given globally goes to every slave in configuration mode:
    // the slaves are counted first.
    if (b.lss.nodeId && !b.lss.fullAddress && b.lss.command == ZorLssMaster::SwitchModeGlobal) {
        b.lssInquiryStep = b.lssSteps.size();
        b.lssSteps << ZorMessage(KM_INTERVIEW, KS_REQUEST,
                                 ZorLssMaster::inquireIdentityLines(requestId, responseId, timeout));
    }
    // One exchange per request, so that an error code ends the sequence
    // before the next request goes out.
    if (b.lss.nodeId)
        b.lssSteps << ZorMessage(KM_INTERVIEW, KS_REQUEST,
                                 ZorLssMaster::configureNodeIdLine(requestId, responseId, b.lss.nodeId, timeout));
    if (b.lss.bitRate)
        b.lssSteps << ZorMessage(KM_INTERVIEW, KS_REQUEST,
                                 ZorLssMaster::configureBitTimingLine(
                                     requestId, responseId, ZorLssMaster::bitTimingIndex(b.lss.bitRate), timeout));
    b.lssSteps << ZorMessage(KM_INTERVIEW, KS_REQUEST, ZorLssMaster::storeLine(requestId, responseId, timeout));
    sendToCanInterface(b.lssSteps.first());
}

bool SetNodeParameters::stepSucceeded(const ZorMessage &answer) const
{
    const QString request = answer.data().toString().section(QLatin1Char('\n'), -1).section(QLatin1Char(':'), 3, 3);
    if (answer.msgState() != KS_ANSWER) {
        qDebug().noquote() << module()->label() << "LSS: no answer to" << request;
        return false;
    }
    if (Operating::box().lssStep == 0)
        return true;   // the switch into configuration mode
    int code = 0, specific = 0;
    if (!ZorLssMaster::answerError(answer.data().toString(), code, specific))
        return false;
    if (code != 0) {
        qDebug().noquote() << module()->label() << "LSS:" << request << "answered with error code" << code
                           << (code == 0xff ? QStringLiteral("(specific error %1)").arg(specific) : QString());
        return false;
    }
    return true;
}

void SetNodeParameters::exit()
{
    gateway()->setTransferAnswerId(0);
    // A cancel that waited for the configuration is answered now, after
    // the line (handleExchangeAnswer).
    gateway()->lssEnded();
}

bool SetNodeParameters::cyclesOnlyWhenWoken() const
{
    return Operating::box().lssCountUntil < 0 && !gateway()->holdsCancels();
}

void SetNodeParameters::cycle()
{
    Operating::cycle();
    const Operating::Box &b = Operating::box();
    if (b.lssCountUntil >= 0 && Root::box().clock.elapsed() >= b.lssCountUntil)
        countEnded();
}

void SetNodeParameters::sendNextStep()
{
    Operating::Box &b = Operating::box();
    // Back to waiting mode after the last step or the first that failed.
    sendToCanInterface(!b.lssFailed && b.lssStep < b.lssSteps.size() ? b.lssSteps.at(b.lssStep) : b.lssLeave);
}

void SetNodeParameters::takeFrame(const ZorMessage &frame)
{
    Operating::Box &b = Operating::box();
    quint32 cobId = 0;
    QByteArray data;
    int field = 0;
    quint32 value = 0;
    if (b.lssStep == b.lssInquiryStep && frame.msgState() == KS_INFO && frameOf(frame, cobId, data)
        && ZorLssMaster::identityAnswer(cobId, data, propertyId("LssResponseId", 0x7e4), field, value)) {
        ++b.lssAnswers[field];
    }
    Operating::takeFrame(frame);
}

void SetNodeParameters::countEnded()
{
    Operating::Box &b = Operating::box();
    b.lssCountUntil = -1;
    gateway()->setTransferAnswerId(0);
    int slaves = 0;
    for (int field = 0; field < 4; ++field)
        slaves = qMax(slaves, b.lssAnswers[field]);
    ++b.lssStep;
    if (slaves != 1) {
        b.lssFailed = true;
        b.lssError = slaves == 0
            ? QStringLiteral("error - no LSS slave answered")
            : QStringLiteral("error - %1 LSS slaves answered, a node ID is given globally only to a single one")
                  .arg(slaves);
        qDebug().noquote() << module()->label() << "LSS:" << b.lssError;
    }
    sendNextStep();
}

void SetNodeParameters::handleExchangeAnswer(const ZorMessage &answer)
{
    Operating::Box &b = Operating::box();
    if (answer == b.lssLeave) {
        const bool ok = !b.lssFailed;
        offerInterviewAnswer(LssNodeParameters,
                             ok ? QStringLiteral("ok") : b.lssError.isEmpty() ? QStringLiteral("error") : b.lssError,
                             !ok);
        requestTransition<Operating>();
        return;
    }
    if (b.lssStep >= b.lssSteps.size() || !(answer == b.lssSteps.at(b.lssStep)))
        return;
    if (b.lssStep == b.lssInquiryStep) {
        // The first answers are in (or none came); the others of further
        // slaves follow as frames within the window.
        b.lssCountUntil = Root::box().clock.elapsed() + timing(ZorModCanOpenGateway::LssCountWindow);
        module()->wakeup();
        return;
    }
    if (!stepSucceeded(answer))
        b.lssFailed = true;
    ++b.lssStep;
    // An inquiry comes next: the slaves' identity answers are watched.
    if (!b.lssFailed && b.lssStep == b.lssInquiryStep) {
        for (int &answers : b.lssAnswers)
            answers = 0;
        gateway()->setTransferAnswerId(propertyId("LssResponseId", 0x7e4));
    }
    sendNextStep();
}

// ---- Downloading ----------------------------------------------------------------

void Downloading::entry()
{
    Box &d = box();
    const Root::Box &b = Root::box();
    d.download.setBases(b.requestBase, b.responseBase);
    d.download.setLineTimeout(timing(ZorModCanOpenGateway::DownloadLineTimeout));
    d.download.setBusBitRate(channels().bitRate());
    d.ok = d.download.setup(b.request, d.result);
    d.starting = true;
    d.channelTaken = false;
    d.answered = false;
    d.finished = false;
    d.abortRequested = false;
    d.lineInterview = b.lineInterview;
    d.requester = b.requester;
    d.abortLineWaits = false;
    d.lastAnswered = true;
    d.closing = false;
    d.settling = false;
    d.retryHeld = false;
    d.retry = ZorSdoBlockDownload::Step();
    d.failCode = 0;
    d.failText.clear();
    d.closeReason.clear();
    d.closeAbortId = 0;
    d.closeUntil = 0;
}

void Downloading::exit()
{
    // Its request out is answered all the same (the gateway goes).
    if (box().exchangeOut && box().channelTaken && !box().finished)
        noteUnanswered(box().download.node(), Root::box().lineToken);
    // Left before its end was reported (the gateway stops): the requester
    // is told once the gateway answers what it held.
    gateway()->setDownloadEndOwed(box().answered && !box().finished);
    if (box().abortLineWaits) {
        box().abortLineWaits = false;
        offerInterviewAnswer(SdoAbortDownload, ZorCanExchange::NoResponse, false);
    }
    watchTransferAborts(0);
    if (box().channelTaken)
        releaseLineChannel();
    else if (box().download.node())
        channels().withdraw(box().download.node(), Root::box().lineToken);   // it waited for its turn
    // The lines that waited for the download's end are served now, in the
    // order they came.
    module()->retryPostponedLines();
}

void Downloading::send(const QString &exchange, const QList<QByteArray> &frames)
{
    Box &d = box();
    QList<ZorMessage> messages;
    for (const QByteArray &frame : frames)
        messages << ZorMessage(KM_CAN_FRAME, KS_REQUEST, frame);
    // The node's channel stays this download's while its exchanges go out.
    takeChannel(d.download.node(), holdTime(d.download.longestLineMs()));
    const ZorMessage message(KM_INTERVIEW, KS_REQUEST, exchange);
    messages << message;
    if (!sendHeld(messages, d.download.requestMayEnd() ? ZorSdoChannels::Transfer::Ending
                                                        : ZorSdoChannels::Transfer::Going))
        return;
    d.exchangeId = message.msgId();
    d.exchangeOut = true;
}

bool Downloading::sendHeld(const QList<ZorMessage> &messages, ZorSdoChannels::Transfer::Phase phase)
{
    Box &d = box();
    if (sendWhileHeld(d.download.node(), messages, phase))
        return true;
    // The requester's cancel came while the request before was out, after
    // its answer was looked at: that request was left to end, and nothing
    // more of the download goes out.
    if (!d.finished && !d.closing && (d.abortRequested || downloadCancelled())
        && channels().holds(d.download.node(), Root::box().lineToken)) {
        takeStoppedAnswer(ZorSdoBlockDownload::Step(), d.lastAnswered);
        return false;
    }
    // Without a seize the hold ran out and another transfer took the
    // channel: the download cannot go on without breaking into it.
    if (!failSeizedDownload() && !d.finished && !d.closing)
        endFailed(QStringLiteral("the node's SDO channel was taken by another transfer"));
    return false;
}

void Downloading::endFailed(const QString &reason, int state)
{
    qDebug().noquote() << module()->label() << "download" << reason;
    answerServedLine();
    progress(state, reason);
    box().finished = true;
    requestTransition<Operating>();
}

void Downloading::close(const QString &reason, int abortId)
{
    Box &d = box();
    d.closing = true;
    d.closeReason = reason;
    d.closeAbortId = abortId;
    d.closeUntil = Root::box().clock.elapsed() + timing(ZorModCanOpenGateway::DownloadLineTimeout);
    d.exchangeOut = false;
}

void Downloading::drainWhileEnding(const std::function<void(const ZorMessage &)> &answered,
                                   const std::function<void(const ZorMessage &)> &frame)
{
    ZorModule *m = module();
    ZorMessage message;
    while (m->getMessage(ZorModule::FromSlaves, message)) {
        if (answerRequesterFrame(message))
            continue;
        if (exchangeAnswered(message)) {
            answered(message);
        } else if (message.msgType() == KM_CAN_FRAME) {
            reportBootUpOrEmergency(message);
            frame(message);
        } else if (message.msgType() != KM_WHOAMI && message.msgType() != KM_COMM_STATUS && !message.isRequest()) {
            sendToMaster(message, true);
        }
    }
}

bool Downloading::closed()
{
    Box &d = box();
    drainWhileEnding(
        [&](const ZorMessage &answer) {
            if (answer.msgId() == d.closeAbortId)
                d.closeAbortId = 0;
        },
        [](const ZorMessage &) {});
    // The abort that tells the node is out (the CAN interface has taken it),
    // or a CAN interface that takes nothing any more has had its time.
    if ((d.closeAbortId || gateway()->holdsCancelOf(d.requester))
        && Root::box().clock.elapsed() < d.closeUntil)
        return false;
    // Its requester learns whether it cancelled the download or aborted it.
    endFailed(d.closeReason, d.abortRequested ? KS_FAIL : KS_CANCEL);
    return true;
}

QString Downloading::stopReason() const
{
    return box().abortRequested ? QStringLiteral("aborted") : QStringLiteral("cancelled by its requester");
}

void Downloading::sendStopAbort(quint32 code)
{
    Box &d = box();
    const ZorMessage abort(KM_INTERVIEW, KS_REQUEST, d.download.abortExchange(code));
    gateway()->noteCancelAbort(exchangeRequester(), abort.msgId());
    // Unless a seize took the channel meanwhile: the seizer's abort stands.
    if (!sendWhileHeld(d.download.node(), {abort})) {
        gateway()->noteExchangeAnswered(abort);
        close(stopReason(), 0);
        return;
    }
    close(stopReason(), abort.msgId());
}

void Downloading::takeStoppedAnswer(const ZorSdoBlockDownload::Step &step, bool answered)
{
    // The request out may have ended the chunk's transfer, and the stop left
    // it to end: what the node said stands. It took the data whole (done),
    // or refused it (failed, with the abort of ours the step may hold).
    if (step.outcome != ZorSdoBlockDownload::Step::Continue) {
        handleStep(step);
    } else {
        // More would follow: nothing more goes out. A node that answered is
        // in no transfer any more (the chunk is its own): it is told
        // nothing; one that did not may still be inside it.
        if (step.progress >= 0)
            progress(KS_INFO, step.progress);
        if (answered)
            close(stopReason(), 0);
        else
            sendStopAbort(ZorSdoClient::LocalControl);
    }
    // The transfer the requester's cancel awaited is over: the cancel is
    // answered once the abort above (if any) is out, not when the download
    // gives its channel back.
    gateway()->settleCancels(exchangeRequester(), KS_CANCEL);
}

void Downloading::progress(int state, const QVariant &value)
{
    sendToMaster(ZorMessage(KM_PROGRESS, state, value), true);
}

void Downloading::handleStep(const ZorSdoBlockDownload::Step &step, bool unanswered)
{
    if (step.progress >= 0)
        progress(KS_INFO, step.progress);
    switch (step.outcome) {
    case ZorSdoBlockDownload::Step::Continue:
        if (step.blockCut) {
            // The chunk begins again once the node has answered the rest of
            // the block it broke off.
            settle(step);
        } else if (!step.exchange.isEmpty()) {
            send(step.exchange, step.frames);
        } else if (!step.frames.isEmpty()) {
            QList<ZorMessage> frames;
            for (const QByteArray &frame : step.frames)
                frames << ZorMessage(KM_CAN_FRAME, KS_REQUEST, frame);
            sendHeld(frames, ZorSdoChannels::Transfer::Going);
        }
        break;
    case ZorSdoBlockDownload::Step::Finished:
        answerServedLine();
        progress(KS_INFO, 100);
        box().finished = true;
        requestTransition<Operating>();
        break;
    case ZorSdoBlockDownload::Step::Failed: {
        // A node that did not answer in time (a block's confirmation late
        // on a loaded bus or node) may answer still, as one that broke a
        // block off answers its rest: the failure is reported, and the
        // requester's next request goes out, once the node is quiet. What
        // of the download is still on its way is fenced off first, so that
        // the abort, made after the fence, goes out behind it and ends the
        // transfer on the bus before the channel is given up.
        const bool settles = step.blockCut || unanswered;
        if (settles)
            settle();
        // Its abort, unless a seize took the channel (the seizer's stands).
        if (!step.exchange.isEmpty())
            sendWhileHeld(box().download.node(), {ZorMessage(KM_INTERVIEW, KS_REQUEST, step.exchange)});
        box().failCode = step.nodeCode;
        box().failText = step.clientCode ? ZorSdoClient::errorText(step.clientCode, step.reason) : QString();
        if (!settles)
            reportFailed();
        break;
    }
    }
}

void Downloading::sendRetry()
{
    Box &d = box();
    const ZorSdoBlockDownload::Step retry = d.retry;
    d.retry = ZorSdoBlockDownload::Step();
    d.retryHeld = false;
    if (!retry.exchange.isEmpty())
        send(retry.exchange, retry.frames);
}

// A block's segments go out back to back, ahead of their node's answer: when
// the node aborts inside a block, the rest of it is on its way still (in
// the CAN interface, the adapter, the bus), and the node answers each such
// segment with an abort of its own. Those name whatever the node makes of
// the segment (its last object, or an object read from the segment's
// bytes), so they could end the next transfer to the node, or be taken as
// its answer; and a segment whose first byte reads as an initiate opens a
// transfer at the node, which would refuse the next request. What of the
// block has not gone to the CAN interface yet is dropped there, the next
// transfer (the chunk begun again, or whatever the requester sends after the
// download failed) waits until the node is quiet, and a node that answered
// such segments gets an abort that ends whatever transfer they opened.
void Downloading::settle(const ZorSdoBlockDownload::Step &retry)
{
    Box &d = box();
    const Root::Box &b = Root::box();
    channels().fence(exchangeRequester(), b.requestBase + quint32(d.download.node()));
    noteUnanswered(d.download.node(), Root::box().lineToken);
    d.settling = true;
    d.retry = retry;
    d.retryHeld = retry.outcome == ZorSdoBlockDownload::Step::Continue && !retry.exchange.isEmpty();
    d.nodeAnsweredLate = false;
    d.lateAnswers = 0;
    d.exchangeOut = false;
    d.quietSince = b.clock.elapsed();
    d.settleUntil = d.quietSince + timing(ZorModCanOpenGateway::DownloadLineTimeout);
}

bool Downloading::settled()
{
    // The node's answers to the rest of a block can trail behind the whole
    // block (127 segments: 330 ms at 50 kbit/s) where its frames queue
    // behind ours, or where the node serves its requests slowly; quiet for
    // that long, the node has answered them all. Each answer puts the end
    // off, up to as many as a block and the requests around it can draw
    // from the node.
    constexpr qint64 QuietMs = 400;
    constexpr int MostLateAnswers = 127 + 3;
    Box &d = box();
    const Root::Box &b = Root::box();
    drainWhileEnding([](const ZorMessage &) {},
                     [&](const ZorMessage &frame) {
                         quint32 cobId = 0;
                         QByteArray data;
                         if (frame.msgState() != KS_INFO || !frameOf(frame, cobId, data)
                             || cobId != b.responseBase + quint32(d.download.node()))
                             return;
                         lateNodeAbort(frame, cobId, data, -1, -1);
                         d.nodeAnsweredLate = true;
                         d.quietSince = b.clock.elapsed();
                         if (++d.lateAnswers <= MostLateAnswers)
                             d.settleUntil = d.quietSince + timing(ZorModCanOpenGateway::DownloadLineTimeout);
                     });
    const int node = d.download.node();
    // The channel stays this download's while a chunk is to begin again.
    if (d.retryHeld && channels().holds(node, b.lineToken))
        takeChannel(node, holdTime(d.download.longestLineMs()));
    const qint64 now = b.clock.elapsed();
    if (now - d.quietSince < QuietMs && now < d.settleUntil)
        return false;
    d.settling = false;
    if (d.nodeAnsweredLate)
        sendToCanInterface(
            ZorMessage(KM_INTERVIEW, KS_REQUEST, d.download.abortExchange(ZorSdoBlockDownload::GeneralError)));
    if (!d.retryHeld) {
        reportFailed();
        return true;
    }
    // Stopped meanwhile: the chunk is not begun again; the node is in no
    // transfer of the download's.
    if (d.abortRequested || downloadCancelled()) {
        d.retryHeld = false;
        close(stopReason(), 0);
        gateway()->settleCancels(exchangeRequester(), KS_CANCEL);
        return true;
    }
    sendRetry();
    return true;
}

void Downloading::reportFailed()
{
    Box &d = box();
    answerServedLine();
    // The node's own word where it gave one: it refused the data; else the
    // client's, where it aborted an answer it could not take.
    const QString cause = interloperCause(d.download.node());
    progress(KS_FAIL, d.failCode ? QVariant(ZorSdoClient::errorText(d.failCode) + cause)
                                 : !d.failText.isEmpty() ? QVariant(d.failText + cause) : QVariant(100));
    d.finished = true;
    requestTransition<Operating>();
}

void Downloading::answerServedLine()
{
    Box &d = box();
    if (d.answered)
        return;
    d.answered = true;
    d.result = QStringLiteral("init download %1 bytes, mode = %2").arg(d.download.size()).arg(d.download.modeText());
    offerInterviewAnswer(SdoDownload, d.result, false);
}

void Downloading::noteDownload()
{
    Root::Box &b = Root::box();
    const Box &d = box();
    ZorSdoChannels::Transfer &t = b.transfer;
    t = ZorSdoChannels::Transfer();
    t.index = quint16(d.download.index());
    t.subIndex = quint8(d.download.subIndex());
    t.origin = exchangeRequester();
    t.cobId = b.requestBase + quint32(d.download.node());
    t.writes = true;
    channels().noteTransfer(d.download.node(), b.lineToken, t);
    t.valid = true;
    t.node = d.download.node();
}

void Downloading::cycle()
{
    gateway()->releaseHeldCancels();
    Box &d = box();
    // Stopped by its requester: its end is reported once its abort is out.
    if (d.closing) {
        closed();
        return;
    }
    if (d.settling) {
        settled();
        return;
    }
    // The download begins once the node's SDO channel is free (no poll or
    // other transfer may come between its segments).
    if (d.starting && d.ok && !d.channelTaken)
        d.channelTaken = takeChannel(d.download.node(), holdTime(d.download.longestLineMs()));
    // Cancelled by its requester before anything of it went out.
    if (d.starting && downloadCancelled()) {
        requestTransition<Operating>();
        return;
    }
    if (d.starting && d.abortRequested) {
        endFailed(stopReason());
        return;
    }
    if (d.starting && (d.channelTaken || !d.ok)) {
        d.starting = false;
        QString exchange;
        if (d.ok)
            d.ok = d.download.start(exchange, d.result);
        if (!d.ok) {
            offerInterviewAnswer(SdoDownload, d.result, true);
            requestTransition<Operating>();
            return;
        }
        // Every answer of the node is looked at, not only its aborts.
        gateway()->setTransferAnswerId(Root::box().responseBase + quint32(d.download.node()));
        // Named to the channel first, then the cancel looked for once more
        // (as for a served line's transfer): nothing of it goes out after a
        // cancel the naming did not see.
        noteDownload();
        if (downloadCancelled()) {
            requestTransition<Operating>();
            return;
        }
        progress(KS_INFO, 0);
        send(exchange);
    }
    if (failSeizedDownload() || d.closing)
        return;
    // A cancel that did not find the download under way where it arrived
    // (its hold had run out): it is aborted from here, unless the request
    // out may end it (its answer is awaited, as there).
    if (!d.abortRequested && downloadCancelled() && !d.finished
        && ZorSdoChannels::cancelAction(Root::box().transfer) != ZorSdoChannels::CancelAction::Await) {
        sendStopAbort(ZorSdoClient::LocalControl);
        return;
    }

    ZorModule *m = module();
    ZorMessage message;
    while (!d.finished && !d.closing && m->getMessage(ZorModule::FromSlaves, message)) {
        const int type = message.msgType();
        if (answerRequesterFrame(message))
            continue;
        if (type == KM_CAN_FRAME) {
            reportBootUpOrEmergency(message);
            quint32 cobId = 0;
            QByteArray data;
            ZorSdoBlockDownload::Step step;
            // Every frame of the node's channel is the answer of a request
            // of the download's (the node answers each with one, in order),
            // but for late answers to requests nobody waits for any more.
            // Only a frame received after the exchange under way was made
            // can answer it (the abort of a block initiate the download went
            // on from segmented is the answer of that initiate's exchange).
            const int node = d.download.node();
            if (message.msgState() == KS_INFO && frameOf(message, cobId, data)
                && !lateNodeAbort(message, cobId, data, d.download.index(), d.download.subIndex())
                && cobId == Root::box().responseBase + quint32(node)
                && d.exchangeOut && !d.abortRequested && madeAfter(message.msgId(), d.exchangeId)
                && !(channels().answersOwed(node) && !d.download.fits(data) && channels().takeOwedAnswer(node))
                && (d.download.abortReceived(cobId, data, step) || d.download.nodeAnswer(data, step))) {
                d.exchangeOut = false;
                // The node has left the chunk's transfer: nothing more of the
                // exchange under way goes to it.
                channels().fence(exchangeRequester(), Root::box().requestBase + quint32(d.download.node()));
                handleStep(step);
            }
        } else if (exchangeAnswered(message)) {
            if (!d.exchangeOut || message.msgId() != d.exchangeId)
                continue;
            d.exchangeOut = false;
            if (failSeizedDownload())
                return;
            const bool answered = message.msgState() == KS_ANSWER;
            // The CAN interface closed or lost its bus under the download:
            // it fails with that at once, and the node, left inside it, is
            // told once the bus is back.
            const QString outage = answered ? QString() : busOutage();
            if (!outage.isEmpty()) {
                channels().cutTransfer(d.download.node(), Root::box().lineToken);
                d.failCode = 0;
                d.failText = outage;
                reportFailed();
                return;
            }
            // A request left unanswered may still be answered, during the
            // chunk's next exchange.
            if (!answered)
                noteUnanswered(d.download.node(), Root::box().lineToken);
            else
                channels().answerReceived(d.download.node(), d.exchangeId);
            d.lastAnswered = answered;
            const ZorSdoBlockDownload::Step step = d.download.handleAnswer(message.data().toString(), answered);
            if (d.abortRequested || downloadCancelled())
                takeStoppedAnswer(step, answered);
            else
                handleStep(step, !answered);
        } else if (type != KM_WHOAMI && type != KM_COMM_STATUS && !message.isRequest()) {
            sendToMaster(message, true);
        }
    }
    // The served line learns the mode once the node has answered the first
    // initiate (a node without block download is served segmented).
    if (!d.starting && (d.download.modeSettled() || d.finished))
        answerServedLine();
    takeRequesterMessages(AllQueued);
}

bool Downloading::takeRequesterMessages(quint64 queuedBefore)
{
    const Box &d = box();
    if (!(d.finished || d.closing || d.settling))
        passDownQueued(queuedBefore);
    return true;
}

bool Downloading::downloadCancelled() const
{
    const Box &d = box();
    return gateway()->isCancelled(d.requester, d.lineInterview);
}

bool Downloading::failSeizedDownload()
{
    Box &d = box();
    if (d.starting || d.finished || d.closing || !d.channelTaken
        || !channels().takeSeized(d.download.node(), Root::box().lineToken))
        return false;
    // The requester cancelled the download, and it was aborted on the bus
    // where the cancel arrived: nothing more of it goes out, and its end is
    // reported once that abort is out.
    if (downloadCancelled()) {
        close(QStringLiteral("cancelled by its requester"), 0);
        return true;
    }
    // A drive stop took the node's channel and aborted the download on the
    // bus: nothing more of it goes out, and its requester learns why.
    endFailed(QStringLiteral("interrupted by a drive stop"));
    return true;
}

bool Downloading::handleInterviewLine(const ZorInterview &line)
{
    if (!handOnMessagesBefore(line))
        return true;
    if (line.isPieceOfCutValue()) {
        Operating::answerCutPiece(line);
        return true;
    }
    // Any other line (a read the requester sends while its download runs,
    // an abort of another object) waits for the download's end and is
    // served then: the gateway carries one transfer at a time. The lines
    // behind it are offered meanwhile, so that the download's abort is
    // served whatever waits ahead of it.
    ZorSdoAddress address;
    Box &d = box();
    if (line.kind() != SdoAbortDownload || !ZorSdoClient::parseAddress(line.request(), address)
        || address.node != d.download.node() || address.index != d.download.index()
        || address.subIndex != d.download.subIndex()) {
        postponeLine(true);
        return true;
    }
    Root::box().requester = line.message().requester();
    if (d.finished) {
        answerAbortAtOnce();
        return true;
    }
    // Answered once the download has ended (exit): the requester's next
    // request (a read of what the node holds, say) then finds the gateway
    // serving it, not busy with the download's last answer or abort.
    d.abortLineWaits = true;
    if (d.abortRequested || d.closing || (d.settling && !d.retryHeld))
        return true;
    d.abortRequested = true;
    // Between a broken-off block and the chunk begun again the node is in
    // no transfer of the download's: the chunk is not begun again
    // (settled), and nothing needs aborting.
    if (d.settling)
        return true;
    // Nothing of it out yet (the cycle ends it), or broken into by a seize
    // or its requester's cancel, whose abort is out (failSeizedDownload
    // ends it).
    const int node = d.download.node();
    const Root::Box &b = Root::box();
    if (d.starting || !d.channelTaken || !channels().holds(node, b.lineToken))
        return true;
    // As every way a stop arrives: by where the download stands. While more
    // of it is to come the abort goes out at once, whatever exchange is
    // under way (what of the download is still on its way to the bus is
    // dropped, the channel's fence), so that no segment follows it. While
    // the request that may end a chunk is out the node's answer is awaited
    // (takeStoppedAnswer).
    bool awaited = false;
    for (const ZorSdoChannels::Cancelled &cancelled : channels().cancelTransfers(b.transfer.origin))
        awaited |= cancelled.action == ZorSdoChannels::CancelAction::Await;
    if (awaited)
        return true;
    channels().takeSeized(node, b.lineToken);
    // What of the download is on the bus still is answered after the abort.
    noteUnanswered(node, Root::box().lineToken);
    const ZorMessage abort(KM_INTERVIEW, KS_REQUEST, d.download.abortExchange(ZorSdoBlockDownload::GeneralError));
    sendToCanInterface(abort);
    close(stopReason(), abort.msgId());
    return true;
}

// ---- ScanIds ------------------------------------------------------------------

void ScanIds::entry()
{
    gateway()->setTakesAllFrames(true);
    Box &s = box();
    s.clock.start();
    s.probes.clear();
    s.reads.clear();
    s.waiting.clear();
    s.scan.start(0, Operating::box().scanListenMs, timing(ZorModCanOpenGateway::ScanSettle),
                 timing(ZorModCanOpenGateway::ScanProbeWait));
    sendExchange(ZorNmt::resetAllExchange());
}

void ScanIds::exit()
{
    leaveProbes();
    gateway()->setTakesAllFrames(false);
}

void ScanIds::sendProbeExchange(int node, const QString &exchange)
{
    Box &s = box();
    // The read's channel is renewed for each of its exchanges.
    channels().acquire(node, Root::box().scanToken, holdTime(timing(ZorModCanOpenGateway::ScanProbeTimeout)),
                       nullptr, ZorSdoChannels::Wake(), asker(), false);
    const ZorMessage message = sendExchange(exchange);
    // An abort of the read awaits nothing; the other exchanges are the
    // read's, whose answers go on with it.
    if (s.reads[node].isBusy())
        s.probes.insert(message.msgId(), node);
}

bool ScanIds::startProbeExchange(int node, const QString &exchange)
{
    // A probe is an SDO upload like any other: it waits for its turn on the
    // node's channel, so that a poll or a line of another module never
    // takes its answer, nor it theirs.
    ZorModule *m = module();
    // An earlier scan's probe of the node still awaits its answer.
    if (leftoverOn(node)
        || !channels().acquire(node, Root::box().scanToken, holdTime(timing(ZorModCanOpenGateway::ScanProbeTimeout)),
                               m, [m] { m->wakeup(); }, asker())) {
        box().waiting.insert(node, exchange);
        return false;
    }
    box().waiting.remove(node);
    abortLapsed(node, Root::box().scanToken);
    sendProbeExchange(node, exchange);
    return true;
}

void ScanIds::probeDone(int node)
{
    Box &s = box();
    s.waiting.remove(node);
    channels().release(node, Root::box().scanToken);
}

void ScanIds::startProbe(int node)
{
    Box &s = box();
    const Root::Box &b = Root::box();
    ZorSdoClient &read = s.reads[node];
    read.setBases(b.requestBase, b.responseBase);
    ZorSdoAddress address;
    address.node = quint8(node);
    address.index = ZorNodeScan::ProbeIndex;
    address.subIndex = 0;
    address.dataType = QLatin1String(ZorNodeScan::probeType());
    QString exchange;
    if (node < 1 || node > 127
        || !read.startRead(address, timing(ZorModCanOpenGateway::ScanProbeTimeout), exchange)) {
        // Boot-ups of ids 128..255: no SDO channel to read.
        s.scan.probeEnded(node, false, 0);
        return;
    }
    startProbeExchange(node, exchange);
}

void ScanIds::probeAnswered(int node, const ZorMessage &answer)
{
    Box &s = box();
    ZorSdoClient &read = s.reads[node];
    if (!read.isBusy())
        return;
    ZorSdoClient::Step step = read.handleAnswer(answer.data().toString(), answer.msgState() == KS_ANSWER);
    // An answer that brings nothing the read can use ends it; a node inside
    // its segments is told.
    if (step.exchange.isEmpty() && read.isBusy())
        step.exchange = read.leave(ZorSdoClient::GeneralError);
    if (!step.exchange.isEmpty())
        sendProbeExchange(node, step.exchange);
    if (read.isBusy())
        return;
    probeDone(node);
    // "node,1000h,0h,unsigned32,<value>", or the type and an error text.
    bool ok = false;
    const quint32 value = step.answers.isEmpty() || step.failed
        ? 0 : step.answers.first().section(QLatin1Char(','), 4).toUInt(&ok);
    s.scan.probeEnded(node, ok, value);
}

void ScanIds::leaveProbes()
{
    Box &s = box();
    const ZorSdoChannels::Token token = Root::box().scanToken;
    QHash<int, int> out;   // node -> message id of its exchange under way
    for (auto it = s.probes.cbegin(); it != s.probes.cend(); ++it)
        out.insert(it.value(), it.key());
    for (auto it = s.reads.begin(); it != s.reads.end(); ++it) {
        const int node = it.key();
        ZorSdoClient &read = it.value();
        if (!read.isBusy() || s.waiting.contains(node))
            continue;
        if (!read.inSegments() && out.contains(node)) {
            // Its upload request is out: the node's answer ends it, or
            // leaves it open (a segmented answer), which is aborted then.
            Root::Box::Leftover left;
            left.node = node;
            left.token = token;
            left.index = read.address().index;
            left.subIndex = read.address().subIndex;
            left.dataType = read.address().dataType;
            read.abandon();
            leaveUpload(out.value(node), left);
            continue;
        }
        const QString abort = read.leave(ZorSdoClient::ProtocolTimedOut);
        if (!abort.isEmpty())
            sendExchange(abort);
        channels().release(node, token);
    }
    s.probes.clear();
    s.waiting.clear();
    s.reads.clear();
    channels().withdrawAll(token);
}

void ScanIds::cycle()
{
    gateway()->releaseHeldCancels();
    dropStaleLeftovers();
    Box &s = box();
    for (int node : s.scan.step(s.clock.elapsed()))
        startProbe(node);
    // Probes whose turn on their node's channel may have come.
    for (const int node : s.waiting.keys())
        startProbeExchange(node, s.waiting.value(node));
    if (s.scan.phase() == ZorNodeScan::Done) {
        leaveProbes();
        offerInterviewAnswer(ScanIdsKind, s.scan.answerText(), s.scan.foundNone());
        requestTransition<Operating>();
        return;
    }

    ZorModule *m = module();
    ZorMessage message;
    while (m->getMessage(ZorModule::FromSlaves, message)) {
        const int type = message.msgType();
        if (answerRequesterFrame(message))
            continue;
        if (exchangeAnswered(message)) {
            const auto it = s.probes.find(message.msgId());
            if (it != s.probes.end()) {
                const int node = it.value();
                s.probes.erase(it);
                probeAnswered(node, message);
            }
        } else if (type == KM_CAN_FRAME) {
            reportBootUpOrEmergency(message);
            quint32 cobId = 0;
            QByteArray data;
            if (message.msgState() == KS_INFO && frameOf(message, cobId, data))
                s.scan.frameReceived(cobId, s.clock.elapsed());
        } else if (type != KM_WHOAMI && type != KM_COMM_STATUS) {
            sendToMaster(message, true);
        }
    }
    takeRequesterMessages(AllQueued);
}

bool ScanIds::takeRequesterMessages(quint64 queuedBefore)
{
    passDownQueued(queuedBefore);
    return true;
}

// ---- Sampling -----------------------------------------------------------------

void Sampling::entry()
{
    qDebug().noquote() << "Sampling State started for" << module()->label();
    gateway()->setSampling(true);
    gateway()->setTakesAllFrames(true);
    gateway()->setPassesOnCancels(false);
    box().clock.start();
    box().configPending = true;
    module()->setCycleTime(10);
}

void Sampling::exit()
{
    qDebug().noquote() << "Sampling State ended for" << module()->label();
    gateway()->setTakesAllFrames(false);
    gateway()->setPassesOnCancels(true);
    module()->setCycleTime(15);
    // Polls still under way keep their nodes' channels until the node's
    // answer is in: one that would leave the node inside the upload (a
    // segmented answer) is aborted before anyone else's request reaches the
    // node. No sample comes of them any more.
    Box &s = box();
    const ZorSdoChannels::Token token = Root::box().pollToken;
    for (auto it = s.polls.cbegin(); it != s.polls.cend(); ++it) {
        Root::Box::Leftover left;
        left.node = it->node;
        left.token = token;
        left.index = it->index;
        left.subIndex = it->subIndex;
        left.dataType = it->dataType;
        leaveUpload(it.key(), left);
    }
    s.polls.clear();
    s.pollingNodes.clear();
    for (int node : qAsConst(s.polled))
        channels().release(node, token);
    s.polled.clear();
    channels().withdrawAll(token);
    gateway()->setSampling(false);
}

void Sampling::sendDuePolls()
{
    Box &s = box();
    const Root::Box &b = Root::box();
    ZorModule *m = module();
    const int timeout = timing(ZorModCanOpenGateway::SamplePollTimeout);
    // One poll per node at a time, and only at the sampler's turn on the
    // node's channel; an object whose node is busy stays due, its sampler
    // waiting in the node's queue with the time since when the object is
    // due (the samplers of one node take turns by object).
    const qint64 now = s.clock.elapsed();
    std::vector<int> waiting;
    const auto canPoll = [&](int node, qint64 dueSince) {
        if (s.pollingNodes.contains(node) || leftoverOn(node))
            return false;
        // A node whose poll just ended: the sampler asks again, behind those
        // who wait for the channel meanwhile.
        const bool again = s.polled.remove(node);
        const ZorSdoChannels::Wake wake = [m] { m->wakeup(); };
        if (again ? !channels().askAgain(node, b.pollToken, holdTime(timeout), m, wake, asker(true, now - dueSince))
                  : !channels().acquire(node, b.pollToken, holdTime(timeout), m, wake, asker(true, now - dueSince))) {
            waiting.push_back(node);
            return false;
        }
        abortLapsed(node, b.pollToken);
        s.pollingNodes.insert(node);
        return true;
    };
    for (const ZorCyclicSampling::Poll &poll : s.sampling.duePolls(now, canPoll)) {
        const ZorMessage exchange = sendExchange(ZorCanExchange::line(timeout, poll.frameText, poll.answerPattern));
        s.polls.insert(exchange.msgId(), poll);
    }
    // Nodes polled with nothing more due now, and nodes none of whose
    // objects is due any more (the list changed): not waited for.
    for (int node : qAsConst(s.polled))
        channels().release(node, b.pollToken);
    s.polled.clear();
    channels().withdrawAll(b.pollToken, waiting);
}

bool Sampling::pollAnswered(const ZorMessage &answer, QString &lines)
{
    Box &s = box();
    const auto it = s.polls.constFind(answer.msgId());
    if (it == s.polls.constEnd())
        return false;
    quint32 cobId = 0;
    QByteArray data;
    if (answer.msgState() == KS_ANSWER
        && ZorCanExchange::answerFrame(answer.data().toString().section(QLatin1Char('\n'), 0, 0), cobId, data)) {
        lines += pollEnded(answer.msgId(), data, true);
    } else {
        // Silence, or the CAN interface did not carry the poll: the sample
        // is marked failed all the same, with what happened.
        const QString id = it->id;
        noteUnanswered(it->node, Root::box().pollToken);
        endPoll(answer.msgId());
        if (s.sampling.samples(id))
            lines += s.sampling.failedSampleLine(id, failedPollReason(answer.msgState()), QDateTime::currentDateTime());
    }
    return true;
}

QString Sampling::failedPollReason(int state) const
{
    // The CAN interface's own word on its bus decides first.
    const QString outage = busOutage();
    if (!outage.isEmpty())
        return outage;
    const QString name = canInterfaceName();
    switch (state) {
    case KS_TIMEOUT:
        return ZorSdoClient::errorText(ZorSdoClient::ProtocolTimedOut,
                                       QStringLiteral("the node did not answer the poll within %1 ms")
                                           .arg(timing(ZorModCanOpenGateway::SamplePollTimeout)));
    case KS_REJECT:
        return QStringLiteral("%1 refused the poll").arg(name);
    case KS_CANCEL:
        return QStringLiteral("the poll was cancelled before the node answered");
    case KS_ANSWER:
        return QStringLiteral("%1 answered the poll without a frame").arg(name);
    default:
        return QStringLiteral("%1 could not send the poll").arg(name);
    }
}

bool Sampling::pollFrame(const ZorMessage &frame, quint32 cobId, const QByteArray &data, QString &lines)
{
    Box &s = box();
    const int node = int(cobId) - int(Root::box().responseBase);
    if (node < 1 || node > 127 || !s.pollingNodes.contains(node))
        return false;
    auto it = s.polls.cbegin();
    while (it != s.polls.cend() && it->node != node)
        ++it;
    // The node's answer to the poll comes after the poll was made.
    if (it == s.polls.cend() || !madeAfter(frame.msgId(), it.key()))
        return false;
    if (data.size() != 8)
        return true;
    if (it->expect.takes(data)) {
        // The poll's exchange takes it too, and ends the poll.
        if (ZorCyclicSampling::pollAnswer(*it, data).value)
            lines += s.sampling.pollValueLine(it->id, data, QDateTime::currentDateTime());
        return true;
    }
    const bool abort = quint8(data.at(0)) == 0x80;
    if (knownStray(node, data)
        || (abort && channels().lateAbort(node, quint16(ZorCanExchange::getUnsigned(data, 1, 2)), quint8(data.at(3)),
                                          frame.msgId())))
        return true;
    lines += pollEnded(it.key(), data, false);
    return true;
}

QString Sampling::pollEnded(int pollId, const QByteArray &answer, bool taken)
{
    Box &s = box();
    const Root::Box &b = Root::box();
    const ZorCyclicSampling::Poll poll = s.polls.value(pollId);
    noteAnswered(poll.node, pollId, taken ? answer : QByteArray());
    // The node answered a request of ours: an abort naming an object it
    // aborted before is news again.
    channels().forgetNodeAborts(poll.node);
    // Judged by what the poll asked, whether its object is still sampled
    // or not.
    const ZorCyclicSampling::PollAnswer verdict = ZorCyclicSampling::pollAnswer(poll, answer);
    QString why;
    if (verdict.abortCode) {
        // The node leaves the upload before its channel is given back.
        sendExchange(ZorSdoClient::abortLine(b.requestBase, poll.node, poll.index, poll.subIndex, verdict.abortCode));
        why = ZorSdoClient::errorText(verdict.abortCode, verdict.reason);
    } else if (!verdict.value) {
        why = ZorSdoClient::errorText(verdict.nodeCode);
    }
    endPoll(pollId);
    // An object that left the list meanwhile gives no sample, failed or not.
    if (why.isEmpty() || !s.sampling.samples(poll.id))
        return QString();
    return s.sampling.failedSampleLine(poll.id, why, QDateTime::currentDateTime());
}

void Sampling::endPoll(int pollId)
{
    Box &s = box();
    const auto it = s.polls.find(pollId);
    if (it == s.polls.end())
        return;
    const int node = it->node;
    s.polls.erase(it);
    s.pollingNodes.remove(node);
    // Given back when the next polls are sent (sendDuePolls): at once
    // with asking for it again when another object of the node is due.
    s.polled.insert(node);
}

void Sampling::cycle()
{
    gateway()->releaseHeldCancels();
    Box &s = box();
    Operating::Box &o = Operating::box();
    const Root::Box &b = Root::box();
    readBases();
    failSeizedLine();
    dropStaleLeftovers();
    // The program ends: as a cancel ends it.
    if (gateway()->samplingEndAsked()) {
        requestTransition<Operating>();
        return;
    }
    if (s.configPending) {
        qDebug().noquote() << "Sampling Config for" << ('"' + module()->label() + '"');
        s.configPending = false;
        s.sampling.setBases(b.requestBase, b.responseBase);
        ZorMessage answer = o.samplingConfig;
        answer.setData(s.sampling.configure(o.samplingConfig.data().toString(), QDateTime::currentDateTime(),
                                            s.clock.elapsed()));
        answer.setMsgState(KS_ANSWER);
        sendToMaster(answer, true);
    }

    ZorModule *m = module();
    ZorMessage message;
    QString lines;
    while (m->getMessage(ZorModule::FromSlaves, message)) {
        const int type = message.msgType();
        if (answerRequesterFrame(message))
            continue;
        if (type == KM_CAN_FRAME) {
            quint32 cobId = 0;
            QByteArray data;
            // The node's aborts are noted first: one that ends a poll is
            // no late one.
            checkTransferAbort(message);
            if (message.msgState() == KS_INFO && frameOf(message, cobId, data)
                && !pollFrame(message, cobId, data, lines))
                lines += s.sampling.decode(cobId, data, QDateTime::currentDateTime());
        } else if (exchangeAnswered(message)) {
            // Lines served while sampling get their answers as in Operating.
            if (!pollAnswered(message, lines))
                handleExchangeAnswer(message);
        } else if (type != KM_COMM_STATUS && !message.isRequest()) {
            sendToMaster(message, true);
        }
    }
    if (!lines.isEmpty())
        sendToMaster(ZorMessage(KM_DAQ_DATA, KS_INFO, lines), true);

    // After the answers that gave channels back: a served line waiting for
    // its node goes first, then the polls.
    startWaitingTransfer();
    sendDuePolls();
    takeRequesterMessages(AllQueued);
}

bool Sampling::takeRequesterMessages(quint64 queuedBefore)
{
    ZorMessage message;
    while (nextRequesterMessage(queuedBefore, message)) {
        if (message.msgType() == KM_DAQ_CONFIG) {
            if (message.msgState() == KS_CANCEL) {
                requestTransition<Operating>();
            } else {
                Operating::box().samplingConfig = message;
                box().configPending = true;
            }
            return false;
        }
        if (message.isRequest() && message.msgType() != KM_INTERVIEW)
            passDown(message, true);
    }
    return true;
}

} // namespace CanOpenGateway
