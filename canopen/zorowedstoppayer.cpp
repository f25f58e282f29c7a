/*
 * Pays the stops owed to drives whose modules went. `pay()` picks, on each interface that reaches
 * its bus, the owed nodes that are neither under way on that bus nor failed there, and posts the
 * making of an `OwedStopModule` linked to that interface to the host thread. That module takes its
 * nodes one after the other: it reads the statusword, stops a drive that may be enabled, and reads
 * it again, giving each outcome to a report callback. The shared `State` is held by the payer and
 * by every queued call, and its mutex guards the payments, the failed nodes, and each payment's
 * nodes and `finished` flag. `takeDown` unlinks and deletes a payment's module in the host thread
 * and marks the payment gone, which `waitUntilPaid()` and `cut()` wait on through `changed`.
 */
#include "zorowedstoppayer.h"

#include "zordriveprofile.h"
#include "zorenableddrives.h"
#include "zormodstates.h"
#include "zormodule.h"
#include "zorowedstopstore.h"
#include "zorqueuedcall.h"

#include <QDebug>
#include <QHash>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace {

// Only the last message of an interview counts: a request, or a waiting or info state on the way,
// does not. `take()` therefore runs once for each interview.
bool isFinalAnswer(const ZorMessage &message)
{
    const int state = message.msgState();
    return !message.isRequest() && state != KS_WAITING && state != KS_INFO;
}

// The program's own requester on one interface: reads each node's
// statusword, stops a drive that may be enabled and reads it again, one
// node after the other, every interview within its lines' bound. Module
// thread, but for its making.
class OwedStopModule : public ZorModule
{
public:
    // A node's outcome: paid (read not enabled), or why not.
    using Report = std::function<void(int node, bool paid, const QString &text)>;

    // `work()` takes the nodes from the front of the list. `done()` hands each node's outcome to
    // `report`, and `finished` runs once the list is empty.
    OwedStopModule(const QList<int> &nodes, Report report, std::function<void()> finished)
        : m_nodes(nodes), m_report(std::move(report)), m_finished(std::move(finished))
    {
        setIdentity(QStringLiteral("(owed stops)"), QStringLiteral("owed_stops"),
                    QStringLiteral("stops owed to drives whose modules went"));
        for (const char *type : {"canusb", "ethernet", "kelvatro"})
            addGatewayForMasterType(QLatin1String(type));
    }
    ~OwedStopModule() override { stop(); }
    Macho::StateRef rootStateRef() const override;
    int statusPeriod() const override { return 0; }

    void work();

private:
    // `take()` branches on this. `Look` is the first statusword read, `Stop` the stop sequence,
    // and `LookAgain` the read after the stop.
    enum Step { Look, Stop, LookAgain };

    void send(Step step, const QString &lines);
    void take(const ZorMessage &answer, const QString &overdue = QString());
    void done(bool paid, const QString &text);

    QList<int> m_nodes;
    Report m_report;
    std::function<void()> m_finished;
    int m_node = 0;
    Step m_step = Look;
    ZorMessage m_interview;   // awaited; KM_UNDEFINED when none
    // Deadline of the awaited interview, set from `m_boundMs` in `send()`.
    QDeadlineTimer m_until;
    qint64 m_boundMs = 0;
    // Set once the list is done, so `finished` runs only once and later cycles do nothing.
    bool m_ended = false;
};

// The module's only state: each cycle runs `work()`.
struct OwedStopWork : Macho::Link<OwedStopWork, ZorModStates::Top>
{
    MACHO_STATE(OwedStopWork)
    void cycle() override { static_cast<OwedStopModule *>(module())->work(); }
};

Macho::StateRef OwedStopModule::rootStateRef() const
{
    return OwedStopWork::makeStateRef();
}

void OwedStopModule::work()
{
    if (m_ended)
        return;
    ZorMessage message;
    // Messages from the master are read and dropped, so none is left waiting.
    while (getMessage(FromMaster, message)) {
    }
    // Only the final answer to the awaited interview is taken. Other answers, and earlier states
    // of that interview, are dropped.
    while (getMessage(FromSlaves, message)) {
        if (message.msgType() == KM_INTERVIEW && m_interview.msgType() == KM_INTERVIEW
            && message.isSameMessage(m_interview) && isFinalAnswer(message))
            take(message);
    }
    // An answer that never comes (the gateway that held it went) counts as
    // the drive's silence once its bound has passed.
    if (m_interview.msgType() == KM_INTERVIEW && m_until.hasExpired()) {
        // A copy of the interview marked as a time-out, so that `take()` treats it as the drive's
        // silence. A bound of 4000 ms, for example, gives "no answer within 4 s".
        ZorMessage lost = m_interview;
        lost.setMsgState(KS_TIMEOUT);
        take(lost, QStringLiteral("no answer within %1 s").arg(m_boundMs / 1000.0));
    }
    // `take()` may have sent the next step, and that interview is awaited first.
    if (m_interview.msgType() == KM_INTERVIEW)
        return;
    if (m_nodes.isEmpty()) {
        m_ended = true;
        if (m_finished)
            m_finished();
        return;
    }
    // The next node starts with its statusword read.
    m_node = m_nodes.takeFirst();
    send(Look, ZorDriveProfile::line(ZorDriveProfile::StatusWordCheck, m_node));
}

void OwedStopModule::send(Step step, const QString &lines)
{
    m_step = step;
    // A stop's, behind a stop's cancel, as a drive module sends its own: a
    // stop of everything (ZorModCanOpenGateway::cancelEverywhere) lets it
    // go on, and the gateway serves it ahead of what waits.
    ZorMessage cancel(KM_CANCEL_INTERVIEWS, KS_REQUEST, QString());
    cancel.setDriveStop(true);
    postOut(ToSlaves, cancel);
    m_interview = ZorMessage(KM_INTERVIEW, KS_REQUEST, lines);
    m_interview.setDriveStop(true);
    // The bound comes from the interview's own lines, so each step has its own deadline.
    m_boundMs = ZorDriveProfile::answerBoundMs(lines, false);
    m_until = QDeadlineTimer(m_boundMs);
    postOut(ToSlaves, m_interview);
}

void OwedStopModule::take(const ZorMessage &answer, const QString &overdue)
{
    // Cleared first: a `send()` further down sets the new awaited interview, and `work()` then
    // waits for that one.
    m_interview = ZorMessage(KM_UNDEFINED, KS_INFO);
    const QString said = answer.data().toString().trimmed();
    if (m_step == Stop) {
        // Only a plain answer counts as the stop taken, and then the statusword is read again.
        if (answer.msgState() == KS_ANSWER) {
            send(LookAgain, ZorDriveProfile::line(ZorDriveProfile::StatusWordCheck, m_node));
            return;
        }
        // The overdue text comes first, then a time-out, then any other failure.
        done(false, !overdue.isEmpty()                 ? QStringLiteral("the drive did not take the stop (%1)").arg(overdue)
                        : answer.msgState() == KS_TIMEOUT ? QStringLiteral("no answer from the drive to the stop")
                                                          : QStringLiteral("the drive did not take the stop"));
        return;
    }
    qint64 statusWord = 0;
    // For `Look` and `LookAgain`, the statusword is the last number of the first answer line. It
    // counts only with an answer state.
    const bool read = answer.msgState() == KS_ANSWER
        && ZorDriveProfile::lastNumber(ZorDriveProfile::answerLines(said).value(0), statusWord);
    if (!read) {
        // Failure text: the overdue text if there is one; otherwise a generic text for a time-out
        // or an empty answer; otherwise the first line of the answer.
        done(false, !overdue.isEmpty() ? overdue
                     : answer.msgState() == KS_TIMEOUT || said.isEmpty() ? QStringLiteral("no answer from the drive")
                                                                         : said.section(QLatin1Char('\n'), 0, 0));
        return;
    }
    // Only the low 16 bits are taken as the statusword.
    const int word = int(statusWord & 0xFFFF);
    // A drive that reads not enabled is paid, whether on the first read or on the read after the
    // stop.
    if (!ZorDriveProfile::mayBeEnabled(word)) {
        done(true, QStringLiteral("statusword %1").arg(ZorDriveProfile::statusWordText(word)));
        return;
    }
    if (m_step == LookAgain) {
        done(false, QStringLiteral("still enabled after its stop (statusword %1)").arg(ZorDriveProfile::statusWordText(word)));
        return;
    }
    // The mode it runs in is not known: the target velocity is zeroed too.
    send(Stop, ZorDriveProfile::stopInterview(m_node, true));
}

// Every node ends here once. The module then goes on to the next node in `work()`.
void OwedStopModule::done(bool paid, const QString &text)
{
    if (m_report)
        m_report(m_node, paid, text);
}

// One interface's payment: made in the caller's thread, its module made,
// linked and taken down in the host thread.
struct OwedStopPayment
{
    // Goes null once the interface is deleted. The host thread checks it before linking.
    QPointer<ZorModule> can;
    const void *interface = nullptr;
    QString busKey;
    QString busName;
    QList<int> nodes;                   // those whose outcome is not said yet; under the state's mutex
    OwedStopModule *module = nullptr;   // host thread (or once it ended)
    bool finished = false;              // under the state's mutex
    // Set by `takeDown` under the state's mutex. `cut()` waits until every payment it cut has this
    // set.
    bool gone = false;                  // its module taken down
};

} // namespace

struct ZorOwedStopPayer::State
{
    mutable std::mutex mutex;
    std::condition_variable changed;
    QList<std::shared_ptr<OwedStopPayment>> payments;   // under way
    // The nodes whose payment failed on an interface since it reached its
    // bus last.
    QHash<const void *, QList<int>> failed;
    // Cleared by the payer's destructor, so `say()` no longer emits.
    QPointer<ZorOwedStopPayer> payer;

    // Any thread: says the line on standard error and to the window.
    void say(const QString &line)
    {
        qWarning().noquote() << line;
        // The target is copied under the lock and the signal is emitted outside it, so the
        // connected slots run without the mutex held.
        QPointer<ZorOwedStopPayer> target;
        {
            std::lock_guard<std::mutex> locker(mutex);
            target = payer;
        }
        if (target)
            emit target->said(line);
    }
};

namespace {

// For example "node 3 (CAN1)".
QString nodeText(int node, const QString &busName)
{
    return QStringLiteral("node %1 (%2)").arg(node).arg(busName);
}

// Host thread: the module's link goes (the gateway answers what it held),
// then the module.
void takeDown(const std::shared_ptr<ZorOwedStopPayer::State> &state, const std::shared_ptr<OwedStopPayment> &payment)
{
    // The module is taken out under the lock, so a second `takeDown` for the same payment (one
    // from `finished`, one from `cut()`) finds none and deletes nothing twice.
    OwedStopModule *module = nullptr;
    {
        std::lock_guard<std::mutex> locker(state->mutex);
        module = payment->module;
        payment->module = nullptr;
    }
    if (module) {
        // The link goes before the module stops and is deleted.
        module->requestStop();
        module->removeAllSlaves();
        module->stop();
        delete module;
    }
    // The payment is marked gone and finished and is removed. The notification wakes
    // `waitUntilPaid()` and `cut()`.
    std::lock_guard<std::mutex> locker(state->mutex);
    payment->gone = true;
    payment->finished = true;
    state->payments.removeAll(payment);
    state->changed.notify_all();
}

} // namespace

ZorOwedStopPayer::ZorOwedStopPayer(QThread *moduleHost, QObject *parent)
    : QObject(parent), m_state(std::make_shared<State>())
{
    m_state->payer = this;
    // A parentless object in the host thread. Calls posted to it run in that thread. Without a
    // host it stays in the constructing thread.
    m_anchor = new QObject;
    if (moduleHost)
        m_anchor->moveToThread(moduleHost);
}

ZorOwedStopPayer::~ZorOwedStopPayer()
{
    QList<std::shared_ptr<OwedStopPayment>> left;
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        // Cleared before any take-down, so no `said` is emitted by a payer that is being
        // destroyed.
        m_state->payer = nullptr;
        left = m_state->payments;
    }
    // The host thread has ended: nothing else uses these any more.
    for (const std::shared_ptr<OwedStopPayment> &payment : qAsConst(left))
        takeDown(m_state, payment);
    delete m_anchor;
}

qint64 ZorOwedStopPayer::paymentBoundMs()
{
    // The stop's bound plus the bound of one statusword read, with the read's lines made for node
    // 1.
    return ZorDriveProfile::stopBoundMs()
        + ZorDriveProfile::answerBoundMs(ZorDriveProfile::line(ZorDriveProfile::StatusWordCheck, 1), false);
}

void ZorOwedStopPayer::pay(const QList<ZorModule *> &interfaces, bool again)
{
    for (ZorModule *can : interfaces) {
        if (!can)
            continue;
        const void *interface = can;
        // On an interface that does not reach its bus, the failed nodes are forgotten, so they are
        // tried again once it reaches the bus.
        if (ZorEnabledDrives::bus(interface) != ZorEnabledDrives::Bus::Reachable) {
            // Once it reaches its bus again, what failed there is tried again.
            std::lock_guard<std::mutex> locker(m_state->mutex);
            m_state->failed.remove(interface);
            continue;
        }
        QList<int> nodes = ZorEnabledDrives::owedWithoutModuleOn(interface);
        if (nodes.isEmpty())
            continue;
        auto payment = std::make_shared<OwedStopPayment>();
        payment->can = can;
        payment->interface = interface;
        payment->busKey = ZorEnabledDrives::busKey(interface);
        payment->busName = can->label();
        {
            std::lock_guard<std::mutex> locker(m_state->mutex);
            if (again)
                m_state->failed.remove(interface);
            // Nodes still under way are matched by bus key, not by interface, so a node is not
            // paid twice through two interfaces on one bus.
            for (const std::shared_ptr<OwedStopPayment> &other : qAsConst(m_state->payments)) {
                if (other->busKey == payment->busKey) {
                    for (int node : other->nodes)
                        nodes.removeAll(node);
                }
            }
            // Nodes that failed on this interface are skipped, unless `again` cleared them just
            // above.
            for (int node : m_state->failed.value(interface))
                nodes.removeAll(node);
            // The payment is dropped before anything is posted. `continue` releases the lock.
            if (nodes.isEmpty())
                continue;
            payment->nodes = nodes;
            m_state->payments << payment;
        }
        for (int node : qAsConst(nodes))
            qWarning().noquote() << QStringLiteral("%1: the stop owed to the drive goes out")
                                        .arg(nodeText(node, payment->busName));
        const std::shared_ptr<State> state = m_state;
        const QPointer<QObject> anchor = m_anchor;
        // The module is made and linked where the interface lives: there it
        // is either still there, or gone for good.
        const bool queued = ZorQueuedCall::post(m_anchor, [state, payment, anchor] {
            ZorModule *can = payment->can.data();
            // The interface went, or the payer's anchor did, before the module was made: each node
            // is said failed and the payment is taken down.
            if (!can || !anchor) {
                for (int node : qAsConst(payment->nodes))
                    state->say(QStringLiteral("%1: the owed stop did not go out: the interface went")
                                   .arg(nodeText(node, payment->busName)));
                takeDown(state, payment);
                return;
            }
            // Called from the module's `work()`, in the host thread.
            const auto report = [state, payment](int node, bool paid, const QString &text) {
                const QString who = nodeText(node, payment->busName);
                {
                    // Said: a cut of the payment no longer names it.
                    std::lock_guard<std::mutex> locker(state->mutex);
                    // Once said, a node is no longer named by `cut()`.
                    payment->nodes.removeAll(node);
                }
                if (paid) {
                    // The note is forgotten and the payment is stored as paid, so no module or
                    // later `pay()` owes that stop again.
                    ZorEnabledDrives::forgetOwedWithoutModule(payment->busKey, node);
                    ZorOwedStopStore::paid(payment->busKey, node);
                    state->say(QStringLiteral("%1: the owed stop is paid: the drive is not enabled (%2)").arg(who, text));
                    return;
                }
                {
                    std::lock_guard<std::mutex> locker(state->mutex);
                    // Kept until the interface loses and reaches its bus again, or until `pay()`
                    // is called with `again`.
                    state->failed[payment->interface] << node;
                }
                // A payment cut by its interface (closed, its link lost) says
                // so: the drive refused nothing.
                const QString outage = ZorEnabledDrives::unreachable({payment->interface});
                state->say(QStringLiteral("%1: the owed stop failed: %2; the drive may still be enabled")
                               .arg(who, outage.isEmpty() ? text : outage));
            };
            // Called from within the module's `work()`. The take-down is posted rather than run
            // here, because `takeDown` deletes that module.
            const auto finished = [state, payment, anchor] {
                {
                    std::lock_guard<std::mutex> locker(state->mutex);
                    // `finished` is set under the lock first, so `busy()` and `waitUntilPaid()`
                    // see the payment ended before its module is taken down.
                    payment->finished = true;
                    state->changed.notify_all();
                }
                if (anchor)
                    ZorQueuedCall::post(anchor.data(), [state, payment] { takeDown(state, payment); });
            };
            // The module gets the nodes still unreported at this moment.
            auto *module = new OwedStopModule(payment->nodes, report, finished);
            {
                std::lock_guard<std::mutex> locker(state->mutex);
                // Stored before the start, so a `takeDown` posted by `cut()` finds the module.
                payment->module = module;
            }
            module->start();
            module->addSlave(can);
        });
        // Nothing was posted, so the payment is removed here. Its module was never made.
        if (!queued)
            takeDown(m_state, payment);
    }
}

// A payment that has finished but is not yet taken down does not count as busy.
bool ZorOwedStopPayer::busy() const
{
    std::lock_guard<std::mutex> locker(m_state->mutex);
    return std::any_of(m_state->payments.cbegin(), m_state->payments.cend(),
                       [](const std::shared_ptr<OwedStopPayment> &payment) { return !payment->finished; });
}

// Waits in steps of at most 50 ms. A deadline that never passes (negative remaining time) waits in
// 50 ms steps until all payments finish. A passed deadline returns false.
bool ZorOwedStopPayer::waitUntilPaid(const QDeadlineTimer &deadline) const
{
    std::unique_lock<std::mutex> locker(m_state->mutex);
    const auto paid = [this] {
        return std::none_of(m_state->payments.cbegin(), m_state->payments.cend(),
                            [](const std::shared_ptr<OwedStopPayment> &payment) { return !payment->finished; });
    };
    while (!paid()) {
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        m_state->changed.wait_for(locker, std::chrono::milliseconds(left < 0 ? 50 : qMin<qint64>(left, 50)));
    }
    return true;
}

// The lines name each node still unreported of the unfinished payments. A take-down is posted for
// every payment, finished or not. The function then waits until all of them are gone, or for
// `boundMs`: with 3000 ms, for example, it warns "within 3 s". The lines come back either way.
QStringList ZorOwedStopPayer::cut(const QString &why, qint64 boundMs)
{
    QList<std::shared_ptr<OwedStopPayment>> left;
    QStringList lines;
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        left = m_state->payments;
        for (const std::shared_ptr<OwedStopPayment> &payment : qAsConst(left)) {
            if (payment->finished)
                continue;
            for (int node : qAsConst(payment->nodes))
                lines << QStringLiteral("%1: the owed stop was cut (%2); the drive may still be enabled")
                             .arg(nodeText(node, payment->busName), why);
        }
    }
    for (const QString &line : qAsConst(lines))
        qWarning().noquote() << line;
    if (left.isEmpty())
        return lines;
    const std::shared_ptr<State> state = m_state;
    for (const std::shared_ptr<OwedStopPayment> &payment : qAsConst(left))
        ZorQueuedCall::post(m_anchor, [state, payment] { takeDown(state, payment); });
    const QDeadlineTimer deadline(boundMs);
    std::unique_lock<std::mutex> locker(m_state->mutex);
    while (!std::all_of(left.cbegin(), left.cend(),
                        [](const std::shared_ptr<OwedStopPayment> &payment) { return payment->gone; })) {
        const qint64 remaining = deadline.remainingTime();
        if (remaining == 0) {
            qWarning().noquote() << QStringLiteral("The owed stops' modules did not end within %1 s")
                                        .arg(boundMs / 1000.0);
            break;
        }
        m_state->changed.wait_for(locker, std::chrono::milliseconds(qMin<qint64>(remaining, 50)));
    }
    return lines;
}
