// The states of the data-log module (zormoddatalog.h).
//
//   Root                    the module data: capture, series, sampled objects
//   ├─ LiveMode             clears the shared data on entry
//   │  ├─ LiveIdle          0     "Idle"
//   │  └─ LiveRunning       101   "Live Mode": sampling through the gateway
//   └─ FileMode
//      ├─ NotLoaded         1201  "No recording loaded"
//      ├─ Loading           1202  "Loading Log File..."
//      ├─ Loaded            201   "Recording Loaded"
//      │  └─ LoadedTriggersModified
//      │                    1203  "Triggers config. changed - please reload file"
//      └─ FileModeError     2200  "Log Viewer Error"
//
// Every entry text goes through the status refresh, which also takes the
// trigger properties into the capture and adds "(Trigger On)" (live mode
// only) and "(Recording)". A state's cycle handles messages from the panel
// side (queue 1) up to the first one that changes the state; the rest wait
// for the next cycle, which the new state handles.
//
// KM_DAQ_CONTROL acts only when it comes as a request, and every request
// gets one reply whatever the state: its answer, or KS_FAIL with
// "<code>,<reason>" where the state refuses it (Root::takeControlRequest);
// a recording that fails after its start was answered is told by a late
// KS_FAIL with the start's id.
// A load is answered when it ends (loaded, failed, or cancelled: KS_CANCEL).
// The one control message that is no request is the cancel of a load
// (code 4 as KS_CANCEL).
#pragma once

#include "zordaqobject.h"
#include "zordatalogcapture.h"
#include "zormodstates.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>

class ZorModDataLog;

namespace DataLogStates {

struct RootData
{
    ZorDataLogCapture capture;
    // The sampled objects as the gateway last confirmed them, by channel.
    QMap<QString, ZorDaqObject> daqObjects;
    // Of the list the gateway last confirmed, the objects it cannot
    // sample: channel -> why ("001.2013h.00h: integer64 cannot be sampled").
    QMap<QString, QString> refused;
    // A refresh asked for before the module was attached (the first entry):
    // done again in the first cycle, when properties can be read.
    bool refreshPending = false;
    QString pendingBaseText;
    int reportedSkipped = 0;
    // The request that started the running recording: a failure later on
    // is its late reply, so that the sender that asked for the recording
    // knows it as its own.
    ZorMessage recordingRequest{KM_DAQ_CONTROL, KS_REQUEST};
    // What a start samples: the list last sent to the module in live mode,
    // or, when none came, the one saved with the project (taken at the
    // first start). Kept through file mode, which leaves the panel's list
    // as it was.
    QString daqConfigText;
    bool daqConfigKnown = false;
};

struct Root : Macho::Link<Root, ZorModStates::Top>
{
    MACHO_STATE(Root)

    using Box = RootData;

    void init() override;
    // Runs a pending refresh, then the state's step.
    void cycle() override;

protected:
    virtual void step() {}
    virtual bool inFileMode() const { return false; }

    ZorModDataLog *dataLog() const;
    ZorDataLogCapture &capture() const { return Root::box().capture; }
    void refreshStatus(const QString &baseText);
    void sendSharedIds();
    // Answers a KM_DAQ_CONFIG request with its own data (nothing stored),
    // under its own id, so that its requester knows it for its answer.
    void echoDaqConfig(const ZorMessage &request);
    // The reply to a KM_DAQ_CONFIG request (under its id) with the list
    // lines it confirms: each object's own line. A list that holds objects
    // the gateway cannot sample is answered KS_FAIL, each of those named in
    // place of its line with the reason ("001.2013h.00h: integer64 cannot
    // be sampled"); the others are sampled all the same.
    void replyToList(const ZorMessage &request, const QString &lines);
    // The list a start samples: the one last sent in live mode, else the
    // one saved with the project.
    QString listToSample();
    // A KM_DAQ_CONTROL request: carried out and answered, or refused with
    // its reason. True when it asked for a transition (the rest of the
    // queue waits for the next cycle).
    bool takeControlRequest(const ZorMessage &request);
    // Why this state refuses a control request; empty when it takes it.
    QString controlRefusal(const ZorMessage &request) const;
    // Answers a control request with this state and data.
    void replyToControl(const ZorMessage &request, int state, const QString &data);
    // A request for the shared-ids list, which every state answers; false
    // for any other message.
    bool handleQuery(const ZorMessage &message);
    // A KM_START or KM_STOP request, answered (a start in file mode
    // refused; a start in live mode with the objects of its list that
    // cannot be sampled, each named with the reason, one a line); the
    // state carries it out. False for any other message.
    bool takeStartOrStop(const ZorMessage &message);
    // The state's word in the answer to code 6.
    virtual QString stateWord() const { return QString(); }
    virtual bool isRunning() const { return false; }
    virtual bool isLoading() const { return false; }
    // Code 4 in a state that takes it (file mode, not loading).
    virtual bool loadRecording(const ZorMessage &) { return false; }
    // The file named in that answer.
    virtual QString stateFile() const;
    // Writes what was stored for the recording; reports a failure.
    void writeRecording();
    // Stores a note for each sampled object that cannot be sampled (as the
    // gateway last confirmed them): a failed sample that says why, in its
    // series and, while recording, in the recording.
    void nameRefusedObjects();
    // KM_LOGTEXT with the skipped samples when their count changed, and
    // `more` (another line of the same report) when there is one.
    void reportSkippedSamples(const QString &more = QString());
    void resetSkippedSamples();
    void dropSlaveMessages();

private:
    void reportState(const ZorMessage &request);
    void startRecording(const ZorMessage &request);
    void stopRecording(const ZorMessage &request);
    void reportRecordingFailure(const ZorMessage &request, const QString &error);
};

struct LiveMode : Macho::Link<LiveMode, Root>
{
    MACHO_STATE(LiveMode)

    struct Box
    {
        QElapsedTimer summaryClock;
    };

    void init() override;
    void exit() override;

protected:
    // A KM_DAQ_CONFIG request's list becomes what a start samples.
    void takeDaqConfig(const ZorMessage &request);
};

struct LiveIdle : Macho::Link<LiveIdle, LiveMode>
{
    MACHO_STATE(LiveIdle)
    void entry() override;

protected:
    void step() override;
    QString stateWord() const override { return QStringLiteral("idle"); }
};

struct LiveRunning : Macho::Link<LiveRunning, LiveMode>
{
    MACHO_STATE(LiveRunning)
    void entry() override;

protected:
    void step() override;
    QString stateWord() const override { return QStringLiteral("running"); }
    bool isRunning() const override { return true; }

private:
    void takeConfirmedConfiguration(const ZorMessage &answer);
    void takeSamples(const QString &lines);
    void sendSummary();
};

struct FileModeData
{
    QString filePath;
    QString errorText;
    // The load request, answered when loading ends.
    ZorMessage loadRequest;
};

struct FileMode : Macho::Link<FileMode, Root>
{
    MACHO_STATE(FileMode)

    using Box = FileModeData;

    void init() override;
protected:
    bool inFileMode() const override { return true; }
    QString stateFile() const override;
    // The panel side's messages in NotLoaded, Loaded and FileModeError.
    void step() override;
    bool loadRecording(const ZorMessage &request) override;
    // A property was set: each state refreshes in its own way; true when it
    // asked for a transition.
    virtual bool propertySet() { return false; }
};

struct NotLoaded : Macho::Link<NotLoaded, FileMode>
{
    MACHO_STATE(NotLoaded)
    void entry() override;

protected:
    bool propertySet() override;
    QString stateWord() const override { return QStringLiteral("notloaded"); }
    QString stateFile() const override { return QString(); }
};

struct Loading : Macho::Link<Loading, FileMode>
{
    MACHO_STATE(Loading)

    struct Box
    {
        QFile file;
        qint64 size = 0;
        qint64 bytesRead = 0;
        int lastPercent = -1;
        // Read from the file, not yet taken: lines from position on.
        QByteArray buffer;
        int position = 0;
        bool ended = false;
    };

    void entry() override;
    void exit() override;

protected:
    void step() override;
    QString stateWord() const override { return QStringLiteral("loading"); }
    bool isLoading() const override { return true; }

private:
    // Reads lines for one slice; false when the file could not be read.
    bool readLines();
    void takeLine(const char *line, int length);
    void reportProgress();
};

struct Loaded : Macho::Link<Loaded, FileMode>
{
    MACHO_STATE(Loaded)
    void entry() override;

protected:
    bool propertySet() override;
    QString stateWord() const override { return QStringLiteral("loaded"); }
};

struct LoadedTriggersModified : Macho::Link<LoadedTriggersModified, Loaded>
{
    MACHO_STATE(LoadedTriggersModified)
    void entry() override;
};

struct FileModeError : Macho::Link<FileModeError, FileMode>
{
    MACHO_STATE(FileModeError)
    void entry() override;

protected:
    QString stateWord() const override { return QStringLiteral("error"); }
};

} // namespace DataLogStates
