// A stop owed to a drive when the program ends outlives the run. Drive 2 of
// the simulated gateway turns at 800 rpm, enabled by another master; the
// connection to the gateway is lost and the window goes (the program's
// end): the end cannot reach the drive, and the stop owed to node 2 on that
// bus is kept in the user's settings. The program starts again (the notes
// in memory forgotten, the store loaded as at a start): it names "node 2
// (CAN1)" in its status bar and on standard error, Stop Drives names it
// while nothing reaches the drive, and once an interface on that bus
// reaches it (alone, or with a module for node 2 that takes the note) the
// drive ends switch-on-disabled with target velocity 0 and the store is
// empty.
#include "simgateway.h"
#include "windowtesting.h"
#include "zorenableddrives.h"
#include "zorowedstopstore.h"
#include "zortest.h"

#include <QAction>
#include <QSettings>
#include <QStatusBar>
#include <QtTest>
#include <memory>
#include <mutex>

using namespace WindowTesting;

class TestOwedStopsStored : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;

    // The warnings the program writes while one is alive.
    class StoredWarnings
    {
    public:
        StoredWarnings()
        {
            std::lock_guard<std::mutex> locker(mutex());
            list().clear();
            m_before = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
                if (type == QtWarningMsg) {
                    std::lock_guard<std::mutex> locker(mutex());
                    list() << text;
                }
            });
        }
        ~StoredWarnings() { qInstallMessageHandler(m_before); }
        static int count(const QString &prefix)
        {
            std::lock_guard<std::mutex> locker(mutex());
            return int(std::count_if(list().cbegin(), list().cend(),
                                     [&prefix](const QString &line) { return line.startsWith(prefix); }));
        }

    private:
        static QStringList &list()
        {
            static QStringList l;
            return l;
        }
        static std::mutex &mutex()
        {
            static std::mutex m;
            return m;
        }
        QtMessageHandler m_before = nullptr;
    };

    // CAN1 on the gateway, and Drive2 (node 2) behind it where asked.
    static QByteArray storedProjectText(const SimGateway &sim, bool withDrive)
    {
        const QString drive = withDrive ? QStringLiteral(
                                  "  <module type=\"drive_canopen\" label=\"Drive2\" description=\"drive\">"
                                  "<properties><NodeId>2</NodeId></properties><slave label=\"CAN1\" "
                                  "type=\"canusb\"/></module>\n")
                                        : QString();
        return QStringLiteral(
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject>\n"
                   " <module type=\"project\" description=\"Owed stops stored\">\n"
                   "  <module type=\"canusb\" label=\"CAN1\" description=\"sim\"><properties><Port>%1</Port>"
                   "<Baudrate>1M</Baudrate></properties></module>\n%2"
                   " </module>\n</QuorvaneProject>\n")
            .arg(sim.address(), drive)
            .toUtf8();
    }

    // The stored notes, as "node@bus names".
    static QStringList stored()
    {
        QSettings settings;
        QStringList result;
        const int size = settings.beginReadArray(QStringLiteral("OwedStops"));
        for (int i = 0; i < size; ++i) {
            settings.setArrayIndex(i);
            result << QStringLiteral("%1@%2").arg(settings.value("Node").toInt()).arg(
                settings.value("BusNames").toStringList().join(','));
        }
        settings.endArray();
        return result;
    }

    static std::unique_ptr<Quorvane> openWindow()
    {
        std::unique_ptr<Quorvane> window(new Quorvane);
        window->resize(1024, 720);
        window->show();
        if (!QTest::qWaitForWindowActive(window.get()))
            return nullptr;
        return window;
    }

private slots:
    void initTestCase() { QVERIFY(home.setUp()); }

    void aStopOwedAtTheEndIsOwedAgainAtTheNextStart_data()
    {
        QTest::addColumn<bool>("driveAgain");
        QTest::newRow("paid by the program") << false;
        QTest::newRow("taken by a module for node 2") << true;
    }
    void aStopOwedAtTheEndIsOwedAgainAtTheNextStart()
    {
        QFETCH(bool, driveAgain);
        Boxes boxes(QMessageBox::Discard);
        const StoredWarnings warnings;
        QCOMPARE(ZorEnabledDrives::owedWithoutModule(), QStringList());
        QCOMPARE(stored(), QStringList());
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        const QString file = dir.filePath("Stored.zorpro");
        QVERIFY(writeFile(file, storedProjectText(sim, true)));

        // The first run: the drive turns, the bus is lost, the program ends.
        std::unique_ptr<Quorvane> window = openWindow();
        QVERIFY(window);
        QVERIFY(window->appControl("open," + file));
        ZorModule *can = window->project()->moduleOf(item(window->project(), "CAN1"));
        QVERIFY(can);
        QTRY_COMPARE_WITH_TIMEOUT(can->status(), 1, 10000);
        QVERIFY(turnDrive2At800(sim, nullptr));
        QVERIFY(sim.drop(true));
        QTRY_VERIFY_WITH_TIMEOUT(can->status() >= 1000, 10000);
        window->project()->setModified(false);
        window.reset();
        QCOMPARE(stored(), QStringList("2@CAN1"));
        QCOMPARE(ZorEnabledDrives::owedWithoutModule(), QStringList("node 2 (CAN1)"));
        QCOMPARE(driveState(sim), QStringLiteral("state=operation_enabled"));

        // The next start: nothing in memory, the store loaded.
        for (const ZorEnabledDrives::Owed &owed : ZorEnabledDrives::owedWithoutModuleNotes())
            QVERIFY(ZorEnabledDrives::forgetOwedWithoutModule(owed.buses.value(0), owed.node));
        QCOMPARE(ZorEnabledDrives::owedWithoutModule(), QStringList());
        ZorOwedStopStore::startAgain();
        const QString named = QStringLiteral("Stops owed to drives that no module holds: node 2 (CAN1)");
        const int namedBefore = StoredWarnings::count(named);
        window = openWindow();
        QVERIFY(window);
        QCOMPARE(StoredWarnings::count(named), namedBefore + 1);
        QTRY_COMPARE(window->statusBar()->currentMessage(), named);
        QCOMPARE(ZorEnabledDrives::owedWithoutModule(), QStringList("node 2 (CAN1)"));

        // Stop Drives names it; nothing reaches the drive.
        window->statusBar()->clearMessage();
        window->findChild<QAction *>("actionStopDrives")->trigger();
        QTRY_COMPARE(StoredWarnings::count(named), namedBefore + 2);
        QTRY_COMPARE(window->statusBar()->currentMessage(), named);
        QCOMPARE(driveState(sim), QStringLiteral("state=operation_enabled"));

        // An interface on that bus reaches it.
        const int mark = sim.lines().size();
        QVERIFY(sim.accept());
        QVERIFY(writeFile(file, storedProjectText(sim, driveAgain)));
        QVERIFY(window->appControl("open," + file));
        can = window->project()->moduleOf(item(window->project(), "CAN1"));
        QVERIFY(can);
        // CAN1 alone is opened by hand; Drive2 opens it.
        if (!driveAgain)
            sendFromWindow(can, ZorMessage(KM_COMM_OPEN, KS_REQUEST, QString()));
        QTRY_VERIFY2_WITH_TIMEOUT(can->status() == 1, qPrintable(can->infoText()), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=switch_on_disabled"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(sim.nodeValue(2, 0x60ff, 0), QByteArray(4, '\0'), 10000);
        QVERIFY2(!programFramesTo(sim, 2, mark).filter(QRegularExpression("^2f606000")).isEmpty(),
                 qPrintable(programFramesTo(sim, 2, mark).join(' ')));
        QTRY_COMPARE_WITH_TIMEOUT(ZorEnabledDrives::owedWithoutModule(), QStringList(), 10000);
        if (!driveAgain)
            QTRY_COMPARE(stored(), QStringList());
        // A module's note goes once it saw its drive stopped; the end
        // keeps nothing of it.
        window->project()->setModified(false);
        window.reset();
        QCOMPARE(stored(), QStringList());
        QCOMPARE(ZorEnabledDrives::owedWithoutModule(), QStringList());
    }

    // Another instance's notes that this one never loaded stay in the
    // store when this one writes its own; a note paid leaves it.
    void theStoreKeepsWhatAnotherInstanceWrote()
    {
        QSettings().remove(QStringLiteral("OwedStops"));
        for (const ZorEnabledDrives::Owed &owed : ZorEnabledDrives::owedWithoutModuleNotes())
            ZorEnabledDrives::forgetOwedWithoutModule(owed.buses.value(0), owed.node);
        ZorOwedStopStore::startAgain();
        QCOMPARE(ZorOwedStopStore::loadAtStart(), QStringList());
        QVERIFY(ZorEnabledDrives::addOwed({{"kind:ours"}, {"CAN1"}, 5}));
        QVERIFY(!ZorEnabledDrives::addOwed({{"kind:ours"}, {"CAN1"}, 5}));
        ZorOwedStopStore::save();
        {
            QSettings settings;
            const int size = settings.beginReadArray(QStringLiteral("OwedStops"));
            settings.endArray();
            settings.beginWriteArray(QStringLiteral("OwedStops"));
            settings.setArrayIndex(size);
            settings.setValue("Node", 7);
            settings.setValue("Buses", QStringList("kind:theirs"));
            settings.setValue("BusNames", QStringList("CAN9"));
            settings.endArray();
        }
        QCOMPARE(stored(), QStringList({"5@CAN1", "7@CAN9"}));
        ZorOwedStopStore::save();
        QCOMPARE(stored(), QStringList({"5@CAN1", "7@CAN9"}));
        QVERIFY(ZorEnabledDrives::forgetOwedWithoutModule("kind:ours", 5));
        ZorOwedStopStore::paid("kind:ours", 5);
        QCOMPARE(stored(), QStringList("7@CAN9"));
        ZorOwedStopStore::save();
        QCOMPARE(stored(), QStringList("7@CAN9"));
        ZorOwedStopStore::paid("kind:theirs", 7);
        QCOMPARE(stored(), QStringList());
    }
};

ZOR_TEST(TestOwedStopsStored)
#include "tst_owedstopsstored.moc"
