// Whether a folder that a runtime unpacked may be run as it is.
//
// A start runs a folder only when it belongs to the user who starts it or to
// root and holds what the runtime's archive holds: the folder, its marker
// (ZorRuntimeMarker, which names this runtime and lists a digest of each
// entry) and every entry below it belong to that user or to root; nobody but
// its owner may write the folder, the marker or a packed entry (a group that
// holds its owner alone adds nobody); each packed entry is there, of its
// kind, and its contents (a link's text) have the digest the marker lists. Another user's folder is neither run nor
// changed; one of the user's own that lost or changed something is unpacked
// again (repairable()), and so is one whose marker names this runtime but
// others may write it (an earlier version wrote it under the user's umask).
#pragma once

#include "zorruntimemarker.h"

#include <QString>

#include <atomic>

class ZorRuntimeFolder
{
public:
    enum class Verdict {
        Usable,          // run it as it is
        NotThisRuntimes, // no marker of this runtime (other contents, or a marker nobody may trust)
        Changed,         // this runtime's, but not as unpacked (see said())
        Foreign,         // another user's folder: neither run nor changed
        Stopped          // a request to end the runtime came
    };

    explicit ZorRuntimeFolder(const QString &folder) : m_folder(folder) {}

    // `fingerprint`: the runtime's (the marker's first line). `stop`: a
    // number other than 0 there ends the check early.
    Verdict check(const QByteArray &fingerprint, const std::atomic<int> *stop = nullptr);

    // After Changed and Foreign: what is wrong, as a sentence part naming
    // the entry and the folder.
    QString said() const;
    // After Changed: the folder is this user's own, so unpacking the
    // runtime's files again into it mends it.
    bool repairable() const;
    // After Changed: the marker's state ("replacing": the folder's contents
    // were being replaced).
    ZorRuntimeMarker::State markerState() const { return m_marker.state; }
    // The owner of the folder, -1 when not known.
    long long owner() const { return m_owner; }

    // Takes the group's and others' permission to write the folder off (a
    // folder just made has what the user's umask gives). False with
    // `error` set.
    bool keepOthersOut(QString &error) const;
    // Removes every entry below the folder that belongs to neither this user
    // nor root: an unpack again leaves nothing of another user's there.
    // False with `error` set.
    bool removeOthersEntries(QString &error) const;
    // Removes every entry below the folder that `entries` do not list with
    // its kind, but the marker: the folder then holds the runtime's files
    // alone. False with `error` set.
    bool removeUnlisted(const QList<ZorRuntimeMarker::Entry> &entries, QString &error) const;

private:
    Verdict changed(const QString &entry, const QString &why);

    QString m_folder;
    long long m_owner = -1;
    ZorRuntimeMarker m_marker;
    QString m_entry;   // below the folder; empty: the folder itself
    QString m_why;
    Verdict m_verdict = Verdict::NotThisRuntimes;
};
