#include "zormodremotecontrolstates.h"

#include "zormodremotecontrol.h"
#include "zornetworkguard.h"
#include "zorrcnetworking.h"

#include <QLocale>

#include <algorithm>

namespace RemoteControl {

namespace {

using RC = ZorModRemoteControl;

const QString ClientPrefix = QStringLiteral("zorclient:");

// Whether the text matches a wildcard pattern made of stars and plain
// characters, given as its parts between the stars, without regard to
// case: the first part starts it, the last ends it, the others follow in
// order between them, each where it is first found.
bool starMatch(const QStringList &parts, const QString &text)
{
    if (parts.size() == 1)
        return text.compare(parts.first(), Qt::CaseInsensitive) == 0;
    const QString &first = parts.first();
    const QString &last = parts.last();
    if (text.size() < first.size() + last.size() || !text.startsWith(first, Qt::CaseInsensitive)
        || !text.endsWith(last, Qt::CaseInsensitive))
        return false;
    int pos = first.size();
    const int end = text.size() - last.size();
    for (int i = 1; i < parts.size() - 1; ++i) {
        const QString &part = parts.at(i);
        if (part.isEmpty())
            continue;
        const int at = text.indexOf(part, pos, Qt::CaseInsensitive);
        if (at < 0 || at + part.size() > end)
            return false;
        pos = at + part.size();
    }
    return true;
}

// Never sent to the remote side, whatever the filter.
bool isExcludedType(int msgType)
{
    return msgType == KM_SNIFFER_SET || msgType == KM_SNIFFER_MSG
           || msgType == KM_APPLICATION_CONTROL;
}

// A reply that ends a request (not a notice, not the interim KS_WAITING).
bool isFinalReply(const ZorMessage &message)
{
    const int state = message.msgState();
    return state != KS_INFO && state != KS_REQUEST && state != KS_WAITING;
}

} // namespace

// --- Root --------------------------------------------------------------------------

void Root::init()
{
    requestTransition<Idle>();
}

ZorModRemoteControl *Root::remote() const
{
    return static_cast<ZorModRemoteControl *>(module());
}

int Root::mode() const
{
    return property(RC::ModeProperty).trimmed().toInt();
}

void Root::setMode(const QString &value)
{
    setProperty(RC::ModeProperty, value);
}

void Root::answer(ZorMessage request)
{
    request.setMsgState(KS_ANSWER);
    sendToMaster(request);
}

void Root::sendInfo(const QString &text)
{
    sendToMaster(ZorMessage(KM_INFOTEXT, KS_INFO, text));
}

void Root::dropFromSlaves()
{
    ZorMessage message;
    while (module()->getMessage(ZorModule::FromSlaves, message))
        remote()->tookFromSlaves(message);
    remote()->dropOwedReplies();
    remote()->downwardHeld();
}

int Root::takeOpenOrClose()
{
    ZorModule *m = module();
    dropFromSlaves();
    ZorMessage message;
    while (m->getMessage(ZorModule::FromMaster, message)) {
        const int type = message.msgType();
        if (message.isRequest() && (type == KM_COMM_OPEN || type == KM_COMM_CLOSE)) {
            answer(message);
            return type;
        }
    }
    return 0;
}

// --- Idle --------------------------------------------------------------------------

void Idle::entry()
{
    setStatus(0);
}

void Idle::cycle()
{
    if (takeOpenOrClose() == KM_COMM_OPEN)
        setMode(QStringLiteral("1"));
    if (mode() == 1)
        requestTransition<Networking>();
}

// --- Networking --------------------------------------------------------------------

void Networking::entry()
{
    setStatus(1000);
    setStatusText(tr("Initializing"));
    // Read once per start: a changed filter takes effect at the next one.
    const QStringList patterns =
        property(RC::FilterProperty).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &pattern : patterns) {
        box().filters << QRegExp(pattern, Qt::CaseInsensitive, QRegExp::Wildcard);
        const bool plain = !pattern.contains(QLatin1Char('?')) && !pattern.contains(QLatin1Char('['));
        box().filterParts << (plain ? pattern.split(QLatin1Char('*')) : QStringList());
    }
    box().clock.start();
}

void Networking::cycle()
{
    const QString connection = property(RC::ConnectionProperty);
    QString host = connection.section(QLatin1Char(':'), 0, 0);
    if (host.trimmed().toLower() == QLatin1String("server"))
        host.clear();
    const QString portText = connection.section(QLatin1Char(':'), 1, 1);
    bool ok = false;
    const uint port = portText.trimmed().toUInt(&ok, 10);
    if (!ok || port == 0 || port > 65535) {
        // Port 0 would listen wherever the system likes.
        setStatusText(tr("error: invalid port '%1' in '%2'").arg(portText, connection));
        requestTransition<Error>();
        return;
    }
    ZorRcNetworking *net = remote()->networking();
    net->setEndpoint(host, quint16(port));
    net->setBindAddress(property(RC::BindAddressProperty));
    net->setSecret(property(RC::SecretProperty));
    net->setNoticeOrigin(module()->label());
    bool numeric = false;
    const double idleSeconds = property(RC::IdleTimeoutProperty).trimmed().toDouble(&numeric);
    net->setIdleTimeout(numeric && idleSeconds > 0 ? int(qMin(idleSeconds * 1000, 2e9)) : 0);
    if (net->isServer())
        requestTransition<Server>();
    else
        requestTransition<Client>();
}

bool Networking::refuseGuarded(ZorMessage message, quint64 from)
{
    // Every message from the network is judged by its type and content,
    // whatever its state: a module that acted on a notice or an answer as
    // on a request would otherwise be reached past the guard. Only the
    // replies to what this side asked pass, known by their id.
    const QString reason = ZorNetworkGuard::reason(message);
    if (reason.isEmpty() || property(RC::AllowControlProperty).trimmed() == QLatin1String("1"))
        return false;
    if (!message.isRequest() && repliesToGuardedAsk(message))
        return false;
    QString what = ZorMessage::msgTypeName(message.msgType());
    if (!message.isRequest())
        what += QLatin1Char(' ') + ZorMessage::msgStateName(message.msgState());
    if (message.msgType() == KM_SETPROPERTY || message.msgType() == KM_DAQ_CONTROL)
        what += QLatin1Char(' ') + message.data().toString().section(QLatin1Char('='), 0, 0).left(80);
    logLine(RefusedLine, tr("Refused %1 from the network: %2 (not allowed on the panel)")
                             .arg(what, reason));
    if (message.isRequest()) {
        // The peer hears why, in place of the value it sent.
        message.setMsgState(KS_REJECT);
        message.setData(tr("refused from the network: %1 (not allowed on the remote control's panel)")
                            .arg(reason));
        reply(message, from);
    }
    return true;
}

bool Networking::repliesToGuardedAsk(const ZorMessage &message)
{
    auto &asked = box().askedGuarded;
    for (auto it = asked.begin(); it != asked.end(); ++it) {
        if (it->first != message.msgId() || it->second != message.msgType())
            continue;
        if (isFinalReply(message))
            asked.erase(it);
        return true;
    }
    return false;
}

void Networking::deliver(const QString &text, quint64 from, bool idle)
{
    logTraffic(QStringLiteral("remoteIn:  "), text);
    if (text.startsWith(ClientPrefix)) {
        box().clientForm = true;
        deliver(ZorMessage(text.mid(text.indexOf(QLatin1Char(':')) + 1), 3), from, idle);
    } else {
        deliver(ZorMessage(text, 1), from, idle);
    }
}

void Networking::deliver(ZorMessage message, quint64 from, bool idle)
{
    message.setFromNetwork(true);
    if (refuseGuarded(message, from))
        return;
    if (machine().inState<Client>()) {
        // The server's info texts end in the panel's log: they share its
        // lines with the others.
        if (message.msgType() == KM_INFOTEXT && !takeLogLine(ServerInfoLine))
            return;
        sendToMaster(message, false);
        return;
    }
    if (message.msgType() == KM_SNIFFER_SET) {
        // It would switch the trace of every module it reaches, whose lines
        // and whose answers to it never go to the network (isExcludedType):
        // refused here, and the peer hears why.
        logLine(RefusedLine, tr("Refused KM_SNIFFER_SET from the network: the modules' traces are not sent to it"));
        if (message.isRequest()) {
            message.setMsgState(KS_REJECT);
            message.setData(tr("refused from the network: the modules' traces are not sent to the network"));
            reply(message, from);
        }
        return;
    }
    // Messages for the main window pass the slaves by (ZorModule::newMasterOut).
    const bool forMainWindow = message.msgType() == KM_APPLICATION_CONTROL || message.msgType() == KM_DIALOG;
    if (forMainWindow && message.isRequest() && message.msgType() == KM_APPLICATION_CONTROL) {
        auto &asked = box().askedMainWindow;
        asked.push_back(message.identity());
        if (asked.size() > size_t(AskedGuardedKept))
            asked.pop_front();
    }
    if (message.isRequest() && !forMainWindow) {
        // A request that no slave takes is answered here: it would wait
        // for ever.
        const int replies = receivers(message);
        if (replies == 0) {
            message.setMsgState(KS_FAIL);
            message.setData(message.hasRecipient()
                                ? tr("no module '%1' among the remote control's slaves").arg(message.recipient())
                                : tr("no modules are linked to the remote control"));
            reply(message, from);
            return;
        }
        noteInFlight(message, replies, from);
    } else {
        // A request of the same client must not overtake it.
        box().noticesDownBy.insert(from);
    }
    module()->postOut(ZorModule::ToSlaves, message, idle && message.isRequest());
}

int Networking::receivers(const ZorMessage &message) const
{
    const QMap<QString, QString> &slaves = box().slaves;
    if (!message.hasRecipient())
        return slaves.size();
    const QString recipient = message.recipient();
    int n = 0;
    for (auto it = slaves.cbegin(); it != slaves.cend(); ++it)
        n += it.key() == recipient || it.value() == recipient ? 1 : 0;
    return n;
}

void Networking::noteInFlight(const ZorMessage &request, int replies, quint64 from)
{
    Box &b = box();
    const qint64 bytes = request.memoryBytes();
    Box::InFlight &entry = b.inFlight[request.identity()];
    entry.count += replies;
    entry.bytes += bytes;
    entry.from = from;
    b.inFlightCount += replies;
    b.inFlightBytes += bytes;
    b.inFlightBy[from] += replies;
    b.inFlightOrder.emplace_back(request.identity(), b.clock.elapsed());
}

quint64 Networking::releaseInFlight(const ZorMessage &reply)
{
    Box &b = box();
    const auto it = b.inFlight.find(reply.identity());
    if (it == b.inFlight.end())
        return 0;
    const quint64 from = it->from;
    --it->count;
    --b.inFlightCount;
    const auto by = b.inFlightBy.find(it->from);
    if (by != b.inFlightBy.end() && --*by <= 0)
        b.inFlightBy.erase(by);
    if (it->count <= 0)
        forgetInFlight(it);
    return from;
}

void Networking::noteAwaitingReplies()
{
    // Told only when it changes, which is seldom for the clients that wait.
    const QList<quint64> waiting = box().inFlightBy.keys();
    QSet<quint64> serials(waiting.cbegin(), waiting.cend());
    if (serials == box().awaitingTold)
        return;
    box().awaitingTold = serials;
    remote()->networking()->setAwaitingReplies(serials);
}

void Networking::forgetInFlight(QHash<quint64, Box::InFlight>::iterator it)
{
    Box &b = box();
    b.inFlightCount -= it->count;
    b.inFlightBytes -= it->bytes;
    const auto by = b.inFlightBy.find(it->from);
    if (by != b.inFlightBy.end() && (*by -= it->count) <= 0)
        b.inFlightBy.erase(by);
    b.inFlight.erase(it);
}

void Networking::expireInFlight()
{
    Box &b = box();
    // Requests still waiting to be handed down (or being handed down) are
    // not on their way yet.
    if (remote()->outgoingBytes(ZorModule::ToSlaves) > 0)
        return;
    const qint64 now = b.clock.elapsed();
    const int expiry = remote()->inFlightExpiryMs();
    while (!b.inFlightOrder.empty() && now - b.inFlightOrder.front().second > expiry) {
        const auto it = b.inFlight.find(b.inFlightOrder.front().first);
        if (it != b.inFlight.end())
            forgetInFlight(it);
        b.inFlightOrder.pop_front();
    }
    if (b.inFlight.isEmpty())
        b.inFlightOrder.clear();
}

Networking::Intake Networking::intake()
{
    const RC *rc = remote();
    const Box &b = box();
    Intake room;
    bool nothingOnItsWay;
    if (machine().inState<Client>()) {
        room.messages = RC::UpMessages - LogReserveMessages - rc->upMessages();
        room.bytes = RC::UpBytes - LogReserveBytes - rc->upBytes();
        nothingOnItsWay = rc->upMessages() == 0;
    } else {
        const int down = rc->outgoingCount(ZorModule::ToSlaves);
        room.idleMessages = RC::DownMessages - down;
        room.idleBytes = qMin(RC::DownBytes - rc->outgoingBytes(ZorModule::ToSlaves),
                              RC::InFlightBytes - b.inFlightBytes);
        // While the replies of the slaves wait (for the clients, or beyond
        // their share), no further requests are read but those of clients
        // with nothing on their way.
        if (rc->networking()->outputBusy() || remote()->downwardHeld())
            return room;
        // As many requests ahead of their replies as replies of the size
        // lately seen leave room for.
        const int window = int(qBound<qint64>(1, RC::HoldDownBytes / qMax<qint64>(1, rc->replyEstimate()),
                                              RC::InFlightMessages));
        room.messages = qMin(window - b.inFlightCount, RC::DownMessages - down);
        room.bytes = qMin(RC::InFlightBytes - b.inFlightBytes, RC::DownBytes - rc->outgoingBytes(ZorModule::ToSlaves));
        nothingOnItsWay = b.inFlightCount == 0 && down == 0;
        if (nothingOnItsWay)
            room.messages = qMax(room.messages, 1);
    }
    if (room.messages <= 0 || (room.bytes <= 0 && !nothingOnItsWay)) {
        room.messages = 0;
        room.bytes = 0;
        return room;
    }
    room.firstMayExceed = nothingOnItsWay;
    return room;
}

bool Networking::receive()
{
    if (mode() == 0) {
        requestTransition<Idle>();
        return true;
    }
    ZorRcNetworking *net = remote()->networking();
    flushTrafficLog();
    expireInFlight();
    // New messages only while the way on has room: what is left waits in
    // the networking object, whose sockets are then read no further.
    const Intake room = intake();
    bool slavesRead = false;
    const auto handOn = [&](const QStringList &texts, const QList<quint64> &from, bool idle) {
        if (!texts.isEmpty() && !slavesRead) {
            box().slaves = remote()->slaveTypes();
            slavesRead = true;
        }
        for (int i = 0; i < texts.size(); ++i)
            deliver(texts.at(i), from.value(i), idle);
    };
    if (room.messages > 0) {
        QList<quint64> from;
        const QStringList texts =
            net->takeIncoming(room.messages, room.bytes, MessageBytes, room.firstMayExceed, &from);
        handOn(texts, from, false);
    }
    if (remote()->outgoingBytes(ZorModule::ToSlaves) == 0)
        box().noticesDownBy.clear();
    if (room.idleMessages > 0 && room.idleBytes > 0) {
        // A client with nothing on its way does not wait behind the others'
        // requests: its next message is read, and a request goes down ahead
        // of theirs.
        QSet<quint64> taken;
        const auto idle = [&](quint64 from) {
            if (box().inFlightBy.contains(from) || box().noticesDownBy.contains(from) || taken.contains(from))
                return false;
            taken.insert(from);
            return true;
        };
        QList<quint64> from;
        const QStringList texts =
            net->takeIncoming(room.idleMessages, room.idleBytes, MessageBytes, false, &from, idle);
        handOn(texts, from, true);
    }
    bool failed = false;
    const QString errorMark = tr("error:");
    for (const QString &text : net->takeStatusTexts()) {
        if (text.startsWith(errorMark, Qt::CaseInsensitive)) {
            setStatus(1000);
            failed = true;
            // The new status text reaches the master once.
            if (statusText() != text) {
                setStatusText(text);
                continue;
            }
        }
        logLine(OtherLine, text);
    }
    if (failed) {
        requestTransition<Error>();
        return true;
    }
    return false;
}

void Networking::forward(const ZorMessage &message, quint64 replyTo)
{
    if (isExcludedType(message.msgType())) {
        // The main window's reply to a client's own request goes to it.
        auto &asked = box().askedMainWindow;
        const auto it = std::find(asked.begin(), asked.end(), message.identity());
        if (message.msgType() != KM_APPLICATION_CONTROL || !isFinalReply(message) || it == asked.end())
            return;
        asked.erase(it);
    }
    reply(message, replyTo);
}

void Networking::reply(const ZorMessage &message, quint64 replyTo)
{
    // A guarded request this side asks of the network: its replies pass.
    if (message.isRequest() && ZorNetworkGuard::doorOf(message)) {
        auto &asked = box().askedGuarded;
        asked.emplace_back(message.msgId(), message.msgType());
        if (asked.size() > size_t(AskedGuardedKept))
            asked.pop_front();
    }
    const QString text =
        box().clientForm ? ClientPrefix + message.toString(3) : message.toString(4);
    const Box &b = box();
    for (int i = 0; i < b.filters.size(); ++i)
        if (b.filterParts.at(i).isEmpty() ? b.filters.at(i).exactMatch(text) : starMatch(b.filterParts.at(i), text))
            return;
    logTraffic(QStringLiteral("remoteOut: "), text);
    if (remote()->networking()->appendOutgoing(text, replyTo))
        remote()->sendServerCommand(3);
}

void Networking::logTraffic(const QString &prefix, const QString &text)
{
    if (!takeLogLine(TrafficLine))
        return;
    // Cut before the line is built: a 1 MB message costs no 1 MB copy here.
    if (text.size() <= LoggedTextChars)
        sendInfo(prefix + text);
    else
        sendInfo(prefix + text.left(LoggedTextChars)
                 + tr(" [... %1 more characters not logged]").arg(text.size() - LoggedTextChars));
}

void Networking::logLine(LogKind kind, const QString &text)
{
    if (takeLogLine(kind))
        sendInfo(text);
}

bool Networking::takeLogLine(LogKind kind)
{
    Box &b = box();
    const qint64 now = b.clock.elapsed();
    const qint64 gained = (now - b.logRefilledAt) / LogLineEveryMs;
    if (gained > 0) {
        b.logLines = int(qMin<qint64>(LogBurstLines, b.logLines + gained));
        b.logRefilledAt = b.logLines == LogBurstLines ? now : b.logRefilledAt + gained * LogLineEveryMs;
    }
    if (b.logLines <= 0 || !upHasRoomForLine()) {
        ++b.notLogged[kind];
        return false;
    }
    --b.logLines;
    return true;
}

bool Networking::upHasRoomForLine() const
{
    const RC *rc = remote();
    return rc->upMessages() < RC::UpMessages && rc->upBytes() + LogLineBytes <= RC::UpBytes;
}

void Networking::flushTrafficLog()
{
    Box &b = box();
    const QLocale numbers(QLocale::English, QLocale::UnitedStates);
    const quint64 dropped = remote()->takeDroppedFromSlaves();
    if (dropped > 0)
        logLine(OtherLine, tr("\u2026 %1 messages of the modules not passed on: the clients were too far behind")
                               .arg(numbers.toString(qulonglong(dropped))));
    // The counts wait (and go on) while the way up has no room.
    const qint64 now = b.clock.elapsed();
    if (now - b.logCountedAt < 1000 || !upHasRoomForLine())
        return;
    // Each count goes while the way up has room for its line; one that
    // finds none waits with its count for the next second.
    const auto flush = [&](int kind, const QString &text) {
        if (b.notLogged[kind] > 0 && upHasRoomForLine()) {
            sendInfo(text);
            b.notLogged[kind] = 0;
        }
    };
    flush(TrafficLine, tr("%1 further messages in and out not logged (more than %2 a second)")
                           .arg(b.notLogged[TrafficLine])
                           .arg(LoggedPerSecond));
    flush(RefusedLine, tr("\u2026 %1 more refused").arg(numbers.toString(b.notLogged[RefusedLine])));
    flush(OtherLine, tr("\u2026 %1 more log lines not shown").arg(numbers.toString(b.notLogged[OtherLine])));
    flush(ServerInfoLine, tr("\u2026 %1 more info texts of the server not shown")
                              .arg(numbers.toString(b.notLogged[ServerInfoLine])));
    b.logCountedAt = now;
}

bool Networking::statusChanged(const ZorMessage &message)
{
    if (message.msgType() != KM_STATUS || message.msgState() != KS_INFO)
        return true;
    Box &b = box();
    const quint64 admissions = remote()->networking()->admissions();
    if (admissions != b.admissionsHeard) {
        b.admissionsHeard = admissions;
        b.lastStatus.clear();
    }
    QVariant &last = b.lastStatus[message.origin()];
    if (last.isValid() && last == message.data())
        return false;
    last = message.data();
    return true;
}

// --- Server ------------------------------------------------------------------------

void Server::entry()
{
    Networking::box().clientForm = false;
    setStatus(1);
    setStatusText(tr("Server started Port=%1")
                      .arg(property(RC::ConnectionProperty).section(QLatin1Char(':'), 1, 1).trimmed()));
    remote()->sendServerCommand(1);
}

void Server::exit()
{
    remote()->setOutputCongested(false);
    remote()->sendServerCommand(2);
}

void Server::cycle()
{
    if (receive())
        return;
    ZorModule *m = module();
    ZorRcNetworking *net = remote()->networking();
    ZorMessage message;
    // While the clients that read are far behind, what the slaves send
    // waits (within its cap); while any client is far behind, their
    // notices are dropped.
    bool busy = net->outputBusy();
    bool holdNotices = net->noticesHeld();
    remote()->setOutputCongested(holdNotices);
    while (!busy && m->getMessage(ZorModule::FromSlaves, message)) {
        remote()->tookFromSlaves(message);
        const quint64 replyTo = isFinalReply(message) ? releaseInFlight(message) : 0;
        if (holdNotices && message.msgState() == KS_INFO)
            remote()->countDroppedFromSlaves();
        else if (statusChanged(message))
            forward(message, replyTo);
        busy = net->outputBusy();
        holdNotices = net->noticesHeld();
    }
    // The replies that found no room go out as failures (they are small).
    for (const ZorMessage &fail : remote()->takeOwedReplies()) {
        forward(fail, releaseInFlight(fail));
    }
    noteAwaitingReplies();
    remote()->downwardHeld();
    remote()->setOutputCongested(holdNotices);
    // What the module base did not answer from the master side is no
    // business of a server.
    m->clearInQueue(ZorModule::FromMaster);
}

// --- Client ------------------------------------------------------------------------

void Client::entry()
{
    remote()->setClientMode(true);
    Networking::box().clientForm = true;
    setStatus(1);
    const QString connection = property(RC::ConnectionProperty);
    setStatusText(tr("Client connection Host=%1 Port=%2")
                      .arg(connection.section(QLatin1Char(':'), 0, 0),
                           connection.section(QLatin1Char(':'), 1, 1).trimmed()));
    remote()->sendServerCommand(1);
}

void Client::exit()
{
    remote()->sendServerCommand(2);
    remote()->setClientMode(false);
}

void Client::cycle()
{
    if (receive())
        return;
    ZorModule *m = module();
    ZorRcNetworking *net = remote()->networking();
    ZorMessage message;
    // While the server is far behind in reading, requests wait in the
    // queue (which answers KS_FAIL once it is full).
    while (!net->outputBusy() && m->getMessage(ZorModule::FromMaster, message)) {
        const int type = message.msgType();
        if (type == KM_GETPROPERTY || type == KM_SETPROPERTY) {
            const QString data = message.data().toString();
            const int eq = data.indexOf(QLatin1Char('='));
            const QString name = eq < 0 ? data : data.left(eq);
            if (name.contains(QLatin1String("RemoteControl"))) {
                if (type == KM_SETPROPERTY)
                    setProperty(name, eq < 0 ? QString() : data.mid(eq + 1), false);
                message.setData(name + QLatin1Char('=') + property(name));
                answer(message);
                continue;
            }
        }
        if (message.isRequest() && (type == KM_COMM_OPEN || type == KM_COMM_CLOSE)) {
            answer(message);
            if (type == KM_COMM_CLOSE) {
                setMode(QStringLiteral("0"));
                break;
            }
            continue;
        }
        if (message.isRequest() && type != KM_UNDEFINED)
            forward(message);
    }
    dropFromSlaves();
}

// --- Error -------------------------------------------------------------------------

void Error::entry()
{
    box().clock.start();
}

void Error::cycle()
{
    if (takeOpenOrClose() == KM_COMM_CLOSE)
        setMode(QStringLiteral("0"));
    // Switched off while waiting: no new attempt, also when the wait is over.
    if (mode() == 0) {
        requestTransition<Idle>();
        return;
    }
    if (box().clock.elapsed() <= remote()->retryDelayMs())
        return;
    // A new attempt, with the networking object started afresh.
    setMode(QStringLiteral("1"));
    requestTransition<Networking>();
}

} // namespace RemoteControl
