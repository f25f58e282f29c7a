/*
 * Runs an XY positioning panel. On setup it asks the module for its targets and limits, then turns
 * the module's "name=value" property reports into labels, a target cross and an actual-position
 * marker on a 0..100 scene. New targets go back as set-property requests "TargetX=…" and
 * "TargetY=…". processIn matches status, info texts and poll reports against the assigned X and Y
 * drive labels, and the interface's status switches the cross and jog buttons. Cross drags and
 * jogs both pass through setTarget. Command keys only stage a sequence number, which a single-shot
 * timer plays 500 ms after the last key.
 */
#include "zorcontentxypos.h"
#include "ui_zorcontentxypos.h"

#include "zorobjeditmodel.h"
#include "zorstopkey.h"
#include "zortargetcross.h"

#include <QDebug>
#include <QGraphicsEllipseItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QShortcut>
#include <QTimer>
#include <QtMath>

namespace {

// prepareCommand restarts the timer with this delay, so command keys pressed closer together than
// this only replace the prepared sequence.
const int CommandDelayMs = 500;
// releaseCommand resets the power bar to PowerStart; each Space or asterisk raises it by
// PowerStep.
const int PowerStart = 10;
const int PowerStep = 10;
// A jog step is range * factor / 20. The factor starts at 0.1 (1/200 of the range) and grows by
// 1.3 per jog, capped at 1.0 (1/20).
const double FirstJogFactor = 0.1;
const double JogGrowth = 1.3;
// setTarget only sends an axis whose new target differs from the last one by more than this.
const double MinTargetChange = 0.05;

// Colours a drive's state field: 0 plain, any other value below 1000 green, 1000..1999 yellow,
// 2000 and above red.
QString xyStatusStyle(int status)
{
    if (status == 0)
        return QStringLiteral("color:black");
    if (status < 1000)
        return QStringLiteral("background-color: #5EBE37; color:black");
    if (status < 2000)
        return QStringLiteral("background-color: #FEE600; color:black");
    return QStringLiteral("background-color: #FF6052; color:black");
}

// A scene coordinate of the working area, 0 to 100.
double toScene(double value, int minimum, double range)
{
    // Example: minimum 0 and range 200 put a value of 50 at 25. Values outside the limits are
    // pinned to the edge at 0 or 100.
    return qBound(0.0, (value - minimum) * 100.0 / range, 100.0);
}

} // namespace

ZorContentXYPos::ZorContentXYPos(QWidget *parent)
    : ZorPanel(parent)
    , ui(new Ui::ZorContentXYPosClass)
    , m_commandTimer(new QTimer(this))
{
    ui->setupUi(this);
    buildScene();

    connect(ui->pushButtonStart, &QPushButton::toggled, ui->lineEditDriveX, &QWidget::setDisabled);
    connect(ui->pushButtonStart, &QPushButton::toggled, ui->lineEditDriveY, &QWidget::setDisabled);
    connect(ui->pushButtonStart, &QPushButton::toggled, ui->groupBoxControl, &QWidget::setEnabled);
    // toggled only fires on a change, so checking and then unchecking runs both connections once,
    // whatever the designer state was. This leaves the drive fields enabled and the control group
    // disabled.
    ui->pushButtonStart->setChecked(true);
    ui->pushButtonStart->setChecked(false);

    // A drag of the cross reports through newPosition; newTargetPosition converts the scene
    // position back to axis units.
    connect(m_cross, &ZorTargetCross::newPosition, this, &ZorContentXYPos::newTargetPosition);
    m_commandTimer->setSingleShot(true);
    m_commandTimer->setInterval(CommandDelayMs);
    connect(m_commandTimer, &QTimer::timeout, this, &ZorContentXYPos::releaseCommand);

    // Esc stops the positioning wherever the focus is (ZorStopKey); the
    // commands are cancelled with Del and Backspace.
    ZorStopKey::watch(this, [this] { return ui->pushButtonStart->isChecked(); },
                      [this] { on_pushButtonStop_clicked(); });
    // Each key animates a click on its button, so it runs the same slot as a mouse click and shows
    // the press.
    const QList<QPair<QKeySequence, QAbstractButton *>> keys = {
        {QKeySequence(Qt::Key_Enter), ui->toolButtonCmd1},     {QKeySequence(Qt::Key_Return), ui->toolButtonCmd1},
        {QKeySequence(Qt::Key_Space), ui->toolButtonParameter}, {QKeySequence(Qt::Key_Asterisk), ui->toolButtonParameter},
        {QKeySequence(Qt::Key_Plus), ui->toolButtonCmd2},       {QKeySequence(Qt::Key_Minus), ui->toolButtonCmd3},
        {QKeySequence(Qt::Key_Delete), ui->toolButtonCancel},   {QKeySequence(Qt::Key_Backspace), ui->toolButtonCancel}};
    for (const auto &key : keys) {
        auto *shortcut = new QShortcut(key.first, this);
        // The keys only fire while the focus is inside this panel.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QAbstractButton *button = key.second;
        connect(shortcut, &QShortcut::activated, button, [button] { button->animateClick(); });
    }
}

ZorContentXYPos::~ZorContentXYPos()
{
    // Runs while ui still exists, so the visibility and settings are saved from live widgets.
    savePanelState();
    delete ui;
}

void ZorContentXYPos::buildScene()
{
    // The scene rect reaches 15 units past 0..100 on each side, which leaves room for the axis
    // arrows and the X/Y labels.
    m_scene = new QGraphicsScene(QRectF(-15, -15, 130, 130), this);
    const QPen axisPen(Qt::black, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // The X axis runs along y = 0 with its arrowhead at 105. The Y axis runs along x = 0 and
    // points downward, because scene Y grows down.
    const QLineF axes[] = {{-5, 0, 105, 0}, {105, 0, 100, -5}, {105, 0, 100, 5},
                           {0, -5, 0, 105}, {0, 105, -5, 100}, {0, 105, 5, 100}};
    for (const QLineF &line : axes)
        m_scene->addLine(line, axisPen);
    m_scene->addSimpleText(QStringLiteral("X"))->setPos(100, 10);
    m_scene->addSimpleText(QStringLiteral("Y"))->setPos(10, 95);
    m_cross = new ZorTargetCross;
    m_scene->addItem(m_cross);
    // The circle is centred on its origin, so setPos puts its centre on the actual position.
    m_marker = m_scene->addEllipse(QRectF(-2.5, -2.5, 5, 5), QPen(Qt::black, 1.5), Qt::NoBrush);
    ui->graphicsView->setScene(m_scene);
    // Greys the marker and labels before any drive has reported.
    showActualsCurrency();
}

bool ZorContentXYPos::setupZorPanel(const QPersistentModelIndex &index, ZorAbstractDomModel *model)
{
    // The requests below are sent whatever the base binding returns.
    const bool bound = ZorPanel::setupZorPanel(index, model);
    registerLineEdit(QStringLiteral("DriveLabelX"), ui->lineEditDriveX);
    registerLineEdit(QStringLiteral("DriveLabelY"), ui->lineEditDriveY);
    send(KM_ASSIGN_SLAVES);
    // The module answers with property messages, which showProperty turns into labels, limits and
    // the cross position.
    for (const char *name : {"TargetX", "TargetY", "MinX", "MaxX", "MinY", "MaxY"})
        send(KM_GETPROPERTY, QString::fromLatin1(name));
    return bound;
}

// --- messages from the module --------------------------------------------------------

void ZorContentXYPos::processIn(const ZorMessage &msg)
{
    const int type = msg.msgType();
    const int state = msg.msgState();
    // A new positioning run resets the jog direction, so the next jog starts again with the
    // smallest step.
    if (type == KM_NEW_POSITION_RUN && state == KS_INFO)
        m_lastJogDirection = -1;
    const bool report = state == KS_INFO || state == KS_ANSWER;
    // Only infos and answers go on; the jog reset above applies to every state.
    if (!report)
        return;
    if (type == KM_LOGTEXT) {
        ui->labelMessage->setText(msg.data().toString());
        return;
    }
    const QString origin = msg.origin();
    // Only messages with a non-empty origin are compared, so an unassigned (empty) drive label
    // never matches one.
    if (!origin.isEmpty()) {
        const bool fromX = origin == m_driveLabelX;
        const bool fromY = origin == m_driveLabelY;
        // A drive's own reports of its polls say whether its position is
        // current (both axes may be one drive).
        const bool changedX = fromX && m_actualsX.take(msg);
        const bool changedY = fromY && m_actualsY.take(msg);
        if (changedX || changedY)
            showActualsCurrency();
        if ((fromX || fromY) && type == KM_STATUS) {
            if (fromX)
                showDriveStatus(msg.data().toInt(), true);
            if (fromY)
                showDriveStatus(msg.data().toInt(), false);
        } else if ((fromX || fromY) && type == KM_INFOTEXT) {
            const QString text = msg.data().toString();
            if (fromX) {
                qDebug().noquote() << QStringLiteral("X Drive Status =  %1").arg(text);
                ui->lineEditStateX->setText(text);
            }
            if (fromY) {
                qDebug().noquote() << QStringLiteral("Y Drive Status =  %1").arg(text);
                ui->lineEditStateY->setText(text);
            }
        } else if (origin == m_interfaceLabel && type == KM_STATUS) {
            const bool active = msg.data().toInt() == 1;
            if (active != m_cross->isActive())
                setControlsActive(active);
        }
    }
    if (type == KM_GETPROPERTY || type == KM_SETPROPERTY) {
        const QString data = msg.data().toString();
        // Splits at the first '=', so a value may itself contain '='. eq > 0 rejects an empty
        // name.
        const int eq = data.indexOf(QLatin1Char('='));
        if (eq > 0)
            showProperty(data.left(eq), data.mid(eq + 1));
    }
}

void ZorContentXYPos::setControlsActive(bool active)
{
    m_cross->setActive(active);
    for (QWidget *w : {ui->toolButtonUp, ui->toolButtonDown, ui->toolButtonLeft, ui->toolButtonRight})
        w->setEnabled(active);
}

QString ZorContentXYPos::messageLine() const
{
    return ui->labelMessage->text();
}

void ZorContentXYPos::showProperty(const QString &name, const QString &value)
{
    if (name == QLatin1String("DriveLabelX") || name == QLatin1String("DriveLabelY")) {
        const bool x = name.endsWith(QLatin1Char('X'));
        QString &label = x ? m_driveLabelX : m_driveLabelY;
        // Re-sending the same label keeps the shown state, status and actuals.
        if (label == value)
            return;
        // Another drive (or none): nothing of the one before stays shown.
        label = value;
        QLineEdit *state = x ? ui->lineEditStateX : ui->lineEditStateY;
        state->clear();
        state->setStyleSheet(QString());
        (x ? m_lastStatusX : m_lastStatusY) = -1;
        (x ? m_actualsX : m_actualsY) = ZorDriveActuals();
        showActualsCurrency();
    } else if (name == QLatin1String("InterfaceLabel")) {
        m_interfaceLabel = value;
    } else if (name == QLatin1String("ActualX") || name == QLatin1String("ActualY")) {
        const bool x = name.endsWith(QLatin1Char('X'));
        (x ? ui->labelActualX : ui->labelActualY)->setText((x ? QStringLiteral("X = %1") : QStringLiteral("Y = %1")).arg(value));
        (x ? m_actualX : m_actualY) = value.toDouble();
        (x ? m_actualShownX : m_actualShownY) = true;
        // Only the marker moves. The flag makes actualNote explain why an axis is not current
        // instead of leaving it plain.
        updateGraphics(true, false);
        showActualsCurrency();
    } else if (name == QLatin1String("TargetX") || name == QLatin1String("TargetY")) {
        const bool x = name.endsWith(QLatin1Char('X'));
        (x ? ui->labelTargetX : ui->labelTargetY)->setText((x ? QStringLiteral("X = %1") : QStringLiteral("Y = %1")).arg(value));
        (x ? m_targetX : m_targetY) = value.toDouble();
        updateGraphics(false, true);
    } else if (name == QLatin1String("MinX") || name == QLatin1String("MaxX") || name == QLatin1String("MinY")
               || name == QLatin1String("MaxY")) {
        // Limits are cut toward zero to whole numbers: "12.7" gives 12 and "-3.5" gives -3.
        const int whole = int(value.toDouble());
        if (name == QLatin1String("MinX"))
            m_minX = whole;
        else if (name == QLatin1String("MaxX"))
            m_maxX = whole;
        else if (name == QLatin1String("MinY"))
            m_minY = whole;
        else
            m_maxY = whole;
        ui->labelMaxX->setText(QStringLiteral("min=%1 / max=%2").arg(m_minX).arg(m_maxX));
        ui->labelMaxY->setText(QStringLiteral("min=%1 / max=%2").arg(m_minY).arg(m_maxY));
        // Both items move, because the scaling of the whole scene changed.
        updateGraphics(true, true);
    } else if (name.contains(QLatin1String("SendSeqName"))) {
        // The sequence is the last character: "SendSeqName1" gives 1. An ending that is not a
        // digit gives 0 but does not end in '0', so no button changes.
        const int sequence = name.right(1).toInt();
        // Example: a 13-character name shows its first 10 characters followed by "...".
        const QString shown = value.size() > 10 ? value.left(10) + QStringLiteral("...") : value;
        // The button shows the name cut short; its tool tip the whole name.
        const auto label = [&](QToolButton *button, const QString &key) {
            button->setText(QStringLiteral("%1 : %2").arg(key, shown));
            button->setToolTip(QStringLiteral("%1 : %2").arg(key, value));
        };
        if (name.endsWith(QLatin1Char('0')))
            label(ui->toolButtonCmd1, QStringLiteral("[Enter]"));
        else if (sequence == 1)
            label(ui->toolButtonCmd2, QStringLiteral("[+]"));
        else if (sequence == 2)
            label(ui->toolButtonCmd3, QStringLiteral("[-]"));
    }
}

bool ZorContentXYPos::isActualCurrent(bool axisX) const
{
    return (axisX ? m_actualsX : m_actualsY).state() == ZorDriveActuals::Current;
}

QString ZorContentXYPos::actualNote(bool axisX) const
{
    // An axis that is current, or whose position was never shown, has no note.
    if (isActualCurrent(axisX) || !(axisX ? m_actualShownX : m_actualShownY))
        return QString();
    const QString note = (axisX ? m_actualsX : m_actualsY).note();
    if (!note.isEmpty())
        return note;
    const QString drive = axisX ? m_driveLabelX : m_driveLabelY;
    // This fallback is used when the actuals carry no note of their own.
    return drive.isEmpty() ? tr("Not read: no drive is assigned") : tr("Not read: %1 does not run").arg(drive);
}

void ZorContentXYPos::showActualsCurrency()
{
    // Greyed unless the drive's node answered the polls that read it.
    const QString grey = QStringLiteral("color: %1").arg(ZorObjEditModel::NotCurrentColour.name());
    QStringList notes;
    for (bool x : {true, false}) {
        QLabel *label = x ? ui->labelActualX : ui->labelActualY;
        const QString note = actualNote(x);
        label->setStyleSheet(note.isEmpty() ? QString() : grey);
        label->setToolTip(note);
        if (!note.isEmpty())
            notes << (x ? tr("Actual X: %1") : tr("Actual Y: %1")).arg(note);
    }
    ui->labelActualNote->setText(notes.join(QLatin1Char('\n')));
    ui->labelActualNote->setVisible(!notes.isEmpty());
    // The marker is black only when neither axis has a note.
    const bool current = notes.isEmpty();
    m_marker->setPen(QPen(current ? QColor(Qt::black) : ZorObjEditModel::NotCurrentColour, 1.5));
}

void ZorContentXYPos::showDriveStatus(int status, bool axisX)
{
    int &last = axisX ? m_lastStatusX : m_lastStatusY;
    // The stylesheet is only set again when the status changes.
    if (status == last)
        return;
    last = status;
    (axisX ? ui->lineEditStateX : ui->lineEditStateY)->setStyleSheet(xyStatusStyle(status));
}

// --- drawing and targets ---------------------------------------------------------------

double ZorContentXYPos::rangeX() const
{
    // At least 1, so toScene never divides by zero, even with equal or reversed limits.
    return qMax(1.0, double(m_maxX - m_minX));
}

double ZorContentXYPos::rangeY() const
{
    return qMax(1.0, double(m_maxY - m_minY));
}

void ZorContentXYPos::updateGraphics(bool marker, bool cross)
{
    if (marker)
        m_marker->setPos(toScene(m_actualX, m_minX, rangeX()), toScene(m_actualY, m_minY, rangeY()));
    if (cross)
        m_cross->setPos(toScene(m_targetX, m_minX, rangeX()), toScene(m_targetY, m_minY, rangeY()));
}

void ZorContentXYPos::newTargetPosition()
{
    // The inverse of toScene. Example: with min 0 and max 200, scene x 25 gives 50.
    const QPointF p = m_cross->scenePos();
    setTarget(rangeX() * p.x() / 100.0 + m_minX, rangeY() * p.y() / 100.0 + m_minY);
}

void ZorContentXYPos::setTarget(double x, double y)
{
    // While the interface is inactive, drags and jogs send nothing.
    if (!m_cross->isActive())
        return;
    x = qMin(qMax(x, double(m_minX)), double(m_maxX));
    y = qMin(qMax(y, double(m_minY)), double(m_maxY));
    // The stored target changes at once, but the cross only moves when the module reports TargetX
    // back through showProperty.
    if (qAbs(x - m_targetX) > MinTargetChange) {
        m_targetX = x;
        send(KM_SETPROPERTY, QStringLiteral("TargetX=") + QString::number(x, 'f', 3));
    }
    if (qAbs(y - m_targetY) > MinTargetChange) {
        m_targetY = y;
        send(KM_SETPROPERTY, QStringLiteral("TargetY=") + QString::number(y, 'f', 3));
    }
}

void ZorContentXYPos::jog(int direction)
{
    // Up/Down (0/2) and Right/Left (1/3) differ by 2, so a reversal starts again at 0.1, while a
    // turn by 90 degrees keeps growing the factor. Example: with range 200 the steps are 1.0, 1.3,
    // 1.69, … and the tenth jog reaches the cap of 10.
    if (m_lastJogDirection == -1 || qAbs(m_lastJogDirection - direction) == 2)
        m_jogFactor = FirstJogFactor;
    else
        m_jogFactor = qMin(m_jogFactor * JogGrowth, 1.0);
    m_lastJogDirection = direction;
    // The step uses the raw limits, so a zero range gives zero steps and nothing is sent.
    const double stepX = (m_maxX - m_minX) * m_jogFactor / 20.0;
    const double stepY = (m_maxY - m_minY) * m_jogFactor / 20.0;
    const double dx = direction == Right ? stepX : direction == Left ? -stepX : 0.0;
    // Up lowers Y, because scene Y grows downward.
    const double dy = direction == Up ? -stepY : direction == Down ? stepY : 0.0;
    if (dx != 0.0 || dy != 0.0)
        setTarget(m_targetX + dx, m_targetY + dy);
}

void ZorContentXYPos::on_toolButtonUp_clicked() { jog(Up); }
void ZorContentXYPos::on_toolButtonRight_clicked() { jog(Right); }
void ZorContentXYPos::on_toolButtonDown_clicked() { jog(Down); }
void ZorContentXYPos::on_toolButtonLeft_clicked() { jog(Left); }

// --- start, stop and send sequences ------------------------------------------------------

void ZorContentXYPos::on_pushButtonStart_clicked(bool checked)
{
    if (checked) {
        // The drives start as the fields name them: a drive typed and not
        // entered is sent first (the module starts the drives it holds).
        if (!takeOpenEntries(tr("Start"), {QStringLiteral("DriveLabelX"), QStringLiteral("DriveLabelY")})) {
            // When takeOpenEntries refuses, the button is unchecked again and no start is sent.
            ui->pushButtonStart->setChecked(false);
            return;
        }
        send(KM_DRIVE_START);
    } else {
        // Unchecking stops a playing sequence first, then the drives.
        send(KM_PLAYERCMD_STOP);
        send(KM_DRIVE_STOP);
    }
}

void ZorContentXYPos::on_pushButtonStop_clicked()
{
    // setChecked does not emit clicked, so the stop is sent by calling the slot directly. toggled
    // still disables the controls.
    ui->pushButtonStart->setChecked(false);
    on_pushButtonStart_clicked(false);
}

void ZorContentXYPos::on_toolButtonCmd1_clicked() { prepareCommand(0); }
void ZorContentXYPos::on_toolButtonCmd2_clicked() { prepareCommand(1); }
void ZorContentXYPos::on_toolButtonCmd3_clicked() { prepareCommand(2); }
void ZorContentXYPos::on_toolButtonCancel_clicked() { prepareCommand(-1); }

void ZorContentXYPos::on_toolButtonParameter_clicked()
{
    QProgressBar *bar = ui->progressBarCmd1;
    if (bar->value() < bar->maximum())
        bar->setValue(bar->value() + PowerStep);
}

void ZorContentXYPos::prepareCommand(int command)
{
    // Each key within the delay replaces the prepared command and postpones the release. Cancel
    // prepares -1.
    m_commandTimer->stop();
    m_preparedCommand = command;
    m_commandTimer->start(CommandDelayMs);
}

void ZorContentXYPos::releaseCommand()
{
    // The player is always stopped first, so Cancel only stops it. Sequences 0..2 then play, e.g.
    // "1,parameter1=30". The bar is reset in every case.
    send(KM_PLAYERCMD_STOP);
    if (m_preparedCommand >= 0 && m_preparedCommand <= 2) {
        send(KM_PLAYERCMD_PLAY,
             QStringLiteral("%1,parameter1=%2").arg(m_preparedCommand).arg(ui->progressBarCmd1->value()));
        m_preparedCommand = -1;
    }
    ui->progressBarCmd1->setValue(PowerStart);
}

void ZorContentXYPos::send(int type, const QVariant &data)
{
    // sendGuiMsg stamps the origin "GUI".
    sendGuiMsg(ZorMessage(type, KS_REQUEST, data));
}
