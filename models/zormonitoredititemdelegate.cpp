/*
 * Supplies the editors for the Sampling and Rate columns of the monitoring edit model, and leaves
 * every other column to QItemDelegate. Each override checks the column first and then
 * qobject_casts the widget, so a widget of an unexpected type falls through to the base behaviour.
 * setEditorData and setModelData hand their work to ZorEditSession as lambdas over the private
 * fillEditor and takeEditor. The constructor registers the delegate with that session, and the
 * session then decides when the column-specific filling and taking run.
 */
#include "zormonitoredititemdelegate.h"

#include "zordaqobject.h"
#include "zoreditsession.h"
#include "zormonitoringeditmodel.h"

#include <QComboBox>
#include <QSpinBox>

namespace {

// The combo's item that equals the text ignoring case, or -1.
int itemMatching(const QComboBox *box, const QString &text)
{
    // This is a linear scan where the first case-insensitive match wins, so typing "off" finds the
    // "Off" item.
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemText(i).compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    // No match, including an empty combo, lets callers keep the typed text as it stands.
    return -1;
}

} // namespace

ZorMonitorEditItemDelegate::ZorMonitorEditItemDelegate(QObject *parent)
    : QItemDelegate(parent)
{
    // The delegate is handed to the edit session on construction, before any editor exists;
    // setEditorData and setModelData below depend on that session to run the fill and take steps.
    ZorEditSession::watchDelegate(this);
}

bool ZorMonitorEditItemDelegate::isMonitorColumn(const QModelIndex &index)
{
    return index.column() == ZorMonitoringEditModel::SamplingColumn
        || index.column() == ZorMonitoringEditModel::RateColumn;
}

QWidget *ZorMonitorEditItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                                  const QModelIndex &index) const
{
    if (index.column() == ZorMonitoringEditModel::SamplingColumn) {
        auto *box = new QComboBox(parent);
        // The combo is editable so that a method not in the list can be typed; takeEditor later
        // corrects the case of a typed text that matches an item.
        box->setEditable(true);
        // Every integer from Off to Rpdo becomes one item, in numeric order, labelled with the
        // text a ZorDaqObject gives for that method number.
        for (int method = ZorDaqObject::Off; method <= ZorDaqObject::Rpdo; ++method) {
            ZorDaqObject entry;
            entry.setMonitorMethod(method);
            box->addItem(entry.methodText());
        }
        box->setCurrentIndex(0);
        return box;
    }
    if (index.column() == ZorMonitoringEditModel::RateColumn) {
        auto *spin = new QSpinBox(parent);
        // 100 is only a start value, because fillEditor overwrites it from the model.
        spin->setRange(50, 60000);
        spin->setSingleStep(10);
        spin->setValue(100);
        return spin;
    }
    return QItemDelegate::createEditor(parent, option, index);
}

void ZorMonitorEditItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    // The session receives this delegate, the editor, the index and a lambda that does the real
    // filling; whether and when the lambda runs is up to ZorEditSession.
    ZorEditSession::fillEditor(this, editor, index, [&] { fillEditor(editor, index); });
}

void ZorMonitorEditItemDelegate::fillEditor(QWidget *editor, const QModelIndex &index) const
{
    if (index.column() == ZorMonitoringEditModel::SamplingColumn) {
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            const QString text = index.data(Qt::EditRole).toString();
            // A listed item is selected when possible; a stored text that matches none is put into
            // the edit line instead, so it is shown unchanged.
            const int item = itemMatching(box, text);
            if (item >= 0)
                box->setCurrentIndex(item);
            else
                box->setEditText(text);
            return;
        }
    }
    if (index.column() == ZorMonitoringEditModel::RateColumn) {
        if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
            // toInt yields 0 for a missing or non-numeric value, and the spin box then clamps it
            // to its minimum of 50.
            spin->setValue(index.data(Qt::EditRole).toInt());
            return;
        }
    }
    // This is reached for other columns, and also for a monitor column whose editor is not the
    // expected widget type.
    QItemDelegate::setEditorData(editor, index);
}

void ZorMonitorEditItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                              const QModelIndex &index) const
{
    // Unlike setEditorData, only the editor, and not this delegate, is passed to the session here.
    ZorEditSession::takeEditor(editor, [&] { takeEditor(editor, model, index); });
}

void ZorMonitorEditItemDelegate::takeEditor(QWidget *editor, QAbstractItemModel *model,
                                            const QModelIndex &index) const
{
    if (index.column() == ZorMonitoringEditModel::SamplingColumn) {
        if (auto *box = qobject_cast<QComboBox *>(editor)) {
            // A typed text that matches an item ignoring case is snapped to that item's spelling
            // before the write; unmatched text is sent as typed, and the model's setData turns it
            // into its canonical form.
            const int item = itemMatching(box, box->currentText());
            if (item >= 0)
                box->setCurrentIndex(item);
            model->setData(index, box->currentText(), Qt::EditRole);
            return;
        }
    }
    if (index.column() == ZorMonitoringEditModel::RateColumn) {
        if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
            // This commits text still being typed in the spin box, so value() reflects it rather
            // than the last accepted value.
            spin->interpretText();
            model->setData(index, spin->value(), Qt::EditRole);
            return;
        }
    }
    QItemDelegate::setModelData(editor, model, index);
}

void ZorMonitorEditItemDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                                      const QModelIndex &index) const
{
    if (isMonitorColumn(index)) {
        // Monitor editors cover the cell rectangle exactly instead of using the base delegate's
        // placement.
        editor->setGeometry(option.rect);
        return;
    }
    QItemDelegate::updateEditorGeometry(editor, option, index);
}

QSize ZorMonitorEditItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QItemDelegate::sizeHint(option, index);
    // Monitor columns get 20 more width than the base hint, which leaves room beside the text for
    // the combo or spin box controls.
    if (isMonitorColumn(index))
        size.rwidth() += 20;
    return size;
}
