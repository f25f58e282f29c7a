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
// Nothing is ever written through a link: a link already in the target
// folder where an entry (or a folder on its way) goes is removed and
// replaced, and an entry that lies below a link of the archive itself is
// refused. Existing files of the same name are replaced.
#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>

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

    // True when a link at `linkPath` (below the top folder, "/" separated)
    // with the text `linkText` leads to a place inside the top folder.
    static bool isLinkInside(const QString &linkPath, const QString &linkText);

private:
    bool fail(const QString &text, bool damaged);
    // Makes the folders on the way to `below` (a path below the target
    // folder) real folders: links there are removed, unless this unpack
    // made them. False with the error set.
    bool prepareWay(const QString &targetFolder, const QString &below, const QString &entryPath);

    const char *m_archive;
    qint64 m_size;
    QString m_topFolder;
    QString m_error;
    bool m_archiveDamaged = false;
    QSet<QString> m_madeLinks;   // paths below the target folder
};
