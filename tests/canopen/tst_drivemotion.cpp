// The running drive on the wire: mode changes, profile velocity, homing,
// the status poll with its reports, warnings, and requests the drive
// refuses. Position moves are in tst_drivepositions.cpp.
#include "drivetesting.h"
#include "zormodstates.h"

#include <QtTest>

using namespace DriveTesting;

namespace DriveMotionStops {

// The frames of the stop sequence on the drive's SDO request COB-ID 602h:
// mode 0, then switch on, shutdown and disable voltage, each read back.
const QStringList StopFrames = {
    "t60282f60600000000000", "t60282b40600007000000", "t60284040600000000000", "t60282b40600006000000",
    "t60284040600000000000", "t60282b40600000000000", "t60284040600000000000",
};

// The frames of the bus log from the mark on that match the pattern (its
// first group), in bus order.
QStringList busFrames(NodeRig &rig, int mark, const QString &pattern)
{
    rig.sim.command(QStringLiteral("PING"));   // the bus log is read up to here
    QStringList frames;
    const QStringList lines = rig.sim.lines();
    const QRegularExpression frame(pattern);
    for (int i = mark; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = frame.match(lines.at(i));
        if (m.hasMatch())
            frames << m.captured(1);
    }
    return frames;
}

// The frames the module sent to node 2 about 6040h and 6060h from the mark
// on, in bus order.
QStringList controlFrames(NodeRig &rig, int mark)
{
    return busFrames(rig, mark, QStringLiteral("^BUS c\\d+ (t6028..(4060|6060)..........)$"));
}

// The mode's exit that may follow the stop sequence: 60FFh := 0.
const QString ExitFrame = QStringLiteral("t602823ff600000000000");

// The frames sent to node 2 (SDO requests on 602h, NMT commands for it or
// for all nodes) from the mark on, in bus order.
QStringList framesToNode2(NodeRig &rig, int mark)
{
    return busFrames(rig, mark, QStringLiteral("^BUS c\\d+ (t602.*|t0002..0[02])$"));
}

} // namespace DriveMotionStops

namespace DrivePollDouble {

// A gateway double that opens communication and completes every line of
// every interview as the gateway does, reading 7 from each object; the
// line of the actual position (6063h) it completes with `position`, and
// with an empty answer (as the record of a line that failed has it) when
// that is empty.
struct AnsweringGatewayState : Macho::Link<AnsweringGatewayState, ZorModStates::Top>
{
    MACHO_STATE(AnsweringGatewayState)
    void cycle() override;
};

class AnsweringGateway : public ZorModule
{
public:
    explicit AnsweringGateway(const QString &position)
        : position(position)
    {
        setIdentity(QStringLiteral("Stub"), QStringLiteral("stub"), QString());
    }
    ~AnsweringGateway() override { stop(); }
    Macho::StateRef rootStateRef() const override { return AnsweringGatewayState::makeStateRef(); }
    bool bypassInputFilter() const override { return true; }
    int statusPeriod() const override { return 0; }
    const QString position;
};

void AnsweringGatewayState::cycle()
{
    const QString position = static_cast<AnsweringGateway *>(module())->position;
    ZorMessage message;
    while (module()->getMessage(ZorModule::FromMaster, message)) {
        if (!message.isRequest() || (message.msgType() != KM_COMM_OPEN && message.msgType() != KM_INTERVIEW))
            continue;
        if (message.msgType() == KM_INTERVIEW) {
            // kind:timeout:count:request[:expected] -> kind:timeout:count:request:answer
            QStringList lines;
            for (const QString &line : message.data().toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const QStringList fields = line.split(QLatin1Char(':'));
                const QString request = fields.value(3);
                const bool isPosition = request.contains(QLatin1String("6063h"));
                const QString answer = !isPosition ? request + QStringLiteral(",7")
                                       : position.isEmpty() ? QString()
                                                            : request + QLatin1Char(',') + position;
                lines << fields.mid(0, 4).join(QLatin1Char(':')) + QLatin1Char(':') + answer;
            }
            message.setData(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        }
        message.setMsgState(KS_ANSWER);
        sendToMaster(message, false);
    }
    while (module()->getMessage(ZorModule::FromSlaves, message)) {
    }
}

} // namespace DrivePollDouble

class TestDriveMotion : public QObject
{
    Q_OBJECT
private slots:
    // Twenty stops in a row from velocity and position mode, each sent
    // while the drive module has a status poll or a motion command on its
    // way: every stop puts its whole sequence on the bus, each frame once
    // (a frame sent again would be an SDO retry after a time-out, a missing
    // one a cancelled exchange), and the drive ends switched off.
    void stopsPromptly()
    {
        using namespace DriveMotionStops;
        NodeRig rig;
        QVERIFY2(startRig(rig, QString(), "<TargetVelocity>1500</TargetVelocity><TargetPosition>300</TargetPosition>"
                                          "<TargetPositionMax>5000</TargetPositionMax>"),
                 qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        for (int i = 0; i < 20; ++i) {
            const bool velocity = i % 2 == 0;
            QVERIFY(startInMode(rig, velocity ? 3 : 1));
            if (velocity) {
                QVERIFY(waitForDrive(rig, "state", "operation_enabled"));
            } else {
                QCOMPARE(rig.request(request(KM_DRIVE_GO_TO_TARGET, 1)).msgState(), int(KS_ANSWER));
            }
            QVERIFY(rig.waitUntil([&] { return driveState(rig).value("vel") != "0"; }));
            // Every other stop right behind a status poll, the others right
            // behind a motion command.
            const int sent = rig.sentDown(KM_INTERVIEW).size();
            if (i % 4 < 2)
                QVERIFY(rig.waitUntil([&] {
                    const QStringList all = rig.sentDown(KM_INTERVIEW);
                    return all.size() > sent && isStatusPoll(all.last());
                }));
            else
                setDriveProperty(rig, velocity ? "TargetVelocity" : "TargetPosition",
                                 QString::number(velocity ? 1400 + i : 200 + i));
            const int mark = rig.sim.mark();
            const ZorMessage stop = request(i % 3 ? KM_DRIVE_STOP : KM_STOP);
            QCOMPARE(rig.request(stop).msgState(), int(KS_ANSWER));
            QVERIFY(rig.waitForStatus(0, "Idle"));
            QCOMPARE(driveState(rig).value("state"), QStringLiteral("switch_on_disabled"));
            // Earlier frames of a move may precede the stop's own.
            QStringList frames = controlFrames(rig, mark);
            const int first = frames.indexOf(StopFrames.first());
            QVERIFY2(first >= 0, qPrintable(frames.join(' ')));
            QCOMPARE(frames.mid(first), StopFrames);
            QVERIFY2(!rig.infoTexts().contains("Warning: Timeout"), qPrintable(QString::number(i)));
        }
        QCOMPARE(rig.sentDown(KM_CANCEL_INTERVIEWS).size(), 20);
    }

    // A stop asked for right behind a mode request, while the drive takes
    // the mode or right as the module enters it: nothing but the stop
    // sequence follows the stop, not the new mode's velocity, nor a status
    // poll. The sequence ends with 60FFh := 0 in both cases: while the
    // change is under way the drive may run in velocity mode already.
    void nothingFollowsAStopButItsSequence()
    {
        using namespace DriveMotionStops;
        NodeRig rig;
        QVERIFY2(startRig(rig), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        const QString stopStart = QStringLiteral("SDOWriteObject:1000:2:2,6060h,0h,integer8,0\n");
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(rig.request(request(KM_DRIVE_START), 20000).msgState(), int(KS_ANSWER));
            QVERIFY(rig.waitForStatus(1, "Operating"));
            const int first = rig.sentDown(KM_INTERVIEW).size();
            // The node answers slowly while the change is under way, so
            // that the stop surely meets it there.
            if (i % 2 == 1)
                QVERIFY(rig.sim.command(QStringLiteral("NODE SET 2 sdodelay=150")));
            rig.send(request(KM_SET_PROFILE_MODE, 3));
            if (i % 2 == 0)
                QVERIFY(rig.waitUntil([&] { return rig.module()->status() == 2; }));
            else
                QVERIFY(rig.waitUntil([&] { return interviewsFrom(rig, first).contains(modeInterview(3)); }));
            const ZorMessage stop = request(KM_DRIVE_STOP);
            const int mark = rig.sim.mark();
            rig.send(stop);
            QCOMPARE(rig.waitForAnswer(stop).msgState(), int(KS_ANSWER));
            QVERIFY(rig.waitForStatus(0, "Idle"));
            if (i % 2 == 1)
                QVERIFY(rig.sim.command(QStringLiteral("NODE SET 2 sdodelay=0")));
            const QStringList sent = interviewsFrom(rig, first);
            int at = -1;
            for (int k = 0; k < sent.size() && at < 0; ++k) {
                if (sent.at(k).startsWith(stopStart) && sent.at(k).contains(QLatin1String("6040h,0h,unsigned16,7")))
                    at = k;
            }
            QVERIFY2(at >= 0, qPrintable(sent.join('|')));
            QVERIFY2(sent.at(at).endsWith(QLatin1String("SDOWriteObject:1000:2:2,60ffh,0h,integer32,0:noresponse\n")),
                     qPrintable(QStringLiteral("round %1: %2").arg(i).arg(sent.at(at))));
            QVERIFY2(sent.mid(at + 1).isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(i).arg(sent.mid(at + 1).join('|'))));
            QCOMPARE(driveState(rig).value("state"), QStringLiteral("switch_on_disabled"));
            // On the bus: from the stop's first frame on, the node is sent
            // its stop sequence, each frame once, and the zero of the
            // target velocity; no poll, no target, no NMT command.
            QStringList toNode = framesToNode2(rig, mark);
            const int stopAt = toNode.indexOf(StopFrames.first());
            QVERIFY2(stopAt >= 0, qPrintable(toNode.join(' ')));
            toNode = toNode.mid(stopAt);
            QVERIFY2(toNode == StopFrames + QStringList{ExitFrame},
                     qPrintable(QStringLiteral("round %1: %2").arg(i).arg(toNode.join(' '))));
        }
    }

    // The actual values of a status poll go to the masters as read: a
    // position line that did not come back as a number reports the
    // velocity and the statusword but no position (not 0.0, nor the last
    // one, as where the drive stands).
    void reportsAPositionOnlyAsRead_data()
    {
        QTest::addColumn<QString>("position");   // the 6063h line's value; empty: failed line
        QTest::newRow("read") << "1234";
        QTest::newRow("not read") << "";
    }
    void reportsAPositionOnlyAsRead()
    {
        QFETCH(QString, position);
        NodeRig rig;
        QVERIFY(rig.startWithSlave(new DrivePollDouble::AnsweringGateway(position), newDrive(),
                                   QStringLiteral("drive_canopen"), QStringLiteral("<NodeId>2</NodeId>")));
        QCOMPARE(rig.request(request(KM_DRIVE_START), 20000).msgState(), int(KS_ANSWER));
        QVERIFY(rig.waitUntil([&] { return rig.fromModule.ofType(KM_GET_ACTUAL_VELOCITY).size() >= 2; }, 20000));
        QVERIFY(rig.waitUntil([&] { return rig.fromModule.ofType(KM_DRIVE_STATUS).size() >= 2; }));
        const QList<ZorMessage> positions = rig.fromModule.ofType(KM_GET_ACTUAL_POSITION);
        if (position.isEmpty()) {
            QVERIFY(positions.isEmpty());
        } else {
            QVERIFY(positions.size() >= 2);
            QCOMPARE(positions.last().data().toDouble(), 1234.0);
        }
        QCOMPARE(rig.fromModule.ofType(KM_GET_ACTUAL_VELOCITY).last().data().toInt(), 7);
    }

    void velocityMode()
    {
        NodeRig rig;
        QVERIFY2(startRig(rig), qPrintable(rig.sim.errorString()));
        QVERIFY(startInMode(rig, 3));
        int next = 1;   // after the start-up interview
        QCOMPARE(nextCommand(rig, next), modeInterview(3));
        QCOMPARE(nextCommand(rig, next), velocityInterview(1000));
        QVERIFY(rig.waitForStatus(2, "Velocity Mode"));
        QVERIFY(waitForDrive(rig, "vel", "1000"));

        setDriveProperty(rig, "TargetVelocity", "-500");
        QCOMPARE(nextCommand(rig, next), velocityInterview(-500));
        QVERIFY(waitForDrive(rig, "vel", "-500"));

        // Beyond the limits: not written, and not tried again until it
        // changes, also when the limits change meanwhile.
        auto twoMorePolls = [&rig] {
            const int sent = rig.sentDown(KM_INTERVIEW).size();
            return rig.waitUntil([&] { return rig.sentDown(KM_INTERVIEW).size() >= sent + 2; });
        };
        setDriveProperty(rig, "TargetVelocity", "3000");
        QVERIFY(twoMorePolls());
        setDriveProperty(rig, "TargetVelocityMax", "4000");
        QVERIFY(twoMorePolls());
        setDriveProperty(rig, "TargetVelocity", "2500");
        QCOMPARE(nextCommand(rig, next), velocityInterview(2500));
        QVERIFY(waitForDrive(rig, "vel", "2500"));
        QVERIFY(rig.waitUntil([&] {
            return reported(rig, KM_GET_ACTUAL_VELOCITY, [](const QVariant &v) { return v.toInt() == 2500; });
        }));

        // Motion requests of other modes are refused.
        QCOMPARE(rig.request(request(KM_DRIVE_GO_TO_TARGET, 1)).msgState(), int(KS_REJECT));
        QCOMPARE(rig.request(request(KM_DRIVE_START_HOMING, 35)).msgState(), int(KS_REJECT));

        // Leaving the mode writes target velocity 0.
        QCOMPARE(rig.request(request(KM_SET_PROFILE_MODE, 0)).msgState(), int(KS_ANSWER));
        QCOMPARE(nextCommand(rig, next), controlWord(7)
                     + "SDOReadObject:1000:2:2,6040h,0h,unsigned16:2,6040h,0h,unsigned16,7\n"
                       "SDOWriteObject:1000:2:2,6060h,0h,integer8,0\n");
        QCOMPARE(nextCommand(rig, next), QStringLiteral("SDOWriteObject:1000:2:2,60ffh,0h,integer32,0\n"));
        QVERIFY(rig.waitForStatus(1, "Operating"));
        QVERIFY(waitForDrive(rig, "vel", "0"));

        // A stop takes precedence: a mode change behind it is refused, a
        // second stop is answered with the first, and leaving the mode
        // still writes target velocity 0.
        QCOMPARE(rig.request(request(KM_SET_PROFILE_MODE, 3)).msgState(), int(KS_ANSWER));
        QVERIFY(waitForDrive(rig, "vel", "2500"));
        const ZorMessage stop = request(KM_DRIVE_STOP);
        const ZorMessage again = request(KM_STOP);
        const ZorMessage late = request(KM_SET_PROFILE_MODE, 1);
        next = rig.sentDown(KM_INTERVIEW).size();
        rig.send(stop);
        rig.send(again);
        rig.send(late);
        QCOMPARE(rig.waitForAnswer(late).msgState(), int(KS_REJECT));
        QCOMPARE(rig.waitForAnswer(stop).msgState(), int(KS_ANSWER));
        QCOMPARE(rig.waitForAnswer(again).msgState(), int(KS_ANSWER));
        QCOMPARE(rig.sentDown(KM_CANCEL_INTERVIEWS).size(), 1);
        QVERIFY(rig.waitForStatus(0, "Idle"));
        // The zero is the stop's last line, and is not written again.
        const QString stopLines = nextCommand(rig, next);
        QVERIFY(stopLines.startsWith("SDOWriteObject:1000:2:2,6060h,0h,integer8,0\n"));
        QVERIFY2(stopLines.endsWith("SDOWriteObject:1000:2:2,60ffh,0h,integer32,0:noresponse\n"), qPrintable(stopLines));
        QVERIFY(waitForDrive(rig, "state", "switch_on_disabled"));
        QCOMPARE(driveState(rig).value("vel"), QStringLiteral("0"));
        QCOMPARE(rig.sentDown(KM_INTERVIEW).mid(next).filter("60ffh"), QStringList());
    }

    // Leaving velocity mode for no mode queues the zero of the target
    // velocity behind the lines that leave it; a stop that comes while a
    // slow drive still takes those lines cancels what waits at the gateway,
    // the zero among them. The drive must still end with 60FFh = 0: it
    // holds its target otherwise, and whoever enables it next in velocity
    // mode sets it turning at once.
    void aStopRightAfterLeavingVelocityModeZeroesTheTarget()
    {
        NodeRig rig;
        QVERIFY2(startRig(rig), qPrintable(rig.sim.errorString()));
        QVERIFY(startInMode(rig, 3));
        QVERIFY(waitForDrive(rig, "vel", "1000"));
        QCOMPARE(rig.sim.nodeValue(2, 0x60FF, 0).toHex(), QByteArray("e8030000"));
        QVERIFY(rig.sim.command(QStringLiteral("NODE SET 2 sdodelay=300")));
        const int next = rig.sentDown(KM_INTERVIEW).size();
        rig.send(request(KM_SET_PROFILE_MODE, 0));
        // The zero is sent down behind the lines that leave the mode.
        QVERIFY(rig.waitUntil([&] { return !commandWith(rig, next, "60ffh,0h,integer32,0").isEmpty(); }));
        const ZorMessage stop = request(KM_DRIVE_STOP);
        rig.send(stop);
        QCOMPARE(rig.waitForAnswer(stop, 20000).msgState(), int(KS_ANSWER));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        QVERIFY(waitForDrive(rig, "state", "switch_on_disabled"));
        QVERIFY(rig.sim.command(QStringLiteral("NODE SET 2 sdodelay=0")));
        QCOMPARE(rig.sim.nodeValue(2, 0x60FF, 0).toHex(), QByteArray("00000000"));
    }

    void homing()
    {
        NodeRig rig;
        QVERIFY2(startRig(rig, QString(), "<HomingOffset>2.5</HomingOffset>"), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.request(request(KM_DRIVE_START), 20000).msgState() == KS_ANSWER);
        int next = rig.sentDown(KM_INTERVIEW).size();
        // No such mode: answered, nothing changes.
        QCOMPARE(rig.request(request(KM_SET_PROFILE_MODE, 2)).msgState(), int(KS_ANSWER));
        QCOMPARE(commandsFrom(rig, next), QStringList());
        QCOMPARE(rig.request(request(KM_SET_PROFILE_MODE, 6)).msgState(), int(KS_ANSWER));
        QVERIFY(rig.waitForStatus(4, "Homing Mode"));

        next = rig.sentDown(KM_INTERVIEW).size();
        for (int method : {36, -1})
            QCOMPARE(rig.request(request(KM_DRIVE_START_HOMING, method)).msgState(), int(KS_FAIL));
        QCOMPARE(commandsFrom(rig, next), QStringList());

        // Method 35: the current position becomes the home offset.
        QCOMPARE(rig.request(request(KM_DRIVE_START_HOMING, 35)).msgState(), int(KS_ANSWER));
        QCOMPARE(commandsFrom(rig, next).value(0),
                 "SDOWriteObject:1000:2:2,6098h,0h,integer8,35\n"
                 "SDOWriteObject:1000:2:2,607ch,0h,integer32,10240\n" + controlWord(31));
        QVERIFY(waitForDrive(rig, "pos", "10240"));
        QVERIFY(rig.waitUntil([&] {
            return reported(rig, KM_GET_ACTUAL_POSITION, [](const QVariant &v) { return v.toDouble() == 2.5; });
        }, 15000));
        QVERIFY(waitForDrive(rig, "cw", "000f"));   // homing attained: bit 4 reset

        // Another method writes speeds, acceleration and the switch inputs.
        next = rig.sentDown(KM_INTERVIEW).size();
        QCOMPARE(rig.request(request(KM_DRIVE_START_HOMING, 17)).msgState(), int(KS_ANSWER));
        QCOMPARE(commandsFrom(rig, next).value(0),
                 QStringLiteral("SDOWriteObject:1000:2:2,6098h,0h,integer8,17\n"
                                "SDOWriteObject:1000:2:2,607ch,0h,integer32,10240\n"
                                "SDOWriteObject:1000:2:2,6099h,1h,unsigned32,500\n"
                                "SDOWriteObject:1000:2:2,6099h,2h,unsigned32,100\n"
                                "SDOWriteObject:1000:2:2,609ah,0h,unsigned32,10\n"
                                "SDOWriteObject:1000:2:2,60b8h,0h,unsigned16,801\n")
                     + controlWord(31));

        // The drive refuses a speed above its maximum: the homing fails.
        setDriveProperty(rig, "HomingVelocitySeekSwitch", "9000");
        QCOMPARE(rig.request(request(KM_DRIVE_START_HOMING, 17)).msgState(), int(KS_FAIL));
        QVERIFY(rig.waitForStatus(1004, "Warning: Command Failed"));
        QVERIFY(rig.waitForStatus(4, "Homing Mode"));
    }

    void statusPollsAndReports()
    {
        // Before the rig: it may still record while it is taken down.
        QList<qint64> times;
        QStringList polls;
        QElapsedTimer clock;
        clock.start();
        NodeRig rig;
        QVERIFY2(startRig(rig), qPrintable(rig.sim.errorString()));
        connect(&rig.toSlaves, &GatewayRecorder::recorded, this, [&] {
            const ZorMessage last = rig.toSlaves.messages().last();
            if (last.msgType() == KM_INTERVIEW && isStatusPoll(last.data().toString())) {
                times << clock.elapsed();
                polls << last.data().toString();
            }
        });
        QCOMPARE(rig.request(request(KM_DRIVE_START), 20000).msgState(), int(KS_ANSWER));
        QVERIFY(rig.waitUntil([&] { return polls.size() >= 6; }));
        for (int i = 1; i < times.size(); ++i)
            QVERIFY2(times.at(i) - times.at(i - 1) >= 390, qPrintable(QString::number(times.at(i) - times.at(i - 1))));
        // The actual values with every fifth poll only.
        const QString plain = QStringLiteral("SDOReadObject:1000:2:2,6041h,0,unsigned16\n");
        QCOMPARE(polls.mid(0, 6), QStringList({plain, plain, plain, plain,
                                               plain + "SDOReadObject:1000:2:2,606ch,0h,integer32\n"
                                                       "SDOReadObject:1000:2:2,6063h,0h,integer32\n",
                                               plain}));
        QVERIFY(rig.waitUntil([&] { return !reports(rig, KM_DRIVE_STATUS).isEmpty(); }));
        QList<int> order;
        for (const ZorMessage &m : rig.fromModule.messages()) {
            if (m.msgState() == KS_INFO
                && (m.msgType() == KM_GET_ACTUAL_VELOCITY || m.msgType() == KM_GET_ACTUAL_POSITION
                    || m.msgType() == KM_DRIVE_STATUS))
                order << m.msgType();
        }
        QCOMPARE(order.mid(0, 3), QList<int>({KM_GET_ACTUAL_VELOCITY, KM_GET_ACTUAL_POSITION, KM_DRIVE_STATUS}));
        QCOMPARE(reports(rig, KM_DRIVE_STATUS).first().toString(), QStringLiteral("0233h"));   // switched on

        // Modules above ask for the position themselves.
        const ZorMessage position = rig.request(request(KM_GET_ACTUAL_POSITION));
        QCOMPARE(position.msgState(), int(KS_ANSWER));
        QCOMPARE(position.data().toDouble(), 0.0);
    }

    void driveFault()
    {
        NodeRig rig;
        QVERIFY2(startRig(rig), qPrintable(rig.sim.errorString()));
        QVERIFY(startInMode(rig, 3));
        QVERIFY(rig.waitForStatus(2, "Velocity Mode"));
        QVERIFY(rig.sim.command("DRIVE 2 FAULT 2310"));
        QVERIFY(rig.waitForStatus(1002, "Warning: Drive Fault, Status 0218h"));
        // It stays while the fault does, well beyond the hold time.
        QTest::qWait(1500);
        QCOMPARE(rig.status(), 1002);
        // Another master resets the fault: the mode's own text comes back.
        QVERIFY(rig.sim.command("NODE PUT 2 6040 0 8000"));
        QVERIFY(rig.waitForStatus(2, "Velocity Mode"));
    }

    // Motion requests are answered from their interview: the drive's abort
    // is the requester's failure. A refused mode leaves the module in the
    // mode the drive runs in, and later requests are judged against it.
    void refusedByDrive()
    {
        NodeRig rig;
        // A drive without homing.
        QVERIFY2(startRig(rig, "modes=0x05"), qPrintable(rig.sim.errorString()));
        QCOMPARE(rig.request(request(KM_DRIVE_START), 20000).msgState(), int(KS_ANSWER));

        // Enabled in velocity mode: the drive refuses homing and runs on,
        // and so does the module, after reading the mode back.
        QCOMPARE(rig.request(request(KM_SET_PROFILE_MODE, 3)).msgState(), int(KS_ANSWER));
        QVERIFY(waitForDrive(rig, "vel", "1000"));
        int next = rig.sentDown(KM_INTERVIEW).size();
        QCOMPARE(rig.request(request(KM_SET_PROFILE_MODE, 6)).msgState(), int(KS_FAIL));
        QVERIFY(rig.waitForStatus(1002, "Warning: Command Failed"));
        QVERIFY(rig.waitUntil([&] { return !commandWith(rig, next, "6061h").isEmpty(); }));
        QVERIFY(rig.waitForStatus(2, "Velocity Mode"));
        QVERIFY(!rig.infoTexts().contains("Homing Mode"));
        QCOMPARE(rig.request(request(KM_DRIVE_START_HOMING, 35)).msgState(), int(KS_REJECT));
        QCOMPARE(driveState(rig).value("state"), QStringLiteral("operation_enabled"));
        QCOMPARE(driveState(rig).value("mode"), QStringLiteral("3"));
        QCOMPARE(driveState(rig).value("vel"), QStringLiteral("1000"));

        // Switched on, not enabled: the module stays "Operating".
        QCOMPARE(rig.request(request(KM_SET_PROFILE_MODE, 0)).msgState(), int(KS_ANSWER));
        QVERIFY(rig.waitForStatus(1, "Operating"));
        next = rig.sentDown(KM_INTERVIEW).size();
        QCOMPARE(rig.request(request(KM_SET_PROFILE_MODE, 6)).msgState(), int(KS_FAIL));
        QVERIFY(rig.waitForStatus(1001, "Warning: Command Failed"));
        QVERIFY(rig.waitForStatus(1, "Operating"));
        QVERIFY(commandWith(rig, next, "6061h").isEmpty());
        QCOMPARE(rig.request(request(KM_DRIVE_START_HOMING, 35)).msgState(), int(KS_REJECT));

        // A move sent right behind its mode change waits for the mode and
        // is served in it.
        const ZorMessage mode = request(KM_SET_PROFILE_MODE, 1);
        const ZorMessage move = request(KM_DRIVE_GO_TO_TARGET, 1);
        rig.send(mode);
        rig.send(move);
        QCOMPARE(rig.waitForAnswer(mode).msgState(), int(KS_ANSWER));
        QCOMPARE(rig.waitForAnswer(move).msgState(), int(KS_ANSWER));
        QVERIFY(rig.waitForStatus(3, "Position Mode"));
        // 9000 rpm is beyond the drive's maximum profile velocity.
        setDriveProperty(rig, "PositionVelocity", "9000");
        QCOMPARE(rig.request(request(KM_DRIVE_GO_TO_TARGET, 1)).msgState(), int(KS_FAIL));
        QVERIFY(rig.waitForStatus(1003, "Warning: Command Failed"));
    }
};

ZOR_TEST(TestDriveMotion)
#include "tst_drivemotion.moc"
