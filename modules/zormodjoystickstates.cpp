/*
 * Runs a joystick module as three states. Root resets the axis and button properties to rest and
 * hands over to Idle, and Idle waits for a start. Running polls the shared reader every
 * UpdateInterval ms and copies each sample into the properties. Starts and stops come from the
 * master through ZorModStartStop. After a failed read, Running shows the error once and leaves
 * rest values until a read succeeds.
 */
#include "zormodjoystickstates.h"

#include "zorjoystickreader.h"
#include "zormodjoystick.h"
#include "zormodstartstop.h"
#include "zormodule.h"

namespace JoystickInterfaceStates {

namespace {

const QString Axes[] = {QStringLiteral("xpos"), QStringLiteral("ypos"), QStringLiteral("zpos")};
const QString Buttons[] = {QStringLiteral("Button1Pressed"), QStringLiteral("Button2Pressed")};
// Rest value of every axis, written on entry, on leaving Running and after a failed read.
const QString RestAxis = QStringLiteral("32767");
const int ReaderWaitMs = 2000;

} // namespace

// --- Root --------------------------------------------------------------------------

void Root::cycle()
{
    setRestValues();
    requestTransition<Idle>();
}

void Root::setRestValues()
{
    for (const QString &axis : Axes)
        setProperty(axis, RestAxis);
    for (const QString &button : Buttons)
        setProperty(button, QStringLiteral("0"));
}

void Root::setSample(const ZorJoystickSample &sample)
{
    setProperty(Axes[0], QString::number(sample.x));
    setProperty(Axes[1], QString::number(sample.y));
    setProperty(Axes[2], QString::number(sample.z));
    // Bit 0 of the mask is button 1 and bit 1 is button 2; mask 3 sets both to "1".
    setProperty(Buttons[0], (sample.buttons & 1u) ? QStringLiteral("1") : QStringLiteral("0"));
    setProperty(Buttons[1], (sample.buttons & 2u) ? QStringLiteral("1") : QStringLiteral("0"));
}

bool Root::isStart(const ZorMessage &message)
{
    return message.isRequest() && (message.msgType() == KM_START || message.msgType() == KM_COMM_OPEN);
}

bool Root::isStop(const ZorMessage &message)
{
    return message.isRequest() && (message.msgType() == KM_STOP || message.msgType() == KM_COMM_CLOSE);
}

QString Root::failureText(int result)
{
    switch (result) {
    case ZorJoystickReader::NoDriver:
        return tr("No driver");
    case ZorJoystickReader::InvalidParameters:
        return tr("Invalid joyGetPos() parameters");
    case ZorJoystickReader::CannotCapture:
        return tr("Could not capture input");
    case ZorJoystickReader::Unplugged:
        return tr("Not plugged in");
    default:
        return tr("Unexpected error");
    }
}

// --- Idle --------------------------------------------------------------------------

void Idle::entry()
{
    setStatus(0);
    setStatusText(tr("Idle"));
    setReadOnlyProperties(QStringLiteral("xpos,ypos,zpos,Button1Pressed,Button2Pressed"));
}

void Idle::cycle()
{
    // A stop while idle is only answered.
    ZorModStartStop::Request request;
    // Each take handles one message; the loop goes on while they are stops, so a start queued
    // behind them is still seen.
    while ((request = ZorModStartStop::take(*this, isStart, isStop)) == ZorModStartStop::Stop) {
    }
    if (request == ZorModStartStop::Start)
        requestTransition<Running>();
}

// --- Running -----------------------------------------------------------------------

void Running::entry()
{
    setStatus(1);
    setStatusText(tr("Running"));
    setReadOnlyProperties(QStringLiteral("xpos,ypos,zpos,Button1Pressed,Button2Pressed,JoystickID [1|2]"));
    Root::Box &b = Root::box();
    // Only the text "2" selects controller index 1; anything else reads index 0.
    b.secondController = property(ZorModJoystick::JoystickId).trimmed() == QLatin1String("2");
    // A non-numeric interval gives 0, so a poll follows almost every cycle.
    b.interval = property(ZorModJoystick::UpdateInterval).trimmed().toInt();
    b.clock.start();
}

void Running::exit()
{
    setRestValues();
}

void Running::cycle()
{
    // A start while running is only answered.
    ZorModStartStop::Request request;
    while ((request = ZorModStartStop::take(*this, isStart, isStop)) == ZorModStartStop::Start) {
    }
    if (request == ZorModStartStop::Stop) {
        requestTransition<Idle>();
        return;
    }
    Root::Box &b = Root::box();
    // Polls wait for the reader to know the controllers (a moment after the
    // first start); a reader whose listener never reports is polled anyway
    // after a while, so that the module says what it finds.
    if (!ZorJoystickReader::instance()->isReady() && b.clock.elapsed() < ReaderWaitMs)
        return;
    // The clock restarts after each poll, so while the reader is not ready the check above holds
    // polls to about one every 2 s.
    if (b.clock.elapsed() > b.interval) {
        poll();
        b.clock.restart();
    }
}

void Running::poll()
{
    ZorJoystickSample sample;
    const int result = ZorJoystickReader::instance()->read(Root::box().secondController ? 1 : 0, sample);
    if (result == ZorJoystickReader::Ok) {
        setSample(sample);
        // Status and text change only when needed, so the first good read after an error restores
        // "Running".
        if (status() != 1) {
            setStatus(1);
            setStatusText(tr("Running"));
        }
        return;
    }
    // Only the first failure sets the status; later failures keep the reason already shown.
    if (status() != 2000) {
        setStatus(2000);
        setStatusText(tr("Error: ") + failureText(result));
        setRestValues();
    }
}

} // namespace JoystickInterfaceStates
