#include "zorruntimeunpacker.h"

#include "zorruntimelayout.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ZorRuntimeStub", text);
}

struct ArchiveReader
{
    archive *handle = archive_read_new();
    ~ArchiveReader() { archive_read_free(handle); }
};

QString archiveError(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : tr("unknown error");
}

// The permission bits of a mode as Qt names them; the owner may always
// read and write what it unpacked.
QFile::Permissions permissionsOf(int mode)
{
    QFile::Permissions p = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    if (mode & 0100)
        p |= QFile::ExeOwner | QFile::ExeUser;
    if (mode & 0040)
        p |= QFile::ReadGroup;
    if (mode & 0020)
        p |= QFile::WriteGroup;
    if (mode & 0010)
        p |= QFile::ExeGroup;
    if (mode & 0004)
        p |= QFile::ReadOther;
    if (mode & 0002)
        p |= QFile::WriteOther;
    if (mode & 0001)
        p |= QFile::ExeOther;
    return p;
}

} // namespace

bool ZorRuntimeUnpacker::fail(const QString &text, bool damaged)
{
    m_error = text;
    m_archiveDamaged = damaged;
    return false;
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

bool ZorRuntimeUnpacker::prepareWay(const QString &targetFolder, const QString &below, const QString &entryPath)
{
    const QStringList parts = below.split(QLatin1Char('/'));
    QString prefix;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        prefix += (i ? QStringLiteral("/") : QString()) + parts.at(i);
        const QString folder = targetFolder + QLatin1Char('/') + prefix;
        if (QFileInfo(folder).isSymLink()) {
            if (m_madeLinks.contains(prefix))
                return fail(tr("it holds \"%1\" below its own link \"%2\"").arg(entryPath, prefix), true);
            // Left by someone else: it goes, so nothing lands where it leads.
            if (!QFile::remove(folder))
                return fail(tr("could not remove the link \"%1\"").arg(folder), false);
        }
        const QFileInfo info(folder);
        if (info.isDir())
            continue;
        if (info.exists() || !QDir().mkdir(folder))
            return fail(tr("could not create the folder \"%1\"").arg(folder), false);
    }
    return true;
}

bool ZorRuntimeUnpacker::unpack(const QString &targetFolder)
{
    m_error.clear();
    m_archiveDamaged = false;
    m_madeLinks.clear();
    ArchiveReader reader;
    archive *a = reader.handle;
    archive_read_support_format_7zip(a);
    if (archive_read_open_memory(a, m_archive, size_t(m_size)) != ARCHIVE_OK)
        return fail(archiveError(a), true);
    if (QFileInfo(targetFolder).isSymLink())
        return fail(tr("\"%1\" is a link").arg(targetFolder), false);
    if (!QDir().mkpath(targetFolder))
        return fail(tr("could not create the folder \"%1\"").arg(targetFolder), false);

    archive_entry *entry = nullptr;
    for (;;) {
        const int result = archive_read_next_header(a, &entry);
        if (result == ARCHIVE_EOF)
            break;
        if (result < ARCHIVE_WARN)
            return fail(archiveError(a), true);
        const char *utf8 = archive_entry_pathname_utf8(entry);
        const QString path = utf8 ? QString::fromUtf8(utf8) : QString();
        const QString top = path.section(QLatin1Char('/'), 0, 0);
        QString below = path.section(QLatin1Char('/'), 1);
        if (below.endsWith(QLatin1Char('/')))
            below.chop(1);
        if (!ZorRuntimeLayout::isSafeRelativePath(path) || top != m_topFolder)
            return fail(tr("it holds the entry \"%1\" outside its folder \"%2\"").arg(path, m_topFolder), true);
        const int type = int(archive_entry_filetype(entry));
        if (type != AE_IFDIR && type != AE_IFREG && type != AE_IFLNK)
            return fail(tr("it holds \"%1\", which is neither a file, a folder nor a link").arg(path), true);
        if (below.isEmpty()) {
            if (type != AE_IFDIR)
                return fail(tr("its top entry \"%1\" is not a folder").arg(path), true);
            continue;
        }
        if (!prepareWay(targetFolder, below, path))
            return false;
        const QString target = targetFolder + QLatin1Char('/') + below;
        // A link where the entry goes is replaced, never followed.
        if (QFileInfo(target).isSymLink()) {
            if (!QFile::remove(target))
                return fail(tr("could not remove the link \"%1\"").arg(target), false);
            m_madeLinks.remove(below);
        }
        if (type == AE_IFDIR) {
            if (!QFileInfo(target).isDir() && !QDir().mkdir(target))
                return fail(tr("could not create the folder \"%1\"").arg(target), false);
            continue;
        }
        if (QFileInfo(target).isDir())
            return fail(tr("could not write \"%1\": a folder of that name is in the way").arg(target), false);
        if (type == AE_IFLNK) {
            const char *linkUtf8 = archive_entry_symlink_utf8(entry);
            const QString linkText = linkUtf8 ? QString::fromUtf8(linkUtf8) : QString();
            if (!isLinkInside(below, linkText))
                return fail(tr("it holds the link \"%1\" to \"%2\", which leads outside its folder \"%3\"")
                                .arg(path, linkText, m_topFolder),
                            true);
            if ((QFileInfo::exists(target) && !QFile::remove(target)) || !QFile::link(linkText, target))
                return fail(tr("could not make the link \"%1\"").arg(target), false);
            m_madeLinks.insert(below);
            continue;
        }

        QFile file(target);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(tr("could not write \"%1\": %2").arg(target, file.errorString()), false);
        const void *block = nullptr;
        size_t blockSize = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int read = archive_read_data_block(a, &block, &blockSize, &offset);
            if (read == ARCHIVE_EOF)
                break;
            if (read < ARCHIVE_WARN)
                return fail(tr("\"%1\" cannot be unpacked: %2").arg(path, archiveError(a)), true);
            if ((file.pos() != offset && !file.seek(offset))
                || file.write(static_cast<const char *>(block), qint64(blockSize)) != qint64(blockSize))
                return fail(tr("could not write \"%1\": %2").arg(target, file.errorString()), false);
        }
        if (archive_entry_size_is_set(entry) && file.size() < archive_entry_size(entry))
            file.resize(archive_entry_size(entry));
        file.flush();
        if (archive_entry_mtime_is_set(entry))
            file.setFileTime(QDateTime::fromSecsSinceEpoch(archive_entry_mtime(entry)),
                             QFileDevice::FileModificationTime);
        file.close();
        if (file.error() != QFileDevice::NoError)
            return fail(tr("could not write \"%1\": %2").arg(target, file.errorString()), false);
        file.setPermissions(permissionsOf(int(archive_entry_perm(entry))));
    }
    return true;
}
