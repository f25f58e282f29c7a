// Interviews: the line format and the record (on a test clock), and the
// engine of a running module whose state "sends" CAN requests into a
// recorder and is fed received frames by the test.
#include "zortest.h"
#include "testmodule.h"
#include "zorinterview.h"

#include <QElapsedTimer>
#include <QtTest>
#include <memory>
#include <mutex>

namespace {

// The time fakeClock reports; attemptsFollowTheDeadlines installs fakeClock with setClock and
// moves this value by hand, so deadlines are checked without real waiting.
qint64 fakeNow = 0;
qint64 fakeClock() { return fakeNow; }

// The requests a module's state carried out, with the time of each.
struct LineRecorder
{
    // add can be called from the module's line handler while the test reads counts, so every
    // member locks this one mutex, which keeps requests and times the same length and in step.
    mutable std::mutex mutex;
    QStringList requests;
    QList<qint64> times;
    // Started in the constructor, so each recorded time is milliseconds since the recorder was
    // built; tests compare differences between entries, not absolute values.
    QElapsedTimer clock;

    LineRecorder() { clock.start(); }
    // Appends the request and its time under one lock, so index i of requests and of times always
    // describes the same request.
    void add(const QString &request)
    {
        std::lock_guard<std::mutex> locker(mutex);
        requests << request;
        times << clock.elapsed();
    }
    int count() const
    {
        std::lock_guard<std::mutex> locker(mutex);
        return requests.size();
    }
    // Returns a copy taken under the lock, so the caller can iterate it while the module keeps
    // adding.
    QStringList all() const
    {
        std::lock_guard<std::mutex> locker(mutex);
        return requests;
    }
    QList<qint64> when() const
    {
        std::lock_guard<std::mutex> locker(mutex);
        return times;
    }
};

using ModulePtr = std::unique_ptr<TestModule, ZorModuleDeleter>;

// A module that carries out "CAN" lines into the recorder and offers every
// KM_CAN_FRAME it receives from a slave as a "CAN" answer (KS_FAIL = error).
ModulePtr canModule(LineRecorder &lines, const QString &label = QStringLiteral("CAN1"))
{
    // Each caller gets its own module with its own handlers; the lambdas below capture the
    // recorder by reference, so the recorder must outlive the module.
    ModulePtr m(new TestModule(label, QStringLiteral("canusb")));
    m->period = 0;
    // Takes a line only when its kind is exactly "CAN"; returning false refuses the line, which
    // interviewOutcomes shows as an empty answer field and, when nothing but Wait lines is left, a
    // KS_REJECT answer.
    m->onInterviewLine = [&lines](const ZorInterview &line) {
        if (line.kind() != QLatin1String("CAN"))
            return false;
        lines.add(line.request());
        return true;
    };
    // Each cycle drains every message waiting from slaves; only KM_CAN_FRAME messages become
    // answers, and a KS_FAIL frame is offered as an error answer, which
    // failedAnswerEndsTheInterview shows ends the interview with KS_FAIL.
    m->onCycle = [](ZorModStates::Top &state) {
        ZorMessage frame;
        while (state.module()->getMessage(ZorModule::FromSlaves, frame)) {
            if (frame.msgType() == KM_CAN_FRAME)
                state.offerInterviewAnswer(QStringLiteral("CAN"), frame.data().toString(),
                                           frame.msgState() == KS_FAIL);
        }
    };
    return m;
}

// Delivers the frame through masterIn, the slot a module receives its slaves' messages on, so
// canModule's cycle finds it under FromSlaves.
void feed(ZorModule &m, const QString &frame, int state = KS_INFO)
{
    m.masterIn(ZorMessage(KM_CAN_FRAME, state, frame));
}

// lines holds one interview line per line feed; origin names the requester that cancels are
// matched against, and the default empty string leaves the origin unset.
ZorMessage interview(const QString &lines, const QString &origin = QString())
{
    ZorMessage m(KM_INTERVIEW, KS_REQUEST, lines);
    m.setOrigin(origin);
    return m;
}

// The interview answers that reached the master (state no longer KS_WAITING).
QList<ZorMessage> finished(const MessageRecorder &master)
{
    return master.ofType(KM_INTERVIEW);
}

} // namespace

class TestInterview : public QObject
{
    Q_OBJECT
private slots:
    // Runs after every test function, so a fake clock installed by one test cannot leak into the
    // real-time tests after it.
    void cleanup() { ZorInterview::setClock(nullptr); }

    // A line reads kind:timeout:attempts:request:expected. The attempts field counts retries, so
    // attemptsLeft is that number plus one ("1" gives 2, "0" gives 1, "2" gives 3), while -1 stays
    // -1 for no limit. A Wait line drops its request and answer fields and expects "noresponse"; a
    // timeout that is not a number reads as 0; blanks around the line and the request are trimmed;
    // the answer stops at the next colon; lineHead keeps the first three fields as written, "abc"
    // included.
    void linesAreReadField_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("head");
        QTest::newRow("CAN exchange") << "CAN:1000:1:7e5h,8,17 01 00 00 00 00 00 00:7e4h,8,17*"
            << "CAN" << 1000 << 2 << "7e5h,8,17 01 00 00 00 00 00 00" << "7e4h,8,17*" << "CAN:1000:1";
        QTest::newRow("no expected answer") << "SDOReadObject:1000:0:1,1000h,0h,unsigned32"
            << "SDOReadObject" << 1000 << 1 << "1,1000h,0h,unsigned32" << "" << "SDOReadObject:1000:0";
        QTest::newRow("wait ignores request and answer") << "Wait:500:2:x:y"
            << "Wait" << 500 << 3 << "" << "noresponse" << "Wait:500:2";
        QTest::newRow("blanks, bad number, colon ends the answer") << "  CAN:abc:0: 0,2,82 00 :noresponse:more"
            << "CAN" << 0 << 1 << "0,2,82 00" << "noresponse" << "CAN:abc:0";
        QTest::newRow("unlimited") << "CAN:100:-1:1,0:" << "CAN" << 100 << -1 << "1,0" << "" << "CAN:100:-1";
    }

    void linesAreReadField()
    {
        QFETCH(QString, line);
        ZorInterview record(interview(line));
        // A record only exposes a line's fields after nextLine has taken that line, and taking it
        // moves the message to KS_WAITING.
        QVERIFY(record.nextLine());
        QTEST(record.kind(), "kind");
        QTEST(record.timeoutMs(), "timeout");
        QTEST(record.attemptsLeft(), "attempts");
        QTEST(record.request(), "request");
        QTEST(record.expectedAnswer(), "expected");
        QTEST(record.lineHead(), "head");
        QCOMPARE(record.message().msgState(), int(KS_WAITING));
    }

    // The expected answer is a wildcard matched case-insensitively against the whole text; an
    // empty pattern takes any answer, an empty kind takes any kind, and a different kind never
    // matches. Example: "58?h,8,[46]0*" takes "581h,8,60 00" because ? covers the 1 and the set
    // takes 6, but refuses "581h,8,80 00" because 8 is not in [46].
    void answersMatchAsCaseInsensitiveWildcards_data()
    {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("matches");
        QTest::newRow("star") << "7e4h,8,17*" << "CAN" << "7e4h,8,17 00 00 00 00 00 00 00" << true;
        QTest::newRow("small letters match capitals") << "7e4h,8,*" << "CAN" << "7E4H,8,17 00" << true;
        QTest::newRow("whole text") << "7e4h,8,17" << "CAN" << "7e4h,8,17 00" << false;
        QTest::newRow("question mark and set") << "58?h,8,[46]0*" << "CAN" << "581h,8,60 00" << true;
        QTest::newRow("set excludes") << "58?h,8,[46]0*" << "CAN" << "581h,8,80 00" << false;
        QTest::newRow("star spans slashes") << "*error*" << "CAN" << "a/b error c/d" << true;
        QTest::newRow("empty takes anything") << "" << "CAN" << "whatever" << true;
        QTest::newRow("any kind") << "x" << "" << "x" << true;
        QTest::newRow("other kind") << "x" << "SDO" << "x" << false;
    }

    void answersMatchAsCaseInsensitiveWildcards()
    {
        QFETCH(QString, expected);
        QFETCH(QString, kind);
        QFETCH(QString, answer);
        QFETCH(bool, matches);
        // The line has timeout 0 and no retries, so a single startAttempt puts it on the wire and
        // the only way it ends is an answer.
        ZorInterview record(interview("CAN:0:0:1,0:" + expected));
        QVERIFY(record.nextLine());
        QVERIFY(!record.matchAnswer(kind, answer, false));   // not sent yet
        QVERIFY(record.startAttempt());
        // Once a matching answer is taken, the only line is done, the message becomes KS_ANSWER
        // and the answer replaces the expected pattern in the line text.
        QCOMPARE(record.matchAnswer(kind, answer, false), matches);
        if (matches) {
            QVERIFY(!record.nextLine());
            QCOMPARE(record.message().msgState(), int(KS_ANSWER));
            QCOMPARE(record.message().data().toString(), "CAN:0:0:1,0:" + answer);
        }
    }

    // Plain patterns are matched without QRegExp: every pattern against
    // every text must give what QRegExp gives.
    void answerMatchingAgreesWithQRegExp()
    {
        // The patterns cover regular-expression characters that must stay literal, a backslash, a
        // non-ASCII letter whose capital must match, repeated stars and "*ab*ab", which needs the
        // star to give back characters; the texts add an empty string and a line feed.
        const QStringList patterns = {"581h,8,4? 00 10 00*", "a*b*c", "*", "**", "?", "a?", "*c", "1.0(x)+$^{|}",
                                      "ABC", "58?h,8,[46]0*", "a\\*b", "\u00e4*", "*ab*ab"};
        const QStringList texts = {"581h,8,4B 00 10 00 01 00 00 00", "581h,8,80 00 10 00", "abc", "aXbYbZc", "acb",
                                   "", "a", "ab", "1.0(x)+$^{|}", "1x0(x)+$^{|}", "abc\ncab", "60", "a\\xb",
                                   "\u00c4\u00e4", "abab", "xabxab"};
        for (const QString &pattern : patterns) {
            // exactMatch makes QRegExp test the whole text, the same whole-text rule the record
            // applies.
            const QRegExp reference(pattern, Qt::CaseInsensitive, QRegExp::Wildcard);
            for (const QString &text : texts) {
                // A fresh record per pair, because a matching answer finishes the line and a
                // second match on the same record would test something else.
                ZorInterview record(interview("CAN:0:0:1,0:" + pattern));
                QVERIFY(record.nextLine());
                QVERIFY(record.startAttempt());
                QVERIFY2(record.matchAnswer("CAN", text, false) == reference.exactMatch(text),
                         qPrintable(pattern + " / " + text));
            }
        }
    }

    // Timeline: at 86399500 the first attempt starts, the next is due at 86400500, not at +999 but
    // at +1000; the second and last attempt (one retry) then starts and, 1000 ms later, is due
    // again but startAttempt refuses. The deadline lies past 86400000, so a clock wrapping there
    // would break these checks.
    void attemptsFollowTheDeadlines()
    {
        ZorInterview::setClock(&fakeClock);
        // Close to where a time-of-day clock would wrap at midnight.
        fakeNow = 86400000 - 500;
        ZorInterview record(interview("CAN:1000:1:1,0:2,0"));
        QVERIFY(record.nextLine());
        QVERIFY(record.attemptDue());
        QVERIFY(record.startAttempt());
        QVERIFY(!record.attemptDue());
        fakeNow += 999;
        QVERIFY(!record.attemptDue());
        fakeNow += 1;
        QVERIFY(record.attemptDue());
        QVERIFY(record.startAttempt());    // second attempt
        fakeNow += 1000;
        QVERIFY(record.attemptDue());
        QVERIFY(!record.startAttempt());   // none left

        // With -1 attempts, five attempts 10 ms apart are all allowed.
        ZorInterview unlimited(interview("CAN:10:-1:1,0"));
        QVERIFY(unlimited.nextLine());
        for (int i = 0; i < 5; ++i) {
            QVERIFY(unlimited.attemptDue());
            QVERIFY(unlimited.startAttempt());
            fakeNow += 10;
        }
        // A timeout of 0 sets no retry deadline: a million milliseconds later the line is still
        // not due and just waits for its answer.
        ZorInterview noTimeout(interview("CAN:0:0:1,0:2,0"));
        QVERIFY(noTimeout.nextLine());
        QVERIFY(noTimeout.startAttempt());
        fakeNow += 1000000;
        QVERIFY(!noTimeout.attemptDue());
    }

    void defaultClockIsMonotonic()
    {
        QElapsedTimer reference;
        reference.start();
        // The default clock of ZorInterview::now is expected to advance at least as far as a
        // QElapsedTimer, and QElapsedTimer itself must be monotonic on this platform.
        QCOMPARE(QElapsedTimer::clockType(), QElapsedTimer::MonotonicClock);
        const qint64 a = ZorInterview::now();
        // QTRY_VERIFY spins the event loop until 20 ms have passed on the reference timer.
        QTRY_VERIFY(reference.elapsed() >= 20);
        QVERIFY(ZorInterview::now() - a >= 20);
    }

    // Two lines run in order: the second request goes out only after the first is answered, and a
    // frame that matches no waiting pattern is dropped rather than failing the line.
    void twoLinesAnsweredByFrames()
    {
        LineRecorder lines;
        ModulePtr m = canModule(lines);
        MessageRecorder master;
        connect(m.get(), &ZorModule::slaveOut, &master, &MessageRecorder::record);
        m->start();
        const ZorMessage request = interview(
            "CAN:1000:1:7e5h,8,17 01 00 00 00 00 00 00:7e4h,8,17*\n"
            "CAN:1000:1:7e5h,8,23 00 00 00 00 00 00 00:7e4h,8,23 00*");
        m->slaveIn(request);
        QTRY_COMPARE(lines.count(), 1);
        feed(*m, "7e4h,8,99 00 00 00 00 00 00 00");   // matches nothing: ignored
        feed(*m, "7e4h,8,17 00 00 00 00 00 00 00");
        QTRY_COMPARE(lines.count(), 2);
        feed(*m, "7e4h,8,23 00 00 00 00 00 00 00");
        QTRY_COMPARE(finished(master).size(), 1);
        const ZorMessage answer = finished(master).first();
        // The answer compares equal to the request although its data now carries the received
        // frames, so == identifies the message rather than comparing its text.
        QVERIFY(answer == request);
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QCOMPARE(answer.data().toString(), QStringLiteral(
            "CAN:1000:1:7e5h,8,17 01 00 00 00 00 00 00:7e4h,8,17 00 00 00 00 00 00 00\n"
            "CAN:1000:1:7e5h,8,23 00 00 00 00 00 00 00:7e4h,8,23 00 00 00 00 00 00 00"));
        QCOMPARE(lines.all(), QStringList({"7e5h,8,17 01 00 00 00 00 00 00",
                                           "7e5h,8,23 00 00 00 00 00 00 00"}));
        QCOMPARE(m->pendingInterviewCount(), 0);
    }

    // Results show how lines are written back: a finished Wait line gains "::noresponse", a
    // refused or timed-out line gains an empty answer field, lines after a failure stay as
    // written, and an OnErrorContinue line gains two counts, e.g. ":2:1" for two lines finished
    // and one failed or refused.
    void interviewOutcomes_data()
    {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("result");
        QTest::newRow("wait 0") << "Wait:0:0" << int(KS_ANSWER) << "Wait:0:0::noresponse";
        QTest::newRow("send without answer") << "CAN:0:0:0,2,82 00:noresponse\nWait:20:1"
            << int(KS_ANSWER) << "CAN:0:0:0,2,82 00:noresponse\nWait:20:1::noresponse";
        // The first line is refused, the interview stops there with KS_REJECT, and the Wait line
        // behind it is left as written.
        QTest::newRow("kind no state carries out") << "SDOReadObject:1000:0:1,1000h,0h,unsigned32\nWait:0:0"
            << int(KS_REJECT) << "SDOReadObject:1000:0:1,1000h,0h,unsigned32:\nWait:0:0";
        // The second CAN line gets no answer within 30 ms and is emptied, yet OnErrorContinue lets
        // the Wait line run and the whole interview still ends as KS_ANSWER.
        QTest::newRow("on error continue") << "OnErrorContinue\nCAN:0:0:1,0:noresponse\nCAN:30:0:2,0:3,0\nWait:0:0"
            << int(KS_ANSWER) << "OnErrorContinue:2:1\nCAN:0:0:1,0:noresponse\nCAN:30:0:2,0:\nWait:0:0::noresponse";
        QTest::newRow("rejected line continues") << "OnErrorContinue\nOther:0:0:x\nCAN:0:0:1,0:noresponse\nWait:0:0"
            << int(KS_ANSWER)
            << "OnErrorContinue:2:1\nOther:0:0:x:\nCAN:0:0:1,0:noresponse\nWait:0:0::noresponse";
        QTest::newRow("every line refused: not this module's") << "OnErrorContinue\nOther:0:0:x\nOther:0:0:y"
            << int(KS_REJECT) << "OnErrorContinue:0:2\nOther:0:0:x:\nOther:0:0:y:";
        // An object list ends with a line feed, which becomes a "Wait" line.
        QTest::newRow("every line refused but waits") << "OnErrorContinue\nOther:0:0:x\nWait:0:0\nOther:0:0:y\nWait:0:0"
            << int(KS_REJECT) << "OnErrorContinue:2:2\nOther:0:0:x:\nWait:0:0::noresponse\nOther:0:0:y:\nWait:0:0::noresponse";
        // Text with no line to run is no interview: it must stay in the module's queue from the
        // master as an ordinary request and never be answered.
        QTest::newRow("no lines: an ordinary message") << "\n\n" << int(KS_REQUEST) << "\n\n";
    }

    void interviewOutcomes()
    {
        QFETCH(QString, lines);
        QFETCH(int, state);
        QFETCH(QString, result);
        LineRecorder recorder;
        ModulePtr m = canModule(recorder);
        MessageRecorder master;
        connect(m.get(), &ZorModule::slaveOut, &master, &MessageRecorder::record);
        m->start();
        m->slaveIn(interview(lines));
        // In that case nothing will ever answer, so the test only checks that the message was
        // queued and no interview record exists.
        if (state == KS_REQUEST) {
            QCOMPARE(m->queuedCount(ZorModule::FromMaster), 1);
            QCOMPARE(m->pendingInterviewCount(), 0);
            return;
        }
        QTRY_COMPARE(finished(master).size(), 1);
        QCOMPARE(finished(master).first().msgState(), state);
        QCOMPARE(finished(master).first().data().toString(), result);
    }

    // The CAN line has one retry and is never answered, so it is sent twice and the interview ends
    // as KS_TIMEOUT; its answer field is emptied and the lines behind it, the one with a leading
    // blank included, are left as written.
    void unansweredLineIsRetriedThenTimesOut()
    {
        LineRecorder lines;
        ModulePtr m = canModule(lines);
        MessageRecorder master;
        connect(m.get(), &ZorModule::slaveOut, &master, &MessageRecorder::record);
        m->start();
        m->slaveIn(interview("Wait:0:0\nCAN:150:1:7e5h,8,17 01:7e4h,8,17*\n CAN:10:0:1,0:x\nWait:1:0"));
        QTRY_COMPARE(finished(master).size(), 1);
        const ZorMessage answer = finished(master).first();
        QCOMPARE(answer.msgState(), int(KS_TIMEOUT));
        QCOMPARE(answer.data().toString(), QStringLiteral(
            "Wait:0:0::noresponse\nCAN:150:1:7e5h,8,17 01:\n CAN:10:0:1,0:x\nWait:1:0"));
        QCOMPARE(lines.all(), QStringList({"7e5h,8,17 01", "7e5h,8,17 01"}));
        const QList<qint64> when = lines.when();
        // The retry may go out only once the 150 ms timeout has passed; the check leaves 10 ms of
        // slack below that.
        QVERIFY2(when.at(1) - when.at(0) >= 140, qPrintable(QString::number(when.at(1) - when.at(0))));
    }

    // The line has no expected field, so the KS_FAIL frame is taken as its answer; as an error it
    // ends the interview with KS_FAIL, writes the frame text into the line and leaves the Wait
    // line unrun.
    void failedAnswerEndsTheInterview()
    {
        LineRecorder lines;
        ModulePtr m = canModule(lines);
        MessageRecorder master;
        connect(m.get(), &ZorModule::slaveOut, &master, &MessageRecorder::record);
        m->start();
        m->slaveIn(interview("CAN:1000:0:1,0\nWait:0:0"));
        QTRY_COMPARE(lines.count(), 1);
        feed(*m, "bus off", KS_FAIL);
        QTRY_COMPARE(finished(master).size(), 1);
        QCOMPARE(finished(master).first().msgState(), int(KS_FAIL));
        QCOMPARE(finished(master).first().data().toString(), QStringLiteral("CAN:1000:0:1,0:bus off\nWait:0:0"));
    }

    void oneAnswerServesEveryWaitingRecordUnlessOnePerPass_data()
    {
        QTest::addColumn<bool>("onePerPass");
        QTest::addColumn<int>("answeredAtOnce");
        QTest::newRow("all records") << false << 2;
        QTest::newRow("one per pass") << true << 1;
    }

    // Both interviews wait for "2,0". Serving all records, one frame answers both; serving one per
    // pass, only the first was sent, and the second is sent after the first ends and stays pending
    // because no second frame comes.
    void oneAnswerServesEveryWaitingRecordUnlessOnePerPass()
    {
        QFETCH(bool, onePerPass);
        QFETCH(int, answeredAtOnce);
        LineRecorder lines;
        ModulePtr m = canModule(lines);
        m->onePerPass = onePerPass;
        MessageRecorder master;
        connect(m.get(), &ZorModule::slaveOut, &master, &MessageRecorder::record);
        m->start();
        m->slaveIn(interview("CAN:0:0:1,0:2,0"));
        m->slaveIn(interview("CAN:0:0:1,0:2,0"));
        // One per pass: the records are worked strictly one after the other.
        QTRY_COMPARE(lines.count(), answeredAtOnce);
        feed(*m, "2,0");
        QTRY_COMPARE(finished(master).size(), answeredAtOnce);
        if (onePerPass) {
            QTRY_COMPARE(lines.count(), 2);   // now the second one is sent
            QCOMPARE(m->pendingInterviewCount(), 1);
        }
    }

    // Interviews from X and Y both wait for answers; a cancel is answered at once, one naming no
    // requester ends nothing, and the one from X ends only X's interview with KS_CANCEL and an
    // emptied answer field, while Y's still finishes normally.
    void cancelEndsOnlyTheRequestersInterviews()
    {
        LineRecorder lines;
        ModulePtr m = canModule(lines);
        MessageRecorder master;
        connect(m.get(), &ZorModule::slaveOut, &master, &MessageRecorder::record);
        m->start();
        m->slaveIn(interview("CAN:0:0:1,0:2,0\nWait:0:0", "X"));
        m->slaveIn(interview("CAN:0:0:3,0:4,0", "Y"));
        QTRY_COMPARE(lines.count(), 2);

        ZorMessage anonymous(KM_CANCEL_INTERVIEWS, KS_REQUEST);
        m->slaveIn(anonymous);   // names no requester: cancels nobody's
        ZorMessage cancel(KM_CANCEL_INTERVIEWS, KS_REQUEST);
        cancel.setOrigin("X");
        m->slaveIn(cancel);
        QCOMPARE(master.ofType(KM_CANCEL_INTERVIEWS).size(), 2);   // both answered at once

        QTRY_COMPARE(finished(master).size(), 1);
        ZorMessage ended = finished(master).first();
        QCOMPARE(ended.origin(), QStringLiteral("X"));
        QCOMPARE(ended.msgState(), int(KS_CANCEL));
        QCOMPARE(ended.data().toString(), QStringLiteral("CAN:0:0:1,0:\nWait:0:0"));
        QCOMPARE(m->pendingInterviewCount(), 1);
        feed(*m, "4,0");
        QTRY_COMPARE(finished(master).size(), 2);
        QCOMPARE(finished(master).last().origin(), QStringLiteral("Y"));
        QCOMPARE(finished(master).last().msgState(), int(KS_ANSWER));
    }

    // A cancel ends what of its requester arrived before it, whatever
    // message ids the requester gave them: a remote peer chooses its own
    // (from 1, from 900001, falling, one for all), and the program's own
    // ids tell when a message was made, not when it arrived. The interview
    // that came before the cancel is cancelled, the one that came after it
    // goes on.
    void cancelReachesWhatArrivedBeforeIt_data()
    {
        QTest::addColumn<int>("beforeId");
        QTest::addColumn<int>("cancelId");
        QTest::addColumn<int>("afterId");
        QTest::newRow("peer ids from 1") << 1 << 2 << 3;
        QTest::newRow("peer ids from 900001") << 900001 << 900002 << 900003;
        QTest::newRow("peer ids falling") << 900003 << 900002 << 900001;
        QTest::newRow("one peer id for all") << 7 << 7 << 7;
        // 0: made by the program, the later one after the cancel, the
        // earlier one before it.
        QTest::newRow("the program's, made in the other order") << 0 << 0 << 0;
    }
    void cancelReachesWhatArrivedBeforeIt()
    {
        QFETCH(int, beforeId);
        QFETCH(int, cancelId);
        QFETCH(int, afterId);
        // Builds a request as a remote peer would, from its text form with origin X and the given
        // id; the same id rule applies to interviews and cancels.
        const auto fromPeer = [](int id, const QString &type, const QString &data) {
            return ZorMessage(QStringLiteral("%1:X::%2:KS_REQUEST:%3").arg(id).arg(type, data), 3);
        };
        const QString beforeLines = QStringLiteral("CAN:0:0:1,0:2,0\nWait:0:0");
        const QString afterLines = QStringLiteral("CAN:0:0:3,0:4,0");
        ZorMessage before, cancel, after;
        if (beforeId) {
            before = fromPeer(beforeId, "KM_INTERVIEW", beforeLines);
            cancel = fromPeer(cancelId, "KM_CANCEL_INTERVIEWS", QString());
            after = fromPeer(afterId, "KM_INTERVIEW", afterLines);
        } else {
            after = interview(afterLines, "X");
            cancel = ZorMessage(KM_CANCEL_INTERVIEWS, KS_REQUEST);
            cancel.setOrigin("X");
            before = interview(beforeLines, "X");
        }
        LineRecorder lines;
        ModulePtr m = canModule(lines);
        MessageRecorder master;
        connect(m.get(), &ZorModule::slaveOut, &master, &MessageRecorder::record);
        m->start();
        // The first interview is sent before the cancel arrives, then the cancel and the later
        // interview follow; the later one must be sent and answered by "4,0".
        m->slaveIn(before);
        QTRY_COMPARE(lines.count(), 1);
        m->slaveIn(cancel);
        m->slaveIn(after);

        QTRY_COMPARE(finished(master).size(), 1);
        QCOMPARE(finished(master).first().msgState(), int(KS_CANCEL));
        QCOMPARE(finished(master).first().data().toString(), QStringLiteral("CAN:0:0:1,0:\nWait:0:0"));
        QTRY_COMPARE(lines.count(), 2);
        feed(*m, "4,0");
        QTRY_COMPARE(finished(master).size(), 2);
        QCOMPARE(finished(master).last().msgState(), int(KS_ANSWER));
        QCOMPARE(finished(master).last().data().toString(), QStringLiteral("CAN:0:0:3,0:4,0"));
    }

    // A peer of the remote control writes any origin, also a module's
    // label: its cancel reaches only what peers asked under that origin
    // (also what a module made on a peer's behalf), and a module's cancel
    // only the module's own.
    void aPeersCancelNeverReachesAModulesInterviews_data()
    {
        QTest::addColumn<bool>("byPeer");
        QTest::newRow("the peer's cancel naming the module") << true;
        QTest::newRow("the module's own cancel") << false;
    }
    // Three interviews carry origin Drive3: one from a module, one from a network peer and one
    // sent on the peer's behalf. A peer's cancel must end the peer's two and leave the module's;
    // the module's cancel must end only the module's, which otherwise "2,0" answers afterwards.
    void aPeersCancelNeverReachesAModulesInterviews()
    {
        QFETCH(bool, byPeer);
        LineRecorder lines;
        ModulePtr m = canModule(lines);
        MessageRecorder master;
        connect(m.get(), &ZorModule::slaveOut, &master, &MessageRecorder::record);
        m->start();
        ZorMessage modules = interview("CAN:0:0:1,0:2,0", "Drive3");
        ZorMessage peers(QStringLiteral("7:Drive3:CAN1:KM_INTERVIEW:KS_REQUEST:CAN:0:0:3,0:4,0"), 3);
        peers.setFromNetwork(true);
        // What a gateway sends on that peer's behalf speaks for the peer.
        ZorMessage onBehalf = interview("CAN:0:0:5,0:6,0");
        // Copying the peer's requester also gives the message the peer's origin, which is what
        // lets the peer's cancel reach it.
        onBehalf.setRequester(peers.requester());
        QCOMPARE(onBehalf.origin(), QStringLiteral("Drive3"));
        m->slaveIn(modules);
        m->slaveIn(peers);
        m->slaveIn(onBehalf);
        QTRY_COMPARE(lines.count(), 3);

        ZorMessage cancel(QStringLiteral("8:Drive3:CAN1:KM_CANCEL_INTERVIEWS:KS_REQUEST"), 3);
        cancel.setFromNetwork(byPeer);
        m->slaveIn(cancel);
        QTRY_COMPARE(finished(master).size(), byPeer ? 2 : 1);
        for (const ZorMessage &ended : finished(master)) {
            QCOMPARE(ended.msgState(), int(KS_CANCEL));
            QVERIFY(byPeer ? !ended.isSameMessage(modules) : ended.isSameMessage(modules));
        }
        // What the cancel did not reach goes on.
        QCOMPARE(m->pendingInterviewCount(), byPeer ? 1 : 2);
        feed(*m, "2,0");
        QTRY_COMPARE(finished(master).size(), byPeer ? 3 : 1);
        if (byPeer)
            QVERIFY(finished(master).last().isSameMessage(modules));
    }

    void requestersStampTheirInterviewsAndCancels()
    {
        // Two requesters send interviews and a cancel without stamping their
        // origin; the cancel must still end only its sender's interview.
        LineRecorder lines;
        // The slave is a CAN module; A and B are requesters wired both ways to it, neither setting
        // an origin on what it sends.
        ModulePtr slave = canModule(lines);
        ModulePtr a(new TestModule(QStringLiteral("A"), QStringLiteral("nodeconfig")));
        ModulePtr b(new TestModule(QStringLiteral("B"), QStringLiteral("nodeconfig")));
        MessageRecorder answersA;
        for (TestModule *requester : {a.get(), b.get()}) {
            requester->period = 0;
            connect(requester, &ZorModule::masterOut, slave.get(), &ZorModule::slaveIn);
            connect(slave.get(), &ZorModule::slaveOut, requester, &ZorModule::masterIn);
            // On its first cycle each requester sends an interview; on its second only A also
            // sends a cancel, so the cancel must find A's interview through the origin stamped on
            // the way to the slave.
            requester->onCycle = [](ZorModStates::Top &state) {
                TestModule *self = static_cast<TestModule *>(state.module());
                if (self->cycles() == 1)
                    state.sendToSlaves(ZorMessage(KM_INTERVIEW, KS_REQUEST, "CAN:0:0:1,0:2,0"), false);
                if (self->cycles() == 2 && self->label() == QLatin1String("A"))
                    state.sendToSlaves(ZorMessage(KM_CANCEL_INTERVIEWS, KS_REQUEST), false);
            };
        }
        // This recorder sees every answer the slave sends, B's included, so the checks below tell
        // A's by origin.
        connect(slave.get(), &ZorModule::slaveOut, &answersA, &MessageRecorder::record);
        slave->start();
        a->start();
        b->start();
        QTRY_COMPARE(answersA.count(KM_CANCEL_INTERVIEWS), 1);
        QTRY_COMPARE(finished(answersA).size(), 1);
        QCOMPARE(finished(answersA).first().origin(), QStringLiteral("A"));
        QCOMPARE(finished(answersA).first().msgState(), int(KS_CANCEL));
        // B's interview remains because no frame is ever fed to answer it.
        QTRY_COMPARE(slave->pendingInterviewCount(), 1);
    }

    void stateMayFeedAnAnswerFromInsideTheLineHandler()
    {
        LineRecorder lines;
        ModulePtr m = canModule(lines);
        TestModule *raw = m.get();
        // Called while the module is working through its lines: the handler asks for pending
        // interviews and offers an answer at once, and the module must handle both calls from
        // inside the pass.
        m->onInterviewLine = [raw, &lines](const ZorInterview &line) {
            lines.add(line.request());
            // Both would deadlock or corrupt the pass if taken at face value.
            if (raw->hasPendingInterviews())
                raw->offerInterviewAnswer(QStringLiteral("CAN"), QStringLiteral("echo ") + line.request(), false);
            return true;
        };
        MessageRecorder master;
        connect(m.get(), &ZorModule::slaveOut, &master, &MessageRecorder::record);
        m->start();
        // Each request echoes back as "echo 1,0" and "echo 2,0", which the "echo*" patterns take,
        // so both lines finish without any frame being fed.
        m->slaveIn(interview("CAN:1000:0:1,0:echo*\nCAN:1000:0:2,0:echo*"));
        QTRY_COMPARE(finished(master).size(), 1);
        QCOMPARE(finished(master).first().data().toString(),
                 QStringLiteral("CAN:1000:0:1,0:echo 1,0\nCAN:1000:0:2,0:echo 2,0"));
    }

    // A state that cannot start a line yet postpones it: the line is not
    // started (no attempt spent), the cycle runs, and the line is offered
    // again; so is a retry after a time-out.
    void postponedLineIsOfferedAgainAfterTheCycle()
    {
        LineRecorder lines, offers;
        ModulePtr m = canModule(lines);
        TestModule *raw = m.get();
        // Every even-numbered offer is postponed and the next one goes through; each offer records
        // its request, a "?" when postponed, and the module's cycle count at that moment.
        m->onInterviewLine = [raw, &lines, &offers](const ZorInterview &line) {
            const bool postpone = offers.count() % 2 == 0;
            offers.add(QStringLiteral("%1%2 %3").arg(line.request(), postpone ? "?" : "").arg(raw->cycles()));
            if (postpone)
                raw->postponeLineInHand();
            else
                lines.add(line.request());
            return true;
        };
        MessageRecorder master;
        connect(m.get(), &ZorModule::slaveOut, &master, &MessageRecorder::record);
        m->start();
        // a has a single attempt; b is tried again after each time-out.
        m->slaveIn(interview("CAN:1000:0:a:x*\nCAN:50:-1:b:x*"));
        QTRY_COMPARE(lines.count(), 1);
        feed(*m, QStringLiteral("x,1"));
        QTRY_VERIFY(lines.count() >= 3);   // b, and b again after its time-out
        feed(*m, QStringLiteral("x,2"));
        QTRY_COMPARE(finished(master).size(), 1);
        QCOMPARE(finished(master).first().msgState(), int(KS_ANSWER));
        QCOMPARE(finished(master).first().data().toString(), QStringLiteral("CAN:1000:0:a:x,1\nCAN:50:-1:b:x,2"));
        const QStringList offered = offers.all();
        QVERIFY(offered.size() >= 6);
        // Checks each pair of offers: the postponed one and the next carry the same request, and
        // the next comes on a later cycle, so a postponed line is offered again only after a cycle
        // has run.
        for (int i = 0; i + 1 < offered.size(); i += 2) {
            QCOMPARE(offered.at(i).section(' ', 0, 0), offered.at(i + 1).section(' ', 0, 0) + '?');
            QVERIFY2(offered.at(i).section(' ', 1).toInt() < offered.at(i + 1).section(' ', 1).toInt(),
                     qPrintable(offered.join(", ")));
        }
    }

    // Criterion: in a module that serves one interview per pass, a line
    // postponed until what is under way ends lets the lines behind it be
    // offered meanwhile (and answered), is not offered again before the
    // state says that has ended (however many cycles run meanwhile), and
    // is served itself afterwards, once; one postponed for a transition
    // holds the lines behind it back and is offered again after each cycle.
    void linesBehindAPostponedLine_data()
    {
        QTest::addColumn<bool>("othersMayGo");
        QTest::newRow("waits for what is under way: the next goes") << true;
        QTest::newRow("waits for a transition: the next waits too") << false;
    }
    void linesBehindAPostponedLine()
    {
        QFETCH(bool, othersMayGo);
        LineRecorder lines, postponed;
        ModulePtr m = canModule(lines);
        m->onePerPass = true;
        TestModule *raw = m.get();
        // Shared between the test and the handler, which the module may run elsewhere, so it is
        // atomic.
        std::atomic<bool> busy{true};
        // Only line a is postponed, and only while busy; othersMayGo chooses whether the lines
        // behind it may be offered in the meantime.
        m->onInterviewLine = [raw, &lines, &postponed, &busy, othersMayGo](const ZorInterview &line) {
            if (line.request() == QLatin1String("a") && busy) {
                postponed.add(line.request());
                raw->postponeLineInHand(othersMayGo);
            } else {
                lines.add(line.request());
            }
            return true;
        };
        MessageRecorder master;
        connect(m.get(), &ZorModule::slaveOut, &master, &MessageRecorder::record);
        m->start();
        m->slaveIn(interview("CAN:1000:0:a:x*", "A"));
        m->slaveIn(interview("CAN:1000:0:b:y*", "B"));
        // Line b goes and is answered while a waits; after at least five more cycles, a has still
        // been offered just once, because only retryPostponedLines brings it back.
        if (othersMayGo) {
            QTRY_COMPARE(lines.all(), QStringList({"b"}));
            feed(*m, QStringLiteral("y,1"));
            QTRY_COMPARE(finished(master).size(), 1);
            QCOMPARE(finished(master).first().origin(), QStringLiteral("B"));
            const int cycles = raw->cycles();
            QTRY_VERIFY(raw->cycles() >= cycles + 5);
            QCOMPARE(postponed.count(), 1);
        } else {
            // Postponed for a transition, a is offered again after each cycle and b is never sent.
            QTRY_VERIFY(postponed.count() >= 5);
            QCOMPARE(lines.all(), QStringList());
        }
        busy = false;
        // What it waited for has ended, as the state says.
        if (othersMayGo)
            raw->retryPostponedLines();
        // The first line sent tells the order: b first when others may go, otherwise a as soon as
        // busy is cleared.
        QTRY_COMPARE(lines.all().value(0), QString(othersMayGo ? "b" : "a"));
        QTRY_VERIFY(lines.all().contains("a"));
        feed(*m, QStringLiteral("x,1"));
        if (!othersMayGo) {
            QTRY_COMPARE(lines.all(), QStringList({"a", "b"}));
            feed(*m, QStringLiteral("y,1"));
        }
        QTRY_COMPARE(finished(master).size(), 2);
        // a is sent exactly once in both cases, and both interviews end as KS_ANSWER in the order
        // the lines were served.
        QCOMPARE(lines.all().count("a"), 1);
        QCOMPARE(finished(master).at(0).origin(), QString(othersMayGo ? "B" : "A"));
        QCOMPARE(finished(master).at(1).origin(), QString(othersMayGo ? "A" : "B"));
        for (const ZorMessage &f : finished(master))
            QCOMPARE(f.msgState(), int(KS_ANSWER));
    }

    // A state may replace the expected answer of the line it carries out:
    // "noresponse" ends the line without an answer, a stricter pattern keeps
    // out an answer that the requester's own pattern would have taken.
    void stateMayReplaceTheExpectedAnswer()
    {
        LineRecorder lines;
        ModulePtr m = canModule(lines);
        TestModule *raw = m.get();
        m->onInterviewLine = [raw, &lines](const ZorInterview &line) {
            lines.add(line.request());
            // The quiet line has no expected field of its own; "noresponse" finishes it as soon as
            // it is sent, and "x,2*" on the strict line refuses the "x,1" frame that the
            // requester's "x*" would have taken.
            raw->setLineExpectedAnswer(line.request() == QLatin1String("quiet")
                                           ? QStringLiteral("noresponse") : QStringLiteral("x,2*"));
            return true;
        };
        MessageRecorder master;
        connect(m.get(), &ZorModule::slaveOut, &master, &MessageRecorder::record);
        // Outside a line handler there is no line to change, so the call returns false.
        QVERIFY(!m->setLineExpectedAnswer(QStringLiteral("*")));   // outside the handler
        m->start();
        m->slaveIn(interview("CAN:0:0:quiet\nCAN:1000:0:strict:x*"));
        QTRY_COMPARE(lines.count(), 2);
        feed(*m, QStringLiteral("x,1"));
        feed(*m, QStringLiteral("x,2"));
        QTRY_COMPARE(finished(master).size(), 1);
        QCOMPARE(finished(master).first().data().toString(),
                 QStringLiteral("CAN:0:0:quiet:noresponse\nCAN:1000:0:strict:x,2"));
    }
};

ZOR_TEST(TestInterview)
#include "tst_interview.moc"
