/*
 * Makes folders and new files and sets or reads their permission bits. On POSIX, makeFolder and
 * writeNewFile create the entry with the requested bits, so the umask can only remove some, then
 * set those bits exactly: by path through setMode, or on the open descriptor. On Windows, modes
 * are ignored: setMode succeeds without acting and modeOf gives -1. Each POSIX failure goes
 * through failed right after the failing call, while errno still holds its reason.
 */
#include "zorsysfilemode.h"

#ifdef _WIN32
#include <filesystem>
#include <fstream>
#include <system_error>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// Stores the text for the current errno in `error` when one is given, then returns false, so
// callers can end with `return failed(error)`.
bool failed(std::string *error)
{
    if (error)
        *error = std::strerror(errno);
    return false;
}
#endif

} // namespace

#ifdef _WIN32

bool ZorSysFileMode::makeFolder(const std::string &path, int, std::string *error)
{
    std::error_code code;
    if (std::filesystem::create_directory(std::filesystem::u8path(path), code))
        return true;
    if (error)
        *error = code ? code.message() : std::string("it exists already");
    return false;
}

bool ZorSysFileMode::setMode(const std::string &, int, std::string *)
{
    return true;
}

int ZorSysFileMode::modeOf(const std::string &)
{
    return -1;
}

bool ZorSysFileMode::writeNewFile(const std::string &path, const std::string &bytes, int, std::string *error)
{
    const std::filesystem::path file = std::filesystem::u8path(path);
    std::error_code code;
    // symlink_status does not follow a link, so a link, even one leading nowhere, counts as
    // something standing there.
    if (std::filesystem::exists(std::filesystem::symlink_status(file, code))) {
        if (error)
            *error = "it exists already";
        return false;
    }
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    // Checked after close, so a failed open, write or flush all end up here.
    if (out)
        return true;
    // Removes the partial file; a failure to remove it is not reported.
    std::filesystem::remove(file, code);
    if (error)
        *error = "it could not be written";
    return false;
}

#else

bool ZorSysFileMode::makeFolder(const std::string &path, int mode, std::string *error)
{
    // The umask can only take bits from `mode`: nobody gets more on the way.
    if (::mkdir(path.c_str(), mode_t(mode & 07777)) != 0)
        return failed(error);
    // mkdir may get fewer bits than asked, so setMode restores them: 0775 under umask 022 comes
    // out 0755, then chmod gives 0775.
    return setMode(path, mode, error);
}

bool ZorSysFileMode::setMode(const std::string &path, int mode, std::string *error)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return failed(error);
    if (S_ISLNK(info.st_mode)) {
        // chmod would follow the link, so the link is refused and ELOOP becomes the reported
        // reason.
        errno = ELOOP;
        return failed(error);
    }
    // Bits that already match need no chmod, which would otherwise fail on an entry this user does
    // not own.
    if ((info.st_mode & 07777) == mode_t(mode & 07777))
        return true;
    if (::chmod(path.c_str(), mode_t(mode & 07777)) != 0)
        return failed(error);
    return true;
}

int ZorSysFileMode::modeOf(const std::string &path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
        return -1;
    return int(info.st_mode & 07777);
}

bool ZorSysFileMode::writeNewFile(const std::string &path, const std::string &bytes, int mode, std::string *error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode & 07777));
    if (fd < 0)
        return failed(error);
    int reason = 0;
    // Sets the exact bits on the file just opened rather than by path, since open's mode was cut
    // down by the umask.
    if (::fchmod(fd, mode_t(mode & 07777)) != 0)
        reason = errno;
    for (size_t written = 0; reason == 0 && written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            reason = n < 0 ? errno : EIO;
        else
            written += size_t(n);
    }
    // A close error is kept only when nothing failed before, so the first reason wins.
    if (::close(fd) != 0 && reason == 0)
        reason = errno;
    if (reason == 0)
        return true;
    ::unlink(path.c_str());
    // unlink may change errno, so the first failure's reason is restored before it is reported.
    errno = reason;
    return failed(error);
}

#endif
