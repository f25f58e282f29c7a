// What a runtime started with "--outcome=<file>" writes into that file, so
// that whoever started it (the generator's "Test Runtime .exe") can tell the
// user how the start went, without a terminal:
//
//   line 1: "running" once the program has started, otherwise "exit <n>"
//           with the runtime's exit status;
//   line 2: the folder the runtime unpacked into (or used), may be empty;
//   rest:   the runtime's own message, empty when it has none, followed by
//           the last lines its program wrote to standard error when the
//           program failed.
//
// UTF-8. The file is replaced as a whole each time (never read half-written).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <QString>

struct ZorRuntimeOutcome
{
    bool running = false;
    int exitStatus = 0;
    QString folder;
    QString message;

    static QString option() { return QStringLiteral("--outcome="); }
    // The option that has a runtime unpack into a new folder of that path,
    // which it creates (it refuses one that exists), instead of beside
    // itself.
    static QString folderOption() { return QStringLiteral("--folder="); }
    // The file a runtime leaves in a folder it unpacked (it holds the
    // fingerprint of the runtime's packed files): a folder without it was not
    // made by a runtime.
    static QString markerFileName() { return QStringLiteral(".quorvane_runtime"); }
    // The lock file (QLockFile) that a runtime asked for its outcome holds
    // beside the outcome file while it runs; it is released before the
    // runtime writes that it ended.
    static QString lockFileName(const QString &outcomeFile) { return outcomeFile + QStringLiteral(".lock"); }

    QByteArray toBytes() const
    {
        QByteArray bytes = running ? QByteArray("running") : "exit " + QByteArray::number(exitStatus);
        return bytes + '\n' + folder.toUtf8() + '\n' + message.toUtf8();
    }

    // False when the file is missing or not of this form.
    bool read(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> lines = file.readAll().split('\n');
        if (lines.size() < 2)
            return false;
        bool ok = true;
        running = lines.at(0) == "running";
        exitStatus = running ? 0 : (lines.at(0).startsWith("exit ") ? lines.at(0).mid(5).toInt(&ok) : -1);
        if (!ok || exitStatus < 0)
            return false;
        folder = QString::fromUtf8(lines.at(1));
        message = QString::fromUtf8(lines.mid(2).join('\n'));
        return true;
    }

    bool write(const QString &path) const
    {
        QSaveFile file(path);
        const QByteArray bytes = toBytes();
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
    }
};
