/*
 * Test helpers with no shared state: paths resolved against the source and build roots fixed at
 * compile time, process checks read from Linux's /proc, a CRC-32, whole-file reading and writing,
 * and a Qt message handler that drops debug lines.
 */
#include "zortestutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <cstdio>

QString ZorTest::sourcePath(const QString &relative)
{
    return QDir(QStringLiteral(ZOR_SOURCE_DIR)).filePath(relative);
}

QString ZorTest::buildPath(const QString &relative)
{
    return QDir(QStringLiteral(ZOR_BINARY_DIR)).filePath(relative);
}

// Every numeric /proc entry is read, and non-numeric ones such as "self" are skipped. The mark is
// sought in the raw cmdline bytes, whose arguments are separated by NUL bytes. A process that ends
// during the walk fails to open and is left out.
QList<qint64> ZorTest::processesWith(const QByteArray &mark)
{
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (number && commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().contains(mark))
            found << pid;
    }
    return found;
}

// A pid of zero or below, and a process whose stat cannot be opened, count as not running.
bool ZorTest::processRuns(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The last ')' is taken because the command name may itself hold one. For "42 (a) b) S 1",
    // close is 8 and index 10 holds the state 'S'.
    const int close = text.lastIndexOf(')');
    // The state follows the command's closing parenthesis: Z is ended.
    return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

// This is the bit-wise reflected CRC-32 with polynomial 0xEDB88320. The register starts at all
// ones and is inverted at the end, so "123456789" gives 0xCBF43926.
quint32 ZorTest::crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

bool ZorTest::writeFile(const QString &path, const QByteArray &bytes)
{
    // The result of mkpath is ignored, because a folder that could not be made shows up as the
    // open failing.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A short write counts as failure, even though the file is left holding part of the bytes.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray ZorTest::readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

namespace ZorTest {

namespace {
void quietMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Only debug messages are dropped. Info, warning, critical and fatal messages are printed
    // bare, without file or line context.
    if (type != QtDebugMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}
}

void installQuietMessageHandler()
{
    qInstallMessageHandler(quietMessageHandler);
}

}
