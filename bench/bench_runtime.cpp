// Generates the runtime of the demo project the way File > Generate Runtime
// does from the build folder: the program and what it loads copied (build
// files left out), its debug information taken off, the project saved,
// everything packed with the 7-Zip tool behind the stub. Prints the time of
// the whole generation (the tool's time-out is 90 s per step) and the size of
// the runtime file; then, the runtime file copied to a folder of its own, the
// time until it has started its program: the first start (which unpacks) and
// the next one (which checks the unpacked folder and uses it). The program is
// ended with SIGTERM each time, as its window's close would end it.
#include "quorvaneproject.h"
#include "zorapplservices.h"
#include "zorgenerateruntimedialog.h"
#include "zorquestionbox.h"
#include "zortempsettings.h"
#include "zortemphome.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <cstdio>

#include <signal.h>

namespace {

// Starts the runtime file with an outcome file and returns the seconds until
// the outcome says that the program runs (-1 when it never does); then ends
// the program (the runtime's child) and the runtime.
double secondsToStart(const QString &runtime, const QString &outcomeFile)
{
    QFile::remove(outcomeFile);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(runtime, {QStringLiteral("--outcome=") + outcomeFile});
    double seconds = -1;
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 120000) {
        QFile outcome(outcomeFile);
        if (outcome.open(QIODevice::ReadOnly) && outcome.readAll().startsWith("running")) {
            seconds = clock.nsecsElapsed() / 1e9;
            break;
        }
        QThread::msleep(2);
    }
    const QString pid = QString::number(process.processId());
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (children.open(QIODevice::ReadOnly)) {
        for (const QByteArray &child : children.readAll().split(' ')) {
            if (child.trimmed().toInt() > 0)
                kill(child.trimmed().toInt(), SIGTERM);
        }
    }
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ZorTest::TempHome home;
    QApplication app(argc, argv);
    ZorTest::TempSettings settings;
    ZorTest::TempSettings::set("DebugMode", 0);
    ZorApplServices::initAppGlobals();
    ZorQuestionBox::setHook([](const ZorQuestionBox::Question &q) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(q.title), qPrintable(q.text));
        return QMessageBox::Ok;
    });

    // The demo project, packed as the generator wants it.
    const QString work = home.homePath() + QStringLiteral("/bench");
    QDir().mkpath(work + QStringLiteral("/demo"));
    QFile::copy(QStringLiteral(ZOR_SOURCE_DIR) + QStringLiteral("/resources/demo/LiveBus.zorpro"),
                work + QStringLiteral("/demo/LiveBus.zorpro"));
    const QString packed = work + QStringLiteral("/LiveBus.zorzip");
    QuorvaneProject project;
    QString error;
    if (!ZorApplServices::zipFiles(packed, work + QStringLiteral("/demo/*"), 30000, false)
        || !project.load(packed, error)) {
        std::fprintf(stderr, "bench_runtime: cannot load the demo project: %s\n", qPrintable(error));
        return 1;
    }

    ZorGenerateRuntimeDialog::setApplicationFiles(QStringLiteral(ZOR_BINARY_DIR), QStringLiteral("Quorvane"));
    ZorGenerateRuntimeDialog dialog(nullptr, &project);
    const QString target = work + QStringLiteral("/out/LiveBus.exe");
    dialog.findChild<QLineEdit *>(QStringLiteral("lineEditTargetPath"))->setText(target);
    QElapsedTimer clock;
    clock.start();
    dialog.on_pushButtonGenerate_clicked();
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (!dialog.findChild<QPushButton *>(QStringLiteral("pushButtonGenerate"))->isHidden()) {
        std::fprintf(stderr, "bench_runtime: %s\n",
                     qPrintable(dialog.findChild<QLabel *>(QStringLiteral("labelStatus"))->text()));
        return 1;
    }
    std::printf("runtime_generation_demo: %.1f s\n", seconds);
    std::printf("runtime_file_size_demo: %.1f MB\n", QFileInfo(target).size() / 1e6);

    const QString run = work + QStringLiteral("/run");
    QDir().mkpath(run);
    QFile::copy(target, run + QStringLiteral("/LiveBus.exe"));
    const QString outcome = work + QStringLiteral("/outcome.txt");
    const double first = secondsToStart(run + QStringLiteral("/LiveBus.exe"), outcome);
    const double again = secondsToStart(run + QStringLiteral("/LiveBus.exe"), outcome);
    if (first < 0 || again < 0) {
        std::fprintf(stderr, "bench_runtime: the runtime did not start its program\n");
        return 1;
    }
    std::printf("runtime_first_start_demo: %.3f s\n", first);
    std::printf("runtime_start_again_demo: %.3f s\n", again);
    return 0;
}
