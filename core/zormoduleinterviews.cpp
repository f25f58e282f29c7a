// The module's side of interviews: accepting them from the master, working
// through their lines in the run loop, matching what the states report as
// received, cancelling, and sending each finished interview back once.
#include "zormodule.h"

#include "zorinterview.h"
#include "zormodstates.h"

#include <algorithm>
#include <vector>

bool ZorModule::acceptInterview(const ZorMessage &message)
{
    if (message.msgType() != KM_INTERVIEW || !message.isRequest())
        return false;
    auto *record = new ZorInterview(message);
    std::lock_guard<std::recursive_mutex> locker(interviewMutex);
    if (!record->nextLine()) {
        delete record;   // no lines: an ordinary message for the states
        return false;
    }
    // Stamped under the interview mutex: a cancel stamped later finds it
    // in the list.
    record->setArrival(stampArrival());
    {
        std::lock_guard<std::mutex> queue(fromMasterQueue.mutex);
        record->setQueuedBefore(fromMasterQueue.queued);
    }
    interviews.append(record);
    interviewArriving(message, record->arrival());
    return true;
}

bool ZorModule::hasPendingInterviews() const
{
    std::lock_guard<std::recursive_mutex> locker(interviewMutex);
    return !interviews.isEmpty();
}

int ZorModule::pendingInterviewCount() const
{
    std::lock_guard<std::recursive_mutex> locker(interviewMutex);
    return interviews.size();
}

bool ZorModule::hasPendingInterview(quint64 arrival) const
{
    std::lock_guard<std::recursive_mutex> locker(interviewMutex);
    return std::any_of(interviews.cbegin(), interviews.cend(),
                       [arrival](const ZorInterview *record) { return record->arrival() == arrival; });
}

void ZorModule::failLine(quint64 arrival, int lineIndex, int code, const QString &text)
{
    {
        std::lock_guard<std::recursive_mutex> locker(interviewMutex);
        for (ZorInterview *record : qAsConst(interviews)) {
            if (record->arrival() != arrival || !record->isWaiting() || record->lineIndex() != lineIndex)
                continue;
            record->recordResult(code, text);
            // Counted and gone on from where failed lines do not end the
            // interview ("OnErrorContinue"); the next pass sends it once
            // it is over.
            if (record->isWaiting())
                record->nextLine();
        }
    }
    wakeup();
}

void ZorModule::setLineDeadline(quint64 arrival, int lineIndex, qint64 deadlineMs)
{
    std::lock_guard<std::recursive_mutex> locker(interviewMutex);
    for (ZorInterview *record : qAsConst(interviews)) {
        if (record->arrival() == arrival && record->isWaiting() && record->lineIndex() == lineIndex
            && record->lineStarted())
            record->setDeadline(deadlineMs);
    }
}

bool ZorModule::interviewAwaitsItsLineBefore(quint64 position) const
{
    std::lock_guard<std::recursive_mutex> locker(interviewMutex);
    return std::any_of(interviews.cbegin(), interviews.cend(), [position](const ZorInterview *record) {
        return record->isWaiting() && !record->begun() && record->queuedBefore() <= position;
    });
}

QStringList ZorModule::pendingInterviewRequesters() const
{
    std::lock_guard<std::recursive_mutex> locker(interviewMutex);
    QStringList requesters;
    for (const ZorInterview *record : qAsConst(interviews)) {
        const QString requester = record->message().requester();
        if (!requesters.contains(requester))
            requesters << requester;
    }
    return requesters;
}

void ZorModule::cancelInterviewsBefore(const QString &requester, quint64 arrival, int code, quint64 spare)
{
    {
        std::lock_guard<std::recursive_mutex> locker(interviewMutex);
        for (ZorInterview *record : qAsConst(interviews)) {
            const quint64 at = record->arrival();
            if (at < arrival && at != spare && record->isWaiting() && record->message().requester() == requester)
                record->recordResult(code, QString());
        }
    }
    wakeup();
}

// Interview mutex held. Removes the finished record from the list; its
// message goes back to the master.
ZorMessage ZorModule::takeFinishedInterview(int index)
{
    ZorInterview *record = interviews.takeAt(index);
    const ZorMessage message = record->message();
    delete record;
    return message;
}

void ZorModule::offerInterviewAnswer(const QString &kind, const QString &text, bool failed)
{
    // Finished interviews are sent once the mutex is given back: the
    // requester's next interview (handed over directly by a via module) is
    // not held up meanwhile.
    std::vector<ZorMessage> finished;
    bool matched = false;
    {
        std::lock_guard<std::recursive_mutex> locker(interviewMutex);
        if (insideInterviewLine) {
            // Fed from inside handleInterviewLine: matched after the pass, so
            // that the list is not changed under the running pass.
            deferredAnswers.push_back({kind, text, failed});
            return;
        }
        const bool onePerPass = oneInterviewPerPass();
        for (int i = 0; i < interviews.size();) {
            ZorInterview *record = interviews.at(i);
            // One interview per pass: the answer is the started line's; lines
            // ahead of it that wait, postponed, for it to end take nothing.
            const bool started = record->lineStarted();
            const bool taken = record->matchAnswer(kind, text, failed);
            matched |= taken;
            if (taken && !record->nextLine()) {
                finished.push_back(takeFinishedInterview(i));
            } else {
                ++i;
            }
            if (onePerPass && started)
                break;
        }
    }
    for (const ZorMessage &message : finished)
        appendToMaster(message);
    // A line was answered: the next one starts without waiting out the cycle.
    if (matched)
        wakeup();
}

void ZorModule::runInterviewPasses(bool &activity)
{
    const int passes = interviewPasses.load(std::memory_order_relaxed);
    for (int pass = 0; pass < passes; ++pass) {
        if (!interviewPass(activity))
            break;
    }
}

bool ZorModule::interviewPass(bool &activity)
{
    std::lock_guard<std::recursive_mutex> locker(interviewMutex);
    if (interviews.isEmpty())
        return false;
    const bool onePerPass = oneInterviewPerPass();
    bool progress = false;

    for (int i = 0; i < interviews.size();) {
        ZorInterview *record = interviews.at(i);
        bool advance = false;   // the current line is over: take the next one
        if (!record->isWaiting()) {
            appendToMaster(takeFinishedInterview(i));   // ended by a failure or a cancel
            activity = true;
            if (onePerPass)
                break;
            continue;
        }
        // Postponed until what is under way ends: the lines behind it are
        // offered meanwhile; it is neither offered nor counted as activity
        // (the module sleeps out its cycle) until that has ended.
        if (record->stillParked(postponedRetries.load(), ZorInterview::now())) {
            ++i;
            continue;
        }
        if (record->attemptDue()) {
            if (record->startAttempt()) {
                bool postponed = false, othersMayGo = false;
                if (!record->isWait() && !offerLineToState(*record, postponed, othersMayGo)) {
                    record->recordResult(KS_REJECT, QString());
                    advance = true;
                }
                // A postponed line was not started: it is due again, and
                // the passes end here so that the cycle runs first. One that
                // waits for what is under way waits for it to end, and lets
                // the lines behind it be offered in this pass (the abort of
                // that transfer).
                if (postponed) {
                    record->withdrawAttempt();
                    if (othersMayGo) {
                        record->park(postponedRetries.load(), ZorInterview::now() + PostponedRetryMs);
                        ++i;
                        continue;
                    }
                    activity = true;
                } else {
                    activity = true;
                    progress = true;
                }
            } else {
                activity = true;
                if (record->expectsNoResponse()) {
                    record->matchAnswer(QString(), QStringLiteral("noresponse"), false);
                    progress = true;
                } else {
                    record->recordResult(KS_TIMEOUT, QString());
                }
                advance = true;
            }
        } else if (record->completesAtOnce()) {
            record->matchAnswer(QString(), QStringLiteral("noresponse"), false);
            activity = true;
            progress = true;
            advance = true;
        }
        if (advance && !record->nextLine())
            appendToMaster(takeFinishedInterview(i));
        else
            ++i;
        if (onePerPass)
            break;
    }

    // Answers that a state fed from inside handleInterviewLine.
    while (!deferredAnswers.empty()) {
        const DeferredAnswer answer = deferredAnswers.front();
        deferredAnswers.pop_front();
        offerInterviewAnswer(answer.kind, answer.text, answer.failed);
    }
    return progress;
}

// Interview mutex held: the state starts the request of the line.
bool ZorModule::offerLineToState(ZorInterview &record, bool &postponed, bool &othersMayGo)
{
    postponed = false;
    othersMayGo = false;
    if (!machine)
        return false;
    insideInterviewLine = true;
    lineInHand = &record;
    linePostponed = false;
    linePassable = false;
    bool handled = false;
    {
        Macho::StateMachine::Access access(*machine);
        handled = topState(access).handleInterviewLine(record);
    }
    insideInterviewLine = false;
    lineInHand = nullptr;
    postponed = linePostponed && handled;
    othersMayGo = postponed && linePassable;
    linePostponed = false;
    linePassable = false;
    return handled;
}

void ZorModule::retryPostponedLines()
{
    ++postponedRetries;
    wakeup();
}

void ZorModule::postponeLineInHand(bool othersMayGo)
{
    std::lock_guard<std::recursive_mutex> locker(interviewMutex);
    if (lineInHand) {
        linePostponed = true;
        linePassable = othersMayGo;
    }
}

bool ZorModule::setLineExpectedAnswer(const QString &pattern)
{
    std::lock_guard<std::recursive_mutex> locker(interviewMutex);
    if (!lineInHand)
        return false;
    lineInHand->setExpectedAnswer(pattern);
    return true;
}
