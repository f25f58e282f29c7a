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
// same formula. A formula is outside input: it is checked by the parser
// alone (it must be one expression) and each call runs in a fresh engine
// in a thread of ScalingEvaluator, which gives up on it past 50 ms; a
// formula whose call took longer, however it spent the time, is refused
// from then on (invalid, with the reason in error()) and never called
// again. Results are kept per raw value, so a value shown again costs
// nothing.
//
// scale() waits for a formula's result; scaleWithin() waits at most a given
// time and otherwise lets the call run on: the result is kept and the
// notice set with setNotice() runs in its receiver's thread, so that a view
// asks again. A record is used by one thread at a time; results come in
// from the evaluator's thread under a lock of their own.
#pragma once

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
    bool isValid() const;
    double factor() const { return m_factorValue; }
    // Why a formula is refused (not one expression, ran too long); empty
    // while the scaling is valid.
    QString error() const;

    // The scaled value of a raw one; false (result 0) when the scaling is
    // invalid or a formula gives no finite number.
    bool scale(double raw, double *scaled) const;
    // The raw value of a scaled one; only a factor other than 0 scales back.
    bool unscale(double scaled, double *raw) const;
    bool canScaleBack() const;

    enum Answer { Scaled, NotScaled, Pending };
    // As scale(), but waits for a formula's result at most waitMs (0: not
    // at all); Pending when it is not known by then. The call runs on and
    // its result is told by the notice.
    Answer scaleWithin(double raw, double *scaled, int waitMs) const;
    // Runs notice queued in receiver's thread each time a pending result
    // came in (or the formula was refused). Cleared by destruction, or by a
    // null receiver.
    void setNotice(QObject *receiver, std::function<void()> notice);
    // Formula calls this record has started.
    int callsMade() const;

private:
    struct Results;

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
};
