// ZorExitSignals: the requests to end the program that come from outside
// its window (SIGTERM from a logout or shutdown, SIGINT, SIGHUP).
//
// The program then takes the way out of its window's close: its moving
// drives are stopped before it ends. The signals are caught with the
// self-pipe pattern (the handler only writes the signal's number into a
// pipe; a socket notifier reads it in the GUI thread and emits received),
// so nothing but that one write happens inside the handler. This file is
// the program's only use of POSIX signals; where there are none, the class
// watches nothing.
//
// One instance at a time, GUI thread.
#pragma once

#include <QObject>

class QSocketNotifier;

class ZorExitSignals : public QObject
{
    Q_OBJECT
public:
    explicit ZorExitSignals(QObject *parent = nullptr);
    ~ZorExitSignals() override;

    // Whether the signals are watched (false where the platform has none,
    // or when the pipe could not be made).
    bool isWatching() const { return m_notifier != nullptr; }

signals:
    // The signal's number; emitted in the GUI thread.
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};
