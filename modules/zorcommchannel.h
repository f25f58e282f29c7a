// ZorCommChannel: a small synchronous TCP client for devices that talk a
// byte or line protocol (the communication-channel module, Xenax drives).
//
// It belongs to one module state and is used from the module thread only.
// That thread runs no event loop, so every socket call here is a blocking
// call with a time-out (connect) or a poll that does not wait (reading), and
// what arrives collects in a receive buffer from which the caller takes data
// by terminator or waits for an expected answer text. Texts cross as
// Latin-1, one byte per character.
//
// A simulated channel (setSimulated) never opens a socket: the owning module
// answers in place of the device.
//
// The receive buffer is bounded: a device that sends more than
// maxBufferBytes() that the owner does not take (a line protocol's data
// without its terminator) is disconnected, and overflowed() says so. The
// socket itself reads at most a chunk ahead.
//
// Writes hold nothing: the system takes what it can, and what it does not
// take is not written, ever (ZorSysSocketSend). So a write reported as not
// done never reaches the device later, and a device that stops reading
// costs no memory here.
#pragma once

#include <QByteArray>
#include <QString>

class QTcpSocket;

class ZorCommChannel
{
public:
    // What waitFor and writeAndWait report.
    enum WaitResult { NoSocket = -1, TimedOut = 0, OkSeen = 1, ErrorSeen = 2 };

    ZorCommChannel() = default;
    ~ZorCommChannel();
    ZorCommChannel(const ZorCommChannel &) = delete;
    ZorCommChannel &operator=(const ZorCommChannel &) = delete;

    // Connects to "host:port", waiting at most timeoutMs; an open socket is
    // closed first. False (and no socket) when the connection is not made.
    bool open(const QString &endpoint, int timeoutMs);
    // Closes and deletes the socket; false when there was none.
    bool close();
    bool isOpen() const { return m_socket != nullptr; }
    // True while the socket exists and is still connected to its peer.
    bool isConnected() const;

    // Writes the bytes, waiting at most FlushTimeoutMs for the device to
    // take them: 0 when all went out; -1 otherwise (no socket, not
    // connected, nothing to write, or not all taken in time: the rest is not
    // written, ever).
    int write(const QByteArray &bytes);
    // Writes what the system takes at once of size bytes, without waiting:
    // their number (0 while the device takes nothing), -1 without a
    // connection or when it failed (isConnected() is false from then on).
    qint64 writeNow(const char *data, qint64 size);
    // True when the system would take bytes at once.
    bool takesWrites() const;
    // Moves whatever the socket holds into the receive buffer without
    // waiting; true when bytes came.
    bool readAvailable();
    // The whole receive buffer (after readAvailable); its size, -1 without socket.
    int takeAll(QByteArray &out);
    // At most maxBytes from the front of the receive buffer (read from the
    // socket first when the buffer is empty); their number, -1 without
    // socket. Lets the owner hand data on in pieces it can afford.
    int takeAtMost(QByteArray &out, int maxBytes);
    // Takes the buffer up to and including the first terminator and returns
    // its length; 0 (and an empty out) when the terminator is not there. An
    // empty terminator takes the whole buffer. -1 without socket. The socket
    // is read only when the buffer holds no terminator yet, so an owner that
    // takes one piece at a time never overflows a buffer full of pieces.
    int takeUntil(QString &out, const QString &terminator);
    // Empties the receive buffer (after readAvailable).
    int discardInput();
    // Waits until the buffer holds okText (OkSeen) or errorText (ErrorSeen),
    // at most timeoutMs (0: no limit), polling every 15 ms; the buffer is left
    // as it is. TimedOut also when the peer closed the connection and the
    // buffer holds neither. Both texts empty: TimedOut at once.
    int waitFor(const QString &okText, const QString &errorText, int timeoutMs);
    // Writes the text and waits as waitFor does; -1 for an empty text or a
    // failed write.
    int writeAndWait(const QString &text, const QString &okText, const QString &errorText,
                     int timeoutMs);

    void setSimulated(bool simulated) { m_simulated = simulated; }
    bool isSimulated() const { return m_simulated; }
    QString host() const { return m_host; }
    int port() const { return m_port; }
    QByteArray buffer() const { return m_buffer; }

    // The receive buffer's bound (default 1 MiB); past it the connection is
    // closed and overflowed() is true until the next open.
    int maxBufferBytes() const { return m_maxBufferBytes; }
    void setMaxBufferBytes(int bytes) { m_maxBufferBytes = qMax(1, bytes); }
    bool overflowed() const { return m_overflowed; }

    // Time write() allows the device to take the bytes (ms).
    static constexpr int FlushTimeoutMs = 2000;
    // What the socket reads ahead of the receive buffer.
    static constexpr int ReadAheadBytes = 64 << 10;
    static constexpr int DefaultMaxBufferBytes = 1 << 20;

private:
    QTcpSocket *m_socket = nullptr;
    QString m_host;
    QByteArray m_buffer;
    int m_port = 0;
    int m_maxBufferBytes = DefaultMaxBufferBytes;
    bool m_simulated = false;
    bool m_overflowed = false;
    bool m_writeFailed = false;   // the system refused a write: the connection is gone
};
