#include "zoreditsession.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QSet>
#include <QWidget>

namespace {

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

void ZorEditSession::commitTyped()
{
    QWidget *field = editor();
    auto *model = const_cast<QAbstractItemModel *>(m_index.model());
    if (!m_ended && m_typed && field && model && m_delegate && m_index.isValid())
        m_delegate->setModelData(field, model, m_index);
}

void ZorEditSession::modelAboutToBeReset()
{
    if (m_ended)
        return;
    // The rows are still there: what was typed goes into its row as a way
    // out would take it, before the reset closes the editor.
    commitTyped();
    end();
}

void ZorEditSession::handOver(QAbstractItemView *view)
{
    if (!view)
        return;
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

void ZorEditSession::setViewModel(QAbstractItemView *view, QAbstractItemModel *model)
{
    if (!view)
        return;
    // Qt's view closes its editors on another model without a word to
    // their delegate: the typed text would be gone unseen.
    handOver(view);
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
