// A tool-bar button acts on the view it belongs to, whatever took the
// focus: the Objects panel docked in the real window, where the panel sits
// in a scroll area that takes the focus of a click on one of its buttons.
// A dictionary row clicked and Add To Editor clicked adds it; an editor row
// clicked and Edit clicked opens its value; Delete clicked removes it. The
// keys and the double-click do the same.
#include "celltesting.h"
#include "windowtesting.h"
#include "zorcontentobjedit.h"
#include "zorpanelscrollarea.h"
#include "zortest.h"

#include <QDockWidget>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

using namespace WindowTesting;

class TestToolBarFocus : public QObject
{
    Q_OBJECT
    WindowHome home;
    QScopedPointer<QTemporaryDir> dir;

    // The Objects panel of the live demo docked in `w`, its dictionary
    // read.
    ZorContentObjEdit *openObjects(Quorvane &w)
    {
        writeFile(dir->filePath("SimNode1.xdd"), readFile(ZorTest::sourcePath("resources/demo/SimNode1.xdd")));
        const QString file = dir->filePath("LiveBus.zorpro");
        QByteArray text = liveBusProject(QStringLiteral("127.0.0.1:1"));
        text.replace("<RemoteControlMode>1</RemoteControlMode>", "<RemoteControlMode>0</RemoteControlMode>");
        writeFile(file, text);
        w.resize(1024, 720);
        w.show();
        if (!QTest::qWaitForWindowActive(&w) || !w.appControl("open," + file))
            return nullptr;
        const QModelIndex index = item(w.project(), "Objects", item(w.project(), "Node1"));
        w.newDock(index);
        QDockWidget *dock = w.docks().value(QPersistentModelIndex(index));
        auto *panel = dock ? qobject_cast<ZorContentObjEdit *>(ZorPanelScrollArea::panelOf(dock->widget())) : nullptr;
        if (!panel || !QTest::qWaitFor([panel] { return panel->dictionaryProxy()->rowCount() > 0; }, 20000))
            return nullptr;
        return panel;
    }

    // Clicks the cell of the view as the user does.
    static void clickCell(QAbstractItemView *view, const QModelIndex &cell)
    {
        view->scrollTo(cell);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
    }

    static QModelIndex dictionaryRow(ZorContentObjEdit *panel, const QString &name)
    {
        QAbstractItemModel *model = panel->dictionaryProxy();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, ZorDeviceDescModel::NameColumn).data().toString() == name)
                return model->index(row, ZorDeviceDescModel::NameColumn);
        }
        return QModelIndex();
    }

    static QModelIndex editorRow(ZorContentObjEdit *panel, const QString &id, int column)
    {
        const QModelIndex row = panel->editorModel()->findDataObject(id);
        return panel->editorProxy()->mapFromSource(row.sibling(row.row(), column));
    }

private slots:
    void initTestCase() { QVERIFY(home.setUp()); }
    void init()
    {
        dir.reset(new QTemporaryDir(home.homePath() + "/work-XXXXXX"));
        QVERIFY(dir->isValid());
    }

    void buttonsActOnTheirView_data()
    {
        QTest::addColumn<bool>("buttons");
        QTest::newRow("tool-bar buttons clicked") << true;
        QTest::newRow("keys and double-click") << false;
    }
    void buttonsActOnTheirView()
    {
        QFETCH(bool, buttons);
        Boxes quiet(QMessageBox::Discard);
        Quorvane w;
        ZorContentObjEdit *panel = openObjects(w);
        QVERIFY(panel);
        auto *tree = panel->findChild<QAbstractItemView *>("treeViewDeviceCfg");
        auto *table = panel->findChild<QTableView *>("tableViewEditor");
        const auto click = [panel](const char *action) {
            auto *button = panel->findChild<QToolButton *>(QLatin1String(action) + QLatin1String("Button"));
            QVERIFY(button && button->isVisible() && button->isEnabled());
            QTest::mouseClick(button, Qt::LeftButton);
        };
        const int rows = panel->editorModel()->rowCount();
        const QString added = QStringLiteral("001.1001h.00h");
        QVERIFY(!panel->editorModel()->findDataObject(added).isValid());

        // Add To Editor: the dictionary's row.
        const QModelIndex error = dictionaryRow(panel, "Error register");
        QVERIFY(error.isValid());
        clickCell(tree, error);
        QTRY_VERIFY(tree->hasFocus());
        if (buttons) {
            click("actionAdd");
            QVERIFY(!tree->hasFocus());
        } else {
            ZorTest::doubleClickCell(tree, error);
        }
        QTRY_COMPARE(panel->editorModel()->rowCount(), rows + 1);
        QVERIFY(panel->editorModel()->findDataObject(added).isValid());

        // Edit: the editor's current row's value opens.
        const QModelIndex name = editorRow(panel, "001.1017h.00h", ZorDeviceDescModel::NameColumn);
        const QModelIndex value = editorRow(panel, "001.1017h.00h", ZorDeviceDescModel::ValueColumn);
        clickCell(table, name);
        QTRY_VERIFY(table->hasFocus());
        if (buttons)
            click("actionEdit");
        else
            ZorTest::doubleClickCell(table, value);
        QTRY_VERIFY(table->indexWidget(value));
        QTest::keyClick(table->indexWidget(value), Qt::Key_Escape);
        QTRY_VERIFY(!table->indexWidget(value));

        // Delete: the editor's selected row goes.
        clickCell(table, editorRow(panel, added, ZorDeviceDescModel::NameColumn));
        QTRY_VERIFY(table->hasFocus());
        if (buttons)
            click("actionDelete");
        else
            QTest::keyClick(table, Qt::Key_Delete);
        QTRY_COMPARE(panel->editorModel()->rowCount(), rows);
        QVERIFY(!panel->editorModel()->findDataObject(added).isValid());
        w.close();
    }
};

ZOR_TEST(TestToolBarFocus)
#include "tst_toolbarfocus.moc"
