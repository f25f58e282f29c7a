// ZorSysFileOwner: who owns an entry of the file system, and whether others
// than its owner may change it, as the system keeps it.
//
// A program that runs what lies in a folder trusts everyone who may change
// that folder: its owner, those who may write it, and those who may replace
// it, that is who may write a folder above it. Write permission of a group
// that holds the owner alone counts as the owner's own. An entry that is a
// link is looked at as the link itself, never as what it leads to.
//
// Where the system keeps no owners of the kind (Windows here), every entry
// counts as the user's own and as changed by nobody else.
#pragma once

#include <string>

namespace ZorSysFileOwner {

struct Entry
{
    bool exists = false;
    bool isLink = false;
    bool isFolder = false;
    bool isFile = false;   // a plain file
    long long owner = -1;
    long long group = -1;
    // Someone besides its owner may write it: all users, or its group
    // where that group holds anyone but the owner (isPrivateGroupOf).
    bool othersMayWrite = false;
    // A folder in which only an entry's owner (or the folder's) may remove or
    // rename it, whoever may write the folder.
    bool sticky = false;
};

// The entry at `path` (bytes as the system names it).
Entry of(const std::string &path);

// The user this process acts as (the effective one).
long long user();

// True for the user this process acts as and for root, the two a start
// trusts.
bool isTrusted(long long owner);

// Whether `group` is the private group of the user `owner`: the owner's
// primary group, whose only member is the owner (the group database lists
// nobody else in it, and no other user has it as primary group). Such a
// group writing what its owner made adds nobody: it is what a umask of 002
// gives on systems that make a group for each user. Decided by the user and
// group databases as the system names them (a user that only a directory
// service too large to list knows is not seen); asked once per group and
// owner.
bool isPrivateGroupOf(long long group, long long owner);

// The first folder on the way from the root to the folder `path` through
// which someone other than this user and root could replace or change what
// that folder holds: one that belongs to another user, or that others may
// write and that is not sticky. The path is taken as it is: a link on the
// way counts as the link itself (who made it), and the folders above where
// it leads are not looked at (callers judge the path with its links
// followed as well); a folder missing on the way counts as one that nobody
// else may change.
struct Weakness
{
    std::string folder;   // empty: nobody else can
    long long owner = -1;
    bool othersMayWrite = false;
};
Weakness whoElseMayChange(const std::string &path);

} // namespace ZorSysFileOwner
