#include "zorexitsignals.h"

#include "quorvane.h"
#include "quorvaneproject.h"
#include "zorqueuedcall.h"
#include "zorsysexitsignals.h"

#include <QApplication>
#include <QDebug>
#include <QPointer>

#include <memory>

ZorExitSignals::ZorExitSignals(QObject *parent) : QObject(parent)
{
    // The system layer calls from a thread of its own; its call ends before
    // stop() returns, and a queued call to a deleted object is dropped.
    m_watching = ZorSysExitSignals::start([this](int number) {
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
}

void ZorExitSignals::followWindow(Quorvane *window)
{
    const QPointer<Quorvane> guarded(window);
    const std::shared_ptr<bool> ending = m_exitRequested;
    connect(this, &ZorExitSignals::received, this, [guarded, ending](int number) {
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
