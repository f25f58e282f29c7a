/*
 * Runs the scan as a three-phase state machine: start begins Listening, frameReceived records
 * error-control node ids, step ends listening and returns the ids to probe, and probeEnded counts
 * the reads down until step reports Done. The caller passes in every time, so the class keeps no
 * clock of its own, and the map keeps node ids ascending for answerText.
 */
#include "zornodescan.h"

#include "zornmt.h"

#include <QStringList>

void ZorNodeScan::start(qint64 now, int listenMs, int settleMs, int probeWaitMs)
{
    m_phase = Listening;
    m_found.clear();
    m_phaseStart = now;
    m_listenMs = listenMs;
    m_settleMs = settleMs;
    m_probeWaitMs = probeWaitMs;
    m_probesOut = 0;
}

void ZorNodeScan::frameReceived(quint32 cobId, qint64 now)
{
    const int node = ZorNmt::errorControlNode(cobId);
    if (!node)
        return;
    // A node seen again keeps the device type already read.
    if (!m_found.contains(node))
        m_found.insert(node, 0);
    // Only the first such frame shortens the wait. With a listen time of 5000 and a settle time of
    // 2000, a boot-up at t=1000 ends listening after t=3000, and later frames do not extend it.
    if (m_phase == Listening && m_listenMs > m_settleMs) {
        m_listenMs = m_settleMs;
        m_phaseStart = now;
    }
}

QList<int> ZorNodeScan::step(qint64 now)
{
    if (m_phase == Listening) {
        if (now - m_phaseStart <= m_listenMs)
            return {};
        m_phaseStart = now;
        // The probe count is fixed here, so a node first seen during Probing is not read and
        // reports 0.
        m_probesOut = m_found.size();
        m_phase = m_found.isEmpty() ? Done : Probing;
        return m_found.keys();
    }
    // The scan is Done once every probe has ended or the probe wait has passed, whichever comes
    // first.
    if (m_phase == Probing && (m_probesOut <= 0 || now - m_phaseStart > m_probeWaitMs))
        m_phase = Done;
    return {};
}

void ZorNodeScan::probeEnded(int node, bool read, quint32 value)
{
    // Results that arrive after Done are ignored.
    if (m_phase != Probing)
        return;
    --m_probesOut;
    if (read && m_found.contains(node))
        m_found[node] = value;
}

QString ZorNodeScan::answerText() const
{
    QStringList nodes, values;
    for (auto it = m_found.cbegin(); it != m_found.cend(); ++it) {
        nodes << QString::number(it.key());
        values << QString::number(it.value());
    }
    return nodes.join(QLatin1Char(',')) + QLatin1Char('\n') + values.join(QLatin1Char(','));
}

int ZorNodeScan::listenTime(int lineTimeoutMs, int settleMs)
{
    // A time-out of 10000 with a settle time of 2000 gives 8000, while a time-out of 3000 gives
    // 2000.
    return lineTimeoutMs <= 2 * settleMs ? settleMs : lineTimeoutMs - settleMs;
}
