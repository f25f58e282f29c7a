/*
 * Shared base for adapters that speak a text line protocol over USB HID reports. openChannel
 * checks the bit rate; comInitDevice then opens the first matching product id, sends the init
 * commands one at a time with reads between them, and starts a receive thread. The thread reads
 * reports under m_hidMutex, turns BEL, XON and XOFF into CR, tracks flow control, and appends the
 * text to m_rxText. takeRx swaps that text out and parses it into m_rxBank, and reopens a lost
 * device at most once per reconnect interval. queueTx stages outgoing frames, and flushTx writes
 * them as commands while the adapter allows sending.
 */
#include "zorcandriverhidbase.h"

#include <QWaitCondition>
#include <cstring>

namespace {

// Reads of the drain before a command, and of the wait for a "V" reply.
const int maxInitReads = 100;
// Byte 1 of each written report; the text length follows it.
const quint8 reportMarker = 0x01;
// Unused report bytes are filled with spaces.
const quint8 padding = 0x20;

// Builds space-separated hex text, used only for trace output.
QString hexBytes(const quint8 *bytes, int count)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), count).toHex(' '));
}

} // namespace

ZorCanDriverHidBase::ZorCanDriverHidBase(QWaitCondition *rxWake, ZorHidApi *hid, const Kind &kind)
    : m_hid(hid ? hid : ZorHidApi::system()), m_kind(kind), m_rxWake(rxWake)
{
    // BEL, XON and XOFF are turned into CR by the receive thread; the
    // parser sees plain lines with echoes.
    m_protocol.setAcceptEchoes(true);
    // The parser raises this bit when frames do not fit the receive bank.
    m_protocol.setOverflowBit(StatusRxBankFull);
}

ZorCanDriverHidBase::~ZorCanDriverHidBase()
{
    // The derived destructor has closed; a device left open (a failed close)
    // is closed without the close command.
    comCloseDevice(true);
}

bool ZorCanDriverHidBase::openChannel(int bitRate, int debugLevel, const QByteArray &initCommands)
{
    // Any earlier session is closed, then the parser, counters and flags start empty.
    close();
    resetChannel();
    m_debugLevel = debugLevel;
    m_errorText.clear();
    m_closeCommand = ZorAsciiAdapterProtocol::closeCommand();
    bool result = false;
    // A rate with no code fails the open without touching the device.
    if (bitRateCode(bitRate) < 0) {
        // Refused rather than run the bus at another rate than asked for.
        m_errorText = ZorAsciiAdapterProtocol::unsupportedBitRateText(bitRate);
    } else {
        m_initCommands = initCommands;
        result = comInitDevice();
    }
    // Started even on failure, so stamps count from the latest attempt.
    m_openTime.start();
    m_deviceLost = false;
    m_ok = result;
    m_opened = result;
    return result;
}

void ZorCanDriverHidBase::closeChannel()
{
    if (!m_opened)
        return;
    m_opened = false;
    comCloseDevice(false);
    m_deviceLost = false;
    m_ok = true;
}

void ZorCanDriverHidBase::resetChannel()
{
    {
        std::lock_guard<std::mutex> locker(m_rxMutex);
        m_rxText.clear();
    }
    m_protocol.reset();
    m_xonOn = true;
    m_rxCount = m_txCount = 0;
    m_statusFlags = 0;
}

bool ZorCanDriverHidBase::comInitDevice()
{
    trace(QStringLiteral("comInitDevice()"));
    m_firmwareVersion.clear();
    m_hidDevice = nullptr;
    // Product ids are tried in their listed order, and the first that opens is used.
    for (quint16 productId : m_kind.productIds) {
        m_hidDevice = m_hid->open(VendorId, productId);
        if (m_hidDevice)
            break;
    }
    if (!m_hidDevice) {
        m_deviceOpen = false;
        return false;
    }
    m_hid->setNonblocking(m_hidDevice, 1);

    bool result = true;
    QByteArray text;
    // Commands are split at CR and each is sent with its own CR; e.g. "A<CR>B<CR>" sends A and
    // then B, and the empty piece after the last CR is skipped.
    const QList<QByteArray> commands = m_initCommands.split(ZorAsciiAdapterProtocol::CR);
    for (const QByteArray &command : commands) {
        if (command.isEmpty())
            continue;
        // Once a write fails, the remaining commands are not sent.
        if (!result)
            break;
        if (m_kind.drainBeforeCommand) {
            // Drains by reading up to 100 times, stopping at the first read that brings no text.
            for (int i = 0; i < maxInitReads && comRead(text, m_timing.initReadMs); ++i) {
            }
        } else {
            comRead(text, m_timing.initReadMs);
        }
        result = comWrite(command + ZorAsciiAdapterProtocol::CR);
        // After V, replies are read until one starts with V. The text after it, less a trailing
        // CR, gives the firmware version, and only the first such reply is used.
        if (command == "V") {
            for (int i = 0; i < maxInitReads; ++i) {
                if (!comRead(text, m_timing.initReadMs))
                    break;
                if (text.startsWith('V')) {
                    QString version = QString::fromLatin1(text.mid(1));
                    if (version.endsWith(QLatin1Char('\r')))
                        version.chop(1);
                    if (m_firmwareVersion.isEmpty())
                        m_firmwareVersion = versionFromReply(version);
                    break;
                }
            }
        } else {
            comRead(text, m_timing.initReadMs);
        }
        QThread::msleep(ulong(m_timing.initPauseMs));
    }
    if (!result) {
        // Set so that comCloseDevice goes on to close the handle; afterFailure skips the close
        // command.
        m_deviceOpen = true;
        comCloseDevice(true);
        return false;
    }
    if (isRunning()) {
        trace(QStringLiteral("could not start worker thread. Already running."));
        result = false;
    } else {
        m_stopRequested = false;
        m_threadDone = false;
        trace(QStringLiteral("starting worker thread"));
        // The thread is started only after the init commands, so those reads do not compete with
        // it.
        start(QThread::TimeCriticalPriority);
    }
    m_deviceOpen = result;
    return result;
}

void ZorCanDriverHidBase::comCloseDevice(bool afterFailure)
{
    if (!m_deviceOpen)
        return;
    m_deviceOpen = false;
    trace(QStringLiteral("comCloseDevice()"));
    // On a normal close, the close command goes out between two short reads; after a failure, only
    // the thread and the handle are dealt with.
    if (!afterFailure) {
        QByteArray text;
        comRead(text, 20);
        comWrite(m_closeCommand);
        comRead(text, 50);
    }
    if (isRunning()) {
        m_stopRequested = true;
        {
            // The thread sees the request after its current read.
            std::lock_guard<std::mutex> locker(m_hidMutex);
        }
        joinReceiveThread(*this, ulong(m_timing.stopWaitMs), m_threadDone);
        trace(QStringLiteral("worker thread terminated"));
    }
    if (m_hidDevice)
        m_hid->close(m_hidDevice);
    m_hidDevice = nullptr;
}

bool ZorCanDriverHidBase::comWrite(const QByteArray &text)
{
    trace(QStringLiteral("TX: ") + QString::fromLatin1(text));
    if (!m_hidDevice)
        return false;
    quint8 report[ReportSize];
    // The text is cut into pieces of ReportTextSize, one report each: byte 0 is zero, then the
    // marker, the piece length, the text and space padding. E.g. ReportTextSize+1 bytes make two
    // reports, the second carrying 1 byte.
    for (int at = 0; at < text.size(); at += ReportTextSize) {
        const int n = qMin(ReportTextSize, text.size() - at);
        std::memset(report, padding, sizeof report);
        report[0] = 0;
        report[1] = reportMarker;
        report[2] = quint8(n);
        std::memcpy(report + 3, text.constData() + at, size_t(n));
        // A short or failed write stops the rest of the text and fails the call.
        if (m_hid->write(m_hidDevice, report, sizeof report) != ReportSize)
            return false;
    }
    return true;
}

bool ZorCanDriverHidBase::comRead(QByteArray &text, int timeoutMs)
{
    text.clear();
    if (!m_hidDevice)
        return false;
    quint8 buffer[ReportSize];
    const int got = m_hid->readTimeout(m_hidDevice, buffer, sizeof buffer, timeoutMs);
    // A negative read marks the device lost and the driver failed; takeRx then tries to reopen it.
    if (got < 0) {
        m_deviceLost = true;
        m_ok = false;
        return false;
    }
    if (got >= 1)
        trace(QStringLiteral("hid raw frame: ") + hexBytes(buffer, got));
    // Reports of 1 to 3 bytes carry no text and are only traced.
    if (got >= 1 && got <= 3) {
        trace(QStringLiteral("HID ERROR: no brenko CAN payload"));
    } else if (got >= 4) {
        // A 65-byte read still carries the report id in front.
        const quint8 *report = got == ReportSize ? buffer + 1 : buffer;
        const int size = got == ReportSize ? ReportSize - 1 : got;
        // Byte 1 of the report is the text length, which must fit after the two header bytes; e.g.
        // a 65-byte read leaves 64, so up to 62 characters.
        const int n = report[1];
        if (n > size - 2) {
            m_statusFlags |= StatusPacketError;
            trace(QStringLiteral("HID ERROR: wrong packet size"));
        } else {
            for (int i = 0; i < n; ++i) {
                const quint8 c = report[2 + i];
                // With asciiOnly, bytes 0 and 128 to 255 are dropped.
                if (!m_kind.asciiOnly || (c >= 1 && c <= 127))
                    text.append(char(c));
            }
        }
    }
    if (!text.isEmpty())
        trace(QStringLiteral("RX: ") + QString::fromLatin1(text));
    return !text.isEmpty();
}

void ZorCanDriverHidBase::run()
{
    QByteArray text;
    while (!m_stopRequested) {
        bool lost;
        {
            std::lock_guard<std::mutex> locker(m_hidMutex);
            // Checked again under the lock, so a stop requested while waiting for the lock ends
            // the loop without another read.
            if (m_stopRequested)
                break;
            comRead(text, m_timing.receiveReadMs);
            lost = m_deviceLost;
        }
        if (text.isEmpty()) {
            // A gone device fails every read at once: do not spin on it.
            if (lost)
                QThread::msleep(ulong(m_timing.receiveReadMs));
            continue;
        }
        if (text.contains(ZorAsciiAdapterProtocol::BEL)) {
            m_statusFlags |= StatusCommandError;
            text.replace(ZorAsciiAdapterProtocol::BEL, ZorAsciiAdapterProtocol::CR);
        }
        const int xoff = text.lastIndexOf(ZorAsciiAdapterProtocol::XOFF);
        const int xon = text.lastIndexOf(ZorAsciiAdapterProtocol::XON);
        if (xoff >= 0 || xon >= 0) {
            // The later of the last XON and the last XOFF wins; e.g. XOFF then XON in one read
            // leaves sending allowed.
            m_xonOn = xon > xoff;
            trace(xon > xoff ? QStringLiteral("XON") : QStringLiteral("XOFF"));
            text.replace(ZorAsciiAdapterProtocol::XOFF, ZorAsciiAdapterProtocol::CR);
            text.replace(ZorAsciiAdapterProtocol::XON, ZorAsciiAdapterProtocol::CR);
        }
        std::lock_guard<std::mutex> locker(m_rxMutex);
        // The text is appended under m_rxMutex because takeRx swaps it out from another thread.
        m_rxText.append(text);
        if (m_rxWake)
            m_rxWake->wakeAll();
    }
    m_threadDone.store(true, std::memory_order_release);
}

bool ZorCanDriverHidBase::takeRx(int &count)
{
    count = 0;
    if (m_deviceLost) {
        m_statusFlags |= StatusUsbError;
        // While the device is lost, each call raises StatusUsbError and count stays 0. A reopen is
        // tried on the first call, or once more than reconnectMs has passed since the last try.
        if (m_reconnectTimer.isValid() && m_reconnectTimer.elapsed() <= m_timing.reconnectMs)
            return false;
        comCloseDevice(true);
        // The reopen reuses the init commands kept from openChannel.
        const bool result = comInitDevice();
        m_reconnectTimer.start();
        if (result) {
            m_ok = true;
            m_deviceLost = false;
        }
        return result;
    }
    if (!m_deviceOpen)
        return false;

    // The previous batch is overwritten; rxFrame reads only the frames of this call.
    m_rxCount = 0;
    QByteArray text;
    {
        std::lock_guard<std::mutex> locker(m_rxMutex);
        text.swap(m_rxText);
    }
    // Parsing also runs with no new text when the parser still holds a complete line from an
    // earlier call.
    if (!text.isEmpty() || m_protocol.hasCompleteLine()) {
        // Empty lines (a bare CR, or a flow-control character turned into
        // CR) are skipped: the frames after them in the same text count.
        quint32 flags = 0;
        m_protocol.feed(text, m_rxBank, Capacity, m_rxCount, flags);
        m_statusFlags |= flags;
        // Frames without their own stamp get the milliseconds since open, cut to 16 bits, or 0
        // when the kind does not stamp from open time.
        const quint16 sinceOpen = quint16(m_openTime.isValid() ? m_openTime.elapsed() : 0);
        for (int i = 0; i < m_rxCount; ++i) {
            VSCAN_MSG &frame = m_rxBank[i];
            if (!(frame.Flags & VSCAN_FLAGS_TIMESTAMP))
                frame.Timestamp = m_kind.stampFromOpenTime ? sinceOpen : 0;
        }
    }
    afterReceive();
    count = m_rxCount;
    return notFailed();
}

bool ZorCanDriverHidBase::rxFrame(int index, QByteArray &record)
{
    if (index < 0 || index >= Capacity)
        return false;
    return ZorBabelFish::fromVscanToQbytearray(m_rxBank[index], record);
}

bool ZorCanDriverHidBase::transmitStamp(quint16 &stamp)
{
    stamp = quint16(m_openTime.isValid() ? m_openTime.elapsed() : 0);
    return true;
}

bool ZorCanDriverHidBase::queueTx(QByteArray &record)
{
    if (!m_deviceOpen)
        return false;
    // A full staging area is flushed first; if that writes nothing, as while XOFF holds, the frame
    // is refused with StatusTxOverflow.
    if (m_txCount >= Capacity && !flushTx(false)) {
        m_statusFlags |= StatusTxOverflow;
        return false;
    }
    if (!ZorBabelFish::fromQbytearrayToVscan(record, m_txStaging[m_txCount]))
        return false;
    ++m_txCount;
    quint16 stamp = 0;
    // The record gets the stamp from transmitStamp, which here is the milliseconds since open.
    if (transmitStamp(stamp))
        ZorBabelFish::setQbytearrayTimestamp(record, stamp);
    return notFailed();
}

bool ZorCanDriverHidBase::flushTx(bool fromModule)
{
    Q_UNUSED(fromModule);
    // Nothing is sent while the adapter has sent XOFF or the device is lost; frames stay staged
    // for a later flush.
    if (!m_deviceOpen || !m_xonOn || m_deviceLost || m_txCount == 0)
        return false;
    QByteArray text;
    // Room for about 30 characters per frame command.
    text.reserve(m_txCount * 30);
    for (int i = 0; i < m_txCount; ++i)
        ZorAsciiAdapterProtocol::appendFrameCommand(text, m_txStaging[i]);
    // Staging is emptied before the write, so frames of a failed write are not retried.
    m_txCount = 0;
    return comWrite(text);
}

bool ZorCanDriverHidBase::statusText(QString &text, int &statusBits)
{
    static const StatusBitText table[] = {
        {StatusUsbError, 0, "USB Error"},
        {StatusCommandError, 0, "BEL received (Command error)"},
        {StatusTxOverflow, 0, "PC TX buffer overflow"},
        {StatusPacketError, 0, "HID RX packet error"},
        {0x10, 0, "transmitter or receiver in error state"},
        {0x20, 0, "receiver in error state"},
        {0x40, 0, "transmitter in error state"},
        {0x80, 0, "receiver in error state bus passive"},
        {0x04, 2, "CAN Timer overflow"},
        {0x08, 3, "mode change"},
        {0x02, 3, "rx buffer interrupt"},
        {0x01, 3, "rx buffer interrupt"},
    };
    // exchange reads and clears the flags in one step, so flags raised meanwhile wait for the next
    // call.
    const quint32 flags = m_statusFlags.exchange(0);
    text = statusBitsText(flags, m_debugLevel, table);
    // Driver-level flags and the 0xF0 error-state bits count as traffic errors; 0x01 to 0x08 do
    // not.
    if (flags & (StatusUsbError | StatusCommandError | StatusTxOverflow | StatusPacketError | 0xF0))
        statusBits |= TrafficErrorSeen;
    if (!text.isEmpty())
        text = QStringLiteral("HID CAN status: %1").arg(text);
    return notFailed();
}
