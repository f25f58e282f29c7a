// Every stop command of the real window, one table: Esc (from every focus
// position), F12, the tool bar's and the File menu's Stop Drives, the
// window's close and SIGTERM. The live demo project on the simulated
// gateway with its four nodes, the panels of the CAN interface, the drive's
// set-up and the script open, and the loop an engineer writes to try a
// drive: start it, velocity mode, 800 rpm, a second's sleep, again. One
// command stops the script first and then the drive: the bus shows the
// drive's stop sequence and nothing else from the program for 3 s, and the
// script ends "Stopped by User".
#include "simgateway.h"
#include "windowtesting.h"
#include "zorabstractdommodel.h"
#include "zorapplservices.h"
#include "zorcontentautomation.h"
#include "zorcontentcaninterface.h"
#include "zorcontentdriveruxasetup.h"
#include "zorcontentpythoneditor.h"
#include "zorexitsignals.h"
#include "zorpanelscrollarea.h"
#include "zortempsettings.h"
#include "zortemphome.h"
#include "zortest.h"

#include <QDialog>
#include <QDockWidget>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <memory>

using namespace WindowTesting;

namespace {

// The loop an engineer writes to try a drive; it starts the drive again
// whenever something else stopped it.
const char *const RestartingScript = "import Quorvane as q\n"
                                     "import time\n"
                                     "while True:\n"
                                     "    q.ZorSendMsg('Drive2:KM_DRIVE_START:KS_REQUEST', 'b')\n"
                                     "    q.ZorSendMsg('Drive2:KM_SET_PROFILE_MODE:KS_REQUEST:3', 'b')\n"
                                     "    q.ZorSendMsg('Drive2:KM_SETPROPERTY:KS_REQUEST:TargetVelocity=800', 'b')\n"
                                     "    print('drive started')\n"
                                     "    time.sleep(1)\n";

// The stop sequence of a drive in velocity mode as the program writes it to
// node 2, with the mode's target velocity 60FFh := 0, by identifier and data.
const QStringList StopWrites = [] {
    QStringList writes;
    for (const QString &data : DriveStopWrites + QStringList{DriveVelocityZero})
        writes << QStringLiteral("602:") + data;
    return writes;
}();

// Empty when the frames are the stop sequence and nothing else: before it,
// what was under way may end (an SDO upload of a status poll, or its
// abort); then its writes in order, between them only the reads of the
// controlword that check them. Any drive's statusword may be read at any
// time: an idle drive module looks whether its drive is enabled. Else what
// is wrong.
QString notOnlyTheStopSequence(const QStringList &frames)
{
    QStringList writes;
    bool stopping = false;
    for (const QString &frame : frames) {
        const bool node2 = frame.startsWith(QLatin1String("602:"));
        const QString command = frame.mid(4, 2);
        const bool upload = node2 && command == QLatin1String("40");
        const bool abort = node2 && command == QLatin1String("80");
        if (frame.mid(3, 9) == QLatin1String(":40416000"))
            continue;
        if (StopWrites.contains(frame)) {
            stopping = true;
            writes << frame;
        } else if (stopping ? !(upload && frame.mid(6, 6) == QLatin1String("406000")) : !(upload || abort)) {
            return QStringLiteral("%1 is no part of the stop sequence").arg(frame);
        }
    }
    if (writes != StopWrites)
        return QStringLiteral("the stop sequence's writes are %1").arg(writes.join(QLatin1Char(' ')));
    return QString();
}

} // namespace

class TestStopKey : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;

    template<class T>
    static T *panelOf(Quorvane &window, const QModelIndex &index)
    {
        QDockWidget *dock = window.docks().value(QPersistentModelIndex(index));
        return dock ? qobject_cast<T *>(ZorPanelScrollArea::panelOf(dock->widget())) : nullptr;
    }

    // Clicks the entry of that action in the menu bar's menu.
    static void clickMenuEntry(Quorvane &window, QMenu *menu, QAction *action)
    {
        QMenuBar *bar = window.menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        QTRY_VERIFY(menu->isVisible());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.setUp());
    }

    void oneCommandStopsTheScriptAndThenItsDrive_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("focus");
        QTest::newRow("Esc, script panel") << "Esc" << "script panel";
        QTest::newRow("Esc, python editor") << "Esc" << "python editor";
        QTest::newRow("Esc, CAN interface panel") << "Esc" << "CAN interface panel";
        QTest::newRow("Esc, project tree") << "Esc" << "project tree";
        QTest::newRow("Esc, setup panel") << "Esc" << "setup panel";
        QTest::newRow("F12") << "F12" << "project tree";
        // A floating dock is a window of its own: the stop answers there too.
        QTest::newRow("F12, floating dock") << "F12" << "floating dock";
        // A modal dialog over the window (a rename, a question) keeps the
        // window's shortcuts from firing: F12 stops there too, and the
        // dialog stays.
        QTest::newRow("F12, modal dialog") << "F12" << "modal dialog";
        // An open menu takes the keys: F12 stops there too.
        QTest::newRow("F12, open menu") << "F12" << "open menu";
        QTest::newRow("tool-bar button") << "tool bar" << "project tree";
        QTest::newRow("File menu") << "File menu" << "project tree";
        QTest::newRow("window close") << "close" << "project tree";
        QTest::newRow("SIGTERM") << "SIGTERM" << "project tree";
    }
    void oneCommandStopsTheScriptAndThenItsDrive()
    {
        QFETCH(QString, command);
        QFETCH(QString, focus);
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        QVERIFY2(sim.start(liveDemoNodes()), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        QVERIFY(writeFile(dir.filePath("Auto1.py"), RestartingScript));
        QVERIFY(writeFile(dir.filePath("LiveBus.zorpro"), liveBusProject(sim.address())));
        Quorvane window;
        window.resize(1024, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(window.appControl("open," + dir.filePath("LiveBus.zorpro")));
        QuorvaneProject *project = window.project();
        const QPersistentModelIndex script = item(project, "Auto1");
        const QModelIndex drive2 = item(project, "Drive2");
        for (const QModelIndex &index : {item(project, "CAN1"), QModelIndex(item(project, "Setup", drive2)),
                                         QModelIndex(script), item(project, "Python", script)})
            window.newDock(index);
        auto *automation = panelOf<ZorContentAutomation>(window, script);
        auto *editor = panelOf<ZorContentPythonEditor>(window, item(project, "Python", script));
        auto *can = panelOf<ZorContentCanInterface>(window, item(project, "CAN1"));
        auto *setup = panelOf<ZorContentDriveRuxaSetup>(window, item(project, "Setup", drive2));
        QVERIFY(automation && editor && can && setup);
        ZorModule *drive = project->moduleOf(drive2);
        QVERIFY(drive);

        // F5 in the script's log, or in the Python editor's output for the
        // script started there, as the user starts it.
        auto *log = automation->findChild<QPlainTextEdit *>("plainTextEditStatus");
        QWidget *startAt = focus == "python editor" ? editor->findChild<QPlainTextEdit *>("plainTextEditStdOut")
                                                    : static_cast<QWidget *>(log);
        QVERIFY(startAt);
        // The editor shows its script's file once the module has named it.
        QTRY_VERIFY(!editor->findChild<QLineEdit *>("lineEditPythonFile")->text().isEmpty());
        startAt->setFocus();
        QTRY_VERIFY(startAt->hasFocus());
        QTest::keyClick(startAt, Qt::Key_F5);
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('\n')));
        // The script sleeps once it has said so, and the drive turns at
        // 800 rpm once its velocity is written.
        QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains("drive started"), 20000);
        QTRY_VERIFY(sim.query("DRIVE 2 STATE").contains(QLatin1String("vel=800")));
        QCOMPARE(driveState(sim), QStringLiteral("state=operation_enabled"));

        QWidget *target = nullptr;
        if (focus == "script panel")
            target = log;
        else if (focus == "python editor")
            target = editor->findChild<QPlainTextEdit *>("plainTextEditStdOut");
        else if (focus == "CAN interface panel")
            target = can->findChild<QPlainTextEdit *>("plainTextEditStatus");
        else if (focus == "project tree" || focus == "open menu")
            target = window.findChild<QTreeView *>("treeView");
        else if (focus == "setup panel")
            target = setup->findChild<QLineEdit *>("lineEditTargetVel");
        if (focus == "floating dock") {
            QDockWidget *dock = window.docks().value(QPersistentModelIndex(item(project, "CAN1")));
            QVERIFY(dock);
            dock->setFloating(true);
            QTRY_VERIFY(dock->isWindow() && dock->isVisible());
            dock->activateWindow();
            QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(dock));
            target = can->findChild<QPlainTextEdit *>("plainTextEditStatus");
        }
        QScopedPointer<QDialog> dialog;
        if (focus == "modal dialog") {
            dialog.reset(new QDialog(&window));
            target = new QLineEdit(dialog.data());
            dialog->setModal(true);
            dialog->show();
            QVERIFY(QTest::qWaitForWindowActive(dialog.data()));
            QTRY_COMPARE(QApplication::activeModalWidget(), static_cast<QWidget *>(dialog.data()));
        }
        QVERIFY(target);
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());

        // What the project tree shows for the script, from the command on
        // (also after the window's close, on the tree it closed).
        QStringList scriptStates;
        QAbstractItemModel *tree = project->model();
        connect(tree, &QAbstractItemModel::layoutChanged, tree, [&scriptStates, script] {
            const QString state = script.data(ZorAbstractDomModel::StatusTextRole).toString();
            if (scriptStates.isEmpty() || scriptStates.last() != state)
                scriptStates << state;
        });
        auto *stopDrives = window.findChild<QAction *>("actionStopDrives");
        QVERIFY(stopDrives);
        ZorExitSignals exits;
        const int mark = sim.mark();
        QElapsedTimer clock;
        clock.start();
        if (command == "Esc") {
            QTest::keyClick(target, Qt::Key_Escape);
        } else if (command == "F12" && focus == "open menu") {
            QMenu *menu = window.findChild<QMenu *>("menuFile");
            QMenuBar *bar = window.menuBar();
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
            QTRY_VERIFY(menu->isVisible());
            QTRY_COMPARE(QApplication::activePopupWidget(), static_cast<QWidget *>(menu));
            QCOMPARE(QApplication::focusWidget(), target);
            QTest::keyClick(menu, Qt::Key_F12);
        } else if (command == "F12") {
            QTest::keyClick(target, Qt::Key_F12);
        } else if (command == "tool bar") {
            auto *button = qobject_cast<QToolButton *>(
                window.findChild<QToolBar *>("mainToolBar")->widgetForAction(stopDrives));
            QVERIFY(button && button->isVisible());
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (command == "File menu") {
            clickMenuEntry(window, window.findChild<QMenu *>("menuFile"), stopDrives);
        } else if (command == "close") {
            QVERIFY(window.close());
        } else {
            // The program's own way: its event loop runs, the signal
            // arrives, the loop ends once the stop is done.
            if (!exits.isWatching())
                QSKIP("the system's end signals cannot be watched here");
            QCOMPARE(endBySigterm(exits, &window), 0);
        }

        // A second is the script's sleep: a drive started again shows well
        // within the 3 s watched (the start-up, 60FFh := 800).
        while (clock.elapsed() < 3000)
            QTest::qWait(50);
        // On a loaded machine the stop sequence may still run: its last
        // write ends what is looked at.
        QTRY_VERIFY_WITH_TIMEOUT(programFrames(sim, mark).contains(StopWrites.last()), 10000);
        const QStringList frames = programFrames(sim, mark);
        const QString wrong = notOnlyTheStopSequence(frames);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + QLatin1Char('\n') + frames.join(QLatin1Char('\n'))));
        QCOMPARE(driveState(sim), QStringLiteral("state=switch_on_disabled"));
        if (dialog)
            QVERIFY(dialog->isVisible());
        QVERIFY2(!scriptStates.isEmpty() && scriptStates.last() == QLatin1String("Stopped by User"),
                 qPrintable(scriptStates.join(QLatin1String(", "))));
        if (command == "close")
            return;
        // One command, one stop: the script shows one traceback, of one stop.
        QTRY_COMPARE(automation->findChild<QLineEdit *>("lineEditState")->text(), QStringLiteral("Stopped by User"));
        const QString shown = log->toPlainText();
        QVERIFY2(shown.count("Traceback") == 1 && shown.count("RuntimeError: Stopped by User") == 1, qPrintable(shown));
        QCOMPARE(drive->status(), 0);
        // The stop leaves the bus open.
        QVERIFY(project->moduleOf(item(project, "CAN1"))->status() != 0);
        project->setModified(false);
    }

    // A send sequence whose script never ends (its start statement, a line,
    // or one built-in call of seconds that the engine cannot abort) while a
    // drive turns: the sequence ends with its reason, Esc then stops the
    // drive with its stop sequence, and SIGTERM ends the program, the drive
    // turning again and the built-in call still running.
    void runawaySequenceLeavesTheStopFree_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("where");
        QTest::newRow("start statement") << "send 123h,1,01" << "while(true){}" << "its start statement";
        QTest::newRow("sequence line") << "send 123h,1,01\nwhile(true){}\nsend 124h,1,02" << "" << "line 2";
        QTest::newRow("built-in call") << "send 123h,1,01\nn = [].constructor(1<<27).join('').length" << ""
                                       << "line 2";
    }
    void runawaySequenceLeavesTheStopFree()
    {
        QFETCH(QString, sequence);
        QFETCH(QString, start);
        QFETCH(QString, where);
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        QVERIFY2(sim.start(liveDemoNodes()), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        QByteArray project = liveBusProject(sim.address());
        const int from = project.indexOf("<SendSequence0>");
        const int to = project.indexOf("</SendSequence0>");
        QVERIFY(from > 0 && to > from);
        project.replace(from, to - from, "<SendSequence0>" + sequence.toHtmlEscaped().toUtf8());
        QVERIFY(writeFile(dir.filePath("LiveBus.zorpro"), project));
        auto window = std::make_unique<Quorvane>();
        window->resize(1024, 720);
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QVERIFY(window->appControl("open," + dir.filePath("LiveBus.zorpro")));
        QuorvaneProject *p = window->project();
        const QModelIndex can1 = item(p, "CAN1");
        window->newDock(can1);
        window->newDock(item(p, "Sender", can1));
        auto *canPanel = panelOf<ZorContentCanInterface>(*window, can1);
        QVERIFY(canPanel);
        auto *log = canPanel->findChild<QPlainTextEdit *>("plainTextEditStatus");
        ZorModule *can = p->moduleOf(can1);
        ZorModule *drive = p->moduleOf(item(p, "Drive2"));
        QVERIFY(can && drive);
        const auto toModule = [](ZorModule *module, ZorMessage message) {
            QMetaObject::invokeMethod(module, "slaveIn", Qt::QueuedConnection, Q_ARG(ZorMessage, message));
        };
        const auto turn = [&] {
            toModule(drive, ZorMessage(KM_DRIVE_START, KS_REQUEST));
            if (!QTest::qWaitFor([drive] { return drive->status() == 1; }, 20000))
                return false;
            toModule(drive, ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 3));
            toModule(drive, ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("TargetVelocity=800")));
            return QTest::qWaitFor([&] { return sim.query("DRIVE 2 STATE").contains(QLatin1String("vel=800")); },
                                   20000);
        };
        QVERIFY(turn());
        QCOMPARE(driveState(sim), QStringLiteral("state=operation_enabled"));

        // Played as the sender's Play does, or with a start statement as a
        // master (a peer, the XY module) asks for it.
        if (start.isEmpty()) {
            auto *play = window->findChild<QAction *>("actionPlay");
            QVERIFY(play && play->isEnabled());
            play->trigger();
        } else {
            toModule(can, ZorMessage(KM_COMM_OPEN, KS_REQUEST));
            toModule(can, ZorMessage(KM_PLAYERCMD_PLAY, KS_REQUEST, "0," + start));
        }
        const QString reason = QStringLiteral("Send sequence 0 stopped: %1 ran longer than 50 ms").arg(where);
        QTRY_VERIFY2_WITH_TIMEOUT(log->toPlainText().contains(reason), qPrintable(log->toPlainText()), 20000);
        QTRY_COMPARE(can->status(), 1);

        const int mark = sim.mark();
        QWidget *tree = window->findChild<QTreeView *>("treeView");
        tree->setFocus();
        QTRY_VERIFY(tree->hasFocus());
        QTest::keyClick(tree, Qt::Key_Escape);
        // The drive is disabled by the sequence's controlword 0; its last
        // write (the target velocity) follows, awaited here as well.
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=switch_on_disabled"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(programFrames(sim, mark).contains(StopWrites.last()), 10000);
        const QStringList frames = programFrames(sim, mark);
        const QString wrong = notOnlyTheStopSequence(frames);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + QLatin1Char('\n') + frames.join(QLatin1Char('\n'))));

        // The drive module's stop ends with the answer to its last write,
        // after that write showed on the bus: a start before it would be
        // refused as the drive is being stopped.
        QTRY_COMPARE_WITH_TIMEOUT(drive->status(), 0, 10000);

        // The program's end from outside, the drive turning again.
        QVERIFY(turn());
        ZorExitSignals exits;
        if (!exits.isWatching())
            QSKIP("the system's end signals cannot be watched here");
        QElapsedTimer clock;
        clock.start();
        // The program ends by itself (within 50 ms on an idle machine); the
        // guard only catches an end that never comes.
        QCOMPARE(endBySigterm(exits, window.get()), 0);
        window.reset();
        qInfo("the program ended %lld ms after SIGTERM", qint64(clock.elapsed()));
        QCOMPARE(driveState(sim), QStringLiteral("state=switch_on_disabled"));
    }
};

ZOR_TEST(TestStopKey)
#include "tst_stopkey.moc"
