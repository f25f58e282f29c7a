#include "zoreditsession.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QSet>
#include <QWidget>
#include <QtDebug>

#include <utility>

namespace {

// Data set through this model goes to `model`; it notes whether the model
// refused any of it.
class SetDataWatch : public QIdentityProxyModel
{
public:
    explicit SetDataWatch(QAbstractItemModel *model) { setSourceModel(model); }
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        const bool taken = QIdentityProxyModel::setData(index, value, role);
        refused = refused || !taken;
        return taken;
    }
    bool refused = false;
};

// What an editor shows: the property a delegate reads and writes.
QString editorText(const QWidget *editor)
{
    const QMetaProperty user = editor->metaObject()->userProperty();
    return user.isValid() ? user.read(editor).toString() : QString();
}

} // namespace

ZorEditSession::ZorEditSession(const QAbstractItemDelegate *delegate, QWidget *editor, const QModelIndex &index)
    : QObject(editor)
    , m_delegate(const_cast<QAbstractItemDelegate *>(delegate))
    , m_index(index)
    , m_opened(index.data(Qt::EditRole).toString())
{
    // Nothing but the user changes the editor once it is filled: a change
    // of what it shows is the user's.
    const QMetaMethod changed = staticMetaObject.method(staticMetaObject.indexOfSlot("userChanged()"));
    const QMetaProperty user = editor->metaObject()->userProperty();
    if (user.isValid() && user.hasNotifySignal())
        connect(editor, user.notifySignal(), this, changed);
    for (QLineEdit *field : editor->findChildren<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly))
        connect(field, &QLineEdit::textChanged, this, &ZorEditSession::userChanged);
    // Every model a reset of which closes the editor: the view's and, below
    // a proxy, its sources.
    QSet<const QAbstractItemModel *> seen;
    for (const QAbstractItemModel *model = index.model(); model && !seen.contains(model);) {
        seen.insert(model);
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &ZorEditSession::modelAboutToBeReset);
        const auto *proxy = qobject_cast<const QAbstractProxyModel *>(model);
        model = proxy ? proxy->sourceModel() : nullptr;
    }
}

ZorEditSession *ZorEditSession::of(const QWidget *editor)
{
    return editor ? editor->findChild<ZorEditSession *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QWidget *ZorEditSession::editor() const
{
    return qobject_cast<QWidget *>(parent());
}

void ZorEditSession::fillEditor(const QAbstractItemDelegate *delegate, QWidget *editor, const QModelIndex &index,
                                const std::function<void()> &fill)
{
    ZorEditSession *session = of(editor);
    if (session && !session->m_ended) {
        // The cell changed under the open editor: the model keeps the value,
        // the editor keeps what the user sees and types. A commit's own
        // change is no arrival.
        if (session->m_committing)
            return;
        const QString text = index.data(Qt::EditRole).toString();
        if (text != (session->m_hasArrival ? session->m_arrived : session->m_opened)) {
            session->m_arrived = text;
            session->m_hasArrival = true;
        }
        return;
    }
    // Opening (again, for an editor the view keeps open after an edit).
    delete session;
    fill();
    new ZorEditSession(delegate, editor, index);
}

void ZorEditSession::takeEditor(QWidget *editor, const std::function<void()> &commit)
{
    ZorEditSession *session = of(editor);
    if (!session) {
        commit();
        return;
    }
    if (session->m_ended || !session->m_typed)
        return;
    session->m_committing = true;
    commit();
    session->m_committing = false;
}

void ZorEditSession::watchDelegate(QAbstractItemDelegate *delegate)
{
    connect(delegate, &QAbstractItemDelegate::closeEditor, delegate, [](QWidget *editor) {
        if (ZorEditSession *session = of(editor))
            session->end();
    });
}

void ZorEditSession::userChanged()
{
    if (!m_committing)
        m_typed = true;
}

bool ZorEditSession::commitWatched(QAbstractItemDelegate *delegate, QWidget *editor, const QModelIndex &index)
{
    auto *model = const_cast<QAbstractItemModel *>(index.model());
    if (!delegate || !editor || !model)
        return false;
    SetDataWatch watch(model);
    delegate->setModelData(editor, &watch, watch.mapFromSource(index));
    return !watch.refused;
}

bool ZorEditSession::commitTyped()
{
    QWidget *field = editor();
    if (m_ended || !m_typed || !field || !m_delegate || !m_index.isValid())
        return true;
    if (!commitWatched(m_delegate, field, m_index))
        return false;
    m_typed = false;
    return true;
}


void ZorEditSession::handOver(QAbstractItemView *view)
{
    if (!view)
        return;
    resumeCarried(view);
    const QList<QWidget *> editors = view->viewport()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *field : editors) {
        ZorEditSession *session = of(field);
        if (!session || session->m_ended)
            continue;
        session->commitTyped();
        // As Enter ends the edit: the session ends (its row told of what
        // arrived) and the view closes the editor.
        if (QAbstractItemDelegate *delegate = session->m_delegate)
            emit delegate->closeEditor(field, QAbstractItemDelegate::NoHint);
        session->end();
    }
}

// The edits of a view whose model was replaced, waiting to go on in the
// model the view shows next.
class ZorEditCarry : public QObject
{
    Q_OBJECT
public:
    struct Edit
    {
        QString key;
        int column = 0;
        // What the editor showed, and where its cursor stood.
        QString text;
        int cursor = -1;
        bool typed = false;
        QString opened;
        QString arrived;
        bool hasArrival = false;
        // Taken off by a reset of the table, not by another table given.
        bool reset = false;
    };

    // Takes the view's open edits off its model (handing over those of a
    // model that names no object), and waits for the next one.
    static void take(QAbstractItemView *view, const std::function<void(const QString &)> &notKept);
    // Takes one session's edit off a model about to be reset; false for an
    // edit that cannot be carried (no view, no object named).
    static bool takeForReset(ZorEditSession *session);
    static void resume(QAbstractItemView *view)
    {
        auto *carry = view->findChild<ZorEditCarry *>(QStringLiteral("zorEditCarry"), Qt::FindDirectChildrenOnly);
        if (carry && carry->m_waiting)
            carry->goOn();
    }

private:
    explicit ZorEditCarry(QAbstractItemView *view)
        : QObject(view)
    {
        setObjectName(QStringLiteral("zorEditCarry"));
    }
    void goOn();
    static QModelIndex cellOf(const QAbstractItemModel *model, const Edit &edit, const QModelIndex &parent = {});
    static bool nodeChanged(const QAbstractItemModel *model, const Edit &edit);
    static ZorEditCarry *carryOf(QAbstractItemView *view);
    static Edit editOf(ZorEditSession *session, QWidget *field);
    void waitForTheModel();
    static bool reopen(QAbstractItemView *view, const QModelIndex &cell, const Edit &edit);

    QVector<Edit> m_edits;
    std::function<void(const QString &)> m_notKept;
    bool m_waiting = false;
};

ZorEditCarry *ZorEditCarry::carryOf(QAbstractItemView *view)
{
    auto *carry = view->findChild<ZorEditCarry *>(QStringLiteral("zorEditCarry"), Qt::FindDirectChildrenOnly);
    return carry ? carry : new ZorEditCarry(view);
}

ZorEditCarry::Edit ZorEditCarry::editOf(ZorEditSession *session, QWidget *field)
{
    Edit edit;
    edit.key = session->m_index.data(ZorEditSession::ObjectKeyRole).toString();
    edit.column = session->m_index.column();
    edit.text = editorText(field);
    if (auto *line = qobject_cast<QLineEdit *>(field))
        edit.cursor = line->cursorPosition();
    edit.typed = session->m_typed;
    edit.opened = session->m_opened;
    edit.arrived = session->m_arrived;
    edit.hasArrival = session->m_hasArrival;
    return edit;
}

void ZorEditCarry::waitForTheModel()
{
    if (m_waiting)
        return;
    m_waiting = true;
    QMetaObject::invokeMethod(this, [this] { goOn(); }, Qt::QueuedConnection);
}

bool ZorEditCarry::takeForReset(ZorEditSession *session)
{
    QWidget *field = session->editor();
    QAbstractItemDelegate *delegate = session->m_delegate;
    QAbstractItemView *view = nullptr;
    for (QWidget *w = field ? field->parentWidget() : nullptr; w && !view; w = w->parentWidget())
        view = qobject_cast<QAbstractItemView *>(w);
    if (!view || !delegate || !session->m_index.isValid()
        || session->m_index.data(ZorEditSession::ObjectKeyRole).toString().isEmpty())
        return false;
    Edit edit = editOf(session, field);
    edit.reset = true;
    // The edit goes on in the model as the reset leaves it: nothing is
    // taken, the rows are told nothing.
    session->m_ended = true;
    emit delegate->closeEditor(field, QAbstractItemDelegate::NoHint);
    ZorEditCarry *carry = carryOf(view);
    carry->m_edits.append(edit);
    carry->waitForTheModel();
    return true;
}

void ZorEditCarry::take(QAbstractItemView *view, const std::function<void(const QString &)> &notKept)
{
    ZorEditCarry *carry = nullptr;
    const QList<QWidget *> editors = view->viewport()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *field : editors) {
        ZorEditSession *session = ZorEditSession::of(field);
        if (!session || session->m_ended)
            continue;
        QAbstractItemDelegate *delegate = session->m_delegate;
        const QString key = session->m_index.data(ZorEditSession::ObjectKeyRole).toString();
        if (key.isEmpty() || !delegate) {
            // Nothing to find the cell by in another list: the text goes
            // into its row of this one, as Enter would take it.
            session->commitTyped();
            if (delegate)
                emit delegate->closeEditor(field, QAbstractItemDelegate::NoHint);
            session->end();
            continue;
        }
        const Edit edit = editOf(session, field);
        // The edit goes on elsewhere: nothing is taken into this list, and
        // its rows are told nothing.
        session->m_ended = true;
        emit delegate->closeEditor(field, QAbstractItemDelegate::NoHint);
        if (!carry)
            carry = carryOf(view);
        carry->m_edits.append(edit);
    }
    if (notKept)
        carryOf(view)->m_notKept = notKept;
    if (carry && !carry->m_edits.isEmpty())
        carry->waitForTheModel();
}

QModelIndex ZorEditCarry::cellOf(const QAbstractItemModel *model, const Edit &edit, const QModelIndex &parent)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex first = model->index(row, 0, parent);
        if (first.data(ZorEditSession::ObjectKeyRole).toString() == edit.key)
            return first.sibling(row, edit.column);
        if (model->hasChildren(first)) {
            const QModelIndex below = cellOf(model, edit, first);
            if (below.isValid())
                return below;
        }
    }
    return QModelIndex();
}

// A reset keeps the rows, but may change what names their object: a node
// id changed renames every object of the table (an object table's key
// names the node first, "001.2001h.00h"). What was typed was typed for the
// object of that node: the edit goes on only in the cell of the same key
// (the table refilled for the same node). True when the table now holds
// the object for another node instead, which the typing is not carried to.
bool ZorEditCarry::nodeChanged(const QAbstractItemModel *model, const Edit &edit)
{
    const auto object = [](const QString &key) { return key.section(QLatin1Char('.'), 1); };
    const QString wanted = object(edit.key);
    if (wanted.isEmpty())
        return false;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString key = model->index(row, 0).data(ZorEditSession::ObjectKeyRole).toString();
        if (key != edit.key && object(key) == wanted)
            return true;
    }
    return false;
}

bool ZorEditCarry::reopen(QAbstractItemView *view, const QModelIndex &cell, const Edit &edit)
{
    view->setCurrentIndex(cell);
    view->scrollTo(cell);
    view->edit(cell);
    QWidget *field = view->indexWidget(cell);
    ZorEditSession *session = ZorEditSession::of(field);
    if (!session)
        return false;
    if (edit.typed) {
        const QMetaProperty user = field->metaObject()->userProperty();
        user.write(field, edit.text);
        if (auto *line = qobject_cast<QLineEdit *>(field); line && edit.cursor >= 0)
            line->setCursorPosition(edit.cursor);
    }
    session->m_typed = edit.typed;
    // The session of the edit, as it began: what the editor opened with,
    // and the new list's value as one that arrived (a row without a value
    // brings none).
    session->m_opened = edit.opened;
    session->m_arrived = edit.arrived;
    session->m_hasArrival = edit.hasArrival;
    const QString now = cell.data(Qt::EditRole).toString();
    if (!now.isEmpty() && now != (edit.hasArrival ? edit.arrived : edit.opened)) {
        session->m_arrived = now;
        session->m_hasArrival = true;
    }
    return true;
}

void ZorEditCarry::goOn()
{
    m_waiting = false;
    const QVector<Edit> edits = std::exchange(m_edits, {});
    const std::function<void(const QString &)> notKept = m_notKept;
    auto *view = static_cast<QAbstractItemView *>(parent());
    const QAbstractItemModel *model = view->model();
    for (const Edit &edit : edits) {
        const QModelIndex cell = model ? cellOf(model, edit) : QModelIndex();
        if (!cell.isValid() && edit.reset && model && nodeChanged(model, edit)) {
            // Reset for another node: the typing was for this one's object.
            if (!edit.typed)
                continue;
            const QString note = ZorEditSession::nodeIdChangedNote(edit.text, edit.key);
            qWarning().noquote() << note;
            if (notKept)
                notKept(note);
            continue;
        }
        QString why = ZorEditSession::whyNotKept(cell);
        if (why.isEmpty()) {
            if (reopen(view, cell, edit))
                continue;
            why = tr("its cell could not be opened in the new list");
        }
        if (!edit.typed)
            continue;
        const QString note = ZorEditSession::notKeptNote(edit.key, edit.text, why);
        qWarning().noquote() << note;
        if (notKept)
            notKept(note);
    }
}

QString ZorEditSession::whyNotKept(const QModelIndex &cell)
{
    if (!cell.isValid())
        return tr("the object is not in the new list");
    if (!cell.flags().testFlag(Qt::ItemIsEditable))
        return tr("the object cannot be edited in the new list");
    return QString();
}

QString ZorEditSession::notKeptNote(const QString &key, const QString &typed, const QString &why)
{
    return tr("%1: what you typed (%2) was not kept: %3").arg(key, typed, why);
}

QString ZorEditSession::nodeIdChangedNote(const QString &typed, const QString &key, const QString &nowKey)
{
    if (nowKey.isEmpty())
        return tr("What you typed (%1) for %2 was dropped: the node id changed.").arg(typed, key);
    return tr("What you typed (%1) for %2 is now for %3: the node id changed.").arg(typed, key, nowKey);
}

void ZorEditSession::modelAboutToBeReset()
{
    if (m_ended)
        return;
    // The edit goes on in the cell of its object once the model is reset
    // (the table refilled): the user's keys go on into it, and the user
    // ends it; a table reset for another node drops it and says so. An
    // edit that cannot be carried (a model that names no object) has what
    // was typed taken into its row as a way out would take it, while the
    // rows are still there.
    if (ZorEditCarry::takeForReset(this))
        return;
    commitTyped();
    end();
}

void ZorEditSession::resumeCarried(QAbstractItemView *view)
{
    if (view)
        ZorEditCarry::resume(view);
}

void ZorEditSession::setViewModel(QAbstractItemView *view, QAbstractItemModel *model,
                                  const std::function<void(const QString &)> &notKept)
{
    if (!view)
        return;
    // Qt's view closes its editors on another model without a word to
    // their delegate, and the model it showed goes: the edits are taken
    // off first, to go on in the new one.
    ZorEditCarry::take(view, notKept);
    view->setModel(model);
}

void ZorEditSession::end()
{
    if (m_ended)
        return;
    m_ended = true;
    auto *model = const_cast<QAbstractItemModel *>(m_index.model());
    if (!model || !m_hasArrival || m_arrived == m_opened)
        return;
    // A value that arrived and was not the one the editor showed: the row
    // says so, unless what the user committed is that very value.
    if (m_typed && editor() && editorText(editor()) == m_arrived)
        return;
    model->setData(m_index, tr("%1 arrived while edited").arg(m_arrived), NoteRole);
}

ZorCellEditDelegate::ZorCellEditDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
    ZorEditSession::watchDelegate(this);
}

void ZorCellEditDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    ZorEditSession::fillEditor(this, editor, index, [&] { QStyledItemDelegate::setEditorData(editor, index); });
}

void ZorCellEditDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    ZorEditSession::takeEditor(editor, [&] { QStyledItemDelegate::setModelData(editor, model, index); });
}

bool ZorCellEditDelegate::eventFilter(QObject *object, QEvent *event)
{
    auto *editor = qobject_cast<QWidget *>(object);
    ZorEditSession *session = event->type() == QEvent::FocusOut ? ZorEditSession::of(editor) : nullptr;
    if (session && session->isTyped() && !session->m_ended) {
        // The focus went elsewhere, not into a part of the editor: what
        // was typed is taken as Qt's delegate would take it; a text the
        // model refuses stays in the open editor.
        bool inside = false;
        for (QWidget *w = QApplication::focusWidget(); w && !inside; w = w->parentWidget())
            inside = w == editor;
        if (!inside && !session->commitTyped())
            return true;
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

#include "zoreditsession.moc"
