// DataLogSample: one logged value of one channel, and the data-log line, the
// text form in which a sample travels (KM_DAQ_DATA), is recorded to a file
// and read back:
//
//   channel,time,value[,text]
//   001.60ffh.00h,2024-03-05 10:11:12.345,200
//   001.60ffh.00h,2024-03-05 10:11:12.345,200,001.60ffh.00h > 100
//
// The channel is the data-object id of the sampled object, the time is local
// time in "yyyy-MM-dd hh:mm:ss.zzz", the value is written by formatValue and
// the optional text marks a text sample (an annotation such as a fired
// trigger). Text samples and value samples are kept apart in a series.
//
// Values keep full precision, in memory and in a line: a value is a 64-bit
// floating number, which holds every integer of up to 53 bits exactly (so
// every value of a 32-bit object: 2147483647, 4294967295) and every real32.
// An integral value is written as the exact integer (a real32's -0 as
// "-0"), any other with three decimals when that reads back to the same
// number (200.500), else with the fewest digits that do (0.1, 3.1415927).
// Older lines, written from 32-bit floats, read as they were written, six
// significant digits too (1.23457e+06). A text is written with backslash
// escapes for "\", "," and line breaks, and a reader
// takes everything after the third comma as the text, so a comma in a text
// is never cut off.
//
// Times are held as local wall-clock milliseconds since 1970-01-01 00:00
// (wallMs), so that the many comparisons of the window queries and the
// trigger capture need no time-zone look-ups; time() gives the QDateTime.
#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <limits>

class DataLogSample
{
public:
    static constexpr const char TimeFormat[] = "yyyy-MM-dd hh:mm:ss.zzz";
    // wallMs of a sample without a time.
    static constexpr qint64 NullTime = std::numeric_limits<qint64>::min();

    // An invalid sample: no time, no value, no text.
    DataLogSample() = default;
    // A search key: the time alone, invalid.
    explicit DataLogSample(const QDateTime &time);
    // A text sample: valid, with text.
    DataLogSample(const QString &text, const QDateTime &time, double value);
    // A sample read from a data-log line (the channel field is not looked
    // at): always valid; a time that does not parse gives a null time, a
    // value that does not parse gives 0; hasText when the text is not empty.
    explicit DataLogSample(const QString &line);
    // A value sample at a wall-clock time (see wallMs).
    static DataLogSample atWallMs(qint64 wallMs, double value);

    // The channel field of a line: the text before its first comma.
    static QString channelOfLine(const QString &line);
    static QString formatValue(double value);
    // An integral value below 2^53 as the integer it is ("2147483647",
    // "0" for -0); empty for any other value. The one way every view of a
    // value writes an integer.
    static QString integerText(double value);
    // The whole line of this sample for a channel, without a line end.
    QString toLine(const QString &channel) const;

    QDateTime time() const { return fromWallMs(m_wallMs); }
    qint64 wallMs() const { return m_wallMs; }
    bool hasTime() const { return m_wallMs != NullTime; }
    double value() const { return m_value; }
    bool hasText() const { return m_hasText; }
    bool isValid() const { return m_valid; }
    QString text() const { return m_text; }
    QString timeString() const { return wallMsToString(m_wallMs); }

    // Stores time and value and makes the sample valid.
    void set(const QDateTime &time, double value);
    void setWallMs(qint64 wallMs, double value);
    // Invalid, value 0; time and text stay.
    void invalidate();
    // from <= time <= to.
    bool isWithin(const QDateTime &from, const QDateTime &to) const;
    static bool timeLess(const DataLogSample &a, const DataLogSample &b) { return a.m_wallMs < b.m_wallMs; }

    // Conversions between a local date-time and wall-clock milliseconds.
    static qint64 toWallMs(const QDateTime &time);
    static QDateTime fromWallMs(qint64 wallMs);
    // "yyyy-MM-dd hh:mm:ss.zzz" of wall-clock milliseconds; "" for NullTime.
    static QString wallMsToString(qint64 wallMs);
    // Parses "yyyy-MM-dd hh:mm:ss.zzz"; NullTime when it does not parse.
    static qint64 wallMsFromString(const QStringRef &text);

private:
    qint64 m_wallMs = NullTime;
    double m_value = 0;
    QString m_text;
    bool m_valid = false;
    bool m_hasText = false;
};

Q_DECLARE_TYPEINFO(DataLogSample, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(DataLogSample)
