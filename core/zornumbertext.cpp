/*
 * Writes a double as the text described in the header: an integral value through a fixed-point
 * form, any other by trying more 'g' digits until the text reads back as the same value.
 */
#include "zornumbertext.h"

#include <cmath>

namespace ZorNumberText {

QString integer(double value)
{
    // The negated comparison also rejects NaN, since every comparison with NaN is false.
    if (!(std::fabs(value) < 9007199254740992.0) || std::floor(value) != value)
        return QString();
    return value == 0 ? QStringLiteral("0") : QString::number(value, 'f', 0);
}

QString shortest(double value, int maxDigits)
{
    if (!std::isfinite(value))
        return QString::number(value);
    const QString whole = integer(value);
    if (!whole.isEmpty())
        return whole;
    // Example: 0.1 gives "0.1" at one digit and reads back equal, so it returns at once.
    for (int digits = 1; digits < maxDigits; ++digits) {
        const QString text = QString::number(value, 'g', digits);
        if (text.toDouble() == value)
            return text;
    }
    return QString::number(value, 'g', maxDigits);
}

} // namespace ZorNumberText
