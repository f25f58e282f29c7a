// The access key of the node states: some nodes unlock protected objects
// when a key is written to an object of theirs. "AccessKeyDefinitions" names,
// per key class, the object and a default key; "AccessKeySet" holds the class
// and key chosen, and after the write also "ok" or "error".
#include "zornodestates.h"

namespace ZorNodeStates {

void NodeRoot::sendAccessKey()
{
    const QString chosen = property(QStringLiteral("AccessKeySet"));
    if (chosen.isEmpty())
        return;
    Box &b = box();
    b.accessKeyClass = chosen.section(QLatin1Char(','), 0, 0).trimmed();
    b.accessKeyValue = chosen.section(QLatin1Char(','), 1, 1).trimmed();
    b.accessKeyAccepted = false;

    const QStringList definitions = property(QStringLiteral("AccessKeyDefinitions")).split(QLatin1Char('\n'));
    for (const QString &definition : definitions) {
        const QStringList fields = definition.split(QLatin1Char(','));
        if (fields.value(0).trimmed().compare(b.accessKeyClass, Qt::CaseInsensitive) != 0)
            continue;
        if (b.accessKeyValue.isEmpty())
            b.accessKeyValue = fields.value(4).trimmed();
        // The key goes as one quoted field, so that no "#" or line break in
        // it can end the value early; a key the list refuses (a type or a
        // text the transfer does not carry) is an error with its reason,
        // and nothing is sent.
        const QString key = b.accessKeyValue.isEmpty()
            ? QString()
            : QLatin1Char('"') + QString(b.accessKeyValue).replace(QLatin1Char('"'), QLatin1String("\"\""))
                + QLatin1Char('"');
        QString comment = QStringLiteral("Set Access Key %1 = %2").arg(b.accessKeyClass, b.accessKeyValue);
        comment.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        QString line = QStringLiteral("w,%1,%2,%3,%4 # %5")
                           .arg(fields.value(1), fields.value(2), fields.value(3), key, comment);
        QString refusal;
        ZorMessage interview;
        buildObjectListInterview(interview, line, KM_OBJLIST_WRITE, &refusal);
        if (!refusal.isEmpty()) {
            reportAccessKey(false, refusal);
            continue;
        }
        b.accessKeyInterview = interview;
        sendToSlaves(b.accessKeyInterview, true);
    }
}

bool NodeRoot::handleAccessKeyAnswer(const ZorMessage &message)
{
    Box &b = box();
    if (b.accessKeyInterview.msgType() != KM_INTERVIEW || !message.isSameMessage(b.accessKeyInterview)
        || message.isRequest() || message.msgState() == KS_WAITING)
        return false;
    b.accessKeyInterview = ZorMessage();
    reportAccessKey(message.msgState() == KS_ANSWER);
    return true;
}

void NodeRoot::reportAccessKey(bool accepted, const QString &reason)
{
    Box &b = box();
    b.accessKeyAccepted = accepted;
    QString text = tr("Set Access Key %1,%2 ").arg(b.accessKeyClass, b.accessKeyValue)
        + (accepted ? tr("OK") : tr("Error"));
    // "error - data type real32 is not supported ..." follows as
    // "Error - data type real32 is not supported ...".
    if (!reason.isEmpty())
        text += reason.startsWith(QLatin1String("error")) ? reason.mid(5) : QStringLiteral(": ") + reason;
    setStatus(accepted ? StatusStarted : StatusListFailed);
    showResultText(text);
    setProperty(QStringLiteral("AccessKeySet"),
                b.accessKeyClass + QLatin1Char(',') + b.accessKeyValue + QLatin1Char(',')
                    + (accepted ? QStringLiteral("ok") : QStringLiteral("error")),
                true);
}

} // namespace ZorNodeStates
