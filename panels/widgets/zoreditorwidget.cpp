#include "zoreditorwidget.h"

#include "ui_zoreditorwidget.h"
#include "valuescaling.h"
#include "zoreditsession.h"
#include "zorintoremptyvalidator.h"
#include "zorobjeditmodel.h"

#include <QAbstractItemModel>
#include <QDebug>
#include <QDoubleValidator>
#include <QIcon>
#include <QIntValidator>
#include <QMap>
#include <cmath>
#include <limits>
#include <utility>

namespace {

enum SpecColumn {
    NameColumn = 3,
    ValueColumn = 5,
    AccessColumn = 9,
    SpecColumn = 11,
    CommentColumn = 12,
    ScalingColumn = 13
};

const int DefaultFloatDecimals = 2;

// An integer validator that refuses what no further digit brings into the
// range, so that "300" cannot be typed for 0 to 250.
class RangeValidator : public QIntValidator
{
public:
    RangeValidator(int bottom, int top, QObject *parent) : QIntValidator(bottom, top, parent) {}
    State validate(QString &input, int &pos) const override
    {
        const State state = QIntValidator::validate(input, pos);
        return state == Intermediate && ZorIntOrEmptyValidator::outOfReach(input, bottom(), top())
            ? Invalid
            : state;
    }
};

// "key:value" entries separated by ";": keys in lower case, values trimmed,
// the later of two equal keys wins, empty entries skipped.
QMap<QString, QString> parseSpec(const QString &text)
{
    QMap<QString, QString> entries;
    for (const QString &entry : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (entry.trimmed().isEmpty())
            continue;
        const int colon = entry.indexOf(QLatin1Char(':'));
        const QString key = (colon < 0 ? entry : entry.left(colon)).trimmed().toLower();
        entries.insert(key, colon < 0 ? QString() : entry.mid(colon + 1).trimmed());
    }
    return entries;
}

int kindOf(const QString &word)
{
    if (word == QLatin1String("float"))
        return ZorEditorWidget::Float;
    if (word == QLatin1String("text"))
        return ZorEditorWidget::Text;
    if (word == QLatin1String("combo"))
        return ZorEditorWidget::Combo;
    return ZorEditorWidget::Integer;
}

QString kindOfShape(const QString &shape)
{
    if (shape == QLatin1String("dial") || shape == QLatin1String("slider"))
        return QStringLiteral("integer");
    if (shape == QLatin1String("radio"))
        return QStringLiteral("combo");
    return QStringLiteral("text");
}

int toPosition(double value)
{
    const double limit = std::numeric_limits<int>::max();
    return int(std::llround(qBound(-limit, value, limit)));
}

QString cellText(const QModelIndex &index, int column)
{
    return index.sibling(index.row(), column).data().toString();
}

// The data-object id of a row, its node with it: "001.2001h.00h".
QString keyOf(const QModelIndex &index)
{
    return index.sibling(index.row(), 0).data(ZorEditSession::ObjectKeyRole).toString();
}

// The object of a row, whatever node: "2001h.00h" of "001.2001h.00h".
QString objectOf(const QModelIndex &index)
{
    return keyOf(index).section(QLatin1Char('.'), 1);
}

}

ZorEditorWidget::ZorEditorWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ZorEditorWidget)
{
    ui->setupUi(this);
    // The value's name labels its field (a text the field does not take is
    // named so).
    ui->labelName->setBuddy(ui->lineEdit);
    applySpec(QString(), QString());
    connect(ui->dial, &QDial::valueChanged, this, qOverload<int>(&ZorEditorWidget::setValue));
    connect(ui->horizontalSlider, &QSlider::valueChanged, this,
            qOverload<int>(&ZorEditorWidget::setValue));
    // What the user types is taken on Enter or as the focus leaves, not key
    // by key; a text the range does not admit ("5" on the way to "50" in a
    // range of 10 to 250) is not taken at all (the line edit does not
    // finish its editing).
    connect(ui->lineEdit, &QLineEdit::textEdited, this, &ZorEditorWidget::lineEditTyped);
    connect(ui->lineEdit, &QLineEdit::editingFinished, this, &ZorEditorWidget::takeTyped);
    connect(ui->comboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ZorEditorWidget::setValueIndex);
    for (QAbstractSlider *s : {static_cast<QAbstractSlider *>(ui->dial),
                               static_cast<QAbstractSlider *>(ui->horizontalSlider)})
        connect(s, &QAbstractSlider::sliderReleased, this, &ZorEditorWidget::sliderReleased);
}

ZorEditorWidget::~ZorEditorWidget()
{
    delete ui;
}

void ZorEditorWidget::setModel(QAbstractItemModel *model)
{
    if (m_model)
        m_model->disconnect(this);
    // Typed into a table that another replaces (a list a peer or a script
    // sent): the typing goes on in the new table's row of the same object.
    // Its owner fills the new table right after giving it, so the row is
    // looked for once control is back in the event loop.
    if (m_typing.active && model && model != m_model) {
        if (m_carry.key.isEmpty())
            QMetaObject::invokeMethod(this, &ZorEditorWidget::resumeCarried, Qt::QueuedConnection);
        m_carry.typing = m_typing;
        m_carry.text = ui->lineEdit->text();
        m_carry.cursor = ui->lineEdit->cursorPosition();
        m_carry.key = m_cell.isValid() ? m_cell.sibling(m_cell.row(), 0).data(ZorEditSession::ObjectKeyRole).toString()
                                       : m_typing.object;
    }
    m_model = model;
    m_cell = QPersistentModelIndex();
    m_typing = Typing();
    m_cellLostInReset = false;
    if (model) {
        connect(model, &QAbstractItemModel::dataChanged, this, &ZorEditorWidget::dataChanged);
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &ZorEditorWidget::modelAboutToBeReset);
    }
}

void ZorEditorWidget::resumeCarried()
{
    const Carry carry = std::exchange(m_carry, Carry());
    if (carry.key.isEmpty() || !m_model)
        return;
    QModelIndex cell;
    for (int row = 0; row < m_model->rowCount() && !cell.isValid(); ++row) {
        const QModelIndex candidate = m_model->index(row, ValueColumn);
        if (objectOf(candidate) == carry.typing.object)
            cell = candidate;
    }
    const QString why = ZorEditSession::whyNotKept(cell);
    if (!why.isEmpty()) {
        const QString note = ZorEditSession::notKeptNote(carry.key, carry.text, why);
        qWarning().noquote() << note;
        emit notKept(note);
        return;
    }
    // The view shows the row, which shows it here (a row it shows already
    // is shown anew).
    emit showRow(cell);
    if (QModelIndex(m_cell) != cell)
        selected(cell);
    {
        const QSignalBlocker blocker(ui->lineEdit);
        ui->lineEdit->setText(carry.text);
        ui->lineEdit->setCursorPosition(carry.cursor);
    }
    // As it began: what the line edit showed then, and the new table's
    // value as one that arrived.
    m_typing = carry.typing;
    m_typing.row = cell.row();
    const QString now = cell.data().toString();
    if (now != (m_typing.hasArrival ? m_typing.arrived : m_typing.began)) {
        m_typing.arrived = now;
        m_typing.hasArrival = now != m_typing.began;
    }
}

QLineEdit *ZorEditorWidget::lineEdit() const
{
    return ui->lineEdit;
}

ZorEditorWidget::Entry ZorEditorWidget::takeEntry(bool drop)
{
    // Typing carried over from a table that was replaced goes on at once:
    // an action that comes first finds it where it was typed.
    if (!m_carry.key.isEmpty())
        resumeCarried();
    if (!m_typing.active)
        return NoEntry;
    QLineEdit *field = ui->lineEdit;
    // As Enter takes it: what the validator does not accept, it fixes up
    // first; a text it still does not accept is not taken.
    bool acceptable = field->hasAcceptableInput();
    if (!acceptable && field->validator()) {
        QString text = field->text();
        field->validator()->fixup(text);
        int position = text.size();
        acceptable = field->validator()->validate(text, position) == QValidator::Acceptable;
        if (acceptable && text != field->text()) {
            const QSignalBlocker blocker(field);
            field->setText(text);
        }
    }
    if (acceptable) {
        takeTyped();
        if (!m_typing.active)
            return EntryTaken;
    }
    if (drop) {
        m_typing = Typing();
        m_cellLostInReset = false;
        takeValue(m_cell.isValid() ? m_cell.data().toString() : QString(), true);
    }
    return EntryRefused;
}

void ZorEditorWidget::setValueName(const QString &name)
{
    m_name = name;
    ui->labelName->setText(name);
}

void ZorEditorWidget::setComment(const QString &comment)
{
    ui->labelComment->setText(comment);
}

void ZorEditorWidget::updateAccess(const QModelIndex &index)
{
    const QModelIndex access = index.isValid() ? index.sibling(index.row(), AccessColumn)
                                               : QModelIndex();
    if (!access.isValid()) {
        m_readOnly = true;
    } else {
        const QString text = access.data().toString();
        m_readOnly = !text.isEmpty() && !text.contains(QLatin1Char('w'));
    }
    enableControls();
}

void ZorEditorWidget::enableControls()
{
    for (QWidget *control : {static_cast<QWidget *>(ui->lineEdit), static_cast<QWidget *>(ui->comboBox)})
        control->setEnabled(!m_readOnly);
    // Dial and slider stand for a scaled value only.
    for (QWidget *control : {static_cast<QWidget *>(ui->dial), static_cast<QWidget *>(ui->horizontalSlider)})
        control->setEnabled(!m_readOnly && !m_raw);
}

bool ZorEditorWidget::showScaling()
{
    QString note;
    const auto *table = qobject_cast<const ZorObjEditModel *>(m_model.data());
    const ZorObjEditModel::ScalingShown shown =
        table && m_cell.isValid() ? table->scalingShown(m_cell, &note) : ZorObjEditModel::NoScaling;
    const bool raw = shown == ZorObjEditModel::ShownPending || shown == ZorObjEditModel::ShownNotScaled;
    if (raw != m_raw || note != m_rawNote) {
        m_raw = raw;
        m_rawNote = note;
        // The table's own mark, and the reason its tooltip gives.
        const QIcon mark = raw ? m_cell.data(Qt::DecorationRole).value<QIcon>() : QIcon();
        const int side = ui->labelNotScaled->fontMetrics().height();
        ui->labelNotScaledIcon->setPixmap(mark.isNull() ? QPixmap() : mark.pixmap(side, side));
        ui->labelNotScaledIcon->setVisible(!mark.isNull());
        ui->labelNotScaled->setText(note);
        ui->labelNotScaled->setVisible(raw);
        ui->lineEdit->setToolTip(raw ? tr("Raw value. %1").arg(note) : QString());
        enableControls();
    }
    return raw;
}

void ZorEditorWidget::applySpec(const QString &spec, const QString &scaling)
{
    m_applying = true;
    // The controls follow the new spec silently; the value is set after.
    const QSignalBlocker dialBlocker(ui->dial);
    const QSignalBlocker sliderBlocker(ui->horizontalSlider);
    const QSignalBlocker comboBlocker(ui->comboBox);
    const QSignalBlocker lineBlocker(ui->lineEdit);

    const QMap<QString, QString> entries = parseSpec(spec);
    m_kind = kindOf(entries.value(QStringLiteral("type")));
    m_min = 99999;
    m_max = -99999;
    m_decimals = 0;
    m_scale = 1;
    if (m_kind == Float) {
        bool ok = false;
        const int decimals = entries.value(QStringLiteral("decimals")).toInt(&ok);
        m_decimals = ok ? qBound(0, decimals, 6) : DefaultFloatDecimals;
        m_scale = std::pow(10.0, m_decimals);
    }
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it.key() == QLatin1String("options") && m_kind == Combo) {
            ui->comboBox->clear();
            for (const QString &option : it.value().split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
                const int comma = option.indexOf(QLatin1Char(','));
                const QString value = (comma < 0 ? option : option.left(comma)).trimmed();
                const QString label = comma < 0 ? value : option.mid(comma + 1).trimmed();
                ui->comboBox->addItem(label + QStringLiteral(" (%1)").arg(value), value);
            }
        } else if (it.key() == QLatin1String("range")) {
            const QStringList parts = it.value().split(QLatin1Char(','));
            if (m_kind == Float) {
                m_min = parts.value(0).trimmed().toDouble();
                m_max = parts.value(1).trimmed().toDouble();
            } else {
                m_min = parts.value(0).trimmed().toInt();
                m_max = parts.value(1).trimmed().toInt();
            }
        }
    }

    const bool combo = m_kind == Combo;
    const bool ranged = m_kind != Text && m_max > m_min;
    ui->comboBox->setVisible(combo);
    ui->lineEdit->setVisible(!combo);
    ui->horizontalSlider->setVisible(ranged && !combo);
    ui->dial->setVisible(ranged && !combo && !m_readOnly);

    // A validator only where the range says what fits; free text otherwise.
    delete ui->lineEdit->validator();
    ui->lineEdit->setValidator(nullptr);
    if (ranged) {
        if (m_kind == Float) {
            auto *validator = new QDoubleValidator(m_min, m_max, m_decimals, ui->lineEdit);
            validator->setNotation(QDoubleValidator::StandardNotation);
            validator->setLocale(QLocale::c());
            ui->lineEdit->setValidator(validator);
        } else if (!combo) {
            ui->lineEdit->setValidator(new RangeValidator(int(m_min), int(m_max), ui->lineEdit));
        }
        const int low = toPosition(m_min * m_scale);
        const int high = toPosition(m_max * m_scale);
        for (QAbstractSlider *s : {static_cast<QAbstractSlider *>(ui->dial),
                                   static_cast<QAbstractSlider *>(ui->horizontalSlider)})
            s->setRange(low, high);
        int single = 1;
        int page = 5;
        const QString scalingText = scaling.trimmed();
        if (!combo && !scalingText.isEmpty()) {
            const ValueScaling valueScaling(scalingText);
            if (valueScaling.isFactor())
                single = page = toPosition(std::trunc(std::fabs(valueScaling.factor()) * m_scale));
        } else if (!combo) {
            single = int((double(high) - low) / 100);
            page = int((double(high) - low) / 20);
        }
        for (QAbstractSlider *s : {static_cast<QAbstractSlider *>(ui->dial),
                                   static_cast<QAbstractSlider *>(ui->horizontalSlider)}) {
            s->setSingleStep(qMax(1, single));
            s->setPageStep(qMax(1, page));
        }
    }
    if (ranged && !combo)
        ui->labelName->setText(QStringLiteral("%1 [%2 - %3]")
                                   .arg(m_name, QString::number(m_min, 'g', 6),
                                        QString::number(m_max, 'g', 6)));
    else
        ui->labelName->setText(m_name);
    m_applying = false;
}

void ZorEditorWidget::modelAboutToBeReset()
{
    // A node id changed: the rows stay, the cell's index does not.
    if (m_typing.active)
        m_cellLostInReset = true;
}

QModelIndex ZorEditorWidget::typedCell() const
{
    if (!m_cellLostInReset || !m_model)
        return m_cell;
    // The row typed into, or else the row of the same object.
    const QModelIndex same = m_model->index(m_typing.row, ValueColumn);
    if (same.isValid() && objectOf(same) == m_typing.object)
        return same;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex cell = m_model->index(row, ValueColumn);
        if (objectOf(cell) == m_typing.object)
            return cell;
    }
    return QModelIndex();
}

void ZorEditorWidget::selected(const QModelIndex &index)
{
    if (m_typing.active) {
        const QModelIndex typed = typedCell();
        const bool lost = m_cellLostInReset;
        m_cellLostInReset = false;
        if (typed.isValid() && (lost || (index.isValid() && index.row() == typed.row()))) {
            // The same row again (its name or format changed), or the row
            // typed into found after a reset: the typing goes on there.
            m_cell = typed;
            m_typing.row = typed.row();
            const QString key = keyOf(typed);
            if (lost && key != m_typing.key && !m_typing.key.isEmpty()) {
                emit entryMoved(ZorEditSession::nodeIdChangedNote(ui->lineEdit->text(), m_typing.key, key));
                m_typing.key = key;
            }
            const QString now = typed.data().toString();
            if (now != (m_typing.hasArrival ? m_typing.arrived : m_typing.began)) {
                m_typing.arrived = now;
                m_typing.hasArrival = now != m_typing.began;
            }
            return;
        }
        // Another row chosen: what was typed goes into its own row first,
        // checked as every action takes it. A text the line or the row
        // refuses is not entered; the line goes on to the other row, so
        // the text is dropped, and said to be.
        m_cell = typed;
        const QString text = ui->lineEdit->text();
        if (takeEntry(true) == EntryRefused)
            emit entryDropped(text);
        m_typing = Typing();
    }
    if (!index.isValid()) {
        m_cell = QPersistentModelIndex();
        setValueName(QString());
        setComment(QString());
        updateAccess(QModelIndex());
        applySpec(QString(), QString());
        takeValue(QString(), true);
        return;
    }
    const QModelIndex cell = index.sibling(index.row(), ValueColumn);
    if (!cell.isValid())
        return;
    m_cell = cell;
    if (!m_model)
        return;
    setComment(cellText(index, CommentColumn));
    setValueName(cellText(index, NameColumn));
    updateAccess(index);
    applySpec(cellText(index, SpecColumn), cellText(index, ScalingColumn));
    takeValue(cellText(index, ValueColumn), true);
}

int ZorEditorWidget::positionOf(const QString &text) const
{
    if (m_kind == Float)
        return toPosition(text.trimmed().toDouble() * m_scale);
    return text.trimmed().toInt();
}

void ZorEditorWidget::setValue(const QString &text)
{
    // A choice of a control is the user's newest entry: the line edit's
    // typing ends with it.
    m_typing = Typing();
    takeValue(text, false);
}

void ZorEditorWidget::cellChanged(const QString &text)
{
    if (m_typing.active) {
        // The table keeps what arrived; the line edit keeps what is typed.
        if (text != (m_typing.hasArrival ? m_typing.arrived : m_typing.began)) {
            m_typing.arrived = text;
            m_typing.hasArrival = text != m_typing.began;
        }
        return;
    }
    // A slider the user holds is not moved under the hand; the position is
    // entered as it is let go.
    if (ui->horizontalSlider->isSliderDown() || ui->dial->isSliderDown())
        return;
    takeValue(text, false);
}

void ZorEditorWidget::sliderReleased()
{
    auto *slider = qobject_cast<QAbstractSlider *>(sender());
    if (!slider || m_applying || !m_model || !m_cell.isValid())
        return;
    const QString text = m_kind == Float ? QString::number(slider->value() / m_scale, 'g', 15)
                                         : QString::number(slider->value());
    if (m_cell.data(Qt::EditRole).toString() != text) {
        m_valueText.clear();
        setValue(text);
    }
}

void ZorEditorWidget::lineEditTyped()
{
    if (m_typing.active || !m_cell.isValid())
        return;
    m_typing.active = true;
    m_typing.began = m_valueText;
    m_typing.row = m_cell.row();
    m_typing.object = objectOf(m_cell);
    m_typing.key = keyOf(m_cell);
}

void ZorEditorWidget::takeTyped()
{
    if (!m_typing.active)
        return;
    const Typing typing = m_typing;
    m_typing = Typing();
    m_cellLostInReset = false;
    const QString text = ui->lineEdit->text();
    if (!m_model || !m_cell.isValid())
        return;
    // One entry of the user's, also when it equals what the cell shows:
    // the table keeps it against answers asked for before it.
    const QModelIndex cell = m_cell;
    m_valueText = text;
    m_position = positionOf(text);
    if (!m_model->setData(cell, text, Qt::EditRole)) {
        // Refused (the row says why): the text stays the user's, typed in
        // the line edit, and the table's values do not replace it.
        m_typing = typing;
        return;
    }
    // The controls show what the cell holds now.
    const QString now = cell.data().toString();
    if (now == text)
        takeValue(now, true);
    // What arrived while the user typed, where it differs from what the
    // line edit showed as the typing began and from what was taken.
    if (typing.hasArrival && typing.arrived != typing.began && typing.arrived != text)
        m_model->setData(cell, tr("%1 arrived while edited").arg(typing.arrived), ZorEditSession::NoteRole);
}

void ZorEditorWidget::takeValue(const QString &text, bool refresh)
{
    if (m_applying)
        return;
    const bool wasRaw = m_raw;
    // How the value is shown may change without its text: a raw value whose
    // result turns out to be no number.
    const bool raw = showScaling();
    if (!refresh && text == m_valueText && raw == wasRaw)
        return;
    m_valueText = text;
    m_position = positionOf(text);

    // The controls only show the value: a dial or slider clamped to its
    // range, a line edit whose validator refuses the text, must not write a
    // value of their own back (an object outside the editor's range stays
    // as it is, and selecting its row changes nothing). A raw value in
    // place of a scaled one does not move dial and slider: they stay, or
    // start at the range's start for a newly selected row.
    {
        const QSignalBlocker dialBlocker(ui->dial);
        const QSignalBlocker sliderBlocker(ui->horizontalSlider);
        const QSignalBlocker lineBlocker(ui->lineEdit);
        const QSignalBlocker comboBlocker(ui->comboBox);
        for (QAbstractSlider *s : {static_cast<QAbstractSlider *>(ui->dial),
                                   static_cast<QAbstractSlider *>(ui->horizontalSlider)}) {
            if (!s->isVisibleTo(this))
                continue;
            if (!raw)
                s->setValue(m_position);
            else if (refresh)
                s->setValue(s->minimum());
        }
        if (ui->lineEdit->isVisibleTo(this) && ui->lineEdit->text() != text)
            ui->lineEdit->setText(text);
        if (ui->comboBox->isVisibleTo(this))
            ui->comboBox->setCurrentIndex(ui->comboBox->findData(text, Qt::UserRole, Qt::MatchExactly));
    }

    // Showing a row (refresh) never writes: only a change the user makes.
    if (!refresh && m_model && m_cell.isValid() && m_cell.data(Qt::EditRole).toString() != text)
        m_model->setData(m_cell, text, Qt::EditRole);
}

void ZorEditorWidget::setValue(int position)
{
    if (m_applying || position == m_position)
        return;
    if (m_kind == Float)
        setValue(QString::number(position / m_scale, 'g', 15));
    else
        setValue(QString::number(position));
}

void ZorEditorWidget::setValueIndex(int index)
{
    if (index < 0 || m_applying)
        return;
    const QVariant value = ui->comboBox->itemData(index);
    if (value.isValid())
        setValue(value.toString());
}

void ZorEditorWidget::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    if (!m_model || !m_cell.isValid() || m_cell.parent() != topLeft.parent())
        return;
    if (m_cell.row() < topLeft.row() || m_cell.row() > bottomRight.row())
        return;
    // Only the value: a row's status changes (a refusal of what is being
    // typed, say) while the line edit holds the user's text.
    if (m_cell.column() < topLeft.column() || m_cell.column() > bottomRight.column())
        return;
    cellChanged(m_cell.data().toString());
}

QString ZorEditorWidget::normalizeSpec(const QString &text)
{
    QMap<QString, QString> entries = parseSpec(text);
    QStringList out;
    if (entries.contains(QStringLiteral("shape")) || entries.contains(QStringLiteral("type"))) {
        QString shape;
        if (!entries.contains(QStringLiteral("shape"))) {
            const QString type = entries.take(QStringLiteral("type"));
            static const QStringList kinds = {"text", "combo", "float", "integer"};
            if (kinds.contains(type))
                out << QStringLiteral("type:") + type;
            else
                shape = type;
        } else {
            shape = entries.take(QStringLiteral("shape"));
        }
        if (!shape.isEmpty())
            out << QStringLiteral("type:") + kindOfShape(shape);
    }
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it.key() == QLatin1String("range")) {
            const QStringList parts = it.value().split(QLatin1Char(','), Qt::SkipEmptyParts);
            bool lowOk = false;
            bool highOk = false;
            if (parts.size() == 2) {
                parts.at(0).toDouble(&lowOk);
                parts.at(1).toDouble(&highOk);
            }
            if (lowOk && highOk) {
                out << QStringLiteral("range:") + it.value();
                continue;
            }
            QStringList options;
            for (const QString &part : parts) {
                const int colon = part.indexOf(QLatin1Char(':'));
                if (colon >= 0)
                    options << part.left(colon).trimmed() + QLatin1Char(',')
                            + part.mid(colon + 1).trimmed();
            }
            out << QStringLiteral("options:") + options.join(QLatin1Char('|'));
        } else if (it.key() != QLatin1String("step") && it.key() != QLatin1String("updates")) {
            out << it.key() + QLatin1Char(':') + it.value();
        }
    }
    return out.join(QStringLiteral("; "));
}
