/*
 * Turns samples into data-log lines and back, and converts between local date-times and wall-clock
 * milliseconds. A line is split at its first three commas into channel, time, value and text, and
 * the text's backslash escapes made by escapedText are undone by unescapedText. Times pass through
 * wallMsOf and floorDiv as days counted from the Julian day of 1970-01-01 plus milliseconds of the
 * day, with no time-zone look-up. wallMsToString and wallMsFromString build and read the exact
 * 23-character stamp by hand and leave any other form to Qt with the same format.
 */
#include "datalogsample.h"

#include "zornumbertext.h"

#include <cmath>

namespace {

constexpr qint64 MsPerDay = 86400000;
constexpr qint64 JulianDayOf1970 = 2440588;
constexpr int StampLength = 23;   // "yyyy-MM-dd hh:mm:ss.zzz"

// Rounds towards minus infinity where C++ division truncates: floorDiv(-1, 86400000) is -1, not 0,
// so a time before 1970 falls on the day before with a non-negative millisecond of the day.
qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// 1970-01-02 00:00:01.000 gives 1 * 86400000 + 1000 = 86401000.
qint64 wallMsOf(const QDate &date, const QTime &time)
{
    return (date.toJulianDay() - JulianDayOf1970) * MsPerDay + time.msecsSinceStartOfDay();
}

// Digits of text[from, from + count) as a number; -1 when one is no digit.
int digitsAt(const QStringRef &text, int from, int count)
{
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        const ushort c = text.at(i).unicode();
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Writes exactly `width` digits, padded with zeros on the left ("07" for 7 at width 2); digits
// beyond `width` are dropped, and `width` may not exceed the buffer's 4.
void appendDigits(QString &out, int value, int width)
{
    QChar buffer[4];
    for (int i = width - 1; i >= 0; --i) {
        buffer[i] = QLatin1Char(char('0' + value % 10));
        value /= 10;
    }
    out.append(buffer, width);
}

// The backslash is escaped too, so unescapedText can tell a written "\n" from an escaped line
// break: "a,b" plus a line feed becomes "a\,b\n".
QString escapedText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case ',': out += QLatin1String("\\,"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\n': out += QLatin1String("\\n"); break;
        default: out += c;
        }
    }
    return out;
}

// The reverse of escapedText; an unknown escape stays as it stands, so the
// texts of older recordings (written unescaped) read back unchanged.
QString unescapedText(const QStringRef &text)
{
    if (!text.contains(QLatin1Char('\\')))
        return text.toString();
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A backslash at the very end has no escape to read and is kept as it stands.
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const ushort next = text.at(i + 1).unicode();
            const char *plain = next == '\\' ? "\\" : next == ',' ? "," : next == 'r' ? "\r" : next == 'n' ? "\n" : nullptr;
            if (plain) {
                out += QLatin1String(plain);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace

// Definitions of the static constexpr members, for uses that need them in storage, such as
// TimeFormat passed to QLatin1String.
constexpr const char DataLogSample::TimeFormat[];
constexpr qint64 DataLogSample::NullTime;

// Only the time is set; m_valid keeps its default false, so the sample serves as a key for
// timeLess.
DataLogSample::DataLogSample(const QDateTime &time)
    : m_wallMs(toWallMs(time))
{
}

DataLogSample::DataLogSample(const QString &text, const QDateTime &time, double value)
    : m_wallMs(toWallMs(time)), m_value(value), m_text(text), m_valid(true), m_hasText(true)
{
}

DataLogSample::DataLogSample(const QString &line)
    : m_valid(true)
{
    // Each comma is searched for only after the one before it was found; -1 carries through.
    const int c1 = line.indexOf(QLatin1Char(','));
    const int c2 = c1 < 0 ? -1 : line.indexOf(QLatin1Char(','), c1 + 1);
    const int c3 = c2 < 0 ? -1 : line.indexOf(QLatin1Char(','), c2 + 1);
    // Without a comma the line is only a channel: the sample stays valid, with a null time and
    // value 0.
    if (c1 < 0)
        return;
    const int timeEnd = c2 < 0 ? line.size() : c2;
    m_wallMs = wallMsFromString(line.midRef(c1 + 1, timeEnd - c1 - 1));
    if (c2 < 0)
        return;
    const int valueEnd = c3 < 0 ? line.size() : c3;
    bool ok = false;
    const double value = line.midRef(c2 + 1, valueEnd - c2 - 1).toDouble(&ok);
    m_value = ok ? value : 0;
    if (c3 < 0)
        return;
    m_text = unescapedText(line.midRef(c3 + 1));
    // "ch,time,1," has an empty text after its third comma and reads as a value sample.
    m_hasText = !m_text.isEmpty();
}

DataLogSample DataLogSample::atWallMs(qint64 wallMs, double value)
{
    DataLogSample sample;
    sample.setWallMs(wallMs, value);
    return sample;
}

QString DataLogSample::channelOfLine(const QString &line)
{
    const int comma = line.indexOf(QLatin1Char(','));
    return comma < 0 ? line : line.left(comma);
}

QString DataLogSample::formatValue(double value)
{
    // NaN and the infinities take Qt's own number text.
    if (!std::isfinite(value))
        return QString::number(value);
    // A real32 -0 the node sent is written as it came.
    if (value == 0 && std::signbit(value))
        return QStringLiteral("-0");
    // Every integer below 2^53 is written as it is; beyond, the shortest
    // form below reads back exactly too, without hundreds of digits.
    const QString integer = integerText(value);
    if (!integer.isEmpty())
        return integer;
    // 200.5 gives "200.500", which reads back exactly; 3.1415927 gives "3.142", which does not, so
    // it falls through to the shortest form.
    if (std::fabs(value) < 9007199254740992.0) {
        const QString fixed = QString::number(value, 'f', 3);
        if (fixed.toDouble() == value)
            return fixed;
    }
    return ZorNumberText::shortest(value);
}

QString DataLogSample::integerText(double value)
{
    return ZorNumberText::integer(value);
}

QString DataLogSample::toLine(const QString &channel) const
{
    QString line = channel;
    line += QLatin1Char(',');
    line += timeString();
    line += QLatin1Char(',');
    line += formatValue(m_value);
    if (m_hasText) {
        line += QLatin1Char(',');
        line += escapedText(m_text);
    }
    return line;
}

void DataLogSample::set(const QDateTime &time, double value)
{
    setWallMs(toWallMs(time), value);
}

void DataLogSample::setWallMs(qint64 wallMs, double value)
{
    m_wallMs = wallMs;
    m_value = value;
    m_valid = true;
}

void DataLogSample::invalidate()
{
    m_valid = false;
    m_value = 0;
}

bool DataLogSample::isWithin(const QDateTime &from, const QDateTime &to) const
{
    // An invalid `from` gives NullTime, the smallest wallMs, and so sets no lower limit; an
    // invalid `to` makes every time fail the upper limit.
    return hasTime() && toWallMs(from) <= m_wallMs && m_wallMs <= toWallMs(to);
}

qint64 DataLogSample::toWallMs(const QDateTime &time)
{
    if (!time.isValid())
        return NullTime;
    return wallMsOf(time.date(), time.time());
}

QDateTime DataLogSample::fromWallMs(qint64 wallMs)
{
    if (wallMs == NullTime)
        return QDateTime();
    const qint64 days = floorDiv(wallMs, MsPerDay);
    // floorDiv keeps this in 0..86399999: wallMs -1 gives day -1 and 86399999, 1969-12-31
    // 23:59:59.999.
    const int msOfDay = int(wallMs - days * MsPerDay);
    return QDateTime(QDate::fromJulianDay(days + JulianDayOf1970), QTime::fromMSecsSinceStartOfDay(msOfDay),
                     Qt::LocalTime);
}

QString DataLogSample::wallMsToString(qint64 wallMs)
{
    if (wallMs == NullTime)
        return QString();
    const qint64 days = floorDiv(wallMs, MsPerDay);
    int ms = int(wallMs - days * MsPerDay);
    const QDate date = QDate::fromJulianDay(days + JulianDayOf1970);
    // A year outside 0..9999 does not fit four digits and is left to Qt's formatting.
    if (date.year() < 0 || date.year() > 9999)
        return fromWallMs(wallMs).toString(QLatin1String(TimeFormat));
    QString out;
    out.reserve(StampLength);
    appendDigits(out, date.year(), 4);
    out += QLatin1Char('-');
    appendDigits(out, date.month(), 2);
    out += QLatin1Char('-');
    appendDigits(out, date.day(), 2);
    out += QLatin1Char(' ');
    // ms 36672345 gives 10 hours with 672345 left, then 11 minutes, 12 seconds and 345 ms:
    // "10:11:12.345".
    appendDigits(out, ms / 3600000, 2);
    ms %= 3600000;
    out += QLatin1Char(':');
    appendDigits(out, ms / 60000, 2);
    ms %= 60000;
    out += QLatin1Char(':');
    appendDigits(out, ms / 1000, 2);
    out += QLatin1Char('.');
    appendDigits(out, ms % 1000, 3);
    return out;
}

qint64 DataLogSample::wallMsFromString(const QStringRef &text)
{
    // The exact form is read directly; anything else the way Qt reads the
    // format, so both give the same result.
    if (text.size() == StampLength && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-')
        && text.at(10) == QLatin1Char(' ') && text.at(13) == QLatin1Char(':') && text.at(16) == QLatin1Char(':')
        && text.at(19) == QLatin1Char('.')) {
        // The separators are checked above, so only the digit fields are left; a non-digit makes
        // its field -1 and sends the text to Qt's parser below.
        const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
        const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
        const int ms = digitsAt(text, 20, 3);
        if (year >= 0 && month >= 0 && day >= 0 && hour >= 0 && minute >= 0 && second >= 0 && ms >= 0) {
            // A well-formed stamp that names no real date or time, such as month 13, is NullTime
            // at once.
            if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second, ms))
                return NullTime;
            return wallMsOf(QDate(year, month, day), QTime(hour, minute, second, ms));
        }
    }
    // A text Qt cannot parse gives an invalid QDateTime, which toWallMs turns into NullTime.
    const QDateTime parsed = QDateTime::fromString(text.toString(), QLatin1String(TimeFormat));
    return toWallMs(parsed);
}
