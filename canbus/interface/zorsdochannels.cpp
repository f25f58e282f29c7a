#include "zorsdochannels.h"

#include "zormessage.h"

#include <QElapsedTimer>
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

bool ZorSdoChannels::acquire(int node, Token token, int holdMs, const void *owner, const Wake &wake)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    Hold &hold = m_holds[node];
    if (hold.token == token || isFree(hold, t)) {
        if (hold.token != token) {
            hold = Hold();
            hold.token = token;
        }
        hold.until = t + qMax(0, holdMs);
        if (owner && wake) {
            hold.owner = owner;
            hold.wake = wake;
        }
        return true;
    }
    if (wake) {
        for (const Waiter &w : m_waiters) {
            if (w.node == node && w.owner == owner)
                return false;   // already waiting
        }
        m_waiters.push_back({node, owner, wake});
    }
    return false;
}

ZorSdoChannels::Transfer ZorSdoChannels::seize(int node, Token token, int holdMs)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 t = now();
    Hold &hold = m_holds[node];
    Transfer broken;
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
    wakeWaiters(node);
}

void ZorSdoChannels::releaseAll(Token token)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_seized.erase(std::remove_if(m_seized.begin(), m_seized.end(),
                                  [token](const std::pair<int, Token> &s) { return s.second == token; }),
                   m_seized.end());
    for (auto it = m_holds.begin(); it != m_holds.end();) {
        if (it->second.token == token) {
            const int node = it->first;
            it = m_holds.erase(it);
            wakeWaiters(node);
        } else {
            ++it;
        }
    }
}

void ZorSdoChannels::forgetOwner(const void *owner)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    std::vector<Waiter> kept;
    for (Waiter &w : m_waiters) {
        if (w.owner != owner)
            kept.push_back(std::move(w));
    }
    m_waiters.swap(kept);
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

void ZorSdoChannels::wakeWaiters(int node)
{
    // Called under the mutex, so that forgetOwner() returning means no
    // wake-up of that owner runs any more. A wake-up only signals a module
    // (ZorModule::wakeup), which takes no lock of this class.
    std::vector<Waiter> kept;
    for (Waiter &w : m_waiters) {
        if (w.node == node)
            w.wake();
        else
            kept.push_back(std::move(w));
    }
    m_waiters.swap(kept);
}
