#include "zorxmlname.h"

#include <QVector>

#include <algorithm>

namespace {

// Name characters: ASCII letters, "_", and after the first also digits,
// "-" and ".". Every other character is encoded, also letters beyond ASCII
// that XML allows: the parsers at hand disagree on them (Qt's follows the
// fourth edition of XML 1.0, libxml2 the fifth).
bool isNameStartChar(uint c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isNameChar(uint c)
{
    return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

// Characters XML 1.0 holds (its production Char).
bool isXmlChar(uint c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

int hexValue(uint c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    return -1;
}

// The characters of a text as code points: a pair of surrogates is one, a
// lone surrogate stands for itself (QString::toUcs4 would make it FFFDh,
// and it would not read back).
QVector<uint> codePoints(const QString &text)
{
    QVector<uint> chars;
    chars.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            chars.append(QChar::surrogateToUcs4(c, text.at(i + 1).unicode()));
            ++i;
        } else {
            chars.append(c);
        }
    }
    return chars;
}

void appendCodePoint(QString &text, uint c)
{
    if (c > 0xFFFF) {
        text += QChar(QChar::highSurrogate(c));
        text += QChar(QChar::lowSurrogate(c));
    } else {
        text += QChar(ushort(c));
    }
}

uint unit(QChar c)
{
    return c.unicode();
}

uint unit(uint c)
{
    return c;
}

// Length of an escape "_xHHHH_" or "_xHHHHHHHH_" starting at `at` (of a
// code point that exists), 0 when none starts there; its code point goes
// to `code`.
template<typename Chars>
int escapeAt(const Chars &text, int at, uint *code = nullptr)
{
    if (at + 1 >= int(text.size()) || unit(text.at(at)) != '_' || unit(text.at(at + 1)) != 'x')
        return 0;
    for (const int digits : {8, 4}) {
        const int end = at + 2 + digits;
        if (end >= int(text.size()) || unit(text.at(end)) != '_')
            continue;
        uint value = 0;
        bool hex = true;
        for (int i = at + 2; i < end && hex; ++i) {
            const int digit = hexValue(unit(text.at(i)));
            hex = digit >= 0;
            value = value * 16 + uint(digit);
        }
        if (!hex || value > 0x10FFFF)
            continue;
        if (code)
            *code = value;
        return digits + 3;
    }
    return 0;
}

QString escape(uint c)
{
    const int digits = c > 0xFFFF ? 8 : 4;
    const QString hex = QString::number(c, 16).toUpper();
    return QStringLiteral("_x") + hex.rightJustified(digits, QLatin1Char('0')) + QLatin1Char('_');
}

// `text` with every character that may not stand at its place written as
// an escape, and every "_" that would begin an escape where it is written
// escaped too, so that decode() gives back `text`. Built from the end: what
// follows a "_" in the written text decides whether it must be escaped.
QString escaped(const QString &text, bool (*allowed)(uint c, int at))
{
    const QVector<uint> chars = codePoints(text);
    // The written text from the end, the last character first.
    std::vector<uint> written;
    written.reserve(chars.size() + 16);
    const auto writeReversed = [&written](const QString &piece) {
        const QVector<uint> p = piece.toUcs4();
        written.insert(written.end(), p.rbegin(), p.rend());
    };
    // escapeAt() over the written text read forwards from `at` characters
    // before its current beginning.
    struct Forward
    {
        const std::vector<uint> &reversed;
        int size() const { return int(reversed.size()); }
        uint at(int i) const { return reversed[reversed.size() - 1 - size_t(i)]; }
    };
    for (int i = chars.size() - 1; i >= 0; --i) {
        const uint c = chars.at(i);
        if (!allowed(c, i)) {
            writeReversed(escape(c));
            continue;
        }
        written.push_back(c);
        if (c == '_' && escapeAt(Forward{written}, 0) > 0) {
            written.pop_back();
            writeReversed(escape(c));
        }
    }
    std::reverse(written.begin(), written.end());
    return QString::fromUcs4(written.data(), int(written.size()));
}

bool allowedInName(uint c, int at)
{
    return at == 0 ? isNameStartChar(c) : isNameChar(c);
}

bool allowedInText(uint c, int)
{
    return isXmlChar(c);
}

} // namespace

bool ZorXmlName::isName(const QString &text)
{
    const QVector<uint> chars = text.toUcs4();
    if (chars.isEmpty() || !isNameStartChar(chars.first()))
        return false;
    for (int i = 1; i < chars.size(); ++i) {
        if (!isNameChar(chars.at(i)))
            return false;
    }
    return true;
}

QString ZorXmlName::encode(const QString &key)
{
    bool plain = isName(key);
    for (int i = 0; plain && i < key.size(); ++i)
        plain = escapeAt(key, i) == 0;
    return plain ? key : escaped(key, allowedInName);
}

int ZorXmlName::xmlCharAt(const QString &text, int i)
{
    const ushort c = text.at(i).unicode();
    if (c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD))
        return 1;
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode()))
        return 2;
    return 0;
}

bool ZorXmlName::holdsOnlyXmlChars(const QString &text)
{
    for (int i = 0; i < text.size();) {
        const int length = xmlCharAt(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

QString ZorXmlName::encodeText(const QString &text)
{
    return escaped(text, allowedInText);
}

QString ZorXmlName::decode(const QString &name)
{
    if (!name.contains(QLatin1String("_x")))
        return name;
    QString key;
    key.reserve(name.size());
    for (int i = 0; i < name.size();) {
        uint code = 0;
        const int length = escapeAt(name, i, &code);
        if (length > 0) {
            appendCodePoint(key, code);
            i += length;
        } else {
            key += name.at(i++);
        }
    }
    return key;
}
