// The states of the communication-channel module (ZorModCommChannel).
//
//   CommRoot         keeps the traffic log and whether the channel is simulated
//     Idle           status 0, "Idle"
//     Connecting     status 1000; owns the channel; opens it (blocking, 5 s)
//       Connected    status 1 (or as ConnectedStatusSet says); 5 ms cycle
//     Error          status 2000; waits for the master to start or stop
//
// Start or open requests lead from Idle and Error to Connecting, stop or
// close requests from Connected and Error to Idle. A failed connection, one
// that the device closes, and one whose device sends more than the receive
// buffer holds without a line end, end in Error; there is no automatic
// retry. Outside Connected, data requests fail (KS_FAIL) with the reason.
//
// Writes: each KM_COMM_DATA request is answered with what became of its
// bytes. The channel holds no bytes the device has not taken (the system
// takes what it can, the rest is not written, ZorCommChannel), so the
// module hands each write on as the device reads, one after the other:
// KS_ANSWER once all its bytes went out; KS_FAIL with "dropped, nothing
// written: ..." when none did, or "partly written: N of M bytes went out,
// the rest was dropped: ..." when the device took some of it and then
// nothing for StallMs, or the connection ended. Dropped bytes are never
// written later. A device that took nothing for StallMs makes the status
// 1000, "Device takes no data ..."; while it takes nothing, new writes are
// dropped at once; once it takes data again the connected status comes
// back. Writes that wait behind the one under way are bounded
// (MaxWritesBytes); past it a write is dropped at once.
//
// Memory: a channel stays within MemoryBudgetBytes whatever its device
// sends, in either mode; the caps of its parts add up to no more (checked
// when building): the socket's read-ahead and the receive buffer
// (ZorCommChannel), what waits in the outgoing list for the host thread to
// hand it to the master (received data, log and status texts: at most
// MaxPiecesWaiting messages and MaxBytesWaiting bytes of what they take in
// memory, ZorMessage::memoryBytes; a text takes two bytes a character; at
// most MaxPiecesPerCycle / MaxBytesPerCycle are read a cycle; binary data
// goes up in pieces of at most PieceBytes) and the traffic log
// (ZorTrafficLog's cap; a log line shows at most LoggedDataChars of its
// data). While the master side has not taken what waits, the socket is
// read no further, so the device is slowed by TCP, not cut off. What the
// master (a remote control) and the panel do with the data is their own
// share.
#pragma once

#include "zorcommchannel.h"
#include "zormodstartstop.h"
#include "zormodstates.h"
#include "zortrafficlog.h"

#include <QElapsedTimer>
#include <QString>

#include <deque>

namespace CommChannelStates {

struct CommRoot : Macho::Link<CommRoot, ZorModStates::Top>
{
    MACHO_STATE(CommRoot)

    static constexpr qint64 MemoryBudgetBytes = 8 << 20;
    static constexpr int PieceBytes = 64 << 10;
    static constexpr int MaxPiecesWaiting = 256;
    static constexpr qint64 MaxBytesWaiting = 2 << 20;
    // What one cycle (5 ms) takes from the device at most: a device that
    // streams is read at up to about 50 MB/s or 12,800 lines a second.
    static constexpr int MaxPiecesPerCycle = 64;
    static constexpr qint64 MaxBytesPerCycle = 256 << 10;
    static constexpr int LoggedDataChars = 2048;
    // The bytes of the writes under way and waiting, at most (one write
    // alone may be larger).
    static constexpr qint64 MaxWritesBytes = 4 << 20;
    // A write the device takes nothing of for this long is given up.
    static constexpr int StallMs = ZorCommChannel::FlushTimeoutMs;

    struct Box
    {
        ZorTrafficLog log;
        bool simulated = false;
        // Shown on entering Error when set (the exits on the way there set
        // texts of their own).
        QString errorText;
    };

    void init() override;

    QString endpoint() const;
    bool binaryMode() const;
    // Status texts carry "SIM " in front while the channel is simulated.
    void setChannelStatusText(const QString &text);
    void log(const QString &text);
    void flushLog();
    // Answers a request (same id, new state) towards the master.
    void answer(ZorMessage request, int state = KS_ANSWER);
    static bool isStartRequest(const ZorMessage &message);
    static bool isStopRequest(const ZorMessage &message);
    // Idle and Error: ZorModStartStop::take, with every KM_COMM_DATA request
    // answered KS_FAIL ("not connected: " and the status text).
    ZorModStartStop::Request takeStartStop();
};

struct Idle : Macho::Link<Idle, CommRoot>
{
    MACHO_STATE(Idle)
    void entry() override;
    void cycle() override;
};

struct Connecting : Macho::Link<Connecting, CommRoot>
{
    MACHO_STATE(Connecting)

    struct Box
    {
        ZorCommChannel channel;
    };

    void entry() override;
    void exit() override;
    void cycle() override;
};

struct Connected : Macho::Link<Connected, Connecting>
{
    MACHO_STATE(Connected)

    struct Box
    {
        bool awaitingAnswer = false;
        // A write: its request (none for a manual command), its bytes and
        // how many of them the device took.
        struct Write
        {
            ZorMessage request;
            bool answered = true;   // false for a manual command
            QByteArray bytes;
            qint64 taken = 0;
        };
        // The write under way first, then those waiting, in order.
        std::deque<Write> writes;
        qint64 writesBytes = 0;
        // Since the device last took bytes of the write under way (or it
        // came to be under way).
        QElapsedTimer sinceTaken;
        // A write was given up: the device takes nothing.
        bool stalled = false;
    };

    void entry() override;
    void exit() override;
    void cycle() override;

private:
    // The bytes of a KM_COMM_DATA request's data (or a manual command), as
    // the mode writes them; logged.
    QByteArray bytesToWrite(const QVariant &data);
    // Takes a write on (request: its answer goes there) or drops it at once
    // (the device takes nothing, or too much waits).
    void queueWrite(const QVariant &data, const ZorMessage *request);
    // Hands the writes on as far as the device takes them; answers those
    // that are done and gives up one the device takes nothing of.
    void pumpWrites();
    // Answers a write that ends now: KS_ANSWER when the device took it
    // whole, else KS_FAIL saying how much went out and why the rest did not.
    void endWrite(const Box::Write &write, const QString &reason);
    // Ends every write with the reason (the write under way may be partly out).
    void dropWrites(const QString &reason);
    void setStalled(bool stalled);
    void applyConnectedStatusSet();
    void takeReceived();
    // Sends received data up (and logs it); returns what its message takes
    // in memory.
    qint64 handleReceived(const QVariant &data);
};

struct Error : Macho::Link<Error, CommRoot>
{
    MACHO_STATE(Error)
    void entry() override;
    void cycle() override;
};

} // namespace CommChannelStates
