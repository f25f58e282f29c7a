// Download sessions of the drive module on the wire: firmware through the
// program-download objects (segmented, block with its segmented fallback),
// the drive-script image into 2F50h, and firmware through the SD card of the
// drive's adapter; stops, failures and the wind-down. The simulated drive
// has a boot loader behind 1F51h (device type 10000000h while it runs) and
// reports each program or script it receives with its SHA-1.
#include "buslogtesting.h"
#include "drivetesting.h"
#include "zordriveroots.h"
#include "zortestutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QtEndian>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

using namespace DriveTesting;
using namespace BusLogTesting;

namespace {

// A file of random bytes in the folder; its path.
QString downloadPayload(const QTemporaryDir &dir, const QString &name, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(size);
    for (char &b : bytes)
        b = char(gen.bounded(256));
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != size)
        return QString();
    return path;
}

// A firmware file as the drives take it: records of a 16-byte header
// (payload length in bytes 8 to 11, little-endian) and the payload, each
// record one transfer. 50 records of 4080 bytes make 200 KiB.
QString downloadFirmware(const QTemporaryDir &dir, const QString &name, int records = 50, int payload = 4080)
{
    QByteArray bytes;
    QRandomGenerator gen(records);
    for (int r = 0; r < records; ++r) {
        QByteArray header(16, '\0');
        header[0] = char(0xA5);
        header[4] = char(r);
        qToLittleEndian<quint32>(quint32(payload), reinterpret_cast<uchar *>(header.data() + 8));
        bytes += header;
        for (int i = 0; i < payload; ++i)
            bytes += char(gen.bounded(256));
    }
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

// A drive-script image as the image creator writes it: "PMIM" header with
// the image size in bytes 12 to 15, the modules (random bytes here), and the
// trailer "PMEN" with the CRC-32 of everything before it.
QString downloadScriptImage(const QTemporaryDir &dir, const QString &name, int bodySize)
{
    QByteArray image("PMIM\x01\x09\0\0\x01\0\0\0", 12);
    QByteArray size(4, '\0');
    qToLittleEndian<quint32>(quint32(16 + bodySize + 8), reinterpret_cast<uchar *>(size.data()));
    image += size;
    QRandomGenerator gen(bodySize);
    for (int i = 0; i < bodySize; ++i)
        image += char(gen.bounded(256));
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : qAsConst(image)) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
    }
    QByteArray trailer("PMEN");
    QByteArray crcBytes(4, '\0');
    qToLittleEndian<quint32>(~crc, reinterpret_cast<uchar *>(crcBytes.data()));
    image += trailer + crcBytes;
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(image) != image.size())
        return QString();
    return path;
}

QString downloadSha1(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex());
}

// The program-control values the drive received since the mark.
QStringList downloadProgramControls(NodeRig &rig, int mark)
{
    QStringList values;
    const QStringList lines = rig.sim.lines();
    for (int i = mark; i < lines.size(); ++i) {
        if (lines.at(i).startsWith("PROGCTL 2 "))
            values << lines.at(i).section(' ', 2);
    }
    return values;
}

QList<int> downloadProgress(const NodeRig &rig, int state = KS_INFO)
{
    QList<int> values;
    for (const ZorMessage &m : rig.fromModule.ofType(KM_PROGRESS)) {
        if (m.msgState() == state)
            values << m.data().toInt();
    }
    return values;
}

// The preparation: the application stopped and the boot loader checked,
// then (only once that was answered) the program cleared.
const char DownloadInit[] =
    "SDOWriteObject:1000:10:2,1f51h,1h,unsigned8,128\nWait:3000:0\n"
    "SDOReadObject:1000:10:2,1000h,0h,unsigned32:2,1000h,0h,unsigned32,268435456\n";
const char DownloadClear[] = "SDOWriteObject:1000:10:2,1f51h,1h,unsigned8,3\nWait:3000:0\n";
const char DownloadCheck[] =
    "Wait:500:0\nSDOReadObject:1000:2:2,1f56h,1h,unsigned32:2,1f56h,1h,unsigned32,*\n"
    "SDOReadObject:1000:10:2,1000h,0h,unsigned32:2,1000h,0h,unsigned32,268435456\n"
    "SDOWriteObject:1000:10:2,1f51h,1h,unsigned8,131\nWait:3000:0\n";
const char DownloadAbort[] = "SDOAbortDownload:0:0:2,1f50h,1h\n";

} // namespace

class TestDriveDownload : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void cleanup() { ZorDriveRoots::reset(); }

    void firmware_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("driveOptions");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("fallback");
        QTest::newRow("f segmented") << "f" << QString() << "fl" << false;
        QTest::newRow("b block") << "b" << QString() << "flb" << false;
        // The gateway takes the refused block initiate and goes on segmented.
        QTest::newRow("b on a drive without block transfer") << "b" << "block=0" << "flb" << false;
    }

    void firmware()
    {
        QFETCH(QString, kind);
        QFETCH(QString, driveOptions);
        QFETCH(QString, line);
        QFETCH(bool, fallback);
        const QString path = downloadFirmware(dir, "fw" + kind + (fallback ? "x" : "") + ".bin");
        QVERIFY(!path.isEmpty());
        NodeRig rig;
        QVERIFY2(startRig(rig, driveOptions), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        const int mark = rig.sim.mark();

        const ZorMessage request = DriveTesting::request(KM_DRIVE_DOWNLOAD_START, kind.toUpper() + " ," + path);
        QCOMPARE(rig.request(request, 20000).msgState(), int(KS_ANSWER));
        QVERIFY2(rig.waitForStatus(0, QString(), 120000), qPrintable(rig.infoTexts().join("|")));
        const QStringList sent = rig.sentDown(KM_INTERVIEW);
        QCOMPARE(sent.count(QString::fromLatin1(DownloadInit)), fallback ? 2 : 1);
        QCOMPARE(sent.count(QString::fromLatin1(DownloadClear)), fallback ? 2 : 1);
        QCOMPARE(sent.indexOf(QString::fromLatin1(DownloadClear)), sent.indexOf(QString::fromLatin1(DownloadInit)) + 1);
        QVERIFY(sent.contains(QStringLiteral("SDODownload:0:0:2,1f50h,1h,%1,0,2,%2\n").arg(line, path)));
        QCOMPARE(sent.contains(QStringLiteral("SDODownload:0:0:2,1f50h,1h,fl,0,2,%1\n").arg(path)), kind == "f" || fallback);
        QVERIFY(sent.contains(QString::fromLatin1(DownloadCheck)));
        QCOMPARE(sent.last(), QStringLiteral("SDOWriteObject:1000:10:2,1f51h,1h,unsigned8,1\n"));

        // The drive holds the file byte for byte and was started.
        rig.sim.setCursor(mark);
        QVERIFY(rig.sim.waitForLine(QStringLiteral("^PROGRAM 2 204800 %1$").arg(downloadSha1(path))).hasMatch());
        const QStringList controls = downloadProgramControls(rig, mark);
        QCOMPARE(controls.mid(controls.size() - 4), QStringList({"128", "3", "131", "1"}));
        if (kind == "b" && driveOptions.isEmpty())
            QCOMPARE(rig.sim.lines().filter(QRegularExpression("^DOWNLOAD 2 1f50:01 4096 block")).size(), 50);

        const QList<int> progress = downloadProgress(rig);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 100);
        QVERIFY(std::is_sorted(progress.begin(), progress.end()) || fallback);
        QVERIFY(downloadProgress(rig, KS_FAIL).isEmpty() || fallback);
        const QStringList texts = rig.infoTexts();
        QVERIFY(texts.contains(kind == "b" ? "Firmware Download Init (Fast/Block Mode)" : "Firmware Download Init "));
        QCOMPARE(texts.contains("Download Mode not supported by device. Trying slower alternative..."), fallback);
        QVERIFY(texts.contains("Data transfer ok. Starting application."));
        QVERIFY(texts.contains("Download session end"));
        QVERIFY2(texts.filter(QRegularExpression("^Downloading \\d+%$")).size() > 0, qPrintable(texts.join('|')));
        QCOMPARE(rig.status(), 0);
    }

    // The sample firmware that the demo offers in its firmware panel goes
    // into the simulated drive whole, and the drive runs it.
    void demoSampleFirmware()
    {
        const QString path = ZorTest::sourcePath("resources/demo/SimServoFirmware.bin");
        QVERIFY(QFileInfo(path).isFile());
        NodeRig rig;
        QVERIFY2(startRig(rig), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        const int mark = rig.sim.mark();
        QCOMPARE(rig.request(DriveTesting::request(KM_DRIVE_DOWNLOAD_START, "b," + path), 20000).msgState(),
                 int(KS_ANSWER));
        QVERIFY2(rig.waitForStatus(0, QString(), 60000), qPrintable(rig.infoTexts().join('|')));
        rig.sim.setCursor(mark);
        QVERIFY(rig.sim.waitForLine(QStringLiteral("^PROGRAM 2 %1 %2$").arg(QFileInfo(path).size()).arg(downloadSha1(path)))
                    .hasMatch());
        QCOMPARE(downloadProgramControls(rig, mark), QStringList({"128", "3", "131", "1"}));
        QVERIFY(downloadProgress(rig, KS_FAIL).isEmpty());
    }

    // Block transfers that break off after the first record: the gateway
    // gives the mode up (failure with 100), and the session prepares the
    // drive again and sends the whole file segmented, once. The node answers
    // each segment still on its way after its abort with an abort of its
    // own (most name 1F51h.1, the object the preparation writes first); a
    // node that serves its requests slowly still sends them after the
    // gateway has given up.
    void blockFallsBackToSegmented_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("payload");
        QTest::newRow("at once") << "block=2" << 4 << 4080;
        QTest::newRow("serving slowly") << "block=2 blksize=32 sdopace=4" << 2 << 1000;
    }

    void blockFallsBackToSegmented()
    {
        QFETCH(QString, options);
        QFETCH(int, records);
        QFETCH(int, payload);
        const QString path = downloadFirmware(dir, "fallback.bin", records, payload);
        NodeRig rig;
        QVERIFY2(startRig(rig, options), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        const int mark = rig.sim.mark();
        QCOMPARE(rig.request(DriveTesting::request(KM_DRIVE_DOWNLOAD_START, "b," + path), 20000).msgState(),
                 int(KS_ANSWER));
        QVERIFY2(rig.waitForStatus(0, QString(), 120000), qPrintable(rig.infoTexts().join('|')));
        const QStringList sent = rig.sentDown(KM_INTERVIEW);
        QCOMPARE(sent.count(QString::fromLatin1(DownloadInit)), 2);
        QCOMPARE(sent.count(QString::fromLatin1(DownloadClear)), 2);
        QCOMPARE(sent.count(QStringLiteral("SDODownload:0:0:2,1f50h,1h,flb,0,2,%1\n").arg(path)), 1);
        QCOMPARE(sent.count(QStringLiteral("SDODownload:0:0:2,1f50h,1h,fl,0,2,%1\n").arg(path)), 1);
        QVERIFY(rig.infoTexts().contains("Download Mode not supported by device. Trying slower alternative..."));
        // The given-up mode is no failure of the session.
        QVERIFY(downloadProgress(rig, KS_FAIL).isEmpty());
        QCOMPARE(downloadProgress(rig).last(), 100);
        rig.sim.setCursor(mark);
        QVERIFY(rig.sim.waitForLine(QStringLiteral("^PROGRAM 2 %1 %2$").arg(QFileInfo(path).size()).arg(downloadSha1(path)))
                    .hasMatch());
        QCOMPARE(downloadProgramControls(rig, mark).last(), QStringLiteral("1"));
    }

    // Nothing on the drive is touched for a request that cannot succeed: a
    // file that is not of its kind is checked whole and refused before the
    // program or script would be cleared.
    void refusedRequests_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing file") << "f,/no/such/firmware.bin" << "no file";
        QTest::newRow("unknown kind") << "x,%1" << "no download of the kind";
        QTest::newRow("no path") << "b" << "no file";
        QTest::newRow("plain bin as firmware") << "f,%1" << "\"small.bin\" is no firmware image: record at byte 0";
        QTest::newRow("plain bin by block") << "b,%1" << "is no firmware image";
        QTest::newRow("firmware cut short") << "b,%2" << "record at byte 4096 reaches past the end";
        QTest::newRow("plain bin as script") << "s,%1" << "is no drive script image";
        QTest::newRow("damaged script image") << "s,%3" << "drive image damaged";
        // 4096 zero bytes read as 256 records of no payload: no program.
        QTest::newRow("all-zero firmware") << "b,%4" << "\"zero.bin\" is no firmware image: no payload";
        QTest::newRow("firmware of 2 GiB") << "f,%5" << "\"huge.bin\" is too large to read: 2147483664 bytes";
        // Two records, then zeros to 12 KiB.
        QTest::newRow("firmware with zero padding")
            << "b,%6" << "\"padded.bin\" is no firmware image: zero padding after its last record";
    }

    void refusedRequests()
    {
        QFETCH(QString, data);
        QFETCH(QString, reason);
        const QString path = downloadPayload(dir, "small.bin", 64);
        // Two records, the second cut short.
        const QString firmware = downloadFirmware(dir, "cut.bin", 2, 4080);
        QFile cut(firmware);
        QVERIFY(cut.resize(4096 + 100));
        const QString image = downloadScriptImage(dir, "damaged.pymbin", 200);
        QFile damaged(image);
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        QVERIFY(damaged.seek(100));
        QVERIFY(damaged.putChar('x'));
        damaged.close();
        NodeRig rig;
        QVERIFY2(startRig(rig), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        const int mark = rig.sim.mark();
        const QString zero = dir.filePath("zero.bin");
        QFile zeroFile(zero);
        QVERIFY(zeroFile.open(QIODevice::WriteOnly) && zeroFile.write(QByteArray(4096, '\0')) == 4096);
        zeroFile.close();
        // Sparse: a valid record layout of 2 GiB and a little more.
        const QString huge = dir.filePath("huge.bin");
        if (data.contains("%5")) {
            QFile hugeFile(huge);
            QVERIFY(hugeFile.open(QIODevice::WriteOnly));
            QVERIFY(hugeFile.resize((qint64(1) << 31) + 16));
        }
        const QString padded = downloadFirmware(dir, "padded.bin", 2, 4080);
        QFile paddedFile(padded);
        QVERIFY(paddedFile.resize(12288));
        const QString filled = QString(data).replace("%1", path).replace("%2", firmware).replace("%3", image)
                                   .replace("%4", zero).replace("%5", huge).replace("%6", padded);
        const ZorMessage answer = rig.request(DriveTesting::request(KM_DRIVE_DOWNLOAD_START, filled), 20000);
        QCOMPARE(answer.msgState(), int(KS_FAIL));
        QVERIFY(rig.waitForStatus(2000));
        QVERIFY(rig.infoTexts().contains("Download Init Failed"));
        QVERIFY2(rig.waitUntil([&] {
            return rig.infoText().startsWith("Error: Download Init Failed: ") && rig.infoText().contains(reason);
        }),
                 qPrintable(rig.infoText()));
        QCOMPARE(rig.sentDown(KM_INTERVIEW).size(), 0);
        QCOMPARE(rig.sim.lines().mid(mark).filter(QRegularExpression("^(PROGCTL|DOMAIN) 2 ")), QStringList());
        QFile::remove(huge);
    }

    // A stop aborts the transfer; the program is never started.
    void stopAbortsAndNeverStarts()
    {
        const QString path = downloadFirmware(dir, "stop.bin");
        NodeRig rig;
        QVERIFY2(startRig(rig), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        const int mark = rig.sim.mark();
        QCOMPARE(rig.request(DriveTesting::request(KM_DRIVE_DOWNLOAD_START, "f," + path), 20000).msgState(),
                 int(KS_ANSWER));
        QVERIFY(rig.waitUntil([&] { return !downloadProgress(rig).isEmpty() && downloadProgress(rig).last() >= 5; },
                              60000));
        const ZorMessage stop = DriveTesting::request(KM_STOP);
        QCOMPARE(rig.request(stop, 30000).msgState(), int(KS_ANSWER));
        QVERIFY(rig.waitForStatus(0));
        QVERIFY(rig.infoTexts().contains("Download canceled"));
        // Not a plain "Idle": the drive was left with the records that came
        // across before the stop, which it never verified.
        QVERIFY2(rig.infoTexts().contains("Warning: Download stopped - the drive holds a program it has not verified "
                                          "(the new one, whole or in part) and stays in its boot loader; download the "
                                          "firmware again"),
                 qPrintable(rig.infoTexts().join('|')));
        QVERIFY(rig.sim.query("DRIVE 2 PROGRAM").contains(" verified=0 "));
        const QStringList sent = rig.sentDown(KM_INTERVIEW);
        QCOMPARE(sent.count(QString::fromLatin1(DownloadAbort)), 2);
        QVERIFY(!sent.contains("SDOWriteObject:1000:10:2,1f51h,1h,unsigned8,1\n"));
        QVERIFY(!sent.contains(QString::fromLatin1(DownloadCheck)));
        QVERIFY(!downloadProgramControls(rig, mark).contains("1"));
        QVERIFY(rig.sim.lines().mid(mark).filter(QRegularExpression("^BUS c\\d+ t602880501f01")).size() == 1);
    }

    // A stop late in the transfer (and Cancel in the firmware panel, which
    // sends the same stop) is honoured at once: the transfer is aborted on
    // the bus without waiting, nothing of the session (no further record,
    // no verify, no program start) reaches the drive after the stop, and
    // the text the panel shows last names what the drive holds, as the
    // simulated drive reports it. 100 records of half a KiB, by block
    // transfer, on a bus timed at 1 Mbit/s; a stop at 99 % may come once
    // the last record is across, while the program is being checked.
    void stopLateInTheTransfer_data()
    {
        QTest::addColumn<int>("percent");
        QTest::newRow("10 %") << 10;
        QTest::newRow("50 %") << 50;
        QTest::newRow("90 %") << 90;
        QTest::newRow("99 %") << 99;
        QTest::newRow("across, while it is checked") << 100;
    }

    void stopLateInTheTransfer()
    {
        QFETCH(int, percent);
        const QString path = downloadFirmware(dir, "late.bin", 100, 512);
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "2 drive=1", "--stamp"}, newDrive(), "drive_canopen", "<NodeId>2</NodeId>"),
                 qPrintable(rig.sim.errorString()));
        QVERIFY(rig.sim.command("TIMING 1000000"));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        const int mark = rig.sim.mark();
        QCOMPARE(rig.request(DriveTesting::request(KM_DRIVE_DOWNLOAD_START, "b," + path), 20000).msgState(),
                 int(KS_ANSWER));
        QVERIFY2(rig.waitUntil([&] { return !downloadProgress(rig).isEmpty() && downloadProgress(rig).last() >= percent; },
                               120000),
                 qPrintable(rig.infoTexts().mid(rig.infoTexts().size() - 12).join('|')));
        const qint64 stopAt = monotonicNs();
        QCOMPARE(rig.request(DriveTesting::request(KM_STOP), 30000).msgState(), int(KS_ANSWER));
        QVERIFY(rig.waitForStatus(0));
        QVERIFY(rig.infoTexts().contains("Download canceled"));

        QVERIFY(rig.sim.command("PING"));
        QString why;
        QVERIFY2(writesNothingButTheAbort(framesReceivedAfter(rig.sim.lines().mid(mark), stopAt, "t602"), why), qPrintable(why));
        // The last text names the drive's state as the drive reports it.
        const QString report = rig.sim.query("DRIVE 2 PROGRAM");
        QStringList warnings = rig.infoTexts().filter(QRegularExpression("^Warning: Download stopped - "));
        QVERIFY(!warnings.isEmpty());
        QCOMPARE(warnings.last(), "Warning: Download stopped - " + driveStateText(report));
        // Never started, and after the stop no verify either.
        QVERIFY(!downloadProgramControls(rig, mark).contains("1"));
        QVERIFY(!rig.sentDown(KM_INTERVIEW).contains("SDOWriteObject:1000:10:2,1f51h,1h,unsigned8,1\n"));
        // The stop's abort was served: the session did not wait out its
        // wind-down, whose end cancels at the gateway once more.
        QCOMPARE(rig.sentDown(KM_CANCEL_INTERVIEWS).size(), 1);
        QVERIFY2(!rig.infoTexts().mid(rig.infoTexts().indexOf("Download canceled"))
                      .contains("Data transfer ok. Starting application."),
                 qPrintable(rig.infoTexts().join('|')));
    }

    // A stop while the drive is prepared: the session reads what the drive
    // holds and names it. Stopped once the application was stopped, the
    // program is never cleared and the drive stays in its boot loader with
    // its (factory) program; stopped once the clear went out, it holds no
    // program.
    void stopDuringPreparation_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("controls");
        QTest::addColumn<QString>("left");
        QTest::newRow("after 1F51h=128") << "128" << QStringList({"128"})
                                         << "the drive holds its program, verified, and stays in its boot loader; "
                                            "start it with 1F51h.1 = 1 or download the firmware again";
        QTest::newRow("after 1F51h=3") << "3" << QStringList({"128", "3"})
                                       << "the drive holds no program and stays in its boot loader; download the "
                                          "firmware again";
    }

    void stopDuringPreparation()
    {
        QFETCH(QString, after);
        QFETCH(QStringList, controls);
        QFETCH(QString, left);
        const QString path = downloadFirmware(dir, "prepstop.bin", 4);
        NodeRig rig;
        QVERIFY2(startRig(rig), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        const int mark = rig.sim.mark();
        QCOMPARE(rig.request(DriveTesting::request(KM_DRIVE_DOWNLOAD_START, "b," + path), 20000).msgState(),
                 int(KS_ANSWER));
        rig.sim.setCursor(mark);
        QVERIFY(rig.sim.waitForLine(QStringLiteral("^PROGCTL 2 %1$").arg(after), 20000).hasMatch());
        QCOMPARE(rig.request(DriveTesting::request(KM_STOP), 30000).msgState(), int(KS_ANSWER));
        QVERIFY(rig.waitForStatus(0));
        QVERIFY2(rig.infoTexts().contains("Warning: Download stopped - " + left), qPrintable(rig.infoTexts().join('|')));
        QCOMPARE(downloadProgramControls(rig, mark), controls);
        QVERIFY(rig.sim.query("DRIVE 2 PROGRAM").startsWith("bootloader=1 "));
        QVERIFY(!rig.sentDown(KM_INTERVIEW).contains(QStringLiteral("SDODownload:0:0:2,1f50h,1h,flb,0,2,%1\n").arg(path)));
        QCOMPARE(rig.sim.lines().mid(mark).filter(QRegularExpression("^DOMAIN 2 ")), QStringList());
        // The stop ends the preparation's own waits at once: its abort is
        // served, the wind-down does not run out (its end would cancel at
        // the gateway once more).
        QCOMPARE(rig.sentDown(KM_CANCEL_INTERVIEWS).size(), 1);
    }

    // The window's stop cancels at the gateways first, then stops the drives:
    // the gateway's cancel may reach the session before its own stop does
    // (here it comes alone, and the stop only once the session has ended).
    // At every step the cancel is a stop, not a failure: the session winds
    // down as on a stop and names what the drive holds; nothing fails, and
    // an SD-card update's status polls end at the first cancel.
    void cancelAtTheGatewayIsAStop_data()
    {
        BusLogTesting::addDownloadStepRows();
    }

    void cancelAtTheGatewayIsAStop()
    {
        QFETCH(QString, step);
        QFETCH(QString, left);
        QTemporaryDir roots;
        QVERIFY(roots.isValid());
        if (step == "card") {
            QFile marker(roots.filePath("kelvatroupdate.bic"));
            QVERIFY(marker.open(QIODevice::WriteOnly));
            ZorDriveRoots::setOverride({roots.path()});
        }
        const QString path = step == "card" ? downloadPayload(dir, "cardcancel.bin", 1024)
                                            : downloadFirmware(dir, "cancel.bin", 20, 1024);
        auto *drive = newDrive();
        drive->setDriveTiming(ZorModPosDrive::KelvatroSettle, 10);
        std::atomic<int> polls{0};
        std::atomic<bool> cancelled{false};
        NodeRig rig;
        QVERIFY2(startRig(rig, step == "card" ? "sdpolls=1000" : QString(), QString(), drive),
                 qPrintable(rig.sim.errorString()));
        if (step == "check" || step == "card") {
            // The check (it begins with a short wait at the gateway) and an update's poll
            // (after the first progress) are cancelled while they wait at
            // the gateway, however late this process would see them: the
            // cancel is handed to the gateway as the drive sends them, after
            // them (the gateway takes both in its thread, in order).
            connect(
                rig.module(), &ZorModule::masterOut, this,
                [&polls, &cancelled, step](const ZorMessage &m) {
                    if (m.msgType() != KM_INTERVIEW || !m.isRequest() || cancelled)
                        return;
                    const QString text = m.data().toString();
                    if (step == "check" ? text.startsWith(QLatin1String("Wait:500:0\n"))
                                        : text.startsWith(QLatin1String("Wait:1000:0\n")) && ++polls == 2) {
                        ZorModCanOpenGateway::cancelEverywhere();
                        cancelled = true;
                    }
                },
                Qt::DirectConnection);
        }
        // The transfer takes its time on the wire.
        QVERIFY(rig.sim.command("TIMING 250000"));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        const int mark = rig.sim.mark();
        QCOMPARE(rig.request(DriveTesting::request(KM_DRIVE_DOWNLOAD_START, (step == "card" ? "c," : "b,") + path),
                             20000)
                     .msgState(),
                 int(KS_ANSWER));
        rig.sim.setCursor(mark);
        if (step == "preparation")
            QVERIFY(rig.sim.waitForLine("^PROGCTL 2 128$", 20000).hasMatch());
        else if (step == "transfer")
            QVERIFY(rig.sim.waitForLine("^DOWNLOAD 2 1f50:01 ", 30000).hasMatch());
        else
            QVERIFY(rig.waitUntil([&] { return cancelled.load(); }, 60000));
        if (!cancelled)
            ZorModCanOpenGateway::cancelEverywhere();

        QVERIFY2(rig.waitUntil([&] { return !rig.infoTexts().filter("Download stopped").isEmpty(); }, 30000),
                 qPrintable(rig.infoTexts().join('|')));
        QVERIFY(rig.waitForStatus(0));
        if (left.isEmpty())
            left = driveStateText(rig.sim.query("DRIVE 2 PROGRAM"));
        // The warning is the session's last word (the rig's drive shows it
        // for 600 ms, then "Idle").
        const QStringList texts = rig.infoTexts();
        QCOMPARE(texts.filter(QRegularExpression("^Warning: Download stopped - ")),
                 QStringList{"Warning: Download stopped - " + left});
        for (const QString &after : texts.mid(texts.indexOf("Warning: Download stopped - " + left) + 1))
            QCOMPARE(after, QStringLiteral("Idle"));
        QVERIFY2(texts.filter(QRegularExpression("^Error|failed")).isEmpty(),
                 qPrintable(rig.infoTexts().join('|')));
        QVERIFY(downloadProgress(rig, KS_FAIL).isEmpty());
        // Never started; after the cancel no verify either.
        QVERIFY(!downloadProgramControls(rig, mark).contains("1"));
        QVERIFY(!downloadProgramControls(rig, mark).contains("131"));
        if (step == "card") {
            // One poll of the update's series was cancelled; none followed.
            const QString poll = "Wait:1000:0\nSDOReadObject:1000:1:2,3403h,7h,unsigned8\n";
            QVERIFY(rig.sentDown(KM_INTERVIEW).count(poll) < 5);
        }
        // The stop that follows finds the drive as the session left it, and
        // is answered with what the session left (the stop whose cancel
        // ended it comes only now, behind the send sequences' stop, which
        // the drive refuses); the one after it left nothing.
        QCOMPARE(rig.request(DriveTesting::request(KM_PLAYERCMD_STOP), 20000).msgState(), int(KS_REJECT));
        const ZorMessage stop = rig.request(DriveTesting::request(KM_DRIVE_STOP), 20000);
        QCOMPARE(stop.msgState(), int(KS_ANSWER));
        QCOMPARE(stop.data().toString(), "Download stopped - " + left);
        const ZorMessage again = rig.request(DriveTesting::request(KM_DRIVE_STOP), 20000);
        QCOMPARE(again.msgState(), int(KS_ANSWER));
        QCOMPARE(again.data().toString(), QString());
    }

    // A block transfer that breaks off falls back to segmented; when the
    // drive does not take the second preparation, the error says that the
    // first one has cleared its program.
    void fallbackFailureNamesTheClearedProgram()
    {
        const QString path = downloadFirmware(dir, "fallbackfail.bin", 4);
        NodeRig rig;
        QVERIFY2(startRig(rig, "block=2"), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        QCOMPARE(rig.request(DriveTesting::request(KM_DRIVE_DOWNLOAD_START, "b," + path), 20000).msgState(),
                 int(KS_ANSWER));
        QVERIFY(rig.waitUntil(
            [&] { return rig.infoTexts().contains("Download Mode not supported by device. Trying slower alternative..."); },
            60000));
        QVERIFY(rig.sim.command("NODE SET 2 silent=1"));
        QVERIFY2(rig.waitUntil([&] { return rig.status() == 2000 && rig.infoText().startsWith("Error:"); }, 60000),
                 qPrintable(rig.infoText()));
        QCOMPARE(rig.infoText(), QStringLiteral("Error: Download: error - drive not ready - the drive holds no program "
                                                "and stays in its boot loader; download the firmware again"));
        QVERIFY(downloadProgress(rig, KS_FAIL).contains(100));
        // The stop that follows (the drive answers again) says so too.
        const QString failure = rig.infoText().mid(int(qstrlen("Error: ")));
        QVERIFY(rig.sim.command("NODE SET 2 silent=0"));
        QCOMPARE(rig.request(DriveTesting::request(KM_DRIVE_STOP), 20000).data().toString(), failure);
    }

    // The drive falls silent the moment it has taken the new program
    // (1F51h.1 = 131) or the script's last data: the write that starts the
    // program (1F51h.1 = 1) or ends the script ("FEND") goes unanswered. The
    // session fails and names what the drive holds; it never ends as a
    // success.
    void finalWriteUnanswered_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("program start") << "b"
                                       << "Error: Download: the drive did not confirm the start of the program - the "
                                          "drive holds the new program but may not have started it; start it with "
                                          "1F51h.1 = 1";
        QTest::newRow("script end") << "s"
                                    << "Error: Download: the drive did not confirm the end of the script (FEND) - "
                                       "the drive holds an unfinished script; download the script again";
    }

    void finalWriteUnanswered()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        NodeRig rig;
        QVERIFY2(startRig(rig), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        QString path;
        if (kind == "b") {
            path = downloadFirmware(dir, "silentstart.bin", 4);
            QVERIFY(rig.sim.command("WHEN ^PROGCTL.2.131$ NODE SET 2 silent=1"));
        } else {
            // The image goes as the 16-byte name and the file in chunks of
            // 8 bytes: the drive falls silent when the last one is written.
            path = downloadScriptImage(dir, "SilentEnd.pymbin", 200);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray image = QByteArray("SilentEnd").leftJustified(16, ' ') + f.readAll();
            QCOMPARE(image.size() % 8, 0);
            const QString sha = QCryptographicHash::hash(image.right(8), QCryptographicHash::Sha1).toHex();
            QVERIFY(rig.sim.command(QStringLiteral("WHEN ^DOMAIN.2.2f50:2.8.%1 NODE SET 2 silent=1").arg(sha)));
        }
        const int mark = rig.sim.mark();
        QCOMPARE(rig.request(DriveTesting::request(KM_DRIVE_DOWNLOAD_START, kind + "," + path), 20000).msgState(),
                 int(KS_ANSWER));
        QVERIFY2(rig.waitUntil([&] { return rig.status() == 2000 && rig.infoText().startsWith("Error:"); }, 60000),
                 qPrintable(rig.infoTexts().join('|')));
        QCOMPARE(rig.infoText(), error);
        QVERIFY(rig.infoTexts().contains("Data transfer ok. Starting application."));
        QVERIFY(downloadProgress(rig, KS_FAIL).contains(100));
        // On the bus: the final write went out and was never answered.
        const QString finalWrite = kind == "b" ? "t60282f511f0101000000" : "t602823502f0146454e44";
        const QStringList bus = rig.sim.lines().mid(mark);
        QVERIFY(!bus.filter(QRegularExpression("^BUS c\\d+ " + finalWrite + "$")).isEmpty());
        QVERIFY(bus.filter(QRegularExpression(kind == "b" ? "^PROGCTL 2 1$" : "^SCRIPT 2 ")).isEmpty());
    }

    // Another module's drive stop takes the drive's SDO channel while the
    // firmware goes out by block transfer: the gateway aborts the transfer
    // (unless the end of a chunk's block is out, which the node answers
    // whatever follows) and fails it with the reason, and the session's
    // error keeps it.
    void anotherModulesStopInterruptsTheTransfer()
    {
        const QString path = downloadFirmware(dir, "interrupted.bin");
        auto *drive = newDrive();
        drive->setDriveTiming(ZorModPosDrive::DownloadWindDown, 300);
        NodeRig rig;
        QVERIFY2(startRig(rig, QString(), QString(), drive), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        const auto stopAndDelete = [](ZorModule *m) {
            m->stop();
            delete m;
        };
        std::unique_ptr<ZorModule, decltype(stopAndDelete)> other(newTestRequester("Other"), stopAndDelete);
        other->connectSlave(rig.canInterface());
        auto *otherGateway = qobject_cast<ZorModCanOpenGateway *>(other->viaModuleFor(rig.canInterface()->label()));
        QVERIFY(otherGateway);
        GatewayRecorder otherAnswers;
        connect(otherGateway, &ZorModule::slaveOut, &otherAnswers, &GatewayRecorder::record, Qt::DirectConnection);
        const int mark = rig.sim.mark();
        QCOMPARE(rig.request(DriveTesting::request(KM_DRIVE_DOWNLOAD_START, "b," + path), 20000).msgState(),
                 int(KS_ANSWER));
        QVERIFY(rig.waitUntil([&] { return !downloadProgress(rig).isEmpty() && downloadProgress(rig).last() >= 10; },
                              60000));

        ZorMessage cancel(KM_CANCEL_INTERVIEWS, KS_REQUEST, QString());
        cancel.setOrigin("Other");
        cancel.setDriveStop(true);
        emit other->masterOut(cancel);
        ZorMessage stop(KM_INTERVIEW, KS_REQUEST, "SDOWriteObject:1000:0:2,6040h,0h,unsigned16,6");
        stop.setOrigin("Other");
        stop.setDriveStop(true);
        emit other->masterOut(stop);
        QVERIFY(GatewayRig::waitUntil(otherAnswers, [&] {
            for (const ZorMessage &m : otherAnswers.ofType(KM_INTERVIEW)) {
                if (m == stop && m.msgState() != KS_WAITING)
                    return true;
            }
            return false;
        }, 10000));

        QVERIFY2(rig.waitUntil([&] { return rig.status() == 2000 && rig.infoText().startsWith("Error:"); }, 60000),
                 qPrintable(rig.infoTexts().join('|')));
        QCOMPARE(rig.infoText(), QStringLiteral("Error: Download: data transfer failed: interrupted by a drive stop - "
                                                "the drive holds a program it has not verified (the new one, whole or "
                                                "in part) and stays in its boot loader; download the firmware again"));
        QVERIFY(!downloadProgramControls(rig, mark).contains("1"));
        // On the bus: the stop's write, before it the seizer's abort of the
        // transfer; or, when the stop came while the end of a chunk's block
        // was out (the node ends the chunk with its answer to it), no abort,
        // and nothing of the download after that end.
        QStringList toDrive;
        const QRegularExpression written("^BUS c\\d+ (t602\\S+)$");
        for (const QString &line : rig.sim.lines().mid(mark)) {
            const QRegularExpressionMatch m = written.match(line);
            if (m.hasMatch())
                toDrive << m.captured(1);
        }
        const int stopWrite = toDrive.indexOf("t6028" "2b40600006000000");
        QVERIFY2(stopWrite > 0, qPrintable(toDrive.mid(toDrive.size() - 8).join(' ')));
        if (!toDrive.contains("t602880501f0121000008")) {
            QVERIFY2(QRegularExpression("^t6028[cd][159d]").match(toDrive.at(stopWrite - 1)).hasMatch(),
                     qPrintable(toDrive.mid(qMax(0, stopWrite - 4), 8).join(' ')));
            QVERIFY(toDrive.mid(stopWrite).filter(QRegularExpression("^t6028(c|21)[0-9a-f]501f01")).isEmpty());
        }
    }

    // A drive that stops answering mid-transfer: the session fails, is
    // wound down without starting the program, and reports the failure.
    void failedTransferWindsDown()
    {
        const QString path = downloadFirmware(dir, "fail.bin");
        auto *drive = newDrive();
        drive->setDriveTiming(ZorModPosDrive::DownloadWindDown, 300);
        NodeRig rig;
        QVERIFY2(startRig(rig, QString(), QString(), drive), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        const int mark = rig.sim.mark();
        QCOMPARE(rig.request(DriveTesting::request(KM_DRIVE_DOWNLOAD_START, "f," + path), 20000).msgState(),
                 int(KS_ANSWER));
        QVERIFY(rig.waitUntil([&] { return !downloadProgress(rig).isEmpty(); }, 30000));
        QVERIFY(rig.sim.command("NODE SET 2 silent=1"));
        // The status comes a message before its text: wait for both.
        QVERIFY2(rig.waitUntil([&] { return rig.status() == 2000 && rig.infoText().startsWith("Error:"); }, 60000),
                 qPrintable(rig.infoText()));
        QVERIFY(downloadProgress(rig, KS_FAIL).contains(100));
        QVERIFY(!downloadProgramControls(rig, mark).contains("1"));
        QVERIFY(!rig.sentDown(KM_INTERVIEW).contains("SDOWriteObject:1000:10:2,1f51h,1h,unsigned8,1\n"));
        QVERIFY(rig.sentDown(KM_CANCEL_INTERVIEWS).size() >= 1);
        QVERIFY(rig.infoTexts().contains("Download session end"));
        QVERIFY2(rig.infoText().startsWith("Error: Download") && rig.infoText().endsWith("download the firmware again"),
                 qPrintable(rig.infoText()));
        // A stop afterwards (the drive answers again) is answered with what
        // the failed download left, once.
        const QString failure = rig.infoText().mid(int(qstrlen("Error: ")));
        QVERIFY(rig.sim.command("NODE SET 2 silent=0"));
        const ZorMessage stop = rig.request(DriveTesting::request(KM_DRIVE_STOP), 20000);
        QCOMPARE(stop.msgState(), int(KS_ANSWER));
        QCOMPARE(stop.data().toString(), failure);
        QCOMPARE(rig.request(DriveTesting::request(KM_DRIVE_STOP), 20000).data().toString(), QString());
    }

    void scriptImage()
    {
        const QString path = downloadScriptImage(dir, "MyScript.pymbin", 3000);
        NodeRig rig;
        QVERIFY2(startRig(rig), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        const int mark = rig.sim.mark();
        QCOMPARE(rig.request(DriveTesting::request(KM_DRIVE_DOWNLOAD_START, "s," + path), 20000).msgState(),
                 int(KS_ANSWER));
        QVERIFY(rig.waitForStatus(0, QString(), 30000));
        QVERIFY(rig.infoTexts().contains("Script Download Init"));
        QVERIFY(rig.fromModule.ofType(KM_STATUS).size() > 0);
        QVERIFY(rig.sentDown(KM_INTERVIEW).contains(QStringLiteral("SDODownload:0:0:2,2f50h,2h,fna,8,0,%1\n").arg(path)));

        // "FPRG", the named image, "FEND", in this order.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The name in front, in chunks of 8 bytes, the last one padded.
        QByteArray image = QByteArray("MyScript").leftJustified(16, ' ') + f.readAll();
        image = image.leftJustified((image.size() + 7) / 8 * 8, ' ');
        const QString sha = QCryptographicHash::hash(image, QCryptographicHash::Sha1).toHex();
        rig.sim.setCursor(mark);
        QVERIFY(rig.sim.waitForLine("^DOMAIN 2 2f50:1 4 \\S+ 46505247$").hasMatch());
        QVERIFY(rig.sim.waitForLine("^DOMAIN 2 2f50:2 8 ").hasMatch());
        QVERIFY(rig.sim.waitForLine("^DOMAIN 2 2f50:1 4 \\S+ 46454e44$").hasMatch());
        QVERIFY(rig.sim.waitForLine(QStringLiteral("^SCRIPT 2 %1 %2 ").arg(image.size()).arg(sha)).hasMatch());
    }

    // A stop in the second after the drive took the script's end (FEND): the
    // drive holds the script whole, and the session says so, not that the
    // script is unfinished.
    void scriptStoppedAfterItsEnd()
    {
        const QString path = downloadScriptImage(dir, "Ended.pymbin", 3000);
        NodeRig rig;
        QVERIFY2(startRig(rig), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        const int mark = rig.sim.mark();
        QCOMPARE(rig.request(DriveTesting::request(KM_DRIVE_DOWNLOAD_START, "s," + path), 20000).msgState(),
                 int(KS_ANSWER));
        rig.sim.setCursor(mark);
        QVERIFY(rig.sim.waitForLine("^SCRIPT 2 ", 30000).hasMatch());
        QCOMPARE(rig.request(DriveTesting::request(KM_STOP), 30000).msgState(), int(KS_ANSWER));
        QVERIFY(rig.waitForStatus(0));
        QVERIFY2(rig.infoTexts().contains(
                     "Warning: Download stopped - the drive holds the new script whole (it took the script's end)"),
                 qPrintable(rig.infoTexts().join('|')));
    }

    void sdCard()
    {
        QTemporaryDir roots;
        QVERIFY(roots.isValid());
        QDir(roots.path()).mkpath("A");
        QDir(roots.path()).mkpath("B");
        const QString adapter = roots.filePath("B");
        QFile marker(adapter + "/kelvatroupdate.bic");
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        ZorDriveRoots::setOverride({roots.filePath("A"), adapter});
        const QString path = downloadPayload(dir, "card.bin", 50 * 1024);

        auto *drive = newDrive();
        drive->setDriveTiming(ZorModPosDrive::KelvatroSettle, 10);
        NodeRig rig;
        QVERIFY2(startRig(rig, QString(), QString(), drive), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        QCOMPARE(rig.request(DriveTesting::request(KM_DRIVE_DOWNLOAD_START, "c," + path), 20000).msgState(),
                 int(KS_ANSWER));
        QVERIFY(rig.waitForStatus(0, QString(), 30000));
        QCOMPARE(downloadSha1(adapter + "/kelvatroupdate.bin"), downloadSha1(path));
        QVERIFY(!QFile::exists(roots.filePath("A/kelvatroupdate.bin")));
        QCOMPARE(downloadProgress(rig), QList<int>({8, 12, 16, 100}));
        const QStringList texts = rig.infoTexts();
        QVERIFY(texts.contains("Download via KELVATRO - Init"));
        QVERIFY(texts.contains(QStringLiteral("Copying target file: %1 - OK").arg(adapter + "/kelvatroupdate.bin")));
        QVERIFY(texts.contains("Firmware update complete"));
        // The adapter's status is read first; the write that starts its
        // update follows once that was answered.
        const QStringList sent = rig.sentDown(KM_INTERVIEW);
        const int read = sent.indexOf("SDOReadObject:2000:30:2,3403h,7h,unsigned8\n");
        QVERIFY(read >= 0);
        QCOMPARE(sent.value(read + 1), QStringLiteral("SDOWriteObject:1000:10:2,3403h,6h,unsigned8,1\n"));
    }

    void sdCardRefused_data()
    {
        QTest::addColumn<int>("markers");
        QTest::addColumn<QString>("driveOptions");
        QTest::newRow("no adapter") << 0 << QString();
        QTest::newRow("two adapters") << 2 << QString();
        QTest::newRow("adapter does not start") << 1 << "sdpolls=0";
    }

    void sdCardRefused()
    {
        QFETCH(int, markers);
        QFETCH(QString, driveOptions);
        QTemporaryDir roots;
        QStringList list;
        for (const char *name : {"A", "B"}) {
            QDir(roots.path()).mkpath(name);
            list << roots.filePath(name);
        }
        for (int i = 0; i < markers; ++i) {
            QFile marker(list.at(i) + "/kelvatroupdate.bic");
            QVERIFY(marker.open(QIODevice::WriteOnly));
        }
        ZorDriveRoots::setOverride(list);
        const QString path = downloadPayload(dir, "card2.bin", 1024);
        auto *drive = newDrive();
        drive->setDriveTiming(ZorModPosDrive::KelvatroSettle, 10);
        NodeRig rig;
        QVERIFY2(startRig(rig, driveOptions, QString(), drive), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        rig.send(DriveTesting::request(KM_DRIVE_DOWNLOAD_START, "c," + path));
        QVERIFY(rig.waitForStatus(2000, QString(), 30000));
        QVERIFY(downloadProgress(rig, KS_FAIL).contains(100));
        if (markers != 1) {
            QVERIFY(rig.infoTexts().contains("Could not start download via KELVATRO. Check SD storage card, and "
                                             "re-connect KELVATRO device."));
            for (const QString &root : list)
                QVERIFY(!QFile::exists(root + "/kelvatroupdate.bin"));
        } else {
            // The adapter was told to take the file: the error says so.
            QVERIFY2(rig.waitUntil([&] { return rig.infoText().startsWith("Error:"); }), qPrintable(rig.infoText()));
            QCOMPARE(rig.infoText(), QStringLiteral("Error: Firmware update via KELVATRO failed - the drive's adapter "
                                                    "was told to update the drive from its SD card and did not report "
                                                    "the update complete; the drive may hold no working program: "
                                                    "download the firmware again"));
        }
    }

    // A stop once the adapter was told to take the update file: the adapter
    // goes on updating the drive (no stop reaches it), and the session says
    // so instead of a plain "Idle". A stop before that leaves the drive as
    // it was.
    void sdCardStop_data()
    {
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("adapterRead");
        QTest::addColumn<QString>("warning");
        QTest::newRow("update under way") << true << QString()
                                          << "Warning: Download stopped - the drive's adapter goes on updating the "
                                             "drive from its SD card (a stop does not reach it); wait until 3403h.7 "
                                             "reads 2 before using the drive";
        QTest::newRow("before the update") << false << "silent=1"
                                           << "Warning: Download stopped - the drive was not changed";
        // The adapter's status answered after the stop: the session ends
        // with that answer, not after its whole wind-down.
        QTest::newRow("read answered after the stop")
            << false << "sdodelay=1500" << "Warning: Download stopped - the drive was not changed";
    }

    void sdCardStop()
    {
        QFETCH(bool, started);
        QFETCH(QString, adapterRead);
        QFETCH(QString, warning);
        QTemporaryDir roots;
        QVERIFY(roots.isValid());
        QDir(roots.path()).mkpath("A");
        const QString adapter = roots.filePath("A");
        QFile marker(adapter + "/kelvatroupdate.bic");
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        ZorDriveRoots::setOverride({adapter});
        const QString path = downloadPayload(dir, "card3.bin", 1024);
        auto *drive = newDrive();
        drive->setDriveTiming(ZorModPosDrive::KelvatroSettle, 10);
        // Past the rig's waits where the answer ends the session.
        drive->setDriveTiming(ZorModPosDrive::DownloadWindDown, adapterRead == "sdodelay=1500" ? 120000 : 300);
        NodeRig rig;
        QVERIFY2(startRig(rig, "sdpolls=1000", QString(), drive), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        const int mark = rig.sim.mark();
        // Not started: the drive falls silent (or answers late) when its
        // adapter is first asked for its status, so the stop comes before the
        // start is written.
        if (!started)
            QVERIFY(rig.sim.command("WHEN ^BUS.c\\d+.t60284003340700000000$ NODE SET 2 " + adapterRead));
        QCOMPARE(rig.request(DriveTesting::request(KM_DRIVE_DOWNLOAD_START, "c," + path), 20000).msgState(),
                 int(KS_ANSWER));
        if (started)
            QVERIFY(rig.waitUntil([&] { return !downloadProgress(rig).isEmpty(); }, 30000));
        else
            QVERIFY(rig.waitUntil([&] { return rig.infoTexts().contains("Download Init"); }, 30000));
        QCOMPARE(rig.request(DriveTesting::request(KM_STOP), 30000).msgState(), int(KS_ANSWER));
        QVERIFY(rig.waitForStatus(0));
        QVERIFY2(rig.infoTexts().contains(warning), qPrintable(rig.infoTexts().join('|')));
        const QStringList startWrites =
            rig.sim.lines().mid(mark).filter(QRegularExpression("^BUS c\\d+ t60282f03340601000000$"));
        QCOMPARE(startWrites.size(), started ? 1 : 0);
    }
};

ZOR_TEST(TestDriveDownload)
#include "tst_drivedownload.moc"
