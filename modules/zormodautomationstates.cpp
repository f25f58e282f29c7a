#include "zormodautomationstates.h"

#include "pythonruntime.h"
#include "zormodautomation.h"

#include <QDebug>

namespace Automation {

// --- Root -----------------------------------------------------------------------

void Root::init()
{
    requestTransition<Idle>();
}

ZorModAutomation *Root::automation() const
{
    return static_cast<ZorModAutomation *>(module());
}

void Root::handleRequests()
{
    ZorModAutomation *m = automation();
    if (!m)
        return;
    ZorMessage message;
    while (m->takeFromMaster(message)) {
        const int type = message.msgType();
        if (type == KM_SNIFFER_SET) {
            // The base has answered it and switched this module's sniffer;
            // the slaves follow.
            sendToSlaves(ZorMessage(KM_SNIFFER_SET, KS_REQUEST, message.data()));
            continue;
        }
        if (!ZorModAutomation::isControlRequest(message))
            continue;
        const QString data = message.data().toString().trimmed();
        if (ZorModAutomation::isStopRequest(message)) {
            // Nothing runs: stopped.
            m->replyToControl(message, KS_ANSWER);
            requestTransition<Idle>();
            return;
        }
        if (type == KM_SCRIPT_CONTROL && data.section(QLatin1Char(','), 0, 0) == QLatin1String("1")) {
            if (!m->becomeActive()) {
                m->sendScriptOutput(ZorModAutomation::notStartedText());
                const QString notStarted = ZorModAutomation::notStartedText();
                m->replyToControl(message, KS_FAIL, notStarted.mid(notStarted.indexOf(QLatin1Char(':')) + 1));
                continue;
            }
            const int comma = data.indexOf(QLatin1Char(','));
            Root::box().script = m->scriptForStart(comma < 0 ? QString() : data.mid(comma + 1));
            m->replyToControl(message, KS_ANSWER);
            requestTransition<Running>();
            return;
        }
        // KM_START, and any other data ("-1", ...), is no request of this
        // module.
        m->replyToControl(message, KS_FAIL, m->controlRefusal(message));
    }
}

// --- Idle -----------------------------------------------------------------------

void Idle::entry()
{
    setStatus(ZorModAutomation::StatusIdle);
}

void Idle::cycle()
{
    ZorModAutomation *m = automation();
    if (!m)
        return;
    ZorMessage message;
    while (m->getMessage(ZorModule::FromSlaves, message))
        m->traceReceived(message);
    handleRequests();
}

// --- Running ----------------------------------------------------------------------

void Running::entry()
{
    setStatus(ZorModAutomation::StatusRunning);
    setStatusText(tr("Script Started"));
    if (ZorModAutomation *m = automation()) {
        m->becomeActive();   // reserved by the start request already
        m->clearStopFlag();
        m->loadLogHistory();
    }
}

void Running::exit()
{
    if (ZorModAutomation *m = automation()) {
        m->setStopFlag();
        m->saveLogHistory();
        m->resignActive();
    }
}

void Running::cycle()
{
    ZorModAutomation *m = automation();
    if (!m)
        return;
    QString errorText;
    int errorLine = 0;
    const bool ok = m->runScript(Root::box().script, errorText, errorLine);
    // Threads and processes of the run that did not end within the bound.
    const QString left = m->leftBehind();
    // A stopped script leaves nothing running behind it: what it handed its
    // slaves (an interview of Wait lines, a long write at a CANopen gateway)
    // is cancelled there, a transfer under way aborted on the bus.
    if (m->stopRequested())
        sendToSlaves(ZorMessage(KM_CANCEL_INTERVIEWS, KS_REQUEST, QString()), true);
    m->finishScriptControl();
    m->answerStops(left);
    if (!errorText.isEmpty())
        m->sendScriptOutput(QStringLiteral("%1,StdErr:%2")
                                .arg(errorLine > 0 ? QString::number(errorLine)
                                                   : QStringLiteral("0"),
                                     errorText));
    if (!left.isEmpty()) {
        // Neither "Script Finished" nor "Stopped by User": something of the
        // run is still there. It can no longer reach the program (its calls
        // are refused), and the module takes a new start.
        const QString text = tr("%1: %2").arg(m->label(), left);
        qWarning().noquote() << text;
        m->sendScriptOutput(QStringLiteral("0,StdErr:") + text);
        QString status = left;
        status[0] = status.at(0).toUpper();
        setStatusText(status);
        requestTransition<Idle>();
    } else if (ok) {
        setStatusText(tr("Script Finished"));
        requestTransition<Idle>();
    } else if (errorText.contains(PythonRuntime::stoppedByUserText())) {
        setStatusText(tr("Stopped by User"));
        requestTransition<Idle>();
    } else {
        requestTransition<Error>();
    }
}

// --- Error ------------------------------------------------------------------------

void Error::entry()
{
    if (ZorModAutomation *m = automation()) {
        m->clearInQueue(ZorModule::FromSlaves);
        // What came while the script ran is dropped; a control request
        // hears why.
        ZorMessage message;
        while (m->takeFromMaster(message))
            if (ZorModAutomation::isControlRequest(message))
                m->replyToControl(message, KS_FAIL, tr("Script Error"));
    }
    setStatus(ZorModAutomation::StatusScriptError);
    setStatusText(tr("Script Error"));
}

void Error::cycle()
{
    if (ZorModAutomation *m = automation())
        m->clearInQueue(ZorModule::FromSlaves);
    handleRequests();
}

} // namespace Automation
