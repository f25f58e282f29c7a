// The states of the test-cycle module (zormodtestcycle.h):
//
//   Root            the cycle data of the current run and its report
//     Idle          status 0; waits for a start or homing request
//     Initializing  status 1000 / 1001; the drives get initWaitMs() to start
//     Homing        status 2; homing mode, target 0, homing method 35
//     Cycling       status 1 (1002 once a stop was asked for)
//
// The stop of all drives (Esc, F12, Stop Drives, the program's end: a
// KM_DRIVE_STOP the project marks ZorMessage::isDriveStop) ends a run at
// once, and so does a drive's bus that closes or is lost under it: no move
// goes out after it, nothing the drives answer to the moves it cut counts
// as their error, and the master is told why (KM_LOGTEXT). The panel's stop
// lets the run end at Position 2.
#pragma once

#include "zormodstates.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QVector>

namespace TestCycle {

struct Root : Macho::Link<Root, ZorModStates::Top>
{
    MACHO_STATE(Root)

    struct Box
    {
        int stepIntervalMs = 0;
        int driveCount = 0;
        QElapsedTimer phaseTimer;
        int positionIndex = 0;
        int nextDrive = 0;
        int cycleCount = 0;
        bool firstHalfCycle = false;
        bool halfCycleDue = false;
        bool stopRequested = false;
        bool homingRequested = false;
        QStringList reportLines;
        QVector<QString> driveLabels;
        QVector<int> positionsSent;
        QVector<int> accepted;
        QVector<int> errors;
        QVector<int> skipped;
        // The drives' limits as they reported them, for the reason of a
        // failed move; empty while unknown.
        QVector<QString> minimum;
        QVector<QString> maximum;
        QString statsFileName;
        // Initializing: every drive of the run reached its bus once (a run
        // may start with the interface still to be opened by the drives'
        // start).
        bool busSeen = false;
    };

    void init() override;

    // "yyyy-MM-dd\thh:mm:ss\n" of now.
    static QString timeStamp();
    // The report lines joined by line feeds, no line feed at the end.
    QString reportText() const;
    // The run's data back to its start values (the start request stays).
    void resetCycleData();
    // A property read as an int or a float; 0 when the text is no number.
    int intProperty(const QString &name) const;
    double floatProperty(const QString &name) const;
    void sendToAllDrives(int type, const QVariant &data = QVariant());
    static bool isStop(const ZorMessage &message);
    // A request that changes nothing in this state replied to: a stop while
    // idle, a start while running (`running`); KM_START is refused, a test
    // cycle starts with KM_DRIVE_START or KM_DRIVE_START_HOMING. False for
    // other messages.
    bool replyInPassing(ZorMessage message, bool running);
    // The stop of all drives (isDriveStop), as against the panel's stop.
    static bool isStopOfAllDrives(const ZorMessage &message);
    // Why a drive of the module cannot reach its bus now ("Drive2 cannot
    // be reached: CAN1 closes"); empty while every drive can (and for
    // drives the program does not know as such).
    QString unreachableDrive() const;
    // Tells the master why the run ended (KM_LOGTEXT "Test cycle stopped:
    // ...").
    void sayStopped(const QString &why);
    // A run ended before it cycled: the module's own text (which the tree
    // shows and a peer reads) says so in place of the phase it was in.
    void stoppedComingUp(const QString &why);
};

struct Idle : Macho::Link<Idle, Root>
{
    MACHO_STATE(Idle)
    void entry() override;
    void cycle() override;

private:
    // The reason a run cannot start with these settings and drives; empty
    // when it can.
    QString startRefusal(bool homing) const;
};

struct Initializing : Macho::Link<Initializing, Root>
{
    MACHO_STATE(Initializing)
    void entry() override;
    void cycle() override;
};

struct Homing : Macho::Link<Homing, Root>
{
    MACHO_STATE(Homing)

    // Homing waits a second before and after its requests without blocking
    // the module thread.
    struct Box
    {
        QElapsedTimer clock;
        bool requestsSent = false;
    };

    void entry() override;
    void exit() override;
    void cycle() override;
};

struct Cycling : Macho::Link<Cycling, Root>
{
    MACHO_STATE(Cycling)
    void entry() override;
    void exit() override;
    void cycle() override;

private:
    // Why the run ends at once (the stop of all drives); empty else.
    QString readStopRequests();
    // Takes the drives' messages: the limits at once, the move answers to
    // be counted.
    QList<ZorMessage> takeAnswers();
    // Counts the move answers (telling the master why a move failed);
    // with onlyAccepted (the run ends as a stop) only the moves made: a
    // refusal then is the stop's, not the drive's.
    void countAnswers(const QList<ZorMessage> &answers, bool onlyAccepted = false);
    // Ends the run at once: the report as it stands is final.
    void endRun(const QString &why);
    void reportFailedMove(int drive, const ZorMessage &answer);
    // False when the run ended (a transition was requested).
    bool beginHalfCycleIfDue();
    void commandNextDrive();
    // The move text of the current half-cycle.
    QString moveText() const;
    void updateReportLine(int drive);
    void updateHeaderLine();
    void writeStatistics();
};

} // namespace TestCycle
