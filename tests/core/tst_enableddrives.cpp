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
        ZorEnabledDrives::addDrive(&drive, [reached] { return QList<ZorEnabledDrives::Interface>{reached}; }, 13500,
                                   [] { return 2; });
        // Its node was heard on its bus: its drive may be enabled.
        ZorEnabledDrives::setBusKey(&can, QStringLiteral("net:127.0.0.1:4999"));
        ZorEnabledDrives::heard(&can, 2);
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
        // Its drive stays owed its stop: the next module of that node on
        // that bus takes it.
        QCOMPARE(ZorEnabledDrives::owedWithoutModule(), QStringList("node 2 (CAN1)"));
        Renamable next(QStringLiteral("Drive2"), QStringLiteral("drive_canopen"));
        ZorEnabledDrives::addDrive(&next, [reached] { return QList<ZorEnabledDrives::Interface>{reached}; }, 13500,
                                   [] { return 2; });
        QVERIFY(ZorEnabledDrives::takeOwed(&next));
        ZorEnabledDrives::forget(&next);
        ZorEnabledDrives::removeDrive(&next);
        QCOMPARE(ZorEnabledDrives::owedWithoutModule(), QStringList());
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
        ZorEnabledDrives::heard(&canA, 2);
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

    void theNodeOfAFrameIsItsSender_data()
    {
        QTest::addColumn<quint32>("cobId");
        QTest::addColumn<int>("node");
        QTest::newRow("NMT") << 0x000u << 0;
        QTest::newRow("SYNC") << 0x080u << 0;
        QTest::newRow("emergency") << 0x085u << 5;
        QTest::newRow("TIME") << 0x100u << 0;
        QTest::newRow("TPDO1") << 0x185u << 5;
        QTest::newRow("RPDO1, the master's") << 0x205u << 0;
        QTest::newRow("TPDO4") << 0x4ffu << 127;
        QTest::newRow("RPDO4, the master's") << 0x505u << 0;
        QTest::newRow("SDO answer") << 0x585u << 5;
        QTest::newRow("SDO request, a client's") << 0x605u << 0;
        QTest::newRow("boot-up, heartbeat") << 0x705u << 5;
        QTest::newRow("LSS answer") << 0x7e4u << 0;
        QTest::newRow("29-bit") << 0x18ff0185u << 0;
    }
    void theNodeOfAFrameIsItsSender()
    {
        QFETCH(quint32, cobId);
        QFETCH(int, node);
        QCOMPARE(ZorEnabledDrives::senderNode(cobId), node);
    }

    // A drive whose stop failed may be enabled only where its node was
    // heard on its bus or its module enabled it: else the note locks
    // nothing (hasFailed, mayBeEnabled) and nothing is owed once its module
    // goes. Heard on another bus counts for nothing.
    void aNodeNeverHeardOnItsBusOwesNoStop_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("owes");
        QTest::newRow("never heard") << "" << false;
        QTest::newRow("heard on its bus") << "heard" << true;
        QTest::newRow("heard on another bus only") << "elsewhere" << false;
        QTest::newRow("enabled by its module") << "module" << true;
    }
    void aNodeNeverHeardOnItsBusOwesNoStop()
    {
        QFETCH(QString, how);
        QFETCH(bool, owes);
        using Interfaces = QList<ZorEnabledDrives::Interface>;
        Renamable can(QStringLiteral("CAN1"), QStringLiteral("canusb"));
        Renamable other(QStringLiteral("Net"), QStringLiteral("canusb"));
        Renamable drive(QStringLiteral("Drive5"), QStringLiteral("drive_canopen"));
        Renamable taker(QStringLiteral("Drive5"), QStringLiteral("drive_canopen"));
        ZorEnabledDrives::addInterface(&can);
        ZorEnabledDrives::addInterface(&other);
        // Buses of this row alone: what was heard stays while the program runs.
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        ZorEnabledDrives::setBusKey(&can, "net:unheard:" + tag);
        ZorEnabledDrives::setBusKey(&other, "net:other:" + tag);
        const Interfaces reach{&can};
        ZorEnabledDrives::addDrive(&drive, [&] { return reach; }, 1000, [] { return 5; });
        ZorEnabledDrives::addDrive(&taker, [&] { return reach; }, 1000, [] { return 5; });
        const auto gone = qScopeGuard([&] {
            ZorEnabledDrives::forget(&taker);
            for (Renamable *m : {&drive, &taker})
                ZorEnabledDrives::removeDrive(m);
            for (Renamable *m : {&can, &other})
                ZorEnabledDrives::removeInterface(m);
        });
        ZorEnabledDrives::setBus(&can, ZorEnabledDrives::Bus::Reachable);
        ZorEnabledDrives::heard(&can, 4);
        if (how == "heard")
            ZorEnabledDrives::heard(&can, 5);
        else if (how == "elsewhere")
            ZorEnabledDrives::heard(&other, 5);
        else if (how == "module")
            ZorEnabledDrives::enabled(&drive, reach);
        // Its stop failed behind a lost bus.
        ZorEnabledDrives::setBus(&can, ZorEnabledDrives::Bus::Lost);
        ZorEnabledDrives::stopFailed(&drive);
        QVERIFY(ZorEnabledDrives::isNoted(&drive));
        QCOMPARE(ZorEnabledDrives::hasFailed(&drive), owes);
        QCOMPARE(ZorEnabledDrives::mayBeEnabled(&drive), owes);
        QCOMPARE(ZorEnabledDrives::nodeHeard(&drive), owes);
        ZorEnabledDrives::removeDrive(&drive);
        const QStringList owed = owes ? QStringList("node 5 (CAN1)") : QStringList();
        QCOMPARE(ZorEnabledDrives::owedWithoutModule(), owed);
        QCOMPARE(ZorEnabledDrives::takeOwed(&taker), owes);
    }

    // A module talks through its own links: with its interface closed or
    // its connection lost while another interface on the same bus is open,
    // its stop cannot go, and the reason names the interface that reaches
    // the bus. One on another bus is none of its business.
    void aBusReachableThroughAnotherInterfaceOnlyIsSaid_data()
    {
        QTest::addColumn<int>("own");
        QTest::addColumn<QString>("why");
        QTest::newRow("closed") << int(ZorEnabledDrives::Bus::Closed)
                                << "CAN1 is closed; its bus is reachable through CAN2 only, which Drive5 is not "
                                   "linked to";
        QTest::newRow("lost") << int(ZorEnabledDrives::Bus::Lost)
                              << "CAN1 has no connection to the bus; its bus is reachable through CAN2 only, which "
                                 "Drive5 is not linked to";
    }
    void aBusReachableThroughAnotherInterfaceOnlyIsSaid()
    {
        QFETCH(int, own);
        QFETCH(QString, why);
        Renamable can1(QStringLiteral("CAN1"), QStringLiteral("canusb"));
        Renamable can2(QStringLiteral("CAN2"), QStringLiteral("canusb"));
        Renamable can3(QStringLiteral("CAN3"), QStringLiteral("canusb"));
        Renamable drive(QStringLiteral("Drive5"), QStringLiteral("drive_canopen"));
        for (Renamable *m : {&can1, &can2, &can3})
            ZorEnabledDrives::addInterface(m);
        ZorEnabledDrives::setBusKey(&can1, QStringLiteral("net:127.0.0.1:6000/0"));
        ZorEnabledDrives::setBusKey(&can2, QStringLiteral("net:127.0.0.1:6000/0"));
        ZorEnabledDrives::setBusKey(&can3, QStringLiteral("net:127.0.0.1:6001/0"));
        ZorEnabledDrives::addDrive(&drive, [&] { return QList<ZorEnabledDrives::Interface>{&can1}; }, 1000,
                                   [] { return 5; });
        const auto gone = qScopeGuard([&] {
            ZorEnabledDrives::removeDrive(&drive);
            for (Renamable *m : {&can1, &can2, &can3})
                ZorEnabledDrives::removeInterface(m);
        });
        ZorEnabledDrives::setBus(&can1, ZorEnabledDrives::Bus(own));
        ZorEnabledDrives::setBus(&can3, ZorEnabledDrives::Bus::Reachable);
        const QString alone = own == int(ZorEnabledDrives::Bus::Lost) ? QStringLiteral("no connection to the bus (CAN1)")
                                                                       : QStringLiteral("the bus is closed (CAN1)");
        QCOMPARE(ZorEnabledDrives::unreachable(&drive), alone);
        QCOMPARE(ZorEnabledDrives::reachableElsewhere(&drive), QStringList());
        ZorEnabledDrives::setBus(&can2, ZorEnabledDrives::Bus::Reachable);
        QCOMPARE(ZorEnabledDrives::unreachable(&drive), why);
        QCOMPARE(ZorEnabledDrives::reachableElsewhere(&drive), QStringList("CAN2"));
        // Its own interface back: reached.
        ZorEnabledDrives::setBus(&can1, ZorEnabledDrives::Bus::Reachable);
        QCOMPARE(ZorEnabledDrives::unreachable(&drive), QString());
    }
};

ZOR_TEST(TestEnabledDrives)
#include "tst_enableddrives.moc"
