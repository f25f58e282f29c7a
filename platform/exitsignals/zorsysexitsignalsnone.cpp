// A system without POSIX signals: nothing to watch here.
#include "zorsysexitsignals.h"

void ZorSysExitSignals::holdUntilWatched() {}

// Always false on this system, so `received` is never called and callers carry on without the
// watch.
bool ZorSysExitSignals::start(std::function<void(int)>)
{
    return false;
}

void ZorSysExitSignals::stop(Afterwards) {}

void ZorSysExitSignals::leaveToWatcher() {}

ZorSysExitSignals::StartUnheld::StartUnheld() = default;
ZorSysExitSignals::StartUnheld::~StartUnheld() = default;

bool ZorSysExitSignals::pass(long long, int)
{
    return false;
}

ZorSysExitSignals::LauncherLink::LauncherLink() = default;
ZorSysExitSignals::LauncherLink::~LauncherLink() = default;

bool ZorSysExitSignals::LauncherLink::isOpen() const
{
    return false;
}

// The same name the POSIX side uses, returned even though isOpen() is false here.
const char *ZorSysExitSignals::LauncherLink::environmentName()
{
    return "QUORVANE_LAUNCHER_LINK";
}

// Empty because no link is made; with isOpen() false the launcher starts the program without the
// entry.
std::string ZorSysExitSignals::LauncherLink::environmentValue() const
{
    return std::string();
}

void ZorSysExitSignals::LauncherLink::programStarted() {}

// Always false, so `lost` is never called.
bool ZorSysExitSignals::watchDisplay(const std::string &, std::function<void()>)
{
    return false;
}

void ZorSysExitSignals::stopWatchingDisplay() {}
