// What a panel knows of the actual values of a drive that it shows (the
// drive status and setup panels, the XY panel for each axis), by the
// drive module's own reports of its polls.
#pragma once

#include "zormessage.h"

#include <QDateTime>

class QLabel;

// What the panel knows of the actual values it shows: when the node last
// answered the poll that reads them, and whether the polls since went
// unanswered. Decided by the module's reports alone:
// - KM_GET_ACTUAL_VELOCITY / KM_GET_ACTUAL_POSITION as KS_INFO come only
//   with a poll the node answered: the values are the node's as of then.
//   An answer to a master's request (KS_ANSWER) may be the module's copy
//   of the last values read, so it is no answer of the node.
// - The module's notice KM_SETPROPERTY "PollAnswer=..." says how its status
//   polls go: "timeout" (the node did not answer, so the values are no
//   longer known current), "ok" (it answers again: the next values read
//   are current), anything else why a poll failed without the node's value
//   (its refusal, a request that never reached the bus).
// - The values are read only while the drive runs (status 1 to 4, or 1001
//   to 1004 with a warning): in any other state they are as last read.
class ZorDriveActuals
{
public:
    enum State {
        NotRead,   // not read since the time of the last values (or never)
        Current,   // read since the drive runs, and its polls are answered
        NoAnswer   // the node did not answer the polls since the last values
    };

    // Takes what a module message says; true when the look may change.
    bool take(const ZorMessage &msg, const QDateTime &now = QDateTime::currentDateTime());
    State state() const;
    QDateTime lastAnswer() const { return m_lastAnswer; }
    // "No answer since 14:02:17", "Not read since 2024-05-06 14:02:17"
    // (with why a poll failed, when it did), empty while current or while
    // there are no values to speak of.
    QString note() const;
    // The style of values not current (greyed), empty for current ones or
    // when there are none to speak of.
    QString look() const;
    // Values greyed unless current, the note shown in `note` (and as the
    // values' tool tip).
    void show(QLabel *velocity, QLabel *position, QLabel *note) const;

    static const char PollAnswerNotice[];

private:
    QDateTime m_lastAnswer;
    // The module polls the drive (it runs).
    bool m_polled = false;
    // The values shown were not read since something made them doubtful:
    // the polls began or ended, or a poll failed.
    bool m_stale = true;
    // The node did not answer the polls since the last values.
    bool m_silent = false;
    // Why a poll failed without the node's value, when it did.
    QString m_failure;
};
