/*
 * Parses, checks and writes back the text form of a trigger condition, and decides whether a new
 * value fires it. The constructor, isValid and toString share one reading of the text: a bare
 * data-object id, or one '<' or '>' between an id and a number. normalize runs a valid text
 * through the constructor and toString, so equal conditions read alike.
 */
#include "triggercondition.h"

#include "datalogsample.h"
#include "zorbabelfish.h"

#include <QStringList>

#include <cmath>

namespace {

// When integerText gives nothing, tries 6 to 16 significant digits and keeps the first text that
// reads back as exactly the level. For 0.1, the six-digit text "0.1" already does.
QString levelText(double level)
{
    const QString integer = DataLogSample::integerText(level);
    if (!integer.isEmpty())
        return integer;
    for (int digits = 6; digits < 17; ++digits) {
        const QString text = QString::number(level, 'g', digits);
        if (text.toDouble() == level)
            return text;
    }
    return QString::number(level, 'g', 17);
}

} // namespace

TriggerCondition::TriggerCondition(const QString &text)
{
    const bool greater = text.contains(QLatin1Char('>'));
    if (!greater && !text.contains(QLatin1Char('<'))) {
        m_name = text.trimmed();
        return;
    }
    m_kind = greater ? Greater : Less;
    // When the text holds both signs, '>' is the one split on. A text such as "a > 1 > 2" gives
    // three parts and leaves the name empty.
    const QStringList parts = text.trimmed().split(QLatin1Char(greater ? '>' : '<'), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return;
    m_name = parts.at(0).trimmed();
    bool ok = false;
    const double level = parts.at(1).trimmed().toDouble(&ok);
    // A level that does not parse reads as 0, while the name is kept.
    m_level = ok ? level : 0;
}

bool TriggerCondition::fires(double previous, double value) const
{
    switch (m_kind) {
    // For level 200, 200 then 201 fires, and 199 then 200 does not. A nan on either side makes the
    // comparisons false, so nothing fires.
    case Greater: return previous <= m_level && m_level < value;
    case Less: return previous >= m_level && value < m_level;
    default:
        // nan (a real32's) that stays nan is no change; nan after a number,
        // or a number after nan, is.
        if (std::isnan(previous) || std::isnan(value))
            return std::isnan(previous) != std::isnan(value);
        return value != previous;
    }
}

QString TriggerCondition::toString() const
{
    if (m_kind == Change)
        return m_name;
    return m_name + QLatin1String(m_kind == Greater ? " > " : " < ") + levelText(m_level);
}

bool TriggerCondition::isValid(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return true;
    const int comparisons = trimmed.count(QLatin1Char('<')) + trimmed.count(QLatin1Char('>'));
    if (comparisons == 0)
        return ZorBabelFish::isDataObjectId(trimmed);
    if (comparisons > 1)
        return false;
    const QChar op = trimmed.contains(QLatin1Char('>')) ? QLatin1Char('>') : QLatin1Char('<');
    const QStringList parts = trimmed.split(op, Qt::SkipEmptyParts);
    // The id check runs on the part before the sign, and the number check on the part after it.
    if (parts.size() != 2 || !ZorBabelFish::isDataObjectId(parts.at(0).trimmed()))
        return false;
    bool ok = false;
    parts.at(1).trimmed().toDouble(&ok);
    return ok;
}

QString TriggerCondition::normalize(const QString &text)
{
    return isValid(text) ? TriggerCondition(text).toString() : text;
}
