/*
 * Builds outgoing NMT module-control exchange lines and sorts received frames into error-control
 * (boot-up or heartbeat) and emergency messages by their COB-ID range. The receive helpers depend
 * only on their arguments, and bootUpNode reuses errorControlNode so that both accept the same
 * 701h..77Fh range.
 */
#include "zornmt.h"

#include "zorbabelfish.h"
#include "zorcanexchange.h"

#include <QStringList>

bool ZorNmt::moduleControlExchange(const QString &request, int timeoutMs, QString &exchange)
{
    const QStringList fields = request.split(QLatin1Char(','));
    bool okNode = false, okCommand = false;
    const quint32 node = ZorBabelFish::stringToULong(fields.value(0), &okNode);
    const quint32 command = ZorBabelFish::stringToULong(fields.value(1), &okCommand);
    // Node 0 passes, and so does any command byte from 0 to FFh, not only the known NMT commands.
    if (!okNode || node > 127 || !okCommand || command > 0xff)
        return false;
    // The command comes first and the node second, so the request "5,1" gives the bytes 01 05.
    QByteArray data(2, '\0');
    data[0] = char(command);
    data[1] = char(node);
    exchange = ZorCanExchange::line(timeoutMs, ZorCanExchange::frameText(0, data), ZorCanExchange::NoResponse);
    return true;
}

QString ZorNmt::resetAllExchange()
{
    return QStringLiteral("CAN:0:0:0,2,82 00:noresponse\n");
}

int ZorNmt::errorControlNode(quint32 cobId)
{
    // For example, 705h gives node 5, while 700h and everything from 780h up give 0.
    return cobId >= 0x701 && cobId <= 0x77f ? int(cobId - 0x700) : 0;
}

int ZorNmt::bootUpNode(quint32 cobId, const QByteArray &data)
{
    const int node = errorControlNode(cobId);
    // A heartbeat whose state byte is not zero, or a frame with no data, gives 0.
    return node && data.size() >= 1 && data.at(0) == 0 ? node : 0;
}

bool ZorNmt::emergencyText(quint32 cobId, const QByteArray &data, QString &text)
{
    if (cobId < 0x081 || cobId > 0x0ff || data.isEmpty())
        return false;
    // Fields missing from a short frame stay empty, so a one-byte frame on 85h gives "5,,,"
    // followed by empty byte text.
    const QString code = data.size() >= 2 ? QString::number(ZorCanExchange::getUnsigned(data, 0, 2)) : QString();
    const QString reg = data.size() >= 3 ? QString::number(quint8(data.at(2))) : QString();
    text = QStringLiteral("%1,%2,%3,%4")
               .arg(cobId - 0x80)
               .arg(code, reg, ZorCanExchange::bytesText(data.mid(3, 5)));
    return true;
}
