/*
 * Validates integers in a range, and also accepts a blank field and the given extra words,
 * rejecting at once any number that further digits cannot bring back into range.
 */
#include "zorintoremptyvalidator.h"

ZorIntOrEmptyValidator::ZorIntOrEmptyValidator(int bottom, int top, QObject *parent,
                                               const QStringList &extraWords)
    : QIntValidator(bottom, top, parent)
    , m_extraWords(extraWords)
{
}

bool ZorIntOrEmptyValidator::outOfReach(const QString &input, int bottom, int top)
{
    bool ok = false;
    const qlonglong value = input.trimmed().toLongLong(&ok);
    if (!ok)
        return false;
    // With 0 to 127, "128" is out of reach because bottom is not negative. With -10 to 10, "-11"
    // is out of reach. A lone "-" is no number, so it stays possible.
    return (value > top && bottom >= 0) || (value < bottom && value < 0);
}

QValidator::State ZorIntOrEmptyValidator::validate(QString &input, int &pos) const
{
    if (input.trimmed().isEmpty())
        return Acceptable;
    State number = QIntValidator::validate(input, pos);
    // The base validator rates "128" Intermediate; making it Invalid refuses the keystroke.
    if (number == Intermediate && outOfReach(input, bottom(), top()))
        number = Invalid;
    if (number != Invalid)
        return number;
    if (m_extraWords.contains(input))
        return Acceptable;
    // Any substring counts, so "Scan" or "(S" is Intermediate for "0 (Scan)".
    for (const QString &word : m_extraWords) {
        if (word.contains(input))
            return Intermediate;
    }
    return Invalid;
}
