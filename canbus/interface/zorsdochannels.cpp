#include "zorsdochannels.h"

#include "zormessage.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <limits>

namespace {

qint64 monotonicNow()
{
    static const QElapsedTimer reference = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return reference.elapsed();
}

std::atomic<ZorSdoChannels::Clock> clockFunction{&monotonicNow};

qint64 now()
{
    return clockFunction.load()();
}

} // namespace

// Which channels each CAN interface (or gateway standing alone) uses: its
// own until it joins a bus, then the bus's, shared by all its members.
struct ZorSdoBusRegistry
{
    std::mutex mutex;
    std::map<const void *, std::weak_ptr<ZorSdoChannels>> byAddress;
    std::map<QString, std::weak_ptr<ZorSdoChannels>> byKey;
    std::map<const void *, QString> keyOf;
    std::atomic<quint64> generation{1};

    static ZorSdoBusRegistry &instance()
    {
        static ZorSdoBusRegistry registry;
        return registry;
    }
    // Mutex held.
    template<class Map, class Key>
    static std::shared_ptr<ZorSdoChannels> get(Map &map, const Key &key)
    {
        for (auto it = map.begin(); it != map.end();) {
            if (it->second.expired())
                it = map.erase(it);
            else
                ++it;
        }
        std::shared_ptr<ZorSdoChannels> channels = map[key].lock();
        if (!channels) {
            channels = std::make_shared<ZorSdoChannels>();
            map[key] = channels;
        }
        return channels;
    }
    void leaveMembership(const void *module)
    {
        const auto key = keyOf.find(module);
        if (key == keyOf.end())
            return;
        const auto bus = byKey.find(key->second);
        if (bus == byKey.end())
            return;
        if (const std::shared_ptr<ZorSdoChannels> channels = bus->second.lock()) {
            std::lock_guard<std::mutex> locker(channels->m_mutex);
            auto &members = channels->m_members;
            members.erase(std::remove(members.begin(), members.end(), module), members.end());
            auto &unreaching = channels->m_unreaching;
            unreaching.erase(std::remove(unreaching.begin(), unreaching.end(), module), unreaching.end());
            // What it sent and has not seen on the bus is never seen now:
            // the waits for it run.
            channels->forgetWire(module, now());
        }
    }
};

std::shared_ptr<ZorSdoChannels> ZorSdoChannels::forBus(const void *bus)
{
    ZorSdoBusRegistry &r = ZorSdoBusRegistry::instance();
    std::lock_guard<std::mutex> locker(r.mutex);
    const auto key = r.keyOf.find(bus);
    if (key != r.keyOf.end())
        return ZorSdoBusRegistry::get(r.byKey, key->second);
    return ZorSdoBusRegistry::get(r.byAddress, bus);
}

std::shared_ptr<ZorSdoChannels> ZorSdoChannels::joinBus(const void *module, const QString &busKey)
{
    ZorSdoBusRegistry &r = ZorSdoBusRegistry::instance();
    std::lock_guard<std::mutex> locker(r.mutex);
    r.leaveMembership(module);
    if (busKey.isEmpty()) {
        const auto key = r.keyOf.find(module);
        return key != r.keyOf.end() ? ZorSdoBusRegistry::get(r.byKey, key->second)
                                    : ZorSdoBusRegistry::get(r.byAddress, module);
    }
    const auto key = r.keyOf.find(module);
    if (key == r.keyOf.end() || key->second != busKey) {
        r.keyOf[module] = busKey;
        ++r.generation;
    }
    std::shared_ptr<ZorSdoChannels> channels = ZorSdoBusRegistry::get(r.byKey, busKey);
    std::lock_guard<std::mutex> members(channels->m_mutex);
    channels->m_members.push_back(module);
    return channels;
}

void ZorSdoChannels::forgetBus(const void *module)
{
    ZorSdoBusRegistry &r = ZorSdoBusRegistry::instance();
    std::lock_guard<std::mutex> locker(r.mutex);
    r.leaveMembership(module);
    if (r.keyOf.erase(module))
        ++r.generation;
}

quint64 ZorSdoChannels::busGeneration()
{
    return ZorSdoBusRegistry::instance().generation.load();
}

QString ZorSdoChannels::busKey(const QString &driverKind, const QString &port)
{
    const QString kind = driverKind.trimmed().toLower();
    QString where = port.trimmed().toLower();
    if (kind == QLatin1String("net")) {
        // "host:port" with an optional channel after it: a host name and its
        // address name the same gateway.
        QStringList parts = where.split(QLatin1Char(':'));
        const QHostAddress address(parts.value(0));
        if (!address.isNull())
            parts[0] = address.toString();
        else if (parts.value(0) == QLatin1String("localhost"))
            parts[0] = QStringLiteral("127.0.0.1");
        // The port as the driver reads it: a number ("05000" is 5000).
        bool number = false;
        const int tcpPort = parts.value(1).toInt(&number);
        if (number)
            parts[1] = QString::number(tcpPort);
        where = parts.join(QLatin1Char(':'));
    }
    return kind + QLatin1Char('|') + where;
}

ZorSdoChannels::Token ZorSdoChannels::newToken()
{
    static std::atomic<Token> next{1};
    return next++;
}

void ZorSdoChannels::setClock(Clock clock)
{
    clockFunction = clock ? clock : &monotonicNow;
}

bool ZorSdoChannels::acquire(int node, Token token, int holdMs, const void *owner, const Wake &wake,
                             const Asker &asker, bool join)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    Hold &hold = m_holds[node];
    const auto queue = m_queues.find(node);
    const bool nobodyWaits = queue == m_queues.end() || queue->second.empty();
    // Renewed by its holder; a hold that ran out only while nobody waits
    // for the channel (else the turn is theirs).
    if (hold.token == token && (!lapsed(hold, t) || nobodyWaits)) {
        hold.until = t + qMax(0, holdMs);
        hold.spanMs = qMax(0, holdMs);
        if (owner && wake) {
            hold.owner = owner;
            hold.wake = wake;
        }
        return true;
    }
    // A hold of another that lapsed goes (the reference above with it).
    expire(node, t, token);
    if (isFree(node, m_holds[node], t, token) && caughtUp(node, asker.via, t)) {
        passTurn(node, t);
        const auto q = m_queues.find(node);
        if (q == m_queues.end() || q->second.empty() || q->second.front().token == token) {
            takeTurn(node, token, holdMs, owner, wake, asker, t);
            return true;
        }
    }
    if (join)
        this->join(node, token, owner, wake, asker, t);
    return false;
}

bool ZorSdoChannels::askAgain(int node, Token token, int holdMs, const void *owner, const Wake &wake,
                              const Asker &asker)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    const auto held = m_holds.find(node);
    if (held != m_holds.end() && held->second.token == token) {
        m_seized.erase(std::remove(m_seized.begin(), m_seized.end(), std::make_pair(node, token)), m_seized.end());
        dropHold(node, t);
    }
    join(node, token, owner, wake, asker, t);
    passTurn(node, t);
    const auto q = m_queues.find(node);
    Hold &hold = m_holds[node];
    if (!isFree(node, hold, t, token) || !caughtUp(node, asker.via, t)
        || (q != m_queues.end() && !q->second.empty() && q->second.front().token != token))
        return false;
    takeTurn(node, token, holdMs, owner, wake, asker, t);
    return true;
}

void ZorSdoChannels::takeTurn(int node, Token token, int holdMs, const void *owner, const Wake &wake,
                              const Asker &asker, qint64 t)
{
    leave(node, token);
    m_handovers.erase(node);
    Hold &hold = m_holds[node];
    hold = Hold();
    hold.token = token;
    hold.until = t + qMax(0, holdMs);
    hold.spanMs = qMax(0, holdMs);
    hold.via = asker.via;
    hold.who = asker.who;
    hold.samples = asker.samples;
    if (owner && wake) {
        hold.owner = owner;
        hold.wake = wake;
    }
}

void ZorSdoChannels::join(int node, Token token, const void *owner, const Wake &wake, const Asker &asker, qint64 t)
{
    std::deque<Waiter> &queue = m_queues[node];
    for (Waiter &w : queue) {
        if (w.token == token) {
            if (owner && wake) {
                w.owner = owner;
                w.wake = wake;
            }
            return;
        }
    }
    Waiter waiter;
    waiter.token = token;
    waiter.owner = owner;
    waiter.wake = wake;
    waiter.who = asker.who;
    waiter.samples = asker.samples;
    waiter.via = asker.via;
    waiter.dueAt = t - qMax<qint64>(0, asker.dueForMs);
    // Behind everyone who waits already; a sampler passes only the samplers
    // at the end of the queue whose objects became due after its own (none
    // whose turn it is).
    auto at = queue.end();
    if (asker.samples) {
        while (at != queue.begin()) {
            const Waiter &before = *(at - 1);
            if (!before.samples || before.grantedUntil >= 0 || before.dueAt <= waiter.dueAt)
                break;
            --at;
        }
    }
    queue.insert(at, waiter);
}

bool ZorSdoChannels::leave(int node, Token token)
{
    const auto q = m_queues.find(node);
    if (q == m_queues.end())
        return false;
    std::deque<Waiter> &queue = q->second;
    const auto it = std::find_if(queue.begin(), queue.end(), [token](const Waiter &w) { return w.token == token; });
    if (it == queue.end())
        return false;
    queue.erase(it);
    if (queue.empty())
        m_queues.erase(q);
    return true;
}

void ZorSdoChannels::passTurn(int node, qint64 t)
{
    const auto q = m_queues.find(node);
    if (q == m_queues.end())
        return;
    expire(node, t);
    const auto held = m_holds.find(node);
    if (held != m_holds.end() && !lapsed(held->second, t))
        return;
    if (!q->second.empty() && owes(node, t, q->second.front().token)) {
        // The node's owed answer comes first: the turn of the first who
        // waits begins once it has.
        q->second.front().grantedUntil = -1;
        return;
    }
    std::deque<Waiter> &queue = q->second;
    while (!queue.empty()) {
        Waiter &first = queue.front();
        // Its turn begins once its interface has seen the end of the
        // transfer before.
        if (first.grantedUntil < 0 && !caughtUp(node, first.via, t))
            return;
        if (first.grantedUntil < 0) {
            first.grantedUntil = t + GrantMs;
            // A wake-up only signals a module (ZorModule::wakeup), which
            // takes no lock of this class.
            if (first.wake)
                first.wake();
            return;
        }
        if (t < first.grantedUntil)
            return;
        // Its turn ran out untaken (its module stalled, or forgot it): the
        // next one's.
        queue.pop_front();
    }
    m_queues.erase(q);
}

void ZorSdoChannels::withdraw(int node, Token token)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (leave(node, token))
        passTurn(node, now());
}

void ZorSdoChannels::withdrawAll(Token token, const std::vector<int> &keep)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    std::vector<int> nodes;
    for (const auto &entry : m_queues)
        nodes.push_back(entry.first);
    for (int node : nodes) {
        if (std::find(keep.begin(), keep.end(), node) == keep.end() && leave(node, token))
            passTurn(node, t);
    }
}

QString ZorSdoChannels::whyBusy(int node, Token token) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    const auto named = [](const QString &who, bool samples) {
        if (samples)
            return QStringLiteral("%1 samples it beyond what it answers")
                .arg(who.isEmpty() ? QStringLiteral("a data log") : who);
        return who.isEmpty() ? QStringLiteral("another transfer") : who;
    };
    // Whoever keeps it now comes first: its holder, else the answer the
    // node owes, else the first who waits ahead.
    QString first;
    int waiting = 0;
    const auto held = m_holds.find(node);
    if (held != m_holds.end() && !lapsed(held->second, t) && held->second.token != token) {
        first = named(held->second.who, held->second.samples);
        if (!held->second.samples)
            first += QStringLiteral(" holds it");
    } else if (owes(node, t)) {
        first = m_owed.at(node).foreign ? QStringLiteral("it still owes the answer to another client's request")
                                        : QStringLiteral("it still owes the answer to a request nobody waits for");
    }
    const auto q = m_queues.find(node);
    if (q != m_queues.end()) {
        for (const Waiter &w : q->second) {
            if (w.token == token)
                break;
            if (first.isEmpty())
                first = named(w.who, w.samples) + (w.samples ? QString() : QStringLiteral(" waits ahead"));
            else
                ++waiting;
        }
    }
    if (first.isEmpty())
        return QStringLiteral("other transfers kept it");
    if (waiting > 0)
        first += waiting == 1 ? QStringLiteral(" and 1 more transfer waits ahead")
                              : QStringLiteral(" and %1 more transfers wait ahead").arg(waiting);
    return first;
}

QString ZorSdoChannels::busyText(int node, const QString &why)
{
    return QStringLiteral("node %1's channel is busy: %2").arg(node).arg(why);
}

bool ZorSdoChannels::isBusyText(const QString &text)
{
    static const QRegularExpression busy(QStringLiteral("\\bnode \\d+'s channel is busy: "));
    return busy.match(text).hasMatch();
}

ZorSdoChannels::Transfer ZorSdoChannels::seize(int node, Token token, int holdMs)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    Hold &hold = m_holds[node];
    Transfer broken;
    // It waits no longer, and the channel is the seizer's now: the turn of
    // the first who waits comes again once the seizer gives it back.
    leave(node, token);
    const auto q = m_queues.find(node);
    if (q != m_queues.end() && !q->second.empty())
        q->second.front().grantedUntil = -1;
    if (hold.token != token) {
        // Whatever the holder had out reaches the node before the seizer's
        // requests, and is answered first.
        if (!lapsed(hold, t))
            owe(node, t);
        if (!lapsed(hold, t) && hold.transfer.valid && !hold.transfer.single) {
            if (hold.transfer.phase == Transfer::Going) {
                broken = hold.transfer;
                breakInto(node, hold, t);
            } else {
                // Its request out may end it: it is left to end, as a cancel
                // leaves it (cancelAction), and not aborted; its holder finds
                // it seized all the same, and hands on nothing more of it.
                m_seized.emplace_back(node, hold.token);
            }
        }
        hold = Hold();
        hold.token = token;
    }
    hold.until = t + qMax(0, holdMs);
    hold.spanMs = qMax(0, holdMs);
    return broken;
}

ZorSdoChannels::CancelAction ZorSdoChannels::cancelAction(const Transfer &transfer)
{
    if (transfer.phase == Transfer::Going)
        return CancelAction::Abort;
    return transfer.writes ? CancelAction::Await : CancelAction::Drop;
}

std::vector<ZorSdoChannels::Cancelled> ZorSdoChannels::cancelTransfers(const QString &origin)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    std::vector<Cancelled> found;
    for (auto &entry : m_holds) {
        Hold &hold = entry.second;
        if (lapsed(hold, t) || !hold.transfer.valid || hold.transfer.origin != origin)
            continue;
        Cancelled cancelled;
        cancelled.transfer = hold.transfer;
        cancelled.action = cancelAction(hold.transfer);
        cancelled.holdMs = int(qMin<qint64>(hold.until - t, std::numeric_limits<int>::max()));
        found.push_back(cancelled);
        // An upload left to end, or a transfer broken into: its answers
        // may come after the next transfer's request. A write's answer is
        // awaited by its holder.
        if (cancelled.action != CancelAction::Await)
            owe(entry.first, t);
        if (cancelled.action != CancelAction::Abort) {
            hold.cancelled = true;
            continue;
        }
        breakInto(entry.first, hold, t);
        // Broken once: the holder's next transfer names itself anew.
        hold.transfer = Transfer();
    }
    return found;
}

void ZorSdoChannels::breakInto(int node, Hold &hold, qint64 t)
{
    const Transfer &broken = hold.transfer;
    m_seized.emplace_back(node, hold.token);
    // Every message the holder made so far has a smaller id than this one
    // (ids rise, and the holder made them before it last found it held the
    // channel, under this mutex).
    fenceBefore(broken.origin, broken.cobId, ZorMessage().msgId(), t);
    if (hold.wake)
        hold.wake();
}

void ZorSdoChannels::fence(const QString &origin, quint32 cobId)
{
    fenceBefore(origin, cobId, ZorMessage().msgId(), now());
}

void ZorSdoChannels::fenceBefore(const QString &origin, quint32 cobId, int before, qint64 t)
{
    std::lock_guard<std::mutex> fences(m_fenceMutex);
    const auto same = std::find_if(m_fences.begin(), m_fences.end(),
                                   [&](const Fence &f) { return f.origin == origin && f.cobId == cobId; });
    if (same != m_fences.end()) {
        same->before = before;
        same->until = t + FenceLifeMs;
    } else {
        m_fences.push_back({origin, cobId, before, t + FenceLifeMs});
    }
    m_anyFence = true;
}

void ZorSdoChannels::noteTransfer(int node, Token token, const Transfer &transfer)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto it = m_holds.find(node);
    if (it == m_holds.end() || it->second.token != token)
        return;
    it->second.cancelled = false;
    Transfer &noted = it->second.transfer;
    noted = transfer;
    noted.valid = true;
    noted.node = node;
    const quint32 object = quint32(transfer.index) << 8 | transfer.subIndex;
    m_nodeAborts.erase(std::remove_if(m_nodeAborts.begin(), m_nodeAborts.end(),
                                      [&](const NodeAbort &a) { return a.node == node && a.object == object; }),
                       m_nodeAborts.end());
}

void ZorSdoChannels::noteNodeAbort(int node, quint16 index, quint8 subIndex, int msgId)
{
    // A few objects are enough: the aborts of one block that went on
    // arriving after the node left it.
    constexpr std::size_t Kept = 32;
    std::lock_guard<std::mutex> locker(m_mutex);
    const quint32 object = quint32(index) << 8 | subIndex;
    for (const NodeAbort &a : m_nodeAborts)
        if (a.node == node && a.object == object)
            return;
    if (m_nodeAborts.size() >= Kept)
        m_nodeAborts.erase(m_nodeAborts.begin());
    m_nodeAborts.push_back({node, object, msgId});
}

void ZorSdoChannels::forgetNodeAborts(int node)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_nodeAborts.erase(std::remove_if(m_nodeAborts.begin(), m_nodeAborts.end(),
                                      [&](const NodeAbort &a) { return a.node == node; }),
                       m_nodeAborts.end());
}

void ZorSdoChannels::owe(int node, qint64 t, bool foreign, Token token)
{
    // A few dozen at most: the requests given up at their time-outs while a
    // stalled gateway held them (it delivers them, and their answers, when
    // it goes on). A node that owes more has been talked to by others for
    // longer than one poll's time-out, which bounds the wait anyway.
    constexpr int MostOwed = 64;
    Owed &owed = m_owed[node];
    if (owed.count <= 0 || waitOver(owed.wait, t, m_answerWaitMs.load())) {
        owed.count = 0;
        owed.token = token;
    } else if (owed.token != token) {
        owed.token = 0;
    }
    owed.count = qMin(owed.count + 1, MostOwed);
    owed.since = ZorMessage().msgId();
    owed.wait = awaitAnswers(node, t);
    owed.foreign = foreign;
}

bool ZorSdoChannels::owes(int node, qint64 t, Token token) const
{
    const auto it = m_owed.find(node);
    return it != m_owed.end() && it->second.count > 0 && !waitOver(it->second.wait, t, m_answerWaitMs.load())
        && (!token || it->second.token != token);
}

void ZorSdoChannels::owedAnswerCame(int node, qint64 t)
{
    const auto it = m_owed.find(node);
    if (it == m_owed.end())
        return;
    if (--it->second.count > 0 && !waitOver(it->second.wait, t, m_answerWaitMs.load()))
        return;
    m_owed.erase(it);
    passTurn(node, t);
}

ZorSdoChannels::AnswerWait ZorSdoChannels::awaitAnswers(int node, qint64 t) const
{
    AnswerWait wait;
    for (const auto &entry : m_wire) {
        if (entry.first.second == node && entry.second.seen < entry.second.sent)
            wait.unseen.emplace_back(entry.first.first, entry.second.sent);
    }
    wait.from = t;
    wait.running = wait.unseen.empty();
    if (wait.running)
        runFrom(wait, node, t);
    return wait;
}

void ZorSdoChannels::runFrom(AnswerWait &wait, int node, qint64 t) const
{
    wait.running = true;
    wait.from = t;
    wait.stalls.clear();
    // The links the node's requests went through; every link of the bus for
    // a node none of them asked (another client's request). A stall is
    // told once the link has been silent for a while, and counts from its
    // last sign of life: one told later holds up this wait too.
    for (const auto &entry : m_wire) {
        if (entry.first.second == node)
            wait.stalls.emplace_back(entry.first.first, stalledFor(entry.first.first, t));
    }
    if (wait.stalls.empty()) {
        for (const void *member : m_members)
            wait.stalls.emplace_back(member, stalledFor(member, t));
    }
}

qint64 ZorSdoChannels::stalledFor(const void *member, qint64 t) const
{
    const auto it = m_stalls.find(member);
    if (it == m_stalls.end())
        return 0;
    return it->second.pastMs + (it->second.since >= 0 ? qMax<qint64>(0, t - it->second.since) : 0);
}

qint64 ZorSdoChannels::waitLeftMs(const AnswerWait &wait, qint64 t, qint64 ms) const
{
    const qint64 bound = wait.from + qMax(ms, UnseenMs) - t;
    if (!wait.running)
        return bound;
    // It stands still while a link it waits through stalls.
    qint64 stood = 0;
    for (const auto &stall : wait.stalls)
        stood = qMax(stood, stalledFor(stall.first, t) - stall.second);
    return qMin(bound, wait.from + ms + stood - t);
}

void ZorSdoChannels::linkStalled(const void *module, qint64 stalledMs)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    Stall &stall = m_stalls[module];
    if (stalledMs > 0) {
        // From its last sign of life.
        if (stall.since < 0)
            stall.since = t - stalledMs;
    } else if (stall.since >= 0) {
        stall.pastMs += qMax<qint64>(0, t - stall.since);
        stall.since = -1;
    }
}

void ZorSdoChannels::runWaits(int node, qint64 t)
{
    const auto settle = [this, t](int of, AnswerWait &wait) {
        if (wait.running)
            return;
        wait.unseen.erase(std::remove_if(wait.unseen.begin(), wait.unseen.end(),
                                         [this, of](const std::pair<const void *, quint64> &u) {
                                             const auto wire = m_wire.find({u.first, of});
                                             return wire == m_wire.end() || wire->second.seen >= u.second;
                                         }),
                          wait.unseen.end());
        if (wait.unseen.empty())
            runFrom(wait, of, t);
    };
    for (auto &entry : m_owed) {
        if (!node || entry.first == node)
            settle(entry.first, entry.second.wait);
    }
    for (auto &entry : m_handovers) {
        if (!node || entry.first == node)
            settle(entry.first, entry.second.wait);
    }
}

void ZorSdoChannels::forgetWire(const void *member, qint64 t)
{
    bool any = m_stalls.erase(member) > 0;
    for (auto it = m_wire.begin(); it != m_wire.end();) {
        if (it->first.first == member) {
            it = m_wire.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    if (any)
        runWaits(0, t);
}

void ZorSdoChannels::requestSeen(const void *module, quint32 cobId, const QByteArray &data)
{
    const int node = requestNode(cobId);
    // An abort asks for no answer, and was not counted.
    if (!node || data.size() != 8 || quint8(data.at(0)) == 0x80)
        return;
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto wire = m_wire.find({module, node});
    if (wire == m_wire.end() || wire->second.echoed >= wire->second.sent)
        return;
    ++wire->second.echoed;
    if (wire->second.echoed <= wire->second.seen)
        return;
    wire->second.seen = wire->second.echoed;
    runWaits(node, now());
}

void ZorSdoChannels::noteAnswersOwed(int node, Token token)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    owe(node, now(), false, token);
}

bool ZorSdoChannels::answersOwed(int node) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return owes(node, now());
}

bool ZorSdoChannels::takeOwedAnswer(int node)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    if (!owes(node, t))
        return false;
    owedAnswerCame(node, t);
    return true;
}

void ZorSdoChannels::answerReceived(int node, int requestId)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto it = m_owed.find(node);
    // The node answers in order: an answer to a request made after the
    // mark comes after every answer owed.
    if (it != m_owed.end() && qint32(quint32(requestId) - quint32(it->second.since)) > 0) {
        m_owed.erase(it);
        passTurn(node, now());
    }
}

qint64 ZorSdoChannels::owedWaitMs(int node, Token token) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    const auto held = m_holds.find(node);
    if (held != m_holds.end() && !lapsed(held->second, t) && held->second.token != token)
        return 0;
    const auto q = m_queues.find(node);
    if (q != m_queues.end() && !q->second.empty() && q->second.front().token != token)
        return 0;
    if (!owes(node, t, token))
        return 0;
    return waitLeftMs(m_owed.at(node).wait, t, m_answerWaitMs.load());
}

void ZorSdoChannels::setAnswerWaitMs(int ms)
{
    m_answerWaitMs = qMax(0, ms);
}

void ZorSdoChannels::setBases(quint32 requestBase, quint32 responseBase)
{
    m_requestBase = requestBase;
    m_responseBase = responseBase;
}

int ZorSdoChannels::requestNode(quint32 cobId) const
{
    const quint32 base = m_requestBase.load(std::memory_order_relaxed);
    return cobId > base && cobId <= base + 127 ? int(cobId - base) : 0;
}

int ZorSdoChannels::answerNode(quint32 cobId) const
{
    const quint32 base = m_responseBase.load(std::memory_order_relaxed);
    return cobId > base && cobId <= base + 127 ? int(cobId - base) : 0;
}

namespace {

// How long a frame one member of the bus sent is looked for among what the
// others receive: it is on the bus within moments, unless the bus is stuck.
constexpr qint64 SentLifeMs = 2000;

} // namespace

void ZorSdoChannels::requestSent(quint32 cobId, const QByteArray &data, const QString &requester, bool line,
                                 quint64 frameMark, const void *sender, quint64 identity, const QString &who)
{
    const int node = requestNode(cobId);
    if (!node || data.size() != 8)
        return;
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    // An abort asks for no answer; one of another client ends the transfer
    // under way on the node all the same, which names who sent it.
    if (quint8(data.at(0)) == 0x80) {
        const auto held = m_holds.find(node);
        if (!line && held != m_holds.end() && !lapsed(held->second, t) && held->second.transfer.valid
            && held->second.transfer.origin != requester && held->second.interloper.isEmpty())
            held->second.interloper = senderName(identity, requester, who);
        return;
    }
    // Counted until it is seen on the bus (requestSeen): the node cannot
    // answer it before.
    const quint64 nth = sender ? ++m_wire[{sender, node}].sent : 0;
    if (m_members.size() > 1) {
        while (!m_sent.empty() && (t - m_sent.front().at > SentLifeMs || m_sent.size() > 256))
            m_sent.pop_front();
        m_sent.push_back({cobId, data, t, ++m_sentSeq, sender, nth});
        m_lastSent[node] = m_sentSeq;
    }
    if (line)
        return;
    const auto held = m_holds.find(node);
    const bool holders = held != m_holds.end() && !lapsed(held->second, t) && held->second.transfer.valid
        && held->second.transfer.origin == requester && held->second.transfer.cobId == cobId
        && frameMark != 0
        && std::find(held->second.frameMarks.begin(), held->second.frameMarks.end(), frameMark)
            != held->second.frameMarks.end();
    if (!holders) {
        if (held != m_holds.end() && !lapsed(held->second, t) && held->second.interloper.isEmpty())
            held->second.interloper = senderName(identity, requester, who);
        owe(node, t, true);
    }
}

QString ZorSdoChannels::senderName(quint64 identity, const QString &requester, const QString &who) const
{
    if (!who.isEmpty())
        return who;
    if (identity) {
        const auto named = std::find_if(m_senderNames.begin(), m_senderNames.end(),
                                        [identity](const std::pair<quint64, QString> &n) { return n.first == identity; });
        if (named != m_senderNames.end())
            return named->second;
    }
    if (ZorMessage::isNetworkRequester(requester))
        return QStringLiteral("a peer of the network");
    const QString origin = ZorMessage::requesterOrigin(requester);
    return origin.isEmpty() ? QStringLiteral("another module") : origin;
}

void ZorSdoChannels::nameSender(quint64 identity, quint32 cobId, const QByteArray &data, const QString &who)
{
    if (!identity || who.isEmpty() || !requestNode(cobId) || data.size() != 8 || quint8(data.at(0)) == 0x80)
        return;
    std::lock_guard<std::mutex> locker(m_mutex);
    // A frame reaches its CAN interface within moments; a few dozen are
    // plenty for those on their way.
    while (m_senderNames.size() >= 64)
        m_senderNames.pop_front();
    m_senderNames.emplace_back(identity, who);
}

QString ZorSdoChannels::interloper(int node, Token token) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto held = m_holds.find(node);
    if (held == m_holds.end() || held->second.token != token)
        return QString();
    return held->second.interloper;
}

QString ZorSdoChannels::interloperText(int node, const QString &who)
{
    return QStringLiteral("%1 sent a request to node %2 during the transfer").arg(who).arg(node);
}

void ZorSdoChannels::frameReceived(const void *module, quint32 cobId, const QByteArray &data)
{
    const int request = requestNode(cobId);
    const int answer = answerNode(cobId);
    if ((!request && !answer) || data.size() != 8)
        return;
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    // A request another member sent, as this member receives it: the first
    // one sent after the last it received that carries these bytes (every
    // member receives the bus's frames in the order they were on it; two
    // members may well send the same request).
    bool ours = false;
    if (request && quint8(data.at(0)) != 0x80 && m_members.size() > 1) {
        Seen &seen = m_seen[{module, request}];
        const auto sent = std::find_if(m_sent.begin(), m_sent.end(), [&](const Sent &s) {
            return s.seq > seen.request && s.sender != module && s.cobId == cobId && s.data == data
                && t - s.at <= SentLifeMs;
        });
        if (sent != m_sent.end()) {
            seen.request = sent->seq;
            ours = true;
            // On the bus: its sender has seen it, and all it sent before.
            if (sent->sender && sent->nth) {
                const auto wire = m_wire.find({sent->sender, request});
                if (wire != m_wire.end() && wire->second.seen < sent->nth) {
                    wire->second.seen = sent->nth;
                    runWaits(request, t);
                }
            }
        }
    }
    if (answer && m_members.size() > 1) {
        Seen &seen = m_seen[{module, answer}];
        seen.answered = seen.request;
        const auto handover = m_handovers.find(answer);
        if (handover != m_handovers.end() && handover->second.via != module && caughtUp(answer, module, t))
            passTurn(answer, t);
    }
    // Every member receives the bus's frames: the first reports them.
    if (!m_members.empty() && m_members.front() != module)
        return;
    if (request) {
        if (quint8(data.at(0)) == 0x80 || ours)
            return;
        owe(request, t, true);
        return;
    }
    // The node answers its requests one by one, in the order they came: an
    // answer of it while it owes more shows it is working through them, so
    // the wait for the rest runs anew from here. A node that answers late
    // gives each answer that late after the one before, and the last of a
    // few owed answers comes well after one poll time-out from the first.
    const auto owed = m_owed.find(answer);
    if (owed != m_owed.end() && owed->second.count > 0 && owed->second.wait.running
        && !waitOver(owed->second.wait, t, m_answerWaitMs.load()))
        runFrom(owed->second.wait, answer, t);
    // An answer while nobody holds the channel: one the node owed, or one
    // nobody asked for; either way none of a transfer's.
    const auto held = m_holds.find(answer);
    if ((held == m_holds.end() || lapsed(held->second, t)) && owes(answer, t))
        owedAnswerCame(answer, t);
}

void ZorSdoChannels::dropHold(int node, qint64 t)
{
    const auto held = m_holds.find(node);
    if (held == m_holds.end())
        return;
    if (m_members.size() > 1 && held->second.via) {
        const auto last = m_lastSent.find(node);
        m_handovers[node] = {held->second.via, last != m_lastSent.end() ? last->second : 0,
                             awaitAnswers(node, t)};
    }
    m_holds.erase(held);
}

bool ZorSdoChannels::caughtUp(int node, const void *via, qint64 t) const
{
    const auto handover = m_handovers.find(node);
    if (handover == m_handovers.end() || !via || via == handover->second.via
        || waitOver(handover->second.wait, t, m_answerWaitMs.load()))
        return true;
    if (!handover->second.request)
        return true;
    const auto seen = m_seen.find({via, node});
    return seen != m_seen.end() && seen->second.answered >= handover->second.request;
}

void ZorSdoChannels::progressed(const QString &origin, quint32 cobId)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    for (auto &entry : m_holds) {
        Hold &hold = entry.second;
        if (!lapsed(hold, t) && hold.transfer.valid && hold.transfer.cobId == cobId && hold.transfer.origin == origin)
            hold.until = qMax(hold.until, t + hold.spanMs);
    }
}

void ZorSdoChannels::expire(int node, qint64 t, Token keeps)
{
    const auto held = m_holds.find(node);
    if (held == m_holds.end() || !held->second.token || held->second.token == keeps || t < held->second.until)
        return;
    Hold &hold = held->second;
    if (hold.transfer.valid && !hold.cancelled) {
        // Its last request may still be answered.
        owe(node, t);
        if (!hold.transfer.single && hold.transfer.phase == Transfer::Going) {
            // Nothing of it may follow the next holder's abort.
            fenceBefore(hold.transfer.origin, hold.transfer.cobId, ZorMessage().msgId(), t);
            m_lapsed[node] = {hold.token, hold.transfer};
        }
    }
    m_seized.erase(std::remove(m_seized.begin(), m_seized.end(), std::make_pair(node, hold.token)), m_seized.end());
    m_holds.erase(held);
}

ZorSdoChannels::Transfer ZorSdoChannels::takeLapsed(int node, Token token)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto held = m_holds.find(node);
    const auto it = m_lapsed.find(node);
    if (it == m_lapsed.end() || held == m_holds.end() || held->second.token != token)
        return Transfer();
    // Its own holder back: it finds its transfer given up (its renewal
    // fails), and has nothing to abort for anyone.
    const Transfer transfer = it->second.first == token ? Transfer() : it->second.second;
    m_lapsed.erase(it);
    return transfer;
}

void ZorSdoChannels::cutTransfer(int node, Token token)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto held = m_holds.find(node);
    if (held == m_holds.end() || held->second.token != token || !held->second.transfer.valid
        || held->second.transfer.single)
        return;
    const Transfer &cut = held->second.transfer;
    // Nothing of it may follow the abort.
    fenceBefore(cut.origin, cut.cobId, ZorMessage().msgId(), now());
    const bool reached = std::any_of(m_members.begin(), m_members.end(), [this](const void *member) {
        return std::find(m_unreaching.begin(), m_unreaching.end(), member) == m_unreaching.end();
    });
    if (reached) {
        m_lapsed[node] = {0, cut};
        return;
    }
    // An abort handed to a closed interface, or to one whose link is lost,
    // never reaches the node.
    m_cut.erase(std::remove_if(m_cut.begin(), m_cut.end(), [node](const Transfer &t) { return t.node == node; }),
                m_cut.end());
    m_cut.push_back(cut);
}

void ZorSdoChannels::setReaching(const void *module, bool reaches)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_unreaching.erase(std::remove(m_unreaching.begin(), m_unreaching.end(), module), m_unreaching.end());
    if (!reaches)
        m_unreaching.push_back(module);
    // Lost or back, the link brings nothing more of what it held before:
    // the waits for it run.
    forgetWire(module, now());
}

std::vector<ZorSdoChannels::Transfer> ZorSdoChannels::takeCut()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    std::vector<Transfer> cut;
    cut.swap(m_cut);
    return cut;
}

bool ZorSdoChannels::lateAbort(int node, quint16 index, quint8 subIndex, int msgId) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const quint32 object = quint32(index) << 8 | subIndex;
    for (const NodeAbort &a : m_nodeAborts)
        // Message ids rise, also across their wrap.
        if (a.node == node && a.object == object)
            return qint32(quint32(msgId) - quint32(a.msgId)) > 0;
    return false;
}

bool ZorSdoChannels::handsOn(int node, Token token, Transfer::Phase phase, const std::vector<quint64> &frameMarks)
{
    // A block's segments and the one before it: every frame of a step is
    // on its way to the bus before the node answers it and the next goes.
    constexpr std::size_t KeptFrames = 256;
    std::lock_guard<std::mutex> locker(m_mutex);
    if (std::find(m_seized.begin(), m_seized.end(), std::make_pair(node, token)) != m_seized.end())
        return false;
    const auto it = m_holds.find(node);
    if (it == m_holds.end() || it->second.token != token || it->second.cancelled)
        return false;
    it->second.transfer.phase = phase;
    std::deque<quint64> &marks = it->second.frameMarks;
    marks.insert(marks.end(), frameMarks.begin(), frameMarks.end());
    while (marks.size() > KeptFrames)
        marks.pop_front();
    return true;
}

bool ZorSdoChannels::hasTransferOf(const QString &origin) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    for (const auto &entry : m_holds) {
        if (!lapsed(entry.second, t) && entry.second.transfer.valid && entry.second.transfer.origin == origin)
            return true;
    }
    return false;
}

bool ZorSdoChannels::holds(int node, Token token) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (std::find(m_seized.begin(), m_seized.end(), std::make_pair(node, token)) != m_seized.end())
        return false;
    const auto it = m_holds.find(node);
    return it != m_holds.end() && it->second.token == token;
}

bool ZorSdoChannels::fenced(const QString &origin, quint32 cobId, int msgId) const
{
    if (!m_anyFence.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> locker(m_fenceMutex);
    const qint64 t = now();
    m_fences.erase(std::remove_if(m_fences.begin(), m_fences.end(), [t](const Fence &f) { return t >= f.until; }),
                   m_fences.end());
    if (m_fences.empty())
        m_anyFence = false;
    for (const Fence &f : m_fences) {
        // Made before the fence, also across a wrap of the message ids.
        const bool madeBefore = qint32(quint32(msgId) - quint32(f.before)) < 0;
        if (f.cobId == cobId && madeBefore && f.origin == origin)
            return true;
    }
    return false;
}

bool ZorSdoChannels::takeSeized(int node, Token token)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    for (auto it = m_seized.begin(); it != m_seized.end(); ++it) {
        if (it->first == node && it->second == token) {
            m_seized.erase(it);
            return true;
        }
    }
    return false;
}

void ZorSdoChannels::release(int node, Token token)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    // A seize the holder did not look at concerns the transfer it gives up.
    m_seized.erase(std::remove(m_seized.begin(), m_seized.end(), std::make_pair(node, token)), m_seized.end());
    const auto it = m_holds.find(node);
    if (it == m_holds.end() || it->second.token != token)
        return;
    const qint64 t = now();
    dropHold(node, t);
    passTurn(node, t);
}

void ZorSdoChannels::releaseAll(Token token)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    m_seized.erase(std::remove_if(m_seized.begin(), m_seized.end(),
                                  [token](const std::pair<int, Token> &s) { return s.second == token; }),
                   m_seized.end());
    std::vector<int> freed;
    for (const auto &entry : m_holds) {
        if (entry.second.token == token)
            freed.push_back(entry.first);
    }
    for (int node : freed)
        dropHold(node, t);
    std::vector<int> nodes;
    for (const auto &entry : m_queues)
        nodes.push_back(entry.first);
    for (int node : nodes) {
        if (leave(node, token))
            freed.push_back(node);
    }
    for (int node : freed)
        passTurn(node, t);
}

void ZorSdoChannels::forgetOwner(const void *owner)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    std::vector<int> left;
    for (auto q = m_queues.begin(); q != m_queues.end(); ++q) {
        std::deque<Waiter> &queue = q->second;
        const auto end = std::remove_if(queue.begin(), queue.end(), [owner](const Waiter &w) { return w.owner == owner; });
        if (end != queue.end()) {
            queue.erase(end, queue.end());
            left.push_back(q->first);
        }
    }
    for (int node : left) {
        const auto q = m_queues.find(node);
        if (q != m_queues.end() && q->second.empty())
            m_queues.erase(q);
        else
            passTurn(node, t);
    }
    for (auto &entry : m_holds) {
        if (entry.second.owner == owner) {
            entry.second.owner = nullptr;
            entry.second.wake = Wake();
        }
    }
}

ZorSdoChannels::Token ZorSdoChannels::holder(int node) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto it = m_holds.find(node);
    return it == m_holds.end() || lapsed(it->second, now()) ? 0 : it->second.token;
}

