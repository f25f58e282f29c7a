// What a panel hands over before a save or a way out of the project: the
// values typed into it that nothing has taken yet.
//
// Qt takes a typed value when the user confirms it: Enter, or the focus
// leaving the field or the cell editor. A tool-bar button, a shortcut such
// as Ctrl+S and the window's close take no focus, and a cell editor opened
// by a double-click need not sit at the view's current index (a panel that
// keeps two views in step moves it). So the panel itself finds what is
// still typed and takes it as Enter would: a field emits the signals of
// Enter (a combo box takes the text as an item on them, the binding sends
// the property), a cell editor's delegate hands its value to the model.
#include "zorpanel.h"

#include "zoreditorwidget.h"
#include "zoreditsession.h"
#include "zorquestionbox.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPointer>
#include <QValidator>

#include <functional>

namespace {

// Whether a signal of an object has a receiver; QObject keeps that to the
// object's own kind.
struct SignalAccess : QObject
{
    static bool connected(const QObject *object, const QMetaMethod &signal)
    {
        return (object->*(&SignalAccess::isSignalConnected))(signal);
    }
};

// The text as Enter takes it: what the validator does not accept it fixes
// up first, and the fixed text stands when it is acceptable. False when the
// text is still not acceptable.
bool acceptableAsEnter(QLineEdit *field)
{
    if (field->hasAcceptableInput())
        return true;
    const QValidator *validator = field->validator();
    if (!validator)
        return false;
    QString text = field->text();
    validator->fixup(text);
    int position = text.size();
    if (validator->validate(text, position) != QValidator::Acceptable)
        return false;
    field->setText(text);
    return true;
}

// What a validator asks for, where it says so.
QString expected(const QValidator *validator)
{
    if (const auto *range = qobject_cast<const QIntValidator *>(validator))
        return ZorPanel::tr("a whole number from %1 to %2").arg(range->bottom()).arg(range->top());
    if (const auto *range = qobject_cast<const QDoubleValidator *>(validator))
        return ZorPanel::tr("a number from %1 to %2").arg(range->bottom()).arg(range->top());
    return QString();
}

QString refusal(const QString &typed, const QString &where, const QString &wanted = QString())
{
    QString text = ZorPanel::tr("\"%1\" for %2 was not taken").arg(typed, where);
    if (!wanted.isEmpty())
        text += ZorPanel::tr(" (%1 is asked for)").arg(wanted);
    return text + QLatin1Char('.');
}

// The field of an editor the user types into: the editor itself, an
// editable combo box's or a spin box's.
QLineEdit *typingField(QWidget *editor)
{
    if (auto *field = qobject_cast<QLineEdit *>(editor))
        return field;
    if (auto *box = qobject_cast<QComboBox *>(editor))
        return box->lineEdit();
    return editor->findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly);
}

QString shownText(QWidget *editor)
{
    if (QLineEdit *field = typingField(editor))
        return field->text();
    if (auto *box = qobject_cast<QComboBox *>(editor))
        return box->currentText();
    return QString();
}

// The row and column of a cell as the table shows them: the row's first
// cell (or its header) and the column's header.
QString cellName(const QModelIndex &index)
{
    const QAbstractItemModel *model = index.model();
    QString row = index.column() > 0 ? index.sibling(index.row(), 0).data().toString() : QString();
    if (row.isEmpty())
        row = ZorPanel::tr("row %1").arg(model->headerData(index.row(), Qt::Vertical).toString());
    return QStringLiteral("%1, %2").arg(row, model->headerData(index.column(), Qt::Horizontal).toString());
}

// The cell whose editor `widget` is, as the view itself records it (the
// view holds the editor it made for a cell as that cell's index widget), or
// an invalid index for a widget of another kind. Where the editor stands
// says nothing: Qt's text editor widens over the next cells as the user
// types, and one scrolled out of sight is hidden. The current cell (or the
// cell it edits through) is asked first; then every row, the hidden
// children of a tree's collapsed rows too.
QModelIndex editedCell(QAbstractItemView *view, QWidget *widget)
{
    const QAbstractItemModel *model = view->model();
    const QModelIndex current = view->currentIndex();
    for (const QModelIndex &cell : {current, current.isValid() ? model->buddy(current) : current}) {
        if (cell.isValid() && view->indexWidget(cell) == widget)
            return cell;
    }
    std::function<QModelIndex(const QModelIndex &)> find = [&](const QModelIndex &parent) {
        const int columns = model->columnCount(parent);
        for (int row = 0; row < model->rowCount(parent); ++row) {
            for (int column = 0; column < columns; ++column) {
                const QModelIndex cell = model->index(row, column, parent);
                if (view->indexWidget(cell) == widget)
                    return cell;
            }
            const QModelIndex first = model->index(row, 0, parent);
            if (model->hasChildren(first)) {
                const QModelIndex found = find(first);
                if (found.isValid())
                    return found;
            }
        }
        return QModelIndex();
    };
    return find(view->rootIndex());
}

// A field that an item view's cell editor or a value editor holds: each
// takes its own typing.
bool insideEditorOfItsOwn(const QWidget *widget, const QWidget *panel)
{
    for (const QWidget *w = widget->parentWidget(); w && w != panel; w = w->parentWidget()) {
        if (qobject_cast<const QAbstractItemView *>(w) || qobject_cast<const ZorEditorWidget *>(w))
            return true;
    }
    return false;
}

// Runs a check before a view's viewport takes a drop: a drop the check
// refuses does not reach the view, which would hand it to its model.
class DropGate : public QObject
{
public:
    DropGate(QWidget *viewport, std::function<bool(QDropEvent *)> check)
        : QObject(viewport), m_check(std::move(check))
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Drop || m_check(static_cast<QDropEvent *>(event)))
            return false;
        // The view ends its drag state as when the drag leaves it.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(watched, &leave);
        return true;
    }

private:
    std::function<bool(QDropEvent *)> m_check;
};

} // namespace

bool ZorPanel::takeOpenEntriesForDrop(QDropEvent *drop)
{
    if (takeOpenEntries(tr("Drop")))
        return true;
    drop->setDropAction(Qt::IgnoreAction);
    drop->ignore();
    return false;
}

void ZorPanel::takeOpenEntriesBeforeDrops(QAbstractItemView *view)
{
    QPointer<ZorPanel> panel(this);
    auto *gate = new DropGate(view->viewport(), [panel](QDropEvent *drop) {
        return !panel || panel->takeOpenEntriesForDrop(drop);
    });
    view->viewport()->installEventFilter(gate);
}

QStringList ZorPanel::commitTypedInput(Refused refused, const QStringList &properties)
{
    return commitOpenEntries(refused, properties, nullptr);
}

QStringList ZorPanel::commitOpenEntries(Refused refused, const QStringList &properties, QStringList *sent)
{
    QStringList refusals;
    for (QAbstractItemView *view : findChildren<QAbstractItemView *>()) {
        if (!view->model())
            continue;
        ZorEditSession::resumeCarried(view);
        const QList<QWidget *> children =
            view->viewport()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget *child : children) {
            const QModelIndex cell = editedCell(view, child);
            if (cell.isValid())
                commitCellEditor(view, child, cell, refused, refusals);
        }
    }
    commitValueEditors(refused, refusals);
    commitTypedFields(refused, refusals, properties, sent);
    return refusals;
}

bool ZorPanel::takeOpenEntries(const QString &action, const QStringList &properties)
{
    QStringList sent;
    const QStringList refusals = commitOpenEntries(Refused::Kept, properties, &sent);
    if (!refusals.isEmpty()) {
        showActionRefused(action, tr("%1 did not run: %2").arg(action, refusals.join(QLatin1Char(' '))));
        return false;
    }
    // The action's settings, as their widgets show them: each where it
    // differs from the module's value and was not just sent as typed. A
    // setting whose value has not come from the module yet, in widgets that
    // still show what they showed as they were bound, holds nobody's
    // choice: the module keeps its own.
    for (const QString &property : properties) {
        if (!sent.contains(property) && (m_lastValues.contains(property) || changedSinceBound(property)))
            propertyEdited(property);
    }
    return true;
}

void ZorPanel::showActionRefused(const QString &action, const QString &text)
{
    ZorQuestionBox::warn(this, action, text);
}

QString ZorPanel::refusalOf(const QLineEdit *field, const QString &typed) const
{
    return refusal(typed, fieldName(field), expected(field->validator()));
}

void ZorPanel::commitValueEditors(Refused refused, QStringList &refusals)
{
    for (ZorEditorWidget *editor : findChildren<ZorEditorWidget *>()) {
        QLineEdit *field = editor->lineEdit();
        const QString typed = field->text();
        if (editor->takeEntry(refused == Refused::Dropped) == ZorEditorWidget::EntryRefused)
            refusals << refusalOf(field, typed);
    }
}

void ZorPanel::commitCellEditor(QAbstractItemView *view, QWidget *editor, const QModelIndex &index,
                                Refused refused, QStringList &refusals)
{
    QAbstractItemDelegate *delegate = view->itemDelegate(index);
    if (!delegate)
        return;
    // A cell opened and not typed into holds nothing new: the delegate's
    // record of the edit says what the user did in the editor (a value
    // that arrived for the cell meanwhile left the editor as it was).
    // An editor of a delegate that keeps no record is taken as typed.
    auto *field = qobject_cast<QLineEdit *>(editor);
    const ZorEditSession *session = ZorEditSession::of(editor);
    if (session && !session->isTyped())
        return;
    bool taken = false;
    if (!field || acceptableAsEnter(field)) {
        // What the view does on Enter, with the model's answer noted.
        editor->removeEventFilter(delegate);
        taken = ZorEditSession::commitWatched(delegate, editor, index);
        editor->installEventFilter(delegate);
    }
    if (!taken) {
        refusals << refusal(shownText(editor), cellName(index),
                            field ? expected(field->validator()) : QString());
        if (refused == Refused::Kept)
            return;
    }
    // As Enter ends the edit: the view closes an editor it opened for the
    // edit and keeps a persistent one (Qt 5's isPersistentEditorOpen() is
    // true for any open editor, so it cannot tell them apart here).
    emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void ZorPanel::commitTypedFields(Refused refused, QStringList &refusals, const QStringList &properties,
                                 QStringList *sent)
{
    static const QMetaMethod lineConfirmed = QMetaMethod::fromSignal(&QLineEdit::editingFinished);
    static const QMetaMethod lineEntered = QMetaMethod::fromSignal(&QLineEdit::returnPressed);
    static const QMetaMethod spinConfirmed = QMetaMethod::fromSignal(&QAbstractSpinBox::editingFinished);
    QStringList silentlyBound;
    for (QLineEdit *field : findChildren<QLineEdit *>()) {
        if (field->isReadOnly() || insideEditorOfItsOwn(field, this))
            continue;
        auto *spin = qobject_cast<QAbstractSpinBox *>(field->parentWidget());
        auto *box = qobject_cast<QComboBox *>(field->parentWidget());
        if (box && box->lineEdit() != field)
            box = nullptr;
        const QString property = boundProperty(field);
        if (!properties.isEmpty() && !properties.contains(property))
            continue;
        // A bound field is typed by the panel's own record of the user's
        // keys, which a value arriving meanwhile does not touch. Another
        // field: by Qt's flag, or, for a combo box (whose completion from
        // its items sets the text anew, which is no edit to the field),
        // while it shows a text other than its current item.
        const bool typed = !property.isEmpty()
                               ? isTyping(box ? static_cast<QObject *>(box) : field)
                               : field->isModified()
                                     || (box && box->currentText() != box->itemText(box->currentIndex()));
        if (!typed)
            continue;
        // A field whose text is taken as it is typed has nothing to hand
        // over; a text its validator does not admit was not taken, though,
        // and is named like any refused one.
        const bool confirms = spin ? SignalAccess::connected(spin, spinConfirmed)
                                   : SignalAccess::connected(field, lineConfirmed)
                                         || SignalAccess::connected(field, lineEntered);
        const bool takenAsTyped = property.isEmpty() && !confirms;
        if (takenAsTyped && (spin ? spin->hasAcceptableInput() : !field->validator() || field->hasAcceptableInput()))
            continue;
        if (takenAsTyped || (spin ? !spin->hasAcceptableInput() : !acceptableAsEnter(field))) {
            refusals << refusal(field->text(), fieldName(field), expected(field->validator()));
            if (refused == Refused::Dropped) {
                field->setModified(false);
                endTyping(box ? static_cast<QObject *>(box) : field, QString());
                if (box)
                    box->setEditText(box->itemText(box->currentIndex()));
            }
            continue;
        }
        field->setModified(false);
        endTyping(box ? static_cast<QObject *>(box) : field, field->text());
        if (sent && !property.isEmpty())
            *sent << property;
        // The signals of Enter, not the key: a key sent to the panel would
        // reach its shortcuts (Enter is a command in some panels).
        if (spin) {
            spin->interpretText();
            emit spin->editingFinished();
        } else {
            emit field->returnPressed();
            emit field->editingFinished();
        }
        // A bound field (or combo box) that sends on its edit signal has sent.
        if (!property.isEmpty() && !m_notifying.contains(field)
            && !m_notifying.contains(field->parentWidget()))
            silentlyBound << property;
    }
    silentlyBound.removeDuplicates();
    for (const QString &property : qAsConst(silentlyBound))
        propertyEdited(property);
}

QString ZorPanel::boundProperty(const QLineEdit *field) const
{
    for (auto it = m_lineEdits.cbegin(); it != m_lineEdits.cend(); ++it) {
        if (it.value() == field)
            return it.key();
    }
    for (auto it = m_comboBoxes.cbegin(); it != m_comboBoxes.cend(); ++it) {
        if (it.value() && it.value()->lineEdit() == field)
            return it.key();
    }
    return QString();
}

// How the panel names a field: by its property, else by its label (the
// label that names it as buddy, or the one left of it in a grid).
QString ZorPanel::fieldName(const QLineEdit *field) const
{
    const QString property = boundProperty(field);
    if (!property.isEmpty())
        return property;
    const QWidget *shown = qobject_cast<QComboBox *>(field->parentWidget()) ? field->parentWidget() : field;
    for (const QLabel *label : findChildren<QLabel *>()) {
        if (label->buddy() == shown)
            return label->text().remove(QLatin1Char('&'));
    }
    const QWidget *holder = shown->parentWidget();
    for (const QGridLayout *grid : holder ? holder->findChildren<QGridLayout *>() : QList<QGridLayout *>()) {
        const int at = grid->indexOf(const_cast<QWidget *>(shown));
        if (at < 0)
            continue;
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(at, &row, &column, &rows, &columns);
        QLayoutItem *left = column > 0 ? grid->itemAtPosition(row, column - 1) : nullptr;
        if (const auto *label = left ? qobject_cast<const QLabel *>(left->widget()) : nullptr)
            return label->text().remove(QLatin1Char('&'));
        break;
    }
    return shown->objectName();
}
