#include "zorqmlfolderfollower.h"

#include "zorworkingdir.h"

#include <QDir>
#include <QMutexLocker>
#include <QUrl>

void ZorQmlFolderFollower::loadedFrom(const QString &folder)
{
    QMutexLocker lock(&m_mutex);
    m_before.clear();
    m_now = QDir::cleanPath(folder);
}

void ZorQmlFolderFollower::follow(const QString &folder)
{
    QMutexLocker lock(&m_mutex);
    const QString now = QDir::cleanPath(folder);
    if (now == m_now)
        return;
    m_before.removeAll(now);
    if (!m_before.contains(m_now))
        m_before << m_now;
    m_now = now;
}

QUrl ZorQmlFolderFollower::intercept(const QUrl &url, DataType type)
{
    Q_UNUSED(type);
    if (!url.isLocalFile())
        return url;
    QStringList before;
    QString now;
    {
        QMutexLocker lock(&m_mutex);
        before = m_before;
        now = m_now;
    }
    if (before.isEmpty())
        return url;
    const QString path = url.toLocalFile();
    // The latest folder first: a folder saved into inside an earlier one
    // is the nearer match.
    for (int i = before.size() - 1; i >= 0; --i) {
        const QString &from = before.at(i);
        const QString relative = ZorWorkingDir::relativeBelow(path, from);
        if (relative.isEmpty())
            continue;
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
    return url;
}
