// The edit of one cell, from the opening of its editor to its end, as the
// delegate that made the editor records it.
//
// An item view hands every change of a cell to the delegate of an editor
// open on it (setEditorData): a value that arrives from a node while the
// user types would replace the typed text, or have the next keystrokes
// appended to it. A delegate that keeps sessions fills its editor once, as
// it opens, and leaves it to the user from then on:
//  - a value that arrives for the cell meanwhile is kept by the model (the
//    row holds it) and noted by the session, not shown in the editor;
//  - what the user did in the editor is the session's own record: the
//    editor's value changed after its opening (keys, paste, a choice from
//    a list, a spin box's arrows), which only the user does, since nothing
//    else touches it. It is the typed text not yet taken; committing it
//    (Enter, a way out of the project) takes it, and an editor opened and
//    left as it was commits nothing, so that Enter on it never writes the
//    value it opened with over one that arrived;
//  - when the edit ends (committed, Esc, the editor closed) and a value
//    arrived that differs from the one the editor opened with, the row is
//    told with NoteRole, so that it says so;
//  - the focus leaving the editor (a click on a tool-bar button, another
//    window) commits what was typed, as Qt's delegate does; a text the
//    model refuses (the row says why) keeps the editor open with it, so
//    that the user corrects it or leaves it with Esc, and an action that
//    comes next finds it still typed;
//  - a reset of the model (or of a model below it, a proxy's source; a
//    node id changed) closes the editor: the edit is taken off before, and
//    goes on after it in the cell of the same object of the same node, as
//    below. Typed text whose table now stands for another node (the node
//    id changed) was typed for the other node's object: it is dropped and
//    said so (nodeIdChangedNote), never carried to the new node's row. A
//    model that names no object has the typed text committed into its row
//    first, as a way out would commit it;
//  - a view given another model (a list that replaces the table's, a
//    reload, a view emptied while a file loads) closes its editors as
//    well, without a word to the delegate, and the model it had goes:
//    the program gives an editable view its model only through
//    setViewModel, which carries each open edit over into the model that
//    comes. The editor opens again on the cell of the same object (the
//    row's ObjectKeyRole, and the column) with what the user typed in it,
//    still not taken: the user goes on and ends the edit as ever, the
//    session keeping what the editor first opened with and noting the new
//    list's value as one that arrived. Typed text whose object the new
//    list lacks (or holds read-only) is kept nowhere, and said so. A cell
//    of a model that names no object has its typed text handed over into
//    its row of the model the view had (handOver).
#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>

#include <functional>

class QAbstractItemDelegate;
class QAbstractItemModel;
class QAbstractItemView;
class QWidget;

class ZorEditSession : public QObject
{
    Q_OBJECT
public:
    // Set on a cell by the session as its edit ends: the text says what
    // the row is to show ("-996 arrived while edited"). A model that has
    // no place for it refuses it.
    static const int NoteRole = 36;
    // Any cell of a row: what identifies the row's object from one list to
    // the next (an object table's data-object id: node, index, subindex).
    static const int ObjectKeyRole = 48;

    // The session of an editor; null for an editor of another delegate.
    static ZorEditSession *of(const QWidget *editor);

    // For a delegate's setEditorData: fills the editor (fill) when it
    // opens, and afterwards only notes what arrived for the cell.
    static void fillEditor(const QAbstractItemDelegate *delegate, QWidget *editor, const QModelIndex &index,
                           const std::function<void()> &fill);
    // For a delegate's setModelData: commits (commit) what the user typed
    // and has not been taken; nothing for an editor left as it opened.
    static void takeEditor(QWidget *editor, const std::function<void()> &commit);
    // Ends the session of each editor the delegate closes.
    static void watchDelegate(QAbstractItemDelegate *delegate);
    // Ends the edit of every editor of the view that keeps a session as
    // Enter would: what the user typed goes into its row (a value the model
    // refuses, it says so on the row), and the editor closes, its row told
    // of a value that arrived meanwhile.
    static void handOver(QAbstractItemView *view);
    // Opens at once the edits carried over from a model the view no longer
    // shows (setViewModel), where they wait for the event loop: a way out
    // that comes first finds them in their editors like any other.
    static void resumeCarried(QAbstractItemView *view);
    // The view shows `model` (none: null) from now on; the edits open in it
    // go on in `model` (above). Callers fill the model they give right
    // after giving it (a list dropped into a new table), so the edits are
    // opened again once control is back in the event loop; typed text that
    // finds no cell to go on in is told to `notKept` (the panel's status)
    // as one sentence, and to the log.
    static void setViewModel(QAbstractItemView *view, QAbstractItemModel *model,
                             const std::function<void(const QString &)> &notKept = {});

    // Why typed text cannot go on in a list that replaced the one typed
    // into, in the cell found there for its object (invalid: none); empty
    // when the cell takes it.
    static QString whyNotKept(const QModelIndex &cell);
    // How such text is told: "001.2001h.00h: what you typed (777) was not
    // kept: the object is not in the new list".
    static QString notKeptNote(const QString &key, const QString &typed, const QString &why);
    // How typing for the object `key` is told when the node id of its table
    // changed under it: dropped, or (a value editor's) now for `nowKey`.
    static QString nodeIdChangedNote(const QString &typed, const QString &key, const QString &nowKey = QString());

    // Hands the editor's value to the model as the delegate does on Enter;
    // false when the model refused it (a delegate does not tell).
    static bool commitWatched(QAbstractItemDelegate *delegate, QWidget *editor, const QModelIndex &index);

    // True when the user changed the editor since it opened or since its
    // text was last taken.
    bool isTyped() const { return m_typed; }
    // The cell's text as the editor opened with it, and the last text that
    // arrived for the cell while it is open (empty when none did).
    QString openedWith() const { return m_opened; }
    QString arrived() const { return m_arrived; }
    bool hasArrival() const { return m_hasArrival; }

private slots:
    void userChanged();
    void modelAboutToBeReset();

private:
    friend class ZorEditCarry;
    friend class ZorCellEditDelegate;
    ZorEditSession(const QAbstractItemDelegate *delegate, QWidget *editor, const QModelIndex &index);
    void end();
    // Commits what the user typed and has not been taken into the cell;
    // false when the model refused it (the text stays typed).
    bool commitTyped();
    QWidget *editor() const;

    QPointer<QAbstractItemDelegate> m_delegate;
    QPersistentModelIndex m_index;
    QString m_opened;
    QString m_arrived;
    bool m_hasArrival = false;
    bool m_typed = false;
    bool m_committing = false;
    bool m_ended = false;
};

#include <QStyledItemDelegate>

// The plain delegate of the program's editable tables: Qt's own, with its
// editors' sessions kept (above).
class ZorCellEditDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit ZorCellEditDelegate(QObject *parent = nullptr);
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

protected:
    bool eventFilter(QObject *object, QEvent *event) override;
};
