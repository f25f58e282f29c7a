/*
 * Binds a CAN interface module's port and bit rate to two combo boxes, passes start and stop
 * requests to the module, and shows the module's status, traffic flags and info texts. Bit rates
 * reported by the module go from processIn to showBitRate. showBitRate sets m_showingRate while it
 * changes the box, so bitRateChosen sends nothing back and only a user's choice sends Baudrate.
 * The start button's toggled signal, driven by setState, locks the choices; its clicked signal
 * sends open or close. setLEDs lights the traffic lamps, and a single-shot timer clears them all
 * together through resetLEDs.
 */
#include "zorcontentcaninterface.h"
#include "ui_zorcontentcaninterface.h"

#include "zorbabelfish.h"
#include "zormodcaninterface.h"

#include <QCompleter>
#include <QLineEdit>
#include <QPalette>
#include <QTimer>
#include <QValidator>

namespace {

// How long, in milliseconds, the lamps stay lit after the last changed KM_COMM_STATUS report;
// setLEDs restarts the single-shot timer with it.
const int LampMs = 230;

// Blanks around a typed port are no part of it: the field trims them
// before the combo box or the panel takes the text.
class TrimmedTextValidator : public QValidator
{
public:
    using QValidator::QValidator;
    // Example: " COM3 " is Intermediate, so on Return or focus loss the line edit calls fixup,
    // which turns it into "COM3".
    State validate(QString &input, int &) const override
    {
        return input == input.trimmed() ? Acceptable : Intermediate;
    }
    void fixup(QString &input) const override { input = input.trimmed(); }
};

} // namespace

ZorContentCanInterface::ZorContentCanInterface(QWidget *parent)
    : ZorPanel(parent)
    , ui(new Ui::ZorContentCanInterfaceClass)
    , m_lampTimer(new QTimer(this))
{
    ui->setupUi(this);
    // While the interface is open (or opening) its port and bit rate are
    // locked and it can be stopped.
    QPushButton *start = ui->pushButtonStart;
    // Each lock follows the button's checked state, which setState sets from the module's status.
    connect(start, &QAbstractButton::toggled, ui->pushButtonStop, &QWidget::setEnabled);
    connect(start, &QAbstractButton::toggled, ui->comboBoxCOM, &QWidget::setDisabled);
    connect(start, &QAbstractButton::toggled, ui->labelCOM, &QWidget::setDisabled);
    connect(start, &QAbstractButton::toggled, ui->comboBoxBaud, &QWidget::setDisabled);
    connect(start, &QAbstractButton::toggled, ui->labelBaud, &QWidget::setDisabled);

    // Esc is the program's stop key (it stops the drives): closing the bus
    // under them is the Stop button's alone.
    ui->pushButtonStop->setShortcut(QKeySequence());

    setState(0);

    ui->comboBoxCOM->addItems(portChoices());
    // The validator has the combo box as parent, which deletes it along with itself.
    ui->comboBoxCOM->setValidator(new TrimmedTextValidator(ui->comboBoxCOM));
    // Port names are told apart by letter case.
    if (QCompleter *completer = ui->comboBoxCOM->completer())
        completer->setCaseSensitivity(Qt::CaseSensitive);
    ui->comboBoxBaud->addItems(bitRateChoices());

    m_lampTimer->setObjectName(QStringLiteral("lampTimer"));
    m_lampTimer->setSingleShot(true);
    m_lampTimer->setInterval(LampMs);
    connect(m_lampTimer, &QTimer::timeout, this, &ZorContentCanInterface::resetLEDs);
    // All lamps light once at start.
    setLEDs(LampTx | LampRx | LampErr);
    // Flags 0 still differ from the 7 just set, so the timer restarts and resetLEDs clears all
    // three lamps after LampMs.
    setLEDs(0);
}

ZorContentCanInterface::~ZorContentCanInterface()
{
    savePanelState();
    delete ui;
}

QStringList ZorContentCanInterface::portChoices()
{
    QStringList choices{QStringLiteral("(first found)")};
    const QStringList kinds = ZorModCanInterface::interfaceTypes();
    for (const QString &kind : kinds)
        choices << (kind == QLatin1String("net") ? QStringLiteral("127.0.0.1:10001") : kind);
    return choices;
}

QStringList ZorContentCanInterface::bitRateChoices()
{
    // "(Scan)" is the only entry that does not parse as a rate; showBitRate inserts unknown rates
    // before the first such entry, which puts them just ahead of it.
    return {QStringLiteral("20K"),  QStringLiteral("50K"),  QStringLiteral("100K"),
            QStringLiteral("125K"), QStringLiteral("250K"), QStringLiteral("500K"),
            QStringLiteral("800K"), QStringLiteral("1M"),   QStringLiteral("(Scan)")};
}

bool ZorContentCanInterface::setupZorPanel(const QPersistentModelIndex &index,
                                           ZorAbstractDomModel *model)
{
    const bool bound = ZorPanel::setupZorPanel(index, model);
    // Qt::UniqueConnection on these member-function connections keeps a repeated setupZorPanel
    // from connecting a slot twice.
    connect(ui->comboBoxCOM->lineEdit(), &QLineEdit::editingFinished, this,
            &ZorContentCanInterface::portComboEditingFinished, Qt::UniqueConnection);
    // For a "kelvatro" interface neither property is bound or requested, and processIn likewise
    // ignores its Baudrate messages.
    if (panelUserData() != QLatin1String("kelvatro")) {
        registerComboBox(QStringLiteral("Port"), ui->comboBoxCOM, true);
        // The bit rate is bound here rather than by the base: the module may
        // hold the rate in any of its written forms, and the box must show
        // that rate without writing another form back.
        connect(ui->comboBoxBaud, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &ZorContentCanInterface::bitRateChosen, Qt::UniqueConnection);
        // The answer reaches showBitRate through processIn.
        sendGuiMsg(ZorMessage(KM_GETPROPERTY, KS_REQUEST, QStringLiteral("Baudrate")));
    } else {
        ui->labelCOM->hide();
        ui->comboBoxCOM->hide();
        ui->labelBaud->hide();
        ui->comboBoxBaud->hide();
    }
    connect(ui->pushButtonStart, &QAbstractButton::clicked, this,
            &ZorContentCanInterface::switchOnOff, Qt::UniqueConnection);
    connect(ui->pushButtonStop, &QAbstractButton::clicked, this,
            &ZorContentCanInterface::switchOff, Qt::UniqueConnection);
    return bound;
}

int ZorContentCanInterface::bitRateEntry(const QComboBox *box, const QString &rateText)
{
    const QString text = rateText.trimmed();
    // Example with the default list: "500K" matches index 5 as text. "500k" misses the
    // case-sensitive search but parses to the same number as "500K", so it also gives 5. "SCAN"
    // gives the index of "(Scan)".
    int found = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0)
        return found;
    if (text.contains(QLatin1String("scan"), Qt::CaseInsensitive))
        return box->findText(QStringLiteral("(Scan)"));
    bool ok = false;
    const quint32 rate = ZorBabelFish::fromSuffixedStrToNumber(text, &ok);
    if (!ok)
        return -1;
    for (int i = 0; i < box->count(); ++i) {
        bool entryOk = false;
        // Entries that do not parse, such as "(Scan)", are skipped even if the returned number
        // happens to equal the rate.
        if (ZorBabelFish::fromSuffixedStrToNumber(box->itemText(i), &entryOk) == rate && entryOk)
            return i;
    }
    return -1;
}

void ZorContentCanInterface::showBitRate(const QString &rateText)
{
    QComboBox *box = ui->comboBoxBaud;
    const QString text = rateText.trimmed();
    int entry = bitRateEntry(box, text);
    // Example: "400K" is missing and parses, so it is inserted before "500K" at index 5. "fast"
    // does not parse, so the loop stops at "(Scan)" and the text goes in at index 8. If every
    // entry parsed and none were larger, the text would be appended at count().
    if (entry < 0 && !text.isEmpty()) {
        // A rate the list lacks goes in at its place by value, before
        // "(Scan)"; a text that is no rate at all goes just before "(Scan)".
        bool ok = false;
        const quint32 rate = ZorBabelFish::fromSuffixedStrToNumber(text, &ok);
        entry = box->count();
        for (int i = 0; i < box->count(); ++i) {
            bool entryOk = false;
            const quint32 entryRate = ZorBabelFish::fromSuffixedStrToNumber(box->itemText(i), &entryOk);
            if (!entryOk || (ok && entryRate > rate)) {
                entry = i;
                break;
            }
        }
        // Inserting may move the current index and emit currentIndexChanged; the flag keeps
        // bitRateChosen from sending the rate back.
        m_showingRate = true;
        box->insertItem(entry, text);
        m_showingRate = false;
    }
    // Selecting the entry that is already current is skipped, so an unchanged rate emits no
    // signal.
    if (entry < 0 || entry == box->currentIndex())
        return;
    m_showingRate = true;
    box->setCurrentIndex(entry);
    m_showingRate = false;
}

void ZorContentCanInterface::bitRateChosen()
{
    // Signals raised by showBitRate, or raised before the panel is bound, send nothing. A user's
    // choice sends the entry's text as shown, such as "Baudrate=250K".
    if (m_showingRate || !isBound())
        return;
    sendGuiMsg(ZorMessage(KM_SETPROPERTY, KS_REQUEST,
                          QStringLiteral("Baudrate=") + ui->comboBoxBaud->currentText()));
}

void ZorContentCanInterface::processIn(const ZorMessage &msg)
{
    // Any non-request property message about Baudrate, answer or info, updates the box. The value
    // is everything after the first "=", so "Baudrate=500K" shows "500K"; other property names are
    // dropped here.
    if ((msg.msgType() == KM_GETPROPERTY || msg.msgType() == KM_SETPROPERTY)
        && msg.msgState() != KS_REQUEST && panelUserData() != QLatin1String("kelvatro")) {
        const QString data = msg.data().toString();
        if (data.section(QLatin1Char('='), 0, 0) == QLatin1String("Baudrate"))
            showBitRate(data.section(QLatin1Char('='), 1));
        return;
    }
    // Status, info texts and traffic reports count only as info or answer.
    if (msg.msgState() != KS_INFO && msg.msgState() != KS_ANSWER)
        return;
    switch (msg.msgType()) {
    case KM_STATUS:
        setState(msg.data().toInt());
        break;
    case KM_INFOTEXT:
        appendLogText(ui->plainTextEditStatus, msg.data().toString(), true);
        break;
    case KM_COMM_STATUS:
        setLEDs(msg.data().toInt());
        break;
    default:
        break;
    }
}

QString ZorContentCanInterface::stateText(int status)
{
    // The checks run in order: 1010 gives "Scanning", 1500 gives "Warning", and 2000 and above
    // give "Error".
    if (status == 0)
        return tr("Start Interface");
    if (status < 1000)
        return tr("Running");
    if (status == 1000)
        return tr("Init");
    if (status == 1010)
        return tr("Scanning");
    if (status == 1011)
        return tr("Updating");
    if (status < 2000)
        return tr("Warning");
    return tr("Error");
}

QColor ZorContentCanInterface::stateColour(int status)
{
    // Same bands as stateText: 1000 to 1999, Init and Scanning included, are yellow.
    if (status == 0)
        return QColor(Qt::lightGray);
    if (status < 1000)
        return QColor(QStringLiteral("#5EBE37"));
    if (status < 2000)
        return QColor(QStringLiteral("#FEE600"));
    return QColor(QStringLiteral("#FF6052"));
}

void ZorContentCanInterface::setState(int status)
{
    if (!noteStatus(status))
        return;
    QPushButton *button = ui->pushButtonStart;
    QPalette palette = button->palette();
    // The brush is set for every colour group, so the colour shows whether or not the window is
    // active.
    palette.setBrush(QPalette::All, QPalette::Button, QBrush(stateColour(status), Qt::SolidPattern));
    button->setText(stateText(status));
    button->setPalette(palette);
    // toggled (not clicked) follows: the locks follow the module, and
    // nothing is sent.
    button->setChecked(status != 0);
}

void ZorContentCanInterface::setLEDs(int flags)
{
    // A report equal to the last one leaves the running timer alone, so a steady stream of the
    // same flags lets the lamps go dark LampMs after the first of them.
    if (flags == m_lampFlags)
        return;
    m_lampFlags = flags;
    // Only set bits light their lamp, and a lamp lit by an earlier report stays lit until
    // resetLEDs clears all three. Example: 0x05 lights TX and ERR.
    if (flags & LampTx)
        ui->labelTx->setStyleSheet(QStringLiteral("background-color: lemonchiffon;"));
    if (flags & LampRx)
        ui->labelRx->setStyleSheet(QStringLiteral("background-color: lightskyblue;"));
    if (flags & LampErr)
        ui->labelErr->setStyleSheet(QStringLiteral("background-color: tomato;"));
    // start() on a running timer restarts it, so the lamps go dark LampMs after the latest changed
    // report.
    m_lampTimer->start();
}

void ZorContentCanInterface::resetLEDs()
{
    ui->labelTx->setStyleSheet(QString());
    ui->labelRx->setStyleSheet(QString());
    ui->labelErr->setStyleSheet(QString());
    // Clearing the stored flags lets the next report light the lamps again, even one equal to the
    // last.
    m_lampFlags = 0;
}

void ZorContentCanInterface::switchOnOff(bool on)
{
    // Connected to clicked, which carries the checked state after the user's click: checking sends
    // KM_COMM_OPEN, unchecking sends KM_COMM_CLOSE.
    sendGuiMsg(ZorMessage(on ? KM_COMM_OPEN : KM_COMM_CLOSE, KS_REQUEST, QString()));
}

void ZorContentCanInterface::switchOff()
{
    sendGuiMsg(ZorMessage(KM_COMM_CLOSE, KS_REQUEST, QString()));
}

void ZorContentCanInterface::portComboEditingFinished()
{
    QComboBox *box = ui->comboBoxCOM;
    const QString text = box->currentText().trimmed();
    // A cleared field falls back to entry 0, "(first found)".
    if (text.isEmpty()) {
        box->setCurrentIndex(0);
        return;
    }
    // Example: typing "can1" when only "CAN1" is listed finds nothing, so "can1" is added as a new
    // last entry and selected.
    int found = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found < 0) {
        box->addItem(text);
        found = box->count() - 1;
    }
    box->setCurrentIndex(found);
}
