/*
 * Maps each Kind to a newly allocated driver and to the name shown to users. Both switches cover
 * every enumerator; the returns after them handle values outside the enum, with create falling
 * back to the network gateway driver so it never returns null, and kindName returning an empty
 * string.
 */
#include "zorcandriverfactory.h"

#include "zorcandriverbrenko.h"
#include "zorcandriverbuslink.h"
#include "zorcandriverixxat.h"
#include "zorcandrivertarnnet.h"
#include "zorcandrivervedozovo.h"
#include "zorcandrivervscomftdi.h"

#include <QCoreApplication>

namespace ZorCanDriverFactory {

ZorAbstractCanDriver *create(Kind kind)
{
    switch (kind) {
    case Net:
        return new ZorCanDriverTarnNet;
    case Buslink:
        // It is made with no wake condition, so its receive thread wakes no one.
        return new ZorCanDriverBuslink;
    case Ixxat:
        return new ZorCanDriverIxxat;
    case Brenko:
        return new ZorCanDriverBrenko;
    case Vedozovo:
        return new ZorCanDriverVedozovo;
    case VSComFtdi:
        return new ZorCanDriverVSComFtdi;
    }
    return new ZorCanDriverTarnNet;
}

QString kindName(Kind kind)
{
    switch (kind) {
    case Net:
        return QCoreApplication::translate("ZorCanDriverFactory", "network gateway");
    case Buslink:
        return QCoreApplication::translate("ZorCanDriverFactory", "adapter plug-in");
    case Ixxat:
        return QStringLiteral("IXXAT");
    case Brenko:
        return QStringLiteral("brenko USB");
    case Vedozovo:
        return QCoreApplication::translate("ZorCanDriverFactory", "magnetic USB");
    case VSComFtdi:
        return QStringLiteral("vscom USB");
    }
    return QString();
}

} // namespace ZorCanDriverFactory
