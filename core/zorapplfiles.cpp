#include "zorapplfiles.h"
#include "zorapplservices.h"
#include "zorfilenamebytes.h"
#include "zorworkingdir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUuid>
#include <QtGlobal>

#include <algorithm>

namespace ZorApplServices {

namespace {

// File names compare as the platform's file systems do.
Qt::CaseSensitivity pathCase()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

QString absoluteClean(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool inList(const QStringList &list, const QString &path)
{
    const QString p = QDir::fromNativeSeparators(path);
    for (const QString &entry : list) {
        if (QDir::fromNativeSeparators(entry).compare(p, pathCase()) == 0)
            return true;
    }
    return false;
}

} // namespace

QString workingDir()
{
    return QDir::currentPath();
}

void setWorkingDir(const QString &path)
{
    const QString previous = workingDir();
    if (path.isEmpty())
        QDir::setCurrent(projectsDir());
    else
        QDir::setCurrent(QFileInfo(path).path());
    // What holds a file of the folder open or in view follows the change.
    ZorWorkingDir::notifier()->announce(previous, workingDir());
}

void makeRelativeToWorkingDir(QString &path)
{
    const QString folder = QFileInfo(path).path();
    const QString working = workingDir();
    const QString prefix = working.endsWith(QLatin1Char('/')) ? working
                                                               : working + QLatin1Char('/');
    const bool same = folder.compare(working, Qt::CaseInsensitive) == 0;
    if (!same && !folder.startsWith(prefix, Qt::CaseInsensitive))
        return;
    // Folder names are compared without regard to case (as the file systems
    // of the users' machines do). On a file system that tells case apart, a
    // folder spelt in another case that exists as a folder of its own is
    // another folder: a path into it stays as it is.
    const QString spelt = same ? folder : folder.left(working.length());
    if (spelt != working && pathCase() == Qt::CaseSensitive) {
        const QFileInfo other(spelt);
        if (other.exists() && other.canonicalFilePath() != QFileInfo(working).canonicalFilePath())
            return;
    }
    path = same ? fileName(path) : path.mid(prefix.length());
}

void makeAbsoluteToWorkingDir(QString &path)
{
    if (QFileInfo(path).path() == QLatin1String("."))
        path = workingDir() + QLatin1Char('/') + fileName(path);
}

QString projectsDir()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir dir(docs);
    QDir().mkpath(docs);
    const QString title = appGlobal(QStringLiteral("AppTitle"));
    if (!title.isEmpty()) {
        dir.mkdir(title);
        dir.cd(title);
    }
    dir.mkdir(QStringLiteral("Projects"));
    dir.cd(QStringLiteral("Projects"));
    return dir.absolutePath();
}

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString pathLastPart(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString pathWithoutLastPart(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString uniqueId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString uniqueDirName(const QString &parent, const QString &name)
{
    // Any entry of that name counts as taken, a file or a dangling link too:
    // the caller is about to create a folder there.
    const auto taken = [&parent](const QString &candidate) {
        const QFileInfo info(parent + QLatin1Char('/') + candidate);
        return info.exists() || info.isSymLink();
    };
    if (!taken(name))
        return name;
    for (int i = 1; i <= 100; ++i) {
        const QString candidate = QStringLiteral("%1 (%2)").arg(name).arg(i);
        if (!taken(candidate))
            return candidate;
    }
    return name + QLatin1Char('-') + uniqueId();
}

bool hasInvalidFileNameChars(const QString &text)
{
    static const QRegularExpression invalid(QStringLiteral("[?*\\[\\]\"<>|]"));
    return text.contains(invalid);
}

QString shortPathText(const QString &path)
{
    // A drive root ("C:/") or the Unix root ("/") heads the short form.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:/"));
    const QString head = path.contains(drive) || !path.startsWith(QLatin1Char('/'))
                             ? path.left(3)
                             : QStringLiteral("/");
    const QString name = fileName(path);
    QString shown = name;
    if (name.length() > 50)
        shown = name.left(22) + QLatin1String("...") + name.right(22);
    if (path != head + name)
        shown.prepend(QLatin1String(".../"));
    return head + shown;
}

QString userName()
{
    QString name = qEnvironmentVariable("USERNAME");
    if (name.isEmpty())
        name = qEnvironmentVariable("USER");
    return name;
}

QString tempFolderName()
{
    return QStringLiteral("QuorvaneTemp");
}

QString tempFolderPath()
{
    // A folder of this user's alone: a real folder (no link) in which the
    // user can make a file now, that file's owner (this user, as the file
    // system keeps it) owning the folder too. Made where nothing stands;
    // kept to its owner (0700), also where an earlier start, another
    // edition or the umask left it open to others.
    const auto ownFolder = [](const QString &path) {
        if (!QFileInfo(path).isSymLink() && !QFileInfo::exists(path) && !QDir().mkpath(path))
            return false;
        const QFileInfo folder(path);
        if (!folder.isDir() || folder.isSymLink())
            return false;
        QTemporaryFile probe(path + QStringLiteral("/.owner-XXXXXX"));
        if (!probe.open() || QFileInfo(probe.fileName()).ownerId() != folder.ownerId())
            return false;
        return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    // (The system's temporary folder is empty where TMPDIR names none that
    // exists: then there is none to use, and no folder at the root.)
    const QString system = QDir::tempPath();
    const QString shared = QDir::cleanPath(system + QLatin1Char('/') + tempFolderName());
    if (!system.isEmpty() && ownFolder(shared))
        return shared;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty())
        return QString();
    const QString own = QDir::cleanPath(cache + QLatin1Char('/') + tempFolderName());
    return ownFolder(own) ? own : QString();
}

QString currentDateTimeText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

TreePath treePath(const QString &path)
{
#ifdef Q_OS_WIN
    return TreePath(QDir::toNativeSeparators(path).toStdWString());
#else
    return TreePath(QFile::encodeName(path).toStdString());
#endif
}

QString treePathText(const TreePath &path)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.generic_wstring());
#else
    const QByteArray bytes = QByteArray::fromStdString(path.native());
    const QString text = QFile::decodeName(bytes);
    return QFile::encodeName(text) == bytes ? text : ZorFileNameBytes::shown(bytes);
#endif
}

namespace {

namespace fs = std::filesystem;

void warnNotRemoved(const TreePath &path)
{
    qWarning("can't remove '%s'", qUtf8Printable(treePathText(path)));
}

// The entries of a folder in name order; none when it cannot be read.
std::vector<fs::directory_entry> entriesOf(const TreePath &folder)
{
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry &a, const fs::directory_entry &b) { return a.path() < b.path(); });
    return entries;
}

bool isRealFolder(const fs::directory_entry &entry)
{
    std::error_code error;
    return entry.symlink_status(error).type() == fs::file_type::directory;
}

bool removeTree(const TreePath &folder)
{
    for (const fs::directory_entry &entry : entriesOf(folder)) {
        std::error_code error;
        if (isRealFolder(entry)) {
            if (!removeTree(entry.path()))
                return false;
        } else if (!fs::remove(entry.path(), error)) {
            warnNotRemoved(entry.path());
            return false;
        }
    }
    std::error_code error;
    if (!fs::remove(folder, error)) {
        warnNotRemoved(folder);
        return false;
    }
    return true;
}

void addTreeFiles(const TreePath &folder, const TreePath &below, const QStringList &skipFolders,
                  const QStringList &skipFiles, bool withHidden, std::vector<TreePath> &files)
{
    for (const fs::directory_entry &entry : entriesOf(folder)) {
        const TreePath name = entry.path().filename();
        if (!withHidden && name.native().front() == '.')
            continue;
        std::error_code error;
        const fs::file_type type = entry.symlink_status(error).type();
        if (error || type == fs::file_type::symlink)
            continue; // never walk out of the tree through a link
        const QString absolute = QDir::cleanPath(treePathText(entry.path()));
        if (type == fs::file_type::directory) {
            if (!inList(skipFolders, absolute))
                addTreeFiles(entry.path(), below / name, skipFolders, skipFiles, withHidden, files);
        } else if (!inList(skipFiles, absolute)) {
            files.push_back(below / name);
        }
    }
}

} // namespace

bool removeDirRecursively(const QString &path)
{
    const TreePath top = treePath(QFileInfo(path).absoluteFilePath());
    std::error_code error;
    const fs::file_type type = fs::symlink_status(top, error).type();
    // A link to a folder is removed as a link; its target stays.
    if (type == fs::file_type::symlink) {
        if (fs::remove(top, error))
            return true;
        warnNotRemoved(top);
        return false;
    }
    if (type != fs::file_type::directory) {
        warnNotRemoved(top);
        return false;
    }
    return removeTree(top);
}

std::vector<TreePath> treeFiles(const QString &folder, const QStringList &skipFolders,
                                const QStringList &skipFiles, bool withHidden)
{
    std::vector<TreePath> files;
    addTreeFiles(treePath(absoluteClean(folder)), TreePath(), skipFolders, skipFiles, withHidden, files);
    return files;
}

bool copyTreeFile(const QString &sourceFolder, const QString &targetFolder, const TreePath &relative,
                  bool replace)
{
    const TreePath source = treePath(sourceFolder) / relative;
    const TreePath target = treePath(targetFolder) / relative;
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error)
        return false;
    if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
        if (!replace || !fs::remove(target, error))
            return false;
    }
    return fs::copy_file(source, target, fs::copy_options::none, error) && !error;
}

bool copyDir(const QString &source, const QString &destination, const QStringList &skipFolders,
             const QStringList &skipFiles, bool withHidden)
{
    if (!QFileInfo(source).isDir())
        return false;
    const QString src = absoluteClean(source);
    const QString dst = absoluteClean(destination);
    if (!QDir().mkpath(dst))
        return false;
    for (const TreePath &file : treeFiles(src, skipFolders, skipFiles, withHidden)) {
        if (!copyTreeFile(src, dst, file, false))
            return false;
    }
    return true;
}

} // namespace ZorApplServices
