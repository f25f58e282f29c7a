#include "zorruntimemarker.h"

#include "zorruntimeoutcome.h"
#include "zorsysfilemode.h"

#include <QFile>
#include <QFileInfo>

namespace {

// A marker lists a runtime's entries; one far larger than any runtime
// needs is not read.
const qint64 MaxMarkerSize = 64 * 1024 * 1024;

QByteArray stateText(ZorRuntimeMarker::State state)
{
    switch (state) {
    case ZorRuntimeMarker::State::Replacing:
        return "replacing";
    case ZorRuntimeMarker::State::Unpacked:
        return "unpacked";
    case ZorRuntimeMarker::State::Unpacking:
        break;
    }
    return "unpacking";
}

} // namespace

QString ZorRuntimeMarker::path(const QString &folder)
{
    return folder + QLatin1Char('/') + ZorRuntimeOutcome::markerFileName();
}

QByteArray ZorRuntimeMarker::toBytes() const
{
    QByteArray bytes = fingerprint + '\n' + stateText(state) + '\n';
    for (const Entry &entry : entries) {
        bytes += entry.kind;
        bytes += ' ' + (entry.digest.isEmpty() ? QByteArray("-") : entry.digest) + ' ' + entry.path.toUtf8() + '\n';
    }
    return bytes;
}

bool ZorRuntimeMarker::parse(const QByteArray &bytes)
{
    entries.clear();
    if (!bytes.endsWith('\n'))
        return false;
    const QList<QByteArray> lines = bytes.left(bytes.size() - 1).split('\n');
    if (lines.size() < 2 || lines.at(0).isEmpty())
        return false;
    fingerprint = lines.at(0);
    if (lines.at(1) == "unpacking")
        state = State::Unpacking;
    else if (lines.at(1) == "replacing")
        state = State::Replacing;
    else if (lines.at(1) == "unpacked")
        state = State::Unpacked;
    else
        return false;
    for (int i = 2; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const int space = line.indexOf(' ', 2);
        if (line.size() < 5 || line.at(1) != ' ' || space < 0 || space + 1 >= line.size())
            return false;
        Entry entry;
        entry.kind = line.at(0);
        if (entry.kind != 'f' && entry.kind != 'd' && entry.kind != 'l')
            return false;
        entry.digest = line.mid(2, space - 2);
        if (entry.digest == "-")
            entry.digest.clear();
        entry.path = QString::fromUtf8(line.mid(space + 1));
        entries << entry;
    }
    return true;
}

bool ZorRuntimeMarker::write(const QString &folder) const
{
    const QString file = path(folder);
    // What stands there goes: a link or a second name of another file is
    // never written through.
    if ((QFileInfo::exists(file) || QFileInfo(file).isSymLink()) && !QFile::remove(file))
        return false;
    // Every user may read it, nobody but its owner may write it, whatever
    // the umask: a start trusts a marker only so.
    return ZorSysFileMode::writeNewFile(QFile::encodeName(file).toStdString(), toBytes().toStdString(), FileMode);
}

bool ZorRuntimeMarker::read(const QString &folder)
{
    const QString file = path(folder);
    const QFileInfo info(file);
    // Never opened unless a plain file: a pipe there would hold the stub.
    if (!info.isFile() || info.isSymLink() || info.size() > MaxMarkerSize)
        return false;
    QFile marker(file);
    return marker.open(QIODevice::ReadOnly) && parse(marker.read(MaxMarkerSize + 1));
}
