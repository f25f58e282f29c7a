// What is written is what the user typed. In the live demo on the simulated
// bus, a value is typed into a cell of Node1's table, into the value
// editor's line beside it, into a cell of the object editor or into a drive
// set-up field, and not entered; then an action that uses it comes: its key
// pressed in the editor (Ctrl+W, where the focus stays), a click on its
// tool-bar button, its entry in the tool bar's menu, Synch, Export, Enable
// of velocity mode, Ctrl+S, a peer's save, or a peer's own request of the
// same object meanwhile. The bus carries the typed value (the node's SDO
// download, on the wire) and the file holds it; a typed text that does not
// parse stops the action, which says why, and the text stays typed.
#include "celltesting.h"
#include "windowtesting.h"
#include "zordevicedescmodel.h"
#include "zorobjeditmodel.h"
#include "zorpanel.h"
#include "zortest.h"

#include <QAbstractButton>
#include <QAbstractProxyModel>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

using namespace WindowTesting;

namespace ValueActions {

// Where the user types, and where the typed value is to be found.
struct Editor
{
    const char *name;
    const char *element;
    // A cell's view, or the field (object name).
    const char *widget;
    // A cell's row (its data-object id), or the field's tab.
    const char *row;
    const char *typed;
    // The SDO download that carries it, as the simulated gateway logs it.
    const char *onTheWire;
    const char *kept;
};

const Editor Editors[] = {
    {"Node1 cell", "Node1", "tableViewObjEditor", "001.2001h.00h", "777", "t60182b0120000903",
     "doc:Node1:SetupObjects:2001:actualValue"},
    {"Node1 value line", "Node1", "lineEdit", "001.2001h.00h", "777", "t60182b0120000903",
     "doc:Node1:SetupObjects:2001:actualValue"},
    {"Objects cell", "Node1/Objects", "tableViewEditor", "001.2002h.00h", "777", "t60182302200009030000",
     "doc:Node1/Objects:EditorObjects:2002:actualValue"},
    // Written as velocity mode starts: 6083h := 700.
    {"Drive2 setup acceleration", "Drive2/Setup", "lineEditVelAcc", "Test Velocity", "700",
     "t602823836000bc020000", "property:Drive2:Acceleration"},
};

// A peer's write of the typed object, of another value (444).
const char *const PeerWrites[] = {"Node1:KM_OBJLIST_WRITE:KS_REQUEST:001.2001h.00h,unsigned16,444 # peer",
                                  "Node1:KM_OBJLIST_WRITE:KS_REQUEST:001.2001h.00h,unsigned16,444 # peer",
                                  "Node1:KM_OBJLIST_WRITE:KS_REQUEST:001.2002h.00h,unsigned32,444 # peer",
                                  "Drive2:KM_SET_PROFILE_MODE:KS_REQUEST:3"};
const char *const PeerOnTheWire[] = {"t60182b012000bc01", "t60182b012000bc01", "t601823022000bc010000",
                                     "t602823836000"};

} // namespace ValueActions

using namespace ValueActions;

class TestValueActions : public QObject
{
    Q_OBJECT
    WindowHome home;
    SimGateway sim;
    QScopedPointer<QTemporaryDir> dir;
    quint16 rcPort = 0;

    QString projectFile() const { return dir->filePath(QStringLiteral("LiveBus.zorpro")); }

    // The live demo in `w` with the remote control's peers allowed to
    // save; `edit` changes the project further.
    bool open(Quorvane &w, const std::function<void(QByteArray &)> &edit = {})
    {
        return openLiveDemo(w, sim.address(), dir->path(), [&](QByteArray &project) {
            const QRegularExpressionMatch port = QRegularExpression("SERVER:(\\d+)").match(QString::fromUtf8(project));
            rcPort = quint16(port.captured(1).toUInt());
            project.replace("<RemoteControlMode>1</RemoteControlMode>",
                            "<RemoteControlMode>1</RemoteControlMode>"
                            "<RemoteControlAllowControl>1</RemoteControlAllowControl>");
            if (edit)
                edit(project);
        });
    }

    // The cell of the row's object in the view's value column.
    static QModelIndex cellOf(QAbstractItemView *view, const QString &id)
    {
        auto *proxy = qobject_cast<QAbstractProxyModel *>(view->model());
        auto *model = qobject_cast<ZorDeviceDescModel *>(proxy ? proxy->sourceModel() : view->model());
        const QModelIndex row = model ? model->findDataObject(id) : QModelIndex();
        const QModelIndex cell = row.sibling(row.row(), ZorDeviceDescModel::ValueColumn);
        return proxy ? proxy->mapFromSource(cell) : cell;
    }

    static void clickTab(ZorPanel *panel, const QString &text)
    {
        for (QTabWidget *tabs : panel->findChildren<QTabWidget *>()) {
            for (int i = 0; i < tabs->count(); ++i) {
                if (tabs->tabText(i) == text)
                    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
            }
        }
    }

    // The button of the action in the panel's tool bar.
    static QWidget *buttonOf(ZorPanel *panel, QAction *action)
    {
        for (QToolButton *button : panel->findChildren<QToolButton *>()) {
            if (button->defaultAction() == action && button->isVisible())
                return button;
        }
        return nullptr;
    }

    // Types `text` into the editor as the user does, without entering it;
    // the widget that holds the typed text.
    QWidget *typeInto(ZorPanel *panel, const ValueActions::Editor &e, const QString &text)
    {
        if (QLatin1String(e.element) == QLatin1String("Drive2/Setup")) {
            // The drive is switched on, in no mode yet.
            auto *start = panel->findChild<QAbstractButton *>("pushButtonStart");
            if (!start)
                return nullptr;
            QTest::mouseClick(start, Qt::LeftButton);
            if (!QTest::qWaitFor([&] { return driveState(sim) == QLatin1String("state=switched_on"); }, 20000))
                return nullptr;
            clickTab(panel, e.row);
        }
        auto *view = panel->findChild<QAbstractItemView *>(e.widget);
        QLineEdit *field = nullptr;
        if (view) {
            if (!QTest::qWaitFor([view] { return view->isVisible() && view->model() && view->model()->rowCount() > 0; }))
                return nullptr;
            const QModelIndex cell = cellOf(view, e.row);
            ZorTest::doubleClickCell(view, cell);
            if (!QTest::qWaitFor([&] { return view->indexWidget(cell); }))
                return nullptr;
            field = qobject_cast<QLineEdit *>(view->indexWidget(cell));
        } else {
            if (QLatin1String(e.widget) == QLatin1String("lineEdit")) {
                // The row shown in the value editor beside the table.
                auto *table = panel->findChild<QAbstractItemView *>("tableViewObjEditor");
                const QModelIndex cell = cellOf(table, e.row);
                table->scrollTo(cell);
                QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(cell).center());
                field = panel->findChild<QWidget *>("editor")->findChild<QLineEdit *>(e.widget);
            } else {
                field = panel->findChild<QLineEdit *>(e.widget);
            }
            if (!field || !QTest::qWaitFor([field] { return field->isVisible() && field->isEnabled(); }))
                return nullptr;
            QTest::mouseClick(field, Qt::LeftButton);
            if (!QTest::qWaitFor([field] { return field->hasFocus(); }))
                return nullptr;
        }
        if (!field)
            return nullptr;
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
        return field;
    }

    // The action, as the way says it comes.
    void act(Quorvane &w, ZorPanel *panel, QWidget *field, const QString &way)
    {
        if (way == "Ctrl+W" || way == "Ctrl+S") {
            QTest::keyClick(field, way == "Ctrl+W" ? Qt::Key_W : Qt::Key_S, Qt::ControlModifier);
        } else if (way == "tool-bar Write" || way == "Synch" || way == "Export" || way == "Enable") {
            QWidget *button = way == "Enable" ? panel->findChild<QWidget *>("pushButtonVelocityModeStart")
                                              : buttonOf(panel, panel->findChild<QAction *>("action" + way.section(' ', -1)));
            QVERIFY(button);
            if (way != "Export") {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
            QVERIFY(withModal<QFileDialog>([&] { QTest::mouseClick(button, Qt::LeftButton); },
                                           [&](QFileDialog *d) {
                                               d->selectFile(dir->filePath("values.csv"));
                                               static_cast<QDialog *>(d)->accept();
                                           }));
        } else if (way == "Write menu entry") {
            // A panel too narrow for its tool bar: Write sits in the menu of
            // the tool bar's "»" button.
            auto *bar = panel->findChild<QToolBar *>("toolBar");
            QAction *write = panel->findChild<QAction *>("actionWrite");
            QVERIFY(bar && write);
            bar->setMaximumWidth(bar->widgetForAction(write)->x() + 4);
            auto *more = bar->findChild<QToolButton *>("qt_toolbar_ext_button");
            QTRY_VERIFY(more && more->isVisible());
            bool offered = false;
            QTimer poll;
            poll.setInterval(5);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                poll.stop();
                offered = menu->actions().contains(write);
                if (offered)
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(write).center());
                else
                    menu->close();
            });
            poll.start();
            QTest::mouseClick(more, Qt::LeftButton);
            QVERIFY(offered);
            w.activateWindow();
        } else if (way == "peer save") {
            RcClient peer;
            QVERIFY2(peer.connectTo(rcPort), qPrintable(peer.errorString()));
            peer.send(":KM_APPLICATION_CONTROL:KS_REQUEST:save\n\n");
            QVERIFY(!peer.waitForFrame("^:?KM_APPLICATION_CONTROL:KS_ANSWER", 20000).isEmpty());
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.setUp());
        QVERIFY2(sim.start(liveDemoNodes()), qPrintable(sim.errorString()));
    }
    void init()
    {
        dir.reset(new QTemporaryDir(home.homePath() + "/work-XXXXXX"));
        QVERIFY(dir->isValid());
    }

    void typedValueIsWhatTheActionUses_data()
    {
        QTest::addColumn<int>("editor");
        QTest::addColumn<QString>("way");
        const struct
        {
            int editor;
            QStringList ways;
        } rows[] = {
            {0, {"Ctrl+W", "tool-bar Write", "Write menu entry", "Ctrl+S", "peer save", "peer write"}},
            {1, {"Ctrl+W", "tool-bar Write", "Write menu entry", "Ctrl+S", "peer save", "peer write"}},
            {2, {"Ctrl+W", "tool-bar Write", "Synch", "Export", "Ctrl+S", "peer save", "peer write"}},
            {3, {"Enable", "Ctrl+S", "peer save", "peer write"}},
        };
        for (const auto &r : rows) {
            for (const QString &way : r.ways)
                QTest::addRow("%s, %s", ValueActions::Editors[r.editor].name, qPrintable(way)) << r.editor << way;
        }
    }
    void typedValueIsWhatTheActionUses()
    {
        QFETCH(int, editor);
        QFETCH(QString, way);
        const ValueActions::Editor &e = ValueActions::Editors[editor];
        Boxes boxes(QMessageBox::Ok);
        Quorvane w;
        QVERIFY(open(w));
        ZorPanel *panel = dockedPanel(w, e.element);
        QVERIFY(panel);
        QWidget *field = typeInto(panel, e, e.typed);
        QVERIFY(field);
        const int mark = sim.mark();

        if (way == "peer write") {
            // A peer's request of the same object meanwhile is carried out
            // as the peer asked; what is typed is no part of it and stays.
            RcClient peer;
            QVERIFY2(peer.connectTo(rcPort), qPrintable(peer.errorString()));
            peer.send(QByteArray(PeerWrites[editor]) + "\n\n");
            QVERIFY2(sim.waitForLine(QStringLiteral("^BUS c\\d+ ") + PeerOnTheWire[editor], 20000).hasMatch(),
                     PeerOnTheWire[editor]);
            QVERIFY(!peer.waitForFrame("KM_(OBJLIST_WRITE|SET_PROFILE_MODE):KS_ANSWER", 20000).isEmpty());
            QCOMPARE(qobject_cast<QLineEdit *>(field)->text(), QString(e.typed));
            QVERIFY(field->isVisible());
            // The user's action then takes it.
            act(w, panel, field, editor == 3 ? QStringLiteral("Ctrl+S") : QStringLiteral("Ctrl+W"));
            if (editor == 3) {
                QCOMPARE(keptValue(projectFile(), e.kept), QString(e.typed));
                w.close();
                return;
            }
        } else {
            act(w, panel, field, way);
        }
        if (QTest::currentTestFailed())
            return;

        if (way == "Ctrl+S" || way == "peer save") {
            QTRY_COMPARE_WITH_TIMEOUT(keptValue(projectFile(), e.kept), QString(e.typed), 20000);
        } else if (way == "Export") {
            QTRY_VERIFY(QFile::exists(dir->filePath("values.csv")));
            QVERIFY2(readFile(dir->filePath("values.csv")).contains("2002h;0h;Test unsigned32;777;"),
                     readFile(dir->filePath("values.csv")).constData());
        } else {
            // On the wire: the typed value, and nothing of the old one
            // written before it.
            sim.setCursor(mark);
            QVERIFY2(sim.waitForLine(QStringLiteral("^BUS c\\d+ ") + e.onTheWire, 20000).hasMatch(),
                     qPrintable(programFrames(sim, mark).join(' ')));
        }
        QVERIFY2(boxes.texts().join('\n').indexOf("did not run") < 0, qPrintable(boxes.texts().join('\n')));
        Boxes discard(QMessageBox::Discard);
        w.close();
    }

    // What the bus and the project do while the user types reaches neither
    // the typed text nor its taking: the node answering late, falling
    // silent, or a module added to the tree meanwhile; Ctrl+W then writes
    // the typed value. Where the node does not answer the write, the row
    // keeps its mark of the user's value and says the time-out beside it,
    // and the value shown stays the typed one.
    void typedValueMeetsTheBusAndTheTree_data()
    {
        QTest::addColumn<int>("editor");
        QTest::addColumn<QString>("event");
        for (int editor : {0, 1, 2}) {
            for (const char *event : {"node answers late", "node silent", "module added"})
                QTest::addRow("%s, %s", ValueActions::Editors[editor].name, event) << editor << QString(event);
        }
    }
    void typedValueMeetsTheBusAndTheTree()
    {
        QFETCH(int, editor);
        QFETCH(QString, event);
        const ValueActions::Editor &e = ValueActions::Editors[editor];
        Boxes boxes(QMessageBox::Ok);
        Quorvane w;
        QVERIFY(open(w));
        ZorPanel *panel = dockedPanel(w, e.element);
        QVERIFY(panel);
        QWidget *field = typeInto(panel, e, e.typed);
        QVERIFY(field);
        auto *view = panel->findChild<QAbstractItemView *>(editor == 2 ? "tableViewEditor" : "tableViewObjEditor");
        QVERIFY(view);
        const QModelIndex valueCell = cellOf(view, e.row);
        const QModelIndex statusCell = valueCell.sibling(valueCell.row(), ZorObjEditModel::StatusColumn);

        struct NodeBack
        {
            SimGateway &sim;
            ~NodeBack() { sim.command("NODE SET 1 silent=0 sdodelay=0"); }
        } back{sim};
        if (event == "node answers late") {
            QVERIFY(sim.command("NODE SET 1 sdodelay=700"));
        } else if (event == "node silent") {
            QVERIFY(sim.command("NODE SET 1 silent=1"));
        } else {
            QString result;
            QVERIFY2(w.appControl("addmodule,datalog_plot,Scope2", result), qPrintable(result));
            QCOMPARE(qobject_cast<QLineEdit *>(field)->text(), QString(e.typed));
            QVERIFY(field->isVisible());
        }
        const int mark = sim.mark();
        QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
        sim.setCursor(mark);
        QVERIFY2(sim.waitForLine(QStringLiteral("^BUS c\\d+ ") + e.onTheWire, 20000).hasMatch(),
                 qPrintable(programFrames(sim, mark).join(' ')));
        const auto status = [&] { return view->model()->data(statusCell).toString(); };
        if (event == "node silent") {
            QTRY_VERIFY2_WITH_TIMEOUT(status().contains("timeout"), qPrintable(status()), 30000);
            QVERIFY2(status().startsWith("modified; "), qPrintable(status()));
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(status().contains("write ok"), qPrintable(status()), 20000);
            QVERIFY2(!status().contains("modified"), qPrintable(status()));
        }
        QCOMPARE(view->model()->data(valueCell).toString(), QString(e.typed));
        QVERIFY2(boxes.texts().join('\n').indexOf("did not run") < 0, qPrintable(boxes.texts().join('\n')));
        Boxes discard(QMessageBox::Discard);
        w.close();
    }

    // A typed text that does not parse (a word for a scaled value, a number
    // the field's range does not admit yet) stops the action: nothing of it
    // goes to the module, the panel says why, the text stays typed.
    void refusedTextStopsTheAction_data()
    {
        QTest::addColumn<int>("editor");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("said");
        QTest::newRow("Node1 cell, Ctrl+W") << 0 << "abc" << "Ctrl+W"
                                            << "Write did not run: \"abc\" for 2001h, Value / Editor was not taken.";
        QTest::newRow("Node1 value line, Ctrl+W")
            << 1 << "5" << "Ctrl+W"
            << "Write did not run: \"5\" for Test unsigned16 [10 - 65520] was not taken (a whole number from 10 to "
               "65520 is asked for).";
        QTest::newRow("Objects cell, Synch") << 2 << "abc" << "Synch"
                                             << "Synch Mode did not run: \"abc\" for 2002h, Value / Editor was not taken.";
        QTest::newRow("Drive2 setup acceleration, Enable")
            << 3 << "0" << "Enable"
            << "Velocity Mode did not run: \"0\" for Acceleration was not taken (a whole number from 1 to 20000 is "
               "asked for).";
    }
    void refusedTextStopsTheAction()
    {
        QFETCH(int, editor);
        QFETCH(QString, typed);
        QFETCH(QString, way);
        QFETCH(QString, said);
        const ValueActions::Editor &e = ValueActions::Editors[editor];
        Boxes boxes(QMessageBox::Ok);
        Quorvane w;
        // Scaled rows (a factor of 1) take numbers only; the value
        // editor's range starts at 10.
        QVERIFY(open(w, [](QByteArray &project) {
            project.replace("name=\"Test unsigned16\" objectType=\"7\" dataType=\"6\" accessType=\"rw\"",
                            "name=\"Test unsigned16\" objectType=\"7\" dataType=\"6\" accessType=\"rw\" zorScaling=\"1\"");
            project.replace("name=\"Test unsigned32\" objectType=\"7\" dataType=\"7\" accessType=\"rw\"",
                            "name=\"Test unsigned32\" objectType=\"7\" dataType=\"7\" accessType=\"rw\" zorScaling=\"1\"");
            project.replace("shape:dial; range:0,65520; step:20", "shape:dial; range:10,65520; step:20");
        }));
        ZorPanel *panel = dockedPanel(w, e.element);
        QVERIFY(panel);
        QWidget *field = typeInto(panel, e, typed);
        QVERIFY(field);
        QList<ZorMessage> sent;
        connect(panel, &ZorPanel::msgOut, this, [&sent](const ZorMessage &m) { sent << m; });
        const QString before = keptValue(projectFile(), e.kept);

        act(w, panel, field, way);
        for (const ZorMessage &m : sent) {
            QVERIFY2(m.msgType() != KM_OBJLIST_WRITE && m.msgType() != KM_SET_PROFILE_MODE
                         && m.msgType() != KM_SETPROPERTY,
                     qPrintable(m.toString()));
        }
        auto *status = panel->findChild<QLineEdit *>("lineEditState");
        const QString shown = editor == 3 ? boxes.texts().join('\n') : status->text();
        QCOMPARE(shown, said);
        QCOMPARE(qobject_cast<QLineEdit *>(field)->text(), typed);
        QVERIFY(field->isVisible());
        if (editor == 3)
            QVERIFY(!panel->findChild<QAbstractButton *>("pushButtonVelocityModeStart")->isChecked());
        QCOMPARE(keptValue(projectFile(), e.kept), before);
        Boxes discard(QMessageBox::Discard);
        w.close();
    }

    // The user's choice of another row ends the value editor's typing
    // through the same checked take as an action: a text the line takes
    // goes into its own row as Enter puts it there; a refused one is not
    // entered, and is said to be dropped. Nothing of it reaches the bus.
    void anotherRowChosenTakesTheEntryChecked_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("said");
        QTest::newRow("taken") << "777" << "777" << "Reading objects OK";
        QTest::newRow("below the range") << "5" << "4660"
                                         << "\"5\" for Test unsigned16 [10 - 65520] was not taken (a whole number from 10 "
                                            "to 65520 is asked for). It is dropped: another row was chosen.";
    }
    void anotherRowChosenTakesTheEntryChecked()
    {
        QFETCH(QString, typed);
        QFETCH(QString, entered);
        QFETCH(QString, said);
        const ValueActions::Editor &e = ValueActions::Editors[1];
        Boxes boxes(QMessageBox::Ok);
        Quorvane w;
        QVERIFY(open(w, [](QByteArray &project) {
            project.replace("shape:dial; range:0,65520; step:20", "shape:dial; range:10,65520; step:20");
        }));
        ZorPanel *panel = dockedPanel(w, e.element);
        QVERIFY(panel);
        // The row read first: it holds the node's value.
        QVERIFY(sim.command("NODE PUT 1 2001 0 3412"));
        auto *table = panel->findChild<QAbstractItemView *>("tableViewObjEditor");
        QTRY_VERIFY(table->isVisible() && table->model() && table->model()->rowCount() > 0);
        const QPersistentModelIndex typedCell = cellOf(table, e.row);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(typedCell).center());
        QTest::keyClick(table, Qt::Key_F5);
        QTRY_COMPARE_WITH_TIMEOUT(typedCell.data(Qt::EditRole).toString(), QStringLiteral("4660"), 10000);
        auto *line = qobject_cast<QLineEdit *>(typeInto(panel, e, typed));
        QVERIFY(line);
        const QString before = typedCell.data(Qt::EditRole).toString();
        const int mark = sim.mark();

        const QModelIndex other = cellOf(table, "001.1017h.00h");
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(other).center());
        QTRY_COMPARE(table->currentIndex().row(), other.row());
        QCOMPARE(line->text(), other.data().toString());
        QCOMPARE(typedCell.data(Qt::EditRole).toString(), entered);
        const QString status = typedCell.sibling(typedCell.row(), ZorObjEditModel::StatusColumn).data().toString();
        QCOMPARE(status.contains("modified"), entered != before);
        QCOMPARE(panel->findChild<QLineEdit *>("lineEditState")->text(), said);

        // Back on the row, Ctrl+W writes what the row holds.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(typedCell).center());
        QTRY_COMPARE(line->text(), entered);
        QTest::keyClick(table, Qt::Key_W, Qt::ControlModifier);
        const QString wire = QStringLiteral("t60182b012000%1%2")
                                 .arg(entered.toUInt() & 0xff, 2, 16, QLatin1Char('0'))
                                 .arg(entered.toUInt() >> 8, 2, 16, QLatin1Char('0'));
        sim.setCursor(mark);
        QVERIFY2(sim.waitForLine(QStringLiteral("^BUS c\\d+ ") + wire, 20000).hasMatch(),
                 qPrintable(programFrames(sim, mark).join(' ')));
        QVERIFY2(!programFrames(sim, mark).join(' ').contains("2b01200005"), qPrintable(programFrames(sim, mark).join(' ')));
        Boxes discard(QMessageBox::Discard);
        w.close();
    }

    // A peer moves the panel to another node while the value editor holds
    // typing for node 1's object: the typing goes on for node 3's object,
    // and the status line says so before anything is written.
    void nodeIdChangedUnderTheTypingIsSaid()
    {
        const ValueActions::Editor &e = ValueActions::Editors[1];
        Boxes boxes(QMessageBox::Ok);
        Quorvane w;
        QVERIFY(open(w));
        ZorPanel *panel = dockedPanel(w, e.element);
        QVERIFY(panel);
        auto *line = qobject_cast<QLineEdit *>(typeInto(panel, e, e.typed));
        QVERIFY(line);
        auto *state = panel->findChild<QLineEdit *>("lineEditState");
        RcClient peer;
        QVERIFY2(peer.connectTo(rcPort), qPrintable(peer.errorString()));
        peer.send("Node1:KM_SETPROPERTY:KS_REQUEST:NodeId=3\n\n");
        QTRY_COMPARE_WITH_TIMEOUT(state->text(),
                                  QStringLiteral("What you typed (777) for 001.2001h.00h is now for 003.2001h.00h: the "
                                                 "node id changed."),
                                  10000);
        QCOMPARE(line->text(), QString(e.typed));
        QVERIFY(line->hasFocus());
        Boxes discard(QMessageBox::Discard);
        w.close();
    }
};

ZOR_TEST(TestValueActions)
#include "tst_valueactions.moc"
