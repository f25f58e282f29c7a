// Program download on the wire: images written into the domain object 1F50h:1
// of simulated nodes by block download (whatever block size the node grants,
// with the CRC when the node supports it, without it else) and by segmented
// download (asked for, or because the node does no block download), with
// progress, the served line's answer, and an abort that stops the transfer
// within one block.
#include "caninterfacerig.h"
#include "gatewayrig.h"
#include "zortest.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray image(int size, quint32 seed)
{
    QByteArray data(size, '\0');
    QRandomGenerator random(seed);
    for (int i = 0; i < size; ++i)
        data[i] = char(random.bounded(256));
    return data;
}

QList<int> progressValues(const GatewayRecorder &recorder)
{
    QList<int> values;
    for (const ZorMessage &m : recorder.ofType(KM_PROGRESS)) {
        if (m.msgState() == KS_INFO)
            values << m.data().toInt();
    }
    return values;
}

bool finished(const GatewayRecorder &recorder)
{
    const QList<ZorMessage> progress = recorder.ofType(KM_PROGRESS);
    return !progress.isEmpty()
        && (progress.last().msgState() == KS_FAIL || progress.last().msgState() == KS_CANCEL
            || progress.last().data().toInt() == 100);
}

} // namespace

class TestCanOpenDownload : public QObject
{
    Q_OBJECT

    GatewayRig *rig = nullptr;
    QTemporaryDir dir;

    // Downloads the data into 1F50h:1 of the node and waits for the end.
    ZorMessage download(int node, const QString &options, const QByteArray &data, int timeoutMs = 30000)
    {
        QFile file(dir.filePath(QStringLiteral("image%1.bin").arg(node)));
        file.open(QIODevice::WriteOnly);
        file.write(data);
        file.close();
        const ZorMessage answer = rig->interview(
            QStringLiteral("SDODownload:0:0:%1,1f50h,1h,f%2,0,0,%3").arg(node).arg(options, file.fileName()));
        if (answer.msgState() == KS_ANSWER)
            GatewayRig::waitUntil(rig->fromGateway, [this] { return finished(rig->fromGateway); }, timeoutMs);
        return answer;
    }

private slots:
    void initTestCase()
    {
        rig = new GatewayRig;
        QVERIFY2(rig->start({"--node", "1", "--node", "2", "--node", "11 blksize=1", "--node", "17 blksize=7",
                             "--node", "20 block=0", "--node", "21 crc=off", "--node", "22 blksize=48",
                             "--node", "23 sdodelay=200", "--node", "24 block=2", "--node", "25 drive=1",
                             "--node", "26 silent=1", "--node", "27 block=2 blksize=32 sdopace=20"}),
                 qPrintable(rig->sim.errorString()));
    }

    void cleanupTestCase()
    {
        delete rig;
    }

    void init()
    {
        rig->markBus();
        rig->fromGateway.clear();
        rig->toCanInterface.clear();
    }

    // Seven bytes: initiate, one segment, end; the granted block size is
    // read, not presumed, and the node's CRC checked.
    void sevenBytesWithAnyBlockSize_data()
    {
        QTest::addColumn<int>("node");
        QTest::newRow("block size 127") << 2;
        QTest::newRow("block size 7") << 17;
        QTest::newRow("block size 1") << 11;
    }

    void sevenBytesWithAnyBlockSize()
    {
        QFETCH(int, node);
        const QString line = QStringLiteral("SDODownload:0:0:%1,1f50h,1h,b,0,0,01020304050607").arg(node);
        const ZorMessage answer = rig->interview(line);
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QCOMPARE(answer.data().toString(), line + QStringLiteral(":init download 7 bytes, mode = block (fast)"));
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [this] { return finished(rig->fromGateway); }, 5000));
        // The block confirmed, the end still to come: 99.
        QCOMPARE(progressValues(rig->fromGateway), QList<int>({0, 99, 100}));
        const QString tx = QString::number(0x600 + node, 16);
        QCOMPARE(rig->sentFrames(), QStringList({"t" + tx + "8c6501f0107000000", "t" + tx + "88101020304050607",
                                                 "t" + tx + "8c1b3260000000000"}));
        QVERIFY(rig->sim.waitForLine(QStringLiteral("^DOWNLOAD %1 1f50:01 7 block crc$").arg(node)).hasMatch());
        QCOMPARE(rig->sim.nodeValue(node, 0x1f50, 1), QByteArray::fromHex("01020304050607"));
    }

    // Several blocks: the node's block size limits every block.
    void multiBlockImagesWithAnyBlockSize_data()
    {
        QTest::addColumn<int>("node");
        QTest::addColumn<int>("size");
        QTest::newRow("block size 127") << 2 << 4000;
        QTest::newRow("block size 7") << 17 << 1000;
        QTest::newRow("block size 1") << 11 << 200;
    }

    void multiBlockImagesWithAnyBlockSize()
    {
        QFETCH(int, node);
        QFETCH(int, size);
        const QByteArray data = image(size, quint32(node));
        QCOMPARE(download(node, "b", data).msgState(), int(KS_ANSWER));
        QCOMPARE(rig->fromGateway.ofType(KM_PROGRESS).last().data().toInt(), 100);
        QCOMPARE(rig->sim.nodeValue(node, 0x1f50, 1), data);
        QVERIFY(rig->sim.waitForLine(QStringLiteral("^DOWNLOAD %1 1f50:01 %2 block crc$").arg(node).arg(size)).hasMatch());
    }

    // 64 KiB by block download, with the CRC where the node supports it and
    // without where it does not: neither falls back to segmented.
    void image64KiBByBlockDownload_data()
    {
        QTest::addColumn<int>("node");
        QTest::addColumn<QString>("how");
        QTest::newRow("with CRC") << 1 << " crc";
        QTest::newRow("without CRC") << 21 << "";
    }

    void image64KiBByBlockDownload()
    {
        QFETCH(int, node);
        QFETCH(QString, how);
        const QByteArray data = image(65536, quint32(64 + node));
        const ZorMessage answer = download(node, "b", data);
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QVERIFY(answer.data().toString().endsWith(":init download 65536 bytes, mode = block (fast)"));
        const QList<int> progress = progressValues(rig->fromGateway);
        QVERIFY(progress.size() > 10);
        QCOMPARE(progress.last(), 100);
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        QCOMPARE(rig->sim.nodeValue(node, 0x1f50, 1), data);
        QVERIFY(rig->sim.waitForLine(QStringLiteral("^DOWNLOAD %1 1f50:01 65536 block%2$").arg(node).arg(how)).hasMatch());
        // Every request was a block download's: no segmented initiate (21h).
        QCOMPARE(rig->sentFrames().filter(QRegularExpression("^t6[0-9a-f]{2}821501f01")).size(), 0);
    }

    void image64KiBBySegmentedDownload()
    {
        const QByteArray data = image(65536, 65);
        const ZorMessage answer = download(1, "", data, 120000);
        QVERIFY(answer.data().toString().endsWith(":init download 65536 bytes, mode = segmented (slow)"));
        QCOMPARE(progressValues(rig->fromGateway).last(), 100);
        QCOMPARE(rig->sim.nodeValue(1, 0x1f50, 1), data);
    }

    // A node without block download aborts the block initiate: the image
    // goes segmented at once (no waiting for a time-out), and the line's
    // answer says so.
    void segmentedWhenBlockIsRefused()
    {
        const QByteArray data = image(65536, 20);
        const ZorMessage answer = download(20, "b", data, 120000);
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QVERIFY(answer.data().toString().endsWith(":init download 65536 bytes, mode = segmented (slow)"));
        QCOMPARE(rig->fromGateway.ofType(KM_PROGRESS).last().data().toInt(), 100);
        QCOMPARE(rig->sim.nodeValue(20, 0x1f50, 1), data);
        // The node's abort, then the segmented initiate at once: no abort of
        // the gateway's own (as after a time-out) comes between.
        const QStringList frames = rig->sentFrames();
        QVERIFY(frames.size() > 2);
        QCOMPARE(frames.at(0), QStringLiteral("t6148c6501f0100000100"));
        QCOMPARE(frames.at(1), QStringLiteral("t614821501f0100000100"));
        QVERIFY(rig->sim.waitForLine("^ABORT 20 1f50:01 05040001$").hasMatch());
    }

    // A node that breaks off inside a block still receives the rest of it
    // and answers each segment with an abort of its own, naming its last
    // object or an object read from the segment's bytes. The download ends
    // once the node is quiet: the request that follows gets the node's
    // answer to it, not one of those aborts.
    void abortsOfTheBlocksRestEndNothingAfter()
    {
        const QByteArray data = image(4000, 24);
        QCOMPARE(download(24, "b", data).msgState(), int(KS_ANSWER));
        QCOMPARE(rig->fromGateway.ofType(KM_PROGRESS).last().data().toInt(), 100);
        // At 125 kbit/s the rest of a block takes the node a quarter of a
        // second to answer.
        QVERIFY(rig->sim.command("TIMING 125000"));
        for (int round = 0; round < 3; ++round) {
            rig->fromGateway.clear();
            QCOMPARE(download(24, "b", data).msgState(), int(KS_ANSWER));
            QCOMPARE(rig->fromGateway.ofType(KM_PROGRESS).last().msgState(), int(KS_FAIL));
            const QString write = QStringLiteral("SDOWriteObject:1000:0:24,1017h,0h,unsigned16,%1").arg(100 + round);
            const ZorMessage answer = rig->interview(write);
            QVERIFY2(answer.msgState() == KS_ANSWER, qPrintable(answer.data().toString()));
            QCOMPARE(answer.data().toString(), write + QStringLiteral(":24,1017h,0h,ok"));
            const QString read = QStringLiteral("SDOReadObject:1000:0:24,1017h,0h,unsigned16");
            QCOMPARE(rig->interview(read).data().toString(),
                     read + QStringLiteral(":24,1017h,0h,unsigned16,%1").arg(100 + round));
        }
        QVERIFY(rig->sim.command("TIMING off"));
    }

    // The chunk begun again after the node broke off a block goes out only
    // once the node has answered the rest of that block: the node's first
    // frame after each initiate is that initiate's answer. Node 27 breaks
    // off every block transfer after its first at the first segment, and
    // serves a request every 20 ms: the rest of a block of 32 takes it over
    // half a second to answer.
    void retryWaitsForTheRestOfTheBlock()
    {
        download(27, "b", image(300, 27));
        rig->markBus();
        rig->fromGateway.clear();
        QCOMPARE(rig->interview("SDODownload:0:0:27,1f50h,1h,fb,0,2," + dir.filePath("image27.bin")).msgState(),
                 int(KS_ANSWER));
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [this] { return finished(rig->fromGateway); }, 30000));
        QCOMPARE(rig->fromGateway.ofType(KM_PROGRESS).last().msgState(), int(KS_FAIL));
        // Every line of the bus log is in once a command is answered.
        QVERIFY(rig->sim.command("PING"));
        QStringList bus;
        const QStringList lines = rig->sim.lines();
        for (int i = rig->busMarkIndex(); i < lines.size(); ++i) {
            if (lines.at(i).startsWith("BUS "))
                bus << lines.at(i).section(' ', 2);
        }
        int initiates = 0;
        for (int i = 0; i < bus.size(); ++i) {
            if (!bus.at(i).startsWith("t61b8c6501f01"))
                continue;
            ++initiates;
            const auto answer = std::find_if(bus.cbegin() + i + 1, bus.cend(),
                                             [](const QString &f) { return f.startsWith("t59b8"); });
            QVERIFY(answer != bus.cend());
            QVERIFY2(answer->startsWith("t59b8a4501f01"), qPrintable(*answer));
        }
        QCOMPARE(initiates, 3);
    }

    // An abort while blocks go out: the abort frame goes out at once, not
    // after the block under way (what of it had not reached the bus is
    // dropped), and no segment follows it; the node keeps its old data.
    void abortStopsWithinOneBlock()
    {
        const QByteArray before = rig->sim.nodeValue(2, 0x1f50, 1);
        QFile file(dir.filePath("abort.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image(65536, 7));
        file.close();
        QVERIFY(rig->sim.command("TIMING 1000000"));
        const ZorMessage answer = rig->interview("SDODownload:0:0:2,1f50h,1h,fb,0,0," + file.fileName());
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [this] {
            const QList<int> p = progressValues(rig->fromGateway);
            return !p.isEmpty() && p.last() >= 5;
        }, 20000));
        const ZorMessage abort = rig->interview("Wait:0:0\nSDOAbortDownload:0:0:2,1f50h,1h");
        QCOMPARE(abort.msgState(), int(KS_ANSWER));
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [this] { return finished(rig->fromGateway); }, 5000));
        QVERIFY(rig->sim.command("TIMING off"));
        const ZorMessage last = rig->fromGateway.ofType(KM_PROGRESS).last();
        QCOMPARE(last.msgState(), int(KS_FAIL));
        QCOMPARE(last.data().toString(), QStringLiteral("aborted"));
        QVERIFY(progressValues(rig->fromGateway).last() < 100);

        QVERIFY(rig->sim.waitForLine("^BUS c\\d+ t602880501f0100000008$", 5000).hasMatch());
        QCOMPARE(rig->sim.nodeValue(2, 0x1f50, 1), before);
        // The node serves the next transfer, and nothing of the download
        // went out between the abort and it.
        QCOMPARE(rig->interview("SDOReadObject:1000:0:2,1000h,0h,unsigned32").msgState(), int(KS_ANSWER));
        const QStringList frames = rig->sentFrames();
        const int abortAt = frames.indexOf("t602880501f0100000008");
        QCOMPARE(frames.mid(abortAt), QStringList({"t602880501f0100000008", "t60284000100000000000"}));
    }

    // Frames the requester sent before its abort line go onto the bus ahead
    // of the abort.
    void abortGoesBehindTheFramesSentBeforeIt()
    {
        QFile file(dir.filePath("behind.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image(65536, 8));
        file.close();
        QVERIFY(rig->sim.command("TIMING 1000000"));
        const auto timing = qScopeGuard([this] { rig->sim.command("TIMING off"); });
        QCOMPARE(rig->interview("SDODownload:0:0:2,1f50h,1h,fb,0,0," + file.fileName()).msgState(), int(KS_ANSWER));
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [this] {
            const QList<int> p = progressValues(rig->fromGateway);
            return !p.isEmpty() && p.last() >= 5;
        }, 20000));
        rig->markBus();
        QStringList frames;
        for (int i = 0; i < 20; ++i) {
            const QString data = QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0'));
            rig->send(ZorMessage(KM_CAN_FRAME, KS_REQUEST, frameRecord("101h,1," + data)));
            frames << "t1011" + data;
        }
        QCOMPARE(rig->interview("SDOAbortDownload:0:0:2,1f50h,1h").msgState(), int(KS_ANSWER));
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [this] { return finished(rig->fromGateway); }, 5000));
        QCOMPARE(rig->fromGateway.ofType(KM_PROGRESS).last().data().toString(), QStringLiteral("aborted"));
        QVERIFY(rig->sim.waitForLine("^BUS c\\d+ t602880501f0100000008$", 5000).hasMatch());
        const QStringList sent = rig->sentFrames();
        const int abortAt = sent.indexOf("t602880501f0100000008");
        QCOMPARE(sent.mid(0, abortAt).filter(QRegularExpression("^t101")), frames);
    }

    // Another requester's drive stop seizes the node's channel while blocks
    // go out: the download is aborted on the bus ahead of the stop's own
    // frame and nothing of it follows the abort (a block segment numbered
    // 20h..3Fh would read as an initiate to the node), it ends failed with
    // the reason, and the node keeps its old data. With a block size of 32
    // to 63 the segments so numbered close the node's blocks.
    void stopsSeizeAbortsTheDownload_data()
    {
        QTest::addColumn<int>("node");
        QTest::newRow("block size 127") << 2;
        QTest::newRow("block size 48") << 22;
    }

    void stopsSeizeAbortsTheDownload()
    {
        QFETCH(int, node);
        const QByteArray before = rig->sim.nodeValue(node, 0x1f50, 1);
        QFile file(dir.filePath("seized.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image(65536, 9));
        file.close();
        GatewayRecorder drive;
        ZorModCanOpenGateway *second = rig->addRequester(QStringLiteral("Drive%1").arg(node), &drive);
        QVERIFY(second);
        auto *requesterB = qobject_cast<ZorModule *>(second->parent());
        QVERIFY(rig->sim.command("TIMING 1000000"));
        QCOMPARE(rig->interview(QStringLiteral("SDODownload:0:0:%1,1f50h,1h,fb,0,0,").arg(node) + file.fileName())
                     .msgState(),
                 int(KS_ANSWER));
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [this] {
            const QList<int> p = progressValues(rig->fromGateway);
            return !p.isEmpty() && p.last() >= 5;
        }, 20000));
        ZorMessage cancel(KM_CANCEL_INTERVIEWS, KS_REQUEST, QString());
        cancel.setOrigin(requesterB->label());
        cancel.setDriveStop(true);
        rig->send(cancel, requesterB);
        QCOMPARE(rig->interviewFrom(requesterB, drive,
                                    QStringLiteral("SDOWriteObject:1000:0:%1,1017h,0h,unsigned16,0").arg(node), 5000,
                                    true)
                     .msgState(),
                 int(KS_ANSWER));
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [this] { return finished(rig->fromGateway); }, 5000));
        QVERIFY(rig->sim.command("TIMING off"));
        const ZorMessage last = rig->fromGateway.ofType(KM_PROGRESS).last();
        QCOMPARE(last.msgState(), int(KS_FAIL));
        QCOMPARE(last.data().toString(), QStringLiteral("interrupted by a drive stop"));

        // On the bus: after the abort, nothing for the node but the stop.
        const QString tx = QStringLiteral("t%1").arg(0x600 + node, 3, 16, QLatin1Char('0'));
        const QString abort = tx + "880501f0121000008";
        const QString stop = tx + "82b17100000000000";
        const QStringList toNode = rig->sentFrames().filter(QRegularExpression("^" + tx));
        const int abortAt = toNode.indexOf(abort);
        QVERIFY2(abortAt > 0, qPrintable(toNode.mid(toNode.size() - 4).join(' ')));
        QCOMPARE(toNode.mid(abortAt).join(' '), QStringList({abort, stop}).join(' '));
        // The node took nothing for a transfer of its own.
        QCOMPARE(rig->sim.lines().mid(rig->busMarkIndex()).filter(QRegularExpression(
                     QStringLiteral("^ABORT %1 (?!1f50:01 )").arg(node))),
                 QStringList());
        QCOMPARE(rig->sim.nodeValue(node, 0x1f50, 1), before);
    }

    // The download's requester stops it (its "SDOAbortDownload" line, or its
    // cancel) while the request with which the node ends a chunk's transfer
    // is on the bus, unanswered (node 23 answers late, as a node that writes
    // the data away first does): the node has the chunk whatever follows.
    // No abort goes out after it. After the last chunk the download ends as
    // the node says: done, the node holding the image; after an earlier
    // chunk nothing more goes out and the download ends failed with the
    // reason, the node holding what it took.
    void stopAfterTheRequestThatEndsAChunk_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("options");
        QTest::addColumn<int>("chunkSize");
        QTest::addColumn<QString>("landing");
        QTest::newRow("abort line, end of the last block") << "abort" << "b" << 0 << "t6178c5";
        QTest::newRow("cancel, end of the last block") << "cancel" << "b" << 0 << "t6178c5";
        QTest::newRow("cancel, end of a chunk's block") << "cancel" << "b" << 7 << "t6178c1";
        QTest::newRow("abort line, end of a chunk's block") << "abort" << "b" << 7 << "t6178c1";
        QTest::newRow("cancel, last segment, segmented") << "cancel" << "" << 0 << "t617803";
    }

    void stopAfterTheRequestThatEndsAChunk()
    {
        QFETCH(QString, way);
        QFETCH(QString, options);
        QFETCH(int, chunkSize);
        QFETCH(QString, landing);
        const QByteArray data = image(20, 23);
        QVERIFY(rig->sim.command("NODE PUT 23 1f50 1 00"));
        const int mark = rig->sim.mark();
        const ZorMessage answer = rig->interview(QStringLiteral("SDODownload:0:0:23,1f50h,1h,%1,%2,0,%3")
                                                     .arg(options)
                                                     .arg(chunkSize)
                                                     .arg(QString::fromLatin1(data.toHex())));
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        rig->sim.setCursor(mark);
        QVERIFY(rig->sim.waitForLine("^BUS c\\d+ " + landing).hasMatch());
        if (way == "abort") {
            QCOMPARE(rig->interview("Wait:0:0\nSDOAbortDownload:0:0:23,1f50h,1h").msgState(), int(KS_ANSWER));
        } else {
            ZorMessage cancel(KM_CANCEL_INTERVIEWS, KS_REQUEST);
            cancel.setOrigin(rig->requester()->label());
            rig->send(cancel);
        }
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [this] { return finished(rig->fromGateway); }, 5000));
        const ZorMessage last = rig->fromGateway.ofType(KM_PROGRESS).last();
        QVERIFY(rig->sim.command("PING"));
        const QStringList frames = rig->sentFrames().filter(QRegularExpression("^t617"));
        QVERIFY2(frames.filter(QRegularExpression("^t617880501f01")).isEmpty(), qPrintable(frames.join(' ')));
        // Nothing after the request that ended the chunk.
        QCOMPARE(frames.last().left(landing.size()), landing);
        if (chunkSize == 0) {
            QCOMPARE(last.msgState(), int(KS_INFO));
            QCOMPARE(last.data().toInt(), 100);
            QCOMPARE(rig->sim.nodeValue(23, 0x1f50, 1), data);
        } else {
            // Aborted by its line it failed; cancelled, it was cancelled.
            QCOMPARE(last.msgState(), way == "abort" ? int(KS_FAIL) : int(KS_CANCEL));
            QCOMPARE(last.data().toString(), way == "abort" ? QStringLiteral("aborted")
                                                            : QStringLiteral("cancelled by its requester"));
            QCOMPARE(rig->sim.nodeValue(23, 0x1f50, 1), data.left(7));
        }
        // The node serves the next transfer.
        QCOMPARE(rig->interview("SDOReadObject:1000:0:23,1000h,0h,unsigned32").msgState(), int(KS_ANSWER));
    }

    // A download the node refuses, at its initiate (a drive takes program
    // data only in its boot loader) or at a segment (a value below the
    // object's limit): its end comes with the node's code as soon as the
    // node's abort is in, not after a time-out (the lines wait 20 s here),
    // and the node serves the next request.
    void refusedByTheNode_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("code");
        QTest::newRow("segmented initiate") << "SDODownload:0:0:25,1f50h,1h,,0,0,0102030405060708090a"
                                            << "error code 08000022h";
        QTest::newRow("block initiate, then the segmented one")
            << "SDODownload:0:0:25,1f50h,1h,b,0,0,0102030405060708090a" << "error code 08000022h";
        QTest::newRow("a segment") << "SDODownload:0:0:1,2009h,0h,,0,0,0500" << "error code 06090032h";
    }

    void refusedByTheNode()
    {
        QFETCH(QString, line);
        const int lineTimeout = rig->gateway()->timing(ZorModCanOpenGateway::DownloadLineTimeout);
        rig->gateway()->setTiming(ZorModCanOpenGateway::DownloadLineTimeout, 20000);
        const ZorMessage answer = rig->interview(line);
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        const bool ended = GatewayRig::waitUntil(rig->fromGateway, [this] { return finished(rig->fromGateway); }, 10000);
        rig->gateway()->setTiming(ZorModCanOpenGateway::DownloadLineTimeout, lineTimeout);
        QVERIFY(ended);
        const ZorMessage last = rig->fromGateway.ofType(KM_PROGRESS).last();
        QCOMPARE(last.msgState(), int(KS_FAIL));
        QTEST(last.data().toString(), "code");
        const int node = line.section(':', 3).section(',', 0, 0).toInt();
        QCOMPARE(rig->interview(QStringLiteral("SDOReadObject:1000:0:%1,1000h,0h,unsigned32").arg(node)).msgState(),
                 int(KS_ANSWER));
    }

    // Node 26 answers nothing of its own here: its answers are the frames
    // the table puts on the bus when the download's request is seen there.
    // Each answer the download cannot take ends it at once (the lines wait
    // 20 s), with the node's code, or with the client's abort on the bus
    // and its code; a block initiate answered otherwise than a block
    // initiate is aborted and the download goes segmented, served by the
    // node itself from then on.
    void answersADownloadCannotTake_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QStringList>("script");   // WHEN commands
        QTest::addColumn<QString>("end");          // the last KM_PROGRESS's data
        QTest::addColumn<QString>("abort");        // the download's abort frame, empty: none
        const QString initiate = QStringLiteral("WHEN ^BUS\\sc\\d+\\st61a821 ");
        const QString blockInitiate = QStringLiteral("WHEN ^BUS\\sc\\d+\\st61a8c6 ");
        const QString segment = QStringLiteral("WHEN ^BUS\\sc\\d+\\st61a800 ");
        const QString initiated = QStringLiteral("INJECT t59a86006200000000000");
        QTest::newRow("segmented initiate refused naming another object")
            << "" << QStringList({initiate + "INJECT t59a88008100001000405"}) << "error code 05040001h" << "";
        QTest::newRow("block initiate refused naming another object")
            << "b" << QStringList({blockInitiate + "INJECT t59a88008100001000405"}) << "error code 05040001h" << "";
        QTest::newRow("segment confirmed with the wrong toggle bit")
            << "" << QStringList({initiate + initiated, segment + "INJECT t59a83000000000000000"})
            << "error code 05030000h (the node confirmed a segment with the toggle bit 1)" << "t61a88006200000000305";
        QTest::newRow("segment answered with another command")
            << "" << QStringList({initiate + initiated, segment + initiated})
            << "error code 05040001h (the node answered with command 60h)" << "t61a88006200001000405";
        QTest::newRow("block initiate answered with another command")
            << "b"
            << QStringList({blockInitiate + initiated,
                            "WHEN ^BUS\\sc\\d+\\st61a880 NODE SET 26 silent=0"})
            << "100" << "t61a88006200001000405";
    }

    void answersADownloadCannotTake()
    {
        QFETCH(QString, options);
        QFETCH(QStringList, script);
        QFETCH(QString, end);
        QFETCH(QString, abort);
        QVERIFY(rig->sim.command("NODE SET 26 silent=1"));
        for (const QString &command : script)
            QVERIFY(rig->sim.command(command));
        const int lineTimeout = rig->gateway()->timing(ZorModCanOpenGateway::DownloadLineTimeout);
        rig->gateway()->setTiming(ZorModCanOpenGateway::DownloadLineTimeout, 20000);
        const ZorMessage answer
            = rig->interview("SDODownload:0:0:26,2006h,0h," + options + ",0,0,0102030405060708090a");
        const bool ended = GatewayRig::waitUntil(rig->fromGateway, [this] { return finished(rig->fromGateway); }, 10000);
        rig->gateway()->setTiming(ZorModCanOpenGateway::DownloadLineTimeout, lineTimeout);
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QVERIFY(ended);
        const ZorMessage last = rig->fromGateway.ofType(KM_PROGRESS).last();
        QCOMPARE(last.msgState(), end == "100" ? int(KS_INFO) : int(KS_FAIL));
        QCOMPARE(last.data().toString(), end);
        if (abort.isEmpty()) {
            QCOMPARE(rig->sentFrames().filter(QRegularExpression("^t61a880")), QStringList());
        } else {
            // The end is reported as the abort goes out.
            rig->sim.setCursor(rig->busMarkIndex());
            QVERIFY2(rig->sim.waitForLine("^BUS c\\d+ " + abort + "$").hasMatch(), qPrintable(rig->sentFrames().join(' ')));
        }
        if (end == "100") {
            QVERIFY(answer.data().toString().endsWith(":init download 10 bytes, mode = segmented (slow)"));
            QCOMPARE(rig->sim.nodeValue(26, 0x2006, 0), QByteArray::fromHex("0102030405060708090a"));
        }
        QVERIFY(rig->sim.command("NODE SET 26 silent=0"));
        QCOMPARE(rig->interview("SDOReadObject:1000:0:26,1000h,0h,unsigned32").msgState(), int(KS_ANSWER));
    }

    // With no download running there is nothing to abort: the line is done
    // at once, whatever its own time-out (a remote control's abort carries
    // one; it is not waited out).
    void abortWithoutDownloadIsDoneAtOnce_data()
    {
        QTest::addColumn<int>("timeoutMs");
        QTest::newRow("no time-out") << 0;
        QTest::newRow("a time-out longer than the wait") << 60000;
    }
    void abortWithoutDownloadIsDoneAtOnce()
    {
        QFETCH(int, timeoutMs);
        const ZorMessage abort = rig->interview(QStringLiteral("SDOAbortDownload:%1:0:2,1f50h,1h").arg(timeoutMs), 20000);
        QCOMPARE(abort.msgState(), int(KS_ANSWER));
        QCOMPARE(rig->sentFrames(), QStringList());
    }

    void downloadsThatCannotStart()
    {
        const ZorMessage answer = rig->interview("SDODownload:0:0:2,1f50h,1h,fb,0,0,/no/such/image");
        QCOMPARE(answer.msgState(), int(KS_FAIL));
        QVERIFY(answer.data().toString().endsWith(":error - no data / file not found"));
        QCOMPARE(rig->fromGateway.ofType(KM_PROGRESS).size(), 0);
        // The gateway is back to serving lines.
        QCOMPARE(rig->interview("SDOReadObject:1000:0:2,1000h,0h,unsigned32").msgState(), int(KS_ANSWER));
    }
};

ZOR_TEST(TestCanOpenDownload)
#include "tst_canopendownload.moc"
