// Module properties: named text values kept in three maps under one mutex,
// stored in the module's element of the project XML ("properties" child, one
// element per key) and announced to the master on request.
#include "zormodule.h"

#include "zorabstractdommodel.h"
#include "zorxmlname.h"

#include <QDomNode>

#include <atomic>

namespace {

// What the values set from the network take, in all modules.
std::atomic<qint64> networkBytesInUse{0};

// What a property takes: its key twice (the value map and the names), its
// name and its value, two bytes a character, and the three entries.
qint64 propertyCost(const QString &key, const QString &name, const QString &value)
{
    constexpr qint64 Entry = 64;
    return 3 * Entry + 2 * (2 * qint64(key.size()) + name.size() + value.size());
}

} // namespace

qint64 ZorModule::networkPropertyBytes()
{
    return networkBytesInUse.load();
}

QString ZorModule::admitNetworkProperty(const QString &name, const QString &value)
{
    const QString key = propertyKey(name);
    const auto tracked = networkProperties.constFind(key);
    if (value.size() > NetworkPropertyValueChars)
        return tr("%1: refused: a value set from the network holds at most %2 characters")
            .arg(key)
            .arg(NetworkPropertyValueChars);
    const bool created = tracked == networkProperties.constEnd() ? !properties.contains(key) : tracked->created;
    const qint64 before = tracked == networkProperties.constEnd() ? 0 : tracked->bytes;
    const qint64 cost = propertyCost(key, propertyDisplayNames.value(key, name), value);
    // Taken in one step against every other module's.
    qint64 inUse = networkBytesInUse.load();
    do {
        if (cost > before && inUse + cost - before > NetworkPropertyBytes)
            return tr("%1: refused: the values set from the network take at most %2 MiB together")
                .arg(key)
                .arg(NetworkPropertyBytes >> 20);
    } while (!networkBytesInUse.compare_exchange_weak(inUse, inUse + cost - before));
    networkProperties.insert(key, {cost, created});
    return QString();
}

void ZorModule::noteNetworkPropertyStored(const QString &key, const QString &name, const QString &value,
                                          bool fromNetwork)
{
    const auto it = networkProperties.find(key);
    if (it == networkProperties.end())
        return;
    if (!fromNetwork && !it->created) {
        networkBytesInUse -= it->bytes;
        networkProperties.erase(it);
        return;
    }
    // The value stored may differ from the one admitted (a hook rewrote it,
    // or the module set it since).
    const qint64 cost = propertyCost(key, propertyDisplayNames.value(key, name), value);
    networkBytesInUse += cost - it->bytes;
    it->bytes = cost;
}

QString ZorModule::propertyKey(const QString &name)
{
    // A name is taken whole: cutting it at its first blank would store
    // "1 bad key" under the key "1", over another property's value. Only
    // what follows a blank and a sign is decoration: a unit or hint such as
    // "[mm]", "(s)" or "/ my target position".
    const QString trimmed = name.trimmed();
    for (int i = 0; i + 1 < trimmed.size(); ++i) {
        if (!trimmed.at(i).isSpace())
            continue;
        int next = i + 1;
        while (next < trimmed.size() && trimmed.at(next).isSpace())
            ++next;
        const QChar sign = trimmed.at(next);
        if (!sign.isLetterOrNumber() && sign != QLatin1Char('_'))
            return trimmed.left(i).trimmed();
        i = next - 1;
    }
    return trimmed;
}

bool ZorModule::setProperty(const QString &name, const QString &value, bool notify, bool asDefault)
{
    return storeProperty(name, value, notify, asDefault, !settingUp.load());
}

bool ZorModule::setDerivedProperty(const QString &name, const QString &value, bool notify)
{
    return storeProperty(name, value, notify, false, false);
}

bool ZorModule::storeProperty(const QString &name, const QString &givenValue, bool notify, bool asDefault,
                              bool edit, bool fromNetwork)
{
    std::lock_guard<std::recursive_mutex> locker(propertyMutex);
    const QString key = propertyKey(name);
    QString value = givenValue;
    if (value.isEmpty() && !asDefault) {
        auto it = propertyDefaults.constFind(key);
        if (it != propertyDefaults.constEnd())
            value = *it;
    }
    const bool result = propertyChanged(key, value);
    if (asDefault)
        propertyDefaults.insert(key, value);
    if (!propertyDisplayNames.contains(key))
        propertyDisplayNames.insert(key, name);
    properties.insert(key, value);
    noteNetworkPropertyStored(key, name, value, fromNetwork);

    // The project document belongs to the model's thread: the write is
    // carried out there.
    if (boundToItem && domModel && !key.isEmpty())
        domModel->postModuleProperty(m_modelIndex, key, value, edit);

    if (notify) {
        ZorMessage notice(KM_SETPROPERTY, KS_INFO, key + QLatin1Char('=') + value);
        notice.setOrigin(label());
        appendToMaster(notice);
    }
    return result;
}

void ZorModule::releaseNetworkProperties()
{
    std::lock_guard<std::recursive_mutex> locker(propertyMutex);
    for (const NetworkShare &share : qAsConst(networkProperties))
        networkBytesInUse -= share.bytes;
    networkProperties.clear();
}

QString ZorModule::property(const QString &name) const
{
    std::lock_guard<std::recursive_mutex> locker(propertyMutex);
    return properties.value(propertyKey(name));
}

bool ZorModule::replaceProperty(const QString &name, const QString &expected, const QString &value,
                                bool notify)
{
    std::lock_guard<std::recursive_mutex> locker(propertyMutex);
    if (properties.value(propertyKey(name)) != expected)
        return false;
    setProperty(name, value, notify);
    return true;
}

QString ZorModule::allPropertiesText() const
{
    std::lock_guard<std::recursive_mutex> locker(propertyMutex);
    QStringList lines;
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it)
        lines << propertyDisplayNames.value(it.key(), it.key()) + QLatin1Char('=') + it.value();
    return lines.join(QLatin1Char('\n'));
}

bool ZorModule::loadProperties()
{
    std::lock_guard<std::recursive_mutex> locker(propertyMutex);
    if (!domModel || !m_modelIndex.isValid())
        return false;
    const QDomElement element = domModel->nodeFromIndex(m_modelIndex).toElement();
    const QDomElement props = element.firstChildElement(QStringLiteral("properties"));
    if (props.isNull())
        return false;
    bool read = false;
    for (QDomNode node = props.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomNode first = node.firstChild();
        if (!first.isText())
            continue;
        const QString key = ZorXmlName::decode(node.nodeName());
        if (!propertyDisplayNames.contains(key))
            propertyDisplayNames.insert(key, key);
        properties.insert(key, first.nodeValue());
        read = true;
    }
    return read;
}
