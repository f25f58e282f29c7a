// The Python editor: the script file kept in step with the editor (silent
// save, backups, outside changes, typing never lost), macro recording,
// script output, drive compilation and download, and the automation panel
// running scripts on a real automation module.
#include "pythonruntime.h"
#include "testdommodel.h"
#include "zorapplfiles.h"
#include "zorcontentpythoneditor.h"
#include "zormodautomation.h"
#include "zorquestionbox.h"
#include "zortest.h"
#include "zortestutil.h"

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include <memory>

// Each test builds a new panel inside a new temporary working folder. init and cleanup create and
// tear down the members below, so no test sees another test's files, captured messages or question
// replies.
class TestPythonEditor : public QObject
{
    Q_OBJECT

    QString savedDir;
    // Made the current folder in init, so relative names such as job.py land in it, as the
    // scriptPath checks confirm. Reset in cleanup only after the previous current folder is
    // restored.
    std::unique_ptr<QTemporaryDir> work;
    // The module table the panel is bound to. It is owned here and deleted in cleanup after the
    // panel.
    TestDomModel *model = nullptr;
    ZorContentPythonEditor *panel = nullptr;
    // Every message the panel emits through msgOut, in order. sentData filters it by type.
    QList<ZorMessage> sent;
    // Questions the panel put through the question-box hook, in order. Tests that expect no dialog
    // check that it is empty.
    QList<ZorQuestionBox::Question> asked;
    // The reply the hook gives to every question. init resets it to No, which the outside-change
    // test shows keeps the user's typing.
    QMessageBox::StandardButton answer = QMessageBox::No;

    // Absolute path of a name inside the work folder, the same form the panel reports through
    // scriptPath.
    QString path(const QString &name) const { return work->filePath(name); }
    // Looks up an editor by object name; findChild gives null when no child has that name.
    QPlainTextEdit *view(const char *name) const { return panel->findChild<QPlainTextEdit *>(name); }
    QPlainTextEdit *script() const { return view("plainTextEditScript"); }
    QLineEdit *stateLine() const { return panel->findChild<QLineEdit *>("lineEditState"); }
    QAction *action(const char *name) const { return panel->findChild<QAction *>(name); }
    // Object name of the output page now in front, for example tabStdErr once a StdErr line has
    // arrived.
    QString currentOutputTab() const
    {
        return panel->findChild<QTabWidget *>("tabWidgetOutput")->currentWidget()->objectName();
    }
    // Data texts of requests of one type, with answers and infos dropped. For example, after
    // Record, KM_SNIFFER_SET gives the list {"true"}.
    QStringList sentData(int type) const
    {
        QStringList data;
        for (const ZorMessage &m : sent)
            if (m.msgType() == type && m.msgState() == KS_REQUEST)
                data << m.data().toString();
        return data;
    }
    // Feeds the panel a Name=value property answer as if its module had replied to one of its
    // KM_GETPROPERTY requests.
    void answerProperty(const QString &text)
    {
        panel->msgIn(ZorMessage(KM_GETPROPERTY, KS_ANSWER, text));
    }
    // A panel of that type, bound and given its script file.
    void makePanel(const QString &type, const QString &fileProperty)
    {
        // The module must be in the model before setupZorPanel looks it up by the name Py.
        model->addModule(type, "Py");
        panel = new ZorContentPythonEditor;
        // Connected before setup, so the property requests that setup sends are captured in sent.
        connect(panel, &ZorPanel::msgOut, this, [this](const ZorMessage &m) { sent << m; });
        QVERIFY(panel->setupZorPanel(model->moduleIndex("Py"), model));
        // The embedded script answer comes first and empty, so the file-name answer that follows
        // alone decides the file shown. An empty fileProperty leads to the default file, as
        // theTwoPanels checks.
        answerProperty("Script=");
        answerProperty("ScriptFileName=" + fileProperty);
    }
    void type(const QString &text)
    {
        // Moves the cursor to the end first, so the text is appended after the loaded script
        // rather than inserted where the cursor was left.
        QTextCursor cursor = script()->textCursor();
        cursor.movePosition(QTextCursor::End);
        script()->setTextCursor(cursor);
        script()->insertPlainText(text);
    }
    // Reads the file as UTF-8, so comparisons are made against the exact text the panel wrote.
    static QString fileText(const QString &file) { return QString::fromUtf8(ZorTest::readFile(file)); }

private slots:
    void init()
    {
        ZorMessage::registerMetaType();
        // Kept so cleanup can restore it, because the current folder is process-wide and would
        // otherwise carry over into later tests.
        savedDir = QDir::currentPath();
        work.reset(new QTemporaryDir);
        // Each test gets its own current folder, so default and relative script files never
        // collide between tests.
        QVERIFY(QDir::setCurrent(work->path()));
        model = new TestDomModel;
        sent.clear();
        asked.clear();
        answer = QMessageBox::No;
        // Replaces the modal question box so no dialog blocks the test. Each question is recorded
        // and answered with the current value of answer.
        ZorQuestionBox::setHook([this](const ZorQuestionBox::Question &q) {
            asked << q;
            return answer;
        });
    }
    void cleanup()
    {
        // The panel is deleted before the model it is bound to.
        delete panel;
        panel = nullptr;
        delete model;
        // Clears the hook, whose lambda captures this test object.
        ZorQuestionBox::setHook({});
        // driveCompileAndDownload points the runtime at its own lib folder, and that QTemporaryDir
        // is already gone by now, so the setting is reset here.
        PythonRuntime::setPythonLibDir(QString());
        // The previous current folder is restored before the temporary folder is removed, so a
        // deleted folder is never left current.
        QDir::setCurrent(savedDir);
        work.reset();
    }

    // One row per panel type, giving the exact order of its toolbar actions, its output pages and
    // the file it makes when no name is set.
    void theTwoPanels_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<QStringList>("outputTabs");
        QTest::addColumn<QString>("defaultFile");
        QTest::newRow("automation")
            << "automation_python"
            << QStringList({"actionPlay", "actionStop", "actionListen", "actionRecord", "actionNew",
                            "actionOpen", "actionSave", "actionSaveAs", "actionLocation"})
            << QStringList({"tabStdOut", "tabStdErr", "tabMessages"}) << "AutomationScript.py";
        QTest::newRow("drive")
            << "drive_canopen_python"
            << QStringList({"actionCompile", "actionDownload", "actionStartScript",
                            "actionStopScript", "actionCheckStatus", "actionNew", "actionOpen",
                            "actionSave", "actionSaveAs", "actionLocation"})
            << QStringList({"tabCompiler", "tabDownload"}) << "DriveScript.py";
    }
    void theTwoPanels()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, tools);
        QFETCH(QStringList, outputTabs);
        QFETCH(QString, defaultFile);
        // An empty file property starts the default-file path checked below.
        makePanel(type, QString());
        QStringList names;
        for (QAction *a : panel->findChild<QToolBar *>("toolBar")->actions())
            names << a->objectName();
        QCOMPARE(names, tools);
        auto *tabs = panel->findChild<QTabWidget *>("tabWidgetOutput");
        QStringList pages;
        for (int i = 0; i < tabs->count(); ++i)
            pages << tabs->widget(i)->objectName();
        QCOMPARE(pages, outputTabs);
        // Without a file property the default file is made and shown.
        QCOMPARE(panel->scriptPath(), path(defaultFile));
        QVERIFY(QFileInfo::exists(path(defaultFile)));
        const QStringList asks = sentData(KM_GETPROPERTY);
        // Only the automation panel asks for ExternalScript4; both panels ask for ScriptFileName.
        QCOMPARE(asks.contains("ExternalScript4"), type == "automation_python");
        QVERIFY(asks.contains("ScriptFileName"));
    }

    // An embedded script moves into the default file, and the module is
    // told to forget it; a default file that holds another module's script
    // is left alone.
    void anEmbeddedScriptMovesIntoAFile()
    {
        // AutomationScript.py already holds another module's text, so the embedded script has to
        // go to the next free name, AutomationScript1.py.
        QVERIFY(ZorTest::writeFile(path("AutomationScript.py"), "print('other module')\n"));
        model->addModule("automation_python", "Py");
        panel = new ZorContentPythonEditor;
        connect(panel, &ZorPanel::msgOut, this, [this](const ZorMessage &m) { sent << m; });
        QVERIFY(panel->setupZorPanel(model->moduleIndex("Py"), model));
        // A non-empty Script followed by an empty ScriptFileName is the case where the embedded
        // text is moved into a file.
        answerProperty("Script=print('kept')\n");
        answerProperty("ScriptFileName=");
        QCOMPARE(fileText(path("AutomationScript1.py")), QStringLiteral("print('kept')\n"));
        QCOMPARE(fileText(path("AutomationScript.py")), QStringLiteral("print('other module')\n"));
        QCOMPARE(script()->toPlainText(), QStringLiteral("print('kept')\n"));
        // Two set-property requests go to the module, in this order: Script= empties its embedded
        // copy, then the new file name is set.
        QCOMPARE(sentData(KM_SETPROPERTY),
                 QStringList({"Script=", "ScriptFileName=AutomationScript1.py"}));
    }

    void typingIsSavedASecondLater()
    {
        QVERIFY(ZorTest::writeFile(path("job.py"), "x = 1\n"));
        makePanel("automation_python", "job.py");
        QCOMPARE(script()->toPlainText(), QStringLiteral("x = 1\n"));
        type("y = 2\n");
        // The state line changes at once, while the file keeps its old text until the save timer
        // fires.
        QCOMPARE(stateLine()->text(), QStringLiteral("Script modified..."));
        QVERIFY(panel->silentSaveTimer()->isActive());
        QCOMPARE(fileText(path("job.py")), QStringLiteral("x = 1\n"));
        // QTRY polls for up to five seconds, which is longer than the save delay, so the written
        // text is seen once the timer has run.
        QTRY_COMPARE(fileText(path("job.py")), QStringLiteral("x = 1\ny = 2\n"));
        QCOMPARE(stateLine()->text(), QStringLiteral("Changes saved"));
        // Its own save is no outside change.
        QTest::qWait(200);
        // 200 ms after its own write the reload timer is still idle, the text is unchanged and no
        // question was asked, so the panel did not take its own save for an outside change.
        QVERIFY(!panel->silentReloadTimer()->isActive());
        QCOMPARE(script()->toPlainText(), QStringLiteral("x = 1\ny = 2\n"));
        QVERIFY(asked.isEmpty());
    }

    // The module naming another file for the script (a peer's change, or
    // its reload): typing not yet written goes into the file it was typed
    // for before the other file is shown.
    void anotherFileTakesTheEditorOnlyAfterTheTypingIsWritten()
    {
        QVERIFY(ZorTest::writeFile(path("job.py"), "x = 1\n"));
        QVERIFY(ZorTest::writeFile(path("other.py"), "other\n"));
        makePanel("automation_python", "job.py");
        type("y = 2\n");
        // The new name arrives while the typing is still waiting in the save timer.
        answerProperty("ScriptFileName=other.py");
        QCOMPARE(script()->toPlainText(), QStringLiteral("other\n"));
        // The waiting typing went into job.py, the file it was typed for, and other.py keeps its
        // own text.
        QCOMPARE(fileText(path("job.py")), QStringLiteral("x = 1\ny = 2\n"));
        QCOMPARE(fileText(path("other.py")), QStringLiteral("other\n"));
    }

    // A path the user types (or chooses) for an external script stays when
    // the module's path for it arrives meanwhile, and a save hands it over.
    void typedExternalPathOutlivesAnArrivingOne()
    {
        makePanel("automation_python", "job.py");
        auto *field = panel->findChild<QLineEdit *>("lineEditExternalScript1");
        // Focus lets keyClicks reach the field as a user's edit.
        field->setFocus();
        QTest::keyClicks(field, "mine.py");
        // Both a property answer and a peer's KS_INFO set-property arrive after the edit. The
        // field keeps mine.py through both.
        answerProperty("ExternalScript1=stored.py");
        panel->msgIn(ZorMessage(KM_SETPROPERTY, KS_INFO, "ExternalScript1=peer.py"));
        QCOMPARE(field->text(), QStringLiteral("mine.py"));
        // Cleared so that only the messages sent by the commit are inspected.
        sent.clear();
        panel->commitPanelSettings();
        QVERIFY(sentData(KM_SETPROPERTY).contains("ExternalScript1=mine.py"));
        // Handed over: the module's paths show again.
        answerProperty("ExternalScript1=later.py");
        // After the hand-over, a later answer replaces the field's text again.
        QCOMPARE(field->text(), QStringLiteral("later.py"));
    }

    // The project saved into another folder (its files taken along): the
    // editor then shows and writes the copy the saved project names, and
    // typing not yet written goes there. A file of that name there that
    // holds another text comes in as an outside change.
    void theScriptFollowsTheProjectToItsNewFolder()
    {
        // Three files named job.py: the original, the moved project's copy with the same text, and
        // one in an unrelated folder with different text.
        QVERIFY(ZorTest::writeFile(path("job.py"), "x = 1\n"));
        QVERIFY(ZorTest::writeFile(path("moved/job.py"), "x = 1\n"));
        QVERIFY(ZorTest::writeFile(path("other/job.py"), "other\n"));
        makePanel("automation_python", "job.py");
        type("y = 2\n");
        // Setting the working directory to the moved project file changes scriptPath at once to
        // the copy with the same name there.
        ZorApplServices::setWorkingDir(path("moved/Moved.zorpro"));
        QCOMPARE(panel->scriptPath(), path("moved/job.py"));
        // The waiting typing lands in the moved copy, while the original file stays as it was.
        QTRY_COMPARE(fileText(path("moved/job.py")), QStringLiteral("x = 1\ny = 2\n"));
        QCOMPARE(fileText(path("job.py")), QStringLiteral("x = 1\n"));

        // The second folder's job.py holds other text. The earlier typing was already written, so
        // that text is taken in without a question.
        ZorApplServices::setWorkingDir(path("other/Other.zorpro"));
        QCOMPARE(panel->scriptPath(), path("other/job.py"));
        QTRY_COMPARE(script()->toPlainText(), QStringLiteral("other\n"));
        // Moving away leaves the previous copy with everything that was written to it.
        QCOMPARE(fileText(path("moved/job.py")), QStringLiteral("x = 1\ny = 2\n"));
        QVERIFY(asked.isEmpty());
    }

    void aBackupOnLoadButNotOnReload()
    {
        QVERIFY(ZorTest::writeFile(path("job.py"), "first\n"));
        makePanel("automation_python", "job.py");
        // Loading the file writes a .bak copy beside it that holds the loaded text.
        QCOMPARE(fileText(path("job.py.bak")), QStringLiteral("first\n"));
        // Removed so the check below can show that a reload makes no new backup.
        QVERIFY(QFile::remove(path("job.py.bak")));

        QVERIFY(ZorTest::writeFile(path("job.py"), "changed outside\n"));
        // QTRY waits for the panel to notice the outside write. Nothing had been typed, so the new
        // text is taken without asking.
        QTRY_COMPARE(script()->toPlainText(), QStringLiteral("changed outside\n"));
        QCOMPARE(stateLine()->text(), QStringLiteral("Script modified by external editor"));
        QVERIFY(!QFileInfo::exists(path("job.py.bak")));
        // The reloaded text counts as unmodified, so no silent save writes it back.
        QVERIFY(!script()->document()->isModified());
        QVERIFY(asked.isEmpty());
    }

    // An outside change while the user's typing is not saved yet: the
    // user decides, and by default the typing stays (and is saved).
    void anOutsideChangeNeverTakesUnsavedTyping_data()
    {
        // reply is what the hook answers (No keeps the typing, Yes takes the file's text). kept is
        // the text that both the editor and the file must end with.
        QTest::addColumn<int>("reply");
        QTest::addColumn<QString>("kept");
        QTest::newRow("keep my typing") << int(QMessageBox::No) << "mine\n";
        QTest::newRow("take theirs") << int(QMessageBox::Yes) << "theirs\n";
    }
    void anOutsideChangeNeverTakesUnsavedTyping()
    {
        QFETCH(int, reply);
        QFETCH(QString, kept);
        QVERIFY(ZorTest::writeFile(path("job.py"), ""));
        makePanel("automation_python", "job.py");
        answer = QMessageBox::StandardButton(reply);
        type("mine\n");
        QVERIFY(ZorTest::writeFile(path("job.py"), "theirs\n"));
        // The outside write is noticed while the typed text has not been saved yet.
        QTRY_VERIFY(panel->silentReloadTimer()->isActive());
        // Exactly one question is asked, and its text names the file.
        QTRY_COMPARE(asked.size(), 1);
        QVERIFY(asked.first().text.contains(path("job.py")));
        QCOMPARE(script()->toPlainText(), kept);
        // With No, the typing is then saved over the outside text. With Yes, the file keeps the
        // outside text.
        QTRY_COMPARE(fileText(path("job.py")), kept);
        // Waits past another save-and-reload cycle. The panel's own save must not raise a second
        // question or change the text.
        QTest::qWait(1200);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(script()->toPlainText(), kept);
    }

    void macroRecording()
    {
        makePanel("automation_python", "macro.py");
        // Triggering Record also switches Listen on and sends KM_SNIFFER_SET with true, as the
        // next two checks show.
        action("actionRecord")->trigger();
        QVERIFY(action("actionListen")->isChecked());
        QCOMPARE(sentData(KM_SNIFFER_SET), QStringList({"true"}));
        // With this box checked, the status info line of the trace is left out of the messages
        // view.
        panel->findChild<QCheckBox *>("checkBoxHideInfoMsg")->setChecked(true);

        // Sniffer lines arrive as origin, arrow, then type:state:data. Here the three GUI requests
        // become ZorSendMsg calls, while the drive's answer and status info do not. For example,
        // KM_SETPROPERTY:KS_REQUEST:Note=a followed by a newline and b becomes a call whose text
        // holds the escaped form Note=a\nb.
        const QStringList trace = {
            "GUI -> KM_DRIVE_START:KS_REQUEST:",
            "Drive2 <- KM_DRIVE_START:KS_ANSWER:",
            "GUI -> KM_SETPROPERTY:KS_REQUEST:Note=a\nb",
            "GUI -> KM_STATUS:KS_REQUEST:",
            "Drive2 -> KM_STATUS:KS_INFO:5"};
        for (const QString &line : trace)
            panel->msgIn(ZorMessage(KM_AUTOMATION_SNIFFER_MSG, KS_INFO, line));
        QCOMPARE(script()->toPlainText(),
                 QStringLiteral("ret = ZorSendMsg(\":KM_DRIVE_START:KS_REQUEST\", \"b\")\n"
                                "ret = ZorSendMsg(\":KM_SETPROPERTY:KS_REQUEST:Note=a\\nb\", \"b\")\n"
                                "ret = ZorSendMsg(\":KM_STATUS:KS_REQUEST\", \"b\")\n"));
        // Status lines are recorded but not shown.
        const QString shown = view("plainTextEditMessages")->toPlainText();
        QVERIFY(shown.contains("KM_DRIVE_START:KS_ANSWER"));
        QVERIFY(!shown.contains("KM_STATUS"));
        // Recorded lines are saved like typing.
        QTRY_VERIFY(fileText(path("macro.py")).contains("KM_DRIVE_START"));
    }

    void scriptOutputAndTheErrorLine()
    {
        QVERIFY(ZorTest::writeFile(path("job.py"), "a = 1\nb = 2\nc = d\n"));
        makePanel("automation_python", "job.py");
        action("actionPlay")->trigger();
        // Play sends KM_SCRIPT_CONTROL with 1 and the absolute script path.
        QCOMPARE(sentData(KM_SCRIPT_CONTROL), QStringList({"1," + path("job.py")}));
        // While the script runs, Play is disabled and the editor is read-only.
        QVERIFY(!action("actionPlay")->isEnabled());
        QVERIFY(script()->isReadOnly());

        panel->msgIn(ZorMessage(KM_SCRIPT_MSG, KS_INFO, "0,StdOut:hello"));
        panel->msgIn(ZorMessage(KM_SCRIPT_MSG, KS_INFO, "3,StdErr:NameError: name 'd'"));
        QCOMPARE(view("plainTextEditStdOut")->toPlainText(), QStringLiteral("hello"));
        QCOMPARE(view("plainTextEditStdErr")->toPlainText(), QStringLiteral("NameError: name 'd'"));
        QCOMPARE(script()->textCursor().selectedText(), QStringLiteral("c = d"));
        QCOMPARE(currentOutputTab(), QStringLiteral("tabStdErr"));

        // After a KM_STATUS info with 10000, Play and editing come back.
        panel->msgIn(ZorMessage(KM_STATUS, KS_INFO, 10000));
        QVERIFY(action("actionPlay")->isEnabled());
        QVERIFY(!script()->isReadOnly());

        // An error of another file leaves the editor alone.
        panel->findChild<QLineEdit *>("lineEditExternalScript0")->setText("other.py");
        // pushButtonRun1 runs the path typed into lineEditExternalScript0 and sends 1,other.py.
        panel->findChild<QPushButton *>("pushButtonRun1")->click();
        QCOMPARE(sentData(KM_SCRIPT_CONTROL).last(), QStringLiteral("1,other.py"));
        script()->moveCursor(QTextCursor::Start);
        // An error line reported while other.py runs selects nothing in the editor.
        panel->msgIn(ZorMessage(KM_SCRIPT_MSG, KS_INFO, "2,StdErr:boom"));
        QVERIFY(script()->textCursor().selectedText().isEmpty());
    }

    // The drive panel compiles with the image creator of the program's
    // "pythonlib" folder (here a small stand-in that checks the syntax).
    void driveCompileAndDownload()
    {
        QTemporaryDir lib;
        // The image creator is written under pymite-09 in the lib folder. Its convert_files
        // compiles each listed file, so bad syntax raises SyntaxError, and write_image_file writes
        // the bytes image to the output name.
        QVERIFY(ZorTest::writeFile(lib.filePath("pymite-09/pmImgCreator.py"),
                                   "class PmImgCreator:\n"
                                   "    def __init__(self, features=None): pass\n"
                                   "    def set_options(self, outfn, t, g, m, n, fns):\n"
                                   "        self.outfn, self.fns = outfn, fns\n"
                                   "    def convert_files(self):\n"
                                   "        for fn in self.fns:\n"
                                   "            compile(open(fn).read(), fn, 'exec')\n"
                                   "    def write_image_file(self):\n"
                                   "        open(self.outfn, 'wb').write(b'image')\n"));
        PythonRuntime::setPythonLibDir(lib.path());
        QVERIFY(ZorTest::writeFile(path("DriveScript.py"), "x = 1\n"));
        makePanel("drive_canopen_python", "DriveScript.py");

        // Compiling writes DriveScript.pymbin next to the script, taking the .py name with the
        // suffix swapped.
        action("actionCompile")->trigger();
        QVERIFY(view("plainTextEditCompiler")->toPlainText().contains("Python image file creator: OK"));
        QCOMPARE(stateLine()->text(), QStringLiteral("Python Compile OK"));
        QCOMPARE(panel->compiledImagePath(), path("DriveScript.pymbin"));
        QCOMPARE(ZorTest::readFile(path("DriveScript.pymbin")), QByteArray("image"));

        // Download while the drive runs: stop it first, download once idle.
        panel->msgIn(ZorMessage(KM_STATUS, KS_INFO, 5));
        action("actionDownload")->trigger();
        QCOMPARE(sent.last().msgType(), int(KM_DRIVE_STOP));
        QVERIFY(sentData(KM_DRIVE_DOWNLOAD_START).isEmpty());
        // Compile is disabled while the download waits.
        QVERIFY(!action("actionCompile")->isEnabled());
        // Status 0 releases the waiting download, whose data is s followed by the image path.
        panel->msgIn(ZorMessage(KM_STATUS, KS_INFO, 0));
        QCOMPARE(sentData(KM_DRIVE_DOWNLOAD_START), QStringList({"s," + path("DriveScript.pymbin")}));
        QVERIFY(view("plainTextEditDownload")->toPlainText().contains(
            "Downloading compiled script file: DriveScript.pymbin"));

        // A script with an error: the error line is selected, nothing written.
        action("actionDownload")->trigger();   // off
        QVERIFY(!action("actionDownload")->isChecked());
        // The text is set in the editor only, yet the last check finds it in the file, so
        // compiling writes the editor's text out first.
        script()->setPlainText("x = 1\ny = (\n");
        action("actionCompile")->trigger();
        QVERIFY(view("plainTextEditCompiler")->toPlainText().contains(
            "Python image file creator: ERROR (see details above)"));
        QVERIFY(view("plainTextEditCompiler")->toPlainText().contains("SyntaxError"));
        QCOMPARE(stateLine()->text(), QStringLiteral("Python Compile Error"));
        // blockNumber 1 is the second line, y = (, where the syntax error is reported.
        QCOMPARE(script()->textCursor().blockNumber(), 1);
        QCOMPARE(fileText(path("DriveScript.py")), QStringLiteral("x = 1\ny = (\n"));
    }

    // The panel on a real automation module: a script runs from its file,
    // its output and its error reach the panel.
    void runningOnTheAutomationModule()
    {
        // A real module named Auto1, set up from the same model as the panel.
        model->addModule("automation", "Auto1");
        auto *module = new ZorModAutomation;
        // Released when the test returns, which is before cleanup deletes the panel; the Qt
        // connections go with the module.
        std::unique_ptr<ZorModule, ZorModuleDeleter> owner(module);
        QVERIFY(module->setupZorModule(model->moduleIndex("Auto1"), model));
        QVERIFY(ZorTest::writeFile(path("Auto1.py"), "print('hello')\nraise ValueError('bad')\n"));
        model->addModule("automation_python", "Py");
        panel = new ZorContentPythonEditor;
        // The panel talks to the module directly in both directions, so sent stays empty in this
        // test.
        connect(panel, &ZorPanel::msgOut, module, &ZorModule::slaveIn);
        connect(module, &ZorModule::slaveOut, panel, &ZorPanel::msgIn);
        // The file name is set on the module before the panel is set up, so the panel learns it
        // through its own property requests.
        module->setProperty("ScriptFileName", "Auto1.py", false);
        module->start();
        QVERIFY(panel->setupZorPanel(model->moduleIndex("Py"), model));
        // QTRY because the module answers after it has started. The relative name resolves into
        // the work folder.
        QTRY_COMPARE(panel->scriptPath(), path("Auto1.py"));

        action("actionPlay")->trigger();
        // A timeout of 10 s allows for starting the Python run.
        QTRY_COMPARE_WITH_TIMEOUT(view("plainTextEditStdOut")->toPlainText(), QStringLiteral("hello"), 10000);
        QTRY_VERIFY(view("plainTextEditStdErr")->toPlainText().contains("ValueError: bad"));
        // The line of the traceback selects the raise line in the editor.
        QCOMPARE(script()->textCursor().selectedText(), QStringLiteral("raise ValueError('bad')"));
        // The run ends with the state line showing Script Error and Play enabled again.
        QTRY_COMPARE(stateLine()->text(), QStringLiteral("Script Error"));
        QVERIFY(action("actionPlay")->isEnabled());
    }
};

ZOR_TEST(TestPythonEditor)
#include "tst_pythoneditor.moc"
