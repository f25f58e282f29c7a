/*
 * Converts between text and binary forms used around CAN frames: number texts in hexadecimal,
 * binary or decimal notation, data-object id strings, CANopen object and data-type names,
 * comma-separated fields with quoting, item-model position keys, rounded times and frame records
 * built from VSCAN_MSG. A frame record is a byte array of ZOR_FRAME_RECORD_SIZE holding the id
 * little-endian at bytes 0..3, the length at 4, eight data bytes at 5..12, the flags at 13 and a
 * big-endian timestamp at 14..15; record readers that check the size give zero or empty text for
 * any other size. The instance part owns a QScriptEngine created on first use and guarded by
 * m_mutex: the public entry points take the lock and call the *Locked helpers, which expect it to
 * be held. Macro text such as canunsigned16(expr) is found by findCanMacro, evaluated by the
 * engine under an optional ZorScriptLimit and replaced by little-endian hexadecimal, which
 * hexPairsToBytes then turns into bytes.
 */
#include "zorbabelfish.h"

#include "zorscriptlimit.h"

#include <QAbstractItemModel>
#include <QModelIndex>
#include <QScriptEngine>
#include <QStringList>
#include <QVarLengthArray>
#include <cmath>
#include <limits>

namespace {

// Lowercase digits indexed by nibble value, so appendHexByte always writes a byte as two lowercase
// digits.
const char HexDigits[] = "0123456789abcdef";

// Value of one hexadecimal digit in either case, or -1 for any other character; callers compare
// the value against their base, so '8' is refused in binary.
int digitValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Reads a non-empty run of digits of one base and nothing else (no sign, no
// blank, no second marker). False on overflow past 64 bits.
bool readDigits(QStringView s, int base, quint64 &out)
{
    if (s.isEmpty())
        return false;
    quint64 v = 0;
    for (QChar c : s) {
        const int d = digitValue(c);
        if (d < 0 || d >= base)
            return false;
        // Checks before multiplying: v * base + d fits in 64 bits only while v <= (max - d) /
        // base; in base 16, once v passes 0x0fffffffffffffff any further digit fails.
        if (v > (std::numeric_limits<quint64>::max() - quint64(d)) / quint64(base))
            return false;
        v = v * quint64(base) + quint64(d);
    }
    out = v;
    return true;
}

// A decimal number with an optional sign; `negative` tells which one.
bool readDecimal(QStringView s, bool &negative, quint64 &magnitude)
{
    // Reset first so a text without a sign reports positive; "-0" comes back negative with
    // magnitude zero.
    negative = false;
    if (!s.isEmpty() && (s.front() == QLatin1Char('+') || s.front() == QLatin1Char('-'))) {
        negative = s.front() == QLatin1Char('-');
        // Only one sign is taken off, so "--5" and "- 5" fail in readDigits.
        s = s.mid(1);
    }
    return readDigits(s, 10, magnitude);
}

enum class Notation { Hex, Bin, Dec };

// Picks the notation of a trimmed number text and the part holding its digits.
// The "h" suffix is tested first, so "0bf8h" is hexadecimal. Markers are
// read in either letter case ("0X1F", "1FH").
Notation notationOf(QStringView t, QStringView &digits)
{
    // Because the suffix is tested first, "0x1fh" is taken as hexadecimal with digits "0x1f",
    // which fail on the 'x'.
    if (t.endsWith(QLatin1Char('h'), Qt::CaseInsensitive)) {
        digits = t.left(t.size() - 1);
        return Notation::Hex;
    }
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        digits = t.mid(2);
        return Notation::Hex;
    }
    if (t.startsWith(QLatin1String("0b"), Qt::CaseInsensitive)) {
        digits = t.mid(2);
        return Notation::Bin;
    }
    // Decimal digits keep any sign, which readDecimal takes off.
    digits = t;
    return Notation::Dec;
}

// Writes the success flag through ok when a pointer is given and returns the result, so each
// parser reports both in one statement; a null ok is skipped.
template <typename T>
T setOk(bool *ok, bool value, T result)
{
    if (ok)
        *ok = value;
    return result;
}

// Unsigned decimal without sign, within `max`.
bool readUnsignedDecimal(QStringView s, quint64 max, quint64 &out)
{
    bool negative = false;
    quint64 v = 0;
    // "-0" passes as zero; any other negative value, or one above max, fails.
    if (!readDecimal(s, negative, v) || (negative && v != 0) || v > max)
        return false;
    out = v;
    return true;
}

void appendHexByte(QString &s, quint8 b)
{
    // High nibble first: 0x3a gives "3a".
    s += QLatin1Char(HexDigits[b >> 4]);
    s += QLatin1Char(HexDigits[b & 0x0f]);
}

// Hexadecimal digits of a text read in pairs into bytes. Characters that are
// not hexadecimal digits are skipped; digits pair from the end, so an odd
// count leaves the first byte with one digit.
QByteArray hexPairsToBytes(QStringView s)
{
    // Up to 64 digits stay in inline storage before the array goes to the heap.
    QVarLengthArray<quint8, 64> digits;
    for (QChar c : s) {
        const int d = digitValue(c);
        if (d >= 0)
            digits.append(quint8(d));
    }
    QByteArray out;
    out.reserve((digits.size() + 1) / 2);
    int i = 0;
    // With an odd digit count the first digit is a byte of its own: "abc" gives 0x0a, 0xbc.
    if (digits.size() % 2) {
        out.append(char(digits[0]));
        i = 1;
    }
    for (; i + 1 < digits.size(); i += 2)
        out.append(char((digits[i] << 4) | digits[i + 1]));
    return out;
}

quint8 byteAt(const QByteArray &a, int i)
{
    return quint8(a.at(i));
}

// Only the exact size counts; shorter and longer arrays are both refused.
bool isRecord(const QByteArray &a)
{
    return a.size() == ZOR_FRAME_RECORD_SIZE;
}

// The trailing blank parts the prefix from the id digits; fromCanStrToQbytearray reads the same
// three prefixes back.
QString idPrefix(quint8 flags)
{
    const bool remote = flags & VSCAN_FLAGS_REMOTE;
    const bool extended = flags & VSCAN_FLAGS_EXTENDED;
    if (remote && extended)
        return QStringLiteral("Rext ");
    if (extended)
        return QStringLiteral("ext ");
    if (remote)
        return QStringLiteral("R ");
    return QString();
}

// An extended frame with id 0x18ff00 gives "ext 18ff00h".
void appendCanIdStr(QString &s, const QByteArray &record)
{
    s += idPrefix(ZorBabelFish::fromQbytearrayToFlags(record));
    s += QString::number(ZorBabelFish::fromQbytearrayToCanId(record), 16);
    s += QLatin1Char('h');
}

void appendDataStr(QString &s, const QByteArray &record)
{
    // The length byte counts as signed here: 9..127 show all eight bytes,
    // 128 and more none.
    const qint8 size = qint8(byteAt(record, 4));
    const int count = size >= 8 ? 8 : (size > 0 ? size : 0);
    for (int i = 0; i < count; ++i) {
        if (i)
            s += QLatin1Char(' ');
        appendHexByte(s, byteAt(record, 5 + i));
    }
}

// Little-endian integer of `width` bytes at `offset`, false when out of range.
bool readLittleEndian(const QByteArray &data, int offset, int width, quint32 &out)
{
    // Written as offset > size - width so no sum can overflow; negative offsets, and any offset
    // when the data is shorter than width, fail.
    if (offset < 0 || offset > data.size() - width)
        return false;
    quint32 v = 0;
    // Runs from the highest byte down, so bytes 34 12 give 0x1234.
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | byteAt(data, offset + i);
    out = v;
    return true;
}

} // namespace

// ---- Number texts ----------------------------------------------------------

qint32 ZorBabelFish::stringToLong(const QString &text, bool *ok)
{
    // Blanks around the number are dropped; blanks inside it make the digit read fail.
    const QString t = text.trimmed();
    QStringView digits;
    quint64 v = 0;
    const Notation notation = notationOf(t, digits);
    switch (notation) {
    case Notation::Hex:
    case Notation::Bin: {
        const int base = notation == Notation::Hex ? 16 : 2;
        // Read as a signed 64-bit number, keep the low 32 bits.
        if (!readDigits(digits, base, v) || v > quint64(std::numeric_limits<qint64>::max()))
            return setOk<qint32>(ok, false, 0);
        return setOk(ok, true, qint32(quint32(v)));
    }
    case Notation::Dec: {
        bool negative = false;
        if (!readDecimal(digits, negative, v))
            return setOk<qint32>(ok, false, 0);
        // The negative side allows one more: "-2147483648" passes, "2147483648" fails.
        const quint64 limit = negative ? quint64(std::numeric_limits<qint32>::max()) + 1
                                       : quint64(std::numeric_limits<qint32>::max());
        if (v > limit)
            return setOk<qint32>(ok, false, 0);
        // Negating in 64 bits keeps -2147483648 from overflowing before the cast.
        return setOk(ok, true, negative ? qint32(-qint64(v)) : qint32(v));
    }
    }
    // Reached only if notationOf gives a value outside its three cases.
    return setOk<qint32>(ok, false, 0);
}

// Unlike stringToLong, hexadecimal and binary values above 32 bits fail instead of wrapping; "-1"
// fails while "-0" gives 0.
quint32 ZorBabelFish::stringToULong(const QString &text, bool *ok)
{
    const QString t = text.trimmed();
    QStringView digits;
    quint64 v = 0;
    const quint64 max = std::numeric_limits<quint32>::max();
    bool good = false;
    switch (notationOf(t, digits)) {
    case Notation::Hex:
        good = readDigits(digits, 16, v) && v <= max;
        break;
    case Notation::Bin:
        good = readDigits(digits, 2, v) && v <= max;
        break;
    case Notation::Dec:
        good = readUnsignedDecimal(digits, max, v);
        break;
    }
    return good ? setOk(ok, true, quint32(v)) : setOk<quint32>(ok, false, 0);
}

qint16 ZorBabelFish::stringToShort(const QString &text, bool *ok)
{
    // Keeps the low 16 bits, while ok comes from the 32-bit range: "70000" gives 4464 with ok
    // true.
    return qint16(quint16(quint32(stringToLong(text, ok))));
}

quint16 ZorBabelFish::stringToUShort(const QString &text, bool *ok)
{
    // Low 16 bits of the unsigned result: "0x12345" gives 0x2345 with ok true.
    return quint16(stringToULong(text, ok));
}

qint8 ZorBabelFish::stringToByte(const QString &text, bool *ok)
{
    // Low 8 bits read as signed: "200" gives -56.
    return qint8(quint8(quint32(stringToLong(text, ok))));
}

quint8 ZorBabelFish::stringToUByte(const QString &text, bool *ok)
{
    // Low 8 bits: "300" gives 44.
    return quint8(stringToULong(text, ok));
}

static int digitsForType(int dataType, int bitsPerDigit)
{
    // Types 2 and 5 take 8 bits, 3 and 6 take 16, any other type 32; the bits divided by bits per
    // digit give the fixed text width.
    int bits = 32;
    if (dataType == 2 || dataType == 5)
        bits = 8;
    else if (dataType == 3 || dataType == 6)
        bits = 16;
    return bits / bitsPerDigit;
}

QString ZorBabelFish::fromCanValueToHexStr(int value, int dataType)
{
    const int n = digitsForType(dataType, 4);
    // right() drops high digits, rightJustified() pads: -1 with type 2 gives "ff", 5 with type 3
    // gives "0005".
    return QString::number(quint32(value), 16).right(n).rightJustified(n, QLatin1Char('0'));
}

QString ZorBabelFish::fromCanValueToBitStr(int value, int dataType)
{
    const int n = digitsForType(dataType, 1);
    // Same width rule with one digit per bit: 5 with type 2 gives "00000101".
    return QString::number(quint32(value), 2).right(n).rightJustified(n, QLatin1Char('0'));
}

quint32 ZorBabelFish::fromSuffixedStrToNumber(const QString &text, bool *ok)
{
    // Uppercasing lets "k" and "m" work: "2k" becomes "2000", "5M" becomes "5000000", and "4295M"
    // is past 32 bits and fails.
    QString t = text.trimmed().toUpper();
    if (t.endsWith(QLatin1Char('K'))) {
        t.chop(1);
        t += QLatin1String("000");
    }
    if (t.endsWith(QLatin1Char('M'))) {
        t.chop(1);
        t += QLatin1String("000000");
    }
    quint64 v = 0;
    if (!readUnsignedDecimal(t, std::numeric_limits<quint32>::max(), v))
        return setOk<quint32>(ok, false, 0);
    return setOk(ok, true, quint32(v));
}

QString ZorBabelFish::fromNumberToSuffixedStr(quint32 number)
{
    // Only exact multiples get a suffix: 3000000 gives "3M", 1500000 gives "1500K", 0 stays "0".
    QString s = QString::number(number);
    if (s.endsWith(QLatin1String("000000"))) {
        s.chop(6);
        s += QLatin1Char('M');
    } else if (s.endsWith(QLatin1String("000"))) {
        s.chop(3);
        s += QLatin1Char('K');
    }
    return s;
}

// ---- Data-object ids ---------------------------------------------------------

QString ZorBabelFish::dataObjectId(quint32 nodeId, quint16 index, quint8 subIndex)
{
    // Node is decimal with at least three digits, index four and subindex two hexadecimal digits:
    // node 5, index 0x1018, subindex 1 give "005.1018h.01h"; larger values widen their part.
    return QStringLiteral("%1.%2h.%3h")
        .arg(nodeId, 3, 10, QLatin1Char('0'))
        .arg(index, 4, 16, QLatin1Char('0'))
        .arg(subIndex, 2, 16, QLatin1Char('0'));
}

bool ZorBabelFish::isDataObjectId(const QString &text)
{
    const int n = text.size();
    // Checks shape only: exactly two dots, at 10 and 4 characters from the end, with at least
    // three characters before the first; in "005.1018h.01h" (13 characters) the dots sit at 3 and
    // 9.
    return n >= 13 && text.count(QLatin1Char('.')) == 2 && text.at(n - 10) == QLatin1Char('.')
        && text.at(n - 4) == QLatin1Char('.');
}

bool ZorBabelFish::fromDataObjectId(const QString &text, quint32 &nodeId, quint16 &index,
                                    quint8 &subIndex)
{
    const QStringList pieces = text.split(QLatin1Char('.'));
    bool okNode = false, okIndex = false, okSub = false;
    // Each piece is read in its own notation by stringToULong; a missing piece is an empty string
    // and fails.
    nodeId = stringToULong(pieces.value(0), &okNode);
    index = quint16(stringToULong(pieces.value(1), &okIndex));
    subIndex = quint8(stringToULong(pieces.value(2), &okSub));
    // All three outputs are written even when the shape check or a piece fails; only the return
    // value tells.
    return isDataObjectId(text) && okNode && okIndex && okSub;
}

QString ZorBabelFish::fromDataObjectIdToSdoString(const QString &text, bool *ok)
{
    const QStringList pieces = text.split(QLatin1Char('.'));
    bool negative = false;
    quint64 node = 0;
    // The node is read again as a signed decimal so that a leading minus is seen; a node that is
    // not plain decimal is written as 0.
    const bool nodeOk = readDecimal(pieces.value(0), negative, node)
        && node <= quint64(std::numeric_limits<qint32>::max());
    quint32 n;
    quint16 i;
    quint8 s;
    const bool idOk = fromDataObjectId(text, n, i, s);
    if (ok)
        *ok = nodeOk && !negative && idOk;
    // Index and subindex are copied as text with their suffix: "005.1018h.01h" gives
    // "5,1018h,01h".
    return QStringLiteral("%1,%2,%3")
        .arg(nodeOk ? (negative ? -qint64(node) : qint64(node)) : 0)
        .arg(pieces.value(1), pieces.value(2));
}

// ---- CANopen names -----------------------------------------------------------

QString ZorBabelFish::objectCodeName(const QString &code)
{
    bool ok = false;
    // The code may be in any notation stringToULong reads, and only the low 16 bits choose the
    // name: "0x10007" gives "VAR".
    const quint32 v = stringToULong(code, &ok);
    if (!ok)
        return QString();
    switch (v & 0xffff) {
    case 0: return QStringLiteral("NULL");
    case 2: return QStringLiteral("DOMAIN");
    case 5: return QStringLiteral("DEFTYPE");
    case 6: return QStringLiteral("DEFSTRUCT");
    case 7: return QStringLiteral("VAR");
    case 8: return QStringLiteral("ARRAY");
    case 9: return QStringLiteral("RECORD");
    default: return QString();
    }
}

quint32 ZorBabelFish::fromObjectIndexStr(const QString &text)
{
    // A bare index is hexadecimal by the appended "h", so "1018" gives 0x1018; empty or unreadable
    // text gives 0.
    QString t = text.trimmed().toLower();
    if (t.isEmpty())
        return 0;
    if (!t.startsWith(QLatin1String("0x")) && !t.endsWith(QLatin1Char('h')))
        t += QLatin1Char('h');
    return stringToULong(t);
}

quint32 ZorBabelFish::fromTypeCodeStr(const QString &text, bool *ok)
{
    QString t = text.trimmed();
    // Here a bare code gets a "0x" prefix instead, so "7" gives 7 and "0007h" is kept as it is.
    if (!t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) && !t.endsWith(QLatin1Char('h'), Qt::CaseInsensitive))
        t.prepend(QLatin1String("0x"));
    return stringToULong(t, ok);
}

QString ZorBabelFish::dataTypeNameOfTypeCode(const QString &typeCode)
{
    bool ok = false;
    const quint32 code = fromTypeCodeStr(typeCode, &ok);
    // The code goes back to dataTypeName as decimal text and the name is lowercased: "0x0007"
    // gives "unsigned32".
    return ok ? dataTypeName(QString::number(code)).toLower() : QString();
}

QString ZorBabelFish::dataTypeName(const QString &code)
{
    // Indexed by type code; slot 0 has no name, so code 0 and codes past the end give empty text.
    static const char *const names[] = {
        nullptr,      "BOOLEAN",    "INTEGER8",   "INTEGER16",      "INTEGER32",      "UNSIGNED8",
        "UNSIGNED16", "UNSIGNED32", "REAL32",     "VISIBLE_STRING", "OCTET_STRING",   "UNICODE_STRING",
        "TIME_OF_DAY", "TIME_DIFFERENCE", "reserved", "DOMAIN",     "INTEGER24",      "REAL64",
        "INTEGER40",  "INTEGER48",  "INTEGER56",  "INTEGER64",      "UNSIGNED24",     "reserved",
        "UNSIGNED40", "UNSIGNED48", "UNSIGNED56", "UNSIGNED64"};
    bool ok = false;
    // Only the low 16 bits count: 0x10005 names UNSIGNED8.
    const quint32 v = stringToULong(code, &ok) & 0xffff;
    if (!ok || v >= sizeof(names) / sizeof(names[0]) || !names[v])
        return QString();
    return QString::fromLatin1(names[v]);
}

// ---- Fields of list lines ---------------------------------------------------

namespace {

bool isFieldSeparator(QChar c)
{
    return c == QLatin1Char(',') || c == QLatin1Char(':');
}

// Walks a text field by field and calls visit(position) for every character
// outside quoted fields; visit returns false to stop the walk.
template <typename Visit>
void walkOutsideQuotes(const QString &text, Visit visit)
{
    // A field starts at the text start and after each separator, and blanks keep that state, so a
    // quote after ", " opens a quoted field while a quote inside a field is plain text.
    bool fieldStart = true;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A doubled quote inside a quoted field is one quote of the text and is passed
                // over as a pair.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"'))
                    ++i;
                else
                    quoted = false;
            }
            // Characters inside quotes, the quotes included, are never visited.
            continue;
        }
        if (fieldStart && c == QLatin1Char('"')) {
            quoted = true;
            fieldStart = false;
            continue;
        }
        // visit runs before the separator check, so callers see separators as positions too.
        if (!visit(i))
            return;
        if (isFieldSeparator(c))
            fieldStart = true;
        else if (!c.isSpace())
            fieldStart = false;
    }
}

} // namespace

QString ZorBabelFish::quoteField(const QString &text, bool quoteColons)
{
    // Leading or trailing blanks force quoting, as do commas, '#', quotes and colons when
    // quoteColons is set.
    bool needed = !text.isEmpty() && (text.front().isSpace() || text.back().isSpace());
    for (int i = 0; !needed && i < text.size(); ++i) {
        const QChar c = text.at(i);
        needed = c == QLatin1Char(',') || c == QLatin1Char('#') || c == QLatin1Char('"')
            || (quoteColons && c == QLatin1Char(':'));
    }
    if (!needed)
        return text;
    QString quoted = text;
    // Quotes are doubled inside the wrapper: a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString ZorBabelFish::unquoteField(const QString &field)
{
    int i = 0;
    while (i < field.size() && field.at(i).isSpace())
        ++i;
    // A field whose first non-blank character is not a quote is returned whole, blanks included.
    if (i == field.size() || field.at(i) != QLatin1Char('"'))
        return field;
    QString text;
    for (++i; i < field.size(); ++i) {
        const QChar c = field.at(i);
        // A doubled quote yields one quote; the first lone quote ends the text and anything after
        // it is dropped, while an unclosed quote keeps all to the end.
        if (c == QLatin1Char('"')) {
            if (i + 1 < field.size() && field.at(i + 1) == QLatin1Char('"')) {
                ++i;
            } else {
                break;
            }
        }
        text += c;
    }
    return text;
}

// True for unquoted fields; a quoted one counts only when nothing but blanks follows its closing
// quote, so "\"ab\" x" and an unclosed quote give false.
bool ZorBabelFish::isWholeField(const QString &field)
{
    int i = 0;
    while (i < field.size() && field.at(i).isSpace())
        ++i;
    if (i == field.size() || field.at(i) != QLatin1Char('"'))
        return true;
    for (++i; i < field.size(); ++i) {
        if (field.at(i) != QLatin1Char('"'))
            continue;
        if (i + 1 < field.size() && field.at(i + 1) == QLatin1Char('"')) {
            ++i;
            continue;
        }
        return field.mid(i + 1).trimmed().isEmpty();
    }
    return false;
}

int ZorBabelFish::indexOutsideQuotes(const QString &text, QChar c, int from)
{
    int found = -1;
    walkOutsideQuotes(text, [&](int i) {
        // The walk always starts at index 0 so quoting is tracked from the text start; positions
        // before from are only passed over.
        if (i >= from && text.at(i) == c) {
            found = i;
            return false;
        }
        return true;
    });
    return found;
}

QStringList ZorBabelFish::splitOutsideQuotes(const QString &text, QChar separator)
{
    QStringList fields;
    int start = 0;
    walkOutsideQuotes(text, [&](int i) {
        if (text.at(i) == separator) {
            // Separators inside quotes never split, and fields keep their quotes and blanks:
            // a,"b,c",d gives a, "b,c" and d.
            fields << text.mid(start, i - start);
            start = i + 1;
        }
        return true;
    });
    // The piece after the last separator is always added, so "a," gives "a" and an empty field,
    // and empty text gives one empty field.
    fields << text.mid(start);
    return fields;
}

namespace {

// Whether a piece inside a quoted field holds its closing quote (a doubled
// quote is a quote of the text).
bool closesQuote(const QString &piece)
{
    // The first quote not followed by another closes the field.
    for (int i = 0; i < piece.size(); ++i) {
        if (piece.at(i) != QLatin1Char('"'))
            continue;
        if (i + 1 < piece.size() && piece.at(i + 1) == QLatin1Char('"'))
            ++i;
        else
            return true;
    }
    return false;
}

// A line whose last field is a quoted one that runs past the line's end.
bool opensQuote(const QString &line, QChar commentMark)
{
    if (!line.contains(QLatin1Char('"')))
        return false;
    // A line with the comment mark outside quotes never opens a cut field.
    if (!commentMark.isNull() && ZorBabelFish::indexOutsideQuotes(line, commentMark) >= 0)
        return false;
    const QString last = ZorBabelFish::splitOutsideQuotes(line, QLatin1Char(',')).last().trimmed();
    // mid(1) skips the opening quote: x,"abc opens a cut field, x,"a""b" does not.
    return last.startsWith(QLatin1Char('"')) && !closesQuote(last.mid(1));
}

} // namespace

QVector<ZorBabelFish::LinePiece> ZorBabelFish::cutQuotedPieces(const QStringList &lines, QChar commentMark)
{
    // Every line starts as WholeLine; only the loop below marks cut fields.
    QVector<LinePiece> pieces(lines.size(), WholeLine);
    bool inside = false;
    for (int i = 0; i < lines.size(); ++i) {
        if (inside) {
            pieces[i] = ContinuesCutField;
            // A continuation line is scanned from its start for the closing quote; the line that
            // closes the run is not checked for a new opening quote.
            inside = !closesQuote(lines.at(i));
        } else if (opensQuote(lines.at(i), commentMark)) {
            pieces[i] = OpensCutField;
            inside = true;
        }
    }
    // A last line whose quote is never closed was cut by no line break: it
    // is a line of its own (and its readers refuse it as such).
    if (!pieces.isEmpty() && pieces.last() == OpensCutField)
        pieces.last() = WholeLine;
    return pieces;
}

// ---- Item-model positions ----------------------------------------------------

QString ZorBabelFish::fromModelIndexToKey(const QModelIndex &index)
{
    // The index's own row and column come last and each parent is put in front: item 2,0 under top
    // item 1,0 gives "MIDX-1-0-2-0".
    QString key = QStringLiteral("%1-%2").arg(index.row()).arg(index.column());
    QModelIndex current = index;
    for (;;) {
        const QModelIndex parent = current.parent();
        if (!parent.isValid())
            break;
        key = QStringLiteral("%1-%2-%3").arg(parent.row()).arg(parent.column()).arg(key);
        current = parent;
    }
    return QStringLiteral("MIDX-") + key;
}

QModelIndex ZorBabelFish::fromKeyToModelIndex(const QAbstractItemModel *model, const QString &key)
{
    // A null model or a key without the prefix gives an invalid index.
    if (!model || !key.startsWith(QLatin1String("MIDX-")))
        return QModelIndex();
    // Empty pieces from doubled dashes are dropped, and the first piece, "MIDX", is removed next.
    QStringList pieces = key.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    pieces.removeFirst();
    QVector<int> numbers;
    for (const QString &p : pieces) {
        bool ok = false;
        const int n = p.toInt(&ok, 10);
        if (!ok)
            return QModelIndex();
        numbers.append(n);
    }
    // Every complete row/column pair is one level, from the top down; a
    // trailing single number is ignored.
    QModelIndex index;
    const int levels = numbers.size() / 2;
    if (levels == 0)
        return QModelIndex();
    for (int level = 0; level < levels; ++level) {
        // Each level is looked up under the one before; the first invalid level ends the lookup
        // with an invalid index.
        index = model->index(numbers.at(2 * level), numbers.at(2 * level + 1), index);
        if (!index.isValid())
            return QModelIndex();
    }
    return index;
}

// ---- Time --------------------------------------------------------------------

QDateTime ZorBabelFish::roundDateTime(const QDateTime &time, int periodMs, bool up)
{
    if (periodMs < 1 || !time.isValid())
        return time;
    // Periods are counted from local midnight on 1 January of the year before, so with 60000 ms
    // the time 10:00:20 rounds up to 10:01:00 and down to 10:00:00.
    const QDateTime reference(QDate(time.date().year() - 1, 1, 1), QTime(0, 0), Qt::LocalTime);
    const qint64 r = reference.msecsTo(time) % periodMs;
    if (r == 0)
        return time;
    // A time before the reference cannot occur; keep the sign right anyway.
    const qint64 below = r > 0 ? r : r + periodMs;
    return up ? time.addMSecs(periodMs - below) : time.addMSecs(-below);
}

// ---- Frame records -----------------------------------------------------------

bool ZorBabelFish::fromVscanToQbytearray(const VSCAN_MSG &frame, QByteArray &record)
{
    // The id is written little-endian but the timestamp big-endian, high byte at 14; this always
    // returns true.
    record.resize(ZOR_FRAME_RECORD_SIZE);
    char *d = record.data();
    d[0] = char(frame.Id & 0xff);
    d[1] = char((frame.Id >> 8) & 0xff);
    d[2] = char((frame.Id >> 16) & 0xff);
    d[3] = char((frame.Id >> 24) & 0xff);
    d[4] = char(frame.Size);
    for (int i = 0; i < 8; ++i)
        d[5 + i] = char(frame.Data[i]);
    d[13] = char(frame.Flags);
    d[14] = char(frame.Timestamp >> 8);
    d[15] = char(frame.Timestamp & 0xff);
    return true;
}

bool ZorBabelFish::fromQbytearrayToVscan(const QByteArray &record, VSCAN_MSG &frame)
{
    if (!isRecord(record))
        return false;
    // Each field helper checks the size again, which passes here.
    frame.Id = fromQbytearrayToCanId(record);
    frame.Size = byteAt(record, 4);
    for (int i = 0; i < 8; ++i)
        frame.Data[i] = byteAt(record, 5 + i);
    frame.Flags = byteAt(record, 13);
    frame.Timestamp = fromQbytearrayToTimestamp(record);
    return true;
}

quint32 ZorBabelFish::fromQbytearrayToCanId(const QByteArray &record)
{
    if (!isRecord(record))
        return 0;
    return quint32(byteAt(record, 0)) | quint32(byteAt(record, 1)) << 8
        | quint32(byteAt(record, 2)) << 16 | quint32(byteAt(record, 3)) << 24;
}

quint8 ZorBabelFish::fromQbytearrayToFlags(const QByteArray &record)
{
    return isRecord(record) ? byteAt(record, 13) : 0;
}

quint16 ZorBabelFish::fromQbytearrayToTimestamp(const QByteArray &record)
{
    // Big-endian: bytes 01 2c give 300.
    return isRecord(record) ? quint16(byteAt(record, 14) << 8 | byteAt(record, 15)) : 0;
}

bool ZorBabelFish::setQbytearrayTimestamp(QByteArray &record, quint16 stamp)
{
    if (!isRecord(record))
        return false;
    record[14] = char(stamp >> 8);
    record[15] = char(stamp & 0xff);
    return true;
}

quint8 ZorBabelFish::fromQbytearrayToSdoCommand(const QByteArray &record)
{
    // These read data bytes 0, 1..2 (little-endian) and 3 of the record.
    return isRecord(record) ? byteAt(record, 5) : 0;
}

quint16 ZorBabelFish::fromQbytearrayToSdoIndex(const QByteArray &record)
{
    return isRecord(record) ? quint16(byteAt(record, 6) | byteAt(record, 7) << 8) : 0;
}

quint8 ZorBabelFish::fromQbytearrayToSdoSubindex(const QByteArray &record)
{
    return isRecord(record) ? byteAt(record, 8) : 0;
}

QString ZorBabelFish::fromQbytearrayToCanIdStr(const QByteArray &record)
{
    QString s;
    if (isRecord(record))
        appendCanIdStr(s, record);
    return s;
}

QString ZorBabelFish::fromQbytearrayToDataStr(const QByteArray &record)
{
    QString s;
    if (isRecord(record))
        appendDataStr(s, record);
    return s;
}

bool ZorBabelFish::fromQbytearrayToDataPart(const QByteArray &record, QByteArray &data)
{
    // Unlike the other readers this takes any array of at least five bytes, and the length byte is
    // not capped at eight: length 3 copies bytes 5..7.
    if (record.size() < 5)
        return false;
    const int count = byteAt(record, 4);
    if (record.size() - 5 < count)
        return false;
    data = record.mid(5, count);
    return true;
}

// ---- Frame text --------------------------------------------------------------

bool ZorBabelFish::fromQbytearrayToCanStr(const QByteArray &record, QString &text)
{
    // Gives text like "ext 18ff00h,3,01 02 03,300", which fromCanStrToQbytearray reads back.
    if (!isRecord(record))
        return false;
    QString s;
    s.reserve(48);
    appendCanIdStr(s, record);
    s += QLatin1Char(',');
    // The raw length byte is written even above eight, while at most eight data bytes are shown.
    s += QString::number(byteAt(record, 4));
    s += QLatin1Char(',');
    appendDataStr(s, record);
    // The stamp is written whenever it is non-zero, whatever the flag says.
    const quint16 stamp = fromQbytearrayToTimestamp(record);
    if (stamp) {
        s += QLatin1Char(',');
        s += QString::number(stamp);
    }
    text = s;
    return true;
}

bool ZorBabelFish::fromCanStrToQbytearray(const QString &text, QByteArray &record)
{
    QStringView t = QStringView(text).trimmed();
    VSCAN_MSG frame;
    // "Rext" must be tested before "R", or "Rext" would leave "ext..." as the id text.
    if (t.startsWith(QLatin1String("Rext"), Qt::CaseInsensitive)) {
        frame.Flags = VSCAN_FLAGS_REMOTE | VSCAN_FLAGS_EXTENDED;
        t = t.mid(4);
    } else if (t.startsWith(QLatin1String("ext"), Qt::CaseInsensitive)) {
        frame.Flags = VSCAN_FLAGS_EXTENDED;
        t = t.mid(3);
    } else if (t.startsWith(QLatin1String("R"), Qt::CaseInsensitive)) {
        frame.Flags = VSCAN_FLAGS_REMOTE;
        t = t.mid(1);
    } else {
        frame.Flags = VSCAN_FLAGS_STANDARD;
    }

    // Split into at most four fields; anything after a fourth comma belongs
    // to no field and is ignored.
    QStringView fields[4];
    int count = 0;
    int from = 0;
    while (count < 4) {
        const int comma = t.indexOf(QLatin1Char(','), from);
        if (comma < 0) {
            fields[count++] = t.mid(from);
            break;
        }
        fields[count++] = t.mid(from, comma - from);
        from = comma + 1;
    }

    bool ok = false;
    // The id is read by stringToULong, so blanks after the prefix and any notation are accepted.
    frame.Id = stringToULong(fields[0].toString(), &ok);
    // Id and length are both required: "100h" alone fails.
    if (!ok || count < 2)
        return false;
    const quint8 size = quint8(stringToULong(fields[1].toString(), &ok));
    if (!ok)
        return false;
    // A length above eight is stored as eight.
    frame.Size = size > 8 ? 8 : size;

    if (count >= 3) {
        // Non-hexadecimal characters are skipped, so "01 02 03" and "010203" give the same bytes;
        // bytes past eight are dropped.
        const QByteArray bytes = hexPairsToBytes(fields[2]);
        for (int i = 0; i < 8 && i < bytes.size(); ++i)
            frame.Data[i] = quint8(bytes.at(i));
    }
    if (count >= 4) {
        const QStringView stamp = fields[3].trimmed();
        if (!stamp.isEmpty()) {
            quint64 v = 0;
            // A non-empty stamp must be decimal 0..65535 or the whole text fails; the timestamp
            // flag is set only when a stamp is present.
            if (!readUnsignedDecimal(stamp, 0xffff, v))
                return false;
            frame.Flags |= VSCAN_FLAGS_TIMESTAMP;
            frame.Timestamp = quint16(v);
        }
    }
    return fromVscanToQbytearray(frame, record);
}

bool ZorBabelFish::fromCanStrToDataPart(const QString &text, QByteArray &data)
{
    // A plain comma split with no prefix handling; the length must match the parsed byte count
    // exactly: "100h,2,0a 0b" passes, "100h,3,0a 0b" fails.
    const QStringList fields = text.split(QLatin1Char(','));
    bool ok = false;
    const quint16 expected = quint16(stringToULong(fields.value(1), &ok));
    if (!ok)
        return false;
    const QByteArray bytes = hexPairsToBytes(fields.value(2));
    if (bytes.size() != expected)
        return false;
    data = bytes;
    return true;
}

bool ZorBabelFish::fromDataPartToUnsigned32(const QByteArray &data, quint32 &value, int offset)
{
    quint32 v;
    // The offset counts from the start of data; on a range failure value is left untouched.
    if (!readLittleEndian(data, offset, 4, v))
        return false;
    value = v;
    return true;
}

bool ZorBabelFish::fromDataPartToInteger32(const QByteArray &data, qint32 &value, int offset)
{
    quint32 v;
    if (!readLittleEndian(data, offset, 4, v))
        return false;
    // The signed readers reinterpret the bits: bytes ff ff ff ff give -1.
    value = qint32(v);
    return true;
}

bool ZorBabelFish::fromDataPartToUnsigned16(const QByteArray &data, quint16 &value, int offset)
{
    quint32 v;
    if (!readLittleEndian(data, offset, 2, v))
        return false;
    value = quint16(v);
    return true;
}

bool ZorBabelFish::fromDataPartToInteger16(const QByteArray &data, qint16 &value, int offset)
{
    quint32 v;
    if (!readLittleEndian(data, offset, 2, v))
        return false;
    value = qint16(quint16(v));
    return true;
}

bool ZorBabelFish::fromDataPartToUnsigned8(const QByteArray &data, quint8 &value, int offset)
{
    quint32 v;
    if (!readLittleEndian(data, offset, 1, v))
        return false;
    value = quint8(v);
    return true;
}

bool ZorBabelFish::fromDataPartToInteger8(const QByteArray &data, qint8 &value, int offset)
{
    quint32 v;
    if (!readLittleEndian(data, offset, 1, v))
        return false;
    value = qint8(quint8(v));
    return true;
}

// ---- Value macros and expressions ----------------------------------------------

namespace {

// findCanMacro takes the first word of this list that occurs anywhere in the text, not the
// leftmost macro.
const char *const MacroWords[] = {"canid",       "canunsigned8", "canunsigned16", "canunsigned32",
                                  "caninteger8", "caninteger16", "caninteger32"};

// Little-endian bytes as two-digit hexadecimal joined by blanks.
QString littleEndianHex(quint32 value, int bytes)
{
    // 0x1234 over two bytes gives "34 12".
    QString s;
    s.reserve(bytes * 3);
    for (int i = 0; i < bytes; ++i) {
        if (i)
            s += QLatin1Char(' ');
        appendHexByte(s, quint8(value >> (8 * i)));
    }
    return s;
}

// The text a macro writes for a value; `known` is false for a name that is
// not one of the macro words exactly.
QString macroText(const QString &name, const QScriptValue &v, bool &known)
{
    known = true;
    if (name == QLatin1String("canid"))
        return QString::number(v.toUInt32(), 16) + QLatin1Char('h');
    if (name == QLatin1String("canunsigned8"))
        return littleEndianHex(v.toUInt16() & 0xff, 1);
    if (name == QLatin1String("caninteger8"))
        return littleEndianHex(quint32(v.toInt32()) & 0xff, 1);
    if (name == QLatin1String("canunsigned16"))
        return littleEndianHex(v.toUInt16(), 2);
    if (name == QLatin1String("caninteger16"))
        return littleEndianHex(quint32(v.toInt32()) & 0xffff, 2);
    if (name == QLatin1String("canunsigned32"))
        return littleEndianHex(v.toUInt32(), 4);
    if (name == QLatin1String("caninteger32"))
        return littleEndianHex(quint32(v.toInt32()), 4);
    known = false;
    // A name that is not a macro word gets the value's string form, and resolveLocked counts it as
    // a failure.
    return v.toString();
}

// Upper bound on replacements in one text: an expression may give back text
// that holds a macro again, which must not loop for ever.
constexpr int MaxMacroReplacements = 10000;

} // namespace

ZorBabelFish::ZorBabelFish() = default;

ZorBabelFish::~ZorBabelFish() = default;

QScriptEngine *ZorBabelFish::engineLocked()
{
    // Created on first use with the lock held and owned by m_engine.
    if (!m_engine)
        m_engine = std::make_unique<QScriptEngine>();
    return m_engine.get();
}

QScriptValue ZorBabelFish::evaluateLocked(const QString &expression, bool *failed)
{
    QScriptEngine *engine = engineLocked();
    const auto run = [&] { return engine->evaluate(expression, QString(), 1); };
    // With a limit set the run goes through it, and a limit reported as passed afterwards marks
    // the result failed.
    const QScriptValue v = m_limit ? m_limit->evaluate(*engine, run) : run();
    *failed = engine->hasUncaughtException() || v.isError() || (m_limit && m_limit->passed());
    // Cleared so that the next evaluation does not report this one's exception.
    engine->clearExceptions();
    return v;
}

void ZorBabelFish::setLimit(ZorScriptLimit *limit)
{
    // Taking the lock keeps the limit from changing during an evaluation.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_limit = limit;
}

QScriptValue ZorBabelFish::evaluateExpression(const QString &expression)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    bool failed = false;
    const QScriptValue v = evaluateLocked(expression, &failed);
    // Plain values are handed back without ties to the engine, so that the
    // caller may read them while another thread uses this object.
    if (v.isNumber())
        return QScriptValue(v.toNumber());
    if (v.isBool())
        return QScriptValue(v.toBool());
    if (v.isString())
        return QScriptValue(v.toString());
    if (v.isNull())
        return QScriptValue(QScriptValue::NullValue);
    if (v.isUndefined())
        return QScriptValue(QScriptValue::UndefinedValue);
    // Objects, functions and errors stay engine values.
    return v;
}

bool ZorBabelFish::resolveCanMacros(QString &text)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return resolveLocked(text);
}

bool ZorBabelFish::resolveLocked(QString &text)
{
    bool allGood = true;
    QString name, argument;
    int start = -1, end = -1;
    int replacements = 0;
    // Each round searches again from the start, since a replacement shifts positions; text written
    // by an expression that holds a macro word is resolved in a later round.
    while (findCanMacro(text, name, argument, start, end)) {
        // After 10000 rounds this gives false with the text partly resolved.
        if (++replacements > MaxMacroReplacements)
            return false;
        bool failed = false;
        const QScriptValue v = evaluateLocked(argument, &failed);
        bool known = false;
        const QString written = macroText(name, v, known);
        // A failed or unknown macro is still replaced so the loop moves on; a non-finite number,
        // such as NaN from a string argument, marks failure too.
        if (failed || !known || !std::isfinite(v.toNumber()))
            allGood = false;
        // Replaces from the macro word through the closing parenthesis: "canunsigned16(0x1234)"
        // becomes "34 12".
        text.replace(start, end - start + 1, written);
    }
    // A macro word left behind (no parentheses) leaves the text unresolved.
    if (start >= 0)
        allGood = false;
    return allGood;
}

QByteArray ZorBabelFish::fromMacroStrToQbytearray(const QString &text, bool *ok)
{
    QString resolved = text;
    const bool good = resolveCanMacros(resolved);
    if (ok)
        *ok = good;
    // Bytes are built even when resolving failed; ok is how the caller learns of it.
    return hexPairsToBytes(resolved);
}

bool ZorBabelFish::findCanMacro(const QString &text, QString &name, QString &argument, int &start,
                                int &end)
{
    start = -1;
    end = -1;
    for (const char *word : MacroWords) {
        // The search is case-sensitive and finds the leftmost place of each word.
        start = text.indexOf(QLatin1String(word));
        if (start >= 0)
            break;
    }
    if (start < 0)
        return false;
    // '(' is searched anywhere after the word, so "canid x (5)" gives the name "canid x ", which
    // macroText does not know.
    const int open = text.indexOf(QLatin1Char('('), start);
    if (open < 0)
        return false;
    // The first ')' after '(' ends the argument, so "canid((1+2))" gets the argument "(1+2".
    end = text.indexOf(QLatin1Char(')'), open);
    if (end < 0)
        return false;
    name = text.mid(start, open - start);
    argument = text.mid(open + 1, end - open - 1);
    return true;
}
