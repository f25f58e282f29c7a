/*
 * Collects time-stamped lines up to a size cap and hands them out together once the flush period
 * has passed.
 */
#include "zortrafficlog.h"

#include "zorapplfiles.h"

void ZorTrafficLog::append(const QString &text)
{
    // Checked before appending, so the text can pass the cap by one line.
    if (m_text.size() >= MaxTextChars) {
        ++m_skipped;
        return;
    }
    m_text += ZorApplServices::currentDateTimeText() + QLatin1Char(' ') + text
              + QLatin1Char('\n');
}

QString ZorTrafficLog::takeDue()
{
    if (m_clock.elapsed() <= FlushPeriodMs)
        return QString();
    m_clock.start();
    if (m_skipped > 0) {
        m_text += ZorApplServices::currentDateTimeText()
                  + QStringLiteral(" \u2026 %1 more lines not logged\n").arg(m_skipped);
        m_skipped = 0;
    }
    QString due;
    due.swap(m_text);
    return due;
}
