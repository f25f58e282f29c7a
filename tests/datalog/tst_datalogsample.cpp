// The data-log line: reading it into a sample, writing values and texts,
// and that what is written reads back to the same sample.
#include "datalogsample.h"
#include "zortest.h"

#include <QtTest>

#include <cmath>
#include <limits>

// Each private slot is one Qt test; a slot ending in _data adds rows that QTest runs the slot of
// the same name once for, each row's columns read there with QFETCH.
class TestDataLogSample : public QObject
{
    Q_OBJECT
private slots:
    // Every row here is a line that still reads as a valid sample, even when its time or value
    // does not parse; only the fields that failed come back empty or zero.
    void linesRead_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("time");   // "" for a null time
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");

        QTest::newRow("plain") << "001.60ffh.00h,2024-03-05 10:11:12.345,200" << "001.60ffh.00h"
                               << "2024-03-05 10:11:12.345" << 200.0 << "";
        QTest::newRow("text") << "001.60ffh.00h,2024-03-05 10:11:12.345,-2.5,001.60ffh.00h > 100"
                              << "001.60ffh.00h" << "2024-03-05 10:11:12.345" << -2.5 << "001.60ffh.00h > 100";
        // A value in exponent form is accepted: 1.23457e+06 reads as 1234570.
        QTest::newRow("older short value") << "a,2024-03-05 10:11:12.345,1.23457e+06" << "a"
                                           << "2024-03-05 10:11:12.345" << 1234570.0 << "";
        // Integers of 32-bit objects, exactly: a 32-bit float would hold
        // 16777216, 123456792, 2147483648 and 4294967296.
        QTest::newRow("past 2^24") << "a,2024-03-05 10:11:12.345,16777217" << "a" << "2024-03-05 10:11:12.345"
                                   << 16777217.0 << "";
        QTest::newRow("integer32 max") << "a,2024-03-05 10:11:12.345,2147483647" << "a" << "2024-03-05 10:11:12.345"
                                       << 2147483647.0 << "";
        QTest::newRow("unsigned32 max") << "a,2024-03-05 10:11:12.345,4294967295" << "a"
                                        << "2024-03-05 10:11:12.345" << 4294967295.0 << "";
        // A failed sample carries nan as its value and its reason as text; NaN never compares
        // equal, so linesRead checks it with std::isnan instead.
        QTest::newRow("failed sample") << "a,2024-03-05 10:11:12.345,nan,error code 06020000h" << "a"
                                       << "2024-03-05 10:11:12.345" << std::numeric_limits<double>::quiet_NaN()
                                       << "error code 06020000h";
        // Hour 25 makes the time null, yet the value 7 after it is still read.
        QTest::newRow("time does not parse") << "a,2024-03-05 25:11:12.345,7" << "a" << "" << 7.0 << "";
        QTest::newRow("time in another form") << "a,05.03.2024 10:11,7" << "a" << "" << 7.0 << "";
        // A value that is no number reads as 0.0, and the time before it is kept.
        QTest::newRow("value no number") << "a,2024-03-05 10:11:12.345,abc" << "a" << "2024-03-05 10:11:12.345"
                                         << 0.0 << "";
        QTest::newRow("channel only") << "001.60ffh.00h" << "001.60ffh.00h" << "" << 0.0 << "";
        // Older recordings wrote a text unescaped: everything after the
        // third comma is the text, never cut at a further comma.
        QTest::newRow("unescaped comma") << "a,2024-03-05 10:11:12.345,1,x,y" << "a" << "2024-03-05 10:11:12.345"
                                         << 1.0 << "x,y";
        // Tracing the escapes: backslash-comma gives a comma, a doubled backslash gives one
        // backslash (so the following r stays a letter), backslash-n gives a newline, and
        // backslash-t, which the expected text keeps, stays as both characters.
        QTest::newRow("escapes") << "a,2024-03-05 10:11:12.345,1,p\\,q\\\\r\\nz\\t" << "a"
                                 << "2024-03-05 10:11:12.345" << 1.0 << "p,q\\r\nz\\t";
    }

    void linesRead()
    {
        QFETCH(QString, line);
        QFETCH(QString, channel);
        QFETCH(QString, time);
        QFETCH(double, value);
        QFETCH(QString, text);
        const DataLogSample sample(line);
        QVERIFY(sample.isValid());
        QCOMPARE(DataLogSample::channelOfLine(line), channel);
        QCOMPARE(sample.hasTime(), !time.isEmpty());
        QCOMPARE(sample.time().isNull(), time.isEmpty());
        // A null time reads back as an empty string, which is how the time column marks it.
        QCOMPARE(sample.timeString(), time);
        if (!time.isEmpty())
            QCOMPARE(sample.time(), QDateTime::fromString(time, "yyyy-MM-dd hh:mm:ss.zzz"));
        if (std::isnan(value))
            QVERIFY(std::isnan(sample.value()));
        else
            QVERIFY2(sample.value() == value, qPrintable(QString::number(sample.value(), 'g', 17)));
        QCOMPARE(sample.text(), text);
        QCOMPARE(sample.hasText(), !text.isEmpty());
    }

    // Integral values are written with no point, fractions with at least three decimals and more
    // only where the value needs them (3.1415927, 0.000123); 1e300 uses exponent form, and -0.0
    // keeps its sign.
    void valuesWritten_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("written");
        QTest::newRow("integral") << 200.0 << "200";
        QTest::newRow("fixed three decimals") << 2.5 << "2.500";
        QTest::newRow("negative fraction") << -0.125 << "-0.125";
        QTest::newRow("large integral exactly") << 1234567.0 << "1234567";
        QTest::newRow("past 2^24") << 16777217.0 << "16777217";
        QTest::newRow("integer32 max") << 2147483647.0 << "2147483647";
        QTest::newRow("integer32 min + 1") << -2147483647.0 << "-2147483647";
        QTest::newRow("unsigned32 max") << 4294967295.0 << "4294967295";
        QTest::newRow("negative zero, as the node's real32 sent it") << -0.0 << "-0";
        QTest::newRow("more digits than three") << 3.1415927 << "3.1415927";
        QTest::newRow("real32 0.1 as the gateway writes it") << 0.1 << "0.100";
        QTest::newRow("small") << 0.000123 << "0.000123";
        QTest::newRow("beyond 2^53") << 1e300 << "1e+300";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "nan";
    }

    void valuesWritten()
    {
        QFETCH(double, value);
        QFETCH(QString, written);
        QCOMPARE(DataLogSample::formatValue(value), written);
    }

    // Whatever a line carries reads back exactly: values at full precision
    // (every 32-bit integer, every real32), any text, the time to the
    // millisecond.
    void linesWrittenReadBack()
    {
        // The last millisecond of a day, so the millisecond field must survive the round trip.
        const QDateTime t(QDate(2024, 12, 31), QTime(23, 59, 59, 999));
        // The list takes in extremes: the largest real32, the smallest denormal, -2^31, 1/3, and
        // negative zero.
        const double values[] = {0.1, -1e-7, 123456.789, 3.4e38, -16777217.0, 1.0 / 3, 100.25, 2147483647.0,
                                 -2147483648.0, 4294967295.0, 123456789.0, double(0.1f), double(3.4028235e38f),
                                 std::numeric_limits<double>::denorm_min(), -0.0};
        for (const double value : values) {
            DataLogSample sample;
            sample.set(t, value);
            const DataLogSample back(sample.toLine("001.6064h.00h"));
            // Comparing with == alone would let -0.0 pass as 0.0, so the sign bit is checked as
            // well.
            QVERIFY2(back.value() == value && std::signbit(back.value()) == std::signbit(value),
                     qPrintable(sample.toLine("x")));
            QCOMPARE(back.time(), t);
            QVERIFY(!back.hasText());
        }
        const QString awkward = "a,b\\c\r\nd,";
        const DataLogSample textSample(awkward, t, 5);
        const QString line = textSample.toLine("x");
        // Backslashes are doubled and commas escaped, so a line still splits at its first three
        // commas; CR and LF become \r and \n, so the sample stays on one line.
        QCOMPARE(line, QStringLiteral("x,2024-12-31 23:59:59.999,5,a\\,b\\\\c\\r\\nd\\,"));
        QCOMPARE(DataLogSample(line).text(), awkward);
    }

    void sampleOperations()
    {
        const QDateTime t(QDate(2024, 3, 5), QTime(10, 0));
        // A sample built from a time alone serves as a search key: invalid, yet carrying the time.
        DataLogSample key(t);
        QVERIFY(!key.isValid());
        QCOMPARE(key.time(), t);
        key.set(t.addMSecs(5), 7);
        QVERIFY(key.isValid() && !key.hasText());
        // Both ends of the span are inclusive: t+5 lies within t..t+5 but not within t..t+4.
        QVERIFY(key.isWithin(t, t.addMSecs(5)));
        QVERIFY(!key.isWithin(t, t.addMSecs(4)));
        // timeLess orders by time alone, so an invalid key compares against a valid sample.
        QVERIFY(DataLogSample::timeLess(DataLogSample(t), key));
        // invalidate sets the value back to 0 but keeps the time, here t+5.
        key.invalidate();
        QVERIFY(!key.isValid());
        QCOMPARE(key.value(), 0.0);
        QCOMPARE(key.time(), t.addMSecs(5));
        QVERIFY(!DataLogSample().isValid());
        QVERIFY(DataLogSample().time().isNull());
    }
};

ZOR_TEST(TestDataLogSample)
#include "tst_datalogsample.moc"
