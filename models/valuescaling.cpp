#include "valuescaling.h"

#include "scalingevaluator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// A thread other than the application's own may have no event loop that
// turns: its pass ends after this long.
const int PassWithoutLoopMs = 200;

// The calling thread's budget for formulas in the current pass of its event
// loop, shared by every record: simple formulas worked out at once and
// waits for results both draw on it.
struct PassBudget
{
    bool open = false;
    qint64 spentNs = 0;
    int waits = 0;
    QElapsedTimer started;
};
thread_local PassBudget pass;
thread_local int waitsOnThread = 0;

PassBudget &currentPass()
{
    QCoreApplication *app = QCoreApplication::instance();
    const bool appThread = app && QThread::currentThread() == app->thread();
    if (pass.open && (appThread || pass.started.elapsed() < PassWithoutLoopMs))
        return pass;
    pass.open = true;
    pass.spentNs = 0;
    pass.waits = 0;
    pass.started.start();
    // Runs once the event loop turns.
    if (appThread)
        QTimer::singleShot(0, [] { pass.open = false; });
    return pass;
}

qint64 passLeftNs(const PassBudget &p)
{
    return qint64(ValueScaling::PassBudgetMs) * 1000000 - p.spentNs;
}

// Results are kept by the raw value's bits: every key then equals itself
// (a NaN never would, and is answered before any look-up), and -0.0 keeps
// its own result apart from 0.0.
quint64 keyOf(double raw)
{
    quint64 key = 0;
    std::memcpy(&key, &raw, sizeof key);
    return key;
}

QString rawNotANumber()
{
    return QCoreApplication::translate("ValueScaling", "the raw value is not a number");
}

QString evaluatorStopped()
{
    return QCoreApplication::translate("ValueScaling", "the program is ending: no formula runs any more");
}

} // namespace

// What the calls of one formula gave, and the values waiting for a call;
// the evaluator works them out as a batch.
struct ValueScaling::Results : ScalingEvaluator::Batch, std::enable_shared_from_this<Results>
{
    std::mutex mutex;
    std::condition_variable arrived;
    struct Kept
    {
        double value; // NaN: no number
        quint64 used;
        QString why;  // no number: the formula's reason
    };
    QHash<quint64, Kept> values; // by keyOf(raw)
    quint64 useClock = 0;
    QSet<quint64> pending;      // waiting for a call or in one, by keyOf(raw)
    std::deque<double> queue;   // waiting for a call, oldest asked first
    enum Syntax { Unchecked, Good, Bad };
    Syntax syntax = Good;
    QString body;
    bool simple = false;
    bool refused = false;
    QString error;
    int calls = 0;
    // Who hears of results that came in; cleared when the record goes.
    QObject *notifier = nullptr;
    std::function<void()> notice;
    bool noticeQueued = false;
    bool orphaned = false;

    // ---- Under the mutex ----------------------------------------------------

    bool closed() const { return orphaned || refused || syntax == Bad; }

    void dropQueue()
    {
        queue.clear();
        pending.clear();
    }

    // Tells waiters, and the receiver once until its notice has run.
    void tell()
    {
        arrived.notify_all();
        if (!notifier || !notice || orphaned || noticeQueued)
            return;
        noticeQueued = true;
        // An event of no content: nothing written here is read there.
        QCoreApplication::postEvent(notifier, new QEvent(noticeEvent()));
    }

    static QEvent::Type noticeEvent()
    {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    void refuse(const QString &why)
    {
        refused = true;
        error = why;
        values.clear();
        dropQueue();
    }

    void keep(double raw, ScalingEvaluator::Outcome outcome, double value, const QString &why)
    {
        pending.remove(keyOf(raw));
        if (outcome == ScalingEvaluator::TooLong) {
            // It would cost as much again each time.
            refuse(why);
            return;
        }
        if (outcome == ScalingEvaluator::Number)
            values.insert(keyOf(raw), {value, ++useClock, QString()});
        else
            values.insert(keyOf(raw), {std::nan(""), ++useClock, why});
        if (values.size() > MaxKeptResults) {
            // The least recently used quarter goes.
            std::vector<quint64> uses;
            uses.reserve(size_t(values.size()));
            for (const Kept &k : qAsConst(values))
                uses.push_back(k.used);
            const auto cut = uses.begin() + uses.size() / 4;
            std::nth_element(uses.begin(), cut, uses.end());
            const quint64 oldest = *cut;
            for (auto it = values.begin(); it != values.end();)
                it = it->used < oldest ? values.erase(it) : it + 1;
        }
    }

    // What is known of raw's result (raw is a number: not NaN).
    Result answer(double raw)
    {
        Result result;
        if (refused || syntax == Bad) {
            result.reason = error;
            return result;
        }
        const auto it = values.find(keyOf(raw));
        if (it == values.end()) {
            result.answer = Pending;
            return result;
        }
        it->used = ++useClock;
        if (std::isnan(it->value)) {
            result.reason = it->why;
            return result;
        }
        result.answer = Scaled;
        result.value = it->value;
        return result;
    }

    bool isPending(double raw) const { return pending.contains(keyOf(raw)); }

    // Puts raw in the queue; true when the batch must be submitted.
    bool ask(double raw)
    {
        if (isPending(raw))
            return false;
        const bool wasEmpty = queue.empty();
        queue.push_back(raw);
        pending.insert(keyOf(raw));
        if (int(queue.size()) > MaxQueuedValues) {
            // The oldest asked is asked again by whoever still wants it.
            pending.remove(keyOf(queue.front()));
            queue.pop_front();
            arrived.notify_all();
        }
        return wasEmpty;
    }

    // ---- ScalingEvaluator::Batch, from the evaluator's threads ---------------

    bool needsCheck() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return syntax == Unchecked && !orphaned;
    }

    void checked(bool ok, const QString &why) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (syntax != Unchecked)
            return;
        syntax = ok ? Good : Bad;
        if (!ok) {
            error = why;
            dropQueue();
        }
        // The views show the formula's check (a refusal in red).
        tell();
    }

    bool next(double *x) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed()) {
            dropQueue();
            arrived.notify_all();
            return false;
        }
        if (queue.empty())
            return false;
        *x = queue.front();
        queue.pop_front();
        ++calls;
        return true;
    }

    void done(double x, ScalingEvaluator::Outcome outcome, double value, const QString &why) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (refused)
            return;
        keep(x, outcome, value, why);
        tell();
    }

    void overran(const QString &why) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (refused)
            return;
        keep(0, ScalingEvaluator::TooLong, 0, why);
        tell();
    }

    void dropped() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (quint64 key : qAsConst(pending))
            values.insert(key, {std::nan(""), ++useClock, evaluatorStopped()});
        dropQueue();
        tell();
    }
};

// Runs a record's notice in the receiver's thread, as a child of the
// receiver; its results are set and read in that thread alone.
class ValueScaling::Notifier : public QObject
{
public:
    using QObject::QObject;
    std::weak_ptr<Results> results;

    ~Notifier() override
    {
        if (const std::shared_ptr<Results> r = results.lock()) {
            std::lock_guard<std::mutex> lock(r->mutex);
            if (r->notifier == this)
                r->notifier = nullptr;
        }
    }

    bool event(QEvent *e) override
    {
        if (e->type() != Results::noticeEvent())
            return QObject::event(e);
        const std::shared_ptr<Results> r = results.lock();
        if (!r)
            return true;
        std::function<void()> run;
        {
            std::lock_guard<std::mutex> lock(r->mutex);
            r->noticeQueued = false;
            run = r->notice;
        }
        if (run)
            run();
        return true;
    }
};

ValueScaling::ValueScaling()
    : m_results(std::make_shared<Results>())
{
}

ValueScaling::ValueScaling(const QString &text)
    : ValueScaling()
{
    setText(text);
}

ValueScaling::ValueScaling(const ValueScaling &other)
    : ValueScaling()
{
    setText(other.m_text);
}

ValueScaling &ValueScaling::operator=(const ValueScaling &other)
{
    if (this != &other)
        setText(other.m_text);
    return *this;
}

ValueScaling::~ValueScaling()
{
    {
        std::lock_guard<std::mutex> lock(m_results->mutex);
        m_results->orphaned = true;
        m_results->notifier = nullptr;
        m_results->notice = std::function<void()>();
    }
    delete m_notifier.data();
}

QString ValueScaling::canonical(const QString &text)
{
    static const QRegularExpression loneX(QStringLiteral("\\bX\\b"));
    QString t = text;
    return t.replace(loneX, QStringLiteral("x"));
}

void ValueScaling::setText(const QString &text)
{
    const QString t = text.trimmed();
    if (t == m_text)
        return;
    // A text too long to be a formula is never looked at further.
    const int longest = ScalingEvaluator::MaxFormulaLength + 1;
    if (t.size() <= longest && m_text.size() <= longest && canonical(t) == canonical(m_text))
        return;
    m_text = t;
    parse();
}

void ValueScaling::parse()
{
    // Calls of the former text on their way land in its own results.
    {
        const std::shared_ptr<Results> former = m_results; // outlives the lock below
        auto fresh = std::make_shared<Results>();
        std::lock_guard<std::mutex> lock(former->mutex);
        fresh->notifier = former->notifier;
        fresh->notice = former->notice;
        former->orphaned = true;
        former->notifier = nullptr;
        former->notice = std::function<void()>();
        m_results = fresh;
    }
    if (m_notifier)
        static_cast<Notifier *>(m_notifier.data())->results = m_results;
    m_body.clear();
    m_factorValue = 0;
    m_valid = false;
    m_factor = false;
    m_error.clear();
    m_empty = m_text.isEmpty();
    if (m_empty) {
        m_factor = true;
        m_factorValue = 1;
        m_valid = true;
        return;
    }
    bool ok = false;
    const double factor = m_text.toDouble(&ok);
    if (ok) {
        m_factor = true;
        m_factorValue = factor;
        m_valid = std::isfinite(factor);
        if (!m_valid)
            m_error = QCoreApplication::translate("ValueScaling", "the factor %1 is no finite number").arg(m_text);
        return;
    }

    QString body = m_text;
    if (body.startsWith(QLatin1Char('=')))
        body.remove(0, 1);
    // Refused before any script engine sees it.
    m_error = ScalingEvaluator::screen(body);
    if (!m_error.isEmpty())
        return;
    m_body = canonical(body);
    m_valid = true;
    const bool simple = ScalingEvaluator::isSimple(m_body);
    std::lock_guard<std::mutex> lock(m_results->mutex);
    m_results->body = m_body;
    m_results->simple = simple;
    m_results->syntax = Results::Unchecked;
}

bool ValueScaling::isValid() const
{
    if (!m_valid || m_factor)
        return m_valid;
    Results &r = *m_results;
    std::unique_lock<std::mutex> lock(r.mutex);
    if (r.syntax == Results::Unchecked) {
        if (r.simple) {
            // A short text without nesting: the parser's time is bounded.
            QString why;
            r.syntax = ScalingEvaluator::check(r.body, &why) ? Results::Good : Results::Bad;
            r.error = why;
        } else {
            lock.unlock();
            // Checked in the evaluator's thread; the notice tells.
            ScalingEvaluator::instance().submit(m_results, m_body);
            lock.lock();
        }
    }
    return !r.refused && r.syntax != Results::Bad;
}

bool ValueScaling::isChecked() const
{
    if (!m_valid || m_factor)
        return true;
    isValid();
    std::lock_guard<std::mutex> lock(m_results->mutex);
    return m_results->refused || m_results->syntax != Results::Unchecked;
}

QString ValueScaling::error() const
{
    if (!m_valid || m_factor)
        return m_error;
    isValid();
    std::lock_guard<std::mutex> lock(m_results->mutex);
    return m_results->error;
}

bool ValueScaling::scale(double raw, double *scaled) const
{
    const Result r = answer(raw, -1, false);
    if (scaled)
        *scaled = r.value;
    return r.answer == Scaled;
}

ValueScaling::Answer ValueScaling::scaleWithin(double raw, double *scaled, int waitMs) const
{
    const Result r = answer(raw, qMax(0, waitMs), false);
    if (scaled)
        *scaled = r.value;
    return r.answer;
}

ValueScaling::Answer ValueScaling::scaleInPass(double raw, double *scaled) const
{
    const Result r = answer(raw, 0, true);
    if (scaled)
        *scaled = r.value;
    return r.answer;
}

ValueScaling::Answer ValueScaling::known(double raw, double *scaled) const
{
    const Result r = knownResult(raw);
    if (scaled)
        *scaled = r.value;
    return r.answer;
}

ValueScaling::Result ValueScaling::result(double raw) const
{
    return answer(raw, -1, false);
}

ValueScaling::Result ValueScaling::resultInPass(double raw) const
{
    return answer(raw, 0, true);
}

ValueScaling::Result ValueScaling::knownResult(double raw) const
{
    if (m_factor || !m_valid || std::isnan(raw))
        return answer(raw, 0, false);
    std::lock_guard<std::mutex> lock(m_results->mutex);
    return m_results->answer(raw);
}

int ValueScaling::passWaits()
{
    return pass.open ? pass.waits : 0;
}

int ValueScaling::threadWaits()
{
    return waitsOnThread;
}

// waitMs < 0: until the result is known. inPass: simple formulas run and
// waits last within the thread's pass budget, and only a value asked for
// the first time is waited for.
ValueScaling::Result ValueScaling::answer(double raw, int waitMs, bool inPass) const
{
    Result none;
    if (!m_valid) {
        none.reason = m_error;
        return none;
    }
    // No scaling makes a number of it, and no result is kept for it.
    if (std::isnan(raw)) {
        none.reason = rawNotANumber();
        return none;
    }
    if (m_factor) {
        const double product = m_factorValue * raw;
        // 0 x infinity, 1e308 x 1e10: a number no more, as a formula's
        // result would be.
        if (!std::isfinite(product)) {
            none.reason = QCoreApplication::translate("ValueScaling", "the factor %1 gives %2")
                              .arg(QString::number(m_factorValue, 'g', 6),
                                   std::isnan(product) ? QStringLiteral("NaN")
                                                       : product > 0 ? QStringLiteral("Infinity")
                                                                     : QStringLiteral("-Infinity"));
            return none;
        }
        Result scaled;
        scaled.answer = Scaled;
        scaled.value = product;
        return scaled;
    }
    const std::shared_ptr<Results> shared = m_results;
    Results &r = *shared;
    std::unique_lock<std::mutex> lock(r.mutex);
    const Result kept = r.answer(raw);
    if (kept.answer != Pending)
        return kept;

    PassBudget *budget = inPass ? &currentPass() : nullptr;
    if (r.simple && (!budget || passLeftNs(*budget) > 0)) {
        // Worked out here and now: a simple formula's cost is bounded by
        // its short text.
        ++r.calls;
        lock.unlock();
        QElapsedTimer spent;
        spent.start();
        double value = 0;
        QString error;
        QString why;
        const ScalingEvaluator::Outcome outcome = ScalingEvaluator::evaluateSimple(m_body, raw, &value, &error, &why);
        if (budget)
            budget->spentNs += spent.nsecsElapsed();
        lock.lock();
        if (!error.isEmpty()) {
            r.syntax = Results::Bad;
            r.error = error;
            r.dropQueue();
            r.tell();
        } else {
            if (r.syntax == Results::Unchecked)
                r.syntax = Results::Good;
            r.keep(raw, outcome, value, why);
        }
        return r.answer(raw);
    }

    const bool fresh = !r.isPending(raw);
    for (;;) {
        if (!r.isPending(raw) && r.ask(raw)) {
            lock.unlock();
            const bool accepted = ScalingEvaluator::instance().submit(shared, m_body);
            lock.lock();
            if (!accepted) {
                // The evaluator has stopped: no number will come.
                r.keep(raw, ScalingEvaluator::NoNumber, 0, evaluatorStopped());
            }
        }
        int wait = waitMs;
        if (budget) {
            // Only for a value asked for the first time, and within what
            // is left of the pass.
            wait = fresh ? int(qBound<qint64>(0, passLeftNs(*budget) / 1000000, PassWaitPerCallMs)) : 0;
        }
        const auto arrived = [&] { return r.closed() || !r.isPending(raw); };
        if (wait != 0)
            ++waitsOnThread;
        if (wait < 0) {
            r.arrived.wait(lock, arrived);
        } else if (wait > 0) {
            QElapsedTimer waited;
            waited.start();
            r.arrived.wait_for(lock, std::chrono::milliseconds(wait), arrived);
            if (budget) {
                budget->spentNs += waited.nsecsElapsed();
                ++budget->waits;
            }
        }
        const Result now = r.answer(raw);
        // Waiting for good, a value dropped from a full queue is asked again.
        if (now.answer != Pending || waitMs >= 0 || budget || r.isPending(raw))
            return now;
        // A record whose text changed meanwhile gets no more results.
        if (r.closed()) {
            none.reason = r.error;
            return none;
        }
    }
}

void ValueScaling::setNotice(QObject *receiver, std::function<void()> notice)
{
    Notifier *notifier = nullptr;
    if (receiver) {
        notifier = new Notifier(receiver);
        notifier->results = m_results;
    }
    {
        std::lock_guard<std::mutex> lock(m_results->mutex);
        m_results->notifier = notifier;
        m_results->notice = receiver ? std::move(notice) : std::function<void()>();
        m_results->noticeQueued = false;
    }
    delete m_notifier.data();
    m_notifier = notifier;
}

int ValueScaling::callsMade() const
{
    std::lock_guard<std::mutex> lock(m_results->mutex);
    return m_results->calls;
}

bool ValueScaling::unscale(double scaled, double *raw) const
{
    const bool ok = canScaleBack();
    if (raw)
        *raw = ok ? scaled / m_factorValue : 0;
    return ok;
}

bool ValueScaling::canScaleBack() const
{
    return m_valid && m_factor && m_factorValue != 0;
}
