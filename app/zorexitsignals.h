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
// That way runs in the GUI thread, which may not be free: a screen's script
// in an endless loop or held in a call, any work that hangs. guardTheEnd()
// makes the end independent of it: the program ends within its bound
// whether or not the window takes the request.
//
// One instance at a time, GUI thread.
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class Quorvane;
class ZorEndGuard;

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

    // From here on (after followWindow) an end signal ends the program
    // within its bound whether or not the window takes it. A thread of its
    // own follows the GUI thread's event loop from the signal on
    // (ZorEndGuard):
    //  - a screen script that holds the loop for StopScreenMs is stopped
    //    (ZorScreenWatch), and the window takes the request as usual;
    //  - a loop that has not moved for StopDrivesMs does not hold the
    //    drives: standard error says so and they are stopped from that
    //    thread through the module host's modules (stopMovingDrives()
    //    without the window, which names them);
    //  - a window that has not taken the request TakeOverMs after it is
    //    left: standard error says so, the drives are stopped again, and
    //    the program ends with code 1 without its window's close;
    //  - once the window has taken the request, its way out ends the
    //    program; one that has not within EndBoundMs of the signal (a way
    //    out that hangs) is cut short the same way.
    // For the program itself: main() calls it as soon as the window is
    // made; tests that raise a signal in their own process do not.
    void guardTheEnd();
    // From here on a display that goes away ends the program within the
    // same bound, also while the window's thread is held in a call (the
    // window notices it only from its event loop).
    void guardTheDisplay();
    // The program's own way out is under way (its event loop has ended): a
    // signal from now on bounds it (EndBoundMs) and nothing more.
    void endUnderWay();
    static const int StopScreenMs = 200;
    static const int StopDrivesMs = 1000;
    static const int TakeOverMs = 5000;
    static const int EndBoundMs = 20000;

signals:
    // The signal's number (ZorSysExitSignals::LauncherEnded for the end of
    // the runtime that started the program); emitted in the GUI thread.
    void received(int signalNumber);
    // The session is about to end; emitted while the session manager waits
    // for the program's data (GUI thread).
    void sessionEnding();

private:
    bool m_watching = false;
    bool m_watchingDisplay = false;
    std::shared_ptr<bool> m_exitRequested = std::make_shared<bool>(false);
    std::shared_ptr<ZorEndGuard> m_guard;
    QPointer<Quorvane> m_window;
};
