#include "zormodcaninterfacestates.h"

#include "zorabstractcandriver.h"
#include "zorbabelfish.h"
#include "zorcandriverbuslink.h"
#include "zorhoptrace.h"
#include "zorinterview.h"
#include "zormodcaninterface.h"
#include "zormodcaninterfaceplayer.h"
#include "zormodcaninterfacescan.h"
#include "zorsdochannels.h"

#include <QDebug>
#include <algorithm>
#include <limits>

namespace CanUsbStates {

namespace {

const int statusReportMs = 200;
const int temporaryTextMs = 5000;
// An unchanged update progress is reported again after this long.
const int progressReportMs = 5000;
// Banks read in one receive step at most, so one cycle cannot loop for ever.
const int maxReadsPerStep = 10;
// Pace while an adapter is open, and while none is.
const int openCycleMs = 5;
const int openInterviewPasses = 60;
const int closedCycleMs = 15;
const int closedInterviewPasses = 8;

using Mod = ZorModule;

// The driver kind as the bus key names it (zorsdochannels.h).
QString driverKindText(ZorCanDriverFactory::Kind kind)
{
    return kind == ZorCanDriverFactory::Net ? QStringLiteral("net") : ZorCanDriverFactory::kindName(kind);
}

} // namespace

// --- Root -----------------------------------------------------------------------

Root::Box::Box() = default;
Root::Box::~Box() = default;

void Root::init()
{
    box().driver.reset();
    requestTransition<Idle>();
}

void Root::exit()
{
    box().driver.reset();
    if (ZorModCanInterface *m = canModule())
        ZorSdoChannels::forgetBus(m);
}

ZorSdoChannels *Root::sdoChannels()
{
    Box &r = Root::box();
    const ZorModule *m = canModule();
    if (!m)
        return nullptr;
    // Joined to its bus when it opened: the bus's channels from then on.
    const quint64 generation = ZorSdoChannels::busGeneration();
    if (!r.sdoChannels || r.sdoGeneration != generation) {
        r.sdoChannels = ZorSdoChannels::forBus(m);
        r.sdoGeneration = generation;
    }
    return r.sdoChannels.get();
}

ZorModCanInterface *Root::canModule() const
{
    return static_cast<ZorModCanInterface *>(module());
}

ZorAbstractCanDriver *Root::driver() const
{
    return Root::box().driver.get();
}

QString Root::openText() const
{
    ZorModCanInterface *m = canModule();
    const QString open = m && m->isKelvatro()
                             ? tr("Open")
                             : tr("Open (%1)").arg(property(QStringLiteral("Baudrate")).trimmed());
    const quint64 dropped = Root::box().droppedShown;
    if (dropped == 0)
        return open;
    return tr("%1, %2 received frames dropped (they came faster than they could be handed on)")
        .arg(open)
        .arg(dropped);
}

void Root::answer(ZorMessage message, int state)
{
    message.setMsgState(state);
    sendToMaster(message, false);
}

bool Root::setBitRate(ZorMessage message)
{
    QString value;
    QString refusal;
    if (!ZorModCanInterface::takesBitRate(message.data().toString(), value, refusal)) {
        message.setData(refusal);
        answer(message, KS_FAIL);
        return false;
    }
    setProperty(QStringLiteral("Baudrate"), value, true);
    message.setData(value);
    answer(message, KS_ANSWER);
    return true;
}

bool Root::nextRequest(ZorMessage &message)
{
    Box &r = Root::box();
    if (!r.heldRequests.isEmpty()) {
        message = r.heldRequests.takeFirst();
        return true;
    }
    ZorModCanInterface *m = canModule();
    while (m && m->getMessage(Mod::FromMaster, message)) {
        if (message.isRequest())
            return true;
    }
    return false;
}

void Root::postOwnFrame(const QByteArray &record, const ZorInterview *line)
{
    Box::OwnFrame own{ZorMessage(KM_CAN_FRAME, KS_REQUEST, record)};
    if (line) {
        own.queuedBefore = line->queuedBefore();
        own.requester = line->message().requester();
        own.arrival = line->arrival();
        own.lineIndex = line->lineIndex();
    }
    Root::box().ownFrames << own;
    if (ZorModCanInterface *m = canModule())
        m->wakeup();
}

ZorEnabledDrives::Interface Root::interfaceKey() const
{
    return canModule();
}

void Root::tellBus(ZorEnabledDrives::Bus bus)
{
    if (canModule())
        ZorEnabledDrives::setBus(interfaceKey(), bus);
}

void Root::failLinesUnderWay()
{
    // The lines the interface took while open wait for frames it no longer
    // sends or receives: they fail now (their gateways say the outage the
    // bus state just told), not at their time-outs, so that the transfers
    // they belong to give their channels up at once.
    ZorModCanInterface *m = canModule();
    if (!m)
        return;
    for (const QString &requester : m->pendingInterviewRequesters())
        m->cancelInterviewsBefore(requester, m->stampArrival(), KS_FAIL);
}

void Root::queueCutAborts()
{
    Box &r = Root::box();
    if (!r.sdoChannels)
        return;
    int ahead = 0;
    for (const ZorSdoChannels::Transfer &cut : r.sdoChannels->takeCut()) {
        QByteArray abort;
        const QString text = QStringLiteral("%1h,8,80 %2 %3 %4 00 00 04 05")
                                 .arg(cut.cobId, 0, 16)
                                 .arg(cut.index & 0xff, 2, 16, QLatin1Char('0'))
                                 .arg(cut.index >> 8, 2, 16, QLatin1Char('0'))
                                 .arg(cut.subIndex, 2, 16, QLatin1Char('0'));
        if (ZorBabelFish::fromCanStrToQbytearray(text, abort))
            r.ownFrames.insert(ahead++, Root::Box::OwnFrame{ZorMessage(KM_CAN_FRAME, KS_REQUEST, abort)});
    }
}

void Root::answerPending(int state, const QString &errorText)
{
    Box &r = Root::box();
    const QList<ZorMessage> pending = r.pendingRequests;
    r.pendingRequests.clear();
    for (ZorMessage message : pending) {
        if (state == KS_FAIL && !errorText.isEmpty())
            message.setData(errorText);
        answer(message, state);
    }
}

// --- Idle -------------------------------------------------------------------------

void Idle::entry()
{
    Root::Box &r = Root::box();
    setStatus(ZorModCanInterface::StatusIdle);
    setStatusText(r.closedNote.isEmpty() ? tr("Idle") : r.closedNote);
    r.closedNote.clear();
    r.busReached = false;
    tellBus(ZorEnabledDrives::Bus::Closed);
    failLinesUnderWay();
}

void Idle::cycle()
{
    ZorModCanInterface *m = canModule();
    if (!m)
        return;
    // The first entry ran before the module was attached: bring its text
    // into the project model, and tell the modules on it that its bus is
    // closed (a read through an interface never opened says so).
    if (m->infoText() != statusText())
        m->setStatusText(statusText());
    if (ZorEnabledDrives::bus(interfaceKey()) != ZorEnabledDrives::Bus::Closed)
        tellBus(ZorEnabledDrives::Bus::Closed);
    m->clearInQueue(Mod::FromSlaves);
    ZorMessage message;
    while (nextRequest(message)) {
        switch (message.msgType()) {
        case KM_COMM_OPEN:
        case KM_START:
            Root::box().pendingRequests << message;
            requestTransition<Open>();
            return;
        case KM_COMM_CLOSE:
        case KM_STOP:
            answer(message, KS_ANSWER);
            break;
        case KM_COMM_SET_BAUD:
            setBitRate(message);
            break;
        default:
            replyWhileClosed(message);
            break;
        }
    }
}

// --- Error ------------------------------------------------------------------------

void Error::entry()
{
    // Failed while open: the bus is lost. An opening that failed never had
    // it.
    tellBus(Root::box().busReached ? ZorEnabledDrives::Bus::Lost : ZorEnabledDrives::Bus::Closed);
    failLinesUnderWay();
    setStatus(ZorModCanInterface::StatusError);
    ZorAbstractCanDriver *d = driver();
    if (d) {
        const QString error = d->lastErrorText();
        if (!error.isEmpty())
            setStatusText(error);
    }
}

void Error::cycle()
{
    ZorModCanInterface *m = canModule();
    if (!m)
        return;
    m->clearInQueue(Mod::FromSlaves);
    ZorMessage message;
    while (nextRequest(message)) {
        switch (message.msgType()) {
        case KM_COMM_OPEN:
        case KM_START:
            // Answered when this new opening ends, not before.
            Root::box().pendingRequests << message;
            requestTransition<Open>();
            return;
        case KM_COMM_CLOSE:
        case KM_STOP:
            requestTransition<Idle>();
            answer(message, KS_ANSWER);
            return;
        case KM_COMM_SET_BAUD:
            // A bit rate not taken changes nothing: the error stays.
            if (!setBitRate(message))
                break;
            requestTransition<Idle>();
            return;
        default:
            replyWhileClosed(message);
            break;
        }
    }
}

// --- Updating -----------------------------------------------------------------------

void Updating::entry()
{
    Root::Box &r = Root::box();
    setStatus(ZorModCanInterface::StatusUpdating);
    setStatusText(tr("current version %1 - updating to %2")
                      .arg(r.firmwareVersion.isEmpty() ? tr("(undefined)") : r.firmwareVersion,
                           r.targetFirmwareVersion));
    box().updateStarted = false;
    box().lastProgress = 0;
    box().progressTimer.start();
}

void Updating::exit()
{
    if (ZorAbstractCanDriver *d = driver()) {
        d->abortFirmwareUpdate();
        d->close();
    }
}

void Updating::cycle()
{
    ZorModCanInterface *m = canModule();
    if (!m)
        return;
    Root::Box &r = Root::box();
    Box &u = box();
    m->clearInQueue(Mod::FromSlaves);
    ZorMessage message;
    while (nextRequest(message)) {
        switch (message.msgType()) {
        case KM_COMM_OPEN:
        case KM_START:
            // Waits with the request that started the opening.
            r.pendingRequests << message;
            break;
        case KM_COMM_CLOSE:
        case KM_STOP:
            if (ZorAbstractCanDriver *d = driver())
                d->abortFirmwareUpdate();
            setStatusText(tr("Device Update: User Abort"));
            requestTransition<Idle>();
            answer(message, KS_ANSWER);
            // The opening this update belonged to will not end.
            answerPending(KS_CANCEL);
            return;
        default:
            replyWhileClosed(message);
            break;
        }
    }

    ZorAbstractCanDriver *d = driver();
    if (!u.updateStarted) {
        u.updateStarted = true;
        if (!d) {
            setStatusText(tr("No Driver"));
            answerPending(KS_FAIL, statusText());
            requestTransition<Error>();
            return;
        }
        if (d->startFirmwareUpdate(r.targetFirmwareVersion, u.updateFileName)) {
            setStatusText(tr("Device Update started, file %1").arg(u.updateFileName));
            sendToMaster(ZorMessage(KM_PROGRESS, KS_INFO, 0));
        } else {
            setStatusText(tr("Device Update Error: %1").arg(d->lastErrorText()));
            answerPending(KS_FAIL, statusText());
            requestTransition<Error>();
        }
        return;
    }

    const int progress = d->firmwareUpdateProgress();
    const QString text = d->lastErrorText();
    // Progress 0 after a start means the update stopped without finishing
    // (it was aborted below us): a failure, reported at once.
    if (progress != 0 && progress == u.lastProgress && text.isEmpty()
        && u.progressTimer.elapsed() <= progressReportMs) {
        return;
    }
    u.progressTimer.start();
    u.lastProgress = progress;
    if (progress <= 0) {
        const QString reason = progress == 0 && text.isEmpty()
                                   ? tr("the update stopped before it was complete")
                                   : text;
        setStatusText(tr("Device Update Error: %1").arg(reason));
        sendToMaster(ZorMessage(KM_PROGRESS, KS_FAIL, 100));
        answerPending(KS_FAIL, statusText());
        requestTransition<Error>();
    } else if (progress >= 100) {
        setStatusText(tr("Device Update Success"));
        sendToMaster(ZorMessage(KM_PROGRESS, KS_ANSWER, 100));
        // Opens the adapter again; the waiting request is answered then.
        requestTransition<Open>();
    } else if (!text.isEmpty()) {
        setStatusText(tr("Device Update: %1").arg(text));
    } else {
        setStatusText(tr("Device Update Progress %1%").arg(progress));
    }
}

// --- Open: opening ------------------------------------------------------------------

void Open::entry()
{
    Root::Box &r = Root::box();
    r.statusFlags = 0;
    r.statusTimer.start();
    box().temporaryText = false;
    setStatus(ZorModCanInterface::StatusOpening);
}

void Open::exit()
{
    // Left through a failure while the drives were being stopped for a
    // close: the close did not end as asked. What waited for it is served
    // by the state that follows (an opening tries again from Error).
    for (const ZorMessage &request : qAsConst(box().closeRequests))
        answer(request, KS_FAIL);
    box().closeRequests.clear();
    box().closeStops.reset();
    Root::Box &r = Root::box();
    r.statusFlags = 0;
    // Frames not sent by now never are: their lines end by their time-outs.
    r.ownFrames.clear();
    if (ZorModCanInterface *m = canModule()) {
        m->setPriority(QThread::NormalPriority);
        m->setCycleTime(closedCycleMs);
        m->setInterviewPasses(closedInterviewPasses);
        // Idle and Error sleep until woken: what waited for the close is
        // served at once.
        if (!r.heldRequests.isEmpty())
            m->wakeup();
    }
    if (r.driver)
        r.driver->close();
    // What it would receive of its bus from now on is no member's any more.
    if (ZorModCanInterface *m = canModule())
        ZorSdoChannels::joinBus(m, QString());
}

void Open::cycle()
{
    openAdapter();
}

bool Open::openDriver(ZorCanDriverFactory::Kind kind, int bitRate, int debugLevel)
{
    Root::Box &r = Root::box();
    r.driver.reset();   // only the driver of the last attempt remains
    ZorModCanInterface *m = canModule();
    r.driver.reset(m->createDriver(kind));
    // A request or interview that arrives while the driver waits for data is
    // served at once, not after the wait.
    r.driver->setWaitInterrupt([m] { return m->wakeupPending(); });
    m->setWakeupInterruptsEvents(true);
    r.driverKind = kind;
    return r.driver->open(r.portText, bitRate, debugLevel, 0, r.timestampMode);
}

void Open::openAdapter()
{
    ZorModCanInterface *m = canModule();
    if (!m)
        return;
    Root::Box &r = Root::box();
    const bool kelvatro = m->isKelvatro();

    QString rateText = property(QStringLiteral("Baudrate")).trimmed();
    r.scanMode = !kelvatro
                 && (rateText == QLatin1String("scan") || rateText == QLatin1String("scan_passive"));
    if (r.scanMode)
        rateText = property(QStringLiteral("ScanBaudList")).section(QLatin1Char(','), 0, 0);
    bool rateOk = false;
    const quint32 bitRate = ZorBabelFish::fromSuffixedStrToNumber(rateText, &rateOk);

    r.driver.reset();
    r.portText = property(QStringLiteral("Port"));
    const QString port = r.portText;
    const QString debugText = property(QStringLiteral("DebugMode"));
    const int debugLevel = debugText.toInt();
    r.timestampMode = property(QStringLiteral("TimestampMode")).toInt();
    r.targetFirmwareVersion.clear();
    r.firmwareVersion.clear();

    // An adapter is never put on the bus at bit rate 0 (the "kelvatro" type
    // with "scan", a "Baudrate" that was no number, an empty scan list).
    if (!rateOk || bitRate == 0 || bitRate > quint32(std::numeric_limits<int>::max())) {
        setStatusText(tr("Could not open interface: no bit rate set (Baudrate \"%1\").")
                          .arg(property(QStringLiteral("Baudrate"))));
        answerPending(KS_FAIL, statusText());
        requestTransition<Error>();
        return;
    }
    const int rate = int(bitRate);

    bool opened = false;
    const int dot = r.portText.indexOf(QLatin1Char('.'));
    bool headIsNumber = false;
    const int head = r.portText.left(dot).toInt(&headIsNumber);
    if (headIsNumber && head >= 1 && dot >= 0 && r.portText.contains(QLatin1Char(':'))) {
        setStatusText(tr("Opening NET interface on ip:port = %1, bit rate = %2, debug level = %3")
                          .arg(port, rateText, debugText));
        opened = openDriver(ZorCanDriverFactory::Net, rate, debugLevel);
    } else {
        if (r.portText.trimmed().compare(QLatin1String("(first found)"), Qt::CaseInsensitive) == 0)
            r.portText.clear();
        if (r.portText.contains(QLatin1String("ixxat"), Qt::CaseInsensitive)) {
            setStatusText(tr("Opening %1 CAN Interface, port = %2, bit rate = %3, debug level = %4")
                              .arg(r.portText, port, rateText, debugText));
            opened = openDriver(ZorCanDriverFactory::Ixxat, rate, debugLevel);
        } else if (ZorCanDriverBuslink::isAdapterPort(r.portText)) {
            setStatusText(tr("Opening %1 CAN Interface, port = %2, bit rate = %3")
                              .arg(r.portText, port, rateText));
            opened = openDriver(ZorCanDriverFactory::Buslink, rate, debugLevel);
        } else {
            // USB adapters, tried in turn while none has opened.
            r.portText.replace(QLatin1String("zazevavi"), QLatin1String("brenko"));
            if (r.portText.isEmpty() || r.portText.contains(QLatin1String("brenko"), Qt::CaseInsensitive)) {
                const int colon = r.portText.indexOf(QLatin1Char(':'));
                r.targetFirmwareVersion = colon < 0 ? QString() : r.portText.mid(colon + 1).trimmed();
                if (r.targetFirmwareVersion.isEmpty())
                    r.targetFirmwareVersion = QStringLiteral("1");
                setStatusText(tr("Opening kelvatro"));
                opened = openDriver(ZorCanDriverFactory::Brenko, rate, debugLevel);
                if (opened && r.portText.isEmpty())
                    r.portText = QStringLiteral("brenko");
            }
            if (!opened && (r.portText.isEmpty() || r.portText.contains(QLatin1String("vedozovo"), Qt::CaseInsensitive))) {
                setStatusText(tr("Opening magnetic USB-CAN interface, bit rate = %1")
                                  .arg(property(QStringLiteral("Baudrate"))));
                opened = openDriver(ZorCanDriverFactory::Vedozovo, rate, debugLevel);
                if (opened && r.portText.isEmpty())
                    r.portText = QStringLiteral("vedozovo");
            }
            if (!opened) {
                if (r.portText == QLatin1String("vscom"))
                    r.portText.clear();
                if (r.portText.isEmpty()) {
                    setStatusText(tr("Opening brenko/vscom USB-CAN interface, port = %1, bit rate = %2")
                                      .arg(QStringLiteral("(first found)"), rateText));
                    opened = openDriver(ZorCanDriverFactory::VSComFtdi, rate, debugLevel);
                }
            }
        }
    }

    // Firmware check.
    if (r.driver) {
        r.firmwareVersion = r.driver->firmwareVersion();
        if (!r.targetFirmwareVersion.isEmpty()
            && r.driver->firmwareUpdateNeeded(r.targetFirmwareVersion)) {
            r.driver->close();
            requestTransition<Updating>();
            return;
        }
    }

    if (!opened && !r.driver) {
        // The port names no adapter this program knows ("COM1" from a
        // project made for another machine).
        setStatusText(tr("Could not open interface: there is no port \"%1\" on this machine (a port "
                         "is \"(first found)\", an adapter such as \"peak:0\" or \"ixxat\", or a "
                         "network gateway as ip:port).")
                          .arg(port));
        answerPending(KS_FAIL, statusText());
        requestTransition<Error>();
        return;
    }
    if (!opened) {
        const QString couldNot = tr("Could not open interface.");
        const QString error = r.driver ? r.driver->lastErrorText() : QString();
        answerPending(KS_FAIL, error.isEmpty() ? couldNot : error);
        setStatusText(couldNot);
        requestTransition<Error>();
        return;
    }

    if (!r.firmwareVersion.isEmpty())
        setStatusText(tr("Version check: %1 - ok").arg(r.firmwareVersion));
    r.droppedAtOpen = m->droppedFrames();
    r.droppedShown = 0;
    // Every interface open on the same bus takes turns on the same nodes'
    // channels.
    const QString busKey = ZorSdoChannels::busKey(driverKindText(r.driverKind), r.portText);
    r.sdoChannels = ZorSdoChannels::joinBus(m, busKey);
    r.sdoChannels->setBitRate(rate);
    // The drives noted behind it are those of this bus.
    ZorEnabledDrives::setBusKey(interfaceKey(), busKey);
    r.heardNodes.reset();
    r.sdoGeneration = ZorSdoChannels::busGeneration();
    r.linkLost = false;
    r.linkStalled = false;
    // Ahead of the lines taken while it opened.
    queueCutAborts();
    if (r.scanMode) {
        // The opening request waits until the scan ends.
        requestTransition<Scanning>();
        return;
    }
    m->setPriority(QThread::HighPriority);
    m->setCycleTime(openCycleMs);
    m->setInterviewPasses(openInterviewPasses);
    // Frames the adapter collected before are never delivered.
    int flags = 0;
    receiveFrames(flags, true);
    r.waitTimer.start();
    // The drive modules on it learn it reaches its bus before they learn it
    // is open (the first status report would tell it 200 ms later).
    tellBus(ZorEnabledDrives::Bus::Reachable);
    answerPending(KS_ANSWER);
    setStatus(ZorModCanInterface::StatusOpen);
    setStatusText(openText());
    requestTransition<NotPlaying>();
}

// --- Open: frame traffic ---------------------------------------------------------------

bool Open::receiveFrames(int &flags, bool discard)
{
    ZorModCanInterface *m = canModule();
    ZorAbstractCanDriver *d = driver();
    if (!m || !d)
        return false;
    const QString origin = m->label();
    ZorSdoChannels *channels = discard ? nullptr : sdoChannels();
    int reads = 0;
    int count = 0;
    do {
        Root::box().rxDown = !d->takeRx(count);
        if (Root::box().rxDown) {
            flags |= ZorModCanInterface::TrafficRxFailed;
        } else if (Root::box().linkLost && !discard) {
            // The link is back: the transfers its loss cut are aborted on
            // the bus before anything else goes out.
            Root::Box &r = Root::box();
            r.linkLost = false;
            if (ZorSdoChannels *bus = sdoChannels())
                bus->setReaching(m, true);
            queueCutAborts();
        }
        if (!discard) {
            for (int i = 0; i < count; ++i) {
                // A record of its own for every frame: the previous one is
                // already on its way to other threads and is never written
                // again.
                QByteArray record;
                d->rxFrame(i, record);
                ZorMessage frame(KM_CAN_FRAME, KS_INFO, record);
                frame.setOrigin(origin);
                const quint8 frameFlags = ZorBabelFish::fromQbytearrayToFlags(record);
                const quint32 id = ZorBabelFish::fromQbytearrayToCanId(record);
                const bool echo = frameFlags & ZorModCanInterface::EchoFlag;
                if (!echo) {
                    ZorHopTrace::mark(ZorHopTrace::CanFrameRead);
                    ZorHopTrace::noteFrame(ZorHopTrace::FrameRead, record);
                }
                // Another client's request to a node, or a node's answer
                // nobody waits for, as its bus's channels count them: before
                // the frame answers a line, whose transfer may give its
                // channel back at once. The echo of a request it sent tells
                // them the request is on the bus (a stalled network gateway
                // holds it, and the node's answer, until it goes on).
                if (channels && !(frameFlags & VSCAN_FLAGS_REMOTE)) {
                    QByteArray data;
                    if (ZorBabelFish::fromQbytearrayToDataPart(record, data) && data.size() == 8) {
                        if (echo)
                            channels->requestSeen(m, id, data);
                        else
                            channels->frameReceived(m, id, data);
                    }
                }
                // A node that sent a frame is on this bus: a drive there may
                // be enabled behind its module's back.
                if (!echo && !(frameFlags & (VSCAN_FLAGS_REMOTE | VSCAN_FLAGS_EXTENDED))) {
                    const int node = ZorEnabledDrives::senderNode(id);
                    if (node > 0 && !Root::box().heardNodes.test(size_t(node))) {
                        Root::box().heardNodes.set(size_t(node));
                        ZorEnabledDrives::heard(interfaceKey(), node);
                    }
                }
                frameReceived(frame);
                if (!echo)
                    ZorHopTrace::mark(ZorHopTrace::CanLineAnswered);
                if (!echo)
                    sendToMaster(frame, false);
                if (id >= 0x081 && id <= 0x0ff)
                    flags |= ZorModCanInterface::TrafficEmergency;
                if (id >= 0x701 && id <= 0x77f)
                    flags |= ZorModCanInterface::TrafficHeartbeat;
                if (id >= 0x080)
                    flags |= ZorModCanInterface::TrafficCanOpen;
                if (echo)
                    frame.setMsgState(KS_ANSWER);
                sendToSlaves(frame, false);
            }
        }
        if (count > 0)
            flags |= ZorModCanInterface::TrafficReceived;
        ++reads;
    } while (count == d->capacity() && reads < maxReadsPerStep && d->notFailed());
    // A link that brings nothing back holds the answers the nodes owe: the
    // waits for them stand still meanwhile (told as it stalls, and once
    // when it answers again, after what it brought then).
    if (channels) {
        Root::Box &r = Root::box();
        const qint64 stalled = d->stalledMs();
        if (stalled > 0 || r.linkStalled) {
            channels->linkStalled(m, stalled);
            r.linkStalled = stalled > 0;
        }
    }
    return count > 0 || reads > 1;
}

void Open::frameReceived(ZorMessage &frame)
{
    if (!hasPendingInterviews())
        return;
    QString text;
    if (ZorBabelFish::fromQbytearrayToCanStr(frame.data().toByteArray(), text))
        offerInterviewAnswer(QStringLiteral("CAN"), text.section(QLatin1Char(','), 0, 2), false);
}

void Open::noteRequestSent(const QByteArray &record, const ZorMessage &message, bool line, bool own)
{
    QByteArray data;
    ZorSdoChannels *channels = nullptr;
    if (!ZorBabelFish::fromQbytearrayToDataPart(record, data) || data.size() != 8 || !(channels = sdoChannels()))
        return;
    // The module's own frame that is no line's is the send sequence's that
    // plays (or played last): named by the sequence, should it break into
    // a transfer.
    const quint32 cobId = ZorBabelFish::fromQbytearrayToCanId(record);
    QString who;
    if (own && !line && channels->isRequestCobId(cobId)) {
        const int number = Root::box().sequenceNumber;
        who = QStringLiteral("%1's send sequence \"%2\"")
                  .arg(canModule() ? canModule()->label() : QString(),
                       property(QStringLiteral("SendSeqName%1").arg(number)).trimmed());
    }
    // A frame is the holder's by the mark the program gave it; what a peer
    // sent is never a gateway's frame, whatever id it carries.
    channels->requestSent(cobId, data, message.requester(), line, message.fromNetwork() ? 0 : message.identity(),
                          canModule(), message.identity(), who);
}

bool Open::fenced(const ZorMessage &carrier, const QByteArray &record)
{
    // A fence stops what a gateway made before a seize, judged by the
    // program's own message ids; a peer's frame carries an id and an
    // origin of the peer's choosing, and is never a gateway's.
    if (carrier.fromNetwork())
        return false;
    ZorSdoChannels *channels = sdoChannels();
    return channels && channels->fenced(carrier.requester(), ZorBabelFish::fromQbytearrayToCanId(record), carrier.msgId());
}

bool Open::handleInterviewLine(const ZorInterview &interview)
{
    if (interview.kind() != QLatin1String("CAN"))
        return false;
    QByteArray record;
    if (!ZorBabelFish::fromCanStrToQbytearray(interview.request(), record))
        return false;
    // Refused: the exchange of a transfer a drive stop broke into.
    if (fenced(interview.message(), record))
        return false;
    // The line before of its exchange was answered (or this is the first):
    // the transfer it belongs to goes on, and holds its node's channel.
    if (ZorSdoChannels *channels = sdoChannels())
        channels->progressed(interview.message().requester(), ZorBabelFish::fromQbytearrayToCanId(record));
    // Written by the next cycle like a master's transmit request; the line
    // is answered when a received frame matches its pattern.
    ZorHopTrace::mark(ZorHopTrace::CanLineTaken);
    postOwnFrame(record, &interview);
    return true;
}

bool Open::playerCommand(ZorMessage &, bool &)
{
    return false;
}

void Root::replyWhileClosed(ZorMessage &message)
{
    const int type = message.msgType();
    if (type >= KM_PLAYERCMD_PLAY && type <= KM_PLAYERCMD_BACK) {
        replyToPlayerCommand(message, false, tr("The interface is not open."));
    } else if (type == KM_CAN_FRAME) {
        // Refused with the record, as a frame the driver refuses.
        answer(message, KS_FAIL);
    }
}

void Root::replyToPlayerCommand(ZorMessage &message, bool taken, const QString &refusal)
{
    // The player answers what it takes but for a move (SKIP, BACK), done or
    // not; a command the state does not take is answered here: a stop
    // finds nothing playing, the others are refused.
    const int type = message.msgType();
    if (taken) {
        if (type == KM_PLAYERCMD_SKIP || type == KM_PLAYERCMD_BACK)
            answer(message, KS_ANSWER);
    } else if (type == KM_PLAYERCMD_STOP) {
        answer(message, KS_ANSWER);
    } else {
        message.setData(refusal);
        answer(message, KS_FAIL);
    }
}

bool Open::trafficCycle()
{
    ZorModCanInterface *m = canModule();
    ZorAbstractCanDriver *d = driver();
    if (!m || !d)
        return false;
    Root::Box &r = Root::box();

    bool failedOver = false;
    if (d->failed()) {
        requestTransition<Error>();
        failedOver = true;
    }
    m->clearInQueue(Mod::FromSlaves);
    int flags = 0;
    ZorHopTrace::note("can: cycle");
    const bool rx = receiveFrames(flags, false);

    bool tx = false;
    bool changed = false;
    // The transmit requests the driver took this cycle: answered once the
    // flush has said whether they went out.
    QList<ZorMessage> sent;
    ZorMessage message;
    bool own = false;
    bool line = false;
    while (!changed && nextTrafficRequest(message, own, line)) {
        switch (message.msgType()) {
        case KM_COMM_OPEN:
        case KM_START:
            // Open already; during a close it waits for the close, and
            // reopens then.
            if (closing())
                r.heldRequests << message;
            else
                answer(message, KS_ANSWER);
            break;
        case KM_COMM_CLOSE:
        case KM_STOP:
            changed = takeCloseRequest(message);
            break;
        case KM_CAN_FRAME: {
            // A master's frame asked for after a close: nothing but the
            // drives' stops reaches the bus until the close has ended; it
            // is answered by what the close left (refused by the closed
            // interface, or sent once an opening held before it has
            // opened it again).
            if (!own && closing()) {
                r.heldRequests << message;
                break;
            }
            QByteArray record = message.data().toByteArray();
            if (record.size() == 16 && fenced(message, record)) {
                message.setMsgState(KS_CANCEL);
                sendToMaster(message, false);
                break;
            }
            const bool queued = record.size() == 16 && d->queueTx(record);
            ZorHopTrace::noteFrame(ZorHopTrace::FrameQueued, record);
            if (queued)
                noteRequestSent(record, message, line, own);
            message.setData(record);
            if (queued) {
                tx = true;
                sent << message;
            } else {
                // Refused: never sent later (the driver's status says why).
                message.setMsgState(KS_FAIL);
                sendToMaster(message, false);
            }
            break;
        }
        case KM_COMM_SET_BAUD:
            // Meant for the closed interface when it follows a close.
            if (closing()) {
                r.heldRequests << message;
                break;
            }
            message.setData(tr("The bit rate changes only while the interface is closed."));
            answer(message, KS_FAIL);
            break;
        case KM_PLAYERCMD_PLAY:
            // A sequence started now would play into the drives' stops.
            if (closing()) {
                replyToPlayerCommand(message, false, tr("The interface is closing."));
                break;
            }
            Q_FALLTHROUGH();
        case KM_PLAYERCMD_STOP:
        case KM_PLAYERCMD_PAUSE:
        case KM_PLAYERCMD_SKIP:
        case KM_PLAYERCMD_BACK:
            replyToPlayerCommand(message, playerCommand(message, changed),
                                 message.msgType() == KM_PLAYERCMD_PLAY ? tr("A send sequence plays already.")
                                                                        : tr("No send sequence plays."));
            break;
        default:
            break;
        }
    }

    if (!changed && !failedOver)
        changed = closeWhenDrivesStopped();

    const bool flushed = tx && d->flushTx(true);
    if (flushed)
        flags |= ZorModCanInterface::TrafficSent;
    if (tx)
        ZorHopTrace::mark(ZorHopTrace::CanFrameWritten);
    // An adapter that echoes nothing has its frames on the bus once it has
    // taken them (or never: they ask nothing then).
    ZorSdoChannels *channels = d->echoesTx() ? nullptr : sdoChannels();
    for (ZorMessage &frame : sent) {
        frame.setMsgState(flushed ? KS_ANSWER : KS_FAIL);
        sendToMaster(frame, false);
        if (flushed && !d->echoesTx())
            sendToSlaves(frame, false);
        QByteArray data;
        const QByteArray record = frame.data().toByteArray();
        if (channels && ZorBabelFish::fromQbytearrayToDataPart(record, data))
            channels->requestSeen(m, ZorBabelFish::fromQbytearrayToCanId(record), data);
    }
    // The driver's status is read between the traffic, and with each report
    // while traffic goes on, so that a bus that never pauses (a flood) still
    // shows what goes wrong on it.
    if (!changed && ((!rx && !tx) || r.statusTimer.elapsed() > statusReportMs))
        updateTemporaryText(flags);
    r.statusFlags |= flags;
    if (r.statusTimer.elapsed() > statusReportMs)
        reportStatus();
    // While a line waits for its answer the module waits on the adapter
    // (in the driver's receive) rather than sleeping out its cycle.
    if (!changed && hasPendingInterviews())
        m->wakeup();
    return changed || failedOver;
}

bool Open::closing()
{
    return !box().closeRequests.isEmpty();
}

// The frames go onto the bus in the order their masters asked for them: a
// line's request after the frames its master sent before the line (a
// gateway's block: the segments as frames, then the last one as the line
// that awaits the node's confirmation), and before those sent after it. A
// master's message that follows an interview whose line the module has not
// taken yet waits for the next cycle, whose interview pass takes it.
bool Open::nextTrafficRequest(ZorMessage &message, bool &own, bool &line)
{
    Root::Box &r = Root::box();
    ZorModCanInterface *m = canModule();
    own = false;
    line = false;
    if (!m)
        return false;
    // The master's next request; false when the queue is empty or its next
    // message waits for a line (`waits`).
    bool waits = false;
    const auto takeFromMaster = [&] {
        for (;;) {
            if (m->interviewAwaitsItsLineBefore(m->takenFromMaster())) {
                waits = true;
                return false;
            }
            if (!m->getMessage(Mod::FromMaster, message))
                return false;
            if (message.isRequest())
                return true;
        }
    };
    // While requests wait for a close under way, so does what followed them
    // in the queue, and nothing of it reaches the bus before the close has
    // ended: a line goes now (a drive's stop), but for one whose requester
    // has frames waiting that it would overtake (the last segment of a
    // block whose other segments wait): that one is not sent, and its line
    // ends failed at once. Frames a drive's stop broke into are fenced, and
    // stop none.
    if (!r.heldRequests.isEmpty()) {
        while (!r.ownFrames.isEmpty() && !r.ownFrames.first().requester.isEmpty()) {
            const QString &requester = r.ownFrames.first().requester;
            const bool behindHeld = std::any_of(r.heldRequests.cbegin(), r.heldRequests.cend(), [&](const ZorMessage &held) {
                const QByteArray record = held.data().toByteArray();
                return held.msgType() == KM_CAN_FRAME && held.requester() == requester && record.size() == 16
                    && !fenced(held, record);
            });
            if (!behindHeld)
                break;
            const Root::Box::OwnFrame dropped = r.ownFrames.takeFirst();
            m->failLine(dropped.arrival, dropped.lineIndex, KS_FAIL);
        }
    }
    if (!r.ownFrames.isEmpty()) {
        // What the masters queued before the line goes first.
        if (r.heldRequests.isEmpty() && m->takenFromMaster() < r.ownFrames.first().queuedBefore
            && (takeFromMaster() || waits))
            return !waits;
        own = true;
        const Root::Box::OwnFrame frame = r.ownFrames.takeFirst();
        message = frame.frame;
        // A line's request speaks for the line's requester; a send
        // sequence's for nobody.
        line = frame.lineIndex > 0;
        if (line)
            message.setRequester(frame.requester);
        return true;
    }
    if (!r.heldRequests.isEmpty())
        return false;
    return takeFromMaster();
}

bool Open::takeCloseRequest(const ZorMessage &message)
{
    Box &o = box();
    if (!o.closeRequests.isEmpty()) {
        o.closeRequests << message;   // joins the close under way
        return false;
    }
    // Every drive module on the interface stops its drive first, as the
    // window's stop has them do: an idle one too, whose drive a peer's
    // frames, a send sequence or another master may have enabled behind
    // its back.
    o.closeStops = ZorEnabledDrives::stopAll(interfaceKey());
    const QStringList asked = o.closeStops->asked();
    if (asked.isEmpty()) {
        o.closeStops.reset();
        requestTransition<Idle>();
        answer(message, KS_ANSWER);
        return true;
    }
    o.closeRequests << message;
    o.closeTimer.start();
    // As long as the slowest of them may take for its stop by its own
    // bound: a drive that answers late but answers is stopped, not cut off.
    o.closeBoundMs = o.closeStops->boundMs();
    // Who would command the drives meanwhile (a test cycle) learns that
    // the bus goes.
    tellBus(ZorEnabledDrives::Bus::Closing);
    showCloseWait();
    // A send sequence that went on playing could enable a drive again
    // behind its stop.
    if (machine().inState<Playing>()) {
        requestTransition<NotPlaying>();
        return true;
    }
    return false;
}

void Open::showCloseWait()
{
    const Box &o = box();
    if (!o.closeStops)
        return;
    setStatusText(tr("Stopping %1 before the interface closes (at most %2 s)")
                      .arg(o.closeStops->unanswered().join(QStringLiteral(", ")),
                           QString::number(o.closeBoundMs / 1000.0, 'f', 1)));
}

bool Open::closeWhenDrivesStopped()
{
    Box &o = box();
    ZorModCanInterface *m = canModule();
    if (o.closeRequests.isEmpty() || !o.closeStops || !m)
        return false;
    // A stop takes a few SDO round trips. One that is not answered within
    // this bound may hang on a drive that no longer answers: the close
    // asked for goes on without it, and says so. A stop that waits for a
    // change on its drive that must not be cut (an LSS change under way)
    // is waited for until that change has ended by its own time-outs, as
    // the program's end does.
    const qint64 elapsed = o.closeTimer.elapsed();
    const qint64 changeLeft = o.closeStops->waitsUntil().remainingTime();
    if (changeLeft > 0 && elapsed + changeLeft > o.closeBoundMs) {
        o.closeBoundMs = elapsed + changeLeft;
        showCloseWait();
    }
    const QStringList unanswered = o.closeStops->unanswered();
    if (!unanswered.isEmpty() && elapsed <= o.closeBoundMs)
        return false;
    QStringList named;
    for (const QString &label : unanswered) {
        named << tr("%1 (no stop reported within %2 s)")
                     .arg(label, QString::number(o.closeBoundMs / 1000.0, 'f', 1));
    }
    const QStringList failed = o.closeStops->notStopped();
    for (const QString &label : failed) {
        const QString reason = o.closeStops->reason(label);
        named << (reason.isEmpty() ? tr("%1 (its stop failed)").arg(label) : tr("%1 (%2)").arg(label, reason));
    }
    o.closeStops.reset();
    QString text;
    if (!named.isEmpty()) {
        text = (named.size() == 1 ? tr("Closed without the stop of %1: the drive may still be enabled")
                                  : tr("Closed without the stop of %1: the drives may still be enabled"))
                   .arg(named.join(QStringLiteral(", ")));
        qWarning().noquote() << QStringLiteral("%1: %2").arg(m->label(), text);
        Root::box().closedNote = text;
    }
    const QList<ZorMessage> requests = o.closeRequests;
    o.closeRequests.clear();
    requestTransition<Idle>();
    for (ZorMessage request : requests) {
        if (!text.isEmpty())
            request.setData(text);
        answer(request, KS_ANSWER);
    }
    return true;
}

void Open::updateTemporaryText(int &flags)
{
    QString text;
    driver()->statusText(text, flags);
    Box &o = box();
    if (!text.isEmpty()) {
        setStatusText(text);
        o.temporaryText = true;
        o.temporaryTextTimer.start();
    } else if (status() < 1000 && o.temporaryText && o.temporaryTextTimer.elapsed() > temporaryTextMs) {
        o.temporaryText = false;
        setStatusText(openText());
    }
}

void Open::reportStatus()
{
    Root::Box &r = Root::box();
    r.statusTimer.start();
    // Frames dropped on their way to the peers are told in the status text.
    if (ZorModCanInterface *m = canModule()) {
        const quint64 dropped = m->droppedFrames() - r.droppedAtOpen;
        if (dropped != r.droppedShown) {
            r.droppedShown = dropped;
            if (!box().temporaryText)
                setStatusText(openText());
        }
    }
    const int current = status();
    const bool rxFailing = r.statusFlags & ZorModCanInterface::TrafficRxFailed;
    // The drive modules learn whether their bus can be reached (a stop that
    // cannot reach a drive is owed until it can).
    r.busReached |= !rxFailing;
    // Lost while it still fails: a link back since the last take is no
    // outage any more.
    const bool lost = rxFailing && r.rxDown;
    if (lost && !r.linkLost) {
        r.linkLost = true;
        if (ZorSdoChannels *bus = sdoChannels())
            bus->setReaching(canModule(), false);
    }
    tellBus(rxFailing ? ZorEnabledDrives::Bus::Lost
                      : closing() ? ZorEnabledDrives::Bus::Closing : ZorEnabledDrives::Bus::Reachable);
    // Nothing is received while the link is lost: the lines under way (and
    // those taken since the last report) fail with the outage the bus
    // state now tells, not at their time-outs.
    if (lost)
        failLinesUnderWay();
    if (rxFailing && current < 1000)
        setStatus(current + ZorModCanInterface::StatusRxFailing);
    else if (!rxFailing && current >= 1000 && current <= 1999)
        setStatus(current - ZorModCanInterface::StatusRxFailing);
    const ZorMessage report(KM_COMM_STATUS, KS_INFO, r.statusFlags);
    sendToMaster(report);
    sendToSlaves(report);
    r.statusFlags = 0;
}

// --- NotPlaying ---------------------------------------------------------------------------

void NotPlaying::entry()
{
    setStatus(ZorModCanInterface::StatusOpen);
}

void NotPlaying::cycle()
{
    trafficCycle();
}

bool NotPlaying::playerCommand(ZorMessage &message, bool &stateChanged)
{
    if (message.msgType() != KM_PLAYERCMD_PLAY)
        return false;
    Root::Box &r = Root::box();
    const QString data = message.data().toString();
    r.sequenceNumber = data.section(QLatin1Char(','), 0, 0).trimmed().toInt();
    r.startExpression = data.section(QLatin1Char(','), 1, 1);
    requestTransition<Playing>();
    answer(message, KS_ANSWER);
    stateChanged = true;
    return true;
}

} // namespace CanUsbStates
