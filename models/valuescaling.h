// A value scaling turns the raw number a node holds into the number a person
// reads and, where that can be undone, back.
//
// Its definition is one short text: a plain factor ("0.1", "1000", "1e3"),
// or a formula in the script language with x standing for the raw value
// ("=x*0.5+10", "x/3600"). An empty text is the factor 1. A factor can scale
// back (a typed value becomes a raw value); a formula only scales forward.
// A text that is neither leaves the scaling invalid: scale and unscale then
// fail with the result 0 and callers show the unscaled value.
//
// Formulas keep their letter case (names such as Math.PI stay as written);
// only a lone "X" is read as the variable x, so "=X*2" and "=x*2" are the
// same formula. A formula is outside input and runs through
// ScalingEvaluator: a text too long or nested too deep is refused before
// any script engine sees it; a simple formula (numbers, x, Math, operators
// that assign nothing) may run in the caller's thread, since its cost is
// bounded by its short text; any other runs in a thread of the evaluator
// (in an engine of its own unless it assigns nothing), one call of the
// formula at a time, and is refused once three calls in a row have
// computed for more than 50 ms, or one for more than 200 ms (its thread's
// computing time, not the wall's: ZorScriptLimit), however it spends it
// (invalid, with the reason in error()), and never called again. Results are kept per raw value (the least recently used go
// first), so a value shown again costs nothing.
//
// scale() waits for a formula's result. scaleInPass() is for a thread that
// must not be held (the GUI's): it works a simple formula out at once and
// waits for another's result, all within one budget per pass of the
// thread's event loop shared by every record (PassBudgetMs in all, at most
// PassWaitPerCallMs for one new value); otherwise it answers Pending and
// the call runs on: its result is kept and the notice set with setNotice()
// runs in its receiver's thread, so that a view asks again. At most
// MaxQueuedValues values of a record wait for a call; the oldest asked go
// first. A record is used by one thread at a time; results come in from
// the evaluator's thread under a lock of their own.
//
// The views that show scaled values (object tables, plots, monitoring)
// take a Result: the scaled number, or why the raw value is shown instead
// (the formula threw, gave a text, an object, NaN, infinity, null; a
// factor's product is no finite number; the raw value is no number; the
// scaling is refused), or that the result is not known yet. A NaN raw value
// has no scaled value under any scaling and is answered at once; results
// are kept per bit pattern of the raw value, so that -0.0 and 0.0, which a
// formula may tell apart, each have their own.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QObject;

class ValueScaling
{
public:
    ValueScaling();
    explicit ValueScaling(const QString &text);
    // A copy takes the other's text; results and notice stay with the other.
    ValueScaling(const ValueScaling &other);
    ValueScaling &operator=(const ValueScaling &other);
    ~ValueScaling();

    // Trims the text; a text that means the same as the current one (equal,
    // or a formula that differs only by "X" for "x") changes nothing.
    void setText(const QString &text);
    QString text() const { return m_text; }

    bool isEmpty() const { return m_empty; }
    bool isFactor() const { return m_factor; }
    // False once the scaling is known to be refused. A formula whose text
    // the evaluator has not checked yet counts as valid meanwhile: its check
    // runs off the caller's thread (only a simple one is checked at once),
    // and the notice tells when it is done; isChecked() tells whether it is.
    bool isValid() const;
    bool isChecked() const;
    double factor() const { return m_factorValue; }
    // Why a formula is refused (too long, nested too deep, not one
    // expression, ran too long); empty while the scaling is valid.
    QString error() const;

    // The scaled value of a raw one; false (result 0) when the scaling is
    // invalid or gives no finite number.
    bool scale(double raw, double *scaled) const;
    // The raw value of a scaled one; only a factor other than 0 scales back.
    bool unscale(double scaled, double *raw) const;
    bool canScaleBack() const;

    enum Answer { Scaled, NotScaled, Pending };
    // What the scaling makes of one raw value.
    struct Result
    {
        Answer answer = NotScaled;
        double value = 0;   // the scaled value when Scaled, else 0
        QString reason;     // NotScaled: why the raw value stands ("the
                            // formula gives the text 'err'"); empty otherwise
    };
    // As scale(), with the reason of a value not scaled.
    Result result(double raw) const;
    // As scaleInPass(), with the reason.
    Result resultInPass(double raw) const;
    // As known(), with the reason.
    Result knownResult(double raw) const;
    // As scale(), but waits for a formula's result at most waitMs (0: not
    // at all); Pending when it is not known by then. The call runs on and
    // its result is told by the notice.
    Answer scaleWithin(double raw, double *scaled, int waitMs) const;
    // As scaleWithin(), within the calling thread's budget for this pass of
    // its event loop (see above).
    Answer scaleInPass(double raw, double *scaled) const;
    // What is known of the value's result now, without a call or a wait:
    // Pending while it is not known.
    Answer known(double raw, double *scaled = nullptr) const;
    static const int PassBudgetMs = 10;
    static const int PassWaitPerCallMs = 2;
    static const int MaxKeptResults = 16384;
    static const int MaxQueuedValues = 8192;
    // How often scaleInPass() waited for a result in this thread's current
    // pass.
    static int passWaits();
    // How often this thread has waited for a result, in or out of a pass
    // (a caller that must never be held checks that it did not).
    static int threadWaits();
    // Runs notice in receiver's thread, once for the results that came in
    // (or a check or refusal) since it last ran. Cleared by destruction, or
    // by a null receiver; the record must be used in receiver's thread.
    void setNotice(QObject *receiver, std::function<void()> notice);
    // Formula calls this record has started.
    int callsMade() const;

private:
    struct Results;
    class Notifier;

    Result answer(double raw, int waitMs, bool inPass) const;
    void parse();
    static QString canonical(const QString &text);

    QString m_text;
    bool m_empty = true;
    bool m_factor = true;
    bool m_valid = true; // as parsed; a formula's check and refusal are kept in m_results
    double m_factorValue = 1.0;
    QString m_error;     // as parsed
    QString m_body;      // the formula's expression
    std::shared_ptr<Results> m_results;
    QPointer<QObject> m_notifier; // a child of the receiver
};
