// The stub of a generated runtime file ("quorvane_runtime.sfx"): the
// program that the runtime file starts with. It reads its own file, finds
// the configuration and the packed application folder after itself, unpacks
// the folder beside the runtime file and starts the program named by the
// configuration with the packed project; its exit status is the program's.
//
// A start runs only what it may trust (ZorRuntimeFolder): a folder that
// belongs to its user or to root, that this very runtime unpacked (a marker
// file holds the archive's fingerprint and a digest of each packed entry)
// and that still holds the runtime's files as unpacked, in a place that
// nobody but its user and root may change (ZorSysFileOwner). So a runtime
// started again starts at once; one of the user's own folders that lost or
// changed a file is unpacked again; another user's folder is neither run
// nor changed, and a place others may change is not used: the runtime then
// unpacks into a folder of the user's own, in the user's cache folder, one
// per runtime, which later starts of that user use again.
//
// What the stub makes has the same modes under every umask (022, 002 for a
// user with a group of its own, 077): the folders of the user's own and a
// folder while it is unpacked are the user's alone (0700), the marker may be
// read by all (0644), and an unpacked folder and its files take the modes
// the archive holds, never writable by others. A folder an earlier version
// made under the umask is mended, not refused, and a group that holds the
// user alone writing a place adds nobody (ZorSysFileOwner). The same goes for
// a start by a user who may not write beside the runtime file (a runtime
// installed in a folder of an administrator's, a read-only share), where no
// start that could write there unpacked a folder it may run.
//
// Two starts at the same time unpack one after the other, under a lock
// beside the folder that only a live start holds (see takeUnpackLock); a
// start waits for another one for a bounded time, and says so. A folder of
// the user's own with other contents is never replaced without the user's
// yes: with a terminal the stub asks, otherwise (and on "no") it unpacks
// into a fresh folder "<name> (1)", "<name> (2)" ... beside it. "-y"
// replaces without asking; replaced, the folder holds the runtime's files
// alone (what an older build left there goes). A link of that name is never
// used nor replaced: the stub takes a fresh folder. An unpack that was cut
// short is finished by the next start of the same runtime (the marker says
// how far it got), never left for a fresh folder beside it.
// "--folder=<path>" unpacks into that folder instead, which must not exist
// yet (not even as a link): the stub creates it, asks nothing and uses no
// earlier files (the generator's test start).
// "--outcome=<file>" has the stub write how the start went into that file
// (see zorruntimeoutcome.h), hold a lock beside it while it runs, and pass
// the program's standard error on while keeping its last lines for the
// outcome of a failed program. Every other argument goes on to the program
// after the project.
//
// The system's requests to end the runtime (SignalRelay) end it cleanly
// before its program runs: an unpack stops between two blocks, a folder it
// made is removed (one it was mending keeps its marker, and the next start
// finishes it), and the runtime ends with the status 128 + the request's
// number (143 for SIGTERM), saying so. Once the program runs they go on to
// it; the runtime stays until the program has ended, and further ones
// change nothing.
//
// Exit status of its own: 2 for a damaged or incomplete runtime file, 3 when
// the files cannot be written (also where the runtime file's path holds a
// name that is not UTF-8 text), 4 when the program cannot be started or
// ends abnormally, 128 + n when the request n to end it came before its
// program started; otherwise the program's.
#include "zorfilenamebytes.h"
#include "zorruntimelayout.h"
#include "zorruntimefolder.h"
#include "zorruntimemarker.h"
#include "zorruntimeoutcome.h"
#include "zorruntimeunpacker.h"
#include "zorsysexitsignals.h"
#include "zorsysfilelock.h"
#include "zorsysfilemode.h"
#include "zorsysfileowner.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <cerrno>
#include <poll.h>
#include <unistd.h>
#endif

namespace {

enum ExitStatus { Damaged = 2, NotWritten = 3, NotStarted = 4 };

const char ProjectPath[] = "Templates/runtime.zortpl";
// ".<folder name>" and this, beside the folder: the lock of its unpacking.
const char UnpackLockSuffix[] = ".quorvane_runtime.lock";
const int MaxFreshFolders = 100;

QString tr(const char *text)
{
    return QCoreApplication::translate("ZorRuntimeStub", text);
}

void say(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Whether a person can answer a question: standard input is a terminal.
bool canAsk()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(fileno(stdin)) != 0;
#endif
}

enum class Answer { Yes, No, Stopped };

// Asks on the terminal; a request to end the runtime that comes while the
// user has not answered yet ends the wait (`stop` other than 0).
Answer askYes(const QString &question, const std::atomic<int> &stop)
{
    std::fprintf(stdout, "%s [y/N] ", question.toLocal8Bit().constData());
    std::fflush(stdout);
    QByteArray line;
#ifdef Q_OS_WIN
    QTextStream in(stdin);
    line = in.readLine().toLocal8Bit();
#else
    // A byte at a time once there is one, never past the line: the rest of
    // the input is the program's.
    for (;;) {
        if (stop.load() != 0)
            break;
        struct pollfd input = {STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, 100);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        char byte = 0;
        const ssize_t got = ready > 0 ? ::read(STDIN_FILENO, &byte, 1) : -1;
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == '\n')
            break;
        line += byte;
    }
#endif
    if (stop.load() != 0) {
        std::fprintf(stdout, "\n");
        std::fflush(stdout);
        return Answer::Stopped;
    }
    const QString answer = QString::fromLocal8Bit(line).trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes") ? Answer::Yes : Answer::No;
}

// The runtime's fingerprint: the first line of the marker of a folder it
// unpacked.
QByteArray fingerprint(const ZorRuntimeLayout &layout)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(layout.archiveData(), int(qMin<qint64>(layout.archiveSize(), INT_MAX)));
    return QByteArray::number(layout.archiveSize()) + ' ' + hash.result().toHex();
}

// The last lines a program wrote to its standard error, for the outcome of
// a failed start (the loader's reason when a library is missing).
class ErrorTail
{
public:
    void add(const QByteArray &bytes)
    {
        m_text += bytes;
        if (m_text.size() > 2 * MaxBytes)
            m_text = m_text.right(MaxBytes);
    }
    QString lines() const
    {
        QStringList kept;
        const QStringList all = QString::fromLocal8Bit(m_text).split(QLatin1Char('\n'));
        for (int i = all.size() - 1; i >= 0 && kept.size() < MaxLines; --i) {
            const QString line = all.at(i).trimmed();
            if (!line.isEmpty())
                kept.prepend(line);
        }
        return kept.join(QLatin1Char('\n')).right(MaxBytes);
    }

private:
    static const int MaxBytes = 2000;
    static const int MaxLines = 5;
    QByteArray m_text;
};

// Says how the start went, on standard error and, when asked for, in the
// outcome file.
struct Reporter
{
    QString outcomeFile;
    QString folder;
    // Held while the runtime runs: whoever started it can tell a runtime
    // that still runs from one that is gone, outcome or not.
    std::unique_ptr<QLockFile> lock;

    void takeLock()
    {
        if (outcomeFile.isEmpty())
            return;
        lock.reset(new QLockFile(ZorRuntimeOutcome::lockFileName(outcomeFile)));
        lock->setStaleLockTime(0);
        lock->tryLock(0);
    }
    // `detail` goes into the outcome only: it is what the program wrote to
    // standard error, which was passed on already.
    int finish(int status, const QString &message, const QString &detail = QString())
    {
        if (!message.isEmpty())
            say(message);
        // Released first: once the outcome says the runtime ended, nothing
        // holds its folder any more.
        lock.reset();
        QString text = message;
        if (!detail.isEmpty())
            text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + detail;
        write(false, status, text);
        return status;
    }
    void write(bool running, int status, const QString &message) const
    {
        if (outcomeFile.isEmpty())
            return;
        ZorRuntimeOutcome outcome;
        outcome.running = running;
        outcome.exitStatus = status;
        outcome.folder = folder;
        outcome.message = message;
        outcome.write(outcomeFile);
    }
};

// The system's requests to end the runtime (SIGTERM from kill, timeout or a
// supervisor, Ctrl+C's SIGINT, a closed terminal's SIGHUP). Before the
// program starts, the runtime ends on the first one itself, cleanly: the
// request is noted (stopRequest()), and an unpack, a wait or a question
// under way ends at once. Once the start of the program is under way
// (startingProgram()), they are the program's: while it lives, each one is
// handed on to the program, which then stops its drives and ends as when it
// is asked itself, and the runtime ends once the program has ended. A
// request that comes while the program is being started is handed on as
// soon as it has; so is a second one, which the program, already ending,
// takes as the same request. The runtime's own end, whatever ends it
// (SIGKILL too), reaches the program through the link it is started with
// (ZorSysExitSignals::LauncherLink), and the program ends as on a signal.
class SignalRelay
{
public:
    SignalRelay()
    {
        m_watching = ZorSysExitSignals::start([this](int number) { received(number); });
    }
    // The runtime is on its way out: a request that comes from now on (a
    // second SIGTERM of an impatient supervisor) is ignored, never left to
    // end the runtime by the signal's default.
    ~SignalRelay()
    {
        if (m_watching)
            ZorSysExitSignals::stop(ZorSysExitSignals::Afterwards::Ignore);
    }
    SignalRelay(const SignalRelay &) = delete;
    SignalRelay &operator=(const SignalRelay &) = delete;

    // The number of the first request to end the runtime that came before
    // the program's start, 0 while none did.
    const std::atomic<int> &stopRequest() const { return m_stop; }

    // From here on requests are the program's. Returns the request that
    // came before, 0 when none did; otherwise the program is not started.
    int startingProgram()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_starting = true;
        return m_stop.load();
    }
    void programStarted(qint64 processId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_program = processId;
        for (int number : m_pending)
            ZorSysExitSignals::pass(m_program, number);
        m_pending.clear();
    }
    // Its number may be another process's from now on.
    void programEnded()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_program = -1;
    }

private:
    // In the seam's own thread.
    void received(int number)
    {
        // Only signals: the runtime is started by no launcher of its own.
        if (number <= 0)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_starting) {
            int none = 0;
            m_stop.compare_exchange_strong(none, number);
        } else if (m_program > 0) {
            ZorSysExitSignals::pass(m_program, number);
        } else if (m_program == 0) {
            m_pending.push_back(number);
        }
    }

    std::mutex m_mutex;
    std::atomic<int> m_stop{0};
    bool m_starting = false;
    qint64 m_program = 0;
    std::vector<int> m_pending;
    bool m_watching = false;
};

// The lock file as the system names it.
std::filesystem::path nativePath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// How long a start waits for another start of the same runtime file that
// holds the lock of its unpacking: half a minute, and a second more for
// every MiB that the runtime file carries (an unpack onto a slow disk).
int unpackWaitSeconds(qint64 archiveSize)
{
    return 30 + int(qMin<qint64>(archiveSize / (1024 * 1024), 24 * 3600));
}

QString kindText(ZorSysFileLock::Kind kind)
{
    switch (kind) {
    case ZorSysFileLock::Kind::Folder:
        return tr("a folder");
    case ZorSysFileLock::Kind::Link:
        return tr("a link");
    case ZorSysFileLock::Kind::Pipe:
        return tr("a pipe");
    case ZorSysFileLock::Kind::Device:
        return tr("a device");
    case ZorSysFileLock::Kind::Socket:
        return tr("a socket");
    default:
        return tr("no plain file");
    }
}

enum class LockTaken { Held, Unwritable, Refused, Stopped };

// Takes the lock of unpacking into `folder`, beside it; `refusal` says why
// not when Refused. Only a live start of this machine (or of one that
// shares the folder and its locks) holds it: a lock file left by a start
// that ended, whatever it holds, is taken over at once. A live start is
// waited for `waitSeconds` at most, and the wait says so; a request to end
// the runtime ends the wait (Stopped). Unwritable: no live start holds it,
// and this user may not write there (`reason`).
LockTaken takeUnpackLock(ZorSysFileLock &lock, const QString &lockFile, const QString &folder, int waitSeconds,
                         const QString &title, const std::atomic<int> &stop, QString &refusal, QString &reason)
{
    const auto holder = [&lock] {
        return lock.holder() > 0 ? tr(" (process %1)").arg(lock.holder()) : QString();
    };
    ZorSysFileLock::State state = lock.tryLock();
    if (state == ZorSysFileLock::State::HeldElsewhere) {
        say(tr("%1: waiting up to %2 s for another start of this runtime%3 to unpack into \"%4\"...")
                .arg(title)
                .arg(waitSeconds)
                .arg(holder(), folder));
        const QDeadlineTimer deadline(qint64(waitSeconds) * 1000);
        while (state == ZorSysFileLock::State::HeldElsewhere && !deadline.hasExpired()) {
            if (stop.load() != 0)
                return LockTaken::Stopped;
            QThread::msleep(100);
            state = lock.tryLock();
        }
    }
    // Something at the lock's place that cannot serve, in a folder this
    // user may not write: the user cannot remove it as the advice would
    // ask, and no start of this user's can unpack there anyway; the start
    // goes on as for a folder it may not write.
    const bool unusable = state == ZorSysFileLock::State::NotAPlainFile || state == ZorSysFileLock::State::Unusable;
    if (unusable && !QFileInfo(QFileInfo(lockFile).absolutePath()).isWritable()) {
        reason = state == ZorSysFileLock::State::NotAPlainFile
            ? tr("%1 stands at the place of its unpacking's lock, \"%2\"").arg(kindText(lock.kind()), lockFile)
            : QString::fromLocal8Bit(lock.reason().c_str());
        return LockTaken::Unwritable;
    }
    switch (state) {
    case ZorSysFileLock::State::Held:
        return LockTaken::Held;
    case ZorSysFileLock::State::Unwritable:
        reason = QString::fromLocal8Bit(lock.reason().c_str());
        return LockTaken::Unwritable;
    case ZorSysFileLock::State::HeldElsewhere:
        refusal = tr("another start of this runtime%1 still holds the lock \"%2\" of unpacking into \"%3\" after "
                  "%4 s (it may be waiting for an answer in its terminal); start the runtime again once that "
                  "start has started its program, or end that start")
            .arg(holder(), lockFile, folder)
            .arg(waitSeconds);
        return LockTaken::Refused;
    case ZorSysFileLock::State::NotAPlainFile:
        refusal = tr("\"%1\" stands where this runtime keeps the lock of its unpacking, and it is %2, not a plain "
                  "file; remove \"%1\" and start the runtime again")
            .arg(lockFile, kindText(lock.kind()));
        return LockTaken::Refused;
    case ZorSysFileLock::State::Unusable:
        break;
    }
    // The system's reason: the file is there (a file the user may not read
    // lets nobody tell whether a live start holds it).
    refusal = tr("the lock of this runtime's unpacking, \"%1\", cannot be used (%2); remove \"%1\" and start the "
                 "runtime again")
                  .arg(lockFile, QString::fromLocal8Bit(lock.reason().c_str()));
    return LockTaken::Refused;
}

// Where a start runs its program from, and what it does to that folder
// first.
struct Destination
{
    enum class Action {
        Use,     // as it is
        Unpack,  // a new (or empty) folder: removed again when its unpack fails or is stopped
        Mend,    // this runtime's, the user's own: unpacked again, the program's own files kept
        Replace  // of other contents, the user's own: it holds the runtime's files alone afterwards
    };
    QString folder;
    Action action = Action::Unpack;
    QString error;      // no folder: why
    QString elsewhere;  // no folder in this place: why the runtime goes to the user's own folder
    bool stopped = false;

    static Destination at(const QString &folder, Action action)
    {
        Destination d;
        d.folder = folder;
        d.action = action;
        return d;
    }
    static Destination failed(const QString &error)
    {
        Destination d;
        d.error = error;
        return d;
    }
};

// The name of the runtime's folder in `place`: its top folder, or a fresh
// name beside it ("Line3 (1)").
QString candidateFolder(const QString &place, const QString &top, int i)
{
    return place + QLatin1Char('/') + (i == 0 ? top : QStringLiteral("%1 (%2)").arg(top).arg(i));
}

bool isRealFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

bool isEmptyFolder(const QString &path)
{
    return isRealFolder(path)
           && QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

// Why others than this user and root could change what `place` holds
// (ZorSysFileOwner::whoElseMayChange), empty when nobody can.
QString placeWeakness(const QString &place)
{
    const ZorSysFileOwner::Weakness weakness =
        ZorSysFileOwner::whoElseMayChange(QFile::encodeName(place).toStdString());
    if (weakness.folder.empty())
        return QString();
    const QString folder = QFile::decodeName(QByteArray::fromStdString(weakness.folder));
    if (weakness.othersMayWrite)
        return tr("other users may change what \"%1\" holds (\"%2\" may be written by them)").arg(place, folder);
    return tr("other users may change what \"%1\" holds (\"%2\" belongs to another user, uid %3)")
        .arg(place, folder)
        .arg(weakness.owner);
}

// `path` with the links on its way followed: the deepest part of it that
// exists as the system finds it, and the rest (yet to be made) as it is.
QString resolvedPath(const QString &path)
{
    QString existing = path;
    QString rest;
    while (!QFileInfo::exists(existing)) {
        const QString up = QFileInfo(existing).path();
        if (up == existing)
            return path;
        rest = QLatin1Char('/') + QFileInfo(existing).fileName() + rest;
        existing = up;
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        return path;
    return canonical == QLatin1String("/") && !rest.isEmpty() ? rest : canonical + rest;
}

// placeWeakness for each entry on the way to `place` as it is: a link by
// who made it and who may write its folder, and each folder on the way to
// where the links lead. A link of the user's own (a cache folder the user
// keeps on another disk) serves where both ways are the user's.
QString placeWeaknessAsIs(const QString &place)
{
    const QString weakness = placeWeakness(place);
    const QString resolved = resolvedPath(place);
    return weakness.isEmpty() && resolved != place ? placeWeakness(resolved) : weakness;
}

// A folder in `place` that this runtime unpacked and that the start may run
// as it is; no folder when there is none. For a start that may not write
// there: it uses such a folder as it is, without the lock.
Destination usableFolderIn(const QString &place, const QString &top, const QByteArray &print,
                           const std::atomic<int> &stop)
{
    for (int i = 0; i <= MaxFreshFolders; ++i) {
        const QString folder = candidateFolder(place, top, i);
        if (!isRealFolder(folder))
            continue;
        switch (ZorRuntimeFolder(folder).check(print, &stop)) {
        case ZorRuntimeFolder::Verdict::Usable:
            return Destination::at(folder, Destination::Action::Use);
        case ZorRuntimeFolder::Verdict::Stopped: {
            Destination stopped;
            stopped.stopped = true;
            return stopped;
        }
        default:
            break;
        }
    }
    return Destination();
}

// The folder of the user's own that a runtime unpacks into when it may not
// unpack beside the runtime file: in the user's cache folder, one for each
// runtime (by its archive), so that later starts use it again.
QString ownUnpackPlace(const QByteArray &print)
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return QString();
    return cache + QStringLiteral("/quorvane_runtime/")
           + QString::fromLatin1(QCryptographicHash::hash(print + '\n', QCryptographicHash::Sha1).toHex().left(16));
}

// The mode of the folders of the user's own that the runtime makes.
const int OwnFolderMode = 0700;

// Makes the folder of the user's own (ownUnpackPlace) ready: where it is
// missing, each folder on the way for the user alone whatever the umask.
// The two that are the runtime's own ("quorvane_runtime" and the runtime's
// folder in it) are kept to the user alone also where they stand already:
// an earlier version made them under the user's umask, which may have let
// others write them. A link at the runtime's folder is none that a start
// makes: someone who could write "quorvane_runtime" then may have put it
// there, to have the runtime unpack and run wherever it leads. Once
// nobody else may change "quorvane_runtime", the link goes (what it leads
// to is not touched) and the folder is made anew. Nothing is made in a
// place that is then refused: the place above each folder is judged before
// the folder is made. Returns why the place cannot be used, empty when it
// can; `own` is then the place with the links of the way followed.
QString readyOwnUnpackPlace(QString &own, const QString &title)
{
    const auto path = [](const QString &folder) { return QFile::encodeName(folder).toStdString(); };
    const auto standing = [](const QString &folder) {
        return QFileInfo(folder).exists() || QFileInfo(folder).isSymLink();
    };
    const auto mended = [&](const QString &folder) {
        const ZorSysFileOwner::Entry entry = ZorSysFileOwner::of(path(folder));
        if (entry.isFolder && entry.owner == ZorSysFileOwner::user()
            && ZorSysFileMode::modeOf(path(folder)) != OwnFolderMode)
            ZorSysFileMode::setMode(path(folder), OwnFolderMode);
    };
    const QString runtimes = QFileInfo(own).path();
    // Each place is judged before anything is made in it: root started with
    // a user's home leaves no folders of root's there, and nothing is made
    // in another user's "quorvane_runtime".
    QString weakness = placeWeaknessAsIs(QFileInfo(runtimes).path());
    if (!weakness.isEmpty())
        return weakness;
    QStringList missing;
    for (QString folder = runtimes; !standing(folder); folder = QFileInfo(folder).path()) {
        missing.prepend(folder);
        if (QFileInfo(folder).path() == folder)
            break;
    }
    for (const QString &folder : qAsConst(missing)) {
        if (!ZorSysFileMode::makeFolder(path(folder), OwnFolderMode) && !isRealFolder(folder))
            return tr("it cannot be created");
    }
    mended(runtimes);
    weakness = placeWeaknessAsIs(runtimes);
    if (!weakness.isEmpty())
        return weakness;
    if (ZorSysFileOwner::of(path(own)).isLink) {
        const QString target = QFileInfo(own).symLinkTarget();
        // Gone already is as good: another start of the user's removed it.
        std::error_code error;
        std::filesystem::remove(nativePath(own), error);
        if (error) {
            return tr("\"%1\" is a link, which no start of a runtime makes, and it cannot be removed (%2)")
                .arg(own, QString::fromLocal8Bit(error.message().c_str()));
        }
        say(tr("%1: \"%2\" is a link to \"%3\", which no start of a runtime makes; it is removed, and the folder "
               "made anew.")
                .arg(title, own, target));
    }
    if (!standing(own)) {
        if (!ZorSysFileMode::makeFolder(path(own), OwnFolderMode) && !isRealFolder(own))
            return tr("it cannot be created");
    }
    mended(own);
    weakness = placeWeaknessAsIs(own);
    if (weakness.isEmpty())
        own = resolvedPath(own);
    return weakness;
}

// Chooses the folder in `place`, under the lock of its unpacking. In the
// user's own folder (`ownPlace`) another user's entry of the runtime's name
// is passed over for a fresh folder; elsewhere the runtime then goes to the
// user's own folder (Destination::elsewhere).
Destination chooseDestination(const QString &place, const ZorRuntimeLayout &layout, const QByteArray &print,
                              bool replaceWithoutAsking, const QString &title, bool ownPlace,
                              const std::atomic<int> &stop)
{
    const auto candidate = [&](int i) { return candidateFolder(place, layout.topFolder(), i); };
    // A link, even one that leads nowhere, takes its name: what it leads
    // to is not this runtime's to use or replace.
    const auto taken = [](const QString &path) {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };
    Destination stopped;
    stopped.stopped = true;
    QString firstSaid;   // what is wrong with the first candidate, when it is this runtime's
    for (int i = 0; i <= MaxFreshFolders; ++i) {
        if (!isRealFolder(candidate(i)))
            continue;
        ZorRuntimeFolder folder(candidate(i));
        switch (folder.check(print, &stop)) {
        case ZorRuntimeFolder::Verdict::Usable:
            return Destination::at(candidate(i), Destination::Action::Use);
        case ZorRuntimeFolder::Verdict::Stopped:
            return stopped;
        case ZorRuntimeFolder::Verdict::Changed:
            if (folder.repairable()) {
                say(tr("%1: %2; unpacking the runtime's files again.").arg(title, folder.said()));
                // A replacement that was cut short is finished as one.
                return Destination::at(candidate(i), folder.markerState() == ZorRuntimeMarker::State::Replacing
                                                         ? Destination::Action::Replace
                                                         : Destination::Action::Mend);
            }
            if (i == 0)
                firstSaid = tr("%1, and this user may not unpack it again").arg(folder.said());
            break;
        case ZorRuntimeFolder::Verdict::Foreign:
        case ZorRuntimeFolder::Verdict::NotThisRuntimes:
            break;
        }
    }
    // Made here, never taken over: mkdir refuses a folder that someone made
    // meanwhile. The user's alone until the unpack is whole.
    const auto made = [](const QString &folder) {
        return ZorSysFileMode::makeFolder(QFile::encodeName(folder).toStdString(), OwnFolderMode);
    };
    const QString first = candidate(0);
    const long long owner = ZorSysFileOwner::of(QFile::encodeName(first).toStdString()).owner;
    if (!taken(first)) {
        if (!made(first))
            return Destination::failed(tr("could not create the folder \"%1\"").arg(first));
        return Destination::at(first, Destination::Action::Unpack);
    }
    // An empty folder of the user's is what a start cut short right after
    // making it leaves.
    if (owner == ZorSysFileOwner::user() && isEmptyFolder(first))
        return Destination::at(first, Destination::Action::Unpack);
    if (owner != ZorSysFileOwner::user() && !ownPlace) {
        Destination elsewhere;
        elsewhere.elsewhere = !firstSaid.isEmpty()
                                  ? firstSaid
                                  : tr("\"%1\" belongs to another user (uid %2)").arg(first).arg(owner);
        return elsewhere;
    }
    if (owner == ZorSysFileOwner::user() && isRealFolder(first)) {
        bool replace = replaceWithoutAsking;
        if (!replace && canAsk()) {
            const Answer answer =
                askYes(tr("%1: the folder \"%2\" exists and holds other files than this runtime's. Replace its "
                          "contents with this runtime's files (what else it holds is removed)?")
                           .arg(title, first),
                       stop);
            if (answer == Answer::Stopped)
                return stopped;
            replace = answer == Answer::Yes;
        }
        if (replace)
            return Destination::at(first, Destination::Action::Replace);
    }
    for (int i = 1; i <= MaxFreshFolders; ++i) {
        if (!taken(candidate(i)) && made(candidate(i))) {
            say(tr("%1: \"%2\" exists already; unpacking into \"%3\".").arg(title, first, candidate(i)));
            return Destination::at(candidate(i), Destination::Action::Unpack);
        }
    }
    return Destination::failed(tr("there is no free folder name beside \"%1\" to unpack into").arg(first));
}

// The folder given with "--folder=": made here, so that it cannot hold
// anything but this runtime's files.
Destination freshDestination(const QString &path)
{
    if (path.isEmpty())
        return Destination::failed(tr("\"--folder=\" names no folder to unpack into"));
    const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QFileInfo info(folder);
    if (info.exists() || info.isSymLink())
        return Destination::failed(
            tr("the folder \"%1\" to unpack into exists already; it must be a new one").arg(folder));
    // Refuses an existing path, whatever came there since the test above.
    if (!ZorSysFileMode::makeFolder(QFile::encodeName(folder).toStdString(), OwnFolderMode))
        return Destination::failed(tr("could not create the folder \"%1\"").arg(folder));
    return Destination::at(folder, Destination::Action::Unpack);
}

} // namespace

int main(int argc, char **argv)
{
    // A request to end the runtime that comes while it sets up waits for the
    // relay, which ends the runtime cleanly.
    ZorSysExitSignals::holdUntilWatched();
    QCoreApplication app(argc, argv);
    SignalRelay relay;
    const std::atomic<int> &stop = relay.stopRequest();
    const QString self = QCoreApplication::applicationFilePath();
    QString title = QFileInfo(self).fileName();

    bool replaceWithoutAsking = false;
    bool freshFolder = false;
    QString folderOption;
    Reporter reporter;
    QStringList passedOn;
    for (const QString &argument : QCoreApplication::arguments().mid(1)) {
        if (argument == QLatin1String("-y")) {
            replaceWithoutAsking = true;
        } else if (argument.startsWith(ZorRuntimeOutcome::folderOption())) {
            freshFolder = true;
            folderOption = argument.mid(ZorRuntimeOutcome::folderOption().size());
        } else if (argument.startsWith(ZorRuntimeOutcome::option())) {
            reporter.outcomeFile = argument.mid(ZorRuntimeOutcome::option().size());
        } else {
            passedOn << argument;
        }
    }
    reporter.takeLock();

    // A name on the way to the runtime file that is not UTF-8 text has no
    // name in Qt: the runtime could neither read its file nor unpack beside
    // it, nor could its program find its own files.
    if (self.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(self)) {
        // As the system named it, where the start gave a path.
        const std::filesystem::path given(argv[0]);
        const QString path = given.has_parent_path()
                                 ? ZorFileNameBytes::shown(QByteArray::fromStdString(
                                       std::filesystem::absolute(given).lexically_normal().u8string()))
                                 : self;
        return reporter.finish(NotWritten, tr("%1: the path of the runtime file, \"%2\", holds a name that is not "
                                              "UTF-8 text, which the runtime cannot work with. Move the runtime file "
                                              "into a folder whose name is UTF-8 text, or rename the folder.")
                                               .arg(title, path));
    }

    QFile file(self);
    const uchar *data = file.open(QIODevice::ReadOnly) ? file.map(0, file.size()) : nullptr;
    ZorRuntimeLayout layout;
    const bool readable = data && layout.read(reinterpret_cast<const char *>(data), file.size());
    if (!layout.title().isEmpty())
        title = layout.title();
    if (!readable) {
        return reporter.finish(Damaged, tr("%1: the runtime file \"%2\" cannot be used: %3.")
                                            .arg(title, self, data ? layout.error() : file.errorString()));
    }

    // Ended before its program started: the request's own status, 128 and
    // its number, as a shell gives it.
    const auto stoppedBefore = [&](const QString &what) {
        const int number = stop.load();
        return reporter.finish(128 + number, tr("%1: signal %2: the runtime ends before its program started%3.")
                                                 .arg(title)
                                                 .arg(number)
                                                 .arg(what));
    };
    if (stop.load() != 0)
        return stoppedBefore(QString());

    const QByteArray print = fingerprint(layout);
    const QString beside = QFileInfo(self).absolutePath();
    // Two starts at the same time would choose the same folder, and one
    // could remove what the other unpacks: choosing the folder and
    // unpacking it is one start's at a time, under a lock beside the
    // folder. A start that waits then finds the folder unpacked.
    std::unique_ptr<ZorSysFileLock> unpackLock;
    QString notWritable;   // the system's reason, where the user may not write in a place
    const auto unpackIn = [&](const QString &place, bool ownPlace, Destination &destination) {
        const QString lockFile = place + QStringLiteral("/.") + layout.topFolder() + QLatin1String(UnpackLockSuffix);
        unpackLock.reset(new ZorSysFileLock(nativePath(lockFile)));
        QString refusal;
        switch (takeUnpackLock(*unpackLock, lockFile, place + QLatin1Char('/') + layout.topFolder(),
                               unpackWaitSeconds(layout.archiveSize()), title, stop, refusal, notWritable)) {
        case LockTaken::Held:
            destination = chooseDestination(place, layout, print, replaceWithoutAsking, title, ownPlace, stop);
            if (!destination.folder.isEmpty())
                return true;
            break;
        case LockTaken::Refused:
            destination.error = refusal;
            return true;
        case LockTaken::Stopped:
            destination.stopped = true;
            return true;
        case LockTaken::Unwritable:
            unpackLock.reset();
            return false;
        }
        // Nothing to unpack here.
        unpackLock.reset();
        return true;
    };
    Destination destination;
    if (freshFolder) {
        destination = freshDestination(folderOption);
    } else {
        // Why the runtime's files go into a folder of the user's own.
        QString notBeside = placeWeakness(beside);
        bool mayNotWrite = false;
        if (notBeside.isEmpty() && !unpackIn(beside, false, destination)) {
            // This user may not write beside the runtime file: a folder there
            // that a start unpacked and that this user may run serves as it
            // is.
            mayNotWrite = true;
            notBeside = tr("this user may not write beside the runtime file, in \"%1\" (%2)").arg(beside, notWritable);
            destination = usableFolderIn(beside, layout.topFolder(), print, stop);
        } else if (!destination.elsewhere.isEmpty()) {
            notBeside = destination.elsewhere;
        }
        if (destination.folder.isEmpty() && destination.error.isEmpty() && !destination.stopped) {
            QString own = ownUnpackPlace(print);
            const auto cannot = [&](const QString &why) {
                const QString advice =
                    mayNotWrite ? tr("Copy the runtime file into a folder you may write and start it there, or start "
                                     "it once as a user who may write \"%1\": it unpacks there, and later starts of "
                                     "every user use those files")
                                      .arg(beside)
                                : tr("Copy the runtime file into a folder of your own and start it there");
                return Destination::failed(tr("%1, and the folder of the user's own, \"%2\", cannot be used either "
                                              "(%3). %4")
                                               .arg(notBeside, own, why, advice));
            };
            QString weakness;
            if (own.isEmpty()) {
                destination = cannot(tr("the system names no cache folder for this user"));
            } else if (!(weakness = readyOwnUnpackPlace(own, title)).isEmpty()) {
                destination = cannot(weakness);
            } else {
                say(tr("%1: %2; the runtime's files go into a folder of the user's own, \"%3\".")
                        .arg(title, notBeside, own));
                if (!unpackIn(own, true, destination))
                    destination = cannot(notWritable);
            }
        }
    }
    if (destination.stopped) {
        unpackLock.reset();
        return stoppedBefore(QString());
    }
    if (destination.folder.isEmpty())
        return reporter.finish(NotWritten, tr("%1: %2.").arg(title, destination.error));
    reporter.folder = destination.folder;
    const QString program = destination.folder + QLatin1Char('/') + layout.programInFolder();
    const bool unpacking = destination.action != Destination::Action::Use;
    if (unpacking) {
        std::fprintf(stdout, "%s\n",
                     tr("%1: unpacking into \"%2\"...").arg(title, destination.folder).toLocal8Bit().constData());
        std::fflush(stdout);
        const bool made = destination.action == Destination::Action::Unpack;
        const bool replacing = destination.action == Destination::Action::Replace;
        const ZorRuntimeFolder folder(destination.folder);
        const auto notUnpacked = [&](const QString &why) {
            if (made)
                QDir(destination.folder).removeRecursively();
            // Mostly a folder whose files are another user's (a shared
            // folder everyone may write, unpacked by another user): what the
            // user can do is named.
            return reporter.finish(NotWritten, tr("%1: could not unpack into \"%2\": %3. Start the runtime once as a "
                                                  "user who may change the files in \"%2\" (the one who unpacked "
                                                  "it), or copy the runtime file into a folder of your own and start "
                                                  "it there.")
                                                   .arg(title, destination.folder, why));
        };
        // Marked first: an unpack cut short leaves a folder that the next
        // start of this runtime finishes.
        ZorRuntimeMarker marker;
        marker.fingerprint = print;
        marker.state = replacing ? ZorRuntimeMarker::State::Replacing : ZorRuntimeMarker::State::Unpacking;
        // Nothing of another user's stays: what someone put in while the
        // folder could still be written by others, or in a folder of the
        // user's own by other means.
        QString error;
        if (!folder.keepOthersOut(error) || !folder.removeOthersEntries(error))
            return notUnpacked(error);
        if (!marker.write(destination.folder))
            return notUnpacked(tr("could not write \"%1\"").arg(ZorRuntimeMarker::path(destination.folder)));
        ZorRuntimeUnpacker unpacker(layout.archiveData(), layout.archiveSize(), layout.topFolder());
        unpacker.setReplacing(replacing);
        unpacker.setStopRequest(&stop);
        bool unpacked = unpacker.unpack(destination.folder);
        // Replaced, the folder holds what this runtime holds alone: what an
        // older build left there is not taken for part of it.
        if (unpacked && replacing && !folder.removeUnlisted(unpacker.entries(), error))
            return notUnpacked(error);
        if (unpacker.stopped() || stop.load() != 0) {
            unpackLock.reset();
            if (made) {
                QDir(destination.folder).removeRecursively();
                return stoppedBefore(tr(" (the unpack into \"%1\" was stopped, and the folder removed)")
                                         .arg(destination.folder));
            }
            return stoppedBefore(tr(" (the unpack into \"%1\" was stopped; the next start of the runtime finishes "
                                    "it)")
                                     .arg(destination.folder));
        }
        const bool programThere = unpacked && QFileInfo(program).isFile();
        if (!programThere && made)
            QDir(destination.folder).removeRecursively();
        if (!unpacked && !unpacker.archiveDamaged())
            return notUnpacked(unpacker.error());
        if (!unpacked) {
            return reporter.finish(Damaged, tr("%1: the runtime file \"%2\" is damaged: %3. Copy or download it "
                                               "again.")
                                                .arg(title, self, unpacker.error()));
        }
        if (programThere) {
            marker.state = ZorRuntimeMarker::State::Unpacked;
            marker.entries = unpacker.entries();
            if (!marker.write(destination.folder)) {
                say(tr("%1: could not write \"%2\"; the next start unpacks again.")
                        .arg(title, ZorRuntimeMarker::path(destination.folder)));
            }
        }
    }
    file.unmap(const_cast<uchar *>(data));
    file.close();
    unpackLock.reset();

    if (!QFileInfo(program).isFile()) {
        // Unpacked just now, the file lacks the program; otherwise the
        // folder lost it since it was checked.
        if (!unpacking) {
            return reporter.finish(NotWritten, tr("%1: the program \"%2\" is missing in the folder \"%3\".")
                                                   .arg(title, layout.programInFolder(), destination.folder));
        }
        return reporter.finish(Damaged, tr("%1: the runtime file \"%2\" is damaged: the program \"%3\" is not "
                                           "among its files.")
                                            .arg(title, self, layout.programPath()));
    }
    // A program packed on a system without execute bits still starts.
    if (!QFileInfo(program).isExecutable())
        QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner | QFile::ExeUser);
    QStringList arguments;
    const QString project = destination.folder + QLatin1Char('/') + QLatin1String(ProjectPath);
    if (QFileInfo(project).isFile())
        arguments << project;
    arguments << passedOn;

    // From here on a request to end the runtime is its program's.
    if (relay.startingProgram() != 0)
        return stoppedBefore(QString());
    // Whoever asked for the outcome learns from it why a program failed:
    // its standard error is passed on and its last lines kept.
    const bool keepErrors = !reporter.outcomeFile.isEmpty();
    QProcess process;
    process.setProcessChannelMode(keepErrors ? QProcess::ForwardedOutputChannel : QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.setWorkingDirectory(destination.folder);
    ZorSysExitSignals::LauncherLink link;
    if (link.isOpen()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(ZorSysExitSignals::LauncherLink::environmentName()),
                           QString::fromStdString(link.environmentValue()));
        process.setProcessEnvironment(environment);
    }
    process.start(program, arguments);
    const bool started = process.waitForStarted(-1);
    link.programStarted();
    if (!started) {
        return reporter.finish(NotStarted,
                               tr("%1: could not start \"%2\": %3.").arg(title, program, process.errorString()));
    }
    relay.programStarted(process.processId());
    reporter.write(true, 0, QString());
    ErrorTail errors;
    if (keepErrors) {
        process.setReadChannel(QProcess::StandardError);
        const auto passOn = [&] {
            const QByteArray bytes = process.readAllStandardError();
            if (bytes.isEmpty())
                return;
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
            std::fflush(stderr);
            errors.add(bytes);
        };
        while (process.state() == QProcess::Running) {
            process.waitForReadyRead(-1);
            passOn();
        }
        passOn();
    }
    process.waitForFinished(-1);
    relay.programEnded();
    if (process.exitStatus() != QProcess::NormalExit)
        return reporter.finish(NotStarted, tr("%1: \"%2\" ended abnormally.").arg(title, program), errors.lines());
    return reporter.finish(process.exitCode(), QString(), process.exitCode() != 0 ? errors.lines() : QString());
}
