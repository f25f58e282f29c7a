// ZorTrafficLog: the traffic log of a module that talks to a device over TCP.
//
// Each line is the local date and time, a blank, the text ("TX: ...",
// "RX: ...") and a line feed. The lines are collected and handed out as one
// text at most every 550 ms, so that a chatty device costs one KM_LOGTEXT
// message per half second instead of one per line. Lives in a state box of
// the module thread.
//
// The text waiting is capped (MaxTextChars): a device that streams faster
// than a log can be read costs a bounded amount of memory; the lines left
// out are counted in one line of the next hand-out.
#pragma once

#include <QElapsedTimer>
#include <QString>

class ZorTrafficLog
{
public:
    static constexpr int FlushPeriodMs = 550;
    static constexpr int MaxTextChars = 256 << 10;

    ZorTrafficLog() { m_clock.start(); }

    void append(const QString &text);
    // The collected lines when more than FlushPeriodMs have passed since the
    // last hand-out, else an empty text (the lines wait). The clock restarts
    // whenever the period had passed.
    QString takeDue();
    bool isEmpty() const { return m_text.isEmpty(); }

private:
    QString m_text;
    QElapsedTimer m_clock;
    qint64 m_skipped = 0;
};
