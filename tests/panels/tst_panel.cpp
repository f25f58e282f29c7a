/*
 * Qt Test cases for a panel, run against a RecordingPanel bound to the module element of a
 * TestDomModel built from projectXml. init makes a fresh model and panel before every test
 * function, and cleanup deletes both and clears the ZorQuestionBox hook, so no test sees another's
 * messages, project edits or question handler. Many tests call the panel directly and then read
 * what it recorded in sent and received. The message and status cases are table driven through
 * _data functions, and the Python and link-safety cases wire the panel to a real automation module
 * or a text browser and wait with QTRY macros.
 */
#include "recordingpanel.h"
#include "testdommodel.h"
#include "zormodautomation.h"
#include "zorquestionbox.h"
#include "zortest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextCodec>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

// Each private slot is one test function; the two fixture pointers at the bottom are rebuilt by
// init for every test, including every data row.
class TestPanel : public QObject
{
    Q_OBJECT

    static QString projectXml()
    {
        // The tests read this module back as panel name "Channel", user data "commchannel" and
        // item text "TCP channel". Its docs element gives loadDoc a "default" page holding an
        // #app:exit link and an "empty" entry with no child element. The two module elements are
        // what moduleLabels returns, in document order.
        return TestDomModel::projectXml({
            {"commchannel", "Channel", "TCP channel",
             "<docs><default><html><body><a href='#app:exit'>x</a></body></html></default>"
             "<empty/></docs>"
             "<module type=\"datalog_plot\" label=\"Plot\"/><module type=\"trigger\" label=\"T\"/>"},
        });
    }

private slots:
    void init()
    {
        model = new TestDomModel(this);
        // A failing QVERIFY in init skips the test function, so no test runs on an unparsed model.
        QVERIFY(model->setXml(projectXml()));
        // The panel has no parent, which is why cleanup deletes it explicitly.
        panel = new RecordingPanel;
    }
    void cleanup()
    {
        delete panel;
        delete model;
        // Cleared because the hook set in projectPageAsksBeforeProgramsPythonAndFiles captures
        // that test's locals by reference and must not be called after they are gone.
        ZorQuestionBox::setHook(nullptr);
    }

    void bindingAsksForInfoTextThenStatus()
    {
        // Binding sends exactly two requests, info text before status, both with origin "GUI".
        QVERIFY(panel->setupZorPanel(model->moduleIndex("Channel"), model));
        QCOMPARE(panel->sent.size(), 2);
        QCOMPARE(panel->sent.at(0).msgType(), int(KM_INFOTEXT));
        QCOMPARE(panel->sent.at(1).msgType(), int(KM_STATUS));
        for (const ZorMessage &m : panel->sent) {
            QCOMPARE(m.msgState(), int(KS_REQUEST));
            QCOMPARE(m.origin(), QStringLiteral("GUI"));
        }
        QCOMPARE(panel->panelName(), QStringLiteral("Channel"));
        QCOMPARE(panel->panelUserData(), QStringLiteral("commchannel"));
        QCOMPARE(panel->panelItemText37(), QStringLiteral("TCP channel"));
        QCOMPARE(panel->moduleLabels(), QStringList({"Plot", "T"}));
        // moduleLabelsAndTypes pairs each module's label with its type in the same order as
        // moduleLabels, so index 1 is the trigger.
        QCOMPARE(panel->moduleLabelsAndTypes().at(1), qMakePair(QStringLiteral("T"),
                                                                QStringLiteral("trigger")));
    }

    void bindingToNoElementFailsAndSendsNothing()
    {
        // A null persistent index makes binding fail, and every later call that needs the element
        // then returns false, a null document or an empty result instead of acting.
        QVERIFY(!panel->setupZorPanel(QPersistentModelIndex(), model));
        QVERIFY(panel->sent.isEmpty());
        QVERIFY(panel->panelName().isEmpty());
        QVERIFY(!panel->saveDoc(QDomDocument(), "x"));
        QVERIFY(panel->loadDoc("default").isNull());
        QVERIFY(!panel->savePanelVisibility());
        QVERIFY(!panel->setDragDropMode(1));
        QVERIFY(panel->moduleLabels().isEmpty());
    }

    void sendGuiMsgChangesOnlyTheOrigin()
    {
        ZorMessage msg(KM_START, KS_REQUEST, QStringLiteral("data"));
        msg.setRecipient(QStringLiteral("Drive01"));
        msg.setOrigin(QStringLiteral("somebody"));
        panel->sendGuiMsg(msg);
        // value(0) gives a default message when nothing was sent, so the comparisons below fail
        // cleanly rather than reading out of range.
        const ZorMessage out = panel->sent.value(0);
        QCOMPARE(out.msgId(), msg.msgId());
        QCOMPARE(out.msgType(), int(KM_START));
        QCOMPARE(out.msgState(), int(KS_REQUEST));
        QCOMPARE(out.data().toString(), QStringLiteral("data"));
        QCOMPARE(out.recipient(), QStringLiteral("Drive01"));
        QCOMPARE(out.origin(), QStringLiteral("GUI"));
    }

    void statusStyles_data()
    {
        // Boundaries of statusStyleSheet: 0 alone gives plain black text; negative values and
        // values up to 999 give the first colour; 1000 to 1999 the second; 2000 the third. For
        // example, 999 is green and 1000 is yellow.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("style");
        const QString green = "background-color: #5EBE37; color:black";
        const QString yellow = "background-color: #FEE600; color:black";
        const QString red = "background-color: #FF6052; color:black";
        QTest::newRow("idle") << 0 << "color:black";
        QTest::newRow("negative") << -5 << green;
        QTest::newRow("999") << 999 << green;
        QTest::newRow("1000") << 1000 << yellow;
        QTest::newRow("1999") << 1999 << yellow;
        QTest::newRow("2000") << 2000 << red;
    }
    void statusStyles()
    {
        QFETCH(int, status);
        QFETCH(QString, style);
        // statusStyleSheet is static, so these rows need no bound panel.
        QCOMPARE(ZorPanel::statusStyleSheet(status), style);
    }

    void anchors_data()
    {
        // A type of -1 marks a row that must send nothing; its state and data are then unused. The
        // "app" prefix is matched in any case. Only the fragment after '#' counts, even behind a
        // page name. Only the first colon splits an app link. A python line gets "1,append:" in
        // front. A message link needs the upper-case KM_ name, with an optional third part as
        // data.
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("data");
        QTest::newRow("app in capitals") << "#APP:exit" << int(KM_APPLICATION_CONTROL)
                                         << int(KS_REQUEST) << "exit";
        QTest::newRow("app in a page link") << "page.html#app:new" << int(KM_APPLICATION_CONTROL)
                                            << int(KS_REQUEST) << "new";
        QTest::newRow("app keeps later colons") << "#app:panel,Node01:x"
                                                << int(KM_APPLICATION_CONTROL) << int(KS_REQUEST)
                                                << "panel,Node01:x";
        QTest::newRow("python line") << "#python:print 1" << int(KM_SCRIPT_CONTROL)
                                     << int(KS_REQUEST) << "1,append:print 1";
        QTest::newRow("message") << "#KM_START:KS_REQUEST" << int(KM_START) << int(KS_REQUEST)
                                 << "";
        QTest::newRow("message with data") << "#KM_SETPROPERTY:KS_REQUEST:Speed=3"
                                           << int(KM_SETPROPERTY) << int(KS_REQUEST) << "Speed=3";
        QTest::newRow("km in lower case") << "#km_start:KS_REQUEST" << -1 << 0 << "";
        QTest::newRow("no hash") << "page.html" << -1 << 0 << "";
        QTest::newRow("other anchor") << "#chapter2" << -1 << 0 << "";
    }
    void anchors()
    {
        QFETCH(QString, url);
        QFETCH(int, type);
        QFETCH(int, state);
        QFETCH(QString, data);
        panel->processAnchorClicked(QUrl(url));
        // Rows with a negative type only check that no message left the panel.
        if (type < 0) {
            QVERIFY(panel->sent.isEmpty());
            return;
        }
        QCOMPARE(panel->sent.size(), 1);
        const ZorMessage m = panel->sent.at(0);
        QCOMPARE(m.msgType(), type);
        QCOMPARE(m.msgState(), state);
        QCOMPARE(m.data().toString(), data);
        QCOMPARE(m.origin(), QStringLiteral("GUI"));
    }

    void pythonScriptFileFromTheWorkingFolder()
    {
        // Script names are resolved against the current directory, so the test moves into a
        // temporary one and returns afterwards.
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        {
            QFile f(dir.filePath("Run.PY"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("print(2)\n");
        }
        // Opening for writing creates a zero-length file that is closed at the end of the
        // statement.
        QFile(dir.filePath("empty.py")).open(QIODevice::WriteOnly);
        panel->processAnchorClicked(QUrl("#python:Run.PY"));
        panel->processAnchorClicked(QUrl("#python:empty.py"));
        // Of the three links, only the non-empty file sends; the empty and the missing file send
        // nothing, which the count of one below checks. The upper-case ".PY" extension is
        // accepted.
        panel->processAnchorClicked(QUrl("#python:missing.py"));
        // Restored before the checks so a failing QCOMPARE does not leave the process inside the
        // temporary directory.
        QDir::setCurrent(previous);
        // The start request names the file; the module reads it.
        QCOMPARE(panel->sent.size(), 1);
        QCOMPARE(panel->sent.at(0).msgType(), int(KM_SCRIPT_CONTROL));
        QCOMPARE(panel->sent.at(0).data().toString(),
                 "1," + QFileInfo(dir.filePath("Run.PY")).absoluteFilePath());
    }

    // A script file named by a link runs with its text intact, in any
    // language, whether it was saved as UTF-8 or (by an older editor) as
    // Latin-1.
    void pythonLinksRunScriptsInAnyLanguage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("fileCodec");
        QTest::newRow("é") << QString::fromUtf8("\xc3\xa9") << QByteArray("UTF-8");
        QTest::newRow("€") << QString::fromUtf8("\xe2\x82\xac") << QByteArray("UTF-8");
        QTest::newRow("日本") << QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac") << QByteArray("UTF-8");
        QTest::newRow("é in Latin-1") << QString::fromUtf8("\xc3\xa9") << QByteArray("ISO-8859-1");
    }
    void pythonLinksRunScriptsInAnyLanguage()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, fileCodec);
        // A real ZorModAutomation is bound to a new module element. The two connections route the
        // panel's requests to the module and its replies back to the panel's msgIn, which the test
        // reads through received.
        model->addModule("automation", "Auto1");
        std::unique_ptr<ZorModule, ZorModuleDeleter> automation(new ZorModAutomation);
        QVERIFY(automation->setupZorModule(model->moduleIndex("Auto1"), model));
        connect(panel, &ZorPanel::msgOut, automation.get(), &ZorModule::slaveIn);
        connect(automation.get(), &ZorModule::slaveOut, panel, &ZorPanel::msgIn);
        automation->start();

        QTemporaryDir dir;
        {
            QFile f(dir.filePath("language.py"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The script is encoded with the row's codec. It prints the string and its length, so
            // a one-character row must print that character followed by " 1".
            f.write(QTextCodec::codecForName(fileCodec)
                        ->fromUnicode("s = '" + text + "'\nprint(s + ' ' + str(len(s)))\n"));
        }
        const QString previous = QDir::currentPath();
        // The current directory is changed only around the click, because the link resolves the
        // file name when it is clicked.
        QDir::setCurrent(dir.path());
        panel->processAnchorClicked(QUrl("#python:language.py"));
        QDir::setCurrent(previous);

        const auto printed = [this] {
            QStringList lines;
            for (const ZorMessage &m : panel->received)
                if (m.msgType() == KM_SCRIPT_MSG)
                    lines << m.data().toString();
            return lines;
        };
        // The module runs the script asynchronously, so the test polls for up to 10 seconds for a
        // single KM_SCRIPT_MSG line prefixed "0,StdOut:".
        QTRY_COMPARE_WITH_TIMEOUT(printed(),
                                  QStringList("0,StdOut:" + text + " " + QString::number(text.size())),
                                  10000);
    }

    // Links of a page that came with the project must not start programs,
    // run Python or open local files behind the user's back; the program's
    // own pages may.
    void projectPageAsksBeforeProgramsPythonAndFiles_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("asks");
        // Rows that must ask: python lines, startprocess, script starts sent as raw messages, and
        // openurl with a file scheme or a bare path, with case and spaces around the command
        // ignored. Rows that pass silently: a script stop ("0"), a panel command and an https
        // page.
        QTest::newRow("python line") << "#python:import os" << true;
        QTest::newRow("start process") << "#app:startprocess,\"/bin/sh\",-c,ls" << true;
        QTest::newRow("start process in capitals") << "#APP: StartProcess ,x" << true;
        QTest::newRow("script start as message") << "#KM_SCRIPT_CONTROL:KS_REQUEST:1,print 1"
                                                 << true;
        QTest::newRow("app-control as message")
            << "#KM_APPLICATION_CONTROL:KS_REQUEST:startprocess,x" << true;
        QTest::newRow("local file") << "#app:openurl,file:///home/user/run.desktop" << true;
        QTest::newRow("local file in capitals") << "#APP: OpenUrl , FILE:/tmp/x.sh" << true;
        QTest::newRow("path without scheme") << "#app:openurl,/tmp/x.sh" << true;
        QTest::newRow("open file as message")
            << "#KM_APPLICATION_CONTROL:KS_REQUEST:openurl,file:///tmp/x" << true;
        QTest::newRow("script stop") << "#KM_SCRIPT_CONTROL:KS_REQUEST:0" << false;
        QTest::newRow("panel command") << "#app:panel,Node01" << false;
        QTest::newRow("web page") << "#app:openurl,https://example.org/manual" << false;
    }
    void projectPageAsksBeforeProgramsPythonAndFiles()
    {
        QFETCH(QString, url);
        QFETCH(bool, asks);
        QVERIFY(panel->setupZorPanel(model->moduleIndex("Channel"), model));
        // The two binding requests are cleared so the counts below reflect only the clicks.
        panel->sent.clear();
        QTextBrowser browser;
        // With link opening off, a click reaches only processAnchorClicked and the browser does
        // not navigate.
        browser.setOpenLinks(false);
        // Loading the project's own "default" document into the browser is what makes its links
        // count as a project page.
        QVERIFY(panel->loadDocToTextEdit(&browser, "default"));
        QVERIFY(browser.toHtml().contains("#app:exit"));
        // Queued, so the handler runs from the event loop; the counts are therefore polled with
        // QTRY.
        connect(&browser, &QTextBrowser::anchorClicked, panel, &ZorPanel::processAnchorClicked,
                Qt::QueuedConnection);

        QStringList questions;
        QMessageBox::StandardButton answer = QMessageBox::No;
        // The hook stands in for the dialog: it records the question text and returns the current
        // value of answer, read at call time.
        ZorQuestionBox::setHook([&](const ZorQuestionBox::Question &q) {
            questions << q.text;
            return answer;
        });
        emit browser.anchorClicked(QUrl(url));
        // Each click leads to exactly one outcome, a question or a sent message. With the answer
        // No, a row that asks sends nothing.
        QTRY_COMPARE(questions.size() + panel->sent.size(), 1);
        QCOMPARE(questions.size(), asks ? 1 : 0);
        QCOMPARE(panel->sent.size(), asks ? 0 : 1);

        answer = QMessageBox::Yes;
        emit browser.anchorClicked(QUrl(url));
        // After Yes, a row that asks has sent its first message (1), while a silent row has sent a
        // second one (2).
        QTRY_COMPARE(panel->sent.size(), asks ? 1 : 2);

        // The same link outside a project page is sent without a question.
        questions.clear();
        // Called directly rather than through the browser, the same link is not treated as coming
        // from a project page.
        panel->processAnchorClicked(QUrl(url));
        QVERIFY(questions.isEmpty());
    }

    void documentsAreStoredUnderDocs()
    {
        QVERIFY(panel->setupZorPanel(model->moduleIndex("Channel"), model));
        // Counts documentEdited, which saveDoc emits only when the stored content changes.
        QSignalSpy edited(model, &ZorAbstractDomModel::documentEdited);

        QDomDocument doc;
        doc.setContent(QStringLiteral("<plot><curve id=\"1\"/></plot>"));
        QVERIFY(panel->saveDoc(doc, "PlotDoc"));
        QCOMPARE(edited.count(), 1);
        QVERIFY(panel->saveDoc(doc, "PlotDoc"));
        QCOMPARE(edited.count(), 1); // the same content is no change

        const QDomDocument loaded = panel->loadDoc("PlotDoc");
        QCOMPARE(loaded.documentElement().tagName(), QStringLiteral("plot"));
        QCOMPARE(loaded.documentElement().firstChildElement().attribute("id"), QStringLiteral("1"));

        // A stored element without child element gives an empty document.
        const QDomDocument empty = panel->loadDoc("empty");
        QVERIFY(!empty.isNull());
        QVERIFY(empty.documentElement().isNull());
        QVERIFY(panel->loadDoc("absent").isNull());

        // An empty document removes the stored one and leaves "docs".
        QVERIFY(panel->saveDoc(QDomDocument(), "PlotDoc"));
        QCOMPARE(edited.count(), 2);
        QVERIFY(panel->loadDoc("PlotDoc").isNull());
        QVERIFY(!model->moduleElement("Channel").firstChildElement("docs").isNull());
    }

    void panelAttributesAndObjection()
    {
        QVERIFY(panel->setupZorPanel(model->moduleIndex("Channel"), model));
        QSignalSpy edited(model, &ZorAbstractDomModel::documentEdited);
        // A non-empty objection is returned by savePanelState. The panel, never shown, still
        // writes panelVisible "0" with exactly one edit.
        panel->objection = QStringLiteral("unsaved sequence");
        QCOMPARE(panel->savePanelState(), QStringLiteral("unsaved sequence"));
        QCOMPARE(model->moduleElement("Channel").attribute("panelVisible"), QStringLiteral("0"));
        QCOMPARE(edited.count(), 1);
        // The attribute already reads "0", so saving the visibility again succeeds without another
        // edit.
        QVERIFY(panel->savePanelVisibility());
        QCOMPARE(edited.count(), 1);

        // Mode 2 turns on acceptDrops and is stored as the dragDropMode attribute; mode 0 turns
        // acceptDrops off.
        QVERIFY(panel->setDragDropMode(2));
        QVERIFY(panel->acceptDrops());
        QCOMPARE(model->moduleElement("Channel").attribute("dragDropMode"), QStringLiteral("2"));
        QVERIFY(panel->setDragDropMode(0));
        QVERIFY(!panel->acceptDrops());
        // The panel sets it from its own mode: no edit of the project.
        QCOMPARE(edited.count(), 1);
    }

    void dropReachesTheOwnInputOnly()
    {
        QMimeData mime;
        mime.setText(QStringLiteral("001.6040h.00h"));
        QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Dropped text reaches the panel's incoming side as a KM_DROP_DATA request, nothing is
        // sent out, and the event is accepted.
        panel->drop(&drop);
        QVERIFY(panel->sent.isEmpty());
        QCOMPARE(panel->received.size(), 1);
        QVERIFY(drop.isAccepted());
        QCOMPARE(panel->received.at(0).msgType(), int(KM_DROP_DATA));
        QCOMPARE(panel->received.at(0).msgState(), int(KS_REQUEST));
        QCOMPARE(panel->received.at(0).data().toString(), QStringLiteral("001.6040h.00h"));
    }

    void guiModeClearsMarginsAboveZero()
    {
        // The layout is installed on the panel itself, whose margins setGuiMode changes.
        auto *layout = new QVBoxLayout(panel);
        layout->setContentsMargins(11, 11, 11, 11);
        // Mode 0 leaves the margins alone; mode 2 zeroes them and is reported back by guiMode.
        panel->setGuiMode(0);
        QCOMPARE(layout->contentsMargins(), QMargins(11, 11, 11, 11));
        panel->setGuiMode(2);
        QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(panel->guiMode(), 2);
    }

    void logViewsScrollOnceTheTimerRuns()
    {
        QPlainTextEdit view;
        view.resize(200, 60);
        view.show();
        // The test expects the panel to own a QTimer, which drives the deferred scrolling.
        auto *timer = panel->findChild<QTimer *>();
        QVERIFY(timer);
        // Empty text appends nothing and does not start the timer.
        panel->appendLogText(&view, QString(), true);
        QVERIFY(!timer->isActive());
        QVERIFY(view.toPlainText().isEmpty());

        for (int i = 0; i < 30; ++i)
            panel->appendLogText(&view, QStringLiteral("line %1").arg(i), i == 0);
        QVERIFY(timer->isActive());
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} line 0\n")
                    .match(view.toPlainText())
                    .hasMatch());
        // The cursor is moved to the start so that finding it at the end proves the timer's scroll
        // rather than the appends.
        view.moveCursor(QTextCursor::Start);
        QTRY_VERIFY(!timer->isActive());
        QVERIFY(view.textCursor().atEnd());
    }

    // Before a save or a way out the panel takes a cell editor by the
    // view's own record of the editor it made, wherever the editor stands:
    // widened by its text over the next cells, away from the current cell,
    // or scrolled out of sight; it hands the text over and closes the
    // editor, as Enter does.
    void cellEditorIsTakenWhereverItStands_data()
    {
        QTest::addColumn<QString>("after");
        for (const char *after : {"widened", "current elsewhere", "scrolled away"})
            QTest::newRow(after) << QString(after);
    }
    void cellEditorIsTakenWhereverItStands()
    {
        QFETCH(QString, after);
        QStandardItemModel items(0, 4);
        // Sixty rows of four 50-pixel columns, far more rows than the 300-pixel panel shows, so
        // the "scrolled away" row can push the editor out of view.
        for (int row = 0; row < 60; ++row) {
            QList<QStandardItem *> cells;
            for (int column = 0; column < 4; ++column)
                cells << new QStandardItem(QStringLiteral("%1.%2").arg(row).arg(column));
            items.appendRow(cells);
        }
        auto *view = new QTreeView;
        (new QVBoxLayout(panel))->addWidget(view);
        view->setModel(&items);
        for (int column = 0; column < 4; ++column)
            view->setColumnWidth(column, 50);
        panel->resize(400, 300);
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel));

        const QModelIndex cell = items.index(2, 1);
        // In the "current elsewhere" row the current index is on another row, so the editor is not
        // at the current cell.
        view->setCurrentIndex(after == "current elsewhere" ? items.index(5, 0) : cell);
        view->edit(cell);
        QWidget *editor = view->indexWidget(cell);
        QVERIFY(editor);
        const QString typed = after == "widened" ? "a text typed far past its narrow cell" : "typed";
        QTest::keyClicks(editor, typed);
        if (after == "widened") {
            // The long text must have widened the editor beyond two column widths, over the
            // neighbouring cells.
            QVERIFY(editor->width() > 2 * view->columnWidth(1));
        } else if (after == "scrolled away") {
            view->scrollToBottom();
            // The test waits until the editor's centre has left the viewport.
            QTRY_VERIFY(!view->viewport()->rect().contains(editor->geometry().center()));
        }
        // The editor must still be open right before commitTypedInput, or the check below would
        // prove nothing.
        QVERIFY(view->indexWidget(cell));

        // Here commitTypedInput returns an empty list. The typed text is in the model, and the
        // editor closes, possibly a turn of the event loop later, so its absence is polled.
        QCOMPARE(panel->commitTypedInput(), QStringList());
        QCOMPARE(cell.data().toString(), typed);
        QTRY_VERIFY(!view->indexWidget(cell));
    }

private:
    // Fixture objects recreated by init and deleted by cleanup for every test.
    TestDomModel *model = nullptr;
    RecordingPanel *panel = nullptr;
};

ZOR_TEST(TestPanel)
#include "tst_panel.moc"
