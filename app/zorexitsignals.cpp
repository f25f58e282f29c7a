#include "zorexitsignals.h"

#include "quorvane.h"
#include "quorvaneproject.h"
#include "zorsysexitsignals.h"

#include <QApplication>
#include <QDebug>
#include <QPointer>

ZorExitSignals::ZorExitSignals(QObject *parent) : QObject(parent)
{
    // The system layer calls from a thread of its own; its call ends before
    // stop() returns, and a queued call to a deleted object is dropped.
    m_watching = ZorSysExitSignals::start([this](int number) {
        QMetaObject::invokeMethod(this, [this, number] { emit received(number); }, Qt::QueuedConnection);
    });
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, &ZorExitSignals::sessionEnding, Qt::DirectConnection);
}

ZorExitSignals::~ZorExitSignals()
{
    if (m_watching)
        ZorSysExitSignals::stop();
}

void ZorExitSignals::followWindow(Quorvane *window)
{
    const QPointer<Quorvane> guarded(window);
    connect(this, &ZorExitSignals::received, this, [guarded](int number) {
        qWarning().noquote() << QStringLiteral("Signal %1: the program ends").arg(number);
        if (QuorvaneProject *project = guarded ? guarded->project() : nullptr) {
            project->stopMovingDrives();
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
