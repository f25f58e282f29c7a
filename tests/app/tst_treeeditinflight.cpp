// What runs through the CAN interface goes on while the project tree is
// edited, and what a module or a link held when it goes is answered: the
// live demo in the real window on the simulated gateway, with a peer of the
// remote control in its own process.
//  - A script reading node 1 in a loop with ZorSendMsg(..., 'w'), a firmware
//    download into drive 2 and a peer's frames to CAN1, each while a module
//    is added, one removed and one renamed: the reads go on, the download
//    ends well, every frame is answered once.
//  - The requests of a peer to several modules, sent right before a drive
//    module is removed and the CAN interface renamed (so that every link
//    through a gateway to it is made anew): each is answered once, by its
//    own id, by the module or the gateway that held it when it went, failed
//    with the reason, or served.
#include "buslogtesting.h"
#include "rcclient.h"
#include "simgateway.h"
#include "windowtesting.h"
#include "zorpanel.h"
#include "zortest.h"

#include <QFileDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace WindowTesting;

class TestTreeEditInFlight : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;

    // The live demo with the remote control on its own port, open in the
    // window; the peer connected.
    struct Demo
    {
        SimGateway sim;
        QTemporaryDir dir;
        quint16 rcPort = RcClient::freePort();
        Quorvane window;
        RcClient peer;

        explicit Demo(const QString &home) : dir(home + "/work-XXXXXX") {}
        bool open(const QStringList &nodes, const QByteArray &script = QByteArray())
        {
            if (!sim.start(nodes))
                return false;
            QByteArray project = liveBusProject(sim.address())
                                     .replace("SERVER:51111", "SERVER:" + QByteArray::number(rcPort))
                                     .replace("<RemoteControlMode>1</RemoteControlMode>",
                                              "<RemoteControlMode>1</RemoteControlMode>"
                                              "<RemoteControlAllowControl>1</RemoteControlAllowControl>");
            if (!writeFile(dir.filePath("LiveBus.zorpro"), project)
                || (!script.isEmpty() && !writeFile(dir.filePath("Auto1.py"), script)))
                return false;
            window.resize(1024, 720);
            window.show();
            if (!QTest::qWaitForWindowActive(&window) || !window.appControl("open," + dir.filePath("LiveBus.zorpro")))
                return false;
            if (!QTest::qWaitFor([this] { return module("CAN1") && module("CAN1")->status() != 0; }, 10000))
                return false;
            return peer.connectTo(rcPort);
        }
        ZorModule *module(const QString &label)
        {
            return window.project()->moduleOf(item(window.project(), label));
        }
        // One edit of the tree, as the window makes it.
        bool edit(const QString &what)
        {
            QuorvaneProject *project = window.project();
            if (what == "add")
                return window.appControl("addmodule,datalog,Scope2");
            if (what == "remove")
                return window.appControl("removemodule,Scope");
            return project->renameModule("Network2", item(project, "Network"));
        }
    };

    // The replies among the peer's frames, by the id they carry (requests
    // and the interim KS_WAITING are none).
    static QMap<int, QStringList> repliesById(const QStringList &frames)
    {
        static const QRegularExpression form("^zorclient:(\\d+):[^:]*:[^:]*:KM_\\w+:(KS_\\w+)");
        QMap<int, QStringList> replies;
        for (const QString &frame : frames) {
            const QRegularExpressionMatch m = form.match(frame);
            if (m.hasMatch() && m.captured(2) != "KS_REQUEST" && m.captured(2) != "KS_WAITING")
                replies[m.captured(1).toInt()] << frame;
        }
        return replies;
    }
    static QByteArray request(int id, const QString &recipientTypeData)
    {
        const QString recipient = recipientTypeData.section(':', 0, 0);
        const QString type = recipientTypeData.section(':', 1, 1);
        const QString data = recipientTypeData.section(':', 2);
        return QStringLiteral("zorclient:%1:tester:%2:%3:KS_REQUEST%4\n\n")
            .arg(id)
            .arg(recipient, type, data.isEmpty() ? QString() : ':' + data)
            .toLatin1();
    }

private slots:
    void initTestCase() { QVERIFY(home.setUp()); }

    void whatRunsGoesOnThroughTreeEdits_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("a script's waiting reads") << "script";
        QTest::newRow("a firmware download") << "download";
        QTest::newRow("a peer's frames") << "frames";
    }
    void whatRunsGoesOnThroughTreeEdits()
    {
        QFETCH(QString, what);
        Boxes boxes(QMessageBox::Yes);
        Demo demo(home.homePath());
        // Node 1 answers late, so that a read is under way whenever the tree
        // changes; the download takes its time on the wire.
        const QByteArray script = "import Quorvane as q\n"
                                  "while True:\n"
                                  "    q.ZorSendMsg('CAN1:KM_INTERVIEW:KS_REQUEST:"
                                  "SDOReadObject:1000:0:1,1000h,0h,unsigned32', 'w')\n";
        QVERIFY(demo.open({"--node", "1 sdodelay=100", "--node", "2 drive=1 vendor=0xc0ffee", "--node",
                           "3 drive=1 vendor=0xc0ffee", "--node", "4 minimal=1"},
                          what == "script" ? script : QByteArray()));
        SimGateway &sim = demo.sim;
        QPlainTextEdit *log = nullptr;
        if (what == "script") {
            send(demo.module("Auto1"), ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, "1"));
            QVERIFY(sim.waitForLine("^BUS c\\d+ t6018400010", 20000).hasMatch());
        } else if (what == "download") {
            QVERIFY(sim.command("TIMING 250000"));
            const QString firmware = demo.dir.filePath("Firmware.bin");
            QVERIFY(writeFile(firmware, BusLogTesting::firmwareRecords(16, 1024)));
            QuorvaneProject *project = demo.window.project();
            const QModelIndex firmwarePanel = item(project, "Firmware", item(project, "Drive2"));
            demo.window.newDock(firmwarePanel);
            ZorPanel *panel = project->openPanels().value(QPersistentModelIndex(firmwarePanel));
            QVERIFY(panel);
            auto *update = panel->findChild<QPushButton *>("pushButtonDownload");
            log = panel->findChild<QPlainTextEdit *>("plainTextEditDownload");
            QVERIFY(update && log);
            QTRY_VERIFY_WITH_TIMEOUT(update->isEnabled(), 10000);
            QVERIFY(withModal<QFileDialog>([&] { update->click(); },
                                           [&](QFileDialog *dialog) {
                                               dialog->selectFile(firmware);
                                               QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                                           }));
            // The transfer of the first record under way.
            QVERIFY(sim.waitForLine("^BUS c\\d+ t6028c[26]501f01", 30000).hasMatch());
        }

        int id = 1800000000;
        QList<int> frames;
        for (const char *edit : {"add", "remove", "rename"}) {
            if (what == "frames") {
                for (int i = 0; i < 20; ++i) {
                    demo.peer.send(request(++id, "CAN1:KM_CAN_FRAME:7f0h,2,01 02"));
                    frames << id;
                }
            }
            const int mark = sim.mark();
            QVERIFY2(demo.edit(edit), edit);
            if (what == "script") {
                // A read after the edit: the one under way was answered.
                sim.setCursor(mark);
                QVERIFY2(sim.waitForLine("^BUS c\\d+ t6018400010", 10000).hasMatch(), edit);
                sim.setCursor(sim.mark());
                QVERIFY2(sim.waitForLine("^BUS c\\d+ t6018400010", 10000).hasMatch(), edit);
            }
        }
        if (what == "script") {
            send(demo.module("Auto1"), ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, "0"));
            QTRY_COMPARE_WITH_TIMEOUT(demo.module("Auto1")->status(), 0, 10000);
        } else if (what == "download") {
            QTRY_VERIFY2_WITH_TIMEOUT(log->toPlainText().contains("Data transfer ok. Starting application."),
                                      qPrintable(log->toPlainText().right(400)), 60000);
            QVERIFY2(!log->toPlainText().contains("Error"), qPrintable(log->toPlainText()));
        } else {
            demo.peer.waitUntil([&] { return repliesById(demo.peer.frames()).size() == frames.size(); }, 20000);
            const QMap<int, QStringList> replies = repliesById(demo.peer.frames());
            QStringList missing;
            for (int frame : qAsConst(frames)) {
                if (!replies.contains(frame))
                    missing << QString::number(frame);
            }
            QVERIFY2(missing.isEmpty(), qPrintable("no reply to " + missing.join(' ') + "\n"
                                                   + demo.peer.frames().filter(":KM_CAN_FRAME:").join('\n')));
            for (int frame : qAsConst(frames)) {
                QCOMPARE(replies.value(frame).size(), 1);
                QVERIFY2(replies.value(frame).first().contains(":KM_CAN_FRAME:KS_ANSWER"),
                         qPrintable(replies.value(frame).first()));
            }
        }
        demo.window.project()->setModified(false);
    }

    // The requests of a peer, each answered once by its own id while the
    // modules and links that hold them go.
    void everyRequestIsAnsweredOnceWhileItsHolderGoes()
    {
        Boxes boxes(QMessageBox::Yes);
        Demo demo(home.homePath());
        // Node 3 answers late: Drive3's lists and the reads through the
        // gateways wait for it when their holders go.
        QVERIFY(demo.open({"--node", "1 heartbeat=1000", "--node", "2 drive=1 vendor=0xc0ffee", "--node",
                           "3 drive=1 vendor=0xc0ffee sdodelay=300", "--node", "4 minimal=1"}));
        const QStringList kinds{"Drive3:KM_WHOAMI",
                                "Drive3:KM_GETPROPERTY:NodeId",
                                "Drive3:KM_OBJLIST_READ:r,1000h,0h,unsigned32",
                                "Drive3:KM_OBJLIST_READ:r,1018h,1h,unsigned32",
                                "Node1:KM_OBJLIST_READ:r,1017h,0h,unsigned16",
                                "CAN1:KM_INTERVIEW:SDOReadObject:2000:0:3,1000h,0h,unsigned32",
                                "CAN1:KM_CAN_FRAME:7f0h,2,01 02",
                                "CAN1:KM_STATUS",
                                "Scope:KM_WHOAMI"};
        QMap<int, QString> asked;
        int id = 1810000000;
        for (int round = 0; round < 3; ++round) {
            for (const QString &kind : kinds) {
                asked.insert(++id, kind);
                demo.peer.send(request(id, kind));
            }
        }
        // All of them handed on by the remote control (the last one, which
        // the data log answers at once, is answered), the first read of
        // node 3 is on the bus.
        QVERIFY(demo.peer.waitUntil([&] { return repliesById(demo.peer.frames()).contains(id); }, 10000));
        QVERIFY(demo.sim.waitForLine("^BUS c\\d+ t6038400010", 10000).hasMatch());
        QVERIFY(demo.window.appControl("removemodule,Drive3"));
        QVERIFY(demo.window.project()->renameModule("CAN9", item(demo.window.project(), "CAN1")));
        QVERIFY(demo.peer.waitUntil([&] { return repliesById(demo.peer.frames()).size() >= asked.size(); }, 20000));
        // Nothing comes twice, also what comes late from the bus.
        QTest::qWait(1000);
        const QMap<int, QStringList> replies = repliesById(demo.peer.frames());
        for (auto it = asked.cbegin(); it != asked.cend(); ++it) {
            const QStringList got = replies.value(it.key());
            QVERIFY2(got.size() == 1, qPrintable(it.value() + ": " + got.join(" | ")));
        }
        demo.window.project()->setModified(false);
    }

private:
    static void send(ZorModule *module, const ZorMessage &message)
    {
        QMetaObject::invokeMethod(module, "slaveIn", Qt::QueuedConnection, Q_ARG(ZorMessage, message));
    }
};

ZOR_TEST(TestTreeEditInFlight)
#include "tst_treeeditinflight.moc"
