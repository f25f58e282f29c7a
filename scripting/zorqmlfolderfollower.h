// ZorQmlFolderFollower: what a running operator screen loads follows the
// project to its new folder.
//
// A screen is loaded from the QML folder of the working folder, and what it
// loads later (a Loader's source, an image, Qt.resolvedUrl) resolves against
// the file it was loaded from. After Save As the project's files lie beside
// the saved project, and a packed project's temporary folder is gone. Set as
// the screen engine's URL interceptor, the follower maps every local URL
// below the folder the screen was loaded from, or below a folder the
// project has been in since (a part loaded after one Save As resolves
// against that folder), to the same path below the project's folder as it
// is now: the screen runs on, without a reload, with the files of the
// project it belongs to.
//
// The engine may ask from its loader threads: the folders are guarded.
#pragma once

#include <QMutex>
#include <QQmlAbstractUrlInterceptor>
#include <QString>
#include <QStringList>

class ZorQmlFolderFollower : public QQmlAbstractUrlInterceptor
{
public:
    // The screen was (re)loaded from below `folder`, the project's folder:
    // nothing is mapped until the project moves.
    void loadedFrom(const QString &folder);
    // The project's folder is `folder` now.
    void follow(const QString &folder);
    // Where a file of the folder the screen was loaded from is now; other
    // URLs as they are.
    QUrl intercept(const QUrl &url, DataType type) override;

private:
    mutable QMutex m_mutex;
    // The folders the project was in since the screen was loaded, the one
    // it was loaded from first.
    QStringList m_before;
    QString m_now;
};
