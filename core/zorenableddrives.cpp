#include "zorenableddrives.h"

#include "zormodule.h"
#include "zorqueuedcall.h"

#include <algorithm>
#include <mutex>

namespace {

struct Note
{
    ZorModule *drive = nullptr;
    QList<ZorEnabledDrives::Interface> interfaces;
    bool failed = false;
    bool ours = false;   // its module enabled it
};

struct Drive
{
    ZorModule *drive = nullptr;
    ZorEnabledDrives::Reach reach;
    qint64 stopBoundMs = 0;
    QDeadlineTimer stopWait;   // expired unless its stop said when it ends
};

struct BusEntry
{
    const ZorModule *interface = nullptr;
    ZorEnabledDrives::Bus bus = ZorEnabledDrives::Bus::Unknown;
};

std::mutex notesMutex;
// Under notesMutex.
QList<Note> notes;
QList<Drive> drives;
QList<BusEntry> buses;

int indexOf(const ZorModule *drive)
{
    for (int i = 0; i < notes.size(); ++i) {
        if (notes.at(i).drive == drive)
            return i;
    }
    return -1;
}

Drive *driveEntry(const ZorModule *drive)
{
    for (Drive &entry : drives) {
        if (entry.drive == drive)
            return &entry;
    }
    return nullptr;
}

BusEntry *busEntry(ZorEnabledDrives::Interface interface)
{
    for (BusEntry &entry : buses) {
        if (entry.interface == interface)
            return &entry;
    }
    return nullptr;
}

} // namespace

// The answers of one round, written in the host thread (where the drive
// modules send their answers) and read in the interface's.
struct ZorEnabledDrives::StopRound::State
{
    struct Stop
    {
        const ZorModule *drive = nullptr;
        QString label;
        ZorMessage request;   // its answer is this message sent back (isSameMessage)
        qint64 boundMs = 0;   // the drive's own stop bound
        int answer = -1;      // the answer's state, -1 before it came
        QString text;         // the answer's data
    };
    mutable std::mutex mutex;
    QList<Stop> stops;
    QList<QMetaObject::Connection> connections;

    void take(const ZorMessage &message)
    {
        if (message.isRequest())
            return;
        std::lock_guard<std::mutex> locker(mutex);
        for (Stop &stop : stops) {
            if (stop.answer < 0 && message.isSameMessage(stop.request)) {
                stop.answer = message.msgState();
                stop.text = message.data().toString().trimmed();
            }
        }
    }

    QStringList labels(bool (*which)(const Stop &)) const
    {
        std::lock_guard<std::mutex> locker(mutex);
        QStringList result;
        for (const Stop &stop : stops) {
            if (which(stop))
                result << stop.label;
        }
        return result;
    }
};

ZorEnabledDrives::StopRound::~StopRound()
{
    // A connection whose drive has gone is gone with it already.
    for (const QMetaObject::Connection &connection : qAsConst(state->connections))
        QObject::disconnect(connection);
}

QStringList ZorEnabledDrives::StopRound::asked() const
{
    return state->labels([](const State::Stop &) { return true; });
}

QStringList ZorEnabledDrives::StopRound::unanswered() const
{
    return state->labels([](const State::Stop &stop) { return stop.answer < 0; });
}

QStringList ZorEnabledDrives::StopRound::notStopped() const
{
    return state->labels([](const State::Stop &stop) { return stop.answer >= 0 && stop.answer != KS_ANSWER; });
}

QString ZorEnabledDrives::StopRound::reason(const QString &label) const
{
    std::lock_guard<std::mutex> locker(state->mutex);
    for (const State::Stop &stop : qAsConst(state->stops)) {
        if (stop.label == label)
            return stop.text;
    }
    return QString();
}

qint64 ZorEnabledDrives::StopRound::boundMs() const
{
    std::lock_guard<std::mutex> locker(state->mutex);
    qint64 longest = 0;
    for (const State::Stop &stop : qAsConst(state->stops))
        longest = qMax(longest, stop.boundMs);
    return longest;
}

QDeadlineTimer ZorEnabledDrives::StopRound::waitsUntil() const
{
    QList<const ZorModule *> waiting;
    {
        std::lock_guard<std::mutex> locker(state->mutex);
        for (const State::Stop &stop : qAsConst(state->stops)) {
            if (stop.answer < 0)
                waiting << stop.drive;
        }
    }
    // (Never both locks at once here: stopAll takes the notes' first.)
    QDeadlineTimer latest(0);
    std::lock_guard<std::mutex> locker(notesMutex);
    for (const Drive &entry : qAsConst(drives)) {
        if (waiting.contains(entry.drive) && !entry.stopWait.hasExpired()
            && entry.stopWait.deadlineNSecs() > latest.deadlineNSecs())
            latest = entry.stopWait;
    }
    return latest;
}

void ZorEnabledDrives::addInterface(const ZorModule *interface)
{
    if (!interface)
        return;
    std::lock_guard<std::mutex> locker(notesMutex);
    if (!busEntry(interface))
        buses.append({interface, Bus::Unknown});
}

void ZorEnabledDrives::removeInterface(const ZorModule *interface)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    for (int i = buses.size() - 1; i >= 0; --i) {
        if (buses.at(i).interface == interface)
            buses.removeAt(i);
    }
}

void ZorEnabledDrives::addDrive(ZorModule *drive, const Reach &reach, qint64 stopBoundMs)
{
    if (!drive)
        return;
    std::lock_guard<std::mutex> locker(notesMutex);
    drives.append({drive, reach, stopBoundMs, QDeadlineTimer()});
}

void ZorEnabledDrives::removeDrive(ZorModule *drive)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    for (int i = drives.size() - 1; i >= 0; --i) {
        if (drives.at(i).drive == drive)
            drives.removeAt(i);
    }
    const int at = indexOf(drive);
    if (at >= 0)
        notes.removeAt(at);
}

qint64 ZorEnabledDrives::stopBoundMs(const ZorModule *drive)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    const Drive *entry = driveEntry(drive);
    return entry ? entry->stopBoundMs : 0;
}

void ZorEnabledDrives::enabled(ZorModule *drive, const QList<Interface> &interfaces)
{
    if (!drive)
        return;
    std::lock_guard<std::mutex> locker(notesMutex);
    const int at = indexOf(drive);
    // A drive not seen stopped stays so until it is (forget).
    const bool failed = at >= 0 && notes.at(at).failed;
    if (at >= 0)
        notes.removeAt(at);
    if (!interfaces.isEmpty() || failed)
        notes.append({drive, interfaces, failed, true});
}

void ZorEnabledDrives::stopFailed(ZorModule *drive)
{
    if (!drive)
        return;
    std::lock_guard<std::mutex> locker(notesMutex);
    const int at = indexOf(drive);
    if (at >= 0) {
        notes[at].failed = true;
        return;
    }
    // Enabled by whoever it was: noted from now on, behind the interfaces
    // the module reaches.
    const Drive *entry = driveEntry(drive);
    notes.append({drive, entry && entry->reach ? entry->reach() : QList<Interface>(), true, false});
}

void ZorEnabledDrives::forget(ZorModule *drive)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    const int at = indexOf(drive);
    if (at >= 0)
        notes.removeAt(at);
}

bool ZorEnabledDrives::isNoted(const ZorModule *drive)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    return indexOf(drive) >= 0;
}

bool ZorEnabledDrives::hasFailed(const ZorModule *drive)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    const int at = indexOf(drive);
    return at >= 0 && notes.at(at).failed;
}

bool ZorEnabledDrives::enabledByModule(const ZorModule *drive)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    const int at = indexOf(drive);
    return at >= 0 && notes.at(at).ours;
}

std::unique_ptr<ZorEnabledDrives::StopRound> ZorEnabledDrives::stopAll(Interface interface)
{
    std::unique_ptr<StopRound> round(new StopRound);
    round->state = std::make_shared<StopRound::State>();
    const std::shared_ptr<StopRound::State> state = round->state;
    // Under the lock: a drive module leaves the list before it is
    // destroyed, so it is there while its answers are listened to and its
    // stop is handed over.
    std::lock_guard<std::mutex> locker(notesMutex);
    for (const Drive &entry : qAsConst(drives)) {
        if (!entry.reach || !entry.reach().contains(interface))
            continue;
        const ZorMessage stop(KM_DRIVE_STOP, KS_REQUEST);
        {
            std::lock_guard<std::mutex> stateLocker(state->mutex);
            state->stops.append({entry.drive, entry.drive->label(), stop, entry.stopBoundMs, -1, QString()});
        }
        // The module answers its masters through this signal, in the host
        // thread; listened to before the stop is handed over. Connected in
        // the interface's thread: the host thread learns of the capture
        // through Qt's connection list.
        state->connections << ZorQueuedCall::connectHandedOver(
            entry.drive, &ZorModule::slaveOut, [state](const ZorMessage &message) { state->take(message); });
        entry.drive->postIn(ZorModule::FromMaster, stop);
    }
    return round;
}

void ZorEnabledDrives::stopWaitsFor(ZorModule *drive, const QDeadlineTimer &until)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    if (Drive *entry = driveEntry(drive))
        entry->stopWait = until;
}

QDeadlineTimer ZorEnabledDrives::stopEndsBy(const ZorModule *drive)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    const Drive *entry = driveEntry(drive);
    return entry ? entry->stopWait : QDeadlineTimer();
}

void ZorEnabledDrives::setBus(Interface interface, Bus bus)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    if (BusEntry *entry = busEntry(interface))
        entry->bus = bus;
}

ZorEnabledDrives::Bus ZorEnabledDrives::bus(Interface interface)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    const BusEntry *entry = busEntry(interface);
    return entry ? entry->bus : Bus::Unknown;
}

QString ZorEnabledDrives::unreachable(const QList<Interface> &interfaces, Asker asker)
{
    // A drive without an interface of its own (behind a test's stand-in of
    // the gateway) is not known to be cut off: its stop goes where it goes.
    if (interfaces.isEmpty())
        return QString();
    QStringList lost;
    QStringList closing;
    QStringList closed;
    bool reached = false;
    {
        std::lock_guard<std::mutex> locker(notesMutex);
        for (Interface interface : interfaces) {
            const BusEntry *entry = busEntry(interface);
            // Named as it is called now; an interface that has gone (the
            // link to it not yet made anew) reaches nothing.
            const QString name = entry ? entry->interface->label() : QStringLiteral("its CAN interface");
            switch (entry ? entry->bus : Bus::Unknown) {
            case Bus::Lost:
                lost << name;
                break;
            case Bus::Closing:
                if (asker == Asker::Run)
                    closing << name;
                else
                    reached = true;
                break;
            case Bus::Reachable:
                reached = true;
                break;
            case Bus::Unknown:
                if (asker == Asker::Run)
                    reached = true;
                else
                    closed << name;
                break;
            case Bus::Closed:
                closed << name;
                break;
            }
        }
    }
    const QString comma = QStringLiteral(", ");
    if (!lost.isEmpty())
        return QStringLiteral("no connection to the bus (%1)").arg(lost.join(comma));
    if (!closing.isEmpty())
        return QStringLiteral("%1 closes").arg(closing.join(comma));
    if (reached)
        return QString();
    return QStringLiteral("the bus is closed (%1)").arg(closed.join(comma));
}

QString ZorEnabledDrives::unreachable(const void *model, const QString &driveLabel, Asker asker)
{
    QList<Interface> interfaces;
    {
        // Under the lock: a drive module leaves the list before it is
        // destroyed.
        std::lock_guard<std::mutex> locker(notesMutex);
        const auto it = std::find_if(drives.cbegin(), drives.cend(), [&](const Drive &entry) {
            return entry.drive->itemModel() == model && entry.drive->label() == driveLabel;
        });
        if (it == drives.cend())
            return QString();
        if (it->reach)
            interfaces = it->reach();
    }
    return unreachable(interfaces, asker);
}

bool ZorEnabledDrives::busClosed(const ZorModule *drive)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    const Drive *entry = driveEntry(drive);
    const QList<Interface> interfaces = entry && entry->reach ? entry->reach() : QList<Interface>();
    if (interfaces.isEmpty())
        return false;
    return std::all_of(interfaces.cbegin(), interfaces.cend(), [](Interface interface) {
        const BusEntry *bus = busEntry(interface);
        return !bus || bus->bus == Bus::Closed || bus->bus == Bus::Unknown;
    });
}
