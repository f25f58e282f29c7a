#include "zorsysexitsignals.h"

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const int watchedSignals[] = {SIGTERM, SIGINT, SIGHUP};
const int watchedCount = sizeof(watchedSignals) / sizeof(watchedSignals[0]);
// No signal has the number 0: it ends the reader.
const unsigned char endByte = 0;
const char launcherVariable[] = "QUORVANE_LAUNCHER_LINK";

std::mutex watcherMutex;   // start() and stop()
int signalPipe[2] = {-1, -1};
// The program's end of its launcher's link; the reader's alone while it runs.
int launcherFd = -1;
struct sigaction previousActions[watchedCount];
std::thread reader;
std::function<void(int)> handler;

// Async-signal-safe: one write of one byte to a pipe that never blocks.
void onSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    const ssize_t written = ::write(signalPipe[1], &byte, 1);
    (void)written;
    errno = saved;
}

// The launcher's link this process was started with, -1 when none. The
// variable goes from the environment: what this process starts is not
// linked to its launcher.
int takeLauncherLink()
{
    const char *value = std::getenv(launcherVariable);
    if (!value)
        return -1;
    char *end = nullptr;
    const long fd = std::strtol(value, &end, 10);
    const bool number = end != value && *end == '\0' && fd > 2 && fd < 1 << 20;
    ::unsetenv(launcherVariable);
    struct stat info;
    // Only a pipe: a number that names anything else is no link.
    if (!number || ::fstat(int(fd), &info) != 0 || !S_ISFIFO(info.st_mode))
        return -1;
    ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
    ::fcntl(int(fd), F_SETFL, ::fcntl(int(fd), F_GETFL) | O_NONBLOCK);
    return int(fd);
}

// Nothing is ever written to the link: it ends (all its writers closed)
// when the launcher does.
bool launcherGone()
{
    char bytes[64];
    for (;;) {
        const ssize_t got = ::read(launcherFd, bytes, sizeof bytes);
        if (got > 0)
            continue;
        if (got < 0 && errno == EINTR)
            continue;
        return got == 0 || errno != EAGAIN;
    }
}

void maskWatched(int how);

void readPipes()
{
    // The requests may come here, whatever the other threads are doing
    // (a thread held in a call takes no signal until the call returns).
    maskWatched(SIG_UNBLOCK);
    for (;;) {
        struct pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {launcherFd, POLLIN, 0}};
        const int count = launcherFd >= 0 ? 2 : 1;
        if (::poll(fds, nfds_t(count), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (count == 2 && fds[1].revents != 0 && launcherGone()) {
            ::close(launcherFd);
            launcherFd = -1;
            handler(ZorSysExitSignals::LauncherEnded);
        }
        if (fds[0].revents == 0)
            continue;
        unsigned char byte = endByte;
        const ssize_t got = ::read(signalPipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1 || byte == endByte)
            return;
        handler(byte);
    }
}

void closePipe()
{
    for (int &fd : signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (launcherFd >= 0)
        ::close(launcherFd);
    launcherFd = -1;
}

sigset_t watchedSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int number : watchedSignals)
        sigaddset(&set, number);
    return set;
}

// The watched signals held back (SIG_BLOCK) or let through again in the
// calling thread.
void maskWatched(int how)
{
    const sigset_t set = watchedSet();
    ::pthread_sigmask(how, &set, nullptr);
}

} // namespace

void ZorSysExitSignals::holdUntilWatched()
{
    maskWatched(SIG_BLOCK);
}

bool ZorSysExitSignals::start(std::function<void(int)> received)
{
    std::lock_guard<std::mutex> lock(watcherMutex);
    // Held since holdUntilWatched(): let through as this returns, once
    // they are caught (a request that came meanwhile arrives then), or
    // where they cannot be, to do what they did before.
    const struct Release
    {
        ~Release() { maskWatched(SIG_UNBLOCK); }
    } release;
    if (signalPipe[0] >= 0 || !received || ::pipe(signalPipe) != 0)
        return false;
    for (int fd : signalPipe)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(signalPipe[1], F_SETFL, ::fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
    handler = std::move(received);
    launcherFd = takeLauncherLink();
    if (launcherFd >= 0)
        ::signal(SIGPIPE, SIG_IGN);
    // Caught before the reader starts: it lets the requests through to
    // itself as it begins.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < watchedCount; ++i)
        ::sigaction(watchedSignals[i], &action, &previousActions[i]);
    try {
        reader = std::thread(readPipes);
    } catch (...) {
        for (int i = 0; i < watchedCount; ++i)
            ::sigaction(watchedSignals[i], &previousActions[i], nullptr);
        handler = nullptr;
        closePipe();
        return false;
    }
    return true;
}

void ZorSysExitSignals::leaveToWatcher()
{
    maskWatched(SIG_BLOCK);
}

ZorSysExitSignals::StartUnheld::StartUnheld()
{
    const sigset_t set = watchedSet();
    sigset_t before;
    sigemptyset(&before);
    ::pthread_sigmask(SIG_UNBLOCK, &set, &before);
    m_wasHeld = sigismember(&before, SIGTERM) == 1;
}

ZorSysExitSignals::StartUnheld::~StartUnheld()
{
    if (m_wasHeld)
        maskWatched(SIG_BLOCK);
}

void ZorSysExitSignals::stop(Afterwards afterwards)
{
    std::lock_guard<std::mutex> lock(watcherMutex);
    if (signalPipe[0] < 0)
        return;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int i = 0; i < watchedCount; ++i)
        ::sigaction(watchedSignals[i], afterwards == Afterwards::Ignore ? &ignore : &previousActions[i], nullptr);
    // The write end blocks nothing: when the pipe is full, the reader has
    // bytes to read and comes to this one after them.
    while (::write(signalPipe[1], &endByte, 1) < 0 && (errno == EAGAIN || errno == EINTR))
        std::this_thread::yield();
    reader.join();
    closePipe();
    handler = nullptr;
}

bool ZorSysExitSignals::pass(long long processId, int number)
{
    return processId > 0 && number > 0 && ::kill(static_cast<pid_t>(processId), number) == 0;
}

ZorSysExitSignals::LauncherLink::LauncherLink()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    // Above the standard channels, which a program may find closed and reuse.
    m_programEnd = ::fcntl(fds[0], F_DUPFD, 3);
    m_launcherEnd = fds[1];
    ::close(fds[0]);
    if (m_programEnd < 0) {
        ::close(m_launcherEnd);
        m_launcherEnd = -1;
        return;
    }
    // Only this process holds the launcher's end: when it ends, the link
    // ends. The program's end is inherited by the program.
    ::fcntl(m_launcherEnd, F_SETFD, FD_CLOEXEC);
}

ZorSysExitSignals::LauncherLink::~LauncherLink()
{
    for (int fd : {m_programEnd, m_launcherEnd}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool ZorSysExitSignals::LauncherLink::isOpen() const
{
    return m_launcherEnd >= 0;
}

const char *ZorSysExitSignals::LauncherLink::environmentName()
{
    return launcherVariable;
}

std::string ZorSysExitSignals::LauncherLink::environmentValue() const
{
    return m_programEnd >= 0 ? std::to_string(m_programEnd) : std::string();
}

void ZorSysExitSignals::LauncherLink::programStarted()
{
    if (m_programEnd >= 0)
        ::close(m_programEnd);
    m_programEnd = -1;
}

// --- the display's watch ---------------------------------------------------

namespace {

// The few calls of the X protocol's C library the watch needs, bound at
// run time: the program links no X library of its own, and where none is
// installed there is no X display to watch.
struct XcbCalls
{
    void *(*connect)(const char *, int *) = nullptr;
    int (*hasError)(void *) = nullptr;
    int (*fileDescriptor)(void *) = nullptr;
    void *(*pollForEvent)(void *) = nullptr;
    void (*disconnect)(void *) = nullptr;
};

std::mutex displayMutex;
std::thread displayThread;
int displayWake[2] = {-1, -1};

bool bindXcb(XcbCalls &x)
{
    void *library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    x.connect = reinterpret_cast<void *(*)(const char *, int *)>(dlsym(library, "xcb_connect"));
    x.hasError = reinterpret_cast<int (*)(void *)>(dlsym(library, "xcb_connection_has_error"));
    x.fileDescriptor = reinterpret_cast<int (*)(void *)>(dlsym(library, "xcb_get_file_descriptor"));
    x.pollForEvent = reinterpret_cast<void *(*)(void *)>(dlsym(library, "xcb_poll_for_event"));
    x.disconnect = reinterpret_cast<void (*)(void *)>(dlsym(library, "xcb_disconnect"));
    return x.connect && x.hasError && x.fileDescriptor && x.pollForEvent && x.disconnect;
}

} // namespace

bool ZorSysExitSignals::watchDisplay(const std::string &displayName, std::function<void()> lost)
{
    std::lock_guard<std::mutex> lock(displayMutex);
    if (displayThread.joinable() || displayName.empty() || !lost)
        return false;
    XcbCalls x;
    if (!bindXcb(x))
        return false;
    void *connection = x.connect(displayName.c_str(), nullptr);
    if (!connection)
        return false;
    if (x.hasError(connection) || pipe(displayWake) != 0) {
        x.disconnect(connection);
        return false;
    }
    const int fd = x.fileDescriptor(connection);
    const int wake = displayWake[0];
    displayThread = std::thread([x, connection, fd, wake, lost] {
        // Its end requests stay with the watcher of the signals.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        bool gone = false;
        while (!gone) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[1].revents)
                break; // stopWatchingDisplay()
            // The connection selects no events: what comes is an error or
            // the server's end.
            while (void *event = x.pollForEvent(connection))
                std::free(event);
            gone = x.hasError(connection) != 0;
        }
        x.disconnect(connection);
        if (gone)
            lost();
    });
    return true;
}

void ZorSysExitSignals::stopWatchingDisplay()
{
    std::lock_guard<std::mutex> lock(displayMutex);
    if (!displayThread.joinable())
        return;
    const char byte = 0;
    if (write(displayWake[1], &byte, 1) != 1) {
        // The thread cannot be woken: it is left to end with the process
        // rather than waited for without end (its pipe stays open for it).
        displayThread.detach();
        displayWake[0] = displayWake[1] = -1;
        return;
    }
    displayThread.join();
    close(displayWake[0]);
    close(displayWake[1]);
    displayWake[0] = displayWake[1] = -1;
}
