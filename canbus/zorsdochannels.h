// The SDO channels of the nodes behind one CAN interface, and who uses each.
//
// A node's SDO server channel is one pair of COB-IDs (600h + node for the
// requests, 580h + node for the answers), and CiA 301 allows one transfer on
// it at a time: the frames of two transfers cannot be told apart, and a
// server inside a segmented or block transfer takes a new request for a
// broken segment. Every CANopen gateway on one CAN interface (each requesting
// module has its own) therefore takes a node's channel before it starts a
// transfer there and gives it back when the transfer is over, so that the
// polls of cyclic sampling, the lines the gateways serve and program
// downloads take turns on each node and never interleave.
//
// Transfers hold a channel under a token; a gateway uses one token for the
// lines it serves and one for its sampling polls, so that these two exclude
// each other as well. A hold lapses after the time it was taken for (the
// transfer's time-out and a margin), so a transfer that is never given back
// cannot block the node for good. Whoever finds a channel taken names a
// wake-up that is called once the channel is free again. A transfer that
// must not wait (the stop of a drive) seizes the channel instead.
//
// A seize must not leave a segmented or block transfer of someone else half
// done on the node: the node would take the seizer's frames into it, or the
// other transfer's later segments into the seizer's. The holder of such a
// transfer names it (noteTransfer); the seizer learns it from seize() and
// aborts it on the bus before its own first frame, and the holder, woken,
// finds its transfer seized (takeSeized) and fails it instead of going on.
//
// Thread-safe: the gateways run in threads of their own.
#pragma once

#include <QtGlobal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class ZorSdoChannels
{
public:
    using Token = quint64;
    using Wake = std::function<void()>;

    // The channels behind the CAN interface `bus` (the address only names
    // it), shared by everyone who asks with the same one.
    static std::shared_ptr<ZorSdoChannels> forBus(const void *bus);
    // A token no other transfer uses.
    static Token newToken();

    // Takes the node's channel for the token for holdMs from now (a hold the
    // token has already is renewed). False when another token holds it; then
    // `wake` (of `owner`) is called once, when the channel becomes free.
    bool acquire(int node, Token token, int holdMs, const void *owner = nullptr, const Wake &wake = Wake());
    // A transfer the channel's holder has under way that a seize breaks
    // into: its object, on the node of the channel.
    struct Transfer
    {
        bool valid = false;
        quint16 index = 0;
        quint8 subIndex = 0;
    };

    // Takes the node's channel for the token for holdMs whoever holds it: a
    // stop of a drive must not wait for another transfer to end. The
    // previous holder's own release no longer frees the channel. Returns the
    // transfer (noteTransfer) the previous holder had under way, which the
    // seizer is to abort on the bus; that holder is woken and finds it
    // seized (takeSeized). A holder without a noted transfer (a single
    // expedited exchange, answered by the node whatever follows) goes on
    // unaware.
    Transfer seize(int node, Token token, int holdMs);
    // The token that holds the node's channel has a transfer of this object
    // under way that spans several exchanges (segments, blocks).
    void noteTransfer(int node, Token token, quint16 index, quint8 subIndex);
    // True once when a seize broke into the token's noted transfer on the
    // node.
    bool takeSeized(int node, Token token);
    // Gives the channel back when the token holds it.
    void release(int node, Token token);
    // Gives back every channel the token holds.
    void releaseAll(Token token);
    // Forgets the wake-ups of an owner that goes away (and no wake-up of it
    // is called after this returns).
    void forgetOwner(const void *owner);
    // The token holding the node's channel now, 0 when it is free.
    Token holder(int node) const;

    // Milliseconds on the monotonic clock that holds are measured on; tests
    // may drive it (null restores the monotonic clock).
    using Clock = qint64 (*)();
    static void setClock(Clock clock);

private:
    struct Hold
    {
        Token token = 0;
        qint64 until = 0;
        Transfer transfer;
        // The holder's wake-up, called when a seize breaks into its transfer.
        const void *owner = nullptr;
        Wake wake;
    };
    struct Waiter
    {
        int node;
        const void *owner;
        Wake wake;
    };

    bool isFree(const Hold &hold, qint64 now) const { return !hold.token || now >= hold.until; }
    // Mutex held: calls and drops the wake-ups of the node.
    void wakeWaiters(int node);

    mutable std::mutex m_mutex;
    std::map<int, Hold> m_holds;
    std::vector<Waiter> m_waiters;
    std::vector<std::pair<int, Token>> m_seized;   // node, token whose transfer was seized
};
