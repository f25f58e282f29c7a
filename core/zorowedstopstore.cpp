/*
 * Keeps the stops owed without a module in one QSettings array group, merged with what other
 * instances stored there. save() takes the current notes, drops duplicates by entry key, keeps
 * stored entries this process never knew, and writes only on a change. load() reads the group and
 * hands each entry to ZorEnabledDrives::addOwed, and paid() takes matching entries out at once.
 * knownOwed and owedStoreLoaded, both under one mutex, record which keys this process has seen and
 * whether the start-up load ran; startAgain() resets them.
 */
#include "zorowedstopstore.h"

#include "zorenableddrives.h"

#include <QSet>
#include <QSettings>

#include <algorithm>
#include <mutex>

namespace {

const QString OwedStopsGroup = QStringLiteral("OwedStops");

std::mutex owedStoreMutex;
// Under owedStoreMutex: the entries this process loaded or wrote (by
// entryKey), and whether it loaded the store at its start.
QSet<QString> knownOwed;
bool owedStoreLoaded = false;

// The buses are sorted, so one node with the same buses in another order is one entry; busNames
// are not part of the key. Example: node 3 with buses B, A gives "3@A\nB".
QString entryKey(const ZorEnabledDrives::Owed &owed)
{
    QStringList buses = owed.buses;
    buses.sort();
    return QString::number(owed.node) + QLatin1Char('@') + buses.join(QLatin1Char('\n'));
}

QString owedText(const ZorEnabledDrives::Owed &owed)
{
    return QStringLiteral("node %1 (%2)").arg(owed.node).arg(owed.busNames.join(QStringLiteral(", ")));
}

// Under owedStoreMutex.
QList<ZorEnabledDrives::Owed> readOwed(QSettings &settings)
{
    QList<ZorEnabledDrives::Owed> result;
    const int size = settings.beginReadArray(OwedStopsGroup);
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        ZorEnabledDrives::Owed owed;
        owed.node = settings.value(QStringLiteral("Node")).toInt();
        owed.buses = settings.value(QStringLiteral("Buses")).toStringList();
        owed.busNames = settings.value(QStringLiteral("BusNames")).toStringList();
        // An entry with no positive node or no buses is skipped, as a missing value reads as 0 or
        // an empty list.
        if (owed.node > 0 && !owed.buses.isEmpty())
            result << owed;
    }
    settings.endArray();
    return result;
}

// Under owedStoreMutex: the group written whole.
void writeOwed(QSettings &settings, const QList<ZorEnabledDrives::Owed> &list)
{
    // Removing first drops entries beyond the new size; an empty list leaves no group at all.
    settings.remove(OwedStopsGroup);
    if (!list.isEmpty()) {
        settings.beginWriteArray(OwedStopsGroup, list.size());
        for (int i = 0; i < list.size(); ++i) {
            settings.setArrayIndex(i);
            settings.setValue(QStringLiteral("Node"), list.at(i).node);
            settings.setValue(QStringLiteral("Buses"), list.at(i).buses);
            settings.setValue(QStringLiteral("BusNames"), list.at(i).busNames);
        }
        settings.endArray();
    }
    settings.sync();
}

} // namespace

void ZorOwedStopStore::save()
{
    // The notes are fetched before owedStoreMutex is taken, so ZorEnabledDrives is not called
    // under it.
    const QList<ZorEnabledDrives::Owed> owed = ZorEnabledDrives::owedWithoutModuleNotes();
    std::lock_guard<std::mutex> locker(owedStoreMutex);
    QSettings settings;
    QList<ZorEnabledDrives::Owed> list;
    QSet<QString> keys;
    for (const ZorEnabledDrives::Owed &entry : owed) {
        const QString key = entryKey(entry);
        if (!keys.contains(key)) {
            keys.insert(key);
            list << entry;
        }
    }
    // Every key saved now counts as known, so a later save that no longer has it drops it from the
    // store instead of keeping it as another instance's.
    knownOwed.unite(keys);
    // What another instance wrote that this one never knew of stays.
    const QList<ZorEnabledDrives::Owed> stored = readOwed(settings);
    for (const ZorEnabledDrives::Owed &entry : stored) {
        const QString key = entryKey(entry);
        if (!knownOwed.contains(key) && !keys.contains(key)) {
            keys.insert(key);
            list << entry;
        }
    }
    // Nothing is written where nothing changed (most closes).
    const auto sameAs = [](const QList<ZorEnabledDrives::Owed> &a, const QList<ZorEnabledDrives::Owed> &b) {
        return a.size() == b.size()
            && std::equal(a.cbegin(), a.cend(), b.cbegin(), [](const auto &x, const auto &y) {
                   return entryKey(x) == entryKey(y) && x.busNames == y.busNames;
               });
    };
    // The lists are compared in order, so the same entries in another order are written again.
    if (!sameAs(list, stored))
        writeOwed(settings, list);
}

QStringList ZorOwedStopStore::load()
{
    QList<ZorEnabledDrives::Owed> stored;
    {
        std::lock_guard<std::mutex> locker(owedStoreMutex);
        owedStoreLoaded = true;
        QSettings settings;
        stored = readOwed(settings);
        for (const ZorEnabledDrives::Owed &entry : qAsConst(stored))
            knownOwed.insert(entryKey(entry));
    }
    QStringList added;
    for (const ZorEnabledDrives::Owed &entry : qAsConst(stored)) {
        // Only the entries that addOwed accepts are named in the result.
        if (ZorEnabledDrives::addOwed(entry))
            added << owedText(entry);
    }
    return added;
}

QStringList ZorOwedStopStore::loadAtStart()
{
    {
        std::lock_guard<std::mutex> locker(owedStoreMutex);
        // Once any load() has run in this process, this returns an empty list.
        if (owedStoreLoaded)
            return QStringList();
    }
    return load();
}

void ZorOwedStopStore::startAgain()
{
    std::lock_guard<std::mutex> locker(owedStoreMutex);
    owedStoreLoaded = false;
    knownOwed.clear();
}

void ZorOwedStopStore::paid(const QString &busKey, int node)
{
    if (busKey.isEmpty())
        return;
    std::lock_guard<std::mutex> locker(owedStoreMutex);
    QSettings settings;
    const QList<ZorEnabledDrives::Owed> stored = readOwed(settings);
    QList<ZorEnabledDrives::Owed> kept;
    for (const ZorEnabledDrives::Owed &entry : stored) {
        // An entry is paid when its node matches and its buses hold the key, even if it lists
        // other buses too: the whole entry goes.
        if (entry.node == node && entry.buses.contains(busKey))
            knownOwed.remove(entryKey(entry));
        else
            kept << entry;
    }
    if (kept.size() != stored.size())
        writeOwed(settings, kept);
}
