/*
 * Builds, reads and writes monitoring-list entries. A line is split at commas into id, name, type,
 * method, interval and an optional flag, and each piece goes through a setter that normalises it;
 * toString joins the normalised fields back. setDataType must run before setMonitorMethod, because
 * a PDO method's byte length defaults to the type size and is checked against it. listFromText and
 * listToText turn whole texts into a hash keyed by the normalised id and back. fromObjectElement
 * and listTextOf build the same entries from the attributes of a stored object list.
 */
#include "zordaqobject.h"

#include "domtreeitem.h"
#include "zorbabelfish.h"

#include <QStringList>

namespace {

// Indexed by the MonitorMethod values 0 to 4; methodName relies on this order.
const char *const MethodNames[] = {"Off", "Software", "TPDO", "RPDO", "Hardware"};

// A field of the line: its fields are not quoted, so a comma (an object
// name such as "Velocity, actual") would shift every field after it, and a
// line break would split the entry.
QString lineField(QString text)
{
    text.replace(QLatin1Char(','), QLatin1Char(';'));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// A trimmed decimal text, or 0 when it does not read; in the constructor an interval of 0 is then
// raised to 50 by setInterval.
int decimalOrZero(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

} // namespace

ZorDaqObject::ZorDaqObject() = default;

ZorDaqObject::ZorDaqObject(const QString &line)
{
    // A plain split is enough because lineField replaced every comma in a field when the line was
    // written. A line of fewer than five fields leaves the default entry: no id, Software, 100 ms.
    const QStringList fields = line.split(QLatin1Char(','));
    if (fields.size() < 5)
        return;
    setDataObjectId(fields.at(0));
    setName(fields.at(1));
    setDataType(fields.at(2));
    setMonitorMethod(fields.at(3));
    setInterval(decimalOrZero(fields.at(4)));
    if (fields.size() > 5) {
        m_hasFlag = true;
        // Any sixth field marks the entry as having a flag, but the flag is true only when that
        // field reads as 1; "yes" or "2" give false.
        m_flag = decimalOrZero(fields.at(5)) == 1;
    }
}

QString ZorDaqObject::toString() const
{
    QString line = QStringList({m_dataObjectId, m_name, m_dataType, m_methodText,
                                QString::number(m_intervalMs)})
                       .join(QLatin1Char(','));
    // The flag is written only when the line had one, so a five-field line comes back as five
    // fields.
    if (m_hasFlag)
        line += m_flag ? QLatin1String(",1") : QLatin1String(",0");
    return line;
}

void ZorDaqObject::setDataObjectId(const QString &id)
{
    quint32 node = 0;
    quint16 index = 0;
    quint8 sub = 0;
    m_idValid = ZorBabelFish::fromDataObjectId(id, node, index, sub);
    m_nodeId = int(node);
    m_index = index;
    m_subIndex = sub;
    // One object has one id, however a peer or a script spelt it
    // ("001.60FFh.00h", "0001.60ffH.00h"): samples, channels and the
    // recording are keyed by that text.
    m_dataObjectId = m_idValid ? ZorBabelFish::dataObjectId(node, index, sub) : lineField(id);
}

void ZorDaqObject::setName(const QString &name)
{
    m_name = lineField(name);
}

void ZorDaqObject::setDataType(const QString &type)
{
    // Type names are matched whatever their letter case ("INTEGER8" and
    // "Unsigned16" as a peer may spell them); a type that can be sampled is
    // kept by its own name, so that everything after compares one spelling.
    const QString name = type.toLower();
    // A substring test: every name containing "unsigned" counts as unsigned, unsigned64 too,
    // although its size stays 0.
    m_isUnsigned = name.contains(QLatin1String("unsigned"));
    m_isReal = name == QLatin1String("real32");
    if (name == QLatin1String("unsigned32") || name == QLatin1String("integer32") || m_isReal)
        m_typeSize = 4;
    else if (name == QLatin1String("unsigned16") || name == QLatin1String("integer16"))
        m_typeSize = 2;
    else if (name == QLatin1String("unsigned8") || name == QLatin1String("integer8"))
        m_typeSize = 1;
    else
        m_typeSize = 0;
    // A sampleable type is stored lower-cased; any other keeps its own spelling, only made safe
    // for the line.
    m_dataType = lineField(m_typeSize ? name : type);
}

void ZorDaqObject::setInterval(int ms)
{
    // For example, 10 becomes 50 and 100000 becomes 60000.
    m_intervalMs = qBound(50, ms, 60000);
}

void ZorDaqObject::setMonitorMethod(const QString &text)
{
    m_method = methodFromText(text);
    m_methodText = methodName(m_method);
    m_pdoNumber = 1;
    m_pdoByteOffset = 0;
    m_pdoByteLength = 0;
    if (m_method != Tpdo && m_method != Rpdo)
        return;
    // The prefix is cut by the length of the canonical name, which matches because methodFromText
    // compared case-insensitively. Example "tpdo2.3.2": mid(4) gives "2.3.2", so number 2, offset
    // 3, length 2, and the text becomes "TPDO2.3.2".
    const QStringList parts = text.trimmed().mid(m_methodText.size()).split(QLatin1Char('.'));
    bool ok = false;
    int number = parts.value(0).toInt(&ok);
    m_pdoNumber = ok && number >= 1 && number <= 4 ? number : 1;
    int offset = parts.value(1).toInt(&ok);
    m_pdoByteOffset = ok && offset >= 0 && offset <= 7 ? offset : 0;
    int length = parts.value(2).toInt(&ok);
    // For real32 the offset is capped at 4 so that its four bytes end within the eight data bytes.
    if (!ok || length == 0 || m_isReal) {
        // A real32 is its four bytes, or no number at all.
        length = m_typeSize;
        if (m_isReal)
            m_pdoByteOffset = qMin(m_pdoByteOffset, 4);
    }
    if (length == 3)
        length = 4;
    // Anything that still does not fit falls back to one byte. For example, integer32 at offset 6
    // gives 6 + 4 > 8, so the length is 1. A type of size 0 also ends here with length 1.
    if (length < 1 || length > 4 || m_pdoByteOffset + length > 8)
        length = 1;
    m_pdoByteLength = length;
    m_methodText += QStringLiteral("%1.%2.%3").arg(m_pdoNumber).arg(m_pdoByteOffset).arg(m_pdoByteLength);
}

QString ZorDaqObject::samplingRefusal() const
{
    // Off is never refused, whatever the type; Hardware is refused before the type is looked at.
    if (m_method == Off)
        return QString();
    if (m_method == Hardware)
        return QStringLiteral("Hardware sampling is not supported");
    if (!hasTypeSize())
        return QStringLiteral("%1 cannot be sampled").arg(m_dataType.isEmpty() ? QStringLiteral("an object without data type") : m_dataType);
    return QString();
}

QString ZorDaqObject::namedRefusal() const
{
    const QString why = samplingRefusal();
    return why.isEmpty() ? why : m_dataObjectId + QStringLiteral(": ") + why;
}

QString ZorDaqObject::methodName(int method)
{
    // A number outside 0..4, say 7, names Software.
    if (method < 0 || method > Hardware)
        method = Software;
    return QLatin1String(MethodNames[method]);
}

int ZorDaqObject::methodFromText(const QString &text)
{
    const QString t = text.trimmed();
    const auto starts = [&t](const char *name) { return t.startsWith(QLatin1String(name), Qt::CaseInsensitive); };
    if (starts("Off"))
        return Off;
    if (starts("Software"))
        return Software;
    if (starts("Hardware"))
        return Hardware;
    if (starts("TPDO"))
        return Tpdo;
    if (starts("RPDO"))
        return Rpdo;
    return Software;
}

QHash<QString, ZorDaqObject> ZorDaqObject::listFromText(const QString &text)
{
    QHash<QString, ZorDaqObject> list;
    // Only line feeds split lines; a carriage return left at the end of the last field is removed
    // by the trimming in decimalOrZero.
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const ZorDaqObject entry(line);
        list.insert(entry.dataObjectId(), entry);
    }
    return list;
}

QString ZorDaqObject::listToText(const QHash<QString, ZorDaqObject> &list)
{
    QString text;
    // The lines come out in hash order, not in the order they were read.
    for (const ZorDaqObject &entry : list)
        text += entry.toString() + QLatin1Char('\n');
    return text;
}

QString ZorDaqObject::storedMethodText(const QString &text)
{
    bool isNumber = false;
    const int number = text.trimmed().toInt(&isNumber);
    // "0" is tested explicitly because toInt alone cannot tell it from a failed read. A negative
    // number stays as text, which methodFromText reads as Software.
    if (isNumber && (number > 0 || text.trimmed() == QLatin1String("0")))
        return methodName(number);
    return text.isEmpty() ? defaultMethodName() : text;
}

int ZorDaqObject::normalisedInterval(const QString &text)
{
    // No ok flag is used: a text that is no number reads as 0 and so gives 100.
    const int ms = text.trimmed().toInt();
    if (ms == 0)
        return 100;
    return qBound(50, ms, 60000);
}

ZorDaqObject ZorDaqObject::fromObjectElement(const QDomElement &object)
{
    const auto attribute = [&object](const char *name) { return object.attribute(QLatin1String(name)).trimmed(); };
    ZorDaqObject entry;
    // When any attribute exists, a missing nodeId, index or subIndex reads as 0 and still makes a
    // well-formed id.
    if (object.hasAttributes()) {
        entry.setDataObjectId(ZorBabelFish::dataObjectId(
            quint32(ZorBabelFish::stringToLong(attribute("nodeId"))),
            quint16(ZorBabelFish::fromObjectIndexStr(attribute("index"))),
            quint8(ZorBabelFish::fromObjectIndexStr(attribute("subIndex")))));
    }
    entry.setName(attribute("name"));
    // The type first: a PDO method's byte length defaults to the type's size.
    entry.setDataType(ZorBabelFish::dataTypeNameOfTypeCode(attribute("dataType")));
    // An older numeric method such as "2" becomes "TPDO", which setMonitorMethod then completes
    // with its default number, offset and length.
    entry.setMonitorMethod(storedMethodText(attribute("monitorMethod")));
    entry.setInterval(normalisedInterval(attribute("monitorInterval")));
    return entry;
}

QString ZorDaqObject::listTextOf(const QDomNode &root)
{
    const QDomElement list = DomTreeItem::firstElementByLocalName(root, QStringLiteral("CANopenObjectList"));
    if (list.isNull())
        return QString();
    DomTreeItem rows(list, 0);
    QString text;
    for (int r = 0; r < rows.objectChildCount(); ++r)
        text += fromObjectElement(rows.objectChild(r)->node().toElement()).toString() + QLatin1Char('\n');
    return text;
}
