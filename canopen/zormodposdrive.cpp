#include "zormodposdrive.h"

#include "drivescriptconverter.h"
#include "zordriveprofile.h"
#include "zorenableddrives.h"
#include "zormodposdrivestates.h"

#include <new>

namespace {

const char *const DriveProperties[][2] = {
    {"TargetVelocity", "1000"},
    {"TargetPosition", "0"},
    {"TargetPositionMin", "-2047"},
    {"TargetPositionMax", "2047"},
    {"TargetVelocityMin", "-2000"},
    {"TargetVelocityMax", "2000"},
    {"Acceleration", "5000"},
    {"Deceleration", "5000"},
    {"PositionVelocity", "1000"},
    {"HomingOffset", "0"},
    {"HomingVelocitySeekSwitch", "500"},
    {"HomingVelocitySeekZero", "100"},
    {"HomingAcceleration", "10"},
    {"HomingHomeSwitch", "1"},
    {"HomingLeftSwitch", "2"},
    {"HomingRightSwitch", "3"},
    {"KelvatroUpdateFile", "kelvatroupdate"},
    {"FirmwareFilePath", ""},
    {"RebootTimeout", "30000"},
};

const int DefaultRebootTimeout = 30000;

// Class and key of an "AccessKeySet" value ("class,key" or "class,key,ok").
QString classAndKey(const QString &value)
{
    return value.section(QLatin1Char(','), 0, 0).trimmed() + QLatin1Char(',')
        + value.section(QLatin1Char(','), 1, 1).trimmed();
}

} // namespace

ZorModPosDrive::ZorModPosDrive(QObject *parent)
    : ZorModNode(parent)
{
    for (const auto &p : DriveProperties)
        setProperty(QLatin1String(p[0]), QLatin1String(p[1]), false, true);
    forgetAccessKey();
    driveTimings[DownloadWindDown] = 5000;
    driveTimings[RebootTimeout] = DefaultRebootTimeout;
    driveTimings[KelvatroSettle] = 500;
    driveTimings[TransferSilence] = 15000;
    // Known to the CAN interfaces it reaches, which stop it before they
    // close.
    ZorEnabledDrives::addDrive(
        this, [this] { return interfaces(); }, ZorDriveProfile::stopBoundMs(),
        [this] { return ZorNodeStates::NodeRoot::readNodeId(property(QStringLiteral("NodeId"))); });
}

void ZorModPosDrive::setDriveTiming(DriveTiming which, int ms)
{
    if (which == RebootTimeout)
        setProperty(QStringLiteral("RebootTimeout"), QString::number(qMax(0, ms)), false);
    else if (which >= 0 && which < DriveTimingCount)
        driveTimings[which] = qMax(0, ms);
}

int ZorModPosDrive::driveTiming(DriveTiming which) const
{
    if (which == RebootTimeout) {
        // A property, so that the project, a panel or a test can set it; a
        // value that is no number of ms gives the default.
        bool ok = false;
        const int ms = property(QStringLiteral("RebootTimeout")).trimmed().toInt(&ok);
        return ok && ms >= 0 ? ms : DefaultRebootTimeout;
    }
    return which >= 0 && which < DriveTimingCount ? driveTimings[which].load() : 0;
}

ZorModPosDrive::~ZorModPosDrive()
{
    stop();
    ZorEnabledDrives::removeDrive(this);
}

QString ZorModPosDrive::acceptedSlaveTypes() const
{
    return type() == QLatin1String("drive_tamrix") ? QStringLiteral("kelvatro")
                                                    : QStringLiteral("canusb,ethernet");
}

bool ZorModPosDrive::propertyChanged(const QString &key, QString &value)
{
    if (key != QLatin1String("AccessKeySet"))
        return true;
    const QString entered = classAndKey(value);
    std::lock_guard<std::mutex> locker(accessKeyMutex);
    if (entered != accessKeyText) {
        accessKeyText = entered;
        accessKeyPending = true;
    }
    return true;
}

QString ZorModPosDrive::refusesChange(const QString &key, const QString &value) const
{
    if (key != QLatin1String("NodeId"))
        return QString();
    const int current = ZorNodeStates::NodeRoot::readNodeId(property(key));
    if (ZorNodeStates::NodeRoot::readNodeId(value) == current)
        return QString();
    // Running (starting, in a mode, in maintenance), enabled by it and not
    // known stopped, or owing the stop of its drive whoever enabled it: the
    // stop goes to the node the module drives, and only this module sends
    // and shows it (another node id would leave that drive owed a stop
    // nobody sends). A module in error whose drive was seen stopped may
    // take another node id, and so may one whose stop failed only behind a
    // closed bus that nothing saw the drive enabled on (an offline
    // project's drive: its node id is set up before any bus is open).
    const int s = status();
    const bool running = s != ZorNodeStates::DriveRoot::StatusIdle && s != ZorNodeStates::DriveRoot::StatusError
        && s != ZorNodeStates::DriveRoot::StatusStopOwed;
    if (!running && !ZorEnabledDrives::enabledByModule(this) && !ZorEnabledDrives::mayBeEnabled(this))
        return QString();
    return tr("%1: refused: %2 drives node %3; stop it first").arg(key, label()).arg(current);
}

Macho::StateRef ZorModPosDrive::rootStateRef() const
{
    return ZorNodeStates::DriveRoot::makeStateRef();
}

void ZorModPosDrive::forgetAccessKey()
{
    std::lock_guard<std::mutex> locker(accessKeyMutex);
    // The text an empty "AccessKeySet" gives, so that clearing the property
    // asks for no write.
    accessKeyText = classAndKey(QString());
    accessKeyPending = false;
}

bool ZorModPosDrive::takeAccessKeyPending()
{
    return accessKeyPending.exchange(false);
}

void ZorModPosDrive::sendScriptOutput(const QString &text, bool errorStream)
{
    QString output = text;
    DriveScriptConverter::targetLibToDrive(output);
    ZorMessage message(KM_SCRIPT_MSG, KS_INFO,
                       QStringLiteral("0,") + (errorStream ? QStringLiteral("StdErr:") : QStringLiteral("StdOut:"))
                           + output);
    message.setOrigin(label());
    postOut(ToMaster, message);
}

QList<ZorEnabledDrives::Interface> ZorModPosDrive::interfaces() const
{
    // The interface modules themselves: a rename of one changes nothing of
    // what it said of its bus.
    QList<ZorEnabledDrives::Interface> result;
    const QMap<QString, QString> types = slaveTypes();
    const QMap<QString, const void *> identities = slaveIdentities();
    for (auto it = types.cbegin(); it != types.cend(); ++it) {
        if ((it.value() == QLatin1String("canusb") || it.value() == QLatin1String("ethernet")
             || it.value() == QLatin1String("kelvatro"))
            && identities.value(it.key()))
            result << identities.value(it.key());
    }
    return result;
}

ZorModule *createPosDriveModule(QObject *parent)
{
    return new (std::nothrow) ZorModPosDrive(parent);
}
