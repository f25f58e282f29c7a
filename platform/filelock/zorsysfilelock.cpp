#include "zorsysfilelock.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A holder that lets go removes its file; one that waited on that file then
// holds a file that is no longer at the lock's place and tries again. A
// place that changes this often is not left alone by something else.
const int MaxAttempts = 16;

} // namespace

#ifdef _WIN32

struct ZorSysFileLock::Handle
{
    HANDLE file = INVALID_HANDLE_VALUE;
};

namespace {

std::string systemText(DWORD code)
{
    char *text = nullptr;
    const DWORD size = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                          | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string result = size && text ? std::string(text, size) : std::string("error ") + std::to_string(code);
    if (text)
        LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
        result.pop_back();
    return result;
}

} // namespace

ZorSysFileLock::State ZorSysFileLock::tryLock()
{
    if (m_handle)
        return State::Held;
    const DWORD attributes = GetFileAttributesW(m_path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            m_kind = Kind::Link;
            return State::NotAPlainFile;
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            m_kind = Kind::Folder;
            return State::NotAPlainFile;
        }
    }
    // A file that a holder's crash left stays, unlocked: the next start
    // takes it.
    const HANDLE file = CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        m_reason = systemText(code);
        if (code != ERROR_ACCESS_DENIED && code != ERROR_WRITE_PROTECT)
            return State::Unusable;
        // This process may not write there; a lock file that is there can
        // still be tested: a shared lock is refused while a live process
        // holds the exclusive one.
        const HANDLE reader = CreateFileW(m_path.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (reader == INVALID_HANDLE_VALUE) {
            const DWORD readCode = GetLastError();
            if (readCode == ERROR_FILE_NOT_FOUND)
                return State::Unwritable;
            m_reason = systemText(readCode);
            return State::Unusable;
        }
        OVERLAPPED shared = {};
        const bool free = LockFileEx(reader, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &shared) != 0;
        if (free)
            UnlockFileEx(reader, 0, 1, 0, &shared);
        CloseHandle(reader);
        if (!free) {
            m_holder = 0;
            return State::HeldElsewhere;
        }
        return State::Unwritable;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        m_kind = Kind::Device;
        return State::NotAPlainFile;
    }
    OVERLAPPED whole = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
            m_holder = 0;
            return State::HeldElsewhere;
        }
        m_reason = systemText(code);
        return State::Unusable;
    }
    m_handle = new Handle;
    m_handle->file = file;
    return State::Held;
}

void ZorSysFileLock::unlock()
{
    if (!m_handle)
        return;
    // Marked for removal while held; it goes with this handle.
    FILE_DISPOSITION_INFO dispose = {};
    dispose.DeleteFile = TRUE;
    SetFileInformationByHandle(m_handle->file, FileDispositionInfo, &dispose, sizeof dispose);
    CloseHandle(m_handle->file);
    delete m_handle;
    m_handle = nullptr;
}

#else

struct ZorSysFileLock::Handle
{
    int fd = -1;
};

namespace {

ZorSysFileLock::Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return ZorSysFileLock::Kind::PlainFile;
    if (S_ISDIR(mode))
        return ZorSysFileLock::Kind::Folder;
    if (S_ISLNK(mode))
        return ZorSysFileLock::Kind::Link;
    if (S_ISFIFO(mode))
        return ZorSysFileLock::Kind::Pipe;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return ZorSysFileLock::Kind::Device;
    if (S_ISSOCK(mode))
        return ZorSysFileLock::Kind::Socket;
    return ZorSysFileLock::Kind::Other;
}

struct flock wholeFile()
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// The process that holds a lock on the open file, 0 when none does or the
// system does not say.
long long holderOf(int fd)
{
    struct flock lock = wholeFile();
    if (::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK)
        return 0;
    return lock.l_pid > 0 ? lock.l_pid : 0;
}

// The system's ways of saying that this process may not write there.
bool deniesWriting(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

ZorSysFileLock::State ZorSysFileLock::tryLock()
{
    if (m_handle)
        return State::Held;
    const char *path = m_path.c_str();
    // Never opened unless a plain file (a pipe would block the opener, a
    // device could answer without end): what stands there is looked at
    // first, and what was opened is checked again, for what may have come
    // in between.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        struct stat there;
        if (::lstat(path, &there) == 0 && !S_ISREG(there.st_mode)) {
            m_kind = kindOf(there.st_mode);
            return State::NotAPlainFile;
        }
        bool writable = true;
        int denied = 0;
        int fd = ::open(path, O_RDWR | O_CREAT | flags, 0666);
        if (fd < 0 && deniesWriting(errno)) {
            // Another user's file, or a place this process may not write:
            // the lock can be tested, not taken.
            denied = errno;
            writable = false;
            fd = ::open(path, O_RDONLY | flags);
            if (fd < 0 && errno == ENOENT) {
                // No lock file, and none can be made: nobody holds the lock.
                m_reason = std::strerror(denied);
                return State::Unwritable;
            }
            if (fd < 0 && deniesWriting(errno)) {
                // Another user's file this user may not read either (its
                // maker's umask kept others out): whether a live start
                // holds it cannot be told, and it cannot be removed; the
                // place is one this user does without.
                m_reason = std::strerror(errno);
                return State::Unwritable;
            }
        }
        if (fd < 0) {
            const int error = errno;
            if (error == ELOOP || error == EISDIR) {
                m_kind = error == ELOOP ? Kind::Link : Kind::Folder;
                return State::NotAPlainFile;
            }
            m_reason = std::strerror(error);
            return State::Unusable;
        }
        struct stat opened;
        if (::fstat(fd, &opened) != 0) {
            m_reason = std::strerror(errno);
            ::close(fd);
            return State::Unusable;
        }
        if (!S_ISREG(opened.st_mode)) {
            m_kind = kindOf(opened.st_mode);
            ::close(fd);
            return State::NotAPlainFile;
        }
        if (!writable) {
            m_holder = holderOf(fd);
            ::close(fd);
            if (m_holder > 0)
                return State::HeldElsewhere;
            // Left by a start that ended: it goes where this user may remove
            // files.
            if (::unlink(path) == 0)
                continue;
            const int error = errno;
            if (error == ENOENT)
                continue;
            m_reason = std::strerror(deniesWriting(error) ? denied : error);
            return deniesWriting(error) ? State::Unwritable : State::Unusable;
        }
        struct flock lock = wholeFile();
        if (::fcntl(fd, F_SETLK, &lock) != 0) {
            const int error = errno;
            if (error == EACCES || error == EAGAIN) {
                m_holder = holderOf(fd);
                ::close(fd);
                return State::HeldElsewhere;
            }
            ::close(fd);
            m_reason = std::strerror(error);
            return State::Unusable;
        }
        // Held, but on the file at the lock's place? A holder that let go
        // removed the file it held, which may be the one opened here.
        struct stat now;
        if (::lstat(path, &now) != 0 || !sameFile(now, opened)) {
            ::close(fd);
            continue;
        }
        // For people who look: the holder's process id. Nothing reads it.
        const std::string id = std::to_string(static_cast<long long>(::getpid())) + "\n";
        if (::ftruncate(fd, 0) == 0) {
            const ssize_t written = ::pwrite(fd, id.data(), id.size(), 0);
            (void)written;
        }
        m_handle = new Handle;
        m_handle->fd = fd;
        return State::Held;
    }
    m_reason = "it was replaced again and again while it was taken";
    return State::Unusable;
}

void ZorSysFileLock::unlock()
{
    if (!m_handle)
        return;
    // Removed while still held, and only when it is still the file at the
    // lock's place: a start waiting on it then finds it gone and takes a new
    // one.
    struct stat held;
    struct stat there;
    if (::fstat(m_handle->fd, &held) == 0 && ::lstat(m_path.c_str(), &there) == 0 && sameFile(held, there))
        ::unlink(m_path.c_str());
    ::close(m_handle->fd);
    delete m_handle;
    m_handle = nullptr;
}

#endif

ZorSysFileLock::ZorSysFileLock(std::filesystem::path path) : m_path(std::move(path)) {}

ZorSysFileLock::~ZorSysFileLock()
{
    unlock();
}

bool ZorSysFileLock::isLocked() const
{
    return m_handle != nullptr;
}
