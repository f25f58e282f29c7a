// What the status and setup panels of a drive show alike: the actual
// velocity and position the module reports, each on a label and a slider,
// the velocity and position sliders' ranges from the drive's limit
// properties ("TargetVelocityMin/Max", "TargetPositionMin/Max") and its
// "NodeId".
#pragma once

#include "zormessage.h"

#include <QDateTime>

class QLabel;
class QSlider;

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

namespace ZorDriveReadout {

// Shows an actual velocity or position message; any other message type is
// left alone. A position beyond the slider's range stops the slider at its
// end.
void showActualValue(const ZorMessage &msg, QLabel *velocityLabel, QSlider *velocitySlider, QLabel *positionLabel,
                     QSlider *positionSlider);

// Shows no actual values, as the form does before the first report: the
// placeholders on the labels, both sliders at 0. For a drive that stopped,
// whose last values read are no longer its own.
void clearActualValues(QLabel *velocityLabel, QSlider *velocitySlider, QLabel *positionLabel,
                       QSlider *positionSlider);

// Takes a "name=value" property text (a text without "=" is none): a limit
// property sets its slider end, a value that is no integer counting as 0.
// True for "NodeId", with its value in `nodeId`; other properties are left
// alone.
bool takeProperty(const QString &text, QSlider *velocitySlider, QSlider *positionSlider, QString &nodeId);

} // namespace ZorDriveReadout
