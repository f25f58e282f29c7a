// ZorEnabledDrives: what a CAN interface said of its bus belongs to the
// interface module, whatever it is called (a rename changes nothing of it,
// the text names it as it is called now); and a drive the program cannot
// see stopped stays noted so, whoever enabled it, until it is forgotten.
#include "testmodule.h"
#include "zorenableddrives.h"
#include "zortest.h"

#include <QtTest>

class TestEnabledDrives : public QObject
{
    Q_OBJECT

    // A module whose label can change, as a rename in the tree changes it.
    class Renamable : public TestModule
    {
    public:
        using TestModule::TestModule;
        void rename(const QString &label) { setIdentity(label, type(), description()); }
    };

private slots:
    void theBusIsTheInterfacesWhateverItsName_data()
    {
        QTest::addColumn<int>("said");   // -1: nothing said
        QTest::addColumn<bool>("run");
        QTest::addColumn<QString>("why");   // %1 the interface's label
        using Bus = ZorEnabledDrives::Bus;
        QTest::newRow("reachable") << int(Bus::Reachable) << false << "";
        QTest::newRow("lost") << int(Bus::Lost) << false << "no connection to the bus (%1)";
        QTest::newRow("closed") << int(Bus::Closed) << false << "the bus is closed (%1)";
        QTest::newRow("closing, a drive's stop") << int(Bus::Closing) << false << "";
        QTest::newRow("closing, who runs the drives") << int(Bus::Closing) << true << "%1 closes";
        QTest::newRow("nothing said, a drive's stop") << -1 << false << "the bus is closed (%1)";
        QTest::newRow("nothing said, who runs the drives") << -1 << true << "";
    }
    void theBusIsTheInterfacesWhateverItsName()
    {
        QFETCH(int, said);
        QFETCH(bool, run);
        QFETCH(QString, why);
        const auto asker = run ? ZorEnabledDrives::Asker::Run : ZorEnabledDrives::Asker::Stop;
        Renamable can(QStringLiteral("CAN1"), QStringLiteral("canusb"));
        Renamable other(QStringLiteral("CAN2"), QStringLiteral("canusb"));
        ZorEnabledDrives::addInterface(&can);
        ZorEnabledDrives::addInterface(&other);
        const auto gone = qScopeGuard([&] {
            ZorEnabledDrives::removeInterface(&can);
            ZorEnabledDrives::removeInterface(&other);
        });
        // The other interface says the opposite: nothing of it reaches this one.
        ZorEnabledDrives::setBus(&other, said == int(ZorEnabledDrives::Bus::Reachable) ? ZorEnabledDrives::Bus::Closed
                                                                                        : ZorEnabledDrives::Bus::Reachable);
        if (said >= 0)
            ZorEnabledDrives::setBus(&can, ZorEnabledDrives::Bus(said));
        const QList<ZorEnabledDrives::Interface> reached{&can};
        QCOMPARE(ZorEnabledDrives::unreachable(reached, asker), why.isEmpty() ? QString() : why.arg("CAN1"));
        can.rename(QStringLiteral("CAN9"));
        QCOMPARE(ZorEnabledDrives::unreachable(reached, asker), why.isEmpty() ? QString() : why.arg("CAN9"));
        QCOMPARE(int(ZorEnabledDrives::bus(&can)), said >= 0 ? said : int(ZorEnabledDrives::Bus::Unknown));
        // Once the interface has gone, nothing reaches the drive through it.
        ZorEnabledDrives::removeInterface(&can);
        QCOMPARE(int(ZorEnabledDrives::bus(&can)), int(ZorEnabledDrives::Bus::Unknown));
        if (!run)
            QCOMPARE(ZorEnabledDrives::unreachable(reached, asker),
                     QStringLiteral("the bus is closed (its CAN interface)"));
    }

    // Noted as not seen stopped: a drive whose stop failed, whoever enabled
    // it (the program never did), and one the program enabled; enabling it
    // again keeps it so; only forget() and the module's going end it. The
    // stop bound is the one the module gave.
    void aDriveNotSeenStoppedStaysNoted()
    {
        Renamable can(QStringLiteral("CAN1"), QStringLiteral("canusb"));
        Renamable drive(QStringLiteral("Drive2"), QStringLiteral("drive_canopen"));
        ZorEnabledDrives::addInterface(&can);
        const ZorEnabledDrives::Interface reached = &can;
        ZorEnabledDrives::addDrive(&drive, [reached] { return QList<ZorEnabledDrives::Interface>{reached}; }, 13500);
        const auto gone = qScopeGuard([&] {
            ZorEnabledDrives::removeDrive(&drive);
            ZorEnabledDrives::removeInterface(&can);
        });
        QCOMPARE(ZorEnabledDrives::stopBoundMs(&drive), qint64(13500));
        QCOMPARE(ZorEnabledDrives::stopBoundMs(&can), qint64(0));
        QVERIFY(!ZorEnabledDrives::isNoted(&drive));

        ZorEnabledDrives::stopFailed(&drive);
        QVERIFY(ZorEnabledDrives::isNoted(&drive));
        QVERIFY(ZorEnabledDrives::hasFailed(&drive));
        QVERIFY(!ZorEnabledDrives::enabledByModule(&drive));
        ZorEnabledDrives::enabled(&drive, {reached});
        QVERIFY(ZorEnabledDrives::hasFailed(&drive) && ZorEnabledDrives::enabledByModule(&drive));
        ZorEnabledDrives::forget(&drive);
        QVERIFY(!ZorEnabledDrives::isNoted(&drive));

        ZorEnabledDrives::enabled(&drive, {reached});
        QVERIFY(ZorEnabledDrives::isNoted(&drive) && !ZorEnabledDrives::hasFailed(&drive));
        ZorEnabledDrives::stopFailed(&drive);
        QVERIFY(ZorEnabledDrives::hasFailed(&drive) && ZorEnabledDrives::enabledByModule(&drive));
        ZorEnabledDrives::removeDrive(&drive);
        QVERIFY(!ZorEnabledDrives::isNoted(&drive));
        QCOMPARE(ZorEnabledDrives::stopBoundMs(&drive), qint64(0));
    }

    // A note is for the node on the bus it was made on: a module linked to
    // another bus, or to none, does not reach that drive; the note outlives
    // its module, and the first module that drives that node on that bus
    // takes it. A module seen stopped whose interface went is cut off.
    void aNoteStaysWithTheDriveOnItsBus()
    {
        using Interfaces = QList<ZorEnabledDrives::Interface>;
        Renamable canA(QStringLiteral("CAN1"), QStringLiteral("canusb"));
        Renamable canB(QStringLiteral("Net"), QStringLiteral("canusb"));
        Renamable drive(QStringLiteral("Drive2"), QStringLiteral("drive_canopen"));
        Renamable after(QStringLiteral("Drive2"), QStringLiteral("drive_canopen"));
        Renamable seen(QStringLiteral("Drive3"), QStringLiteral("drive_canopen"));
        for (Renamable *can : {&canA, &canB})
            ZorEnabledDrives::addInterface(can);
        ZorEnabledDrives::setBusKey(&canA, QStringLiteral("net:127.0.0.1:5000"));
        ZorEnabledDrives::setBusKey(&canB, QStringLiteral("net:127.0.0.1:5001"));
        Interfaces reach{&canA};
        Interfaces reachAfter{&canB};
        int nodeAfter = 2;
        Interfaces reachSeen{&canA};
        ZorEnabledDrives::addDrive(&drive, [&] { return reach; }, 1000, [] { return 2; });
        ZorEnabledDrives::addDrive(&after, [&] { return reachAfter; }, 1000, [&] { return nodeAfter; });
        ZorEnabledDrives::addDrive(&seen, [&] { return reachSeen; }, 1000, [] { return 3; });
        const auto gone = qScopeGuard([&] {
            ZorEnabledDrives::forget(&after);
            for (Renamable *m : {&drive, &after, &seen})
                ZorEnabledDrives::removeDrive(m);
            for (Renamable *can : {&canA, &canB})
                ZorEnabledDrives::removeInterface(can);
        });
        ZorEnabledDrives::setBus(&canA, ZorEnabledDrives::Bus::Closed);
        ZorEnabledDrives::setBus(&canB, ZorEnabledDrives::Bus::Reachable);

        ZorEnabledDrives::stopFailed(&drive);
        QCOMPARE(ZorEnabledDrives::unreachable(&drive), QStringLiteral("the bus is closed (CAN1)"));
        const QString elsewhere = QStringLiteral("the bus of CAN1 is gone");
        for (const Interfaces &now : {Interfaces{&canB}, Interfaces()}) {
            reach = now;
            QCOMPARE(ZorEnabledDrives::busGone(&drive), elsewhere);
            QCOMPARE(ZorEnabledDrives::unreachable(&drive), elsewhere);
        }
        ZorEnabledDrives::removeDrive(&drive);
        QCOMPARE(ZorEnabledDrives::owedWithoutModule(), QStringList("node 2 (CAN1)"));

        // Not taken on another bus, nor for another node on that bus.
        QVERIFY(!ZorEnabledDrives::takeOwed(&after));
        reachAfter = {&canA};
        nodeAfter = 4;
        QVERIFY(!ZorEnabledDrives::takeOwed(&after));
        nodeAfter = 2;
        QVERIFY(ZorEnabledDrives::takeOwed(&after));
        QVERIFY(ZorEnabledDrives::hasFailed(&after));
        QCOMPARE(ZorEnabledDrives::owedWithoutModule(), QStringList());
        QCOMPARE(ZorEnabledDrives::unreachable(&after), QStringLiteral("the bus is closed (CAN1)"));

        // Seen stopped, its interface gone: cut off, not owed.
        ZorEnabledDrives::setBus(&canA, ZorEnabledDrives::Bus::Reachable);
        reachSeen.clear();
        QCOMPARE(ZorEnabledDrives::busGone(&seen), QStringLiteral("no CAN interface (CAN1 is gone)"));
        QVERIFY(!ZorEnabledDrives::isNoted(&seen));
    }
};

ZOR_TEST(TestEnabledDrives)
#include "tst_enableddrives.moc"
