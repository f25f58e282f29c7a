// ZorModAutomation: runs one Python automation script at a time.
//
// The script runs in a process of its own, its run served by the module's
// own thread through PythonRuntime, and is given the native module
// "Quorvane" with four functions:
//
//   ZorSendMsg(text, options="")  text is "<label>:<message>" in the message
//                                 text form ("drive1:KM_GETPROPERTY:KS_REQUEST:
//                                 NodeId"; an empty label sends to all
//                                 slaves). KS_INFO messages go up to the
//                                 panel (a KM_STATUS also sets the module's
//                                 status), all others down to the slaves.
//                                 Options "w": wait for the answer and return
//                                 "<label>:<answer>"; "b": wait and return 1
//                                 when the answer is KS_ANSWER, else 0. A
//                                 label that is none of the slaves' labels
//                                 or types is answered at once, KS_FAIL
//                                 with the reason (0 for "b").
//   ZorWaitMsg(pattern, timeout=0) waits for a message from the slaves whose
//                                 "<origin>:<message>" text matches the
//                                 wildcard pattern (any case); "" after the
//                                 time-out in ms (0: no limit).
//   CaptureStdOut(text), CaptureStdErr(text)
//                                 the script's standard output and error;
//                                 print() goes through CaptureStdOut.
//
// Requests from the master (its panel, the Python editor, page links):
//   KM_SCRIPT_CONTROL "1"               run the script of "Script", else of
//                                       the file "ScriptFileName"
//   KM_SCRIPT_CONTROL "1,append:<code>" the same with one more line of code
//   KM_SCRIPT_CONTROL "1,<file>"        run that file
//   KM_SCRIPT_CONTROL "0", KM_STOP      stop
// ZorSendMsg and ZorWaitMsg wait on the module's queue from the slaves
// without polling: a message that arrives wakes the script at once, and so
// do a stop request and the end of a time-out.
//
// A stop request, and stopping the module (closing the project), raise
// RuntimeError "Stopped by User" in the running script at once, wherever it
// is (PythonRuntime::interrupt), once, at the script's own line (a wait in
// ZorSendMsg or ZorWaitMsg raises it at that call); a script that catches
// it may go on, but its later calls of ZorSendMsg and ZorWaitMsg fail with
// the same error.
//
// A run of a script is a process of its own and every process that one
// started (PythonRuntime): the stop is raised in the script's main thread,
// and the run ends when the script's code has ended; its other threads end
// with its process, and the processes it started are ended with it. A
// script that has not ended ThreadsBoundMs after the stop (it catches even
// ScriptStopped, or waits in a call it cannot leave, such as a socket read
// from a peer that never answers) is ended by force with all it started,
// and named ("Auto1: the script did not stop: it waits in a call it cannot
// leave"): the stop is answered KS_FAIL with that text, which is also the
// status text, and the module takes a new start. What could not be ended
// is named as well (never "Script Finished" or "Stopped by User" while
// something of the run is left). Nothing of an ended run reaches the
// program or a later run.
//
// The module's thread serves the script's calls; a stop never waits for
// the script. Nothing waits for it past StopBoundMs: a stop request that
// the run has not ended by then is answered KS_FAIL with notStoppedText()
// (also on standard error and as the status text).
//
// What the master asks that a running script cannot take is answered as
// it arrives, once, with the reason: an interview, a second start, KM_START
// or other data of KM_SCRIPT_CONTROL while the run goes on; and, once a
// stop has failed, whatever came behind it and comes after it, naming what
// did not stop.
//
// Reports to the master: KM_SCRIPT_MSG "0,StdOut:<line>" and
// "<line>,StdErr:<text>", KM_STATUS (0 idle, 1 running, 10000 script error)
// and KM_INFOTEXT ("Script Started", "Script Finished", "Stopped by User",
// "Script Error"), and,
// while its sniffer is on, KM_AUTOMATION_SNIFFER_MSG trace lines. The output
// lines, each with a time stamp, make up the property "LogHistory" (at most
// 500 lines), stored with the project when a script ends.
//
// One script of the program runs at a time:
// a start request while another module's script runs (or while a drive
// script is being compiled) is refused with the output line
// "0,StdErr:Script not started: another Python script is running." and the
// module stays where it was (Idle or Error).
// The states are in the namespace Automation (zormodautomationstates.h).
#pragma once

#include "zormodule.h"

#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>

class PythonRuntime;
struct PyMethodDef;

class ZorModAutomation : public ZorModule
{
    Q_OBJECT
public:
    enum Status { StatusIdle = 0, StatusRunning = 1, StatusScriptError = 10000 };
    static constexpr int MaxLogHistory = 500;

    explicit ZorModAutomation(QObject *parent = nullptr);
    ~ZorModAutomation() override;

    QString acceptedSlaveTypes() const override;
    bool propertyChanged(const QString &key, QString &value) override;
    int statusPeriod() const override;
    Macho::StateRef rootStateRef() const override;
    // How long a stop waits for the run to end (see above).
    static constexpr int StopBoundMs = 3000;
    // What of a run (its threads, its processes) has not ended this long
    // after its stop, or after the end of its code, is left behind and
    // named: a second before StopBoundMs, so that the stop's answer says so
    // and the module's thread, which still ends the run after it, ends
    // within StopBoundMs on a loaded machine too.
    static constexpr int ThreadsBoundMs = StopBoundMs - 1000;
    // Interrupt a running script (any thread).
    void aboutToStop() override;
    bool mayBeLeftRunning() const override { return true; }
    void leftRunning() override;
    // "<label>: the script did not stop: it waits in a call it cannot leave"
    QString notStoppedText() const;
    QString notStoppedReason() const;
    void inputArriving(int queue, const ZorMessage &message) override;
    // No interview while a script runs: inputArriving answers it.
    bool takesInterviews() const override;
    // Takes the next request of the master's queue that was not answered
    // on its arrival already (any thread; the queue's own mutex).
    bool takeFromMaster(ZorMessage &message);

    // --- used by the states, in the module thread
    // The script a start request asks for: "1" (the properties' script),
    // "1,append:<code>" or "1,<file>"; see above.
    QString scriptForStart(const QString &rest) const;
    // Runs the script; true when it ran to its end. errorText receives what
    // the run wrote to standard error, errorLine the traceback's line.
    bool runScript(const QString &script, QString &errorText, int &errorLine);
    // Makes this module the one the native functions serve and reserves
    // the interpreter for it; false when another module's script runs or the
    // interpreter is in use elsewhere (a drive-script compilation).
    bool becomeActive();
    void resignActive();
    // The output line of a start request that was refused by becomeActive.
    static QString notStartedText();
    void loadLogHistory();
    void saveLogHistory();
    void appendLogHistory(const QString &line);
    QStringList logHistory() const { return m_logHistory; }
    // Sends a KM_AUTOMATION_SNIFFER_MSG line for a message from a slave
    // while the sniffer is on.
    void traceReceived(const ZorMessage &message);
    // Sends a KM_SCRIPT_MSG output line up and keeps it in the history.
    void sendScriptOutput(const QString &line);
    // The script's standard output, one write at a time: each completed
    // line (line ends and carriage returns removed, empty lines dropped)
    // goes up as a "0,StdOut:" output line. flushStdOut sends what is left
    // of an unfinished last line once the run has ended.
    void takeStdOut(const QString &text);
    void flushStdOut();

    // --- used by the native functions, in the module thread
    // The module whose script runs; null when none.
    static ZorModAutomation *activeModule();
    PythonRuntime *runtime() const { return m_runtime.get(); }
    // Takes stop requests from the master while a script runs; true when
    // the script is to stop (the caller then raises RuntimeError "Stopped
    // by User").
    bool pollScriptControl();
    // KM_STOP or KM_SCRIPT_CONTROL "0" as a request.
    static bool isStopRequest(const ZorMessage &message);
    // Sets the stop flag and interrupts the running script, if any (any
    // thread). It never waits for the script: the interrupt is raised by
    // the runtime's own thread once the script lets the interpreter lock go
    // (a native call that keeps it, a long computation inside the library,
    // holds only that thread).
    void interruptScript();
    bool stopRequested() const { return m_stopFlag.load(); }
    void setStopFlag() { m_stopFlag = true; }
    // Before a run (module thread).
    void clearStopFlag()
    {
        std::lock_guard<std::mutex> lock(m_runtimeMutex);
        ++m_runNumber;
        m_stopFlag = false;
        m_stopTaken = false;
    }
    // After a run: the requests that came while it ran are handled as the
    // control poll would have (a second start is refused), up to the stop
    // request that ended the run; what came after that stays queued.
    void finishScriptControl();
    // A control request of the master (KM_SCRIPT_CONTROL, KM_START,
    // KM_STOP) gets one reply: a start and a stop when they are taken, a
    // stop that ends a run once the run has ended (answerStops), others
    // refused with the reason. Module thread.
    static bool isControlRequest(const ZorMessage &message);
    void replyToControl(ZorMessage request, int state, const QString &reason = QString());
    // Why a control request that starts nothing and stops nothing is
    // refused (KM_START, a start while a script runs, unknown data).
    QString controlRefusal(const ZorMessage &request) const;
    // Answers the stop requests that ended the run (module thread): done,
    // or failed with what the run left behind (leftBehind()).
    void answerStops(const QString &leftBehind = QString());
    // What the last run left behind when it ended, each thread and process
    // named ("the script's thread 'reader' did not stop: it waits in a call
    // it cannot leave"); empty when nothing (module thread, after a run).
    QString leftBehind() const;

    // A call of ZorSendMsg that waits for the answer to its request. The
    // script's threads share the queue from the slaves: what one thread's
    // call takes out that answers another's waiting call is handed over to
    // it (and wakes it), never dropped. Interpreter lock held: only the
    // script's threads, in native functions, touch these.
    struct AwaitedAnswer
    {
        ZorMessage request;
        ZorMessage answer;
        bool arrived = false;
    };
    void awaitAnswer(AwaitedAnswer *call);
    void stopAwaiting(AwaitedAnswer *call);
    // True when a waiting call took the message.
    bool handOver(const ZorMessage &received);
    // Empties the queue from the slaves, handing over what waiting calls
    // await.
    void dropEarlierInput();

    // The method table of the native module "Quorvane".
    static PyMethodDef *methodTable();

private:
    // Made in the module thread on the first run; the pointer is written
    // and read by other threads under m_runtimeMutex.
    mutable std::mutex m_runtimeMutex;
    std::unique_ptr<PythonRuntime> m_runtime;
    QStringList m_logHistory;
    QString m_stdOutLine;   // module thread: standard output not yet ended by a line feed
    std::atomic<bool> m_stopFlag{false};
    quint64 m_runNumber = 0;   // under m_runtimeMutex: runs started
    bool m_runActive = false;  // under m_runtimeMutex: the script's code runs
    quint64 m_stopFailedRun = 0;   // under m_runtimeMutex: the run whose stop the bound answered failed
    // Stop requests of the master that came while a run was under way and
    // are not answered yet, and those the bound answered failed (any
    // thread, under m_stopsMutex): each stop is answered once, by the
    // run's end or by the bound, whichever takes it first.
    std::mutex m_stopsMutex;
    QList<ZorMessage> m_unansweredStops;
    QList<ZorMessage> m_failedStops;
    // Requests answered as they arrived, which the queue still holds.
    QList<ZorMessage> m_answeredEarly;
    // Host thread: a stop request came while a run was under way; answered
    // failed once StopBoundMs passed with that run still under way.
    void watchStop(const ZorMessage &stop);
    void stopBoundPassed(quint64 run);
    // Module thread: false when the bound has answered this stop already.
    bool claimStopAnswer(const ZorMessage &stop);
    QList<AwaitedAnswer *> m_awaited;   // interpreter lock held
    // The control poll's: the script's threads (interpreter lock held),
    // then the module thread once the run has ended.
    bool m_stopTaken = false;   // the poll took a stop request
    QList<ZorMessage> m_stops;  // the stop requests that end the run, to be answered
};

// Creator for the project's module registry ("automation", "wizard").
ZorModule *createAutomationModule(QObject *parent);
