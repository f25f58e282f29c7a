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
// stop cannot reach a drive that may be enabled (the connection to a
// network gateway lost, the interface closed) does not call the drive
// stopped: it owes the stop and sends it once the bus can be reached again.
// A test cycle ends its run when its drives' bus closes or is lost.
//
// A drive module whose stop waits for a change on the drive that must not
// be cut (an LSS change under way) says until when at most; an interface
// that closes waits for it that long, as the program's end does.
//
// Any thread; one mutex.
#pragma once

#include <QDeadlineTimer>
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
        // The latest end of a change that the stop of a drive that has not
        // answered yet waits for (stopWaitsFor); expired when none does.
        QDeadlineTimer waitsUntil() const;

        struct State;

    private:
        friend class ZorEnabledDrives;
        std::shared_ptr<State> state;
    };
    // Hands KM_DRIVE_STOP to every drive module that reaches the interface,
    // idle ones included.
    static std::unique_ptr<StopRound> stopAll(const Interface &interface);

    // The drive's stop waits for a change under way that ends by this
    // deadline at the latest (an LSS change, let end as a whole); a
    // default (expired) deadline takes the note back.
    static void stopWaitsFor(ZorModule *drive, const QDeadlineTimer &until);

    // What an interface says of its bus. Unknown until it has said.
    // Closing: its drives are being stopped before it closes (their stops
    // still go out).
    enum class Bus { Unknown, Reachable, Lost, Closed, Closing };
    static void setBus(const Interface &interface, Bus bus);
    static Bus bus(const Interface &interface);

    // Who asks whether a drive can be reached.
    enum class Asker {
        // A drive's stop: an interface that has not said it is open counts
        // as closed; one that closes still lets the drives' stops through.
        Stop,
        // Who commands the drives (a test cycle): only what an interface
        // said counts, and one that closes counts as gone.
        Run
    };
    // Why nothing of the program reaches a drive through these interfaces
    // now: "no connection to the bus (CAN1)" where one has lost its bus,
    // "the bus is closed (CAN1)" where none is open; for Asker::Run also
    // "CAN1 closes" while one closes. Empty when one reaches its bus, and
    // without any interface.
    static QString unreachable(const QList<Interface> &interfaces, Asker asker = Asker::Stop);
    // The same for the drive module of that label in that project (empty
    // when there is none).
    static QString unreachable(const void *model, const QString &driveLabel, Asker asker = Asker::Stop);
};
