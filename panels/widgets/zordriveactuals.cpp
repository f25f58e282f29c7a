#include "zordriveactuals.h"

#include "zoranswersince.h"
#include "zorobjeditmodel.h"

#include <QLabel>

const char ZorDriveActuals::PollAnswerNotice[] = "PollAnswer";

namespace {

// The module statuses in which it polls the drive: operating and the three
// modes, also while a warning shows.
bool isPolled(int status)
{
    const int mode = status >= 1000 && status < 2000 ? status - 1000 : status;
    return mode >= 1 && mode <= 4;
}

} // namespace

bool ZorDriveActuals::take(const ZorMessage &msg, const QDateTime &now)
{
    const int type = msg.msgType();
    if (msg.msgState() != KS_INFO && msg.msgState() != KS_ANSWER)
        return false;
    switch (type) {
    case KM_GET_ACTUAL_VELOCITY:
    case KM_GET_ACTUAL_POSITION:
        // Only a report of a poll is the node's answer.
        if (msg.msgState() != KS_INFO)
            return false;
        m_lastAnswer = now;
        m_stale = false;
        m_silent = false;
        m_failure.clear();
        return true;
    case KM_STATUS: {
        const int status = msg.data().toInt();
        const bool polled = isPolled(status);
        if (status == 0) {
            // A stopped drive's values are cleared: none to speak of.
            m_lastAnswer = QDateTime();
        }
        if (polled == m_polled && status != 0)
            return false;
        m_polled = polled;
        // Values shown from before the polls began are not the drive's
        // until it is read again; once the polls end, no one asks.
        m_stale = true;
        m_silent = false;
        m_failure.clear();
        return true;
    }
    case KM_SETPROPERTY: {
        const QString text = msg.data().toString();
        const int eq = text.indexOf(QLatin1Char('='));
        if (eq < 0 || text.left(eq).trimmed() != QLatin1String(PollAnswerNotice))
            return false;
        const QString outcome = text.mid(eq + 1).trimmed();
        // The node answers again: its next values are current, the ones
        // shown stay as they were read until then.
        m_silent = outcome == QLatin1String("timeout");
        m_failure = m_silent || outcome == QLatin1String("ok") ? QString() : outcome;
        if (outcome != QLatin1String("ok"))
            m_stale = true;
        return true;
    }
    default:
        return false;
    }
}

ZorDriveActuals::State ZorDriveActuals::state() const
{
    if (m_silent && m_polled)
        return NoAnswer;
    return m_polled && !m_stale && m_lastAnswer.isValid() ? Current : NotRead;
}

QString ZorDriveActuals::note() const
{
    if (!m_lastAnswer.isValid())
        return QString();
    switch (state()) {
    case NoAnswer:
        return ZorAnswerSince::noAnswerSince(m_lastAnswer);
    case NotRead:
        return m_failure.isEmpty() ? ZorAnswerSince::notReadSince(m_lastAnswer)
                                   : ZorAnswerSince::notReadSince(m_lastAnswer) + QStringLiteral(": ") + m_failure;
    default:
        return QString();
    }
}

QString ZorDriveActuals::look() const
{
    return state() == Current || !m_lastAnswer.isValid()
        ? QString()
        : QStringLiteral("color: %1").arg(ZorObjEditModel::NotCurrentColour.name());
}

void ZorDriveActuals::show(QLabel *velocity, QLabel *position, QLabel *note) const
{
    const QString text = this->note();
    const QString look = this->look();
    for (QLabel *value : {velocity, position}) {
        value->setStyleSheet(look);
        value->setToolTip(text);
    }
    note->setText(text);
    note->setVisible(!text.isEmpty());
}
