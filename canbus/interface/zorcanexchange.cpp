#include "zorcanexchange.h"

#include "zorbabelfish.h"

#include <QStringList>

const QString ZorCanExchange::Kind = QStringLiteral("CAN");
const QString ZorCanExchange::NoResponse = QStringLiteral("noresponse");

namespace {

const char HexDigits[] = "0123456789abcdef";

void appendByte(QString &text, quint8 byte)
{
    // The high nibble comes first and both digits are always written, so 0x0f gives "0f".
    text += QLatin1Char(HexDigits[byte >> 4]);
    text += QLatin1Char(HexDigits[byte & 0x0f]);
}

} // namespace

QString ZorCanExchange::idText(quint32 cobId)
{
    // No leading zeros are written: 0x581 gives "581h".
    return QString::number(cobId, 16) + QLatin1Char('h');
}

QString ZorCanExchange::bytesText(const QByteArray &bytes)
{
    QString text;
    // Reserves three characters a byte (two digits and a space), one more than the text needs.
    text.reserve(bytes.size() * 3);
    for (int i = 0; i < bytes.size(); ++i) {
        if (i)
            text += QLatin1Char(' ');
        appendByte(text, quint8(bytes.at(i)));
    }
    return text;
}

QString ZorCanExchange::frameText(quint32 cobId, const QByteArray &data)
{
    return idText(cobId) + QLatin1Char(',') + QString::number(data.size()) + QLatin1Char(',')
        + bytesText(data);
}

QString ZorCanExchange::patternText(quint32 cobId, const QVector<int> &bytes)
{
    QString text = idText(cobId) + QLatin1Char(',') + QString::number(bytes.size()) + QLatin1Char(',');
    for (int i = 0; i < bytes.size(); ++i) {
        if (i)
            text += QLatin1Char(' ');
        // An entry equal to AnyByte takes any byte; every other entry is written as its low eight
        // bits.
        if (bytes.at(i) == AnyByte)
            text += QLatin1String("??");
        else
            appendByte(text, quint8(bytes.at(i)));
    }
    return text;
}

QString ZorCanExchange::patternText(quint32 cobId, const QString &firstByte, std::initializer_list<int> rest)
{
    const QString tail = patternText(cobId, QVector<int>(rest));
    // "581h,7,50 1f ..." -> "581h,8,<first> 50 1f ..."
    const int dataAt = tail.indexOf(QLatin1Char(','), tail.indexOf(QLatin1Char(',')) + 1) + 1;
    const QString data = tail.mid(dataAt);
    return idText(cobId) + QLatin1Char(',') + QString::number(int(rest.size()) + 1) + QLatin1Char(',') + firstByte
        + (data.isEmpty() ? QString() : QLatin1Char(' ') + data);
}

QString ZorCanExchange::line(int timeoutMs, const QString &request, const QString &expected)
{
    // A timeout of 1000 gives "CAN:1000:0:<request>:<expected>" and a line break; the third field
    // is always 0.
    return Kind + QLatin1Char(':') + QString::number(timeoutMs) + QLatin1String(":0:") + request
        + QLatin1Char(':') + expected + QLatin1Char('\n');
}

QByteArray ZorCanExchange::bytes8(std::initializer_list<int> bytes)
{
    QByteArray data(8, '\0');
    int i = 0;
    for (int b : bytes) {
        if (i >= 8)
            break;
        // The data is zero-filled first, so fewer than eight bytes leave zeros at the end, and
        // bytes beyond the eighth are dropped.
        data[i++] = char(quint8(b));
    }
    return data;
}

void ZorCanExchange::putUnsigned(QByteArray &data, int offset, quint32 value, int size)
{
    // Little-endian: 0x1234 with size 2 at offset 4 sets data[4] to 34h and data[5] to 12h. Bytes
    // past the end of data are skipped.
    for (int i = 0; i < size && offset + i < data.size(); ++i)
        data[offset + i] = char(quint8(value >> (8 * i)));
}

quint32 ZorCanExchange::getUnsigned(const QByteArray &data, int offset, int size)
{
    quint32 value = 0;
    // Bytes past the end of data count as zero.
    for (int i = 0; i < size && offset + i < data.size(); ++i)
        value |= quint32(quint8(data.at(offset + i))) << (8 * i);
    return value;
}

bool ZorCanExchange::answerFrame(const QString &resultLine, quint32 &cobId, QByteArray &data)
{
    // The fifth colon-separated field and all after it is the frame. On any failure cobId and data
    // are left unchanged.
    const QString frame = resultLine.section(QLatin1Char(':'), 4).trimmed();
    if (frame.isEmpty())
        return false;
    QByteArray record;
    QByteArray bytes;
    if (!ZorBabelFish::fromCanStrToQbytearray(frame, record)
        || !ZorBabelFish::fromCanStrToDataPart(frame, bytes))
        return false;
    cobId = ZorBabelFish::fromQbytearrayToCanId(record);
    data = bytes;
    return true;
}

QStringList ZorCanExchange::resultLines(const QString &answerText)
{
    // Skipping empty parts keeps a trailing line break from giving an empty line.
    return answerText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
