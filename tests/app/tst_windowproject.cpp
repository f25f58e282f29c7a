#include "buslogtesting.h"
#include "canframes.h"
#include "datalogsample.h"
#include "simgateway.h"
#include "windowtesting.h"
#include "zorapplservices.h"
#include "zorcontentcanmonitor.h"
#include "zorcontentdatalog.h"
#include "zorcontentpythoneditor.h"
#include "zorcontentuipanel.h"
#include "zordevicedescmodel.h"
#include "zordynamicuieditmodel.h"
#include "zorqmlinterface.h"
#include "zormodcaninterface.h"
#include "zorpanel.h"
#include "zorpanelscrollarea.h"
#include "zortempsettings.h"
#include "zortemphome.h"
#include "zortest.h"
#include "zortestzip.h"

#include <QComboBox>
#include <QDirIterator>
#include <QDockWidget>
#include <QDomDocument>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QHeaderView>
#include <QQuickItem>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QQuickWindow>
#include <QTabBar>
#include <QTableView>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>

using namespace WindowTesting;

// The main window with a project: opening in every way a user can, the
// tree, docks, tiles and pages following the project, load and save errors
// in message boxes, the recent-file list, the unsaved-changes question and
// the project tree's context menu.
class TestWindowProject : public QObject
{
    Q_OBJECT
    ZorTest::TempHome home;
    QScopedPointer<ZorTest::TempSettings> settings;
    QScopedPointer<QTemporaryDir> dir;

    QString path(const QString &relative) const { return dir->filePath(relative); }
    QString demo(const QString &name = QStringLiteral("Demo.zorpro"))
    {
        const QString file = path(name);
        writeFile(file, demoProject());
        return file;
    }
    static void setGuiMode(int mode) { ZorTest::TempSettings::set("GuiMode", mode); }
    static QTreeView *tree(Quorvane &w) { return w.findChild<QTreeView *>("treeView"); }
    static QListWidget *tiles(Quorvane &w) { return w.findChild<QListWidget *>("listWidgetTiles"); }
    static QStringList tileTexts(Quorvane &w)
    {
        QStringList texts;
        for (int i = 0; i < tiles(w)->count(); ++i)
            texts << tiles(w)->item(i)->text();
        return texts;
    }
    static QStringList dockTitles(Quorvane &w)
    {
        QStringList titles;
        for (const QPointer<QDockWidget> &dock : w.docks()) {
            if (dock)
                titles << dock->windowTitle();
        }
        titles.sort();
        return titles;
    }
    static QString stackLabel(Quorvane &w)
    {
        return w.findChild<QLabel *>("labelStackedPanels")->text();
    }
    static QAction *action(Quorvane &w, const char *name) { return w.findChild<QAction *>(name); }
    static QAction *action(QWidget *panel, const char *name) { return panel->findChild<QAction *>(name); }
    // The live demo on `gateway` (a port where none listens when empty).
    QString liveDemo(const QString &gateway = QString())
    {
        const QString file = path("LiveBus.zorpro");
        writeFile(file, liveBusProject(gateway.isEmpty() ? QStringLiteral("127.0.0.1:1") : gateway));
        return file;
    }
    // Save As through the dialog, choosing `target`.
    static bool saveAsThroughTheDialog(Quorvane &w, const QString &target)
    {
        return withModal<QFileDialog>([&] { action(w, "actionSaveAs")->trigger(); },
                                      [&](QFileDialog *d) {
                                          d->selectFile(target);
                                          static_cast<QDialog *>(d)->accept();
                                      });
    }
    // Files below `folder`, as paths relative to it, sorted.
    static QStringList filesBelow(const QString &folder)
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(folder).relativeFilePath(it.next());
        files.sort();
        return files;
    }
    // The stored object `index` of the panel document `doc` of the module
    // `label` (below `parent` when given) in a project file.
    static QDomElement storedObject(const QString &file, const QString &label, const QString &doc,
                                    const QString &index, const QString &parent = QString())
    {
        QDomDocument project;
        project.setContent(readFile(file));
        const QDomNodeList modules = project.elementsByTagName("module");
        for (int i = 0; i < modules.count(); ++i) {
            const QDomElement m = modules.at(i).toElement();
            if (m.attribute("label") != label
                || (!parent.isEmpty() && m.parentNode().toElement().attribute("label") != parent))
                continue;
            const QDomNodeList objects =
                m.firstChildElement("docs").firstChildElement(doc).elementsByTagName("CANopenObject");
            for (int j = 0; j < objects.count(); ++j) {
                if (objects.at(j).toElement().attribute("index") == index)
                    return objects.at(j).toElement();
            }
        }
        return QDomElement();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        settings.reset(new ZorTest::TempSettings);
        ZorTest::TempSettings::set("DebugMode", 0);
        QVERIFY(ZorApplServices::initAppGlobals());
        // The operator screens (Qt Quick) are drawn without OpenGL, which
        // the offscreen platform has not.
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    }
    void init()
    {
        dir.reset(new QTemporaryDir(home.homePath() + "/work-XXXXXX"));
        QVERIFY(dir->isValid());
        setGuiMode(0);
        QSettings().remove("RecentFiles");
    }
    void cleanup() { QGuiApplication::clipboard()->clear(); }

    void opensTheDemoEveryWay_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("command line") << "command line";
        QTest::newRow("file menu") << "file menu";
        QTest::newRow("recent-file list") << "recent";
        QTest::newRow("drag and drop") << "drop";
    }
    void opensTheDemoEveryWay()
    {
        QFETCH(QString, way);
        const QString file = demo();
        if (way == "recent")
            QSettings().setValue("RecentFiles", QStringList{file});
        Quorvane w;
        w.show();
        if (way == "command line") {
            QVERIFY(w.appControl("open," + file));
        } else if (way == "file menu") {
            QVERIFY(withModal<QFileDialog>([&] { action(w, "actionOpen")->trigger(); },
                                           [&](QFileDialog *d) {
                                               QCOMPARE(d->windowTitle(), QStringLiteral("Open Quorvane Project"));
                                               d->selectFile(file);
                                               static_cast<QDialog *>(d)->accept();
                                           }));
        } else if (way == "recent") {
            QAction *first = nullptr;
            for (QAction *a : w.findChild<QMenu *>("menuFile")->actions()) {
                if (a->data().toString() == file && a->isVisible())
                    first = a;
            }
            QVERIFY(first);
            QCOMPARE(first->text(), "&1 " + ZorApplServices::shortPathText(file));
            first->trigger();
        } else {
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(file)});
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&w, &enter);
            QVERIFY(enter.isAccepted());
            QSignalSpy answers(&w, &Quorvane::appControlResponse);
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&w, &drop);
            QVERIFY(answers.wait(5000));
            QCOMPARE(answers.at(0).at(0).value<ZorMessage>().msgState(), int(KS_ANSWER));
        }
        QCOMPARE(treeLines(tree(w)->model()), demoTree());
        QVERIFY(w.windowTitle().startsWith("Demo.zorpro - Engineer - Quorvane "));
        // The layout stored in the project: the panels that were open.
        QCOMPARE(dockTitles(w), QStringList({"CAN1", "CAN1 - CAN Monitor"}));
        QCOMPARE(w.lastFolder(), dir->path());
    }

    void droppedDataMustNameAProject_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("path");
        QTest::newRow("capitals") << QList<QUrl>{QUrl::fromLocalFile("/p/LINE.ZORZIP")} << "/p/LINE.ZORZIP";
        QTest::newRow("template") << QList<QUrl>{QUrl::fromLocalFile("/p/a.zortpl")} << "/p/a.zortpl";
        QTest::newRow("other file") << QList<QUrl>{QUrl::fromLocalFile("/p/notes.txt")} << "";
        QTest::newRow("no urls") << QList<QUrl>{} << "";
    }
    void droppedDataMustNameAProject()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, path);
        Quorvane w;
        QMimeData mime;
        if (urls.isEmpty())
            mime.setText("/p/a.zorpro");
        else
            mime.setUrls(urls);
        QCOMPARE(w.extractOpenPathFromMime(&mime), path);
    }

    void tilesAndPagesInGuiMode1()
    {
        setGuiMode(1);
        Quorvane w;
        w.show();
        QVERIFY(w.appControl("open," + demo()));
        QCOMPARE(tileTexts(w), QStringList({"Project Home", "CAN1", "CAN1\n> CAN Monitor",
                                            "CAN1\n> CAN Sender", "Scope", "TCP01"}));
        auto *stack = w.findChild<QStackedWidget *>("stackedWidget");
        QCOMPARE(stack->count(), 6);
        QCOMPARE(stack->currentIndex(), 0);
        QCOMPARE(stackLabel(w), QStringLiteral("Project Home"));
        QVERIFY(!tiles(w)->item(2)->icon().isNull());
        QCOMPARE(tiles(w)->item(2)->sizeHint(), QSize(182 - 10, 48));

        // A tile's icon is drawn again only when its module's status changes.
        QuorvaneProject *project = w.project();
        const qint64 idle = tiles(w)->item(1)->icon().cacheKey();
        w.updateTiles();
        QCOMPARE(tiles(w)->item(1)->icon().cacheKey(), idle);
        project->model()->setModuleStatus(item(project, "CAN1"), 2000);
        QVERIFY(tiles(w)->item(1)->icon().cacheKey() != idle);

        tiles(w)->setCurrentRow(2);
        QCOMPARE(stack->currentIndex(), 2);
        QCOMPARE(stackLabel(w), QStringLiteral("CAN1 > CAN Monitor"));
        w.changePage(-1);
        w.changePage(6);
        QCOMPARE(stack->currentIndex(), 2);
        w.selectPanel(" tcp01 ");
        QCOMPARE(stack->currentIndex(), 5);
        w.selectPanel("can1 > can sender");
        QCOMPARE(stack->currentIndex(), 3);
        QPointer<QWidget> senderPage = stack->currentWidget();

        // Modules added and removed: tiles follow, the page shown stays.
        QString label;
        // A plot panel is built from its plot document.
        QVERIFY(w.appControl("addmodule,datalog_plot,,,,<docs><PlotConfigurationDoc><PlotConfiguration title=\"P\">"
                             "<Curves/></PlotConfiguration></PlotConfigurationDoc></docs>",
                             label));
        QCOMPARE(label, QStringLiteral("Plot"));
        QCOMPARE(tileTexts(w).last(), QStringLiteral("Plot"));
        QCOMPARE(stack->currentWidget(), senderPage.data());
        QVERIFY(w.appControl("removemodule,TCP01"));
        QVERIFY(!tileTexts(w).contains("TCP01"));
        QCOMPARE(stack->count(), 6);
        QCOMPARE(stack->currentWidget(), senderPage.data());
        QCOMPARE(stackLabel(w), QStringLiteral("CAN1 > CAN Sender"));
        QVERIFY(w.appControl("removemodule,CAN1"));
        QVERIFY(senderPage.isNull() || !senderPage->isVisible());
        QCOMPARE(tileTexts(w), QStringList({"Project Home", "Scope", "Plot"}));
        QCOMPARE(stack->currentIndex(), 0);
    }

    void guiMode5ShowsTheFirstUserInterfacePanel()
    {
        setGuiMode(5);
        QByteArray text = demoProject();
        text.replace("<module type=\"commchannel\" label=\"TCP01\"/>",
                     "<module type=\"uipanel_node\" label=\"Screen\"/>");
        writeFile(path("ui.zorpro"), text);
        Quorvane w;
        QVERIFY(w.appControl("open," + path("ui.zorpro")));
        auto *stack = w.findChild<QStackedWidget *>("stackedWidget");
        QCOMPARE(w.pages().value(stack->currentIndex()).data().toString(), QStringLiteral("Screen"));
    }

    // The stack layouts go back as a browser does: Alt+Left, Backspace and
    // Home (Alt+Home, and a button where there are no tiles) after a link
    // of the home page; Back retraces the pages one by one.
    void homeAndBackInTheStackModes_data()
    {
        QTest::addColumn<int>("mode");
        for (int mode : {1, 4, 5})
            QTest::addRow("mode %d", mode) << mode;
    }
    void homeAndBackInTheStackModes()
    {
        QFETCH(int, mode);
        setGuiMode(mode);
        Quorvane w;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(w.appControl("open," + demo()));
        auto *stack = w.findChild<QStackedWidget *>("stackedWidget");
        const auto shown = [&] { return QuorvaneProject::displayName(w.pages().value(stack->currentIndex())); };
        QCOMPARE(shown(), QStringLiteral("Project Home"));
        ZorPanel *home = w.project()->openPanels().value(QPersistentModelIndex(w.project()->model()->index(0, 0)));
        QVERIFY(home);
        auto *bar = w.findChild<QToolBar *>("navigationBar");
        QCOMPARE(bar != nullptr, mode >= 4);
        QVERIFY(!action(w, "actionBack")->isEnabled());
        const auto follow = [&](const QString &name) {
            home->processAnchorClicked(QUrl("#app:panel," + name));
            QTRY_COMPARE(shown(), name);
        };

        const QList<QKeySequence> ways{QKeySequence("Alt+Left"), QKeySequence(Qt::Key_Backspace),
                                       QKeySequence("Alt+Home")};
        for (const QKeySequence &way : ways) {
            follow("CAN1 - CAN Sender");
            if (bar) {
                QVERIFY(bar->isVisible());
                QCOMPARE(w.findChild<QLabel *>("labelNavigation")->text(), QStringLiteral("CAN1 > CAN Sender"));
            }
            QTest::keySequence(stack->currentWidget(), way);
            QCOMPARE(shown(), QStringLiteral("Project Home"));
            if (bar)
                QVERIFY(!bar->isVisible());
        }

        // Back goes back step by step; Home at once.
        follow("Scope");
        w.appControl("panel,TCP01");
        QCOMPARE(shown(), QStringLiteral("TCP01"));
        action(w, "actionBack")->trigger();
        QCOMPARE(shown(), QStringLiteral("Scope"));
        w.appControl("panel,CAN1");
        if (bar) {
            auto *button = bar->widgetForAction(action(w, "actionHome"));
            QVERIFY(button && button->isVisible());
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            action(w, "actionHome")->trigger();
        }
        QCOMPARE(shown(), QStringLiteral("Project Home"));
        action(w, "actionBack")->trigger();
        QCOMPARE(shown(), QStringLiteral("CAN1"));

        // Typing into an editor keeps its Backspace.
        auto *edit = new QLineEdit(stack->currentWidget());
        edit->setText("ab");
        edit->show();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QStringLiteral("a"));
        QCOMPARE(shown(), QStringLiteral("CAN1"));

        if (mode == 4) {
            // Its menu bar has a way out besides the about box.
            QStringList entries;
            for (QAction *entry : w.menuBar()->actions())
                entries << entry->text();
            QCOMPARE(entries, QStringList({"About...", "Exit"}));
            action(w, "actionMenuBarExit")->trigger();
            QTRY_VERIFY(!w.isVisible());
        }
    }

    // Without a stored layout the first panel of the tree is the front tab,
    // not the one opened last.
    void firstPanelInFrontWithoutStoredLayout()
    {
        Quorvane w;
        w.show();
        QVERIFY(w.appControl("open," + demo()));
        const QList<QPersistentModelIndex> shown = w.project()->visiblePanelIndexes(false);
        QVERIFY(shown.size() > 1);
        QPointer<QDockWidget> first = w.docks().value(shown.first());
        QVERIFY(first);
        // The main window's tab bar of the docks names the front tab.
        const auto frontTabs = [&w] {
            QStringList fronts;
            for (QTabBar *bar : w.findChildren<QTabBar *>()) {
                if (bar->count() > 1)
                    fronts << bar->tabText(bar->currentIndex());
            }
            return fronts;
        };
        QTRY_COMPARE(frontTabs(), QStringList({first->windowTitle()}));
    }

    // The live demo's first view: its home page in front, a few docks with
    // their whole titles on the tabs; the other panels open from its links.
    void liveDemoOpensOnItsHomePageWithReadableTabs()
    {
        writeFile(path("LiveBus.zorpro"), readFile(ZorTest::sourcePath("resources/demo/LiveBus.zorpro")));
        Quorvane w;
        w.resize(1024, 720);
        w.show();
        QVERIFY(w.appControl("open," + path("LiveBus.zorpro")));
        QCOMPARE(dockTitles(w), QStringList({"CAN1", "CAN1 - Monitor", "CAN1 - Sender", "Project Home"}));
        QList<QTabBar *> bars;
        for (QTabBar *bar : w.findChildren<QTabBar *>()) {
            if (bar->count() > 1)
                bars << bar;
        }
        QCOMPARE(bars.size(), 1);
        QTabBar *bar = bars.first();
        QTRY_COMPARE(bar->tabText(bar->currentIndex()), QStringLiteral("Project Home"));
        QCOMPARE(bar->elideMode(), Qt::ElideNone);
        for (int i = 0; i < bar->count(); ++i) {
            const QString title = bar->tabText(i);
            QVERIFY2(bar->tabRect(i).width() > bar->fontMetrics().horizontalAdvance(title), qPrintable(title));
        }
    }

    // Cancel in the live demo's "Drive2 - Firmware" panel while the sample
    // firmware goes to drive 2 of the simulated gateway (its bus timed at
    // 250 kbit/s, so that the 4 KB take a moment): after the Cancel nothing
    // but the abort reaches the drive (no further record, no verify, no
    // start), and the panel's last line names what the drive holds as the
    // simulated drive reports it.
    void liveDemoFirmwareCancel()
    {
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "1 heartbeat=1000", "--node", "2 drive=1 vendor=0xc0ffee",
                            "--node", "3 drive=1 vendor=0xc0ffee", "--node", "4 minimal=1", "--stamp"}),
                 qPrintable(sim.errorString()));
        QVERIFY(sim.command("TIMING 250000"));
        QVERIFY(writeFile(path("LiveBus.zorpro"), liveBusProject(sim.address())));
        const QString firmware = path("SimServoFirmware.bin");
        QVERIFY(writeFile(firmware, readFile(ZorTest::sourcePath("resources/demo/SimServoFirmware.bin"))));
        Boxes boxes(QMessageBox::Yes);
        Quorvane w;
        w.show();
        QVERIFY(w.appControl("open," + path("LiveBus.zorpro")));
        QuorvaneProject *p = w.project();
        const QModelIndex drive = item(p, "Drive2");
        const QModelIndex firmwarePanel = item(p, "Firmware", drive);
        QVERIFY(firmwarePanel.isValid());
        w.newDock(firmwarePanel);
        ZorPanel *panel = p->openPanels().value(QPersistentModelIndex(firmwarePanel));
        QVERIFY(panel);
        auto *update = panel->findChild<QPushButton *>("pushButtonDownload");
        auto *cancel = panel->findChild<QPushButton *>("pushButtonCancel");
        auto *log = panel->findChild<QPlainTextEdit *>("plainTextEditDownload");
        QVERIFY(update && cancel && log);

        const int mark = sim.mark();
        // Enabled once the module has told its type.
        QTRY_VERIFY_WITH_TIMEOUT(update->isEnabled(), 10000);
        QVERIFY(withModal<QFileDialog>([&] { update->click(); },
                                       [&](QFileDialog *dialog) {
                                           dialog->selectFile(firmware);
                                           QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                                       }));
        // Cancelled once the first record is across.
        QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains(QRegularExpression("Downloading [1-9]")), 30000);
        QVERIFY(cancel->isEnabled());
        const qint64 cancelledAt = BusLogTesting::monotonicNs();
        cancel->click();
        QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains("Warning: Download stopped - "), 30000);

        const QString report = sim.query("DRIVE 2 PROGRAM");
        const QStringList lines = log->toPlainText().split('\n', QString::SkipEmptyParts);
        QVERIFY2(lines.last().endsWith("Warning: Download stopped - " + BusLogTesting::driveStateText(report)),
                 qPrintable(report + " | " + lines.last()));
        QVERIFY(sim.command("PING"));
        QString why;
        QVERIFY2(BusLogTesting::writesNothingButTheAbort(
                     BusLogTesting::framesReceivedAfter(sim.lines().mid(mark), cancelledAt, "t602"), why),
                 qPrintable(why));
        QVERIFY(!update->isChecked());
        p->setModified(false);
    }

    void docksInGuiMode0()
    {
        Quorvane w;
        w.show();
        QVERIFY(w.appControl("open," + demo()));
        QuorvaneProject *project = w.project();
        const QModelIndex scope = item(project, "Scope");
        w.newDock(scope);
        QCOMPARE(dockTitles(w), QStringList({"CAN1", "CAN1 - CAN Monitor", "Scope"}));
        QPointer<QDockWidget> dock = w.docks().value(QPersistentModelIndex(scope));
        QVERIFY(dock);
        QCOMPARE(w.dockWidgetArea(dock), Qt::RightDockWidgetArea);
        QVERIFY(!w.tabifiedDockWidgets(dock).isEmpty());
        QCOMPARE(dock->objectName(), QStringLiteral("Scope"));
        QVERIFY(ZorPanelScrollArea::panelOf(dock->widget()));

        // A second click brings the same dock; a closed dock is made anew.
        w.newDock(scope);
        QCOMPARE(w.docks().value(QPersistentModelIndex(scope)), dock);
        dock->close();
        QTRY_VERIFY(dock.isNull());
        w.newDock(scope);
        QVERIFY(w.docks().value(QPersistentModelIndex(scope)));

        // A renamed module keeps its dock, which takes the new name; so does
        // the dock of a panel below it.
        w.newDock(item(project, "CAN Monitor", item(project, "CAN1")));
        QVERIFY(project->renameModule("Bus & A", item(project, "CAN1")));
        QCOMPARE(dockTitles(w), QStringList({"Bus && A", "Bus && A - CAN Monitor", "Scope"}));
        QVERIFY(project->renameModule("CAN1", item(project, "Bus & A")));
        QCOMPARE(dockTitles(w), QStringList({"CAN1", "CAN1 - CAN Monitor", "Scope"}));

        // A removed module takes its dock along.
        QPointer<QDockWidget> tcp;
        w.newDock(item(project, "TCP01"));
        tcp = w.docks().value(QPersistentModelIndex(item(project, "TCP01")));
        QVERIFY(tcp);
        QVERIFY(w.appControl("removemodule,,commchannel"));
        QTRY_VERIFY(tcp.isNull());
        QCOMPARE(treeLines(tree(w)->model()).size(), demoTree().size() - 1);

        // Below a module's user level nothing opens, and the tree offers no
        // context menu below level 2.
        QVERIFY(w.appControl("addmodule,nodeconfig,Node05,,MIDX-0-0-0-0"));
        const QModelIndex node = item(project, "Node05", item(project, "CAN1"));
        QVERIFY(node.isValid());
        w.changeUserLevel(0);
        w.newDock(node);
        QVERIFY(!w.docks().contains(QPersistentModelIndex(node)));
        QCOMPARE(tree(w)->contextMenuPolicy(), Qt::NoContextMenu);
        w.changeUserLevel(2);
        QCOMPARE(tree(w)->contextMenuPolicy(), Qt::CustomContextMenu);
        QVERIFY(!w.docks().contains(QPersistentModelIndex(node)));
        w.newDock(node);
        QCOMPARE(w.docks().value(QPersistentModelIndex(node))->windowTitle(),
                 QStringLiteral("CAN1 - Node05"));
    }

    // The first dock takes a fair share of the window beside the tree,
    // which shows its Status column whole; a click on an open panel's row
    // brings its tab to the front without moving it.
    void dockLayoutInGuiMode0()
    {
        Quorvane w;
        w.resize(1200, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.appControl("open," + demo()));
        w.closePanels();
        QuorvaneProject *project = w.project();
        w.newDock(item(project, "Scope"));
        QDockWidget *scope = w.docks().value(QPersistentModelIndex(item(project, "Scope")));
        QVERIFY(scope);
        QTRY_VERIFY2(scope->width() >= w.width() / 2, qPrintable(QString::number(scope->width())));

        QTreeView *view = tree(w);
        QTRY_VERIFY(view->header()->sectionSize(1) >= view->header()->sectionSizeHint(1));
        QVERIFY(!view->horizontalScrollBar()->isVisible());

        w.newDock(item(project, "TCP01"));
        w.newDock(item(project, "CAN1"));
        const auto tabs = [&w] {
            QStringList texts;
            for (QTabBar *bar : w.findChildren<QTabBar *>()) {
                for (int i = 0; bar->isVisible() && i < bar->count(); ++i)
                    texts << bar->tabText(i);
            }
            return texts;
        };
        QTRY_COMPARE(tabs(), QStringList({"Scope", "TCP01", "CAN1"}));
        w.newDock(item(project, "Scope"));
        QCOMPARE(tabs(), QStringList({"Scope", "TCP01", "CAN1"}));
        QTRY_VERIFY(!scope->visibleRegion().isEmpty());
    }

    // "panel,<name>" opening the only dock widens its panel for a moment;
    // whichever module it shows, the panel gets its own minimum width back.
    void panelCommandWidensOnlyForAMoment_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("top row") << "Project Home";
        QTest::newRow("interface") << "CAN1";
        QTest::newRow("below the interface") << "CAN1 > CAN Monitor";
        QTest::newRow("scope") << "scope";
    }
    void panelCommandWidensOnlyForAMoment()
    {
        QFETCH(QString, name);
        Quorvane w;
        w.resize(1000, 700);
        w.show();
        QVERIFY(w.appControl("open," + demo()));
        w.closePanels();
        QVERIFY(w.appControl("panel," + name));
        QCOMPARE(w.docks().size(), 1);
        QWidget *panel = w.docks().first()->widget();
        QVERIFY(panel);
        // Three quarters of the window (which may grow to hold it).
        QVERIFY2(panel->minimumWidth() >= 1000 * 3 / 4, qPrintable(QString::number(panel->minimumWidth())));
        QTRY_VERIFY_WITH_TIMEOUT(panel->minimumWidth() < 500, 1000);
    }

    // The demo projects' home pages link to every panel, and each link
    // reaches its panel in the docks (GUI mode 0) and in the panel stack
    // (GUI modes 4 and 5, which have no tree and no tiles).
    void demoHomePagesReachEveryPanel_data()
    {
        QTest::addColumn<QString>("demoFile");
        QTest::addColumn<int>("mode");
        for (const char *file : {"Demo.zorpro", "LiveBus.zorpro"}) {
            for (int mode : {0, 4, 5})
                QTest::addRow("%s, mode %d", file, mode) << QString(file) << mode;
        }
    }
    void demoHomePagesReachEveryPanel()
    {
        QFETCH(QString, demoFile);
        QFETCH(int, mode);
        setGuiMode(mode);
        writeFile(path(demoFile), readFile(ZorTest::sourcePath("resources/demo/" + demoFile)));
        Quorvane w;
        QVERIFY(w.appControl("open," + path(demoFile)));
        QuorvaneProject *project = w.project();
        auto *stack = w.findChild<QStackedWidget *>("stackedWidget");
        const QModelIndex homeIndex = project->model()->index(0, 0);
        if (mode == 0)
            w.newDock(homeIndex);
        else {
            // Operator modes open on the first operator screen, else on the
            // home page.
            QPersistentModelIndex start(homeIndex);
            const auto pages = w.pages();
            for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
                if (QuorvaneProject::moduleType(it.value()).startsWith("uipanel")) {
                    start = it.value();
                    break;
                }
            }
            QCOMPARE(w.pages().value(stack->currentIndex()), start);
        }
        ZorPanel *home = project->openPanels().value(QPersistentModelIndex(homeIndex));
        QVERIFY(home);
        auto *page = home->findChild<QTextBrowser *>("textBrowser");
        QVERIFY(page);

        QStringList linked;
        for (QTextBlock block = page->document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QString href = it.fragment().charFormat().anchorHref();
                if (href.startsWith("#app:panel,") && !linked.contains(href.mid(11)))
                    linked << href.mid(11);
            }
        }
        QStringList panels;
        for (const QPersistentModelIndex &index : project->visiblePanelIndexes(true)) {
            if (index != QPersistentModelIndex(homeIndex))
                panels << QuorvaneProject::displayName(index);
        }
        linked.sort();
        panels.sort();
        QCOMPARE(linked, panels);

        for (const QString &name : linked) {
            home->processAnchorClicked(QUrl("#app:panel," + name));
            if (mode == 0) {
                QTRY_VERIFY2(dockTitles(w).contains(name), qPrintable(name));
            } else {
                QTRY_COMPARE(QuorvaneProject::displayName(w.pages().value(stack->currentIndex())), name);
                QCOMPARE(stack->currentIndex() == 0, false);
            }
        }
        if (mode == 5) {
            // Kiosk mode has no menu: Ctrl+Q closes the window.
            auto *quit = w.findChild<QShortcut *>("kioskQuitShortcut");
            QVERIFY(quit);
            QCOMPARE(quit->key(), QKeySequence(QStringLiteral("Ctrl+Q")));
        }
    }

    void loadErrorsAreShownAndKeepThePreviousProject_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // "-": not written
        QTest::addColumn<QString>("error");
        QTest::newRow("missing") << "missing.zorpro" << QByteArray("-") << "The project file was not found.";
        QTest::newRow("empty") << "empty.zorpro" << QByteArray() << "Project file is empty.";
        QTest::newRow("abc") << "abc.zorpro" << QByteArray("abc") << "Project file contains invalid XML.";
        QTest::newRow("foreign XML") << "x.zorpro" << QByteArray("<a/>") << "Could not load project XML data.";
        QTest::newRow("bad archive") << "x.zorzip" << QByteArray("abc") << "Could not extract compressed project.";
    }
    void loadErrorsAreShownAndKeepThePreviousProject()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        Quorvane w;
        QVERIFY(w.appControl("open," + demo()));
        if (content != "-")
            writeFile(path(name), content);
        Boxes boxes;
        QVERIFY(!w.appControl("open," + path(name)));
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown.at(0).title, QStringLiteral("File error"));
        QCOMPARE(boxes.shown.at(0).icon, QMessageBox::Warning);
        QCOMPARE(boxes.shown.at(0).text, QStringLiteral("Error while opening\n%1.\n%2").arg(path(name), error));
        // The project that was open is open again, with its layout.
        QCOMPARE(treeLines(tree(w)->model()), demoTree());
        QCOMPARE(w.project()->projectFile(), path("Demo.zorpro"));
        QCOMPARE(dockTitles(w), QStringList({"CAN1", "CAN1 - CAN Monitor"}));
        QVERIFY(w.windowTitle().startsWith("Demo.zorpro - Engineer - "));
        QVERIFY(!w.project()->isModified());
        QCOMPARE(QSettings().value("RecentFiles").toStringList(), QStringList{path("Demo.zorpro")});
    }

    // Without a project before (a failed open from the command line), the
    // window gets a new one from the template; a closed project is never
    // saved as an empty file.
    void aFailedFirstOpenGivesANewProject()
    {
        Quorvane w;
        Boxes boxes;
        QVERIFY(!w.appControl("open," + path("missing.zorpro")));
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(treeLines(tree(w)->model()),
                 QStringList({"Project Home", "  CAN1", "    CAN Monitor", "    CAN Sender"}));
        QVERIFY(w.windowTitle().startsWith("Standard.zortpl - "));

        const QString kept = demo();
        w.project()->close();
        QVERIFY(!w.saveToFile(kept, true, false));
        QCOMPARE(boxes.shown.size(), 2);
        QCOMPARE(boxes.shown.at(1).text, QStringLiteral("Error while saving\n%1\nThere is no project to save.")
                                             .arg(kept));
        QCOMPARE(readFile(kept), demoProject());
    }

    void recentFiles()
    {
        QStringList files;
        for (int i = 1; i <= 6; ++i)
            files << demo(QStringLiteral("p%1.zorpro").arg(i));
        Quorvane w;
        for (const QString &f : files)
            QVERIFY(w.appControl("open," + f));
        QStringList newestFirst{files.at(5), files.at(4), files.at(3), files.at(2), files.at(1)};
        QCOMPARE(QSettings().value("RecentFiles").toStringList(), newestFirst);

        QVERIFY(w.appControl("open," + files.at(3)));
        newestFirst.move(2, 0);
        QCOMPARE(QSettings().value("RecentFiles").toStringList(), newestFirst);

        // A bare name is looked for in the last folder.
        QVERIFY(w.appControl("open,p2.zorpro"));
        QCOMPARE(QSettings().value("RecentFiles").toStringList().first(), files.at(1));

        QStringList shown;
        for (QAction *a : w.findChild<QMenu *>("menuFile")->actions()) {
            if (a->isVisible() && !a->data().toString().isEmpty())
                shown << a->data().toString();
        }
        QCOMPARE(shown, QSettings().value("RecentFiles").toStringList());

        // The standard template never enters the list.
        const QStringList before = QSettings().value("RecentFiles").toStringList();
        QVERIFY(w.appControl("new"));
        QVERIFY(w.project()->isTemplate());
        QCOMPARE(QSettings().value("RecentFiles").toStringList(), before);
    }

    void newProjectsComeFromTemplates()
    {
        Quorvane w;
        QVERIFY(w.appControl("new"));
        QCOMPARE(treeLines(tree(w)->model()),
                 QStringList({"Project Home", "  CAN1", "    CAN Monitor", "    CAN Sender"}));
        QVERIFY(w.windowTitle().startsWith("Standard.zortpl - "));
        const QString unpacked = w.project()->projectFile();
        QVERIFY(unpacked.startsWith(QuorvaneProject::tempRoot() + "/zorproj_temp_"));

        // Saving a template asks for a new name, offering a packed project.
        QVERIFY(withModal<QFileDialog>([&] { QVERIFY(!w.saveProject(true)); },
                                       [&](QFileDialog *d) {
                                           QCOMPARE(d->windowTitle(), QStringLiteral("Save Project As"));
                                           QCOMPARE(d->selectedFiles().value(0),
                                                    ZorApplServices::projectsDir() + "/Standard.zorzip");
                                           d->reject();
                                       }));

        Boxes boxes;
        QVERIFY(w.appControl("new,NoSuch.zortpl"));
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown.at(0).title, QStringLiteral("File error"));
        QVERIFY(boxes.shown.at(0).text.startsWith(
            "Could not open template file\n" + QCoreApplication::applicationDirPath()
            + "/Templates/NoSuch.zortpl\nCould not extract compressed project.\nYour application"));
        QVERIFY(!QFileInfo::exists(unpacked));
    }

    void saveStoresTheLayoutAndClearsTheModifiedFlag()
    {
        Quorvane w;
        const QString file = demo();
        QVERIFY(w.appControl("open," + file));
        QVERIFY(w.appControl("addmodule,datalog_plot"));
        QVERIFY(w.project()->isModified());
        QVERIFY(w.appControl("save"));
        QVERIFY(!w.project()->isModified());
        const QByteArray saved = readFile(file);
        QVERIFY(saved.contains("<guistate>"));
        QVERIFY(saved.contains("label=\"Plot\""));

        Boxes boxes;
        QVERIFY(w.appControl("addmodule,datalog_plot"));
        QVERIFY(!w.saveToFile(path("nowhere/x.zorpro"), true, false));
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown.at(0).title, QStringLiteral("Save project"));
        QCOMPARE(boxes.shown.at(0).text, QStringLiteral("Error while saving\n%1\nCould not write data to target file.")
                                             .arg(path("nowhere/x.zorpro")));
        QVERIFY(w.project()->isModified());
        QCOMPARE(w.project()->projectFile(), file);
    }

    // A save in one GUI mode, then a start in each mode: each mode opens
    // with its own layout (the tool bar where its mode shows one), and the
    // normal mode with its tool bar and the docks as the user left them
    // there: a save in another mode stores its own layout beside the normal
    // one and leaves the normal mode's docks alone. A file of an earlier
    // version, whose one layout a save in another mode wrote, still opens in
    // the normal mode with its tool bar.
    void eachGuiModeKeepsItsOwnLayout_data()
    {
        QTest::addColumn<int>("savedIn");
        for (int mode = 0; mode <= 5; ++mode)
            QTest::addRow("saved in mode %d", mode) << mode;
    }
    void eachGuiModeKeepsItsOwnLayout()
    {
        QFETCH(int, savedIn);
        const QString file = demo();
        using Layout = QMap<QString, Qt::DockWidgetArea>;
        const auto layoutOf = [](Quorvane &w) {
            Layout layout;
            for (const QPointer<QDockWidget> &dock : w.docks()) {
                if (dock && !dock->isHidden())
                    layout.insert(dock->windowTitle(), w.dockWidgetArea(dock));
            }
            return layout;
        };
        const auto toolBarShown = [](Quorvane &w) { return !w.findChild<QToolBar *>("mainToolBar")->isHidden(); };
        // The user's layout of the normal mode: Scope opened, and moved to
        // the bottom.
        Layout left;
        {
            setGuiMode(0);
            Quorvane w;
            w.show();
            QVERIFY(w.appControl("open," + file));
            w.newDock(item(w.project(), "Scope"));
            QDockWidget *scope = w.docks().value(QPersistentModelIndex(item(w.project(), "Scope")));
            QVERIFY(scope);
            w.addDockWidget(Qt::BottomDockWidgetArea, scope);
            left = layoutOf(w);
            QCOMPARE(left.value("Scope"), Qt::BottomDockWidgetArea);
            QVERIFY(w.appControl("save"));
        }
        {
            setGuiMode(savedIn);
            Quorvane w;
            w.show();
            QVERIFY(w.appControl("open," + file));
            QVERIFY(w.appControl("save"));
        }
        for (int mode = 0; mode <= 5; ++mode) {
            setGuiMode(mode);
            Quorvane w;
            w.show();
            QVERIFY(w.appControl("open," + file));
            const QByteArray in = "started in mode " + QByteArray::number(mode);
            QVERIFY2(toolBarShown(w) == (mode <= 2), in.constData());
            if (mode == 0) {
                QCOMPARE(layoutOf(w), left);
                QVERIFY2(action(w, "actionStopDrives")->isVisible(), in.constData());
            } else {
                QVERIFY2(layoutOf(w).isEmpty(), in.constData());
            }
        }

        // As an earlier version wrote it: the one layout of the last save.
        QDomDocument doc;
        QVERIFY(doc.setContent(readFile(file)));
        QDomElement state = doc.documentElement().firstChildElement("guistate");
        const QString last = savedIn == 0 ? state.text() : state.attribute(QStringLiteral("mode%1").arg(savedIn));
        QVERIFY(!last.isEmpty());
        doc.documentElement().removeChild(state);
        doc.documentElement().appendChild(doc.createElement("guistate")).appendChild(doc.createTextNode(last));
        writeFile(file, doc.toByteArray(1));
        setGuiMode(0);
        Quorvane w;
        w.show();
        QVERIFY(w.appControl("open," + file));
        QVERIFY(toolBarShown(w));
    }

    // Packing from the window: Save As .zorzip of a plain project through
    // the dialog, then opening the archive unpacks it to a temporary folder
    // that goes when the project is closed.
    void saveAsPackedAndReopen()
    {
        Quorvane w;
        const QString file = demo();
        writeFile(path("trace.csv"), "t,v\n");
        QVERIFY(w.appControl("open," + file));
        const QString target = path("Packed.zorzip");
        QVERIFY(withModal<QFileDialog>([&] { QVERIFY(w.appControl("saveas,Demo.zorpro")); },
                                       [&](QFileDialog *d) {
                                           d->selectFile(target);
                                           static_cast<QDialog *>(d)->accept();
                                       }));
        QCOMPARE(w.project()->packedFile(), target);
        QVERIFY(w.windowTitle().startsWith("Packed.zorzip - "));

        QVERIFY(w.appControl("open," + target));
        const QString unpacked = w.project()->projectFile();
        QCOMPARE(QFileInfo(unpacked).fileName(), QStringLiteral("Packed.zorpro"));
        QCOMPARE(readFile(QFileInfo(unpacked).path() + "/trace.csv"), QByteArray("t,v\n"));
        QCOMPARE(treeLines(tree(w)->model()), demoTree());
        QVERIFY(w.appControl("open," + file));
        QVERIFY(!QFileInfo::exists(unpacked));
        QCOMPARE(QDir(QuorvaneProject::tempRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void unsavedChangesAreAskedAbout_data()
    {
        QTest::addColumn<QString>("leave");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("left");
        QTest::newRow("new, cancel") << "new" << int(QMessageBox::Cancel) << false;
        QTest::newRow("new, discard") << "new" << int(QMessageBox::Discard) << true;
        QTest::newRow("open, cancel") << "open" << int(QMessageBox::Cancel) << false;
        QTest::newRow("open, discard") << "open" << int(QMessageBox::Discard) << true;
        QTest::newRow("close, cancel") << "close" << int(QMessageBox::Cancel) << false;
        QTest::newRow("exit, discard") << "exit" << int(QMessageBox::Discard) << true;
        QTest::newRow("exit, cancel") << "exit" << int(QMessageBox::Cancel) << false;
    }
    void unsavedChangesAreAskedAbout()
    {
        QFETCH(QString, leave);
        QFETCH(int, answer);
        QFETCH(bool, left);
        Quorvane w;
        w.show();
        const QString file = demo();
        const QString other = demo("Other.zorpro");
        QVERIFY(w.appControl("open," + file));
        QVERIFY(w.appControl("addmodule,datalog_plot"));
        Boxes boxes{QMessageBox::StandardButton(answer)};
        if (leave == "new")
            w.appControl("new");
        else if (leave == "open")
            w.appControl("open," + other);
        else if (leave == "close")
            w.close();
        else
            QVERIFY(w.appControl("exit"));
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown.at(0).title, QStringLiteral("Quorvane project"));
        QCOMPARE(w.project()->projectFile() == file, !left);
        if (leave == "close" || leave == "exit")
            QCOMPARE(w.isVisible(), !left);
    }

    // The live demo opened on its gateway (CAN1 open, the nodes on the bus)
    // and left without an edit asks nothing on close: what loading adds to
    // the file (labels, the modules' default properties, what they fill in
    // as they start) is no change of the user's. An edit after that still
    // counts.
    void untouchedLiveDemoClosesWithoutAQuestion()
    {
        SimGateway gw;
        QVERIFY2(gw.start(liveDemoNodes()),
                 qPrintable(gw.errorString()));
        writeFile(path("LiveBus.zorpro"), liveBusProject(gw.address()));
        Quorvane w;
        w.resize(1024, 720);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSignalSpy modified(w.project(), &QuorvaneProject::modifiedChanged);
        QVERIFY(w.appControl("open," + path("LiveBus.zorpro")));
        // Panels opened only to look: the data log sets up its drop mode.
        w.newDock(item(w.project(), "Scope"));
        const QPersistentModelIndex can = item(w.project(), "CAN1");
        QTRY_COMPARE_WITH_TIMEOUT(can.data(ZorAbstractDomModel::StatusRole).toInt(),
                                  int(ZorModCanInterface::StatusOpen), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(gw.query("CLIENTS").contains(":open:"), 10000);
        // The bus runs (heartbeats, the nodes' and drives' modules at work):
        // none of it is an edit.
        QVERIFY(!modified.wait(2000));
        QVERIFY(!w.project()->isModified());
        {
            Boxes boxes;
            w.close();
            QCOMPARE(boxes.texts(), QStringList());
            QVERIFY(!w.isVisible());
        }
        QVERIFY(!w.project()->isModified());

        // A change the user makes is an edit.
        w.show();
        QVERIFY(w.appControl("open," + path("LiveBus.zorpro")));
        QVERIFY(!modified.wait(1000));
        QVERIFY(!w.project()->isModified());
        QVERIFY(w.appControl("addmodule,datalog_plot"));
        QVERIFY(w.project()->isModified());
        Boxes discard(QMessageBox::Discard);
        w.close();
    }

    // A filter the user adds in the CAN monitor is kept in the project: a
    // change that closing asks about, and that saving writes. Looked at
    // only, the monitor leaves nothing to ask about.
    void monitorFilterIsAChangeToSave()
    {
        const QString file = demo();
        Quorvane w;
        w.show();
        const auto monitor = [&w] { return w.findChild<ZorContentCanmonitor *>(); };
        QVERIFY(w.appControl("open," + file));
        QVERIFY(monitor());   // docked as the demo was saved
        {
            Boxes boxes(QMessageBox::Cancel);
            w.close();
            QCOMPARE(boxes.texts(), QStringList());
        }

        w.show();
        QVERIFY(w.appControl("open," + file));
        QVERIFY(monitor());
        monitor()->findChild<QComboBox *>("comboBoxFilter")->setEditText("id=181");
        monitor()->findChild<QPushButton *>("pushButtonSetFilter")->click();
        QVERIFY(monitor()->filterProxy()->isActive());
        QVERIFY(w.project()->isModified());
        {
            Boxes boxes(QMessageBox::Cancel);
            w.close();
            QCOMPARE(boxes.texts(), QStringList({QuorvaneProject::unsavedChangesText()}));
            QVERIFY(w.isVisible());
        }
        {
            Boxes boxes(QMessageBox::Save);
            w.close();
            QCOMPARE(boxes.texts(), QStringList({QuorvaneProject::unsavedChangesText()}));
            QVERIFY(!w.isVisible());
        }
        QVERIFY(readFile(file).contains("<MonitorFilter0>id=181</MonitorFilter0>"));
    }

    // What a user changes in a panel that keeps it until a save (the test
    // cycle's fields, the node editor's table) is asked about when the
    // project is left; every panel of the live demo opened and left as it
    // was asks nothing.
    void panelChangesNotYetStoredAreAskedAbout()
    {
        writeFile(path("LiveBus.zorpro"), liveBusProject(QStringLiteral("127.0.0.1:1")));
        Quorvane w;
        w.resize(1024, 720);
        w.show();
        QVERIFY(w.appControl("open," + path("LiveBus.zorpro")));
        // (The operator screen has a test of its own:
        // operatorScreenReadsAreNoEdits.)
        const QStringList labels{"Node1", "Network", "Test Cycle", "XY", "Scope", "Drive2", "Drive2 Demo",
                                 "Auto1"};
        for (const QString &label : labels) {
            const QModelIndex index = item(w.project(), label);
            QVERIFY2(index.isValid(), qPrintable(label));
            w.newDock(index);
            for (int row = 0; row < w.project()->model()->rowCount(index); ++row)
                w.newDock(w.project()->model()->index(row, 0, index));
        }
        // The panels have what their modules hold (the test cycle's fields
        // come last, as answers).
        QTRY_COMPARE(w.findChild<QLineEdit *>("lineEditVelocity1")->text(), QStringLiteral("3000"));
        QVERIFY(!w.project()->isModified());
        {
            Boxes boxes(QMessageBox::Cancel);
            w.close();
            QCOMPARE(boxes.texts(), QStringList());
            QVERIFY(!w.isVisible());
        }

        w.show();
        QVERIFY(w.appControl("open," + path("LiveBus.zorpro")));
        w.newDock(item(w.project(), "Test Cycle"));
        QLineEdit *velocity = w.findChild<QLineEdit *>("lineEditVelocity1");
        QVERIFY(velocity);
        QTRY_COMPARE(velocity->text(), QStringLiteral("3000"));
        velocity->setText("2500");
        QVERIFY(!w.project()->isModified());   // kept in the panel so far
        {
            Boxes boxes(QMessageBox::Cancel);
            w.close();
            QCOMPARE(boxes.texts(), QStringList({QuorvaneProject::unsavedChangesText()}));
            QVERIFY(w.isVisible());
        }
        Boxes discard(QMessageBox::Discard);
        w.close();
    }

    // The size "MainWindowGeometry" holds for the window (its normal
    // geometry, after QWidget's mark and version), which the next start
    // restores where the screen has room for it.
    static QSize storedWindowSize()
    {
        QDataStream stream(QSettings().value("MainWindowGeometry").toByteArray());
        stream.setVersion(QDataStream::Qt_4_0);
        quint32 mark = 0;
        quint16 major = 0, minor = 0;
        QRect frame, normal;
        stream >> mark >> major >> minor >> frame >> normal;
        return mark == 0x1D9D0CB ? normal.size() : QSize();
    }
    // The window's size once it has taken what it holds into account.
    static QSize laidOut(Quorvane &w)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        w.layout()->activate();
        return w.size();
    }

    // A plot's title becomes its module's label, up to 40 characters: the
    // tree cuts a long one short, the window keeps its width when the plot
    // is made, when the project is left, and when it is opened again.
    void longPlotTitleKeepsTheWindowWidth()
    {
        const QString title = QStringLiteral("Position and target velocity of node 1 slowly");
        QCOMPARE(title.size(), 45);
        const QString file = liveDemo();
        {
            Quorvane w;
            w.resize(1024, 720);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QVERIFY(w.appControl("open," + file));
            const QModelIndex scope = item(w.project(), "Scope");
            w.newDock(scope);
            auto *log = qobject_cast<ZorContentDataLog *>(
                ZorPanelScrollArea::panelOf(w.docks().value(QPersistentModelIndex(scope))->widget()));
            QVERIFY(log);
            QWidget *newPlot = log->findChild<QToolBar *>()->widgetForAction(action(log, "actionNewPlot"));
            QTRY_VERIFY(newPlot && newPlot->isVisible() && newPlot->isEnabled());
            QTest::mouseClick(newPlot, Qt::LeftButton);
            QTRY_VERIFY(log->newPlotDialog() && log->newPlotDialog()->isVisible());
            QDialog *dialog = log->newPlotDialog();
            auto *titleField = dialog->findChild<QLineEdit *>("lineEditTitle");
            QTest::mouseClick(titleField, Qt::LeftButton);
            QTest::keyClick(titleField, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(titleField, title);
            auto *curves = dialog->findChild<QTableWidget *>("tableObjects");
            QTest::mouseClick(curves->viewport(), Qt::LeftButton, {},
                              curves->visualRect(curves->model()->index(0, 1)).center());
            QTest::keyClick(curves, Qt::Key_Left);
            QTest::keyClick(curves, Qt::Key_Space);
            QCOMPARE(curves->item(0, 0)->checkState(), Qt::Checked);
            QTest::mouseClick(dialog->findChild<QPushButton *>("btnCreate"), Qt::LeftButton);
            const QString label = title.left(40);
            QTRY_VERIFY(item(w.project(), label, item(w.project(), "Scope")).isValid());
            QCOMPARE(laidOut(w), QSize(1024, 720));

            Boxes save(QMessageBox::Save);
            QTest::mouseClick(w.findChild<QToolBar *>("mainToolBar")->widgetForAction(action(w, "actionExit")),
                              Qt::LeftButton);
            QCOMPARE(save.texts(), QStringList{QuorvaneProject::unsavedChangesText()});
            QVERIFY(!w.isVisible());
            QCOMPARE(storedWindowSize(), QSize(1024, 720));
        }
        // The next start opens at the stored size.
        Quorvane again;
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(again.size(), QSize(1024, 720));
        QVERIFY(again.appControl("open," + file));
        QVERIFY(item(again.project(), title.left(40), item(again.project(), "Scope")).isValid());
        QCOMPARE(laidOut(again), QSize(1024, 720));
        again.close();
    }

    // "MainWindowGeometry" holds the size the window was given or the user
    // gave it, not one its panels made it take: a panel wider than the
    // window, the pages of GUI mode 1 (a page taller than its room scrolls,
    // as in a dock), or a size of the user's.
    void storedSizeIsTheWindowsOwn_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QSize>("stored");
        QTest::newRow("panel widened past the window") << "wide panel" << QSize(1024, 720);
        QTest::newRow("every page of GUI mode 1") << "pages" << QSize(1024, 720);
        QTest::newRow("size of the user's") << "user" << QSize(1100, 700);
    }
    void storedSizeIsTheWindowsOwn()
    {
        QFETCH(QString, step);
        QFETCH(QSize, stored);
        setGuiMode(step == "pages" ? 1 : 0);
        Quorvane w;
        w.resize(1024, 720);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.appControl("open," + liveDemo()));
        if (step == "wide panel") {
            // "panel" with a single dock widens it to three quarters of the
            // window for a moment, beside the tree: the window grows.
            w.closePanels();
            QVERIFY(w.appControl("panel,Scope"));
            QVERIFY(laidOut(w).width() > 1024);
        } else if (step == "pages") {
            QStringList grown;
            for (int page = 0; page < w.pages().size(); ++page) {
                w.changePage(page);
                if (laidOut(w) != QSize(1024, 720))
                    grown << QStringLiteral("%1: %2 x %3")
                                 .arg(w.pages().value(page).data().toString())
                                 .arg(w.width())
                                 .arg(w.height());
            }
            QVERIFY2(grown.isEmpty(), qPrintable(grown.join(", ")));
        } else {
            w.resize(1100, 700);
        }
        Boxes discard(QMessageBox::Discard);
        w.close();
        QVERIFY(!w.isVisible());
        QCOMPARE(storedWindowSize(), stored);
    }

    // Every panel of the live demo opens in the docks of its 1024 x 720
    // window without widening it or making it taller (a panel taller than
    // its dock scrolls), also once it shows what the project and
    // its modules give it (the XY panel the sender's sequence names on its
    // keys, the CAN monitor its filters in Find/Filter, the node's editor its
    // widest object), every action of its tool bar in sight (Record and Clear
    // were the last of the data log's to go behind its "»"). The rows are
    // the modules of the demo project itself, so that a panel added to it is
    // checked as well.
    void docksKeepTheWindowSize_data()
    {
        QTest::addColumn<QString>("panel");    // "Scope/Motion": Motion below Scope
        QTest::addColumn<QString>("waitFor");  // "<widget>=<text it comes to show>"
        QTest::addColumn<QString>("turnOn");   // "<action>", or "<table>:<row>" to select
        QTest::addColumn<int>("width");
        QDomDocument doc;
        QVERIFY(doc.setContent(readFile(ZorTest::sourcePath("resources/demo/LiveBus.zorpro"))));
        const QDomElement home = doc.documentElement().firstChildElement("module");
        QCOMPARE(home.attribute("type"), QStringLiteral("project"));
        QStringList panels{QString()};
        const std::function<void(const QDomElement &, const QString &)> collect =
            [&](const QDomElement &parent, const QString &above) {
                for (QDomElement m = parent.firstChildElement("module"); !m.isNull();
                     m = m.nextSiblingElement("module")) {
                    const QString path = above + m.attribute("label");
                    panels << path;
                    collect(m, path + '/');
                }
            };
        collect(home, QString());
        QVERIFY(panels.size() > 20);
        for (const QString &panel : panels) {
            // What a panel takes from elsewhere, waited for.
            const QString waitFor = panel == "XY" ? "toolButtonCmd1=[Enter] : Read devic..." : QString();
            QTest::newRow(qPrintable(panel.isEmpty() ? QStringLiteral("Project Home") : panel))
                << panel << waitFor << QString() << 1024;
        }
        QTest::newRow("CAN1/Monitor, Find/Filter")
            << "CAN1/Monitor" << "comboBoxFilter=exclude id=700-7ff # hide heartbeats" << "actionFind" << 1024;
        // 2009h "Test limited unsigned16", with its range, dial and slider.
        QTest::newRow("Node1, widest editor") << "Node1" << QString() << "tableViewObjEditor:2" << 1024;
        // Fonts differ from one display to the next: a narrower window
        // leaves the data log about the room the demo's window left it on
        // a desktop, where Scope widened it.
        QTest::newRow("Scope, narrower") << "Scope" << QString() << QString() << 880;
    }
    void docksKeepTheWindowSize()
    {
        QFETCH(QString, panel);
        QFETCH(QString, waitFor);
        QFETCH(QString, turnOn);
        QFETCH(int, width);
        // No gateway: CAN1 stays closed, which changes nothing here.
        writeFile(path("LiveBus.zorpro"), readFile(ZorTest::sourcePath("resources/demo/LiveBus.zorpro")));
        Quorvane w;
        w.resize(width, 720);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.appControl("open," + path("LiveBus.zorpro")));
        QPersistentModelIndex index = w.project()->model()->index(0, 0);
        if (!panel.isEmpty()) {
            QModelIndex parent;
            for (const QString &label : panel.split('/')) {
                parent = item(w.project(), label, parent);
                QVERIFY2(parent.isValid(), qPrintable(label));
            }
            index = parent;
        }
        w.newDock(index);
        QVERIFY(w.docks().value(index));
        ZorPanel *opened = ZorPanelScrollArea::panelOf(w.docks().value(index)->widget());
        QVERIFY(opened);
        QTRY_VERIFY(opened->isVisible() && opened->width() > 0);
        if (!waitFor.isEmpty()) {
            QWidget *shows = opened->findChild<QWidget *>(waitFor.section('=', 0, 0));
            QVERIFY(shows);
            const char *property = qobject_cast<QComboBox *>(shows) ? "currentText" : "text";
            QTRY_COMPARE(shows->property(property).toString(), waitFor.section('=', 1));
        }
        if (turnOn.contains(':')) {
            auto *table = opened->findChild<QTableView *>(turnOn.section(':', 0, 0));
            QVERIFY(table);
            const int row = turnOn.section(':', 1).toInt();
            QVERIFY(row < table->model()->rowCount());
            table->setCurrentIndex(table->model()->index(row, 1));
        } else if (!turnOn.isEmpty()) {
            QAction *a = opened->findChild<QAction *>(turnOn);
            QVERIFY(a);
            a->trigger();
        }
        // A widget may keep the size it worked out before the modules'
        // answers came (a combo box the width of no items at all); the real
        // window, whose first layout comes after them, works with what the
        // widgets show. A change of style makes every widget of the panel
        // work out its size again from what it shows now.
        for (QWidget *child : opened->findChildren<QWidget *>()) {
            QEvent changed(QEvent::StyleChange);
            QCoreApplication::sendEvent(child, &changed);
            child->updateGeometry();
        }
        // The window takes its panels' minimum with its next layout.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        w.layout()->activate();
        QVERIFY2(w.minimumSizeHint().width() <= width, qPrintable(QString::number(w.minimumSizeHint().width())));
        QVERIFY2(w.minimumSizeHint().height() <= 720, qPrintable(QString::number(w.minimumSizeHint().height())));
        QCOMPARE(w.width(), width);
        QCOMPARE(w.height(), 720);
        // (A tool bar or action kept from a lower user level is left out.)
        auto *bar = opened->findChild<QToolBar *>();
        if (bar && bar->isVisibleTo(opened)) {
            const auto extension = bar->findChild<QToolButton *>("qt_toolbar_ext_button");
            QTRY_VERIFY(!extension || !extension->isVisible());
            for (QAction *a : bar->actions()) {
                if (!a->isVisible())
                    continue;
                QWidget *button = bar->widgetForAction(a);
                QVERIFY2(button && button->isVisible() && bar->rect().contains(button->geometry()),
                         qPrintable(a->objectName()));
            }
            if (panel == "Scope")
                QVERIFY(bar->widgetForAction(opened->findChild<QAction *>("actionRecord")));
        }
        QCOMPARE(w.width(), width);
        Boxes discard(QMessageBox::Discard);
        w.close();
    }

    // The README's walk through the live demo, on the bus run.sh brings, in
    // a window of 1024 x 720: after every step the window keeps its size. A
    // scan and a built project put long texts in the tree's Status column
    // and new modules in the tree; the drive panels hold more controls than
    // a dock of that window has room for.
    void demoWalkKeepsTheWindowSize()
    {
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        QVERIFY2(sim.start(liveDemoNodes()),
                 qPrintable(sim.errorString()));
        Quorvane w;
        w.resize(1024, 720);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.appControl("open," + liveDemo(sim.address())));
        QuorvaneProject *project = w.project();
        QStringList grown;
        const auto step = [&](const QString &done) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            w.layout()->activate();
            const QSize least = w.minimumSizeHint();
            if (w.size() != QSize(1024, 720) || least.width() > 1024 || least.height() > 720)
                grown << QStringLiteral("%1: %2 x %3, at least %4 x %5")
                             .arg(done)
                             .arg(w.width())
                             .arg(w.height())
                             .arg(least.width())
                             .arg(least.height());
        };
        const auto open = [&](const QModelIndex &index) {
            w.newDock(index);
            QDockWidget *dock = w.docks().value(QPersistentModelIndex(index));
            step("opened " + index.data().toString());
            return dock ? ZorPanelScrollArea::panelOf(dock->widget()) : nullptr;
        };
        const auto button = [](ZorPanel *panel, const char *name) { return panel->findChild<QPushButton *>(name); };

        // Network: Scan Network, Build Project, Node Monitor.
        ZorPanel *network = open(item(project, "Network"));
        QVERIFY(network);
        QAction *scan = network->findChild<QAction *>("actionScan");
        scan->trigger();
        auto *scanned = network->findChild<QLineEdit *>("lineEditScanList");
        QTRY_VERIFY_WITH_TIMEOUT(scanned->text() == "1,2,3,4" && !scan->isChecked(), 60000);
        step("Scan Network");
        network->findChild<QAction *>("actionBuild")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(item(project, "Node01").isValid(), 30000);
        step("Build Project");
        QAction *monitor = network->findChild<QAction *>("actionStatus");
        monitor->trigger();
        auto *grid = network->findChild<QTableView *>("tableViewNodeStatus");
        QTRY_VERIFY_WITH_TIMEOUT(grid->model() && grid->model()->rowCount() == 4, 30000);
        step("Node Monitor");
        monitor->trigger();

        // Drive2 - Setup: Start Drive, velocity mode, Swing / Demo, Stop.
        const QModelIndex drive2 = item(project, "Drive2");
        ZorPanel *setup = open(item(project, "Setup", drive2));
        QVERIFY(setup);
        ZorModule *drive = project->moduleOf(drive2);
        button(setup, "pushButtonStart")->click();
        QTRY_VERIFY_WITH_TIMEOUT(drive->status() == 1, 20000);
        step("Start Drive");
        button(setup, "pushButtonVelocityModeStart")->click();
        QTRY_VERIFY_WITH_TIMEOUT(drive->status() == 2, 20000);
        button(setup, "pushButtonSwing")->click();
        QTRY_VERIFY_WITH_TIMEOUT(setup->findChild<QLabel *>("labelActualVelocityValue")->text().toInt() != 0, 20000);
        step("Swing / Demo");
        button(setup, "pushButtonStop")->click();
        QTRY_VERIFY_WITH_TIMEOUT(drive->status() == 0, 20000);
        step("Stop");

        // drive1: Start.
        ZorPanel *drive1 = open(item(project, "drive1"));
        QVERIFY(drive1);
        QTRY_VERIFY(drive1->findChildren<QLineEdit *>().size() > 1);   // its properties came
        button(drive1, "pushButtonStart")->click();
        QTRY_VERIFY_WITH_TIMEOUT(project->moduleOf(item(project, "drive1"))->status() != 0, 20000);
        step("drive1 Start");

        // Node1: Read.
        const QModelIndex node1 = item(project, "Node1");
        ZorPanel *editor = open(node1);
        QVERIFY(editor);
        editor->findChild<QAction *>("actionRead")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(project->moduleOf(node1)->status() != 0, 20000);
        step("Node1 Read");

        // Scope: Start, Scope - Motion, Record.
        const QModelIndex scope = item(project, "Scope");
        ZorPanel *log = open(scope);
        QVERIFY(log);
        log->findChild<QAction *>("actionStart")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(project->moduleOf(scope)->status() == 101, 20000);
        step("Scope Start");
        open(item(project, "Motion", scope));
        log->findChild<QAction *>("actionRecord")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(path("Recordings")).entryList(QDir::Files).isEmpty(), 20000);
        step("Record");

        QVERIFY2(grown.isEmpty(), qPrintable(grown.join('\n')));
        project->setModified(false);
    }

    void treeContextMenu_data()
    {
        QTest::addColumn<QString>("hit");       // label, "top" or "" (nothing)
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("enabled");   // of Cut Copy Paste Delete Rename
        const QString node = "<module type=\"nodeconfig\" label=\"N\" moduleDepth=\"2\"/>";
        const QString can = "<MODULE type=\"canusb\" moduleDepth=\"1\"/>";
        QTest::newRow("top, nothing to paste") << "top" << "" << "--- - R";
        QTest::newRow("module, node to paste") << "CAN1" << node << "CCPDR";
        QTest::newRow("top, node refused") << "top" << node << "--- - R";
        QTest::newRow("nothing hit, node refused") << "" << node << "-----";
        QTest::newRow("nothing hit, interface") << "" << can << "--P--";
        QTest::newRow("sub-module, interface refused") << "CAN Monitor" << can << "CC-DR";
        QTest::newRow("sub-module, node") << "CAN Monitor" << node << "CCPDR";
        QTest::newRow("not XML") << "Scope" << "plain text" << "CC-DR";
        QTest::newRow("not a module") << "Scope" << "<panel/>" << "CC-DR";
    }
    void treeContextMenu()
    {
        QFETCH(QString, hit);
        QFETCH(QString, clipboard);
        QFETCH(QString, enabled);
        Quorvane w;
        QVERIFY(w.appControl("open," + demo()));
        QuorvaneProject *project = w.project();
        QModelIndex index;
        if (hit == "top")
            index = project->model()->index(0, 0);
        else if (hit == "CAN Monitor")
            index = item(project, hit, item(project, "CAN1"));
        else if (!hit.isEmpty())
            index = item(project, hit);
        QGuiApplication::clipboard()->setText(clipboard);
        w.enableTreeActions(index);
        QString state;
        const char *names[] = {"actionProjectTreeCut", "actionProjectTreeCopy",
                               "actionProjectTreePaste", "actionProjectTreeDelete",
                               "actionProjectTreeRename"};
        const char letters[] = "CCPDR";
        for (int i = 0; i < 5; ++i)
            state += action(w, names[i])->isEnabled() ? QLatin1Char(letters[i]) : QLatin1Char('-');
        QCOMPARE(state, QString(enabled).remove(' '));
    }

    void treeEditCommands()
    {
        Quorvane w;
        QVERIFY(w.appControl("open," + demo()));
        QuorvaneProject *project = w.project();

        // Copy and paste an interface with its sub-modules: new labels.
        w.setContextIndex(item(project, "CAN1"));
        action(w, "actionProjectTreeCopy")->trigger();
        const QString clip = QGuiApplication::clipboard()->text();
        QVERIFY(clip.startsWith("    <module "));
        QVERIFY(clip.contains("moduleDepth=\"1\""));
        QVERIFY(clip.contains("\n        <module ")); // four blanks a level
        w.setContextIndex(QModelIndex());
        action(w, "actionProjectTreePaste")->trigger();
        QCOMPARE(treeLines(tree(w)->model()).mid(6),
                 QStringList({"  CAN2", "    CAN Monitor", "    CAN Sender"}));

        // Copying the top element puts nothing on the clipboard.
        QGuiApplication::clipboard()->setText("kept");
        w.setContextIndex(project->model()->index(0, 0));
        QVERIFY(!w.copyModuleToClipboard());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));

        // Cut removes, Delete asks first, Rename asks for the new label.
        w.setContextIndex(item(project, "CAN2"));
        action(w, "actionProjectTreeCut")->trigger();
        QVERIFY(!item(project, "CAN2").isValid());
        {
            Boxes boxes(QMessageBox::No);
            w.setContextIndex(item(project, "CAN1"));
            action(w, "actionProjectTreeDelete")->trigger();
            QCOMPARE(boxes.texts(), QStringList({"Are you sure you want to delete this module and "
                                                 "its children from the project?"}));
            QVERIFY(item(project, "CAN1").isValid());
            boxes.answer = QMessageBox::Yes;
            w.setContextIndex(item(project, "Scope"));
            action(w, "actionProjectTreeDelete")->trigger();
            QCOMPARE(boxes.shown.last().text,
                     QStringLiteral("Are you sure you want to delete this module from the project?"));
            QVERIFY(!item(project, "Scope").isValid());
        }
        w.setContextIndex(item(project, "TCP01"));
        int dialogs = 0;
        QVERIFY(withModal<QInputDialog>([&] { action(w, "actionProjectTreeRename")->trigger(); },
                                        [&](QInputDialog *d) {
                                            ++dialogs;
                                            QCOMPARE(d->windowTitle(), QStringLiteral("Rename Module"));
                                            QCOMPARE(d->textValue(), QStringLiteral("TCP01"));
                                            d->setTextValue("Link ");
                                            static_cast<QDialog *>(d)->accept();
                                        }));
        QVERIFY(item(project, "Link ").isValid());
    }

    // Traces and recordings follow the project: after Save As into another
    // folder, of a plain project and out of a packed one (whose temporary
    // folder goes), Record in the CAN monitor and in a data log opened
    // before writes beside the saved project, and nowhere else, also not
    // after Exit. So does an operator screen running through the Save As:
    // what it loads afterwards comes from beside the saved project, without
    // a reload.
    void recordingsAfterSaveAsGoBesideTheSavedProject_data()
    {
        QTest::addColumn<bool>("packed");
        QTest::newRow("plain project") << false;
        QTest::newRow("packed project") << true;
    }
    void recordingsAfterSaveAsGoBesideTheSavedProject()
    {
        QFETCH(bool, packed);
        Quorvane w;
        w.show();
        QString file = path("Demo.zorpro");
        writeFile(file, demoProject().replace(R"(<module type="commchannel" label="TCP01"/>)",
                                              R"(<module type="commchannel" label="TCP01"/>)"
                                              R"(<module type="uipanel" label="Screen"/>)"));
        // A screen that loads a part of itself on demand.
        writeFile(path("QML/ZorUiMain.qml"), "import QtQuick 2.15\n"
                                             "Item {\n"
                                             "    width: 200; height: 100\n"
                                             "    Loader { id: part; objectName: \"part\" }\n"
                                             "    function loadPart() { part.source = \"Part.qml\" }\n"
                                             "}\n");
        writeFile(path("QML/Part.qml"), "import QtQuick 2.15\n"
                                        "Item {\n"
                                        "    Loader { id: sub; objectName: \"sub\" }\n"
                                        "    function loadSub() { sub.source = \"Sub.qml\" }\n"
                                        "}\n");
        if (packed) {
            QVERIFY(w.appControl("open," + file));
            QVERIFY(w.saveToFile(path("Packed.zorzip"), true, false));
            file = path("Packed.zorzip");
            QFile::remove(path("Demo.zorpro"));
            QVERIFY(QDir(path("QML")).removeRecursively());
        }
        QVERIFY(w.appControl("open," + file));
        const QString oldFolder = QFileInfo(w.project()->projectFile()).path();
        w.newDock(item(w.project(), "Scope"));
        w.newDock(item(w.project(), "Screen"));
        auto *monitor = w.findChild<ZorContentCanmonitor *>();
        auto *log = w.findChild<ZorContentDataLog *>();
        auto *screen = w.findChild<ZorContentUiPanel *>();
        QVERIFY(monitor && log && screen);
        QPointer<QQuickItem> screenRoot = screen->view()->rootObject();
        QVERIFY(screenRoot);
        QVERIFY(filesBelow(path("moved")).isEmpty());

        const QString target = path("moved/Moved.zorpro");
        QVERIFY(QDir().mkpath(path("moved")));
        QVERIFY(saveAsThroughTheDialog(w, target));
        QCOMPARE(w.project()->projectFile(), target);
        QCOMPARE(w.project()->packedFile(), QString());

        // The screen runs on as it was and loads its part from beside the
        // saved project.
        QCOMPARE(screen->view()->rootObject(), screenRoot.data());
        QVERIFY(QMetaObject::invokeMethod(screenRoot, "loadPart"));
        QObject *part = screenRoot->findChild<QObject *>("part");
        QVERIFY(part);
        QTRY_COMPARE(part->property("status").toInt(), 1);   // Loader.Ready
        QCOMPARE(part->property("source").toUrl(), QUrl::fromLocalFile(path("moved/QML/Part.qml")));

        action(monitor, "actionRecord")->trigger();
        QVERIFY(monitor->isTracing());
        QCOMPARE(QFileInfo(monitor->traceFileName()).path(), path("moved/CanTrace"));
        action(monitor, "actionRecord")->trigger();
        action(log, "actionRecord")->trigger();
        QCOMPARE(QFileInfo(log->recordingPath()).path(), path("moved/Recordings"));
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(path("moved/Recordings")).entryList({"*.xml"}, QDir::Files).isEmpty(), 10000);
        action(log, "actionRecord")->trigger();

        const QStringList files = filesBelow(path("moved"));
        QCOMPARE(files.filter(QRegularExpression("^CanTrace/tracefile_.*\\.txt$")).size(), 1);
        QCOMPARE(files.filter(QRegularExpression("^Recordings/measurements_.*\\.csv$")).size(), 1);
        QCOMPARE(files.filter(QRegularExpression("^Recordings/measurements_.*\\.xml$")).size(), 1);
        QCOMPARE(files.filter(QRegularExpression("^QML/")), QStringList({"QML/Part.qml", "QML/ZorUiMain.qml"}));
        QCOMPARE(files.size(), 6);   // and the project file
        const auto nowhereElse = [&] {
            QCOMPARE(filesBelow(oldFolder).filter(QRegularExpression("^(CanTrace|Recordings)/")), QStringList());
            QCOMPARE(QDir(QuorvaneProject::tempRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
        };
        nowhereElse();

        // Saved once more: what the part (loaded from the first new folder)
        // loads comes from beside the project as it is now.
        writeFile(path("moved/QML/Sub.qml"), "import QtQuick 2.15\nItem {}\n");
        QVERIFY(QDir().mkpath(path("again")));
        QVERIFY(saveAsThroughTheDialog(w, path("again/Again.zorpro")));
        QObject *partItem = part->property("item").value<QObject *>();
        QVERIFY(partItem);
        QVERIFY(QMetaObject::invokeMethod(partItem, "loadSub"));
        QObject *sub = partItem->findChild<QObject *>("sub");
        QVERIFY(sub);
        QTRY_COMPARE(sub->property("status").toInt(), 1);   // Loader.Ready
        QCOMPARE(sub->property("source").toUrl(), QUrl::fromLocalFile(path("again/QML/Sub.qml")));
        {
            Boxes boxes(QMessageBox::Discard);
            action(w, "actionExit")->trigger();
        }
        QVERIFY(!w.isVisible());
        nowhereElse();
    }

    // A trace and a recording running while a packed project is saved as a
    // plain one go on beside the saved project (its temporary folder is
    // gone): what they wrote before and after is in the files there. The
    // recording takes samples all through the save (as the gateway sends
    // them, from another thread): every one of them is in the file.
    void recordingsRunningThroughSaveAsOfAPackedProjectGoOnBesideIt()
    {
        Quorvane w;
        w.show();
        QVERIFY(w.appControl("open," + demo()));
        QVERIFY(w.saveToFile(path("Packed.zorzip"), true, false));
        QVERIFY(w.appControl("open," + path("Packed.zorzip")));
        w.newDock(item(w.project(), "Scope"));
        auto *monitor = w.findChild<ZorContentCanmonitor *>();
        auto *log = w.findChild<ZorContentDataLog *>();
        QVERIFY(monitor && log);
        ZorModule *scope = w.project()->moduleOf(item(w.project(), "Scope"));
        QVERIFY(scope);
        action(log, "actionStart")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(scope->status(), 101, 10000);
        // What the gateway would confirm, then report.
        const QString channel = QStringLiteral("001.6064h.00h");
        scope->masterIn(ZorMessage(KM_DAQ_CONFIG, KS_ANSWER,
                                   channel + ",Position actual value,integer32,Software,100,1\n"));
        action(monitor, "actionRecord")->trigger();
        const QString trace = QFileInfo(monitor->traceFileName()).fileName();
        action(log, "actionRecord")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(log->companionPath()), 10000);
        const QString recording = QFileInfo(log->recordingPath()).fileName();
        monitor->msgIn(ZorTest::frameMessage("181h,8,01 02 03 04 05 06 07 08"));
        std::atomic<bool> feeding{true};
        std::atomic<int> sent{0};
        const qint64 t0 = DataLogSample::toWallMs(QDateTime::currentDateTime());
        std::thread feeder([&] {
            while (feeding) {
                const int i = sent;
                scope->masterIn(ZorMessage(KM_DAQ_DATA, KS_INFO,
                                           DataLogSample::atWallMs(t0 + i, float(i)).toLine(channel) + '\n'));
                ++sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto recordedLines = [&] {
            const QString file = log->recordingPath();
            return int(readFile(file).count(channel.toLatin1()));
        };
        QTRY_VERIFY(recordedLines() > 0);

        QVERIFY(saveAsThroughTheDialog(w, path("moved/Moved.zorpro")));
        QCOMPARE(monitor->traceFileName(), path("moved/CanTrace/") + trace);
        QCOMPARE(log->recordingPath(), path("moved/Recordings/") + recording);
        QTRY_COMPARE_WITH_TIMEOUT(log->companionPath(), path("moved/Recordings/") + QFileInfo(recording).completeBaseName() + ".xml", 10000);
        QTRY_VERIFY(recordedLines() > 0);
        feeding = false;
        feeder.join();
        QTRY_COMPARE_WITH_TIMEOUT(recordedLines(), int(sent), 10000);
        monitor->msgIn(ZorTest::frameMessage("182h,8,01 02 03 04 05 06 07 08"));
        action(monitor, "actionRecord")->trigger();
        action(log, "actionRecord")->trigger();

        const QByteArray text = readFile(path("moved/CanTrace/") + trace);
        QCOMPARE(text.count("Trace File Started"), 2);
        QCOMPARE(text.count("Trace file stopped"), 1);
        QVERIFY(text.contains("\t181h\t01 02 03 04 05 06 07 08\t"));
        QVERIFY(text.contains("\t182h\t01 02 03 04 05 06 07 08\t"));
        QVERIFY(QFileInfo::exists(path("moved/Recordings/") + recording));
        QCOMPARE(QDir(QuorvaneProject::tempRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
        Boxes boxes(QMessageBox::Discard);
        w.close();
    }

    // What the user makes in a packed project's temporary folder (a trace,
    // say) goes with that folder when the project ends: every way of
    // leaving it asks about such files, and Save packs them with the
    // project. Opened and left untouched, it asks nothing.
    void filesMadeInAPackedProjectAreAskedAbout_data()
    {
        QTest::addColumn<QString>("way");
        for (const char *way : {"Exit", "window close", "new", "open"})
            QTest::newRow(way) << QString(way);
    }
    void filesMadeInAPackedProjectAreAskedAbout()
    {
        QFETCH(QString, way);
        Quorvane w;
        w.show();
        QVERIFY(w.appControl("open," + demo()));
        const QString packed = path("Packed.zorzip");
        QVERIFY(w.saveToFile(packed, true, false));
        const QString other = demo("Other.zorpro");
        const auto leave = [&] {
            if (way == "Exit")
                action(w, "actionExit")->trigger();
            else if (way == "window close")
                w.close();
            else if (way == "new")
                w.appControl("new");
            else
                w.appControl("open," + other);
        };
        const auto left = [&] { return !w.isVisible() || w.project()->packedFile() != packed; };
        const auto folder = [&] { return QFileInfo(w.project()->projectFile()).path(); };

        QVERIFY(w.appControl("open," + packed));
        // What Python writes beside a script that imports a helper from the
        // project's folder is no work of the user's.
        QVERIFY(QDir(folder()).mkpath("__pycache__"));
        writeFile(folder() + "/__pycache__/helper.cpython-311.pyc", "bytecode");
        {
            Boxes boxes(QMessageBox::Cancel);
            leave();
            QCOMPARE(boxes.texts(), QStringList());
            QVERIFY(left());
        }

        w.show();
        QVERIFY(w.appControl("open," + packed));
        auto *monitor = w.findChild<ZorContentCanmonitor *>();
        QVERIFY(monitor);   // docked as the demo was saved
        action(monitor, "actionRecord")->trigger();
        QVERIFY(monitor->isTracing());
        const QString trace = QDir(folder()).relativeFilePath(monitor->traceFileName());
        monitor->msgIn(ZorTest::frameMessage("181h,8,01 02 03 04 05 06 07 08"));
        action(monitor, "actionRecord")->trigger();
        {
            Boxes boxes(QMessageBox::Cancel);
            leave();
            QCOMPARE(boxes.texts(), QStringList({QuorvaneProject::unsavedChangesText()}));
            QVERIFY(!left());
        }
        {
            Boxes boxes(QMessageBox::Save);
            leave();
            QCOMPARE(boxes.texts(), QStringList({QuorvaneProject::unsavedChangesText()}));
            QVERIFY(left());
        }

        // The trace came along in the archive; nothing new since: no question.
        w.show();
        QVERIFY(w.appControl("open," + packed));
        QVERIFY2(filesBelow(folder()).contains(trace), qPrintable(trace));
        Boxes boxes(QMessageBox::Cancel);
        leave();
        QCOMPARE(boxes.texts(), QStringList());
    }

    // An operator screen that reads its node changes nothing the user made:
    // in every GUI mode (in 4 and 5 it starts by itself) the live demo whose
    // screen was saved with the slider at 2520 (the node holds 0 after a
    // restart) closes untouched without a question. The slider moved by
    // the user is a change.
    void operatorScreenReadsAreNoEdits_data()
    {
        QTest::addColumn<int>("mode");
        for (int mode = 0; mode <= 5; ++mode)
            QTest::addRow("GUI mode %d", mode) << mode;
    }
    void operatorScreenReadsAreNoEdits()
    {
        QFETCH(int, mode);
        SimGateway gw;
        QVERIFY2(gw.start({"--node", "4 minimal=1"}), qPrintable(gw.errorString()));
        QByteArray text = readFile(liveDemo(gw.address()));
        const QByteArray slider = "accessType=\"rw\" actualValue=\"0\" zorUiFormat=\"shape:slider";
        QVERIFY(text.contains(slider));
        text.replace(slider, QByteArray(slider).replace("\"0\"", "\"2520\""));
        const QString file = path("LiveBus.zorpro");
        writeFile(file, text);
        QVERIFY(QDir().mkpath(path("QML")));
        QVERIFY(QFile::copy(ZorTest::sourcePath("resources/demo/QML/ZorUiMain.qml"), path("QML/ZorUiMain.qml")));
        setGuiMode(mode);

        Quorvane w;
        w.resize(1024, 720);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const auto openAndRun = [&]() -> ZorContentUiPanel * {
            if (!w.appControl("open," + file))
                return nullptr;
            if (mode < 4)
                w.appControl("panel,Screen");
            auto *screen = w.findChild<ZorContentUiPanel *>();
            if (!screen)
                return nullptr;
            if (mode < 4)
                screen->findChild<QPushButton *>("pushButtonStart")->click();
            return screen;
        };
        // Runs the screen until it has read the node's target velocity:
        // what the node holds, not what the project holds.
        const auto readsTheNode = [](ZorContentUiPanel *screen) {
            if (!QTest::qWaitFor([screen] { return screen->isRunning(); }, 20000))
                return false;
            const QModelIndex velocity = screen->objectTable()->findDataObject("004.60ffh.00h");
            return QTest::qWaitFor(
                [velocity] {
                    return velocity.sibling(velocity.row(), ZorDeviceDescModel::ValueColumn)
                               .data(ZorObjEditModel::RawValueRole)
                               .toString()
                           == QLatin1String("0");
                },
                20000);
        };
        ZorContentUiPanel *screen = openAndRun();
        QVERIFY(screen);
        QVERIFY(readsTheNode(screen));
        {
            Boxes boxes(QMessageBox::Cancel);
            w.close();
            QCOMPARE(boxes.texts(), QStringList());
            QVERIFY(!w.isVisible());
        }
        QCOMPARE(readFile(file), text);

        w.show();
        screen = openAndRun();
        QVERIFY(screen);
        QVERIFY(readsTheNode(screen));
        QObject *control = screen->view()->rootObject()->findChild<QObject *>("slider:004.60ffh.00h");
        QVERIFY(control);
        QMetaObject::invokeMethod(control, "setTo", Q_ARG(QVariant, 1500));
        QTRY_COMPARE_WITH_TIMEOUT(gw.nodeValue(4, 0x60ff, 0), QByteArray::fromHex("dc050000"), 10000);
        Boxes boxes(QMessageBox::Save);
        w.close();
        QCOMPARE(boxes.texts(), QStringList({QuorvaneProject::unsavedChangesText()}));
        QCOMPARE(storedObject(file, "Screen", "DynamicUi", "60FF").attribute("actualValue"), QStringLiteral("1500"));
    }

    // The demo's operator screen after Start shows only scaled values (its
    // heartbeat label in seconds) or values of objects without scaling, or
    // raw ones marked as such, in every value it gets.
    void demoScreenShowsNoRawValueAsScaled()
    {
        SimGateway gw;
        QVERIFY2(gw.start({"--node", "4 minimal=1 heartbeat=1500"}), qPrintable(gw.errorString()));
        const QString file = liveDemo(gw.address());
        QVERIFY(QDir().mkpath(path("QML")));
        QVERIFY(QFile::copy(ZorTest::sourcePath("resources/demo/QML/ZorUiMain.qml"), path("QML/ZorUiMain.qml")));
        Quorvane w;
        w.resize(1024, 720);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.appControl("open," + file));
        w.appControl("panel,Screen");
        auto *screen = w.findChild<ZorContentUiPanel *>();
        QVERIFY(screen);
        QSignalSpy shown(screen->bridge(), &ZorQmlInterface::modelValueShown);
        screen->findChild<QPushButton *>("pushButtonStart")->click();
        QTRY_VERIFY_WITH_TIMEOUT(screen->isRunning(), 20000);
        QObject *root = screen->view()->rootObject();
        QObject *heartbeat = root->findChild<QObject *>("label:004.1017h.00h");
        QVERIFY(heartbeat);
        QTRY_COMPARE_WITH_TIMEOUT(heartbeat->property("value").toString(), QStringLiteral("1.5"), 20000);
        QCOMPARE(heartbeat->property("scaling").toString(), QStringLiteral("scaled"));
        // A few rounds of reads, each control looked at after each value.
        QStringList wrong;
        int checked = 0;
        const auto look = [&] {
            for (QObject *control : root->findChildren<QObject *>()) {
                const QString name = control->objectName();
                if (!name.startsWith(QLatin1String("label:")) && !name.startsWith(QLatin1String("slider:")))
                    continue;
                const QString scaling = control->property("scaling").toString();
                QObject *mark = control->findChild<QObject *>("rawMark");
                const bool marked = mark && mark->property("visible").toBool();
                if (scaling != QLatin1String("scaled") && scaling != QLatin1String("none") && !marked)
                    wrong << name + QLatin1Char(' ') + control->property("value").toString() + QLatin1Char(' ') + scaling;
                ++checked;
            }
        };
        const int start = shown.count();
        connect(screen->bridge(), &ZorQmlInterface::modelValueShown, this, look);
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= start + 6, 20000);
        QVERIFY(checked > 0);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
        // Every value that came was scaled, or of an object without scaling.
        for (const QList<QVariant> &value : shown)
            QVERIFY2(value.at(2).toString() == QLatin1String("scaled") || value.at(2).toString() == QLatin1String("none"),
                     qPrintable(value.at(0).toString() + ' ' + value.at(2).toString()));
        Boxes boxes(QMessageBox::Discard);
        w.close();
    }

    // Starting and stopping the demo's test cycle changes nothing the user
    // made: the panel hands the module its settings as it shows them (an
    // unticked box the file never held included), so the untouched exit
    // asks nothing.
    void runningATestCycleIsNoEdit()
    {
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "1 heartbeat=1000", "--node", "2 drive=1 vendor=0xc0ffee",
                            "--node", "3 drive=1 vendor=0xc0ffee", "--node", "4 minimal=1"}),
                 qPrintable(sim.errorString()));
        const QString file = liveDemo(sim.address());
        const QByteArray before = readFile(file);
        Quorvane w;
        w.show();
        QVERIFY(w.appControl("open," + file));
        QuorvaneProject *p = w.project();
        const QModelIndex cycle = item(p, "Test Cycle");
        QVERIFY(cycle.isValid());
        w.newDock(cycle);
        ZorPanel *panel = p->openPanels().value(QPersistentModelIndex(cycle));
        QVERIFY(panel);
        // The settings shown are the module's.
        QTRY_COMPARE_WITH_TIMEOUT(panel->findChild<QLineEdit *>("lineEditPos1")->text(), QStringLiteral("20.0"), 10000);
        auto *start = panel->findChild<QPushButton *>("pushButtonStart");
        start->click();
        QTRY_VERIFY_WITH_TIMEOUT(cycle.data(ZorDomModel::StatusRole).toInt() != 0, 20000);
        panel->findChild<QPushButton *>("pushButtonStop")->click();
        QTRY_COMPARE_WITH_TIMEOUT(cycle.data(ZorDomModel::StatusRole).toInt(), 0, 30000);
        Boxes boxes(QMessageBox::Cancel);
        w.close();
        QCOMPARE(boxes.texts(), QStringList());
        QVERIFY(!w.isVisible());
        QCOMPARE(readFile(file), before);
    }

    // A plain project saved as a packed one goes on as that one: what is
    // recorded after the Save As lands in the packed project (not in the
    // plain project's folder), is asked about on Exit and packed by the
    // Save that answers.
    void recordingsAfterSaveAsPackedGoIntoTheArchive()
    {
        Quorvane w;
        w.show();
        const QString plain = demo();
        QVERIFY(w.appControl("open," + plain));
        w.newDock(item(w.project(), "Scope"));
        auto *log = w.findChild<ZorContentDataLog *>();
        QVERIFY(log);
        const QString packed = path("Packed.zorzip");
        QVERIFY(saveAsThroughTheDialog(w, packed));
        QCOMPARE(w.project()->packedFile(), packed);
        const QString folder = QFileInfo(w.project()->projectFile()).path();
        QVERIFY2(QuorvaneProject::isTempProjectPath(w.project()->projectFile()), qPrintable(folder));

        action(log, "actionRecord")->trigger();
        QCOMPARE(QFileInfo(log->recordingPath()).path(), folder + "/Recordings");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(log->companionPath()), 10000);
        action(log, "actionRecord")->trigger();
        const QString recording = "Recordings/" + QFileInfo(log->recordingPath()).fileName();
        {
            Boxes boxes(QMessageBox::Save);
            action(w, "actionExit")->trigger();
            QCOMPARE(boxes.texts(), QStringList({QuorvaneProject::unsavedChangesText()}));
        }
        QVERIFY(!w.isVisible());
        QVERIFY(ZorTest::unpackedFiles(packed).contains(recording.toUtf8()));
        QCOMPARE(filesBelow(QFileInfo(plain).path()).filter(QRegularExpression("^Recordings/")), QStringList());
        QVERIFY(!QFileInfo::exists(folder));
    }

    // The Python editor of a packed project: what was typed in the second
    // before the project was saved, or left, is in the archive (the editor
    // writes it before the project is packed, and leaving asks about it);
    // a script's start, which saves the unchanged script, is no change, and
    // an untouched Exit after it asks nothing.
    void pythonEditorOfAPackedProject_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("typed, then Save") << "save";
        QTest::newRow("typed, then Exit") << "exit";
        QTest::newRow("started, then Exit") << "start";
    }
    void pythonEditorOfAPackedProject()
    {
        QFETCH(QString, way);
        writeFile(path("src/Scripts.zorpro"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject><module type=\"project\" "
                  "label=\"Project Home\"><module type=\"automation\" label=\"Auto1\"><properties>"
                  "<ScriptFileName>Auto1.py</ScriptFileName></properties>"
                  "<module type=\"automation_python\" label=\"Python\"/></module></module></QuorvaneProject>\n");
        writeFile(path("src/Auto1.py"), "print('started')\n");
        const QString packed = path("Scripts.zorzip");
        QVERIFY(ZorApplServices::zipFiles(packed, path("src") + "/*", 30000, false));
        Quorvane w;
        w.show();
        QVERIFY(w.appControl("open," + packed));
        const QModelIndex script = item(w.project(), "Auto1");
        w.newDock(item(w.project(), "Python", script));
        auto *editor = w.findChild<ZorContentPythonEditor *>();
        QVERIFY(editor);
        auto *text = editor->findChild<QPlainTextEdit *>("plainTextEditScript");
        QVERIFY(text);
        QTRY_COMPARE(text->toPlainText(), QStringLiteral("print('started')\n"));

        if (way == "start") {
            action(editor, "actionPlay")->trigger();
            auto *out = editor->findChild<QPlainTextEdit *>("plainTextEditStdOut");
            QTRY_VERIFY_WITH_TIMEOUT(out->toPlainText().contains("started"), 20000);
            ZorModule *module = w.project()->moduleOf(script);
            QTRY_COMPARE_WITH_TIMEOUT(module->status(), 0, 10000);
            Boxes boxes(QMessageBox::Cancel);
            action(w, "actionExit")->trigger();
            QCOMPARE(boxes.texts(), QStringList());
            QVERIFY(!w.isVisible());
            return;
        }
        text->setFocus();
        QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(text, "print('typed')");
        if (way == "save") {
            QTest::keyClick(text, Qt::Key_S, Qt::ControlModifier);
            QCOMPARE(w.project()->packedFile(), packed);
        } else {
            Boxes boxes(QMessageBox::Save);
            action(w, "actionExit")->trigger();
            QCOMPARE(boxes.texts(), QStringList({QuorvaneProject::unsavedChangesText()}));
            QVERIFY(!w.isVisible());
        }
        QCOMPARE(ZorTest::unpackedFiles(packed).value("Auto1.py"), QByteArray("print('started')\nprint('typed')"));
    }

    void generateRuntimeNeedsAPackedProject()
    {
        Quorvane w;
        QVERIFY(w.appControl("open," + demo()));
        Boxes boxes;
        action(w, "actionGenerateRuntime")->trigger();
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown.at(0).title, QStringLiteral("Generate Runtime Warning"));
        QVERIFY(boxes.shown.at(0).text.startsWith("Generating a Runtime .exe is only possible for compressed projects"));
    }
};

ZOR_TEST(TestWindowProject)
#include "tst_windowproject.moc"
