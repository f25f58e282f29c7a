// ZorSysFileMode: folders and files made with the permissions their maker
// names, whatever the process's umask.
//
// A user's umask decides what everything the user's programs make may be
// read or written by: 022 keeps others from writing, 002 (what Debian and
// Ubuntu give a user with a group of its own) lets the group write, 077
// keeps everything to the user. A program that later trusts what it made
// only while nobody but its user may write it, or that makes something other
// users must read, cannot leave that to the umask. What is made here has
// exactly the mode asked for, and never more at any moment on the way: it is
// made with no more than that mode (the umask can only take from it), then
// given that mode exactly.
//
// Modes are POSIX permission bits (0755, 0644, 0700). Where the system keeps
// no such bits (Windows here), entries are made with the system's defaults
// and modes are not set.
#pragma once

#include <string>

namespace ZorSysFileMode {

// Makes the folder `path` (bytes as the system names it) with `mode`. False
// when something stands there already (a folder too) or it cannot be made;
// `error` then gets the system's reason when given.
bool makeFolder(const std::string &path, int mode, std::string *error = nullptr);

// Gives the entry at `path` exactly `mode`; never through a link (a link is
// refused). False when it cannot.
bool setMode(const std::string &path, int mode, std::string *error = nullptr);

// The permission bits of the entry at `path` itself (a link's own are not
// asked: -1), -1 when there is none.
int modeOf(const std::string &path);

// Writes a new file at `path` holding `bytes`, with `mode`: nothing may stand
// there (a link is not followed). False when it cannot be made or written
// whole (what was made then is removed).
bool writeNewFile(const std::string &path, const std::string &bytes, int mode, std::string *error = nullptr);

} // namespace ZorSysFileMode
