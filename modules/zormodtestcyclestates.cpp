/*
 * Runs the test-cycle module as a chain of states. Idle waits for the master's drive start or
 * homing start and answers it. Initializing starts every linked drive and waits the module's init
 * time, then Homing sends every drive to position 0, or Cycling moves the drives one after another
 * between Position1 and Position2. All states share Root's box, which holds the run's labels,
 * counters, timers and report lines: Idle sets homingRequested, and Initializing resets everything
 * else. Each state empties or reads the queue from the slaves every cycle, answers stops and stray
 * starts from the master, and ends in Idle.
 */
#include "zormodtestcyclestates.h"

#include "zorenableddrives.h"
#include "zormodtestcycle.h"
#include "zormovefailure.h"

#include <QDateTime>
#include <QFile>
#include <QTextStream>

namespace TestCycle {

namespace {

const int HomingMethod = 35;
// Waited after the homing mode is set before the target and the homing start are sent, and waited
// again after they are sent before Homing returns to Idle.
const int HomingPauseMs = 1000;
// After a stop request, the run ends this long after the Position 2 half cycle's CycleTime2 has
// run out.
const int FinalWaitMs = 1000;
// Added only to the length of the run's first half cycle, so for example CycleTime1=2000 gives
// 7000 ms.
const int FirstHalfCycleExtraMs = 5000;
// Sent as the data of KM_SET_PROFILE_MODE; HomingMethod goes with the homing start request.
const int ProfilePositionMode = 1;
const int HomingMode = 6;

// %1 is the count of cycles begun. The columns match the fields that updateReportLine writes for
// each drive.
const QString HeaderLine = QStringLiteral(
    "Test Cycle Count\t%1\nDrive\t# Positions\t# Accepted\t# Errors\t# Skipped (previous target not reached)");

ZorModTestCycle *testCycle(ZorModule *module)
{
    return static_cast<ZorModTestCycle *>(module);
}

} // namespace

// --- Root --------------------------------------------------------------------------

void Root::init()
{
    // Every start of the machine begins in Idle.
    requestTransition<Idle>();
}

QString Root::timeStamp()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Ends with a newline, so that the report text put after it starts on its own line.
    return QStringLiteral("%1\t%2\n").arg(now.date().toString(Qt::ISODate), now.time().toString(Qt::ISODate));
}

QString Root::reportText() const
{
    // The header line comes first, then one line per drive, in the order of driveLabels.
    return box().reportLines.join(QLatin1Char('\n'));
}

void Root::resetCycleData()
{
    // Idle sets homingRequested just before Initializing resets the box, so the flag is carried
    // over; without this, every run would start as a test cycle.
    const bool homing = box().homingRequested;
    box() = Box();
    box().homingRequested = homing;
}

int Root::intProperty(const QString &name) const
{
    const QString text = property(name).trimmed();
    bool ok = false;
    const int value = text.toInt(&ok);
    // An integer text is read as is. Any other text is read as a double and cut toward zero, so
    // "12.7" gives 12, and an empty or non-numeric text gives 0.
    return ok ? value : int(text.toDouble());
}

double Root::floatProperty(const QString &name) const
{
    return property(name).trimmed().toDouble();
}

void Root::sendToAllDrives(int type, const QVariant &data)
{
    // No recipient is set on the request, unlike commandNextDrive's moves.
    sendToSlaves(ZorMessage(type, KS_REQUEST, data));
}

bool Root::isStop(const ZorMessage &message)
{
    // Only requests count, whether a drive stop or a general stop.
    return message.isRequest() && (message.msgType() == KM_DRIVE_STOP || message.msgType() == KM_STOP);
}

bool Root::isStopOfAllDrives(const ZorMessage &message)
{
    // The states treat this kind of stop as the stop of all drives and end at once. Other stops
    // end a running cycle only at Position 2.
    return isStop(message) && message.isDriveStop();
}

QString Root::unreachableDrive() const
{
    const ZorModule *m = module();
    if (!m)
        return QString();
    // The QMap walks the labels in sorted order, so the first drive that cannot be reached gives
    // the reason. There is no reason when there is no module or no slave.
    const QMap<QString, QString> slaves = m->slaveTypes();
    for (auto it = slaves.cbegin(); it != slaves.cend(); ++it) {
        const QString why = ZorEnabledDrives::unreachable(m->itemModel(), it.key(), ZorEnabledDrives::Asker::Run);
        if (!why.isEmpty())
            return tr("%1 cannot be reached: %2").arg(it.key(), why);
    }
    return QString();
}

void Root::sayStopped(const QString &why)
{
    // Goes to the log only; the status text is left as it is.
    sendToMaster(ZorMessage(KM_LOGTEXT, KS_INFO, tr("Test cycle stopped: %1").arg(why)));
}

void Root::stoppedComingUp(const QString &why)
{
    setStatusText(tr("Test cycle stopped: %1").arg(why));
    sayStopped(why);
}

// Answers requests that never change the state. KM_START always fails with a hint. While a run is
// going, a repeated start is answered without effect; while it is not, a stop is answered. Returns
// false for everything else, which the callers then ignore or handle. The message is taken by
// value, so the caller's copy keeps its state.
bool Root::replyInPassing(ZorMessage message, bool running)
{
    if (!message.isRequest())
        return false;
    const int type = message.msgType();
    if (type == KM_START) {
        message.setData(tr("A test cycle starts with KM_DRIVE_START or KM_DRIVE_START_HOMING."));
        message.setMsgState(KS_FAIL);
    } else if ((running && (type == KM_DRIVE_START || type == KM_DRIVE_START_HOMING))
               || (!running && isStop(message))) {
        message.setMsgState(KS_ANSWER);
    } else {
        return false;
    }
    sendToMaster(message);
    return true;
}

// --- Idle --------------------------------------------------------------------------

void Idle::entry()
{
    setStatus(0);
}

QString Idle::startRefusal(bool homing) const
{
    // An empty text means the start may go ahead. Cycle times are checked only for a test cycle,
    // because homing never reads them.
    if (module()->slaveTypes().isEmpty())
        return homing ? tr("No drives to home: link drives to the test cycle")
                      : tr("No drives to cycle: link drives to the test cycle");
    if (!homing && (intProperty(QStringLiteral("CycleTime1")) <= 0 || intProperty(QStringLiteral("CycleTime2")) <= 0))
        return tr("Cycle times must be above 0 ms");
    return QString();
}

void Idle::cycle()
{
    ZorModule *m = module();
    m->clearInQueue(ZorModule::FromSlaves);
    ZorMessage message;
    while (m->getMessage(ZorModule::FromMaster, message)) {
        // Requests other than the two starts are dropped without an answer.
        if (!message.isRequest() || replyInPassing(message, false))
            continue;
        const bool start = message.msgType() == KM_DRIVE_START;
        const bool homing = message.msgType() == KM_DRIVE_START_HOMING;
        if (!start && !homing)
            continue;
        // A start that cannot run is answered, so that the panel returns to
        // its idle look and says why.
        const QString refusal = startRefusal(homing);
        if (!refusal.isEmpty()) {
            setStatusText(refusal);
            message.setMsgState(KS_FAIL);
            message.setData(refusal);
            sendToMaster(message);
            continue;
        }
        Root::box().homingRequested = homing;
        message.setMsgState(KS_ANSWER);
        sendToMaster(message);
        requestTransition<Initializing>();
        // The master's messages not yet read stay queued, and Initializing's first cycle reads
        // them.
        return;
    }
}

// --- Initializing ------------------------------------------------------------------

void Initializing::entry()
{
    // A new run starts from nothing: no count, label or stop request of the
    // previous run is carried over.
    resetCycleData();
    if (Root::box().homingRequested) {
        // Status 1001 marks a homing start and 1000 a test-cycle start.
        setStatus(1001);
        setStatusText(tr("Init Homing"));
    } else {
        setStatus(1000);
        setStatusText(tr("Init Test Cycle"));
    }
    // Measures the init wait that ends this state.
    Root::box().phaseTimer.start();
    sendToAllDrives(KM_DRIVE_START);
}

void Initializing::cycle()
{
    ZorModule *m = module();
    m->clearInQueue(ZorModule::FromSlaves);
    ZorMessage message;
    while (m->getMessage(ZorModule::FromMaster, message)) {
        if (isStop(message)) {
            // Whose stop it is is read off the request, before it becomes
            // its answer.
            const bool allDrives = isStopOfAllDrives(message);
            sendToAllDrives(KM_DRIVE_STOP);
            message.setMsgState(KS_ANSWER);
            sendToMaster(message);
            stoppedComingUp(allDrives ? tr("the stop of all drives (Esc, F12 or Stop Drives)")
                                 : tr("stopped as asked while the drives came up"));
            requestTransition<Idle>();
            return;
        }
        replyInPassing(message, true);
    }
    // The drives' start may open their interface first; once each drive
    // reached its bus, a bus that closes or is lost ends the run.
    const QString unreachable = unreachableDrive();
    // If no drive is ever reachable, the init wait still runs out, and the next state's own
    // reachability check ends the run.
    if (unreachable.isEmpty()) {
        Root::box().busSeen = true;
    } else if (Root::box().busSeen) {
        sendToAllDrives(KM_DRIVE_STOP);
        stoppedComingUp(unreachable);
        requestTransition<Idle>();
        return;
    }
    // Once the init wait has run out, the state moves to Homing or Cycling according to the flag
    // kept through the reset.
    if (Root::box().phaseTimer.elapsed() >= testCycle(m)->initWaitMs()) {
        if (Root::box().homingRequested)
            requestTransition<Homing>();
        else
            requestTransition<Cycling>();
    }
}

// --- Homing ------------------------------------------------------------------------

void Homing::entry()
{
    setStatus(2);
    setStatusText(tr("Homing all Drives (Pos = 0)"));
    // The drives get the homing mode first; the target and the homing start follow only after
    // HomingPauseMs.
    sendToAllDrives(KM_SET_PROFILE_MODE, HomingMode);
    box().clock.start();
}

void Homing::exit()
{
    // Every way out of Homing stops the drives, including its normal end after the second pause.
    sendToAllDrives(KM_DRIVE_STOP);
}

void Homing::cycle()
{
    module()->clearInQueue(ZorModule::FromSlaves);
    // A stop, and a bus that closes or is lost, end the homing at once: no
    // homing is asked for after it (the exit stops the drives).
    ZorMessage message;
    while (module()->getMessage(ZorModule::FromMaster, message)) {
        if (isStop(message)) {
            const bool allDrives = isStopOfAllDrives(message);
            message.setMsgState(KS_ANSWER);
            sendToMaster(message);
            stoppedComingUp(allDrives ? tr("the stop of all drives (Esc, F12 or Stop Drives)")
                                 : tr("homing stopped as asked"));
            requestTransition<Idle>();
            return;
        }
        replyInPassing(message, true);
    }
    const QString unreachable = unreachableDrive();
    if (!unreachable.isEmpty()) {
        stoppedComingUp(unreachable);
        requestTransition<Idle>();
        return;
    }
    // The clock times two pauses in turn. The first ends by sending the requests and restarting
    // the clock. The second ends in Idle, without waiting for the drives' answers, because that
    // queue is emptied each cycle.
    if (box().clock.elapsed() < HomingPauseMs)
        return;
    if (!box().requestsSent) {
        sendToAllDrives(KM_SETPROPERTY, QStringLiteral("TargetPosition=0"));
        sendToAllDrives(KM_DRIVE_START_HOMING, HomingMethod);
        box().requestsSent = true;
        box().clock.restart();
        return;
    }
    requestTransition<Idle>();
}

// --- Cycling -----------------------------------------------------------------------

void Cycling::entry()
{
    Root::Box &c = Root::box();
    setStatus(1);
    setStatusText(tr("Test Cycle Running"));
    sendToAllDrives(KM_SET_PROFILE_MODE, ProfilePositionMode);
    // The file name has no directory, so the file lands in the process's working directory.
    c.statsFileName = QStringLiteral("testcycle_stats_%1.txt")
                          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hh_mm_ss")));
    const QMap<QString, QString> slaves = module()->slaveTypes();
    c.driveCount = slaves.size();
    if (c.driveCount == 0)
        return;   // cycle() sends the module back to Idle
    const int time1 = intProperty(QStringLiteral("CycleTime1"));
    const int time2 = intProperty(QStringLiteral("CycleTime2"));
    // The shorter cycle time is split over twice the drive count. For example, 2000 and 3000 ms
    // with 4 drives give 250 ms, so drive k moves at k*250 ms. Integer division gives 0 when the
    // time is below twice the count, and then all drives move in successive cycles.
    c.stepIntervalMs = (time1 < time2 ? time1 : time2) / (2 * c.driveCount);
    // Starting at 2, with a half cycle due, makes the first cycle count cycle 1 and switch to
    // Position 1.
    c.positionIndex = 2;
    c.cycleCount = 0;
    c.firstHalfCycle = true;
    c.halfCycleDue = true;
    c.stopRequested = false;
    c.driveLabels.clear();
    c.positionsSent.clear();
    c.accepted.clear();
    c.errors.clear();
    c.skipped.clear();
    c.minimum.clear();
    c.maximum.clear();
    // Index 0 is the header; drive i's line is at i+1.
    c.reportLines = QStringList{HeaderLine.arg(0)};
    for (auto it = slaves.cbegin(); it != slaves.cend(); ++it) {
        c.driveLabels.append(it.key());
        c.positionsSent.append(0);
        c.accepted.append(0);
        c.errors.append(0);
        c.skipped.append(0);
        c.minimum.append(QString());
        c.maximum.append(QString());
        c.reportLines.append(QString());
        updateReportLine(c.driveLabels.size() - 1);
    }
    setStatusText(timeStamp() + QStringLiteral("Init ") + reportText());
    // The limits are asked for so that a failed move can be logged with them; takeAnswers stores
    // the replies.
    for (const char *name : {"TargetPositionMin", "TargetPositionMax"})
        sendToAllDrives(KM_GETPROPERTY, QString::fromLatin1(name));
}

void Cycling::exit()
{
    sendToAllDrives(KM_DRIVE_STOP);
}

void Cycling::cycle()
{
    Root::Box &c = Root::box();
    if (c.driveCount == 0) {
        // The drives were unlinked while the run started.
        const QString reason = tr("No drives to cycle: link drives to the test cycle");
        setStatusText(reason);
        sendToMaster(ZorMessage(KM_LOGTEXT, KS_INFO, reason));
        requestTransition<Idle>();
        return;
    }
    // The drives' answers are taken before the requests and the bus are
    // looked at: a refusal that a stop or a closing bus caused was given
    // after that stop reached this module's queue, or after the bus said
    // so, and is then seen with it.
    const QList<ZorMessage> answers = takeAnswers();
    QString endNow = readStopRequests();
    if (endNow.isEmpty())
        endNow = unreachableDrive();
    if (!endNow.isEmpty()) {
        // On an early end, only accepted moves are counted, so refusals caused by the stop or the
        // lost bus are not counted as errors.
        countAnswers(answers, true);
        endRun(endNow);
        return;
    }
    countAnswers(answers);
    // False while a stop waits at Position 2 or once the run has ended.
    if (!beginHalfCycleIfDue())
        return;
    const QString timeName = QStringLiteral("CycleTime%1").arg(c.positionIndex);
    // The property is read each cycle, so a changed cycle time takes effect in the running half
    // cycle.
    const qint64 halfCycleMs = qint64(intProperty(timeName)) + (c.firstHalfCycle ? FirstHalfCycleExtraMs : 0);
    // At most one drive is commanded per cycle, each once the timer passes its slot. The half
    // cycle ends only after every drive was sent its move and the length has run out.
    if (c.nextDrive < c.driveCount) {
        if (c.phaseTimer.elapsed() >= qint64(c.stepIntervalMs) * c.nextDrive)
            commandNextDrive();
    } else if (c.phaseTimer.elapsed() > halfCycleMs) {
        c.halfCycleDue = true;
        c.firstHalfCycle = false;
    }
}

QString Cycling::readStopRequests()
{
    ZorMessage message;
    QString endNow;
    while (module()->getMessage(ZorModule::FromMaster, message)) {
        if (isStopOfAllDrives(message)) {
            message.setMsgState(KS_ANSWER);
            sendToMaster(message);
            endNow = tr("the stop of all drives (Esc, F12 or Stop Drives)");
        } else if (isStop(message)) {
            setStatus(1002);
            setStatusText(tr("Stopping at Position 2"));
            Root::box().stopRequested = true;
            message.setMsgState(KS_ANSWER);
            sendToMaster(message);
        } else {
            replyInPassing(message, true);
        }
    }
    return endNow;
}

void Cycling::endRun(const QString &why)
{
    writeStatistics();
    setStatusText(timeStamp() + QStringLiteral("Final ") + reportText());
    sayStopped(why);
    // The exit stops the drives.
    requestTransition<Idle>();
}

QList<ZorMessage> Cycling::takeAnswers()
{
    Root::Box &c = Root::box();
    QList<ZorMessage> moves;
    ZorMessage message;
    while (module()->getMessage(ZorModule::FromSlaves, message)) {
        // A reply reads "name=value". Only its first part is the name, so
        // "TargetPositionMax=1000.5" stores "1000.5". Replies from the network are not matched to
        // any drive.
        if (message.msgType() == KM_GETPROPERTY && message.isAnswer()) {
            // A reply to a peer's request carries the peer's origin text.
            const int drive = message.fromNetwork() ? -1 : c.driveLabels.indexOf(message.origin());
            const QString text = message.data().toString();
            const QString name = text.section(QLatin1Char('='), 0, 0);
            if (drive >= 0 && name == QLatin1String("TargetPositionMin"))
                c.minimum[drive] = text.section(QLatin1Char('='), 1);
            else if (drive >= 0 && name == QLatin1String("TargetPositionMax"))
                c.maximum[drive] = text.section(QLatin1Char('='), 1);
            continue;
        }
        // All other messages from the slaves are dropped.
        if (message.msgType() == KM_DRIVE_GO_TO_EXTENDED && !message.isRequest())
            moves << message;
    }
    return moves;
}

void Cycling::countAnswers(const QList<ZorMessage> &answers, bool onlyAccepted)
{
    Root::Box &c = Root::box();
    for (const ZorMessage &message : answers) {
        // An answer is matched to its drive by the recipient label that commandNextDrive set on
        // the request.
        const int drive = c.driveLabels.indexOf(message.recipient());
        if (drive < 0 || (onlyAccepted && message.msgState() != KS_ANSWER))
            continue;
        // KS_CANCEL means the previous target was not reached (the header's Skipped column); any
        // state other than KS_ANSWER or KS_CANCEL counts as an error.
        if (message.msgState() == KS_ANSWER) {
            ++c.accepted[drive];
        } else if (message.msgState() == KS_CANCEL) {
            ++c.skipped[drive];
        } else {
            ++c.errors[drive];
            reportFailedMove(drive, message);
        }
        updateReportLine(drive);
    }
}

void Cycling::reportFailedMove(int drive, const ZorMessage &answer)
{
    const Root::Box &c = Root::box();
    // The first comma field is the position that moveText wrote.
    const QString target = answer.data().toString().section(QLatin1Char(','), 0, 0);
    sendToMaster(ZorMessage(KM_LOGTEXT, KS_INFO,
                            ZorMoveFailure::text(c.driveLabels.at(drive), target, answer.msgState(),
                                                 c.minimum.at(drive), c.maximum.at(drive))));
}

bool Cycling::beginHalfCycleIfDue()
{
    Root::Box &c = Root::box();
    if (!c.halfCycleDue)
        return true;
    if (c.stopRequested && c.positionIndex == 2) {
        const int time2 = intProperty(QStringLiteral("CycleTime2"));
        // The phase timer restarted when Position 2 began, so the end comes FinalWaitMs after that
        // half cycle's own length.
        if (c.phaseTimer.elapsed() >= qint64(time2) + FinalWaitMs) {
            writeStatistics();
            setStatusText(timeStamp() + QStringLiteral("Final ") + reportText());
            // "Stopping at Position 2" is over.
            sendToMaster(ZorMessage(KM_LOGTEXT, KS_INFO, tr("Test cycle stopped at Position 2")));
            sendToAllDrives(KM_DRIVE_STOP);
            requestTransition<Idle>();
        }
        return false;
    }
    // Statistics and the cycle count move on when a Position 2 half cycle ends, and once at the
    // start.
    if (c.positionIndex == 2) {
        writeStatistics();
        setStatusText(timeStamp() + reportText());
        ++c.cycleCount;
        updateHeaderLine();
    }
    c.halfCycleDue = false;
    // Switches 1 to 2 and 2 to 1.
    c.positionIndex = 3 - c.positionIndex;
    c.nextDrive = 0;
    c.phaseTimer.restart();
    return true;
}

void Cycling::commandNextDrive()
{
    Root::Box &c = Root::box();
    // The index moves on even when the drive is passed over, so an unlinked drive's counts stay as
    // they were.
    const int drive = c.nextDrive++;
    // The slaves may have been relinked since the run began: a drive that is
    // no longer linked is passed over rather than addressed blindly.
    const QString label = c.driveLabels.at(drive);
    if (!module()->slaveTypes().contains(label))
        return;
    ZorMessage move(KM_DRIVE_GO_TO_EXTENDED, KS_REQUEST, moveText());
    move.setRecipient(label);
    sendToSlaves(move);
    ++c.positionsSent[drive];
    updateReportLine(drive);
}

QString Cycling::moveText() const
{
    const int n = Root::box().positionIndex;
    // For example, Position1=12.5 with CheckTargetReached 1 gives "12.500,t". With
    // UseProfileParameters set, Velocity, Acceleration and Deceleration follow, as in
    // "12.500,t,100,200,200".
    const QString position = QString::number(floatProperty(QStringLiteral("Position%1").arg(n)), 'f', 3);
    const QString flags = intProperty(QStringLiteral("CheckTargetReached")) > 0 ? QStringLiteral("t") : QString();
    if (intProperty(QStringLiteral("UseProfileParameters")) <= 0)
        return position + QLatin1Char(',') + flags;
    return QStringLiteral("%1,%2,%3,%4,%5")
        .arg(position, flags)
        .arg(intProperty(QStringLiteral("Velocity%1").arg(n)))
        .arg(intProperty(QStringLiteral("Acceleration%1").arg(n)))
        .arg(intProperty(QStringLiteral("Deceleration%1").arg(n)));
}

void Cycling::updateReportLine(int drive)
{
    Root::Box &c = Root::box();
    // The fields are in the same order as the HeaderLine columns.
    c.reportLines[drive + 1] = QStringList{c.driveLabels.at(drive), QString::number(c.positionsSent.at(drive)),
                                           QString::number(c.accepted.at(drive)),
                                           QString::number(c.errors.at(drive)),
                                           QString::number(c.skipped.at(drive))}
                                   .join(QLatin1Char('\t'));
}

void Cycling::updateHeaderLine()
{
    Root::box().reportLines[0] = HeaderLine.arg(Root::box().cycleCount);
}

void Cycling::writeStatistics()
{
    // Written only when DebugMode is above 0. Each write truncates the file, so it holds the
    // latest snapshot; if the file cannot be opened, nothing is written.
    if (intProperty(QStringLiteral("DebugMode")) <= 0)
        return;
    QFile file(Root::box().statsFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out << timeStamp() << reportText();
}

} // namespace TestCycle
