/*
 * Builds the test chain of requester, gateway and CAN interface on a simulated gateway, and gives
 * helpers that send from a requester and wait for what its gateway sends back. Gateways report
 * through GatewayRecorder slots that run in the modules' threads under the recorder's mutex. The
 * test thread waits in waitUntil's event loop, which wakes on each record and every 10 ms. start()
 * must succeed before interview, waitFor or sentFrames are used.
 */
#include "gatewayrig.h"

#include "zormodcaninterface.h"
#include "zormodstates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <climits>

namespace {

// A requester that only talks through its gateway; what comes back is taken
// off its queues so that they never fill.
struct RequesterIdle : Macho::Link<RequesterIdle, ZorModStates::Top>
{
    // Each cycle drains both queues and discards the messages; tests read the recorders instead.
    MACHO_STATE(RequesterIdle)
    void cycle() override
    {
        ZorMessage message;
        while (module()->getMessage(ZorModule::FromSlaves, message)) {
        }
        while (module()->getMessage(ZorModule::FromMaster, message)) {
        }
    }
};

class Requester : public ZorModule
{
public:
    explicit Requester(const QString &label, const QString &type = QStringLiteral("node"))
    {
        setIdentity(label, type, QStringLiteral("test requester"));
        // Registering the gateway for "canusb" is what makes connectSlave place a gateway between
        // this module and a CAN interface.
        addGatewayForMasterType(QStringLiteral("canusb"));
    }
    ~Requester() override { stop(); }
    Macho::StateRef rootStateRef() const override { return RequesterIdle::makeStateRef(); }
    int statusPeriod() const override { return 0; }
    // Its state drops everything that comes back: it is not woken for it
    // (tests watch the gateway's signals instead).
    bool wantsFromSlaves(const ZorMessage &) const override { return false; }
};

// Shortens the gateway's protocol waits so that LSS and scan tests finish quickly.
void shorten(ZorModCanOpenGateway *g)
{
    g->setTiming(ZorModCanOpenGateway::LssSwitchWait, 50);
    g->setTiming(ZorModCanOpenGateway::ScanSettle, 300);
    g->setTiming(ZorModCanOpenGateway::ScanProbeWait, 500);
}

} // namespace

QList<ZorMessage> GatewayRecorder::messages() const
{
    std::lock_guard<std::mutex> locker(mutex);
    return list;
}

QStringList GatewayRecorder::sampleLines() const
{
    QStringList lines;
    for (const ZorMessage &m : ofType(KM_DAQ_DATA))
        lines += m.data().toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines;
}

// Each object gives a line "node.index,index,type,1,interval". For example, "1000h.00h,unsigned32"
// at 100 ms on node 1 gives "001.1000h.00h,1000h.00h,unsigned32,1,100".
QString samplingList(const QStringList &objects, int intervalMs, int node)
{
    QString text;
    for (const QString &object : objects)
        text += QStringLiteral("%1.%2,%3,%4,1,%5\n")
                    .arg(node, 3, 10, QLatin1Char('0'))
                    .arg(object.section(',', 0, 0), object.section(',', 0, 0), object.section(',', 1))
                    .arg(intervalMs);
    return text;
}

QString shareProblem(const QStringList &lines, const QStringList &ids)
{
    // Counts the samples of each object by the first comma-separated field of each line.
    QHash<QString, int> counts;
    for (const QString &line : lines)
        ++counts[line.section(',', 0, 0)];
    int least = INT_MAX, most = 0;
    QStringList table;
    for (const QString &id : ids) {
        least = qMin(least, counts.value(id));
        most = qMax(most, counts.value(id));
        table << QStringLiteral("%1 %2").arg(id).arg(counts.value(id));
    }
    // An id with no samples makes least 0 and so reports the table. For example, counts 9 and 3
    // pass because 3×3 ≥ 9, while 9 and 2 give "A 9, B 2".
    return least > 0 && least * 3 >= most ? QString() : table.join(", ");
}

QList<ZorMessage> GatewayRecorder::ofType(int type) const
{
    std::lock_guard<std::mutex> locker(mutex);
    QList<ZorMessage> found;
    for (const ZorMessage &m : list) {
        if (m.msgType() == type)
            found << m;
    }
    return found;
}

void GatewayRecorder::clear()
{
    std::lock_guard<std::mutex> locker(mutex);
    list.clear();
}

void GatewayRecorder::record(const ZorMessage &message)
{
    {
        std::lock_guard<std::mutex> locker(mutex);
        // The lock is released before the signal, so a receiver that reads the recorder in the
        // same thread does not block on the non-recursive mutex.
        list << message;
    }
    emit recorded();
}

bool GatewayRig::waitUntil(GatewayRecorder &recorder, const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&recorder, &GatewayRecorder::recorded, &loop, &QEventLoop::quit);
    tick.start();
    // The condition is checked before the first wait, so one that already holds returns at once.
    // The timeout is only checked between wakes, so it can run over by up to one tick.
    while (!condition()) {
        if (clock.elapsed() >= timeoutMs)
            return false;
        loop.exec();
    }
    return true;
}

void GatewayRig::ModuleDeleter::operator()(ZorModule *m) const
{
    if (m) {
        m->stop();
        delete m;
    }
}

ZorModule *newTestRequester(const QString &label, const QString &type)
{
    ZorModCanOpenGateway::registerCreator();
    auto *requester = new Requester(label, type);
    requester->start();
    return requester;
}

GatewayRig::GatewayRig()
{
    ZorModCanOpenGateway::registerCreator();
}

GatewayRig::~GatewayRig()
{
    // All modules are stopped, requesters before interfaces, before any is deleted, so no module
    // is deleted while another still runs on it.
    for (ZorModule *r : qAsConst(extraRequesters))
        r->stop();
    if (m_requester)
        m_requester->stop();
    for (ZorModule *c : qAsConst(extraInterfaces))
        c->stop();
    if (m_can)
        m_can->stop();
    qDeleteAll(extraRequesters);
    qDeleteAll(extraInterfaces);
    m_requester.reset();
    m_can.reset();
}

bool GatewayRig::start(const QStringList &simArguments)
{
    if (!sim.start(simArguments))
        return false;
    auto *can = new ZorModCanInterface(QStringLiteral("CAN1"), QStringLiteral("canusb"));
    m_can.reset(can);
    can->setProperty(QStringLiteral("Port"), sim.address(), false);
    can->setProperty(QStringLiteral("Baudrate"), QStringLiteral("1M"), false);
    can->start();
    m_requester.reset(new Requester(QStringLiteral("Node1")));
    m_requester->start();
    // An empty label gives the rig's own requester, whose gateway reports to fromGateway.
    m_gateway = addRequester(QString(), &fromGateway);
    if (!m_gateway)
        return false;
    // A direct connection records in the gateway's thread, in the order the gateway sends.
    connect(m_gateway, &ZorModule::masterOut, &toCanInterface, &GatewayRecorder::record, Qt::DirectConnection);
    // The requester opens the CAN interface through its gateway.
    const ZorMessage open(KM_COMM_OPEN, KS_REQUEST);
    send(open);
    ZorMessage answer;
    waitUntil(fromGateway, [&] {
        for (const ZorMessage &m : fromGateway.ofType(KM_COMM_OPEN)) {
            // Only the gateway's reply to this open counts, not the request itself.
            if (m == open && !m.isRequest()) {
                answer = m;
                return true;
            }
        }
        return false;
    }, 10000);
    canClient = sim.waitForClient();
    // Fails when no answer came within 10 s, when the answer was not KS_ANSWER, or when the
    // simulator saw no client.
    return answer.msgState() == KS_ANSWER && canClient >= 0;
}

ZorModCanOpenGateway *GatewayRig::addRequester(const QString &label, GatewayRecorder *recorder, const QString &type,
                                               ZorModule *can)
{
    if (!can)
        can = m_can.get();
    ZorModule *requester = m_requester.get();
    if (!label.isEmpty()) {
        // Extra requesters are kept so that the destructor stops and deletes them.
        requester = newTestRequester(label, type);
        extraRequesters << requester;
    }
    requester->connectSlave(can);
    // Finds the gateway the framework placed for this CAN interface; null if it is not a CANopen
    // gateway.
    auto *g = qobject_cast<ZorModCanOpenGateway *>(requester->viaModuleFor(can->label()));
    if (!g)
        return nullptr;
    shorten(g);
    connect(g, &ZorModule::slaveOut, recorder, &GatewayRecorder::record, Qt::DirectConnection);
    return g;
}

ZorModule *GatewayRig::addCanInterface(const QString &label, GatewayRecorder *opener, bool open)
{
    auto *can = new ZorModCanInterface(label, QStringLiteral("canusb"));
    // The interface is kept before anything can fail, so the destructor cleans it up even when
    // null is returned.
    extraInterfaces << can;
    can->setProperty(QStringLiteral("Port"), sim.address(), false);
    can->setProperty(QStringLiteral("Baudrate"), QStringLiteral("1M"), false);
    can->start();
    ZorModCanOpenGateway *g = addRequester(label + QStringLiteral("Opener"), opener, QStringLiteral("node"), can);
    if (!g)
        return nullptr;
    if (!open)
        return can;
    const ZorMessage opening(KM_COMM_OPEN, KS_REQUEST);
    // Sent from the gateway's parent module, so the open goes through this interface's own
    // gateway.
    send(opening, qobject_cast<ZorModule *>(g->parent()));
    bool opened = false;
    waitUntil(*opener, [&] {
        for (const ZorMessage &m : opener->ofType(KM_COMM_OPEN)) {
            if (m == opening && !m.isRequest()) {
                opened = m.msgState() == KS_ANSWER;
                return true;
            }
        }
        return false;
    }, 10000);
    return opened ? can : nullptr;
}

void GatewayRig::send(const ZorMessage &message, ZorModule *from)
{
    // Emitting masterOut makes the message look as if the requester itself had sent it.
    emit (from ? from : m_requester.get())->masterOut(message);
}

ZorMessage GatewayRig::interview(const QString &lines, int timeoutMs, bool driveStop)
{
    return interviewFrom(m_requester.get(), fromGateway, lines, timeoutMs, driveStop);
}

ZorMessage GatewayRig::driveStopCancel()
{
    ZorMessage cancel(KM_CANCEL_INTERVIEWS, KS_REQUEST, QString());
    // The origin "Node1" matches the rig's first requester.
    cancel.setOrigin(QStringLiteral("Node1"));
    cancel.setDriveStop(true);
    return cancel;
}

ZorMessage GatewayRig::interviewFrom(ZorModule *requester, GatewayRecorder &recorder, const QString &lines,
                                     int timeoutMs, bool driveStop)
{
    ZorMessage request(KM_INTERVIEW, KS_REQUEST, lines);
    request.setOrigin(requester->label());
    request.setDriveStop(driveStop);
    // Answers recorded before this send are skipped, so an earlier answer that compares equal to
    // this request is not taken.
    const int seen = recorder.ofType(KM_INTERVIEW).size();
    send(request, requester);
    ZorMessage result;
    waitUntil(recorder, [&] {
        const QList<ZorMessage> answers = recorder.ofType(KM_INTERVIEW);
        for (int i = seen; i < answers.size(); ++i) {
            // KS_WAITING messages are interim states; the wait goes on until any other state
            // arrives.
            if (answers.at(i) == request && answers.at(i).msgState() != KS_WAITING) {
                result = answers.at(i);
                return true;
            }
        }
        return false;
    }, timeoutMs);
    return result.msgType() == KM_INTERVIEW ? result : ZorMessage();
}

ZorMessage GatewayRig::waitFor(int type, int timeoutMs, int after)
{
    ZorMessage result;
    waitUntil(fromGateway, [&] {
        const QList<ZorMessage> found = fromGateway.ofType(type);
        if (found.size() <= after)
            return false;
        // `after` counts from zero: after 1 takes the second message of the type.
        result = found.at(after);
        return true;
    }, timeoutMs);
    return result.msgType() == type ? result : ZorMessage();
}

QStringList GatewayRig::sentFrames()
{
    // The answer of an exchange can reach the test before the bus log of
    // its frames has been read from the gateway's output: a command's
    // answer comes after every line written before it.
    sim.command(QStringLiteral("PING"));
    // Only the lines of this rig's client are kept, so frames from other interfaces on the same
    // simulator are left out. For example, "BUS c0 t62f8…" gives "t62f8…".
    const QString head = QStringLiteral("BUS c%1 ").arg(canClient);
    QStringList frames;
    const QStringList lines = sim.lines();
    for (int i = busMark; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(head))
            frames << lines.at(i).mid(head.size());
    }
    return frames;
}
