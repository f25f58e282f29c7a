/*
 * Builds the gateway's interview lines for running a CiA 402 drive, bounds how long their answers
 * may take, and converts positions between user units and increments. Each Line enumerator is an
 * index into Templates. line() fills a template with the node and, when the template has a %2,
 * with the value. The interviews and the poll are concatenations of such lines. answerBoundMs
 * reads the time-out and count fields back out of the same text, so both sides depend on the field
 * layout of a template.
 */
#include "zordriveprofile.h"

#include <cmath>
#include <limits>

namespace {

// Indexed by ZorDriveProfile::Line, so an entry added, removed or moved here without the same
// change in the enum sends the wrong object. Fields are colon-separated, with the time-out as the
// second field and the repeat count as the third. ControlWordCheck adds a second group with the
// expected value %2.
const char *const Templates[] = {
    "SDOWriteObject:1000:10:%1,6040h,0h,unsigned16,%2\n",
    "SDOReadObject:1000:2:%1,6040h,0h,unsigned16:%1,6040h,0h,unsigned16,%2\n",
    "SDOWriteObject:1000:2:%1,6060h,0h,integer8,%2\n",
    "SDOWriteObject:1000:2:%1,6083h,0h,unsigned32,%2\n",
    "SDOWriteObject:1000:2:%1,6084h,0h,unsigned32,%2\n",
    "SDOWriteObject:1000:2:%1,6081h,0h,unsigned32,%2\n",
    "SDOWriteObject:1000:2:%1,607ah,0h,integer32,%2\n",
    "SDOWriteObject:1000:2:%1,60ffh,0h,integer32,%2\n",
    "SDOWriteObject:1000:2:%1,6098h,0h,integer8,%2\n",
    "SDOWriteObject:1000:2:%1,607ch,0h,integer32,%2\n",
    "SDOWriteObject:1000:2:%1,6099h,1h,unsigned32,%2\n",
    "SDOWriteObject:1000:2:%1,6099h,2h,unsigned32,%2\n",
    "SDOWriteObject:1000:2:%1,609ah,0h,unsigned32,%2\n",
    "SDOWriteObject:1000:2:%1,60b8h,0h,unsigned16,%2\n",
    "SDOReadObject:1000:2:%1,6041h,0,unsigned16\n",
    "SDOReadObject:1000:2:%1,606ch,0h,integer32\n",
    "SDOReadObject:1000:2:%1,6063h,0h,integer32\n",
    "SDOReadObject:1000:2:%1,6061h,0h,integer8\n",
    "SDOReadObject:500:1:%1,6041h,0,unsigned16\n",
};

} // namespace

QString ZorDriveProfile::statusWordText(int statusWord)
{
    // Only the low 16 bits are kept, padded to four lower-case hex digits: 0x237 gives "0237h",
    // and 0x10237 gives the same.
    return QStringLiteral("%1h").arg(statusWord & 0xFFFF, 4, 16, QLatin1Char('0'));
}

QString ZorDriveProfile::line(Line which, int node, qint64 value)
{
    // which must be one of the Line enumerators; any other value indexes past the table.
    const QString text = QLatin1String(Templates[which]);
    const QString id = QString::number(node);
    // The read templates have no %2, so they get only the node and value is ignored:
    // line(StatusWordRead, 5) gives the 6041h read of node 5.
    return text.contains(QLatin1String("%2")) ? text.arg(id, QString::number(value)) : text.arg(id);
}

QString ZorDriveProfile::startupInterview(int node)
{
    const QString id = QString::number(node);
    // The order is load-bearing: NumeratorLine 3 and DenominatorLine 4 name the two 608Fh reads by
    // position, counting the NMT line as 0. A line inserted before them shifts which answers are
    // taken as the scaling.
    return QStringLiteral("NmtModuleControl:200:0:%1,82h\n").arg(id)
        + line(ControlWordWrite, node, FaultReset)
        + QStringLiteral("SDOWriteObject:1000:0:%1,3500h,2h,integer8,0:noresponse\n").arg(id)
        + QStringLiteral("SDOReadObject:1000:2:%1,608fh,1h,unsigned32\n").arg(id)
        + QStringLiteral("SDOReadObject:1000:2:%1,608fh,2h,unsigned32\n").arg(id)
        + line(ModeWrite, node, ProfileVelocity)
        + line(TargetVelocityWrite, node, 0)
        + line(ControlWordWrite, node, Shutdown)
        + line(ControlWordCheck, node, Shutdown)
        + line(ControlWordWrite, node, SwitchOn)
        + line(ControlWordCheck, node, SwitchOn);
}

QString ZorDriveProfile::stopInterview(int node, bool zeroVelocity)
{
    // Steps the drive down one state at a time, and each controlword write is followed by its
    // read-back check.
    QString lines = line(ModeWrite, node, NoMode)
        + line(ControlWordWrite, node, SwitchOn) + line(ControlWordCheck, node, SwitchOn)
        + line(ControlWordWrite, node, Shutdown) + line(ControlWordCheck, node, Shutdown)
        + line(ControlWordWrite, node, DisableVoltage) + line(ControlWordCheck, node, DisableVoltage);
    if (zeroVelocity) {
        QString zero = line(TargetVelocityWrite, node, 0);
        // Inserting before the final character keeps the line ended by its line feed: "...,0\n"
        // becomes "...,0:noresponse\n".
        zero.insert(zero.size() - 1, QLatin1String(":noresponse"));
        lines += zero;
    }
    return lines;
}

QString ZorDriveProfile::statusPoll(int node, bool withActualValues)
{
    QString text = line(StatusWordRead, node);
    if (withActualValues)
        text += line(VelocityRead, node) + line(PositionRead, node);
    return text;
}

QStringList ZorDriveProfile::answerLines(const QString &answer)
{
    return answer.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

qint64 ZorDriveProfile::answerBoundMs(const QString &lines, bool repeats)
{
    // A day, 86,400,000 ms: the bound for a line that repeats without limit, and the cap on any
    // total.
    const qint64 unlimited = 24 * 3600 * 1000;
    qint64 total = 2000;
    for (const QString &line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // qMax turns a negative time-out into 0, and toInt already yields 0 for a field that is
        // not a number.
        const qint64 timeout = qMax(0, line.section(QLatin1Char(':'), 1, 1).trimmed().toInt());
        const int count = line.section(QLatin1Char(':'), 2, 2).trimmed().toInt();
        if (repeats && count < 0)
            return unlimited;
        // For example, ControlWordWrite ("1000:10") counts 1000 × 11 = 11000 ms with repeats and
        // 1000 ms without.
        total += timeout * (repeats ? count + 1 : 1);
    }
    return qMin(total, unlimited);
}

qint64 ZorDriveProfile::stopBoundMs()
{
    // The node number does not change the time-out fields, so node 1 gives the same bound as any
    // node. The status check gives 500 + 2000; the eight stop lines give 8 × 1000 + 2000; adding
    // 1000 makes 13500 ms.
    return answerBoundMs(line(StatusWordCheck, 1), false) + answerBoundMs(stopInterview(1, true), false) + 1000;
}

bool ZorDriveProfile::lastNumber(const QString &line, qint64 &value)
{
    bool ok = false;
    // Section -1 is the field after the last comma. An answer ending in ",1591" gives 1591, while
    // a hexadecimal field such as "637h" fails.
    value = line.section(QLatin1Char(','), -1).trimmed().toLongLong(&ok);
    return ok;
}

bool ZorDriveProfile::toIncrements(double position, quint32 numerator, quint32 denominator,
                                   qint32 &increments)
{
    // A denominator of 0 is treated as 1. For example, position 2.5 with numerator 4096 and
    // denominator 1 truncates toward zero to 10240.
    const double scaled = std::trunc(position * double(numerator) / double(qMax<quint32>(denominator, 1)));
    // NaN, infinity and values outside qint32 return false and leave increments untouched.
    if (!std::isfinite(scaled) || scaled < double(std::numeric_limits<qint32>::min())
        || scaled > double(std::numeric_limits<qint32>::max()))
        return false;
    increments = qint32(scaled);
    return true;
}

double ZorDriveProfile::toUserUnits(qint64 increments, quint32 numerator, quint32 denominator)
{
    // The inverse of toIncrements, with a numerator of 0 treated as 1: 10240 increments at 4096/1
    // give 2.5.
    return double(increments) * double(denominator) / double(qMax<quint32>(numerator, 1));
}
