// A system without POSIX signals: nothing to watch here.
#include "zorsysexitsignals.h"

bool ZorSysExitSignals::start(std::function<void(int)>)
{
    return false;
}

void ZorSysExitSignals::stop() {}

bool ZorSysExitSignals::pass(long long, int)
{
    return false;
}
