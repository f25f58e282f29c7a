// SDO through the whole chain: requester module -> CANopen gateway -> CAN
// interface -> TCP -> simulated gateway -> nodes of the independent stack,
// with the simulated bus as fast as it goes and with the bus timing of
// 1 Mbit/s (suffix "_1mbit_timing"):
//
//   sdo_expedited_reads             reads of 1000h per second, eight requesters
//                                   (each a module with its own gateway) reading
//                                   eight nodes, one line at a time each
//   sdo_expedited_read_cpu          CPU time of this process (requesters, gateways,
//                                   CAN interface) per read in that run
//   sdo_expedited_latency_median/_p99
//                                   one read on an otherwise quiet bus, one
//                                   requester
//   sdo_hop_*                       where one read spends its time (medians):
//     requester_to_gateway          the line reaches the gateway's thread
//     gateway_builds_exchange       the gateway builds and sends its exchange
//     gateway_to_can_interface      the exchange reaches the CAN interface's thread
//     can_interface_writes          the request frame is written to the socket
//     wire_and_node                 socket, simulated gateway, bus and node, and
//                                   the driver's wait for the answer bytes
//     can_interface_matches         the answer frame is matched to the exchange
//     can_interface_to_gateway      the exchange's answer reaches the gateway's thread
//     gateway_answers               the gateway answers the served line
//     gateway_to_requester          the completed line reaches the requester
//
// and cyclic sampling (bus unthrottled): how many objects sampled every 50 ms
// are served in full before polls are skipped, and
//
//   sampling_overloaded_node_least_share
//                                   eight objects of one node sampled every
//                                   100 ms while the node answers each SDO
//                                   30 ms late (it serves about a third of
//                                   the polls): the samples of the least
//                                   sampled object, in % of an even share
//                                   of all the node's samples
//   sampling_two_logs_least_share   the same with two data logs on one node
//                                   (eight objects and two, every 100 ms,
//                                   the node 30 ms late): the least sampled
//                                   of all ten objects
//
// and a node module's reads while a data log keeps the same node over
// capacity (three objects every 50 ms, the node answering 60 ms late):
//
//   sdo_read_over_capacity_answered every read answered with its value, of
//                                   all reads made one after the other
//   sdo_read_alone_median           one read of that node with no sampling:
//                                   the round trip of one request (a poll's)
//   sdo_read_over_capacity_median/_p99/_max
//                                   one read while the node is sampled
//   sdo_read_over_capacity_wait_max the longest wait for the node's channel
//                                   (a read's time beyond its own round
//                                   trip), bounded by one poll's round trip
//                                   per sampler ahead of it
//   sdo_read_over_capacity_polls_ahead_max
//                                   the most polls that went on the bus
//                                   between two of those reads (one per
//                                   sampler ahead: the machine's load does
//                                   not change it)
//
// and a segmented download of 64 KiB (BENCH_SDO_DOWNLOAD_KIB) to a node
// answering each segment 20 ms late, alone and while a data log samples the
// same node beyond what it answers (three objects every 50 ms), in the same
// run; the download holds the node's channel from its first segment to its
// last, so the data log waits, and samples again after it:
//
//   sdo_download_alone_rate         bytes per second of the download alone
//   sdo_download_sampled_rate       the same while the data log samples
//   sdo_download_sampled_share      the second in % of the first (>= 90 %)
//   sdo_download_sampled_polls_inside
//                                   polls of the data log on the bus between
//                                   the download's first frame and its last (0)
//   sdo_download_samples_resume     the data log's first sample after the
//                                   download's end, ms after it
//   sdo_download_cpu_alone          a segmented download of 2 KiB
//                                   (BENCH_SDO_WAITING_KIB) to a node 10 ms
//                                   late per segment: CPU time of this
//                                   process per second of the download
//   sdo_download_cpu_line_waiting   the same with a read of its requester
//                                   waiting behind the download for its
//                                   whole length (BENCH_SDO_WAITING_ONLY=1
//                                   runs these two alone)
//   sdo_download_hop_*_alone/_sampled
//                                   where one segment spends its time
//                                   (medians, from the simulated gateway's
//                                   time stamps on the monotonic clock):
//     node_answers                  the request on the bus to the node's
//                                   answer on it (the node's 20 ms)
//     answer_to_program             the answer on the bus to its bytes
//                                   written to the CAN interface's socket
//     program_turnaround            those bytes to the next segment's
//                                   request read from the socket: driver,
//                                   CAN interface, the exchange's next line
//     request_to_bus                the request read to its frame on the bus
//
// The simulated gateway and its nodes (the peer) run in a process of their
// own; the figures are those of this process (requesters, gateways, CAN
// interface).
#include "gatewayrig.h"
#include "zorhoptrace.h"
#include "zortestutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {

QString readLine(int node)
{
    return QStringLiteral("SDOReadObject:1000:0:%1,1000h,0h,unsigned32").arg(node);
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(values.size() * fraction))];
}

// Median and 99th percentile of single reads, in ms.
bool latency(GatewayRig &rig, const char *suffix)
{
    const QString line = readLine(1);
    for (int i = 0; i < 50; ++i)
        rig.interview(line);
    std::vector<double> times;
    for (int i = 0; i < 1000; ++i) {
        QElapsedTimer one;
        one.start();
        const ZorMessage answer = rig.interview(line);
        times.push_back(one.nsecsElapsed() / 1e6);
        if (answer.msgState() != KS_ANSWER) {
            fprintf(stderr, "bench_sdo: read %d failed: %s\n", i, qPrintable(answer.toString()));
            return false;
        }
    }
    printf("sdo_expedited_latency_median%s: %.3f ms\n", suffix, percentile(times, 0.5));
    printf("sdo_expedited_latency_p99%s: %.3f ms\n", suffix, percentile(times, 0.99));
    return true;
}

// Reads per second with several requesters, each with one line under way.
bool throughput(GatewayRig &rig, const QList<ZorModule *> &requesters, const QList<GatewayRecorder *> &recorders,
                const char *suffix)
{
    const int seconds = 3;
    qint64 answered = 0;
    bool failed = false;
    bool running = true;
    QList<ZorMessage> pending;
    QList<int> seen;
    auto sendNext = [&](int i) {
        ZorMessage request(KM_INTERVIEW, KS_REQUEST, readLine(i + 1));
        request.setOrigin(requesters.at(i)->label());
        pending[i] = request;
        rig.send(request, requesters.at(i));
    };
    QList<QMetaObject::Connection> connections;
    for (int i = 0; i < requesters.size(); ++i) {
        pending << ZorMessage();
        seen << 0;
        connections << QObject::connect(recorders.at(i), &GatewayRecorder::recorded, [&, i] {
            const QList<ZorMessage> answers = recorders.at(i)->ofType(KM_INTERVIEW);
            for (; seen[i] < answers.size(); ++seen[i]) {
                const ZorMessage &m = answers.at(seen[i]);
                if (!(m == pending.at(i)) || m.msgState() == KS_WAITING)
                    continue;
                failed |= m.msgState() != KS_ANSWER;
                ++answered;
                if (running)
                    sendNext(i);
            }
            recorders.at(i)->clear();
            seen[i] = 0;
        });
    }
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < requesters.size(); ++i)
        sendNext(i);
    // Warm-up second, then the measured ones.
    GatewayRig::waitUntil(rig.fromGateway, [&] { return clock.elapsed() >= 1000; }, 2000);
    const qint64 start = answered;
    const std::clock_t cpuStart = std::clock();
    clock.start();
    GatewayRig::waitUntil(rig.fromGateway, [&] { return clock.elapsed() >= seconds * 1000; }, seconds * 1000 + 1000);
    const double rate = (answered - start) / (clock.nsecsElapsed() / 1e9);
    const double cpuPerRead = double(std::clock() - cpuStart) / CLOCKS_PER_SEC / double(answered - start);
    running = false;
    GatewayRig::waitUntil(rig.fromGateway, [] { return false; }, 300);
    for (const QMetaObject::Connection &c : connections)
        QObject::disconnect(c);
    if (failed) {
        fprintf(stderr, "bench_sdo: a read of the throughput run failed\n");
        return false;
    }
    printf("sdo_expedited_reads%s: %.0f reads/s\n", suffix, rate);
    printf("sdo_expedited_read_cpu%s: %.1f us/read\n", suffix, cpuPerRead * 1e6);
    return true;
}

// Median time of each hop of one read.
bool hops(GatewayRig &rig, const char *suffix)
{
    struct Hop
    {
        const char *name;
        int from;   // -1: the request leaving the requester
        int to;     // -1: the answer reaching the requester
    };
    const Hop hops[] = {
        {"requester_to_gateway", -1, ZorHopTrace::GatewayLineTaken},
        {"gateway_builds_exchange", ZorHopTrace::GatewayLineTaken, ZorHopTrace::GatewayExchangeSent},
        {"gateway_to_can_interface", ZorHopTrace::GatewayExchangeSent, ZorHopTrace::CanLineTaken},
        {"can_interface_writes", ZorHopTrace::CanLineTaken, ZorHopTrace::CanFrameWritten},
        {"wire_and_node", ZorHopTrace::CanFrameWritten, ZorHopTrace::CanFrameRead},
        {"can_interface_matches", ZorHopTrace::CanFrameRead, ZorHopTrace::CanLineAnswered},
        {"can_interface_to_gateway", ZorHopTrace::CanLineAnswered, ZorHopTrace::GatewayAnswerTaken},
        {"gateway_answers", ZorHopTrace::GatewayAnswerTaken, ZorHopTrace::GatewayLineAnswered},
        {"gateway_to_requester", ZorHopTrace::GatewayLineAnswered, -1},
    };
    const int count = int(sizeof hops / sizeof hops[0]);
    std::vector<std::vector<double>> times(count);
    const QString line = readLine(1);
    for (int i = 0; i < 300; ++i) {
        ZorHopTrace::arm();
        const qint64 sent = ZorHopTrace::now();
        const ZorMessage answer = rig.interview(line);
        const qint64 received = ZorHopTrace::now();
        ZorHopTrace::disarm();
        if (answer.msgState() != KS_ANSWER) {
            fprintf(stderr, "bench_sdo: read %d of the hop run failed: %s\n", i, qPrintable(answer.toString()));
            return false;
        }
        for (int h = 0; h < count; ++h) {
            const qint64 from = hops[h].from < 0 ? sent : ZorHopTrace::at(ZorHopTrace::Point(hops[h].from));
            const qint64 to = hops[h].to < 0 ? received : ZorHopTrace::at(ZorHopTrace::Point(hops[h].to));
            if (from >= 0 && to >= 0)
                times[h].push_back((to - from) / 1e6);
        }
    }
    for (int h = 0; h < count; ++h) {
        if (times[h].empty())
            printf("sdo_hop_%s%s: failed (no read passed both points)\n", hops[h].name, suffix);
        else
            printf("sdo_hop_%s%s: %.3f ms\n", hops[h].name, suffix, percentile(times[h], 0.5));
    }
    return true;
}

void sampling(GatewayRig &rig)
{
    // n objects every 50 ms (20 polls per object and second), dealt out to
    // the 64 nodes in turn (each node serves one poll at a time); sustained
    // while the samples per second keep up.
    const QStringList objects = {"1000h.00h,unsigned32", "1001h.00h,unsigned8", "1014h.00h,unsigned32",
                                 "1017h.00h,unsigned16", "1018h.01h,unsigned32", "1018h.02h,unsigned32",
                                 "1018h.03h,unsigned32", "1018h.04h,unsigned32", "2000h.00h,unsigned8",
                                 "2001h.00h,unsigned16", "2002h.00h,unsigned32", "2003h.00h,integer8",
                                 "2004h.00h,integer16", "2005h.00h,integer32", "2009h.00h,unsigned16",
                                 "2010h.01h,unsigned32", "2010h.02h,unsigned32", "6040h.00h,unsigned16",
                                 "6041h.00h,unsigned16", "6064h.00h,integer32"};
    double sustained = 0;
    int sustainedObjects = 0;
    for (int count : {20, 40, 80, 160, 320, 640, 1280}) {   // 1280: every object on every node
        QString config;
        for (int i = 0; i < count; ++i) {
            const int node = 1 + i % 64;
            const QString object = objects.at((i / 64) % objects.size());
            config += QStringLiteral("%1.%2,o%3,%4,Software,50\n")
                          .arg(node, 3, 10, QLatin1Char('0'))
                          .arg(object.section(',', 0, 0))
                          .arg(i)
                          .arg(object.section(',', 1));
        }
        ZorMessage daq(KM_DAQ_CONFIG, KS_REQUEST, config);
        rig.send(daq);
        GatewayRig::waitUntil(rig.fromGateway, [] { return false; }, 1500);   // settle
        rig.fromGateway.clear();
        QElapsedTimer window;
        window.start();
        GatewayRig::waitUntil(rig.fromGateway, [] { return false; }, 2000);
        int samples = 0;
        for (const ZorMessage &m : rig.fromGateway.ofType(KM_DAQ_DATA))
            samples += m.data().toString().count(QLatin1Char('\n'));
        const double rate = samples / (window.nsecsElapsed() / 1e9);
        printf("sampling_%d_objects_at_50ms: %.0f samples/s (of %d)\n", count, rate, count * 20);
        if (rate < 0.95 * count * 20)
            break;
        sustained = rate;
        sustainedObjects = count;
    }
    ZorMessage stop(KM_DAQ_CONFIG, KS_CANCEL);
    rig.send(stop);
    GatewayRig::waitUntil(rig.fromGateway, [] { return false; }, 300);
    printf("sampling_sustained_at_50ms: %.0f samples/s (%d objects)\n", sustained, sustainedObjects);
}

void overloadedNode(GatewayRig &rig)
{
    const QStringList objects = {"1000h.00h,unsigned32", "1001h.00h,unsigned8", "1014h.00h,unsigned32",
                                 "1017h.00h,unsigned16", "2000h.00h,unsigned8", "2001h.00h,unsigned16",
                                 "2002h.00h,unsigned32", "2005h.00h,integer32"};
    rig.sim.command(QStringLiteral("NODE SET 1 sdodelay=30"));
    QString config;
    for (const QString &object : objects)
        config += QStringLiteral("001.%1,%2,%3,Software,100\n").arg(object.section(',', 0, 0), object.section(',', 0, 0),
                                                                   object.section(',', 1));
    rig.send(ZorMessage(KM_DAQ_CONFIG, KS_REQUEST, config));
    GatewayRig::waitUntil(rig.fromGateway, [] { return false; }, 1500);   // settle
    rig.fromGateway.clear();
    GatewayRig::waitUntil(rig.fromGateway, [] { return false; }, 5000);
    QHash<QString, int> counts;
    int total = 0;
    for (const ZorMessage &m : rig.fromGateway.ofType(KM_DAQ_DATA)) {
        for (const QString &line : m.data().toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            ++counts[line.section(QLatin1Char(','), 0, 0)];
            ++total;
        }
    }
    int least = total;
    for (const QString &object : objects)
        least = qMin(least, counts.value("001." + object.section(',', 0, 0)));
    rig.send(ZorMessage(KM_DAQ_CONFIG, KS_CANCEL));
    GatewayRig::waitUntil(rig.fromGateway, [] { return false; }, 300);
    rig.sim.command(QStringLiteral("NODE SET 1 sdodelay=0"));
    printf("sampling_overloaded_node_least_share: %.0f %% (%d samples of %d)\n",
           total ? 100.0 * least * objects.size() / total : 0.0, least, total);
}

ZorModule *addSampler(GatewayRig &rig, const QString &label, GatewayRecorder *recorder)
{
    ZorModCanOpenGateway *g = rig.addRequester(label, recorder, QStringLiteral("datalog"));
    return g ? qobject_cast<ZorModule *>(g->parent()) : nullptr;
}

void sendFrom(GatewayRig &rig, ZorModule *module, int type, int state, const QString &data)
{
    ZorMessage message(type, state, data);
    message.setOrigin(module->label());
    rig.send(message, module);
}

// Median, 99th percentile and the longest of reads of node 1 made one
// after the other, in ms; false when one was not answered with its value.
bool timedReads(GatewayRig &rig, int count, std::vector<double> &times, int &answered)
{
    const QString line = QStringLiteral("SDOReadObject:750:0:1,1000h,0h,unsigned32");
    answered = 0;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer one;
        one.start();
        const ZorMessage answer = rig.interview(line);
        times.push_back(one.nsecsElapsed() / 1e6);
        if (answer.msgState() == KS_ANSWER && answer.data().toString().endsWith(QLatin1String(",131474")))
            ++answered;
        else
            fprintf(stderr, "bench_sdo: read %d not answered: %s\n", i, qPrintable(answer.toString()));
    }
    return answered == count;
}

// The most polls of node 1 that went on the bus between two of its reads
// of 1000h (the reads' requests, from the simulator's line `from` on).
int mostPollsBetweenReads(SimGateway &sim, int from)
{
    sim.command(QStringLiteral("PING"));   // what came before is read
    const QRegularExpression upload(QStringLiteral("^BUS \\S+ t6018(40|41|42|43)([0-9a-f]{4})"));
    int most = 0, polls = -1;
    const QStringList lines = sim.lines();
    for (int i = from; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = upload.match(lines.at(i));
        if (!m.hasMatch() || m.captured(1) != QLatin1String("40"))
            continue;
        if (m.captured(2) == QLatin1String("0010")) {   // 1000h: a read
            most = qMax(most, polls);
            polls = 0;
        } else if (polls >= 0) {
            ++polls;
        }
    }
    return most;
}

void readsWhileOverCapacity(GatewayRig &rig, ZorModule *scope)
{
    rig.sim.command(QStringLiteral("NODE SET 1 sdodelay=60"));
    std::vector<double> alone;
    int answered = 0;
    timedReads(rig, 50, alone, answered);
    const QStringList objects = {"1017h.00h,unsigned16", "2001h.00h,unsigned16", "2002h.00h,unsigned32"};
    sendFrom(rig, scope, KM_DAQ_CONFIG, KS_REQUEST, samplingList(objects, 50, 1));
    GatewayRig::waitUntil(rig.fromGateway, [] { return false; }, 1500);   // sampling runs
    std::vector<double> times;
    const int reads = 200;
    rig.sim.command(QStringLiteral("LOG bus on"));
    const int busFrom = rig.sim.mark();
    timedReads(rig, reads, times, answered);
    rig.sim.command(QStringLiteral("LOG bus off"));
    const int pollsAhead = mostPollsBetweenReads(rig.sim, busFrom);
    sendFrom(rig, scope, KM_DAQ_CONFIG, KS_CANCEL, QString());
    GatewayRig::waitUntil(rig.fromGateway, [] { return false; }, 300);
    rig.sim.command(QStringLiteral("NODE SET 1 sdodelay=0"));
    const double roundTrip = percentile(alone, 0.5);
    const double longest = *std::max_element(times.begin(), times.end());
    printf("sdo_read_over_capacity_answered: %d of %d reads\n", answered, reads);
    printf("sdo_read_alone_median: %.1f ms\n", roundTrip);
    printf("sdo_read_over_capacity_median: %.1f ms\n", percentile(times, 0.5));
    printf("sdo_read_over_capacity_p99: %.1f ms\n", percentile(times, 0.99));
    printf("sdo_read_over_capacity_max: %.1f ms\n", longest);
    printf("sdo_read_over_capacity_wait_max: %.1f ms (1 sampler ahead, one poll's round trip %.1f ms)\n",
           longest - roundTrip, roundTrip);
    printf("sdo_read_over_capacity_polls_ahead_max: %d polls (1 sampler)\n", pollsAhead);
}

void twoLogsOnOneNode(GatewayRig &rig, ZorModule *scope, GatewayRecorder &scopeSamples, ZorModule *logger,
                      GatewayRecorder &loggerSamples)
{
    const QStringList eight = {"1000h.00h,unsigned32", "1001h.00h,unsigned8", "1014h.00h,unsigned32",
                               "1017h.00h,unsigned16", "2000h.00h,unsigned8", "2001h.00h,unsigned16",
                               "2002h.00h,unsigned32", "2005h.00h,integer32"};
    const QStringList two = {"1018h.01h,unsigned32", "1018h.02h,unsigned32"};
    rig.sim.command(QStringLiteral("NODE SET 2 sdodelay=30"));
    sendFrom(rig, scope, KM_DAQ_CONFIG, KS_REQUEST, samplingList(eight, 100, 2));
    sendFrom(rig, logger, KM_DAQ_CONFIG, KS_REQUEST, samplingList(two, 100, 2));
    GatewayRig::waitUntil(rig.fromGateway, [] { return false; }, 1500);   // settle
    scopeSamples.clear();
    loggerSamples.clear();
    GatewayRig::waitUntil(rig.fromGateway, [] { return false; }, 5000);
    QHash<QString, int> counts;
    int total = 0;
    for (const QString &line : scopeSamples.sampleLines() + loggerSamples.sampleLines()) {
        ++counts[line.section(QLatin1Char(','), 0, 0)];
        ++total;
    }
    int least = total;
    for (const QString &object : eight + two)
        least = qMin(least, counts.value("002." + object.section(',', 0, 0)));
    sendFrom(rig, scope, KM_DAQ_CONFIG, KS_CANCEL, QString());
    sendFrom(rig, logger, KM_DAQ_CONFIG, KS_CANCEL, QString());
    GatewayRig::waitUntil(rig.fromGateway, [] { return false; }, 300);
    rig.sim.command(QStringLiteral("NODE SET 2 sdodelay=0"));
    const int objects = eight.size() + two.size();
    printf("sampling_two_logs_least_share: %.0f %% (%d samples of %d, %d objects)\n",
           total ? 100.0 * least * objects / total : 0.0, least, total, objects);
}

// Median time of each hop of the segments of the download between the
// simulator's lines `from` and `to` (stamped, tx logged).
void downloadHops(const QStringList &lines, int from, int to, const char *suffix)
{
    const QRegularExpression stamp(QStringLiteral(" @(\\d+)$"));
    const auto at = [&](const QString &line) { return stamp.match(line).captured(1).toLongLong(); };
    std::vector<double> node, toProgram, turnaround, toBus;
    qint64 request = -1, answer = -1, written = -1, read = -1;
    for (int i = from; i < to && i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.startsWith(QLatin1String("BUS c")) && line.contains(QLatin1String(" t601"))) {
            request = at(line);
            if (read >= 0)
                toBus.push_back((request - read) / 1e6);
            answer = written = read = -1;
        } else if (line.startsWith(QLatin1String("BUS n1 t581")) && request >= 0 && answer < 0) {
            answer = at(line);
            node.push_back((answer - request) / 1e6);
        } else if (line.startsWith(QLatin1String("TX ")) && line.contains(QLatin1String("t581")) && answer >= 0
                   && written < 0) {
            written = at(line);
            toProgram.push_back((written - answer) / 1e6);
        } else if (line.startsWith(QLatin1String("RX ")) && line.contains(QLatin1String("t601")) && written >= 0
                   && read < 0) {
            read = at(line);
            turnaround.push_back((read - written) / 1e6);
        }
    }
    const std::pair<const char *, std::vector<double> *> hops[] = {
        {"node_answers", &node}, {"answer_to_program", &toProgram}, {"program_turnaround", &turnaround},
        {"request_to_bus", &toBus}};
    for (const auto &hop : hops)
        printf("sdo_download_hop_%s%s: %.3f ms (%zu segments)\n", hop.first, suffix, percentile(*hop.second, 0.5),
               hop.second->size());
}

// The download of `data` by `loader` to node 1's 1F50h.1: its rate in bytes
// per second, the simulator's lines of its first and last frame (-1: it
// failed).
double timedDownload(GatewayRig &rig, ZorModule *loader, GatewayRecorder &progress, const QString &file, int &first,
                     int &last, qint64 &endedAtMs, const QElapsedTimer &clock)
{
    progress.clear();
    rig.sim.command(QStringLiteral("PING"));
    const int mark = rig.sim.mark();
    sendFrom(rig, loader, KM_INTERVIEW, KS_REQUEST, QStringLiteral("SDODownload:0:0:1,1f50h,1h,f,0,0,") + file);
    ZorMessage end;
    GatewayRig::waitUntil(progress, [&] {
        for (const ZorMessage &m : progress.ofType(KM_PROGRESS)) {
            if (m.msgState() == KS_FAIL || (m.msgState() == KS_INFO && m.data().toInt() == 100)) {
                end = m;
                return true;
            }
        }
        return false;
    }, 1200000);
    endedAtMs = clock.elapsed();
    if (end.msgState() != KS_INFO) {
        fprintf(stderr, "bench_sdo: the download failed: %s\n", qPrintable(end.toString()));
        return -1;
    }
    rig.sim.command(QStringLiteral("PING"));
    const QStringList lines = rig.sim.lines();
    first = last = -1;
    for (int i = mark; i < lines.size(); ++i) {
        if (!lines.at(i).startsWith(QLatin1String("BUS ")))
            continue;
        if (first < 0 && lines.at(i).contains(QLatin1String(" t601821501f01")))
            first = i;
        if (first >= 0 && lines.at(i).startsWith(QLatin1String("BUS n1 t581")))
            last = i;
    }
    const QRegularExpression stamp(QStringLiteral(" @(\\d+)$"));
    const qint64 ns = stamp.match(lines.value(last)).captured(1).toLongLong()
        - stamp.match(lines.value(first)).captured(1).toLongLong();
    return ns > 0 ? QFile(file).size() / (ns / 1e9) : -1;
}

bool downloadWhileSampled()
{
    GatewayRig rig;
    if (!rig.start({"--node", "1 sdodelay=20", "--quiet", "--stamp"})) {
        fprintf(stderr, "bench_sdo: %s\n", qPrintable(rig.sim.errorString()));
        return false;
    }
    rig.sim.command(QStringLiteral("LOG bus on"));
    rig.sim.command(QStringLiteral("LOG rx on"));
    rig.sim.command(QStringLiteral("LOG tx on"));
    const int kib = qEnvironmentVariableIsSet("BENCH_SDO_DOWNLOAD_KIB")
        ? qEnvironmentVariableIntValue("BENCH_SDO_DOWNLOAD_KIB") : 64;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("image.bin"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return false;
        QByteArray data(kib * 1024, 0);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(0x81 + (i * 37) % 120);
        out.write(data);
    }
    GatewayRecorder loaderProgress, scopeSamples;
    ZorModCanOpenGateway *g = rig.addRequester(QStringLiteral("Drive1"), &loaderProgress);
    ZorModule *scope = addSampler(rig, QStringLiteral("Scope"), &scopeSamples);
    if (!g || !scope)
        return false;
    ZorModule *loader = qobject_cast<ZorModule *>(g->parent());
    QElapsedTimer clock;
    clock.start();
    int first = -1, last = -1;
    qint64 endedAt = 0;
    const double alone = timedDownload(rig, loader, loaderProgress, file, first, last, endedAt, clock);
    if (alone <= 0)
        return false;
    downloadHops(rig.sim.lines(), first, last + 1, "_alone");

    const QStringList objects = {"1017h.00h,unsigned16", "2001h.00h,unsigned16", "2002h.00h,unsigned32"};
    sendFrom(rig, scope, KM_DAQ_CONFIG, KS_REQUEST, samplingList(objects, 50, 1));
    GatewayRig::waitUntil(scopeSamples, [] { return false; }, 1500);   // sampling runs
    const double sampled = timedDownload(rig, loader, loaderProgress, file, first, last, endedAt, clock);
    if (sampled <= 0)
        return false;
    const int samplesAtEnd = scopeSamples.sampleLines().size();
    qint64 resumed = -1;
    GatewayRig::waitUntil(scopeSamples, [&] {
        if (scopeSamples.sampleLines().size() > samplesAtEnd)
            resumed = clock.elapsed() - endedAt;
        return resumed >= 0;
    }, 5000);
    const QStringList lines = rig.sim.lines();
    int pollsInside = 0;
    for (int i = first; i <= last; ++i) {
        if (lines.at(i).startsWith(QLatin1String("BUS c")) && lines.at(i).contains(QLatin1String(" t60184")))
            ++pollsInside;
    }
    downloadHops(lines, first, last + 1, "_sampled");
    sendFrom(rig, scope, KM_DAQ_CONFIG, KS_CANCEL, QString());
    GatewayRig::waitUntil(scopeSamples, [] { return false; }, 300);
    printf("sdo_download_alone_rate: %.0f bytes/s (%d KiB, node 20 ms late per segment)\n", alone, kib);
    printf("sdo_download_sampled_rate: %.0f bytes/s\n", sampled);
    printf("sdo_download_sampled_share: %.1f %%\n", 100.0 * sampled / alone);
    printf("sdo_download_sampled_polls_inside: %d polls\n", pollsInside);
    if (resumed >= 0)
        printf("sdo_download_samples_resume: %lld ms\n", resumed);
    else
        printf("sdo_download_samples_resume: failed (no sample within 5 s)\n");
    return true;
}

// A segmented download of 2 KiB (BENCH_SDO_WAITING_KIB) to a node answering
// each segment 10 ms late, alone and with a read of its requester waiting
// behind it for its whole length: the CPU time of this process per second
// of the download (ms/s). The read waits for the download's end.
bool downloadWithLineWaiting()
{
    GatewayRig rig;
    if (!rig.start({"--node", "1 sdodelay=10", "--quiet"})) {
        fprintf(stderr, "bench_sdo: %s\n", qPrintable(rig.sim.errorString()));
        return false;
    }
    const int kib = qEnvironmentVariableIsSet("BENCH_SDO_WAITING_KIB") ? qEnvironmentVariableIntValue("BENCH_SDO_WAITING_KIB")
                                                                      : 2;
    QByteArray data(kib * 1024, 0);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(0x81 + (i * 37) % 120);
    const QString download = QStringLiteral("SDODownload:0:0:1,1f50h,1h,,0,0,") + QString::fromLatin1(data.toHex());
    GatewayRecorder progress;
    ZorModCanOpenGateway *g = rig.addRequester(QStringLiteral("Drive1"), &progress);
    if (!g)
        return false;
    ZorModule *loader = qobject_cast<ZorModule *>(g->parent());
    double cpu[2] = {0, 0};
    for (int waiting = 0; waiting < 2; ++waiting) {
        progress.clear();
        QElapsedTimer wall;
        wall.start();
        const std::clock_t cpuStart = std::clock();
        sendFrom(rig, loader, KM_INTERVIEW, KS_REQUEST, download);
        ZorMessage read(KM_INTERVIEW, KS_REQUEST, QStringLiteral("SDOReadObject:1000:0:1,1000h,0h,unsigned32"));
        read.setOrigin(loader->label());
        if (waiting) {
            GatewayRig::waitUntil(progress, [&] { return !progress.ofType(KM_PROGRESS).isEmpty(); }, 5000);
            rig.send(read, loader);
        }
        ZorMessage end;
        GatewayRig::waitUntil(progress, [&] {
            for (const ZorMessage &m : progress.ofType(KM_PROGRESS)) {
                if (m.msgState() == KS_FAIL || (m.msgState() == KS_INFO && m.data().toInt() == 100))
                    end = m;
            }
            return end.msgType() == KM_PROGRESS;
        }, 600000);
        const double seconds = wall.nsecsElapsed() / 1e9;
        cpu[waiting] = 1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC / seconds;
        if (end.msgState() != KS_INFO) {
            fprintf(stderr, "bench_sdo: the download failed: %s\n", qPrintable(end.toString()));
            return false;
        }
        if (waiting) {
            bool answered = false;
            GatewayRig::waitUntil(progress, [&] {
                for (const ZorMessage &m : progress.ofType(KM_INTERVIEW))
                    answered |= m == read && m.msgState() == KS_ANSWER;
                return answered;
            }, 5000);
            if (!answered) {
                fprintf(stderr, "bench_sdo: the read behind the download was not answered\n");
                return false;
            }
        }
    }
    printf("sdo_download_cpu_alone: %.1f ms/s (%d KiB, node 10 ms late per segment)\n", cpu[0], kib);
    printf("sdo_download_cpu_line_waiting: %.1f ms/s\n", cpu[1]);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ZorTest::installQuietMessageHandler();
    if (qEnvironmentVariableIsSet("BENCH_SDO_WAITING_ONLY"))
        return downloadWithLineWaiting() ? 0 : 1;

    GatewayRig rig;
    QStringList nodes;
    for (int n = 1; n <= 64; ++n)
        nodes << "--node" << QString::number(n);
    nodes << "--quiet";
    if (!rig.start(nodes)) {
        fprintf(stderr, "bench_sdo: %s\n", qPrintable(rig.sim.errorString()));
        return 1;
    }
    const int readers = qEnvironmentVariableIsSet("BENCH_SDO_READERS") ? qEnvironmentVariableIntValue("BENCH_SDO_READERS") : 8;
    QList<ZorModule *> requesters{rig.requester()};
    QList<GatewayRecorder *> recorders{&rig.fromGateway};
    QList<GatewayRecorder *> extra;
    for (int i = 1; i < readers; ++i) {
        auto *recorder = new GatewayRecorder;
        extra << recorder;
        ZorModCanOpenGateway *g = rig.addRequester(QStringLiteral("Reader%1").arg(i + 1), recorder);
        if (!g)
            return 1;
        requesters << qobject_cast<ZorModule *>(g->parent());
        recorders << recorder;
    }

    for (const char *suffix : {"", "_1mbit_timing"}) {
        if (*suffix)
            rig.sim.command(QStringLiteral("TIMING 1000000"));
        if (!latency(rig, suffix) || !hops(rig, suffix) || !throughput(rig, requesters, recorders, suffix))
            return 1;
        rig.fromGateway.clear();
    }
    rig.sim.command(QStringLiteral("TIMING off"));
    sampling(rig);
    overloadedNode(rig);
    GatewayRecorder scopeSamples, loggerSamples;
    ZorModule *scope = addSampler(rig, QStringLiteral("Scope"), &scopeSamples);
    ZorModule *logger = addSampler(rig, QStringLiteral("Logger"), &loggerSamples);
    if (!scope || !logger)
        return 1;
    twoLogsOnOneNode(rig, scope, scopeSamples, logger, loggerSamples);
    readsWhileOverCapacity(rig, scope);
    qDeleteAll(extra);
    return downloadWhileSampled() && downloadWithLineWaiting() ? 0 : 1;
}
