// The one place where value-scaling formulas run.
//
// A formula ("=x*0.5+10") comes from a project, a pasted object table or a
// remote peer, so it is outside input: it must not run while it is only
// being read, it must not hold the thread that shows it, and it must not
// change what any other formula computes. Therefore:
//  - check() accepts only a text that is one expression (decided by the
//    parser alone, in the caller's thread, so that text such as
//    "1; }); while(1){}; (function(){" cannot close the function around it
//    and run at once); nothing of the formula runs then;
//  - every call runs in a thread of the evaluator, in a script engine made
//    for that call alone and thrown away after it: what a formula assigns
//    (a global, Math.floor) is gone before the next call, so a result
//    depends only on the formula and its value. Only a formula that cannot
//    assign anything (numbers, x, Math's functions and constants, operators
//    that assign nothing: most scalings, such as "x*0.1" or
//    "Math.round(x/3)") runs in an engine its thread keeps, which saves
//    building an engine (a quarter of a millisecond) per call;
//  - a call is told to abort past TimeLimitMs, and a call that took longer
//    than that however it spent the time (inside one built-in call, which
//    the engine cannot interrupt, say) counts as TooLong after the fact;
//  - while every thread of the evaluator is held by such a call, another
//    thread is started for the calls that wait, so one formula stuck in a
//    built-in call does not hold every other formula back.
// call() waits for its outcome; callLater() hands it to a function in the
// evaluator's thread and never waits.
#pragma once

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ScalingEvaluator
{
public:
    static const int TimeLimitMs = 50;

    enum Outcome {
        Number,   // a finite number
        NoNumber, // anything else: an exception, a text, infinity, NaN
        TooLong   // aborted or ended past the time limit
    };
    using Done = std::function<void(Outcome outcome, double value)>;
    // Asked just before a waiting call runs: false drops it unrun.
    using Wanted = std::function<bool()>;

    // The one evaluator (and its threads), created on first use.
    static ScalingEvaluator &instance();

    // True when the body is one expression, so that
    // "function(x) { return body; }" is a function of x; else false with
    // the reason in *error.
    static bool check(const QString &body, QString *error = nullptr);

    // Runs the function of the body with x and waits for the outcome.
    Outcome call(const QString &body, double x, double *result);
    // Runs it later; done gets the outcome in the evaluator's thread (not
    // at all when wanted says no). False, and nothing runs, once the
    // evaluator has stopped.
    bool callLater(const QString &body, double x, Done done, Wanted wanted = Wanted());

    // Starts another thread when calls wait while every thread is held by
    // a call past the limit (asked by whoever waits for a result).
    void lookAfterHeldThreads();

    // Script engines alive now: one kept by each thread that ran a formula
    // assigning nothing, and one for each call running in its own.
    int liveEngines() const;
    // Threads the evaluator has started.
    int threadCount() const;

private:
    class Worker;
    struct Job;
    friend class Worker;

    ScalingEvaluator() = default;
    // False when the evaluator has stopped.
    bool submit(const std::shared_ptr<Job> &job);
    // Takes the next job for a worker; null when the evaluator stops.
    std::shared_ptr<Job> nextJob(Worker *worker);
    // Under m_mutex.
    void startWorker();
    void startWorkerIfAllHeld();
    void finished(Worker *worker, const std::shared_ptr<Job> &job);
    // The threads end with the application object; calls asked for later
    // (by objects destroyed after it) give nothing.
    static void stopAtExit();

    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<Job>> m_jobs;
    std::vector<Worker *> m_workers;
    int m_idle = 0;
    bool m_stopped = false;
    bool m_postRoutineAdded = false;
};
