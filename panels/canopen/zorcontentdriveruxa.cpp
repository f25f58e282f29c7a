/*
 * Fills the drive status panel from the messages it receives. The constructor sets status 0 so the
 * widgets start in the stopped look. Binding the panel asks once for the node id, and the answer
 * comes back through processIn and takeProperty. Each message goes first to the actual-value
 * readout, then to status and info-text handling, then to property handling and the actuals
 * tracker.
 */
#include "zorcontentdriveruxa.h"
#include "ui_zorcontentdriveruxa.h"

#include "zordrivereadout.h"

ZorContentDriveRuxa::ZorContentDriveRuxa(QWidget *parent)
    : ZorPanel(parent)
    , ui(new Ui::ZorContentDriveRuxaClass)
{
    ui->setupUi(this);
    // lastStatus starts at -1, so this first call is not skipped and clears the actual values.
    setState(0);
}

ZorContentDriveRuxa::~ZorContentDriveRuxa()
{
    savePanelState();
    delete ui;
}

bool ZorContentDriveRuxa::setupZorPanel(const QPersistentModelIndex &index, ZorAbstractDomModel *model)
{
    const bool bound = ZorPanel::setupZorPanel(index, model);
    // The answer is handled in processIn like any other property message.
    sendGuiMsg(ZorMessage(KM_GETPROPERTY, KS_REQUEST, QStringLiteral("NodeId")));
    return bound;
}

void ZorContentDriveRuxa::setState(int status)
{
    // A repeated status leaves the styles alone and does not clear the values again.
    if (status == lastStatus)
        return;
    lastStatus = status;
    ui->lineEditDriveStatus->setStyleSheet(statusStyleSheet(status));
    ui->lineEditNodeId->setStyleSheet(QStringLiteral("color:black"));
    // Actual values mean something while the drive runs or is busy: a
    // stopped drive's are cleared, a failed one's last ones are greyed.
    ui->groupBoxActual->setEnabled(status >= 1 && status <= 1999);
    if (status == 0)
        ZorDriveReadout::clearActualValues(ui->labelActualVelocityValue, ui->horizontalSliderActualVelocity,
                                           ui->labelActualPositionValue, ui->horizontalSliderActualPosition);
}

void ZorContentDriveRuxa::processIn(const ZorMessage &msg)
{
    const int type = msg.msgType();
    if (msg.msgState() == KS_INFO || msg.msgState() == KS_ANSWER) {
        ZorDriveReadout::showActualValue(msg, ui->labelActualVelocityValue, ui->horizontalSliderActualVelocity,
                                         ui->labelActualPositionValue, ui->horizontalSliderActualPosition);
        switch (type) {
        case KM_STATUS:
            setState(msg.data().toInt());
            break;
        case KM_INFOTEXT: {
            const QString text = msg.data().toString();
            // Empty texts and emergency texts leave the field and the history unchanged.
            if (text.isEmpty() || text.contains(QLatin1String("Emergency")))
                break;
            ui->lineEditDriveStatus->setText(text);
            // A text longer than the field shows its beginning, and whole
            // as the field's tip.
            ui->lineEditDriveStatus->setCursorPosition(0);
            ui->lineEditDriveStatus->setToolTip(text);
            appendLogText(ui->plainTextStatus, text, true);
            break;
        }
        default:
            break;
        }
    }
    if (type == KM_GETPROPERTY || type == KM_SETPROPERTY)
        takeProperty(msg.data().toString());
    // Labels and note are redrawn only when take accepts the message.
    if (actuals.take(msg))
        actuals.show(ui->labelActualVelocityValue, ui->labelActualPositionValue, ui->labelActualValuesNote);
}

void ZorContentDriveRuxa::takeProperty(const QString &text)
{
    QString nodeId;
    // The field is written only when the readout yields a node id that differs from the one shown.
    if (ZorDriveReadout::takeProperty(text, ui->horizontalSliderActualVelocity, ui->horizontalSliderActualPosition,
                                      nodeId)
        && ui->lineEditNodeId->text() != nodeId)
        ui->lineEditNodeId->setText(nodeId);
}
