/*
 * Shows the CANopenObjectList of a DOM document as a two-level item model: top-level rows are the
 * list's object children, their children are sub-object rows, and each column reads one attribute
 * of the row's element, with a DomTreeItem behind every index. Display text is derived per column,
 * including a data-object id built from node, index and subindex; a locked node id stands in for
 * every row's nodeId. Drags export rows as sorted XML text, drops merge or insert rows by
 * data-object id, and a lazily rebuilt lookup keyed by object index must be invalidated by every
 * change.
 */
#include "zordevicedescmodel.h"

#include "domtreeitem.h"
#include "zorbabelfish.h"
#include "zoreditsession.h"
#include "zorxmlnesting.h"
#include "zorxmltext.h"

#include <QMimeData>
#include <QTimer>
#include <algorithm>

namespace {

// Built once: every cell read looks its attribute name up.
const QString AttributeNames[ZorDeviceDescModel::BaseColumnCount] = {
    QStringLiteral("index"),      QStringLiteral("subIndex"),     QStringLiteral("nodeId"),
    QStringLiteral("name"),       QString(),                      QStringLiteral("actualValue"),
    QStringLiteral("defaultValue"), QStringLiteral("objectType"), QStringLiteral("dataType"),
    QStringLiteral("accessType")};

// Parallel to AttributeNames column by column; the fifth column, Data Object Id, has an empty
// attribute name because its text is composed in data() rather than read from the element.
const char *const HeaderTexts[ZorDeviceDescModel::BaseColumnCount] = {
    QT_TRANSLATE_NOOP("ZorDeviceDescModel", "Index"),
    QT_TRANSLATE_NOOP("ZorDeviceDescModel", "SubIx"),
    QT_TRANSLATE_NOOP("ZorDeviceDescModel", "NodeId"),
    QT_TRANSLATE_NOOP("ZorDeviceDescModel", "Name"),
    QT_TRANSLATE_NOOP("ZorDeviceDescModel", "Data Object Id"),
    QT_TRANSLATE_NOOP("ZorDeviceDescModel", "Value / Editor"),
    QT_TRANSLATE_NOOP("ZorDeviceDescModel", "Default"),
    QT_TRANSLATE_NOOP("ZorDeviceDescModel", "ObjType"),
    QT_TRANSLATE_NOOP("ZorDeviceDescModel", "DataType"),
    QT_TRANSLATE_NOOP("ZorDeviceDescModel", "Access")};

const QString ListName = QStringLiteral("CANopenObjectList");
const QString ObjectName = QStringLiteral("CANopenObject");
const QString SubObjectName = QStringLiteral("CANopenSubObject");

}

QDomElement ZorDeviceDescModel::firstElementByLocalName(const QDomNode &root, const QString &name)
{
    return DomTreeItem::firstElementByLocalName(root, name);
}

namespace {

// Index and subindex texts are hexadecimal whether marked or not.
quint32 hexNumber(const QString &text)
{
    return ZorBabelFish::fromObjectIndexStr(text);
}

// Objects and sub-objects are the only elements that can be exported; the list itself and any
// other element are not.
bool isObjectRow(const QDomNode &node)
{
    const QString name = DomTreeItem::localName(node);
    return name == ObjectName || name == SubObjectName;
}

}

// Elements are matched by local name, so namespaces are not processed.
bool ZorDeviceDescModel::readXml(const QByteArray &text, QDomDocument &doc, QString *error)
{
    return ZorXmlNesting::read(text, doc, error);
}

bool ZorDeviceDescModel::readXml(const QString &text, QDomDocument &doc, QString *error)
{
    return ZorXmlNesting::read(text, doc, error);
}

// Looks for the first CANopenObjectList by local name and appends a new one when there is none;
// QDomDocument handles share their nodes, so a list created here also appears in the caller's
// document.
ZorDeviceDescModel::ZorDeviceDescModel(QDomDocument doc, bool nodeIdLocked, QObject *parent)
    : QAbstractItemModel(parent)
    , m_doc(doc)
    , m_nodeIdLocked(nodeIdLocked)
{
    m_list = firstElementByLocalName(m_doc, ListName);
    if (m_list.isNull()) {
        m_list = m_doc.createElement(ListName);
        m_doc.appendChild(m_list);
    }
    // The root item stands for the list element itself and is owned by the model (deleted in the
    // destructor); its object children are the top-level rows.
    m_root = new DomTreeItem(m_list, 0, nullptr);
}

ZorDeviceDescModel::~ZorDeviceDescModel()
{
    delete m_root;
}

// Rejects indexes that belong to another model, such as the temporary model a drop builds, whose
// internal pointer is not an item of this tree.
DomTreeItem *ZorDeviceDescModel::itemOf(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<DomTreeItem *>(index.internalPointer());
}

QDomElement ZorDeviceDescModel::elementOf(const QModelIndex &index) const
{
    DomTreeItem *item = itemOf(index);
    return item ? item->node().toElement() : QDomElement();
}

// Only column 0 has children; objectChild may return null for a row past the end, and the result
// is then an invalid index.
QModelIndex ZorDeviceDescModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= columnCount(parent))
        return QModelIndex();
    if (parent.isValid() && parent.column() != 0)
        return QModelIndex();
    DomTreeItem *parentItem = parent.isValid() ? itemOf(parent) : m_root;
    if (!parentItem)
        return QModelIndex();
    DomTreeItem *child = parentItem->objectChild(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

// Top-level rows answer an invalid parent; a sub-object's parent is rebuilt in column 0 from the
// parent item's own row.
QModelIndex ZorDeviceDescModel::parent(const QModelIndex &index) const
{
    DomTreeItem *item = itemOf(index);
    if (!item || !item->parent() || item->parent() == m_root)
        return QModelIndex();
    DomTreeItem *parentItem = item->parent();
    return createIndex(parentItem->row(), 0, parentItem);
}

int ZorDeviceDescModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    DomTreeItem *item = parent.isValid() ? itemOf(parent) : m_root;
    return item ? item->objectChildCount() : 0;
}

int ZorDeviceDescModel::columnCount(const QModelIndex &) const
{
    return BaseColumnCount;
}

// Every valid cell is selectable, draggable and droppable; only the node id column loses
// ItemIsEnabled while the node id is locked, and the invalid index (empty space) still accepts
// drops.
Qt::ItemFlags ZorDeviceDescModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    if (!(m_nodeIdLocked && index.column() == NodeIdColumn))
        f |= Qt::ItemIsEnabled;
    return f;
}

// Goes through the virtual headerData, so an override of headerData also changes which attribute a
// cell reads.
QString ZorDeviceDescModel::attributeName(int column) const
{
    return headerData(column, Qt::Horizontal, AttributeNameRole).toString();
}

// Appends the suffix h only when no marker is present: "1A00" becomes "1A00h", while "0x1a00",
// "1A00h" and an empty text come back only trimmed.
QString ZorDeviceDescModel::withHexMarker(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
        || t.endsWith(QLatin1Char('h'), Qt::CaseInsensitive))
        return t;
    return t + QLatin1Char('h');
}

quint32 ZorDeviceDescModel::typeCode(const QString &text, bool *ok)
{
    return ZorBabelFish::fromTypeCodeStr(text, ok);
}

// A sub-object with no index attribute of its own shows its parent's index, read from the parent's
// column 0 (whose attribute is index) and marked as hex.
QString ZorDeviceDescModel::cellText(const QModelIndex &index) const
{
    DomTreeItem *item = itemOf(index);
    if (!item)
        return QString();
    const QString text = item->node().toElement().attribute(attributeName(index.column())).trimmed();
    if (index.column() == IndexColumn && text.isEmpty() && item->parent() != m_root)
        return withHexMarker(cellText(parent(index)));
    return text;
}

// With the node id locked, every row gets the locked id regardless of its attribute; the number
// from stringToLong is cut to 32 bits.
quint32 ZorDeviceDescModel::nodeNumberOf(const QModelIndex &index) const
{
    const QString text = m_nodeIdLocked ? m_lockedNodeId
                                        : elementOf(index).attribute(QStringLiteral("nodeId"));
    return quint32(ZorBabelFish::stringToLong(text));
}

// An edit open on a cell goes on in the row of the same object when a view
// is given another table.
static_assert(ZorDeviceDescModel::DataObjectIdRole == ZorEditSession::ObjectKeyRole, "one object key role");

// Index and subindex go through cellText, so a sub-object inherits its parent's index; larger
// numbers keep only their low 16 and 8 bits (index 12345h becomes 2345h).
QString ZorDeviceDescModel::dataObjectIdOf(const QModelIndex &index) const
{
    const int row = index.row();
    const QModelIndex parentIndex = index.parent();
    const quint32 node = nodeNumberOf(index);
    const quint16 objectIndex = quint16(hexNumber(cellText(this->index(row, IndexColumn, parentIndex))));
    const quint8 sub = quint8(hexNumber(cellText(this->index(row, SubIndexColumn, parentIndex))));
    return ZorBabelFish::dataObjectId(node, objectIndex, sub);
}

// Numbers exist only for index, subindex and node id; the locked node id is returned as its text,
// and every other column gives 0.
QVariant ZorDeviceDescModel::numberOf(const QModelIndex &index, const QString &text) const
{
    switch (index.column()) {
    case IndexColumn:
        return int(quint16(hexNumber(text)));
    case SubIndexColumn:
        return int(quint8(hexNumber(text)));
    case NodeIdColumn:
        if (m_nodeIdLocked)
            return m_lockedNodeId;
        return ZorBabelFish::stringToLong(text);
    default:
        return 0;
    }
}

QVariant ZorDeviceDescModel::data(const QModelIndex &index, int role) const
{
    const QDomElement e = elementOf(index);
    // An element with no attributes yields nothing in any role, not even a data-object id.
    if (e.isNull() || !e.hasAttributes())
        return QVariant();
    const int column = index.column();
    const bool text = role == Qt::DisplayRole || role == Qt::EditRole;
    // The locked id overrides the attribute in display and edit roles even when the element has a
    // nodeId; an empty locked id shows an empty cell.
    if (m_nodeIdLocked && column == NodeIdColumn && text)
        return m_lockedNodeId.isEmpty() ? QVariant() : QVariant(m_lockedNodeId);
    if (role == DataObjectIdRole)
        return dataObjectIdOf(index);
    // The data-object id column has no attribute and is filled only in text roles.
    if (column == DataObjectIdColumn)
        return text ? QVariant(dataObjectIdOf(index)) : QVariant();

    const QString raw = cellText(index);
    if (text) {
        QString shown;
        bool ok = false;
        switch (column) {
        case AccessColumn:
            shown = raw.toLower();
            break;
        case DataTypeColumn:
            shown = ZorBabelFish::dataTypeNameOfTypeCode(raw);
            break;
        case ObjectTypeColumn: {
            // An object type that typeCode cannot read shows as an empty cell rather than as the
            // raw text.
            const quint32 code = typeCode(raw, &ok);
            shown = ok ? ZorBabelFish::objectCodeName(QString::number(code)).toLower() : QString();
            break;
        }
        case IndexColumn:
        case SubIndexColumn:
            shown = withHexMarker(raw);
            break;
        default:
            shown = raw;
        }
        // An empty text becomes an invalid QVariant instead of an empty string.
        return shown.isEmpty() ? QVariant() : QVariant(shown);
    }
    if (role == NumberRole)
        return numberOf(index, raw);
    return QVariant();
}

// AttributeNameRole tells which attribute a column reads; only horizontal sections inside
// BaseColumnCount answer.
QVariant ZorDeviceDescModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= BaseColumnCount)
        return QVariant();
    if (role == Qt::DisplayRole)
        return tr(HeaderTexts[section]);
    if (role == AttributeNameRole)
        return AttributeNames[section];
    return QVariant();
}

QStringList ZorDeviceDescModel::mimeTypes() const
{
    return {QStringLiteral("text/plain")};
}

Qt::DropActions ZorDeviceDescModel::supportedDropActions() const
{
    return Qt::CopyAction;
}

// Reduces a selection of cells to one column-0 index per row, dropping duplicates through the item
// set and ordering by the row path from the top: object 2 comes before its sub-object 2.0, which
// comes before object 3. An empty list stands for every top-level row.
QModelIndexList ZorDeviceDescModel::collectRows(const QModelIndexList &indexes) const
{
    QModelIndexList rows;
    if (indexes.isEmpty()) {
        const int n = rowCount();
        rows.reserve(n);
        for (int r = 0; r < n; ++r)
            rows << index(r, 0);
        return rows;
    }
    // Keyed by the row's item, that is by parent and row together.
    QVector<QPair<QVector<int>, DomTreeItem *>> keyed;
    QSet<DomTreeItem *> seen;
    for (const QModelIndex &i : indexes) {
        DomTreeItem *item = itemOf(i);
        if (!item || seen.contains(item))
            continue;
        seen.insert(item);
        QVector<int> path;
        for (DomTreeItem *p = item; p && p != m_root; p = p->parent())
            path.prepend(p->row());
        keyed.append({path, item});
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &k : keyed)
        rows << createIndex(k.second->row(), 0, k.second);
    return rows;
}

// Copies one object or sub-object into target only when its objectType code is 7 and its place has
// not been exported yet; otherwise it returns a null element. The place is index and subindex as
// decimal numbers, so index 1A00h with subindex 1 gives "6656.1".
QDomElement ZorDeviceDescModel::exportElement(QDomDocument &target, const QDomElement &element,
                                              const QDomElement &parentObject,
                                              QSet<QString> &seen) const
{
    if (!isObjectRow(element) || typeCode(element.attribute(QStringLiteral("objectType"))) != 7)
        return QDomElement();
    QString indexText = element.attribute(QStringLiteral("index")).trimmed();
    if (indexText.isEmpty() && !parentObject.isNull())
        indexText = parentObject.attribute(QStringLiteral("index")).trimmed();
    const QString node = m_nodeIdLocked ? QString()
                                        : element.attribute(QStringLiteral("nodeId")).trimmed();
    const QString place = QStringLiteral("%1.%2")
                              .arg(hexNumber(indexText))
                              .arg(hexNumber(element.attribute(QStringLiteral("subIndex"))) & 0xff);
    // The same object is already exported: the same place, and the same
    // node unless the compared node is empty (then any node).
    const QString placeAndNode = place + QLatin1Char('|') + node;
    // Order matters: after a copy with no node, the same place is refused for any node; after a
    // copy for node 5, a later node-less copy of that place is refused, but a copy for node 6 is
    // still taken.
    if (seen.contains(placeAndNode) || (node.isEmpty() && seen.contains(place)))
        return QDomElement();
    seen.insert(placeAndNode);
    seen.insert(place);

    // A deep copy into the target document; the source element is left unchanged.
    QDomElement copy = target.importNode(element, true).toElement();
    // A sub-object exported on its own carries its parent's index, so the copy still names its
    // object when it is read back.
    if (copy.attribute(QStringLiteral("index")).trimmed().isEmpty() && !indexText.isEmpty())
        copy.setAttribute(QStringLiteral("index"), indexText);
    if (m_nodeIdLocked)
        copy.setAttribute(QStringLiteral("nodeId"), m_lockedNodeId);
    // "0 (Scan)" is the wildcard node 0, and stays 0 in the copy.
    if (copy.attribute(QStringLiteral("nodeId")).trimmed().compare(QLatin1String("0 (scan)"),
                                                                  Qt::CaseInsensitive) == 0)
        copy.setAttribute(QStringLiteral("nodeId"), QStringLiteral("0"));
    // Does nothing in this file; it is called last, after index and node are filled in.
    prepareExportElement(copy);
    return copy;
}

// Exports the rows behind the selection plus every direct sub-object of each, sorts them by index
// and then subindex (stable, so equal places keep selection order), and writes them under a new
// list as plain text. Returns null when no copy qualifies.
QMimeData *ZorDeviceDescModel::mimeData(const QModelIndexList &indexes) const
{
    QDomDocument out;
    QSet<QString> seen;
    // Each copy with its place: index, then subindex, as numbers (2h before
    // 10h whatever the notation).
    QVector<QPair<QPair<quint32, quint32>, QDomElement>> copies;
    // The sort key masks index to 16 bits and subindex to 8 bits, matching how ids are composed
    // elsewhere.
    auto take = [&](const QDomElement &element, const QDomElement &parentObject) {
        const QDomElement copy = exportElement(out, element, parentObject, seen);
        if (!copy.isNull())
            copies.append({{hexNumber(copy.attribute(QStringLiteral("index"))) & 0xffff,
                            hexNumber(copy.attribute(QStringLiteral("subIndex"))) & 0xff},
                           copy});
    };
    for (const QModelIndex &row : collectRows(indexes)) {
        DomTreeItem *item = itemOf(row);
        const QDomElement element = item->node().toElement();
        take(element, item->parent() != m_root ? item->parent()->node().toElement()
                                               : QDomElement());
        for (QDomElement child = element.firstChildElement(); !child.isNull();
             child = child.nextSiblingElement()) {
            if (DomTreeItem::localName(child) == SubObjectName)
                take(child, element);
        }
    }
    if (copies.isEmpty())
        return nullptr;
    // The keys compare as numbers, so 2h sorts before 10h.
    std::stable_sort(copies.begin(), copies.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QDomElement list = out.createElement(ListName);
    out.appendChild(list);
    for (const auto &c : copies)
        list.appendChild(c.second);

    // Read back by the program's own reader (a paste, a drop, a
    // recording's snapshot), whatever characters a name from a device
    // description holds.
    auto *mime = new QMimeData;
    mime->setText(ZorXmlText::write(out, 1));
    return mime;
}

// An empty list selects every top-level row, and mimeData adds their sub-objects.
QMimeData *ZorDeviceDescModel::allObjectsMimeData() const
{
    return mimeData(QModelIndexList());
}

// Copy and move are treated alike; row, column and parent are ignored, because a new object always
// goes to the top level at the place its data-object id sorts to.
bool ZorDeviceDescModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int, int,
                                      const QModelIndex &)
{
    if (action != Qt::CopyAction && action != Qt::MoveAction)
        return false;
    if (!data || !data->hasText() || data->text().isEmpty())
        return false;
    QDomDocument doc;
    if (!readXml(data->text(), doc))
        return false;
    // The text is parsed into a temporary model with the same lock and locked id, so incoming ids
    // are composed the same way as this model's own.
    ZorDeviceDescModel incoming(doc, m_nodeIdLocked);
    if (m_nodeIdLocked)
        incoming.setLockedNodeId(m_lockedNodeId);

    bool ok = true;
    // The insertion scan below expects this list to be in ascending order; ids compare as text,
    // not as numbers.
    QStringList ids; // data-object ids of our top-level rows, in row order
    for (int r = 0; r < rowCount(); ++r)
        ids << index(r, 0).data(DataObjectIdRole).toString();

    for (int r = 0; r < incoming.rowCount(); ++r) {
        const QModelIndex in = incoming.index(r, 0);
        const QString id = in.data(DataObjectIdRole).toString();
        const QDomElement source = incoming.elementOf(in);
        const QDomNamedNodeMap attributes = source.attributes();
        // A match on node, index and subindex merges the incoming attributes into the existing
        // element; anything else inserts a new top-level row.
        const QModelIndex found = findDataObject(id);
        if (found.isValid()) {
            QDomElement target = elementOf(found);
            if (target.isNull()) {
                ok = false;
                continue;
            }
            // Drops merge their attributes into the object; past the number
            // of attributes the reader takes for an element, the table
            // (and the project holding it) could no longer be read back,
            // so such a drop leaves the object as it is.
            int added = 0;
            // Counts only attributes the target lacks; values of attributes it already has are
            // overwritten without adding to the count.
            for (int a = 0; a < attributes.count(); ++a)
                added += target.hasAttribute(attributes.item(a).toAttr().name()) ? 0 : 1;
            if (target.attributes().count() + added > ZorXmlNesting::MaxAttributes) {
                ok = false;
                continue;
            }
            for (int a = 0; a < attributes.count(); ++a) {
                const QDomAttr attr = attributes.item(a).toAttr();
                target.setAttribute(attr.name(), attr.value());
            }
            // The change is announced later by delayedDataChangedSignal from a one-shot timer; the
            // persistent index follows the row through later inserts in this drop.
            m_pendingRows << QPersistentModelIndex(found);
            // The merge can change nodeId, index or subIndex, which the lookup keys on.
            invalidateLookup();
            // Only top-level rows are in ids; the merged id replaces the old one so later incoming
            // rows sort against it.
            if (!found.parent().isValid())
                ids[found.row()] = found.data(DataObjectIdRole).toString();
            continue;
        }
        int pos = 0;
        // Stops at the first id not below the new one: with ids "a" and "c", a new "b" goes to
        // position 1.
        while (pos < ids.size() && ids.at(pos) < id)
            ++pos;
        // beginInsertRows and endInsertRows stay paired even when insertObjectChild fails.
        beginInsertRows(QModelIndex(), pos, pos);
        const bool inserted = m_root->insertObjectChild(pos);
        if (inserted) {
            QDomElement target = m_root->objectChild(pos)->node().toElement();
            // The new row takes the dropped element's tag as well as all its attributes.
            target.setTagName(source.tagName());
            for (int a = 0; a < attributes.count(); ++a) {
                const QDomAttr attr = attributes.item(a).toAttr();
                target.setAttribute(attr.name(), attr.value());
            }
        }
        invalidateLookup();
        endInsertRows();
        if (!inserted) {
            ok = false;
            continue;
        }
        // Keeps ids in step with the rows for the remaining incoming objects.
        ids.insert(pos, index(pos, 0).data(DataObjectIdRole).toString());
    }
    if (!m_pendingRows.isEmpty())
        QTimer::singleShot(1, this, &ZorDeviceDescModel::delayedDataChangedSignal);
    return ok;
}

void ZorDeviceDescModel::delayedDataChangedSignal()
{
    // Copying and clearing first means a drop made while the signals run starts a new batch.
    const QVector<QPersistentModelIndex> rows = m_pendingRows;
    m_pendingRows.clear();
    const int last = columnCount() - 1;
    for (const QPersistentModelIndex &row : rows) {
        // Rows removed since the drop have invalid persistent indexes and are skipped; each
        // remaining row is reported across all of its columns.
        if (row.isValid())
            emit dataChanged(row.sibling(row.row(), 0), row.sibling(row.row(), last));
    }
}

// Only top-level rows can be inserted; row may equal rowCount to append. Each row has its own
// begin/end pair, and the first failure stops the loop, leaving the earlier rows inserted.
bool ZorDeviceDescModel::insertRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || count <= 0 || row < 0 || row > rowCount())
        return false;
    for (int i = 0; i < count; ++i) {
        beginInsertRows(QModelIndex(), row + i, row + i);
        const bool inserted = m_root->insertObjectChild(row + i);
        invalidateLookup();
        endInsertRows();
        if (!inserted)
            return false;
    }
    return true;
}

bool ZorDeviceDescModel::removeRows(int row, int count, const QModelIndex &parent)
{
    const int n = rowCount();
    if (parent.isValid() || count <= 0 || row < 0 || row >= n)
        return false;
    // Count is clipped at the end: row 3 with count 10 in five rows removes rows 3 and 4. Removing
    // at the same position repeatedly works because the later rows move up.
    const int last = std::min(row + count, n) - 1;
    beginRemoveRows(QModelIndex(), row, last);
    for (int i = row; i <= last; ++i)
        m_root->removeChild(row);
    invalidateLookup();
    endRemoveRows();
    return true;
}

bool ZorDeviceDescModel::removeRow(int row, const QModelIndex &parent)
{
    return removeRows(row, 1, parent);
}

// Persistent indexes in reverse path order remove the last rows first. Only top-level rows go,
// because a sub-object's index has a valid parent and removeRows refuses that.
bool ZorDeviceDescModel::removeRows(const QModelIndexList &rows)
{
    if (rows.isEmpty())
        return false;
    const QModelIndexList collected = collectRows(rows);
    // Persistent, so that nothing depends on the order in which rows go.
    QVector<QPersistentModelIndex> targets;
    for (const QModelIndex &r : collected)
        targets.prepend(r);
    bool any = false;
    for (const QPersistentModelIndex &t : targets) {
        if (t.isValid() && removeRow(t.row(), t.parent()))
            any = true;
    }
    return any;
}

bool ZorDeviceDescModel::insertRow(int row, const QModelIndex &parent)
{
    return insertRows(row, 1, parent);
}

void ZorDeviceDescModel::prepareExportElement(QDomElement &) const
{
}

// Node 0 on either side matches any node. The first entry with that index and a matching node
// decides the result: its own subindex, otherwise the first of its sub-objects with that subindex,
// otherwise no result at all. Later entries are not tried once an entry with children has been
// searched.
QModelIndex ZorDeviceDescModel::findObject(const QString &nodeText, const QString &indexText,
                                           const QString &subText) const
{
    const quint32 node = ZorBabelFish::stringToUShort(nodeText);
    const quint16 objectIndex = ZorBabelFish::stringToUShort(indexText);
    const quint8 sub = quint8(ZorBabelFish::stringToUShort(subText));
    if (!m_lookupValid)
        rebuildLookup();
    const auto it = m_lookup.constFind(objectIndex);
    if (it == m_lookup.constEnd())
        return QModelIndex();
    for (const LookupEntry &entry : it.value()) {
        if (entry.node != 0 && node != 0 && entry.node != node)
            continue;
        if (entry.sub == sub)
            return index(entry.row, 0);
        if (!entry.hasChildren)
            continue;
        // Among the sub-objects only the subindex counts; the first hit or
        // nothing decides.
        const QModelIndex object = index(entry.row, 0);
        const int n = rowCount(object);
        for (int c = 0; c < n; ++c) {
            const QModelIndex child = index(c, SubIndexColumn, object);
            if (quint8(hexNumber(cellText(child))) == sub)
                return child.sibling(c, 0);
        }
        return QModelIndex();
    }
    return QModelIndex();
}

// Only top-level rows go into the lookup, grouped by index cut to 16 bits and kept in row order;
// an element with no attributes gets node 0, which findObject treats as any node.
void ZorDeviceDescModel::rebuildLookup() const
{
    m_lookup.clear();
    const int n = rowCount();
    for (int r = 0; r < n; ++r) {
        const QModelIndex row = index(r, 0);
        const QDomElement e = elementOf(row);
        LookupEntry entry;
        entry.row = r;
        entry.node = e.hasAttributes() ? nodeNumberOf(row) : 0;
        entry.sub = quint8(hexNumber(e.attribute(QStringLiteral("subIndex"))));
        entry.hasChildren = rowCount(row) > 0;
        m_lookup[quint16(hexNumber(e.attribute(QStringLiteral("index"))))].append(entry);
    }
    m_lookupValid = true;
}

QModelIndex ZorDeviceDescModel::findDataObject(const QString &idText) const
{
    quint32 node = 0;
    quint16 objectIndex = 0;
    quint8 sub = 0;
    if (idText.isEmpty() || !ZorBabelFish::fromDataObjectId(idText, node, objectIndex, sub))
        return QModelIndex();
    return findObject(QString::number(node), QString::number(objectIndex), QString::number(sub));
}

// Writes the whole document, including anything outside the object list.
QString ZorDeviceDescModel::toXml() const
{
    return ZorXmlText::write(m_doc, 1);
}

// Ignored unless the node id is locked. A reset is used because every row's node id, data-object
// id and lookup node change at once.
void ZorDeviceDescModel::setLockedNodeId(const QString &nodeId)
{
    if (!m_nodeIdLocked || nodeId.trimmed() == m_lockedNodeId)
        return;
    beginResetModel();
    m_lockedNodeId = nodeId.trimmed();
    invalidateLookup();
    endResetModel();
}

namespace {

// A format is a list of key:value parts separated by semicolons; empty parts are dropped.
QStringList formatParts(const QString &format)
{
    return format.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

}

// Keys compare trimmed and case-insensitive, and the last match wins: "base:hex; Base: dec" with
// key "base" gives "dec". A key with no colon gives an empty value.
QString ZorDeviceDescModel::formatEntry(const QString &format, const QString &key)
{
    QString value;
    for (const QString &part : formatParts(format)) {
        const int colon = part.indexOf(QLatin1Char(':'));
        const QString k = (colon < 0 ? part : part.left(colon)).trimmed();
        if (k.compare(key.trimmed(), Qt::CaseInsensitive) == 0)
            value = colon < 0 ? QString() : part.mid(colon + 1).trimmed();
    }
    return value;
}

// Every matching part is replaced by key:value, the others are kept trimmed, and the entry is
// appended when nothing matched: "a:1;b:2" with key b and value 3 becomes "a:1; b:3".
void ZorDeviceDescModel::setFormatEntry(QString &format, const QString &key, const QString &value)
{
    QStringList parts;
    bool replaced = false;
    const QString entry = key + QLatin1Char(':') + value;
    for (const QString &part : formatParts(format)) {
        const int colon = part.indexOf(QLatin1Char(':'));
        const QString k = (colon < 0 ? part : part.left(colon)).trimmed();
        if (k.compare(key.trimmed(), Qt::CaseInsensitive) == 0) {
            parts << entry;
            replaced = true;
        } else if (!part.trimmed().isEmpty()) {
            parts << part.trimmed();
        }
    }
    if (!replaced)
        parts << entry;
    format = parts.join(QStringLiteral("; "));
}
