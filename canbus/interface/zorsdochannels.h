// The SDO channels of the nodes on one CAN bus, and who uses each.
//
// A node's SDO server channel is one pair of COB-IDs (600h + node for the
// requests, 580h + node for the answers), and CiA 301 allows one transfer on
// it at a time: the frames of two transfers cannot be told apart, and a
// server inside a segmented or block transfer takes a new request for a
// broken segment. Every CANopen gateway in front of the bus (each requesting
// module has its own, and every CAN interface that reaches the same bus
// shares the bus's channels, joinBus) therefore takes a node's channel
// before it starts a transfer there and gives it back when the transfer is
// over, so that the polls of cyclic sampling, the lines the gateways serve
// and program downloads take turns on each node and never interleave.
//
// Transfers hold a channel under a token; a gateway uses one token for the
// lines it serves, one for its sampling polls and one for its scan's
// probes, so that these exclude each other as well. A transfer holds its
// channel from its first frame to its last: the hold is renewed by the
// transfer's own progress (each exchange it hands on, and each line of an
// exchange the CAN interface begins, which follows the node's answer to the
// line before: progressed), for the time it was taken for (its exchanges'
// time-out and a margin). Its holder ends it: by its last answer, or by its
// own time-out, after which it aborts it on the wire and only then gives the
// channel back. A hold that made no progress for that long lapses (its
// holder stalled or went away unannounced); the transfer it had under way is
// broken into as a seize does, and whoever takes the channel next aborts it
// on the bus before its own first frame (takeTurn's `lapsed`). A transfer
// that must not wait (the stop of a drive) seizes the channel instead.
//
// A node answers each request with one frame, in order. Requests that
// nobody waits for any more (an exchange given up at its time-out or by a
// cancel, the request of a holder that went, another client's request seen
// on the bus: a frame to the node's SDO server that no transfer of the
// program sent, requestSent and frameReceived) are answered all the same:
// the node owes that answer (noteAnswersOwed), and until it has come, or
// one poll time-out has passed (setAnswerWaitMs), the channel is held for it
// and no transfer starts there. A frame the transfer under way cannot take
// while the node owes answers is such an answer (takeOwedAnswer): it is left
// for no one and ends nothing. That poll time-out counts from what the
// program sees, not from the clock of the send: a network gateway that
// stalls while it keeps its connection holds our requests, and the node's
// answers to them, for as long as it stalls, and delivers them in order
// afterwards. So the wait for an owed answer runs only once every request
// sent to the node before it was seen on the bus (its echo came,
// requestSeen), it stands still while the link they went through brings
// nothing back (linkStalled), and a request unseen, or a link stalled, for
// UnseenMs ends it all the same.
//
// Whoever finds a channel taken waits in the node's queue, in the order
// they asked: a channel given back goes to the first in the queue (it is
// kept for it a while, GrantMs, and its wake-up is called), never to
// whoever happens to ask next. A sampler asks anew for every poll: it goes
// behind every request already waiting, so that a node kept busy by cyclic
// sampling still serves every other module's requests in turn, each after
// at most one poll per sampler ahead of it. Among the samplers that wait
// behind the last such request the one whose object has been due longest
// goes first: the samplers of several data logs on one node take turns by
// object, not by data log, so that each object is polled about as often as
// any other whatever data log samples it. A request that waits longer than
// it may is told why (whyBusy names whoever holds the channel, busyText) and
// leaves the queue (withdraw).
//
// A seize must not leave a segmented or block transfer of someone else half
// done on the node: the node would take the seizer's frames into it, or the
// other transfer's later segments into the seizer's. The holder of such a
// transfer names it (noteTransfer); the seizer learns it from seize() and
// aborts it on the bus before its own first frame, and the holder, woken,
// finds its transfer seized (takeSeized) and fails it instead of going on.
//
// A cancel of the transfer's requester (cancelTransfers) acts by where the
// transfer stands (cancelAction): one with more requests to come is broken
// into the same way, the gateway that takes the cancel aborts it on the bus
// at once, and the holder finds it seized and sends nothing more of it (the
// holder keeps the channel until it gives it back, so that nobody else's
// frames reach the node before the abort). One whose request out may be its
// last is left to end: the node ends it with its answer whatever follows.
// The holder names the phase of each request as it hands it on (handsOn),
// so that a cancel finds the transfer as the node will.
//
// Nothing of the broken transfer may reach the bus after that abort: a
// block segment numbered 20h..3Fh reads to the node as an initiate and would
// write its data into whatever object its bytes name. Frames the holder has
// already handed on may still wait on their way to the CAN interface or in
// it, so the seize also fences them: the CAN interface drops every frame and
// exchange line of the holder's origin for the node's request COB-ID made
// before the seize (fenced(); message ids rise with every message made), and
// the seizer's abort goes out behind the fence. The holder makes the
// messages of each step first and hands them on only while it still holds
// the channel (holds()): what it made before a seize is fenced, and after a
// seize it hands on nothing.
//
// Thread-safe: the gateways run in threads of their own.
#pragma once

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class ZorSdoChannels
{
public:
    using Token = quint64;
    using Wake = std::function<void()>;

    // The channels behind the CAN interface `bus` (the address only names
    // it), shared by everyone who asks with the same one, and by everyone
    // who asks with another CAN interface that joined the same bus.
    static std::shared_ptr<ZorSdoChannels> forBus(const void *bus);
    // The CAN interface `module` reaches the bus named `busKey` (busKey()):
    // from now on forBus(module) gives that bus's channels, shared with
    // every other interface that joined it, and the module is one of the
    // bus's members (the first of them reports what it receives). An empty
    // key leaves the bus (a closed interface): the module is no member any
    // more, its forBus stays as it was. Returns what forBus(module) gives
    // now. forgetBus: the module goes.
    static std::shared_ptr<ZorSdoChannels> joinBus(const void *module, const QString &busKey);
    static void forgetBus(const void *module);
    // Counts every change of what forBus gives for a module: holders of a
    // channels object look again when it changed.
    static quint64 busGeneration();
    // The bus a driver reaches through its port: a network gateway by its
    // address (host, port and channel), any other adapter by its kind and
    // port text, so that two interfaces opened on the same one share it.
    static QString busKey(const QString &driverKind, const QString &port);
    // A token no other transfer uses.
    static Token newToken();

    // Who asks for a channel, and how: a module's name for the texts that
    // say why a request waits ("the data log Scope", "Node1"), and for a
    // sampler's poll how long its object has been due.
    struct Asker
    {
        QString who;
        bool samples = false;
        qint64 dueForMs = 0;
        // The CAN interface its frames go through (null: not known).
        const void *via = nullptr;
    };
    // Takes the node's channel for the token for holdMs from now (a hold the
    // token has already is renewed). False when another token holds it or
    // others wait for it before this one: the token waits in the node's
    // queue (joined once, at its place), and `wake` (of `owner`) is called
    // once it is the token's turn. With join false (the renewal of a hold
    // the token believes it has) it joins no queue.
    bool acquire(int node, Token token, int holdMs, const void *owner, const Wake &wake, const Asker &asker,
                 bool join = true);
    bool acquire(int node, Token token, int holdMs, const void *owner = nullptr, const Wake &wake = Wake())
    {
        return acquire(node, token, holdMs, owner, wake, Asker());
    }
    // A transfer of the token (origin and COB-ID as noted, noteTransfer)
    // made progress: the CAN interface begins the next line of one of its
    // exchanges (the node answered the line before). Its hold is renewed
    // for the time it was taken for. Any thread.
    void progressed(const QString &origin, quint32 cobId);
    // The token's transfer on the node is over and it wants the channel
    // again at once (a sampler's next poll): it gives the channel back and
    // asks anew in one step, so that it goes behind those who wait (at its
    // place among samplers, as acquire() joins), and keeps the channel only
    // when it is first.
    bool askAgain(int node, Token token, int holdMs, const void *owner, const Wake &wake, const Asker &asker);
    // The token no longer waits for the node's channel (its request ended
    // meanwhile); the turn kept for it passes on.
    void withdraw(int node, Token token);
    // Every queue the token waits in, but those of the nodes in `keep`.
    void withdrawAll(Token token, const std::vector<int> &keep = {});
    // How long a turn is kept for the first in the queue once the channel is
    // given back: it takes it at its next cycle, unless its module stalls.
    static constexpr qint64 GrantMs = 1000;
    // Why the token's request waits for the node's channel: whoever holds
    // it ("the data log Scope samples it beyond what it answers", "Node2
    // holds it"), the answer the node owes, or who waits ahead.
    QString whyBusy(int node, Token token) const;
    // The reason a request that waited for its node's channel longer than it
    // may is answered with: "node 1's channel is busy: <why>".
    static QString busyText(int node, const QString &why);
    // True for a text (or an error text that holds one) that says a request
    // was not sent because its node's channel was busy: the node was not
    // asked, which says nothing of whether it answers.
    static bool isBusyText(const QString &text);
    // A transfer the channel's holder has under way that a seize breaks
    // into: its object, on the node of the channel.
    struct Transfer
    {
        bool valid = false;
        int node = 0;
        quint16 index = 0;
        quint8 subIndex = 0;
        // The origin the holder's frames and exchanges carry, and their
        // COB-ID (request base + node).
        QString origin;
        quint32 cobId = 0;
        // Data goes into the node (a download), or comes from it (an upload).
        bool writes = false;
        // One exchange only (an expedited transfer): the node answers it
        // whatever follows, and a seize goes on without breaking into it.
        bool single = false;
        // Where the transfer stands with the request the holder handed on
        // last: Going, more requests of it follow; Ending, the node may end
        // the transfer with its answer to that request (the expedited
        // request, the last segment, the end of the last block, an upload
        // request answered with the last data).
        enum Phase { Going, Ending };
        Phase phase = Going;
    };

    // What a cancel of its requester does to a transfer under way, by where
    // it stands. The one rule every way a cancel arrives follows:
    //  Abort  more requests of it follow: it is broken into and aborted on
    //         the bus at once (08000021h), nothing more of it goes out, and
    //         the requester hears "cancelled" once the abort is out;
    //  Await  a write whose request out may end it: the node takes the
    //         data whatever follows (an abort after its final confirmation
    //         would be meaningless to it), so nothing is sent, the node's
    //         answer is awaited (within the request's time-out) and the
    //         requester hears what the node said (ok, or its abort code);
    //  Drop   an upload whose request out may end it: the node ends it with
    //         its answer, nothing is left to tell it, and a read changes
    //         nothing there: the answer is not taken and the read is
    //         cancelled at once.
    enum class CancelAction { Abort, Await, Drop };
    static CancelAction cancelAction(const Transfer &transfer);
    struct Cancelled
    {
        Transfer transfer;
        CancelAction action = CancelAction::Abort;
        int holdMs = 0;   // how long its holder still holds the channel
    };

    // Takes the node's channel for the token for holdMs whoever holds it: a
    // stop of a drive must not wait for another transfer to end. The
    // previous holder's own release no longer frees the channel. Returns the
    // transfer (noteTransfer) the previous holder had under way, which the
    // seizer is to abort on the bus; that holder is woken and finds it
    // seized (takeSeized). A holder whose request out may end its transfer
    // (the last segment, the end of the last block: answered by the node
    // whatever follows) is not broken into (nothing is returned to abort)
    // but finds it seized once its answer is in; one without a noted
    // transfer (a single expedited exchange) goes on unaware.
    Transfer seize(int node, Token token, int holdMs);
    // A cancel of the requester whose frames carry the origin: every
    // transfer of it under way, with what the cancel does to it
    // (cancelAction). One to abort is broken into as a seize does, but the
    // channel stays with its holder: the caller aborts it on the bus, and
    // the holder, woken, finds it seized (takeSeized). The others are left
    // to their holders.
    std::vector<Cancelled> cancelTransfers(const QString &origin);
    // The token that holds the node's channel has this transfer under way
    // (every field but valid and node given); its frames carry the
    // transfer's origin and go to its COB-ID. Named before the holder looks
    // for a cancel of its requester, and before anything of it is handed on:
    // a cancel that comes later finds it here.
    void noteTransfer(int node, Token token, const Transfer &transfer);
    // The transfer the lapsed hold before the token's had under way with
    // more requests to come (valid only then, and once): the token, now
    // holding the channel, aborts it on the bus before its own first frame.
    Transfer takeLapsed(int node, Token token);
    // The token's transfer on the node was cut by its CAN interface's close
    // or lost link: the node is still inside it, and nothing told it. With
    // another interface of the bus still open and reaching it, the next
    // holder of the channel (the token itself too) aborts it before its own
    // first frame (takeLapsed); else the interface that opens the bus next,
    // or whose link comes back, aborts it before anything else it sends
    // (takeCut).
    void cutTransfer(int node, Token token);
    std::vector<Transfer> takeCut();
    // The member `module` (joinBus) lost its link to the bus (reaches
    // false) or has it back: while it is lost nothing it sends reaches the
    // nodes, so an abort of a cut transfer waits for a member that does.
    void setReaching(const void *module, bool reaches);
    // holds(), and when true the noted transfer stands in that phase from
    // now on: the holder hands on a request of that phase next. A cancel
    // that comes before finds the phase before (and the request, fenced or
    // refused, never reaches the bus); one that comes after finds this one.
    // False too once a cancel left the transfer to end (its request out may
    // end it): nothing of it follows that request, whatever its answer.
    // The plain frames among what it hands on (a block's segments: the
    // marks the program gave those messages, ZorMessage::identity) are the
    // transfer's own (requestSent). A mark is the program's own: a peer
    // chooses the message ids of what it sends, never a mark.
    bool handsOn(int node, Token token, Transfer::Phase phase, const std::vector<quint64> &frameMarks = {});
    // True while a transfer of that origin is noted on a channel held.
    bool hasTransferOf(const QString &origin) const;
    // True once when a seize broke into the token's noted transfer on the
    // node.
    bool takeSeized(int node, Token token);
    // True while the token holds the node's channel and no seize broke into
    // its transfer (also when its hold ran out and nobody took the channel
    // since). A holder checks it after it made the messages of a step and
    // before it hands them on.
    bool holds(int node, Token token) const;
    // True for a frame (or an exchange line) of that origin to that COB-ID
    // whose message (id) was made before a seize broke into the transfer
    // it belongs to: the CAN interface drops it. Any thread.
    bool fenced(const QString &origin, quint32 cobId, int msgId) const;
    // Fences what that origin made for that COB-ID until now, as a seize
    // does: a transfer the node ended leaves the rest of its frames behind.
    void fence(const QString &origin, quint32 cobId);
    // How long a fence stands. What the holder made before the seize is on
    // its way to the CAN interface for moments only; a fence kept for good
    // would cost every later frame a look, and once the message ids wrap
    // it would drop the holder's new frames too.
    static constexpr qint64 FenceLifeMs = 10000;
    // A node that aborts a transfer of its own accord (a block it cannot
    // take) still receives that transfer's frames already on the bus, and
    // answers each with an abort naming the same object. Such late aborts
    // must end nothing else: a gateway notes every abort of a node it sees
    // (with the frame's message id), and lateAbort() is true for an abort
    // whose object an earlier abort of the node named. A transfer of that
    // object noted later (noteTransfer) starts it afresh, and so does the
    // node's answer to a later request (forgetNodeAborts): an abort naming
    // it then may again be a node's refusal that counts. Any thread.
    void noteNodeAbort(int node, quint16 index, quint8 subIndex, int msgId);
    bool lateAbort(int node, quint16 index, quint8 subIndex, int msgId) const;
    // The node answered a request: what it aborted before is behind it
    // (another client may start that object again, and its abort then
    // counts).
    void forgetNodeAborts(int node);
    // A node answers each request with one frame, in order. A request that
    // nobody waits for any more (given up at its time-out or a cancel, the
    // rest of a transfer a seize or a cancel broke into, the request a
    // seize passed by, the request of a holder that went) is answered all
    // the same: noteAnswersOwed marks the node as owing one more answer.
    // While it owes answers (answersOwed), and at most AnswerWaitMs (one
    // poll's time-out) from the last mark, no transfer starts on its
    // channel; a transfer under way takes a frame it cannot take for such
    // an answer (takeOwedAnswer, which counts it off). A frame of the node's
    // received while no transfer holds the channel counts one off too
    // (frameReceived). Once the node has answered a request made after the
    // mark (answerReceived with the request's message id) it has answered
    // every one before. Any thread.
    // The token whose request it was (0: none of this program's) need not
    // wait for it: it takes its own late answer for what it is.
    void noteAnswersOwed(int node, Token token = 0);
    bool answersOwed(int node) const;
    bool takeOwedAnswer(int node);
    void answerReceived(int node, int requestId);
    // How long the node's owed answers hold its channel at most, from the
    // last mark: one poll's time-out (500 ms unless the gateways say),
    // counted from when every request sent to the node before the mark was
    // seen on the bus (requestSeen) if that is later.
    void setAnswerWaitMs(int ms);
    // How long a request handed to a CAN interface may stay unseen on the
    // bus, or a wait stand still for a stalled link, before the waits
    // behind them (an owed answer, a handover) end all the same: a gateway
    // that shows nothing of what it took for that long is as good as gone,
    // and an echo may have been lost.
    static constexpr qint64 UnseenMs = 30000;
    int answerWaitMs() const { return m_answerWaitMs.load(); }
    // How much longer (ms) the answers the node owes alone keep the token
    // from its channel: nobody else holds it or waits ahead of the token,
    // and the node still owes answers the token must let pass. 0 when
    // they do not (the channel is the token's to take, or another transfer
    // keeps it). A request that waited its time for the channel waits on
    // for these: their wait is bounded, and nobody else keeps the channel.
    qint64 owedWaitMs(int node, Token token) const;
    // The bus's bit rate as the interface that opened it last set it (0:
    // not known), for the time frames take on it.
    void setBitRate(int bitsPerSecond) { m_bitRate.store(bitsPerSecond); }
    int bitRate() const { return m_bitRate.load(); }
    // The COB-ID bases of the nodes' SDO requests and answers on this bus
    // (600h, 580h), as the gateways read them.
    void setBases(quint32 requestBase, quint32 responseBase);
    // What the CAN interface `module` puts on the bus and receives from it
    // (data frames of eight bytes; an echo of its own frame is no frame
    // received). A request to a node's SDO server that no transfer holding
    // the channel sent (another client's on the bus, a frame a module or a
    // send sequence had the interface send on its own) makes the node owe
    // its answer; an abort asks for none. A line (`line`) is a gateway's
    // exchange, a plain frame (a block's segments) is the holder's when the
    // holder handed it on as a frame of its transfer (handsOn, by the
    // message's mark `frameMark`, ZorMessage::identity); any other, a raw
    // frame of the holder's own requester too (a peer's that reuses the
    // id of one of the holder's frames as well), is another client's
    // request. A frame one
    // member of the bus sent is no other client's request when another
    // member receives it. Any thread; frames of no node's SDO channel cost
    // no lock.
    // `sender`: the member that sent it (it never receives its own frames).
    // Another client's request sent while a transfer holds the node's
    // channel breaks into that transfer on the node: it is noted with who
    // sent it (interloper), by `who` when the CAN interface names the
    // sender itself (a send sequence), else by the name a gateway gave the
    // frame with that mark (`identity`, nameSender), else by the requester.
    void requestSent(quint32 cobId, const QByteArray &data, const QString &requester, bool line,
                     quint64 frameMark = 0, const void *sender = nullptr, quint64 identity = 0,
                     const QString &who = QString());
    // A gateway passes a raw frame of its requester to the CAN interface
    // (the message with that mark, ZorMessage::identity): its sender as
    // the user knows it ("Node1", "a peer of the remote control Remote"),
    // for requestSent. Only requests to a node's SDO server are kept, the
    // latest few.
    void nameSender(quint64 identity, quint32 cobId, const QByteArray &data, const QString &who);
    // True for the COB-ID of a node's SDO server (the requests' base + node).
    bool isRequestCobId(quint32 cobId) const { return requestNode(cobId) != 0; }
    // Who sent a request to the node's SDO server, other than the token's
    // own transfer, while the token held the node's channel (the first of
    // them); empty when nobody did or the token holds it no more.
    QString interloper(int node, Token token) const;
    // The cause a failed transfer's text ends with when someone broke into
    // it: "CAN Sender1 sent a request to node 1 during the transfer".
    static QString interloperText(int node, const QString &who);
    // The member `module` saw a request it sent (requestSent with it as
    // sender) on the bus: its adapter's echo of it, or, for an adapter that
    // echoes nothing, its flush. A member's requests are seen in the order
    // it sent them; one of no member's is on the bus as it is sent. Any
    // thread; frames of no node's SDO channel cost no lock.
    void requestSeen(const void *module, quint32 cobId, const QByteArray &data);
    // The member `module`'s link has brought nothing back for stalledMs
    // (its driver's stalledMs: longer than a working link is ever silent;
    // 0: it answers). The waits for the answers of nodes it sent requests
    // to stand still from its last sign of life until it answers again:
    // what it held comes then, in order. Any thread.
    void linkStalled(const void *module, qint64 stalledMs);
    void frameReceived(const void *module, quint32 cobId, const QByteArray &data);
    // Gives the channel back when the token holds it; the first in its
    // queue has its turn.
    void release(int node, Token token);
    // Gives back every channel the token holds, and leaves every queue.
    void releaseAll(Token token);
    // Forgets the wake-ups of an owner that goes away, and its places in the
    // queues (and no wake-up of it is called after this returns).
    void forgetOwner(const void *owner);
    // The token holding the node's channel now, 0 when it is free.
    Token holder(int node) const;

    // Milliseconds on the monotonic clock that holds are measured on; tests
    // may drive it (null restores the monotonic clock).
    using Clock = qint64 (*)();
    static void setClock(Clock clock);

private:
    struct Hold
    {
        Token token = 0;
        qint64 until = 0;
        // How long each renewal holds it: the time it was taken for.
        qint64 spanMs = 0;
        // Who took it, for the texts of those waiting.
        QString who;
        bool samples = false;
        const void *via = nullptr;
        Transfer transfer;
        // The marks of the plain frames it handed on lately (handsOn).
        std::deque<quint64> frameMarks;
        // A cancel of its requester left the noted transfer to end (its
        // request out may end it): nothing more of it is handed on.
        bool cancelled = false;
        // The holder's wake-up, called when a seize breaks into its transfer.
        const void *owner = nullptr;
        Wake wake;
        // The first other client of the program that sent the node a
        // request while this hold stood (requestSent).
        QString interloper;
    };
    // A place in a node's queue.
    struct Waiter
    {
        Token token = 0;
        const void *owner = nullptr;
        Wake wake;
        QString who;
        bool samples = false;
        const void *via = nullptr;
        qint64 dueAt = 0;          // a sampler's: since when its object is due
        qint64 grantedUntil = -1;  // its turn is kept until then (-1: not its turn yet)
    };

    // Nobody holds it: no holder, or a hold that lapsed.
    static bool lapsed(const Hold &hold, qint64 now) { return !hold.token || now >= hold.until; }
    // Mutex held: nobody holds the node's channel and the node owes no
    // answer: it is the turn of the first who waits.
    // For the token (0: anyone): the node's answers owed to that token's own
    // requests do not keep it waiting.
    bool isFree(int node, const Hold &hold, qint64 now, Token token = 0) const
    {
        return lapsed(hold, now) && !owes(node, now, token);
    }
    // Mutex held: the node owes answers (of requests nobody waits for).
    bool owes(int node, qint64 now, Token token = 0) const;
    // Mutex held: a hold of another token than `keeps` that lapsed with its
    // transfer under way: the transfer is broken into (fenced, and left to
    // the next holder to abort, takeLapsed), its request out still owed an
    // answer, and the hold is gone.
    void expire(int node, qint64 now, Token keeps = 0);
    // Mutex held: the first of a free channel's queue has its turn (kept
    // GrantMs, its wake-up called); a turn not taken in time passes on.
    void passTurn(int node, qint64 now);
    // Mutex held: the free channel is the token's now (its turn came, or
    // nobody waits); it leaves the node's queue.
    void takeTurn(int node, Token token, int holdMs, const void *owner, const Wake &wake, const Asker &asker,
                  qint64 now);
    // Mutex held: the token joins the node's queue at its place (once).
    void join(int node, Token token, const void *owner, const Wake &wake, const Asker &asker, qint64 now);
    // Mutex held: removes the token from the node's queue; true when it
    // was there.
    bool leave(int node, Token token);
    // Mutex held: the holder's noted transfer on the node is broken into.
    // What the holder made so far is fenced, and the holder is woken to
    // find it seized.
    void breakInto(int node, Hold &hold, qint64 now);

    void fenceBefore(const QString &origin, quint32 cobId, int before, qint64 t);
    struct Fence
    {
        QString origin;
        quint32 cobId;
        int before;     // messages made earlier are dropped
        qint64 until;   // when the fence goes
    };

    struct NodeAbort
    {
        int node;
        quint32 object;   // index << 8 | sub-index
        int msgId;        // the first abort frame that named it
    };
    mutable std::mutex m_mutex;
    std::map<int, Hold> m_holds;
    std::map<int, std::deque<Waiter>> m_queues;   // node -> who waits for its channel, in turn
    std::vector<NodeAbort> m_nodeAborts;   // the latest few, oldest first
    // Mutex held: the node owes one more answer.
    void owe(int node, qint64 t, bool foreign = false, Token token = 0);
    // Mutex held: one owed answer came; the channel passes on after the last.
    void owedAnswerCame(int node, qint64 t);
    // A wait for the node's answers that counts from what is seen on the
    // bus: while requests sent to the node before it began are unseen (a
    // stalled gateway holds them), it does not run; it runs from when the
    // last of them was seen, or from its start when none was unseen.
    struct AnswerWait
    {
        // member, how many requests of it to the node must be seen first
        std::vector<std::pair<const void *, quint64>> unseen;
        qint64 from = 0;   // when it began to run, or was set while requests are unseen
        bool running = true;
        // member, how long its link had stalled in all (stalledFor) at from:
        // the links whose stalls hold it up
        std::vector<std::pair<const void *, qint64>> stalls;
    };
    // Mutex held: a wait for the node's answers that begins now.
    AnswerWait awaitAnswers(int node, qint64 t) const;
    // Mutex held: the wait runs from now (its requests were all seen).
    void runFrom(AnswerWait &wait, int node, qint64 t) const;
    // Mutex held: the wait has run for ms, its links' stalls not counted
    // (or it stood for UnseenMs); ms left before it has, else.
    qint64 waitLeftMs(const AnswerWait &wait, qint64 t, qint64 ms) const;
    bool waitOver(const AnswerWait &wait, qint64 t, qint64 ms) const { return waitLeftMs(wait, t, ms) <= 0; }
    // The stalls of a member's link (linkStalled): their time in all, and
    // the start of the one going on (-1: none).
    struct Stall
    {
        qint64 pastMs = 0;
        qint64 since = -1;
    };
    std::map<const void *, Stall> m_stalls;
    // Mutex held: how long the member's link has stalled in all until t.
    qint64 stalledFor(const void *member, qint64 t) const;
    // Mutex held: the waits of the node (of every node: 0) whose requests
    // have all been seen begin to run.
    void runWaits(int node, qint64 t);
    // Mutex held: the member's link brings nothing more of what it sent
    // (it was lost, came back, or the member left the bus): its counts and
    // stalls go, and the waits for them run.
    void forgetWire(const void *member, qint64 t);
    // What a member sent to a node's SDO server, and how much of it it has
    // seen on the bus: (member, node) -> counts.
    struct Wire
    {
        quint64 sent = 0;
        quint64 echoed = 0;   // its own echoes come in the order it sent
        quint64 seen = 0;     // its echoes, or another member received them
    };
    std::map<std::pair<const void *, int>, Wire> m_wire;
    struct Owed
    {
        int count = 0;
        int since = 0;      // message id when marked last: requests made later settle it
        AnswerWait wait;    // from the last mark, answerWaitMs
        // The last mark was another client's request (for the busy text).
        bool foreign = false;
        // The token whose requests alone it owes (0: others' too).
        Token token = 0;
    };
    std::map<int, Owed> m_owed;
    std::map<int, std::pair<Token, Transfer>> m_lapsed;
    std::vector<Transfer> m_cut;   // cut while no interface of the bus was open   // node -> holder and transfer of a lapsed hold, to abort
    std::atomic<int> m_answerWaitMs{500};
    std::atomic<int> m_bitRate{0};
    std::atomic<quint32> m_requestBase{0x600};
    std::atomic<quint32> m_responseBase{0x580};
    // Frames a member of the bus sent to a node's SDO server lately, so that
    // another member receiving them knows them for ours (only while the bus
    // has more than one member). Numbered in the order they were sent.
    struct Sent
    {
        quint32 cobId;
        QByteArray data;
        qint64 at;
        quint64 seq;
        const void *sender;
        quint64 nth;   // how many requests the sender had sent to the node with it (Wire)
    };
    std::deque<Sent> m_sent;
    quint64 m_sentSeq = 0;
    // Raw frames gateways passed on, by mark, with their senders' names
    // (nameSender); the latest few, oldest first.
    std::deque<std::pair<quint64, QString>> m_senderNames;
    // node -> the number of the last request a member sent to it
    std::map<int, quint64> m_lastSent;
    // Node of a request COB-ID, or of an answer COB-ID (0: none).
    int requestNode(quint32 cobId) const;
    // Mutex held: the name of a request's sender (requestSent).
    QString senderName(quint64 identity, const QString &requester, const QString &who) const;
    int answerNode(quint32 cobId) const;
    // The CAN interfaces that reach this bus, in the order they joined
    // (joinBus); under m_mutex.
    std::vector<const void *> m_members;
    // Members whose link to the bus is lost (setReaching); under m_mutex.
    std::vector<const void *> m_unreaching;
    // Each member receives the bus's frames at its own pace: a channel given
    // back through one member goes to a transfer through another once that
    // one has received the node's answer to the last request the holder
    // sent (it received that request, then an answer of the node), so that
    // it does not take that answer, still on its way to it, for its own. At
    // most one poll's time-out, counted as an owed answer's (AnswerWait): a
    // stalled gateway holds that answer with the request. Decided by the requests the program sent
    // (their numbers), not by what the answers hold: the confirmations of a
    // segmented download repeat.
    struct Handover
    {
        const void *via = nullptr;
        quint64 request = 0;   // the number of the holder's last request (0: none known)
        AnswerWait wait;       // from when the channel was given back, answerWaitMs
    };
    std::map<int, Handover> m_handovers;
    // What a member received of the requests the members sent to a node.
    struct Seen
    {
        quint64 request = 0;    // the number of the last one it received
        quint64 answered = 0;   // the last one it received an answer of the node after
    };
    // member, node -> what it received
    std::map<std::pair<const void *, int>, Seen> m_seen;
    // Mutex held: the hold on the node goes (given back, or asked again).
    void dropHold(int node, qint64 now);
    // Mutex held: the member `via` has received what ended the transfer
    // through another before it (or the wait is over).
    bool caughtUp(int node, const void *via, qint64 now) const;
    friend struct ZorSdoBusRegistry;
    std::vector<std::pair<int, Token>> m_seized;   // node, token whose transfer was seized
    // Taken alone (never while the CAN interface's checks wait for it under
    // other locks of ours): the CAN interface asks for every frame.
    // fenced() drops the fences that have gone.
    mutable std::mutex m_fenceMutex;
    mutable std::vector<Fence> m_fences;   // one per origin and COB-ID, the latest
    mutable std::atomic<bool> m_anyFence{false};
};
