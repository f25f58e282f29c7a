#include "zorsysexitsignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

const int watchedSignals[] = {SIGTERM, SIGINT, SIGHUP};
const int watchedCount = sizeof(watchedSignals) / sizeof(watchedSignals[0]);
// No signal has the number 0: it ends the reader.
const unsigned char endByte = 0;

std::mutex watcherMutex;   // start() and stop()
int signalPipe[2] = {-1, -1};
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

void readPipe()
{
    for (;;) {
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
}

} // namespace

bool ZorSysExitSignals::start(std::function<void(int)> received)
{
    std::lock_guard<std::mutex> lock(watcherMutex);
    if (signalPipe[0] >= 0 || !received || ::pipe(signalPipe) != 0)
        return false;
    for (int fd : signalPipe)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(signalPipe[1], F_SETFL, ::fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
    handler = std::move(received);
    try {
        reader = std::thread(readPipe);
    } catch (...) {
        handler = nullptr;
        closePipe();
        return false;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < watchedCount; ++i)
        ::sigaction(watchedSignals[i], &action, &previousActions[i]);
    return true;
}

void ZorSysExitSignals::stop()
{
    std::lock_guard<std::mutex> lock(watcherMutex);
    if (signalPipe[0] < 0)
        return;
    for (int i = 0; i < watchedCount; ++i)
        ::sigaction(watchedSignals[i], &previousActions[i], nullptr);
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
    return processId > 0 && ::kill(static_cast<pid_t>(processId), number) == 0;
}
