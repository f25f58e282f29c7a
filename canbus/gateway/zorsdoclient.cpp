#include "zorsdoclient.h"

#include "zorbabelfish.h"
#include "zorvisiblestring.h"
#include "zorcanexchange.h"

#include <limits>

namespace {

const QString VisibleString = QStringLiteral("visible_string");
const QString OctetString = QStringLiteral("octet_string");
const QString Domain = QStringLiteral("domain");

// Largest visible string an upload collects before the client gives up.
constexpr int MaxUploadBytes = 1 << 20;

bool isMarkedNumber(const QString &trimmed)
{
    return trimmed.endsWith(QLatin1Char('h'), Qt::CaseInsensitive)
        || trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
        || trimmed.startsWith(QLatin1String("0b"), Qt::CaseInsensitive);
}

// Reads a decimal text as a 64-bit number; false when it is none.
bool readDecimal64(const QString &trimmed, qint64 &value)
{
    bool ok = false;
    value = trimmed.toLongLong(&ok, 10);
    return ok;
}

} // namespace

void ZorSdoClient::setBases(quint16 requestBase, quint16 responseBase)
{
    m_requestBase = requestBase;
    m_responseBase = responseBase;
}

bool ZorSdoClient::parseAddress(const QString &request, ZorSdoAddress &address)
{
    const QStringList fields = request.split(QLatin1Char(','));
    if (fields.size() < 3)
        return false;
    bool okNode = false, okIndex = false, okSub = false;
    const quint32 node = ZorBabelFish::stringToULong(fields.at(0), &okNode);
    const quint32 index = ZorBabelFish::stringToULong(fields.at(1), &okIndex);
    const quint32 sub = ZorBabelFish::stringToULong(fields.at(2), &okSub);
    if (!okNode || node < 1 || node > 127 || !okIndex || index > 0xffff || !okSub || sub > 0xff)
        return false;
    address.node = quint8(node);
    address.index = quint16(index);
    address.subIndex = quint8(sub);
    address.dataType = fields.value(3).trimmed().toLower();
    // The value is everything after the fourth comma, exactly as written;
    // a text that holds separators comes as a quoted field. A quoted field
    // that does not end at its closing quote is no value: the line is not
    // one object, and nothing of it is acted on.
    const QString value = fields.size() > 4 ? request.section(QLatin1Char(','), 4) : QString();
    if (!ZorBabelFish::isWholeField(value))
        return false;
    address.value = ZorBabelFish::unquoteField(value);
    return true;
}

QString ZorSdoClient::addressText(int node, int index, int subIndex)
{
    return QStringLiteral("%1,%2h,%3h").arg(node).arg(index, 0, 16).arg(subIndex, 0, 16);
}

QString ZorSdoClient::addressText(int node, int index, int subIndex, const QString &fourth)
{
    return addressText(node, index, subIndex) + QLatin1Char(',') + fourth;
}

int ZorSdoClient::typeSize(const QString &type)
{
    if (type == QLatin1String("integer32") || type == QLatin1String("unsigned32"))
        return 4;
    if (type == QLatin1String("integer16") || type == QLatin1String("unsigned16"))
        return 2;
    if (type == QLatin1String("integer8") || type == QLatin1String("unsigned8"))
        return 1;
    if (type == VisibleString || type == OctetString || type == Domain)
        return 0;
    return -1;
}

bool ZorSdoClient::readsType(const QString &type)
{
    return typeSize(type) >= 0;
}

bool ZorSdoClient::writesType(const QString &type)
{
    return typeSize(type) > 0 || type == VisibleString;
}

bool ZorSdoClient::isSignedType(const QString &type)
{
    return type.startsWith(QLatin1String("integer"));
}

bool ZorSdoClient::encodeValue(const QString &type, const QString &text, QByteArray &bytes)
{
    const int size = typeSize(type);
    if (size <= 0)
        return false;
    const QString t = text.trimmed();
    const int bits = size * 8;
    const quint64 mask = bits == 32 ? 0xffffffffull : (1ull << bits) - 1;
    quint32 pattern = 0;
    if (isSignedType(type) && !isMarkedNumber(t)) {
        qint64 v = 0;
        const qint64 min = -(qint64(1) << (bits - 1));
        const qint64 max = (qint64(1) << (bits - 1)) - 1;
        if (!readDecimal64(t, v) || v < min || v > max)
            return false;
        pattern = quint32(quint64(v) & mask);
    } else {
        bool ok = false;
        const quint32 v = ZorBabelFish::stringToULong(t, &ok);
        if (!ok || quint64(v) > mask)
            return false;
        pattern = v;
    }
    bytes = QByteArray(size, '\0');
    ZorCanExchange::putUnsigned(bytes, 0, pattern, size);
    return true;
}

QString ZorSdoClient::errorText(quint32 abortCode, const QString &reason)
{
    const QString text = QStringLiteral("error code %1h").arg(abortCode, 8, 16, QLatin1Char('0'));
    return reason.isEmpty() ? text : text + QStringLiteral(" (") + reason + QLatin1Char(')');
}

namespace {

QString byteCount(qint64 n)
{
    return n == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(n);
}

} // namespace

QString ZorSdoClient::sizeMismatch(const QString &type, int size)
{
    const int expected = typeSize(type);
    if (expected <= 0 || size == expected)
        return QString();
    return QStringLiteral("the node answered %1 for %2").arg(byteCount(size), type);
}

// ---- expectations -------------------------------------------------------------

bool ZorSdoClient::Expectation::takes(const QByteArray &data) const
{
    if (!commands || data.size() != 8)
        return false;
    const quint8 command = quint8(data.at(0));
    if (!(commands & (1u << (command >> 4))) || (!anyLow && (command & 0x0f)))
        return false;
    return !namesObject
        || (ZorCanExchange::getUnsigned(data, 1, 2) == index && quint8(data.at(3)) == subIndex);
}

QString ZorSdoClient::Expectation::pattern(quint32 cobId) const
{
    QString high;
    for (int nibble = 0; nibble < 16; ++nibble) {
        if (commands & (1u << nibble))
            high += QString::number(nibble, 16);
    }
    const QString first = (high.size() == 1 ? high : QLatin1Char('[') + high + QLatin1Char(']'))
        + (anyLow ? QLatin1Char('?') : QLatin1Char('0'));
    const int any = ZorCanExchange::AnyByte;
    if (namesObject)
        return ZorCanExchange::patternText(cobId, first, {index & 0xff, index >> 8, subIndex, any, any, any, any});
    return ZorCanExchange::patternText(cobId, first, {any, any, any, any, any, any, any});
}

quint64 ZorSdoClient::Expectation::packed() const
{
    if (!commands)
        return 0;
    return quint64(commands) | quint64(anyLow) << 16 | quint64(namesObject) << 17 | quint64(index) << 18
        | quint64(subIndex) << 34;
}

ZorSdoClient::Expectation ZorSdoClient::Expectation::unpacked(quint64 word)
{
    Expectation e;
    e.commands = quint16(word & 0xffff);
    e.anyLow = (word >> 16) & 1;
    e.namesObject = (word >> 17) & 1;
    e.index = quint16(word >> 18);
    e.subIndex = quint8(word >> 34);
    return e;
}

namespace {

// Command nibbles: upload segment 0h/1h, download segment answer 2h/3h,
// upload initiate answer 4h/5h, download initiate answer 6h, abort 8h.
constexpr quint16 nibbles(std::initializer_list<int> list)
{
    quint16 bits = 0;
    for (int n : list)
        bits |= quint16(1u << n);
    return bits;
}

ZorSdoClient::Expectation expect(quint16 commands, bool anyLow, const ZorSdoAddress *object)
{
    ZorSdoClient::Expectation e;
    e.commands = commands;
    e.anyLow = anyLow;
    if (object) {
        e.namesObject = true;
        e.index = object->index;
        e.subIndex = object->subIndex;
    }
    return e;
}

} // namespace

ZorSdoClient::Expectation ZorSdoClient::uploadAnswer(quint16 index, quint8 subIndex)
{
    ZorSdoAddress object;
    object.index = index;
    object.subIndex = subIndex;
    return expect(nibbles({4, 5, 8}), true, &object);
}

QString ZorSdoClient::unsupportedTypeText(const QString &type)
{
    if (type.trimmed().isEmpty())
        return QStringLiteral("error - no data type given");
    return QStringLiteral("error - data type %1 is not supported by this transfer").arg(type.trimmed());
}

QString ZorSdoClient::cutValueText()
{
    return QStringLiteral("error - not one object line: a line break cuts its quoted value");
}

namespace {

// The text of a field from its first character that is not a blank.
QString fromFirstNonBlank(const QString &text)
{
    int i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return text.mid(i);
}

} // namespace

QString ZorSdoClient::valueField(const QString &text)
{
    const QString lead = fromFirstNonBlank(text);
    if (!lead.startsWith(QLatin1Char('"')) && !lead.startsWith(QLatin1String("error"), Qt::CaseInsensitive))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

bool ZorSdoClient::readValueField(const QString &field, QString &value)
{
    const QString lead = fromFirstNonBlank(field);
    if (lead.startsWith(QLatin1Char('"'))) {
        value = ZorBabelFish::unquoteField(field);
        return true;
    }
    if (lead.startsWith(QLatin1String("error"), Qt::CaseInsensitive)) {
        value.clear();
        return false;
    }
    value = field;
    return true;
}

QString ZorSdoClient::readPattern(const ZorSdoAddress &a, const QString &given)
{
    if (given.isEmpty())
        return addressText(a.node, a.index, a.subIndex, a.dataType + QLatin1String(",*"));
    if (a.dataType == VisibleString)
        return given;
    const QStringList fields = given.split(QLatin1Char(','));
    if (fields.size() < 5)
        return given;
    // An expected value in any notation is compared in decimal, as the
    // answer writes it; "0h" too must match a zero answer.
    const QString expected = fields.at(4).trimmed();
    QString decimal;
    bool ok = false;
    if (isSignedType(a.dataType) && !isMarkedNumber(expected)) {
        qint64 v = 0;
        ok = readDecimal64(expected, v);
        decimal = QString::number(v);
    } else if (isSignedType(a.dataType)) {
        const int size = typeSize(a.dataType);
        const quint32 v = ZorBabelFish::stringToULong(expected, &ok);
        if (ok && size > 0 && size < 4 && v >= (1u << (size * 8)))
            ok = false;
        if (ok) {
            // A bit pattern of the type's width read as a signed number.
            const int shift = 32 - size * 8;
            decimal = QString::number(qint32(v << shift) >> shift);
        }
    } else {
        const quint32 v = ZorBabelFish::stringToULong(expected, &ok);
        decimal = QString::number(v);
    }
    if (!ok)
        return given;
    return QStringList(fields.mid(0, 4)).join(QLatin1Char(',')) + QLatin1Char(',') + decimal;
}

QString ZorSdoClient::writePattern(const ZorSdoAddress &a)
{
    return addressText(a.node, a.index, a.subIndex, QStringLiteral("*"));
}

quint8 ZorSdoClient::uploadCommand(const QString &type)
{
    switch (typeSize(type)) {
    case 4: return 0x43;
    case 2: return 0x4b;
    case 1: return 0x4f;
    case 0: return 0x41;
    default: return 0;
    }
}

QString ZorSdoClient::requestFrame(const QByteArray &data) const
{
    return ZorCanExchange::frameText(m_requestBase + m_address.node, data);
}

QString ZorSdoClient::exchangeLine(const QByteArray &request, const Expectation &expectation)
{
    m_expect = expectation;
    m_request = request;
    return ZorCanExchange::line(m_timeoutMs, requestFrame(request), expectation.pattern(m_responseBase + m_address.node));
}

QString ZorSdoClient::abortExchange(quint32 code) const
{
    return abortLine(m_requestBase, m_address.node, m_address.index, m_address.subIndex, code);
}

QString ZorSdoClient::abortLine(quint16 requestBase, int node, quint16 index, quint8 subIndex, quint32 code)
{
    QByteArray data = ZorCanExchange::bytes8({0x80, index & 0xff, index >> 8, subIndex});
    ZorCanExchange::putUnsigned(data, 4, code, 4);
    return ZorCanExchange::line(0, ZorCanExchange::frameText(requestBase + node, data), ZorCanExchange::NoResponse);
}

QString ZorSdoClient::leave(quint32 code)
{
    const QString abort = inSegments() ? abortExchange(code) : QString();
    m_service = None;
    return abort;
}

QString ZorSdoClient::interruptedText() const
{
    const ZorSdoAddress &a = m_address;
    const QString text = QStringLiteral("error - a drive stop interrupted the transfer (%1)").arg(errorText(LocalControl));
    return m_service == Read ? addressText(a.node, a.index, a.subIndex, a.dataType + QLatin1Char(',') + text)
                             : addressText(a.node, a.index, a.subIndex, text);
}

bool ZorSdoClient::startRead(const ZorSdoAddress &address, int timeoutMs, QString &exchange)
{
    if (!readsType(address.dataType))
        return false;
    m_service = Read;
    m_address = address;
    m_timeoutMs = timeoutMs;
    m_inSegments = false;
    m_buffer.clear();
    m_size = -1;
    m_toggle = 0;
    // An integer mostly comes with the answer; a node may still answer it
    // segmented, and then the segments decide.
    m_requestMayEnd = typeSize(address.dataType) > 0;
    const QByteArray data = ZorCanExchange::bytes8({0x40, address.index & 0xff, address.index >> 8,
                                                    address.subIndex});
    // Upload answers carry 40h..5Fh (scs 2); 80h is the abort.
    exchange = exchangeLine(data, uploadAnswer(address.index, address.subIndex));
    return true;
}

bool ZorSdoClient::startWrite(const ZorSdoAddress &address, int timeoutMs, bool noResponse,
                              QString &exchange, QString &error)
{
    error.clear();
    if (!writesType(address.dataType)) {
        error = addressText(address.node, address.index, address.subIndex, unsupportedTypeText(address.dataType));
        return false;
    }
    const int size = typeSize(address.dataType);
    QByteArray data = ZorCanExchange::bytes8({0, address.index & 0xff, address.index >> 8,
                                              address.subIndex});
    QByteArray payload;
    if (size > 0) {
        if (!encodeValue(address.dataType, address.value, payload)) {
            error = addressText(address.node, address.index, address.subIndex,
                                QStringLiteral("error - value '%1' is no %2")
                                    .arg(address.value.trimmed(), address.dataType));
            return false;
        }
        data[0] = char(size == 4 ? 0x23 : size == 2 ? 0x2b : 0x2f);
        data.replace(4, size, payload);
    } else {
        // A visible string goes byte for byte as Latin-1, and only a text
        // that reads back as it was written goes: the rule of reads.
        const QString problem = ZorVisibleString::problem(address.value);
        if (!problem.isEmpty()) {
            error = addressText(address.node, address.index, address.subIndex, QStringLiteral("error - ") + problem);
            return false;
        }
        payload = address.value.toLatin1();
        data[0] = char(0x21);
        ZorCanExchange::putUnsigned(data, 4, quint32(payload.size()), 4);
    }
    m_service = Write;
    m_address = address;
    m_timeoutMs = timeoutMs;
    m_inSegments = false;
    m_buffer = size == 0 ? payload : QByteArray();
    m_sent = 0;
    m_toggle = 0;
    m_requestMayEnd = size > 0;
    // 60h, or the abort of the object.
    const Expectation answer = expect(nibbles({6, 8}), false, &m_address);
    // A string's segments depend on the node's answers, so it always waits.
    exchange = exchangeLine(data, answer);
    if (noResponse && size > 0)
        exchange = ZorCanExchange::line(timeoutMs, requestFrame(data), ZorCanExchange::NoResponse);
    return true;
}

ZorSdoClient::Step ZorSdoClient::failWith(quint32 code, bool sendAbort, const QString &reason)
{
    Step step;
    if (sendAbort)
        step.exchange = abortExchange(code);
    const ZorSdoAddress &a = m_address;
    const QString text = errorText(code, reason);
    step.answers << (m_service == Read ? addressText(a.node, a.index, a.subIndex,
                                                     a.dataType + QLatin1Char(',') + text)
                                       : addressText(a.node, a.index, a.subIndex, text));
    step.failed = true;
    step.finished = true;
    m_service = None;
    m_expect = Expectation();
    return step;
}

ZorSdoClient::Step ZorSdoClient::handleAnswer(const QString &answerText, bool exchangeOk)
{
    if (m_service == None)
        return Step();
    if (!exchangeOk) {
        // No answer (a time-out, a cancel): the transfer is over. A node
        // inside a segmented transfer is told, so that it takes a new one.
        Step step;
        if (m_inSegments)
            step.exchange = abortExchange(ProtocolTimedOut);
        m_service = None;
        m_expect = Expectation();
        return step;
    }
    if (!answerText.startsWith(ZorCanExchange::Kind + QLatin1Char(':')))
        return Step();
    // Each exchange of this client is one line; its received frame decides.
    const QString line = answerText.section(QLatin1Char('\n'), 0, 0);
    quint32 cobId = 0;
    QByteArray data;
    if (!ZorCanExchange::answerFrame(line, cobId, data) || data.size() != 8)
        return Step();
    const int node = int(cobId) - int(m_responseBase);
    if (node < 1 || node > 127 || node != m_address.node)
        return Step();
    const quint8 command = quint8(data.at(0));
    if (command == 0x80) {
        Step step;
        abortReceived(cobId, data, step);
        return step;
    }
    return m_service == Read ? readAnswer(command, data) : writeAnswer(command, data, node, exchangeOk);
}

bool ZorSdoClient::abortReceived(quint32 cobId, const QByteArray &data, Step &step)
{
    // The node serves one transfer at a time on its channel: its abort there
    // ends this one, also when it names another object (a transfer the node
    // still believed open, which it gives up with the abort, having served
    // nothing of ours).
    if (m_service == None || cobId != quint32(m_responseBase + m_address.node) || data.size() != 8
        || quint8(data.at(0)) != 0x80)
        return false;
    step = failWith(ZorCanExchange::getUnsigned(data, 4, 4), false);
    return true;
}

bool ZorSdoClient::namesOtherObject(const QByteArray &data) const
{
    if (m_service == None || data.size() != 8)
        return false;
    // Upload initiate answers (scs 2), download initiate answers (scs 3)
    // and aborts (cs 4) carry the object they concern.
    const int specifier = quint8(data.at(0)) >> 5;
    if (specifier != 2 && specifier != 3 && specifier != 4)
        return false;
    return int(ZorCanExchange::getUnsigned(data, 1, 2)) != m_address.index || quint8(data.at(3)) != m_address.subIndex;
}

ZorSdoClient::Step ZorSdoClient::strayAnswer(const QByteArray &data)
{
    if (m_service == None || data.size() != 8)
        return Step();
    const quint8 command = quint8(data.at(0));
    const int index = int(ZorCanExchange::getUnsigned(data, 1, 2));
    const int sub = quint8(data.at(3));
    // The initiate answer of the service asked for, but of another object;
    // else a command specifier that does not answer the request.
    const int expectedSpecifier = m_service == Read ? 2 : 3;
    if (!m_inSegments && command >> 5 == expectedSpecifier
        && (index != m_address.index || sub != m_address.subIndex)) {
        return failWith(ObjectMismatch, true,
                        QStringLiteral("the node's answer names object %1h subindex %2h")
                            .arg(index, 0, 16)
                            .arg(sub, 0, 16));
    }
    return failWith(UnknownCommand, true,
                    QStringLiteral("the node answered %1 with command %2h")
                        .arg(m_inSegments ? QStringLiteral("a segment request")
                                          : m_service == Read ? QStringLiteral("the upload request")
                                                              : QStringLiteral("the download request"))
                        .arg(command, 2, 16, QLatin1Char('0')));
}

ZorSdoClient::Step ZorSdoClient::writeAnswer(quint8 command, const QByteArray &data, int node,
                                             bool exchangeOk)
{
    const bool isString = m_address.dataType == VisibleString;
    if (!m_inSegments) {
        // Answer to the initiate request (60h: the exchange takes no other).
        if (command != 0x60)
            return strayAnswer(data);
        if (isString) {
            // Even an empty string needs its (empty) last segment: the node
            // writes the object only when the transfer ends.
            m_inSegments = true;
            return nextDownloadSegment();
        }
        Step step;
        step.answers << addressText(node, quint16(ZorCanExchange::getUnsigned(data, 1, 2)),
                                    quint8(data.at(3)), QStringLiteral("ok"));
        step.failed = !exchangeOk;
        step.finished = true;
        m_service = None;
        m_expect = Expectation();
        return step;
    }
    // Answer to a download segment: 20h or 30h by the toggle bit.
    if ((command & 0xef) != 0x20)
        return strayAnswer(data);
    if (((command >> 4) & 1) != m_toggle)
        return failWith(ToggleNotAlternated, true, QStringLiteral("the toggle bit of the segment answer did not alternate"));
    m_toggle ^= 1;
    if (m_sent < m_buffer.size())
        return nextDownloadSegment();
    Step step;
    step.answers << addressText(m_address.node, m_address.index, m_address.subIndex, QStringLiteral("ok"));
    step.failed = !exchangeOk;
    step.finished = true;
    m_service = None;
    m_expect = Expectation();
    return step;
}

ZorSdoClient::Step ZorSdoClient::nextDownloadSegment()
{
    const int remaining = m_buffer.size() - m_sent;
    const int k = qMin(7, remaining);
    const bool last = remaining <= 7;
    QByteArray data(8, '\0');
    data[0] = char(last ? (m_toggle << 4) | ((7 - k) << 1) | 1 : (m_toggle << 4));
    data.replace(1, k, m_buffer.mid(m_sent, k));
    m_sent += k;
    m_requestMayEnd = last;
    // One exchange per segment: the answer of each decides on the next.
    // Segment answers are 20h and 30h (scs 1); the toggle is checked here.
    Step step;
    step.exchange = exchangeLine(data, expect(nibbles({2, 3}), false, nullptr));
    return step;
}

ZorSdoClient::Step ZorSdoClient::readAnswer(quint8 command, const QByteArray &data)
{
    return m_inSegments ? uploadSegment(command, data) : uploadInitiated(command, data);
}

ZorSdoClient::Step ZorSdoClient::uploadInitiated(quint8 command, const QByteArray &data)
{
    // 010x nnes: the exchange takes scs 2 of this object only.
    if (command >> 5 != 2 || !m_expect.takes(data))
        return strayAnswer(data);
    const QString &type = m_address.dataType;
    const int fixedSize = typeSize(type);
    const bool expedited = command & 0x02;
    const bool sized = command & 0x01;
    if (expedited) {
        // Without the size (42h) an integer's answer holds the type's size;
        // a text's, four bytes.
        const int size = sized ? 4 - ((command >> 2) & 3) : fixedSize > 0 ? fixedSize : 4;
        const QString mismatch = sizeMismatch(type, size);
        if (!mismatch.isEmpty())
            return failWith(TypeMismatch, true, mismatch);
        return finishUpload(data.mid(4, size));
    }
    m_inSegments = true;
    m_size = sized ? qint64(ZorCanExchange::getUnsigned(data, 4, 4)) : -1;
    m_buffer.clear();
    m_toggle = 0;
    // The node is inside the upload now: a size that cannot be the type's
    // ends it at once.
    if (m_size >= 0 && fixedSize > 0 && m_size != fixedSize)
        return failWith(TypeMismatch, true,
                        QStringLiteral("the node announced %1 for %2").arg(byteCount(m_size), type));
    // Also for a size of 0: the node ends the transfer only with its last
    // segment (an empty one then).
    return nextUploadSegment();
}

ZorSdoClient::Step ZorSdoClient::uploadSegment(quint8 command, const QByteArray &data)
{
    // An upload segment: 000t nnnc (the exchange takes no other).
    if ((command & 0xe0) != 0x00)
        return strayAnswer(data);
    if (((command >> 4) & 1) != m_toggle)
        return failWith(ToggleNotAlternated, true, QStringLiteral("the toggle bit of the segment did not alternate"));
    const bool last = command & 0x01;
    int bytes = last ? 7 - ((command >> 1) & 7) : 7;
    // A last segment with n = 0 indicates no size of its own: where the
    // node indicated the transfer's size, that size ends the data and the
    // rest of the segment is padding.
    if (last && bytes == 7 && m_size >= 0)
        bytes = int(qBound<qint64>(0, m_size - m_buffer.size(), 7));
    m_buffer += data.mid(1, bytes);
    // The bytes must come to the size the node indicated, and an integer's
    // to its type's size.
    const int fixedSize = typeSize(m_address.dataType);
    const qint64 limit = m_size >= 0 ? m_size : fixedSize > 0 ? fixedSize : -1;
    const QString of = m_size >= 0 ? QStringLiteral("the %1 it announced").arg(byteCount(m_size))
                                   : QStringLiteral("the %1 of %2").arg(byteCount(fixedSize), m_address.dataType);
    if (limit >= 0 && m_buffer.size() > limit)
        return failWith(DataTooLong, true, QStringLiteral("the node sent more than %1").arg(of));
    if (last) {
        if (limit >= 0 && m_buffer.size() < limit)
            return failWith(DataTooShort, true,
                            QStringLiteral("the node sent %1 of %2").arg(m_buffer.size()).arg(of));
        return finishUpload(m_buffer);
    }
    if (m_buffer.size() > MaxUploadBytes)
        return failWith(OutOfMemory, true, QStringLiteral("the value is longer than %1 bytes").arg(MaxUploadBytes));
    m_toggle ^= 1;
    return nextUploadSegment();
}

ZorSdoClient::Step ZorSdoClient::nextUploadSegment()
{
    const QByteArray data = ZorCanExchange::bytes8({0x60 | (m_toggle << 4)});
    m_requestMayEnd = m_size >= 0 && m_size - m_buffer.size() <= 7;
    // Upload segments are 00h..1Fh (scs 0); the toggle is checked here.
    Step step;
    step.exchange = exchangeLine(data, expect(nibbles({0, 1}), true, nullptr));
    return step;
}

ZorSdoClient::Step ZorSdoClient::finishUpload(const QByteArray &bytes)
{
    const ZorSdoAddress &a = m_address;
    const int size = typeSize(a.dataType);
    Step step;
    if (size > 0) {
        const quint32 raw = ZorCanExchange::getUnsigned(bytes, 0, size);
        const int shift = 32 - size * 8;
        const qint32 signedValue = qint32(raw << shift) >> shift;
        const QString bits = QString::number(size * 8);
        const QString unsignedText = addressText(a.node, a.index, a.subIndex,
                                                 QLatin1String("unsigned") + bits + QLatin1Char(',')
                                                     + QString::number(raw));
        const QString signedText = addressText(a.node, a.index, a.subIndex,
                                               QLatin1String("integer") + bits + QLatin1Char(',')
                                                   + QString::number(signedValue));
        // The served type's twin first; the line's expected answer takes
        // the one that fits.
        if (isSignedType(a.dataType))
            step.answers << signedText << unsignedText;
        else
            step.answers << unsignedText << signedText;
    } else if (a.dataType == VisibleString) {
        return finishString(bytes);
    } else {
        // Bytes as bytes: every one of them, zeros too.
        step.answers << addressText(a.node, a.index, a.subIndex,
                                    a.dataType + QLatin1Char(',') + QString::fromLatin1(bytes.toHex()));
    }
    step.finished = true;
    m_service = None;
    m_expect = Expectation();
    return step;
}

ZorSdoClient::Step ZorSdoClient::finishString(QByteArray bytes)
{
    // Zero bytes at the end are the text's terminator (and the padding of
    // an object of fixed size), not part of it.
    int end = bytes.size();
    while (end > 0 && bytes.at(end - 1) == '\0')
        --end;
    bytes.truncate(end);
    // Every other byte is the text's, as the node holds it; a text that no
    // answer line (or object table) carries whole fails with the reason,
    // never shortened.
    // (The QByteArray overload would stop at a zero byte.)
    const QString text = QString::fromLatin1(bytes.constData(), bytes.size());
    const QString problem = ZorVisibleString::problem(text);
    Step step;
    if (problem.isEmpty()) {
        step.answers << addressText(m_address.node, m_address.index, m_address.subIndex,
                                    VisibleString + QLatin1Char(',') + valueField(text));
    } else {
        step.answers << addressText(m_address.node, m_address.index, m_address.subIndex,
                                    m_address.dataType + QStringLiteral(",error - ") + problem);
        step.failed = true;
    }
    step.finished = true;
    m_service = None;
    m_expect = Expectation();
    return step;
}
