// The state machine that every CANopen node module runs: the generic node
// (ZorModNode) and the modules built on it (network manager, positioning
// drive).
//
//   NodeRoot                 shared data of all node states (its Box)
//   ├─ CommInit              opens communication (KM_COMM_OPEN to the gateway)
//   ├─ CommAutoId            finds the node id by a scan ("ScanIds" interview)
//   ├─ NodeStarted           status 1 "Started"; serves object lists
//   │  └─ ReadWriteObjects   while object lists are queued or running
//   ├─ NodeStopped           status 0 "Idle"
//   ├─ NodeError             status 2000 "Error: <text>"
//   └─ (subtrees of derived modules: DriveRoot, MgrRoot, ...)
//
// The node module is the master of its CANopen gateway (the framework puts
// the gateway between the node and its CAN interface): "to the slaves" means
// toward the bus, "to the master" toward the panel or the module above.
//
// How a derived module enters its own subtree:
//
//  1. Declare its states below NodeRoot (struct DriveRoot : Macho::Link<
//     DriveRoot, ZorNodeStates::NodeRoot>) and return the root of its
//     subtree from rootStateRef(). The machine then enters NodeRoot (its
//     entry resets the shared Box) and the derived root; NodeRoot's init and
//     cycle do not run, so the derived root's init stores continuations 1
//     (where a failed start goes) and 2 (the fallback), and its cycle leads
//     to its first resting state.
//  2. To open communication, store the state to go to afterwards under key 0
//     (setContinuation<Startup>(NodeRoot::Opened)) and request the
//     transition to CommInit. CommInit (and CommAutoId when "NodeId" is 0)
//     then go to continuation 0 with the communication open, or to 1 with
//     the error text set; the derived state answers the pending command.
//  3. Every state below NodeRoot overrides cycle(): a state that does not
//     runs NodeRoot's, which leads to NodeStopped. A derived state serves
//     object lists by calling processMessages() (or queueObjectList,
//     processObjectListQueue and handleObjectListAnswer for finer control)
//     and the access-key write with sendAccessKey / handleAccessKeyAnswer.
//     A derived module that writes the access key itself clears
//     Box::accessKeyOnChange in its root's entry.
//  4. Requests that a derived state drops while it cannot serve them (a
//     reset, a reboot wait) are answered KS_REJECT: rejectMasterRequests().
//
// The object-list service of NodeRoot is in zornodestatesobjectlists.cpp,
// the access key in zornodestatesaccesskey.cpp; the texts themselves are
// built and read by ZorObjectList (zorobjectlist.h).
#pragma once

#include "zorobjectlist.h"
#include "zormodstates.h"

#include <QElapsedTimer>
#include <memory>
#include <QList>
#include <QMap>
#include <QString>

class ZorModNode;

class ZorObjEditModel;

namespace ZorNodeStates {

struct NodeRoot : Macho::Link<NodeRoot, ZorModStates::Top>
{
    MACHO_STATE(NodeRoot)

    // Keys of the continuation table.
    enum ContinuationKey {
        Opened = 0,     // communication has been opened
        Failed = 1,     // opening it failed (the error text is set)
        Fallback = 2    // used for a key without an entry
    };

    // Status numbers the node states set.
    enum Status {
        StatusIdle = 0,
        StatusStarted = 1,
        StatusStarting = 1000,
        StatusGettingId = 1105,
        StatusListFailed = 1200,
        StatusError = 2000
    };

    // The data every node, manager and drive state shares; made afresh
    // whenever the machine starts.
    struct Box
    {
        ZorMessage pendingCommand;        // start or stop request not answered yet
        ZorMessage commOpenRequest;       // the KM_COMM_OPEN that CommInit sent
        QList<ZorMessage> objectListQueue;
        ZorMessage currentObjectList;     // KS_WAITING while its interview runs
        // The current list was cancelled: the gateway, told so, answers its
        // interview, and that answer answers the list.
        bool listCancelled = false;
        ZorMessage lastListAnswer;        // the answer sent for the last list
        ZorMessage objectListInterview;   // the interview sent for it
        bool silent = false;              // the current list is silent
        int timeBudgetMs = 0;             // of the current interview
        QElapsedTimer objectListTimer;
        bool resultShown = false;         // a result text is on display
        bool commOpen = false;
        QElapsedTimer startedTextTimer;
        QString errorText;                // shown by NodeError
        QElapsedTimer resultTimer;        // started with each result text
        QMap<int, Macho::StateRef> continuations;
        bool objectTableRequest = false;  // the current list came as XML
        // The table of that request, built in the module thread and
        // deleted with the answer (the module thread has no event loop).
        std::shared_ptr<ZorObjEditModel> objectTable;
        // Why rows of that table were left out of its list (a value that
        // does not fit its type, a text with a line break): the request
        // cannot be answered OK.
        QString objectTableRefusal;
        QString accessKeyClass;
        QString accessKeyValue;
        bool accessKeyAccepted = false;
        ZorMessage accessKeyInterview;
        bool autoIdEnabled = true;
        // A key entered through the "AccessKeySet" property is written once
        // communication is open.
        bool accessKeyOnChange = true;
        bool accessKeyPending = false;
    };

    void entry() override;
    // A module removed from the project answers what it held, failed with
    // the reason: the pending start or stop, the current and queued lists.
    void exit() override;
    void init() override;
    void cycle() override;

    ZorModNode *node() const;
    // A protocol wait of the node module (ZorModNode::Timing), in ms.
    int timing(int which) const;

    // "NodeId" as a decimal number (0 when it is none); written with notice.
    int nodeId() const;
    // The node id a "NodeId" text names, as every node module reads its
    // own: a decimal number; 0 (no node) for anything else.
    static int readNodeId(const QString &text);
    void setNodeId(int id);
    bool forwardSlaveMessages() const;

    // Sends the pending start or stop request back (KS_ANSWER or KS_FAIL)
    // when it still waits for its answer; the pending command is cleared.
    void answerPendingCommand(bool ok);
    // Shows a result (status text) that stays for at least the result hold
    // time before NodeStarted shows "Started" again.
    void showResultText(const QString &text);
    // The idle states of the manager and the drive. On entry a result text
    // on display stays for a full hold time, otherwise "Idle" shows. Each
    // cycle "Idle" comes back once the hold time is over, and an error text
    // noted meanwhile shows as a warning result (true then).
    void enterIdle();
    bool updateIdleText();

    void setContinuation(int key, const Macho::StateRef &target);
    template<class S>
    void setContinuation(int key) { setContinuation(key, S::makeStateRef()); }
    // The state stored under the key; NodeRoot when there is none.
    Macho::StateRef continuation(int key) const;
    // Requests the transition to the key's state and returns true; without
    // an entry to the fallback's (false), or nowhere (false).
    bool goToContinuation(int key);

    // The message loop of the states that serve requests. Both return false
    // when they requested a transition (the caller stops for this cycle).
    bool handleMasterRequest(const ZorMessage &message);
    bool processMessages();
    // Answers every request waiting from the master KS_REJECT.
    void rejectMasterRequests();

    // Object lists (zornodestatesobjectlists.cpp).
    bool queueObjectList(const ZorMessage &message);
    // Answers the current list and every queued one KS_CANCEL at once; with
    // cancelAtGateway the gateway is told to drop the current list's
    // interview. With ofRequester only the lists of that message's
    // requester (its origin, and whether it came from the network).
    void cancelObjectLists(bool cancelAtGateway = true, const ZorMessage *ofRequester = nullptr);
    // A stop, or a requester's cancel of its lists (the lists of the
    // requester of that message, see cancelObjectLists; every list without
    // one): the queued ones are answered KS_CANCEL at once. The current
    // one is cancelled at the gateway, which stops it on the bus at once and
    // answers its interview; that answer answers the list: KS_CANCEL once
    // the node was told and took nothing more, or what the node did (its
    // results when it had taken the list whole, its refusal, no answer to a
    // write's last request). True when the gateway was told.
    bool stopObjectLists(const ZorMessage *requester = nullptr);
    bool processObjectListQueue();
    bool handleObjectListAnswer(const ZorMessage &message);
    // The interview for a list; the list is normalised in place. Returns the
    // interview's time budget in ms. refusal: why the first line refused
    // before the bus was refused (empty when none was).
    int buildObjectListInterview(ZorMessage &interview, QString &list, int msgType, QString *refusal = nullptr);
    // An XML object table request: builds its table model and gives the
    // model's object list for the request type in place of the text.
    // False, with the reason in `error`, when the text is not a readable
    // XML document.
    bool objectTableToList(QString &list, int msgType, QString &error);

    // Access key (zornodestatesaccesskey.cpp).
    void sendAccessKey();
    bool handleAccessKeyAnswer(const ZorMessage &message);
    // The key's outcome: status, result text (with the reason of a key
    // refused before the bus) and "AccessKeySet" with "ok" or "error".
    void reportAccessKey(bool accepted, const QString &reason = QString());

protected:
    // "Writing objects OK", "Store permanently OK", "Reading objects: 4 of
    // 15 failed" and the like.
    QString objectListResultText(int msgType, const ZorObjectList::Result &outcome, bool ok) const;
    ZorObjectList::Context objectListContext() const;
    // KM_CANCEL_INTERVIEWS to the gateway: it drops what it still runs for
    // this module. beforeStop: marked as a drive's stop (ZorMessage::
    // isDriveStop), so that the stop's interview sent next with
    // sendStopInterview takes the node's SDO channel at once and is let
    // through the window's stop.
    void cancelGatewayInterviews(bool beforeStop = false);
    void sendStopInterview(ZorMessage &interview);
};

struct CommInit : Macho::Link<CommInit, NodeRoot>
{
    MACHO_STATE(CommInit)

    struct Box
    {
        QElapsedTimer clock;
    };

    void entry() override;
    void cycle() override;
};

struct CommAutoId : Macho::Link<CommAutoId, NodeRoot>
{
    MACHO_STATE(CommAutoId)

    struct Box
    {
        ZorMessage scan;
        QElapsedTimer timer;
        int timeoutMs = 5000;
        bool failed = false;
    };

    void entry() override;
    void cycle() override;
};

struct NodeStarted : Macho::Link<NodeStarted, NodeRoot>
{
    MACHO_STATE(NodeStarted)
    void entry() override;
    void cycle() override;
};

struct ReadWriteObjects : Macho::Link<ReadWriteObjects, NodeStarted>
{
    MACHO_STATE(ReadWriteObjects)
    void cycle() override;
};

struct NodeStopped : Macho::Link<NodeStopped, NodeRoot>
{
    MACHO_STATE(NodeStopped)
    void entry() override;
    void cycle() override;
};

struct NodeError : Macho::Link<NodeError, NodeRoot>
{
    MACHO_STATE(NodeError)
    void entry() override;
    void cycle() override;
};

} // namespace ZorNodeStates
