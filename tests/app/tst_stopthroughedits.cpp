// A drive's stop goes through every edit of its own links and of its own
// module, in the real window on the simulated gateway with node 2 answering
// each SDO 700 ms late: 0, 200 or 700 ms into the stop, the CAN interface
// (CAN1, or a network gateway's interface named Net) is renamed (its CANopen
// gateway, named after it, with it) or Net removed, the drive module is
// renamed, cut or removed. The drive, as the node says, ends
// switch-on-disabled with target velocity 0; every stop asked for is
// answered once, and done, as the drive took it; nothing is said of a drive
// that may still be enabled, in the window or on standard error, and what
// the stop's end was waited for is shown while it runs.
// The same with a drive that another master enabled behind its idle module
// and a peer's stop, where the stop reads the drive first; its module shows
// "Stopping" while the stop sequence runs, never "Idle".
#include "rcclient.h"
#include "simgateway.h"
#include "windowtesting.h"
#include "zortest.h"

#include <QAction>
#include <QTreeView>
#include <QtTest>

#include <atomic>
#include <mutex>

using namespace WindowTesting;

class TestStopThroughEdits : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;

    // The answers Drive2 sends its masters to stops, and the warnings the
    // program writes on standard error, while it lives.
    class Said : public QObject
    {
    public:
        Said()
        {
            {
                std::lock_guard<std::mutex> lock(warningsMutex());
                warnings().clear();
            }
            // Any thread warns: the module threads as well as this one.
            before() = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
                if (type == QtWarningMsg) {
                    std::lock_guard<std::mutex> lock(warningsMutex());
                    warnings() << text;
                }
                if (const QtMessageHandler handler = before())
                    handler(type, context, text);
            });
        }
        ~Said() override { qInstallMessageHandler(before()); }
        static std::atomic<QtMessageHandler> &before()
        {
            static std::atomic<QtMessageHandler> handler{nullptr};
            return handler;
        }
        static std::mutex &warningsMutex()
        {
            static std::mutex mutex;
            return mutex;
        }
        static QStringList &warnings()
        {
            static QStringList list;
            return list;
        }
        static QStringList warningsSoFar()
        {
            std::lock_guard<std::mutex> lock(warningsMutex());
            return warnings();
        }
        void take(const ZorMessage &arrived)
        {
            // A copy takes the message over from the module's thread.
            const ZorMessage message(arrived);
            if (message.msgType() == KM_DRIVE_STOP && !message.isRequest() && message.msgState() != KS_WAITING
                && message.msgState() != KS_INFO)
                stops << message;
            if (message.msgType() == KM_INFOTEXT)
                texts << message.data().toString();
        }
        QStringList stopTexts() const
        {
            QStringList list;
            for (const ZorMessage &m : stops)
                list << QString::number(m.msgId()) + ' ' + ZorMessage::msgStateName(m.msgState()) + ':'
                        + m.data().toString();
            return list;
        }
        QList<ZorMessage> stops;
        // The module's texts, in order.
        QStringList texts;
    };

    static QByteArray project(const SimGateway &sim, quint16 rcPort, const QString &interface)
    {
        return QStringLiteral(
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject>\n"
                   " <module type=\"project\" description=\"Stops through edits\">\n"
                   "  <module type=\"canusb\" label=\"%3\" description=\"sim\"><properties><Port>%1</Port>"
                   "<Baudrate>1M</Baudrate></properties></module>\n"
                   "  <module type=\"drive_canopen\" label=\"Drive2\" description=\"drive\">"
                   "<properties><NodeId>2</NodeId></properties></module>\n"
                   "  <module type=\"remotecontrol\" label=\"Remote\" description=\"peers\"><properties>"
                   "<RemoteControlMode>1</RemoteControlMode><RemoteControlConnection>SERVER:%2"
                   "</RemoteControlConnection></properties></module>\n"
                   " </module>\n</QuorvaneProject>\n")
            .arg(sim.address())
            .arg(rcPort)
            .arg(interface)
            .toUtf8();
    }

private slots:
    void initTestCase() { QVERIFY(home.setUp()); }

    void aStopGoesThroughEditsOfItsLinksAndModule_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("intoMs");
        QTest::addColumn<bool>("byItsModule");
        QTest::addColumn<QString>("interface");
        for (const char *edit : {"rename CAN1", "rename Drive2", "Cut Drive2", "remove Drive2"}) {
            for (int into : {0, 200, 700})
                QTest::addRow("%s %d ms into Esc's stop", edit, into) << edit << into << true << "CAN1";
        }
        QTest::newRow("rename CAN1 200 ms into a peer's stop, enabled by another master")
            << "rename CAN1" << 200 << false << "CAN1";
        QTest::newRow("rename CAN1 700 ms into a peer's stop, enabled by another master")
            << "rename CAN1" << 700 << false << "CAN1";
        // The network gateway's interface under a name of its own: its
        // CANopen gateway is named after it and goes with the rename.
        for (int into : {0, 200, 700})
            QTest::addRow("rename Net %d ms into Esc's stop", into) << "rename Net" << into << true << "Net";
        // Removed, it closes through its own stop of the drives.
        QTest::newRow("remove Net 200 ms into Esc's stop") << "remove Net" << 200 << true << "Net";
    }
    void aStopGoesThroughEditsOfItsLinksAndModule()
    {
        QFETCH(QString, edit);
        QFETCH(int, intoMs);
        QFETCH(bool, byItsModule);
        QFETCH(QString, interface);
        Boxes boxes(QMessageBox::Discard);
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1", "--quiet"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        const quint16 rcPort = RcClient::freePort();
        QVERIFY(writeFile(dir.filePath("Edits.zorpro"), project(sim, rcPort, interface)));
        Quorvane window;
        window.resize(1024, 720);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(window.appControl("open," + dir.filePath("Edits.zorpro")));
        QuorvaneProject *project = window.project();
        QPointer<ZorModule> drive = project->moduleOf(item(project, "Drive2"));
        ZorModule *can = project->moduleOf(item(project, interface));
        QVERIFY(drive && can);
        QTRY_COMPARE_WITH_TIMEOUT(can->status(), 1, 10000);
        Said said;
        connect(drive, &ZorModule::slaveOut, &said, &Said::take, Qt::QueuedConnection);

        QVERIFY(turnDrive2At800(sim, byItsModule ? drive.data() : nullptr));
        QVERIFY(sim.command("NODE SET 2 sdodelay=700"));
        const int textsBefore = said.texts.size();

        RcClient peer;
        if (byItsModule) {
            QTreeView *tree = window.findChild<QTreeView *>("treeView");
            tree->setFocus();
            QTRY_VERIFY(tree->hasFocus());
            QTest::keyClick(tree, Qt::Key_Escape);
        } else {
            QVERIFY2(peer.connectTo(rcPort), qPrintable(peer.errorString()));
            peer.send("Drive2:KM_DRIVE_STOP:KS_REQUEST\n\n");
        }
        if (intoMs > 0)
            QTest::qWait(intoMs);
        const bool goes = edit == "Cut Drive2" || edit == "remove Drive2";
        // What the window shows while the removal waits for the stop.
        QStringList shown;
        QTimer watch;
        connect(&watch, &QTimer::timeout, &window, [&] {
            const QString text = window.statusBar()->currentMessage();
            if (!text.isEmpty() && !shown.contains(text))
                shown << text;
        });
        watch.start(20);
        if (edit == "rename " + interface) {
            QVERIFY(project->renameModule(interface + "9", item(project, interface)));
        } else if (edit == "remove " + interface) {
            QVERIFY(window.appControl("removemodule," + interface));
        } else if (edit == "rename Drive2") {
            QVERIFY(project->renameModule("Axis2", item(project, "Drive2")));
        } else if (edit == "Cut Drive2") {
            window.setContextIndex(item(project, "Drive2"));
            window.findChild<QAction *>("actionProjectTreeCut")->trigger();
            QVERIFY(!item(project, "Drive2").isValid());
        } else {
            QVERIFY(window.appControl("removemodule,Drive2"));
        }
        watch.stop();

        // The drive is stopped, as its node says.
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=switch_on_disabled"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(sim.nodeValue(2, 0x60ff, 0), QByteArray(4, '\0'), 10000);
        if (goes) {
            QVERIFY(!drive);
            // The removal waited for the stop, and said so meanwhile.
            QVERIFY2(!shown.filter(QRegularExpression("^Removing Drive2: waiting for the stop of its drive")).isEmpty(),
                     qPrintable(shown.join('\n')));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(drive->status(), 0, 20000);
        }
        // Every stop answered once, done.
        if (byItsModule) {
            QTRY_VERIFY_WITH_TIMEOUT(!said.stops.isEmpty(), 10000);
        } else {
            const QString reply = peer.waitForFrame("^Drive2:KM_DRIVE_STOP:KS_(?!REQUEST|WAITING|INFO)", 20000);
            QCOMPARE(reply, QStringLiteral("Drive2:KM_DRIVE_STOP:KS_ANSWER"));
            QTest::qWait(500);
            QCOMPARE(peer.frames().filter(QRegularExpression("^Drive2:KM_DRIVE_STOP:KS_(?!REQUEST|WAITING|INFO)")).size(), 1);
            // The idle module said it stops the drive while its stop
            // sequence ran, and "Idle" only once the drive took it.
            const QStringList texts = said.texts.mid(textsBefore);
            QVERIFY2(texts.contains("Stopping"), qPrintable(texts.join('\n')));
            QCOMPARE(texts.mid(texts.indexOf("Stopping")), QStringList({"Stopping", "Idle"}));
        }
        QSet<int> ids;
        for (const ZorMessage &answer : qAsConst(said.stops)) {
            QVERIFY2(!ids.contains(answer.msgId()), qPrintable(said.stopTexts().join('\n')));
            ids.insert(answer.msgId());
            QVERIFY2(answer.msgState() == KS_ANSWER, qPrintable(said.stopTexts().join('\n')));
        }
        // Nothing said of a drive that may still be enabled.
        QCOMPARE(Said::warningsSoFar().filter("may still be enabled"), QStringList());
        QCOMPARE(Said::warningsSoFar().filter("without its stop"), QStringList());
        QCOMPARE(boxes.texts(), QStringList());
        project->setModified(false);
    }
};

ZOR_TEST(TestStopThroughEdits)
#include "tst_stopthroughedits.moc"
