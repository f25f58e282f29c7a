/*
 * Bridges a QML screen and its object table. Table changes arrive through dataChanged and go into
 * m_pendingValues, one entry per data-object id. A single-shot timer turns each burst into one
 * batch of modelValueChanged and modelValueShown signals. Control values travel the other way into
 * the table's value column, and refusals go back to QML. Reports that a control was closed or
 * moved restart a second timer, which later rewrites the instances column from what the screen
 * lists; m_syncing mutes modelChangeNotify during that pass. Signals that run screen handlers are
 * emitted inside a ZorScreenWatch::Run, and file access is held to the working folder by
 * projectFilePath.
 */
#include "zorqmlinterface.h"

#include "zoranswersince.h"
#include "zorapplfiles.h"
#include "zordevicedescmodel.h"
#include "zorobjeditmodel.h"
#include "zorscreenwatch.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSet>
#include <QTextStream>

namespace {

const int DataObjectIdRole = ZorDeviceDescModel::DataObjectIdRole;

// True when `path` lies below `root` (both clean and absolute).
bool isBelow(const QString &path, const QString &root)
{
    // The added slash keeps a sibling out: with root "/a/proj", "/a/proj2/x" fails the prefix
    // "/a/proj/". The root itself is not below itself.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix);
}

// The canonical form of a path that may not exist yet: its deepest existing
// folder resolved (links followed), the rest appended as written. Empty when
// a part of it is a link that leads nowhere: what a write creates there
// lies wherever the link points, which no check of the written form sees.
QString canonicalOfMaybeMissing(const QString &cleanAbsolute)
{
    QString existing = cleanAbsolute;
    QString rest;
    while (!QFileInfo::exists(existing)) {
        // exists() follows links, so a path that is missing yet is a link is a link that leads
        // nowhere.
        if (QFileInfo(existing).isSymLink())
            return QString();
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        // Nothing up to the top exists, so there is nothing to resolve and the written form is
        // returned.
        if (slash <= 0)
            return cleanAbsolute;
        // Example: for "/w/new/f.txt" with only "/w" existing, rest becomes "/new/f.txt" and
        // existing becomes "/w".
        rest = existing.mid(slash) + rest;
        existing = existing.left(slash);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    // If the existing part cannot be resolved, the written form is used.
    return canonical.isEmpty() ? cleanAbsolute : QDir::cleanPath(canonical + rest);
}

}

ZorQmlInterface::ZorQmlInterface()
{
    ZorMessage::registerMetaType();
    // Both timers are single-shot and restarted on each trigger, so each fires once after its
    // delay of quiet.
    m_collectTimer.setSingleShot(true);
    m_collectTimer.setInterval(CollectDelayMs);
    m_valueTimer.setSingleShot(true);
    m_valueTimer.setInterval(ValueBatchMs);
    connect(&m_collectTimer, &QTimer::timeout, this, &ZorQmlInterface::updateModelFromQmlInstances);
    connect(&m_valueTimer, &QTimer::timeout, this, &ZorQmlInterface::processPendingValueUpdates);
}

ZorQmlInterface::~ZorQmlInterface() = default;

// --- binding -------------------------------------------------------------------------------

void ZorQmlInterface::setModel(ZorObjEditModel *model)
{
    if (m_model == model)
        return;
    // The old table is cut off first; otherwise a replaced table would still feed value batches.
    QObject::disconnect(m_dataChangedConnection);
    m_model = model;
    if (model)
        m_dataChangedConnection = connect(model, &QAbstractItemModel::dataChanged, this,
                                          &ZorQmlInterface::modelDataChanged);
}

void ZorQmlInterface::setView(QQuickWidget *view)
{
    m_view = view;
}

QQmlEngine *ZorQmlInterface::screenEngine() const
{
    return m_view ? m_view->engine() : nullptr;
}

void ZorQmlInterface::clearModel()
{
    // Entries already pending stay queued; processPendingValueUpdates drops them because m_model
    // is then null.
    m_view = nullptr;
    QObject::disconnect(m_dataChangedConnection);
    m_model = nullptr;
}

// --- messages ------------------------------------------------------------------------------

void ZorQmlInterface::zorMessageIn(ZorMessage msg)
{
    const QString text = msg.toString(2);
    if (text.isEmpty())
        return;
    // The Run keeps the QML handler of messageStrIn under the watch's time bound.
    const ZorScreenWatch::Run run(screenEngine(), QT_TRANSLATE_NOOP("ZorScreenWatch", "its handler of messageStrIn"));
    emit messageStrIn(text);
}

void ZorQmlInterface::qmlMessageStrOut(QString text)
{
    const ZorMessage read(text, 1);
    if (read.hasRecipient()) {
        // The module reads the text again and passes it on to the named slave.
        emit zorMessageOut(ZorMessage(KM_MASTER_OUT, KS_REQUEST, text));
        return;
    }
    // A text that parses to no message type is dropped without notice.
    if (read.msgType() != KM_UNDEFINED)
        emit zorMessageOut(read);
}

// --- values --------------------------------------------------------------------------------

void ZorQmlInterface::qmlValueChanged(QString dataObjectId, QString value)
{
    if (!m_model)
        return;
    const QModelIndex row = m_model->findDataObject(dataObjectId);
    if (!row.isValid())
        return;
    const QModelIndex cell = row.sibling(row.row(), ValueColumn);
    // When the table takes the value, its own dataChanged later sends the value back through the
    // batch.
    if (m_model->setData(cell, value, Qt::EditRole))
        return;
    const QString refusal = m_model->editRefusal(cell, value);
    // A refusal without a reason is not reported.
    if (refusal.isEmpty())
        return;
    emit valueRefused(dataObjectId, refusal);
    // The control shows the table's value again.
    queueValue(cell.data(DataObjectIdRole).toString(), cell);
}

void ZorQmlInterface::modelDataChanged(QModelIndex topLeft, QModelIndex bottomRight, QVector<int> roles)
{
    if (!m_model || !topLeft.isValid() || !bottomRight.isValid())
        return;
    auto touched = [&](int column) {
        return topLeft.column() <= column && bottomRight.column() >= column;
    };
    // How the node answers changed (and the looks that follow it), nothing else.
    const bool answerOnly = roles.contains(ZorObjEditModel::AnswerRole);
    const bool describes =
        !answerOnly && (touched(NameColumn) || touched(UiFormatColumn) || touched(InstancesColumn));
    const bool value = !answerOnly && (touched(ValueColumn) || touched(ScalingColumn));
    const bool status = !answerOnly && touched(StatusColumn);
    const bool answer = answerOnly && touched(StatusColumn);
    if (!describes && !value && !status && !answer)
        return;
    for (int r = topLeft.row(); r <= bottomRight.row(); ++r) {
        const QModelIndex valueCell = topLeft.sibling(r, ValueColumn);
        const QString id = valueCell.data(DataObjectIdRole).toString();
        // Rows without a data-object id have no control to tell.
        if (id.isEmpty())
            continue;
        // While updateModelFromQmlInstances writes the instances column itself, QML is not told
        // that its own report changed the table.
        if (describes && !m_syncing)
            emit modelChangeNotify(id);
        if (value)
            queueValue(id, valueCell);
        // A status change sends the value again only once the read is good.
        if (status && valueCell.data(ZorObjEditModel::StatusCodeRole).toInt() == StatusOk)
            queueValue(id, valueCell);
        if (answer)
            queueValue(id, valueCell, false);
    }
}

void ZorQmlInterface::queueValue(const QString &id, const QModelIndex &valueCell, bool value)
{
    // One entry per id: the later cell replaces the earlier one, and the value flag is ORed so
    // that an answer-only queue cannot cancel a pending value.
    Pending &pending = m_pendingValues[id];
    pending.cell = QPersistentModelIndex(valueCell);
    pending.value = pending.value || value;
    // Restarting delays the batch until 15 ms without changes: changes at 0, 10 and 20 ms give one
    // batch at about 35 ms.
    m_valueTimer.start();
}

QString ZorQmlInterface::shownValue(const QModelIndex &valueCell, QString *scaling, QString *note) const
{
    QString why;
    const ZorObjEditModel::ScalingShown shown =
        m_model ? m_model->scalingShown(valueCell, &why) : ZorObjEditModel::NoScaling;
    // The enum's value indexes these names, so they must stay in the enum's order.
    static const QString names[] = {QStringLiteral("none"), QStringLiteral("scaled"), QStringLiteral("pending"),
                                    QStringLiteral("raw")};
    if (scaling)
        *scaling = names[shown];
    if (note)
        *note = why;
    // Pending and raw cases give an empty text, so the raw value never passes as a scaled one.
    return shown == ZorObjEditModel::NoScaling || shown == ZorObjEditModel::ShownScaled
        ? valueCell.data(Qt::DisplayRole).toString()
        : QString();
}

void ZorQmlInterface::processPendingValueUpdates()
{
    // Take the batch first: a QML handler may change the table again.
    const QMap<QString, Pending> batch = m_pendingValues;
    // Clearing before emitting lets changes made by handlers open a fresh batch instead of being
    // lost.
    m_pendingValues.clear();
    // Indexed by AnswerState; the first entry is the empty answer of a read with no answer yet.
    static const QString answers[] = {QString(), QStringLiteral("answered"), QStringLiteral("timeout"),
                                      QStringLiteral("failed"), QStringLiteral("notread")};
    // One Run covers the handlers of the whole batch.
    const ZorScreenWatch::Run run(screenEngine(),
                                  QT_TRANSLATE_NOOP("ZorScreenWatch", "its handler of modelValueChanged or modelValueShown"));
    for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
        // Read now: a result that came in since the change counts.
        const QModelIndex cell = it->cell;
        // Skips rows removed since queueing and cells of a table that was replaced or cleared.
        if (!cell.isValid() || !m_model || cell.model() != m_model)
            continue;
        QString scaling;
        QString note;
        const QString value = shownValue(cell, &scaling, &note);
        // A raw value in place of a scaled one never goes out as a value:
        // an empty one does. One whose result is pending follows with it.
        if (it->value && scaling != QLatin1String("pending"))
            emit modelValueChanged(it.key(), value);
        QDateTime lastAnswer;
        const ZorObjEditModel::AnswerState answer = m_model->answerState(cell, &lastAnswer);
        // Unlike modelValueChanged, this carries the display text, raw value included.
        emit modelValueShown(it.key(), cell.data(Qt::DisplayRole).toString(), scaling, note, answers[answer],
                             // An answer of an earlier day (a run before) with its date.
                             lastAnswer.isValid() ? ZorAnswerSince::sinceText(lastAnswer) : QString());
    }
}

// --- instances -----------------------------------------------------------------------------

void ZorQmlInterface::qmlInstanceClosed(QString, QString)
{
    // Any close restarts the 500 ms wait; the arguments are not used, because the next pass
    // rescans every control.
    m_collectTimer.start();
}

void ZorQmlInterface::qmlInstancePositionChanged(QString, QString, int, int)
{
    m_collectTimer.start();
}

QString ZorQmlInterface::collectedControlData() const
{
    QObject *root = m_view ? m_view->rootObject() : nullptr;
    // The root must declare collectChildControlData() with no arguments; without it the text is
    // empty.
    if (!root || root->metaObject()->indexOfMethod("collectChildControlData()") < 0)
        return QString();
    const ZorScreenWatch::Run run(screenEngine(), QT_TRANSLATE_NOOP("ZorScreenWatch", "its collectChildControlData"));
    QVariant result;
    // A QML function returns var, hence the QVariant.
    if (!QMetaObject::invokeMethod(root, "collectChildControlData", Qt::AutoConnection,
                                   Q_RETURN_ARG(QVariant, result)))
        return QString();
    return result.toString();
}

void ZorQmlInterface::updateModelFromQmlInstances()
{
    // A screen whose script was stopped reports nothing: its table stays.
    if (!m_view || !m_model || ZorScreenWatch::isStopped(screenEngine()))
        return;
    // Set for the whole pass so that the instances writes below do not echo back as
    // modelChangeNotify.
    m_syncing = true;

    // Instances grouped by data-object id, in the order the screen lists them.
    QHash<QString, QStringList> groups;
    // Example: "T1,rect,10,20;t1,circle,5,5" groups under "t1" as "rect,10,20" and "circle,5,5",
    // and the cell gets "rect,10,20;circle,5,5". An entry without a comma adds an empty instance.
    for (const QString &entry : collectedControlData().split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int comma = entry.indexOf(QLatin1Char(','));
        const QString key = entry.left(comma).toLower().trimmed();
        groups[key] << (comma < 0 ? QString() : entry.mid(comma + 1));
    }

    QSet<QString> handled;
    int row = 0;
    // m_model is re-checked on every pass because the guarded pointer turns null if the table goes
    // during setData or removeRow.
    while (m_model && row < m_model->rowCount()) {
        const QModelIndex cell = m_model->index(row, InstancesColumn);
        const QString id = cell.data(DataObjectIdRole).toString().toLower().trimmed();
        const auto group = groups.constFind(id);
        // Only the first row of an id takes the group; a later row with the same id, or a row
        // whose id the screen did not report, is removed.
        if (!handled.contains(id) && group != groups.cend()) {
            m_model->setData(cell, group->join(QLatin1Char(';')), Qt::EditRole);
            handled.insert(id);
            ++row;
        } else if (!m_model->removeRow(row)) {
            ++row; // a row the table keeps must not stop the pass
        }
    }
    m_syncing = false;
}

void ZorQmlInterface::createInstancesOfRow(int row)
{
    if (!m_model)
        return;
    const QString format = m_model->index(row, UiFormatColumn).data().toString();
    const QString instances = m_model->index(row, InstancesColumn).data().toString();
    // Rows with no format or no instances ask for nothing.
    if (format.trimmed().isEmpty() || instances.trimmed().isEmpty())
        return;
    for (const QString &instance : instances.split(QLatin1Char(';')))
        createInstance(instance, row);
}

void ZorQmlInterface::createInstance(const QString &instance, int row)
{
    if (!m_model)
        return;
    const QModelIndex valueCell = m_model->index(row, ValueColumn);
    const QString id = valueCell.data(DataObjectIdRole).toString();
    const QString format = m_model->index(row, UiFormatColumn).data().toString();
    const QString name = m_model->index(row, NameColumn).data().toString();
    QString scaling;
    // A pending or raw value is given as empty, matching modelValueChanged.
    const QString value = shownValue(valueCell, &scaling);
    {
        const ZorScreenWatch::Run run(screenEngine(),
                                      QT_TRANSLATE_NOOP("ZorScreenWatch", "its handler of dynamicUiCreateRequested"));
        emit dynamicUiCreateRequested(instance, id, parseUiFormat(format), name, value);
    }
    // How the value is shown, and how its node answers (or that it is not
    // read), follow with the next batch.
    if (scaling != QLatin1String("none") || m_model->answerState(valueCell) != ZorObjEditModel::NotAnswered)
        queueValue(id, valueCell, false);
}

void ZorQmlInterface::createAllInstances()
{
    for (int row = 0; m_model && row < m_model->rowCount(); ++row)
        createInstancesOfRow(row);
}

QVariantMap ZorQmlInterface::parseUiFormat(const QString &format)
{
    QVariantMap map;
    // Example: "shape:label; Updates:r1000" gives {"shape": "label", "updates": "r1000"}; "a:b:c"
    // has three fields and is dropped; a repeated key keeps its last value.
    for (const QString &part : format.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList fields = part.split(QLatin1Char(':'));
        if (fields.size() == 2)
            map.insert(fields.at(0).toLower().trimmed(), fields.at(1).trimmed());
    }
    return map;
}

// --- files and clipboard -------------------------------------------------------------------

QString ZorQmlInterface::projectFilePath(const QString &path, QString *error)
{
    QString p = path.trimmed();
    if (p.isEmpty()) {
        if (error)
            *error = tr("no file name given");
        return QString();
    }
    // Backslashes become slashes, so Windows-style paths are checked the same way.
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    ZorApplServices::makeAbsoluteToWorkingDir(p);
    const QString root = QDir::cleanPath(ZorApplServices::workingDir());
    const QString absolute = QDir::cleanPath(QDir(root).absoluteFilePath(p));
    // Written and resolved forms both: ".." and links may not lead out.
    const QString canonicalRoot = canonicalOfMaybeMissing(root);
    const QString canonical = canonicalOfMaybeMissing(absolute);
    // A dangling link is named only when its written form lies in the folder; outside it, the
    // outside message below applies.
    if (canonical.isEmpty() && isBelow(absolute, root)) {
        if (error)
            *error = tr("\"%1\" is a link that leads nowhere").arg(path);
        return QString();
    }
    // Both forms must pass: "sub/../../x" fails on the written form, and a link inside the folder
    // that points out of it fails on the resolved form. The root itself is refused.
    if (!isBelow(absolute, root) || !isBelow(canonical, canonicalRoot)) {
        if (error)
            *error = tr("\"%1\" is outside the project folder \"%2\"").arg(path, root);
        return QString();
    }
    return absolute;
}

QString ZorQmlInterface::readFile(QString path)
{
    QString error;
    const QString file = projectFilePath(path, &error);
    if (file.isEmpty()) {
        const QString text = tr("QML: readFile refused: %1").arg(error);
        qWarning().noquote() << text;
        emit accessRefused(text);
        return QString();
    }
    QFile f(file);
    // A file that cannot be opened reads as empty text, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream stream(&f);
    stream.setCodec("UTF-8");
    return stream.readAll();
}

void ZorQmlInterface::writeFile(QString path, QString text, bool append)
{
    QString error;
    const QString file = projectFilePath(path, &error);
    if (file.isEmpty()) {
        const QString text = tr("QML: writeFile refused: %1").arg(error);
        qWarning().noquote() << text;
        emit accessRefused(text);
        return;
    }
    const QString folder = QFileInfo(file).path();
    // Missing folders below the project folder are created before writing.
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        qWarning().noquote() << tr("QML: writeFile could not create the folder \"%1\"").arg(folder);
        return;
    }
    QFile f(file);
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Text
        | (append ? QIODevice::Append : QIODevice::Truncate);
    // Open failures are only logged; accessRefused is kept for paths outside the folder.
    if (!f.open(mode)) {
        qWarning().noquote() << tr("QML: writeFile could not open \"%1\": %2").arg(file, f.errorString());
        return;
    }
    QTextStream stream(&f);
    stream.setCodec("UTF-8");
    stream << text;
    stream.flush();
    f.close();
}

void ZorQmlInterface::writeFile(QString path, QString text)
{
    // The two-argument form QML calls replaces the file's content.
    writeFile(path, text, false);
}

void ZorQmlInterface::copyToClipboard(QString text)
{
    QGuiApplication::clipboard()->setText(text);
}

QString ZorQmlInterface::getClipboardContents()
{
    return QGuiApplication::clipboard()->text();
}
