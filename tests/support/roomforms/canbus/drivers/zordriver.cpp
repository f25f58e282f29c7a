/*
 * Returns a driver frame's id plus the platform's version number.
 */
#include "zordriverframe.h"

unsigned zorDriverId(const ZorDriverFrame &frame) { return frame.id + unsigned(zorPlatformVersion()); }
