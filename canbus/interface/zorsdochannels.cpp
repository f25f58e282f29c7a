#include "zorsdochannels.h"

#include "zormessage.h"

#include <QElapsedTimer>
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

std::shared_ptr<ZorSdoChannels> ZorSdoChannels::forBus(const void *bus)
{
    static std::mutex mutex;
    static std::map<const void *, std::weak_ptr<ZorSdoChannels>> buses;
    std::lock_guard<std::mutex> locker(mutex);
    for (auto it = buses.begin(); it != buses.end();) {
        if (it->second.expired())
            it = buses.erase(it);
        else
            ++it;
    }
    std::shared_ptr<ZorSdoChannels> channels = buses[bus].lock();
    if (!channels) {
        channels = std::make_shared<ZorSdoChannels>();
        buses[bus] = channels;
    }
    return channels;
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
    if (hold.token == token && (!isFree(hold, t) || nobodyWaits)) {
        hold.until = t + qMax(0, holdMs);
        if (owner && wake) {
            hold.owner = owner;
            hold.wake = wake;
        }
        return true;
    }
    if (isFree(hold, t)) {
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
        m_holds.erase(held);
    }
    join(node, token, owner, wake, asker, t);
    passTurn(node, t);
    const auto q = m_queues.find(node);
    Hold &hold = m_holds[node];
    if (!isFree(hold, t) || (q != m_queues.end() && !q->second.empty() && q->second.front().token != token))
        return false;
    takeTurn(node, token, holdMs, owner, wake, asker, t);
    return true;
}

void ZorSdoChannels::takeTurn(int node, Token token, int holdMs, const void *owner, const Wake &wake,
                              const Asker &asker, qint64 t)
{
    leave(node, token);
    Hold &hold = m_holds[node];
    hold = Hold();
    hold.token = token;
    hold.until = t + qMax(0, holdMs);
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
    const auto held = m_holds.find(node);
    if (held != m_holds.end() && !isFree(held->second, t))
        return;
    std::deque<Waiter> &queue = q->second;
    while (!queue.empty()) {
        Waiter &first = queue.front();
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
    struct Ahead
    {
        QString who;
        bool samples;
    };
    std::vector<Ahead> ahead;
    const auto held = m_holds.find(node);
    const bool holderAhead = held != m_holds.end() && !isFree(held->second, t) && held->second.token != token;
    if (holderAhead)
        ahead.push_back({held->second.who, held->second.samples});
    const auto q = m_queues.find(node);
    if (q != m_queues.end()) {
        for (const Waiter &w : q->second) {
            if (w.token == token)
                break;
            ahead.push_back({w.who, w.samples});
        }
    }
    for (const Ahead &a : ahead) {
        if (a.samples)
            return QStringLiteral("%1 samples it beyond what it answers")
                .arg(a.who.isEmpty() ? QStringLiteral("a data log") : a.who);
    }
    if (ahead.empty())
        return QStringLiteral("other transfers kept it");
    const QString first = ahead.front().who.isEmpty() ? QStringLiteral("another transfer") : ahead.front().who;
    const int more = int(ahead.size()) - 1;
    QString text = holderAhead ? QStringLiteral("%1 holds it").arg(first) : QStringLiteral("%1 waits ahead").arg(first);
    if (more > 0)
        text += more == 1 ? QStringLiteral(" and 1 more transfer waits ahead")
                          : QStringLiteral(" and %1 more transfers wait ahead").arg(more);
    return text;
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
        if (!isFree(hold, t))
            owe(node, t);
        if (!isFree(hold, t) && hold.transfer.valid && !hold.transfer.single) {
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
        if (isFree(hold, t) || !hold.transfer.valid || hold.transfer.origin != origin)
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

void ZorSdoChannels::owe(int node, qint64 t)
{
    m_owed[node] = Owed{ZorMessage().msgId(), t + FenceLifeMs};
}

void ZorSdoChannels::noteAnswersOwed(int node)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    owe(node, now());
}

bool ZorSdoChannels::answersOwed(int node) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto it = m_owed.find(node);
    return it != m_owed.end() && now() < it->second.until;
}

void ZorSdoChannels::answerReceived(int node, int requestId)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto it = m_owed.find(node);
    // The node answers in order: an answer to a request made after the
    // mark comes after every answer owed.
    if (it != m_owed.end() && qint32(quint32(requestId) - quint32(it->second.since)) > 0)
        m_owed.erase(it);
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

bool ZorSdoChannels::handsOn(int node, Token token, Transfer::Phase phase)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (std::find(m_seized.begin(), m_seized.end(), std::make_pair(node, token)) != m_seized.end())
        return false;
    const auto it = m_holds.find(node);
    if (it == m_holds.end() || it->second.token != token || it->second.cancelled)
        return false;
    it->second.transfer.phase = phase;
    return true;
}

bool ZorSdoChannels::hasTransferOf(const QString &origin) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    for (const auto &entry : m_holds) {
        if (!isFree(entry.second, t) && entry.second.transfer.valid && entry.second.transfer.origin == origin)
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
    m_holds.erase(it);
    passTurn(node, now());
}

void ZorSdoChannels::releaseAll(Token token)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    m_seized.erase(std::remove_if(m_seized.begin(), m_seized.end(),
                                  [token](const std::pair<int, Token> &s) { return s.second == token; }),
                   m_seized.end());
    std::vector<int> freed;
    for (auto it = m_holds.begin(); it != m_holds.end();) {
        if (it->second.token == token) {
            freed.push_back(it->first);
            it = m_holds.erase(it);
        } else {
            ++it;
        }
    }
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
    return it == m_holds.end() || isFree(it->second, now()) ? 0 : it->second.token;
}

