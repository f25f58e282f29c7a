/*
 * Gives a thread a clock that other threads can read. currentThread(), run in the thread to be
 * measured, fills a shared Handle with an OS thread handle or a CPU-time clock id. nsecs(), from
 * any thread, reads that thread's CPU time through the Handle. When no per-thread clock is got,
 * the Handle's creation time on the steady clock is used instead, so nsecs() counts wall time.
 */
#include "zorthreadcputime.h"

#include <chrono>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

struct ZorThreadCpuClock::Handle
{
    bool perThread = false;
    std::chrono::steady_clock::time_point taken = std::chrono::steady_clock::now();
#ifdef _WIN32
    HANDLE thread = nullptr;
    // Copies of a clock share one Handle, so the thread handle is closed only when the last copy
    // is gone.
    ~Handle()
    {
        if (thread)
            CloseHandle(thread);
    }
#else
    clockid_t clock = 0;
#endif
};

ZorThreadCpuClock::ZorThreadCpuClock() = default;

ZorThreadCpuClock ZorThreadCpuClock::currentThread()
{
    auto handle = std::make_shared<Handle>();
#ifdef _WIN32
    // GetCurrentThread() names whichever thread calls; a real handle names
    // this one for readers in other threads.
    handle->thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentThreadId());
    handle->perThread = handle->thread != nullptr;
#else
    // The clock of this thread by id: CLOCK_THREAD_CPUTIME_ID would name
    // the reader's own thread.
    handle->perThread = pthread_getcpuclockid(pthread_self(), &handle->clock) == 0;
#endif
    ZorThreadCpuClock clock;
    clock.m_handle = std::move(handle);
    return clock;
}

std::int64_t ZorThreadCpuClock::nsecs() const
{
    if (!m_handle)
        return -1;
    if (!m_handle->perThread)
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now()
                                                                    - m_handle->taken)
            .count();
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(m_handle->thread, &created, &exited, &kernel, &user))
        return -1;
    const auto ticks = [](const FILETIME &t) {
        // Joins the two 32-bit halves into one count of 100 ns units, e.g. high 1 and low 0 give
        // 4294967296.
        return (std::int64_t(t.dwHighDateTime) << 32) | std::int64_t(t.dwLowDateTime);
    };
    // 100 ns units.
    return (ticks(kernel) + ticks(user)) * 100;
#else
    timespec t{};
    if (clock_gettime(m_handle->clock, &t) != 0)
        return -1;
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
#endif
}
