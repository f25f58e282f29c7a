// ZorSysScriptProcess: the processes a script run consists of, and the
// descriptors the program talks to them through.
//
// A run's first process is started as a program of its own (start()): in a
// process group of its own, with the system's default signal dispositions
// and nothing held back (whatever the starting thread holds), standard input
// from the null device, standard output and error into pipes the program
// reads, and two more descriptors: its channel (a bidirectional local
// socket) as descriptor 3, and one more local socket the program sends its
// requests over (its stops) as descriptor 4. It inherits nothing else of the
// program: no listening socket, no connection, no pipe of the program's own.
//
// What that process starts in turn belongs to the run as well: the members
// of its process group, its descendants (those that detach themselves from
// it are handed to it as to their nearest ancestor, when it asks the system
// for that), and every process whose environment carries the run's mark
// (those that left both group and tree). processesOfRun() finds them; a
// process is known by its id together with its start time, so that a
// request never reaches another process that took over an ended one's id.
//
// Where the system has none of this, start() fails and says so.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ZorSysScriptProcess {

// One process, as known when it was found.
struct Process
{
    long long pid = 0;
    unsigned long long startTime = 0;   // in the system's own ticks since boot
    std::string command;                // its command line, blank-separated
};

struct Started
{
    Process process;
    int channel = -1;   // the program's end of the channel
    int requests = -1;  // the program's end of the process's descriptor 4
    int output = -1;    // read end of the process's standard output (never waits)
    int errors = -1;    // read end of the process's standard error (never waits)
    int exitWatch = -1; // readable once the process has ended; -1 where the system has no such watch
};

// Starts `program` with `arguments` (after the program's name) and exactly
// the `environment` given ("NAME=value" entries), in the calling process's
// working folder. False, with the reason in `error`, when it could not be
// started.
bool start(const std::string &program, const std::vector<std::string> &arguments,
           const std::vector<std::string> &environment, Started &started, std::string &error);

// Closes the descriptors start() gave (those not yet closed are -1 after).
void closeDescriptors(Started &started);

// The process still runs: same id and start time, not ended (an ended
// process whose parent has not collected it yet counts as ended).
bool isRunning(const Process &process);

// The run whose first process is `root` and whose processes carry the
// environment entry `mark` ("NAME=value"): root while it runs, its
// descendants, the members of its process group and the marked processes,
// each once, ended ones left out. The calling process is never among them.
// `looks`, when given, keeps from one look at the same run to the next
// what does not need to be read again: the processes that were there before
// the run's first process started (by id, while the id stays in use), and
// those found without the mark (by id and start time), so that a look
// reads the state of new processes only, and each one's environment once.
struct Looks
{
    std::set<long long> older;
    std::set<std::pair<long long, unsigned long long>> unmarked;
};
std::vector<Process> processesOfRun(const Process &root, const std::string &mark, Looks *looks = nullptr);
// The process with id `pid` that started at `startTime` (ticks since boot,
// 0: whichever has the id now), with its command; pid 0 when no such
// process runs.
Process processOf(long long pid, unsigned long long startTime);
// Whether the running process has a child process now; true also when
// that cannot be told.
bool hasChildren(const Process &process);

enum class Request {
    Terminate, // asks it to end (it may take its time, or refuse)
    Kill       // ends it; it cannot refuse
};
// Sends the request when the process still runs; true when sent.
bool request(const Process &process, Request request);

// Collects the started process once it has ended, waiting at most
// timeoutMs (0: only looks). True when it has ended: `exitCode` is its exit
// code and `signal` 0, or `signal` the number of the signal that ended it.
bool collect(const Process &process, int timeoutMs, int &exitCode, int &signal);

// --- descriptors

// Writes all bytes (a write the peer cannot take waits); false when the
// peer has gone.
bool writeAll(int fd, const char *data, std::size_t size);
// Reads what is there now, at most `size` bytes: the count read; 0 at the
// end; -1 when nothing is there yet; -2 on an error.
long readSome(int fd, char *buffer, std::size_t size);
// Waits until one of the descriptors (at most 8) can be read (or has
// ended), at most timeoutMs (-1: no bound); marks them in `ready` (count
// entries). The count of those ready, 0 after the time-out.
int waitReadable(const int *fds, bool *ready, int count, int timeoutMs);
void closeDescriptor(int &fd);

// A descriptor that any thread can make readable (wake()), for a thread that
// waits in waitReadable to hear of something that is not on its descriptors.
class Waker
{
public:
    Waker();
    ~Waker();
    Waker(const Waker &) = delete;
    Waker &operator=(const Waker &) = delete;
    int descriptor() const { return m_read; }
    void wake();
    // Empties it again (the waiting thread, after it woke).
    void clear();

private:
    int m_read = -1;
    int m_write = -1;
};

// The file of the loaded library an address lies in; empty when unknown.
std::string libraryPathOf(const void *address);

} // namespace ZorSysScriptProcess
