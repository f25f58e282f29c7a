// Editing the project tree from the main window as a user does: labels made
// unique on paste, the paste rules by depth, rename asking again, every edit
// counted as an unsaved change that New, Open and exit ask about, and Save
// As naming a project opened from a template.
#include "windowtesting.h"
#include "zorapplservices.h"
#include "zortempsettings.h"
#include "zortemphome.h"
#include "zortest.h"
#include "zortestzip.h"

#include <QClipboard>
#include <QFileDialog>
#include <QInputDialog>
#include <QtTest>

using namespace WindowTesting;

// Each test opens the window on a fresh copy of the demo from demoWithNode; the temporary home,
// settings and directory live for the whole test case and are set up once in initTestCase.
class TestTreeEdit : public QObject
{
    Q_OBJECT
    ZorTest::TempHome home;
    QScopedPointer<ZorTest::TempSettings> settings;
    // One directory for all tests; demoWithNode rewrites Edit.zorpro in it on every call, so
    // whatever an earlier test saved there never reaches the next one.
    QScopedPointer<QTemporaryDir> dir;

    // Returns the path of the demo project with a nodeconfig module Node01 added right after the
    // cansender element, which puts it under CAN1 after CAN Sender. The replace needs that exact
    // element text; without it the text stays unchanged and every lookup of Node01 fails.
    QString demoWithNode()
    {
        QByteArray text = demoProject();
        text.replace("<module type=\"cansender\"/>",
                     "<module type=\"cansender\"/><module type=\"nodeconfig\" label=\"Node01\"/>");
        const QString file = dir->filePath("Edit.zorpro");
        writeFile(file, text);
        return file;
    }
    static QAction *action(Quorvane &w, const char *name) { return w.findChild<QAction *>(name); }
    // An invalid parent lists the model's top-level rows; only column 0, the label, is read.
    static QStringList childLabels(QuorvaneProject *p, const QModelIndex &parent)
    {
        QStringList labels;
        for (int row = 0; row < p->model()->rowCount(parent); ++row)
            labels << p->model()->index(row, 0, parent).data().toString();
        return labels;
    }
    // Runs a tree command on the element as the context menu would.
    static void run(Quorvane &w, const char *actionName, const QModelIndex &context)
    {
        // The tree actions take the element they act on from the context index, so it is set
        // before the trigger; an invalid index is passed on as it stands, which is how a paste on
        // no element is tested.
        w.setContextIndex(context);
        action(w, actionName)->trigger();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        settings.reset(new ZorTest::TempSettings);
        dir.reset(new QTemporaryDir);
        QVERIFY(ZorApplServices::initAppGlobals());
    }
    // Reset before every test because theStackLabelFollowsTheTilesOnly sets 1 or 4, and each
    // window is built after this runs.
    void init() { ZorTest::TempSettings::set("GuiMode", 0); }
    // An empty clipboard keeps a module copied in one test from being pasted in the next.
    void cleanup() { QGuiApplication::clipboard()->clear(); }

    void pastedModulesGetUniqueLabels()
    {
        Quorvane w;
        QVERIFY(w.appControl("open," + demoWithNode()));
        QuorvaneProject *p = w.project();
        const QModelIndex can1 = item(p, "CAN1");

        // Copying puts the module's XML on the clipboard with its depth in the tree; a node under
        // an interface is depth 2.
        run(w, "actionProjectTreeCopy", item(p, "Node01", can1));
        QVERIFY(QGuiApplication::clipboard()->text().contains("moduleDepth=\"2\""));
        // Both pastes land under CAN1 and count the label's number up: Node01 gives Node02, then
        // Node03.
        run(w, "actionProjectTreePaste", item(p, "CAN1"));
        run(w, "actionProjectTreePaste", item(p, "CAN1"));
        QCOMPARE(childLabels(p, item(p, "CAN1")),
                 QStringList({"CAN Monitor", "CAN Sender", "Node01", "Node02", "Node03"}));
        // On another node it lands beside that node.
        run(w, "actionProjectTreePaste", item(p, "Node02", item(p, "CAN1")));
        QCOMPARE(childLabels(p, item(p, "CAN1")).last(), QStringLiteral("Node04"));

        run(w, "actionProjectTreeCopy", item(p, "Scope"));
        run(w, "actionProjectTreePaste", item(p, "Scope"));
        // Scope, a depth-1 module, pasted on itself and on no element goes to the top under the
        // project item; a label without a number gets " 1", then " 2".
        run(w, "actionProjectTreePaste", QModelIndex());
        QCOMPARE(childLabels(p, p->model()->index(0, 0)),
                 QStringList({"CAN1", "Scope", "TCP01", "Scope 1", "Scope 2"}));
    }

    void pasteFollowsTheDepthRules()
    {
        Quorvane w;
        w.show();
        QVERIFY(w.appControl("open," + demoWithNode()));
        QuorvaneProject *p = w.project();
        // Every refused paste below must leave these lines as they are and the project unmodified.
        const QStringList before = treeLines(p->model());

        // An interface (depth 1) does not go below another module.
        run(w, "actionProjectTreeCopy", item(p, "CAN1"));
        run(w, "actionProjectTreePaste", item(p, "Node01", item(p, "CAN1")));
        // A node (depth 2) needs a module to go under.
        run(w, "actionProjectTreeCopy", item(p, "Node01", item(p, "CAN1")));
        // The project item and no element both lack a module for a depth-2 node to go under.
        run(w, "actionProjectTreePaste", p->model()->index(0, 0));
        run(w, "actionProjectTreePaste", QModelIndex());
        // What is no module element is no paste.
        QGuiApplication::clipboard()->setText("<panel label=\"x\"/>");
        run(w, "actionProjectTreePaste", item(p, "CAN1"));
        QGuiApplication::clipboard()->setText("not xml");
        run(w, "actionProjectTreePaste", item(p, "CAN1"));
        QCOMPARE(treeLines(p->model()), before);
        QVERIFY(!p->isModified());

        // An interface with its children pasted at the top: all renamed
        // where needed, the children keep theirs.
        run(w, "actionProjectTreeCopy", item(p, "CAN1"));
        // A depth-1 interface pasted on another depth-1 module goes beside it; the new lines come
        // at the end, two spaces for the top level and four for children. Only the interface is
        // renamed, CAN1 to CAN2.
        run(w, "actionProjectTreePaste", item(p, "TCP01"));
        QCOMPARE(treeLines(p->model()).mid(before.size()),
                 QStringList({"  CAN2", "    CAN Monitor", "    CAN Sender", "    Node01"}));
    }

    // A module on the clipboard that would nest the project deeper than a
    // project file may hold where it goes is refused with the reason, the
    // tree as it was, and so is XML nested deeper than the reader reads at
    // all; one level less is pasted, and the project saved with it opens
    // again.
    void pasteThatWouldNestTooDeeplyIsRefused()
    {
        Quorvane w;
        QVERIFY(w.appControl("open," + demoWithNode()));
        QuorvaneProject *p = w.project();
        // A node module whose elements nest `depth` deep, itself the first;
        // pasted on CAN1 (element depth 3), it nests the project 3 deeper.
        const auto nodeNested = [](int depth) {
            // The module counts as level 1 and docs as level 2, so depth - 2 nested n elements
            // make `depth` levels; for 510, CAN1's own depth of 3 brings the project to 513.
            return "<module type=\"nodeconfig\" label=\"Deep\" moduleDepth=\"2\"><docs>"
                   + QString("<n>").repeated(depth - 2) + QString("</n>").repeated(depth - 2) + "</docs></module>";
        };
        const QStringList before = treeLines(p->model());
        const QModelIndex can1 = item(p, "CAN1");
        struct Case
        {
            int depth;
            QString refusal;
        };
        // 510 goes over the project limit of 512 (510 + 3 = 513); 600 goes over what the reader
        // reads at all, so it gets the more general refusal.
        const QList<Case> refused{
            {510, "The module \"Deep\" is not added: there, its elements would nest 513 deep in the project, more "
                  "than the 512 levels a project file may hold, and the project could not be opened again."},
            {600, "What the clipboard holds is not pasted: it nests deeper than a project file may hold (more than "
                  "64 levels of modules or 512 levels of elements), and the project could not be opened again."}};
        for (const Case &c : refused) {
            QGuiApplication::clipboard()->setText(nodeNested(c.depth));
            // The paste action stays enabled for content that nests too deep, so the refusal has
            // to come from the paste itself, as a box titled Paste.
            w.enableTreeActions(can1);
            QVERIFY(action(w, "actionProjectTreePaste")->isEnabled());
            // Made inside the loop so each case records only its own boxes.
            Boxes boxes;
            run(w, "actionProjectTreePaste", can1);
            QCOMPARE(boxes.texts(), QStringList{c.refusal});
            QCOMPARE(boxes.shown.first().title, QStringLiteral("Paste"));
            QCOMPARE(treeLines(p->model()), before);
            QVERIFY(!p->isModified());
        }

        // 509 + 3 = 512, exactly the limit, so this one is pasted.
        QGuiApplication::clipboard()->setText(nodeNested(509));
        run(w, "actionProjectTreePaste", can1);
        QCOMPARE(treeLines(p->model()).size(), before.size() + 1);
        QVERIFY(w.saveProject(true));
        // A separate project loads the saved file, showing that the deepest allowed nesting still
        // opens again.
        QuorvaneProject reopened;
        QString error;
        QVERIFY2(reopened.load(p->projectFile(), error), qPrintable(error));
        QVERIFY(reopened.model()->document().toString().contains("label=\"Deep\""));
    }

    void renameAsksAgainForABlankName()
    {
        Quorvane w;
        QVERIFY(w.appControl("open," + demoWithNode()));
        QuorvaneProject *p = w.project();
        // The first answer is blank (three spaces) and must bring the dialog back; the second,
        // Link, is taken.
        QStringList answers{"   ", "Link"};
        QStringList prefilled;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            auto *d = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            // The timer fires every 5 ms and the accepted dialog can still be the active modal
            // widget for a while, so the property keeps one dialog from being answered twice.
            if (!d || !d->isVisible() || answers.isEmpty() || d->property("answered").toBool())
                return;
            d->setProperty("answered", true);
            QCOMPARE(d->windowTitle(), QStringLiteral("Rename Module"));
            QCOMPARE(d->labelText(), QStringLiteral("Enter a new name for this module"));
            prefilled << d->textValue();
            d->setTextValue(answers.takeFirst());
            d->accept();
        });
        poll.start(5);
        run(w, "actionProjectTreeRename", item(p, "TCP01"));
        // Two dialogs were shown: the first holds the old label, TCP01; what the second holds is
        // not checked.
        QCOMPARE(prefilled.size(), 2);
        QCOMPARE(prefilled.first(), QStringLiteral("TCP01"));
        QVERIFY(item(p, "Link").isValid());
        QVERIFY(p->isModified());
    }

    // Every edit of the tree is a change the user is asked about before the
    // project is left; copying is none.
    void everyTreeEditIsAnUnsavedChange_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("modified");
        QTest::newRow("copy") << "copy" << false;
        QTest::newRow("cut") << "cut" << true;
        QTest::newRow("paste") << "paste" << true;
        QTest::newRow("delete") << "delete" << true;
        // "keep" is the delete confirmation answered No; renaming to the label it already has
        // counts as no change either.
        QTest::newRow("delete, answered No") << "keep" << false;
        QTest::newRow("rename") << "rename" << true;
        QTest::newRow("rename to the same") << "same" << false;
    }
    void everyTreeEditIsAnUnsavedChange()
    {
        QFETCH(QString, edit);
        QFETCH(bool, modified);
        Quorvane w;
        w.show();
        const QString file = demoWithNode();
        QVERIFY(w.appControl("open," + file));
        QuorvaneProject *p = w.project();
        QVERIFY(!p->isModified());
        const QModelIndex scope = item(p, "Scope");
        if (edit == "copy") {
            run(w, "actionProjectTreeCopy", scope);
        } else if (edit == "cut") {
            run(w, "actionProjectTreeCut", scope);
        } else if (edit == "paste") {
            QGuiApplication::clipboard()->setText("<module type=\"datalog\" label=\"Scope\" moduleDepth=\"1\"/>");
            run(w, "actionProjectTreePaste", scope);
        } else if (edit == "delete" || edit == "keep") {
            // The delete asks for confirmation exactly once; the answer decides whether Scope
            // goes.
            Boxes boxes(edit == "delete" ? QMessageBox::Yes : QMessageBox::No);
            run(w, "actionProjectTreeDelete", scope);
            QCOMPARE(boxes.shown.size(), 1);
        } else {
            QVERIFY(withModal<QInputDialog>(
                [&] { run(w, "actionProjectTreeRename", scope); },
                [&](QInputDialog *d) {
                    d->setTextValue(edit == "rename" ? "Scope 2" : "Scope");
                    d->accept();
                }));
        }
        QCOMPARE(p->isModified(), modified);

        // New, Open and exit ask exactly when there is something unsaved;
        // Cancel keeps the project and the window.
        Boxes boxes(QMessageBox::Cancel);
        if (modified) {
            QVERIFY(!w.newProject(QString()));
            QVERIFY(!w.openProject(file));
        }
        w.close();
        QCOMPARE(boxes.shown.size(), modified ? 3 : 0);
        if (modified) {
            for (const auto &q : boxes.shown) {
                QCOMPARE(q.title, QStringLiteral("Quorvane project"));
                QCOMPARE(q.text, QStringLiteral("This project has been modified.\nDo you want to save your changes?"));
                QCOMPARE(q.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
            }
            QCOMPARE(p->projectFile(), file);
            QVERIFY(w.isVisible());
            // Save writes the edit and lets the window close.
            boxes.answer = QMessageBox::Save;
            QVERIFY(w.close());
            QVERIFY(!w.isVisible());
            // Only the part before the templates is searched, so labels from elsewhere in the file
            // do not count.
            const QByteArray tree = readFile(file).left(readFile(file).indexOf("<templates>"));
            // After a paste the original Scope and the copy Scope 1 are both there; cut and delete
            // leave neither, and rename leaves only Scope 2. The closing quote keeps "Scope 2"
            // from matching "Scope".
            QCOMPARE(tree.contains("label=\"Scope\""), edit == "paste");
            QCOMPARE(tree.contains("label=\"Scope 1\""), edit == "paste");
            QCOMPARE(tree.contains("label=\"Scope 2\""), edit == "rename");
        }
    }

    void theStackLabelFollowsTheTilesOnly_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("label");
        QTest::newRow("tiles") << 1 << "CAN1 > Node01";
        // Outside tiles mode the label is left as it was when the project opened, which is empty.
        QTest::newRow("no tiles") << 4 << "";   // left as it was
    }
    void theStackLabelFollowsTheTilesOnly()
    {
        QFETCH(int, mode);
        QFETCH(QString, label);
        ZorTest::TempSettings::set("GuiMode", mode);
        Quorvane w;
        w.show();
        QVERIFY(w.appControl("open," + demoWithNode()));
        QCOMPARE(w.findChild<QLabel *>("labelStackedPanels")->text(),
                 QString(mode == 1 ? "Project Home" : ""));
        QVERIFY(w.appControl("panel,CAN1 > Node01"));
        auto *stack = w.findChild<QStackedWidget *>("stackedWidget");
        // pages() maps a stack index to the tree element its page shows, so the current page must
        // be Node01's.
        QCOMPARE(w.pages().value(stack->currentIndex()).data().toString(), QStringLiteral("Node01"));
        QCOMPARE(w.findChild<QLabel *>("labelStackedPanels")->text(), label);
        if (mode != 1)
            return;
        // The tiles scroll by dragging; a click on a tile still shows its page.
        auto *tiles = w.findChild<QListWidget *>("listWidgetTiles");
        // The tiles scroll by dragging, so their scroll bar stays hidden; the click below checks
        // that a plain click still opens Scope's page.
        QCOMPARE(tiles->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QListWidgetItem *scope = tiles->findItems("Scope", Qt::MatchExactly).value(0);
        QVERIFY(scope);
        QTest::mouseClick(tiles->viewport(), Qt::LeftButton, Qt::NoModifier,
                          tiles->visualItemRect(scope).center());
        QTRY_COMPARE(w.findChild<QLabel *>("labelStackedPanels")->text(), QStringLiteral("Scope"));
    }

    void saveAsOfATemplateOffersAProject()
    {
        const QString tpl = dir->filePath("Demo template.zortpl");
        // The template is a zip holding one project file named like the template.
        QVERIFY(writeFile(tpl, ZorTest::storedZip({{"Demo template.zorpro", demoProject()}})));
        Quorvane w;
        QVERIFY(w.appControl("open," + tpl));
        QVERIFY(w.project()->isTemplate());
        // The template's name with "template" turned into "project", in the last folder used:
        // "Demo template.zortpl" is expected to become "Demo project.zorzip".
        const QString expected = w.lastFolder() + "/Demo project.zorzip";
        QVERIFY(withModal<QFileDialog>([&] { action(w, "actionSaveAs")->trigger(); },
                                       [&](QFileDialog *d) {
                                           QCOMPARE(d->windowTitle(), QStringLiteral("Save Project As"));
                                           QCOMPARE(d->selectedFiles().value(0), expected);
                                           QCOMPARE(d->nameFilters(),
                                                    QStringList({"Quorvane Compressed Project (*.zorzip)",
                                                                 "Quorvane Uncompressed Project (*.zorpro)"}));
                                           // Rejected, so nothing is written and the project stays
                                           // a template for the Save check below.
                                           d->reject();
                                       }));
        // Save of a template is Save As.
        QVERIFY(withModal<QFileDialog>([&] { action(w, "actionSave")->trigger(); },
                                       [&](QFileDialog *d) {
                                           QCOMPARE(d->selectedFiles().value(0), expected);
                                           d->reject();
                                       }));
    }
};

ZOR_TEST(TestTreeEdit)
#include "tst_treeedit.moc"
