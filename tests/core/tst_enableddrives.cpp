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
};

ZOR_TEST(TestEnabledDrives)
#include "tst_enableddrives.moc"
