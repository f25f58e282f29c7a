// The update wizard over loopback HTTP: login, check, offer, install into a
// new folder beside the application folder, restart; downloads ended at their
// limits; and the main window's Check for Updates action.
#include "zorupdatedialog.h"

#include "catalogserver.h"
#include "zorcatalog.h"
#include "zornetaccessmanager.h"
#include "quorvane.h"
#include "updatetesting.h"
#include "zorapplservices.h"
#include "zortempsettings.h"
#include "zortemphome.h"
#include "zortest.h"
#include "zortestzip.h"

#include <QtTest>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

using namespace UpdateTesting;

namespace {

// The message that a refused login leaves at the end of the wizard's log.
// wrongPasswordReturnsToLogin waits for the log to end with it before checking that the login
// fields are usable again.
const char kAuthText[] = "User authentication failed. Please check the User Name and Password.";
// The version every served catalogue leads the wizard to announce. The tests also expect it as the
// name of the folder the installation creates beside the application folder.
const char kVersion[] = "Quorvane 2024-05-06";

// The file name of the running test executable. The served zips carry an entry by this name, so
// the installed folder holds a program that the restart step can point at and check for its
// execute bit.
QString programName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

// Builds an update dialog and finds its widgets by object name. A lookup that finds nothing leaves
// its pointer null; complete() reports whether all six were found, while the other members
// dereference them without a check.
struct Wizard
{
    Wizard(const QString &applicationFolder)
    {
        // Set before anything else, because the new version folder is made beside this one: with
        // apps/current here, the installation goes into apps/<kVersion>.
        dialog.setApplicationFolder(applicationFolder);
        user = dialog.findChild<QLineEdit *>("lineEditUserName");
        password = dialog.findChild<QLineEdit *>("lineEditPassword");
        next = dialog.findChild<QPushButton *>("pushButtonNext");
        cancel = dialog.findChild<QPushButton *>("pushButtonCancel");
        log = dialog.findChild<QPlainTextEdit *>("plainTextEditLog");
        progress = dialog.findChild<QProgressBar *>("progressBar");
    }
    bool complete() const { return user && password && next && cancel && log && progress; }
    QString text() const { return log->toPlainText(); }
    // Fills in the login and clicks Next. The check may finish later, so callers wait on
    // dialog.step() with QTRY instead of reading it at once.
    void check(const QString &name, const QString &pw)
    {
        user->setText(name);
        password->setText(pw);
        next->click();
    }

    // Declared first, so it is built before the constructor body searches it. The widget pointers
    // below point into it and are valid only as long as this Wizard lives.
    ZorUpdateDialog dialog;
    QLineEdit *user = nullptr;
    QLineEdit *password = nullptr;
    QPushButton *next = nullptr;
    QPushButton *cancel = nullptr;
    QPlainTextEdit *log = nullptr;
    QProgressBar *progress = nullptr;
};

// The temporary folders that the tests treat as the wizard's work folders. Each flow that ends, by
// success, error, rejection or close, is expected to leave this list empty.
QStringList workFolders()
{
    return QDir::temp().entryList({QStringLiteral("Catalog-tmp-*")}, QDir::Dirs);
}

// A catalogue as a hostile server writes it: its declaration names `codec`
// after 300 blanks (where the parser still honours it), its title carries
// 、 in an attribute (its ISO-2022-JP bytes hold a quote byte), and 100,000
// elements nest in its description.
QByteArray hostileCatalogue(const char *codec)
{
    const QString text = QStringLiteral("<?xml version=\"1.0\"") + QString(300, ' ')
                         + QStringLiteral(" encoding=\"%1\"?>\n<Catalog><Title lang=\"\u3001\">Q</Title><Description>")
                               .arg(QLatin1String(codec))
                         + QStringLiteral("<a>").repeated(100000) + QStringLiteral("</a>").repeated(100000)
                         + QStringLiteral("</Description><GenerationDate>2024-05-06 07:08:09.010</GenerationDate>"
                                          "<Package name=\"Core\" category=\"core\"><Link url=\"core/app.zip\"/>"
                                          "</Package></Catalog>");
    // IgnoreHeader keeps a byte-order mark out of the output, so the bytes begin with the
    // declaration itself. codecForName must know the codec, because its result is used without a
    // check.
    QScopedPointer<QTextEncoder> encoder(QTextCodec::codecForName(codec)->makeEncoder(QTextCodec::IgnoreHeader));
    return encoder->fromUnicode(text);
}

} // namespace

// Runs every test against one CatalogServer that serves m_root over loopback HTTP. The wizard
// reaches that server through the configuration written into m_config. Each test makes its own
// temporary application folder, so installations never meet.
class TestUpdateWizard : public QObject
{
    Q_OBJECT

    ZorTest::TempHome m_home;
    ZorTest::TempSettings m_settings;
    // Document root of m_server. Every catalogue and component lives below its "updates" folder.
    QTemporaryDir m_root;
    QTemporaryDir m_config;
    // Keeps a log of every request across all tests. Tests therefore note its size first and look
    // only at the entries after that point.
    CatalogServer m_server;
    // Path of the main catalogue. upToDateVersionInstallsBeside copies it into an application
    // folder to stand for the catalogue that is already installed.
    QString m_catalog;

private slots:
    // Writes every fixture file before the server starts and the configuration is loaded. The
    // login typed into the wizard gets the prefix "QV", and the catalogue fetched is
    // <prefix><name>-Catalog.zorctl: typing "alice" requests /updates/QValice-Catalog.zorctl, as
    // checkDownloadInstallAndRestart asserts.
    void initTestCase()
    {
        QVERIFY(m_home.isValid() && m_root.isValid() && m_config.isValid());
        const QString updates = m_root.filePath("updates");
        m_catalog = updates + "/QValice-Catalog.zorctl";
        // Three components of three categories. checkDownloadInstallAndRestart expects each
        // category to be placed differently in the version folder.
        QVERIFY(writeFile(m_catalog, catalogXml({{"Templates", "template", {"tpl/Std.zortpl"}},
                                                 {"Core", "core", {"core/app.zip"}},
                                                 {"News", "whatsnew", {"news/whatsnew.html"}}})));
        // Mode 0100755 marks the program entry as a regular file with execute permission, so the
        // restart step finds it runnable.
        QVERIFY(writeFile(updates + "/core/app.zip",
                          ZorTest::storedZip({{"bin/tool.txt", "tool"},
                                              {programName().toUtf8(), "#!/bin/sh\n", 0100755}})));
        QVERIFY(writeFile(updates + "/tpl/Std.zortpl", "template"));
        QVERIFY(writeFile(updates + "/news/whatsnew.html", "<p>new</p>"));
        // Package B has no link at all. The "packages without links" row expects the whole
        // catalogue to be refused.
        QVERIFY(writeFile(updates + "/QVbroken-Catalog.zorctl",
                          catalogXml({{"A", "core", {"a"}}, {"B", "template", {}}})));
        QVERIFY(writeFile(updates + "/QVslow-Catalog.zorctl", catalogXml({{"Core", "core", {"stall/big.bin"}}})));
        // 256 KiB of content behind the catalogue used by closingDuringDownloadsAbortsThem, which
        // closes the wizard while a download is still under way.
        QVERIFY(writeFile(updates + "/big.bin", QByteArray(256 * 1024, 'x')));
        // As a zip made on Windows: no execute bit on the program.
        QVERIFY(writeFile(updates + "/QVwin-Catalog.zorctl", catalogXml({{"Core", "core", {"win/app.zip"}}})));
        QVERIFY(writeFile(updates + "/win/app.zip", ZorTest::storedZip({{programName().toUtf8(), "#!/bin/sh\n"}})));
        // A component the server does not have.
        QVERIFY(writeFile(updates + "/QVmissing-Catalog.zorctl",
                          catalogXml({{"Core", "core", {"core/app.zip"}}, {"Gone", "template", {"gone/none.txt"}}})));
        // A component that arrives whole but cannot be installed: no zip archive.
        QVERIFY(writeFile(updates + "/QVbadzip-Catalog.zorctl",
                          catalogXml({{"Core", "core", {"core/app.zip"}}, {"Bad", "template", {"bad/broken.zip"}}})));
        // Starts with a zip's local-header signature but is no archive, so it downloads whole and
        // fails only when it is extracted.
        QVERIFY(writeFile(updates + "/bad/broken.zip", "PK\x03\x04 this is no zip archive"));
        // Packages that would write far more than they are: one that says so
        // (a few hundred bytes declaring 200 MiB), one whose entry unpacks
        // past the size it declares (its sizes after its data).
        ZorTest::ZipEntry declaredHuge{"huge.bin", "x"};
        // One byte of data that declares 200 MiB. The expected refusal compares this against the
        // 64 MiB unpack limit before anything is written.
        declaredHuge.declaredSize = qint64(200) * 1024 * 1024;
        // 2 MiB of zeros deflates to very little. With a data descriptor the sizes come after the
        // data, so the 1000 bytes it declares can only be caught while it unpacks.
        ZorTest::ZipEntry streamed{"big.bin", QByteArray(2 * 1024 * 1024, '\0')};
        streamed.deflated = true;
        streamed.dataDescriptor = true;
        streamed.declaredSize = 1000;
        // Each bomb gets its own login QV<name>, whose catalogue pairs the good core package with
        // packages/<name>.zip.
        for (const auto &bomb : QList<QPair<QByteArray, ZorTest::ZipEntry>>{{"oversized", declaredHuge},
                                                                            {"streamed", streamed}}) {
            QVERIFY(writeFile(updates + "/QV" + bomb.first + "-Catalog.zorctl",
                              catalogXml({{"Core", "core", {"core/app.zip"}},
                                          {"Bomb", "template", {"packages/" + bomb.first + ".zip"}}})));
            QVERIFY(writeFile(updates + "/packages/" + bomb.first + ".zip", ZorTest::zip({bomb.second})));
        }
        // Catalogues and components that the server sends in a way of its
        // own (named in a ".mode" file beside them): 300 MiB with or
        // without a length, a byte every 100 ms, 2 KiB every 200 ms.
        const QByteArray core = catalogXml({{"Core", "core", {"core/app.zip"}}});
        // The same small catalogue served three ways. The ".mode" file beside a path tells the
        // server how to send it, so the content stays valid while the transfer misbehaves.
        for (const char *mode : {"huge", "endless", "trickle"}) {
            QVERIFY(writeFile(updates + "/QV" + mode + "-Catalog.zorctl", core));
            QVERIFY(writeFile(updates + "/QV" + mode + "-Catalog.zorctl.mode", mode));
        }
        // Appends 41-byte comment lines until the catalogue reaches at least 102,400 bytes. This
        // keeps the drip transfer running past the 3 s deadline set by downloadsEndAtTheirLimits.
        QByteArray padded = core;
        while (padded.size() < 100 * 1024)
            padded += "<!-- a catalogue that takes its time -->\n";
        QVERIFY(writeFile(updates + "/QVdrip-Catalog.zorctl", padded));
        QVERIFY(writeFile(updates + "/QVdrip-Catalog.zorctl.mode", "drip"));
        QVERIFY(writeFile(updates + "/QVbigpkg-Catalog.zorctl", catalogXml({{"Core", "core", {"pkg/endless.bin"}}})));
        // The content hardly matters here: the "endless" mode decides what the server sends, and
        // the row expects the 1 MiB component limit to stop it.
        QVERIFY(writeFile(updates + "/pkg/endless.bin", "x"));
        QVERIFY(writeFile(updates + "/pkg/endless.bin.mode", "endless"));
        QVERIFY(writeFile(updates + "/QVslowpkg-Catalog.zorctl", catalogXml({{"Core", "core", {"pkg/slow.bin"}}})));
        QVERIFY(writeFile(updates + "/pkg/slow.bin", QByteArray(4096, 'x')));
        QVERIFY(writeFile(updates + "/pkg/slow.bin.mode", "trickle"));
        // Sent gzip-encoded although asked for as stored.
        QVERIFY(writeFile(updates + "/QVgzip-Catalog.zorctl", core));
        QVERIFY(writeFile(updates + "/QVgzip-Catalog.zorctl.mode", "gzip"));
        QVERIFY(writeFile(updates + "/QVgzippkg-Catalog.zorctl", catalogXml({{"Core", "core", {"pkg/packed.bin"}}})));
        QVERIFY(writeFile(updates + "/pkg/packed.bin", QByteArray(64 * 1024, 'x')));
        QVERIFY(writeFile(updates + "/pkg/packed.bin.mode", "gzip"));
        // 30,000 elements, each inside the last.
        QVERIFY(writeFile(updates + "/QVdeep-Catalog.zorctl",
                          QByteArray("<Catalog>") + QByteArray("<a>").repeated(30000) + QByteArray("</a>").repeated(30000)
                              + "</Catalog>"));
        for (const char *codec : {"ISO-2022-JP", "UTF-7", "IBM037"})
            QVERIFY(writeFile(updates + "/QV" + codec + "-Catalog.zorctl", hostileCatalogue(codec)));
        // Every login that a test types, with its password. QVnocatalog has a login but no
        // catalogue file, which gives refusedCatalogueIsNamed its 404.
        QVERIFY2(m_server.start(m_root.path(), {{"QValice", "secret"}, {"QVbroken", "pw"}, {"QVslow", "pw"},
                                                {"QVwin", "pw"}, {"QVmissing", "pw"}, {"QVnocatalog", "pw"},
                                                {"QVbadzip", "pw"}, {"QVhuge", "pw"}, {"QVendless", "pw"},
                                                {"QVtrickle", "pw"}, {"QVdrip", "pw"}, {"QVbigpkg", "pw"},
                                                {"QVslowpkg", "pw"}, {"QVgzip", "pw"}, {"QVgzippkg", "pw"},
                                                {"QVdeep", "pw"}, {"QVISO-2022-JP", "pw"}, {"QVUTF-7", "pw"},
                                                {"QVIBM037", "pw"}, {"QVoversized", "pw"}, {"QVstreamed", "pw"}}),
                 qPrintable(m_server.errorString()));
        // No trailing "/": the wizard adds it.
        QVERIFY(loadConfiguration(m_config.path(), {{"UpdateUrl", m_server.url("updates")},
                                                    {"UpdateUserPrefix", "QV"}}));
        // Passes only once both configuration keys have been loaded. Every test below relies on
        // this.
        QVERIFY(ZorUpdateDialog::isUpdateConfigured());
    }

    // Resets the application's global state after the last test function has run.
    void cleanupTestCase() { ZorApplServices::resetAppGlobals(); }

    // The full path: login, catalogue, offer, download of three components, installation beside
    // "current", then the restart hand-off to the main window.
    void checkDownloadInstallAndRestart()
    {
        QTemporaryDir apps;
        QVERIFY(QDir().mkpath(apps.filePath("current")));
        Wizard w(apps.filePath("current"));
        QVERIFY(w.complete());
        // The title carries the user prefix from the configuration.
        QCOMPARE(w.dialog.windowTitle(), QStringLiteral("Check For Updates - QV"));
        QVERIFY(w.text().startsWith("Current application: Quorvane " + ZorApplServices::appVersion()
                                    + " (AppID QV)\nQuorvane\n"));
        QVERIFY(!w.text().contains("Warning"));

        // The request log spans all tests, so only the entries after this index belong to this
        // check.
        const int before = m_server.requests().size();
        w.check("alice", "secret");
        QTRY_COMPARE_WITH_TIMEOUT(w.dialog.step(), int(ZorUpdateDialog::StepOffered), 20000);
        // The first request goes without credentials and gets 401. Only the retry carries the
        // Basic header, so the wizard answers the challenge instead of sending the password
        // unasked.
        QCOMPARE(m_server.requests().mid(before, 2),
                 QStringList({"REQ /updates/QValice-Catalog.zorctl auth=- status=401",
                              "REQ /updates/QValice-Catalog.zorctl auth="
                                  + CatalogServer::basicAuthorization("QValice", "secret") + " status=200"}));
        QVERIFY(w.text().contains(QStringLiteral("Latest application version available: \n%1\n").arg(kVersion)));
        QVERIFY(w.text().endsWith("Download this version?"));
        QCOMPARE(w.next->text(), QStringLiteral("Download"));
        QVERIFY(w.next->isEnabled());

        // Count of successful requests before Download, so the slice below holds only the
        // component fetches.
        const int beforeComponents = m_server.pathsWithStatus(200).size();
        w.next->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.dialog.step(), int(ZorUpdateDialog::StepInstalled), 60000);
        const QString folder = QDir(apps.path()).absoluteFilePath(kVersion);
        QVERIFY(w.text().contains("Downloading of 3 components started...\n"
                                  "Downloaded 1 out of 3 components.\n"
                                  "Downloaded 2 out of 3 components.\n"
                                  "Downloaded 3 out of 3 components.\n"
                                  "Download complete. Copying files...\n"
                                  "\nUpdate successful!\n\nThe new application files have been copied to:\n"
                                  + folder));
        // Exactly three component paths succeeded, once each. The order is the one the server
        // logged, not the catalogue's order (Templates, Core, News).
        QCOMPARE(m_server.pathsWithStatus(200).mid(beforeComponents),
                 QStringList({"/updates/core/app.zip", "/updates/news/whatsnew.html",
                              "/updates/tpl/Std.zortpl"}));
        QVERIFY(!w.progress->isHidden());
        QCOMPARE(w.progress->value(), 100);
        // The catalogue is copied in, the template goes under Templates/, the whatsnew page under
        // WhatsNew/, and the core zip is unpacked at the root.
        QCOMPARE(filesBelow(folder),
                 QStringList({"QValice-Catalog.zorctl", "Templates/Std.zortpl", "WhatsNew/whatsnew.html",
                              "bin/tool.txt", programName()}));
        QCOMPARE(readFile(folder + "/QValice-Catalog.zorctl").isEmpty(), false);
        QCOMPARE(w.cancel->text(), QStringLiteral("Close"));
        QCOMPARE(w.next->text(), QStringLiteral("Restart with new version"));

        // This program ends once the main window answers that the new one
        // started.
        QSignalSpy out(&w.dialog, &ZorUpdateDialog::msgOut);
        w.next->click();
        QCOMPARE(out.size(), 1);
        const auto command = out.at(0).at(0).value<ZorMessage>();
        QCOMPARE(command.msgType(), int(KM_APPLICATION_CONTROL));
        QCOMPARE(command.msgState(), int(KS_REQUEST));
        const QString program = folder + '/' + programName();
        const QString news = folder + "/WhatsNew/whatsnew.html";
        // The program and the whatsnew page are both quoted, so paths with spaces survive as
        // single arguments.
        QCOMPARE(command.data().toString(), "startprocess,\"" + program + "\",\"" + news + "\"");
        // Next stays disabled until the main window answers, so a second click cannot ask for a
        // second start.
        QVERIFY(!w.next->isEnabled());
        ZorMessage started = command;
        started.setMsgState(KS_ANSWER);
        // A KS_ANSWER reply means the new program started. The wizard then sends "exit" and
        // accepts.
        w.dialog.appControlResponse(started);
        QCOMPARE(out.size(), 2);
        QCOMPARE(out.at(1).at(0).value<ZorMessage>().data().toString(), QStringLiteral("exit"));
        QCOMPARE(w.dialog.result(), int(QDialog::Accepted));
        // The main window starts the program with the file as its argument,
        // both without their quotes.
        QCOMPARE(Quorvane::startProcessCommandLine(command.data().toString().mid(13)),
                 QStringList({program, news}));
        // A successful install leaves no work folder behind.
        QCOMPARE(workFolders(), QStringList());
    }

    // The catalogue saved in the application folder is compared against; a
    // second install of one version goes into a numbered folder.
    void upToDateVersionInstallsBeside()
    {
        QTemporaryDir apps;
        // Makes the version folder exist already, so the installation has to choose "<kVersion>
        // (1)".
        QVERIFY(QDir().mkpath(apps.filePath(kVersion)));
        QVERIFY(writeFile(apps.filePath("current/QValice-Catalog.zorctl"), readFile(m_catalog)));
        Wizard w(apps.filePath("current"));
        w.check("alice", "secret");
        QTRY_COMPARE_WITH_TIMEOUT(w.dialog.step(), int(ZorUpdateDialog::StepOffered), 20000);
        QVERIFY(w.text().endsWith("Your application is up to date. Do you want to download the "
                                  "application files anyway?"));
        w.next->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.dialog.step(), int(ZorUpdateDialog::StepInstalled), 60000);
        QVERIFY(QFileInfo(apps.filePath(QStringLiteral("%1 (1)/%2").arg(kVersion, programName()))).isFile());
    }

    // A new program that cannot start never ends this one: without its
    // execute bit nothing is asked of the main window; a start the main
    // window reports failed is no reason to exit either. The new folder
    // stays, and the wizard says why.
    void newProgramThatCannotStartKeepsThisOne()
    {
        QTemporaryDir apps;
        QVERIFY(QDir().mkpath(apps.filePath("current")));
        Wizard w(apps.filePath("current"));
        w.check("win", "pw");
        QTRY_COMPARE_WITH_TIMEOUT(w.dialog.step(), int(ZorUpdateDialog::StepOffered), 20000);
        w.next->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.dialog.step(), int(ZorUpdateDialog::StepInstalled), 60000);
        const QString folder = QDir(apps.path()).absoluteFilePath(kVersion);
        const QString program = folder + '/' + programName();
        QVERIFY(QFileInfo(program).isFile() && !QFileInfo(program).isExecutable());

        QSignalSpy out(&w.dialog, &ZorUpdateDialog::msgOut);
        w.next->click();
        // The execute bit is checked before anything is asked of the main window, so no message
        // goes out at all.
        QCOMPARE(out.size(), 0);
        QVERIFY2(w.text().endsWith(QStringLiteral("The new version cannot be started: '%1' is not an executable "
                                                  "program (it has no permission to run). This version stays "
                                                  "open; the new files stay in '%2', where you can make the "
                                                  "program executable and start it yourself.")
                                       .arg(program, folder)),
                 qPrintable(w.text()));
        // The wizard stays at the installed step with Next enabled, so the user can try again once
        // the program is runnable.
        QCOMPARE(w.dialog.step(), int(ZorUpdateDialog::StepInstalled));
        QVERIFY(w.next->isEnabled());

        // With the owner's execute bit added, the second click does send the start request.
        QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
        w.next->click();
        QCOMPARE(out.size(), 1);
        ZorMessage refused = out.at(0).at(0).value<ZorMessage>();
        // KS_FAIL stands for the main window reporting that the start failed.
        refused.setMsgState(KS_FAIL);
        w.dialog.appControlResponse(refused);
        // Still one message: a failed start sends no "exit", and the dialog's result stays 0.
        QCOMPARE(out.size(), 1);
        QVERIFY(w.text().endsWith(QStringLiteral("The new version could not be started. This version stays open; "
                                                 "the new files stay in '%1'.")
                                      .arg(folder)));
        QVERIFY(w.next->isEnabled());
        QVERIFY(QFileInfo(program).isFile());
        QCOMPARE(w.dialog.result(), 0);
    }

    // Enter takes the step forward, wherever the focus is: the check from
    // the password, the download with the focus on Cancel.
    void enterTakesTheForwardStep()
    {
        QTemporaryDir apps;
        QVERIFY(QDir().mkpath(apps.filePath("current")));
        Wizard w(apps.filePath("current"));
        w.dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&w.dialog));
        w.user->setText("alice");
        w.password->setText("secret");
        w.password->setFocus();
        QTest::keyClick(w.password, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(w.dialog.step(), int(ZorUpdateDialog::StepOffered), 20000);
        // After the offer, Next is the default button. The Return pressed with the focus on Cancel
        // still moves forward, as the next wait asserts.
        QVERIFY(w.next->isDefault() && !w.cancel->isDefault());
        w.cancel->setFocus();
        QTest::keyClick(w.cancel, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(w.dialog.step(), int(ZorUpdateDialog::StepInstalled), 60000);
        QVERIFY(w.dialog.isVisible());
        QVERIFY(w.next->isDefault());
        // Closes the shown dialog, so it does not stay open into later tests.
        w.dialog.reject();
    }

    // A 401 after credentials returns the wizard to the login step with its fields enabled, and
    // the same dialog can then check again.
    void wrongPasswordReturnsToLogin()
    {
        QTemporaryDir apps;
        Wizard w(apps.path());
        w.check("alice", "wrong");
        QTRY_VERIFY_WITH_TIMEOUT(w.text().endsWith(kAuthText), 20000);
        QCOMPARE(w.dialog.step(), int(ZorUpdateDialog::StepLogin));
        QVERIFY(w.user->isEnabled() && w.password->isEnabled() && w.next->isEnabled());
        QCOMPARE(w.next->text(), QStringLiteral("Check for Updates"));

        // A new try with a new catalogue.
        w.password->setText("secret");
        w.next->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.dialog.step(), int(ZorUpdateDialog::StepOffered), 20000);
        w.dialog.reject();
        // A rejection after a successful check also leaves no work folder.
        QCOMPARE(workFolders(), QStringList());
    }

    void invalidCatalogueEndsTheCheck_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("reason");
        // An empty reason: only the generic message is expected, with nothing after it.
        QTest::newRow("packages without links") << "broken" << "";
        QTest::newRow("nested 30,000 deep")
            << "deep" << " The XML is nested more than 512 elements deep (line 1); it is not read.";
    }
    // Both catalogues download but are refused when read. The wizard stops at StepError and leaves
    // only Cancel usable.
    void invalidCatalogueEndsTheCheck()
    {
        QFETCH(QString, user);
        QFETCH(QString, reason);
        QTemporaryDir apps;
        Wizard w(apps.path());
        w.check(user, "pw");
        QTRY_COMPARE_WITH_TIMEOUT(w.dialog.step(), int(ZorUpdateDialog::StepError), 20000);
        QVERIFY2(w.text().endsWith("Could not check for new updates: Could not load downloaded catalog file." + reason),
                 qPrintable(w.text()));
        QVERIFY(w.next->isHidden());
        QVERIFY(w.cancel->isEnabled());
    }

    void loginMustBeUsable_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // Each row should fail before any request. The typed name becomes part of the catalogue's
        // file name (QV + name + -Catalog.zorctl), so a name holding "/" would lead to another
        // path.
        QTest::newRow("empty password") << "alice" << "";
        QTest::newRow("empty user") << "" << "secret";
        QTest::newRow("user with a separator") << "../alice" << "secret";
    }

    // The refusal happens inside the click: step() is compared without waiting, and the server log
    // must not have grown.
    void loginMustBeUsable()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QTemporaryDir apps;
        Wizard w(apps.path());
        const int before = m_server.requests().size();
        w.check(user, password);
        QCOMPARE(w.dialog.step(), int(ZorUpdateDialog::StepLogin));
        QVERIFY(w.text().endsWith("Login required. Please enter a valid user name and password."));
        QVERIFY(w.next->isEnabled() && w.user->isEnabled());
        QCOMPARE(workFolders(), QStringList());
        QCOMPARE(m_server.requests().size(), before);
    }

    // A failed installation is named with its cause, not taken for a failed
    // connection: the server's answer to a download it refused, or the
    // component that arrived whole but could not be installed. The version
    // folder of a failed installation goes.
    void failedInstallNamesItsCauseAndLeavesNoFolder_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("cause");
        // The URL is built from m_server, so the port matches whatever port the server got.
        QTest::newRow("component refused") << "missing"
                                           << QStringLiteral("The update server answered \"404 Not Found\" for \"%1\".")
                                                  .arg(m_server.url("updates/gone/none.txt"));
        QTest::newRow("component not a zip archive")
            << "badzip"
            << "The downloaded files could not be installed: \"bad/broken.zip\" could not be extracted (a damaged "
               "archive, or no room for its files).";
        QTest::newRow("package declaring far more than its size")
            << "oversized"
            << "The downloaded files could not be installed: \"packages/oversized.zip\" was refused: it would unpack to "
               "200.00 MiB, more than the 64.00 MiB that it may unpack to.";
        QTest::newRow("package unpacking to more than it declares")
            << "streamed"
            << "The downloaded files could not be installed: \"packages/streamed.zip\" was refused: it unpacks to more "
               "than the 1000 bytes that its entries declare.";
    }

    // The Wizard lives in an inner scope, so the dialog is destroyed before the work-folder check
    // that follows.
    void failedInstallNamesItsCauseAndLeavesNoFolder()
    {
        QFETCH(QString, user);
        QFETCH(QString, cause);
        QTemporaryDir apps;
        QVERIFY(QDir().mkpath(apps.filePath("current")));
        {
            Wizard w(apps.filePath("current"));
            w.check(user, "pw");
            QTRY_COMPARE_WITH_TIMEOUT(w.dialog.step(), int(ZorUpdateDialog::StepOffered), 20000);
            w.next->click();
            QTRY_COMPARE_WITH_TIMEOUT(w.dialog.step(), int(ZorUpdateDialog::StepError), 60000);
            const QString folder = QDir(apps.path()).absoluteFilePath(kVersion);
            // The removed folder is named first, then the cause, framed by the usual error text.
            QVERIFY2(w.text().endsWith(QStringLiteral("The incomplete folder '%1' was removed.\n"
                                                      "Update Error. %2 If the error persists, please "
                                                      "contact technical support.")
                                           .arg(folder, cause)),
                     qPrintable(w.text()));
            QVERIFY(!w.text().contains("Internet connection"));
            QVERIFY(!w.text().contains("Update successful!"));
            // Only "current" is left: the version folder of the failed installation was deleted.
            QCOMPARE(QDir(apps.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     QStringList({"current"}));
            QVERIFY(w.next->isHidden() && w.cancel->isEnabled());
        }
        QCOMPARE(workFolders(), QStringList());
    }

    // The same for the catalogue itself.
    void refusedCatalogueIsNamed()
    {
        QTemporaryDir apps;
        QVERIFY(QDir().mkpath(apps.filePath("current")));
        Wizard w(apps.filePath("current"));
        w.check("nocatalog", "pw");
        QTRY_COMPARE_WITH_TIMEOUT(w.dialog.step(), int(ZorUpdateDialog::StepError), 20000);
        QVERIFY2(w.text().endsWith(QStringLiteral("Could not check for new updates. The update server answered "
                                                  "\"404 Not Found\" for \"%1\". If the error persists, "
                                                  "please contact technical support.")
                                       .arg(m_server.url("updates/QVnocatalog-Catalog.zorctl"))),
                 qPrintable(w.text()));
    }

    // A catalogue far too large, a server that sends too little or one
    // that sends a file encoded although it was asked for as stored ends the
    // check (or, for a component, the installation) with its reason, soon:
    // no more than the limit is taken from the server, and neither a
    // partial file, the work folder nor the version folder stays. The
    // catalogue's size limit is the real one; the times are made short.
    void downloadsEndAtTheirLimits_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("install");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("atLeastMs");
        const QString catalogue = m_server.url("updates/QV%1-Catalog.zorctl");
        // Escapes the literal message, so the dots and parentheses in the URL match as written.
        const auto tooLarge = [](const QString &url, qint64 limit) {
            return QRegularExpression::escape(
                QStringLiteral("%1 is larger than the %2 bytes a download may have: it was refused.").arg(url).arg(limit));
        };
        // This row and the next expect the same refusal, so the size limit holds whether or not
        // the server announces a length.
        QTest::newRow("catalogue of 300 MiB")
            << "huge" << false << tooLarge(catalogue.arg("huge"), ZorCatalog::MaxCatalogBytes) << 0;
        QTest::newRow("catalogue of 300 MiB, no length announced")
            << "endless" << false << tooLarge(catalogue.arg("endless"), ZorCatalog::MaxCatalogBytes) << 0;
        // The byte count varies from run to run, so it is matched as \d+.
        QTest::newRow("catalogue sent a byte at a time")
            << "trickle" << false
            << "Only \\d+ bytes arrived from " + QRegularExpression::escape(catalogue.arg("trickle"))
                   + " in 1 s, too few to go on: the transfer was stopped\\."
            << 1000;
        QTest::newRow("catalogue past its deadline")
            << "drip" << false
            << QRegularExpression::escape(catalogue.arg("drip") + " did not arrive within 3 s: the transfer was stopped.")
            << 3000;
        // The component limit is the 1 MiB set in the test function, which appears as 1048576 in
        // the message.
        QTest::newRow("component without end")
            << "bigpkg" << true
            << tooLarge(m_server.url("updates/pkg/endless.bin"), 1024 * 1024) << 0;
        const auto encoded = [](const QString &url) {
            return QRegularExpression::escape(
                QStringLiteral("%1 arrived encoded as \"gzip\" although it was asked for as stored: it was refused.")
                    .arg(url));
        };
        QTest::newRow("catalogue gzip-encoded") << "gzip" << false << encoded(catalogue.arg("gzip")) << 0;
        QTest::newRow("component gzip-encoded")
            << "gzippkg" << true << encoded(m_server.url("updates/pkg/packed.bin")) << 0;
        QTest::newRow("component sent a byte at a time")
            << "slowpkg" << true
            << "Only \\d+ bytes arrived from " + QRegularExpression::escape(m_server.url("updates/pkg/slow.bin"))
                   + " in 1 s, too few to go on: the transfer was stopped\\."
            << 1000;
    }

    // Narrows the wizard's download limits for this row, then measures how long it takes to give
    // up and how many bytes came in.
    void downloadsEndAtTheirLimits()
    {
        QFETCH(QString, user);
        QFETCH(bool, install);
        QFETCH(QString, reason);
        QFETCH(int, atLeastMs);
        QTemporaryDir apps;
        QVERIFY(QDir().mkpath(apps.filePath("current")));
        // The time limits are short where a row is about them; elsewhere
        // (a size, an encoding) a loaded machine must not reach them first.
        const int stallMs = atLeastMs > 0 ? 1000 : 30000;
        // Starts from the real catalogue limits, so the size limit tested is MaxCatalogBytes; only
        // the times are shortened.
        ZorDownloadLimits catalogue = ZorCatalog::defaultCatalogLimits();
        catalogue.stallMs = stallMs;
        catalogue.minProgressBytes = 1024;
        catalogue.deadlineMs = 3000;
        ZorDownloadLimits components;
        components.maxBytes = 1024 * 1024;
        components.stallMs = stallMs;
        components.minProgressBytes = 1024;
        Wizard w(apps.filePath("current"));
        w.dialog.setDownloadLimits(catalogue, components);
        // The largest received count reported by any downloadProgress signal. It must stay within
        // the limit that applies.
        qint64 taken = 0;
        // Runs right after check(), when the dialog is expected to hold a ZorCatalog child; the
        // QVERIFY inside asserts it. From then on, every progress report from its downloader can
        // raise taken.
        const auto follow = [&] {
            auto *catalog = w.dialog.findChild<ZorCatalog *>();
            QVERIFY(catalog);
            connect(catalog->downloader(), &ZorNetAccessManager::downloadProgress,
                    [&](const QString &, qint64 bytes, qint64) { taken = qMax(taken, bytes); });
        };
        QElapsedTimer clock;
        clock.start();
        w.check(user, "pw");
        follow();
        if (install) {
            QTRY_COMPARE_WITH_TIMEOUT(w.dialog.step(), int(ZorUpdateDialog::StepOffered), 20000);
            // For installation rows the clock restarts at Download, so elapsed covers only the
            // component transfer.
            clock.start();
            w.next->click();
        }
        QTRY_COMPARE_WITH_TIMEOUT(w.dialog.step(), int(ZorUpdateDialog::StepError), 20000);
        const qint64 elapsed = clock.elapsed();
        const QString text = w.text();
        const QString opening = install ? "Update Error. " : "Could not check for new updates. ";
        // Anchored with $, so the reason must be the last thing in the log, framed by the opening
        // and the support sentence.
        const QRegularExpression ending(QRegularExpression::escape(opening) + reason
                                        + QRegularExpression::escape(
                                            " If the error persists, please contact technical support.")
                                        + "$");
        QVERIFY2(ending.match(text).hasMatch(), qPrintable(text));
        QVERIFY(!text.contains("Internet connection"));
        QVERIFY2(elapsed >= atLeastMs, qPrintable(QStringLiteral("given up after %1 ms").arg(elapsed)));
        QVERIFY2(taken <= (install ? components.maxBytes : catalogue.maxBytes),
                 qPrintable(QStringLiteral("%1 bytes taken").arg(taken)));
        // Waits with QTRY, because the work folder may be removed a little after the error step is
        // reached.
        QTRY_COMPARE(workFolders(), QStringList());
        QCOMPARE(QDir(apps.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"current"}));
        QVERIFY(w.next->isHidden() && w.cancel->isEnabled());
    }

    // Closing the dialog while a component is being fetched must stop the transfer and clean up at
    // once.
    void closingDuringDownloadsAbortsThem()
    {
        QTemporaryDir apps;
        QVERIFY(QDir().mkpath(apps.filePath("current")));
        Wizard w(apps.filePath("current"));
        w.dialog.show();
        w.check("slow", "pw");
        QTRY_COMPARE_WITH_TIMEOUT(w.dialog.step(), int(ZorUpdateDialog::StepOffered), 20000);
        w.next->click();
        // A 200 for that path means the server has begun sending it, so the download is under way
        // when the dialog closes.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.pathsWithStatus(200).contains("/updates/stall/big.bin"), 20000);
        QCOMPARE(workFolders().size(), 1);
        w.dialog.close();
        // Checked without waiting: the close itself moves the wizard to StepClosed and removes the
        // work folder.
        QCOMPARE(w.dialog.step(), int(ZorUpdateDialog::StepClosed));
        QCOMPARE(workFolders(), QStringList());
        QVERIFY(!QFileInfo::exists(apps.filePath(QStringLiteral("%1/big.bin").arg(kVersion))));
        // Nor does the version folder that the stopped installation made.
        QCOMPARE(QDir(apps.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"current"}));
    }

    // A trailing slash on the server is optional, and the space in the name is percent-encoded.
    // Credentials count as sent in clear only over http to a host that is not loopback.
    void addresses()
    {
        const QString name = QStringLiteral("QVa b-Catalog.zorctl");
        for (const QString &server : {QStringLiteral("https://updates.example/q"),
                                      QStringLiteral("https://updates.example/q/")})
            QCOMPARE(ZorUpdateDialog::catalogUrl(server, name),
                     QStringLiteral("https://updates.example/q/QVa%20b-Catalog.zorctl"));

        const QList<QPair<QString, bool>> clear{{"http://updates.example/q", true},
                                                {"HTTP://10.0.0.5/q", true},
                                                {"http://127.0.0.1:8080/q", false},
                                                {"http://localhost/q", false},
                                                {"http://[::1]/q", false},
                                                {"https://updates.example/q", false}};
        for (const auto &c : clear)
            QVERIFY2(ZorUpdateDialog::sendsCredentialsInClear(c.first) == c.second, qPrintable(c.first));
    }

    // trigger() opens the wizard as a modal dialog and blocks inside it. This timer runs in that
    // nested loop, reads the title and rejects the dialog so that trigger() can return.
    void mainWindowOffersTheWizard()
    {
        Quorvane window;
        QAction *action = window.findChild<QAction *>("actionUpdate");
        auto *menuFile = window.findChild<QMenu *>("menuFile");
        QVERIFY(action && menuFile);
        QVERIFY(menuFile->actions().contains(action));
        QVERIFY(action->isEnabled());

        QString title;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            if (auto *d = qobject_cast<ZorUpdateDialog *>(QApplication::activeModalWidget())) {
                title = d->windowTitle();
                d->reject();
                poll.stop();
            }
        });
        poll.start();
        action->trigger();
        // The title is read from the wizard the action opened, so it is the same title as for a
        // dialog built directly.
        QCOMPARE(title, QStringLiteral("Check For Updates - QV"));
    }

    // File > Check for Updates in the window, against a server whose
    // catalogue names its encoding late in its declaration and nests
    // 100,000 deep: the wizard says why the catalogue is not read, and the
    // program goes on.
    void checkForUpdatesNamesWhyAHostileCatalogueIsNotRead_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("reason");
        const QString tooDeep = QStringLiteral("The XML is nested more than 512 elements deep (line 2); it is not read.");
        QTest::newRow("ISO-2022-JP") << "ISO-2022-JP" << tooDeep;
        QTest::newRow("UTF-7") << "UTF-7" << tooDeep;
        // The EBCDIC bytes fail as malformed XML before any depth is reached, so only the start of
        // the parser's message is fixed.
        QTest::newRow("EBCDIC") << "IBM037" << "Not well-formed XML: ";
    }
    // Drives the real window as a user would. Through File > Check for Updates, the login is typed
    // into the modal wizard; once the check ends, its step and log are recorded.
    void checkForUpdatesNamesWhyAHostileCatalogueIsNotRead()
    {
        QFETCH(QString, user);
        QFETCH(QString, reason);
        Quorvane window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *menuFile = window.findChild<QMenu *>("menuFile");
        QAction *action = window.findChild<QAction *>("actionUpdate");
        QVERIFY(menuFile && action && menuFile->actions().contains(action));

        // The wizard is modal: the gestures go to it while the action runs.
        bool asked = false;
        int step = -1;
        QString log;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            auto *d = qobject_cast<ZorUpdateDialog *>(QApplication::activeModalWidget());
            if (!d)
                return;
            auto *userName = d->findChild<QLineEdit *>("lineEditUserName");
            auto *password = d->findChild<QLineEdit *>("lineEditPassword");
            auto *next = d->findChild<QPushButton *>("pushButtonNext");
            // Runs once: Ctrl+A selects whatever the user field holds, so the typed name replaces
            // it.
            if (!asked && userName && password && next) {
                userName->setFocus();
                QTest::keyClick(userName, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(userName, user);
                QTest::keyClicks(password, "pw");
                QTest::mouseClick(next, Qt::LeftButton);
                asked = true;
            } else if (asked && d->step() != ZorUpdateDialog::StepChecking) {
                step = d->step();
                log = d->findChild<QPlainTextEdit *>("plainTextEditLog")->toPlainText();
                d->reject();
                poll.stop();
            }
        });
        // Closes any modal widget after 120 s, so a check that never ends cannot block trigger()
        // for good.
        QTimer giveUp;
        giveUp.setSingleShot(true);
        connect(&giveUp, &QTimer::timeout, [&] {
            if (QWidget *d = QApplication::activeModalWidget())
                d->close();
        });
        giveUp.start(120000);
        poll.start();
        action->trigger();
        // Asserted only after trigger() returns, because the poll ran inside the modal loop.
        QVERIFY(asked);
        QCOMPARE(step, int(ZorUpdateDialog::StepError));
        QVERIFY2(log.contains("Could not check for new updates: Could not load downloaded catalog file. " + reason),
                 qPrintable(log.right(300)));
        // The window goes on.
        QVERIFY(window.isVisible() && action->isEnabled());
        // The work folder may go only after the dialog has closed, hence QTRY.
        QTRY_VERIFY(workFolders().isEmpty());
    }
};

ZOR_TEST(TestUpdateWizard)
#include "tst_updatewizard.moc"
