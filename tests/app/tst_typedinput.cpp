// Nothing typed is lost: every editor of the live demo's panels, typed into
// as a user does (a cell double-clicked and typed into at once, a field
// typed into and left without Enter), then every way out of the project
// and every save: the File menu's Exit, the tool bar's Exit, the window's
// close, New and Open from the tool bar, Ctrl+S, Save As and SIGTERM. The
// typed value is asked about and saved, or is in the file after a save
// (a signal, which asks nothing, says that the change is not saved); so is
// a text of ordinary length typed far past a narrow cell, over whose
// neighbours Qt's cell editor widens. A panel opened and left as it was
// asks nothing; a refused value is said.
#include "celltesting.h"
#include "windowtesting.h"
#include "zordevicedescmodel.h"
#include "zorexitsignals.h"
#include "zormonitoringeditmodel.h"
#include "zorobjeditmodel.h"
#include "zorpanel.h"
#include "zorpanelscrollarea.h"
#include "zortest.h"

#include <QAbstractButton>
#include <QAbstractProxyModel>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDockWidget>
#include <QDomDocument>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QQuickWindow>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <iterator>

using namespace WindowTesting;

namespace TypedInput {

enum class Gesture {
    Cell,    // double-click the cell, type at once
    Field,   // click into the field, select all, type
    Text,    // click into the text, select all, type
};

// One editor of the live demo: where it is, how it is typed into, and
// where the value is kept. `kept` reads "property:<module>:<name>",
// "doc:<module>:<document>:<object index or element>:<attribute>" or
// "file:<name beside the project>"; a module is named by its labels from
// the project module down ("Drive2/Setup").
struct Editor
{
    const char *name;
    const char *element;
    Gesture gesture;
    // The view or field (object name); "=text" is the field showing text.
    const char *widget;
    // What the user clicks first to see it: a tab's text, a panel's action
    // or button.
    const char *reveal;
    // A cell: the row's data-object id, or (a plain table) its row number.
    const char *row;
    int column;
    const char *typed;
    const char *kept;
    // The text kept when it is not the typed one.
    const char *stored;
    // What the field shows before it is typed into, where the module
    // tells it late.
    const char *shown = nullptr;
    // A view of the panel that the user sees filled before typing (it is
    // filled in the background).
    const char *filled = nullptr;
    // The user level the editor is offered at; `reveal` may then name
    // several actions, one after the other ("actionA,actionB").
    int level = 1;
    // A text typed into a cell wider than the cell's column: Qt's editor
    // widens over the next cells as the user types.
    bool wide = false;
};

const Editor Editors[] = {
    {"Node1 cell", "Node1", Gesture::Cell, "tableViewObjEditor", nullptr, "001.2001h.00h",
     ZorDeviceDescModel::ValueColumn, "123", "doc:Node1:SetupObjects:2001:actualValue", nullptr},
    {"Node1 node id", "Node1", Gesture::Field, "comboBoxId", nullptr, nullptr, 0, "5", "property:Node1:NodeId",
     nullptr},
    // The dictionary beside the table follows its current row, and moves
    // the table's current index to the row's first cell.
    {"Node1 - Objects cell", "Node1/Objects", Gesture::Cell, "tableViewEditor", nullptr, "001.1017h.00h",
     ZorDeviceDescModel::ValueColumn, "1500", "doc:Node1/Objects:EditorObjects:1017:actualValue", nullptr,
     nullptr, "treeViewDeviceCfg"},
    // The interface tries to open its port at once: the port is locked
    // until Stop.
    {"CAN1 port", "CAN1", Gesture::Field, "comboBoxCOM", "pushButtonStop", nullptr, 0, "127.0.0.1:2",
     "property:CAN1:Port", nullptr},
    {"CAN1 - Monitor filter", "CAN1/Monitor", Gesture::Field, "comboBoxFilter", "actionFind", nullptr, 0,
     "id=181", "property:CAN1:MonitorFilter0", nullptr},
    {"CAN1 - Sender sequence", "CAN1/Sender", Gesture::Text, "plainTextEditSeq", nullptr, nullptr, 0,
     "send 000h,2,01 02", "property:CAN1:SendSequence0", nullptr},
    {"Remote connection", "Remote", Gesture::Field, "lineEditConnection", nullptr, nullptr, 0, "SERVER:51119",
     "property:Remote:RemoteControlConnection", nullptr},
    {"Channel setting", "Channel", Gesture::Field, "=sim", nullptr, nullptr, 0, "sim2",
     "property:Channel:CommChannel", nullptr},
    {"Network ids", "Network", Gesture::Field, "lineEditProjectList", nullptr, nullptr, 0, "1,2,3",
     "property:Network:ConfigurableIds", nullptr},
    {"Drive2 - Setup limit", "Drive2/Setup", Gesture::Field, "lineEditTargetVelMax", "Test Velocity", nullptr, 0,
     "1800", "property:Drive2:TargetVelocityMax", nullptr},
    {"Drive2 - Setup acceleration", "Drive2/Setup", Gesture::Field, "lineEditVelAcc", "Test Velocity", nullptr,
     0, "700", "property:Drive2:Acceleration", nullptr},
    {"Drive2 - Firmware node id", "Drive2/Firmware", Gesture::Field, "comboBoxId", nullptr, nullptr, 0, "7",
     "property:Drive2:NodeId", nullptr},
    {"Test Cycle position", "Test Cycle", Gesture::Field, "lineEditPos1", nullptr, nullptr, 0, "25.0",
     "property:Test Cycle:Position1", nullptr},
    // The module names its first drive once it has its slaves.
    {"XY drive", "XY", Gesture::Field, "lineEditDriveX", nullptr, nullptr, 0, "Drive3", "property:XY:DriveLabelX",
     nullptr, "Drive2"},
    {"Auto1 - Python script", "Auto1/Python", Gesture::Text, "plainTextEditScript", nullptr, nullptr, 0,
     "print(42)", "file:Auto1.py", nullptr},
    {"Scope rate cell", "Scope", Gesture::Cell, "tableViewMonitoringConfig", nullptr, "001.6041h.00h",
     ZorMonitoringEditModel::RateColumn, "500", "doc:Scope:MonitoringObjects:6041:monitorInterval", nullptr},
    {"Scope - Trigger time", "Scope/Trigger", Gesture::Field, "lineEditPreTrigger", nullptr, nullptr, 0, "3000",
     "property:Scope:PreTriggerTimeMsec", nullptr},
    {"Scope - Trigger cell", "Scope/Trigger", Gesture::Cell, "tableWidgetTriggers", nullptr, "1", 0,
     "001.6064h.00h>5", "property:Scope:TriggerConfig", "001.60ffh.00h > 100;001.6064h.00h > 5"},
    {"Scope - Motion scale", "Scope/Motion", Gesture::Field, "cmbYAxis", nullptr, nullptr, 0, "0m1000",
     "doc:Scope/Motion:PlotConfigurationDoc:PlotConfiguration:yScale", nullptr},
    // Texts of ordinary length in narrow columns, typed far past the cell.
    {"Node1 wide name", "Node1", Gesture::Cell, "tableViewObjEditor", "actionToggleDesignMode", "001.1017h.00h",
     ZorDeviceDescModel::NameColumn, "Producer heartbeat time of node 1, in milliseconds",
     "doc:Node1:SetupObjects:1017:name", nullptr, nullptr, nullptr, 2, true},
    {"Node1 - Objects wide string", "Node1/Objects", Gesture::Cell, "tableViewEditor", nullptr, "001.2006h.00h",
     ZorDeviceDescModel::ValueColumn, "a visible string typed far past its column",
     "doc:Node1/Objects:EditorObjects:2006:actualValue", nullptr, nullptr, "treeViewDeviceCfg", 1, true},
    {"Scope wide scaling", "Scope", Gesture::Cell, "tableViewMonitoringConfig", nullptr, "001.6064h.00h",
     ZorObjEditModel::ScalingColumn, "=(x-32768)*360/65536+0.25", "doc:Scope:MonitoringObjects:6064:zorScaling",
     nullptr, nullptr, nullptr, 1, true},
    {"Scope - Trigger wide cell", "Scope/Trigger", Gesture::Cell, "tableWidgetTriggers", nullptr, "1", 0,
     "001.6064h.00h > 1500.000000000000000000000000000000000000000000", "property:Scope:TriggerConfig",
     "001.60ffh.00h > 100;001.6064h.00h > 1500", nullptr, nullptr, 1, true},
    {"Screen wide name", "Screen", Gesture::Cell, "tbDataObjects", "actionDesignRuntimeMode,actionShowData",
     "004.1017h.00h", ZorDeviceDescModel::NameColumn,
     "Heartbeat of node 4 in seconds, read every second from its object 1017h, scaled",
     "doc:Screen:DynamicUi:1017:name", nullptr, nullptr, nullptr, 2, true},
};

const char *const Ways[] = {"File menu Exit", "tool-bar Exit", "window close", "New", "Open",
                            "Ctrl+S",         "Save As",       "SIGTERM"};
// A wide text goes every way as any other: these stand for them.
const char *const WideWays[] = {"tool-bar Exit", "window close", "Ctrl+S"};

// What the program says on standard error while a test looks. Its debug
// lines (many per project opened) are left out of the test's log.
QStringList said;
QtMessageHandler previousHandler = nullptr;
void noteMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtDebugMsg)
        return;
    if (type == QtWarningMsg)
        said << text;
    if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace TypedInput

using namespace TypedInput;

class TestTypedInput : public QObject
{
    Q_OBJECT
    WindowHome home;
    QScopedPointer<QTemporaryDir> dir;

    QString path(const QString &relative) const { return dir->filePath(relative); }
    static QAction *action(QWidget *w, const char *name) { return w->findChild<QAction *>(name); }

    // Clicks the entry of `entry` in the File menu.
    static void clickFileMenu(Quorvane &w, QAction *entry)
    {
        QMenuBar *bar = w.menuBar();
        QMenu *menu = w.findChild<QMenu *>("menuFile");
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
    }
    static void clickToolBar(Quorvane &w, const char *name)
    {
        QWidget *button = w.findChild<QToolBar *>("mainToolBar")->widgetForAction(action(&w, name));
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The view's cell of the editor's row and column.
    static QModelIndex cellOf(QAbstractItemView *view, const Editor &e)
    {
        if (qobject_cast<QTableWidget *>(view))
            return view->model()->index(QString(e.row).toInt(), e.column);
        auto *proxy = qobject_cast<QAbstractProxyModel *>(view->model());
        auto *model = qobject_cast<ZorDeviceDescModel *>(proxy ? proxy->sourceModel() : view->model());
        if (!model)
            return QModelIndex();
        const QModelIndex row = model->findDataObject(e.row);
        const QModelIndex cell = row.sibling(row.row(), e.column);
        return proxy ? proxy->mapFromSource(cell) : cell;
    }

    // The widget the user types into (the view for a cell).
    static QWidget *widgetOf(ZorPanel *panel, const Editor &e)
    {
        const QString name = e.widget;
        if (!name.startsWith('='))
            return panel->findChild<QWidget *>(name);
        for (QLineEdit *field : panel->findChildren<QLineEdit *>()) {
            if (field->text() == name.mid(1))
                return field;
        }
        return nullptr;
    }

    // Clicks the action's button, or, when the tool bar has no room for
    // it, its entry in the menu of the tool bar's "»" button.
    static void clickInToolBar(QToolBar *bar, QAction *a)
    {
        QTRY_VERIFY(a->isVisible() && a->isEnabled());
        // The tool bar places its buttons anew once the actions shown changed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QWidget *button = bar->widgetForAction(a);
        if (button->isVisible()) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
        auto *more = bar->findChild<QToolButton *>("qt_toolbar_ext_button");
        QVERIFY(more && more->isVisible());
        // The menu runs its own loop until an entry is chosen.
        bool offered = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            poll.stop();
            offered = menu->actions().contains(a);
            if (offered)
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
            else
                menu->close();
        });
        poll.start();
        QTest::mouseClick(more, Qt::LeftButton);
        QVERIFY2(offered, qPrintable(a->text()));
        // A window manager hands the keyboard back to the window once its
        // menu has closed; the offscreen platform leaves it with the closed
        // menu, where a later Ctrl+S would go.
        QWidget *window = bar->window();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
    }

    // Waits for the event that enables the widget (a module's answer may
    // come late on a busy machine: the CAN interface unlocks its port once
    // it reports its stop); false, with the wait's bound passed, when it
    // never comes.
    static bool enabledByItsEvent(QWidget *widget, int boundMs = 60000)
    {
        if (widget->isEnabled())
            return true;
        struct Watch : QObject
        {
            QEventLoop loop;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::EnabledChange && static_cast<QWidget *>(watched)->isEnabled())
                    loop.quit();
                return false;
            }
        } watch;
        widget->installEventFilter(&watch);
        QTimer::singleShot(boundMs, &watch.loop, &QEventLoop::quit);
        watch.loop.exec();
        widget->removeEventFilter(&watch);
        return widget->isEnabled();
    }

    // Makes the editor's gesture with `text` (nothing typed when empty).
    void typeInto(ZorPanel *panel, const Editor &e, const QString &text)
    {
        for (const QString &reveal : QString(e.reveal).split(',', Qt::SkipEmptyParts)) {
            if (auto *button = panel->findChild<QAbstractButton *>(reveal))
                QTest::mouseClick(button, Qt::LeftButton);
            if (QAction *a = panel->findChild<QAction *>(reveal)) {
                for (QToolBar *bar : panel->findChildren<QToolBar *>()) {
                    if (bar->widgetForAction(a))
                        clickInToolBar(bar, a);
                }
            }
            for (QTabWidget *tabs : panel->findChildren<QTabWidget *>()) {
                for (int i = 0; i < tabs->count(); ++i) {
                    if (tabs->tabText(i) == reveal)
                        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
                }
            }
        }
        QWidget *widget = nullptr;
        QTRY_VERIFY((widget = widgetOf(panel, e)) && widget->isVisible());
        QVERIFY2(enabledByItsEvent(widget), qPrintable(QStringLiteral("%1 was not enabled").arg(e.widget)));
        if (e.shown)
            QTRY_COMPARE(qobject_cast<QLineEdit *>(widget)->text(), QString(e.shown));
        if (e.filled) {
            auto *view = panel->findChild<QAbstractItemView *>(e.filled);
            QVERIFY(view);
            QTRY_VERIFY(view->model() && view->model()->rowCount() > 0);
        }

        if (e.gesture == Gesture::Cell) {
            auto *view = qobject_cast<QAbstractItemView *>(widget);
            QVERIFY(view);
            const QModelIndex cell = cellOf(view, e);
            QVERIFY(cell.isValid());
            // The double-click alone opens the editor (no click before).
            ZorTest::doubleClickCell(view, cell);
            QTRY_VERIFY(view->indexWidget(cell));
            if (!text.isEmpty())
                QTest::keyClicks(view->indexWidget(cell), text);
            // The editor has widened over the next cells, as on screen (as
            // far as the view has room).
            if (e.wide && !text.isEmpty())
                QVERIFY2(view->indexWidget(cell)->width() > view->visualRect(cell).width() * 4 / 3,
                         qPrintable(QStringLiteral("%1 wide in a cell of %2")
                                        .arg(view->indexWidget(cell)->width())
                                        .arg(view->visualRect(cell).width())));
            return;
        }
        if (auto *box = qobject_cast<QComboBox *>(widget))
            widget = box->lineEdit();
        QVERIFY(widget);
        auto *area = qobject_cast<QAbstractScrollArea *>(widget);
        QTest::mouseClick(area ? area->viewport() : widget, Qt::LeftButton);
        QTRY_VERIFY(widget->hasFocus());
        if (text.isEmpty())
            return;
        QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(widget, text);
    }

    // Opens the live demo in `w` with the editor's panel typed into.
    // The typed value is not taken yet.
    void openAndType(Quorvane &w, const QString &file, const Editor &e, const QString &text)
    {
        w.resize(1024, 720);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(w.appControl("open," + file));
        ZorPanel *panel = dockedPanel(w, e.element);
        QVERIFY(panel);
        if (e.level != w.project()->userLevel())
            w.changeUserLevel(e.level);
        typeInto(panel, e, text);
        QVERIFY(!w.project()->isModified());
    }

    // Takes the way out; the project file the typed value is to be found
    // in afterwards (empty when none was saved).
    QString leave(Quorvane &w, const QString &way, const QString &file)
    {
        if (way == "File menu Exit") {
            clickFileMenu(w, action(&w, "actionExit"));
        } else if (way == "tool-bar Exit") {
            clickToolBar(w, "actionExit");
        } else if (way == "window close") {
            w.close();
        } else if (way == "New") {
            clickToolBar(w, "actionNew");
        } else if (way == "Open") {
            const QString other = path("Other.zorpro");
            writeFile(other, demoProject());
            withModal<QFileDialog>([&] { clickToolBar(w, "actionOpen"); },
                                   [&](QFileDialog *d) {
                                       d->selectFile(other);
                                       static_cast<QDialog *>(d)->accept();
                                   });
        } else if (way == "Ctrl+S") {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
        } else if (way == "Save As") {
            const QString target = path("moved/Moved.zorpro");
            QDir().mkpath(path("moved"));
            withModal<QFileDialog>([&] { clickFileMenu(w, action(&w, "actionSaveAs")); },
                                   [&](QFileDialog *d) {
                                       d->selectFile(target);
                                       static_cast<QDialog *>(d)->accept();
                                   });
            return target;
        } else if (way == "tree Copy") {
            // A right click on CAN1 in the project tree, Copy in its menu
            // (offered from user level 2 on).
            w.changeUserLevel(2);
            auto *tree = w.findChild<QTreeView *>("treeView");
            const QPoint at = tree->visualRect(item(w.project(), "CAN1")).center();
            QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, at);
            QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
            QApplication::sendEvent(tree->viewport(), &menuEvent);
            QMenu *menu = nullptr;
            if (!QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())); }))
                return QString();
            QTest::mouseClick(menu, Qt::LeftButton, {},
                              menu->actionGeometry(action(&w, "actionProjectTreeCopy")).center());
        } else if (way == "SIGTERM") {
            ZorExitSignals exits;
            if (!exits.isWatching())
                return QString();
            if (endBySigterm(exits, &w) != 0)
                return QString();
        }
        return file;
    }

    // A copy of the live demo (no gateway listens) with the files beside
    // it: the script of Auto1, node 1's description (the object editor
    // keeps its dictionary in step with its table), the firmware.
    QString liveDemo(const QByteArray &change = QByteArray(), const QByteArray &to = QByteArray())
    {
        for (const char *name : {"Auto1.py", "SimNode1.xdd", "SimServoFirmware.bin"})
            writeFile(path(name), readFile(ZorTest::sourcePath(QStringLiteral("resources/demo/") + name)));
        const QString file = path("LiveBus.zorpro");
        QByteArray text = liveBusProject(QStringLiteral("127.0.0.1:1"));
        // The remote control serves on a fixed port when it is on: here it
        // starts off.
        text.replace("<RemoteControlMode>1</RemoteControlMode>", "<RemoteControlMode>0</RemoteControlMode>");
        if (!change.isEmpty())
            text.replace(change, to);
        writeFile(file, text);
        return file;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.setUp());
        previousHandler = qInstallMessageHandler(noteMessage);
        // The operator screen (Qt Quick) is drawn without OpenGL, which the
        // offscreen platform has not.
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }
    void init()
    {
        dir.reset(new QTemporaryDir(home.homePath() + "/work-XXXXXX"));
        QVERIFY(dir->isValid());
        said.clear();
    }

    void typedValueIsAskedAboutOrSaved_data()
    {
        QTest::addColumn<int>("editor");
        QTest::addColumn<QString>("way");
        for (int e = 0; e < int(std::size(Editors)); ++e) {
            if (Editors[e].wide) {
                for (const char *way : WideWays)
                    QTest::addRow("%s, %s", Editors[e].name, way) << e << QString(way);
                continue;
            }
            for (const char *way : Ways)
                QTest::addRow("%s, %s", Editors[e].name, way) << e << QString(way);
        }
    }
    void typedValueIsAskedAboutOrSaved()
    {
        QFETCH(int, editor);
        QFETCH(QString, way);
        const Editor &e = Editors[editor];
        const QString file = liveDemo();
        const QString kept = e.kept;
        const QString typed = e.typed;
        const QString stored = e.stored ? QString(e.stored) : typed;
        QVERIFY(keptValue(file, kept) != stored);
        // The script is a file of its own: typing into it is no change of
        // the project, and it is written whichever way the project is left.
        const bool script = kept.startsWith("file:");

        Quorvane w;
        openAndType(w, file, e, typed);
        if (QTest::currentTestFailed())
            return;
        Boxes boxes(QMessageBox::Save);
        const QString saved = leave(w, way, file);
        if (saved.isEmpty() && way == "SIGTERM")
            QSKIP("the system's end signals cannot be watched here");
        QVERIFY(!saved.isEmpty());

        const bool asks = !script && !way.startsWith("Save") && way != "Ctrl+S" && way != "SIGTERM";
        QCOMPARE(boxes.texts(), asks ? QStringList{QuorvaneProject::unsavedChangesText()} : QStringList());
        if (way == "SIGTERM" && !script) {
            // Nothing can be asked: the change is named as not saved.
            QVERIFY2(said.join('\n').contains("LiveBus.zorpro are not saved."), qPrintable(said.join('\n')));
            QVERIFY(keptValue(file, kept) != stored);
        } else {
            QCOMPARE(keptValue(saved, kept), stored);
        }
        if (w.isVisible()) {
            Boxes discard(QMessageBox::Discard);
            w.close();
        }
    }

    // A panel opened, its field clicked or its cell opened, nothing typed:
    // the way out asks nothing and the file stays as it was.
    void untouchedPanelAsksNothing_data()
    {
        QTest::addColumn<int>("editor");
        for (int e = 0; e < int(std::size(Editors)); ++e)
            QTest::newRow(Editors[e].name) << e;
    }
    void untouchedPanelAsksNothing()
    {
        QFETCH(int, editor);
        const QString file = liveDemo();
        const QByteArray before = readFile(file);
        Quorvane w;
        openAndType(w, file, Editors[editor], QString());
        if (QTest::currentTestFailed())
            return;
        Boxes boxes(QMessageBox::Cancel);
        clickToolBar(w, "actionExit");
        QCOMPARE(boxes.texts(), QStringList());
        QVERIFY(!w.isVisible());
        QCOMPARE(readFile(file), before);
        QCOMPARE(readFile(path("Auto1.py")), readFile(ZorTest::sourcePath("resources/demo/Auto1.py")));
    }

    // A value the field's validator or the table refuses is not taken: it
    // is said, on a way out with the choice to go on without it (the file
    // stays as it was), on a save as the objection that stops it.
    void refusedValueIsSaid_data()
    {
        QTest::addColumn<int>("editor");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("sentence");
        const auto row = [](const char *name) {
            for (int e = 0; e < int(std::size(Editors)); ++e) {
                if (QLatin1String(Editors[e].name) == QLatin1String(name))
                    return e;
            }
            return -1;
        };
        // Acceleration takes 1 to 20000; the scaled row of 2009h numbers only.
        for (const char *way : {"tool-bar Exit", "Ctrl+S"}) {
            QTest::addRow("Setup acceleration 0, %s", way)
                << row("Drive2 - Setup acceleration") << "0" << QString(way)
                << "Drive2 - Setup: \"0\" for Acceleration was not taken (a whole number from 1 to 20000 is asked for).";
            QTest::addRow("Node1 scaled cell abc, %s", way)
                << row("Node1 cell") << "abc" << QString(way)
                << "Node1: \"abc\" for 2009h, Value / Editor was not taken.";
        }
        // Copying a module in the tree takes the panels' values too (a cell
        // editor is left by the click in the tree, which writes it).
        QTest::addRow("Setup acceleration 0, tree Copy")
            << row("Drive2 - Setup acceleration") << "0" << QStringLiteral("tree Copy")
            << "Drive2 - Setup: \"0\" for Acceleration was not taken (a whole number from 1 to 20000 is asked for).";
    }
    void refusedValueIsSaid()
    {
        QFETCH(int, editor);
        QFETCH(QString, typed);
        QFETCH(QString, way);
        QFETCH(QString, sentence);
        Editor e = Editors[editor];
        if (e.gesture == Gesture::Cell)
            e.row = "001.2009h.00h";
        const QByteArray row = "lowLimit=\"10\" highLimit=\"1000\"";
        const QString file = liveDemo(row, row + " zorScaling=\"0.5\"");
        const QByteArray before = readFile(file);
        Quorvane w;
        openAndType(w, file, e, typed);
        if (QTest::currentTestFailed())
            return;
        Boxes boxes(QMessageBox::Discard);
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        leave(w, way, file);
        QCOMPARE(boxes.shown.size(), 1);
        QVERIFY2(boxes.texts().at(0).contains(sentence), qPrintable(boxes.texts().at(0)));
        QCOMPARE(readFile(file), before);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
        QCOMPARE(w.isVisible(), way != "tool-bar Exit");
        if (w.isVisible()) {
            // The value stays where it was typed until the user goes on
            // without it.
            Boxes discard(QMessageBox::Discard);
            w.close();
            QVERIFY(!discard.shown.isEmpty());
            QVERIFY2(discard.texts().at(0).contains(sentence), qPrintable(discard.texts().at(0)));
            QVERIFY(!w.isVisible());
        }
    }
};

ZOR_TEST(TestTypedInput)
#include "tst_typedinput.moc"
