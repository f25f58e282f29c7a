// ZorEnabledDrives: the drives that stand enabled behind each CAN interface.
//
// A CAN interface that is asked to close while a drive behind it is enabled
// would leave that drive turning with no way to stop it: its stop sequence
// can only go through the interface. So a drive module notes here, for the
// interfaces it reaches (by project and label), that it is enabled (from
// the start of its enable sequence on), and takes the note back once its
// stop sequence was taken; a stop that failed stays noted as such. Before
// it closes, the interface asks those drives to stop (as their master
// would), carries their stop sequences, and closes once none is noted any
// more, or stays open when a stop failed or was not reported in time.
//
// Any thread; one mutex.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class ZorModule;

class ZorEnabledDrives
{
public:
    // An interface: the project model it belongs to and its label.
    using Interface = QPair<const void *, QString>;

    // The drive is enabled behind these interfaces (again: replaces them).
    static void enabled(ZorModule *drive, const QList<Interface> &interfaces);
    // Its stop failed: it may still be enabled.
    static void stopFailed(ZorModule *drive);
    // Stopped, gone or never enabled: the note goes.
    static void forget(ZorModule *drive);

    // Hands KM_DRIVE_STOP to every drive noted behind the interface (also
    // to one whose stop failed, which tries again) and returns their labels.
    static QStringList stopAll(const Interface &interface);
    // True while the drive is noted, and while its last stop failed.
    static bool isNoted(const ZorModule *drive);
    static bool hasFailed(const ZorModule *drive);
    // The labels of the drives noted behind the interface, and of those
    // among them whose stop failed.
    static QStringList noted(const Interface &interface);
    static QStringList failed(const Interface &interface);
};
