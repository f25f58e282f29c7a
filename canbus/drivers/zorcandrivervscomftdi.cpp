/*
 * Drives an FTDI-chip USB-CAN adapter through a D2XX library that is bound at run time and shared
 * by the whole program under one recursive lock. Open finds the chip by its COM port number and
 * builds the adapter's opening command lines. startDevice then opens and sets up the chip and
 * starts a time-critical receive thread. The thread waits on the chip's receive notification and
 * appends raw bytes to m_rxRaw. It sends the status poll, writes queued text lines while CTS is
 * on, and reopens the chip after failures. On the module's side, takeRx parses the raw bytes into
 * frames, while queueTx stages frames that flushTx turns into lines for the thread. m_rxRaw,
 * m_txLines, m_statusFlags and m_lastStatus are shared with the thread and touched only under
 * ftdiLock.
 */
#include "zorcandrivervscomftdi.h"

#include "ftdilibrary.h"
#include "zorbabelfish.h"

#include <QCoreApplication>
#include <QThread>
#include <QWaitCondition>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// One binding and one lock for the whole program, like the library's own.
// std::recursive_mutex rather than QMutex: visible to ThreadSanitizer.
std::recursive_mutex ftdiLock;
std::unique_ptr<FtdiLibrary> ftdiLibrary; // under ftdiLock
bool ftdiBound = false;                   // under ftdiLock

const quint8 latencyMs = 1;
const quint32 usbTransferSize = 64;
const quint8 ctsBit = FT_MODEM_STATUS_CTS;

QString translated(const char *text)
{
    return QCoreApplication::translate("ZorCanDriverVSComFtdi", text);
}

// Writes all of text; the D2XX status, or ShortTransfer when fewer bytes
// went out.
int writeAll(FT_HANDLE handle, const QByteArray &text)
{
    // For a 10-byte line of which the library took 7, the result is ShortTransfer, not 0.
    uint32_t written = 0;
    const FT_STATUS status = ftdiLibrary->FT_Write(handle, text.constData(), uint32_t(text.size()), &written);
    if (status != FT_OK)
        return int(status);
    return written == uint32_t(text.size()) ? 0 : int(ZorCanDriverVSComFtdi::ShortTransfer);
}

} // namespace

// The chip's receive notification and the wake-up of flushTx and close: an
// auto-reset event.
struct ZorCanDriverVSComFtdi::Event
{
    std::mutex lock;
    std::condition_variable changed;
    bool signalled = false;

    void set()
    {
        std::lock_guard<std::mutex> guard(lock);
        signalled = true;
        changed.notify_all();
    }
    // True when it was signalled within ms (and resets it).
    bool wait(int ms)
    {
        std::unique_lock<std::mutex> guard(lock);
        const bool got = changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return signalled; });
        // Cleared under the lock whether or not the wait timed out, so one set wakes only one
        // wait; a set made before the wait began still ends it at once.
        signalled = false;
        return got;
    }
};

ZorCanDriverVSComFtdi::ZorCanDriverVSComFtdi(QWaitCondition *rxWake)
    : m_rxEvent(new Event), m_rxWake(rxWake)
{
    // The parser reports a BEL reply as StatusDeviceError and a full bank as StatusRxBankFull;
    // takeRx merges both into m_statusFlags.
    m_protocol.setCommandErrorBit(StatusDeviceError);
    m_protocol.setOverflowBit(StatusRxBankFull);
}

ZorCanDriverVSComFtdi::~ZorCanDriverVSComFtdi()
{
    // stopDevice runs even when close returns early because nothing was opened; it joins any
    // thread and closes any handle still held.
    close();
    stopDevice();
}

bool ZorCanDriverVSComFtdi::loadDriverLibrary(const QString &fileName)
{
    // The file name matters only while nothing is bound; once a binding exists, later calls just
    // recheck its state.
    std::lock_guard<std::recursive_mutex> locker(ftdiLock);
    if (!ftdiLibrary)
        ftdiLibrary.reset(new FtdiLibrary(fileName));
    ftdiBound = ftdiLibrary->bindState() == 0;
    return ftdiBound;
}

void ZorCanDriverVSComFtdi::unloadDriverLibrary()
{
    std::lock_guard<std::recursive_mutex> locker(ftdiLock);
    // The binding is global, so unloading affects every instance.
    ftdiLibrary.reset();
    ftdiBound = false;
}

bool ZorCanDriverVSComFtdi::libraryBound()
{
    std::lock_guard<std::recursive_mutex> locker(ftdiLock);
    return ftdiBound;
}

// Returns the chip index to open, or -1. An empty port text takes chip 0 when any chip exists. "
// com3 " becomes 3, and each chip is opened in turn until one reports COM port 3.
int ZorCanDriverVSComFtdi::findDeviceIndex(const QString &portText)
{
    if (!libraryBound())
        return -1;
    uint32_t count = 0;
    {
        std::lock_guard<std::recursive_mutex> locker(ftdiLock);
        if (ftdiLibrary->FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK)
            return -1;
    }
    QString port = portText.toUpper().trimmed();
    if (port.isEmpty())
        return count > 0 ? 0 : -1;
    if (port.startsWith(QLatin1String("COM")))
        port.remove(0, 3);
    // Text that is not a number gives 0 and so -1.
    const int wanted = port.toInt();
    if (wanted < 1)
        return -1;
    for (uint32_t i = 0; i < count; ++i) {
        // The lock is taken per chip, so other threads can use the library between probes.
        std::lock_guard<std::recursive_mutex> locker(ftdiLock);
        FT_HANDLE handle = nullptr;
        if (ftdiLibrary->FT_Open(int(i), &handle) != FT_OK)
            continue;
        int32_t comPort = -1;
        const bool match = ftdiLibrary->FT_GetComPortNumber(handle, &comPort) == FT_OK && comPort == wanted;
        ftdiLibrary->FT_Close(handle);
        if (match)
            return int(i);
    }
    return -1;
}

bool ZorCanDriverVSComFtdi::open(const QString &portText, int bitRate, int debugLevel, int reserved,
                                 int timestampMode)
{
    Q_UNUSED(reserved);
    Q_UNUSED(timestampMode); // time stamps are always on
    // A reopen first stops the previous thread and releases the previous handle.
    close();
    {
        std::lock_guard<std::recursive_mutex> locker(ftdiLock);
        m_lastStatus = 0;
    }
    m_errorText.clear();
    if (!libraryBound())
        loadDriverLibrary();
    m_deviceIndex = findDeviceIndex(portText);
    if (m_deviceIndex < 0)
        return false;
    m_protocol.reset();
    m_rxCount = m_txCount = 0;
    m_txStamp.reset();
    m_debugLevel = debugLevel;
    const int code = ZorAsciiAdapterProtocol::bitRateCode(bitRate);
    if (code < 0) {
        // Refused rather than run the bus at another rate than asked for.
        m_errorText = ZorAsciiAdapterProtocol::unsupportedBitRateText(bitRate);
        return false;
    }
    // initDevice sends these one at a time and waits for each reply; "Z1" is why time stamps are
    // always on.
    m_initCommands = QByteArrayLiteral("C\rC\rN\rV\r") + ZorAsciiAdapterProtocol::bitRateCommand(code)
                     + QByteArrayLiteral("Z1\rO\r");
    m_closeCommand = ZorAsciiAdapterProtocol::closeCommand();
    m_pollCommand = ZorAsciiAdapterProtocol::statusCommand();
    // m_opened is true only when the chip was set up and the receive thread started.
    m_opened = startDevice() == 0;
    return m_opened;
}

void ZorCanDriverVSComFtdi::close()
{
    if (!m_opened)
        return;
    m_opened = false;
    stopDevice();
}

// Returns 0 when started, -2 without a bound library, -1 when a thread already exists, or else the
// failing status of initDevice.
int ZorCanDriverVSComFtdi::startDevice()
{
    if (!libraryBound())
        return -2;
    if (m_deviceOpen)
        stopDevice();
    // A failed setup still goes through stopDevice so that a handle opened on the way is closed.
    const int status = initDevice(true);
    if (status != 0) {
        stopDevice();
        return status;
    }
    if (m_thread)
        return -1;
    m_stopRequested = false;
    m_threadDone = false;
    // m_threadDone tells joinReceiveThread whether threadMain returned by itself.
    m_thread = QThread::create([this] {
        threadMain();
        m_threadDone.store(true, std::memory_order_release);
    });
    m_thread->start(QThread::TimeCriticalPriority);
    return 0;
}

bool ZorCanDriverVSComFtdi::stopDevice()
{
    bool terminated = false;
    if (m_thread) {
        m_stopRequested = true;
        // Wakes the thread's event wait so it sees the stop request at once rather than after
        // passWaitMs.
        m_rxEvent->set();
        terminated = joinReceiveThread(*m_thread, ulong(m_timing.stopWaitMs), m_threadDone);
        delete m_thread;
        m_thread = nullptr;
    }
    // A terminated thread may have left the adapter mid-line: no close command.
    closeDevice(terminated);
    return terminated;
}

// With full, the chip is opened and set up from scratch; without it, the existing handle is reused
// and only the opening commands are sent again. Returns the first failing status, or 0. On failure
// the handle is closed, and m_deviceOpen reflects the result.
int ZorCanDriverVSComFtdi::initDevice(bool full)
{
    std::lock_guard<std::recursive_mutex> locker(ftdiLock);
    m_rxRaw.clear();
    m_txLines.clear();
    m_statusFlags = 0;
    m_lastStatus = 0;
    FtdiLibrary &ft = *ftdiLibrary;
    // Keeps the first failure: if Open succeeds and Reset fails with 4, m_lastStatus stays 4 and
    // every later step returns false without calling on.
    const auto step = [this](FT_STATUS status) {
        if (m_lastStatus == 0 && status != FT_OK)
            m_lastStatus = int(status);
        return m_lastStatus == 0;
    };
    if (full) {
        FT_HANDLE handle = nullptr;
        if (step(ft.FT_Open(m_deviceIndex, &handle))) {
            m_ftHandle = handle;
            if (step(ft.FT_ResetDevice(handle)) && step(ft.FT_GetLatencyTimer(handle, &m_oldLatency))
                && step(ft.FT_SetLatencyTimer(handle, latencyMs))) {
                // Its status is not passed through step, so it never sets m_lastStatus.
                ft.FT_SetUSBParameters(handle, usbTransferSize, usbTransferSize);
                step(ft.FT_SetTimeouts(handle, uint32_t(m_timing.replyTimeoutMs), uint32_t(m_timing.replyTimeoutMs)))
                    && step(ft.FT_SetBaudRate(handle, BaudRate))
                    && step(ft.FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE))
                    && step(ft.FT_SetChars(handle, 0, 0, 0, 0));
            }
        }
    }
    FT_HANDLE handle = m_ftHandle;
    if (m_lastStatus == 0)
        step(ft.FT_SetFlowControl(handle, FT_FLOW_NONE, 0, 0)) && step(ft.FT_ClrRts(handle));

    // "C\rC\rN\r..." splits into the commands plus an empty piece after the last CR, which is
    // skipped.
    const QList<QByteArray> commands = m_initCommands.split(ZorAsciiAdapterProtocol::CR);
    for (const QByteArray &command : commands) {
        if (command.isEmpty())
            continue;
        if (m_lastStatus != 0)
            break;
        // What the adapter still had to say is dropped.
        uint32_t waiting = 0;
        if (!step(ft.FT_GetQueueStatus(handle, &waiting)))
            break;
        if (waiting > 0) {
            QByteArray drain(int(waiting), 0);
            uint32_t got = 0;
            if (!step(ft.FT_Read(handle, drain.data(), waiting, &got)))
                break;
        }
        const int written = writeAll(handle, command + ZorAsciiAdapterProtocol::CR);
        if (written != 0) {
            m_lastStatus = written;
            break;
        }
        // The reply ends with CR, or BEL for a refused command.
        for (;;) {
            char c = 0;
            uint32_t got = 0;
            if (!step(ft.FT_Read(handle, &c, 1, &got)))
                break;
            if (got == 0) {
                m_lastStatus = NoReply;
                break;
            }
            if (c == ZorAsciiAdapterProtocol::CR || c == ZorAsciiAdapterProtocol::BEL)
                break;
        }
    }
    if (m_lastStatus == 0)
        step(ft.FT_SetFlowControl(handle, FT_FLOW_RTS_CTS, 0, 0));
    m_deviceOpen = m_lastStatus == 0;
    if (m_lastStatus != 0 && m_ftHandle) {
        ft.FT_Close(m_ftHandle);
        m_ftHandle = nullptr;
    }
    return m_lastStatus;
}

void ZorCanDriverVSComFtdi::closeDevice(bool skipCloseCommand)
{
    std::lock_guard<std::recursive_mutex> locker(ftdiLock);
    if (!ftdiLibrary)
        return;
    // The close command is sent, with one reply byte awaited, only for an open chip and only when
    // the caller allows it.
    if (m_deviceOpen && !skipCloseCommand && m_ftHandle) {
        writeAll(m_ftHandle, m_closeCommand);
        char c = 0;
        uint32_t got = 0;
        ftdiLibrary->FT_Read(m_ftHandle, &c, 1, &got);
    }
    if (m_ftHandle)
        ftdiLibrary->FT_Close(m_ftHandle);
    m_ftHandle = nullptr;
    m_deviceOpen = false;
}

void ZorCanDriverVSComFtdi::notifyReceived(void *context, uint32_t events)
{
    // Runs in the library's context; only the receive event wakes the thread.
    if (events & FT_EVENT_RXCHAR)
        static_cast<Event *>(context)->set();
}

void ZorCanDriverVSComFtdi::threadMain()
{
    // The receive notification of the chip sets m_rxEvent; every wait below
    // is a condition-variable wait on the monotonic clock, so no system
    // timer resolution needs raising.
    FT_EVENT_HANDLER handler{&ZorCanDriverVSComFtdi::notifyReceived, m_rxEvent.get()};
    {
        std::lock_guard<std::recursive_mutex> locker(ftdiLock);
        m_lastStatus = int(ftdiLibrary->FT_SetEventNotification(m_ftHandle, FT_EVENT_RXCHAR, &handler));
    }
    // The counters count passes of the loop, so their limits in m_timing are numbers of passes
    // rather than times.
    int pollCount = 0;
    int busErrorPasses = 0;
    int ctsOffPasses = 0;
    bool reinitRequested = false;
    bool resetPending = false;
    QByteArray buffer;
    while (!m_stopRequested) {
        // Set after a long bus error: the commands are sent again on the same handle without
        // reopening.
        if (reinitRequested) {
            reinitRequested = false;
            busErrorPasses = 0;
            initDevice(false);
            continue;
        }
        bool failing;
        {
            std::lock_guard<std::recursive_mutex> locker(ftdiLock);
            failing = m_lastStatus != 0;
        }
        // A CTS stall resets the port and reports StatusDeviceReset; any other failure reports
        // StatusUsbError. Either is reported only on the first pass of a recovery. While
        // m_recovering is set, notFailed stays true. Every pass then waits, closes without the
        // close command and reopens, until initDevice succeeds.
        if (resetPending || failing) {
            {
                std::lock_guard<std::recursive_mutex> locker(ftdiLock);
                if (resetPending) {
                    if (m_ftHandle)
                        ftdiLibrary->FT_ResetPort(m_ftHandle);
                    if (!m_recovering)
                        m_statusFlags |= StatusDeviceReset;
                } else if (!m_recovering) {
                    m_statusFlags |= StatusUsbError;
                }
                m_recovering = true;
                resetPending = false;
            }
            m_rxEvent->wait(m_timing.recoveryWaitMs);
            if (m_stopRequested)
                break;
            closeDevice(true);
            if (initDevice(true) == 0) {
                std::lock_guard<std::recursive_mutex> locker(ftdiLock);
                ftdiLibrary->FT_SetEventNotification(m_ftHandle, FT_EVENT_RXCHAR, &handler);
                m_recovering = false;
                ctsOffPasses = 0;
            }
            continue;
        }

        const bool woken = m_rxEvent->wait(m_timing.passWaitMs);
        bool readSome = false;
        bool sendPending = false;
        {
            std::lock_guard<std::recursive_mutex> locker(ftdiLock);
            FT_HANDLE handle = m_ftHandle;
            uint32_t waiting = 0;
            FT_STATUS status = ftdiLibrary->FT_GetQueueStatus(handle, &waiting);
            if (status != FT_OK) {
                m_lastStatus = int(status);
            } else if (waiting > 0) {
                // With 100 bytes of room left in m_rxRaw and 200 waiting, nothing is read and the
                // failure status starts a reopen on the next pass.
                if (int(waiting) > RawCapacity - m_rxRaw.size()) {
                    // Not read fast enough: the adapter is reopened.
                    m_lastStatus = FT_INSUFFICIENT_RESOURCES;
                } else {
                    buffer.resize(int(waiting));
                    uint32_t got = 0;
                    status = ftdiLibrary->FT_Read(handle, buffer.data(), waiting, &got);
                    if (status != FT_OK) {
                        m_lastStatus = int(status);
                    } else {
                        m_rxRaw.append(buffer.constData(), int(got));
                        if (got < waiting)
                            m_lastStatus = ShortTransfer;
                        readSome = got > 0;
                        // Wakes the module as soon as bytes are there instead of at its next poll.
                        if (readSome && m_rxWake)
                            m_rxWake->wakeAll();
                    }
                }
            }
            // With pollPasses at 50, the poll goes out on every 51st pass.
            if (m_lastStatus == 0 && ++pollCount > m_timing.pollPasses) {
                pollCount = 0;
                m_lastStatus = writeAll(handle, m_pollCommand);
            }
            // Status bit 0x80 is the one labelled BUS_ERROR below; pending lines are dropped each
            // pass while it lasts. After more than stuckPasses such passes in a row, the chip is
            // re-initialised.
            if (m_statusFlags & 0x80) {
                // Bus error: frames would not go out; a long one re-initialises.
                m_txLines.clear();
                if (++busErrorPasses > m_timing.stuckPasses)
                    reinitRequested = true;
            } else {
                busErrorPasses = 0;
            }
            // At most one line is written per pass, and only while CTS is on. CTS off for more
            // than stuckPasses passes with lines waiting requests a port reset.
            if (!m_txLines.isEmpty() && m_lastStatus == 0) {
                sendPending = true;
                uint32_t modem = 0;
                if (ftdiLibrary->FT_GetModemStatus(handle, &modem) == FT_OK && (modem & ctsBit)) {
                    ctsOffPasses = 0;
                    const int written = writeAll(handle, m_txLines.first());
                    if (written == 0)
                        m_txLines.removeFirst();
                    else
                        m_lastStatus = written;
                } else if (++ctsOffPasses > m_timing.stuckPasses) {
                    resetPending = true;
                    ctsOffPasses = 0;
                }
            }
        }
        // Woken with nothing to read or send, the thread yields before waiting again.
        if (!readSome && !sendPending && woken)
            QThread::yieldCurrentThread();
    }
    // A thread that ends on request sends the close command itself; stopDevice skips it only for a
    // terminated thread.
    closeDevice(false);
}

bool ZorCanDriverVSComFtdi::takeRx(int &count)
{
    count = 0;
    if (!m_deviceOpen)
        return false;
    QByteArray bytes;
    {
        std::lock_guard<std::recursive_mutex> locker(ftdiLock);
        // The swap leaves the thread appending to an empty array, and the parsing below runs
        // without holding the lock.
        bytes.swap(m_rxRaw);
    }
    m_rxCount = 0;
    quint32 flags = 0;
    m_protocol.feed(bytes, m_rxBank, Capacity, m_rxCount, flags);
    if (flags) {
        std::lock_guard<std::recursive_mutex> locker(ftdiLock);
        m_statusFlags |= flags;
    }
    if (m_rxCount > 0)
        m_txStamp.follow(m_rxBank[m_rxCount - 1].Timestamp);
    count = m_rxCount;
    return notFailed();
}

bool ZorCanDriverVSComFtdi::rxFrame(int index, QByteArray &record)
{
    if (index < 0 || index >= Capacity)
        return false;
    return ZorBabelFish::fromVscanToQbytearray(m_rxBank[index], record);
}

bool ZorCanDriverVSComFtdi::queueTx(QByteArray &record)
{
    if (!m_deviceOpen)
        return false;
    // The frame that finds the staging full first flushes the frames staged before it; if that
    // flush fails, this frame is refused.
    if (m_txCount >= Capacity && !flushTx(false))
        return false;
    if (!ZorBabelFish::fromQbytearrayToVscan(record, m_txStaging[m_txCount]))
        return false;
    m_txStamp.stampRecord(record);
    ++m_txCount;
    return notFailed();
}

bool ZorCanDriverVSComFtdi::flushTx(bool fromModule)
{
    // Returns false when nothing was staged or the chip is not open.
    if (!m_deviceOpen || m_txCount == 0)
        return false;
    // False when a frame was dropped (one the protocol cannot write, or a
    // full line list), as the other drivers report frames not sent.
    bool allQueued = true;
    {
        std::lock_guard<std::recursive_mutex> locker(ftdiLock);
        for (int i = 0; i < m_txCount; ++i) {
            const QByteArray line = ZorAsciiAdapterProtocol::frameCommand(m_txStaging[i], true);
            if (line.isEmpty()) {
                allQueued = false;
                continue;
            }
            // A line is appended while the list holds at most MaxTxLines lines, so the list can
            // reach MaxTxLines + 1; past that, frames are dropped and flagged.
            if (m_txLines.size() > MaxTxLines) {
                m_statusFlags |= StatusTxOverflow;
                allQueued = false;
            } else {
                m_txLines.append(line);
            }
        }
    }
    // Staging empties even when frames were dropped; they are not retried.
    m_txCount = 0;
    // The thread writes the lines at once instead of at its next pass.
    if (fromModule)
        m_rxEvent->set();
    return allQueued;
}

bool ZorCanDriverVSComFtdi::statusText(QString &text, int &statusBits)
{
    static const StatusBitText table[] = {
        {StatusDeviceReset, 0, "Device Reset"},
        {StatusTxOverflow, 0, "PC TX buffer overflow"},
        {StatusUsbError, 0, "USB Error"},
        {StatusDeviceError, 0, "Device Error"},
        {0x01, 0, "RX_FIFO_FULL"},
        {0x08, 0, "DATA_OVERRUN"},
        {0x20, 0, "ERR_PASSIVE"},
        {0x80, 0, "BUS_ERROR"},
        {0x04, 2, "ERR_WARNING"},
        {0x40, 3, "ARBIT_LOST"},
    };
    quint32 flags;
    {
        std::lock_guard<std::recursive_mutex> locker(ftdiLock);
        // Taking and clearing the flags under the lock reports each condition once.
        flags = m_statusFlags;
        m_statusFlags = 0;
    }
    text = statusBitsText(flags, m_debugLevel, table);
    // 0xFA9 covers 0x01, 0x08, 0x20, 0x80 and the bits 0x100 to 0x800; 0x04 and 0x40 alone do not
    // mark a traffic error.
    if (flags & 0xFA9)
        statusBits |= TrafficErrorSeen;
    // 0xA0 is 0x80 with 0x20, the two bits labelled BUS_ERROR and ERR_PASSIVE in the table.
    if (flags & 0xA0)
        statusBits |= TrafficBusPassive;
    if (!text.isEmpty())
        text = QStringLiteral("brenko CAN: %1").arg(text);
    return notFailed();
}

QString ZorCanDriverVSComFtdi::lastErrorText()
{
    // A stored text, such as a refused bit rate, wins over the chip status; a status of 0 gives an
    // empty text.
    if (!m_errorText.isEmpty())
        return m_errorText;
    int status;
    {
        std::lock_guard<std::recursive_mutex> locker(ftdiLock);
        status = m_lastStatus;
    }
    if (status == 0)
        return QString();
    if (status == NoReply)
        return translated("Device not responding. Try unplug/replug.");
    return translated("brenko USB-CAN error FTDI #%1").arg(status);
}

bool ZorCanDriverVSComFtdi::notFailed()
{
    std::lock_guard<std::recursive_mutex> locker(ftdiLock);
    // A chip being reopened by the thread still counts as not failed.
    return m_lastStatus == 0 || m_recovering;
}
