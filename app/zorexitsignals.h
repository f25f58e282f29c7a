// ZorExitSignals: the requests to end the program that come from outside
// its window: SIGTERM from a logout or shutdown, SIGINT, SIGHUP, the end of
// the runtime that started the program (through the system layer
// ZorSysExitSignals), and the session manager's request to
// commit data before the session ends (a log-off or shutdown on a desktop
// with session management).
//
// The program then takes the way out of its window's close: its moving
// drives are stopped first (followWindow()).
//
// One instance at a time, GUI thread.
#pragma once

#include <QObject>

#include <memory>

class Quorvane;

class ZorExitSignals : public QObject
{
    Q_OBJECT
public:
    explicit ZorExitSignals(QObject *parent = nullptr);
    ~ZorExitSignals() override;

    // Whether the system's signals are watched (false where the system has
    // none, or when they could not be watched).
    bool isWatching() const { return m_watching; }

    // The way out for the window: a signal stops the project's moving
    // drives (named in the log), has the panels hand over what was typed
    // into them (what is refused or left unsaved is named in the log) and
    // ends the event loop, keeping a packed project's folder that holds
    // unsaved files; the session's end
    // stops them too and leaves the program's end to the session, which
    // may still be cancelled by another program. (A session manager that
    // only saves a checkpoint asks the same way: the drives stop then as
    // well, on the safe side.)
    void followWindow(Quorvane *window);
    // A signal has had the program take its way out (also before the
    // event loop ran: the caller then does not start it).
    bool exitRequested() const { return *m_exitRequested; }

signals:
    // The signal's number (ZorSysExitSignals::LauncherEnded for the end of
    // the runtime that started the program); emitted in the GUI thread.
    void received(int signalNumber);
    // The session is about to end; emitted while the session manager waits
    // for the program's data (GUI thread).
    void sessionEnding();

private:
    bool m_watching = false;
    std::shared_ptr<bool> m_exitRequested = std::make_shared<bool>(false);
};
