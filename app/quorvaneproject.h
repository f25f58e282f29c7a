// The project of the running program.
//
// QuorvaneProject holds the project document in its tree model (ZorDomModel),
// the registry of module kinds, the module host (a thread of its own that
// creates, links and deletes the modules) and the open panels. Modules and
// panels are kept in ordered maps keyed by the persistent model index of
// their tree element; only the children of the project module (depth 1) have
// modules, and the panel of an element deeper down (such as a drive's setup
// page below the drive) is bound to its parent's module.
//
// Every structural change of the tree (load, add, remove, rename) has the
// host rebuild the modules: missing ones are created, orphaned ones deleted,
// masters and slaves linked. The GUI thread waits for each host action; one
// that outlasts the host's time-out (20000 ms) is reported and waited for
// further, so that the module map is never read while the host writes it.
//
// A panel is bound to its module by queued message signals: panel msgOut to
// module slaveIn and module slaveOut to panel msgIn (masterIn/masterOut for a
// panel whose usesSlavePort() is false). With the user setting "DebugMode"
// above 1, every panel and module message also goes into the message log
// "zormessages".
//
// Files: a project is a ".zorpro" file (UTF-8 XML), or a ".zorzip" or
// ".zortpl" archive of the folder that holds it. A packed project is unpacked
// into QuorvaneTemp/zorproj_temp_<UUID>/<name>/ below the system temporary
// folder and worked on there until it is closed. Packing copies the project
// folder to a staging folder of the same kind first, so the user's own files
// are never renamed or deleted, and replaces the archive only with a complete
// one. Only such "zorproj_temp_*" folders are ever removed as temporary.
//
// The project tracks unsaved changes: adding, removing, renaming (paste and
// cut included), property and panel-document writes and panel visibility
// changes set the modified flag; loading and saving clear it.
// askSaveChanges() is the question the main window asks before a project is
// left (New, Open, closing the window, exit).
#pragma once

#include "zorapplfiles.h"
#include "zordebuglog.h"
#include "zorhostedproject.h"
#include "zormessage.h"
#include "zorregistry.h"
#include "zorsavableproject.h"

#include <QDomDocument>
#include <QMap>
#include <QModelIndex>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class ZorDomModel;
class ZorModule;
class ZorModulesHost;
class ZorOwedStopPayer;
class QTimer;
class ZorPanel;
class QWidget;

class QuorvaneProject : public QObject, public ZorHostedProject, public ZorSavableProject
{
    Q_OBJECT
public:
    using ModuleMap = ZorModuleMap;
    using PanelMap = QMap<QPersistentModelIndex, QPointer<ZorPanel>>;

    explicit QuorvaneProject(QObject *parent = nullptr);
    ~QuorvaneProject() override;

    // The current tree model; never null.
    ZorDomModel *model() const;

    // --- module tree
    // Installs a parsed project document; false (the old model stays) when
    // it has no project root. Clears the modified flag.
    bool loadDocument(const QDomDocument &document);
    // Has the host build the modules of the current tree.
    void rebuildModules();
    // Inserts a module of `type` (a copy of `templateElement`, else of the
    // project's template for the type, else of the built-in default element)
    // under `parent` (invalid: the project module). `propertiesXml` is
    // appended to the copy; `newLabel` receives the label the module got.
    // A module that would nest the project deeper than a project file may
    // hold (the file could not be opened again) is refused, nothing
    // changed, with the reason in `refusal`.
    bool addModule(const QString &type, const QString &label = QString(),
                   const QString &description = QString(),
                   const QModelIndex &parent = QModelIndex(),
                   const QString &propertiesXml = QString(),
                   const QDomElement &templateElement = QDomElement(),
                   QString *newLabel = nullptr, QString *refusal = nullptr);
    // Arguments as in the app-control command "removemodule".
    bool removeModule(const QString &label, const QString &type, const QModelIndex &index);
    bool renameModule(const QString &text, const QModelIndex &index, QString *result = nullptr);
    // Deletes panels and modules and leaves an empty project. A packed
    // project's temporary folder goes with it, unless keepUnsavedFolder()
    // was called and the folder holds files made since the last save.
    // A close asked while one is under way (from the window's events while
    // it waits for scripts) does nothing: the one under way ends it.
    void close();
    // True while a close or a rebuild waits for scripts to end (see
    // letScriptsEnd): the window then takes input, but neither a new
    // project nor the window's end may come between (the window refuses
    // the one and carries the other out once the wait is over).
    bool isWaitingForScripts() const { return m_scriptWaits > 0; }
    // True while either that or a removal waits for the stops of the drives
    // of the modules that go (see stopModulesThatGo), in the same way.
    bool isWaiting() const { return m_scriptWaits > 0 || m_stopWaits > 0; }
    // For a way out that asks nothing (the end signals): the close keeps a
    // packed project's temporary folder that holds files made since the
    // last save, and names it in standard error, instead of removing it.
    void keepUnsavedFolder() { m_keepUnsavedFolder = true; }

    // --- panels
    // A new panel for the element, bound to its module; null for an element
    // without type, a type without panel, or when binding fails.
    ZorPanel *createPanel(const QModelIndex &index);
    bool bindPanel(ZorPanel *panel, const QModelIndex &index);
    // The elements whose "panelVisible" is "1" (all with `all`), root first,
    // then each child followed by its own children.
    QList<QPersistentModelIndex> visiblePanelIndexes(bool all) const;
    // Asks every open panel to write its settings into the document; the
    // objections, one per line, go to `errorText`. True when none objected.
    bool checkPanelsBeforeSave(QString &errorText);
    // Deletes every module (their threads end, adapters and files close)
    // and leaves panels and document as they are: for a process that must
    // end at once, when its window can no longer be shown.
    void stopModules();
    // The way out of the program and of the project (the window's close,
    // the end signals, the session's end, a lost display): stopAll(), then
    // the drives are waited for, as long as their own stops may take (at
    // least 2 s): those that moved (running, or
    // busy starting or stopping), those whose last stop failed (they may
    // still be enabled: they send their stop sequence again), and every
    // idle CANopen drive module until it has answered the stop (it looks
    // whether another master enabled its drive, and stops it then). An LSS
    // configuration under way at a gateway is left to end first, for as
    // long as its own time-outs allow. The log names as stopped the drives
    // that moved or failed and reported their stop, and those of them that
    // did not as not stopped, each once (a later way out does not name
    // again a drive that the one before named and that still has not
    // stopped), and then what a drive's stop says it left on the drive (a
    // download stopped, an LSS change let end). Returns the labels of the
    // drives that moved or whose stop had failed. What it names (a drive
    // not stopped, and why) goes to `named` as well, a line each.
    QStringList stopMovingDrives(QStringList *named = nullptr);
    // stopMovingDrives() for an end that cannot wait for the GUI thread (its
    // window does not answer): callable from any thread, also once the
    // project is gone (it then reaches nothing), it stops the drives of the
    // modules the last host action left (none while one runs) and returns
    // whether it reached any. A stop of drives by the window meanwhile waits
    // for it to finish, and the other way round.
    std::function<bool()> drivesStopWithoutWindow();
    // The one stop of every stop command (Esc, F12 and Stop Drives in the
    // tool bar and the File menu) and of the way out: every automation
    // script first, then every CANopen gateway drops the interviews it
    // holds (ZorModCanOpenGateway::cancelEverywhere), then every send
    // sequence stops, then every drive; it does not wait.
    void stopAll();

    // --- modules and panels of the current tree (GUI thread)
    ModuleMap modules() const;
    ZorModule *moduleOf(const QModelIndex &index) const;
    PanelMap openPanels() const { return m_openPanels; }
    // The index of the module an element's panel is bound to: none for the
    // root, the element itself at depth 1, its parent deeper down.
    static QModelIndex moduleIndexFor(const QModelIndex &index);
    // Deletes the panels of elements that have gone and drops them from
    // the map.
    void dropDeadPanels();

    // --- registry
    // The program's kinds are registered by the constructor. Further kinds
    // (tests, extensions) may be added before a project is loaded; a key that
    // is taken keeps its creator (false).
    bool registerModuleCreator(const QString &key, const ZorRegistry::ModuleCreator &creator);
    bool registerPanelCreator(const QString &key, ZorRegistry::PanelCreator creator);
    const ZorRegistry::ModuleCreators &moduleCreators() const { return m_moduleCreators; }
    const ZorRegistry::PanelCreators &panelCreators() const { return m_panelCreators; }

    // --- user level and GUI mode
    int userLevel() const;
    void setUserLevel(int level);
    void setGuiMode(int mode);
    bool hasAccess(const QModelIndex &index) const;
    // Label of a module row; a row two or more levels down is named
    // "<parent label> - <label>".
    static QString displayName(const QModelIndex &index);
    static QString moduleType(const QModelIndex &index);

    // --- files
    // Suffix tests, without regard to case: ".zorzip", ".zortpl", either.
    static bool isZipName(const QString &name);
    static bool isTemplateName(const QString &name);
    static bool isPackedName(const QString &name);

    // The ".zorpro" file that is read and written (for a packed project its
    // unpacked copy in the temporary folder) and the archive the project
    // came from or is packed to (empty for a plain project).
    QString projectFile() const { return m_projectFile; }
    QString packedFile() const { return m_packedFile; }
    void setPaths(const QString &projectFile, const QString &packedFile);
    void clearPaths();
    bool isCompressed() const { return !m_packedFile.isEmpty(); }
    bool isTemplate() const { return isTemplateName(m_packedFile); }

    // Closes the current project and loads the file; a packed file is
    // unpacked into a temporary folder first. On failure the project is left
    // empty and `errorText` says why (empty for an empty file name).
    bool load(const QString &fileName, QString &errorText);
    // Writes the project to `fileName` (".zorpro", or packed for ".zorzip"
    // and ".zortpl"). `keepPaths` saves a copy; otherwise the saved file
    // becomes the project's file. Open panels are asked first; their
    // objections stop the save. On failure the paths stay as they were.
    // A packed project saved as ".zorpro" puts its files beside the new
    // file; files of the same name already there are replaced only when the
    // user agrees (ZorQuestionBox), else nothing is written. A plain project
    // saved into another folder takes along the files it names by a path
    // relative to its folder (device descriptions, scripts, recordings, the
    // "QML" folder of its operator screens), asking the same way before it
    // replaces a different file; those it names outside its folder
    // ("../x.xdd") stay behind and are listed in filesLeftBehind().
    bool save(const QString &fileName, QString &errorText, bool keepPaths = false);
    // What the last save could not take along (paths as the project names
    // them); empty when it took everything.
    QStringList filesLeftBehind() const { return m_filesLeftBehind; }
    // The paths, relative to the project's folder, of the files and folders
    // that the project names and that lie there; those that climb out of the
    // folder go to `outside`.
    QStringList referencedFiles(QStringList *outside = nullptr) const;
    // A copy for the runtime generator: save() keeping the project's paths.
    bool saveCopy(const QString &fileName, QString &errorText) override
    {
        return save(fileName, errorText, true);
    }
    // Asks every open panel to store its state and push pending settings to
    // its module, and waits until those settings are in the document.
    // `updateInfo` also records the modification in "projectinfo".
    bool prepareSave(QString &errorText, bool updateInfo);
    // Unpacks the archive into `folder` (empty: a new folder
    // QuorvaneTemp/zorproj_temp_<UUID>/<archive base name> below the system
    // temporary folder; `folder` then receives "zorproj_temp_<UUID>").
    // Returns the unpacked project file, named after the archive, or empty.
    QString extractProject(const QString &archive, QString &folder);
    // Packs the folder of `projectFile` into `packedTarget`, with the project
    // file named after the target. The folder is copied to a staging folder
    // below the system temporary folder first, so the user's files are
    // neither renamed nor deleted, and the target is replaced only by a
    // complete archive. `newProjectFile` receives the name the project file
    // takes: renamed after the target inside a temporary project folder,
    // unchanged elsewhere. With `keepStagedCopy` the staging folder stays as
    // the temporary folder of a packed project, laid out as an unpacked one
    // (QuorvaneTemp/zorproj_temp_<UUID>/<target base name>), and
    // `newProjectFile` is the project file there.
    bool saveCompressed(const QString &projectFile, const QString &packedTarget,
                        QString &newProjectFile, QString &errorText, bool keepStagedCopy = false);

    // Why `module` placed below `parent` would nest the project deeper than
    // a project file may hold; empty when it fits.
    static QString nestingRefusal(const QDomNode &parent, const QDomElement &module);
    // Why the project as it stands would be written as a file that cannot
    // be opened again (nested too deeply); empty when it can be.
    QString savedNestingRefusal() const;

    // Project values: the text of a child element of the root element.
    static QString readProjectValue(ZorDomModel *model, const QString &key);
    QString projectValue(const QString &key) const;
    void setProjectValue(const QString &key, const QString &value);
    // "projectinfo": "created <info>[, modified <info>]", or a text whose
    // first comma-separated part is "noupdate" (then never changed).
    QString projectInfo() const;
    void updateProjectInfo();
    // "guistate": the main window's layout of each GUI mode, stored as
    // hexadecimal text: the normal mode's (0) as the value's text, which is
    // all that files of one layout hold, each other mode's beside it, so
    // that a save in one mode never takes another mode's layout.
    void setGuiState(const QByteArray &state, int guiMode = 0);
    QByteArray guiState(int guiMode = 0) const;

    // This user's "QuorvaneTemp" folder (ZorApplServices::tempFolderPath).
    static QString tempRoot();
    // Removes the unpacking folder of a packed project's file: the
    // "zorproj_temp_*" folder two levels above `path`, and only when that
    // folder lies directly in tempRoot(). False for any other path.
    static bool removeTempFolder(const QString &path);
    // True when the path lies in such an unpacking folder.
    static bool isTempProjectPath(const QString &path);

    // How long prepareSave waits for modules to take pending settings
    // (default 5000 ms).
    void setSettleTimeout(int ms) { m_settleTimeoutMs = ms; }

    // --- unsaved changes
    bool isModified() const { return m_modified; }
    void setModified(bool modified);
    // Called after the project has been written to a file.
    void markSaved() { setModified(false); }
    // The question before the project is left. True when the caller may go
    // on: nothing unsaved, Discard, or Save and `save` succeeded. Cancel, a
    // closed box and a failed save keep the project (false). The open
    // panels first hand over what the user changed in them and did not
    // store yet (tables, fields a panel keeps until a save), so that such a
    // change is asked about too; what a panel hands over unchanged is no
    // edit. Files made or changed in a packed project's temporary folder
    // since it was unpacked or last saved are a change too: they go with
    // the folder unless the project is saved.
    // A typed value that a panel refuses to hand over is said first, with
    // a choice: Discard goes on without it, Cancel keeps the project (and
    // the value where it was typed).
    bool askSaveChanges(QWidget *parent, const std::function<bool()> &save);
    static QString unsavedChangesTitle();
    static QString unsavedChangesText();
    // The question about refused typed values, one sentence each.
    static QString notTakenText(const QStringList &refusals);
    // The way out that asks nothing (an end signal): the open panels hand
    // over what the user typed (what they keep in files of their own is
    // written); the log names each value refused and says so when the
    // project has changes that are not saved.
    void handOverWithoutQuestions();

    // What the module host reads, in its own thread, while the project waits
    // for it: the model, the module table, the module map (which the host
    // fills) and the main window (the project's parent) for app control.
    QAbstractItemModel *hostModel() const override;
    const ZorModuleRegistry &hostModuleRegistry() const override { return m_moduleCreators; }
    ZorModuleMap &hostModuleMap() override { return m_modules; }
    QObject *hostAppControlReceiver() const override { return parent(); }
    ZorModulesHost *modulesHost() const;

    // The message log (debug mode above 1), else null.
    ZorDebugLog *messageLog() const { return m_messageLog.data(); }

signals:
    void modelChanged();
    void userLevelChanged(int level);
    void layoutChanged();
    void projectPathChanged(const QString &projectFile, const QString &packedFile);
    void prepareToClose();
    void modifiedChanged(bool modified);
    // A wait for scripts to end (isWaitingForScripts) begins, and is over.
    void scriptsWaitBegun();
    void scriptsWaitOver();
    // A removal waits for the stops of the drives that go (isWaiting), and
    // why; and it is over.
    void stopsWaitBegun(const QString &why);
    void stopsWaitOver();
    // A removal, a new project or another project opened left drives that
    // may still be enabled: their stops were cut or failed (as standard
    // error says too), one line each, for the window to show.
    void drivesNotStopped(const QString &lines);
    // What the program said of the stops owed to drives that no module
    // holds (paid, failed, still owed), one line, for the window's status.
    void owedStopsSaid(const QString &line);

public slots:
    // Hands the message to every module, as if from its master.
    void broadcast(const ZorMessage &msg);
    // Hands dropped text to the element's open panel as KM_DROP_DATA.
    void textDropped(const QModelIndex &index, const QString &text);

private:
    // Sends every automation module of `modules` its script stop (queued,
    // ahead of any drive stop sent after it).
    void stopScripts(const QList<ZorModule *> &modules) const;
    // stopAll() of `modules` with the drives' stop given.
    void stopAll(const ZorMessage &driveStop, const QList<ZorModule *> &modules) const;
    // broadcast() to `modules`; any thread.
    void broadcastTo(const QList<ZorModule *> &modules, const ZorMessage &msg) const;
    // stopMovingDrives() of `modules`, under the end stop's mutex.
    QStringList stopDrivesOf(const QList<ZorModule *> &modules, QStringList *named = nullptr);
    // The CAN interface modules among `modules`.
    static QList<ZorModule *> interfacesOf(const QList<ZorModule *> &modules);
    // The stops owed to drives no module holds, on interfaces that reach
    // their buses, are paid (again: also those that failed there); every
    // stop still owed is named ("node 3 (CAN1)") on standard error and to
    // the window. Any thread (the stops of drives on the way out).
    QStringList payOwedStops(const QList<ZorModule *> &modules, bool again);
    void registerCreators();
    void installModel(ZorDomModel *model);
    void performHostAction(int action);
    // Before a rebuild deletes the modules of removed elements: their
    // drives are stopped, their open CAN interfaces closed (which stops the
    // drives enabled behind them), and waited for as long as the drives'
    // own stops may take (at least 3 s), in an event loop of this thread
    // that says why (stopsWaitBegun): the window goes on taking input (a
    // stop key among it), but no edit of the tree, new project or end
    // comes between. What the wait cuts, or a stop that failed, is named on
    // standard error and for the window (drivesNotStopped).
    void stopModulesThatGo();
    // True (with why) while an edit of the tree must wait: a rebuild or a
    // close is under way (it may wait for scripts or drives, taking input).
    bool editRefused(QString *why) const;
    // The automation modules among `modules` whose threads run are stopped
    // (their scripts are raised the stop) and waited for, each at most its
    // stop bound, in an event loop of this thread: the window goes on
    // taking input, and nothing waits on the interpreter lock. The host's
    // stop of such a module afterwards waits only for what is left of its
    // bound (ZorModule::stop), and leaves a script in a call it cannot
    // leave running.
    void letScriptsEnd(const QList<ZorModule *> &modules);
    void logModuleMessages();
    void documentEdited();
    // Both take what is still typed into a panel first (ZorPanel::
    // commitTypedInput); a refused value is an objection to the save.
    bool askPanels(QString &errorText);
    // What the user changed in the open panels into the document (their
    // objections are left to the save itself). Returns the typed values
    // refused, each named with its panel; with `dropRefused` they are
    // dropped (ZorPanel::Refused::Dropped), else kept where they were typed.
    QStringList commitOpenPanels(bool dropRefused);
    void settlePendingWrites();
    // Writes the project file's text (ZorXmlText) to `path`.
    bool writeDocument(const QString &path, const QByteArray &text) const;
    // A packed project lives in its temporary folder until it is packed
    // again: what the user makes there (traces, recordings, a script the
    // editor writes) goes with the folder unless it is saved. The folder's
    // files (relative path -> size and time written), as they were when
    // unpacked or last packed, tell whether there is such work to ask
    // about.
    using FolderState = QMap<QString, QPair<qint64, qint64>>;
    FolderState folderState() const;
    // Remembers the folder as it is now (nothing for a plain project).
    void keepFolderState();
    // True when the temporary folder of a packed project holds other files
    // than when it was unpacked or last packed.
    bool folderChanged() const;
    bool packedToPlain(const QString &fileName, const QByteArray &text, QString &errorText);
    bool takeReferencedFiles(const QString &targetDir, QString &errorText);
    // Asks whether the listed files (relative to `folder`) may be replaced.
    bool confirmReplacing(const QString &folder, const QStringList &files) const;
    // Copies `files` (paths below sourceDir) to the same places below
    // targetDir; those in `replacing` (their texts) replace different files
    // there only when the user agrees, else nothing is copied.
    bool copyFilesAsked(const QString &sourceDir, const QString &targetDir,
                        const std::vector<ZorApplServices::TreePath> &files, const QStringList &replacing,
                        QString &errorText) const;

    PanelMap m_openPanels;
    ModuleMap m_modules;
    ZorRegistry::ModuleCreators m_moduleCreators;
    ZorRegistry::PanelCreators m_panelCreators;
    QPointer<ZorModulesHost> m_modulesHost;
    QPointer<ZorDomModel> m_model;
    QString m_projectFile;
    QString m_packedFile;
    QPointer<ZorDebugLog> m_messageLog;
    // The drives the last way out named as not stopped (under the end
    // stop's mutex).
    QList<QPointer<ZorModule>> m_drivesNotStopped;
    // The modules as the last host action left them, for a stop of drives
    // from another thread; the stops of drives on the way out take turns
    // under its mutex. The project leaves it as it goes.
    struct EndStop
    {
        std::mutex mutex;
        QList<ZorModule *> modules;
        QuorvaneProject *project = nullptr;
    };
    std::shared_ptr<EndStop> m_endStop;
    // Pays the stops owed to drives whose modules went, looked for while
    // there are any (m_owedStopsLook).
    ZorOwedStopPayer *m_owedStops = nullptr;
    QTimer *m_owedStopsLook = nullptr;
    bool m_modified = false;
    bool m_watchFolder = false;
    FolderState m_keptFolder;
    bool m_keepUnsavedFolder = false;
    int m_scriptWaits = 0;
    int m_stopWaits = 0;
    bool m_rebuilding = false;
    bool m_closing = false;
    bool m_destroying = false;
    int m_settleTimeoutMs = 5000;
    QStringList m_filesLeftBehind;
};
