// ZorRcNetworking: the sockets of the remote-control module.
//
// The wire protocol: one TCP connection per client; characters are Latin-1,
// one byte per character; a message is one or more LF-ended lines followed
// by an empty line (so it ends with two LF characters, and CR LF line ends
// never end one). What is sent is the message text with white space removed
// at both ends and two LF characters appended.
//
// The object lives in the thread that owns the module object (the module
// host's thread, which runs an event loop); its slots, server and sockets
// run there. The module thread drives it through cmd() (queued: 1 start, 2
// stop, 3 send) and exchanges texts with it through three lists under one
// mutex: complete messages received (takeIncoming), texts to write
// (appendOutgoing) and status texts for the module (takeStatusTexts), the
// latter being progress lines and lines that begin "error:". newData() is
// emitted when something arrived that the module should see at once.
//
// Server mode listens on the bind address (127.0.0.1 unless the module opens
// it wider) and writes every outgoing text to every connected client; client
// mode connects to one server. Safeguards for a server reachable from the
// network: with a shared secret set, a connection's first message must be
// that secret (else it is closed, and it hears nothing before); a message
// longer than the frame limit closes its connection; the number of clients
// and the output queued for each client are limited (a client that does not
// read is closed); a client that completes no message within the idle
// time-out is closed (server mode), so that idle connections, and ones that
// trickle a byte now and then, cannot keep the others out. These closings are progress lines, never errors: one client cannot
// stop the server. Only socket errors that Qt raised since the last status
// tick become "error:" lines.
//
// Memory stays bounded whatever the peers send (the remote-control side's
// budget, see ZorModRemoteControl::MemoryBudgetBytes):
//   input   each socket reads at most a chunk ahead (64 KiB); the messages
//           not yet whole of all clients together are capped (2 MiB: a
//           connection that would grow them further is not read until they
//           shrink, except one at a time, which reads on up to the frame
//           limit so that two long messages never wait for each other); the
//           whole messages waiting for the module are capped in
//           number and characters. At a cap the connections are not read
//           further: the peers' TCP windows close, so a fast sender is
//           slowed, not dropped. inputMemory() and outputMemory() say what
//           the caps add up to.
//   output  what is sent goes into one output stream that every client
//           reads from at its own pace; the stream keeps only what the
//           slowest client has not taken, and a client that falls further
//           behind than its share (maxQueuedBytes) is closed. A socket is
//           handed at most a chunk (64 KiB) ahead of what it has written,
//           since a socket keeps a copy of its own of what it is given. While a
//           client that does read is far behind (holdOutputBytes),
//           outputBusy() tells the module to take no new requests, so a
//           flood is slowed down to the pace of its own readers; while any
//           client is half its share behind, noticesHeld() tells it to pass
//           no notices on, and a client that stays there without reading is
//           closed.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <condition_variable>
#include <mutex>

class QTcpServer;
class QTcpSocket;

class ZorRcNetworking : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        int maxFrameBytes = 1 << 20;          // 1 MiB
        int maxClients = 32;
        qint64 maxQueuedBytes = 8 << 20;      // output one client may lag behind
        int connectTimeoutMs = 10000;         // client mode
        int statusPeriodMs = 1000;            // the status tick
        int maxIncoming = 1024;               // messages waiting for the module
        qint64 maxIncomingBytes = 1 << 20;    // their characters (two bytes each)
        int idleTimeoutMs = 300000;           // server mode; 0: none
        qint64 maxPartialBytes = 2 << 20;     // all clients' messages not yet whole
        qint64 holdOutputBytes = 1 << 20;     // a reader this far behind holds requests back
        int stallMs = 200;                    // a client whose output has not moved for this long does not read
        int stallCloseMs = 2000;              // ... and is closed once it is half its share behind for this long
        int replyPauseMs = 2000;              // one that waits for a reply is waited for while it pauses this long
    };
    // What one read takes from a socket, and what a socket buffers.
    static constexpr int ReadChunkBytes = 64 << 10;
    // What a socket is handed ahead of what it has written.
    static constexpr int FeedBytes = 64 << 10;
    // A whole message waiting for the module, besides its characters.
    static constexpr int IncomingEntryBytes = 64;
    // How long a closed connection has to take the notice of its close.
    static constexpr int CloseGraceMs = 1000;

    // The most memory the networking holds with these limits, in bytes.
    // Input: each socket's read-ahead; the messages not yet whole (their
    // cap, a chunk past it for each connection that had nothing waiting,
    // the one connection that may go on past it up to the frame limit, and
    // a chunk each of room beyond what a buffer holds); the whole messages
    // waiting (two bytes a character, the cap or one message alone, and
    // their entries).
    static constexpr qint64 inputMemory(const Limits &l)
    {
        return qint64(l.maxClients) * 3 * ReadChunkBytes + l.maxPartialBytes + l.maxFrameBytes
               + 2 * qMax<qint64>(l.maxIncomingBytes, l.maxFrameBytes)
               + qint64(l.maxIncoming) * IncomingEntryBytes;
    }
    // Output, when no message sent is larger than largestFrame: the texts
    // waiting to join the stream (the hold mark and one message past it),
    // the stream (what a client may lag behind, what one send adds, and the
    // room of the chunk being filled) and each socket's own copy.
    static constexpr qint64 outputMemory(const Limits &l, qint64 largestFrame)
    {
        return 2 * (l.holdOutputBytes + largestFrame) + l.maxQueuedBytes + 2 * FeedBytes
               + qint64(l.maxClients) * FeedBytes;
    }

    explicit ZorRcNetworking(QObject *parent = nullptr);
    ~ZorRcNetworking() override;
    // Clients admitted so far (connected, and their secret given where one
    // is asked): a change tells the module that a client came which has
    // not heard what was sent before it. Any thread.
    quint64 admissions() const { return m_admissions.load(); }

    // --- set by the module thread before cmd(1)
    // An empty host means server mode.
    void setEndpoint(const QString &host, quint16 port);
    // Server mode: the address to listen on. Empty or "127.0.0.1": loopback
    // only; "any", "*" or "0.0.0.0": every IPv4 interface; else that address.
    void setBindAddress(const QString &address);
    void setSecret(const QString &secret);
    void setLimits(const Limits &limits);
    // The idle time-out alone (the module's property), in ms; 0: none.
    void setIdleTimeout(int ms);
    bool isServer() const;

    // --- the lists (any thread)
    // The oldest complete messages, one connection's after the other's: at
    // most maxCount of them, and at most maxBytes when each costs perMessage
    // bytes and two bytes a character. A first message larger than that is
    // taken alone when firstMayExceed, and else waits until it fits. With
    // `accept`, only messages of the connections it accepts (by their
    // serial number, asked before each message) are taken; `from` gets the
    // serial of each message taken.
    QStringList takeIncoming(int maxCount = INT_MAX, qint64 maxBytes = INT64_MAX, qint64 perMessage = 0,
                             bool firstMayExceed = true, QList<quint64> *from = nullptr,
                             const std::function<bool(quint64)> &accept = nullptr);
    QStringList takeStatusTexts();
    // Appends a text to write; true when the list was empty before, that is,
    // when a send() has to be asked for. `replyTo`: the serial of the
    // connection whose request the text replies to (0: none).
    bool appendOutgoing(const QString &text, quint64 replyTo = 0);
    // The connections (by serial) with requests on their way to the
    // modules, set by the module as they change. A client that waits for a
    // reply (to a message still waiting here, one on its way, or one sent
    // that it has not been handed yet) is not closed for a pause shorter
    // than replyPauseMs: the others wait for it meanwhile, as for a client
    // that reads. Any thread.
    void setAwaitingReplies(const QSet<quint64> &serials);
    // The origin of what the networking says to a client itself (the notice
    // before it closes a connection): the module's label. Before cmd(1).
    void setNoticeOrigin(const QString &label);
    // True while the output waiting to be written (not yet handed over, or
    // not yet taken by a client that reads) is beyond holdOutputBytes: the
    // module takes no new requests meanwhile.
    bool outputBusy() const;
    // True while outputBusy(), or while any client, reading or not, is
    // more than half its share (maxQueuedBytes) behind: the module then
    // passes no notices of the slaves on, so that a client that paused for
    // a moment (a reader the system did not run) is not closed for what it
    // missed meanwhile. One that does not go on reading is closed after
    // stallCloseMs, told why first where its connection still takes a
    // line.
    bool noticesHeld() const;
    // Bytes held for output (the stream and what waits to join it).
    qint64 outputBytes() const;
    // Bytes held for input: the messages not yet whole (the room of their
    // buffers included) and the whole ones waiting, two bytes a character.
    qint64 inputBytes() const;
    // Connections in the connected state (server: clients; client: 0 or 1).
    int connectedCount() const;
    bool isListening() const;

    // The text as it goes on the wire: trimmed, blank lines inside collapsed
    // (an empty line would end the message early), two LF characters added.
    static QByteArray frame(const QString &text);

signals:
    void newData();

public slots:
    void cmd(int n);
    void start();
    void stop();
    void send();

private slots:
    void acceptConnection();
    void connected();
    void dataArrived();
    void newStatus();
    void outputWritten();

private:
    std::atomic<quint64> m_admissions{0};
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        quint64 serial = 0;         // numbers the connections of a run
        QByteArray buffer;          // received since the last complete message
        QString peer;
        bool admitted = false;      // the secret was given (or none is needed)
        bool held = false;          // not read further while the module is behind
        bool closing = false;       // closed: its last bytes go out, nothing more is read or sent
        QElapsedTimer lastMessage;  // since the connection or its last whole message
        qint64 sent = 0;            // position in the output stream handed to the socket
        qint64 repliedUpTo = 0;     // where the last reply to its requests ends in the stream
        QElapsedTimer lastProgress; // since its socket last wrote bytes out
    };

    void addConnection(QTcpSocket *socket, bool admitted);
    void admit(Connection &connection);
    // Takes the complete messages out of the connection's buffer; false when
    // the connection has been closed for breaking a rule.
    bool takeMessages(Connection &connection);
    // Closes a connection, with the reason in the status texts; one still
    // connected hears it first (a notice from the module's label), then the
    // connection ends once the notice is out, or after a grace period.
    void closeConnection(Connection &connection, const QString &reason);
    // A client that waits for a reply, on its way or in the stream.
    bool awaitsReply(const Connection &connection) const;
    // A client the others wait for while it is behind: one that reads, or
    // one that waits for a reply and has not paused for long.
    bool holdsOutput(const Connection &connection) const;
    void dropClosedConnections();
    void closeIdleConnections();
    void closeStalledConnections();
    bool incomingFull() const;
    qint64 partialBytes() const;
    bool takesOutput(const Connection &connection) const;
    // Hands the socket what it has not had of the stream, a chunk ahead.
    void feed(Connection &connection);
    // The bytes of the stream from `from` to the end of the message they
    // belong to (empty at a message's start), when that end lies within
    // `limit` bytes; false when it does not.
    bool restOfMessage(qint64 from, qint64 limit, QByteArray &rest) const;
    // Closes clients too far behind and drops what every client has had.
    void trimStream();
    void noteError(const QString &text);
    static QString peerText(const QTcpSocket *socket);

    QString host;
    quint16 port = 0;
    bool server = true;
    QString bindAddress;
    QString secret;
    Limits limits;

    QPointer<QTcpServer> tcpServer;
    QList<Connection> connections;
    // Recursive: a socket call made under it may emit a signal that lands
    // in a slot of this object at once.
    mutable std::recursive_mutex mutex;
    std::condition_variable_any stopped;
    QStringList statusTexts;
    // The whole messages waiting for the module, by the serial number of
    // the connection they came from: the module takes them from one
    // connection after the other, so that a client's message does not wait
    // behind everything another client sent before it.
    QMap<quint64, QStringList> incoming;
    int incomingCount = 0;
    qint64 incomingChars = 0;
    quint64 lastTakenFrom = 0;
    quint64 lastSerial = 0;
    QList<QByteArray> outgoing;       // framed, waiting for send()
    QList<quint64> outgoingReplyTo;   // for each, the connection it replies to (0: none)
    qint64 outgoingBytes = 0;
    QSet<quint64> awaiting;           // connections with requests on their way
    QString noticeOrigin;
    bool clientForm = false;          // a client has used the client form
    // The output stream: chunks of framed messages; streamBase is the
    // position of the first byte of the first chunk, streamEnd of the end.
    std::deque<QByteArray> stream;
    qint64 streamBase = 0;
    qint64 streamEnd = 0;
    int nextRead = 0;                 // the connection read first next time
    bool partialWaiting = false;      // a connection waits for the partial cap
    QPointer<QTcpSocket> pastCap;     // the one connection that may read past it
    // A socket or server error raised since the last status tick.
    QString pendingError;
    bool started = false;
    QTimer statusTimer;
    QElapsedTimer connectClock;
};
