/*
 * Keeps a capped table of CAN frames for display, filled from live messages and from pasted,
 * dropped or loaded text. Each new frame becomes a MonitorRow and is queued in m_pending; a
 * single-shot timer flushes the queue into m_rows with one insert, trimming the oldest rows so
 * that at most MaxRows remain. Each row's values hold the shown columns followed by hidden numbers
 * (CAN id, SDO index and subindex), which NumberRole exposes. The adapter's 16-bit timestamps are
 * unwrapped into a running millisecond count, using a wall clock measured between stamped frames.
 * An optional decoder, owned by the model, fills the Description column.
 */
#include "zormonitortablemodel.h"

#include "zorabstractframecodec.h"
#include "zorbabelfish.h"
#include "zorframedecodercanopen.h"
#include "zorframedecoderscript.h"
#include "vscan_msg.h"

#include <QMimeData>
#include <QStringList>
#include <QTimer>

namespace {

// Positions in MonitorRow::values.
enum Value {
    // The first six entries follow the column order of HeaderTexts and are returned directly for
    // DisplayRole; the last three are hidden values reached only through NumberRole.
    FrameValue,
    TimeValue,
    IdValue,
    DataValue,
    DirValue,
    DescriptionValue,
    IdNumberValue,
    IndexValue,
    SubindexValue
};

// QT_TRANSLATE_NOOP only marks these texts for translation; tr translates them where they are
// used.
const char *const HeaderTexts[ZorMonitorTableModel::ColumnCount] = {
    QT_TRANSLATE_NOOP("ZorMonitorTableModel", "Frame #"),
    QT_TRANSLATE_NOOP("ZorMonitorTableModel", "t [msec]"),
    QT_TRANSLATE_NOOP("ZorMonitorTableModel", "ID"),
    QT_TRANSLATE_NOOP("ZorMonitorTableModel", "Data"),
    QT_TRANSLATE_NOOP("ZorMonitorTableModel", "Dir"),
    QT_TRANSLATE_NOOP("ZorMonitorTableModel", "Description"),
};

} // namespace

ZorMonitorTableModel::ZorMonitorTableModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_refreshTimer(new QTimer(this))
{
    // The timer is single-shot and is started by a frame only when idle, so a burst of frames is
    // flushed once, RefreshMs after its first frame.
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(RefreshMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &ZorMonitorTableModel::update);
}

ZorMonitorTableModel::~ZorMonitorTableModel() = default;

// --- item model

int ZorMonitorTableModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ZorMonitorTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ZorMonitorTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return QVariant();
    const MonitorRow &row = m_rows[std::size_t(index.row())];
    const int column = index.column();
    if (role == Qt::DisplayRole && column >= 0 && column < ColumnCount)
        return row.values[column];
    // Columns from IdColumn onward map in order onto the hidden values: IdColumn returns
    // values[IdNumberValue], and each following column up to DirColumn returns the next hidden
    // value.
    if (role == NumberRole && column >= IdColumn && column <= DirColumn)
        return row.values[IdNumberValue + column - IdColumn];
    return QVariant();
}

// Reads a queued row that has not yet been flushed to the view, by its position in m_pending.
QVariant ZorMonitorTableModel::pendingData(int i, int column) const
{
    if (i < 0 || i >= int(m_pending.size()) || column < 0 || column >= ColumnCount)
        return QVariant();
    return m_pending[std::size_t(i)].values[column];
}

QVariant ZorMonitorTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= ColumnCount)
        return QVariant();
    return tr(HeaderTexts[section]);
}

Qt::ItemFlags ZorMonitorTableModel::flags(const QModelIndex &index) const
{
    // Only the root accepts drops, so dropped text is taken in whatever row it lands on; items
    // themselves are not drop targets.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsEnabled;
}

bool ZorMonitorTableModel::insertRows(int row, int count, const QModelIndex &parent)
{
    // row may equal the row count, which appends; the new rows are empty.
    if (parent.isValid() || count < 1 || row < 0 || row > int(m_rows.size()))
        return false;
    beginInsertRows(QModelIndex(), row, row + count - 1);
    m_rows.insert(m_rows.begin() + row, std::size_t(count), MonitorRow());
    endInsertRows();
    return true;
}

bool ZorMonitorTableModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid())
        return false;
    // Clamp [row, row + count) to the rows there are, without overflow.
    const qint64 first = qMax<qint64>(row, 0);
    // A negative count counts as 0. For example, row -2 with count 5 on 10 rows gives first 0 and
    // end 3, which removes rows 0 to 2.
    const qint64 end = qMin<qint64>(qint64(row) + qMax(count, 0), qint64(m_rows.size()));
    if (first >= end)
        return false;
    beginRemoveRows(QModelIndex(), int(first), int(end - 1));
    m_rows.erase(m_rows.begin() + first, m_rows.begin() + end);
    endRemoveRows();
    return true;
}

bool ZorMonitorTableModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row,
                                        int column, const QModelIndex &parent)
{
    // A drop is imported as clipboard text, labelled "clip", and its position is ignored.
    return importText(data, action, row, column, parent, false);
}

constexpr qint64 ZorMonitorTableModel::NoTime;

// --- frames

void ZorMonitorTableModel::fillFromRecord(MonitorRow &row, const QByteArray &record) const
{
    // Without a decoder, the Description value stays empty.
    if (m_decoder)
        row.values[DescriptionValue] = m_decoder->decode(QVariant(record));
    row.values[IdNumberValue] = int(ZorBabelFish::fromQbytearrayToCanId(record));
    row.values[IndexValue] = int(ZorBabelFish::fromQbytearrayToSdoIndex(record));
    row.values[SubindexValue] = int(ZorBabelFish::fromQbytearrayToSdoSubindex(record));
}

void ZorMonitorTableModel::appendPending(MonitorRow &&row)
{
    // The queue is capped as well: once it holds MaxRows, each new row pushes out the oldest
    // queued one.
    if (m_pending.size() >= std::size_t(MaxRows))
        m_pending.pop_front();
    m_pending.push_back(std::move(row));
}

bool ZorMonitorTableModel::appendFrame(const ZorMessage &msg)
{
    // Only a frame record is a frame: anything else would be a row with a
    // number that no trace can hold.
    const QByteArray record = msg.data().toByteArray();
    // A message whose payload is not exactly one frame record is rejected with false and does not
    // advance the frame counter.
    if (record.size() != ZOR_FRAME_RECORD_SIZE)
        return false;
    MonitorRow row;
    // The counter is pre-incremented, so the first frame is number 1; imported rows never advance
    // it.
    row.values[FrameValue] = ++m_frameCounter;
    // A frame this program sent comes back as the answer to its request (or
    // as the adapter's echo); every other frame was received.
    row.values[DirValue] = msg.msgState() == KS_ANSWER ? QStringLiteral("TX") : QStringLiteral("RX");
    const quint16 stamp = ZorBabelFish::fromQbytearrayToTimestamp(record);
    // A stamp of 0 is a time only when the frame says it carries one: it
    // comes once in every wrap.
    const bool stamped = stamp > 0
                         || (ZorBabelFish::fromQbytearrayToFlags(record) & VSCAN_FLAGS_TIMESTAMP);
    // Clearing the time first means that an unstamped frame leaves m_lastFrameTime at NoTime and
    // its Time cell empty.
    m_lastFrameTime = NoTime;
    if (stamped) {
        // elapsed is the wall time since the previous stamped frame, unstamped frames in between
        // included; the first stamped frame gets 0 and starts the clock.
        const qint64 elapsed = m_stampClock.isValid() ? m_stampClock.restart() : 0;
        if (!m_stampClock.isValid())
            m_stampClock.start();
        m_runningTime = unwrapStamp(stamp, m_runningTime, elapsed);
        m_lastFrameTime = m_runningTime;
        row.values[TimeValue] = m_runningTime;
    }
    row.values[IdValue] = ZorBabelFish::fromQbytearrayToCanIdStr(record);
    row.values[DataValue] = ZorBabelFish::fromQbytearrayToDataStr(record);
    fillFromRecord(row, record);
    m_lastFrameDescription = row.values[DescriptionValue].toString();
    appendPending(std::move(row));
    // A running timer is not restarted, so a steady stream of frames cannot postpone the flush.
    if (!m_refreshTimer->isActive())
        m_refreshTimer->start();
    return true;
}

qint64 ZorMonitorTableModel::unwrapStamp(quint16 stamp, qint64 previous, qint64 elapsedMs)
{
    // With no earlier time, the running time starts at the stamp's own value.
    if (previous == NoTime)
        return stamp;
    const qint64 expected = previous + qMax<qint64>(0, elapsedMs);
    // Whole wraps between the stamp and the expected time, rounded to the
    // nearest (an arithmetic shift rounds down, also below 0).
    const qint64 wraps = (expected - stamp + 32768) >> 16;
    return stamp + wraps * 65536;
}

void ZorMonitorTableModel::update()
{
    const qint64 n = qint64(m_pending.size());
    if (n < 1)
        return;
    qint64 r = qint64(m_rows.size());
    // The oldest shown rows are trimmed first, so the total after the insert is at most MaxRows;
    // since the queue never exceeds MaxRows, the drop never exceeds the shown row count.
    if (r + n > MaxRows) {
        const qint64 drop = r + n - MaxRows;
        removeRows(0, int(drop));
        r = qint64(m_rows.size());
    }
    // The whole batch is appended at the end with a single insert notification.
    beginInsertRows(QModelIndex(), int(r), int(r + n - 1));
    for (MonitorRow &row : m_pending)
        m_rows.push_back(std::move(row));
    m_pending.clear();
    endInsertRows();
}

// --- import

bool ZorMonitorTableModel::importText(const QMimeData *data, Qt::DropAction action, int row,
                                      int column, const QModelIndex &parent, bool fromFile)
{
    Q_UNUSED(row);
    Q_UNUSED(column);
    Q_UNUSED(parent);
    // Queued live frames are flushed first, so imported rows come after them.
    update();
    if (action != Qt::CopyAction && action != Qt::MoveAction)
        return false;
    // Missing data counts as a successful import that adds nothing.
    if (!data)
        return true;

    QString text = data->text();
    // CR becomes LF, so both CRLF and a lone CR end a line; the empty pieces this creates are
    // skipped by the split.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Only the first MaxRows lines are parsed; update later trims the shown rows to the cap.
    if (lines.size() > MaxRows)
        lines.erase(lines.begin() + MaxRows, lines.end());

    const QString header = tr(HeaderTexts[FrameColumn]);
    const QString label = fromFile ? QStringLiteral("file %1") : QStringLiteral("clip %1");
    for (QString &line : lines) {
        // Three spaces count as a field separator, so text whose columns are aligned with spaces
        // also splits.
        line.replace(QLatin1String("   "), QLatin1String("\t"));
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 4)
            continue;
        QString first = fields.at(0).trimmed();
        // A copied header line is recognised by comparing it with the translated "Frame #" text.
        if (first == header)
            continue;
        // A label from an earlier export such as "clip 12" or "file 7" is stripped down to its
        // number, and the row is then labelled with this import's source.
        first.remove(QLatin1String("clip"));
        first.remove(QLatin1String("file"));
        first = first.trimmed();
        bool isNumber = false;
        // Lines whose first field is not a base-10 integer are dropped.
        first.toInt(&isNumber, 10);
        if (!isNumber)
            continue;

        MonitorRow imported;
        imported.values[FrameValue] = label.arg(first);
        const QString time = fields.at(1).trimmed();
        const QString id = fields.at(2).trimmed();
        const QString bytes = fields.at(3).trimmed();
        imported.values[TimeValue] = time;
        imported.values[IdValue] = id;
        imported.values[DataValue] = bytes;
        if (fields.size() > 4)
            imported.values[DirValue] = fields.at(4).trimmed();

        // A running time beyond 16 bits, or below 0 (a frame stamped a
        // little before the first one), is taken modulo the adapter's wrap
        // for the rebuilt frame (which only serves the decoder and the
        // filter numbers); the row shows it as written.
        QString frameTime = time;
        bool isTime = false;
        const qint64 running = time.toLongLong(&isTime);
        if (isTime)
            frameTime = QString::number(((running % 65536) + 65536) % 65536);
        QByteArray record;
        // The byte count comes from the data text as (length + 1) / 3, which allows two characters
        // and one separator per byte: an 8-character text gives 3, and an empty text gives 0.
        const QString frameText = id + QLatin1Char(',') + QString::number((bytes.size() + 1) / 3)
                                  + QLatin1Char(',') + bytes + QLatin1Char(',') + frameTime;
        // Lines that cannot be rebuilt into a frame record are skipped; imported rows carry a
        // label rather than a number in the Frame column.
        if (!ZorBabelFish::fromCanStrToQbytearray(frameText, record))
            continue;
        fillFromRecord(imported, record);
        appendPending(std::move(imported));
    }
    update();
    return true;
}

// --- decoder

bool ZorMonitorTableModel::setDecoder(const QString &name)
{
    // The old decoder is destroyed first, so an unrecognised name leaves no decoder and returns
    // false.
    m_decoder.reset();
    if (name.compare(QLatin1String("CANopen"), Qt::CaseInsensitive) == 0)
        m_decoder = std::make_unique<ZorFrameDecoderCanopen>();
    else if (name.compare(QLatin1String("Script"), Qt::CaseInsensitive) == 0)
        m_decoder = std::make_unique<ZorFrameDecoderScript>();
    return m_decoder != nullptr;
}

void ZorMonitorTableModel::setDecoder(ZorAbstractFrameCodec *decoder)
{
    // The model takes ownership of the pointer and deletes the previous decoder; passing nullptr
    // simply removes the decoder.
    m_decoder.reset(decoder);
}

bool ZorMonitorTableModel::loadDecoderScript(const QString &fileName)
{
    if (!m_decoder)
        return false;
    const bool loaded = m_decoder->setParameter(fileName);
    // A failed load discards the decoder entirely, so later frames get no description until a
    // decoder is set again.
    if (!loaded)
        m_decoder.reset();
    return loaded;
}
