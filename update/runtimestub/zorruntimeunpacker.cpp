#include "zorruntimeunpacker.h"

#include "zorruntimelayout.h"
#include "zorsysfilemode.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <clocale>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ZorRuntimeStub", text);
}

// libarchive gives the names of a 7z archive (UTF-16 inside) as UTF-8 only
// by way of the C library's character set: in the "C" locale (cron, a
// service, an empty environment) a name outside ASCII comes out as nothing.
// While an archive is read, the character set is UTF-8 whatever the locale,
// so that the names come out as the generator wrote them.
class Utf8Names
{
public:
    Utf8Names()
    {
        const char *current = std::setlocale(LC_CTYPE, nullptr);
        const QByteArray name = QByteArray(current ? current : "C").toLower();
        if (name.contains("utf-8") || name.contains("utf8"))
            return;
        m_inEffect = false;
        m_saved = current ? QByteArray(current) : QByteArray("C");
        for (const char *utf8 : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8", "UTF-8"}) {
            if (std::setlocale(LC_CTYPE, utf8)) {
                m_changed = m_inEffect = true;
                return;
            }
        }
    }
    ~Utf8Names()
    {
        if (m_changed)
            std::setlocale(LC_CTYPE, m_saved.constData());
    }
    Utf8Names(const Utf8Names &) = delete;
    Utf8Names &operator=(const Utf8Names &) = delete;
    // False on a system without any UTF-8 locale.
    bool inEffect() const { return m_inEffect; }

private:
    QByteArray m_saved;
    bool m_changed = false;
    bool m_inEffect = true;
};

} // namespace

struct ZorRuntimeUnpacker::Reader
{
    Utf8Names names;   // first: the archive is read under it
    archive *handle = archive_read_new();
    ~Reader() { archive_read_free(handle); }
};

namespace {

QString archiveError(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : tr("unknown error");
}

const QFile::Permissions OthersWrite = QFile::WriteGroup | QFile::WriteOther;

// A folder on the way that the archive gives no mode (yet), or one the
// archive names without one: what a folder every user may read gets.
const int WayFolderMode = 0755;

// The mode of a folder the archive holds: its own, but nobody but the owner
// may write it, and the owner may always enter, read and write it.
int folderMode(int archived)
{
    return archived == 0 ? WayFolderMode : (archived & 0755) | 0700;
}

std::string systemPath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// The permission bits of a mode as Qt names them; the owner may always
// read and write what it unpacked, and nobody else may write it.
QFile::Permissions permissionsOf(int mode)
{
    QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    if (mode & 0100)
        p |= QFile::ExeOwner | QFile::ExeUser;
    if (mode & 0040)
        p |= QFile::ReadGroup;
    if (mode & 0010)
        p |= QFile::ExeGroup;
    if (mode & 0004)
        p |= QFile::ReadOther;
    if (mode & 0001)
        p |= QFile::ExeOther;
    return p;
}

// True when something stands at `path`, a link that leads nowhere too.
bool taken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool isRealFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

} // namespace

bool ZorRuntimeUnpacker::fail(const QString &text, bool damaged)
{
    m_error = text;
    m_archiveDamaged = damaged;
    return false;
}

bool ZorRuntimeUnpacker::stopNow()
{
    if (!m_stopRequest || m_stopRequest->load() == 0)
        return false;
    m_stopped = true;
    fail(tr("stopped"), false);
    return true;
}

bool ZorRuntimeUnpacker::isLinkInside(const QString &linkPath, const QString &linkText)
{
    if (linkText.isEmpty() || linkText.startsWith(QLatin1Char('/')) || linkText.contains(QLatin1Char('\\'))
        || (linkText.size() >= 2 && linkText.at(1) == QLatin1Char(':')))
        return false;
    // The folders above the link, below the top folder.
    const int depth = linkPath.split(QLatin1Char('/'), Qt::SkipEmptyParts).size() - 1;
    int ups = 0;
    bool down = false;
    for (const QString &part : linkText.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // Up again after going down would go up from wherever a link
            // on the way leads.
            if (down || ++ups > depth)
                return false;
            continue;
        }
        for (const QChar c : part) {
            if (c.unicode() < 0x20)
                return false;
        }
        down = true;
    }
    return true;
}

bool ZorRuntimeUnpacker::open(Reader &reader)
{
    m_error.clear();
    m_archiveDamaged = false;
    m_namesReadable = reader.names.inEffect();
    archive *a = reader.handle;
    archive_read_support_format_7zip(a);
    if (archive_read_open_memory(a, m_archive, size_t(m_size)) != ARCHIVE_OK)
        return fail(archiveError(a), true);
    return true;
}

int ZorRuntimeUnpacker::nextEntry(archive *a, archive_entry *&entry, Entry &e)
{
    for (;;) {
        const int result = archive_read_next_header(a, &entry);
        if (result == ARCHIVE_EOF)
            return 0;
        const char *utf8 = archive_entry_pathname_utf8(entry);
        if (!utf8 && result >= ARCHIVE_WARN && !m_namesReadable) {
            // The archive holds a name, but this system has no character
            // set to give it in: nothing wrong with the file.
            fail(tr("the names of its files cannot be read on this system, which has no UTF-8 character "
                    "set (locale)"),
                 false);
            return -1;
        }
        if (result < ARCHIVE_WARN) {
            fail(archiveError(a), true);
            return -1;
        }
        e.path = QString::fromUtf8(utf8);
        const QString top = e.path.section(QLatin1Char('/'), 0, 0);
        e.below = e.path.section(QLatin1Char('/'), 1);
        if (e.below.endsWith(QLatin1Char('/')))
            e.below.chop(1);
        if (!ZorRuntimeLayout::isSafeRelativePath(e.path) || top != m_topFolder) {
            fail(tr("it holds the entry \"%1\" outside its folder \"%2\"").arg(e.path, m_topFolder), true);
            return -1;
        }
        e.type = int(archive_entry_filetype(entry));
        if (e.type != AE_IFDIR && e.type != AE_IFREG && e.type != AE_IFLNK) {
            fail(tr("it holds \"%1\", which is neither a file, a folder nor a link").arg(e.path), true);
            return -1;
        }
        if (e.below.isEmpty()) {
            if (e.type != AE_IFDIR) {
                fail(tr("its top entry \"%1\" is not a folder").arg(e.path), true);
                return -1;
            }
            m_topMode = folderMode(int(archive_entry_perm(entry)));
            continue;
        }
        e.linkText.clear();
        if (e.type == AE_IFLNK) {
            const char *linkUtf8 = archive_entry_symlink_utf8(entry);
            e.linkText = linkUtf8 ? QString::fromUtf8(linkUtf8) : QString();
            if (!isLinkInside(e.below, e.linkText)) {
                fail(tr("it holds the link \"%1\" to \"%2\", which leads outside its folder \"%3\"")
                         .arg(e.path, e.linkText, m_topFolder),
                     true);
                return -1;
            }
        }
        e.size = archive_entry_size_is_set(entry) ? qint64(archive_entry_size(entry)) : -1;
        e.mtime = archive_entry_mtime_is_set(entry) ? qint64(archive_entry_mtime(entry)) : -1;
        e.permissions = int(archive_entry_perm(entry));
        return 1;
    }
}

bool ZorRuntimeUnpacker::prepareWay(const QString &targetFolder, const QString &below, const QString &entryPath)
{
    const QStringList parts = below.split(QLatin1Char('/'));
    QString prefix;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        prefix += (i ? QStringLiteral("/") : QString()) + parts.at(i);
        const QString folder = targetFolder + QLatin1Char('/') + prefix;
        if (QFileInfo(folder).isSymLink() && m_madeLinks.contains(prefix))
            return fail(tr("it holds \"%1\" below its own link \"%2\"").arg(entryPath, prefix), true);
        if (!makeFolder(folder))
            return false;
    }
    return true;
}

bool ZorRuntimeUnpacker::makeFolder(const QString &folder, int mode)
{
    if (!isRealFolder(folder)) {
        // Whatever stands there (a link someone left, a file, a pipe) goes,
        // so that nothing lands where it leads.
        if (taken(folder) && !QFile::remove(folder))
            return fail(tr("could not remove \"%1\"").arg(folder), false);
        // Made with its mode whatever the user's umask: nobody else may
        // write it at any moment, and every user may read what the archive
        // lets them read.
        if (!ZorSysFileMode::makeFolder(systemPath(folder), mode < 0 ? WayFolderMode : mode))
            return fail(tr("could not create the folder \"%1\"").arg(folder), false);
        return true;
    }
    if (mode >= 0) {
        if (!ZorSysFileMode::setMode(systemPath(folder), mode))
            return fail(tr("could not keep other users from writing the folder \"%1\"").arg(folder), false);
        return true;
    }
    // An earlier folder on the way keeps its mode, but nobody else may write
    // it.
    const QFile::Permissions permissions = QFile::permissions(folder);
    if ((permissions & OthersWrite) && !QFile::setPermissions(folder, permissions & ~OthersWrite))
        return fail(tr("could not keep other users from writing the folder \"%1\"").arg(folder), false);
    return true;
}

bool ZorRuntimeUnpacker::unpack(const QString &targetFolder)
{
    m_madeLinks.clear();
    m_entries.clear();
    m_stopped = false;
    m_topMode = WayFolderMode;
    Reader reader;
    archive *a = reader.handle;
    if (!open(reader))
        return false;
    if (QFileInfo(targetFolder).isSymLink())
        return fail(tr("\"%1\" is a link").arg(targetFolder), false);
    // Until it is whole, the folder is the user's alone.
    if (!QDir().mkpath(QFileInfo(targetFolder).absolutePath())
        || !makeFolder(targetFolder, isRealFolder(targetFolder) ? -1 : 0700))
        return fail(tr("could not create the folder \"%1\"").arg(targetFolder), false);

    archive_entry *entry = nullptr;
    Entry e;
    for (;;) {
        if (stopNow())
            return false;
        const int next = nextEntry(a, entry, e);
        if (next < 0)
            return false;
        if (next == 0)
            break;
        if (!prepareWay(targetFolder, e.below, e.path))
            return false;
        const QString target = targetFolder + QLatin1Char('/') + e.below;
        ZorRuntimeMarker::Entry written;
        written.path = e.below;
        if (e.type == AE_IFDIR) {
            m_madeLinks.remove(e.below);
            if (!makeFolder(target, folderMode(e.permissions)))
                return false;
            written.kind = 'd';
            m_entries << written;
            continue;
        }
        if (isRealFolder(target)) {
            if (!m_replacing)
                return fail(tr("could not write \"%1\": a folder of that name is in the way").arg(target), false);
            // Removed as a whole, never through a link inside it.
            if (!QDir(target).removeRecursively())
                return fail(tr("could not remove the folder \"%1\"").arg(target), false);
        }
        // What stands there is replaced, never written through: a link, a
        // second name of a file elsewhere (a hard link), a pipe or a device
        // is removed and the entry made anew.
        if (taken(target) && !QFile::remove(target))
            return fail(tr("could not remove \"%1\"").arg(target), false);
        m_madeLinks.remove(e.below);
        if (e.type == AE_IFLNK) {
            if (!QFile::link(e.linkText, target))
                return fail(tr("could not make the link \"%1\"").arg(target), false);
            m_madeLinks.insert(e.below);
            written.kind = 'l';
            written.digest = QCryptographicHash::hash(e.linkText.toUtf8(), QCryptographicHash::Sha256).toHex();
            m_entries << written;
            continue;
        }
        if (!writeFile(a, e, target, written.digest))
            return false;
        m_entries << written;
    }
    // Whole: the folder takes the mode the archive gives its top folder.
    if (!ZorSysFileMode::setMode(systemPath(targetFolder), m_topMode))
        return fail(tr("could not keep other users from writing the folder \"%1\"").arg(targetFolder), false);
    return true;
}

bool ZorRuntimeUnpacker::writeFile(archive *a, const Entry &e, const QString &target, QByteArray &digest)
{
    // Made for the user alone whatever the umask (nobody else may open it
    // for writing while it is written), its own mode set once it is whole.
    std::string reason;
    if (!ZorSysFileMode::writeNewFile(systemPath(target), std::string(), 0600, &reason))
        return fail(tr("could not write \"%1\": %2").arg(target, QString::fromLocal8Bit(reason.c_str())), false);
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::ExistingOnly))
        return fail(tr("could not write \"%1\": %2").arg(target, file.errorString()), false);
    // The digest of the contents as written: a gap between two blocks
    // reads as zeros.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 hashed = 0;
    const auto hashZerosTo = [&](qint64 end) {
        static const QByteArray zeros(64 * 1024, '\0');
        while (hashed < end) {
            const qint64 n = qMin<qint64>(end - hashed, zeros.size());
            hash.addData(zeros.constData(), int(n));
            hashed += n;
        }
    };
    const void *block = nullptr;
    size_t blockSize = 0;
    la_int64_t offset = 0;
    for (;;) {
        if (stopNow())
            return false;
        const int read = archive_read_data_block(a, &block, &blockSize, &offset);
        if (read == ARCHIVE_EOF)
            break;
        if (read < ARCHIVE_WARN)
            return fail(tr("\"%1\" cannot be unpacked: %2").arg(e.path, archiveError(a)), true);
        if (qint64(offset) < hashed)
            return fail(tr("\"%1\" cannot be unpacked: its blocks overlap").arg(e.path), true);
        if ((file.pos() != offset && !file.seek(offset))
            || file.write(static_cast<const char *>(block), qint64(blockSize)) != qint64(blockSize))
            return fail(tr("could not write \"%1\": %2").arg(target, file.errorString()), false);
        hashZerosTo(qint64(offset));
        hash.addData(static_cast<const char *>(block), int(blockSize));
        hashed += qint64(blockSize);
    }
    if (e.size >= 0 && file.size() < e.size)
        file.resize(e.size);
    hashZerosTo(file.size());
    file.flush();
    if (e.mtime >= 0)
        file.setFileTime(QDateTime::fromSecsSinceEpoch(e.mtime), QFileDevice::FileModificationTime);
    file.close();
    if (file.error() != QFileDevice::NoError)
        return fail(tr("could not write \"%1\": %2").arg(target, file.errorString()), false);
    file.setPermissions(permissionsOf(e.permissions));
    digest = hash.result().toHex();
    return true;
}
