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
// A program started by a launcher that links itself to it (LauncherLink
// below: the runtime's stub) hears of the launcher's end the same way, with
// the number LauncherEnded, however the launcher ended (SIGKILL included):
// the launcher holds one end of a pipe whose other end the program watches,
// and the system closes it with the launcher.
//
// One watcher at a time in the process.
#pragma once

#include <functional>
#include <string>

namespace ZorSysExitSignals {

// What `received` gets when the process's launcher has ended; no signal has
// this number.
const int LauncherEnded = -1;
// What the display watch below hands on when the display went away.
const int DisplayLost = -2;

// Starts watching: `received` is called with each request's number, in a
// thread of this layer, and once with LauncherEnded when the process was
// started through a LauncherLink and its launcher ends. False when the
// system has no such requests, when something watches them already, or when
// it could not be set up.
//
// A process that watches its launcher ignores SIGPIPE from then on: the far
// ends of its standard output and error may go with the launcher, and a
// write there must fail rather than end the process before it has stopped
// what it runs.
bool start(std::function<void(int)> received);

// Holds the requests back from here until start() watches them, so that
// one that comes while the program is still being set up (its application
// object, its resources) neither ends it the system's way nor is lost:
// start() takes it. Called first thing in main(), before any thread is
// made: threads made meanwhile keep them held, and the requests go to the
// thread that calls start() and to the watcher's own thread. A program that
// never calls start() ignores them from here on.
void holdUntilWatched();

// What stop() leaves the signals doing.
enum class Afterwards {
    Restore, // what they did before start()
    Ignore   // nothing: the process is on its way out, and a repeated request
             // must not cut its end short
};

// Stops watching; returns once `received` can no longer be called.
void stop(Afterwards afterwards = Afterwards::Restore);

// From here on the calling thread, and the threads it starts, take none of
// the requests: they come to the watcher's own thread alone (which lets them
// through to itself as start() starts it), also while the calling thread is
// held in a call (a system call that waits, which a signal reaches only
// once it returns, or never where a tool defers signals until then). The
// program calls it once watching from its GUI thread, before that thread
// starts any other.
void leaveToWatcher();

// While one lives, what the calling thread starts (a thread, another
// program) is not held as leaveToWatcher() holds this thread: a program
// would inherit the hold and not end on its own requests (SIGTERM, Ctrl+C,
// a hang-up, a script's terminate()), and a thread would hand it on to the
// programs it starts. A thread so started may take a request of this
// process too; its handler hands it to the watcher as any thread's does.
// Where nothing is held, it does nothing.
class StartUnheld
{
public:
    StartUnheld();
    ~StartUnheld();
    StartUnheld(const StartUnheld &) = delete;
    StartUnheld &operator=(const StartUnheld &) = delete;

private:
    bool m_wasHeld = false;
};

// Hands a request of that number on to another process (a program this one
// started). False when it could not be delivered, or where the system has
// no such requests.
bool pass(long long processId, int number);

// The launcher's side of the link to the program it starts. Made before the
// program starts; the program is started with the environment entry
// environmentName()=environmentValue(), and programStarted() is called once
// it has started (or failed to). The launcher's end closes when this object
// goes or the launcher ends, whichever comes first; the program then hears
// LauncherEnded. Where the system has no such link, isOpen() is false and
// the program is started without it.
class LauncherLink
{
public:
    LauncherLink();
    ~LauncherLink();
    LauncherLink(const LauncherLink &) = delete;
    LauncherLink &operator=(const LauncherLink &) = delete;

    bool isOpen() const;
    static const char *environmentName();
    std::string environmentValue() const;
    void programStarted();

private:
    int m_programEnd = -1;
    int m_launcherEnd = -1;
};

// Watches the display the program's window is on (an X server named as
// in DISPLAY) from a thread of this layer, through a connection of its own:
// `lost` is called there once, when the display goes away. The window's
// own connection notices that only while its thread runs its event loop;
// this one notices it also while that thread is held in a call. False
// where the system has no such display, or when it cannot be reached.
// One watch at a time; stopWatchingDisplay() returns once `lost` can no
// longer be called.
bool watchDisplay(const std::string &displayName, std::function<void()> lost);
void stopWatchingDisplay();

} // namespace ZorSysExitSignals
