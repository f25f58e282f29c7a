// A channel read once per cycle of the data-log module, as the series of
// the tests fill it: bursts of samples stamped alike or a millisecond or two
// apart, in any mix, with a hole of missing bursts where asked.
#pragma once

#include "datalogseries.h"

#include <QMetaType>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <random>

struct BurstShape
{
    int samples = 3;   // samples in a burst
    // The ms between the stamps of a burst, taken in turn from each
    // burst's start ("0 0 1 1 2"); "random": each drawn from 0, 1 and 2.
    QString steps;
    // Each burst starts `every` ms after the one before; 0: `pause` ms
    // after the end of the one before.
    int every = 0;
    int pause = 0;
};
Q_DECLARE_METATYPE(BurstShape)

struct BurstSeries
{
    qint64 lastMs = 0;      // the stamp of the last sample
    qint64 betweenMs = -1;  // a time between two bursts
    qint64 holeMs = -1;     // a time inside the hole, when there is one
};

// Appends `bursts` bursts from `t0` (wall ms); burst `holeAt` (unless -1)
// comes five cycles after the one before, so that four are missing. The
// bursts' values run 0, 1, 2 ... from each burst's start. The time between
// bursts in the result lies before burst `betweenAt` (-1: none).
inline BurstSeries appendBursts(DataLogSeries &series, qint64 t0, const BurstShape &shape, int bursts,
                                int holeAt = -1, int betweenAt = -1)
{
    std::mt19937 random(quint32(shape.samples * 7919 + bursts));
    std::uniform_int_distribution<int> draw(0, 2);
    const QStringList listed = shape.steps.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const bool atRandom = shape.steps == QLatin1String("random");
    BurstSeries made;
    qint64 start = t0;
    qint64 end = t0;
    for (int b = 0; b < bursts; ++b) {
        if (b > 0) {
            const qint64 cycle = shape.every > 0 ? shape.every : end - start + shape.pause;
            const qint64 next = start + (b == holeAt ? 5 * cycle : cycle);
            if (b == holeAt)
                made.holeMs = (end + next) / 2;
            if (b == betweenAt)
                made.betweenMs = (end + next) / 2;
            start = next;
        }
        qint64 t = start;
        for (int k = 0; k < shape.samples; ++k) {
            if (k > 0)
                t += atRandom ? draw(random) : listed.at((k - 1) % listed.size()).toInt();
            series.append(DataLogSample::atWallMs(t, float(k)));
        }
        end = t;
    }
    made.lastMs = end;
    return made;
}

// The shapes of bursts the tests go through: each number of samples with
// each mix of steps, some 3 ms a sample per cycle (15 ms at least) and with
// a pause of 10 ms after each burst however long it is.
inline QList<QPair<QByteArray, BurstShape>> burstShapes(const QList<int> &sizes, const QStringList &mixes)
{
    QList<QPair<QByteArray, BurstShape>> shapes;
    for (int samples : sizes) {
        for (const QString &mix : mixes) {
            const QByteArray name = QByteArray::number(samples) + " samples, steps " + mix.toLatin1();
            BurstShape shape;
            shape.samples = samples;
            shape.steps = mix;
            shape.every = std::max(15, 3 * samples);
            shapes.append({name + ", every " + QByteArray::number(shape.every) + " ms", shape});
            shape.every = 0;
            shape.pause = 10;
            shapes.append({name + ", pause 10 ms", shape});
        }
    }
    return shapes;
}
