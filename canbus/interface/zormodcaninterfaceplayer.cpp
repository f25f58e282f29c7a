#include "zormodcaninterfaceplayer.h"

#include "zorbabelfish.h"
#include "zormodcaninterface.h"
#include "zorplayerscript.h"
#include "zorscriptlimit.h"

#include <QScriptValue>

namespace CanUsbStates {

namespace {

int evaluateInt(ZorBabelFish &engine, const QString &expression)
{
    const QScriptValue value = engine.evaluateExpression(expression);
    return value.isNumber() ? value.toInt32() : 0;
}

} // namespace

// --- Playing ---------------------------------------------------------------------

Playing::Box::Box() = default;
Playing::Box::~Box() = default;

void Playing::entry()
{
    Root::Box &r = Root::box();
    Box &p = box();
    p.script.reset(new ZorPlayerScript(ZorScriptLimit::DefaultLimitMs));
    r.lineIndex = 0;
    r.sequenceLines = property(QStringLiteral("SendSequence%1").arg(r.sequenceNumber))
                          .split(QLatin1Char('\n'));
    setStatus(ZorModCanInterface::StatusPlaying);
    r.waitingForFrame = false;
    r.waitTimerRunning = false;
    r.loopStack.clear();
    r.found = false;
    // Its result is not used; the first line waits for it.
    if (!r.startExpression.isEmpty()) {
        const QString expression = r.startExpression;
        p.piece = std::make_shared<Piece>();
        p.pieceLine = StartLine;
        p.script->start([expression](ZorBabelFish &engine) { engine.evaluateExpression(expression); });
    }
}

void Playing::init()
{
    requestTransition<NotPaused>();
}

void Playing::exit()
{
    sendPlayerStatus(-1);
    Box &p = box();
    p.piece.reset();
    // Script work still running is left to end by itself.
    p.script.reset();
}

void Playing::sendPlayerStatus(int index)
{
    sendToMaster(ZorMessage(KM_PLAYER_STATUS, KS_INFO, index));
}

void Playing::frameReceived(ZorMessage &frame)
{
    Open::frameReceived(frame);
    Root::Box &r = Root::box();
    if (!r.waitingForFrame)
        return;
    QString text;
    if (!ZorBabelFish::fromQbytearrayToCanStr(frame.data().toByteArray(), text))
        return;
    if (r.waitPattern.match(text.section(QLatin1Char(','), 0, 2)).hasMatch()) {
        r.waitingForFrame = false;
        r.waitTimerRunning = false;
        r.found = true;
    }
}

void Playing::moveTo(int index)
{
    Root::Box &r = Root::box();
    r.waitingForFrame = false;
    r.waitTimerRunning = false;
    r.lineIndex = index;
    sendPlayerStatus(index);
}

bool Playing::playerCommand(ZorMessage &message, bool &stateChanged)
{
    Root::Box &r = Root::box();
    switch (message.msgType()) {
    case KM_PLAYERCMD_STOP:
        requestTransition<NotPlaying>();
        break;
    case KM_PLAYERCMD_PAUSE:
        if (message.data().toInt() != 0)
            requestTransition<Paused>();
        else
            requestTransition<NotPaused>();
        break;
    case KM_PLAYERCMD_SKIP:
        if (r.lineIndex < r.sequenceLines.size() - 1)
            moveTo(r.lineIndex + 1);
        return true;
    case KM_PLAYERCMD_BACK:
        if (r.lineIndex >= 1)
            moveTo(r.lineIndex - 1);
        return true;
    default:
        return false;
    }
    answer(message, KS_ANSWER);
    stateChanged = true;
    return true;
}

bool Playing::scriptSettled()
{
    Box &p = box();
    if (!p.piece)
        return true;
    switch (p.script->wait(0)) {
    case ZorPlayerScript::Running:
        return false;
    case ZorPlayerScript::Refused:
        refuse();
        return false;
    default:
        break;
    }
    // A piece of a line the player has moved away from is not used.
    if (p.pieceLine != Root::box().lineIndex || p.pieceLine == StartLine)
        p.piece.reset();
    return true;
}

std::shared_ptr<Playing::Piece> Playing::evaluated(const std::function<void(ZorBabelFish &, Piece &)> &work)
{
    Box &p = box();
    std::shared_ptr<Piece> piece;
    // Done in an earlier cycle (scriptSettled keeps only a piece of this line).
    if (p.piece) {
        piece.swap(p.piece);
        return piece;
    }
    piece = std::make_shared<Piece>();
    p.piece = piece;
    p.pieceLine = Root::box().lineIndex;
    p.script->start([piece, work](ZorBabelFish &engine) { work(engine, *piece); });
    switch (p.script->wait(PieceWaitMs)) {
    case ZorPlayerScript::Done:
        p.piece.reset();
        return piece;
    case ZorPlayerScript::Refused:
        refuse();
        return nullptr;
    default:
        // Runs on; the player looks again in its next cycle.
        return nullptr;
    }
}

void Playing::refuse()
{
    Box &p = box();
    const QString what = p.pieceLine == StartLine ? tr("its start statement")
                                                  : tr("line %1").arg(p.pieceLine + 1);
    setStatusText(tr("Send sequence %1 stopped: %2 %3")
                      .arg(Root::box().sequenceNumber)
                      .arg(what, p.script->refusal()));
    requestTransition<NotPlaying>();
}

void Playing::playerStep()
{
    Root::Box &r = Root::box();
    if (!scriptSettled())
        return;
    if (r.waitingForFrame) {
        if (r.waitTimerRunning && r.waitTimer.elapsed() >= r.waitTime) {
            // Timed out: the player goes on with the line after the wait.
            r.waitingForFrame = false;
            r.waitTimerRunning = false;
        }
        return;
    }
    if (r.lineIndex >= r.sequenceLines.size()) {
        requestTransition<NotPlaying>();
        return;
    }
    for (;;) {
        // A line whose script work came in since the last cycle was read
        // (and reported) then.
        if (!box().piece)
            sendPlayerStatus(r.lineIndex);
        if (!executeLine() || r.lineIndex >= r.sequenceLines.size())
            break;
    }
}

bool Playing::executeLine()
{
    Root::Box &r = Root::box();
    const QString line = r.sequenceLines.at(r.lineIndex).trimmed().toLower();

    if (line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))
        || line.startsWith(QLatin1String("//"))) {
        ++r.lineIndex;
        return true;
    }
    const int blank = line.indexOf(QLatin1Char(' '));
    const QString command = blank < 0 ? line : line.left(blank);
    const QString arguments = blank < 0 ? QString() : line.mid(blank + 1).trimmed();

    if (command == QLatin1String("send")) {
        const std::shared_ptr<Piece> piece = evaluated([arguments](ZorBabelFish &engine, Piece &out) {
            out.text = arguments;
            engine.resolveCanMacros(out.text);
        });
        if (!piece)
            return false;
        QByteArray record;
        // A line that is no frame is skipped.
        if (ZorBabelFish::fromCanStrToQbytearray(piece->text, record))
            canModule()->postIn(ZorModule::FromMaster, ZorMessage(KM_CAN_FRAME, KS_REQUEST, record));
        ++r.lineIndex;
        return true;
    }
    if (command == QLatin1String("wait")) {
        const std::shared_ptr<Piece> piece = evaluated([arguments](ZorBabelFish &engine, Piece &out) {
            out.text = arguments;
            engine.resolveCanMacros(out.text);
            const QStringList fields = out.text.split(QLatin1Char(','));
            out.number = fields.size() > 3 ? evaluateInt(engine, fields.at(3)) : 0;
        });
        if (!piece)
            return false;
        const QStringList fields = piece->text.split(QLatin1Char(','));
        // Wildcards: "?" one character, "*" any run, "[...]" one of a set.
        r.waitPattern = QRegularExpression(
            QRegularExpression::wildcardToRegularExpression(fields.mid(0, 3).join(QLatin1Char(','))),
            QRegularExpression::CaseInsensitiveOption);
        r.waitingForFrame = true;
        r.waitTime = piece->number;
        r.waitTimerRunning = r.waitTime > 0;
        if (r.waitTimerRunning)
            r.waitTimer.start();
        ++r.lineIndex;
        return false;
    }
    if (command == QLatin1String("delay")) {
        if (!r.waitTimerRunning) {
            const std::shared_ptr<Piece> piece = evaluated([arguments](ZorBabelFish &engine, Piece &out) {
                out.number = evaluateInt(engine, arguments);
            });
            if (!piece)
                return false;
            r.waitTime = piece->number;
            // A delay below 1 ms never ends: the player stays on this line.
            r.waitTimerRunning = r.waitTime >= 1;
            if (r.waitTimerRunning)
                r.waitTimer.start();
        } else if (r.waitTimer.elapsed() >= r.waitTime) {
            r.waitTimerRunning = false;
            ++r.lineIndex;
        }
        return false;
    }
    if (command == QLatin1String("do")) {
        r.found = false;
        r.loopStack.push_back(r.lineIndex);
        ++r.lineIndex;
        return false;
    }
    if (command == QLatin1String("loop")) {
        ++r.lineIndex;
        if (!r.loopStack.isEmpty()) {
            const int start = r.loopStack.takeLast();
            if (!(arguments == QLatin1String("until found") && r.found))
                r.lineIndex = start;
        }
        return false;
    }
    // A script statement; its result and errors are not used.
    if (!evaluated([line](ZorBabelFish &engine, Piece &) { engine.evaluateExpression(line); }))
        return false;
    ++r.lineIndex;
    return false;
}

// --- NotPaused / Paused ----------------------------------------------------------------

void NotPaused::entry()
{
    setStatus(ZorModCanInterface::StatusPlaying);
}

void NotPaused::cycle()
{
    if (!trafficCycle())
        playerStep();
}

void Paused::entry()
{
    setStatus(ZorModCanInterface::StatusPaused);
}

void Paused::cycle()
{
    trafficCycle();
}

} // namespace CanUsbStates
