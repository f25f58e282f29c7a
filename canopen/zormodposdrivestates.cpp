// The drive's root with the request handling that Idle and Error share, and
// the states Idle, Startup and Error.
#include <QDebug>
#include "zormodposdrivestates.h"

#include "zorbabelfish.h"
#include "zordriveprofile.h"
#include "zorenableddrives.h"
#include "zormodposdrive.h"

#include <QDebug>

namespace ZorNodeStates {

namespace {

bool isObjectList(int type)
{
    return type == KM_OBJLIST_WRITE || type == KM_OBJLIST_READ;
}

bool isFinal(int state)
{
    return state != KS_REQUEST && state != KS_WAITING && state != KS_INFO;
}

// The serial number field of a node parameter request ("read" or a number).
void takeSerial(ZorModPosDrive::NodeParameters &d, const QString &field)
{
    const QString serial = field.trimmed().toLower();
    d.readSerial = serial == QLatin1String("read");
    d.serialNumber = d.readSerial ? 0 : ZorBabelFish::stringToULong(serial);
    d.identity[0] = d.identity[1] = d.identity[2] = 0;
}

} // namespace

// ---- DriveRoot ------------------------------------------------------------------

void DriveRoot::entry()
{
    Box &d = box();
    d.actualPosition = 0.0;
    d.actualPositionRead = false;
    d.actualVelocity = 0;
    d.statusWord = 0;
    d.controlWord = 0;
    d.lastStatusAnswer.start();
    d.scriptStatus = -1;
    d.scriptOutputLine.clear();
    d.scriptOutputSource = QStringLiteral("0");
    // The drive writes an entered access key itself (checkAccessKey).
    NodeRoot::box().accessKeyOnChange = false;
}

void DriveRoot::init()
{
    setContinuation<Error>(Failed);
    setContinuation<Idle>(Fallback);
}

void DriveRoot::cycle()
{
    // Only once, right after the module started: a key stored with the
    // project is not written behind the user's back.
    if (ZorModPosDrive *m = drive())
        m->forgetAccessKey();
    setProperty(QStringLiteral("AccessKeySet"), QString(), false);
    // The bus is listened to from the start: a drive's own script prints
    // through emergencies whether or not the drive was started from here.
    // Communication counts as open only once CommInit has opened it.
    sendToSlaves(ZorMessage(KM_COMM_OPEN, KS_REQUEST, QString()), true);
    requestTransition<Idle>();
}

ZorModPosDrive *DriveRoot::drive() const
{
    return qobject_cast<ZorModPosDrive *>(module());
}

ZorModPosDrive::NodeParameters &DriveRoot::nodeParameters() const
{
    return drive()->nodeParameters;
}

QList<ZorMessage> &DriveRoot::deferredRequests() const
{
    return drive()->deferredRequests;
}

int DriveRoot::driveTiming(int which) const
{
    const ZorModPosDrive *m = drive();
    return m ? m->driveTiming(ZorModPosDrive::DriveTiming(which)) : 0;
}

int DriveRoot::intProperty(const char *name) const
{
    bool ok = false;
    const int value = property(QLatin1String(name)).trimmed().toInt(&ok);
    return ok ? value : 0;
}

double DriveRoot::doubleProperty(const char *name) const
{
    bool ok = false;
    const double value = property(QLatin1String(name)).trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

void DriveRoot::makePending(const ZorMessage &request)
{
    NodeRoot::Box &b = NodeRoot::box();
    const int state = b.pendingCommand.msgState();
    if (b.pendingCommand.msgType() != KM_UNDEFINED && (state == KS_REQUEST || state == KS_WAITING))
        answerRequest(b.pendingCommand, KS_REJECT);
    b.pendingCommand = request;
}

void DriveRoot::noteOnStops(const QString &note)
{
    ZorMessage &pending = NodeRoot::box().pendingCommand;
    if (pending.isRequest() && (pending.msgType() == KM_STOP || pending.msgType() == KM_DRIVE_STOP))
        pending.setData(note);
    for (ZorMessage &stop : box().repeatedStops)
        stop.setData(note);
}

void DriveRoot::noteOnStopsOrKeep(const QString &note)
{
    const ZorMessage &pending = NodeRoot::box().pendingCommand;
    const bool stopPending =
        pending.isRequest() && (pending.msgType() == KM_STOP || pending.msgType() == KM_DRIVE_STOP);
    if (stopPending || !box().repeatedStops.isEmpty())
        noteOnStops(note);
    else
        box().leftForStop = note;
}

QString DriveRoot::stopFailureText() const
{
    const int node = nodeId();
    if (node < 1 || node > 127)
        return tr("no node id to send the stop to (NodeId %1)").arg(property(QStringLiteral("NodeId")).trimmed());
    return tr("the drive did not take the stop");
}

void DriveRoot::answerRequest(ZorMessage request, int state, const QVariant &data)
{
    request.setMsgState(state);
    if (data.isValid())
        request.setData(data);
    sendToMaster(request, true);
}

void DriveRoot::rejectHeldRequests()
{
    for (const ZorMessage &held : qAsConst(box().heldRequests))
        rejectRequest(held);
    box().heldRequests.clear();
}

DriveRoot::Outcome DriveRoot::handleDriveRequest(const ZorMessage &request)
{
    ZorModPosDrive::NodeParameters &d = nodeParameters();
    switch (request.msgType()) {
    case KM_START:
    case KM_DRIVE_START: {
        // A drive owed its stop on a bus this module no longer reaches is
        // not left behind for another one.
        const QString gone = ZorEnabledDrives::busGone(module());
        if (!gone.isEmpty() && ZorEnabledDrives::hasFailed(module())) {
            answerRequest(request, KS_FAIL, tr("the stop of its drive is owed: %1").arg(gone));
            return Handled;
        }
        makePending(request);
        setContinuation<Startup>(Opened);
        requestTransition<CommInit>();
        return Leaving;
    }
    case KM_STOP:
    case KM_DRIVE_STOP:
        if (machine().inState<Error>() && NodeRoot::box().commOpen && nodeId() != 0
            && ZorEnabledDrives::busGone(module()).isEmpty()) {
            // The stop sequence sent from here for an earlier stop goes on
            // (a second one would cut it): this stop is answered with it.
            if (box().errorStop.msgType() == KM_INTERVIEW) {
                box().repeatedStops << request;
                return Handled;
            }
            // The drive may have been left enabled: the stop sequence goes
            // out (again), and only the drive's taking it leads to Idle.
            // The mode it runs in is not known here: the target velocity is
            // zeroed as well.
            makePending(request);
            cancelGatewayInterviews(true);
            box().errorStop = ZorMessage(KM_INTERVIEW, KS_REQUEST, ZorDriveProfile::stopInterview(nodeId(), true));
            sendStop(box().errorStop);
            return Handled;
        }
        makePending(request);
        if (nodeId() != 0) {
            // Whatever this module did, its drive may be enabled.
            requestTransition<Stopping>();
            return Leaving;
        }
        NodeRoot::box().resultShown = false;
        setStatusText(tr("Idle"));
        setStatus(StatusIdle);
        answerPendingCommand(true);
        requestTransition<Idle>();
        return Leaving;
    case KM_DRIVE_NEW_ID:
    case KM_DRIVE_NEW_COMM_PARAMETERS: {
        const QString data = request.data().toString();
        const QString first = data.section(QLatin1Char(','), 0, 0).trimmed();
        const bool newId = request.msgType() == KM_DRIVE_NEW_ID;
        d.newNodeId = newId ? quint8(ZorBabelFish::stringToUShort(first)) : 0;
        d.newBitRate = newId ? 0 : ZorBabelFish::fromSuffixedStrToNumber(first);
        takeSerial(d, data.section(QLatin1Char(','), 1, 1));
        // A global change addresses whatever LSS slave is there, also one
        // without a node id: opening communication does not go looking for
        // the drive's node id first (its scan resets every node).
        if (!d.readSerial && d.serialNumber == 0)
            NodeRoot::box().autoIdEnabled = false;
        return enterMaintenance<ChangeNodeParameters>(request);
    }
    case KM_DRIVE_RESET: {
        const int what = request.data().toInt();
        if (what == 2)
            return enterMaintenance<ResetToFactory>(request);
        if (what == 1)
            return enterMaintenance<StartApplication>(request);
        // Stays pending: the next state entered answers it.
        makePending(request);
        return Handled;
    }
    case KM_DRIVE_DOWNLOAD_START:
        return enterMaintenance<Downloading>(request);
    default:
        return NotHandled;
    }
}

DriveRoot::Outcome DriveRoot::handleCommonRequest(const ZorMessage &request)
{
    if (request.msgType() == KM_MASTER_OUT) {
        ZorMessage out(request.data().toString(), 1);
        // What a peer wrapped stays a peer's message: the bounds on what
        // the network may create apply to it as to the wrapper.
        out.setFromNetwork(request.fromNetwork());
        sendToSlaves(out, !out.hasOrigin());
        // Handed on: what it carries gets its own replies.
        answerRequest(request, KS_ANSWER);
        return Handled;
    }
    if (request.msgType() == KM_SCRIPT_CONTROL)
        return handleScriptControl(request);
    if (!isObjectList(request.msgType()))
        return NotHandled;
    queueObjectList(request);
    if (!NodeRoot::box().commOpen || nodeId() == 0) {
        // Back here once communication is open; the list waits in the queue.
        comeBackAfterComm();
        requestTransition<CommInit>();
        return Leaving;
    }
    return Handled;
}

bool DriveRoot::readRequests()
{
    ZorMessage message;
    while (!deferredRequests().isEmpty() && NodeRoot::box().commOpen && nodeId() != 0) {
        if (handleCommonRequest(deferredRequests().takeFirst()) == Leaving)
            return false;
    }
    while (module()->getMessage(ZorModule::FromMaster, message)) {
        if (!message.isRequest())
            continue;
        // What the last download left is the answer of the stop that
        // comes next, whatever that stop then does. Once the module took
        // anything else for its drive (a start, a list, another download)
        // it may no longer hold; a request refused here changes nothing
        // (the window's stop sends the send sequences' stop to every
        // module, ahead of the drives' stop).
        QString &left = box().leftForStop;
        if (!left.isEmpty() && (message.msgType() == KM_STOP || message.msgType() == KM_DRIVE_STOP)) {
            message.setData(left);
            left.clear();
        }
        Outcome outcome = handleDriveRequest(message);
        if (outcome == NotHandled)
            outcome = handleCommonRequest(message);
        if (outcome == NotHandled)
            rejectRequest(message);
        else
            box().leftForStop.clear();
        if (outcome == Leaving)
            return false;
    }
    return true;
}

bool DriveRoot::handleDriveMessage(const ZorMessage &message)
{
    if (takeScriptStatus(message))
        return true;
    // The CAN interface's bit rate, asked for by a panel (KM_MASTER_OUT) or
    // announced when it changes: the panels propose it for a new rate.
    const int type = message.msgType();
    const QString text = message.data().toString();
    if ((type == KM_GETPROPERTY || type == KM_SETPROPERTY) && !message.isRequest()
        && ZorModule::propertyKey(text.section(QLatin1Char('='), 0, 0)) == QLatin1String("Baudrate")) {
        sendToMaster(ZorMessage(KM_SETPROPERTY, KS_INFO,
                                QStringLiteral("InterfaceBaudrate=") + text.section(QLatin1Char('='), 1)),
                     true);
        return true;
    }
    if (message.msgType() == KM_CANOPEN_EMERGENCY) {
        handleEmergency(message);
        return true;
    }
    if (handleAccessKeyAnswer(message) || handleObjectListAnswer(message))
        return true;
    if (message.isRequest() || !isFinal(message.msgState()))
        return false;
    Box &d = box();
    for (int i = 0; i < d.motionRequests.size(); ++i) {
        if (d.motionRequests.at(i).interview != message)
            continue;
        const ZorMessage request = d.motionRequests.takeAt(i).request;
        answerRequest(request, message.msgState());
        const QString failure = failureText(message.msgState());
        if (!failure.isEmpty())
            NodeRoot::box().errorText = failure;
        return true;
    }
    return false;
}

ZorMessage DriveRoot::sendMotionInterview(const QString &lines, const ZorMessage &request)
{
    const ZorMessage interview(KM_INTERVIEW, KS_REQUEST, lines);
    box().motionRequests.append({interview, request});
    sendToSlaves(interview, true);
    return interview;
}

bool DriveRoot::checkAccessKey()
{
    Box &d = box();
    const NodeRoot::Box &b = NodeRoot::box();
    ZorModPosDrive *m = drive();
    if (m && m->takeAccessKeyPending()) {
        d.accessKeyToSend = true;
        if (!b.commOpen || nodeId() == 0) {
            // The key goes out when Idle is entered again.
            comeBackAfterComm();
            requestTransition<CommInit>();
            return false;
        }
    }
    if (d.accessKeyToSend && b.commOpen && nodeId() != 0) {
        d.accessKeyToSend = false;
        sendAccessKey();
    }
    return true;
}

void DriveRoot::resetSetPoint(bool forced)
{
    Box &d = box();
    if (!(forced || (d.statusWord & ZorDriveProfile::SetPointAcknowledge))
        || !(d.controlWord & ZorDriveProfile::NewSetPointBit))
        return;
    d.controlWord &= ~int(ZorDriveProfile::NewSetPointBit);
    qDebug().noquote() << "reset set point bit";
    sendToSlaves(ZorMessage(KM_INTERVIEW, KS_REQUEST,
                            ZorDriveProfile::line(ZorDriveProfile::ControlWordWrite, nodeId(), d.controlWord)),
                 true);
}

void DriveRoot::noteEnabled()
{
    if (ZorModPosDrive *m = drive())
        ZorEnabledDrives::enabled(m, m->interfaces());
}

bool DriveRoot::busLost() const
{
    if (ZorModPosDrive *m = drive()) {
        for (ZorEnabledDrives::Interface interface : m->interfaces()) {
            if (ZorEnabledDrives::bus(interface) == ZorEnabledDrives::Bus::Lost)
                return true;
        }
    }
    return false;
}

void DriveRoot::sendStop(ZorMessage &interview)
{
    if (const ZorModule *m = module())
        box().stopRoute = m->linkChanges();
    sendStopInterview(interview);
    box().stopWait.start(interview, ZorDriveProfile::answerBoundMs(interview.data().toString(), false));
}

bool DriveRoot::routeChanged() const
{
    const ZorModule *m = module();
    return m && m->linkChanges() != box().stopRoute;
}

bool DriveRoot::cutOnItsWay(const ZorMessage &answer) const
{
    return answer.msgState() != KS_ANSWER && (answer.holderWent() || routeChanged());
}

void DriveRoot::stopSentAgain()
{
    qDebug().noquote() << module()->label() << "sends its stop again: it was cut off on its way to the drive";
    // Sent as a stop again, behind its own cancel, wherever it goes now: a
    // gateway made anew has never seen this stop, and without that mark
    // would serve it in turn, by the strict rule, so that the node's late
    // answer to the transfer cut off with the old gateway (an abort naming
    // another object) would end it as if the drive had refused it.
    cancelGatewayInterviews(true);
    if (ZorModPosDrive *m = drive())
        ZorEnabledDrives::stopWaitsFor(m, QDeadlineTimer(ZorDriveProfile::stopBoundMs()));
}

void DriveRoot::stopNotTaken(const ZorMessage &answer, const QString &reason)
{
    // Where nothing of the program reaches the drive now, that is why.
    const QString cut = unreachable();
    const bool silent = answer.msgState() == KS_TIMEOUT;
    const QString why = !cut.isEmpty()     ? cut
        : !reason.isEmpty()                ? reason
        : silent                           ? tr("no answer from the drive")
                                           : stopFailureText();
    noteOnStops(why);
    if (cut.isEmpty())
        ZorEnabledDrives::stopFailed(module());
    else
        stopCutOff(cut);
    if (silent && cut.isEmpty() && silentAndNeverHeard(why))
        return;
    if (silent || !cut.isEmpty()) {
        box().owedFor = why;
        requestTransition<StopOwed>();
        return;
    }
    NodeRoot::box().errorText = tr("Stop failed, the drive may still be enabled");
    requestTransition<Error>();
}

void DriveRoot::owedForSilence(const QString &why)
{
    noteOnStops(why);
    ZorEnabledDrives::stopFailed(module());
    if (silentAndNeverHeard(why))
        return;
    box().owedFor = why;
    requestTransition<StopOwed>();
}

bool DriveRoot::silentAndNeverHeard(const QString &why)
{
    ZorModule *m = module();
    // Noted just now as not seen stopped; not failed where it may be
    // enabled: a node never heard, a drive this module did not enable.
    if (!ZorEnabledDrives::isNoted(m) || ZorEnabledDrives::hasFailed(m) || ZorEnabledDrives::enabledByModule(m))
        return false;
    ZorEnabledDrives::forget(m);
    // Said before the stops are answered: whoever hears the answer finds
    // the module idle.
    NodeRoot::box().errorText.clear();
    showResultText(tr("Warning: %1; node %2 was never heard on its bus, no stop is owed").arg(why).arg(nodeId()));
    setStatus(StatusIdle);
    failStops(why);
    requestTransition<Idle>();
    return true;
}

void DriveRoot::failStops(const QString &why)
{
    NodeRoot::Box &b = NodeRoot::box();
    if (b.pendingCommand.msgState() == KS_REQUEST || b.pendingCommand.msgState() == KS_WAITING)
        answerRequest(b.pendingCommand, KS_FAIL, why);
    b.pendingCommand = ZorMessage();
    for (const ZorMessage &stop : qAsConst(box().repeatedStops))
        answerRequest(stop, KS_FAIL, why);
    box().repeatedStops.clear();
}

void DriveRoot::comeBackAfterComm()
{
    // An owed stop stays owed: Idle would say the drive is stopped.
    if (ZorEnabledDrives::hasFailed(module()))
        setContinuation<StopOwed>(Opened);
    else
        setContinuation<Idle>(Opened);
}

bool DriveRoot::stopOverdue(const ZorMessage &interview, ZorMessage &answer, QString &reason)
{
    AnswerWait &wait = box().stopWait;
    if (!wait.awaits(interview) || !wait.overdue())
        return false;
    answer = wait.timedOut();
    reason = tr("no answer to the stop within %1 s").arg(wait.seconds());
    wait.clear();
    return true;
}

bool DriveRoot::takeLateStop(const ZorMessage &message)
{
    ZorMessage &late = box().overdueStop;
    if (late.msgType() != KM_INTERVIEW || !message.isSameMessage(late) || message.isRequest()
        || !isFinal(message.msgState()))
        return false;
    late = ZorMessage();
    if (message.msgState() != KS_ANSWER)
        return false;
    // The drive took the stop after all: it is stopped.
    NodeRoot::box().resultShown = false;
    requestTransition<Idle>();
    return true;
}

QString DriveRoot::unreachable() const
{
    return ZorEnabledDrives::unreachable(module());
}

void DriveRoot::stopCutOff(const QString &cut)
{
    ZorModule *m = module();
    const bool behindClosedBus = !cut.isEmpty() && !ZorEnabledDrives::isNoted(m) && ZorEnabledDrives::busClosed(m);
    ZorEnabledDrives::stopFailed(m, behindClosedBus);
}

QString DriveRoot::failureText(int state)
{
    switch (state) {
    case KS_REJECT:
        return tr("Command Rejected");
    case KS_FAIL:
        return tr("Command Failed");
    case KS_TIMEOUT:
        return tr("Timeout");
    default:
        return QString();
    }
}

// ---- Idle -----------------------------------------------------------------------

void Idle::entry()
{
    ZorEnabledDrives::forget(module());
    ZorEnabledDrives::stopWaitsFor(drive(), QDeadlineTimer());
    DriveRoot::box().stopAt = 0;
    rejectHeldRequests();
    enterIdle();
    answerPendingCommand(true);
    for (const ZorMessage &stop : qAsConst(DriveRoot::box().repeatedStops))
        answerRequest(stop, KS_ANSWER);
    DriveRoot::box().repeatedStops.clear();
}

void Idle::cycle()
{
    if (!readRequests())
        return;
    // A stop owed to the drive it drives, that a module that went left:
    // it is this module's now, looked at at once where the bus is open.
    if (ZorEnabledDrives::takeOwed(module())) {
        if (unreachable().isEmpty()) {
            DriveRoot::box().lookOnly = true;
            requestTransition<Stopping>();
        } else {
            requestTransition<StopOwed>();
        }
        return;
    }
    ZorMessage message;
    while (module()->getMessage(ZorModule::FromSlaves, message))
        handleDriveMessage(message);

    if (updateIdleText())
        setStatus(StatusIdle);
    processObjectListQueue();
    checkAccessKey();
}

// ---- Startup --------------------------------------------------------------------

void Startup::entry()
{
    DriveRoot::Box &d = DriveRoot::box();
    setStatusText(tr("Init"));
    setStatus(StatusInit);
    d.scriptOutputLine.clear();
    d.scriptOutputSource = QStringLiteral("0");
    sendAccessKey();
    box().interview = ZorMessage(KM_INTERVIEW, KS_REQUEST, ZorDriveProfile::startupInterview(nodeId()));
    // The start-up switches the drive on (6040h = 6, then 7): an interface
    // that closes meanwhile waits for the drive's stop.
    noteEnabled();
    sendToSlaves(box().interview, true);
    box().wait.start(box().interview, ZorDriveProfile::answerBoundMs(box().interview.data().toString(), true));
    d.controlWord = ZorDriveProfile::SwitchOn;
}

void Startup::cycle()
{
    ZorMessage message;
    while (module()->getMessage(ZorModule::FromMaster, message)) {
        if (!message.isRequest())
            continue;
        if (message.msgType() == KM_STOP || message.msgType() == KM_DRIVE_STOP) {
            // The start-up may have switched the drive on already: it is
            // cut (Stopping cancels it at the gateway) and the drive looked
            // at.
            answerPendingCommand(false);
            makePending(message);
            requestTransition<Stopping>();
            return;
        }
        // Object lists wait for the running drive; nothing else is served
        // while it starts.
        if (isObjectList(message.msgType()))
            queueObjectList(message);
        else
            rejectRequest(message);
    }

    while (module()->getMessage(ZorModule::FromSlaves, message)) {
        if (handleDriveMessage(message))
            continue;
        // Only the start-up interview decides; other answers (a late object
        // list, say) do not end the start.
        if (!message.isSameMessage(box().interview) || message.msgType() != KM_INTERVIEW
            || !isFinal(message.msgState()))
            continue;
        if (message.msgState() == KS_ANSWER) {
            const QStringList lines = ZorDriveProfile::answerLines(message.data().toString());
            auto factor = [&lines](int index) {
                qint64 value = 0;
                if (!ZorDriveProfile::lastNumber(lines.value(index), value) || value <= 0 || value > 0xFFFFFFFFLL)
                    return quint32(1);
                return quint32(value);
            };
            DriveRoot::Box &d = DriveRoot::box();
            d.positionNumerator = factor(ZorDriveProfile::NumeratorLine);
            d.positionDenominator = factor(ZorDriveProfile::DenominatorLine);
            requestTransition<Operational>();
            return;
        }
        if (message.msgState() == KS_FAIL)
            NodeRoot::box().errorText = tr("Init Failed");
        else if (message.msgState() == KS_TIMEOUT)
            NodeRoot::box().errorText = tr("Timeout");
        requestTransition<Error>();
        return;
    }
    // An answer that never comes (the gateway that held it went) ends the
    // start as one that timed out.
    if (box().wait.overdue()) {
        NodeRoot::box().errorText = tr("Timeout: no answer to the start-up within %1 s").arg(box().wait.seconds());
        requestTransition<Error>();
    }
}

// ---- Stopping -------------------------------------------------------------------

void Stopping::entry()
{
    DriveRoot::Box &d = DriveRoot::box();
    // Nothing waiting here goes out any more; what runs at the gateway ends
    // with the stop's cancel, ahead of the read (which takes the drive's
    // SDO channel at once). A look for an owed stop, with no stop asked
    // for, leaves what the module serves meanwhile.
    box().lookOnly = d.lookOnly;
    d.lookOnly = false;
    box().node = d.stopAt ? d.stopAt : nodeId();
    d.stopAt = 0;
    // No link of this module leads to the drive (its interface went, or
    // the one it is linked to now is on another bus): nothing is sent, to
    // that node on another bus least of all. A drive not seen stopped stays
    // owed; one seen stopped stays as it was seen, and the stops asked for
    // are answered failed, with why.
    box().gone = ZorEnabledDrives::busGone(module());
    if (box().gone.isEmpty())
        start();
}

void Stopping::start()
{
    if (!box().lookOnly) {
        cancelObjectLists(false);
        cancelGatewayInterviews(true);
    }
    look();
}

void Stopping::takeGone()
{
    const QString gone = box().gone;
    // Owed where the drive may be enabled (a note of a node never heard on
    // its bus owes nothing).
    if (ZorEnabledDrives::owesStop(module())) {
        noteOnStops(gone);
        ZorEnabledDrives::stopFailed(module());
        requestTransition<StopOwed>();
        return;
    }
    ZorEnabledDrives::forget(module());
    failStops(gone);
    requestTransition<Idle>();
}

void Stopping::look()
{
    box().statusRead = ZorMessage(KM_INTERVIEW, KS_REQUEST,
                                  ZorDriveProfile::line(ZorDriveProfile::StatusWordCheck, box().node));
    sendStop(box().statusRead);
}

void Stopping::cycle()
{
    if (!box().gone.isEmpty()) {
        takeGone();
        return;
    }
    ZorMessage message;
    while (module()->getMessage(ZorModule::FromMaster, message)) {
        if (!message.isRequest())
            continue;
        if (message.msgType() == KM_STOP || message.msgType() == KM_DRIVE_STOP) {
            DriveRoot::box().repeatedStops << message;
            box().lookOnly = false;
        } else if (!queueObjectList(message)) {   // served once the drive is stopped
            rejectRequest(message);
        }
    }
    while (module()->getMessage(ZorModule::FromSlaves, message)) {
        if (!takeAnswer(message))
            return;
    }
    // An answer lost on its way (the gateway that held it went) counts as
    // the drive's silence once its bound has passed.
    Box &s = box();
    ZorMessage lost;
    QString reason;
    if (stopOverdue(s.statusRead, lost, reason)) {
        takeAnswer(lost);
    } else if (stopOverdue(s.stopInterview, lost, reason)) {
        DriveRoot::box().overdueStop = s.stopInterview;
        takeAnswer(lost, reason);
    }
}

bool Stopping::takeAnswer(const ZorMessage &answer, const QString &reason)
{
    Box &s = box();
    if (answer.msgType() != KM_INTERVIEW || !isFinal(answer.msgState())) {
        handleDriveMessage(answer);
        return true;
    }
    if (answer.isSameMessage(s.statusRead)) {
        // Taken once: an answer that comes after its bound has passed is
        // no answer any more.
        s.statusRead = ZorMessage();
        qint64 statusWord = 0;
        const bool read = answer.msgState() == KS_ANSWER
            && ZorDriveProfile::lastNumber(ZorDriveProfile::answerLines(answer.data().toString()).value(0),
                                           statusWord);
        // Through a link that was made anew meanwhile the read never
        // reached the drive: it looks again through the link it has now.
        if (!read && cutOnItsWay(answer)) {
            stopSentAgain();
            look();
            return true;
        }
        // Noted where it may be enabled: a note of a node never heard on
        // its bus counts for nothing.
        const bool noted = ZorEnabledDrives::owesStop(module());
        // Unread because nothing of this program reaches the drive: the
        // connection to its gateway lost, the bus closed. Whoever enabled
        // it, its state is not known, and the stop is owed until the bus
        // can be reached.
        const QString cut = unreachable();
        if (!read && !cut.isEmpty()) {
            noteOnStops(cut);
            stopCutOff(cut);
            requestTransition<StopOwed>();
            return false;
        }
        // A drive that says it is not enabled is left as it is.
        if (read && !ZorDriveProfile::mayBeEnabled(int(statusWord))) {
            requestTransition<Idle>();
            return false;
        }
        // One that does not answer, on a bus that is open, may be enabled
        // (a hung node, an NMT-stopped one, a gateway that stalls): its
        // state is not known, and the stop did not reach it. It is owed, and
        // the drive looked at again until it answers. One that this module
        // enabled (a start-up cut by the stop), or whose stop failed, gets
        // the stop sequence all the same on a stop asked for, and fails to
        // stop when it stays silent; a look for an owed stop only reads.
        if (!read && (!noted || s.lookOnly)) {
            owedForSilence(tr("no answer from the drive"));
            return false;
        }
        if (read)
            DriveRoot::box().statusWord = int(statusWord & 0xFFFF);
        // An interface that closes meanwhile waits for this stop.
        noteEnabled();
        // Whoever enabled the drive, its stop sequence runs now, as when
        // the module stops a drive it runs: not "Idle" meanwhile.
        NodeRoot::box().resultShown = false;
        setStatusText(tr("Stopping"));
        // The read took the channel after the stop's cancel; the stop
        // sequence takes it the same way. The mode the drive runs in is not
        // known here (someone else enabled it): the target velocity is
        // zeroed as well.
        cancelGatewayInterviews(true);
        s.stopInterview = ZorMessage(KM_INTERVIEW, KS_REQUEST, ZorDriveProfile::stopInterview(s.node, true));
        sendStop(s.stopInterview);
        DriveRoot::box().controlWord = ZorDriveProfile::DisableVoltage;
        return true;
    }
    if (answer.isSameMessage(s.stopInterview)) {
        if (answer.msgState() == KS_ANSWER) {
            s.stopInterview = ZorMessage();
            requestTransition<Idle>();
            return false;
        }
        if (cutOnItsWay(answer)) {
            // Cut off on its way: the sequence goes whole again.
            stopSentAgain();
            DriveRoot::box().overdueStop = ZorMessage();
            s.stopInterview = ZorMessage(KM_INTERVIEW, KS_REQUEST, ZorDriveProfile::stopInterview(s.node, true));
            sendStop(s.stopInterview);
            return true;
        }
        s.stopInterview = ZorMessage();
        stopNotTaken(answer, reason);
        return false;
    }
    handleDriveMessage(answer);
    return true;
}

// ---- StopOwed -------------------------------------------------------------------

void StopOwed::entry()
{
    NodeRoot::Box &b = NodeRoot::box();
    DriveRoot::Box &d = DriveRoot::box();
    ZorEnabledDrives::stopWaitsFor(drive(), QDeadlineTimer());
    Box &o = box();
    o.since.start();
    // Why nothing reaches the drive: its bus, or the drive's silence.
    QString lost = unreachable();
    o.silent = lost.isEmpty();
    if (o.silent)
        lost = d.owedFor.isEmpty() ? tr("no answer from the drive") : d.owedFor;
    d.owedFor.clear();
    rejectHeldRequests();
    b.errorText.clear();
    b.resultShown = false;
    d.errorStop = ZorMessage();
    // Said before the stops are answered: whoever hears the answer finds
    // the module owing the stop, not idle.
    setStatus(StatusStopOwed);
    o.shown.clear();
    show(lost);
    // The stops asked for did not happen: each is answered so, with why
    // (the stop that goes out later is this module's promise while it
    // runs, and no part of the answer: a program that ends keeps none).
    if (b.pendingCommand.msgState() == KS_REQUEST || b.pendingCommand.msgState() == KS_WAITING)
        answerRequest(b.pendingCommand, KS_FAIL, lost);
    b.pendingCommand = ZorMessage();
    for (const ZorMessage &stop : qAsConst(d.repeatedStops))
        answerRequest(stop, KS_FAIL, lost);
    d.repeatedStops.clear();
}

void StopOwed::show(const QString &why)
{
    Box &o = box();
    if (o.shown == why)
        return;
    o.shown = why;
    setStatusText(tr("State unknown: %1; the stop goes out %2").arg(why, whenReached()));
}

QString StopOwed::whenReached() const
{
    if (box().silent)
        return tr("once it answers");
    ZorModPosDrive *m = drive();
    if (!m)
        return tr("once it is open");
    // No link of the module leads to that bus any more.
    if (!ZorEnabledDrives::busGone(m).isEmpty())
        return tr("once %1 is linked to an interface on that bus").arg(m->label());
    // The module talks through its own links only: the bus may be open
    // through another interface, and the stop still waits for its own.
    if (!ZorEnabledDrives::reachableElsewhere(m).isEmpty()) {
        QStringList own;
        for (ZorEnabledDrives::Interface interface : m->interfaces())
            own << static_cast<const ZorModule *>(interface)->label();
        return (busLost() ? tr("once %1 is back") : tr("once %1 is open")).arg(own.join(tr(" or ")));
    }
    return busLost() ? tr("once it is back") : tr("once it is open");
}

void StopOwed::cycle()
{
    // Served as in Idle: a start, or a stop, which looks at the drive again.
    if (!readRequests())
        return;
    ZorMessage message;
    while (module()->getMessage(ZorModule::FromSlaves, message)) {
        if (takeLateStop(message))
            return;
        handleDriveMessage(message);
    }
    processObjectListQueue();
    Box &o = box();
    const QString cut = unreachable();
    if (!cut.isEmpty()) {
        // Owed for the bus now: looked at once it can be reached.
        o.silent = false;
        show(cut);
        return;
    }
    // Reached again: the drive is looked at, and stopped when it is
    // enabled; a silent one from time to time.
    if (o.silent && o.since.elapsed() < LookAgainMs)
        return;
    DriveRoot::box().lookOnly = true;
    requestTransition<Stopping>();
}

// ---- Error ----------------------------------------------------------------------

void Error::entry()
{
    NodeRoot::Box &b = NodeRoot::box();
    ZorEnabledDrives::stopWaitsFor(drive(), QDeadlineTimer());
    rejectHeldRequests();
    DriveRoot::box().errorStop = ZorMessage();
    b.autoIdEnabled = true;
    answerPendingCommand(false);
    for (const ZorMessage &stop : qAsConst(DriveRoot::box().repeatedStops))
        answerRequest(stop, KS_FAIL);
    DriveRoot::box().repeatedStops.clear();
    // Requests that waited for communication which did not open.
    if (!b.commOpen) {
        for (const ZorMessage &request : qAsConst(deferredRequests()))
            answerRequest(request, KS_FAIL);
        deferredRequests().clear();
    }
    setStatus(StatusError);
    setStatusText(b.errorText.isEmpty() ? tr("Error") : tr("Error: %1").arg(b.errorText));
    b.errorText.clear();
}

void Error::cycle()
{
    if (!readRequests())
        return;
    ZorMessage message;
    DriveRoot::Box &d = DriveRoot::box();
    // The stop sequence sent from here failed: the stops wait no longer.
    // Owed where the drive did not answer or cannot be reached.
    const auto stopFailed = [&](const ZorMessage &answer, const QString &reason) {
        if (answer.msgState() == KS_TIMEOUT || !unreachable().isEmpty()) {
            stopNotTaken(answer, reason);
            return false;
        }
        ZorEnabledDrives::stopFailed(module());
        noteOnStops(reason.isEmpty() ? stopFailureText() : reason);
        NodeRoot::box().errorText = tr("Stop failed, the drive may still be enabled");
        answerPendingCommand(false);
        for (const ZorMessage &stop : qAsConst(d.repeatedStops))
            answerRequest(stop, KS_FAIL);
        d.repeatedStops.clear();
        return true;
    };
    // Cut off with the link it went through: the sequence goes again.
    const auto sendAgain = [&] {
        stopSentAgain();
        d.overdueStop = ZorMessage();
        d.errorStop = ZorMessage(KM_INTERVIEW, KS_REQUEST, ZorDriveProfile::stopInterview(nodeId(), true));
        sendStop(d.errorStop);
    };
    while (module()->getMessage(ZorModule::FromSlaves, message)) {
        if (takeLateStop(message))
            return;
        if (!message.isSameMessage(d.errorStop) || message.isRequest() || !isFinal(message.msgState())) {
            handleDriveMessage(message);
            continue;
        }
        d.errorStop = ZorMessage();
        d.stopWait.clear();
        if (message.msgState() == KS_ANSWER) {
            NodeRoot::box().resultShown = false;
            requestTransition<Idle>();
            return;
        }
        if (cutOnItsWay(message)) {
            sendAgain();
            continue;
        }
        if (!stopFailed(message, QString()))
            return;
    }
    ZorMessage lost;
    QString reason;
    if (stopOverdue(d.errorStop, lost, reason)) {
        if (routeChanged()) {
            sendAgain();
        } else {
            d.overdueStop = d.errorStop;
            d.errorStop = ZorMessage();
            if (!stopFailed(lost, reason))
                return;
        }
    }
    // A drive not seen stopped whose bus cannot be reached now is owed its
    // stop: it goes out once the bus is back (a stop that failed while the
    // interface closed, say).
    if (d.errorStop.msgType() != KM_INTERVIEW && ZorEnabledDrives::hasFailed(module())
        && !unreachable().isEmpty()) {
        requestTransition<StopOwed>();
        return;
    }
    NodeRoot::Box &b = NodeRoot::box();
    if (!b.errorText.isEmpty()) {
        setStatusText(tr("Error: %1").arg(b.errorText));
        b.errorText.clear();
    }
    // An object list's result may show, but the drive stays in the error band.
    setStatus(StatusError);
    processObjectListQueue();
}

} // namespace ZorNodeStates
