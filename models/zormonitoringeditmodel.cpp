/*
 * Extends the object edit model with Sampling and Rate columns and with live-value state for the
 * Value column. Columns map to element attributes through headerData's AttributeNameRole, and data
 * and setData normalise the two new attributes there: the interval through
 * ZorDaqObject::normalisedInterval, and the method through a round trip via a ZorDaqObject. The
 * sampling state is m_sampling, the set of object ids sampled since sampling started, and the
 * failure texts by id. setSampling, takeSample and setSampleFailure change that state and call
 * announceValues, so the views ask data again for the grey colour and tool tip that it derives
 * from currencyNote and samplingRefusal.
 */
#include "zormonitoringeditmodel.h"

#include "zoranswersince.h"
#include "zordaqobject.h"

#include <QBrush>

namespace {

// These attribute names are what headerData reports under AttributeNameRole; data compares against
// them to pick its special cases.
const QString MethodAttribute = QStringLiteral("monitorMethod");
const QString IntervalAttribute = QStringLiteral("monitorInterval");
const QString ValueAttribute = QStringLiteral("actualValue");
// The sample time is stored on the Value cell's element, and prepareExportElement removes it from
// copies.
const QString SampleTimeAttribute = QStringLiteral("zorSampleTime");
// One format both writes and parses the sample time, down to milliseconds; changing it on one side
// only would make sampleTime return invalid times.
const QString SampleTimeFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz");

} // namespace

ZorMonitoringEditModel::ZorMonitoringEditModel(QDomDocument doc, QObject *parent, bool samplingLocked)
    : ZorObjEditModel(doc, false, parent)
    , m_samplingLocked(samplingLocked)
{
}

ZorMonitoringEditModel::~ZorMonitoringEditModel() = default;

int ZorMonitoringEditModel::columnCount(const QModelIndex &) const
{
    // The column count is the same for every parent, so column indexes 14 (Sampling) and 15 (Rate)
    // always exist.
    return MonitorColumnCount;
}

int ZorMonitoringEditModel::normalisedInterval(const QVariant &value)
{
    return ZorDaqObject::normalisedInterval(value.toString());
}

QVariant ZorMonitoringEditModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const QVariant base = ZorObjEditModel::headerData(section, orientation, role);
    // Vertical headers number rows from 1 for display; every other role keeps the base answer.
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole ? QVariant(QString::number(section + 1)) : base;
    if (section == ValueColumn && role == Qt::DisplayRole)
        return tr("Value");
    if (section == SamplingColumn) {
        if (role == AttributeNameRole)
            return MethodAttribute;
        if (role == Qt::DisplayRole)
            return tr("Sampling");
    }
    if (section == RateColumn) {
        if (role == AttributeNameRole)
            return IntervalAttribute;
        if (role == Qt::DisplayRole)
            return tr("Rate");
    }
    return base;
}

QVariant ZorMonitoringEditModel::data(const QModelIndex &index, int role) const
{
    const QDomElement e = elementOf(index);
    // An element without attributes yields nothing in any role, not even the base model's data.
    if (e.isNull() || !e.hasAttributes())
        return QVariant();
    // The special cases below follow the column's attribute name from headerData, not fixed column
    // numbers.
    const QString key = headerData(index.column(), Qt::Horizontal, AttributeNameRole).toString();
    const QVariant value = ZorObjEditModel::data(index, role);

    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        // Display and edit both show the normalised interval, so an empty or zero stored value
        // already appears as 100 before it is rewritten.
        if (key == IntervalAttribute)
            return normalisedInterval(value);
        if (key == MethodAttribute)
            return ZorDaqObject::storedMethodText(value.toString());
    }
    // A refusal overrides any stored value: the cell shows the reason, the tool tip shows the
    // reason with the object's id, and the text is greyed.
    if (key == ValueAttribute && (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::ForegroundRole)) {
        const QString why = samplingRefusal(index, role == Qt::ToolTipRole);
        if (!why.isEmpty())
            return role == Qt::ForegroundRole ? QVariant(QBrush(NotCurrentColour)) : QVariant(why);
    }
    // A row whose object failed from its first poll has no value to show:
    // its cell shows why, as the note of its tip says.
    if (role == Qt::DisplayRole && key == ValueAttribute && !hasValue(index)) {
        // Column 0 of the same row gives the data-object id that keys m_failures.
        const QString why = m_failures.value(data(index.sibling(index.row(), 0), DataObjectIdRole).toString());
        if (!why.isEmpty())
            return why;
    }
    if (role == Qt::ToolTipRole && key == ValueAttribute && value.isValid()) {
        // The value and its scaling, without how the cell is edited: the
        // monitoring table shows values, it writes none; first whether it
        // is current.
        const QString note = currencyNote(index);
        // When both exist, the currency note comes first, on its own line above the value tool
        // tip.
        return note.isEmpty() ? valueToolTip(index) : note + QLatin1Char('\n') + valueToolTip(index);
    }
    // The text is greyed whenever a currency note exists, even when there is no refusal.
    if (role == Qt::ForegroundRole && key == ValueAttribute && !currencyNote(index).isEmpty())
        return QBrush(NotCurrentColour);
    return value;
}

bool ZorMonitoringEditModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Every rate is normalised and written back as a decimal string, so "0" is stored as "100".
    if (role == Qt::EditRole && index.column() == RateColumn)
        return ZorObjEditModel::setData(index, QString::number(normalisedInterval(value)), role);
    if (role == Qt::EditRole && index.column() == SamplingColumn) {
        QString text = value.toString().trimmed();
        // A comma typed as separator is read as a dot; the row's data type is set before the
        // method because the canonical method text depends on it.
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        ZorDaqObject entry;
        entry.setDataType(data(index.sibling(index.row(), DataTypeColumn), Qt::DisplayRole).toString());
        entry.setMonitorMethod(text);
        if (!ZorObjEditModel::setData(index, entry.methodText(), role))
            return false;
        // Off, or Hardware, changes what the Value cell says.
        const QModelIndex value = index.sibling(index.row(), ValueColumn);
        // Only the Value cell is announced here, with no role list, because a refusal replaces its
        // whole content.
        emit dataChanged(value, value);
        return true;
    }
    return ZorObjEditModel::setData(index, value, role);
}

Qt::ItemFlags ZorMonitoringEditModel::flags(const QModelIndex &index) const
{
    // Base flags come from ZorDeviceDescModel::flags, and the editable flag is then set or cleared
    // here for every valid index.
    Qt::ItemFlags f = ZorDeviceDescModel::flags(index);
    if (!index.isValid())
        return f;
    const int column = index.column();
    bool editable = column == NameColumn || column == ScalingColumn;
    if ((column == SamplingColumn || column == RateColumn) && !m_samplingLocked)
        editable = true;
    return editable ? f | Qt::ItemIsEditable : f & ~Qt::ItemIsEditable;
}

void ZorMonitoringEditModel::prepareExportElement(QDomElement &element) const
{
    // A copy's value is no sample of its own.
    element.removeAttribute(SampleTimeAttribute);
    ZorObjEditModel::prepareExportElement(element);
}

void ZorMonitoringEditModel::setSampling(bool running)
{
    // Setting the current state again does nothing; a real change forgets all sampled ids and
    // failures, so no value is current until it is sampled again.
    if (running == m_sampling)
        return;
    m_sampling = running;
    m_sampled.clear();
    m_failures.clear();
    // With no rows, last is -1, and announceValues returns without emitting.
    announceValues(0, rowCount() - 1);
}

void ZorMonitoringEditModel::takeSample(const QModelIndex &row, const QString &value, const QDateTime &time)
{
    const QModelIndex cell = row.sibling(row.row(), ValueColumn);
    QDomElement e = elementOf(cell);
    if (e.isNull())
        return;
    // The same sample again (the data log repeats each object's last one)
    // is no news: it does not end a failure.
    const QDateTime shown = sampleTime(cell);
    // A sample is dropped only when both times are known; an untimed sample, or a row with no
    // shown time, always goes through.
    if (time.isValid() && shown.isValid() && time <= shown)
        return;
    const QString id = data(cell.sibling(cell.row(), 0), DataObjectIdRole).toString();
    // Outside sampling, a sample still updates the value but does not make it current.
    if (m_sampling)
        m_sampled.insert(id);
    if (time.isValid()) {
        m_failures.remove(id);
        e.setAttribute(SampleTimeAttribute, time.toString(SampleTimeFormat));
    } else {
        // A sample without its time says nothing of when it was read.
        e.removeAttribute(SampleTimeAttribute);
    }
    // Stored as a value that arrived.
    setData(cell, value, RawValueRole);
    // The raw text goes to the base setData through RawValueRole; the extra announce refreshes the
    // colour and tool tip, which depend on the state changed above.
    announceValues(cell.row(), cell.row());
}

void ZorMonitoringEditModel::setSampleFailure(const QModelIndex &row, const QString &why)
{
    const QString id = data(row.sibling(row.row(), 0), DataObjectIdRole).toString();
    // Rows without an id are not tracked; an unchanged reason emits nothing, and clearing a row
    // that has no failure also stops here, since value() returns an empty string for a missing id.
    if (id.isEmpty() || m_failures.value(id) == why)
        return;
    if (why.isEmpty())
        m_failures.remove(id);
    else
        m_failures.insert(id, why);
    announceValues(row.row(), row.row());
}

QString ZorMonitoringEditModel::samplingRefusal(const QModelIndex &row, bool named) const
{
    // The list sends its top-level rows, each made into an entry as here.
    if (!row.isValid() || row.parent().isValid())
        return QString();
    // Child rows and invalid indexes returned early above, so they never get a refusal.
    const ZorDaqObject entry = ZorDaqObject::fromObjectElement(elementOf(row));
    // With named set, the object's id is prefixed to the reason; data uses this form for the tool
    // tip.
    return named ? entry.namedRefusal() : entry.samplingRefusal();
}

QDateTime ZorMonitoringEditModel::sampleTime(const QModelIndex &row) const
{
    const QDomElement e = elementOf(row.sibling(row.row(), ValueColumn));
    if (e.isNull() || !e.hasAttribute(SampleTimeAttribute))
        return QDateTime();
    // A malformed attribute parses to an invalid time, just like a missing one.
    return QDateTime::fromString(e.attribute(SampleTimeAttribute), SampleTimeFormat);
}

bool ZorMonitoringEditModel::isValueCurrent(const QModelIndex &row) const
{
    const QString id = data(row.sibling(row.row(), 0), DataObjectIdRole).toString();
    // All three conditions must hold: sampling runs, the id was sampled since it started, and no
    // failure is recorded for it.
    return m_sampling && m_sampled.contains(id) && !m_failures.contains(id);
}

QString ZorMonitoringEditModel::currencyNote(const QModelIndex &row) const
{
    const QModelIndex cell = row.sibling(row.row(), ValueColumn);
    if (isValueCurrent(cell))
        return QString();
    // A row that never had a value says only why its samples fail, when
    // they do ("Not read yet: error code 06020000h ...").
    const QString why = m_failures.value(data(cell.sibling(cell.row(), 0), DataObjectIdRole).toString());
    // A row with neither a value nor a failure gets no note; a row with a failure but no value
    // still gets one, built with an invalid sample time.
    if (!hasValue(cell) && why.isEmpty())
        return QString();
    const QString since = ZorAnswerSince::notReadSince(sampleTime(cell));
    // The note is the since text, followed by ": " and the failure reason when there is one.
    return why.isEmpty() ? since : since + QStringLiteral(": ") + why;
}

bool ZorMonitoringEditModel::hasValue(const QModelIndex &row) const
{
    const QModelIndex cell = row.sibling(row.row(), ValueColumn);
    // This reads the stored raw text from the base model, bypassing this class's display
    // substitutions; text that is only whitespace counts as no value.
    return !ZorObjEditModel::data(cell, RawValueRole).toString().trimmed().isEmpty();
}

void ZorMonitoringEditModel::announceValues(int first, int last)
{
    if (first > last)
        return;
    // Only the foreground and tool tip roles of the Value column are announced, for rows first
    // through last.
    emit dataChanged(index(first, ValueColumn), index(last, ValueColumn),
                     {Qt::ForegroundRole, Qt::ToolTipRole});
}

QString ZorMonitoringEditModel::monitorConfiguration() const
{
    // The data-log module turns a stored list into its entries the same way.
    return ZorDaqObject::listTextOf(document());
}
