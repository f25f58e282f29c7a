// ZorModRemoteControl (type "remotecontrol"): lets programs on other
// computers talk to the modules of a project over TCP, in the modules' own
// messages (ZorMessage) written as text.
//
// Server mode ("RemoteControlConnection" "SERVER:<port>", ":<port>"): every
// message a client sends goes down to the slave modules; every message the
// slaves send up goes to all clients. Client mode ("<host>:<port>"): the
// module stands in for the module tree of another instance: requests from
// its master side go to that server, and what the server sends goes up.
//
// Received texts: "zorclient:" followed by text form 3 (id, origin,
// recipient, type, state, data; the answer carries the id back), anything
// else text form 1 (recipient, type, state, data). Sent texts: text form 4
// (origin or recipient, type, state, data), or "zorclient:" and form 3 in
// client mode and, in server mode, once any client has used that form. The
// framing is ZorRcNetworking's. KM_SNIFFER_SET, KM_SNIFFER_MSG and
// KM_APPLICATION_CONTROL never leave; "RemoteControlMsgFilter" holds wildcard
// patterns (comma-separated, any case) of texts that are not sent either.
//
// "RemoteControlMode" 1 switches networking on, 0 off. A socket error, a
// listen failure or a client connection not made within 10 s shows as status
// 1000 with an "error:" text; a new attempt follows 5 s later while the mode
// stays on.
//
// Reaching the project from the network is guarded:
//   RemoteControlBindAddress  the server listens on 127.0.0.1 unless this
//                             names another address ("any" or "0.0.0.0":
//                             every IPv4 interface)
//   RemoteControlSecret       when set, the first message of every
//                             connection must be this text
//   RemoteControlAllowControl a request from the network may read anything,
//                             but one whose value a receiver runs as code
//                             or that names a file, downloads or reaches
//                             the main window (the doors of
//                             ZorNetworkGuard) is refused (KS_REJECT, the
//                             reason as its data and in the log) unless
//                             this is "1"; so is such a message in any
//                             other state (only the replies to what this
//                             side asked pass), whatever a module would
//                             make of it
//   RemoteControlIdleTimeout  seconds after which a client that completed
//                             no message is closed (default 300; 0: never);
//                             bytes that end no message do not count
//
// Memory: the whole remote-control side stays within MemoryBudgetBytes,
// whatever the peers send or fail to read; each share has a cap of its own,
// and the caps add up to no more than the budget (checked when building):
// the clients' input (read a chunk ahead, messages not yet whole and whole
// ones waiting capped, see ZorRcNetworking), what goes down to the modules
// (requests until answered, InFlightMessages / InFlightBytes; anything not
// yet handed on by the host thread, DownMessages / DownBytes), what the
// modules send up (SlaveInputBytes waiting; beyond, their notices are
// dropped and counted), the output to the clients (one stream,
// ZorRcNetworking), what goes up to the master and the panel (UpMessages /
// UpBytes until the GUI thread has come to it; in client mode the server's
// messages wait in the networking object meanwhile), the panel's log
// (rate-limited, its view capped) and the values that requests from the
// network set into the modules' properties (ZorModule::NetworkPropertyBytes). At a cap
// the sockets are read no further, so TCP slows a fast sender down. A
// client that reads slowly slows the others' requests; one that does not
// read, or sends too much, is closed with the reason in the log.
//
// Every request from a client is answered once: by the modules, by a
// refusal, or with KS_FAIL and the reason (no module of its recipient; its
// answer found no room). Nothing more goes down while the modules' replies
// wait beyond HoldDownBytes, and no further requests are read meanwhile, so
// replies need no room they do not find but for the replies to one message
// handed down together (a request to every module); the requests read
// ahead of their replies are as many as replies of the size lately seen
// leave room for.
//
// What the slaves report once a second (KS_INFO KM_STATUS) goes to the
// clients only when it changed. The log shows at most a few hundred lines a
// second, evenly spread (messages in and out, each cut to a readable length,
// refusals, progress lines, and in client mode the server's info texts),
// the rest counted in a line a second.
// The states are in the namespace RemoteControl (zormodremotecontrolstates.h).
#pragma once

#include "zormodule.h"

#include <atomic>
#include <memory>
#include <mutex>

class ZorRcNetworking;

class ZorModRemoteControl : public ZorModule
{
    Q_OBJECT
public:
    explicit ZorModRemoteControl(QObject *parent = nullptr);
    ~ZorModRemoteControl() override;

    QString acceptedSlaveTypes() const override;
    // In client mode everything from the master side goes to the states,
    // which forward it to the server.
    bool bypassInputFilter() const override;
    Macho::StateRef rootStateRef() const override;
    // What the slaves send up waits within SlaveInputBytes (host thread):
    // beyond, their notices are dropped and counted, and a reply that finds
    // no room is owed as a KS_FAIL that says so (takeOwedReplies), so that
    // every request is answered once.
    bool wantsFromSlaves(const ZorMessage &message) const override;
    // Nothing more goes down while more than HoldDownBytes of what the
    // slaves sent waits (host thread): the replies a request brings find
    // room, and the clients' requests wait in the sockets meanwhile.
    bool holdsDownward() const override;
    int slaveQueueLimit() const override;

    static constexpr qint64 MemoryBudgetBytes = 48 << 20;
    // Requests sent down and not yet answered.
    static constexpr int InFlightMessages = 1024;
    static constexpr qint64 InFlightBytes = 1 << 20;
    // Everything sent down that the host thread has not handed on yet.
    static constexpr int DownMessages = 256;
    static constexpr qint64 DownBytes = 2 << 20;
    // What the slaves sent up and the module has not taken yet.
    static constexpr qint64 SlaveInputBytes = 4 << 20;
    // Of those, notices (KS_INFO) only while less than this waits, so that
    // a module that streams (a communication channel) cannot keep the
    // answers to the clients' requests waiting behind its data for long.
    static constexpr qint64 SlaveNoticeBytes = 1 << 20;
    // Everything sent up that the application's main (GUI) thread has not
    // come to yet.
    static constexpr int UpMessages = 2048;
    static constexpr qint64 UpBytes = 4 << 20;
    // The panel's log view: at most 2,000,000 characters
    // (ZorPanel::MaxLogViewChars), two bytes each, with the layout of its
    // lines.
    static constexpr qint64 PanelLogBytes = 6 << 20;
    // The largest message a client can send (the frame limit, two bytes a
    // character): a cap lets one such message through alone.
    static constexpr qint64 LargestNetworkMessageBytes = 2 * (1 << 20) + 1024;
    // The largest message the slaves can send up (larger ones are dropped):
    // as a frame on the wire it takes one byte a character.
    static constexpr qint64 LargestFrameBytes = SlaveInputBytes / 2;
    // Handing down is held while more than this waits, so that what the
    // slaves reply to the next message handed down (up to a message of
    // LargestFrameBytes) finds room.
    static constexpr qint64 HoldDownBytes = SlaveInputBytes - LargestFrameBytes;
    // Replies owed as KS_FAIL: at most this many wait (each a small message
    // with the reason; more than that many requests are never on their
    // way), and what each takes at most.
    static constexpr int OwedReplies = 1024;
    static constexpr qint64 OwedReplyBytes = 512;
    // The reason an owed reply gives.
    static QString busyReason();
    // What the values set into properties from the network take
    // (ZorModule) counts in the budget too.
    static constexpr qint64 NetworkPropertyBytes = ZorModule::NetworkPropertyBytes;

    // Notices of the slaves dropped since the last call (too much waiting).
    quint64 takeDroppedFromSlaves() { return m_droppedFromSlaves.exchange(0); }
    void countDroppedFromSlaves() { ++m_droppedFromSlaves; }
    // The module thread took a message of the slaves out of its queue.
    void tookFromSlaves(const ZorMessage &message);
    // The replies owed as KS_FAIL, oldest first; dropOwedReplies forgets
    // them (no clients to answer). Module thread.
    QList<ZorMessage> takeOwedReplies();
    void dropOwedReplies();
    // True while handing down is held for the replies waiting; once they
    // are few enough, has it go on. Module thread.
    bool downwardHeld();
    // What a reply of the slaves took lately: the largest, fading with each
    // smaller one (half of the difference each time); before the
    // first, as much as leaves room for FirstRequestsAhead. The requests
    // taken in ahead of their replies are held to what such replies leave
    // room for (HoldDownBytes), so that a client's requests do not wait
    // behind many others whose answers are large.
    qint64 replyEstimate() const { return m_replyEstimate.load(); }
    static constexpr int FirstRequestsAhead = 16;
    // Set by the states while the clients that read are far behind: the
    // slaves' notices are then dropped at once, so that the answers to the
    // clients' requests do not wait behind them.
    void setOutputCongested(bool congested) { m_outputCongested = congested; }
    // What was sent up (to the master and the panel) and not yet come to by
    // the main thread: messages and bytes (ZorMessage::memoryBytes), the
    // outgoing list towards the master included. Any thread.
    int upMessages() const;
    qint64 upBytes() const;
    // Requests not answered within this long no longer count as on their
    // way (250 ms; a recipient no slave has, a request never answered).
    int inFlightExpiryMs() const { return m_inFlightExpiryMs; }
    void setInFlightExpiryMs(int ms) { m_inFlightExpiryMs = ms; }

    // --- used by the states, in the module thread
    ZorRcNetworking *networking() const { return m_networking; }
    void setClientMode(bool on) { m_clientMode = on; }
    void sendServerCommand(int command) { emit serverSignal(command); }
    // The wait in Error before a new attempt (5000 ms; any thread).
    int retryDelayMs() const { return m_retryDelayMs; }
    void setRetryDelayMs(int ms) { m_retryDelayMs = ms; }
    static const QString ModeProperty;
    static const QString ConnectionProperty;
    static const QString FilterProperty;
    static const QString BindAddressProperty;
    static const QString SecretProperty;
    static const QString AllowControlProperty;
    static const QString IdleTimeoutProperty;

signals:
    void serverSignal(int command);

private:
    // Counts what the module hands up; called in the thread that emits it.
    void noteSentUp(const ZorMessage &message);
    // Posts the mark behind what was handed up since the last one.
    void markSentUp();

    // Handed up and not yet come to by the main thread; shared with the
    // marks on their way there, which may outlive the module.
    struct UpBacklog
    {
        std::atomic<int> messages{0};
        std::atomic<qint64> bytes{0};
    };
    std::shared_ptr<UpBacklog> m_upBacklog = std::make_shared<UpBacklog>();
    std::atomic<int> m_unmarkedMessages{0};
    std::atomic<qint64> m_unmarkedBytes{0};
    std::atomic<bool> m_markQueued{false};
    std::atomic<bool> m_clientMode{false};
    mutable std::atomic<qint64> m_slaveBytes{0};
    mutable std::atomic<quint64> m_droppedFromSlaves{0};
    mutable std::atomic<bool> m_downHeld{false};
    mutable std::atomic<qint64> m_replyEstimate{HoldDownBytes / FirstRequestsAhead};
    mutable std::mutex m_owedMutex;
    mutable QList<ZorMessage> m_owed;
    std::atomic<bool> m_outputCongested{false};
    std::atomic<int> m_retryDelayMs{5000};
    std::atomic<int> m_inFlightExpiryMs{250};
    ZorRcNetworking *m_networking;
};

// Creator for the project's module registry ("remotecontrol").
ZorModule *createRemoteControlModule(QObject *parent);
