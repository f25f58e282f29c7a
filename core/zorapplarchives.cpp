/*
 * Packs, checks and unpacks archives by running an external 7-Zip command-line tool, and joins a
 * stub, a config and an archive into one file. The tool is found in this order: a path set through
 * setArchiveToolPath (guarded by a mutex), then the copy shipped beside the application, then the
 * search path. unzipArchive works in a fixed order: it parses the tool's listing and checks every
 * entry, compares the declared total with the caller's bound and the free disk space, unpacks once
 * to nowhere to confirm the declared total holds, and only then extracts into the folder. Every
 * tool run is bounded by a timeout, and a tool that overruns it is killed.
 */
#include "zorapplarchives.h"
#include "zorapplservices.h"
#include "zorsysexitsignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>

#include <limits>

namespace ZorApplServices {

namespace {

// In milliseconds: 600000 ms is ten minutes. unpacksWithin applies it twice, once to the start and
// again to the reading loop.
const int kUnzipTimeoutMs = 600000;

// Function-local statics exist from their first use, whatever the static initialization order.
// This mutex guards toolPathOverride, which setArchiveToolPath writes and both path getters read.
QMutex &toolPathMutex()
{
    static QMutex mutex;
    return mutex;
}

QString &toolPathOverride()
{
    static QString path;
    return path;
}

QString shippedToolDir()
{
    return QDir::fromNativeSeparators(QCoreApplication::applicationDirPath())
           + QStringLiteral("/Tools/7-zip");
}

// Runs the program to its end. Standard input is closed at once, so that a
// tool that asks a question (a password, say) fails instead of waiting.
bool runTool(const QString &program, const QStringList &args, int timeoutMs,
             QByteArray *output = nullptr)
{
    // archiveToolPath returns an empty path when no tool is found, so the run fails without
    // starting anything.
    if (program.isEmpty())
        return false;
    QProcess process;
    // With no caller buffer, output is discarded so that a full pipe can never stall the tool.
    if (!output)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    {
        // Not held as the window's thread is for the end signals' watcher:
        // the tool ends on the end requests it gets (Ctrl+C in a terminal
        // reaches it too).
        const ZorSysExitSignals::StartUnheld unheld;
        process.start(program, args, QIODevice::ReadWrite);
    }
    if (!process.waitForStarted(timeoutMs))
        return false;
    process.closeWriteChannel();
    bool finished = false;
    if (output) {
        // Read as it comes so that a long listing never fills the pipe.
        QElapsedTimer timer;
        timer.start();
        while (!finished && timer.elapsed() < timeoutMs) {
            // Waits at most 100 ms per round, less when less time is left: with timeoutMs 600000
            // and 599950 ms elapsed, it waits 50 ms. Reading after every wait, the last one
            // included, collects the final output.
            finished = process.waitForFinished(
                static_cast<int>(qMin<qint64>(100, timeoutMs - timer.elapsed())));
            output->append(process.readAllStandardOutput());
        }
    } else {
        finished = process.waitForFinished(timeoutMs);
    }
    // On timeout the tool is killed and given up to 5 s to end before the QProcess object goes.
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    // Only a normal exit with code 0 counts as success; a crash or a nonzero code is failure.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The bytes free for this user on the disk that holds `folder` (or would
// hold it: the nearest folder above that exists); -1 when unknown.
qint64 freeBytes(const QString &folder)
{
    QFileInfo place(QFileInfo(folder).absoluteFilePath());
    // Walks up to the nearest existing folder: for "/data/new/sub" where only "/data" exists, it
    // measures "/data". The walk stops at the root or when the path no longer changes.
    while (!place.exists() && !place.isRoot() && place.absolutePath() != place.absoluteFilePath())
        place = QFileInfo(place.absolutePath());
    const QStorageInfo storage(place.absoluteFilePath());
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

// Unpacks the archive to the tool's standard output, counting the bytes and
// keeping none; false when the tool fails or, with `over` set, as soon as
// the count passes `limit` (the tool is then ended at once).
bool unpacksWithin(const QString &tool, const QString &archive, qint64 limit, bool *over)
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    {
        const ZorSysExitSignals::StartUnheld unheld;   // as in runTool
        process.start(tool, {QStringLiteral("x"), QStringLiteral("-so"), archive}, QIODevice::ReadWrite);
    }
    if (!process.waitForStarted(kUnzipTimeoutMs))
        return false;
    process.closeWriteChannel();
    const QDeadlineTimer deadline(kUnzipTimeoutMs);
    qint64 count = 0;
    QByteArray chunk;
    for (;;) {
        // The state is read before draining, so bytes that arrived before the tool ended are still
        // counted and checked before the loop leaves.
        const bool running = process.state() == QProcess::Running;
        while (process.bytesAvailable() > 0) {
            // Each chunk is up to 64 KiB and is dropped at once; only the running count is kept.
            chunk = process.read(1 << 16);
            count += chunk.size();
        }
        // The limit is the declared total. With limit 0 (an archive of folders only), any byte
        // read counts as over.
        if (count > limit) {
            *over = true;
            process.kill();
            process.waitForFinished(5000);
            return false;
        }
        if (!running)
            break;
        if (deadline.hasExpired()) {
            process.kill();
            process.waitForFinished(5000);
            return false;
        }
        // Waits between 1 and 100 ms for more output, never past the deadline.
        process.waitForReadyRead(int(qBound<qint64>(1, deadline.remainingTime(), 100)));
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool isLinkEntry(const QMap<QByteArray, QByteArray> &fields)
{
    // Matches a Unix mode word that begins with 'l', such as "lrwxrwxrwx", standing alone in the
    // Attributes field.
    static const QRegularExpression unixLinkMode(QStringLiteral("(?:^|\\s)l[rwxsStT-]{9}(?:\\s|$)"));
    if (!fields.value("Symbolic Link").isEmpty() || !fields.value("Hard Link").isEmpty())
        return true;
    return latin1Text(fields.value("Attributes")).contains(unixLinkMode);
}

} // namespace

QString archiveToolPath()
{
    {
        QMutexLocker lock(&toolPathMutex());
        // An override wins and is made absolute against the current folder.
        if (!toolPathOverride().isEmpty())
            return QFileInfo(toolPathOverride()).absoluteFilePath();
    }
    const QString dir = shippedToolDir();
    // "7za.exe" is tried before "7za"; a candidate must be a file and executable.
    for (const char *name : {"7za.exe", "7za"}) {
        const QFileInfo shipped(dir + QLatin1Char('/') + QLatin1String(name));
        if (shipped.isFile() && shipped.isExecutable())
            return shipped.absoluteFilePath();
    }
    // Returns an empty path when 7za is not on the search path either.
    return QStandardPaths::findExecutable(QStringLiteral("7za"));
}

QString archiveToolDir()
{
    {
        QMutexLocker lock(&toolPathMutex());
        if (!toolPathOverride().isEmpty())
            return QFileInfo(toolPathOverride()).absolutePath();
    }
    return QFileInfo(shippedToolDir()).absoluteFilePath();
}

void setArchiveToolPath(const QString &path)
{
    QMutexLocker lock(&toolPathMutex());
    toolPathOverride() = path;
}

QStringList unzipArguments(const QString &archive, const QString &folder)
{
    // "x" keeps the folder structure, "-y" answers yes to the tool's questions, and "-o" takes the
    // folder with no space between.
    return {QStringLiteral("x"), archive, QStringLiteral("-y"), QStringLiteral("-o") + folder};
}

QStringList zipArguments(const QString &archive, const QString &input, bool sevenZipFormat)
{
    // "a" adds, "-r" recurses, "-ssw" includes files open for writing, and "-mx7" sets the
    // compression level. Without "-tzip" the tool writes its 7z format.
    QStringList args{QStringLiteral("a"), QStringLiteral("-r"), QStringLiteral("-ssw"),
                     QStringLiteral("-mx7")};
    if (!sevenZipFormat)
        args << QStringLiteral("-tzip");
    args << archive << input;
    return args;
}

bool isSafeArchiveEntryPath(const QString &entryPath)
{
    if (entryPath.isEmpty())
        return false;
    // Archives made on Windows may separate with backslashes.
    const QString path = QString(entryPath).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Refuses a drive prefix such as "C:" at the start, and a control character (0x00 to 0x1f)
    // anywhere in the path.
    static const QRegularExpression driveOrControl(QStringLiteral("^[A-Za-z]:|[\\x00-\\x1f]"));
    if (path.startsWith(QLatin1Char('/')) || path.contains(driveOrControl))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    // Only whole components are compared: "a/../b" is refused, while "a..b" and "a//b" pass.
    return !parts.contains(QStringLiteral(".."));
}

bool checkArchiveEntries(const QString &archive, QString *badEntry, qint64 *declaredBytes)
{
    qint64 declared = 0;
    QByteArray listing;
    // "-slt" gives the listing as "Key = value" blocks, one per entry.
    if (!runTool(archiveToolPath(), {QStringLiteral("l"), QStringLiteral("-slt"), archive},
                 kUnzipTimeoutMs, &listing)) {
        return false;
    }

    // The entries follow a line of dashes, one block of "Key = value" lines
    // each, blocks separated by empty lines. A line of any other shape there
    // could hide part of a name, so the archive is refused.
    const QList<QByteArray> lines = listing.split('\n');
    int i = 0;
    // When no dash line is found, the result is false and badEntry stays empty.
    while (i < lines.size() && !lines.at(i).trimmed().startsWith("----------"))
        ++i;
    if (i == lines.size())
        return false;
    ++i;

    QMap<QByteArray, QByteArray> fields;
    const auto checkEntry = [&]() {
        // An empty block, such as one from two blank lines in a row, passes.
        if (fields.isEmpty())
            return true;
        const QString path = QString::fromUtf8(fields.value("Path"));
        // A folder unpacks to nothing; every other entry says how much it
        // unpacks to, which is what bounds the unpacking.
        bool sized = fields.value("Folder") == "+";
        if (!sized) {
            const qint64 size = fields.value("Size").toLongLong(&sized);
            // A Size that does not parse, that is negative, or that would push the total past the
            // qint64 maximum leaves the entry unsized, so it is refused.
            sized = sized && size >= 0 && declared <= std::numeric_limits<qint64>::max() - size;
            if (sized)
                declared += size;
        }
        // When the block has no Path, badEntry becomes empty, so unzipArchive returns false
        // without a reason.
        const bool ok = fields.contains("Path") && isSafeArchiveEntryPath(path) && !isLinkEntry(fields) && sized;
        if (!ok && badEntry)
            *badEntry = path;
        fields.clear();
        return ok;
    };
    for (; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty()) {
            if (!checkEntry())
                return false;
            continue;
        }
        const int eq = line.indexOf(" = ");
        // Handles a key with an empty value: for "Attributes =" (12 bytes), at is 10.
        const int eqEnd = line.endsWith(" =") ? line.size() - 2 : -1;
        const int at = eq >= 0 ? eq : eqEnd;
        // A line with no separator, or with an empty key, is refused, and the line itself becomes
        // badEntry.
        if (at <= 0) {
            if (badEntry)
                *badEntry = QString::fromUtf8(line);
            return false;
        }
        const QByteArray key = line.left(at);
        // A second Path means a new entry has started, so the pending block is checked first.
        if (key == "Path" && fields.contains("Path")) {
            // A new entry without an empty line between.
            if (!checkEntry())
                return false;
        }
        // For "Attributes =", at + 3 is 13, which is past the 12 bytes, so the value is empty. A
        // key repeated within a block keeps its last value.
        fields.insert(key, at + 3 <= line.size() ? line.mid(at + 3) : QByteArray());
    }
    // Checks the last block when the listing does not end with a blank line.
    if (!checkEntry())
        return false;
    // declaredBytes is written only when every entry passed.
    if (declaredBytes)
        *declaredBytes = declared;
    return true;
}

bool unzipArchive(const QString &archive, const QString &folder, QString *error, qint64 maxBytes)
{
    const auto refused = [&](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    // Cleared first so that a reason from an earlier call cannot survive a later failure.
    if (error)
        error->clear();
    const QString tool = archiveToolPath();
    QString badEntry;
    qint64 declared = 0;
    if (tool.isEmpty())
        return false;
    if (!checkArchiveEntries(archive, &badEntry, &declared)) {
        // An empty badEntry means the tool failed or the listing had no entry section, so there is
        // no reason to give.
        if (badEntry.isEmpty())
            return false;
        return refused(QCoreApplication::translate("ZorApplServices",
                                                   "its entry \"%1\" would be written outside the folder, is a link "
                                                   "or does not say how large it is")
                           .arg(badEntry));
    }
    const QLocale locale = QLocale::c();
    // A negative maxBytes means no bound.
    if (maxBytes >= 0 && declared > maxBytes) {
        return refused(QCoreApplication::translate("ZorApplServices",
                                                   "it would unpack to %1, more than the %2 that it may unpack to")
                           .arg(locale.formattedDataSize(declared), locale.formattedDataSize(maxBytes)));
    }
    const qint64 free = freeBytes(folder);
    // Free space of -1 (unknown) skips this check.
    if (free >= 0 && declared > free) {
        return refused(QCoreApplication::translate("ZorApplServices",
                                                   "it would unpack to %1, more than the %2 free on the disk of "
                                                   "\"%3\"")
                           .arg(locale.formattedDataSize(declared), locale.formattedDataSize(free),
                                QDir::toNativeSeparators(folder)));
    }
    bool over = false;
    // over tells an archive that exceeds its declared total apart from a tool failure or a
    // timeout.
    if (!unpacksWithin(tool, archive, declared, &over)) {
        if (!over)
            return false;
        return refused(QCoreApplication::translate("ZorApplServices",
                                                   "it unpacks to more than the %1 that its entries declare")
                           .arg(locale.formattedDataSize(declared)));
    }
    return runTool(tool, unzipArguments(archive, folder), kUnzipTimeoutMs);
}

bool zipFiles(const QString &archive, const QString &input, int timeoutMs, bool sevenZipFormat)
{
    return runTool(archiveToolPath(), zipArguments(archive, input, sevenZipFormat), timeoutMs);
}

bool concatenateFiles(const QString &archive, const QString &output, const QString &stubName,
                      const QString &config, int timeoutMs)
{
    // The stub is taken from the tool's folder, which is the override's folder when one is set.
    const QString stub = archiveToolDir() + QLatin1Char('/') + stubName;
    const QStringList inputs{stub, config, archive};
    // All three inputs must exist as files before anything is written.
    for (const QString &input : inputs) {
        if (!QFileInfo(input).isFile())
            return false;
    }

    // One timer covers the whole join, not each input.
    QElapsedTimer timer;
    timer.start();
    // Written beside the output and renamed at the end: a failed join leaves
    // neither a partial file nor a damaged earlier one.
    QSaveFile out(output);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    for (const QString &input : inputs) {
        QFile in(input);
        if (!in.open(QIODevice::ReadOnly)) {
            out.cancelWriting();
            return false;
        }
        while (!in.atEnd()) {
            chunk = in.read(1 << 20);
            // An empty chunk together with an error means the read failed, not that the file
            // ended.
            if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
                out.cancelWriting();
                return false;
            }
            // The timeout is checked once per chunk of up to 1 MiB, so the join can run up to one
            // chunk past it.
            if (out.write(chunk) != chunk.size() || timer.elapsed() > timeoutMs) {
                out.cancelWriting();
                return false;
            }
        }
    }
    // commit moves the finished file into place and returns false when that fails.
    return out.commit();
}

} // namespace ZorApplServices
