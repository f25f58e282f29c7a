// The module host: creating, linking and deleting the modules of a project in
// its own thread, app-control wiring, and how long the project waits.
#include "zortest.h"
#include "testmodule.h"
#include "testproject.h"
#include "zorinterview.h"
#include "zormoduleshost.h"

#include <QElapsedTimer>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// A gate the host thread can be held at.
struct Gate
{
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool reached = false;
    void pass()
    {
        std::unique_lock<std::mutex> locker(mutex);
        reached = true;
        cv.wait(locker, [this] { return open; });
    }
    void release()
    {
        std::lock_guard<std::mutex> locker(mutex);
        open = true;
        cv.notify_all();
    }
};

struct Fixture
{
    TestProject project;
    std::atomic<int> viasCreated{0};
    std::unique_ptr<ZorModulesHost> host;

    Fixture()
    {
        project.registry.add("canusb", [](QObject *parent) {
            auto *m = new TestModule(parent);
            m->period = 0;
            return m;
        });
        project.registry.add("datalog", [](QObject *parent) { return new TestModule(parent); });
        // A requester that reaches its CAN interface through a via module and
        // forwards every KM_START request it gets as an app-control request.
        project.registry.add("nodeconfig", [this](QObject *parent) {
            auto *m = new TestModule(parent);
            m->period = 0;
            m->slaveTypes = "canusb";
            m->addViaCreator("canusb", [this](QObject *master) {
                ++viasCreated;
                return new TestModule(QStringLiteral("gateway"), QStringLiteral("canopen_gateway"),
                                      QString(), master);
            });
            m->onCycle = [](ZorModStates::Top &state) {
                ZorMessage msg;
                while (state.module()->getMessage(ZorModule::FromMaster, msg)) {
                    if (msg.msgType() == KM_START)
                        state.sendToSlaves(ZorMessage(KM_APPLICATION_CONTROL, KS_REQUEST,
                                                      QStringLiteral("removemodule,,,x")));
                }
            };
            return m;
        });
        host.reset(new ZorModulesHost(&project, &project));
        host->start();
    }
    ~Fixture()
    {
        host.reset();
    }

    QList<ZorModule *> modules() const { return project.modules.values(); }
};

} // namespace

class TestModulesHost : public QObject
{
    Q_OBJECT
private slots:
    void loadingAddingAndRemovingItems()
    {
        Fixture f;
        f.project.model.setXml(TestDomModel::projectXml({{"canusb", "CAN1", "USB adapter"},
                                                         {"nodeconfig", "Node1", ""},
                                                         {"datalog", "Log", ""},
                                                         {"unknown", "NoModule", ""}}));
        QVERIFY(f.host->performAction(ZorModulesHost::CreateModules));
        QCOMPARE(f.project.modules.size(), 3);
        for (ZorModule *m : f.modules()) {
            QVERIFY(m->isRunning());
            QCOMPARE(m->thread(), f.host.get());
        }
        ZorModule *node = f.project.module("Node1");
        QCOMPARE(node->slaveModules().keys(), QStringList{"CAN1"});
        QCOMPARE(f.viasCreated.load(), 1);
        QPointer<ZorModule> via = node->viaModuleFor("CAN1");
        QVERIFY(via && via->isRunning());
        QCOMPARE(f.project.model.moduleElement("Node1").firstChildElement("slave").attribute("label"),
                 QStringLiteral("CAN1"));

        // Nothing changed: nothing created, nothing re-linked.
        const QList<ZorModule *> before = f.modules();
        QVERIFY(f.host->performAction(ZorModulesHost::CreateModules));
        QCOMPARE(f.modules(), before);
        QCOMPARE(f.viasCreated.load(), 1);

        // One item more: one module more; the links that stay as they were
        // keep their via modules.
        f.project.model.addModule("datalog", "Log2");
        QVERIFY(f.host->performAction(ZorModulesHost::CreateModules));
        QCOMPARE(f.project.modules.size(), 4);
        QVERIFY(f.project.module("Log2") && f.project.module("Log2")->isRunning());
        QCOMPARE(f.viasCreated.load(), 1);
        QCOMPARE(node->viaModuleFor("CAN1"), via.data());

        // An item removed: its module is deleted; the others' links stay.
        QPointer<ZorModule> log = f.project.module("Log");
        QVERIFY(f.project.model.removeModule("Log"));
        QVERIFY(f.host->performAction(ZorModulesHost::CreateModules));
        QVERIFY(log.isNull());
        QCOMPARE(f.project.modules.size(), 3);
        QCOMPARE(f.viasCreated.load(), 1);
        QCOMPARE(node->viaModuleFor("CAN1"), via.data());
        for (auto it = f.project.modules.constBegin(); it != f.project.modules.constEnd(); ++it)
            QCOMPARE(it.value()->label(), it.key().data().toString());

        // Another item renamed: its module answers with the new label; the
        // links to others stay.
        QVERIFY(f.project.model.renameModule("Log2", "Log-B"));
        QVERIFY(f.host->performAction(ZorModulesHost::CreateModules));
        QCOMPARE(f.project.module("Log-B")->label(), QStringLiteral("Log-B"));
        QCOMPARE(node->viaModuleFor("CAN1"), via.data());

        // The slave renamed: the link follows it, with a via module of its own.
        QVERIFY(f.project.model.renameModule("CAN1", "CAN-A"));
        QVERIFY(f.host->performAction(ZorModulesHost::CreateModules));
        QCOMPARE(f.project.module("CAN-A")->label(), QStringLiteral("CAN-A"));
        QCOMPARE(node->slaveModules().keys(), QStringList{"CAN-A"});
        QCOMPARE(f.project.model.moduleElement("Node1").firstChildElement("slave").attribute("label"),
                 QStringLiteral("CAN-A"));
        QVERIFY(node->viaModuleFor("CAN-A"));
        QVERIFY(via.isNull());
        QCOMPARE(f.viasCreated.load(), 2);
        QCOMPARE(node->findChildren<ZorModule *>().size(), 1);

        // Removing the CAN interface leaves the requester without slave and via.
        QVERIFY(f.project.model.removeModule("CAN-A"));
        QVERIFY(f.host->performAction(ZorModulesHost::CreateModules));
        QVERIFY(node->slaveModules().isEmpty());
        QVERIFY(node->findChildren<ZorModule *>().isEmpty());

        QList<QPointer<ZorModule>> all;
        for (ZorModule *m : f.modules())
            all << m;
        QVERIFY(f.host->performAction(ZorModulesHost::DeleteModules));
        QVERIFY(f.project.modules.isEmpty());
        for (const QPointer<ZorModule> &m : all)
            QVERIFY(m.isNull());
    }

    // A module removed from the project answers, once each, what was asked
    // of it and not yet answered: the requests queued from its masters (by
    // their own ids) and its pending interviews, failed with the reason; so
    // does its link's via module the requests its master had queued there.
    void aRemovedModuleAnswersWhatItHeld()
    {
        Fixture f;
        f.project.registry.add("holder", [](QObject *parent) {
            auto *m = new TestModule(parent);
            m->period = 0;
            m->onInterviewLine = [](const ZorInterview &) { return true; };
            return m;
        });
        f.project.model.setXml(TestDomModel::projectXml({{"canusb", "CAN1", ""}, {"nodeconfig", "Node1", ""},
                                                         {"holder", "Drive3", ""}}));
        QVERIFY(f.host->performAction(ZorModulesHost::CreateModules));
        ZorModule *drive = f.project.module("Drive3");
        ZorModule *node = f.project.module("Node1");
        MessageRecorder answers;
        connect(drive, &ZorModule::slaveOut, &answers, &MessageRecorder::record, Qt::DirectConnection);
        ZorModule *via = node->viaModuleFor("CAN1");
        QVERIFY(via);
        connect(via, &ZorModule::slaveOut, &answers, &MessageRecorder::record, Qt::DirectConnection);

        QList<ZorMessage> asked;
        asked << ZorMessage(KM_OBJLIST_READ, KS_REQUEST, QStringLiteral("r,1000h,0h,unsigned32"))
              << ZorMessage(KM_INTERVIEW, KS_REQUEST, QStringLiteral("SDOReadObject:0:0:3,1000h,0h,unsigned32"))
              << ZorMessage(KM_DRIVE_STOP, KS_REQUEST);
        for (ZorMessage m : qAsConst(asked)) {
            m.setRecipient("Drive3");
            QMetaObject::invokeMethod(drive, "slaveIn", Qt::QueuedConnection, Q_ARG(ZorMessage, m));
        }
        // The via module stands for CAN1, which is removed with Drive3.
        const ZorMessage toCan(KM_COMM_OPEN, KS_REQUEST);
        QMetaObject::invokeMethod(via, "slaveIn", Qt::QueuedConnection, Q_ARG(ZorMessage, toCan));
        QTRY_COMPARE(drive->pendingInterviewCount() + drive->queuedCount(ZorModule::FromMaster), 3);
        QTRY_COMPARE(via->queuedCount(ZorModule::FromMaster), 1);

        QVERIFY(f.project.model.removeModule("Drive3"));
        QVERIFY(f.project.model.removeModule("CAN1"));
        QVERIFY(f.host->performAction(ZorModulesHost::CreateModules));
        QCOMPARE(f.project.modules.size(), 1);

        QHash<int, QList<ZorMessage>> byId;
        for (const ZorMessage &m : answers.messages()) {
            if (!m.isRequest())
                byId[m.msgId()] << m;
        }
        for (const ZorMessage &m : qAsConst(asked)) {
            QCOMPARE(byId.value(m.msgId()).size(), 1);
            QCOMPARE(byId.value(m.msgId()).first().msgState(), int(KS_FAIL));
            QVERIFY(byId.value(m.msgId()).first().data().toString().endsWith("Drive3 was removed"));
        }
        QCOMPARE(byId.value(toCan.msgId()).size(), 1);
        QCOMPARE(byId.value(toCan.msgId()).first().data().toString(), QStringLiteral("the link to CAN1 was removed"));
        QCOMPARE(byId.size(), asked.size() + 1);
    }

    void appControlGoesToTheMainWindowAndBack()
    {
        Fixture f;
        f.project.model.setXml(TestDomModel::projectXml({{"nodeconfig", "Node1", ""}, {"datalog", "Log", ""}}));
        QVERIFY(f.host->performAction(ZorModulesHost::CreateModules));
        f.project.model.addModule("datalog", "Log2");   // a second linking must not double the wiring
        QVERIFY(f.host->performAction(ZorModulesHost::CreateModules));

        ZorModule *node = f.project.module("Node1");
        node->slaveIn(ZorMessage(KM_START, KS_REQUEST));
        QTRY_COMPARE(f.project.appControl.received().size(), 1);
        ZorMessage request = f.project.appControl.received().first();
        QCOMPARE(request.msgType(), int(KM_APPLICATION_CONTROL));
        QCOMPARE(request.origin(), QStringLiteral("Node1"));

        request.setMsgState(KS_ANSWER);
        emit f.project.appControl.appControlResponse(request);
        QTRY_COMPARE(node->queuedCount(ZorModule::FromSlaves), 1);
        for (ZorModule *m : f.modules())
            QTRY_COMPARE(m->queuedCount(ZorModule::FromSlaves), 1);
        QTest::qWait(20);
        QCOMPARE(node->queuedCount(ZorModule::FromSlaves), 1);
        QCOMPARE(f.project.appControl.received().size(), 1);
    }

    void actionsNeverBlockLongerThanTheTimeout()
    {
        Fixture f;
        Gate gate;
        f.project.registry.add("slow", [&gate](QObject *parent) {
            gate.pass();
            return new TestModule(parent);
        });
        f.project.model.setXml(TestDomModel::projectXml({{"slow", "S", ""}}));
        f.host->setActionTimeout(200);

        // The creation is held until the gate opens, so an action that
        // returns at all has given up waiting for it.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!f.host->performAction(ZorModulesHost::CreateModules));
        QVERIFY(clock.elapsed() >= 150);
        // Asking again while the host is still busy also returns.
        QVERIFY(!f.host->performAction(ZorModulesHost::CreateModules));
        // The host thread still owns the module map while the creation
        // waits, so look at the gate instead: nothing got past it.
        {
            std::lock_guard<std::mutex> locker(gate.mutex);
            QVERIFY(gate.reached && !gate.open);
        }

        gate.release();
        f.host->setActionTimeout(20000);
        QVERIFY(f.host->performAction(ZorModulesHost::CreateModules));
        QCOMPARE(f.project.modules.size(), 1);
        QCOMPARE(f.host->actionTimeout(), 20000);
    }

    // How long this takes is bench_modules' figure (host_create_100_modules,
    // host_delete_100_modules); a wall-clock bound here failed on a loaded
    // machine and under ThreadSanitizer.
    void createsAndDeletesAHundredModules()
    {
        Fixture f;
        QList<QStringList> items;
        for (int i = 0; i < 100; ++i)
            items << QStringList{"canusb", QStringLiteral("CAN%1").arg(i), ""};
        f.project.model.setXml(TestDomModel::projectXml(items));

        QVERIFY(f.host->performAction(ZorModulesHost::CreateModules));
        QCOMPARE(f.project.modules.size(), 100);
        for (ZorModule *m : f.modules())
            QVERIFY(m->isRunning());

        QVERIFY(f.host->performAction(ZorModulesHost::DeleteModules));
        QVERIFY(f.project.modules.isEmpty());
    }

    void destroyingTheHostDeletesTheModules()
    {
        Fixture f;
        f.project.model.setXml(TestDomModel::projectXml({{"canusb", "CAN1", ""}, {"nodeconfig", "Node1", ""}}));
        QVERIFY(f.host->performAction(ZorModulesHost::CreateModules));
        QPointer<ZorModule> can = f.project.module("CAN1");
        QPointer<ZorModule> node = f.project.module("Node1");
        f.host.reset();
        QVERIFY(can.isNull());
        QVERIFY(node.isNull());
        QVERIFY(f.project.modules.isEmpty());

        ZorModulesHost idle(&f.project, &f.project);   // never started
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("host thread does not run"));
        QVERIFY(!idle.performAction(ZorModulesHost::CreateModules));
    }
};

ZOR_TEST(TestModulesHost)
#include "tst_moduleshost.moc"
