// Program download through the whole chain (requester -> CANopen gateway ->
// CAN interface -> TCP -> simulated gateway -> node): bytes per second of a
// 64 KiB image written into 1F50h:1 by block download and by segmented
// download, with the simulated bus as fast as it goes and with the bus timing
// of 1 Mbit/s.
#include "gatewayrig.h"
#include "zortestutil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Bytes per second of one download, -1 when it failed.
double downloadRate(GatewayRig &rig, const QString &path, const QString &options, qint64 size, int timeoutMs)
{
    rig.fromGateway.clear();
    QElapsedTimer clock;
    clock.start();
    const ZorMessage answer = rig.interview(QStringLiteral("SDODownload:0:0:1,1f50h,1h,f%1,0,0,%2").arg(options, path));
    if (answer.msgState() != KS_ANSWER)
        return -1;
    bool ok = false;
    GatewayRig::waitUntil(rig.fromGateway, [&] {
        const QList<ZorMessage> p = rig.fromGateway.ofType(KM_PROGRESS);
        if (p.isEmpty())
            return false;
        ok = p.last().msgState() == KS_INFO && p.last().data().toInt() == 100;
        return ok || p.last().msgState() == KS_FAIL;
    }, timeoutMs);
    const double seconds = clock.nsecsElapsed() / 1e9;
    return ok ? size / seconds : -1;
}

// Prints one download's figure, or "failed" where it did not complete.
void report(const char *name, double rate)
{
    if (rate < 0)
        printf("%s: failed (the download was refused or did not complete)\n", name);
    else
        printf("%s: %.0f bytes/s\n", name, rate);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ZorTest::installQuietMessageHandler();

    GatewayRig rig;
    if (!rig.start({"--node", "1", "--quiet"})) {
        fprintf(stderr, "bench_download: %s\n", qPrintable(rig.sim.errorString()));
        return 1;
    }
    QTemporaryDir dir;
    const qint64 size = 65536;
    QByteArray data(int(size), '\0');
    for (char &c : data)
        c = char(QRandomGenerator::global()->bounded(256));
    QFile file(dir.filePath("image.bin"));
    file.open(QIODevice::WriteOnly);
    file.write(data);
    file.close();

    report("download_block_64k", downloadRate(rig, file.fileName(), "b", size, 120000));
    report("download_segmented_64k", downloadRate(rig, file.fileName(), "", size, 600000));
    rig.sim.command("TIMING 1000000");
    // One short block download first: the simulator's timed path is cold
    // right after the timing was switched on, and its first milliseconds
    // would be counted against the program.
    QFile warmUp(dir.filePath("warmup.bin"));
    warmUp.open(QIODevice::WriteOnly);
    warmUp.write(data.left(8192));
    warmUp.close();
    downloadRate(rig, warmUp.fileName(), "b", 8192, 120000);
    report("download_block_64k_1mbit_timing", downloadRate(rig, file.fileName(), "b", size, 120000));
    report("download_segmented_64k_1mbit_timing", downloadRate(rig, file.fileName(), "", size, 600000));
    // The busiest 10 ms of both timed downloads: 90 frames of 8 bytes (111
    // bits at least) fit in 10 ms of a 1 Mbit/s bus; the simulated one may
    // show 92 (the frame the window cuts, one late start made up).
    const QRegularExpressionMatch peak = QRegularExpression("peak10ms=(\\d+)").match(rig.sim.query("STATS"));
    if (peak.hasMatch())
        printf("download_1mbit_timing_peak_10ms: %s frames\n", qPrintable(peak.captured(1)));
    return 0;
}
