#include "zortestzip.h"

#include "zorapplservices.h"
#include "zortestutil.h"

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <iterator>

QByteArray ZorTest::storedZip(const QList<ZipEntry> &entries)
{
    QByteArray local;
    QByteArray central;
    QDataStream l(&local, QIODevice::WriteOnly);
    QDataStream c(&central, QIODevice::WriteOnly);
    l.setByteOrder(QDataStream::LittleEndian);
    c.setByteOrder(QDataStream::LittleEndian);
    for (const ZipEntry &e : entries) {
        const quint32 offset = static_cast<quint32>(local.size());
        const quint32 crc = crc32(e.data);
        const quint32 size = static_cast<quint32>(e.data.size());
        const quint16 nameLength = static_cast<quint16>(e.name.size());
        l << quint32(0x04034b50) << quint16(10) << quint16(0) << quint16(0) << quint16(0)
          << quint16(0x21) << crc << size << size << nameLength << quint16(0);
        const quint16 madeBy = e.dos ? 20 : ((3 << 8) | 20);
        const quint32 attributes = e.dos ? 0x20 : (e.unixMode << 16);
        l.writeRawData(e.name.constData(), e.name.size());
        l.writeRawData(e.data.constData(), e.data.size());
        c << quint32(0x02014b50) << madeBy << quint16(10) << quint16(0)
          << quint16(0) << quint16(0) << quint16(0x21) << crc << size << size << nameLength
          << quint16(0) << quint16(0) << quint16(0) << quint16(0) << attributes
          << offset;
        c.writeRawData(e.name.constData(), e.name.size());
    }
    QByteArray end;
    QDataStream d(&end, QIODevice::WriteOnly);
    d.setByteOrder(QDataStream::LittleEndian);
    d << quint32(0x06054b50) << quint16(0) << quint16(0) << quint16(entries.size())
      << quint16(entries.size()) << quint32(central.size()) << quint32(local.size()) << quint16(0);
    return local + central + end;
}

QMap<QByteArray, QByteArray> ZorTest::filesByName(const QString &folder)
{
    namespace fs = std::filesystem;
    QMap<QByteArray, QByteArray> files;
    const fs::path root(QFile::encodeName(folder).toStdString());
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file() || it->is_symlink())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        files.insert(QByteArray::fromStdString(it->path().lexically_relative(root).generic_string()),
                     QByteArray::fromStdString(bytes));
    }
    return files;
}

QMap<QByteArray, QByteArray> ZorTest::unpackedFiles(const QString &archive)
{
    QTemporaryDir folder;
    QProcess tool;
    tool.start(ZorApplServices::archiveToolPath(), {"x", archive, "-y", "-o" + folder.path()});
    if (!folder.isValid() || !tool.waitForFinished(60000) || tool.exitCode() != 0)
        return {{"<unpacking failed>", QByteArray()}};
    return filesByName(folder.path());
}
