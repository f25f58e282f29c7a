#include "valuescaling.h"

#include "scalingevaluator.h"

#include <QCoreApplication>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace {

// Results kept per record; a record that sees more distinct values starts
// over.
const int MaxKeptResults = 4096;

} // namespace

// What the calls of one formula gave, shared with the calls on their way.
struct ValueScaling::Results
{
    std::mutex mutex;
    std::condition_variable arrived;
    QHash<double, double> values; // NaN: no number
    QSet<double> pending;
    // A formula is checked by the parser on first need, so that building a
    // record costs little: a table of many formulas opens at once.
    enum Syntax { Unchecked, Good, Bad };
    Syntax syntax = Good;
    QString body;
    bool refused = false;
    QString error;
    int calls = 0;
    // Who hears of results that came in; cleared when the record goes.
    QObject *receiver = nullptr;
    std::function<void()> notice;
    bool orphaned = false;

    // Under the mutex. True when the formula is one expression.
    bool checked()
    {
        if (syntax == Unchecked)
            syntax = ScalingEvaluator::check(body, &error) ? Good : Bad;
        return syntax == Good;
    }

    // Under the mutex.
    void keep(double raw, ScalingEvaluator::Outcome outcome, double value)
    {
        pending.remove(raw);
        if (outcome == ScalingEvaluator::TooLong) {
            // It would cost as much again each time.
            refused = true;
            error = QCoreApplication::translate("ValueScaling", "the formula ran longer than %1 ms")
                        .arg(ScalingEvaluator::TimeLimitMs);
            values.clear();
            return;
        }
        if (values.size() >= MaxKeptResults)
            values.clear();
        values.insert(raw, outcome == ScalingEvaluator::Number ? value : std::nan(""));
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
    std::lock_guard<std::mutex> lock(m_results->mutex);
    m_results->orphaned = true;
    m_results->receiver = nullptr;
    m_results->notice = std::function<void()>();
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
    if (t == m_text || canonical(t) == canonical(m_text))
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
        fresh->receiver = former->receiver;
        fresh->notice = former->notice;
        former->orphaned = true;
        former->receiver = nullptr;
        former->notice = std::function<void()>();
        m_results = fresh;
    }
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
        return;
    }

    QString body = m_text;
    if (body.startsWith(QLatin1Char('=')))
        body.remove(0, 1);
    m_body = canonical(body);
    m_valid = true;
    std::lock_guard<std::mutex> lock(m_results->mutex);
    m_results->body = m_body;
    m_results->syntax = Results::Unchecked;
}

bool ValueScaling::isValid() const
{
    if (!m_valid || m_factor)
        return m_valid;
    std::lock_guard<std::mutex> lock(m_results->mutex);
    return m_results->checked() && !m_results->refused;
}

QString ValueScaling::error() const
{
    if (!m_valid || m_factor)
        return m_error;
    std::lock_guard<std::mutex> lock(m_results->mutex);
    m_results->checked();
    return m_results->error;
}

bool ValueScaling::scale(double raw, double *scaled) const
{
    double result = 0;
    bool ok = false;
    if (m_valid && m_factor) {
        result = m_factorValue * raw;
        ok = true;
    } else if (m_valid) {
        Results &r = *m_results;
        std::unique_lock<std::mutex> lock(r.mutex);
        // A call of the same value on its way is waited for, not repeated.
        r.arrived.wait(lock, [&] { return r.refused || !r.pending.contains(raw); });
        const auto kept = r.values.constFind(raw);
        if (r.refused || !r.checked()) {
            ok = false;
        } else if (kept != r.values.constEnd()) {
            result = kept.value();
            ok = !std::isnan(result);
        } else {
            ++r.calls;
            r.pending.insert(raw);
            lock.unlock();
            double value = 0;
            const ScalingEvaluator::Outcome outcome = ScalingEvaluator::instance().call(m_body, raw, &value);
            lock.lock();
            r.keep(raw, outcome, value);
            r.arrived.notify_all();
            ok = outcome == ScalingEvaluator::Number;
            result = value;
        }
    }
    if (scaled)
        *scaled = ok ? result : 0;
    return ok;
}

ValueScaling::Answer ValueScaling::scaleWithin(double raw, double *scaled, int waitMs) const
{
    if (m_factor || !m_valid)
        return scale(raw, scaled) ? Scaled : NotScaled;
    if (scaled)
        *scaled = 0;
    std::shared_ptr<Results> shared = m_results;
    Results &r = *shared;
    std::unique_lock<std::mutex> lock(r.mutex);
    if (r.refused || r.syntax == Results::Bad)
        return NotScaled;
    if (!r.values.contains(raw) && !r.pending.contains(raw)) {
        ++r.calls;
        r.pending.insert(raw);
        std::weak_ptr<Results> weak = shared;
        // Submitted under the lock: the worker's first look at it (wanted)
        // takes the lock, so it comes after this has returned or waits.
        const bool accepted = ScalingEvaluator::instance().callLater(
            m_body, raw,
            [weak, raw](ScalingEvaluator::Outcome outcome, double value) {
                const std::shared_ptr<Results> results = weak.lock();
                if (!results)
                    return;
                std::lock_guard<std::mutex> lock(results->mutex);
                results->keep(raw, outcome, value);
                results->arrived.notify_all();
                if (results->receiver && results->notice)
                    QMetaObject::invokeMethod(results->receiver, results->notice, Qt::QueuedConnection);
            },
            [weak, raw] {
                const std::shared_ptr<Results> results = weak.lock();
                if (!results)
                    return false;
                std::lock_guard<std::mutex> lock(results->mutex);
                if (results->orphaned || results->refused || !results->checked()) {
                    results->pending.remove(raw);
                    results->arrived.notify_all();
                    if (results->receiver && results->notice && !results->orphaned)
                        QMetaObject::invokeMethod(results->receiver, results->notice, Qt::QueuedConnection);
                    return false;
                }
                return true;
            });
        if (!accepted) {
            r.pending.remove(raw);
            r.values.insert(raw, std::nan(""));
        }
    }
    if (waitMs > 0)
        r.arrived.wait_for(lock, std::chrono::milliseconds(waitMs),
                           [&] { return r.refused || !r.pending.contains(raw); });
    if (r.refused || r.syntax == Results::Bad)
        return NotScaled;
    const auto kept = r.values.constFind(raw);
    if (kept == r.values.constEnd()) {
        // Its call may wait behind one stuck in a built-in call.
        ScalingEvaluator::instance().lookAfterHeldThreads();
        return Pending;
    }
    if (std::isnan(kept.value()))
        return NotScaled;
    if (scaled)
        *scaled = kept.value();
    return Scaled;
}

void ValueScaling::setNotice(QObject *receiver, std::function<void()> notice)
{
    std::lock_guard<std::mutex> lock(m_results->mutex);
    m_results->receiver = receiver;
    m_results->notice = receiver ? std::move(notice) : std::function<void()>();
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
