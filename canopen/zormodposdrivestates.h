// The states of the positioning drive module (zormodposdrive.h), a subtree
// of the node states (zornodestates.h):
//
//   NodeRoot
//   ├─ CommInit, CommAutoId     open communication (continuation 0: Startup)
//   └─ DriveRoot                drive data shared by all drive states
//      ├─ Idle                  status 0 "Idle"
//      ├─ Startup               status 1000 "Init": the start-up interview
//      ├─ Operational           status 1 "Operating": status polls, reports
//      │  ├─ VelocityMode       status 2: target velocity follows the property
//      │  ├─ PositionMode       status 3: position and extended moves
//      │  └─ HomingMode         status 4: homing
//      ├─ Stopping              a stop outside Operational: the statusword
//      │                        read, the stop sequence when the drive is
//      │                        enabled (by anyone)
//      ├─ StopOwed              status 1105: a stop that could not reach the
//      │                        drive (its bus gone, the drive silent);
//      │                        Stopping once it can
//      ├─ Error                 status 2000 "Error: <text>"
//      ├─ ChangeNodeParameters  status 1101: new node id / bit rate by LSS
//      ├─ WaitForReboot         status 1102: waits for the drive's boot-up
//      ├─ ResetToFactory        status 1103: the "ResetCmd" object list
//      ├─ StartApplication      status 1104: program control 1 (start)
//      ├─ DriveScriptUpdate     writes, compiles and downloads a drive script
//      └─ Downloading           status 1100 / 1101: one download session
//         └─ DownloadingViaKelvatro   firmware through the adapter's SD card
//
// Idle, Startup and Error are in zormodposdrivestates.cpp, Operational and
// its modes in zormodposdrivestatesmotion.cpp, the node parameter, reset
// and reboot states in zormodposdrivestatesmaint.cpp, the downloads in
// zormodposdrivestatesdownload.cpp, the drive script and the drive's
// emergencies in zormodposdrivestatesscript.cpp; the words and interview lines of
// CiA 402 in zordriveprofile.h.
//
// Every request a state cannot serve is answered KS_REJECT, also one that
// a newer request displaces as the pending command. Motion requests (mode
// change, moves, homing) are answered when their interview comes back:
// KS_ANSWER when the drive took every line, else the interview's state. A
// mode is entered once the drive has taken it; after a refusal the module
// stays in (or goes to) the mode the drive reports in 6061h, and motion
// requests sent meanwhile wait for that. A stop's interview that the drive
// does not take leads to Error, from which a stop sends the sequence again;
// a new script for a running drive is downloaded after the stop sequence.
// The node parameter, reset and download states are entered like Startup,
// through CommInit with continuation 0; the request stays pending and the
// state that follows answers it (Idle KS_ANSWER, Error KS_FAIL).
#pragma once

#include "zormodposdrive.h"
#include "zornodestates.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QList>
#include <atomic>
#include <memory>

class ZorModPosDrive;

namespace ZorNodeStates {

// An interview whose answer a state awaits within a bound. The gateway
// answers every interview by the lines' own time-outs; an answer that does
// not come within them is lost (the gateway that held it went with a change
// of the tree, say), and must not hold the state for good.
struct AnswerWait
{
    ZorMessage interview;
    QElapsedTimer clock;
    qint64 boundMs = 0;

    void start(const ZorMessage &sent, qint64 bound)
    {
        interview = sent;
        boundMs = bound;
        clock.start();
    }
    void clear() { interview = ZorMessage(); }
    // Counts from now again (a transfer that reported progress).
    void restart() { clock.start(); }
    bool awaits(const ZorMessage &message) const
    {
        return interview.msgType() == KM_INTERVIEW && message.isSameMessage(interview);
    }
    bool overdue() const { return interview.msgType() == KM_INTERVIEW && clock.elapsed() > boundMs; }
    // The interview back as the gateway gives one up: KS_TIMEOUT.
    ZorMessage timedOut() const
    {
        ZorMessage answer = interview;
        answer.setMsgState(KS_TIMEOUT);
        return answer;
    }
    // The bound in seconds, for the texts that name it.
    QString seconds() const { return QString::number(boundMs / 1000.0, 'f', 1); }
};

struct DriveRoot : Macho::Link<DriveRoot, NodeRoot>
{
    MACHO_STATE(DriveRoot)

    enum DriveStatus {
        StatusIdle = 0,
        StatusOperating = 1,
        StatusVelocityMode = 2,
        StatusPositionMode = 3,
        StatusHomingMode = 4,
        StatusInit = 1000,
        StatusScriptDownload = 1100,
        StatusMaintenance = 1101,        // firmware download, node parameters
        StatusWaitForReboot = 1102,
        StatusFactoryReset = 1103,
        StatusRestart = 1104,
        StatusStopOwed = 1105,
        StatusWarningRaise = 1000,   // added to a running status while a warning shows
        StatusError = 2000
    };

    // How a handler dealt with a message.
    enum Outcome {
        NotHandled,
        Handled,
        Leaving      // handled, and a transition was requested
    };

    // A motion request waiting for the answer to its interview.
    struct MotionRequest
    {
        ZorMessage interview;
        ZorMessage request;
    };

    // The drive data, shared by every drive state.
    struct Box
    {
        qint32 lastVelocitySet = 0;        // last value written to 60FFh
        // The write of 60FFh := 0 that leaving velocity mode sent, until the
        // drive has taken it: the drive may hold its target till then.
        ZorMessage velocityZero;
        qint32 actualVelocity = 0;         // 606Ch, rpm
        double actualPosition = 0.0;       // 6063h in user units
        bool actualPositionRead = false;   // since the module last started
        int statusWord = 0;                // 6041h as last read
        int controlWord = 0;               // 6040h as last written
        quint32 positionNumerator = 1;     // 608Fh.1, never 0
        quint32 positionDenominator = 1;   // 608Fh.2, never 0
        bool interviewOutstanding = false; // a status poll or velocity write runs
        QElapsedTimer lastStatusAnswer;
        int pollCounter = 0;               // 0..4; actual values when it wraps to 0
        int scriptStatus = -1;             // -1 unknown, 0 stopped, 1 started
        QString scriptOutputLine;          // drive-script output collected so far
        QString scriptOutputSource;        // who the output comes from, "0" at start
        bool viaKelvatro = false;          // script output goes to the status text
        ZorMessage scriptControlRequest;   // answered when the status read returns
        ZorMessage scriptStatusInterview;  // the read of 3500h.2
        bool accessKeyToSend = false;
        QList<MotionRequest> motionRequests;
        // Stops that came while the stop sequence ran; Idle answers them.
        QList<ZorMessage> repeatedStops;
        // Motion requests that came while a mode change was on its way;
        // the mode the drive then runs in takes them (Idle and Error
        // refuse what is left).
        QList<ZorMessage> heldRequests;
        // The stop sequence sent from Error (after a stop or start that
        // failed, the drive may still be enabled): Idle once it was taken.
        ZorMessage errorStop;
        // The interview of the stop on its way (the statusword read, a stop
        // sequence): a stop sequence goes through in one exchange per line,
        // so its answer is awaited within one attempt's time-out of each
        // line. Past that the stop counts as failed, and is said so; the
        // gateway may have lost it.
        AnswerWait stopWait;
        // A stop sequence whose answer was overdue: when the drive takes it
        // after all, it is stopped (from Error or StopOwed to Idle).
        ZorMessage overdueStop;
        // The module's link changes when the stop's interview went out
        // (ZorModule::linkChanges): an interview that comes back failed from
        // a link made anew since never reached the drive, and goes again.
        quint64 stopRoute = 0;
        // Why a stop is owed while the bus can be reached: the drive did
        // not answer it (StopOwed looks at it again from time to time).
        QString owedFor;
        // Stopping only looks at the drive, for an owed stop: what waits or
        // runs at the gateway for the module is left as it is.
        bool lookOnly = false;
        // The drive booted with its new node id while the change ended.
        bool newIdBooted = false;
        // The node id the drive had before an LSS change gave it a new one:
        // it answers there until it boots again (0: none known).
        int idBeforeChange = 0;
        // The node id the next stop reads and stops the drive at, when not
        // its NodeId (a stop while the drive's boot-up is awaited).
        int stopAt = 0;
        // What a download that was stopped or failed left on the drive,
        // when no stop was there to be answered with it: the stop that
        // cancelled the session at the gateway (the window's, the end's)
        // may come only after the session has ended. The next stop is
        // answered with it; any other request first drops it.
        QString leftForStop;
    };

    void entry() override;
    void init() override;
    void cycle() override;

    ZorModPosDrive *drive() const;
    // The module's node parameter request and deferred requests.
    ZorModPosDrive::NodeParameters &nodeParameters() const;
    QList<ZorMessage> &deferredRequests() const;
    int driveTiming(int which) const;
    // A property read as a decimal int (0 when it is none) or as a number.
    int intProperty(const char *name) const;
    double doubleProperty(const char *name) const;

    // The request becomes the pending command; one that still waited for
    // its answer is answered KS_REJECT.
    void makePending(const ZorMessage &request);
    // What a stop left on the drive (a download stopped, an LSS change
    // left to end): the stop pending and those repeated meanwhile are
    // answered with it as their data.
    void noteOnStops(const QString &note);
    // The same for what a session left as it ends: kept for the next stop
    // when no stop awaits its answer.
    void noteOnStopsOrKeep(const QString &note);
    // Why a stop sequence that went out failed, for its answer (what
    // follows, "the drive may still be enabled", is said by who names it).
    QString stopFailureText() const;
    void answerRequest(ZorMessage request, int state, const QVariant &data = QVariant());
    void rejectRequest(const ZorMessage &request) { answerRequest(request, KS_REJECT); }
    void rejectHeldRequests();

    // Requests of Idle and Error: start, stop, node parameters, reset,
    // download.
    Outcome handleDriveRequest(const ZorMessage &request);
    // Requests every serving drive state takes: object lists and messages
    // passed down (KM_MASTER_OUT). Object lists open communication first
    // when it is not open.
    Outcome handleCommonRequest(const ZorMessage &request);
    // Keeps the request pending and enters the state once communication is
    // open.
    template<class S>
    Outcome enterMaintenance(const ZorMessage &request)
    {
        makePending(request);
        setContinuation<S>(Opened);
        requestTransition<CommInit>();
        return Leaving;
    }
    // The master-side loop of Idle and Error; false when a transition was
    // requested.
    bool readRequests();

    // Every message from the slave side, in every drive state: the answers
    // to object lists, the access key and motion requests. True when it
    // took the message.
    bool handleDriveMessage(const ZorMessage &message);
    // Script control requests (KM_SCRIPT_CONTROL); Handled or Leaving for
    // every one.
    Outcome handleScriptControl(const ZorMessage &request);
    // The answer to the script status read; true when it was that.
    bool takeScriptStatus(const ZorMessage &message);
    // The drive's emergencies: script output lines, the output source, the
    // embedded interpreter's errors and every other code.
    void handleEmergency(const ZorMessage &message);
    // Sends a motion interview and keeps the request until its answer;
    // returns the interview.
    ZorMessage sendMotionInterview(const QString &lines, const ZorMessage &request);

    // Idle and Error: the access key entered since the last write goes to
    // the drive (communication is opened for it first). False when a
    // transition was requested.
    bool checkAccessKey();

    // Clears bit 4 of the controlword and writes it when forced or when the
    // drive acknowledged the set-point (statusword bit 12).
    void resetSetPoint(bool forced);

    // Notes the drive as enabled behind the CAN interfaces it reaches, so
    // that they stop it before they close (ZorEnabledDrives): from the
    // start of its enable sequence on.
    void noteEnabled();
    // Whether one of the module's CAN interfaces says its bus cannot be
    // reached (a connection to a network gateway lost).
    bool busLost() const;

    // Sends a stop's interview (the statusword read, a stop sequence) and
    // awaits its answer within its bound (Box::stopWait).
    void sendStop(ZorMessage &interview);
    // The stop's interview came back failed from a link of the module that
    // has been made anew since it went out (a rename of the CAN interface):
    // it never reached the drive, and goes again. The stop then ends by
    // its bound from now on, as the interfaces and the program's end learn.
    bool routeChanged() const;
    // A stop's interview that came back failed without reaching the drive:
    // what held it on its way went (a gateway torn down answers what it
    // held, ZorMessage::holderWent), or the link it went through was made
    // anew. Decided by the answer itself, not by whether the module has
    // counted the change of its link yet: the answer may come first.
    bool cutOnItsWay(const ZorMessage &answer) const;
    void stopSentAgain();
    // A stop sequence that the drive did not take (answer: its interview
    // back failed; reason: why, when the answer does not say): the stops
    // are answered with why, the drive is noted as not seen stopped, and
    // the stop is owed (StopOwed) where nothing reaches the drive now or
    // it did not answer, else Error.
    void stopNotTaken(const ZorMessage &answer, const QString &reason);
    // Owed for a drive that did not answer on a bus that can be reached.
    void owedForSilence(const QString &why);
    // A drive that did not answer, whose node the program never heard on
    // its bus and that this module did not enable, owes no stop: nothing
    // can have enabled it. The stops asked for are answered failed with
    // why, the note goes, and the module goes back to Idle saying so for a
    // while: true then. False for a drive that may be enabled.
    bool silentAndNeverHeard(const QString &why);
    // Answers the pending stop and the stops repeated meanwhile KS_FAIL
    // with why, and forgets them.
    void failStops(const QString &why);
    // After communication opened for a list or the access key: back to
    // Idle, or to StopOwed while the drive is not seen stopped.
    void comeBackAfterComm();
    // The stop's interview as given up when its bound passed without an
    // answer, and the reason for its stop ("no answer to the stop within
    // 10.0 s"); false while it is not overdue.
    bool stopOverdue(const ZorMessage &interview, ZorMessage &answer, QString &reason);
    // A stop sequence that was overdue and is taken now: true (and Idle
    // requested) when the message is its answer KS_ANSWER.
    bool takeLateStop(const ZorMessage &message);
    // Why nothing of this program reaches the drive now: no connection to
    // its bus, the bus closed (or not opened yet); empty when its bus can
    // be reached (also while its interface closes: the close lets the
    // drives' stops through).
    QString unreachable() const;
    // Notes the drive as not seen stopped, its stop cut off (`cut`: why
    // nothing reaches it). A drive nothing noted before, behind a bus that
    // is closed, is an offline project's drive: owed its stop but seen
    // enabled by nothing.
    void stopCutOff(const QString &cut);

    // The warning text of a failed interview ("Command Failed", ...); empty
    // for other states.
    static QString failureText(int state);
};

struct Idle : Macho::Link<Idle, DriveRoot>
{
    MACHO_STATE(Idle)
    void entry() override;
    void cycle() override;
};

struct Startup : Macho::Link<Startup, DriveRoot>
{
    MACHO_STATE(Startup)

    struct Box
    {
        ZorMessage interview;
        AnswerWait wait;
    };

    void entry() override;
    void cycle() override;
};

struct Operational : Macho::Link<Operational, DriveRoot>
{
    MACHO_STATE(Operational)

    struct Box
    {
        ZorMessage stopInterview;
        ZorMessage statusPoll;
        ZorMessage velocityInterview;
        ZorMessage pendingExtended;       // the KM_DRIVE_GO_TO_EXTENDED worked on
        QString extendedFlags;            // its flags, lower case
        ZorMessage extendedStatusRead;    // the statusword read of flag t
        ZorMessage extendedInterview;     // the move of the extended request
        int waitCounter = 2;              // extended requests refused in a row
        int lastExtendedVelocity = -1;
        int lastExtendedAcceleration = -1;
        int lastExtendedDeceleration = -1;
        bool warningShown = false;
        QString savedText;                // the mode's own text and number,
        int savedStatus = 0;              // shown again after a warning
        // A mode change on its way: its interview, the mode asked for, and
        // the read of 6061h that follows when the drive refused it. Motion
        // requests wait meanwhile and are judged against the mode the
        // drive then runs in.
        ZorMessage modeChange;
        int modeAsked = 0;
        ZorMessage modeRead;
        // What the stop sequence was started for when no stop was asked: a
        // script replacement, served once the drive is stopped.
        ZorMessage afterStop;
        // The read of 6063h for KM_GET_ACTUAL_POSITION requests that came
        // before any actual value was read (0.0 would stand for a position
        // the drive is not at), and those requests.
        ZorMessage positionRead;
        QList<ZorMessage> positionRequests;
        // Since when the status poll waits for its answer (invalid while
        // none does), and how the polls go as last told to the masters
        // ("ok", "timeout", or why one failed): the actual values shown
        // are the node's only while they are answered.
        QElapsedTimer pollSent;
        QString pollAnswer = QStringLiteral("ok");
    };

    void entry() override;
    void exit() override;
    void cycle() override;

    // Text and status of the mode, kept to come back to after a warning.
    void showMode(const QString &text, int status);
    void showWarning();

    // Tells the masters how the status polls go, when that changed.
    void notePollAnswer(const QString &outcome);

    bool readMotionRequests();
    // False when a transition was requested.
    bool readMotionAnswers();
    void pollStatus();
    void writeVelocity();

    void startStopSequence(const ZorMessage &request);
    bool stopping() const;
    // The stop interview came back: Idle, or Error when the drive did not
    // take it (it may still be enabled), StopOwed where nothing reaches the
    // drive now; a script replacement waiting for the stop is served now.
    // reason: why the stop failed, for its answer (by default that the
    // drive did not take it).
    void stopAnswered(const ZorMessage &answer, const QString &reason = QString());
    // False when a transition was requested.
    bool changeMode(const ZorMessage &request);
    bool modeChanging() const;
    // The answer of the mode change, and of the read of 6061h after a
    // refusal: the module goes to the mode the drive runs in.
    void takeModeChangeAnswer(const ZorMessage &answer);
    void takeModeRead(const ZorMessage &answer);
    void enterMode(int mode);
    void moveToTarget(const ZorMessage &request);
    void takeExtendedRequest(const ZorMessage &request);
    void moveExtended();
    void startHoming(const ZorMessage &request);

    void takeStatusPollAnswer(const ZorMessage &answer);
    // KM_GET_ACTUAL_POSITION: answered with the position last read, or
    // once it has been read.
    void answerActualPosition(const ZorMessage &request);
    void takePositionRead(const ZorMessage &answer);
    void takeExtendedStatus(const ZorMessage &answer);
    void takeExtendedAnswer(const ZorMessage &answer);
    // Sends the pending extended request back in that state.
    void answerExtended(int state, const QVariant &data = QVariant());
};

struct VelocityMode : Macho::Link<VelocityMode, Operational>
{
    MACHO_STATE(VelocityMode)
    void entry() override;
    void exit() override;
};

struct PositionMode : Macho::Link<PositionMode, Operational>
{
    MACHO_STATE(PositionMode)
    void entry() override;
};

struct HomingMode : Macho::Link<HomingMode, Operational>
{
    MACHO_STATE(HomingMode)
    void entry() override;
};

// A stop that finds the module outside Operational (idle, starting up,
// waiting for a reboot, owing a stop) may still find the drive enabled: by
// a send sequence, the object editor, a peer's frames, another master, or
// the start-up that the stop cut. The statusword is read; a drive that is
// ready to switch on or further gets the stop sequence, and the stop is
// answered once the drive took it (Idle) or did not (Error, or StopOwed
// where it did not answer: its stop failed, it may still be enabled). A
// drive that says it is switched off is left so (Idle). Stopped is only
// what the drive's answer says: one that does not answer the read, or that
// nothing of the program reaches (its bus lost or closed), is in a state
// not known, whoever enabled it; its stop is answered KS_FAIL with why and
// owed (StopOwed), unless this module had enabled it and the bus is open,
// which sends the stop sequence all the same. Each interview's answer is
// awaited within its bound (DriveRoot::Box::stopWait); one that does not
// come counts as the drive's silence. One that comes back failed from a
// link made anew since it went out goes again.
struct Stopping : Macho::Link<Stopping, DriveRoot>
{
    MACHO_STATE(Stopping)

    struct Box
    {
        ZorMessage statusRead;
        ZorMessage stopInterview;
        // The node id the stop reaches the drive at.
        int node = 0;
        // A look for an owed stop, no stop asked for (yet): a drive that
        // does not answer the read gets no stop sequence.
        bool lookOnly = false;
        // Why no link of the module leads to the drive; empty where one does.
        QString gone;
    };

    void entry() override;
    void cycle() override;
    // What runs at the gateway cut, and the drive looked at.
    void start();
    // Nothing is sent where no link leads to the drive: owed where the
    // drive is noted, else the stops are answered failed and it is left as
    // it was seen (Idle).
    void takeGone();
    // The statusword read, which looks at the drive.
    void look();
    // False when a transition was requested. reason: why a stop sequence
    // that failed did (by default that the drive did not take it).
    bool takeAnswer(const ZorMessage &answer, const QString &reason = QString());
};

// A stop that could not reach a drive that may be enabled, whoever enabled
// it: its bus cannot be reached (the CAN interface's connection to a
// network gateway lost, the interface closed), or the drive does not answer
// on a bus that can. Its state is not known.
// The module says so (never "Idle"), answers the stops it was asked for as
// failed, and once the bus can be reached goes to Stopping, which reads the
// statusword and stops an enabled drive; a drive that did not answer is
// looked at again every LookAgainMs while the bus can be reached. Meanwhile
// it serves requests as Idle does (a stop looks again).
struct StopOwed : Macho::Link<StopOwed, DriveRoot>
{
    MACHO_STATE(StopOwed)

    static const int LookAgainMs = 2000;

    struct Box
    {
        QString shown;        // why, as the status text says
        bool silent = false;  // the drive did not answer on a bus that can be reached
        QElapsedTimer since;
    };

    void entry() override;
    void cycle() override;
    void show(const QString &why);
    // When the stop goes out: "once it answers" (the drive silent), "once
    // it is open" (its bus closed), "once it is back" (the connection
    // lost); its own interfaces named where the bus is reachable through
    // another one only, and the module named where no link of it leads to
    // that bus.
    QString whenReached() const;
};

struct Error : Macho::Link<Error, DriveRoot>
{
    MACHO_STATE(Error)
    void entry() override;
    void cycle() override;
};

struct ChangeNodeParameters : Macho::Link<ChangeNodeParameters, DriveRoot>
{
    MACHO_STATE(ChangeNodeParameters)

    struct Box
    {
        bool changeNodeId = false;
        bool changeBitRate = false;
        bool active = false;
        bool aborted = false;
        bool lssSent = false;
        QString refusal;              // why the gateway refused the LSS line
        ZorMessage prepareInterview;  // serial number read, 3500h.3 write
        ZorMessage lssInterview;
        ZorMessage failInterview;
        ZorMessage successInterview;
        AnswerWait wait;              // the interview of the change on its way
    };

    void entry() override;
    void exit() override;
    void cycle() override;
    // Sends an interview of the change and awaits its answer within the
    // time-outs of its lines.
    void send(const ZorMessage &interview);

    // "Set Node ID = 5 (global)" and the like.
    QString changeText() const;
    // What the drive took of a change a stop left to end, for the stop's
    // answer.
    QString takenText() const;
    void takePrepareAnswer(const ZorMessage &answer);
    void takeSuccess();
    void fail(const QString &text);
};

struct WaitForReboot : Macho::Link<WaitForReboot, DriveRoot>
{
    MACHO_STATE(WaitForReboot)

    struct Box
    {
        QString keptText;
        QElapsedTimer clock;
        int timeoutMs = 0;   // "RebootTimeout" when the wait began
    };

    void entry() override;
    void cycle() override;
};

struct ResetToFactory : Macho::Link<ResetToFactory, DriveRoot>
{
    MACHO_STATE(ResetToFactory)

    struct Box
    {
        ZorMessage resetRequest;      // the "ResetCmd" object list
    };

    void entry() override;
    void cycle() override;
    // True (and the transition requested) once the list was answered.
    bool resetFinished();
};

struct StartApplication : Macho::Link<StartApplication, DriveRoot>
{
    MACHO_STATE(StartApplication)

    struct Box
    {
        ZorMessage restartInterview;
        AnswerWait wait;
    };

    void entry() override;
    void cycle() override;
};

struct DriveScriptUpdate : Macho::Link<DriveScriptUpdate, DriveRoot>
{
    MACHO_STATE(DriveScriptUpdate)

    struct Box
    {
        QString scriptPath;
        QString imagePath;
        bool written = false;
    };

    void entry() override;
    void cycle() override;
};

struct Downloading : Macho::Link<Downloading, DriveRoot>
{
    MACHO_STATE(Downloading)

    // What a session that does not complete leaves on the drive.
    enum DriveLeft {
        DriveUnchanged,
        DriveInBootLoader,     // application stopped, program kept
        DriveWithoutProgram,   // program cleared (or partly written)
        DriveScriptUnfinished, // a new script begun
        DriveScriptWhole,      // the new script's end (FEND) taken by the drive
        DriveProgramNotStarted,// new program taken and verified, its start not confirmed
        DriveAdapterUpdate,    // the USB adapter was told to update the drive from its SD card
    };

    // One download session; made afresh on every entry.
    struct Box
    {
        QString kind;
        bool payloadValid = false;
        bool failed = false;
        bool ending = false;
        QElapsedTimer endTimer;
        bool done = false;
        QString filePath;
        // The preparation: initInterview stops the application (the drive
        // enters its boot loader) and checks it, clearInterview clears the
        // program; it goes out only once the first was answered, so that a
        // stop meanwhile leaves the program on the drive.
        ZorMessage initInterview;
        ZorMessage clearInterview;
        ZorMessage downloadInterview;
        ZorMessage fallbackInterview;
        ZorMessage checkInterview;
        ZorMessage abortInterview;
        ZorMessage finalInterview;
        bool checkSent = false;
        QString invalidReason;        // why the file is refused
        // What the drive may hold, from the first write that changes it
        // that was sent (answered or not).
        DriveLeft left = DriveUnchanged;
        // A firmware session that did not complete reads at its end what
        // the drive holds: whether its boot loader runs (1000h), its
        // program's identification (1F56h.1) and flash status (1F57h.1).
        ZorMessage stateInterview;
        QElapsedTimer stateTimer;
        bool stateAnswered = false;
        QString stateText;            // what the read says; empty: not known
        bool lateCancelSent = false;
        // The step on its way: its answer is awaited within the time-outs
        // of its lines (every attempt); the transfer, which has none, within
        // the drive's TransferSilence of its last progress. Past that the
        // session fails with the reason.
        AnswerWait step;
    };

    void entry() override;
    void exit() override;
    void cycle() override;

    void buildScriptInterviews(const QString &path);
    void buildFirmwareInterviews(const QString &path);
    // The whole file is checked before the drive is touched: a firmware
    // file must be a sequence of records, a script a complete drive image.
    // False with the reason.
    bool checkPayload(QString &reason) const;
    // What the drive may hold after a session that did not complete, from
    // the writes sent.
    QString leftOnDrive() const;
    // What the drive holds after such a session: as read from the drive
    // where it answered, else from the writes sent.
    QString stateOnDrive() const;
    // A firmware session that did not complete reads the drive's state at
    // its end. True while that read is still awaited.
    bool awaitsDriveState();
    void takeDriveState(const ZorMessage &answer);
    // A failed transfer or stop: the final interview becomes the abort's
    // wind-down, which leaves the drive in its boot loader.
    void sendFinal();
    void startEnding();
    bool windDownOver() const;
    // Leaves for Idle or Error once the session is done or wound down.
    // True when it did.
    bool endSession();
    // Takes the stops that came from the master side: the first starts
    // the wind-down (windDown), the others are answered with it.
    void readStops(const QString &text, bool sendAbort);
    // Shows the text and winds the session down; with sendAbort whatever
    // runs at the gateway is cancelled and the transfer aborted.
    void windDown(const QString &text, bool sendAbort);
    // A step of the session, or its transfer, was cancelled at the
    // gateway: a stop, also when the stop itself has not come yet.
    void takeCancel(const QString &text, bool sendAbort);
    // An interview answer of the session; true when the session leaves at
    // once (its preparation failed).
    bool takeAnswer(const ZorMessage &message);
    // Sends an interview of the session, and notes what its writes may
    // leave on the drive from now on.
    void sendStep(const ZorMessage &interview);
    // Sends an interview of the session and awaits its answer within its
    // bound (Box::step).
    void sendAwaited(const ZorMessage &interview);
    // A step whose answer did not come within its bound: the session fails
    // and winds down, with the reason. True when it did.
    bool stepOverdue();
};

struct DownloadingViaKelvatro : Macho::Link<DownloadingViaKelvatro, Downloading>
{
    MACHO_STATE(DownloadingViaKelvatro)

    struct Box
    {
        int phase = 0;
        int polls = 0;
        // The write that has the adapter take the update file (3403h.6 =
        // 1); it goes out once the adapter's status was read, and not after
        // a stop.
        ZorMessage startInterview;
        QString target;               // the update file on the SD card
        // Written by the copying thread: 0 running, 1 copied, 2 failed.
        std::shared_ptr<std::atomic<int>> copyResult;
    };

    void entry() override;
    void cycle() override;

    void startPolling();
    void takePoll(const ZorMessage &answer);
};

} // namespace ZorNodeStates
