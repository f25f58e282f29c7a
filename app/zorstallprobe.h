// Stall probe for benchmarks, switched on by the environment variable
// QUORVANE_STALL_PROBE (any non-empty value).
//
// A 5 ms timer in the GUI thread notes the longest gap between its ticks
// (how long the window could not answer input, paint or the window
// manager's ping); every 250 ms it prints "gui_longest_stall: <ms> ms" on
// stdout for that period and starts anew. A benchmark that floods the
// program from outside reads these lines to tell how long the window froze.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class ZorStallProbe : public QObject
{
    Q_OBJECT
public:
    static ZorStallProbe *installIfRequested();

private:
    explicit ZorStallProbe(QObject *parent);
    void tick();

    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    QElapsedTimer m_sinceReport;
    qint64 m_longestMs = 0;
};
