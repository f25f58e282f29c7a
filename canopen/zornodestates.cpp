/*
 * Runs the node state machine that all CANopen node modules share. NodeRoot holds the Box and the
 * services its substates call; CommInit sends KM_COMM_OPEN and waits for the gateway's answer, and
 * CommAutoId scans for an id when "NodeId" is 0. Both then go to the continuation stored under
 * Opened or Failed, so a caller stores the Opened continuation before requesting CommInit.
 * NodeStarted, ReadWriteObjects, NodeStopped and NodeError drain both message queues through
 * processMessages, which answers start and stop requests, unwraps KM_MASTER_OUT and queues object
 * lists, running ReadWriteObjects until the lists are done.
 */
#include "zornodestates.h"

#include "zormodcanopengateway.h"
#include "zormodnode.h"
#include "zormodule.h"

namespace ZorNodeStates {

namespace {

bool isStartRequest(int type)
{
    return type == KM_START || type == KM_DRIVE_START;
}

bool isStopRequest(int type)
{
    return type == KM_STOP || type == KM_DRIVE_STOP;
}

bool isObjectList(int type)
{
    return type == KM_OBJLIST_WRITE || type == KM_OBJLIST_READ;
}

// The node id a scan answered: its first line ends with the ids found
// ("ScanIds:5000:0::3,5"); the first of them. 0 when there is no number.
int firstScannedNode(const QString &answer)
{
    const QString ids = answer.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(':'), -1);
    bool ok = false;
    const int node = ids.section(QLatin1Char(','), 0, 0).trimmed().toInt(&ok);
    // An id outside 1..127 also gives 0, so the caller never takes it as a node id.
    return ok && node >= 1 && node <= 127 ? node : 0;
}

} // namespace

// ---- NodeRoot -----------------------------------------------------------------

void NodeRoot::entry()
{
    // Each start of the machine resets these flags; autoIdEnabled returns to true until NodeRoot's
    // cycle sees a uipanel.
    Box &b = box();
    b.resultShown = false;
    b.commOpen = false;
    b.objectTableRequest = false;
    b.accessKeyAccepted = false;
    b.autoIdEnabled = true;
    // Lists left from an earlier run are answered KS_CANCEL without telling the gateway.
    cancelObjectLists(false);
}

void NodeRoot::exit()
{
    ZorModule *m = module();
    // Only runs when the module is being removed; an ordinary exit from NodeRoot answers nothing
    // here.
    if (!m || !m->isLeaving())
        return;
    const QString reason = m->leaveReason();
    Box &b = box();
    const auto fail = [&](ZorMessage message) {
        message.setMsgState(KS_FAIL);
        message.setData(reason);
        sendToMaster(message, true);
    };
    const int state = b.pendingCommand.msgState();
    // Only a command that still waits is failed; one already answered is not sent again.
    if (b.pendingCommand.msgType() != KM_UNDEFINED && (state == KS_REQUEST || state == KS_WAITING))
        fail(b.pendingCommand);
    if (b.currentObjectList.msgState() == KS_WAITING)
        fail(b.currentObjectList);
    for (const ZorMessage &list : qAsConst(b.objectListQueue))
        fail(list);
    // Cleared so that nothing held here is answered a second time.
    b.pendingCommand = ZorMessage();
    b.currentObjectList = ZorMessage();
    b.objectListQueue.clear();
}

void NodeRoot::init()
{
    // Defaults for a plain node: a failed start goes to NodeError, and any key without an entry
    // goes to NodeStopped.
    setContinuation<NodeError>(Failed);
    setContinuation<NodeStopped>(Fallback);
}

void NodeRoot::cycle()
{
    if (ZorModule *m = module()) {
        if (m->type() == QLatin1String("uipanel"))
            box().autoIdEnabled = false;
    }
    // Reached when a substate does not override cycle, which sends the machine to NodeStopped.
    requestTransition<NodeStopped>();
}

ZorModNode *NodeRoot::node() const
{
    return qobject_cast<ZorModNode *>(module());
}

int NodeRoot::timing(int which) const
{
    const ZorModNode::Timing t = ZorModNode::Timing(which);
    ZorModNode *n = node();
    // A module that is not a ZorModNode gets the default timing.
    return n ? n->timing(t) : ZorModNode::defaultTiming(t);
}

int NodeRoot::nodeId() const
{
    return readNodeId(property(QStringLiteral("NodeId")));
}

int NodeRoot::readNodeId(const QString &text)
{
    bool ok = false;
    const int id = text.trimmed().toInt(&ok);
    // Reads " 12 " as 12; "0x0C", "" and any other text give 0.
    return ok ? id : 0;
}

void NodeRoot::setNodeId(int id)
{
    setProperty(QStringLiteral("NodeId"), QString::number(id), true);
}

bool NodeRoot::forwardSlaveMessages() const
{
    // Any value above 0 enables forwarding; an empty or non-numeric text reads as 0.
    return property(QStringLiteral("ForwardSlaveMessages")).trimmed().toInt() > 0;
}

void NodeRoot::answerPendingCommand(bool ok)
{
    Box &b = box();
    const int state = b.pendingCommand.msgState();
    if (b.pendingCommand.msgType() != KM_UNDEFINED && (state == KS_REQUEST || state == KS_WAITING)) {
        ZorMessage answer = b.pendingCommand;
        answer.setMsgState(ok ? KS_ANSWER : KS_FAIL);
        sendToMaster(answer, true);
    }
    // Cleared even when nothing was sent, so a later answer cannot reuse it.
    b.pendingCommand = ZorMessage();
}

void NodeRoot::showResultText(const QString &text)
{
    Box &b = box();
    setStatusText(text);
    b.resultShown = true;
    b.resultTimer.start();
}

void NodeRoot::enterIdle()
{
    Box &b = box();
    b.errorText.clear();
    if (b.resultShown) {
        // The timer restarts, so a result on display stays a full hold time after the idle state
        // is entered.
        b.resultTimer.start();
    } else {
        setStatusText(tr("Idle"));
        setStatus(StatusIdle);
    }
}

bool NodeRoot::updateIdleText()
{
    Box &b = box();
    // With a 3000 ms hold, a text shown at t = 0 gives way to "Idle" in the first cycle after t =
    // 3000.
    if (b.resultShown && b.resultTimer.elapsed() > timing(ZorModNode::ResultHold)) {
        b.resultShown = false;
        setStatusText(tr("Idle"));
        setStatus(StatusIdle);
    }
    if (b.errorText.isEmpty())
        return false;
    // The warning is shown as a new result, so it is also held before "Idle" returns.
    showResultText(tr("Warning: %1").arg(b.errorText));
    b.errorText.clear();
    return true;
}

void NodeRoot::setContinuation(int key, const Macho::StateRef &target)
{
    box().continuations.insert(key, target);
}

Macho::StateRef NodeRoot::continuation(int key) const
{
    return box().continuations.value(key, NodeRoot::makeStateRef());
}

bool NodeRoot::goToContinuation(int key)
{
    const Box &b = box();
    auto it = b.continuations.constFind(key);
    if (it != b.continuations.constEnd()) {
        requestRefTransition(it.value());
        return true;
    }
    // The fallback is followed, yet the result is still false so the caller knows the key had no
    // entry.
    it = b.continuations.constFind(Fallback);
    if (it != b.continuations.constEnd())
        requestRefTransition(it.value());
    return false;
}

bool NodeRoot::handleMasterRequest(const ZorMessage &message)
{
    // Answers and infos from the master pass without effect, and true lets the loop go on.
    if (!message.isRequest())
        return true;
    Box &b = box();
    const int type = message.msgType();
    if (isStartRequest(type)) {
        b.pendingCommand = message;
        // A start while stopped opens communication first; NodeStarted, reached as continuation
        // Opened, answers the held command.
        if (machine().inState<NodeStopped>()) {
            setContinuation<NodeStarted>(Opened);
            requestTransition<CommInit>();
            return false;
        }
        // In any other state the start is answered OK at once and the state stays.
        answerPendingCommand(true);
        return true;
    }
    if (isStopRequest(type)) {
        b.pendingCommand = message;
        bool leaving = false;
        if (!machine().inState<NodeStopped>()) {
            // The gateway stops on the bus what it runs for us; a list under
            // way is answered with the gateway's answer to its interview
            // (NodeStopped takes it), the queued ones at once.
            if (!stopObjectLists())
                cancelGatewayInterviews();
            requestTransition<NodeStopped>();
            leaving = true;
        }
        answerPendingCommand(true);
        // False when the stop moved the machine to NodeStopped; a stop while already stopped is
        // only answered.
        return !leaving;
    }
    if (type == KM_MASTER_OUT) {
        ZorMessage out(message.data().toString(), 1);
        // What a peer wrapped stays a peer's message: the bounds on what
        // the network may create apply to it as to the wrapper.
        out.setFromNetwork(message.fromNetwork());
        sendToSlaves(out, !out.hasOrigin());
        // Handed on: what it carries gets its own replies.
        ZorMessage sent = message;
        // The wrapper is answered as soon as its content is handed on, not after the slaves reply.
        sent.setMsgState(KS_ANSWER);
        sendToMaster(sent, true);
        return true;
    }
    return true;
}

bool NodeRoot::processMessages()
{
    Box &b = box();
    ZorModule *m = module();
    if (!m)
        return true;

    ZorMessage message;
    // The master's queue is drained before the slaves', and this cycle ends at the first request
    // that moves the machine.
    while (m->getMessage(ZorModule::FromMaster, message)) {
        if (!message.isRequest()) {
            // The framework's answer to a property change comes this way: a
            // newly entered access key is to be written.
            if (message.msgType() == KM_SETPROPERTY && message.msgState() == KS_ANSWER && b.accessKeyOnChange
                && ZorModule::propertyKey(message.data().toString().section(QLatin1Char('='), 0, 0))
                    == QLatin1String("AccessKeySet"))
                b.accessKeyPending = true;
            // So does a master's cancel (a panel's Read or Write unchecked):
            // its lists are what it cancels, down to the bus.
            if (message.msgType() == KM_CANCEL_INTERVIEWS && message.msgState() == KS_ANSWER)
                stopObjectLists(&message);
            continue;
        }
        // Messages left in the queue wait for the next cycle, in the new state.
        if (!handleMasterRequest(message))
            return false;
        if (isObjectList(message.msgType())) {
            queueObjectList(message);
            // Already in ReadWriteObjects, the list only joins the queue and reading goes on.
            if (machine().inState<ReadWriteObjects>())
                continue;
            // With communication open the lists start at once; otherwise CommInit runs first, with
            // ReadWriteObjects as its Opened continuation.
            if (b.commOpen) {
                requestTransition<ReadWriteObjects>();
            } else {
                setContinuation<ReadWriteObjects>(Opened);
                requestTransition<CommInit>();
            }
            return false;
        }
    }

    while (m->getMessage(ZorModule::FromSlaves, message)) {
        // Only answers that carry an origin are forwarded, and never log texts or sniffer
        // messages.
        if (forwardSlaveMessages() && !message.isRequest() && message.hasOrigin()
            && message.msgType() != KM_LOGTEXT && message.msgType() != KM_SNIFFER_MSG)
            sendToMaster(message, false);
        if (handleAccessKeyAnswer(message))
            continue;
        if (!handleObjectListAnswer(message))
            continue;
        // Any other state, such as KS_FAIL, moves the node to NodeError and ends the cycle.
        if (message.msgState() != KS_ANSWER && message.msgState() != KS_INFO) {
            requestTransition<NodeError>();
            return false;
        }
    }

    // A key entered earlier stays pending until communication is open and a node id is known.
    if (b.accessKeyPending && b.commOpen && nodeId() > 0) {
        b.accessKeyPending = false;
        sendAccessKey();
    }
    // The queue is advanced only after every message of this cycle has been read.
    processObjectListQueue();
    return true;
}

void NodeRoot::rejectMasterRequests()
{
    ZorModule *m = module();
    if (!m)
        return;
    ZorMessage message;
    while (m->getMessage(ZorModule::FromMaster, message)) {
        // Non-requests are dropped unanswered; each request goes back KS_REJECT.
        if (!message.isRequest())
            continue;
        message.setMsgState(KS_REJECT);
        sendToMaster(message, true);
    }
}

void NodeRoot::cancelGatewayInterviews(bool beforeStop)
{
    ZorMessage cancel(KM_CANCEL_INTERVIEWS, KS_REQUEST, QString());
    cancel.setDriveStop(beforeStop);
    sendToSlaves(cancel, true);
}

void NodeRoot::sendStopInterview(ZorMessage &interview)
{
    interview.setDriveStop(true);
    sendToSlaves(interview, true);
}

// ---- CommInit -------------------------------------------------------------------

void CommInit::entry()
{
    NodeRoot::Box &b = NodeRoot::box();
    b.commOpen = false;
    setStatus(StatusStarting);
    // A result on display keeps its text and takes the place of "Start communication"; resultShown
    // is cleared below, so later states show their own texts.
    if (!b.resultShown)
        setStatusText(tr("Start communication"));
    // Kept in the Box, where cycle matches the gateway's answer to it with isSameMessage.
    b.commOpenRequest = ZorMessage(KM_COMM_OPEN, KS_REQUEST, QString());
    sendToSlaves(b.commOpenRequest, true);
    b.errorText.clear();
    b.resultShown = false;
    // Uses CommInit's own Box, not NodeRoot's.
    box().clock.start();
}

void CommInit::cycle()
{
    NodeRoot::Box &b = NodeRoot::box();
    ZorMessage message;
    while (module()->getMessage(ZorModule::FromSlaves, message)) {
        if (!message.isSameMessage(b.commOpenRequest) || message.isRequest())
            continue;
        // A slave that does not carry communication refuses the request (the
        // node modules that the network manager keeps below itself); the
        // gateway's answer decides.
        if (message.msgState() == KS_REJECT)
            continue;
        if (message.msgState() == KS_ANSWER) {
            // NodeId 0 with auto id enabled leads to the scan; otherwise communication counts as
            // open here.
            if (b.autoIdEnabled && nodeId() == 0) {
                requestTransition<CommAutoId>();
            } else {
                b.commOpen = true;
                goToContinuation(Opened);
            }
        } else {
            b.errorText = tr("Communication init failed");
            goToContinuation(Failed);
        }
        return;
    }
    // A gateway that never answers must not hold the node here for good.
    if (box().clock.elapsed() > timing(ZorModNode::CommOpenTimeout)) {
        b.errorText = tr("Communication init failed");
        goToContinuation(Failed);
    }
}

// ---- CommAutoId -----------------------------------------------------------------

void CommAutoId::entry()
{
    Box &a = box();
    setStatus(StatusGettingId);
    if (!NodeRoot::box().resultShown)
        setStatusText(tr("Getting Node ID"));
    a.timeoutMs = timing(ZorModNode::AutoIdTimeout);
    // A timeout of 0 or less falls back to 60000 ms for a drive_tamrix module and 5000 ms
    // otherwise.
    if (a.timeoutMs <= 0)
        a.timeoutMs = module()->type() == QLatin1String("drive_tamrix") ? 60000 : 5000;
    // The timeout goes into the script, as in "ScanIds:5000:0\n".
    a.scan = ZorMessage(KM_INTERVIEW, KS_REQUEST, QStringLiteral("ScanIds:%1:0\n").arg(a.timeoutMs));
    a.timer.start();
    a.failed = false;
    sendToSlaves(a.scan, true);
}

void CommAutoId::cycle()
{
    Box &a = box();
    ZorMessage message;
    while (module()->getMessage(ZorModule::FromSlaves, message)) {
        if (message != a.scan || message.isRequest())
            continue;
        const int found = message.msgState() == KS_ANSWER ? firstScannedNode(message.data().toString()) : 0;
        // A failed answer only sets the flag; the rest of the queue is drained before the check
        // after the loop.
        if (!found) {
            // No node, or an answer without a number: never node id 0.
            a.failed = true;
            continue;
        }
        setStatusText(tr("Setting Node ID = %1").arg(found));
        setNodeId(found);
        NodeRoot::box().commOpen = true;
        goToContinuation(Opened);
        return;
    }
    // With a 5000 ms scan and a 1000 ms grace the node gives up 6000 ms after sending, so an
    // answer the gateway sends at the end of its own scan time can still arrive.
    if (a.failed || a.timer.elapsed() > a.timeoutMs + timing(ZorModNode::AutoIdGrace)) {
        NodeRoot::box().errorText = tr("Failed to Get Node ID");
        goToContinuation(Failed);
    }
}

// ---- NodeStarted ------------------------------------------------------------------

void NodeStarted::entry()
{
    NodeRoot::Box &b = NodeRoot::box();
    if (b.resultShown) {
        // With a result on display the status stays as it is and the timer starts the hold after
        // the return.
        b.startedTextTimer.start();
    } else {
        setStatus(StatusStarted);
        setStatusText(tr("Started"));
    }
    // A start that went through CommInit is answered once the node runs.
    answerPendingCommand(true);
}

void NodeStarted::cycle()
{
    // False means a transition was requested, and the rest of this cycle is skipped.
    if (!processMessages())
        return;
    NodeRoot::Box &b = NodeRoot::box();
    const int hold = timing(ZorModNode::ResultHold);
    // A result stays for the hold time after it was shown and after the
    // return here, whichever is later.
    if (b.resultShown && (!b.startedTextTimer.isValid() || b.startedTextTimer.elapsed() > hold)
        && b.resultTimer.elapsed() > hold) {
        // With a 3000 ms hold, a result shown at t = 0 and a return at t = 2000, "Started" comes
        // back after t = 5000.
        setStatus(StatusStarted);
        setStatusText(tr("Started"));
        b.resultShown = false;
    }
}

// ---- ReadWriteObjects ---------------------------------------------------------------

void ReadWriteObjects::cycle()
{
    const NodeRoot::Box &b = NodeRoot::box();
    // Checked before reading messages: once no interview waits and the queue is empty, the next
    // cycle returns to NodeStarted.
    if (b.currentObjectList.msgState() != KS_WAITING && b.objectListQueue.isEmpty()) {
        requestTransition<NodeStarted>();
        return;
    }
    // The result is not needed here; a transition requested inside still takes effect.
    processMessages();
}

// ---- NodeStopped, NodeError ---------------------------------------------------------

void NodeStopped::entry()
{
    setStatus(StatusIdle);
    setStatusText(tr("Idle"));
}

void NodeStopped::cycle()
{
    processMessages();
}

void NodeError::entry()
{
    NodeRoot::Box &b = NodeRoot::box();
    // A start or stop still waiting is answered KS_FAIL.
    answerPendingCommand(false);
    setStatus(StatusError);
    // The error text is shown once and cleared; with no text the status text stays as it was.
    if (!b.errorText.isEmpty()) {
        setStatusText(tr("Error: %1").arg(b.errorText));
        b.errorText.clear();
    }
}

void NodeError::cycle()
{
    // The error state keeps serving both queues as NodeStopped does.
    processMessages();
}

} // namespace ZorNodeStates
