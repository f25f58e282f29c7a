#include "zorsysfileowner.h"

#ifdef _WIN32
#include <filesystem>
#include <system_error>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

ZorSysFileOwner::Entry ZorSysFileOwner::of(const std::string &path)
{
    // The kind only: every entry counts as the user's own.
    Entry entry;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(std::filesystem::u8path(path), error);
    if (error || !std::filesystem::exists(status))
        return entry;
    entry.exists = true;
    entry.isLink = std::filesystem::is_symlink(status);
    entry.isFolder = std::filesystem::is_directory(status);
    entry.isFile = std::filesystem::is_regular_file(status);
    entry.owner = user();
    return entry;
}

long long ZorSysFileOwner::user()
{
    return 0;
}

#else

ZorSysFileOwner::Entry ZorSysFileOwner::of(const std::string &path)
{
    Entry entry;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return entry;
    entry.exists = true;
    entry.isLink = S_ISLNK(info.st_mode);
    entry.isFolder = S_ISDIR(info.st_mode);
    entry.isFile = S_ISREG(info.st_mode);
    entry.owner = static_cast<long long>(info.st_uid);
    // A link's own bits mean nothing: who may change it is who may write its
    // folder.
    entry.othersMayWrite = !entry.isLink && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    entry.sticky = (info.st_mode & S_ISVTX) != 0;
    return entry;
}

long long ZorSysFileOwner::user()
{
    return static_cast<long long>(::geteuid());
}

#endif

bool ZorSysFileOwner::isTrusted(long long owner)
{
    return owner == user() || owner == 0;
}

ZorSysFileOwner::Weakness ZorSysFileOwner::whoElseMayChange(const std::string &path)
{
    Weakness weakness;
#ifndef _WIN32
    // From the folder up to the root: whoever may change a folder on the
    // way may put another folder in the place of the one below it.
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    for (;;) {
        const Entry entry = of(folder.empty() ? std::string("/") : folder);
        if (entry.exists && (!isTrusted(entry.owner) || (entry.othersMayWrite && !entry.sticky))) {
            weakness.folder = folder.empty() ? std::string("/") : folder;
            weakness.owner = entry.owner;
            weakness.othersMayWrite = isTrusted(entry.owner);
            return weakness;
        }
        const std::string::size_type slash = folder.rfind('/');
        if (slash == std::string::npos || folder.empty())
            break;
        folder.erase(slash);
    }
#else
    (void)path;
#endif
    return weakness;
}
