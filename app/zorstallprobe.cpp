/*
 * Measures how long the GUI thread's event loop goes without serving a 5 ms timer, and prints the
 * longest such gap once per 250 ms.
 */
#include "zorstallprobe.h"

#include <QCoreApplication>

#include <cstdio>

ZorStallProbe *ZorStallProbe::installIfRequested()
{
    if (qEnvironmentVariableIsEmpty("QUORVANE_STALL_PROBE") || !QCoreApplication::instance())
        return nullptr;
    return new ZorStallProbe(QCoreApplication::instance());
}

ZorStallProbe::ZorStallProbe(QObject *parent)
    : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ZorStallProbe::tick);
    m_timer.start(5);
    m_sinceTick.start();
    m_sinceReport.start();
}

void ZorStallProbe::tick()
{
    // restart() returns the time since the previous tick, so a loop held for 40 ms shows as a gap
    // of about 40 ms, not 5.
    m_longestMs = qMax(m_longestMs, m_sinceTick.restart());
    if (m_sinceReport.elapsed() < 250)
        return;
    std::printf("gui_longest_stall: %lld ms\n", static_cast<long long>(m_longestMs));
    std::fflush(stdout);
    m_longestMs = 0;
    m_sinceReport.restart();
}
