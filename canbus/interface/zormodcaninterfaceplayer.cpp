#include "zormodcaninterfaceplayer.h"

#include "zorbabelfish.h"
#include "zormodcaninterface.h"
#include "zorplayerscript.h"
#include "zorscriptlimit.h"

#include <QScriptValue>
#include <limits>

namespace CanUsbStates {

namespace {

int evaluateInt(ZorBabelFish &engine, const QString &expression)
{
    const QScriptValue value = engine.evaluateExpression(expression);
    return value.isNumber() ? value.toInt32() : 0;
}

// A decimal integer as the script reads it (no leading zero, within 32
// bits): no script needs to run for it.
bool plainInteger(const QString &text, int *value)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(0|[1-9][0-9]{0,9})$"));
    const QString t = text.trimmed();
    if (!decimal.match(t).hasMatch())
        return false;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    *value = int(v);
    return true;
}

bool hasMacro(const QString &text)
{
    QString name;
    QString argument;
    int start = -1;
    int end = -1;
    return ZorBabelFish::findCanMacro(text, name, argument, start, end);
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
    bool is(const char *word) const { return !comment && command == QLatin1String(word); }
    QString waitTime() const { return arguments.section(QLatin1Char(','), 3, 3); }
    bool hasWaitTime() const { return arguments.count(QLatin1Char(',')) >= 3; }

    // True when reading it runs user code: macros, an expression where a
    // number stands, a statement.
    bool needsScript() const
    {
        int number = 0;
        if (comment || is("do") || is("loop") || text.isEmpty())
            return false;
        if (is("send"))
            return hasMacro(arguments);
        if (is("wait"))
            return hasMacro(arguments) || (hasWaitTime() && !plainInteger(waitTime(), &number));
        if (is("delay"))
            return !plainInteger(arguments, &number);
        return true;
    }
    // Its number read without the script (needsScript() false).
    int plainNumber() const
    {
        int number = 0;
        if (is("wait") && hasWaitTime())
            plainInteger(waitTime(), &number);
        else if (is("delay"))
            plainInteger(arguments, &number);
        return number;
    }
    // Its text and number by the script, in the script's thread.
    void resolve(ZorBabelFish &engine, QString *resolved, int *number) const
    {
        *resolved = arguments;
        *number = 0;
        if (is("send")) {
            engine.resolveCanMacros(*resolved);
        } else if (is("wait")) {
            engine.resolveCanMacros(*resolved);
            const QStringList fields = resolved->split(QLatin1Char(','));
            *number = fields.size() > 3 ? evaluateInt(engine, fields.at(3)) : 0;
        } else if (is("delay")) {
            *number = evaluateInt(engine, arguments);
        } else if (!comment) {
            // A statement; its result and errors are not used.
            engine.evaluateExpression(text);
        }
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
        p.pieceLines = 0;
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

bool Playing::resolveLine(QString *text, int *number)
{
    Root::Box &r = Root::box();
    Box &p = box();
    const int line = r.lineIndex;
    // Taken for this line; let go with the last line of its unit.
    const auto take = [&] {
        const size_t k = size_t(line - p.pieceLine);
        *text = p.piece->texts.at(k);
        *number = p.piece->numbers.at(k);
        if (line + 1 >= p.pieceLine + p.pieceLines)
            p.piece.reset();
        return true;
    };
    // Done in an earlier cycle or for an earlier line of its unit.
    if (pieceCovers(line))
        return take();
    p.piece.reset();

    // The unit from here: a run of send lines (comments between them) and
    // the wait that follows it, or this line alone.
    std::vector<Line> unit{Line(r.sequenceLines.at(line))};
    if (unit.front().is("send")) {
        for (int i = line + 1; i < r.sequenceLines.size() && int(unit.size()) < MaxUnitLines; ++i) {
            Line next(r.sequenceLines.at(i));
            const bool send = next.comment || next.is("send");
            if (send || next.is("wait"))
                unit.push_back(std::move(next));
            if (!send)
                break;
        }
    }
    bool script = false;
    for (const Line &l : unit)
        script = script || l.needsScript();
    if (!script) {
        *text = unit.front().arguments;
        *number = unit.front().plainNumber();
        return true;
    }

    const auto piece = std::make_shared<Piece>();
    piece->texts.resize(unit.size());
    piece->numbers.resize(unit.size());
    for (const Line &l : unit)
        piece->sends.push_back(l.is("send"));
    p.piece = piece;
    p.pieceLine = line;
    p.pieceLines = int(unit.size());
    p.script->start([piece, unit](ZorBabelFish &engine, const std::function<bool()> &next) {
        for (size_t k = 0; k < unit.size(); ++k) {
            QString resolved;
            int value = 0;
            unit[k].resolve(engine, &resolved, &value);
            // A line whose script passed the limit is not resolved.
            if (!next())
                return;
            piece->texts[k] = resolved;
            piece->numbers[k] = value;
            piece->resolved.store(int(k) + 1);
        }
    });
    switch (p.script->wait(PieceWaitMs)) {
    case ZorPlayerScript::Done:
        return take();
    case ZorPlayerScript::Refused:
        refuse();
        return false;
    default:
        // Runs on; the player looks again in its next cycle (the line was
        // read and reported now).
        p.waitedLine = line;
        return false;
    }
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
    // The send lines of its unit before it go as they would have.
    for (int k = 0; k < resolved; ++k) {
        if (p.piece->sends.at(size_t(k)))
            postFrame(p.piece->texts.at(size_t(k)));
    }
    requestTransition<NotPlaying>();
}

void Playing::postFrame(const QString &text)
{
    QByteArray record;
    // A line that is no frame is skipped.
    if (ZorBabelFish::fromCanStrToQbytearray(text, record))
        postOwnFrame(record);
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
    const QString &command = read.command;
    QString text;
    int number = 0;

    if (read.comment) {
        ++r.lineIndex;
        return true;
    }
    if (command == QLatin1String("send")) {
        if (!resolveLine(&text, &number))
            return false;
        postFrame(text);
        ++r.lineIndex;
        return true;
    }
    if (command == QLatin1String("wait")) {
        if (!resolveLine(&text, &number))
            return false;
        const QStringList fields = text.split(QLatin1Char(','));
        // Wildcards: "?" one character, "*" any run, "[...]" one of a set.
        r.waitPattern = QRegularExpression(
            QRegularExpression::wildcardToRegularExpression(fields.mid(0, 3).join(QLatin1Char(','))),
            QRegularExpression::CaseInsensitiveOption);
        r.waitingForFrame = true;
        r.waitTime = number;
        r.waitTimerRunning = r.waitTime > 0;
        if (r.waitTimerRunning)
            r.waitTimer.start();
        ++r.lineIndex;
        return false;
    }
    if (command == QLatin1String("delay")) {
        if (!r.waitTimerRunning) {
            if (!resolveLine(&text, &number))
                return false;
            r.waitTime = number;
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
            if (!(read.arguments == QLatin1String("until found") && r.found))
                r.lineIndex = start;
        }
        return false;
    }
    // A script statement (the empty line too); its result is not used.
    if (!resolveLine(&text, &number))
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
