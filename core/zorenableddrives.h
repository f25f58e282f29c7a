// ZorEnabledDrives: the drive modules behind each CAN interface, those of
// them whose drives may be enabled, and whether each interface reaches its
// bus.
//
// A CAN interface that is asked to close while a drive behind it is enabled
// would leave that drive turning with no way to stop it: its stop sequence
// can only go through the interface. And the program does not always know
// which drives are enabled: a send sequence, the object editor, a peer's
// frames or another master may have enabled one behind its module's back.
// So every drive module is known here with the interfaces it reaches. Before
// it closes, an interface hands every one of them a stop (as their master
// would, and as the window's stop does: an idle module reads its drive's
// statusword and stops a drive that is enabled), carries their stop
// sequences, and closes once each has answered, or once the longest of
// their own stop bounds has passed (StopRound).
//
// A drive module notes here that its drive may be enabled: from the start
// of its own enable sequence on, and whenever the program cannot see the
// drive stopped (a stop that failed or did not reach it, whoever enabled
// it); it takes the note back once it saw the drive stopped (the drive took
// its stop sequence, or its statusword read says it is not enabled). A
// drive noted as not seen stopped is owed its stop: its module sends it once
// the drive can be reached again, and the program's end stops it again.
//
// Each interface tells whether it reaches its bus, by itself: an interface
// is the module, not its label, so that a rename changes nothing of what it
// said. A drive module whose stop cannot reach a drive (the connection to a
// network gateway lost, the interface closed) does not call the drive
// stopped: it owes the stop and sends it once the bus can be reached again.
// A test cycle ends its run when its drives' bus closes or is lost.
//
// A drive may be enabled, for owing its stop, only where the program heard
// its node on its bus since it started (any frame the node sends: an SDO
// answer, its heartbeat or boot-up, an emergency, a PDO), or where the
// drive's own module enabled it. A node never heard there (not on the bus,
// or it never answered) cannot have been enabled by anyone the program
// shares the bus with: a stop of it that failed is answered so, but leaves
// no debt (nothing is locked for it, it is not named as a drive that may
// still be enabled, and no stop of it outlives its module).
//
// A drive module whose stop waits for a change on the drive that must not
// be cut (an LSS change under way), or that sends its stop again (its link
// to the bus was made anew under it), says until when at most; an interface
// that closes waits for it that long, as the program's end does.
//
// Any thread; one mutex.
#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class ZorModule;

class ZorEnabledDrives
{
public:
    // An interface: the CAN interface module itself, as an address that
    // only names it (a drive module's link may outlive it).
    using Interface = const void *;
    // The interfaces a drive module reaches now (its CAN interface slaves).
    using Reach = std::function<QList<Interface>()>;
    // The node id a drive module drives now.
    using NodeOf = std::function<int()>;

    // A CAN interface module, from its making until it goes (once its
    // thread has ended): its label names it in the texts of its drives.
    static void addInterface(const ZorModule *interface);
    static void removeInterface(const ZorModule *interface);

    // A drive module, from its making until it goes (before it is
    // destroyed). stopBoundMs: how long its stop takes at most from the
    // moment it takes the request, by the time-outs of its lines and the
    // way of its answer (its statusword read and its stop sequence). node:
    // the node id it drives.
    //
    // A note is for the drive, the node on the bus it was noted on (by the
    // bus keys of its interfaces then): a drive not seen stopped stays
    // owed its stop after its module went, and the first drive module that
    // drives that node through an interface on that bus takes the note.
    static void addDrive(ZorModule *drive, const Reach &reach, qint64 stopBoundMs, const NodeOf &node = NodeOf());
    static void removeDrive(ZorModule *drive);
    // Takes a stop owed to the drive this module drives now that no module
    // holds (its module went): true when it took one.
    static bool takeOwed(ZorModule *drive);
    // The drives owed their stops that no module holds: "node 3 (CAN1)".
    static QStringList owedWithoutModule();
    // True while there is one (a hint: no lock).
    static bool hasOwedWithoutModule();
    // The nodes owed their stops, that no module holds, on the bus this
    // interface was opened on last.
    static QList<int> owedWithoutModuleOn(Interface interface);
    // The node on the bus of that key was seen stopped by the program
    // itself (no module holds its note): the note goes. False when no such
    // note is left (a module took it meanwhile, or it was paid).
    static bool forgetOwedWithoutModule(const QString &busKey, int node);
    // A stop owed that no module holds, as the program keeps it across its
    // runs (ZorOwedStopStore): the node, the bus keys it was noted on and
    // those buses' names then.
    struct Owed
    {
        QStringList buses;
        QStringList busNames;
        int node = 0;
    };
    static QList<Owed> owedWithoutModuleNotes();
    // A stop owed from an earlier run of the program: noted without a
    // module, its node heard on those buses (it was, in that run). False
    // where that node on one of those buses is noted already.
    static bool addOwed(const Owed &owed);
    // The bus key an interface was opened on last; empty before.
    static QString busKey(Interface interface);
    // That bound; 0 for a module that is no drive module known here.
    static qint64 stopBoundMs(const ZorModule *drive);

    // The drive is enabled behind these interfaces (again: replaces them).
    static void enabled(ZorModule *drive, const QList<Interface> &interfaces);
    // The program cannot see the drive stopped: its stop failed or did not
    // reach it (or a close named it so). It may still be enabled, behind
    // the interfaces the module reaches now.
    // behindClosedBus: it failed only because its bus is closed, and
    // nothing had noted the drive before (nothing saw it enabled, no stop
    // failed on an open bus): an offline project's drive.
    static void stopFailed(ZorModule *drive, bool behindClosedBus = false);
    // Seen stopped, or never enabled: the note goes.
    static void forget(ZorModule *drive);
    // True while the drive is noted, and while it is not seen stopped
    // where it may be enabled (hasFailed: its module enabled it, or its
    // node was heard on its bus).
    static bool isNoted(const ZorModule *drive);
    static bool hasFailed(const ZorModule *drive);
    // True while its stop failed where the drive may be enabled: not only
    // behind a closed bus that nothing saw it enabled on.
    static bool mayBeEnabled(const ZorModule *drive);
    // True while it is noted since its module enabled it (not only named
    // by a stop that did not reach it).
    static bool enabledByModule(const ZorModule *drive);
    // True while the drive is owed its stop: its module enabled it, or its
    // stop failed where it may be enabled (its node heard on that bus).
    static bool owesStop(const ZorModule *drive);

    // The interface received a frame that the node sends (senderNode): the
    // node is on the bus the interface was opened on. Kept while the
    // program runs.
    static void heard(Interface interface, int node);
    // The node that sends a frame of this 11-bit COB-ID by the predefined
    // connection set (emergency, transmit PDOs, SDO answer, heartbeat and
    // boot-up); 0 for any other frame.
    static int senderNode(quint32 cobId);
    // The drive module's node was heard on the bus of its note, or else of
    // its interfaces; true where it reaches no interface (nothing to judge
    // by) and for a drive its module enabled.
    static bool nodeHeard(const ZorModule *drive);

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
        // could not reach the drive), it may still be enabled. Not a drive
        // its module has no note of whose node was never heard on its bus.
        QStringList notStopped() const;
        // Why, as the module's answer says ("no answer from the drive");
        // empty when it says nothing.
        QString reason(const QString &label) const;
        // How long, from the round's start, the drives asked may take for
        // their stops: the longest of their own bounds.
        qint64 boundMs() const;
        // The latest end of a stop under way, or of a change that it waits
        // for, that a drive that has not answered yet said (stopWaitsFor);
        // expired when none did.
        QDeadlineTimer waitsUntil() const;

        struct State;

    private:
        friend class ZorEnabledDrives;
        std::shared_ptr<State> state;
    };
    // Hands KM_DRIVE_STOP to every drive module that reaches the interface,
    // idle ones included.
    static std::unique_ptr<StopRound> stopAll(Interface interface);

    // The drive's stop ends by this deadline at the latest: it waits for a
    // change under way (an LSS change, let end as a whole), or it was sent
    // again. A default (expired) deadline takes the note back.
    static void stopWaitsFor(ZorModule *drive, const QDeadlineTimer &until);
    // What the drive said last; expired when nothing.
    static QDeadlineTimer stopEndsBy(const ZorModule *drive);

    // What an interface says of its bus. Unknown until it has said.
    // Closing: its drives are being stopped before it closes (their stops
    // still go out).
    enum class Bus { Unknown, Reachable, Lost, Closed, Closing };
    static void setBus(Interface interface, Bus bus);
    // The bus an interface was opened on, as its SDO channels name it (the
    // same gateway address and channel, or the same adapter): kept after
    // it closes.
    static void setBusKey(Interface interface, const QString &key);
    static Bus bus(Interface interface);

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
    // without any interface. Each interface is named by its label now.
    static QString unreachable(const QList<Interface> &interfaces, Asker asker = Asker::Stop);
    // The same for the drive module of that label in that project (empty
    // when there is none).
    static QString unreachable(const void *model, const QString &driveLabel, Asker asker = Asker::Stop);
    // The same for a drive module's stop: a drive noted on a bus is
    // reached only through an interface on that bus ("the bus of CAN1 is
    // gone" where none of the module's is); a module whose interfaces all
    // went is cut off ("no CAN interface (CAN1 is gone)").
    static QString unreachable(const ZorModule *drive);
    // Where the module's own interfaces cannot reach the bus but another
    // interface on that bus does, the reason says so: "CAN1 is closed; its
    // bus is reachable through CAN2 only, which Drive2 is not linked to"
    // (a module talks through its own links only).
    // Only where no link of the module leads to the drive at all (those
    // two reasons); empty otherwise.
    static QString busGone(const ZorModule *drive);
    // The labels of the interfaces the module is not linked to that reach
    // its bus now (open on the same bus key); empty when none does.
    static QStringList reachableElsewhere(const ZorModule *drive);
    // True when the drive module reaches CAN interfaces and each of them
    // is closed, or has not been opened since it was made; false where
    // one is open, closing or has lost its bus.
    static bool busClosed(const ZorModule *drive);
};
