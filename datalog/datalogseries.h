// DataLogSeries: all samples of one channel, in two time-ordered lists, value
// samples and text samples, with the window queries of the time plot.
//
// A live series keeps at most Limit samples per list and drops the oldest
// one for each new one beyond that; a series filled from a recording file is
// unlimited. Samples must arrive in non-decreasing time order (they do, from
// the bus and from a recording): append refuses a sample without a time or
// one earlier than the last of its list, so that the binary searches of the
// queries always hold.
//
// Window queries thin the samples to what a plot can show. The window is
// cut into steps of 5 x r ms (r the resolution in ms per pixel), on a grid
// of whole multiples of the step so that a picture does not shimmer while
// the window moves. Of the value samples of each step the query keeps the
// first, the smallest, the largest and the last, in time order, the way an
// oscilloscope's peak detect does (where the first or the last sample has
// the step's smallest or largest value, it stands for it): a thinned curve
// has the envelope of the raw one, and no signal is drawn as another (a
// fast sine stays a band, it never turns into a slow wave). Every block of
// 8, 64, 512 ... 262144 samples keeps its smallest and largest value, so
// that a step finds its extremes without visiting each sample; a step looks
// for its end from where the previous one's length puts it. Text samples
// are thinned to the first of each step. A resolution below 0.2 ms, or one
// that is no finite number (a hidden plot), is clamped, so a query always
// ends and never copies more than it can show.
//
// Values that are no finite number (inf, nan in a recording) are no
// extremes: a step's smallest and largest value are its finite ones, so
// that a real peak beside such a value is still drawn. A step that holds
// one keeps it as well (its first, unless the step's first or last sample
// is one), in time order among the others: a plot draws it as a gap.
//
// Gaps: where two neighbouring value samples lie more than GapPeriods sample
// periods apart, the result of valuesInWindow holds an invalid sample
// between them, and a plot breaks its curve there. The period is the one
// around the gap: the middle of the two steps of time before and the two
// after it, a step going from one time stamp to the next later one, or,
// when longer, the channel's cycle on a side of the gap (the shorter
// side's): a channel read once per cycle of the module arrives in bursts,
// its samples sharing one stamp or lying a millisecond or two apart, in
// any mix, and its cycle is the time of two bursts over two, found from the
// steps between bursts (longer than GapPeriods times the shortest step
// there, taken as 1 ms at least, the stamps' resolution, among the
// CycleSteps steps next to the gap). So a change of the sampling
// rate is not taken for a gap, nor the time between two bursts of up to
// CycleSteps / 2 samples each, while a stop of acquisition, the time between
// two trigger windows, a silent node or a hole of GapPeriods + 1 bursts
// is. A gap that lies within one step is narrower than 5 pixels and is
// not marked.
//
// A series is shared between the data-log module's thread and the views in
// the GUI thread only through SharedDataRegistry (lock, read, unlock); the
// class itself takes no locks.
#pragma once

#include "chunkedlist.h"
#include "datalogsample.h"
#include "datetimespan.h"

#include <QString>
#include <QVector>

#include <deque>
#include <limits>

class DataLogSeries
{
public:
    // Samples per list of a limited series.
    static constexpr int Limit = 1000000;
    // Smallest resolution a window query works with, in ms per pixel.
    static constexpr double MinResolutionMs = 0.2;
    // Sample periods without a sample that break a curve.
    static constexpr int GapPeriods = 4;
    // Steps looked at on each side of a gap for two bursts: bursts of up
    // to half as many samples are told apart, more than a 1 Mbit/s bus
    // carries in a tenth of a second.
    static constexpr int CycleSteps = 2048;

    explicit DataLogSeries(bool unlimited = false);

    void setName(const QString &name) { m_name = name; }
    QString name() const { return m_name; }
    // The series' second name text: the scaling text of its channel, which
    // the data-log panel keeps here for the plots.
    void setScalingText(const QString &text) { m_scalingText = text; }
    QString scalingText() const { return m_scalingText; }
    bool isUnlimited() const { return m_unlimited; }

    // Adds a sample at the end of its list (a text sample to the texts, any
    // other to the values); false when refused (see above). A value sample
    // becomes lastValue, and firstValue when there is none.
    bool append(const DataLogSample &sample);
    // Drops every sample; firstValue and lastValue become invalid.
    void clear();

    // The first value sample appended since construction or the last clear,
    // and the last one; invalid when none.
    DataLogSample firstValue() const { return m_firstValue; }
    DataLogSample lastValue() const { return m_lastValue; }
    // The oldest value sample still kept (follows the dropping of old
    // samples); invalid when there is none.
    DataLogSample firstValueSample() const;
    // Some value sample kept holds a finite value (one a plot can draw).
    bool hasFiniteValue() const;

    int valueCount() const { return int(m_values.size()); }
    int textCount() const { return int(m_texts.size()); }
    DataLogSample valueAt(int i) const;
    DataLogSample textAt(int i) const { return m_texts.at(size_t(i)); }

    // The value samples of the window, thinned for resolutionMs, with an
    // invalid sample at each gap. When there are none and direction is not
    // 0, the window jumps to the nearest data before (direction < 0) or
    // after it, aligned to the grid of periodMs and keeping its length;
    // spanOut then receives the new window (it is left alone otherwise).
    QVector<DataLogSample> valuesInWindow(double resolutionMs, const DateTimeSpan &span, int direction,
                                          int periodMs, DateTimeSpan &spanOut) const;
    // The text samples of the window, thinned to one per step.
    QVector<DataLogSample> textsInWindow(double resolutionMs, const DateTimeSpan &span) const;
    // The last value sample before the window's start (direction < 0) or the
    // first after its end (direction > 0); invalid for direction 0 or none.
    DataLogSample neighbourValue(const DateTimeSpan &span, int direction) const;
    // The window to jump to from an empty one (see valuesInWindow); result
    // receives its samples. Returns the span unchanged when there is nothing
    // to jump to.
    DateTimeSpan jumpWindow(double resolutionMs, const DateTimeSpan &span, int direction, int periodMs,
                            QVector<DataLogSample> &result) const;

    // The recorded value samples around a time: the last one at or before
    // it and the first one after it (invalid where there is none), and
    // whether a gap lies between the two. What a plot's cursor reads: the
    // samples as recorded, never the thinned ones.
    struct Around
    {
        DataLogSample before;
        DataLogSample after;
        bool gap = false;
    };
    Around valuesAround(qint64 wallMs) const;

    // The thinning step of a resolution in whole ms (5 x r, clamped).
    static qint64 stepMs(double resolutionMs);

private:
    // A value sample as the list keeps it.
    struct Point
    {
        qint64 wallMs;
        double value;
    };
    // The smallest and largest finite value of a block of samples, with
    // their places in the block (none: min above max), and the place of its
    // first value that is no finite number (None: there is none).
    struct Peak
    {
        static constexpr quint32 None = 0xffffffffu;
        double min = std::numeric_limits<double>::infinity();
        double max = -std::numeric_limits<double>::infinity();
        quint32 minAt = 0;
        quint32 maxAt = 0;
        quint32 nonFiniteAt = None;
    };
    static constexpr int PeakLevels = 6;
    static constexpr int PeakShift = 3;   // 8 blocks (or samples) of a level make one of the next

    qint64 timeAt(qint64 i) const { return m_values[size_t(i)].wallMs; }
    // The first value sample among [from, to) whose time is at or after t
    // (after t), or to when there is none; the search starts at a guess of
    // the answer, when there is one.
    qint64 firstAtOrAfter(qint64 t, qint64 from, qint64 to, qint64 guess = -1) const;
    qint64 firstAfter(qint64 t, qint64 from, qint64 to) const;
    void addToPeaks(double value);
    void dropOldestValue();
    // The places of the smallest and largest finite value among the samples
    // [from, to) and of the first value there that is no finite number; -1
    // where there is none.
    void extremes(qint64 from, qint64 to, qint64 &minAt, qint64 &maxAt, qint64 &nonFiniteAt) const;
    // The samples i - 1 and i lie further apart than GapPeriods periods.
    bool gapBefore(qint64 i) const;
    // The channel's cycle seen from sample `from` away from a gap
    // (direction -1: earlier samples, +1: later ones): two bursts over two;
    // -1 when the samples there hold no two bursts.
    double cyclePeriod(qint64 from, int direction) const;
    void appendValue(QVector<DataLogSample> &result, qint64 i) const;
    void appendGap(QVector<DataLogSample> &result, qint64 i) const;
    QVector<DataLogSample> thinnedValues(qint64 step, qint64 start, qint64 end) const;

    DataLogSample m_firstValue;
    DataLogSample m_lastValue;
    QString m_name;
    QString m_scalingText;
    ChunkedList<Point, 10> m_values;
    std::deque<DataLogSample> m_texts;
    // Value samples dropped from the front since the last clear: the
    // number, counted from there, of the first one kept. Blocks are counted
    // the same way: block u of level L holds the samples u x 16^(L+1) to
    // (u + 1) x 16^(L+1) - 1, and the first m_peaksDropped[L] are gone.
    qint64 m_dropped = 0;
    ChunkedList<Peak, 8> m_peaks[PeakLevels];
    qint64 m_peaksDropped[PeakLevels] = {};
    bool m_unlimited;
};
