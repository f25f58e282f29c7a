// ZorSysFileLock: a lock file that only a live process holds.
//
// The lock is the operating system's own lock on the open file (a POSIX
// record lock, LockFileEx on Windows): it ends with the process that holds
// it, however that process ends (a crash, SIGKILL, a power cut), and it is
// seen by every process that opens the same file, also over a network file
// system that passes locks on. What the file holds and who left it decide
// nothing: an empty file, one left by a start on another machine or by
// another user, is free as long as no live process holds its lock.
//
// A thing at the lock's place that is not a plain file (a folder, a link,
// a pipe, a device, a socket) is never opened for reading nor taken: the
// caller learns what it is and can tell the user to remove it.
//
// A process that may not write where the lock file goes (a folder of
// another user's, a read-only file system) cannot take the lock, yet it
// still sees a live holder (HeldElsewhere); when no live process holds the
// lock, or the file is one it may not even read (so that nobody can tell
// it whether a live process holds it), it learns that it may not write
// there (Unwritable), so that it can do without the place, as a reader of
// what lies there or elsewhere.
//
// The holder removes the file when it lets go. One holder per object; the
// lock belongs to the process (a second object in the same process on the
// same file is no test of it).
#pragma once

#include <filesystem>
#include <string>

class ZorSysFileLock
{
public:
    enum class State {
        Held,          // this object holds the lock
        HeldElsewhere, // a live process holds it (holder() names it where the system tells)
        NotAPlainFile, // something else stands at the lock's place (see kind())
        Unwritable,    // this process may not make or take the file there, and no
                       // live process holds it or the file cannot be read to tell
                       // (see reason())
        Unusable       // the file cannot be made or opened (see reason())
    };
    enum class Kind { PlainFile, Folder, Link, Pipe, Device, Socket, Other };

    explicit ZorSysFileLock(std::filesystem::path path);
    ~ZorSysFileLock();
    ZorSysFileLock(const ZorSysFileLock &) = delete;
    ZorSysFileLock &operator=(const ZorSysFileLock &) = delete;

    // One attempt; it never waits.
    State tryLock();
    // Lets go (and removes the file) when held.
    void unlock();
    bool isLocked() const;

    // After HeldElsewhere: the holder's process id, 0 when the system does
    // not tell.
    long long holder() const { return m_holder; }
    // After NotAPlainFile: what stands at the lock's place.
    Kind kind() const { return m_kind; }
    // After Unwritable and Unusable: the system's reason, in its words.
    const std::string &reason() const { return m_reason; }

private:
    struct Handle;
    std::filesystem::path m_path;
    Handle *m_handle = nullptr;
    long long m_holder = 0;
    Kind m_kind = Kind::PlainFile;
    std::string m_reason;
};
