/*
 * Tests the main window's app-control channel: each request is built as a ZorMessage in request
 * state and passed to appControlIn, and its answer is caught from the appControlResponse signal
 * and matched to it by message id. Before every test function, init writes a demo project into a
 * fresh temporary folder under the test home and opens it through appControl. After every test
 * function, cleanup clears the modified flag and then destroys the window. Table-driven rows feed
 * the commands and messageBoxes tests, and a check keyword picks any extra verification. A handler
 * for the quorvanetest URL scheme sends URLs opened by the window to UrlCatcher, so the openurl
 * command can be verified without a real browser.
 */
#include "windowtesting.h"
#include "zorapplservices.h"
#include "zorpanel.h"
#include "zorpanelscrollarea.h"
#include "zortempsettings.h"
#include "zortemphome.h"
#include "zortest.h"

#include <QtTest>

using namespace WindowTesting;

namespace {

// Receives the URLs handed to the desktop for the test scheme.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL received, in arrival order; the url check takes only the last one, so entries left
    // by earlier rows do not matter.
    QList<QUrl> urls;
public slots:
    // The name must match the slot string given to QDesktopServices::setUrlHandler in
    // initTestCase, because the handler is invoked by that name.
    void handle(const QUrl &url) { urls << url; }
};

} // namespace

// App-control commands and dialog requests as modules and panels send them:
// through appControlIn, answered on appControlResponse with the same
// message id, in arrival order.
class TestAppControl : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;
    // Replaced in init, so each test function works in a new, empty folder; resetting deletes the
    // previous QTemporaryDir.
    QScopedPointer<QTemporaryDir> dir;
    // Created and shown in init and destroyed in cleanup, so each test function starts from the
    // same freshly opened demo project.
    QScopedPointer<Quorvane> window;
    UrlCatcher urls;

    QString path(const QString &relative) const { return dir->filePath(relative); }
    // Valid only while window exists, that is, between init and cleanup.
    QuorvaneProject *project() const { return window->project(); }

    // Sends one request and returns its answer (an invalid message when
    // none came).
    ZorMessage ask(int type, const QString &data)
    {
        // The spy must exist before appControlIn is called, or an answer emitted during that call
        // would be missed.
        QSignalSpy answers(window.data(), &Quorvane::appControlResponse);
        const ZorMessage request(type, KS_REQUEST, data);
        window->appControlIn(request);
        // A missing answer after 10 s, or more than one answer, yields the invalid message, and
        // callers then fail on their state or type comparisons.
        if (!answers.wait(10000) || answers.size() != 1)
            return ZorMessage(KM_UNDEFINED, KS_INFO);
        const ZorMessage answer = answers.at(0).at(0).value<ZorMessage>();
        // An answer carrying another request's id also counts as no answer.
        return answer.msgId() == request.msgId() ? answer : ZorMessage(KM_UNDEFINED, KS_INFO);
    }
    // Child modules appear as indented lines, as the "  TCP01" and "  Scope" entries used by the
    // removal checks show.
    QStringList tree() const { return treeLines(project()->model()); }

private slots:
    void initTestCase()
    {
        QVERIFY(home.setUp());
        // Sends URLs with the quorvanetest scheme to urls.handle instead of the desktop.
        QDesktopServices::setUrlHandler("quorvanetest", &urls, "handle");
    }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler("quorvanetest"); }
    void init()
    {
        // QTemporaryDir replaces the XXXXXX with a unique suffix, and the folder sits inside the
        // test home.
        dir.reset(new QTemporaryDir(home.homePath() + "/work-XXXXXX"));
        QVERIFY(dir->isValid());
        writeFile(path("Demo.zorpro"), demoProject());
        window.reset(new Quorvane);
        window->show();
        // Uses the synchronous appControl call, which returns a bool, rather than ask, so the
        // project is open before the test body runs.
        QVERIFY(window->appControl("open," + path("Demo.zorpro")));
    }
    void cleanup()
    {
        // Clears the modified flag so the window is destroyed with no unsaved changes pending.
        project()->setModified(false);
        window.reset();
    }

    void commands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("state");
        // The answer data is normally the command echoed back exactly as it was sent, with leading
        // and trailing blanks and capitals intact.
        QTest::addColumn<QString>("data"); // "=": the command line unchanged
        QTest::addColumn<QString>("check");

        QTest::newRow("unknown verb") << "frobnicate,1" << int(KS_FAIL) << "=" << "";
        QTest::newRow("empty") << "" << int(KS_FAIL) << "=" << "";
        // Both the verb and the name are matched with blanks trimmed and letters of any case, yet
        // the answer still echoes the raw text.
        QTest::newRow("panel, capitals and blanks")
            << "  PANEL , scope " << int(KS_ANSWER) << "=" << "scope dock";
        // Fields after the fourth comma stay together, so the Formula text keeps "a,b"; the answer
        // data is then the new module's name.
        QTest::newRow("addmodule with commas in its properties")
            << "addmodule,datalog_plot,,,,<properties><Formula>a,b</Formula></properties>"
            << int(KS_ANSWER) << "Plot" << "plot formula";
        // Fields are the type, the name, the tooltip and the parent key; the check finds Node07
        // under CAN1 with "Axis node" as its tooltip.
        QTest::newRow("addmodule below a parent")
            << "AddModule , nodeconfig,Node07,Axis node,MIDX-0-0-0-0" << int(KS_ANSWER) << "Node07"
            << "node below CAN1";
        // Placed below the project module (element depth 2), properties
        // nested 510 deep would nest the project 513 deep.
        QTest::newRow("addmodule with properties nested past what a project holds")
            << "addmodule,datalog_plot,,,," + QString("<properties>") + QString("<n>").repeated(509)
                   + QString("</n>").repeated(509) + "</properties>"
            << int(KS_FAIL)
            << "The module \"Plot\" is not added: there, its elements would nest 513 deep in the project, more than "
               "the 512 levels a project file may hold, and the project could not be opened again."
            << "unchanged";
        // An unknown type fails and must leave the tree exactly as it was.
        QTest::newRow("addmodule of an unknown type") << "addmodule,nosuchtype" << int(KS_FAIL)
                                                      << "=" << "unchanged";
        // An empty name field with a type selects by type; only the TCP01 line may vanish.
        QTest::newRow("removemodule by type") << "removemodule,,commchannel" << int(KS_ANSWER)
                                              << "=" << "no TCP01";
        QTest::newRow("removemodule by key") << "removemodule,,,MIDX-0-0-1-0" << int(KS_ANSWER)
                                             << "=" << "no Scope";
        // A name that matches no module fails without touching the tree.
        QTest::newRow("removemodule of nothing") << "removemodule,Nope" << int(KS_FAIL) << "="
                                                 << "unchanged";
        QTest::newRow("save") << "save" << int(KS_ANSWER) << "=" << "saved";
        // A missing file answers KS_FAIL and also shows exactly one "File error" box.
        QTest::newRow("open fails") << "open,missing.zorpro" << int(KS_FAIL) << "=" << "file error";
        QTest::newRow("new") << "new" << int(KS_ANSWER) << "=" << "standard template";
        // Unlike open, this still answers KS_ANSWER, although the same error box is shown.
        QTest::newRow("new from a missing template") << "new,NoSuch.zortpl" << int(KS_ANSWER) << "="
                                                     << "file error";
        // The blanks around the URL are dropped before it is opened, but the echoed answer keeps
        // them.
        QTest::newRow("openurl") << "openurl, quorvanetest:hello " << int(KS_ANSWER) << "=" << "url";
        // The quotes keep "my tool.sh" as one argument, and the empty field is not passed on: the
        // script writes one line per argument, and args.txt expects only "one" and "two".
        QTest::newRow("startprocess with quotes and an empty field")
            << "startprocess,\"%1/my tool.sh\",one,,two" << int(KS_ANSWER) << "=" << "process ran";
        // A program that cannot start fails, and no check follows.
        QTest::newRow("startprocess of a missing program") << "startprocess,/no/such/program,a"
                                                           << int(KS_FAIL) << "=" << "";
        QTest::newRow("exit") << "exit" << int(KS_ANSWER) << "=" << "closed";
    }
    void commands()
    {
        QFETCH(QString, command);
        QFETCH(int, state);
        QFETCH(QString, data);
        QFETCH(QString, check);
        // Only the startprocess row uses %1; it becomes the work folder, and the script is written
        // there first.
        if (command.contains("%1")) {
            command = command.arg(dir->path());
            // The script writes each of its arguments on its own line into args.txt, next to
            // itself.
            writeFile(path("my tool.sh"), "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n");
            // Without the owner execute bit the process could not start.
            QFile::setPermissions(path("my tool.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Snapshot taken before the command, used by the "unchanged" and removal checks.
        const QStringList before = tree();
        // Constructed before the request so that every message box shown while it is handled is
        // recorded in boxes.shown.
        Boxes boxes;
        const ZorMessage answer = ask(KM_APPLICATION_CONTROL, command);
        QCOMPARE(answer.msgType(), int(KM_APPLICATION_CONTROL));
        QCOMPARE(answer.msgState(), state);
        QCOMPARE(answer.data().toString(), data == "=" ? command : data);

        if (check == "scope dock") {
            // docks is keyed by persistent index; value returns null when no dock was opened for
            // Scope.
            QVERIFY(window->docks().value(QPersistentModelIndex(item(project(), "Scope"))));
        } else if (check == "plot formula") {
            const QDomElement plot = project()->model()->nodeFromIndex(item(project(), "Plot")).toElement();
            QCOMPARE(plot.firstChildElement("properties").firstChildElement("Formula").text(),
                     QStringLiteral("a,b"));
        } else if (check == "node below CAN1") {
            const QModelIndex node = item(project(), "Node07", item(project(), "CAN1"));
            QCOMPARE(node.data(Qt::ToolTipRole).toString(), QStringLiteral("Axis node"));
        } else if (check == "unchanged") {
            QCOMPARE(tree(), before);
        } else if (check == "no TCP01" || check == "no Scope") {
            QStringList expected = before;
            // The expected tree differs from the snapshot by that one line only, so the removal
            // may change nothing else.
            expected.removeAll(check == "no TCP01" ? "  TCP01" : "  Scope");
            QCOMPARE(tree(), expected);
        } else if (check == "saved") {
            // The saved file must now contain a guistate element.
            QVERIFY(readFile(path("Demo.zorpro")).contains("<guistate>"));
        } else if (check == "file error") {
            QCOMPARE(boxes.shown.size(), 1);
            QCOMPARE(boxes.shown.at(0).title, QStringLiteral("File error"));
        } else if (check == "standard template") {
            QVERIFY(project()->isTemplate());
            // The standard template gives a four-line tree.
            QCOMPARE(tree().size(), 4);
        } else if (check == "url") {
            QCOMPARE(urls.urls.takeLast(), QUrl("quorvanetest:hello"));
        } else if (check == "process ran") {
            // Retried until it matches, because the script may finish after the answer has
            // arrived.
            QTRY_COMPARE(readFile(path("args.txt")), QByteArray("one\ntwo\n"));
        } else if (check == "closed") {
            QVERIFY(!window->isVisible());
            // After exit the project has no file, and the window is hidden.
            QVERIFY(project()->projectFile().isEmpty());
        }
    }

    void exitKeepsTheWindowWhenTheUserCancels()
    {
        // Adding a module makes the project modified, so exit must ask before closing; Boxes
        // answers that box with Cancel.
        QVERIFY(window->appControl("addmodule,datalog_plot"));
        Boxes boxes(QMessageBox::Cancel);
        const ZorMessage answer = ask(KM_APPLICATION_CONTROL, "exit");
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QCOMPARE(boxes.shown.size(), 1);
        QVERIFY(window->isVisible());
        // The demo project stays open under its own file after the cancelled exit.
        QCOMPARE(project()->projectFile(), path("Demo.zorpro"));
    }

    void saveAsShowsItsDialog()
    {
        ZorMessage answer;
        QVERIFY(withModal<QFileDialog>([&] { answer = ask(KM_APPLICATION_CONTROL, "saveas,Copy.zorpro"); },
                                       [&](QFileDialog *d) {
                                           // A bare file name is shown relative to the work
                                           // folder, where the demo project lives.
                                           QCOMPARE(d->selectedFiles().value(0), path("Copy.zorpro"));
                                           static_cast<QDialog *>(d)->accept();
                                       }));
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QCOMPARE(project()->projectFile(), path("Copy.zorpro"));
        QVERIFY(QFileInfo::exists(path("Copy.zorpro")));

        // With no name given and the dialog rejected, the request fails.
        QVERIFY(withModal<QFileDialog>([&] { answer = ask(KM_APPLICATION_CONTROL, "saveas,"); },
                                       [&](QFileDialog *d) { d->reject(); }));
        QCOMPARE(answer.msgState(), int(KS_FAIL));
    }

    void messageBoxes_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("title");   // empty: no box
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("defaultButton");
        // Only the text up to the next comma is shown, so "Hello, world" displays as "Hello".
        QTest::newRow("info, OK") << "i,Hello, world" << int(QMessageBox::Ok) << int(KS_ANSWER)
                                  << "Quorvane Info" << "Hello" << int(QMessageBox::Ok);
        // The kind letter is trimmed and matched in either case, and Cancel answers with
        // KS_CANCEL.
        QTest::newRow("info, cancel") << " I , Careful " << int(QMessageBox::Cancel) << int(KS_CANCEL)
                                      << "Quorvane Info" << "Careful" << int(QMessageBox::Ok);
        // Info boxes default to OK, while warnings default to Cancel.
        QTest::newRow("warning, OK") << "w,Stop now?" << int(QMessageBox::Ok) << int(KS_ANSWER)
                                     << "Quorvane Warning" << "Stop now?" << int(QMessageBox::Cancel);
        // NoButton stands for the box being closed without a choice, which also gives KS_CANCEL.
        QTest::newRow("warning, closed") << "w,Stop now?" << int(QMessageBox::NoButton)
                                         << int(KS_CANCEL) << "Quorvane Warning" << "Stop now?"
                                         << int(QMessageBox::Cancel);
        // An unknown kind is rejected without any box being shown.
        QTest::newRow("unknown kind") << "x,whatever" << int(QMessageBox::Ok) << int(KS_REJECT)
                                      << "" << "" << 0;
    }
    void messageBoxes()
    {
        QFETCH(QString, request);
        QFETCH(int, answer);
        QFETCH(int, state);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(int, defaultButton);
        // Every message box shown during the request is answered with this button.
        Boxes boxes{QMessageBox::StandardButton(answer)};
        const ZorMessage reply = ask(KM_DIALOG, request);
        QCOMPARE(reply.msgType(), int(KM_DIALOG));
        QCOMPARE(reply.msgState(), state);
        QCOMPARE(reply.data().toString(), request);
        QCOMPARE(boxes.shown.size(), title.isEmpty() ? 0 : 1);
        if (!title.isEmpty()) {
            QCOMPARE(boxes.shown.at(0).title, title);
            QCOMPARE(boxes.shown.at(0).text, text);
            // Both kinds offer OK and Cancel.
            QCOMPARE(boxes.shown.at(0).buttons, QMessageBox::Ok | QMessageBox::Cancel);
            QCOMPARE(int(boxes.shown.at(0).defaultButton), defaultButton);
        }
    }

    void textInput()
    {
        ZorMessage reply;
        // Fields are the kind, the label and the default text.
        QVERIFY(withModal<QInputDialog>([&] { reply = ask(KM_DIALOG, "s,Your name?,Anna"); },
                                        [&](QInputDialog *d) {
                                            QCOMPARE(d->windowTitle(), QStringLiteral("Quorvane User Input"));
                                            QCOMPARE(d->labelText(), QStringLiteral("Your name?"));
                                            QCOMPARE(d->textValue(), QStringLiteral("Anna"));
                                            QCOMPARE(d->textEchoMode(), QLineEdit::Normal);
                                            // The text comes back unchanged, colon included,
                                            // whereas file dialogs replace colons.
                                            d->setTextValue("Bob: the builder");
                                            d->accept();
                                        }));
        QCOMPARE(reply.msgState(), int(KS_ANSWER));
        QCOMPARE(reply.data().toString(), QStringLiteral("Bob: the builder"));

        QVERIFY(withModal<QInputDialog>([&] { reply = ask(KM_DIALOG, "s,Your name?,Anna"); },
                                        [&](QInputDialog *d) { d->reject(); }));
        QCOMPARE(reply.msgState(), int(KS_CANCEL));
        // On cancel, an input request echoes itself, as message boxes do.
        QCOMPARE(reply.data().toString(), QStringLiteral("s,Your name?,Anna"));
    }

    void fileDialogs()
    {
        // A colon in the file name shows how answers from file dialogs are rewritten.
        const QString chosen = path("a:b.txt");
        writeFile(chosen, "x");
        ZorMessage reply;
        QVERIFY(withModal<QFileDialog>([&] { reply = ask(KM_DIALOG, "fo,Pick a trace," + dir->path() + ",Text (*.txt)"); },
                                       [&](QFileDialog *d) {
                                           QCOMPARE(d->windowTitle(), QStringLiteral("Pick a trace"));
                                           QCOMPARE(d->directory().absolutePath(), dir->path());
                                           QCOMPARE(d->nameFilters(), QStringList({"Text (*.txt)"}));
                                           d->selectFile(chosen);
                                           static_cast<QDialog *>(d)->accept();
                                       }));
        QCOMPARE(reply.msgState(), int(KS_ANSWER));
        // Each ':' in the chosen path comes back as ';', so "a:b.txt" is answered as "a;b.txt".
        QCOMPARE(reply.data().toString(), QString(chosen).replace(':', ';'));

        // The working folder stands in for its macro; defaults fill in.
        QVERIFY(withModal<QFileDialog>([&] { reply = ask(KM_DIALOG, "FS,,%%WorkingDir%%,"); },
                                       [&](QFileDialog *d) {
                                           QCOMPARE(d->windowTitle(), QStringLiteral("Save File"));
                                           QCOMPARE(d->directory().absolutePath(), ZorApplServices::workingDir());
                                           QCOMPARE(d->nameFilters(), QStringList({"All Files (*.*)"}));
                                           d->reject();
                                       }));
        QCOMPARE(reply.msgState(), int(KS_CANCEL));
        // A cancelled file dialog answers with empty data, unlike message boxes and input dialogs,
        // which echo the request.
        QCOMPARE(reply.data().toString(), QString());
    }

    // A request that arrives while an earlier one shows its dialog is
    // answered after it, never before.
    void requestsAreAnsweredInArrivalOrder()
    {
        QSignalSpy answers(window.data(), &Quorvane::appControlResponse);
        const ZorMessage first(KM_DIALOG, KS_REQUEST, QStringLiteral("s,First?,"));
        const ZorMessage second(KM_APPLICATION_CONTROL, KS_REQUEST, QStringLiteral("panel,Scope"));
        // Not in request state, so it gets no answer, and this "exit" must not close the window.
        const ZorMessage ignored(KM_APPLICATION_CONTROL, KS_ANSWER, QStringLiteral("exit"));
        // A request type other than application control or dialog gets no answer either.
        const ZorMessage other(KM_START, KS_REQUEST);
        window->appControlIn(first);
        window->appControlIn(ignored);
        window->appControlIn(other);
        window->appControlIn(second);
        // The dialog stays up well beyond the second request's 10 ms.
        QVERIFY(withModal<QInputDialog>([&] { QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 10000); },
                                        [&](QInputDialog *d) {
                                            // While the first dialog is open no answer has been
                                            // sent, so the panel command waits behind it although
                                            // it needs no dialog.
                                            QCOMPARE(answers.size(), 0);
                                            d->setTextValue("one");
                                            d->accept();
                                        },
                                        10));
        QCOMPARE(answers.at(0).at(0).value<ZorMessage>().msgId(), first.msgId());
        QCOMPARE(answers.at(1).at(0).value<ZorMessage>().msgId(), second.msgId());
        // The queued command is still carried out once the dialog has been answered.
        QCOMPARE(answers.at(1).at(0).value<ZorMessage>().msgState(), int(KS_ANSWER));
    }

    // Modules and panels reach the window through their message ports.
    void panelsAndModulesAreWired()
    {
        // Opens a dock for Scope, which holds the module's panel.
        window->newDock(item(project(), "Scope"));
        // The dock's widget is a scroll area; panelOf returns the panel inside it.
        ZorPanel *panel =
            ZorPanelScrollArea::panelOf(window->docks().value(QPersistentModelIndex(item(project(), "Scope")))->widget());
        QVERIFY(panel);
        Boxes boxes;
        QSignalSpy answers(window.data(), &Quorvane::appControlResponse);
        // A dialog request sent from the panel reaches appControlIn, as one sent directly would.
        panel->sendGuiMsg(ZorMessage(KM_DIALOG, KS_REQUEST, QStringLiteral("i,From the panel")));
        QVERIFY(answers.wait(5000));
        QCOMPARE(boxes.texts(), QStringList({"From the panel"}));
    }
};

ZOR_TEST(TestAppControl)
#include "tst_appcontrol.moc"
