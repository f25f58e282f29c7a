#include "quorvaneproject.h"

#include "zorapplservices.h"
#include "zordebuglog.h"
#include "zordommodel.h"
#include "zorenableddrives.h"
#include "zorframegate.h"
#include "zormodcanopengateway.h"
#include "zormodule.h"
#include "zormoduleshost.h"
#include "zorowedstoppayer.h"
#include "zorowedstopstore.h"
#include "zorpanel.h"
#include "zorqueuedcall.h"
#include "zorquestionbox.h"
#include "zorsysexitsignals.h"
#include "zorxmlnesting.h"

#include <QDebug>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <QThread>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSettings>
#include <QTimer>

#include <cstdio>

namespace {

const int CreateModules = ZorModulesHost::CreateModules;
const int DeleteModules = ZorModulesHost::DeleteModules;
// How long a close waits for the sampling polls under way to be answered
// (a poll's time-out and a margin).
const int SamplingEndMs = 2000;

// Persistent indexes shift when rows are inserted or removed, so an ordered
// map keyed by them can be out of order until its dead entries are dropped:
// lookups walk the map instead of trusting its order.
template<class Map>
typename Map::const_iterator findIndex(const Map &map, const QModelIndex &index)
{
    if (!index.isValid())
        return map.cend();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.key().isValid() && it.key() == index)
            return it;
    }
    return map.cend();
}

QModelIndex firstColumn(const QModelIndex &index)
{
    return index.isValid() ? index.sibling(index.row(), 0) : index;
}

// How often the project looks for stops owed to drives that no module
// holds, whose bus an interface reaches.
constexpr int OwedStopsLookMs = 250;

} // namespace

QuorvaneProject::QuorvaneProject(QObject *parent)
    : QObject(parent)
{
    ZorMessage::registerMetaType();
    if (QSettings().value(QStringLiteral("DebugMode"), 0).toInt() > 1) {
        m_messageLog = new ZorDebugLog(this);
        m_messageLog->open(QStringLiteral("zormessages"));
    }
    registerCreators();
    m_endStop = std::make_shared<EndStop>();
    m_endStop->project = this;
    m_modulesHost = new ZorModulesHost(this, this);
    {
        // The modules' threads, made by the host's, and what their scripts
        // start are not held as the window's thread is for the end
        // signals' watcher.
        const ZorSysExitSignals::StartUnheld unheld;
        m_modulesHost->start(QThread::InheritPriority);
    }
    // A stop owed to a drive whose module went is paid once an interface on
    // its bus reaches it: looked for while there is one.
    m_owedStops = new ZorOwedStopPayer(m_modulesHost, this);
    connect(m_owedStops, &ZorOwedStopPayer::said, this, &QuorvaneProject::owedStopsSaid);
    m_owedStopsLook = new QTimer(this);
    m_owedStopsLook->setInterval(OwedStopsLookMs);
    connect(m_owedStopsLook, &QTimer::timeout, this, [this] {
        // Between host actions the modules are the map's; an edit or a
        // close under way takes care of its own.
        if (m_rebuilding || m_closing || !ZorEnabledDrives::hasOwedWithoutModule())
            return;
        m_owedStops->pay(interfacesOf(m_modules.values()));
    });
    m_owedStopsLook->start();
    // The stops an earlier run of the program left owed (its end could not
    // reach those drives) are owed again, and named once the window
    // listens.
    const QStringList stored = ZorOwedStopStore::loadAtStart();
    if (!stored.isEmpty()) {
        const QString line =
            tr("Stops owed to drives that no module holds: %1").arg(stored.join(QStringLiteral(", ")));
        qWarning().noquote() << line;
        QTimer::singleShot(0, this, [this, line] { emit owedStopsSaid(line); });
    }
    installModel(new ZorDomModel(QDomDocument(), this));
}

QuorvaneProject::~QuorvaneProject()
{
    // No events are taken while the project (and its window) go: the
    // host's stop waits for the scripts, within their bound.
    m_destroying = true;
    close();
    {
        // A stop from another thread under way ends first; none comes after.
        std::lock_guard<std::mutex> locker(m_endStop->mutex);
        m_endStop->modules.clear();
        m_endStop->project = nullptr;
    }
    delete m_modulesHost.data();
    // Once the host thread has ended (the payments were cut by the close).
    delete m_owedStops;
    m_owedStops = nullptr;
}

void QuorvaneProject::registerCreators()
{
    ZorRegistry::registerAll(m_moduleCreators, m_panelCreators);
}

bool QuorvaneProject::registerModuleCreator(const QString &key,
                                            const ZorRegistry::ModuleCreator &creator)
{
    return ZorRegistry::registerModule(m_moduleCreators, key, creator);
}

bool QuorvaneProject::registerPanelCreator(const QString &key, ZorRegistry::PanelCreator creator)
{
    return ZorRegistry::registerPanel(m_panelCreators, key, creator);
}

ZorDomModel *QuorvaneProject::model() const
{
    return m_model.data();
}

void QuorvaneProject::installModel(ZorDomModel *model)
{
    m_model = model;
    connect(model, &QAbstractItemModel::layoutChanged, this, &QuorvaneProject::layoutChanged);
    connect(model, &ZorDomModel::textDropped, this, &QuorvaneProject::textDropped);
    connect(model, &ZorAbstractDomModel::documentEdited, this, &QuorvaneProject::documentEdited);
}

// --- module tree --------------------------------------------------------------

bool QuorvaneProject::loadDocument(const QDomDocument &document)
{
    auto *loaded = new ZorDomModel(document, this);
    if (!loaded->hasRoot()) {
        delete loaded;
        return false;
    }
    // Modules and panels belong to the tree they were made for.
    if (!m_modules.isEmpty() || !m_openPanels.isEmpty())
        close();
    ZorDomModel *old = m_model.data();
    loaded->setUserLevel(old ? old->userLevel() : 0);
    if (old)
        old->disconnect(this);
    installModel(loaded);
    rebuildModules();
    if (old)
        old->deleteLater();
    setModified(false);
    return true;
}

ZorModulesHost *QuorvaneProject::modulesHost() const
{
    return m_modulesHost.data();
}

QAbstractItemModel *QuorvaneProject::hostModel() const
{
    return m_model.data();
}

// The host writes the module map while it works. An action that outlasts the
// host's time-out is waited for on, so that the map is never read while the
// host still writes it; each further wait is reported.
void QuorvaneProject::performHostAction(int action)
{
    if (!m_modulesHost)
        return;
    {
        // The host deletes modules: a stop from another thread reaches
        // none of them until the action is done.
        std::lock_guard<std::mutex> locker(m_endStop->mutex);
        m_endStop->modules.clear();
    }
    while (!m_modulesHost->performAction(action)) {
        if (!m_modulesHost->isRunning())
            return;
        qWarning("QuorvaneProject: the module host has not finished action %d in time; "
                 "waiting for it", action);
    }
    QList<ZorModule *> modules;
    for (ZorModule *m : qAsConst(m_modules)) {
        if (m)
            modules << m;
    }
    std::lock_guard<std::mutex> locker(m_endStop->mutex);
    m_endStop->modules = modules;
}

void QuorvaneProject::rebuildModules()
{
    // The waits below take input: no edit of the tree comes between.
    m_rebuilding = true;
    const auto rebuilt = qScopeGuard([this] { m_rebuilding = false; });
    stopModulesThatGo();
    QList<ZorModule *> going;
    for (auto it = m_modules.cbegin(); it != m_modules.cend(); ++it) {
        if (!it.key().isValid())
            going << it.value();
    }
    letScriptsEnd(going);
    performHostAction(CreateModules);

    dropDeadPanels();

    m_model->updateModuleDepths(false);
    if (m_messageLog)
        logModuleMessages();
    emit modelChanged();
}

// Panels of elements that have gone are of no use any more; dropping their
// entries also keeps the map in order (see findIndex).
void QuorvaneProject::dropDeadPanels()
{
    for (auto it = m_openPanels.begin(); it != m_openPanels.end();) {
        if (it.key().isValid() && it.value()) {
            ++it;
            continue;
        }
        if (it.value())
            it.value()->deleteLater();
        it = m_openPanels.erase(it);
    }
}

void QuorvaneProject::logModuleMessages()
{
    // The log is thread-safe: module messages are written by the thread that
    // sends them, in the order they are sent.
    const auto type = Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection);
    for (ZorModule *module : qAsConst(m_modules)) {
        if (!module)
            continue;
        connect(module, &ZorModule::masterOut, m_messageLog.data(), &ZorDebugLog::msgLogger, type);
        connect(module, &ZorModule::slaveOut, m_messageLog.data(), &ZorDebugLog::msgLogger, type);
    }
}

bool QuorvaneProject::addModule(const QString &type, const QString &label,
                                const QString &description, const QModelIndex &parent,
                                const QString &propertiesXml, const QDomElement &templateElement,
                                QString *newLabel, QString *refusal)
{
    if (newLabel)
        newLabel->clear();
    if (refusal)
        refusal->clear();
    if (editRefused(refusal))
        return false;
    QDomElement source = templateElement;
    if (source.isNull())
        source = m_model->templateElement(type);
    if (source.isNull())
        source = m_model->defaultModuleElement(type);
    if (source.isNull())
        return false;

    QDomElement copy = source.cloneNode(true).toElement();
    // Properties text that is no XML is left out; text nested deeper than a
    // project may hold would take the project with it.
    QDomDocument properties;
    if (!propertiesXml.trimmed().isEmpty()) {
        switch (ZorXmlNesting::readProject(propertiesXml, properties, ZorXmlNesting::MaxModuleDepth - 3)) {
        case ZorXmlNesting::Read:
            copy.appendChild(copy.ownerDocument().importNode(properties.firstChild(), true));
            break;
        case ZorXmlNesting::TooDeep:
            if (refusal)
                *refusal = tr("The module is not added: its properties nest deeper than a project file may hold "
                              "(more than %1 levels of modules or %2 levels of elements), and the project could "
                              "not be opened again.")
                               .arg(ZorXmlNesting::MaxModuleDepth)
                               .arg(ZorXmlNesting::MaxElementDepth);
            return false;
        default:
            break;
        }
    }

    const QModelIndex target = parent.isValid() ? firstColumn(parent) : m_model->index(0, 0);
    if (!label.isEmpty())
        copy.setAttribute(QStringLiteral("label"), label);
    m_model->makeLabelsUnique(copy, target);
    if (!description.isEmpty())
        copy.setAttribute(QStringLiteral("description"), description);

    // Where it goes, the module must leave the project within what a
    // project file may hold: otherwise the next save would write a file
    // that cannot be opened again.
    const QString tooDeep = nestingRefusal(m_model->nodeFromIndex(target), copy);
    if (!tooDeep.isEmpty()) {
        if (refusal)
            *refusal = tooDeep;
        return false;
    }
    if (!m_model->appendModule(copy, target))
        return false;
    rebuildModules();
    if (newLabel)
        *newLabel = copy.attribute(QStringLiteral("label"));
    setModified(true);
    return true;
}

QString QuorvaneProject::nestingRefusal(const QDomNode &parent, const QDomElement &module)
{
    const ZorXmlNesting::Nesting above = ZorXmlNesting::nestingAt(parent);
    const ZorXmlNesting::Nesting below = ZorXmlNesting::nestingBelow(module);
    if (ZorXmlNesting::fitsProject(above, below))
        return QString();
    const QString label = module.attribute(QStringLiteral("label"));
    if (above.elements + below.elements > ZorXmlNesting::MaxElementDepth)
        return tr("The module \"%1\" is not added: there, its elements would nest %2 deep in the project, more "
                  "than the %3 levels a project file may hold, and the project could not be opened again.")
            .arg(label)
            .arg(above.elements + below.elements)
            .arg(ZorXmlNesting::MaxElementDepth);
    return tr("The module \"%1\" is not added: there, it would nest modules %2 deep in the project, more than the "
              "%3 levels a project file may hold, and the project could not be opened again.")
        .arg(label)
        .arg(above.modules + below.modules)
        .arg(ZorXmlNesting::MaxModuleDepth);
}

bool QuorvaneProject::removeModule(const QString &label, const QString &type,
                                   const QModelIndex &index)
{
    if (editRefused(nullptr) || !m_model->removeModules(label, type, index))
        return false;
    rebuildModules();
    setModified(true);
    return true;
}

bool QuorvaneProject::renameModule(const QString &text, const QModelIndex &index, QString *result)
{
    QString given;
    if (editRefused(nullptr) || !m_model->renameModule(text, index, &given))
        return false;
    if (result)
        *result = given;
    rebuildModules();
    setModified(true);
    return true;
}

namespace {

bool isDriveType(const QString &type)
{
    return type == QLatin1String("drive_canopen") || type == QLatin1String("drive_ruxa")
        || type == QLatin1String("drive_tamrix") || type == QLatin1String("drive_xenax");
}

// The module types that run automation scripts.
bool isScriptType(const QString &type)
{
    return type == QLatin1String("automation") || type == QLatin1String("wizard");
}

// Running or busy: between its start and the end of its stop (status 1 to
// 1999; an error state is done, it will not report a stop).
bool isBusy(const ZorModule *m)
{
    return m && m->status() >= 1 && m->status() < 2000;
}

// A CANopen drive module in a download: a script's (1100), or a firmware's
// or the node parameters' (1101), a warning's raise added or not.
bool inDownload(const ZorModule *m)
{
    const int status = m ? m->status() % 1000 : 0;
    return m && m->status() >= 1000 && m->status() < 2000 && (status == 100 || status == 101);
}

// The drives on a CANopen gateway: all but the linear drive on its own
// controller.
bool isCanOpenDriveType(const QString &type)
{
    return isDriveType(type) && type != QLatin1String("drive_xenax");
}

// The CAN interface module types.
bool isCanInterfaceType(const QString &type)
{
    return type == QLatin1String("canusb") || type == QLatin1String("ethernet") || type == QLatin1String("kelvatro");
}

// What is said of a drive whose stop failed, after its label: why, as its
// module's answer says ("no answer from the drive"), and what follows.
QString failedStopText(const QString &reason)
{
    return QStringLiteral("%1; the drive may still be enabled")
        .arg(reason.isEmpty() ? QStringLiteral("its stop failed") : reason);
}

// The drives' answers to one stop (that very request sent back: a peer's
// message that names its id is none of them), taken as the
// modules send them (in the host thread), with what each says its stop
// left on its drive (the answer's text, if any).
class StopAnswers
{
public:
    StopAnswers(const QList<QPointer<ZorModule>> &drives, const ZorMessage &stop) : m_state(std::make_shared<State>())
    {
        for (const QPointer<ZorModule> &drive : drives) {
            if (!drive)
                continue;
            const std::shared_ptr<State> state = m_state;
            const ZorModule *module = drive.data();
            const auto take = [state, module, stop](const ZorMessage &message) {
                if (!message.isSameMessage(stop) || message.isRequest())
                    return;
                const QString note = message.data().toString().trimmed();
                {
                    std::lock_guard<std::mutex> locker(state->mutex);
                    state->answered.insert(module);
                    if (!note.isEmpty())
                        state->notes.insert(module, note);
                    if (message.msgState() != KS_ANSWER)
                        state->failed.insert(module);
                }
                state->changed.notify_all();
            };
            // Called in the host thread, which learns of the captures
            // through Qt's connection list.
            m_connections << ZorQueuedCall::connectHandedOver(drive.data(), &ZorModule::slaveOut, take);
        }
    }
    ~StopAnswers()
    {
        for (const QMetaObject::Connection &connection : qAsConst(m_connections))
            QObject::disconnect(connection);
    }
    // Waits until `done` holds for every drive, or its answer says its
    // stop failed, and no LSS configuration runs at a gateway: at most
    // `ms`, or longer while an LSS configuration runs, as long as it may
    // still take by its own time-outs and a second more (for its requester
    // to take its end). A node cut off inside one would be left in
    // configuration mode, or with a node id it was given but never stored.
    // `done` is asked again as answers come, and every 5 ms (for what only
    // the status tells). A CANopen drive module that has not answered yet
    // and is still in a download (firmware, script, node parameters)
    // works through that stop: the abort on the wire, then a look at
    // what the transfer left on the drive, each step within its own
    // time-out, before it answers with what it found. The wait gives it
    // up to `WorkingStopMs`, so that a loaded machine does not cut off
    // what the stop left. `ms` is at least as long as the longest stop the
    // drives may take by their own bounds, and as long as a drive that
    // sent its stop again (ZorEnabledDrives::stopEndsBy) says. `pause`
    // waits a little (5 ms by default, or until an answer comes). Returns
    // the bound it waited for in ms.
    qint64 waitUntil(const QList<QPointer<ZorModule>> &drives, const std::function<bool(ZorModule *, bool)> &done,
                     int ms, const std::function<void()> &pause = std::function<void()>())
    {
        const auto allDone = [&] {
            return std::all_of(drives.cbegin(), drives.cend(), [&](const QPointer<ZorModule> &m) {
                return !m || m_state->failed.contains(m.data()) || done(m.data(), m_state->answered.contains(m.data()));
            });
        };
        const auto stillWorking = [&] {
            return std::any_of(drives.cbegin(), drives.cend(), [&](const QPointer<ZorModule> &m) {
                return m && isCanOpenDriveType(m->type()) && inDownload(m.data())
                    && !m_state->answered.contains(m.data());
            });
        };
        const auto start = std::chrono::steady_clock::now();
        auto deadline = start + std::chrono::milliseconds(boundMs(drives, ms));
        std::unique_lock<std::mutex> locker(m_state->mutex);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            const qint64 lss = ZorModCanOpenGateway::lssUnderWayMs();
            if (lss > 0)
                deadline = std::max(deadline, now + std::chrono::milliseconds(lss + LssEndMs));
            for (const QPointer<ZorModule> &m : drives) {
                const qint64 left = m && !m_state->answered.contains(m.data())
                    ? ZorEnabledDrives::stopEndsBy(m.data()).remainingTime()
                    : -1;
                if (left > 0)
                    deadline = std::max(deadline, now + std::chrono::milliseconds(left));
            }
            if (now >= deadline && now < start + std::chrono::milliseconds(WorkingStopMs) && stillWorking())
                deadline = now + std::chrono::milliseconds(5);
            if ((lss <= 0 && allDone()) || now >= deadline)
                break;
            if (pause) {
                locker.unlock();
                pause();
                locker.lock();
            } else {
                m_state->changed.wait_for(locker, std::chrono::milliseconds(5));
            }
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - start).count();
    }
    // How long the drives' stops may take by their own bounds (the
    // statusword read and the stop sequence of a CANopen drive), at least
    // `ms`.
    static qint64 boundMs(const QList<QPointer<ZorModule>> &drives, qint64 ms)
    {
        for (const QPointer<ZorModule> &m : drives) {
            if (m)
                ms = std::max(ms, ZorEnabledDrives::stopBoundMs(m.data()));
        }
        return ms;
    }
    bool answered(const ZorModule *drive) const
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        return m_state->answered.contains(drive);
    }
    // What the drive's answer said its stop left; empty when it said
    // nothing (or did not answer).
    QString note(const ZorModule *drive) const
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        return m_state->notes.value(drive);
    }
    // The drive answered that its stop failed, or did not reach it.
    bool failed(const ZorModule *drive) const
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        return m_state->failed.contains(drive);
    }
    // What is said of a drive once its answer is in: that its stop failed,
    // with why, or what the stop left (a download stopped, an LSS change
    // let end); empty when there is nothing to say.
    QString said(const ZorModule *drive) const
    {
        return failed(drive) ? failedStopText(note(drive)) : note(drive);
    }

private:
    static constexpr int LssEndMs = 1000;
    static constexpr int WorkingStopMs = 10000;
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        QSet<const ZorModule *> answered;
        QSet<const ZorModule *> failed;
        QHash<const ZorModule *, QString> notes;
    };
    std::shared_ptr<State> m_state;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace

void QuorvaneProject::stopModulesThatGo()
{
    // Modules whose elements an edit removed go with the rebuild. A drive
    // module among them stops its drive first, as the interface's close and
    // the window's stop have it do: one that moves, and every CANopen drive
    // module, also an idle one, which reads its drive's statusword and stops
    // a drive that a peer's frames, a send sequence or another master
    // enabled (no module would be left to stop it). So are the drives
    // behind a CAN interface among them, which closes through its own stop
    // of them.
    QList<QPointer<ZorModule>> waitFor;
    QList<QPointer<ZorModule>> drives;
    bool interfaces = false;
    for (auto it = m_modules.cbegin(); it != m_modules.cend(); ++it) {
        ZorModule *m = it.value();
        if (it.key().isValid() || !m)
            continue;
        const QString type = m->type();
        const bool drive = isDriveType(type) && (isBusy(m) || isCanOpenDriveType(type));
        const bool openInterface = isCanInterfaceType(type) && m->status() != 0;
        if (drive)
            drives << m;
        if (drive || openInterface)
            waitFor << m;
        interfaces |= openInterface;
    }
    if (waitFor.isEmpty())
        return;
    // A stop owed to a drive that no module holds, under way through an
    // interface that goes, ends first, within its own bound: the close
    // would cut it.
    if (interfaces && m_owedStops && m_owedStops->busy()) {
        const qint64 owedMs = ZorOwedStopPayer::paymentBoundMs();
        ++m_stopWaits;
        emit stopsWaitBegun(tr("Waiting for the owed stop under way before the interface goes (at most %1 s)")
                                .arg(QString::number(owedMs / 1000.0, 'f', 1)));
        const QDeadlineTimer until(owedMs);
        while (m_owedStops->busy() && !until.hasExpired()) {
            QEventLoop loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
        }
        --m_stopWaits;
        emit stopsWaitOver();
    }
    // Each drive's answer says what its stop left on the drive (a download
    // it stopped, an LSS change it let end); the module and its panel go
    // right after, so that is said here. A CANopen drive module leaves its
    // busy status a moment before its answer is handed up: it is done once
    // its answer is in.
    const ZorMessage driveStop(KM_DRIVE_STOP, KS_REQUEST);
    StopAnswers answers(drives, driveStop);
    for (const QPointer<ZorModule> &m : qAsConst(waitFor)) {
        QMetaObject::invokeMethod(m, "slaveIn", Qt::QueuedConnection,
                                  Q_ARG(ZorMessage, drives.contains(m) ? driveStop : ZorMessage(KM_COMM_CLOSE, KS_REQUEST)));
    }
    // As long as the drives' own stops may take; an interface's close waits
    // for the drives on it as long, and answers a moment later.
    qint64 boundMs = 3000;
    for (ZorModule *m : qAsConst(m_modules)) {
        if (m && (drives.contains(m) || interfaces))
            boundMs = std::max(boundMs, ZorEnabledDrives::stopBoundMs(m) + (interfaces ? 1000 : 0));
    }
    QStringList going;
    for (const QPointer<ZorModule> &m : qAsConst(waitFor))
        going << m->label();
    const QString seconds = QString::number(boundMs / 1000.0, 'f', 1);
    const QString why = waitFor.size() == 1 && drives.size() == 1
        ? tr("Removing %1: waiting for the stop of its drive (at most %2 s)").arg(going.first(), seconds)
        : tr("Removing %1: waiting for the stops of the drives (at most %2 s)")
              .arg(going.join(QStringLiteral(", ")), seconds);
    // The window takes input meanwhile (a stop key among it), and says why
    // it waits; no edit of the tree, new project or end comes between.
    ++m_stopWaits;
    emit stopsWaitBegun(why);
    const qint64 waitedMs = answers.waitUntil(
        waitFor,
        [&drives](ZorModule *m, bool answered) {
            return !isBusy(m) && (answered || !drives.contains(m) || !isCanOpenDriveType(m->type()));
        },
        int(boundMs), [] {
            QEventLoop loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
        });
    --m_stopWaits;
    emit stopsWaitOver();
    // A drive whose answer says its stop failed is named with why; one that
    // did not answer by its status; and what a stop left on a drive is said.
    // What was cut or failed is said in the window as well.
    QStringList notStopped;
    for (const QPointer<ZorModule> &m : qAsConst(waitFor)) {
        if (!m)
            continue;
        QString line;
        if (!answers.failed(m.data()) && m->status() != 0)
            line = QStringLiteral("%1 removed while it did not stop: %2").arg(m->label(), m->infoText());
        // An idle CANopen drive module stops a drive that someone else
        // enabled: one that has not reported that stop goes unstopped.
        else if (drives.contains(m) && isCanOpenDriveType(m->type()) && !answers.answered(m.data()))
            line = QStringLiteral("%1 removed without its stop (no stop reported within %2 s): the drive may "
                                  "still be enabled")
                       .arg(m->label(), QString::number(waitedMs / 1000.0, 'f', 1));
        if (!line.isEmpty()) {
            qWarning().noquote() << line;
            notStopped << line;
        }
        const QString said = answers.said(m.data());
        if (said.isEmpty())
            continue;
        line = QStringLiteral("%1: %2").arg(m->label(), said);
        qWarning().noquote() << line;
        if (answers.failed(m.data()))
            notStopped << line;
    }
    if (!notStopped.isEmpty())
        emit drivesNotStopped(notStopped.join(QLatin1Char('\n')));
}

bool QuorvaneProject::editRefused(QString *why) const
{
    if (!m_rebuilding && !m_closing)
        return false;
    if (why)
        *why = isWaiting() ? tr("The project waits for its modules that go to end (their drives' stops, their "
                                "scripts); edit it again once they have.")
                           : tr("The project is being rebuilt; edit it again once it is done.");
    return true;
}

QStringList QuorvaneProject::stopMovingDrives(QStringList *named)
{
    std::lock_guard<std::mutex> locker(m_endStop->mutex);
    return stopDrivesOf(m_modules.values(), named);
}

std::function<bool()> QuorvaneProject::drivesStopWithoutWindow()
{
    const std::weak_ptr<EndStop> held = m_endStop;
    return [held] {
        const std::shared_ptr<EndStop> stop = held.lock();
        if (!stop)
            return false;
        std::lock_guard<std::mutex> locker(stop->mutex);
        if (!stop->project || stop->modules.isEmpty())
            return false;
        stop->project->stopDrivesOf(stop->modules);
        return true;
    };
}

QStringList QuorvaneProject::stopDrivesOf(const QList<ZorModule *> &modules, QStringList *named)
{
    // A drive module that is running or busy (starting, changing mode,
    // going through its stop sequence): operating or in a mode, also while
    // a warning shows, or busy with either (status raised by 1000); the
    // CANopen drives and the linear drive on its own controller, whose
    // power only its stop quits. A drive whose last stop failed may still
    // be enabled: it counts as moving. An idle CANopen drive module looks
    // at its drive on the stop, which may have been enabled behind its
    // back: it is waited for until it has answered.
    QList<QPointer<ZorModule>> moving;
    QList<QPointer<ZorModule>> waited;
    QHash<const ZorModule *, int> statusBefore;
    QStringList movingNow;
    for (ZorModule *m : modules) {
        if (!m || !isDriveType(m->type()))
            continue;
        statusBefore.insert(m, m->status());
        if (isBusy(m) || ZorEnabledDrives::hasFailed(m)) {
            moving << m;
            movingNow << m->label();
            waited << m;
        } else if (isCanOpenDriveType(m->type())) {
            waited << m;
        }
    }
    // An idle drive module behind a closed bus whose drive nothing has
    // named as not seen stopped where it may be enabled (a note of a node
    // never heard on its bus counts for nothing), and that it did not
    // enable: the close's own stop saw that drive stopped or named it, or
    // the bus was never open. Its module owes the stop all the same (and
    // answers it failed), but the end has nothing of it to name.
    QSet<const ZorModule *> nothingToName;
    for (const QPointer<ZorModule> &m : qAsConst(waited)) {
        if (!moving.contains(m) && !ZorEnabledDrives::owesStop(m) && ZorEnabledDrives::busClosed(m))
            nothingToName.insert(m.data());
    }
    // Everything the stop commands stop, scripts first, also when no drive
    // moves: a script left running would start its drive while the program
    // or the project ends.
    const ZorMessage driveStop(KM_DRIVE_STOP, KS_REQUEST);
    StopAnswers answers(waited, driveStop);
    stopAll(driveStop, modules);
    // The stops owed to drives whose modules went go out alongside, where
    // their bus is reached (a project closed already has nothing to reach
    // them through, and named them as it closed).
    QElapsedTimer sinceStop;
    sinceStop.start();
    const bool owedStops = !modules.isEmpty() && !payOwedStops(modules, true).isEmpty();
    // The stop sequence needs the modules below each drive (its gateway and
    // CAN interface) for a moment: they go once no drive is busy any more
    // and each has answered the stop or left the status it had (a running
    // drive stopped, or failed to), or after a bound for drives that do not
    // answer. A drive that did not report its stop after an end signal gets
    // it again, with as long again, as the program ends.
    // An LSS change under way is left to end first, within its own
    // time-outs. The bound is what the drives' own stops may take (their
    // statusword reads and stop sequences, by their lines' time-outs).
    // A CANopen drive module answers every stop, with what the stop left
    // on its drive: it is done once its answer is in. Its status changes a
    // moment before the answer is handed up, so the status alone would end
    // the wait without that note. Other drive modules may not answer: for
    // them a status left counts.
    const qint64 waitedMs = answers.waitUntil(
        waited,
        [&statusBefore](ZorModule *m, bool answered) {
            if (isBusy(m))
                return false;
            return answered || (!isCanOpenDriveType(m->type()) && m->status() != statusBefore.value(m));
        },
        2000);
    // Nor is there anything to name of an idle drive module that noted
    // nothing and whose node was never heard on its bus: nothing can have
    // enabled that drive, whatever its stop answered.
    for (const QPointer<ZorModule> &m : qAsConst(waited)) {
        if (m && !moving.contains(m) && answers.answered(m.data()) && !ZorEnabledDrives::isNoted(m)
            && !ZorEnabledDrives::nodeHeard(m))
            nothingToName.insert(m.data());
    }
    if (owedStops) {
        // Within the same bound as the drives' stops, or a payment's own.
        m_owedStops->waitUntilPaid(
            QDeadlineTimer(std::max<qint64>(0, std::max(waitedMs, ZorOwedStopPayer::paymentBoundMs())
                                                   - sinceStop.elapsed())));
        // Named on standard error only: the window hears of them from its
        // Stop Drives, and the close says what it cut of them
        // (ZorOwedStopPayer::cut); a debt older than this project is no
        // news of its close.
        const QStringList still = ZorEnabledDrives::owedWithoutModule();
        if (!still.isEmpty())
            qWarning().noquote() << tr("Stops still owed to drives that no module holds (the drives may still be "
                                       "enabled): %1")
                                        .arg(still.join(QStringLiteral(", ")));
    }
    // Stopped are the drives that moved and reported their stop (back to
    // idle), and only those. Those that did not report it, and every drive
    // whose answer says its stop failed or did not reach it (an idle
    // module's drive that did not answer its statusword read, a bus that
    // cannot be reached), are named once: the program's end after an end
    // signal stops them again, but does not name again what the signal's
    // stop named already.
    // So are the idle CANopen drive modules that have not answered: such a
    // module reads its drive's statusword and stops a drive that someone
    // else enabled, which its silence leaves unstopped.
    for (const QPointer<ZorModule> &m : qAsConst(waited)) {
        if (m && nothingToName.contains(m.data()) && answers.answered(m.data()))
            continue;
        if (m && !moving.contains(m)
            && (ZorEnabledDrives::hasFailed(m) || answers.failed(m.data()) || !answers.answered(m.data())))
            moving << m;
    }
    QStringList stopped;
    QStringList notReported;
    QList<QPointer<ZorModule>> notStoppedNow;
    for (const QPointer<ZorModule> &m : qAsConst(moving)) {
        if (!m)
            continue;
        const bool failed = answers.failed(m.data());
        // A CANopen drive module is stopped by its answer, not by its
        // status alone (which goes back a moment before the answer).
        const bool reported = !isCanOpenDriveType(m->type()) || answers.answered(m.data());
        if (m->status() == 0 && !failed && reported) {
            stopped << m->label();
            continue;
        }
        notStoppedNow << m;
        if (!failed && !m_drivesNotStopped.contains(m))
            notReported << m->label();
    }
    // Its failed answer noted its drive as not seen stopped: a stop again
    // as the program ends (after an end signal's) does not name it either.
    for (const QPointer<ZorModule> &m : qAsConst(waited)) {
        if (m && nothingToName.contains(m.data()) && answers.failed(m.data()))
            notStoppedNow << m;
    }
    if (!stopped.isEmpty())
        qWarning().noquote() << QStringLiteral("Drives stopped: %1").arg(stopped.join(QStringLiteral(", ")));
    if (!notReported.isEmpty()) {
        const QString line = QStringLiteral("Drives that did not report their stop within %1 s: %2")
                                 .arg(waitedMs / 1000.0)
                                 .arg(notReported.join(QStringLiteral(", ")));
        qWarning().noquote() << line;
        if (named)
            *named << line;
    }
    // Why a stop failed ("no answer from the drive"); what a stop left on a
    // drive: a download it stopped (the drive in its boot loader with part
    // of a program, say), an LSS change it let end (the node id the drive
    // took).
    for (const QPointer<ZorModule> &m : qAsConst(waited)) {
        if (!m || (answers.failed(m.data()) && (m_drivesNotStopped.contains(m) || nothingToName.contains(m.data()))))
            continue;
        const QString said = answers.said(m.data());
        if (said.isEmpty())
            continue;
        const QString line = QStringLiteral("%1: %2").arg(m->label(), said);
        qWarning().noquote() << line;
        if (named && answers.failed(m.data()))
            *named << line;
    }
    m_drivesNotStopped = notStoppedNow;
    return movingNow;
}

void QuorvaneProject::stopScripts(const QList<ZorModule *> &modules) const
{
    // A script whose stop came after its drive's could start the drive
    // again in between, so every stop of drives sends this first. A script
    // module takes its stop the moment it arrives, whatever its script does;
    // the drives' stops follow right behind in the same queue (the host
    // thread's), behind whatever the scripts had sent before.
    for (ZorModule *module : modules) {
        if (module && isScriptType(module->type()))
            QMetaObject::invokeMethod(module, "slaveIn", Qt::QueuedConnection,
                                      Q_ARG(ZorMessage, ZorMessage(KM_SCRIPT_CONTROL, KS_REQUEST, QStringLiteral("0"))));
    }
}

void QuorvaneProject::stopAll()
{
    // The stop does not wait; a drive whose stop fails, or does not reach
    // it, is named on standard error as its answer comes (its module's
    // status shows it too).
    const ZorMessage driveStop(KM_DRIVE_STOP, KS_REQUEST);
    auto *report = new QObject(this);
    auto waiting = std::make_shared<QSet<const ZorModule *>>();
    for (ZorModule *m : qAsConst(m_modules)) {
        if (!m || !isDriveType(m->type()))
            continue;
        waiting->insert(m);
        const QString label = m->label();
        connect(m, &ZorModule::slaveOut, report, [report, waiting, m, label, driveStop](const ZorMessage &arrived) {
            // A copy takes the message over from the module's thread.
            const ZorMessage message(arrived);
            const int state = message.msgState();
            if (!message.isSameMessage(driveStop) || state == KS_REQUEST || state == KS_WAITING || state == KS_INFO
                || !waiting->remove(m))
                return;
            if (state != KS_ANSWER) {
                const QString reason = message.data().toString().trimmed();
                qWarning().noquote() << QStringLiteral("%1: %2").arg(label, failedStopText(reason));
            }
            if (waiting->isEmpty())
                report->deleteLater();
        });
    }
    // A stop that never comes back is not waited for past a minute.
    QTimer::singleShot(60000, report, [report] { report->deleteLater(); });
    if (waiting->isEmpty())
        report->deleteLater();
    stopAll(driveStop, m_modules.values());
    payOwedStops(m_modules.values(), true);
}

QList<ZorModule *> QuorvaneProject::interfacesOf(const QList<ZorModule *> &modules)
{
    QList<ZorModule *> interfaces;
    for (ZorModule *m : modules) {
        if (m && isCanInterfaceType(m->type()))
            interfaces << m;
    }
    return interfaces;
}

QStringList QuorvaneProject::payOwedStops(const QList<ZorModule *> &modules, bool again)
{
    if (!m_owedStops || !ZorEnabledDrives::hasOwedWithoutModule())
        return QStringList();
    const QStringList owed = ZorEnabledDrives::owedWithoutModule();
    if (owed.isEmpty())
        return QStringList();
    const QString line = tr("Stops owed to drives that no module holds: %1").arg(owed.join(QStringLiteral(", ")));
    qWarning().noquote() << line;
    emit owedStopsSaid(line);
    m_owedStops->pay(interfacesOf(modules), again);
    return QStringList(line);
}

void QuorvaneProject::stopAll(const ZorMessage &driveStop, const QList<ZorModule *> &modules) const
{
    // What could start a drive again goes first: the scripts, then what
    // anyone handed a CANopen gateway (a script's interview, a peer's, a
    // list: whatever it holds is dropped, a transfer under way aborted on
    // the bus), then the send sequences (a sequence may hold an NMT start
    // or a controlword), then the drives, whose stop sequences go out after
    // the gateways' cancels. All of it is queued to the host thread in this
    // order.
    stopScripts(modules);
    ZorModCanOpenGateway::cancelEverywhere();
    broadcastTo(modules, ZorMessage(KM_PLAYERCMD_STOP, KS_REQUEST));
    // Marked as the stop of all drives: a test cycle ends its run at once
    // on it, where its panel's stop lets the cycle end at Position 2.
    ZorMessage stop = driveStop;
    stop.setDriveStop(true);
    broadcastTo(modules, stop);
}

void QuorvaneProject::letScriptsEnd(const QList<ZorModule *> &modules)
{
    QEventLoop loop;
    auto running = std::make_shared<QSet<const ZorModule *>>();
    int boundMs = 0;
    for (ZorModule *m : modules) {
        if (!m || !isScriptType(m->type()) || !m->isRunning())
            continue;
        running->insert(m);
        boundMs = qMax(boundMs, m->stopTimeout());
        const auto ended = [&loop, running, m] {
            running->remove(m);
            if (running->isEmpty())
                loop.quit();
        };
        connect(m, &QThread::finished, &loop, ended, Qt::QueuedConnection);
        connect(m, &QObject::destroyed, &loop, ended, Qt::QueuedConnection);
        // In the host's thread, where the module lives; the stop never
        // waits for the script.
        ZorQueuedCall::post(m, [m] { m->requestStop(); });
        if (m->isFinished())
            running->remove(m);
    }
    if (running->isEmpty() || m_destroying)
        return;
    QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
    ++m_scriptWaits;
    emit scriptsWaitBegun();
    // Returns at once once the program has been asked to end (an end
    // signal during the wait): the host's stop then waits out the rest of
    // the bound.
    loop.exec();
    --m_scriptWaits;
    emit scriptsWaitOver();
}

void QuorvaneProject::close()
{
    if (m_closing)
        return;
    m_closing = true;
    const auto closed = qScopeGuard([this] { m_closing = false; });
    qDebug() << "QuorvaneProject emits prepareToClose() ";
    emit prepareToClose();

    const PanelMap panels = m_openPanels;
    m_openPanels.clear();
    for (const QPointer<ZorPanel> &panel : panels)
        delete panel.data();

    // A new project or another one opened: what was cut is said in the
    // window as well (not as the program ends).
    QStringList named;
    stopMovingDrives(&named);
    // A payment of an owed stop that outlived the stops' wait is cut.
    if (m_owedStops)
        named << m_owedStops->cut(tr("the project closes"), ZorOwedStopPayer::paymentBoundMs());
    if (!named.isEmpty() && !m_destroying)
        emit drivesNotStopped(named.join(QLatin1Char('\n')));
    letScriptsEnd(m_modules.values());
    // Whoever begins a transfer ends it on the wire: a sampling poll the
    // node answers segmented is aborted before the bus closes.
    ZorModCanOpenGateway::endSamplingEverywhere(SamplingEndMs);
    performHostAction(DeleteModules);
    // The stops its drives are still owed outlive the project and the run:
    // kept for the program's next start.
    ZorOwedStopStore::save();

    ZorDomModel *old = m_model.data();
    auto *empty = new ZorDomModel(QDomDocument(), this);
    empty->setUserLevel(old ? old->userLevel() : 0);

    if (!m_packedFile.isEmpty()) {
        ZorApplServices::setWorkingDir(QString());
        if (m_keepUnsavedFolder && folderChanged()) {
            // Nobody was asked whether it may go.
            std::fprintf(stderr, "%s\n",
                         qUtf8Printable(tr("The packed project %1 was not saved: its folder %2 holds files made "
                                           "since it was last saved, and is kept.")
                                            .arg(QDir::toNativeSeparators(m_packedFile),
                                                 QDir::toNativeSeparators(QFileInfo(m_projectFile).absolutePath()))));
            std::fflush(stderr);
        } else {
            removeTempFolder(m_projectFile);
        }
    }
    m_keepUnsavedFolder = false;
    clearPaths();
    keepFolderState();

    if (old)
        old->disconnect(this);
    installModel(empty);
    if (old)
        old->deleteLater();
    setModified(false);
    emit modelChanged();
}

// --- panels -------------------------------------------------------------------

ZorPanel *QuorvaneProject::createPanel(const QModelIndex &index)
{
    const QString type = moduleType(index);
    if (type.isEmpty())
        return nullptr;
    ZorPanel *panel = ZorRegistry::createPanel(m_panelCreators, type, nullptr);
    if (!panel)
        return nullptr;
    if (!bindPanel(panel, index)) {
        delete panel;
        return nullptr;
    }
    panel->setUserLevel(userLevel());
    connect(this, &QuorvaneProject::userLevelChanged, panel, &ZorPanel::setUserLevel);
    return panel;
}

QModelIndex QuorvaneProject::moduleIndexFor(const QModelIndex &index)
{
    const QModelIndex element = firstColumn(index);
    if (!element.isValid() || !element.parent().isValid())
        return QModelIndex();
    if (!element.parent().parent().isValid())
        return element;
    return element.parent();
}

bool QuorvaneProject::bindPanel(ZorPanel *panel, const QModelIndex &index)
{
    if (!panel)
        return false;
    const QModelIndex element = firstColumn(index);
    if (m_messageLog)
        connect(panel, &ZorPanel::msgOut, m_messageLog.data(), &ZorDebugLog::msgLogger,
                Qt::UniqueConnection);

    const auto entry = findIndex(m_modules, moduleIndexFor(element));
    if (entry != m_modules.cend()) {
        ZorModule *module = entry.value();
        if (!module)
            return false;
        qDebug().noquote() << "connecting Panel" << panel->panelName() << "with Module"
                           << module->label();
        const bool slavePort = panel->usesSlavePort();
        if (slavePort)
            connect(panel, &ZorPanel::msgOut, module, &ZorModule::slaveIn);
        else
            connect(panel, &ZorPanel::msgOut, module, &ZorModule::masterIn);
        const auto moduleOut = slavePort ? &ZorModule::slaveOut : &ZorModule::masterOut;
        const int frameLimit = module->frameBacklogLimit();
        if (frameLimit > 0) {
            // The frames of a bus module reach the GUI thread within a bound.
            auto *gate = new ZorFrameGate(module, slavePort ? ZorModule::ToMaster : ZorModule::ToSlaves,
                                          frameLimit);
            gate->moveToThread(module->thread());
            // The module emits in its host thread while this thread binds
            // the panel, and the gate lives in that host thread, so the
            // module calls it directly. Qt publishes a new connection in the
            // sender's list before it makes the receiver's own connection
            // record, which a direct call needs: an emission in between
            // dereferenced a receiver without one (a crash seen under load).
            // The gate's own connections make that record first; the
            // module's connection to it comes last.
            connect(gate, &ZorFrameGate::out, panel, &ZorPanel::msgIn);
            connect(panel, &QObject::destroyed, gate, &QObject::deleteLater);
            connect(module, &QObject::destroyed, gate, &QObject::deleteLater);
            connect(module, moduleOut, gate, &ZorFrameGate::pass);
        } else {
            connect(module, moduleOut, panel, &ZorPanel::msgIn);
        }
    }

    const bool bound = panel->setupZorPanel(QPersistentModelIndex(element), m_model.data());
    dropDeadPanels();
    for (auto it = m_openPanels.begin(); it != m_openPanels.end();) {
        if (it.key() == element)
            it = m_openPanels.erase(it);
        else
            ++it;
    }
    m_openPanels.insert(QPersistentModelIndex(element), panel);
    return bound;
}

QList<QPersistentModelIndex> QuorvaneProject::visiblePanelIndexes(bool all) const
{
    QList<QPersistentModelIndex> result;
    const auto consider = [&](const QModelIndex &index) {
        const QDomElement element = m_model->nodeFromIndex(index).toElement();
        if (all || element.attribute(QStringLiteral("panelVisible")) == QLatin1String("1"))
            result.append(QPersistentModelIndex(index));
    };
    const QModelIndex root = m_model->index(0, 0);
    if (!root.isValid())
        return result;
    consider(root);
    for (int row = 0; row < m_model->rowCount(root); ++row) {
        const QModelIndex child = m_model->index(row, 0, root);
        consider(child);
        for (int sub = 0; sub < m_model->rowCount(child); ++sub)
            consider(m_model->index(sub, 0, child));
    }
    return result;
}

void QuorvaneProject::stopModules()
{
    performHostAction(DeleteModules);
}

bool QuorvaneProject::checkPanelsBeforeSave(QString &errorText)
{
    return prepareSave(errorText, false);
}

QuorvaneProject::ModuleMap QuorvaneProject::modules() const
{
    return m_modules;
}

ZorModule *QuorvaneProject::moduleOf(const QModelIndex &index) const
{
    const auto it = findIndex(m_modules, firstColumn(index));
    return it == m_modules.cend() ? nullptr : it.value();
}

// --- messages -------------------------------------------------------------------

void QuorvaneProject::broadcast(const ZorMessage &msg)
{
    broadcastTo(m_modules.values(), msg);
}

void QuorvaneProject::broadcastTo(const QList<ZorModule *> &modules, const ZorMessage &msg) const
{
    // A module's slots run in the host thread: the message is queued there,
    // in module order, as if it came from each module's master.
    for (ZorModule *module : modules) {
        if (module)
            QMetaObject::invokeMethod(module, "slaveIn", Qt::QueuedConnection,
                                      Q_ARG(ZorMessage, msg));
    }
    if (m_messageLog)
        m_messageLog->write(QStringLiteral("broadcast: %1").arg(msg.toString(4)));
}

void QuorvaneProject::textDropped(const QModelIndex &index, const QString &text)
{
    const auto it = findIndex(m_openPanels, firstColumn(index));
    if (it == m_openPanels.cend() || !it.value())
        return;
    it.value()->msgIn(ZorMessage(KM_DROP_DATA, KS_REQUEST, text));
}

// --- user level and GUI mode ---------------------------------------------------

int QuorvaneProject::userLevel() const
{
    return m_model ? m_model->userLevel() : 0;
}

void QuorvaneProject::setUserLevel(int level)
{
    if (!m_model || m_model->userLevel() == level)
        return;
    m_model->setUserLevel(level);
    emit userLevelChanged(level);
}

void QuorvaneProject::setGuiMode(int mode)
{
    if (m_model && m_model->guiMode() != mode)
        m_model->setGuiMode(mode);
}

bool QuorvaneProject::hasAccess(const QModelIndex &index) const
{
    return userLevel() >= firstColumn(index).data(ZorAbstractDomModel::UserLevelRole).toInt();
}

QString QuorvaneProject::displayName(const QModelIndex &index)
{
    const QModelIndex element = firstColumn(index);
    const QString label = element.data(Qt::DisplayRole).toString();
    const QModelIndex parent = element.parent();
    if (parent.isValid() && parent.parent().isValid())
        return parent.data(Qt::DisplayRole).toString() + QStringLiteral(" - ") + label;
    return label;
}

QString QuorvaneProject::moduleType(const QModelIndex &index)
{
    return firstColumn(index).data(ZorAbstractDomModel::TypeRole).toString();
}

// --- unsaved changes -------------------------------------------------------------

void QuorvaneProject::setModified(bool modified)
{
    if (m_modified == modified)
        return;
    m_modified = modified;
    emit modifiedChanged(modified);
}

void QuorvaneProject::documentEdited()
{
    setModified(true);
}

void QuorvaneProject::handOverWithoutQuestions()
{
    for (const QString &refusal : commitOpenPanels(true))
        qWarning().noquote() << refusal;
    if (!m_modified)
        return;
    const QString file = isCompressed() ? packedFile() : projectFile();
    qWarning().noquote() << (file.isEmpty() ? tr("The changes to the project are not saved.")
                                            : tr("The changes to %1 are not saved.")
                                                  .arg(QDir::toNativeSeparators(file)));
}

QString QuorvaneProject::unsavedChangesTitle()
{
    return tr("Quorvane project");
}

QString QuorvaneProject::unsavedChangesText()
{
    return tr("This project has been modified.\nDo you want to save your changes?");
}

QString QuorvaneProject::notTakenText(const QStringList &refusals)
{
    return tr("These typed values were not taken:\n%1\n\nDiscard them and go on?")
        .arg(refusals.join(QLatin1Char('\n')));
}

bool QuorvaneProject::askSaveChanges(QWidget *parent, const std::function<bool()> &save)
{
    const QStringList refusals = commitOpenPanels(false);
    if (!refusals.isEmpty()) {
        ZorQuestionBox::Question question;
        question.icon = QMessageBox::Warning;
        question.title = unsavedChangesTitle();
        question.text = notTakenText(refusals);
        question.buttons = QMessageBox::Discard | QMessageBox::Cancel;
        question.defaultButton = QMessageBox::Cancel;
        if (ZorQuestionBox::ask(parent, question) != QMessageBox::Discard)
            return false;
        // Out of the way, so that a save asked for below does not object.
        commitOpenPanels(true);
    }
    if (!m_modified && folderChanged())
        setModified(true);
    if (!m_modified)
        return true;
    ZorQuestionBox::Question question;
    question.icon = QMessageBox::Warning;
    question.title = unsavedChangesTitle();
    question.text = unsavedChangesText();
    question.buttons = QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel;
    question.defaultButton = QMessageBox::Save;
    switch (ZorQuestionBox::ask(parent, question)) {
    case QMessageBox::Save:
        // A save that fails keeps the project open: going on would lose the
        // changes the user just asked to keep.
        return save && save();
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}
