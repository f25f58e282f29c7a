#include "quorvaneproject.h"
#include "startstopmodule.h"
#include "zorcontentdefault.h"
#include "zordebuglog.h"
#include "zordommodel.h"
#include "zormodule.h"
#include "zormoduleshost.h"
#include "zorquestionbox.h"
#include "zortempsettings.h"
#include "zortest.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <mutex>

namespace {

// A panel that stands where a slave of its module stands.
class MasterSidePanel : public ZorPanel
{
    Q_OBJECT
public:
    using ZorPanel::ZorPanel;
    // Answering false puts the panel on its module's master side.
    // masterSidePanelSeesWhatGoesToTheSlaves expects it to receive the answers to its own requests
    // and what the module posts towards its slaves.
    bool usesSlavePort() override { return false; }
    // Filled by processIn in arrival order. Tests clear it before they count, and look at its
    // first entry or search it.
    QList<ZorMessage> received;
public slots:
    void processIn(const ZorMessage &msg) override { received << msg; }
};

// Registered as the creator for the "startstop" kind in init(). The parent is passed through
// unchanged.
ZorModule *newStartStop(QObject *parent) { return new StartStopModule(parent); }
// A module kind whose creation outlasts a short host time-out.
ZorModule *newSlowStartStop(QObject *parent)
{
    // 150 ms is well beyond the 40 ms action time-out that slowHostActionIsWaitedFor sets, so
    // loading its two modules overruns the host's time-out.
    QThread::msleep(150);
    return new StartStopModule(parent);
}
// Serves both the "startstop" and the "setuppanel" kinds, so Stick and Setup both get a
// ZorContentDefault.
ZorPanel *newDefaultPanel(QWidget *parent) { return new ZorContentDefault(parent); }

// The requests from the master side that the stand-ins below take, as
// "<label>:<message type>", in the order they arrive (the host thread
// delivers them one by one, as they were queued).
struct Arrivals
{
    // add() runs in inputArriving, while all() and clear() run in the test. Each takes the lock,
    // so a read never sees the list in the middle of an append.
    std::mutex mutex;
    QStringList entries;
    void add(const QString &entry)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries << entry;
    }
    QStringList all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy made under the lock, so the caller can compare or iterate it after the
        // lock is released.
        return entries;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.clear();
    }
} arrivals;

// A module that notes what reaches it from its master; it may pass for
// another kind (an automation module, to the project's stop of scripts).
class ArrivalModule : public StartStopModule
{
public:
    ArrivalModule(QObject *parent, const QString &kind) : StartStopModule(parent), kind(kind) {}
    QString type() const override { return kind.isEmpty() ? StartStopModule::type() : kind; }
    void inputArriving(int queue, const ZorMessage &message) override
    {
        // Only requests from the master queue are noted, as "<label>:<type name>", for example
        // "Drive:KM_DRIVE_STOP".
        if (queue == FromMaster)
            arrivals.add(label() + QLatin1Char(':') + ZorMessage::msgTypeName(message.msgType()));
        // A drive stand-in reports its stop at once (or what it was told);
        // one that stopped answers, as a CANopen drive module does.
        if (message.msgType() == KM_DRIVE_STOP && kind.startsWith(QLatin1String("drive_")) && statusAfterStop >= 0) {
            // A statusAfterStop of -1 skips this block, so the status the test set stays (2 in the
            // way-out test). 2000 becomes the module's status.
            setStatus(statusAfterStop);
            // Only a finished stop (0) that was a request gets an answer. It is a copy of the
            // request switched to KS_ANSWER and sent out on slaveOut. With 2000 nothing answers.
            if (statusAfterStop == 0 && message.isRequest()) {
                ZorMessage answer(message);
                answer.setMsgState(KS_ANSWER);
                emit slaveOut(answer);
            }
        }
    }
    // Fixed at construction. Both type() and the drive check above read it.
    const QString kind;
    // The status a drive stand-in takes on a stop: 0 stopped, 2000 its
    // stop failed, -1 none (the stop goes on and on).
    std::atomic<int> statusAfterStop{0};
};
// Passes for an "automation" module, so the project's stop of scripts also reaches it.
ZorModule *newScriptStandIn(QObject *parent) { return new ArrivalModule(parent, QStringLiteral("automation")); }
// Empty kind: its type is StartStopModule's and it does not start with "drive_", so it only notes
// arrivals and never reports a stop.
ZorModule *newDriveStandIn(QObject *parent) { return new ArrivalModule(parent, QString()); }
// A "drive_canopen" kind, so the KM_DRIVE_STOP handling in inputArriving applies to it.
ZorModule *newCanopenDriveStandIn(QObject *parent) { return new ArrivalModule(parent, QStringLiteral("drive_canopen")); }
ZorPanel *newMasterSide(QWidget *parent) { return new MasterSidePanel(parent); }

// Only Stick and Other have a registered module kind at depth one, so the load yields two modules.
// Plot's kind has no creator here, and Untyped and Stranger have no usable kind. Setup and Monitor
// sit one level deeper, under Other. Other and Setup are the two elements with panelVisible="1",
// and Plot needs user level 2.
const char *const projectText = R"(<QuorvaneProject>
 <module type="project" label="Home">
  <module type="startstop" label="Stick"><properties><Port>COM4</Port></properties></module>
  <module type="startstop" label="Other" panelVisible="1">
   <module type="setuppanel" label="Setup" panelVisible="1"/>
   <module type="mastersidepanel" label="Monitor"/>
  </module>
  <module type="datalog_plot" label="Plot" userLevel="2"><docs><PlotConfigurationDoc><PlotConfiguration title="P"><Curves/></PlotConfiguration></PlotConfigurationDoc></docs></module>
  <module label="Untyped"/>
  <module type="nosuchtype" label="Stranger"/>
 </module>
 <templates>
  <module type="drive_canopen" label="Drive01"/>
 </templates>
</QuorvaneProject>)";

QDomDocument projectDocument()
{
    // Parsed anew on each call, so every load starts from an unchanged document. The result of
    // setContent is not checked here.
    QDomDocument doc;
    doc.setContent(QString::fromUtf8(projectText));
    return doc;
}

} // namespace

class TestProject : public QObject
{
    Q_OBJECT

    QModelIndex item(const QString &label, const QModelIndex &parent = QModelIndex()) const
    {
        // With no parent, the search runs among the children of the root element (row 0). Only
        // direct children are searched, the first label that matches wins, and an invalid index
        // comes back when nothing matches.
        const QModelIndex scope = parent.isValid() ? parent : project->model()->index(0, 0);
        for (int row = 0; row < project->model()->rowCount(scope); ++row) {
            const QModelIndex child = project->model()->index(row, 0, scope);
            if (child.data().toString() == label)
                return child;
        }
        return QModelIndex();
    }
    StartStopModule *module(const QString &label) const
    {
        // Null when the element has no module, or when its module is not a StartStopModule.
        return dynamic_cast<StartStopModule *>(project->moduleOf(item(label)));
    }
    QPushButton *button(ZorPanel *panel, const char *name) const
    {
        // findChild matches the objectName and searches all descendants. It gives null when no
        // button has that name.
        return panel->findChild<QPushButton *>(name);
    }

private slots:
    void initTestCase()
    {
        // Settings live in a temporary store for the whole test case. DebugMode is set to 0 before
        // any project is made.
        settings.reset(new ZorTest::TempSettings);
        ZorTest::TempSettings::set("DebugMode", 0);
    }
    // Deletes the temporary settings after the last test.
    void cleanupTestCase() { settings.reset(); }

    void init()
    {
        // Creators must be registered before loadDocument, because the load is what creates
        // modules and looks up panel kinds.
        project = new QuorvaneProject;
        QVERIFY(project->registerModuleCreator("startstop", newStartStop));
        QVERIFY(project->registerPanelCreator("startstop", newDefaultPanel));
        QVERIFY(project->registerPanelCreator("mastersidepanel", newMasterSide));
        QVERIFY(project->registerPanelCreator("setuppanel", newDefaultPanel));
        QVERIFY(project->loadDocument(projectDocument()));
    }
    void cleanup()
    {
        delete project;
        // A hook installed by askSaveChanges would otherwise answer questions in later tests.
        ZorQuestionBox::setHook(nullptr);
    }

    void modulesOnlyForKnownKindsAtDepthOne()
    {
        // Two modules: Stick and Other, the only depth-one elements of a registered kind.
        QCOMPARE(project->modules().size(), 2);
        QVERIFY(module("Stick"));
        QVERIFY(module("Other"));
        QCOMPARE(module("Stick")->type(), QStringLiteral("startstop"));
        QVERIFY(!project->moduleOf(item("Plot")));
        // Setup has a panel kind but no module kind, and it sits below Other, so it has no module
        // of its own.
        QVERIFY(!project->moduleOf(item("Setup", item("Other"))));
        // The <properties> value from the document becomes the module's property.
        QCOMPARE(module("Stick")->property("Port"), QStringLiteral("COM4"));
        // Registering the same kind a second time is refused.
        QVERIFY(!project->registerModuleCreator("startstop", newStartStop));
        // "canusb" is present without the test registering it, so the project comes with creators
        // of its own.
        QVERIFY(project->moduleCreators().contains("canusb"));
    }

    void panelTalksToItsModuleOnTheSlaveSide()
    {
        ZorPanel *panel = project->createPanel(item("Stick"));
        auto *defaultPanel = qobject_cast<ZorContentDefault *>(panel);
        QVERIFY(defaultPanel);
        QCOMPARE(project->openPanels().size(), 1);
        // The editor is polled for, because it need not exist right after createPanel returns.
        QTRY_VERIFY(defaultPanel->editorOf("Port"));
        QCOMPARE(defaultPanel->editorOf("Port")->text(), QStringLiteral("COM4"));

        button(panel, "pushButtonStart")->click();
        QTRY_COMPARE(module("Stick")->status(), 1);
        // Once the module runs, the panel disables its start button; this is polled because the
        // status reaches the panel asynchronously.
        QTRY_VERIFY(!button(panel, "pushButtonStart")->isEnabled());
        // The click reaches only the panel's own module.
        QCOMPARE(module("Other")->status(), 0);
        button(panel, "pushButtonStop")->click();
        QTRY_COMPARE(module("Stick")->status(), 0);
    }

    void deeperElementsTalkToTheirParentsModule()
    {
        // Setup has no module, so its start button drives Other, the module of its parent.
        auto *setup = qobject_cast<ZorContentDefault *>(project->createPanel(item("Setup", item("Other"))));
        QVERIFY(setup);
        QTRY_VERIFY(setup->editorOf("UpdateInterval [msec]"));
        button(setup, "pushButtonStart")->click();
        QTRY_COMPARE(module("Other")->status(), 1);
        QCOMPARE(module("Stick")->status(), 0);
    }

    void masterSidePanelSeesWhatGoesToTheSlaves()
    {
        auto *panel = qobject_cast<MasterSidePanel *>(project->createPanel(item("Monitor", item("Other"))));
        QVERIFY(panel);
        // Its binding requests reach masterIn and come back on masterOut.
        QTRY_VERIFY(!panel->received.isEmpty());
        // The first message back is the answer to the panel's KM_INFOTEXT request.
        QCOMPARE(panel->received.at(0).msgType(), int(KM_INFOTEXT));
        QCOMPARE(panel->received.at(0).msgState(), int(KS_ANSWER));

        // Once the module's machine runs (it has answered a start), what it
        // sends towards its slaves reaches the panel.
        QMetaObject::invokeMethod(module("Other"), "slaveIn", Qt::QueuedConnection,
                                  Q_ARG(ZorMessage, ZorMessage(KM_START, KS_REQUEST)));
        // The queued KM_START request is handled asynchronously. The status is polled until it
        // reaches 1 before anything is posted towards the slaves.
        QTRY_COMPARE(module("Other")->status(), 1);
        // A KS_INFO CAN frame sent towards the slaves, which the master-side panel must also
        // receive.
        module("Other")->postOut(ZorModule::ToSlaves, ZorMessage(KM_CAN_FRAME, KS_INFO));
        QTRY_VERIFY(std::any_of(panel->received.cbegin(), panel->received.cend(),
                                [](const ZorMessage &m) { return m.msgType() == KM_CAN_FRAME; }));
    }

    void panelsForRootAndUnmodularElements()
    {
        // The project page: set up and recorded, wired to nothing.
        ZorPanel *home = project->createPanel(project->model()->index(0, 0));
        // Home has no module, yet it still gets a panel and that panel counts among the open ones.
        QVERIFY(home);
        QCOMPARE(home->panelName(), QStringLiteral("Home"));
        ZorPanel *plot = project->createPanel(item("Plot"));
        QVERIFY(plot);
        QCOMPARE(project->openPanels().size(), 2);

        // An element with no type, one of an unknown type, and an invalid index each yield no
        // panel.
        QVERIFY(!project->createPanel(item("Untyped")));
        QVERIFY(!project->createPanel(item("Stranger")));
        QVERIFY(!project->createPanel(QModelIndex()));
    }

    void panelsFollowTheUserLevel()
    {
        ZorPanel *panel = project->createPanel(item("Plot"));
        // A new panel starts at level 0, and Plot's userLevel="2" denies access until the project
        // level reaches 2.
        QCOMPARE(panel->userLevel(), 0);
        QVERIFY(!project->hasAccess(item("Plot")));
        QSignalSpy levels(project, &QuorvaneProject::userLevelChanged);
        project->setUserLevel(2);
        // Setting the same level again emits nothing, so the spy counts 1.
        project->setUserLevel(2);
        QCOMPARE(levels.count(), 1);
        QCOMPARE(panel->userLevel(), 2);
        QVERIFY(project->hasAccess(item("Plot")));
    }

    void droppedTextReachesTheOpenPanelOnly()
    {
        // Plot has no open panel, so the drop is dropped silently.
        project->textDropped(item("Plot"), "ignored"); // no panel: nothing happens
        auto *panel = qobject_cast<MasterSidePanel *>(project->createPanel(item("Monitor", item("Other"))));
        QVERIFY(panel);
        // Clears the binding answers, so the size check below counts only the drop.
        panel->received.clear();
        project->textDropped(item("Monitor", item("Other")), "001.6040h.00h");
        // Delivered synchronously: the message is there without any waiting.
        QCOMPARE(panel->received.size(), 1);
        QCOMPARE(panel->received.at(0).msgType(), int(KM_DROP_DATA));
        QCOMPARE(panel->received.at(0).data().toString(), QStringLiteral("001.6040h.00h"));
    }

    void broadcastReachesEveryModule()
    {
        // A broadcast is a queued start request to every module, so both statuses are polled.
        project->broadcast(ZorMessage(KM_START, KS_REQUEST));
        QTRY_COMPARE(module("Stick")->status(), 1);
        QTRY_COMPARE(module("Other")->status(), 1);
    }

    // The stop of every stop command reaches the scripts first, then the
    // send sequences, then the drives: a script or sequence stopped after
    // its drive could start the drive again in between.
    void stopAllStopsTheScriptsBeforeTheDrives()
    {
        // Kinds are registered after init(), then a new document replaces the default one.
        QVERIFY(project->registerModuleCreator("scriptstandin", newScriptStandIn));
        QVERIFY(project->registerModuleCreator("drivestandin", newDriveStandIn));
        QDomDocument doc;
        doc.setContent(QStringLiteral("<QuorvaneProject><module type=\"project\" label=\"Home\">"
                                      "<module type=\"drivestandin\" label=\"Drive\"/>"
                                      "<module type=\"scriptstandin\" label=\"Script\"/>"
                                      "</module></QuorvaneProject>"));
        QVERIFY(project->loadDocument(doc));
        QCOMPARE(project->modules().size(), 2);
        // Drops earlier entries, for example from the load or earlier tests, so only the stop's
        // requests are counted.
        arrivals.clear();
        project->stopAll();
        QTRY_COMPARE(arrivals.all().size(), 5);
        QCOMPARE(arrivals.all(), QStringList({"Script:KM_SCRIPT_CONTROL", "Drive:KM_PLAYERCMD_STOP",
                                              "Script:KM_PLAYERCMD_STOP", "Drive:KM_DRIVE_STOP", "Script:KM_DRIVE_STOP"}));
    }

    // The stop of the program's end, its window's close and the session's
    // end (moving drives only) stops the scripts first too: a script left
    // running would start its drive again while the program ends.
    void stoppingMovingDrivesStopsTheScriptsFirst()
    {
        QVERIFY(project->registerModuleCreator("scriptstandin", newScriptStandIn));
        QVERIFY(project->registerModuleCreator("canopendrivestandin", newCanopenDriveStandIn));
        QDomDocument doc;
        doc.setContent(QStringLiteral("<QuorvaneProject><module type=\"project\" label=\"Home\">"
                                      "<module type=\"canopendrivestandin\" label=\"Drive\"/>"
                                      "<module type=\"scriptstandin\" label=\"Script\"/>"
                                      "</module></QuorvaneProject>"));
        QVERIFY(project->loadDocument(doc));
        ZorModule *drive = nullptr;
        for (ZorModule *m : project->modules())
            drive = m->label() == QLatin1String("Drive") ? m : drive;
        QVERIFY(drive);
        // Status 1 makes it a moving drive, so stopMovingDrives names it and returns ["Drive"].
        drive->setStatus(1);
        arrivals.clear();
        QCOMPARE(project->stopMovingDrives(), QStringList({"Drive"}));
        QTRY_VERIFY(arrivals.all().contains("Script:KM_SCRIPT_CONTROL"));
        QTRY_VERIFY(arrivals.all().contains("Drive:KM_DRIVE_STOP"));
        // The drive's stop may arrive, but only after the script's control request.
        QCOMPARE(arrivals.all().first(), QStringLiteral("Script:KM_SCRIPT_CONTROL"));
    }

    // The way out (window close, end signals, the program's end) names a
    // drive as stopped only once it reported its stop. One that did not
    // report it within the bound, or whose stop failed (its error state), is
    // named as not stopped; the program's end after an end signal stops it
    // again, but names it neither again nor as stopped.
    void theWayOutNamesAsStoppedOnlyDrivesThatReportedTheirStop()
    {
        QVERIFY(project->registerModuleCreator("canopendrivestandin", newCanopenDriveStandIn));
        QDomDocument doc;
        doc.setContent(QStringLiteral("<QuorvaneProject><module type=\"project\" label=\"Home\">"
                                      "<module type=\"canopendrivestandin\" label=\"Drive\"/>"
                                      "</module></QuorvaneProject>"));
        QVERIFY(project->loadDocument(doc));
        auto *drive = dynamic_cast<ArrivalModule *>(project->modules().first());
        QVERIFY(drive);
        // Static because the handler must be a captureless lambda to convert to a
        // QtMessageHandler, yet it has to collect text.
        static QStringList said;
        said.clear();
        // Only warnings are kept. The old handler is saved so it can be put back.
        const QtMessageHandler before = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &,
                                                                  const QString &text) {
            if (type == QtWarningMsg)
                said << text;
        });
        // Each round starts with an empty list and returns the warnings that one stopMovingDrives
        // call produced.
        const auto wayOut = [this] {
            said.clear();
            project->stopMovingDrives();
            return said;
        };
        // Round one: status 2 and no reaction to the stop, so the drive is named as not stopped
        // within the 2 s bound.
        drive->statusAfterStop = -1;
        drive->setStatus(2);
        const QStringList first = wayOut();
        drive->statusAfterStop = 2000;
        const QStringList second = wayOut();
        const int failed = drive->status();
        drive->statusAfterStop = 0;
        drive->setStatus(2);
        const QStringList third = wayOut();
        // The old handler is restored before the comparisons, so failure output is handled as
        // usual.
        qInstallMessageHandler(before);
        QCOMPARE(first, QStringList({"Drives that did not report their stop within 2 s: Drive"}));
        QCOMPARE(second, QStringList());
        QCOMPARE(failed, 2000);
        QCOMPARE(third, QStringList({"Drives stopped: Drive"}));
    }

    void namesAndVisiblePanels()
    {
        // A nested element's name is its parent's label, " - ", then its own label.
        QCOMPARE(QuorvaneProject::displayName(item("Setup", item("Other"))),
                 QStringLiteral("Other - Setup"));
        QCOMPARE(QuorvaneProject::displayName(item("Stick")), QStringLiteral("Stick"));
        QCOMPARE(QuorvaneProject::moduleType(item("Plot")), QStringLiteral("datalog_plot"));

        // With false, only elements with panelVisible="1" are listed, in document order: Other,
        // then Setup.
        const QList<QPersistentModelIndex> visible = project->visiblePanelIndexes(false);
        QCOMPARE(visible.size(), 2);
        QCOMPARE(visible.at(0).data().toString(), QStringLiteral("Other"));
        QCOMPARE(visible.at(1).data().toString(), QStringLiteral("Setup"));
        // With true, all eight elements are listed depth first: Home, Stick, Other, Setup,
        // Monitor, Plot, Untyped, Stranger. Index 3 is therefore Setup. The templates are not
        // included.
        const QList<QPersistentModelIndex> all = project->visiblePanelIndexes(true);
        QCOMPARE(all.size(), 8);
        QCOMPARE(all.at(0).data().toString(), QStringLiteral("Home"));
        QCOMPARE(all.at(3).data().toString(), QStringLiteral("Setup"));
    }

    void structuralChangesRebuildTheModules()
    {
        QDomDocument source;
        // The source element is passed along with the properties text.
        source.setContent(QStringLiteral("<module type=\"startstop\"/>"));
        QString label;
        // "Stick" is taken, so the new element is labelled "Stick 1" and becomes the third module.
        QVERIFY(project->addModule("startstop", "Stick", QString(), QModelIndex(),
                                   QStringLiteral("<properties><Port>COM8</Port></properties>"),
                                   source.documentElement(), &label));
        QCOMPARE(label, QStringLiteral("Stick 1"));
        QCOMPARE(project->modules().size(), 3);
        QCOMPARE(module("Stick 1")->property("Port"), QStringLiteral("COM8"));

        QPointer<ZorPanel> panel = project->createPanel(item("Stick 1"));
        QVERIFY(panel);
        // Empty names with a valid index remove by index.
        QVERIFY(project->removeModule("", "", item("Stick 1")));
        QCOMPARE(project->modules().size(), 2);
        QVERIFY(project->openPanels().isEmpty());
        // The panel goes away after the call returns, so the QPointer is polled until it clears.
        QTRY_VERIFY(panel.isNull()); // the panel of a removed element goes

        QString renamed;
        QVERIFY(project->renameModule("Joystick", item("Stick"), &renamed));
        QCOMPARE(renamed, QStringLiteral("Joystick"));
        QVERIFY(module("Joystick")); // the module stays with its element
        QCOMPARE(module("Joystick")->label(), QStringLiteral("Joystick"));
    }

    void addingByTypeGivesUniqueLabels()
    {
        QString first, second;
        QVERIFY(project->addModule("drive_canopen", QString(), QString(), QModelIndex(), QString(),
                                   QDomElement(), &first));
        QVERIFY(project->addModule("drive_canopen", QString(), QString(), QModelIndex(), QString(),
                                   QDomElement(), &second));
        QCOMPARE(first, QStringLiteral("Drive01"));
        QCOMPARE(second, QStringLiteral("Drive02"));

        const int rows = project->model()->rowCount(project->model()->index(0, 0));
        // Starts non-empty so the test can see a failed add clear the label it reports.
        QString none = "x";
        // The add of "xypos" fails, and the root keeps its row count.
        QVERIFY(!project->addModule("xypos", QString(), QString(), QModelIndex(), QString(),
                                    QDomElement(), &none));
        QVERIFY(none.isEmpty());
        QCOMPARE(project->model()->rowCount(project->model()->index(0, 0)), rows);
    }

    // Every change the user could lose sets the flag; loading, saving and
    // closing clear it.
    void modifiedFlag_data()
    {
        // One row per kind of change. Each one must set the flag and emit modifiedChanged once.
        QTest::addColumn<QString>("change");
        QTest::newRow("add") << "add";
        QTest::newRow("paste") << "paste";
        QTest::newRow("remove") << "remove";
        QTest::newRow("cut") << "cut";
        QTest::newRow("rename") << "rename";
        QTest::newRow("property") << "property";
        QTest::newRow("new property") << "new property";
        QTest::newRow("document") << "document";
        QTest::newRow("visibility") << "visibility";
    }
    void modifiedFlag()
    {
        QFETCH(QString, change);
        QVERIFY(!project->isModified());
        ZorPanel *panel = project->createPanel(item("Plot"));
        QVERIFY(panel);
        // markSaved below clears the flag this first recording may have set.
        QVERIFY(panel->savePanelVisibility()); // records "0" the first time
        project->markSaved();
        QVERIFY(!project->isModified());
        // The spy starts after markSaved, so it counts only the change made in this row.
        QSignalSpy flag(project, &QuorvaneProject::modifiedChanged);

        if (change == "add") {
            QVERIFY(project->addModule("drive_canopen"));
        } else if (change == "paste") {
            QDomDocument clip;
            // A pasted element comes with its own label and depth, and no type argument is passed.
            clip.setContent(QStringLiteral("<module type=\"datalog_plot\" label=\"Plot\" moduleDepth=\"1\"/>"));
            QVERIFY(project->addModule(QString(), QString(), QString(), QModelIndex(), QString(),
                                       clip.documentElement()));
        } else if (change == "remove") {
            // Removal by name ("Plot") with an invalid index; the "cut" row removes by index
            // instead.
            QVERIFY(project->removeModule("Plot", QString(), QModelIndex()));
        } else if (change == "cut") {
            QVERIFY(project->removeModule(QString(), QString(), item("Stick")));
        } else if (change == "rename") {
            QVERIFY(project->renameModule("Scope", item("Plot")));
        } else if (change == "property") {
            // An existing property with a new value.
            project->model()->writeModuleProperty(item("Stick"), "Port", "COM5");
        } else if (change == "new property") {
            // A property that Plot's element does not hold yet.
            project->model()->writeModuleProperty(item("Plot"), "Rate", "10");
        } else if (change == "document") {
            QDomDocument doc;
            doc.setContent(QStringLiteral("<plot/>"));
            QVERIFY(panel->saveDoc(doc, "PlotConfigurationDoc"));
        } else if (change == "visibility") {
            // Visibility changes from the "0" recorded earlier, so the save that follows is an
            // edit.
            panel->show();
            QVERIFY(panel->savePanelVisibility());
        }
        QVERIFY(project->isModified());
        QCOMPARE(flag.count(), 1);

        // Loading clears the flag again.
        QVERIFY(project->loadDocument(projectDocument()));
        QVERIFY(!project->isModified());
    }

    void unchangedWritesLeaveTheFlag()
    {
        // The same value the file already holds: no edit.
        project->model()->writeModuleProperty(item("Stick"), "Port", "COM4");
        project->model()->writeModuleProperty(item("Stick"), "_ReadOnly", "Port");
        // A module filling in the file as it is set up (a property the file
        // lacks, a value it takes from its interface) is no edit; an empty
        // value over an empty element changes nothing either.
        project->model()->writeModuleProperty(item("Plot"), "Rate", "10", false);
        project->model()->writeModuleProperty(item("Stick"), "Port", "COM6", false);
        project->model()->writeModuleProperty(item("Plot"), "Empty", "");
        project->model()->writeModuleProperty(item("Plot"), "Empty", "");
        ZorPanel *panel = project->createPanel(item("Plot"));
        // After markSaved, recording the same hidden state again must not set the flag.
        QVERIFY(panel->savePanelVisibility());
        project->markSaved();
        QVERIFY(panel->savePanelVisibility());
        QVERIFY(!project->isModified());

        // A real change sets the flag, and close() clears it.
        project->addModule("drive_canopen");
        QVERIFY(project->isModified());
        project->close();
        QVERIFY(!project->isModified());
    }

    void askSaveChanges_data()
    {
        QTest::addColumn<bool>("modified");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("saves");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("saveCalled");
        QTest::addColumn<bool>("proceeds");
        // Unmodified: nothing is asked, the save is not called, and the caller proceeds.
        QTest::newRow("unmodified") << false << int(QMessageBox::Cancel) << true << false << false
                                    << true;
        QTest::newRow("save") << true << int(QMessageBox::Save) << true << true << true << true;
        QTest::newRow("save fails") << true << int(QMessageBox::Save) << false << true << true
                                    << false;
        QTest::newRow("discard") << true << int(QMessageBox::Discard) << true << true << false
                                 << true;
        QTest::newRow("cancel") << true << int(QMessageBox::Cancel) << true << true << false
                                << false;
        // A box closed without a button counts like Cancel: the caller does not proceed.
        QTest::newRow("box closed") << true << int(QMessageBox::NoButton) << true << true << false
                                    << false;
    }
    void askSaveChanges()
    {
        QFETCH(bool, modified);
        QFETCH(int, answer);
        QFETCH(bool, saves);
        QFETCH(bool, asked);
        QFETCH(bool, saveCalled);
        QFETCH(bool, proceeds);
        // The flag is set directly, so each row starts from its own state.
        project->setModified(modified);
        QList<ZorQuestionBox::Question> questions;
        // The hook stands in for the dialog. It records each question and returns the row's
        // button.
        ZorQuestionBox::setHook([&](const ZorQuestionBox::Question &q) {
            questions << q;
            return QMessageBox::StandardButton(answer);
        });
        bool called = false;
        // The callback records that it ran and returns the row's save result. A failed save stops
        // the caller.
        const bool result = project->askSaveChanges(nullptr, [&] {
            called = true;
            return saves;
        });
        QCOMPARE(result, proceeds);
        QCOMPARE(called, saveCalled);
        QCOMPARE(questions.size(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(questions.at(0).title, QStringLiteral("Quorvane project"));
            QCOMPARE(questions.at(0).text,
                     QStringLiteral("This project has been modified.\nDo you want to save your changes?"));
            QCOMPARE(questions.at(0).buttons,
                     QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        }
    }

    // The GUI thread never reads the module map while the host still fills
    // it: an action beyond the time-out is reported and waited for.
    void slowHostActionIsWaitedFor()
    {
        QVERIFY(project->registerModuleCreator("slow", newSlowStartStop));
        // A 40 ms time-out, against 150 ms per creation, forces the wait path.
        project->modulesHost()->setActionTimeout(40);
        QDomDocument doc;
        doc.setContent(QStringLiteral("<QuorvaneProject><module type=\"project\">"
                                      "<module type=\"slow\" label=\"A\"/><module type=\"slow\" label=\"B\"/>"
                                      "</module></QuorvaneProject>"));
        // ignoreMessage also makes the test fail if this warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("has not finished action 1 in time; waiting for it"));
        QVERIFY(project->loadDocument(doc));
        // The map is read only after loadDocument returns; both modules must be in it.
        const QuorvaneProject::ModuleMap modules = project->modules();
        QCOMPARE(modules.size(), 2);
        QVERIFY(module("A") && module("B"));
        // A long time-out, so close() finishes without any time-out warning.
        project->modulesHost()->setActionTimeout(20000);
        project->close();
        QVERIFY(project->modules().isEmpty());
    }

    // Closing the project interrupts a script that never calls a scripting
    // function.
    void closingStopsABusyScript()
    {
        QDomDocument doc;
        doc.setContent(QStringLiteral("<QuorvaneProject><module type=\"project\">"
                                      "<module type=\"automation\" label=\"Auto\"><properties>"
                                      "<Script>while True: pass</Script></properties></module>"
                                      "</module></QuorvaneProject>"));
        QVERIFY(project->loadDocument(doc));
        ZorModule *automation = project->moduleOf(item("Auto"));
        QVERIFY(automation);
        // A script-control request with data "1" starts the loaded script; status 1 means it is
        // running.
        project->broadcast(ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, "1"));
        QTRY_COMPARE(automation->status(), 1);
        // Without the interrupt the close would wait for ever.
        project->close();
        QVERIFY(project->modules().isEmpty());
    }

    void closeLeavesAnEmptyProjectEveryTime()
    {
        ZorPanel *panel = project->createPanel(item("Stick"));
        QPointer<ZorPanel> guard(panel);
        // A path is set so the test can check that each close empties it and signals the change.
        project->setPaths("/tmp/a.zorpro", QString());
        // The second round closes an already empty project: every signal must still fire exactly
        // once.
        for (int round = 0; round < 2; ++round) {
            QSignalSpy prepare(project, &QuorvaneProject::prepareToClose);
            QSignalSpy paths(project, &QuorvaneProject::projectPathChanged);
            QSignalSpy changed(project, &QuorvaneProject::modelChanged);
            project->close();
            QCOMPARE(prepare.count(), 1);
            QCOMPARE(paths.count(), 1);
            QCOMPARE(changed.count(), 1);
            QVERIFY(project->modules().isEmpty());
            QVERIFY(project->openPanels().isEmpty());
            QCOMPARE(project->model()->rowCount(), 0);
            QVERIFY(project->projectFile().isEmpty());
        }
        // The open panel is deleted by the first close.
        QVERIFY(guard.isNull());
    }

    void objectionsOfOpenPanelsBeforeSaving()
    {
        ZorPanel *panel = project->createPanel(item("Plot"));
        QVERIFY(panel);
        QString error = "old";
        // With no objection, the error text that was passed in is cleared.
        QVERIFY(project->checkPanelsBeforeSave(error));
        QVERIFY(error.isEmpty());
        // Plot's panel has not been shown, so checking before saving records it as hidden.
        QCOMPARE(project->model()->nodeFromIndex(item("Plot")).toElement().attribute("panelVisible"),
                 QStringLiteral("0"));
    }

private:
    // Holds the temporary settings from initTestCase until cleanupTestCase.
    QScopedPointer<ZorTest::TempSettings> settings;
    // Owned by each test: created in init(), deleted in cleanup().
    QuorvaneProject *project = nullptr;
};

ZOR_TEST(TestProject)
#include "tst_project.moc"
