#include "zorsysfileowner.h"

#ifdef _WIN32
#include <filesystem>
#include <system_error>
#else
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>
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

bool ZorSysFileOwner::isPrivateGroupOf(long long, long long)
{
    return false;
}

#else

namespace {

// The name of the user `uid` and its primary group; false when the user
// database has no such user.
bool userEntry(uid_t uid, std::string &name, gid_t &group)
{
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    name = found->pw_name ? found->pw_name : "";
    group = found->pw_gid;
    return true;
}

// Whether the group database lists no member of `gid` but `name`, in any
// of its entries of that number (a second entry of the same number may list
// other users); false when it has no such group. The enumeration of the
// group database is process-wide state: the caller holds the mutex.
bool listsOnly(gid_t gid, const std::string &name)
{
    bool found = false;
    bool only = true;
    ::setgrent();
    while (struct group *entry = ::getgrent()) {
        if (entry->gr_gid != gid)
            continue;
        found = true;
        for (char **member = entry->gr_mem; only && member && *member; ++member)
            only = name == *member;
        if (!only)
            break;
    }
    ::endgrent();
    return found && only;
}

// Whether no user but `uid` has `gid` for its primary group (which the group
// database does not list among the group's members). The enumeration of the
// user database is process-wide state: the caller holds the mutex.
bool nobodyElseHasItFirst(gid_t gid, uid_t uid)
{
    bool alone = true;
    ::setpwent();
    while (struct passwd *entry = ::getpwent()) {
        if (entry->pw_gid == gid && entry->pw_uid != uid) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

} // namespace

bool ZorSysFileOwner::isPrivateGroupOf(long long group, long long owner)
{
    if (group < 0 || owner < 0)
        return false;
    static std::mutex mutex;
    static std::map<std::pair<long long, long long>, bool> known;
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = known.find({group, owner});
    if (it != known.end())
        return it->second;
    std::string name;
    gid_t primary = 0;
    const bool alone = userEntry(uid_t(owner), name, primary) && primary == gid_t(group)
                       && listsOnly(gid_t(group), name) && nobodyElseHasItFirst(gid_t(group), uid_t(owner));
    known[{group, owner}] = alone;
    return alone;
}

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
    entry.group = static_cast<long long>(info.st_gid);
    // A link's own bits mean nothing: who may change it is who may write its
    // folder. A group that holds its owner alone (the owner's own group, as
    // a umask of 002 lets write what a user makes) adds nobody.
    entry.othersMayWrite = !entry.isLink
                           && ((info.st_mode & S_IWOTH) != 0
                               || ((info.st_mode & S_IWGRP) != 0 && !isPrivateGroupOf(entry.group, entry.owner)));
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
