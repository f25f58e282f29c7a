/*
 * Implements the Xenax linear-drive module as a tree of states. XenaxRoot holds the traffic log
 * and the simulated flag that all states share. Idle waits for a start, and Connected opens the
 * channel. Init works through a per-mode command script one line at a time. Operating moves, jogs,
 * sends manual commands and polls status and position. Shutdown sends two commands and returns to
 * Idle, and Error waits for a start or a stop. Each state keeps its data in a Box reached through
 * box(). Every controller exchange goes through Connected::sendCommand, which feeds the log that
 * each cycle flushes to the master.
 */
#include "zormoddrivexenaxstates.h"

#include "zormoddrivexenax.h"
#include "zormodstartstop.h"
#include "zormodule.h"

#include <QDateTime>
#include <cmath>

namespace DriveXenaxStates {

namespace {

using X = ZorModDriveXenax;

// Blocking limit for opening the channel in Connected::cycle.
const int ConnectTimeoutMs = 5000;
// How long sendCommand waits for the prompt or the error mark before it reports Timeout.
const int CommandTimeoutMs = 2000;
// 600000 ms is ten minutes, counted from the last script line taken; a wait or a finished script
// past this ends Init in Error.
const qint64 InitTimeoutMs = 600000;
// Operating sets the module cycle to this, and Operating::exit sets it to the default below
// whatever it was before.
const int OperatingCycleMs = 5;
const int DefaultCycleMs = 15;
// The controller ends each answer with this; sendCommand waits for it and chops it off real
// answers.
const QString Prompt = QStringLiteral(">");
// Seen instead of the prompt, it makes sendCommand return NotRecognized.
const QString ErrorMark = QStringLiteral("?");
// Separates the echo from the value in answers, and separates the lines read while Init waits.
const QString LineEnd = QStringLiteral("\r\n");

// Passed to setReadOnlyProperties on entering Idle; each name carries its unit text in brackets,
// as the properties are named.
const char *const IdleReadOnly =
    "ActualPosition [mm],ManualCommand [Xenax ASCII cmd],ManualCommandAnswer";
// Read-only list while connected: the channel and motion settings join it, and ManualCommand is no
// longer in it.
const char *const ConnectedReadOnly =
    "ActualPosition [mm],CommChannel [IP address:TCP Port],TargetPositionMin [mm],"
    "TargetPositionMax [mm],PositionVelocity [mm/s],PositionAcceleration [mm/s\u00b2],"
    "EncoderIncrements [Increments/mm],OperationMode [0-Standard | 1-Cogging Comp. | "
    "2-CCM Reference Run | 3-StepDir | 4 - No Init],ManualCommandAnswer";

// Matches the status and position polls in either direction, so log() leaves out the TS and TP
// traffic that Operating sends over and over.
bool isPollLine(const QString &text)
{
    static const char *const polls[] = {"TX: TS", "RX: TS", "TX: TP", "RX: TP"};
    for (const char *poll : polls)
        if (text.contains(QLatin1String(poll)))
            return true;
    return false;
}

} // namespace

// --- XenaxRoot ---------------------------------------------------------------------

void XenaxRoot::init()
{
    // Entering the root always leads on to Idle.
    requestTransition<Idle>();
}

void XenaxRoot::setDriveStatusText(const QString &text)
{
    // Qualified as XenaxRoot's box, because the substates declare their own Box under the same
    // name.
    setStatusText(XenaxRoot::box().simulated ? QStringLiteral("SIM ") + text : text);
}

void XenaxRoot::log(const QString &text)
{
    if (isPollLine(text))
        return;
    XenaxRoot::box().log.append(text);
    // Lines the log does not yet hand out as due go out with a later flushLog, which every cycle
    // calls.
    flushLog();
}

void XenaxRoot::flushLog()
{
    // Sends all due text as one info message; nothing is sent when takeDue returns empty.
    const QString due = XenaxRoot::box().log.takeDue();
    if (!due.isEmpty())
        sendToMaster(ZorMessage(KM_LOGTEXT, KS_INFO, due));
}

void XenaxRoot::answer(ZorMessage request)
{
    // Sends the same message back with only its state changed, plus any data the caller set
    // before.
    request.setMsgState(KS_ANSWER);
    sendToMaster(request);
}

void XenaxRoot::replyToQuery(ZorMessage request)
{
    // Answers and infos from the master are ignored here; only requests get a reply.
    if (!request.isRequest())
        return;
    switch (request.msgType()) {
    case KM_GET_ACTUAL_POSITION:
        // The last position stored in the property, not a fresh read from the controller.
        request.setData(doubleProperty(X::ActualPosition));
        answer(request);
        return;
    case KM_GET_ACTUAL_VELOCITY:
        // This case and the next fall through to the fail reply below, with their reason as data.
        request.setData(tr("The linear drive reports no velocity."));
        break;
    case KM_DRIVE_GO_TO_EXTENDED:
        request.setData(tr("The drive is not operating."));
        break;
    // Other request types get no reply at all.
    default:
        return;
    }
    request.setMsgState(KS_FAIL);
    sendToMaster(request);
}

double XenaxRoot::doubleProperty(const QString &name) const
{
    // Empty or non-numeric text gives 0.
    return property(name).trimmed().toDouble();
}

int XenaxRoot::intProperty(const QString &name) const
{
    const QString text = property(name).trimmed();
    bool ok = false;
    const int value = text.toInt(&ok);
    // "10.5" counts as 10, as a number read up to its point would.
    return ok ? value : int(text.toDouble());
}

double XenaxRoot::incrementsPerMm() const
{
    // A scale of 0 would make every position infinite.
    const uint scale = property(X::EncoderIncrements).trimmed().toUInt();
    // toUInt also gives 0 for negative or non-numeric text, so those fall back to 1 as well.
    return scale == 0 ? 1.0 : double(scale);
}

qint64 XenaxRoot::increments(double mm) const
{
    // The cast cuts toward zero: 12.34 mm at 1000 increments/mm gives 12340, and -0.0015 mm gives
    // -1.
    return qint64(mm * incrementsPerMm());
}

int XenaxRoot::operationMode() const
{
    return intProperty(X::OperationMode);
}

bool XenaxRoot::ccmMode() const
{
    const int mode = operationMode();
    // In modes 1 and 2, Operating::cycle skips move(), but manual commands still go out.
    return mode == 1 || mode == 2;
}

QString XenaxRoot::errorText(int result)
{
    switch (result) {
    case NotRecognized:
        return tr("Command not recognized");
    case Timeout:
        return tr("Timeout");
    case NotConnected:
        return tr("Not Connected");
    case Communication:
        return tr("Communication");
    default:
        // CommandOk and unknown codes give an empty text.
        return QString();
    }
}

QString XenaxRoot::fourDecimals(double value)
{
    // Every position written back to a property goes through here, e.g. 3.14159 becomes "3.1416".
    return QString::number(value, 'f', 4);
}

bool XenaxRoot::isStart(const ZorMessage &message)
{
    // Both the generic and the drive-specific start types count.
    return message.isRequest()
           && (message.msgType() == KM_START || message.msgType() == KM_DRIVE_START);
}

bool XenaxRoot::isStop(const ZorMessage &message)
{
    return message.isRequest()
           && (message.msgType() == KM_STOP || message.msgType() == KM_DRIVE_STOP);
}

// --- Idle --------------------------------------------------------------------------

void Idle::entry()
{
    setStatus(0);
    setDriveStatusText(tr("Idle"));
    setReadOnlyProperties(QString::fromUtf8(IdleReadOnly));
}

void Idle::cycle()
{
    // A stop finds it stopped already.
    if (ZorModStartStop::take(*this, isStart, isStop, [this](const ZorMessage &m) { replyToQuery(m); })
        == ZorModStartStop::Start)
        requestTransition<Connected>();
    // Flushed every cycle, so log lines still queued after a connection ends reach the master.
    flushLog();
}

// --- Connected ---------------------------------------------------------------------

void Connected::entry()
{
    // A channel text that begins with "sim" in any case after trimming selects the simulator; "
    // SIM1" does.
    const bool sim = property(X::CommChannel).trimmed().toLower().startsWith(QLatin1String("sim"));
    // Both flags are set: the channel's makes sendCommand answer locally, and the root's puts "SIM
    // " in front of status texts.
    box().channel.setSimulated(sim);
    XenaxRoot::box().simulated = sim;
    // Read once per connection, so a changed UpdateInterval takes effect only after the next
    // start.
    box().pollInterval = intProperty(X::UpdateInterval);
    setStatus(1000);
    setDriveStatusText(tr("Connecting..."));
    setReadOnlyProperties(QString::fromUtf8(ConnectedReadOnly));
}

void Connected::exit()
{
    // Runs on every way out of Connected, from Init, Operating or Shutdown as well.
    setReadOnlyProperties(QStringLiteral("ActualPosition [mm]"));
    // Clears any pending manual command, so it is not sent on the next connection.
    setProperty(X::ManualCommand, QString());
    box().channel.close();
    // Status texts lose their "SIM " prefix from here on.
    XenaxRoot::box().simulated = false;
}

void Connected::cycle()
{
    const QString endpoint = property(X::CommChannel);
    // A blank channel sends the module back to Idle, not to Error.
    if (endpoint.trimmed().isEmpty()) {
        setDriveStatusText(tr("No Comm. Channel"));
        requestTransition<Idle>();
    } else if (simulated()) {
        setDriveStatusText(tr("Connected "));
        requestTransition<Init>();
    } else if (box().channel.open(endpoint, ConnectTimeoutMs)) {
        setDriveStatusText(tr("Connected %1").arg(endpoint));
        requestTransition<Init>();
    } else {
        setDriveStatusText(tr("Error connect %1").arg(endpoint));
        requestTransition<Error>();
    }
}

int Connected::sendCommand(const QString &command, QString &answer)
{
    ZorCommChannel &channel = box().channel;
    if (channel.isSimulated()) {
        // A simulated answer echoes the command and keeps its trailing prompt, unlike real
        // answers, which are chopped.
        answer = command + QStringLiteral("\r\n(simulator)\r\n>");
        log(QStringLiteral("RX: ") + answer);
        return CommandOk;
    }
    answer.clear();
    // The answer is cleared first, so every failure below leaves it empty.
    if (!channel.isOpen())
        return NotConnected;
    // Commands end in a lone CR; an empty command sends just the CR, which "wait CR" relies on.
    const QString line = command + QLatin1Char('\r');
    log(QStringLiteral("TX: ") + line);
    // Stale input is dropped, so the prompt waited for belongs to this command.
    channel.discardInput();
    // Any non-zero write result counts as a communication failure.
    if (channel.write(line.toLatin1()) != 0)
        return Communication;
    switch (channel.waitFor(Prompt, ErrorMark, CommandTimeoutMs)) {
    case ZorCommChannel::OkSeen:
        // takeUntil keeps the delimiter, so chop(1) removes the one-character prompt, leaving e.g.
        // "TS\r\n1\r\n".
        channel.takeUntil(answer, Prompt);
        log(QStringLiteral("RX: ") + answer);
        answer.chop(1);
        return CommandOk;
    case ZorCommChannel::ErrorSeen:
        // The answer is not read here; the next command's discardInput drops it.
        return NotRecognized;
    default:
        // A timeout and any other wait result are both reported as Timeout.
        return Timeout;
    }
}

QStringList Connected::answerParts(const QString &answer)
{
    // "TS\r\n1\r\n" splits into "TS", "1" and an empty last part; callers need at least the first
    // two.
    return answer.split(LineEnd);
}

// --- Init --------------------------------------------------------------------------

QStringList Init::script(int mode, QString &statusText) const
{
    // An empty script lets Init::cycle pass straight on to Operating.
    if (mode == 4) {
        statusText = tr("Skip Init");
        return QStringList();
    }
    // The velocity goes through intProperty, so a fractional mm/s is cut, while the acceleration
    // keeps its fraction; 50 mm/s at 1000 increments/mm gives SP50000.
    const QString sp = QStringLiteral("SP%1").arg(increments(intProperty(X::PositionVelocity)));
    const QString ac = QStringLiteral("AC%1").arg(increments(doubleProperty(X::PositionAcceleration)));
    // Homing block used by every mode but 4: a 500 ms delay, a wait for the "@H" event text and a
    // wait until TS answers 1, then speed and acceleration.
    const QStringList homing = {QStringLiteral("EVT1"), QStringLiteral("delay 500"),
                                QStringLiteral("HORM"), QStringLiteral("wait @H"),
                                QStringLiteral("EVT0"), QStringLiteral("wait TS 1"), sp, ac};
    // Every script starts by waiting for the prompt and sending MD0.
    QStringList lines = {QStringLiteral("wait CR"), QStringLiteral("MD0")};
    // Mode 3 puts ICP1 before CCM0, adds three commands after homing and returns before the CCM
    // branches.
    if (mode == 3) {
        statusText = tr("Init");
        lines << QStringLiteral("ICP1") << QStringLiteral("CCM0") << homing << QStringLiteral("PQ")
              << QStringLiteral("MD2") << QStringLiteral("PWC");
        return lines;
    }
    lines << QStringLiteral("CCM0") << homing;
    if (mode == 2) {
        statusText = tr("CCM Reference Run");
        const double min = doubleProperty(X::TargetPositionMin);
        const double max = doubleProperty(X::TargetPositionMax);
        // Reference run: go to min, wait for TS 1, set the speed to one mm/s in increments, run
        // CRD over max - min, wait again, then CCM1; min 10 and max 110 at 1000/mm give G10000 and
        // CRD100000.
        lines << QStringLiteral("G%1").arg(increments(min)) << QStringLiteral("delay 100")
              << QStringLiteral("wait TS 1") << QStringLiteral("SP%1").arg(qint64(incrementsPerMm()))
              << QStringLiteral("CRD%1").arg(increments(max - min)) << QStringLiteral("delay 100")
              << QStringLiteral("wait TS 1") << QStringLiteral("CCM1");
    } else if (mode == 1) {
        statusText = tr("Init CCM");
        lines << QStringLiteral("CCM1");
    } else {
        // Every other mode, 0 and negative values included, ends after homing.
        statusText = tr("Init");
    }
    return lines;
}

void Init::entry()
{
    Box &b = box();
    // A wait or delay left from an earlier Init must not carry over.
    b.waitText.clear();
    b.delayMs = 0;
    // commandClock times both delays and the Init timeout; takeNextLine restarts it for each line.
    b.commandClock.start();
    // pollClock spaces the commands of a polled wait by pollInterval.
    b.pollClock.start();
    setStatus(1000);
    QString text;
    // The script builder also returns the status text for the mode.
    b.commands = script(operationMode(), text);
    setDriveStatusText(text);
}

bool Init::waitEnded()
{
    Box &b = box();
    // A wait text starting with '@' is an event read from incoming lines; any other wait is polled
    // by command.
    const bool event = b.waitText.startsWith(QLatin1Char('@'));
    ZorCommChannel &channel = Connected::box().channel;
    QString line;
    bool seen = false;
    // Every complete line in the channel is read and logged, even during polled waits.
    while (channel.takeUntil(line, LineEnd) > 0) {
        line.chop(LineEnd.size());
        // A leading prompt is stripped, so ">@H" is checked as "@H".
        if (line.startsWith(Prompt))
            line.remove(0, 1);
        if (line.isEmpty())
            continue;
        log(QStringLiteral("RX: ") + line);
        // The match is case-insensitive and may be anywhere in the line; waitText is already upper
        // case.
        if (event && line.contains(b.waitText, Qt::CaseInsensitive))
            seen = true;
    }
    if (event) {
        // The simulator ends every wait at once.
        if (simulated()) {
            log(QStringLiteral("SIM: wait %1").arg(b.waitText));
            return true;
        }
        return seen;
    }
    if (simulated()) {
        log(QStringLiteral("SIM: wait %1 = %2").arg(b.waitText).arg(b.waitValue));
        return true;
    }
    // A polled wait sends at most one command per pollInterval ms.
    if (b.pollClock.elapsed() <= pollInterval())
        return false;
    b.pollClock.start();
    QString answer;
    // "wait CR" ends as soon as an empty command gets the prompt back.
    if (b.waitText == QLatin1String("CR"))
        return sendCommand(QString(), answer) == CommandOk;
    if (sendCommand(b.waitText, answer) != CommandOk)
        return false;
    const QStringList parts = answerParts(answer);
    bool ok = false;
    // "TS\r\n1\r\n" ends "wait TS 1"; ok is checked because unreadable text reads as 0 and would
    // otherwise end a wait for 0.
    return parts.size() >= 2 && parts.at(0) == b.waitText && parts.at(1).trimmed().toLong(&ok) == b.waitValue
           && ok;
}

void Init::takeNextLine()
{
    Box &b = box();
    // Delays and the Init timeout count from the moment this line is taken.
    b.commandClock.start();
    const QString line = b.commands.takeFirst();
    // Empty parts are skipped, so "wait  TS 1" still gives three words.
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString first = words.value(0);
    if (first == QLatin1String("delay")) {
        // A missing or non-numeric delay gives 0, which cycle treats as no delay.
        b.delayMs = words.value(1).toInt();
    } else if (first == QLatin1String("wait")) {
        // "wait CR" leaves waitValue 0, and "wait @H" keeps the '@' that marks an event.
        b.waitText = words.value(1).toUpper();
        b.waitValue = words.value(2).toLong();
    } else {
        QString answer;
        const int result = sendCommand(line, answer);
        // A failed command abandons the rest of the script by going to Error.
        if (result != CommandOk) {
            setDriveStatusText(tr("Error: %1").arg(errorText(result)));
            requestTransition<Error>();
        }
    }
}

void Init::cycle()
{
    // A start finds it starting already.
    if (ZorModStartStop::take(*this, isStart, isStop, [this](const ZorMessage &m) { replyToQuery(m); })
        == ZorModStartStop::Stop) {
        // Shutdown lies inside Connected, so the channel stays open for its PQ and MD0.
        requestTransition<Shutdown>();
        flushLog();
        return;
    }

    Box &b = box();
    if (!b.waitText.isEmpty()) {
        if (waitEnded()) {
            b.waitText.clear();
        } else if (b.commandClock.elapsed() > InitTimeoutMs) {
            // A controller that never answers the wait must not hold the
            // module in Init for ever.
            setDriveStatusText(tr("Init timeout"));
            requestTransition<Error>();
        }
    } else {
        // A delay ends once commandClock passes it: "delay 500" holds the next line for just over
        // 500 ms, rounded up to a cycle.
        if (b.delayMs > 0 && b.commandClock.elapsed() > b.delayMs)
            b.delayMs = 0;
        if (b.delayMs <= 0) {
            if (!b.commands.isEmpty()) {
                takeNextLine();
            } else if (b.commandClock.elapsed() <= InitTimeoutMs) {
                // With the script used up, Init goes on to Operating, unless the time since the
                // last line taken is already over the Init timeout.
                requestTransition<Operating>();
            } else {
                setDriveStatusText(tr("Init timeout"));
                requestTransition<Error>();
            }
        }
    }
    flushLog();
}

// --- Operating ---------------------------------------------------------------------

void Operating::entry()
{
    setStatus(1);
    setDriveStatusText(tr("Operating"));
    Box &b = box();
    // Starting from the current properties means the first cycle triggers no move and no jog.
    b.lastTarget = doubleProperty(X::TargetPosition);
    b.lastVelocity = intProperty(X::TargetVelocity);
    // The poll sequence begins with TS once the interval has passed.
    b.positionRead = b.errorRead = false;
    b.statusPollClock.start();
    module()->setCycleTime(OperatingCycleMs);
    if (simulated())
        b.random.seed(quint32(QDateTime::currentMSecsSinceEpoch()));
}

void Operating::exit()
{
    module()->setCycleTime(DefaultCycleMs);
}

bool Operating::handleRequests()
{
    ZorModule *m = module();
    // Messages from slaves are discarded unread in this state.
    m->clearInQueue(ZorModule::FromSlaves);
    ZorMessage message;
    while (m->getMessage(ZorModule::FromMaster, message)) {
        // A stop ends handling at once: later master messages stay queued, and no move, manual
        // command or poll follows in this cycle.
        if (isStop(message)) {
            answer(message);
            requestTransition<Shutdown>();
            return false;
        }
        if (isStart(message)) {
            answer(message);   // operating already
        } else if (message.isRequest() && message.msgType() == KM_DRIVE_GO_TO_EXTENDED) {
            bool ok = false;
            // The target comes as text data; " 12.5 " parses to 12.5.
            const double wanted = message.data().toString().trimmed().toDouble(&ok);
            if (!ok) {
                message.setMsgState(KS_FAIL);
                // Only the first 80 characters of the bad data are echoed back.
                message.setData(tr("No target position: \"%1\".").arg(message.data().toString().left(80)));
                sendToMaster(message);
                continue;
            }
            const double min = doubleProperty(X::TargetPositionMin);
            const double max = doubleProperty(X::TargetPositionMax);
            // Clamped, then stored: 150 with a max of 120 becomes "120.0000", which move() picks
            // up later in this cycle.
            setProperty(X::TargetPosition, fourDecimals(qMin(qMax(wanted, min), max)));
            // Taken: the move follows in this cycle.
            answer(message);
        } else {
            // Everything else goes to replyToQuery, which ignores non-requests.
            replyToQuery(message);
        }
    }
    return true;
}

void Operating::move()
{
    Box &b = box();
    int failure = CommandOk;
    QString answer;
    // failure keeps the last failing result; a later command is skipped only where the code tests
    // send's return value.
    auto send = [&](const QString &command) {
        const int result = sendCommand(command, answer);
        if (result != CommandOk)
            failure = result;
        return result == CommandOk;
    };

    const double target = doubleProperty(X::TargetPosition);
    const int velocity = intProperty(X::TargetVelocity);
    // A target change of more than 0.0001 mm beats a velocity change, but not while the last TS
    // was 2; lastTarget is then kept, so the move goes out once the status changes.
    if (b.lastStatus != 2 && std::fabs(target - b.lastTarget) > 0.0001) {
        b.lastTarget = target;
        if (send(QStringLiteral("SP%1").arg(increments(intProperty(X::PositionVelocity)))))
            send(QStringLiteral("G%1").arg(qMax<qint64>(0, increments(target))));
    } else if (velocity != b.lastVelocity) {
        const int old = b.lastVelocity;
        // 0 to 5 sends SM, SP and JP; 5 to 8 sends only SP; -3 to 5 sends SM, SP and JP.
        if (velocity >= 1) {
            if (old < 1)
                send(QStringLiteral("SM"));
            if (send(QStringLiteral("SP%1").arg(increments(velocity))) && old <= 0)
                send(QStringLiteral("JP"));
        } else if (velocity < 0) {
            // 0 to -4 sends SM, SP for 4 mm/s and JN; -4 to -6 sends only SP.
            if (old >= 0)
                send(QStringLiteral("SM"));
            if (send(QStringLiteral("SP%1").arg(increments(-velocity))) && old >= 0)
                send(QStringLiteral("JN"));
        } else {
            // Velocity 0 only sends SM.
            send(QStringLiteral("SM"));
        }
        // Ending a jog must not start a move back to the old target.
        b.lastVelocity = velocity;
        // The target takes the last read position, rounded as stored, so the next cycle sees no
        // target change.
        const QString actual = fourDecimals(doubleProperty(X::ActualPosition));
        setProperty(X::TargetPosition, actual);
        b.lastTarget = actual.toDouble();
    }
    if (failure != CommandOk) {
        // A failure only sets the error status and text; the state stays Operating.
        setStatus(2000);
        setDriveStatusText(tr("Error: %1").arg(errorText(failure)));
    }
}

void Operating::sendManualCommand()
{
    const QString command = property(X::ManualCommand);
    if (command.isEmpty())
        return;
    // Cleared before sending, so the command goes out once even if it fails.
    setProperty(X::ManualCommand, QString());
    QString answer;
    const int result = sendCommand(command, answer);
    if (result != CommandOk) {
        setProperty(X::ManualCommandAnswer, tr("Error: %1").arg(errorText(result)));
        return;
    }
    // CR and LF are spelled out, so the answer property stays on one line.
    answer.replace(QLatin1Char('\n'), QLatin1String("[LF]"));
    answer.replace(QLatin1Char('\r'), QLatin1String("[CR]"));
    setProperty(X::ManualCommandAnswer, answer);
}

qint64 Operating::simulatedPosition()
{
    Box &b = box();
    const double actual = doubleProperty(X::ActualPosition);
    // While jogging, each TP read moves by a tenth of the velocity: 20 mm/s adds 2 mm per read.
    if (b.lastVelocity != 0)
        return increments(actual + b.lastVelocity / 10.0);
    const double distance = b.lastTarget - actual;
    if (std::fabs(distance) > 0.01) {
        // The position steps toward the target by a tenth of PositionVelocity per read and snaps
        // to it when less than one step away: at 50 mm/s a distance of 3 mm is covered at once.
        const double step = intProperty(X::PositionVelocity) / 10.0;
        if (std::fabs(distance) < step)
            return increments(b.lastTarget);
        return increments(actual + (distance > 0 ? step : -step));
    }
    // At rest the encoder shows a little noise around the target: up to two
    // increments either way, drawn evenly.
    return qint64(b.lastTarget * incrementsPerMm() + b.random.bounded(4.0) - 2.0);
}

void Operating::poll()
{
    Box &b = box();
    QString command;
    // After a normal TS the next poll is TP; after TS 9 it is TE, then TP. TS itself waits for
    // pollInterval.
    if (b.positionRead) {
        command = QStringLiteral("TP");
    } else if (b.errorRead) {
        command = QStringLiteral("TE");
    } else if (b.statusPollClock.elapsed() > pollInterval()) {
        b.statusPollClock.start();
        command = QStringLiteral("TS");
    } else {
        return;
    }
    QString answer;
    // The read flags stay set on failure, so TP or TE is retried next cycle and TS after the next
    // interval.
    if (sendCommand(command, answer) != CommandOk) {
        setStatus(1000);
        setDriveStatusText(tr("Error with cmd %1").arg(command));
        return;
    }
    const QStringList parts = answerParts(answer);
    if (parts.size() < 2)
        return;
    const QString echo = parts.at(0);
    if (echo == QLatin1String("TS")) {
        int value = parts.at(1).trimmed().toInt();
        if (simulated())
            value = std::fabs(b.lastTarget - doubleProperty(X::ActualPosition)) > 0.01 ? 2 : 1;
        b.lastStatus = value;
        // Status 9 makes the next poll read the error number instead of the position.
        if (value == 9) {
            setStatus(1000);
            b.errorRead = true;
            return;
        }
        if (value == 2) {
            setStatus(2);
            setDriveStatusText(ccmMode() ? tr("CCM Moving") : tr("Moving"));
        } else {
            setStatus(1);
            setDriveStatusText(ccmMode() ? tr("CCM On") : tr("On"));
        }
        b.positionRead = true;
    } else if (echo == QLatin1String("TP")) {
        // Increments to mm: 12345 at 1000 increments/mm becomes "12.3450".
        const qint64 position = simulated() ? simulatedPosition() : parts.at(1).trimmed().toLongLong();
        const double mm = double(position) / incrementsPerMm();
        setProperty(X::ActualPosition, fourDecimals(mm));
        // Each position read also goes to the master as info, in mm.
        sendToMaster(ZorMessage(KM_GET_ACTUAL_POSITION, KS_INFO, mm));
        b.positionRead = false;
    } else if (echo == QLatin1String("TE")) {
        b.lastError = parts.at(1).trimmed().toInt();
        setDriveStatusText(tr("Xenax Error #%1").arg(b.lastError));
        b.errorRead = false;
        b.positionRead = true;
    }
}

void Operating::cycle()
{
    // After a stop, handleRequests returns false and the rest is left to Shutdown.
    if (handleRequests()) {
        if (!ccmMode())
            move();
        sendManualCommand();
        poll();
    }
    flushLog();
}

// --- Shutdown ----------------------------------------------------------------------

void Shutdown::entry()
{
    setStatus(1000);
    setDriveStatusText(tr("Power Quit"));
}

void Shutdown::exit()
{
    setDriveStatusText(tr("Disconnecting"));
}

void Shutdown::cycle()
{
    QString answer;
    // Results are ignored, so the module returns to Idle even when the controller does not answer.
    sendCommand(QStringLiteral("PQ"), answer);
    sendCommand(QStringLiteral("MD0"), answer);
    requestTransition<Idle>();
    flushLog();
}

// --- Error -------------------------------------------------------------------------

void Error::entry()
{
    setStatus(2000);
}

void Error::cycle()
{
    const ZorModStartStop::Request request =
        ZorModStartStop::take(*this, isStart, isStop, [this](const ZorMessage &m) { replyToQuery(m); });
    // A start goes through Connected, which opens the channel again; a stop returns to Idle.
    if (request == ZorModStartStop::Start)
        requestTransition<Connected>();
    else if (request == ZorModStartStop::Stop)
        requestTransition<Idle>();
    flushLog();
}

} // namespace DriveXenaxStates
