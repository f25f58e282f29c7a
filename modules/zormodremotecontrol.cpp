#include "zormodremotecontrol.h"

#include "zormodremotecontrolstates.h"
#include "zorrcnetworking.h"
#include "zorqueuedcall.h"

#include <QCoreApplication>

const QString ZorModRemoteControl::ModeProperty = QStringLiteral("RemoteControlMode");
const QString ZorModRemoteControl::ConnectionProperty = QStringLiteral("RemoteControlConnection");
const QString ZorModRemoteControl::FilterProperty = QStringLiteral("RemoteControlMsgFilter");
const QString ZorModRemoteControl::BindAddressProperty = QStringLiteral("RemoteControlBindAddress");
const QString ZorModRemoteControl::SecretProperty = QStringLiteral("RemoteControlSecret");
const QString ZorModRemoteControl::AllowControlProperty = QStringLiteral("RemoteControlAllowControl");
const QString ZorModRemoteControl::IdleTimeoutProperty = QStringLiteral("RemoteControlIdleTimeout");

ZorModRemoteControl::ZorModRemoteControl(QObject *parent)
    : ZorModule(parent)
{
    setProperty(ModeProperty, QStringLiteral("0"));
    setProperty(ConnectionProperty, QStringLiteral("SERVER:51111"));
    setProperty(FilterProperty, QString());
    setProperty(BindAddressProperty, QStringLiteral("127.0.0.1"));
    setProperty(SecretProperty, QString());
    setProperty(AllowControlProperty, QStringLiteral("0"));
    setProperty(IdleTimeoutProperty, QStringLiteral("300"));

    // A CAN interface taken as slave is reached through a CANopen gateway.
    for (const char *type : {"canusb", "ethernet", "kelvatro"})
        addGatewayForMasterType(QLatin1String(type));

    m_networking = new ZorRcNetworking(this);
    connect(this, &ZorModRemoteControl::serverSignal, m_networking, &ZorRcNetworking::cmd,
            Qt::QueuedConnection);
    connect(m_networking, &ZorRcNetworking::newData, this, &ZorModule::wakeup);
    // Connected first, so it runs before a panel's event is posted.
    connect(this, &ZorModule::slaveOut, this, &ZorModRemoteControl::noteSentUp, Qt::DirectConnection);
}

ZorModRemoteControl::~ZorModRemoteControl()
{
    // The states reach the networking object until the thread has ended.
    stop();
}

QString ZorModRemoteControl::acceptedSlaveTypes() const
{
    // Two remote controls linked to each other would echo every message.
    return QStringLiteral("*,remotecontrol-");
}

bool ZorModRemoteControl::bypassInputFilter() const
{
    return m_clientMode;
}

Macho::StateRef ZorModRemoteControl::rootStateRef() const
{
    return RemoteControl::Root::makeStateRef();
}

// The shares of the memory budget, each held to by a cap of its own.
namespace {
constexpr ZorRcNetworking::Limits DefaultLimits{};
constexpr qint64 networkingShare = ZorRcNetworking::inputMemory(DefaultLimits)
                                   + ZorRcNetworking::outputMemory(DefaultLimits, ZorModRemoteControl::LargestFrameBytes);
constexpr qint64 moduleShare =
    qMax(ZorModRemoteControl::InFlightBytes, ZorModRemoteControl::LargestNetworkMessageBytes)
    + qMax(ZorModRemoteControl::DownBytes, ZorModRemoteControl::LargestNetworkMessageBytes)
    + ZorModRemoteControl::SlaveInputBytes
    + ZorModRemoteControl::OwedReplies * ZorModRemoteControl::OwedReplyBytes
    + qMax(ZorModRemoteControl::UpBytes, ZorModRemoteControl::LargestNetworkMessageBytes)
    + ZorModRemoteControl::PanelLogBytes
    + ZorModRemoteControl::NetworkPropertyBytes;
static_assert(networkingShare + moduleShare <= ZorModRemoteControl::MemoryBudgetBytes,
              "the caps of the remote-control side add up to more than its memory budget");
static_assert(DefaultLimits.maxFrameBytes * 2 + 1024 <= ZorModRemoteControl::LargestNetworkMessageBytes,
              "a message a client may send is larger than the module allows for");
} // namespace

QString ZorModRemoteControl::busyReason()
{
    return tr("busy: answers waiting exceed the remote control's memory");
}

bool ZorModRemoteControl::wantsFromSlaves(const ZorMessage &message) const
{
    // Requests from the slaves (rare) are counted by the base's queue limit.
    // Notices, and the interim KS_WAITING, may be dropped; a final reply
    // never goes unanswered.
    const int state = message.msgState();
    const bool reply = state != KS_INFO && state != KS_WAITING;
    if (!reply && m_outputCongested) {
        ++m_droppedFromSlaves;
        return false;
    }
    const qint64 bytes = message.memoryBytes();
    if (reply) {
        const qint64 estimate = m_replyEstimate.load();
        m_replyEstimate = qMax(bytes, (estimate + bytes) / 2);
    }
    const qint64 limit = reply ? SlaveInputBytes : SlaveNoticeBytes;
    if (m_slaveBytes.fetch_add(bytes) + bytes <= limit)
        return true;
    m_slaveBytes.fetch_sub(bytes);
    if (!reply) {
        ++m_droppedFromSlaves;
        return false;
    }
    // Owed as a KS_FAIL with the reason, which takes little.
    ZorMessage fail(message);
    fail.setMsgState(KS_FAIL);
    fail.setData(bytes > SlaveInputBytes
                     ? tr("too large: an answer of %1 bytes exceeds the remote control's memory").arg(bytes)
                     : busyReason());
    std::lock_guard<std::mutex> locker(m_owedMutex);
    if (m_owed.size() < OwedReplies)
        m_owed << fail;
    else
        ++m_droppedFromSlaves;
    return false;
}

bool ZorModRemoteControl::holdsDownward() const
{
    if (m_slaveBytes.load() <= HoldDownBytes)
        return false;
    m_downHeld = true;
    return true;
}

bool ZorModRemoteControl::downwardHeld()
{
    if (!m_downHeld.load())
        return false;
    if (m_slaveBytes.load() > HoldDownBytes)
        return true;
    m_downHeld = false;
    resumeDownward();
    return false;
}

QList<ZorMessage> ZorModRemoteControl::takeOwedReplies()
{
    QList<ZorMessage> taken;
    std::lock_guard<std::mutex> locker(m_owedMutex);
    taken.swap(m_owed);
    return taken;
}

void ZorModRemoteControl::dropOwedReplies()
{
    std::lock_guard<std::mutex> locker(m_owedMutex);
    m_owed.clear();
}

int ZorModRemoteControl::slaveQueueLimit() const
{
    // The bytes waiting are the limit (wantsFromSlaves), which no number of
    // replies within them reaches; the number only stops a flood of
    // requests, which the base answers KS_FAIL.
    return int(SlaveInputBytes / qint64(sizeof(ZorMessage))) + 1024;
}

void ZorModRemoteControl::tookFromSlaves(const ZorMessage &message)
{
    if (!message.isRequest())
        m_slaveBytes.fetch_sub(message.memoryBytes());
}

int ZorModRemoteControl::upMessages() const
{
    return outgoingCount(ToMaster) + m_upBacklog->messages.load();
}

qint64 ZorModRemoteControl::upBytes() const
{
    return outgoingBytes(ToMaster) + m_upBacklog->bytes.load();
}

void ZorModRemoteControl::noteSentUp(const ZorMessage &message)
{
    // Everything handed up reaches the panel through an event of its own,
    // which the main thread handles in the order of posting: a mark posted
    // behind the events says when it has come past them. The mark is posted
    // once the host thread is through with what it hands on now (this slot
    // runs before the panel's event is posted).
    if (!QCoreApplication::instance())
        return;
    const qint64 bytes = message.memoryBytes();
    ++m_upBacklog->messages;
    m_upBacklog->bytes += bytes;
    ++m_unmarkedMessages;
    m_unmarkedBytes += bytes;
    if (!m_markQueued.exchange(true))
        ZorQueuedCall::post(this, [this] { markSentUp(); });
}

void ZorModRemoteControl::markSentUp()
{
    m_markQueued = false;
    const int messages = m_unmarkedMessages.exchange(0);
    const qint64 bytes = m_unmarkedBytes.exchange(0);
    if (messages == 0)
        return;
    ZorQueuedCall::post(QCoreApplication::instance(), [backlog = m_upBacklog, messages, bytes] {
        backlog->messages -= messages;
        backlog->bytes -= bytes;
    });
}

ZorModule *createRemoteControlModule(QObject *parent)
{
    return new ZorModRemoteControl(parent);
}
