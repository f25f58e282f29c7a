/*
 * Turns a node scan into an identity report. The id list from a scan answer feeds
 * identityInterview, which writes a script that reads six identity objects over SDO from each
 * node, and identityBudgetMs sizes the time allowed for that script. identities() parses the
 * script's answer lines back into one Identity per node, and identityText formats one Identity as
 * a line. projectTypes and moduleTypeFor map an identity to a module type through a "key:type"
 * list, where the key is a vendor number or a name fragment; configurableIds reads an "id:type"
 * list.
 */
#include "zornetworkscan.h"

#include "zorbabelfish.h"
#include "zorsdoclient.h"

#include <QStringList>

namespace {

// Must equal the number of entries in IdentityObjects, because identityBudgetMs counts lines per
// node with it.
const int LinesPerNode = 6;
const int FixedBudgetMs = 10000;

// The objects of the identity interview, in the order of its lines.
struct IdentityObject
{
    const char *index;
    int sub;
    const char *type;
};
// The 1018h subs 1 to 4 are read as unsigned32 and parsed as numbers later; 1008h and 100Ah are
// read as strings.
const IdentityObject IdentityObjects[LinesPerNode] = {
    {"1018h", 1, "unsigned32"}, {"1018h", 2, "unsigned32"},     {"1018h", 3, "unsigned32"},
    {"1018h", 4, "unsigned32"}, {"1008h", 0, "visible_string"}, {"100Ah", 0, "visible_string"}};

// The value of a completed read line ("node,index,sub,type,value" after the
// request), or a null string when the read failed: an SDO abort answers
// "error code 06020000h" in place of the value, a time-out nothing at all.
// The answer's form tells the two apart (a text the node holds that reads
// like an error, or begins with a quote, comes quoted), never the text.
QString readValue(const QString &answer)
{
    // Fewer than four commas means no value field follows the request, as on a time-out line.
    if (answer.count(QLatin1Char(',')) < 4)
        return QString();
    QString value;
    // section(',', 4) with no end keeps the rest of the line, so a value holding commas stays
    // whole.
    if (!ZorSdoClient::readValueField(answer.section(QLatin1Char(','), 4), value))
        return QString();
    // A successful read of an empty value becomes "" rather than null, so the caller still counts
    // it as read.
    return value.isNull() ? QStringLiteral("") : value;
}

QString hex4(bool has, quint32 value)
{
    // The width is a minimum: a vendor of 0x1a2 prints "01a2", and a value above 0xffff prints in
    // full.
    return has ? QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')) : QStringLiteral("-");
}

QString decimal(bool has, quint32 value)
{
    return has ? QString::number(value) : QStringLiteral("-");
}

} // namespace

QList<int> ZorNetworkScan::validNodeIds(const QString &idsText)
{
    QList<int> nodes;
    // For "3, 5,,200,x" the result is [3, 5]: 200 lies outside 1..127 and "x" fails toInt.
    // Duplicates are kept.
    for (const QString &part : idsText.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int node = part.trimmed().toInt(&ok);
        if (ok && node >= 1 && node <= 127)
            nodes << node;
    }
    return nodes;
}

QString ZorNetworkScan::scanAnswerIds(const QString &answer)
{
    // Takes the first line's text after its last colon, so "ScanIds:5000:0::3,5" gives "3,5".
    return answer.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(':'), -1).trimmed();
}

QString ZorNetworkScan::identityInterview(const QList<int> &nodes)
{
    if (nodes.isEmpty())
        return QString();
    // For node 5 the script's first read line is "SDOReadObject:1000:2:5,1018h,1,unsigned32";
    // nodes follow in list order, each with six lines in IdentityObjects order.
    QString text = QStringLiteral("OnErrorContinue\n");
    for (int node : nodes) {
        for (const IdentityObject &o : IdentityObjects) {
            text += QStringLiteral("SDOReadObject:1000:2:%1,%2,%3,%4\n")
                        .arg(node)
                        .arg(QLatin1String(o.index))
                        .arg(o.sub)
                        .arg(QLatin1String(o.type));
        }
    }
    return text;
}

int ZorNetworkScan::identityBudgetMs(int nodeCount, int perLineMs)
{
    // For example, 3 nodes at 200 ms per line give 10000 + 3 * 6 * 200 = 13600 ms.
    return FixedBudgetMs + nodeCount * LinesPerNode * perLineMs;
}

QList<ZorNetworkScan::Identity> ZorNetworkScan::identities(const QString &answer)
{
    QList<Identity> found;
    // Keeps the entries in the order each node first appears in the answer.
    QMap<int, int> position;   // node -> its entry in found
    for (const QString &line : answer.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.section(QLatin1Char(':'), 0, 0) != QLatin1String("SDOReadObject"))
            continue;
        // kind:time-out:count:request:answer, the answer taken whole.
        const QString request = line.section(QLatin1Char(':'), 3, 3);
        const QString answerPart = line.section(QLatin1Char(':'), 4);
        bool ok = false;
        const int node = request.section(QLatin1Char(','), 0, 0).trimmed().toInt(&ok);
        if (!ok)
            continue;
        const quint32 index = ZorBabelFish::stringToULong(request.section(QLatin1Char(','), 1, 1).trimmed());
        const quint32 sub = ZorBabelFish::stringToULong(request.section(QLatin1Char(','), 2, 2).trimmed());
        // The entry is created before the value is checked, so a node whose every read failed
        // still appears, with every field printed as "-".
        if (!position.contains(node)) {
            position.insert(node, found.size());
            Identity fresh;
            fresh.node = node;
            found << fresh;
        }
        Identity &id = found[position.value(node)];
        const QString value = readValue(answerPart);
        if (value.isNull())
            continue;
        if (index == 0x1008) {
            id.hasName = true;
            id.name = value;
        } else if (index == 0x100A) {
            id.hasSoftware = true;
            id.software = value;
        } else if (index == 0x1018) {
            bool isNumber = false;
            // A 1018h value that is not a decimal number leaves its field unset.
            const quint32 number = value.trimmed().toUInt(&isNumber);
            if (!isNumber)
                continue;
            switch (sub) {
            case 1: id.hasVendor = true; id.vendor = number; break;
            case 2: id.hasProduct = true; id.product = number; break;
            case 3: id.hasRevision = true; id.revision = number; break;
            case 4: id.hasSerial = true; id.serial = number; break;
            default: break;
            }
        }
    }
    return found;
}

QString ZorNetworkScan::identityText(const Identity &id)
{
    // After arg(id.node) fills %1, the multi-argument arg fills %2 to %7 in order. The result
    // reads like "Node 5: Drive, SwVer 1.2, VendorID 01a2, ProdId 0010, RevNo 3, SerNo 42".
    return QStringLiteral("Node %1: %6, SwVer %7, VendorID %2, ProdId %3, RevNo %4, SerNo %5")
        .arg(id.node)
        .arg(hex4(id.hasVendor, id.vendor), hex4(id.hasProduct, id.product),
             decimal(id.hasRevision, id.revision), decimal(id.hasSerial, id.serial),
             id.hasName ? id.name : QStringLiteral("-"), id.hasSoftware ? id.software : QStringLiteral("-"));
}

QMap<QString, QString> ZorNetworkScan::projectTypes(const QString &text)
{
    QMap<QString, QString> types;
    // For "0x1a2:drive, Panel:uipanel, default:node" each key maps to the text after its colon. A
    // repeated key keeps its last type, and a part without a colon gives an empty type.
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString key = part.section(QLatin1Char(':'), 0, 0).trimmed();
        // An empty key would be found in every device name.
        if (key.isEmpty())
            continue;
        types.insert(key, part.section(QLatin1Char(':'), 1, 1).trimmed());
    }
    return types;
}

QString ZorNetworkScan::moduleTypeFor(const QMap<QString, QString> &types, const Identity &identity)
{
    // QMap iterates in sorted key order, not in the order of the text, so the first match in that
    // order wins. A key can match by vendor (only vendors above 1) or as a case-insensitive
    // fragment of the name.
    for (auto it = types.constBegin(); it != types.constEnd(); ++it) {
        bool isNumber = false;
        const quint32 key = ZorBabelFish::stringToULong(it.key(), &isNumber);
        if (identity.hasVendor && identity.vendor > 1 && isNumber && identity.vendor == key)
            return it.value();
        if (identity.hasName && identity.name.contains(it.key(), Qt::CaseInsensitive))
            return it.value();
    }
    // With no match the "default" entry's type is used, or an empty string when there is no such
    // entry.
    return types.value(QStringLiteral("default"));
}

QList<QPair<int, QString>> ZorNetworkScan::configurableIds(const QString &text)
{
    QList<QPair<int, QString>> entries;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const quint32 id = ZorBabelFish::stringToULong(part.section(QLatin1Char(':'), 0, 0).trimmed(), &ok);
        // Ids that are unreadable or outside 1..127 are skipped; "7" alone gives (7,
        // "nodeconfig").
        if (!ok || id < 1 || id > 127)
            continue;
        QString type = part.section(QLatin1Char(':'), 1, 1).trimmed();
        if (type.isEmpty())
            type = QStringLiteral("nodeconfig");
        entries << qMakePair(int(id), type);
    }
    return entries;
}
