// The working folder and the notice of its changes.
//
// The working folder is the open project's folder (ZorApplServices::
// workingDir, set as the project's paths change). What a project writes
// beside itself goes there: CAN traces, data-log recordings, exports that
// start there, its scripts, the QML folder of its operator screens. Every
// writer asks for the folder at the moment it starts writing, never keeps
// it, so that what is written after a Save As lands beside the saved
// project and never in a folder the project has left (a packed project's
// temporary folder is removed when the project leaves it).
//
// What holds a file of the folder open or in view across such a change (a
// running recording, a script in its editor) follows the folder through
// the notice `changed`, emitted by ZorApplServices::setWorkingDir.
#pragma once

#include <QObject>
#include <QString>

class ZorWorkingDir : public QObject
{
    Q_OBJECT
public:
    // The one notifier of the program, made on first use. The working
    // folder is changed in the GUI thread, where receivers live.
    static ZorWorkingDir *notifier();

    // `name` below the working folder as it is now.
    static QString subFolder(const QString &name);
    // The path of `path` relative to `folder` when it lies below it (cleaned,
    // '/' separators), else an empty text.
    static QString relativeBelow(const QString &path, const QString &folder);

    // Emits `changed` when the two differ; called by setWorkingDir.
    void announce(const QString &previous, const QString &current);

signals:
    // The working folder was `previous` and is `current` now (absolute).
    void changed(const QString &previous, const QString &current);

private:
    ZorWorkingDir() = default;
};
