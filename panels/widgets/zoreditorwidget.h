// The value editor beside an object table.
//
// When the user selects a row (one object of a CANopen node), the widget
// shows the object's name and comment and the control its editor spec asks
// for: a dial and a slider for a ranged number, a line edit for free input,
// a combo box for a list of options. What the user enters goes into the
// table's value cell with the edit role, as a cell editor's value does (the
// table keeps it as the user's entry and passes it on to the node), and
// every change of that cell in the table comes back into the controls.
//
// A move of the dial or slider and a choice in the combo box are entries of
// their own. What is typed into the line edit is the user's until Enter or
// the focus leaving it takes it (one entry, never one per key), and so does
// every action of the panel that uses the row's value (takeEntry, through
// ZorPanel::takeOpenEntries): a value that arrives for the cell meanwhile
// (a read's answer, a peer's write) stays in the table and out of the line
// edit, and once the typed text is taken the row says what arrived ("-999
// arrived while edited") where it differs from what the line edit showed as
// the typing began. A text the table refuses stays typed in the line edit
// (the row says why). A node id changed while the user types (the table is
// reset) leaves the typing on the row of the same object and says that it
// now goes to the other node's object (entryMoved); a table replaced
// by another (setModel: a list a peer or a script sent) has it go on in the
// new table's row of the same object once that is filled, or says that it
// was not kept (notKept); another row chosen meanwhile takes the typed text
// into its own row first, checked as an action takes it, or drops a refused
// text and says so (entryDropped). A slider held by the
// user is not moved by an arriving value; its position is entered as it is
// let go.
//
// The editor spec is a text of "key:value" entries separated by ";" (keys
// in any letter case, the later of two equal keys wins):
//   type:integer|float|text|combo   the value kind (integer by default)
//   range:min,max                   the range of dial, slider and line edit
//   options:value,label|value,label the combo box items
// Other keys ("decimals" among them) are accepted. A "float" object is
// edited as a floating-point number: its line edit takes decimals within the
// range and dial and slider move in steps of 10^-decimals (2 decimals unless
// "decimals" says otherwise), so nothing is cut to an integer.
// normalizeSpec turns the UI format of the object descriptions ("shape:dial;
// range:0,100; step:5") into such a spec.
//
// The table columns read, all as display text: 3 name, 5 value (the bound
// cell), 9 access (writable when empty or holding "w"), 11 editor spec,
// 12 comment, 13 value scaling (its factor sets the step sizes).
//
// The value shown is what the table shows: the scaled value, or, where the
// scaling gives none (or its result is not known yet), the raw value with
// the table's not-scaled mark and its reason below the line edit. Dial and
// slider stand for a scaled value only: without one they are not moved by
// the raw value (a newly selected row puts them at the range's start) and
// are disabled until a scaled value comes.
#pragma once

#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

class QAbstractItemModel;
class QLineEdit;

namespace Ui {
class ZorEditorWidget;
}

class ZorEditorWidget : public QWidget
{
    Q_OBJECT
public:
    enum Kind { Integer = 0, Float = 1, Text = 2, Combo = 3 };

    explicit ZorEditorWidget(QWidget *parent = nullptr);
    ~ZorEditorWidget() override;

    void setModel(QAbstractItemModel *model);
    static QString normalizeSpec(const QString &text);

    void setValueName(const QString &name);
    void setComment(const QString &comment);
    void updateAccess(const QModelIndex &index);
    void applySpec(const QString &spec, const QString &scaling);

    int kind() const { return m_kind; }
    bool isReadOnly() const { return m_readOnly; }
    // True while the value shown is the raw one in place of a scaled one.
    bool isValueRaw() const { return m_raw; }
    QString value() const { return m_valueText; }
    QModelIndex boundCell() const { return m_cell; }
    QLineEdit *lineEdit() const;

    enum Entry { NoEntry, EntryTaken, EntryRefused };
    // Takes what is typed into the line edit and not taken yet, as Enter
    // would. EntryRefused: the line edit's validator does not accept the
    // text, or the table refuses it; the text stays typed, or, with `drop`,
    // the line edit shows the cell's value again.
    Entry takeEntry(bool drop);

signals:
    // A table that replaced the one typed into (setModel) holds the object
    // typed into in this cell: the view shows it as its current row, and
    // the typing goes on there.
    void showRow(const QModelIndex &cell);
    // What was typed could not go on in the new table, and why.
    void notKept(const QString &note);
    // Another row was chosen while the line held `typed`, which the line or
    // the row refused: it is not entered. Emitted while the line still has
    // the typed row's name and range.
    void entryDropped(const QString &typed);
    // The typing goes on for the same object of another node (the node id
    // changed under it), as the note says.
    void entryMoved(const QString &note);

public slots:
    void selected(const QModelIndex &index);
    void setValue(const QString &text);
    void setValue(int position);
    void setValueIndex(int index);

    // True while the line edit holds text the user typed that is not taken.
    bool isTyping() const { return m_typing.active; }

private slots:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    void lineEditTyped();
    // Takes what the user typed into the line edit (Enter, the focus gone).
    void takeTyped();
    void sliderReleased();
    void modelAboutToBeReset();
    void resumeCarried();

private:
    // The cell's value as the table shows it now came in.
    void cellChanged(const QString &text);
    // The cell typed into, where a reset of the table left it.
    QModelIndex typedCell() const;
    void takeValue(const QString &text, bool refresh);
    int positionOf(const QString &text) const;
    // Shows whether the bound cell's value is the raw one in place of a
    // scaled one, and why; true when it is.
    bool showScaling();
    void enableControls();

    Ui::ZorEditorWidget *ui;
    QString m_valueText;
    int m_position = 0;
    int m_kind = Integer;
    double m_min = 99999;
    double m_max = -99999;
    int m_decimals = 0;
    double m_scale = 1; // dial and slider positions per unit
    QString m_name;
    bool m_readOnly = false;
    bool m_raw = false;
    QString m_rawNote;
    bool m_applying = false;
    QPointer<QAbstractItemModel> m_model;
    QPersistentModelIndex m_cell;
    // The user's typing in the line edit: what it showed as the typing
    // began, the last value that arrived for the cell meanwhile, and the
    // row typed into (its object), so that a reset of the table finds it.
    struct Typing
    {
        bool active = false;
        QString began;
        QString arrived;
        bool hasArrival = false;
        int row = -1;
        QString object;
        // The object's data-object id, its node's number with it.
        QString key;
    };
    Typing m_typing;
    bool m_cellLostInReset = false;
    // The typing of a table that was replaced, waiting for the new one to
    // be filled: what the line edit showed, where its cursor stood, and the
    // object's data-object id.
    struct Carry
    {
        Typing typing;
        QString text;
        int cursor = 0;
        QString key;
    };
    Carry m_carry;
};
