/*
 * Counts the calling thread's CPU time from construction and aborts script evaluations once that
 * time passes the limit, checked by a timer that fires while the engine looks at its events.
 */
#include "zorscriptlimit.h"

#include <QCoreApplication>
#include <QScriptEngine>
#include <QTimer>

ZorScriptLimit::ZorScriptLimit(int limitMs)
    : m_clock(ZorThreadCpuClock::currentThread())
    , m_startNs(m_clock.nsecs())
    , m_limitMs(limitMs)
{
}

bool ZorScriptLimit::passed() const
{
    return m_aborted || isPast(m_clock, m_startNs, m_limitMs);
}

bool ZorScriptLimit::isPast(const ZorThreadCpuClock &clock, qint64 startNs, int limitMs)
{
    const qint64 now = clock.nsecs();
    // A negative reading never counts as past; limitMs is widened to 64 bits before scaling to
    // nanoseconds, so 50 ms is 50000000 ns.
    return now >= 0 && now - startNs > qint64(limitMs) * 1000000;
}

QScriptValue ZorScriptLimit::evaluate(QScriptEngine &engine, const std::function<QScriptValue()> &run)
{
    if (passed())
        return QScriptValue();
    engine.setProcessEventsInterval(CheckIntervalMs);
    // Fires while the engine looks at its events; the limit counts the
    // thread's computing time, which the timer's wall-clock ticks only
    // sample.
    QTimer check;
    check.setInterval(CheckIntervalMs);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!m_aborted && passed()) {
            m_aborted = true;
            engine.abortEvaluation();
        }
    });
    check.start();
    const QScriptValue result = run();
    check.stop();
    // An evaluation that ended past the limit without being aborted still closes the limit for
    // later calls.
    if (!m_aborted && passed())
        m_aborted = true;
    return result;
}

QString ZorScriptLimit::ranTooLong(int limitMs)
{
    return QCoreApplication::translate("ZorScriptLimit", "ran longer than %1 ms").arg(limitMs);
}
