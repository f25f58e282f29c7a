// A system without POSIX processes: no script runs in a process of its own.
#include "zorsysscriptprocess.h"

bool ZorSysScriptProcess::start(const std::string &, const std::vector<std::string> &,
                                const std::vector<std::string> &, Started &started, std::string &error)
{
    // Resetting leaves every descriptor at -1, so closeDescriptors has nothing to close.
    started = Started();
    error = "this system cannot start a script's process";
    return false;
}

void ZorSysScriptProcess::closeDescriptors(Started &) {}

bool ZorSysScriptProcess::isRunning(const Process &)
{
    return false;
}

std::vector<ZorSysScriptProcess::Process> ZorSysScriptProcess::processesOfRun(const Process &,
                                                                               const std::string &, Looks *)
{
    return {};
}

ZorSysScriptProcess::Process ZorSysScriptProcess::processOf(long long, unsigned long long)
{
    return Process();
}

bool ZorSysScriptProcess::hasChildren(const Process &)
{
    // True here because it cannot be told, as the header's rule for hasChildren asks.
    return true;
}

bool ZorSysScriptProcess::request(const Process &, Request)
{
    return false;
}

bool ZorSysScriptProcess::collect(const Process &, int, int &exitCode, int &signal)
{
    // Reports an ended process at once, with exit code -1 and no signal, so a caller waiting to
    // collect never waits.
    exitCode = -1;
    signal = 0;
    return true;
}

bool ZorSysScriptProcess::writeAll(int, const char *, std::size_t)
{
    return false;
}

long ZorSysScriptProcess::readSome(int, char *, std::size_t)
{
    // -2 is the error result, which a caller tells apart from -1, meaning nothing is there yet.
    return -2;
}

int ZorSysScriptProcess::waitReadable(const int *, bool *ready, int count, int)
{
    // Clears each ready flag and returns 0, as after a time-out, without waiting even when
    // timeoutMs is -1.
    for (int i = 0; i < count; ++i)
        ready[i] = false;
    return 0;
}

void ZorSysScriptProcess::closeDescriptor(int &fd)
{
    // Nothing was opened here, so the descriptor is only marked as closed.
    fd = -1;
}

ZorSysScriptProcess::Waker::Waker() = default;
ZorSysScriptProcess::Waker::~Waker() = default;
void ZorSysScriptProcess::Waker::wake() {}
void ZorSysScriptProcess::Waker::clear() {}

std::string ZorSysScriptProcess::libraryPathOf(const void *)
{
    return std::string();
}
