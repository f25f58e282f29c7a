/*
 * Builds the opening command lines of the adapter from the bit rate and hands them to the shared
 * HID channel code, which sends them and runs the receive side. After each receive, the base calls
 * afterReceive. That keeps the transmit stamp clock following the time stamp of the last received
 * frame. It also sends the status poll at most once per poll interval while the device is open,
 * not lost and accepting.
 */
#include "zorcandrivervedozovo.h"

#include <QCoreApplication>

namespace {

// Only the product id is set; every other field of the kind keeps its default.
ZorCanDriverHidBase::Kind vedozovoKind()
{
    ZorCanDriverHidBase::Kind kind;
    kind.productIds = {ZorCanDriverVedozovo::ProductId};
    return kind;
}

} // namespace

ZorCanDriverVedozovo::ZorCanDriverVedozovo(QWaitCondition *rxWake, ZorHidApi *hid)
    : ZorCanDriverHidBase(rxWake, hid, vedozovoKind())
{
    // Starts from the base timing and changes only the initial read time and the pause after the
    // opening commands.
    Timing t = timing();
    t.initReadMs = 50;
    t.initPauseMs = 100;
    setTiming(t);
}

ZorCanDriverVedozovo::~ZorCanDriverVedozovo()
{
    close();
}

bool ZorCanDriverVedozovo::open(const QString &portText, int bitRate, int debugLevel, int reserved,
                                int timestampMode)
{
    Q_UNUSED(portText);
    Q_UNUSED(reserved);
    Q_UNUSED(timestampMode);
    // The stamp clock and the poll timer restart on every open, so a reopen carries nothing from
    // the previous connection.
    m_txStamp.reset();
    m_pollTimer.start();
    m_pollCommand = ZorAsciiAdapterProtocol::statusCommand();
    // For a bit-rate code of 6 the bytes sent are "C\rS6\rO\r".
    const QByteArray commands = QByteArrayLiteral("C\r") + QByteArray("S")
                                + QByteArray::number(bitRateCode(bitRate)) + '\r' + QByteArrayLiteral("O\r");
    return openChannel(bitRate, debugLevel, commands);
}

QString ZorCanDriverVedozovo::lastErrorText()
{
    // A stored text, such as a refused bit rate, comes before the generic USB error, which is
    // given only while the driver is not ok.
    if (!m_errorText.isEmpty())
        return m_errorText;
    if (!m_ok)
        return QCoreApplication::translate("ZorCanDriverVedozovo", "USB Error");
    return QString();
}

bool ZorCanDriverVedozovo::transmitStamp(quint16 &stamp)
{
    return m_txStamp.stamp(stamp);
}

void ZorCanDriverVedozovo::afterReceive()
{
    if (m_rxCount > 0)
        m_txStamp.follow(m_rxBank[m_rxCount - 1].Timestamp);
    // The poll needs an open, not lost device that accepts data, and more than pollMs since the
    // last poll; sending it restarts the timer.
    if (m_deviceOpen && !m_deviceLost && m_xonOn && m_pollTimer.elapsed() > m_timing.pollMs) {
        m_pollTimer.start();
        comWrite(m_pollCommand);
    }
}
