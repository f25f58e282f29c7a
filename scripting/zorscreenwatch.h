// ZorScreenWatch: the bound on an operator screen's scripts.
//
// A screen's JavaScript runs in the GUI thread: its bindings and
// Component.onCompleted as it loads, its handlers as events reach it (input,
// its Timers, Qt.callLater, what an animation drives) and as the program
// hands it messages, values and controls through ZorUi. A script that never
// returns ("while (!ready) { }") would hold the window for good.
//
// A run of screen code is the GUI thread's work from the moment it goes into
// a screen until it is back where the program stands:
//  - from the event loop's delivery of an event to a screen's object (its
//    view, the view's window, an item or Timer of its engine, or Qt's own
//    drivers of screen code: the queue of Qt.callLater and the animation
//    timers), until the event loop goes on (it wakes up for, or waits for,
//    the next events);
//  - from one of the program's own calls into a screen (Run: loading it,
//    handing it a message, values, controls, asking it for its controls),
//    until that call returns.
// What reaches the same screen before the run ends belongs to it; what
// reaches another screen (or Qt's drivers of every screen) starts a run of
// its own: the script before has returned. (Qt's drivers run the code of
// any screen: a run they start is every screen's, and its stop stops every
// screen.) The script a stopped run is named by is the program's innermost
// call under way, else what the last event that reached the screen set
// off (its object, its type, id and line).
//
// A run that has computed for more than BoundMs of the GUI thread's
// computing time (its CPU time, as formulas count theirs, so that a busy
// machine does not cut a screen short) is stopped: a thread of the watch
// interrupts the screen's engine (QJSEngine::setInterrupted), which unwinds
// the script at once, and the window answers again. A stopped screen takes no script any more (its
// engine stays interrupted, so that a loop it runs again, or its
// Component.onDestruction, cannot hold the window either): stopped() tells
// its panel, which drops it and shows which script was stopped.
//
// The program's end may stop the script that runs now at once
// (stopRunningScreenScript, from any thread): an end signal does not wait
// for a screen.
//
// GUI thread, apart from stopRunningScreenScript.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <thread>

class QEvent;
class QQmlEngine;
class QQuickWidget;

class ZorScreenWatch : public QObject
{
    Q_OBJECT
public:
    // Computing time in ms a run of screen code may take.
    static const int BoundMs = 1000;

    // The watch of the GUI thread, made on first use with the application
    // object as parent.
    static ZorScreenWatch *instance();
    // The watch if it was made and still exists, else null.
    static ZorScreenWatch *existing();

    // A screen's view (and so its engine), watched from now until removed;
    // removed before its engine goes.
    void addScreen(QQuickWidget *view);
    void removeScreen(QQuickWidget *view);
    // True once a script of the engine's screen was stopped.
    static bool isStopped(const QQmlEngine *engine);

    // One of the program's own calls into a screen, for as long as the
    // object lives. `what` names the script the call runs ("its handler of
    // messageStrIn"), translated in the context "ZorScreenWatch".
    class Run
    {
    public:
        Run(QQmlEngine *engine, const char *what);
        ~Run();
        Run(const Run &) = delete;
        Run &operator=(const Run &) = delete;

    private:
        const char *m_what;
        bool m_entered = false;
        bool m_started = false;
    };

    // Any thread: the program ends and does not wait for the screen script
    // that runs now, if one runs: it is stopped. True when one was.
    static bool stopRunningScreenScript();

    // What an event that reaches a screen sets off: one to a screen's view
    // or window, or to an object of its engine; one to Qt's queue of
    // Qt.callLater or to an animation timer (every screen's).
    enum class RunKind { None, View, Item, CallLater, Animation };

signals:
    // A script of the engine's screen was stopped: `script` names it (the
    // Timer "poll" at ZorUiMain.qml:12, its handler of messageStrIn);
    // `forEnd` when the program's end stopped it, else it ran past the
    // bound. Queued: the panel may drop the screen at once.
    void stopped(QQmlEngine *engine, const QString &script, bool forEnd);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ZorScreenWatch(QObject *parent);
    ~ZorScreenWatch() override;

    // The event loop goes on: the run under way, if any, ends.
    void loopMoves();
    // The GUI thread goes into a screen: a run starts unless one is under
    // way (null engine: every screen's, for Qt's own drivers of screen
    // code).
    void enter(QQmlEngine *engine);
    // One of the program's calls into a screen returns.
    void leaveCall(const char *what);
    void endRun();
    // True when the run under way was stopped.
    bool runStopped() const;
    // The script the last event that reached a screen set off.
    QString deliveredScript() const;
    void watch();

    std::thread m_watcher;
    // The screens, for the events of the GUI thread (its copy of the list
    // the watcher holds under its lock).
    struct View
    {
        QQmlEngine *engine;
        const QObject *view;
        const QObject *window;
    };
    QList<View> m_views;
    // The run under way, as the GUI thread knows it.
    bool m_runOpen = false;
    QQmlEngine *m_runEngine = nullptr;     // null: every screen's
    RunKind m_runKind = RunKind::None;     // of the last event that reached a screen
    QPointer<QObject> m_runItem;           // that event's object of a screen
    QList<const char *> m_calls;           // the program's calls into screens under way
    bool m_runNamed = false;               // the stopped run's script is known:
    QString m_stoppedScript;               // this one
};
