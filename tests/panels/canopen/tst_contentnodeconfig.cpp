// The node parameter editor against a stand-in node: what its four edit
// modes send, the confirmations, design mode and the properties a project
// may give the module.
#include "celltesting.h"
#include "nodepaneltesting.h"
#include "scalingevaluator.h"
#include "scalingtesting.h"
#include "testdommodel.h"
#include "valuescaling.h"
#include "zorcontentnodeconfig.h"
#include "zortest.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTableView>
#include <QTest>

namespace {

// Three objects in the row order every test indexes by: row 0 is Heartbeat (1017h, the only one
// with a zorUiFormat), row 1 is Gain (2000h), row 2 is Offset (2001h). The same text is used as
// SetupObjects, as clipboard content and as the NodeObjects property.
const char *const nodeCfgSetupList = R"x(<CANopenObjectList>
 <CANopenObject index="1017" objectType="7" dataType="6" accessType="rw" name="Heartbeat" actualValue="1000" zorUiFormat="updates:r,w; shape:dial; range:0,5000; step:20"/>
 <CANopenObject index="2000" objectType="7" dataType="5" accessType="rw" name="Gain" actualValue="18"/>
 <CANopenObject index="2001" objectType="7" dataType="3" accessType="rw" name="Offset" actualValue="-3"/>
</CANopenObjectList>)x";

// Lines the panel is expected to send for a write of all three rows, in row order: node 001, the
// index, subindex 00h, the type, the actualValue and the name after "#".
const QStringList nodeCfgWriteLines = {"001.1017h.00h,unsigned16,1000 # Heartbeat", "001.2000h.00h,unsigned8,18 # Gain",
                                "001.2001h.00h,integer16,-3 # Offset"};
// The read form of the same lines: the value field is left empty, so "001.2000h.00h,unsigned8, #
// Gain" asks for Gain's value.
const QStringList nodeCfgReadLines = {"001.1017h.00h,unsigned16, # Heartbeat", "001.2000h.00h,unsigned8, # Gain",
                               "001.2001h.00h,integer16, # Offset"};

} // namespace

// init builds a new project, panel and FakeNode before each test function and each data row, so no
// state carries over between rows.
class TestContentNodeConfig : public QObject
{
    Q_OBJECT

    TestDomModel *project = nullptr;
    // cleanup deletes panel and project; node is constructed with the panel and is not deleted
    // here.
    ZorContentNodeConfig *panel = nullptr;
    FakeNode *node = nullptr;

    // Looks up an action by object name. findChild returns null when no child has that name, and
    // the tests call trigger() on the result directly, so a renamed action crashes the test
    // instead of failing a check.
    QAction *action(const char *name) const { return panel->findChild<QAction *>(QLatin1String(name)); }
    // The object table, found by its object name like every other widget these tests reach.
    QTableView *table() const { return panel->findChild<QTableView *>("tableViewObjEditor"); }

    // Builds a project with one "nodeconfig" module named Node1. An empty docs argument gives a
    // module with no docs element. After set-up the node answers NodeId with "1", and every
    // expected line starts with "001". QVERIFY here returns only from this helper, so a failed
    // set-up still lets the calling test run on.
    void bind(const QString &docs)
    {
        project->setXml(TestDomModel::projectXml(
            {{"nodeconfig", "Node1", "node", docs.isEmpty() ? QString() : "<docs>" + docs + "</docs>"}}));
        QVERIFY(panel->setupZorPanel(project->moduleIndex("Node1"), project));
        node->property("NodeId", "1");
    }
    // Gives the panel the setup list and the edit mode in its docs, checks that the mode was
    // taken, then clears what the node has received so far. Each test then sees only what its own
    // actions send.
    void bindInMode(int mode)
    {
        bind(QStringLiteral("<SetupObjects>%1</SetupObjects><EditModeDoc><EditMode>%2</EditMode></EditModeDoc>")
                 .arg(nodeCfgSetupList)
                 .arg(mode));
        QCOMPARE(panel->editMode(), mode);
        node->sent.clear();
    }
    // Selects all three rows, so the mode 0 actions work on every row without asking first.
    void selectAllRows() { table()->selectAll(); }

private slots:
    // Each new FakeNode is attached to the panel that was just created, so the panel's requests
    // reach it.
    void init()
    {
        project = new TestDomModel;
        panel = new ZorContentNodeConfig;
        node = new FakeNode(panel);
    }
    void cleanup()
    {
        delete panel;
        delete project;
    }

    // What Write and Read send in each edit mode, with all three rows
    // selected and every question answered OK.
    void editModesSendWhatTheyShould_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("actionName");
        QTest::addColumn<QStringList>("requests"); // in the order sent, each after the last answer
        // Titles of the message boxes the panel opens, in order. The recorder answers each one
        // with Ok.
        QTest::addColumn<QStringList>("questions");
        // The panel's own status once the rows are answered (edit mode 0);
        // in the other modes the node module's text stands (not checked).
        QTest::addColumn<QString>("status");
        // One row at a time, silent: the panel tells how the rows went (the
        // stand-in node holds no value to read: every read gets no answer).
        const auto silent = [](QStringList lines) {
            // lines is taken by value, so the lambda returns a prefixed copy. For example
            // "001.2000h.00h,unsigned8,18 # Gain" becomes
            // "SilentReadWrite\n001.2000h.00h,unsigned8,18 # Gain".
            for (QString &line : lines)
                line.prepend("SilentReadWrite\n");
            return lines;
        };
        // Mode 0 sends one request per row. Modes 1 and 2 send one request holding all lines, each
        // followed by "\n". In mode 3 the last line is followed by "\nStoreCmd" instead. Mode 2's
        // Write first asks "Write all parameters". Mode 1 has no Write row, because its Write
        // action is hidden.
        QTest::newRow("0 write") << 0 << "actionWrite" << silent(nodeCfgWriteLines) << QStringList()
                                 << "Writing objects OK";
        QTest::newRow("0 read") << 0 << "actionRead" << silent(nodeCfgReadLines) << QStringList()
                                << "Reading objects: 3 of 3 failed";
        QTest::newRow("1 read") << 1 << "actionRead" << QStringList{nodeCfgReadLines.join('\n') + '\n'} << QStringList()
                                << QString();
        QTest::newRow("2 write") << 2 << "actionWrite" << QStringList{nodeCfgWriteLines.join('\n') + '\n'}
                                 << QStringList{"Write all parameters"} << QString();
        QTest::newRow("2 read") << 2 << "actionRead" << QStringList{nodeCfgReadLines.join('\n') + '\n'} << QStringList()
                                << QString();
        QTest::newRow("3 write") << 3 << "actionWrite" << QStringList{nodeCfgWriteLines.join('\n') + "\nStoreCmd"}
                                 << QStringList() << QString();
    }
    // Requests are answered one at a time in the order they were sent. The loop stops after 10
    // rounds, so a panel that keeps sending cannot hang the test. Each round expects exactly one
    // unanswered request, and the action must stay checked until the last answer.
    void editModesSendWhatTheyShould()
    {
        QFETCH(int, mode);
        QFETCH(QString, actionName);
        QFETCH(QStringList, requests);
        QFETCH(QStringList, questions);
        QFETCH(QString, status);
        bindInMode(mode);
        selectAllRows();
        // Every question the panel asks during the action gets Ok, and its title is recorded for
        // the comparison below.
        QuestionRecorder asked(QMessageBox::Ok);
        action(qPrintable(actionName))->trigger();
        QStringList sent;
        for (int i = 0; i < 10 && !node->unanswered().isEmpty(); ++i) {
            QCOMPARE(node->unanswered().size(), 1);
            QVERIFY(action(qPrintable(actionName))->isChecked());
            sent << node->unanswered().first().data().toString();
            node->answerNext();
        }
        QCOMPARE(sent, requests);
        QCOMPARE(asked.titles(), questions);
        QVERIFY(!action(qPrintable(actionName))->isChecked());
        // Only rows with a status, which are all mode 0 rows, check the status line.
        if (!status.isEmpty())
            QCOMPARE(panel->findChild<QLineEdit *>("lineEditState")->text(), status);
    }

    // A row refused before the bus (a value out of range) counts among
    // the rows asked for, in every edit mode: never "Writing objects OK";
    // a Write whose every row is refused says so.
    void refusedRowsCountInEveryMode_data()
    {
        // allRefused puts a value that cannot be sent into all three rows. Otherwise only Gain
        // gets one.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("allRefused");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("status");
        // Mode 1 is left out because it has no Write.
        for (int mode : {0, 2, 3}) {
            // Gain (row 1) is refused, so only Heartbeat and Offset are sent. As in the full
            // write, mode 3 ends with "\nStoreCmd" and the other modes end with "\n". In mode 0 no
            // first request is compared, because that request holds a single row.
            const QString lines = nodeCfgWriteLines.at(0) + '\n' + nodeCfgWriteLines.at(2)
                + (mode == 3 ? "\nStoreCmd" : "\n");
            QTest::addRow("mode %d, one of three", mode)
                << mode << false << (mode == 0 ? QString() : "SilentReadWrite\n" + lines)
                << "Writing objects: 1 of 3 failed";
            // With every row refused nothing reaches the node, so "sent" is empty and no request
            // is compared.
            QTest::addRow("mode %d, all", mode) << mode << true << QString() << "Writing objects: 3 of 3 failed";
        }
    }
    void refusedRowsCountInEveryMode()
    {
        QFETCH(int, mode);
        QFETCH(bool, allRefused);
        QFETCH(QString, sent);
        QFETCH(QString, status);
        bindInMode(mode);
        auto *state = panel->findChild<QLineEdit *>("lineEditState");
        // "Started" is put into the status line first, so the final text proves that the panel's
        // own result replaced it.
        node->report(KM_INFOTEXT, "Started");
        ZorObjEditModel *model = panel->model();
        // Column 5 is the value column. setData takes "300" for Gain's unsigned8 value (and
        // "70000" and "x" below), and the row is refused only when Write runs.
        QVERIFY(model->setData(model->index(1, 5), "300", Qt::EditRole));
        if (allRefused) {
            QVERIFY(model->setData(model->index(0, 5), "70000", Qt::EditRole));
            QVERIFY(model->setData(model->index(2, 5), "x", Qt::EditRole));
        }
        selectAllRows();
        QuestionRecorder asked(QMessageBox::Ok);
        action("actionWrite")->trigger();
        if (!sent.isEmpty())
            QCOMPARE(node->unanswered().value(0).data().toString(), sent);
        // Answers every request until none is left.
        while (node->answerNext()) {
        }
        QVERIFY(!action("actionWrite")->isChecked());
        QCOMPARE(state->text(), status);
        // A failed row turns the status field yellow, the same style that KM_STATUS 1200 gives in
        // statusLine.
        QCOMPARE(state->styleSheet(), QStringLiteral("background-color: #FEE600; color:black"));
        // Status code 3 marks a row that failed. In these tests 1 marks a row that went through
        // and 0 a row not yet sent.
        QCOMPARE(model->index(1, 0).data(ZorObjEditModel::StatusCodeRole).toInt(), 3);
    }

    void modeTableShowsAndHides_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("write");
        QTest::addColumn<bool>("storeAndReset");
        QTest::addColumn<bool>("nodeId");
        QTest::addColumn<bool>("valueEditable");
        QTest::addColumn<QString>("writeTip");
        QTest::addColumn<QString>("readTip");
        // Mode 1 is read-only: no Write, Store or Reset, no node id choice and no editable value.
        // Modes 2 and 3 differ in whether the node id can be chosen and in the Write tip,
        // "temporarily" or "permanently".
        QTest::newRow("0") << 0 << true << true << true << true << "Write parameter (temporarily)" << "Read parameter";
        QTest::newRow("1") << 1 << false << false << false << false << "Write parameter (temporarily)"
                           << "Read all parameters";
        QTest::newRow("2") << 2 << true << false << false << true << "Write all parameters (temporarily)"
                           << "Read all parameters";
        QTest::newRow("3") << 3 << true << false << true << true << "Write all parameters (permanently)"
                           << "Read all parameters";
    }
    // Triggers nothing. It checks only the widgets and model flags that bindInMode leaves behind.
    void modeTableShowsAndHides()
    {
        QFETCH(int, mode);
        QFETCH(bool, write);
        QFETCH(bool, storeAndReset);
        QFETCH(bool, nodeId);
        QFETCH(bool, valueEditable);
        QFETCH(QString, writeTip);
        QFETCH(QString, readTip);
        bindInMode(mode);
        QCOMPARE(action("actionWrite")->isVisible(), write);
        QCOMPARE(action("actionStore")->isVisible(), storeAndReset);
        QCOMPARE(action("actionReset")->isVisible(), storeAndReset);
        QCOMPARE(panel->findChild<QComboBox *>("comboBoxId")->isEnabled(), nodeId);
        QCOMPARE(bool(panel->model()->flags(panel->model()->index(0, 5)) & Qt::ItemIsEditable), valueEditable);
        QCOMPARE(action("actionWrite")->toolTip(), writeTip);
        QCOMPARE(action("actionRead")->toolTip(), readTip);
        // The label must show the combo item whose index equals the mode number, so the combo's
        // item order must follow the mode numbers.
        QCOMPARE(panel->findChild<QLabel *>("labelEditModeDisplayedVal")->text(),
                 panel->findChild<QComboBox *>("comboBoxEditMode")->itemText(mode));
    }

    // With no row selected, mode 0's Write asks whether to write all rows. Cancel is the default
    // button, and choosing it sends nothing and leaves the action unchecked.
    void modeZeroWithoutSelection()
    {
        bindInMode(0);
        table()->clearSelection();
        QuestionRecorder asked(QMessageBox::Cancel);
        action("actionWrite")->trigger();
        QCOMPARE(asked.titles(), QStringList{"Write Parameters"});
        QCOMPARE(asked.asked.first().text, QStringLiteral("No parameters selected.\nSelect and write ALL parameters?"));
        QCOMPARE(asked.asked.first().defaultButton, QMessageBox::Cancel);
        QVERIFY(node->sent.isEmpty());
        QVERIFY(!action("actionWrite")->isChecked());
        // Read asks nothing and reads every row.
        table()->clearSelection();
        // Only one question has still been asked, so Read asked nothing. It sent row 0 alone and
        // queued the two other rows.
        panel->actionRead();
        QCOMPARE(asked.asked.size(), 1);
        QCOMPARE(node->textsOf(KM_OBJLIST_READ), QStringList{"SilentReadWrite\n" + nodeCfgReadLines.first()});
        QCOMPARE(panel->queuedRequests(), 2);
    }

    // Triggering a checked action a second time unchecks it, which stops a read in progress.
    void uncheckingStopsTheList()
    {
        // Mode 0: the rows still queued show "aborted".
        bindInMode(0);
        selectAllRows();
        action("actionRead")->trigger();
        action("actionRead")->trigger();
        // Row 0's request is already out. Rows 1 and 2 are dropped from the queue, and the status
        // text in column 10 ends with "aborted".
        QCOMPARE(panel->queuedRequests(), 0);
        QVERIFY(panel->model()->index(2, 10).data().toString().endsWith("aborted"));
        QVERIFY(node->ofType(KM_CANCEL_INTERVIEWS).isEmpty());
        // Modes 1 to 3: the module cancels.
        panel->processIn(ZorMessage(KM_GETPROPERTY, KS_ANSWER, "EditMode=2"));
        node->sent.clear();
        action("actionRead")->trigger();
        action("actionRead")->trigger();
        QCOMPARE(node->ofType(KM_CANCEL_INTERVIEWS).size(), 1);
    }

    // In mode 0 the panel holds one open request and two queued rows.
    void answersOfOtherPanelsAreNotTaken()
    {
        bindInMode(0);
        selectAllRows();
        action("actionRead")->trigger();
        // An answer that comes in through msgIn without being one of this panel's requests changes
        // no value and takes nothing off the queue.
        panel->msgIn(ZorMessage(KM_OBJLIST_READ, KS_ANSWER, "001.1017h.00h,unsigned16,7"));
        QCOMPARE(panel->model()->index(0, 5).data().toString(), QStringLiteral("1000"));
        QCOMPARE(panel->queuedRequests(), 2);
        // The module's own answer: its time budget ran out for the line.
        node->answer(node->unanswered().first(), KS_TIMEOUT, "001.1017h.00h,unsigned16,,timeout # Heartbeat\n");
        QCOMPARE(panel->model()->index(0, 0).data(ZorObjEditModel::StatusCodeRole).toInt(), 3);
        QCOMPARE(panel->model()->index(0, 5).data().toString(), QStringLiteral("1000"));
        QCOMPARE(panel->queuedRequests(), 1);
    }

    void storeAndResetConfirm_data()
    {
        addStoreAndResetRows();
    }
    // addStoreAndResetRows supplies the action, the expected title and text, and the one command
    // line sent once the user confirms.
    void storeAndResetConfirm()
    {
        QFETCH(QString, actionName);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, command);
        bindInMode(0);
        QuestionRecorder asked(QMessageBox::Cancel);
        // With Cancel as the answer nothing is sent. Then the answer becomes Ok and the action is
        // triggered again. The first recorded question is compared, so both runs must ask the same
        // thing.
        action(qPrintable(actionName))->trigger();
        QVERIFY(node->sent.isEmpty());
        asked.buttons = {QMessageBox::Ok};
        action(qPrintable(actionName))->trigger();
        QCOMPARE(asked.asked.first().title, title);
        QCOMPARE(asked.asked.first().text, text);
        QCOMPARE(asked.asked.first().defaultButton, QMessageBox::Cancel);
        QCOMPARE(node->textsOf(KM_OBJLIST_WRITE), QStringList{command});
    }

    // After a confirmed Reset and the node's answer, the list is read again. This does not happen
    // at once: the read must not be sent yet, but must appear within 10 s, with Read checked while
    // it runs.
    void listIsReadAgainAfterAReset()
    {
        bindInMode(0);
        QuestionRecorder asked(QMessageBox::Ok);
        action("actionReset")->trigger();
        // The node module answers with the lines "ResetCmd" stood for.
        node->answer(node->unanswered().first(), KS_ANSWER, "001.1011h.01h,unsigned32,1684107116, # ResetCmd\n");
        QVERIFY(node->ofType(KM_OBJLIST_READ).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!node->ofType(KM_OBJLIST_READ).isEmpty(), 10000);
        QVERIFY(action("actionRead")->isChecked());
    }

    // At user level 2 design mode is offered. It shows columns 8, 9, 11, 12 and 13, makes column 3
    // editable and shows Paste. Going down to level 1 undoes all of this, including leaving design
    // mode.
    void designModeNeedsAnExpert()
    {
        bindInMode(0);
        auto *design = action("actionToggleDesignMode");
        panel->setUserLevel(2);
        QVERIFY(design->isVisible());
        design->trigger();
        QVERIFY(design->isChecked());
        for (int column : {8, 9, 11, 12, 13})
            QVERIFY(!table()->isColumnHidden(column));
        QVERIFY(panel->model()->flags(panel->model()->index(0, 3)) & Qt::ItemIsEditable);
        QVERIFY(action("actionPaste")->isVisible());

        panel->setUserLevel(1);
        QVERIFY(!design->isVisible());
        QVERIFY(!design->isChecked());
        for (int column : {8, 9, 11, 12, 13})
            QVERIFY(table()->isColumnHidden(column));
        QVERIFY(!(panel->model()->flags(panel->model()->index(0, 3)) & Qt::ItemIsEditable));
        QVERIFY(!action("actionPaste")->isVisible());
    }

    // Without docs the panel starts with no rows and shows its hint. isVisibleTo is used because
    // the panel is never shown here.
    void pasteOnlyInDesignMode()
    {
        bind(QString());
        panel->setUserLevel(2);
        QWidget *hint = panel->findChild<QWidget *>("hintLabel");
        QVERIFY(hint->isVisibleTo(panel));
        auto *mime = new QMimeData;
        mime->setText(nodeCfgSetupList);
        // The clipboard takes ownership of the QMimeData, so it is created on the heap and not
        // deleted here.
        QApplication::clipboard()->setMimeData(mime);
        // Paste does nothing outside design mode, so the row count stays 0.
        panel->on_actionPaste_triggered();
        QCOMPARE(panel->model()->rowCount(), 0);
        action("actionToggleDesignMode")->trigger();
        panel->on_actionPaste_triggered();
        QCOMPARE(panel->model()->rowCount(), 3);
        QVERIFY(!hint->isVisibleTo(panel));
        // Formats are normalised for the value editor as rows come in.
        QCOMPARE(panel->model()->index(0, 11).data().toString(), QStringLiteral("type:integer; range:0,5000"));
        panel->setUserLevel(1);
        // With an empty document the table is empty again, yet the hint stays hidden at level 1.
        panel->setObjects(QDomDocument());
        QVERIFY(!hint->isVisibleTo(panel)); // no design mode at this level
    }

    // Paste, Delete and a drop of rows dragged from elsewhere change the
    // rows of the design mode: a name typed into a row and not entered
    // goes into that row before they do.
    void rowActionsTakeTheTypedCellFirst_data()
    {
        QTest::addColumn<QString>("action");
        // The row selected as the action comes (the name is typed into row 1).
        QTest::addColumn<int>("selected");
        QTest::newRow("Paste") << "actionPaste" << 1;
        QTest::newRow("Delete of another row") << "actionDelete" << 0;
        QTest::newRow("Drop onto the table") << "drop" << 1;
    }
    // selected is the row selected when the action comes. For Delete it is row 0, so Gain moves up
    // to row 0 and the persistent index must follow it.
    void rowActionsTakeTheTypedCellFirst()
    {
        QFETCH(QString, action);
        QFETCH(int, selected);
        bindInMode(0);
        panel->setUserLevel(2);
        this->action("actionToggleDesignMode")->trigger();
        // objects stays local for the drop. The clipboard gets its own heap copy, because the
        // clipboard owns what it is given.
        QMimeData objects;
        objects.setText("<CANopenObjectList><CANopenObject index=\"1000\" objectType=\"7\" dataType=\"7\" "
                        "accessType=\"ro\" name=\"Device type\"/></CANopenObjectList>");
        auto *pasted = new QMimeData;
        pasted->setText(objects.text());
        QApplication::clipboard()->setMimeData(pasted);
        // The panel is shown and exposed because opening an editor in the table needs a visible
        // view.
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        // A persistent index keeps pointing at Gain's name cell while rows are inserted above or
        // below it or removed.
        const QPersistentModelIndex name = table()->model()->index(1, ZorDeviceDescModel::NameColumn);
        QCOMPARE(name.data().toString(), QStringLiteral("Gain"));
        table()->selectionModel()->select(table()->model()->index(selected, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        table()->edit(name);
        auto *editor = qobject_cast<QLineEdit *>(table()->indexWidget(name));
        QVERIFY(editor);
        editor->selectAll();
        // The new name is only typed and never entered, so the editor is still open when the
        // action runs.
        QTest::keyClicks(editor, "Gain typed");

        if (action == "drop")
            QVERIFY(ZorTest::dropBelowTheRows(table(), &objects));
        else
            this->action(qPrintable(action))->trigger();
        // Paste and drop add one row, giving 4. Delete removes row 0, giving 2. In every case the
        // editor has closed and its text is in the row.
        QCOMPARE(panel->model()->rowCount(), action == "actionDelete" ? 2 : 4);
        QVERIFY(name.isValid());
        QVERIFY(!table()->indexWidget(name));
        QCOMPARE(name.data().toString(), QStringLiteral("Gain typed"));
    }

    // A module with no docs makes the panel ask for five properties at set-up. Their answers below
    // decide the mode and the rows.
    void propertiesOfTheModuleAtSetUp()
    {
        bind(QString());
        QStringList asked = node->textsOf(KM_GETPROPERTY);
        for (const char *name : {"NodeId", "Icon", "NodeObjects", "ReadOnly", "EditMode"})
            QVERIFY2(asked.contains(QLatin1String(name)), name);
        node->sent.clear();
        // ReadOnly "1" puts the panel in mode 1.
        node->property("ReadOnly", "1");
        QCOMPARE(panel->editMode(), 1);
        node->property("NodeObjects", nodeCfgSetupList);
        QCOMPARE(panel->model()->rowCount(), 3);
        // After taking ReadOnly and NodeObjects, the panel sets both properties to an empty value,
        // in the order the answers came.
        QCOMPARE(node->textsOf(KM_SETPROPERTY), QStringList({"ReadOnly=", "NodeObjects="}));
        // An empty EditMode changes nothing and sends no further property, so the count stays at
        // 2.
        node->property("EditMode", "");
        QCOMPARE(panel->editMode(), 1);
        QCOMPARE(node->textsOf(KM_SETPROPERTY).size(), 2);
        node->property("EditMode", "3");
        QCOMPARE(panel->editMode(), 3);
    }

    void documentsAreStoredAndTakenAtSetUp()
    {
        // The docs already hold mode 2. A property answer then changes it to 3 and Gain is edited
        // to 77, and both must reach the project's docs.
        bindInMode(2);
        QVERIFY(!node->textsOf(KM_GETPROPERTY).contains("ReadOnly"));
        panel->processIn(ZorMessage(KM_GETPROPERTY, KS_ANSWER, "EditMode=3"));
        panel->model()->setData(panel->model()->index(1, 5), "77", Qt::EditRole);
        // commitPanelSettings lists what it could not take. An empty list means the mode and the
        // rows were written into the module's docs.
        QVERIFY(panel->commitPanelSettings().isEmpty());
        const QDomElement docs = project->moduleElement("Node1").firstChildElement("docs");
        QCOMPARE(docs.firstChildElement("EditModeDoc").firstChildElement().text(), QStringLiteral("3"));

        // secondNode is declared after second, so it is destroyed first when the function returns.
        ZorContentNodeConfig second;
        FakeNode secondNode(&second);
        QVERIFY(second.setupZorPanel(project->moduleIndex("Node1"), project));
        QCOMPARE(second.editMode(), 3);
        QCOMPARE(second.model()->rowCount(), 3);
        QCOMPARE(second.model()->index(1, 5).data().toString(), QStringLiteral("77"));
    }

    // The value editor beside the table shows the current row's value as
    // it comes from the node, also after the node id (set after the list,
    // at set-up) reset the model.
    void valueEditorFollowsTheAnswers()
    {
        bindInMode(0);
        // The value editor's line edit shows the current row, which after set-up is row 0,
        // Heartbeat at 1000.
        auto *valueLine = panel->findChild<QWidget *>("editor")->findChild<QLineEdit *>("lineEdit");
        QVERIFY(valueLine);
        QCOMPARE(valueLine->text(), QStringLiteral("1000"));
        // values holds what the node answers for a read of that object. Without an entry a read
        // gets no value.
        node->values.insert("001.1017h.00h", "250");
        table()->clearSelection();
        // With no selection, mode 0's Read takes every row without asking.
        action("actionRead")->trigger();
        while (node->answerNext()) {
        }
        QCOMPARE(panel->model()->index(0, 5).data().toString(), QStringLiteral("250"));
        QCOMPARE(valueLine->text(), QStringLiteral("250"));
    }

    // One object the node does not hold makes the module's answer KS_FAIL;
    // the list modes show every other row's value all the same.
    void listModesShowEachRowsOwnResult()
    {
        // Mode 1 reads all three rows in one request. The node holds values for 1017h and 2001h,
        // but not for 2000h.
        bindInMode(1);
        node->values.insert("001.1017h.00h", "250");
        node->values.insert("001.2001h.00h", "-7");
        action("actionRead")->trigger();
        // The module's answer is KS_FAIL as a whole, yet rows 0 and 2 take their values and status
        // 1, and only row 1 gets status 3 and "timeout" in column 10.
        node->answerNext(KS_FAIL); // 2000h: "timeout"
        ZorObjEditModel *model = panel->model();
        QCOMPARE(model->index(0, 5).data().toString(), QStringLiteral("250"));
        QCOMPARE(model->index(2, 5).data().toString(), QStringLiteral("-7"));
        for (int row : {0, 2})
            QCOMPARE(model->index(row, 0).data(ZorObjEditModel::StatusCodeRole).toInt(), 1);
        QCOMPARE(model->index(1, 0).data(ZorObjEditModel::StatusCodeRole).toInt(), 3);
        QVERIFY(model->index(1, 10).data().toString().endsWith("timeout"));
        QVERIFY(!action("actionRead")->isChecked());
    }

    // Showing a row in the value editor neither writes nor marks it, also
    // when its value lies outside the editor's range or is no number.
    void selectingRowsChangesNothing()
    {
        // Row 0's 9000 lies above its editor range, row 1's value is a hex text and row 2 has a
        // plain text shape.
        bind(QStringLiteral("<SetupObjects><CANopenObjectList>"
                            "<CANopenObject index='1017' objectType='7' dataType='6' accessType='rw' name='Out of range'"
                            " actualValue='9000' zorUiFormat='shape:slider; range:0,5000'/>"
                            "<CANopenObject index='1000' objectType='7' dataType='7' accessType='rw' name='Hex'"
                            " actualValue='0x00020192' zorUiFormat='shape:dial; range:0,100'/>"
                            "<CANopenObject index='2000' objectType='7' dataType='5' accessType='rw' name='Plain'"
                            " actualValue='18' zorUiFormat='shape:text'/>"
                            "</CANopenObjectList></SetupObjects>"));
        // The panel shows row 0 at once.
        ZorObjEditModel *model = panel->model();
        for (int row = 0; row < 3; ++row)
            QCOMPARE(model->index(row, 0).data(ZorObjEditModel::StatusCodeRole).toInt(), 0);
        // The whole model is serialised so that any change made while rows are shown in the value
        // editor would show up.
        const QString before = model->toXml();
        for (int round = 0; round < 2; ++round) {
            // Each row is selected twice, and row 0 again last, so the value editor loads every
            // row more than once.
            for (int row : {0, 1, 2, 0})
                table()->selectRow(row);
        }
        QCOMPARE(model->toXml(), before);
        // The values keep their form: 9000 is not clamped to 5000, and the hex text is not
        // converted.
        QCOMPARE(model->index(0, 5).data().toString(), QStringLiteral("9000"));
        QCOMPARE(model->index(1, 5).data().toString(), QStringLiteral("0x00020192"));
        auto *valueLine = panel->findChild<QWidget *>("editor")->findChild<QLineEdit *>("lineEdit");
        table()->selectRow(0);
        QCOMPARE(valueLine->text(), QStringLiteral("9000"));
        QVERIFY(node->ofType(KM_OBJLIST_WRITE).isEmpty());
    }

    // The value editor takes what is typed on Enter or as the project is
    // saved or left; a text its range does not admit ("5" for 10 to 250) is
    // not taken, and the panel names it then.
    void valueEditorsTextOutsideItsRangeIsNamed()
    {
        // Gain's editor range is 10 to 250, so "5" is refused while "50" is taken.
        bind(QStringLiteral("<SetupObjects><CANopenObjectList>"
                            "<CANopenObject index='2000' objectType='7' dataType='5' accessType='rw' name='Gain'"
                            " actualValue='18' zorUiFormat='shape:slider; range:10,250'/>"
                            "</CANopenObjectList></SetupObjects>"));
        panel->show();
        table()->selectRow(0);
        auto *valueLine = panel->findChild<QWidget *>("editor")->findChild<QLineEdit *>("lineEdit");
        valueLine->setFocus();
        // Ctrl+A selects the line's text, so the typed "5" replaces "18".
        QTest::keyClick(valueLine, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(valueLine, "5");
        QCOMPARE(valueLine->text(), QStringLiteral("5"));
        QCOMPARE(panel->model()->index(0, 5).data().toString(), QStringLiteral("18"));
        // commitTypedInput returns one text per refused input. Each text starts with the quoted
        // input and the row's name, and the model keeps 18.
        const QStringList refusals = panel->commitTypedInput();
        QCOMPARE(refusals.size(), 1);
        QVERIFY2(refusals.at(0).startsWith(QLatin1String("\"5\" for Gain ")), qPrintable(refusals.at(0)));
        QCOMPARE(panel->model()->index(0, 5).data().toString(), QStringLiteral("18"));
        // A text it admits is taken as the project is saved or left.
        QTest::keyClick(valueLine, Qt::Key_0);
        QCOMPARE(panel->model()->index(0, 5).data().toString(), QStringLiteral("18"));
        QCOMPARE(panel->commitTypedInput(), QStringList());
        QCOMPARE(panel->model()->index(0, 5).data().toString(), QStringLiteral("50"));
    }

    // Write and Read, by their keys that leave the focus in the value
    // editor's line, take what is typed there first: a text its range does
    // not admit stops them, the status says why and the text stays typed;
    // one it admits is what they send.
    void valueLineIsTakenOrStopsTheAction_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("action");
        QTest::newRow("Ctrl+W") << int(Qt::Key_W) << "Write";
        QTest::newRow("F5") << int(Qt::Key_F5) << "Read";
    }
    // key is sent to the value line with Ctrl for W and no modifier for F5.
    void valueLineIsTakenOrStopsTheAction()
    {
        QFETCH(int, key);
        QFETCH(QString, action);
        bind(QStringLiteral("<SetupObjects><CANopenObjectList>"
                            "<CANopenObject index='2000' objectType='7' dataType='5' accessType='rw' name='Gain'"
                            " actualValue='18' zorUiFormat='shape:slider; range:10,250'/>"
                            "</CANopenObjectList></SetupObjects>"));
        panel->show();
        // The shortcuts reach the actions only while the window is active, hence the wait for
        // activation.
        panel->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(panel));
        table()->selectRow(0);
        auto *valueLine = panel->findChild<QWidget *>("editor")->findChild<QLineEdit *>("lineEdit");
        valueLine->setFocus();
        QTest::keyClick(valueLine, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(valueLine, "5");
        node->sent.clear();
        const Qt::KeyboardModifiers modifiers = key == Qt::Key_W ? Qt::ControlModifier : Qt::NoModifier;
        QTest::keyClick(valueLine, Qt::Key(key), modifiers);
        QVERIFY(node->ofType(KM_OBJLIST_WRITE).isEmpty() && node->ofType(KM_OBJLIST_READ).isEmpty());
        // The message names the action, the refused text, the row with its range and the kind of
        // value asked for.
        QCOMPARE(panel->findChild<QLineEdit *>("lineEditState")->text(),
                 action + " did not run: \"5\" for Gain [10 - 250] was not taken (a whole number from 10 to 250 is "
                          "asked for).");
        QVERIFY(!this->action(qPrintable("action" + action))->isChecked());
        QCOMPARE(valueLine->text(), QStringLiteral("5"));
        // The action stops before anything is sent. The typed "5" and the focus stay in the line,
        // and the model keeps 18.
        QVERIFY(valueLine->hasFocus());
        QCOMPARE(panel->model()->index(0, 5).data().toString(), QStringLiteral("18"));

        // The line now reads "50". The single row is written with the SilentReadWrite prefix seen
        // in mode 0.
        QTest::keyClick(valueLine, Qt::Key_0);
        QTest::keyClick(valueLine, Qt::Key(key), modifiers);
        const QList<ZorMessage> sent = node->ofType(action == "Write" ? KM_OBJLIST_WRITE : KM_OBJLIST_READ);
        QCOMPARE(sent.size(), 1);
        if (action == "Write")
            QCOMPARE(sent.first().data().toString(), QStringLiteral("SilentReadWrite\n001.2000h.00h,unsigned8,50 # Gain"));
        QCOMPARE(panel->model()->index(0, 5).data().toString(), QStringLiteral("50"));
    }

    // A scaling formula that never ends is given up on its first call past
    // the hard limit (about 200 ms) and refused from then on: the panel
    // opens and shows the raw value.
    void runawayScalingFormulaIsRefused()
    {
        // The formula loops forever, so no scaled value can come. The raw 18 must show at once.
        bind(QStringLiteral("<SetupObjects><CANopenObjectList>"
                            "<CANopenObject index='2000' objectType='7' dataType='5' accessType='rw' name='Runaway'"
                            " actualValue='18' zorScaling='=(function(){for(;;){}})()'/>"
                            "</CANopenObjectList></SetupObjects>"));
        ZorObjEditModel *model = panel->model();
        QCOMPARE(model->index(0, 5).data().toString(), QStringLiteral("18"));
        // QTRY waits until the refusal appears in the value's tooltip. Column 13's tooltip names
        // the limit.
        QTRY_VERIFY2(model->index(0, 5).data(Qt::ToolTipRole).toString().contains("Scaling refused"),
                     qPrintable(model->index(0, 5).data(Qt::ToolTipRole).toString()));
        QVERIFY(model->index(0, 13).data(Qt::ToolTipRole).toString().contains("ran longer than 200 ms"));
    }

    // A table of 1,000 rows whose scaling formulas are worked out off the
    // window's thread opens without waiting for them beyond the pass's
    // shared budget: the window shows raw values and fills in the scaled
    // ones as they come. The evaluator is held back while it opens, so no
    // result can come early.
    void slowScalingTableOpensAtOnce()
    {
        // generous is held until the end of the test.
        const GenerousScalingLimit generous;
        QString rows;
        // Indexes run from 2000 to 23e7 as four hex digits. Row i gets the value i+1, so row 0
        // holds 1. Each formula's text differs by its "+0*n" while its result stays 2*x, so row 0
        // scales to 2.
        for (int i = 0; i < 1000; ++i)
            rows += QStringLiteral("<CANopenObject index='%1' objectType='7' dataType='7' accessType='rw' "
                                   "name='Slow %2' actualValue='%2' zorScaling='=(function(){ return 2*x; })()+0*%2'/>")
                        .arg(0x2000 + i, 4, 16, QLatin1Char('0'))
                        .arg(i + 1);
        // The evaluator is paused before set-up, so every scaled value is still pending while the
        // table opens and paints.
        ScalingEvaluator::instance().setPaused(true);
        bind(QStringLiteral("<SetupObjects><CANopenObjectList>%1</CANopenObjectList></SetupObjects>").arg(rows));
        panel->resize(900, 600);
        panel->show();
        // Repainting asks for every visible row's value. The paint pass may wait at most
        // PassBudgetMs / PassWaitPerCallMs times in all.
        table()->viewport()->repaint();
        QVERIFY(ValueScaling::passWaits() <= ValueScaling::PassBudgetMs / ValueScaling::PassWaitPerCallMs);
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        ZorObjEditModel *model = panel->model();
        QCOMPARE(model->rowCount(), 1000);
        QCOMPARE(model->index(0, 5).data().toString(), QStringLiteral("1"));
        QVERIFY(model->hasPendingScaling());
        // Once the evaluator runs again, row 0 changes from 1 to 2, and all 1,000 rows must be
        // done within 60 s.
        ScalingEvaluator::instance().setPaused(false);
        QTRY_COMPARE(model->index(0, 5).data().toString(), QStringLiteral("2"));
        QTRY_VERIFY_WITH_TIMEOUT(!model->hasPendingScaling(), 60000);
    }

    void statusLine()
    {
        bindInMode(0);
        auto *state = panel->findChild<QLineEdit *>("lineEditState");
        node->report(KM_INFOTEXT, "Started");
        // The emergency text does not replace "Started" in the status line.
        node->report(KM_INFOTEXT, "Emergency 1000h from node 1");
        QCOMPARE(state->text(), QStringLiteral("Started"));
        // KM_STATUS 1200 turns the field yellow and 2000 turns it red.
        node->report(KM_STATUS, 1200);
        QCOMPARE(state->styleSheet(), QStringLiteral("background-color: #FEE600; color:black"));
        node->report(KM_STATUS, 2000);
        QCOMPARE(state->styleSheet(), QStringLiteral("background-color: #FF6052; color:black"));
        // A text longer than the field shows from its start, whole in the tip.
        const QString longText = "Writing objects OK: Node1, level1, 700 objects, and more words than fit";
        node->report(KM_INFOTEXT, longText);
        QCOMPARE(state->cursorPosition(), 0);
        QCOMPARE(state->toolTip(), longText);
    }
};

// The moc include below is needed because the Q_OBJECT test class is declared in this .cpp file.
ZOR_TEST(TestContentNodeConfig)
#include "tst_contentnodeconfig.moc"
