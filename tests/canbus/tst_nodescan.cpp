// The node-id scan's bookkeeping on a hand-driven clock: which frames count
// as nodes, what the reads of their device types leave, and when it ends.
#include "zornodescan.h"
#include "zortest.h"

#include <QtTest>

class TestNodeScan : public QObject
{
    Q_OBJECT
private slots:
    // A read that failed leaves 0; the scan ends once every read ended.
    void readsEndTheProbing()
    {
        ZorNodeScan scan;
        scan.start(0, 2000, 2000, 2000);
        scan.frameReceived(0x703, 100);
        scan.frameReceived(0x705, 100);
        QCOMPARE(scan.step(2101), QList<int>({3, 5}));
        scan.probeEnded(3, true, 131474);
        scan.step(2102);
        QCOMPARE(scan.phase(), ZorNodeScan::Probing);
        scan.probeEnded(5, false, 0);
        scan.step(2103);
        QCOMPARE(scan.phase(), ZorNodeScan::Done);
        QCOMPARE(scan.answerText(), QStringLiteral("3,5\n131474,0"));
    }

    void nodesAreIds1To127()
    {
        ZorNodeScan scan;
        scan.start(0, 8000, 2000, 2000);
        for (quint32 id : {0x700u, 0x701u, 0x77fu, 0x780u, 0x7e4u, 0x7e5u, 0x7ffu, 0x705u})
            scan.frameReceived(id, 10);
        QCOMPARE(scan.found().keys(), QList<int>({1, 5, 127}));
        // The first node seen shortens the listening to the settle time.
        QVERIFY(scan.step(2000).isEmpty());
        QCOMPARE(scan.step(2011), QList<int>({1, 5, 127}));
    }

    void valueReadSurvivesLaterHeartbeats()
    {
        ZorNodeScan scan;
        scan.start(0, 2000, 2000, 2000);
        scan.frameReceived(0x703, 100);
        scan.frameReceived(0x705, 100);
        scan.step(2101);
        scan.probeEnded(3, true, 131474);
        scan.frameReceived(0x703, 2200);
        scan.step(2300);
        QCOMPARE(scan.phase(), ZorNodeScan::Probing);   // node 5 has not answered
        QCOMPARE(scan.step(4102), QList<int>());
        QCOMPARE(scan.phase(), ZorNodeScan::Done);      // it is not waited for longer
        QCOMPARE(scan.answerText(), QStringLiteral("3,5\n131474,0"));
    }

    void listenTimes_data()
    {
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("listen");
        QTest::newRow("3000") << 3000 << 2000;
        QTest::newRow("4000") << 4000 << 2000;
        QTest::newRow("10000") << 10000 << 8000;
    }

    void listenTimes()
    {
        QFETCH(int, timeout);
        QFETCH(int, listen);
        QCOMPARE(ZorNodeScan::listenTime(timeout, 2000), listen);
    }
};

ZOR_TEST(TestNodeScan)
#include "tst_nodescan.moc"
