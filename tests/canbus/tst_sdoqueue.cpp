// One node's SDO channel on the wire, shared by a data log's cyclic
// sampling that asks more of the node than it answers and by other modules
// (each with its own gateway on the same CAN interface): every request waits
// its turn and is answered, its time-out counting from the wire; several
// data logs take turns by object; whoever begins a transfer ends it (a
// sampling stopped or changed while a poll is out, a scan's probe).
#include "gatewayrig.h"
#include "zortest.h"

#include <QRegularExpression>
#include <QtTest>
#include <future>

namespace {

QStringList idsOf(const QStringList &objects, int node = 1)
{
    QStringList ids;
    for (const QString &object : objects)
        ids << QStringLiteral("%1.%2").arg(node, 3, 10, QLatin1Char('0')).arg(object.section(',', 0, 0));
    return ids;
}

// An interview of reads of node 1's objects, as a node module sends a list.
QString readLines(const QStringList &objects, int timeoutMs = 750)
{
    QString text = objects.size() > 1 ? QStringLiteral("OnErrorContinue\n") : QString();
    for (const QString &object : objects) {
        const QStringList f = object.section(',', 0, 0).split('.');
        text += QStringLiteral("SDOReadObject:%1:0:1,%2,%3,%4\n")
                    .arg(timeoutMs)
                    .arg(f.value(0), f.value(1), object.section(',', 1));
    }
    return text;
}

// The lines of an answered read interview that carry no value.
QStringList unreadLines(const ZorMessage &answer)
{
    QStringList bad;
    if (answer.msgState() != KS_ANSWER)
        bad << answer.toString();
    const QRegularExpression read("^SDOReadObject:.*:1,[0-9a-f]+h,[0-9a-f]+h,\\w+,\\d+$");
    for (const QString &line : answer.data().toString().split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("SDOReadObject") && !read.match(line).hasMatch())
            bad << line;
    }
    return bad;
}

// A requester of the rig's CAN interface with its gateway and recorder.
struct Peer
{
    GatewayRecorder recorder;
    ZorModCanOpenGateway *gateway = nullptr;
    ZorModule *module = nullptr;

    bool add(GatewayRig &rig, const QString &label, const QString &type = QStringLiteral("node"))
    {
        gateway = rig.addRequester(label, &recorder, type);
        module = gateway ? qobject_cast<ZorModule *>(gateway->parent()) : nullptr;
        return module;
    }
    ZorMessage send(GatewayRig &rig, int type, int state, const QString &data)
    {
        ZorMessage message(type, state, data);
        message.setOrigin(module->label());
        rig.send(message, module);
        return message;
    }
    // The answer to the request once it came (KM_UNDEFINED before).
    ZorMessage answerTo(const ZorMessage &request) const
    {
        for (const ZorMessage &m : recorder.ofType(request.msgType())) {
            if (m == request && m.msgState() != KS_WAITING && !m.isRequest())
                return m;
        }
        return ZorMessage();
    }
};

// The objects of node 1's upload requests on the bus from `from` on, in
// bus order ("1000h.00h").
QStringList uploadsOfNode1(SimGateway &sim, int from)
{
    sim.command(QStringLiteral("PING"));   // what came before is read
    const QRegularExpression request("^BUS \\S+ t60184[0-9a-f]([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})");
    QStringList objects;
    const QStringList lines = sim.lines();
    for (int i = from; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = request.match(lines.at(i));
        if (m.hasMatch())
            objects << QStringLiteral("%1%2h.%3h").arg(m.captured(2), m.captured(1), m.captured(3));
    }
    return objects;
}

// How many of `counted` came before each of `marks` since the last of
// `marks` or `starts` (none before the first of them).
QList<int> countsBetween(const QStringList &order, const QStringList &marks, const QStringList &counted,
                         const QStringList &starts = QStringList())
{
    QList<int> counts;
    int n = -1;
    for (const QString &object : order) {
        if (marks.contains(object)) {
            if (n >= 0)
                counts << n;
            n = 0;
        } else if (starts.contains(object)) {
            n = 0;
        } else if (n >= 0 && counted.contains(object)) {
            ++n;
        }
    }
    return counts;
}

QStringList objectsOf(const QStringList &list)
{
    QStringList objects;
    for (const QString &o : list)
        objects << o.section(',', 0, 0);
    return objects;
}

// Waits for node 1's next request on the bus from the simulator's mark on
// (a poll: command 40h of that object).
bool waitForPoll(GatewayRig &rig, const QString &indexBytes = QStringLiteral("...."))
{
    rig.markBus();   // what went on the bus before is read first
    rig.sim.setCursor(rig.busMarkIndex());
    return rig.sim.waitForLine("^BUS \\S+ t601840" + indexBytes, 5000).hasMatch();
}

} // namespace

class TestSdoQueue : public QObject
{
    Q_OBJECT
private slots:
    // Node 1 answers 60 ms late while a data log samples three of its
    // objects more often than it answers: two other modules read it at the
    // same time, each a list after the other. Every read is answered with
    // the node's value, each after at most one poll ahead of it (two: a
    // loaded machine's slack), the samples keep coming, none failed, and
    // every sampled object still gets a third of the most.
    void readsOfANodeASamplerKeepsBusyAreAnswered()
    {
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1 sdodelay=60"}), qPrintable(rig.sim.errorString()));
        Peer scope, monitor;
        QVERIFY(scope.add(rig, "Scope", "datalog"));
        QVERIFY(monitor.add(rig, "Monitor"));
        const QStringList sampled = {"1017h.00h,unsigned16", "2001h.00h,unsigned16", "2002h.00h,unsigned32"};
        scope.send(rig, KM_DAQ_CONFIG, KS_REQUEST, samplingList(sampled, 100));
        QVERIFY(GatewayRig::waitUntil(scope.recorder, [&] { return !scope.recorder.sampleLines().isEmpty(); }, 5000));

        const QStringList listed = {"1000h.00h,unsigned32", "1001h.00h,unsigned8", "1014h.00h,unsigned32",
                                    "1018h.01h,unsigned32"};
        const QString node1List = readLines(listed);
        const QString monitorList = readLines({"1018h.02h,unsigned32", "2000h.00h,unsigned8"});
        rig.markBus();
        for (int round = 0; round < 12; ++round) {
            ZorMessage node1(KM_INTERVIEW, KS_REQUEST, node1List);
            node1.setOrigin("Node1");
            rig.send(node1);
            const ZorMessage listed = monitor.send(rig, KM_INTERVIEW, KS_REQUEST, monitorList);
            ZorMessage a, b;
            QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] {
                for (const ZorMessage &m : rig.fromGateway.ofType(KM_INTERVIEW))
                    if (m == node1 && m.msgState() != KS_WAITING)
                        a = m;
                b = monitor.answerTo(listed);
                return a.msgType() == KM_INTERVIEW && b.msgType() == KM_INTERVIEW;
            }, 15000));
            QVERIFY2(unreadLines(a).isEmpty(), qPrintable(unreadLines(a).join(" | ")));
            QVERIFY2(unreadLines(b).isEmpty(), qPrintable(unreadLines(b).join(" | ")));
        }
        // Between two reads of one list (a list's first read opens it).
        QList<int> polls = countsBetween(uploadsOfNode1(rig.sim, rig.busMarkIndex()), objectsOf(listed).mid(1),
                                         objectsOf(sampled), objectsOf(listed).mid(0, 1));
        std::sort(polls.begin(), polls.end());
        QVERIFY2(!polls.isEmpty() && polls.last() <= 2,
                 qPrintable(QStringLiteral("up to %1 polls between two reads").arg(polls.value(polls.size() - 1))));
        const QStringList lines = scope.recorder.sampleLines();
        QCOMPARE(lines.filter(",nan,"), QStringList());
        QVERIFY2(shareProblem(lines, idsOf(sampled)).isEmpty(), qPrintable(shareProblem(lines, idsOf(sampled))));
    }

    // Two data logs sample one node more often than it answers, one eight
    // objects, the other one: they take turns by object, every object of
    // both gets at least a third of the most.
    void twoDataLogsShareANodeByObject()
    {
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1 sdodelay=30"}), qPrintable(rig.sim.errorString()));
        Peer scope, logger;
        QVERIFY(scope.add(rig, "Scope", "datalog"));
        QVERIFY(logger.add(rig, "Logger", "datalog"));
        const QStringList eight = {"1000h.00h,unsigned32", "1001h.00h,unsigned8", "1014h.00h,unsigned32",
                                   "1017h.00h,unsigned16", "2000h.00h,unsigned8", "2001h.00h,unsigned16",
                                   "2002h.00h,unsigned32", "2005h.00h,integer32"};
        const QStringList one = {"1018h.01h,unsigned32"};
        scope.send(rig, KM_DAQ_CONFIG, KS_REQUEST, samplingList(eight, 100));
        logger.send(rig, KM_DAQ_CONFIG, KS_REQUEST, samplingList(one, 100));
        QVERIFY(GatewayRig::waitUntil(scope.recorder, [&] {
            return !scope.recorder.sampleLines().isEmpty() && !logger.recorder.sampleLines().isEmpty();
        }, 5000));
        scope.recorder.clear();
        logger.recorder.clear();
        rig.markBus();
        GatewayRig::waitUntil(scope.recorder, [] { return false; }, 6000);
        const QStringList lines = scope.recorder.sampleLines() + logger.recorder.sampleLines();
        QCOMPARE(lines.filter(",nan,"), QStringList());
        // By object: the logger's object waits while the scope's, due longer,
        // are polled, about all eight of them each time.
        QList<int> between = countsBetween(uploadsOfNode1(rig.sim, rig.busMarkIndex()), objectsOf(one),
                                           objectsOf(eight));
        std::sort(between.begin(), between.end());
        QVERIFY2(!between.isEmpty() && between.first() >= 4,
                 qPrintable(QStringLiteral("as few as %1 polls of the scope's objects between two of the "
                                           "logger's").arg(between.value(0))));
        QVERIFY2(shareProblem(lines, idsOf(eight + one)).isEmpty(),
                 qPrintable(shareProblem(lines, idsOf(eight + one))));
    }

    // The list of a running sampling changes eight times, each time while
    // a poll of an object it drops is out: that poll ends without a sample
    // (its node answered it), and no sample of the new list fails.
    void aListChangeFailsNoSampleTheNodeAnswered()
    {
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1 sdodelay=60"}), qPrintable(rig.sim.errorString()));
        Peer scope;
        QVERIFY(scope.add(rig, "Scope", "datalog"));
        const QList<QStringList> lists = {{"1000h.00h,unsigned32", "1001h.00h,unsigned8"},
                                          {"1017h.00h,unsigned16", "2001h.00h,unsigned16"}};
        for (int change = 0; change <= 8; ++change) {
            if (change > 0)
                QVERIFY2(waitForPoll(rig), "no poll went out");
            scope.send(rig, KM_DAQ_CONFIG, KS_REQUEST, samplingList(lists.at(change % 2), 100));
        }
        // The last list's objects come in.
        const QStringList last = idsOf(lists.at(0));
        QVERIFY(GatewayRig::waitUntil(scope.recorder, [&] {
            const QStringList lines = scope.recorder.sampleLines();
            return !lines.filter(last.first()).isEmpty() && !lines.filter(last.last()).isEmpty();
        }, 5000));
        QCOMPARE(scope.recorder.sampleLines().filter(",nan,"), QStringList());
    }

    // The sampling stops while a poll of an object the node answers
    // segmented is out: the node's answer comes after the stop, and the
    // upload it opened is aborted before anyone else's request reaches the
    // node, so the next read of another module is answered. The data log's
    // stop four times; the program's end (every gateway ends its sampling
    // before the modules go), which ends it for good.
    void aStopAbortsTheUploadAPollLeftOpen_data()
    {
        QTest::addColumn<bool>("programEnds");
        QTest::addColumn<int>("rounds");
        QTest::newRow("the data log's stop") << false << 4;
        QTest::newRow("the program's end") << true << 1;
    }
    void aStopAbortsTheUploadAPollLeftOpen()
    {
        QFETCH(bool, programEnds);
        QFETCH(int, rounds);
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1 sdodelay=60"}), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.sim.command("NODE FORM 1 6064 0 segmented"));
        Peer scope;
        QVERIFY(scope.add(rig, "Scope", "datalog"));
        for (int round = 0; round < rounds; ++round) {
            scope.send(rig, KM_DAQ_CONFIG, KS_REQUEST, samplingList({"6064h.00h,integer32"}, 100));
            QVERIFY2(waitForPoll(rig, "6460"), "no poll went out");
            const int stoppedAt = rig.sim.mark();
            if (programEnds) {
                // From the window's thread, while the host (this thread
                // here) goes on carrying the modules' messages.
                std::future<bool> ended = std::async(std::launch::async, [] {
                    return ZorModCanOpenGateway::endSamplingEverywhere(2000);
                });
                QVERIFY(GatewayRig::waitUntil(scope.recorder, [&] {
                    return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                }, 5000));
                QVERIFY(ended.get());
            } else
                scope.send(rig, KM_DAQ_CONFIG, KS_CANCEL, QString());
            const ZorMessage read = rig.interview(readLines({"1000h.00h,unsigned32"}));
            QVERIFY2(unreadLines(read).isEmpty(), qPrintable(unreadLines(read).join(" | ")));
            // The node's segmented answer, then the abort of its upload,
            // then the read.
            QVERIFY(rig.sim.command("PING"));
            rig.sim.setCursor(stoppedAt);
            QVERIFY(rig.sim.waitForLine("^BUS n1 t5818416460").hasMatch());
            QVERIFY(rig.sim.waitForLine("^BUS \\S+ t60188064600001000405").hasMatch());
            QVERIFY(rig.sim.waitForLine("^BUS \\S+ t60184000100000000000").hasMatch());
        }
    }

    // Scan Network's probes of the nodes' device types while a data log
    // samples node 1 beyond what it answers: each probe waits its turn on
    // the node's channel, the scan reads node 1's device type, and no
    // sample fails.
    void aScanWhileSamplingFailsNoSample()
    {
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "1 sdodelay=30", "--node", "2"}), qPrintable(rig.sim.errorString()));
        Peer scope, manager;
        QVERIFY(scope.add(rig, "Scope", "datalog"));
        QVERIFY(manager.add(rig, "Manager", "netmanager"));
        const QStringList sampled = {"1017h.00h,unsigned16", "2001h.00h,unsigned16", "2002h.00h,unsigned32"};
        scope.send(rig, KM_DAQ_CONFIG, KS_REQUEST, samplingList(sampled, 50));
        QVERIFY(GatewayRig::waitUntil(scope.recorder, [&] { return !scope.recorder.sampleLines().isEmpty(); }, 5000));
        for (int scan = 0; scan < 3; ++scan) {
            const ZorMessage request = manager.send(rig, KM_INTERVIEW, KS_REQUEST, "ScanIds:3000:0");
            ZorMessage answer;
            QVERIFY(GatewayRig::waitUntil(manager.recorder, [&] {
                answer = manager.answerTo(request);
                return answer.msgType() == KM_INTERVIEW;
            }, 10000));
            QCOMPARE(answer.msgState(), int(KS_ANSWER));
            QCOMPARE(answer.data().toString().section(':', 4), QStringLiteral("1,2\n131474,131474"));
        }
        QCOMPARE(scope.recorder.sampleLines().filter(",nan,"), QStringList());
    }

    // A read sent just after a poll of a node that answers late went out
    // waits for that poll's end: one that may wait that long then has its
    // own time-out on the wire and is answered; one whose time-out is
    // shorter than the wait is answered at once with why, its node never
    // asked. (The poll waits 2 s for the node's answer, so that a loaded
    // machine's late look at the bus still finds the poll under way.)
    void aReadWaitsItsTurnWithinItsTimeOut_data()
    {
        QTest::addColumn<int>("sdoDelay");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QString>("answer");   // of the read line, after its request
        QTest::newRow("waits less than its time-out")
            << 350 << 600 << "1,1000h,0h,unsigned32,131474";
        QTest::newRow("waits longer than its time-out")
            << 900 << 200
            << "1,1000h,0h,unsigned32,error - node 1's channel is busy: the data log Scope samples it beyond what it "
               "answers";
    }
    void aReadWaitsItsTurnWithinItsTimeOut()
    {
        QFETCH(int, sdoDelay);
        QFETCH(int, timeout);
        QFETCH(QString, answer);
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", QStringLiteral("1 sdodelay=%1").arg(sdoDelay)}), qPrintable(rig.sim.errorString()));
        Peer scope;
        QVERIFY(scope.add(rig, "Scope", "datalog"));
        scope.gateway->setTiming(ZorModCanOpenGateway::SamplePollTimeout, 2000);
        scope.send(rig, KM_DAQ_CONFIG, KS_REQUEST, samplingList({"2001h.00h,unsigned16"}, 100));
        for (int round = 0; round < 3; ++round) {
            QVERIFY2(waitForPoll(rig, "0120"), "no poll went out");
            rig.markBus();
            const ZorMessage read = rig.interview(readLines({"1000h.00h,unsigned32"}, timeout));
            QVERIFY2(read.data().toString().endsWith(":" + answer), qPrintable(read.toString()));
            const bool busy = answer.contains("busy");
            QCOMPARE(read.msgState(), int(busy ? KS_FAIL : KS_ANSWER));
            // A busy read never reached the node.
            QCOMPARE(rig.sentFrames().contains("t60184000100000000000"), !busy);
        }
        QCOMPARE(scope.recorder.sampleLines().filter(",nan,"), QStringList());
    }
};

ZOR_TEST(TestSdoQueue)
#include "tst_sdoqueue.moc"
