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

QString ZorAnswerSince::noAnswerSince(const QDateTime &lastAnswer)
{
    if (!lastAnswer.isValid())
        return tr("No answer");
    // The time of day alone where it is today's.
    const bool today = lastAnswer.date() == QDate::currentDate();
    return tr("No answer since %1").arg(today ? lastAnswer.toString(QStringLiteral("hh:mm:ss"))
                                              : dateTimeText(lastAnswer));
}

QString ZorAnswerSince::notReadSince(const QDateTime &lastAnswer)
{
    return lastAnswer.isValid() ? tr("Not read since %1").arg(dateTimeText(lastAnswer)) : tr("Not read yet");
}
