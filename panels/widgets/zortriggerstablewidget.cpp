/*
 * Keeps trigger conditions in column 0 and a validity mark in column 1. configuration joins the
 * valid, non-empty conditions with ";", and setConfiguration splits such a string back over the
 * rows. A cell edited by the user is normalized, marked and reported as a new configuration.
 * followEdits turns that reaction off while the widget writes cells itself, so its own writes do
 * not come back as edits. A dropped object row, or its drag text, puts a data-object id into the
 * row it lands on, which then takes the same edit path.
 */
#include "zortriggerstablewidget.h"

#include "triggercondition.h"
#include "zorbabelfish.h"
#include "zoreditsession.h"
#include "zorxmlnesting.h"

#include <QDomDocument>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QStandardItemModel>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initStatusIconResources()
{
    Q_INIT_RESOURCE(zorstatusicons);
}

namespace {

// Resource paths of the two mark icons, loaded in the constructor after their resources are
// registered.
const char *const ValidIcon = ":/Icons/Icons/status_green_16x16.png";
const char *const InvalidIcon = ":/Icons/Icons/status_red_16x16.png";

// An index or subindex text of the object-table format: hexadecimal, with
// "h" implied when it has neither "0x" nor "h".
quint32 hexNumber(QString text)
{
    // "1018" becomes "1018h", while "0x1018" and "1018h" stay as they are.
    text = text.trimmed();
    if (!text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) && !text.endsWith(QLatin1Char('h'), Qt::CaseInsensitive))
        text += QLatin1Char('h');
    return ZorBabelFish::stringToULong(text);
}

// The first "CANopenObject" or "CANopenSubObject" element in document order.
QDomElement firstObjectRow(const QDomElement &element)
{
    // Searched depth-first: an element that matches is returned before its children are looked at.
    if (element.tagName() == QLatin1String("CANopenObject") || element.tagName() == QLatin1String("CANopenSubObject"))
        return element;
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QDomElement found = firstObjectRow(child);
        if (!found.isNull())
            return found;
    }
    return QDomElement();
}

} // namespace

constexpr int ZorTriggersTableWidget::DataObjectIdRole;

QString ZorTriggersTableWidget::dataObjectIdOfText(const QString &text)
{
    const QString trimmed = text.trimmed();
    // A text that already is a data-object id is returned as it stands; any other text is read as
    // XML.
    if (ZorBabelFish::isDataObjectId(trimmed))
        return trimmed;
    QDomDocument doc;
    // Text that cannot be read as XML, or that holds no object row, yields an empty id, and
    // dropMimeData then leaves the cell alone.
    if (!ZorXmlNesting::read(trimmed, doc))
        return QString();
    const QDomElement row = firstObjectRow(doc.documentElement());
    if (row.isNull())
        return QString();
    QString index = row.attribute(QStringLiteral("index"));
    // A sub-object with no index of its own takes the index of its parent object.
    if (index.trimmed().isEmpty() && row.parentNode().toElement().tagName() == QLatin1String("CANopenObject"))
        index = row.parentNode().toElement().attribute(QStringLiteral("index"));
    // The node id is converted without the added "h". A missing subIndex counts as "0". Index and
    // subindex are cut to 16 and 8 bits.
    return ZorBabelFish::dataObjectId(ZorBabelFish::stringToULong(row.attribute(QStringLiteral("nodeId")).trimmed()),
                                      quint16(hexNumber(index)),
                                      quint8(hexNumber(row.attribute(QStringLiteral("subIndex"), QStringLiteral("0")))));
}

ZorTriggersTableWidget::ZorTriggersTableWidget(QWidget *parent)
    : QTableWidget(parent)
{
    // Registers the status icon resources once per process, before the first table loads its
    // icons.
    static std::once_flag once;
    std::call_once(once, initStatusIconResources);
    m_validIcon = QIcon(QLatin1String(ValidIcon));
    m_invalidIcon = QIcon(QLatin1String(InvalidIcon));
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    setItemDelegate(new ZorCellEditDelegate(this));
}

QTableWidgetItem *ZorTriggersTableWidget::itemAt(int row, int column)
{
    // Creates a missing item, so callers can set text and flags without a null check; setItem
    // gives the item to the table.
    QTableWidgetItem *it = item(row, column);
    if (!it) {
        it = new QTableWidgetItem;
        setItem(row, column, it);
    }
    return it;
}

void ZorTriggersTableWidget::followEdits(bool on)
{
    if (on)
        connect(this, &QTableWidget::cellChanged, this, &ZorTriggersTableWidget::triggerCellChanged,
                Qt::UniqueConnection);
    else
        disconnect(this, &QTableWidget::cellChanged, this, &ZorTriggersTableWidget::triggerCellChanged);
}

void ZorTriggersTableWidget::initRows()
{
    // Edits stop being followed while rows are cleared, so no change signal goes out for this
    // reset.
    followEdits(false);
    for (int row = 0; row < rowCount(); ++row) {
        itemAt(row, 0)->setText(QString());
        QTableWidgetItem *mark = itemAt(row, 1);
        mark->setFlags(mark->flags() & ~Qt::ItemIsEditable);
        // An empty row is marked valid, so isRowValid does not count it as invalid.
        mark->setData(Qt::UserRole, true);
        mark->setIcon(QIcon());
    }
    followEdits(true);
}

void ZorTriggersTableWidget::fitHeightToRows()
{
    // The header, both frame widths and every row's height; with a Maximum policy the table never
    // grows taller than its rows.
    int height = horizontalHeader()->sizeHint().height() + 2 * frameWidth();
    for (int row = 0; row < rowCount(); ++row)
        height += verticalHeader()->sectionSize(row);
    setMaximumHeight(height);
    setSizePolicy(sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
}

// Writes a row's text and mark; an empty text gets a mark only when asked.
void ZorTriggersTableWidget::showRow(int row, const QString &text, bool markEmpty)
{
    itemAt(row, 0)->setText(text);
    const bool valid = TriggerCondition::isValid(text);
    QTableWidgetItem *mark = itemAt(row, 1);
    // The mark is made non-editable on each write, so the user cannot type into column 1.
    mark->setFlags(mark->flags() & ~Qt::ItemIsEditable);
    mark->setData(Qt::UserRole, valid);
    // A valid empty text gets no icon unless markEmpty asks for one.
    if (!valid)
        mark->setIcon(m_invalidIcon);
    else if (!text.isEmpty() || markEmpty)
        mark->setIcon(m_validIcon);
    else
        mark->setIcon(QIcon());
}

void ZorTriggersTableWidget::triggerCellChanged(int row, int column)
{
    // Column 1 holds only the mark, so its changes are not conditions.
    if (column == 1)
        return;
    const QTableWidgetItem *cell = item(row, 0);
    const QString text = TriggerCondition::normalize(cell ? cell->text().trimmed() : QString());
    // Writing the normalized text back would fire cellChanged again and re-enter this slot; edits
    // are off around the write.
    followEdits(false);
    showRow(row, text, false);
    followEdits(true);
    // Emitted after every edit, even when the text ends up the same as before.
    emit triggersConfigurationChanged(configuration());
}

bool ZorTriggersTableWidget::isRowValid(int row) const
{
    const QTableWidgetItem *mark = item(row, 1);
    // A row that has no mark item yet counts as valid.
    return !mark || mark->data(Qt::UserRole).toBool();
}

QString ZorTriggersTableWidget::configuration() const
{
    QStringList conditions;
    for (int row = 0; row < rowCount(); ++row) {
        const QTableWidgetItem *cell = item(row, 0);
        const QString text = cell ? cell->text().trimmed() : QString();
        // Rows A (valid), empty and B (marked invalid) give "A"; two valid rows A and B give
        // "A;B".
        if (!text.isEmpty() && isRowValid(row))
            conditions << text;
    }
    return conditions.join(QLatin1Char(';'));
}

void ZorTriggersTableWidget::setConfiguration(const QString &text)
{
    // SkipEmptyParts turns "A;;B" into two parts for rows 0 and 1. Parts beyond rowCount are
    // dropped, rows past the parts are cleared, and no change signal is emitted.
    const QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    followEdits(false);
    for (int row = 0; row < rowCount(); ++row) {
        if (row < parts.size()) {
            showRow(row, parts.at(row).trimmed(), true);
        } else {
            showRow(row, QString(), false);
        }
    }
    followEdits(true);
}

void ZorTriggersTableWidget::dragEnterEvent(QDragEnterEvent *event)
{
    // Every drag is accepted, so every drop reaches dropMimeData, where it is decided what to
    // take.
    event->acceptProposedAction();
}

void ZorTriggersTableWidget::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
}

QStringList ZorTriggersTableWidget::mimeTypes() const
{
    // Plain text is offered as well, so the text that object tables drag reaches dropMimeData.
    return QTableWidget::mimeTypes() << QStringLiteral("text/plain");
}

bool ZorTriggersTableWidget::dropMimeData(int row, int column, const QMimeData *data, Qt::DropAction action)
{
    Q_UNUSED(column)
    Q_UNUSED(action)
    if (rowCount() == 0 || !data)
        return true;
    // A drop on empty space (row -1) goes to row 0; row 9 of a 5-row table goes to row 4.
    row = qBound(0, row, rowCount() - 1);
    // Decoded by an item model of its own, the way the object tables encode
    // their rows.
    QStandardItemModel rows;
    // The item model decodes the item-model row format; for other data it adds no rows, and the
    // plain text is tried instead.
    rows.dropMimeData(data, Qt::CopyAction, 0, 0, QModelIndex());
    QString id;
    if (rows.rowCount() > 0)
        id = rows.index(0, 0).data(DataObjectIdRole).toString();
    else if (data->hasText())
        id = dataObjectIdOfText(data->text());   // the object tables' own drag text
    // Decoded rows without an id clear the cell; text with no id found leaves it unchanged.
    if (rows.rowCount() > 0 || !id.isEmpty())
        itemAt(row, 0)->setText(id);   // cellChanged checks and marks it
    return true;
}
