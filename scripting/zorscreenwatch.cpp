#include "zorscreenwatch.h"

#include "zorscriptlimit.h"
#include "zorthreadcputime.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlError>
#include <QQmlInfo>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// How often the watcher looks at the GUI thread's clock.
const int PollMs = 20;

struct Screen
{
    QQmlEngine *engine = nullptr;
    const QObject *view = nullptr;
    const QObject *window = nullptr;
    bool stopped = false;
};

// What the GUI thread and the watcher share, under one mutex. It outlives
// the watch: an end signal may ask for a stop at any time.
struct Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Screen> screens;
    ZorThreadCpuClock guiClock;
    // The run of screen code under way (runScreen), by its serial; null
    // engine: every screen's.
    quint64 runId = 0;
    bool runScreen = false;
    QQmlEngine *runEngine = nullptr;
    // The run that was stopped, and the engines interrupted for it.
    quint64 stoppedRun = 0;
    bool stoppedForEnd = false;
    std::vector<QQmlEngine *> stoppedEngines;
    bool quit = false;
};

Shared &shared()
{
    // Never destroyed: an end signal's thread may ask for a stop while the
    // process's static data goes.
    static Shared *s = new Shared;
    return *s;
}

QPointer<ZorScreenWatch> &theWatch()
{
    static QPointer<ZorScreenWatch> watch;
    return watch;
}

// Interrupts the run under way (under the lock); true when an engine was.
bool interruptRun(Shared &s, bool forEnd)
{
    if (!s.runScreen || s.stoppedRun == s.runId)
        return false;
    bool any = false;
    for (Screen &screen : s.screens) {
        if (screen.stopped || (s.runEngine && screen.engine != s.runEngine))
            continue;
        // Unwinds whatever script of the engine runs, and every one it
        // would run later: the screen takes none any more.
        screen.engine->setInterrupted(true);
        screen.stopped = true;
        s.stoppedEngines.push_back(screen.engine);
        any = true;
    }
    if (any) {
        s.stoppedRun = s.runId;
        s.stoppedForEnd = forEnd;
    }
    return any;
}

// Qt's objects that run screen code for every screen of the thread: the
// queue of Qt.callLater and the timers of animations.
ZorScreenWatch::RunKind driverOf(const QObject *object)
{
    const char *name = object->metaObject()->className();
    if (std::strcmp(name, "QQmlDelayedCallQueue") == 0)
        return ZorScreenWatch::RunKind::CallLater;
    if (std::strcmp(name, "QUnifiedTimer") == 0 || std::strcmp(name, "QQmlAnimationTimer") == 0)
        return ZorScreenWatch::RunKind::Animation;
    return ZorScreenWatch::RunKind::None;
}

// "Timer" for a QQmlTimer, "MouseArea" for a QQuickMouseArea, "Gauge" for
// a component of the screen's own.
QString typeName(const QObject *object)
{
    QString name = QString::fromLatin1(object->metaObject()->className());
    static const QRegularExpression suffix(QStringLiteral("_QML(TYPE)?_\\d+$"));
    name.remove(suffix);
    for (const char *prefix : {"QQuick", "QQml", "QDeclarative"}) {
        if (name.startsWith(QLatin1String(prefix)) && name.size() > int(std::strlen(prefix)))
            return name.mid(int(std::strlen(prefix)));
    }
    return name;
}

} // namespace

ZorScreenWatch *ZorScreenWatch::instance()
{
    QPointer<ZorScreenWatch> &watch = theWatch();
    if (!watch)
        watch = new ZorScreenWatch(QCoreApplication::instance());
    return watch;
}

ZorScreenWatch::ZorScreenWatch(QObject *parent) : QObject(parent)
{
    Shared &s = shared();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.guiClock = ZorThreadCpuClock::currentThread();
        s.quit = false;
    }
    // The event loop's progress ends every run; it is reported in this
    // (the GUI) thread.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, &ZorScreenWatch::loopMoves,
                Qt::DirectConnection);
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &ZorScreenWatch::loopMoves,
                Qt::DirectConnection);
    }
    m_watcher = std::thread([this] { watch(); });
}

ZorScreenWatch *ZorScreenWatch::existing()
{
    return theWatch().data();
}

ZorScreenWatch::~ZorScreenWatch()
{
    Shared &s = shared();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.quit = true;
        // Nothing is watched without the watch: an end signal finds no
        // screen.
        s.screens.clear();
        s.stoppedEngines.clear();
        s.runScreen = false;
    }
    s.wake.notify_all();
    m_watcher.join();
}

void ZorScreenWatch::addScreen(QQuickWidget *view)
{
    if (!view || !view->engine())
        return;
    Shared &s = shared();
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        first = s.screens.empty();
        Screen screen;
        screen.engine = view->engine();
        screen.view = view;
        screen.window = view->quickWindow();
        s.screens.push_back(screen);
    }
    m_views.append(View{view->engine(), view, view->quickWindow()});
    s.wake.notify_all();
    if (first)
        QCoreApplication::instance()->installEventFilter(this);
}

void ZorScreenWatch::removeScreen(QQuickWidget *view)
{
    m_views.erase(std::remove_if(m_views.begin(), m_views.end(), [view](const View &v) { return v.view == view; }),
                  m_views.end());
    Shared &s = shared();
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto gone = std::remove_if(s.screens.begin(), s.screens.end(),
                                         [view](const Screen &screen) { return screen.view == view; });
        if (gone == s.screens.end())
            return;
        for (auto it = gone; it != s.screens.end(); ++it) {
            s.stoppedEngines.erase(std::remove(s.stoppedEngines.begin(), s.stoppedEngines.end(), it->engine),
                                   s.stoppedEngines.end());
            if (s.runEngine == it->engine)
                s.runEngine = nullptr;
        }
        s.screens.erase(gone, s.screens.end());
        last = s.screens.empty();
    }
    if (last)
        QCoreApplication::instance()->removeEventFilter(this);
}

bool ZorScreenWatch::isStopped(const QQmlEngine *engine)
{
    return engine && engine->isInterrupted();
}

bool ZorScreenWatch::stopRunningScreenScript()
{
    Shared &s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    return interruptRun(s, true);
}

// --- runs ----------------------------------------------------------------------------------

bool ZorScreenWatch::eventFilter(QObject *watched, QEvent *event)
{
    Q_UNUSED(event);
    // Every event of the GUI thread passes here while a screen is shown:
    // nothing is locked or made unless it reaches a screen.
    QQmlEngine *engine = nullptr;
    RunKind kind = RunKind::None;
    for (const View &view : qAsConst(m_views)) {
        if (watched == view.view || watched == view.window) {
            engine = view.engine;
            kind = RunKind::View;
            break;
        }
    }
    QQmlEngine *itemEngine = kind == RunKind::None ? qmlEngine(watched) : nullptr;
    if (itemEngine) {
        const bool known = std::any_of(m_views.cbegin(), m_views.cend(),
                                       [itemEngine](const View &view) { return view.engine == itemEngine; });
        if (known) {
            engine = itemEngine;
            kind = RunKind::Item;
        }
    }
    if (kind == RunKind::None) {
        kind = driverOf(watched);
        if (kind == RunKind::None)
            return false;
    } else if (isStopped(engine)) {
        return false;
    }
    enter(engine);
    // What the event sets off is what runs now: a script that does not
    // return is the one whose event came last.
    m_runKind = kind;
    m_runItem = kind == RunKind::Item ? watched : nullptr;
    return false;
}

void ZorScreenWatch::loopMoves()
{
    if (m_runOpen)
        endRun();
}

void ZorScreenWatch::enter(QQmlEngine *engine)
{
    if (m_runOpen) {
        if (engine == m_runEngine)
            return;
        // Another screen's script (or one of Qt's drivers of every
        // screen's) runs now: the one before has returned.
        endRun();
    }
    Shared &s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.runId;
    s.runScreen = true;
    s.runEngine = engine;
    m_runOpen = true;
    m_runEngine = engine;
    m_runNamed = false;
    m_runKind = RunKind::None;
    m_runItem = nullptr;
}

bool ZorScreenWatch::runStopped() const
{
    Shared &s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.stoppedRun == s.runId && s.runScreen;
}

void ZorScreenWatch::leaveCall(const char *what)
{
    m_calls.removeLast();
    // The script that was stopped returns here first: the innermost call
    // into the screen that was under way names it.
    if (m_runOpen && !m_runNamed && runStopped()) {
        m_runNamed = true;
        m_stoppedScript = QCoreApplication::translate("ZorScreenWatch", what);
    }
}

void ZorScreenWatch::endRun()
{
    if (!m_runNamed && runStopped()) {
        m_runNamed = true;
        m_stoppedScript = m_calls.isEmpty() ? deliveredScript()
                                            : QCoreApplication::translate("ZorScreenWatch", m_calls.last());
    }
    Shared &s = shared();
    std::vector<QQmlEngine *> engines;
    bool forEnd = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.stoppedRun == s.runId) {
            engines.swap(s.stoppedEngines);
            forEnd = s.stoppedForEnd;
        }
        ++s.runId;
        s.runScreen = false;
        s.runEngine = nullptr;
    }
    m_runOpen = false;
    m_runEngine = nullptr;
    const QString script = m_stoppedScript;
    for (QQmlEngine *engine : engines) {
        const QPointer<QQmlEngine> guarded(engine);
        QMetaObject::invokeMethod(
            this,
            [this, guarded, script, forEnd] {
                if (guarded)
                    emit stopped(guarded.data(), script, forEnd);
            },
            Qt::QueuedConnection);
    }
    m_runNamed = false;
    m_stoppedScript.clear();
    m_runKind = RunKind::None;
    m_runItem = nullptr;
}

QString ZorScreenWatch::deliveredScript() const
{
    QObject *item = m_runItem.data();
    QQmlEngine *engine = item ? qmlEngine(item) : nullptr;
    if (!engine) {
        switch (m_runKind) {
        case RunKind::CallLater:
            return tr("a function given to Qt.callLater");
        case RunKind::Animation:
            return tr("a binding or handler an animation runs");
        default:
            return tr("a handler of its input or drawing");
        }
    }
    // Where the object stands in its file, as the engine itself tells it
    // (kept out of standard error: the panel says it).
    QQmlError where;
    const bool toStandardError = engine->outputWarningsToStandardError();
    engine->setOutputWarningsToStandardError(false);
    const QMetaObject::Connection taken =
        connect(engine, &QQmlEngine::warnings, [&where](const QList<QQmlError> &warnings) {
            if (!warnings.isEmpty())
                where = warnings.first();
        });
    qmlWarning(item) << "stopped";
    disconnect(taken);
    engine->setOutputWarningsToStandardError(toStandardError);
    QString script = tr("the %1").arg(typeName(item));
    const QQmlContext *context = qmlContext(item);
    const QString id = context ? context->nameForObject(item) : QString();
    if (!id.isEmpty())
        script += QStringLiteral(" \"%1\"").arg(id);
    if (where.url().isValid() && where.line() > 0)
        script += tr(" at %1:%2").arg(QFileInfo(where.url().path()).fileName()).arg(where.line());
    return script;
}

void ZorScreenWatch::watch()
{
    Shared &s = shared();
    std::unique_lock<std::mutex> lock(s.mutex);
    quint64 seenRun = 0;
    qint64 seenNs = -1;
    const qint64 boundNs = qint64(BoundMs) * 1000000;
    while (!s.quit) {
        if (s.screens.empty()) {
            s.wake.wait(lock);
            continue;
        }
        s.wake.wait_for(lock, std::chrono::milliseconds(PollMs));
        if (s.quit || !s.runScreen || s.stoppedRun == s.runId)
            continue;
        const qint64 now = s.guiClock.nsecs();
        // A run is counted from when it is first seen here: at most one
        // look later than its start.
        if (seenNs < 0 || seenRun != s.runId) {
            seenRun = s.runId;
            seenNs = now;
            continue;
        }
        if (now - seenNs > boundNs)
            interruptRun(s, false);
    }
}

// --- the program's own calls ---------------------------------------------------------------

ZorScreenWatch::Run::Run(QQmlEngine *engine, const char *what) : m_what(what)
{
    if (!engine || isStopped(engine))
        return;
    // A screen's view made the watch.
    ZorScreenWatch *watch = existing();
    if (!watch)
        return;
    m_started = !watch->m_runOpen || watch->m_runEngine != engine;
    watch->enter(engine);
    watch->m_calls.append(what);
    m_entered = true;
}

ZorScreenWatch::Run::~Run()
{
    ZorScreenWatch *watch = existing();
    if (!m_entered || !watch)
        return;
    watch->leaveCall(m_what);
    if (m_started && watch->m_runOpen)
        watch->endRun();
}
