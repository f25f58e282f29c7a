#include "zormodautomation.h"

#include "pythonruntime.h"
#include "zorapplfiles.h"
#include "zormigration.h"
#include "zormodautomationstates.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QPointer>
#include <QRegExp>
#include <QScopeGuard>

namespace {

// The longest a script's wait sleeps between two looks at its stop flag
// and queues when nothing wakes it: a safety net only, since every message
// from the slaves, every request from the master and a stop request wake
// the wait at once.
const int WaitSliceMs = 100;

// The module whose script runs: the native functions serve it alone.
// (Asked by every thread of the script.)
std::mutex activeMutex;
ZorModAutomation *active = nullptr;

QString readScriptFile(QString path)
{
    ZorApplServices::makeAbsoluteToWorkingDir(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return PythonRuntime::scriptText(file.readAll());
}

// "<label>:<message>" as the script sees a message.
QString answerText(const QString &label, const ZorMessage &message)
{
    return label + QLatin1Char(':') + message.toString(0);
}

PyObject *stoppedByUser(ZorModAutomation *m)
{
    m->runtime()->raiseStop();
    return nullptr;
}

// Sleeps until something arrives for the module (or its stop is asked), at
// most ms, with the interpreter lock let go meanwhile.
void waitForInput(ZorModAutomation *m, qint64 ms)
{
    const int slice = int(qBound<qint64>(1, ms, WaitSliceMs));
    m->runtime()->withoutInterpreterLock([m, slice] { m->waitForWakeup(slice); });
}

// --- the native module "Quorvane" ----------------------------------------------------

// The module whose script's run the calling thread belongs to; null (and
// RuntimeError "Stopped by User" set) for a thread of an ended run, or when
// no script runs: nothing of a run reaches the program after it. A run
// being stopped (by a stop request, its module's stop, or as its own end
// stops what is left of it) sends nothing and waits for nothing
// (`talks`); what it prints still goes out.
ZorModAutomation *callersModule(bool talks)
{
    ZorModAutomation *m = ZorModAutomation::activeModule();
    const int run = PythonRuntime::callersRun();
    if (!m || run == PythonRuntime::NoRun || (talks && run == PythonRuntime::RunStopping)) {
        PythonRuntime::refuseCaller();
        return nullptr;
    }
    return m;
}

PyObject *zorSendMsg(PyObject *, PyObject *args)
{
    ZorModAutomation *m = callersModule(true);
    if (!m)
        return nullptr;
    const PythonRuntime::NativeCall call(m->runtime());
    if (m->pollScriptControl())
        return stoppedByUser(m);
    QString text;
    QString options;
    if (!m->runtime()->parseTwoStringArgs(args, text, options))
        return nullptr;

    ZorMessage trace(KM_AUTOMATION_SNIFFER_MSG, KS_INFO,
                     QStringLiteral("ZorSendMsg(\"%1\", \"%2\")").arg(text, options));
    trace.setOrigin(m->label());
    m->postOut(ZorModule::ToMaster, trace);

    const int colon = text.indexOf(QLatin1Char(':'));
    const QString target = text.left(qMax(colon, 0)).trimmed();
    ZorMessage message(colon < 0 ? QString() : text.mid(colon + 1).trimmed());
    message.setOrigin(m->label());
    if (!target.isEmpty())
        message.setRecipient(target);

    // Answers and reports that came earlier are not this message's answer
    // (one that another of the script's threads waits for is handed to it).
    m->dropEarlierInput();
    const bool wait = options.contains(QLatin1Char('w'));
    const bool asFlag = options.contains(QLatin1Char('b'));
    // A request to a module that is none of the slaves has no one to answer
    // it: it is answered now, failed, with the reason.
    if ((wait || asFlag) && !target.isEmpty() && message.msgState() != KS_INFO) {
        const QMap<QString, QString> slaves = m->slaveTypes();
        if (!slaves.contains(target) && !slaves.values().contains(target)) {
            ZorMessage failed = message;
            failed.setMsgState(KS_FAIL);
            failed.setData(ZorModAutomation::tr("no module '%1' among the slaves of %2").arg(target, m->label()));
            if (asFlag)
                return m->runtime()->buildInt(0);
            return m->runtime()->buildString(answerText(target, failed));
        }
    }
    // Awaited before it goes: another thread's call may take the answer.
    ZorModAutomation::AwaitedAnswer awaited;
    awaited.request = message;
    if (wait || asFlag)
        m->awaitAnswer(&awaited);
    const auto notAwaited = qScopeGuard([m, &awaited] { m->stopAwaiting(&awaited); });
    if (message.msgState() != KS_INFO) {
        m->postOut(ZorModule::ToSlaves, message);
    } else {
        m->postOut(ZorModule::ToMaster, message);
        if (message.msgType() == KM_STATUS)
            m->setStatus(message.data().toInt());
    }

    QString answer;
    // There is no time-out: the answer, or a stop, ends the wait.
    while (wait || asFlag) {
        if (m->pollScriptControl())
            return stoppedByUser(m);
        // The call's run has ended meanwhile (another thread of the
        // script ended it): nothing waits for the answer any more.
        if (PythonRuntime::callersRun() == PythonRuntime::NoRun)
            return PythonRuntime::refuseCaller();
        if (awaited.arrived) {
            answer = answerText(target.isEmpty() ? awaited.answer.origin() : target, awaited.answer);
            break;
        }
        ZorMessage received;
        if (!m->getMessage(ZorModule::FromSlaves, received)) {
            waitForInput(m, WaitSliceMs);
            continue;
        }
        m->traceReceived(received);
        // Only this request sent back: a message of another requester (a
        // peer's) that names the same id is not its answer.
        if (received.isSameMessage(message)) {
            answer = answerText(target.isEmpty() ? received.origin() : target, received);
            break;
        }
        m->handOver(received);
    }
    if (!answer.isEmpty() && asFlag)
        return m->runtime()->buildInt(answer.contains(QLatin1String("KS_ANSWER")) ? 1 : 0);
    return m->runtime()->buildString(answer);
}

PyObject *zorWaitMsg(PyObject *, PyObject *args)
{
    ZorModAutomation *m = callersModule(true);
    if (!m)
        return nullptr;
    const PythonRuntime::NativeCall call(m->runtime());
    QString pattern;
    int timeoutMs = 0;
    if (!m->runtime()->parseStringIntArgs(args, pattern, timeoutMs))
        return nullptr;
    const QRegExp matcher(pattern, Qt::CaseInsensitive, QRegExp::Wildcard);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The stop is looked at before the time-out: an interrupt that came
        // meanwhile left the raising to this call.
        if (m->pollScriptControl())
            return stoppedByUser(m);
        if (PythonRuntime::callersRun() == PythonRuntime::NoRun)
            return PythonRuntime::refuseCaller();
        const qint64 left = timeoutMs == 0 ? WaitSliceMs : timeoutMs - clock.elapsed();
        if (left <= 0)
            return m->runtime()->buildString(QString());
        ZorMessage received;
        while (m->getMessage(ZorModule::FromSlaves, received)) {
            m->traceReceived(received);
            if (m->handOver(received))
                continue;
            const QString text = answerText(received.origin(), received);
            if (matcher.exactMatch(text))
                return m->runtime()->buildString(text);
        }
        waitForInput(m, left);
    }
}

PyObject *captureStdOut(PyObject *, PyObject *args)
{
    ZorModAutomation *m = callersModule(false);
    if (!m)
        return nullptr;
    QString text;
    if (!m->runtime()->parseStringArg(args, text))
        return nullptr;
    m->takeStdOut(text);
    return m->runtime()->buildNone();
}

PyObject *captureStdErr(PyObject *, PyObject *args)
{
    ZorModAutomation *m = callersModule(false);
    if (!m)
        return nullptr;
    QString text;
    if (!m->runtime()->parseStringArg(args, text))
        return nullptr;
    m->sendScriptOutput(QStringLiteral("0,StdErr:") + text);
    return m->runtime()->buildNone();
}

PyMethodDef quorvaneMethods[] = {
    {"ZorSendMsg", zorSendMsg, METH_VARARGS,
     "Send Quorvane message (optional: and wait for feedback)"},
    {"ZorWaitMsg", zorWaitMsg, METH_VARARGS, "Wait for Quorvane message"},
    {"CaptureStdOut", captureStdOut, METH_VARARGS, "used to redirect stdout"},
    {"CaptureStdErr", captureStdErr, METH_VARARGS, "used to redirect stderr"},
    {nullptr, nullptr, 0, nullptr}};

} // namespace

ZorModAutomation::ZorModAutomation(QObject *parent)
    : ZorModule(parent)
{
    // A CAN interface taken as slave is reached through a CANopen gateway.
    for (const char *type : {"canusb", "ethernet", "kelvatro"})
        addGatewayForMasterType(QLatin1String(type));
    setStopTimeout(StopBoundMs);
}

ZorModAutomation::~ZorModAutomation()
{
    // Deleted directly (not through the host, which leaves a script in a
    // call it cannot leave running): the object cannot go before its thread.
    if (!stop())
        wait();
    resignActive();
}

QString ZorModAutomation::acceptedSlaveTypes() const
{
    return QStringLiteral("*,remotecontrol-,uipanel-,automation-,wizard-");
}

bool ZorModAutomation::propertyChanged(const QString &, QString &)
{
    return true;
}

int ZorModAutomation::statusPeriod() const
{
    return 1000;
}

Macho::StateRef ZorModAutomation::rootStateRef() const
{
    return Automation::Root::makeStateRef();
}

PyMethodDef *ZorModAutomation::methodTable()
{
    return quorvaneMethods;
}

QString ZorModAutomation::scriptForStart(const QString &rest) const
{
    const bool append = rest.startsWith(QLatin1String("append:"));
    if (!rest.isEmpty() && !append)
        return readScriptFile(rest);
    QString script = property(QStringLiteral("Script"));
    if (script.isEmpty())
        script = readScriptFile(property(QStringLiteral("ScriptFileName")));
    if (!script.isEmpty() && append)
        script += QLatin1Char('\n') + rest.mid(rest.indexOf(QLatin1Char(':')) + 1)
                  + QLatin1Char('\n');
    return script;
}

bool ZorModAutomation::runScript(const QString &givenScript, QString &errorText, int &errorLine)
{
    // Loaded on the first run and kept for the module's life.
    if (!m_runtime) {
        auto runtime = std::make_unique<PythonRuntime>();
        // A stop that came while the run was starting ends it before its
        // first line.
        runtime->setInterruptCheck([this] { return pollScriptControl(); });
        // A loop that catches the stop (a handler of Exception) ends all
        // the same.
        runtime->setStopEndsTheRun(true);
        runtime->setInterpreterOwner(this);
        // What of the run has not ended a while before the stop's bound is
        // left behind and named, so that the run's end (and the stop's
        // answer) comes within the bound.
        runtime->setThreadsBound(ThreadsBoundMs);
        std::lock_guard<std::mutex> lock(m_runtimeMutex);
        m_runtime = std::move(runtime);
    }
    QString script = givenScript;
    upgradeScriptText(script);
    script.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    {
        std::lock_guard<std::mutex> lock(m_runtimeMutex);
        m_runActive = true;
    }
    const bool ok = m_runtime->runScript(script, ZorApplServices::workingDir(),
                                         PythonRuntime::ToModule, PythonRuntime::ToFile,
                                         QStringLiteral("Quorvane"), quorvaneMethods);
    {
        std::lock_guard<std::mutex> lock(m_runtimeMutex);
        m_runActive = false;
    }
    flushStdOut();
    errorText = m_runtime->stdErrText();
    errorLine = m_runtime->errorLine();
    return ok;
}

ZorModAutomation *ZorModAutomation::activeModule()
{
    std::lock_guard<std::mutex> locker(activeMutex);
    return active;
}

bool ZorModAutomation::becomeActive()
{
    std::lock_guard<std::mutex> locker(activeMutex);
    if (active == this)
        return true;
    // The interpreter stays reserved for this module until its run has
    // ended: no other script and no drive-script compilation comes between.
    if (active || !PythonRuntime::reserveInterpreter(this))
        return false;
    active = this;
    return true;
}

void ZorModAutomation::resignActive()
{
    std::lock_guard<std::mutex> locker(activeMutex);
    if (active != this)
        return;
    active = nullptr;
    PythonRuntime::releaseInterpreter(this);
}

QString ZorModAutomation::notStartedText()
{
    return QStringLiteral("0,StdErr:Script not started: another Python script is running.");
}

bool ZorModAutomation::isStopRequest(const ZorMessage &message)
{
    if (!message.isRequest())
        return false;
    const int type = message.msgType();
    return type == KM_STOP
           || (type == KM_SCRIPT_CONTROL
               && message.data().toString().trimmed() == QLatin1String("0"));
}

bool ZorModAutomation::isControlRequest(const ZorMessage &message)
{
    const int type = message.msgType();
    return message.isRequest() && (type == KM_SCRIPT_CONTROL || type == KM_START || type == KM_STOP);
}

void ZorModAutomation::replyToControl(ZorMessage request, int state, const QString &reason)
{
    if (isStopRequest(request) && !claimStopAnswer(request))
        return;
    request.setMsgState(state);
    if (!reason.isEmpty())
        request.setData(reason);
    request.setOrigin(label());
    postOut(ToMaster, request);
}

QString ZorModAutomation::controlRefusal(const ZorMessage &request) const
{
    if (request.msgType() == KM_START)
        return tr("A script is started with KM_SCRIPT_CONTROL 1.");
    const QString data = request.data().toString().trimmed();
    if (data.section(QLatin1Char(','), 0, 0) == QLatin1String("1"))
        return tr("A script runs already.");
    return tr("Unknown script control \"%1\".").arg(data.left(80));
}

void ZorModAutomation::answerStops(const QString &leftBehind)
{
    for (const ZorMessage &stop : qAsConst(m_stops)) {
        if (leftBehind.isEmpty())
            replyToControl(stop, KS_ANSWER);
        else
            replyToControl(stop, KS_FAIL, tr("%1: %2").arg(label(), leftBehind));
    }
    m_stops.clear();
}

bool ZorModAutomation::pollScriptControl()
{
    if (isStopping())
        m_stopFlag = true;
    ZorMessage message;
    while (!m_stopFlag && takeFromMaster(message)) {
        if (isStopRequest(message)) {
            m_stopFlag = m_stopTaken = true;
            m_stops << message;
        } else if (message.isRequest() && message.msgType() == KM_SNIFFER_SET) {
            postOut(ToSlaves, message);
        } else if (isControlRequest(message)) {
            // A second start, and KM_START: refused with the reason.
            replyToControl(message, KS_FAIL, controlRefusal(message));
        }
    }
    return m_stopFlag;
}

void ZorModAutomation::finishScriptControl()
{
    // Stopped through interruptScript(): the stop request is still queued.
    if (!m_stopFlag || m_stopTaken || isStopping())
        return;
    ZorMessage message;
    while (takeFromMaster(message)) {
        if (isStopRequest(message)) {
            m_stops << message;
            break;
        }
        if (message.isRequest() && message.msgType() == KM_SNIFFER_SET)
            postOut(ToSlaves, message);
        else if (isControlRequest(message))
            replyToControl(message, KS_FAIL, controlRefusal(message));
    }
}

void ZorModAutomation::awaitAnswer(AwaitedAnswer *call)
{
    m_awaited.append(call);
}

void ZorModAutomation::stopAwaiting(AwaitedAnswer *call)
{
    m_awaited.removeAll(call);
}

bool ZorModAutomation::handOver(const ZorMessage &received)
{
    for (AwaitedAnswer *call : qAsConst(m_awaited)) {
        if (!call->arrived && call->request.isSameMessage(received)) {
            call->answer = received;
            call->arrived = true;
            wakeup();
            return true;
        }
    }
    return false;
}

void ZorModAutomation::dropEarlierInput()
{
    ZorMessage received;
    while (getMessage(FromSlaves, received))
        handOver(received);
}

void ZorModAutomation::interruptScript()
{
    // The flag first, and the wake-up: a script inside ZorSendMsg or
    // ZorWaitMsg wakes, sees the flag and raises the stop at its own line,
    // and the interrupt leaves that call to it. The runtime's stop ticket is
    // taken before the flag is set, so that such a call also marks this
    // request as served and the interrupt, if it comes after the call
    // returned, raises no second stop. Outside a run the flag is cleared
    // when the next run starts; the stop request itself stays queued for
    // the states.
    std::lock_guard<std::mutex> lock(m_runtimeMutex);
    const quint64 ticket = m_runtime ? m_runtime->takeStopTicket() : 0;
    m_stopFlag = true;
    wakeup();
    if (m_runtime)
        m_runtime->interrupt(ticket);
}

void ZorModAutomation::aboutToStop()
{
    interruptScript();
}

void ZorModAutomation::inputArriving(int queue, const ZorMessage &message)
{
    if (queue != FromMaster || !message.isRequest())
        return;
    if (isStopRequest(message)) {
        interruptScript();
        watchStop(message);
        return;
    }
    const bool interview = message.msgType() == KM_INTERVIEW;
    if (!interview && !isControlRequest(message))
        return;
    // A request the script's run cannot take is answered now, from here:
    // the module's thread may be in the script for long, or in a call it
    // cannot leave. An interview (it comes here only while a run is under
    // way) is never taken while a run is; a start, KM_START or other data
    // are refused while the run goes on, and once its stop has failed.
    // While a stop is under way they wait for the run's end, which takes
    // them.
    bool stuck = false;
    {
        std::lock_guard<std::mutex> lock(m_runtimeMutex);
        if (!interview && !m_runActive)
            return;
        stuck = m_runActive && m_stopFailedRun == m_runNumber;
        if (!interview && !stuck && m_stopFlag.load())
            return;
    }
    // A full queue answers it itself.
    if (queuedCount(FromMaster) >= masterQueueLimit())
        return;
    {
        std::lock_guard<std::mutex> lock(m_stopsMutex);
        m_answeredEarly << message;
    }
    QString reason;
    if (stuck)
        reason = notStoppedText();
    else if (interview)
        reason = tr("%1 takes no interview while its script runs.").arg(label());
    else
        reason = controlRefusal(message);
    replyToControl(message, KS_FAIL, reason);
}

bool ZorModAutomation::takesInterviews() const
{
    std::lock_guard<std::mutex> lock(m_runtimeMutex);
    return !m_runActive;
}

bool ZorModAutomation::takeFromMaster(ZorMessage &message)
{
    while (getMessage(FromMaster, message)) {
        std::lock_guard<std::mutex> lock(m_stopsMutex);
        bool answered = false;
        for (int i = 0; i < m_answeredEarly.size() && !answered; ++i) {
            if (m_answeredEarly.at(i).isSameMessage(message)) {
                m_answeredEarly.removeAt(i);
                answered = true;
            }
        }
        if (!answered)
            return true;
    }
    return false;
}

namespace {

// What of a run did not end, each thread and process named.
QString leftBehindReason(const QList<PythonRuntime::ThreadLeft> &threads, const QStringList &processes)
{
    // A thread that took its stop and runs on catches it (a handler of
    // BaseException); one that never took it waits in a call.
    QStringList reasons;
    for (const PythonRuntime::ThreadLeft &thread : threads) {
        const QString why = thread.tookStop ? ZorModAutomation::tr("it catches the stop and goes on")
                                            : ZorModAutomation::tr("it waits in a call it cannot leave");
        reasons << (thread.main ? ZorModAutomation::tr("the script did not stop: %1").arg(why)
                                : ZorModAutomation::tr("the script's thread '%1' did not stop: %2").arg(thread.name, why));
    }
    for (const QString &process : processes)
        reasons << ZorModAutomation::tr("the script's process %1 did not end").arg(process);
    return reasons.join(QStringLiteral("; "));
}

} // namespace

QString ZorModAutomation::notStoppedText() const
{
    return tr("%1: %2").arg(label(), notStoppedReason());
}

QString ZorModAutomation::notStoppedReason() const
{
    QList<PythonRuntime::ThreadLeft> threads;
    QStringList processes;
    {
        std::lock_guard<std::mutex> lock(m_runtimeMutex);
        if (m_runtime) {
            threads = m_runtime->threadsAlive();
            if (threads.isEmpty()) {
                threads = m_runtime->threadsLeft();
                processes = m_runtime->processesLeft();
            }
        }
    }
    const QString reason = leftBehindReason(threads, processes);
    return reason.isEmpty() ? tr("the script did not stop: it waits in a call it cannot leave") : reason;
}


QString ZorModAutomation::leftBehind() const
{
    std::lock_guard<std::mutex> lock(m_runtimeMutex);
    if (!m_runtime)
        return QString();
    return leftBehindReason(m_runtime->threadsLeft(), m_runtime->processesLeft());
}

void ZorModAutomation::watchStop(const ZorMessage &stop)
{
    quint64 run = 0;
    {
        std::lock_guard<std::mutex> lock(m_runtimeMutex);
        if (!m_runActive)
            return;   // answered by the states as they take it
        run = m_runNumber;
    }
    {
        std::lock_guard<std::mutex> lock(m_stopsMutex);
        m_unansweredStops << stop;
    }
    // In this (the host's) thread, which never waits on the script's.
    QTimer::singleShot(StopBoundMs, this, [this, run] { stopBoundPassed(run); });
}

void ZorModAutomation::stopBoundPassed(quint64 run)
{
    {
        std::lock_guard<std::mutex> lock(m_runtimeMutex);
        if (!m_runActive || m_runNumber != run)
            return;
    }
    QList<ZorMessage> stops;
    {
        std::lock_guard<std::mutex> lock(m_stopsMutex);
        stops.swap(m_unansweredStops);
        m_failedStops << stops;
    }
    if (stops.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_runtimeMutex);
        m_stopFailedRun = run;
    }
    const QString text = notStoppedText();
    qWarning().noquote() << text;
    QString reason = notStoppedReason();
    reason[0] = reason[0].toUpper();
    setStatusText(reason);
    for (ZorMessage stop : qAsConst(stops)) {
        stop.setMsgState(KS_FAIL);
        stop.setData(text);
        stop.setOrigin(label());
        postOut(ToMaster, stop);
    }
    // What waits in the queue behind the stop would wait as long as the
    // script's call: answered now, as the control poll would (what comes
    // from now on is answered as it arrives).
    ZorMessage message;
    while (takeFromMaster(message)) {
        if (isStopRequest(message) || isControlRequest(message))
            replyToControl(message, KS_FAIL, text);
        else if (message.isRequest() && message.msgType() == KM_SNIFFER_SET)
            postOut(ToSlaves, message);
    }
}

bool ZorModAutomation::claimStopAnswer(const ZorMessage &stop)
{
    std::lock_guard<std::mutex> lock(m_stopsMutex);
    for (int i = 0; i < m_failedStops.size(); ++i) {
        if (m_failedStops.at(i).isSameMessage(stop)) {
            m_failedStops.removeAt(i);
            return false;
        }
    }
    for (int i = 0; i < m_unansweredStops.size(); ++i) {
        if (m_unansweredStops.at(i).isSameMessage(stop)) {
            m_unansweredStops.removeAt(i);
            break;
        }
    }
    return true;
}

void ZorModAutomation::leftRunning()
{
    ZorModule::leftRunning();
    qWarning().noquote() << notStoppedText();
}

void ZorModAutomation::loadLogHistory()
{
    m_logHistory = property(QStringLiteral("LogHistory"))
                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void ZorModAutomation::saveLogHistory()
{
    // A record of what the runs printed, kept with the project when it is
    // saved: running a script is no edit of the project.
    setDerivedProperty(QStringLiteral("LogHistory"), m_logHistory.join(QLatin1Char('\n')), true);
}

void ZorModAutomation::appendLogHistory(const QString &line)
{
    while (m_logHistory.size() >= MaxLogHistory)
        m_logHistory.removeFirst();
    m_logHistory.append(ZorApplServices::currentDateTimeText() + QLatin1Char(' ') + line);
}

void ZorModAutomation::sendScriptOutput(const QString &line)
{
    ZorMessage output(KM_SCRIPT_MSG, KS_INFO, line);
    output.setOrigin(label());
    postOut(ToMaster, output);
    appendLogHistory(line);
}

void ZorModAutomation::takeStdOut(const QString &text)
{
    // Python writes print("tick", i) in pieces ("tick", " ", "1", "\n"):
    // output goes up by whole lines, so that one print is one log line.
    m_stdOutLine += text;
    int end;
    while ((end = m_stdOutLine.indexOf(QLatin1Char('\n'))) >= 0) {
        QString line = m_stdOutLine.left(end);
        m_stdOutLine.remove(0, end + 1);
        line.remove(QLatin1Char('\r'));
        if (!line.isEmpty())
            sendScriptOutput(QStringLiteral("0,StdOut:") + line);
    }
}

void ZorModAutomation::flushStdOut()
{
    takeStdOut(QStringLiteral("\n"));
}

void ZorModAutomation::traceReceived(const ZorMessage &message)
{
    if (!snifferEnabled())
        return;
    QString line;
    if (message.msgType() == KM_SNIFFER_MSG)
        line = message.data().toString();
    else if (message.msgState() != KS_INFO)
        line = message.origin() + QStringLiteral(" <- ") + message.toString(0);
    else if (message.msgType() != KM_COMM_STATUS)
        line = message.origin() + QStringLiteral(" -> ") + message.toString(0);
    if (line.isEmpty())
        return;
    ZorMessage trace(KM_AUTOMATION_SNIFFER_MSG, KS_INFO, line);
    trace.setOrigin(label());
    postOut(ToMaster, trace);
}

ZorModule *createAutomationModule(QObject *parent)
{
    return new ZorModAutomation(parent);
}
