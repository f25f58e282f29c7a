// For tests of value scaling.
#pragma once

#include "scalingevaluator.h"
#include "zorthreadcputime.h"

#include <QScriptEngine>
#include <QString>
#include <algorithm>
#include <limits>

// Formula calls may compute for 50 ms; a run slowed many times over (under
// ThreadSanitizer, say) must not refuse the formulas of a test about
// something else. While one of these lives, calls may compute for 5 s.
struct GenerousScalingLimit
{
    GenerousScalingLimit() { ScalingEvaluator::setTimeLimitMs(5000); }
    ~GenerousScalingLimit() { ScalingEvaluator::setTimeLimitMs(ScalingEvaluator::TimeLimitMs); }
    GenerousScalingLimit(const GenerousScalingLimit &) = delete;
    GenerousScalingLimit &operator=(const GenerousScalingLimit &) = delete;
};

// A CPU-bound formula: a plain loop of `iterations` steps, then x plus
// `tail` (a text that changes the formula, not its value: "0 * 7").
inline QString loopFormula(qint64 iterations, const QString &tail = QStringLiteral("0"))
{
    return QStringLiteral("=(function(){ var s = 0; for (var i = 0; i < %1; ++i) s += i; "
                          "return x + s * %2; })()")
        .arg(iterations)
        .arg(tail);
}

// The iterations of loopFormula that compute for about `ms` of the calling
// thread's time on this machine, in an engine of its own as the evaluator
// runs it (the best of several measures: the clock only ever stretches).
// A step of a long loop costs less than one of a short one (the engine
// compiles the loop as it runs), so the count a short probe gives is
// measured again whole and corrected.
inline qint64 loopIterationsFor(int ms)
{
    const ZorThreadCpuClock clock = ZorThreadCpuClock::currentThread();
    const auto bestOf = [&clock](int runs, qint64 iterations) {
        qint64 best = std::numeric_limits<qint64>::max();
        for (int i = 0; i < runs; ++i) {
            QScriptEngine engine;
            engine.globalObject().setProperty(QStringLiteral("x"), 0);
            const qint64 start = clock.nsecs();
            engine.evaluate(loopFormula(iterations).mid(1));
            best = std::min(best, clock.nsecs() - start);
        }
        return std::max<qint64>(best, 1);
    };
    const qint64 wanted = qint64(ms) * 1000000;
    const qint64 probe = 100000;
    const qint64 estimate = std::max<qint64>(1000, probe * wanted / bestOf(5, probe));
    return std::max<qint64>(1000, estimate * wanted / bestOf(3, estimate));
}
