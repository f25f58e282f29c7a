#include "zorenableddrives.h"

#include "zormodule.h"
#include "zorqueuedcall.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// A drive not seen stopped: the node on the bus it was noted on. The bus
// is named by the bus keys of the interfaces that reached it then (the
// same gateway address and channel, or the same adapter), so that the
// note stays with that drive whatever its module is linked to later, and
// after its module went.
struct Note
{
    ZorModule *drive = nullptr;   // the module that owes its stop; null once it went
    QList<ZorEnabledDrives::Interface> interfaces;
    QStringList buses;            // bus keys; empty where none was known
    QStringList busNames;         // those interfaces' labels then
    int node = 0;
    bool failed = false;
    bool ours = false;   // its module enabled it
    bool behindClosedBus = false;   // failed only behind a closed bus, never seen enabled
};

struct Drive
{
    ZorModule *drive = nullptr;
    ZorEnabledDrives::Reach reach;
    ZorEnabledDrives::NodeOf node;
    qint64 stopBoundMs = 0;
    QStringList reachedNames;   // the interfaces it reached last (labels)
    QDeadlineTimer stopWait;   // expired unless its stop said when it ends
};

struct BusEntry
{
    const ZorModule *interface = nullptr;
    ZorEnabledDrives::Bus bus = ZorEnabledDrives::Bus::Unknown;
    QString key;   // the bus it was last opened on; empty before
};

std::mutex notesMutex;
// Under notesMutex.
QList<Note> notes;
QList<Drive> drives;
QList<BusEntry> buses;
// The nodes heard on each bus (by its key) since the program started.
QHash<QString, QSet<int>> heardNodes;
// Notes whose module went (under notesMutex; read without it as a hint).
std::atomic<int> orphans{0};

int indexOf(const ZorModule *drive)
{
    if (!drive)
        return -1;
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

// The bus keys and labels of these interfaces, where known.
void busesOf(const QList<ZorEnabledDrives::Interface> &interfaces, QStringList &keys, QStringList &names)
{
    for (ZorEnabledDrives::Interface interface : interfaces) {
        const BusEntry *entry = busEntry(interface);
        if (entry && !entry->key.isEmpty() && !keys.contains(entry->key)) {
            keys << entry->key;
            names << entry->interface->label();
        }
    }
}

// The labels of the interfaces on the note's buses as they are named now
// (an interface renamed since the note was made goes by its new label);
// those of a bus no interface reaches any more as they were then.
QStringList busNamesNow(const Note &note)
{
    QStringList names;
    for (int i = 0; i < note.buses.size(); ++i) {
        QStringList now;
        for (const BusEntry &entry : qAsConst(buses)) {
            if (entry.key == note.buses.at(i) && entry.interface)
                now << entry.interface->label();
        }
        names << (now.isEmpty() ? note.busNames.value(i) : now.join(QStringLiteral(", ")));
    }
    return names;
}

QList<ZorEnabledDrives::Interface> reachOf(const Drive *entry)
{
    return entry && entry->reach ? entry->reach() : QList<ZorEnabledDrives::Interface>();
}

int nodeOf(const Drive *entry)
{
    return entry && entry->node ? entry->node() : 0;
}

// The drive modules that reach this interface now remember it: one whose
// interfaces all went is cut off from its bus (not a module without any).
void noteReached(const ZorModule *interface)
{
    for (Drive &entry : drives) {
        if (reachOf(&entry).contains(interface))
            entry.reachedNames = QStringList(interface->label());
    }
}

// The drive of the note may be enabled, as far as the program can tell: its
// module enabled it, or its node was heard on the bus it was noted on (on
// the buses of the module's interfaces where none was known then). A
// module that reaches no interface at all (a test's stand-in of the
// gateway) gives nothing to judge by: its drive may be.
bool mayBeEnabledNote(const Note &note)
{
    if (note.ours)
        return true;
    QStringList keys = note.buses;
    if (keys.isEmpty()) {
        const QList<ZorEnabledDrives::Interface> reach = reachOf(driveEntry(note.drive));
        if (reach.isEmpty())
            return true;
        QStringList names;
        busesOf(reach, keys, names);
    }
    return std::any_of(keys.cbegin(), keys.cend(),
                       [&note](const QString &key) { return heardNodes.value(key).contains(note.node); });
}

// The node of this drive module was heard on the bus of its note, or of
// its interfaces (mayBeEnabledNote).
bool heardNow(const ZorModule *drive)
{
    const int at = indexOf(drive);
    if (at >= 0)
        return mayBeEnabledNote(notes.at(at));
    const Drive *entry = driveEntry(drive);
    if (!entry)
        return false;
    Note unnoted;
    unnoted.drive = entry->drive;
    unnoted.node = nodeOf(entry);
    return mayBeEnabledNote(unnoted);
}

// A note made now for this module, behind what it reaches now.
Note noteFor(ZorModule *drive, const QList<ZorEnabledDrives::Interface> &interfaces, bool failed, bool ours)
{
    Note note;
    note.drive = drive;
    note.interfaces = interfaces;
    busesOf(interfaces, note.buses, note.busNames);
    note.node = nodeOf(driveEntry(drive));
    note.failed = failed;
    note.ours = ours;
    return note;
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
    QList<QPair<const ZorModule *, QString>> failed;
    {
        std::lock_guard<std::mutex> locker(state->mutex);
        for (const State::Stop &stop : qAsConst(state->stops)) {
            if (stop.answer >= 0 && stop.answer != KS_ANSWER)
                failed.append({stop.drive, stop.label});
        }
    }
    // (Never both locks at once here: stopAll takes the notes' first.) A
    // drive whose module noted nothing and whose node was never heard on
    // its bus cannot be enabled: its failed stop is no drive left enabled.
    QStringList result;
    std::lock_guard<std::mutex> locker(notesMutex);
    for (const auto &stop : qAsConst(failed)) {
        if (indexOf(stop.first) >= 0 || !driveEntry(stop.first) || heardNow(stop.first))
            result << stop.second;
    }
    return result;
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
        buses.append({interface, Bus::Unknown, QString()});
}

void ZorEnabledDrives::removeInterface(const ZorModule *interface)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    // A drive module that reached it knows it had an interface that went.
    noteReached(interface);
    for (int i = buses.size() - 1; i >= 0; --i) {
        if (buses.at(i).interface == interface)
            buses.removeAt(i);
    }
}

void ZorEnabledDrives::addDrive(ZorModule *drive, const Reach &reach, qint64 stopBoundMs, const NodeOf &node)
{
    if (!drive)
        return;
    std::lock_guard<std::mutex> locker(notesMutex);
    drives.append({drive, reach, node, stopBoundMs, QStringList(), QDeadlineTimer()});
}

void ZorEnabledDrives::removeDrive(ZorModule *drive)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    for (int i = drives.size() - 1; i >= 0; --i) {
        if (drives.at(i).drive == drive)
            drives.removeAt(i);
    }
    const int at = indexOf(drive);
    if (at < 0)
        return;
    // A drive on a known bus that was not seen stopped stays owed its stop
    // after its module went: a module that comes for it takes it (takeOwed).
    Note &note = notes[at];
    // A node never heard on its bus leaves no stop owed behind it.
    if (note.buses.isEmpty() || note.node <= 0 || !mayBeEnabledNote(note)) {
        notes.removeAt(at);
        return;
    }
    note.drive = nullptr;
    note.failed = true;
    note.ours = false;
    note.interfaces.clear();
    ++orphans;
}

bool ZorEnabledDrives::takeOwed(ZorModule *drive)
{
    if (orphans.load() == 0 || !drive)
        return false;
    std::lock_guard<std::mutex> locker(notesMutex);
    const Drive *entry = driveEntry(drive);
    if (!entry || indexOf(drive) >= 0)
        return false;
    const int node = nodeOf(entry);
    QStringList keys;
    QStringList names;
    busesOf(reachOf(entry), keys, names);
    for (Note &note : notes) {
        if (note.drive || note.node != node)
            continue;
        if (std::none_of(keys.cbegin(), keys.cend(), [&note](const QString &key) { return note.buses.contains(key); }))
            continue;
        note.drive = drive;
        --orphans;
        return true;
    }
    return false;
}

QStringList ZorEnabledDrives::owedWithoutModule()
{
    std::lock_guard<std::mutex> locker(notesMutex);
    QStringList result;
    for (const Note &note : qAsConst(notes)) {
        if (!note.drive)
            result << QStringLiteral("node %1 (%2)").arg(note.node).arg(busNamesNow(note).join(QStringLiteral(", ")));
    }
    return result;
}

bool ZorEnabledDrives::hasOwedWithoutModule()
{
    return orphans.load() > 0;
}

QList<int> ZorEnabledDrives::owedWithoutModuleOn(Interface interface)
{
    QList<int> nodes;
    if (orphans.load() == 0)
        return nodes;
    std::lock_guard<std::mutex> locker(notesMutex);
    const BusEntry *entry = busEntry(interface);
    if (!entry || entry->key.isEmpty())
        return nodes;
    for (const Note &note : qAsConst(notes)) {
        if (!note.drive && note.buses.contains(entry->key) && !nodes.contains(note.node))
            nodes << note.node;
    }
    return nodes;
}

bool ZorEnabledDrives::forgetOwedWithoutModule(const QString &busKey, int node)
{
    if (busKey.isEmpty())
        return false;
    std::lock_guard<std::mutex> locker(notesMutex);
    bool forgotten = false;
    for (int i = notes.size() - 1; i >= 0; --i) {
        const Note &note = notes.at(i);
        if (!note.drive && note.node == node && note.buses.contains(busKey)) {
            notes.removeAt(i);
            --orphans;
            forgotten = true;
        }
    }
    return forgotten;
}

QList<ZorEnabledDrives::Owed> ZorEnabledDrives::owedWithoutModuleNotes()
{
    std::lock_guard<std::mutex> locker(notesMutex);
    QList<Owed> result;
    for (const Note &note : qAsConst(notes)) {
        if (!note.drive)
            result.append({note.buses, note.busNames, note.node});
    }
    return result;
}

bool ZorEnabledDrives::addOwed(const Owed &owed)
{
    if (owed.buses.isEmpty() || owed.node <= 0 || owed.node > 127)
        return false;
    std::lock_guard<std::mutex> locker(notesMutex);
    for (const Note &note : qAsConst(notes)) {
        if (note.node == owed.node && std::any_of(owed.buses.cbegin(), owed.buses.cend(), [&note](const QString &key) {
                return note.buses.contains(key);
            }))
            return false;
    }
    Note note;
    note.buses = owed.buses;
    note.busNames = owed.busNames;
    note.node = owed.node;
    note.failed = true;
    notes.append(note);
    for (const QString &key : owed.buses)
        heardNodes[key].insert(owed.node);
    ++orphans;
    return true;
}

QString ZorEnabledDrives::busKey(Interface interface)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    const BusEntry *entry = busEntry(interface);
    return entry ? entry->key : QString();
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
    // A stop owed stays owed to the drive it is owed to; one noted on no
    // known bus is noted behind these interfaces now.
    if (failed) {
        if (notes.at(at).buses.isEmpty())
            notes[at] = noteFor(drive, interfaces, true, true);
        notes[at].ours = true;
        return;
    }
    if (at >= 0)
        notes.removeAt(at);
    if (!interfaces.isEmpty())
        notes.append(noteFor(drive, interfaces, false, true));
}

void ZorEnabledDrives::stopFailed(ZorModule *drive, bool behindClosedBus)
{
    if (!drive)
        return;
    std::lock_guard<std::mutex> locker(notesMutex);
    const int at = indexOf(drive);
    if (at >= 0) {
        // A note that was more than that stays so.
        notes[at].behindClosedBus = notes[at].behindClosedBus && behindClosedBus;
        notes[at].failed = true;
        return;
    }
    // Enabled by whoever it was: noted from now on, behind the interfaces
    // the module reaches.
    Note note = noteFor(drive, reachOf(driveEntry(drive)), true, false);
    note.behindClosedBus = behindClosedBus;
    notes.append(note);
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
    return at >= 0 && notes.at(at).failed && mayBeEnabledNote(notes.at(at));
}

bool ZorEnabledDrives::mayBeEnabled(const ZorModule *drive)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    const int at = indexOf(drive);
    return at >= 0 && notes.at(at).failed && !notes.at(at).behindClosedBus && mayBeEnabledNote(notes.at(at));
}

bool ZorEnabledDrives::enabledByModule(const ZorModule *drive)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    const int at = indexOf(drive);
    return at >= 0 && notes.at(at).ours;
}

bool ZorEnabledDrives::owesStop(const ZorModule *drive)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    const int at = indexOf(drive);
    return at >= 0 && (notes.at(at).ours || (notes.at(at).failed && mayBeEnabledNote(notes.at(at))));
}

void ZorEnabledDrives::heard(Interface interface, int node)
{
    if (node <= 0 || node > 127)
        return;
    std::lock_guard<std::mutex> locker(notesMutex);
    const BusEntry *entry = busEntry(interface);
    if (entry && !entry->key.isEmpty())
        heardNodes[entry->key].insert(node);
}

bool ZorEnabledDrives::nodeHeard(const ZorModule *drive)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    return heardNow(drive);
}

int ZorEnabledDrives::senderNode(quint32 cobId)
{
    if (cobId > 0x7ff)
        return 0;
    const int node = int(cobId & 0x7f);
    switch (cobId & 0x780) {
    case 0x080:   // emergency (080h alone is SYNC)
    case 0x180:   // transmit PDOs 1 to 4
    case 0x280:
    case 0x380:
    case 0x480:
    case 0x580:   // SDO answer
    case 0x700:   // heartbeat, boot-up
        return node;
    default:
        return 0;
    }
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
    BusEntry *entry = busEntry(interface);
    if (!entry || entry->bus == bus)
        return;
    entry->bus = bus;
    noteReached(entry->interface);
}

void ZorEnabledDrives::setBusKey(Interface interface, const QString &key)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    if (BusEntry *entry = busEntry(interface))
        entry->key = key;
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

namespace {

// Under notesMutex: the interfaces through which this drive module reaches
// the drive it owes a stop (or drives), and why none can where none can.
QList<ZorEnabledDrives::Interface> reachToDrive(const ZorModule *drive, QString &gone)
{
    const Drive *entry = driveEntry(drive);
    if (!entry)
        return {};
    QList<ZorEnabledDrives::Interface> interfaces = reachOf(entry);
    const int at = indexOf(drive);
    const Note *note = at >= 0 ? &notes.at(at) : nullptr;
    if (note && !note->buses.isEmpty()) {
        // Noted on a bus: only an interface on that bus reaches that drive
        // (one not opened yet may be on it).
        QList<ZorEnabledDrives::Interface> same;
        for (ZorEnabledDrives::Interface interface : qAsConst(interfaces)) {
            const BusEntry *bus = busEntry(interface);
            if (!bus || bus->key.isEmpty() || note->buses.contains(bus->key))
                same << interface;
        }
        if (same.isEmpty())
            gone = QStringLiteral("the bus of %1 is gone").arg(note->busNames.join(QStringLiteral(", ")));
        return same;
    }
    // It reached an interface, and none is left.
    if (interfaces.isEmpty() && !entry->reachedNames.isEmpty())
        gone = QStringLiteral("no CAN interface (%1 is gone)").arg(entry->reachedNames.join(QStringLiteral(", ")));
    return interfaces;
}

} // namespace

QString ZorEnabledDrives::busGone(const ZorModule *drive)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    QString gone;
    reachToDrive(drive, gone);
    return gone;
}

namespace {

// Under notesMutex: the interfaces that reach the bus of this drive module
// (the bus of its note, else those of its interfaces) now, that it is not
// linked to.
QStringList elsewhereOf(const ZorModule *drive, const QList<ZorEnabledDrives::Interface> &linked)
{
    const int at = indexOf(drive);
    QStringList keys = at >= 0 ? notes.at(at).buses : QStringList();
    if (keys.isEmpty()) {
        QStringList names;
        busesOf(reachOf(driveEntry(drive)), keys, names);
    }
    QStringList labels;
    for (const BusEntry &entry : qAsConst(buses)) {
        if (entry.bus == ZorEnabledDrives::Bus::Reachable && !linked.contains(entry.interface)
            && keys.contains(entry.key))
            labels << entry.interface->label();
    }
    return labels;
}

} // namespace

QStringList ZorEnabledDrives::reachableElsewhere(const ZorModule *drive)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    const Drive *entry = driveEntry(drive);
    return entry ? elsewhereOf(drive, reachOf(entry)) : QStringList();
}

QString ZorEnabledDrives::unreachable(const ZorModule *drive)
{
    QString gone;
    QList<Interface> interfaces;
    QStringList elsewhere;
    QStringList lost;
    QStringList closed;
    {
        std::lock_guard<std::mutex> locker(notesMutex);
        interfaces = reachToDrive(drive, gone);
        if (gone.isEmpty() && driveEntry(drive)) {
            elsewhere = elsewhereOf(drive, reachOf(driveEntry(drive)));
            for (Interface interface : qAsConst(interfaces)) {
                const BusEntry *entry = busEntry(interface);
                if (!entry)
                    continue;
                if (entry->bus == Bus::Lost)
                    lost << entry->interface->label();
                else
                    closed << entry->interface->label();
            }
        }
    }
    if (!gone.isEmpty())
        return gone;
    const QString why = unreachable(interfaces);
    if (why.isEmpty() || elsewhere.isEmpty())
        return why;
    // The bus is there, but not through this module's links, which are its
    // only way to the drive.
    const QString comma = QStringLiteral(", ");
    const QString own = !lost.isEmpty()
        ? QStringLiteral("%1 %2 no connection to the bus").arg(lost.join(comma), lost.size() > 1 ? "have" : "has")
        : QStringLiteral("%1 %2 closed").arg(closed.join(comma), closed.size() > 1 ? "are" : "is");
    return QStringLiteral("%1; its bus is reachable through %2 only, which %3 is not linked to")
        .arg(own, elsewhere.join(comma), drive->label());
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
