// ZorThreadCpuClock: the computing time (CPU time, in user and in system
// mode) one thread has used, as the operating system counts it.
//
// Limits on user code (value-scaling formulas, send-sequence expressions)
// count this time rather than the time on the wall: on a machine busy with
// other work a thread waits for a processor, and that waiting is no running
// of its own. The clock of a thread is taken in that thread and may be read
// from any thread while that thread lives, so that a watcher can see a
// thread stuck in one long call.
//
// The system calls are in zorthreadcputime.cpp alone, in the platform's
// folder: GetThreadTimes on Windows, a thread's POSIX CPU-time clock
// elsewhere. Where the system
// cannot tell a thread's time, the clock counts the time on the wall since
// it was taken.
#pragma once

#include <cstdint>
#include <memory>

class ZorThreadCpuClock
{
public:
    // A clock of no thread: nsecs() gives -1.
    ZorThreadCpuClock();
    // The clock of the calling thread.
    static ZorThreadCpuClock currentThread();

    // The thread's computing time in nanoseconds since it started (or, not
    // per thread, the wall's since the clock was taken); -1 when it cannot
    // be read (no thread, or the thread has ended).
    std::int64_t nsecs() const;

private:
    struct Handle;
    std::shared_ptr<const Handle> m_handle;
};
