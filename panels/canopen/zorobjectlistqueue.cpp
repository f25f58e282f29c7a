/*
 * Runs a read or write of the object editor as a queue of one-object requests, sent one at a time,
 * and counts the batch's outcome for the status line. fill builds the queue from the editor
 * model's request text and resets the batch counters. takeNext hands out the next request and
 * remembers its identity, and landed counts an answer only when that identity matches. abort
 * empties the queue and marks each queued object in the model. batchText, batchFailed and
 * showOutcome turn the counters into status text and style.
 */
#include "zorobjectlistqueue.h"

#include "zorbabelfish.h"
#include "zorobjeditmodel.h"
#include "zorpanel.h"

#include <QCoreApplication>
#include <QLineEdit>

namespace {

// Put before every queued request's data; objectLine strips it off again.
const QString SilentLine = QStringLiteral("SilentReadWrite\n");

// The object line of a queued request, without the silent marker.
QString objectLine(const ZorMessage &msg)
{
    QString text = msg.data().toString();
    if (text.startsWith(SilentLine))
        text = text.mid(SilentLine.size());
    return text;
}

// Translates under the context "ZorObjectListQueue".
QString tr(const char *text)
{
    return QCoreApplication::translate("ZorObjectListQueue", text);
}

} // namespace

bool ZorObjectListQueue::fill(ZorObjEditModel *model, const QModelIndexList &rows, int msgType)
{
    ZorObjEditModel::RequestReport report;
    // One object per line; blank lines are dropped and each remaining line becomes its own
    // request.
    const QString text = model->objectListRequest(rows, msgType, false, nullptr, &report);
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString request = line.trimmed();
        if (!request.isEmpty())
            m_queue.append(ZorMessage(msgType, KS_REQUEST, SilentLine + request));
    }
    m_batch = Batch();
    m_batch.msgType = msgType;
    m_batch.stamp = report.stamp;
    // Refused before the bus: asked for, done, and failed.
    m_batch.rows = m_queue.size() + report.failed.size();
    m_batch.answered = report.failed.size();
    m_batch.failed = report.failed.size();
    m_batch.skipped = report.skipped.size();
    QStringList why;
    for (const QString &left : qAsConst(report.skipped)) {
        // Takes everything after the first ": " of a skipped entry, e.g. "x: read only" gives
        // "read only". A repeated reason is listed once.
        const QString words = left.section(QStringLiteral(": "), 1);
        if (!why.contains(words))
            why << words;
    }
    m_batch.skippedWhy = why.join(QStringLiteral(", "));
    // A batch runs only when at least one request was queued.
    m_batch.running = !m_queue.isEmpty();
    return !m_queue.isEmpty();
}

ZorMessage ZorObjectListQueue::takeNext()
{
    const ZorMessage next = m_queue.takeFirst();
    // Remembered so that landed can match the answer to this request.
    m_inFlight = next.identity();
    return next;
}

bool ZorObjectListQueue::landed(quint64 identity, bool failed)
{
    // Identity 0, or any answer other than the one awaited, is not counted.
    if (identity == 0 || identity != m_inFlight)
        return false;
    m_inFlight = 0;
    // An answer that comes after its batch was stopped counts no more.
    if (!m_batch.running)
        return true;
    ++m_batch.answered;
    if (failed)
        ++m_batch.failed;
    // The answer to the last queued request ends the batch.
    if (m_queue.isEmpty())
        m_batch.running = false;
    return true;
}

void ZorObjectListQueue::abort(ZorObjEditModel *model, const QString &abortedText)
{
    // Copied before clearing so the model can be told about each request.
    const QList<ZorMessage> queued = m_queue;
    m_queue.clear();
    if (m_batch.running) {
        // The rows not sent, and the one on its way if any: the batch no
        // longer waits for it.
        m_batch.notDone = m_batch.rows - m_batch.answered;
        m_batch.running = false;
    }
    if (!model)
        return;
    for (const ZorMessage &msg : queued) {
        const QString text = objectLine(msg);
        // The text after a '#' outside quotes is dropped, and the aborted text is appended as one
        // more comma field.
        const int hash = ZorBabelFish::indexOutsideQuotes(text, QLatin1Char('#'));
        const QString line = (hash < 0 ? text : text.left(hash)).trimmed();
        model->applyObjectListAnswer(line + QLatin1Char(',') + abortedText, msg.msgType(), true);
    }
}

QString ZorObjectListQueue::batchText() const
{
    // No batch yet gives empty text, and showOutcome then leaves the status line as it is.
    if (!m_batch.msgType)
        return QString();
    const QString what = m_batch.msgType == KM_OBJLIST_WRITE ? tr("Writing objects") : tr("Reading objects");
    if (m_batch.running)
        return what + QStringLiteral(" ...");
    // Nothing went and nothing failed: every row had nothing to send.
    if (m_batch.rows == 0 && m_batch.skipped == 0)
        return what + QStringLiteral(": ") + tr("no objects");
    // E.g. 2 rows skipped for one reason show as "2 of 2 not sent (read only)".
    if (m_batch.rows == 0)
        return what + QStringLiteral(": ")
            + tr("%1 of %2 not sent (%3)").arg(m_batch.skipped).arg(m_batch.skipped).arg(m_batch.skippedWhy);
    if (!batchFailed())
        return what + QLatin1Char(' ') + tr("OK");
    QStringList parts;
    if (m_batch.failed)
        parts << failedText(0, m_batch.failed, m_batch.rows);
    if (m_batch.notDone) {
        const QString notDone = m_batch.msgType == KM_OBJLIST_WRITE ? tr("not written") : tr("not read");
        // Only the first part names the total, e.g. "1 of 4 failed, 2 not read".
        parts << (parts.isEmpty() ? tr("%1 of %2 %3").arg(m_batch.notDone).arg(m_batch.rows).arg(notDone)
                                  : tr("%1 %2").arg(m_batch.notDone).arg(notDone));
    }
    return what + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}

QString ZorObjectListQueue::failedText(int msgType, int failed, int rows)
{
    const QString counted = tr("%1 of %2 failed").arg(failed).arg(rows);
    if (!msgType)
        return counted;
    return (msgType == KM_OBJLIST_WRITE ? tr("Writing objects") : tr("Reading objects")) + QStringLiteral(": ")
        + counted;
}

bool ZorObjectListQueue::batchFailed() const
{
    // A batch that sent nothing (rows 0) counts as failed.
    return !m_batch.running && (m_batch.failed > 0 || m_batch.notDone > 0 || m_batch.rows == 0);
}

void ZorObjectListQueue::showOutcome(QLineEdit *statusLine) const
{
    const QString text = batchText();
    if (text.isEmpty() || !statusLine)
        return;
    // A narrow dock shows the start of the text; the tip has all.
    statusLine->setText(text);
    statusLine->setCursorPosition(0);
    statusLine->setToolTip(text);
    if (!isBatchRunning())
        statusLine->setStyleSheet(ZorPanel::statusStyleSheet(batchFailed() ? 1200 : 1));
}
