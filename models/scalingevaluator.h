// The one place where value-scaling formulas run.
//
// A formula ("=x*0.5+10") comes from a project, a pasted object table or a
// remote peer, so it is outside input: it must not run while it is only
// being read, it must not hold the thread that shows it, it must not crash
// the program and it must not change what any other formula computes.
// Therefore:
//  - screen() looks at the text alone, without the script engine: a text
//    longer than MaxFormulaLength or with brackets nested deeper than
//    MaxNesting is refused before any script engine sees it (the engine's
//    parser corrupts memory on array literals nested 64 deep, and takes
//    long over texts of megabytes);
//  - check() accepts only a text that is one expression (decided by the
//    parser alone, so that text such as "1; }); while(1){}; (function(){"
//    cannot close the function around it and run at once); nothing of the
//    formula runs then. It runs in the evaluator's threads, except for a
//    simple formula (below);
//  - a simple formula (isSimple: numbers, x, Math's functions and
//    constants, operators that assign nothing, at most SimpleFormulaLength
//    characters) has no loop, no function of its own and no way to change
//    anything: its cost is bounded by its short text. It may run in the
//    caller's thread, in an engine that thread keeps (evaluateSimple), so
//    that common scalings such as "x*0.1" are known at once;
//  - every other call runs in a thread of the evaluator, in a script engine
//    made for that call alone and thrown away after it: what a formula
//    assigns (a global, Math.floor) is gone before the next call, so a
//    result depends only on the formula and its value;
//  - the calls of one formula run one at a time, each timed on its
//    thread's computing time (ZorScriptLimit), so that a formula is refused
//    for its own running only, never for the time the machine gave to other
//    work. That clock still stretches now and then (a virtual machine's
//    core taken away, a core shared with a busy neighbour: a loop of 31 ms
//    measured 58 ms), so one call past TimeLimitMs refuses nothing: a
//    formula is refused once RefusedAfterOverruns calls in a row computed
//    past it (their results count meanwhile), or at once when one call
//    passes the hard limit, HardLimitFactor times as long. A call is
//    aborted past the hard limit, and a watcher reports a call that passes
//    it at once, while it still runs (inside one built-in call, which the
//    engine cannot interrupt, say): its formula is refused from then on and
//    never called again;
//  - a thread held by such a call is replaced by another for the other
//    formulas, up to MaxThreads that are not held (one core fewer than
//    the machine has, so that the window's thread keeps one).
// The work for a formula comes as a Batch: the evaluator asks it for the
// values to work out and tells it each outcome, and runs the batches of
// different formulas in turn.
#pragma once

#include "zorscriptlimit.h"

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// An engine a thread keeps for formulas that assign nothing.
struct ScalingEngine;

class ScalingEvaluator
{
public:
    static const int TimeLimitMs = ZorScriptLimit::DefaultLimitMs;
    static const int RefusedAfterOverruns = 3;
    static const int HardLimitFactor = 4;
    static const int MaxFormulaLength = 1024;
    static const int MaxNesting = 32;
    static const int SimpleFormulaLength = 256;
    static const int MaxThreads = 4;

    enum Outcome {
        Number,   // a finite number
        NoNumber, // anything else: an exception, a text, infinity, NaN
        TooLong   // refused: past the hard limit, or past the time limit
                  // RefusedAfterOverruns times in a row
    };

    // The work for one formula. Called from the evaluator's threads: one
    // call at a time, except overran(), which the watcher calls while a
    // call of the batch still runs.
    class Batch
    {
    public:
        virtual ~Batch() = default;
        // True while the formula's text has not been checked yet.
        virtual bool needsCheck() = 0;
        // The parser's verdict (error empty when the text is one expression).
        virtual void checked(bool ok, const QString &error) = 0;
        // The next value to work out; false when there is none or the
        // formula is no longer wanted.
        virtual bool next(double *x) = 0;
        // why: for NoNumber, what the formula gave or threw instead ("the
        // formula gives the text 'err'"); for TooLong, why it is refused
        // ("the formula ran longer than 200 ms").
        virtual void done(double x, Outcome outcome, double value, const QString &why) = 0;
        // The formula is refused for its running time, why as for done();
        // its running call, if any, may run on.
        virtual void overran(const QString &why) = 0;
        // The evaluator stopped with the batch's values not worked out.
        virtual void dropped() = 0;

    private:
        friend class ScalingEvaluator;
        // Under the evaluator's mutex.
        QString m_body;
        bool m_queued = false; // in the queue or running
        bool m_again = false;  // submitted again while running
        bool m_holdsBody = false; // runs as the one batch of its formula
    };

    // The one evaluator (and its threads), created on first use.
    static ScalingEvaluator &instance();

    // Why the text is refused before any script engine sees it (too long,
    // nested too deep); empty when it may be parsed.
    static QString screen(const QString &body);
    // True when the body is simple (see above).
    static bool isSimple(const QString &body);
    // True when the body is one expression, so that
    // "function(x) { return body; }" is a function of x; else false with
    // the reason in *error. Runs the parser: only for a screened text, and
    // in the caller's thread only for a simple one.
    static bool check(const QString &body, QString *error = nullptr);
    // Runs a simple formula with x in the calling thread's own engine;
    // NoNumber with the reason in *error when it is no expression, and with
    // what it gave instead of a number in *why.
    static Outcome evaluateSimple(const QString &body, double x, double *value, QString *error = nullptr,
                                  QString *why = nullptr);

    // Has the batch's values worked out in the evaluator's threads. A batch
    // is queued once; asked again while queued or running, it is asked for
    // its values again before it is let go. False, and nothing runs, once
    // the evaluator has stopped.
    bool submit(const std::shared_ptr<Batch> &batch, const QString &body);

    // While paused, no call starts (for tests: results stay pending).
    void setPaused(bool paused);
    // The limit in force (TimeLimitMs unless set otherwise), in computing
    // time of the thread that runs the call, and the hard limit that comes
    // with it.
    static int timeLimitMs();
    static int hardLimitMs();
    static void setTimeLimitMs(int ms);

    // Script engines alive now: one kept by each thread that ran a simple
    // formula, and one for each call running in its own.
    int liveEngines() const;
    // Threads the evaluator has started, and those of them held by a call
    // past the limit.
    int threadCount() const;
    int heldThreads() const;

private:
    class Worker;
    friend class Worker;

    ScalingEvaluator() = default;
    // Takes the next batch for a worker: the first queued one whose formula
    // does not run elsewhere; null when the evaluator stops.
    std::shared_ptr<Batch> take(Worker *worker);
    // Runs the batch's calls for one slice of time.
    void work(Worker *worker, const std::shared_ptr<Batch> &batch, std::unique_ptr<ScalingEngine> &engine);
    // After the slice: queued again, or let go when it has no more values.
    void release(const std::shared_ptr<Batch> &batch, bool more);
    // Under m_mutex: starts a worker when batches wait and none is free.
    void startWorkerIfNeeded();
    void watch();
    // "the formula ran longer than 200 ms"
    static QString ranPastHardLimit();
    // Under m_mutex: the formula is refused from now on.
    void refuseLocked(const QString &body, const QString &why);
    // The threads end with the application object; work asked for later
    // (by objects destroyed after it) is not done.
    static void stopAtExit();

    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_watch;
    std::deque<std::shared_ptr<Batch>> m_queue;
    std::set<QString> m_running; // formulas whose batch runs now
    // Formulas refused for their running time, with why.
    std::map<QString, QString> m_refused;
    // Calls in a row past the time limit, by formula (none: not listed).
    std::map<QString, int> m_overruns;
    std::vector<Worker *> m_workers;
    std::thread m_watcher;
    int m_idle = 0;
    bool m_paused = false;
    bool m_stopped = false;
    bool m_postRoutineAdded = false;
};
