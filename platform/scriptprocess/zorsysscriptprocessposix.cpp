#include "zorsysscriptprocess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What /proc/<pid>/stat says of a process.
struct Stat
{
    char state = 0;
    long long parent = 0;
    long long group = 0;
    unsigned long long startTime = 0;
};

bool readFile(const std::string &path, std::string &text, std::size_t limit = 1 << 20)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, std::size_t(got));
        if (text.size() >= limit)
            break;
    }
    ::close(fd);
    return true;
}

bool readStat(long long pid, Stat &stat)
{
    // Read at once into a buffer of its own: the run's processes are looked
    // for among all the system's a few times a second.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[1024];
    ssize_t size;
    do {
        size = ::read(fd, text, sizeof text - 1);
    } while (size < 0 && errno == EINTR);
    ::close(fd);
    if (size <= 0)
        return false;
    text[size] = '\0';
    // The command name in parentheses may hold anything, blanks and
    // parentheses too: the fields start after the last ')'.
    const char *close = std::strrchr(text, ')');
    if (!close || close + 2 >= text + size)
        return false;
    const char *at = close + 2;
    // state is field 3 of the file, parent 4, group 5, starttime 22.
    stat.state = *at;
    unsigned long long values[20] = {};
    for (int field = 1; field < 20; ++field) {
        at = std::strchr(at, ' ');
        if (!at)
            return false;
        values[field] = std::strtoull(++at, nullptr, 10);
    }
    stat.parent = (long long)values[1];
    stat.group = (long long)values[2];
    stat.startTime = values[19];
    return true;
}

bool ended(char state)
{
    return state == 'Z' || state == 'X' || state == 'x';
}

std::string commandOf(long long pid)
{
    std::string text;
    readFile("/proc/" + std::to_string(pid) + "/cmdline", text, 4096);
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    for (char &c : text)
        if (c == '\0')
            c = ' ';
    if (text.empty()) {
        std::string stat;
        readFile("/proc/" + std::to_string(pid) + "/stat", stat, 4096);
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open != std::string::npos && close != std::string::npos && close > open)
            text = "[" + stat.substr(open + 1, close - open - 1) + "]";
    }
    return text;
}

// `told`: its environment could be read (a process being started or
// ended may show none).
bool carriesMark(long long pid, const std::string &mark, bool &told)
{
    std::string environment;
    told = false;
    if (mark.empty() || !readFile("/proc/" + std::to_string(pid) + "/environ", environment))
        return false;
    told = !environment.empty();
    std::size_t at = 0;
    while (at < environment.size()) {
        std::size_t end = environment.find('\0', at);
        if (end == std::string::npos)
            end = environment.size();
        if (environment.compare(at, end - at, mark) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

// A descriptor of at least 10, so that placing it at 1, 2 or 3 in the
// started program cannot meet another one being placed.
int raised(int fd)
{
    if (fd < 0 || fd >= 10)
        return fd;
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

int pidfdOpen(long long pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#else
    (void)pid;
    return -1;
#endif
}

} // namespace

bool ZorSysScriptProcess::start(const std::string &program, const std::vector<std::string> &arguments,
                                const std::vector<std::string> &environment, Started &started,
                                std::string &error)
{
    started = Started();
    int channel[2] = {-1, -1};
    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    int requests[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0 || ::pipe2(output, O_CLOEXEC) != 0
        || ::pipe2(errors, O_CLOEXEC) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requests) != 0) {
        error = std::strerror(errno);
        for (int fd : {channel[0], channel[1], output[0], output[1], errors[0], errors[1], requests[0], requests[1]})
            if (fd >= 0)
                ::close(fd);
        return false;
    }
    const int childChannel = raised(channel[1]);
    const int childOutput = raised(output[1]);
    const int childErrors = raised(errors[1]);
    const int childRequests = raised(requests[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, childOutput, 1);
    posix_spawn_file_actions_adddup2(&actions, childErrors, 2);
    posix_spawn_file_actions_adddup2(&actions, childChannel, 3);
    posix_spawn_file_actions_adddup2(&actions, childRequests, 4);
    // Nothing else of this process: its sockets, its pipes, its files.
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    // Its own process group (a terminal's Ctrl+C and a request to this
    // program's group do not reach it); every signal as the system has it,
    // none held back, whatever the starting thread ignores or holds.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, short(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF
                                                | POSIX_SPAWN_SETSIGMASK));

    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &entry : environment)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int fd : {childChannel, childOutput, childErrors, childRequests})
        ::close(fd);
    if (result != 0) {
        error = std::strerror(result);
        for (int fd : {channel[0], output[0], errors[0], requests[1]})
            ::close(fd);
        return false;
    }
    started.process.pid = pid;
    Stat stat;
    if (readStat(pid, stat))
        started.process.startTime = stat.startTime;
    started.process.command = program;
    started.channel = channel[0];
    started.requests = requests[1];
    started.output = output[0];
    started.errors = errors[0];
    // Read as far as there is something, never waiting.
    for (int fd : {started.output, started.errors})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    started.exitWatch = pidfdOpen(pid);
    return true;
}

void ZorSysScriptProcess::closeDescriptors(Started &started)
{
    closeDescriptor(started.channel);
    closeDescriptor(started.requests);
    closeDescriptor(started.output);
    closeDescriptor(started.errors);
    closeDescriptor(started.exitWatch);
}

bool ZorSysScriptProcess::isRunning(const Process &process)
{
    Stat stat;
    return process.pid > 0 && readStat(process.pid, stat) && stat.startTime == process.startTime
           && !ended(stat.state);
}

std::vector<ZorSysScriptProcess::Process> ZorSysScriptProcess::processesOfRun(const Process &root,
                                                                               const std::string &mark,
                                                                               Looks *looks)
{
    std::map<long long, Stat> all;
    std::set<long long> older;
    if (DIR *proc = ::opendir("/proc")) {
        while (const dirent *entry = ::readdir(proc)) {
            char *end = nullptr;
            const long long pid = std::strtoll(entry->d_name, &end, 10);
            if (pid <= 0 || !end || *end != '\0')
                continue;
            // Started before the run's first process at the last look, and
            // there since: none of the run's (its processes are all
            // younger), and not read again.
            if (looks && looks->older.count(pid)) {
                older.insert(pid);
                continue;
            }
            Stat stat;
            if (!readStat(pid, stat) || ended(stat.state))
                continue;
            all[pid] = stat;
            if (looks && stat.startTime < root.startTime && pid != root.pid)
                older.insert(pid);
        }
        ::closedir(proc);
    }
    if (looks)
        looks->older.swap(older);
    std::set<std::pair<long long, unsigned long long>> *unmarked = looks ? &looks->unmarked : nullptr;
    const long long self = ::getpid();
    std::map<long long, bool> ofRun;
    const auto rootStat = all.find(root.pid);
    const bool rootRuns = rootStat != all.end() && rootStat->second.startTime == root.startTime;
    if (rootRuns) {
        // Its descendants: those whose parent is of the run, until none is added.
        ofRun[root.pid] = true;
        for (bool added = true; added;) {
            added = false;
            for (const auto &entry : all) {
                if (!ofRun.count(entry.first) && ofRun.count(entry.second.parent)) {
                    ofRun[entry.first] = true;
                    added = true;
                }
            }
        }
    }
    for (const auto &entry : all) {
        if (ofRun.count(entry.first))
            continue;
        // The group keeps the id of its first process as long as one of its
        // members lives, and no new process takes that id meanwhile. A
        // process started before the run's first one cannot carry the
        // run's mark (the mark is made for that process), and one found
        // without it once does not take it later: only the others' are
        // read.
        if (entry.second.group == root.pid) {
            ofRun[entry.first] = true;
            continue;
        }
        if (entry.second.startTime < root.startTime)
            continue;
        const std::pair<long long, unsigned long long> key(entry.first, entry.second.startTime);
        if (unmarked && unmarked->count(key))
            continue;
        bool told = false;
        if (carriesMark(entry.first, mark, told))
            ofRun[entry.first] = true;
        else if (unmarked && told)
            unmarked->insert(key);
    }
    // Those that ended are forgotten.
    if (unmarked) {
        for (auto it = unmarked->begin(); it != unmarked->end();) {
            const auto found = all.find(it->first);
            it = found == all.end() || found->second.startTime != it->second ? unmarked->erase(it) : std::next(it);
        }
    }
    std::vector<Process> found;
    for (const auto &entry : ofRun) {
        if (entry.first == self)
            continue;
        Process process;
        process.pid = entry.first;
        process.startTime = all[entry.first].startTime;
        process.command = commandOf(entry.first);
        found.push_back(process);
    }
    return found;
}

ZorSysScriptProcess::Process ZorSysScriptProcess::processOf(long long pid, unsigned long long startTime)
{
    Process process;
    Stat stat;
    if (pid <= 0 || pid == ::getpid() || !readStat(pid, stat) || ended(stat.state)
        || (startTime != 0 && stat.startTime != startTime))
        return process;
    process.pid = pid;
    process.startTime = stat.startTime;
    process.command = commandOf(pid);
    return process;
}

bool ZorSysScriptProcess::hasChildren(const Process &process)
{
    // Each of its threads lists the children it made.
    const std::string tasks = "/proc/" + std::to_string(process.pid) + "/task";
    DIR *dir = ::opendir(tasks.c_str());
    if (!dir)
        return true;
    bool found = false;
    bool told = false;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string children;
        if (!readFile(tasks + "/" + entry->d_name + "/children", children, 4096))
            continue;
        told = true;
        if (children.find_first_not_of(" \n") != std::string::npos) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found || !told;
}

bool ZorSysScriptProcess::request(const Process &process, Request request)
{
    const int number = request == Request::Kill ? SIGKILL : SIGTERM;
    // Through a handle of the process where the system has one: once it is
    // held, the id cannot pass to another process before the request goes.
    const int handle = pidfdOpen(process.pid);
    const bool same = isRunning(process);
    bool sent = false;
    if (same) {
#ifdef SYS_pidfd_send_signal
        if (handle >= 0)
            sent = ::syscall(SYS_pidfd_send_signal, handle, number, nullptr, 0) == 0;
        else
#endif
            sent = ::kill(pid_t(process.pid), number) == 0;
    }
    if (handle >= 0)
        ::close(handle);
    return sent;
}

bool ZorSysScriptProcess::collect(const Process &process, int timeoutMs, int &exitCode, int &signal)
{
    exitCode = -1;
    signal = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid_t(process.pid), &status, WNOHANG);
        if (got == pid_t(process.pid)) {
            if (WIFEXITED(status))
                exitCode = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                signal = WTERMSIG(status);
            return true;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return true;   // not a child of this process any more: collected elsewhere
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ZorSysScriptProcess::writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        // A peer that has gone is an error of this write, never a signal
        // that ends the program.
        ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == ENOTSOCK)
            written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN) {
            pollfd one = {fd, POLLOUT, 0};
            ::poll(&one, 1, 100);
            continue;
        }
        if (written <= 0)
            return false;
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

long ZorSysScriptProcess::readSome(int fd, char *buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0)
            return long(got);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
    }
}

int ZorSysScriptProcess::waitReadable(const int *fds, bool *ready, int count, int timeoutMs)
{
    pollfd polled[8];
    count = count > 8 ? 8 : count;
    for (int i = 0; i < count; ++i) {
        polled[i] = {fds[i], POLLIN, 0};
        ready[i] = false;
    }
    for (;;) {
        const int got = ::poll(polled, nfds_t(count), timeoutMs);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return 0;
        int found = 0;
        for (int i = 0; i < count; ++i) {
            ready[i] = fds[i] >= 0 && polled[i].revents != 0;
            found += ready[i] ? 1 : 0;
        }
        return found;
    }
}

void ZorSysScriptProcess::closeDescriptor(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

ZorSysScriptProcess::Waker::Waker()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_read = fds[0];
        m_write = fds[1];
    }
}

ZorSysScriptProcess::Waker::~Waker()
{
    closeDescriptor(m_read);
    closeDescriptor(m_write);
}

void ZorSysScriptProcess::Waker::wake()
{
    const char byte = 1;
    // A full pipe is awake already.
    while (::write(m_write, &byte, 1) < 0 && errno == EINTR) {
    }
}

void ZorSysScriptProcess::Waker::clear()
{
    char bytes[64];
    while (::read(m_read, bytes, sizeof bytes) > 0) {
    }
}

std::string ZorSysScriptProcess::libraryPathOf(const void *address)
{
    Dl_info info;
    if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname)
        return std::string();
    char *real = ::realpath(info.dli_fname, nullptr);
    if (!real)
        return info.dli_fname;
    const std::string path(real);
    std::free(real);
    return path;
}
