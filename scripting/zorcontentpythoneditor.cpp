/*
 * Hosts a Qt panel that edits a module's Python script, which lives in a file, in one of two modes
 * that setupZorPanel picks from the panel's user data: an automation mode that runs the script or
 * external scripts and shows their output and sniffed messages, and a drive mode that compiles the
 * script to an image and downloads it. Typing starts a one-second single-shot save timer, and a
 * file watcher starts a second timer that reloads outside changes. m_fileTextSeen holds the last
 * text the editor read or wrote, so the editor's own writes are not taken for outside ones.
 * Property answers from the module (ScriptFileName, Script, ExternalScriptN) decide which file is
 * shown, and commitPanelSettings writes the paths back. Status messages from the module pass
 * through setState, which sets the check and enable state of the actions.
 */
#include "zorcontentpythoneditor.h"

#include "pythonruntime.h"
#include "zorapplfiles.h"
#include "zorapplservices.h"
#include "zorfittoolbar.h"
#include "zorpythonsyntaxhighlighter.h"
#include "zorquestionbox.h"
#include "zorstopkey.h"
#include "zorworkingdir.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalMapper>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextStream>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Number of external script rows in automation mode; runExternalScript, chooseExternalScriptPath
// and handlePropertyAnswer all reject rows outside 0 to this count minus one.
const int ExternalScripts = 5;
// Interval of both single-shot timers: since every start() restarts the countdown, a save or
// reload happens one second after the last change in a burst, not once per change.
const int SilentDelayMs = 1000;
// After startRefreshTime, the first KM_STATUS info or answer that arrives more than this many
// milliseconds later makes processIn request the info text and the status again, once.
const int RefreshAfterMs = 2000;
// setState compares the status with this value: while the last status equals it, the Download
// action stays checked and the other drive commands stay locked.
const int DriveDownloadBusy = 1100;

const char *const EditorTitle = "Python Script Editor";

// Restores the cursor however the function is left.
struct WaitCursor
{
    // Override cursors stack, so each one pushed here is popped by the destructor, even when the
    // block is left early.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

// Q_INIT_RESOURCE must be used outside any namespace.
static void initPythonEditorResources()
{
    // Registers the icon resources that makeAction reads from the ":/Toolbar/Icons/PythonEditor/"
    // prefix; it must run before the first action is built.
    Q_INIT_RESOURCE(zorpythoneditoricons);
}

// The mappers, timers and watcher are children of the panel, so Qt deletes them with it.
ZorContentPythonEditor::ZorContentPythonEditor(QWidget *parent)
    : ZorPanel(parent)
    , m_runMapper(new QSignalMapper(this))
    , m_chooseMapper(new QSignalMapper(this))
    , m_silentSave(new QTimer(this))
    , m_silentReload(new QTimer(this))
    , m_watcher(new QFileSystemWatcher(this))
{
    initPythonEditorResources();
    m_silentSave->setObjectName(QStringLiteral("silentSave"));
    // Single-shot, and restarted by each change, so a run of keystrokes leads to one save.
    m_silentSave->setSingleShot(true);
    m_silentSave->setInterval(SilentDelayMs);
    m_silentReload->setObjectName(QStringLiteral("silentReloadExternalChanges"));
    m_silentReload->setSingleShot(true);
    m_silentReload->setInterval(SilentDelayMs);
    connect(m_silentSave, &QTimer::timeout, this, &ZorContentPythonEditor::silentSave);
    connect(m_silentReload, &QTimer::timeout, this,
            &ZorContentPythonEditor::silentReloadExternalChanges);
    // When the project's working directory moves, followWorkingDir moves the script path with it.
    connect(ZorWorkingDir::notifier(), &ZorWorkingDir::changed, this,
            &ZorContentPythonEditor::followWorkingDir);
    buildForm();
    // Must come after buildForm, which creates every action and the Clear button connected here.
    connectActions();
}

// Wires the actions explicitly. triggered(bool) passes the checked state, which the Listen, Record
// and Download slots use.
void ZorContentPythonEditor::connectActions()
{
    using E = ZorContentPythonEditor;
    connect(actionNew, &QAction::triggered, this, &E::on_actionNew_triggered);
    connect(actionOpen, &QAction::triggered, this, &E::on_actionOpen_triggered);
    // qOverload picks the no-argument overload, which saves with errors shown.
    connect(actionSave, &QAction::triggered, this, qOverload<>(&E::on_actionSave_triggered));
    connect(actionSaveAs, &QAction::triggered, this, &E::on_actionSaveAs_triggered);
    connect(actionLocation, &QAction::triggered, this, &E::on_actionLocation_triggered);
    connect(actionPlay, &QAction::triggered, this, &E::on_actionPlay_triggered);
    connect(actionStop, &QAction::triggered, this, &E::on_actionStop_triggered);
    connect(actionListen, &QAction::triggered, this, &E::on_actionListen_triggered);
    connect(actionRecord, &QAction::triggered, this, &E::on_actionRecord_triggered);
    connect(m_clear, &QPushButton::clicked, this, &E::on_pushButtonClear_clicked);
    connect(actionCompile, &QAction::triggered, this, &E::on_actionCompile_triggered);
    connect(actionDownload, &QAction::triggered, this, &E::on_actionDownload_triggered);
    connect(actionStartScript, &QAction::triggered, this, &E::on_actionStartScript_triggered);
    connect(actionStopScript, &QAction::triggered, this, &E::on_actionStopScript_triggered);
    connect(actionCheckStatus, &QAction::triggered, this, &E::on_actionCheckStatus_triggered);
}

// F5 fires Play only while it is enabled, and the toggled handler disables it while a script runs,
// so F5 cannot start the script a second time.
void ZorContentPythonEditor::playShortcut()
{
    if (actionPlay->isEnabled())
        actionPlay->trigger();
}

ZorContentPythonEditor::~ZorContentPythonEditor()
{
    // Typing of the last second is not lost with the panel.
    saveTypingNow();
    // The panel state is stored after the typing is flushed to the file.
    savePanelState();
}

// Builds a toolbar action owned by the panel; the icon is the file name under the editor's
// resource prefix, and the object name comes from name.
QAction *ZorContentPythonEditor::makeAction(const char *name, const QString &text,
                                            const QString &toolTip, const QString &icon,
                                            bool checkable)
{
    auto *action = new QAction(QIcon(QStringLiteral(":/Toolbar/Icons/PythonEditor/") + icon), text, this);
    action->setObjectName(QLatin1String(name));
    action->setToolTip(toolTip);
    action->setCheckable(checkable);
    return action;
}

// Builds the widgets of both modes; setupZorPanel later removes the tabs that the chosen mode does
// not use. The panel grid uses row 0 for the drive toolbar, row 1 for the status and path fields,
// row 2 for the automation toolbar and row 3 for the splitter.
void ZorContentPythonEditor::buildForm()
{
    setWindowTitle(QStringLiteral("ZorContentPythonEditor"));
    actionPlay = makeAction("actionPlay", tr("Start"), tr("Start automation script (F5)"),
                            QStringLiteral("play.png"), true);
    actionStop = makeAction("actionStop", tr("Stop"), tr("Stop automation script (Esc)"),
                            QStringLiteral("stop.png"), true);
    actionListen = makeAction("actionListen", tr("Listen"),
                              tr("Message Sniffer - Listen to ZorModules talking"),
                              QStringLiteral("listen.png"), true);
    actionRecord = makeAction("actionRecord", tr("Macro Rec. "),
                              tr("Translate ZorMessage requests (GUI, internal, etc.) to Python code"),
                              QStringLiteral("record.png"), true);
    actionOpen = makeAction("actionOpen", tr("Open Script"), tr("Open Python script file (.py)"),
                            QStringLiteral("open.png"));
    actionOpen->setIconText(tr("Open"));
    actionDownload = makeAction("actionDownload", tr("Download"),
                                tr("Compile script and download to drive (F7)"),
                                QStringLiteral("download.png"), true);
    actionSave = makeAction("actionSave", tr("Save"), tr("Save script file"),
                            QStringLiteral("save.png"));
    actionSaveAs = makeAction("actionSaveAs", tr("Save As..."),
                              tr("Save script file to a selected path"), QStringLiteral("saveas.png"));
    actionNew = makeAction("actionNew", tr("New Script"), tr("Create new script from template"),
                           QStringLiteral("new.png"));
    actionStartScript = makeAction("actionStartScript", tr("Start Script"),
                                   tr("Start script in drive"), QStringLiteral("startscript.png"));
    actionStopScript = makeAction("actionStopScript", tr("Stop Script"), tr("Stop script in drive"),
                                  QStringLiteral("stopscript.png"));
    actionCheckStatus = makeAction("actionCheckStatus", tr("Check Status"),
                                   tr("Check script status (running / stopped)"),
                                   QStringLiteral("check.png"));
    actionCheckStatus->setIconText(tr("Check"));
    actionCompile = makeAction("actionCompile", tr("Compile Script"),
                               tr("Compile .py source file and create binary"),
                               QStringLiteral("compile.png"));
    actionCompile->setIconText(tr("Compile"));
    actionLocation = makeAction("actionLocation", tr("Location"), tr("Open file location"),
                                QStringLiteral("location.png"));

    // Set as the panel's layout, which setupDrivePanel and setupAutomationPanel cast layout() back
    // to when they place their toolbar.
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("menuGrid"));
    auto *frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("frameToolbarContainer"));
    auto *stateLabel = new QLabel(tr("Status"), this);
    stateLabel->setObjectName(QStringLiteral("labelDriveStatus"));
    m_state = new QLineEdit(this);
    m_state->setObjectName(QStringLiteral("lineEditState"));
    // Only shows state text; processIn, the saves and the timers write it.
    m_state->setReadOnly(true);
    auto *pathLabel = new QLabel(tr("File Path"), this);
    pathLabel->setObjectName(QStringLiteral("textLabelPythonFile"));
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("lineEditPythonFile"));
    // Read-only: the path changes only through showPath, and scriptPath reads it back as the
    // script's current file.
    m_path->setReadOnly(true);
    auto *lines = new QGridLayout(frame);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->addWidget(stateLabel, 0, 0);
    lines->addWidget(m_state, 0, 1);
    lines->addWidget(pathLabel, 1, 0);
    lines->addWidget(m_path, 1, 1);
    grid->addWidget(frame, 1, 0, 1, 2);

    const auto textView = [this](const char *name) {
        auto *view = new QPlainTextEdit(this);
        view->setObjectName(QLatin1String(name));
        view->setReadOnly(true);
        return view;
    };
    const auto tab = [this](const char *name) {
        auto *page = new QWidget(this);
        page->setObjectName(QLatin1String(name));
        return page;
    };

    m_scriptTabs = new QTabWidget(this);
    m_scriptTabs->setObjectName(QStringLiteral("tabWidgetScript"));
    m_tabMainScript = tab("tabMainScript");
    m_script = new QPlainTextEdit(m_tabMainScript);
    m_script->setObjectName(QStringLiteral("plainTextEditScript"));
    QFont font;
    // The families are tried in order, and the Monospace hint gives a fixed-width fallback when
    // none of them is installed.
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Lucida Console"),
                      QStringLiteral("Courier New")});
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(11);
    m_script->setFont(font);
    m_script->setLineWrapMode(QPlainTextEdit::NoWrap);
    (new QVBoxLayout(m_tabMainScript))->addWidget(m_script);
    m_tabExternalScripts = tab("tabExternalScripts");
    auto *external = new QGridLayout(m_tabExternalScripts);
    // Button and chooser names count from 1, while line edit names count from 0, as the
    // ExternalScript property keys built from row do.
    for (int row = 0; row < ExternalScripts; ++row) {
        auto *run = new QPushButton(tr("Run .py file %1").arg(row + 1), m_tabExternalScripts);
        run->setObjectName(QStringLiteral("pushButtonRun%1").arg(row + 1));
        auto *path = new QLineEdit(m_tabExternalScripts);
        path->setObjectName(QStringLiteral("lineEditExternalScript%1").arg(row));
        auto *choose = new QToolButton(m_tabExternalScripts);
        choose->setObjectName(QStringLiteral("toolButtonChoose%1").arg(row + 1));
        choose->setText(QStringLiteral("..."));
        external->addWidget(run, row, 0);
        external->addWidget(path, row, 1);
        external->addWidget(choose, row, 2);
        m_runButtons << run;
        m_externalPaths << path;
        // textEdited comes of the user's keys only.
        connect(path, &QLineEdit::textEdited, this, [this, row] { m_typedExternalPaths.insert(row); });
        // Each mapper emits mappedInt with the row of the button that was clicked, so one slot
        // serves all rows.
        connect(run, &QPushButton::clicked, m_runMapper, qOverload<>(&QSignalMapper::map));
        m_runMapper->setMapping(run, row);
        connect(choose, &QToolButton::clicked, m_chooseMapper, qOverload<>(&QSignalMapper::map));
        m_chooseMapper->setMapping(choose, row);
    }
    // The stretch on the empty row below the last one keeps the rows at the top of the tab.
    external->setRowStretch(ExternalScripts, 1);
    connect(m_runMapper, &QSignalMapper::mappedInt, this, &ZorContentPythonEditor::runExternalScript);
    connect(m_chooseMapper, &QSignalMapper::mappedInt, this,
            &ZorContentPythonEditor::chooseExternalScriptPath);
    m_scriptTabs->addTab(m_tabMainScript, tr("Main Script"));
    m_scriptTabs->addTab(m_tabExternalScripts, tr("External Scripts"));

    m_outputTabs = new QTabWidget(this);
    m_outputTabs->setObjectName(QStringLiteral("tabWidgetOutput"));
    // An output page that holds only its text view.
    const auto outputPage = [&](const char *pageName, const char *viewName, QPlainTextEdit *&view) {
        QWidget *page = tab(pageName);
        view = textView(viewName);
        (new QVBoxLayout(page))->addWidget(view);
        return page;
    };
    m_tabStdOut = outputPage("tabStdOut", "plainTextEditStdOut", m_stdOut);
    m_tabStdErr = outputPage("tabStdErr", "plainTextEditStdErr", m_stdErr);
    m_tabMessages = tab("tabMessages");
    m_hideInfo = new QCheckBox(tr("Don't add KM_STATUS messages"), m_tabMessages);
    m_hideInfo->setObjectName(QStringLiteral("checkBoxHideInfoMsg"));
    m_clear = new QPushButton(tr("Clear"), m_tabMessages);
    m_clear->setObjectName(QStringLiteral("pushButtonClear"));
    m_messages = textView("plainTextEditMessages");
    auto *messages = new QGridLayout(m_tabMessages);
    messages->addWidget(m_hideInfo, 0, 0);
    messages->addWidget(m_clear, 0, 1);
    messages->addWidget(m_messages, 1, 0, 1, 2);
    m_tabCompiler = outputPage("tabCompiler", "plainTextEditCompiler", m_compiler);
    m_tabDownload = outputPage("tabDownload", "plainTextEditDownload", m_download);
    m_outputTabs->addTab(m_tabStdOut, tr("StdOut"));
    m_outputTabs->addTab(m_tabStdErr, tr("StdErr"));
    m_outputTabs->addTab(m_tabMessages, tr("ZorMessages"));
    m_outputTabs->addTab(m_tabCompiler, tr("Compiler Output"));
    m_outputTabs->addTab(m_tabDownload, tr("Download / Drive Output"));
    // The oldest lines are dropped beyond 5000 blocks, which bounds memory during long runs or a
    // long sniffing session.
    for (QPlainTextEdit *view : {m_stdOut, m_stdErr, m_messages, m_compiler, m_download})
        view->setMaximumBlockCount(5000);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_scriptTabs);
    splitter->addWidget(m_outputTabs);
    // The script area gets three parts of the height and the output tabs one part.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    grid->addWidget(splitter, 3, 0, 1, 2);

    // The read-only palette uses the disabled Base colour in the active and inactive groups, so a
    // locked script looks greyed but can still be selected and read; setScriptTextReadOnly
    // switches between the two palettes.
    m_normalPalette = m_script->palette();
    m_readOnlyPalette = m_normalPalette;
    const QColor disabledBase = m_normalPalette.color(QPalette::Disabled, QPalette::Base);
    m_readOnlyPalette.setColor(QPalette::Active, QPalette::Base, disabledBase);
    m_readOnlyPalette.setColor(QPalette::Inactive, QPalette::Base, disabledBase);
}

// Calls the base setup first, then chooses drive mode when the panel's user data is
// "drive_canopen_python". Resetting m_firstPropertyAnswer makes the next ScriptFileName answer
// connect the edit and file-change signals.
bool ZorContentPythonEditor::setupZorPanel(const QPersistentModelIndex &index,
                                           ZorAbstractDomModel *model)
{
    const bool bound = ZorPanel::setupZorPanel(index, model);
    m_drive = panelUserData() == QLatin1String("drive_canopen_python");
    m_firstPropertyAnswer = true;

    // A toolbar from an earlier setup is deleted before the new one is built.
    delete m_toolBar;
    // Text under the icons where the panel is wide enough, the icons alone
    // where it is not: every action stays in sight.
    m_toolBar = new ZorFitToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    if (m_drive)
        setupDrivePanel(m_toolBar);
    else
        setupAutomationPanel(m_toolBar);

    // The file actions follow the mode's own actions on the same bar.
    for (QAction *action : {actionNew, actionOpen, actionSave, actionSaveAs, actionLocation})
        m_toolBar->addAction(action);
    // Made only once, on the script document, so setting the panel up again does not attach a
    // second highlighter.
    if (!m_highlighter)
        m_highlighter = new ZorPythonSyntaxHighlighter(m_script->document());
    // The answers come back through processIn to handlePropertyAnswer, which loads the file or
    // moves an embedded script into one.
    sendGuiMsg(ZorMessage(KM_GETPROPERTY, KS_REQUEST, QStringLiteral("Script")));
    sendGuiMsg(ZorMessage(KM_GETPROPERTY, KS_REQUEST, QStringLiteral("ScriptFileName")));
    return bound;
}

// While a download runs, the script and the drive's other commands wait.
void ZorContentPythonEditor::lockForDownload(bool busy)
{
    for (QAction *action : {actionNew, actionOpen, actionSave, actionSaveAs, actionCompile, actionStartScript,
                            actionStopScript, actionCheckStatus})
        action->setEnabled(!busy);
}

// Drive mode puts its toolbar in grid row 0 and binds F7 by slot name. The removed pages are only
// taken out of the tab widgets: they remain children of the panel, so their member pointers stay
// valid.
void ZorContentPythonEditor::setupDrivePanel(QToolBar *bar)
{
    static_cast<QGridLayout *>(layout())->addWidget(bar, 0, 0);
    for (QAction *action : {actionCompile, actionDownload, actionStartScript, actionStopScript,
                            actionCheckStatus})
        bar->addAction(action);
    addShortcut(QKeySequence(Qt::Key_F7), SLOT(actionDownloadTriggered()));
    connect(actionDownload, &QAction::toggled, this, &ZorContentPythonEditor::lockForDownload);
    for (QWidget *page : {m_tabStdOut, m_tabStdErr, m_tabMessages})
        m_outputTabs->removeTab(m_outputTabs->indexOf(page));
    m_scriptTabs->removeTab(m_scriptTabs->indexOf(m_tabExternalScripts));
    m_scriptTabs->setCurrentIndex(0);
    m_outputTabs->setCurrentIndex(0);
}

// Automation mode puts its toolbar in grid row 2 and binds F5 to Play and Esc to Stop.
void ZorContentPythonEditor::setupAutomationPanel(QToolBar *bar)
{
    static_cast<QGridLayout *>(layout())->addWidget(bar, 2, 0, 1, 2);
    for (QAction *action : {actionPlay, actionStop, actionListen, actionRecord})
        bar->addAction(action);
    addShortcut(QKeySequence(Qt::Key_F5), SLOT(playShortcut()));
    addShortcut(QKeySequence(Qt::Key_Escape), SLOT(on_actionStop_triggered()));
    for (QWidget *page : {m_tabCompiler, m_tabDownload})
        m_outputTabs->removeTab(m_outputTabs->indexOf(page));
    // Keeps Play, the run buttons, Record, Stop and the script's read-only state in line with
    // whether a script runs.
    connect(actionPlay, &QAction::toggled, this, [this](bool running) {
        actionPlay->setEnabled(!running);
        for (QPushButton *run : qAsConst(m_runButtons))
            run->setEnabled(!running);
        actionRecord->setEnabled(!running);
        actionStop->setEnabled(running);
        setScriptTextReadOnly(running);
    });
    // toggled fires only on a change, so checking Play and then unchecking it forces one call of
    // the handler above with false, whatever the earlier state, and sets the idle states.
    actionPlay->setChecked(true);
    actionPlay->setChecked(false);
    actionStop->setChecked(true);
    actionListen->setChecked(false);
    actionRecord->setChecked(false);
    // Asks for ExternalScript0 to ExternalScript4; answers fill the rows the user has not typed
    // in.
    for (int row = 0; row < ExternalScripts; ++row)
        sendGuiMsg(ZorMessage(KM_GETPROPERTY, KS_REQUEST, QStringLiteral("ExternalScript%1").arg(row)));
}

QString ZorContentPythonEditor::commitPanelSettings()
{
    // Typing goes into the file first: the project packs that file, and
    // asks about it, right after this.
    saveTypingNow();
    // The path goes back to the module only when one is set.
    QString path = scriptPath();
    if (!path.isEmpty()) {
        // Stored relative to the project's folder where it lies there.
        ZorApplServices::makeRelativeToWorkingDir(path);
        sendGuiMsg(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("ScriptFileName=") + path));
    }
    if (!m_drive) {
        // All five rows are sent, empty ones as well; clearing the typed set afterwards lets later
        // property answers update the fields again.
        for (int row = 0; row < ExternalScripts; ++row)
            sendGuiMsg(ZorMessage(KM_SETPROPERTY, KS_REQUEST,
                                  QStringLiteral("ExternalScript%1=%2")
                                      .arg(row)
                                      .arg(m_externalPaths.at(row)->text())));
        m_typedExternalPaths.clear();
    }
    return QString();
}

QString ZorContentPythonEditor::scriptPath() const
{
    // The path field is the only store of the current file path; showPath writes it.
    return m_path->text();
}

QString ZorContentPythonEditor::defaultFileName() const
{
    // File name used when the module gives no path and for a new script, resolved against the
    // working directory by the callers.
    return m_drive ? QStringLiteral("DriveScript.py") : QStringLiteral("AutomationScript.py");
}

QString ZorContentPythonEditor::freeScriptPath(const QString &script) const
{
    // Another module's script moved there before is never overwritten:
    // "AutomationScript1.py", "AutomationScript2.py", ... are tried next.
    const QString name = defaultFileName();
    // The base is the name up to its last dot, so "AutomationScript.py" yields "AutomationScript".
    const QString base = name.left(name.lastIndexOf(QLatin1Char('.')));
    // n = 0 tries the plain name; each later n tries base plus n plus ".py". A path is taken when
    // no file is there, or when the file there is readable and holds this exact script. For
    // example, if AutomationScript.py holds another text and AutomationScript1.py is missing, the
    // result is the working-directory path of AutomationScript1.py.
    for (int n = 0;; ++n) {
        const QString path =
            absolutePath(n == 0 ? name : QStringLiteral("%1%2.py").arg(base).arg(n));
        bool readable = false;
        const QString text = readFileText(path, &readable);
        if (!QFileInfo::exists(path) || (readable && text == script))
            return path;
    }
}

QString ZorContentPythonEditor::absolutePath(const QString &given)
{
    // Surrounding spaces are dropped, and an empty input stays empty so callers can test for no
    // path.
    QString path = given.trimmed();
    if (path.isEmpty())
        return path;
    ZorApplServices::makeAbsoluteToWorkingDir(path);
    // absoluteFilePath leaves an absolute path as it is, and cleanPath folds "." and ".." parts,
    // so "sub/../a.py" under /proj becomes "/proj/a.py"; the path compares as equal with
    // scriptPath.
    return QDir::cleanPath(QDir(ZorApplServices::workingDir()).absoluteFilePath(path));
}

// --- messages from the module ---------------------------------------------------

void ZorContentPythonEditor::processIn(const ZorMessage &msg)
{
    const int type = msg.msgType();
    const int state = msg.msgState();
    // Statuses and info texts count both as unsolicited info and as answers.
    const bool infoOrAnswer = state == KS_INFO || state == KS_ANSWER;
    switch (type) {
    case KM_STATUS:
        if (!infoOrAnswer)
            return;
        // The flag is cleared before setState, so the status that starts the refresh is the first
        // one that setState applies fully.
        if (m_refreshPending && m_refreshClock.elapsed() > RefreshAfterMs) {
            m_refreshPending = false;
            sendGuiMsg(ZorMessage(KM_INFOTEXT, KS_REQUEST));
            sendGuiMsg(ZorMessage(KM_STATUS, KS_REQUEST));
        }
        setState(msg.data().toInt());
        return;
    case KM_AUTOMATION_SNIFFER_MSG:
        // Sniffer traces are shown only in automation mode, which has the messages tab.
        if (state == KS_INFO && !m_drive)
            appendTrace(msg.data().toString());
        return;
    case KM_SCRIPT_MSG:
        if (state != KS_INFO)
            return;
        // Drive mode logs script messages on the download tab; automation mode splits them into
        // StdOut and StdErr.
        if (m_drive)
            appendLogText(m_download, msg.data().toString(), true);
        else
            appendScriptOutput(msg.data().toString());
        return;
    case KM_INFOTEXT:
        if (!infoOrAnswer)
            return;
        m_state->setText(msg.data().toString());
        if (m_drive)
            appendLogText(m_download, msg.data().toString(), true);
        return;
    case KM_GETPROPERTY:
    case KM_SETPROPERTY:
        // Requests of either property type are skipped; every other state is parsed as
        // "key=value".
        if (state != KS_REQUEST)
            handlePropertyAnswer(msg.data().toString());
        return;
    default:
        return;
    }
}

void ZorContentPythonEditor::handlePropertyAnswer(const QString &text)
{
    // The split is at the first '=', so a value may itself contain '='; a text without any '=' is
    // ignored.
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq < 0)
        return;
    const QString key = text.left(eq).trimmed();
    const QString value = text.mid(eq + 1).trimmed();

    // A file (or the embedded script) is put into the editor: typing not
    // yet written goes first into the file it was typed for.
    const bool reloads = key == QLatin1String("ScriptFileName")
                             ? value.isEmpty() || absolutePath(value).compare(scriptPath(), Qt::CaseInsensitive) != 0
                             : key == QLatin1String("Script") && !value.isEmpty();
    if (reloads)
        saveTypingNow();
    if (key == QLatin1String("ScriptFileName")) {
        // With no file name, the default file is used. If it cannot be read, the editor's text is
        // written there and loaded, so the file exists and can be watched.
        if (value.isEmpty()) {
            // A script moved out of "Script" just now is shown already.
            if (scriptPath().isEmpty())
                showPath(absolutePath(defaultFileName()));
            unwatch();
            if (!loadFile(scriptPath(), false, false)) {
                saveFile(scriptPath(), false, m_script->toPlainText());
                loadFile(scriptPath(), false, false);
            }
            watch();
        } else if (absolutePath(value).compare(scriptPath(), Qt::CaseInsensitive) != 0) {
            unwatch();
            // A file that is not there (yet) is still the script's file:
            // what is typed goes there.
            if (!loadFile(value, false, false))
                showPath(absolutePath(value));
            watch();
        }
        // The edit and file-change signals are connected only after the first file is in place, so
        // the loads above do not start the save timer. UniqueConnection keeps a repeated setup
        // from connecting twice.
        if (m_firstPropertyAnswer) {
            m_firstPropertyAnswer = false;
            connect(m_script, &QPlainTextEdit::textChanged, this,
                    &ZorContentPythonEditor::scriptTextChanged, Qt::UniqueConnection);
            connect(m_watcher, &QFileSystemWatcher::fileChanged, this,
                    &ZorContentPythonEditor::scriptFileModified, Qt::UniqueConnection);
        }
        return;
    }
    // An embedded script is moved into a free file, shown without being marked modified, and the
    // module is told to clear Script and store the file's path relative to the working directory,
    // so later setups only load the file.
    if (key == QLatin1String("Script")) {
        if (value.isEmpty())
            return;
        // The whole text, not trimmed: the script as it was stored.
        const QString script = text.mid(eq + 1);
        unwatch();
        showPath(freeScriptPath(script));
        saveFile(scriptPath(), false, script);
        m_suppressTextChange = true;
        m_script->setPlainText(script);
        m_script->document()->setModified(false);
        m_suppressTextChange = false;
        watch();
        sendGuiMsg(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("Script=")));
        QString stored = scriptPath();
        ZorApplServices::makeRelativeToWorkingDir(stored);
        sendGuiMsg(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("ScriptFileName=") + stored));
        return;
    }
    if (!m_drive && key.startsWith(QLatin1String("ExternalScript"))) {
        bool ok = false;
        // The row number follows the 14 characters of "ExternalScript": "ExternalScript3" gives
        // row 3. Non-numbers, rows out of range and rows the user typed in are left alone.
        const int row = key.mid(int(qstrlen("ExternalScript"))).toInt(&ok);
        if (ok && row >= 0 && row < ExternalScripts && !m_typedExternalPaths.contains(row))
            m_externalPaths.at(row)->setText(value);
    }
}

// --- files -------------------------------------------------------------------------

QString ZorContentPythonEditor::readFileText(const QString &path, bool *ok) const
{
    // ok reports only whether the file opened; an unreadable file gives an empty string, so
    // callers check ok to tell it from an empty file.
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly | QIODevice::Text);
    if (ok)
        *ok = opened;
    return opened ? PythonRuntime::scriptText(file.readAll()) : QString();
}

void ZorContentPythonEditor::showPath(const QString &path)
{
    m_path->setText(path);
}

// Replaces all watched files with the current script. A missing file cannot be watched, so callers
// call this again after a save that may have created the file.
void ZorContentPythonEditor::watch()
{
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    const QString path = scriptPath();
    if (!path.isEmpty() && QFileInfo::exists(path))
        m_watcher->addPath(path);
}

// Callers wrap their own writes in unwatch and watch so the watcher does not report them.
void ZorContentPythonEditor::unwatch()
{
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
}

void ZorContentPythonEditor::warn(const QString &text)
{
    ZorQuestionBox::warn(this, tr(EditorTitle), text);
}

// m_suppressTextChange is set around the load, and cleared on each way out, so putting the text in
// does not start the silent save. On success the path is shown, the document is unmodified,
// m_fileTextSeen holds the text, and a pending save is dropped. Unless noBackup is set, the text
// is also written to path plus ".bak"; reloads of outside changes pass noBackup so that copy stays
// as it was.
bool ZorContentPythonEditor::loadFile(const QString &given, bool showErrors, bool noBackup)
{
    m_suppressTextChange = true;
    const QString path = absolutePath(given);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        m_suppressTextChange = false;
        if (showErrors)
            warn(tr("Cannot read file %1:\n%2.").arg(path, file.errorString()));
        return false;
    }
    QString text;
    {
        WaitCursor wait;
        text = PythonRuntime::scriptText(file.readAll());
        m_script->setPlainText(text);
    }
    showPath(path);
    m_script->document()->setModified(false);
    m_fileTextSeen = text;
    m_fileTextKnown = true;
    m_silentSave->stop();
    if (!noBackup) {
        QFile backup(path + QStringLiteral(".bak"));
        if (backup.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
            backup.write(text.toUtf8());
    }
    m_suppressTextChange = false;
    return true;
}

bool ZorContentPythonEditor::saveFile(const QString &given, bool showErrors, const QString &givenText)
{
    const QString path = absolutePath(given);
    // An empty givenText means the editor's current text.
    const QString text = givenText.isEmpty() ? m_script->toPlainText() : givenText;
    const QByteArray bytes = text.toUtf8();
    QFile file(path);
    // A file that holds this text already is left as it is: a start (which
    // saves first) or a save of what was not changed is no change of the
    // project's files.
    const bool holdsIt = !path.isEmpty() && file.open(QIODevice::ReadOnly | QIODevice::Text) && file.readAll() == bytes;
    // Closed so the same QFile can be opened again for writing.
    file.close();
    // Fails on an empty path or a file that cannot be opened for writing, unless the file already
    // holds the text and nothing needs writing.
    if (!holdsIt && (path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))) {
        if (showErrors)
            warn(tr("Cannot write file %1:\n%2.").arg(path, file.errorString()));
        return false;
    }
    bool ok = true;
    // Noted before the write: the change notice it causes is the editor's own.
    m_fileTextSeen = text;
    m_fileTextKnown = true;
    if (!holdsIt) {
        WaitCursor wait;
        // The write counts as done only if every byte was written, the flush succeeded and closing
        // reported no error.
        ok = file.write(bytes) == bytes.size() && file.flush();
        file.close();
        ok = ok && file.error() == QFileDevice::NoError;
    }
    // The path is shown and the document marked unmodified whatever the outcome; the return value
    // carries the result.
    showPath(path);
    m_script->document()->setModified(false);
    if (!ok && showErrors)
        warn(tr("Cannot write to file %1:\n%2.").arg(path, file.errorString()));
    return ok;
}

// --- editing and the two timers ----------------------------------------------------

void ZorContentPythonEditor::scriptTextChanged()
{
    if (m_suppressTextChange)
        return;
    m_state->setText(tr("Script modified..."));
    m_silentSave->start();
}

void ZorContentPythonEditor::silentSave()
{
    // An outside change waits for its reload, which asks what to keep.
    if (m_silentReload->isActive() || scriptPath().isEmpty())
        return;
    // Errors stay silent here; a failed save leaves the state text at "Script modified...".
    if (saveFile(scriptPath(), false)) {
        m_state->setText(tr("Changes saved"));
        startRefreshTime();
    }
    // Written anew by an editor that replaces the file: watch the new one.
    watch();
}

// Saves at once only when a silent save is pending, that is when there is typing not yet written.
void ZorContentPythonEditor::saveTypingNow()
{
    if (!m_silentSave->isActive())
        return;
    m_silentSave->stop();
    silentSave();
}

// Handles the watcher's fileChanged signal. A readable file whose text equals the last text seen
// is the editor's own write, or no change, and is ignored. Anything else, even an unreadable file,
// starts the reload timer, so a burst of outside writes leads to one reload.
void ZorContentPythonEditor::scriptFileModified()
{
    const QString path = scriptPath();
    bool readable = false;
    const QString text = readFileText(path, &readable);
    // Replaced files drop out of the watcher.
    if (readable && !m_watcher->files().contains(path))
        m_watcher->addPath(path);
    if (readable && m_fileTextKnown && text == m_fileTextSeen)
        return;
    m_silentReload->start();
}

// Runs when the reload timer fires, so that timer is no longer active and silentSave here is not
// held back. Unreadable or unchanged files are ignored.
void ZorContentPythonEditor::silentReloadExternalChanges()
{
    const QString path = scriptPath();
    bool readable = false;
    const QString text = readFileText(path, &readable);
    if (!readable || (m_fileTextKnown && text == m_fileTextSeen))
        return;
    // Unsaved edits exist when the document is modified or a silent save is pending; only then is
    // the user asked.
    if (m_script->document()->isModified() || m_silentSave->isActive()) {
        if (!ZorQuestionBox::confirm(this, tr(EditorTitle),
                                     tr("The script file %1 was changed by another program.\n"
                                        "Reload it and discard your unsaved changes?")
                                         .arg(path))) {
            // The edits stay, and are saved over the outside change.
            m_silentSave->stop();
            silentSave();
            return;
        }
    }
    m_silentSave->stop();
    // noBackup keeps the .bak file from the last load that made one.
    if (loadFile(path, false, true)) {
        m_state->setText(tr("Script modified by external editor"));
        startRefreshTime();
    }
    // An editor that replaces the file drops it from the watcher, so it is added again.
    watch();
}

void ZorContentPythonEditor::followWorkingDir(const QString &previous, const QString &current)
{
    // An empty result means the script does not lie below the previous directory, and the path
    // stays as it is.
    const QString relative = ZorWorkingDir::relativeBelow(scriptPath(), previous);
    if (relative.isEmpty())
        return;
    unwatch();
    // The relative part is rebuilt under the new directory: current "/new" and relative "sub/a.py"
    // give "/new/sub/a.py".
    showPath(QDir::cleanPath(current + QLatin1Char('/') + relative));
    watch();
    // Typing not yet written goes to the new file. A file there that holds
    // another text (one of that name the save did not replace) is what the
    // project runs now: it comes in as an outside change does.
    bool readable = false;
    const QString text = readFileText(scriptPath(), &readable);
    if (readable && m_fileTextKnown && text != m_fileTextSeen)
        m_silentReload->start();
}

void ZorContentPythonEditor::startRefreshTime()
{
    // processIn uses the flag and the clock to request info text and status again once
    // RefreshAfterMs has passed.
    m_refreshPending = true;
    m_refreshClock.start();
}

// --- status ------------------------------------------------------------------------

void ZorContentPythonEditor::setState(int status)
{
    // Repeats of the last status are ignored; m_lastStatus is -1 while a refresh is pending, so
    // the next status always gets through.
    if (status == m_lastStatus)
        return;
    if (m_drive) {
        const bool wasDownloading = m_lastStatus == DriveDownloadBusy;
        // Leaving DriveDownloadBusy: Download is unchecked with its signals blocked and the
        // commands are unlocked directly. For example, 1100 followed by 0 unchecks Download,
        // unlocks, starts any pending download and then asks for the script status.
        if (wasDownloading) {
            const QSignalBlocker block(actionDownload);
            actionDownload->setChecked(status == DriveDownloadBusy);
            lockForDownload(status == DriveDownloadBusy);
        }
        // Status 0 completes a download that on_actionDownload_triggered deferred after asking the
        // drive to stop.
        if (status == 0) {
            if (m_downloadPending) {
                m_downloadPending = false;
                compileAndDownload();
            }
            if (wasDownloading)
                on_actionCheckStatus_triggered();
        } else if (status != DriveDownloadBusy && wasDownloading) {
            on_actionCheckStatus_triggered();
        }
    } else {
        // In automation mode any status from 1 to 9999 counts as running, and the toggled handler
        // then locks the editor.
        const bool running = status >= 1 && status <= 9999;
        actionPlay->setChecked(running);
        actionStop->setChecked(!running);
    }
    // While a refresh is pending the style is left as it is and the status is forgotten, so it is
    // applied once the refresh request has been sent.
    if (m_refreshPending) {
        m_lastStatus = -1;
        return;
    }
    m_state->setStyleSheet(statusStyleSheet(status));
    m_lastStatus = status;
}

// --- automation ----------------------------------------------------------------------

void ZorContentPythonEditor::on_actionPlay_triggered()
{
    if (m_drive)
        return;
    // Pressed, the action is checked (and locked) until the module reports.
    actionPlay->setChecked(true);
    actionStop->setChecked(false);
    unwatch();
    // Errors are shown; the watcher is paused so this write is not reported as an outside change.
    const bool saved = saveFile(scriptPath(), true);
    watch();
    if (!saved) {
        actionPlay->setChecked(false);
        actionStop->setChecked(true);
        return;
    }
    m_silentSave->stop();
    // appendScriptOutput selects error lines in the editor only when this path resolves to the
    // script shown.
    m_runningScriptPath = scriptPath();
    watchStopKey();
    actionRecord->setChecked(false);
    m_stdOut->clear();
    m_stdErr->clear();
    m_messages->clear();
    // The request is "1," followed by the absolute path of the script.
    sendGuiMsg(ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, QStringLiteral("1,") + scriptPath()));
    m_scriptTabs->setCurrentWidget(m_tabMainScript);
    m_outputTabs->setCurrentWidget(m_tabStdOut);
}

void ZorContentPythonEditor::watchStopKey()
{
    // Esc stops the script wherever the focus is; Play stays checked while
    // the module reports it running.
    ZorStopKey::watch(this, [this] { return actionPlay->isChecked(); },
                            [this] { on_actionStop_triggered(); }, ZorStopKey::WithinWindowStop);
}

void ZorContentPythonEditor::on_actionStop_triggered()
{
    // Drive mode has no Esc binding to this slot, and sends nothing here.
    if (!m_drive)
        sendGuiMsg(ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, QStringLiteral("0")));
}

void ZorContentPythonEditor::runExternalScript(int row)
{
    if (row < 0 || row >= ExternalScripts)
        return;
    // The path is sent as typed, trimmed, and is not resolved against the working directory.
    const QString path = m_externalPaths.at(row)->text().trimmed();
    if (path.isEmpty())
        return;
    m_runningScriptPath = path;
    watchStopKey();
    sendGuiMsg(ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, QStringLiteral("1,") + path));
    m_outputTabs->setCurrentWidget(m_tabStdOut);
}

void ZorContentPythonEditor::chooseExternalScriptPath(int row)
{
    if (row < 0 || row >= ExternalScripts)
        return;
    QString path = askOpenFileName(tr("External Script %1").arg(row + 1),
                                   m_externalPaths.at(row)->text(), tr("Python Script File (*.py)"));
    if (path.isEmpty())
        return;
    // Stored relative to the working directory where possible, and marked as typed so property
    // answers do not overwrite it before commitPanelSettings.
    ZorApplServices::makeRelativeToWorkingDir(path);
    m_externalPaths.at(row)->setText(path);
    m_typedExternalPaths.insert(row);
}

void ZorContentPythonEditor::on_actionListen_triggered(bool on)
{
    // The checked state is sent as the message data, switching the sniffer on or off.
    sendGuiMsg(ZorMessage(KM_SNIFFER_SET, KS_REQUEST, on));
    if (on)
        m_outputTabs->setCurrentWidget(m_tabMessages);
}

void ZorContentPythonEditor::on_actionRecord_triggered(bool on)
{
    if (!on)
        return;
    // Recording reads the sniffer traces in appendTrace, so Listen is switched on too. setChecked
    // does not emit triggered, hence the direct call. Turning Record off leaves Listen as it is.
    actionListen->setChecked(true);
    on_actionListen_triggered(true);
}

void ZorContentPythonEditor::on_pushButtonClear_clicked()
{
    m_messages->clear();
}

void ZorContentPythonEditor::setScriptTextReadOnly(bool on)
{
    m_script->setPalette(on ? m_readOnlyPalette : m_normalPalette);
    m_script->setReadOnly(on);
}

void ZorContentPythonEditor::selectScriptLine(int line)
{
    // line counts from 1, block numbers from 0; 0, negative lines or lines past the end give an
    // invalid block and nothing is selected.
    const QTextBlock block = m_script->document()->findBlockByNumber(line - 1);
    if (!block.isValid())
        return;
    QTextCursor cursor(block);
    // Selects the whole line, from its start to its end.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    m_script->setTextCursor(cursor);
}

void ZorContentPythonEditor::appendScriptOutput(const QString &data)
{
    const int comma = data.indexOf(QLatin1Char(','));
    const int line = data.left(qMax(comma, 0)).toInt();
    const QString rest = comma < 0 ? data : data.mid(comma + 1);
    const int colon = rest.indexOf(QLatin1Char(':'));
    if (rest.startsWith(QLatin1String("StdOut:"))) {
        appendLogText(m_stdOut, rest.mid(colon + 1), false);
    } else if (rest.startsWith(QLatin1String("StdErr:"))) {
        appendLogText(m_stdErr, rest.mid(colon + 1), false);
        if (line != 0 && absolutePath(m_runningScriptPath) == scriptPath()) {
            selectScriptLine(line);
            m_outputTabs->setCurrentWidget(m_tabStdErr);
        }
    }
}

void ZorContentPythonEditor::appendTrace(const QString &line)
{
    // With the box checked, lines containing "KM_STATUS:" are skipped in the view but still pass
    // to recording.
    if (!(m_hideInfo->isChecked() && line.contains(QLatin1String("KM_STATUS:"))))
        appendLogText(m_messages, line, true);
    if (!actionRecord->isChecked())
        return;
    // Only the part after " -> " is recorded, and only when it contains KS_REQUEST; a trailing ':'
    // is dropped and newlines become "\n", so "X KS_REQUEST:" becomes ret = ZorSendMsg(":X
    // KS_REQUEST", "b").
    const int arrow = line.indexOf(QLatin1String(" -> "));
    if (arrow < 0)
        return;
    QString request = line.mid(arrow + 4);
    if (!request.contains(QLatin1String("KS_REQUEST")))
        return;
    if (request.endsWith(QLatin1Char(':')))
        request.chop(1);
    request.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    // Recorded lines are typing like any other: saved a second later.
    QTextCursor cursor(m_script->document());
    cursor.movePosition(QTextCursor::End);
    // The call always starts on a line of its own.
    if (!m_script->document()->isEmpty() && !m_script->toPlainText().endsWith(QLatin1Char('\n')))
        cursor.insertText(QStringLiteral("\n"));
    cursor.insertText(QStringLiteral("ret = ZorSendMsg(\":%1\", \"b\")\n").arg(request));
}

// --- drive -----------------------------------------------------------------------------

void ZorContentPythonEditor::on_actionCompile_triggered()
{
    // The watcher is paused because scriptSaved may write the file.
    m_state->clear();
    unwatch();
    if (scriptSaved())
        compileStep();
    watch();
}

bool ZorContentPythonEditor::compileStep()
{
    m_compiler->clear();
    m_outputTabs->setCurrentWidget(m_tabCompiler);
    // Cleared first, so a failed compile leaves no image path and success needs both the result
    // and a path.
    m_compiledImagePath.clear();
    QString block;
    bool compiled = false;
    {
        WaitCursor wait;
        PythonRuntime runtime;
        // The interpreter each run of the image creator is a process of.
        block += QStringLiteral("\nPython '%1' DLL Loader: %2%3\n")
                     .arg(runtime.libraryName(),
                          runtime.isLoaded() ? QStringLiteral("Success") : QStringLiteral("Error"),
                          runtime.interpreterPath().isEmpty() ? QString()
                                                              : QStringLiteral(" (%1)").arg(runtime.interpreterPath()));
        if (runtime.isLoaded()) {
            QString library;
            QString error;
            compiled = runtime.compileScriptImage(scriptPath(), m_compiledImagePath, library, error);
            block += QStringLiteral("\nPyMite image creator library %1\n").arg(library);
            // A positive error line from the compile is selected in the editor.
            if (runtime.errorLine() > 0)
                selectScriptLine(runtime.errorLine());
            if (!runtime.stdOutText().isEmpty())
                block += QStringLiteral("Python output:\n%1\n").arg(runtime.stdOutText());
            if (!runtime.stdErrText().isEmpty())
                block += QStringLiteral("\nPython error:\n%1\n").arg(runtime.stdErrText());
            if (!error.isEmpty())
                block += QStringLiteral("\nImage creator error: %1\n").arg(error);
        }
    }
    appendLogText(m_compiler, block, false);
    const bool ok = compiled && !m_compiledImagePath.isEmpty();
    if (ok) {
        appendLogText(m_compiler, tr("Python image file creator: OK"), true);
        m_state->setText(tr("Python Compile OK"));
        // The status set here gives the state field its style; startRefreshTime then has the
        // module's status and info text asked for again later.
        setState(1);
    } else {
        appendLogText(m_compiler, tr("Python image file creator: ERROR (see details above)"), true);
        m_state->setText(tr("Python Compile Error"));
        setState(2000);
    }
    startRefreshTime();
    return ok;
}

bool ZorContentPythonEditor::scriptSaved()
{
    // Pending edits are saved with errors shown; a failed save stops the caller.
    if (m_script->document()->isModified() || m_silentSave->isActive()) {
        if (!saveFile(scriptPath(), true))
            return false;
        m_silentSave->stop();
    }
    // When no file exists at the path, the open dialog is offered; the result is true whenever the
    // path field is not empty afterwards.
    if (!scriptPath().isEmpty() && QFileInfo::exists(scriptPath()))
        return true;
    on_actionOpen_triggered();
    return !scriptPath().isEmpty();
}

void ZorContentPythonEditor::on_actionDownload_triggered(bool on)
{
    // Unchecking ends the download and stops the drive.
    if (!on) {
        downloadOff();
        return;
    }
    if (!scriptSaved()) {
        m_downloadPending = false;
        // The save failed: Download is unchecked without emitting toggled, so the commands are not
        // unlocked or locked again.
        const QSignalBlocker block(actionDownload);
        actionDownload->setChecked(false);
        return;
    }
    // A drive at status 0 compiles and downloads now; otherwise it is asked to stop and setState
    // finishes the job when status 0 arrives.
    if (m_lastStatus == 0) {
        compileAndDownload();
    } else {
        sendGuiMsg(ZorMessage(KM_DRIVE_STOP, KS_REQUEST));
        m_downloadPending = true;
    }
}

void ZorContentPythonEditor::downloadOff()
{
    m_downloadPending = false;
    // Not blocked: toggled reaches lockForDownload(false). setChecked does not emit triggered, so
    // this slot is not entered again.
    actionDownload->setChecked(false);
    sendGuiMsg(ZorMessage(KM_DRIVE_STOP, KS_REQUEST));
}

void ZorContentPythonEditor::actionDownloadTriggered()
{
    // trigger flips the checked state, so F7 during a download ends it.
    if (actionDownload->isEnabled())
        actionDownload->trigger();
}

void ZorContentPythonEditor::compileAndDownload()
{
    // A failed compile ends the download the same way as unchecking it does.
    if (!compileStep()) {
        downloadOff();
        return;
    }
    m_download->clear();
    appendLogText(m_download,
                  tr("Downloading compiled script file: %1")
                      .arg(m_compiledImagePath.mid(m_compiledImagePath.lastIndexOf(QLatin1Char('/')) + 1)),
                  true);
    m_outputTabs->setCurrentWidget(m_tabDownload);
    sendGuiMsg(ZorMessage(KM_DRIVE_DOWNLOAD_START, KS_REQUEST, QStringLiteral("s,") + m_compiledImagePath));
}

void ZorContentPythonEditor::on_actionStartScript_triggered()
{
    // The drive commands send 1 to start, 0 to stop and -1 for the status.
    sendGuiMsg(ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, 1));
}

void ZorContentPythonEditor::on_actionStopScript_triggered()
{
    sendGuiMsg(ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, 0));
}

void ZorContentPythonEditor::on_actionCheckStatus_triggered()
{
    m_outputTabs->setCurrentWidget(m_tabDownload);
    // The answer is logged on the download tab, which is brought to the front.
    sendGuiMsg(ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, -1));
}

// --- shared actions ----------------------------------------------------------------------

void ZorContentPythonEditor::on_actionNew_triggered()
{
    // Pending typing and a pending reload are both dropped. The text is cleared with the suppress
    // flag set, so nothing is written until the user types in the new, default-named file.
    if (!ZorQuestionBox::confirm(this, tr("New Script"),
                                 tr("Any unsaved changes will be lost. Are you sure?")))
        return;
    unwatch();
    m_silentSave->stop();
    m_silentReload->stop();
    showPath(absolutePath(defaultFileName()));
    m_suppressTextChange = true;
    m_script->clear();
    m_suppressTextChange = false;
    watch();
}

void ZorContentPythonEditor::on_actionOpen_triggered()
{
    const QString path =
        askOpenFileName(tr("Open Script"), scriptPath(), tr("Python Script File (*.py)"));
    if (path.isEmpty())
        return;
    unwatch();
    // Errors are shown, and a .bak copy is written.
    loadFile(path, true, false);
    watch();
}

void ZorContentPythonEditor::on_actionSave_triggered(bool showErrors)
{
    unwatch();
    // The pending silent save is stopped only after a successful write.
    if (saveFile(scriptPath(), showErrors))
        m_silentSave->stop();
    watch();
}

void ZorContentPythonEditor::on_actionSave_triggered()
{
    on_actionSave_triggered(true);
}

void ZorContentPythonEditor::on_actionSaveAs_triggered()
{
    const QString path =
        askSaveFileName(tr("Save Script"), absolutePath(scriptPath()), tr("Script Files (*.py)"));
    if (path.isEmpty())
        return;
    unwatch();
    // The chosen path becomes the script's path; later saves and the watcher follow it.
    if (saveFile(path, true))
        m_silentSave->stop();
    watch();
}

void ZorContentPythonEditor::on_actionLocation_triggered()
{
    // Opens the project's working directory, not the folder of the script file.
    QDesktopServices::openUrl(QUrl::fromLocalFile(ZorApplServices::workingDir()));
}
