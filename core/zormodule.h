// ZorModule: the base class of every module of a project.
//
// A module is a thread of its own that runs one hierarchical state machine
// (macho.h) whose top state is ZorModStates::Top. The module object itself
// lives in the module host's thread: its slots (slaveIn, masterIn, the
// draining slots, wakeup) run there and only hand messages over, under one
// mutex per list, to the module thread. Only run() executes in the module
// thread.
//
// Run loop, once per cycle: up to interviewPasses() passes over the pending
// interviews, one call of the current state's cycle(), the periodic status
// report, then a sleep for the rest of the cycle (cycleTime() ms, 1 ms when
// the cycle had interview work). Any message or interview that arrives wakes
// the loop at once.
//
// Messages: slaveIn receives from the master (queue 1), masterIn from the
// slaves (queue 0); states take them with getMessage. States send through
// ZorModStates::Top::sendToMaster / sendToSlaves (or postOut), which append to
// an outgoing list; the host thread drains the lists in order and emits
// slaveOut (towards the master) and masterOut (towards the slaves). The base
// answers the generic requests itself (KM_WHOAMI, the property requests,
// KM_STATUS, KM_INFOTEXT, KM_CANCEL_INTERVIEWS, KM_SNIFFER_SET).
//
// Express hand-over between a via module and its slave: each exchange would
// otherwise wake the host thread twice (there and back), which costs more
// than the frames themselves on a fast bus. An interview the via module
// sends its slave goes straight into the slave's interviews, and the slave's
// answer to it straight into the via module's queue, from the sending
// module's thread, whenever nothing it sent earlier in that direction still
// waits for the host thread (so that the order the receiver sees is kept).
// The answer is still emitted through the host thread as well, for the other
// listeners of the slave; the via module has claimed it already and drops
// that copy (claimsSlaveAnswer). Interviews and answers taken this way pass
// neither inputArriving nor the sniffer: with a sniffer on at either end the
// host thread carries everything.
//
// Interviews: a KM_INTERVIEW request from the master becomes a ZorInterview
// record. The run loop offers every attempt of each due line to the current
// state's handleInterviewLine, which starts the request (the CAN interface
// posts the frame to its own queue, the gateway sends CAN lines on to its
// slave) and returns true, or false for a kind it does not carry out. What
// the state later receives it feeds, from cycle(), through
// ZorModStates::Top::offerInterviewAnswer(kind, text, failed); matching,
// retries, time-outs and the answer to the master are done here. Interviews
// and cancels that a module sends to its slaves carry its label as origin.
//
// Writing a module: derive from ZorModule, register properties in the
// constructor (setProperty with notify), return the root state's reference
// from rootStateRef(), and put the behaviour into the states. States must
// never block: a module is stopped by setting a flag that the loop polls, and
// its thread is never terminated. A state that must stay in one cycle for
// long (a script run) is cut short through aboutToStop().
//
// Deleting a module: stop() it first (ZorModuleDeleter does both), so that its
// thread has ended before any part of the object is destroyed.
#pragma once

#include "macho.h"
#include "zormessage.h"

#include <QDomElement>
#include <QElapsedTimer>
#include <QMap>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QAbstractItemModel;
class ZorAbstractDomModel;
class ZorInterview;
class ZorModule;

// Makes a new module with the given QObject parent (null for project modules,
// the master for via modules); may return null.
using ZorModuleCreator = std::function<ZorModule *(QObject *parent)>;
// The project's modules by their item in the project model. Keys order by
// the items' current rows, so the module host re-sorts the map whenever rows
// may have moved; look modules up only right after a host action.
using ZorModuleMap = QMap<QPersistentModelIndex, ZorModule *>;

namespace ZorModStates { struct Top; }

class ZorModule : public QThread
{
    Q_OBJECT
public:
    explicit ZorModule(QObject *parent = nullptr);
    ~ZorModule() override;

    // --- set-up and identity (read from the project model at set-up) -------
    // Binds the module to its project item and reads its stored properties.
    // Runs in the host thread while the project waits for it; derived
    // modules that override it call this first.
    virtual bool setupZorModule(const QModelIndex &index, QAbstractItemModel *model);
    // Comma-separated slave types this module takes ("canusb",
    // "drive_canopen+", "*", "canusb-"); empty by default.
    virtual QString acceptedSlaveTypes() const;
    virtual QString label() const;
    virtual QString type() const;
    virtual QString description() const;
    // Called under the property mutex before a value is stored; may change
    // the value. The value is stored whatever it returns. It may read other
    // properties; it runs in the thread that sets the property.
    virtual bool propertyChanged(const QString &key, QString &value);
    // The reason why a value asked for from outside (KM_SETPROPERTY from a
    // panel, a script, the network) may not be taken now, or empty when it
    // may. Under the property mutex, in the thread that asks. The module's
    // own settings (setProperty) do not ask.
    virtual QString refusesChange(const QString &key, const QString &value) const;
    // Period of the KM_STATUS report in ms; 0 or less: none.
    virtual int statusPeriod() const;
    // The module's root state: return RootState::makeStateRef().
    virtual Macho::StateRef rootStateRef() const = 0;
    virtual bool oneInterviewPerPass() const;
    virtual bool bypassInputFilter() const;
    virtual bool refusesMaster() const;
    virtual bool statusToSlaves() const;
    virtual int masterQueueLimit() const;
    virtual int slaveQueueLimit() const;
    // Received CAN frames (KM_CAN_FRAME that answer no request of the
    // master) that may wait in an outgoing list before further ones are
    // dropped and counted; 0 (the default): no limit. A module that reads a
    // bus sets one, so that a peer flooding faster than the frames can be
    // handed on costs a bounded amount of memory, never a growing one.
    virtual int frameBacklogLimit() const;
    // Whether a message is such a frame on its way towards the master
    // (ToMaster) or the slaves (ToSlaves).
    static bool isDroppableFrame(const ZorMessage &message, int direction);
    // Frames dropped so far (any thread); counted by the outgoing lists and
    // by whoever else hands the module's frames on within a bound. A frame
    // dropped on its way to several peers (the master, a panel, the CAN
    // monitor) counts once: it is known by its message id, which its copies
    // share. So the count never exceeds the frames the module sent.
    quint64 droppedFrames() const { return framesDropped.load(std::memory_order_relaxed); }
    // Counts the frame unless it was counted before; true when counted.
    bool countDroppedFrame(const ZorMessage &frame);
    // Messages one drain of an outgoing list sends in the host thread.
    static constexpr int DrainBatch = 512;
    // Called by requestStop() (so also by stop()) in the thread that asks,
    // right after the stop flag is set. A module whose state can stay busy
    // within one cycle for long (the automation module running a script)
    // cuts that work short here. Runs in any thread: it must be thread-safe
    // and return promptly. The base's destructor cannot reach an override,
    // so a module that overrides it stops itself in its own destructor.
    virtual void aboutToStop();
    // A module whose thread can wait in a call that nothing cuts short (a
    // script in a socket read) says so: the program's end, its project's
    // close and its removal do not wait for it past stopTimeout() ms. False
    // by default: a module is waited for.
    virtual bool mayBeLeftRunning() const { return false; }
    // Called in the stopping thread when stop() leaves the module's thread
    // running: from then on the module writes nothing into its project (its
    // status, its properties), which may go away while its thread waits.
    // An override calls the base.
    virtual void leftRunning();
    // Called in the host thread for each message that is about to go into
    // input queue 1 (from the master, after the recipient filter and the
    // generic requests) or 0 (from the slaves), also when the queue is full.
    // Lets a module react at once to a message that its busy thread would
    // take only later (a stop request while a script runs). Must return
    // promptly; the message is queued as usual afterwards.
    virtual void inputArriving(int queue, const ZorMessage &message);
    // Whether a KM_INTERVIEW request from a master is taken as an interview
    // now (asked in the thread that hands it over). False hands it to
    // inputArriving and queue 1 as a plain message instead: a module whose
    // thread cannot work through interviews for a while (a script runs in
    // it) answers it from there. True by default.
    virtual bool takesInterviews() const;
    // Called in the host thread for a KM_CANCEL_INTERVIEWS request from a
    // master, before the framework cancels that master's interviews here;
    // `arrival` is the cancel's place in the order of arrival
    // (stampArrival). A module that carries interviews out on a bus (the
    // CANopen gateway) stops there what it runs for that master. When that
    // takes a moment (a frame must reach the bus first, or a request
    // already on the bus is answered by the node whatever follows), it
    // returns true and cancels the interviews itself once it is done
    // (cancelInterviewsBefore with that arrival), so that the master hears
    // "cancelled" only then, or what really happened; false lets the
    // framework cancel them at once. The cancel is answered either way.
    // Must return promptly.
    virtual bool cancelArriving(const ZorMessage &cancel, quint64 arrival);
    // Called for each interview a master hands this module, as it becomes
    // a pending record (under the interview mutex, before any of its lines
    // is offered to the states), with its place in the order of arrival,
    // in the thread that hands it over (the host thread, or a via module's
    // for an express hand-over). Must be thread-safe and return promptly.
    virtual void interviewArriving(const ZorMessage &interview, quint64 arrival);
    // Called in the host thread for each message (not a request) from the
    // slaves before it is queued: false drops it there, without waking the
    // module. For a module with many slaves' traffic to pass over (a CANopen
    // gateway sees every frame of its CAN interface) and only for messages
    // its states would drop unseen anyway. Must be thread-safe and prompt.
    // True by default.
    virtual bool wantsFromSlaves(const ZorMessage &message) const;
    // Called in the slave's thread for an interview answer (KM_INTERVIEW, no
    // longer a request) that the slave finished, on a via module in front of
    // it: true claims it, and the via module takes it at once into queue 0;
    // its copy that comes later through masterIn must then be dropped by
    // wantsFromSlaves. Only the via module that sent the interview may
    // claim it. Must be thread-safe and prompt. False by default.
    virtual bool claimsSlaveAnswer(const ZorMessage &message);
    // Asked in the host thread before each message it hands down to the
    // slaves: true keeps that message, and those after it, in the list until
    // resumeDownward() is called. The slaves answer the generic requests
    // while they are handed down, so a module that takes in what its slaves
    // send within a bound holds back what would bring more than it has room
    // for. False by default. Must be thread-safe and prompt.
    virtual bool holdsDownward() const;
    // Has the host thread go on handing down what was held (any thread).
    void resumeDownward();

    // Reads label, type and description again from the project item (host
    // thread, while the project waits); true when one of them changed.
    bool refreshIdentity();

    QPersistentModelIndex modelIndex() const { return m_modelIndex; }
    QAbstractItemModel *itemModel() const;

    // --- pace (module thread; states call these) -----------------------------
    // Cycle time clamped to 1..9999 ms; returns the stored value.
    int setCycleTime(int ms);
    int cycleTime() const { return cycleTimeMs.load(std::memory_order_relaxed); }
    // Interview passes per cycle, clamped to 1..99.
    void setInterviewPasses(int passes);
    int interviewPassCount() const { return interviewPasses.load(std::memory_order_relaxed); }
    // The thread's priority can be changed with QThread::setPriority from a
    // state (the CAN interface raises it while an adapter is open).

    // --- status ---------------------------------------------------------------
    // The status number and text last written to the project model.
    int status() const;
    QString infoText() const;
    // Post a changed status / text to the project model (any thread).
    void setStatus(int status);
    void setStatusText(const QString &text);

    // --- properties -------------------------------------------------------------
    // Key of a property name: the name, trimmed, up to a blank that is
    // followed by a sign, which starts a unit or hint ("TargetPos [mm]" and
    // "TargetPos / my target position" -> "TargetPos"). Words that follow a
    // blank belong to the key: "1 bad key" is a key of its own.
    static QString propertyKey(const QString &name);
    // Stores a property and writes it into the project element. What the
    // module writes while it is set up (from setupZorModule to the end of
    // its state machine's first cycle: defaults, values it takes from its
    // interface) fills in the file as loaded and is no edit of the project;
    // a write after that, or one asked for by a KM_SETPROPERTY request, is.
    bool setProperty(const QString &name, const QString &value, bool notify = true,
                     bool asDefault = false);
    // Stores a value the module takes from other modules (the labels of its
    // slaves, names it mirrors from its interface) or records of its own
    // work (a script's log): kept in the project like any property, but
    // never an edit of it, whenever it is written; the edit, if any, was
    // made where the value comes from.
    bool setDerivedProperty(const QString &name, const QString &value, bool notify = true);
    QString property(const QString &name) const;
    // Values that a KM_SETPROPERTY request from the network
    // (ZorMessage::fromNetwork) sets, into a key the module has or into a
    // new one: at most NetworkPropertyValueChars characters a value, and at
    // most NetworkPropertyBytes together in all modules of the program (two
    // bytes a character of key and value, and their entries). A request
    // from the network beyond either fails (KS_FAIL, the data saying why)
    // and stores nothing, so nothing of it reaches the project either. A
    // value of a key the module has counts until the module, its panel or
    // a script sets the key again; a key the network created counts as
    // long as it is there. The remote control counts NetworkPropertyBytes
    // in its memory budget.
    static constexpr int NetworkPropertyValueChars = 256 << 10;
    static constexpr qint64 NetworkPropertyBytes = 2 << 20;
    // What the values set from the network take now (any thread).
    static qint64 networkPropertyBytes();
    // Sets the property only while it still holds `expected`, in one step
    // under the property mutex: an update of the module's own that must not
    // undo a value its master set meanwhile. True when it was set.
    bool replaceProperty(const QString &name, const QString &expected, const QString &value,
                         bool notify = true);
    // "display name=value" lines in key order, joined by line feeds.
    QString allPropertiesText() const;
    bool loadProperties();

    // --- queues ---------------------------------------------------------------
    enum Queue { FromSlaves = 0, FromMaster = 1 };
    enum Direction { ToSlaves = 0, ToMaster = 1 };
    // Takes the first message of queue 1 (from the master) or 0 (from the
    // slaves); false when it is empty or the number is neither.
    bool getMessage(int queue, ZorMessage &out);
    void clearInQueue(int queue);
    int queuedCount(int queue) const;
    // Messages in the outgoing list towards the master (ToMaster) or the
    // slaves (ToSlaves) that the host thread has not sent yet (any thread):
    // a module that reads a device can leave it unread while its own
    // output has not gone out.
    int outgoingCount(int direction) const;
    // The memory (ZorMessage::memoryBytes) those messages take until the
    // host thread has handed each of them on, a batch being handed on
    // included (any thread): a module that takes its input from outside
    // takes no more while too much waits here.
    qint64 outgoingBytes(int direction) const;
    // Puts a message into the module's own input queue (no limit) and wakes it.
    void postIn(int queue, const ZorMessage &message);
    // Appends a message to the outgoing list towards the master (1) or the
    // slaves (0); the host thread sends it. With `first`, a message towards
    // the slaves goes ahead of those waiting there (not of those being sent).
    void postOut(int direction, const ZorMessage &message, bool first = false);
    // Answers a generic request in place; true when the message is now an
    // answer that the caller sends back.
    bool handleGenericRequest(ZorMessage &message);
    bool snifferEnabled() const { return snifferOn.load(); }

    // --- interviews ---------------------------------------------------------------
    // What reaches this module from its masters is judged by the order in
    // which it arrived here, never by the message ids its senders gave it:
    // a remote peer chooses its own ids (from 1, from 900001, the same one
    // every time), which say nothing about the program's order. Every
    // interview taken and every cancel gets the next number of the module's
    // own sequence (from 1; any thread).
    quint64 stampArrival() { return ++arrivalSequence; }
    bool acceptInterview(const ZorMessage &message);
    // Cancels the interviews of that requester (ZorMessage::requester: a
    // module's label, or a peer's origin kept apart from the labels) that
    // arrived before the cancel of that arrival (one that arrived after it
    // goes on, whoever made it when): they end with the code (KS_CANCEL, or
    // what really ended them). The interview of arrival `spare` is left to
    // go on (0: none). Any thread.
    void cancelInterviewsBefore(const QString &requester, quint64 arrival, int code = KS_CANCEL,
                                quint64 spare = 0);
    bool hasPendingInterviews() const;
    // Ends the interview of that arrival failed with the code, when it is
    // still at that line (its 1-based index): a line whose request the
    // module will not send; `text` is the line's answer (why). Module thread.
    void failLine(quint64 arrival, int lineIndex, int code, const QString &text = QString());
    // Moves the deadline of the attempt under way of that interview's line
    // (its 1-based index) to `deadlineMs` on ZorInterview::now()'s clock: a
    // state whose request waits before it can go out counts the line's
    // time-out from when it went. Module thread.
    void setLineDeadline(quint64 arrival, int lineIndex, qint64 deadlineMs);
    // The order of a master's messages and its interviews. Messages from the
    // masters go through the input queue, interviews are taken as they
    // arrive: a module that writes both onto one medium (the CAN interface:
    // frames to send, and lines whose request is a frame) keeps the order
    // they were asked in with these two. takenFromMaster is the count of
    // messages taken out of the master's queue so far, so the place of the
    // next one; an interview's ZorInterview::queuedBefore is the count
    // queued when it arrived. interviewAwaitsItsLineBefore is true while
    // an interview that arrived before the queue's message at that place
    // has had no line offered to the states yet (the next pass offers it).
    quint64 takenFromMaster() const;
    bool interviewAwaitsItsLineBefore(quint64 position) const;
    // An interview of that arrival is pending.
    bool hasPendingInterview(quint64 arrival) const;
    // The requesters (ZorMessage::requester) of the pending interviews,
    // each once. Any thread.
    QStringList pendingInterviewRequesters() const;
    int pendingInterviewCount() const;
    // Module thread: matches a received answer against the waiting lines.
    void offerInterviewAnswer(const QString &kind, const QString &text, bool failed);
    // Module thread, inside handleInterviewLine only: replaces the expected
    // answer of the line being handed to the state; false elsewhere.
    bool setLineExpectedAnswer(const QString &pattern);
    // Module thread, inside handleInterviewLine only: the state cannot start
    // the line before what it just did has taken effect (a transition it
    // requested, its next cycle). The attempt is taken back, and the line
    // is offered again in a later pass, to the state current then. With
    // `othersMayGo` the line waits for something under way (a transfer)
    // rather than for a transition, and a module that serves one interview
    // per pass offers the lines behind it meanwhile (an abort of that
    // transfer among them). Such a line is not offered again until the
    // state says that what was under way has ended (retryPostponedLines),
    // or at the latest PostponedRetryMs after it was postponed (a bound
    // for a state that never says so): no pass spends itself on it, nor
    // keeps the module from sleeping out its cycle, meanwhile. Without
    // `othersMayGo` the line is offered again right after the next cycle.
    void postponeLineInHand(bool othersMayGo = false);
    // What lines postponed until something under way ends waited for has
    // ended: they are offered again in the next pass (the module is woken).
    // Any thread.
    void retryPostponedLines();
    static constexpr qint64 PostponedRetryMs = 1000;

    // --- links (host thread) ------------------------------------------------------
    // Resolves the slaves of this module from its "slave" elements and its
    // accepted slave types against all modules of the project, and links
    // them: links that stay as they were are kept (with their via modules),
    // those that change are removed and made.
    void setupSlaves(const ZorModuleMap &modules);
    bool addSlave(ZorModule *slave);
    bool removeSlave(const QString &label);
    bool removeAllSlaves();
    void connectSlave(ZorModule *slave);
    void disconnectSlave(ZorModule *slave);
    QMap<QString, QPointer<ZorModule>> slaveModules() const { return slaves; }
    // The slaves' labels and types as last linked, in label order; any
    // thread (the module's states read it while the host relinks).
    QMap<QString, QString> slaveTypes() const;
    // The slave modules as last linked, by label, as addresses that only
    // name them (a slave may be gone before its link is removed); any
    // thread.
    QMap<QString, const void *> slaveIdentities() const;
    // How many times a link of this module was made or removed (counted
    // before a link that goes answers what it held); any thread. What was
    // sent through a link that has changed since was sent through a link
    // that may be gone (with its via module and what it held).
    quint64 linkChanges() const { return linkChangeCount.load(); }
    // The via module standing in front of the slave of that label, if any.
    ZorModule *viaModuleFor(const QString &slaveLabel) const { return viaModules.value(slaveLabel).data(); }

    // Registers a creator of via modules for slaves of a type; a later call
    // for the same type leaves the first creator (returns false).
    bool addViaCreator(const QString &slaveType, const ZorModuleCreator &creator);
    // Slaves of that type are reached through a CANopen gateway module.
    bool addGatewayForMasterType(const QString &slaveType);
    // The CANopen gateway's creator, registered once by the library that
    // holds the gateway module; until then gateways are not created and such
    // slaves are linked directly.
    static void setCanOpenGatewayCreator(const ZorModuleCreator &creator);

    // While held (any thread; the holds count), nothing this module sends
    // goes to its slave by the express hand-over: it queues behind what the
    // host thread hands down. A via module that passes a cancel on from the
    // host thread holds it while it does, so that nothing its own thread
    // sends after it saw the cancel reaches the slave ahead of the cancel.
    void holdExpressDown() { ++expressDownHeld; }
    void releaseExpressDown() { --expressDownHeld; }

    bool isViaModule() const { return isVia; }
    QString viaLabel() const { return viaSlaveLabel; }
    QString viaType() const { return viaSlaveType; }
    // The slave a via module stands in front of, as an address that only
    // names it (never dereferenced; it may be gone): via modules in front of
    // one slave share what belongs to it. Null for other modules.
    const void *viaSlaveIdentity() const { return viaSlaveModule; }

    // --- stopping ---------------------------------------------------------------
    bool isStopping() const { return stopping.load(); }
    // Sets the stop flag and wakes the loop; returns at once.
    void requestStop();
    // True when a message or interview arrived since the loop last slept:
    // a state that waits inside its cycle (a driver waiting for data) ends
    // the wait early when it is. Any thread.
    bool wakeupPending();
    // With on, every wakeup also interrupts the module thread's Qt event
    // dispatcher, for a state that waits in it (a driver waiting for its
    // socket's data in processEvents), so that new work ends that wait at
    // once too. Module thread.
    void setWakeupInterruptsEvents(bool on) { wakeupInterruptsEvents = on; }
    // Module thread, for a state that waits inside its cycle for what its
    // queues bring (a script waiting for an answer): sleeps until the module
    // is woken (a message or interview arrived, a stop was asked, wakeup()
    // was called) or ms have passed, without polling. A wake-up that came
    // since the last one was taken ends it at once, so a message queued
    // after the caller last looked is never slept over. True when woken.
    bool waitForWakeup(int ms);
    // Stops the thread and waits until it has ended; true when it has (its
    // via modules' too). A module whose states do not return within
    // stopTimeout() ms is reported loudly and waited for, its thread is
    // never terminated; except one that mayBeLeftRunning(): that is left
    // running (leftRunning()), and false returned. Such a module must not be
    // deleted: its thread still uses it. Its stopTimeout() counts from the
    // first stop asked of it (requestStop), so a later stop() waits only
    // for what is left of it.
    bool stop();
    void setStopTimeout(int ms) { stopTimeoutMs = ms; }
    int stopTimeout() const { return stopTimeoutMs; }

    // --- leaving ----------------------------------------------------------------
    // A module that goes while the others go on (removed from the project, a
    // via module whose link is removed) answers what it holds, each request
    // once, failed with the reason: set it (any thread) before the module is
    // stopped. From then on a request that reaches the module is answered
    // at once, and what its states send towards the master as they end (an
    // exit hook answering what it held) is kept for answerHeld. Without a
    // reason (the program or its project ends) nobody is left to answer.
    void setLeaveReason(const QString &reason);
    QString leaveReason() const;
    bool isLeaving() const { return leaving.load(); }
    // Host thread, once stop() has ended the thread (nothing happens for a
    // module whose thread still runs): hands on what its states answered
    // that the host thread had not sent yet, then answers KS_FAIL with the
    // reason what is still held: what answerHeldRequests names, every
    // request of the master queue (on slaveOut) and of the slave queue (on
    // masterOut), every pending interview (its completed lines, the current
    // one with the reason, the rest untouched). Its via modules answer what
    // they hold ("the link to CAN1 was removed"). What is answered here is
    // gone from the module, so nothing is answered twice.
    void answerHeld();
    // The reasons the program gives.
    static QString removedText(const QString &label);
    static QString linkRemovedText(const QString &slaveLabel);
    // Called by answerHeld (host thread, the thread ended) after the answers
    // already made were handed on, before the queues and interviews are
    // answered: a module answers here what it holds beyond them (a gateway:
    // what it passed down whose answers have not come back), and may take
    // from its queues first what is to be handed on. Default: nothing.
    virtual void answerHeldRequests(const QString &reason);

    // Looks a type key up in a map of creators and calls the creator with the
    // argument; null when the key has no creator.
    template<class Map, class Arg>
    static ZorModule *createByType(const Map &creators, const QString &type, Arg argument)
    {
        auto it = creators.find(type);
        if (it == creators.end() || !*it)
            return nullptr;
        return (*it)(argument);
    }

signals:
    void slaveOut(const ZorMessage &message);
    void masterOut(const ZorMessage &message);
    void appControlOut(const ZorMessage &message);
    void newMasterOutQueued();
    void newSlaveOutQueued();

public slots:
    void slaveIn(const ZorMessage &message);
    void masterIn(const ZorMessage &message);
    void newSlaveOut();
    void newMasterOut();
    void wakeup();

protected:
    void run() override;

    // A request that reaches the module as it leaves (or that it held then):
    // answered KS_FAIL with the leave reason, towards the master (ToMaster)
    // or the slaves (ToSlaves). Anything else is dropped.
    void refuseLeaving(ZorMessage message, int direction);

    // Identity for modules without a project item (via modules, tests).
    void setIdentity(const QString &label, const QString &type, const QString &description);

private:
    struct MessageQueue
    {
        mutable std::mutex mutex;
        std::deque<ZorMessage> list;
        // Counts of what went in and came out, ever (under the mutex).
        quint64 queued = 0;
        quint64 taken = 0;
    };

    // The express hand-over of a via module and its slave (one link each).
    struct ExpressLink;
    bool expressToSlave(const ZorMessage &message);
    bool expressToMaster(const ZorMessage &message);
    bool takeExpressInterview(const ZorMessage &message);
    bool takeExpressAnswer(const ZorMessage &message);
    void addExpressLink(ZorModule *slave);
    void cutExpressLinks();

    MessageQueue *queueFor(int queue);
    const MessageQueue *queueFor(int queue) const;
    bool appendLimited(MessageQueue &queue, const ZorMessage &message, int limit);
    void appendToMaster(const ZorMessage &message);
    void emitSniffer(const QString &text);
    void runMachine();
    bool sleepsUntilWoken(Macho::StateMachine &stateMachine);
    void runInterviewPasses(bool &activity);
    bool interviewPass(bool &activity);
    // True when the state took the line (false: refused); `postponed` when
    // it asked to be offered the line again later (postponeLineInHand),
    // `othersMayGo` when the lines behind it may be offered meanwhile.
    bool offerLineToState(ZorInterview &record, bool &postponed, bool &othersMayGo);
    ZorMessage takeFinishedInterview(int index);
    ZorModStates::Top &topState(Macho::StateMachine::Access &access) const;

    // Project binding (set in the host thread before the thread starts).
    QPointer<QAbstractItemModel> model;
    QPointer<ZorAbstractDomModel> domModel;
    QPersistentModelIndex m_modelIndex;
    // The item's element was found: status and property writes go to the
    // model. Checked instead of the index, whose validity only the model's
    // thread may ask.
    std::atomic<bool> boundToItem{false};
    // From setupZorModule to the end of the first cycle (see setProperty).
    std::atomic<bool> settingUp{false};
    bool storeProperty(const QString &name, const QString &value, bool notify, bool asDefault, bool edit,
                       bool fromNetwork = false);

    // Cached identity and status: read by the host and module threads.
    mutable std::mutex identityMutex;
    QString cachedLabel, cachedType, cachedDescription, cachedStatusText;
    std::atomic<int> cachedStatus{0};

protected:
    bool isVia = false;
    QString viaSlaveLabel;
    QString viaSlaveType;
    const void *viaSlaveModule = nullptr;

private:
    // Made in the constructing thread, so that guarded pointers to the module
    // taken later in other threads only share it.
    QPointer<ZorModule> selfGuard;
    std::atomic<bool> stopping{false};
    std::atomic<bool> leaving{false};
    QString leaveText;   // under identityMutex
    // When the first stop was asked (steady clock, ms; 0: not yet): a
    // module that mayBeLeftRunning() gets its stopTimeout() from then, not
    // again from each stop() (one that the window waited for already
    // holds nobody up a second time).
    std::atomic<qint64> stopAskedAtMs{0};
    std::atomic<bool> outputOpen{false};   // run() has emptied the out-lists
    std::atomic<int> cycleTimeMs{15};
    std::atomic<int> interviewPasses{8};
    std::atomic<bool> snifferOn{false};
    std::atomic<bool> wakeupInterruptsEvents{false};
    std::atomic<quint64> framesDropped{0};
    std::atomic<quint64> arrivalSequence{0};
    std::atomic<int> expressDownHeld{0};
    // The ids of the latest DroppedIdWindow messages, one bit each: set when
    // the frame of that id was counted as dropped (under droppedIdsMutex;
    // made at the first drop).
    static constexpr quint32 DroppedIdWindow = 1u << 20;
    std::mutex droppedIdsMutex;
    std::vector<quint64> droppedIds;
    quint32 newestDroppedId = 0;
    int stopTimeoutMs = 10000;

    std::mutex waitMutex;
    std::condition_variable waitCondition;
    bool wakePending = false;   // guarded by waitMutex: a wake-up while busy is not lost
    bool threadEnded = false;   // guarded by waitMutex

    MessageQueue fromMasterQueue;
    MessageQueue fromSlavesQueue;
    MessageQueue toMasterList;
    MessageQueue toSlavesList;
    // What the host thread is emitting (under the list's mutex): the message
    // towards the master, a batch towards the slaves.
    ZorMessage toMasterInFlight;
    bool toMasterHasInFlight = false;
    bool toSlavesDraining = false;
    // Messages at the front of the list towards the slaves that were posted
    // ahead of the others (postOut with `first`), in their order.
    size_t toSlavesFirst = 0;
    // outgoingBytes, by direction (ToSlaves, ToMaster).
    std::atomic<qint64> outgoingMemory[2] = {{0}, {0}};

    // Via module: the link to its slave, made before its thread starts.
    std::shared_ptr<ExpressLink> expressDown;
    // Slave: the links of the via modules in front of it.
    std::mutex expressMutex;
    std::vector<std::shared_ptr<ExpressLink>> expressUp;

    // Recursive: handleInterviewLine runs with it held, and a state may ask
    // hasPendingInterviews from there or from a hook of a transition.
    mutable std::recursive_mutex interviewMutex;
    QList<ZorInterview *> interviews;
    struct DeferredAnswer { QString kind; QString text; bool failed; };
    std::deque<DeferredAnswer> deferredAnswers;   // module thread, under interviewMutex
    bool insideInterviewLine = false;             // module thread only
    ZorInterview *lineInHand = nullptr;           // module thread only, during offerLineToState
    bool linePostponed = false;                   // module thread only, during offerLineToState
    bool linePassable = false;                    // module thread only, during offerLineToState
    // Counts retryPostponedLines: a line postponed before the count rose
    // is due again.
    std::atomic<quint64> postponedRetries{0};

    // Recursive, so that a propertyChanged override may read other properties.
    mutable std::recursive_mutex propertyMutex;
    QMap<QString, QString> properties;
    QMap<QString, QString> propertyDefaults;
    QMap<QString, QString> propertyDisplayNames;
    // The keys whose values the network set, with what each takes (its
    // share of networkPropertyBytes()) and whether the network created it.
    struct NetworkShare
    {
        qint64 bytes = 0;
        bool created = false;
    };
    QMap<QString, NetworkShare> networkProperties;
    // Refusal text for a value from the network that a key may not take, or
    // empty when it may (the key's share is then taken); under propertyMutex.
    QString admitNetworkProperty(const QString &key, const QString &value);
    // Under propertyMutex, for every value stored: a key's share follows
    // the value it holds; one the module had goes back to it when the value
    // does not come from the network.
    void noteNetworkPropertyStored(const QString &key, const QString &name, const QString &value, bool fromNetwork);
    // Gives their share back (the module goes).
    void releaseNetworkProperties();

    // Links: host thread only.
    QMap<QString, QPointer<ZorModule>> slaves;
    // Copy of the slaves' labels and types for the module thread.
    mutable std::mutex slaveTypesMutex;
    QMap<QString, QString> slaveTypesCopy;
    QMap<QString, const void *> slaveIdentitiesCopy;
    std::atomic<quint64> linkChangeCount{0};
    void updateSlaveTypes();
    QMap<QString, ZorModuleCreator> viaFactories;
    QMap<QString, QPointer<ZorModule>> viaModules;
    void dropViaModule(const QString &slaveLabel, ZorModule *slave);
    // The link attached under that label stays as it is when the slave
    // wanted there is the same module, under that label and type, reached
    // the same way.
    bool linkStays(const QString &attachedAs, ZorModule *slave) const;
    // The "slave" elements name the linked slaves, in label order.
    void writeSlaveElements();
    void disconnectDirect(ZorModule *slave);
    QDomElement moduleElement() const;

    // The running machine (module thread only, valid while run() runs).
    Macho::StateMachine *machine = nullptr;
};

// Deleter for smart pointers that own a module: stops it, then deletes it.
struct ZorModuleDeleter
{
    static void cleanup(ZorModule *module)
    {
        if (module) {
            module->stop();
            delete module;
        }
    }
    void operator()(ZorModule *module) const { cleanup(module); }
};
