/*
 * Hands out one notifier, made on first use. Builds paths below the working folder as it stands at
 * each call. Tests whether a path lies below a folder. announce emits the change notice only when
 * the cleaned paths differ.
 */
#include "zorworkingdir.h"

#include "zorapplfiles.h"

#include <QDir>

ZorWorkingDir *ZorWorkingDir::notifier()
{
    static ZorWorkingDir *const instance = new ZorWorkingDir;
    return instance;
}

QString ZorWorkingDir::subFolder(const QString &name)
{
    return ZorApplServices::workingDir() + QLatin1Char('/') + name;
}

QString ZorWorkingDir::relativeBelow(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return QString();
    const QString file = QDir::cleanPath(QDir::fromNativeSeparators(path));
    QString root = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    // The trailing "/" keeps a sibling from matching: "/p/ab/f" does not start with "/p/a/", so it
    // is not taken as below "/p/a".
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    if (!file.startsWith(root))
        return QString();
    return file.mid(root.length());
}

void ZorWorkingDir::announce(const QString &previous, const QString &current)
{
    // Cleaning first makes "/p/a/" and "/p/a" count as the same folder, so no notice is sent.
    if (QDir::cleanPath(previous) != QDir::cleanPath(current))
        emit changed(previous, current);
}
