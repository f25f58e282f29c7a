// The update catalogue's download against a server that answers with 300 MiB
// (no length announced, so the limit is found while the data arrives): how
// much this process's resident memory grows at its peak while the download
// runs and is refused, and how many bytes were taken. The server is a
// process of its own (tests/support/catalogserver); only this process is
// measured.
#include "catalogserver.h"
#include "zorcatalog.h"
#include "zornetaccessmanager.h"
#include "zortemphome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// A field of /proc/self/status in MiB (VmRSS, VmHWM); -1 where there is none.
double statusMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Starts the peak anew from the present resident size (Linux).
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace

int main(int argc, char **argv)
{
    ZorTest::TempHome home;
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    const QByteArray catalogue = "<?xml version=\"1.0\"?>\n<Catalog><Title>Quorvane</Title><Description/>"
                                 "<GenerationDate>2024-05-06 07:08:09.010</GenerationDate>"
                                 "<Package name=\"Core\" category=\"core\"><Link url=\"a.zip\"/></Package></Catalog>\n";
    QDir().mkpath(root.filePath(QStringLiteral("updates")));
    QFile file(root.filePath(QStringLiteral("updates/QVbench-Catalog.zorctl")));
    if (!file.open(QIODevice::WriteOnly) || file.write(catalogue) != catalogue.size())
        return 1;
    file.close();
    CatalogServer server;
    if (!server.start(root.path(), QStringLiteral("QVbench"), QStringLiteral("pw"))) {
        std::fprintf(stderr, "bench_catalog: %s\n", qPrintable(server.errorString()));
        return 1;
    }

    ZorCatalog catalog(nullptr, QStringLiteral("QVbench"), QStringLiteral("pw"));
    QEventLoop loop;
    int result = -1;
    QObject::connect(&catalog, &ZorCatalog::catalogInitializationCompleted, [&](bool ok) {
        result = ok ? 1 : 0;
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    qint64 taken = 0;
    QObject::connect(catalog.downloader(), &ZorNetAccessManager::downloadProgress,
                     [&](const QString &, qint64 bytes, qint64) { taken = qMax(taken, bytes); });
    const double before = statusMiB("VmRSS:");
    resetPeak();
    catalog.initialize(server.url(QStringLiteral("updates/endless/QVbench-Catalog.zorctl")),
                       QStringLiteral("QVbench-Catalog.zorctl"));
    loop.exec();
    const double peak = statusMiB("VmHWM:");
    std::printf("update_catalog_limit: %lld bytes\n", static_cast<long long>(ZorCatalog::MaxCatalogBytes));
    // What a refused catalogue took: there is no such figure when it was
    // taken whole or the time ran out.
    if (result != 0) {
        const char *why = result < 0 ? "no outcome within 120 s" : "the 300 MiB catalogue was not refused";
        std::printf("update_catalog_300mib_taken: failed (%s)\n", why);
        std::printf("update_catalog_300mib_rss_peak_growth: failed (%s)\n", why);
        return 1;
    }
    std::printf("update_catalog_300mib_taken: %lld bytes\n", static_cast<long long>(taken));
    std::printf("update_catalog_300mib_rss_peak_growth: %.1f MiB\n", peak - before);
    return 0;
}
