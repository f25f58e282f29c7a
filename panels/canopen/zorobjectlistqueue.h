// The object list requests of the node configuration and object editor
// panels that go one row at a time: the next row's request is sent once the
// answer to the one on its way is back.
//
// The rows queued together are one batch, whose outcome the queue keeps:
// how many rows were answered, how many of them failed and how many were
// not done when it was stopped. Rows the table refuses before the bus (a
// value out of range or no number) count among the rows asked for and
// failed. The panel shows that outcome ("Reading objects: 4 of 15
// failed"), never the outcome of its last row for all of them; the
// requests therefore go silent, so that the node module does not show
// one text per row. The batch keeps the stamp of its requests in the
// table's order of entries (ZorObjEditModel::RequestReport): an answer
// goes back with it, so that a value the user entered after the batch was
// asked for is kept.
#pragma once

#include "zormessage.h"

#include <QList>
#include <QModelIndexList>
#include <QString>

class QLineEdit;
class ZorObjEditModel;

class ZorObjectListQueue
{
public:
    int size() const { return m_queue.size(); }
    bool isEmpty() const { return m_queue.isEmpty(); }

    // Queues a request of `msgType` for each line of the model's object
    // list for `rows` (a new batch); false when there is none (the batch
    // then ends at once: every row refused, or none to send).
    bool fill(ZorObjEditModel *model, const QModelIndexList &rows, int msgType);
    // The stamp of the batch's requests.
    quint64 stamp() const { return m_batch.stamp; }
    // Takes the next request off the queue; it is the one on its way from
    // now on. The queue must not be empty.
    ZorMessage takeNext();
    // True when `identity` (ZorMessage::identity of an answer) is the
    // request on its way, which then is no longer; failed: whether its
    // object failed.
    bool landed(quint64 identity, bool failed);
    void forgetInFlight() { m_inFlight = 0; }
    // Empties the queue; the model shows each request that was not sent as
    // failed with `abortedText`.
    void abort(ZorObjEditModel *model, const QString &abortedText);

    // The batch's outcome as the panel shows it: "Reading objects ..."
    // while it runs, then "Reading objects OK", "Reading objects: 4 of 15
    // failed" or, stopped before its end, "... 6 not read"; empty before
    // the first batch.
    QString batchText() const;
    // The batch has ended (answered whole, or stopped) with rows that
    // failed or were not done.
    bool batchFailed() const;
    bool isBatchRunning() const { return m_batch.running; }
    // "Writing objects: 1 of 5 failed" ("Reading objects" for a read).
    static QString failedText(int msgType, int failed, int rows);
    // Shows the batch's outcome in a panel's status line (nothing before
    // the first batch): its text, the whole of it in the tip, and, once the
    // batch has ended, coloured as the node module colours a list: green
    // when every row went well, yellow when any failed.
    void showOutcome(QLineEdit *statusLine) const;

private:
    QList<ZorMessage> m_queue;
    quint64 m_inFlight = 0;   // the identity of the request on its way
    struct Batch
    {
        int msgType = 0;
        int rows = 0;
        int answered = 0;
        int failed = 0;
        int notDone = 0; // not answered when the batch was stopped
        int skipped = 0; // rows with nothing to send (read-only, no value)
        QString skippedWhy;
        bool running = false;
        quint64 stamp = 0;
    };
    Batch m_batch;
};
