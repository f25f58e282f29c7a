// ZorEnabledDrives: the drive modules behind each CAN interface, those of
// them that stand enabled, and whether each interface reaches its bus.
//
// A CAN interface that is asked to close while a drive behind it is enabled
// would leave that drive turning with no way to stop it: its stop sequence
// can only go through the interface. And the program does not always know
// which drives are enabled: a send sequence, the object editor, a peer's
// frames or another master may have enabled one behind its module's back.
// So every drive module is known here with the interfaces it reaches (by
// project and label). Before it closes, an interface hands every one of them
// a stop (as their master would, and as the window's stop does: an idle
// module reads its drive's statusword and stops a drive that is enabled),
// carries their stop sequences, and closes once each has answered, or once
// a bound has passed (StopRound).
//
// A drive module also notes here that it is enabled (from the start of its
// enable sequence on) and takes the note back once its stop sequence was
// taken; a stop that failed stays noted as such, so that the program's end
// stops it again.
//
// Each interface tells whether it reaches its bus: a drive module whose
// stop cannot reach the drive because the bus is gone (the connection to a
// network gateway lost) does not call the drive stopped, and sends the stop
// once the bus is back.
//
// Any thread; one mutex.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class ZorModule;

class ZorEnabledDrives
{
public:
    // An interface: the project model it belongs to and its label.
    using Interface = QPair<const void *, QString>;
    // The interfaces a drive module reaches now (its CAN interface slaves).
    using Reach = std::function<QList<Interface>()>;

    // A drive module, from its making until it goes (before it is
    // destroyed; its note goes with it).
    static void addDrive(ZorModule *drive, const Reach &reach);
    static void removeDrive(ZorModule *drive);

    // The drive is enabled behind these interfaces (again: replaces them).
    static void enabled(ZorModule *drive, const QList<Interface> &interfaces);
    // Its stop failed: it may still be enabled.
    static void stopFailed(ZorModule *drive);
    // Stopped or never enabled: the note goes.
    static void forget(ZorModule *drive);
    // True while the drive is noted, and while its last stop failed.
    static bool isNoted(const ZorModule *drive);
    static bool hasFailed(const ZorModule *drive);

    // The stops an interface that closes handed the drive modules on it,
    // and their answers (as each module sends them to its masters).
    class StopRound
    {
    public:
        ~StopRound();
        // The labels of the drive modules asked to stop.
        QStringList asked() const;
        // Those that have not answered yet.
        QStringList unanswered() const;
        // Those that answered other than KS_ANSWER: the stop failed (or
        // could not reach the drive), it may still be enabled.
        QStringList notStopped() const;
        // Why, as the module's answer says ("no answer from the drive");
        // empty when it says nothing.
        QString reason(const QString &label) const;

        struct State;

    private:
        friend class ZorEnabledDrives;
        std::shared_ptr<State> state;
    };
    // Hands KM_DRIVE_STOP to every drive module that reaches the interface,
    // idle ones included.
    static std::unique_ptr<StopRound> stopAll(const Interface &interface);

    // What an interface says of its bus. Unknown until it has said.
    enum class Bus { Unknown, Reachable, Lost, Closed };
    static void setBus(const Interface &interface, Bus bus);
    static Bus bus(const Interface &interface);
};
