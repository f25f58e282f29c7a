#include "zorqmlfolderfollower.h"

#include "zorworkingdir.h"

#include <QDir>
#include <QMutexLocker>
#include <QUrl>

void ZorQmlFolderFollower::loadedFrom(const QString &folder)
{
    QMutexLocker lock(&m_mutex);
    m_loadedFrom = QDir::cleanPath(folder);
    m_now = m_loadedFrom;
}

void ZorQmlFolderFollower::follow(const QString &folder)
{
    QMutexLocker lock(&m_mutex);
    m_now = QDir::cleanPath(folder);
}

QUrl ZorQmlFolderFollower::intercept(const QUrl &url, DataType type)
{
    Q_UNUSED(type);
    if (!url.isLocalFile())
        return url;
    QString from;
    QString now;
    {
        QMutexLocker lock(&m_mutex);
        from = m_loadedFrom;
        now = m_now;
    }
    if (from == now)
        return url;
    const QString path = url.toLocalFile();
    const QString relative = ZorWorkingDir::relativeBelow(path, from);
    if (relative.isEmpty())
        return url;
    // A project saved into a folder inside its old one: what lies in the
    // new folder is there already (the engine asks again for what it was
    // given).
    if (now.size() > from.size() && !ZorWorkingDir::relativeBelow(path, now).isEmpty())
        return url;
    QUrl moved = QUrl::fromLocalFile(now + QLatin1Char('/') + relative);
    moved.setQuery(url.query());
    moved.setFragment(url.fragment());
    return moved;
}
