/*
 * Sets up one CAN interface module: default properties, its registration with ZorEnabledDrives,
 * and the checks applied to property edits. The scan timing and the driver factory are read and
 * written only under settingsMutex, so they can be set while another thread reads them.
 * createDriver uses the installed factory and falls back to ZorCanDriverFactory::create.
 */
#include "zormodcaninterface.h"

#include "zorbabelfish.h"
#include "zorcandriverbuslink.h"
#include "zorenableddrives.h"
#include "zormodcaninterfacestates.h"

#include <QSet>

namespace {

const quint32 lowestBitRate = 20000;
const quint32 highestBitRate = 1000000;

// "Baudrate": "scan", "scan_passive" or a bit rate written short ("500K").
bool normaliseBitRate(QString &value)
{
    const QString lower = value.trimmed().toLower();
    // "scan_passive" has to be tested before "scan", which is part of it; in the other order every
    // passive scan would be stored as "scan". Any text that contains either word counts.
    if (lower.contains(QLatin1String("scan_passive"))) {
        value = QStringLiteral("scan_passive");
        return true;
    }
    if (lower.contains(QLatin1String("scan"))) {
        value = QStringLiteral("scan");
        return true;
    }
    bool ok = false;
    quint32 rate = ZorBabelFish::fromSuffixedStrToNumber(value, &ok);
    bool result = ok;
    // A text that is no number stores rate 0. A rate out of range is clamped, so "10K" is stored
    // as 20000 in short form; both cases return false.
    if (!ok) {
        rate = 0;
    } else if (rate < lowestBitRate) {
        rate = lowestBitRate;
        result = false;
    } else if (rate > highestBitRate) {
        rate = highestBitRate;
        result = false;
    }
    value = ZorBabelFish::fromNumberToSuffixedStr(rate);
    return result;
}

// "ScanBaudList": bit rates in bit/s, in their first order, doubles and
// parts that are no bit rate dropped.
bool normaliseScanList(QString &value)
{
    QStringList rates;
    QSet<quint32> seen;
    bool allRead = true;
    for (const QString &part : value.split(QLatin1Char(','))) {
        bool ok = false;
        const quint32 rate = ZorBabelFish::fromSuffixedStrToNumber(part, &ok);
        // Unreadable or zero parts are dropped and make the result false. Duplicates are dropped
        // without changing the result, so "500000,500000" returns true.
        if (!ok || rate == 0) {
            allRead = false;
            continue;
        }
        if (seen.contains(rate))
            continue;
        seen.insert(rate);
        rates << QString::number(rate);
    }
    value = rates.join(QLatin1Char(','));
    return allRead;
}

} // namespace

ZorModCanInterface::ZorModCanInterface(QObject *parent)
    : ZorModule(parent)
{
    addProperties();
    // The drive modules on it learn from it whether their bus is reached.
    ZorEnabledDrives::addInterface(this);
}

ZorModCanInterface::ZorModCanInterface(const QString &label, const QString &type, QObject *parent)
    : ZorModule(parent)
{
    // The identity is set before the properties are added, so the type is already known when
    // addProperties runs.
    setIdentity(label, type, QString());
    addProperties();
    ZorEnabledDrives::addInterface(this);
}

ZorModCanInterface::~ZorModCanInterface()
{
    // The thread must have ended before the settings it reads go away.
    stop();
    ZorEnabledDrives::removeInterface(this);
}

void ZorModCanInterface::addProperties()
{
    setProperty(QStringLiteral("Port"), QStringLiteral("(first found)"));
    setProperty(QStringLiteral("Baudrate"), QStringLiteral("scan"));
    setProperty(QStringLiteral("DebugMode"), QStringLiteral("0"));
    setProperty(QStringLiteral("TimestampMode"), QStringLiteral("1"));
    setProperty(QStringLiteral("ScanBaudList"),
                QStringLiteral("1000000,500000,250000,125000,100000,50000,20000"));
    // Ten name/sequence pairs with keys 0..9; the visible texts count from 1.
    for (int n = 0; n < 10; ++n) {
        setProperty(QStringLiteral("SendSeqName%1").arg(n), tr("My Sequence %1").arg(n + 1));
        setProperty(QStringLiteral("SendSequence%1").arg(n),
                    tr("; TODO: Add your CAN program no. %1 here").arg(n + 1));
    }
}

QStringList ZorModCanInterface::typeKeys()
{
    return {QStringLiteral("canusb"), QStringLiteral("kelvatro")};
}

QStringList ZorModCanInterface::interfaceTypes()
{
    QStringList types = {QStringLiteral("vedozovo"), QStringLiteral("brenko"),
                         QStringLiteral("zazevavi"), QStringLiteral("vscom"),
                         QStringLiteral("net"),      QStringLiteral("ixxat")};
    types += ZorCanDriverBuslink::adapterKeys();
    return types;
}

bool ZorModCanInterface::propertyChanged(const QString &key, QString &value)
{
    if (key == QLatin1String("Port")) {
        // An empty port is replaced by the default, and false tells the caller that the value was
        // corrected.
        if (value.isEmpty()) {
            value = QStringLiteral("(first found)");
            return false;
        }
        return true;
    }
    if (key == QLatin1String("Baudrate"))
        return normaliseBitRate(value);
    if (key == QLatin1String("ScanBaudList"))
        return normaliseScanList(value);
    return true;
}

bool ZorModCanInterface::takesBitRate(const QString &text, QString &value, QString &refusal)
{
    value = text;
    if (normaliseBitRate(value))
        return true;
    // Quotes at most 80 characters of the trimmed input. `value` then holds the corrected text,
    // but the false result means it is not stored.
    refusal = tr("\"%1\" is no bit rate from 20K to 1M (nor \"scan\"); the bit rate is left as it was.")
                  .arg(text.trimmed().left(80));
    return false;
}

Macho::StateRef ZorModCanInterface::rootStateRef() const
{
    return CanUsbStates::Root::makeStateRef();
}

bool ZorModCanInterface::isKelvatro() const
{
    return type() == QLatin1String("kelvatro");
}

void ZorModCanInterface::setScanTiming(const ScanTiming &timing)
{
    std::lock_guard<std::mutex> locker(settingsMutex);
    m_scanTiming = timing;
}

ZorModCanInterface::ScanTiming ZorModCanInterface::scanTiming() const
{
    std::lock_guard<std::mutex> locker(settingsMutex);
    return m_scanTiming;
}

void ZorModCanInterface::setDriverFactory(const DriverFactory &factory)
{
    std::lock_guard<std::mutex> locker(settingsMutex);
    m_driverFactory = factory;
}

ZorAbstractCanDriver *ZorModCanInterface::createDriver(ZorCanDriverFactory::Kind kind) const
{
    // The factory is copied under the lock and called outside it. A factory that blocks, or that
    // calls setDriverFactory, then cannot hold up or deadlock on the non-recursive mutex.
    DriverFactory factory;
    {
        std::lock_guard<std::mutex> locker(settingsMutex);
        factory = m_driverFactory;
    }
    ZorAbstractCanDriver *driver = factory ? factory(kind) : nullptr;
    // A missing factory, or one that returns null, falls back to the standard maker.
    return driver ? driver : ZorCanDriverFactory::create(kind);
}

ZorModule *createCanInterfaceModule(QObject *parent)
{
    // Only the parent is passed, so the identity is set later.
    return new ZorModCanInterface(parent);
}
