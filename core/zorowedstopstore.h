// ZorOwedStopStore: the stops owed to drives that no module holds, kept in
// the user's settings across runs of the program.
//
// A drive whose stop the program's end (or a project's close) could not
// see through (its bus lost or closed, its node silent) may still be
// enabled when the program starts again: its debt outlives the run. The
// notes owed without a module are written as the project closes (the
// program's end closes it too), one settings group written whole, by bus
// key, node id and the names of those buses then; a note paid is taken out
// of it at once. The program loads them as it starts: each is owed again,
// as a note whose module went (ZorEnabledDrives::addOwed), and is paid once
// an interface on its bus reaches it, or taken by a drive module of that
// node on that bus.
//
// Another instance of the program may keep notes there too: what one
// writes keeps the entries it never knew of.
//
// Any thread; one mutex.
#pragma once

#include <QString>
#include <QStringList>

namespace ZorOwedStopStore {

// Writes the notes owed without a module now in place of those this
// process loaded or wrote before.
void save();
// Loads the stored notes as stops owed; the names of those it added
// ("node 3 (CAN1)").
QStringList load();
// load(), the first time it is asked in this process (the program's start).
QStringList loadAtStart();
// The next loadAtStart() loads again: a restart of the program within one
// process (its tests).
void startAgain();
// The stop owed to that node on the bus of that key was paid: out of the
// store.
void paid(const QString &busKey, int node);

}
