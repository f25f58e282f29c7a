/*
 * Gives every state of a module's machine its module through the Top state: the status, the
 * information text and the attached module live in Top's Box, and each helper reads or writes that
 * box or forwards to the attached module. Until attachModule runs, module() is null, so sends are
 * dropped, property reads give "" and property writes give false. A status or text change first
 * updates the box, then reports itself to the master, and last goes into the module's own cache.
 */
#include "zormodstates.h"

#include "zormodule.h"

#include <QCoreApplication>

namespace ZorModStates {

QString Top::tr(const char *text, const char *disambiguation)
{
    return QCoreApplication::translate("Top", text, disambiguation);
}

void Top::cycle()
{
}

bool Top::handleInterviewLine(const ZorInterview &)
{
    return false;
}

bool Top::cyclesOnlyWhenWoken() const
{
    return false;
}

void Top::attachModule(ZorModule *module)
{
    box().module = module;
}

ZorModule *Top::module() const
{
    return box().module.data();
}

int Top::status() const
{
    return box().status;
}

QString Top::statusText() const
{
    return box().statusText;
}

// The box is compared first, so an unchanged code sends nothing; without a module the box still
// takes the new code.
void Top::setStatus(int code)
{
    if (box().status == code)
        return;
    box().status = code;
    sendStatus();
    if (ZorModule *m = module())
        m->setStatus(code);
}

// Sends the current code whether or not it changed, which is what the run loop's periodic status
// relies on.
void Top::sendStatus()
{
    const ZorMessage message(KM_STATUS, KS_INFO, box().status);
    sendToMaster(message, true);
    ZorModule *m = module();
    if (m && m->statusToSlaves())
        sendToSlaves(message, true);
}

void Top::setStatusText(const QString &text)
{
    if (box().statusText == text)
        return;
    box().statusText = text;
    sendToMaster(ZorMessage(KM_INFOTEXT, KS_INFO, text), true);
    if (ZorModule *m = module())
        m->setStatusText(text);
}

// The message is taken by value, so stamping the origin never touches the caller's copy; without a
// module it is dropped.
void Top::sendToMaster(ZorMessage message, bool stampOrigin)
{
    ZorModule *m = module();
    if (!m)
        return;
    if (stampOrigin)
        message.setOrigin(m->label());
    m->postOut(ZorModule::ToMaster, message);
}

void Top::sendToSlaves(ZorMessage message, bool stampOrigin)
{
    ZorModule *m = module();
    if (!m)
        return;
    if (stampOrigin)
        message.setOrigin(m->label());
    m->postOut(ZorModule::ToSlaves, message);
}

QString Top::property(const QString &name) const
{
    ZorModule *m = module();
    return m ? m->property(name) : QString();
}

bool Top::setProperty(const QString &name, const QString &value, bool notify, bool asDefault)
{
    ZorModule *m = module();
    return m ? m->setProperty(name, value, notify, asDefault) : false;
}

bool Top::setDerivedProperty(const QString &name, const QString &value, bool notify)
{
    ZorModule *m = module();
    return m ? m->setDerivedProperty(name, value, notify) : false;
}

// For "Speed rpm,Mode" the keys are "Speed,Mode"; a part without a blank stays whole, and an empty
// names stores "".
void Top::setReadOnlyProperties(const QString &names)
{
    QStringList keys;
    for (const QString &part : names.split(QLatin1Char(','))) {
        const int blank = part.indexOf(QLatin1Char(' '));
        keys << (blank < 0 ? part : part.left(blank));
    }
    setProperty(QStringLiteral("_ReadOnly"), keys.join(QLatin1Char(',')), true, false);
}

bool Top::hasPendingInterviews() const
{
    ZorModule *m = module();
    return m && m->hasPendingInterviews();
}

void Top::offerInterviewAnswer(const QString &kind, const QString &text, bool failed)
{
    if (ZorModule *m = module())
        m->offerInterviewAnswer(kind, text, failed);
}

bool Top::setLineExpectedAnswer(const QString &pattern)
{
    ZorModule *m = module();
    return m && m->setLineExpectedAnswer(pattern);
}

// Forwards to postponeLineInHand; without a module the call does nothing.
void Top::postponeLine(bool othersMayGo)
{
    if (ZorModule *m = module())
        m->postponeLineInHand(othersMayGo);
}

} // namespace ZorModStates
