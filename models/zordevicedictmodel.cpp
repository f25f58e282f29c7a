/*
 * Presents a CiA 311 device description as an object table with a locked node id. The constructor
 * indexes the description's "parameter" elements by uniqueID and writes missing dataType and
 * accessType attributes into the objects that refer to them through uniqueIDRef. Values, limits
 * and a default zorUiFormat are filled in later: when a view first reads a value or default cell,
 * or when rows are exported to the clipboard. These writes go into the shared document from const
 * methods. Drops change nothing, and readDescriptionFile loads EDS, DCF or XML files into an
 * object-table document.
 */
#include "zordevicedictmodel.h"

#include "domtreeitem.h"
#include "zorbabelfish.h"
#include "zoredsreader.h"
#include "zornumbertext.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <cmath>

namespace {

const QString ObjectName = QStringLiteral("CANopenObject");
const QString SubObjectName = QStringLiteral("CANopenSubObject");
const QString UiFormatAttr = QStringLiteral("zorUiFormat");

// The simple types of CiA 311 parameters and the CANopen data type each
// stands for.
const QHash<QString, quint16> &simpleTypeCodes()
{
    // Several names share a code (BYTE and USINT are both 05h). The keys are matched against the
    // local names of a parameter's child elements.
    static const QHash<QString, quint16> codes = {
        {QStringLiteral("BOOL"), 0x01},      {QStringLiteral("SINT"), 0x02},
        {QStringLiteral("INT"), 0x03},       {QStringLiteral("DINT"), 0x04},
        {QStringLiteral("USINT"), 0x05},     {QStringLiteral("UINT"), 0x06},
        {QStringLiteral("UDINT"), 0x07},     {QStringLiteral("REAL"), 0x08},
        {QStringLiteral("STRING"), 0x09},    {QStringLiteral("BITSTRING"), 0x0a},
        {QStringLiteral("WSTRING"), 0x0b},   {QStringLiteral("LREAL"), 0x11},
        {QStringLiteral("LINT"), 0x15},      {QStringLiteral("ULINT"), 0x1b},
        {QStringLiteral("BYTE"), 0x05},      {QStringLiteral("WORD"), 0x06},
        {QStringLiteral("DWORD"), 0x07},     {QStringLiteral("LWORD"), 0x1b},
        {QStringLiteral("CHAR"), 0x09}};
    return codes;
}

// The access words of CiA 311 parameters as object tables write them.
QString accessOfParameter(const QString &access)
{
    // A missing access reads as "ro", and every "readWrite…" form (such as readWriteInput) becomes
    // "rw". Unknown words pass through lowercased.
    const QString a = access.trimmed();
    if (a.isEmpty() || a == QLatin1String("read"))
        return QStringLiteral("ro");
    if (a == QLatin1String("write"))
        return QStringLiteral("wo");
    if (a.startsWith(QLatin1String("readWrite")))
        return QStringLiteral("rw");
    if (a == QLatin1String("const"))
        return QStringLiteral("const");
    return a.toLower();
}

// One row of TypeRanges: the data type text as the data type column shows it, and the editor's
// range ends for it.
struct TypeRange
{
    const char *type;
    double low;
    double high;
};

// The value ranges of integer objects from 2000h on. The ends stay a little
// inside the types' own ranges, as the editors have always shown them.
const TypeRange TypeRanges[] = {
    {"unsigned8", 0, 255},
    {"integer8", -128, 127},
    {"unsigned16", 0, 65520},
    {"integer16", -32760, 32760},
    {"unsigned32", 0, 4294965000.0},
    {"integer32", -2147480000.0, 2147480000.0},
};

// The bit width of the signed integer types, 0 for any other type, so limitNumber reinterprets
// marked limits only for these.
int signedWidth(const QString &type)
{
    if (type == QLatin1String("integer8"))
        return 8;
    if (type == QLatin1String("integer16"))
        return 16;
    if (type == QLatin1String("integer32"))
        return 32;
    return 0;
}

// A limit text as a number, exact for every value of a 32-bit object
// (2147483647 stays 2147483647); 0 when absent or no number. Besides
// decimal texts, limits come as "0x…", "…h" or "0b…": for a signed type
// such a text is the type's bit pattern ("0x80" of an INTEGER8 is -128), as
// description files write negative limits.
double limitNumber(const QString &text, const QString &type)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    bool ok = false;
    // Decimal and exponent texts are taken first. A non-finite result gives 0, like any text that
    // is no number.
    const double d = t.toDouble(&ok);
    if (ok)
        return std::isfinite(d) ? d : 0.0;
    const quint32 u = ZorBabelFish::stringToULong(t, &ok);
    if (!ok)
        return 0;
    const int width = signedWidth(type);
    // Example: integer8 gives span 256. "0x80" reads as 128, which lies in [128, 256), so the
    // limit is 128 − 256 = −128. A value of 256 or more stays positive.
    if (width) {
        const quint64 span = quint64(1) << width;
        if (u >= span / 2 && quint64(u) < span)
            return double(qint64(u) - qint64(span));
    }
    return double(u);
}

QString formatNumber(double value)
{
    // Six significant digits: 255 stays "255", but 4294965000 becomes "4.29496e+09".
    return QString::number(value, 'g', 6);
}

QDomElement firstChildByLocalName(const QDomElement &parent, const QString &name)
{
    for (QDomElement c = parent.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
        if (DomTreeItem::localName(c) == name)
            return c;
    }
    return QDomElement();
}

// The "value" of the parameter's first child element of that name.
QString childValue(const QDomElement &parent, const QString &name)
{
    return firstChildByLocalName(parent, name).attribute(QStringLiteral("value")).trimmed();
}

}

ZorDeviceDictModel::ZorDeviceDictModel(QDomDocument doc, QObject *parent)
    : ZorDeviceDescModel(doc, true, parent)
{
    // Only direct "parameter" children of the first "parameterList" found anywhere in the document
    // are indexed. For a repeated uniqueID the first one wins.
    const QDomElement list = firstElementByLocalName(doc, QStringLiteral("parameterList"));
    for (QDomElement p = list.firstChildElement(); !p.isNull(); p = p.nextSiblingElement()) {
        if (DomTreeItem::localName(p) != QLatin1String("parameter"))
            continue;
        const QString id = p.attribute(QStringLiteral("uniqueID"));
        if (!m_parameters.contains(id))
            m_parameters.insert(id, p);
    }
    // Types are written at construction, so the data type and access columns are complete from the
    // start. A description without parameters is left untouched.
    if (!m_parameters.isEmpty())
        takeTypesFromParameters();
}

QDomElement ZorDeviceDictModel::parameterOf(const QDomElement &object) const
{
    // An object without uniqueIDRef, or with one that names no parameter, gets a null element.
    const QString ref = object.attribute(QStringLiteral("uniqueIDRef")).trimmed();
    if (ref.isEmpty())
        return QDomElement();
    return m_parameters.value(ref);
}

void ZorDeviceDictModel::takeTypesFromParameters()
{
    const QString dataTypeAttr = QStringLiteral("dataType");
    const QString accessAttr = QStringLiteral("accessType");
    const QHash<QString, quint16> &codes = simpleTypeCodes();
    auto take = [&](QDomElement e) {
        const bool hasType = e.hasAttribute(dataTypeAttr);
        const bool hasAccess = e.hasAttribute(accessAttr);
        // Attributes the file already gives are never overwritten.
        if (hasType && hasAccess)
            return;
        const QDomElement p = parameterOf(e);
        if (p.isNull())
            return;
        // Arrays and records name a data type of the list instead; they get
        // neither type nor access, as in the attribute form.
        int code = -1;
        // The first child whose local name is a simple type decides. For example, a "UDINT" child
        // writes dataType "0x0007".
        for (QDomElement c = p.firstChildElement(); !c.isNull() && code < 0;
             c = c.nextSiblingElement()) {
            const auto found = codes.constFind(DomTreeItem::localName(c));
            if (found != codes.constEnd())
                code = found.value();
        }
        if (!hasType && code >= 0)
            e.setAttribute(dataTypeAttr, QStringLiteral("0x%1").arg(code, 4, 16, QLatin1Char('0')));
        // Access is written for simple-typed parameters even without an access attribute (it then
        // reads "ro"), and for other parameters only when they carry one.
        if (!hasAccess && (code >= 0 || p.hasAttribute(QStringLiteral("access"))))
            e.setAttribute(accessAttr, accessOfParameter(p.attribute(QStringLiteral("access"))));
    };
    const QDomElement list = listElement();
    // Sub-object children are visited under each object. A top-level sub-object element is handled
    // like an object.
    for (QDomElement o = list.firstChildElement(); !o.isNull(); o = o.nextSiblingElement()) {
        const QString name = DomTreeItem::localName(o);
        if (name != ObjectName && name != SubObjectName)
            continue;
        take(o);
        for (QDomElement s = o.firstChildElement(); !s.isNull(); s = s.nextSiblingElement()) {
            if (DomTreeItem::localName(s) == SubObjectName)
                take(s);
        }
    }
}

int ZorDeviceDictModel::columnCount(const QModelIndex &) const
{
    return DictColumnCount;
}

QVariant ZorDeviceDictModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The extra sub-object count column gives only a display text and an attribute name. Every
    // other role of it is empty.
    if (orientation == Qt::Horizontal && section == SubNumberColumn) {
        if (role == Qt::DisplayRole)
            return tr("# SubObjs.");
        if (role == AttributeNameRole)
            return QStringLiteral("subNumber");
        return QVariant();
    }
    return ZorDeviceDescModel::headerData(section, orientation, role);
}

QVariant ZorDeviceDictModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // The value cells show what the parameter list gives the object.
    if (index.column() == ValueColumn || index.column() == DefaultColumn)
        completeRow(index);
    return ZorDeviceDescModel::data(index, role);
}

void ZorDeviceDictModel::completeRow(const QModelIndex &index) const
{
    // Always works on column 0, so one call completes the whole row whatever cell was asked for.
    deriveDefaultUiFormat(index.sibling(index.row(), 0));
}

void ZorDeviceDictModel::resolveParameter(const QModelIndex &index) const
{
    QDomElement e = elementOf(index);
    if (e.isNull())
        return;
    const QDomElement p = parameterOf(e);
    if (p.isNull())
        return;
    // actualValue and defaultValue come from the parameter's child elements of those names.
    // lowLimit and highLimit come from allowedValues > range > minValue and maxValue. Each is set
    // only where the element lacks it and the parameter gives a non-empty value.
    for (const QString &attr : {QStringLiteral("actualValue"), QStringLiteral("defaultValue")}) {
        if (e.hasAttribute(attr))
            continue;
        const QString value = childValue(p, attr);
        if (!value.isEmpty())
            e.setAttribute(attr, value);
    }
    const QDomElement range = firstChildByLocalName(firstChildByLocalName(p, QStringLiteral("allowedValues")),
                                                    QStringLiteral("range"));
    if (range.isNull())
        return;
    const QString low = childValue(range, QStringLiteral("minValue"));
    const QString high = childValue(range, QStringLiteral("maxValue"));
    if (!e.hasAttribute(QStringLiteral("lowLimit")) && !low.isEmpty())
        e.setAttribute(QStringLiteral("lowLimit"), low);
    if (!e.hasAttribute(QStringLiteral("highLimit")) && !high.isEmpty())
        e.setAttribute(QStringLiteral("highLimit"), high);
}

void ZorDeviceDictModel::deriveDefaultUiFormat(const QModelIndex &index) const
{
    QDomElement e = elementOf(index);
    // Runs once per element, because after the first call the element carries zorUiFormat. An
    // element whose file already gave one is left as it is, parameter values included.
    if (e.isNull() || e.hasAttribute(UiFormatAttr))
        return;
    resolveParameter(index);
    const QModelIndex row = index.sibling(index.row(), 0);
    const QString type = row.sibling(row.row(), DataTypeColumn).data().toString();
    // A sub-object row whose own index number reads 0 takes its object's index, so sub-objects of
    // objects from 2000h on get ranges too.
    int objectIndex = row.data(NumberRole).toInt();
    if (objectIndex == 0 && row.parent().isValid())
        objectIndex = row.parent().data(NumberRole).toInt();

    // The table's ends are written as the formats have always carried
    // them; the object's own limits as exactly as its values.
    double low = 0;
    double high = 10;
    bool hasRange = false;
    // Only objects from 2000h on with a listed integer type get a range. The others keep the
    // placeholder 0..10, which then only feeds the step.
    if (objectIndex >= 0x2000) {
        for (const TypeRange &r : TypeRanges) {
            if (type == QLatin1String(r.type)) {
                low = r.low;
                high = r.high;
                hasRange = true;
                break;
            }
        }
    }
    QString lowText = formatNumber(low);
    QString highText = formatNumber(high);
    const double lowLimit = limitNumber(e.attribute(QStringLiteral("lowLimit")), type);
    const double highLimit = limitNumber(e.attribute(QStringLiteral("highLimit")), type);
    // Two absent limits both read 0 and keep the table ends. A lone limit still counts when it
    // leaves high above low: lowLimit −5 with no highLimit gives −5..0.
    if (highLimit > lowLimit) {
        low = lowLimit;
        high = highLimit;
        lowText = ZorNumberText::shortest(low);
        highText = ZorNumberText::shortest(high);
    }
    const double span = high - low;
    // Example: the unsigned32 ends span 4294965000, giving step 5000. unsigned16 spans 65520,
    // giving 20. unsigned8 spans 255, giving 1.
    const int step = span > 2147480000.0 ? 5000 : span > 32767.0 ? 20 : 1;

    const QString access = row.sibling(row.row(), AccessColumn).data().toString();
    // An empty access text counts as writable. "wo" objects are only written; other writable ones
    // are read and written.
    const bool writable = access.isEmpty() || access.contains(QLatin1Char('w'));
    QString format;
    if (writable) {
        setFormatEntry(format, QStringLiteral("updates"),
                       access.contains(QLatin1String("wo")) ? QStringLiteral("w")
                                                            : QStringLiteral("r,w"));
        setFormatEntry(format, QStringLiteral("shape"),
                       hasRange ? QStringLiteral("dial") : QStringLiteral("text"));
    } else {
        // const objects are read once; other read-only objects get updates r1000.
        setFormatEntry(format, QStringLiteral("updates"),
                       access.contains(QLatin1String("const")) ? QStringLiteral("r")
                                                               : QStringLiteral("r1000"));
        setFormatEntry(format, QStringLiteral("shape"),
                       hasRange ? QStringLiteral("slider") : QStringLiteral("label"));
    }
    // Example: an rw unsigned8 object at 2000h without limits gets updates r,w, shape dial, range
    // 0,255 and step 1.
    if (hasRange) {
        setFormatEntry(format, QStringLiteral("range"),
                       lowText + QLatin1Char(',') + highText);
        setFormatEntry(format, QStringLiteral("step"), QString::number(step));
    }
    e.setAttribute(UiFormatAttr, format);
}

QMimeData *ZorDeviceDictModel::mimeData(const QModelIndexList &indexes) const
{
    // Rows and their sub-object rows are completed first, so the exported copies carry the
    // resolved values, limits and formats. An empty list completes every top-level row.
    for (const QModelIndex &row : collectRows(indexes)) {
        completeRow(row);
        const int children = rowCount(row);
        for (int c = 0; c < children; ++c)
            completeRow(index(c, 0, row));
    }
    return ZorDeviceDescModel::mimeData(indexes);
}

bool ZorDeviceDictModel::dropMimeData(const QMimeData *, Qt::DropAction action, int, int,
                                      const QModelIndex &)
{
    // The dictionary takes nothing in. Copy and move drops report success without touching the
    // table; other actions report failure.
    return action == Qt::CopyAction || action == Qt::MoveAction;
}

bool ZorDeviceDictModel::readDescriptionFile(const QString &path, QDomDocument &doc,
                                             QString *error)
{
    // doc is emptied first and set only on success, so every failure leaves it empty.
    doc = QDomDocument();
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (path.trimmed().isEmpty())
        return fail(tr("No file given."));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    const QByteArray content = file.readAll();
    // A file holding only whitespace counts as empty.
    if (content.trimmed().isEmpty())
        return fail(tr("The file is empty."));

    const QString suffix = QFileInfo(path).suffix().toLower();
    QDomDocument read;
    // The suffix alone picks the reader. "eds" and "dcf" in any case go through the EDS reader;
    // anything else must be XML holding a CANopenObjectList.
    if (suffix == QLatin1String("eds") || suffix == QLatin1String("dcf")) {
        QString reason;
        if (!ZorEdsReader::toObjectTable(content, read, &reason))
            return fail(reason);
    } else {
        QString reason;
        if (!readXml(content, read, &reason))
            return fail(reason);
        if (firstElementByLocalName(read, QStringLiteral("CANopenObjectList")).isNull())
            return fail(tr("The file holds no CANopen object list."));
    }
    doc = read;
    return true;
}
