// The runtime generator: target checks, the generated file (stub,
// configuration, archive), running it, and what a failure leaves behind.
#include "zorgenerateruntimedialog.h"

#include "quorvane.h"
#include "quorvaneproject.h"
#include "rcclient.h"
#include "simgateway.h"
#include "runtimestub/zorruntimeoutcome.h"
#include "updatetesting.h"
#include "zorapplservices.h"
#include "zorquestionbox.h"
#include "zortempsettings.h"
#include "zortemphome.h"
#include "zortest.h"
#include "zortestutil.h"
#include "zortestzip.h"

#include <QtTest>
#include <QAction>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

using namespace UpdateTesting;

namespace {

const QByteArray kBom("\xEF\xBB\xBF");
const QByteArray k7zSignature("7z\xBC\xAF\x27\x1C", 6);

// Message boxes answered with Ok instead of being shown.
struct Boxes
{
    Boxes()
    {
        ZorQuestionBox::setHook([this](const ZorQuestionBox::Question &q) {
            shown << q.title + " / " + q.text;
            return QMessageBox::Ok;
        });
    }
    ~Boxes() { ZorQuestionBox::setHook(nullptr); }
    QStringList shown;
};

struct Generator
{
    Generator(ZorSavableProject *project) : dialog(nullptr, project)
    {
        target = dialog.findChild<QLineEdit *>("lineEditTargetPath");
        resources = dialog.findChild<QListWidget *>("listWidgetResources");
        generate = dialog.findChild<QPushButton *>("pushButtonGenerate");
        test = dialog.findChild<QPushButton *>("pushButtonStartRuntime");
        cancel = dialog.findChild<QPushButton *>("pushButtonCancel");
        status = dialog.findChild<QLabel *>("labelStatus");
        progress = dialog.findChild<QProgressBar *>("progressBar");
    }
    bool complete() const { return target && resources && generate && test && cancel && status && progress; }
    void select(const QString &resource)
    {
        const auto items = resources->findItems(resource, Qt::MatchExactly);
        if (!items.isEmpty())
            resources->setCurrentItem(items.first());
    }
    bool run(const QString &path)
    {
        target->setText(path);
        dialog.on_pushButtonGenerate_clicked();
        return generate->isHidden();
    }

    ZorGenerateRuntimeDialog dialog;
    QLineEdit *target = nullptr;
    QListWidget *resources = nullptr;
    QPushButton *generate = nullptr;
    QPushButton *test = nullptr;
    QPushButton *cancel = nullptr;
    QLabel *status = nullptr;
    QProgressBar *progress = nullptr;
};

// A file its owner may run: a script or a runtime file.
bool writeProgram(const QString &path, const QByteArray &bytes)
{
    return writeFile(path, bytes)
           && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Makes `folder` with `program` the application folder while it lives; the
// one before is the test's small folder.
struct ApplicationFolder
{
    ApplicationFolder(const QString &folder, const QString &program, const QString &small) : small(small)
    {
        ZorGenerateRuntimeDialog::setApplicationFiles(folder, program);
    }
    ~ApplicationFolder() { ZorGenerateRuntimeDialog::setApplicationFiles(small, "prog"); }
    QString small;
};

bool copyFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).path());
    QFile::remove(to);
    return QFile::copy(from, to);
}

// The entry paths of an archive (or of a self-extracting file).
QStringList archiveEntries(const QString &archive)
{
    QProcess p;
    p.start(ZorApplServices::archiveToolPath(), {"l", "-slt", archive});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {"<listing failed>"};
    QStringList entries;
    bool inEntries = false;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        if (line.startsWith("----------"))
            inEntries = true;
        else if (inEntries && line.startsWith("Path = "))
            entries << QString::fromUtf8(line.mid(7).trimmed());
    }
    entries.sort();
    return entries;
}

QString tempFolders()
{
    return QDir::temp().filePath(ZorApplServices::tempFolderName());
}

// The generator's work folders.
QStringList runtimeWorkFolders()
{
    QStringList folders = QDir(tempFolders()).entryList({QStringLiteral("quorvane_runtime_temp_*")}, QDir::Dirs);
    for (const QString &test : QDir(tempFolders()).entryList({QStringLiteral("quorvane_runtime_temp_test_*")}))
        folders.removeAll(test);
    return folders;
}

// The folders that test starts unpacked into.
QStringList testFolders()
{
    return QDir(tempFolders()).entryList({QStringLiteral("quorvane_runtime_temp_test_*")}, QDir::Dirs);
}

// A terminal on this process's standard input while it lives (the slave side
// of a pseudo-terminal), as when the program runs from a shell.
struct TerminalOnInput
{
    TerminalOnInput()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        const int slave = open(ptsname(m_master), O_RDWR | O_NOCTTY);
        if (slave < 0)
            return;
        m_saved = dup(STDIN_FILENO);
        m_ok = m_saved >= 0 && dup2(slave, STDIN_FILENO) == STDIN_FILENO && isatty(STDIN_FILENO);
        close(slave);
    }
    ~TerminalOnInput()
    {
        if (m_saved >= 0) {
            dup2(m_saved, STDIN_FILENO);
            close(m_saved);
        }
        if (m_master >= 0)
            close(m_master);
    }
    bool isValid() const { return m_ok; }

private:
    int m_master = -1;
    int m_saved = -1;
    bool m_ok = false;
};

// Whether a process runs the file as its program (the system's process
// table names each process's program).
bool isRunByAProcess(const QString &file)
{
    const QString program = QFileInfo(file).canonicalFilePath();
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &process : processes) {
        if (process.toInt() > 0
            && QFileInfo(QStringLiteral("/proc/%1/exe").arg(process)).symLinkTarget() == program)
            return true;
    }
    return false;
}

// The dialog wired to a main window as File > Generate Runtime wires it.
void connectToWindow(ZorGenerateRuntimeDialog &dialog, Quorvane &window)
{
    QObject::connect(&dialog, &ZorGenerateRuntimeDialog::msgOut, &window, &Quorvane::appControlIn);
    QObject::connect(&window, &Quorvane::appControlResponse, &dialog, &ZorGenerateRuntimeDialog::appControlResponse);
}

} // namespace

namespace RuntimeGeneratorTesting {

struct RuntimeRun
{
    int exitCode = -1;
    QString output;
    QString errors;
};

// Runs a runtime file from another folder, with no terminal on its input,
// as a program started by the main window runs. `environment`: the
// arguments of "env" that make the runtime's environment ("-i" for none).
RuntimeRun runRuntime(const QString &file, const QStringList &arguments = QStringList(),
                      const QStringList &environment = QStringList(), int timeoutMs = 120000)
{
    QProcess p;
    p.setWorkingDirectory(QDir::tempPath());
    if (environment.isEmpty())
        p.start(file, arguments);
    else
        p.start(QStringLiteral("env"), environment + QStringList(file) + arguments);
    p.closeWriteChannel();
    RuntimeRun run;
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = p.exitCode();
    run.output = QString::fromLocal8Bit(p.readAllStandardOutput());
    run.errors = QString::fromLocal8Bit(p.readAllStandardError());
    return run;
}

// Runs `command` as the user `uid` of the group `gid` (root stays root;
// without root, as the test's own user), with `home` for its home, from
// `folder`, under the umask `umask` (octal digits) when one is given.
RuntimeRun runAsUser(const QStringList &command, int uid, int gid, const QString &home, const QString &folder,
                     const QString &umask = QString())
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.remove("XDG_CACHE_HOME");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.setStandardInputFile(QProcess::nullDevice());
    QStringList line = command;
    if (!umask.isEmpty())
        line = QStringList{"sh", "-c", "umask \"$0\" && exec \"$@\"", umask} + line;
    if (geteuid() == 0 && uid != 0) {
        line = QStringList{"setpriv", "--reuid=" + QString::number(uid), "--regid=" + QString::number(gid),
                           "--clear-groups"}
               + line;
    }
    p.start(line.first(), line.mid(1));
    RuntimeRun r;
    if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit)
        r.exitCode = p.exitCode();
    r.output = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.errors = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// Runs a runtime file as the user `uid` of the group of that number.
RuntimeRun runAs(int uid, const QString &file, const QString &home, const QString &folder)
{
    return runAsUser({file}, uid, uid, home, folder);
}

// A user of this system, named in its user database.
struct SystemUser
{
    int uid = -1;
    int gid = -1;
    QString name;
};

// A user (not root) whose primary group holds it alone, as Debian and Ubuntu
// give every user (`alone`): the group database lists no other member and
// no other user has it for primary group; or one that shares its primary
// group with other users. None (uid -1) when the system has no such user.
SystemUser systemUser(bool alone)
{
    QList<SystemUser> users;
    setpwent();
    while (struct passwd *entry = getpwent())
        users.append({int(entry->pw_uid), int(entry->pw_gid), QString::fromLocal8Bit(entry->pw_name)});
    endpwent();
    for (const SystemUser &user : qAsConst(users)) {
        if (user.uid == 0)
            continue;
        bool shared = std::any_of(users.cbegin(), users.cend(), [&user](const SystemUser &other) {
            return other.gid == user.gid && other.uid != user.uid;
        });
        const struct group *group = getgrgid(gid_t(user.gid));
        if (!group)
            continue;
        for (char **member = group->gr_mem; member && *member; ++member)
            shared = shared || QString::fromLocal8Bit(*member) != user.name;
        if (shared != alone)
            return user;
    }
    return SystemUser();
}

// A terminal that a runtime gets for its standard input (the slave side of
// a pseudo-terminal); the test answers on the master side.
class Terminal
{
public:
    Terminal()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        m_ok = m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0;
    }
    ~Terminal()
    {
        if (m_master >= 0)
            close(m_master);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
    bool isValid() const { return m_ok; }
    QString input() const { return QString::fromLocal8Bit(ptsname(m_master)); }
    bool answer(const QByteArray &line) { return write(m_master, line.constData(), size_t(line.size())) == line.size(); }

private:
    int m_master = -1;
    bool m_ok = false;
};

// Starts a runtime file from another folder with `input` on its standard
// input (none by default).
void startRuntime(QProcess &p, const QString &file, const QStringList &arguments = QStringList(),
                  const QString &input = QProcess::nullDevice())
{
    p.setWorkingDirectory(QDir::tempPath());
    p.setStandardInputFile(input);
    p.start(file, arguments);
}

// Waits until the process has written `text` on `channel`; `seen` gets what
// it wrote there.
bool waitForText(QProcess &p, QProcess::ProcessChannel channel, const QByteArray &text, QByteArray &seen)
{
    return QTest::qWaitFor(
        [&] {
            seen += channel == QProcess::StandardOutput ? p.readAllStandardOutput() : p.readAllStandardError();
            return seen.contains(text);
        },
        60000);
}

} // namespace RuntimeGeneratorTesting

using namespace RuntimeGeneratorTesting;

class TestRuntimeGenerator : public QObject
{
    Q_OBJECT

    // Enough for an unpack that a request to end it meets half-way.
    static const int ManyFiles = 6000;

    ZorTest::TempHome m_home;
    QScopedPointer<ZorTest::TempSettings> m_settings;
    QTemporaryDir m_work;
    QScopedPointer<QuorvaneProject> m_project;

    QString path(const QString &relative) const { return m_work.filePath(relative); }

    // An application folder: the program, its resource files, both runtime
    // resource files, and the Templates and Projects folders that a runtime
    // leaves out.
    bool makeApplicationFolder(const QString &folder, const QString &program, const QString &programSource)
    {
        const QString build = ZorTest::buildPath(QString());
        bool ok = true;
        if (programSource.isEmpty()) {
            // Notes its arguments beside itself (and a terminal on its input)
            // and ends with a status of its own.
            ok = writeProgram(folder + '/' + program,
                              "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
                              "if [ -t 0 ]; then echo terminal > \"$(dirname \"$0\")/terminal.txt\"; fi\nexit 7\n");
        } else {
            ok = copyFile(programSource, folder + '/' + program);
        }
        for (const char *name : {"Quorvane.rcc", "Quorvane.user.rcc", "runtime.desktop.rcc",
                                 "runtime.operator.rcc"})
            ok = ok && copyFile(build + '/' + name, folder + '/' + name);
        return ok && writeFile(folder + "/Templates/Standard.zortpl", "standard")
               && writeFile(folder + "/Projects/old.zorpro", "<QuorvaneProject/>");
    }

    // The runtime file `built` of the application folder `app` (the
    // program `programSource`, the test's own when empty), with what `fill`
    // adds to it, generated once.
    QString runtimeOf(const QString &built, const QString &app, const std::function<bool()> &fill,
                      const QString &programSource = QString())
    {
        if (QFileInfo::exists(built))
            return built;
        if (!makeApplicationFolder(app, "prog", programSource) || !fill())
            return QString();
        const ApplicationFolder folder(app, "prog", path("small"));
        Generator g(m_project.data());
        Boxes boxes;
        return g.run(built) ? built : QString();
    }

    // A runtime whose program every user may run, which says where it runs,
    // generated once.
    QString everyUsersRuntime()
    {
        const QString source = path("shared-src/prog");
        if (!QFileInfo::exists(source)
            && (!writeFile(source, "#!/bin/sh\necho \"ran in $(dirname \"$0\")\"\nexit 7\n")
                || !QFile::setPermissions(source, QFile::permissions(source) | QFile::ExeOwner | QFile::ExeGroup
                                                      | QFile::ExeOther | QFile::ReadGroup | QFile::ReadOther)))
            return QString();
        return runtimeOf(path("shared out/Line3.exe"), path("shared app"), [] { return true; }, source);
    }

    static QByteArray manyFileContents(int i)
    {
        return QByteArray::number(i).repeated(120).left(700);
    }

    // A runtime of many small files, which takes its time to unpack,
    // generated once.
    QString manyFilesRuntime()
    {
        const QString app = path("thousands app");
        return runtimeOf(path("thousands out/Line3.exe"), app, [&] {
            for (int i = 0; i < ManyFiles; ++i) {
                if (!writeFile(QStringLiteral("%1/many/f%2.txt").arg(app).arg(i), manyFileContents(i)))
                    return false;
            }
            return true;
        });
    }

    // The planted runtime copied to `target`, beside a folder of the user's
    // own at its place ("Line3/notes.txt"), started on `terminal`: it asks
    // whether to replace that folder's contents, holding the unpack lock
    // until it has an answer.
    bool startAsking(const QString &target, Terminal &terminal, QProcess &asking)
    {
        const QString built = plantedRuntime();
        if (built.isEmpty() || !QFile::copy(built, target) || !terminal.isValid()
            || !writeFile(QFileInfo(target).path() + "/Line3/notes.txt", "the user's own"))
            return false;
        startRuntime(asking, target, QStringList(), terminal.input());
        QByteArray asked;
        if (waitForText(asking, QProcess::StandardOutput, "(what else it holds is removed)? [y/N]", asked))
            return true;
        qWarning("%s", (asked + asking.readAllStandardError()).constData());
        return false;
    }

    // A runtime of an application folder with a subfolder, generated once.
    QString plantedRuntime()
    {
        const QString app = path("planted app");
        return runtimeOf(path("planted/Line3.exe"), app, [&] { return writeFile(app + "/sub/x.txt", "packed"); });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid() && m_work.isValid());
        m_settings.reset(new ZorTest::TempSettings);
        ZorTest::TempSettings::set("DebugMode", 0);
        ZorApplServices::resetAppGlobals();
        QVERIFY(ZorApplServices::initAppGlobals());

        QVERIFY(writeFile(path("src/Line.zorpro"),
                          readFile(ZorTest::sourcePath("resources/demo/Demo.zorpro"))));
        QVERIFY(writeFile(path("src/data.csv"), "1,2,3\n"));
        QVERIFY(ZorApplServices::zipFiles(path("Line.zorzip"), path("src") + "/*", 30000, false));
        m_project.reset(new QuorvaneProject);
        QString error;
        QVERIFY2(m_project->load(path("Line.zorzip"), error), qPrintable(error));
        QVERIFY(m_project->isCompressed());

        QVERIFY(makeApplicationFolder(path("small"), "prog", QString()));
        ZorGenerateRuntimeDialog::setApplicationFiles(path("small"), "prog");
    }

    void cleanupTestCase()
    {
        m_project.reset();
        ZorGenerateRuntimeDialog::setApplicationFiles(QString(), QString());
    }

    void badTargetsAreRefused_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("box");
        const QString empty = "Generate Runtime / You must enter a target file path for the runtime executable.";
        const QString illegal = "Generate Runtime / The target file path contains illegal characters. "
                                "Please enter a valid file path.";
        const QString relative = "Generate Runtime Error / Please provide a full path (like "
                                 "\"C:\\myruntime.exe\") or click \"...\" to browse.";
        QTest::newRow("empty") << "   " << empty;
        QTest::newRow("question mark") << "%1/out?.exe" << illegal;
        QTest::newRow("angle bracket") << "%1/a<b" << illegal;
        QTest::newRow("file name only") << "runtime.exe" << relative;
        QTest::newRow("relative folder") << "out/runtime" << relative;
        QTest::newRow("drive path") << "C:\\myruntime.exe" << relative;
        QTest::newRow("folder below a file")
            << "%1/plain.txt/runtime.exe"
            << "Generate Runtime Error / Invalid location for the target .exe file. Please verify the "
               "path is correct and try again.";
        // Names the runtime could not unpack as its folder.
        const auto uncarried = [](const QString &name, const QString &reason) {
            return "Generate Runtime / A runtime cannot carry the name \"" + name + "\": " + reason
                   + ". Please choose another target file name.";
        };
        QTest::newRow("backslash") << "%1/Line\\3.exe"
                                   << uncarried("Line\\3", "it holds \"\\\", which a runtime takes for a folder "
                                                             "separator");
        QTest::newRow("control character") << "%1/Line\t3.exe"
                                           << uncarried("Line\\x093", "it holds a control character");
        QTest::newRow("drive") << "%1/C:line.exe"
                               << uncarried("C:line", "it holds a colon after its first character, which a runtime "
                                                      "takes for a drive");
        QTest::newRow("target is a folder")
            << "%1/folder.exe"
            << "Generate Runtime Error / Could not create the target output (.exe) file.\nPlease verify "
               "that you have the required permissions and that the executable is not already running, "
               "or try a different location.";
    }

    void badTargetsAreRefused()
    {
        QFETCH(QString, target);
        QFETCH(QString, box);
        QVERIFY(writeFile(path("plain.txt"), "x"));
        QVERIFY(QDir().mkpath(path("folder.exe")));
        Generator g(m_project.data());
        QVERIFY(g.complete());
        Boxes boxes;
        QVERIFY(!g.run(target.contains("%1") ? target.arg(m_work.path()) : target));
        QCOMPARE(boxes.shown, QStringList({box}));
        QVERIFY(g.progress->isHidden());
        QCOMPARE(g.status->text(), QStringLiteral("Choose target file and configuration, then press \"Generate\""));
        QVERIFY(g.generate->isEnabled() && g.cancel->isEnabled());
        QCOMPARE(runtimeWorkFolders(), QStringList());
    }

    void generatesTheRuntimeFile_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("folder");
        QTest::newRow(".exe appended") << "small" << "small.exe" << "small";
        QTest::newRow(".EXE kept") << "Upper.EXE" << "Upper.EXE" << "Upper";
        QTest::newRow("base name ends at the first dot") << "line.v2" << "line.v2.exe" << "line";
    }

    void generatesTheRuntimeFile()
    {
        QFETCH(QString, typed);
        QFETCH(QString, fileName);
        QFETCH(QString, folder);
        const QString outFolder = path("out dir");
        const QString target = outFolder + '/' + fileName;
        Generator g(m_project.data());
        g.select("runtime.desktop.rcc");
        Boxes boxes;
        QVERIFY2(g.run(outFolder + '/' + typed), qPrintable(g.status->text()));
        QCOMPARE(boxes.shown, QStringList());
        QCOMPARE(g.status->text(), QStringLiteral("Runtime Generator - Success"));
        QCOMPARE(g.progress->value(), 5);
        QVERIFY(!g.test->isHidden() && g.test->isEnabled());
        QCOMPARE(g.cancel->text(), QStringLiteral("Close"));
        QCOMPARE(g.target->text(), target);
        QCOMPARE(QSettings().value("LastGeneratedExe").toString(), target);
        QCOMPARE(QSettings().value("LastGeneratedResource").toString(), QStringLiteral("runtime.desktop.rcc"));
        QCOMPARE(runtimeWorkFolders(), QStringList());

        // stub | BOM configuration | 7z archive
        const QByteArray stub = readFile(ZorApplServices::archiveToolDir() + "/quorvane_runtime.sfx");
        const QByteArray file = readFile(target);
        QVERIFY(!stub.isEmpty());
        QVERIFY(file.startsWith(stub));
        QVERIFY(QFileInfo(target).isExecutable());
        QCOMPARE(file.mid(stub.size(), 3), kBom);
        const int archiveAt = file.indexOf(k7zSignature, stub.size());
        QVERIFY(archiveAt > stub.size());
        const QString config = QString::fromUtf8(file.mid(stub.size() + 3, archiveAt - stub.size() - 3));
        QVERIFY2(config.contains(QStringLiteral("RunProgram=\"%1/prog\"").arg(folder)), qPrintable(config));
        QVERIFY(config.contains("Title=\"Quorvane Runtime\""));

        QCOMPARE(archiveEntries(target),
                 QStringList({folder, folder + "/Quorvane.rcc", folder + "/Quorvane.user.rcc",
                              folder + "/Templates", folder + "/Templates/runtime.zortpl", folder + "/prog"}));

        // "Test Runtime .exe" starts the runtime file itself, which unpacks
        // into a new folder of the dialog's (not beside itself) and starts the
        // program with the packed project, and says how that went in the
        // dialog.
        QSignalSpy out(&g.dialog, &ZorGenerateRuntimeDialog::msgOut);
        QStringList unpackedFolders;
        const auto testStart = [&](int request) {
            g.test->click();
            QVERIFY(out.size() == request + 1);
            const QString command = out.at(request).at(0).value<ZorMessage>().data().toString();
            QVERIFY2(command.startsWith("startprocess,\"" + target + "\",\"--folder="), qPrintable(command));
            const QStringList commandLine = Quorvane::startProcessCommandLine(command.mid(13));
            QCOMPARE(commandLine.size(), 3);
            QCOMPARE(commandLine.first(), target);
            QVERIFY(commandLine.at(2).startsWith("--outcome="));
            const QString unpacked = commandLine.at(1).mid(9);
            QCOMPARE(QFileInfo(unpacked).fileName(), folder);
            QVERIFY(!QFileInfo::exists(unpacked));
            QCOMPARE(runRuntime(commandLine.first(), commandLine.mid(1)).exitCode, 7);
            QCOMPARE(readFile(unpacked + "/args.txt").trimmed(), (unpacked + "/Templates/runtime.zortpl").toUtf8());
            QTRY_COMPARE(g.status->text(), QStringLiteral("Error - The runtime ended with exit status 7."));
            QCOMPARE(QDir(outFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({fileName}));
            unpackedFolders << unpacked;
        };
        testStart(0);
        if (QTest::currentTestFailed())
            return;
        // The next test start unpacks afresh and removes the last one's folder.
        testStart(1);
        QVERIFY(unpackedFolders.size() == 2 && unpackedFolders.at(0) != unpackedFolders.at(1));
        QVERIFY(!QFileInfo::exists(QFileInfo(unpackedFolders.at(0)).path()));
        QFile::remove(target);
    }

    // The runtime file unpacks once: started again it starts the program
    // from the files of its last run, as long as they are as it unpacked
    // them (see damagedFolderIsUnpackedAgain). A folder it did not unpack is never
    // replaced without a yes (there is no terminal here to ask on): the
    // runtime unpacks into a fresh folder beside it, which later starts use.
    // Arguments other than "-y" go on to the program.
    void runtimeUnpacksOnceAndReplacesNothing()
    {
        const QString outFolder = path("once");
        const QString target = outFolder + "/Line.exe";
        {
            Generator g(m_project.data());
            Boxes boxes;
            QVERIFY2(g.run(target), qPrintable(g.status->text()));
        }
        const QString project = "/Templates/runtime.zortpl";
        RuntimeRun run = runRuntime(target);
        QCOMPARE(run.exitCode, 7);
        QVERIFY2(run.output.contains("unpacking into \"" + outFolder + "/Line\""), qPrintable(run.output));
        QVERIFY(QFileInfo(outFolder + "/Line/prog").isExecutable());
        QCOMPARE(filesBelow(outFolder + "/Line"),
                 QStringList({".quorvane_runtime", "Quorvane.rcc", "Quorvane.user.rcc", "Templates/runtime.zortpl",
                              "args.txt", "prog"}));

        // Started again: nothing is unpacked; the program's own files stay.
        run = runRuntime(target);
        QCOMPARE(run.exitCode, 7);
        QVERIFY2(!run.output.contains("unpacking") && run.errors.isEmpty(), qPrintable(run.output + run.errors));
        QVERIFY(QFileInfo::exists(outFolder + "/Line/args.txt"));

        // A folder of that name that another runtime (or the user) made.
        QVERIFY(writeFile(outFolder + "/Line/Quorvane.rcc", "changed by the user"));
        QVERIFY(QFile::remove(outFolder + "/Line/.quorvane_runtime"));
        run = runRuntime(target, {"one", "two words"});
        QCOMPARE(run.exitCode, 7);
        QVERIFY2(run.errors.contains("\"" + outFolder + "/Line\" exists already; unpacking into \"" + outFolder
                                     + "/Line (1)\""),
                 qPrintable(run.errors));
        QCOMPARE(readFile(outFolder + "/Line/Quorvane.rcc"), QByteArray("changed by the user"));
        QCOMPARE(readFile(outFolder + "/Line (1)/args.txt").trimmed(),
                 (outFolder + "/Line (1)" + project + " one two words").toUtf8());
        run = runRuntime(target);
        QVERIFY2(!run.output.contains("unpacking"), qPrintable(run.output));
        QCOMPARE(QDir(outFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"Line", "Line (1)"}));

        // "-y" replaces the files of the folder without asking.
        QVERIFY(QDir(outFolder + "/Line (1)").removeRecursively());
        run = runRuntime(target, {"-y"});
        QCOMPARE(run.exitCode, 7);
        QCOMPARE(readFile(outFolder + "/Line/Quorvane.rcc"), readFile(path("small/Quorvane.rcc")));
        QCOMPARE(QDir(outFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"Line"}));
    }

    // Names outside ASCII, in the runtime's own name or among the files of
    // the application folder, reach the unpacked folder as the generator
    // wrote them whatever the locale the runtime runs in: "C", "POSIX" or
    // none at all (an empty environment, as under cron or a service). Copied
    // to a fresh folder, the runtime unpacks and starts its program.
    void nonAsciiNamesInAnyLocale_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QStringList>("environment");
        const QList<QPair<QString, QStringList>> environments{
            {"LC_ALL=C", {"LC_ALL=C"}}, {"LC_ALL=POSIX", {"LC_ALL=POSIX"}}, {"no environment", {"-i"}}};
        for (const auto &environment : environments) {
            QTest::addRow("non-ASCII runtime name, %s", qPrintable(environment.first))
                << QStringLiteral("L\u00e4ufer.exe") << environment.second;
            QTest::addRow("non-ASCII file names, %s", qPrintable(environment.first))
                << QStringLiteral("Line3.exe") << environment.second;
        }
    }

    void nonAsciiNamesInAnyLocale()
    {
        QFETCH(QString, fileName);
        QFETCH(QStringList, environment);
        const QString app = path("umlauts app");
        const QString overview = QStringLiteral("/\u00dcbersicht.txt");
        const QString level = QStringLiteral("/Pr\u00fcfst\u00e4nde/\u00d6lstand.csv");
        if (!QFileInfo::exists(app)) {
            QVERIFY(makeApplicationFolder(app, "prog", QString()));
            QVERIFY(writeFile(app + overview, "overview") && writeFile(app + level, "1,2"));
        }
        const QString built = path("umlauts out/") + fileName;
        if (!QFileInfo::exists(built)) {
            const ApplicationFolder umlauts(app, "prog", path("small"));
            Generator g(m_project.data());
            Boxes boxes;
            QVERIFY2(g.run(built), qPrintable(g.status->text()));
        }
        QTemporaryDir run(path("umlauts run-XXXXXX"));
        const QString target = run.filePath(fileName);
        QVERIFY(QFile::copy(built, target));
        const QString outcomeFile = run.filePath("outcome.txt");
        const RuntimeRun started = runRuntime(target, {"--outcome=" + outcomeFile}, environment, 60000);
        QVERIFY2(started.exitCode == 7, qPrintable(QString::number(started.exitCode) + ' ' + started.errors));
        const QString folder = run.filePath(QFileInfo(fileName).baseName());
        ZorRuntimeOutcome outcome;
        QVERIFY(outcome.read(outcomeFile));
        QCOMPARE(outcome.exitStatus, 7);
        QCOMPARE(outcome.folder, folder);
        QCOMPARE(readFile(folder + "/args.txt").trimmed(), (folder + "/Templates/runtime.zortpl").toUtf8());
        QCOMPARE(readFile(folder + overview), QByteArray("overview"));
        QCOMPARE(readFile(folder + level), QByteArray("1,2"));
        // Started again, it finds its folder as unpacked.
        const RuntimeRun again = runRuntime(target, QStringList(), environment, 60000);
        QCOMPARE(again.exitCode, 7);
        QVERIFY2(!again.output.contains("unpacking") && again.errors.isEmpty(), qPrintable(again.output + again.errors));
    }

    // A folder that the runtime unpacked and that lost or changed a file
    // since is unpacked again, however the runtime is started again (also
    // as a fresh copy of the runtime file, or with "-y"): the runtime file
    // is not blamed, the message names the folder.
    void damagedFolderIsUnpackedAgain_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("named");
        for (const char *start : {"again", "-y", "fresh copy"}) {
            QTest::addRow("program removed, %s", start) << "removed" << start << "prog";
            QTest::addRow("file changed, %s", start) << "changed" << start << "Quorvane.rcc";
        }
        QTest::newRow("program a pipe") << "pipe" << "again" << "prog";
        QTest::newRow("folder removed") << "folder" << "again" << "Templates";
    }

    void damagedFolderIsUnpackedAgain()
    {
        QFETCH(QString, damage);
        QFETCH(QString, start);
        QFETCH(QString, named);
        const QString built = path("reused/built/Line.exe");
        if (!QFileInfo::exists(built)) {
            Generator g(m_project.data());
            Boxes boxes;
            QVERIFY2(g.run(built), qPrintable(g.status->text()));
        }
        QTemporaryDir run(path("reused/run-XXXXXX"));
        const QString target = run.filePath("Line.exe");
        const QString folder = run.filePath("Line");
        QVERIFY(QFile::copy(built, target));
        QCOMPARE(runRuntime(target).exitCode, 7);
        const QStringList unpacked = filesBelow(folder);

        if (damage == "removed") {
            QVERIFY(QFile::remove(folder + "/prog"));
        } else if (damage == "changed") {
            QVERIFY(writeFile(folder + "/Quorvane.rcc", "changed by the user"));
        } else if (damage == "pipe") {
            QVERIFY(QFile::remove(folder + "/prog"));
            QCOMPARE(mkfifo(QFile::encodeName(folder + "/prog").constData(), 0600), 0);
        } else {
            QVERIFY(QDir(folder + "/Templates").removeRecursively());
        }
        QStringList arguments;
        if (start == "-y") {
            arguments << "-y";
        } else if (start == "fresh copy") {
            QVERIFY(QFile::remove(target));
            QVERIFY(QFile::copy(built, target));
        }
        const RuntimeRun again = runRuntime(target, arguments, QStringList(), 30000);
        QCOMPARE(again.exitCode, 7);
        QVERIFY2(again.errors.contains(QStringLiteral("Quorvane Runtime: \"%1\" is missing or changed in the folder "
                                                     "\"%2\"; unpacking the runtime's files again.")
                                           .arg(named, folder)),
                 qPrintable(again.errors));
        QVERIFY2(!again.errors.contains("damaged"), qPrintable(again.errors));
        QCOMPARE(filesBelow(folder), unpacked);
        QCOMPARE(readFile(folder + "/prog"), readFile(path("small/prog")));
        QCOMPARE(readFile(folder + "/Quorvane.rcc"), readFile(path("small/Quorvane.rcc")));
        QCOMPARE(QDir(run.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"Line"}));
        // Whole again, the folder is used as it is.
        const RuntimeRun third = runRuntime(target);
        QCOMPARE(third.exitCode, 7);
        QVERIFY2(!third.output.contains("unpacking") && third.errors.isEmpty(), qPrintable(third.output + third.errors));
    }

    // A file of the unpacked folder that the runtime's user can no longer
    // read (its permissions changed) is unpacked again, as a changed one
    // is. Run as an unprivileged user where the test runs as root, whose
    // processes read any file.
    void unreadableFileIsUnpackedAgain()
    {
        const QString built = plantedRuntime();
        QVERIFY(!built.isEmpty());
        const bool root = geteuid() == 0;
        // Where the unprivileged user reaches it: the test's own temporary
        // folder is the test user's alone.
        QTemporaryDir base((root ? QStringLiteral("/tmp") : QDir::tempPath()) + "/unreadable-XXXXXX");
        QVERIFY(base.isValid());
        const QString run = base.filePath("run");
        const QString target = run + "/Line3.exe";
        QVERIFY(QDir().mkpath(run) && QFile::copy(built, target));
        QStringList command{target};
        if (root) {
            // The unprivileged user reaches the run folder, its own.
            QVERIFY(QFile::setPermissions(base.path(), QFile::permissions(base.path()) | QFile::ExeOther));
            QCOMPARE(chown(QFile::encodeName(run).constData(), 65534, 65534), 0);
            QCOMPARE(chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
            if (QStandardPaths::findExecutable("setpriv").isEmpty())
                QSKIP("setpriv is not installed: a root process reads any file");
            command = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", target};
        }
        const auto start = [&] {
            QProcess p;
            p.setWorkingDirectory(QDir::tempPath());
            p.start(command.first(), command.mid(1));
            p.closeWriteChannel();
            RuntimeRun r;
            if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit)
                r.exitCode = p.exitCode();
            r.errors = QString::fromLocal8Bit(p.readAllStandardError());
            return r;
        };
        RuntimeRun first = start();
        QVERIFY2(first.exitCode == 7, qPrintable(first.errors));
        const QString file = run + "/Line3/sub/x.txt";
        const QFile::Permissions unpacked = QFile::permissions(file);
        QVERIFY(QFile::setPermissions(file, QFile::Permissions()));
        const RuntimeRun again = start();
        QVERIFY2(again.exitCode == 7, qPrintable(again.errors));
        QVERIFY2(again.errors.contains(QStringLiteral("\"sub/x.txt\" is missing or changed in the folder \"%1\"; "
                                                     "unpacking the runtime's files again.")
                                           .arg(run + "/Line3")),
                 qPrintable(again.errors));
        QCOMPARE(QFile::permissions(file), unpacked);
        QCOMPARE(readFile(file), QByteArray("packed"));
    }

    // Two starts of a runtime file at the same instant, on a folder not yet
    // unpacked: one unpacks, the other waits for it and uses what it
    // unpacked; both start the program, and there is one folder.
    void twoStartsAtOnceUnpackOnce()
    {
        // Many files: an unpack that takes a while.
        const QString app = path("many app");
        QVERIFY(makeApplicationFolder(app, "prog", QString()));
        for (int i = 0; i < 400; ++i)
            QVERIFY(writeFile(QStringLiteral("%1/many/f%2.txt").arg(app).arg(i), QByteArray(2000, char('a' + i % 26))));
        QVERIFY(writeFile(app + "/sub/x.txt", "packed"));
        const QString built = path("many out/Line3.exe");
        {
            const ApplicationFolder many(app, "prog", path("small"));
            Generator g(m_project.data());
            Boxes boxes;
            QVERIFY2(g.run(built), qPrintable(g.status->text()));
        }
        for (int round = 0; round < 3; ++round) {
            QTemporaryDir run(path("at once-XXXXXX"));
            const QString target = run.filePath("Line3.exe");
            QVERIFY(QFile::copy(built, target));
            QProcess a;
            QProcess b;
            for (QProcess *p : {&a, &b}) {
                p->setWorkingDirectory(QDir::tempPath());
                p->setStandardInputFile(QProcess::nullDevice());
                p->start(target, QStringList());
            }
            for (QProcess *p : {&a, &b}) {
                QVERIFY(p->waitForFinished(60000));
                QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 7,
                         qPrintable(QString::fromLocal8Bit(p->readAllStandardError())));
            }
            QCOMPARE(QDir(run.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList({"Line3", "Line3.exe"}));
            QCOMPARE(readFile(run.filePath("Line3/sub/x.txt")), QByteArray("packed"));
            QCOMPARE(readFile(run.filePath("Line3/many/f399.txt")), QByteArray(2000, char('a' + 399 % 26)));
            QVERIFY(QFileInfo(run.filePath("Line3/prog")).isExecutable());
        }
    }

    // What a start finds at the place of the unpack lock: a lock file that
    // no live start holds is taken over at once, whatever it holds and
    // whoever left it (a power cut leaves an empty one; a folder copied from
    // another machine, or shared with it, one of that machine's; another
    // user one of their own); anything that is no plain file is named, with
    // what to remove, and the start ends. None of them makes a start wait.
    void unpackLockNoLiveStartHolds_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("refusedAs");
        QTest::newRow("empty file") << "empty" << QString();
        QTest::newRow("another machine's lock") << "machine" << QString();
        QTest::newRow("another user's lock") << "user" << QString();
        QTest::newRow("folder") << "folder" << "a folder";
        QTest::newRow("pipe") << "pipe" << "a pipe";
        QTest::newRow("link to /dev/zero") << "zero" << "a link";
        QTest::newRow("link to nowhere") << "nowhere" << "a link";
    }

    void unpackLockNoLiveStartHolds()
    {
        QFETCH(QString, place);
        QFETCH(QString, refusedAs);
        const QString built = plantedRuntime();
        QVERIFY(!built.isEmpty());
        // Another user's lock: the runtime runs as an unprivileged user, in
        // a folder of its own, beside a lock of root's that it may not open
        // for writing.
        const bool otherUser = place == "user";
        if (otherUser && (geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty()))
            QSKIP("needs root and setpriv to leave another user's lock");
        QTemporaryDir base((otherUser ? QStringLiteral("/tmp") : path(QString())) + "/lock place-XXXXXX");
        QVERIFY(base.isValid());
        const QString run = base.filePath("run");
        const QString target = run + "/Line3.exe";
        const QString lock = run + "/.Line3.quorvane_runtime.lock";
        QVERIFY(QDir().mkpath(run) && QFile::copy(built, target));
        const QByteArray lockName = QFile::encodeName(lock);
        if (place == "empty") {
            QVERIFY(writeFile(lock, QByteArray()));
        } else if (place == "machine") {
            QVERIFY(writeFile(lock, "4711\nQuorvane\nline-pc-7\n"));
        } else if (place == "user") {
            QVERIFY(writeFile(lock, QByteArray::number(getpid()) + "\nQuorvane\n"));
            QVERIFY(QFile::setPermissions(lock, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
            QVERIFY(QFile::setPermissions(base.path(), QFile::permissions(base.path()) | QFile::ExeOther));
            for (const QString &mine : {run, target})
                QCOMPARE(chown(QFile::encodeName(mine).constData(), 65534, 65534), 0);
        } else if (place == "folder") {
            QVERIFY(writeFile(lock + "/inside.txt", "kept"));
        } else if (place == "pipe") {
            QCOMPARE(mkfifo(lockName.constData(), 0600), 0);
        } else {
            QCOMPARE(symlink(place == "zero" ? "/dev/zero" : "/nowhere/at/all", lockName.constData()), 0);
        }

        QProcess p;
        p.setWorkingDirectory(QDir::tempPath());
        p.setStandardInputFile(QProcess::nullDevice());
        if (otherUser)
            p.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", target});
        else
            p.start(target, QStringList());
        QElapsedTimer took;
        took.start();
        const bool ended = p.waitForFinished(60000);
        if (!ended)
            p.kill();
        const QString errors = QString::fromLocal8Bit(p.readAllStandardError());
        qInfo("ended after %lld ms", took.elapsed());
        QVERIFY2(ended && p.exitStatus() == QProcess::NormalExit, qPrintable(errors));
        QVERIFY2(!errors.contains("waiting"), qPrintable(errors));
        if (refusedAs.isEmpty()) {
            QVERIFY2(p.exitCode() == 7, qPrintable(errors));
            QVERIFY(QFileInfo(run + "/Line3/prog").isExecutable());
            // Let go of and removed once the folder was unpacked.
            QVERIFY(!QFileInfo::exists(lock));
            return;
        }
        QCOMPARE(p.exitCode(), 3);
        QVERIFY2(errors.contains(QStringLiteral("Quorvane Runtime: \"%1\" stands where this runtime keeps the lock of "
                                                "its unpacking, and it is %2, not a plain file; remove \"%1\" and "
                                                "start the runtime again.")
                                     .arg(lock, refusedAs)),
                 qPrintable(errors));
        QVERIFY(!QFileInfo::exists(run + "/Line3"));
        // Left as it was: it is the user's to remove.
        QVERIFY(QFileInfo(lock).isSymLink() || QFileInfo::exists(lock));
    }

    // A runtime installed where its users may not write (a folder of an
    // administrator's, a read-only share). Started once by a user who may
    // write there, it unpacks beside itself, and a start by another user
    // uses that folder as it is while it is whole; a folder that lost a
    // file, or none at all, has the runtime unpack into a folder of the
    // user's own, which the user's next start uses again. Where even that
    // cannot be made, the message says what the user can do and names what
    // is there. As root the other user is an unprivileged one; otherwise the
    // folders are made read-only for the test's own user.
    void runtimeInAFolderItsUserMayNotWrite()
    {
        const bool root = geteuid() == 0;
        if (root && QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("setpriv is not installed: as root the test can neither start the runtime as another user nor "
                  "keep root from writing a folder");
        const QString built = everyUsersRuntime();
        QVERIFY(!built.isEmpty());
        // Where the unprivileged user reaches it: the test's own temporary
        // folder is the test user's alone.
        QTemporaryDir base((root ? QStringLiteral("/tmp") : QDir::tempPath()) + "/not writable-XXXXXX");
        QVERIFY(base.isValid());
        QVERIFY(QFile::setPermissions(base.path(), QFile::permissions(base.path()) | QFile::ReadOther
                                                       | QFile::ExeOther));
        const QString installed = base.filePath("installed");
        const QString readOnly = base.filePath("read-only");
        for (const QString &folder : {installed, readOnly})
            QVERIFY(QDir().mkpath(folder) && QFile::copy(built, folder + "/Line3.exe"));
        // The users' homes, each their own.
        QStringList homes;
        for (const char *name : {"home one", "home two"}) {
            homes << base.filePath(name);
            QVERIFY(QDir().mkpath(homes.last()));
            if (root)
                QCOMPARE(chown(QFile::encodeName(homes.last()).constData(), 65534, 65534), 0);
        }
        const auto makeReadOnly = [&](const QString &folder) {
            if (!root)
                QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser
                                                          | QFile::ExeUser | QFile::ReadOther | QFile::ExeOther));
        };
        // The temporary folder goes as a whole.
        const auto writableAgain = qScopeGuard([&] {
            for (const QString &folder : {installed, readOnly})
                QFile::setPermissions(folder, QFile::permissions(folder) | QFile::WriteOwner | QFile::WriteUser);
        });
        const auto startAsUser = [&](const QString &target, const QString &home) {
            return runAs(65534, target, home, base.path());
        };
        const QString lockBeside = "/.Line3.quorvane_runtime.lock";
        const QRegularExpression ownFolder(
            QStringLiteral("this user may not write beside the runtime file, in \"(.+)\" \\((.+)\\); the "
                           "runtime's files go into a folder of the user's own, \"(.+)\"\\."));

        // Unpacked by the administrator, used as it is by the user.
        RuntimeRun run = runRuntime(installed + "/Line3.exe");
        QCOMPARE(run.exitCode, 7);
        makeReadOnly(installed);
        run = startAsUser(installed + "/Line3.exe", homes.at(0));
        QVERIFY2(run.exitCode == 7, qPrintable(run.errors));
        QCOMPARE(run.output.trimmed(), "ran in " + installed + "/Line3");
        QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors));
        QVERIFY(!QFileInfo::exists(installed + lockBeside));

        // A lock file left there that the user may not even read (the
        // administrator's start was ended while unpacking, its umask kept
        // others out): nobody can tell the user whether a start holds it;
        // the whole folder serves as it is, and the lock is left alone.
        const auto withWrite = [&](const std::function<void()> &change) {
            QFile::setPermissions(installed, QFile::permissions(installed) | QFile::WriteOwner | QFile::WriteUser);
            change();
            makeReadOnly(installed);
        };
        withWrite([&] {
            QVERIFY(writeFile(installed + lockBeside, "4711\n"));
            QVERIFY(QFile::setPermissions(installed + lockBeside, QFile::Permissions()));
        });
        run = startAsUser(installed + "/Line3.exe", homes.at(0));
        QVERIFY2(run.exitCode == 7, qPrintable(run.errors));
        QCOMPARE(run.output.trimmed(), "ran in " + installed + "/Line3");
        QVERIFY(QFileInfo::exists(installed + lockBeside));
        withWrite([&] { QVERIFY(QFile::remove(installed + lockBeside)); });
        // A folder at the lock's place, which the user may not remove as
        // the advice for a writable folder would ask: the same.
        withWrite([&] { QVERIFY(QDir().mkpath(installed + lockBeside)); });
        run = startAsUser(installed + "/Line3.exe", homes.at(0));
        QVERIFY2(run.exitCode == 7, qPrintable(run.errors));
        QCOMPARE(run.output.trimmed(), "ran in " + installed + "/Line3");
        withWrite([&] { QVERIFY(QDir().rmdir(installed + lockBeside)); });

        // That folder lost a file: the user's start unpacks into a folder of
        // the user's own, and the next start uses it as it is.
        QVERIFY(QFile::remove(installed + "/Line3/Quorvane.rcc"));
        run = startAsUser(installed + "/Line3.exe", homes.at(0));
        QVERIFY2(run.exitCode == 7, qPrintable(run.errors));
        QRegularExpressionMatch said = ownFolder.match(run.errors);
        QVERIFY2(said.hasMatch(), qPrintable(run.errors));
        QCOMPARE(said.captured(1), installed);
        const QString own = said.captured(3);
        QVERIFY2(own.startsWith(homes.at(0) + "/.cache/"), qPrintable(own));
        QVERIFY2(run.output.contains("ran in " + own + "/Line3"), qPrintable(run.output));
        run = startAsUser(installed + "/Line3.exe", homes.at(0));
        QVERIFY2(run.exitCode == 7, qPrintable(run.errors));
        QVERIFY2(!run.output.contains("unpacking") && run.output.contains("ran in " + own + "/Line3"),
                 qPrintable(run.output));
        QVERIFY(!QFileInfo::exists(installed + "/Line3/Quorvane.rcc"));

        // Read-only from the start: the runtime runs from the user's own
        // folder.
        makeReadOnly(readOnly);
        run = startAsUser(readOnly + "/Line3.exe", homes.at(1));
        QVERIFY2(run.exitCode == 7, qPrintable(run.errors));
        said = ownFolder.match(run.errors);
        QVERIFY2(said.hasMatch() && said.captured(1) == readOnly && said.captured(3).startsWith(homes.at(1) + '/'),
                 qPrintable(run.errors));
        QVERIFY2(run.output.contains("ran in " + said.captured(3) + "/Line3"), qPrintable(run.output));

        // And no folder of the user's own can be made (the home is not the
        // user's to write): the message says what to do, naming the folder
        // of the runtime file; nothing is left anywhere.
        run = startAsUser(readOnly + "/Line3.exe", readOnly);
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.errors.contains(QStringLiteral("Quorvane Runtime: this user may not write beside the runtime "
                                                    "file, in \"%1\" (%2), and the folder of the user's own, \"%1/"
                                                    ".cache/quorvane_runtime/")
                                         .arg(readOnly, said.captured(2)))
                     && run.errors.contains(QStringLiteral("Copy the runtime file into a folder you may write and start "
                                                           "it there, or start it once as a user who may write \"%1\": "
                                                           "it unpacks there, and later starts of every user use those "
                                                           "files.")
                                                .arg(readOnly)),
                 qPrintable(run.errors));
        QCOMPARE(QDir(readOnly).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"Line3.exe"}));

        // A folder every user may write, unpacked there by root, which lost
        // a file since: the user's start may neither run nor mend it, and
        // runs from a folder of the user's own.
        if (!root)
            return;
        const QString shared = base.filePath("shared");
        QVERIFY(QDir().mkpath(shared) && QFile::copy(built, shared + "/Line3.exe"));
        QCOMPARE(chmod(QFile::encodeName(shared).constData(), 01777), 0);
        QCOMPARE(runRuntime(shared + "/Line3.exe").exitCode, 7);
        QVERIFY(QFile::remove(shared + "/Line3/Quorvane.rcc"));
        run = startAsUser(shared + "/Line3.exe", homes.at(1));
        QVERIFY2(run.exitCode == 7, qPrintable(run.errors));
        QVERIFY2(run.errors.contains(QStringLiteral("Quorvane Runtime: \"Quorvane.rcc\" is missing or changed in the "
                                                    "folder \"%1/Line3\", and this user may not unpack it again; the "
                                                    "runtime's files go into a folder of the user's own, \"%2/")
                                         .arg(shared, homes.at(1))),
                 qPrintable(run.errors));
        QVERIFY2(run.output.contains("ran in " + homes.at(1) + "/.cache/quorvane_runtime/"), qPrintable(run.output));
        QVERIFY(!QFileInfo::exists(shared + "/Line3/Quorvane.rcc"));
    }

    // A runtime in a folder every user may write. Another user (uid 4101)
    // started it first and then put a program of its own in the place of
    // the unpacked one, with the same size and modification time, and a
    // marker that lists its digest: a second user and root never run it, nor
    // change anything of that user's; each runs the runtime's own program
    // from a folder of its own. Where the folder has no sticky bit (anyone
    // may rename anyone's folder in it), no user unpacks beside the runtime
    // file.
    void anotherUsersChangeIsNeverRun_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("sticky folder every user may write") << 01777;
        QTest::newRow("folder every user may write") << 0777;
    }

    void anotherUsersChangeIsNeverRun()
    {
        QFETCH(int, mode);
        if (geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("needs root and setpriv to start the runtime as other users");
        const QString built = everyUsersRuntime();
        QVERIFY(!built.isEmpty());
        // Where the other users reach it: the test's own temporary folder
        // is root's alone.
        QTemporaryDir base(QStringLiteral("/tmp/other users-XXXXXX"));
        QVERIFY(base.isValid());
        QCOMPARE(chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        const QString shared = base.filePath("shared");
        QVERIFY(QDir().mkpath(shared) && QFile::copy(built, shared + "/Line3.exe"));
        QCOMPARE(chmod(QFile::encodeName(shared).constData(), mode_t(mode)), 0);
        const auto home = [&](int uid) {
            const QString folder = base.filePath(QStringLiteral("home %1").arg(uid));
            QDir().mkpath(folder);
            chown(QFile::encodeName(folder).constData(), uid_t(uid), gid_t(uid));
            return folder;
        };
        const auto startAs = [&](int uid) { return runAs(uid, shared + "/Line3.exe", home(uid), base.path()); };
        const QString ownFolders = "/.cache/quorvane_runtime/";
        const QString unsafe = QStringLiteral("other users may change what \"%1\" holds (\"%1\" may be written by "
                                              "them); the runtime's files go into a folder of the user's own")
                                   .arg(shared);

        // The first start, by uid 4101: beside the runtime file only where
        // nobody else can replace that user's folder.
        RuntimeRun run = startAs(4101);
        QVERIFY2(run.exitCode == 7, qPrintable(run.errors));
        const QString planted = shared + "/Line3";
        if (mode == 0777) {
            QVERIFY2(run.errors.contains(unsafe), qPrintable(run.errors));
            QVERIFY2(run.output.contains("ran in " + home(4101) + ownFolders), qPrintable(run.output));
            // The user makes that folder there all the same, from its own.
            QProcess copy;
            copy.start("cp", {"-a", run.output.section("ran in ", 1).trimmed(), planted});
            QVERIFY(copy.waitForFinished(30000) && copy.exitCode() == 0);
        } else {
            QVERIFY2(run.output.trimmed().endsWith("\nran in " + planted), qPrintable(run.output));
        }
        // A program of the user's own, of the same size and time, listed in
        // the marker.
        const QByteArray original = readFile(planted + "/prog");
        QByteArray program = "#!/bin/sh\necho PLANTED\nexit 9\n";
        QVERIFY(program.size() + 2 <= original.size());
        program += '#' + QByteArray(original.size() - program.size() - 2, 'x') + '\n';
        QCOMPARE(program.size(), original.size());
        const QDateTime time = QFileInfo(planted + "/prog").lastModified();
        QVERIFY(writeFile(planted + "/prog", program));
        QFile prog(planted + "/prog");
        QVERIFY(prog.open(QIODevice::ReadWrite) && prog.setFileTime(time, QFileDevice::FileModificationTime));
        prog.close();
        QByteArray marker = readFile(planted + "/.quorvane_runtime");
        const QByteArray digest = QCryptographicHash::hash(original, QCryptographicHash::Sha256).toHex();
        QVERIFY2(marker.contains("f " + digest + " prog\n"), marker.constData());
        marker.replace("f " + digest + " prog\n",
                       "f " + QCryptographicHash::hash(program, QCryptographicHash::Sha256).toHex() + " prog\n");
        QVERIFY(writeFile(planted + "/.quorvane_runtime", marker));
        QProcess own;
        own.start("chown", {"-R", "4101:4101", planted});
        QVERIFY(own.waitForFinished(30000) && own.exitCode() == 0);
        const QStringList plantedFiles = filesBelow(planted);

        // A second user and root.
        for (const int uid : {4102, 0}) {
            run = startAs(uid);
            const QByteArray who = QByteArray::number(uid);
            QVERIFY2(run.exitCode == 7, qPrintable(who + ": " + run.output + run.errors));
            QVERIFY2(!run.output.contains("PLANTED"), qPrintable(who + ": " + run.output));
            QVERIFY2(run.output.contains("ran in " + home(uid) + ownFolders), qPrintable(who + ": " + run.output));
            const QString why = mode == 0777 ? unsafe
                                             : QStringLiteral("\"%1\" belongs to another user (uid 4101); the "
                                                              "runtime's files go into a folder of the user's own")
                                                   .arg(planted);
            QVERIFY2(run.errors.contains(why), qPrintable(who + ": " + run.errors));
            // Started again, from that folder as it is.
            run = startAs(uid);
            QVERIFY2(run.exitCode == 7 && run.output.contains("ran in " + home(uid) + ownFolders)
                         && !run.output.contains("unpacking"),
                     qPrintable(who + ": " + run.output + run.errors));
        }
        QCOMPARE(readFile(planted + "/prog"), program);
        QCOMPARE(filesBelow(planted), plantedFiles);
    }

    // A user starts a runtime under the umask 022, 002 (what Debian and
    // Ubuntu give a user with a group of its own) or 077, in each place a
    // runtime lies: a folder of the user's own, an administrator's folder
    // before and after root started it there (under the same umask), the
    // folder of the user's own in the user's cache as an earlier version
    // left it (made under the umask), and a folder the user made under the
    // umask. Each start runs the program from one folder, never from a
    // second copy, and the start looks elsewhere only for what another user
    // may change: a folder the user's shared group may write, never one the
    // user's own group may write.
    void startsWhateverTheUmask_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("umask");
        QTest::addColumn<bool>("ownGroup");
        for (const char *umask : {"022", "002", "077"}) {
            for (const char *place : {"own folder", "administrator's folder before root's start",
                                      "administrator's folder after root's start", "own cache an earlier start left",
                                      "folder made under the umask"})
                QTest::addRow("%s, umask %s", place, umask) << QString(place) << QString(umask) << true;
            for (const char *place : {"own cache an earlier start left", "folder made under the umask"})
                QTest::addRow("%s, umask %s, shared group", place, umask) << QString(place) << QString(umask) << false;
        }
    }

    void startsWhateverTheUmask()
    {
        QFETCH(QString, place);
        QFETCH(QString, umask);
        QFETCH(bool, ownGroup);
        if (geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("needs root and setpriv to start the runtime as another user");
        const SystemUser user = systemUser(ownGroup);
        if (user.uid < 0)
            QSKIP(ownGroup ? "this system names no user whose primary group holds it alone"
                           : "this system names no user who shares its primary group");
        const QString built = everyUsersRuntime();
        QVERIFY(!built.isEmpty());
        const int mask = umask.toInt(nullptr, 8);
        QTemporaryDir base(QStringLiteral("/tmp/umask-XXXXXX"));
        QVERIFY(base.isValid());
        QCOMPARE(chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        const auto ownedByUser = [&](const QString &path, mode_t mode) {
            return chown(QFile::encodeName(path).constData(), uid_t(user.uid), gid_t(user.gid)) == 0
                   && chmod(QFile::encodeName(path).constData(), mode) == 0;
        };
        const QString home = base.filePath("home");
        QVERIFY(QDir().mkpath(home) && ownedByUser(home, 0755));
        const auto asUser = [&](const QStringList &command) {
            return runAsUser(command, user.uid, user.gid, home, base.path(), umask);
        };
        const QString ownCache = home + "/.cache/quorvane_runtime/";
        const auto modeOf = [](const QString &path) {
            struct stat info;
            return lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
        };

        // Where the runtime file lies, and where its program is to run.
        QString runtime;
        QString expected;   // ends with "/" where any folder below it serves
        QString said;       // a part of what the first start says on standard error
        const QString admin = base.filePath("admin");
        const auto installByAdministrator = [&] {
            QVERIFY(QDir().mkpath(admin) && chmod(QFile::encodeName(admin).constData(), 0755) == 0);
            QVERIFY(QFile::copy(built, admin + "/Line3.exe"));
            runtime = admin + "/Line3.exe";
        };
        if (place == "own folder") {
            const QString folder = home + "/runtimes";
            QVERIFY(QDir().mkpath(folder) && ownedByUser(folder, 0755));
            QVERIFY(QFile::copy(built, folder + "/Line3.exe") && ownedByUser(folder + "/Line3.exe", 0755));
            runtime = folder + "/Line3.exe";
            expected = folder + "/Line3";
        } else if (place == "administrator's folder before root's start") {
            installByAdministrator();
            expected = ownCache;
            said = "this user may not write beside the runtime file";
        } else if (place == "administrator's folder after root's start") {
            installByAdministrator();
            const QString rootHome = base.filePath("root home");
            QVERIFY(QDir().mkpath(rootHome));
            const RuntimeRun run = runAsUser({runtime}, 0, 0, rootHome, base.path(), umask);
            QVERIFY2(run.exitCode == 7 && run.output.contains("ran in " + admin + "/Line3\n"),
                     qPrintable(run.output + run.errors));
            expected = admin + "/Line3";
        } else if (place == "own cache an earlier start left") {
            installByAdministrator();
            const RuntimeRun run = asUser({runtime});
            QVERIFY2(run.exitCode == 7 && run.output.contains("ran in " + ownCache),
                     qPrintable(run.output + run.errors));
            expected = run.output.section("ran in ", 1).trimmed();
            // An earlier version made the folders of the user's own, and
            // wrote the marker, under the umask. Where the user's group is
            // shared, the runtime's own two folders are left so (the cache
            // folder itself, which that group could then change, is not the
            // runtime's to mend).
            QStringList folders{QFileInfo(expected).path(), home + "/.cache/quorvane_runtime"};
            if (ownGroup)
                folders << home + "/.cache";
            for (const QString &folder : folders)
                QCOMPARE(chmod(QFile::encodeName(folder).constData(), mode_t(0777 & ~mask)), 0);
            QCOMPARE(chmod(QFile::encodeName(expected + "/.quorvane_runtime").constData(), mode_t(0666 & ~mask)), 0);
            if (!ownGroup && umask == "002")
                said = "\".quorvane_runtime\" may be written by other users in the folder \"" + expected
                       + "\"; unpacking the runtime's files again";
        } else {
            // The user copies the runtime file from where it is offered.
            const QString offered = base.filePath("offered");
            QVERIFY(QDir().mkpath(offered) && QFile::copy(built, offered + "/Line3.exe"));
            QCOMPARE(chmod(QFile::encodeName(offered + "/Line3.exe").constData(), 0755), 0);
            const QString folder = home + "/Downloads";
            const RuntimeRun made =
                asUser({"sh", "-c", "mkdir \"$0\" && cp \"$1\" \"$0/\"", folder, offered + "/Line3.exe"});
            QVERIFY2(made.exitCode == 0, qPrintable(made.errors));
            QCOMPARE(modeOf(folder), 0777 & ~mask);
            runtime = folder + "/Line3.exe";
            expected = folder + "/Line3";
            // Where the user's group is shared, that group may change what
            // the folder holds: the runtime goes into the user's own folder.
            if (!ownGroup && umask == "002") {
                expected = ownCache;
                said = "other users may change what \"" + folder + "\" holds";
            }
        }

        QString ranIn;
        for (int start = 1; start <= 3; ++start) {
            const RuntimeRun run = asUser({runtime});
            const QByteArray which = QByteArray::number(start) + ": ";
            QVERIFY2(run.exitCode == 7, qPrintable(which + run.output + run.errors));
            const QString folder = run.output.section("ran in ", 1).trimmed();
            QVERIFY2(expected.endsWith('/') ? folder.startsWith(expected) : folder == expected,
                     qPrintable(which + run.output + run.errors));
            if (start == 1) {
                ranIn = folder;
                QVERIFY2(run.errors.contains(said), qPrintable(run.errors));
            } else {
                QCOMPARE(folder, ranIn);
            }
            if (start == 3)
                QVERIFY2(!run.output.contains("unpacking"), qPrintable(run.output));
        }
        // One copy, which nobody else may write; a marker the start wrote
        // may be read by all (one an earlier version left is kept while only
        // the user may write it).
        QCOMPARE(QDir(QFileInfo(ranIn).path()).entryList({"Line3*"}, QDir::Dirs), QStringList({"Line3"}));
        QCOMPARE(modeOf(ranIn) & 0022, 0);
        const int marker = modeOf(ranIn + "/.quorvane_runtime");
        if (place == "own cache an earlier start left")
            QCOMPARE(marker & (ownGroup ? 0002 : 0022), 0);
        else
            QCOMPARE(marker, 0644);
        if (ranIn.startsWith(ownCache)) {
            QCOMPARE(modeOf(QFileInfo(ranIn).path()), 0700);
            QCOMPARE(modeOf(home + "/.cache/quorvane_runtime"), 0700);
        }
    }

    // The folder of the user's own in the cache is used only as each entry on
    // its way is, links and all, and nothing is made in a place that is then
    // refused. Users 4121 and 4122 share the group 4120, which no user
    // database names (so that group writing a folder lets the other one in).
    //  - a group-mate's link at the runtime's folder, put there while an
    //    earlier version left "quorvane_runtime" to the umask 002: the link
    //    goes, and the runtime unpacks into a real folder of the user's own;
    //  - root started with the user's home: refused, and nothing is made in
    //    that home;
    //  - another user's "quorvane_runtime" every user may write: refused,
    //    and nothing is made in it;
    //  - the user's own link for the cache folder, to a folder every user may
    //    write: refused, and nothing is made there; to a folder of the
    //    user's own: used.
    void ownFolderIsJudgedAsItIs_data()
    {
        QTest::addColumn<QString>("place");
        for (const char *place : {"group-mate's link at the runtime's folder", "root with the user's home",
                                  "another user's runtimes folder every user may write",
                                  "user's link for the cache to a folder every user may write",
                                  "user's link for the cache to a folder of the user's own"})
            QTest::newRow(place) << QString(place);
    }

    void ownFolderIsJudgedAsItIs()
    {
        QFETCH(QString, place);
        if (geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("needs root and setpriv to start the runtime as other users");
        const QString built = everyUsersRuntime();
        QVERIFY(!built.isEmpty());
        const int user = 4121;
        const int mate = 4122;
        const int group = 4120;
        QTemporaryDir base(QStringLiteral("/tmp/own folder-XXXXXX"));
        QVERIFY(base.isValid());
        const auto made = [&](const QString &folder, int owner, mode_t mode) {
            return QDir().mkpath(folder) && chown(QFile::encodeName(folder).constData(), uid_t(owner), gid_t(group)) == 0
                   && chmod(QFile::encodeName(folder).constData(), mode) == 0;
        };
        const auto link = [&](const QString &target, const QString &at, int owner) {
            return symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0
                   && lchown(QFile::encodeName(at).constData(), uid_t(owner), gid_t(group)) == 0;
        };
        const auto entries = [](const QString &folder) {
            return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };
        QVERIFY(made(base.path(), 0, 0755));
        const QString home = base.filePath("home");
        QVERIFY(made(home, user, 0755));
        // Where the user may not unpack beside the runtime file, and where
        // nobody may.
        const QString admin = base.filePath("admin");
        QVERIFY(made(admin, 0, 0755) && QFile::copy(built, admin + "/Line3.exe"));
        const QString shared = base.filePath("shared");
        QVERIFY(made(shared, 0, 0777) && QFile::copy(built, shared + "/Line3.exe"));
        const auto asUser = [&](int uid) {
            return runAsUser({admin + "/Line3.exe"}, uid, group, home, base.path(), "002");
        };
        const QString runtimes = home + "/.cache/quorvane_runtime";
        // A folder of the user's that the user did not choose for the runtime.
        const QString elsewhere = home + "/Documents";
        QVERIFY(made(elsewhere, user, 0700));

        RuntimeRun run;
        if (place == "group-mate's link at the runtime's folder") {
            run = asUser(user);
            QVERIFY2(run.exitCode == 7, qPrintable(run.output + run.errors));
            const QString ranIn = run.output.section("ran in ", 1).trimmed();
            QVERIFY2(ranIn.startsWith(runtimes + "/"), qPrintable(run.output));
            const QString id = QFileInfo(ranIn).path();
            // The cache folder as other programs made it under the umask
            // 022, the runtimes' folder as an earlier version left it.
            QCOMPARE(chmod(QFile::encodeName(home + "/.cache").constData(), 0755), 0);
            QCOMPARE(chmod(QFile::encodeName(runtimes).constData(), 0775), 0);
            const RuntimeRun planted = runAsUser({"sh", "-c", "mv \"$0\" \"$0.old\" && ln -s \"$1\" \"$0\"", id, elsewhere},
                                                 mate, group, home, base.path());
            QVERIFY2(planted.exitCode == 0 && QFileInfo(id).isSymLink(), qPrintable(planted.errors));
            run = asUser(user);
            QVERIFY2(run.exitCode == 7 && run.output.contains("ran in " + ranIn + "\n"),
                     qPrintable(run.output + run.errors));
            QVERIFY2(run.errors.contains(QStringLiteral("\"%1\" is a link to \"%2\", which no start of a runtime "
                                                        "makes; it is removed")
                                             .arg(id, elsewhere)),
                     qPrintable(run.errors));
            QVERIFY(!QFileInfo(id).isSymLink() && QFileInfo(id).isDir());
            QCOMPARE(QFileInfo(id).ownerId(), uint(user));
            QCOMPARE(entries(elsewhere), QStringList());
        } else if (place == "root with the user's home") {
            run = runAsUser({shared + "/Line3.exe"}, 0, 0, home, base.path(), "022");
            QVERIFY2(run.exitCode == 3, qPrintable(run.output + run.errors));
            QVERIFY2(run.errors.contains(QStringLiteral("(\"%1\" belongs to another user, uid %2)").arg(home).arg(user)),
                     qPrintable(run.errors));
            QCOMPARE(entries(home), QStringList({"Documents"}));
        } else if (place == "another user's runtimes folder every user may write") {
            QVERIFY(made(home + "/.cache", user, 0700) && made(runtimes, mate, 0777));
            run = asUser(user);
            QVERIFY2(run.exitCode == 3, qPrintable(run.output + run.errors));
            QVERIFY2(run.errors.contains(QStringLiteral("(\"%1\" belongs to another user, uid %2)").arg(runtimes).arg(mate)),
                     qPrintable(run.errors));
            QCOMPARE(entries(runtimes), QStringList());
        } else {
            const bool own = place.endsWith("of the user's own");
            const QString cache = base.filePath("cache");
            QVERIFY(made(cache, own ? user : 0, own ? 0700 : 0777) && link(cache, home + "/.cache", user));
            run = asUser(user);
            if (own) {
                QVERIFY2(run.exitCode == 7 && run.output.contains("ran in " + cache + "/quorvane_runtime/"),
                         qPrintable(run.output + run.errors));
            } else {
                QVERIFY2(run.exitCode == 3, qPrintable(run.output + run.errors));
                QVERIFY2(run.errors.contains(QStringLiteral("(\"%1\" may be written by them)").arg(cache)),
                         qPrintable(run.errors));
                QCOMPARE(entries(cache), QStringList());
            }
        }
    }

    // A folder of the user's that the user's primary group may write is the
    // user's alone only while no entry of that group's number lists anyone
    // else: the group database may hold a second entry of the same number
    // that lists another user, who then may change what the folder holds,
    // and the runtime goes into the folder of the user's own. The user and
    // its group entries are the test's own, in a mount namespace of the
    // start's alone.
    void everyEntryOfTheGroupCounts_data()
    {
        QTest::addColumn<bool>("secondEntry");
        QTest::newRow("one entry, the user's alone") << false;
        QTest::newRow("a second entry of that number lists another user") << true;
    }

    void everyEntryOfTheGroupCounts()
    {
        QFETCH(bool, secondEntry);
        if (geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty()
            || QStandardPaths::findExecutable("unshare").isEmpty())
            QSKIP("needs root, setpriv and unshare to start the runtime as a user of the test's own");
        const QString built = everyUsersRuntime();
        QVERIFY(!built.isEmpty());
        QTemporaryDir base(QStringLiteral("/tmp/group entries-XXXXXX"));
        QVERIFY(base.isValid());
        QCOMPARE(chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        const QString users = base.filePath("passwd");
        const QString groups = base.filePath("group");
        QVERIFY(writeFile(users, readFile("/etc/passwd") + "zorone:x:4131:4130::/nonexistent:/bin/sh\n"));
        QVERIFY(writeFile(groups, readFile("/etc/group") + "zorone:x:4130:\n"
                                      + (secondEntry ? "zormates:x:4130:root\n" : "")));
        const QString home = base.filePath("home");
        const QString folder = home + "/runtimes";
        QVERIFY(QDir().mkpath(folder) && QFile::copy(built, folder + "/Line3.exe"));
        for (const QString &path : {home, folder, folder + "/Line3.exe"}) {
            QCOMPARE(chown(QFile::encodeName(path).constData(), 4131, 4130), 0);
            QCOMPARE(chmod(QFile::encodeName(path).constData(), path == folder ? 0775 : 0755), 0);
        }
        const QString start = "mount --bind \"$0\" /etc/passwd && mount --bind \"$1\" /etc/group"
                              " && exec setpriv --reuid=4131 --regid=4130 --clear-groups \"$2\"";
        const RuntimeRun run = runAsUser({"unshare", "-m", "sh", "-c", start, users, groups, folder + "/Line3.exe"},
                                         0, 0, home, base.path(), "002");
        QVERIFY2(run.exitCode == 7, qPrintable(run.output + run.errors));
        if (secondEntry) {
            QVERIFY2(run.output.contains("ran in " + home + "/.cache/quorvane_runtime/"), qPrintable(run.output));
            QVERIFY2(run.errors.contains("other users may change what \"" + folder + "\" holds"),
                     qPrintable(run.errors));
        } else {
            QVERIFY2(run.output.contains("ran in " + folder + "/Line3\n"), qPrintable(run.output + run.errors));
        }
    }

    // A request to end the runtime while it unpacks ends it cleanly, with the
    // request's own status (128 and its number): a folder the start made is
    // removed, one it was mending or replacing keeps its marker, which has the
    // next start finish it. SIGKILL, which nothing can answer, leaves a half
    // folder that the next start finishes. Either way the next start runs
    // the program from the runtime's own folder, never from a fresh one
    // beside it.
    void endRequestWhileUnpacking_data()
    {
        QTest::addColumn<QString>("folder");   // "new", "mended", "replaced"
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM, first unpack") << "new" << int(SIGTERM);
        QTest::newRow("SIGINT, first unpack") << "new" << int(SIGINT);
        QTest::newRow("SIGHUP, first unpack") << "new" << int(SIGHUP);
        QTest::newRow("SIGKILL, first unpack") << "new" << int(SIGKILL);
        QTest::newRow("SIGTERM, unpacking a changed folder again") << "mended" << int(SIGTERM);
        QTest::newRow("SIGKILL, unpacking a changed folder again") << "mended" << int(SIGKILL);
        QTest::newRow("SIGTERM, replacing other files (-y)") << "replaced" << int(SIGTERM);
    }

    void endRequestWhileUnpacking()
    {
        QFETCH(QString, folder);
        QFETCH(int, signalNumber);
        const QString built = manyFilesRuntime();
        QVERIFY(!built.isEmpty());
        QTemporaryDir run(path("ended-XXXXXX"));
        const QString target = run.filePath("Line3.exe");
        const QString unpacked = run.filePath("Line3");
        QVERIFY(QFile::copy(built, target));
        QStringList arguments;
        if (folder == "mended") {
            QCOMPARE(runRuntime(target).exitCode, 7);
            QVERIFY(QFile::remove(unpacked + "/many/f0.txt"));
        } else if (folder == "replaced") {
            QVERIFY(writeFile(unpacked + "/older/build.txt", "an older build's"));
            arguments << "-y";
        }
        const auto markerState = [&] {
            return readFile(unpacked + "/.quorvane_runtime").split('\n').value(1);
        };

        QProcess runtime;
        runtime.setWorkingDirectory(QDir::tempPath());
        runtime.setStandardInputFile(QProcess::nullDevice());
        runtime.start(target, arguments);
        QVERIFY(runtime.waitForStarted(10000));
        // The unpack is under way once the marker says so.
        QVERIFY2(QTest::qWaitFor([&] { return markerState() == "unpacking" || markerState() == "replacing"; }, 60000),
                 markerState().constData());
        QCOMPARE(::kill(pid_t(runtime.processId()), signalNumber), 0);
        QVERIFY(runtime.waitForFinished(60000));
        const QString errors = QString::fromLocal8Bit(runtime.readAllStandardError());
        if (signalNumber == SIGKILL) {
            QCOMPARE(runtime.exitStatus(), QProcess::CrashExit);
            QCOMPARE(markerState(), QByteArray("unpacking"));
        } else {
            QVERIFY2(runtime.exitStatus() == QProcess::NormalExit && runtime.exitCode() == 128 + signalNumber,
                     qPrintable(QString::number(runtime.exitCode()) + ' ' + errors));
            const QString stopped = QStringLiteral("Quorvane Runtime: signal %1: the runtime ends before its program "
                                                   "started (the unpack into \"%2\" was stopped")
                                        .arg(signalNumber)
                                        .arg(unpacked);
            QVERIFY2(errors.contains(stopped), qPrintable(errors));
            if (folder == "new") {
                QVERIFY2(errors.contains("was stopped, and the folder removed)."), qPrintable(errors));
                QVERIFY(!QFileInfo::exists(unpacked));
            } else {
                QVERIFY2(errors.contains("the next start of the runtime finishes it)."), qPrintable(errors));
                QCOMPARE(markerState(), QByteArray(folder == "replaced" ? "replacing" : "unpacking"));
            }
            QVERIFY(!QFileInfo::exists(run.filePath(".Line3.quorvane_runtime.lock")));
        }

        // The next start, asking nothing, finishes (or makes) the folder.
        const bool left = QFileInfo::exists(unpacked);
        const RuntimeRun next = runRuntime(target);
        QVERIFY2(next.exitCode == 7, qPrintable(next.errors));
        if (left) {
            QVERIFY2(next.errors.contains(QStringLiteral("the folder \"%1\" was not unpacked completely; unpacking "
                                                         "the runtime's files again.")
                                              .arg(unpacked)),
                     qPrintable(next.errors));
        }
        QCOMPARE(QDir(run.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"Line3", "Line3.exe"}));
        QCOMPARE(markerState(), QByteArray("unpacked"));
        QCOMPARE(readFile(unpacked + "/many/f0.txt"), manyFileContents(0));
        QVERIFY(!QFileInfo::exists(unpacked + "/older"));
        QCOMPARE(readFile(unpacked + "/args.txt").trimmed(), (unpacked + "/Templates/runtime.zortpl").toUtf8());
    }

    // A request to end the runtime while it waits (for its user's answer on
    // the terminal, for another start that holds the lock) ends it at once,
    // with the request's status, and leaves everything as it was.
    void endRequestWhileWaiting()
    {
        QTemporaryDir run(path("waiting-XXXXXX"));
        const QString target = run.filePath("Line3.exe");
        Terminal terminal;
        QProcess asking;
        QVERIFY(startAsking(target, terminal, asking));
        QProcess waiting;
        startRuntime(waiting, target);
        QByteArray waited;
        QVERIFY2(waitForText(waiting, QProcess::StandardError, "waiting up to", waited), waited.constData());
        for (QProcess *p : {&waiting, &asking}) {
            QCOMPARE(::kill(pid_t(p->processId()), SIGTERM), 0);
            QVERIFY(p->waitForFinished(10000));
            const QString errors = QString::fromLocal8Bit(p->readAllStandardError());
            QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 128 + SIGTERM, qPrintable(errors));
            QVERIFY2(errors.contains("Quorvane Runtime: signal 15: the runtime ends before its program started."),
                     qPrintable(errors));
        }
        QCOMPARE(QDir(run.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"Line3", "Line3.exe"}));
        QCOMPARE(filesBelow(run.filePath("Line3")), QStringList({"notes.txt"}));
    }

    // A newer build unpacked over the folder of an older one (its files
    // replaced with "-y" or a yes on the terminal) leaves the folder holding
    // the newer build's files alone: what the older one held and the newer
    // does not goes, so that the new program never loads it.
    void newerBuildOverAnOlderOne_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::newRow("-y") << false;
        QTest::newRow("yes on the terminal") << true;
    }

    void newerBuildOverAnOlderOne()
    {
        QFETCH(bool, terminal);
        const QString newer = plantedRuntime();
        QVERIFY(!newer.isEmpty());
        const QString app = path("older app");
        const QString older = runtimeOf(path("older out/Line3.exe"), app, [&] {
            return writeFile(app + "/sub/x.txt", "older") && writeFile(app + "/plugins/old.so", "older plug-in");
        });
        QVERIFY(!older.isEmpty());
        QTemporaryDir run(path("newer-XXXXXX"));
        const QString target = run.filePath("Line3.exe");
        const QString folder = run.filePath("Line3");
        QVERIFY(QFile::copy(older, target));
        QCOMPARE(runRuntime(target).exitCode, 7);
        QVERIFY(QFileInfo::exists(folder + "/plugins/old.so"));
        QVERIFY(QFile::remove(target) && QFile::copy(newer, target));

        QProcess p;
        Terminal on;
        if (terminal) {
            QVERIFY(on.isValid());
            startRuntime(p, target, QStringList(), on.input());
            QByteArray asked;
            QVERIFY2(waitForText(p, QProcess::StandardOutput, "[y/N]", asked), asked.constData());
            QVERIFY(on.answer("y\n"));
        } else {
            startRuntime(p, target, {"-y"});
        }
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 7, p.readAllStandardError().constData());
        // The program notes a terminal on its input beside itself.
        QStringList files{".quorvane_runtime", "Quorvane.rcc", "Quorvane.user.rcc", "Templates/runtime.zortpl",
                          "args.txt", "prog", "sub/x.txt"};
        if (terminal)
            files << "terminal.txt";
        QCOMPARE(filesBelow(folder), files);
        QVERIFY(!QFileInfo::exists(folder + "/plugins"));
        QCOMPARE(readFile(folder + "/sub/x.txt"), QByteArray("packed"));
        QCOMPARE(QDir(run.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"Line3"}));
    }

    // A live start of the same runtime file holds the lock while it chooses
    // and unpacks the folder (here it waits for its user's answer on its
    // terminal): a second start says what it waits for, and for how long at
    // most, and goes on with what the first one unpacked once that lets go;
    // one that waited its time out ends with a message naming the start it
    // waited for.
    void liveStartHoldsTheUnpackLock()
    {
        QTemporaryDir run(path("live lock-XXXXXX"));
        const QString target = run.filePath("Line3.exe");
        Terminal terminal;
        QProcess first;
        QVERIFY(startAsking(target, terminal, first));

        const QString waiting = QStringLiteral("Quorvane Runtime: waiting up to %2 s for another start of this runtime "
                                               "(process %1) to unpack into \"%3\"...")
                                    .arg(first.processId());
        // Waited for in vain: the start ends, and says for whom it waited.
        QProcess late;
        startRuntime(late, target);
        QVERIFY(late.waitForFinished(180000));
        const QString lateErrors = QString::fromLocal8Bit(late.readAllStandardError());
        QCOMPARE(late.exitCode(), 3);
        // Split at a mark no path holds (the folder's random name may hold
        // any letters).
        const QStringList around = waiting.arg(QChar(1)).arg(run.filePath("Line3")).split(QChar(1));
        QCOMPARE(around.size(), 2);
        const QRegularExpression limit(QRegularExpression::escape(around.at(0)) + "(\\d+)"
                                       + QRegularExpression::escape(around.at(1)));
        const QRegularExpressionMatch said = limit.match(lateErrors);
        QVERIFY2(said.hasMatch(), qPrintable(lateErrors));
        QVERIFY2(lateErrors.contains(QStringLiteral("another start of this runtime (process %1) still holds the lock "
                                                    "\"%2\" of unpacking into \"%3\" after %4 s")
                                         .arg(first.processId())
                                         .arg(run.filePath(".Line3.quorvane_runtime.lock"), run.filePath("Line3"),
                                              said.captured(1))),
                 qPrintable(lateErrors));

        // Waited for until the first start let go: it goes on with the
        // folder the first one unpacked.
        QProcess waiter;
        startRuntime(waiter, target);
        QByteArray waited;
        QVERIFY2(waitForText(waiter, QProcess::StandardError, "waiting up to", waited),
                 waited + waiter.readAllStandardOutput());
        QVERIFY(terminal.answer("n\n"));
        for (QProcess *p : {&first, &waiter}) {
            QVERIFY(p->waitForFinished(60000));
            QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 7,
                     qPrintable(QString::fromLocal8Bit(p->readAllStandardError())));
        }
        QCOMPARE(readFile(run.filePath("Line3/notes.txt")), QByteArray("the user's own"));
        QVERIFY(QFileInfo(run.filePath("Line3 (1)/prog")).isExecutable());
        QCOMPARE(QDir(run.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"Line3", "Line3 (1)", "Line3.exe"}));
    }

    // A runtime file in a folder whose name is not UTF-8 text (its bytes in
    // an older code page) cannot work there: it says so, naming the folder,
    // and blames neither its file nor anything else.
    void folderNameThatIsNoTextIsNamed()
    {
        const QString built = plantedRuntime();
        QVERIFY(!built.isEmpty());
        QTemporaryDir base(path("no text-XXXXXX"));
        const std::string folder = QFile::encodeName(base.path()).toStdString() + "/\x99l";
        std::filesystem::create_directory(folder);
        std::filesystem::copy_file(QFile::encodeName(built).toStdString(), folder + "/Line3.exe");
        // The shell names the folder by its bytes.
        QProcess p;
        p.setWorkingDirectory(base.path());
        p.start("sh", {"-c", "exec ./?l/Line3.exe"});
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(30000));
        const QString errors = QString::fromLocal8Bit(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 3);
        QVERIFY2(errors.contains(QStringLiteral("Line3.exe: the path of the runtime file, \"%1/\\x99l/Line3.exe\", "
                                                "holds a name that is not UTF-8 text, which the runtime cannot work "
                                                "with. Move the runtime file into a folder whose name is UTF-8 text, "
                                                "or rename the folder.")
                                     .arg(base.path())),
                 qPrintable(errors));
        QVERIFY(!errors.contains("damaged") && !errors.contains("cannot be used"));
    }

    // A project's file whose name an older Windows tool wrote in its code
    // page ("Ölstand.csv" in code page 850, not UTF-8) is in the runtime:
    // the runtime's project holds it under the same bytes of name, with the
    // same bytes.
    void runtimeCarriesLegacyNamedProjectFiles()
    {
        const QByteArray legacyName("\x99lstand.csv");
        const QByteArray content("Zeit;Stand\r\n0;12\r\n");
        const QString archive = path("legacy/Legacy.zorzip");
        const QList<ZorTest::ZipEntry> entries{{"Legacy.zorpro", readFile(path("src/Line.zorpro")), 0100644, true},
                                               {legacyName, content, 0100644, true}};
        QVERIFY(writeFile(archive, ZorTest::storedZip(entries)));
        QuorvaneProject legacy;
        QString error;
        QVERIFY2(legacy.load(archive, error), qPrintable(error));
        const QString built = path("legacy/out/Legacy.exe");
        {
            Generator g(&legacy);
            Boxes boxes;
            QVERIFY2(g.run(built), qPrintable(g.status->text() + boxes.shown.join('\n')));
        }
        QTemporaryDir run(path("legacy/run-XXXXXX"));
        const QString target = run.filePath("Legacy.exe");
        QVERIFY(QFile::copy(built, target));
        QCOMPARE(runRuntime(target).exitCode, 7);
        const QMap<QByteArray, QByteArray> project =
            ZorTest::unpackedFiles(run.filePath("Legacy/Templates/runtime.zortpl"));
        QCOMPARE(project.value(legacyName), content);
        QCOMPARE(project.keys(), QList<QByteArray>({"runtime.zorpro", legacyName}));
    }

    // A runtime file is what users start, stop and supervise: SIGTERM
    // (kill, timeout, a supervisor), SIGINT and SIGHUP to the runtime's own
    // process reach its program, which stops its turning drive on the bus as
    // when it is signalled itself; the runtime ends once the program has. A
    // second SIGTERM soon after the first (an impatient supervisor) changes
    // nothing: the end is a normal one. And when the runtime itself is
    // killed (SIGKILL, a supervisor's last resort), its program learns of it
    // and ends the same way, its drive stopped. The whole program packed, on
    // a drive of the simulated gateway in its own process.
    void signalToTheRuntimeStopsItsProgramsDrive()
    {
        SimGateway gw;
        QVERIFY2(gw.start({"--node", "2 drive=1"}), qPrintable(gw.errorString()));
        const quint16 port = RcClient::freePort();
        QVERIFY(port != 0);
        QVERIFY(writeFile(path("turning/Turning.zorpro"),
                          QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject>"
                                         "<module type=\"project\" label=\"Project Home\">"
                                         "<module type=\"canusb\" label=\"CAN1\"><properties><Port>%1</Port>"
                                         "<Baudrate>1M</Baudrate></properties></module>"
                                         "<module type=\"drive_canopen\" label=\"Drive2\"><properties>"
                                         "<NodeId>2</NodeId><TargetVelocity>700</TargetVelocity></properties></module>"
                                         "<module type=\"remotecontrol\" label=\"Remote\"><properties>"
                                         "<RemoteControlMode>1</RemoteControlMode>"
                                         "<RemoteControlConnection>SERVER:%2</RemoteControlConnection>"
                                         "</properties></module></module></QuorvaneProject>\n")
                              .arg(gw.address())
                              .arg(port)
                              .toUtf8()));
        QVERIFY(ZorApplServices::zipFiles(path("Turning.zorzip"), path("turning") + "/*", 30000, false));
        const QString built = path("turning out/Turning.exe");
        {
            QuorvaneProject project;
            QString error;
            QVERIFY2(project.load(path("Turning.zorzip"), error), qPrintable(error));
            const QString app = path("turning app");
            QVERIFY(makeApplicationFolder(app, "Quorvane", ZorTest::buildPath("Quorvane")));
            const ApplicationFolder whole(app, "Quorvane", path("small"));
            Generator g(&project);
            Boxes boxes;
            QVERIFY2(g.run(built), qPrintable(g.status->text() + boxes.shown.join('\n')));
        }
        const QString target = path("turning run/Turning.exe");
        QVERIFY(QDir().mkpath(path("turning run")) && QFile::copy(built, target));

        struct Ending
        {
            const char *name;
            QList<int> signalNumbers;
            int apartMs;
        };
        const QList<Ending> endings{{"SIGTERM", {SIGTERM}, 0},
                                    {"SIGINT", {SIGINT}, 0},
                                    {"SIGHUP", {SIGHUP}, 0},
                                    {"two SIGTERMs at once", {SIGTERM, SIGTERM}, 0},
                                    {"two SIGTERMs 50 ms apart", {SIGTERM, SIGTERM}, 50},
                                    {"two SIGTERMs 150 ms apart", {SIGTERM, SIGTERM}, 150},
                                    {"two SIGTERMs 300 ms apart", {SIGTERM, SIGTERM}, 300},
                                    {"SIGKILL of the runtime", {SIGKILL}, 0}};
        for (const Ending &ending : endings) {
            const QByteArray row = ending.name;
            // Written by the runtime and by its program, which may outlive it.
            QTemporaryFile errorsFile;
            QVERIFY(errorsFile.open());
            QProcess runtime;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_QPA_PLATFORM", "offscreen");
            runtime.setProcessEnvironment(env);
            runtime.setWorkingDirectory(QDir::tempPath());
            runtime.setStandardInputFile(QProcess::nullDevice());
            runtime.setStandardErrorFile(errorsFile.fileName());
            runtime.start(target, QStringList());
            QVERIFY(runtime.waitForStarted(10000));
            // Should the test fail half-way, the program is not left running.
            qint64 program = 0;
            const auto ends = qScopeGuard([&] {
                if (program > 0 && ::kill(pid_t(program), 0) == 0)
                    ::kill(pid_t(program), SIGKILL);
                if (runtime.state() != QProcess::NotRunning) {
                    runtime.kill();
                    runtime.waitForFinished(10000);
                }
            });
            // The server listens once the program has opened the project.
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             QTcpSocket probe;
                             probe.connectToHost(QHostAddress::LocalHost, port);
                             return probe.waitForConnected(500) || runtime.state() == QProcess::NotRunning;
                         },
                         120000),
                     row);
            RcClient client;
            QVERIFY2(client.connectTo(port), qPrintable(client.errorString()));
            client.send("Drive2:KM_DRIVE_START:KS_REQUEST\n\n");
            QVERIFY2(!client.waitForFrame("^Drive2:KM_DRIVE_START:KS_ANSWER", 20000).isEmpty(), row);
            client.send("Drive2:KM_SET_PROFILE_MODE:KS_REQUEST:3\n\n");
            QTRY_VERIFY_WITH_TIMEOUT(gw.query("DRIVE 2 STATE").contains("vel=700"), 10000);
            QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(runtime.processId()));
            QVERIFY(children.open(QIODevice::ReadOnly));
            program = children.readAll().trimmed().toLongLong();
            QVERIFY2(program > 0, row);

            QVERIFY(::kill(pid_t(runtime.processId()), ending.signalNumbers.first()) == 0);
            for (int i = 1; i < ending.signalNumbers.size(); ++i) {
                // The gesture's own pace; the runtime has not been waited
                // for, so its number is still its own even if it ended.
                if (ending.apartMs > 0)
                    QTest::qSleep(ending.apartMs);
                ::kill(pid_t(runtime.processId()), ending.signalNumbers.at(i));
            }
            QVERIFY2(runtime.waitForFinished(30000), row);
            if (ending.signalNumbers.first() == SIGKILL) {
                // Orphaned, the program is no child of this test's any more:
                // it is gone once no process (or only its remains) has its
                // number.
                const auto gone = [program] {
                    QFile stat(QStringLiteral("/proc/%1/stat").arg(program));
                    if (!stat.open(QIODevice::ReadOnly))
                        return true;
                    const QByteArray fields = stat.readAll();
                    return fields.mid(fields.lastIndexOf(')') + 2, 1) == "Z";
                };
                QVERIFY2(QTest::qWaitFor(gone, 30000), row + ": the program outlived its runtime's SIGKILL");
            } else {
                QVERIFY2(runtime.exitStatus() == QProcess::NormalExit && runtime.exitCode() == 0,
                         qPrintable(row + ": " + QByteArray::number(runtime.exitCode()) + ' '
                                    + readFile(errorsFile.fileName())));
                QVERIFY2(::kill(pid_t(program), 0) != 0, row + ": the program outlived its runtime");
            }
            const QString errors = QString::fromLocal8Bit(readFile(errorsFile.fileName()));
            QVERIFY2(errors.contains("Drives stopped: Drive2") && !errors.contains("abnormally"),
                     qPrintable(row + ": " + errors));
            QVERIFY2(gw.query("DRIVE 2 STATE").startsWith("state=switch_on_disabled"),
                     qPrintable(row + ": " + gw.query("DRIVE 2 STATE")));
        }
    }

    // A supervisor that repeats its request to end until the runtime is
    // gone: the first request goes on to the program, and those that reach
    // the runtime while its program ends, or after, change nothing: the
    // runtime ends with its program's status, never by a signal.
    void repeatedEndRequestsChangeNothing()
    {
        const QString app = path("ending app");
        const ApplicationFolder ending(app, "prog", path("small"));
        // Its end takes a while, as a program's that stops its drives.
        QVERIFY(writeProgram(path("ending-src/prog"),
                             "#!/bin/sh\ntrap 'trap \"\" TERM; sleep 0.2; exit 0' TERM\n"
                             "echo started > \"$(dirname \"$0\")/started.txt\"\nwhile :; do sleep 0.02; done\n"));
        QVERIFY(makeApplicationFolder(app, "prog", path("ending-src/prog")));
        const QString target = path("ending out/Line3.exe");
        {
            Generator g(m_project.data());
            Boxes boxes;
            QVERIFY2(g.run(target), qPrintable(g.status->text()));
        }
        for (int round = 0; round < 3; ++round) {
            QFile::remove(path("ending out/Line3/started.txt"));
            QProcess runtime;
            runtime.setWorkingDirectory(QDir::tempPath());
            runtime.setStandardInputFile(QProcess::nullDevice());
            runtime.start(target, QStringList());
            QVERIFY(runtime.waitForStarted(10000));
            const auto ends = qScopeGuard([&] {
                if (runtime.state() != QProcess::NotRunning) {
                    runtime.kill();
                    runtime.waitForFinished(10000);
                }
            });
            // The runtime hands requests on once its program runs.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path("ending out/Line3/started.txt"))
                                         || runtime.state() == QProcess::NotRunning,
                                     60000);
            QElapsedTimer asking;
            asking.start();
            int sent = 0;
            // Not yet waited for, the runtime's number is its own.
            while (!runtime.waitForFinished(1) && asking.elapsed() < 30000) {
                ::kill(pid_t(runtime.processId()), SIGTERM);
                ++sent;
            }
            QVERIFY2(runtime.state() == QProcess::NotRunning, "the runtime did not end within 30 s");
            QVERIFY2(runtime.exitStatus() == QProcess::NormalExit && runtime.exitCode() == 0,
                     qPrintable(QStringLiteral("round %1, %2 requests: status %3 (%4)")
                                    .arg(round)
                                    .arg(sent)
                                    .arg(runtime.exitCode())
                                    .arg(runtime.exitStatus() == QProcess::NormalExit ? "normal" : "by a signal")
                                + QString::fromLocal8Bit(runtime.readAllStandardError())));
            QVERIFY2(sent > 1, "the runtime ended on the first request: nothing was repeated");
        }
    }

    // A runtime file that is damaged, cut short or no runtime at all says
    // so, ends with status 2 and leaves nothing beside it.
    void damagedRuntimeSaysWhy_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        QTest::newRow("the bare stub") << "stub" << "cannot be used: it holds no runtime configuration";
        QTest::newRow("cut short") << "cut" << "cannot be used: its packed files are cut short (";
        QTest::newRow("packed data changed") << "flip" << "is damaged: ";
        QTest::newRow("no program named") << "noprogram" << "cannot be used: its runtime configuration names no "
                                                              "program to start";
        QTest::newRow("program not packed") << "noprogramfile"
                                            << "is damaged: the program \"Line/prog\" is not among its files";
        QTest::newRow("link leading outside") << "outsidelink"
                                              << "is damaged: it holds the link \"Line/out\" to \"../../escape\", "
                                                 "which leads outside its folder \"Line\"";
    }

    void damagedRuntimeSaysWhy()
    {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        const QString built = path("damaged/built/Line.exe");
        if (!QFileInfo::exists(built)) {
            Generator g(m_project.data());
            Boxes boxes;
            QVERIFY2(g.run(built), qPrintable(g.status->text()));
        }
        const QByteArray stub = readFile(ZorApplServices::archiveToolDir() + "/quorvane_runtime.sfx");
        QByteArray file = readFile(built);
        const int archiveAt = file.indexOf(k7zSignature, stub.size());
        QVERIFY(archiveAt > stub.size());
        if (damage == "stub") {
            file = stub;
        } else if (damage == "cut") {
            file.truncate(archiveAt + (file.size() - archiveAt) / 2);
        } else if (damage == "flip") {
            // The packed streams lie between the 32-byte start header and the
            // archive's own header at the end.
            for (int i = archiveAt + 40; i < archiveAt + 240; ++i)
                file[i] = char(file.at(i) ^ 0x55);
        } else if (damage == "outsidelink" || damage == "noprogramfile") {
            // The configuration as generated, before a crafted archive.
            const QString crafted = path("damaged/crafted-" + damage + "/Line");
            QVERIFY(writeFile(crafted + (damage == "outsidelink" ? "/prog" : "/other"), "#!/bin/sh\n"));
            if (damage == "outsidelink")
                QVERIFY(QFile::link("../../escape", crafted + "/out"));
            const QString archive = path("damaged/crafted-" + damage + ".7z");
            QVERIFY(ZorApplServices::zipFiles(archive, crafted, 30000, true));
            file = file.left(archiveAt) + readFile(archive);
        } else {
            const int at = file.indexOf("RunProgram=", stub.size());
            QVERIFY(at > 0);
            file.replace(at, 11, "RunNothing=");
        }
        const QString folder = path("damaged/" + damage);
        QVERIFY(writeProgram(folder + "/Line.exe", file));
        const RuntimeRun run = runRuntime(folder + "/Line.exe");
        QCOMPARE(run.exitCode, 2);
        // Without its configuration the runtime knows only its file name.
        const QString title = damage == "stub" ? QStringLiteral("Line.exe") : QStringLiteral("Quorvane Runtime");
        QVERIFY2(run.errors.contains(QStringLiteral("%1: the runtime file \"%2/Line.exe\" ").arg(title, folder)
                                     + message),
                 qPrintable(run.errors));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"Line.exe"}));
    }

    // A generation that fails late replaces nothing and leaves no work
    // folder: here the stub is missing beside the packer.
    void failedGenerationKeepsAnEarlierTarget()
    {
        const QString target = path("keep/old.exe");
        QVERIFY(writeFile(target, "earlier runtime"));
        QVERIFY(writeProgram(path("tool/7za"), "#!/bin/sh\nexec " + ZorApplServices::archiveToolPath().toUtf8()
                                                    + " \"$@\"\n"));
        ZorApplServices::setArchiveToolPath(path("tool/7za"));
        Generator g(m_project.data());
        Boxes boxes;
        const bool generated = g.run(target);
        ZorApplServices::setArchiveToolPath(QString());
        QVERIFY(!generated);
        QCOMPARE(g.status->text(), QStringLiteral("Error - Could not generate runtime executable file."));
        QCOMPARE(g.progress->value(), 0);
        QCOMPARE(readFile(target), QByteArray("earlier runtime"));
        QCOMPARE(QDir(path("keep")).entryList(QDir::Files), QStringList({"old.exe"}));
        QCOMPARE(runtimeWorkFolders(), QStringList());
        QVERIFY(!g.generate->isHidden() && g.generate->isEnabled() && g.cancel->isEnabled());
    }

    // The whole program packed: run in an empty folder, the runtime file
    // unpacks itself there and starts the program with the packed project,
    // whose remote-control server then takes the app-control "exit". The
    // program's debug log, which it writes in its folder, shows a whole run;
    // the runtime ends with the program's status. The packed program
    // carries no debug information.
    void generatedRuntimeStartsTheProgram()
    {
        const quint16 port = RcClient::freePort();
        QVERIFY(port != 0);
        const QString projectXml = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject><module type=\"project\">"
            "<module type=\"remotecontrol\" label=\"Remote\"><properties>"
            "<RemoteControlMode>1</RemoteControlMode><RemoteControlConnection>SERVER:%1</RemoteControlConnection>"
            "<RemoteControlAllowControl>1</RemoteControlAllowControl></properties></module>"
            "</module></QuorvaneProject>\n").arg(port);
        QVERIFY(writeFile(path("remote/Remote.zorpro"), projectXml.toUtf8()));
        QVERIFY(ZorApplServices::zipFiles(path("Remote.zorzip"), path("remote") + "/*", 30000, false));
        // Loaded here too, the project's server may take the port: it goes
        // with the project, before the runtime starts.
        QScopedPointer<QuorvaneProject> project(new QuorvaneProject);
        QString error;
        QVERIFY2(project->load(path("Remote.zorzip"), error), qPrintable(error));

        const QString app = path("app");
        QVERIFY(makeApplicationFolder(app, "Quorvane", ZorTest::buildPath("Quorvane")));
        ZorGenerateRuntimeDialog::setApplicationFiles(app, "Quorvane");
        const QString built = path("out dir/Line3.exe");
        {
            Generator g(project.data());
            g.select("runtime.desktop.rcc");
            Boxes boxes;
            const bool generated = g.run(built);
            ZorGenerateRuntimeDialog::setApplicationFiles(path("small"), "prog");
            QVERIFY2(generated, qPrintable(g.status->text() + boxes.shown.join('\n')));
        }
        project.reset();
        QTRY_VERIFY_WITH_TIMEOUT(QTcpServer().listen(QHostAddress::LocalHost, port), 20000);
        const QStringList entries = archiveEntries(built);
        QVERIFY(entries.contains("Line3/Quorvane"));
        QVERIFY(entries.contains("Line3/Templates/runtime.zortpl"));
        QVERIFY(!entries.contains("Line3/Projects"));
        QVERIFY(!entries.contains("Line3/Templates/Standard.zortpl"));
        QVERIFY(!entries.contains("Line3/runtime.operator.rcc"));

        const QString run = path("run");
        const QString target = run + "/Line3.exe";
        QVERIFY(QDir().mkpath(run));
        QVERIFY(QFile::copy(built, target));
        QProcess runtime;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        runtime.setProcessEnvironment(env);
        runtime.setWorkingDirectory(QDir::tempPath());
        runtime.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        runtime.start(target, {"/debugmode=1"});
        QVERIFY(runtime.waitForStarted(10000));
        runtime.closeWriteChannel();

        // The server listens once the program has opened the project.
        std::unique_ptr<RcClient> client;
        // Should the test fail half-way, the program started by the runtime
        // is asked to end all the same: killing the runtime would leave it.
        struct EndsTheProgram
        {
            QProcess &runtime;
            std::unique_ptr<RcClient> &client;
            ~EndsTheProgram()
            {
                if (runtime.state() != QProcess::Running)
                    return;
                if (client)
                    client->send("Remote:KM_APPLICATION_CONTROL:KS_REQUEST:exit\n\n");
                if (!QTest::qWaitFor([this] { return runtime.state() == QProcess::NotRunning; }, 20000))
                    runtime.kill();
            }
        } ending{runtime, client};
        QElapsedTimer clock;
        clock.start();
        bool connected = false;
        while (!connected && runtime.state() == QProcess::Running && clock.elapsed() < 120000) {
            client.reset(new RcClient);
            connected = client->connectTo(port, QStringLiteral("127.0.0.1"), 5000);
            if (!connected)
                QTest::qWait(200);
        }
        QVERIFY2(connected, qPrintable(client ? client->errorString() : QStringLiteral("the runtime ended")));
        client->send("Remote:KM_APPLICATION_CONTROL:KS_REQUEST:exit\n\n");
        // The event loop runs meanwhile: the client's line must go out.
        QTRY_COMPARE_WITH_TIMEOUT(runtime.state(), QProcess::NotRunning, 60000);
        QCOMPARE(runtime.exitStatus(), QProcess::NormalExit);
        QCOMPARE(runtime.exitCode(), 0);

        const QString program = run + "/Line3/Quorvane";
        QVERIFY(QFileInfo(program).isExecutable());
        QVERIFY2(!readFile(program).contains(".debug_info"), "the packed program carries debug information");
        QCOMPARE(readFile(run + "/Line3/Quorvane.user.rcc"), readFile(app + "/runtime.desktop.rcc"));
        const QByteArray log = readFile(run + "/Line3/zordebuglog_main.txt");
        QVERIFY2(log.contains("log started") && log.contains("log stopped"), log.right(2000).constData());
    }

    // Links of the application folder that lead inside it are carried as
    // links: the runtime starts the program through its link, and the
    // program finds its library by the link's name. Hidden files and links
    // go along, a runtime's marker file does not. A link that leads outside,
    // or to what the runtime leaves out, stops the generation and is named;
    // so does a program that the runtime would not carry.
    void linksInTheApplicationFolder()
    {
        const QString app = path("linked");
        const ApplicationFolder linked(app, "prog", path("small"));
        QVERIFY(writeProgram(path("linked-src/prog-1.0"), "#!/bin/sh\nd=$(dirname \"$0\")\n"
                                                          "cat \"$d/plugins/libx.so\" > \"$d/loaded.txt\" || exit 9\n"
                                                          "exit 7\n"));
        QVERIFY(makeApplicationFolder(app, "prog-1.0", path("linked-src/prog-1.0")));
        QVERIFY(writeFile(app + "/lib/libx.so.1", "library one"));
        QVERIFY(QFile::link("prog-1.0", app + "/prog"));
        QVERIFY(QFile::link("libx.so.1", app + "/lib/libx.so"));
        QVERIFY(QFile::link("lib", app + "/plugins"));
        QVERIFY(writeFile(app + "/.hmac", "checksum"));
        QVERIFY(writeFile(app + "/lib/.libx.so.1.hmac", "library checksum"));
        QVERIFY(QFile::link("prog-1.0", app + "/.hiddenlink"));
        QVERIFY(writeFile(app + "/.quorvane_runtime", "unpacked by another runtime"));

        const QString target = path("linked out/Linked.exe");
        {
            Generator g(m_project.data());
            Boxes boxes;
            QVERIFY2(g.run(target), qPrintable(g.status->text()));
        }
        const QStringList entries = archiveEntries(target);
        for (const char *entry : {"Linked/prog", "Linked/prog-1.0", "Linked/lib/libx.so", "Linked/plugins",
                                  "Linked/.hmac", "Linked/lib/.libx.so.1.hmac", "Linked/.hiddenlink"})
            QVERIFY2(entries.contains(entry), entry);
        QVERIFY(!entries.contains("Linked/.quorvane_runtime"));
        const RuntimeRun run = runRuntime(target);
        QCOMPARE(run.exitCode, 7);
        const QString unpacked = path("linked out/Linked");
        QCOMPARE(readFile(unpacked + "/loaded.txt"), QByteArray("library one"));
        QCOMPARE(QFileInfo(unpacked + "/prog").symLinkTarget(), unpacked + "/prog-1.0");
        QCOMPARE(QFileInfo(unpacked + "/lib/libx.so").symLinkTarget(), unpacked + "/lib/libx.so.1");
        QVERIFY(QFileInfo(unpacked + "/plugins").isSymLink());
        QCOMPARE(QFileInfo(unpacked + "/.hiddenlink").symLinkTarget(), unpacked + "/prog-1.0");
        QCOMPARE(readFile(unpacked + "/lib/.libx.so.1.hmac"), QByteArray("library checksum"));

        const auto generationFails = [&](const QString &status) {
            const QString failed = path("linked out/Failed.exe");
            Generator g(m_project.data());
            Boxes boxes;
            QVERIFY(!g.run(failed));
            QCOMPARE(g.status->text(), status);
            QCOMPARE(boxes.shown, QStringList());
            QVERIFY(!QFileInfo::exists(failed));
            QCOMPARE(runtimeWorkFolders(), QStringList());
        };
        QVERIFY(writeFile(path("outside/libsys.so"), "system library"));
        QVERIFY(QFile::link(path("outside/libsys.so"), app + "/lib/libsys.so"));
        QVERIFY(QFile::link("../outside", app + "/up"));
        generationFails(QStringLiteral("Error - The application folder holds links that lead outside it, which a "
                                       "runtime cannot carry: \"lib/libsys.so\" -> \"%1\", \"up\" -> \"%2\". Put "
                                       "what they lead to into the folder, or remove them.")
                            .arg(path("outside/libsys.so"), path("outside")));

        // Links to what the runtime leaves out (or carries under another
        // name, as the chosen resource file) would lead nowhere in it; the
        // program's own link among them.
        QVERIFY(QFile::remove(app + "/lib/libsys.so") && QFile::remove(app + "/up") && QFile::remove(app + "/prog"));
        QVERIFY(QFile::copy(app + "/prog-1.0", app + "/Templates/prog-1.0"));
        QVERIFY(QFile::link("Templates/prog-1.0", app + "/prog"));
        QVERIFY(QFile::link("Projects/old.zorpro", app + "/.last"));
        QVERIFY(QFile::link("../runtime.operator.rcc", app + "/lib/op.rcc"));
        QVERIFY(QFile::link("runtime.desktop.rcc", app + "/chosen.rcc"));
        QVERIFY(QFile::link(app + "/.quorvane_runtime", app + "/marker"));
        generationFails("Error - The application folder holds links to what a runtime leaves out or renames (the "
                        "folders \"Templates\" and \"Projects\", the runtime resource files): \".last\" -> "
                        "\"Projects/old.zorpro\", \"chosen.rcc\" -> \"runtime.desktop.rcc\", \"lib/op.rcc\" -> "
                        "\"runtime.operator.rcc\", \"marker\" -> \".quorvane_runtime\", \"prog\" -> "
                        "\"Templates/prog-1.0\". Let them lead to files that the runtime carries, or remove them.");

        for (const char *link : {"prog", ".last", "lib/op.rcc", "chosen.rcc", "marker"})
            QVERIFY(QFile::remove(app + '/' + link));
        ZorGenerateRuntimeDialog::setApplicationFiles(app, "prog-2.0");
        generationFails(QStringLiteral("Error - The program \"prog-2.0\" is not among the files of the "
                                       "application folder \"%1\" that a runtime carries.")
                            .arg(app));
    }

    // A file or folder of the application folder whose name a runtime
    // cannot carry (not UTF-8, or holding what the runtime refuses) stops
    // the generation, named with what is not UTF-8 escaped; one that the
    // runtime leaves out anyway does not.
    void namesTheRuntimeCannotCarry_data()
    {
        QTest::addColumn<QByteArray>("file");   // below the application folder, as the file system holds it
        QTest::addColumn<QString>("named");      // empty: the generation succeeds
        QTest::newRow("not UTF-8") << QByteArray("bad\xff.txt") << "\"bad\\xFF.txt\" (it is not valid UTF-8)";
        QTest::newRow("folder not UTF-8") << QByteArray("lib\xc3(/x.so")
                                          << "\"lib\\xC3(\" (it is not valid UTF-8)";
        QTest::newRow("below a folder") << QByteArray("lib/caf\xe9.so") << "\"lib/caf\\xE9.so\" (it is not valid UTF-8)";
        QTest::newRow("backslash") << QByteArray("back\\slash.txt")
                                   << "\"back\\slash.txt\" (it holds \"\\\", which a runtime takes for a folder "
                                      "separator)";
        QTest::newRow("control character") << QByteArray("bell\x07.txt")
                                           << "\"bell\\x07.txt\" (it holds a control character)";
        QTest::newRow("left out anyway") << QByteArray("Templates/bad\xff.zortpl") << QString();
    }

    void namesTheRuntimeCannotCarry()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, named);
        const QString app = path("names app");
        const auto removeApp = qScopeGuard([&] { std::filesystem::remove_all(QFile::encodeName(app).toStdString()); });
        QVERIFY(makeApplicationFolder(app, "prog", QString()));
        const std::filesystem::path where(QFile::encodeName(app).toStdString() + '/' + file.toStdString());
        std::filesystem::create_directories(where.parent_path());
        std::ofstream(where) << "x";
        QVERIFY(std::filesystem::exists(where));
        const ApplicationFolder names(app, "prog", path("small"));
        const QString target = path("names out/Names.exe");
        Generator g(m_project.data());
        Boxes boxes;
        if (named.isEmpty()) {
            QVERIFY2(g.run(target), qPrintable(g.status->text()));
            return;
        }
        QVERIFY(!g.run(target));
        QCOMPARE(g.status->text(), "Error - The application folder holds files whose names a runtime cannot carry: "
                                       + named + ". Rename them, or remove them.");
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(runtimeWorkFolders(), QStringList());
    }

    // Testing a runtime from the dialog never touches a folder of the
    // user's beside it that happens to bear the runtime's name, nor makes
    // one "Line3 (1)" after the other: the runtime unpacks into a new folder
    // of the dialog's. Started by the main window, as from the menu, here run
    // from a terminal: the runtime and its program get no terminal to wait
    // on, and the dialog shows how the start went.
    void testStartLeavesTheUsersFolder()
    {
        const QString outFolder = path("user");
        const QString target = outFolder + "/Line3.exe";
        Generator g(m_project.data());
        Boxes boxes;
        QVERIFY2(g.run(target), qPrintable(g.status->text()));
        QVERIFY(writeFile(outFolder + "/Line3/Templates/runtime.zortpl", "the user's own"));
        Quorvane window;
        connectToWindow(g.dialog, window);
        TerminalOnInput terminal;
        QVERIFY(terminal.isValid());
        QSignalSpy out(&g.dialog, &ZorGenerateRuntimeDialog::msgOut);
        g.test->click();
        QCOMPARE(out.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(g.status->text(), QStringLiteral("Error - The runtime ended with exit status 7."),
                                  60000);
        QCOMPARE(filesBelow(outFolder + "/Line3"), QStringList({"Templates/runtime.zortpl"}));
        QCOMPARE(readFile(outFolder + "/Line3/Templates/runtime.zortpl"), QByteArray("the user's own"));
        QCOMPARE(QDir(outFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"Line3", "Line3.exe"}));
        const QStringList commandLine =
            Quorvane::startProcessCommandLine(out.at(0).at(0).value<ZorMessage>().data().toString().mid(13));
        const QString unpacked = commandLine.value(1).mid(9);
        QVERIFY2(commandLine.value(1).startsWith("--folder=") && unpacked.startsWith(tempFolders() + '/'),
                 qPrintable(commandLine.join(' ')));
        QCOMPARE(readFile(unpacked + "/args.txt").trimmed(), (unpacked + "/Templates/runtime.zortpl").toUtf8());
        QVERIFY2(!QFileInfo::exists(unpacked + "/terminal.txt"), "the program was started on the terminal");
    }

    // Each test start unpacks the whole runtime afresh, so that it shows
    // whether the runtime starts by itself: files left over from an earlier
    // test (here the library that the program loads, no longer in the
    // application folder) are not there to hide what is missing.
    void eachTestStartsFromTheRuntimeAlone()
    {
        const QString app = path("needs lib");
        const ApplicationFolder needsLib(app, "prog", path("small"));
        QVERIFY(writeProgram(path("needs-lib-src/prog"),
                             "#!/bin/sh\ncat \"$(dirname \"$0\")/lib/libx.so.1\" || exit 9\nexit 7\n"));
        QVERIFY(makeApplicationFolder(app, "prog", path("needs-lib-src/prog")));
        QVERIFY(writeFile(app + "/lib/libx.so.1", "library"));
        Quorvane window;
        const QString target = path("needs lib out/Line3.exe");
        // "%1" in the status: the folder the test unpacked into.
        const auto generateAndTest = [&](QString status) {
            Generator g(m_project.data());
            Boxes boxes;
            QVERIFY2(g.run(target), qPrintable(g.status->text()));
            connectToWindow(g.dialog, window);
            QSignalSpy out(&g.dialog, &ZorGenerateRuntimeDialog::msgOut);
            g.test->click();
            QCOMPARE(out.size(), 1);
            const QString unpacked = Quorvane::startProcessCommandLine(
                                         out.at(0).at(0).value<ZorMessage>().data().toString().mid(13))
                                         .value(1)
                                         .mid(9);
            status.replace("%1", unpacked);
            QTRY_COMPARE_WITH_TIMEOUT(g.status->text(), status, 60000);
            // The runtime says it ended just before it does: the next
            // generation replaces its file once it has.
            QTRY_VERIFY2_WITH_TIMEOUT(!isRunByAProcess(target), "the tested runtime did not end", 30000);
        };
        generateAndTest("Error - The runtime ended with exit status 7.");
        // The runtime has ended: its folder went with the dialog.
        QCOMPARE(testFolders(), QStringList());
        QVERIFY(QDir(app + "/lib").removeRecursively());
        generateAndTest("Error - The runtime ended with exit status 9: cat: %1/lib/libx.so.1: No such file or "
                        "directory");
        QCOMPARE(testFolders(), QStringList());
        QCOMPARE(QDir(path("needs lib out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({"Line3.exe"}));
    }

    // A tested program that fails says why in the dialog: the last lines it
    // wrote to standard error (at most five, blank ones left out) follow the
    // exit status. Here the system's loader refuses a program whose library
    // the runtime lacks.
    void testStartShowsWhyTheProgramFailed_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("why");   // %1: the folder the runtime unpacked into
        QTest::newRow("library missing")
            << "loader" << 127
            << "%1/prog: error while loading shared libraries: libzorneededlib.so: cannot open shared object file: "
               "No such file or directory";
        QTest::newRow("last lines") << "script" << 3 << "line 3\nline 4\nline 5\nline 6\nline 7";
    }

    void testStartShowsWhyTheProgramFailed()
    {
        QFETCH(QString, program);
        QFETCH(int, status);
        QFETCH(QString, why);
        const QString app = path("fails app ") + program;
        QString source = QStringLiteral(ZOR_NEEDS_LIB_PROGRAM);
        if (program == "script") {
            source = path("fails-src/prog");
            QVERIFY(writeProgram(source, "#!/bin/sh\nfor i in 1 2 3 4 5 6 7; do echo \"line $i\" >&2; echo >&2; done\n"
                                         "echo out\nexit 3\n"));
        }
        QVERIFY(makeApplicationFolder(app, "prog", source));
        const ApplicationFolder fails(app, "prog", path("small"));
        Quorvane window;
        Generator g(m_project.data());
        Boxes boxes;
        QVERIFY2(g.run(path("fails out/Line3.exe")), qPrintable(g.status->text()));
        connectToWindow(g.dialog, window);
        QSignalSpy out(&g.dialog, &ZorGenerateRuntimeDialog::msgOut);
        g.test->click();
        QCOMPARE(out.size(), 1);
        const QString unpacked =
            Quorvane::startProcessCommandLine(out.at(0).at(0).value<ZorMessage>().data().toString().mid(13))
                .value(1)
                .mid(9);
        QTRY_COMPARE_WITH_TIMEOUT(g.status->text(),
                                  QStringLiteral("Error - The runtime ended with exit status %1: ").arg(status)
                                      + why.replace("%1", unpacked),
                                  60000);
    }

    // A second test start while the first tested runtime still runs leaves
    // that runtime's folder, which its program works in: only the folders
    // of runtimes that are gone go, whether they wrote that they ended or
    // not (killed, or never started), with the next test start.
    void secondTestLeavesTheFolderOfARuntimeStillRunning()
    {
        const QString app = path("waits");
        const QString release = path("waits-release");
        const ApplicationFolder waits(app, "prog", path("small"));
        // No program of the test outlives it, whatever fails.
        const auto releaseAtEnd = qScopeGuard([&] { writeFile(release, "go"); });
        QVERIFY(writeProgram(path("waits-src/prog"),
                             QStringLiteral("#!/bin/sh\nwhile [ ! -e '%1' ]; do sleep 0.02; done\nexit 0\n")
                                 .arg(release)
                                 .toUtf8()));
        QVERIFY(makeApplicationFolder(app, "prog", path("waits-src/prog")));
        Quorvane window;
        Generator g(m_project.data());
        Boxes boxes;
        QVERIFY2(g.run(path("waits out/Line4.exe")), qPrintable(g.status->text()));
        connectToWindow(g.dialog, window);
        const auto testAndWaitForItsStart = [&](QString &folder) {
            const QStringList before = testFolders();
            g.test->click();
            QTRY_VERIFY_WITH_TIMEOUT(g.status->text().startsWith("The runtime started its program in"), 60000);
            for (const QString &made : testFolders()) {
                if (!before.contains(made))
                    folder = made;
            }
        };
        QString first;
        QString second;
        testAndWaitForItsStart(first);
        testAndWaitForItsStart(second);
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        QCOMPARE(testFolders().size(), 2);
        QVERIFY(testFolders().contains(first));
        // The second runtime is killed: it never writes that it ended.
        qint64 pid = 0;
        QString host;
        QString name;
        QVERIFY(QLockFile(tempFolders() + '/' + second + "/outcome.txt.lock").getLockInfo(&pid, &host, &name));
        QVERIFY(pid > 0 && pid != QCoreApplication::applicationPid());
        QCOMPARE(kill(pid_t(pid), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(kill(pid_t(pid), 0) != 0, 20000);
        // Folders whose runtime never got going: long ago, and just now.
        const QString old = tempFolders() + "/quorvane_runtime_temp_test_old";
        const QString fresh = tempFolders() + "/quorvane_runtime_temp_test_fresh";
        const auto removeFresh = qScopeGuard([&] { QDir(fresh).removeRecursively(); });
        QVERIFY(QDir().mkpath(old) && QDir().mkpath(fresh));
        const utimbuf hourAgo{time(nullptr) - 3600, time(nullptr) - 3600};
        QCOMPARE(utime(QFile::encodeName(old).constData(), &hourAgo), 0);

        // The programs end; the first runtime with them.
        QVERIFY(writeFile(release, "go"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile(tempFolders() + '/' + first + "/outcome.txt").open(QIODevice::ReadOnly)
                                     && !QFile(tempFolders() + '/' + first + "/outcome.txt")
                                             .readAll()
                                             .startsWith("running"),
                                 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(tempFolders() + '/' + first + "/outcome.txt.lock"), 20000);
        g.test->click();
        const QStringList left = testFolders();
        QVERIFY2(!left.contains(first) && !left.contains(second) && !left.contains("quorvane_runtime_temp_test_old")
                     && left.contains("quorvane_runtime_temp_test_fresh"),
                 qPrintable(left.join(' ')));
        QTRY_COMPARE_WITH_TIMEOUT(g.status->text(), QStringLiteral("The runtime ended with exit status 0."), 60000);
    }

    // A runtime file that cannot be started at all (gone since it was
    // generated, or not executable) is shown in the dialog, which File >
    // Generate Runtime opens over the main window.
    void runtimeFileThatCannotStartIsShown_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("removed") << "removed";
        QTest::newRow("not executable") << "not executable";
    }

    void runtimeFileThatCannotStartIsShown()
    {
        QFETCH(QString, fault);
        const QString target = path("cannot start/Line.exe");
        Quorvane window;
        Boxes boxes;
        QVERIFY(window.openProject(path("Line.zorzip")));
        QAction *action = window.findChild<QAction *>("actionGenerateRuntime");
        QVERIFY(action);
        QString generated;
        QString shown;
        bool busy = false;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<ZorGenerateRuntimeDialog *>(QApplication::activeModalWidget());
            if (!dialog || busy)
                return;
            auto *status = dialog->findChild<QLabel *>("labelStatus");
            busy = true;
            if (generated.isEmpty()) {
                dialog->findChild<QLineEdit *>("lineEditTargetPath")->setText(target);
                dialog->on_pushButtonGenerate_clicked();
                generated = status->text();
                if (fault == "removed")
                    QFile::remove(target);
                else
                    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
                dialog->findChild<QPushButton *>("pushButtonStartRuntime")->click();
            } else if (status->text() != "Starting the runtime...") {
                shown = status->text();
                dialog->close();
                poll.stop();
            }
            busy = false;
        });
        poll.start();
        QTimer::singleShot(120000, &poll, [&] {
            if (auto *dialog = qobject_cast<ZorGenerateRuntimeDialog *>(QApplication::activeModalWidget()))
                dialog->close();
        });
        action->trigger();
        QCOMPARE(generated, QStringLiteral("Runtime Generator - Success"));
        QCOMPARE(shown, QStringLiteral("Error - The runtime file \"%1\" could not be started (it may be missing or "
                                       "not executable).")
                            .arg(target));
        QCOMPARE(testFolders(), QStringList());
        QFile::remove(target);
    }

    // A runtime that cannot start, tested from the dialog, shows its
    // message and exit status there.
    void damagedRuntimeTestedFromTheDialogSaysWhy()
    {
        const QString target = path("tested damaged/Line.exe");
        Generator g(m_project.data());
        Boxes boxes;
        QVERIFY2(g.run(target), qPrintable(g.status->text()));
        const QByteArray stub = readFile(ZorApplServices::archiveToolDir() + "/quorvane_runtime.sfx");
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadWrite));
            const int archiveAt = file.readAll().indexOf(k7zSignature, stub.size());
            QVERIFY(archiveAt > stub.size());
            QVERIFY(file.seek(archiveAt + 40));
            QVERIFY(file.write(QByteArray(200, '\x55')) == 200);
        }
        // Started by the main window, as from the menu.
        Quorvane window;
        connectToWindow(g.dialog, window);
        QSignalSpy answers(&window, &Quorvane::appControlResponse);
        QSignalSpy out(&g.dialog, &ZorGenerateRuntimeDialog::msgOut);
        g.dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g.dialog));
        g.test->click();
        QTRY_COMPARE(answers.size(), 1);
        QCOMPARE(answers.at(0).at(0).value<ZorMessage>().msgState(), int(KS_ANSWER));
        const QString failure = QStringLiteral("Error - The runtime ended with exit status 2: Quorvane Runtime: the "
                                               "runtime file \"%1\" is damaged: ")
                                    .arg(target);
        QTRY_VERIFY2_WITH_TIMEOUT(g.status->text().startsWith(failure), qPrintable(g.status->text()), 30000);
        QVERIFY(g.status->text().endsWith("Copy or download it again."));
        // The whole message is on screen, paths and all.
        QTRY_VERIFY(g.status->height() >= g.status->heightForWidth(g.status->width()));
        QCOMPARE(QDir(path("tested damaged")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList({"Line.exe"}));
        // Nor is anything of the damaged runtime left where it was to unpack.
        QCOMPARE(out.size(), 1);
        const QStringList commandLine =
            Quorvane::startProcessCommandLine(out.at(0).at(0).value<ZorMessage>().data().toString().mid(13));
        QVERIFY2(commandLine.value(1).startsWith("--folder="), qPrintable(commandLine.join(' ')));
        QVERIFY(!QFileInfo::exists(commandLine.value(1).mid(9)));
    }

    // With "-y" the runtime replaces the files of a folder of its name, and
    // never writes through what stands where an entry goes: a link, a second
    // name (hard link) of a file elsewhere, a pipe (which would hold the
    // runtime for ever) is replaced; the file elsewhere stays as it was and
    // the runtime starts its program.
    void unpackingWritesThroughNothing_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("at");
        QTest::newRow("link to a folder") << "link" << "sub";
        QTest::newRow("link to a file") << "link" << "prog";
        QTest::newRow("hard link") << "hard link" << "prog";
        QTest::newRow("pipe for a file") << "pipe" << "prog";
        QTest::newRow("pipe for a folder") << "pipe" << "sub";
        QTest::newRow("pipe for the marker") << "pipe" << ".quorvane_runtime";
    }

    void unpackingWritesThroughNothing()
    {
        QFETCH(QString, planted);
        QFETCH(QString, at);
        const QString built = plantedRuntime();
        QVERIFY(!built.isEmpty());
        QTemporaryDir run(path("planted/run-XXXXXX"));
        const QString target = run.filePath("Line3.exe");
        QVERIFY(QFile::copy(built, target));
        const QString elsewhere = run.filePath("elsewhere");
        QVERIFY(writeFile(elsewhere + "/victim", "victim"));
        const QString folder = run.filePath("Line3");
        QVERIFY(QDir().mkpath(folder));
        const QByteArray place = QFile::encodeName(folder + '/' + at);
        const QString outside = at == "sub" ? elsewhere : elsewhere + "/victim";
        if (planted == "link")
            QVERIFY(QFile::link(outside, folder + '/' + at));
        else if (planted == "hard link")
            QCOMPARE(link(QFile::encodeName(outside).constData(), place.constData()), 0);
        else
            QCOMPARE(mkfifo(place.constData(), 0600), 0);

        const RuntimeRun started = runRuntime(target, {"-y"}, QStringList(), 30000);
        QCOMPARE(started.exitCode, 7);
        QCOMPARE(filesBelow(elsewhere), QStringList({"victim"}));
        QCOMPARE(readFile(elsewhere + "/victim"), QByteArray("victim"));
        QCOMPARE(QDir(run.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"elsewhere", "Line3"}));
        QCOMPARE(readFile(folder + "/sub/x.txt"), QByteArray("packed"));
        QCOMPARE(readFile(folder + "/prog"), readFile(path("planted app/prog")));
        const QFileInfo info(folder + '/' + at);
        QVERIFY(!info.isSymLink() && (at == "sub" ? info.isDir() : info.isFile()));
    }

    // Links that are already in the target never lead the unpacking
    // elsewhere: "--folder=" takes only a new folder, and a link in place of
    // the folder itself is left alone (the runtime unpacks beside it).
    void unpackingNeverFollowsALink()
    {
        const QString built = plantedRuntime();
        QVERIFY(!built.isEmpty());
        const QString elsewhere = path("elsewhere");
        QVERIFY(writeFile(elsewhere + "/victim", "victim"));
        const QString folder = path("planted/Line3");
        QVERIFY(writeFile(folder + "/mine.txt", "mine"));

        // "--folder=" takes only a new folder: an existing one, a link to one
        // and a link that leads nowhere are refused, and nothing is written.
        QVERIFY(QFile::link(elsewhere, path("planted/to elsewhere")));
        QVERIFY(QFile::link(path("nowhere"), path("planted/dangling")));
        const QStringList before = filesBelow(folder);
        for (const QString &taken : {folder, path("planted/to elsewhere"), path("planted/dangling")}) {
            const RuntimeRun refused = runRuntime(built, {"--folder=" + taken});
            QCOMPARE(refused.exitCode, 3);
            QVERIFY2(refused.errors.contains("the folder \"" + taken + "\" to unpack into exists already; it must "
                                             "be a new one"),
                     qPrintable(refused.errors));
        }
        const RuntimeRun empty = runRuntime(built, {"--folder="});
        QCOMPARE(empty.exitCode, 3);
        QVERIFY2(empty.errors.contains("\"--folder=\" names no folder to unpack into"), qPrintable(empty.errors));
        QCOMPARE(filesBelow(folder), before);
        QCOMPARE(filesBelow(elsewhere), QStringList({"victim"}));
        QVERIFY(!QFileInfo::exists(path("nowhere")));

        // The folder's name is a link.
        const QString linkedFolder = path("planted2/Line3");
        QVERIFY(QDir().mkpath(path("planted2")));
        QVERIFY(QFile::copy(built, path("planted2/Line3.exe")));
        QVERIFY(QFile::link(elsewhere, linkedFolder));
        const RuntimeRun run = runRuntime(path("planted2/Line3.exe"), {"-y"});
        QCOMPARE(run.exitCode, 7);
        QCOMPARE(filesBelow(elsewhere), QStringList({"victim"}));
        QVERIFY(QFileInfo(linkedFolder).isSymLink());
        QVERIFY(QFileInfo(path("planted2/Line3 (1)/sub/x.txt")).isFile());
    }

    void resourceFilesAndSelection()
    {
        const QString app = path("resources");
        for (const char *name : {"runtime.b.rcc", "runtime.A.rcc", "runtime.c.rcc", "other.rcc"})
            QVERIFY(writeFile(app + '/' + name, "rcc"));
        ZorGenerateRuntimeDialog::setApplicationFiles(app, "prog");
        QStringList rows;
        int selected = -1;
        {
            ZorTest::TempSettings::set("LastGeneratedResource", "RUNTIME.B.RCC");
            Generator g(m_project.data());
            for (int i = 0; i < g.resources->count(); ++i)
                rows << g.resources->item(i)->text();
            selected = g.resources->currentRow();
            ZorTest::TempSettings::set("LastGeneratedResource", QString());
        }
        QVERIFY(QDir().mkpath(path("bare")));
        ZorGenerateRuntimeDialog::setApplicationFiles(path("bare"), "prog");
        Boxes boxes;
        int result = -1;
        {
            Generator g(m_project.data());
            result = g.dialog.execIfResourcesAvailable();
        }
        ZorGenerateRuntimeDialog::setApplicationFiles(path("small"), "prog");
        QCOMPARE(rows, QStringList({"runtime.A.rcc", "runtime.b.rcc", "runtime.c.rcc"}));
        QCOMPARE(selected, 1);
        QCOMPARE(result, 0);
        QCOMPARE(boxes.shown, QStringList({"Generate Runtime Error / Missing required resource files for "
                                           "runtime generation.\nPlease contact technical support."}));
    }

    // Run from a build tree, the program shares its folder with the build:
    // only the program, its resource files and what it loads are packed.
    void buildTreeKeepsOnlyTheProgram()
    {
        const QString tree = path("buildtree");
        const QStringList program{"Drivers/buslink/buslink_hw_x.so", "Quorvane", "Quorvane.rcc",
                                  "Tools/7-zip/quorvane_runtime.sfx", "platform/libftd2xx.so",
                                  "pythonlib/pymite-09/pmImgCreator.py", "runtime.desktop.rcc"};
        const QStringList build{"CMakeCache.txt", "build.ninja", "tst_core", "CMakeFiles/x.txt",
                                "Testing/Temporary/LastTest.log", "zor_pch_autogen/x.h",
                                "zor_pch.dir/x.o", "core/cmake_install.cmake", "core/libzor_core.a",
                                "core/CMakeFiles/y.txt", "platform/cmake_install.cmake",
                                "platform/ftd2xx/CMakeFiles/z.o", "platform/ftd2xx/libftd2xx.so.o.d",
                                "testfixtures/needslib/libneedslib.so", "testplugins/buslink_hw_testloop.so"};
        for (const QString &file : program + build)
            QVERIFY(writeFile(tree + '/' + file, "x"));
        ZorGenerateRuntimeDialog::setApplicationFiles(tree, "Quorvane");
        QStringList skipFolders;
        QStringList skipFiles;
        ZorGenerateRuntimeDialog::addBuildTreeSkips(tree, skipFolders, skipFiles);
        QStringList kept;
        for (const ZorApplServices::TreePath &file : ZorApplServices::treeFiles(tree, skipFolders, skipFiles))
            kept << ZorApplServices::treePathText(file);
        kept.sort();
        QCOMPARE(kept, program);

        // Any other folder is packed whole.
        QVERIFY(QFile::remove(tree + "/CMakeCache.txt"));
        skipFolders.clear();
        skipFiles.clear();
        ZorGenerateRuntimeDialog::addBuildTreeSkips(tree, skipFolders, skipFiles);
        ZorGenerateRuntimeDialog::setApplicationFiles(path("small"), "prog");
        QCOMPARE(skipFolders + skipFiles, QStringList());
    }

    void namesAndPaths()
    {
        QCOMPARE(ZorGenerateRuntimeDialog::configProgramPath("/x/Line3.exe", "Quorvane"),
                 QStringLiteral("Line3/Quorvane"));
        QCOMPARE(ZorGenerateRuntimeDialog::configProgramPath("/x/line.v2.exe", "Quorvane"),
                 QStringLiteral("line/Quorvane"));
        const QList<QPair<QString, bool>> paths{
            {"/tmp/QuorvaneTemp/quorvane_runtime_temp_1234/Line3/Templates/runtime.zortpl", true},
            {"/TMP/quorvanetemp/QUORVANE_RUNTIME_TEMP_1234/x.zortpl", true},
            {"/tmp/QuorvaneTemp/zorproj_temp_1234/Line/Line.zorpro", false},
            {"/home/u/quorvane_runtime_temp_1/x.zortpl", false}};
        for (const auto &p : paths)
            QCOMPARE(ZorGenerateRuntimeDialog::isRuntimeTempPath(p.first), p.second);
    }
};

ZOR_TEST(TestRuntimeGenerator)
#include "tst_runtimegenerator.moc"
