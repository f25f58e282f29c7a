// What the user types stays the user's while values arrive: the live demo
// on the simulated bus, a cell of an object table double-clicked and typed
// into with real keys, and while the user types, the node's answer to the
// table's Read, a periodic read, another master's write of the object (read
// back), a peer's change of the node id or a drop onto the data log's list
// (merged into the row typed into). Then the edit ends by Enter, Ctrl+S,
// the tool bar's Exit, a click elsewhere or Esc: what was typed is what is
// committed (Esc: the node's value stands), never the node's value with the
// later keys appended, and the row says what arrived meanwhile where it
// differs. A table given another model while the user types (Node1 or
// Objects taking the module's list) has the edit go on in the new list's
// row of the object, or says the typed text was not kept. The same for bound fields (combo boxes and line edits) and a
// peer's KM_SETPROPERTY that comes while the user types; the field names
// the value that came once the edit ends.
#include "celltesting.h"
#include "windowtesting.h"
#include "zordevicedescmodel.h"
#include "zorobjeditmodel.h"
#include "zorpanel.h"
#include "zorpanelscrollarea.h"
#include "zortest.h"

#include <QAbstractProxyModel>
#include <QComboBox>
#include <QDockWidget>
#include <QLineEdit>
#include <QMenu>
#include <QQuickWindow>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <algorithm>

using namespace WindowTesting;

namespace ArrivalsWhileTyping {

// A table and the cell typed into: its row (the object, whatever node the
// table stands for) and column.
struct Table
{
    const char *name;
    const char *element;
    const char *view;
    const char *object;
    // Actions that show the table (at `level`).
    const char *reveal;
    int level;
    int column;
};

const Table Tables[] = {
    {"Node1", "Node1", "tableViewObjEditor", "2001h.00h", nullptr, 1, ZorDeviceDescModel::ValueColumn},
    {"Objects", "Node1/Objects", "tableViewEditor", "2002h.00h", nullptr, 1, ZorDeviceDescModel::ValueColumn},
    {"Screen", "Screen", "tbDataObjects", "1017h.00h", "actionDesignRuntimeMode,actionShowData", 2,
     ZorDeviceDescModel::ValueColumn},
    {"Scope", "Scope", "tableViewMonitoringConfig", "60FFh.00h", nullptr, 1, ZorDeviceDescModel::NameColumn},
};

// The cell of the table's object in its column.
QModelIndex cellOf(const QAbstractItemModel *model, const Table &t)
{
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex first = model->index(row, 0);
        if (first.data(ZorDeviceDescModel::DataObjectIdRole).toString().endsWith(t.object, Qt::CaseInsensitive))
            return first.sibling(row, t.column);
    }
    return QModelIndex();
}

void toModule(ZorModule *module, const ZorMessage &message)
{
    QMetaObject::invokeMethod(module, "slaveIn", Qt::QueuedConnection, Q_ARG(ZorMessage, message));
}

} // namespace ArrivalsWhileTyping

using namespace ArrivalsWhileTyping;

class TestArrivalsWhileTyping : public QObject
{
    Q_OBJECT
    WindowHome home;
    SimGateway sim;
    QScopedPointer<QTemporaryDir> dir;

    QString liveDemo()
    {
        for (const char *name : {"Auto1.py", "SimNode1.xdd", "SimServoFirmware.bin"})
            writeFile(dir->filePath(name), readFile(ZorTest::sourcePath(QStringLiteral("resources/demo/") + name)));
        const QString file = dir->filePath("LiveBus.zorpro");
        QByteArray text = liveBusProject(sim.address());
        text.replace("<RemoteControlMode>1</RemoteControlMode>", "<RemoteControlMode>0</RemoteControlMode>");
        // The screen's heartbeat row unscaled: a value scaled by a formula
        // is not edited in the table.
        text.replace("updates:r1000\" zorScaling=\"=x/1000\"", "updates:r1000\"");
        writeFile(file, text);
        return file;
    }

    // The module of the element, or of the module above it (a panel below
    // a module talks to that module).
    static ZorModule *moduleOf(QuorvaneProject *project, const QString &path)
    {
        for (QModelIndex index = element(project, path); index.isValid(); index = index.parent()) {
            if (ZorModule *module = project->moduleOf(index))
                return module;
        }
        return nullptr;
    }

    static void clickInToolBar(QToolBar *bar, QAction *a)
    {
        QTRY_VERIFY(a->isVisible() && a->isEnabled());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QWidget *button = bar->widgetForAction(a);
        if (button->isVisible()) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
        // No room: the entry in the menu of the tool bar's "»" button.
        auto *more = bar->findChild<QToolButton *>("qt_toolbar_ext_button");
        QVERIFY(more && more->isVisible());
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
        bar->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(bar->window()));
    }

    // The live demo in `w` with the panel of `path` docked.
    ZorPanel *openPanel(Quorvane &w, const QString &path, int level)
    {
        w.resize(1024, 720);
        w.show();
        if (!QTest::qWaitForWindowActive(&w) || !w.appControl("open," + liveDemo()))
            return nullptr;
        ZorPanel *panel = dockedPanel(w, path);
        if (!panel)
            return nullptr;
        if (level != w.project()->userLevel())
            w.changeUserLevel(level);
        return panel;
    }

    static void endEdit(Quorvane &w, QWidget *editor, const QString &way, Boxes &boxes)
    {
        if (way == "Enter") {
            QTest::keyClick(editor, Qt::Key_Return);
        } else if (way == "Esc") {
            QTest::keyClick(editor, Qt::Key_Escape);
        } else if (way == "Ctrl+S") {
            QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
        } else if (way == "click elsewhere") {
            // The project tree takes the focus from the editor.
            QWidget *tree = w.findChild<QAbstractItemView *>("treeView")->viewport();
            QTest::mouseClick(tree, Qt::LeftButton, {}, QPoint(tree->width() / 2, tree->height() - 3));
        } else if (way == "tool-bar Exit") {
            // The question that follows is answered Cancel: the project
            // stays open with what was typed in its table.
            boxes.answer = QMessageBox::Cancel;
            QWidget *button = w.findChild<QToolBar *>("mainToolBar")->widgetForAction(w.findChild<QAction *>("actionExit"));
            QTest::mouseClick(button, Qt::LeftButton);
        }
    }

    // Shows the panel's table (its actions clicked) with rows in it.
    bool showTable(ZorPanel *panel, const Table &t, QAbstractItemView *&view, ZorObjEditModel *&model)
    {
        for (const QString &name : QString(t.reveal).split(',', Qt::SkipEmptyParts)) {
            QAction *a = panel->findChild<QAction *>(name);
            if (!a)
                return false;
            for (QToolBar *bar : panel->findChildren<QToolBar *>()) {
                if (bar->widgetForAction(a))
                    clickInToolBar(bar, a);
            }
        }
        view = panel->findChild<QAbstractItemView *>(t.view);
        if (!view || !QTest::qWaitFor([view] { return view->isVisible() && view->model() && view->model()->rowCount() > 0; }))
            return false;
        auto *proxy = qobject_cast<QAbstractProxyModel *>(view->model());
        model = qobject_cast<ZorObjEditModel *>(proxy ? proxy->sourceModel() : view->model());
        return model;
    }

    // The cell's editor, opened by a double-click.
    static QLineEdit *openEditor(QAbstractItemView *view, const QModelIndex &cell)
    {
        ZorTest::doubleClickCell(view, cell);
        if (!QTest::qWaitFor([&] { return view->indexWidget(cell); }))
            return nullptr;
        return qobject_cast<QLineEdit *>(view->indexWidget(cell));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.setUp());
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        QVERIFY2(sim.start(liveDemoNodes()), qPrintable(sim.errorString()));
    }
    void init()
    {
        dir.reset(new QTemporaryDir(home.homePath() + "/work-XXXXXX"));
        QVERIFY(dir->isValid());
    }

    void typedCellOutlivesArrivals_data()
    {
        QTest::addColumn<int>("table");
        QTest::addColumn<QString>("arrival");
        QTest::addColumn<QString>("way");
        const struct
        {
            int table;
            const char *arrival;
            QStringList ways;
        } rows[] = {
            {0, "Read", {"Enter", "Ctrl+S", "tool-bar Exit", "click elsewhere", "Esc"}},
            {0, "peer write", {"Enter", "Esc"}},
            {0, "node id", {"dropped"}},
            {1, "Read", {"Enter", "Ctrl+S", "Esc"}},
            {1, "node id", {"dropped"}},
            {2, "periodic read", {"Enter", "Ctrl+S", "Esc"}},
            {3, "drop", {"Enter", "click elsewhere", "Esc"}},
        };
        for (const auto &r : rows) {
            for (const QString &way : r.ways)
                QTest::addRow("%s, %s, %s", Tables[r.table].name, r.arrival, qPrintable(way))
                    << r.table << QString(r.arrival) << way;
        }
    }
    void typedCellOutlivesArrivals()
    {
        QFETCH(int, table);
        QFETCH(QString, arrival);
        QFETCH(QString, way);
        const Table &t = Tables[table];
        Boxes quiet(QMessageBox::Discard);
        Quorvane w;
        ZorPanel *panel = openPanel(w, t.element, t.level);
        QVERIFY(panel);
        QAbstractItemView *view = nullptr;
        ZorObjEditModel *model = nullptr;
        QVERIFY(showTable(panel, t, view, model));
        auto *proxy = qobject_cast<QAbstractProxyModel *>(view->model());
        const QPersistentModelIndex source = cellOf(model, t);
        QVERIFY(source.isValid());
        const QModelIndex cell = proxy ? proxy->mapFromSource(source) : QModelIndex(source);
        ZorModule *module = moduleOf(w.project(), t.element);
        QVERIFY(module);

        // Another master wrote the object before: the node holds 17185.
        if (arrival == "peer write")
            QVERIFY(sim.inject("t60182b01200021430000"));

        // Double-click, type the first keys.
        QLineEdit *editor = openEditor(view, cell);
        QVERIFY(editor);
        const QString opened = source.data(Qt::EditRole).toString();
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        const bool resets = arrival == "node id";
        const QString first = "77";
        // The table's Read, asked for as the typing begins: its answer
        // comes while the user types (a Read asked for afterwards would
        // take what is typed first).
        if (arrival == "Read" || arrival == "peer write")
            panel->findChild<QAction *>("actionRead")->trigger();
        QTest::keyClicks(editor, first);

        // The arrival, and the table holding it.
        if (resets) {
            // A peer's node id change resets the table: what was typed for
            // node 1's object is not carried to node 5's; the typing is
            // dropped, and the status line names it, its object and node.
            const QString key = source.sibling(source.row(), 0).data(ZorDeviceDescModel::DataObjectIdRole).toString();
            toModule(module, ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("NodeId=5")));
            QTRY_COMPARE_WITH_TIMEOUT(model->lockedNodeId(), QStringLiteral("5"), 10000);
            const QPersistentModelIndex moved = cellOf(model, t);
            QVERIFY(moved.isValid());
            const QModelIndex shown = proxy ? proxy->mapFromSource(moved) : QModelIndex(moved);
            auto *state = panel->findChild<QLineEdit *>("lineEditState");
            QVERIFY(state);
            QTRY_COMPARE(state->text(),
                         QStringLiteral("What you typed (%1) for %2 was dropped: the node id changed.").arg(first, key));
            QVERIFY(!view->indexWidget(shown));
            QCOMPARE(moved.data(Qt::EditRole).toString(), opened);
            const QString status = moved.sibling(moved.row(), ZorObjEditModel::StatusColumn).data().toString();
            QVERIFY2(!status.contains("modified"), qPrintable(status));
            quiet.answer = QMessageBox::Discard;
            w.close();
            return;
        }
        if (arrival == "periodic read") {
            toModule(module, ZorMessage(KM_START, KS_REQUEST));
        } else if (arrival == "drop") {
            // The same object dropped onto the list's element under another
            // name: the drop merges it into the row, and tells the view a
            // moment later.
            QSignalSpy told(model, &QAbstractItemModel::dataChanged);
            w.project()->textDropped(element(w.project(), t.element),
                                     "<CANopenObjectList><CANopenObject index=\"60FF\" subIndex=\"0\" nodeId=\"1\" "
                                     "name=\"Velocity set-point\" objectType=\"7\" dataType=\"4\" accessType=\"rw\"/>"
                                     "</CANopenObjectList>");
            QTRY_VERIFY(!told.isEmpty());
        }
        QTRY_VERIFY_WITH_TIMEOUT(source.data(Qt::EditRole).toString() != opened, 20000);
        const QString arrived = source.data(Qt::EditRole).toString();
        if (arrival == "peer write")
            QCOMPARE(arrived, QStringLiteral("17185"));
        // The editor shows what was typed, and the next key goes after it.
        QCOMPARE(editor->text(), first);
        QCOMPARE(view->indexWidget(cell), editor);
        QTest::keyClicks(editor, "7");
        QCOMPARE(editor->text(), QStringLiteral("777"));

        endEdit(w, editor, way, quiet);
        QVERIFY2(source.isValid() && w.isVisible(), qPrintable(quiet.texts().join('\n')));
        QTRY_VERIFY(!view->indexWidget(cell));
        const QString status = source.sibling(source.row(), ZorObjEditModel::StatusColumn).data().toString();
        const QString expected = way == "Esc" ? arrived : QStringLiteral("777");
        QCOMPARE(source.data(Qt::EditRole).toString(), expected);
        const QString note = QStringLiteral("%1 arrived while edited").arg(arrived);
        QVERIFY2(status.contains(note), qPrintable(status));
        if (way != "Esc" && t.column == ZorDeviceDescModel::ValueColumn)
            QVERIFY2(status.contains("modified") || status.contains("write"), qPrintable(status));
        // A list that hides the rows' status says it in its warning line.
        if (auto *warning = panel->findChild<QLabel *>("labelWarning"))
            QVERIFY2(warning->isVisible() && warning->text().contains(note), qPrintable(warning->text()));
        if (way == "Ctrl+S" || way == "tool-bar Exit")
            QVERIFY(w.isVisible());
        quiet.answer = QMessageBox::Discard;
        w.close();
    }

    // A table given another model while a cell is typed into (Node1 taking
    // the module's list, Objects taking an older list over, both asked for
    // by a peer): the edit goes on in the new list's row of the same
    // object, the typed text still in the editor and the next keys after
    // it, and ends as the user ends it, the new list's value named where
    // it differs from the one the editor opened with. Typed text whose
    // object the new list lacks is kept nowhere, and the status says so.
    void typedCellGoesOnAsTheTableIsReplaced_data()
    {
        QTest::addColumn<int>("table");
        QTest::addColumn<QString>("way");
        for (int table : {0, 1}) {
            for (const char *way : {"Enter", "Ctrl+S", "Esc", "object missing"})
                QTest::addRow("%s, %s", Tables[table].name, way) << table << QString(way);
        }
    }
    void typedCellGoesOnAsTheTableIsReplaced()
    {
        QFETCH(int, table);
        QFETCH(QString, way);
        const Table &t = Tables[table];
        Boxes quiet(QMessageBox::Discard);
        Quorvane w;
        ZorPanel *panel = openPanel(w, t.element, t.level);
        QVERIFY(panel);
        QAbstractItemView *view = nullptr;
        ZorObjEditModel *model = nullptr;
        QVERIFY(showTable(panel, t, view, model));
        const QPersistentModelIndex cell = cellOf(model, t);
        QVERIFY(cell.isValid());
        const QString opened = cell.data(Qt::EditRole).toString();
        const QString object = cell.data(ZorDeviceDescModel::DataObjectIdRole).toString();
        QAbstractItemModel *shown = view->model();
        auto *proxy = qobject_cast<QAbstractProxyModel *>(shown);
        QLineEdit *editor = openEditor(view, proxy ? proxy->mapFromSource(cell) : QModelIndex(cell));
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        const bool missing = way == "object missing";
        QTest::keyClicks(editor, missing ? "777" : "77");
        auto *state = panel->findChild<QLineEdit *>("lineEditState");
        QVERIFY(state);
        QSignalSpy statusTexts(state, &QLineEdit::textChanged);

        // The module's list, asked for by a peer: the panel takes it in a
        // table of its own. It holds the object typed into with a value of
        // its own, or only another one.
        ZorModule *module = moduleOf(w.project(), t.element);
        QVERIFY(module);
        const QString property = table == 0 ? "NodeObjects" : "ObjectsEdited";
        const QString index = QString(t.object).left(4);
        const QString typedRow = "<CANopenObject index=\"" + (missing ? QStringLiteral("2003") : index)
            + "\" subIndex=\"0\" name=\"Test unsigned16\" objectType=\"7\" dataType=\"6\" accessType=\"rw\" "
              "actualValue=\"4660\"/>";
        const auto heartbeat = [](const char *value) {
            return QStringLiteral("<CANopenObject index=\"1017\" subIndex=\"0\" name=\"HB\" objectType=\"7\" "
                                  "dataType=\"6\" accessType=\"rw\" actualValue=\"%1\"/>")
                .arg(value);
        };
        const bool twice = way.startsWith("another object twice");
        const QString list = "<CANopenObjectList>" + (twice ? heartbeat("1000") + typedRow + heartbeat("4661") : typedRow)
            + "</CANopenObjectList>";
        toModule(module, ZorMessage(KM_SETPROPERTY, KS_REQUEST, property + "=" + list));
        toModule(module, ZorMessage(KM_GETPROPERTY, KS_REQUEST, property));
        QTRY_VERIFY_WITH_TIMEOUT(view->model() != shown, 10000);
        auto *newProxy = qobject_cast<QAbstractProxyModel *>(view->model());
        QTRY_VERIFY(view->model()->rowCount() > 0);
        auto *newModel = qobject_cast<ZorObjEditModel *>(newProxy ? newProxy->sourceModel() : view->model());
        QVERIFY(newModel && newModel != model);

        if (missing) {
            const QString note =
                object + QStringLiteral(": what you typed (777) was not kept: the object is not in the new list");
            QTRY_VERIFY(std::any_of(statusTexts.cbegin(), statusTexts.cend(),
                                    [&](const QList<QVariant> &args) { return args.value(0).toString() == note; }));
            QVERIFY(!cellOf(newModel, t).isValid());
            for (int row = 0; row < view->model()->rowCount(); ++row)
                QVERIFY(!view->indexWidget(view->model()->index(row, t.column)));
            w.close();
            return;
        }

        // The editor opens again on the object's row of the new list, with
        // what was typed, and the next key goes after it.
        const QPersistentModelIndex moved = cellOf(newModel, t);
        QVERIFY(moved.isValid());
        const QModelIndex movedInView = newProxy ? newProxy->mapFromSource(moved) : QModelIndex(moved);
        QTRY_VERIFY(qobject_cast<QLineEdit *>(view->indexWidget(movedInView)));
        editor = qobject_cast<QLineEdit *>(view->indexWidget(movedInView));
        const QString arrived = moved.data(Qt::EditRole).toString();
        QVERIFY2(!arrived.isEmpty() && arrived != opened, qPrintable(arrived));
        QCOMPARE(editor->text(), QStringLiteral("77"));
        QTRY_VERIFY(editor->hasFocus());
        QTest::keyClicks(editor, "7");
        QCOMPARE(editor->text(), QStringLiteral("777"));

        endEdit(w, editor, way, quiet);
        QVERIFY2(moved.isValid() && w.isVisible(), qPrintable(quiet.texts().join('\n')));
        QTRY_VERIFY(!view->indexWidget(movedInView));
        QCOMPARE(moved.data(Qt::EditRole).toString(), way == "Esc" ? arrived : QStringLiteral("777"));
        const QString status = moved.sibling(moved.row(), ZorObjEditModel::StatusColumn).data().toString();
        QVERIFY2(status.contains(QStringLiteral("%1 arrived while edited").arg(arrived)), qPrintable(status));
        if (way != "Esc")
            QVERIFY2(status.contains("modified") || status.contains("write"), qPrintable(status));
        w.close();
    }

    // The same with the value editor beside Node1's table: typed into and
    // not entered while a peer has the panel take the module's list, the
    // typing goes on for the same object in the new list (the line keeps
    // the text, the next keys go after it) and ends as the user ends it,
    // the new list's value named; typing whose object the new list lacks
    // is said to be dropped. Another object listed twice (its rows merged,
    // the merged row changed as a whole) neither ends the typing nor takes
    // the line to that row.
    void typedValueLineGoesOnAsTheListIsReplaced_data()
    {
        QTest::addColumn<QString>("way");
        for (const char *way : {"Enter", "Ctrl+W", "object missing", "another object twice, Ctrl+W"})
            QTest::newRow(way) << QString(way);
    }
    void typedValueLineGoesOnAsTheListIsReplaced()
    {
        QFETCH(QString, way);
        const Table &t = Tables[0];
        Boxes quiet(QMessageBox::Discard);
        Quorvane w;
        ZorPanel *panel = openPanel(w, t.element, t.level);
        QVERIFY(panel);
        QAbstractItemView *view = nullptr;
        ZorObjEditModel *model = nullptr;
        QVERIFY(showTable(panel, t, view, model));
        const QPersistentModelIndex cell = cellOf(model, t);
        QVERIFY(cell.isValid());
        const QString object = cell.data(ZorDeviceDescModel::DataObjectIdRole).toString();
        view->scrollTo(cell);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
        QTRY_COMPARE(view->currentIndex().row(), cell.row());
        auto *line = panel->findChild<QWidget *>("editor")->findChild<QLineEdit *>("lineEdit");
        QVERIFY(line);
        QTest::mouseClick(line, Qt::LeftButton);
        QTRY_VERIFY(line->hasFocus());
        QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
        const bool missing = way == "object missing";
        QTest::keyClicks(line, missing ? "777" : "77");
        auto *state = panel->findChild<QLineEdit *>("lineEditState");
        QSignalSpy statusTexts(state, &QLineEdit::textChanged);

        ZorModule *module = moduleOf(w.project(), t.element);
        QVERIFY(module);
        const QString index = QString(t.object).left(4);
        const QString typedRow = "<CANopenObject index=\"" + (missing ? QStringLiteral("2003") : index)
            + "\" subIndex=\"0\" name=\"Test unsigned16\" objectType=\"7\" dataType=\"6\" accessType=\"rw\" "
              "actualValue=\"4660\"/>";
        const auto heartbeat = [](const char *value) {
            return QStringLiteral("<CANopenObject index=\"1017\" subIndex=\"0\" name=\"HB\" objectType=\"7\" "
                                  "dataType=\"6\" accessType=\"rw\" actualValue=\"%1\"/>")
                .arg(value);
        };
        const bool twice = way.startsWith("another object twice");
        const QString list = "<CANopenObjectList>" + (twice ? heartbeat("1000") + typedRow + heartbeat("4661") : typedRow)
            + "</CANopenObjectList>";
        toModule(module, ZorMessage(KM_SETPROPERTY, KS_REQUEST, "NodeObjects=" + list));
        toModule(module, ZorMessage(KM_GETPROPERTY, KS_REQUEST, QStringLiteral("NodeObjects")));
        QTRY_VERIFY_WITH_TIMEOUT(view->model() != model && view->model()->rowCount() > 0, 10000);
        auto *newModel = qobject_cast<ZorObjEditModel *>(view->model());
        QVERIFY(newModel);

        if (missing) {
            const QString note = object + QStringLiteral(": what you typed (777) was not kept: the object is not in "
                                                         "the new list");
            QTRY_VERIFY(std::any_of(statusTexts.cbegin(), statusTexts.cend(),
                                    [&](const QList<QVariant> &args) { return args.value(0).toString() == note; }));
            w.close();
            return;
        }
        // The line goes on with what was typed, for the object's row.
        const QPersistentModelIndex moved = cellOf(newModel, t);
        QVERIFY(moved.isValid());
        QTRY_COMPARE(view->currentIndex().row(), moved.row());
        QCOMPARE(line->text(), QStringLiteral("77"));
        QCOMPARE(moved.data(Qt::EditRole).toString(), QStringLiteral("4660"));
        QVERIFY(line->hasFocus());
        QTest::keyClicks(line, "7");
        QCOMPARE(line->text(), QStringLiteral("777"));
        if (twice) {
            // The other object's row holds the list's value, untouched by
            // the keys.
            const QModelIndex other = newModel->findDataObject("001.1017h.00h");
            const QModelIndex otherValue = other.sibling(other.row(), ZorDeviceDescModel::ValueColumn);
            QCOMPARE(otherValue.data(Qt::EditRole).toString(), QStringLiteral("4661"));
            QVERIFY2(!otherValue.sibling(otherValue.row(), ZorObjEditModel::StatusColumn).data().toString().contains("modified"),
                     qPrintable(otherValue.sibling(otherValue.row(), ZorObjEditModel::StatusColumn).data().toString()));
        }
        const int mark = sim.mark();
        if (way == "Enter")
            QTest::keyClick(line, Qt::Key_Return);
        else
            QTest::keyClick(line, Qt::Key_W, Qt::ControlModifier);
        QTRY_COMPARE(moved.data(Qt::EditRole).toString(), QStringLiteral("777"));
        const QString status = moved.sibling(moved.row(), ZorObjEditModel::StatusColumn).data().toString();
        QVERIFY2(status.contains("4660 arrived while edited"), qPrintable(status));
        if (way == "Ctrl+W") {
            // 777 = 0309h, written to the object of node 1.
            QVERIFY(sim.waitForLine("^BUS c\\d+ t60182b" + index.right(2) + index.left(2) + "000903", 10000)
                        .hasMatch());
            QTRY_VERIFY_WITH_TIMEOUT(moved.sibling(moved.row(), ZorObjEditModel::StatusColumn).data().toString().contains("write ok"), 10000);
        } else {
            QCOMPARE(sim.mark(), mark);
        }
        w.close();
    }

    // A bound field typed into while a peer sets its property: the typed
    // text stays, the next keys go after it, and the end of the edit sends
    // what was typed and names the value that came meanwhile: in the
    // field's tip, and in the panel's status line where it has one.
    void typedFieldOutlivesPeersValue_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("peers");
        QTest::addColumn<QString>("rest");
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("statusLine");
        QTest::newRow("Node1 node id, Enter")
            << "Node1" << "comboBoxId" << "NodeId" << "1" << "9" << "2" << "Enter" << true;
        QTest::newRow("Objects node id, Ctrl+S")
            << "Node1/Objects" << "comboBoxId" << "NodeId" << "1" << "9" << "3" << "Ctrl+S" << true;
        QTest::newRow("Drive2 firmware node id, Enter")
            << "Drive2/Firmware" << "comboBoxId" << "NodeId" << "1" << "9" << "4" << "Enter" << false;
        QTest::newRow("Drive2 setup node id, Enter")
            << "Drive2/Setup" << "comboBoxId" << "NodeId" << "1" << "9" << "5" << "Enter" << false;
        QTest::newRow("CAN1 port, Enter")
            << "CAN1" << "comboBoxCOM" << "Port" << "COM" << "COM9" << "7" << "Enter" << false;
        QTest::newRow("Remote connection, Enter")
            << "Remote" << "lineEditConnection" << "RemoteControlConnection" << "SERVER:" << "SERVER:1" << "5119"
            << "Enter" << false;
        QTest::newRow("Remote connection, click elsewhere")
            << "Remote" << "lineEditConnection" << "RemoteControlConnection" << "SERVER:" << "SERVER:1" << "5119"
            << "click elsewhere" << false;
        QTest::newRow("Setup acceleration, Ctrl+S")
            << "Drive2/Setup" << "lineEditVelAcc" << "Acceleration" << "7" << "300" << "00" << "Ctrl+S" << false;
    }
    void typedFieldOutlivesPeersValue()
    {
        QFETCH(QString, path);
        QFETCH(QString, widget);
        QFETCH(QString, property);
        QFETCH(QString, first);
        QFETCH(QString, peers);
        QFETCH(QString, rest);
        QFETCH(QString, way);
        QFETCH(bool, statusLine);
        Boxes quiet(QMessageBox::Discard);
        Quorvane w;
        ZorPanel *panel = openPanel(w, path, 1);
        QVERIFY(panel);
        QWidget *found = panel->findChild<QWidget *>(widget);
        QVERIFY(found);
        auto *box = qobject_cast<QComboBox *>(found);
        QLineEdit *field = box ? box->lineEdit() : qobject_cast<QLineEdit *>(found);
        QVERIFY(field);
        // An open interface locks its port: it is closed first.
        if (path == "CAN1") {
            auto *stop = panel->findChild<QAbstractButton *>("pushButtonStop");
            QVERIFY(stop);
            QTRY_VERIFY(stop->isEnabled());
            QTest::mouseClick(stop, Qt::LeftButton);
        }
        // The page of a tab that holds it, clicked.
        for (QWidget *page = found; page && page != panel; page = page->parentWidget()) {
            QWidget *stack = page->parentWidget();
            auto *tabs = qobject_cast<QTabWidget *>(stack ? stack->parentWidget() : nullptr);
            if (tabs && tabs->indexOf(page) >= 0)
                QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(tabs->indexOf(page)).center());
        }
        QTRY_VERIFY(field->isVisible() && field->isEnabled());
        QTest::mouseClick(field, Qt::LeftButton);
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, first);

        ZorModule *module = moduleOf(w.project(), path);
        QVERIFY(module);
        toModule(module, ZorMessage(KM_SETPROPERTY, KS_REQUEST, property + "=" + peers));
        QTRY_COMPARE_WITH_TIMEOUT(panel->lastPropertyValue(property), peers, 10000);
        QCOMPARE(field->text(), first);
        QTest::keyClicks(field, rest);
        QCOMPARE(field->text(), first + rest);
        const QString note = QStringLiteral("%1: %2 arrived while edited").arg(property, peers);
        QVERIFY(found->toolTip() != note);

        // The end of the edit names it at once (the module's texts may
        // take the status line afterwards).
        endEdit(w, field, way, quiet);
        QCOMPARE(found->toolTip(), note);
        if (statusLine)
            QCOMPARE(panel->findChild<QLineEdit *>("lineEditState")->text(), note);
        QTRY_COMPARE_WITH_TIMEOUT(panel->lastPropertyValue(property), first + rest, 10000);
        QCOMPARE(field->text(), first + rest);
        w.close();
    }
};

ZOR_TEST(TestArrivalsWhileTyping)
#include "tst_arrivalswhiletyping.moc"
