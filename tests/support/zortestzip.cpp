/*
 * Builds zip archives in memory for tests, and reads folders and unpacked archives back as maps of
 * path to content. zip() writes the local section (each header followed by its data), then the
 * central directory that points back into that section, then the end record. All three are written
 * little-endian as the zip format requires. unpackedFiles runs the archive tool into a temporary
 * folder and hands that folder to filesByName, so both return the same form and can be compared
 * directly.
 */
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

QByteArray ZorTest::zip(const QList<ZipEntry> &entries)
{
    QByteArray local;
    QByteArray central;
    QDataStream l(&local, QIODevice::WriteOnly);
    QDataStream c(&central, QIODevice::WriteOnly);
    l.setByteOrder(QDataStream::LittleEndian);
    c.setByteOrder(QDataStream::LittleEndian);
    for (const ZipEntry &e : entries) {
        // This is the entry's local header offset, which the central directory records. It is the
        // local section's length before the entry is written.
        const quint32 offset = static_cast<quint32>(local.size());
        const quint32 crc = crc32(e.data);
        // qCompress: a 4-byte size, a 2-byte zlib header, the raw deflate
        // stream, a 4-byte checksum.
        const QByteArray packed = e.deflated ? qCompress(e.data, 9).mid(6).chopped(4) : e.data;
        const qint64 declared = e.declaredSize >= 0 ? e.declaredSize : e.data.size();
        // 0xFFFFFFFF is the marker meaning "see the Zip64 field", so that value and anything
        // larger go to Zip64. With declaredSize 0x100000000, both 32-bit size fields become
        // 0xFFFFFFFF and the extra field carries the real sizes.
        const bool zip64 = declared > 0xFFFFFFFELL;
        const quint32 size = zip64 ? 0xFFFFFFFFu : static_cast<quint32>(declared);
        const quint32 packedSize = zip64 ? 0xFFFFFFFFu : static_cast<quint32>(packed.size());
        QByteArray extra;
        if (zip64) {
            QDataStream x(&extra, QIODevice::WriteOnly);
            x.setByteOrder(QDataStream::LittleEndian);
            // Zip64 extended-information header ID 1, with 16 bytes of data: the unpacked size,
            // then the packed size, each 64-bit.
            x << quint16(0x0001) << quint16(16) << quint64(declared) << quint64(packed.size());
        }
        const quint16 nameLength = static_cast<quint16>(e.name.size());
        // These are the zip "version needed" values: 45 for Zip64, 20 for deflate, 10 for stored.
        // Method 8 is deflate and 0 is stored.
        const quint16 version = zip64 ? 45 : (e.deflated ? 20 : 10);
        const quint16 flags = e.dataDescriptor ? 0x0008 : 0;
        const quint16 method = e.deflated ? 8 : 0;
        if (e.dataDescriptor) {
            // With a data descriptor, flag bit 3 is set, and the local header's CRC, sizes and
            // extra length are zero. The real CRC and sizes follow the data.
            l << quint32(0x04034b50) << version << flags << method << quint16(0) << quint16(0x21) << quint32(0)
              << quint32(0) << quint32(0) << nameLength << quint16(0);
        } else {
            l << quint32(0x04034b50) << version << flags << method << quint16(0) << quint16(0x21) << crc
              << packedSize << size << nameLength << quint16(extra.size());
        }
        const quint16 madeByVersion = zip64 ? 45 : 20;
        // For Unix entries, the high byte 3 marks the host as Unix, and the mode goes in the upper
        // 16 bits of the external attributes. DOS entries carry only the archive attribute 0x20.
        const quint16 madeBy = e.dos ? madeByVersion : ((3 << 8) | madeByVersion);
        const quint32 attributes = e.dos ? 0x20 : (e.unixMode << 16);
        l.writeRawData(e.name.constData(), e.name.size());
        if (!e.dataDescriptor)
            l.writeRawData(extra.constData(), extra.size());
        l.writeRawData(packed.constData(), packed.size());
        if (e.dataDescriptor)
            l << quint32(0x08074b50) << crc << quint32(packed.size()) << size;
        // The central record repeats the header fields and adds the made-by value, the attributes
        // and the local offset. Its extra field is always written, even when the local header left
        // it out.
        c << quint32(0x02014b50) << madeBy << version << flags << method << quint16(0) << quint16(0x21) << crc
          << packedSize << size << nameLength << quint16(extra.size()) << quint16(0) << quint16(0) << quint16(0)
          << attributes << offset;
        c.writeRawData(e.name.constData(), e.name.size());
        c.writeRawData(extra.constData(), extra.size());
    }
    QByteArray end;
    QDataStream d(&end, QIODevice::WriteOnly);
    d.setByteOrder(QDataStream::LittleEndian);
    // Entry counts and sizes are 16 and 32 bits wide. The central directory's offset is the local
    // section's length, since it follows that section directly.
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
    // The error_code overloads never throw. The walk stops at its first error and returns what was
    // gathered so far.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        // is_regular_file follows links, so the separate is_symlink test is what keeps links out.
        if (!it->is_regular_file() || it->is_symlink())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Keys are relative to the root and "/"-separated. For example, "<root>/a/b.txt" becomes
        // "a/b.txt".
        files.insert(QByteArray::fromStdString(it->path().lexically_relative(root).generic_string()),
                     QByteArray::fromStdString(bytes));
    }
    return files;
}

QMap<QByteArray, QByteArray> ZorTest::unpackedFiles(const QString &archive)
{
    QTemporaryDir folder;
    QProcess tool;
    // The arguments are x (extract with paths), the archive, -y (answer yes to every prompt), and
    // -o followed by the output folder.
    tool.start(ZorApplServices::archiveToolPath(), {"x", archive, "-y", "-o" + folder.path()});
    // Any failure gives a single sentinel entry rather than an empty map, so a test expecting an
    // empty result still fails. Failures covered are: no temporary folder, no exit within 60 s, or
    // a nonzero exit code.
    if (!folder.isValid() || !tool.waitForFinished(60000) || tool.exitCode() != 0)
        return {{"<unpacking failed>", QByteArray()}};
    return filesByName(folder.path());
}
