#include "scalingevaluator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScriptEngine>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>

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

// One call in an engine of its own, thrown away afterwards.
ScalingEvaluator::Outcome runFormula(const QString &body, double x, double *value)
{
    // Only one expression ever runs, whoever asks.
    if (!ScalingEvaluator::check(body))
        return ScalingEvaluator::NoNumber;
    QScriptEngine engine;
    ++liveEngineCount;
    engine.setProcessEventsInterval(CheckIntervalMs);
    bool aborted = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        aborted = true;
        engine.abortEvaluation();
    });
    engine.globalObject().setProperty(QStringLiteral("__zorScalingX"), x);
    // Called from a script rather than through QScriptValue::call: only a
    // running script honours the abort.
    const QString script = functionScript(body) + QStringLiteral("(__zorScalingX)");
    QElapsedTimer clock;
    clock.start();
    limit.start(ScalingEvaluator::TimeLimitMs);
    const QScriptValue result = engine.evaluate(script);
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
        while (const std::shared_ptr<Job> job = m_owner->nextJob(this)) {
            // Asked outside the evaluator's mutex: it takes the asker's lock.
            if (!job->wanted || job->wanted())
                job->outcome = runFormula(job->body, job->x, &job->value);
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
    {
        std::lock_guard<std::mutex> lock(self.m_mutex);
        self.m_stopped = true;
        for (const auto &left : self.m_jobs)
            left->finished = true;
        self.m_jobs.clear();
        workers.swap(self.m_workers);
        self.m_work.notify_all();
        self.m_done.notify_all();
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
