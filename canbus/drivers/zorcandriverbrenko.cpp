/*
 * Adapts the HID base driver to this adapter. It supplies the HID settings and builds the open
 * command sequence. It also checks whether an adapter is plugged in or its application answers,
 * and compares firmware versions for the update steps. comTryOpen only opens and closes the
 * device. comCheckApplication and the update steps set the base's m_initCommands and
 * m_closeCommand before each comInitDevice, since the base uses whatever those hold.
 */
#include "zorcandriverbrenko.h"

#include "ubllibrary.h"
#include "zordebuglog.h"

#include <QSettings>

namespace {

// The product ids are the two application ids; the bootloader id is deliberately not among them.
ZorCanDriverHidBase::Kind brenkoKind()
{
    ZorCanDriverHidBase::Kind kind;
    kind.productIds = {ZorCanDriverBrenko::ProductId, ZorCanDriverBrenko::SecondProductId};
    kind.drainBeforeCommand = true;
    kind.asciiOnly = true;
    kind.stampFromOpenTime = true;
    return kind;
}

} // namespace

ZorCanDriverBrenko::ZorCanDriverBrenko(QWaitCondition *rxWake, ZorHidApi *hid)
    : ZorCanDriverHidBase(rxWake, hid, brenkoKind()),
      m_bootloaderPath(QStringLiteral("Drivers/brenko/brenko_pic32_ubl"))
{
    // Read once per construction; below 3, m_debugLog stays empty and trace writes nothing.
    if (QSettings().value(QStringLiteral("DebugMode")).toInt() > 2) {
        m_debugLog.reset(new ZorDebugLog);
        m_debugLog->open(QStringLiteral("candriverbrenko"));
    }
}

ZorCanDriverBrenko::~ZorCanDriverBrenko()
{
    // close first ends any update and sends the close command while the channel is still up.
    close();
    // The receive thread may trace until the base has stopped it.
    comCloseDevice(true);
    m_debugLog.reset();
}

void ZorCanDriverBrenko::trace(const QString &text)
{
    if (m_debugLog)
        m_debugLog->write(text);
}

bool ZorCanDriverBrenko::open(const QString &portText, int bitRate, int debugLevel, int reserved,
                              int timestampMode)
{
    Q_UNUSED(portText);
    Q_UNUSED(reserved);
    // Example: 500000 bit/s with time-stamp mode 1 gives "C\rV\rS6\rZ1\rO\rV\r".
    const int code = bitRateCode(bitRate);
    const QByteArray commands = QByteArrayLiteral("C\rV\r")
                                + QByteArray("S") + QByteArray::number(code) + '\r'
                                + QByteArray("Z") + QByteArray::number(timestampMode) + '\r'
                                + QByteArrayLiteral("O\rV\r");
    return openChannel(bitRate, debugLevel, commands);
}

void ZorCanDriverBrenko::close()
{
    abortFirmwareUpdate();
    closeChannel();
}

QString ZorCanDriverBrenko::lastErrorText()
{
    // Progress 0 (none) and 100 (done) fall through; any other value, -1 included, makes the
    // update's text win.
    if (m_updateProgress != 0 && m_updateProgress != 100)
        return m_updateText;
    if (!m_errorText.isEmpty())
        return m_errorText;
    return m_hidDevice ? m_hid->error(m_hidDevice) : QString();
}

bool ZorCanDriverBrenko::comTryOpen()
{
    // The device is opened only to test presence and is closed at once.
    ZorHidApi::Device device = m_hid->open(VendorId, ProductId);
    if (!device)
        device = m_hid->open(VendorId, SecondProductId);
    if (device)
        m_hid->close(device);
    trace(QStringLiteral("comTryOpen() = %1").arg(device ? 1 : 0));
    return device != nullptr;
}

bool ZorCanDriverBrenko::comCheckApplication()
{
    // Sends only "O" and "V", whose reply renews the version, and clears the close command before
    // the device is closed again.
    m_initCommands = QByteArrayLiteral("O\rV\r");
    m_closeCommand.clear();
    const bool result = comInitDevice();
    comCloseDevice(false);
    return result;
}

QString ZorCanDriverBrenko::normalizeVersion(const QString &text)
{
    QString version = text.toLower().trimmed();
    for (const char *noise : {"kelvatro", "v", "-", "_", " ", ".hex"})
        version.remove(QLatin1String(noise));
    return version.trimmed();
}

int ZorCanDriverBrenko::versionPart(const QString &text, int n)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    // Missing or empty parts give -1 and non-numeric parts give 0: "1..3" has part 1 = -1, while
    // "1.x" has part 1 = 0.
    if (n < 0 || n >= parts.size())
        return -1;
    const QString part = parts.at(n).trimmed();
    if (part.isEmpty())
        return -1;
    bool ok = false;
    const int value = part.toInt(&ok, 10);
    return ok ? value : 0;
}

bool ZorCanDriverBrenko::firmwareUpdateNeeded(const QString &targetVersion)
{
    if (targetVersion.contains(QLatin1String("noupdate"), Qt::CaseInsensitive))
        return false;
    const QString target = normalizeVersion(targetVersion);
    int c[4], t[4];
    for (int i = 0; i < 4; ++i) {
        c[i] = versionPart(m_firmwareVersion, i);
        t[i] = versionPart(target, i);
    }
    // A target without a major part counts as major 1.
    if (t[0] == -1)
        t[0] = 1;
    if (c[0] == -1 || c[0] != t[0])
        return true;
    if (t[1] != -1 && t[2] != -1 && t[3] != -1)
        return !(c[1] == t[1] && c[2] == t[2] && c[3] == t[3]);
    // For a partial target ("1", "1.2") the picked file decides; with no file there is no update.
    // QVector comparison is lexicographic, so {2,0,3} < {2,1,0}.
    QString path, fileVersion;
    if (findFirmwareFile(targetVersion, path, fileVersion) != 0)
        return false;
    const QVector<int> current{c[1], c[2], c[3]};
    const QVector<int> file{versionPart(fileVersion, 1), versionPart(fileVersion, 2),
                            versionPart(fileVersion, 3)};
    return current < file;
}
