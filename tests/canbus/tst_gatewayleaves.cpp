// A CANopen gateway whose link is removed (its CAN interface renamed or
// removed, its requester unlinked) answers everything it held, each request
// once, by the request's own id: the interview whose line is on the bus, the
// interviews queued behind it, the frames and requests it passed down or
// still had queued, a download whose line was answered. What it had running
// at the CAN interface ends there. On the wire: the requester, its gateway
// and the CAN interface on the simulated gateway, node 2 answering late and
// node 3 not at all.
#include "canframes.h"
#include "gatewayrig.h"
#include "zortest.h"

#include <QtTest>

namespace {

const QString LinkRemoved = QStringLiteral("the link to CAN1 was removed");

// The answers (anything but a request) the requester got for the message of
// that id.
QList<ZorMessage> leavingAnswersTo(const GatewayRecorder &recorder, const ZorMessage &request)
{
    QList<ZorMessage> answers;
    for (const ZorMessage &m : recorder.messages()) {
        if (m == request && !m.isRequest())
            answers << m;
    }
    return answers;
}

ZorMessage leavingFrame(int id)
{
    return ZorTest::frameMessage(QStringLiteral("%1h,2,11 22").arg(id, 0, 16), KS_REQUEST);
}

} // namespace

class TestGatewayLeaves : public QObject
{
    Q_OBJECT

private slots:
    // What the gateway held while a line waits on the bus: each request is
    // answered once, the interviews failed with the reason; later answers of
    // the node reach nobody twice.
    void everythingHeldIsAnsweredOnce_data()
    {
        QTest::addColumn<QString>("node");
        QTest::newRow("node answering 400 ms late") << "2 sdodelay=400";
        QTest::newRow("silent node") << "3 silent=1";
    }
    void everythingHeldIsAnsweredOnce()
    {
        QFETCH(QString, node);
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", node}), qPrintable(rig.sim.errorString()));
        const int id = node.section(QLatin1Char(' '), 0, 0).toInt();

        // The line in hand: its request is on the bus, its answer to come.
        // (Its origin as the requester's own sending stamps it.)
        ZorMessage inHand(KM_INTERVIEW, KS_REQUEST, QStringLiteral("SDOReadObject:10000:0:%1,1000h,0h,unsigned32").arg(id));
        inHand.setOrigin("Node1");
        rig.send(inHand);
        const QString tx = QString::number(0x600 + id, 16);
        QVERIFY(rig.sim.waitForLine("^BUS c\\d+ t" + tx + "840001000", 5000).hasMatch());
        QTRY_VERIFY(rig.canInterface()->pendingInterviewCount() > 0);

        // Behind it, without the host thread running in between: another
        // interview (continue-on-error, so that no line failure ends it),
        // frames and a request for the CAN interface.
        QList<ZorMessage> held;
        held << ZorMessage(KM_INTERVIEW, KS_REQUEST,
                           QStringLiteral("OnErrorContinue\nSDOReadObject:1000:0:%1,1018h,1h,unsigned32\n"
                                          "SDOReadObject:1000:0:%1,1018h,2h,unsigned32").arg(id));
        for (int i = 0; i < 3; ++i)
            held << leavingFrame(0x123 + i);
        held << ZorMessage(KM_COMM_OPEN, KS_REQUEST);
        for (ZorMessage &m : held) {
            m.setOrigin("Node1");
            rig.send(m);
        }
        QPointer<ZorModule> gateway = rig.gateway();
        rig.requester()->disconnectSlave(rig.canInterface());
        QVERIFY(gateway.isNull());

        // Each once, at once.
        QList<ZorMessage> interviews{inHand, held.first()};
        for (const ZorMessage &request : qAsConst(interviews)) {
            const QList<ZorMessage> answers = leavingAnswersTo(rig.fromGateway, request);
            QCOMPARE(answers.size(), 1);
            QCOMPARE(answers.first().msgState(), int(KS_FAIL));
            QVERIFY2(answers.first().data().toString().contains(LinkRemoved),
                     qPrintable(answers.first().data().toString()));
        }
        QCOMPARE(leavingAnswersTo(rig.fromGateway, inHand).first().data().toString(),
                 inHand.data().toString() + ":" + LinkRemoved);
        for (const ZorMessage &request : held.mid(1))
            QCOMPARE(leavingAnswersTo(rig.fromGateway, request).size(), 1);

        // What ran at the CAN interface for the requester ends there, long
        // before the line's own time-out.
        QTRY_COMPARE_WITH_TIMEOUT(rig.canInterface()->pendingInterviewCount(), 0, 5000);
        // The node's late answer (where it gives one) reaches nobody.
        if (!node.contains("silent"))
            QVERIFY(rig.sim.waitForLine("^BUS n\\d+ t" + QString::number(0x580 + id, 16) + "8..001000", 5000)
                        .hasMatch());
        rig.sim.command("PING");
        QCOMPARE(leavingAnswersTo(rig.fromGateway, inHand).size(), 1);
        for (const ZorMessage &request : qAsConst(held))
            QCOMPARE(leavingAnswersTo(rig.fromGateway, request).size(), 1);
    }

    // A download whose line was answered reports its end to its requester:
    // failed, with the reason, once.
    void aDownloadUnderWayEndsWithTheReason()
    {
        GatewayRig rig;
        QVERIFY2(rig.start({"--node", "2"}), qPrintable(rig.sim.errorString()));
        // The transfer takes its time on the wire.
        QVERIFY(rig.sim.command("TIMING 250000"));
        QTemporaryDir dir;
        QFile file(dir.filePath("image.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64 * 1024, '\x5a'));
        file.close();
        const ZorMessage answer = rig.interview("SDODownload:0:0:2,1f50h,1h,fb,0,0," + file.fileName());
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QVERIFY(GatewayRig::waitUntil(rig.fromGateway, [&] {
            const QList<ZorMessage> progress = rig.fromGateway.ofType(KM_PROGRESS);
            return !progress.isEmpty() && progress.last().data().toInt() > 0;
        }, 10000));

        rig.requester()->disconnectSlave(rig.canInterface());
        const QList<ZorMessage> progress = rig.fromGateway.ofType(KM_PROGRESS);
        QList<ZorMessage> ends;
        for (const ZorMessage &m : progress) {
            if (m.msgState() != KS_INFO)
                ends << m;
        }
        QCOMPARE(ends.size(), 1);
        QCOMPARE(ends.first().msgState(), int(KS_FAIL));
        QCOMPARE(ends.first().data().toString(), LinkRemoved);
        QVERIFY(progress.last().msgState() == KS_FAIL);
    }
};

ZOR_TEST(TestGatewayLeaves)
#include "tst_gatewayleaves.moc"
