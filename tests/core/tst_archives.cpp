/*
 * Tests the archive services: the tool's command lines, the check on entry paths, packing a folder
 * and unpacking it back, refusing archives that would write outside their target or past a size
 * bound, failing cleanly when the tool or an input is missing, and joining a stub, a config and a
 * packed file into one output. Each slot builds its files in a QTemporaryDir and compares results
 * byte for byte, often through the listing that tree() makes. Slots that point the tool path
 * elsewhere rely on cleanup() to reset it after each slot. initTestCase() stops the whole run
 * early when no tool is found.
 */
#include "zorapplservices.h"
#include "zortest.h"
#include "zortestutil.h"
#include "zortestzip.h"
#include "zorsysexitsignals.h"

#include <QtTest>

#include <thread>

using namespace ZorApplServices;
using ZorTest::ZipEntry;
using ZorTest::storedZip;

namespace {

using ZorTest::readFile;
using ZorTest::writeFile;

// Relative path -> content of every file under `root` ("/" marks folders).
QMap<QString, QByteArray> tree(const QString &root)
{
    QMap<QString, QByteArray> map;
    // Hidden is included so dot files take part in the comparison, and NoDotAndDotDot keeps . and
    // .. out of the walk.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        // Folders get a trailing slash and empty content, so an empty folder appears in the map
        // and a folder lost on the way makes the comparison fail.
        map.insert(it.fileInfo().isDir() ? rel + "/" : rel,
                   it.fileInfo().isDir() ? QByteArray() : readFile(path));
    }
    return map;
}

} // namespace

// QTest can hold QList<ZipEntry> as a data column and QFETCH it only once ZipEntry is known to
// Qt's meta-type system.
Q_DECLARE_METATYPE(ZipEntry)

class TestArchives : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every slot; an empty path restores the usual tool lookup, as toolFailures shows
    // when packing works again after it.
    void cleanup() { setArchiveToolPath(QString()); }

    void initTestCase()
    {
        // An empty path means no tool was found, and every packing and unpacking slot below would
        // then fail for that one reason.
        if (archiveToolPath().isEmpty())
            QFAIL("7za not found beside the program or on the search path");
    }

    void arguments()
    {
        // Paths with spaces stay single list items and the target folder is joined to -o, so no
        // shell quoting is involved.
        QCOMPARE(unzipArguments("/p/a b.zorzip", "/t/w d"),
                 QStringList({"x", "/p/a b.zorzip", "-y", "-o/t/w d"}));
        QCOMPARE(zipArguments("/p/a.zorzip", "/w/*", false),
                 QStringList({"a", "-r", "-ssw", "-mx7", "-tzip", "/p/a.zorzip", "/w/*"}));
        // With the last argument true, -tzip is left out; roundTrip shows that such an archive
        // starts with the 7z signature.
        QCOMPARE(zipArguments("/w/compressedRuntime.tmp", "/w", true),
                 QStringList({"a", "-r", "-ssw", "-mx7", "/w/compressedRuntime.tmp", "/w"}));
    }

    void safeEntryPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "project/data.txt" << true;
        // A path part is a parent step only when it is exactly two dots, so dots inside names must
        // pass.
        QTest::newRow("dots inside a name") << "a..b/c...txt" << true;
        QTest::newRow("parent") << "../evil.txt" << false;
        QTest::newRow("parent further down") << "a/../../evil.txt" << false;
        // Backslashes separate parts as well, so parent steps written with them are refused too.
        QTest::newRow("parent with backslashes") << "a\\..\\..\\evil.txt" << false;
        QTest::newRow("absolute") << "/etc/evil" << false;
        QTest::newRow("absolute backslash") << "\\evil" << false;
        QTest::newRow("drive") << "C:/evil" << false;
        // A line break in a name is refused, and so is an empty path.
        QTest::newRow("line break") << "a\nb" << false;
        QTest::newRow("empty") << "" << false;
    }
    void safeEntryPaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, safe);
        QCOMPARE(isSafeArchiveEntryPath(path), safe);
    }

    // A folder goes through an archive and back byte for byte, in both formats.
    void roundTrip_data()
    {
        QTest::addColumn<bool>("sevenZipFormat");
        QTest::newRow("zip") << false;
        QTest::newRow("7z") << true;
    }
    void roundTrip()
    {
        QFETCH(bool, sevenZipFormat);
        QTemporaryDir dir;
        const QString src = dir.filePath("my project");
        QByteArray binary;
        // 70000 bytes of varying values, so the binary content is checked at more than a trivial
        // size.
        for (int i = 0; i < 70000; ++i)
            binary.append(static_cast<char>((i * 7919) % 256));
        // The names and contents cover what quoting or encoding could spoil: spaces, an
        // apostrophe, double quotes, an ampersand, a non-ASCII letter, CRLF line ends, an empty
        // file and an empty folder.
        QVERIFY(writeFile(src + "/Demo.zorpro", "<QuorvaneProject/>\r\n"));
        QVERIFY(writeFile(src + "/data/log 1.bin", binary));
        QVERIFY(writeFile(src + "/data/empty", ""));
        QVERIFY(writeFile(src + "/it's \"quoted\" & ü.txt", "q"));
        QVERIFY(QDir().mkpath(src + "/empty folder"));

        const QString archive = dir.filePath("packed archive.zorzip");
        QVERIFY(zipFiles(archive, src + "/*", 30000, sevenZipFormat));
        // The first two bytes tell the formats apart: PK for zip, 7z for 7z.
        QCOMPARE(readFile(archive).left(2), sevenZipFormat ? QByteArray("7z") : QByteArray("PK"));
        // A freshly packed archive must also pass the same entry check that refuses unsafe
        // archives.
        QVERIFY(checkArchiveEntries(archive));

        const QString out = dir.filePath("out folder");
        QVERIFY(unzipArchive(archive, out));
        QCOMPARE(tree(out), tree(src));
    }

    // Archives from users and downloads never write outside the target folder.
    void unsafeArchivesRefused_data()
    {
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<bool>("ok");
        const ZipEntry fine{"ok/fine.txt", "fine"};
        // This row shows that storedZip writes archives the unpacker accepts, so the refusals
        // below come from the entries and not from a broken writer.
        QTest::newRow("well-formed (the writer works)") << QList<ZipEntry>{fine} << true;
        QTest::newRow("parent") << QList<ZipEntry>{fine, {"../evil.txt", "x"}} << false;
        // With the target at a/b/target, both ../evil.txt and ok/../../evil.txt would land at
        // a/b/evil.txt, which the else branch checks is absent.
        QTest::newRow("nested parent") << QList<ZipEntry>{fine, {"ok/../../evil.txt", "x"}} << false;
        // The unsafe entry comes first here and last in the other rows, so the refusal cannot
        // depend on where it sits.
        QTest::newRow("absolute") << QList<ZipEntry>{{"/tmp/evil.txt", "x"}, fine} << false;
        // As the row name says, the first entry is a link ln pointing to ..; each path alone is
        // relative, but together ln/evil.txt would resolve to a/b/evil.txt.
        QTest::newRow("link out, then a file through it")
            << QList<ZipEntry>{{"ln", "..", 0120777}, {"ln/evil.txt", "x"}} << false;
    }
    void unsafeArchivesRefused()
    {
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        const QString archive = dir.filePath("in.zip");
        QVERIFY(writeFile(archive, storedZip(entries)));
        // The target sits two levels down so that escapes by one or two parent steps stay inside
        // the temporary folder and can be looked for.
        const QString target = dir.filePath("a/b/target");
        QVERIFY(QDir().mkpath(target));

        QCOMPARE(unzipArchive(archive, target), ok);
        if (ok) {
            QCOMPARE(readFile(target + "/ok/fine.txt"), QByteArray("fine"));
        } else {
            QString bad;
            // The check must also give a non-empty text through its second argument when it
            // refuses.
            QVERIFY(!checkArchiveEntries(archive, &bad));
            QVERIFY(!bad.isEmpty());
            // Nothing was unpacked at all, neither inside nor outside.
            QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
            // One parent step out of the target lands in a/b, two land in a.
            QVERIFY(!QFileInfo::exists(dir.filePath("a/b/evil.txt")));
            QVERIFY(!QFileInfo::exists(dir.filePath("a/evil.txt")));
        }
    }

    // An archive unpacks within a bound on what it writes, known before
    // anything is written: the sizes its entries declare must fit the free
    // space and the caller's bound, and it must not unpack to more than it
    // declares (a zip entry whose sizes follow its data is unpacked to its
    // end whatever its central directory says).
    void unpackingIsBoundedByWhatItDeclares_data()
    {
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QString>("refusal"); // "-": unpacks; empty: the tool fails
        // Eight MiB of zeros deflates to far less, so a lie about the size is cheap to pack and
        // costly to unpack.
        const QByteArray zeros(8 * 1024 * 1024, '\0');
        ZipEntry honest{"big.bin", zeros};
        honest.deflated = true;
        // Copies of the honest entry that declare 1000 bytes: the streamed one puts its sizes
        // after the data, the short one keeps them in its headers.
        ZipEntry streamedBomb = honest;
        streamedBomb.declaredSize = 1000;
        streamedBomb.dataDescriptor = true;
        ZipEntry shortDeclared = honest;
        shortDeclared.declaredSize = 1000;
        ZipEntry huge{"huge.bin", "x"};
        // 2 to the 50th bytes, printed as 1.00 PiB; the refusal text after "more than the" depends
        // on the free disk space, so only its start is compared.
        huge.declaredSize = qint64(1) << 50;
        QTest::newRow("deflated, declared as it is") << QList<ZipEntry>{honest} << qint64(-1) << "-";
        QTest::newRow("within the caller's bound") << QList<ZipEntry>{honest} << qint64(zeros.size()) << "-";
        QTest::newRow("sizes after the data, far more than declared")
            << QList<ZipEntry>{{"small.txt", "small"}, streamedBomb} << qint64(-1)
            << "it unpacks to more than the 1005 bytes that its entries declare";
        // With the 1000 bytes in its headers the tool itself fails, so the row expects a failure
        // with an empty error.
        QTest::newRow("less declared than the data holds") << QList<ZipEntry>{shortDeclared} << qint64(-1) << "";
        QTest::newRow("more declared than the disk holds")
            << QList<ZipEntry>{huge} << qint64(-1) << "it would unpack to 1.00 PiB, more than the ";
        // The bound is one byte short of 8388608, yet both sizes print as 8.00 MiB, so the refusal
        // compares bytes, not the rounded text.
        QTest::newRow("more declared than the caller's bound")
            << QList<ZipEntry>{honest} << qint64(zeros.size() - 1)
            << "it would unpack to 8.00 MiB, more than the 8.00 MiB that it may unpack to";
    }
    void unpackingIsBoundedByWhatItDeclares()
    {
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(qint64, maxBytes);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        const QString archive = dir.filePath("in.zip");
        QVERIFY(writeFile(archive, ZorTest::zip(entries)));
        const QString target = dir.filePath("target");
        // Starting non-empty means a success proves that unzipArchive clears the error rather than
        // leaving it as it was.
        QString error = "not cleared";
        const bool unpacked = unzipArchive(archive, target, &error, maxBytes);
        if (refusal == "-") {
            QVERIFY2(unpacked, qPrintable(error));
            QVERIFY(error.isEmpty());
            QCOMPARE(readFile(target + "/big.bin"), entries.first().data);
            return;
        }
        QVERIFY(!unpacked);
        // An empty refusal column expects the error to stay empty; otherwise the error must start
        // with the given text.
        QVERIFY2(refusal.isEmpty() ? error.isEmpty() : error.startsWith(refusal), qPrintable(error));
        // Refused before anything was written.
        QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    void toolFailures()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("in/x.txt"), "x"));
        QVERIFY(writeFile(dir.filePath("not an archive.zip"), "plain text"));
        // A file that is not an archive and a path with no file both make unpacking fail.
        QVERIFY(!unzipArchive(dir.filePath("not an archive.zip"), dir.filePath("out")));
        QVERIFY(!unzipArchive(dir.filePath("missing.zip"), dir.filePath("out")));

        // The tool path now names a file that does not exist, so packing fails and must leave no
        // partial archive.
        setArchiveToolPath(dir.filePath("Tools/7-zip/7za.exe")); // not there
        QVERIFY(!zipFiles(dir.filePath("a.zip"), dir.filePath("in/*"), 30000, false));
        QVERIFY(!QFileInfo::exists(dir.filePath("a.zip")));
        setArchiveToolPath(QString());
        // Once the path is reset the tool works again; the archive made here then shows that
        // unpacking with a missing tool fails before creating its target folder.
        QVERIFY(zipFiles(dir.filePath("a.zip"), dir.filePath("in/*"), 30000, false));
        setArchiveToolPath(dir.filePath("Tools/7-zip/7za.exe"));
        QVERIFY(!unzipArchive(dir.filePath("a.zip"), dir.filePath("out")));
        QVERIFY(!QFileInfo::exists(dir.filePath("out")));
    }

    // The tool is started from the window's thread, which holds the end
    // signals for their watcher: the tool must not inherit that hold, or it
    // would not end on its own end requests.
    void theToolTakesItsEndRequests()
    {
        // The tool's blocked-signal mask is read from /proc, so this slot only runs where /proc
        // exists.
        if (!QFileInfo::exists("/proc/self/status"))
            QSKIP("no /proc here to read a process's held signals from");
        QTemporaryDir dir;
        const QString tool = dir.filePath("7za");
        // awk, not a shell: the shell lets every signal through as it starts.
        QVERIFY(writeFile(tool, "#!/usr/bin/awk -f\nBEGIN { while ((getline line < \"/proc/self/status\") > 0)\n"
                                "  if (line ~ /^SigBlk/) print line > \"" + dir.filePath("held.txt").toUtf8() + "\"\n"
                                "exit 0 }\n"));
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setArchiveToolPath(tool);
        bool zipped = false;
        // A separate thread takes the hold as the window's thread does, so this slot's own thread
        // keeps its signal mask unchanged.
        std::thread held([&] {
            ZorSysExitSignals::leaveToWatcher();
            zipped = zipFiles(dir.filePath("a.zip"), dir.filePath("in/*"), 30000, false);
        });
        // Joining first means zipped and held.txt are written before they are checked.
        held.join();
        QVERIFY(zipped);
        const QByteArray line = readFile(dir.filePath("held.txt")).trimmed();
        QVERIFY2(line.startsWith("SigBlk:"), line.constData());
        bool ok = false;
        // mid(7) skips the seven characters of "SigBlk:"; what follows is a hexadecimal mask.
        const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        QVERIFY(ok);
        // SIGHUP 1, SIGINT 2, SIGTERM 15: bit n-1.
        QVERIFY2((mask & ((1ull << 0) | (1ull << 1) | (1ull << 14))) == 0, line.constData());
    }

    void concatenate()
    {
        QTemporaryDir dir;
        setArchiveToolPath(dir.filePath("Tools 1/7-zip/7za.exe"));
        // Setting the tool path also sets the folder where concatenateFiles looks up the stub
        // named by its third argument.
        QCOMPARE(archiveToolDir(), dir.filePath("Tools 1/7-zip"));
        QByteArray big;
        // 3 MiB plus 17 bytes, so the payload is large and not a round size.
        for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i)
            big.append(static_cast<char>(i % 251));
        QVERIFY(writeFile(dir.filePath("Tools 1/7-zip/quorvane_runtime.sfx"), QByteArray("STUB\0\1", 6)));
        QVERIFY(writeFile(dir.filePath("work dir/sfxConfig.tmp"), ";!@Install@!UTF-8!\n"));
        QVERIFY(writeFile(dir.filePath("work dir/compressedRuntime.tmp"), big));

        const QString output = dir.filePath("out dir/Quorvane Runtime.exe");
        QVERIFY(QDir().mkpath(dir.filePath("out dir")));
        QVERIFY(concatenateFiles(dir.filePath("work dir/compressedRuntime.tmp"), output,
                                 "quorvane_runtime.sfx", dir.filePath("work dir/sfxConfig.tmp"),
                                 90000));
        // The output is the stub, then the config, then the packed payload, byte for byte in that
        // order.
        QCOMPARE(readFile(output), QByteArray("STUB\0\1", 6) + ";!@Install@!UTF-8!\n" + big);

        // A missing input writes nothing and leaves an earlier output alone.
        QVERIFY(writeFile(output, "earlier"));
        QVERIFY(!concatenateFiles(dir.filePath("work dir/compressedRuntime.tmp"), output,
                                  "quorvane_runtime.sfx", dir.filePath("work dir/missing.tmp"),
                                  90000));
        // A stub name missing from the tool folder fails the same way.
        QVERIFY(!concatenateFiles(dir.filePath("work dir/compressedRuntime.tmp"), output,
                                  "missing.sfx", dir.filePath("work dir/sfxConfig.tmp"), 90000));
        // The earlier output survives both failures untouched.
        QCOMPARE(readFile(output), QByteArray("earlier"));
    }
};

ZOR_TEST(TestArchives)
#include "tst_archives.moc"
