// Module input queues, the generic requests answered by the base, the
// recipient filter, the out-lists and the sniffer.
#include "zortest.h"
#include "testdommodel.h"
#include "testmodule.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

namespace {
using ModulePtr = std::unique_ptr<TestModule, ZorModuleDeleter>;

// Returns a blank message when the spy caught nothing, so a failed expectation fails a comparison
// instead of indexing an empty list.
ZorMessage firstMessage(const QSignalSpy &spy)
{
    return spy.isEmpty() ? ZorMessage() : spy.first().first().value<ZorMessage>();
}
}

class TestModuleQueues : public QObject
{
    Q_OBJECT
private slots:
    void fullQueueFailsRequestsAndDropsNotices_data()
    {
        QTest::addColumn<bool>("fromMaster");
        QTest::newRow("queue 1, from the master") << true;
        QTest::newRow("queue 0, from the slaves") << false;
    }

    // The same check runs for the master-side queue and the slave-side queue; a bounced message
    // goes back the way it came.
    void fullQueueFailsRequestsAndDropsNotices()
    {
        QFETCH(bool, fromMaster);
        // Not started: the states never take anything from the queues.
        TestModule m(QStringLiteral("M1"), QStringLiteral("testmodule"));
        // A message from the master is bounced through slaveOut, one from the slaves through
        // masterOut.
        QSignalSpy back(&m, fromMaster ? &ZorModule::slaveOut : &ZorModule::masterOut);
        auto deliver = [&](const ZorMessage &msg) {
            if (fromMaster)
                m.slaveIn(msg);
            else
                m.masterIn(msg);
        };
        const int queue = fromMaster ? ZorModule::FromMaster : ZorModule::FromSlaves;
        // 512 requests fill the queue exactly, and none of them is bounced.
        for (int i = 0; i < 512; ++i)
            deliver(ZorMessage(KM_START, KS_REQUEST, i));
        QCOMPARE(back.count(), 0);
        QCOMPARE(m.queuedCount(queue), 512);

        const ZorMessage overflow(KM_START, KS_REQUEST, QStringLiteral("payload 513"));
        deliver(overflow);
        QCOMPARE(back.count(), 1);
        const ZorMessage failed = firstMessage(back);
        // The 513th request comes back with the same id, in state KS_FAIL, with its payload
        // unchanged.
        QVERIFY(failed == overflow);
        QCOMPARE(failed.msgState(), int(KS_FAIL));
        QCOMPARE(failed.data().toString(), QStringLiteral("payload 513"));

        // A notice that does not fit is dropped silently: no reply goes back and the queue count
        // stays 512.
        deliver(ZorMessage(KM_LOGTEXT, KS_INFO, QStringLiteral("dropped")));
        QCOMPARE(back.count(), 1);
        QCOMPARE(m.queuedCount(queue), 512);

        ZorMessage first;
        QVERIFY(m.getMessage(queue, first));
        QCOMPARE(first.data().toInt(), 0);   // FIFO
        // An index that names no queue makes getMessage return false.
        QVERIFY(!m.getMessage(7, first));
    }

    void whoAmIIsAnsweredAndAlsoQueued()
    {
        TestDomModel model;
        model.setXml(TestDomModel::projectXml({{"canusb", "CAN1", "USB adapter"}}));
        TestModule m;
        QVERIFY(m.setupZorModule(model.moduleIndex("CAN1"), &model));
        QSignalSpy toMaster(&m, &ZorModule::slaveOut);
        const ZorMessage request(KM_WHOAMI, KS_REQUEST);
        m.slaveIn(request);
        QCOMPARE(toMaster.count(), 1);
        // The base answers the request at once with type, label and description separated by
        // newlines.
        const ZorMessage answer = firstMessage(toMaster);
        QVERIFY(answer == request);
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QCOMPARE(answer.data().toString(), QStringLiteral("canusb\nCAN1\nUSB adapter"));
        ZorMessage queued;
        QVERIFY(m.getMessage(ZorModule::FromMaster, queued));
        // The queued copy is the answered one, in state KS_ANSWER, so the module's own states see
        // the answer too.
        QCOMPARE(queued.msgState(), int(KS_ANSWER));

        // From a slave it is answered towards the slaves and not queued.
        QSignalSpy toSlaves(&m, &ZorModule::masterOut);
        m.masterIn(ZorMessage(KM_WHOAMI, KS_REQUEST));
        QCOMPARE(toSlaves.count(), 1);
        // The request from a slave is answered towards the slaves and nothing is added to the
        // slave-side queue.
        QCOMPARE(m.queuedCount(ZorModule::FromSlaves), 0);
    }

    void genericRequests_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QVariant>("data");
        QTest::addColumn<QVariant>("answer");
        // Answers to property requests carry the module's label as origin; the set request,
        // status, info text and sniffer answers carry none.
        QTest::addColumn<QString>("origin");
        QTest::newRow("set property with '=' in the value")
            << int(KM_SETPROPERTY) << QVariant("TargetPos [mm]=10=20") << QVariant("TargetPos=10=20") << "";
        QTest::newRow("get property by display name")
            << int(KM_GETPROPERTY) << QVariant("Port [name]") << QVariant("Port=sim") << "M1";
        QTest::newRow("get unknown property")
            << int(KM_GETPROPERTY) << QVariant("Nothing") << QVariant("Nothing=") << "M1";
        QTest::newRow("all properties, display names, key order")
            << int(KM_GETALLPROPERTIES) << QVariant() << QVariant("Port [name]=sim\nSpeed=5") << "M1";
        QTest::newRow("status") << int(KM_STATUS) << QVariant() << QVariant(3) << "";
        QTest::newRow("info text") << int(KM_INFOTEXT) << QVariant() << QVariant("ready") << "";
        QTest::newRow("sniffer set") << int(KM_SNIFFER_SET) << QVariant(1) << QVariant(1) << "";
    }

    void genericRequests()
    {
        QFETCH(int, type);
        QFETCH(QVariant, data);
        QFETCH(QVariant, answer);
        QFETCH(QString, origin);
        TestModule m(QStringLiteral("M1"), QStringLiteral("testmodule"));
        m.setProperty(QStringLiteral("Port [name]"), QStringLiteral("sim"), false);
        m.setProperty(QStringLiteral("Speed"), QStringLiteral("5"), false);
        m.setStatus(3);
        m.setStatusText(QStringLiteral("ready"));
        QSignalSpy toMaster(&m, &ZorModule::slaveOut);
        // Each generic request is answered with exactly one message.
        m.slaveIn(ZorMessage(type, KS_REQUEST, data));
        QCOMPARE(toMaster.count(), 1);
        const ZorMessage reply = firstMessage(toMaster);
        QCOMPARE(reply.msgState(), int(KS_ANSWER));
        QCOMPARE(reply.data().toString(), answer.toString());
        QCOMPARE(reply.origin(), origin);
    }

    void onlyRequestsAreGeneric()
    {
        TestModule m(QStringLiteral("M1"), QStringLiteral("testmodule"));
        QSignalSpy toMaster(&m, &ZorModule::slaveOut);
        // An answer or a notice of a generic type is neither answered by the base nor applied;
        // both go to the queue untouched, and Port stays empty.
        m.slaveIn(ZorMessage(KM_WHOAMI, KS_ANSWER, QStringLiteral("someone else's")));
        m.slaveIn(ZorMessage(KM_SETPROPERTY, KS_INFO, QStringLiteral("Port=x")));
        QCOMPARE(toMaster.count(), 0);
        QCOMPARE(m.queuedCount(ZorModule::FromMaster), 2);
        QCOMPARE(m.property(QStringLiteral("Port")), QString());
    }

    void recipientFilter_data()
    {
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<bool>("via");
        QTest::addColumn<bool>("kept");
        // A recipient naming another module drops the message before it is queued.
        QTest::newRow("other label") << "node1" << false << false;
        QTest::newRow("own label") << "node2" << false << true;
        QTest::newRow("own type") << "drive_canopen" << false << true;
        QTest::newRow("no recipient") << "" << false << true;
        QTest::newRow("via: slave's label") << "CAN1" << true << true;
        QTest::newRow("via: slave's type") << "canusb" << true << true;
        // Without the via fields, the slave's label is just another module's label and the message
        // is dropped.
        QTest::newRow("not via: slave's label") << "CAN1" << false << false;
    }

    void recipientFilter()
    {
        QFETCH(QString, recipient);
        QFETCH(bool, via);
        QFETCH(bool, kept);
        struct ViaModule : TestModule {
            using TestModule::TestModule;
            // makeVia gives the module a slave labelled CAN1 of type canusb; recipients naming
            // that slave are then kept.
            void makeVia() { isVia = true; viaSlaveLabel = "CAN1"; viaSlaveType = "canusb"; }
        } m(QStringLiteral("node2"), QStringLiteral("drive_canopen"));
        if (via)
            m.makeVia();
        ZorMessage message(KM_START, KS_REQUEST);
        message.setRecipient(recipient);
        m.slaveIn(message);
        QCOMPARE(m.queuedCount(ZorModule::FromMaster), kept ? 1 : 0);
    }

    // A state that waits inside its cycle for what its queues bring (a
    // script waiting for an answer) sleeps until something arrives: a
    // message that came before the wait ends it at once, one that comes
    // meanwhile from another thread wakes it, and so does a stop.
    void waitingForInputWakesWhenSomethingArrives()
    {
        ModulePtr m(new TestModule(QStringLiteral("M1"), QStringLiteral("test")));
        // With nothing queued, the wait times out after 20 ms and returns false.
        QVERIFY(!m->waitForWakeup(20));
        m->masterIn(ZorMessage(KM_STATUS, KS_INFO, 1));
        // A message queued before the wait ends it at once; 60000 is only an upper bound.
        QVERIFY(m->waitForWakeup(60000));
        QVERIFY(!m->waitForWakeup(20));   // taken

        // The message arrives from another thread 30 ms into the wait and must wake it.
        std::thread slave([&m] {
            QThread::msleep(30);
            m->masterIn(ZorMessage(KM_STATUS, KS_INFO, 2));
        });
        QVERIFY(m->waitForWakeup(60000));
        slave.join();
        // Both messages are still queued: waking does not take them out of the queue.
        QCOMPARE(m->queuedCount(ZorModule::FromSlaves), 2);

        std::thread stopper([&m] {
            QThread::msleep(30);
            // A stop request from another thread also wakes the wait.
            m->requestStop();
        });
        QVERIFY(m->waitForWakeup(60000));
        stopper.join();
    }

    void outListsAreSentInOrderByTheHostThread()
    {
        ModulePtr m(new TestModule(QStringLiteral("M1"), QStringLiteral("testmodule")));
        m->period = 0;
        MessageRecorder master, slaves, app;
        connect(m.get(), &ZorModule::slaveOut, &master, &MessageRecorder::record);
        connect(m.get(), &ZorModule::masterOut, &slaves, &MessageRecorder::record);
        connect(m.get(), &ZorModule::appControlOut, &app, &MessageRecorder::record);
        m->onCycle = [](ZorModStates::Top &state) {
            TestModule *tm = static_cast<TestModule *>(state.module());
            if (tm->cycles() != 1)
                return;
            for (int i = 0; i < 100; ++i)
                state.sendToMaster(ZorMessage(KM_LOGTEXT, KS_INFO, i));
            state.sendToSlaves(ZorMessage(KM_START, KS_REQUEST));
            // Application control and dialog messages sent towards the slaves go out through
            // appControlOut, not masterOut.
            state.sendToSlaves(ZorMessage(KM_APPLICATION_CONTROL, KS_REQUEST, "removemodule,,,x"));
            state.sendToSlaves(ZorMessage(KM_DIALOG, KS_REQUEST));
        };
        m->start();
        QTRY_COMPARE(master.count(KM_LOGTEXT), 100);
        // QTRY_COMPARE lets this thread's event loop run, because the host thread hands the
        // out-lists on.
        QTRY_COMPARE(app.messages().size(), 2);
        const QList<ZorMessage> logs = master.ofType(KM_LOGTEXT);
        for (int i = 0; i < logs.size(); ++i) {
            QCOMPARE(logs.at(i).data().toInt(), i);
            QCOMPARE(logs.at(i).origin(), QStringLiteral("M1"));
        }
        QCOMPARE(slaves.messages().size(), 1);
        QCOMPARE(slaves.messages().first().msgType(), int(KM_START));
        QCOMPARE(app.messages().at(0).msgType(), int(KM_APPLICATION_CONTROL));
        QCOMPARE(app.messages().at(1).msgType(), int(KM_DIALOG));
    }

    // A module that holds the way down keeps what waits there, in order,
    // until it resumes; messages posted ahead go before the waiting ones,
    // also before those of a drain that was held in the middle.
    void aHeldWayDownKeepsOrderAndLetsFirstOnesAhead()
    {
        ModulePtr m(new TestModule(QStringLiteral("M1"), QStringLiteral("testmodule")));
        m->period = 0;
        MessageRecorder slaves;
        connect(m.get(), &ZorModule::masterOut, &slaves, &MessageRecorder::record);
        int holdFrom = 2;
        // The hold starts once two messages have been delivered, so the drain stops after them.
        m->holds = [&] { return slaves.messages().size() >= holdFrom; };
        m->onCycle = [](ZorModStates::Top &state) {
            if (static_cast<TestModule *>(state.module())->cycles() == 1)
                for (int i = 0; i < 5; ++i)
                    state.sendToSlaves(ZorMessage(KM_START, KS_REQUEST, i));
        };
        m->start();
        // Three of the five messages from the cycle are left waiting.
        QTRY_COMPARE(m->outgoingCount(ZorModule::ToSlaves), 3);
        QCOMPARE(slaves.messages().size(), 2);
        // With the ahead flag, messages go before the waiting ones, in the order they are posted.
        m->postOut(ZorModule::ToSlaves, ZorMessage(KM_STOP, KS_REQUEST, 10), true);
        m->postOut(ZorModule::ToSlaves, ZorMessage(KM_STOP, KS_REQUEST, 11), true);
        // Without the flag the message goes after the waiting ones.
        m->postOut(ZorModule::ToSlaves, ZorMessage(KM_STOP, KS_REQUEST, 12));
        QCOMPARE(m->outgoingCount(ZorModule::ToSlaves), 6);
        QCOMPARE(slaves.messages().size(), 2);
        // The hold is lifted before resumeDownward restarts the drain, or the drain would stop
        // again.
        holdFrom = 1000;
        m->resumeDownward();
        QTRY_COMPARE(slaves.messages().size(), 8);
        QList<int> order;
        for (const ZorMessage &message : slaves.messages())
            order << message.data().toInt();
        // Traced: 0 and 1 were delivered before the hold, 10 and 11 were posted ahead, then the
        // waiting 2, 3 and 4 follow, and 12 comes last.
        QCOMPARE(order, QList<int>({0, 1, 10, 11, 2, 3, 4, 12}));
    }

    // A module with a frame backlog keeps at most that many received frames
    // waiting for the host thread and counts the rest; answers to the
    // master's transmit requests and other messages all go out, in order,
    // also when they take several drains.
    void framesBeyondTheBacklogAreDroppedAndCounted()
    {
        ModulePtr m(new TestModule(QStringLiteral("CAN1"), QStringLiteral("canusb")));
        m->period = 0;
        // At most 100 received frames wait for the host thread in each direction; frames beyond
        // that are dropped and counted.
        m->frameLimit = 100;
        MessageRecorder master, slaves;
        connect(m.get(), &ZorModule::slaveOut, &master, &MessageRecorder::record);
        connect(m.get(), &ZorModule::masterOut, &slaves, &MessageRecorder::record);
        const QByteArray record(16, '\0');
        std::atomic<bool> sent{false};
        m->onCycle = [&](ZorModStates::Top &state) {
            if (static_cast<TestModule *>(state.module())->cycles() != 1)
                return;
            for (int i = 0; i < 1000; ++i) {
                // Frames towards the slaves alternate between KS_ANSWER and KS_INFO; both count
                // against the backlog.
                state.sendToSlaves(ZorMessage(KM_CAN_FRAME, i % 2 ? KS_INFO : KS_ANSWER, record));
                state.sendToMaster(ZorMessage(KM_CAN_FRAME, KS_INFO, record));
            }
            for (int i = 0; i < 1000; ++i)
                state.sendToMaster(ZorMessage(KM_LOGTEXT, KS_INFO, i));
            // This answer towards the master passes beyond the backlog, so the master gets 100 + 1
            // frames.
            state.sendToMaster(ZorMessage(KM_CAN_FRAME, KS_ANSWER, record));
            state.sendToSlaves(ZorMessage(KM_START, KS_REQUEST));
            sent = true;
        };
        m->start();
        // This thread is the module host: nothing is handed on while it waits.
        QDeadlineTimer deadline(10000);
        while (!sent && !deadline.hasExpired())
            QThread::msleep(5);
        QVERIFY(sent);
        QTRY_COMPARE(slaves.count(KM_START), 1);
        QTRY_COMPARE(master.count(KM_LOGTEXT), 1000);
        QCOMPARE(slaves.count(KM_CAN_FRAME), 100);
        QCOMPARE(master.count(KM_CAN_FRAME), 100 + 1);
        QCOMPARE(master.ofType(KM_CAN_FRAME).last().msgState(), int(KS_ANSWER));
        // 900 frames are dropped in each of the two directions, 1800 in all.
        QCOMPARE(m->droppedFrames(), quint64(900 + 900));
        const QList<ZorMessage> logs = master.ofType(KM_LOGTEXT);
        for (int i = 0; i < logs.size(); ++i)
            QCOMPARE(logs.at(i).data().toInt(), i);
    }

    // A received frame goes to the master and to the slaves as copies of
    // one message: dropped on both ways, and again in a master's full
    // queue, it counts once, so the count never exceeds the frames.
    void aFrameDroppedForSeveralPeersCountsOnce()
    {
        ModulePtr m(new TestModule(QStringLiteral("CAN1"), QStringLiteral("canusb")));
        ModulePtr gateway(new TestModule(QStringLiteral("GW1"), QStringLiteral("canopen_gateway")));
        m->period = 0;
        m->frameLimit = 100;
        MessageRecorder slaves;
        connect(m.get(), &ZorModule::masterOut, &slaves, &MessageRecorder::record);
        const QByteArray record(16, '\0');
        std::atomic<bool> sent{false};
        m->onCycle = [&](ZorModStates::Top &state) {
            if (static_cast<TestModule *>(state.module())->cycles() != 1)
                return;
            for (int i = 0; i < 1000; ++i) {
                // One message goes both ways, so a frame dropped on both counts once: 900, not
                // 1800.
                const ZorMessage frame(KM_CAN_FRAME, KS_INFO, record);
                state.sendToMaster(frame);
                state.sendToSlaves(frame);
            }
            state.sendToSlaves(ZorMessage(KM_START, KS_REQUEST));
            sent = true;
        };
        m->start();
        QDeadlineTimer deadline(10000);
        while (!sent && !deadline.hasExpired())
            QThread::msleep(5);
        QVERIFY(sent);
        QTRY_COMPARE(slaves.count(KM_START), 1);
        QCOMPARE(slaves.count(KM_CAN_FRAME), 100);
        QCOMPARE(m->droppedFrames(), quint64(900));

        // The same frames met again by a master whose queue is full.
        gateway->slaveLimit = 20;
        // addSlave links CAN1 to the gateway, so frames the gateway drops are counted at CAN1.
        QVERIFY(gateway->addSlave(m.get()));
        for (const ZorMessage &frame : slaves.ofType(KM_CAN_FRAME)) {
            ZorMessage copy(frame);
            copy.setOrigin(QStringLiteral("CAN1"));
            gateway->masterIn(copy);
        }
        QCOMPARE(gateway->queuedCount(ZorModule::FromSlaves), 10);
        // The first pass keeps 10 of the 100 delivered frames and drops 90, which were not counted
        // before.
        QCOMPARE(m->droppedFrames(), quint64(900 + 90));
        for (const ZorMessage &frame : slaves.ofType(KM_CAN_FRAME)) {
            ZorMessage copy(frame);
            copy.setOrigin(QStringLiteral("CAN1"));
            gateway->masterIn(copy);
        }
        // The second pass drops all 100, but 90 of them were already counted at the gateway, so
        // only 10 are added, and the total equals the 1000 frames sent.
        QCOMPARE(m->droppedFrames(), quint64(900 + 100));
    }

    // Received frames fill at most half of a master's queue from its
    // slaves; those beyond are dropped and counted at the slave they came
    // from, so that the CAN interface's status tells them too.
    void framesBeyondTheMastersQueueAreCountedAtTheirSlave()
    {
        ModulePtr master(new TestModule(QStringLiteral("Node1"), QStringLiteral("nodeconfig")));
        ModulePtr can(new TestModule(QStringLiteral("CAN1"), QStringLiteral("canusb")));
        master->slaveLimit = 20;
        QVERIFY(master->addSlave(can.get()));
        const QByteArray record(16, '\0');
        for (int i = 0; i < 100; ++i) {
            ZorMessage frame(KM_CAN_FRAME, KS_INFO, record);
            frame.setOrigin(QStringLiteral("CAN1"));
            master->masterIn(frame);
        }
        QCOMPARE(master->queuedCount(ZorModule::FromSlaves), 10);
        // Frames beyond 10 in the master's queue are counted at the slave named by their origin,
        // not at the master.
        QCOMPARE(can->droppedFrames(), quint64(90));
    }

    void noticesQueuedBeforeTheThreadRunsAreDropped()
    {
        ModulePtr m(new TestModule(QStringLiteral("M1"), QStringLiteral("testmodule")));
        m->period = 0;
        // A notice queued here, before the module thread runs, is dropped, so only the cycle's
        // notice reaches the master.
        m->setProperty(QStringLiteral("Port"), QStringLiteral("COM1"), true);   // as a constructor does
        MessageRecorder master;
        connect(m.get(), &ZorModule::slaveOut, &master, &MessageRecorder::record);
        m->onCycle = [](ZorModStates::Top &state) {
            if (static_cast<TestModule *>(state.module())->cycles() == 1)
                state.setProperty(QStringLiteral("Port"), QStringLiteral("COM2"));
        };
        m->start();
        QTRY_COMPARE(master.count(KM_SETPROPERTY), 1);
        const ZorMessage notice = master.ofType(KM_SETPROPERTY).first();
        QCOMPARE(notice.data().toString(), QStringLiteral("Port=COM2"));
        // The notice from the cycle goes to the master as KS_INFO, with the module's label as
        // origin.
        QCOMPARE(notice.msgState(), int(KS_INFO));
        QCOMPARE(notice.origin(), QStringLiteral("M1"));
    }

    void snifferMirrorsTrafficToTheMaster()
    {
        ModulePtr m(new TestModule(QStringLiteral("M1"), QStringLiteral("testmodule")));
        m->period = 0;
        MessageRecorder master;
        connect(m.get(), &ZorModule::slaveOut, &master, &MessageRecorder::record);
        m->onCycle = [](ZorModStates::Top &state) {
            TestModule *tm = static_cast<TestModule *>(state.module());
            // The frame and the comm status sent below are not mirrored; only the start request
            // is.
            if (tm->cycles() != 1 || !tm->snifferEnabled())
                return;
            state.sendToSlaves(ZorMessage(KM_CAN_FRAME, KS_REQUEST, QByteArray(16, '\0')));
            state.sendToSlaves(ZorMessage(KM_COMM_STATUS, KS_INFO, 2));
            state.sendToSlaves(ZorMessage(KM_START, KS_REQUEST));
        };
        // The base handles the enabling request at once, before start, and the request itself is
        // not mirrored.
        m->slaveIn(ZorMessage(KM_SNIFFER_SET, KS_REQUEST, 1));
        QVERIFY(m->snifferEnabled());
        ZorMessage fromGui(KM_STOP, KS_REQUEST);
        fromGui.setOrigin(QStringLiteral("GUI"));
        m->slaveIn(fromGui);
        ZorMessage answerFromSlave(KM_START, KS_ANSWER);
        answerFromSlave.setOrigin(QStringLiteral("M1"));
        m->masterIn(answerFromSlave);
        m->start();
        QTRY_COMPARE(master.count(KM_SNIFFER_MSG), 3);
        QStringList texts;
        for (const ZorMessage &s : master.ofType(KM_SNIFFER_MSG))
            texts << s.data().toString();
        // Messages from the master are shown as origin "->", replies from slaves as origin "<-",
        // and messages towards the slaves as the module's label "->", in the order they were
        // handled.
        QCOMPARE(texts, QStringList({"GUI -> KM_STOP:KS_REQUEST", "M1 <- KM_START:KS_ANSWER",
                                     "M1 -> KM_START:KS_REQUEST"}));
    }

    void statusReportsGoThroughTheTopState()
    {
        TestDomModel model;
        model.setXml(TestDomModel::projectXml({{"canusb", "CAN1", "USB adapter"}}));
        ModulePtr m(new TestModule);
        QVERIFY(m->setupZorModule(model.moduleIndex("CAN1"), &model));
        m->period = 0;
        // toSlaves makes status reports go to the slaves as well; the info text still goes to the
        // master only.
        m->toSlaves = true;
        MessageRecorder master, slaves;
        connect(m.get(), &ZorModule::slaveOut, &master, &MessageRecorder::record);
        connect(m.get(), &ZorModule::masterOut, &slaves, &MessageRecorder::record);
        m->onCycle = [](ZorModStates::Top &state) {
            if (static_cast<TestModule *>(state.module())->cycles() != 1)
                return;
            state.setStatus(2);
            // Repeating the same status sends nothing, so 2, 2 and 1000 give two reports.
            state.setStatus(2);
            state.setStatus(1000);
            state.setStatusText(QStringLiteral("open"));
            // The same holds for the text: "open" twice gives one report.
            state.setStatusText(QStringLiteral("open"));
        };
        m->start();
        QTRY_COMPARE(master.count(KM_INFOTEXT), 1);
        QCOMPARE(master.count(KM_STATUS), 2);
        QCOMPARE(slaves.count(KM_STATUS), 2);
        QCOMPARE(slaves.count(KM_INFOTEXT), 0);
        QCOMPARE(master.ofType(KM_STATUS).last().data().toInt(), 1000);
        QCOMPARE(master.ofType(KM_INFOTEXT).first().origin(), QStringLiteral("CAN1"));
        const QModelIndex item = model.moduleIndex("CAN1");
        // The last status and text also reach the model item's roles, through the host thread,
        // hence QTRY_COMPARE.
        QTRY_COMPARE(item.data(ZorAbstractDomModel::StatusRole).toInt(), 1000);
        QTRY_COMPARE(item.data(ZorAbstractDomModel::StatusTextRole).toString(), QStringLiteral("open"));
        QCOMPARE(m->status(), 1000);
        QCOMPARE(m->infoText(), QStringLiteral("open"));
    }
};

ZOR_TEST(TestModuleQueues)
#include "tst_modulequeues.moc"
