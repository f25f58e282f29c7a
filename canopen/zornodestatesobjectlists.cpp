// The object-list service of the node states: the queue of KM_OBJLIST_WRITE
// and KM_OBJLIST_READ requests, one interview at a time for the gateway, its
// time budget, and the answer back to the requester (zorobjectlist.h has the
// texts).
#include "zornodestates.h"

#include "zormodnode.h"
#include "zorobjeditmodel.h"

#include <QDomDocument>
#include <QRegularExpression>

namespace ZorNodeStates {

namespace {

// Lists one requester may have waiting; its next one cancels them.
const int MaxQueuedLists = 10;
// Lists of all requesters together; past it a new one is refused.
const int MaxQueuedListsAll = 64;

// The requester of a list, as the program knows it: the origin it came with
// and whether the remote control read it from the network (a peer may name
// any origin, but never makes its message one of the program's own).
bool sameRequester(const ZorMessage &a, const ZorMessage &b)
{
    return a.origin() == b.origin() && a.fromNetwork() == b.fromNetwork();
}

} // namespace

ZorObjectList::Context NodeRoot::objectListContext() const
{
    // "AccessKeySet" in the store and reset commands stands for the key
    // last written, else the one entered.
    QString key = box().accessKeyValue;
    if (key.isEmpty())
        key = property(QStringLiteral("AccessKeySet")).section(QLatin1Char(','), 1, 1).trimmed();
    ZorObjectList::Context context;
    context.nodeId = nodeId();
    context.storeCmd = property(QStringLiteral("StoreCmd")).replace(QLatin1String("AccessKeySet"), key);
    context.resetCmd = property(QStringLiteral("ResetCmd")).replace(QLatin1String("AccessKeySet"), key);
    return context;
}

int NodeRoot::buildObjectListInterview(ZorMessage &interview, QString &list, int msgType, QString *refusal)
{
    const ZorObjectList::Interview built = ZorObjectList::build(list, msgType, objectListContext());
    list = built.list;
    if (refusal)
        *refusal = built.refusal;
    interview = ZorMessage(KM_INTERVIEW, KS_REQUEST, built.text);
    return built.budgetMs;
}

bool NodeRoot::queueObjectList(const ZorMessage &message)
{
    if (!message.isRequest() || (message.msgType() != KM_OBJLIST_WRITE && message.msgType() != KM_OBJLIST_READ))
        return false;
    Box &b = box();
    // A burst of one requester cancels its own earlier lists, never
    // another's (the panel's reads go on while a peer floods).
    int own = 0;
    for (const ZorMessage &queued : qAsConst(b.objectListQueue))
        own += sameRequester(queued, message) ? 1 : 0;
    if (own >= MaxQueuedLists)
        cancelObjectLists(true, &message);
    if (b.objectListQueue.size() >= MaxQueuedListsAll) {
        ZorMessage refused = message;
        refused.setMsgState(KS_FAIL);
        refused.setData(tr("error: %1 object lists wait for node %2 already").arg(b.objectListQueue.size()).arg(nodeId()));
        sendToMaster(refused, true);
        return true;
    }
    b.objectListQueue.append(message);
    return true;
}

void NodeRoot::cancelObjectLists(bool cancelAtGateway, const ZorMessage *ofRequester)
{
    Box &b = box();
    const auto cancels = [ofRequester](const ZorMessage &list) {
        return !ofRequester || sameRequester(list, *ofRequester);
    };
    const bool waiting = b.currentObjectList.msgState() == KS_WAITING;
    const bool current = waiting && cancels(b.currentObjectList);
    if (current) {
        ZorMessage cancelled = b.currentObjectList;
        cancelled.setMsgState(KS_CANCEL);
        sendToMaster(cancelled, true);
        // The gateway must not go on with lines of a cancelled list.
        if (cancelAtGateway)
            cancelGatewayInterviews();
    }
    QList<ZorMessage> kept;
    for (ZorMessage queued : qAsConst(b.objectListQueue)) {
        if (!cancels(queued)) {
            kept << queued;
            continue;
        }
        queued.setMsgState(KS_CANCEL);
        sendToMaster(queued, true);
    }
    b.objectListQueue = kept;
    // Another requester's list under way goes on.
    if (waiting && !current)
        return;
    b.currentObjectList = ZorMessage();
    b.listCancelled = false;
    b.objectTableRequest = false;
    b.objectTableRefusal.clear();
    b.objectTable.reset();
}

bool NodeRoot::stopObjectLists(const ZorMessage *requester)
{
    Box &b = box();
    const auto ofRequester = [requester](const ZorMessage &list) {
        return !requester || sameRequester(list, *requester);
    };
    QList<ZorMessage> kept;
    for (ZorMessage queued : qAsConst(b.objectListQueue)) {
        if (!ofRequester(queued)) {
            kept << queued;
            continue;
        }
        queued.setMsgState(KS_CANCEL);
        sendToMaster(queued, true);
    }
    b.objectListQueue = kept;
    if (b.currentObjectList.msgState() != KS_WAITING || b.listCancelled || !ofRequester(b.currentObjectList))
        return false;
    // The gateway must not go on with lines of a cancelled list: it stops
    // them on the bus and answers the interview, which answers the list.
    cancelGatewayInterviews();
    b.listCancelled = true;
    return true;
}

bool NodeRoot::processObjectListQueue()
{
    Box &b = box();
    if (b.currentObjectList.msgState() == KS_WAITING && b.objectListTimer.elapsed() > b.timeBudgetMs) {
        // Nothing of the list may land after its time-out. A list cancelled
        // before, whose interview the gateway never answered, is answered
        // cancelled.
        cancelGatewayInterviews();
        ZorMessage timedOut = b.objectListInterview;
        timedOut.setMsgState(b.listCancelled ? KS_CANCEL : KS_TIMEOUT);
        handleObjectListAnswer(timedOut);
    }
    if (b.currentObjectList.msgState() == KS_WAITING || b.objectListQueue.isEmpty())
        return false;

    b.currentObjectList = b.objectListQueue.takeFirst();
    QString list = b.currentObjectList.data().toString();
    b.silent = ZorObjectList::isSilent(list);
    const int type = b.currentObjectList.msgType();
    QString unreadable;
    if (ZorObjectList::isObjectTable(list) && !objectTableToList(list, type, unreadable)) {
        ZorMessage refused = b.currentObjectList;
        refused.setMsgState(KS_FAIL);
        refused.setData(tr("error: the object table is not valid XML: %1").arg(unreadable));
        sendToMaster(refused, true);
        b.currentObjectList = ZorMessage();
        return false;
    }
    const ZorObjectList::Interview built = ZorObjectList::build(list, type, objectListContext());
    b.objectListInterview = ZorMessage(KM_INTERVIEW, KS_REQUEST, built.text);
    b.timeBudgetMs = built.budgetMs;
    b.currentObjectList.setData(built.list);
    b.currentObjectList.setMsgState(KS_WAITING);
    if (built.sendsNothing) {
        // Nothing for the gateway (lines refused here, lines that need no
        // exchange): answered at once, without waiting on a time budget.
        ZorMessage answered = b.objectListInterview;
        answered.setMsgState(KS_ANSWER);
        handleObjectListAnswer(answered);
        return true;
    }
    sendToSlaves(b.objectListInterview, true);
    if (!b.silent)
        setStatusText(type == KM_OBJLIST_WRITE ? tr("Writing objects ...") : tr("Reading objects ..."));
    b.objectListTimer.start();
    return true;
}

bool NodeRoot::handleObjectListAnswer(const ZorMessage &message)
{
    Box &b = box();
    const int state = message.msgState();
    if (state == KS_REJECT || state == KS_REQUEST || state == KS_WAITING)
        return false;
    if (!message.isSameMessage(b.objectListInterview) || b.currentObjectList.msgState() != KS_WAITING)
        return false;

    const int type = b.currentObjectList.msgType();
    // A cancelled list is answered as the gateway answered its interview:
    // cancelled once the node was told and took nothing more, or what the
    // node did (it took the list whole, refused a line, did not answer the
    // request that may have ended a write).
    const bool cancelled = b.listCancelled;
    b.listCancelled = false;
    const int listState = state;
    ZorObjectList::Result result = ZorObjectList::results(
        message.data().toString(), listState, b.currentObjectList.data().toString(), type,
        property(QStringLiteral("ErrorTexts")));
    if (b.objectTableRequest && !b.objectTableRefusal.isEmpty()) {
        // Rows of the table refused before the bus fail the request like
        // refused lines: their rows carry the reason.
        result.failed = true;
        if (result.refusal.isEmpty())
            result.refusal = b.objectTableRefusal;
    }
    const int answerState = listState == KS_ANSWER && result.failed ? KS_FAIL : listState;

    ZorMessage answer = b.currentObjectList;
    answer.setMsgState(answerState);
    answer.setData(result.text);
    if (b.objectTableRequest && b.objectTable) {
        // A table comes back as a table: its rows carry the values read and
        // the status of each object, each from its own result line.
        b.objectTable->applyRequestAnswer(b.currentObjectList.data().toString(), answer);
        answer.setData(b.objectTable->toXml());
    }
    b.objectTable.reset();
    b.objectTableRequest = false;
    b.objectTableRefusal.clear();
    b.lastListAnswer = answer;
    sendToMaster(answer, true);

    // A list cancelled by a stop changes nothing on display.
    if (!b.silent && !cancelled) {
        const bool ok = answerState == KS_ANSWER;
        if (!ok && (state == KS_ANSWER || state == KS_FAIL) && !result.failedOnNode) {
            // Only lines refused here (or not sent: their node's channel
            // was busy) failed: the node did nothing wrong, its status
            // stays; the text says what was not sent and why.
            showResultText(tr("%1: %2")
                               .arg(type == KM_OBJLIST_WRITE ? tr("Writing objects") : tr("Reading objects"),
                                    result.refusal));
        } else {
            setStatus(ok ? StatusStarted : StatusListFailed);
            showResultText(objectListResultText(type, result, ok));
        }
    }
    b.currentObjectList = ZorMessage();
    // Its requester (or the stop) asked for its end: no error of the node.
    return !cancelled;
}

bool NodeRoot::objectTableToList(QString &list, int msgType, QString &error)
{
    Box &b = box();
    QString xml = list;
    xml.remove(QRegularExpression(QStringLiteral("SilentReadWrite"),
                                  QRegularExpression::CaseInsensitiveOption));
    QDomDocument doc;
    if (!ZorDeviceDescModel::readXml(xml, doc, &error))
        return false;
    b.objectTable = std::make_shared<ZorObjEditModel>(doc, true);
    b.objectTable->setLockedNodeId(QString::number(nodeId()));
    b.objectTableRequest = true;
    QStringList refused;
    list = b.objectTable->objectListRequest(QModelIndexList(), msgType, false, &refused);
    b.objectTableRefusal = refused.isEmpty()
        ? QString()
        : QStringLiteral("error - ") + refused.join(QStringLiteral("; "));
    return true;
}

QString NodeRoot::objectListResultText(int msgType, const ZorObjectList::Result &outcome, bool ok) const
{
    const QString &result = outcome.text;
    QString text;
    if (msgType == KM_OBJLIST_WRITE) {
        const ZorObjectList::Context context = objectListContext();
        const QString resetCmd = property(QStringLiteral("ResetCmd"));
        const QString storeCmd = property(QStringLiteral("StoreCmd"));
        auto holds = [&result](const QString &command, const QString &expanded) {
            return (!command.isEmpty() && result.contains(command))
                || (!expanded.isEmpty() && result.contains(expanded));
        };
        if (holds(resetCmd, context.resetCmd))
            text = tr("Factory reset");
        else if (holds(storeCmd, context.storeCmd))
            text = tr("Store permanently");
        else
            text = tr("Writing objects");
    } else {
        text = tr("Reading objects");
    }
    // A list of many objects says how many of them failed: never the
    // outcome of one line for all of them.
    if (!ok && outcome.objects > 1 && outcome.failedObjects > 0)
        return tr("%1: %2 of %3 failed").arg(text).arg(outcome.failedObjects).arg(outcome.objects);
    return text + QLatin1Char(' ') + (ok ? tr("OK") : tr("Error"));
}

} // namespace ZorNodeStates
