// ZorSysSocketSend: writing to a connected stream socket with no buffer of
// the program's own in between.
//
// A socket class that buffers what it is given hands the rest of a write to
// the system later, whenever the peer reads again, so a write it could not
// finish cannot be taken back: what the caller was told had failed may
// still arrive. Here the system takes what it can at once and the rest is
// not written at all, so the caller always knows which bytes went out. The
// descriptor is a connected socket in non-blocking mode (as Qt's sockets
// are); the caller never mixes these writes with buffered ones.
//
// The system calls are in zorsyssocketsend.cpp alone, in the platform's
// folder: send() and poll() on POSIX systems, send() and select() on
// Windows.
#pragma once

#include <cstdint>

namespace ZorSysSocketSend {

// Writes at most size bytes without waiting: the number the system took
// (0 when its buffer is full), or -1 when the connection failed.
std::int64_t sendNow(std::intptr_t descriptor, const char *data, std::int64_t size);
// Waits at most timeoutMs until the system would take bytes (or the
// connection failed, which the next sendNow tells); false when the time
// ran out.
bool waitWritable(std::intptr_t descriptor, int timeoutMs);

} // namespace ZorSysSocketSend
