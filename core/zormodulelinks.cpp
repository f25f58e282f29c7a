// Master/slave links. A master commands its slaves through masterOut ->
// slaveIn and hears from them through slaveOut -> masterIn. A link to a slave
// of a type with a via creator passes through a via module that the master
// creates as its QObject child (a node module reaches a CAN interface through
// its own CANopen gateway). Which modules are slaves of which is stored as
// "slave" elements (attributes label and type) of the master's element.
//
// Everything here runs in the host thread, where all module objects live.
#include "zormodule.h"

#include "zorabstractdommodel.h"

#include <QDebug>

namespace {

const QString slaveTag = QStringLiteral("slave");
const QString labelAttribute = QStringLiteral("label");
const QString typeAttribute = QStringLiteral("type");

std::mutex &gatewayMutex()
{
    static std::mutex mutex;
    return mutex;
}

ZorModuleCreator &gatewayCreator()
{
    static ZorModuleCreator creator;
    return creator;
}

QString describe(const ZorModule *module)
{
    return QStringLiteral("\"%1\" (%2)").arg(module->label(), module->type());
}

} // namespace

void ZorModule::setCanOpenGatewayCreator(const ZorModuleCreator &creator)
{
    std::lock_guard<std::mutex> locker(gatewayMutex());
    gatewayCreator() = creator;
}

bool ZorModule::addViaCreator(const QString &slaveType, const ZorModuleCreator &creator)
{
    if (viaFactories.contains(slaveType))
        return false;
    viaFactories.insert(slaveType, creator);
    return true;
}

bool ZorModule::addGatewayForMasterType(const QString &slaveType)
{
    return addViaCreator(slaveType, [](QObject *master) -> ZorModule * {
        ZorModuleCreator creator;
        {
            std::lock_guard<std::mutex> locker(gatewayMutex());
            creator = gatewayCreator();
        }
        return creator ? creator(master) : nullptr;
    });
}

QDomElement ZorModule::moduleElement() const
{
    if (!boundToItem || !domModel || !m_modelIndex.isValid())
        return QDomElement();
    return domModel->nodeFromIndex(m_modelIndex).toElement();
}

void ZorModule::setupSlaves(const ZorModuleMap &modules)
{
    qDebug().noquote() << "ZorModule slave setup" << ('"' + label() + '"');
    const QDomElement element = moduleElement();
    if (element.isNull()) {
        qDebug().noquote() << "ZorModule slave setup end" << label();
        return;
    }

    QList<ZorModule *> candidates;
    for (auto it = modules.constBegin(); it != modules.constEnd(); ++it) {
        if (it.key().isValid() && it.value())
            candidates << it.value();
    }

    // Slaves named in the project, by label and type, else by type alone.
    QMap<QString, ZorModule *> newSlaves;
    for (QDomElement s = element.firstChildElement(slaveTag); !s.isNull(); s = s.nextSiblingElement(slaveTag)) {
        const QString slaveLabel = s.attribute(labelAttribute);
        const QString slaveType = s.attribute(typeAttribute);
        ZorModule *found = nullptr;
        for (ZorModule *m : qAsConst(candidates)) {
            if (m->label() == slaveLabel && m->type() == slaveType) {
                found = m;
                break;
            }
        }
        if (!found) {
            for (ZorModule *m : qAsConst(candidates)) {
                if (m->type() == slaveType) {
                    found = m;
                    break;
                }
            }
        }
        if (found)
            newSlaves.insert(found->label(), found);
    }

    // Slaves of the types this module accepts.
    QStringList taken;
    QStringList excluded;
    for (const QString &rawItem : acceptedSlaveTypes().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString item = rawItem.trimmed();
        if (item.isEmpty())
            continue;
        if (item == QLatin1String("*")) {
            for (ZorModule *m : qAsConst(candidates)) {
                if (m != this)
                    newSlaves.insert(m->label(), m);
            }
        } else if (item.endsWith(QLatin1Char('-'))) {
            excluded << item.left(item.size() - 1);
        } else if (item.endsWith(QLatin1Char('+'))) {
            const QString itemType = item.left(item.size() - 1);
            for (ZorModule *m : qAsConst(candidates)) {
                if (m != this && m->type() == itemType && !taken.contains(m->label())) {
                    newSlaves.insert(m->label(), m);
                    taken << m->label();
                }
            }
        } else {
            bool found = false;
            for (auto it = newSlaves.constBegin(); it != newSlaves.constEnd(); ++it) {
                if (it.value()->type() == item && !taken.contains(it.key())) {
                    taken << it.key();
                    found = true;
                    break;
                }
            }
            if (!found) {
                for (ZorModule *m : qAsConst(candidates)) {
                    if (m != this && m->type() == item && !taken.contains(m->label())) {
                        newSlaves.insert(m->label(), m);
                        taken << m->label();
                        break;
                    }
                }
            }
        }
    }

    // Only the links that change are removed and made. One that stays as it
    // was (the same slave module under the same label and type) keeps its
    // connections and its via module with everything in flight there: a
    // drive's stop, a script's reads, a download, a peer's frames. A link
    // that goes, and its via module, answer what they held.
    QMap<QString, ZorModule *> wanted;
    for (ZorModule *slave : qAsConst(newSlaves)) {
        if (!excluded.contains(slave->type()) && !slave->refusesMaster())
            wanted.insert(slave->label(), slave);
    }
    for (const QString &attached : slaves.keys()) {
        if (!linkStays(attached, wanted.value(attached)))
            removeSlave(attached);
    }
    for (ZorModule *slave : qAsConst(wanted)) {
        if (!slaves.contains(slave->label()))
            addSlave(slave);
    }
    writeSlaveElements();
    qDebug().noquote() << "ZorModule slave setup end" << label();
}

bool ZorModule::linkStays(const QString &attachedAs, ZorModule *slave) const
{
    if (!slave || slaves.value(attachedAs).data() != slave || slave->label() != attachedAs
        || slaveTypes().value(attachedAs) != slave->type())
        return false;
    // A via module that went (or one that may be made now, for a link made
    // directly while no creator gave one) needs the link made again.
    if (viaModules.contains(attachedAs))
        return !viaModules.value(attachedAs).isNull();
    return !viaFactories.contains(slave->type());
}

void ZorModule::writeSlaveElements()
{
    QDomElement element = moduleElement();
    if (element.isNull())
        return;
    // The elements name the slaves in label order; they are written anew
    // only when they name anything else.
    QList<QPair<QString, QString>> written;
    for (QDomElement s = element.firstChildElement(slaveTag); !s.isNull(); s = s.nextSiblingElement(slaveTag))
        written << qMakePair(s.attribute(labelAttribute), s.attribute(typeAttribute));
    QList<QPair<QString, QString>> linked;
    const QMap<QString, QString> types = slaveTypes();
    for (auto it = types.constBegin(); it != types.constEnd(); ++it)
        linked << qMakePair(it.key(), it.value());
    if (written == linked)
        return;
    QDomElement s = element.firstChildElement(slaveTag);
    while (!s.isNull()) {
        QDomElement next = s.nextSiblingElement(slaveTag);
        element.removeChild(s);
        s = next;
    }
    for (const auto &slave : qAsConst(linked)) {
        QDomElement e = domModel->document().createElement(slaveTag);
        e.setAttribute(labelAttribute, slave.first);
        e.setAttribute(typeAttribute, slave.second);
        element.appendChild(e);
    }
}

bool ZorModule::addSlave(ZorModule *slave)
{
    if (!slave || slave->refusesMaster())
        return false;
    const QString slaveLabel = slave->label();
    removeSlave(slaveLabel);
    slaves.insert(slaveLabel, slave);
    updateSlaveTypes();
    connectSlave(slave);

    QDomElement element = moduleElement();
    if (!element.isNull()) {
        QDomElement s = domModel->document().createElement(slaveTag);
        s.setAttribute(labelAttribute, slaveLabel);
        s.setAttribute(typeAttribute, slave->type());
        qDebug().noquote() << "Add slave" << slaveLabel << "to" << element.attribute(labelAttribute);
        element.appendChild(s);
    }
    return true;
}

QMap<QString, QString> ZorModule::slaveTypes() const
{
    std::lock_guard<std::mutex> lock(slaveTypesMutex);
    return slaveTypesCopy;
}

QMap<QString, const void *> ZorModule::slaveIdentities() const
{
    std::lock_guard<std::mutex> lock(slaveTypesMutex);
    return slaveIdentitiesCopy;
}

void ZorModule::updateSlaveTypes()
{
    QMap<QString, QString> copy;
    QMap<QString, const void *> identities;
    for (auto it = slaves.cbegin(); it != slaves.cend(); ++it) {
        copy.insert(it.key(), it.value() ? it.value()->type() : QString());
        identities.insert(it.key(), it.value().data());
    }
    ++linkChangeCount;
    std::lock_guard<std::mutex> lock(slaveTypesMutex);
    slaveTypesCopy = copy;
    slaveIdentitiesCopy = identities;
}

bool ZorModule::removeSlave(const QString &slaveLabel)
{
    auto it = slaves.find(slaveLabel);
    if (it == slaves.end())
        return false;
    // By the label it was attached under: the slave may have been renamed
    // since, or deleted (then its via module must go too).
    ZorModule *slave = it.value().data();
    if (viaModules.contains(slaveLabel))
        dropViaModule(slaveLabel, slave);
    else if (slave)
        disconnectDirect(slave);
    slaves.erase(it);
    updateSlaveTypes();

    QDomElement element = moduleElement();
    for (QDomElement s = element.firstChildElement(slaveTag); !s.isNull(); s = s.nextSiblingElement(slaveTag)) {
        if (s.attribute(labelAttribute) == slaveLabel) {
            element.removeChild(s);
            break;
        }
    }
    return true;
}

bool ZorModule::removeAllSlaves()
{
    const bool hadSlaves = !slaves.isEmpty();
    for (const QString &slaveLabel : slaves.keys())
        removeSlave(slaveLabel);
    QDomElement element = moduleElement();
    QDomElement s = element.firstChildElement(slaveTag);
    while (!s.isNull()) {
        QDomElement next = s.nextSiblingElement(slaveTag);
        element.removeChild(s);
        s = next;
    }
    return hadSlaves;
}

void ZorModule::connectSlave(ZorModule *slave)
{
    const auto link = Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection);
    const ZorModuleCreator creator = viaFactories.value(slave->type());
    ZorModule *via = creator ? creator(this) : nullptr;
    if (via) {
        // Set up before its thread runs: these widen its recipient filter.
        via->isVia = true;
        via->viaSlaveLabel = slave->label();
        via->viaSlaveType = slave->type();
        via->viaSlaveModule = slave;
        viaModules.insert(slave->label(), via);
        via->addExpressLink(slave);
        via->start();
        qDebug().noquote() << "connecting ZorModule Master" << describe(this) << "with Slave"
                           << describe(slave) << "via" << describe(via);
        connect(this, &ZorModule::masterOut, via, &ZorModule::slaveIn, link);
        connect(via, &ZorModule::slaveOut, this, &ZorModule::masterIn, link);
        connect(via, &ZorModule::masterOut, slave, &ZorModule::slaveIn, link);
        connect(slave, &ZorModule::slaveOut, via, &ZorModule::masterIn, link);
    } else {
        qDebug().noquote() << "connecting ZorModule Master" << describe(this) << "with Slave"
                           << describe(slave);
        connect(this, &ZorModule::masterOut, slave, &ZorModule::slaveIn, link);
        connect(slave, &ZorModule::slaveOut, this, &ZorModule::masterIn, link);
    }
}

void ZorModule::disconnectSlave(ZorModule *slave)
{
    if (!slave)
        return;
    const QString attachedAs = slaves.key(slave, slave->label());
    if (viaModules.contains(attachedAs))
        dropViaModule(attachedAs, slave);
    else
        disconnectDirect(slave);
}

void ZorModule::disconnectDirect(ZorModule *slave)
{
    // Counted before the link goes: what comes back through it from now on
    // came through a link that has changed.
    ++linkChangeCount;
    qDebug().noquote() << "disconnecting ZorModule Master" << describe(this) << "from Slave"
                       << describe(slave);
    disconnect(this, &ZorModule::masterOut, slave, &ZorModule::slaveIn);
    disconnect(slave, &ZorModule::slaveOut, this, &ZorModule::masterIn);
}

void ZorModule::dropViaModule(const QString &slaveLabel, ZorModule *slave)
{
    ZorModule *via = viaModules.take(slaveLabel).data();
    if (!via)
        return;
    // Counted before the via module answers what it held.
    ++linkChangeCount;
    qDebug().noquote() << "disconnecting ZorModule Master" << describe(this) << "from Slave"
                       << (slave ? describe(slave) : ('"' + slaveLabel + '"')) << "via" << describe(via);
    via->cutExpressLinks();
    // Still connected while it ends: it answers what it held to its master
    // (and ends at its slave what it had running there for it).
    if (via->leaveReason().isEmpty())
        via->setLeaveReason(linkRemovedText(slaveLabel));
    if (via->stop())
        via->answerHeld();
    disconnect(this, nullptr, via, nullptr);
    disconnect(via, nullptr, this, nullptr);
    if (slave) {
        disconnect(via, nullptr, slave, nullptr);
        disconnect(slave, nullptr, via, nullptr);
    }
    delete via;
}
