// The network manager panel's node monitor on live nodes: the panel bound to
// a real network manager, its gateway and CAN interface, on the simulated
// CAN gateway with two CANopen nodes of an independent stack.
#include "noderig.h"
#include "testdommodel.h"
#include "zorcontentnetmanager.h"
#include "zorcontentnetmanagermarks.h"
#include "zormodnetmanager.h"
#include "zortest.h"

#include <QAction>
#include <QBrush>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>

class TestNetManagerLive : public QObject
{
    Q_OBJECT

    // The grid row of that node ("Node 5 ..."), -1 for none.
    static int netLiveRow(QAbstractItemModel *grid, const QString &node)
    {
        for (int row = 0; row < grid->rowCount(); ++row) {
            if (grid->headerData(row, Qt::Vertical).toString().startsWith("Node " + node))
                return row;
        }
        return -1;
    }

    // The grid column of an object name, -1 for none.
    static int netLiveColumn(QAbstractItemModel *grid, const QString &name)
    {
        for (int column = 0; column < grid->columnCount(); ++column) {
            if (grid->headerData(column, Qt::Horizontal).toString() == name)
                return column;
        }
        return -1;
    }

private slots:
    // Status word and device type show in hexadecimal; a node that stops
    // answering is marked (colour, "no answer since") while the other keeps
    // its plain values, and loses the mark once it answers again.
    void silentNodeIsMarked()
    {
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "3", "--node", "5", "--quiet"}, new ZorModNetManager, "netmanager",
                           "<LastScanIds>3,5</LastScanIds>"),
                 qPrintable(rig.sim.errorString()));
        const QString objects = QStringLiteral(
            "<CANopenObjectList>"
            "<CANopenObject index='6041' subIndex='0' name='Statusword' objectType='7' dataType='6' "
            "accessType='ro' zorUiFormat='updates:r500'/>"
            "<CANopenObject index='1000' subIndex='0' name='Device type' objectType='7' dataType='7' "
            "accessType='ro' zorUiFormat='updates:r500'/>"
            "</CANopenObjectList>");
        TestDomModel project;
        project.setXml(TestDomModel::projectXml(
            {{"netmanager", "Network", "", QStringLiteral("<docs><EditorObjects>%1</EditorObjects></docs>").arg(objects)}}));
        ZorContentNetManager panel;
        connect(&panel, &ZorPanel::msgOut, rig.module(), &ZorModule::slaveIn, Qt::QueuedConnection);
        connect(rig.module(), &ZorModule::slaveOut, &panel, &ZorPanel::msgIn, Qt::QueuedConnection);
        QVERIFY(panel.setupZorPanel(project.moduleIndex("Network"), &project));
        QVERIFY(rig.waitUntil([&] { return panel.findChild<QLineEdit *>("lineEditScanList")->text() == "3,5"; }));
        panel.findChild<QAction *>("actionStatus")->trigger();
        ZorContentNetManagerMarks *grid = panel.monitorMarks();
        QVERIFY(grid);
        QCOMPARE(panel.findChild<QTableView *>("tableViewNodeStatus")->model(), grid);
        QCOMPARE(grid->rowCount(), 2);
        const int row3 = netLiveRow(grid, "3");
        const int row5 = netLiveRow(grid, "5");
        QVERIFY(row3 >= 0 && row5 >= 0);
        const int statusWord = netLiveColumn(grid, "Statusword");
        const int deviceType = netLiveColumn(grid, "Device type");
        QVERIFY(statusWord >= 0 && deviceType >= 0);
        QVERIFY(rig.waitUntil([&] {
            return grid->index(row5, statusWord).data().toString() == "0250h"
                && grid->index(row5, deviceType).data().toString() == "00020192h";
        }));

        QVERIFY(rig.sim.command("NODE SET 5 silent=1"));
        QVERIFY(rig.waitUntil([&] { return grid->isSilent("5"); }, 15000));
        QVERIFY(grid->headerData(row5, Qt::Vertical).toString().contains("no answer since"));
        QCOMPARE(grid->index(row5, 0).data(Qt::BackgroundRole).value<QBrush>().color(),
                 ZorContentNetManagerMarks::SilentColour);
        QVERIFY(grid->index(row5, 0).data(Qt::ToolTipRole).toString().startsWith("No answer since "));
        QVERIFY(!grid->isSilent("3"));
        QCOMPARE(grid->headerData(row3, Qt::Vertical).toString(), QStringLiteral("Node 3"));
        QVERIFY(grid->index(row3, 0).data(Qt::BackgroundRole).value<QBrush>().color()
                != ZorContentNetManagerMarks::SilentColour);

        QVERIFY(rig.sim.command("NODE SET 5 silent=0"));
        QVERIFY(rig.waitUntil([&] { return !grid->isSilent("5"); }, 15000));
        QCOMPARE(grid->headerData(row5, Qt::Vertical).toString(), QStringLiteral("Node 5"));
    }

    // A node that refuses one monitored object (it has no 1008h: abort
    // 06020000h) and answers the others is never marked silent, poll round
    // after poll round (30 of them, every 200 ms rather than every second,
    // long enough for the refused object to be asked again), and the
    // refused cell shows the node's code. Paused, the node is marked silent
    // with the time of its last answer.
    void aNodeThatRefusesAnObjectAnswers()
    {
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "4 minimal=1", "--quiet"}, new ZorModNetManager, "netmanager",
                           "<LastScanIds>4</LastScanIds>"),
                 qPrintable(rig.sim.errorString()));
        const QString objects = QStringLiteral(
            "<CANopenObjectList>"
            "<CANopenObject index='1001' subIndex='0' name='Error register' objectType='7' dataType='5' "
            "accessType='ro' zorUiFormat='updates:r200'/>"
            "<CANopenObject index='1008' subIndex='0' name='Device name' objectType='7' dataType='9' "
            "accessType='const' zorUiFormat='updates:r200'/>"
            "<CANopenObject index='6041' subIndex='0' name='Statusword' objectType='7' dataType='6' "
            "accessType='ro' zorUiFormat='updates:r200'/>"
            "</CANopenObjectList>");
        TestDomModel project;
        project.setXml(TestDomModel::projectXml(
            {{"netmanager", "Network", "", QStringLiteral("<docs><EditorObjects>%1</EditorObjects></docs>").arg(objects)}}));
        ZorContentNetManager panel;
        connect(&panel, &ZorPanel::msgOut, rig.module(), &ZorModule::slaveIn, Qt::QueuedConnection);
        connect(rig.module(), &ZorModule::slaveOut, &panel, &ZorPanel::msgIn, Qt::QueuedConnection);
        QVERIFY(panel.setupZorPanel(project.moduleIndex("Network"), &project));
        QVERIFY(rig.waitUntil([&] { return panel.findChild<QLineEdit *>("lineEditScanList")->text() == "4"; }));

        // After the panel has taken each answer: a poll round is an answer
        // with node 4's status word; the grid is looked at each time.
        int rounds = 0;
        int refusals = 0;
        int silentSeen = 0;
        QDateTime lastAnswer;
        QObject watcher; // goes before what its slots use
        connect(rig.module(), &ZorModule::slaveOut, &watcher, [&](const ZorMessage &m) {
            if (m.msgType() != KM_OBJLIST_READ || m.msgState() == KS_REQUEST || !panel.monitorMarks())
                return;
            const QString lines = m.data().toString();
            if (lines.contains(QRegularExpression("004\\.6041h\\.00h,unsigned16,\\d"))) {
                ++rounds;
                lastAnswer = QDateTime::currentDateTime();
            }
            if (lines.contains("004.1008h.00h") && lines.contains("06020000h")) {
                ++refusals;
                lastAnswer = QDateTime::currentDateTime();
            }
            if (panel.monitorMarks()->isSilent("4"))
                ++silentSeen;
        }, Qt::QueuedConnection);
        panel.findChild<QAction *>("actionStatus")->trigger();
        ZorContentNetManagerMarks *grid = panel.monitorMarks();
        QVERIFY(grid);
        connect(grid, &QAbstractItemModel::headerDataChanged, &watcher, [&] {
            if (grid->isSilent("4"))
                ++silentSeen;
        });
        const int row = netLiveRow(grid, "4");
        const int name = netLiveColumn(grid, "Device name");
        QVERIFY(row >= 0 && name >= 0);
        QVERIFY2(rig.waitUntil([&] { return rounds >= 30 && refusals >= 2; }, 30000),
                 qPrintable(QStringLiteral("%1 rounds, %2 refusals").arg(rounds).arg(refusals)));
        QCOMPARE(silentSeen, 0);
        QVERIFY(!grid->isSilent("4"));
        QCOMPARE(grid->headerData(row, Qt::Vertical).toString(), QStringLiteral("Node 4"));
        const QString refused = grid->index(row, name).data().toString();
        QVERIFY2(refused.contains("06020000h"), qPrintable(refused));
        QCOMPARE(grid->index(row, netLiveColumn(grid, "Statusword")).data().toString(), QStringLiteral("0250h"));

        // Paused: silent since its last answer.
        QVERIFY(rig.sim.command("NODE SET 4 silent=1"));
        const QDateTime paused = QDateTime::currentDateTime();
        QVERIFY(rig.waitUntil([&] { return grid->isSilent("4"); }, 15000));
        QDateTime since;
        QVERIFY(grid->isSilent("4", &since));
        // The last answer the test saw came before the pause, and is the one
        // the grid names (or one a moment later, still on its way then).
        QVERIFY2(since >= lastAnswer.addMSecs(-1000) && since <= paused.addMSecs(1000),
                 qPrintable(since.toString("hh:mm:ss.zzz") + " / " + lastAnswer.toString("hh:mm:ss.zzz")));
        QCOMPARE(grid->headerData(row, Qt::Vertical).toString(),
                 QStringLiteral("Node 4 - no answer since ") + since.toString("hh:mm:ss"));
    }
};

ZOR_TEST(TestNetManagerLive)
#include "tst_netmanagerlive.moc"
