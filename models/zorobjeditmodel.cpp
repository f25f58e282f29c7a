#include "zorobjeditmodel.h"

#include "zoreditsession.h"

#include "scalingevaluator.h"
#include "valuescaling.h"
#include "zorbabelfish.h"
#include "zornumbertext.h"
#include "zorsdochannels.h"
#include "zorvisiblestring.h"

#include <QBrush>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QIcon>
#include <QRegularExpression>
#include <QThread>
#include <QTime>
#include <QtEndian>
#include <cmath>
#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initModelIconResources()
{
    Q_INIT_RESOURCE(zormodelicons);
}

namespace {

const QString EditAttributes[] = {QStringLiteral("zorStatusTxt"), QStringLiteral("zorUiFormat"),
                                  QStringLiteral("zorComment"), QStringLiteral("zorScaling")};
const char *const EditHeaders[] = {
    QT_TRANSLATE_NOOP("ZorObjEditModel", "Status"),
    QT_TRANSLATE_NOOP("ZorObjEditModel", "UI Format"),
    QT_TRANSLATE_NOOP("ZorObjEditModel", "Edit Comment"),
    QT_TRANSLATE_NOOP("ZorObjEditModel", "Scaling")};

const QString StatusAttr = QStringLiteral("zorStatus");
const QString StatusTextAttr = QStringLiteral("zorStatusTxt");
// When the node last confirmed the row's value (read it, or acknowledged
// its write), kept with the status so that a later run can say how old a
// stored value is.
const QString AnswerTimeAttr = QStringLiteral("zorAnswerTime");
const QString AnswerTimeFormat = QStringLiteral("yyyy-MM-ddThh:mm:ss");

// "hh:mm:ss " of now; taken once per request or answer (reading the local
// time costs a look at the time zone).
QString timeStamp()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + QLatin1Char(' ');
}

bool isWritableText(const QString &access)
{
    return access.isEmpty() || access.contains(QLatin1Char('w'));
}

// Width and signedness of the integer type names of object lists.
struct IntegerType
{
    int bits = 0; // 0: not an integer type
    bool isSigned = false;
};

IntegerType integerType(const QString &typeName)
{
    static const QHash<QString, IntegerType> types = {
        {QStringLiteral("unsigned8"), {8, false}},  {QStringLiteral("integer8"), {8, true}},
        {QStringLiteral("unsigned16"), {16, false}}, {QStringLiteral("integer16"), {16, true}},
        {QStringLiteral("unsigned32"), {32, false}}, {QStringLiteral("integer32"), {32, true}}};
    return types.value(typeName);
}

enum class ValueProblem { None, NotANumber, OutOfRange, NotCarried };

// The value of a typed text as its type holds it. Hexadecimal and binary
// texts are bit patterns that must fit the width (0x80 is -128 for an
// INTEGER8); decimal texts must lie in the type's range.
ValueProblem readTypedValue(const QString &text, IntegerType type, qint64 &value)
{
    const QString t = text.trimmed();
    const bool pattern = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
        || t.endsWith(QLatin1Char('h'), Qt::CaseInsensitive)
        || t.startsWith(QLatin1String("0b"), Qt::CaseInsensitive);
    const quint64 widthMask = type.bits == 32 ? 0xffffffffULL : ((1ULL << type.bits) - 1);
    if (pattern) {
        bool ok = false;
        const quint64 u = ZorBabelFish::stringToULong(t, &ok);
        if (!ok)
            return ValueProblem::NotANumber;
        if (u > widthMask)
            return ValueProblem::OutOfRange;
        const quint64 signBit = 1ULL << (type.bits - 1);
        value = type.isSigned && (u & signBit) ? qint64(u) - qint64(widthMask) - 1 : qint64(u);
        return ValueProblem::None;
    }
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    if (!ok)
        return ValueProblem::NotANumber;
    const qint64 low = type.isSigned ? -(qint64(1) << (type.bits - 1)) : 0;
    const qint64 high = type.isSigned ? (qint64(1) << (type.bits - 1)) - 1 : qint64(widthMask);
    if (v < low || v > high)
        return ValueProblem::OutOfRange;
    value = v;
    return ValueProblem::None;
}

QString csvField(const QString &field)
{
    if (!field.contains(QLatin1Char(';')) && !field.contains(QLatin1Char('"'))
        && !field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r')))
        return field;
    QString quoted = field;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

template<typename T>
void appendLittleEndian(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, int(sizeof(T)));
}

// An icon of the model's resources. A view asks for icons many times over
// (each measure of its columns asks every row), so the application's thread
// reads each file once; another thread reads it each time, since icons
// belong to that thread.
QIcon modelIcon(const char *path)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return QIcon(QString::fromLatin1(path));
    // Never destroyed: icons must not outlive the application object.
    static auto *icons = new QHash<const char *, QIcon>;
    auto it = icons->find(path);
    if (it == icons->end())
        it = icons->insert(path, QIcon(QString::fromLatin1(path)));
    return it.value();
}

}

const QColor ZorObjEditModel::NotCurrentColour(150, 150, 150);

ZorObjEditModel::ZorObjEditModel(QDomDocument doc, bool nodeIdLocked, QObject *parent)
    : ZorDeviceDescModel(doc, nodeIdLocked, parent)
    , m_pendingRequest(KM_UNDEFINED, KS_INFO)
{
    static std::once_flag once;
    std::call_once(once, initModelIconResources);
    // Owners hand requests and answers across threads by queued connections.
    ZorMessage::registerMetaType();
    m_writeTimer.setSingleShot(true);
    m_readTimer.setSingleShot(true);
    m_requestTimer.setSingleShot(true);
    connect(&m_writeTimer, &QTimer::timeout, this, &ZorObjEditModel::processPendingReadWriteRequest);
    connect(&m_readTimer, &QTimer::timeout, this, &ZorObjEditModel::processPendingReadWriteRequest);
    connect(&m_requestTimer, &QTimer::timeout, this, &ZorObjEditModel::requestTimedOut);
    m_scaledTimer.setSingleShot(true);
    m_scaledTimer.setInterval(ScaledAnnounceMs);
    connect(&m_scaledTimer, &QTimer::timeout, this, &ZorObjEditModel::announceScaledValues);
    // A new locked node id changes every data-object id: the cyclic reads
    // start over under the new ids.
    connect(this, &QAbstractItemModel::modelReset, this, [this] {
        if (!m_running)
            return;
        stopObjectUpdate();
        initObjectUpdate();
    });
}

ZorObjEditModel::~ZorObjEditModel()
{
    // Stopped without telling the views: nothing is to be shown any more.
    m_running = false;
    clearObjectTimers();
    qDeleteAll(m_scalings);
    m_scalings.clear();
    delete m_tooLongScaling;
}

int ZorObjEditModel::columnCount(const QModelIndex &) const
{
    return EditColumnCount;
}

QVariant ZorObjEditModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical)
        return role == Qt::DisplayRole ? QVariant(QString::number(section + 1))
                                       : ZorDeviceDescModel::headerData(section, orientation, role);
    if (section >= StatusColumn && section < EditColumnCount) {
        if (role == Qt::DisplayRole)
            return tr(EditHeaders[section - StatusColumn]);
        if (role == AttributeNameRole)
            return EditAttributes[section - StatusColumn];
        return QVariant();
    }
    return ZorDeviceDescModel::headerData(section, orientation, role);
}

QString ZorObjEditModel::cellDisplay(const QModelIndex &row, int column) const
{
    return data(row.sibling(row.row(), column), Qt::DisplayRole).toString();
}

QString ZorObjEditModel::cellRaw(const QModelIndex &row, int column) const
{
    return data(row.sibling(row.row(), column), RawValueRole).toString();
}

bool ZorObjEditModel::isWritableAccess(const QModelIndex &row) const
{
    return isWritableText(ZorDeviceDescModel::data(row.sibling(row.row(), AccessColumn)).toString());
}

const ValueScaling *ZorObjEditModel::scalingFor(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    const QString text =
        ZorDeviceDescModel::data(index.sibling(index.row(), ScalingColumn)).toString();
    if (text.isEmpty())
        return nullptr;
    ZorObjEditModel *self = const_cast<ZorObjEditModel *>(this);
    const auto announce = [self] {
        if (!self->m_scaledTimer.isActive())
            self->m_scaledTimer.start();
    };
    // Texts too long to be a formula share one refused scaling, so that
    // no such text is looked up or kept per cell.
    const int longest = ScalingEvaluator::MaxFormulaLength + 1;
    if (text.size() > longest && text.trimmed().size() > longest) {
        if (!m_tooLongScaling)
            m_tooLongScaling = new ValueScaling(QStringLiteral("=") + QString(longest, QLatin1Char('x')));
        return m_tooLongScaling;
    }
    ValueScaling *&scaling = m_scalings[text];
    if (!scaling) {
        scaling = new ValueScaling(text);
        if (!scaling->isFactor())
            scaling->setNotice(self, announce);
    }
    return scaling;
}

QVariant ZorObjEditModel::untrimmedValue(const QDomElement &e, int column) const
{
    const QString text = e.attribute(attributeName(column));
    if (text.isEmpty())
        return QVariant();
    return text;
}

ValueScaling::Result ZorObjEditModel::scaledCell(const QModelIndex &index) const
{
    ValueScaling::Result result;
    const int column = index.column();
    if (column != ValueColumn && column != DefaultColumn)
        return result;
    const ValueScaling *scaling = scalingFor(index);
    const QDomElement e = elementOf(index);
    if (!scaling || e.isNull())
        return result;
    const QString text = e.attribute(attributeName(column)).trimmed();
    if (text.isEmpty())
        return result;
    bool isNumber = false;
    const double raw = text.toDouble(&isNumber);
    if (!isNumber) {
        // Hexadecimal and binary texts keep their notation: no scaling
        // reads them.
        result.reason = tr("%1 is no decimal number").arg(text);
        return result;
    }
    result = scaling->resultInPass(raw);
    if (result.answer == ValueScaling::Pending)
        m_pendingScaledCells.insert(QPersistentModelIndex(index));
    return result;
}

bool ZorObjEditModel::isScalingPending(const QModelIndex &index) const
{
    return scaledCell(index).answer == ValueScaling::Pending;
}

bool ZorObjEditModel::hasPendingScaling() const
{
    return !m_pendingScaledCells.isEmpty();
}

// True when what the cell shows of its scaling is settled: a Value or
// Default cell's result, or the Scaling cell's check. Starts no call.
bool ZorObjEditModel::scalingSettled(const QModelIndex &cell) const
{
    const ValueScaling *scaling = scalingFor(cell);
    if (!scaling || scaling->isFactor())
        return true;
    if (cell.column() == ScalingColumn)
        return scaling->isChecked();
    bool isNumber = false;
    const double raw = ZorDeviceDescModel::data(cell, Qt::DisplayRole).toString().toDouble(&isNumber);
    return !isNumber || scaling->known(raw) != ValueScaling::Pending;
}

void ZorObjEditModel::watchScalingCheck(const QModelIndex &scalingCell, const ValueScaling *scaling) const
{
    // The evaluator checks a formula off this thread; the cell shows a
    // refusal once it is known.
    if (scaling && !scaling->isChecked())
        m_pendingScaledCells.insert(QPersistentModelIndex(scalingCell));
}

void ZorObjEditModel::announceScaledValues()
{
    // The cells settled since the last time, told one range of rows per
    // column: a view sized to its contents measures every row again for
    // each dataChanged it gets, so it must not get one per result. The
    // timer that calls this runs at most every ScaledAnnounceMs.
    QHash<QPersistentModelIndex, QMap<int, QPair<int, int>>> ranges; // parent -> column -> rows
    const auto extend = [&](const QModelIndex &cell, int column) {
        QMap<int, QPair<int, int>> &columns = ranges[QPersistentModelIndex(cell.parent())];
        auto it = columns.find(column);
        if (it == columns.end())
            columns.insert(column, qMakePair(cell.row(), cell.row()));
        else
            *it = qMakePair(qMin(it->first, cell.row()), qMax(it->second, cell.row()));
    };
    for (auto it = m_pendingScaledCells.begin(); it != m_pendingScaledCells.end();) {
        const QModelIndex cell = *it;
        if (cell.isValid() && !scalingSettled(cell)) {
            ++it;
            continue;
        }
        it = m_pendingScaledCells.erase(it);
        if (!cell.isValid())
            continue;
        extend(cell, cell.column());
        // The Scaling cell shows a refusal.
        const ValueScaling *scaling = scalingFor(cell);
        if (cell.column() != ScalingColumn && scaling && !scaling->isValid())
            extend(cell, ScalingColumn);
    }
    // Told after the walk: a view may ask for cells (and so add to the set)
    // while it hears of them.
    for (auto parent = ranges.cbegin(); parent != ranges.cend(); ++parent) {
        for (auto column = parent->cbegin(); column != parent->cend(); ++column)
            emit dataChanged(index(column->first, column.key(), parent.key()),
                             index(column->second, column.key(), parent.key()));
    }
}

QString ZorObjEditModel::refusedText(const ValueScaling *scaling) const
{
    return tr("Scaling refused: %1").arg(scaling->error().isEmpty() ? tr("no number") : scaling->error());
}

ZorObjEditModel::ScalingShown ZorObjEditModel::scalingShown(const QModelIndex &cell, QString *note) const
{
    const ValueScaling::Result scaled = scaledCell(cell);
    QString why;
    ScalingShown shown = NoScaling;
    if (scaled.answer == ValueScaling::Scaled) {
        shown = ShownScaled;
    } else if (scaled.answer == ValueScaling::Pending) {
        shown = ShownPending;
        why = tr("Scaled value not known yet");
    } else if (const ValueScaling *scaling = scalingFor(cell)) {
        // Shown raw for a reason: the scaling is refused, or gives no
        // number for this value.
        if (!scaling->isValid()) {
            shown = ShownNotScaled;
            why = refusedText(scaling);
        } else if (!scaled.reason.isEmpty()) {
            shown = ShownNotScaled;
            why = tr("Not scaled: %1").arg(scaled.reason);
        }
    }
    if (note)
        *note = why;
    return shown;
}

QString ZorObjEditModel::valueToolTip(const QModelIndex &index) const
{
    const int column = index.column();
    if (column != ValueColumn && column != DefaultColumn)
        return QString();
    const QString value = cellDisplay(index, ValueColumn);
    const QString typeName = cellDisplay(index, DataTypeColumn);
    QString note;
    QString tip = scalingShown(index, &note) == ShownScaled
        ? tr("Scaled = %1, Unscaled = %3, Type = %2").arg(value, typeName, data(index, RawValueRole).toString())
        : tr("Value = %1, Type = %2").arg(value, typeName);
    if (!note.isEmpty())
        tip += QStringLiteral(". ") + note;
    return tip;
}

QString ZorObjEditModel::editRefusal(const QModelIndex &valueCell, const QString &typed, QString *raw) const
{
    const QString text = typed.trimmed();
    if (raw)
        *raw = text;
    const ValueScaling *scaling = scalingFor(valueCell);
    if (!scaling)
        return QString();
    if (!scaling->isFactor())
        return tr("%1 refused: a value scaled by a formula cannot be written").arg(text);
    bool isNumber = false;
    const double scaled = text.toDouble(&isNumber);
    if (!isNumber || std::isnan(scaled))
        return tr("%1 refused: not a number").arg(text);
    if (!std::isfinite(scaled))
        return tr("%1 refused: no finite number").arg(text);
    double unscaled = 0;
    if (!scaling->unscale(scaled, &unscaled))
        return tr("%1 refused: the scaling %2 cannot scale back").arg(text, scaling->text());
    // The raw value is rounded to an integer of the object's type; outside
    // its range (or the 64-bit range for other types) no integer stands for
    // it.
    const IntegerType type = integerType(cellDisplay(valueCell, DataTypeColumn));
    const double rounded = std::round(unscaled);
    double low = -9223372036854775808.0;
    double high = 9223372036854775807.0;
    QString range = tr("the 64-bit range");
    if (type.bits) {
        low = type.isSigned ? -std::ldexp(1.0, type.bits - 1) : 0.0;
        high = type.isSigned ? std::ldexp(1.0, type.bits - 1) - 1 : std::ldexp(1.0, type.bits) - 1;
        range = tr("the range of %1 (%2 to %3)")
                    .arg(cellDisplay(valueCell, DataTypeColumn), QString::number(low, 'f', 0),
                         QString::number(high, 'f', 0));
    }
    // The 64-bit bound itself is no qint64: only values below it are.
    if (!std::isfinite(rounded) || rounded < low || rounded > high || (!type.bits && rounded >= high))
        return tr("%1 refused: its raw value %2 lies outside %3")
            .arg(text, QString::number(unscaled, 'g', 6), range);
    if (raw)
        *raw = QString::number(qint64(rounded));
    return QString();
}

QString ZorObjEditModel::refusalShown(const QModelIndex &index) const
{
    if (m_refusals.isEmpty() || !index.isValid())
        return QString();
    return m_refusals.value(QPersistentModelIndex(index.sibling(index.row(), 0)));
}

void ZorObjEditModel::showRefusal(const QModelIndex &index, const QString &text)
{
    for (auto it = m_refusals.begin(); it != m_refusals.end();)
        it = it.key().isValid() ? it + 1 : m_refusals.erase(it);
    m_refusals.insert(QPersistentModelIndex(index.sibling(index.row(), 0)), text);
    const QModelIndex status = index.sibling(index.row(), StatusColumn);
    emit dataChanged(status, status);
}

void ZorObjEditModel::clearRefusal(const QModelIndex &index)
{
    if (!m_refusals.isEmpty())
        m_refusals.remove(QPersistentModelIndex(index.sibling(index.row(), 0)));
}

QVariant ZorObjEditModel::data(const QModelIndex &index, int role) const
{
    const QDomElement e = elementOf(index);
    if (e.isNull() || !e.hasAttributes())
        return QVariant();
    const int column = index.column();
    const bool valueCell = column == ValueColumn || column == DefaultColumn;
    // A refused edit is shown in the Status cell until the row's status
    // changes; it is no part of the document.
    const QString refusal = column == StatusColumn || role == StatusCodeRole ? refusalShown(index) : QString();
    if (!refusal.isEmpty()) {
        if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole)
            return refusal;
        if (role == Qt::DecorationRole)
            return modelIcon(":/Icons/Icons/status_red_16x16.png");
        if (role == StatusCodeRole)
            return int(StatusError);
    }

    if (column == StatusColumn
        && (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole
            || role == Qt::DecorationRole || role == Qt::ForegroundRole)) {
        // A status stored in an earlier run says nothing of now: the row
        // says how old its value is, greyed, without the icon of its
        // exchange then.
        const QString note = storedStatusNote(index);
        if (!note.isEmpty()) {
            if (role == Qt::DecorationRole)
                return QVariant();
            if (role == Qt::ForegroundRole)
                return QBrush(NotCurrentColour);
            if (role == Qt::ToolTipRole)
                return tr("%1. Stored with the project: %2").arg(note, e.attribute(StatusTextAttr));
            return note;
        }
    }

    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case RawValueRole: {
        // A value is shown, written and saved as it stands, blanks at its
        // ends included (a node's "  pad  " stays that); only a value of
        // blanks alone counts as none.
        const QVariant base = valueCell ? untrimmedValue(e, index.column())
                                        : ZorDeviceDescModel::data(index, Qt::DisplayRole);
        if (column == SubIndexColumn && base.toString().isEmpty())
            return QStringLiteral("0h");
        if (!valueCell || role == RawValueRole)
            return base;
        const ValueScaling::Result scaled = scaledCell(index);
        // A scaled value keeps its digits (123456789 never reads
        // 1.23457e+08), without the noise of its last bits.
        if (scaled.answer == ValueScaling::Scaled)
            return ZorNumberText::shortest(scaled.value, 15);
        return base;
    }
    case Qt::DecorationRole:
        if (column == StatusColumn) {
            switch (e.attribute(StatusAttr).toInt()) {
            case StatusOk: return modelIcon(":/Icons/Icons/status_green_16x16.png");
            case StatusBusy: return modelIcon(":/Icons/Icons/status_yellow_16x16.png");
            case StatusError: return modelIcon(":/Icons/Icons/status_red_16x16.png");
            default: return QVariant();
            }
        }
        if (valueCell) {
            // Scaled, or shown raw for a reason (a value the scaling gives
            // no number for, a refused scaling); nothing while not known.
            switch (scalingShown(index)) {
            case ShownScaled: return modelIcon(":/Icons/Icons/status_scaled_16x16.png");
            case ShownNotScaled: return modelIcon(":/Icons/Icons/status_notscaled_16x16.png");
            default: break;
            }
        }
        return ZorDeviceDescModel::data(index, role);
    case Qt::ToolTipRole: {
        if (column == StatusColumn) {
            // While the table reads: a value its node may no longer hold says so.
            const QString note = currencyNote(index);
            if (!note.isEmpty())
                return note;
        }
        const ValueScaling *scaling = scalingFor(index);
        if (column == ScalingColumn)
            watchScalingCheck(index, scaling);
        if (column == ScalingColumn && scaling && !scaling->isValid())
            return refusedText(scaling);
        if (!valueCell)
            return ZorDeviceDescModel::data(index, role);
        const QString access = e.attribute(QStringLiteral("accessType"));
        const quint32 type = typeCode(e.attribute(QStringLiteral("dataType")));
        QString tip = valueToolTip(index);
        if (column != ValueColumn)
            return tip;
        if (isWritableText(access)) {
            if (type >= 2 && type <= 7) {
                if (scaling && scaling->canScaleBack())
                    tip += tr(". Value is scaled back to raw data on write.");
                else if (scaling)
                    tip += tr(". Display value, no edit.");
                else if (flags(index) & Qt::ItemIsEditable)
                    tip += tr(". Edit in decimal, hex (0x.. or ..h) or binary format (0b...) possible.");
            } else if (type == 9) {
                tip += tr(". Edit as text; it is written as typed.");
            }
        } else {
            tip += access == QLatin1String("const") ? tr(". Const value, never changes.")
                                                    : tr(". Read Only.");
        }
        // While the table reads: a value its node may no longer hold says so.
        const QString note = currencyNote(index);
        if (!note.isEmpty())
            tip += (tip.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) + note;
        return tip;
    }
    case Qt::ForegroundRole:
        // While the table reads, the status of a value not known current is
        // greyed.
        if (column == StatusColumn && m_running && answerState(index) != Answered)
            return QBrush(NotCurrentColour);
        if (column == ValueColumn && isWritableAccess(index))
            return QBrush(Qt::black);
        if (column == ScalingColumn) {
            const ValueScaling *scaling = scalingFor(index);
            watchScalingCheck(index, scaling);
            if (scaling && !scaling->isValid())
                return QBrush(QColor(0xd0, 0x20, 0x20));
        }
        return QBrush(QColor(64, 64, 64));
    case StatusCodeRole:
        return e.attribute(StatusAttr).toInt();
    case AnswerRole:
        return int(answerState(index));
    default:
        return ZorDeviceDescModel::data(index, role);
    }
}

Qt::ItemFlags ZorObjEditModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = ZorDeviceDescModel::flags(index);
    if (!index.isValid())
        return f;
    f &= ~Qt::ItemIsEditable;
    const int column = index.column();
    bool editable = column == NameColumn || column == AccessColumn || column == UiFormatColumn
        || column == CommentColumn || column == ScalingColumn;
    if (column == ValueColumn && isWritableAccess(index)) {
        const ValueScaling *scaling = scalingFor(index);
        editable = !scaling || scaling->isFactor();
    }
    if (m_readOnlyColumns.value(column, false))
        editable = false;
    return editable ? f | Qt::ItemIsEditable : f;
}

void ZorObjEditModel::setColumnReadOnly(int column, bool readOnly)
{
    if (readOnly)
        m_readOnlyColumns.insert(column, true);
    else
        m_readOnlyColumns.remove(column);
}

void ZorObjEditModel::prepareExportElement(QDomElement &element) const
{
    element.removeAttribute(StatusAttr);
    element.removeAttribute(StatusTextAttr);
    element.removeAttribute(AnswerTimeAttr);
    ZorDeviceDescModel::prepareExportElement(element);
}

namespace {

// A value that arrived keeps the notation of the text it replaces: "0x…",
// "…h" (padded to the type's width) or "0b…" (all its bits). The number is
// read signed or unsigned by its type and masked to the width, so -1 in an
// INTEGER8 cell written "0x00" becomes "0xff".
QString inStoredNotation(const QString &oldText, const QString &newText, quint32 type)
{
    if (type < 2 || type > 7)
        return newText;
    const QString old = oldText.trimmed().toLower();
    const bool hexPrefix = old.startsWith(QLatin1String("0x"));
    const bool hexSuffix = old.endsWith(QLatin1Char('h'));
    const bool binary = old.startsWith(QLatin1String("0b"));
    if (!hexPrefix && !hexSuffix && !binary)
        return newText;
    const bool isSigned = type >= 2 && type <= 4;
    bool ok = false;
    qint64 n = isSigned ? qint64(ZorBabelFish::stringToLong(newText, &ok))
                        : qint64(ZorBabelFish::stringToULong(newText, &ok));
    if (!ok)
        n = isSigned ? qint64(ZorBabelFish::stringToULong(newText, &ok))
                     : qint64(ZorBabelFish::stringToLong(newText, &ok));
    if (!ok)
        return newText;
    if (binary)
        return QStringLiteral("0b") + ZorBabelFish::fromCanValueToBitStr(int(n), int(type));
    QString text = ZorBabelFish::fromCanValueToHexStr(int(n), int(type));
    if (hexPrefix)
        text.prepend(QLatin1String("0x"));
    if (hexSuffix)
        text.append(QLatin1Char('h'));
    return text;
}

}

static_assert(ZorObjEditModel::EditNoteRole == ZorEditSession::NoteRole, "one note role");

bool ZorObjEditModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole && role != RawValueRole && role != StatusCodeRole && role != EditNoteRole)
        return false;
    QDomElement e = elementOf(index);
    if (e.isNull())
        return false;
    if (role == EditNoteRole) {
        // What happened to the row while its cell was edited, after what
        // its status says of the edit or the last exchange.
        const QString status = e.attribute(StatusTextAttr);
        const QString note = value.toString().trimmed();
        const int entry = entryIndex(e);
        if (entry >= 0 && !m_entries.at(entry).typed.isNull() && !m_entries.at(entry).marks.isEmpty()) {
            // Among the marks of the user's value, which stay as long as it.
            QString &marks = m_entries[entry].marks;
            marks += QStringLiteral("; ") + note;
            e.setAttribute(StatusTextAttr, marks);
        } else {
            e.setAttribute(StatusTextAttr, status.isEmpty() ? note : status + QStringLiteral("; ") + note);
        }
        noteStatusOfThisRun(index);
        const QModelIndex cell = index.sibling(index.row(), StatusColumn);
        emit dataChanged(cell, cell);
        return true;
    }
    const int column = index.column();
    const QString attribute = attributeName(column);
    // What the user types is trimmed; a value that arrived (role 33) is
    // kept exactly as the node or the default holds it.
    QString text = role == RawValueRole ? value.toString() : value.toString().trimmed();

    if (role == StatusCodeRole) {
        clearRefusal(index);
        e.setAttribute(StatusAttr, text);
        noteStatusOfThisRun(index);
        emit dataChanged(index.sibling(index.row(), StatusColumn),
                         index.sibling(index.row(), StatusColumn));
        return true;
    }
    if (attribute.isEmpty())
        return false;
    const QString old = e.attribute(attribute);
    // An edit that commits the value as the cell offered it changes
    // nothing: a node's "  pad  " stays that (not trimmed, not "modified",
    // no write), a scaled number is not rounded into another raw value.
    // A formula's value is refused as every edit of it is.
    if (role == Qt::EditRole && column == ValueColumn && value.toString() == data(index, Qt::EditRole).toString()) {
        const ValueScaling *scaling = scalingFor(index);
        if (scaling && !scaling->isFactor())
            return false;
        // Entered all the same: an answer to a request asked for before
        // it does not replace it.
        if (!text.isEmpty())
            noteEntry(index, text);
        return true;
    }

    if (column == ScalingColumn && !text.isEmpty())
        text.replace(QLatin1Char(','), QLatin1Char('.'));
    // A value that arrives takes the notation of the row: of the value it
    // replaces, or of the default when there is none yet.
    if (column == ValueColumn && role == RawValueRole)
        text = inStoredNotation(old.isEmpty() ? e.attribute(QStringLiteral("defaultValue")) : old, text,
                                typeCode(e.attribute(QStringLiteral("dataType"))));
    const QString typed = text;
    if (column == ValueColumn && role == Qt::EditRole) {
        // A typed value that stands for no raw value of the object is
        // refused with the reason, never stored as another number.
        const QString refusal = editRefusal(index, text, &text);
        if (!refusal.isEmpty()) {
            showRefusal(index, timeStamp() + refusal);
            return false;
        }
    }
    if (text == old) {
        if (column == ValueColumn && role == Qt::EditRole && !text.isEmpty())
            noteEntry(index, typed);
        return true;
    }

    const bool topLevel = !index.parent().isValid();
    const bool valueEdit = role == Qt::EditRole && column == ValueColumn;
    const QString id = m_running && (valueEdit || column == UiFormatColumn)
        ? data(index, DataObjectIdRole).toString()
        : QString();
    const bool reSetUp = m_running && topLevel && column == UiFormatColumn
        && m_intervals.contains(id);
    if (reSetUp)
        setupObjectUpdate(index.row(), 1, false);
    e.setAttribute(attribute, text);
    if (column == IndexColumn || column == SubIndexColumn || column == NodeIdColumn)
        invalidateLookup();
    // A format that now asks for reading takes effect at once as well.
    if (m_running && topLevel && column == UiFormatColumn
        && (reSetUp || formatEntry(text, QStringLiteral("updates")).contains(QLatin1Char('r'))))
        setupObjectUpdate(index.row(), 1, true);

    if (valueEdit) {
        clearRefusal(index);
        noteEntry(index, typed, tr("modified"));
        e.setAttribute(StatusAttr, QString::number(StatusBusy));
        e.setAttribute(StatusTextAttr, tr("modified"));
        noteStatusOfThisRun(index);
        if (m_running && m_intervals.value(id, 0) <= 0)
            queueObjectWrite(index);
        emit dataChanged(index.sibling(index.row(), StatusColumn),
                         index.sibling(index.row(), StatusColumn));
    }
    emit dataChanged(index, index);
    return true;
}

QString ZorObjEditModel::statusWords(int msgType) const
{
    if (msgType == KM_OBJLIST_READ)
        return tr("read ");
    if (msgType == KM_OBJLIST_WRITE)
        return tr("write ");
    return QString();
}

void ZorObjEditModel::setRowStatus(const QModelIndex &row, int code, const QString &text)
{
    QDomElement e = elementOf(row);
    if (e.isNull())
        return;
    clearRefusal(row);
    e.setAttribute(StatusAttr, QString::number(code));
    e.setAttribute(StatusTextAttr, text.trimmed());
    noteStatusOfThisRun(row);
    const QModelIndex status = row.sibling(row.row(), StatusColumn);
    emit dataChanged(status, status);
}

QString ZorObjEditModel::objectListRequest(const QModelIndexList &rows, int msgType, bool silent,
                                           QStringList *refused, RequestReport *report)
{
    // Its place in the order of the user's entries: an entry made from now
    // on is newer than what this request asks for.
    const quint64 stamp = ++m_order;
    RequestReport counts;
    counts.stamp = stamp;
    const bool read = msgType == KM_OBJLIST_READ;
    const bool write = msgType == KM_OBJLIST_WRITE;
    const QString operation = statusWords(msgType);
    const QString time = timeStamp();
    QString text = silent ? QStringLiteral("SilentReadWrite\n") : QString();

    for (const QModelIndex &row : collectRows(rows)) {
        const QString access = cellDisplay(row, AccessColumn);
        const QString raw = cellRaw(row, ValueColumn);
        const QString type = cellDisplay(row, DataTypeColumn);
        int code = StatusBusy;
        QString words;
        if (!access.isEmpty() && read && access == QLatin1String("wo")) {
            code = StatusError;
            words = tr("read not allowed");
        } else if (!access.isEmpty() && write && !access.contains(QLatin1Char('w'))) {
            code = StatusBusy;
            words = tr("is read-only");
        } else if (!access.isEmpty() && !read && !write) {
            code = StatusError;
            words = tr("not allowed");
        } else if (!read && (raw.isEmpty() || (integerType(type).bits && raw.trimmed().isEmpty()))) {
            // Blanks are a text's value, but no number.
            code = StatusNone;
            words = tr("empty / unused");
        } else {
            QString value;
            QString textProblem;
            ValueProblem problem = ValueProblem::None;
            if (write) {
                const IntegerType integer = integerType(type);
                qint64 n = 0;
                if (integer.bits) {
                    problem = readTypedValue(raw, integer, n);
                    value = QString::number(n);
                } else {
                    // Texts travel whole: "Pump #2" and "Motor, 24V" as
                    // quoted fields. One that would not read back as
                    // written (a line break, a character outside Latin-1)
                    // is not sent: refused here, before the bus, the node
                    // did nothing wrong.
                    textProblem = ZorVisibleString::problem(raw);
                    if (!textProblem.isEmpty())
                        problem = ValueProblem::NotCarried;
                    value = ZorBabelFish::quoteField(raw);
                }
            }
            if (problem == ValueProblem::NotANumber) {
                code = StatusError;
                words = tr("not a number");
            } else if (problem == ValueProblem::OutOfRange) {
                code = StatusError;
                words = tr("value out of range");
            } else if (problem == ValueProblem::NotCarried) {
                code = StatusError;
                words = tr("%1: not sent").arg(textProblem);
            }
            if (problem != ValueProblem::None) {
                if (refused)
                    *refused << data(row, DataObjectIdRole).toString() + QStringLiteral(": ") + words;
            } else {
                // The name is the line's comment; a line break would end
                // the line.
                QString name = cellDisplay(row, NameColumn);
                name.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
                text += data(row, DataObjectIdRole).toString() + QLatin1Char(',') + type
                    + QLatin1Char(',') + value + QLatin1String(" # ") + name + QLatin1Char('\n');
                words = operation + tr("started");
                ++counts.lines;
                setRowStatus(row, code, withMarks(row, time + words));
                continue;
            }
        }
        // Left out: refused (red), or nothing to do for it.
        const QString left = data(row, DataObjectIdRole).toString() + QStringLiteral(": ") + words;
        (code == StatusError ? counts.failed : counts.skipped) << left;
        setRowStatus(row, code, withMarks(row, time + words));
    }
    if (report)
        *report = counts;
    return text;
}

QVector<ZorObjEditModel::LineOutcome> ZorObjEditModel::applyLines(const QString &text, int msgType,
                                                                  bool failed, quint64 requestStamp)
{
    QVector<LineOutcome> outcomes;
    const QString operation = statusWords(msgType);
    const QString stamp = timeStamp();
    QString answerTime;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const int hash = ZorBabelFish::indexOutsideQuotes(line, QLatin1Char('#'));
        const QString body = (hash < 0 ? line : line.left(hash)).trimmed();
        const QStringList fields = ZorBabelFish::splitOutsideQuotes(body, QLatin1Char(','));
        QString key = fields.value(0).trimmed();
        QString value;
        QString error;
        if (ZorBabelFish::isDataObjectId(key)) {
            value = fields.value(2);
            error = fields.value(3);
        } else {
            bool indexOk = false;
            bool subOk = false;
            const quint16 objectIndex = ZorBabelFish::stringToUShort(fields.value(1), &indexOk);
            const quint16 sub = ZorBabelFish::stringToUShort(fields.value(2), &subOk);
            if (!indexOk || !subOk)
                continue; // no id and no numbers: not an object line
            key = ZorBabelFish::dataObjectId(quint32(lockedNodeId().toInt()), objectIndex,
                                             quint8(sub));
            value = fields.value(4);
            error = fields.value(5);
        }
        // Quoted fields carry texts with "," and "#"; others stand as they are.
        value = ZorBabelFish::unquoteField(value);
        error = ZorBabelFish::unquoteField(error).trimmed();
        const QModelIndex row = findDataObject(key);
        if (!row.isValid())
            continue;
        LineOutcome outcome;
        outcome.row = row;
        outcome.heard = heardOfLine(error, failed);
        outcome.answer = answerOfLine(error, failed);
        const bool lineFailed = failed || !error.isEmpty();
        QDomElement e = elementOf(row);
        const int entry = entryIndex(e);
        // What the user entered after this request was asked for stays:
        // the answer is older than the entry. The node answered all the
        // same; the row says what came (a failure changes nothing of the
        // value and shows as ever).
        if (entry >= 0 && m_entries.at(entry).stamp > requestStamp && !lineFailed) {
            Entry &kept = m_entries[entry];
            if (!kept.typed.isNull()) {
                const QString came = shownValue(row, value);
                const QString words = msgType == KM_OBJLIST_WRITE
                    ? tr("%1 written; your %2 is kept, not written").arg(came, kept.typed)
                    : tr("%1 arrived; your %2 is kept, not written").arg(came, kept.typed);
                kept.marks = stamp + words;
                setRowStatus(row, StatusBusy, kept.marks);
            }
            outcomes.append(outcome);
            continue;
        }
        // A value the user set and that waits to be written stays: the
        // write goes after this read. The node answered all the same.
        if (msgType == KM_OBJLIST_READ && m_pendingWrites.contains(row.data(DataObjectIdRole).toString())) {
            outcomes.append(outcome);
            continue;
        }
        if (outcome.answer == NotAsked) {
            // Never sent: the row keeps its value, and says why it was not
            // read this time.
            setRowStatus(row, StatusBusy, withMarks(row, stamp + notAskedText(error)));
            outcomes.append(outcome);
            continue;
        }
        // A value of the user's that was never written and that the
        // node's replaces: the row says so.
        QString replaced;
        if (!lineFailed && entry >= 0 && msgType == KM_OBJLIST_READ && !m_entries.at(entry).typed.isNull()
            && m_entries.at(entry).typed != shownValue(row, value))
            replaced = tr("your %1 was not written").arg(m_entries.at(entry).typed);
        if (!lineFailed) {
            setData(row.sibling(row.row(), ValueColumn), value, RawValueRole);
            // The node's value now, or its acknowledge of the user's one:
            // no answer to an earlier request says anything of the row.
            if (entry >= 0) {
                if (msgType == KM_OBJLIST_READ) {
                    m_entries.remove(entry);
                } else {
                    m_entries[entry].typed = QString();
                    m_entries[entry].stamp = requestStamp;
                }
            }
            if (answerTime.isNull())
                answerTime = QDateTime::currentDateTime().toString(AnswerTimeFormat);
            e.setAttribute(AnswerTimeAttr, answerTime);
        }
        const QString status = !error.isEmpty() ? error : operation + (failed ? tr("error") : tr("ok"));
        if (lineFailed)
            setRowStatus(row, StatusError, withMarks(row, stamp + status));
        else
            setRowStatus(row, StatusOk, replaced.isEmpty() ? stamp + status : stamp + status + QStringLiteral("; ") + replaced);
        outcome.failed = lineFailed;
        outcome.error = lineFailed ? status : QString();
        outcomes.append(outcome);
    }
    return outcomes;
}

QString ZorObjEditModel::timeoutError(bool write)
{
    return write ? QStringLiteral("error: timeout") : QStringLiteral("timeout");
}

QString ZorObjEditModel::cancelledError()
{
    return QStringLiteral("cancelled");
}

QString ZorObjEditModel::notAskedText(const QString &error)
{
    // "error - node 1's channel is busy: ..." -> "not asked: node 1's ...".
    QString why = error;
    const int at = why.indexOf(QRegularExpression(QStringLiteral("node \\d+'s channel is busy: ")));
    if (at > 0)
        why = why.mid(at);
    return tr("not asked: %1").arg(why);
}

ZorObjEditModel::AnswerState ZorObjEditModel::answerOfLine(const QString &error, bool failed)
{
    if (error.isEmpty())
        return failed ? Failed : Answered;
    if (error == timeoutError(false) || error == timeoutError(true))
        return TimedOut;
    // Its node's channel was busy: the node was not asked.
    if (ZorSdoChannels::isBusyText(error))
        return NotAsked;
    // Cancelled before its answer: the node has not been heard either way.
    if (error == cancelledError())
        return NotAnswered;
    return Failed;
}

// The node answered the line: with a value or its acknowledge (no error),
// or with its abort code. Time-outs, cancels and what failed on this side
// of the bus (a list refused before it went, a line the node module did not
// send) say nothing of the node.
bool ZorObjEditModel::heardOfLine(const QString &error, bool failed)
{
    if (failed)
        return false;
    return error.isEmpty() || abortCodeOf(error);
}

QString ZorObjEditModel::abortCodeText(quint32 code)
{
    return QStringLiteral("(%1h)").arg(code, 8, 16, QLatin1Char('0'));
}

bool ZorObjEditModel::abortCodeOf(const QString &error, quint32 *code)
{
    // The node module's form ("error Object does not exist (06020000h)"),
    // and the gateway's, which the node module rewrites into it.
    static const QRegularExpression tail(QStringLiteral("\\(([0-9a-fA-F]{1,8})h\\)\\s*$"));
    static const QRegularExpression gateway(QStringLiteral("error code\\s*(?:0x)?([0-9a-fA-F]{1,8})h?\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatch match = tail.match(error);
    if (!match.hasMatch())
        match = gateway.match(error);
    if (!match.hasMatch())
        return false;
    if (code)
        *code = match.captured(1).toUInt(nullptr, 16);
    return true;
}

void ZorObjEditModel::noteAnswers(const QVector<LineOutcome> &outcomes)
{
    const QDateTime now = QDateTime::currentDateTime();
    QSet<QPersistentModelIndex> changed;
    // Per node, what this answer's lines say of it: answered when the node
    // answered any of them (a refusal is an answer), silent when every line
    // of it that says anything got no answer at all.
    enum NodeHeard { NoAnswer, Heard };
    QHash<quint32, NodeHeard> nodes;
    for (const LineOutcome &o : outcomes) {
        if (!o.row.isValid())
            continue;
        const QString id = data(o.row, DataObjectIdRole).toString();
        if (o.answer != NotAnswered) {
            Answer &answer = m_answers[id];
            answer.state = o.answer;
            answer.run = m_run;
            answer.error = o.answer == Failed ? o.error : QString();
            if (o.answer == Answered)
                answer.lastAnswer = now;
            changed.insert(o.row);
        }
        quint32 node = 0;
        quint16 objectIndex = 0;
        quint8 sub = 0;
        if (!ZorBabelFish::fromDataObjectId(id, node, objectIndex, sub))
            continue;
        if (o.heard)
            nodes.insert(node, Heard);
        else if (o.answer == TimedOut && !nodes.contains(node))
            nodes.insert(node, NoAnswer);
    }
    QSet<quint32> turned;
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        NodeAnswer &node = m_nodeAnswers[it.key()];
        const bool wasSilent = node.silent && node.run == m_run;
        const bool silent = it.value() == NoAnswer;
        if (!silent)
            node.lastAnswer = now;
        if (silent != wasSilent)
            turned.insert(it.key());
        node.silent = silent;
        node.run = m_run;
    }
    if (!turned.isEmpty()) {
        // Every row of a node that fell silent or answers again.
        for (int r = 0; r < rowCount(); ++r) {
            const QModelIndex row = index(r, 0);
            quint32 node = 0;
            quint16 objectIndex = 0;
            quint8 sub = 0;
            if (ZorBabelFish::fromDataObjectId(data(row, DataObjectIdRole).toString(), node, objectIndex, sub)
                && turned.contains(node))
                changed.insert(QPersistentModelIndex(row));
        }
    }
    // Told per run of neighbouring rows, on the Status cells.
    QMap<int, QModelIndex> byRow;
    for (const QPersistentModelIndex &row : qAsConst(changed)) {
        if (row.isValid() && !row.parent().isValid())
            byRow.insert(row.row(), row);
        else if (row.isValid())
            emit dataChanged(row.sibling(row.row(), StatusColumn), row.sibling(row.row(), StatusColumn),
                             answerRoles());
    }
    for (auto it = byRow.cbegin(); it != byRow.cend();) {
        const int first = it.key();
        int last = first;
        while (++it != byRow.cend() && it.key() == last + 1)
            last = it.key();
        announceAnswerRows(first, last);
    }
}

QVector<int> ZorObjEditModel::answerRoles()
{
    return {AnswerRole, Qt::ForegroundRole, Qt::ToolTipRole};
}

void ZorObjEditModel::announceAnswerRows(int first, int last)
{
    // Not on the Value cells: a view hands a change there to an editor open
    // on it, whatever the roles, and the value itself is the same.
    emit dataChanged(index(first, StatusColumn), index(last, StatusColumn), answerRoles());
}

QString ZorObjEditModel::currencyNote(const QModelIndex &index) const
{
    if (!m_running)
        return QString();
    QDateTime last;
    const AnswerState state = answerState(index, &last);
    // A time of an earlier day (a value stored then) with its date.
    const QString since = !last.isValid() ? QString()
        : last.date() == QDate::currentDate() ? last.toString(QStringLiteral("hh:mm:ss"))
                                              : last.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    switch (state) {
    case TimedOut:
        return since.isEmpty() ? tr("No answer from the node.") : tr("No answer from the node since %1.").arg(since);
    case NotRead:
        return tr("Not read since %1.").arg(since);
    case NotAsked:
        return since.isEmpty() ? tr("Not asked: its node's channel was busy.")
                               : tr("Not asked since %1: its node's channel was busy.").arg(since);
    case NotAnswered:
        return tr("Not read yet.");
    default:
        return QString();
    }
}

ZorObjEditModel::AnswerState ZorObjEditModel::answerState(const QModelIndex &index, QDateTime *lastAnswer) const
{
    const QString id = index.isValid() ? data(index.sibling(index.row(), 0), DataObjectIdRole).toString() : QString();
    const Answer answer = m_answers.value(id);
    // Not answered in this model: when the node last confirmed the value
    // the row was stored with (an earlier run).
    QDateTime last = answer.lastAnswer;
    if (!last.isValid() && index.isValid())
        last = QDateTime::fromString(elementOf(index.sibling(index.row(), 0)).attribute(AnswerTimeAttr),
                                     AnswerTimeFormat);
    if (lastAnswer)
        *lastAnswer = last;
    // Nothing is read: what the row holds is what was stored or last read.
    if (!m_running)
        return NotRead;
    quint32 node = 0;
    quint16 objectIndex = 0;
    quint8 sub = 0;
    if (ZorBabelFish::fromDataObjectId(id, node, objectIndex, sub) && isNodeSilent(node, lastAnswer))
        return TimedOut;
    if (answer.run != m_run)
        return last.isValid() ? NotRead : NotAnswered;
    return answer.state;
}

bool ZorObjEditModel::isNodeSilent(quint32 node, QDateTime *lastAnswer) const
{
    const auto found = m_nodeAnswers.constFind(node);
    if (!m_running || found == m_nodeAnswers.constEnd() || !found->silent || found->run != m_run)
        return false;
    if (lastAnswer)
        *lastAnswer = found->lastAnswer;
    return true;
}

QString ZorObjEditModel::failureText(const QModelIndex &index) const
{
    if (!index.isValid())
        return QString();
    const Answer answer = m_answers.value(data(index.sibling(index.row(), 0), DataObjectIdRole).toString());
    return answer.state == Failed ? answer.error : QString();
}

void ZorObjEditModel::applyObjectListAnswer(const QString &text, int msgType, bool failed, quint64 requestStamp)
{
    noteAnswers(applyLines(text, msgType, failed, requestStamp));
}

QVector<QPair<QString, bool>> ZorObjEditModel::applyRequestAnswer(const QString &requestText,
                                                                 const ZorMessage &answer, quint64 requestStamp)
{
    const int state = answer.msgState();
    const int msgType = answer.msgType();
    const QString text = answer.data().toString();
    // The node module answers KS_FAIL (or KS_TIMEOUT) with the result line
    // of every object when some of them failed; a request that comes back
    // unchanged (refused at once), cancelled or rejected carries none.
    const bool carriesResults =
        state == KS_ANSWER || ((state == KS_FAIL || state == KS_TIMEOUT) && text != requestText);
    QHash<QString, bool> answered;
    QVector<LineOutcome> lines;
    if (carriesResults) {
        lines = applyLines(text, msgType, false, requestStamp);
        for (const LineOutcome &o : qAsConst(lines)) {
            if (o.row.isValid())
                answered.insert(o.row.data(DataObjectIdRole).toString(), o.failed);
        }
    }
    // An object the answer leaves out: no answer came for it when the
    // whole request timed out; nothing is known of the node when it was
    // cancelled before it went.
    const AnswerState missing = state == KS_TIMEOUT ? TimedOut : state == KS_CANCEL ? NotAnswered : Failed;
    // Every object of the request, by its row: the answer names a node-0
    // object by the node that served it.
    QVector<QPair<QString, bool>> outcomes;
    const QString failedWords = statusWords(msgType) + tr("error");
    const QString failedText = timeStamp() + failedWords;
    for (const QString &line : requestText.split(QLatin1Char('\n'))) {
        const QString id = ZorBabelFish::splitOutsideQuotes(line, QLatin1Char(',')).value(0).trimmed();
        if (!ZorBabelFish::isDataObjectId(id))
            continue;
        const QModelIndex row = findDataObject(id);
        if (!row.isValid())
            continue;
        const QString rowId = row.data(DataObjectIdRole).toString();
        const auto found = answered.constFind(rowId);
        if (found == answered.constEnd()) {
            setRowStatus(row, StatusError, withMarks(row, failedText));
            LineOutcome outcome;
            outcome.row = QPersistentModelIndex(row);
            outcome.failed = true;
            outcome.answer = missing;
            outcome.error = failedWords;
            lines.append(outcome);
        }
        outcomes.append({rowId, found == answered.constEnd() || found.value()});
    }
    noteAnswers(lines);
    return outcomes;
}

void ZorObjEditModel::setToDefault(const QModelIndexList &rows)
{
    for (const QModelIndex &row : collectRows(rows)) {
        if (!isWritableText(cellDisplay(row, AccessColumn)))
            continue;
        const QModelIndex value = row.sibling(row.row(), ValueColumn);
        setData(value, cellRaw(row, DefaultColumn), RawValueRole);
        // The user's choice of value, as one typed.
        if (!cellRaw(row, ValueColumn).isEmpty())
            noteEntry(value, cellDisplay(row, ValueColumn), tr("default"));
        setRowStatus(row, StatusNone, tr("default"));
    }
}

int ZorObjEditModel::entryIndex(const QDomElement &e) const
{
    if (e.isNull())
        return -1;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).element == e)
            return i;
    }
    return -1;
}

void ZorObjEditModel::noteEntry(const QModelIndex &index, const QString &typed, const QString &marks)
{
    const QDomElement e = elementOf(index);
    if (e.isNull())
        return;
    // Rows removed from the table since hold no entry.
    for (int i = m_entries.size() - 1; i >= 0; --i) {
        if (m_entries.at(i).element.parentNode().isNull())
            m_entries.remove(i);
    }
    int i = entryIndex(e);
    if (i < 0) {
        m_entries.append(Entry());
        i = m_entries.size() - 1;
    }
    Entry &entry = m_entries[i];
    // The same value entered again keeps the marks of the one not written.
    if (!marks.isEmpty() || entry.typed.isNull())
        entry.marks = marks;
    entry.element = e;
    entry.typed = typed;
    entry.stamp = ++m_order;
}

QString ZorObjEditModel::withMarks(const QModelIndex &row, const QString &text) const
{
    const int i = entryIndex(elementOf(row));
    if (i < 0 || m_entries.at(i).typed.isNull() || m_entries.at(i).marks.isEmpty())
        return text;
    return m_entries.at(i).marks + QStringLiteral("; ") + text;
}

bool ZorObjEditModel::entryOf(const QModelIndex &index, QString *typed, quint64 *stamp) const
{
    const int i = entryIndex(elementOf(index));
    if (i < 0 || m_entries.at(i).typed.isNull())
        return false;
    if (typed)
        *typed = m_entries.at(i).typed;
    if (stamp)
        *stamp = m_entries.at(i).stamp;
    return true;
}

QString ZorObjEditModel::shownValue(const QModelIndex &row, const QString &raw) const
{
    const ValueScaling *scaling = scalingFor(row);
    bool isNumber = false;
    const double number = raw.trimmed().toDouble(&isNumber);
    if (!scaling || !scaling->isFactor() || !isNumber)
        return raw;
    return QString::number(number * scaling->factor(), 'g', 6);
}

void ZorObjEditModel::noteStatusOfThisRun(const QModelIndex &row)
{
    const QString id = data(row.sibling(row.row(), 0), DataObjectIdRole).toString();
    if (!id.isEmpty())
        m_statusOfThisRun.insert(id);
}

bool ZorObjEditModel::isStatusOfThisRun(const QModelIndex &row) const
{
    return m_statusOfThisRun.contains(data(row.sibling(row.row(), 0), DataObjectIdRole).toString());
}

QString ZorObjEditModel::storedStatusNote(const QModelIndex &index) const
{
    const QDomElement e = elementOf(index);
    if (e.isNull() || !e.hasAttribute(StatusAttr))
        return QString();
    // Of an exchange with the node: its outcome, or one that was under way
    // when the table was stored. The user's entries ("modified", a value
    // kept) and "default" stay as they were stored.
    const int code = e.attribute(StatusAttr).toInt();
    const bool exchange = code == StatusOk || code == StatusError
        || (code == StatusBusy && e.attribute(StatusTextAttr).endsWith(tr("started")));
    if (!exchange || isStatusOfThisRun(index))
        return QString();
    const QDateTime last = QDateTime::fromString(e.attribute(AnswerTimeAttr), AnswerTimeFormat);
    return last.isValid() ? tr("not read since %1").arg(last.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
                          : tr("not read in this run");
}

QString ZorObjEditModel::toCsvText(const QModelIndexList &rows) const
{
    static const int Columns[] = {IndexColumn, SubIndexColumn, NameColumn,     ValueColumn,
                                  DefaultColumn, DataTypeColumn, AccessColumn, StatusColumn};
    QStringList header;
    for (int column : Columns)
        header << attributeName(column);
    QString text = header.join(QLatin1Char(';')) + QLatin1Char('\n');
    for (const QModelIndex &row : collectRows(rows)) {
        QStringList fields;
        for (int column : Columns) {
            const bool raw = column == ValueColumn || column == DefaultColumn;
            fields << csvField(raw ? cellRaw(row, column) : cellDisplay(row, column));
        }
        text += fields.join(QLatin1Char(';')) + QLatin1Char('\n');
    }
    return text;
}

QByteArray ZorObjEditModel::toBinaryObjectList(const QModelIndexList &rows, BinaryListReport *report) const
{
    BinaryListReport counts;
    QByteArray out(4, '\0');
    for (const QModelIndex &row : collectRows(rows)) {
        const QString type = cellDisplay(row, DataTypeColumn);
        const QString raw = cellRaw(row, ValueColumn);
        // A master applying the list writes every record: read-only objects
        // would only give it aborts.
        if (!isWritableText(cellDisplay(row, AccessColumn))) {
            ++counts.notWritable;
            continue;
        }
        const IntegerType integer = integerType(type);
        if (!integer.bits && type != QLatin1String("visible_string")) {
            ++counts.otherType;
            continue;
        }
        if (raw.isEmpty() || (integer.bits && raw.trimmed().isEmpty())) {
            ++counts.noValue;
            continue;
        }
        QByteArray value;
        if (integer.bits) {
            qint64 n = 0;
            if (readTypedValue(raw, integer, n) != ValueProblem::None) {
                ++counts.badValue; // a record with a made-up value would be worse than none
                continue;
            }
            const quint32 bits = quint32(n);
            if (integer.bits == 8)
                appendLittleEndian(value, quint8(bits));
            else if (integer.bits == 16)
                appendLittleEndian(value, quint16(bits));
            else
                appendLittleEndian(value, bits);
        } else {
            // A text the editor would not send (a line break, a character
            // outside Latin-1) is left out as well: a master would write it
            // as it stands.
            if (!ZorVisibleString::problem(raw).isEmpty()) {
                ++counts.badValue;
                continue;
            }
            value = raw.toLatin1();
        }
        appendLittleEndian(out, ZorBabelFish::stringToUShort(cellDisplay(row, IndexColumn)));
        appendLittleEndian(out, quint8(ZorBabelFish::stringToUShort(cellDisplay(row, SubIndexColumn))));
        appendLittleEndian(out, quint32(value.size()));
        out += value;
        ++counts.written;
    }
    qToLittleEndian(quint32(counts.written), out.data());
    if (report)
        *report = counts;
    return out;
}
