/*
 * Builds the translated texts that tell why a shown value is not current, from the time of the
 * node's last answer; an invalid time gets a text without any time in it.
 */
#include "zoranswersince.h"

#include <QCoreApplication>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ZorAnswerSince", text);
}

} // namespace

QString ZorAnswerSince::dateTimeText(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString ZorAnswerSince::sinceText(const QDateTime &time)
{
    // Today is judged by the local date at the moment of the call, so the same time gives the
    // short form today and the full form from tomorrow on.
    return time.date() == QDate::currentDate() ? time.toString(QStringLiteral("hh:mm:ss")) : dateTimeText(time);
}

QString ZorAnswerSince::noAnswerSince(const QDateTime &lastAnswer)
{
    if (!lastAnswer.isValid())
        return tr("No answer");
    return tr("No answer since %1").arg(sinceText(lastAnswer));
}

QString ZorAnswerSince::notReadSince(const QDateTime &lastAnswer)
{
    return lastAnswer.isValid() ? tr("Not read since %1").arg(dateTimeText(lastAnswer)) : tr("Not read yet");
}
