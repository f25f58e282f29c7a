// A transfer holds its node's SDO channel from its first frame to its last,
// on the wire: a long transfer to a node that answers late (a segmented
// download of many segments, a block download the node serves segmented, a
// program download in blocks, a segmented upload) goes on while other
// modules use the same node (a data log sampling it beyond what it answers,
// Node1's reads, the Node Monitor's, a script's, the remote control's):
// nothing of theirs reaches the bus between two of its frames, it completes,
// and they are answered after it. Frames that are no transfer's (another
// client's read on the bus, the answer of a module that went while its read
// was out) and a second CAN interface on the same bus cost at most the
// transfer they meet, with a true reason.
#include "canframes.h"
#include "gatewayrig.h"
#include "zorenableddrives.h"
#include "zormodcaninterface.h"
#include "zorsdochannels.h"
#include "zortest.h"

#include <QRegularExpression>
#include <algorithm>
#include <QtTest>

namespace SdoHold {

enum Transfer { SegmentedDownload, BlockServedSegmented, ProgramDownload, SegmentedUpload };
enum Other { DataLog, Node1Read, NodeMonitor, ScriptReads, RemoteRead };

// Bytes of a transfer: none is 0, so that no segment reads as another
// module's request (an upload request carries four zero bytes).
QByteArray transferBytes(int size)
{
    QByteArray data(size, 0);
    for (int i = 0; i < size; ++i)
        data[i] = char(0x81 + (i * 37) % 120);
    return data;
}

// The requests the other modules send to node 1 (upload requests of these
// objects), as the simulated gateway logs frames.
const QStringList OthersObjects = {"1000h.00h,unsigned32", "1001h.00h,unsigned8", "1017h.00h,unsigned16",
                                   "2001h.00h,unsigned16", "2002h.00h,unsigned32"};
QString uploadRequest(const QString &object)
{
    const QStringList f = object.section(',', 0, 0).split('.');
    const int index = f.value(0).chopped(1).toInt(nullptr, 16);
    const int sub = f.value(1).chopped(1).toInt(nullptr, 16);
    return QStringLiteral("t60184%1%2%3%400000000")
        .arg(index & 0xff, 2, 16, QLatin1Char('0'))
        .arg(index >> 8, 2, 16, QLatin1Char('0'))
        .arg(sub, 2, 16, QLatin1Char('0'))
        .arg(QString());
}
QString readLine(const QString &object, int timeoutMs)
{
    const QStringList f = object.section(',', 0, 0).split('.');
    return QStringLiteral("SDOReadObject:%1:0:1,%2,%3,%4").arg(timeoutMs).arg(f.value(0), f.value(1), object.section(',', 1));
}

// The line that runs the transfer of `hex` on node 1's 1F50h.1 (an upload
// reads what the node holds there), exchanges of an upload timing out after
// readTimeoutMs.
QString transferLine(Transfer transfer, const QString &hex, int readTimeoutMs)
{
    if (transfer == SegmentedUpload)
        return QStringLiteral("SDOReadObject:%1:0:1,1f50h,1h,domain").arg(readTimeoutMs);
    return QStringLiteral("SDODownload:0:0:1,1f50h,1h,%1,%2,0,%3")
        .arg(transfer == SegmentedDownload ? "" : "b")
        .arg(transfer == ProgramDownload ? 112 : 0)
        .arg(hex);
}

// A module that reads node 1 one line at a time, for as long as it is
// pumped, keeping what each read answered and when.
struct Reader
{
    ZorModule *module = nullptr;
    GatewayRecorder *recorder = nullptr;
    ZorMessage out;
    int sent = 0;
    QList<ZorMessage> answers;
    QList<qint64> answeredAt;   // the test's clock

    // Takes the answer of the read out; sends the next while `more`.
    void pump(GatewayRig &rig, const QElapsedTimer &clock, bool more)
    {
        if (out.msgType() == KM_INTERVIEW) {
            for (const ZorMessage &m : recorder->ofType(KM_INTERVIEW)) {
                if (m == out && m.msgState() != KS_WAITING && !m.isRequest()) {
                    answers << m;
                    answeredAt << clock.elapsed();
                    out = ZorMessage();
                    break;
                }
            }
        }
        if (out.msgType() != KM_INTERVIEW && more) {
            out = ZorMessage(KM_INTERVIEW, KS_REQUEST, readLine(OthersObjects.at(sent++ % 2), 8000));
            out.setOrigin(module->label());
            rig.send(out, module);
        }
    }
    bool idle() const { return out.msgType() != KM_INTERVIEW; }
    // The answers that carry no value.
    QStringList failed() const
    {
        QStringList bad;
        const QRegularExpression value("^SDOReadObject:.*:1,[0-9a-f]+h,[0-9a-f]+h,\\w+,\\d+$");
        for (const ZorMessage &m : answers) {
            if (m.msgState() != KS_ANSWER || !value.match(m.data().toString().trimmed()).hasMatch())
                bad << m.data().toString().trimmed() + " (" + ZorMessage::msgStateName(m.msgState()) + ")";
        }
        return bad;
    }
};

// The answer of the request once it came (KM_UNDEFINED before).
ZorMessage answerOf(const GatewayRecorder &recorder, const ZorMessage &request)
{
    for (const ZorMessage &m : recorder.ofType(request.msgType())) {
        if (m == request && m.msgState() != KS_WAITING && !m.isRequest())
            return m;
    }
    return ZorMessage();
}

} // namespace SdoHold

using namespace SdoHold;

class TestSdoChannelHold : public QObject
{
    Q_OBJECT
private slots:
    // One row a transfer and a delay of the node; in it the transfer runs
    // once with each other module busy with the node (one rig for the five,
    // so that the table stays short).
    void aTransferHoldsItsChannelFromFirstFrameToLast_data()
    {
        QTest::addColumn<int>("transfer");
        QTest::addColumn<int>("delay");   // the node's SDO answers, ms late
        const QStringList transfers = {"segmented download", "block download served segmented", "program download",
                                       "segmented upload"};
        for (int t = 0; t < transfers.size(); ++t)
            for (int delay : {0, 20, 60})
                QTest::addRow("%s, node %d ms late", qPrintable(transfers.at(t)), delay) << t << delay;
    }

    void aTransferHoldsItsChannelFromFirstFrameToLast()
    {
        QFETCH(int, transfer);
        QFETCH(int, delay);
        GatewayRig rig;
        QString node = QStringLiteral("1 sdodelay=%1").arg(delay);
        if (transfer == BlockServedSegmented)
            node += QStringLiteral(" block=0");
        QVERIFY2(rig.start({"--node", node}), qPrintable(rig.sim.errorString()));

        // The transfer outlasts what a hold for one exchange was (its line
        // time-out and a second): 100 segments, 40 where the node is slow;
        // a program download goes in blocks of 16 segments.
        const int size = delay >= 60 ? 280 : 700;
        const QByteArray data = transferBytes(size);
        const QString hex = QString::fromLatin1(data.toHex());
        GatewayRecorder loaderRecorder;
        ZorModCanOpenGateway *loaderGateway = rig.addRequester("Drive1", &loaderRecorder);
        QVERIFY(loaderGateway);
        loaderGateway->setTiming(ZorModCanOpenGateway::DownloadLineTimeout, 500);
        ZorModule *loader = qobject_cast<ZorModule *>(loaderGateway->parent());
        if (transfer == SegmentedUpload)
            QVERIFY(rig.sim.command("NODE PUT 1 1f50 1 " + hex));
        const QString line = transferLine(Transfer(transfer), hex, 10000);

        const QStringList others = {"a data log over capacity", "a Node1 Read", "the Node Monitor",
                                    "a script's reads", "a remote read"};
        GatewayRecorder otherRecorders[5];
        for (int other = DataLog; other <= RemoteRead; ++other) {
            const QByteArray row = others.at(other).toUtf8();
            GatewayRecorder &otherRecorder = otherRecorders[other];
            // The other module, busy with node 1 before the transfer begins.
            Reader reader;
            ZorModule *scope = nullptr;
            if (other == DataLog) {
                scope = qobject_cast<ZorModule *>(rig.addRequester("Scope", &otherRecorder, "datalog")->parent());
                ZorMessage config(KM_DAQ_CONFIG, KS_REQUEST, samplingList(OthersObjects.mid(2), 20));
                config.setOrigin("Scope");
                rig.send(config, scope);
                QVERIFY2(GatewayRig::waitUntil(otherRecorder, [&] { return !otherRecorder.sampleLines().isEmpty(); }, 5000),
                         row);
            } else if (other == Node1Read) {
                reader.module = rig.requester();
                reader.recorder = &rig.fromGateway;
            } else {
                const QString label = other == NodeMonitor ? "Network" : other == ScriptReads ? "Auto1" : "RC";
                const QString type = other == NodeMonitor ? "netmanager" : other == ScriptReads ? "automation" : "remotecontrol";
                ZorModCanOpenGateway *g = rig.addRequester(label, &otherRecorder, type);
                QVERIFY2(g, row);
                reader.module = qobject_cast<ZorModule *>(g->parent());
                reader.recorder = &otherRecorder;
            }

            rig.markBus();
            const int busFrom = rig.busMarkIndex();
            loaderRecorder.clear();
            ZorMessage started(KM_INTERVIEW, KS_REQUEST, line);
            started.setOrigin("Drive1");
            rig.send(started, loader);

            // The transfer's end: the download's last progress, the upload's
            // answer. The other module goes on meanwhile, and once more after.
            QElapsedTimer clock;
            clock.start();
            qint64 endedAt = -1;
            ZorMessage end;
            const auto transferEnded = [&] {
                if (transfer == SegmentedUpload) {
                    end = answerOf(loaderRecorder, started);
                    return end.msgType() == KM_INTERVIEW;
                }
                for (const ZorMessage &m : loaderRecorder.ofType(KM_PROGRESS)) {
                    if (m.msgState() == KS_FAIL || (m.msgState() == KS_INFO && m.data().toInt() == 100)) {
                        end = m;
                        return true;
                    }
                }
                return false;
            };
            rig.sim.setCursor(busFrom);
            QVERIFY2(rig.sim.waitForLine("^BUS c\\d+ t6018(21|c.|40)501f01", 5000).hasMatch(), row);
            bool readAfter = false;
            QVERIFY2(GatewayRig::waitUntil(loaderRecorder, [&] {
                if (endedAt < 0 && transferEnded())
                    endedAt = clock.elapsed();
                if (!reader.module)
                    return endedAt >= 0;
                reader.pump(rig, clock, endedAt < 0 || !readAfter);
                readAfter = endedAt >= 0 && !reader.answeredAt.isEmpty() && reader.answeredAt.last() > endedAt;
                return readAfter && reader.idle();
            }, 30000), row + (endedAt < 0 ? ": the transfer did not end" : ": no read answered after it"));

            // It completed, whole.
            if (transfer == SegmentedUpload) {
                QVERIFY2(end.msgState() == KS_ANSWER, row + ": " + end.toString().toUtf8());
                QCOMPARE(end.data().toString().section(':', 4).trimmed(), "1,1f50h,1h,domain," + hex);
            } else {
                QVERIFY2(end.msgState() == KS_INFO, row + ": " + end.toString().toUtf8());
                // Each chunk of a program download is a download of its own.
                QCOMPARE(rig.sim.nodeValue(1, 0x1f50, 1),
                         transfer == ProgramDownload ? data.mid(data.size() - (data.size() - 1) % 112 - 1) : data);
            }

            // Nothing of the others on the bus from the transfer's first
            // request to the node's answer to its last.
            QVERIFY(rig.sim.command("PING"));
            const QStringList lines = rig.sim.lines();
            const QRegularExpression initiate("^BUS c\\d+ t6018(21|c.|40)501f01");
            const QRegularExpression request("^BUS c\\d+ t6018");
            QStringList requests;
            for (const QString &object : OthersObjects)
                requests << uploadRequest(object);
            const auto othersRequest = [&](const QString &busLine) {
                return requests.contains(busLine.section(' ', 2, 2));
            };
            int first = -1, last = -1;
            for (int i = busFrom; i < lines.size(); ++i) {
                if (first < 0 && initiate.match(lines.at(i)).hasMatch())
                    first = i;
                if (first >= 0 && request.match(lines.at(i)).hasMatch() && !othersRequest(lines.at(i)))
                    last = i;
            }
            QVERIFY2(first >= 0, row);
            int answered = last + 1;
            while (answered < lines.size() && !lines.at(answered).startsWith("BUS n1 t581"))
                ++answered;
            QStringList between;
            for (int i = first; i <= answered && i < lines.size(); ++i) {
                if (othersRequest(lines.at(i)))
                    between << QStringLiteral("%1: %2").arg(i - first).arg(lines.at(i));
            }
            QVERIFY2(between.isEmpty(), row + ": inside the transfer: " + between.join(" | ").toUtf8());

            // The others are answered, after it.
            if (other == DataLog) {
                QCOMPARE(otherRecorder.sampleLines().filter(",nan,"), QStringList());
                const int before = otherRecorder.sampleLines().size();
                QVERIFY2(GatewayRig::waitUntil(otherRecorder, [&] { return otherRecorder.sampleLines().size() >= before + 3; }, 5000),
                         row + ": the samples do not resume");
                QCOMPARE(otherRecorder.sampleLines().filter(",nan,"), QStringList());
                ZorMessage stop(KM_DAQ_CONFIG, KS_CANCEL);
                stop.setOrigin("Scope");
                rig.send(stop, scope);
            } else {
                QVERIFY2(reader.failed().isEmpty(), row + ": " + reader.failed().join(" | ").toUtf8());
            }
        }
    }

    // A transfer the node stops answering in its midst keeps the channel
    // until its own time-out, and is then ended on the bus (an abort naming
    // its object) before any request of the data log that waits for the
    // node; the data log's polls go after it, and its samples come again
    // once the node answers.
    void aTransferTheNodeStopsAnsweringIsAbortedBeforeTheNextRequest_data()
    {
        QTest::addColumn<int>("transfer");
        // How the transfer is cut: the node falls silent, CAN1 is closed
        // (and opened again once the transfer has ended), or the network
        // gateway's link is lost while CAN1 stays open (and comes back).
        QTest::addColumn<QString>("cut");
        QTest::newRow("segmented download") << int(SegmentedDownload) << "silent";
        QTest::newRow("program download") << int(ProgramDownload) << "silent";
        QTest::newRow("segmented upload") << int(SegmentedUpload) << "silent";
        QTest::newRow("segmented download, CAN1 closed") << int(SegmentedDownload) << "closed";
        QTest::newRow("segmented upload, CAN1 closed") << int(SegmentedUpload) << "closed";
        QTest::newRow("segmented download, link lost") << int(SegmentedDownload) << "link lost";
        QTest::newRow("segmented upload, link lost") << int(SegmentedUpload) << "link lost";
    }
    void aTransferTheNodeStopsAnsweringIsAbortedBeforeTheNextRequest()
    {
        QFETCH(int, transfer);
        QFETCH(QString, cut);
        const bool closed = cut != "silent";
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1 sdodelay=20"}), qPrintable(rig.sim.errorString()));
        const QString hex = QString::fromLatin1(transferBytes(520).toHex());
        if (transfer == SegmentedUpload)
            QVERIFY(rig.sim.command("NODE PUT 1 1f50 1 " + hex));
        GatewayRecorder loaderRecorder, scopeRecorder;
        ZorModCanOpenGateway *loaderGateway = rig.addRequester("Drive1", &loaderRecorder);
        QVERIFY(loaderGateway);
        // Cut by the node's silence, it ends by its own short time-out; cut
        // by the close, it must not wait for any.
        loaderGateway->setTiming(ZorModCanOpenGateway::DownloadLineTimeout, closed ? 8000 : 300);
        ZorModule *loader = qobject_cast<ZorModule *>(loaderGateway->parent());
        ZorModule *scope = qobject_cast<ZorModule *>(rig.addRequester("Scope", &scopeRecorder, "datalog")->parent());
        ZorMessage config(KM_DAQ_CONFIG, KS_REQUEST, samplingList(OthersObjects.mid(2), 20));
        config.setOrigin("Scope");
        rig.send(config, scope);
        QVERIFY(GatewayRig::waitUntil(scopeRecorder, [&] { return !scopeRecorder.sampleLines().isEmpty(); }, 5000));

        rig.markBus();
        const int busFrom = rig.busMarkIndex();
        ZorMessage started(KM_INTERVIEW, KS_REQUEST, transferLine(Transfer(transfer), hex, closed ? 8000 : 300));
        started.setOrigin("Drive1");
        rig.send(started, loader);
        rig.sim.setCursor(busFrom);
        QVERIFY(rig.sim.waitForLine("^BUS c\\d+ t6018(21|c.|40)501f01", 5000).hasMatch());
        // Ten answers into the transfer, the node falls silent.
        for (int i = 0; i < 10; ++i)
            QVERIFY(rig.sim.waitForLine("^BUS n1 t581", 5000).hasMatch());
        if (cut == "closed") {
            ZorMessage close(KM_COMM_CLOSE, KS_REQUEST);
            close.setOrigin("Node1");
            rig.send(close);
        } else if (cut == "link lost") {
            QVERIFY(rig.sim.command("DROP refuse"));
        } else {
            QVERIFY(rig.sim.command("NODE SET 1 silent=1"));
        }
        QElapsedTimer sinceCut;
        sinceCut.start();
        ZorMessage end;
        QVERIFY2(GatewayRig::waitUntil(loaderRecorder, [&] {
            if (transfer == SegmentedUpload) {
                end = answerOf(loaderRecorder, started);
                return end.msgType() == KM_INTERVIEW;
            }
            const QList<ZorMessage> progress = loaderRecorder.ofType(KM_PROGRESS);
            end = progress.isEmpty() ? ZorMessage() : progress.last();
            return end.msgState() == KS_FAIL || (end.msgState() == KS_INFO && end.data().toInt() == 100);
        }, 30000), "the transfer did not end");
        if (closed) {
            // At once (well within the 8 s line of the upload, the download's
            // exchanges were cut mid-way), and saying why.
            QVERIFY2(sinceCut.elapsed() < 5000, qPrintable(QString::number(sinceCut.elapsed())));
            QCOMPARE(end.msgState(), int(KS_FAIL));
            const QString outage = cut == "closed" ? "CAN1 is not open" : "CAN1 lost its link to the bus";
            QVERIFY2(end.data().toString().contains(outage), qPrintable(end.toString()));
            // The bus back: the node, still inside the transfer, is told
            // before anything else goes to it.
            if (cut == "closed") {
                ZorMessage open(KM_COMM_OPEN, KS_REQUEST);
                open.setOrigin("Node1");
                rig.send(open);
            } else {
                QVERIFY(rig.sim.command("ACCEPT"));
            }
            // (The driver tries its link again every 4 s.)
            QVERIFY(rig.sim.waitForLine("^BUS c\\d+ t601880501f01", 10000).hasMatch());
        } else {
            // A download fails, a read times out.
            QVERIFY2(end.msgState() == (transfer == SegmentedUpload ? KS_TIMEOUT : KS_FAIL), qPrintable(end.toString()));
        }
        // The data log polls the silent node after it: its samples fail.
        int before = scopeRecorder.sampleLines().size();
        QVERIFY(GatewayRig::waitUntil(scopeRecorder, [&] { return scopeRecorder.sampleLines().size() >= before + 2; }, 5000));

        // On the bus: from the transfer's first request to its abort, which
        // names its object, nothing of the data log's.
        QVERIFY(rig.sim.command("PING"));
        const QStringList lines = rig.sim.lines();
        const QRegularExpression initiate("^BUS c\\d+ t6018(21|c.|40)501f01");
        const QRegularExpression abort("^BUS c\\d+ t601880501f01");
        int first = -1, aborted = -1;
        QStringList between;
        for (int i = busFrom; i < lines.size() && aborted < 0; ++i) {
            if (first < 0 && initiate.match(lines.at(i)).hasMatch())
                first = i;
            else if (first >= 0 && abort.match(lines.at(i)).hasMatch())
                aborted = i;
            else if (first >= 0 && lines.at(i).contains(QRegularExpression("^BUS c\\d+ t60184(17|01|02)")))
                between << lines.at(i);
        }
        QVERIFY2(aborted > first, qPrintable("the transfer was not aborted on the bus: "
                                             + lines.mid(qMax(busFrom, lines.size() - 12)).join(" | ")));
        QVERIFY2(between.isEmpty(), qPrintable("polls inside the transfer: " + between.join(" | ")));
        QVERIFY2(lines.at(aborted).contains(" t601880501f0100000405"), qPrintable(lines.at(aborted)));   // timed out

        // The node answers again: so do the samples.
        QVERIFY(rig.sim.command("NODE SET 1 silent=0"));
        QVERIFY(GatewayRig::waitUntil(scopeRecorder, [&] {
            const QStringList samples = scopeRecorder.sampleLines();
            return !samples.isEmpty() && !samples.last().contains(",nan,");
        }, 5000));
        before = scopeRecorder.sampleLines().size();
        QVERIFY(GatewayRig::waitUntil(scopeRecorder, [&] { return scopeRecorder.sampleLines().size() >= before + 3; }, 5000));
        QCOMPARE(scopeRecorder.sampleLines().mid(before).filter(",nan,"), QStringList());
        ZorMessage stop(KM_DAQ_CONFIG, KS_CANCEL);
        stop.setOrigin("Scope");
        rig.send(stop, scope);
    }

    // Node 1 answers 60 ms late while the Scope samples it beyond what it
    // answers and Node1 reads it: what is no transfer of the program's
    // (another client's read on the bus, a frame a module has the CAN
    // interface send, the answer to a module removed while its read was
    // out) and a second interface on the same bus, whose modules read the
    // node too, each cost at most the transfer they meet, and what fails
    // says why.
    void framesOfNoTransferCostAtMostTheTransferTheyMeet_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("another client's read on the bus") << "client";
        QTest::newRow("a module's frame through the CAN interface") << "frame";
        QTest::newRow("a removed module's read on the wire") << "removed";
        QTest::newRow("a second interface on the same bus") << "interface";
    }
    void framesOfNoTransferCostAtMostTheTransferTheyMeet()
    {
        QFETCH(QString, event);
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1 sdodelay=60"}), qPrintable(rig.sim.errorString()));
        GatewayRecorder scopeRecorder, senderRecorder, secondRecorder, openerRecorder;
        ZorModule *scope = qobject_cast<ZorModule *>(rig.addRequester("Scope", &scopeRecorder, "datalog")->parent());
        ZorMessage config(KM_DAQ_CONFIG, KS_REQUEST, samplingList(OthersObjects.mid(2), 50));
        config.setOrigin("Scope");
        rig.send(config, scope);
        QVERIFY(GatewayRig::waitUntil(scopeRecorder, [&] { return !scopeRecorder.sampleLines().isEmpty(); }, 5000));
        Reader node1;
        node1.module = rig.requester();
        node1.recorder = &rig.fromGateway;
        Reader second;
        ZorModule *sender = nullptr;
        if (event == "frame")
            sender = qobject_cast<ZorModule *>(rig.addRequester("Sender", &senderRecorder)->parent());
        if (event == "interface") {
            ZorModule *can2 = rig.addCanInterface("CAN2", &openerRecorder);
            QVERIFY(can2);
            // One bus, one queue per node.
            QCOMPARE(ZorSdoChannels::forBus(can2), ZorSdoChannels::forBus(rig.canInterface()));
            second.module = qobject_cast<ZorModule *>(rig.addRequester("Node2", &secondRecorder, "node", can2)->parent());
            second.recorder = &secondRecorder;
        }

        QElapsedTimer clock;
        clock.start();
        const auto run = [&](int ms) {
            GatewayRig::waitUntil(rig.fromGateway, [&] {
                node1.pump(rig, clock, true);
                if (second.module)
                    second.pump(rig, clock, true);
                return false;
            }, ms);
        };
        const int events = event == "interface" ? 1 : 6;
        for (int i = 0; i < events; ++i) {
            run(300);
            if (event == "interface")
                run(3000);
            // While a poll of the Scope is out.
            rig.sim.setCursor(rig.sim.mark());
            QVERIFY(rig.sim.waitForLine("^BUS c\\d+ t60184(17|01|02)", 3000).hasMatch());
            if (event == "client") {
                // As the node answers the poll, so that the read reaches the
                // node about when the next transfer's request does.
                QVERIFY(rig.sim.command("WHEN ^BUS\\sn1\\st581 INJECT t60184000100000000000"));
            } else if (event == "frame") {
                // Three in a row, 25 ms apart: one of them meets the next
                // transfer's request.
                for (int f = 0; f < 3; ++f) {
                    ZorMessage frame = ZorTest::frameMessage("601h,8,40 00 10 00 00 00 00 00", KS_REQUEST);
                    frame.setOrigin("Sender");
                    rig.send(frame, sender);
                    run(25);
                }
            } else if (event == "removed") {
                GatewayRecorder recorder;
                ZorModCanOpenGateway *g = rig.addRequester(QStringLiteral("Node%1").arg(i + 3), &recorder);
                ZorModule *leaving = qobject_cast<ZorModule *>(g->parent());
                ZorMessage read(KM_INTERVIEW, KS_REQUEST, "SDOReadObject:1000:0:1,1018h,1h,unsigned32");
                read.setOrigin(leaving->label());
                rig.send(read, leaving);
                QVERIFY(rig.sim.waitForLine("^BUS c\\d+ t60184018100100000000", 5000).hasMatch());
                leaving->disconnectSlave(rig.canInterface());
            }
        }
        run(1500);
        // Every read ended; what failed, and why.
        QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] {
            node1.pump(rig, clock, false);
            if (second.module)
                second.pump(rig, clock, false);
            return node1.idle() && (!second.module || second.idle());
        }, 10000));
        const QStringList failed = scopeRecorder.sampleLines().filter(",nan,") + node1.failed() + second.failed();
        const int frames = event == "frame" ? 3 * events : events;
        QVERIFY2(failed.size() <= frames, qPrintable(QStringLiteral("%1 failed for %2 events: %3")
                                                         .arg(failed.size()).arg(frames).arg(failed.join(" | "))));
        for (const QString &f : failed)
            QVERIFY2(f.contains("error"), qPrintable(f));
        QVERIFY(node1.answers.size() >= 10);
        if (second.module)
            QVERIFY(second.answers.size() >= 10);
    }

    // A raw request to a node that the program sends outside any transfer
    // (a send sequence of the CAN interface, a module's frame, a remote
    // peer's) goes out as sent, also while a transfer to that node is under
    // way; the node leaves that transfer for it, and the transfer's failure
    // names who sent the request. Node 1 answers 300 ms late, so that the
    // request meets the transfer (the upload of its name, a segmented
    // download) between its first two frames.
    void aTransferBrokenIntoNamesWhoSentTheRequest_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("transfer");
        QTest::addColumn<QString>("named");
        QTest::newRow("the CAN interface's send sequence, an upload")
            << "sequence" << "upload" << "CAN1's send sequence \"Read device type (1000h)\"";
        QTest::newRow("a module's frame, an upload") << "module" << "upload" << "Sender";
        QTest::newRow("a remote peer's frame, an upload") << "peer" << "upload" << "a peer of the remote control Remote";
        QTest::newRow("a module's frame, a download") << "module" << "download" << "Sender";
        // The node answers the download's last frames and the request that
        // broke in, each 300 ms after the one before: the next transfer
        // still gets its own answer.
        QTest::newRow("a module's frame, a block download") << "module" << "block" << "Sender";
        QTest::newRow("a remote peer's frame, a program download")
            << "peer" << "program" << "a peer of the remote control Remote";
        QTest::newRow("a module's abort, an upload") << "abort" << "upload" << "Sender";
    }
    void aTransferBrokenIntoNamesWhoSentTheRequest()
    {
        QFETCH(QString, sender);
        QFETCH(QString, transfer);
        QFETCH(QString, named);
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1 sdodelay=300 name=a-name-of-four-segments"}), qPrintable(rig.sim.errorString()));
        GatewayRecorder recorder;
        ZorModule *other = qobject_cast<ZorModule *>(
            rig.addRequester(sender == "peer" ? "Remote" : "Sender", &recorder, sender == "peer" ? "remotecontrol" : "node")
                ->parent());
        rig.canInterface()->setProperty(QStringLiteral("SendSeqName0"), QStringLiteral("Read device type (1000h)"), false);
        rig.canInterface()->setProperty(QStringLiteral("SendSequence0"),
                                        QStringLiteral("send 601h,8,40 00 10 00 00 00 00 00"), false);
        const bool upload = transfer == "upload";
        const QString hex = QString::fromLatin1(transferBytes(transfer == "program" ? 400 : 30).toHex());
        ZorMessage line(KM_INTERVIEW, KS_REQUEST,
                        upload                   ? QStringLiteral("SDOReadObject:3000:0:1,1008h,0h,visible_string")
                        : transfer == "download" ? transferLine(SegmentedDownload, hex, 0)
                        : transfer == "block"    ? transferLine(BlockServedSegmented, hex, 0)
                                                 : transferLine(ProgramDownload, hex, 0));
        line.setOrigin("Node1");
        const int start = rig.sim.mark();
        rig.send(line);
        QVERIFY(rig.sim.waitForLine(upload ? "^BUS c\\d+ t60184008100000000000$" : "^BUS c\\d+ t601821501f01|^BUS c\\d+ t6018c[26]501f01", 5000).hasMatch());
        // Into the transfer: the node answered its first request; in a
        // block, the client sent the sub-block's last segment and waits for
        // the node's confirmation.
        rig.sim.setCursor(start);
        QVERIFY(rig.sim.waitForLine("^BUS n\\d+ t581", 5000).hasMatch());
        if (transfer == "block" || transfer == "program")
            QVERIFY(rig.sim.waitForLine("^BUS c\\d+ t6018[89][0-9a-f]", 5000).hasMatch());
        const int mark = rig.sim.mark();
        const QString raw = sender == "abort" ? "80 08 10 00 00 00 00 08" : "40 00 10 00 00 00 00 00";
        if (sender == "sequence") {
            rig.send(ZorMessage(KM_PLAYERCMD_PLAY, KS_REQUEST, 0), other);
        } else {
            ZorMessage frame = ZorTest::frameMessage("601h,8," + raw, KS_REQUEST);
            frame.setOrigin(sender == "peer" ? "pa" : "Sender");
            frame.setFromNetwork(sender == "peer");
            rig.send(frame, other);
        }
        // The read's answer, or the download's end.
        ZorMessage end;
        QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] {
            if (upload)
                return (end = answerOf(rig.fromGateway, line)).msgType() == KM_INTERVIEW;
            for (const ZorMessage &m : rig.fromGateway.ofType(KM_PROGRESS)) {
                if (m.msgState() != KS_INFO)
                    end = m;
            }
            return end.msgType() == KM_PROGRESS;
        }, 20000));
        // The request went out as sent.
        rig.sim.setCursor(mark);
        QVERIFY(rig.sim.waitForLine("^BUS c\\d+ t6018" + QString(raw).remove(' ') + "$", 1000).hasMatch());
        QCOMPARE(end.msgState(), int(KS_FAIL));
        const QString failure = "error code 05040001h: " + named + " sent a request to node 1 during the transfer";
        // A download's progress ends KS_FAIL 100 where the node's answer
        // came after the client had given the block up, else with the cause.
        if (transfer == "block" || transfer == "program") {
            if (end.data().toString() != "100")
                QCOMPARE(end.data().toString(), failure);
        } else {
            QCOMPARE(end.data().toString(),
                     upload ? "SDOReadObject:3000:0:1,1008h,0h,visible_string:1,1008h,0h,visible_string," + failure : failure);
        }
        // The answers the node still owes go to nobody: the next read gets
        // its own.
        const ZorMessage after = rig.interview("SDOReadObject:3000:0:1,1018h,2h,unsigned32", 10000);
        QCOMPARE(after.msgState(), int(KS_ANSWER));
        QVERIFY2(after.data().toString().endsWith("1,1018h,2h,unsigned32,0x00004711")
                     || after.data().toString().contains(",1018h,2h,unsigned32,"),
                 qPrintable(after.data().toString()));
    }

    // A read that could not be served says why: the module that holds its
    // node's channel (a download, not a data log that merely waits for it),
    // an interface that is closed (not that the node was silent).
    void aReadThatWasNotServedSaysWhy_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("answer");
        QTest::newRow("a download holds the channel")
            << "download"
            << "1,1000h,0h,unsigned32,error - node 1's channel is busy: Drive1 holds it and 1 more transfer waits ahead";
        QTest::newRow("CAN1 is closed") << "closed" << "1,1000h,0h,unsigned32,error - CAN1 is not open";
        QTest::newRow("CAN2 was never opened") << "never opened" << "1,1000h,0h,unsigned32,error - CAN2 is not open";
        QTest::newRow("CAN1's link is lost") << "link lost" << "1,1000h,0h,unsigned32,error - CAN1 lost its link to the bus";
    }
    void aReadThatWasNotServedSaysWhy()
    {
        QFETCH(QString, cause);
        QFETCH(QString, answer);
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1 sdodelay=60"}), qPrintable(rig.sim.errorString()));
        GatewayRecorder loaderRecorder, scopeRecorder;
        if (cause == "download") {
            // The Scope waits for the channel too, and comes first.
            ZorModule *scope = qobject_cast<ZorModule *>(rig.addRequester("Scope", &scopeRecorder, "datalog")->parent());
            ZorModCanOpenGateway *g = rig.addRequester("Drive1", &loaderRecorder);
            ZorModule *loader = qobject_cast<ZorModule *>(g->parent());
            ZorMessage download(KM_INTERVIEW, KS_REQUEST,
                                "SDODownload:0:0:1,1f50h,1h,,0,0," + QString::fromLatin1(transferBytes(560).toHex()));
            download.setOrigin("Drive1");
            rig.send(download, loader);
            QVERIFY(rig.sim.waitForLine("^BUS c\\d+ t601821501f01", 5000).hasMatch());
            ZorMessage config(KM_DAQ_CONFIG, KS_REQUEST, samplingList(OthersObjects.mid(2), 50));
            config.setOrigin("Scope");
            rig.send(config, scope);
            // Its first poll waits for the channel (due at the next whole
            // second).
            const std::shared_ptr<ZorSdoChannels> channels = ZorSdoChannels::forBus(rig.canInterface());
            QVERIFY(GatewayRig::waitUntil(scopeRecorder, [&] { return channels->whyBusy(1, 0).contains("waits ahead"); }, 3000));
        } else if (cause == "never opened") {
            GatewayRecorder openerRecorder, node2Recorder;
            ZorModule *can2 = rig.addCanInterface("CAN2", &openerRecorder, false);
            QVERIFY(can2);
            ZorModule *node2 = qobject_cast<ZorModule *>(rig.addRequester("Node2", &node2Recorder, "node", can2)->parent());
            // The line's own time-out is long enough for the interface's
            // thread to take its first turn on a loaded machine: the read is
            // refused by the interface with its reason (KS_FAIL), not timed
            // out at the line's deadline (KS_TIMEOUT, no text).
            ZorMessage read(KM_INTERVIEW, KS_REQUEST, "SDOReadObject:5000:0:1,1000h,0h,unsigned32");
            read.setOrigin("Node2");
            rig.send(read, node2);
            ZorMessage answered;
            QVERIFY(GatewayRig::waitUntil(node2Recorder, [&] {
                answered = answerOf(node2Recorder, read);
                return answered.msgType() == KM_INTERVIEW;
            }, 10000));
            QCOMPARE(answered.msgState(), int(KS_FAIL));
            QCOMPARE(answered.data().toString().section(':', 4), answer);
            return;
        } else if (cause == "link lost") {
            QVERIFY(rig.sim.command("DROP refuse"));
            // Once the interface's status report has found it lost.
            QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] {
                return ZorEnabledDrives::bus(rig.canInterface()) == ZorEnabledDrives::Bus::Lost;
            }, 5000));
        } else {
            ZorMessage close(KM_COMM_CLOSE, KS_REQUEST);
            close.setOrigin("Node1");
            rig.send(close);
            ZorMessage closed;
            QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] {
                closed = answerOf(rig.fromGateway, close);
                return closed.msgType() == KM_COMM_CLOSE;
            }, 5000));
        }
        const ZorMessage read = rig.interview("SDOReadObject:300:0:1,1000h,0h,unsigned32");
        QCOMPARE(read.msgState(), int(KS_FAIL));
        QCOMPARE(read.data().toString().section(':', 4), answer);
        if (cause == "download") {
            // The download goes on to its end.
            QVERIFY(GatewayRig::waitUntil(loaderRecorder, [&] {
                const QList<ZorMessage> progress = loaderRecorder.ofType(KM_PROGRESS);
                return !progress.isEmpty() && progress.last().msgState() == KS_INFO && progress.last().data().toInt() == 100;
            }, 15000));
            QCOMPARE(loaderRecorder.ofType(KM_PROGRESS).last().msgState(), int(KS_INFO));
        }
    }

    // Criterion: a line of the requester whose download is under way (a
    // remote control's read sent while its own download runs) is served
    // once the download has ended, never refused without a reason.
    void aLineOfTheDownloadingRequesterIsServedAfterTheDownload_data()
    {
        QTest::addColumn<int>("transfer");
        QTest::addColumn<QString>("line");
        QTest::newRow("segmented download, a read") << int(SegmentedDownload) << "SDOReadObject:3000:0:1,1000h,0h,unsigned32";
        QTest::newRow("program download, a read") << int(ProgramDownload) << "SDOReadObject:3000:0:1,1000h,0h,unsigned32";
        QTest::newRow("segmented download, a write") << int(SegmentedDownload) << "SDOWriteObject:3000:0:1,2001h,0h,unsigned16,7";
    }
    void aLineOfTheDownloadingRequesterIsServedAfterTheDownload()
    {
        QFETCH(int, transfer);
        QFETCH(QString, line);
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1 sdodelay=20"}), qPrintable(rig.sim.errorString()));
        GatewayRecorder recorder;
        ZorModCanOpenGateway *g = rig.addRequester("Remote", &recorder);
        ZorModule *remote = qobject_cast<ZorModule *>(g->parent());
        const QString hex = QString::fromLatin1(transferBytes(560).toHex());
        ZorMessage download(KM_INTERVIEW, KS_REQUEST, transferLine(Transfer(transfer), hex, 8000));
        download.setOrigin("Remote");
        const int mark = rig.sim.mark();
        rig.send(download, remote);
        rig.sim.setCursor(mark);
        QVERIFY(rig.sim.waitForLine("^BUS c\\d+ t6018(21|c.)501f01", 5000).hasMatch());
        ZorMessage request(KM_INTERVIEW, KS_REQUEST, line);
        request.setOrigin("Remote");
        rig.send(request, remote);
        ZorMessage answered, loaded;
        QVERIFY(GatewayRig::waitUntil(recorder, [&] {
            answered = answerOf(recorder, request);
            loaded = answerOf(recorder, download);
            return answered.msgType() == KM_INTERVIEW && loaded.msgType() == KM_INTERVIEW;
        }, 20000));
        QVERIFY2(loaded.msgState() == KS_ANSWER, qPrintable(loaded.toString()));
        QVERIFY2(answered.msgState() == KS_ANSWER, qPrintable(answered.toString()));
        // After the download's end on the bus.
        QVERIFY(rig.sim.command("PING"));
        const QStringList lines = rig.sim.lines().mid(mark);
        const QRegularExpression own("^BUS c\\d+ t6018(40001000|2b012000)");
        int last = -1, asked = -1;
        for (int i = 0; i < lines.size(); ++i) {
            if (own.match(lines.at(i)).hasMatch())
                asked = asked < 0 ? i : asked;
            else if (lines.at(i).contains(QRegularExpression("^BUS c\\d+ t6018")))
                last = i;
        }
        QVERIFY2(asked > last && last >= 0, qPrintable(lines.mid(qMax(0, asked - 3), 6).join(" | ")));
    }

    // Criterion: the abort of a download is served at once, whatever lines
    // (of its own requester or of another client of the same module) wait
    // behind the download; those are served after the download has ended,
    // each once. Two remote clients come through one Remote module; node 1
    // answers 60 ms late, so that the download is under way when the read
    // and then the abort come.
    void aDownloadsAbortIsServedAtOnceWhateverWaitsBehindIt_data()
    {
        QTest::addColumn<int>("transfer");
        QTest::addColumn<QString>("reader");
        QTest::newRow("segmented download, its requester's read waits") << int(SegmentedDownload) << "network:pa";
        QTest::newRow("segmented download, another client's read waits") << int(SegmentedDownload) << "network:pb";
        QTest::newRow("program download, its requester's read waits") << int(ProgramDownload) << "network:pa";
        QTest::newRow("program download, another client's read waits") << int(ProgramDownload) << "network:pb";
    }
    void aDownloadsAbortIsServedAtOnceWhateverWaitsBehindIt()
    {
        QFETCH(int, transfer);
        QFETCH(QString, reader);
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1 sdodelay=60"}), qPrintable(rig.sim.errorString()));
        GatewayRecorder recorder;
        ZorModule *remote = qobject_cast<ZorModule *>(rig.addRequester("Remote", &recorder)->parent());
        const auto lineOf = [](const QString &requester, const QString &text) {
            ZorMessage m(KM_INTERVIEW, KS_REQUEST, text);
            m.setRequester(requester);
            return m;
        };
        const ZorMessage download
            = lineOf("network:pa", transferLine(Transfer(transfer), QString::fromLatin1(transferBytes(3000).toHex()), 8000));
        rig.send(download, remote);
        const QString segment = transfer == SegmentedDownload ? "^BUS c\\d+ t6018[01]" : "^BUS c\\d+ t6018(0[1-9a-f]|[1-7])";
        QVERIFY(rig.sim.waitForLine(segment, 5000).hasMatch());
        const ZorMessage read = lineOf(reader, "SDOReadObject:3000:0:1,2001h,0h,unsigned16");
        rig.send(read, remote);
        // The read is offered to the gateway and waits; a few exchanges on.
        for (int i = 0; i < 3; ++i)
            QVERIFY(rig.sim.waitForLine("^BUS n\\d+ t5818", 5000).hasMatch());
        const int mark = rig.sim.mark();
        const ZorMessage abort = lineOf("network:pa", "SDOAbortDownload:5000:0:1,1f50h,1h");
        rig.send(abort, remote);
        rig.sim.setCursor(mark);
        QVERIFY(rig.sim.waitForLine("^BUS c\\d+ t601880501f0100000008$", 5000).hasMatch());
        // Within the exchange under way: the node answered at most once
        // between the abort's arrival and its frame.
        const QStringList meanwhile = rig.sim.lines().mid(mark);
        QVERIFY2(meanwhile.filter(QRegularExpression("^BUS n\\d+ t5818")).size() <= 1, qPrintable(meanwhile.join(" | ")));
        ZorMessage readAnswer, abortAnswer;
        QVERIFY(GatewayRig::waitUntil(recorder, [&] {
            readAnswer = answerOf(recorder, read);
            abortAnswer = answerOf(recorder, abort);
            return readAnswer.msgType() == KM_INTERVIEW && abortAnswer.msgType() == KM_INTERVIEW;
        }, 10000));
        QCOMPARE(abortAnswer.msgState(), int(KS_ANSWER));
        QVERIFY2(readAnswer.msgState() == KS_ANSWER
                     && QRegularExpression("^1,2001h,0h,unsigned16,\\d+$").match(readAnswer.data().toString().section(':', 4).trimmed()).hasMatch(),
                 qPrintable(readAnswer.data().toString()));
        // The abort was answered first (not at its own time-out), the read
        // once, and the download ended aborted.
        int readAnswers = 0, abortAt = -1, readAt = -1;
        const QList<ZorMessage> answers = recorder.ofType(KM_INTERVIEW);
        for (int i = 0; i < answers.size(); ++i) {
            const ZorMessage &m = answers.at(i);
            if (m.isRequest() || m.msgState() == KS_WAITING)
                continue;
            if (m == read) {
                readAnswers += 1;
                readAt = i;
            } else if (m == abort && abortAt < 0) {
                abortAt = i;
            }
        }
        QCOMPARE(readAnswers, 1);
        QVERIFY(abortAt < readAt);
        const QList<ZorMessage> progress = recorder.ofType(KM_PROGRESS);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().msgState(), int(KS_FAIL));
        QCOMPARE(progress.last().data().toString(), QStringLiteral("aborted"));
        // The read went to the node after the abort.
        rig.sim.setCursor(mark);
        QVERIFY(rig.sim.waitForLine("^BUS c\\d+ t601880501f01", 1000).hasMatch());
        QVERIFY(rig.sim.waitForLine("^BUS c\\d+ t60184001200000", 5000).hasMatch());
    }

    // Criterion: a block's answer is awaited for the line's time-out after
    // the block has had its time on the bus. At 20 kbit/s a block of 127
    // segments takes about 0.8 s on the bus, and the node answers 300 ms
    // late: a program download whose lines time out after 1 s completes.
    void aBlockOnASlowBusHasItsBusTimeBeforeItsAnswerIsDue()
    {
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1 sdodelay=300"}), qPrintable(rig.sim.errorString()));
        ZorMessage close(KM_COMM_CLOSE, KS_REQUEST);
        rig.send(close);
        QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] { return answerOf(rig.fromGateway, close).msgType() == KM_COMM_CLOSE; }, 5000));
        ZorMessage baud(KM_COMM_SET_BAUD, KS_REQUEST, QStringLiteral("20K"));
        rig.send(baud);
        QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] { return answerOf(rig.fromGateway, baud).msgState() == KS_ANSWER; }, 5000));
        QVERIFY(rig.sim.command("BITRATE 20000"));
        QVERIFY(rig.sim.command("TIMING on"));
        ZorMessage open(KM_COMM_OPEN, KS_REQUEST);
        rig.send(open);
        QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] { return answerOf(rig.fromGateway, open).msgState() == KS_ANSWER; }, 5000));
        GatewayRecorder recorder;
        ZorModCanOpenGateway *g = rig.addRequester("Drive1", &recorder);
        g->setTiming(ZorModCanOpenGateway::DownloadLineTimeout, 1000);
        ZorModule *loader = qobject_cast<ZorModule *>(g->parent());
        // Two whole blocks, in one chunk.
        ZorMessage download(KM_INTERVIEW, KS_REQUEST,
                            "SDODownload:0:0:1,1f50h,1h,b,0,0," + QString::fromLatin1(transferBytes(2 * 127 * 7).toHex()));
        download.setOrigin("Drive1");
        rig.send(download, loader);
        ZorMessage end;
        QVERIFY(GatewayRig::waitUntil(recorder, [&] {
            const QList<ZorMessage> progress = recorder.ofType(KM_PROGRESS);
            end = progress.isEmpty() ? ZorMessage() : progress.last();
            return end.msgState() == KS_FAIL || (end.msgState() == KS_INFO && end.data().toInt() == 100);
        }, 20000));
        QVERIFY2(end.msgState() == KS_INFO, qPrintable(end.toString()));
    }

    // Criterion: a served line is failed as busy only when another transfer
    // kept its node's channel past the line's time; answers the node owes to
    // requests nobody waits for end by themselves (one answer wait at most),
    // and a line that meets them waits for them. Node 1 leaves a request
    // unanswered (it is silent for it), then answers again: a read whose
    // time-out (1 s) is shorter than what is left of the owed wait (the
    // gateways' poll time-out, 3 s here, so that a slow machine's own delays
    // stay inside the read's time-out) is answered with the node's value,
    // not as busy.
    void aReadWaitsForTheAnswersItsNodeOwes_data()
    {
        QTest::addColumn<QString>("owed");
        QTest::newRow("another module's read given up at its time-out") << "given up";
        QTest::newRow("another client's read on the bus") << "client";
        QTest::newRow("a removed module's read on the wire") << "removed";
    }
    void aReadWaitsForTheAnswersItsNodeOwes()
    {
        QFETCH(QString, owed);
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1"}), qPrintable(rig.sim.errorString()));
        const std::shared_ptr<ZorSdoChannels> channels = ZorSdoChannels::forBus(rig.canInterface());
        QVERIFY(rig.sim.command("NODE SET 1 silent=1"));
        GatewayRecorder recorder;
        ZorModCanOpenGateway *otherGateway = rig.addRequester("Node2", &recorder);
        ZorModule *other = qobject_cast<ZorModule *>(otherGateway->parent());
        for (ZorModCanOpenGateway *g : {rig.gateway(), otherGateway})
            g->setTiming(ZorModCanOpenGateway::SamplePollTimeout, 3000);
        channels->setAnswerWaitMs(3000);   // as the gateways set it at their next cycle
        if (owed == "client") {
            QVERIFY(rig.sim.command("INJECT t60184018100100000000"));
        } else {
            const int mark = rig.sim.mark();
            ZorMessage read(KM_INTERVIEW, KS_REQUEST,
                            QStringLiteral("SDOReadObject:%1:0:1,1018h,1h,unsigned32").arg(owed == "removed" ? 5000 : 100));
            read.setOrigin("Node2");
            rig.send(read, other);
            rig.sim.setCursor(mark);
            QVERIFY(rig.sim.waitForLine("^BUS c\\d+ t60184018100100000000", 5000).hasMatch());
            if (owed == "removed")
                other->disconnectSlave(rig.canInterface());
            else
                QVERIFY(GatewayRig::waitUntil(recorder, [&] { return answerOf(recorder, read).msgState() == KS_TIMEOUT; }, 5000));
        }
        QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] { return channels->owedWaitMs(1, 0) > 1000; }, 3000));
        QVERIFY(rig.sim.command("NODE SET 1 silent=0"));
        const ZorMessage read = rig.interview("SDOReadObject:1000:0:1,1000h,0h,unsigned32", 10000);
        QVERIFY2(read.msgState() == KS_ANSWER
                     && QRegularExpression("^1,1000h,0h,unsigned32,\\d+$").match(read.data().toString().section(':', 4).trimmed()).hasMatch(),
                 qPrintable(read.data().toString()));
    }

    // Criterion: a network gateway that stalls while it keeps its connection
    // (its process not scheduled for a while) holds our requests and the
    // node's answers, and delivers them in order when it goes on; a read
    // given up meanwhile leaves its answer to no one, and every read whose
    // request goes out after the stall gets its own answer, none shifted.
    // Node 1's reads of objects of distinct values, queued at once; the
    // gateway stalls for 3 s (several answer waits). Rows: where the first
    // read stands when it stalls, and another module reading the node too
    // (its reads wait for the answers owed, and may be answered busy).
    void aStalledGatewayShiftsNoAnswer_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("echoed");
        QTest::addColumn<int>("othersReads");
        // Reads given up at a short time-out: more of them than the node
        // ever owes otherwise.
        QTest::newRow("its request reaches the gateway") << "1 extra=32" << 250 << false << 0;
        QTest::newRow("its request is on the bus, the node answers late") << "1 extra=32 sdodelay=300" << 1000 << true << 0;
        QTest::newRow("another module reads the node too") << "1 extra=32" << 250 << false << 6;
    }
    void aStalledGatewayShiftsNoAnswer()
    {
        QFETCH(QString, node);
        QFETCH(int, timeoutMs);
        QFETCH(bool, echoed);
        QFETCH(int, othersReads);
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", node}), qPrintable(rig.sim.errorString()));
        GatewayRecorder recorder;
        ZorModule *other = othersReads ? qobject_cast<ZorModule *>(rig.addRequester("Node2", &recorder)->parent())
                                       : nullptr;
        if (!echoed)
            QVERIFY(rig.sim.command("WHEN ^RX\\s\\d+\\s\\S*t6018400030000 STALL 3000"));
        const int mark = rig.sim.mark();
        // 3000h.. each hold their own index: Node1 reads the first 24,
        // Node2 those after.
        const auto readOf = [&](int i, int ms) {
            ZorMessage read(KM_INTERVIEW, KS_REQUEST,
                            QStringLiteral("SDOReadObject:%1:0:1,%2h,0h,unsigned32").arg(ms).arg(0x3000 + i, 0, 16));
            read.setOrigin(i < 24 ? "Node1" : "Node2");
            rig.send(read, i < 24 ? nullptr : other);
            return read;
        };
        QList<ZorMessage> reads, othersOwn;
        for (int i = 0; i < 24; ++i) {
            reads << readOf(i, timeoutMs);
            if (i < othersReads)
                othersOwn << readOf(24 + i, 1000);
        }
        if (echoed) {
            // Its echo is on its way (written before the line is logged);
            // the node's answer comes 300 ms later, in the stall.
            rig.sim.setCursor(mark);
            QVERIFY(rig.sim.waitForLine("^BUS c\\d+ t6018400030000", 5000).hasMatch());
            QVERIFY(rig.sim.command("STALL 3000", nullptr, 10000));
        }
        QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] {
            const auto answered = [](const GatewayRecorder &by, const QList<ZorMessage> &requests) {
                return std::all_of(requests.cbegin(), requests.cend(), [&](const ZorMessage &read) {
                    return answerOf(by, read).msgType() == KM_INTERVIEW;
                });
            };
            return answered(rig.fromGateway, reads) && answered(recorder, othersOwn);
        }, 60000));
        // Timed out (or, with another module, answered busy) while the
        // gateway stalled; each its own value after.
        int given = 0;
        QStringList wrong;
        const auto check = [&](const ZorMessage &answer, int i, bool leading) {
            const QString value = answer.data().toString().section(':', 4).trimmed();
            const QString own = QStringLiteral("1,%1h,0h,unsigned32,%2").arg(0x3000 + i, 0, 16).arg(0x3000 + i);
            const bool busy = answer.msgState() == KS_FAIL && ZorSdoChannels::isBusyText(answer.data().toString());
            if (answer.msgState() == KS_ANSWER && value == own)
                return false;
            if ((answer.msgState() == KS_TIMEOUT || (busy && othersReads)) && leading)
                return true;
            wrong << QStringLiteral("%1: %2 (%3)").arg(own, answer.data().toString().trimmed(),
                                                       ZorMessage::msgStateName(answer.msgState()));
            return false;
        };
        for (int i = 0; i < reads.size(); ++i) {
            if (check(answerOf(rig.fromGateway, reads.at(i)), i, given == i || othersReads))
                ++given;
        }
        for (int i = 0; i < othersOwn.size(); ++i)
            check(answerOf(recorder, othersOwn.at(i)), 24 + i, true);
        QVERIFY2(given > 1 && given < reads.size() - 3, qPrintable(QString::number(given)));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
    }
};

ZOR_TEST(TestSdoChannelHold)
#include "tst_sdochannelhold.moc"
