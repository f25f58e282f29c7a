// ZorScriptLimit: the limit every piece of user code runs under.
//
// Value-scaling formulas and the statements and expressions of send
// sequences come from projects, pasted tables and remote peers; one that
// never ends ("while(true){}") or computes for long must not hold the thread
// that runs it. A limit counts the computing time of the thread that runs
// the code (ZorThreadCpuClock), from the limit's start on, across every
// evaluation made under it: time the machine gave to other work is not the
// code's running, so a harmless formula is not refused for the machine's
// load. Once the thread has computed more than the limit, the evaluation
// under way is aborted (the engine looks at its events every
// CheckIntervalMs while it runs) and none runs any more under this limit.
//
// Inside one built-in call (a join of a huge array, say) the engine looks at
// no events and cannot be aborted: the thread then computes past the limit
// until the call returns. A watcher in another thread sees that on the
// thread's clock (clock(), startNs()) and gives the work up without waiting.
//
// A limit is used by the thread that made it, a thread started by QThread
// (its timer needs the thread's event dispatcher); its clock may be read by
// any thread.
#pragma once

#include "zorthreadcputime.h"

#include <QScriptValue>
#include <QString>
#include <functional>

class QScriptEngine;

class ZorScriptLimit
{
public:
    static const int DefaultLimitMs = 50;
    static const int CheckIntervalMs = 10;

    // Starts counting the calling thread's computing time.
    explicit ZorScriptLimit(int limitMs = DefaultLimitMs);

    // True once an evaluation was aborted or the thread has computed past
    // the limit since the start.
    bool passed() const;
    // The calling thread's clock and its reading at the start, for a
    // watcher in another thread.
    const ZorThreadCpuClock &clock() const { return m_clock; }
    qint64 startNs() const { return m_startNs; }
    // True when the thread of `clock` has computed more than limitMs since
    // it read `startNs` (read from any thread).
    static bool isPast(const ZorThreadCpuClock &clock, qint64 startNs, int limitMs);

    // Runs `run`, an evaluation in `engine` (which belongs to the calling
    // thread), and aborts it once the limit is passed; gives its result.
    // Once the limit is passed nothing runs: the result is invalid.
    QScriptValue evaluate(QScriptEngine &engine, const std::function<QScriptValue()> &run);

    // "ran longer than 50 ms", for the texts that tell a refusal.
    static QString ranTooLong(int limitMs);

private:
    ZorThreadCpuClock m_clock;
    qint64 m_startNs = 0;
    int m_limitMs;
    bool m_aborted = false;
};
