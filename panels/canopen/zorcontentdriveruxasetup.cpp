/*
 * Lets the user run a positioning drive module. The user can start and stop it, switch velocity,
 * position and homing modes, set targets and their limits, and change the node id, the bit rate or
 * the factory settings. setupZorPanel binds the property fields by name. Before a command that
 * needs them, they pass through takeOpenEntries, and its refusal cancels the command. processIn
 * routes incoming messages: setState sets the status colours and mode buttons, and takeProperty
 * proposes the node id and interface rate. The actual values are tracked, and a note shows whether
 * the target velocity shown has been written to the drive.
 */
#include "zorcontentdriveruxasetup.h"
#include "ui_zorcontentdriveruxasetup.h"

#include "zoranswersince.h"
#include "zorbabelfish.h"
#include "zordrivereadout.h"
#include "zorobjeditmodel.h"
#include "zorquestionbox.h"
#include "zorstopkey.h"

#include <QApplication>
#include <QDoubleValidator>
#include <QFontMetrics>
#include <QIntValidator>
#include <QTimer>
#include <cmath>

namespace {

// Item texts that bitRateOf turns into numbers; index 3 ("125K") is the preselected rate.
const char *const BitRateItems[] = {"20K", "50K", "100K", "125K", "250K", "500K", "800K", "1M"};

// Properties that takeOpenEntries must accept before any homing run starts.
const QStringList HomingProperties = {"HomingOffset",       "HomingVelocitySeekSwitch", "HomingVelocitySeekZero",
                                      "HomingAcceleration", "HomingHomeSwitch",         "HomingLeftSwitch",
                                      "HomingRightSwitch"};

const QColor Running(QStringLiteral("#5EBE37"));
const QColor Busy(QStringLiteral("#FEE600"));
const QColor Failed(QStringLiteral("#FF6052"));

// Maps a status to its band: below 1000 green, 1000 to 1999 yellow, 2000 and above red; e.g. 1003
// gives Busy.
QColor bandColour(int status)
{
    if (status < 1000)
        return Running;
    return status < 2000 ? Busy : Failed;
}

void paintButton(QPushButton *button, const QPalette &base, const QColor &colour)
{
    // Copies the button's current palette so only the Button role changes, in all colour groups.
    QPalette palette = base;
    palette.setBrush(QPalette::All, QPalette::Button, colour);
    button->setPalette(palette);
}

// The real-number validator of a target field over a slider's range.
QDoubleValidator *rangeValidator(double min, double max, QObject *parent)
{
    // Three decimals, and standard notation so that exponent inputs such as 1e3 are refused.
    auto *validator = new QDoubleValidator(min, max, 3, parent);
    validator->setNotation(QDoubleValidator::StandardNotation);
    return validator;
}

} // namespace

ZorContentDriveRuxaSetup::ZorContentDriveRuxaSetup(QWidget *parent)
    : ZorPanel(parent)
    , ui(new Ui::ZorContentDriveRuxaSetupClass)
{
    ui->setupUi(this);

    // Single-shot and restarted on each slider move, so only the position after 500 ms of rest is
    // sent.
    setPosTimer = new QTimer(this);
    setPosTimer->setSingleShot(true);
    setPosTimer->setInterval(500);
    // animateClick does nothing on a disabled button, so nothing is sent while Set Position is
    // disabled.
    connect(setPosTimer, &QTimer::timeout, ui->pushButtonSetPos, [this] { ui->pushButtonSetPos->animateClick(); });

    // Enable chains: what a checked mode button makes usable.
    auto chain = [](QPushButton *button, const QList<QWidget *> &enabled, const QList<QWidget *> &disabled) {
        auto apply = [enabled, disabled](bool checked) {
            for (QWidget *w : enabled)
                w->setEnabled(checked);
            for (QWidget *w : disabled)
                w->setEnabled(!checked);
        };
        // With the button as context object, the connection ends when the button is destroyed.
        QObject::connect(button, &QPushButton::toggled, button, apply);
        // Applied once now so the widgets match the button's initial state before any toggle.
        apply(button->isChecked());
    };
    // While the drive is started, the node id box, its change group and reset are locked, and stop
    // and the mode starts become usable.
    chain(ui->pushButtonStart,
          {ui->pushButtonStop, ui->pushButtonVelocityModeStart, ui->pushButtonPositionModeStart,
           ui->pushButtonHomingModeStart},
          {ui->comboBoxId, ui->groupBoxNodeId, ui->groupBoxReset});
    chain(ui->pushButtonVelocityModeStart,
          {ui->pushButtonVelocityModeStop, ui->pushButtonSwing, ui->pushButtonTargetVelSet}, {});
    // While the demo swings, the slider is its own; "Set New Velocity
    // Values" comes back only as long as velocity mode is on.
    connect(ui->pushButtonSwing, &QPushButton::toggled, this, [this](bool checked) {
        ui->horizontalSliderTargetVelocity->setEnabled(!checked);
        ui->pushButtonTargetVelSet->setEnabled(!checked && ui->pushButtonVelocityModeStart->isChecked());
    });
    // Halt and Set Position are usable only while position mode is on.
    chain(ui->pushButtonPositionModeStart, {ui->pushButtonPositionModeStop, ui->pushButtonHalt, ui->pushButtonSetPos},
          {});
    chain(ui->pushButtonHomingModeStart, {ui->pushButtonHomingModeStop, ui->pushButtonHomingRun, ui->pushButtonHoming35},
          {});

    ui->tabWidget->setCurrentIndex(0);
    for (const char *item : BitRateItems)
        ui->comboBoxBaud->addItem(QLatin1String(item));
    ui->comboBoxBaud->setCurrentIndex(3);
    // Node ids 1 to 127 only.
    ui->lineEditNewId->setValidator(new QIntValidator(1, 127, ui->lineEditNewId));
    // textEdited and activated come of the user's keys and clicks only.
    connect(ui->lineEditNewId, &QLineEdit::textEdited, this, [this] { newIdTyped = true; });
    // Flags that a typed id or a picked rate is the user's, so takeProperty stops overwriting it
    // until the matching command is confirmed.
    connect(ui->comboBoxBaud, QOverload<int>::of(&QComboBox::activated), this, [this] { bitRatePicked = true; });
    for (int method = 1; method <= 30; ++method)
        ui->comboBoxHoming->addItem(QString::number(method));
    // Methods 1 to 30 are listed; index 16 preselects method 17.
    ui->comboBoxHoming->setCurrentIndex(16);
    // Wide enough for the mode and warning texts; longer ones are elided.
    const QFontMetrics metrics = ui->pushButtonStart->fontMetrics();
    // A fixed width keeps the button from resizing with its caption; setStartCaption elides to
    // this width less 16 pixels.
    ui->pushButtonStart->setFixedWidth(metrics.horizontalAdvance(QStringLiteral("Warning: Command Rejected")) + 24);
    // Reset to -1 so setState(0) is not skipped and paints the stopped look.
    lastStatus = -1;
    setState(0);
    swingStep = 0;
    swingTimer = new QTimer(this);
    connect(swingTimer, &QTimer::timeout, this, &ZorContentDriveRuxaSetup::updateSwing);

    // Each validator is parented to its field and goes with it.
    auto intRange = [](QLineEdit *edit, int min, int max) { edit->setValidator(new QIntValidator(min, max, edit)); };
    for (QLineEdit *e : {ui->lineEditTargetPosMin, ui->lineEditTargetPosMax, ui->lineEditTargetVelMin,
                         ui->lineEditTargetVelMax})
        intRange(e, -10000, 10000);
    for (QLineEdit *e : {ui->lineEditPosVel, ui->lineEditHomVelSwitch, ui->lineEditHomVelZero})
        intRange(e, 1, 10000);
    for (QLineEdit *e : {ui->lineEditVelAcc, ui->lineEditVelDec, ui->lineEditPosAcc, ui->lineEditPosDec,
                         ui->lineEditHomAcc})
        intRange(e, 1, 20000);
    for (QLineEdit *e : {ui->lineEditHomeSwitchInput, ui->lineEditLeftSwitchInput, ui->lineEditRightSwitchInput})
        intRange(e, 1, 9);
    // A fixed range until the target position slider reports its own through rangeChanged.
    ui->lineEditTargetPos->setValidator(rangeValidator(-2048, 2048, ui->lineEditTargetPos));
    ui->lineEditHomingOffset->setValidator(rangeValidator(-2048, 2048, ui->lineEditHomingOffset));

    // Esc stops the drive (the program's stop key; see ZorStopKey). The
    // window's stop stops every drive, this one among them.
    ZorStopKey::watch(this, [this] { return ui->pushButtonStop->isEnabled(); },
                      [this] { on_pushButtonStop_clicked(); }, ZorStopKey::WithinWindowStop);
}

ZorContentDriveRuxaSetup::~ZorContentDriveRuxaSetup()
{
    savePanelState();
    delete ui;
}

bool ZorContentDriveRuxaSetup::setupZorPanel(const QPersistentModelIndex &index, ZorAbstractDomModel *model)
{
    const bool bound = ZorPanel::setupZorPanel(index, model);
    registerComboBox(QStringLiteral("NodeId"), ui->comboBoxId, true);
    registerLineEdit(QStringLiteral("TargetVelocityMin"), ui->lineEditTargetVelMin, 0, true);
    registerLineEdit(QStringLiteral("TargetVelocityMax"), ui->lineEditTargetVelMax, 0, true);
    registerLineEdit(QStringLiteral("TargetVelocity"), ui->lineEditTargetVel, 0, false);
    registerSlider(QStringLiteral("TargetVelocity"), ui->horizontalSliderTargetVelocity, 0, true);
    registerLabel(QStringLiteral("TargetVelocity"), ui->labelTargetVelocityValue, 0);
    // Acceleration and Deceleration are registered twice: once for the velocity page and once for
    // the position page.
    registerLineEdit(QStringLiteral("Acceleration"), ui->lineEditVelAcc, 0, false);
    registerLineEdit(QStringLiteral("Deceleration"), ui->lineEditVelDec, 0, false);
    registerLineEdit(QStringLiteral("TargetPositionMin"), ui->lineEditTargetPosMin, 0, true);
    registerLineEdit(QStringLiteral("TargetPositionMax"), ui->lineEditTargetPosMax, 0, true);
    registerLineEdit(QStringLiteral("TargetPosition"), ui->lineEditTargetPos, 3, false);
    registerSlider(QStringLiteral("TargetPosition"), ui->horizontalSliderTargetPosition, 3, true);
    registerLabel(QStringLiteral("TargetPosition"), ui->labelActualSetPosValue, 3);
    registerLineEdit(QStringLiteral("PositionVelocity"), ui->lineEditPosVel, 0, false);
    registerLineEdit(QStringLiteral("Acceleration"), ui->lineEditPosAcc, 0, false);
    registerLineEdit(QStringLiteral("Deceleration"), ui->lineEditPosDec, 0, false);
    registerLineEdit(QStringLiteral("HomingOffset"), ui->lineEditHomingOffset, 0, false);
    registerLineEdit(QStringLiteral("HomingVelocitySeekSwitch"), ui->lineEditHomVelSwitch, 0, false);
    registerLineEdit(QStringLiteral("HomingVelocitySeekZero"), ui->lineEditHomVelZero, 0, false);
    registerLineEdit(QStringLiteral("HomingAcceleration"), ui->lineEditHomAcc, 0, false);
    registerLineEdit(QStringLiteral("HomingHomeSwitch"), ui->lineEditHomeSwitchInput, 0, false);
    registerLineEdit(QStringLiteral("HomingLeftSwitch"), ui->lineEditLeftSwitchInput, 0, false);
    registerLineEdit(QStringLiteral("HomingRightSwitch"), ui->lineEditRightSwitchInput, 0, false);
    // The first line of the answer is the module type; processIn removes tabs for drive_tamrix.
    send(KM_WHOAMI);
    // The rate the CAN interface runs at, asked through the module.
    send(KM_MASTER_OUT, QStringLiteral(":KM_GETPROPERTY:KS_REQUEST:Baudrate"));
    ui->accessPanel->attachToPanel(this);
    return bound;
}

quint32 ZorContentDriveRuxaSetup::bitRateOf(const QString &text)
{
    return ZorBabelFish::fromSuffixedStrToNumber(text);
}

// Every request from this panel goes as KS_REQUEST.
void ZorContentDriveRuxaSetup::send(int type, const QVariant &data)
{
    sendGuiMsg(ZorMessage(type, KS_REQUEST, data));
}

void ZorContentDriveRuxaSetup::commit(std::initializer_list<const char *> names)
{
    // Reports each name to propertyEdited in order; there is no result, so nothing here can cancel
    // the command that follows.
    for (const char *name : names)
        propertyEdited(QLatin1String(name));
}


bool ZorContentDriveRuxaSetup::confirm(const QString &title, const QString &text)
{
    return ZorQuestionBox::confirm(this, title, text);
}

void ZorContentDriveRuxaSetup::refuse(const QString &title, const QString &text)
{
    ZorQuestionBox::warn(this, title, text);
}

// ---- status and messages ----------------------------------------------------------

void ZorContentDriveRuxaSetup::setState(int status)
{
    // Skipped on repeats, so the checked states, captions and palettes are not redone for every
    // status.
    if (status == lastStatus)
        return;
    lastStatus = status;
    const QPalette base = ui->pushButtonStart->palette();
    const QColor grey(Qt::lightGray);

    // Status 0 is the stopped look: grey, unchecked and the caption reset; any other status checks
    // the button in its band colour.
    if (status == 0) {
        setStartCaption(tr("Start Drive"));
        paintButton(ui->pushButtonStart, base, grey);
        ui->pushButtonStart->setChecked(false);
    } else {
        // setChecked fires toggled, which runs the enable chain, but not clicked, so no start or
        // stop is sent.
        ui->pushButtonStart->setChecked(true);
        paintButton(ui->pushButtonStart, base, bandColour(status));
    }
    // Mode buttons are green below 1000 and yellow otherwise; a status of 2000 or more matches no
    // mode below, so none stays lit.
    const QColor modeColour = status < 1000 ? Running : Busy;
    struct Mode
    {
        QPushButton *button;
        int status;
        const char *text;
        QPushButton *alsoUnchecked;
    };
    // Each mode is on for its status or that number plus 1000: e.g. 1003 lights position mode in
    // yellow, and 3 lights it in green.
    const Mode modes[] = {
        {ui->pushButtonVelocityModeStart, 2, "Vel. Mode On", ui->pushButtonSwing},
        {ui->pushButtonPositionModeStart, 3, "Pos. Mode On", ui->pushButtonHalt},
        {ui->pushButtonHomingModeStart, 4, "Hom. Mode On", nullptr},
    };
    for (const Mode &m : modes) {
        if (status == m.status || status == m.status + 1000) {
            m.button->setText(tr(m.text));
            m.button->setChecked(true);
            paintButton(m.button, base, modeColour);
        } else {
            m.button->setText(tr("Enable"));
            paintButton(m.button, base, grey);
            m.button->setChecked(false);
            // Unchecking swing makes updateSwing return at once, so the demo stops changing the
            // target.
            if (m.alsoUnchecked)
                m.alsoUnchecked->setChecked(false);
        }
    }
    // Actual values are the drive's only while it runs or is busy: a
    // stopped drive's are cleared, a failed one's last ones are greyed, as
    // in the status panel.
    ui->groupBoxActual->setEnabled(status >= 1 && status <= 1999);
    if (status == 0)
        ZorDriveReadout::clearActualValues(ui->labelActualVelocityValue, ui->horizontalSliderActualVelocity,
                                           ui->labelActualPositionValue, ui->horizontalSliderActualPosition);
}

void ZorContentDriveRuxaSetup::processIn(const ZorMessage &msg)
{
    ui->accessPanel->msgIn(msg);
    const int type = msg.msgType();
    if (type == KM_WHOAMI) {
        // Only the first line of the answer counts.
        moduleType = msg.data().toString().section(QLatin1Char('\n'), 0, 0);
        // The count check keeps a repeated answer from removing tabs again; index 3 goes first so
        // that index 0 still names the first tab.
        if (moduleType == QLatin1String("drive_tamrix") && ui->tabWidget->count() == 4) {
            ui->tabWidget->removeTab(3);
            ui->tabWidget->removeTab(0);
        }
    }
    if (msg.msgState() == KS_INFO || msg.msgState() == KS_ANSWER) {
        ZorDriveReadout::showActualValue(msg, ui->labelActualVelocityValue, ui->horizontalSliderActualVelocity,
                                         ui->labelActualPositionValue, ui->horizontalSliderActualPosition);
        switch (type) {
        case KM_STATUS:
            setState(msg.data().toInt());
            break;
        case KM_INFOTEXT: {
            const QString text = msg.data().toString();
            if (!text.isEmpty())
                ui->labelStatus->setText(text);
            // The start button shows info texts only while the drive is started; when it is
            // stopped, it keeps "Start Drive".
            if (!text.isEmpty() && ui->pushButtonStart->isChecked())
                setStartCaption(text);
            break;
        }
        default:
            break;
        }
    }
    // An answer of 1 or 4 to a go-to-target request releases the halt toggle.
    if (type == KM_DRIVE_GO_TO_TARGET && msg.msgState() == KS_ANSWER) {
        const int what = msg.data().toInt();
        if (what == 1 || what == 4)
            ui->pushButtonHalt->setChecked(false);
    }
    if (type == KM_GETPROPERTY || type == KM_SETPROPERTY)
        takeProperty(msg.data().toString());
    if (actuals.take(msg))
        actuals.show(ui->labelActualVelocityValue, ui->labelActualPositionValue, ui->labelActualValuesNote);
    // Runs after actuals.take, so showTargetVelocityState sees the current answer state.
    if (type == KM_STATUS && (msg.msgState() == KS_INFO || msg.msgState() == KS_ANSWER))
        noteVelocityMode(msg.data().toInt());
    // Called for every message, so the note also follows changes in the actuals' answer state.
    showTargetVelocityState();
}

void ZorContentDriveRuxaSetup::noteVelocityMode(int status)
{
    // Velocity mode is status 2 or 1002: e.g. 1002 % 1000 is 2 and 1002 is below 2000, while 2002
    // is a failure and does not count.
    const bool running = status >= 1 && status < 2000 && status % 1000 == 2;
    // Only changes are recorded, so the end time stays the moment velocity mode first stopped.
    if (running == velocityModeRuns)
        return;
    velocityModeRuns = running;
    // Leaving velocity mode, the module sets the drive's target to 0.
    if (!running && velocityModeEnded.isNull())
        velocityModeEnded = QDateTime::currentDateTime();
    if (running)
        velocityModeEnded = QDateTime();
}

void ZorContentDriveRuxaSetup::showTargetVelocityState()
{
    // The set target velocity is the drive's only while velocity mode runs
    // (the module writes each change) and the node answers; otherwise it is
    // what the next start of velocity mode writes.
    QString note;
    if (!velocityModeRuns)
        note = velocityModeEnded.isValid()
            ? tr("Not written since %1: velocity mode ended, the drive's target velocity was set to 0")
                  .arg(ZorAnswerSince::dateTimeText(velocityModeEnded))
            : tr("Not written yet: written when velocity mode starts");
    else if (actuals.state() == ZorDriveActuals::NoAnswer)
        note = actuals.note();
    QLabel *label = ui->labelTargetVelocityValue;
    // The tooltip doubles as the last note shown, so the style is rewritten only when the note
    // changes.
    if (label->toolTip() == note)
        return;
    label->setToolTip(note);
    // An empty note drops the style sheet and restores the normal colour.
    label->setStyleSheet(note.isEmpty() ? QString()
                                        : QStringLiteral("color: %1").arg(ZorObjEditModel::NotCurrentColour.name()));
}

void ZorContentDriveRuxaSetup::setStartCaption(const QString &text)
{
    QPushButton *button = ui->pushButtonStart;
    // E.g. a button 200 pixels wide leaves 184 pixels for the text, and a longer text ends in an
    // ellipsis.
    const int room = button->width() - 16;
    const QString shown = button->fontMetrics().elidedText(text, Qt::ElideRight, room);
    button->setText(shown);
    // The whole text goes into the tooltip only when it was cut.
    button->setToolTip(shown == text ? QString() : text);
}

void ZorContentDriveRuxaSetup::takeProperty(const QString &text)
{
    // Property texts come as name=value; only the part before the first '=' is compared.
    if (text.section(QLatin1Char('='), 0, 0).trimmed() == QLatin1String("InterfaceBaudrate")) {
        // The interface's rate is proposed as the new one, unless the user
        // has picked one.
        if (bitRatePicked)
            return;
        // A rate of 0 selects no item; if several items match, the last one wins.
        const quint32 rate = bitRateOf(text.section(QLatin1Char('='), 1));
        for (int i = 0; i < ui->comboBoxBaud->count(); ++i) {
            if (rate && bitRateOf(ui->comboBoxBaud->itemText(i)) == rate)
                ui->comboBoxBaud->setCurrentIndex(i);
        }
        return;
    }
    QString nodeId;
    // The target sliders take the limit ranges here; their rangeChanged handlers pass them on to
    // the actual sliders and the validators.
    if (ZorDriveReadout::takeProperty(text, ui->horizontalSliderTargetVelocity, ui->horizontalSliderTargetPosition,
                                      nodeId)
        && nodeId != ui->lineEditActualId->text()) {
        ui->lineEditActualId->setText(nodeId);
        // The new-id box follows the drive's id until the user types one.
        if (!newIdTyped)
            ui->lineEditNewId->setText(nodeId);
    }
}

// ---- start, stop and modes ----------------------------------------------------------

void ZorContentDriveRuxaSetup::on_pushButtonStart_clicked(bool checked)
{
    // The drive starts at the node id the box shows, typed or not.
    if (checked && !takeOpenEntries(tr("Start Drive"), {"NodeId"})) {
        // Unchecked again, so the button does not show a start that was never sent.
        ui->pushButtonStart->setChecked(false);
        return;
    }
    // An unchecking click stops the drive without any entries being taken.
    send(checked ? KM_DRIVE_START : KM_DRIVE_STOP);
}

void ZorContentDriveRuxaSetup::on_pushButtonStop_clicked()
{
    send(KM_DRIVE_STOP);
}

void ZorContentDriveRuxaSetup::on_pushButtonVelocityModeStart_clicked(bool checked)
{
    // Velocity mode starts with what the fields show, or not at all; its
    // end is never held up by a text.
    if (!checked) {
        commit({"Deceleration", "Acceleration", "TargetVelocity"});
    } else if (!takeOpenEntries(tr("Velocity Mode"), {"Deceleration", "Acceleration", "TargetVelocity"})) {
        ui->pushButtonVelocityModeStart->setChecked(false);
        return;
    }
    // 3 starts velocity mode here, and 0 is sent to end every mode, as in the position and homing
    // handlers.
    send(KM_SET_PROFILE_MODE, checked ? 3 : 0);
}

void ZorContentDriveRuxaSetup::on_pushButtonVelocityModeStop_clicked()
{
    commit({"Deceleration", "Acceleration", "TargetVelocity"});
    send(KM_SET_PROFILE_MODE, 0);
}

void ZorContentDriveRuxaSetup::on_pushButtonTargetVelSet_clicked()
{
    // Only the entries are taken; no mode command follows.
    takeOpenEntries(tr("Set New Velocity Values"), {"Deceleration", "Acceleration", "TargetVelocity"});
}

void ZorContentDriveRuxaSetup::on_pushButtonSwing_clicked(bool checked)
{
    if (checked) {
        // Repeats every 250 ms until swing is unchecked.
        swingTimer->setSingleShot(false);
        swingTimer->start(250);
    } else {
        swingTimer->stop();
    }
}

void ZorContentDriveRuxaSetup::updateSwing()
{
    if (!ui->pushButtonSwing->isChecked())
        return;
    // 160 steps of 250 ms make one 40-second period; step 40 gives sin(pi/2) * 1500 = 1500, and
    // step 120 gives -1500.
    swingStep = (swingStep + 1) % 160;
    const int velocity = int(std::sin(swingStep / 80.0 * 3.14159265) * 1500);
    ui->horizontalSliderTargetVelocity->setValue(velocity);
    // Each step is sent at once through commit.
    commit({"TargetVelocity"});
}

void ZorContentDriveRuxaSetup::on_pushButtonPositionModeStart_clicked(bool checked)
{
    send(KM_SET_PROFILE_MODE, checked ? 1 : 0);
}

void ZorContentDriveRuxaSetup::on_pushButtonPositionModeStop_clicked()
{
    send(KM_SET_PROFILE_MODE, 0);
}

void ZorContentDriveRuxaSetup::on_pushButtonSetPos_clicked()
{
    // A refusal sends no go-to-target and leaves halt as it is.
    if (!takeOpenEntries(tr("Set Parameters & Run"), {"Deceleration", "Acceleration", "PositionVelocity", "TargetPosition"}))
        return;
    send(KM_DRIVE_GO_TO_TARGET, 1);
    // Released at once here, as well as by the answer handled in processIn.
    ui->pushButtonHalt->setChecked(false);
}

void ZorContentDriveRuxaSetup::on_pushButtonHalt_clicked(bool checked)
{
    // Checked sends 3 and unchecked sends 4; an answer of 4 also releases the toggle in processIn.
    send(KM_DRIVE_GO_TO_TARGET, checked ? 3 : 4);
}

void ZorContentDriveRuxaSetup::on_pushButtonHomingModeStart_clicked(bool checked)
{
    send(KM_SET_PROFILE_MODE, checked ? 6 : 0);
}

void ZorContentDriveRuxaSetup::on_pushButtonHomingModeStop_clicked()
{
    send(KM_SET_PROFILE_MODE, 0);
}

void ZorContentDriveRuxaSetup::on_pushButtonHoming35_clicked()
{
    startHoming(35);
}

void ZorContentDriveRuxaSetup::on_pushButtonHomingRun_clicked()
{
    bool ok = false;
    const int method = ui->comboBoxHoming->currentText().trimmed().toInt(&ok, 10);
    // A method text that is no number sends method 0.
    startHoming(ok ? method : 0);
}

void ZorContentDriveRuxaSetup::startHoming(int method)
{
    // All homing properties are taken, even for the fixed method 35.
    if (!takeOpenEntries(tr("Homing"), HomingProperties))
        return;
    send(KM_DRIVE_START_HOMING, method);
}

// ---- sliders ------------------------------------------------------------------------

void ZorContentDriveRuxaSetup::on_horizontalSliderTargetPosition_rangeChanged(int min, int max)
{
    // The typed target position and the actual-position slider follow the limits; e.g. limits -500
    // to 500 accept 499.5 and refuse 600.
    ui->lineEditTargetPos->setValidator(rangeValidator(min, max, ui->lineEditTargetPos));
    ui->horizontalSliderActualPosition->setRange(min, max);
}

void ZorContentDriveRuxaSetup::on_horizontalSliderTargetPosition_sliderMoved(int)
{
    // The drive goes to the new target once the slider rests for 500 ms
    // (the button only clicks while position mode is on).
    setPosTimer->stop();
    setPosTimer->start(500);
}

void ZorContentDriveRuxaSetup::on_horizontalSliderTargetVelocity_rangeChanged(int min, int max)
{
    // The typed target velocity and the actual-velocity slider follow the target slider's limits
    // in the same way.
    ui->lineEditTargetVel->setValidator(rangeValidator(min, max, ui->lineEditTargetVel));
    ui->horizontalSliderActualVelocity->setRange(min, max);
}

// ---- node id, bit rate and reset ----------------------------------------------------

void ZorContentDriveRuxaSetup::clampNewNodeId()
{
    // Bounded, never wrapped: the low byte of 300 would address node 44.
    // Negative numbers and texts that are no number become 1.
    const QString text = ui->lineEditNewId->text().trimmed();
    bool ok = false;
    // The signed parse is tried only when the unsigned one fails; e.g. "300" becomes 127.
    qint64 id = ZorBabelFish::stringToULong(text, &ok);
    if (!ok)
        id = ZorBabelFish::stringToLong(text, &ok);
    if (!ok)
        id = 1;
    ui->lineEditNewId->setText(QString::number(qBound<qint64>(1, id, 127)));
}

void ZorContentDriveRuxaSetup::on_pushButtonAssignNodeId_clicked()
{
    clampNewNodeId();
    // After clamping, the id is 1 to 127, so the mask leaves it unchanged.
    const int newId = ui->lineEditNewId->text().toInt() & 0xFF;
    if (confirm(tr("CANopen Configuration Change"),
                tr("Set ANY device in the CANopen network to Node ID = %1\nContinue and perform the operation?")
                    .arg(newId))) {
        // Clearing the flag lets the next node-id answer refill the box.
        newIdTyped = false;
        send(KM_DRIVE_NEW_ID, QStringLiteral("%1,0").arg(newId));
    }
}

void ZorContentDriveRuxaSetup::on_pushButtonChangeNodeId_clicked()
{
    clampNewNodeId();
    const int newId = ui->lineEditNewId->text().toInt() & 0xFF;
    // An empty or non-numeric actual id gives 0, which is refused below.
    const int actualId = ui->lineEditActualId->text().trimmed().toInt() & 0xFF;
    const QString title = tr("CANopen Configuration Change");
    if (actualId == 0) {
        refuse(title, tr("Please use 'Start Drive' to scan the actual Node ID first. Or use 'Assign Node ID'."));
        return;
    }
    if (actualId == newId) {
        refuse(title, tr("Please choose a different value for 'New Node ID' first"));
        return;
    }
    if (confirm(title, tr("Change from Node ID = %1 to Node ID = %2, using LSS command via serial number.\n"
                          "Continue and perform the operation?\n"
                          "NOTE: Not all CANopen drives support LSS via serial number. If this operation fails, "
                          "try 'Assign ID' instead!")
                           .arg(actualId)
                           .arg(newId))) {
        newIdTyped = false;
        send(KM_DRIVE_NEW_ID, QStringLiteral("%1,read").arg(newId));
    }
}

void ZorContentDriveRuxaSetup::on_pushButtonBaud_clicked()
{
    const QString shown = ui->comboBoxBaud->currentText();
    if (confirm(tr("CAN Configuration Change"),
                tr("Set the Baud Rate of all CAN slaves and the CAN Interface to %1\nContinue and perform the operation?")
                    .arg(shown))) {
        // From now on, the next InterfaceBaudrate answer may set the box again.
        bitRatePicked = false;
        // The shown item is sent as bitRateOf's number, not as its text.
        send(KM_DRIVE_NEW_COMM_PARAMETERS, QStringLiteral("%1,0").arg(bitRateOf(shown)));
    }
}

void ZorContentDriveRuxaSetup::on_pushButtonReset_clicked()
{
    // Nothing is sent unless the user confirms.
    if (confirm(tr("Restore Factory Settings"),
                tr("All drive parameters will be reset to the original factory settings!\nContinue and restore settings?")))
        send(KM_DRIVE_RESET, 2);
}
