// The update catalogue's download against a server that answers with 300 MiB
// (no length announced, so the limit is found while the data arrives): how
// much this process's resident memory grows at its peak while the download
// runs and is refused, and how many bytes were taken. Then a catalogue and a
// package answered gzip-encoded although asked for as stored, about 1 MB on
// the wire that inflates to 1 GiB: the peak growth while each is refused.
// The server is a process of its own (tests/support/catalogserver); only
// this process is measured.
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
#include <functional>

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

// Starts `work` and runs the event loop until `done` is emitted with its
// outcome (at most 120 s): 1 when it succeeded, 0 when not, -1 when it did
// not end. `growth` receives the peak growth of the resident memory meanwhile.
template <typename Signal>
int measured(ZorCatalog &catalog, Signal done, const std::function<void()> &work, double &growth)
{
    QEventLoop loop;
    int result = -1;
    const QMetaObject::Connection ended = QObject::connect(&catalog, done, [&](bool ok) {
        result = ok ? 1 : 0;
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    const double before = statusMiB("VmRSS:");
    resetPeak();
    work();
    loop.exec();
    growth = statusMiB("VmHWM:") - before;
    QObject::disconnect(ended);
    return result;
}

// Fetches the catalogue at `url`, as measured() does.
int initialized(ZorCatalog &catalog, const QString &url, double &growth)
{
    return measured(catalog, &ZorCatalog::catalogInitializationCompleted,
                    [&] { catalog.initialize(url, QStringLiteral("QVbench-Catalog.zorctl")); }, growth);
}

} // namespace

int main(int argc, char **argv)
{
    ZorTest::TempHome home;
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    const QByteArray catalogue = "<?xml version=\"1.0\"?>\n<Catalog><Title>Quorvane</Title><Description/>"
                                 "<GenerationDate>2024-05-06 07:08:09.010</GenerationDate>"
                                 "<Package name=\"Core\" category=\"core\"><Link url=\"bomb/pkg.bin\"/></Package>"
                                 "</Catalog>\n";
    QDir().mkpath(root.filePath(QStringLiteral("updates")));
    QFile file(root.filePath(QStringLiteral("updates/QVbench-Catalog.zorctl")));
    if (!file.open(QIODevice::WriteOnly) || file.write(catalogue) != catalogue.size())
        return 1;
    file.close();
    QFile package(root.filePath(QStringLiteral("updates/pkg.bin")));
    if (!package.open(QIODevice::WriteOnly) || package.write("package") != 7)
        return 1;
    package.close();
    CatalogServer server;
    if (!server.start(root.path(), QStringLiteral("QVbench"), QStringLiteral("pw"))) {
        std::fprintf(stderr, "bench_catalog: %s\n", qPrintable(server.errorString()));
        return 1;
    }

    ZorCatalog catalog(nullptr, QStringLiteral("QVbench"), QStringLiteral("pw"));
    qint64 taken = 0;
    QObject::connect(catalog.downloader(), &ZorNetAccessManager::downloadProgress,
                     [&](const QString &, qint64 bytes, qint64) { taken = qMax(taken, bytes); });
    double growth = 0;
    const int endless = initialized(catalog, server.url(QStringLiteral("updates/endless/QVbench-Catalog.zorctl")), growth);
    std::printf("update_catalog_300mib_taken: %lld bytes\n", static_cast<long long>(taken));
    std::printf("update_catalog_300mib_rss_peak_growth: %.1f MiB\n", growth);
    std::printf("update_catalog_limit: %lld bytes\n", static_cast<long long>(ZorCatalog::MaxCatalogBytes));
    if (endless != 0) {
        std::fprintf(stderr, "bench_catalog: the 300 MiB catalogue was not refused\n");
        return 1;
    }

    ZorCatalog packed(nullptr, QStringLiteral("QVbench"), QStringLiteral("pw"));
    const int bomb = initialized(packed, server.url(QStringLiteral("updates/bomb/QVbench-Catalog.zorctl")), growth);
    std::printf("update_catalog_gzip_1gib_rss_peak_growth: %.1f MiB\n", growth);
    if (bomb != 0 || !packed.failedDownloadText().contains(QLatin1String("encoded"))) {
        std::fprintf(stderr, "bench_catalog: the gzip-encoded catalogue was not refused: %s\n",
                     qPrintable(packed.failedDownloadText()));
        return 1;
    }

    // A package of the same kind, listed by a plain catalogue.
    ZorCatalog withPackage(nullptr, QStringLiteral("QVbench"), QStringLiteral("pw"));
    if (initialized(withPackage, server.url(QStringLiteral("updates/QVbench-Catalog.zorctl")), growth) != 1) {
        std::fprintf(stderr, "bench_catalog: the plain catalogue was not read\n");
        return 1;
    }
    QTemporaryDir target;
    const int installed = measured(withPackage, &ZorCatalog::catalogInstallCompleted,
                                   [&] { withPackage.install(target.path()); }, growth);
    std::printf("update_package_gzip_1gib_rss_peak_growth: %.1f MiB\n", growth);
    const QStringList left = QDir(withPackage.workFolder() + QStringLiteral("/components")).entryList(QDir::Files)
                             + QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    if (installed != 0 || !withPackage.failedDownloadText().contains(QLatin1String("encoded")) || !left.isEmpty()) {
        std::fprintf(stderr, "bench_catalog: the gzip-encoded package was not refused cleanly: %s %s\n",
                     qPrintable(withPackage.failedDownloadText()), qPrintable(left.join(QLatin1Char(' '))));
        return 1;
    }
    return 0;
}
