// Zip archives written by hand for tests: entries whose names, modes or
// sizes no packer would write, such as "../x", links, a size that is not
// the data's, or as an older Windows tool wrote them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace ZorTest {

struct ZipEntry
{
    QByteArray name;
    QByteArray data;
    quint32 unixMode = 0100644; // regular file; 0120777 is a symbolic link
    // Made on MS-DOS (as older Windows tools write): the name in the tool's
    // code page, general-purpose flag bit 11 (UTF-8) clear, no Unix mode.
    bool dos = false;
    // Deflated rather than stored.
    bool deflated = false;
    // The unpacked size the headers declare; -1: the data's own. Above
    // 0xFFFFFFFE it is written in a Zip64 field, as packers write a large
    // file's size.
    qint64 declaredSize = -1;
    // Sizes and CRC after the data (general-purpose flag bit 3), the local
    // header's zero, as a packer writing to a stream does.
    bool dataDescriptor = false;
};

// The entries as one zip archive, each stored or deflated as it says.
QByteArray zip(const QList<ZipEntry> &entries);
// The same; named for the usual case, in which every entry is stored.
inline QByteArray storedZip(const QList<ZipEntry> &entries)
{
    return zip(entries);
}

// The files below a folder by their paths as the file system names them
// (bytes, "/"-separated), with their contents; links and folders left out.
QMap<QByteArray, QByteArray> filesByName(const QString &folder);
// The same of what the 7-Zip tool unpacks from an archive; one entry
// "<unpacking failed>" when it cannot.
QMap<QByteArray, QByteArray> unpackedFiles(const QString &archive);

}
