// Property binding of ZorPanel: ordinary widgets bound to module properties.
//
// The module reports a property as "name=value" in KM_GETPROPERTY and
// KM_SETPROPERTY messages (answers and change notices alike). Every value
// that arrives is shown in all widgets bound to the name; the last value is
// remembered, so that an edit is sent only when a widget shows something else
// than what the module last reported. The last value changes only when the
// module reports: an edit the module does not confirm is sent again.
//
// What the user types into a bound line edit or editable combo box is the
// user's until it is sent: the panel records each key the user typed into
// it (textEdited, which no program change emits) and a value that arrives
// meanwhile (a peer's change, a late answer, the module's own change) is
// kept as the last value without touching the typed text. The record ends
// when the field's text is sent, or when it shows an item of its box or
// the last value again; a value that arrived meanwhile, other than the one
// the field showed as the typing began and than the one taken, is named
// then ("NodeId: 5 arrived while edited", showFieldNote), never dropped
// unseen.
#include "zorpanel.h"

#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalMapper>
#include <QSignalBlocker>

namespace {

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// A property value read as a flag: a non-zero number or "true".
bool flagOf(const QString &value)
{
    const QString v = value.trimmed();
    bool ok = false;
    const double number = v.toDouble(&ok);
    if (ok)
        return number != 0.0;
    return v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QString flagText(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

void ZorPanel::bindNotifier(QObject *widget, const QString &name, const char *signal)
{
    connect(widget, signal, m_propertyMapper, SLOT(map()));
    m_propertyMapper->setMapping(widget, name);
    m_notifying.insert(widget);
}

void ZorPanel::requestProperty(const QString &name)
{
    sendGuiMsg(ZorMessage(KM_GETPROPERTY, KS_REQUEST, name));
}

void ZorPanel::watchTyping(QObject *widget, QLineEdit *field, const QString &name)
{
    if (!field || m_watchedTyping.value(widget).data() == widget)
        return;
    m_watchedTyping.insert(widget, widget);
    m_typingConnections << connect(field, &QLineEdit::textEdited, this, [this, widget, name] {
        if (isTyping(widget))
            return;
        // The field showed the property's last value as the typing began.
        Typing typing;
        typing.widget = widget;
        typing.property = name;
        typing.began = m_lastValues.value(name);
        m_typing.insert(widget, typing);
    });
    if (auto *box = qobject_cast<QComboBox *>(widget)) {
        // A text that is an item of the box is no text of the user's alone.
        m_typingConnections << connect(field, &QLineEdit::editingFinished, this, [this, box] {
            if (box->currentIndex() >= 0 && box->currentText() == box->itemText(box->currentIndex()))
                endTyping(box, box->currentText());
        });
    }
}

bool ZorPanel::isTyping(const QObject *widget) const
{
    // A record of a widget since destroyed is none of another one made at
    // its address.
    return widget && m_typing.value(widget).widget.data() == widget;
}

void ZorPanel::noteArrival(const QObject *widget, const QString &value)
{
    auto it = m_typing.find(widget);
    if (it == m_typing.end() || it->widget.data() != widget)
        return;
    // Back to what the field showed: nothing to say any more.
    it->hasArrival = value != it->began;
    it->arrived = it->hasArrival ? value : QString();
}

void ZorPanel::endTyping(const QObject *widget, const QString &taken)
{
    const Typing typing = m_typing.take(widget);
    if (!typing.widget || typing.widget.data() != widget || !typing.hasArrival || typing.arrived == taken)
        return;
    auto *field = qobject_cast<QWidget *>(typing.widget.data());
    if (field)
        showFieldNote(field, tr("%1: %2 arrived while edited").arg(typing.property, typing.arrived));
}

void ZorPanel::showFieldNote(QWidget *field, const QString &note)
{
    field->setToolTip(note);
}

void ZorPanel::registerLineEdit(const QString &name, QLineEdit *edit, int decimals, bool notify)
{
    if (!edit)
        return;
    watchTyping(edit, edit, name);
    m_lineEdits.insert(name, edit);
    m_boundShown.insert(edit, shownState(edit));
    m_decimals.insert(name, decimals);
    if (notify) {
        bindNotifier(edit, name, SIGNAL(editingFinished()));
        // Sent: what the field shows is no longer a text of the user's
        // alone, and the module's answers show in it again.
        connect(edit, &QLineEdit::editingFinished, edit, [edit] { edit->setModified(false); });
    }
    requestProperty(name);
}

void ZorPanel::registerSlider(const QString &name, QAbstractSlider *slider, int decimals,
                              bool notify)
{
    if (!slider)
        return;
    m_sliders.insert(name, slider);
    m_boundShown.insert(slider, shownState(slider));
    m_decimals.insert(name, decimals);
    if (notify)
        bindNotifier(slider, name, SIGNAL(sliderMoved(int)));
    requestProperty(name);
}

void ZorPanel::registerComboBox(const QString &name, QComboBox *box, bool notify)
{
    if (!box)
        return;
    m_comboBoxes.insert(name, box);
    m_boundShown.insert(box, shownState(box));
    m_decimals.insert(name, 0);
    watchTyping(box, box->lineEdit(), name);
    if (notify)
        bindNotifier(box, name, SIGNAL(currentIndexChanged(int)));
    requestProperty(name);
}

QString ZorPanel::shownState(const QObject *widget)
{
    if (const auto *edit = qobject_cast<const QLineEdit *>(widget))
        return edit->text();
    if (const auto *box = qobject_cast<const QComboBox *>(widget))
        return box->currentText();
    if (const auto *slider = qobject_cast<const QAbstractSlider *>(widget))
        return QString::number(slider->sliderPosition());
    if (const auto *box = qobject_cast<const QCheckBox *>(widget))
        return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    return QString();
}

bool ZorPanel::changedSinceBound(const QString &name) const
{
    const auto differs = [this](const QObject *widget) {
        return widget && shownState(widget) != m_boundShown.value(widget);
    };
    for (auto it = m_lineEdits.constFind(name); it != m_lineEdits.cend() && it.key() == name; ++it) {
        if (differs(it.value()))
            return true;
    }
    for (auto it = m_sliders.constFind(name); it != m_sliders.cend() && it.key() == name; ++it) {
        if (differs(it.value()))
            return true;
    }
    for (auto it = m_comboBoxes.constFind(name); it != m_comboBoxes.cend() && it.key() == name; ++it) {
        if (differs(it.value()))
            return true;
    }
    for (auto it = m_checkBoxes.constFind(name); it != m_checkBoxes.cend() && it.key() == name; ++it) {
        if (differs(it.value()))
            return true;
    }
    return false;
}

void ZorPanel::registerLabel(const QString &name, QLabel *label, int decimals)
{
    if (!label)
        return;
    m_labels.insert(name, label);
    m_decimals.insert(name, decimals);
    requestProperty(name);
}

void ZorPanel::registerCheckBox(const QString &name, QCheckBox *box, bool notify)
{
    if (!box)
        return;
    m_checkBoxes.insert(name, box);
    m_boundShown.insert(box, shownState(box));
    if (notify)
        bindNotifier(box, name, SIGNAL(toggled(bool)));
    requestProperty(name);
}

void ZorPanel::applyPropertyMessage(const ZorMessage &msg)
{
    const QString data = msg.data().toString();
    const int eq = data.indexOf(QLatin1Char('='));
    if (eq < 0)
        propertyNewValue(data, QString());
    else
        propertyNewValue(data.left(eq), data.mid(eq + 1));
}

void ZorPanel::propertyNewValue(const QString &name, const QString &value)
{
    const int decimals = m_decimals.value(name, 0);
    const QString shown = decimals > 0 ? fixed(value.toDouble(), decimals) : value;
    m_lastValues.insert(name, shown);

    for (auto it = m_lineEdits.constFind(name); it != m_lineEdits.cend() && it.key() == name; ++it) {
        QLineEdit *edit = it.value();
        // A text the user typed and has not sent stays: a value that comes
        // meanwhile (a late answer to the panel's first question, a peer's
        // or the module's own change) would take it away unseen, and a save
        // or a way out would then find nothing typed.
        if (edit && isTyping(edit))
            noteArrival(edit, shown);
        else if (edit && edit->text() != shown)
            edit->setText(shown);
    }
    for (auto it = m_sliders.constFind(name); it != m_sliders.cend() && it.key() == name; ++it) {
        QAbstractSlider *slider = it.value();
        if (slider && fixed(slider->sliderPosition(), decimals) != shown)
            slider->setValue(static_cast<int>(value.toDouble()));
    }
    for (auto it = m_comboBoxes.constFind(name); it != m_comboBoxes.cend() && it.key() == name;
         ++it) {
        QComboBox *box = it.value();
        if (box && isTyping(box))
            noteArrival(box, shown);
        if (!box || isTyping(box) || box->currentText() == shown)
            continue;
        if (box->isEditable() && box->findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
            const QSignalBlocker blocker(box);
            if (box->insertPolicy() == QComboBox::InsertAtTop)
                box->insertItem(0, shown);
            else if (box->insertPolicy() == QComboBox::InsertAtBottom)
                box->addItem(shown);
        }
        int found = box->findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (found < 0)
            found = box->findText(shown, Qt::MatchContains);
        if (found >= 0) {
            box->setEditText(shown);
            box->setCurrentIndex(found);
        }
    }
    for (auto it = m_labels.constFind(name); it != m_labels.cend() && it.key() == name; ++it) {
        QLabel *label = it.value();
        if (label && label->text() != shown)
            label->setText(shown);
    }
    const bool on = flagOf(shown);
    for (auto it = m_checkBoxes.constFind(name); it != m_checkBoxes.cend() && it.key() == name;
         ++it) {
        QCheckBox *box = it.value();
        if (box && box->isChecked() != on)
            box->setChecked(on);
    }
}

void ZorPanel::propertyEdited(const QString &name)
{
    const int decimals = m_decimals.value(name, 0);
    const QString last = m_lastValues.value(name);
    QString text;
    bool found = false;

    for (auto it = m_lineEdits.constFind(name);
         !found && it != m_lineEdits.cend() && it.key() == name; ++it) {
        QLineEdit *edit = it.value();
        if (edit && edit->text() != last) {
            text = decimals > 0 ? fixed(edit->text().toDouble(), decimals) : edit->text();
            found = true;
        }
    }
    for (auto it = m_sliders.constFind(name); !found && it != m_sliders.cend() && it.key() == name;
         ++it) {
        QAbstractSlider *slider = it.value();
        // While the user drags, the position leads the value.
        if (slider && fixed(slider->sliderPosition(), decimals) != last) {
            text = fixed(slider->sliderPosition(), decimals);
            found = true;
        }
    }
    for (auto it = m_comboBoxes.constFind(name);
         !found && it != m_comboBoxes.cend() && it.key() == name; ++it) {
        QComboBox *box = it.value();
        if (box && box->currentText() != last) {
            text = box->currentText();
            found = true;
        }
    }
    for (auto it = m_checkBoxes.constFind(name);
         !found && it != m_checkBoxes.cend() && it.key() == name; ++it) {
        QCheckBox *box = it.value();
        if (box && box->isChecked() != flagOf(last)) {
            text = flagText(box->isChecked());
            found = true;
        }
    }
    if (found)
        sendGuiMsg(ZorMessage(KM_SETPROPERTY, KS_REQUEST, name + QLatin1Char('=') + text));
    // What was sent, or shows the last value, is typed no more.
    const QString taken = found ? text : last;
    for (auto it = m_lineEdits.constFind(name); it != m_lineEdits.cend() && it.key() == name; ++it) {
        QLineEdit *edit = it.value();
        if (edit && (edit->text() == taken || (decimals > 0 && fixed(edit->text().toDouble(), decimals) == taken)))
            endTyping(edit, taken);
    }
    for (auto it = m_comboBoxes.constFind(name); it != m_comboBoxes.cend() && it.key() == name; ++it) {
        QComboBox *box = it.value();
        if (box && box->currentText() == taken)
            endTyping(box, taken);
    }
}
