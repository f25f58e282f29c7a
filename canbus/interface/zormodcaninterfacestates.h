// The states of the CAN interface module (ZorModCanInterface).
//
//   Root                 holds the driver and everything that outlives a state
//     Idle               closed (status 0)
//     Updating           adapter firmware update (status 1011)
//     Error              opening failed or the driver failed (status 2000)
//     Open               the adapter is being opened (status 1000); its
//                        substates have it open
//       NotPlaying       open, frames flow (status 1)
//       Scanning         bit-rate scan (status 1010), zormodcaninterfacescan.h
//       Playing          a send sequence plays, zormodcaninterfaceplayer.h
//         NotPaused      (status 2)
//         Paused         (status 3)
//
// An opening request (KM_COMM_OPEN, KM_START) waits in Root's data until the
// opening ends and is answered exactly once: KS_ANSWER when the adapter is
// open, KS_FAIL (data: the error text) when it could not be opened, KS_CANCEL
// when a close abandoned the opening (during a scan or a firmware update).
//
// A close waits for the drive modules on the interface to stop their drives
// (their stop sequences go out through it). A request that asks for the
// closed or the open interface and comes while it waits (an opening, a
// bit-rate change) waits for the close to end, and so does everything the
// masters sent after it: once closed, they are served in order, so that an
// opening is answered when the interface is open again and a frame after it
// goes out then. The module's own frames (interview lines, send-sequence
// lines) go out meanwhile: the drives' stop sequences are among them.
#pragma once

#include "zorcandriverfactory.h"
#include "zorenableddrives.h"
#include "zormodstates.h"

#include <QElapsedTimer>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QVector>
#include <bitset>
#include <memory>

class ZorAbstractCanDriver;
class ZorModCanInterface;
class ZorSdoChannels;

namespace CanUsbStates {

struct Root : Macho::Link<Root, ZorModStates::Top>
{
    MACHO_STATE(Root)

    struct Box
    {
        QString portText;              // port in use; the driver key after "(first found)"
        int timestampMode = 1;
        int statusFlags = 0;           // traffic bits since the last KM_COMM_STATUS
        QElapsedTimer statusTimer;     // paces KM_COMM_STATUS
        // Send-sequence player (zormodcaninterfaceplayer.h).
        int sequenceNumber = 0;
        QString startExpression;
        QStringList sequenceLines;
        int lineIndex = 0;
        QVector<int> loopStack;
        QElapsedTimer waitTimer;
        bool waitTimerRunning = false;
        int waitTime = 0;
        bool waitingForFrame = false;
        bool found = false;
        QRegularExpression waitPattern;   // anchored, case-insensitive
        // Opening.
        bool scanMode = false;
        std::unique_ptr<ZorAbstractCanDriver> driver;
        QList<ZorMessage> pendingRequests;   // opening requests not yet answered
        // Requests from the master that wait for a close under way to end
        // (an opening, a bit-rate change): served first once it has, ahead
        // of what followed them in the master's queue.
        QList<ZorMessage> heldRequests;
        // Frames of the module's own making (the requests of "CAN"
        // interview lines, the send sequence's lines) for the next cycle.
        // A line's goes out after what the masters had queued before its
        // interview (ZorInterview::queuedBefore) and ahead of what followed
        // it; a send sequence's at once. Both also while the masters'
        // requests wait for a close.
        struct OwnFrame
        {
            ZorMessage frame;
            quint64 queuedBefore = 0;
            // Its interview's requester (ZorMessage::requester), arrival
            // and line (0: a send sequence's frame).
            QString requester;
            quint64 arrival = 0;
            int lineIndex = 0;
        };
        QList<OwnFrame> ownFrames;
        QString firmwareVersion;
        QString targetFirmwareVersion;
        // Frames the module had dropped when the adapter opened, and as
        // last shown.
        quint64 droppedAtOpen = 0;
        quint64 droppedShown = 0;
        // The SDO channels of the nodes on this bus (zorsdochannels.h),
        // shared with the CANopen gateways in front of it and every other
        // interface open on the same bus; as of that bus generation.
        std::shared_ptr<ZorSdoChannels> sdoChannels;
        quint64 sdoGeneration = 0;
        // The kind of driver opened last.
        ZorCanDriverFactory::Kind driverKind = ZorCanDriverFactory::Net;
        // What the last close left to say (the drives it could not see
        // stopped): Idle shows it instead of "Idle".
        QString closedNote;
        // The adapter reached the bus since it was last opened: a failure
        // after that loses the bus (an opening that failed never had it).
        bool busReached = false;
        // The open interface's link to the bus is lost (its status report
        // said so), until frames are received again.
        bool linkLost = false;
        // The driver's last take of received frames failed.
        bool rxDown = false;
        // The nodes told to ZorEnabledDrives as heard on the bus since it
        // was last opened (each once: the frames of a busy bus pass here).
        std::bitset<128> heardNodes;
        // The bus's channels were told the link stalls (stalledMs).
        bool linkStalled = false;

        Box();
        ~Box();
    };

    void init() override;
    void exit() override;

    ZorModCanInterface *canModule() const;
    // The SDO channels of its bus (its own until it first opened).
    ZorSdoChannels *sdoChannels();
    ZorAbstractCanDriver *driver() const;
    // "Open", or "Open (250K)" with the "Baudrate" property; followed by
    // ", 1234 received frames dropped" once frames came faster than they
    // could be handed on (a frame dropped on its way to several peers
    // counts once).
    QString openText() const;
    // Answers every waiting opening request with the state (and, for
    // KS_FAIL, the error text as data) and forgets them.
    void answerPending(int state, const QString &errorText = QString());
    // Answers a request in place: same message, new state, back to the masters.
    void answer(ZorMessage message, int state);
    // KM_COMM_SET_BAUD while closed: "Baudrate" takes the normalised bit
    // rate (with notice) and the request is answered with it, or refused
    // with the reason for a text that is no bit rate it takes (false).
    bool setBitRate(ZorMessage message);
    // Sees that every player command gets one reply, `taken` by the state
    // or not (refused then with the reason, but for a stop).
    void replyToPlayerCommand(ZorMessage &message, bool taken, const QString &refusal);
    // A player command while the interface is not open: a stop finds
    // nothing playing, the others are refused; so is a frame to send.
    void replyWhileClosed(ZorMessage &message);
    // Takes the next request into `message`: one that waited for a close
    // first, then the master's queue, whose other messages are dropped on
    // the way. False when none is left.
    bool nextRequest(ZorMessage &message);
    // A frame of the module's own making, sent in the next cycle like a
    // master's transmit request: a line's once the masters' requests
    // queued before its interview are taken, a send sequence's at once.
    void postOwnFrame(const QByteArray &record, const ZorInterview *line = nullptr);
    // This interface as the drive modules know it (ZorEnabledDrives: the
    // module itself), and what it says there of its bus.
    ZorEnabledDrives::Interface interfaceKey() const;
    void tellBus(ZorEnabledDrives::Bus bus);
    // Closed, or failed while open: the lines under way fail at once.
    void failLinesUnderWay();
    // The transfers the bus's close or lost link cut while no interface
    // reached it: the nodes are still inside them, and are told (SDO
    // protocol timed out) before anything else goes out.
    void queueCutAborts();
};

struct Idle : Macho::Link<Idle, Root>
{
    MACHO_STATE(Idle)
    void entry() override;
    void cycle() override;
    // Only requests from the master move it.
    bool cyclesOnlyWhenWoken() const override { return true; }
};

struct Error : Macho::Link<Error, Root>
{
    MACHO_STATE(Error)
    void entry() override;
    void cycle() override;
    // Only requests from the master move it.
    bool cyclesOnlyWhenWoken() const override { return true; }
};

struct Updating : Macho::Link<Updating, Root>
{
    MACHO_STATE(Updating)

    struct Box
    {
        bool updateStarted = false;
        QString updateFileName;
        QElapsedTimer progressTimer;
        int lastProgress = 0;
    };

    void entry() override;
    void exit() override;
    void cycle() override;
};

struct Open : Macho::Link<Open, Root>
{
    MACHO_STATE(Open)

    struct Box
    {
        bool temporaryText = false;    // a driver message is shown as status text
        QElapsedTimer temporaryTextTimer;
        // Close requests that wait for the drive modules on the interface
        // to stop their drives (their stop sequences go out through it),
        // the stops handed to them, and since when.
        QList<ZorMessage> closeRequests;
        std::unique_ptr<ZorEnabledDrives::StopRound> closeStops;
        QElapsedTimer closeTimer;
        // How long the close waits for them: the longest of their own stop
        // bounds, or until a stop sent again or a change on a drive that its
        // stop waits for has ended (shown in the status text).
        qint64 closeBoundMs = 0;
    };

    void entry() override;
    void exit() override;
    // In Open itself: the opening, once.
    void cycle() override;
    // "CAN" lines: the request frame goes out in the next cycle.
    bool handleInterviewLine(const ZorInterview &interview) override;

    // A received frame (KM_CAN_FRAME with its record): offered to the
    // waiting interview lines.
    virtual void frameReceived(ZorMessage &frame);
    // A player command from a master; true when this state takes it.
    // stateChanged: it requested a transition.
    virtual bool playerCommand(ZorMessage &message, bool &stateChanged);

    // True for a frame (of a KM_CAN_FRAME request or an exchange line) of a
    // transfer that a drive stop's seize broke into, made before the seize:
    // it must not follow the seizer's abort onto the bus, and is dropped.
    bool fenced(const ZorMessage &carrier, const QByteArray &record);

    // Takes what the driver received (up to ten banks) and forwards it;
    // with discard the frames are dropped unseen. True when frames kept
    // coming. Traffic bits go into flags.
    bool receiveFrames(int &flags, bool discard);
    // One cycle of the open states: receive, carry out the masters'
    // requests, status text and report. True when it requested a transition.
    bool trafficCycle();

private:
    // A close request: every drive module on the interface stops its drive
    // first (the stop sequences go out through it); true when it closes at
    // once (no drive module on it).
    bool takeCloseRequest(const ZorMessage &message);
    bool closing();
    // The next request of a traffic cycle: the module's own frames first;
    // then, unless requests wait for the close under way, the masters'
    // (own: it is one of the module's own frames).
    // line: it is the request of an interview line.
    bool nextTrafficRequest(ZorMessage &message, bool &own, bool &line);
    // A frame the driver took to send: its bus's channels learn of a request
    // to a node (the interview line's requester's, or none). own: one of
    // the module's own frames (a send sequence's, when it is no line's).
    void noteRequestSent(const QByteArray &record, const ZorMessage &message, bool line, bool own);
    // Closes once every one of them has answered its stop, or once the
    // bound has passed; a drive whose stop failed or was not answered is
    // named in the status and on standard error. True when it closes.
    bool closeWhenDrivesStopped();
    // Who the close waits for, and how long at most, as the status text.
    void showCloseWait();
    void openAdapter();
    bool openDriver(ZorCanDriverFactory::Kind kind, int bitRate, int debugLevel);
    void updateTemporaryText(int &flags);
    void reportStatus();
};

struct NotPlaying : Macho::Link<NotPlaying, Open>
{
    MACHO_STATE(NotPlaying)
    void entry() override;
    void cycle() override;
    bool playerCommand(ZorMessage &message, bool &stateChanged) override;
};

} // namespace CanUsbStates
