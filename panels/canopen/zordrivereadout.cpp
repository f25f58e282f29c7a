/*
 * Fills and resets the labels and sliders that show a drive's actual velocity and position, and
 * applies "name=value" limit properties to the slider ranges. The caller passes the widgets in on
 * each call, and nothing is kept here between calls.
 */
#include "zordrivereadout.h"

#include <QLabel>
#include <QSlider>
#include <cmath>

void ZorDriveReadout::showActualValue(const ZorMessage &msg, QLabel *velocityLabel, QSlider *velocitySlider,
                                      QLabel *positionLabel, QSlider *positionSlider)
{
    switch (msg.msgType()) {
    case KM_GET_ACTUAL_VELOCITY:
        velocityLabel->setText(msg.data().toString());
        // A velocity that is no integer counts as 0. The slider keeps the value inside its own
        // range.
        velocitySlider->setValue(msg.data().toInt());
        break;
    case KM_GET_ACTUAL_POSITION: {
        const double position = msg.data().toDouble();
        // Three decimals on the label, e.g. 12.3456 shows as "12.346".
        positionLabel->setText(QString::number(position, 'f', 3));
        // The cast never sees a number an int cannot hold.
        const double clamped =
            qBound(double(positionSlider->minimum()), std::trunc(position), double(positionSlider->maximum()));
        // trunc cuts toward zero (-2.7 gives -2) before the value is bounded to the slider's ends.
        positionSlider->setValue(std::isfinite(clamped) ? int(clamped) : 0);
        break;
    }
    default:
        break;
    }
}

void ZorDriveReadout::clearActualValues(QLabel *velocityLabel, QSlider *velocitySlider, QLabel *positionLabel,
                                        QSlider *positionSlider)
{
    velocityLabel->setText(QStringLiteral("#####"));
    velocitySlider->setValue(0);
    positionLabel->setText(QStringLiteral("###.###"));
    positionSlider->setValue(0);
}

bool ZorDriveReadout::takeProperty(const QString &text, QSlider *velocitySlider, QSlider *positionSlider,
                                   QString &nodeId)
{
    // Only the first "=" splits the text, so "A=b=c" has the value "b=c".
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq < 0)
        return false;
    const QString name = text.left(eq);
    const QString value = text.mid(eq + 1);
    // The node id is handed back as it stands, without trimming.
    if (name == QLatin1String("NodeId")) {
        nodeId = value;
        return true;
    }
    // " 500 " gives 500, and "abc" gives 0.
    const int number = value.trimmed().toInt();
    if (name == QLatin1String("TargetVelocityMin"))
        velocitySlider->setMinimum(number);
    else if (name == QLatin1String("TargetVelocityMax"))
        velocitySlider->setMaximum(number);
    else if (name == QLatin1String("TargetPositionMin"))
        positionSlider->setMinimum(number);
    else if (name == QLatin1String("TargetPositionMax"))
        positionSlider->setMaximum(number);
    // Limit properties and unknown names both return false.
    return false;
}
