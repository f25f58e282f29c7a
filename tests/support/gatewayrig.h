// The chain the CANopen gateway works in, for tests on the wire:
//
//   requester module -> gateway (via module) -> CAN interface -> TCP ->
//   simulated gateway with CANopen nodes of an independent stack
//
// The requester is a plain module that registered the gateway for "canusb";
// linking it to the CAN interface makes the framework place a gateway
// between the two. The test thread plays the module host: module signals
// are delivered while the test waits (QTRY_*, waitFor...).
#pragma once

#include "simgateway.h"
#include "zormodcanopengateway.h"
#include "zormodule.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

// What reaches the requester from its gateway.
class GatewayRecorder : public QObject
{
    Q_OBJECT
public:
    // Records come from the modules' threads, which learn of the recorder
    // through Qt's connection lists, whose order ThreadSanitizer cannot
    // see; the mutex taken once here orders the construction before them.
    GatewayRecorder() { std::lock_guard<std::mutex> locker(mutex); }
    QList<ZorMessage> messages() const;
    QList<ZorMessage> ofType(int type) const;
    // The sample lines of every KM_DAQ_DATA recorded so far.
    QStringList sampleLines() const;
    void clear();

signals:
    void recorded();

public slots:
    void record(const ZorMessage &message);

private:
    mutable std::mutex mutex;
    QList<ZorMessage> list;
};

// A data log's monitoring list of the node's objects ("1000h.00h,unsigned32"),
// each sampled by software every intervalMs.
QString samplingList(const QStringList &objects, int intervalMs, int node = 1);
// Empty when every object of `ids` ("001.1000h.00h") has samples among the
// lines and the least sampled at least a third of the most; else the
// samples per object ("001.1000h.00h 4, ...").
QString shareProblem(const QStringList &lines, const QStringList &ids);

// A plain requester module with the gateway registered for "canusb", for
// tests that need one more module on a CAN interface: linked to it
// (connectSlave), it gets a gateway of its own. Started; the caller stops
// and deletes it before the CAN interface.
ZorModule *newTestRequester(const QString &label, const QString &type = QStringLiteral("node"));

class GatewayRig : public QObject
{
    Q_OBJECT
public:
    GatewayRig();
    ~GatewayRig() override;

    // Starts the simulated gateway with these arguments and builds the chain
    // with one requester ("Node1") on the CAN interface "CAN1". Protocol waits
    // of the gateway are made short.
    bool start(const QStringList &simArguments);
    // A further requester with its own gateway on the same CAN interface
    // (of that module type: "datalog" for a data log's sampling).
    // On `can` (default: the rig's CAN interface).
    ZorModCanOpenGateway *addRequester(const QString &label, GatewayRecorder *recorder,
                                       const QString &type = QStringLiteral("node"), ZorModule *can = nullptr);
    // A further CAN interface on the same simulated gateway (the same bus),
    // opened through a requester of its own (`opener`, which the rig keeps);
    // null when it did not open.
    // With `open` false it is left closed (as a project's interface never
    // opened).
    ZorModule *addCanInterface(const QString &label, GatewayRecorder *opener, bool open = true);

    // Sends an interview from the requester and waits for its end (any state
    // but KS_WAITING); an invalid message (KM_UNDEFINED) after timeoutMs.
    // driveStop: marked as a drive module marks its stop's interviews.
    ZorMessage interview(const QString &lines, int timeoutMs = 5000, bool driveStop = false);
    ZorMessage interviewFrom(ZorModule *requester, GatewayRecorder &recorder, const QString &lines,
                             int timeoutMs = 5000, bool driveStop = false);
    // A drive module's stop cancel of the first requester ("Node1").
    static ZorMessage driveStopCancel();
    // Sends a message from the requester to its gateway.
    void send(const ZorMessage &message, ZorModule *from = nullptr);
    // Waits for a message of this type at the requester; KM_UNDEFINED when
    // none came within timeoutMs. Messages seen before `after` are skipped.
    ZorMessage waitFor(int type, int timeoutMs = 5000, int after = 0);
    // Runs the event loop until the condition holds (checked whenever a
    // message reaches the recorder, and every 10 ms) or timeoutMs passed.
    static bool waitUntil(GatewayRecorder &recorder, const std::function<bool()> &condition, int timeoutMs);

    // The frames the CAN interface put on the bus since the last mark, as
    // the simulated gateway logs them ("t62f823ff6000d0070000").
    QStringList sentFrames();
    // Frames already on the bus (an exchange just answered) can still be on
    // their way from the simulator's output: a command's answer comes after
    // every line written before it, so the mark is taken behind a PING.
    void markBus()
    {
        sim.command(QStringLiteral("PING"));
        busMark = sim.mark();
    }
    // The index into sim.lines() of the last mark.
    int busMarkIndex() const { return busMark; }

    SimGateway sim;
    GatewayRecorder fromGateway;
    // What the first gateway sends its CAN interface.
    GatewayRecorder toCanInterface;
    ZorModule *requester() const { return m_requester.get(); }
    ZorModule *canInterface() const { return m_can.get(); }
    ZorModCanOpenGateway *gateway() const { return m_gateway; }

private:
    struct ModuleDeleter { void operator()(ZorModule *m) const; };
    std::unique_ptr<ZorModule, ModuleDeleter> m_can;
    std::unique_ptr<ZorModule, ModuleDeleter> m_requester;
    QList<ZorModule *> extraRequesters;
    QList<ZorModule *> extraInterfaces;
    ZorModCanOpenGateway *m_gateway = nullptr;
    int busMark = 0;
    int canClient = -1;
};
