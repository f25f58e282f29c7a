/*
 * Wraps the node monitor's grid in an identity proxy that changes only how cells and row headers
 * look. For each grid cell it maps through the grid proxy down to the object row of the
 * ZorObjEditModel, and asks that table whether the row's node is silent, whether the object was
 * answered, and what failure text it holds. Silent nodes get a coloured background and a longer
 * row header, stopped or unanswered values are greyed, and status words and device types read in
 * hexadecimal. Any change to the table's AnswerRole repaints the whole grid, since silence affects
 * every cell of a row.
 */
#include "zorcontentnetmanagermarks.h"

#include "zordevicedescmodel.h"
#include "zorobjeditmodel.h"

#include <QBrush>
#include <QColor>

const QColor ZorContentNetManagerMarks::SilentColour(QStringLiteral("#FF6052"));

namespace {

// Digits of the objects shown in hexadecimal: status words (16 bits) and
// device types (32 bits). Index texts are hexadecimal, marked or not.
int hexDigitsOf(const QString &indexText)
{
    // Accepts forms such as "6041", "0x6041" and "6041H"; text that is no hexadecimal number gives
    // 0, so the value shows as it is.
    QString text = indexText.trimmed().toLower();
    if (text.startsWith(QLatin1String("0x")))
        text = text.mid(2);
    if (text.endsWith(QLatin1Char('h')))
        text.chop(1);
    bool ok = false;
    const uint index = text.toUInt(&ok, 16);
    if (!ok)
        return 0;
    switch (index) {
    case 0x6041: return 4;
    case 0x1000: return 8;
    default: return 0;
    }
}

QString timeText(const QDateTime &time)
{
    return time.toString(QStringLiteral("hh:mm:ss"));
}

} // namespace

ZorContentNetManagerMarks::ZorContentNetManagerMarks(QObject *parent)
    : QIdentityProxyModel(parent)
{
}

void ZorContentNetManagerMarks::setGrid(QAbstractItemModel *grid)
{
    // The previous table's connection is cut first, so an old table no longer repaints this model.
    if (m_answers)
        disconnect(m_answers);
    setSourceModel(grid);
    auto *proxy = qobject_cast<QAbstractProxyModel *>(grid);
    // Only a grid that is itself a proxy over a ZorObjEditModel yields a table; otherwise m_table
    // stays null, and then no node is silent and nothing is greyed.
    m_table = proxy ? qobject_cast<ZorObjEditModel *>(proxy->sourceModel()) : nullptr;
    if (m_table) {
        m_answers = connect(m_table, &QAbstractItemModel::dataChanged, this,
                            [this](const QModelIndex &, const QModelIndex &, const QVector<int> &roles) {
                                if (roles.contains(ZorObjEditModel::AnswerRole))
                                    answersChanged();
                            });
    }
}

ZorObjEditModel *ZorContentNetManagerMarks::table() const
{
    return m_table.data();
}

void ZorContentNetManagerMarks::answersChanged()
{
    // Signals every cell and all row headers at once, since one answer can change a whole row; an
    // empty grid signals nothing.
    const int rows = rowCount();
    const int columns = columnCount();
    if (rows == 0)
        return;
    if (columns > 0)
        emit dataChanged(index(0, 0), index(rows - 1, columns - 1));
    emit headerDataChanged(Qt::Vertical, 0, rows - 1);
}

bool ZorContentNetManagerMarks::isSilent(const QString &node, QDateTime *lastAnswer) const
{
    bool ok = false;
    const uint number = node.trimmed().toUInt(&ok);
    // Node text that is no unsigned number, such as an empty one, is never silent.
    return ok && m_table && m_table->isNodeSilent(number, lastAnswer);
}

QModelIndex ZorContentNetManagerMarks::objectCell(const QModelIndex &gridIndex, int column) const
{
    // Cells with no object behind them give an invalid index.
    auto *grid = qobject_cast<QAbstractProxyModel *>(sourceModel());
    if (!grid || !gridIndex.isValid())
        return QModelIndex();
    const QModelIndex value = grid->mapToSource(mapToSource(gridIndex));
    return value.isValid() ? value.sibling(value.row(), column) : QModelIndex();
}

QString ZorContentNetManagerMarks::nodeOfRow(int row) const
{
    // The node id is read from the first cell of the row that has an object behind it; a row with
    // none gives an empty text, which isSilent treats as not silent.
    for (int column = 0; column < columnCount(); ++column) {
        const QModelIndex node = objectCell(index(row, column), ZorDeviceDescModel::NodeIdColumn);
        if (node.isValid())
            return node.data().toString().trimmed();
    }
    return QString();
}

QVariant ZorContentNetManagerMarks::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    QDateTime lastAnswer;
    const bool silent = isSilent(nodeOfRow(index.row()), &lastAnswer);
    const QModelIndex value = objectCell(index, ZorDeviceDescModel::ValueColumn);
    // The monitor stopped: every value is as last read.
    const bool stopped = m_table && !m_table->isUpdateRunning();
    switch (role) {
    case Qt::DisplayRole: {
        // What the node answered for an object it refused stands in its cell.
        const QString refusal = m_table && !stopped ? m_table->failureText(value) : QString();
        if (!refusal.isEmpty())
            return refusal;
        const QVariant shown = QIdentityProxyModel::data(index, role);
        bool number = false;
        const qint64 n = shown.toString().trimmed().toLongLong(&number);
        const int digits =
            number ? hexDigitsOf(objectCell(index, ZorDeviceDescModel::IndexColumn).data().toString()) : 0;
        if (!digits)
            return shown;
        // Values are masked to the object's width: -1 read from a status word shows as "ffffh", 1
        // from a device type as "00000001h".
        const quint64 mask = digits == 4 ? 0xFFFFu : 0xFFFFFFFFu;
        return QStringLiteral("%1h").arg(quint64(n) & mask, digits, 16, QLatin1Char('0'));
    }
    case Qt::BackgroundRole:
        return silent ? QVariant(QBrush(SilentColour)) : QIdentityProxyModel::data(index, role);
    case Qt::ForegroundRole:
        // Grey while the monitor is stopped or when the object's last read got no answer.
        if (stopped || (m_table && m_table->answerState(value) != ZorObjEditModel::Answered))
            return QBrush(ZorObjEditModel::NotCurrentColour);
        return QIdentityProxyModel::data(index, role);
    case Qt::ToolTipRole:
        if (silent)
            return lastAnswer.isValid() ? tr("No answer since %1").arg(timeText(lastAnswer)) : tr("No answer");
        // Stopped values show when they were last read, above the usual tool tip.
        if (stopped && m_table) {
            QDateTime read;
            m_table->answerState(value, &read);
            const QString since =
                read.isValid() ? tr("Not read since %1").arg(timeText(read)) : tr("Not read");
            return since + QStringLiteral("\n") + QIdentityProxyModel::data(index, role).toString();
        }
        return QIdentityProxyModel::data(index, role);
    default:
        return QIdentityProxyModel::data(index, role);
    }
}

QVariant ZorContentNetManagerMarks::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only row headers of silent nodes change, gaining the silence text and colour; a node never
    // heard from reads, for example, "Node 3 - no answer".
    const QVariant header = QIdentityProxyModel::headerData(section, orientation, role);
    if (orientation != Qt::Vertical)
        return header;
    QDateTime lastAnswer;
    if (!isSilent(nodeOfRow(section), &lastAnswer))
        return header;
    if (role == Qt::DisplayRole) {
        return lastAnswer.isValid() ? tr("%1 - no answer since %2").arg(header.toString(), timeText(lastAnswer))
                                    : tr("%1 - no answer").arg(header.toString());
    }
    if (role == Qt::BackgroundRole)
        return QBrush(SilentColour);
    return header;
}
