#include "zorenableddrives.h"

#include "zormodule.h"

#include <mutex>

namespace {

struct Note
{
    ZorModule *drive = nullptr;
    QList<ZorEnabledDrives::Interface> interfaces;
    bool failed = false;
};

std::mutex notesMutex;
QList<Note> notes;   // under notesMutex

int indexOf(const ZorModule *drive)
{
    for (int i = 0; i < notes.size(); ++i) {
        if (notes.at(i).drive == drive)
            return i;
    }
    return -1;
}

QStringList labels(const ZorEnabledDrives::Interface &interface, bool failedOnly)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    QStringList result;
    for (const Note &note : qAsConst(notes)) {
        if (note.interfaces.contains(interface) && (note.failed || !failedOnly))
            result << note.drive->label();
    }
    return result;
}

} // namespace

void ZorEnabledDrives::enabled(ZorModule *drive, const QList<Interface> &interfaces)
{
    if (!drive)
        return;
    std::lock_guard<std::mutex> locker(notesMutex);
    const int at = indexOf(drive);
    if (at >= 0)
        notes.removeAt(at);
    if (!interfaces.isEmpty())
        notes.append({drive, interfaces, false});
}

void ZorEnabledDrives::stopFailed(ZorModule *drive)
{
    std::lock_guard<std::mutex> locker(notesMutex);
    const int at = indexOf(drive);
    if (at >= 0)
        notes[at].failed = true;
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

QStringList ZorEnabledDrives::stopAll(const Interface &interface)
{
    // Under the lock: a drive leaves the notes before it is destroyed.
    std::lock_guard<std::mutex> locker(notesMutex);
    QStringList result;
    for (const Note &note : qAsConst(notes)) {
        if (!note.interfaces.contains(interface))
            continue;
        note.drive->postIn(ZorModule::FromMaster, ZorMessage(KM_DRIVE_STOP, KS_REQUEST));
        result << note.drive->label();
    }
    return result;
}

QStringList ZorEnabledDrives::noted(const Interface &interface)
{
    return labels(interface, false);
}

QStringList ZorEnabledDrives::failed(const Interface &interface)
{
    return labels(interface, true);
}
