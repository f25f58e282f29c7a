// Helpers for tests of the main window: answering its message boxes,
// driving its modal dialogs, and the demo project in a folder of the test.
#pragma once

#include "quorvane.h"
#include "quorvaneproject.h"
#include "rcclient.h"
#include "simgateway.h"
#include "zordommodel.h"
#include "zorquestionbox.h"
#include "zorapplservices.h"
#include "zorexitsignals.h"
#include "zortempsettings.h"
#include "zortemphome.h"
#include "zortestutil.h"
#include "zorpanel.h"
#include "zorpanelscrollarea.h"

#include <QApplication>
#include <QDockWidget>
#include <QDomDocument>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QRegularExpression>
#include <QTreeView>
#include <QtTest>
#include <csignal>

#include <functional>

namespace WindowTesting {

// What a test of the window starts from: a home folder and settings of its
// own, debug mode 0, GUI mode 0 and the application globals.
class WindowHome
{
public:
    bool setUp()
    {
        if (!home.isValid())
            return false;
        settings.reset(new ZorTest::TempSettings);
        ZorTest::TempSettings::set("DebugMode", 0);
        ZorTest::TempSettings::set("GuiMode", 0);
        return ZorApplServices::initAppGlobals();
    }
    QString homePath() const { return home.homePath(); }

private:
    ZorTest::TempHome home;
    QScopedPointer<ZorTest::TempSettings> settings;
};

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "state=..." of a drive of the simulated gateway.
inline QString driveState(SimGateway &sim, int node = 2)
{
    return sim.query(QStringLiteral("DRIVE %1 STATE").arg(node)).section(QLatin1Char(' '), 0, 0);
}

// A request handed to a module as the window hands it (its origin "GUI").
inline void sendFromWindow(ZorModule *module, ZorMessage message)
{
    message.setOrigin(QStringLiteral("GUI"));
    QMetaObject::invokeMethod(module, "slaveIn", Qt::QueuedConnection, Q_ARG(ZorMessage, message));
}

// Drive 2 of the simulated gateway turning at 800 rpm in velocity mode:
// enabled by its drive module `drive` (started, then velocity mode with
// TargetVelocity 800), or, with none, by another master's SDO writes on
// the bus (6060h := 3, 60FFh := 800, controlword 6, 7, 0Fh). True once the
// node says it is operation-enabled with 60FFh 800.
inline bool turnDrive2At800(SimGateway &sim, ZorModule *drive)
{
    if (drive) {
        sendFromWindow(drive, ZorMessage(KM_DRIVE_START, KS_REQUEST));
        if (!QTest::qWaitFor([drive] { return drive->status() == 1; }, 20000))
            return false;
        sendFromWindow(drive, ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("TargetVelocity=800")));
        sendFromWindow(drive, ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 3));
    } else {
        for (const char *data : {"2f60600003000000", "23ff600020030000", "2b40600006000000", "2b40600007000000",
                                 "2b4060000f000000"}) {
            if (!sim.inject(QStringLiteral("t6028") + QLatin1String(data)))
                return false;
        }
    }
    return QTest::qWaitFor([&sim] { return driveState(sim) == QLatin1String("state=operation_enabled"); }, 20000)
        && QTest::qWaitFor([&sim] { return sim.nodeValue(2, 0x60ff, 0) == QByteArray::fromHex("20030000"); }, 10000);
}

// The stop writes of a drive in the order the program makes them, by data:
// 6060h := 0, controlword 7, 6 and 0; a drive stopped in velocity mode
// writes its target velocity 60FFh := 0 after them.
const QStringList DriveStopWrites{"2f60600000000000", "2b40600007000000", "2b40600006000000", "2b40600000000000"};
const QString DriveVelocityZero = QStringLiteral("23ff600000000000");

// The frames the program put on the bus from line `from` of the simulated
// gateway's log on, as "<identifier>:<data>" in lower-case hex; another
// frame (a remote frame, an extended identifier) as the log shows it.
inline QStringList programFrames(const SimGateway &sim, int from)
{
    static const QRegularExpression bus(QStringLiteral("^BUS c\\d+ t([0-9a-f]{3})([0-8])([0-9a-f]*)"));
    QStringList frames;
    const QStringList lines = sim.lines();
    for (int i = from; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = bus.match(lines.at(i));
        if (m.hasMatch())
            frames << m.captured(1) + QLatin1Char(':') + m.captured(3).left(2 * m.captured(2).toInt());
        else if (lines.at(i).startsWith(QLatin1String("BUS c")))
            frames << lines.at(i);
    }
    return frames;
}

// Those to a node's SDO server, by data.
inline QStringList programFramesTo(const SimGateway &sim, int node, int from)
{
    const QString id = QStringLiteral("%1:").arg(0x600 + node, 3, 16, QLatin1Char('0'));
    QStringList frames;
    for (const QString &frame : programFrames(sim, from)) {
        if (frame.startsWith(id))
            frames << frame.mid(id.size());
    }
    return frames;
}

// The program's end by SIGTERM from outside, as the program meets it: the
// window follows the system's end signals, the event loop runs, the signal
// arrives and the loop ends once the program's stop is done. The loop's
// exit code: 0 for that end, 1 when nothing ended it within guardMs (an end
// that never comes). The caller looks first whether exits.isWatching().
inline int endBySigterm(ZorExitSignals &exits, Quorvane *window, int guardMs = 30000)
{
    exits.followWindow(window);
    QTimer::singleShot(0, [] { std::raise(SIGTERM); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(guardMs);
    return qApp->exec();
}

// The simulated gateway's nodes of the live demo (resources/demo/LiveBus.zorpro,
// as run.sh starts them): node 1 with its heartbeat, CiA 402 drives on nodes
// 2 and 3, node 4 with the mandatory objects only.
inline QStringList liveDemoNodes()
{
    return {"--node", "1 heartbeat=1000 wave=10000", "--node", "2 drive=1 vendor=0xc0ffee name=Sim\\sServo\\s402",
            "--node", "3 drive=1 vendor=0xc0ffee name=Sim\\sServo\\s402", "--node", "4 minimal=1"};
}

inline QByteArray demoProject()
{
    return readFile(ZorTest::sourcePath(QStringLiteral("resources/demo/Demo.zorpro")));
}

// The live demo project, its CAN interface on the gateway of that address.
inline QByteArray liveBusProject(const QString &gatewayAddress)
{
    return readFile(ZorTest::sourcePath(QStringLiteral("resources/demo/LiveBus.zorpro")))
        .replace("@GATEWAY@", gatewayAddress.toUtf8());
}

// The live demo on the gateway of that address, its remote control on a
// free port, changed by `edit`, saved in `folder` and opened in `window`,
// shown at 1024x720 and active. False when any step failed.
inline bool openLiveDemo(Quorvane &window, const QString &gatewayAddress, const QString &folder,
                         const std::function<void(QByteArray &)> &edit = {})
{
    QByteArray project = liveBusProject(gatewayAddress);
    project.replace("SERVER:51111", "SERVER:" + QByteArray::number(RcClient::freePort()));
    if (edit)
        edit(project);
    const QString path = QDir(folder).filePath(QStringLiteral("LiveBus.zorpro"));
    if (!writeFile(path, project))
        return false;
    window.resize(1024, 720);
    window.show();
    return QTest::qWaitForWindowActive(&window) && window.appControl("open," + path);
}

// Every question and message box the program asks through ZorQuestionBox,
// answered with `answer` instead of being shown.
class Boxes
{
public:
    explicit Boxes(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer(answer)
    {
        ZorQuestionBox::setHook([this](const ZorQuestionBox::Question &q) {
            shown << q;
            return this->answer;
        });
    }
    ~Boxes() { ZorQuestionBox::setHook(nullptr); }
    QStringList texts() const
    {
        QStringList list;
        for (const auto &q : shown)
            list << q.text;
        return list;
    }
    QMessageBox::StandardButton answer;
    QList<ZorQuestionBox::Question> shown;
};

// Runs `trigger`; when a modal widget of type T comes up (and `patience`
// polls of 5 ms have passed), hands it to `act`, which closes it. Returns
// whether one came up.
template<class T>
bool withModal(const std::function<void()> &trigger, const std::function<void(T *)> &act,
               int patience = 0)
{
    bool seen = false;
    int polls = 0;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *widget = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!widget || polls++ < patience)
            return;
        poll.stop();
        seen = true;
        act(widget);
    });
    poll.start();
    trigger();
    return seen;
}

// The labels of the project tree as "label" lines, children indented by
// two blanks per level.
inline QStringList treeLines(const QAbstractItemModel *model, const QModelIndex &parent = QModelIndex(),
                             int depth = 0)
{
    QStringList lines;
    if (!model)
        return lines;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        lines << QString(depth * 2, QLatin1Char(' ')) + index.data().toString();
        lines << treeLines(model, index, depth + 1);
    }
    return lines;
}

inline const QStringList &demoTree()
{
    static const QStringList lines{"Project Home", "  CAN1",   "    CAN Monitor",
                                   "    CAN Sender", "  Scope", "  TCP01"};
    return lines;
}

// The row of a label below `parent` (the project module when invalid).
inline QModelIndex item(QuorvaneProject *project, const QString &label,
                        const QModelIndex &parent = QModelIndex())
{
    const QModelIndex scope = parent.isValid() ? parent : project->model()->index(0, 0);
    for (int row = 0; row < project->model()->rowCount(scope); ++row) {
        const QModelIndex child = project->model()->index(row, 0, scope);
        if (child.data().toString() == label)
            return child;
    }
    return QModelIndex();
}

// The element of `path` ("Drive2/Setup": labels from the project module
// down) in the open project.
inline QModelIndex element(QuorvaneProject *project, const QString &path)
{
    QModelIndex index;
    for (const QString &label : path.split(QLatin1Char('/')))
        index = item(project, label, index);
    return index;
}

// Asks the panel's module and waits for its answer: what the module
// answered before (the values the panel shows) has reached the panel. The
// answer reaches the panel's binding: a label bound to a property the
// module does not have shows it as empty.
inline bool moduleHasAnswered(ZorPanel *panel)
{
    QLabel probe(QStringLiteral("asked"));
    panel->registerLabel(QStringLiteral("WindowTestingProbe"), &probe);
    return QTest::qWaitFor([&probe] { return probe.text().isEmpty(); }, 10000);
}

// The panel of `path` in a dock of its own, its module's first answers
// there; null when it is not.
inline ZorPanel *dockedPanel(Quorvane &window, const QString &path)
{
    const QModelIndex index = element(window.project(), path);
    if (!index.isValid())
        return nullptr;
    window.newDock(index);
    QDockWidget *dock = window.docks().value(QPersistentModelIndex(index));
    ZorPanel *panel = dock ? ZorPanelScrollArea::panelOf(dock->widget()) : nullptr;
    return panel && moduleHasAnswered(panel) ? panel : nullptr;
}

// The module element of `path` in a project document.
inline QDomElement moduleElement(const QDomDocument &project, const QString &path)
{
    QDomElement scope = project.documentElement().firstChildElement(QStringLiteral("module"));
    for (const QString &label : path.split(QLatin1Char('/'))) {
        QDomElement found;
        for (QDomElement m = scope.firstChildElement(QStringLiteral("module")); !m.isNull();
             m = m.nextSiblingElement(QStringLiteral("module"))) {
            if (m.attribute(QStringLiteral("label")) == label)
                found = m;
        }
        scope = found;
    }
    return scope;
}

// What the project file (and the files beside it) keep where `kept` says:
// "property:<module>:<name>", "doc:<module>:<document>:<object index or
// element>:<attribute>" or "file:<name beside the project>"; a module is
// named by its labels from the project module down ("Drive2/Setup").
inline QString keptValue(const QString &projectFile, const QString &kept)
{
    const QStringList parts = kept.split(QLatin1Char(':'));
    if (parts.at(0) == QLatin1String("file"))
        return QString::fromUtf8(readFile(QFileInfo(projectFile).path() + QLatin1Char('/') + parts.at(1)));
    QDomDocument project;
    project.setContent(readFile(projectFile));
    const QDomElement module = moduleElement(project, parts.at(1));
    if (parts.at(0) == QLatin1String("property"))
        return module.firstChildElement(QStringLiteral("properties")).firstChildElement(parts.at(2)).text();
    const QDomElement doc = module.firstChildElement(QStringLiteral("docs")).firstChildElement(parts.at(2));
    const QDomNodeList objects = doc.elementsByTagName(QStringLiteral("CANopenObject"));
    for (int i = 0; i < objects.count(); ++i) {
        if (objects.at(i).toElement().attribute(QStringLiteral("index")) == parts.at(3))
            return objects.at(i).toElement().attribute(parts.at(4));
    }
    return doc.elementsByTagName(parts.at(3)).item(0).toElement().attribute(parts.at(4));
}

} // namespace WindowTesting
