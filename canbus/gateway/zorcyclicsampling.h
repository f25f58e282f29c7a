// Cyclic sampling of node objects for data loggers and plots.
//
// A monitoring list (ZorDaqObject lines, see zordaqobject.h) names the
// objects and how each is sampled: by software, where the gateway reads the
// object by SDO upload at its own interval, or from process data (TPDO,
// RPDO), where the values are taken from the PDO frames that pass by. Every
// received frame that carries a sampled value becomes one sample line,
//
//   001.6064h.00h,2024-05-17 10:00:01.004,10000
//
// the data-object id, the time of decoding and the value in decimal: an
// integer as the integer it is, a real32 (its four bytes, IEEE 754) with the
// fewest digits that read back as that number ("0.1", "-0.25", "nan").
// Objects of other types (64-bit, strings, domains) stay in the table
// without being sampled; the data log names them (ZorDaqObject::
// samplingRefusal).
//
// Software polls run on an aligned schedule: the first poll of every object
// falls on the next whole second after the configuration (at least one
// second ahead), of objects sampled every 10 s or slower on the next whole
// ten seconds after that, and of objects sampled every minute or slower on
// the next whole minute after that; from there on every interval. A poll
// that is late (the bus or the machine stalled) is sent once and the
// schedule moves on to its next period after now: missed periods are
// skipped, never made up in a burst.
//
// A poll takes one frame: the node's expedited answer, which carries the
// value (with the type's size or none; the reserved bit 4 of its command is
// not looked at, as common client stacks do not: 53h is taken as 43h). An
// answer a poll cannot take (a segmented one, a size that is not
// the type's, an unknown command, an answer naming another object) is
// aborted on the bus, so that the node leaves the upload, and the sample
// is marked failed with the reason, as is one the node refused:
//
//   001.6064h.00h,2024-05-17 10:00:01.004,nan,error code 05040001h (...)
//
// (no value, and the reason as the line's text).
//
// ZorCyclicSampling holds the table and the schedule on a monotonic
// millisecond clock; the gateway's Sampling state feeds it the time, sends
// the polls it returns and passes it the received frames. A poll can wait:
// the node may be busy with another transfer on its SDO channel (one poll
// per node at a time). Such an object stays due and is polled once the node
// is free, then its schedule moves on as for any late poll. Of the due
// objects of one node the one that has waited longest goes first (the
// earliest due time, then the one polled least recently, then the id), so
// that a node slower than its objects' intervals has all of them polled in
// turn, each as often as the node allows, rather than the same few every
// time. A failed poll keeps its object's turn like any other. A node's
// channel shared with other modules (zorsdochannels.h) is asked for with
// the due time of the object to poll, so that the samplers of several data
// logs on one node take turns by object.
#pragma once

#include "zordaqobject.h"
#include "zorsdoclient.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>

class ZorCyclicSampling
{
public:
    struct Poll
    {
        QString id;          // data-object id
        int node = 0;
        QByteArray record;   // the 16-byte frame record of the SDO upload request
        QString frameText;   // the same request as frame text
        // The node's answer to it: the upload answer or the abort of the
        // object, as an expected frame of an exchange line.
        QString answerPattern;
        ZorSdoClient::Expectation expect;
        quint16 index = 0;
        quint8 subIndex = 0;
        QString dataType;    // the object's type when the poll was made
    };

    // What the node's answer to a poll of the object says: the value (the
    // frame's sample line comes from decode), the node's refusal (its abort
    // code), or an answer the poll cannot take (the code of the poll's
    // abort, and the reason).
    struct PollAnswer
    {
        bool value = false;
        quint32 nodeCode = 0;
        quint32 abortCode = 0;
        QString reason;
    };
    // Judged by what the poll asked (its object and type), so that a poll
    // whose object left the list meanwhile still ends as the node answered.
    static PollAnswer pollAnswer(const Poll &poll, const QByteArray &data);
    // The same for an upload of that object and type asked by anyone who
    // takes one frame (a poll, or a probe of a scan).
    static PollAnswer uploadAnswerTo(quint16 index, quint8 subIndex, const QString &dataType,
                                     const QByteArray &data);
    // Whether an upload answer's command gives the value of an object of
    // the type: expedited with the type's size or without a size (the
    // reserved bit 4, and n without s, not looked at).
    static bool takesValue(quint8 command, const QString &dataType);
    // The bytes a sample of the type takes (4 for real32 and the 32-bit
    // integers, 2, 1), 0 for a type the sampling does not take.
    static int sampledSize(const QString &dataType);
    // The text of a real32's four bytes (little-endian order read into
    // `bits`): the fewest digits that read back as the same number.
    static QString realText(quint32 bits);
    // True while the object is in the table: a poll of an object that left
    // it gives no sample.
    bool samples(const QString &id) const { return m_objects.contains(id); }
    // The line of a failed sample of the object at wall time `wallNow`: no
    // value, the text why.
    QString failedSampleLine(const QString &id, const QString &why, const QDateTime &wallNow) const;

    void setBases(quint16 requestBase, quint16 responseBase);

    // Builds the table from a monitoring list, configured at wall time
    // `wallNow` which the monotonic clock reads as `now`. Returns the list of
    // the table as text (every entry, sampled or not).
    QString configure(const QString &configText, const QDateTime &wallNow, qint64 now);
    // The polls due at `now`, at most one per object, the longest waiting
    // first. With canPoll, only those whose node it allows (it is asked once
    // per due object in that order, with the time since when the object is
    // due, and may note that it allowed one); the others stay due.
    QList<Poll> duePolls(qint64 now, const std::function<bool(int node, qint64 dueSince)> &canPoll = {});
    // The sample lines of one received frame (empty when it carries nothing
    // sampled), time-stamped with `wallNow`; a PDO too short for an object
    // mapped in it gives that object a failed sample.
    QString decode(quint32 cobId, const QByteArray &data, const QDateTime &wallNow) const;
    // The sample line of the value a poll of the object took (pollAnswer
    // said value).
    QString pollValueLine(const QString &id, const QByteArray &data, const QDateTime &wallNow) const;

    const QHash<QString, ZorDaqObject> &objects() const { return m_objects; }
    // Monotonic time of an object's next poll (-1 when it is not polled).
    qint64 nextPoll(const QString &id) const { return m_nextPoll.value(id, -1); }

    // The wall time of the first poll of an object with that interval,
    // configured at `configuredAt`.
    static QDateTime firstPoll(const QDateTime &configuredAt, int intervalMs);

private:
    QString sampleLine(const ZorDaqObject &object, const QByteArray &data, int offset, int size,
                       const QString &stamp) const;
    // A failed sample's line: no value, the reason as its text.
    static QString failedLine(const QString &channel, const QString &stamp, const QString &why);

    quint16 m_requestBase = 0x600;
    quint16 m_responseBase = 0x580;
    QHash<QString, ZorDaqObject> m_objects;
    QHash<QString, Poll> m_requests;
    QHash<QString, qint64> m_nextPoll;
    QHash<QString, qint64> m_lastPoll;   // when each object was polled last
};
