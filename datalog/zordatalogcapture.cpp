/*
 * Feeds the samples of each channel into shared series, either directly or, while triggering is
 * on, through per-channel buffers that hold the last preTriggerMs of samples until a condition
 * fires. process checks time order per channel, prunes the buffers, asks firingCondition for the
 * first condition the value fires, and then buffers or stores. store creates a series on first
 * use, appends under the registry lock and, while recording, writes each appended sample as a
 * line. m_triggered, m_windowStart and m_windowEnd carry the open window from one sample to the
 * next.
 */
#include "zordatalogcapture.h"

#include "datalogseries.h"
#include "shareddataregistry.h"

#include <cmath>

// Definitions of the static constants, which code before C++17 needs wherever one is odr-used.
constexpr int ZorDataLogCapture::StoreLockMs;
constexpr int ZorDataLogCapture::SummaryLockMs;

ZorDataLogCapture::~ZorDataLogCapture()
{
    // The recording is flushed and closed before the series are unregistered, and a write error is
    // dropped here.
    QString ignored;
    stopRecording(ignored);
    clearAll();
}

bool ZorDataLogCapture::setTriggerConfig(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed == m_triggerConfigText)
        return false;
    m_triggerConfigText = trimmed;
    m_triggers.clear();
    for (const QString &part : trimmed.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        m_triggers.append(TriggerCondition(part));
    return true;
}

void ZorDataLogCapture::setTriggerTimes(int preTriggerMs, int postTriggerMs)
{
    m_preTriggerMs = preTriggerMs;
    m_postTriggerMs = postTriggerMs;
}

void ZorDataLogCapture::process(const QString &channel, const DataLogSample &sample)
{
    if (!sample.hasTime()) {
        ++m_skipped;
        return;
    }
    if (!sample.hasText() && !std::isfinite(sample.value()))
        ++m_nonFinite;
    // A channel's samples must not go back in time. An equal time is accepted, and so is the first
    // sample of a channel.
    auto last = m_lastTimes.find(channel);
    if (last == m_lastTimes.end()) {
        m_lastTimes.insert(channel, sample.wallMs());
    } else if (sample.wallMs() < *last) {
        ++m_skipped;
        return;
    } else {
        *last = sample.wallMs();
    }

    if (!m_triggerOn || m_triggers.isEmpty()) {
        flushPreBuffers();
        store(channel, sample);
        return;
    }
    if (!m_preBuffers.contains(channel)) {
        m_preBuffers.insert(channel, {});
        m_lastValues.insert(channel, DataLogSample());
    }
    // One cut-off serves all channels. With 500 ms pre-trigger and a sample at 10000 ms, buffered
    // samples before 9500 go in every channel, and previous values older than that are forgotten,
    // so no change fires against them.
    prune(sample.wallMs() - m_preTriggerMs);
    // A failed sample (no value, the reason as its text) is no value of
    // the node: it fires nothing and is never the value the next one is
    // compared with.
    const bool failed = sample.hasText() && !std::isfinite(sample.value());
    const int k = failed ? -1 : firingCondition(channel, sample);
    std::deque<DataLogSample> &buffer = m_preBuffers[channel];
    // Inside an open window every sample is stored, and a firing sample outside it is stored too.
    // A later firing does not move the window.
    if (m_triggered) {
        if (k >= 0 || (m_windowStart <= sample.wallMs() && sample.wallMs() <= m_windowEnd)) {
            store(channel, sample);
        } else {
            // The window is over; this sample only waits for the next one.
            m_triggered = false;
            // Collapsing the window onto this sample makes a later flush without a trigger skip
            // it, since that flush keeps only samples later than m_windowStart.
            m_windowStart = m_windowEnd = sample.wallMs();
            buffer.push_back(sample);
            m_anyBuffered = true;
        }
    } else {
        if (k >= 0)
            buffer.push_back(DataLogSample(m_triggers.at(k).toString(), sample.time(), sample.value()));
        buffer.push_back(sample);
        m_anyBuffered = true;
        if (k >= 0) {
            m_triggered = true;
            m_windowStart = sample.wallMs() - m_preTriggerMs;
            m_windowEnd = sample.wallMs() + m_postTriggerMs;
            // m_triggered is set first, so the flush stores every buffered sample of every
            // channel, grouped channel by channel.
            flushPreBuffers();
        }
    }
    if (!failed)
        m_lastValues[channel].setWallMs(sample.wallMs(), sample.value());
}

bool ZorDataLogCapture::storeNote(const QString &channel, const DataLogSample &note)
{
    if (!note.hasTime())
        return false;
    auto last = m_lastTimes.find(channel);
    if (last != m_lastTimes.end() && note.wallMs() < *last)
        return false;
    m_lastTimes.insert(channel, note.wallMs());
    return store(channel, note);
}

void ZorDataLogCapture::prune(qint64 cutOff)
{
    if (m_anyBuffered) {
        for (std::deque<DataLogSample> &buffer : m_preBuffers) {
            while (!buffer.empty() && buffer.front().wallMs() < cutOff)
                buffer.pop_front();
        }
    }
    for (DataLogSample &last : m_lastValues) {
        if (last.isValid() && last.wallMs() < cutOff)
            last.invalidate();
    }
}

int ZorDataLogCapture::firingCondition(const QString &channel, const DataLogSample &sample) const
{
    // Without a valid previous value nothing fires. Among the conditions on this channel, the
    // first one in the configured order wins.
    const auto last = m_lastValues.constFind(channel);
    if (last == m_lastValues.constEnd() || !last->isValid())
        return -1;
    for (int i = 0; i < m_triggers.size(); ++i) {
        const TriggerCondition &condition = m_triggers.at(i);
        if (condition.name() == channel && condition.fires(last->value(), sample.value()))
            return i;
    }
    return -1;
}

void ZorDataLogCapture::flushPreBuffers()
{
    if (!m_anyBuffered)
        return;
    for (auto it = m_preBuffers.begin(); it != m_preBuffers.end(); ++it) {
        for (const DataLogSample &sample : it.value()) {
            if (m_triggered || sample.wallMs() > m_windowStart)
                store(it.key(), sample);
        }
        it.value().clear();
    }
    m_anyBuffered = false;
}

bool ZorDataLogCapture::store(const QString &channel, const DataLogSample &sample)
{
    ensureSeries(channel, m_loadingFile);
    const int id = m_channelIds.value(channel);
    DataLogSeries *series = SharedDataRegistry::lock(id, StoreLockMs);
    // When the lock is not got within StoreLockMs, the sample is lost without being counted. A
    // refusal by the series counts as skipped.
    if (!series)
        return false;
    const bool appended = series->append(sample);
    SharedDataRegistry::unlock(id);
    if (!appended) {
        ++m_skipped;
        return false;
    }
    if (m_recording)
        m_recorder.addLine(sample.toLine(channel));
    return true;
}

bool ZorDataLogCapture::ensureSeries(const QString &channel, bool unlimited)
{
    if (m_channelIds.contains(channel))
        return false;
    auto *series = new DataLogSeries(unlimited);
    series->setName(channel);
    // The registry hands back the id that views find the series by, through sharedIdsText.
    m_channelIds.insert(channel, SharedDataRegistry::registerSeries(series));
    return true;
}

QString ZorDataLogCapture::sharedIdsText() const
{
    QString text;
    for (auto it = m_channelIds.cbegin(); it != m_channelIds.cend(); ++it)
        text += it.key() + QLatin1Char(',') + QString::number(it.value()) + QLatin1Char('\n');
    return text;
}

bool ZorDataLogCapture::lastValueOf(const QString &channel, DataLogSample &out) const
{
    // A channel without a series gives id 0, which is taken as none.
    const int id = m_channelIds.value(channel);
    DataLogSeries *series = id ? SharedDataRegistry::lock(id, SummaryLockMs) : nullptr;
    if (!series)
        return false;
    out = series->lastValue();
    SharedDataRegistry::unlock(id);
    return true;
}

void ZorDataLogCapture::clearAll()
{
    // Every series is unregistered and all per-channel state is forgotten, so the next sample of
    // any channel starts fresh.
    for (const int id : qAsConst(m_channelIds))
        SharedDataRegistry::unregister(id);
    m_channelIds.clear();
    m_lastValues.clear();
    m_preBuffers.clear();
    m_anyBuffered = false;
    m_lastTimes.clear();
}

void ZorDataLogCapture::clearChannels(const QStringList &channels)
{
    for (const QString &channel : channels) {
        const int id = m_channelIds.value(channel);
        // A channel whose series cannot be locked keeps its samples and its buffered state.
        DataLogSeries *series = id ? SharedDataRegistry::lock(id, StoreLockMs) : nullptr;
        if (!series)
            continue;
        series->clear();
        m_lastValues.remove(channel);
        m_preBuffers.remove(channel);
        m_lastTimes.remove(channel);
        SharedDataRegistry::unlock(id);
    }
}

bool ZorDataLogCapture::startRecording(const QString &path, QString &error)
{
    m_recording = m_recorder.open(path, error);
    return m_recording;
}

bool ZorDataLogCapture::stopRecording(QString &error)
{
    const bool written = m_recorder.flush(error);
    m_recording = false;
    // Closes even when the flush failed; the result tells whether the last lines were written.
    m_recorder.close();
    return written;
}

bool ZorDataLogCapture::flushRecording(QString &error)
{
    if (m_recorder.flush(error))
        return true;
    // A failed flush ends recording, so store stops adding lines, while the recorder stays open
    // until stopRecording.
    m_recording = false;
    return false;
}
