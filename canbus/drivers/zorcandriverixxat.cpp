/*
 * Drives an IXXAT adapter through the VCI library. open loads the library, checks the bit rate and
 * the VCI version, picks the device by its place in the enumeration, opens the channel and the
 * controller, starts the controller and then the wait thread. The thread only waits for receive
 * events and wakes rxWake. takeRx, in the caller's thread, peeks messages from the channel into
 * m_rxBank, and flushTx sends the frames queueTx staged, one by one. setVciError records each
 * result code and its text, and its return value lets the VCI calls be chained; close stops the
 * thread before it releases the handles and the library the thread uses.
 */
#include "zorcandriverixxat.h"

#include "vcilibrary.h"
#include "zorbabelfish.h"

#include <QCoreApplication>
#include <QWaitCondition>
#include <cstring>

namespace {

// Result codes the driver tests for or sets itself; every VCI call here means success by 0, as
// setVciError assumes.
const quint32 vciTimeout = 0xE001000Bu;
const quint32 vciRxQueueEmpty = 0xE0010012u;
const quint32 vciNotImplemented = 0xE0010002u;
const quint32 vciNotInitialized = 0xE0010010u;
const quint32 vciNoMoreItems = 0xE001000Fu;
const quint32 vciVersionNotSupported = 0xE001001Au;

// Each wait of the thread is this long, so stopThread's lock on m_waitMutex waits at most about
// this long, and a failing wait is followed by a sleep of the same length.
const quint32 waitEventMs = 20;
const quint32 sendTimeoutMs = 100;
const unsigned long stopWaitMs = 5000;
const quint8 controllerMode = VCI_OPMODE_STANDARD | VCI_OPMODE_EXTENDED;

QString translated(const char *text)
{
    // The context matches the one given to QT_TRANSLATE_NOOP in vciErrorText, so the marked texts
    // are found when translated here.
    return QCoreApplication::translate("ZorCanDriverIxxat", text);
}

} // namespace

ZorCanDriverIxxat::ZorCanDriverIxxat(QWaitCondition *rxWake)
    : m_rxWake(rxWake)
{
}

ZorCanDriverIxxat::~ZorCanDriverIxxat()
{
    // close does nothing unless the driver is open; stopThread then ends a thread that may still
    // run without an open driver.
    close();
    stopThread();
}

bool ZorCanDriverIxxat::bitRateRegisters(int bitRate, quint8 &btr0, quint8 &btr1)
{
    // An exact match only: 125000 gives 0x03 and 0x1C, while 125001 finds no entry and gives false
    // with both registers 0.
    static const struct { int rate; quint8 btr0, btr1; } table[] = {
        {10000, 0x31, 0x1C},  {20000, 0x18, 0x1C},  {50000, 0x09, 0x1C},
        {100000, 0x04, 0x1C}, {125000, 0x03, 0x1C}, {250000, 0x01, 0x1C},
        {500000, 0x00, 0x1C}, {800000, 0x00, 0x16}, {1000000, 0x00, 0x14},
    };
    for (const auto &entry : table) {
        if (entry.rate == bitRate) {
            btr0 = entry.btr0;
            btr1 = entry.btr1;
            return true;
        }
    }
    btr0 = btr1 = 0;
    return false;
}

QString ZorCanDriverIxxat::vciErrorText(quint32 code)
{
    static const char *const texts[] = {
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "Unexpected failure."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "Not implemented."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "Not enough storage is available to complete this operation."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "One or more parameters are invalid."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "The object does not support the requested interface."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "Invalid pointer."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "Invalid handle."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "Operation aborted."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "Unspecified error."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "Access is denied."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "This operation returned because the timeout period expired."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "The requested resource is in use."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "The data necessary to complete this operation is not yet available."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "No more data available."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "No more entries are available from an enumeration operation."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "The component is not initialized."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "An attempt was made to reinitialize an already initialized component."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "Receive queue empty."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "Transmit queue full."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "The data was too large to fit into the specified buffer."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "The component is not in a valid state to perform this request."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "The object already exists."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "Invalid index."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat",
                          "The end-of-file marker has been reached. There is no valid data in the file beyond this marker."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat", "Attempt to send a message to a disconnected communication port."),
        QT_TRANSLATE_NOOP("ZorCanDriverIxxat",
                          "Invalid flash firmware version or version not supported. Check driver version and/or update firmware."),
    };
    // The codes are consecutive from first, so first + 3 picks texts[3], "One or more parameters
    // are invalid."; 0, codes below first and codes past the table give "Unknown error.".
    const quint32 first = 0xE0010001u;
    if (code >= first && code < first + sizeof texts / sizeof texts[0])
        return translated(texts[code - first]);
    return translated("Unknown error.");
}

// Returns whether code means success, so open can chain the calls with ||. Code 0 clears the text;
// without a library only the code changes. The library's own text is used, and the table only when
// that text is empty.
bool ZorCanDriverIxxat::setVciError(quint32 code)
{
    m_lastErrorCode = code;
    if (code == 0) {
        m_lastError.clear();
        return true;
    }
    if (!m_vciLibrary)
        return false;
    char text[256] = {};
    if (m_vciLibrary->vciFormatError(code, text) == vciNotImplemented) {
        m_lastError = translated("Ixxat error");
    } else {
        // The last byte is forced to 0, so the conversion stops inside the buffer even when the
        // library fills all of it.
        text[sizeof text - 1] = 0;
        const QString libraryText = QString::fromLocal8Bit(text);
        m_lastError = translated("Ixxat error: %1").arg(libraryText.isEmpty() ? vciErrorText(code) : libraryText);
    }
    return false;
}

// Channel, then controller (reset before its close), then device; each handle is set to null, so a
// second call does nothing.
void ZorCanDriverIxxat::closeVciHandles()
{
    if (!m_vciLibrary)
        return;
    if (m_vciChannel) {
        m_vciLibrary->canChannelClose(m_vciChannel);
        m_vciChannel = nullptr;
    }
    if (m_vciControl) {
        m_vciLibrary->canControlReset(m_vciControl);
        m_vciLibrary->canControlClose(m_vciControl);
        m_vciControl = nullptr;
    }
    if (m_vciDevice) {
        m_vciLibrary->vciDeviceClose(m_vciDevice);
        m_vciDevice = nullptr;
    }
}

bool ZorCanDriverIxxat::open(const QString &portText, int bitRate, int debugLevel, int reserved,
                             int timestampMode)
{
    Q_UNUSED(debugLevel);
    Q_UNUSED(reserved);
    Q_UNUSED(timestampMode);
    // m_opening keeps notFailed true while m_ok is false, and flushTx refuses to send until open
    // has ended.
    m_opening = true;
    m_ok = false;
    m_deviceOpen = false;
    m_txCount = 0;
    m_txStamp.reset();
    m_statusFlags = 0;

    bool result = [&] {
        m_vciLibrary.reset(new VciLibrary(m_libraryFile));
        const bool usable = m_vciLibrary->loadResult() == 0;
        if (!usable)
            setVciError(vciNotInitialized);
        quint8 btr0, btr1;
        // The rate is checked before an unusable library ends the open, so an unsupported rate
        // gives the bit rate text even when the library could not be loaded.
        if (!bitRateRegisters(bitRate, btr0, btr1)) {
            setVciError(vciNotImplemented);
            m_lastError = translated("Ixxat error: Selected bitrate is not supported.");
            return false;
        }
        if (!usable)
            return false;
        if (!setVciError(m_vciLibrary->vciInitialize()))
            return false;
        quint32 major = 0, minor = 0;
        // Only a version query that succeeds can refuse the open; a failing query lets it go on.
        if (m_vciLibrary->vciGetVersion(major, minor) == 0 && major < 3) {
            m_lastErrorCode = vciVersionNotSupported;
            m_lastError = translated("Ixxat error: Invalid VCI version %1.%2").arg(major).arg(minor);
            return false;
        }

        // "ixxat:1" gives 1; "ixxat", with no second section, and a text that is not a number both
        // give 0, the first device.
        const int number = portText.section(QLatin1Char(':'), 1, 1).trimmed().toInt();
        VCI_HANDLE enumeration = nullptr;
        bool found = false;
        bool enumerated = setVciError(m_vciLibrary->vciEnumDeviceOpen(enumeration));
        VciDeviceInfo info = {};
        if (enumerated) {
            // Takes number + 1 steps; found holds only when the last step succeeded. With number 1
            // and one device, the second step fails and found stays false. The enumeration is
            // closed either way, and a failing close also fails the open.
            for (int i = 0; i <= number; ++i) {
                if (!setVciError(m_vciLibrary->vciEnumDeviceNext(enumeration, info)))
                    break;
                found = i == number;
            }
            enumerated = setVciError(m_vciLibrary->vciEnumDeviceClose(enumeration));
        }
        if (!enumerated || !found) {
            // With "ixxat:-1" the loop never runs and every call succeeds, so code 0 is replaced
            // here to keep lastErrorText from being empty.
            if (m_lastErrorCode == 0)
                m_lastErrorCode = vciNoMoreItems;
            m_lastError = translated("Ixxat error: could not open device #%1").arg(number);
            return false;
        }

        // The chain stops at the first failing call and keeps its code; the handles opened so far
        // are released by closeVciHandles below.
        if (!setVciError(m_vciLibrary->vciDeviceOpen(info.vciObjectId, m_vciDevice))
            || !setVciError(m_vciLibrary->canChannelOpen(m_vciDevice, 0, true, m_vciChannel))
            || !setVciError(m_vciLibrary->canChannelInitialize(m_vciChannel, 1025, 1, 513, 1))
            || !setVciError(m_vciLibrary->canChannelActivate(m_vciChannel, true))
            || !setVciError(m_vciLibrary->canControlOpen(m_vciDevice, 0, m_vciControl))
            || !setVciError(m_vciLibrary->canControlGetCaps(m_vciControl, m_vciCaps))
            || !setVciError(m_vciLibrary->canControlInitialize(m_vciControl, controllerMode, btr0, btr1))) {
            return false;
        }
        m_deviceOpen = setVciError(m_vciLibrary->canControlStart(m_vciControl, true));
        return m_deviceOpen;
    }();

    // A thread from an earlier open still running, its stop having timed out, refuses this open,
    // and the handles just opened are closed.
    if (result && isRunning())
        result = false; // the thread of an earlier open has not ended
    if (result) {
        // Both flags are reset before start, so the new thread does not see the stop of the
        // earlier one.
        m_stopRequested = false;
        m_threadDone = false;
        m_openTime.start();
        start(QThread::HighPriority);
        m_opening = false;
        m_ok = m_opened = true;
        return true;
    }
    closeVciHandles();
    m_deviceOpen = false;
    m_vciLibrary.reset();
    m_opening = false;
    // m_ok false makes failed() true, and lastErrorText gives the text recorded above.
    m_ok = m_opened = false;
    return false;
}

void ZorCanDriverIxxat::stopThread()
{
    if (!isRunning())
        return;
    // The thread tests the flag under m_waitMutex before each wait, so once this lock is taken it
    // can begin no further wait.
    m_stopRequested = true;
    {
        std::lock_guard<std::mutex> locker(m_waitMutex); // the thread ends its current wait first
    }
    joinReceiveThread(*this, stopWaitMs, m_threadDone);
}

void ZorCanDriverIxxat::close()
{
    if (!m_opened)
        return;
    // m_ok is set back to true, so a closed driver does not report failed; the handles are closed
    // only when the library had loaded.
    m_opened = false;
    stopThread();
    m_opening = false;
    m_ok = true;
    if (m_vciLibrary && m_vciLibrary->loadResult() == 0) {
        closeVciHandles();
        m_deviceOpen = false;
    }
    m_vciLibrary.reset();
}

void ZorCanDriverIxxat::run()
{
    while (!m_stopRequested) {
        quint32 result;
        {
            std::lock_guard<std::mutex> locker(m_waitMutex);
            if (m_stopRequested)
                break;
            result = m_vciLibrary->canChannelWaitRxEvent(m_vciChannel, waitEventMs);
        }
        // A timeout means nothing arrived: loop again without waking anyone. Every other result, a
        // failure included, wakes rxWake.
        if (result == vciTimeout)
            continue;
        if (m_rxWake)
            m_rxWake->wakeAll();
        // A failing wait returns at once: do not spin on it.
        if (result != 0)
            QThread::msleep(waitEventMs);
    }
    m_threadDone.store(true, std::memory_order_release);
}

bool ZorCanDriverIxxat::takeRx(int &count)
{
    count = 0;
    if (!m_deviceOpen)
        return false;
    // The lock is held while the whole queue is emptied.
    std::lock_guard<std::mutex> locker(m_rxMutex);
    int i = 0;
    VciCanMessage message;
    for (;;) {
        const quint32 result = m_vciLibrary->canChannelPeekMessage(m_vciChannel, message);
        // An empty queue ends the loop without touching the recorded error; any other failure is
        // recorded and also ends it.
        if (result == vciRxQueueEmpty || !setVciError(result))
            break;
        // Once the bank is full the loop keeps peeking, so the queue is drained and the rest is
        // lost.
        if (i == Capacity) {
            // The queue is still emptied; what does not fit is dropped.
            m_statusFlags |= StatusRxBankFull;
            continue;
        }
        // The low byte is the message type and bits 16 to 23 the flags, whose low four bits are
        // the length; a length above 8 skips the message.
        if ((message.info & 0xff) != VCI_MSGTYPE_DATA)
            continue;
        const quint32 flags = (message.info >> 16) & 0xff;
        const int size = int(flags & 0x0f);
        if (size > 8)
            continue;
        VSCAN_MSG &frame = m_rxBank[i];
        frame = VSCAN_MSG();
        frame.Id = message.id;
        frame.Size = quint8(size);
        std::memcpy(frame.Data, message.data, size_t(size));
        frame.Flags = quint8(((flags & VCI_MSGFLAG_EXTENDED) ? VSCAN_FLAGS_EXTENDED : 0)
                             | ((flags & VCI_MSGFLAG_REMOTE) ? VSCAN_FLAGS_REMOTE : 0));
        // With time 1000, tscDivisor 1 and clockFrequency 1000000 this gives 1 ms; the cast to 16
        // bits wraps every 65536 ms.
        if (m_vciCaps.clockFrequency != 0 && m_vciCaps.tscDivisor != 0) {
            const double ms = double(message.time) * double(m_vciCaps.tscDivisor)
                              / double(m_vciCaps.clockFrequency) * 1000.0;
            frame.Timestamp = quint16(quint64(ms));
        } else {
            // A controller that gives no clock: the driver's own time.
            frame.Timestamp = quint16(m_openTime.elapsed());
        }
        ++i;
    }
    if (i > 0)
        m_txStamp.follow(m_rxBank[i - 1].Timestamp);
    count = i;
    // True with count 0 as well while the driver has not failed.
    return notFailed();
}

bool ZorCanDriverIxxat::rxFrame(int index, QByteArray &record)
{
    if (index < 0 || index >= Capacity)
        return false;
    return ZorBabelFish::fromVscanToQbytearray(m_rxBank[index], record);
}

bool ZorCanDriverIxxat::queueTx(QByteArray &record)
{
    if (!m_deviceOpen)
        return false;
    // A full staging area is sent first; when that flush fails the new frame is refused too.
    if (m_txCount >= TxCapacity && !flushTx(false))
        return false;
    if (!ZorBabelFish::fromQbytearrayToVscan(record, m_txStaging[m_txCount]))
        return false;
    // The staged copy was made before this, so whatever stampRecord writes reaches only the
    // caller's record.
    m_txStamp.stampRecord(record);
    ++m_txCount;
    return notFailed();
}

bool ZorCanDriverIxxat::flushTx(bool fromModule)
{
    Q_UNUSED(fromModule);
    // fromModule makes no difference here.
    if (!m_deviceOpen || m_opening)
        return false;
    bool result = true;
    for (int i = 0; i < m_txCount && result; ++i) {
        const VSCAN_MSG &frame = m_txStaging[i];
        VciCanMessage message = {};
        message.time = frame.Timestamp;
        message.id = frame.Id;
        // A size of 12 sends 8 bytes; the flags go into bits 16 to 23, the layout takeRx reads.
        const quint8 size = qMin<quint8>(frame.Size, 8);
        const quint32 flags = size | ((frame.Flags & VSCAN_FLAGS_REMOTE) ? VCI_MSGFLAG_REMOTE : 0)
                              | ((frame.Flags & VSCAN_FLAGS_EXTENDED) ? VCI_MSGFLAG_EXTENDED : 0);
        message.info = VCI_MSGTYPE_DATA | (flags << 16);
        std::memcpy(message.data, frame.Data, size);
        const quint32 sent = m_vciLibrary->canChannelSendMessage(m_vciChannel, sendTimeoutMs, message);
        // A timeout fails the flush without changing the recorded error; any other failure is
        // recorded, and a false result ends the loop.
        if (sent == vciTimeout)
            result = false;
        else if (sent != 0)
            result = setVciError(sent);
    }
    // Frames not sent are dropped; the result says so.
    m_txCount = 0;
    return result;
}

bool ZorCanDriverIxxat::statusText(QString &text, int &statusBits)
{
    Q_UNUSED(statusBits);
    text.clear();
    // The flags are dropped without being reported, and statusBits is left as the caller passed
    // it.
    m_statusFlags = 0;
    return notFailed();
}

QString ZorCanDriverIxxat::lastErrorText()
{
    // Empty whenever the last recorded code was 0, so a successful call after a failure hides the
    // old text.
    return m_lastErrorCode != 0 ? m_lastError : QString();
}
