/*
 * Decides whether a folder that a runtime unpacked may be run as it is, and clears such a folder
 * before it is unpacked again. check() reads the folder's owner and its marker, then walks the
 * marker's entries comparing kind, owner, write permission and SHA-256 digest, then walks
 * everything on disk to refuse entries of other users. changed() keeps the first problem found in
 * m_entry and m_why, and said() phrases it. repairable() and markerState() read the verdict, owner
 * and marker that the last check() left, so they only mean something after it. keepOthersOut(),
 * removeOthersEntries() and removeUnlisted() prepare the folder for an unpack and report a failure
 * through an error text.
 */
#include "zorruntimefolder.h"

#include "zorruntimeoutcome.h"
#include "zorsysfileowner.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <filesystem>
#include <system_error>

namespace {

QString tr(const char *text)
{
    // The context "ZorRuntimeStub" is the one the layout reader's tr() uses as well.
    return QCoreApplication::translate("ZorRuntimeStub", text);
}

ZorSysFileOwner::Entry entryAt(const QString &path)
{
    // Paths reach the owner lookup in the file system's own encoding (QFile::encodeName), so names
    // beyond ASCII find the same entry.
    return ZorSysFileOwner::of(QFile::encodeName(path).toStdString());
}

QString belongsToText(long long owner)
{
    return tr("belongs to another user (uid %1)").arg(owner);
}

// Kinds follow the marker's letters; everything but 'd' and 'l' is checked as a plain file.
bool isKind(const ZorSysFileOwner::Entry &entry, char kind)
{
    switch (kind) {
    case 'd':
        return entry.isFolder;
    case 'l':
        return entry.isLink;
    default:
        return entry.isFile;
    }
}

bool stopRequested(const std::atomic<int> *stop)
{
    // A null pointer means no stop can come; any nonzero value stops.
    return stop && stop->load() != 0;
}

// The digest of a file's contents; empty when it cannot be read or a stop
// came.
QByteArray fileDigest(const QString &path, const std::atomic<int> *stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Reading in blocks keeps a large file from lying in memory whole.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // One block for every file: most are small.
    static QByteArray block(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        // Testing the stop after each block lets the hashing of a large file end early.
        if (got < 0 || stopRequested(stop))
            return QByteArray();
        if (got == 0)
            break;
        hash.addData(block.constData(), int(got));
    }
    // Hex text, the form in which the marker stores digests.
    return hash.result().toHex();
}

// Hashes the link's own text, not its target's contents, so the link is never followed; an
// unreadable link gives an empty digest.
QByteArray linkDigest(const QString &path)
{
    std::error_code error;
    const std::filesystem::path text =
        std::filesystem::read_symlink(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    if (error)
        return QByteArray();
    const QString linkText = QFile::decodeName(QByteArray::fromStdString(text.native()));
    return QCryptographicHash::hash(linkText.toUtf8(), QCryptographicHash::Sha256).toHex();
}

// Every entry below `folder` (links and what is no file or folder too),
// never through a link, as paths relative to it.
QStringList entriesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // Cuts "folder/" off each result: for the folder "/opt/rt", "/opt/rt/bin/x" becomes "bin/x".
    const int skip = folder.size() + 1;
    while (it.hasNext())
        found << it.next().mid(skip);
    return found;
}

bool removeEntry(const QString &path)
{
    const QFileInfo info(path);
    // A link to a folder is removed as a link and never recursed into, so nothing outside the
    // folder is deleted through it.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

} // namespace

// An empty entry means the problem is the folder itself, which said() phrases differently.
ZorRuntimeFolder::Verdict ZorRuntimeFolder::changed(const QString &entry, const QString &why)
{
    m_entry = entry;
    m_why = why;
    return m_verdict = Verdict::Changed;
}

ZorRuntimeFolder::Verdict ZorRuntimeFolder::check(const QByteArray &fingerprint, const std::atomic<int> *stop)
{
    // Cleared first, so that said() and markerState() never report what an earlier check found.
    m_entry.clear();
    m_why.clear();
    m_marker = ZorRuntimeMarker();
    const ZorSysFileOwner::Entry folder = entryAt(m_folder);
    m_owner = folder.exists ? folder.owner : -1;
    // Anything that is not a folder at this place is not this runtime's.
    if (!folder.isFolder)
        return m_verdict = Verdict::NotThisRuntimes;
    // The folder's owner is tested before its marker is read, so another user's folder is Foreign
    // whatever it holds.
    if (!ZorSysFileOwner::isTrusted(folder.owner)) {
        m_why = belongsToText(folder.owner);
        return m_verdict = Verdict::Foreign;
    }
    // A marker that someone else wrote says nothing.
    const ZorSysFileOwner::Entry marker = entryAt(ZorRuntimeMarker::path(m_folder));
    // The owner test comes before read(), so a marker that someone else wrote is never parsed; a
    // fingerprint of another runtime also ends here.
    if (!marker.isFile || !ZorSysFileOwner::isTrusted(marker.owner) || !m_marker.read(m_folder)
        || m_marker.fingerprint != fingerprint)
        return m_verdict = Verdict::NotThisRuntimes;
    // One that others may write (an earlier version wrote it under the
    // user's umask) may say anything beyond this runtime's name: the folder
    // is unpacked again as this runtime's, never replaced on its word.
    if (marker.othersMayWrite) {
        // Set to Unpacking, so markerState() reports an unfinished unpack rather than whatever the
        // writable marker claimed.
        m_marker.state = ZorRuntimeMarker::State::Unpacking;
        return changed(ZorRuntimeOutcome::markerFileName(), tr("may be written by other users"));
    }
    // Unpacking or Replacing still in the marker means that an earlier unpack was cut short.
    if (m_marker.state != ZorRuntimeMarker::State::Unpacked)
        return changed(QString(), tr("was not unpacked completely"));
    if (folder.othersMayWrite)
        return changed(QString(), tr("may be written by other users"));

    // Collects every listed path, the marker included, so that the walk over the disk below skips
    // them.
    QHash<QString, char> listed;
    listed.insert(ZorRuntimeOutcome::markerFileName(), 'f');
    for (const ZorRuntimeMarker::Entry &entry : m_marker.entries) {
        if (stopRequested(stop))
            return m_verdict = Verdict::Stopped;
        listed.insert(entry.path, entry.kind);
        const QString path = m_folder + QLatin1Char('/') + entry.path;
        const ZorSysFileOwner::Entry there = entryAt(path);
        // A listed entry of the wrong kind fails here, before its owner or contents are looked at.
        if (!isKind(there, entry.kind))
            return changed(entry.path, tr("is missing or changed"));
        if (!ZorSysFileOwner::isTrusted(there.owner))
            return changed(entry.path, belongsToText(there.owner));
        if (there.othersMayWrite)
            return changed(entry.path, tr("may be written by other users"));
        // Folders carry no digest: kind, owner and permissions are all that is compared for them.
        if (entry.kind == 'd')
            continue;
        const QByteArray digest = entry.kind == 'l' ? linkDigest(path) : fileDigest(path, stop);
        // A stop during fileDigest() returns an empty digest; testing the stop here keeps that
        // from being reported as a changed file.
        if (stopRequested(stop))
            return m_verdict = Verdict::Stopped;
        if (digest != entry.digest)
            return changed(entry.path, tr("is missing or changed"));
    }
    // What the runtime did not pack (its program's own files) may be
    // anything of the user's or root's, nothing of another user's.
    for (const QString &path : entriesBelow(m_folder)) {
        if (stopRequested(stop))
            return m_verdict = Verdict::Stopped;
        if (listed.contains(path))
            continue;
        const ZorSysFileOwner::Entry there = entryAt(m_folder + QLatin1Char('/') + path);
        // An entry that vanished between the listing and the lookup is not counted against the
        // folder.
        if (there.exists && !ZorSysFileOwner::isTrusted(there.owner))
            return changed(path, belongsToText(there.owner));
    }
    return m_verdict = Verdict::Usable;
}

QString ZorRuntimeFolder::said() const
{
    // With the folder "/opt/rt" and the reason "was not unpacked completely", this gives: the
    // folder "/opt/rt" was not unpacked completely.
    if (m_entry.isEmpty())
        return tr("the folder \"%1\" %2").arg(m_folder, m_why);
    return tr("\"%1\" %2 in the folder \"%3\"").arg(m_entry, m_why, m_folder);
}

bool ZorRuntimeFolder::repairable() const
{
    // Only a folder owned by the current user counts: a Changed folder owned by root or another
    // user is left as it is.
    return m_verdict == Verdict::Changed && m_owner == ZorSysFileOwner::user();
}

bool ZorRuntimeFolder::keepOthersOut(QString &error) const
{
    const QFile::Permissions othersWrite = QFile::WriteGroup | QFile::WriteOther;
    const QFile::Permissions permissions = QFile::permissions(m_folder);
    // Nothing is changed when neither write bit is set; otherwise only those two bits are cleared,
    // so 0775 becomes 0755.
    if (!(permissions & othersWrite) || QFile::setPermissions(m_folder, permissions & ~othersWrite))
        return true;
    error = tr("could not keep other users from writing the folder \"%1\"").arg(m_folder);
    return false;
}

bool ZorRuntimeFolder::removeOthersEntries(QString &error) const
{
    QStringList removed;
    // entriesBelow() lists everything once, before any removal, so paths under a folder already
    // removed still come up and are skipped by prefix.
    for (const QString &path : entriesBelow(m_folder)) {
        // Inside one removed already.
        bool inside = false;
        for (const QString &gone : removed)
            inside = inside || path.startsWith(gone + QLatin1Char('/'));
        if (inside)
            continue;
        const QString full = m_folder + QLatin1Char('/') + path;
        const ZorSysFileOwner::Entry there = entryAt(full);
        if (!there.exists || ZorSysFileOwner::isTrusted(there.owner))
            continue;
        if (!removeEntry(full)) {
            error = tr("could not remove \"%1\", which %2").arg(full, belongsToText(there.owner));
            return false;
        }
        removed << path;
    }
    return true;
}

bool ZorRuntimeFolder::removeUnlisted(const QList<ZorRuntimeMarker::Entry> &entries, QString &error) const
{
    QHash<QString, char> listed;
    for (const ZorRuntimeMarker::Entry &entry : entries)
        listed.insert(entry.path, entry.kind);
    QStringList removed;
    for (const QString &path : entriesBelow(m_folder)) {
        bool inside = false;
        for (const QString &gone : removed)
            inside = inside || path.startsWith(gone + QLatin1Char('/'));
        if (inside || path == ZorRuntimeOutcome::markerFileName())
            continue;
        const QString full = m_folder + QLatin1Char('/') + path;
        const auto kind = listed.constFind(path);
        // A listed path whose kind on disk differs (a file where a folder is listed) is removed
        // too, so the unpack can put the right kind there.
        if (kind != listed.constEnd() && isKind(entryAt(full), *kind))
            continue;
        if (!removeEntry(full)) {
            error = tr("could not remove \"%1\"").arg(full);
            return false;
        }
        removed << path;
    }
    return true;
}
