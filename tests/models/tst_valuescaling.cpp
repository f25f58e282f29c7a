#include "scalingevaluator.h"
#include "scalingtesting.h"
#include "valuescaling.h"
#include "zortest.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A CPU-bound thread on every core while it lives: the load under which a
// formula's computing time must still be judged by the rule.
class Burners
{
public:
    Burners()
    {
        const int cores = std::max(1, QThread::idealThreadCount());
        for (int i = 0; i < cores; ++i) {
            m_threads.emplace_back([this] {
                quint64 n = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    n = n * 6364136223846793005ull + 1442695040888963407ull;
                m_sink.fetch_add(n, std::memory_order_relaxed);
            });
        }
    }
    ~Burners()
    {
        m_stop.store(true);
        for (std::thread &t : m_threads)
            t.join();
    }
    Burners(const Burners &) = delete;
    Burners &operator=(const Burners &) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::atomic<quint64> m_sink{0};
    std::vector<std::thread> m_threads;
};

} // namespace

class TestValueScaling : public QObject
{
    Q_OBJECT

private slots:
    // Tests about the time limit put the 50 ms back first.
    void init() { m_limit = std::make_unique<GenerousScalingLimit>(); }
    void cleanup() { m_limit.reset(); }

    void scalesForwardAndBack_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("factor");
        QTest::addColumn<double>("raw");
        QTest::addColumn<bool>("scales");
        QTest::addColumn<double>("scaled");
        QTest::addColumn<bool>("scalesBack");
        QTest::newRow("empty is factor 1") << "" << true << true << 7.0 << true << 7.0 << true;
        QTest::newRow("0.1") << "0.1" << true << true << 125.0 << true << 12.5 << true;
        QTest::newRow("blanks") << " 0.1 " << true << true << 3.0 << true << 0.3 << true;
        QTest::newRow("0") << "0" << true << true << 99.0 << true << 0.0 << false;
        QTest::newRow("1e3") << "1e3" << true << true << 2.0 << true << 2000.0 << true;
        QTest::newRow("negative") << "-2" << true << true << 3.0 << true << -6.0 << true;
        QTest::newRow("=x*2") << "=x*2" << true << false << 4.0 << true << 8.0 << false;
        QTest::newRow("x*2") << "x*2" << true << false << 4.0 << true << 8.0 << false;
        QTest::newRow("X*2") << "=X*2" << true << false << 4.0 << true << 8.0 << false;
        QTest::newRow("offset") << "=x*0.5+10" << true << false << 4.0 << true << 12.0 << false;
        QTest::newRow("signed") << "=(x>=32768?x-65536:x)*0.5" << true << false << 65534.0 << true << -1.0 << false;
        QTest::newRow("compare") << "=Math.max(x, 3) !== 4 ? x % 3 : -x" << true << false << 4.0 << true << -4.0
                                 << false;
        QTest::newRow("case kept") << "=Math.PI*x" << true << false << 2.0 << true
                                   << 2 * 3.141592653589793 << false;
        QTest::newRow("comma operator") << "1,5" << true << false << 4.0 << true << 5.0 << false;
        QTest::newRow("infinity") << "=x/0" << true << false << 4.0 << false << 0.0 << false;
        QTest::newRow("not a number") << "=x+'a'" << true << false << 4.0 << false << 0.0 << false;
        QTest::newRow("throws") << "=nothing(x)" << true << false << 4.0 << false << 0.0 << false;
        QTest::newRow("syntax") << "=x>" << false << false << 4.0 << false << 0.0 << false;
    }
    void scalesForwardAndBack()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(bool, factor);
        QFETCH(double, raw);
        QFETCH(bool, scales);
        QFETCH(double, scaled);
        QFETCH(bool, scalesBack);
        const ValueScaling scaling(text);
        QCOMPARE(scaling.isValid(), valid);
        QCOMPARE(scaling.isFactor(), factor);
        double result = -1;
        QCOMPARE(scaling.scale(raw, &result), scales);
        QCOMPARE(result, scaled);
        QCOMPARE(scaling.canScaleBack(), scalesBack);
        double back = -1;
        QCOMPARE(scaling.unscale(scaled, &back), scalesBack);
        if (scalesBack)
            QCOMPARE(qRound64(back), qRound64(raw));
        else
            QCOMPARE(back, 0.0);
    }

    void factorIsADouble()
    {
        const ValueScaling scaling("0.1");
        QCOMPARE(scaling.factor(), 0.1);
        double raw = 0;
        QVERIFY(scaling.unscale(12.5, &raw));
        QCOMPARE(qRound(raw), 125);
        double shown = 0;
        QVERIFY(scaling.scale(125, &shown));
        QCOMPARE(QString::number(shown, 'g', 6), QStringLiteral("12.5"));
    }

    void sameMeaningChangesNothingAndCopiesStandAlone()
    {
        ValueScaling scaling("=x*2");
        scaling.setText("=X*2");
        QCOMPARE(scaling.text(), QStringLiteral("=x*2"));
        scaling.setText(" =x*2 ");
        QCOMPARE(scaling.text(), QStringLiteral("=x*2"));

        ValueScaling copy(scaling);
        scaling.setText("=x*3");
        double a = 0, b = 0;
        QVERIFY(scaling.scale(1, &a));
        QVERIFY(copy.scale(1, &b));
        QCOMPARE(a, 3.0);
        QCOMPARE(b, 2.0);
        copy = scaling;
        QVERIFY(copy.scale(2, &b));
        QCOMPARE(b, 6.0);
        copy.setText(QString());
        QVERIFY(copy.isEmpty() && copy.isFactor() && copy.canScaleBack());
    }

    // A formula that never ends is given up at once on its first call past
    // the hard limit (about 200 ms) and refused from then on; its caller is
    // not held again. So also beside burners.
    void runawayFormulaIsRefused()
    {
        m_limit.reset();
        const Burners burners;
        const ValueScaling runaway("=(function(){for(;;){}})()");
        QVERIFY(runaway.isValid()); // one expression: nothing ran yet
        double result = -1;
        QVERIFY(!runaway.scale(1, &result));
        QCOMPARE(result, 0.0);
        QVERIFY(!runaway.isValid());
        QCOMPARE(runaway.error(), QStringLiteral("the formula ran longer than 200 ms"));
        QCOMPARE(runaway.callsMade(), 1);
        QVERIFY(!runaway.scale(2, &result));
        // Other formulas go on working.
        const ValueScaling fine("=x+1");
        QVERIFY(fine.scale(1, &result));
        QCOMPARE(result, 2.0);
    }

    // The rule as the README states it, checked beside burners (a CPU-bound
    // thread on every core, so that the formula's own thread computes
    // slower and is held off its core now and then): a formula is refused
    // only once three of its calls in a row ran past the limit (its text's
    // calls, whichever record makes them), or at once when one passes the
    // hard limit. One text is called many times: slow (measured beside the
    // burners at about 30 ms, past the limit of 20 ms, below the hard limit
    // of 80 ms) twice, then quick, over and over, which never refuses it;
    // then slow until it is refused, which is by the third call in a row
    // (a call the machine let compute faster than the limit starts the
    // count again, so a later one may be the third). A call computes for no
    // longer than the wall's time it takes, so a refusal the load may
    // explain (a quick call that took 20 ms or more, a call that took 80 ms
    // or more) is told apart from a wrong one, and the run is tried again
    // with a new text; a wrong one fails at once.
    void overrunsInARowRefuseAFormula()
    {
        m_limit.reset();
        ScalingEvaluator::setTimeLimitMs(20);
        struct Restore
        {
            ~Restore() { ScalingEvaluator::setTimeLimitMs(ScalingEvaluator::TimeLimitMs); }
        } restore;
        QCOMPARE(ScalingEvaluator::hardLimitMs(), 80);
        const Burners burners;
        // Measured under the same load as the calls.
        const QString loop = loopFormula(loopIterationsFor(30)).mid(1);

        QStringList loaded;
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Slow for odd values, quick for even ones; a text of its own
            // for each attempt (refusals are kept per text).
            const QString text = QStringLiteral("=x % 2 == 0 ? x : %1 + %2 * 0").arg(loop).arg(attempt);
            const ValueScaling first(text);
            const ValueScaling second(text);
            struct Call
            {
                int raw;
                bool slow;
                qint64 wallMs;
            };
            QVector<Call> calls;
            QString refusal;
            int raw = 1;
            // Calls the next odd (slow) or even (quick) value, by turns
            // through both records; false once the text is refused.
            const auto call = [&](bool slow) {
                if ((raw % 2 == 1) != slow)
                    ++raw;
                const ValueScaling &record = calls.size() % 2 ? second : first;
                QElapsedTimer wall;
                wall.start();
                double result = -1;
                const bool scaled = record.scale(raw, &result);
                calls.append({raw, slow, wall.elapsed()});
                if (!scaled) {
                    refusal = record.error();
                    return false;
                }
                if (result != double(raw))
                    refusal = QStringLiteral("%1 gave %2").arg(raw).arg(result);
                ++raw;
                return refusal.isEmpty();
            };
            // Why a refusal after the calls so far may come of the load, or
            // empty when the rule does not allow it.
            const auto loadExplains = [&]() -> QString {
                const Call &last = calls.last();
                if (refusal.contains(QLatin1String("80 ms")) && last.wallMs >= 80)
                    return QStringLiteral("a call of %1 took %2 ms").arg(last.raw).arg(last.wallMs);
                if (!refusal.contains(QLatin1String("3 calls in a row")) || calls.size() < 3)
                    return QString();
                for (int i = calls.size() - 3; i < calls.size(); ++i) {
                    if (calls.at(i).wallMs < 20)
                        return QString(); // it computed within the limit
                }
                return QStringLiteral("three calls up to %1 took 20 ms or more").arg(last.raw);
            };

            // Twice past the limit, then within it, six times over: never
            // three in a row.
            bool refused = false;
            for (int round = 0; round < 6 && !refused; ++round)
                refused = !call(true) || !call(true) || !call(false);
            if (refused) {
                const QString load = loadExplains();
                QVERIFY2(!load.isEmpty(), qPrintable(QStringLiteral("refused after %1 calls, not three in a row "
                                                                    "past the limit: %2").arg(calls.size()).arg(refusal)));
                loaded << load;
                continue;
            }
            // Slow in a row: refused, not before the third, sooner only past
            // the hard limit.
            int slowCalls = 0;
            while (slowCalls < 10 && call(true))
                ++slowCalls;
            QVERIFY2(slowCalls < 10, "ten calls in a row past the limit, and not refused");
            if (slowCalls < 2) {
                QVERIFY2(refusal.contains(QLatin1String("80 ms")) && calls.last().wallMs >= 80,
                         qPrintable(QStringLiteral("refused after %1 slow call(s) in a row: %2 (the call took %3 ms)")
                                        .arg(slowCalls + 1).arg(refusal).arg(calls.last().wallMs)));
            } else {
                QVERIFY2(refusal == QLatin1String("the formula ran longer than 20 ms in 3 calls in a row")
                             || (refusal.contains(QLatin1String("80 ms")) && calls.last().wallMs >= 80),
                         qPrintable(refusal));
            }
            // Refused for good, for both records: not called again.
            const int made = first.callsMade() + second.callsMade();
            QCOMPARE(made, calls.size());
            double result = 0;
            QVERIFY(!first.scale(2, &result));
            QVERIFY(!second.scale(4, &result));
            QCOMPARE(first.callsMade() + second.callsMade(), made);
            QVERIFY(!first.isValid() && !second.isValid());
            return;
        }
        QFAIL(qPrintable(QStringLiteral("the machine was too loaded to tell in three attempts: ")
                         + loaded.join(QStringLiteral("; "))));
    }

    // A formula of 60 % of the limit (30 of 50 ms), one text called many
    // times beside burners, is refused only as the rule allows: once three
    // calls in a row ran past the limit (each of them took 50 ms or more
    // of the wall's time, so that the load may have stretched its clock),
    // or one passed the hard limit (it took 200 ms or more); never because
    // calls past the limit were spread among others.
    void harmlessFormulaIsRefusedOnlyByTheRule()
    {
        m_limit.reset();
        QCOMPARE(ScalingEvaluator::timeLimitMs(), 50);
        const Burners burners;
        const ValueScaling harmless(loopFormula(loopIterationsFor(30)));
        QVector<qint64> walls;
        for (int raw = 0; raw < 15; ++raw) {
            QElapsedTimer wall;
            wall.start();
            double result = -1;
            const bool scaled = harmless.scale(raw, &result);
            walls << wall.elapsed();
            if (scaled) {
                QCOMPARE(result, double(raw));
                continue;
            }
            const QString why = harmless.error();
            QStringList lastWalls;
            for (int i = std::max(0, walls.size() - 3); i < walls.size(); ++i)
                lastWalls << QString::number(walls.at(i));
            const QString told = QStringLiteral("%1 (after %2 calls; the last took %3 ms)")
                                     .arg(why).arg(walls.size()).arg(lastWalls.join(QStringLiteral(", ")));
            if (why == QLatin1String("the formula ran longer than 200 ms")) {
                QVERIFY2(walls.last() >= 200, qPrintable(told));
            } else {
                QVERIFY2(why == QLatin1String("the formula ran longer than 50 ms in 3 calls in a row"), qPrintable(told));
                QVERIFY2(walls.size() >= 3, qPrintable(told));
                for (int i = walls.size() - 3; i < walls.size(); ++i)
                    QVERIFY2(walls.at(i) >= 50, qPrintable(told));
            }
            qInfo("refused as the rule allows on a machine this loaded: %s", qPrintable(told));
            return;
        }
        QCOMPARE(harmless.callsMade(), 15);
    }

    // A text that would close the function around it and run its own code
    // is refused by the parser before any of it runs.
    void formulaTextNeverRunsWhileItIsRead()
    {
        const ValueScaling injected("=1; }); Math.abs = function() { return 42; }; (function(x) { return 1");
        // Checked off the caller's thread.
        QTRY_VERIFY(!injected.isValid());
        QVERIFY(injected.isChecked());
        QVERIFY2(injected.error().contains("no single expression"), qPrintable(injected.error()));
        const ValueScaling looping("=1}); for(;;){}; (function(){ return 1");
        double never = 0;
        QVERIFY(!looping.scale(1, &never));
        QVERIFY(!looping.isValid());
        QCOMPARE(looping.callsMade(), 0);
        double result = 0;
        QVERIFY(ValueScaling("=Math.abs(x)").scale(-3, &result));
        QCOMPARE(result, 3.0);
    }

    // Texts the script engine must not see (its parser corrupts memory on
    // arrays nested 64 deep, and takes long over megabytes) are refused
    // before it does, with the reason; what is just within the limits runs.
    void textsTheEngineMustNotSeeAreRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<double>("scaled");
        const auto nested = [](int depth) {
            return QStringLiteral("=") + QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']'))
                + QStringLiteral(".length+x");
        };
        QTest::newRow("arrays 100 deep") << nested(100) << "nested deeper than 32" << 0.0;
        QTest::newRow("arrays 33 deep") << nested(33) << "nested deeper than 32" << 0.0;
        QTest::newRow("mixed 40 deep") << QStringLiteral("=") + QString(20, '(') + QString(20, '[') + QString(20, ']')
                + QString(20, ')') + QStringLiteral("+x")
                                       << "nested deeper than 32" << 0.0;
        QTest::newRow("2 MB") << QStringLiteral("=x") + QStringLiteral("+1").repeated(1 << 20)
                              << "longer than 1024 characters" << 0.0;
        QTest::newRow("arrays 32 deep") << nested(32) << "" << 6.0;
        QTest::newRow("1024 characters") << QStringLiteral("=x ") + QStringLiteral("+0").repeated(511) << "" << 5.0;
    }
    void textsTheEngineMustNotSeeAreRefused()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        QFETCH(double, scaled);
        const ValueScaling scaling(text);
        double result = -1;
        QCOMPARE(scaling.scale(5, &result), reason.isEmpty());
        QCOMPARE(scaling.isValid(), reason.isEmpty());
        QVERIFY2(scaling.error().contains(reason), qPrintable(scaling.error()));
        QCOMPARE(result, scaled);
        QCOMPARE(scaling.callsMade(), reason.isEmpty() ? 1 : 0);
    }

    // No engine is kept per formula, whatever number of formulas there
    // are: at most one per thread.
    void formulasKeepNoEngine()
    {
        std::vector<std::unique_ptr<ValueScaling>> records;
        for (int i = 0; i < 200; ++i) {
            records.push_back(std::make_unique<ValueScaling>(QStringLiteral("=x*%1").arg(i)));
            double result = 0;
            QVERIFY(records.back()->scale(2, &result));
            QCOMPARE(result, 2.0 * i);
        }
        // The evaluator's threads and this one, which works simple formulas
        // out itself.
        QVERIFY(ScalingEvaluator::instance().liveEngines() <= ScalingEvaluator::instance().threadCount() + 1);
    }

    // What one formula assigns, to a built-in or a global, is seen by no
    // other formula and by no later call: results depend only on the
    // formula and its value.
    void formulasCannotChangeOtherFormulas()
    {
        double result = 0;
        const ValueScaling floorPoison("=(Math.floor = function(){ return 7; }, x)");
        QVERIFY(floorPoison.scale(100, &result));
        QCOMPARE(result, 100.0);
        const ValueScaling third("=Math.floor(x/3)");
        QVERIFY(third.scale(100, &result));
        QCOMPARE(result, 33.0);
        const ValueScaling definePoison("=Object.defineProperty(Math, 'floor', {value: function(){ return 7; }}) && x");
        QVERIFY(definePoison.scale(100, &result));
        QVERIFY(third.scale(200, &result));
        QCOMPARE(result, 66.0);
        // Built-ins reached without a quote or an assignment in sight.
        const ValueScaling codePoison("=1..constructor.constructor(1..constructor.name.constructor.fromCharCode(77,97,116,104,46,102,108,111,111,114,61,102,117,110,99,116,105,111,110,40,41,123,114,101,116,117,114,110,32,55,125))() || x");
        QVERIFY(codePoison.scale(100, &result));
        QVERIFY(third.scale(300, &result));
        QCOMPARE(result, 100.0);
        const ValueScaling absPoison("=(Math.abs = function(){ return 1000; }, kept = 9, x)");
        QVERIFY(absPoison.scale(1, &result));
        const ValueScaling later("=Math.abs(x)+1");
        QVERIFY(later.scale(-5, &result));
        QCOMPARE(result, 6.0);
        QVERIFY(!ValueScaling("=kept").scale(1, &result));
        // Nor does a formula see what its own earlier call left behind.
        const ValueScaling counting("=(typeof n == 'undefined' ? (n = x) : n + 1000)");
        QVERIFY(counting.scale(4, &result));
        QCOMPARE(result, 4.0);
        QVERIFY(counting.scale(5, &result));
        QCOMPARE(result, 5.0);
    }

    // A call that spends its time inside one built-in call cannot be
    // aborted; it is refused once it passes the hard limit, and never
    // called again.
    void slowBuiltInCallIsRefusedAfterTheFact()
    {
        m_limit.reset();
        const ValueScaling slow("=new Array(1<<26).join('').length + x");
        QVERIFY(slow.isValid());
        double result = -1;
        QVERIFY(!slow.scale(1, &result));
        QCOMPARE(result, 0.0);
        QVERIFY(!slow.isValid());
        QVERIFY2(slow.error().contains("200 ms"), qPrintable(slow.error()));
        QCOMPARE(slow.scaleWithin(2, &result, 0), ValueScaling::NotScaled);
        QVERIFY(!slow.scale(3, &result));
        QCOMPARE(slow.callsMade(), 1);
    }

    // scaleWithin never waits beyond its time: a result not known by then
    // comes later and is told to the receiver in its own thread.
    void laterResultsAreToldToTheReceiver()
    {
        ScalingEvaluator::instance().setPaused(true);
        ValueScaling later("=(function(){ return 2*x; })()");
        QObject receiver;
        int notices = 0;
        later.setNotice(&receiver, [&] { ++notices; });
        double result = -1;
        QCOMPARE(later.scaleWithin(21, &result, 0), ValueScaling::Pending);
        QCOMPARE(result, 0.0);
        QCOMPARE(later.scaleWithin(21, &result, 20), ValueScaling::Pending);
        QCOMPARE(later.known(21), ValueScaling::Pending);
        ScalingEvaluator::instance().setPaused(false);
        QTRY_COMPARE(later.known(21, &result), ValueScaling::Scaled);
        QCOMPARE(result, 42.0);
        QTRY_VERIFY(notices > 0);
        // Asked again while on its way: not called twice.
        QCOMPARE(later.callsMade(), 1);
        const ValueScaling fails("=x+'a'");
        QCOMPARE(fails.scaleWithin(1, &result, 5000), ValueScaling::NotScaled);
        QCOMPARE(ValueScaling("0.5").scaleWithin(3, &result, 0), ValueScaling::Scaled);
        QCOMPARE(result, 1.5);
        // A simple formula is worked out at once, also within a pass.
        QCOMPARE(ValueScaling("=Math.round(x/3)").scaleInPass(10, &result), ValueScaling::Scaled);
        QCOMPARE(result, 3.0);
    }

    // A formula stuck in a built-in call is refused as soon as its call
    // passes the hard limit, while it still runs; it is not called again for
    // the values that came meanwhile, and the other formulas are served.
    void stuckFormulaIsRefusedAtTheLimit()
    {
        m_limit.reset();
        auto stuck = std::make_unique<ValueScaling>("=new Array(1<<28).join('').length + x");
        double result = 0;
        for (int raw = 1; raw <= 5; ++raw)
            QCOMPARE(stuck->scaleWithin(raw, &result, 0), ValueScaling::Pending);
        QTRY_VERIFY(!stuck->isValid());
        QVERIFY2(stuck->error().contains("200 ms"), qPrintable(stuck->error()));
        QVERIFY(ScalingEvaluator::instance().heldThreads() >= 1);
        QCOMPARE(stuck->scaleWithin(6, &result, 0), ValueScaling::NotScaled);
        QCOMPARE(stuck->callsMade(), 1);
        // Another record of the same text is refused without a call.
        const ValueScaling again(stuck->text());
        QVERIFY(!again.scale(7, &result));
        QCOMPARE(again.callsMade(), 0);
        QVERIFY(ValueScaling("=x*5").scale(2, &result));
        QCOMPARE(result, 10.0);
        m_limit = std::make_unique<GenerousScalingLimit>();
        const ValueScaling other("=(function(){ return x*4; })()");
        QCOMPARE(other.scaleWithin(2, &result, 0), ValueScaling::Pending);
        QTRY_COMPARE(other.known(2, &result), ValueScaling::Scaled);
        QCOMPARE(result, 8.0);
    }

    // Results are kept for many values (the least recently used go
    // first): a plot of 10,000 distinct samples gets them all scaled, at
    // most MaxQueuedValues waiting for calls at a time.
    void manyValuesAreAllKept()
    {
        const ValueScaling scaling("=x*2");
        const int values = 10000;
        const auto round = [&] {
            for (int i = 0; i < values; ++i)
                scaling.scaleInPass(i, nullptr);
        };
        const auto scaledCount = [&] {
            int scaled = 0;
            for (int i = 0; i < values; ++i)
                scaled += scaling.known(i) == ValueScaling::Scaled ? 1 : 0;
            return scaled;
        };
        round();
        QTRY_VERIFY(scaling.known(values - 1) != ValueScaling::Pending);
        round();
        QTRY_COMPARE(scaledCount(), values);
        double result = 0;
        QCOMPARE(scaling.known(9999, &result), ValueScaling::Scaled);
        QCOMPARE(result, 19998.0);
    }

    // What a formula gives instead of a number is told, so that a view can
    // say why it shows the raw value; simple formulas and those that run in
    // the evaluator's threads alike.
    void formulaOutcomesCarryTheirReason_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("raw");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("reason");
        const int scaled = ValueScaling::Scaled, not_ = ValueScaling::NotScaled;
        QTest::newRow("number") << "=x*2" << 125.0 << scaled << "";
        QTest::newRow("throws") << "=nothing(x)" << 125.0 << not_
                                << "the formula throws ReferenceError: Can't find variable: nothing";
        QTest::newRow("throws a text") << "=(function(){ throw 'no'; })()" << 125.0 << not_
                                       << "the formula throws the text 'no'";
        QTest::newRow("text") << "='err'" << 125.0 << not_ << "the formula gives the text 'err'";
        QTest::newRow("text above 100") << "=x > 100 ? 'err' : x" << 125.0 << not_
                                        << "the formula gives the text 'err'";
        QTest::newRow("number below 100") << "=x > 100 ? 'err' : x" << 50.0 << scaled << "";
        QTest::newRow("object") << "=({ value: x })" << 125.0 << not_ << "the formula gives an object";
        QTest::newRow("array") << "=[x]" << 125.0 << not_ << "the formula gives an array";
        QTest::newRow("NaN") << "=Math.sqrt(-x)" << 125.0 << not_ << "the formula gives NaN";
        QTest::newRow("infinity") << "=x/0" << 125.0 << not_ << "the formula gives Infinity";
        QTest::newRow("minus infinity") << "=-x/0" << 125.0 << not_ << "the formula gives -Infinity";
        QTest::newRow("null") << "=null" << 125.0 << not_ << "the formula gives null";
        QTest::newRow("undefined") << "=undefined" << 125.0 << not_ << "the formula gives undefined";
        QTest::newRow("truth value") << "=x > 100" << 125.0 << not_ << "the formula gives true";
        QTest::newRow("long text") << "='a'+Array(100).join('b')" << 125.0 << not_
                                   << QStringLiteral("the formula gives the text 'a%1%2'")
                                          .arg(QString(39, QLatin1Char('b')), QString(QChar(0x2026)));
        QTest::newRow("NaN raw") << "=x*2" << std::nan("") << not_ << "the raw value is not a number";
        QTest::newRow("NaN raw, factor") << "0.1" << std::nan("") << not_ << "the raw value is not a number";
    }
    void formulaOutcomesCarryTheirReason()
    {
        QFETCH(QString, text);
        QFETCH(double, raw);
        QFETCH(int, answer);
        QFETCH(QString, reason);
        const ValueScaling scaling(text);
        QVERIFY(scaling.isValid());
        const ValueScaling::Result result = scaling.result(raw);
        QCOMPARE(int(result.answer), answer);
        QCOMPARE(result.reason, reason);
        if (answer == ValueScaling::NotScaled)
            QCOMPARE(result.value, 0.0);
        // Kept as it came, also for a view that must not wait.
        const ValueScaling::Result kept = scaling.knownResult(raw);
        QCOMPARE(int(kept.answer), answer);
        QCOMPARE(kept.reason, reason);
    }

    // scale() returns for every raw value: a NaN of any payload is no
    // number under any scaling and is answered at once; infinities and
    // -0.0 are numbers of their own, each with its own result (the formula
    // tells 0.0 from -0.0 by 1/x). Each call runs in a thread of its own
    // that must end, so that a call that never returns fails the test.
    void everyRawValueGetsAnAnswer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("factor") << "0.5";
        QTest::newRow("simple formula") << "=x > 0 ? 1 : (1/x > 0 ? 3 : 2)";
        QTest::newRow("formula run off the caller's thread") << "=(function(){ return x > 0 ? 1 : (1/x > 0 ? 3 : 2); })()";
    }
    void everyRawValueGetsAnAnswer()
    {
        QFETCH(QString, text);
        const ValueScaling scaling(text);
        const bool factor = scaling.isFactor();
        const auto fromBits = [](quint64 bits) {
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        };
        const double inf = std::numeric_limits<double>::infinity();
        struct Case
        {
            double raw;
            bool scales;
            double scaled;
        };
        const QVector<Case> cases = {
            {0.0, true, factor ? 0.0 : 3.0},
            {-0.0, true, factor ? -0.0 : 2.0},
            // A factor's product is no number then, as a formula's would be.
            {inf, !factor, factor ? 0.0 : 1.0},
            {-inf, !factor, factor ? 0.0 : 2.0},
            {std::numeric_limits<double>::quiet_NaN(), false, 0.0},
            {-std::numeric_limits<double>::quiet_NaN(), false, 0.0},
            {std::numeric_limits<double>::signaling_NaN(), false, 0.0},
            {fromBits(0x7ff0000000000123ull), false, 0.0},
            {fromBits(0xfff8dead0000beefull), false, 0.0},
            {7.0, true, factor ? 3.5 : 1.0},
        };
        QStringList wrong;
        for (int round = 0; round < 2; ++round) {
            for (const Case &c : cases) {
                quint64 bits = 0;
                std::memcpy(&bits, &c.raw, sizeof bits);
                const QString what = QStringLiteral("%1 (%2h), round %3").arg(c.raw).arg(bits, 16, 16, QLatin1Char('0')).arg(round);
                auto done = std::make_shared<std::promise<std::pair<bool, double>>>();
                std::future<std::pair<bool, double>> answer = done->get_future();
                std::thread([&scaling, done, raw = c.raw] {
                    double scaled = -1;
                    const bool ok = scaling.scale(raw, &scaled);
                    done->set_value({ok, scaled});
                }).detach();
                if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                    // The thread is left to the end of the process.
                    QFAIL(qPrintable(wrong.join(QStringLiteral("; ")) + QStringLiteral("; scale() does not return for ")
                                     + what));
                }
                const std::pair<bool, double> got = answer.get();
                if (got.first != c.scales || got.second != c.scaled || std::signbit(got.second) != std::signbit(c.scaled))
                    wrong << QStringLiteral("%1 gives %2 %3").arg(what).arg(got.first).arg(got.second);
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    }

private:
    std::unique_ptr<GenerousScalingLimit> m_limit;
};

ZOR_TEST(TestValueScaling)
#include "tst_valuescaling.moc"
