#include "zormodcanopengateway.h"

#include "zorbabelfish.h"
#include "zormodcanopengatewaystates.h"
#include "zorqueuedcall.h"
#include "zorsdochannels.h"
#include "zorsdoclient.h"

#include <QElapsedTimer>
#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <new>

namespace {

const int DefaultTimings[ZorModCanOpenGateway::TimingCount] = {5000, 2000, 1000, 2000, 2000, 400, 500, 250};

// How long a requester's cancel waits at most for its aborts to go out
// before its interviews are answered cancelled (a CAN interface that takes
// nothing any more must not hold them).
constexpr qint64 HeldCancelMs = 1000;

const QElapsedTimer &heldClock()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock;
}

// True when the interview arrived before the cancel; no cancel (0) comes
// after nothing.
bool arrivedBefore(quint64 interview, quint64 cancel)
{
    return cancel != 0 && interview < cancel;
}

// Holds the express hand-over to the CAN interface while a cancel is passed
// on from the host thread: what the gateway's thread sends once it could see
// the cancel queues behind it.
class ExpressDownHold
{
public:
    explicit ExpressDownHold(ZorModule *module) : m_module(module) { m_module->holdExpressDown(); }
    ~ExpressDownHold() { m_module->releaseExpressDown(); }
    ExpressDownHold(const ExpressDownHold &) = delete;
    ExpressDownHold &operator=(const ExpressDownHold &) = delete;

private:
    ZorModule *m_module;
};

// Every gateway of the program, for the window's stop.
std::mutex gatewaysMutex;
QList<ZorModCanOpenGateway *> &allGateways()
{
    static QList<ZorModCanOpenGateway *> gateways;
    return gateways;
}

} // namespace

ZorModCanOpenGateway::ZorModCanOpenGateway(QObject *parent)
    : ZorModule(parent)
{
    for (int i = 0; i < TimingCount; ++i)
        timings[i] = DefaultTimings[i];
    setProperty(QStringLiteral("BaseIdTransmitSDO"), QStringLiteral("0x580"), false, true);
    setProperty(QStringLiteral("BaseIdReceiveSDO"), QStringLiteral("0x600"), false, true);
    setProperty(QStringLiteral("LssRequestId"), QStringLiteral("0x7e5"), false, true);
    setProperty(QStringLiteral("LssResponseId"), QStringLiteral("0x7e4"), false, true);
    setProperty(QStringLiteral("ForwardCanFrames"), QStringLiteral("0"), false, true);
    std::lock_guard<std::mutex> locker(gatewaysMutex);
    allGateways().append(this);
}

ZorModCanOpenGateway::~ZorModCanOpenGateway()
{
    {
        std::lock_guard<std::mutex> locker(gatewaysMutex);
        allGateways().removeAll(this);
    }
    stop();
}

QString ZorModCanOpenGateway::type() const
{
    return QStringLiteral("canopen_gateway");
}

QString ZorModCanOpenGateway::description() const
{
    return QStringLiteral("canopen_gateway");
}

QString ZorModCanOpenGateway::label() const
{
    return isViaModule() ? viaLabel() + QStringLiteral("_canopen_gateway") : QStringLiteral("canopen_gateway");
}

Macho::StateRef ZorModCanOpenGateway::rootStateRef() const
{
    return CanOpenGateway::Root::makeStateRef();
}

void ZorModCanOpenGateway::noteExchangeSent(const ZorMessage &exchange)
{
    std::lock_guard<std::mutex> locker(exchangesMutex);
    exchangesOut.insert(exchange.identity());
}

void ZorModCanOpenGateway::noteExchangeAnswered(const ZorMessage &answer)
{
    const int msgId = answer.msgId();
    {
        std::lock_guard<std::mutex> locker(exchangesMutex);
        exchangesOut.remove(answer.identity());
    }
    if (!anyHeldCancel)
        return;
    {
        std::lock_guard<std::mutex> locker(heldMutex);
        for (HeldCancel &held : heldCancels)
            held.aborts.remove(msgId);
    }
    releaseHeldCancels();
}

bool ZorModCanOpenGateway::claimsSlaveAnswer(const ZorMessage &message)
{
    if (message.msgType() != KM_INTERVIEW || message.isRequest())
        return false;
    // Taken from the list of those under way: the copy that the CAN
    // interface's masters all get afterwards is dropped here.
    std::lock_guard<std::mutex> locker(exchangesMutex);
    return exchangesOut.remove(message.identity());
}

// Forgets what has waited too long for its answer, oldest first, and the
// ids of those answered behind one still awaited.
template<class Table>
void forgetStale(Table &table, std::deque<quint64> &order, qint64 now)
{
    while (!order.empty()) {
        const auto it = table.constFind(order.front());
        if (it != table.constEnd() && now - it->sentMs <= ZorModCanOpenGateway::FrameAnswerMs)
            break;
        if (it != table.constEnd())
            table.erase(it);
        order.pop_front();
    }
    if (order.size() > size_t(2 * ZorModCanOpenGateway::FramesAwaited)) {
        std::deque<quint64> awaited;
        for (quint64 id : order)
            if (table.contains(id))
                awaited.push_back(id);
        order.swap(awaited);
    }
}

ZorMessage ZorModCanOpenGateway::frameDown(const ZorMessage &request, ZorMessage &refused)
{
    const qint64 now = heldClock().elapsed();
    std::lock_guard<std::mutex> locker(framesMutex);
    forgetStale(framesDown, framesOrder, now);
    if (framesDown.size() >= FramesAwaited) {
        refused = request;
        refused.setMsgState(KS_FAIL);
        refused.setData(tr("%1 frames wait for the CAN interface already").arg(framesDown.size()));
        return ZorMessage();
    }
    ZorMessage down(KM_CAN_FRAME, KS_REQUEST, request.data());
    down.setRecipient(request.recipient());
    down.setOrigin(request.origin());
    down.setFromNetwork(request.fromNetwork());
    framesDown.insert(down.identity(), FrameDown{request, now});
    framesOrder.push_back(down.identity());
    return down;
}

void ZorModCanOpenGateway::noteRequestDown(const ZorMessage &request)
{
    const qint64 now = heldClock().elapsed();
    std::lock_guard<std::mutex> locker(framesMutex);
    forgetStale(requestsDown, requestsOrder, now);
    // Past the bound the oldest is forgotten: its answer, if it comes, still
    // goes up, but a gateway that leaves does not answer it.
    if (requestsDown.size() >= FramesAwaited && !requestsOrder.empty()) {
        requestsDown.remove(requestsOrder.front());
        requestsOrder.pop_front();
    }
    requestsDown.insert(request.identity(), FrameDown{request, now});
    requestsOrder.push_back(request.identity());
}

void ZorModCanOpenGateway::answerHeldRequests(const QString &reason)
{
    // What the CAN interface sent back and the states had not taken: the
    // answers to the requesters' frames and requests go up as the states
    // would have sent them (the answers to the gateway's own exchanges are
    // of no use now: the interviews they served are answered below).
    ZorMessage message;
    while (getMessage(FromSlaves, message)) {
        ZorMessage reply;
        if (frameAnswered(message, reply)) {
            emit slaveOut(reply);
        } else if (message.isRequest()) {
            refuseLeaving(message, ToSlaves);
        } else {
            const int type = message.msgType();
            if (type != KM_INTERVIEW && type != KM_CAN_FRAME && type != KM_COMM_STATUS
                && message.msgState() != KS_INFO)
                emit slaveOut(message);
        }
    }
    QList<ZorMessage> awaited;
    {
        std::lock_guard<std::mutex> locker(framesMutex);
        for (quint64 id : framesOrder) {
            const auto it = framesDown.constFind(id);
            if (it != framesDown.constEnd())
                awaited << it->request;
        }
        for (quint64 id : requestsOrder) {
            const auto it = requestsDown.constFind(id);
            if (it != requestsDown.constEnd())
                awaited << it->request;
        }
        framesDown.clear();
        framesOrder.clear();
        requestsDown.clear();
        requestsOrder.clear();
    }
    for (ZorMessage request : qAsConst(awaited)) {
        request.setMsgState(KS_FAIL);
        request.setData(reason);
        request.setHolderWent(true);
        emit slaveOut(request);
    }
    if (downloadEndOwed.exchange(false)) {
        ZorMessage end(KM_PROGRESS, KS_FAIL, reason);
        end.setOrigin(label());
        emit slaveOut(end);
    }
    // The exchanges it had running at the CAN interface for its requesters
    // (each carries its requester) end there, so that nothing of a
    // requester that is no longer served there goes on to the bus. (Not
    // those it made for itself: they speak for every gateway in front of
    // that interface, whose labels are the same.)
    QStringList requesters = pendingInterviewRequesters();
    {
        std::lock_guard<std::mutex> locker(cancelsMutex);
        if (!servingRequester.isEmpty() && !requesters.contains(servingRequester))
            requesters << servingRequester;
    }
    requesters.removeAll(ZorMessage::moduleRequester(label()));
    for (const QString &requester : qAsConst(requesters)) {
        ZorMessage cancel(KM_CANCEL_INTERVIEWS, KS_REQUEST, QString());
        cancel.setRequester(requester);
        emit masterOut(cancel);
    }
}

bool ZorModCanOpenGateway::frameAnswered(const ZorMessage &answer, ZorMessage &reply)
{
    if (answer.msgType() != KM_CAN_FRAME || answer.msgState() == KS_INFO || answer.isRequest())
        return false;
    std::lock_guard<std::mutex> locker(framesMutex);
    const auto it = framesDown.find(answer.identity());
    // The frame itself tells it apart from another's that came under the
    // same id (the time stamp the driver writes into it left out).
    const QByteArray record = answer.data().toByteArray();
    if (it == framesDown.end() || record.left(14) != it->request.data().toByteArray().left(14))
        return false;
    reply = it->request;
    reply.setMsgState(answer.msgState());
    reply.setData(answer.data());
    framesDown.erase(it);
    return true;
}

bool ZorModCanOpenGateway::wantsFromSlaves(const ZorMessage &message) const
{
    switch (message.msgType()) {
    case KM_INTERVIEW: {
        std::lock_guard<std::mutex> locker(exchangesMutex);
        return exchangesOut.contains(message.identity());
    }
    case KM_CAN_FRAME: {
        const QByteArray record = message.data().toByteArray();
        if (message.msgState() == KS_ANSWER) {
            // A transmit answer: the watched transfer's request went to the
            // adapter when it is that request's.
            QByteArray data;
            const quint32 requestId = transferRequestId;
            if (requestId && record.size() == ZOR_FRAME_RECORD_SIZE
                && ZorBabelFish::fromQbytearrayToCanId(record) == requestId
                && ZorBabelFish::fromQbytearrayToDataPart(record, data) && data.size() == 8
                && qFromLittleEndian<quint64>(data.constData()) == transferRequest)
                requestOut = true;
        }
        // A requester's frame passed on under the gateway's own id: its
        // answer goes back to the requester.
        if (message.msgState() != KS_INFO && !message.isRequest()) {
            std::lock_guard<std::mutex> locker(framesMutex);
            if (framesDown.contains(message.identity()))
                return true;
        }
        if (property(QStringLiteral("ForwardCanFrames")).trimmed() == QLatin1String("1"))
            return true;
        if (message.msgState() != KS_INFO)
            return false;
        if (takesAllFrames)
            return true;
        if (record.size() != ZOR_FRAME_RECORD_SIZE || (ZorBabelFish::fromQbytearrayToFlags(record) & VSCAN_FLAGS_REMOTE))
            return false;
        const quint32 cobId = ZorBabelFish::fromQbytearrayToCanId(record);
        if ((cobId >= 0x081 && cobId <= 0x0ff) || (cobId >= 0x701 && cobId <= 0x7ff))
            return true;
        const quint32 watched = transferAnswerId;
        const quint32 abortBase = nodeAbortBase;
        const bool nodeAnswer = abortBase && cobId > abortBase && cobId <= abortBase + 127;
        if (!cobId || (cobId != (watched & ~AbortsOnly) && !nodeAnswer))
            return false;
        if (cobId == watched)
            return true;
        QByteArray data;
        if (!ZorBabelFish::fromQbytearrayToDataPart(record, data) || data.size() != 8)
            return false;
        if (quint8(data.at(0)) == 0x80)
            return true;
        // An answer of the watched transfer's node that its exchange does not
        // take (that exchange takes the others at the CAN interface).
        const quint64 expectation = transferExpectation;
        return cobId == (watched & ~AbortsOnly) && expectation
            && !ZorSdoClient::Expectation::unpacked(expectation).takes(data);
    }
    default:
        return true;
    }
}

void ZorModCanOpenGateway::inputArriving(int queue, const ZorMessage &message)
{
    // The answer to a request passed down has come back.
    if (queue != FromSlaves || message.isRequest() || message.msgType() == KM_CAN_FRAME
        || message.msgType() == KM_INTERVIEW)
        return;
    std::lock_guard<std::mutex> locker(framesMutex);
    requestsDown.remove(message.identity());
}

void ZorModCanOpenGateway::setTransferAbortId(quint32 cobId, quint64 expectation, quint32 requestId,
                                              const QByteArray &request)
{
    transferExpectation = expectation;
    transferRequest = request.size() == 8 ? qFromLittleEndian<quint64>(request.constData()) : 0;
    requestOut = false;
    transferRequestId = request.size() == 8 ? requestId : 0;
    transferAnswerId = cobId ? cobId | AbortsOnly : 0;
}

bool ZorModCanOpenGateway::cancelArriving(const ZorMessage &message, quint64 arrival)
{
    const ExpressDownHold hold(this);
    // The requester as the program knows it: a peer's cancel, whatever
    // origin it wrote, reaches only what peers asked.
    const QString origin = message.requester();
    {
        std::lock_guard<std::mutex> locker(cancelsMutex);
        lastCancels.insert(origin, arrival);
        // A drive module's stop is known by the mark its module set, never
        // by what a sender wrote (its data, its origin).
        if (message.isDriveStop())
            lastStopCancels.insert(origin, arrival);
        // The requester's next interview is a stop's only after a stop's
        // cancel.
        stopInterviews.remove(origin);
    }
    return cancelTransfersOf(origin, arrival);
}

bool ZorModCanOpenGateway::cancelTransfersOf(const QString &origin, quint64 cancelArrival)
{
    // The transfers' channels are those of the CAN interface behind this
    // gateway (a gateway standing alone has channels of its own).
    const std::shared_ptr<ZorSdoChannels> channels =
        ZorSdoChannels::forBus(viaSlaveIdentity() ? viaSlaveIdentity() : static_cast<const void *>(this));
    HeldCancel held;
    held.origin = origin;
    held.cancelArrival = cancelArrival;
    held.until = heldClock().elapsed() + HeldCancelMs;
    {
        // An LSS configuration is not cut: its exchanges are not cancelled
        // at the CAN interface, and its line is answered as it ends.
        std::lock_guard<std::mutex> locker(heldMutex);
        if (lssUnderWay && origin == lssRequester) {
            held.awaiting = true;
            held.until = qMax(held.until, lssUntil);
        }
    }
    QList<ZorSdoChannels::Transfer> broken;
    for (const ZorSdoChannels::Cancelled &cancelled : channels->cancelTransfers(origin)) {
        const ZorSdoChannels::Transfer &transfer = cancelled.transfer;
        switch (cancelled.action) {
        case ZorSdoChannels::CancelAction::Abort:
            broken << transfer;
            break;
        case ZorSdoChannels::CancelAction::Await:
            // Its exchange must get the node's answer: the cancel is not
            // passed on to the CAN interface, and the interviews wait for
            // the transfer's end (at most as long as it holds its channel).
            held.awaiting = true;
            held.until = qMax(held.until, heldClock().elapsed() + cancelled.holdMs);
            break;
        case ZorSdoChannels::CancelAction::Drop:
            break;
        }
    }
    // Passed on ahead of the aborts, which carry the requester's origin too:
    // a cancel reaches only the interviews that arrived before it (the
    // express hand-over is held meanwhile, so nothing the gateway's thread
    // sends overtakes it). A later cancel of the requester (its own stop
    // after the window's) is not passed on while aborts of an earlier one
    // are on their way: it would drop them at the CAN interface.
    if (passesOnCancels && !held.awaiting && !abortsUnderWay(origin)) {
        ZorMessage cancel(KM_CANCEL_INTERVIEWS, KS_REQUEST, QString());
        cancel.setRequester(origin);
        postOut(ToSlaves, cancel);
    }
    QList<ZorMessage> aborts;
    for (const ZorSdoChannels::Transfer &transfer : qAsConst(broken)) {
        ZorMessage abort(KM_INTERVIEW, KS_REQUEST,
                         ZorSdoClient::abortLine(quint16(transfer.cobId - quint32(transfer.node)), transfer.node,
                                                 transfer.index, transfer.subIndex, ZorSdoClient::LocalControl));
        abort.setRequester(transfer.origin);
        aborts << abort;
    }
    for (const ZorMessage &abort : qAsConst(aborts)) {
        // Its answer (the CAN interface took it out) reaches the states.
        noteExchangeSent(abort);
        held.aborts.insert(abort.msgId());
        postOut(ToSlaves, abort);
    }
    if (held.aborts.isEmpty() && !held.awaiting)
        return false;
    {
        std::lock_guard<std::mutex> locker(heldMutex);
        heldCancels.append(held);
        anyHeldCancel = true;
    }
    wakeup();
    return true;
}

void ZorModCanOpenGateway::interviewArriving(const ZorMessage &interview, quint64 arrival)
{
    const QString origin = interview.requester();
    std::lock_guard<std::mutex> locker(cancelsMutex);
    if (!interview.isDriveStop())
        return;
    const quint64 stopCancel = lastStopCancels.value(origin, 0);
    if (stopCancel && stopCancel == lastCancels.value(origin) && !stopInterviews.contains(origin)
        && !arrivedBefore(arrival, stopCancel))
        stopInterviews.insert(origin, arrival);
}

void ZorModCanOpenGateway::noteServing(const QString &requester)
{
    std::lock_guard<std::mutex> locker(cancelsMutex);
    servingRequester = requester;
}

void ZorModCanOpenGateway::cancelEverywhere()
{
    std::lock_guard<std::mutex> locker(gatewaysMutex);
    for (ZorModCanOpenGateway *gateway : qAsConst(allGateways()))
        ZorQueuedCall::post(gateway, [gateway] { gateway->cancelEveryRequester(); });
}

void ZorModCanOpenGateway::cancelEveryRequester()
{
    // Every interview that arrived until now is reached; the drives' stops
    // sent for this stop arrive later.
    const ExpressDownHold hold(this);
    const quint64 stopArrival = stampArrival();
    QStringList origins = pendingInterviewRequesters();
    QHash<QString, quint64> stops;
    {
        std::lock_guard<std::mutex> locker(cancelsMutex);
        lastCancelAll = stopArrival;
        // The requester whose line runs (none before the first line).
        if (!servingRequester.isEmpty() && !origins.contains(servingRequester))
            origins << servingRequester;
        stops = stopInterviews;
    }
    for (const QString &origin : qAsConst(origins)) {
        const quint64 stop = stops.value(origin, 0);
        // A drive's stop under way goes on: the drive's own cancel ahead of
        // it has ended what ran for it before (nothing of the stop's is
        // cancelled at the CAN interface either).
        if (stop && hasPendingInterview(stop)) {
            cancelInterviewsBefore(origin, stopArrival, KS_CANCEL, stop);
            continue;
        }
        if (!cancelTransfersOf(origin, stopArrival))
            cancelInterviewsBefore(origin, stopArrival, KS_CANCEL, stop);
    }
}

void ZorModCanOpenGateway::noteCancelAbort(const QString &origin, int msgId)
{
    if (!anyHeldCancel)
        return;
    std::lock_guard<std::mutex> locker(heldMutex);
    for (int i = heldCancels.size() - 1; i >= 0; --i) {
        if (heldCancels.at(i).origin == origin) {
            heldCancels[i].aborts.insert(msgId);
            return;
        }
    }
}

void ZorModCanOpenGateway::settleCancels(const QString &origin, int code)
{
    if (!anyHeldCancel)
        return;
    {
        std::lock_guard<std::mutex> locker(heldMutex);
        for (HeldCancel &held : heldCancels) {
            if (held.origin == origin && held.awaiting) {
                held.awaiting = false;
                held.endCode = code;
            }
        }
    }
    releaseHeldCancels();
}

bool ZorModCanOpenGateway::abortsUnderWay(const QString &origin) const
{
    if (!anyHeldCancel)
        return false;
    std::lock_guard<std::mutex> locker(heldMutex);
    for (const HeldCancel &held : heldCancels) {
        if (held.origin == origin && !held.aborts.isEmpty())
            return true;
    }
    return false;
}

bool ZorModCanOpenGateway::holdsCancelOf(const QString &origin) const
{
    if (!anyHeldCancel)
        return false;
    std::lock_guard<std::mutex> locker(heldMutex);
    for (const HeldCancel &held : heldCancels) {
        if (held.origin == origin)
            return true;
    }
    return false;
}

void ZorModCanOpenGateway::releaseHeldCancels()
{
    if (!anyHeldCancel)
        return;
    const std::shared_ptr<ZorSdoChannels> channels =
        ZorSdoChannels::forBus(viaSlaveIdentity() ? viaSlaveIdentity() : static_cast<const void *>(this));
    QList<HeldCancel> released;
    {
        std::lock_guard<std::mutex> locker(heldMutex);
        const qint64 now = heldClock().elapsed();
        for (int i = 0; i < heldCancels.size();) {
            HeldCancel &held = heldCancels[i];
            // An awaited transfer is over once it has left its channel, an
            // LSS configuration once it has ended.
            if (held.awaiting && !channels->hasTransferOf(held.origin)
                && !(lssUnderWay && held.origin == lssRequester))
                held.awaiting = false;
            if ((held.aborts.isEmpty() && !held.awaiting) || now >= held.until)
                released << heldCancels.takeAt(i);
            else
                ++i;
        }
        anyHeldCancel = !heldCancels.isEmpty();
    }
    for (const HeldCancel &held : qAsConst(released)) {
        quint64 stop = 0;
        {
            std::lock_guard<std::mutex> locker(cancelsMutex);
            stop = stopInterviews.value(held.origin, 0);
        }
        cancelInterviewsBefore(held.origin, held.cancelArrival, held.endCode, stop);
    }
}

bool ZorModCanOpenGateway::isCancelled(const QString &requester, quint64 interviewArrival) const
{
    std::lock_guard<std::mutex> locker(cancelsMutex);
    if (arrivedBefore(interviewArrival, lastCancels.value(requester, 0)))
        return true;
    return arrivedBefore(interviewArrival, lastCancelAll) && stopInterviews.value(requester, 0) != interviewArrival;
}

void ZorModCanOpenGateway::lssStarted(const QString &requester, int boundMs)
{
    std::lock_guard<std::mutex> locker(heldMutex);
    lssUnderWay = true;
    lssRequester = requester;
    lssUntil = heldClock().elapsed() + boundMs;
}

qint64 ZorModCanOpenGateway::lssUnderWayMs()
{
    std::lock_guard<std::mutex> locker(gatewaysMutex);
    const qint64 now = heldClock().elapsed();
    qint64 longest = 0;
    for (ZorModCanOpenGateway *gateway : qAsConst(allGateways())) {
        std::lock_guard<std::mutex> held(gateway->heldMutex);
        if (gateway->lssUnderWay)
            longest = qMax(longest, gateway->lssUntil - now);
    }
    return longest;
}

void ZorModCanOpenGateway::lssEnded()
{
    {
        std::lock_guard<std::mutex> locker(heldMutex);
        lssUnderWay = false;
    }
    releaseHeldCancels();
}

bool ZorModCanOpenGateway::takesPrecedence(const QString &requester, quint64 interviewArrival)
{
    std::lock_guard<std::mutex> locker(cancelsMutex);
    const quint64 cancel = lastStopCancels.value(requester, 0);
    if (!cancel || interviewArrival < cancel || precedenceTaken.value(requester, 0) == cancel
        || stopInterviews.value(requester, 0) != interviewArrival)
        return false;
    precedenceTaken.insert(requester, cancel);
    return true;
}

namespace {

// Woken whenever a gateway's sampling work changes.
std::mutex samplingMutex;
std::condition_variable samplingChanged;

} // namespace

void ZorModCanOpenGateway::setSampling(bool on)
{
    {
        std::lock_guard<std::mutex> locker(samplingMutex);
        sampling = on;
    }
    samplingChanged.notify_all();
}

void ZorModCanOpenGateway::setLeftUploads(int count)
{
    {
        std::lock_guard<std::mutex> locker(samplingMutex);
        leftUploads = count;
    }
    samplingChanged.notify_all();
}

bool ZorModCanOpenGateway::endSamplingEverywhere(int boundMs)
{
    {
        std::lock_guard<std::mutex> locker(gatewaysMutex);
        for (ZorModCanOpenGateway *gateway : qAsConst(allGateways())) {
            gateway->endSampling = true;
            gateway->wakeup();
        }
    }
    const auto allOver = [] {
        std::lock_guard<std::mutex> locker(gatewaysMutex);
        return std::all_of(allGateways().cbegin(), allGateways().cend(),
                           [](const ZorModCanOpenGateway *g) { return g->samplingOver() || !g->isRunning(); });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(qMax(0, boundMs));
    std::unique_lock<std::mutex> locker(samplingMutex);
    while (!allOver()) {
        // Re-checked now and then too: a gateway that ends without a word
        // (its thread stopped) has nothing under way either.
        if (samplingChanged.wait_until(locker, qMin(deadline, std::chrono::steady_clock::now()
                                                                   + std::chrono::milliseconds(20)))
                == std::cv_status::timeout
            && std::chrono::steady_clock::now() >= deadline)
            return allOver();
    }
    return true;
}

void ZorModCanOpenGateway::setTiming(Timing which, int ms)
{
    if (which >= 0 && which < TimingCount)
        timings[which] = qMax(0, ms);
}

int ZorModCanOpenGateway::timing(Timing which) const
{
    return which >= 0 && which < TimingCount ? timings[which].load() : 0;
}

void ZorModCanOpenGateway::registerCreator()
{
    ZorModule::setCanOpenGatewayCreator(&createCanOpenGateway);
}

ZorModule *createCanOpenGateway(QObject *parent)
{
    return new (std::nothrow) ZorModCanOpenGateway(parent);
}
