/*
 * Returns the version given by the platform header's inline function.
 */
#include "zorplatform.h"

int zorPlatformAnswer() { return zorPlatformVersion(); }
