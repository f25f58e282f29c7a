// Unpacks the 7z archive of a runtime file with libarchive.
//
// Every entry must lie inside the archive's one top-level folder; that
// folder is written as `targetFolder` (its name may differ from the one in
// the archive, when the runtime unpacks into a fresh folder beside an
// existing one). Files keep the permission bits the archive holds (the owner
// may always read and write them), so programs stay executable.
//
// Symbolic links are made as links, when their text stays inside the folder:
// relative, going up (leading "..") no further than the folder itself, and
// never up again after going down (a link on the way could lead anywhere).
//
// Nothing is ever written through what stands in the target folder: where
// an entry (or a folder on its way) goes, a link, a file (which may be a
// second name of a file elsewhere), a pipe or a device is removed and the
// entry made anew; an entry that lies below a link of the archive itself is
// refused. A folder in the place of a file stops the unpack, unless the
// unpack replaces the folder's contents (setReplacing), which removes it.
//
// Nobody but the owner may write what it unpacks: files and folders lose
// the group's and others' write permission, whatever the archive holds, so
// that the folder stays as unpacked for the runtime's next start to check.
// Modes do not depend on the user's umask: files and folders take the
// archive's (a folder on the way that the archive names no mode for gets
// 0755), and the target folder, the user's alone while it is unpacked,
// takes the mode of the archive's top folder once it is whole. So every
// user who may start a runtime may use the folder another user unpacked it
// into, under any umask.
//
// It notes what it wrote, with a digest of each file (ZorRuntimeMarker), and
// stops between two blocks once a request to end the runtime has come
// (setStopRequest).
//
// Names are read as UTF-8, as the generator wrote them, whatever the locale
// the stub runs in.
#pragma once

#include "zorruntimemarker.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <atomic>

struct archive;
struct archive_entry;

class ZorRuntimeUnpacker
{
public:
    ZorRuntimeUnpacker(const char *archive, qint64 size, const QString &topFolder)
        : m_archive(archive), m_size(size), m_topFolder(topFolder) {}

    // False with error() set on a damaged archive or a file that could not
    // be written.
    bool unpack(const QString &targetFolder);
    QString error() const { return m_error; }
    // True when the failure lies in the archive, not in the target folder.
    bool archiveDamaged() const { return m_archiveDamaged; }

    // The folder's contents are replaced: a folder standing where the
    // archive has a file or a link is removed.
    void setReplacing(bool replacing) { m_replacing = replacing; }
    // A number other than 0 there stops the unpack (stopped() is then true).
    void setStopRequest(const std::atomic<int> *request) { m_stopRequest = request; }
    bool stopped() const { return m_stopped; }
    // What the unpack wrote, below the top folder, in the archive's order.
    QList<ZorRuntimeMarker::Entry> entries() const { return m_entries; }

    // True when a link at `linkPath` (below the top folder, "/" separated)
    // with the text `linkText` leads to a place inside the top folder.
    static bool isLinkInside(const QString &linkPath, const QString &linkText);

private:
    struct Reader;
    struct Entry
    {
        QString path;    // in the archive
        QString below;   // below the top folder
        int type = 0;
        qint64 size = -1;    // -1: not known
        qint64 mtime = -1;   // seconds; -1: not known
        int permissions = 0;
        QString linkText;
    };

    bool fail(const QString &text, bool damaged);
    bool stopNow();
    bool open(Reader &reader);
    // The next entry below the top folder, checked: 1, 0 at the end, -1
    // with the error set.
    int nextEntry(archive *a, archive_entry *&entry, Entry &e);
    // Makes the folders on the way to `below` (a path below the target
    // folder) real folders: what stands there is removed, except a link
    // this unpack made (the entry is refused). False with the error set.
    bool prepareWay(const QString &targetFolder, const QString &below, const QString &entryPath);
    // Makes `folder` a real folder, removing what stands there; nobody but
    // its owner may write it. With a `mode`, it gets that one exactly;
    // without, one made gets 0755 and one that stands there keeps its own.
    bool makeFolder(const QString &folder, int mode = -1);
    // Writes the file entry's data to `target`; its digest into `digest`.
    bool writeFile(archive *a, const Entry &e, const QString &target, QByteArray &digest);

    const char *m_archive;
    qint64 m_size;
    QString m_topFolder;
    QString m_error;
    bool m_archiveDamaged = false;
    bool m_namesReadable = true;
    bool m_replacing = false;
    bool m_stopped = false;
    int m_topMode = 0755;   // of the target folder once whole
    const std::atomic<int> *m_stopRequest = nullptr;
    QSet<QString> m_madeLinks;   // paths below the target folder
    QList<ZorRuntimeMarker::Entry> m_entries;
};
