#include "zorcyclicsampling.h"

#include "zorbabelfish.h"
#include "zorcanexchange.h"
#include "zorsdoclient.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

void ZorCyclicSampling::setBases(quint16 requestBase, quint16 responseBase)
{
    m_requestBase = requestBase;
    m_responseBase = responseBase;
}

QDateTime ZorCyclicSampling::firstPoll(const QDateTime &configuredAt, int intervalMs)
{
    QDateTime t = configuredAt.addSecs(1);
    t = t.addMSecs(-t.time().msec());
    if (intervalMs > 9999)
        t = t.addSecs(10 - t.time().second() % 10);
    if (intervalMs > 59999)
        t = t.addSecs(60 - t.time().second());
    return t;
}

QString ZorCyclicSampling::configure(const QString &configText, const QDateTime &wallNow, qint64 now)
{
    m_objects = ZorDaqObject::listFromText(configText);
    m_requests.clear();
    m_nextPoll.clear();
    m_lastPoll.clear();
    for (auto it = m_objects.begin(); it != m_objects.end(); ++it) {
        ZorDaqObject &object = it.value();
        object.seen = true;
        object.active = object.idValid() && object.hasTypeSize() && object.nodeId() >= 1
            && object.nodeId() <= 127;
        if (!object.active)
            continue;
        switch (object.method()) {
        case ZorDaqObject::Software: {
            QByteArray record;
            VSCAN_MSG frame;
            frame.Id = m_requestBase + quint32(object.nodeId());
            frame.Size = 8;
            frame.Flags = VSCAN_FLAGS_STANDARD;
            const QByteArray data = ZorCanExchange::bytes8({0x40, object.index() & 0xff, object.index() >> 8,
                                                            object.subIndex()});
            for (int i = 0; i < 8; ++i)
                frame.Data[i] = quint8(data.at(i));
            object.active = ZorBabelFish::fromVscanToQbytearray(frame, record);
            if (!object.active)
                break;
            Poll poll;
            poll.id = it.key();
            poll.node = object.nodeId();
            poll.record = record;
            poll.frameText = ZorCanExchange::frameText(frame.Id, data);
            poll.index = quint16(object.index());
            poll.subIndex = object.subIndex();
            poll.dataType = object.dataType();
            poll.expect = ZorSdoClient::uploadAnswer(poll.index, poll.subIndex);
            poll.answerPattern = poll.expect.pattern(m_responseBase + quint32(object.nodeId()));
            m_requests.insert(it.key(), poll);
            const qint64 wait = wallNow.msecsTo(firstPoll(wallNow, object.intervalMs()));
            m_nextPoll.insert(it.key(), now + wait);
            break;
        }
        case ZorDaqObject::Tpdo:
        case ZorDaqObject::Rpdo:
            break;
        default:
            object.active = false;
            break;
        }
    }
    return ZorDaqObject::listToText(m_objects);
}

QList<ZorCyclicSampling::Poll> ZorCyclicSampling::duePolls(qint64 now,
                                                           const std::function<bool(int node, qint64 dueSince)> &canPoll)
{
    struct Due
    {
        qint64 since;      // due time
        qint64 lastPoll;   // -1: never polled
        QString id;
    };
    std::vector<Due> due;
    for (auto it = m_nextPoll.cbegin(); it != m_nextPoll.cend(); ++it) {
        if (it.value() <= now)
            due.push_back({it.value(), m_lastPoll.value(it.key(), -1), it.key()});
    }
    // The longest waiting first: a node that cannot serve all its objects
    // within their interval takes them in turn.
    std::sort(due.begin(), due.end(), [](const Due &a, const Due &b) {
        if (a.since != b.since)
            return a.since < b.since;
        if (a.lastPoll != b.lastPoll)
            return a.lastPoll < b.lastPoll;
        return a.id < b.id;
    });
    QList<Poll> polls;
    for (const Due &d : due) {
        const Poll &poll = m_requests[d.id];
        if (canPoll && !canPoll(poll.node, d.since))
            continue;
        const qint64 interval = m_objects.value(d.id).intervalMs();
        // Skip the periods that went by; the next poll is the first step of
        // the schedule after now.
        qint64 &next = m_nextPoll[d.id];
        next += ((now - next) / interval + 1) * interval;
        m_lastPoll.insert(d.id, now);
        polls << poll;
    }
    return polls;
}

ZorCyclicSampling::PollAnswer ZorCyclicSampling::pollAnswer(const Poll &poll, const QByteArray &data)
{
    return uploadAnswerTo(poll.index, poll.subIndex, poll.dataType, data);
}

ZorCyclicSampling::PollAnswer ZorCyclicSampling::uploadAnswerTo(quint16 objectIndex, quint8 objectSubIndex,
                                                                const QString &dataType, const QByteArray &data)
{
    PollAnswer answer;
    if (data.size() != 8)
        return answer;
    const quint8 command = quint8(data.at(0));
    const int index = int(ZorCanExchange::getUnsigned(data, 1, 2));
    const int sub = quint8(data.at(3));
    const bool named = index == objectIndex && sub == objectSubIndex;
    // The node's abort is its refusal of the object only when it names
    // that object; one naming another object does not answer the upload,
    // which the node may still hold: it fails as another object's answer.
    if (command == 0x80 && named) {
        answer.nodeCode = ZorCanExchange::getUnsigned(data, 4, 4);
        return answer;
    }
    if (command == 0x80) {
        answer.abortCode = ZorSdoClient::ObjectMismatch;
        answer.reason = QStringLiteral("the node's abort %1h names object %2h subindex %3h")
                            .arg(ZorCanExchange::getUnsigned(data, 4, 4), 8, 16, QLatin1Char('0'))
                            .arg(index, 0, 16)
                            .arg(sub, 0, 16);
        return answer;
    }
    const bool initiate = command >> 5 == 2;
    answer.abortCode = ZorSdoClient::UnknownCommand;
    // An upload answer is the poll's only when it names the poll's object;
    // then its command decides (the forms decode takes give the value).
    if (initiate && !named) {
        answer.abortCode = ZorSdoClient::ObjectMismatch;
        answer.reason = QStringLiteral("the node's answer names object %1h subindex %2h").arg(index, 0, 16).arg(sub, 0, 16);
    } else if (initiate && takesValue(command, dataType)) {
        answer.abortCode = 0;
        answer.value = true;
    } else if (!initiate) {
        answer.reason = QStringLiteral("the node answered the poll with command %1h").arg(command, 2, 16, QLatin1Char('0'));
    } else if (!(command & 0x02)) {
        answer.reason = QStringLiteral("the node answered the poll segmented and a poll takes one frame");
    } else {
        // Expedited with the size indicated, and not the type's.
        const int size = 4 - ((command >> 2) & 3);
        answer.abortCode = ZorSdoClient::TypeMismatch;
        answer.reason = QStringLiteral("the node answered %1 for %2")
                            .arg(size == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(size), dataType);
    }
    return answer;
}

bool ZorCyclicSampling::takesValue(quint8 command, const QString &dataType)
{
    // An upload initiate answer is 010x nnes: bit 4 is reserved, and n
    // counts only where s says the size is indicated. Common client stacks
    // read the answer by e, s and (with s) n alone, and some servers answer
    // with the reserved bit set (53h for four bytes): such an answer is
    // taken by the same rule as the one without it. Expedited without a
    // size, the value has the type's size.
    const int size = sampledSize(dataType);
    if (command >> 5 != 2 || !(command & 0x02) || size == 0)
        return false;
    return !(command & 0x01) || 4 - ((command >> 2) & 3) == size;
}

int ZorCyclicSampling::sampledSize(const QString &dataType)
{
    // A real32 travels in four bytes, as a 32-bit integer does.
    if (dataType == QLatin1String("real32"))
        return 4;
    return qMax(0, ZorSdoClient::typeSize(dataType));
}

QString ZorCyclicSampling::failedSampleLine(const QString &id, const QString &why, const QDateTime &wallNow) const
{
    const auto it = m_objects.constFind(id);
    return failedLine(it == m_objects.constEnd() ? id : it->dataObjectId(),
                      wallNow.toString(QLatin1String(ZorBabelFish::TimeStampFormat)), why);
}

QString ZorCyclicSampling::failedLine(const QString &channel, const QString &stamp, const QString &why)
{
    return channel + QLatin1Char(',') + stamp + QLatin1String(",nan,") + why + QLatin1Char('\n');
}

QString ZorCyclicSampling::sampleLine(const ZorDaqObject &object, const QByteArray &data, int offset,
                                      int size, const QString &stamp) const
{
    if (size != 1 && size != 2 && size != 4)
        size = size > 2 ? 4 : 1;
    // A frame shorter than the mapping (a PDO the node maps otherwise than
    // the list says) holds no value of the object: a failed sample says so.
    if (offset < 0 || offset + size > data.size())
        return failedLine(object.dataObjectId(), stamp,
                          QStringLiteral("the PDO frame has %1 and the mapping needs %2")
                              .arg(data.size() == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(data.size()))
                              .arg(qMax(0, offset) + size));
    const quint32 raw = ZorCanExchange::getUnsigned(data, offset, size);
    QString value;
    if (object.isReal()) {
        if (size != 4)
            return QString();
        value = realText(raw);
    } else if (object.isUnsigned()) {
        value = QString::number(raw);
    } else {
        const int shift = 32 - size * 8;
        value = QString::number(qint32(raw << shift) >> shift);
    }
    return object.dataObjectId() + QLatin1Char(',') + stamp + QLatin1Char(',') + value + QLatin1Char('\n');
}

QString ZorCyclicSampling::realText(quint32 bits)
{
    float value = 0;
    static_assert(sizeof(value) == sizeof(bits), "real32 is four bytes");
    std::memcpy(&value, &bits, sizeof(value));
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0") : QStringLiteral("0");
    // The fewest digits that read back as this very number: its text is
    // the number the node sent, not a neighbour of it. Read back through a
    // double, since toFloat refuses a text just past the largest real32 that
    // still rounds to it (3.4028235e+38).
    for (int digits = 1; digits < 9; ++digits) {
        const QString text = QString::number(double(value), 'g', digits);
        if (float(text.toDouble()) == value)
            return text;
    }
    return QString::number(double(value), 'g', 9);
}

QString ZorCyclicSampling::pollValueLine(const QString &id, const QByteArray &data, const QDateTime &wallNow) const
{
    const auto it = m_objects.constFind(id);
    if (it == m_objects.constEnd() || !it->hasTypeSize())
        return QString();
    return sampleLine(*it, data, 4, it->typeSize(), wallNow.toString(QLatin1String(ZorBabelFish::TimeStampFormat)));
}

QString ZorCyclicSampling::decode(quint32 cobId, const QByteArray &data, const QDateTime &wallNow) const
{
    const QString stamp = wallNow.toString(QLatin1String(ZorBabelFish::TimeStampFormat));
    const int sdoNode = int(cobId) - int(m_responseBase);
    if (sdoNode >= 1 && sdoNode <= 127) {
        if (data.size() != 8)
            return QString();
        const QString id = ZorBabelFish::dataObjectId(quint32(sdoNode), quint16(ZorCanExchange::getUnsigned(data, 1, 2)),
                                                      quint8(data.at(3)));
        const auto it = m_objects.constFind(id);
        if (it == m_objects.constEnd() || !it->hasTypeSize())
            return QString();
        if (!takesValue(quint8(data.at(0)), it->dataType()))
            return QString();
        return sampleLine(*it, data, 4, it->typeSize(), stamp);
    }
    if (cobId < 0x180 || cobId > 0x57f)
        return QString();
    const int pdo = qBound(1, int((cobId - 0x180) >> 8) + 1, 4);
    const int rest = int(cobId) - (pdo * 256 + 128);
    const bool receive = rest >= 128;
    const int node = receive ? rest - 128 : rest;
    if (node < 1 || node > 127)
        return QString();
    const int method = receive ? ZorDaqObject::Rpdo : ZorDaqObject::Tpdo;
    QString lines;
    for (const ZorDaqObject &object : m_objects) {
        if (object.active && object.method() == method && object.nodeId() == node && object.pdoNumber() == pdo)
            lines += sampleLine(object, data, object.pdoByteOffset(), object.pdoByteLength(), stamp);
    }
    return lines;
}
