#include "datalogseries.h"

#include "zorbabelfish.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

// Longest thinning step: far beyond any window, small enough never to
// overflow when added to a time.
constexpr qint64 MaxStepMs = qint64(1) << 52;

qint64 addSaturated(qint64 time, qint64 step)
{
    return time > std::numeric_limits<qint64>::max() - step ? std::numeric_limits<qint64>::max() : time + step;
}

qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Text samples: one per step from the first at or after start, as long as
// it lies at or before end, then the last one at or before end when it lies
// in the window and was not taken yet.
QVector<DataLogSample> thinnedTexts(const std::deque<DataLogSample> &list, qint64 step, qint64 start, qint64 end)
{
    QVector<DataLogSample> result;
    const auto before = [](const DataLogSample &s, qint64 t) { return s.wallMs() < t; };
    auto it = std::lower_bound(list.begin(), list.end(), start, before);
    while (it != list.end() && it->wallMs() <= end) {
        result.append(*it);
        it = std::lower_bound(std::next(it), list.end(), addSaturated(it->wallMs(), step), before);
    }
    const auto closing = std::upper_bound(list.begin(), list.end(), end,
                                          [](qint64 t, const DataLogSample &s) { return t < s.wallMs(); });
    if (closing != list.begin()) {
        const DataLogSample &last = *std::prev(closing);
        if (last.wallMs() >= start && (result.isEmpty() || result.last().wallMs() != last.wallMs()))
            result.append(last);
    }
    return result;
}

QDateTime shifted(const QDateTime &time, qint64 ms)
{
    return DataLogSample::fromWallMs(DataLogSample::toWallMs(time) + ms);
}

} // namespace

constexpr int DataLogSeries::Limit;
constexpr double DataLogSeries::MinResolutionMs;
constexpr int DataLogSeries::GapPeriods;
constexpr int DataLogSeries::CycleSteps;

DataLogSeries::DataLogSeries(bool unlimited)
    : m_unlimited(unlimited)
{
}

bool DataLogSeries::append(const DataLogSample &sample)
{
    if (!sample.isValid() || !sample.hasTime())
        return false;
    if (sample.hasText()) {
        if (!m_texts.empty() && sample.wallMs() < m_texts.back().wallMs())
            return false;
        if (!m_unlimited && m_texts.size() >= size_t(Limit))
            m_texts.pop_front();
        m_texts.push_back(sample);
        return true;
    }
    if (!m_values.empty() && sample.wallMs() < m_values.back().wallMs)
        return false;
    if (!m_firstValue.isValid())
        m_firstValue = sample;
    m_lastValue = sample;
    if (!m_unlimited && m_values.size() >= size_t(Limit))
        dropOldestValue();
    addToPeaks(sample.value());
    m_values.push_back(Point{sample.wallMs(), sample.value()});
    return true;
}

void DataLogSeries::addToPeaks(double value)
{
    const qint64 index = m_dropped + qint64(m_values.size());
    const bool finite = std::isfinite(value);
    for (int level = 0; level < PeakLevels; ++level) {
        const int shift = PeakShift * (level + 1);
        const quint32 at = quint32(index & ((qint64(1) << shift) - 1));
        auto &peaks = m_peaks[level];
        if (at == 0)
            peaks.push_back(Peak());
        Peak &peak = peaks.back();
        if (!finite) {
            if (peak.nonFiniteAt == Peak::None)
                peak.nonFiniteAt = at;
            continue;
        }
        if (value < peak.min) {
            peak.min = value;
            peak.minAt = at;
        }
        if (value > peak.max) {
            peak.max = value;
            peak.maxAt = at;
        }
    }
}

void DataLogSeries::dropOldestValue()
{
    m_values.pop_front();
    ++m_dropped;
    // A block goes with the last of its samples.
    for (int level = 0; level < PeakLevels; ++level) {
        if ((m_dropped & ((qint64(1) << (PeakShift * (level + 1))) - 1)) != 0)
            break;
        m_peaks[level].pop_front();
        ++m_peaksDropped[level];
    }
}

void DataLogSeries::clear()
{
    m_values.clear();
    m_texts = {};
    for (int level = 0; level < PeakLevels; ++level) {
        m_peaks[level].clear();
        m_peaksDropped[level] = 0;
    }
    m_dropped = 0;
    m_firstValue.invalidate();
    m_lastValue.invalidate();
}

DataLogSample DataLogSeries::firstValueSample() const
{
    return m_values.empty() ? DataLogSample() : valueAt(0);
}

bool DataLogSeries::hasFiniteValue() const
{
    qint64 minAt = -1, maxAt = -1, nonFiniteAt = -1;
    if (!m_values.empty())
        extremes(0, qint64(m_values.size()), minAt, maxAt, nonFiniteAt);
    return minAt >= 0;
}

DataLogSample DataLogSeries::valueAt(int i) const
{
    const Point &p = m_values[size_t(i)];
    return DataLogSample::atWallMs(p.wallMs, p.value);
}

qint64 DataLogSeries::firstAtOrAfter(qint64 t, qint64 from, qint64 to, qint64 guess) const
{
    // Gallop from the guess towards the answer, then search what is left.
    if (guess > from && guess < to) {
        qint64 reach = 1;
        if (timeAt(guess - 1) < t) {
            from = guess;
            while (from + reach < to && timeAt(from + reach - 1) < t) {
                from += reach;
                reach *= 2;
            }
            to = std::min(to, from + reach);
        } else {
            to = guess;
            while (to - reach > from && timeAt(to - reach) >= t) {
                to -= reach;
                reach *= 2;
            }
            from = std::max(from, to - reach);
        }
    }
    while (from < to) {
        const qint64 middle = from + (to - from) / 2;
        if (timeAt(middle) < t)
            from = middle + 1;
        else
            to = middle;
    }
    return from;
}

qint64 DataLogSeries::firstAfter(qint64 t, qint64 from, qint64 to) const
{
    while (from < to) {
        const qint64 middle = from + (to - from) / 2;
        if (timeAt(middle) <= t)
            from = middle + 1;
        else
            to = middle;
    }
    return from;
}

qint64 DataLogSeries::stepMs(double resolutionMs)
{
    if (!(resolutionMs >= MinResolutionMs))   // also NaN
        resolutionMs = MinResolutionMs;
    const double step = std::trunc(5 * resolutionMs);
    if (!(step < double(MaxStepMs)))   // also infinity
        return MaxStepMs;
    return std::max<qint64>(1, qint64(step));
}

void DataLogSeries::extremes(qint64 from, qint64 to, qint64 &minAt, qint64 &maxAt, qint64 &nonFiniteAt) const
{
    // Finite values only: an infinity is never below or above these, and
    // a NaN compares false with everything.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    qint64 lowAt = -1, highAt = -1, oddAt = -1;
    const auto takeOdd = [&](qint64 g) {
        if (oddAt < 0 || g < oddAt)
            oddAt = g;
    };
    const auto takeSample = [&](qint64 g) {
        const double v = m_values[size_t(g - m_dropped)].value;
        if (!std::isfinite(v)) {
            takeOdd(g);
            return;
        }
        if (v < low) {
            low = v;
            lowAt = g;
        }
        if (v > high) {
            high = v;
            highAt = g;
        }
    };
    const auto takeBlock = [&](int level, qint64 u) {
        const Peak &p = m_peaks[level][size_t(u - m_peaksDropped[level])];
        const qint64 first = u << (PeakShift * (level + 1));
        if (p.min < low) {
            low = p.min;
            lowAt = first + p.minAt;
        }
        if (p.max > high) {
            high = p.max;
            highAt = first + p.maxAt;
        }
        if (p.nonFiniteAt != Peak::None)
            takeOdd(first + p.nonFiniteAt);
    };
    const auto take = [&](int level, qint64 a, qint64 b) {
        for (qint64 u = a; u < b; ++u) {
            if (level < 0)
                takeSample(u);
            else
                takeBlock(level, u);
        }
    };
    // Whole blocks where they fit, single samples (or smaller blocks) at
    // the two ends; counted from the first sample ever, so a block that
    // lost samples to dropping is never taken whole.
    qint64 a = m_dropped + from, b = m_dropped + to;
    const qint64 unit = qint64(1) << PeakShift;
    for (int level = -1; a < b; ++level) {
        const qint64 aUp = (a + unit - 1) & ~(unit - 1);
        const qint64 bDown = b & ~(unit - 1);
        if (level == PeakLevels - 1 || aUp >= bDown) {
            take(level, a, b);
            break;
        }
        take(level, a, aUp);
        take(level, bDown, b);
        a = aUp >> PeakShift;
        b = bDown >> PeakShift;
    }
    minAt = lowAt < 0 ? -1 : lowAt - m_dropped;
    maxAt = highAt < 0 ? -1 : highAt - m_dropped;
    nonFiniteAt = oddAt < 0 ? -1 : oddAt - m_dropped;
}

bool DataLogSeries::gapBefore(qint64 i) const
{
    const qint64 n = qint64(m_values.size());
    if (i < 1 || i >= n)
        return false;
    const qint64 interval = timeAt(i) - timeAt(i - 1);
    if (interval <= GapPeriods)   // never a gap: shorter than periods of 1 ms
        return false;
    // The channel's period around the gap, taken between distinct time
    // stamps: samples that arrive in a burst with one stamp (a fast channel
    // read once per cycle of the module) make one step of the channel's
    // time, however many they are. Two steps before the gap, two after it.
    qint64 before[2];
    qint64 after[2];
    int countBefore = 0;
    int countAfter = 0;
    for (qint64 t = timeAt(i - 1), end = i - 1; countBefore < 2;) {
        const qint64 first = firstAtOrAfter(t, 0, end + 1);   // the first sample stamped t
        if (first == 0)
            break;
        before[countBefore++] = t - timeAt(first - 1);
        t = timeAt(first - 1);
        end = first - 1;
    }
    for (qint64 t = timeAt(i), from = i; countAfter < 2;) {
        const qint64 next = firstAfter(t, from, n);   // the first sample stamped later
        if (next >= n)
            break;
        after[countAfter++] = timeAt(next) - t;
        t = timeAt(next);
        from = next;
    }
    // Within GapPeriods of the shorter neighbouring step: no gap, whatever
    // the others (the period below is at least that long).
    if (countBefore > 0 && countAfter > 0 && interval <= GapPeriods * std::min(before[0], after[0]))
        return false;
    qint64 near[4];
    int count = 0;
    for (int k = 0; k < 2; ++k) {
        if (k < countBefore)
            near[count++] = before[k];
        if (k < countAfter)
            near[count++] = after[k];
    }
    if (count == 0)
        return false;
    // The upper middle of at most four: sorted in place.
    for (int a = 1; a < count; ++a)
        for (int b = a; b > 0 && near[b - 1] > near[b]; --b)
            std::swap(near[b - 1], near[b]);
    qint64 period = near[count / 2];
    // A burst whose samples are stamped a millisecond or so apart has short
    // steps inside it: the channel's period is then that of its bursts,
    // measured over two of them on each side of the gap. Of the two sides
    // the shorter period counts, so that a stop next to another one is still
    // found; a side that tells nothing (the start or end of a series) is
    // left out.
    const double before2 = cyclePeriod(i - 1, -1);
    const double after2 = cyclePeriod(i, +1);
    const double spanPeriod = before2 < 0 ? after2 : after2 < 0 ? before2 : std::min(before2, after2);
    if (spanPeriod >= 0 && double(interval) <= GapPeriods * spanPeriod)
        return false;
    return interval > GapPeriods * std::max<qint64>(1, period);
}

double DataLogSeries::cyclePeriod(qint64 from, int direction) const
{
    // The steps between bursts are those longer than GapPeriods times the
    // shortest step, which lies inside a burst. Stamps have a resolution of
    // 1 ms: samples stamped alike may lie as far apart as samples stamped a
    // millisecond apart, so the shortest step counts as 1 ms at least, and a
    // burst may mix steps of 0, 1 and 2 ms. From the gap to the second step
    // between bursts lie two whole cycles of the channel: from the end of a
    // burst to the end of the one before it, or from the start of a burst to
    // the start of the one after it.
    const qint64 n = qint64(m_values.size());
    const auto stepAt = [&](int k) {
        const qint64 j = from + k * direction;
        return direction < 0 ? timeAt(j) - timeAt(j - 1) : timeAt(j + 1) - timeAt(j);
    };
    qint64 shortest = std::numeric_limits<qint64>::max();
    qint64 longest = 0;
    qint64 span = 0;
    int between = 0;
    for (int k = 0; k < CycleSteps; ++k) {
        const qint64 next = from + (k + 1) * direction;
        if (next < 0 || next >= n)
            break;
        const qint64 step = stepAt(k);
        span += step;
        longest = std::max(longest, step);
        if (std::max<qint64>(1, step) >= shortest) {
            if (step > GapPeriods * shortest && ++between == 2)
                return double(span) / 2;
            continue;
        }
        shortest = std::max<qint64>(1, step);
        if (longest > GapPeriods * shortest) {
            // The shorter step makes steps seen before count as steps
            // between bursts: count them again.
            qint64 upTo = 0;
            between = 0;
            for (int m = 0; m < k; ++m) {
                upTo += stepAt(m);
                if (stepAt(m) > GapPeriods * shortest && ++between == 2)
                    return double(upTo) / 2;
            }
        }
    }
    // Without two bursts (an even channel, whose steps tell its period, or
    // a side cut short by the series' end or by CycleSteps) this side tells
    // nothing: a part of a burst alone would pass for a fast channel.
    return -1;
}

DataLogSeries::Around DataLogSeries::valuesAround(qint64 wallMs) const
{
    Around around;
    const qint64 n = qint64(m_values.size());
    const qint64 i = firstAfter(wallMs, 0, n);
    if (i > 0)
        around.before = valueAt(int(i - 1));
    if (i < n)
        around.after = valueAt(int(i));
    around.gap = i > 0 && i < n && gapBefore(i);
    return around;
}

void DataLogSeries::appendValue(QVector<DataLogSample> &result, qint64 i) const
{
    const Point &p = m_values[size_t(i)];
    result.append(DataLogSample::atWallMs(p.wallMs, p.value));
}

void DataLogSeries::appendGap(QVector<DataLogSample> &result, qint64 i) const
{
    // At the time of the sample before the gap, so times stay in order.
    DataLogSample gap = DataLogSample::atWallMs(timeAt(i - 1), 0);
    gap.invalidate();
    result.append(gap);
}

QVector<DataLogSample> DataLogSeries::thinnedValues(qint64 step, qint64 start, qint64 end) const
{
    QVector<DataLogSample> result;
    if (m_values.empty() || start > end)
        return result;
    const qint64 count = qint64(m_values.size());
    qint64 i = firstAtOrAfter(start, 0, count);
    const qint64 last = firstAfter(end, i, count);
    if (i >= last)
        return result;
    // Up to five samples a step, and a few gaps.
    const qint64 steps = (std::min(end, timeAt(last - 1)) - timeAt(i)) / step + 2;
    result.reserve(int(std::min(last - i, 5 * steps) + 8));
    const qint64 lastTime = timeAt(last - 1);
    qint64 stepSize = 1;   // samples in the last step: where the next one likely ends
    while (i < last) {
        // The step on the grid that holds sample i, up to its next grid line.
        const qint64 stepStart = floorDiv(timeAt(i), step) * step;
        const qint64 next = addSaturated(stepStart, step);
        const qint64 j = next > lastTime ? last : firstAtOrAfter(next, i + 1, last, i + stepSize);
        stepSize = std::max<qint64>(1, j - i);
        // A gap within a step is narrower than it, and not marked.
        if (!result.isEmpty() && timeAt(i) - timeAt(i - 1) > step && gapBefore(i))
            appendGap(result, i);
        if (j - i <= 4) {
            for (qint64 k = i; k < j; ++k)
                appendValue(result, k);
        } else {
            // The step's smallest and largest finite value: the first or
            // the last sample has them, or the one in between that has them
            // comes along; so does the first value in between that is no
            // finite number (a gap), unless the first or last sample is one.
            // All in time order.
            qint64 minAt = -1, maxAt = -1, nonFiniteAt = -1;
            extremes(i + 1, j - 1, minAt, maxAt, nonFiniteAt);
            const double ends[] = {m_values[size_t(i)].value, m_values[size_t(j - 1)].value};
            double lowEnd = std::numeric_limits<double>::infinity();
            double highEnd = -lowEnd;
            bool oddEnd = false;
            for (const double v : ends) {
                if (!std::isfinite(v)) {
                    oddEnd = true;
                    continue;
                }
                lowEnd = std::min(lowEnd, v);
                highEnd = std::max(highEnd, v);
            }
            if (minAt >= 0 && !(m_values[size_t(minAt)].value < lowEnd))
                minAt = -1;
            if (maxAt >= 0 && !(m_values[size_t(maxAt)].value > highEnd))
                maxAt = -1;
            if (oddEnd)
                nonFiniteAt = -1;
            qint64 kept[] = {i, minAt, maxAt, nonFiniteAt, j - 1};
            std::sort(std::begin(kept), std::end(kept));
            qint64 previous = -1;
            for (const qint64 k : kept) {
                if (k > previous)
                    appendValue(result, k);
                previous = std::max(previous, k);
            }
        }
        i = j;
    }
    return result;
}

QVector<DataLogSample> DataLogSeries::valuesInWindow(double resolutionMs, const DateTimeSpan &span, int direction,
                                                     int periodMs, DateTimeSpan &spanOut) const
{
    QVector<DataLogSample> result = thinnedValues(stepMs(resolutionMs), DataLogSample::toWallMs(span.start()),
                                                  DataLogSample::toWallMs(span.end()));
    if (result.isEmpty() && direction != 0) {
        const DateTimeSpan jumped = jumpWindow(resolutionMs, span, direction, periodMs, result);
        if (!result.isEmpty())
            spanOut = jumped;
    }
    return result;
}

QVector<DataLogSample> DataLogSeries::textsInWindow(double resolutionMs, const DateTimeSpan &span) const
{
    return thinnedTexts(m_texts, stepMs(resolutionMs), DataLogSample::toWallMs(span.start()),
                        DataLogSample::toWallMs(span.end()));
}

DataLogSample DataLogSeries::neighbourValue(const DateTimeSpan &span, int direction) const
{
    if (direction == 0 || m_values.empty())
        return DataLogSample();
    const qint64 count = qint64(m_values.size());
    if (direction < 0) {
        const qint64 i = firstAtOrAfter(DataLogSample::toWallMs(span.start()), 0, count);
        return i == 0 ? DataLogSample() : valueAt(int(i - 1));
    }
    const qint64 i = firstAfter(DataLogSample::toWallMs(span.end()), 0, count);
    return i == count ? DataLogSample() : valueAt(int(i));
}

DateTimeSpan DataLogSeries::jumpWindow(double resolutionMs, const DateTimeSpan &span, int direction, int periodMs,
                                       QVector<DataLogSample> &result) const
{
    DateTimeSpan next = span;
    const qint64 duration = span.durationMs();
    if (direction == 0)
        return next;
    const DataLogSample neighbour = neighbourValue(span, direction);
    if (!neighbour.isValid())
        return next;
    if (direction < 0) {
        next.setEnd(ZorBabelFish::roundDateTime(neighbour.time(), periodMs, true));
        next.setStart(shifted(next.end(), -duration));
    } else {
        next.setStart(ZorBabelFish::roundDateTime(neighbour.time(), periodMs, false));
        next.setEnd(shifted(next.start(), duration));
    }
    // Keep the window on the data.
    const QDateTime lowest = ZorBabelFish::roundDateTime(m_firstValue.time(), periodMs, false);
    const QDateTime highest = ZorBabelFish::roundDateTime(m_lastValue.time(), periodMs, true);
    if (DataLogSample::toWallMs(next.start()) < DataLogSample::toWallMs(lowest)) {
        next.set(lowest, shifted(lowest, duration));
    } else if (DataLogSample::toWallMs(next.end()) > DataLogSample::toWallMs(highest)) {
        next.set(shifted(highest, -duration), highest);
    }
    result = thinnedValues(stepMs(resolutionMs), DataLogSample::toWallMs(next.start()),
                           DataLogSample::toWallMs(next.end()));
    return next;
}
