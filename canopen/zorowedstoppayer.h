// ZorOwedStopPayer: pays the stops owed to drives whose modules went.
//
// A drive module that goes while its drive is owed a stop (the program
// cannot see the drive stopped: its bus could not be reached) leaves its
// note behind (ZorEnabledDrives), and the first drive module that comes for
// that node on that bus takes it. Where none comes, the program pays the
// stop itself: once an interface on that bus reaches it, a module of the
// program's own, linked to that interface through a CANopen gateway as a
// drive module is, reads the node's statusword (6041h) and, where the
// drive may be enabled, sends the drive's stop sequence
// (ZorDriveProfile::stopInterview, the target velocity zeroed), then reads
// the statusword again. The note goes once the drive reads not enabled; a
// failure keeps it and is said, on standard error and to the window
// (`said`). A failed payment is tried again once that interface has lost
// its bus and reached it again, or when a stop of all drives asks for it
// (`again`). Every interview is awaited within its own lines' bound.
//
// The payer's modules live in the modules' host thread, where the
// interfaces live and go: each is made, linked, unlinked and deleted
// there, so an interface is never used after it went (its removal cuts
// the link: the payment fails and is said).
//
// The payer object lives in the project's thread; its functions may be
// called from any thread but the modules' host.
#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QStringList>
#include <memory>

class QThread;
class ZorModule;

class ZorOwedStopPayer : public QObject
{
    Q_OBJECT
public:
    // moduleHost: the thread in which the project's modules live.
    explicit ZorOwedStopPayer(QThread *moduleHost, QObject *parent = nullptr);
    // Once the host thread has ended: what it did not take down goes here.
    ~ZorOwedStopPayer() override;

    // Starts paying the stops owed to drives no module holds, on each of
    // these interfaces (CAN interface modules) that reaches its bus now:
    // not those under way, nor those that failed there since the interface
    // reached its bus last, unless `again`. The modules must not go while
    // this runs (the caller holds them).
    void pay(const QList<ZorModule *> &interfaces, bool again = false);
    // True while a payment is under way.
    bool busy() const;
    // Waits until no payment is under way, at most until `deadline`; true
    // when none is.
    bool waitUntilPaid(const QDeadlineTimer &deadline) const;
    // Ends the payments under way and takes their modules down, waiting at
    // most `boundMs` for that: what it cut, for the window and standard
    // error ("node 3 (CAN1): ..."). `why` says why it cut them.
    QStringList cut(const QString &why, qint64 boundMs);

    // How long one payment of one node may take at most: the statusword
    // read, the stop sequence and the read that follows, each within its
    // lines' bound.
    static qint64 paymentBoundMs();

    struct State;

signals:
    // A payment's outcome or failure, as written to standard error.
    void said(const QString &line);

private:
    std::shared_ptr<State> m_state;
    QObject *m_anchor = nullptr;   // lives in the host thread
};
