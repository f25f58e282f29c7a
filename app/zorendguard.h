// ZorEndGuard: an end signal ends the program within its bound, whether or
// not the GUI thread is free to take it.
//
// The window's way out (ZorExitSignals::followWindow) runs in the GUI
// thread. From the signal on, a thread of the guard follows that thread's
// event loop (loopMoved, from every wake-up and wait of the loop):
//  - once the loop has stood still for stopScreenMs, the screen script that
//    holds it, if one does, is stopped (stopScreen); the window then takes
//    the request its own way;
//  - once it has stood still for stopDrivesMs, the drives are stopped from
//    the guard's thread (stopDrives), and standard error says so: they do
//    not wait for the window, which may still take the request;
//  - once takeOverMs have passed since the signal without the window taking
//    it, the guard leaves the window: standard error says so, the drives are
//    stopped (again: a drive that did not report its stop gets it once
//    more, as the window's way out sends it), and the process ends with
//    code 1; if the window takes the request meanwhile, its way out goes on
//    instead;
//  - once the window has taken it, its way out ends the program; a way out
//    still under way endBoundMs after the signal is cut short as above.
// The guard lets go as it is destroyed (the program ends its own way).
//
// requested and loopMoved from any thread; the rest from the thread that
// made it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class ZorEndGuard
{
public:
    struct Bounds
    {
        int stopScreenMs;
        int stopDrivesMs;
        int takeOverMs;
        int endBoundMs;
    };

    // stopDrives: stops the drives without the window, false when it reached
    // none; stopScreen: stops a screen script that runs now. Either may be
    // empty.
    ZorEndGuard(const Bounds &bounds, std::function<bool()> stopDrives, std::function<bool()> stopScreen);
    ~ZorEndGuard();
    ZorEndGuard(const ZorEndGuard &) = delete;
    ZorEndGuard &operator=(const ZorEndGuard &) = delete;

    // The GUI thread's event loop moved on.
    void loopMoved() { m_moves.fetch_add(1, std::memory_order_relaxed); }
    // An end signal came (the first counts).
    void requested(int number);
    // The window took the request up.
    void taken();

private:
    void guard();
    // One line on standard error, after the signal's name.
    void say(const char *what);
    // Stops the drives (that many passes) and ends the process; returns
    // when the window took the request while the drives were stopped.
    void endWithoutWindow(int drivePasses);

    const Bounds m_bounds;
    const std::function<bool()> m_stopDrives;
    const std::function<bool()> m_stopScreen;
    std::atomic<unsigned long long> m_moves{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_requested = false;   // under m_mutex
    int m_signal = 0;           // under m_mutex
    bool m_taken = false;       // under m_mutex
    bool m_leave = false;       // under m_mutex
    std::chrono::steady_clock::time_point m_since;
    std::thread m_thread;
};
