// A drive module whose interview answers are lost on the way (the gateway
// that held them went with a change of the project's tree): every wait
// ends by its own bound and says why. A stop is answered failed with the
// reason, the module shows that the drive's state is not known and that it
// owes the stop, and the next stop reaches the drive; a repeated stop is
// answered with the first.
// A download whose step is lost fails with the reason and winds down.
//
// The drive module works here against a stand-in of the gateway that
// completes every interview as the gateway does (7 read from every object)
// but drops those the test names, as a gateway that is gone drops them.
#include "buslogtesting.h"
#include "drivetesting.h"
#include "zormodstates.h"

#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <mutex>

using namespace DriveTesting;

namespace DriveAnswerBounds {

struct LosingGatewayState : Macho::Link<LosingGatewayState, ZorModStates::Top>
{
    MACHO_STATE(LosingGatewayState)
    void cycle() override;
};

class LosingGateway : public ZorModule
{
public:
    LosingGateway() { setIdentity(QStringLiteral("Stub"), QStringLiteral("stub"), QString()); }
    ~LosingGateway() override { stop(); }
    Macho::StateRef rootStateRef() const override { return LosingGatewayState::makeStateRef(); }
    bool bypassInputFilter() const override { return true; }
    int statusPeriod() const override { return 0; }

    // Interviews holding this text are dropped from now on (empty: none).
    void lose(const QString &text)
    {
        std::lock_guard<std::mutex> locker(mutex);
        lost = text;
    }
    bool drops(const QString &interview) const
    {
        std::lock_guard<std::mutex> locker(mutex);
        return !lost.isEmpty() && interview.contains(lost);
    }
    // Interviews holding this text are held, unanswered, until the stub
    // goes; whether one is held now.
    void hold(const QString &text)
    {
        std::lock_guard<std::mutex> locker(mutex);
        holdText = text;
    }
    bool holds(const ZorMessage &interview)
    {
        std::lock_guard<std::mutex> locker(mutex);
        if (holdText.isEmpty() || !interview.data().toString().contains(holdText))
            return false;
        held << interview;
        return true;
    }
    bool holdsAny() const
    {
        std::lock_guard<std::mutex> locker(mutex);
        return !held.isEmpty();
    }
    // Goes as a gateway torn down with its link goes (host thread): what
    // it held is answered by the leaving module's own refusal.
    void goAnsweringHeld(const QString &reason)
    {
        setLeaveReason(reason);
        stop();
        QList<ZorMessage> list;
        {
            std::lock_guard<std::mutex> locker(mutex);
            list.swap(held);
        }
        for (const ZorMessage &message : qAsConst(list))
            slaveIn(message);
    }

private:
    mutable std::mutex mutex;
    QString lost;
    QString holdText;
    QList<ZorMessage> held;
};

void LosingGatewayState::cycle()
{
    auto *gateway = static_cast<LosingGateway *>(module());
    ZorMessage message;
    while (module()->getMessage(ZorModule::FromMaster, message)) {
        if (!message.isRequest() || (message.msgType() != KM_COMM_OPEN && message.msgType() != KM_INTERVIEW))
            continue;
        if (message.msgType() == KM_INTERVIEW) {
            if (gateway->drops(message.data().toString()) || gateway->holds(message))
                continue;
            // kind:timeout:count:request[:expected] -> kind:timeout:count:request:answer
            QStringList lines;
            for (const QString &line : message.data().toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const QStringList fields = line.split(QLatin1Char(':'));
                lines << fields.mid(0, 4).join(QLatin1Char(':')) + QLatin1Char(':') + fields.value(3)
                        + QStringLiteral(",7");
            }
            message.setData(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        }
        message.setMsgState(KS_ANSWER);
        sendToMaster(message, false);
    }
    while (module()->getMessage(ZorModule::FromSlaves, message)) {
    }
}

// The stop sequence's first line, and the statusword read of an idle
// module's stop.
const QString StopSequence = QStringLiteral("6060h,0h,integer8,0");
const QString StatusWordRead = QStringLiteral("6041h");

} // namespace DriveAnswerBounds

using namespace DriveAnswerBounds;

class TestDriveAnswerBounds : public QObject
{
    Q_OBJECT
private slots:
    // A stop whose answer is lost: the stop sequence of a running drive,
    // the statusword read of an idle module, or the stop sequence that
    // read leads to. The stop is answered failed within its bound (one
    // attempt's time-out of each line and 2 s), with why; a stop repeated
    // meanwhile with it. The module says that the drive's state is not
    // known and that it owes the stop, and the next stop, its answers
    // coming again, stops the drive.
    void aStopWhoseAnswerIsLostEndsByItsBound_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("lost");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("boundMs");
        QTest::newRow("running, stop sequence") << true << StopSequence << "no answer to the stop within 10.0 s"
                                                << 10000;
        QTest::newRow("idle, statusword read") << false << StatusWordRead << "no answer from the drive" << 2500;
        QTest::newRow("idle, stop sequence") << false << StopSequence << "no answer to the stop within 10.0 s"
                                             << 10000;
    }
    void aStopWhoseAnswerIsLostEndsByItsBound()
    {
        QFETCH(bool, running);
        QFETCH(QString, lost);
        QFETCH(QString, reason);
        QFETCH(int, boundMs);
        NodeRig rig;
        auto *gateway = new LosingGateway;
        QVERIFY(rig.startWithSlave(gateway, newDrive(), QStringLiteral("drive_canopen"),
                                   QStringLiteral("<NodeId>2</NodeId>")));
        if (running) {
            QCOMPARE(rig.request(request(KM_DRIVE_START), 20000).msgState(), int(KS_ANSWER));
            QCOMPARE(rig.request(request(KM_SET_PROFILE_MODE, 3)).msgState(), int(KS_ANSWER));
            QVERIFY(rig.waitForStatus(2, "Velocity Mode"));
        } else {
            QVERIFY(rig.waitForStatus(0, "Idle"));
        }
        gateway->lose(lost);
        QElapsedTimer clock;
        clock.start();
        const ZorMessage stop = request(KM_DRIVE_STOP);
        rig.send(stop);
        QTest::qWait(100);
        const ZorMessage again = request(KM_DRIVE_STOP);
        rig.send(again);
        const ZorMessage answer = rig.waitForAnswer(stop, boundMs + 10000);
        QCOMPARE(answer.msgState(), int(KS_FAIL));
        QCOMPARE(answer.data().toString(), reason);
        QVERIFY2(clock.elapsed() >= boundMs, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(rig.waitForAnswer(again).msgState(), int(KS_FAIL));
        QVERIFY2(rig.waitUntil([&] {
            return rig.infoText() == QStringLiteral("State unknown: %1; the stop goes out once it answers").arg(reason);
        }),
                 qPrintable(rig.infoText()));
        QCOMPARE(rig.status(), 1105);

        // The answers come again: the next stop reaches the drive.
        gateway->lose(QString());
        const int sent = rig.sentDown(KM_INTERVIEW).size();
        QCOMPARE(rig.request(request(KM_DRIVE_STOP), 15000).msgState(), int(KS_ANSWER));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        QVERIFY(rig.sentDown(KM_INTERVIEW).mid(sent).join(QString()).contains(StopSequence));
    }

    // A stop's interview held by a gateway that goes (its link made anew)
    // comes back failed from the gateway's own teardown, and the new link
    // is there before the module has counted any change of its links: the
    // stop goes again, whole, through the new link, and the drive is
    // stopped; the stop is answered done.
    void aStopCutByItsGatewayGoingGoesAgain_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("held");
        QTest::newRow("running, stop sequence") << true << StopSequence;
        QTest::newRow("idle, statusword read") << false << StatusWordRead;
        QTest::newRow("idle, stop sequence") << false << StopSequence;
    }
    void aStopCutByItsGatewayGoingGoesAgain()
    {
        QFETCH(bool, running);
        QFETCH(QString, held);
        std::unique_ptr<LosingGateway> next(new LosingGateway);   // outlives the drive
        NodeRig rig;
        auto *gateway = new LosingGateway;
        ZorModule *drive = newDrive();
        QVERIFY(rig.startWithSlave(gateway, drive, QStringLiteral("drive_canopen"),
                                   QStringLiteral("<NodeId>2</NodeId>")));
        if (running) {
            QCOMPARE(rig.request(request(KM_DRIVE_START), 20000).msgState(), int(KS_ANSWER));
            QCOMPARE(rig.request(request(KM_SET_PROFILE_MODE, 3)).msgState(), int(KS_ANSWER));
            QVERIFY(rig.waitForStatus(2, "Velocity Mode"));
        } else {
            QVERIFY(rig.waitForStatus(0, "Idle"));
        }
        gateway->hold(held);
        const int sent = rig.sentDown(KM_INTERVIEW).size();
        const ZorMessage stop = request(KM_DRIVE_STOP);
        rig.send(stop);
        QVERIFY(rig.waitUntil([&] { return gateway->holdsAny(); }));

        // Linked anew without the module's count of link changes moving:
        // only the answer says that its holder went.
        const quint64 changes = drive->linkChanges();
        next->start();
        QObject::disconnect(drive, nullptr, gateway, nullptr);
        drive->connectSlave(next.get());
        gateway->goAnsweringHeld(ZorModule::linkRemovedText(QStringLiteral("CAN1")));
        QObject::disconnect(gateway, nullptr, drive, nullptr);
        QCOMPARE(drive->linkChanges(), changes);

        const ZorMessage answer = rig.waitForAnswer(stop, 15000);
        QVERIFY2(answer.msgState() == KS_ANSWER, qPrintable(answer.data().toString() + ' ' + rig.infoText()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        // What was cut went out again.
        const QStringList after = rig.sentDown(KM_INTERVIEW).mid(sent);
        QVERIFY2(after.filter(held).size() >= 2, qPrintable(after.join('|')));
        // Again as a stop, behind its own cancel: the new gateway has never
        // seen this stop, and would otherwise serve it by the strict rule
        // (a late abort of the cut transfer taken as the drive's refusal).
        const QList<ZorMessage> down = rig.toSlaves.messages();
        int cut = -1, again = -1;
        for (int i = 0; i < down.size() && again < 0; ++i) {
            if (down.at(i).msgType() == KM_INTERVIEW && down.at(i).data().toString().contains(held))
                (cut < 0 ? cut : again) = i;
        }
        QVERIFY(cut >= 0 && again > cut);
        bool stopCancel = false;
        for (int i = cut + 1; i < again; ++i)
            stopCancel = stopCancel || (down.at(i).msgType() == KM_CANCEL_INTERVIEWS && down.at(i).isDriveStop());
        QVERIFY(stopCancel);
    }

    // A firmware download whose transfer is lost once the drive was
    // prepared: the session fails after the transfer's silence with the
    // step it stood at, aborts the transfer and ends in Error; the
    // download is reported failed.
    void aDownloadWhoseStepIsLostFailsWithTheReason()
    {
        QTemporaryDir dir;
        const QString firmware = dir.filePath("firmware.bin");
        QFile file(firmware);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(BusLogTesting::firmwareRecords(2, 64));
        file.close();
        NodeRig rig;
        auto *gateway = new LosingGateway;
        ZorModPosDrive *drive = newDrive();
        drive->setDriveTiming(ZorModPosDrive::TransferSilence, 1000);
        QVERIFY(rig.startWithSlave(gateway, drive, QStringLiteral("drive_canopen"),
                                   QStringLiteral("<NodeId>2</NodeId>")));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        gateway->lose(QStringLiteral("SDODownload:"));
        const int sent = rig.sentDown(KM_INTERVIEW).size();
        QCOMPARE(rig.request(request(KM_DRIVE_DOWNLOAD_START, "f," + firmware)).msgState(), int(KS_ANSWER));
        QVERIFY2(rig.waitUntil([&] { return rig.infoText().startsWith(QLatin1String("Error:")); }, 20000),
                 qPrintable(rig.infoText()));
        QVERIFY2(rig.infoText().startsWith(
                     QLatin1String("Error: Download: no answer within 1.0 s at \"Firmware Download Init")),
                 qPrintable(rig.infoText()));
        QCOMPARE(rig.status(), 2000);
        const QList<ZorMessage> progress = rig.fromModule.ofType(KM_PROGRESS);
        QVERIFY(!progress.isEmpty() && progress.last().msgState() == KS_FAIL);
        // The transfer was aborted, and the program never started.
        const QString after = rig.sentDown(KM_INTERVIEW).mid(sent).join(QString());
        QVERIFY2(after.contains(QLatin1String("SDOAbortDownload:")), qPrintable(after));
        QVERIFY2(!after.contains(QLatin1String("1f51h,1h,unsigned8,1\n")), qPrintable(after));
    }
};

ZOR_TEST(TestDriveAnswerBounds)
#include "tst_driveanswerbounds.moc"
