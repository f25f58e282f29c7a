/*
 * Shows the module's access key classes in a combo box and lets the user set a key for the chosen
 * one. Requests go out through msgOut as GUI property messages; answers come back through msgIn as
 * "name=value" texts, the definitions filling the box and the key set updating the field. While
 * the user edits the field, the typing state keeps arriving keys from overwriting it: they are
 * only stored and, if they differ, reported in the tip when editing ends.
 */
#include "zoraccesskeywidget.h"

#include "ui_zoraccesskeywidget.h"
#include "zorbabelfish.h"

namespace {
const QString DefinitionsName = QStringLiteral("AccessKeyDefinitions");
const QString KeySetName = QStringLiteral("AccessKeySet");
}

ZorAccessKeyWidget::ZorAccessKeyWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ZorAccessKeyWidget)
{
    ui->setupUi(this);
    connect(ui->lineEditAccessKey, &QLineEdit::editingFinished, this, &ZorAccessKeyWidget::setNewKey);
    connect(ui->lineEditAccessKey, &QLineEdit::textEdited, this, &ZorAccessKeyWidget::keyTyped);
    connect(ui->toolButtonOk, &QToolButton::clicked, this, &ZorAccessKeyWidget::forceNewKey);
    connect(ui->comboBoxAccessKey, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ZorAccessKeyWidget::keyClassChanged);
}

ZorAccessKeyWidget::~ZorAccessKeyWidget()
{
    delete ui;
}

void ZorAccessKeyWidget::askModule()
{
    // Both properties are asked for; clearing the definitions makes the next answer apply even if
    // unchanged, and the widget stays hidden until one lists some line.
    request(KM_GETPROPERTY, DefinitionsName);
    request(KM_GETPROPERTY, KeySetName);
    m_definitions.clear();
    hide();
}

void ZorAccessKeyWidget::sendGuiMsg(ZorMessage msg)
{
    msg.setOrigin(QStringLiteral("GUI"));
    emit msgOut(msg);
}

void ZorAccessKeyWidget::request(int type, const QString &text)
{
    sendGuiMsg(ZorMessage(type, KS_REQUEST, text));
}

void ZorAccessKeyWidget::keyTyped()
{
    // Only the first edit of a run starts typing; later keystrokes keep the starting value.
    if (m_typing)
        return;
    m_typing = true;
    // What the field showed before the first key (the key of the class).
    m_typingBegan = QString::number(m_keys.value(ui->comboBoxAccessKey->currentText()));
    m_arrived.clear();
}

void ZorAccessKeyWidget::endTyping(const QString &taken)
{
    if (!m_typing)
        return;
    m_typing = false;
    // The tip warns only of an arrived key that differs from both the value before typing and the
    // one the user took.
    if (!m_arrived.isEmpty() && m_arrived != m_typingBegan && m_arrived != taken)
        ui->lineEditAccessKey->setToolTip(tr("%1: %2 arrived while edited").arg(ui->labelAccessKey->text(), m_arrived));
    m_arrived.clear();
}

void ZorAccessKeyWidget::setNewKey()
{
    const QString keyClass = ui->comboBoxAccessKey->currentText();
    bool isNumber = false;
    const quint32 key = ZorBabelFish::stringToULong(ui->lineEditAccessKey->text(), &isNumber);
    if (!isNumber) {
        // Nothing is sent for a text that is no number (it would go as key 0).
        ui->lineEditAccessKey->setStyleSheet(QStringLiteral("background-color: #FF6052; color:black"));
        ui->lineEditAccessKey->setToolTip(tr("Not a number: the key is not set"));
        return;
    }
    ui->lineEditAccessKey->setToolTip(QString());
    endTyping(QString::number(key));
    m_keys.insert(keyClass, key);
    // Sent as "AccessKeySet=class,key"; the key is stored at once so the field shows it when the
    // class is chosen again.
    request(KM_SETPROPERTY, QStringLiteral("%1=%2,%3").arg(KeySetName, keyClass).arg(key));
}

void ZorAccessKeyWidget::forceNewKey()
{
    bool isNumber = false;
    ZorBabelFish::stringToULong(ui->lineEditAccessKey->text(), &isNumber);
    // For a valid number an empty "AccessKeySet=" goes out before the key itself; a non-number
    // sends nothing and setNewKey marks the field.
    if (isNumber)
        request(KM_SETPROPERTY, KeySetName + QLatin1Char('='));
    setNewKey();
}

void ZorAccessKeyWidget::keyClassChanged(int)
{
    // The user's key stays in the field until it is set.
    if (m_typing)
        return;
    ui->lineEditAccessKey->setText(
        QString::number(m_keys.value(ui->comboBoxAccessKey->currentText())));
}

void ZorAccessKeyWidget::msgIn(ZorMessage msg)
{
    if (msg.msgType() != KM_GETPROPERTY && msg.msgType() != KM_SETPROPERTY)
        return;
    const QString text = msg.data().toString();
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals < 0)
        return; // a request, not a value
    const QString name = text.left(equals);
    const QString value = text.mid(equals + 1);
    if (name == DefinitionsName)
        applyDefinitions(value);
    else if (name == KeySetName)
        applyKeySet(value);
}

void ZorAccessKeyWidget::applyDefinitions(const QString &value)
{
    if (value == m_definitions)
        return;
    m_definitions = value;
    // Blocked so clearing and adding fire no keyClassChanged; it is called once at the end
    // instead.
    const QSignalBlocker blocker(ui->comboBoxAccessKey);
    // The class the user types a key for stays chosen.
    const QString typingFor = m_typing ? ui->comboBoxAccessKey->currentText() : QString();
    ui->comboBoxAccessKey->clear();
    bool any = false;
    // Each line is comma separated, field 0 the class and field 4 its key. A line with an empty
    // class still makes the widget visible but adds no item.
    for (const QString &line : value.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.trimmed().isEmpty())
            continue;
        any = true;
        const QStringList fields = line.split(QLatin1Char(','));
        const QString keyClass = fields.value(0).trimmed();
        if (keyClass.isEmpty())
            continue;
        ui->comboBoxAccessKey->addItem(keyClass);
        m_keys.insert(keyClass, ZorBabelFish::stringToULong(fields.value(4).trimmed()));
    }
    if (!typingFor.isEmpty() && ui->comboBoxAccessKey->findText(typingFor) >= 0)
        ui->comboBoxAccessKey->setCurrentIndex(ui->comboBoxAccessKey->findText(typingFor));
    setVisible(any);
    // Shows the chosen class's key, unless the user is typing.
    keyClassChanged(ui->comboBoxAccessKey->currentIndex());
}

void ZorAccessKeyWidget::applyKeySet(const QString &value)
{
    const QStringList fields = value.split(QLatin1Char(','));
    QString keyClass = fields.value(0).trimmed();
    const QString key = fields.value(1).trimmed();
    const QString result = fields.value(2).trimmed();
    // MatchFixedString is case-insensitive, so the box's spelling of the class names the stored
    // key.
    const int found = ui->comboBoxAccessKey->findText(keyClass, Qt::MatchFixedString);
    if (found >= 0)
        keyClass = ui->comboBoxAccessKey->itemText(found);
    m_keys.insert(keyClass, ZorBabelFish::stringToULong(key));
    if (m_typing) {
        // Kept for its class; the field and the class chosen are the user's.
        m_arrived = key;
        return;
    }
    if (found >= 0)
        ui->comboBoxAccessKey->setCurrentIndex(found);
    ui->lineEditAccessKey->setText(key);
    // The third field colours the field: green for "ok", red for "error", plain otherwise.
    if (result == QLatin1String("ok"))
        ui->lineEditAccessKey->setStyleSheet(QStringLiteral("background-color: #5EBE37; color:black"));
    else if (result == QLatin1String("error"))
        ui->lineEditAccessKey->setStyleSheet(QStringLiteral("background-color: #FF6052; color:black"));
    else
        ui->lineEditAccessKey->setStyleSheet(QStringLiteral("color:black"));
}
