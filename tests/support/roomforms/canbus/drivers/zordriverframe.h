// A driver's header, which the gateway includes.
#pragma once

#include <zorplatform.h>

struct ZorDriverFrame
{
    unsigned id = 0;
};
