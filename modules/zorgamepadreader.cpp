/*
 * Bridges Qt Gamepad, whose signals arrive in the application's thread, to readers on other
 * threads. startListener posts a single call into that thread to connect QGamepadManager's
 * signals. The handlers keep, under a mutex, the connected device ids in connection order and one
 * sample per device. read copies the sample of the first or second device.
 * ZorJoystickReader::instance returns the reader given to setInstance, else a static
 * ZorGamepadReader.
 */
#include "zorgamepadreader.h"

#include "zorqueuedcall.h"

#include <QCoreApplication>
#include <QGamepadManager>
#include <QtMath>

namespace {

// Lives in the main thread and hands Qt Gamepad's events to the reader.
void listenToGamepads(ZorGamepadReader *reader)
{
    QGamepadManager *manager = QGamepadManager::instance();
    // The manager is the context, so each handler runs in the manager's thread.
    QObject::connect(manager, &QGamepadManager::gamepadConnected, manager,
                     [reader](int id) { reader->connected(id); });
    QObject::connect(manager, &QGamepadManager::gamepadDisconnected, manager,
                     [reader](int id) { reader->disconnected(id); });
    QObject::connect(manager, &QGamepadManager::gamepadAxisEvent, manager,
                     [reader](int id, QGamepadManager::GamepadAxis axis, double value) {
                         reader->axisMoved(id, int(axis), value);
                     });
    QObject::connect(manager, &QGamepadManager::gamepadButtonPressEvent, manager,
                     [reader](int id, QGamepadManager::GamepadButton button, double) {
                         reader->buttonChanged(id, int(button), true);
                     });
    QObject::connect(manager, &QGamepadManager::gamepadButtonReleaseEvent, manager,
                     [reader](int id, QGamepadManager::GamepadButton button) {
                         reader->buttonChanged(id, int(button), false);
                     });
    // Pads present before the listener started raise no connect signal, so they are added here.
    for (int id : manager->connectedGamepads())
        reader->connected(id);
    // Marked ready only after the present pads are recorded.
    reader->listening();
}

} // namespace

quint16 ZorGamepadReader::axisPosition(double value)
{
    // Example: -1 gives 0, 0 gives 32767.5 floored to 32767, and 1 gives 65535; out-of-range
    // values are clamped first.
    const double position = (qBound(-1.0, value, 1.0) + 1.0) * 32767.5;
    // Rest (0) is 32767, as the classic service reports its centre.
    return quint16(qBound(0, qFloor(position), 65535));
}

void ZorGamepadReader::startListener()
{
    // exchange lets only the first caller post the listener, even when callers race.
    if (listenerStarted.exchange(true))
        return;
    QCoreApplication *app = QCoreApplication::instance();
    ZorQueuedCall::post(app, [this] { listenToGamepads(this); });
}

bool ZorGamepadReader::isReady()
{
    // No application means no listener; this reports ready so callers do not wait, and read then
    // returns NoDriver.
    if (!QCoreApplication::instance())
        return true;
    startListener();
    return listenerReady.load();
}

void ZorGamepadReader::listening()
{
    listenerReady.store(true);
}

int ZorGamepadReader::read(int index, ZorJoystickSample &sample)
{
    if (index < 0 || index > 1)
        return InvalidParameters;
    if (!QCoreApplication::instance())
        return NoDriver;
    startListener();
    std::lock_guard<std::mutex> lock(mutex);
    // Example: index 1 with one pad connected gives Unplugged.
    if (index >= devices.size())
        return Unplugged;
    sample = samples.value(devices.at(index));
    return Ok;
}

void ZorGamepadReader::connected(int deviceId)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!devices.contains(deviceId))
        devices.append(deviceId);
    // A device id that connects again starts from a fresh sample.
    samples.insert(deviceId, ZorJoystickSample());
}

void ZorGamepadReader::disconnected(int deviceId)
{
    std::lock_guard<std::mutex> lock(mutex);
    devices.removeAll(deviceId);
    samples.remove(deviceId);
}

void ZorGamepadReader::axisMoved(int deviceId, int axis, double value)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!samples.contains(deviceId))
        return;
    ZorJoystickSample &s = samples[deviceId];
    // Only left X, left Y and right X are kept; every other axis is ignored.
    switch (axis) {
    case QGamepadManager::AxisLeftX:
        s.x = axisPosition(value);
        break;
    case QGamepadManager::AxisLeftY:
        s.y = axisPosition(value);
        break;
    case QGamepadManager::AxisRightX:
        s.z = axisPosition(value);
        break;
    default:
        break;
    }
}

void ZorGamepadReader::buttonChanged(int deviceId, int button, bool pressed)
{
    int bit = -1;
    // Only A and B map, to bits 0 and 1.
    if (button == QGamepadManager::ButtonA)
        bit = 0;
    else if (button == QGamepadManager::ButtonB)
        bit = 1;
    std::lock_guard<std::mutex> lock(mutex);
    if (bit < 0 || !samples.contains(deviceId))
        return;
    ZorJoystickSample &s = samples[deviceId];
    if (pressed)
        s.buttons |= 1u << bit;
    else
        s.buttons &= ~(1u << bit);
}

// --- the reader in use ---------------------------------------------------------------

namespace {

std::atomic<ZorJoystickReader *> chosenReader{nullptr};

} // namespace

ZorJoystickReader *ZorJoystickReader::instance()
{
    if (ZorJoystickReader *reader = chosenReader.load())
        return reader;
    // Built on the first call that finds no chosen reader.
    static ZorGamepadReader gamepads;
    return &gamepads;
}

void ZorJoystickReader::setInstance(ZorJoystickReader *reader)
{
    chosenReader.store(reader);
}
