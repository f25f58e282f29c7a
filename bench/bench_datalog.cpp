// Data logging: how many samples per second the data-log module's sample
// path sustains (data-log lines read, stored into shared series, written to
// the recording file) over 10 s; how long a plot's window query takes over a
// series of 1,000,000 samples at 1,000 pixels, sampled evenly and in bursts;
// how much memory a million samples take; and how fast a data-log module
// opens a recording of 1,000,000 lines, and how long a cancel of a second
// load waits.
#include "datalogbursts.h"
#include "datalogseries.h"
#include "shareddataregistry.h"
#include "testdommodel.h"
#include "zordatalogcapture.h"
#include "zormoddatalog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

void report(const char *name, double value, const char *unit, int decimals = 0)
{
    std::printf("%s: %.*f %s\n", name, decimals, value, unit);
}

const QDateTime T0(QDate(2024, 3, 5), QTime(10, 0));

// Resident memory of the process in kB (Linux), 0 when unknown.
qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// KM_DAQ_DATA-like batches: `channels` channels sampled every ms, from `fromMs` on.
QString batchText(int channels, qint64 fromMs, int lines)
{
    QString text;
    for (int i = 0; i < lines; ++i) {
        const qint64 ms = fromMs + i / channels;
        DataLogSample s = DataLogSample::atWallMs(DataLogSample::toWallMs(T0) + ms, float(i % 4000) * 0.25f);
        text += s.toLine(QStringLiteral("%1.6064h.00h").arg(i % channels + 1, 3, 10, QLatin1Char('0')));
        text += QLatin1Char('\n');
    }
    return text;
}

void storedAndRecorded(const QString &folder)
{
    ZorDataLogCapture capture;
    QString error;
    if (!capture.startRecording(folder + QStringLiteral("/bench.csv"), error)) {
        std::printf("datalog_store_and_record: failed (%s)\n", qPrintable(error));
        return;
    }
    const int channels = 8, batch = 2000;
    qint64 samples = 0, ms = 0;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer making;
    qint64 makingNs = 0;
    while (clock.elapsed() < 10000) {
        making.start();
        const QString text = batchText(channels, ms, batch);   // the gateway's part, not counted
        makingNs += making.nsecsElapsed();
        for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            capture.process(DataLogSample::channelOfLine(line), DataLogSample(line));
        if (!capture.flushRecording(error)) {
            std::printf("datalog_store_and_record: write failed (%s)\n", qPrintable(error));
            return;
        }
        samples += batch;
        ms += batch / channels;
    }
    const double seconds = double(clock.nsecsElapsed() - makingNs) / 1e9;
    report("datalog_samples_stored_and_recorded_10s", double(samples) / seconds, "samples/s");
    report("datalog_recording_bytes_per_sample", double(QFile(folder + "/bench.csv").size()) / double(samples),
           "bytes", 1);
}

// How long one window query over `span` at 1,000 pixels takes, and how many
// samples it returns; "failed" when it marks a gap, as neither series here
// has one.
void windowQuery(const char *name, const DataLogSeries &series, const DateTimeSpan &span)
{
    const double resolution = double(span.durationMs()) / 1000;
    DateTimeSpan out;
    QVector<DataLogSample> found;
    int runs = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 500) {
        found = series.valuesInWindow(resolution, span, 0, 1000, out);
        ++runs;
    }
    const double us = double(clock.nsecsElapsed()) / 1e3 / runs;
    const auto gaps = std::count_if(found.cbegin(), found.cend(), [](const DataLogSample &s) { return !s.isValid(); });
    if (gaps > 0) {
        std::printf("%s: failed (%d gaps marked where there are none)\n", name, int(gaps));
        return;
    }
    report(name, us, "us", 1);
    std::printf("%s_samples: %d samples\n", name, found.size());
}

void windowQueries()
{
    DataLogSeries series;
    const qint64 base = DataLogSample::toWallMs(T0);
    for (int i = 0; i < DataLogSeries::Limit; ++i)
        series.append(DataLogSample::atWallMs(base + i, float(i % 1000)));
    const QDateTime last = T0.addMSecs(DataLogSeries::Limit - 1);
    windowQuery("datalog_window_query_1M_whole_series_1000px", series, DateTimeSpan(T0, last));
    windowQuery("datalog_window_query_1M_last_10s_1000px", series, DateTimeSpan(last.addMSecs(-10000), last));
    // A channel read once per cycle of the module: bursts of 64 samples
    // stamped 0, 0, 1, 1, 2 ms apart, one every 192 ms. Over the last 2 s
    // (100 ms/div) each step between bursts is looked at for a gap, over two
    // bursts each side.
    DataLogSeries bursts;
    BurstShape shape;
    shape.samples = 64;
    shape.steps = QStringLiteral("0 0 1 1 2");
    shape.every = 192;
    const QDateTime end =
        DataLogSample::fromWallMs(appendBursts(bursts, base, shape, DataLogSeries::Limit / shape.samples).lastMs);
    windowQuery("datalog_window_query_bursts_of_64_whole_series_1000px", bursts, DateTimeSpan(T0, end));
    windowQuery("datalog_window_query_bursts_of_64_last_2s_1000px", bursts, DateTimeSpan(end.addMSecs(-2000), end));
    // Paging into an empty window of a full series: the jump to the data.
    const DateTimeSpan empty(T0.addSecs(2000), T0.addSecs(2010));
    DateTimeSpan out;
    QElapsedTimer clock;
    clock.start();
    int runs = 0;
    while (clock.elapsed() < 500) {
        series.valuesInWindow(10, empty, -1, 1000, out);
        ++runs;
    }
    report("datalog_window_jump_1M_1000px", double(clock.nsecsElapsed()) / 1e3 / runs, "us", 1);
}

void memoryPerMillion()
{
    const qint64 before = residentKb();
    auto *series = new DataLogSeries;
    const qint64 base = DataLogSample::toWallMs(T0);
    for (int i = 0; i < 1000000; ++i)
        series->append(DataLogSample::atWallMs(base + i, float(i)));
    const int id = SharedDataRegistry::registerSeries(series);
    const qint64 after = residentKb();
    if (before > 0 && after > 0)
        report("datalog_memory_per_million_samples", double(after - before) / 1024.0, "MB", 1);
    SharedDataRegistry::unregister(id);
}

void registryLocks()
{
    const int id = SharedDataRegistry::registerSeries(new DataLogSeries);
    const int n = 1000000;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < n; ++i) {
        SharedDataRegistry::lock(id, 5000);
        SharedDataRegistry::unlock(id);
    }
    report("datalog_registry_lock_unlock", double(clock.nsecsElapsed()) / n, "ns", 0);
    SharedDataRegistry::unregister(id);
}

// A recording as the module writes it: 8 channels sampled every ms.
bool writeRecording(const QString &path, int lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const int channels = 8;
    const qint64 base = DataLogSample::toWallMs(T0);
    QByteArray chunk;
    for (int i = 0; i < lines; ++i) {
        const DataLogSample s = DataLogSample::atWallMs(base + i / channels, float(i % 40000) * 0.125f - 2000);
        chunk += s.toLine(QStringLiteral("%1.6064h.00h").arg(i % channels + 1, 3, 10, QLatin1Char('0'))).toLatin1();
        chunk += "\r\n";
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    QFile xml(path.chopped(3) + QStringLiteral("xml"));
    return xml.open(QIODevice::WriteOnly) && xml.write("<CANopenObjectList/>") > 0;
}

// Runs the event loop until `done` accepts a message the module sends up,
// or the time runs out; false then. A request's answers and progress carry
// its message id, so each wait takes its own request's by id: the module
// answers every request, and an answer to another one (the mode switch
// before a load, the load beside its cancel) is not this one's.
bool waitFor(ZorModule &module, int timeoutMs, const std::function<bool(const ZorMessage &)> &done)
{
    QEventLoop loop;
    bool met = false;
    const auto connection = QObject::connect(&module, &ZorModule::slaveOut, &loop, [&](const ZorMessage &m) {
        if (!met && done(m)) {
            met = true;
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return met;
}

// The state of the answer to `request` (its id, not its progress), or -1
// when none came within the time.
int answerState(ZorModule &module, const ZorMessage &request, int timeoutMs)
{
    int state = -1;
    waitFor(module, timeoutMs, [&](const ZorMessage &m) {
        if (m.msgId() != request.msgId() || m.msgState() == KS_INFO)
            return false;
        state = m.msgState();
        return true;
    });
    return state;
}

void recordingLoad(const QString &folder)
{
    const int lines = 1000000;
    const QString path = folder + QStringLiteral("/load.csv");
    if (!writeRecording(path, lines)) {
        std::printf("datalog_recording_load_1M_lines: failed (cannot write %s)\n", qPrintable(path));
        return;
    }
    TestDomModel model;
    model.addModule(QStringLiteral("datalog"), QStringLiteral("Scope"));
    std::unique_ptr<ZorModule, ZorModuleDeleter> module(new ZorModDataLog);
    if (!module->setupZorModule(model.moduleIndex(QStringLiteral("Scope")), &model)) {
        std::printf("datalog_recording_load_1M_lines: failed (the data-log module could not be set up)\n");
        return;
    }
    module->start();
    const ZorMessage fileMode(KM_DAQ_CONTROL, KS_REQUEST, QStringLiteral("5,1"));
    module->slaveIn(fileMode);
    if (answerState(*module, fileMode, 10000) != KS_ANSWER) {
        std::printf("datalog_recording_load_1M_lines: failed (no answer to the switch to file mode)\n");
        return;
    }
    const ZorMessage load(KM_DAQ_CONTROL, KS_REQUEST, QStringLiteral("4,") + path);
    QElapsedTimer clock;
    clock.start();
    module->slaveIn(load);
    const int loaded = answerState(*module, load, 120000);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (loaded != KS_ANSWER) {
        std::printf("datalog_recording_load_1M_lines: failed (%s)\n",
                    loaded < 0 ? "no answer to the load within 120 s" : "the load failed");
        return;
    }
    report("datalog_recording_load_1M_lines", seconds * 1000, "ms");
    report("datalog_recording_load_rate", lines / seconds, "lines/s");

    // A cancel in the middle of a second load, sent once the load reports a
    // third of the file read: how long until the module echoes the cancel,
    // having ended the load as cancelled.
    const ZorMessage again(KM_DAQ_CONTROL, KS_REQUEST, QStringLiteral("4,") + path);
    const ZorMessage cancel(KM_DAQ_CONTROL, KS_CANCEL, QStringLiteral("4"));
    int againState = -1;
    bool cancelSent = false;
    const char *const latencyName = "datalog_recording_load_cancel_latency";
    module->slaveIn(again);
    const bool echoed = waitFor(*module, 120000, [&](const ZorMessage &m) {
        if (m.msgId() == again.msgId()) {
            if (m.msgState() != KS_INFO)
                againState = m.msgState();
            else if (!cancelSent && m.data().toString().section(QLatin1Char(','), 3, 3).toInt() >= 33) {
                cancelSent = true;
                clock.start();
                module->slaveIn(cancel);
            }
        }
        return m.msgId() == cancel.msgId() || (againState >= 0 && !cancelSent);
    });
    const double latencyMs = double(clock.nsecsElapsed()) / 1e6;
    if (!cancelSent)
        std::printf("%s: failed (the second load %s before a third of it was read)\n", latencyName,
                    againState < 0 ? "reported no progress" : "ended");
    else if (!echoed)
        std::printf("%s: failed (no echo of the cancel within 120 s)\n", latencyName);
    else if (againState != KS_CANCEL)
        std::printf("%s: failed (the load ended %s, not cancelled)\n", latencyName,
                    againState == KS_ANSWER ? "loaded" : againState < 0 ? "without an answer" : "failed");
    else
        report(latencyName, latencyMs, "ms", 1);
}

} // namespace

int main(int argc, char **argv)
{
    // No GUI thread limit here: the benchmark thread is the application's.
    QCoreApplication app(argc, argv);
    ZorMessage::registerMetaType();
    QTemporaryDir dir;
    memoryPerMillion();
    windowQueries();
    registryLocks();
    storedAndRecorded(dir.path());
    recordingLoad(dir.path());
    return 0;
}
