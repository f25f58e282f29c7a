// What the user types stays the user's while values arrive: the live demo
// on the simulated bus, a cell of an object table double-clicked and typed
// into with real keys, and while the user types, the node's answer to the
// table's Read, a periodic read, another master's write of the object (read
// back) or a peer's change of the node id. Then the edit ends by Enter,
// Ctrl+S, the tool bar's Exit or Esc: what was typed is what is committed
// (Esc: the node's value stands), never the node's value with the later
// keys appended, and the row says what arrived meanwhile where it differs.
// The same for bound fields (combo boxes and line edits) and a peer's
// KM_SETPROPERTY that comes while the user types.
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

using namespace WindowTesting;

namespace ArrivalsWhileTyping {

// A table and the row whose Value cell is typed into.
struct Table
{
    const char *name;
    const char *element;
    const char *view;
    const char *row;
    // Actions that show the table (at `level`).
    const char *reveal;
    int level;
};

const Table Tables[] = {
    {"Node1", "Node1", "tableViewObjEditor", "001.2001h.00h", nullptr, 1},
    {"Objects", "Node1/Objects", "tableViewEditor", "001.2002h.00h", nullptr, 1},
    {"Screen", "Screen", "tbDataObjects", "004.1017h.00h", "actionDesignRuntimeMode,actionShowData", 2},
};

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

    static QModelIndex element(QuorvaneProject *project, const QString &path)
    {
        QModelIndex index;
        for (const QString &label : path.split('/'))
            index = item(project, label, index);
        return index;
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

    static bool moduleHasAnswered(ZorPanel *panel)
    {
        QLabel probe(QStringLiteral("asked"));
        panel->registerLabel(QStringLiteral("ArrivalsProbe"), &probe);
        return QTest::qWaitFor([&probe] { return probe.text().isEmpty(); }, 10000);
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
        const QModelIndex index = element(w.project(), path);
        w.newDock(index);
        QDockWidget *dock = w.docks().value(QPersistentModelIndex(index));
        ZorPanel *panel = dock ? ZorPanelScrollArea::panelOf(dock->widget()) : nullptr;
        if (!panel || !moduleHasAnswered(panel))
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
        } else if (way == "tool-bar Exit") {
            // The question that follows is answered Cancel: the project
            // stays open with what was typed in its table.
            boxes.answer = QMessageBox::Cancel;
            QWidget *button = w.findChild<QToolBar *>("mainToolBar")->widgetForAction(w.findChild<QAction *>("actionExit"));
            QTest::mouseClick(button, Qt::LeftButton);
        }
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
            {0, "Read", {"Enter", "Ctrl+S", "tool-bar Exit", "Esc"}},
            {0, "peer write", {"Enter", "Esc"}},
            {0, "node id", {"none"}},
            {1, "Read", {"Enter", "Ctrl+S", "Esc"}},
            {1, "node id", {"none"}},
            {2, "periodic read", {"Enter", "Ctrl+S", "Esc"}},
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
        for (const QString &name : QString(t.reveal).split(',', Qt::SkipEmptyParts)) {
            QAction *a = panel->findChild<QAction *>(name);
            QVERIFY(a);
            for (QToolBar *bar : panel->findChildren<QToolBar *>()) {
                if (bar->widgetForAction(a))
                    clickInToolBar(bar, a);
            }
        }
        auto *view = panel->findChild<QAbstractItemView *>(t.view);
        QTRY_VERIFY(view && view->isVisible() && view->model() && view->model()->rowCount() > 0);
        auto *proxy = qobject_cast<QAbstractProxyModel *>(view->model());
        auto *model = qobject_cast<ZorObjEditModel *>(proxy ? proxy->sourceModel() : view->model());
        QVERIFY(model);
        const QString id = t.row;
        const auto valueCell = [&] {
            const QModelIndex row = model->findDataObject(model->lockedNodeId().isEmpty()
                                                              ? id
                                                              : QString(id).replace(0, 3, QStringLiteral("%1").arg(model->lockedNodeId().toInt(), 3, 10, QLatin1Char('0'))));
            return row.sibling(row.row(), ZorDeviceDescModel::ValueColumn);
        };
        const QPersistentModelIndex source = valueCell();
        QVERIFY(source.isValid());
        const QModelIndex cell = proxy ? proxy->mapFromSource(source) : QModelIndex(source);
        ZorModule *module = moduleOf(w.project(), t.element);
        QVERIFY(module);

        // Another master wrote the object before: the node holds 17185.
        if (arrival == "peer write")
            QVERIFY(sim.inject("t60182b01200021430000"));

        // Double-click, type the first keys.
        view->scrollTo(cell);
        const QPoint centre = view->visualRect(cell).center();
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, centre);
        QTRY_VERIFY(view->indexWidget(cell));
        auto *editor = qobject_cast<QLineEdit *>(view->indexWidget(cell));
        QVERIFY(editor);
        const QString opened = source.data(Qt::EditRole).toString();
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        const QString first = arrival == "node id" ? "777" : "77";
        QTest::keyClicks(editor, first);

        // The arrival, and the table holding it.
        if (arrival == "node id") {
            toModule(module, ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("NodeId=5")));
            QTRY_COMPARE_WITH_TIMEOUT(model->lockedNodeId(), QStringLiteral("5"), 10000);
            // The reset took what was typed into its row before it closed
            // the editor; the row is that of node 5 now.
            QVERIFY(!view->indexWidget(cell));
            const QModelIndex moved = valueCell();
            QVERIFY(moved.isValid());
            QCOMPARE(moved.data(Qt::EditRole).toString(), QStringLiteral("777"));
            QVERIFY2(moved.sibling(moved.row(), ZorObjEditModel::StatusColumn).data().toString().contains("modified"),
                     qPrintable(moved.sibling(moved.row(), ZorObjEditModel::StatusColumn).data().toString()));
            w.close();
            return;
        }
        if (arrival == "periodic read")
            toModule(module, ZorMessage(KM_START, KS_REQUEST));
        else
            panel->findChild<QAction *>("actionRead")->trigger();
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
        QVERIFY2(status.contains(QStringLiteral("%1 arrived while edited").arg(arrived)), qPrintable(status));
        if (way != "Esc")
            QVERIFY2(status.contains("modified") || status.contains("write"), qPrintable(status));
        if (way == "Ctrl+S" || way == "tool-bar Exit")
            QVERIFY(w.isVisible());
        quiet.answer = QMessageBox::Discard;
        w.close();
    }

    // A bound field typed into while a peer sets its property: the typed
    // text stays, the next keys go after it, and the end of the edit sends
    // what was typed.
    void typedFieldOutlivesPeersValue_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("peers");
        QTest::addColumn<QString>("rest");
        QTest::addColumn<QString>("way");
        QTest::newRow("Node1 node id, Enter") << "Node1" << "comboBoxId" << "NodeId" << "1" << "9" << "2" << "Enter";
        QTest::newRow("Objects node id, Ctrl+S")
            << "Node1/Objects" << "comboBoxId" << "NodeId" << "1" << "9" << "3" << "Ctrl+S";
        QTest::newRow("Drive2 firmware node id, Enter")
            << "Drive2/Firmware" << "comboBoxId" << "NodeId" << "1" << "9" << "4" << "Enter";
        QTest::newRow("Remote connection, Enter")
            << "Remote" << "lineEditConnection" << "RemoteControlConnection" << "SERVER:" << "SERVER:1" << "5119"
            << "Enter";
        QTest::newRow("Setup acceleration, Ctrl+S")
            << "Drive2/Setup" << "lineEditVelAcc" << "Acceleration" << "7" << "300" << "00" << "Ctrl+S";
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
        Boxes quiet(QMessageBox::Discard);
        Quorvane w;
        ZorPanel *panel = openPanel(w, path, 1);
        QVERIFY(panel);
        QWidget *found = panel->findChild<QWidget *>(widget);
        QVERIFY(found);
        auto *box = qobject_cast<QComboBox *>(found);
        QLineEdit *field = box ? box->lineEdit() : qobject_cast<QLineEdit *>(found);
        QVERIFY(field);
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

        if (way == "Enter")
            QTest::keyClick(field, Qt::Key_Return);
        else
            QTest::keyClick(field, Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(panel->lastPropertyValue(property), first + rest, 10000);
        QCOMPARE(field->text(), first + rest);
        w.close();
    }
};

ZOR_TEST(TestArrivalsWhileTyping)
#include "tst_arrivalswhiletyping.moc"
