#include "scalingevaluator.h"

#include "zorscriptlimit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QScriptEngine>
#include <QScriptProgram>
#include <QSet>
#include <QThread>
#include <QThreadStorage>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

namespace {

// A worker runs one formula's calls for about this long before the other
// formulas that wait get their turn.
const int SliceMs = 20;
// At most this many threads in all, held ones included.
const int MaxAllThreads = 2 * ScalingEvaluator::MaxThreads;
// Formulas remembered as refused for running too long.
const int MaxRefusedKept = 1000;
// Functions kept by an engine of simple formulas before it starts over.
const int MaxKeptFunctions = 1000;

std::atomic<int> liveEngineCount{0};
std::atomic<int> limitMs{ScalingEvaluator::TimeLimitMs};

QString functionScript(const QString &body)
{
    // The line break keeps a trailing "//" comment from eating the rest.
    return QStringLiteral("(function(x) { return %1\n; })").arg(body);
}

// True when the body can change nothing that outlives its call: it is made
// of numbers, x, true, false, the functions and constants of Math (random
// aside) and operators that assign nothing. Such a formula may share an
// engine with others; any other text gets an engine of its own per call.
bool assignsNothing(const QString &body)
{
    static const QSet<QString> mathNames = {
        QStringLiteral("abs"),  QStringLiteral("acos"),  QStringLiteral("asin"),  QStringLiteral("atan"),
        QStringLiteral("atan2"), QStringLiteral("ceil"), QStringLiteral("cos"),   QStringLiteral("exp"),
        QStringLiteral("floor"), QStringLiteral("log"),  QStringLiteral("max"),   QStringLiteral("min"),
        QStringLiteral("pow"),  QStringLiteral("round"), QStringLiteral("sin"),   QStringLiteral("sqrt"),
        QStringLiteral("tan"),  QStringLiteral("E"),     QStringLiteral("LN2"),   QStringLiteral("LN10"),
        QStringLiteral("LOG2E"), QStringLiteral("LOG10E"), QStringLiteral("PI"),  QStringLiteral("SQRT1_2"),
        QStringLiteral("SQRT2")};
    // "++" and "--" assign; "=" alone or after another operator too.
    if (body.contains(QLatin1String("++")) || body.contains(QLatin1String("--")))
        return false;
    const int n = body.size();
    auto isIdentStart = [](QChar c) { return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('$'); };
    auto isIdentPart = [&](QChar c) { return isIdentStart(c) || c.isDigit(); };
    int i = 0;
    while (i < n) {
        const QChar c = body.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && body.at(i + 1).isDigit())) {
            // A number: 0x and hex digits, or digits, a point, digits and an
            // exponent. Nothing may follow it directly: "1..constructor"
            // would reach the built-ins.
            auto digits = [&](bool hex) {
                while (i < n && (body.at(i).isDigit()
                                 || (hex && QStringLiteral("abcdefABCDEF").contains(body.at(i)))))
                    ++i;
            };
            if (c == QLatin1Char('0') && i + 1 < n && (body.at(i + 1) == QLatin1Char('x') || body.at(i + 1) == QLatin1Char('X'))) {
                i += 2;
                digits(true);
            } else {
                digits(false);
                if (i < n && body.at(i) == QLatin1Char('.')) {
                    ++i;
                    digits(false);
                }
                if (i < n && (body.at(i) == QLatin1Char('e') || body.at(i) == QLatin1Char('E'))) {
                    ++i;
                    if (i < n && (body.at(i) == QLatin1Char('+') || body.at(i) == QLatin1Char('-')))
                        ++i;
                    digits(false);
                }
            }
            if (i < n && (isIdentPart(body.at(i)) || body.at(i) == QLatin1Char('.')))
                return false;
        } else if (isIdentStart(c)) {
            int end = i;
            while (end < n && isIdentPart(body.at(end)))
                ++end;
            const QStringRef name = body.midRef(i, end - i);
            i = end;
            if (name == QLatin1String("x") || name == QLatin1String("true") || name == QLatin1String("false"))
                continue;
            if (name != QLatin1String("Math"))
                return false;
            while (i < n && body.at(i).isSpace())
                ++i;
            if (i >= n || body.at(i) != QLatin1Char('.'))
                return false;
            ++i;
            while (i < n && body.at(i).isSpace())
                ++i;
            end = i;
            while (end < n && isIdentPart(body.at(end)))
                ++end;
            if (!mathNames.contains(body.mid(i, end - i)))
                return false;
            i = end;
        } else if (QStringLiteral("+-*/%<>!~&|^?:(),").contains(c)) {
            ++i;
        } else if (c == QLatin1Char('=')) {
            // Only as part of ==, ===, !=, !==, <=, >=.
            const QChar before = i > 0 ? body.at(i - 1) : QChar();
            const bool compares = before == QLatin1Char('=') || before == QLatin1Char('!') || before == QLatin1Char('<')
                || before == QLatin1Char('>') || (i + 1 < n && body.at(i + 1) == QLatin1Char('='));
            if (!compares)
                return false;
            // "<<=", ">>=", ">>>=" assign.
            if ((before == QLatin1Char('<') || before == QLatin1Char('>')) && i >= 2 && body.at(i - 2) == before)
                return false;
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

namespace {
QString describe(const QScriptValue &value);
}

// An engine kept by a thread for formulas that assign nothing, with their
// functions.
struct ScalingEngine
{
    QScriptEngine engine;
    QHash<QString, QScriptValue> functions;
    // Called from a script rather than through QScriptValue::call: only a
    // running script honours the abort.
    const QScriptProgram callProgram{QStringLiteral("__zorScaling(__zorScalingX)")};
    ScalingEngine() { ++liveEngineCount; }
    ~ScalingEngine() { --liveEngineCount; }

    // The function of a checked body, made on first use; invalid when the
    // body is no expression.
    QScriptValue function(const QString &body, QString *error)
    {
        QScriptValue function = functions.value(body);
        if (function.isFunction())
            return function;
        if (!ScalingEvaluator::check(body, error))
            return QScriptValue();
        if (functions.size() >= MaxKeptFunctions)
            functions.clear();
        function = engine.evaluate(functionScript(body));
        if (!function.isFunction()) {
            // The parser's check lets a few texts through that do not
            // compile: "0x", a hexadecimal number without digits.
            if (error)
                *error = QCoreApplication::translate("ValueScaling", "no single expression: %1")
                             .arg(describe(engine.uncaughtException()));
            engine.clearExceptions();
            return QScriptValue();
        }
        engine.clearExceptions();
        functions.insert(body, function);
        return function;
    }
};

namespace {

QString shortened(const QString &text)
{
    const int longest = 40;
    return text.size() <= longest ? text : text.left(longest) + QChar(0x2026);
}

// A property of an object (or of its prototypes) that holds a text, read
// without running any code of the formula: a getter is never called.
QString plainTextProperty(QScriptValue object, const QString &name)
{
    for (int depth = 0; depth < 8 && object.isObject(); ++depth) {
        const QScriptValue::PropertyFlags flags = object.propertyFlags(name, QScriptValue::ResolveLocal);
        if (flags & (QScriptValue::PropertyGetter | QScriptValue::PropertySetter))
            return QString();
        const QScriptValue value = object.property(name, QScriptValue::ResolveLocal);
        if (value.isValid())
            return value.isString() ? value.toString() : QString();
        object = object.prototype();
    }
    return QString();
}

// What a formula gave (or threw) instead of a finite number, told without
// calling into the value: an object's own toString or getters could run
// for ever outside the time limit.
QString describe(const QScriptValue &value)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("ValueScaling", text); };
    if (!value.isValid() || value.isUndefined())
        return QStringLiteral("undefined");
    if (value.isNull())
        return QStringLiteral("null");
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isNumber()) {
        const double d = value.toNumber();
        if (std::isnan(d))
            return QStringLiteral("NaN");
        if (std::isinf(d))
            return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
        return QString::number(d, 'g', 6);
    }
    if (value.isString())
        return tr("the text '%1'").arg(shortened(value.toString()));
    if (value.isError()) {
        const QString name = plainTextProperty(value, QStringLiteral("name"));
        const QString message = plainTextProperty(value, QStringLiteral("message"));
        QString text = name.isEmpty() ? tr("an error") : shortened(name);
        if (!message.isEmpty())
            text += QStringLiteral(": ") + shortened(message);
        return text;
    }
    if (value.isFunction())
        return tr("a function");
    if (value.isArray())
        return tr("an array");
    return tr("an object");
}

ScalingEvaluator::Outcome outcomeOf(QScriptEngine &engine, const QScriptValue &result, double *value,
                                    QString *why)
{
    const bool failed = engine.hasUncaughtException();
    if (!failed && result.isNumber() && std::isfinite(result.toNumber())) {
        engine.clearExceptions();
        *value = result.toNumber();
        return ScalingEvaluator::Number;
    }
    if (why) {
        *why = failed ? QCoreApplication::translate("ValueScaling", "the formula throws %1")
                            .arg(describe(engine.uncaughtException()))
                      : QCoreApplication::translate("ValueScaling", "the formula gives %1").arg(describe(result));
    }
    engine.clearExceptions();
    return ScalingEvaluator::NoNumber;
}

// starting is told just before the formula runs: making its engine and
// function is not the formula's time. It gets the limit, whose clock a
// watcher reads while the call runs. The call is aborted past the hard
// limit (TooLong); overran tells whether it computed past the time limit.
ScalingEvaluator::Outcome evaluateWithin(QScriptEngine &engine, const std::function<QScriptValue()> &run,
                                         double *value, QString *why, bool *overran,
                                         const std::function<void(const ZorScriptLimit &)> &starting)
{
    ZorScriptLimit limit(ScalingEvaluator::hardLimitMs());
    starting(limit);
    const QScriptValue result = limit.evaluate(engine, run);
    const bool tooLong = limit.passed();
    *overran = ZorScriptLimit::isPast(limit.clock(), limit.startNs(), ScalingEvaluator::timeLimitMs());
    const ScalingEvaluator::Outcome outcome = outcomeOf(engine, result, value, tooLong ? nullptr : why);
    return tooLong ? ScalingEvaluator::TooLong : outcome;
}

// One call in a worker: in the thread's kept engine when the formula
// assigns nothing, else in an engine of its own, thrown away afterwards.
ScalingEvaluator::Outcome runFormula(const QString &body, double x, double *value, QString *why, bool *overran,
                                     std::unique_ptr<ScalingEngine> &shared,
                                     const std::function<void(const ZorScriptLimit &)> &starting)
{
    *overran = false;
    // Only one expression ever runs, whoever asks (a function kept was
    // checked when it was made).
    if (assignsNothing(body)) {
        if (!shared)
            shared = std::make_unique<ScalingEngine>();
        const QScriptValue function = shared->function(body, nullptr);
        if (!function.isFunction()) {
            *why = QCoreApplication::translate("ValueScaling", "the formula is no single expression");
            return ScalingEvaluator::NoNumber;
        }
        QScriptValue global = shared->engine.globalObject();
        global.setProperty(QStringLiteral("__zorScaling"), function);
        global.setProperty(QStringLiteral("__zorScalingX"), x);
        return evaluateWithin(
            shared->engine, [&] { return shared->engine.evaluate(shared->callProgram); }, value, why, overran,
            starting);
    }
    if (!ScalingEvaluator::check(body, why))
        return ScalingEvaluator::NoNumber;
    QScriptEngine engine;
    ++liveEngineCount;
    engine.globalObject().setProperty(QStringLiteral("__zorScalingX"), x);
    const QString script = functionScript(body) + QStringLiteral("(__zorScalingX)");
    const ScalingEvaluator::Outcome outcome =
        evaluateWithin(engine, [&] { return engine.evaluate(script); }, value, why, overran, starting);
    --liveEngineCount;
    return outcome;
}

} // namespace

class ScalingEvaluator::Worker : public QThread
{
public:
    explicit Worker(ScalingEvaluator *owner)
        : m_owner(owner)
    {
        setObjectName(QStringLiteral("ScalingEvaluator"));
    }

    // Under the evaluator's mutex: the batch whose call runs now, the
    // thread's computing-time clock and its reading when the call started,
    // and whether the watcher has reported it past the limit.
    std::shared_ptr<Batch> batch;
    ZorThreadCpuClock clock;
    qint64 callStartNs = 0;
    bool calling = false;
    bool held = false;

protected:
    void run() override
    {
        // Ends with the thread, before its last look at the shared state.
        std::unique_ptr<ScalingEngine> engine;
        while (const std::shared_ptr<Batch> next = m_owner->take(this))
            m_owner->work(this, next, engine);
    }

private:
    ScalingEvaluator *m_owner;
};

ScalingEvaluator &ScalingEvaluator::instance()
{
    // Never destroyed: a thread held by a built-in call at exit may still
    // come back to it.
    static ScalingEvaluator *evaluator = new ScalingEvaluator;
    return *evaluator;
}

QString ScalingEvaluator::screen(const QString &body)
{
    if (body.size() > MaxFormulaLength)
        return QCoreApplication::translate("ValueScaling", "the formula is longer than %1 characters")
            .arg(MaxFormulaLength);
    // Brackets of every kind, also inside quotes: a text of that sort is no
    // scaling anyway.
    int depth = 0;
    for (const QChar c : body) {
        if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{')) {
            if (++depth > MaxNesting)
                return QCoreApplication::translate("ValueScaling", "brackets nested deeper than %1")
                    .arg(MaxNesting);
        } else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
            depth = qMax(0, depth - 1);
        }
    }
    return QString();
}

bool ScalingEvaluator::isSimple(const QString &body)
{
    return body.size() <= SimpleFormulaLength && screen(body).isEmpty() && assignsNothing(body);
}

bool ScalingEvaluator::check(const QString &body, QString *error)
{
    const QString refused = screen(body);
    if (!refused.isEmpty()) {
        if (error)
            *error = refused;
        return false;
    }
    // One expression and nothing else: the parser alone decides, so that a
    // text that would close the function around it is refused before any
    // of it runs.
    const QScriptSyntaxCheckResult alone = QScriptEngine::checkSyntax(QLatin1Char('(') + body + QStringLiteral("\n)"));
    const QScriptSyntaxCheckResult whole = QScriptEngine::checkSyntax(functionScript(body));
    if (alone.state() == QScriptSyntaxCheckResult::Valid && whole.state() == QScriptSyntaxCheckResult::Valid)
        return true;
    if (error) {
        const QString message =
            alone.state() != QScriptSyntaxCheckResult::Valid ? alone.errorMessage() : whole.errorMessage();
        *error = message.isEmpty() ? QCoreApplication::translate("ValueScaling", "no single expression")
                                   : QCoreApplication::translate("ValueScaling", "no single expression: %1").arg(message);
    }
    return false;
}

ScalingEvaluator::Outcome ScalingEvaluator::evaluateSimple(const QString &body, double x, double *value,
                                                           QString *error, QString *why)
{
    // One engine per calling thread, kept until the thread ends. A simple
    // formula has no loop and no function of its own, so a call costs
    // little and needs no time limit; the engine never looks at events.
    static QThreadStorage<ScalingEngine *> engines;
    if (!engines.hasLocalData())
        engines.setLocalData(new ScalingEngine);
    ScalingEngine &shared = *engines.localData();
    if (error)
        error->clear();
    if (!isSimple(body))
        return NoNumber;
    QScriptValue function = shared.function(body, error);
    if (!function.isFunction())
        return NoNumber;
    const QScriptValue result = function.call(QScriptValue(), QScriptValueList() << x);
    return outcomeOf(shared.engine, result, value, why);
}

bool ScalingEvaluator::submit(const std::shared_ptr<Batch> &batch, const QString &body)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopped)
        return false;
    const auto refused = m_refused.find(body);
    if (refused != m_refused.end()) {
        // Ran too long before: it would again.
        const QString why = refused->second;
        lock.unlock();
        batch->overran(why);
        return true;
    }
    if (!m_postRoutineAdded && QCoreApplication::instance()) {
        m_postRoutineAdded = true;
        qAddPostRoutine(&ScalingEvaluator::stopAtExit);
    }
    if (batch->m_queued) {
        batch->m_again = true;
        return true;
    }
    batch->m_body = body;
    batch->m_queued = true;
    batch->m_again = false;
    m_queue.push_back(batch);
    startWorkerIfNeeded();
    m_work.notify_all();
    return true;
}

void ScalingEvaluator::setPaused(bool paused)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paused = paused;
    if (!paused) {
        startWorkerIfNeeded();
        m_work.notify_all();
    }
}

void ScalingEvaluator::startWorkerIfNeeded()
{
    if (m_stopped || m_paused || m_idle > 0 || m_queue.empty() || int(m_workers.size()) >= MaxAllThreads)
        return;
    int free = 0;
    for (const Worker *w : m_workers)
        free += w->held ? 0 : 1;
    // One core is left to the thread that shows the results.
    if (free >= qBound(1, QThread::idealThreadCount() - 1, int(MaxThreads)))
        return;
    if (!m_watcher.joinable())
        m_watcher = std::thread([this] { watch(); });
    auto *worker = new Worker(this);
    // Bound to no thread, so that any thread may delete it later.
    worker->moveToThread(nullptr);
    m_workers.push_back(worker);
    // Below the window's thread where the system honours it.
    worker->start(QThread::LowPriority);
}

std::shared_ptr<ScalingEvaluator::Batch> ScalingEvaluator::take(Worker *worker)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    worker->batch.reset();
    worker->held = false;
    ++m_idle;
    for (;;) {
        if (m_stopped) {
            --m_idle;
            return nullptr;
        }
        if (!m_paused) {
            // The calls of one formula run one at a time, whoever asks.
            for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
                // A formula refused meanwhile is let go without a call.
                if (m_running.count((*it)->m_body) && !m_refused.count((*it)->m_body))
                    continue;
                std::shared_ptr<Batch> batch = *it;
                m_queue.erase(it);
                batch->m_holdsBody = m_running.insert(batch->m_body).second;
                worker->batch = batch;
                --m_idle;
                return batch;
            }
        }
        m_work.wait(lock);
    }
}

void ScalingEvaluator::work(Worker *worker, const std::shared_ptr<Batch> &batch,
                            std::unique_ptr<ScalingEngine> &engine)
{
    const QString body = batch->m_body; // fixed while queued
    if (batch->needsCheck()) {
        QString error;
        bool ok = check(body, &error);
        if (ok && assignsNothing(body)) {
            // Compiled in the engine that runs it: a text the parser's
            // check lets through may still not compile.
            if (!engine)
                engine = std::make_unique<ScalingEngine>();
            ok = engine->function(body, &error).isFunction();
        }
        batch->checked(ok, error);
    }
    QString refusal;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto refused = m_refused.find(body);
        if (refused != m_refused.end())
            refusal = refused->second;
    }
    if (!refusal.isEmpty()) {
        // Ran too long for another record: it would again.
        batch->overran(refusal);
        release(batch, false);
        return;
    }
    QElapsedTimer slice;
    slice.start();
    bool more = false;
    double x = 0;
    // The watcher times the call from the moment the formula runs, on the
    // clock of the worker's thread.
    const auto starting = [&](const ZorScriptLimit &limit) {
        std::lock_guard<std::mutex> lock(m_mutex);
        worker->clock = limit.clock();
        worker->callStartNs = limit.startNs();
        worker->calling = true;
        m_watch.notify_all();
    };
    while (batch->next(&x)) {
        double value = 0;
        QString why;
        bool overran = false;
        Outcome outcome = runFormula(body, x, &value, &why, &overran, engine, starting);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            worker->calling = false;
            const bool reported = worker->held;
            worker->held = false;
            if (outcome == TooLong) {
                why = ranPastHardLimit();
                m_overruns.erase(body);
            } else if (!overran) {
                m_overruns.erase(body);
            } else {
                if (!m_overruns.count(body) && int(m_overruns.size()) >= MaxRefusedKept)
                    m_overruns.clear();
                if (++m_overruns[body] >= RefusedAfterOverruns) {
                    // Not a stretch of the clock: it needs that long.
                    m_overruns.erase(body);
                    outcome = TooLong;
                    why = QCoreApplication::translate("ValueScaling", "the formula %1 in %2 calls in a row")
                              .arg(ZorScriptLimit::ranTooLong(timeLimitMs()))
                              .arg(RefusedAfterOverruns);
                }
            }
            if (outcome == TooLong && !reported)
                refuseLocked(body, why);
        }
        batch->done(x, outcome, value, why);
        if (outcome == TooLong)
            break;
        if (slice.elapsed() >= SliceMs) {
            more = true;
            break;
        }
    }
    release(batch, more);
}

void ScalingEvaluator::release(const std::shared_ptr<Batch> &batch, bool more)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (batch->m_holdsBody)
        m_running.erase(batch->m_body);
    batch->m_holdsBody = false;
    if (more || batch->m_again) {
        batch->m_again = false;
        m_queue.push_back(batch);
    } else {
        batch->m_queued = false;
    }
    m_work.notify_all();
}

void ScalingEvaluator::watch()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopped) {
        const qint64 limitNs = qint64(hardLimitMs()) * 1000000;
        qint64 sleepNs = -1; // none running: until told
        std::vector<std::shared_ptr<Batch>> overran;
        for (Worker *w : m_workers) {
            if (!w->calling || w->held)
                continue;
            const qint64 now = w->clock.nsecs();
            const qint64 spent = now < 0 ? 0 : now - w->callStartNs;
            if (spent <= limitNs) {
                // A thread computes no faster than the wall's time passes:
                // its limit comes no sooner than this.
                const qint64 left = limitNs - spent + 1000000;
                sleepNs = sleepNs < 0 ? left : std::min(sleepNs, left);
                continue;
            }
            // Past the hard limit: its formula is refused now, not when
            // (if ever) the call comes back, and another thread serves the
            // other formulas meanwhile.
            w->held = true;
            refuseLocked(w->batch->m_body, ranPastHardLimit());
            overran.push_back(w->batch);
        }
        if (!overran.empty()) {
            startWorkerIfNeeded();
            const QString why = ranPastHardLimit();
            lock.unlock();
            for (const auto &batch : overran)
                batch->overran(why);
            lock.lock();
            continue;
        }
        if (sleepNs < 0)
            m_watch.wait(lock);
        else
            m_watch.wait_for(lock, std::chrono::nanoseconds(sleepNs));
    }
}

void ScalingEvaluator::stopAtExit()
{
    ScalingEvaluator &self = instance();
    std::vector<Worker *> workers;
    std::deque<std::shared_ptr<Batch>> left;
    {
        std::lock_guard<std::mutex> lock(self.m_mutex);
        self.m_stopped = true;
        left.swap(self.m_queue);
        workers.swap(self.m_workers);
        self.m_work.notify_all();
        self.m_watch.notify_all();
    }
    if (self.m_watcher.joinable())
        self.m_watcher.join();
    // Whoever waits for a result that will not come hears so.
    for (const auto &batch : left)
        batch->dropped();
    for (Worker *worker : workers) {
        // A thread held by a built-in call is left to the end of the process.
        if (!worker->wait(2000))
            continue;
        // The thread's last touches of the shared state were under the
        // mutex; taking it here puts them before the delete for
        // ThreadSanitizer, which cannot see QThread::wait.
        { std::lock_guard<std::mutex> lock(self.m_mutex); }
        delete worker;
    }
}

int ScalingEvaluator::timeLimitMs()
{
    return limitMs.load();
}

int ScalingEvaluator::hardLimitMs()
{
    return timeLimitMs() * HardLimitFactor;
}

QString ScalingEvaluator::ranPastHardLimit()
{
    return QCoreApplication::translate("ValueScaling", "the formula %1")
        .arg(ZorScriptLimit::ranTooLong(hardLimitMs()));
}

void ScalingEvaluator::refuseLocked(const QString &body, const QString &why)
{
    if (int(m_refused.size()) >= MaxRefusedKept)
        m_refused.clear();
    m_refused[body] = why;
}

void ScalingEvaluator::setTimeLimitMs(int ms)
{
    limitMs.store(ms);
}

int ScalingEvaluator::liveEngines() const
{
    return liveEngineCount.load();
}

int ScalingEvaluator::threadCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_workers.size());
}

int ScalingEvaluator::heldThreads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int held = 0;
    for (const Worker *w : m_workers)
        held += w->calling && w->held ? 1 : 0;
    return held;
}
