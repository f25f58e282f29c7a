// The words with which a view says that a value it shows from a node is not
// current, by the program's own record of the node's last answer for it:
//
//   "No answer since 14:02:17"           the node was asked and did not answer
//                                        (with the date when not today)
//   "Not read since 2024-05-06 14:02:17" the value is not asked for (the
//                                        reading stopped, or the program ran
//                                        before): as read then
//
// A time the program never had gives "No answer" and "Not read yet". The
// colour such values are greyed with is ZorObjEditModel::NotCurrentColour.
#pragma once

#include <QDateTime>
#include <QString>

namespace ZorAnswerSince {

QString noAnswerSince(const QDateTime &lastAnswer);
QString notReadSince(const QDateTime &lastAnswer);
// The time of a "not read since" text: date and time.
QString dateTimeText(const QDateTime &time);
// The time of day alone where it is today's, else date and time.
QString sinceText(const QDateTime &time);

} // namespace ZorAnswerSince
