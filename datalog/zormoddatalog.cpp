/*
 * Implements the data-log module's own side: its properties and their limits, the CAN master types
 * it reaches through a CANopen gateway, and static helpers that take apart KM_DAQ_CONTROL and
 * shared-ids texts. The module's behaviour lives in the DataLogStates machine it hands out. The
 * monitoring list saved with the project is read once, during setup, and then held under a mutex,
 * so that any thread can read it.
 */
#include "zormoddatalog.h"

#include "zorabstractdommodel.h"
#include "zordaqobject.h"
#include "zormoddatalogstates.h"

namespace {

const char *const PreTrigger = "PreTriggerTimeMsec";
const char *const PostTrigger = "PostTriggerTimeMsec";
const char *const PreTriggerDefault = "4000";
const char *const PostTriggerDefault = "1000";
// Upper bound, in ms, for both trigger times; propertyChanged accepts 0 up to this value.
constexpr int TriggerTimeLimitMs = 100000;

} // namespace

ZorModDataLog::ZorModDataLog(QObject *parent)
    : ZorModule(parent)
{
    setProperty(QStringLiteral("TriggerState"), QStringLiteral("0"), true);
    setProperty(QStringLiteral("TriggerConfig"), QString(), true);
    setProperty(QLatin1String(PreTrigger), QLatin1String(PreTriggerDefault), true, true);
    setProperty(QLatin1String(PostTrigger), QLatin1String(PostTriggerDefault), true, true);
    // A CAN interface taken as slave is reached through a CANopen gateway.
    for (const char *type : {"canusb", "ethernet", "kelvatro"})
        addGatewayForMasterType(QLatin1String(type));
}

ZorModDataLog::~ZorModDataLog()
{
    // Stops the module before it goes, so that its state machine can close a recording that is
    // still open.
    stop();
}

bool ZorModDataLog::setupZorModule(const QModelIndex &index, QAbstractItemModel *model)
{
    const bool bound = ZorModule::setupZorModule(index, model);
    // The project waits for the module host meanwhile: its document may be
    // read here, and only here. The list is the document's content, read
    // as the panel reads it.
    QString saved;
    // Without a DOM model, or when binding failed, an empty text is stored, so a list from an
    // earlier setup does not survive.
    const auto *domModel = qobject_cast<ZorAbstractDomModel *>(model);
    if (bound && domModel) {
        const QDomElement stored = domModel->nodeFromIndex(index)
                                       .firstChildElement(QStringLiteral("docs"))
                                       .firstChildElement(QStringLiteral("MonitoringObjects"))
                                       .firstChildElement();
        if (!stored.isNull()) {
            QDomDocument content;
            // The element is imported into a document of its own, so that listTextOf sees only the
            // list.
            content.appendChild(content.importNode(stored, true));
            saved = ZorDaqObject::listTextOf(content);
        }
    }
    // Stored under the mutex because savedConfiguration may be read from any thread.
    std::lock_guard<std::mutex> locker(m_savedMutex);
    m_savedConfiguration = saved;
    return bound;
}

QString ZorModDataLog::savedConfiguration() const
{
    std::lock_guard<std::mutex> locker(m_savedMutex);
    return m_savedConfiguration;
}

QString ZorModDataLog::acceptedSlaveTypes() const
{
    return QStringLiteral("canusb,kelvatro,ethernet");
}

bool ZorModDataLog::propertyChanged(const QString &key, QString &value)
{
    // Any other key is let through unchanged.
    const bool pre = key == QLatin1String(PreTrigger);
    if (!pre && key != QLatin1String(PostTrigger))
        return true;
    bool ok = false;
    const int ms = value.trimmed().toInt(&ok, 10);
    // Example: " 0500 " is read as 500 and stored back as "500"; "250000", "-1" or "abc" become
    // the default ("4000" or "1000") and false is returned.
    if (ok && ms >= 0 && ms <= TriggerTimeLimitMs) {
        value = QString::number(ms);
        return true;
    }
    value = QLatin1String(pre ? PreTriggerDefault : PostTriggerDefault);
    return false;
}

Macho::StateRef ZorModDataLog::rootStateRef() const
{
    return DataLogStates::Root::makeStateRef();
}

int ZorModDataLog::daqControlCode(const ZorMessage &message)
{
    if (message.msgType() != KM_DAQ_CONTROL)
        return 0;
    const QString text = message.data().toString();
    bool ok = false;
    // Example: "1,run.csv" gives 1, "6" gives 6, and "x,1" or an empty text give 0.
    const int code = text.section(QLatin1Char(','), 0, 0).trimmed().toInt(&ok, 10);
    return ok ? code : 0;
}

QString ZorModDataLog::daqControlArguments(const ZorMessage &message)
{
    if (message.msgType() != KM_DAQ_CONTROL)
        return QString();
    const QString text = message.data().toString();
    const int comma = text.indexOf(QLatin1Char(','));
    // Example: "3,a,b" gives "a,b"; "2" with no comma gives an empty text.
    return comma < 0 ? QString() : text.mid(comma + 1);
}

QMap<QString, int> ZorModDataLog::sharedIdsOf(const QString &text)
{
    QMap<QString, int> ids;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The key is the first field of each line. A later line for the same key is ignored, and
        // toInt makes an id that is no number 0.
        const QString id = line.section(QLatin1Char(','), 0, 0);
        if (!ids.contains(id))
            ids.insert(id, line.section(QLatin1Char(','), 1, 1).toInt());
    }
    return ids;
}
