// The marker file a runtime leaves in a folder it unpacks into
// (ZorRuntimeOutcome::markerFileName()): which runtime the folder belongs
// to, how far its unpacking got, and what each of its packed entries holds.
// UTF-8 text, one line each:
//
//   <archive size> <SHA-1 of the archive>     the runtime's fingerprint
//   unpacking | replacing | unpacked           how far the unpacking got
//   f <SHA-256 of the contents> <path>         a file, once unpacked
//   d - <path>                                 a folder
//   l <SHA-256 of the link's text> <path>      a link
//
// Paths lie below the folder, "/" separated; a name a runtime can carry
// holds no line end (ZorRuntimeNames). The marker is written first, as
// "unpacking" ("replacing" where a folder of other contents is replaced by
// the runtime's files), and once every entry is there with the entries'
// digests: a folder whose unpacking was cut short (a power cut, SIGKILL)
// tells the next start of the same runtime to finish it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct ZorRuntimeMarker
{
    enum class State { Unpacking, Replacing, Unpacked };
    struct Entry
    {
        char kind = 'f';   // 'f', 'd' or 'l'
        QByteArray digest; // hex; empty for a folder
        QString path;
    };

    QByteArray fingerprint;   // the first line, without its line end
    State state = State::Unpacking;
    QList<Entry> entries;

    QByteArray toBytes() const;
    // False when the bytes are no marker of this form.
    bool parse(const QByteArray &bytes);

    // Written anew, never through what stands at its place (a link, a pipe,
    // a second name of another file), with the mode FileMode whatever the
    // umask: false when it could not be.
    bool write(const QString &folder) const;
    static constexpr int FileMode = 0644;
    // False when the folder's marker is missing, no plain file, or not of
    // this form. Never opens anything but a plain file.
    bool read(const QString &folder);

    static QString path(const QString &folder);
};
