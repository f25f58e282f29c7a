// Cyclic sampling on the wire: SDO polls of a simulated node's object and
// values taken from its TPDO, delivered as KM_DAQ_DATA lines, until the
// sampling is cancelled.
#include "gatewayrig.h"
#include "zortest.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// The frames of node 1's SDO channel (601h from the gateways, 581h from the
// node) in bus order, as "q <bytes>" and "a <bytes>".
QStringList channelOfNode1(const SimGateway &sim)
{
    QStringList frames;
    const QRegularExpression line("^BUS \\S+ t(601|581)8([0-9a-f]{16})$");
    for (const QString &l : sim.lines()) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch())
            frames << (m.captured(1) == "601" ? "q " : "a ") + m.captured(2);
    }
    return frames;
}

// Empty when the channel carried one transfer at a time: every request
// answered before the next, and no poll inside a segmented transfer of
// 2006h; else what went wrong.
QString interleaving(const QStringList &frames)
{
    bool inTransfer = false, lastSegmentSent = false, awaiting = false;
    for (int i = 0; i < frames.size(); ++i) {
        const QString &f = frames.at(i);
        const int command = f.mid(2, 2).toInt(nullptr, 16);
        if (f.startsWith("q ")) {
            if (awaiting)
                return QStringLiteral("request %1 before the answer to the one before").arg(i);
            awaiting = true;
            const bool poll = command == 0x40 && (f.mid(4, 6) == "646000" || f.mid(4, 6) == "416000");
            if (poll && inTransfer)
                return QStringLiteral("poll %1 inside a transfer").arg(i);
            if ((command == 0x21 || command == 0x40) && f.mid(4, 6) == "062000")
                inTransfer = true;
            if (inTransfer && (command & 0xe0) == 0x00)
                lastSegmentSent = command & 1;
        } else {
            awaiting = false;
            if (!inTransfer)
                continue;
            // The last segment of a write answered, or the last one of a
            // read received, or an abort.
            if ((lastSegmentSent && (command & 0xe0) == 0x20) || ((command & 0xe0) == 0x00 && (command & 1))
                || command == 0x80)
                inTransfer = lastSegmentSent = false;
        }
    }
    return QString();
}

ZorMessage configure(GatewayRig &rig, const QString &text)
{
    ZorMessage config(KM_DAQ_CONFIG, KS_REQUEST, text);
    config.setOrigin("Node1");
    rig.send(config);
    return config;
}

} // namespace

class TestCanOpenSampling : public QObject
{
    Q_OBJECT
private slots:
    void softwareSamplingPollsByScheduleUntilCancelled()
    {
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1"}), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.sim.command("NODE PUT 1 6064 0 10 27 00 00"));   // 10000
        rig.markBus();
        const QDateTime configured = QDateTime::currentDateTime();
        const ZorMessage config = configure(rig, "001.6064h.00h,pos,integer32,1,100\n");

        const ZorMessage answer = rig.waitFor(KM_DAQ_CONFIG);
        QCOMPARE(answer, config);
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QCOMPARE(answer.data().toString(), QStringLiteral("001.6064h.00h,pos,integer32,Software,100\n"));

        QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] { return rig.fromGateway.sampleLines().size() >= 3; }, 5000));
        const QRegularExpression line("^001\\.6064h\\.00h,(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}),10000$");
        QDateTime first;
        for (const QString &sample : rig.fromGateway.sampleLines()) {
            const QRegularExpressionMatch m = line.match(sample);
            QVERIFY2(m.hasMatch(), qPrintable(sample));
            if (!first.isValid())
                first = QDateTime::fromString(m.captured(1), "yyyy-MM-dd hh:mm:ss.zzz");
        }
        // The first poll waits for the next whole second after the first.
        QDateTime start = configured.addSecs(1);
        start = start.addMSecs(-start.time().msec());
        QVERIFY2(first >= start, qPrintable(first.toString("hh:mm:ss.zzz") + " < " + start.toString("hh:mm:ss.zzz")));
        const QStringList polls = rig.sentFrames();
        QVERIFY(polls.size() >= 3);
        QCOMPARE(polls.filter("t60184064600000000000").size(), polls.size());

        // Lines are served while sampling.
        QCOMPARE(rig.interview("SDOReadObject:1000:0:1,1000h,0h,unsigned32").msgState(), int(KS_ANSWER));

        // Cancelled: no answer, no more polls.
        ZorMessage cancel(KM_DAQ_CONFIG, KS_CANCEL);
        cancel.setOrigin("Node1");
        rig.send(cancel);
        QCOMPARE(rig.interview("SDOReadObject:1000:0:1,1000h,0h,unsigned32").msgState(), int(KS_ANSWER));
        rig.markBus();
        QTest::qWait(300);   // three sampling periods
        QCOMPARE(rig.sentFrames(), QStringList());
        QCOMPARE(rig.fromGateway.ofType(KM_DAQ_CONFIG).size(), 1);
    }

    // Two objects of node 1 sampled every 20 ms while 50 visible strings
    // are written to it and each read back, by the sampling requester itself or
    // by a second requester with its own gateway: transfers and polls take
    // turns on the node's SDO channel, every transfer ends with the right
    // value, and the samples keep coming, all right.
    void transfersWhileSampling_data()
    {
        QTest::addColumn<bool>("otherRequester");
        QTest::newRow("same requester") << false;
        QTest::newRow("other requester") << true;
    }

    void transfersWhileSampling()
    {
        QFETCH(bool, otherRequester);
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1"}), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.sim.command("NODE PUT 1 6064 0 10 27 00 00"));   // 10000
        configure(rig, "001.6064h.00h,pos,integer32,1,20\n001.6041h.00h,sw,unsigned16,1,20\n");
        QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] { return rig.fromGateway.sampleLines().size() >= 4; }, 5000));

        GatewayRecorder other;
        ZorModule *requester = rig.requester();
        GatewayRecorder *recorder = &rig.fromGateway;
        if (otherRequester) {
            ZorModCanOpenGateway *g = rig.addRequester("Node2", &other);
            QVERIFY(g);
            requester = qobject_cast<ZorModule *>(g->parent());
            recorder = &other;
        }
        const int before = rig.fromGateway.sampleLines().size();
        for (int i = 0; i < 50; ++i) {
            const QString text = QStringLiteral("round %1 of a string that takes several segments").arg(i);
            const ZorMessage write = rig.interviewFrom(
                requester, *recorder, "SDOWriteObject:2000:0:1,2006h,0h,visible_string," + text);
            QVERIFY2(write.msgState() == KS_ANSWER, qPrintable(write.toString()));
            QVERIFY(write.data().toString().endsWith(":1,2006h,0h,ok"));
            const ZorMessage read = rig.interviewFrom(requester, *recorder,
                                                      "SDOReadObject:2000:0:1,2006h,0h,visible_string");
            QVERIFY2(read.msgState() == KS_ANSWER, qPrintable(read.toString()));
            QVERIFY(read.data().toString().endsWith(":1,2006h,0h,visible_string," + text));
        }
        QCOMPARE(QString::fromLatin1(rig.sim.nodeValue(1, 0x2006, 0)),
                 QStringLiteral("round 49 of a string that takes several segments"));
        QVERIFY(rig.fromGateway.sampleLines().size() > before);
        for (const QString &sample : rig.fromGateway.sampleLines()) {
            QVERIFY2((sample.startsWith("001.6064h.00h,") && sample.endsWith(",10000"))
                         || (sample.startsWith("001.6041h.00h,") && sample.endsWith(",592")),
                     qPrintable(sample));
        }
        QCOMPARE(interleaving(channelOfNode1(rig.sim)), QString());
    }

    // A poll decides the node's answer by what it asked, object and
    // command: it takes the expedited answer of its object only, with the
    // type's size or none, whether or not the reserved bit 4 of its command
    // is set (as common client stacks read it), and gives the value exactly
    // (a real32 from its four bytes). Any other answer ends it at once, with
    // its sample marked failed with the reason (no value): one it cannot
    // take is aborted on the bus, so that the node leaves the upload; the
    // node's abort is its refusal only when it names the polled object, one
    // naming another object fails as another object's answer does. Silence
    // ends it by its time-out. Meanwhile the node's other object keeps its
    // rate, and the user's next read of that node works.
    void pollAnswers_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("form");    // NODE FORM of 6064h, or "silent"
        QTest::addColumn<QString>("sample");  // after the time stamp
        QTest::addColumn<QString>("abort");   // the poll's abort frame, empty: none
        QTest::newRow("53h: four bytes, the reserved bit set")
            << "integer32" << "raw=53646000ffffff7f" << "2147483647" << "";
        QTest::newRow("52h: no size, the reserved bit set")
            << "unsigned32" << "raw=52646000ffffffff" << "4294967295" << "";
        QTest::newRow("5Bh: two bytes, the reserved bit set")
            << "unsigned16" << "raw=5b64600034120000" << "4660" << "";
        QTest::newRow("5Fh: one byte, the reserved bit set")
            << "integer8" << "raw=5f646000fe000000" << "-2" << "";
        QTest::newRow("4Eh: no size, n not zero") << "integer32" << "raw=4e6460002a000000" << "42" << "";
        QTest::newRow("53h: four bytes for unsigned16")
            << "unsigned16" << "raw=53646000ffffff7f"
            << "nan,error code 06070010h (the node answered 4 bytes for unsigned16)" << "t60188064600010000706";
        QTest::newRow("real32") << "real32" << "raw=436460000000c03f" << "1.5" << "";
        QTest::newRow("real32 without size") << "real32" << "raw=42646000cdcccc3d" << "0.1" << "";
        QTest::newRow("real32 not a number") << "real32" << "raw=436460000000c07f" << "nan" << "";
        QTest::newRow("two bytes for real32")
            << "real32" << "raw=4b64600000000000"
            << "nan,error code 06070010h (the node answered 2 bytes for real32)" << "t60188064600010000706";
        QTest::newRow("answered segmented")
            << "integer32" << "segmented"
            << "nan,error code 05040001h (the node answered the poll segmented and a poll takes one frame)"
            << "t60188064600001000405";
        QTest::newRow("four bytes for unsigned16")
            << "unsigned16" << "expedited"
            << "nan,error code 06070010h (the node answered 4 bytes for unsigned16)" << "t60188064600010000706";
        QTest::newRow("an unknown command specifier")
            << "integer32" << "raw=e064600000000000"
            << "nan,error code 05040001h (the node answered the poll with command e0h)" << "t60188064600001000405";
        QTest::newRow("another object's answer with the poll's command")
            << "integer32" << "raw=4300200078563412"
            << "nan,error code 06040043h (the node's answer names object 2000h subindex 0h)"
            << "t60188064600043000406";
        QTest::newRow("an abort naming another object")
            << "integer32" << "raw=8000200000000206"
            << "nan,error code 06040043h (the node's abort 06020000h names object 2000h subindex 0h)"
            << "t60188064600043000406";
        QTest::newRow("the node's own abort")
            << "integer32" << "raw=8064600000000206" << "nan,error code 06020000h" << "";
        QTest::newRow("silence")
            << "integer32" << "silent"
            << "nan,error code 05040000h (the node did not answer the poll within 500 ms)" << "";
    }

    void pollAnswers()
    {
        QFETCH(QString, type);
        QFETCH(QString, form);
        QFETCH(QString, sample);
        QFETCH(QString, abort);
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1"}), qPrintable(rig.sim.errorString()));
        const bool silent = form == "silent";
        QVERIFY(rig.sim.command(silent ? QStringLiteral("NODE SET 1 silent=1") : "NODE FORM 1 6064 0 " + form));
        rig.markBus();
        // With a silent node its other object has nothing to keep.
        configure(rig, "001.6064h.00h,pos," + type + ",1,100\n"
                           + (silent ? QString() : QStringLiteral("001.6041h.00h,sw,unsigned16,1,100\n")));
        const QRegularExpression line("^001\\.(6064|6041)h\\.00h,(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}),(.*)$");
        QList<QDateTime> statusTimes;
        int failed = 0;
        const auto tally = [&] {
            statusTimes.clear();
            failed = 0;
            for (const QString &s : rig.fromGateway.sampleLines()) {
                const QRegularExpressionMatch m = line.match(s);
                if (!m.hasMatch())
                    return false;
                if (m.captured(1) == "6064")
                    ++failed;
                else
                    statusTimes << QDateTime::fromString(m.captured(2), "yyyy-MM-dd hh:mm:ss.zzz");
            }
            return true;
        };
        QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] { return !tally() || failed >= 5; }, 8000));
        for (const QString &s : rig.fromGateway.sampleLines()) {
            const QRegularExpressionMatch m = line.match(s);
            QVERIFY2(m.hasMatch(), qPrintable(s));
            QCOMPARE(m.captured(3), m.captured(1) == "6064" ? sample : QStringLiteral("592"));
        }
        if (!silent) {
            // Every 100 ms step had its poll of 6041h (a poll that waited
            // for a time-out would have taken five of them); a slack of
            // half the steps for a loaded machine.
            QVERIFY(statusTimes.size() >= 2);
            const qint64 span = statusTimes.first().msecsTo(statusTimes.last());
            QVERIFY2(statusTimes.size() - 1 >= span / 200,
                     qPrintable(QStringLiteral("%1 samples in %2 ms").arg(statusTimes.size()).arg(span)));
        }
        const QStringList sent = rig.sentFrames();
        if (abort.isEmpty())
            QCOMPARE(sent.filter(QRegularExpression("^t6018806460")), QStringList());
        else
            QVERIFY(sent.contains(abort));
        if (silent)
            QVERIFY(rig.sim.command("NODE SET 1 silent=0"));
        QCOMPARE(rig.interview("SDOReadObject:1000:0:1,1000h,0h,unsigned32").msgState(), int(KS_ANSWER));
    }

    // Polls that cannot reach the node: the CAN interface is closed (it
    // refuses them), or its link to the gateway is lost (they go nowhere).
    // Each is a failed sample that says so, never a silence of the node.
    void pollsThatCannotReachTheBus_data()
    {
        QTest::addColumn<QString>("cut");
        QTest::addColumn<QString>("reason");
        QTest::newRow("the interface closed") << "close" << "CAN1 is not open";
        QTest::newRow("the gateway's link dropped") << "drop" << "CAN1 lost its link to the bus";
    }

    void pollsThatCannotReachTheBus()
    {
        QFETCH(QString, cut);
        QFETCH(QString, reason);
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1"}), qPrintable(rig.sim.errorString()));
        configure(rig, "001.6064h.00h,pos,integer32,1,100\n");
        QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] { return rig.fromGateway.sampleLines().size() >= 2; }, 5000));
        const int before = rig.fromGateway.sampleLines().size();
        if (cut == "close")
            rig.send(ZorMessage(KM_COMM_CLOSE, KS_REQUEST));
        else
            QVERIFY(rig.sim.command("DROP refuse"));
        const auto failedAfterCut = [&] { return rig.fromGateway.sampleLines().mid(before).filter(",nan,"); };
        QVERIFY2(GatewayRig::waitUntil(rig.fromGateway, [&] { return failedAfterCut().size() >= 4; }, 5000),
                 qPrintable(rig.fromGateway.sampleLines().mid(before).join(" | ")));
        // A poll answered just before the cut may still give its value;
        // from the first failed one on, every one says what happened.
        const QStringList after = rig.fromGateway.sampleLines().mid(before);
        const QRegularExpression line("^001\\.6064h\\.00h,\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3},(.*)$");
        bool failing = false;
        for (const QString &sample : after) {
            const QRegularExpressionMatch m = line.match(sample);
            QVERIFY2(m.hasMatch(), qPrintable(sample));
            failing |= m.captured(1).startsWith("nan,");
            if (failing)
                QCOMPARE(m.captured(1), "nan," + reason);
        }
    }

    // An object is one object however a peer or a script spelt its id:
    // it is polled, sampled and named in the one form "001.60ffh.00h".
    void objectIdSpellings_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("upper-case hex digits") << "001.60FFh.00h";
        QTest::newRow("upper-case H") << "001.60ffH.00H";
        QTest::newRow("a leading zero more") << "0001.60ffh.00h";
        QTest::newRow("decimal subindex") << "001.60FFh.000";
    }

    void objectIdSpellings()
    {
        QFETCH(QString, id);
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1"}), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.sim.command("NODE PUT 1 60ff 0 20 03 00 00"));   // 800
        configure(rig, id + ",vel,integer32,1,100\n");
        const ZorMessage answer = rig.waitFor(KM_DAQ_CONFIG);
        QCOMPARE(answer.data().toString(), QStringLiteral("001.60ffh.00h,vel,integer32,Software,100\n"));
        QVERIFY2(GatewayRig::waitUntil(rig.fromGateway, [&] { return rig.fromGateway.sampleLines().size() >= 3; }, 5000),
                 qPrintable(rig.sentFrames().join(" ")));
        for (const QString &sample : rig.fromGateway.sampleLines())
            QVERIFY2(sample.startsWith("001.60ffh.00h,") && sample.endsWith(",800"), qPrintable(sample));
    }

    // A node that cannot answer all its objects within their interval (each
    // answer 30 ms late; a slow bus) has them polled in turn: every object
    // gets samples, the least sampled at least a third as many as the most.
    void overloadedNodeSamplesEveryObject_data()
    {
        QTest::addColumn<QStringList>("simArguments");
        QTest::addColumn<int>("objects");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("seconds");
        QTest::newRow("answers 30 ms late, 8 objects at 100 ms")
            << QStringList({"--node", "1 sdodelay=30"}) << 8 << 100 << 6;
        QTest::newRow("125 kbit/s, 24 objects at 50 ms")
            << QStringList({"--node", "1 extra=16", "--timing", "125000"}) << 24 << 50 << 4;
    }

    void overloadedNodeSamplesEveryObject()
    {
        QFETCH(QStringList, simArguments);
        QFETCH(int, objects);
        QFETCH(int, interval);
        QFETCH(int, seconds);
        GatewayRig rig;
        QVERIFY2(rig.start(simArguments), qPrintable(rig.sim.errorString()));
        const QStringList known = {"1000h.00h,unsigned32", "1001h.00h,unsigned8", "1014h.00h,unsigned32",
                                   "1017h.00h,unsigned16", "2000h.00h,unsigned8", "2001h.00h,unsigned16",
                                   "2002h.00h,unsigned32", "2005h.00h,integer32"};
        QString config;
        QStringList ids;
        for (int i = 0; i < objects; ++i) {
            const QString object = i < known.size() ? known.at(i)
                                                    : QStringLiteral("%1h.00h,unsigned32").arg(0x3000 + i - known.size(), 0, 16);
            ids << "001." + object.section(',', 0, 0);
            config += QStringLiteral("%1,o%2,%3,1,%4\n").arg(ids.last()).arg(i).arg(object.section(',', 1)).arg(interval);
        }
        configure(rig, config);
        QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] { return !rig.fromGateway.sampleLines().isEmpty(); }, 5000));
        rig.fromGateway.clear();
        GatewayRig::waitUntil(rig.fromGateway, [] { return false; }, seconds * 1000);
        const QStringList lines = rig.fromGateway.sampleLines();
        QCOMPARE(lines.filter(",nan,"), QStringList());
        QVERIFY2(shareProblem(lines, ids).isEmpty(), qPrintable(shareProblem(lines, ids)));
    }

    // A TPDO carries the value; nothing is polled for it. A real32 is its
    // four bytes.
    void tpdoSamplingTakesValuesFromProcessData_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("bytes");
        QTest::addColumn<QString>("value");
        QTest::newRow("integer32") << "integer32" << "d2 04 00 00" << "1234";
        QTest::newRow("real32") << "real32" << "00 00 80 be" << "-0.25";
    }

    void tpdoSamplingTakesValuesFromProcessData()
    {
        QFETCH(QString, type);
        QFETCH(QString, bytes);
        QFETCH(QString, value);
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "2 tpdo=20"}), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.sim.command("NODE PUT 2 60ff 0 " + bytes));
        // PDOs flow in operational state only.
        QCOMPARE(rig.interview("NmtModuleControl:0:0:2,1").msgState(), int(KS_ANSWER));
        QVERIFY(rig.sim.waitForLine("^BUS c\\d+ t00020102$").hasMatch());
        rig.markBus();
        configure(rig, "002.60ffh.00h,vel," + type + ",TPDO1.4.4,100\n");
        QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] { return rig.fromGateway.sampleLines().size() >= 1; }, 5000));
        // A remote request for the TPDO carries no value.
        QVERIFY(rig.sim.inject("r1828"));
        QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] { return rig.fromGateway.sampleLines().size() >= 3; }, 5000));
        for (const QString &sample : rig.fromGateway.sampleLines())
            QVERIFY2(sample.startsWith("002.60ffh.00h,") && sample.endsWith("," + value), qPrintable(sample));
        QCOMPARE(rig.sentFrames(), QStringList());
    }

    // Objects the poll cannot take stay in the confirmed list and are never
    // polled; the others beside them are.
    void objectsThatCannotBeSampledAreNotPolled()
    {
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1"}), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.sim.command("NODE PUT 1 2012 0 00 00 c0 3f"));   // 1.5
        rig.markBus();
        configure(rig, "001.2013h.00h,q,integer64,1,100\n001.2006h.00h,s,visible_string,1,100\n"
                       "001.2012h.00h,r,real32,1,100\n");
        QStringList confirmed = rig.waitFor(KM_DAQ_CONFIG).data().toString().split('\n', Qt::SkipEmptyParts);
        confirmed.sort();
        QCOMPARE(confirmed, QStringList({"001.2006h.00h,s,visible_string,Software,100",
                                         "001.2012h.00h,r,real32,Software,100",
                                         "001.2013h.00h,q,integer64,Software,100"}));
        QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] { return rig.fromGateway.sampleLines().size() >= 3; }, 5000));
        for (const QString &sample : rig.fromGateway.sampleLines())
            QVERIFY2(sample.startsWith("001.2012h.00h,") && sample.endsWith(",1.5"), qPrintable(sample));
        for (const QString &frame : rig.sentFrames())
            QCOMPARE(frame, QStringLiteral("t60184012200000000000"));
    }
};

ZOR_TEST(TestCanOpenSampling)
#include "tst_canopensampling.moc"
