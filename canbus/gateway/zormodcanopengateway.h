// ZorModCanOpenGateway: the CANopen gateway module (type "canopen_gateway").
//
// It stands between a module that speaks CANopen (node, drive, automation,
// data-log modules) and the CAN interface module, and turns the requester's
// interview lines into "CAN" exchanges that the CAN interface carries out:
//
//   "SDOReadObject", "SDOWriteObject"   one object by SDO (zorsdoclient.h)
//   "SDODownload", "SDOAbortDownload"   program download (zorsdoblockdownload.h)
//   "LSSNodeParameters"                 node id and bit rate by LSS (zorlssmaster.h)
//   "NmtModuleControl"                  one NMT frame (zornmt.h)
//   "ScanIds"                           the node-id scan (zornodescan.h)
//
// and a KM_DAQ_CONFIG request into cyclic sampling (zorcyclicsampling.h).
// Boot-up and emergency frames seen on the bus go up as KM_CANOPEN_BOOTUP
// and KM_CANOPEN_EMERGENCY. The states are in zormodcanopengatewaystates.h.
//
// The gateway is never placed by the user: a requester registers the
// creator for the CAN interface's types ("canusb", "ethernet", "kelvatro")
// with ZorModule::addGatewayForMasterType, and the framework creates one
// gateway as via module when it links such a requester to its CAN interface.
// registerCreator() makes this module the framework's gateway; the program
// calls it once at start.
//
// Properties: "BaseIdTransmitSDO" (0x580, COB-ID base of the nodes' SDO
// answers), "BaseIdReceiveSDO" (0x600, base of the requests), "LssRequestId"
// (0x7e5), "LssResponseId" (0x7e4), "ForwardCanFrames" ("1" passes every
// received frame up to the requester).
#pragma once

#include "zormodule.h"

#include <QHash>
#include <QSet>
#include <atomic>
#include <deque>
#include <mutex>

class ZorModCanOpenGateway : public ZorModule
{
    Q_OBJECT
public:
    // Protocol waits, in ms; settable so that tests and slow buses can
    // shorten or lengthen them.
    enum Timing {
        LssSwitchWait,        // after each switch-mode request (5000)
        LssAnswerTimeout,     // configure and store answers (2000)
        DownloadLineTimeout,  // each answered line of a program download (1000)
        ScanSettle,           // listen time of a scan after the first boot-up (2000)
        ScanProbeWait,        // how long the scan waits for its probes (2000)
        ScanProbeTimeout,     // time-out of one probe (400)
        SamplePollTimeout,    // wait for the answer to one sampling poll (500)
        LssCountWindow,       // answers of further LSS slaves after the first (250)
        TimingCount
    };

    explicit ZorModCanOpenGateway(QObject *parent = nullptr);
    ~ZorModCanOpenGateway() override;

    QString type() const override;
    QString description() const override;
    QString label() const override;
    Macho::StateRef rootStateRef() const override;
    // Interviews are served strictly one after the other.
    bool oneInterviewPerPass() const override { return true; }

    void setTiming(Timing which, int ms);
    int timing(Timing which) const;

    // A CAN interface passes every frame it receives, and the answers to
    // every gateway's exchanges, to all its gateways. What this gateway's
    // states would drop unseen is dropped here, in the host thread, without
    // waking the gateway: transmit answers, answers to other gateways'
    // exchanges, and received frames that are no boot-up, emergency or
    // answer of a transfer under way (unless the states take all frames:
    // sampling, scan, "ForwardCanFrames" 1).
    bool wantsFromSlaves(const ZorMessage &message) const override;
    // Takes the answers to the requests passed down off the awaited ones.
    void inputArriving(int queue, const ZorMessage &message) override;
    // The answer to one of its exchanges under way, straight from the CAN
    // interface's thread.
    bool claimsSlaveAnswer(const ZorMessage &message) override;
    // A requester's frame to send (a KM_CAN_FRAME request) goes to the CAN
    // interface as a message of the gateway's own, under an id the program
    // drew; the CAN interface's answer to it (that id, the same frame)
    // answers the requester's request under the requester's id. So an id a
    // peer chose is never taken for the answer to another's frame, and a
    // frame's answer reaches its requester through the gateway (module
    // thread). Frames whose answer has not come within FrameAnswerMs are
    // forgotten; at most FramesAwaited wait, further ones are refused.
    static constexpr int FramesAwaited = 4096;
    static constexpr qint64 FrameAnswerMs = 10000;
    // The message to send down for the request; KS_FAIL with the reason in
    // `refused` (and an invalid message returned) when too many wait.
    ZorMessage frameDown(const ZorMessage &request, ZorMessage &refused);
    // True when the answer is the CAN interface's to a frame of this
    // gateway's requesters: `reply` is their request answered with its
    // state and record.
    bool frameAnswered(const ZorMessage &answer, ZorMessage &reply);
    // Kept up to date by the states (module thread).
    // An exchange is known by the program's own identity of its message
    // (ZorMessage::identity), not by its id: a peer's interview or frame
    // through the remote control at the same CAN interface may carry any
    // id, and its answer reaches this gateway too (the interface answers
    // all its masters), where it is dropped.
    void noteExchangeSent(const ZorMessage &exchange);
    void noteExchangeAnswered(const ZorMessage &answer);
    void setTakesAllFrames(bool on) { takesAllFrames = on; }
    // The COB-ID whose received frames the states look at while an exchange
    // is under way, 0 for none: every frame there (the LSS slaves' answers),
    // or only the node's SDO aborts there (an SDO transfer's or download's:
    // its other answers come as its exchanges' answers).
    void setTransferAnswerId(quint32 cobId)
    {
        transferExpectation = 0;
        transferRequestId = 0;
        transferAnswerId = cobId;
    }
    void setTransferAbortId(quint32 cobId) { setTransferAbortId(cobId, 0); }
    // The node's aborts there, and what answers the exchange under way does
    // not take (ZorSdoClient::Expectation::packed, 0 for none), which are
    // the node's answers the transfer cannot take, unless they are late or
    // repeated (the states tell). `request` is that exchange's request (its
    // COB-ID and eight data bytes): the CAN interface's transmit answer of
    // it tells when it went to the adapter (transferRequestOut), after which
    // the frames received may answer it.
    void setTransferAbortId(quint32 cobId, quint64 expectation, quint32 requestId = 0,
                            const QByteArray &request = QByteArray());
    // Since the last setTransferAbortId: the request went to the adapter.
    bool transferRequestOut() const { return requestOut; }
    // The base of the nodes' SDO answers: every node's abort reaches the
    // states, also between transfers, so that the aborts of a transfer the
    // node left (the rest of a block) are known as such when they go on
    // arriving during the next one.
    void setNodeAbortBase(quint32 responseBase) { nodeAbortBase = responseBase; }

    // A requester's cancel (its KM_CANCEL_INTERVIEWS: a node module's or a
    // drive's stop, a list's time-out, a download's stop, a peer's) is
    // carried out right where it arrives, in the host thread, before the
    // framework answers the requester's interviews cancelled. It reaches
    // the interviews of the requester (ZorMessage::requester: what the
    // program knows of the sender, so that a peer's cancel that names a
    // module of the program as its origin reaches only what peers asked,
    // never that module's stop) that arrived here before it (the
    // order of arrival, ZorModule::stampArrival: a peer's own message ids
    // decide nothing). What it does to each
    // transfer of the requester under way is decided by where that stands
    // (ZorSdoChannels::cancelAction):
    //  - one with more requests to come is broken into (what of it is still
    //    on its way to the bus is dropped) and aborted on the bus at once
    //    with 08000021h; the states find it seized and send nothing more of
    //    it; the requester's interviews are answered cancelled once the CAN
    //    interface has taken the abort out;
    //  - a write whose request out may end it is left to end: the node takes
    //    the data whatever follows, so its answer is awaited and answers the
    //    line (ok, or the node's abort code); the requester's other
    //    interviews are answered cancelled after it;
    //  - an upload whose request out may end it is dropped: nothing is left
    //    to tell the node, and the read is cancelled at once.
    // The cancel is passed on to the CAN interface (unless a transfer's
    // answer is awaited), before any exchange the gateway sends for a later
    // interview of that requester or after it saw the cancel, so that it
    // reaches only what was under way before it (a stop's own first
    // exchange is never cancelled by the stop's leading cancel); not while
    // sampling, whose polls carry the requester's origin too.
    bool cancelArriving(const ZorMessage &cancel, quint64 arrival) override;
    // Notes the interview that follows a drive module's stop cancel of its
    // requester when it is the stop's own: both carry the mark only the
    // drive modules set (ZorMessage::isDriveStop). A peer's or a script's
    // cancel, whatever its data and origin, is a cancel and nothing more.
    void interviewArriving(const ZorMessage &interview, quint64 arrival) override;
    // Module thread: the requester of the line served now (whose transfer
    // may be under way after its interview was answered: a download).
    void noteServing(const QString &requester);
    // The window's stop (Esc, F12, Stop Drives, the program's end): every
    // gateway of the program drops every interview it holds or has queued,
    // of every requester, as each requester's own cancel would (a transfer
    // under way is aborted on the bus, or left to end where its request out
    // may end it, and the interviews are answered cancelled). Only the
    // drives' stops are left to go on: a stop's interview that its drive
    // sent after its stop's cancel (an earlier stop command's, still on its
    // way), and the stops the drives send for this one, which come later.
    // What the stop reaches is what arrived at the gateway before it (the
    // stop's moment there, in the gateway's order of arrival): whatever
    // arrives after it is served, whoever sent it with whichever message
    // ids. An LSS configuration under way
    // is left to end (a node left in configuration mode, or told a node id
    // it then stores unbeknown to its requester, is worse than a stop that
    // waits for it): its requester's interviews are answered then.
    // Any thread: the work is queued to the thread each gateway lives in
    // (the module host's), behind what the caller queued there before.
    static void cancelEverywhere();
    // Module thread: cancels the interviews of the cancels held for their
    // aborts and awaited transfers whose aborts are out and transfers over
    // (or that waited too long).
    void releaseHeldCancels();
    bool holdsCancels() const { return anyHeldCancel; }
    // A cancel of the requester is held (for an abort, or a transfer's end).
    // True while aborts an earlier cancel of the origin sent are on their way.
    bool abortsUnderWay(const QString &origin) const;
    bool holdsCancelOf(const QString &origin) const;
    // Module thread: an abort the states send themselves for a cancel of the
    // requester: its cancel is held until the abort is out too. Called
    // before the abort is sent.
    void noteCancelAbort(const QString &origin, int msgId);
    // Module thread: the requester's awaited transfer is over; the code
    // ends those of its interviews that are still waiting (KS_TIMEOUT when
    // the node did not answer the request that may have ended it).
    void settleCancels(const QString &origin, int code);
    void setPassesOnCancels(bool on) { passesOnCancels = on; }
    // True when a cancel reaches the requester's interview of that arrival
    // (ZorInterview::arrival): the requester's own cancels reach every
    // interview of it that arrived before them, the window's stop every
    // interview that arrived before it but a drive's stop.
    bool isCancelled(const QString &requester, quint64 interviewArrival) const;
    // Module thread: an LSS configuration runs for the requester, for at
    // most boundMs: a cancel does not cut it (see cancelEverywhere).
    void lssStarted(const QString &requester, int boundMs);
    void lssEnded();
    // Any thread: how long the LSS configurations under way at the
    // program's gateways may still take at most (by their own time-outs),
    // in ms; 0 when none runs. The program's end waits for them before it
    // closes the bus: a node cut off inside one is left in configuration
    // mode, or with a node id it was given but never stored.
    static qint64 lssUnderWayMs();
    // True once for the first interview that follows a drive module's stop
    // cancel of its requester when that interview is the stop's own (both
    // marked ZorMessage::isDriveStop by the drive module): that interview
    // takes its node's SDO channel at once, whoever holds it. After any
    // other cancel the requester's interviews wait for the channel as ever,
    // so that they never break into another module's transfer. Module thread.
    bool takesPrecedence(const QString &requester, quint64 interviewArrival);

    // The program's end (or a project's close): every gateway ends its
    // cyclic sampling as its requester's cancel would, and the polls under
    // way keep their nodes' channels until the nodes' answers are in (an
    // upload a poll's answer would leave open is aborted on the wire). Waits
    // at most boundMs for that; true when every gateway got there. Any
    // thread but a gateway's own; the modules keep running meanwhile.
    static bool endSamplingEverywhere(int boundMs);
    // Module thread: the state of the gateway's sampling work, for that wait.
    void setSampling(bool on);
    void setLeftUploads(int count);
    bool samplingEndAsked() const { return endSampling; }

    // Makes this module the CANopen gateway that the framework places between
    // requesters and CAN interfaces.
    static void registerCreator();

    // A requester's request other than a frame or an interview, passed down
    // to the CAN interface (module thread): its answer keeps the request's
    // identity and is awaited (inputArriving takes it off) for at most
    // FrameAnswerMs, at most FramesAwaited of them.
    void noteRequestDown(const ZorMessage &request);
    // Module thread: the download under way owes its requester the report
    // of its end (its line was answered, its end not yet reported).
    void setDownloadEndOwed(bool owed) { downloadEndOwed = owed; }
    // The gateway leaves (its link or its requester removed), its thread
    // ended: what came back from the CAN interface for the requesters goes
    // up as the states would have sent it; the frames and requests passed
    // down whose answers have not come are answered failed with the reason,
    // a download ends with KM_PROGRESS KS_FAIL and the reason; and what it
    // had running at the CAN interface for its requesters is cancelled
    // there. Its interviews and queued requests the framework answers.
    void answerHeldRequests(const QString &reason) override;

private:
    std::atomic<int> timings[TimingCount];
    // Sampling work under way (endSamplingEverywhere).
    std::atomic<bool> endSampling{false};
    std::atomic<bool> sampling{false};
    std::atomic<int> leftUploads{0};
    bool samplingOver() const { return !sampling && leftUploads == 0; }
    std::atomic<bool> takesAllFrames{false};
    // Marks a watch of aborts only; it shares the word with the COB-ID, so
    // that the host thread never reads one watch's COB-ID with another's kind.
    static constexpr quint32 AbortsOnly = 0x80000000u;
    std::atomic<quint32> transferAnswerId{0};
    std::atomic<quint64> transferExpectation{0};
    std::atomic<quint32> transferRequestId{0};
    std::atomic<quint64> transferRequest{0};
    // Set by wantsFromSlaves (host thread) on the transmit answer.
    mutable std::atomic<bool> requestOut{false};
    std::atomic<quint32> nodeAbortBase{0};
    mutable std::mutex exchangesMutex;
    QSet<quint64> exchangesOut;   // by identity
    // Requesters' frames sent down, by the identity of the message they
    // went in; with when they went (monotonic ms), oldest first in
    // framesOrder.
    struct FrameDown
    {
        ZorMessage request;
        qint64 sentMs = 0;
    };
    mutable std::mutex framesMutex;
    QHash<quint64, FrameDown> framesDown;
    std::deque<quint64> framesOrder;
    std::atomic<bool> passesOnCancels{true};
    // Requests passed down, by identity, with when they went; oldest first.
    QHash<quint64, FrameDown> requestsDown;   // under framesMutex
    std::deque<quint64> requestsOrder;
    std::atomic<bool> downloadEndOwed{false};
    // The window's stop at this gateway (cancelEverywhere), in its thread.
    void cancelEveryRequester();
    // The transfers of the requester under way are cancelled (Abort, Await
    // or Drop as ZorSdoChannels::cancelAction says) and the cancel passed
    // on to the CAN interface; true when the requester's interviews are to
    // be answered later (releaseHeldCancels).
    bool cancelTransfersOf(const QString &origin, quint64 cancelArrival);
    // Every place in the gateway's order of arrival (ZorModule::stampArrival).
    // Requesters are keyed here, in the held cancels and in the SDO
    // channels' transfers by ZorMessage::requester, never by an origin text
    // alone.
    mutable std::mutex cancelsMutex;
    QHash<QString, quint64> lastCancels;        // requester -> its last cancel
    QHash<QString, quint64> lastStopCancels;    // requester -> its last stop's cancel
    QHash<QString, quint64> precedenceTaken;    // requester -> the cancel that gave it
    // requester -> its interview that followed its last stop's cancel
    QHash<QString, quint64> stopInterviews;
    QString servingRequester;                   // see noteServing
    quint64 lastCancelAll = 0;                  // the window's last stop here
    // The requester of the LSS configuration under way, and until when a
    // cancel waits for it (monotonic ms); under heldMutex.
    bool lssUnderWay = false;
    QString lssRequester;
    qint64 lssUntil = 0;
    // A requester's cancel whose interviews wait for the aborts it sent.
    struct HeldCancel
    {
        QString origin;
        quint64 cancelArrival = 0;
        QSet<int> aborts;       // message ids of the abort exchanges not yet out
        bool awaiting = false;  // a transfer the cancel leaves to end is under way
        int endCode = KS_CANCEL;
        qint64 until = 0;       // monotonic ms: released then whatever came back
    };
    mutable std::mutex heldMutex;
    QList<HeldCancel> heldCancels;
    std::atomic<bool> anyHeldCancel{false};
};

// The gateway creator the framework calls with the requesting module as
// parent; null when the module cannot be made.
ZorModule *createCanOpenGateway(QObject *parent);
