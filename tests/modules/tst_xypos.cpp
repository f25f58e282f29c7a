// The XY positioning module: slave assignment and its answer, the axes
// following the live slave map, a start that moves nothing, and on the
// simulated bus with two CiA 402 drives and the CAN interface: the property
// requests on entering positioning, a target that is sent once it has stood
// still, the actual positions following the drives, the send-sequence
// commands passed on to the interface, and a restart away from 0.
#include "drivepairrig.h"
#include "moduletesting.h"
#include "startstopmodule.h"
#include "zorcontentxypos.h"
#include "zorobjeditmodel.h"
#include "zormodxypos.h"
#include "zortest.h"

#include <QGraphicsEllipseItem>
#include <QLabel>
#include <QPen>
#include <QPushButton>
#include <QToolButton>

namespace XYPosTesting {

// The requests of that type sent to one slave, as their data texts.
QStringList xySentTo(const DrivePairRig &rig, int type, const QString &label)
{
    QStringList texts;
    for (const auto &entry : rig.sentToDrives(type))
        if (entry.second.recipient() == label)
            texts << entry.second.data().toString();
    return texts;
}

// The last value of a property as the module announced it.
QString xyNotice(const GatewayRecorder &recorder, const QString &name)
{
    QString value;
    for (const ZorMessage &m : recorder.ofType(KM_SETPROPERTY)) {
        const QString text = m.data().toString();
        if (m.msgState() == KS_INFO && text.startsWith(name + QLatin1Char('=')))
            value = text.mid(name.size() + 1);
    }
    return value;
}

// Stand-in drives coming to run as drive modules do: each answers the
// start the module sent it (once the module has sent them all), then
// reports position mode (status 3). False when the starts were not sent.
bool standInDrivesRun(ZorModule *xy, const GatewayRecorder &toSlaves, const QStringList &labels)
{
    const auto startsTo = [&] {
        QList<ZorMessage> starts;
        for (const ZorMessage &m : toSlaves.ofType(KM_DRIVE_START))
            if (m.isRequest() && labels.contains(m.recipient()))
                starts << m;
        return starts;
    };
    if (!QTest::qWaitFor([&] { return startsTo().size() >= labels.size(); }))
        return false;
    for (ZorMessage answer : startsTo()) {
        answer.setMsgState(KS_ANSWER);
        answer.setOrigin(answer.recipient());
        xy->masterIn(answer);
    }
    for (const QString &label : labels) {
        ZorMessage running(KM_STATUS, KS_INFO, 3);
        running.setOrigin(label);
        xy->masterIn(running);
    }
    return true;
}

// The module on two stand-in drives "a" and "b" with these stored
// properties, what it sends to them recorded, and what they answer.
struct StandInAxes
{
    TestDomModel model;
    ModulePtr xy;
    std::vector<ModulePtr> drives;
    std::vector<std::unique_ptr<MasterRecorder>> driveAnswers;
    MasterRecorder master;
    GatewayRecorder toSlaves;

    // Assigns the axes and starts positioning, both drives reporting that
    // they run; false when the module did not come to status 1.
    bool startPositioning(const QString &stored)
    {
        model.setXml(TestDomModel::projectXml({{QStringLiteral("drive_canopen"), QStringLiteral("a"), QString(), stored},
                                               {QStringLiteral("drive_canopen"), QStringLiteral("b"), QString(), stored},
                                               {QStringLiteral("xypos"), QStringLiteral("XY")}}));
        xy.reset(new ZorModXYPos);
        if (!xy->setupZorModule(model.moduleIndex(QStringLiteral("XY")), &model))
            return false;
        for (const char *label : {"a", "b"}) {
            drives.emplace_back(new StartStopModule);
            if (!drives.back()->setupZorModule(model.moduleIndex(QLatin1String(label)), &model))
                return false;
            driveAnswers.emplace_back(new MasterRecorder);
            driveAnswers.back()->attach(drives.back().get());
            xy->addSlave(drives.back().get());
        }
        master.attach(xy.get());
        QObject::connect(xy.get(), &ZorModule::masterOut, &toSlaves, &GatewayRecorder::record, Qt::DirectConnection);
        xy->start();
        requestTo(xy.get(), KM_ASSIGN_SLAVES);
        if (!QTest::qWaitFor([this] { return xy->property(QStringLiteral("DriveLabelY")) == QLatin1String("b"); }))
            return false;
        requestTo(xy.get(), KM_DRIVE_START);
        if (!QTest::qWaitFor([this] { return xy->status() == 1000; }))
            return false;
        if (!standInDrivesRun(xy.get(), toSlaves, {QStringLiteral("a"), QStringLiteral("b")}))
            return false;
        return QTest::qWaitFor([this] { return xy->status() == 1; });
    }

    // A report (or, in that state, an answer) of one drive.
    void fromDrive(const QString &label, int type, const QVariant &data, int state = KS_INFO)
    {
        ZorMessage m(type, state, data);
        m.setOrigin(label);
        xy->masterIn(m);
    }

    // The targets sent to one drive.
    QStringList targetsTo(const QString &label) const
    {
        QStringList texts;
        for (const ZorMessage &m : toSlaves.ofType(KM_SETPROPERTY))
            if (m.recipient() == label)
                texts << m.data().toString();
        return texts;
    }
};

} // namespace XYPosTesting

using namespace XYPosTesting;

class TestXYPos : public QObject
{
    Q_OBJECT

private slots:
    // Assignment by slave types in label order; a kept X is honoured, labels
    // that are no slaves are dropped, and without fitting slaves the answer
    // is ",,".
    void assignsSlaves_data()
    {
        QTest::addColumn<QStringList>("slaves");   // "type:label"
        QTest::addColumn<QString>("presetX");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("nameRequests");
        const QStringList both = {QStringLiteral("drive_canopen:a"), QStringLiteral("drive_canopen:b"),
                                  QStringLiteral("canusb:can")};
        QTest::newRow("in order") << both << QString() << QStringLiteral("a,b,can") << 3;
        QTest::newRow("kept X") << both << QStringLiteral("b") << QStringLiteral("b,a,can") << 3;
        QTest::newRow("X no slave") << both << QStringLiteral("gone") << QStringLiteral("a,b,can") << 3;
        QTest::newRow("none") << QStringList() << QStringLiteral("a") << QStringLiteral(",,") << 0;
        QTest::newRow("last interface wins")
            << QStringList({QStringLiteral("ethernet:e1"), QStringLiteral("canusb:e2"),
                            QStringLiteral("drive_canopen:x")})
            << QString() << QStringLiteral("x,,e2") << 3;
    }
    void assignsSlaves()
    {
        QFETCH(QStringList, slaves);
        QFETCH(QString, presetX);
        QFETCH(QString, answer);
        QFETCH(int, nameRequests);
        QList<QStringList> elements;
        for (const QString &s : slaves)
            elements << QStringList({s.section(QLatin1Char(':'), 0, 0), s.section(QLatin1Char(':'), 1)});
        elements << QStringList({QStringLiteral("xypos"), QStringLiteral("XY"), QString(),
                                 QStringLiteral("<properties><DriveLabelX>%1</DriveLabelX></properties>").arg(presetX)});
        TestDomModel model;
        model.setXml(TestDomModel::projectXml(elements));
        std::vector<ModulePtr> stubs;
        ModulePtr xy(new ZorModXYPos);
        QVERIFY(xy->setupZorModule(model.moduleIndex(QStringLiteral("XY")), &model));
        for (const QString &s : slaves) {
            stubs.emplace_back(new StartStopModule);
            QVERIFY(stubs.back()->setupZorModule(model.moduleIndex(s.section(QLatin1Char(':'), 1)), &model));
            xy->addSlave(stubs.back().get());
        }
        MasterRecorder master;
        master.attach(xy.get());
        GatewayRecorder toSlaves;
        connect(xy.get(), &ZorModule::masterOut, &toSlaves, &GatewayRecorder::record, Qt::DirectConnection);
        xy->start();
        const ZorMessage request = requestTo(xy.get(), KM_ASSIGN_SLAVES);
        QTRY_COMPARE(master.answerState(request), int(KS_ANSWER));
        for (const ZorMessage &m : master.all())
            if (m == request && m.msgState() == KS_ANSWER)
                QCOMPARE(m.data().toString(), answer);
        const QStringList labels = answer.split(QLatin1Char(','));
        QCOMPARE(xy->property(QStringLiteral("DriveLabelX")), labels.at(0));
        QCOMPARE(xy->property(QStringLiteral("DriveLabelY")), labels.at(1));
        QCOMPARE(xy->property(QStringLiteral("InterfaceLabel")), labels.at(2));
        // The requests to the slaves leave by a queue of their own, which the
        // answer to the master may overtake.
        QTRY_COMPARE(toSlaves.ofType(KM_GETPROPERTY).size(), nameRequests);
        QStringList names;
        for (const ZorMessage &m : toSlaves.ofType(KM_GETPROPERTY)) {
            QCOMPARE(m.recipient(), labels.at(2));
            names << m.data().toString();
        }
        QCOMPARE(names.size(), nameRequests);
        if (nameRequests)
            QCOMPARE(names, QStringList({QStringLiteral("SendSeqName0"), QStringLiteral("SendSeqName1"),
                                         QStringLiteral("SendSeqName2")}));
    }

    // A project that names no axes, its slaves all linked before the module
    // first looks: the axes are taken from them, so that a start reaches
    // each drive by its label and positioning begins once both run.
    void axesFromTheSlavesFirstSeen()
    {
        TestDomModel model;
        model.setXml(TestDomModel::projectXml({{QStringLiteral("drive_canopen"), QStringLiteral("a")},
                                               {QStringLiteral("drive_canopen"), QStringLiteral("b")},
                                               {QStringLiteral("xypos"), QStringLiteral("XY")}}));
        ModulePtr xy(new ZorModXYPos);
        QVERIFY(xy->setupZorModule(model.moduleIndex(QStringLiteral("XY")), &model));
        std::vector<ModulePtr> drives;
        for (const char *label : {"a", "b"}) {
            drives.emplace_back(new StartStopModule);
            QVERIFY(drives.back()->setupZorModule(model.moduleIndex(QLatin1String(label)), &model));
            xy->addSlave(drives.back().get());
        }
        MasterRecorder master;
        master.attach(xy.get());
        GatewayRecorder toSlaves;
        connect(xy.get(), &ZorModule::masterOut, &toSlaves, &GatewayRecorder::record, Qt::DirectConnection);
        xy->start();
        requestTo(xy.get(), KM_DRIVE_START);
        QTRY_COMPARE(toSlaves.ofType(KM_DRIVE_START).size(), 2);
        QStringList recipients;
        for (const ZorMessage &m : toSlaves.ofType(KM_DRIVE_START))
            recipients << m.recipient();
        QCOMPARE(recipients, QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        QVERIFY(standInDrivesRun(xy.get(), toSlaves, {QStringLiteral("a"), QStringLiteral("b")}));
        QTRY_COMPARE(xy->status(), 1);
    }

    // Only the names of sequences 0 to 2 become properties of the module.
    void takesSequenceNamesZeroToTwo()
    {
        TestDomModel model;
        model.setXml(TestDomModel::projectXml({{QStringLiteral("xypos"), QStringLiteral("XY")}}));
        ModulePtr xy(new ZorModXYPos);
        QVERIFY(xy->setupZorModule(model.moduleIndex(QStringLiteral("XY")), &model));
        xy->start();
        for (const char *text : {"SendSeqName1=Jump", "SendSeqName3=Never", "Other2=No"}) {
            ZorMessage answer(KM_GETPROPERTY, KS_ANSWER, QString::fromLatin1(text));
            answer.setOrigin(QStringLiteral("can"));
            xy->masterIn(answer);
        }
        QTRY_COMPARE(xy->property(QStringLiteral("SendSeqName1")), QStringLiteral("Jump"));
        QTest::qWait(50);
        QVERIFY(!xy->allPropertiesText().contains(QLatin1String("SendSeqName3")));
        QVERIFY(!xy->allPropertiesText().contains(QLatin1String("Other2")));
    }

    // Starting moves nothing: without a CAN interface the first actual
    // position of an axis becomes its target, and neither that nor the
    // drive's stored target ("TargetPosition" 0, whenever its answer comes)
    // is sent. A target the user then sets goes out once it stood still; a
    // drive that refuses it says why.
    void startMovesNothingUntilTheTargetChanges()
    {
        StandInAxes axes;
        QVERIFY(axes.startPositioning(QStringLiteral("<properties><TargetPosition>0</TargetPosition>"
                                                     "<TargetPositionMin>0</TargetPositionMin>"
                                                     "<TargetPositionMax>10</TargetPositionMax></properties>")));
        ZorModule *xy = axes.xy.get();
        axes.fromDrive(QStringLiteral("a"), KM_GET_ACTUAL_POSITION, 12.5);
        QTRY_COMPARE(xy->property(QStringLiteral("ActualX")), QStringLiteral("12.500"));
        QCOMPARE(xy->property(QStringLiteral("TargetX")), QStringLiteral("12.500"));
        // The stand-in drives have answered the property requests of
        // positioning (the stored target among them), and the module took
        // their limits.
        QTRY_VERIFY(axes.driveAnswers.at(0)->dataOf(KM_GETPROPERTY).contains(QStringLiteral("TargetPosition=0"))
                    && axes.driveAnswers.at(1)->dataOf(KM_GETPROPERTY).contains(QStringLiteral("TargetPositionMax=10")));
        QTRY_COMPARE(xy->property(QStringLiteral("MaxY")), QStringLiteral("10"));
        QTest::qWait(ZorModXYPos::SettleMs + 250);
        QCOMPARE(axes.targetsTo(QStringLiteral("a")), QStringList());
        QCOMPARE(axes.targetsTo(QStringLiteral("b")), QStringList());
        QVERIFY(axes.toSlaves.ofType(KM_DRIVE_GO_TO_TARGET).isEmpty());
        QCOMPARE(xy->property(QStringLiteral("TargetX")), QStringLiteral("12.500"));

        xy->slaveIn(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("TargetX=20.000")));
        QTRY_COMPARE_WITH_TIMEOUT(axes.targetsTo(QStringLiteral("a")), QStringList({"TargetPosition=20.000"}), 5000);
        QVERIFY(axes.targetsTo(QStringLiteral("b")).isEmpty());
        axes.fromDrive(QStringLiteral("a"), KM_DRIVE_GO_TO_TARGET, 1, KS_FAIL);
        QTRY_COMPARE(axes.master.dataOf(KM_LOGTEXT),
                     QStringList({"a: the move to 20.000 failed: it lies beyond the drive's limits 0 to 10"}));
        // Neither drive running any more: back to Idle.
        axes.fromDrive(QStringLiteral("a"), KM_STATUS, 2000);
        axes.fromDrive(QStringLiteral("b"), KM_STATUS, 0);
        QTRY_COMPARE(xy->status(), 0);
    }

    // A target the user sets before the axis has reported where it stands
    // is taken: it goes to the drive once it stood still, and neither the
    // drive's late position nor its stored target replaces it.
    void aTargetSetBeforeTheFirstPositionStands()
    {
        StandInAxes axes;
        QVERIFY(axes.startPositioning(QStringLiteral("<properties><TargetPosition>0</TargetPosition></properties>")));
        ZorModule *xy = axes.xy.get();
        xy->slaveIn(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("TargetX=20.000")));
        axes.fromDrive(QStringLiteral("a"), KM_GET_ACTUAL_POSITION, 12.5);
        QTRY_COMPARE(xy->property(QStringLiteral("ActualX")), QStringLiteral("12.500"));
        QTRY_COMPARE_WITH_TIMEOUT(axes.targetsTo(QStringLiteral("a")), QStringList({"TargetPosition=20.000"}), 5000);
        QCOMPARE(xy->property(QStringLiteral("TargetX")), QStringLiteral("20.000"));
        // The Y axis, untouched, still takes its drive's position.
        axes.fromDrive(QStringLiteral("b"), KM_GET_ACTUAL_POSITION, 4.25);
        QTRY_COMPARE(xy->property(QStringLiteral("TargetY")), QStringLiteral("4.250"));
        QVERIFY(axes.targetsTo(QStringLiteral("b")).isEmpty());
        requestTo(xy, KM_DRIVE_STOP);
        QTRY_COMPARE(xy->status(), 0);
    }


    // The axes follow the slaves as the project links and unlinks them; an
    // axis drive that goes while positioning stops it.
    void followsTheLiveSlaveMap()
    {
        TestDomModel model;
        model.setXml(TestDomModel::projectXml({{QStringLiteral("drive_canopen"), QStringLiteral("a")},
                                               {QStringLiteral("drive_canopen"), QStringLiteral("b")},
                                               {QStringLiteral("drive_canopen"), QStringLiteral("c")},
                                               {QStringLiteral("xypos"), QStringLiteral("XY")}}));
        ModulePtr xy(new ZorModXYPos);
        QVERIFY(xy->setupZorModule(model.moduleIndex(QStringLiteral("XY")), &model));
        std::vector<ModulePtr> drives;
        for (const char *label : {"a", "b", "c"}) {
            drives.emplace_back(new StartStopModule);
            QVERIFY(drives.back()->setupZorModule(model.moduleIndex(QLatin1String(label)), &model));
        }
        xy->addSlave(drives.at(0).get());
        xy->addSlave(drives.at(1).get());
        MasterRecorder master;
        master.attach(xy.get());
        GatewayRecorder toSlaves;
        connect(xy.get(), &ZorModule::masterOut, &toSlaves, &GatewayRecorder::record, Qt::DirectConnection);
        xy->start();
        requestTo(xy.get(), KM_ASSIGN_SLAVES);
        QTRY_COMPARE(xy->property(QStringLiteral("DriveLabelY")), QStringLiteral("b"));

        // Unlinked in Idle: the panel hears of the empty axis.
        QVERIFY(xy->removeSlave(QStringLiteral("b")));
        QTRY_COMPARE(xy->property(QStringLiteral("DriveLabelY")), QString());
        QTRY_VERIFY(master.dataOf(KM_SETPROPERTY).contains(QStringLiteral("DriveLabelY=")));
        QVERIFY(xy->addSlave(drives.at(2).get()));
        QTRY_COMPARE(xy->property(QStringLiteral("DriveLabelY")), QStringLiteral("c"));
        QCOMPARE(xy->property(QStringLiteral("DriveLabelX")), QStringLiteral("a"));

        // Unlinked while positioning: the drives are stopped, and why is said.
        requestTo(xy.get(), KM_DRIVE_START);
        QVERIFY(standInDrivesRun(xy.get(), toSlaves, {QStringLiteral("a"), QStringLiteral("c")}));
        QTRY_COMPARE(xy->status(), 1);
        const int stopsBefore = toSlaves.ofType(KM_DRIVE_STOP).size();
        QVERIFY(xy->removeSlave(QStringLiteral("a")));
        QTRY_COMPARE(xy->status(), 0);
        QTRY_VERIFY(toSlaves.ofType(KM_DRIVE_STOP).size() > stopsBefore);
        QCOMPARE(xy->property(QStringLiteral("DriveLabelX")), QString());
        QCOMPARE(xy->property(QStringLiteral("DriveLabelY")), QStringLiteral("c"));
        QTRY_COMPARE(master.dataOf(KM_LOGTEXT),
                     QStringList({QStringLiteral("An axis drive is no longer linked: positioning stopped.")}));
    }

    // Two drives on the bus: positioning starts once both run, reads the
    // drives' limits, sends a changed target once it stood still for 750 ms,
    // and the actual positions follow the drives.
    void positionsTwoDrivesOnTheBus()
    {
        DrivePairRig rig;
        QVERIFY2(rig.start(new ZorModXYPos, QStringLiteral("xypos"), QString(), true),
                 qPrintable(rig.sim.errorString()));
        rig.startModule();
        const ZorMessage assign(KM_ASSIGN_SLAVES, KS_REQUEST);
        rig.send(assign);
        QVERIFY(rig.waitUntil([&] {
            for (const ZorMessage &m : rig.fromModule.messages())
                if (m == assign && m.msgState() == KS_ANSWER)
                    return m.data().toString() == QLatin1String("DriveA,DriveB,CAN1");
            return false;
        }));
        // Requests to the slaves and answers to the master leave the module
        // by two queues of their own: the answer may be seen first.
        QVERIFY(rig.waitUntil([&] { return xySentTo(rig, KM_GETPROPERTY, QStringLiteral("CAN1")).size() >= 3; }));
        QCOMPARE(xySentTo(rig, KM_GETPROPERTY, QStringLiteral("CAN1")),
                 QStringList({QStringLiteral("SendSeqName0"), QStringLiteral("SendSeqName1"),
                              QStringLiteral("SendSeqName2")}));

        rig.send(ZorMessage(KM_DRIVE_START, KS_REQUEST));
        QVERIFY(rig.waitUntil([&] { return rig.module()->status() == 1; }, 30000));
        QCOMPARE(xySentTo(rig, KM_DRIVE_START, QStringLiteral("DriveA")).size(), 1);
        QCOMPARE(xySentTo(rig, KM_DRIVE_START, QStringLiteral("DriveB")).size(), 1);
        // Entering positioning asks every slave for its mode, position and
        // limits; the drives' limits become the area's.
        QStringList asked;
        QVERIFY(rig.waitUntil([&] {
            asked.clear();
            for (const auto &entry : rig.sentToDrives(KM_GETPROPERTY))
                if (!entry.second.hasRecipient())
                    asked << entry.second.data().toString();
            return asked.size() >= 3;
        }));
        QCOMPARE(asked, QStringList({QStringLiteral("TargetPosition"), QStringLiteral("TargetPositionMin"),
                                     QStringLiteral("TargetPositionMax")}));
        QVERIFY(rig.waitUntil([&] {
            return xyNotice(rig.fromModule, QStringLiteral("MinX")) == QLatin1String("-2047")
                   && xyNotice(rig.fromModule, QStringLiteral("MaxY")) == QLatin1String("2047");
        }));
        // The actual positions become the targets (the interface runs);
        // nothing is sent for them.
        QVERIFY(rig.waitUntil([&] {
            return xyNotice(rig.fromModule, QStringLiteral("ActualX")) == QLatin1String("0.000")
                   && xyNotice(rig.fromModule, QStringLiteral("TargetY")) == QLatin1String("0.000");
        }));

        QElapsedTimer still;
        for (const char *x : {"0.300", "0.600", "1.000"}) {
            rig.send(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("TargetX=") + QLatin1String(x)));
            still.start();
            QTest::qWait(100);
        }
        rig.send(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("TargetY=0.500")));
        QVERIFY(rig.waitUntil([&] { return xySentTo(rig, KM_SETPROPERTY, QStringLiteral("DriveA")).size() == 1; }));
        QVERIFY2(still.elapsed() >= 750, "the target was sent before it stood still");
        QCOMPARE(xySentTo(rig, KM_SETPROPERTY, QStringLiteral("DriveA")), QStringList({"TargetPosition=1.000"}));
        QCOMPARE(xySentTo(rig, KM_DRIVE_GO_TO_TARGET, QStringLiteral("DriveA")), QStringList({"1"}));
        QVERIFY(rig.waitUntil([&] { return xySentTo(rig, KM_SETPROPERTY, QStringLiteral("DriveB")).size() == 1; }));
        QCOMPARE(xySentTo(rig, KM_SETPROPERTY, QStringLiteral("DriveB")), QStringList({"TargetPosition=0.500"}));
        QVERIFY(!rig.fromModule.ofType(KM_NEW_POSITION_RUN).isEmpty());

        // The drives move there, and the actual positions follow.
        QVERIFY(rig.waitUntil([&] {
            return rig.driveState(2).value(QStringLiteral("pos")) == QLatin1String("4096")
                   && rig.driveState(3).value(QStringLiteral("pos")) == QLatin1String("2048");
        }));
        QVERIFY(rig.waitUntil([&] {
            return xyNotice(rig.fromModule, QStringLiteral("ActualX")) == QLatin1String("1.000")
                   && xyNotice(rig.fromModule, QStringLiteral("ActualY")) == QLatin1String("0.500");
        }));
        QTest::qWait(900);
        QCOMPARE(xySentTo(rig, KM_SETPROPERTY, QStringLiteral("DriveA")).size(), 1);

        // Sequence commands go on to the slaves unless their data is a plain
        // number other than 0, 1 or 2 (the panel's "n,parameter1=p" counts
        // as 0).
        rig.send(ZorMessage(KM_PLAYERCMD_PLAY, KS_REQUEST, QStringLiteral("1,parameter1=40")));
        rig.send(ZorMessage(KM_PLAYERCMD_PLAY, KS_REQUEST, QStringLiteral("5")));
        rig.send(ZorMessage(KM_PLAYERCMD_STOP, KS_REQUEST));
        QVERIFY(rig.waitUntil([&] { return !rig.sentToDrives(KM_PLAYERCMD_STOP).isEmpty(); }));
        const auto plays = rig.sentToDrives(KM_PLAYERCMD_PLAY);
        QCOMPARE(plays.size(), 1);
        QCOMPARE(plays.first().second.data().toString(), QStringLiteral("1,parameter1=40"));

        rig.send(ZorMessage(KM_DRIVE_STOP, KS_REQUEST));
        QVERIFY(rig.waitUntil([&] {
            return rig.module()->status() == 0 && !rig.sentToDrives(KM_DRIVE_STOP).isEmpty();
        }));
    }

    // Positioning started again with the drives away from 0: the cross and
    // the targets start at the drives' actual positions (nothing is sent),
    // and the first cursor step moves from there by one step (1/200 of the
    // range), through the panel as a user works it.
    void restartStartsAtTheDrivesPositions()
    {
        DrivePairRig rig;
        QVERIFY2(rig.start(new ZorModXYPos, QStringLiteral("xypos"), QString(), true),
                 qPrintable(rig.sim.errorString()));
        rig.startModule();
        ZorContentXYPos panel;
        connect(&panel, &ZorPanel::msgOut, rig.module(), &ZorModule::slaveIn);
        connect(rig.module(), &ZorModule::slaveOut, &panel, &ZorPanel::msgIn);
        QVERIFY(panel.setupZorPanel(rig.model.moduleIndex(QStringLiteral("Under")), &rig.model));
        auto *start = panel.findChild<QPushButton *>(QStringLiteral("pushButtonStart"));
        const auto notices = [&rig](const QString &name) {
            int n = 0;
            for (const ZorMessage &m : rig.fromModule.ofType(KM_SETPROPERTY))
                n += m.msgState() == KS_INFO && m.data().toString().startsWith(name + QLatin1Char('='));
            return n;
        };
        QVERIFY(rig.waitUntil([&] { return xyNotice(rig.fromModule, QStringLiteral("DriveLabelY")) == "DriveB"; }));

        start->click();
        QVERIFY(rig.waitUntil([&] { return rig.module()->status() == 1; }, 30000));
        // Both axes know where they stand before the user moves them.
        QVERIFY(rig.waitUntil([&] {
            return xyNotice(rig.fromModule, QStringLiteral("ActualX")) == "0.000"
                   && xyNotice(rig.fromModule, QStringLiteral("ActualY")) == "0.000";
        }));
        rig.send(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("TargetX=46.193")));
        rig.send(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("TargetY=54.772")));
        QVERIFY(rig.waitUntil([&] {
            return xyNotice(rig.fromModule, QStringLiteral("ActualX")) == "46.193"
                   && xyNotice(rig.fromModule, QStringLiteral("ActualY")) == "54.772";
        }, 30000));
        panel.findChild<QPushButton *>(QStringLiteral("pushButtonStop"))->click();
        QVERIFY(rig.waitUntil([&] {
            return rig.module()->status() == 0 && rig.drive(0)->status() == 0 && rig.drive(1)->status() == 0;
        }));

        const int sentX = xySentTo(rig, KM_SETPROPERTY, QStringLiteral("DriveA")).size();
        const int actualsX = notices(QStringLiteral("ActualX"));
        const int actualsY = notices(QStringLiteral("ActualY"));
        start->click();
        QVERIFY(rig.waitUntil([&] {
            return rig.module()->status() == 1 && notices(QStringLiteral("ActualX")) > actualsX
                   && notices(QStringLiteral("ActualY")) > actualsY;
        }, 30000));
        QTest::qWait(ZorModXYPos::SettleMs + 250);
        QCOMPARE(xyNotice(rig.fromModule, QStringLiteral("TargetX")), QStringLiteral("46.193"));
        QCOMPARE(xyNotice(rig.fromModule, QStringLiteral("TargetY")), QStringLiteral("54.772"));
        QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("labelTargetX"))->text(), QStringLiteral("X = 46.193"));
        QCOMPARE(xySentTo(rig, KM_SETPROPERTY, QStringLiteral("DriveA")).size(), sentX);

        // One step right: 1/200 of the range -2047..2047.
        auto *right = panel.findChild<QToolButton *>(QStringLiteral("toolButtonRight"));
        QVERIFY(rig.waitUntil([right] { return right->isEnabled(); }));
        right->click();
        QVERIFY(rig.waitUntil([&] { return xySentTo(rig, KM_SETPROPERTY, QStringLiteral("DriveA")).size() > sentX; }));
        QCOMPARE(xySentTo(rig, KM_SETPROPERTY, QStringLiteral("DriveA")).mid(sentX),
                 QStringList({QStringLiteral("TargetPosition=66.663")}));
        rig.send(ZorMessage(KM_DRIVE_STOP, KS_REQUEST));
        QVERIFY(rig.waitUntil([&] { return rig.module()->status() == 0; }));
    }

    // The panel shows an axis' actual position as the drive's own only
    // while the drive's node answers the polls that read it, by the drive
    // module's reports the module passes on: the X drive's node falls
    // silent, and its position is greyed "No answer since" the time of its
    // last answer within a poll's time-out, the marker with it, while Y
    // stays current; the node answers again, and X is current again.
    void aSilentDrivesPositionIsGreyed()
    {
        DrivePairRig rig;
        QVERIFY2(rig.start(new ZorModXYPos, QStringLiteral("xypos"), QString(), true),
                 qPrintable(rig.sim.errorString()));
        rig.startModule();
        ZorContentXYPos panel;
        connect(&panel, &ZorPanel::msgOut, rig.module(), &ZorModule::slaveIn);
        connect(rig.module(), &ZorModule::slaveOut, &panel, &ZorPanel::msgIn);
        QVERIFY(panel.setupZorPanel(rig.model.moduleIndex(QStringLiteral("Under")), &rig.model));
        panel.show();
        QVERIFY(rig.waitUntil([&] { return xyNotice(rig.fromModule, QStringLiteral("DriveLabelY")) == "DriveB"; }));
        auto *x = panel.findChild<QLabel *>(QStringLiteral("labelActualX"));
        auto *y = panel.findChild<QLabel *>(QStringLiteral("labelActualY"));
        auto *note = panel.findChild<QLabel *>(QStringLiteral("labelActualNote"));
        const auto greyed = [](QLabel *label) { return label->styleSheet().contains(QLatin1String("color")); };

        panel.findChild<QPushButton *>(QStringLiteral("pushButtonStart"))->click();
        QVERIFY(rig.waitUntil([&] { return rig.module()->status() == 1; }, 30000));
        QVERIFY2(rig.waitUntil([&] { return panel.isActualCurrent(true) && panel.isActualCurrent(false); }, 30000),
                 qPrintable(note->text()));
        QVERIFY(!greyed(x) && !greyed(y) && note->isHidden());

        QVERIFY(rig.sim.command("NODE SET 2 silent=1"));
        QElapsedTimer silence;
        silence.start();
        const QTime lastAnswer = QTime::currentTime();
        QVERIFY2(rig.waitUntil([&] { return greyed(x); }, 20000), qPrintable(note->text()));
        qInfo("xy_actual_greyed_after_silence: %lld ms", silence.elapsed());
        QVERIFY2(x->toolTip().startsWith("No answer since "), qPrintable(x->toolTip()));
        const QTime noted = QTime::fromString(x->toolTip().mid(16), "hh:mm:ss");
        QVERIFY2(noted.isValid() && qAbs(noted.secsTo(lastAnswer)) <= 2, qPrintable(x->toolTip()));
        QVERIFY(note->isVisibleTo(&panel));
        QCOMPARE(note->text(), "Actual X: " + x->toolTip());
        QVERIFY(!greyed(y));
        QCOMPARE(panel.actualMarker()->pen().color(), ZorObjEditModel::NotCurrentColour);

        QVERIFY(rig.sim.command("NODE SET 2 silent=0"));
        QVERIFY2(rig.waitUntil([&] { return !greyed(x); }, 30000), qPrintable(note->text()));
        QVERIFY(note->isHidden());
        QCOMPARE(panel.actualMarker()->pen().color(), QColor(Qt::black));
        rig.send(ZorMessage(KM_DRIVE_STOP, KS_REQUEST));
        QVERIFY(rig.waitUntil([&] { return rig.module()->status() == 0; }));
    }

    // A drive's report of the run a stop ended can reach the module after
    // the stop (it passes another queue than the master's requests): a
    // start that finds it is not thereby running. The positioning begins
    // once both drives have answered the new start, and nothing stops them.
    void aLateReportOfTheLastRunStartsNothing()
    {
        DrivePairRig rig;
        QVERIFY2(rig.start(new ZorModXYPos, QStringLiteral("xypos"), QString(), true),
                 qPrintable(rig.sim.errorString()));
        rig.startModule();
        QVERIFY(rig.waitUntil([&] { return xyNotice(rig.fromModule, QStringLiteral("DriveLabelY")) == "DriveB"; }));
        // Reports of position mode (status 3) from both axes, as the run
        // before sent them, taken while the module is idle.
        for (const char *label : {"DriveA", "DriveB"}) {
            ZorMessage report(KM_STATUS, KS_INFO, 3);
            report.setOrigin(QLatin1String(label));
            rig.module()->masterIn(report);
        }
        const auto passedUp = [&rig] {
            int n = 0;
            for (const ZorMessage &m : rig.fromModule.ofType(KM_STATUS))
                n += m.msgState() == KS_INFO && m.data().toInt() == 3;
            return n;
        };
        QVERIFY(rig.waitUntil([&] { return passedUp() == 2; }));

        rig.send(ZorMessage(KM_DRIVE_START, KS_REQUEST));
        QVERIFY(rig.waitUntil([&] {
            const auto running = [](int status) { return status >= 1 && status <= 999; };
            return rig.module()->status() == 1 && running(rig.drive(0)->status()) && running(rig.drive(1)->status());
        }, 30000));
        QVERIFY(rig.sentToDrives(KM_DRIVE_STOP).isEmpty());
        rig.send(ZorMessage(KM_DRIVE_STOP, KS_REQUEST));
        QVERIFY(rig.waitUntil([&] { return rig.module()->status() == 0; }));
    }
};

ZOR_TEST(TestXYPos)
#include "tst_xypos.moc"
