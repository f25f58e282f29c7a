// ZorInterview: one pending KM_INTERVIEW request and where it stands.
//
// An interview's data is a list of lines (separated by line feeds, empty
// lines skipped), each one request with an expected answer and a time-out:
//
//   kind:timeout:count:request:expected
//   CAN:1000:1:7e5h,8,17 01 00 00 00 00 00 00:7e4h,8,17*
//
//   kind      what to do ("CAN", "SDOReadObject", "Wait", ...), case-sensitive
//   timeout   ms to wait for the answer of one attempt; 0 = no time-out
//   count     repeats after a timed-out attempt (n gives n + 1 attempts,
//             a negative count retries without limit)
//   request   what to send, in the kind's own syntax
//   expected  optional case-insensitive wildcard pattern ("*", "?", [set]) an
//             answer must match as a whole; empty takes the first answer;
//             "noresponse" succeeds when no answer comes
//
// "Wait:500:0" sends nothing and succeeds after 500 ms. A first line
// "OnErrorContinue" makes failed lines count instead of ending the interview.
//
// The result of a line is "kind:timeout:count:request:answer"; the interview
// is answered with its completed lines (KS_ANSWER) or, when a line fails, with
// the completed lines, the failed line (empty answer) and the untouched rest
// (KS_REJECT, KS_FAIL, KS_TIMEOUT or KS_CANCEL).
//
// Deadlines are taken on a monotonic millisecond clock, never the time of day.
#pragma once

#include "zormessage.h"

#include <QRegExp>
#include <QStringList>
#include <QVector>

class ZorInterview
{
public:
    explicit ZorInterview(const ZorMessage &message);

    // Takes the next line; false when the interview is over (then complete,
    // or already ended by a failure).
    bool nextLine();
    // The current line must be sent (again) now.
    bool attemptDue() const;
    // Starts an attempt; false when the line has no attempt left.
    bool startAttempt();
    // Takes back the attempt startAttempt just began: the line is due again
    // as before it, with the attempts it had (a state that could not start
    // it yet, ZorModule::postponeLineInHand).
    void withdrawAttempt();
    // The line waits, postponed, for something under way in its module to
    // end (ZorModule::postponeLineInHand): it is not due before the
    // module's retry count (`retries`, as it is now) has risen, or `until`
    // (ms, now()) has come.
    void park(quint64 retries, qint64 until)
    {
        m_parked = true;
        m_parkedRetries = retries;
        m_parkedUntil = until;
    }
    // True while the line stays parked by the module's retry count now;
    // false (and no longer parked) once it is due again.
    bool stillParked(quint64 retries, qint64 now)
    {
        if (m_parked && retries == m_parkedRetries && now < m_parkedUntil)
            return true;
        m_parked = false;
        return false;
    }
    bool isWait() const { return m_kind == QLatin1String("Wait"); }
    // The current line is a piece of a quoted value that a line break of the
    // interview's text cut (ZorBabelFish::cutQuotedPieces), not a request of
    // its own: a state answers it failed and acts on nothing of it.
    bool isPieceOfCutValue() const { return m_cutPieces.value(m_lineIndex - 1, false); }
    bool expectsNoResponse() const;
    bool completesAtOnce() const { return m_timeoutMs == 0 && expectsNoResponse(); }
    // Takes an answer for the current line when it matches (kind, when given,
    // and pattern); failed answers end the interview with KS_FAIL.
    bool matchAnswer(const QString &kind, const QString &text, bool failed);
    void recordResult(int code, const QString &text);
    // Ends the interview at its current line with the code and that line's
    // answer text, also in continue-on-error mode: whoever held it goes (a
    // module removed, a gateway whose link is removed), and no further line
    // can be carried out.
    void endWith(int code, const QString &text);

    // What a state reads to carry a line out.
    const ZorMessage &message() const { return m_message; }
    QString kind() const { return m_kind; }
    QString request() const { return m_request; }
    int timeoutMs() const { return m_timeoutMs; }
    QString expectedAnswer() const { return m_answerPattern.pattern(); }
    // Replaces the expected answer of the current line: a state that carries
    // a line out may make it stricter or say that no answer will come
    // ("noresponse"). Reached through ZorModule::setLineExpectedAnswer.
    void setExpectedAnswer(const QString &pattern) { m_answerPattern.setPattern(pattern); }
    QString lineHead() const { return m_lineHead; }
    int lineIndex() const { return m_lineIndex; }
    int attemptsLeft() const { return m_attemptsLeft; }
    bool lineStarted() const { return m_lineStarted; }
    bool isWaiting() const { return m_message.msgState() == KS_WAITING; }
    bool onErrorContinue() const { return m_onErrorContinue; }
    qint64 deadline() const { return m_deadline; }
    // The attempt under way ends (times out) then instead.
    void setDeadline(qint64 ms) { m_deadline = ms; }
    // Where the interview stands in the order of arrival at the module that
    // holds it (ZorModule::stampArrival): a cancel reaches the interviews
    // that arrived before it, whatever message ids their sender gave them.
    // 0 before the module took it.
    quint64 arrival() const { return m_arrival; }
    void setArrival(quint64 arrival) { m_arrival = arrival; }
    // How many messages from the masters the module had queued when the
    // interview arrived: its place among them (ZorModule::takenFromMaster).
    quint64 queuedBefore() const { return m_queuedBefore; }
    void setQueuedBefore(quint64 count) { m_queuedBefore = count; }
    // An attempt of one of its lines was started.
    bool begun() const { return m_lineIndex > 1 || m_lineStarted; }

    // Milliseconds on the monotonic clock that all deadlines use.
    static qint64 now();
    // Tests may drive the clock (null restores the monotonic clock).
    using Clock = qint64 (*)();
    static void setClock(Clock clock);

private:
    ZorMessage m_message;
    int m_lineIndex = 0;
    QStringList m_lines;
    QVector<bool> m_cutPieces;   // per line; empty when no line holds a quote
    QString m_result;
    bool m_lineStarted = false;
    QString m_kind;
    int m_timeoutMs = 0;
    qint64 m_deadline = -1;
    int m_attemptsLeft = 0;
    QString m_lineHead;
    QString m_request;
    QRegExp m_answerPattern;
    bool m_onErrorContinue = false;
    int m_okCount = 0;
    int m_failCount = 0;
    int m_refusedCount = 0;   // lines no state of the module took
    quint64 m_arrival = 0;
    quint64 m_queuedBefore = 0;
    // Where the line stood before the attempt begun last (withdrawAttempt).
    bool m_startedBefore = false;
    qint64 m_deadlineBefore = -1;
    int m_attemptsBefore = 0;
    // Postponed until what is under way ends (park).
    bool m_parked = false;
    quint64 m_parkedRetries = 0;
    qint64 m_parkedUntil = 0;
};
