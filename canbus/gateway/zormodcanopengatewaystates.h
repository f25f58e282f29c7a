// The states of the CANopen gateway module (zormodcanopengateway.h).
//
//   Root
//   └─ Operating            serves SDO, NMT lines; passes frames and requests
//      ├─ LssConfigMode     prepares the LSS exchanges
//      │  └─ SetNodeParameters   runs them: enter, set, store, leave
//      ├─ Downloading       a program download (SDODownload)
//      ├─ ScanIds           the node-id scan
//      └─ Sampling          cyclic sampling (KM_DAQ_CONFIG); SDO and NMT
//                           lines are served meanwhile
//
// Everything runs in the module's thread. Messages from the CAN interface
// arrive in queue 0, those of the requester in queue 1; interview lines of
// the requester reach handleInterviewLine one at a time. Every exchange the
// gateway sends carries the requester's label as origin, so that the
// requester's cancel reaches its exchanges at the CAN interface too, and is
// remembered by its message id: an exchange answer is only ever read by the
// exchange it belongs to, never by one of another gateway on the same CAN
// interface.
//
// A return to Operating from one of its substates enters Operating afresh
// (its box is made new), so what a line in flight needs lives in Root's box.
//
// SDO transfers (served lines, sampling polls, scan probes, program
// downloads) take the node's SDO channel first (zorsdochannels.h), shared
// with the other gateways on the same CAN interface: a transfer whose node
// is busy waits in the node's queue for its turn. A served line waits at
// most its own time-out, which counts from when its first exchange went
// out; one that waited longer is answered with why ("node 1's channel is
// busy: the data log Scope samples it beyond what it answers"), its node
// never asked. Whoever begins a transfer ends it on the wire: a poll or a
// probe whose state ends while its request is out keeps the node's channel
// until the node's answer is in (Root::Box::leftovers), and aborts the
// upload that answer would leave open.
#pragma once

#include <functional>
#include <limits>

#include "zorcyclicsampling.h"
#include "zorlssmaster.h"
#include "zormodstates.h"
#include "zornodescan.h"
#include "zorsdoblockdownload.h"
#include "zorsdochannels.h"
#include "zorsdoclient.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <memory>

class ZorModCanOpenGateway;

namespace CanOpenGateway {

struct Root : Macho::Link<Root, ZorModStates::Top>
{
    MACHO_STATE(Root)

    // The line served last and its exchange under way. Kept here, above
    // every state the gateway moves between, so that an answer that arrives
    // after a return to Operating still finds its line.
    struct Box
    {
        QString requester;        // requester of the line dispatched last (ZorMessage::requester)
        QString kind;             // its kind
        QString request;          // its request field
        int timeoutMs = 0;        // its time-out
        quint16 requestBase = 0x600;
        quint16 responseBase = 0x580;
        ZorSdoClient sdo;
        int exchangeId = 0;       // message id of the SDO exchange under way
        // Message id of the served transfer's first exchange: frames made
        // (received) later came after its first request.
        int transferSince = 0;
        // The nodes' SDO channels, and the tokens of this gateway's served
        // lines (and downloads) and of its sampling polls.
        std::shared_ptr<ZorSdoChannels> channels;
        quint64 channelsGeneration = 0;   // ZorSdoChannels::busGeneration when looked up
        ZorSdoChannels::Token lineToken = 0;
        ZorSdoChannels::Token pollToken = 0;
        ZorSdoChannels::Token scanToken = 0;
        int lineNode = 0;         // node whose channel the served line holds
        // A served transfer waiting for its node's channel: its first
        // exchange, the node, and until when it may wait (monotonic ms, -1
        // for ever).
        QString waitingExchange;
        int waitingNode = 0;
        qint64 waitingUntil = -1;
        // The served line's place: its interview's line (1-based).
        int lineIndex = 0;
        // Uploads of one frame (polls, probes) whose state ended while their
        // request was out, by their exchange's message id: the node's
        // channel stays theirs until the answer is in, and an answer that
        // leaves the node inside the upload is aborted.
        struct Leftover
        {
            int node = 0;
            ZorSdoChannels::Token token = 0;
            quint16 index = 0;
            quint8 subIndex = 0;
            QString dataType;
            qint64 until = 0;     // clock ms: given up then in any case
        };
        QHash<int, Leftover> leftovers;
        QElapsedTimer clock;
        // The interview of the line dispatched last (its place in the
        // gateway's order of arrival, ZorInterview::arrival), and the
        // interview that came first after a cancel of its requester: its
        // lines seize their node's channel.
        quint64 lineInterview = 0;
        quint64 urgentInterview = 0;
        bool urgentLine = false;
        // The served write awaits no answer ("noresponse"): the node's
        // acknowledgement or abort only ends it early.
        bool noResponseLine = false;
        // The abort of another transfer that a seize of its node's channel
        // broke into; it goes out ahead of the next exchange.
        QString seizedAbort;
        // The transfer of the served line (or download) as named to its
        // node's channel, with the phase of the request handed on last: what
        // a cancel of its requester does to it (ZorSdoChannels::cancelAction)
        // is read from it here as where the cancel arrived.
        ZorSdoChannels::Transfer transfer;
        // A node answers each request with one frame, in order. Frames on
        // its channel that the exchange under way does not take are the
        // answers a transfer cannot take, but for the repeat of the node's
        // last answer and the late answers to requests nobody waits for
        // any more (ZorSdoChannels::answersOwed).
        QHash<int, QByteArray> lastAnswers;   // node -> its last answer taken
    };

    void init() override;
    void exit() override;

protected:
    ZorSdoChannels &channels();
    // A received frame of the node's SDO answers that is an abort naming
    // another object than the transfer's own (index, sub-index) and that a
    // node's earlier abort named already: the late answer to frames of a
    // transfer the node had left, which ends nothing. Every abort seen is
    // noted for that.
    bool lateNodeAbort(const ZorMessage &frame, quint32 cobId, const QByteArray &data, int ownIndex, int ownSubIndex);
    // Takes the node's channel for the served line (for holdMs); false when
    // another transfer has it or waits for it first (this gateway waits in
    // the node's queue and is woken at its turn). The lines of an interview
    // that follows its requester's cancel seize it.
    bool takeChannel(int node, int holdMs);
    // The token has just taken the node's channel: a transfer whose hold
    // lapsed there (its holder made no progress within its time) is aborted
    // ahead of the token's first frame.
    void abortLapsed(int node, ZorSdoChannels::Token token);
    void releaseLineChannel();
    // ": <who> sent a request to node <n> during the transfer" when another
    // client of the program broke into the line token's transfer on the
    // node (ZorSdoChannels::interloper), for a failed transfer's text;
    // empty when nobody did.
    QString interloperCause(int node);
    // Who asks, as the texts of the node's queue name it ("the data log
    // Scope", "Node1"): the module this gateway serves.
    ZorSdoChannels::Asker asker(bool samples = false, qint64 dueForMs = 0) const;
    QString requesterName() const;
    // An upload of one frame whose exchange is out is left to end: the
    // token keeps the node's channel until its answer (exchange msgId).
    void leaveUpload(int msgId, const Box::Leftover &upload);
    // True (and handled) for the answer to a left upload's exchange.
    bool takeLeftoverAnswer(const ZorMessage &answer);
    // A left upload still holds the node's channel.
    bool leftoverOn(int node) const;
    // Left uploads whose answer never came (the CAN interface went) are
    // given up after their time.
    void dropStaleLeftovers();
    // How long a served line holds its node's channel per exchange.
    static int holdTime(int timeoutMs);
    // An exchange to the node (one awaiting an answer) is given up
    // unanswered: its answer may still come. The token it went under need
    // not wait for it (it leaves that answer, or takes it for its repeat).
    void noteUnanswered(int node, ZorSdoChannels::Token token);
    // The node answered the exchange made as msgId, with that frame where
    // the exchange took it (empty: a frame it could not take, whose repeat
    // is no repeat of an answer).
    void noteAnswered(int node, int msgId, const QByteArray &answer);
    // A frame of eight bytes on the node's channel that the exchange under
    // way does not take: true when it is the repeat of the node's last
    // answer, or an answer the node owed to a request nobody waits for
    // (another client's, one given up), which it counts off: such a frame is
    // left for no one and ends nothing.
    bool knownStray(int node, const QByteArray &data);
    // True when message `msgId` was made after message `since` (ids rise,
    // also across their wrap).
    static bool madeAfter(int msgId, int since) { return qint32(quint32(msgId) - quint32(since)) > 0; }
};

struct Operating : Macho::Link<Operating, Root>
{
    MACHO_STATE(Operating)

    struct Box
    {
        // LSS: the exchanges in the order they are sent (enter, node id,
        // bit timing, store), the leave exchange that always ends them.
        ZorLssMaster::Request lss;
        QList<ZorMessage> lssSteps;
        int lssStep = 0;
        ZorMessage lssLeave;
        bool lssFailed = false;
        QString lssError;           // the answer of a failed line, "error" when empty
        // A global node id: the step that inquires the slaves' identities,
        // and the answers counted until the window ends (-1: not counting).
        int lssInquiryStep = -1;
        qint64 lssCountUntil = -1;
        int lssAnswers[4] = {};     // answers to each of the four inquiries
        // Sampling
        ZorMessage samplingConfig;
        // Scan
        int scanListenMs = 2000;
    };

    // Overrides Root's init, which every substate would inherit otherwise.
    void init() override {}
    void cycle() override;
    bool handleInterviewLine(const ZorInterview &line) override;
    // Everything here comes as a message, unless a transfer waits for its
    // node's channel.
    bool cyclesOnlyWhenWoken() const override;
    // An answer of the CAN interface to an exchange (a KM_INTERVIEW that is
    // no longer a request).
    virtual void handleExchangeAnswer(const ZorMessage &answer);
    // A frame received from the bus (after the boot-up and emergency check).
    virtual void takeFrame(const ZorMessage &frame);

protected:
    ZorModCanOpenGateway *gateway() const;
    // Answers a line that is a piece of a value cut by a line break of its
    // interview (ZorInterview::isPieceOfCutValue) failed: nothing is sent.
    void answerCutPiece(const ZorInterview &line);
    void answerAbortAtOnce();
    int timing(int which) const;
    // Reads the SDO COB-ID bases from the properties.
    void readBases();
    quint16 propertyId(const char *name, quint16 fallback) const;
    // Sends an exchange tagged with the requester's origin; returns it.
    ZorMessage sendExchange(const QString &text);
    void sendToCanInterface(ZorMessage message);
    // The requester (ZorMessage::requester) every message to the CAN
    // interface speaks for: the line's, else the gateway itself.
    QString exchangeRequester() const;
    // Hands on the messages of a step of the transfer that holds the node's
    // channel, made before this call, unless a seize (or a cancel of the
    // requester) has broken into it (false: nothing is sent; what a break
    // after the check finds still on its way is fenced, zorsdochannels.h).
    // With a phase, the transfer's request among them stands in it from now
    // on (ZorSdoChannels::handsOn).
    bool sendWhileHeld(int node, const QList<ZorMessage> &messages);
    bool sendWhileHeld(int node, const QList<ZorMessage> &messages, ZorSdoChannels::Transfer::Phase phase);
    // An abort this gateway sends for a cancel of the requester (of a
    // transfer the cancel did not find under way where it arrived): the
    // requester's cancel is held until the abort is out.
    void sendCancelAbort(int node, const QString &abort);
    // The abort of a transfer this gateway's seize broke into, ahead of
    // anything else it sends.
    void flushSeizedAbort();
    // True for an answer of the CAN interface to one of this gateway's
    // exchanges (which is no longer awaited then).
    bool exchangeAnswered(const ZorMessage &message);
    // The node's SDO aborts among the received frames are needed while a
    // transfer runs there (0: none), and with an expectation the node's
    // answers that the exchange under way does not take.
    void watchTransferAborts(int node, const ZorSdoClient::Expectation &expect = ZorSdoClient::Expectation());
    // KM_CANOPEN_BOOTUP / KM_CANOPEN_EMERGENCY for a received frame.
    void reportBootUpOrEmergency(const ZorMessage &frame);
    // The requesters' messages from the master queue, handed on as the
    // current state does it in its cycle (frames and requests passed down,
    // a sampling configuration taken): all of them (AllQueued), or those
    // queued before a count of them (ZorModule::takenFromMaster). False when
    // it stopped at a message that must take effect before anything queued
    // after it (a transition it requested, a new sampling configuration).
    // A state that keeps the queue for now takes nothing (true).
    static constexpr quint64 AllQueued = std::numeric_limits<quint64>::max();
    virtual bool takeRequesterMessages(quint64 queuedBefore);
    // The next message of the master queue, while fewer than queuedBefore
    // were taken.
    bool nextRequesterMessage(quint64 queuedBefore, ZorMessage &message);
    // Those messages' frames and requests passed down with the gateway's
    // label (the states that stamp what they hand on).
    void passDownQueued(quint64 queuedBefore);
    // Before a line is served: what its requesters sent before its interview
    // goes to the CAN interface first (takeRequesterMessages), so that the
    // line's frame does not overtake theirs on the bus. False when the line
    // waits for what that took to take effect: it is postponed, offered
    // again after the transition (or the cycle), and nothing of it is done.
    bool handOnMessagesBefore(const ZorInterview &line);
    // A requester's request handed on to the CAN interface; a frame to send
    // goes under an id of the gateway's own (ZorModCanOpenGateway::frameDown).
    void passDown(const ZorMessage &request, bool stampOrigin);
    // True for the CAN interface's answer to a requester's frame, which
    // then goes to the requester as the answer to its own request.
    bool answerRequesterFrame(const ZorMessage &message);
    // A served SDO transfer: its first exchange goes out once the node's
    // channel is free; the transfer's end gives the channel back.
    void startTransfer(const QString &exchange);
    void startWaitingTransfer();
    void dropWaitingTransfer();
    // The served line is over (a new line comes): its transfer is given up,
    // and a node left inside its segments is told so by an abort before
    // anything else goes to it.
    void leaveLine();
    // What an SDO step asks for: the next exchange, the answers.
    void applySdoStep(const ZorSdoClient::Step &step);
    // A served transfer names itself to its node's channel before anything
    // of it is handed on, so that a seize or a cancel finds it there.
    void noteLineTransfer();
    // The phase of the served transfer's next request.
    ZorSdoChannels::Transfer::Phase linePhase() const;
    // True when the requester has cancelled the served line (a cancel came
    // after its interview).
    bool lineCancelled() const;
    // The requester cancelled the served line while its write's request
    // that may end it was out: the cancel awaits the node's answer, which
    // answers the line.
    bool awaitsAnswer() const;
    // True when a drive stop's seize, or the requester's cancel, broke into
    // the served transfer: nothing more of it is sent (the seizer, or the
    // gateway where the cancel arrived, aborted it on the bus), and a line
    // a seize broke into is answered failed.
    bool failSeizedLine();
    void failInterruptedLine(const QString &text);
    // The requester cancelled the served line while its transfer runs:
    // nothing more of it goes out. A transfer the cancel had to abort was
    // aborted on the bus (code 08000021h) where the cancel arrived, or is
    // now; an upload the node ends with its answer is left to it. The line
    // has its answer (cancelled) from the framework.
    void abortCancelledLine();
    // A received frame that may be the node's abort of the served transfer,
    // or its answer that the transfer cannot take.
    void checkTransferAbort(const ZorMessage &frame);
    // A frame on the node's channel that is no abort: the node's answer
    // that the served transfer cannot take ends it.
    void takeStrayAnswer(const ZorMessage &frame, quint32 cobId, const QByteArray &data);
    // True for a frame on the node's channel, while a drive's stop is
    // served, that names another object than the stop's transfer: another
    // client's answer, which the stop neither takes nor ends by.
    bool othersAnswer(quint32 cobId, const QByteArray &data) const;
    // The served line's exchange under way is given up unanswered.
    void giveUpExchange();
    // The served transfer no longer waits for its node's channel: it leaves
    // the node's queue (nothing of it went out).
    void stopWaiting();
    // The served line waited for its node's channel longer than it may: it
    // is answered failed with why, nothing of it sent.
    void answerBusy();
    // The served line's answer with an error text: the address, and for a
    // read its type, then the text.
    QString lineErrorText(const QString &error) const;
    // The CAN interface the gateway is in front of, as the user knows it
    // ("CAN1"), and what it says of its bus when it cannot reach it ("CAN1
    // is not open", "CAN1 lost its link to the bus"); empty while it can.
    QString canInterfaceName() const;
    QString busOutage() const;
};

struct LssConfigMode : Macho::Link<LssConfigMode, Operating>
{
    MACHO_STATE(LssConfigMode)
    void entry() override;
};

struct SetNodeParameters : Macho::Link<SetNodeParameters, LssConfigMode>
{
    MACHO_STATE(SetNodeParameters)
    void entry() override;
    void exit() override;
    void cycle() override;
    bool cyclesOnlyWhenWoken() const override;
    void handleExchangeAnswer(const ZorMessage &answer) override;
    void takeFrame(const ZorMessage &frame) override;

private:
    // True when the answer to an LSS step lets the configuration go on; a
    // configure or store answer with an error code is logged and ends it.
    bool stepSucceeded(const ZorMessage &answer) const;
    // The counting window is over: one slave lets the configuration go on,
    // none or several end it.
    void countEnded();
    void sendNextStep();
};

struct Downloading : Macho::Link<Downloading, Operating>
{
    MACHO_STATE(Downloading)
    // Timed work: the run loop keeps cycling.
    bool cyclesOnlyWhenWoken() const override { return false; }

    struct Box
    {
        ZorSdoBlockDownload download;
        bool starting = true;
        bool channelTaken = false;   // the node's SDO channel is this download's
        bool ok = false;
        QString result;
        bool answered = false;    // the served line has its answer
        bool finished = false;    // the last chunk ended (well or not)
        bool abortRequested = false;
        int exchangeId = 0;
        bool exchangeOut = false;
        // The "SDODownload" line's interview (its arrival) and requester: a
        // cancel of the requester that comes after it ends the download.
        quint64 lineInterview = 0;
        QString requester;
        // Stopped by its requester (a cancel, "SDOAbortDownload"): nothing
        // more goes out, and the end (with the reason) is reported once the
        // abort that tells the node is out: the cancel's, held where it
        // arrived, or this state's own (its exchange's message id).
        bool closing = false;
        // The requester's "SDOAbortDownload" line waits for the download's end.
        bool abortLineWaits = false;
        // The node answered the exchange looked at last.
        bool lastAnswered = true;
        QString closeReason;
        int closeAbortId = 0;
        qint64 closeUntil = 0;   // Root's clock: reported then in any case
        // Failed inside a block: the end is reported once the node has
        // answered what of the block was still on its way (Root's clock).
        bool settling = false;
        bool nodeAnsweredLate = false;
        int lateAnswers = 0;
        // The chunk begun again after a broken-off block, held back until
        // the node has answered the rest of the block.
        bool retryHeld = false;
        ZorSdoBlockDownload::Step retry;
        // The node's abort code that ended the download (0: none came).
        quint32 failCode = 0;
        // The client's abort that ended it, with the reason (empty: none).
        QString failText;
        qint64 quietSince = 0;
        qint64 settleUntil = 0;
    };

    void entry() override;
    void exit() override;
    void cycle() override;
    bool handleInterviewLine(const ZorInterview &line) override;

protected:
    // Frames and requests passed down with the gateway's label; while the
    // download ends (closing, settling, finished) the queue waits for
    // Operating.
    bool takeRequesterMessages(quint64 queuedBefore) override;

private:
    // Answers the "SDODownload" line with the size and the mode in use.
    void answerServedLine();
    // The exchange, with the frames that go ahead of it.
    void send(const QString &exchange, const QList<QByteArray> &frames = QList<QByteArray>());
    void progress(int state, const QVariant &value);
    void handleStep(const ZorSdoBlockDownload::Step &step, bool unanswered = false);
    // True when a drive stop's seize, or its requester's cancel, broke into
    // the download: it is ended, failed, and nothing more of it is sent.
    bool failSeizedDownload();
    // True when the requester cancelled the download (a cancel came after
    // the "SDODownload" line's interview).
    bool downloadCancelled() const;
    // Names the download to its node's channel (Root's transfer).
    void noteDownload();
    // Sends messages of the download while it holds the node's channel, the
    // request among them in that phase; a download that lost it ends failed.
    bool sendHeld(const QList<ZorMessage> &messages, ZorSdoChannels::Transfer::Phase phase);
    // Ends the download failed with the reason (KM_PROGRESS in that state).
    void endFailed(const QString &reason, int state = KS_FAIL);
    // The requester stopped the download: nothing more of it goes out, and
    // it ends with the reason once the abort with that message id (0: none
    // of this state's) and the requester's held cancel are out, as failed
    // after its abort line, as cancelled (KS_CANCEL) after its cancel.
    void close(const QString &reason, int abortId);
    // While the download ends (closing, settling): what the CAN interface
    // sends is read, the exchanges' answers and the received frames handed
    // to these, boot-ups and emergencies reported, the rest passed on to
    // the master.
    void drainWhileEnding(const std::function<void(const ZorMessage &)> &answered,
                          const std::function<void(const ZorMessage &)> &frame);
    // Closing: true once the end is reported.
    bool closed();
    // Broken off inside a block: the node's channel stays this download's
    // until the node has been quiet a while, then the chunk begun again
    // goes out (retry), or the end is reported (no retry).
    void settle(const ZorSdoBlockDownload::Step &retry = ZorSdoBlockDownload::Step());
    bool settled();
    void sendRetry();
    // Reports the end of a failed download (KM_PROGRESS KS_FAIL with the
    // node's abort code, or 100 when it gave none) and leaves.
    void reportFailed();
    QString stopReason() const;
    // The stopped download is aborted from here (the node may be inside a
    // chunk's transfer), and closed.
    void sendStopAbort(quint32 code);
    // The node's answer to the request out when the requester stopped the
    // download, which the stop left to end.
    void takeStoppedAnswer(const ZorSdoBlockDownload::Step &step, bool answered);
};

struct ScanIds : Macho::Link<ScanIds, Operating>
{
    MACHO_STATE(ScanIds)
    // Timed work: the run loop keeps cycling.
    bool cyclesOnlyWhenWoken() const override { return false; }

    struct Box
    {
        ZorNodeScan scan;
        // Each node's device type is read by an SDO client of its own (the
        // nodes answer on channels of their own, all at once).
        QHash<int, ZorSdoClient> reads;   // node -> its read
        QHash<int, int> probes;           // message id of a read's exchange -> node
        // Reads waiting for their node's channel: node -> their first exchange.
        QHash<int, QString> waiting;
        QElapsedTimer clock;
    };

    void entry() override;
    void exit() override;
    void cycle() override;

protected:
    // Frames and requests passed down with the gateway's label.
    bool takeRequesterMessages(quint64 queuedBefore) override;

private:
    void startProbe(int node);
    // The CAN interface's answer to an exchange of a node's read.
    void probeAnswered(int node, const ZorMessage &answer);
    void sendProbeExchange(int node, const QString &exchange);
    // A read's first exchange goes out once its node's channel is the
    // scan's; false while it waits for it.
    bool startProbeExchange(int node, const QString &exchange);
    // The read of the node is over: its channel goes back.
    void probeDone(int node);
    // Reads still under way when the scan ends are given up: one waiting
    // for its channel leaves the queue, a node inside a segmented upload is
    // told so, and one whose upload request is out is left to end
    // (Root::leaveUpload).
    void leaveProbes();
};

struct Sampling : Macho::Link<Sampling, Operating>
{
    MACHO_STATE(Sampling)
    // Timed work: the run loop keeps cycling.
    bool cyclesOnlyWhenWoken() const override { return false; }

    struct Box
    {
        ZorCyclicSampling sampling;
        bool configPending = true;
        QElapsedTimer clock;
        QHash<int, ZorCyclicSampling::Poll> polls;   // message id of a poll's exchange -> the poll
        QSet<int> pollingNodes;   // nodes with a poll under way
        // Nodes whose poll ended this cycle: their channels are given back
        // when the polls due are sent, in one step with asking anew for
        // the next (ZorSdoChannels::askAgain).
        QSet<int> polled;
    };
    void entry() override;
    void exit() override;
    void cycle() override;

protected:
    // Frames and requests passed down with the gateway's label; a
    // KM_DAQ_CONFIG stops the taking: a new configuration is applied by the
    // next cycle (which answers it), a cancel ends the sampling.
    bool takeRequesterMessages(quint64 queuedBefore) override;

private:
    // Sends the polls that are due, each once its node's channel is free.
    void sendDuePolls();
    // True when the answer was one of a poll (its node's channel is free
    // again); a failed sample line goes to `lines`.
    bool pollAnswered(const ZorMessage &answer, QString &lines);
    // Why a poll whose exchange ended in that state (not KS_ANSWER) gave no
    // value: the CAN interface is not open or lost its link to the bus (as
    // it tells of its bus), it refused or could not send the poll, or the
    // node was silent.
    QString failedPollReason(int state) const;
    // A received frame on the channel of a node with a poll under way, made
    // after the poll: the node's answer to it (a node answers each request
    // with one frame), judged by what the poll asked, its object and its
    // command. A value becomes a sample line; any other answer, an abort
    // naming another object too, ends the poll at once with a failed
    // sample line (to `lines`), unless it is the repeat of an answer or the
    // late answer to a request nobody waits for. False when the frame is
    // no such answer (it is decoded as any frame).
    bool pollFrame(const ZorMessage &frame, quint32 cobId, const QByteArray &data, QString &lines);
    // The node's answer to the poll (its message id), taken by the poll's
    // exchange or not: a failed sample line for an answer the poll cannot
    // take (whose abort goes to the node first) or a refusal of the node,
    // else nothing. The poll is over.
    QString pollEnded(int pollId, const QByteArray &answer, bool taken);
    void endPoll(int pollId);
};

} // namespace CanOpenGateway
