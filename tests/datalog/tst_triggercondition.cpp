// Trigger condition texts: checking, normalising, parsing and firing.
#include "triggercondition.h"
#include "zortest.h"

#include <limits>

#include <QtTest>

// Qt Test runs each private slot. A slot ending in _data fills a table, and the slot of the same
// name without that ending then runs once per row, reading the columns by name with QFETCH.
class TestTriggerCondition : public QObject
{
    Q_OBJECT
private slots:
    // Valid texts come back with one blank on each side of the comparison and the level without
    // trailing zeros, so 200.50 becomes 200.5. Every invalid row expects normalize to return its
    // text unchanged. Empty or blank texts count as valid and normalise to an empty string.
    void textsCheckedAndNormalised_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("normalised");
        QTest::newRow("greater without blanks") << "001.60ffh.00h>200" << true << "001.60ffh.00h > 200";
        QTest::newRow("less, level trimmed") << "001.60ffh.00h < 200.50" << true << "001.60ffh.00h < 200.5";
        QTest::newRow("change, blanks around") << "  002.6041h.00h \t" << true << "002.6041h.00h";
        // A level is kept as typed: one of six digits would be another level.
        QTest::newRow("large level") << "001.6064h.00h>1234567" << true << "001.6064h.00h > 1234567";
        // 2147483646, just under the signed 32-bit top, must come back with all ten digits.
        QTest::newRow("integer32 level") << "001.6064h.00h>2147483646" << true << "001.6064h.00h > 2147483646";
        // All nine significant digits of 1234.56789 must survive normalising.
        QTest::newRow("many digits") << "001.6064h.00h<1234.56789" << true << "001.6064h.00h < 1234.56789";
        QTest::newRow("negative level") << "001.6064h.00h < -3" << true << "001.6064h.00h < -3";
        QTest::newRow("empty") << "" << true << "";
        QTest::newRow("blank") << "   " << true << "";
        QTest::newRow("level not a number") << "001.60ffh.00h > abc" << false << "001.60ffh.00h > abc";
        // The node part must have three digits: a single 1 makes the id invalid.
        QTest::newRow("not a data-object id") << "1.60ffh.00h > 5" << false << "1.60ffh.00h > 5";
        QTest::newRow("two comparisons") << "001.60ffh.00h <> 5" << false << "001.60ffh.00h <> 5";
        QTest::newRow("no id") << "> 5" << false << "> 5";
        QTest::newRow("no level") << "001.60ffh.00h >" << false << "001.60ffh.00h >";
        QTest::newRow("change of no id") << "velocity" << false << "velocity";
    }

    // isValid and normalize are both static and are checked on the same text, so normalize must
    // also cope with texts that isValid rejects.
    void textsCheckedAndNormalised()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, normalised);
        QCOMPARE(TriggerCondition::isValid(text), valid);
        QCOMPARE(TriggerCondition::normalize(text), normalised);
    }

    // The constructor parses without checking validity: "a<b" still becomes a less-than condition,
    // and a level that is not a number reads as 0.0.
    void textsParsed()
    {
        const TriggerCondition greater("001.60ffh.00h > 200");
        QVERIFY(greater.isGreaterThan());
        QCOMPARE(greater.name(), QStringLiteral("001.60ffh.00h"));
        QCOMPARE(greater.level(), 200.0);
        QVERIFY(TriggerCondition("a<b").isLessThan());
        QCOMPARE(TriggerCondition("a<b").level(), 0.0);
        const TriggerCondition change(" 002.6041h.00h ");
        QVERIFY(change.isOnChange());
        QCOMPARE(change.toString(), QStringLiteral("002.6041h.00h"));
        // Both characters: a greater condition, though not a valid text;
        // its name is no channel's.
        const TriggerCondition both("001.60ffh.00h <> 5");
        QVERIFY(both.isGreaterThan());
        // The name is the trimmed text before the '>', so the '<' stays inside it.
        QCOMPARE(both.name(), QStringLiteral("001.60ffh.00h <"));
        // Three parts: no name, so it matches no channel.
        QVERIFY(TriggerCondition("a > 1 > 2").name().isEmpty());
    }

    // A '>' row fires only when the previous value is at or below the level and the new one is
    // above it, as 100 to 101 over 100. A '<' row mirrors this, as 200 to 199.5 under 200. A bare
    // id fires on any difference.
    void conditionsFire_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("previous");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("fires");
        QTest::newRow("rising from the level") << "x > 100" << 100.0 << 101.0 << true;
        QTest::newRow("rising above the level") << "x > 100" << 101.0 << 102.0 << false;
        QTest::newRow("rising to the level") << "x > 100" << 99.0 << 100.0 << false;
        QTest::newRow("falling below") << "x < 200" << 200.0 << 199.5 << true;
        QTest::newRow("falling below already") << "x < 200" << 199.0 << 198.0 << false;
        QTest::newRow("falling is no rise") << "x > 100" << 150.0 << 50.0 << false;
        QTest::newRow("change") << "x" << 1.0 << 2.0 << true;
        QTest::newRow("no change") << "x" << 2.0 << 2.0 << false;
        // Positions past 2^24 increments: each step of one is a crossing
        // or a change.
        QTest::newRow("rising past 2^24") << "x > 16777216" << 16777216.0 << 16777217.0 << true;
        // The new value only reaches the level, 16777217, so nothing fires.
        QTest::newRow("rising to 2^24 + 1") << "x > 16777217" << 16777216.0 << 16777217.0 << false;
        // The previous value sits exactly on the level 2^31 - 1 and the new one is one below it,
        // which counts as falling below.
        QTest::newRow("falling at the integer32 top") << "x < 2147483647" << 2147483647.0 << 2147483646.0 << true;
        QTest::newRow("change of one past 2^24") << "x" << 123456789.0 << 123456790.0 << true;
        // A real32 that stays nan does not change; nan after a number, or a
        // number after nan, does. No level is crossed from or to nan.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("nan stays nan") << "x" << nan << nan << false;
        QTest::newRow("nan after a number") << "x" << 1.0 << nan << true;
        QTest::newRow("a number after nan") << "x" << nan << 1.0 << true;
        QTest::newRow("rising from nan") << "x > 100" << nan << 150.0 << false;
        QTest::newRow("falling to nan") << "x < 100" << 150.0 << nan << false;
    }

    // A fresh condition is built for each row; fires takes the previous value first and the new
    // value second.
    void conditionsFire()
    {
        QFETCH(QString, text);
        QFETCH(double, previous);
        QFETCH(double, value);
        QFETCH(bool, fires);
        QCOMPARE(TriggerCondition(text).fires(previous, value), fires);
    }
};

ZOR_TEST(TestTriggerCondition)
#include "tst_triggercondition.moc"
