// The network manager panel against a recording of what it sends: the
// three jobs and their tool-bar states, the status colours, the node
// monitor built from the scanned ids and the configured objects, the
// configuration table's clipboard actions and its document in the project.
#include "celltesting.h"
#include "testdommodel.h"
#include "zorcontentnetmanager.h"
#include "zorcontentnetmanagermarks.h"
#include "zorobjeditmodel.h"
#include "zorstatusproxy.h"
#include "zortest.h"

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>

namespace {

// Three objects of the monitor configuration (status word, error register,
// heartbeat time), read every second.
const char *const netPanelObjects = R"x(<CANopenObjectList>
 <CANopenObject index="6041" subIndex="0" name="Statusword" objectType="7" dataType="6" accessType="ro" zorUiFormat="updates:r1000"/>
 <CANopenObject index="1001" subIndex="0" name="Error register" objectType="7" dataType="5" accessType="ro" zorUiFormat="updates:r1000"/>
 <CANopenObject index="1017" subIndex="0" name="Heartbeat" objectType="7" dataType="6" accessType="rw" zorUiFormat="updates:r1000"/>
</CANopenObjectList>)x";

struct NetPanelFixture
{
    TestDomModel model;
    ZorContentNetManager panel;
    QList<ZorMessage> sent;

    NetPanelFixture()
    {
        ZorMessage::registerMetaType();
        const QString docs = QStringLiteral("<docs><EditorObjects>%1</EditorObjects></docs>").arg(netPanelObjects);
        model.setXml(TestDomModel::projectXml({{"canusb", "CAN1"}, {"netmanager", "Network", "", docs}}));
        QObject::connect(&panel, &ZorPanel::msgOut, [this](const ZorMessage &m) { sent << m; });
        panel.setupZorPanel(model.moduleIndex("Network"), &model);
        sent.clear();
    }
    template<class T>
    T *child(const char *name) { return panel.findChild<T *>(QLatin1String(name)); }
    QAction *action(const char *name) { return child<QAction>(name); }
    // The type and data of what was sent since the last call.
    QStringList takeSent()
    {
        QStringList list;
        for (const ZorMessage &m : sent)
            list << ZorMessage::msgTypeName(m.msgType()) + ":" + m.data().toString();
        sent.clear();
        return list;
    }
    void fromModule(int type, const QVariant &data) { panel.msgIn(ZorMessage(type, KS_INFO, data)); }
};

} // namespace

class TestContentNetManager : public QObject
{
    Q_OBJECT
private slots:
    void jobsAndToolBar()
    {
        NetPanelFixture f;
        QAction *scan = f.action("actionScan");
        QAction *status = f.action("actionStatus");
        QAction *build = f.action("actionBuild");
        QAction *config = f.action("actionConfig");
        QVERIFY(scan && status && build && config);

        scan->trigger();
        QCOMPARE(f.takeSent(), QStringList({"KM_START:1"}));
        QVERIFY(!status->isEnabled() && !build->isEnabled() && !config->isEnabled());
        scan->trigger();
        QCOMPARE(f.takeSent(), QStringList({"KM_STOP:"}));
        QVERIFY(status->isEnabled() && build->isEnabled() && config->isEnabled());

        // The module's idle status ends a scan without a stop being sent.
        scan->trigger();
        f.takeSent();
        f.fromModule(KM_STATUS, 1001);
        QVERIFY(scan->isChecked());
        f.fromModule(KM_STATUS, 0);
        QVERIFY(!scan->isChecked());
        QVERIFY(f.takeSent().isEmpty());

        // Build sends the line as it stands, also when it was not left.
        auto *line = f.child<QLineEdit>("lineEditProjectList");
        line->selectAll();
        QTest::keyClicks(line, "5:nodeconfig, 7");
        build->trigger();
        QCOMPARE(f.takeSent(), QStringList({"KM_SETPROPERTY:ConfigurableIds=5:nodeconfig, 7", "KM_START:2"}));
    }

    void statusColours()
    {
        NetPanelFixture f;
        auto *state = f.child<QLineEdit>("lineEditState");
        f.action("actionStatus")->trigger();
        f.fromModule(KM_STATUS, 1);
        QCOMPARE(state->styleSheet(), QStringLiteral("background-color: #5EBE37; color:black"));
        f.fromModule(KM_STATUS, 1500);
        QCOMPARE(state->styleSheet(), QStringLiteral("background-color: #FEE600; color:black"));
        QVERIFY(f.action("actionStatus")->isChecked());
        // The same number again changes nothing.
        state->setStyleSheet(QString());
        f.fromModule(KM_STATUS, 1500);
        QCOMPARE(state->styleSheet(), QString());
        f.fromModule(KM_STATUS, 2000);
        QCOMPARE(state->styleSheet(), QStringLiteral("background-color: #FF6052; color:black"));
        QVERIFY(!f.action("actionStatus")->isChecked());
        f.fromModule(KM_STATUS, 0);
        QCOMPARE(state->styleSheet(), QStringLiteral("color:black"));

        f.fromModule(KM_INFOTEXT, "Scanning Network");
        QCOMPARE(state->text(), QStringLiteral("Scanning Network"));
        QVERIFY(f.child<QPlainTextEdit>("plainTextEditStatus")->toPlainText().endsWith("Scanning Network"));
    }

    void nodeMonitor()
    {
        NetPanelFixture f;
        f.child<QLineEdit>("lineEditScanList")->setText("3,5");
        f.action("actionConfig")->trigger();
        QVERIFY(!f.child<QGroupBox>("groupBoxStatus")->isVisibleTo(&f.panel));
        f.action("actionStatus")->trigger();
        QVERIFY(!f.action("actionConfig")->isChecked());
        QVERIFY(!f.child<QGroupBox>("groupBoxObjList")->isVisibleTo(&f.panel));

        ZorObjEditModel *monitor = f.panel.monitorModel();
        QVERIFY(monitor);
        QCOMPARE(monitor->rowCount(), 6);
        ZorStatusProxy *grid = f.panel.statusProxy();
        QCOMPARE(grid->rowCount(), 2);
        QCOMPARE(grid->columnCount(), 3);
        QCOMPARE(grid->headerData(1, Qt::Vertical).toString(), QStringLiteral("Node 5"));
        // Shown with silent nodes marked.
        QCOMPARE(f.child<QTableView>("tableViewNodeStatus")->model(), f.panel.monitorMarks());
        QCOMPARE(f.panel.monitorMarks()->sourceModel(), grid);
        // The configuration keeps no node id of its own.
        QCOMPARE(f.panel.configurationModel()->lockedNodeId(), QString());

        // The first reads leave through the panel, and their answer fills the grid.
        QTRY_VERIFY(!f.sent.isEmpty() && f.sent.last().msgType() == KM_OBJLIST_READ);
        QCOMPARE(f.sent.first().msgType(), int(KM_START));
        ZorMessage answer = f.sent.last();
        const QString request = answer.data().toString();
        QVERIFY2(request.contains("005.6041h.00h") && request.contains("003.1017h.00h"), qPrintable(request));
        answer.setMsgState(KS_ANSWER);
        // A value that holds a separator comes quoted; node 3 refuses its
        // status word (its abort code is an answer); node 5's heartbeat gets
        // no answer, while node 5 answers otherwise.
        answer.setData("005.6041h.00h,unsigned16,592\n"
                       "003.1017h.00h,visible_string,\"Drive, rev 2\" # a comment, too\n"
                       "003.6041h.00h,unsigned16,,error (06020000h)\n"
                       "005.1017h.00h,unsigned16,,timeout\n");
        const QDateTime firstAnswer = QDateTime::currentDateTime().addMSecs(-1);
        f.panel.msgIn(answer);
        ZorContentNetManagerMarks *marks = f.panel.monitorMarks();
        const auto column = [grid](const QString &name) {
            for (int c = 0; c < grid->columnCount(); ++c) {
                if (grid->headerData(c, Qt::Horizontal).toString() == name)
                    return c;
            }
            return -1;
        };
        const int statusword = column("Statusword");
        const int heartbeat = column("Heartbeat");
        QVERIFY(statusword >= 0 && heartbeat >= 0);
        QCOMPARE(grid->index(1, statusword).data().toString(), QStringLiteral("592"));
        QCOMPARE(marks->index(1, statusword).data().toString(), QStringLiteral("0250h"));
        // The refused object shows the node's code, not a value it never gave.
        QCOMPARE(marks->index(0, statusword).data().toString(), QStringLiteral("error (06020000h)"));
        QVERIFY(!marks->isSilent("3") && !marks->isSilent("5"));
        QCOMPARE(marks->headerData(0, Qt::Vertical).toString(), QStringLiteral("Node 3"));
        // Cells are painted as the object table paints its Value cells: a
        // writable object black, a read-only one grey, and one not known
        // current greyed.
        QCOMPARE(marks->index(0, heartbeat).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::black));
        QCOMPARE(marks->index(1, statusword).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(64, 64, 64));
        QCOMPARE(marks->index(1, heartbeat).data(Qt::ForegroundRole).value<QBrush>().color(),
                 ZorObjEditModel::NotCurrentColour);

        // The next reads get no answer at all from node 3: marked silent since
        // its last answer (the refusal among them).
        int answered = answer.msgId();
        bool node3Asked = false;
        QElapsedTimer waited;
        waited.start();
        while (!node3Asked && waited.elapsed() < 10000) {
            ZorMessage next = f.sent.last();
            if (next.msgId() == answered || next.msgType() != KM_OBJLIST_READ) {
                QTest::qWait(10);
                continue;
            }
            QString lines;
            for (const QString &line : next.data().toString().split('\n')) {
                const QString id = line.section(',', 0, 0);
                if (id.startsWith("003."))
                    lines += id + ",unsigned16,,timeout\n";
                else if (id.startsWith("005."))
                    lines += id + ",unsigned16,1\n";
            }
            node3Asked = lines.contains("003.");
            answered = next.msgId();
            next.setMsgState(node3Asked ? KS_FAIL : KS_ANSWER);
            next.setData(lines);
            f.panel.msgIn(next);
        }
        QVERIFY2(node3Asked, "node 3's objects are not read again");
        QDateTime since;
        QVERIFY(marks->isSilent("3", &since));
        QVERIFY(since >= firstAnswer && since <= QDateTime::currentDateTime());
        QCOMPARE(marks->headerData(0, Qt::Vertical).toString(),
                 QStringLiteral("Node 3 - no answer since ") + since.toString("hh:mm:ss"));
        QCOMPARE(marks->index(0, heartbeat).data(Qt::BackgroundRole).value<QBrush>().color(),
                 ZorContentNetManagerMarks::SilentColour);
        QVERIFY(!marks->isSilent("5"));

        // Unchecked: stop sent, no more reads; every value is as last read.
        f.sent.clear();
        f.action("actionStatus")->trigger();
        QCOMPARE(f.takeSent(), QStringList({"KM_STOP:"}));
        QVERIFY(!monitor->isUpdateRunning());
        QVERIFY(f.child<QGroupBox>("groupBoxStatus")->isVisibleTo(&f.panel));
        QVERIFY(!marks->isSilent("3"));
        QCOMPARE(marks->index(1, statusword).data(Qt::ForegroundRole).value<QBrush>().color(),
                 ZorObjEditModel::NotCurrentColour);
        QVERIFY(marks->index(1, statusword).data(Qt::ToolTipRole).toString().startsWith("Not read since "));
    }

    // Every column of the node grid shows its whole object name from the
    // start, keeps it while the values come in, and widens for a value that
    // needs more room.
    void nodeGridColumnsFitTheirNamesAndValues()
    {
        NetPanelFixture f;
        f.child<QLineEdit>("lineEditScanList")->setText("1,2");
        f.panel.resize(900, 600);
        f.panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.panel));
        f.action("actionStatus")->trigger();
        auto *table = f.child<QTableView>("tableViewNodeStatus");
        const QAbstractItemView *view = table;
        QHeaderView *header = table->horizontalHeader();
        ZorStatusProxy *grid = f.panel.statusProxy();
        QCOMPARE(grid->columnCount(), 3);
        // The columns too narrow for their name, as "name:width".
        const auto cutNames = [&] {
            QStringList cut;
            for (int c = 0; c < grid->columnCount(); ++c) {
                const QString name = grid->headerData(c, Qt::Horizontal).toString();
                const int width = header->sectionSize(c);
                if (width < header->fontMetrics().horizontalAdvance(name) || width < header->sectionSizeHint(c))
                    cut << name + ":" + QString::number(width);
            }
            return cut;
        };
        QCOMPARE(cutNames(), QStringList());

        QTRY_VERIFY(!f.sent.isEmpty() && f.sent.last().msgType() == KM_OBJLIST_READ);
        ZorMessage answer = f.sent.last();
        answer.setMsgState(KS_ANSWER);
        answer.setData("001.6041h.00h,unsigned16,592\n002.1001h.00h,unsigned8,0\n"
                       "001.1017h.00h,unsigned16,12345678901234567890123456789\n");
        f.panel.msgIn(answer);
        QCOMPARE(cutNames(), QStringList());
        int heartbeat = -1;
        for (int c = 0; c < grid->columnCount(); ++c) {
            if (grid->headerData(c, Qt::Horizontal).toString() == "Heartbeat")
                heartbeat = c;
        }
        QVERIFY(heartbeat >= 0);
        QCOMPARE(grid->index(0, heartbeat).data().toString(), QStringLiteral("12345678901234567890123456789"));
        QVERIFY(header->sectionSize(heartbeat) >= view->sizeHintForColumn(heartbeat));
        QVERIFY(header->sectionSize(heartbeat) > header->sectionSizeHint(heartbeat));

        // Later passes keep the widths.
        const int width = header->sectionSize(heartbeat);
        QTRY_VERIFY_WITH_TIMEOUT(f.sent.last() != answer && f.sent.last().msgType() == KM_OBJLIST_READ, 3000);
        ZorMessage next = f.sent.last();
        next.setMsgState(KS_ANSWER);
        next.setData("001.6041h.00h,unsigned16,593\n");
        f.panel.msgIn(next);
        QCOMPARE(cutNames(), QStringList());
        QCOMPARE(header->sectionSize(heartbeat), width);
        f.action("actionStatus")->trigger();
    }

    void nodeMonitorWithoutScannedIds()
    {
        NetPanelFixture f;
        f.action("actionStatus")->trigger();
        QCOMPARE(f.panel.monitorModel()->rowCount(), 0);
        QCOMPARE(f.panel.statusProxy()->rowCount(), 0);
    }

    // A name typed into a cell of the configuration and not entered is what
    // the node monitor shows and what Copy puts on the clipboard; Paste,
    // Delete of another row and a drop of rows dragged from elsewhere take
    // it into its row before the rows change.
    void actionsTakeTheTypedCellFirst_data()
    {
        QTest::addColumn<QString>("action");
        // The row selected as the action comes (the name is typed into row 0).
        QTest::addColumn<int>("selected");
        QTest::newRow("Node Monitor") << "actionStatus" << 0;
        QTest::newRow("Copy") << "actionCopy" << 0;
        QTest::newRow("Paste") << "actionPaste" << 0;
        QTest::newRow("Delete of another row") << "actionDelete" << 1;
        QTest::newRow("Drop onto the list") << "drop" << 0;
    }
    void actionsTakeTheTypedCellFirst()
    {
        QFETCH(QString, action);
        QFETCH(int, selected);
        NetPanelFixture f;
        auto *pasted = new QMimeData;
        pasted->setText("<CANopenObjectList><CANopenObject index=\"6040\" subIndex=\"0\" name=\"Controlword\" "
                        "objectType=\"7\" dataType=\"6\" accessType=\"rw\"/></CANopenObjectList>");
        QApplication::clipboard()->setMimeData(pasted);
        f.child<QLineEdit>("lineEditScanList")->setText("3");
        auto *view = f.child<QTableView>("tableViewObjEditor");
        f.panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.panel));
        const QPersistentModelIndex name = view->model()->index(0, ZorDeviceDescModel::NameColumn);
        QCOMPARE(name.data().toString(), QStringLiteral("Statusword"));
        view->selectionModel()->select(view->model()->index(selected, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        view->edit(name);
        auto *editor = qobject_cast<QLineEdit *>(view->indexWidget(name));
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClicks(editor, "Status word typed");

        const int rows = view->model()->rowCount();
        if (action == "drop")
            QVERIFY(ZorTest::dropBelowTheRows(view, QApplication::clipboard()->mimeData()));
        else
            f.action(qPrintable(action))->trigger();
        QVERIFY(!view->indexWidget(name));
        if (action == "drop")
            QCOMPARE(view->model()->rowCount(), rows + 1);
        // The node monitor shows a table of its own.
        if (action != "actionStatus") {
            QVERIFY(name.isValid());
            QCOMPARE(name.data().toString(), QStringLiteral("Status word typed"));
        }
        if (action == "actionStatus") {
            QStringList headers;
            for (int c = 0; c < f.panel.statusProxy()->columnCount(); ++c)
                headers << f.panel.statusProxy()->headerData(c, Qt::Horizontal).toString();
            QVERIFY2(headers.contains("Status word typed"), qPrintable(headers.join(", ")));
        } else if (action == "actionCopy") {
            QVERIFY2(QApplication::clipboard()->mimeData()->text().contains("Status word typed"),
                     qPrintable(QApplication::clipboard()->mimeData()->text()));
        }
    }

    void configurationClipboardAndDocument()
    {
        NetPanelFixture f;
        ZorObjEditModel *config = f.panel.configurationModel();
        QCOMPARE(config->rowCount(), 3);
        auto *view = f.child<QTableView>("tableViewObjEditor");
        QVERIFY(view->isColumnHidden(4) && view->isColumnHidden(2));

        // Nothing selected: nothing is cut.
        f.panel.on_actionCut_triggered();
        QCOMPARE(config->rowCount(), 3);

        const auto rowNamed = [config](const QString &name) {
            for (int r = 0; r < config->rowCount(); ++r) {
                if (config->index(r, 3).data().toString() == name)
                    return config->index(r, 0);
            }
            return QModelIndex();
        };
        view->selectionModel()->select(rowNamed("Error register"),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        f.panel.on_actionCut_triggered();
        QCOMPARE(config->rowCount(), 2);
        QVERIFY(QApplication::clipboard()->mimeData()->text().contains("Error register"));
        f.panel.on_actionPaste_triggered();
        QCOMPARE(config->rowCount(), 3);

        view->selectionModel()->clearSelection();
        view->selectionModel()->select(rowNamed("Statusword"),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        f.panel.on_actionDelete_triggered();
        QCOMPARE(config->rowCount(), 2);

        QCOMPARE(f.panel.commitPanelSettings(), QString());
        const QDomDocument stored = f.panel.loadDoc("EditorObjects");
        QCOMPARE(stored.elementsByTagName("CANopenObject").size(), 2);
        QVERIFY(!stored.toString().contains("Statusword"));
    }
};

ZOR_TEST(TestContentNetManager)
#include "tst_contentnetmanager.moc"
