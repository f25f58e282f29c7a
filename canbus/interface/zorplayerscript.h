// The script engine of one playing of a send sequence, in a thread of its
// own.
//
// A sequence's start statement, its statements and the arguments of "send",
// "wait" and "delay" are user code. The CAN interface's thread carries every
// frame of the bus, a drive's stop among them, so no user code runs there:
// the player hands each piece of script work to this object, which runs it
// in its own thread, in one engine that lives as long as the object (the
// variables of one playing), each statement or argument under the limit of
// user code (ZorScriptLimit, the thread's computing time). One that passes
// it is aborted and refused, and the player stops its sequence with the
// reason.
//
// The player waits for a piece only briefly (a statement takes
// microseconds) and otherwise goes on carrying frames, asking again in its
// next cycle. A piece stuck inside one built-in call, which the engine
// cannot abort, is refused all the same once its thread has computed past
// the limit; that thread is left to end by itself when the call returns,
// and destroying this object never waits for it.
//
// The owner uses the object from one thread.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class ZorBabelFish;

class ZorPlayerScript
{
public:
    // Work for the engine; it runs in the script thread. Each statement or
    // argument it evaluates is a step of its own under the limit: next()
    // ends a step and starts the next one, false when the step passed the
    // limit (the work then stops; it is refused).
    using Work = std::function<void(ZorBabelFish &engine, const std::function<bool()> &next)>;
    enum State { Idle, Running, Done, Refused };

    explicit ZorPlayerScript(int limitMs);
    ~ZorPlayerScript();
    ZorPlayerScript(const ZorPlayerScript &) = delete;
    ZorPlayerScript &operator=(const ZorPlayerScript &) = delete;

    // Hands the work over; only when Idle or Done (the state becomes
    // Running).
    bool start(Work work);
    // The state after waiting at most waitMs for running work to end;
    // Refused as well once the work's thread has computed past the limit.
    // Done and Refused stay until the next start.
    State wait(int waitMs);
    // Why the work was refused: "ran longer than 50 ms".
    QString refusal() const;

private:
    struct Shared;
    class Thread;
    std::shared_ptr<Shared> m_shared;
    Thread *m_thread;
};
