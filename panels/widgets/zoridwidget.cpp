/*
 * Fills the node id combo box with the scan item, ids 1 to 16 and 127, and settles what was typed
 * when editing ends: an empty field selects the first item, a text already listed selects that
 * item, and any other text that the validator let through is appended and selected.
 */
#include "zoridwidget.h"

#include "zorintoremptyvalidator.h"

#include <QLineEdit>
#include <QListView>

const QString ZorIdWidget::ScanItem = QStringLiteral("0 (Scan)");

ZorIdWidget::ZorIdWidget(QWidget *parent)
    : QComboBox(parent)
{
    QStringList items{ScanItem};
    for (int id = 1; id <= 16; ++id)
        items << QString::number(id);
    items << QStringLiteral("127");
    addItems(items);
    setEditable(true);
    setInsertPolicy(QComboBox::InsertAtBottom);
    // The scan item is given as an extra word, so its full text counts as valid in the editable
    // field, alongside the numbers 0 to 127.
    m_validator = new ZorIntOrEmptyValidator(0, 127, this, {ScanItem});
    setValidator(m_validator);
    setView(new QListView(this));
    connect(lineEdit(), &QLineEdit::editingFinished, this, &ZorIdWidget::editingFinished);
}

void ZorIdWidget::editingFinished()
{
    const QString text = currentText().trimmed();
    if (text.isEmpty()) {
        setCurrentIndex(0);
        return;
    }
    const int found = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0) {
        setCurrentIndex(found);
        return;
    }
    // Only a text not yet listed gets here, so typing "42" twice adds one item and selects it both
    // times.
    addItem(text);
    setCurrentIndex(count() - 1);
}
