#include "zorendguard.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// How often the guard looks at the event loop.
const std::chrono::milliseconds Look(20);

} // namespace

ZorEndGuard::ZorEndGuard(const Bounds &bounds, std::function<bool()> stopDrives, std::function<bool()> stopScreen)
    : m_bounds(bounds), m_stopDrives(std::move(stopDrives)), m_stopScreen(std::move(stopScreen))
{
    m_thread = std::thread([this] { guard(); });
}

ZorEndGuard::~ZorEndGuard()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_leave = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ZorEndGuard::requested(int number)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_requested)
            return;
        m_requested = true;
        m_signal = number;
        m_since = std::chrono::steady_clock::now();
    }
    m_changed.notify_all();
}

void ZorEndGuard::taken()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_taken = true;
    }
    m_changed.notify_all();
}

void ZorEndGuard::guard()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_requested || m_leave; });
    const auto start = m_since;
    unsigned long long moves = m_moves.load(std::memory_order_relaxed);
    auto moved = std::chrono::steady_clock::now();
    bool screenAsked = false;
    bool drivesStopped = false;
    while (!m_taken && !m_leave) {
        m_changed.wait_for(lock, Look);
        if (m_taken || m_leave)
            break;
        const auto now = std::chrono::steady_clock::now();
        const unsigned long long seen = m_moves.load(std::memory_order_relaxed);
        if (seen != moves) {
            moves = seen;
            moved = now;
            screenAsked = false;
        }
        const auto still = now - moved;
        if (!screenAsked && still >= std::chrono::milliseconds(m_bounds.stopScreenMs)) {
            // A screen's script holds the loop: the window takes the
            // request once it is stopped.
            screenAsked = true;
            lock.unlock();
            if (m_stopScreen)
                m_stopScreen();
            lock.lock();
            continue;
        }
        if (!drivesStopped && still >= std::chrono::milliseconds(m_bounds.stopDrivesMs)) {
            // The drives do not wait for the window; it may still take
            // the request and end the program its own way.
            drivesStopped = true;
            lock.unlock();
            say("the window does not answer: the program stops its drives without it");
            if (m_stopDrives)
                m_stopDrives();
            lock.lock();
            continue;
        }
        if (now - start >= std::chrono::milliseconds(m_bounds.takeOverMs)) {
            lock.unlock();
            say("the window still has not taken it: the program ends without it");
            endWithoutWindow(drivesStopped ? 1 : 2);
            lock.lock();
            break;
        }
    }
    if (m_leave)
        return;
    // The window's way out ends the program, within the bound.
    if (m_changed.wait_until(lock, start + std::chrono::milliseconds(m_bounds.endBoundMs),
                             [this] { return m_leave; }))
        return;
    lock.unlock();
    say("the program has not ended within its bound: it stops its drives and ends now");
    endWithoutWindow(1);
}

void ZorEndGuard::say(const char *what)
{
    int number;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        number = m_signal;
    }
    // Straight to standard error: the process may end right after, without
    // the message sink's end.
    // The numbers below 0 are the system layer's (ZorSysExitSignals).
    const std::string source = number == -2 ? std::string("The display went away")
        : number < 0                        ? std::string("The runtime that started the program ended")
                                            : "Signal " + std::to_string(number);
    std::fprintf(stderr, "%s: %s\n", source.c_str(), what);
    std::fflush(stderr);
}

void ZorEndGuard::endWithoutWindow(int drivePasses)
{
    bool taken;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        taken = m_taken;
    }
    // A drive that did not report its stop is sent it once more, with as
    // long again, as the window's way out does.
    for (int pass = 0; pass < drivePasses && m_stopDrives; ++pass) {
        if (!m_stopDrives())
            break;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The window took the request meanwhile: its way out goes on.
        if (!taken && m_taken)
            return;
    }
    std::fflush(nullptr);
    // Nothing of the process is torn down: the GUI thread may hold any of it.
    std::_Exit(1);
}
