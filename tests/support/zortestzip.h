// Zip archives written by hand for tests: stored (uncompressed) entries whose
// names and modes no packer would write, such as "../x" or links, or as an
// older Windows tool wrote them.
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
};

QByteArray storedZip(const QList<ZipEntry> &entries);

// The files below a folder by their paths as the file system names them
// (bytes, "/"-separated), with their contents; links and folders left out.
QMap<QByteArray, QByteArray> filesByName(const QString &folder);
// The same of what the 7-Zip tool unpacks from an archive; one entry
// "<unpacking failed>" when it cannot.
QMap<QByteArray, QByteArray> unpackedFiles(const QString &archive);

}
