#include "scalingevaluator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QScriptEngine>
#include <QScriptProgram>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

namespace {

// The engine is asked to look at its events this often while it runs a
// formula; the time-limit timer can only fire then.
const int CheckIntervalMs = 10;
// A thread whose call has run this long is held by it (its abort came and
// went unheeded): the calls that wait get another thread.
const int HeldMs = 2 * ScalingEvaluator::TimeLimitMs;
// At most this many threads, however many calls are held.
const int MaxThreads = 4;

std::atomic<int> liveEngineCount{0};

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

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

// The engine of a thread for formulas that assign nothing, with their
// functions.
struct SharedEngine
{
    QScriptEngine engine;
    QHash<QString, QScriptValue> functions;
    // Called from a script rather than through QScriptValue::call: only a
    // running script honours the abort.
    const QScriptProgram callProgram{QStringLiteral("__zorScaling(__zorScalingX)")};
    SharedEngine() { ++liveEngineCount; }
    ~SharedEngine() { --liveEngineCount; }
};

ScalingEvaluator::Outcome evaluateWithin(QScriptEngine &engine, const std::function<QScriptValue()> &run,
                                         double *value)
{
    engine.setProcessEventsInterval(CheckIntervalMs);
    bool aborted = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        aborted = true;
        engine.abortEvaluation();
    });
    QElapsedTimer clock;
    clock.start();
    limit.start(ScalingEvaluator::TimeLimitMs);
    const QScriptValue result = run();
    limit.stop();
    const bool tooLong = aborted || clock.elapsed() > ScalingEvaluator::TimeLimitMs;
    const bool failed = engine.hasUncaughtException();
    ScalingEvaluator::Outcome outcome = ScalingEvaluator::NoNumber;
    if (tooLong) {
        outcome = ScalingEvaluator::TooLong;
    } else if (!failed && result.isNumber() && std::isfinite(result.toNumber())) {
        outcome = ScalingEvaluator::Number;
        *value = result.toNumber();
    }
    engine.clearExceptions();
    return outcome;
}

// One call: in the thread's shared engine when the formula assigns nothing,
// else in an engine of its own, thrown away afterwards.
ScalingEvaluator::Outcome runFormula(const QString &body, double x, double *value,
                                     std::unique_ptr<SharedEngine> &shared)
{
    // Only one expression ever runs, whoever asks (a function kept was
    // checked when it was made).
    const bool keepsEngine = assignsNothing(body);
    if (keepsEngine && !shared)
        shared = std::make_unique<SharedEngine>();
    if (keepsEngine) {
        QScriptValue function = shared->functions.value(body);
        if (!function.isFunction()) {
            if (!ScalingEvaluator::check(body))
                return ScalingEvaluator::NoNumber;
            if (shared->functions.size() >= 1000)
                shared->functions.clear();
            function = shared->engine.evaluate(functionScript(body));
            shared->engine.clearExceptions();
            if (!function.isFunction())
                return ScalingEvaluator::NoNumber;
            shared->functions.insert(body, function);
        }
        QScriptValue global = shared->engine.globalObject();
        global.setProperty(QStringLiteral("__zorScaling"), function);
        global.setProperty(QStringLiteral("__zorScalingX"), x);
        return evaluateWithin(
            shared->engine, [&] { return shared->engine.evaluate(shared->callProgram); }, value);
    }
    if (!ScalingEvaluator::check(body))
        return ScalingEvaluator::NoNumber;
    QScriptEngine engine;
    ++liveEngineCount;
    engine.globalObject().setProperty(QStringLiteral("__zorScalingX"), x);
    const QString script = functionScript(body) + QStringLiteral("(__zorScalingX)");
    const ScalingEvaluator::Outcome outcome =
        evaluateWithin(engine, [&] { return engine.evaluate(script); }, value);
    --liveEngineCount;
    return outcome;
}

} // namespace

struct ScalingEvaluator::Job
{
    QString body;
    double x = 0;
    Done done;
    Wanted wanted;
    bool waits = false; // call(): the caller waits on m_done
    // Set by the worker, read under the evaluator's mutex once finished.
    Outcome outcome = NoNumber;
    double value = 0;
    bool finished = false;
};

class ScalingEvaluator::Worker : public QThread
{
public:
    explicit Worker(ScalingEvaluator *owner)
        : m_owner(owner)
    {
        setObjectName(QStringLiteral("ScalingEvaluator"));
    }

    // When the running call started (nowMs), -1 while idle; under the
    // evaluator's mutex.
    qint64 busySince = -1;

protected:
    void run() override
    {
        std::unique_ptr<SharedEngine> shared;
        while (const std::shared_ptr<Job> job = m_owner->nextJob(this)) {
            // Asked outside the evaluator's mutex: it takes the asker's lock.
            if (!job->wanted || job->wanted())
                job->outcome = runFormula(job->body, job->x, &job->value, shared);
            else
                job->done = Done();
            m_owner->finished(this, job);
        }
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

bool ScalingEvaluator::check(const QString &body, QString *error)
{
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
        *error = QCoreApplication::translate("ValueScaling", "no single expression: %1").arg(message);
    }
    return false;
}

ScalingEvaluator::Outcome ScalingEvaluator::call(const QString &body, double x, double *result)
{
    auto job = std::make_shared<Job>();
    job->body = body;
    job->x = x;
    job->waits = true;
    submit(job);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (result)
        *result = job->outcome == Number ? job->value : 0;
    return job->outcome;
}

bool ScalingEvaluator::callLater(const QString &body, double x, Done done, Wanted wanted)
{
    auto job = std::make_shared<Job>();
    job->body = body;
    job->x = x;
    job->done = std::move(done);
    job->wanted = std::move(wanted);
    return submit(job);
}

bool ScalingEvaluator::submit(const std::shared_ptr<Job> &job)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopped) {
        job->finished = true;
        return false;
    }
    if (!m_postRoutineAdded && QCoreApplication::instance()) {
        m_postRoutineAdded = true;
        qAddPostRoutine(&ScalingEvaluator::stopAtExit);
    }
    // A caller that waits goes before the calls that nobody waits for.
    if (job->waits)
        m_jobs.push_front(job);
    else
        m_jobs.push_back(job);
    if (m_workers.empty())
        startWorker();
    else
        startWorkerIfAllHeld();
    m_work.notify_one();
    if (!job->waits)
        return true;
    // Waiting, a caller also watches for threads held past the limit, so
    // that its call is not stuck behind them.
    while (!job->finished) {
        if (m_done.wait_for(lock, std::chrono::milliseconds(HeldMs)) == std::cv_status::timeout && !job->finished)
            startWorkerIfAllHeld();
    }
    return true;
}

void ScalingEvaluator::lookAfterHeldThreads()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    startWorkerIfAllHeld();
}

void ScalingEvaluator::startWorkerIfAllHeld()
{
    if (m_stopped || m_idle > 0 || m_jobs.empty() || int(m_workers.size()) >= MaxThreads)
        return;
    const qint64 now = nowMs();
    for (const Worker *w : m_workers) {
        if (w->busySince < 0 || now - w->busySince < HeldMs)
            return;
    }
    startWorker();
    m_work.notify_one();
}

void ScalingEvaluator::startWorker()
{
    auto *worker = new Worker(this);
    // Bound to no thread, so that any thread may delete it later.
    worker->moveToThread(nullptr);
    m_workers.push_back(worker);
    worker->start();
}

std::shared_ptr<ScalingEvaluator::Job> ScalingEvaluator::nextJob(Worker *worker)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    worker->busySince = -1;
    ++m_idle;
    m_work.wait(lock, [&] { return m_stopped || !m_jobs.empty(); });
    --m_idle;
    if (m_stopped)
        return nullptr;
    std::shared_ptr<Job> job = m_jobs.front();
    m_jobs.pop_front();
    worker->busySince = nowMs();
    return job;
}

void ScalingEvaluator::finished(Worker *, const std::shared_ptr<Job> &job)
{
    if (job->done)
        job->done(job->outcome, job->value);
    std::lock_guard<std::mutex> lock(m_mutex);
    job->finished = true;
    m_done.notify_all();
}

void ScalingEvaluator::stopAtExit()
{
    ScalingEvaluator &self = instance();
    std::vector<Worker *> workers;
    std::deque<std::shared_ptr<Job>> left;
    {
        std::lock_guard<std::mutex> lock(self.m_mutex);
        self.m_stopped = true;
        for (const auto &job : self.m_jobs)
            job->finished = true;
        left.swap(self.m_jobs);
        workers.swap(self.m_workers);
        self.m_work.notify_all();
        self.m_done.notify_all();
    }
    // Whoever waits for a result that will not come hears so.
    for (const auto &job : left) {
        if (job->done)
            job->done(NoNumber, 0);
    }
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

int ScalingEvaluator::liveEngines() const
{
    return liveEngineCount.load();
}

int ScalingEvaluator::threadCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_workers.size());
}
