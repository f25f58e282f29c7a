/*
 * Checks a text one character at a time and describes the first one a transfer cannot carry, with
 * its position counted from 1; an empty result means the text passes.
 */
#include "zorvisiblestring.h"

namespace ZorVisibleString {

QString problem(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        // Anything above 0xff is outside Latin-1; a surrogate pair is quoted whole.
        if (c > 0xff)
            return QStringLiteral("the text holds '%1' (position %2) which is no Latin-1 character")
                .arg(text.mid(i, text.at(i).isHighSurrogate() ? 2 : 1))
                .arg(i + 1);
        if (c == '\n' || c == '\r')
            return QStringLiteral("the text holds a line break (%1h at position %2) which this transfer does not "
                                  "carry")
                .arg(c, 2, 16, QLatin1Char('0'))
                .arg(i + 1);
        // Tab is the only control character let through.
        if (c < 0x20 && c != '\t')
            return QStringLiteral("the text holds the control character %1h (position %2) which this transfer "
                                  "does not carry")
                .arg(c, 2, 16, QLatin1Char('0'))
                .arg(i + 1);
    }
    return QString();
}

} // namespace ZorVisibleString
