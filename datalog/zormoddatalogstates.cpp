/*
 * Drives the data-log module as a state machine. Root holds the data every state shares: the
 * capture, the list to sample, the confirmed objects, the refused ones and the request that
 * started the recording. It also handles what every state answers. Each cycle, Root::cycle runs
 * the current state's step, which drains the master's messages and, in LiveRunning, the gateway's
 * too. Live mode sends the list to the gateway, feeds each KM_DAQ_DATA line into the capture,
 * flushes the recording and sends a summary once a second. File mode's Loading reads a recording
 * in time slices and sends every line through the same capture. Loaded or FileModeError then
 * answer the load request under its id.
 */
#include "zormoddatalogstates.h"

#include "datalogsample.h"
#include "zormoddatalog.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>

#include <limits>

namespace DataLogStates {

namespace {

// Status-text marks. refreshStatus strips both and adds them back from the current state, so they
// never appear twice.
const QString TriggerOnMark = QStringLiteral("(Trigger On)");
const QString RecordingMark = QStringLiteral("(Recording)");
// sendSummary runs once more than this many ms have passed since the clock was last restarted.
constexpr qint64 SummaryPeriodMs = 1000;
// Bytes of a recording read at a time.
constexpr qint64 LoadChunkBytes = 1 << 20;
// Lines read between two looks at the clock.
constexpr int LinesPerClockLook = 64;

// Only requests are acted on; a returning answer, info or cancel is not taken here.
bool isDaqControlRequest(const ZorMessage &m)
{
    return m.msgType() == KM_DAQ_CONTROL && m.isRequest();
}

// No ok flag: an empty or unreadable property counts as 0. "1" or " 2 " turn the trigger on; ""
// turns it off.
int propertyNumber(const QString &text)
{
    return text.trimmed().toInt();
}

} // namespace

// ---- Root ---------------------------------------------------------------------

void Root::init()
{
    // The machine always starts in live mode.
    requestTransition<LiveMode>();
}

void Root::cycle()
{
    RootData &data = Root::box();
    // Set by refreshStatus when it ran before a module was attached. On the first cycle with a
    // module, its status is set and sent, and the status text is worked out again.
    if (data.refreshPending) {
        // The first entry could not reach the panel side nor the project:
        // now both learn status and text.
        data.refreshPending = false;
        module()->setStatus(status());
        sendStatus();
        const QString before = statusText();
        refreshStatus(data.pendingBaseText);
        // When the refresh leaves the text as it was, the text is pushed to the module and sent as
        // KM_INFOTEXT anyway, so that the panel side learns it.
        if (statusText() == before) {
            module()->setStatusText(before);
            sendToMaster(ZorMessage(KM_INFOTEXT, KS_INFO, before), true);
        }
    }
    step();
}

ZorModDataLog *Root::dataLog() const
{
    // The cast relies on the machine running under a ZorModDataLog, whose rootStateRef returns
    // this root.
    return static_cast<ZorModDataLog *>(module());
}

void Root::refreshStatus(const QString &baseText)
{
    RootData &data = Root::box();
    if (!module()) {
        data.refreshPending = true;
        data.pendingBaseText = baseText;
    }
    ZorDataLogCapture &c = data.capture;
    // The trigger settings are read again from the properties at every status refresh.
    // setTriggerConfig rebuilds the conditions only when the text changed.
    c.setTriggerConfig(property(QStringLiteral("TriggerConfig")));
    c.setTriggerOn(propertyNumber(property(QStringLiteral("TriggerState"))) > 0);
    c.setTriggerTimes(propertyNumber(property(QStringLiteral("PreTriggerTimeMsec"))),
                      propertyNumber(property(QStringLiteral("PostTriggerTimeMsec"))));

    QString text = baseText;
    // Example: "Live Mode (Trigger On) (Recording)" first becomes "Live Mode", then gets the marks
    // the current state calls for. Passing statusText() back in therefore only refreshes the
    // marks.
    text.remove(TriggerOnMark);
    text.remove(RecordingMark);
    text = text.trimmed();
    // The trigger mark is shown only outside file mode.
    if (c.triggerOn() && !inFileMode())
        text += QLatin1Char(' ') + TriggerOnMark;
    if (c.isRecording())
        text += QLatin1Char(' ') + RecordingMark;
    setStatusText(text);
}

void Root::sendSharedIds()
{
    sendToMaster(ZorMessage(KM_DAQ_SHARED_IDS_LIST, KS_INFO, capture().sharedIdsText()), true);
}

void Root::echoDaqConfig(const ZorMessage &request)
{
    replyToList(request, request.data().toString());
}

// Checks each line with namedRefusal. Example: "A\nB\n" with B refused is answered KS_FAIL
// "A\n<reason of B>\n"; with no refusal, the original text goes back as KS_ANSWER.
void Root::replyToList(const ZorMessage &request, const QString &lines)
{
    QString reply;
    bool refused = false;
    for (const QString &line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString why = ZorDaqObject(line).namedRefusal();
        refused |= !why.isEmpty();
        reply += (why.isEmpty() ? line : why) + QLatin1Char('\n');
    }
    // A copy of the request keeps its id and addressing, so the reply arrives under that id.
    ZorMessage answer = request;
    answer.setMsgState(refused ? KS_FAIL : KS_ANSWER);
    // A list without refusals comes back exactly as it was given.
    answer.setData(refused ? reply : lines);
    sendToMaster(answer, true);
}

QString Root::listToSample()
{
    RootData &live = Root::box();
    // Once known, a list is never replaced by the saved one, even when the list given was empty.
    if (!live.daqConfigKnown) {
        // Started before any list came (by a peer, a script): the list
        // saved with the project, which the panel shows. A list the panel
        // sends later replaces it.
        live.daqConfigText = dataLog()->savedConfiguration();
        live.daqConfigKnown = true;
    }
    return live.daqConfigText;
}

bool Root::handleQuery(const ZorMessage &message)
{
    // Only requests for the shared-ids list are taken; everything else goes back to the caller.
    if (message.msgType() != KM_DAQ_SHARED_IDS_LIST || !message.isRequest())
        return false;
    // The panels take the notice; the request gets its answer besides.
    sendSharedIds();
    replyToControl(message, KS_ANSWER, capture().sharedIdsText());
    return true;
}

bool Root::takeStartOrStop(const ZorMessage &message)
{
    const int type = message.msgType();
    // Returns true for every start or stop request, even a refused one, so that callers count it
    // as handled. The caller decides whether to change state.
    if (!message.isRequest() || (type != KM_START && type != KM_STOP))
        return false;
    // Sampling runs only in live mode: a start in file mode is refused, a
    // stop finds nothing running.
    if (type == KM_START && inFileMode()) {
        replyToControl(message, KS_FAIL, tr("The data log is in file mode: switch it to live mode to start it."));
        return true;
    }
    QStringList refusals;
    // Every refused object of the list is named in the answer, which is KS_ANSWER all the same.
    // Without refusals, the request's data comes back.
    if (type == KM_START) {
        for (const QString &line : listToSample().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString why = ZorDaqObject(line).namedRefusal();
            if (!why.isEmpty())
                refusals << why;
        }
    }
    replyToControl(message, KS_ANSWER, refusals.isEmpty() ? message.data().toString() : refusals.join(QLatin1Char('\n')));
    return true;
}

QString Root::controlRefusal(const ZorMessage &request) const
{
    const QString loading = tr("A recording is loading: cancel it first.");
    const QString arguments = ZorModDataLog::daqControlArguments(request).trimmed();
    // An empty result means the request is allowed. A code of 0, another unknown code or a "5"
    // argument other than "0" or "1" ends in the unknown-command text; for example, "5,2" gives
    // Unknown data-log command "5,2".
    switch (ZorModDataLog::daqControlCode(request)) {
    case ZorModDataLog::ReportState:
        return QString();
    case ZorModDataLog::StartRecording:
    case ZorModDataLog::StopRecording:
    case ZorModDataLog::ClearChannels:
        if (inFileMode())
            return tr("Recording and clearing channels need live mode; the data log is in file mode.");
        return QString();
    case ZorModDataLog::LoadFile:
        if (!inFileMode())
            return tr("Loading a recording needs file mode; the data log is in live mode.");
        return isLoading() ? loading : QString();
    case ZorModDataLog::SwitchMode:
        if (arguments == QLatin1String("1"))
            return isRunning() ? tr("The data log is running: stop it before switching to file mode.") : QString();
        if (arguments == QLatin1String("0"))
            return isLoading() ? loading : QString();
        break;
    default:
        break;
    }
    return tr("Unknown data-log command \"%1\".").arg(request.data().toString());
}

void Root::replyToControl(const ZorMessage &request, int state, const QString &data)
{
    ZorMessage reply = request;
    reply.setMsgState(state);
    reply.setData(data);
    sendToMaster(reply, true);
}

// Returns true only when it requested a transition (a load, or a switch to the other mode).
// Callers then stop reading messages for this cycle.
bool Root::takeControlRequest(const ZorMessage &request)
{
    const QString refusal = controlRefusal(request);
    if (!refusal.isEmpty()) {
        // The refusal starts with the request's code. Example: "1,x.csv" in file mode gives
        // "1,Recording and clearing channels need live mode; …".
        replyToControl(request, KS_FAIL,
                       request.data().toString().section(QLatin1Char(','), 0, 0).trimmed() + QLatin1Char(',') + refusal);
        return false;
    }
    const QString arguments = ZorModDataLog::daqControlArguments(request);
    switch (ZorModDataLog::daqControlCode(request)) {
    case ZorModDataLog::ReportState:
        reportState(request);
        return false;
    case ZorModDataLog::StartRecording:
        startRecording(request);
        return false;
    case ZorModDataLog::StopRecording:
        stopRecording(request);
        return false;
    case ZorModDataLog::ClearChannels:
        // Empty names are skipped, so "3" alone clears nothing and is still answered "3".
        capture().clearChannels(arguments.split(QLatin1Char(','), Qt::SkipEmptyParts));
        replyToControl(request, KS_ANSWER, QString::number(ZorModDataLog::ClearChannels));
        // A cleared series of an object that cannot be sampled says so again.
        if (isRunning())
            nameRefusedObjects();
        return false;
    case ZorModDataLog::LoadFile:
        return loadRecording(request);
    case ZorModDataLog::SwitchMode: {
        const bool toFileMode = arguments.trimmed() == QLatin1String("1");
        // The switch is answered even when the module already is in that mode; then nothing
        // changes and false is returned.
        replyToControl(request, KS_ANSWER, QStringLiteral("%1,%2").arg(ZorModDataLog::SwitchMode).arg(toFileMode ? 1 : 0));
        if (toFileMode == inFileMode())
            return false;
        if (toFileMode)
            requestTransition<FileMode>();
        else
            requestTransition<LiveMode>();
        return true;
    }
    default:
        return false;
    }
}

void Root::reportState(const ZorMessage &request)
{
    replyToControl(request, KS_ANSWER,
                   QStringLiteral("%1,%2,%3,%4")
                       .arg(ZorModDataLog::ReportState)
                       .arg(stateWord())
                       .arg(capture().isRecording() ? 1 : 0)
                       .arg(stateFile()));
    // The shared-ids notice follows the state reply, so a new panel gets both.
    sendSharedIds();
}

QString Root::stateFile() const
{
    // Root's version names the recording file, or nothing while not recording.
    return capture().isRecording() ? capture().recordingFileName() : QString();
}

void Root::startRecording(const ZorMessage &request)
{
    QString error;
    if (capture().startRecording(ZorModDataLog::daqControlArguments(request), error)) {
        // Kept so that a later failure, from a flush or a stop, reaches the sender of this start
        // under its id.
        Root::box().recordingRequest = request;
        ZorMessage answer = request;
        answer.setMsgState(KS_ANSWER);
        answer.setData(QStringLiteral("1"));
        sendToMaster(answer, true);
        // A recording started while sampling names what is not sampled too.
        if (isRunning())
            nameRefusedObjects();
    } else {
        reportRecordingFailure(request, error);
    }
    // Passing the current text in re-derives only the marks, which now show whether recording is
    // on.
    refreshStatus(statusText());
}

void Root::stopRecording(const ZorMessage &request)
{
    QString error;
    if (capture().stopRecording(error)) {
        replyToControl(request, KS_ANSWER, QString::number(ZorModDataLog::StopRecording));
    } else {
        // Told as every failed recording is, to the sender that started it;
        // and as the request's reply.
        reportRecordingFailure(Root::box().recordingRequest, error);
        // A failed stop is told twice: as a recording failure under the starting request, and as
        // this request's KS_FAIL "2,<error>".
        replyToControl(request, KS_FAIL, QString::number(ZorModDataLog::StopRecording) + QLatin1Char(',') + error);
    }
    refreshStatus(statusText());
}

void Root::reportRecordingFailure(const ZorMessage &request, const QString &error)
{
    ZorMessage failure = request;
    failure.setMsgState(KS_FAIL);
    failure.setData(QString::number(ZorModDataLog::StartRecording) + QLatin1Char(',') + error);
    sendToMaster(failure, true);
}

// Runs at the end of every live step. It writes the lines stored since the last call; when that
// fails, the recording has stopped, and the status loses its mark.
void Root::writeRecording()
{
    QString error;
    if (capture().flushRecording(error))
        return;
    reportRecordingFailure(Root::box().recordingRequest, error);
    refreshStatus(statusText());
}

void Root::reportSkippedSamples(const QString &more)
{
    RootData &data = Root::box();
    const int skipped = data.capture.skippedSamples();
    QStringList lines;
    // Sent only when the count changed since the last report. Example: 3 reported and 5 now gives
    // "5 samples skipped so far…"; an unchanged count with no extra text sends nothing.
    if (skipped != data.reportedSkipped) {
        data.reportedSkipped = skipped;
        lines << tr("%1 samples skipped so far: their time is unreadable or earlier than the "
                    "previous sample of their channel.")
                     .arg(skipped);
    }
    // One message: a panel shows the last report whole.
    if (!more.isEmpty())
        lines << more;
    if (!lines.isEmpty())
        sendToMaster(ZorMessage(KM_LOGTEXT, KS_INFO, lines.join(QLatin1Char('\n'))), true);
}

void Root::resetSkippedSamples()
{
    capture().resetSkippedSamples();
    // Both counts are reset together; otherwise a fresh count equal to the old report would never
    // be told.
    Root::box().reportedSkipped = 0;
}

void Root::dropSlaveMessages()
{
    ZorMessage message;
    // States that do not use the gateway empty its queue, so nothing from the slave side waits
    // there for a later state.
    while (module()->getMessage(ZorModule::FromSlaves, message)) {
    }
}

// ---- LiveMode -----------------------------------------------------------------

void LiveMode::init()
{
    ZorDataLogCapture &c = capture();
    // Entering live mode starts from nothing: the series are unregistered, the skip counts are
    // zeroed and the summary clock restarts.
    c.clearAll();
    resetSkippedSamples();
    box().summaryClock.start();
    c.clearTriggered();
    c.setTriggerOn(false);
    QString ignored;
    // A recording still open is closed; a write error at that point is dropped.
    c.stopRecording(ignored);
    requestTransition<LiveIdle>();
}

void LiveMode::exit()
{
    ZorDataLogCapture &c = capture();
    c.clearTriggered();
    c.setTriggerOn(false);
    // The file is closed, so that the next recording starts on a file of its own.
    QString error;
    // Leaving live mode stops the recording. A failure only reaches the debug log, since no
    // request is waiting for an answer.
    if (!c.stopRecording(error))
        qWarning().noquote() << "Data log: last lines of the recording lost:" << error;
}

void LiveMode::takeDaqConfig(const ZorMessage &request)
{
    Root::box().daqConfigText = request.data().toString();
    // From now on, listToSample no longer falls back on the list saved with the project.
    Root::box().daqConfigKnown = true;
}

// ---- LiveIdle -----------------------------------------------------------------

void LiveIdle::entry()
{
    setStatus(0);
    refreshStatus(tr("Idle"));
}

void LiveIdle::step()
{
    // Nothing is sampled in idle, so gateway messages are dropped.
    dropSlaveMessages();
    ZorModule *m = module();
    ZorMessage message;
    while (m->getMessage(ZorModule::FromMaster, message)) {
        if (takeStartOrStop(message)) {
            // A stop in idle is only answered. A start always leads to LiveRunning, even when its
            // answer named refused objects.
            if (message.msgType() == KM_STOP)
                continue;
            requestTransition<LiveRunning>();
            // Returning leaves the rest of the queue for the next cycle, which runs in the new
            // state.
            return;
        }
        if (handleQuery(message))
            continue;
        const int type = message.msgType();
        if (type == KM_DAQ_CONFIG && message.isRequest()) {
            // The panel sends its list as it is edited: a start, whoever
            // asks for it, samples what the panel lists.
            takeDaqConfig(message);
            echoDaqConfig(message);
        } else if (isDaqControlRequest(message)) {
            if (takeControlRequest(message))
                return;
        } else if (type == KM_SETPROPERTY) {
            // A property change may have changed the trigger settings; the refresh reads them
            // again.
            refreshStatus(tr("Idle"));
        }
    }
    // Lines queued while idle, such as those written by the last running cycle, still reach the
    // file.
    writeRecording();
}

// ---- LiveRunning --------------------------------------------------------------

void LiveRunning::entry()
{
    setStatus(101);
    refreshStatus(tr("Live Mode"));
    // The communication is opened first; an empty list is not sent, so the gateway samples nothing
    // until a list comes.
    sendToSlaves(ZorMessage(KM_COMM_OPEN, KS_REQUEST, QString()), true);
    const QString list = listToSample();
    if (!list.isEmpty())
        sendToSlaves(ZorMessage(KM_DAQ_CONFIG, KS_REQUEST, list), true);
}

void LiveRunning::step()
{
    ZorModule *m = module();
    ZorMessage message;
    while (m->getMessage(ZorModule::FromMaster, message)) {
        const int type = message.msgType();
        if (handleQuery(message))
            continue;
        if (takeStartOrStop(message)) {
            if (type == KM_START)
                continue;
            // The gateway is told to stop sampling. The trigger flag is cleared before going idle.
            sendToSlaves(ZorMessage(KM_DAQ_CONFIG, KS_CANCEL, QString()), true);
            capture().clearTriggered();
            requestTransition<LiveIdle>();
            // break, not return: samples already queued from the gateway are still taken and
            // written in this cycle.
            break;
        }
        if (type == KM_DAQ_CONFIG && message.isRequest()) {
            takeDaqConfig(message);
            // The gateway answers it under its id. Named for this module (a
            // remote control's request is), it would take it only without
            // that name.
            ZorMessage down = message;
            down.clearRecipient();
            sendToSlaves(down, true);
        } else if (isDaqControlRequest(message)) {
            if (takeControlRequest(message))
                break;
        } else if (type == KM_SETPROPERTY) {
            refreshStatus(tr("Live Mode"));
        }
    }
    while (m->getMessage(ZorModule::FromSlaves, message)) {
        const int type = message.msgType();
        const int state = message.msgState();
        // The gateway's confirmation of a list: it sets what is sampled and what is refused, and
        // the refused objects get their notes.
        if (type == KM_DAQ_CONFIG && state == KS_ANSWER) {
            takeConfirmedConfiguration(message);
            nameRefusedObjects();
        } else if (type == KM_DAQ_DATA && (state == KS_INFO || state == KS_ANSWER)) {
            takeSamples(message.data().toString());
        }
    }
    writeRecording();
    // Checked after the writing, so that each summary follows the samples of its cycle.
    if (LiveMode::box().summaryClock.elapsed() > SummaryPeriodMs)
        sendSummary();
}

void LiveRunning::takeConfirmedConfiguration(const ZorMessage &answer)
{
    QMap<QString, ZorDaqObject> &objects = Root::box().daqObjects;
    QMap<QString, QString> &refused = Root::box().refused;
    const QString text = answer.data().toString();
    QString confirmed;
    bool newSeries = false;
    // Refusals from an earlier list never outlive a new confirmation.
    refused.clear();
    if (!text.isEmpty()) {
        // The confirmed list is what is sampled now: an object it no longer
        // holds is dropped, so its last value leaves the summary too.
        objects.clear();
        for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const ZorDaqObject object(line);
            const QString channel = object.dataObjectId();
            // Only flagged objects get a series. Unflagged ones are still kept, so their samples
            // pass takeSamples but are stored only if a series already exists.
            if (object.flag() && capture().ensureSeries(channel, false))
                newSeries = true;
            objects.insert(channel, object);
            if (!object.namedRefusal().isEmpty())
                refused.insert(channel, object.namedRefusal());
            confirmed += object.toString() + QLatin1Char('\n');
        }
    } else {
        // An empty confirmation keeps the objects but turns each one off, so that takeSamples and
        // the summary ignore them.
        for (ZorDaqObject &object : objects)
            object.setMonitorMethod(int(ZorDaqObject::Off));
    }
    if (newSeries)
        sendSharedIds();
    // The confirmed list, rebuilt from each object, goes to the panel side under the gateway's
    // answer id. Refused objects turn it into KS_FAIL.
    replyToList(answer, confirmed);
}

void Root::nameRefusedObjects()
{
    const QDateTime now = QDateTime::currentDateTime();
    bool newSeries = false;
    const QMap<QString, QString> &refused = Root::box().refused;
    for (auto it = refused.cbegin(); it != refused.cend(); ++it) {
        // Each refused object gets a series if it had none, and a note stamped now: the reason as
        // its text, NaN as its value. A note refused for its time is not retried.
        newSeries |= capture().ensureSeries(it.key(), false);
        // As a failed sample is: no value, the reason as its text.
        capture().storeNote(it.key(), DataLogSample(it.value(), now, std::numeric_limits<double>::quiet_NaN()));
    }
    if (newSeries)
        sendSharedIds();
}

void LiveRunning::takeSamples(const QString &lines)
{
    const QMap<QString, ZorDaqObject> &objects = Root::box().daqObjects;
    ZorDataLogCapture &c = capture();
    for (const QString &line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Lines whose channel is not among the confirmed objects, or whose object is off, are
        // dropped.
        const QString channel = DataLogSample::channelOfLine(line);
        const auto object = objects.constFind(channel);
        if (object != objects.constEnd() && object->method() != ZorDaqObject::Off)
            c.process(channel, DataLogSample(line));
    }
}

void LiveRunning::sendSummary()
{
    // The clock restarts first, so the period counts from the start of this summary.
    LiveMode::box().summaryClock.start();
    const QMap<QString, ZorDaqObject> &objects = Root::box().daqObjects;
    const ZorDataLogCapture &c = capture();
    QString text;
    // Channels come in the id map's key order. Each line is "channel,time,value\n", for channels
    // with a valid last value whose object is sampled.
    for (auto it = c.channelIds().cbegin(); it != c.channelIds().cend(); ++it) {
        const auto object = objects.constFind(it.key());
        if (object == objects.constEnd() || object->method() == ZorDaqObject::Off)
            continue;
        DataLogSample last;
        if (c.lastValueOf(it.key(), last) && last.isValid())
            text += it.key() + QLatin1Char(',') + last.timeString() + QLatin1Char(',')
                + DataLogSample::formatValue(last.value()) + QLatin1Char('\n');
    }
    sendSharedIds();
    // Sent even when empty, after the ids notice. The skipped-samples report follows.
    sendToMaster(ZorMessage(KM_DAQ_DATA, KS_INFO, text), true);
    reportSkippedSamples();
}

// ---- FileMode -----------------------------------------------------------------

QString FileMode::stateFile() const
{
    // In file mode, the file named is the recording last asked to load, whether it loaded or not.
    return FileMode::box().filePath;
}

void FileMode::init()
{
    QString ignored;
    // File mode never records: a recording still open is closed before the path and error are
    // reset.
    capture().stopRecording(ignored);
    box().filePath.clear();
    box().errorText.clear();
    requestTransition<NotLoaded>();
}

void FileMode::step()
{
    dropSlaveMessages();
    ZorModule *m = module();
    ZorMessage message;
    while (m->getMessage(ZorModule::FromMaster, message)) {
        const int type = message.msgType();
        // A start is refused in file mode and a stop is only answered; both are then done with.
        if (handleQuery(message) || takeStartOrStop(message))
            continue;
        if (type == KM_DAQ_CONFIG && message.isRequest()) {
            echoDaqConfig(message);
        } else if (isDaqControlRequest(message)) {
            if (takeControlRequest(message))
                return;
        } else if (type == KM_SETPROPERTY && propertySet()) {
            return;
        }
    }
}

bool FileMode::loadRecording(const ZorMessage &request)
{
    // The request is kept, so progress, the answer, a failure or a cancel all go out under its id.
    box().filePath = ZorModDataLog::daqControlArguments(request);
    box().loadRequest = request;
    requestTransition<Loading>();
    return true;
}

// ---- NotLoaded ----------------------------------------------------------------

void NotLoaded::entry()
{
    setStatus(1201);
    refreshStatus(tr("No recording loaded"));
}

bool NotLoaded::propertySet()
{
    refreshStatus(tr("No recording loaded"));
    return false;
}

// ---- Loading ------------------------------------------------------------------

void Loading::entry()
{
    setStatus(1202);
    refreshStatus(tr("Loading Log File..."));
    FileModeData &data = FileMode::box();
    data.errorText.clear();
    resetSkippedSamples();
    // Example: "run.csv" pairs with "run.xml". Both files must exist before the series are cleared
    // and the file opened.
    const QString xmlPath = ZorModDataLog::companionPathOf(data.filePath);
    if (!QFileInfo::exists(data.filePath)) {
        // An error found here is acted on by the first step, which moves to FileModeError.
        data.errorText = tr("The requested file %1 was not found.").arg(data.filePath);
    } else if (!QFileInfo::exists(xmlPath)) {
        data.errorText = tr("The required XML file %1 was not found.").arg(xmlPath);
    } else {
        capture().clearAll();
        // Series made during the load are unlimited; exit turns this off again.
        capture().setLoadingFile(true);
        box().file.setFileName(data.filePath);
        // A failed open leaves the file closed, and the step then reports that the file could not
        // be loaded.
        if (box().file.open(QIODevice::ReadOnly))
            box().size = box().file.size();
    }
}

void Loading::exit()
{
    // Runs whether the load ended, failed or was cancelled.
    box().file.close();
    capture().setLoadingFile(false);
}

void Loading::step()
{
    dropSlaveMessages();
    ZorModule *m = module();
    ZorMessage message;
    while (m->getMessage(ZorModule::FromMaster, message)) {
        if (handleQuery(message) || takeStartOrStop(message))
            continue;
        // A cancel is a KM_DAQ_CONTROL "4" with KS_CANCEL, not a request, so it is checked before
        // the request test.
        if (ZorModDataLog::daqControlCode(message) == ZorModDataLog::LoadFile && message.msgState() == KS_CANCEL) {
            // The load's reply says it was cancelled; the cancel itself is
            // sent back too, as a panel expects.
            replyToControl(FileMode::box().loadRequest, KS_CANCEL, QString::number(ZorModDataLog::LoadFile));
            sendToMaster(message, true);
            requestTransition<NotLoaded>();
            return;
        }
        // Other control requests are answered too: refused while loading,
        // but for the state report and file mode (which it is in).
        if (isDaqControlRequest(message))
            takeControlRequest(message);
        else if (message.msgType() == KM_DAQ_CONFIG && message.isRequest())
            echoDaqConfig(message);
    }
    FileModeData &data = FileMode::box();
    // readLines is false when a read gives nothing before the end of the file.
    if (data.errorText.isEmpty() && (!box().file.isOpen() || !readLines()))
        data.errorText = tr("Could not load the log file %1.").arg(data.filePath);
    if (!data.errorText.isEmpty()) {
        requestTransition<FileModeError>();
        return;
    }
    // Only a file read to its end moves on to Loaded.
    if (box().ended)
        requestTransition<Loaded>();
}

// Reads whole chunks of the file and takes line after line out of them,
// until the file ends, the slice's time is up or the test limit of lines
// per cycle is reached.
bool Loading::readLines()
{
    Box &b = box();
    const int lineLimit = dataLog()->linesPerCycle();
    QElapsedTimer slice;
    slice.start();
    int lines = 0;
    while (!b.ended) {
        // b.position is the start of the next line not yet taken; the bytes before it are already
        // handled.
        int end = b.buffer.indexOf('\n', b.position);
        if (end < 0 && !b.file.atEnd()) {
            // Keep the start of a line that the chunk cut.
            b.buffer.remove(0, b.position);
            b.position = 0;
            const QByteArray chunk = b.file.read(LoadChunkBytes);
            if (chunk.isEmpty())
                return false;
            b.buffer += chunk;
            continue;
        }
        // The last line may come without a line end.
        const int next = end < 0 ? b.buffer.size() : end + 1;
        // Trailing CRs are cut, so "x\r\n" gives "x". Empty lines are counted as read but not
        // taken.
        int length = (end < 0 ? b.buffer.size() : end) - b.position;
        const char *line = b.buffer.constData() + b.position;
        while (length > 0 && line[length - 1] == '\r')
            --length;
        if (length > 0)
            takeLine(line, length);
        b.bytesRead += next - b.position;
        b.position = next;
        // With no line end left and the file at its end, the rest is the last line. A file ending
        // in "\n" ends on an empty remainder of length 0.
        b.ended = end < 0;
        reportProgress();
        ++lines;
        if (lineLimit > 0 && lines >= lineLimit)
            break;
        // The clock is read only every LinesPerClockLook lines, so a slice may run a little past
        // LoadSliceMs.
        if (lines % LinesPerClockLook == 0 && slice.elapsed() >= ZorModDataLog::LoadSliceMs)
            break;
    }
    return true;
}

void Loading::takeLine(const char *line, int length)
{
    // Latin-1 on both sides: the recorder writes its lines the same way.
    const QString text = QString::fromLatin1(line, length);
    capture().process(DataLogSample::channelOfLine(text), DataLogSample(text));
}

void Loading::reportProgress()
{
    Box &b = box();
    if (b.size <= 0)
        return;
    // Sent only when the whole percent changes. Example: 524288 of 2097152 bytes gives 25. An
    // empty file sends no progress.
    const int percent = int(b.bytesRead * 100 / b.size);
    if (percent == b.lastPercent)
        return;
    b.lastPercent = percent;
    // The progress carries the load request's id: a remote control in
    // client mode lets it through as news of what its side asked for, where
    // a notice of its own would be judged as a file command.
    ZorMessage progress = FileMode::box().loadRequest;
    progress.setMsgState(KS_INFO);
    progress.setData(QStringLiteral("%1,%2,%3,%4")
                         .arg(ZorModDataLog::LoadFile)
                         .arg(b.bytesRead)
                         .arg(b.size)
                         .arg(percent));
    sendToMaster(progress, true);
}

// ---- Loaded -------------------------------------------------------------------

void Loaded::entry()
{
    setStatus(201);
    refreshStatus(tr("Recording Loaded"));
    const FileModeData &data = FileMode::box();
    ZorMessage answer = data.loadRequest;
    answer.setMsgState(KS_ANSWER);
    // Example: "4,/d/run.csv,/d/run.xml".
    answer.setData(QStringLiteral("%1,%2,%3").arg(ZorModDataLog::LoadFile).arg(data.filePath, ZorModDataLog::companionPathOf(data.filePath)));
    sendToMaster(answer, true);
    sendSharedIds();
    const int nonFinite = capture().nonFiniteValues();
    QString nonFiniteText;
    if (nonFinite == 1)
        nonFiniteText = tr("1 value of the recording is no finite number (inf or nan): it is drawn as a gap "
                           "and left out of the value scale.");
    else if (nonFinite > 1)
        nonFiniteText = tr("%1 values of the recording are no finite number (inf or nan): they are drawn as "
                           "gaps and left out of the value scale.")
                            .arg(nonFinite);
    // The non-finite count goes out in the same log message as the skipped-samples report.
    reportSkippedSamples(nonFiniteText);
}

bool Loaded::propertySet()
{
    refreshStatus(tr("Log file loaded"));
    // Any property change after a load leads here. Returning true ends the cycle's reading.
    requestTransition<LoadedTriggersModified>();
    return true;
}

void LoadedTriggersModified::entry()
{
    setStatus(1203);
    refreshStatus(tr("Triggers config. changed - please reload file"));
}

// ---- FileModeError ------------------------------------------------------------

void FileModeError::entry()
{
    setStatus(2200);
    refreshStatus(tr("Log Viewer Error"));
    ZorMessage failure = FileMode::box().loadRequest;
    failure.setMsgState(KS_FAIL);
    // The load request gets KS_FAIL "4,<error>" with the reason that was found.
    failure.setData(QString::number(ZorModDataLog::LoadFile) + QLatin1Char(',') + FileMode::box().errorText);
    sendToMaster(failure, true);
}

} // namespace DataLogStates
