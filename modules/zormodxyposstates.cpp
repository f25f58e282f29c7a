#include "zormodxyposstates.h"

#include "zormodxypos.h"
#include "zormovefailure.h"

#include <QDebug>

namespace XYPanel {

namespace {

const QString DriveLabelX = QStringLiteral("DriveLabelX");
const QString DriveLabelY = QStringLiteral("DriveLabelY");
const QString InterfaceLabel = QStringLiteral("InterfaceLabel");
const QString SendSeqName = QStringLiteral("SendSeqName");

bool isReport(const ZorMessage &message)
{
    return message.msgState() == KS_INFO || message.msgState() == KS_ANSWER;
}

bool isDriveType(const QString &type)
{
    return type == QLatin1String("drive_canopen");
}

bool isInterfaceType(const QString &type)
{
    return type == QLatin1String("canusb") || type == QLatin1String("ethernet");
}

} // namespace

// --- Root --------------------------------------------------------------------------

void Root::init()
{
    requestTransition<Idle>();
}

// An answer to a peer's request carries the origin the peer wrote, which
// names no drive: only what the program's own modules sent is a drive's.
bool Root::isDriveX(const ZorMessage &message) const
{
    return !message.fromNetwork() && message.origin() == property(DriveLabelX);
}

bool Root::isDriveY(const ZorMessage &message) const
{
    return !message.fromNetwork() && message.origin() == property(DriveLabelY);
}

bool Root::interfaceRunning() const
{
    return box().interfaceStatus == 1 || property(InterfaceLabel).isEmpty();
}

bool Root::isStop(const ZorMessage &message)
{
    return message.isRequest() && (message.msgType() == KM_DRIVE_STOP || message.msgType() == KM_STOP);
}

bool Root::replyInPassing(ZorMessage message, bool running)
{
    if (!message.isRequest())
        return false;
    const int type = message.msgType();
    if (type == KM_START) {
        message.setData(tr("XY positioning starts with KM_DRIVE_START."));
        message.setMsgState(KS_FAIL);
    } else if (type >= KM_PLAYERCMD_PLAY && type <= KM_PLAYERCMD_BACK) {
        message.setData(running ? tr("XY passes only KM_PLAYERCMD_PLAY and KM_PLAYERCMD_STOP on.")
                                : tr("XY positioning is not running."));
        message.setMsgState(KS_FAIL);
    } else if (running && type == KM_ASSIGN_SLAVES) {
        message.setData(tr("The axes are assigned while XY positioning is stopped."));
        message.setMsgState(KS_FAIL);
    } else if ((running && type == KM_DRIVE_START) || (!running && isStop(message))) {
        message.setMsgState(KS_ANSWER);
    } else {
        return false;
    }
    sendToMaster(message);
    return true;
}

void Root::relay(const ZorMessage &command)
{
    // A copy of its own: the interface replies to every master it has, so
    // the command's own id would come back to its sender that way too.
    ZorMessage copy(command.msgType(), KS_REQUEST, command.data());
    copy.setRecipient(property(InterfaceLabel));
    copy.setFromNetwork(command.fromNetwork());
    QList<QPair<ZorMessage, ZorMessage>> &relayed = box().relayed;
    relayed << qMakePair(copy, command);
    while (relayed.size() > 64)
        relayed.removeFirst();
    sendToSlaves(copy);
}

void Root::splitProperty(const QString &text, QString &name, QString &value)
{
    const int eq = text.indexOf(QLatin1Char('='));
    name = eq < 0 ? text : text.left(eq);
    value = eq < 0 ? QString() : text.mid(eq + 1);
}

void Root::processDriveMsgBasic(const ZorMessage &message)
{
    const int type = message.msgType();
    if (!message.isRequest() && message.msgState() != KS_INFO) {
        QList<QPair<ZorMessage, ZorMessage>> &relayed = box().relayed;
        for (int i = 0; i < relayed.size(); ++i) {
            // The copy sent back, not a message of its id another made.
            if (!message.isSameMessage(relayed.at(i).first))
                continue;
            ZorMessage reply = relayed.takeAt(i).second;
            reply.setMsgState(message.msgState());
            reply.setData(message.data());
            sendToMaster(reply);
            return;
        }
    }
    // A reply to a peer's request is the peer's (its origin is the peer's
    // text, and the peer has its answer): not a drive's report.
    if (isReport(message) && message.hasOrigin() && !message.fromNetwork()) {
        // A drive's reports of its polls (each position read, whether its
        // node answers) tell the panel whether an axis' position is current.
        const bool pollReport = message.msgState() == KS_INFO
            && (type == KM_GET_ACTUAL_POSITION
                || (type == KM_SETPROPERTY && message.data().toString().startsWith(QLatin1String("PollAnswer="))));
        if (type == KM_STATUS || type == KM_INFOTEXT || pollReport) {
            // Passed on of its own accord: a notice of its own. An answer
            // to another's request keeps that request's id, and its
            // requester has it already.
            ZorMessage report(type, KS_INFO, message.data());
            report.setOrigin(message.origin());
            sendToMaster(report, false);
        }
        qDebug().noquote() << QStringLiteral("Root::processDriveMsgBasic msg = %1").arg(message.toString(3));
        if (type == KM_STATUS) {
            const int status = message.data().toInt();
            const QString origin = message.origin();
            if (origin == property(DriveLabelX))
                box().statusX = status;
            if (origin == property(DriveLabelY))
                box().statusY = status;
            if (origin == property(InterfaceLabel)) {
                box().interfaceStatus = status;
                if (status != 1) {
                    box().syncTargetX = true;
                    box().syncTargetY = true;
                }
            }
        }
    }
    if (type == KM_GETPROPERTY || type == KM_SETPROPERTY) {
        QString name, value;
        splitProperty(message.data().toString(), name, value);
        const QChar last = name.isEmpty() ? QChar() : name.back();
        // The interface's names, mirrored for the panel's key buttons.
        if (name.contains(SendSeqName) && last >= QLatin1Char('0') && last <= QLatin1Char('2'))
            setDerivedProperty(name, value);
    }
}

// The axes: x and y kept where they are slaves, the others the first drive
// slaves in label order.
static void axesFrom(const QMap<QString, QString> &slaves, QString &x, QString &y)
{
    if (!slaves.contains(x))
        x.clear();
    if (!slaves.contains(y))
        y.clear();
    for (auto it = slaves.cbegin(); it != slaves.cend(); ++it) {
        if (!isDriveType(it.value()))
            continue;
        if (x.isEmpty() && it.key() != y)
            x = it.key();
        else if (y.isEmpty() && it.key() != x)
            y = it.key();
    }
}

bool Root::assignLabels(bool askNamesAlways)
{
    const QMap<QString, QString> slaves = module()->slaveTypes();
    const QString oldX = property(DriveLabelX);
    const QString oldY = property(DriveLabelY);
    const QString oldInterface = property(InterfaceLabel);
    QString x = oldX;
    QString y = oldY;
    axesFrom(slaves, x, y);
    QString interface;
    for (auto it = slaves.cbegin(); it != slaves.cend(); ++it) {
        if (isInterfaceType(it.value()))
            interface = it.key();
    }
    // Taken from the slaves the project gives the module.
    setDerivedProperty(DriveLabelX, x);
    setDerivedProperty(DriveLabelY, y);
    setDerivedProperty(InterfaceLabel, interface);
    if (!interface.isEmpty() && (askNamesAlways || interface != oldInterface)) {
        for (int n = 0; n <= 2; ++n)
            sendToLabel(KM_GETPROPERTY, interface, SendSeqName + QString::number(n));
    }
    box().slaves = slaves;
    box().slavesSeen = true;
    return x != oldX || y != oldY;
}

bool Root::followSlaveMap()
{
    const QMap<QString, QString> slaves = module()->slaveTypes();
    if (!box().slavesSeen) {
        // The first map the module sees: axes the project names are kept,
        // and those it does not name (or that are no slave) are taken from
        // it; otherwise a start sent before the map changed again would go
        // to every slave and never see either axis report. (The interface
        // and its sequence names are left to the assignment, as before.)
        QString x = property(DriveLabelX);
        QString y = property(DriveLabelY);
        axesFrom(slaves, x, y);
        if (x != property(DriveLabelX))
            setDerivedProperty(DriveLabelX, x);
        if (y != property(DriveLabelY))
            setDerivedProperty(DriveLabelY, y);
        box().slaves = slaves;
        box().slavesSeen = true;
        return false;
    }
    if (slaves == box().slaves)
        return false;
    return assignLabels(false);
}

ZorMessage Root::sendToLabel(int type, const QString &label, const QVariant &data)
{
    ZorMessage message(type, KS_REQUEST, data);
    message.setRecipient(label);   // an empty label reaches every slave
    sendToSlaves(message);
    return message;
}

void Root::sendTarget(const QString &driveLabel, const QString &target)
{
    sendToLabel(KM_SETPROPERTY, driveLabel, QStringLiteral("TargetPosition=") + target);
    sendToLabel(KM_DRIVE_GO_TO_TARGET, driveLabel, 1);
    sendToMaster(ZorMessage(KM_NEW_POSITION_RUN, KS_INFO, driveLabel));
}

// --- Idle --------------------------------------------------------------------------

void Idle::entry()
{
    setStatus(0);
    Root::box().statusX = 0;
    Root::box().statusY = 0;
}

void Idle::cycle()
{
    ZorModule *m = module();
    followSlaveMap();
    ZorMessage message;
    while (m->getMessage(ZorModule::FromSlaves, message))
        processDriveMsgBasic(message);
    while (m->getMessage(ZorModule::FromMaster, message)) {
        if (!message.isRequest() || replyInPassing(message, false))
            continue;
        if (message.msgType() == KM_ASSIGN_SLAVES) {
            assignSlaves(message);
        } else if (message.msgType() == KM_DRIVE_START) {
            message.setMsgState(KS_ANSWER);
            sendToMaster(message);
            requestTransition<Initializing>();
            return;
        }
    }
}

void Idle::assignSlaves(ZorMessage request)
{
    assignLabels(true);
    request.setMsgState(KS_ANSWER);
    request.setData(property(DriveLabelX) + QLatin1Char(',') + property(DriveLabelY) + QLatin1Char(',')
                    + property(InterfaceLabel));
    sendToMaster(request);
}

// --- an axis that went -------------------------------------------------------------

namespace {

// In Initializing and Positioning: an axis drive unlinked under the running
// positioning ends it.
bool axisWent(Root &state)
{
    if (!state.followSlaveMap())
        return false;
    state.sendToSlaves(ZorMessage(KM_DRIVE_STOP, KS_REQUEST));
    state.sendToMaster(ZorMessage(KM_LOGTEXT, KS_INFO,
                                  Root::tr("An axis drive is no longer linked: positioning stopped.")));
    return true;
}

} // namespace

// --- Initializing ------------------------------------------------------------------

void Initializing::entry()
{
    setStatus(1000);
    Root::Box &r = Root::box();
    r.startedX = r.startedY = false;
    r.startX = sendToLabel(KM_DRIVE_START, property(DriveLabelX));
    r.startY = sendToLabel(KM_DRIVE_START, property(DriveLabelY));
}

void Initializing::cycle()
{
    ZorModule *m = module();
    if (axisWent(*this)) {
        requestTransition<Idle>();
        return;
    }
    ZorMessage message;
    Root::Box &r = Root::box();
    while (m->getMessage(ZorModule::FromSlaves, message)) {
        processDriveMsgBasic(message);
        if (!message.isRequest() && message.msgState() == KS_ANSWER) {
            r.startedX = r.startedX || message.isSameMessage(r.startX);
            r.startedY = r.startedY || message.isSameMessage(r.startY);
        }
    }
    while (m->getMessage(ZorModule::FromMaster, message)) {
        if (isStop(message)) {
            sendToSlaves(ZorMessage(KM_DRIVE_STOP, KS_REQUEST));
            message.setMsgState(KS_ANSWER);
            sendToMaster(message);
            requestTransition<Idle>();
            return;
        }
        replyInPassing(message, true);
    }
    // Both drives run: each answered this start, and reports running since.
    const auto running = [](int status) { return status >= 1 && status <= 999; };
    if (r.startedX && r.startedY && running(r.statusX) && running(r.statusY))
        requestTransition<Positioning>();
}

// --- Positioning -------------------------------------------------------------------

void Positioning::entry()
{
    setStatus(1);
    box().settleTimer.start();
    box().lastTargetX = property(QStringLiteral("TargetX"));
    box().lastTargetY = property(QStringLiteral("TargetY"));
    box().pendingX = false;
    box().pendingY = false;
    box().actualSeenX = false;
    box().actualSeenY = false;
    Root::box().syncTargetX = true;
    Root::box().syncTargetY = true;
    sendToSlaves(ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 1));
    sendToSlaves(ZorMessage(KM_GET_ACTUAL_POSITION, KS_REQUEST));
    for (const char *name : {"TargetPosition", "TargetPositionMin", "TargetPositionMax"})
        sendToSlaves(ZorMessage(KM_GETPROPERTY, KS_REQUEST, QString::fromLatin1(name)));
}

void Positioning::exit()
{
    sendToSlaves(ZorMessage(KM_DRIVE_STOP, KS_REQUEST));
}

void Positioning::cycle()
{
    ZorModule *m = module();
    if (axisWent(*this)) {
        requestTransition<Idle>();
        return;
    }
    ZorMessage message;
    while (m->getMessage(ZorModule::FromSlaves, message)) {
        processDriveMsgBasic(message);
        if (isReport(message))
            processDriveMsg(message);
        else if (message.msgType() == KM_DRIVE_GO_TO_TARGET && !message.isRequest())
            reportFailedMove(message);
    }
    if (readMasterMessages()) {
        takeChangedTargets();
        Box &p = box();
        if ((p.pendingX || p.pendingY) && p.settleTimer.elapsed() > ZorModXYPos::SettleMs) {
            if (p.pendingX)
                sendTarget(property(DriveLabelX), p.lastTargetX);
            if (p.pendingY)
                sendTarget(property(DriveLabelY), p.lastTargetY);
            p.pendingX = p.pendingY = false;
            p.settleTimer.restart();
        }
    } else {
        return;
    }
    const auto stopped = [](int status) { return status == 0 || status >= 1000; };
    if (stopped(Root::box().statusX) && stopped(Root::box().statusY))
        requestTransition<Idle>();
}

bool Positioning::readMasterMessages()
{
    ZorMessage message;
    while (module()->getMessage(ZorModule::FromMaster, message)) {
        if (!message.isRequest())
            continue;
        if (isStop(message)) {
            sendToSlaves(ZorMessage(KM_DRIVE_STOP, KS_REQUEST));
            message.setMsgState(KS_ANSWER);
            sendToMaster(message);
            requestTransition<Idle>();
            return false;
        }
        if (message.msgType() == KM_PLAYERCMD_PLAY) {
            // The interface has three send sequences: 0, 1 and 2.
            const QString data = message.data().toString();
            bool plain = false;
            const int sequence = data.trimmed().toInt(&plain);
            const int number = plain ? sequence : 0;
            if (number >= 0 && number <= 2) {
                relay(message);
            } else {
                message.setMsgState(KS_FAIL);
                message.setData(tr("XY plays the send sequences 0 to 2."));
                sendToMaster(message);
            }
        } else if (message.msgType() == KM_PLAYERCMD_STOP) {
            relay(message);
        } else {
            replyInPassing(message, true);
        }
    }
    return true;
}

void Positioning::takeChangedTargets()
{
    Box &p = box();
    Root::Box &r = Root::box();
    // Only the master changes a target behind the module's back (the
    // module's own changes go into lastTarget too). Its target is taken
    // also while the axis still waits for its position: that position,
    // when it comes, no longer replaces it.
    const auto take = [&p](const QString &target, QString &last, bool &pending, bool &sync) {
        if (target == last)
            return;
        last = target;
        pending = true;
        sync = false;
        p.settleTimer.restart();
    };
    take(property(QStringLiteral("TargetX")), p.lastTargetX, p.pendingX, r.syncTargetX);
    take(property(QStringLiteral("TargetY")), p.lastTargetY, p.pendingY, r.syncTargetY);
}

void Positioning::processDriveMsg(const ZorMessage &message)
{
    const bool fromX = isDriveX(message);
    const bool fromY = isDriveY(message);
    if (!fromX && !fromY)
        return;
    const int type = message.msgType();
    const QString targetName = fromX ? QStringLiteral("TargetX") : QStringLiteral("TargetY");
    QString &lastTarget = fromX ? box().lastTargetX : box().lastTargetY;
    if (type == KM_GETPROPERTY || type == KM_SETPROPERTY) {
        QString name, value;
        splitProperty(message.data().toString(), name, value);
        const QString axis = fromX ? QStringLiteral("X") : QStringLiteral("Y");
        if (name == QLatin1String("TargetPosition")) {
            // The drive's last target stands for its position only until
            // the actual position arrives or the master sets a target, and
            // it is never sent back.
            const bool actualSeen = fromX ? box().actualSeenX : box().actualSeenY;
            const bool sync = fromX ? Root::box().syncTargetX : Root::box().syncTargetY;
            if (sync && !actualSeen && !value.trimmed().isEmpty()
                && module()->replaceProperty(targetName, lastTarget, value))
                lastTarget = value;
        } else if (name == QLatin1String("TargetPositionMin")) {
            setProperty(QStringLiteral("Min") + axis, value);
        } else if (name == QLatin1String("TargetPositionMax")) {
            setProperty(QStringLiteral("Max") + axis, value);
        }
    } else if (type == KM_GET_ACTUAL_POSITION) {
        const QString actual = QString::number(message.data().toDouble(), 'f', 3);
        Root::Box &r = Root::box();
        bool &sync = fromX ? r.syncTargetX : r.syncTargetY;
        (fromX ? box().actualSeenX : box().actualSeenY) = true;
        setProperty(fromX ? QStringLiteral("ActualX") : QStringLiteral("ActualY"), actual);
        // Where the drive stands becomes the target, as the one already
        // taken: nothing moves until the target is changed. A target the
        // master set meanwhile (not taken yet) stays: it is taken next.
        if (sync && module()->replaceProperty(targetName, lastTarget, actual)) {
            lastTarget = actual;
            if (interfaceRunning())
                sync = false;
        }
    }
}

void Positioning::reportFailedMove(const ZorMessage &answer)
{
    const bool fromX = isDriveX(answer);
    if ((!fromX && !isDriveY(answer)) || answer.msgState() == KS_ANSWER || answer.msgState() == KS_CANCEL)
        return;
    const QString axis = fromX ? QStringLiteral("X") : QStringLiteral("Y");
    sendToMaster(ZorMessage(KM_LOGTEXT, KS_INFO,
                            ZorMoveFailure::text(answer.origin(), fromX ? box().lastTargetX : box().lastTargetY,
                                                 answer.msgState(), property(QStringLiteral("Min") + axis),
                                                 property(QStringLiteral("Max") + axis))));
}

} // namespace XYPanel
