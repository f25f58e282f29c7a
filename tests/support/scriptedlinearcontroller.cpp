/*
 * Simulates a controller that answers text commands over loopback TCP. A private thread runs a Qt
 * event loop with a QTcpServer, and each client's bytes are cut into commands at carriage returns.
 * answer() replies with the echo, an optional value and a ">" prompt. Position is not stepped by
 * timers: update() derives it from elapsed time, either by interpolating a G move or from a jog's
 * speed, whenever a command or position() needs it. Test-side setters share state with the thread
 * under one mutex, and socket work goes into the thread through inThread.
 */
#include "scriptedlinearcontroller.h"

#include "zorqueuedcall.h"

#include <QEventLoop>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <thread>

// The controller's thread is a plain std::thread that runs a Qt event loop,
// and every hand-over with it (the calls run there, its end) goes through a
// std::mutex, a condition variable and join(): all of it is seen by
// ThreadSanitizer, which cannot see the synchronisation inside Qt's own
// thread and blocking-call machinery. The destructor joins the thread
// before anything it used is destroyed.
struct ScriptedLinearController::Private
{
    std::thread thread;
    // Set in run before context is published and cleared after exec returns; the destructor quits
    // it from inside the thread.
    QEventLoop *loop = nullptr;              // thread only, while it runs
    QObject *context = nullptr;              // lives in the thread; set before the
                                             // constructor returns, cleared at the end
    QTcpServer *server = nullptr;            // thread only
    // One entry per open connection; connectionCount counts the keys and dropClients aborts them.
    QHash<QTcpSocket *, QByteArray> buffers; // thread only

    // The clock is started by the constructor, so each logged command carries the milliseconds
    // since construction.
    mutable std::mutex mutex;                // everything below
    QElapsedTimer clock;
    QList<Command> log;
    QSet<QString> silent;
    QSet<QString> refused;
    quint16 port = 0;
    // Nonzero replaces the computed answer to TS.
    int forcedStatus = 0;
    int errorNumber = 0;
    // Every G move lasts this long, whatever its distance.
    int moveDurationMs = 200;
    bool events = false;
    qint64 pos = 0;
    // Start and target of the current G move, used by update's interpolation.
    qint64 moveFrom = 0;
    qint64 moveTo = 0;
    bool moving = false;
    QElapsedTimer moveClock;
    int jog = 0;                             // +1, -1 or 0
    qint64 speed = 0;                        // increments per second
    // The position when the jog started; update adds the distance travelled since.
    qint64 jogFrom = 0;
    QElapsedTimer jogClock;

    // Under the mutex.
    void update()
    {
        // A G move is linear in time. From 0 to 1000 with 200 ms, at 50 ms pos = 0 + 1000 * 50 /
        // 200 = 250. At or after 200 ms, pos is set to the target and the move ends.
        if (moving) {
            const qint64 elapsed = moveClock.elapsed();
            if (elapsed >= moveDurationMs) {
                pos = moveTo;
                moving = false;
            } else {
                // qMax keeps the divisor at least 1, though a zero duration already ends the move
                // through the branch above.
                pos = moveFrom + (moveTo - moveFrom) * elapsed / qMax(1, moveDurationMs);
            }
        }
        // A jog has no end point: with speed 500 and JP, 300 ms later pos = jogFrom + 1 * 500 *
        // 300 / 1000 = 150.
        if (jog != 0)
            pos = jogFrom + jog * speed * jogClock.elapsed() / 1000;
    }

    void stopJog()
    {
        // Updating first freezes pos at the point reached; clearing jog alone would leave pos at
        // its last computed value.
        update();
        jog = 0;
    }

    QByteArray answer(const QString &command, QPointer<QTcpSocket> socket)
    {
        // Every command is logged, including silent and refused ones, before any reply is chosen.
        std::lock_guard<std::mutex> locker(mutex);
        log.append({command, clock.elapsed()});
        // An empty reply makes readFrom write nothing, which simulates a controller that does not
        // answer.
        if (silent.contains(command))
            return QByteArray();
        // A refused command gets "?" with no echo and no change of state.
        if (refused.contains(command))
            return QByteArrayLiteral("?");
        update();
        // The reply is the command, CRLF, an optional value line, then ">". TP at position 250
        // gives "TP\r\n250\r\n>"; a null value leaves out the value line.
        auto echo = [&](const QString &value) {
            QString text = command + QStringLiteral("\r\n");
            if (!value.isNull())
                text += value + QStringLiteral("\r\n");
            return (text + QLatin1Char('>')).toLatin1();
        };
        // A bare carriage return answers with the prompt alone.
        if (command.isEmpty())
            return QByteArrayLiteral(">");
        // TS answers the forced status when it is set, otherwise 2 while moving or jogging and 1
        // when idle.
        if (command == QLatin1String("TS"))
            return echo(QString::number(forcedStatus ? forcedStatus : (moving || jog) ? 2 : 1));
        if (command == QLatin1String("TP"))
            return echo(QString::number(pos));
        if (command == QLatin1String("TE"))
            return echo(QString::number(errorNumber));
        // These commands are only echoed; the ones below also change state.
        static const QSet<QString> plain = {"MD0", "MD2", "ICP1", "PWC", "PQ", "CCM0", "CCM1",
                                            "EVT0", "EVT1", "HORM", "SM", "JP", "JN"};
        if (plain.contains(command)) {
            if (command == QLatin1String("EVT1") || command == QLatin1String("EVT0"))
                events = command == QLatin1String("EVT1");
            if (command == QLatin1String("SM") || command == QLatin1String("PQ"))
                stopJog();
            if (command == QLatin1String("JP") || command == QLatin1String("JN")) {
                stopJog();
                jog = command == QLatin1String("JP") ? 1 : -1;
                jogFrom = pos;
                jogClock.start();
            }
            if (command == QLatin1String("HORM")) {
                stopJog();
                moving = false;
                pos = 0;
                if (events) {
                    // With events on, HORM also sends "@H\r\n" 30 ms later in the controller's
                    // thread, after the echo. The QPointer turns the write into nothing if the
                    // socket is gone by then.
                    QTimer::singleShot(30, context, [socket] {
                        if (socket)
                            socket->write("@H\r\n");
                    });
                }
            }
            return echo(QString());
        }
        // Any other command must be SP, AC, G or CRD followed by an integer, which may be
        // negative, as in "G-500". Anything else gets "?".
        static const QRegularExpression withNumber(QStringLiteral("^(SP|AC|G|CRD)(-?\\d+)$"));
        const QRegularExpressionMatch match = withNumber.match(command);
        if (!match.hasMatch())
            return QByteArrayLiteral("?");
        const qint64 value = match.captured(2).toLongLong();
        // SP sets the speed that jogs use. AC and CRD are accepted and echoed but change nothing.
        if (match.captured(1) == QLatin1String("SP")) {
            speed = value;
        } else if (match.captured(1) == QLatin1String("G")) {
            // A G move ends any jog first and starts from the position reached.
            stopJog();
            moveFrom = pos;
            moveTo = value;
            moving = true;
            moveClock.start();
        }
        return echo(QString());
    }

    void readFrom(QTcpSocket *socket)
    {
        // Bytes after the last carriage return stay in the socket's buffer until more arrive.
        QByteArray &buffer = buffers[socket];
        buffer += socket->readAll();
        int cr;
        while ((cr = buffer.indexOf('\r')) >= 0) {
            const QString command = QString::fromLatin1(buffer.left(cr));
            buffer.remove(0, cr + 1);
            // answer takes the mutex itself; readFrom runs only in the controller's thread, where
            // buffers may be touched.
            const QByteArray reply = answer(command, socket);
            if (!reply.isEmpty())
                socket->write(reply);
        }
    }

    void accept()
    {
        // Each new socket gets a buffer entry. Its handlers use context as the receiver, so they
        // run in the controller's thread.
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            buffers.insert(socket, QByteArray());
            QObject::connect(socket, &QTcpSocket::readyRead, context, [this, socket] { readFrom(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, context, [this, socket] {
                // On disconnect the entry is removed first, so connectionCount stops counting the
                // socket before it is deleted later.
                buffers.remove(socket);
                socket->deleteLater();
            });
        }
    }

    // Runs f in the thread and waits until it has run.
    template<class F>
    void inThread(F f)
    {
        // The flag, mutex and condition variable live on the caller's stack. That works because
        // the caller does not return until the posted call has set done.
        std::mutex doneMutex;
        std::condition_variable doneSignal;
        bool done = false;
        ZorQueuedCall::post(context, [&] {
            f();
            std::lock_guard<std::mutex> locker(doneMutex);
            done = true;
            doneSignal.notify_all();
        });
        std::unique_lock<std::mutex> locker(doneMutex);
        doneSignal.wait(locker, [&] { return done; });
    }

    // The thread: sets up the server, runs the event loop until the
    // destructor ends it, and tears everything down before it returns.
    void run(std::mutex &startMutex, std::condition_variable &started)
    {
        // The loop, the server and the sockets are created in this thread, so they belong to its
        // event loop.
        QEventLoop eventLoop;
        auto *own = new QObject;
        auto *listening = new QTcpServer(own);
        listening->listen(QHostAddress::LocalHost, 0);
        QObject::connect(listening, &QTcpServer::newConnection, own, [this] { accept(); });
        {
            // The port is stored under the mutex before context is published, so port() right
            // after the constructor already returns it.
            std::lock_guard<std::mutex> locker(mutex);
            port = listening->serverPort();
        }
        loop = &eventLoop;
        server = listening;
        {
            // Publishing context under startMutex pairs with the constructor's wait predicate,
            // which reads it under the same mutex.
            std::lock_guard<std::mutex> locker(startMutex);
            context = own;
            started.notify_all();
        }
        eventLoop.exec();
        // Buffers are cleared before own is deleted, so no entry keys a socket that has been
        // destroyed.
        buffers.clear();
        delete own;   // the server and the sockets with it
        loop = nullptr;
        server = nullptr;
    }
};

ScriptedLinearController::ScriptedLinearController()
    : d(new Private)
{
    // The log clock starts before the thread, so command times count from construction.
    d->clock.start();
    std::mutex startMutex;
    std::condition_variable started;
    // startMutex and started are locals. run uses them only before it signals, and the constructor
    // waits for that signal.
    d->thread = std::thread([this, &startMutex, &started] { d->run(startMutex, started); });
    std::unique_lock<std::mutex> locker(startMutex);
    started.wait(locker, [this] { return d->context != nullptr; });
}

ScriptedLinearController::~ScriptedLinearController()
{
    // The quit is run inside the thread that owns the loop. join then waits until run has torn
    // everything down before d is destroyed.
    d->inThread([this] { d->loop->quit(); });
    d->thread.join();
}

quint16 ScriptedLinearController::port() const
{
    std::lock_guard<std::mutex> locker(d->mutex);
    return d->port;
}

QString ScriptedLinearController::endpoint() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

QList<ScriptedLinearController::Command> ScriptedLinearController::commandLog() const
{
    std::lock_guard<std::mutex> locker(d->mutex);
    return d->log;
}

QStringList ScriptedLinearController::commands() const
{
    QStringList texts;
    for (const Command &c : commandLog())
        texts << c.text;
    return texts;
}

void ScriptedLinearController::clearCommands()
{
    std::lock_guard<std::mutex> locker(d->mutex);
    d->log.clear();
}

void ScriptedLinearController::setSilent(const QString &command, bool silent)
{
    std::lock_guard<std::mutex> locker(d->mutex);
    if (silent)
        d->silent.insert(command);
    else
        d->silent.remove(command);
}

void ScriptedLinearController::setRefused(const QString &command, bool refused)
{
    std::lock_guard<std::mutex> locker(d->mutex);
    if (refused)
        d->refused.insert(command);
    else
        d->refused.remove(command);
}

void ScriptedLinearController::setForcedStatus(int status)
{
    std::lock_guard<std::mutex> locker(d->mutex);
    d->forcedStatus = status;
}

void ScriptedLinearController::setErrorNumber(int number)
{
    std::lock_guard<std::mutex> locker(d->mutex);
    d->errorNumber = number;
}

void ScriptedLinearController::setMoveDurationMs(int ms)
{
    std::lock_guard<std::mutex> locker(d->mutex);
    d->moveDurationMs = ms;
}

int ScriptedLinearController::connectionCount() const
{
    int count = 0;
    // buffers may be read only in the controller's thread, so the count is taken there; const_cast
    // is needed because inThread is not const.
    const_cast<Private *>(d.get())->inThread([&] { count = d->buffers.size(); });
    return count;
}

void ScriptedLinearController::dropClients()
{
    d->inThread([this] {
        // keys() returns a copy, so changes that the aborts cause to buffers do not disturb the
        // loop.
        for (QTcpSocket *socket : d->buffers.keys())
            socket->abort();
    });
}

qint64 ScriptedLinearController::position() const
{
    std::lock_guard<std::mutex> locker(d->mutex);
    // Updating under the mutex gives the position at this moment, not at the last command.
    d->update();
    return d->pos;
}
