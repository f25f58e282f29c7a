// ZorQueuedCall::post: a call handed to another thread's event loop
// (QMetaObject::invokeMethod with Qt::QueuedConnection) whose hand-over is
// stated where ThreadSanitizer sees it; ZorQueuedCall::connectHandedOver
// the same for a slot connected in one thread and called in the emitting
// one.
//
// Qt keeps the call in a slot object that the sending thread makes and that
// whichever thread drops the last reference deletes: the receiver after the
// call, or the sender while still inside invokeMethod. The order between the
// sender's writes, the receiver's reads and that delete comes from Qt's
// posted-event queue and reference count, inside a QtCore that is not built
// with the tool, which then takes the call's captures for shared data
// without a lock. The carried functor states that order itself, as
// ZorMessage does for a message's copies: made (moved into the slot
// object), it publishes itself; called, it takes over what was published
// and publishes again once done; destroyed, it takes over what the call
// published last. Outside ThreadSanitizer builds it is the functor alone.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define ZOR_HANDOVER_PUBLISH(p) __tsan_release(const_cast<void *>(static_cast<const void *>(p)))
#define ZOR_HANDOVER_TAKE(p) __tsan_acquire(const_cast<void *>(static_cast<const void *>(p)))
#else
#define ZOR_HANDOVER_PUBLISH(p) ((void)0)
#define ZOR_HANDOVER_TAKE(p) ((void)0)
#endif

template <typename F>
class ZorHandedOver
{
public:
    explicit ZorHandedOver(F function) : m_function(std::move(function)) { ZOR_HANDOVER_PUBLISH(this); }
    ZorHandedOver(ZorHandedOver &&other) : m_function((ZOR_HANDOVER_TAKE(&other), std::move(other.m_function)))
    {
        ZOR_HANDOVER_PUBLISH(this);
    }
    ZorHandedOver(const ZorHandedOver &other) : m_function((ZOR_HANDOVER_TAKE(&other), other.m_function))
    {
        ZOR_HANDOVER_PUBLISH(this);
    }
    ZorHandedOver &operator=(const ZorHandedOver &) = delete;
    ~ZorHandedOver() { ZOR_HANDOVER_TAKE(this); }

    template <typename... Args>
    void operator()(Args &&...args)
    {
        ZOR_HANDOVER_TAKE(this);
        m_function(std::forward<Args>(args)...);
        ZOR_HANDOVER_PUBLISH(this);
    }

private:
    F m_function;
};

namespace ZorQueuedCall {

// Calls `function` in the receiver's thread, from its event loop; false when
// it could not be queued (no receiver).
template <typename F>
bool post(QObject *receiver, F &&function)
{
    return QMetaObject::invokeMethod(receiver, ZorHandedOver<std::decay_t<F>>(std::forward<F>(function)),
                                     Qt::QueuedConnection);
}

// Connects `function` to `signal` of `sender`, called in the thread that
// emits it (a direct connection with no context object): a slot that runs
// in another thread than the one that connected it, whose captures Qt hands
// over through its connection lists.
template <typename Sender, typename Signal, typename F>
QMetaObject::Connection connectHandedOver(const Sender *sender, Signal signal, F &&function)
{
    return QObject::connect(sender, signal, ZorHandedOver<std::decay_t<F>>(std::forward<F>(function)));
}

} // namespace ZorQueuedCall
