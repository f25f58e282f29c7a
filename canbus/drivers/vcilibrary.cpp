/*
 * Loads the VCI library through QLibrary, binds its 25 exports into a heap-held EntryPoints table
 * and forwards each public method to its pointer through VCI_CALL. Only the constructor loads and
 * binds. It sets m_loadResult from 2 to 1 on load, and to 0 only when every export resolved. A
 * method whose pointer stayed null returns NotImplemented instead of calling. The wrappers turn
 * C++ references into the pointers the library takes, and bools into 1 or 0. Destruction unloads
 * the library and frees the table.
 */
#include "vcilibrary.h"

#include <QCoreApplication>
#include <QFileInfo>

// All members start null and only the constructor fills them; VCI_CALL tests each one before use.
struct VciLibrary::EntryPoints
{
    vciInitializeFn vciInitialize = nullptr;
    vciFormatErrorFn vciFormatError = nullptr;
    vciGetVersionFn vciGetVersion = nullptr;
    vciEnumDeviceOpenFn vciEnumDeviceOpen = nullptr;
    vciEnumDeviceNextFn vciEnumDeviceNext = nullptr;
    vciEnumDeviceCloseFn vciEnumDeviceClose = nullptr;
    vciEnumDeviceResetFn vciEnumDeviceReset = nullptr;
    vciDeviceOpenFn vciDeviceOpen = nullptr;
    vciDeviceCloseFn vciDeviceClose = nullptr;
    canControlOpenFn canControlOpen = nullptr;
    canControlCloseFn canControlClose = nullptr;
    canControlGetCapsFn canControlGetCaps = nullptr;
    canControlInitializeFn canControlInitialize = nullptr;
    canControlResetFn canControlReset = nullptr;
    canControlStartFn canControlStart = nullptr;
    canChannelOpenFn canChannelOpen = nullptr;
    canChannelCloseFn canChannelClose = nullptr;
    canChannelInitializeFn canChannelInitialize = nullptr;
    canChannelActivateFn canChannelActivate = nullptr;
    canChannelPeekMessageFn canChannelPeekMessage = nullptr;
    canChannelPostMessageFn canChannelPostMessage = nullptr;
    canChannelWaitRxEventFn canChannelWaitRxEvent = nullptr;
    canChannelWaitTxEventFn canChannelWaitTxEvent = nullptr;
    canChannelReadMessageFn canChannelReadMessage = nullptr;
    canChannelSendMessageFn canChannelSendMessage = nullptr;
};

namespace {

// Checks only the exact file platform/libvcinpl.so under the executable's directory. Otherwise the
// bare name "vcinpl" leaves QLibrary to add the platform's prefix and suffix and to search the
// system's library path.
QString defaultLibrary()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/platform/libvcinpl.so");
    return QFileInfo::exists(beside) ? beside : QStringLiteral("vcinpl");
}

// Stores the resolve result even when it is null, and reports whether the name was found so the
// constructor can chain calls with &&.
template <typename Fn>
bool bind(QLibrary &library, const char *name, Fn &fn)
{
    fn = reinterpret_cast<Fn>(library.resolve(name));
    return fn != nullptr;
}

} // namespace

// An empty fileName picks defaultLibrary. m_fn is allocated before loading, so the table exists
// even when the load fails and every wrapper can dereference it.
VciLibrary::VciLibrary(const QString &fileName)
    : m_library(fileName.isEmpty() ? defaultLibrary() : fileName), m_fn(new EntryPoints)
{
    // After a failed load, m_loadResult keeps its initial 2 and every pointer stays null.
    if (!m_library.load())
        return;
    // 1 until the whole chain below succeeds.
    m_loadResult = 1;
    // The && chain stops at the first export that is not found. Example: when canChannelOpen is
    // missing, the fifteen exports before it work, it and all later ones return NotImplemented,
    // and m_loadResult stays 1.
    EntryPoints &f = *m_fn;
    // In this order; the first one missing stops the binding.
    if (bind(m_library, "vciInitialize", f.vciInitialize)
        && bind(m_library, "vciFormatError", f.vciFormatError)
        && bind(m_library, "vciGetVersion", f.vciGetVersion)
        && bind(m_library, "vciEnumDeviceOpen", f.vciEnumDeviceOpen)
        && bind(m_library, "vciEnumDeviceNext", f.vciEnumDeviceNext)
        && bind(m_library, "vciEnumDeviceClose", f.vciEnumDeviceClose)
        && bind(m_library, "vciEnumDeviceReset", f.vciEnumDeviceReset)
        && bind(m_library, "vciDeviceOpen", f.vciDeviceOpen)
        && bind(m_library, "vciDeviceClose", f.vciDeviceClose)
        && bind(m_library, "canControlOpen", f.canControlOpen)
        && bind(m_library, "canControlClose", f.canControlClose)
        && bind(m_library, "canControlGetCaps", f.canControlGetCaps)
        && bind(m_library, "canControlInitialize", f.canControlInitialize)
        && bind(m_library, "canControlReset", f.canControlReset)
        && bind(m_library, "canControlStart", f.canControlStart)
        && bind(m_library, "canChannelOpen", f.canChannelOpen)
        && bind(m_library, "canChannelClose", f.canChannelClose)
        && bind(m_library, "canChannelInitialize", f.canChannelInitialize)
        && bind(m_library, "canChannelActivate", f.canChannelActivate)
        && bind(m_library, "canChannelPeekMessage", f.canChannelPeekMessage)
        && bind(m_library, "canChannelPostMessage", f.canChannelPostMessage)
        && bind(m_library, "canChannelWaitRxEvent", f.canChannelWaitRxEvent)
        && bind(m_library, "canChannelWaitTxEvent", f.canChannelWaitTxEvent)
        && bind(m_library, "canChannelReadMessage", f.canChannelReadMessage)
        && bind(m_library, "canChannelSendMessage", f.canChannelSendMessage)) {
        m_loadResult = 0;
    }
}

// Unloads only when the library was loaded, so after a failed load this just frees the table.
VciLibrary::~VciLibrary()
{
    if (m_library.isLoaded())
        m_library.unload();
    delete m_fn;
}

// NotImplemented is a quint32 like the library's results, so the conditional has a single type.
// The unbound branch writes nothing to the caller's output arguments.
#define VCI_CALL(name, ...) (m_fn->name ? m_fn->name(__VA_ARGS__) : NotImplemented)

quint32 VciLibrary::vciInitialize() { return VCI_CALL(vciInitialize); }
// text256 is passed straight through and the library decides what it writes there. Unbound, the
// buffer is left as it was.
quint32 VciLibrary::vciFormatError(quint32 code, char *text256) { return VCI_CALL(vciFormatError, code, text256); }
// major and minor are passed by address; unbound, they keep the caller's values.
quint32 VciLibrary::vciGetVersion(quint32 &major, quint32 &minor) { return VCI_CALL(vciGetVersion, &major, &minor); }
quint32 VciLibrary::vciEnumDeviceOpen(VCI_HANDLE &enumeration) { return VCI_CALL(vciEnumDeviceOpen, &enumeration); }
quint32 VciLibrary::vciEnumDeviceNext(VCI_HANDLE enumeration, VciDeviceInfo &info)
{
    return VCI_CALL(vciEnumDeviceNext, enumeration, &info);
}
quint32 VciLibrary::vciEnumDeviceClose(VCI_HANDLE enumeration) { return VCI_CALL(vciEnumDeviceClose, enumeration); }
quint32 VciLibrary::vciDeviceOpen(quint64 objectId, VCI_HANDLE &device) { return VCI_CALL(vciDeviceOpen, objectId, &device); }
quint32 VciLibrary::vciDeviceClose(VCI_HANDLE device) { return VCI_CALL(vciDeviceClose, device); }
quint32 VciLibrary::canControlOpen(VCI_HANDLE device, quint32 line, VCI_HANDLE &control)
{
    return VCI_CALL(canControlOpen, device, line, &control);
}
quint32 VciLibrary::canControlClose(VCI_HANDLE control) { return VCI_CALL(canControlClose, control); }
quint32 VciLibrary::canControlGetCaps(VCI_HANDLE control, VciCanCaps &caps) { return VCI_CALL(canControlGetCaps, control, &caps); }
quint32 VciLibrary::canControlInitialize(VCI_HANDLE control, quint8 mode, quint8 btr0, quint8 btr1)
{
    return VCI_CALL(canControlInitialize, control, mode, btr0, btr1);
}
quint32 VciLibrary::canControlReset(VCI_HANDLE control) { return VCI_CALL(canControlReset, control); }
// The bool becomes the integer 1 or 0 for the library.
quint32 VciLibrary::canControlStart(VCI_HANDLE control, bool start) { return VCI_CALL(canControlStart, control, start ? 1 : 0); }
quint32 VciLibrary::canChannelOpen(VCI_HANDLE device, quint32 line, bool exclusive, VCI_HANDLE &channel)
{
    // exclusive is likewise passed as 1 or 0, ahead of the address of channel.
    return VCI_CALL(canChannelOpen, device, line, exclusive ? 1 : 0, &channel);
}
quint32 VciLibrary::canChannelClose(VCI_HANDLE channel) { return VCI_CALL(canChannelClose, channel); }
quint32 VciLibrary::canChannelInitialize(VCI_HANDLE channel, quint16 rxSize, quint16 rxThreshold, quint16 txSize,
                                         quint16 txThreshold)
{
    return VCI_CALL(canChannelInitialize, channel, rxSize, rxThreshold, txSize, txThreshold);
}
quint32 VciLibrary::canChannelActivate(VCI_HANDLE channel, bool activate)
{
    return VCI_CALL(canChannelActivate, channel, activate ? 1 : 0);
}
quint32 VciLibrary::canChannelPeekMessage(VCI_HANDLE channel, VciCanMessage &message)
{
    return VCI_CALL(canChannelPeekMessage, channel, &message);
}
quint32 VciLibrary::canChannelWaitRxEvent(VCI_HANDLE channel, quint32 timeoutMs)
{
    return VCI_CALL(canChannelWaitRxEvent, channel, timeoutMs);
}
quint32 VciLibrary::canChannelSendMessage(VCI_HANDLE channel, quint32 timeoutMs, const VciCanMessage &message)
{
    // The caller's message is passed by address, not copied here.
    return VCI_CALL(canChannelSendMessage, channel, timeoutMs, &message);
}
