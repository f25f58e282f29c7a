// Send-sequence player of the CAN interface module.
//
// The module keeps ten small programs, "SendSequence0".."SendSequence9".
// While the adapter is open a master plays one of them with
// KM_PLAYERCMD_PLAY ("3", or "3,count=5" with a start statement); the player
// then runs it one line per cycle and reports each line it reads as
// KM_PLAYER_STATUS (its index from 0; -1 when playing ends). Lines are read
// trimmed and in lower case; the command is the first word:
//
//   send 601h,8,40 00 10 00 00 00 00 00   queue the frame (value macros such
//                                         as canunsigned16(x) allowed); the
//                                         next line runs in the same cycle
//   wait 581h,8,43*[,ms]                  wait for a received frame matching
//                                         the wildcard pattern, at most ms
//   delay ms                              pause
//   do ... loop [until found]             repeat (until a wait matched)
//   ; comment, # comment, // comment      skipped in the same cycle
//   anything else                         a script statement ("count=count+1")
//
// The start statement, the arguments of send, wait and delay and the
// statements are evaluated in one script engine per playing, so variables
// live until the sequence ends. That engine runs in a thread of its own
// (ZorPlayerScript), never in the module's, which carries the frames: a line
// whose script work takes longer than a moment holds the sequence, not the
// bus, and a statement or argument that passes the limit of user code stops
// the sequence, with the reason as the module's status text. A line that
// needs no script (a send without a value macro, a plain number of
// milliseconds) is read in the module's thread. A run of send lines and the
// wait after it are read together, so that a request goes only once the
// wait for its answer is armed.
// KM_PLAYERCMD_STOP stops, _PAUSE (data not 0) pauses and (0) resumes,
// _SKIP and _BACK move one line. Frames keep flowing while paused.
#pragma once

#include "zormodcaninterfacestates.h"

#include <atomic>
#include <memory>
#include <vector>

class ZorBabelFish;
class ZorPlayerScript;

namespace CanUsbStates {

struct Playing : Macho::Link<Playing, Open>
{
    MACHO_STATE(Playing)

    static const int StartLine = -1;
    static const int NoLine = -2;

    // What one piece of script work gave, line by line; written in the
    // script's thread and read once it is done (its first `resolved` lines
    // also when it was refused). Sized by the player.
    struct Piece
    {
        std::vector<bool> sends;    // a send line: its text is a frame
        std::vector<QString> texts; // the arguments, their macros resolved
        std::vector<int> numbers;   // a wait's time, a delay's (0: none)
        std::atomic<int> resolved{0};
    };

    struct Box
    {
        std::unique_ptr<ZorPlayerScript> script;
        // The piece handed to the script, and the lines it is for: from
        // pieceLine (StartLine: the start statement), pieceLines of them.
        std::shared_ptr<Piece> piece;
        int pieceLine = -1;
        int pieceLines = 0;
        // The line read in an earlier cycle while its piece ran.
        int waitedLine = NoLine;
        Box();
        ~Box();
    };
    // How long a cycle waits for a piece before it goes on carrying frames
    // (a statement takes microseconds).
    static const int PieceWaitMs = 2;
    // Lines that resolve together at most.
    static const int MaxUnitLines = 100;

    void entry() override;
    void exit() override;
    void init() override;
    void frameReceived(ZorMessage &frame) override;
    bool playerCommand(ZorMessage &message, bool &stateChanged) override;

    // Runs the sequence on from the current line (NotPaused, once a cycle).
    void playerStep();

private:
    // Executes the current line; true when the next one runs in this cycle.
    bool executeLine();
    // The current line resolved: its arguments with their macros resolved,
    // and its number (a wait's time, a delay's). A line that needs the
    // script is resolved in its thread, together with the lines of its unit
    // (a run of send lines and the wait that follows it: its frames go
    // once the wait is armed), each line a step of its own; one that does
    // not is resolved here. False while the script work runs (the line
    // waits for it, frames go on) or when it was refused (the sequence then
    // stops).
    bool resolveLine(QString *text, int *number);
    bool pieceCovers(int line);
    // Queues the frame of a frame text for the next cycle; a text that is
    // no frame is skipped.
    void postFrame(const QString &text);
    // False while script work runs (or it was refused); lets go of a piece
    // the player no longer needs once it is done.
    bool scriptSettled();
    void refuse();
    void sendPlayerStatus(int index);
    void moveTo(int index);
};

struct NotPaused : Macho::Link<NotPaused, Playing>
{
    MACHO_STATE(NotPaused)
    void entry() override;
    void cycle() override;
};

struct Paused : Macho::Link<Paused, Playing>
{
    MACHO_STATE(Paused)
    void entry() override;
    void cycle() override;
};

} // namespace CanUsbStates
