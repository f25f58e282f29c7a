#include "zorgenerateruntimedialog.h"
#include "ui_zorgenerateruntimedialog.h"
#include "zorsavableproject.h"
#include "runtimestub/zorruntimenames.h"
#include "runtimestub/zorruntimeoutcome.h"

#include "zorapplservices.h"
#include "zorfilenamebytes.h"
#include "zorquestionbox.h"
#include "zorsysexitsignals.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTextStream>

#include <filesystem>
#include <system_error>

namespace {

const int kToolTimeoutMs = 90000;
const char kStubName[] = "quorvane_runtime.sfx";
const char kConfigTemplate[] = ":quorvane_runtime_sfxconfig.txt";
const char kUserResource[] = "Quorvane.user.rcc";
const char kLastExeKey[] = "LastGeneratedExe";
const char kLastResourceKey[] = "LastGeneratedResource";
// A test start unpacks into a folder of its own below the system temporary
// folder. Its name holds the work folders' pattern, so that the tested
// program keeps the project it opens there out of its recent files.
const char kTestFolderPrefix[] = "quorvane_runtime_temp_test_";
const char kOutcomeFileName[] = "outcome.txt";
// A test folder that holds neither the runtime's lock nor its outcome is
// one whose runtime is starting, for this long after the dialog made it.
const int kTestStartSeconds = 60;

struct ApplicationFiles
{
    QString folder;
    QString program;
};

ApplicationFiles &applicationFilesOverride()
{
    static ApplicationFiles files;
    return files;
}

QString absolute(const QString &path)
{
    return QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath());
}

bool endsWithExe(const QString &path)
{
    return path.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

// A folder that mirrors a source folder of the build: only the shared
// libraries the build puts there belong to the program.
void addBuildFolderSkips(const QString &folder, QStringList &skipFolders, QStringList &skipFiles)
{
    static const QRegularExpression sharedLibrary(QStringLiteral("\\.so(\\.\\d+)*$"));
    const QDir dir(folder);
    const bool buildFolder = dir.exists(QStringLiteral("cmake_install.cmake"));
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString path = absolute(entry.filePath());
        if (entry.isDir()) {
            if (buildFolder || entry.fileName() == QLatin1String("CMakeFiles"))
                skipFolders << path;
            else
                addBuildFolderSkips(path, skipFolders, skipFiles);
        } else if (buildFolder && !entry.fileName().contains(sharedLibrary)) {
            skipFiles << path;
        }
    }
}

Qt::CaseSensitivity pathCase()
{
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

bool listed(const QStringList &paths, const QString &path)
{
    for (const QString &entry : paths) {
        if (QDir::cleanPath(QDir::fromNativeSeparators(entry)).compare(path, pathCase()) == 0)
            return true;
    }
    return false;
}

bool isInside(const QString &folder, const QString &path)
{
    return path.compare(folder, pathCase()) == 0
           || path.startsWith(folder + QLatin1Char('/'), pathCase());
}

// The symbolic links below the folder that the copy leaves out (it never
// follows one), hidden ones included, without those in the skip lists. Like
// the copy, the walk does not go through links to folders.
void findLinks(const QString &folder, const QStringList &skipFolders, const QStringList &skipFiles,
               QStringList &links)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString path = QDir::cleanPath(absolute(entry.filePath()));
        if (entry.isSymLink()) {
            if (!listed(skipFiles, path) && !listed(skipFolders, path))
                links << path;
        } else if (entry.isDir() && !listed(skipFolders, path)) {
            findLinks(path, skipFolders, skipFiles, links);
        }
    }
}

// True when `path` (below `folder`) is among what the copy leaves out: in a
// skipped folder or a skipped file.
bool leftOut(const QString &path, const QStringList &skipFolders, const QStringList &skipFiles)
{
    for (const QString &skipped : skipFolders) {
        if (isInside(QDir::cleanPath(QDir::fromNativeSeparators(skipped)), path))
            return true;
    }
    return listed(skipFiles, path);
}

// Empty where no work folder can be made.
QString testFoldersParent()
{
    const QString folder = ZorApplServices::tempFolderPath();
    return folder.isEmpty() ? QString() : absolute(folder);
}

// A tested runtime holds a lock beside its outcome file while it runs, and
// its program works in the folder: the folder is in use while the lock is
// held, and while a runtime is starting that has not taken it yet. Once the
// runtime is gone (it ended, was killed, or never started), nobody uses the
// folder any more.
bool testFolderInUse(const QString &folder)
{
    const QString outcomeFile = folder + QLatin1Char('/') + QLatin1String(kOutcomeFileName);
    const QString lockFile = ZorRuntimeOutcome::lockFileName(outcomeFile);
    if (QFileInfo::exists(lockFile)) {
        // Taken only when the process that held it is gone.
        QLockFile lock(lockFile);
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            return true;
        lock.unlock();
        return false;
    }
    if (QFileInfo::exists(outcomeFile))
        return false;
    return QFileInfo(folder).lastModified().secsTo(QDateTime::currentDateTime()) < kTestStartSeconds;
}

void removeTestFoldersNotInUse()
{
    const QString parentPath = testFoldersParent();
    if (parentPath.isEmpty())
        return;
    const QDir parent(parentPath);
    const QStringList names = parent.entryList({QLatin1String(kTestFolderPrefix) + QLatin1Char('*')},
                                               QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!testFolderInUse(parent.filePath(name)))
            ZorApplServices::removeDirRecursively(parent.filePath(name));
    }
}

// Adds the names below `folder` (outside the skip lists) that a runtime
// cannot carry to `found`, each as "path" (reason), with what is not UTF-8
// escaped. Read from the file system as bytes: a name that is not UTF-8 has
// no file name in Qt, so the copy would leave it out without a word. A
// folder with such a name is named, not walked; links are not walked.
void findNamesNotCarried(const std::filesystem::path &folder, const QString &qtFolder, const QString &below,
                         const QStringList &skipFolders, QStringList &found)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const QByteArray name = QByteArray::fromStdString(it->path().filename().u8string());
        const QString shown = below + ZorFileNameBytes::shown(name);
        const QString problem = ZorRuntimeNames::problem(name, false);
        if (!problem.isEmpty()) {
            found << QStringLiteral("\"%1\" (%2)").arg(shown, problem);
            continue;
        }
        const QString path = qtFolder + QLatin1Char('/') + QString::fromUtf8(name);
        std::error_code statError;
        if (it->symlink_status(statError).type() == std::filesystem::file_type::directory
            && !listed(skipFolders, path))
            findNamesNotCarried(it->path(), path, shown + QLatin1Char('/'), skipFolders, found);
    }
}

} // namespace

ZorGenerateRuntimeDialog::ZorGenerateRuntimeDialog(QWidget *parent, ZorSavableProject *project)
    : QDialog(parent, Qt::Dialog | Qt::WindowCloseButtonHint)
    , ui(new Ui::ZorGenerateRuntimeDialog)
    , m_project(project)
    , m_projectObject(dynamic_cast<QObject *>(project))
{
    ui->setupUi(this);
    ui->progressBar->hide();
    ui->pushButtonStartRuntime->hide();

    QString target = QSettings().value(QLatin1String(kLastExeKey)).toString();
    if (target.isEmpty())
        target = ZorApplServices::projectsDir() + QStringLiteral("/QuorvaneRuntime.exe");
    ui->lineEditTargetPath->setText(target);

    const QDir folder(applicationFolder());
    for (const QString &name : runtimeResourceFiles()) {
        ui->listWidgetResources->addItem(name);
        m_resources.insert(name, QFileInfo(folder.filePath(name)));
    }
    if (ui->listWidgetResources->count() > 0) {
        ui->listWidgetResources->setCurrentRow(0);
        const QString last = QSettings().value(QLatin1String(kLastResourceKey)).toString();
        for (int row = 0; row < ui->listWidgetResources->count(); ++row) {
            if (ui->listWidgetResources->item(row)->text().compare(last, Qt::CaseInsensitive) == 0) {
                ui->listWidgetResources->setCurrentRow(row);
                break;
            }
        }
    }
}

ZorGenerateRuntimeDialog::~ZorGenerateRuntimeDialog()
{
    m_outcomeWatcher.reset();
    // A test folder stays while its runtime may run; the next test start
    // (or the next dialog's) removes it.
    if (!m_testFolder.isEmpty() && !testFolderInUse(m_testFolder))
        dropTestFolder();
    delete ui;
}

bool ZorGenerateRuntimeDialog::copyLinks(const QString &source, const QString &workFolder,
                                         const QStringList &skipFolders, const QStringList &skipFiles,
                                         const QStringList &renamedFiles, QString &errorText)
{
    const QString folder = QDir::cleanPath(absolute(source));
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    QStringList links;
    findLinks(folder, skipFolders, skipFiles, links);
    QStringList outside;
    QStringList toLeftOut;
    QList<QPair<QString, QString>> inside;   // link below the folder -> its target below it
    const auto named = [](const QString &link, const QString &target) {
        return QStringLiteral("\"%1\" -> \"%2\"").arg(link, QDir::toNativeSeparators(target));
    };
    for (const QString &link : links) {
        const QString target = QDir::cleanPath(QFileInfo(link).symLinkTarget());
        const QString linkBelow = QDir(folder).relativeFilePath(link);
        QString targetBelow;
        if (!target.isEmpty() && isInside(folder, target))
            targetBelow = QDir(folder).relativeFilePath(target);
        else if (!target.isEmpty() && !canonicalFolder.isEmpty() && isInside(canonicalFolder, target))
            targetBelow = QDir(canonicalFolder).relativeFilePath(target);
        if (targetBelow.isEmpty()) {
            outside << named(linkBelow, target);
            continue;
        }
        // Carried, it would lead nowhere in the runtime.
        const QString targetInSource = QDir::cleanPath(folder + QLatin1Char('/') + targetBelow);
        if (leftOut(targetInSource, skipFolders, skipFiles) || listed(renamedFiles, targetInSource))
            toLeftOut << named(linkBelow, targetBelow);
        else
            inside.append({linkBelow, targetBelow});
    }
    QStringList problems;
    if (!outside.isEmpty()) {
        problems << tr("The application folder holds links that lead outside it, which a runtime cannot "
                       "carry: %1. Put what they lead to into the folder, or remove them.")
                        .arg(outside.join(QStringLiteral(", ")));
    }
    if (!toLeftOut.isEmpty()) {
        problems << tr("The application folder holds links to what a runtime leaves out or renames (the "
                       "folders \"Templates\" and \"Projects\", the runtime resource files): %1. Let them "
                       "lead to files that the runtime carries, or remove them.")
                        .arg(toLeftOut.join(QStringLiteral(", ")));
    }
    if (!problems.isEmpty()) {
        errorText = problems.join(QLatin1Char(' '));
        return false;
    }
    // Made again in the copy with a text relative to themselves, so that
    // they lead to the same files in the unpacked folder.
    const QDir work(workFolder);
    for (const auto &link : inside) {
        const QString made = QDir::cleanPath(work.filePath(link.first));
        QString text = QFileInfo(made).dir().relativeFilePath(QDir::cleanPath(work.filePath(link.second)));
        if (text.isEmpty())
            text = QStringLiteral(".");
        if (!QDir().mkpath(QFileInfo(made).path()) || !QFile::link(text, made)) {
            errorText = tr("Could not copy required files for runtime generation.");
            return false;
        }
    }
    return true;
}

bool ZorGenerateRuntimeDialog::checkNames(const QString &source, const QStringList &skipFolders, QString &errorText)
{
    QStringList found;
    const QString folder = QDir::cleanPath(absolute(source));
    findNamesNotCarried(std::filesystem::path(QFile::encodeName(folder).toStdString()), folder, QString(),
                        skipFolders, found);
    if (found.isEmpty())
        return true;
    found.sort();
    errorText = tr("The application folder holds files whose names a runtime cannot carry: %1. Rename them, or "
                   "remove them.")
                    .arg(found.join(QStringLiteral(", ")));
    return false;
}

void ZorGenerateRuntimeDialog::setApplicationFiles(const QString &folder, const QString &programFileName)
{
    applicationFilesOverride() = {folder, programFileName};
}

QString ZorGenerateRuntimeDialog::applicationFolder()
{
    const QString folder = applicationFilesOverride().folder;
    return absolute(folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder);
}

QString ZorGenerateRuntimeDialog::programFileName()
{
    const QString program = applicationFilesOverride().program;
    return program.isEmpty() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName() : program;
}

QStringList ZorGenerateRuntimeDialog::runtimeResourceFiles()
{
    return QDir(applicationFolder())
        .entryList({QStringLiteral("runtime.*.rcc")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
}

int ZorGenerateRuntimeDialog::execIfResourcesAvailable()
{
    if (!m_resources.isEmpty())
        return exec();
    ZorQuestionBox::warn(parentWidget(), tr("Generate Runtime Error"),
                         tr("Missing required resource files for runtime generation.\nPlease contact "
                            "technical support."));
    return 0;
}

bool ZorGenerateRuntimeDialog::isRuntimeTempPath(const QString &path)
{
    return path.contains(QLatin1String("QuorvaneTemp"), Qt::CaseInsensitive)
           && path.contains(QLatin1String("quorvane_runtime_temp_"), Qt::CaseInsensitive);
}

void ZorGenerateRuntimeDialog::addBuildTreeSkips(const QString &folder, QStringList &skipFolders,
                                                 QStringList &skipFiles)
{
    const QDir dir(folder);
    if (!dir.exists(QStringLiteral("CMakeCache.txt")))
        return;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString path = absolute(entry.filePath());
        const QString name = entry.fileName();
        if (entry.isDir()) {
            // The tests' own fixtures and plug-ins are built beside the
            // program; they are not part of it.
            if (name == QLatin1String("CMakeFiles") || name == QLatin1String("Testing")
                || name == QLatin1String("testfixtures") || name == QLatin1String("testplugins")
                || name.endsWith(QLatin1String("_autogen")) || name.endsWith(QLatin1String(".dir")))
                skipFolders << path;
            else
                addBuildFolderSkips(path, skipFolders, skipFiles);
        } else if (name != programFileName() && entry.suffix() != QLatin1String("rcc")) {
            skipFiles << path;
        }
    }
}

QString ZorGenerateRuntimeDialog::configProgramPath(const QString &target, const QString &program)
{
    QString path = QDir::toNativeSeparators(QFileInfo(target).baseName() + QLatin1Char('/') + program);
    return path.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

void ZorGenerateRuntimeDialog::stripDebugInformation(const QString &folder)
{
    const QString strip = QStandardPaths::findExecutable(QStringLiteral("strip"));
    if (strip.isEmpty())
        return;
    QDirIterator files(folder, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.read(4) != QByteArray("\x7f" "ELF", 4))
            continue;
        file.close();
        // A file the tool cannot handle is packed as it is.
        QProcess tool;
        tool.setStandardOutputFile(QProcess::nullDevice());
        tool.setStandardErrorFile(QProcess::nullDevice());
        {
            // Not held as the window's thread is: it ends on its own end
            // requests.
            const ZorSysExitSignals::StartUnheld unheld;
            tool.start(strip, {QStringLiteral("--strip-debug"), path});
        }
        if (!tool.waitForFinished(kToolTimeoutMs))
            tool.kill();
        tool.waitForFinished(5000);
    }
}

void ZorGenerateRuntimeDialog::warn(const QString &title, const QString &text)
{
    ZorQuestionBox::warn(this, title, text);
}

void ZorGenerateRuntimeDialog::on_toolButtonBrowse_clicked()
{
    QString start = ui->lineEditTargetPath->text().trimmed();
    if (start.isEmpty())
        start = QDir::rootPath();
    QString chosen = QFileDialog::getSaveFileName(this, tr("Select executable target file path"), start,
                                                  tr("Quorvane Runtime Executable (*.exe)"))
                         .trimmed();
    if (chosen.isEmpty())
        return;
    if (!endsWithExe(chosen))
        chosen += QStringLiteral(".exe");
    ui->lineEditTargetPath->setText(chosen);
}

void ZorGenerateRuntimeDialog::dropTestFolder()
{
    m_outcomeWatcher.reset();
    m_outcomeFile.clear();
    if (m_testFolder.isEmpty())
        return;
    if (QFileInfo(m_testFolder).isDir())
        ZorApplServices::removeDirRecursively(m_testFolder);
    m_testFolder.clear();
}

void ZorGenerateRuntimeDialog::on_pushButtonStartRuntime_clicked()
{
    const QString target = ui->lineEditTargetPath->text().trimmed();
    // Each test unpacks into a new folder of its own, below the system
    // temporary folder, never into a folder of the user's beside the
    // runtime file: the runtime unpacks all of its files there, so a test
    // shows whether the runtime starts by itself. The folders of tested
    // runtimes that are gone go; one whose runtime still runs (or still
    // unpacks) stays, as its program works in it.
    m_outcomeWatcher.reset();
    m_outcomeFile.clear();
    m_testFolder.clear();
    removeTestFoldersNotInUse();
    m_startPending = false;
    const QString parent = testFoldersParent();
    const QString folder = parent + QLatin1Char('/') + QLatin1String(kTestFolderPrefix) + ZorApplServices::uniqueId();
    if (parent.isEmpty() || !QDir().mkpath(folder)) {
        ui->labelStatus->setText(tr("Error - Could not create a temporary folder to test the runtime in."));
        return;
    }
    m_testFolder = folder;

    // The runtime writes how its start went into a file there, which is
    // watched while this dialog is open.
    m_outcomeFile = folder + QLatin1Char('/') + QLatin1String(kOutcomeFileName);
    m_outcomeWatcher.reset(new QFileSystemWatcher({folder}));
    connect(m_outcomeWatcher.get(), &QFileSystemWatcher::directoryChanged, this,
            &ZorGenerateRuntimeDialog::showTestOutcome);
    const QString unpackInto = folder + QLatin1Char('/') + QFileInfo(target).baseName();
    const QString command = QStringLiteral("startprocess,\"%1\",\"%2%3\",\"%4%5\"")
                                .arg(target, ZorRuntimeOutcome::folderOption(), unpackInto,
                                     ZorRuntimeOutcome::option(), m_outcomeFile);
    m_startRequest = ZorMessage(KM_APPLICATION_CONTROL, KS_REQUEST, command);
    m_startPending = true;
    ui->labelStatus->setText(tr("Starting the runtime..."));
    emit msgOut(m_startRequest);
}

void ZorGenerateRuntimeDialog::appControlResponse(const ZorMessage &msg)
{
    if (!m_startPending || !msg.isSameMessage(m_startRequest) || msg.msgState() == KS_REQUEST)
        return;
    m_startPending = false;
    if (msg.msgState() == KS_ANSWER)
        return;
    // Nothing runs: the runtime file itself could not be started.
    dropTestFolder();
    ui->labelStatus->setText(
        tr("Error - The runtime file \"%1\" could not be started (it may be missing or not executable).")
            .arg(QDir::toNativeSeparators(ui->lineEditTargetPath->text().trimmed())));
}

void ZorGenerateRuntimeDialog::showTestOutcome()
{
    ZorRuntimeOutcome outcome;
    if (m_outcomeFile.isEmpty() || !outcome.read(m_outcomeFile))
        return;
    if (outcome.running) {
        ui->labelStatus->setText(tr("The runtime started its program in \"%1\".")
                                     .arg(QDir::toNativeSeparators(outcome.folder)));
    } else if (outcome.exitStatus == 0) {
        ui->labelStatus->setText(tr("The runtime ended with exit status 0."));
    } else if (outcome.message.isEmpty()) {
        ui->labelStatus->setText(tr("Error - The runtime ended with exit status %1.").arg(outcome.exitStatus));
    } else {
        ui->labelStatus->setText(
            tr("Error - The runtime ended with exit status %1: %2").arg(outcome.exitStatus).arg(outcome.message));
    }
    // A message with long paths needs more lines than the window has.
    if (isVisible() && height() < sizeHint().height())
        adjustSize();
}

void ZorGenerateRuntimeDialog::on_pushButtonCancel_clicked()
{
    if (ui->pushButtonGenerate->isHidden())
        accept();
    else
        reject();
}

bool ZorGenerateRuntimeDialog::isGenerating() const
{
    return !ui->pushButtonCancel->isEnabled();
}

void ZorGenerateRuntimeDialog::closeEvent(QCloseEvent *event)
{
    if (isGenerating()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape ends here too; it is ignored while a generation runs.
void ZorGenerateRuntimeDialog::reject()
{
    if (!isGenerating())
        QDialog::reject();
}

bool ZorGenerateRuntimeDialog::checkTarget(QString &target)
{
    const QString title = tr("Generate Runtime");
    const QString errorTitle = tr("Generate Runtime Error");
    target = ui->lineEditTargetPath->text().trimmed();
    if (target.isEmpty() || QFileInfo(target).baseName().isEmpty()) {
        warn(title, tr("You must enter a target file path for the runtime executable."));
        return false;
    }
    if (ZorApplServices::hasInvalidFileNameChars(target)) {
        warn(title, tr("The target file path contains illegal characters. Please enter a valid file "
                       "path."));
        return false;
    }
    if (!endsWithExe(target))
        target += QStringLiteral(".exe");
    if (QDir::isRelativePath(target)) {
        warn(errorTitle, tr("Please provide a full path (like \"C:\\myruntime.exe\") or click \"...\" "
                            "to browse."));
        return false;
    }
    // The base name becomes the runtime's folder: the runtime must be able
    // to unpack it.
    const QString name = QFileInfo(target).baseName();
    const QString problem = ZorRuntimeNames::problem(name, true);
    if (!problem.isEmpty()) {
        warn(title, tr("A runtime cannot carry the name \"%1\": %2. Please choose another target file name.")
                        .arg(ZorFileNameBytes::shown(name.toUtf8()), problem));
        return false;
    }
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        warn(errorTitle, tr("Invalid location for the target .exe file. Please verify the path is "
                            "correct and try again."));
        return false;
    }
    target = absolute(target);
    ui->lineEditTargetPath->setText(target);
    // Proves that the target can be written without touching an existing
    // one: it is replaced only once the new file is complete.
    QFile file(target);
    bool writable;
    if (QFileInfo::exists(target)) {
        writable = QFileInfo(target).isFile() && file.open(QIODevice::WriteOnly | QIODevice::Append);
        file.close();
    } else {
        writable = file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        file.close();
        file.remove();
    }
    if (!writable) {
        warn(errorTitle, tr("Could not create the target output (.exe) file.\nPlease verify that you "
                            "have the required permissions and that the executable is not already "
                            "running, or try a different location."));
        return false;
    }
    return true;
}

void ZorGenerateRuntimeDialog::setInputsEnabled(bool enabled)
{
    ui->lineEditTargetPath->setEnabled(enabled);
    ui->toolButtonBrowse->setEnabled(enabled);
    ui->pushButtonGenerate->setEnabled(enabled);
}

void ZorGenerateRuntimeDialog::on_pushButtonGenerate_clicked()
{
    QString target;
    if (!checkTarget(target))
        return;
    const QListWidgetItem *item = ui->listWidgetResources->currentItem();
    const QString resource = item ? item->text() : QString();

    setInputsEnabled(false);
    ui->pushButtonStartRuntime->setEnabled(false);
    ui->pushButtonCancel->setEnabled(false);

    QString errorText;
    if (generate(target, resource, errorText)) {
        QSettings settings;
        settings.setValue(QLatin1String(kLastExeKey), target);
        settings.setValue(QLatin1String(kLastResourceKey), resource);
        ui->pushButtonCancel->setText(tr("Close"));
        ui->pushButtonGenerate->hide();
        ui->pushButtonStartRuntime->show();
    } else {
        ui->labelStatus->setText(errorText.isEmpty()
                                     ? tr("Error creating runtime. Please contact technical support.")
                                     : tr("Error - %1").arg(errorText));
        ui->progressBar->setValue(0);
    }

    ui->pushButtonCancel->setEnabled(true);
    ui->pushButtonStartRuntime->setEnabled(true);
    setInputsEnabled(!ui->pushButtonGenerate->isHidden());
}

void ZorGenerateRuntimeDialog::setProgress(int step, const QString &text)
{
    ui->progressBar->setValue(step);
    ui->progressBar->show();
    ui->labelStatus->setText(text);
    QCoreApplication::processEvents();
}

// Copies the application folder into the work folder, with the chosen
// runtime resource file as the copy's user resource file.
bool ZorGenerateRuntimeDialog::prepareWorkFolder(const QString &workFolder, const QString &resource,
                                                 QString &errorText)
{
    const QString source = applicationFolder();
    QStringList skipFolders{source + QStringLiteral("/Templates"), source + QStringLiteral("/Projects")};
    QStringList skipFiles;
    for (const QString &name : runtimeResourceFiles()) {
        if (name != resource)
            skipFiles << source + QLatin1Char('/') + name;
    }
    addBuildTreeSkips(source, skipFolders, skipFiles);
    // A runtime's marker never goes along (the folder may be one a runtime
    // unpacked); hidden files and links do.
    skipFiles << source + QLatin1Char('/') + ZorRuntimeOutcome::markerFileName();
    // The chosen resource file is carried under another name.
    QStringList renamed;
    if (!resource.isEmpty())
        renamed << source + QLatin1Char('/') + resource;
    if (!checkNames(source, skipFolders, errorText))
        return false;
    if (!copyLinks(source, workFolder, skipFolders, skipFiles, renamed, errorText))
        return false;
    if (!ZorApplServices::copyDir(source, workFolder, skipFolders, skipFiles, true))
        return false;
    stripDebugInformation(workFolder);

    QDir work(workFolder);
    const QString userResource = QLatin1String(kUserResource);
    if (work.exists(userResource) && !work.remove(userResource))
        return false;
    return !resource.isEmpty() && work.rename(resource, userResource);
}

bool ZorGenerateRuntimeDialog::generate(const QString &target, const QString &resource,
                                        QString &errorText)
{
    setProgress(0, tr("Preparing required files..."));
    {
        QTemporaryFile probe;
        if (!probe.open()) {
            errorText = tr("Could not create temporary location for runtime generation.");
            return false;
        }
    }
    const QString tempFolder = ZorApplServices::tempFolderPath();
    const QString runFolder = tempFolder.isEmpty()
        ? QString()
        : absolute(tempFolder + QStringLiteral("/quorvane_runtime_temp_") + ZorApplServices::uniqueId());
    const QString workFolder = runFolder + QLatin1Char('/') + QFileInfo(target).baseName();
    if (runFolder.isEmpty() || !QDir().mkpath(QFileInfo(workFolder).absoluteFilePath())) {
        errorText = tr("Could not create temporary location for runtime generation.");
        return false;
    }
    // The packed folder, the archive and the stub configuration all live in
    // the run folder, which goes whatever the outcome.
    struct RunFolderRemover
    {
        QString path;
        ~RunFolderRemover()
        {
            if (!path.isEmpty())
                ZorApplServices::removeDirRecursively(path);
        }
    } remover{runFolder};

    setProgress(1, tr("Copying files..."));
    if (!prepareWorkFolder(workFolder, resource, errorText)) {
        if (errorText.isEmpty())
            errorText = tr("Could not copy required files for runtime generation.");
        return false;
    }
    // A runtime whose program is missing could not start.
    if (!QFileInfo(workFolder + QLatin1Char('/') + programFileName()).isFile()) {
        errorText = tr("The program \"%1\" is not among the files of the application folder \"%2\" that "
                       "a runtime carries.")
                        .arg(programFileName(), QDir::toNativeSeparators(applicationFolder()));
        return false;
    }

    QDir(workFolder).mkdir(QStringLiteral("Templates"));
    setProgress(2, tr("Saving project..."));
    QString saveError;
    if (!m_projectObject || !m_project
        || !m_project->saveCopy(workFolder + QStringLiteral("/Templates/runtime.zortpl"), saveError)) {
        QString text = tr("Error saving the runtime project.");
        if (!saveError.isEmpty())
            text += QStringLiteral("\n%1").arg(saveError);
        warn(tr("Generate Runtime"), text);
        return false;
    }

    setProgress(3, tr("Generating runtime executable... (this may take a while)"));
    // Beside the packed folder, never inside it.
    const QString archive = runFolder + QStringLiteral("/compressedRuntime.tmp");
    const QString config = runFolder + QStringLiteral("/sfxConfig.tmp");
    if (!ZorApplServices::zipFiles(archive, workFolder, kToolTimeoutMs, true)) {
        errorText = tr("Could not compress required runtime files.");
        return false;
    }

    QString configText = ZorApplServices::readTextFileWithMacros(QLatin1String(kConfigTemplate));
    QFile configFile(config);
    if (configText.isEmpty() || !configFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        errorText = tr("Could not load runtime module configuration.");
        return false;
    }
    configText.replace(QStringLiteral("%1"), configProgramPath(target, programFileName()));
    {
        QTextStream stream(&configFile);
        stream.setCodec("UTF-8");
        stream.setGenerateByteOrderMark(true);
        stream << configText;
        stream.flush();
        if (stream.status() != QTextStream::Ok) {
            errorText = tr("Could not write to runtime module configuration file.");
            return false;
        }
    }
    configFile.close();

    // Written beside the target and renamed over it only when complete.
    if (!ZorApplServices::concatenateFiles(archive, target, QLatin1String(kStubName), config,
                                           kToolTimeoutMs)) {
        errorText = tr("Could not generate runtime executable file.");
        return false;
    }
    QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner | QFile::ExeUser
                                      | QFile::ExeGroup | QFile::ExeOther);

    setProgress(4, tr("Removing temporary files..."));
    remover.path.clear();
    if (!ZorApplServices::removeDirRecursively(runFolder))
        qWarning("runtime generator: could not remove '%s'", qPrintable(runFolder));
    setProgress(5, tr("Runtime Generator - Success"));
    return true;
}
