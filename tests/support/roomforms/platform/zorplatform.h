// A stand-in's header.
#pragma once

inline int zorPlatformVersion() { return 1; }
