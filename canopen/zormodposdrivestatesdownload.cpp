// One download session of the drive: a drive-script image into 2F50h
// (kind "s"), firmware through the program-download objects 1F51h / 1F50h /
// 1F56h, segmented ("f") or block transfer with one segmented fallback
// ("b"), or firmware copied to the SD card of the drive's USB adapter, which
// then installs it (kind "c", DownloadingViaKelvatro).
//
// The gateway carries the data (its SDODownload line) and reports progress;
// the session prepares the drive, follows the transfer, checks the result
// and starts the new program. A failed or stopped session never starts the
// program or ends the script download: its last interview aborts the
// transfer and leaves the drive in its boot loader, and the failure is
// reported (KM_PROGRESS KS_FAIL, Error).
//
// A stop is honoured at once, at every step: it cancels what the session
// runs at the gateway (the transfer is aborted on the bus there, and a step
// not yet sent, such as the check that verifies the program or the write
// that starts it, never goes out), then aborts the download; nothing of the
// session but that wind-down follows. A step or transfer cancelled at the
// gateway is such a stop too (the window's stop cancels at the gateways
// before it stops the drives, so its cancel may come first). A firmware
// session that did not complete then reads from the drive what it holds,
// and names that; the stop is answered with it. A stop that comes only once
// such a session has ended (its cancel at the gateway ended it first) is
// answered with it all the same, as is the first stop after a session that
// failed.
#include "zormodposdrivestates.h"

#include "zorcanexchange.h"
#include "zordriveprofile.h"
#include "zordriveroots.h"
#include "zormodposdrive.h"
#include "zorsdoblockdownload.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace ZorNodeStates {

namespace {

ZorMessage interview(const QString &lines)
{
    return ZorMessage(KM_INTERVIEW, KS_REQUEST, lines);
}

ZorMessage cancelled()
{
    ZorMessage m;
    m.setMsgState(KS_CANCEL);
    return m;
}

bool isStop(const ZorMessage &message)
{
    return message.msgState() == KS_REQUEST
        && (message.msgType() == KM_STOP || message.msgType() == KM_DRIVE_STOP);
}

bool isInterviewAnswer(const ZorMessage &message)
{
    const int state = message.msgState();
    return message.msgType() == KM_INTERVIEW && state != KS_REQUEST && state != KS_WAITING && state != KS_INFO;
}

QString programControl(int node, int value)
{
    return QStringLiteral("SDOWriteObject:1000:10:%1,1f51h,1h,unsigned8,%2\n").arg(node).arg(value);
}

// The write that ends a drive script ("FEND"), without its line feed.
QString scriptEndWrite(int node)
{
    return QStringLiteral("SDOWriteObject:1000:2:%1,2f50h,1h,unsigned32,0x444E4546").arg(node);
}

// CRC-32 as drive images carry it (IEEE 802.3, reflected, as zlib's).
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A drive image: a 16-byte header ("PMIM", ..., its whole size in bytes
// 12 to 15), the modules, and an 8-byte trailer ("PMEN" and the CRC-32 of
// everything before it).
bool checkScriptImage(const QByteArray &image, QString &reason)
{
    if (image.size() < 24 || !image.startsWith("PMIM")) {
        reason = QCoreApplication::translate("ZorModPosDrive", "no drive image (it does not start with PMIM)");
        return false;
    }
    if (ZorCanExchange::getUnsigned(image, 12, 4) != quint32(image.size())) {
        reason = QCoreApplication::translate("ZorModPosDrive", "drive image of %1 bytes, its header says %2")
                     .arg(image.size())
                     .arg(ZorCanExchange::getUnsigned(image, 12, 4));
        return false;
    }
    const int trailer = image.size() - 8;
    if (image.mid(trailer, 4) != "PMEN"
        || ZorCanExchange::getUnsigned(image, trailer + 4, 4) != crc32(image.left(trailer))) {
        reason = QCoreApplication::translate("ZorModPosDrive", "drive image damaged (its end mark or CRC is wrong)");
        return false;
    }
    return true;
}

// The device type the boot loader reports (1000h).
constexpr quint32 BootLoaderDeviceType = 0x10000000;
// Time-out of each read of the drive's state after a session that did not
// complete.
constexpr int DriveStateReadMs = 500;

// Files are read whole into a QByteArray, which holds less than 2 GiB.
constexpr qint64 MaxDownloadFileSize = qint64(1) << 31;

QString deviceTypeCheck(int node)
{
    // The boot loader reports this device type; anything else is not ready
    // for a program download.
    return QStringLiteral("SDOReadObject:1000:10:%1,1000h,0h,unsigned32:%1,1000h,0h,unsigned32,%2\n")
        .arg(node)
        .arg(BootLoaderDeviceType);
}

} // namespace

// ---- Downloading ------------------------------------------------------------------

void Downloading::entry()
{
    Box &s = box();
    s = Box();
    DriveRoot::box().leftForStop.clear();
    s.initInterview = cancelled();
    s.clearInterview = cancelled();
    s.downloadInterview = cancelled();
    s.checkInterview = cancelled();
    s.abortInterview = cancelled();
    s.finalInterview = cancelled();
    s.fallbackInterview = cancelled();
    setStatusText(tr("Preparing Download"));

    const QString data = NodeRoot::box().pendingCommand.data().toString();
    s.kind = data.section(QLatin1Char(','), 0, 0).toLower().trimmed();
    s.filePath = data.section(QLatin1Char(','), 1);
    // A colon would end the interview field; the gateway reads ";" as ":".
    QString linePath = s.filePath;
    linePath.replace(QLatin1Char(':'), QLatin1Char(';'));
    s.payloadValid = !s.filePath.isEmpty() && QFileInfo(s.filePath).isFile();
    if (!s.payloadValid)
        s.invalidReason = tr("no file \"%1\"").arg(s.filePath);
    else if (!checkPayload(s.invalidReason))
        s.payloadValid = false;

    if (s.payloadValid) {
        if (s.kind == QLatin1String("s")) {
            setStatus(StatusScriptDownload);
            setStatusText(tr("Script Download Init"));
            buildScriptInterviews(linePath);
        } else if (s.kind == QLatin1String("f") || s.kind == QLatin1String("b")) {
            setStatus(StatusMaintenance);
            setStatusText(tr("Firmware Download Init ")
                          + (s.kind == QLatin1String("b") ? tr("(Fast/Block Mode)") : QString()));
            buildFirmwareInterviews(linePath);
        } else if (s.kind == QLatin1String("c")) {
            setStatus(StatusMaintenance);
            setStatusText(tr("Download via KELVATRO - Init"));
        } else {
            s.payloadValid = false;
            s.invalidReason = tr("no download of the kind \"%1\"").arg(s.kind);
        }
    }
    if (s.payloadValid && s.initInterview.msgState() == KS_REQUEST)
        sendStep(s.initInterview);
    answerPendingCommand(s.payloadValid);
}

bool Downloading::checkPayload(QString &reason) const
{
    const Box &s = box();
    const bool script = s.kind == QLatin1String("s");
    if (!script && s.kind != QLatin1String("f") && s.kind != QLatin1String("b"))
        return true;   // an SD card file is the adapter's to check; other kinds are refused anyway
    QFile file(s.filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        reason = tr("cannot read \"%1\"").arg(s.filePath);
        return false;
    }
    // The whole file is read into memory (and the gateway reads it again);
    // a file of 2 GiB or more cannot be, and is no image of a drive anyway.
    if (file.size() >= MaxDownloadFileSize) {
        reason = tr("\"%1\" is too large to read: %2 bytes (a download file holds less than 2 GiB)")
                     .arg(QFileInfo(s.filePath).fileName())
                     .arg(file.size());
        return false;
    }
    const QByteArray data = file.readAll();
    if (data.size() != file.size()) {
        reason = tr("cannot read \"%1\" whole").arg(s.filePath);
        return false;
    }
    QString why;
    const bool ok = script ? checkScriptImage(data, why) : ZorSdoBlockDownload::checkRecordLayout(data, why);
    if (!ok)
        reason = (script ? tr("\"%1\" is no drive script image: %2") : tr("\"%1\" is no firmware image: %2"))
                     .arg(QFileInfo(s.filePath).fileName(), why);
    return ok;
}

QString Downloading::leftOnDrive() const
{
    switch (box().left) {
    case DriveUnchanged:
        break;
    case DriveInBootLoader:
        return tr("the drive may stay in its boot loader with its program kept; start the program (1F51h.1 = 1) "
                  "or download the firmware again");
    case DriveWithoutProgram:
        return tr("the drive holds no program and stays in its boot loader; download the firmware again");
    case DriveScriptUnfinished:
        return tr("the drive holds an unfinished script; download the script again");
    case DriveScriptWhole:
        return tr("the drive holds the new script whole (it took the script's end)");
    case DriveProgramNotStarted:
        return tr("the drive holds the new program but may not have started it; start it with 1F51h.1 = 1");
    case DriveAdapterUpdate:
        if (box().failed)
            return tr("the drive's adapter was told to update the drive from its SD card and did not report the "
                      "update complete; the drive may hold no working program: download the firmware again");
        return tr("the drive's adapter goes on updating the drive from its SD card (a stop does not reach it); wait "
                  "until 3403h.7 reads 2 before using the drive");
    }
    return tr("the drive was not changed");
}

void Downloading::sendStep(const ZorMessage &step)
{
    Box &s = box();
    // A write goes out whether or not its answer ever comes back: from the
    // moment it is sent, the drive may have taken it.
    DriveLeft left = DriveUnchanged;
    if (s.kind == QLatin1String("s")) {
        if (step.isSameMessage(s.initInterview) || step.isSameMessage(s.downloadInterview)
            || step.isSameMessage(s.fallbackInterview))
            left = DriveScriptUnfinished;
    } else if (step.isSameMessage(s.initInterview)) {
        left = DriveInBootLoader;
    } else if (step.isSameMessage(s.clearInterview) || step.isSameMessage(s.downloadInterview)
               || step.isSameMessage(s.fallbackInterview)) {
        left = DriveWithoutProgram;
    }
    s.left = qMax(s.left, left);
    sendAwaited(step);
}

void Downloading::sendAwaited(const ZorMessage &interview)
{
    const QString lines = interview.data().toString();
    // The transfer has no time-out of its own (the gateway's exchanges each
    // have theirs): it is given up when the gateway says nothing of it,
    // neither progress nor its end, for a while.
    const qint64 bound = lines.contains(QLatin1String("SDODownload:"))
        ? driveTiming(ZorModPosDrive::TransferSilence)
        : ZorDriveProfile::answerBoundMs(lines, true);
    box().step.start(interview, bound);
    sendToSlaves(interview, true);
}

bool Downloading::stepOverdue()
{
    Box &s = box();
    if (s.done || !s.step.overdue())
        return false;
    const QString seconds = s.step.seconds();
    s.step.clear();
    // The gateway that held the step may have gone (with a change of the
    // tree): the session fails with why, and winds down within its own
    // bound; its abort goes through whatever is linked now.
    if (!s.failed && !s.ending) {
        s.failed = true;
        NodeRoot::box().errorText = tr("Download: no answer within %1 s at \"%2\"").arg(seconds, statusText());
        sendFinal();
    }
    startEnding();
    return true;
}

void Downloading::buildScriptInterviews(const QString &path)
{
    Box &s = box();
    const int node = nodeId();
    s.initInterview = interview(
        QStringLiteral("SDOWriteObject:1000:10:%1,2f50h,1h,unsigned32,0x47525046\nWait:1000:0\n").arg(node));
    s.downloadInterview = interview(QStringLiteral("SDODownload:0:0:%1,2f50h,2h,fna,8,0,%2\n").arg(node).arg(path));
    s.fallbackInterview = s.downloadInterview;
    s.checkInterview = interview(QStringLiteral("Wait:500:0\n"));
    // The abort goes out at once; the wait after it lets the drive leave
    // its transfer before the script is ended.
    s.abortInterview = interview(QStringLiteral("SDOAbortDownload:0:0:%1,2f50h,2h\nWait:500:0\n").arg(node));
    s.finalInterview = interview(scriptEndWrite(node) + QStringLiteral("\nWait:1000:0\n"));
}

void Downloading::buildFirmwareInterviews(const QString &path)
{
    Box &s = box();
    const int node = nodeId();
    const QString wait = QStringLiteral("Wait:3000:0\n");
    s.initInterview = interview(programControl(node, 128) + wait + deviceTypeCheck(node));
    s.clearInterview = interview(programControl(node, 3) + wait);
    s.downloadInterview = interview(QStringLiteral("SDODownload:0:0:%1,1f50h,1h,fl,0,2,%2\n").arg(node).arg(path));
    s.fallbackInterview = s.downloadInterview;
    if (s.kind == QLatin1String("b"))
        s.downloadInterview =
            interview(QStringLiteral("SDODownload:0:0:%1,1f50h,1h,flb,0,2,%2\n").arg(node).arg(path));
    s.abortInterview = interview(QStringLiteral("SDOAbortDownload:0:0:%1,1f50h,1h\n").arg(node));
    s.checkInterview = interview(
        QStringLiteral("Wait:500:0\nSDOReadObject:1000:2:%1,1f56h,1h,unsigned32:%1,1f56h,1h,unsigned32,*\n")
            .arg(node)
        + deviceTypeCheck(node) + programControl(node, 131) + wait);
    s.finalInterview = interview(programControl(node, 1));
}

void Downloading::exit()
{
    DriveRoot::box().viaKelvatro = false;
    if (box().failed)
        sendToMaster(ZorMessage(KM_PROGRESS, KS_FAIL, 100), true);
}

void Downloading::sendFinal()
{
    Box &s = box();
    if (s.failed || s.ending) {
        // The session did not bring a good program across: nothing is
        // started, the transfer is aborted instead.
        s.finalInterview = interview(s.abortInterview.data().toString());
    }
    sendAwaited(s.finalInterview);
}

void Downloading::startEnding()
{
    Box &s = box();
    if (!s.ending) {
        s.ending = true;
        s.endTimer.start();
    }
}

bool Downloading::windDownOver() const
{
    const Box &s = box();
    return s.ending && s.endTimer.isValid() && s.endTimer.elapsed() > driveTiming(ZorModPosDrive::DownloadWindDown);
}

bool Downloading::endSession()
{
    Box &s = box();
    const bool late = windDownOver();
    if (!s.done && !late)
        return false;
    if (late && !s.lateCancelSent) {
        s.lateCancelSent = true;
        cancelGatewayInterviews();
    }
    if (awaitsDriveState())
        return false;
    setStatusText(tr("Download session end"));
    NodeRoot::Box &b = NodeRoot::box();
    if (s.failed) {
        if (b.errorText.isEmpty())
            b.errorText = tr("Download failed");
        b.errorText += QStringLiteral(" - ") + stateOnDrive();
        noteOnStopsOrKeep(b.errorText);
        requestTransition<Error>();
    } else if (s.ending) {
        // Stopped: what the drive is left with stays on display, and is
        // what the stop is answered with.
        const QString stopped = tr("Download stopped - %1").arg(stateOnDrive());
        setStatus(StatusIdle);
        showResultText(tr("Warning: %1").arg(stopped));
        noteOnStopsOrKeep(stopped);
        requestTransition<Idle>();
    } else {
        requestTransition<Idle>();
    }
    return true;
}

bool Downloading::awaitsDriveState()
{
    Box &s = box();
    const bool firmware = s.kind == QLatin1String("f") || s.kind == QLatin1String("b");
    // A session that completed, or that never touched the drive, leaves no
    // doubt about the drive's state.
    if (!firmware || (!s.failed && !s.ending) || s.left == DriveUnchanged)
        return false;
    if (s.stateInterview.msgType() != KM_INTERVIEW) {
        const int node = nodeId();
        const QString read = QStringLiteral("SDOReadObject:%1:0:%2,%3,unsigned32\n").arg(DriveStateReadMs).arg(node);
        s.stateInterview = interview(QStringLiteral("OnErrorContinue\n") + read.arg(QStringLiteral("1000h,0h"))
                                     + read.arg(QStringLiteral("1f56h,1h")) + read.arg(QStringLiteral("1f57h,1h")));
        sendToSlaves(s.stateInterview, true);
        s.stateTimer.start();
        return true;
    }
    // A drive that does not answer is named from the writes sent.
    return !s.stateAnswered && s.stateTimer.elapsed() < 3 * DriveStateReadMs + 1000;
}

void Downloading::takeDriveState(const ZorMessage &answer)
{
    Box &s = box();
    s.stateAnswered = true;
    // Each completed line ends in the value read ("2,1000h,0h,unsigned32,
    // 268435456"), or in an error or nothing where the drive did not give it.
    QMap<QString, quint32> values;
    for (const QString &line : answer.data().toString().split(QLatin1Char('\n'), QString::SkipEmptyParts)) {
        const QString result = line.section(QLatin1Char(':'), 4);
        bool ok = false;
        const quint32 value = result.section(QLatin1Char(','), 4).trimmed().toUInt(&ok);
        if (ok && result.section(QLatin1Char(','), 3, 3) == QLatin1String("unsigned32"))
            values.insert(result.section(QLatin1Char(','), 1, 2), value);
    }
    const QString deviceType = QStringLiteral("1000h,0h");
    const QString identification = QStringLiteral("1f56h,1h");
    const QString flashStatus = QStringLiteral("1f57h,1h");
    if (!values.contains(deviceType))
        return;   // not known: named from the writes sent
    const bool newProgram = s.left >= DriveWithoutProgram;
    if (values.value(deviceType) != BootLoaderDeviceType) {
        s.stateText = tr("the drive runs its program");
    } else if (!values.contains(identification)) {
        return;
    } else if (values.value(identification) == 0) {
        s.stateText = tr("the drive holds no program and stays in its boot loader; download the firmware again");
    } else if (!values.contains(flashStatus)) {
        s.stateText = tr("the drive stays in its boot loader with a program it does not report as verified or not; "
                         "start it with 1F51h.1 = 1 or download the firmware again");
    } else if (values.value(flashStatus) == 0) {
        s.stateText = newProgram
            ? tr("the drive holds the new program, verified, and stays in its boot loader; start it with 1F51h.1 = 1")
            : tr("the drive holds its program, verified, and stays in its boot loader; start it with 1F51h.1 = 1 or "
                 "download the firmware again");
    } else {
        s.stateText = newProgram
            ? tr("the drive holds a program it has not verified (the new one, whole or in part) and stays in its "
                 "boot loader; download the firmware again")
            : tr("the drive holds a program it has not verified and stays in its boot loader; download the "
                 "firmware again");
    }
}

QString Downloading::stateOnDrive() const
{
    return box().stateText.isEmpty() ? leftOnDrive() : box().stateText;
}

void Downloading::readStops(const QString &text, bool sendAbort)
{
    Box &s = box();
    ZorMessage message;
    while (module()->getMessage(ZorModule::FromMaster, message)) {
        if (!isStop(message)) {
            // Nothing but a stop is served while a session runs.
            if (message.isRequest())
                rejectRequest(message);
            continue;
        }
        if (s.ending) {
            // Answered with the first stop by the state that follows.
            DriveRoot::box().repeatedStops << message;
            continue;
        }
        makePending(message);
        windDown(text, sendAbort);
    }
}

void Downloading::windDown(const QString &text, bool sendAbort)
{
    setStatusText(text);
    startEnding();
    if (sendAbort) {
        // Whatever of the session runs at the gateway stops now: the
        // transfer is aborted on the bus there at once, and a step on its
        // way (the check that verifies the program, the write that starts
        // it) never goes out. The abort's wind-down follows.
        cancelGatewayInterviews();
        sendAwaited(box().abortInterview);
    }
}

void Downloading::takeCancel(const QString &text, bool sendAbort)
{
    // Only a stop cancels what the session has at the gateway: the drive's
    // own, or the window's, which cancels at every gateway before it stops
    // the drives, so that its cancel may reach the session before the
    // stop does. Either way the session stops; the stop, once it comes,
    // is answered with it.
    readStops(text, sendAbort);
    if (!box().ending)
        windDown(text, sendAbort);
}

bool Downloading::takeAnswer(const ZorMessage &message)
{
    Box &s = box();
    if (s.step.awaits(message))
        s.step.clear();
    if (message.isSameMessage(s.finalInterview)) {
        s.done = true;
        // A script's end (FEND, the final's first line) that the drive took
        // before a stop cut the wait after it: the drive holds the script
        // whole, whatever else the stop left.
        const QString endLine = message.data().toString().section(QLatin1Char('\n'), 0, 0);
        const bool scriptEnded = s.kind == QLatin1String("s")
            && endLine.startsWith(scriptEndWrite(nodeId()) + QLatin1Char(':'))
            && endLine.section(QLatin1Char(':'), 4).endsWith(QLatin1String(",ok"));
        if (scriptEnded && s.left == DriveScriptUnfinished)
            s.left = DriveScriptWhole;
        // The write that ends a good session (start the program, end the
        // script) must be confirmed: without, nothing says the drive took
        // it. After a failure or stop the final is the abort's wind-down,
        // and the drive's state is named already.
        if (message.msgState() != KS_ANSWER && !scriptEnded && !s.failed && !s.ending) {
            s.failed = true;
            if (s.kind == QLatin1String("s")) {
                NodeRoot::box().errorText = tr("Download: the drive did not confirm the end of the script (FEND)");
            } else {
                s.left = DriveProgramNotStarted;
                NodeRoot::box().errorText = tr("Download: the drive did not confirm the start of the program");
            }
        }
        return false;
    }
    if (message.isSameMessage(s.abortInterview)) {
        sendFinal();
        return false;
    }
    // After a stop only the abort's wind-down follows: a step the stop
    // cancelled, or one that ended after it, leads to nothing (the program
    // is never verified or started, nothing more is written).
    if (s.ending)
        return false;
    const bool step = message.isSameMessage(s.checkInterview) || message.isSameMessage(s.initInterview)
        || message.isSameMessage(s.clearInterview)
        || message.isSameMessage(s.downloadInterview);
    if (step && message.msgState() == KS_CANCEL) {
        takeCancel(tr("Download canceled"), true);
        return false;
    }
    if (message.isSameMessage(s.checkInterview)) {
        if (message.msgState() != KS_ANSWER) {
            // The drive did not take the program: it is not started.
            s.failed = true;
            NodeRoot::box().errorText = tr("Download: program check failed");
        }
        sendFinal();
        return false;
    }
    const bool init = message.isSameMessage(s.initInterview);
    if (init || message.isSameMessage(s.clearInterview)) {
        if (message.msgState() == KS_ANSWER) {
            // The program is cleared only once the drive is in its boot
            // loader (the first part was answered).
            sendStep(init && s.clearInterview.msgState() == KS_REQUEST ? s.clearInterview : s.downloadInterview);
            return false;
        }
        s.failed = true;
        setStatusText(tr("Download: error - drive not ready"));
        NodeRoot::box().errorText = tr("Download: error - drive not ready") + QStringLiteral(" - ") + leftOnDrive();
        noteOnStopsOrKeep(NodeRoot::box().errorText);
        s.done = true;
        requestTransition<Error>();
        return true;
    }
    if (message.isSameMessage(s.downloadInterview)) {
        const QString field = message.data().toString().section(QLatin1Char('\n'), 0, 0).section(QLatin1Char(':'), 4);
        setStatusText(tr("Download: %1").arg(field));
        if (message.msgState() != KS_ANSWER) {
            s.failed = true;
            NodeRoot::box().errorText = tr("Download: %1").arg(field);
            sendFinal();
        }
    }
    return false;
}

void Downloading::cycle()
{
    Box &s = box();
    if (!s.payloadValid) {
        setStatusText(tr("Download Init Failed"));
        NodeRoot::box().errorText = s.invalidReason.isEmpty()
            ? tr("Download Init Failed")
            : tr("Download Init Failed: %1").arg(s.invalidReason);
        requestTransition<Error>();
        return;
    }
    if (s.kind == QLatin1String("c")) {
        requestTransition<DownloadingViaKelvatro>();
        return;
    }
    if (!s.done)
        readStops(tr("Download canceled"), true);
    // Once the session is done, only the read of the drive's state is
    // awaited; what comes meanwhile (an emergency, a list's answer) goes to
    // the drive's own handling, as in the state that follows.
    const auto reading = [&s] {
        return !s.done || (s.stateInterview.msgType() == KM_INTERVIEW && !s.stateAnswered);
    };
    ZorMessage message;
    while (reading() && module()->getMessage(ZorModule::FromSlaves, message)) {
        if (s.done && !message.isSameMessage(s.stateInterview)) {
            handleDriveMessage(message);
            continue;
        }
        // A stop that came meanwhile is taken before what follows it.
        if (!s.done)
            readStops(tr("Download canceled"), true);
        if (isInterviewAnswer(message)) {
            if (message.isSameMessage(s.stateInterview))
                takeDriveState(message);
            else if (!s.done && takeAnswer(message))
                return;   // preparation failed: Error is on its way
            continue;
        }
        // After a stop nothing the transfer reports counts: its abort is out.
        if (s.done || s.ending || message.msgType() != KM_PROGRESS)
            continue;
        if (message.msgState() == KS_CANCEL) {
            // The transfer was cancelled at the gateway: a stop.
            takeCancel(tr("Download canceled"), true);
            continue;
        }
        if (message.msgState() == KS_INFO) {
            const int percent = message.data().toInt();
            // The transfer goes on: its silence counts from here.
            s.step.restart();
            sendToMaster(message, true);
            if (percent >= 100) {
                if (s.checkSent)
                    continue;
                s.checkSent = true;
                setStatusText(tr("Data transfer ok. Starting application."));
                sendAwaited(s.checkInterview);
            } else {
                setStatusText(tr("Downloading %1%").arg(percent));
            }
            continue;
        }
        // The block transfer gave up (100), or the drive refused its data
        // with an abort code: the slower alternative is tried once.
        const bool refused = message.data().type() == QVariant::String
            && message.data().toString().startsWith(QLatin1String("error code"));
        if ((message.data().toInt() == 100 || refused) && s.downloadInterview != s.fallbackInterview) {
            setStatusText(tr("Download Mode not supported by device. Trying slower alternative..."));
            s.downloadInterview = s.fallbackInterview;
            s.checkSent = false;
            s.initInterview = interview(s.initInterview.data().toString());
            if (s.clearInterview.msgState() == KS_REQUEST)
                s.clearInterview = interview(s.clearInterview.data().toString());
            sendStep(s.initInterview);
            continue;
        }
        s.failed = true;
        // The gateway's reason, when it gave one ("interrupted by a
        // drive stop"), stays in the text.
        const QString reason =
            message.data().type() == QVariant::String ? message.data().toString().trimmed() : QString();
        NodeRoot::box().errorText = reason.isEmpty() ? tr("Download: data transfer failed")
                                                     : tr("Download: data transfer failed: %1").arg(reason);
        sendFinal();
        startEnding();
    }
    stepOverdue();
    endSession();
}

// ---- DownloadingViaKelvatro ------------------------------------------------------

void DownloadingViaKelvatro::entry()
{
    Downloading::Box &s = Downloading::box();
    Box &k = box();
    k = Box();
    s.payloadValid = false;
    DriveRoot::box().viaKelvatro = true;
    const QString base = property(QStringLiteral("KelvatroUpdateFile")).trimmed();
    const QString marker = base + QStringLiteral(".bic");

    QStringList targets;
    for (const QString &root : ZorDriveRoots::list()) {
        if (QFileInfo(QDir(root).filePath(marker)).isFile())
            targets << QDir(root).filePath(base + QStringLiteral(".bin"));
    }
    if (targets.size() > 1) {
        // Two adapters (or a stale card) would leave the choice to the order
        // of the mounts: refused.
        setStatusText(tr("Copying target file: %1 drives hold %2 (%3) - Error")
                          .arg(targets.size())
                          .arg(marker, targets.join(QStringLiteral(", "))));
        k.phase = -1;
        return;
    }
    if (targets.isEmpty()) {
        k.phase = -1;
        return;
    }
    const QString target = targets.first();
    const QString source = s.filePath;
    const int settle = driveTiming(ZorModPosDrive::KelvatroSettle);
    auto job = std::make_shared<std::atomic<int>>(0);
    k.copyResult = job;
    k.target = target;
    // The copy of a large file to a slow card must not hold the module's
    // thread: it runs beside it, and the state polls for its end.
    std::thread([job, source, target, settle] {
        QFile::remove(target);
        std::this_thread::sleep_for(std::chrono::milliseconds(settle));
        const bool copied = QFile::copy(source, target);
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * settle));
        *job = copied ? 1 : 2;
    }).detach();
    setStatusText(tr("Copying target file: %1").arg(target));
}

void DownloadingViaKelvatro::startPolling()
{
    Downloading::Box &s = Downloading::box();
    const int node = nodeId();
    setStatusText(tr("Download Init"));
    // The adapter's status first; the write that starts its update only
    // once that was read, so that a stop meanwhile leaves the drive alone.
    s.initInterview = interview(QStringLiteral("SDOReadObject:2000:30:%1,3403h,7h,unsigned8\n").arg(node));
    box().startInterview = interview(QStringLiteral("SDOWriteObject:1000:10:%1,3403h,6h,unsigned8,1\n").arg(node));
    s.downloadInterview = interview(QStringLiteral("Wait:1000:0\nSDOReadObject:1000:1:%1,3403h,7h,unsigned8\n").arg(node));
    sendAwaited(s.initInterview);
    box().phase = 0;
    box().polls = 0;
}

void DownloadingViaKelvatro::takePoll(const ZorMessage &answer)
{
    Downloading::Box &s = Downloading::box();
    Box &k = box();
    if (answer.msgState() == KS_ANSWER) {
        const QString second = answer.data().toString().section(QLatin1Char('\n'), 1, 1);
        k.phase = int(second.section(QLatin1Char(','), -1).trimmed().toUInt());
    }
    if (k.phase == 1) {
        ++k.polls;
        int progress = 4 * k.polls;
        if (progress >= 90)
            progress = 99 - 90 / (progress - 80);
        sendToMaster(ZorMessage(KM_PROGRESS, KS_INFO, progress), true);
        if (k.polls >= 60)
            k.phase = 3;
        else
            sendAwaited(s.downloadInterview);
    }
    if (k.phase == 2) {
        sendToMaster(ZorMessage(KM_PROGRESS, KS_INFO, 100), true);
        setStatusText(tr("Firmware update complete"));
        s.done = true;
        // Complete even when a stop came meanwhile (no stop reaches the
        // adapter): the drive holds the new firmware.
        s.ending = false;
    } else if (k.phase != 1) {
        s.failed = true;
        NodeRoot::box().errorText = tr("Firmware update via KELVATRO failed");
        s.done = true;
    }
}

void DownloadingViaKelvatro::cycle()
{
    Downloading::Box &s = Downloading::box();
    Box &k = box();
    if (k.copyResult) {
        const int result = k.copyResult->load();
        if (result == 0)
            return;   // still copying
        k.copyResult.reset();
        s.payloadValid = result == 1;
        setStatusText(tr("Copying target file: %1 - %2")
                          .arg(k.target, s.payloadValid ? QStringLiteral("OK") : QStringLiteral("Error")));
        if (s.payloadValid)
            startPolling();
        return;
    }
    if (!s.payloadValid) {
        setStatusText(tr("Could not start download via KELVATRO. Check SD storage card, and re-connect KELVATRO device."));
        NodeRoot::box().errorText = statusText();
        s.failed = true;
        requestTransition<Error>();
        return;
    }
    if (!s.done) {
        const QString stopText = tr("Download: user abort - please wait");
        readStops(stopText, false);
        ZorMessage message;
        while (!s.done && module()->getMessage(ZorModule::FromSlaves, message)) {
            if (message.msgType() == KM_CANOPEN_EMERGENCY) {
                handleEmergency(message);
                continue;
            }
            if (!isInterviewAnswer(message))
                continue;
            if (s.step.awaits(message))
                s.step.clear();
            readStops(stopText, false);
            const bool init = message.isSameMessage(s.initInterview);
            if (message.msgState() == KS_CANCEL
                && (init || message.isSameMessage(k.startInterview) || message.isSameMessage(s.downloadInterview))) {
                // A stop cancelled it at the gateway: the session stops
                // here. A poll sent again would be cancelled at once, so
                // the series ends with this one; the adapter, if it was
                // told to update the drive, goes on without us.
                takeCancel(stopText, false);
                s.done = true;
                continue;
            }
            if (init || message.isSameMessage(k.startInterview)) {
                if (message.msgState() != KS_ANSWER) {
                    s.failed = true;
                    setStatusText(tr("Download: error - drive not ready"));
                    NodeRoot::box().errorText =
                        tr("Download: error - drive not ready") + QStringLiteral(" - ") + leftOnDrive();
                    noteOnStopsOrKeep(NodeRoot::box().errorText);
                    requestTransition<Error>();
                    return;
                }
                if (init) {
                    if (s.ending) {
                        // Stopped before the update began: it never does,
                        // and nothing more is awaited.
                        s.done = true;
                        continue;
                    }
                    // From now on the adapter may be updating the drive.
                    s.left = DriveAdapterUpdate;
                    sendAwaited(k.startInterview);
                    continue;
                }
                sendAwaited(s.downloadInterview);
                k.phase = 1;
                k.polls = 1;
            } else if (message.isSameMessage(s.downloadInterview)) {
                takePoll(message);
            }
        }
        // An answer that never comes ends the session as failed, with why.
        if (!s.done && s.step.overdue()) {
            NodeRoot::box().errorText =
                tr("Firmware update via KELVATRO failed: no answer within %1 s").arg(s.step.seconds());
            s.step.clear();
            s.failed = true;
            s.done = true;
        }
    }
    endSession();
}

} // namespace ZorNodeStates
