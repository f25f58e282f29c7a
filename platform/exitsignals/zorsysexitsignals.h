// ZorSysExitSignals: the operating system's requests to end the process
// that come from outside it. On POSIX systems these are SIGTERM (a logout,
// a shutdown), SIGINT (Ctrl+C) and SIGHUP (a closed terminal).
//
// The signals are caught with the self-pipe pattern: the signal handler
// only writes the signal's number into a pipe, and a thread of this layer
// reads it there and hands it on, so nothing but that one write happens in
// the signal's context. Where the system has no such signals, start()
// watches nothing and says so.
//
// One watcher at a time in the process.
#pragma once

#include <functional>

namespace ZorSysExitSignals {

// Starts watching: `received` is called with each request's number, in a
// thread of this layer. False when the system has no such requests, when
// something watches them already, or when it could not be set up.
bool start(std::function<void(int)> received);

// Stops watching and gives the signals back what they did before; returns
// once `received` can no longer be called.
void stop();

// Hands a request of that number on to another process (a program this one
// started). False when it could not be delivered, or where the system has
// no such requests.
bool pass(long long processId, int number);

} // namespace ZorSysExitSignals
