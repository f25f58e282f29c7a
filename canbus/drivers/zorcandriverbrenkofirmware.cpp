// Firmware update of ZorCanDriverBrenko: choosing the file and the steps that
// firmwareUpdateProgress makes one at a time.
#include "zorcandriverbrenko.h"

#include "ubllibrary.h"
#include "zorapplfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>

namespace {

// One firmware file found: full path, bare name for tie-breaking, and its parsed version.
struct Candidate
{
    QString path;
    QString name;
    QVector<int> version; // four parts, -1 where missing
};

// Always four entries, so callers index 0 to 3 and take mid(1) without checking the size.
QVector<int> versionParts(const QString &normalised)
{
    QVector<int> parts;
    for (int i = 0; i < 4; ++i)
        parts << ZorCanDriverBrenko::versionPart(normalised, i);
    return parts;
}

} // namespace

QStringList ZorCanDriverBrenko::firmwareFolders() const
{
    // Folders set by setFirmwareFolders replace both defaults entirely.
    if (!m_firmwareFolders.isEmpty())
        return m_firmwareFolders;
    return {ZorApplServices::workingDir(),
            QCoreApplication::applicationDirPath() + QStringLiteral("/Drivers/brenko")};
}

int ZorCanDriverBrenko::findFirmwareFile(const QString &targetVersion, QString &path,
                                         QString &fileVersion) const
{
    path.clear();
    QVector<Candidate> candidates;
    // Folder order is kept: every file of the first folder is tried before any of the second, even
    // a lower version.
    for (const QString &folder : firmwareFolders()) {
        QDir dir(folder);
        const QStringList names = dir.entryList({QStringLiteral("kelvatro*.hex")},
                                                QDir::Files | QDir::NoSymLinks);
        QVector<Candidate> here;
        for (const QString &name : names)
            here.append({folder + QLatin1Char('/') + name, name, versionParts(normalizeVersion(name))});
        // Highest version first, its parts compared as numbers (1.10 above
        // 1.9); equal versions by name, descending.
        std::sort(here.begin(), here.end(), [](const Candidate &a, const Candidate &b) {
            // Lexicographic QVector comparison: {1,10,0,0} sorts above {1,9,0,0}, and a missing
            // part (-1) sorts below 0.
            if (a.version != b.version)
                return a.version > b.version;
            return a.name.compare(b.name, Qt::CaseInsensitive) > 0;
        });
        candidates += here;
    }
    if (candidates.isEmpty())
        return 1;

    // Parsed as in firmwareUpdateNeeded: a missing major becomes 1.
    QVector<int> t = versionParts(normalizeVersion(targetVersion));
    if (t[0] == -1)
        t[0] = 1;
    // Exact only when parts 1 to 3 are all given; target "1.2" gives wanted {2,-1,-1}.
    const bool exact = t[1] != -1 && t[2] != -1 && t[3] != -1;
    const QVector<int> wanted = t.mid(1);
    for (const Candidate &c : candidates) {
        if (c.version[0] != t[0])
            continue;
        const QVector<int> offered = c.version.mid(1);
        if (exact ? offered == wanted : wanted <= offered) {
            path = c.path;
            fileVersion = normalizeVersion(c.name);
            return 0;
        }
    }
    return 2;
}

bool ZorCanDriverBrenko::startFirmwareUpdate(const QString &targetVersion, QString &fileName)
{
    // close also abandons an earlier update. fileName receives the path even on failure, and the
    // path is empty when nothing was chosen.
    close();
    QString fileVersion;
    const int result = findFirmwareFile(targetVersion, m_updateFile, fileVersion);
    fileName = m_updateFile;
    if (result == 1) {
        m_updateProgress = -1;
        m_updateText = QCoreApplication::translate("ZorCanDriverBrenko", "No firmware files available");
        return false;
    }
    if (result == 2) {
        m_updateProgress = -1;
        m_updateText = QCoreApplication::translate("ZorCanDriverBrenko",
                                                   "No matching 'kelvatro' file for target version %1")
                           .arg(targetVersion);
        return false;
    }
    // The timer starts here, but step 1 does not wait on it.
    m_updateTimer.start();
    m_updateProgress = 1;
    return true;
}

int ZorCanDriverBrenko::firmwareUpdateProgress()
{
    const int value = m_updateProgress;
    // Outside 1 to 99 (0 none, 100 done, -1 failed) nothing runs and the value is returned as is.
    if (value >= 1 && value <= 99) {
        m_updateText.clear();
        // Values 3 and 7 fall in the find range yet try the bootloader. A run that never finds the
        // adapter goes 1, 2, 3 (bootloader), 4 (replug request), 5 (long wait), 6, 7 (bootloader),
        // 8, 9, then 10 to 19 bootloader attempts.
        if (value == 3 || value == 7 || (value >= 10 && value <= 19))
            stepStartBootloader(value);
        else if (value < 10)
            stepFindAdapter(value);
        else if (value < 80)
            stepProgramming(value);
        else
            stepWaitForApplication(value);
    }
    return m_updateProgress;
}

void ZorCanDriverBrenko::abortFirmwareUpdate()
{
    // Setting 0 first makes later firmwareUpdateProgress calls do nothing.
    m_updateProgress = 0;
    releaseBootloader();
}

void ZorCanDriverBrenko::releaseBootloader()
{
    if (!m_bootloader)
        return;
    m_bootloader->disconnect();
    m_bootloader.reset(); // shuts the library down and unloads it
}

void ZorCanDriverBrenko::stepFindAdapter(int value)
{
    // Step 1 runs at once; later steps wait for the timer, and longer at 5, right after the replug
    // request.
    if (value != 1) {
        const int wait = value == 5 ? m_updateTiming.longFindWaitMs : m_updateTiming.findWaitMs;
        if (m_updateTimer.elapsed() <= wait)
            return;
    }
    m_updateTimer.start();
    // Step 4 makes no attempt; it only asks for a replug.
    if (value == 4) {
        m_updateText = QCoreApplication::translate("ZorCanDriverBrenko",
                                                   "cannot find device - please unplug / replug!");
        m_updateProgress = value + 1;
        return;
    }
    if (comTryOpen()) {
        m_updateText = QCoreApplication::translate("ZorCanDriverBrenko",
                                                   "found device, switching to bootloader");
        resetChannel();
        // Opens, closes and sends "Q" to enter the bootloader; the close command is cleared before
        // comCloseDevice.
        m_initCommands = QByteArrayLiteral("O\rC\rQ\r");
        m_closeCommand.clear();
        const bool switched = comInitDevice();
        comCloseDevice(false);
        if (switched) {
            m_updateProgress = 10;
            return;
        }
    }
    // Not found or not switched: the next value, which may be 3 or 7 and so try the bootloader
    // directly.
    m_updateProgress = value + 1;
}

void ZorCanDriverBrenko::stepStartBootloader(int value)
{
    if (m_updateTimer.elapsed() <= m_updateTiming.bootloaderWaitMs)
        return;
    m_updateTimer.start();
    // The library is loaded once per update and kept across attempts.
    if (!m_bootloader) {
        QString path = m_bootloaderPath;
        // Relative paths are resolved against the executable's folder, not the working folder.
        if (QDir::isRelativePath(path))
            path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + path;
        m_bootloader.reset(new UblLibrary(path));
        if (m_bootloader->loadResult() != 0) {
            // The binding stays until the update is aborted.
            m_updateProgress = -1;
            m_updateText = QCoreApplication::translate("ZorCanDriverBrenko", "Could not load driver %1")
                               .arg(m_bootloaderPath);
            return;
        }
    }
    bool started = true;
    // At 14 there is no programming attempt, only the replug request; started stays true, so the
    // status is still polled.
    if (value == 14) {
        m_updateText = QCoreApplication::translate("ZorCanDriverBrenko",
                                                   "cannot find device - please unplug / replug!");
    } else {
        started = m_bootloader->connectAndProgram(m_updateFile.toLocal8Bit(), VendorId,
                                                  BootloaderProductId);
    }
    if (started) {
        QThread::msleep(ulong(m_updateTiming.pumpPauseMs));
        m_bootloader->messagePump();
        QThread::msleep(ulong(m_updateTiming.pumpPauseMs));
        m_bootloader->messagePump();
        // A status above 1 after two pumps moves to 20 and restarts the timer that bounds
        // programming.
        if (m_bootloader->getStatus() > 1) {
            m_updateProgress = 20;
            m_updateTimer.start();
            m_updateText = QCoreApplication::translate("ZorCanDriverBrenko", "Firmware update started");
            return;
        }
    }
    // A failed attempt goes on at the next value; reaching 20 this way, after 19, ends the update
    // with -1.
    m_bootloader->disconnect();
    m_updateProgress = value + 1;
    if (m_updateProgress == 20) {
        m_updateProgress = -1;
        m_updateText = QCoreApplication::translate("ZorCanDriverBrenko", "Could not program file %1")
                           .arg(m_updateFile);
    }
}

void ZorCanDriverBrenko::stepProgramming(int value)
{
    if (!m_bootloader) {
        m_updateProgress = -1;
        m_updateText = QCoreApplication::translate("ZorCanDriverBrenko", "Error while updating");
        return;
    }
    // One pump per call; the bootloader's status decides the new progress.
    m_bootloader->messagePump();
    // Unlisted statuses keep the current value, so progress does not move.
    int next = value;
    const char *text = nullptr;
    switch (m_bootloader->getStatus()) {
    case UblLibrary::StatusStarted:
        next = 20;
        break;
    case UblLibrary::StatusErasing:
        next = 30;
        text = "Erasing old firmware";
        break;
    case UblLibrary::StatusProgramming:
        next = 40;
        text = "Programming new firmware";
        break;
    case UblLibrary::StatusVerifying:
        next = 70;
        text = "Verifying firmware";
        break;
    case UblLibrary::StatusStartingFirmware:
        next = 80;
        text = "Starting firmware";
        break;
    case UblLibrary::StatusError:
        next = -1;
        text = "Firmware update error";
        break;
    default:
        break;
    }
    // firmwareUpdateProgress has cleared the text, so it is set only on a stage change or an error
    // and is empty on other calls.
    if (text && (next != value || next == -1))
        m_updateText = QCoreApplication::translate("ZorCanDriverBrenko", text);
    // Entering 80 restarts the timer, so the wait for the application counts from here.
    if (next == 80 && value != 80)
        m_updateTimer.start();
    m_updateProgress = next;
    // Before 80 the timer started at 20 bounds the whole programming time.
    if (next == -1 || next >= 80) {
        releaseBootloader();
    } else if (m_updateTimer.elapsed() > m_updateTiming.programmingLimitMs) {
        m_updateProgress = -1;
        m_updateText = QCoreApplication::translate("ZorCanDriverBrenko", "Error while updating");
        releaseBootloader();
    }
}

void ZorCanDriverBrenko::stepWaitForApplication(int value)
{
    // 80 and 85 use the longer start wait, the other values the check interval; with defaults the
    // first check comes after 6 s.
    const int wait = (value == 80 || value == 85) ? m_updateTiming.startWaitMs
                                                  : m_updateTiming.checkWaitMs;
    if (m_updateTimer.elapsed() <= wait)
        return;
    m_updateTimer.start();
    // comCheckApplication sends "O" and "V", so success also renews the firmware version.
    if (comCheckApplication()) {
        m_updateProgress = 100;
        return;
    }
    m_updateProgress = value + 1;
    if (value == 85) {
        m_updateText = QCoreApplication::translate("ZorCanDriverBrenko",
                                                   "Waiting for application. Try unplug/replug.");
    }
    // Eleven checks in all, 80 through 90; failing the check at 90 ends the update.
    if (m_updateProgress > 90) {
        m_updateProgress = -1;
        m_updateText = QCoreApplication::translate("ZorCanDriverBrenko",
                                                   "Download complete, but device not responding.");
    }
}
