// The states of the remote-control module (ZorModRemoteControl).
//
//   Root
//     Idle           status 0; drops what the slaves send; waits for the mode 1
//     Networking     status 1000, "Initializing"; reads the filter; picks the
//                    mode from the connection text in its first cycle
//       Server       status 1, "Server started Port=%1"; clients' messages
//                    go down, the slaves' messages go to the clients
//       Client       status 1, "Client connection Host=%1 Port=%2"; the
//                    master's requests go to the server, its messages up
//     Error          keeps status 1000 and the error text; after 5 s a new
//                    attempt (mode set to 1 again), unless the mode reads 0
//
// The networking object is started on entering Server or Client and stopped
// on leaving them, before Idle or Error is entered.
#pragma once

#include "zormodstates.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QVariant>
#include <QRegExp>

#include <deque>
#include <utility>

class ZorModRemoteControl;

namespace RemoteControl {

struct Root : Macho::Link<Root, ZorModStates::Top>
{
    MACHO_STATE(Root)

    void init() override;

    ZorModRemoteControl *remote() const;
    // RemoteControlMode read as an integer.
    int mode() const;
    void setMode(const QString &value);
    void answer(ZorMessage request);
    void sendInfo(const QString &text);
    // Idle and Error: drops what the slaves send, and takes messages from
    // the master side until one is a KM_COMM_OPEN or KM_COMM_CLOSE request,
    // which it answers; returns its type (0 when there was none).
    int takeOpenOrClose();
    // Empties the queue of what the slaves sent, keeping its account.
    void dropFromSlaves();
};

struct Idle : Macho::Link<Idle, Root>
{
    MACHO_STATE(Idle)
    void entry() override;
    void cycle() override;
};

struct Networking : Macho::Link<Networking, Root>
{
    MACHO_STATE(Networking)

    struct Box
    {
        bool clientForm = false;
        QList<QRegExp> filters;
        // For each filter made of stars and plain characters only, its
        // plain parts (matched without the regular-expression engine, whose
        // case-insensitive search costs seconds on a message of a few
        // hundred kilobytes); empty for the others.
        QList<QStringList> filterParts;
        // The last status each slave reported, by its label, as the clients
        // admitted by then have heard it; a new client hears each anew.
        QHash<QString, QVariant> lastStatus;
        quint64 admissionsHeard = 0;
        // The log: the lines it may show at once (one more every
        // LogLineEveryMs, up to LogBurstLines) and those left out since the
        // last count of them, by kind; times on the clock below.
        int logLines = LogBurstLines;
        qint64 logRefilledAt = 0;
        qint64 logCountedAt = 0;
        qint64 notLogged[4] = {0, 0, 0, 0};
        // Requests sent to the slaves and not yet answered, by the identity
        // the program gave each as it read it (ZorMessage::identity; the
        // id is the peer's, which two peers, or a peer and the program's
        // own requests, may share), with the order they went in (for their
        // expiry): the replies each still brings (one from every slave it
        // reaches), and its bytes.
        struct InFlight
        {
            int count = 0;
            qint64 bytes = 0;
            quint64 from = 0;   // the connection it came from
        };
        QHash<quint64, InFlight> inFlight;
        std::deque<std::pair<quint64, qint64>> inFlightOrder;
        int inFlightCount = 0;
        qint64 inFlightBytes = 0;
        // The replies still to come, by the connection that asked, and the
        // connections whose notices went down since nothing last waited to
        // be handed down: neither has nothing on its way.
        QHash<quint64, int> inFlightBy;
        QSet<quint64> noticesDownBy;
        QElapsedTimer clock;
        // The slaves' labels and types, as last read (each cycle that
        // received something): who takes a request.
        QMap<QString, QString> slaves;
        // The guarded requests this side sent to the network, by id and
        // type, the newest last (at most AskedGuardedKept): their replies
        // pass the guard.
        std::deque<std::pair<int, int>> askedGuarded;
        // The app-control requests the clients sent to the main window, by
        // their identity, the newest last (at most AskedGuardedKept): its
        // replies to them go to the clients, while its other app-control
        // traffic never leaves, also a reply to the program's own request
        // whose id a client's request named.
        std::deque<quint64> askedMainWindow;
        // The clients waiting for replies, as last told to the networking.
        QSet<quint64> awaitingTold;
    };
    static const int AskedGuardedKept = 256;

    // What goes to the log; each kind's lines past the limit are counted.
    enum LogKind { TrafficLine = 0, RefusedLine = 1, OtherLine = 2, ServerInfoLine = 3 };

    // Lines the log shows (messages in and out, refusals, the networking's
    // progress lines and in client mode the server's info texts together):
    // one every LogLineEveryMs, and up to LogBurstLines at once after a
    // quiet while, so that a flood reaches the panel spread evenly over the
    // second, never as a burst of a second's lines. Texts longer than
    // LoggedTextChars are cut there, with a mark.
    static const int LogLineEveryMs = 5;
    static const int LogBurstLines = 40;
    static const int LoggedPerSecond = 1000 / LogLineEveryMs;
    static const int LoggedTextChars = 1024;
    // What one log line may take on its way up, and the room on the way up
    // kept for two bursts of lines (in client mode the server's messages
    // leave it free). A line that finds no room is counted.
    static constexpr qint64 LogLineBytes = sizeof(ZorMessage) + 3 * 48 + 2 * (LoggedTextChars + 128);
    static constexpr int LogReserveMessages = 2 * LogBurstLines;
    static constexpr qint64 LogReserveBytes = LogReserveMessages * LogLineBytes;

    void entry() override;
    void cycle() override;

    // The first step of every Server and Client cycle: received messages and
    // status texts. True when it asked for a transition.
    bool receive();
    // "remoteIn:  " or "remoteOut: " and a message text, to the log, within
    // the lines a second it shows.
    void logTraffic(const QString &prefix, const QString &text);
    // A line of another kind to the log, within the same lines a second.
    void logLine(LogKind kind, const QString &text);
    // Whether the log has room for a line of that kind now (which it then
    // takes); a line it has no room for is counted.
    bool takeLogLine(LogKind kind);
    // Whether the way up has room for a log line.
    bool upHasRoomForLine() const;
    // Says how many lines were left out, once a second.
    void flushTrafficLog();
    // Requests on their way to the slaves: noted when sent with the replies
    // they bring, released by each final reply of the slaves with the same
    // id (an answer, a refusal, a failure, a time-out, a cancel), or expired.
    void noteInFlight(const ZorMessage &request, int replies, quint64 from);
    // The connection the request came from; 0 when it is not on its way.
    quint64 releaseInFlight(const ZorMessage &reply);
    void forgetInFlight(QHash<quint64, Box::InFlight>::iterator it);
    void expireInFlight();
    // How many slaves take a message: those its recipient names by label or
    // type, or all of them.
    int receivers(const ZorMessage &message) const;
    // How much of what waits in the networking object the module takes
    // now: server mode, while the clients that read keep up, within what
    // may be on its way down (requests not yet answered, anything the host
    // thread has not handed on); client mode within what may be on its way
    // up. A message costs two bytes a character and MessageBytes besides;
    // one larger than the room goes alone once nothing is on its way.
    struct Intake
    {
        int messages = 0;
        qint64 bytes = 0;
        bool firstMayExceed = false;
        // Server mode: room for a message of each client that has nothing
        // on its way, beyond the above (what may wait to be handed down).
        int idleMessages = 0;
        qint64 idleBytes = 0;
    };
    // What a message read from a text costs beyond two bytes a character of
    // the text: itself and the allocations of its texts.
    static constexpr qint64 MessageBytes = sizeof(ZorMessage) + 3 * 48;
    Intake intake();
    // False for a slave's periodic status that repeats the last one.
    bool statusChanged(const ZorMessage &message);
    // Writes a message to the remote side unless it is excluded or filtered;
    // `replyTo` is the connection whose request it replies to (0: none).
    void forward(const ZorMessage &message, quint64 replyTo = 0);
    // The same for an answer of this module's own, which no type excludes.
    void reply(const ZorMessage &message, quint64 replyTo = 0);
    // Tells the networking which clients wait for replies on their way.
    void noteAwaitingReplies();

private:
    // A text from the connection `from`: read, judged and handed on; a
    // request of a client with nothing else on its way (`idle`) goes down
    // ahead of what waits there.
    void deliver(const QString &text, quint64 from, bool idle);
    void deliver(ZorMessage message, quint64 from, bool idle);
    // A message from the network of a guarded kind, in any state, refused:
    // true when it was one.
    bool refuseGuarded(ZorMessage message, quint64 from);
    // Whether a message from the network replies to a guarded request this
    // side sent (known by its id); a final reply is forgotten then.
    bool repliesToGuardedAsk(const ZorMessage &message);
};

struct Server : Macho::Link<Server, Networking>
{
    MACHO_STATE(Server)
    void entry() override;
    void exit() override;
    void cycle() override;
};

struct Client : Macho::Link<Client, Networking>
{
    MACHO_STATE(Client)
    void entry() override;
    void exit() override;
    void cycle() override;
};

struct Error : Macho::Link<Error, Root>
{
    MACHO_STATE(Error)

    struct Box
    {
        QElapsedTimer clock;
    };

    void entry() override;
    void cycle() override;
};

} // namespace RemoteControl
