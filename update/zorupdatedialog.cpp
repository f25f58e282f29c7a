/*
 * Runs a three-step update wizard: it checks the server for a newer catalogue, downloads the new
 * application files into a fresh folder, then asks the host application to start the new program.
 * m_step decides what the single Next button does: StepLogin runs startCheck, StepOffered runs
 * startInstallation and StepInstalled runs restart; an error hides the button. Each check creates
 * a ZorCatalog that does the transfers and reports back through catalogInitializationCompleted and
 * catalogInstallCompleted, and both handlers ignore reports once the dialog is closed or the
 * catalogue is gone. Every way of closing sets StepClosed, deletes the catalogue and removes a
 * half-written install folder. The restart is a message sent out through msgOut, and only a
 * matching answer in appControlResponse ends this program.
 */
#include "zorupdatedialog.h"
#include "zorcatalog.h"

#include "zorapplservices.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

using ZorApplServices::appGlobal;

namespace {

// Both login line edits are capped at this many characters.
const int kMaxLoginLength = 30;

// A user name becomes part of a file name and of the catalogue's address.
bool isUsableUserName(const QString &name)
{
    // catalogFileName joins the name into a file name and the catalogue address, so separators,
    // characters the platform forbids in file names, and the two dot names are refused; an empty
    // name passes here and is rejected by startCheck.
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !ZorApplServices::hasInvalidFileNameChars(name) && name != QLatin1String("..")
           && name != QLatin1String(".");
}

// The version text names the new folder; it comes from the server, so
// nothing in it may lead out of the parent folder.
QString folderNameFor(const QString &version)
{
    // Each separator, each control character below 0x20 and each character invalid in file names
    // becomes '_', so "2.1/beta" gives "2.1_beta".
    QString name;
    for (const QChar c : version) {
        const bool bad = c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20
                         || ZorApplServices::hasInvalidFileNameChars(QString(c));
        name += bad ? QLatin1Char('_') : c;
    }
    // Trimming can leave an empty name, "." or "..", and any of these falls back to "Update"; for
    // example "   " trims to "" and becomes "Update".
    name = name.trimmed();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("Update");
    return name;
}

} // namespace

// m_userPrefix comes from UpdateUserPrefix; it appears as the AppID in the title and log, and it
// begins both the catalogue's file name and the name the catalogue logs in with.
ZorUpdateDialog::ZorUpdateDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowCloseButtonHint)
    , m_userNameLabel(new QLabel(tr("User Name"), this))
    , m_passwordLabel(new QLabel(tr("Password"), this))
    , m_userNameEdit(new QLineEdit(this))
    , m_passwordEdit(new QLineEdit(this))
    , m_nextButton(new QPushButton(tr("Check for Updates"), this))
    , m_cancelButton(new QPushButton(tr("Cancel"), this))
    , m_log(new QPlainTextEdit(this))
    , m_progressBar(new QProgressBar(this))
    , m_userPrefix(appGlobal(QStringLiteral("UpdateUserPrefix")))
    , m_applicationFolder(QCoreApplication::applicationDirPath())
    , m_catalogLimits(ZorCatalog::defaultCatalogLimits())
{
    // Fixed object names let each widget be looked up by name with findChild.
    m_userNameEdit->setObjectName(QStringLiteral("lineEditUserName"));
    m_passwordEdit->setObjectName(QStringLiteral("lineEditPassword"));
    m_nextButton->setObjectName(QStringLiteral("pushButtonNext"));
    m_cancelButton->setObjectName(QStringLiteral("pushButtonCancel"));
    m_log->setObjectName(QStringLiteral("plainTextEditLog"));
    m_progressBar->setObjectName(QStringLiteral("progressBar"));

    m_userNameEdit->setMaxLength(kMaxLoginLength);
    m_passwordEdit->setMaxLength(kMaxLoginLength);
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_userNameLabel->setBuddy(m_userNameEdit);
    m_passwordLabel->setBuddy(m_passwordEdit);
    m_log->setReadOnly(true);
    // The bar shows a percentage and stays hidden until the first progress report with a non-zero
    // total.
    m_progressBar->setRange(0, 100);
    m_progressBar->hide();
    // Enter presses the default button only, never the one that happens to
    // have the focus (a disabled next button hands it to Cancel).
    m_nextButton->setAutoDefault(false);
    m_cancelButton->setAutoDefault(false);
    // Without this, Enter in the login fields would not start the check.
    m_nextButton->setDefault(true);

    auto *login = new QGridLayout;
    login->addWidget(m_userNameLabel, 0, 0);
    login->addWidget(m_userNameEdit, 0, 1);
    login->addWidget(m_passwordLabel, 1, 0);
    login->addWidget(m_passwordEdit, 1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_nextButton);
    buttons->addWidget(m_cancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(login);
    layout->addWidget(m_log);
    layout->addWidget(m_progressBar);
    layout->addLayout(buttons);

    setWindowTitle(tr("Check For Updates - ") + m_userPrefix);
    resize(480, 360);

    connect(m_nextButton, &QPushButton::clicked, this, &ZorUpdateDialog::wizardNextStep);
    connect(m_cancelButton, &QPushButton::clicked, this, &ZorUpdateDialog::wizardCanceled);

    setStatus(tr("Current application: %1 %2 (AppID %3)\n%4\n")
                  .arg(appGlobal(QStringLiteral("AppTitle")), appGlobal(QStringLiteral("AppVersion")),
                       m_userPrefix, appGlobal(QStringLiteral("OrganizationName"))));
    const QString server = appGlobal(QStringLiteral("UpdateUrl")).trimmed();
    // This only warns; the check can still go ahead over plain HTTP.
    if (sendsCredentialsInClear(server)) {
        setStatus(tr("Warning: the update server %1 is reached over plain HTTP. Your user name "
                     "and password will cross the network unencrypted.")
                      .arg(QUrl(server).host()));
    }
}

ZorUpdateDialog::~ZorUpdateDialog()
{
    // Marking the dialog closed first makes late catalogue reports be ignored and keeps
    // removeIncompleteInstallation from logging into a dialog that is going away.
    m_step = StepClosed;
    dropCatalog();
    removeIncompleteInstallation();
}

bool ZorUpdateDialog::isUpdateConfigured()
{
    // Updates count as configured only when both the prefix and the server address are non-blank
    // after trimming.
    return !appGlobal(QStringLiteral("UpdateUserPrefix")).trimmed().isEmpty()
           && !appGlobal(QStringLiteral("UpdateUrl")).trimmed().isEmpty();
}

QString ZorUpdateDialog::catalogUrl(const QString &updateUrl, const QString &catalogFileName)
{
    // A base ending in "…/upd" becomes "…/upd/" before the name is appended; percent-encoding
    // turns a space in the name into %20, and a '/' in it cannot add a path level.
    QString url = updateUrl;
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url + QString::fromLatin1(QUrl::toPercentEncoding(catalogFileName));
}

bool ZorUpdateDialog::sendsCredentialsInClear(const QString &url)
{
    // The result is true only for http (in any letter case) to a host other than localhost or a
    // loopback IP. https and other schemes give false. A host name that is not an IP literal gives
    // a null QHostAddress and so counts as clear.
    const QUrl parsed(url);
    if (parsed.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return false;
    const QString host = parsed.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return false;
    const QHostAddress address(host);
    return address.isNull() || !address.isLoopback();
}

QString ZorUpdateDialog::catalogFileName() const
{
    // For example, prefix "AB" and user "joe" give "ABjoe-Catalog.zorctl".
    return m_userPrefix + m_userName + QStringLiteral("-Catalog.zorctl");
}

QString ZorUpdateDialog::programFileName() const
{
    // Only the bare file name is used; restart looks for the same name inside the new folder.
    return QFileInfo(appGlobal(QStringLiteral("AppExePath"))).fileName();
}

void ZorUpdateDialog::setStatus(const QString &text)
{
    m_log->appendPlainText(text);
    // Keeps the newest log line in view.
    m_log->moveCursor(QTextCursor::End);
    m_log->ensureCursorVisible();
}

void ZorUpdateDialog::onDownloadProgressUpdate(qint64 done, qint64 total)
{
    // A zero total would divide by zero. Otherwise the product is formed in 64 bits before the
    // cast, so 512 of 2048 bytes gives 51200 / 2048 = 25.
    if (total == 0)
        return;
    m_progressBar->setValue(static_cast<int>(done * 100 / total));
    if (m_progressBar->isHidden())
        m_progressBar->show();
}

void ZorUpdateDialog::setForward(bool nextIsForward)
{
    // Next becomes the default only while it is visible and enabled; otherwise Cancel takes the
    // default. Focus moves to Next unless the user is typing in a login field.
    const bool next = nextIsForward && !m_nextButton->isHidden() && m_nextButton->isEnabled();
    m_nextButton->setDefault(next);
    m_cancelButton->setDefault(!next);
    if (next && !m_userNameEdit->hasFocus() && !m_passwordEdit->hasFocus())
        m_nextButton->setFocus();
}

void ZorUpdateDialog::showError(const QString &text)
{
    // StepError is final: wizardNextStep ignores it and Next is hidden, so only Cancel remains.
    // deleteLater defers deletion to the event loop, because showError can run inside one of the
    // catalogue's own signals.
    m_step = StepError;
    releaseCatalog();
    setStatus(text);
    m_cancelButton->setEnabled(true);
    m_nextButton->hide();
    setForward(false);
}

void ZorUpdateDialog::offerDownload(const QString &text)
{
    setStatus(text);
    m_nextButton->setText(tr("Download"));
    m_cancelButton->setEnabled(true);
    m_nextButton->setEnabled(true);
    // The next click on Next will start the installation.
    m_step = StepOffered;
    setForward(true);
}

void ZorUpdateDialog::backToLogin(const QString &text)
{
    setStatus(text);
    m_userNameEdit->setEnabled(true);
    m_passwordEdit->setEnabled(true);
    m_nextButton->setEnabled(true);
    m_passwordEdit->setFocus();
    m_nextButton->setText(tr("Check for Updates"));
    // The next click on Next runs a fresh check with the corrected login.
    m_step = StepLogin;
    setForward(true);
}

void ZorUpdateDialog::wizardNextStep()
{
    // StepChecking, StepError and StepClosed leave the click unanswered, so a second click during
    // a check does nothing.
    switch (m_step) {
    case StepLogin:
        startCheck();
        break;
    case StepOffered:
        startInstallation();
        break;
    case StepInstalled:
        restart();
        break;
    default:
        break;
    }
}

void ZorUpdateDialog::wizardCanceled()
{
    // Cancel ends in done(), which stops transfers and cleans up.
    accept();
}

void ZorUpdateDialog::startCheck()
{
    // The controls are locked while the input is checked. Invalid input unlocks them again and
    // leaves m_step at StepLogin.
    m_userNameEdit->setEnabled(false);
    m_passwordEdit->setEnabled(false);
    m_nextButton->setEnabled(false);
    const QString user = m_userNameEdit->text();
    const QString password = m_passwordEdit->text();
    if (user.isEmpty() || password.isEmpty() || !isUsableUserName(user)) {
        setStatus(tr("Login required. Please enter a valid user name and password."));
        m_userNameEdit->setEnabled(true);
        m_passwordEdit->setEnabled(true);
        m_cancelButton->setEnabled(true);
        m_nextButton->setEnabled(true);
        return;
    }
    m_step = StepChecking;
    m_userName = user;
    m_password = password;
    const QString server = appGlobal(QStringLiteral("UpdateUrl")).trimmed();
    const QString scheme = QUrl(server).scheme().toLower();
    // Only http and https servers are tried; any other scheme ends the wizard through showError.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        showError(tr("Could not check for new updates: ")
                  + tr("the update server's address \"%1\" is not an http or https address.")
                        .arg(server));
        return;
    }

    // The catalogue of an earlier check goes, with its work folder.
    dropCatalog();
    // The catalogue logs in as prefix plus user name, the same text that begins its file name.
    m_catalog = new ZorCatalog(this, m_userPrefix + m_userName, m_password);
    m_catalog->setCatalogLimits(m_catalogLimits);
    m_catalog->setComponentLimits(m_componentLimits);
    connect(m_catalog.data(), &ZorCatalog::statusChanged, this, &ZorUpdateDialog::setStatus);
    connect(m_catalog.data(), &ZorCatalog::catalogInitializationCompleted, this,
            &ZorUpdateDialog::catalogInitializationCompleted);
    // A false return here is a failure that happens at once; otherwise the result arrives later
    // through catalogInitializationCompleted.
    if (!m_catalog->initialize(catalogUrl(server, catalogFileName()), catalogFileName())) {
        showError(tr("Could not create temporary folder for update files. Please contact "
                     "technical support."));
    }
}

void ZorUpdateDialog::catalogInitializationCompleted(bool ok, const QString &errorText,
                                                     bool downloadFailed)
{
    // Ignores reports that come after the dialog was closed or the catalogue was dropped or
    // released.
    if (m_step == StepClosed || !m_catalog)
        return;
    // There are four cases. With no error text, a known server answer is shown, and without one
    // the user gets connection advice. A failed download with error text returns to the login step
    // so the credentials can be retried. Any other failure is final.
    if (!ok) {
        const QString answer = m_catalog->failedDownloadText();
        if (errorText.isEmpty() && !answer.isEmpty()) {
            // The server answered, or what it sent was refused: the cause
            // is known.
            showError(tr("Could not check for new updates. %1 If the error persists, please contact "
                         "technical support.")
                          .arg(answer));
        } else if (errorText.isEmpty()) {
            showError(tr("Could not check for new updates. Please check your Internet connection, "
                         "then close this application and start it again. If the error persists, "
                         "please contact technical support."));
        } else if (downloadFailed) {
            backToLogin(errorText);
        } else {
            showError(tr("Could not check for new updates: ") + errorText);
        }
        return;
    }

    // Records the name this catalogue was fetched under, for the copy written into the new folder.
    m_catalogFileName = catalogFileName();
    bool newer = true;
    const QString installed = QDir(m_applicationFolder).filePath(m_catalogFileName);
    // A catalogue of the same name in the application folder is compared with the new one. If it
    // is missing or cannot be loaded, the new version counts as newer.
    if (QFileInfo(installed).isFile()) {
        ZorCatalog current(nullptr, m_userPrefix + m_userName, m_password);
        if (current.loadCatalog(installed, false))
            newer = current.differsFrom(*m_catalog);
    }
    m_latestVersion = m_catalog->versionText();
    setStatus(tr("\nLatest application version available: \n%1\n").arg(m_latestVersion));
    // A catalogue without a version text cannot name the new folder, so it is treated as
    // unreadable.
    if (m_latestVersion.isEmpty()) {
        showError(tr("Failed to read update data. Please contact technical support."));
        return;
    }
    offerDownload(newer ? tr("Download this version?")
                        : tr("Your application is up to date. Do you want to download the "
                             "application files anyway?"));
}

QString ZorUpdateDialog::createVersionFolder(const QString &parent)
{
    // The folder name is the cleaned version text, made unique within parent. If mkdir fails the
    // result is empty.
    const QString name = ZorApplServices::uniqueDirName(parent, folderNameFor(m_latestVersion));
    QDir parentDir(parent);
    if (!parentDir.mkdir(name))
        return QString();
    const QString folder = QDir::fromNativeSeparators(parentDir.absoluteFilePath(name));
    // The catalogue is written into the folder first; if that fails the folder is removed again,
    // so no empty folder is left behind.
    if (!m_catalog->writeCatalogFile(folder + QLatin1Char('/') + m_catalogFileName)) {
        parentDir.rmdir(name);
        return QString();
    }
    return folder;
}

void ZorUpdateDialog::startInstallation()
{
    m_nextButton->setEnabled(false);
    m_cancelButton->setEnabled(true);
    QDir parent(m_applicationFolder);
    QString folder;
    // The new folder goes next to the application folder first. cdUp fails at a root, and then, as
    // when that folder cannot be made, the user picks a parent.
    if (parent.cdUp())
        folder = createVersionFolder(parent.absolutePath());
    if (folder.isEmpty()) {
        const QString chosen = QFileDialog::getExistingDirectory(
            this, tr("Select parent folder for new application directory"), parent.absolutePath(),
            QFileDialog::ShowDirsOnly);
        if (chosen.isEmpty()) {
            showError(tr("Error: No parent installation folder selected."));
            return;
        }
        folder = createVersionFolder(chosen);
        if (folder.isEmpty()) {
            showError(tr("Error occurred during update. Could not copy the application files to "
                         "new location."));
            return;
        }
    }
    // UniqueConnection keeps a repeated call from connecting these slots twice, which would make
    // every report be handled twice.
    connect(m_catalog.data(), &ZorCatalog::catalogInstallCompleted, this,
            &ZorUpdateDialog::catalogInstallCompleted, Qt::UniqueConnection);
    connect(m_catalog.data(), &ZorCatalog::downloadProgress, this,
            &ZorUpdateDialog::onDownloadProgressUpdate, Qt::UniqueConnection);
    // Recording the folder before the install starts lets a failure or a close remove it; success
    // clears it.
    m_installingInto = folder;
    m_catalog->install(folder);
}

void ZorUpdateDialog::catalogInstallCompleted(bool ok)
{
    if (m_step == StepClosed || !m_catalog)
        return;
    if (!ok) {
        // The partial folder goes before the message is chosen. An install failure comes first,
        // then connection advice when there is no server answer, and otherwise the server's
        // answer.
        removeIncompleteInstallation();
        const QString answer = m_catalog->failedDownloadText();
        const QString installFailure = m_catalog->installFailureText();
        if (!installFailure.isEmpty()) {
            // Every file arrived: the connection is not at fault.
            showError(tr("Update Error. The downloaded files could not be installed: %1. If the error "
                         "persists, please contact technical support.")
                          .arg(installFailure));
        } else if (answer.isEmpty()) {
            showError(tr("Update Error. Please check your Internet connection and try again. If the "
                         "error persists, please contact technical support."));
        } else {
            // The server answered, or what it sent was refused: the cause
            // is known.
            showError(tr("Update Error. %1 If the error persists, please contact technical support.")
                          .arg(answer));
        }
        return;
    }
    // Clearing the record keeps a later close from deleting the finished installation.
    m_installingInto.clear();
    setStatus(tr("\nUpdate successful!\n\nThe new application files have been copied to:\n")
              + m_catalog->installFolder());
    m_cancelButton->setEnabled(true);
    m_cancelButton->setText(tr("Close"));
    m_step = StepInstalled;
    // Starting a program the new version does not hold would only end this one.
    const QString program = m_catalog->installFolder() + QLatin1Char('/') + programFileName();
    // Restart is offered only when the program's file name exists in the new folder.
    if (QFileInfo(program).isFile()) {
        m_nextButton->setEnabled(true);
        m_nextButton->setText(tr("Restart with new version"));
    } else {
        m_nextButton->hide();
        setStatus(tr("The new files hold no program '%1' to start.").arg(programFileName()));
    }
    setForward(true);
}

void ZorUpdateDialog::restart()
{
    // Only one restart request is in flight at a time; further clicks wait for its answer.
    if (m_restartPending)
        return;
    const QString folder = m_catalog->installFolder();
    const QString program = folder + QLatin1Char('/') + programFileName();
    // This program ends only once the new one runs: one that cannot start
    // (no execute bit, as files unpacked from a zip made on Windows have)
    // would leave the user with neither.
    if (!QFileInfo(program).isExecutable()) {
        setStatus(tr("\nThe new version cannot be started: '%1' is not an executable program (it has "
                     "no permission to run). This version stays open; the new files stay in '%2', "
                     "where you can make the program executable and start it yourself.")
                      .arg(program, folder));
        return;
    }
    // Paths are quoted so that spaces or commas in them stay inside one argument, giving
    // startprocess,"<folder>/<program>" plus ,"<what's-new file>" when there is one.
    const auto quoted = [](const QString &path) { return QLatin1Char('"') + path + QLatin1Char('"'); };
    QString command = QStringLiteral("startprocess,") + quoted(program);
    if (!m_catalog->whatsNewFile().isEmpty())
        command += QLatin1Char(',') + quoted(m_catalog->whatsNewFile());
    // Kept so that appControlResponse can match the answer to this exact request.
    m_restartRequest = ZorMessage(KM_APPLICATION_CONTROL, KS_REQUEST, command);
    m_restartPending = true;
    m_nextButton->setEnabled(false);
    setStatus(tr("\nStarting the new version..."));
    emit msgOut(m_restartRequest);
}

void ZorUpdateDialog::appControlResponse(const ZorMessage &msg)
{
    // Ignores answers when no restart is pending, answers to other messages, and the request
    // itself seen again in KS_REQUEST state.
    if (!m_restartPending || !msg.isSameMessage(m_restartRequest) || msg.msgState() == KS_REQUEST)
        return;
    m_restartPending = false;
    // KS_ANSWER means the new program started, so the host is asked to exit and the dialog closes.
    // Any other state is a failure that re-enables Next for another try.
    if (msg.msgState() == KS_ANSWER) {
        emit msgOut(ZorMessage(KM_APPLICATION_CONTROL, KS_REQUEST, QStringLiteral("exit")));
        accept();
        return;
    }
    setStatus(tr("The new version could not be started. This version stays open; the new files stay "
                 "in '%1'.")
                  .arg(m_catalog ? m_catalog->installFolder() : QString()));
    m_nextButton->setEnabled(true);
    setForward(true);
}

void ZorUpdateDialog::removeIncompleteInstallation()
{
    // The record is cleared first, so a second call, for example the destructor after done(),
    // finds nothing to remove.
    const QString folder = m_installingInto;
    m_installingInto.clear();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    // Made by this installation; links in it are removed, not followed.
    if (ZorApplServices::removeDirRecursively(folder) && m_step != StepClosed)
        setStatus(tr("The incomplete folder '%1' was removed.").arg(folder));
}

void ZorUpdateDialog::dropCatalog()
{
    // Deleting it aborts its transfers and removes its work folder; nothing
    // it still had under way reports afterwards.
    delete m_catalog.data();
}

void ZorUpdateDialog::releaseCatalog()
{
    // Disconnecting first stops any report that is still queued from reaching this dialog before
    // the deferred delete.
    if (!m_catalog)
        return;
    m_catalog->disconnect(this);
    m_catalog->deleteLater();
    m_catalog = nullptr;
}

void ZorUpdateDialog::closeEvent(QCloseEvent *event)
{
    // A close through the title bar gets the same cleanup as done().
    m_step = StepClosed;
    dropCatalog();
    removeIncompleteInstallation();
    event->accept();
    QDialog::closeEvent(event);
}

// Cancel, Close, Escape and the restart all end here: downloads still
// running stop with the window.
void ZorUpdateDialog::done(int result)
{
    // Every way of closing marks the dialog closed, drops the catalogue and removes an unfinished
    // install folder before the base class closes the window.
    m_step = StepClosed;
    dropCatalog();
    removeIncompleteInstallation();
    QDialog::done(result);
}
