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

// A sequence line as the player reads it: trimmed and in lower case, a
// comment, or a command (the text before the first blank) and its
// arguments.
struct Line
{
    bool comment = false;
    QString text;
    QString command;
    QString arguments;

    explicit Line(const QString &raw)
        : text(raw.trimmed().toLower())
    {
        comment = text.startsWith(QLatin1Char(';')) || text.startsWith(QLatin1Char('#'))
            || text.startsWith(QLatin1String("//"));
        const int blank = text.indexOf(QLatin1Char(' '));
        command = blank < 0 ? text : text.left(blank);
        arguments = blank < 0 ? QString() : text.mid(blank + 1).trimmed();
    }
};

} // namespace

// --- Playing ---------------------------------------------------------------------

Playing::Box::Box() = default;
Playing::Box::~Box() = default;

void Playing::entry()
{
    Root::Box &r = Root::box();
    Box &p = box();
    p.script.reset(new ZorPlayerScript(ZorScriptLimit::DefaultLimitMs));
    p.piece.reset();
    p.waitedLine = NoLine;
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
        p.pieceLines = 1;
        p.script->start([expression](ZorBabelFish &engine, const std::function<bool()> &) {
            engine.evaluateExpression(expression);
        });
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

bool Playing::pieceCovers(int line)
{
    const Box &p = box();
    return p.piece && line >= p.pieceLine && line < p.pieceLine + p.pieceLines;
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
    // The start statement's piece, or one of lines the player has moved
    // away from, is not used.
    if (p.pieceLine == StartLine || !pieceCovers(Root::box().lineIndex))
        p.piece.reset();
    return true;
}

std::shared_ptr<Playing::Piece> Playing::evaluated(const Work &work, int lines)
{
    Box &p = box();
    const int line = Root::box().lineIndex;
    // Taken for this line; let go with its last line.
    const auto take = [&p, line] {
        std::shared_ptr<Piece> piece = p.piece;
        if (line + 1 >= p.pieceLine + p.pieceLines)
            p.piece.reset();
        return piece;
    };
    // Done in an earlier cycle or for an earlier line of its run; one done
    // for lines the player has left (a send run whose last lines needed no
    // script) is not used.
    if (p.piece) {
        if (pieceCovers(line))
            return take();
        p.piece.reset();
    }
    const auto piece = std::make_shared<Piece>();
    piece->texts.resize(size_t(lines));
    p.piece = piece;
    p.pieceLine = line;
    p.pieceLines = lines;
    p.script->start([piece, work](ZorBabelFish &engine, const std::function<bool()> &next) {
        work(engine, next, *piece);
    });
    switch (p.script->wait(PieceWaitMs)) {
    case ZorPlayerScript::Done:
        return take();
    case ZorPlayerScript::Refused:
        refuse();
        return nullptr;
    default:
        // Runs on; the player looks again in its next cycle (the line was
        // read and reported now).
        p.waitedLine = line;
        return nullptr;
    }
}

bool Playing::sendText(const QString &arguments, QString *text)
{
    QString name;
    QString argument;
    int start = -1;
    int end = -1;
    // Without a value macro nothing of the script runs.
    if (!ZorBabelFish::findCanMacro(arguments, name, argument, start, end)) {
        *text = arguments;
        return true;
    }
    Root::Box &r = Root::box();
    // The run of send lines from here, with the comments between them.
    QStringList run;
    if (!pieceCovers(r.lineIndex)) {
        for (int i = r.lineIndex; i < r.sequenceLines.size() && run.size() < MaxSendRun; ++i) {
            const Line next(r.sequenceLines.at(i));
            if (!next.comment && next.command != QLatin1String("send"))
                break;
            run << (next.comment ? QString() : next.arguments);
        }
    }
    const std::shared_ptr<Piece> piece = evaluated(
        [run](ZorBabelFish &engine, const std::function<bool()> &next, Piece &out) {
            for (int k = 0; k < run.size(); ++k) {
                QString resolved = run.at(k);
                engine.resolveCanMacros(resolved);
                // A line whose macros passed the limit is not resolved.
                if (!next())
                    return;
                out.texts[size_t(k)] = resolved;
                out.resolved.store(k + 1);
            }
        },
        run.size());
    if (!piece)
        return false;
    *text = piece->texts.at(size_t(r.lineIndex - box().pieceLine));
    return true;
}

void Playing::refuse()
{
    Box &p = box();
    const int resolved = p.piece->resolved.load();
    const QString what =
        p.pieceLine == StartLine ? tr("its start statement") : tr("line %1").arg(p.pieceLine + resolved + 1);
    setStatusText(tr("Send sequence %1 stopped: %2 %3")
                      .arg(Root::box().sequenceNumber)
                      .arg(what, p.script->refusal()));
    // The send lines of its run before it go as they would have.
    for (int k = 0; k < resolved; ++k)
        postFrame(p.piece->texts.at(size_t(k)));
    requestTransition<NotPlaying>();
}

void Playing::postFrame(const QString &text)
{
    QByteArray record;
    // A line that is no frame is skipped.
    if (ZorBabelFish::fromCanStrToQbytearray(text, record))
        canModule()->postIn(ZorModule::FromMaster, ZorMessage(KM_CAN_FRAME, KS_REQUEST, record));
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
    Box &p = box();
    for (;;) {
        // A line whose script work came in since the last cycle was read
        // (and reported) then.
        if (r.lineIndex != p.waitedLine)
            sendPlayerStatus(r.lineIndex);
        p.waitedLine = NoLine;
        if (!executeLine() || r.lineIndex >= r.sequenceLines.size())
            break;
    }
}

bool Playing::executeLine()
{
    Root::Box &r = Root::box();
    const Line read(r.sequenceLines.at(r.lineIndex));
    const QString &line = read.text;
    const QString &command = read.command;
    const QString &arguments = read.arguments;

    if (read.comment) {
        ++r.lineIndex;
        return true;
    }
    if (command == QLatin1String("send")) {
        QString text;
        if (!sendText(arguments, &text))
            return false;
        postFrame(text);
        ++r.lineIndex;
        return true;
    }
    if (command == QLatin1String("wait")) {
        const std::shared_ptr<Piece> piece =
            evaluated([arguments](ZorBabelFish &engine, const std::function<bool()> &, Piece &out) {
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
            const std::shared_ptr<Piece> piece =
                evaluated([arguments](ZorBabelFish &engine, const std::function<bool()> &, Piece &out) {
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
    if (!evaluated([line](ZorBabelFish &engine, const std::function<bool()> &, Piece &) {
            engine.evaluateExpression(line);
        }))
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
