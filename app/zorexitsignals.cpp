#include "zorexitsignals.h"

#include "quorvane.h"
#include "quorvaneproject.h"
#include "zorendguard.h"
#include "zorqueuedcall.h"
#include "zorscreenwatch.h"
#include "zorsysexitsignals.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDebug>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>

namespace {

// The guard of the end, once guardTheEnd() made it; the system layer's
// thread hands it the request before the GUI thread is asked.
std::mutex guardMutex;
std::weak_ptr<ZorEndGuard> endGuard;

void tellGuard(const std::function<void(ZorEndGuard &)> &tell)
{
    std::shared_ptr<ZorEndGuard> guard;
    {
        std::lock_guard<std::mutex> lock(guardMutex);
        guard = endGuard.lock();
    }
    if (guard)
        tell(*guard);
}

} // namespace

ZorExitSignals::ZorExitSignals(QObject *parent) : QObject(parent)
{
    // The system layer calls from a thread of its own; its call ends before
    // stop() returns, and a queued call to a deleted object is dropped.
    m_watching = ZorSysExitSignals::start([this](int number) {
        tellGuard([number](ZorEndGuard &guard) { guard.requested(number); });
        ZorQueuedCall::post(this, [this, number] { emit received(number); });
    });
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, &ZorExitSignals::sessionEnding, Qt::DirectConnection);
}

ZorExitSignals::~ZorExitSignals()
{
    // Gone as the program ends: a request that comes later (a second
    // SIGTERM, a runtime's launcher passing one on) would only cut short the
    // end under way, the drives' stops and the modules' ends included.
    if (m_watching)
        ZorSysExitSignals::stop(ZorSysExitSignals::Afterwards::Ignore);
    if (m_watchingDisplay)
        ZorSysExitSignals::stopWatchingDisplay();
    // The program has ended its own way.
    {
        std::lock_guard<std::mutex> lock(guardMutex);
        endGuard.reset();
    }
    m_guard.reset();
}

void ZorExitSignals::followWindow(Quorvane *window)
{
    m_window = window;
    const QPointer<Quorvane> guarded(window);
    const std::shared_ptr<bool> ending = m_exitRequested;
    connect(this, &ZorExitSignals::received, this, [guarded, ending](int number) {
        tellGuard([](ZorEndGuard &guard) { guard.taken(); });
        // The program is on its way out already: a repeat changes nothing.
        if (*ending)
            return;
        *ending = true;
        if (number == ZorSysExitSignals::LauncherEnded)
            qWarning().noquote() << QStringLiteral("The runtime that started the program ended: the program ends");
        else
            qWarning().noquote() << QStringLiteral("Signal %1: the program ends").arg(number);
        if (QuorvaneProject *project = guarded ? guarded->project() : nullptr) {
            project->stopMovingDrives();
            project->handOverWithoutQuestions();
            // Nobody is asked: unsaved work of a packed project stays.
            project->keepUnsavedFolder();
        }
        QCoreApplication::exit(0);
    });
    connect(this, &ZorExitSignals::sessionEnding, this, [guarded] {
        qWarning().noquote() << QStringLiteral("The session ends: moving drives are stopped");
        if (QuorvaneProject *project = guarded ? guarded->project() : nullptr)
            project->stopMovingDrives();
    });
}

void ZorExitSignals::guardTheEnd()
{
    const std::function<bool()> stopDrives = m_window && m_window->project()
        ? m_window->project()->drivesStopWithoutWindow()
        : std::function<bool()>();
    const ZorEndGuard::Bounds bounds{StopScreenMs, StopDrivesMs, TakeOverMs, EndBoundMs};
    m_guard = std::make_shared<ZorEndGuard>(bounds, stopDrives, [] {
        return ZorScreenWatch::stopRunningScreenScript();
    });
    {
        std::lock_guard<std::mutex> lock(guardMutex);
        endGuard = m_guard;
    }
    // Every wake-up and wait of the GUI thread's event loop (nested loops
    // included) tells the guard that the thread is free to take a request.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread())) {
        const std::weak_ptr<ZorEndGuard> guard = m_guard;
        const auto moved = [guard] {
            if (const std::shared_ptr<ZorEndGuard> g = guard.lock())
                g->loopMoved();
        };
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, moved, Qt::DirectConnection);
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, moved, Qt::DirectConnection);
    }
}

void ZorExitSignals::guardTheDisplay()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    m_watchingDisplay = ZorSysExitSignals::watchDisplay(qEnvironmentVariable("DISPLAY").toStdString(), [] {
        tellGuard([](ZorEndGuard &guard) { guard.requested(ZorSysExitSignals::DisplayLost); });
    });
}

void ZorExitSignals::endUnderWay()
{
    if (m_guard)
        m_guard->taken();
}
