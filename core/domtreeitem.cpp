/*
 * Tree rows over a DOM node, built on demand: a node's child items are made on their first
 * request, either from its module elements or from its CANopen object and sub-object elements. The
 * first kind asked for fixes that node's children. A later request for the other kind finds them
 * built and keeps them. Inserts and removes change the DOM node and the item list together and
 * renumber the rows after the change, so each item's row stays equal to its position.
 */
#include "domtreeitem.h"

#include <QDomDocument>

namespace {

bool countsAsRow(const QDomNode &child, bool objectRows)
{
    if (!child.isElement())
        return false;
    const QString name = DomTreeItem::localName(child);
    if (objectRows)
        return name == QLatin1String("CANopenObject") || name == QLatin1String("CANopenSubObject");
    return name == QLatin1String("module");
}

// "name" or "prefix:name", compared in place: description files have tens
// of thousands of elements to pass on the way to their object list.
bool hasLocalName(const QDomNode &node, const QString &name)
{
    const QString tag = node.nodeName();
    if (!tag.endsWith(name))
        return false;
    const int rest = tag.size() - name.size();
    return rest == 0 || tag.at(rest - 1) == QLatin1Char(':');
}

}

QDomElement DomTreeItem::firstElementByLocalName(const QDomNode &root, const QString &name)
{
    // Depth-first in document order, without recursion.
    QDomNode node = root.firstChild();
    while (!node.isNull()) {
        if (node.isElement() && hasLocalName(node, name))
            return node.toElement();
        if (node.hasChildNodes()) {
            node = node.firstChild();
            continue;
        }
        // Climbs until a node has a next sibling. It stops at `root`, so nothing outside `root` is
        // visited.
        while (!node.isNull() && node.nextSibling().isNull() && node != root)
            node = node.parentNode();
        if (node.isNull() || node == root)
            break;
        node = node.nextSibling();
    }
    return QDomElement();
}

QString DomTreeItem::localName(const QDomNode &node)
{
    if (!node.isElement())
        return QString();
    const QString name = node.nodeName();
    const int colon = name.lastIndexOf(QLatin1Char(':'));
    // The part after the last colon, or the whole name when there is none.
    return colon < 0 ? name : name.mid(colon + 1);
}

DomTreeItem::DomTreeItem(const QDomNode &node, int row, DomTreeItem *parent)
    : m_node(node)
    , m_parent(parent)
    , m_row(row)
{
}

DomTreeItem::~DomTreeItem()
{
    qDeleteAll(m_children);
}

void DomTreeItem::buildChildren(Rows rows)
{
    if (m_built)
        return;
    m_built = true;
    const bool objectRows = rows == Rows::Objects;
    for (QDomNode child = m_node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (countsAsRow(child, objectRows))
            m_children.append(new DomTreeItem(child, m_children.size(), this));
    }
}

DomTreeItem *DomTreeItem::moduleChild(int row)
{
    buildChildren(Rows::Modules);
    // A row outside the range gives `nullptr`.
    return m_children.value(row, nullptr);
}

int DomTreeItem::moduleChildCount()
{
    buildChildren(Rows::Modules);
    return m_children.size();
}

DomTreeItem *DomTreeItem::objectChild(int row)
{
    buildChildren(Rows::Objects);
    return m_children.value(row, nullptr);
}

int DomTreeItem::objectChildCount()
{
    buildChildren(Rows::Objects);
    return m_children.size();
}

bool DomTreeItem::insertChild(int row, const QDomNode &element)
{
    buildChildren(Rows::Modules);
    return insertNode(row, element);
}

bool DomTreeItem::insertObjectChild(int row)
{
    buildChildren(Rows::Objects);
    // A new, empty `CANopenObject` element of the node's document.
    const QDomElement element = m_node.ownerDocument().createElement(QStringLiteral("CANopenObject"));
    return insertNode(row, element);
}

bool DomTreeItem::insertNode(int row, const QDomNode &element)
{
    // A negative row inserts first, and a row past the end appends.
    if (row < 0)
        row = 0;
    QDomNode inserted;
    if (row >= m_children.size()) {
        row = m_children.size();
        inserted = m_node.appendChild(element);
    } else {
        inserted = m_node.insertBefore(element, m_children.at(row)->m_node);
    }
    // When the DOM refuses the node, no item is made.
    if (inserted.isNull())
        return false;
    m_children.insert(row, new DomTreeItem(inserted, row, this));
    renumberFrom(row + 1);
    return true;
}

bool DomTreeItem::removeChild(int row)
{
    if (row < 0 || row >= m_children.size())
        return false;
    DomTreeItem *item = m_children.takeAt(row);
    // The following rows move up by one and are renumbered before the node and its item go.
    renumberFrom(row);
    m_node.removeChild(item->m_node);
    delete item;
    return true;
}

void DomTreeItem::renumberFrom(int row)
{
    for (int i = row; i < m_children.size(); ++i)
        m_children.at(i)->m_row = i;
}
