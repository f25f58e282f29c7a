/*
 * Runs a Node.js script, simgateway.js, as a child process and talks to it in lines. Commands go
 * to its stdin, and each stdout line is appended to m_lines and emitted as lineReceived. start
 * must succeed first, by reading the "PORT n" line. command waits for the "OK name" or "ERR name"
 * line after it. waitForLine and waitForClient scan from a cursor, while clientWrites scans every
 * line. The waits run a nested event loop through waitForOutput. exportAddress sets
 * QUORVANE_SIM_GATEWAY, and the destructor restores its earlier state.
 */
#include "simgateway.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

namespace {

QString scriptDir()
{
    // ZOR_SOURCE_DIR is a compile-time path. The script folder under it is also the process's
    // working directory, where node_modules is expected.
    return QDir(QStringLiteral(ZOR_SOURCE_DIR)).filePath(QStringLiteral("tests/support/simgateway"));
}

// The name the gateway repeats in its answer: the verb, with the
// subcommand for NODE ("NODE GET").
QString commandName(const QString &line)
{
    // " node get 3 1000 0" gives "NODE GET", "inject x" gives "INJECT", and a blank line gives an
    // empty name.
    const QStringList words = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QString();
    QString name = words.at(0).toUpper();
    if (name == QLatin1String("NODE") && words.size() > 1)
        name += QLatin1Char(' ') + words.at(1).toUpper();
    return name;
}

int hexDigit(QChar c)
{
    // Returns -1 for anything that is not a hex digit; unescape relies on this to reject a \x
    // escape.
    const int v = c.unicode();
    if (v >= '0' && v <= '9')
        return v - '0';
    if (v >= 'a' && v <= 'f')
        return v - 'a' + 10;
    if (v >= 'A' && v <= 'F')
        return v - 'A' + 10;
    return -1;
}

} // namespace

SimGateway::SimGateway(QObject *parent)
    : QObject(parent)
{
}

SimGateway::~SimGateway()
{
    // The process is stopped before the variable is touched. The variable is restored only if
    // exportAddress ran: back to the old value, or unset if there was none.
    stop();
    if (m_envSet) {
        if (m_envHadValue)
            qputenv("QUORVANE_SIM_GATEWAY", m_envOldValue);
        else
            qunsetenv("QUORVANE_SIM_GATEWAY");
    }
}

bool SimGateway::start(const QStringList &arguments, int timeoutMs)
{
    // Any earlier process is stopped and all parsed state is reset, so a restart reuses no old
    // lines, cursor or port.
    stop();
    m_error.clear();
    m_lines.clear();
    m_partial.clear();
    m_cursor = 0;
    m_port = 0;

    // The executable is looked for on PATH under "node", then under "nodejs".
    QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        node = QStandardPaths::findExecutable(QStringLiteral("nodejs"));
    if (node.isEmpty()) {
        m_error = QStringLiteral("node (Node.js) not found on PATH");
        return false;
    }
    const QString dir = scriptDir();
    // Checking for the installed canopen package first gives a clear message instead of a failure
    // inside the script.
    if (!QFileInfo::exists(dir + QStringLiteral("/node_modules/canopen/package.json"))) {
        m_error = QStringLiteral("npm packages missing: run 'npm ci --ignore-scripts' in %1 (./test.sh does)").arg(dir);
        return false;
    }

    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setWorkingDirectory(dir);
    // readOutput runs whenever the event loop delivers output, not only inside the waits.
    connect(m_process, &QProcess::readyReadStandardOutput, this, &SimGateway::readOutput);
    // Options for Node.js itself, before the program: those set here and
    // those of ZOR_SIM_NODE_FLAGS (for a diagnosis, --trace-gc say).
    const QStringList nodeFlags =
        m_nodeOptions + qEnvironmentVariable("ZOR_SIM_NODE_FLAGS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The arguments go in order: Node.js options, the script path, then the caller's arguments.
    m_process->start(node, nodeFlags + QStringList{dir + QStringLiteral("/simgateway.js")} + arguments);
    if (!m_process->waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(node, m_process->errorString());
        stop();
        return false;
    }
    // The cursor is 0 here, so the PORT line is searched from the first output line, and the
    // cursor moves past it.
    const QRegularExpressionMatch m = waitForLine(QStringLiteral("^PORT (\\d+)$"), timeoutMs);
    if (!m.hasMatch()) {
        // Tells a gateway that runs but stays silent apart from one that has exited.
        m_error = isRunning() ? QStringLiteral("no PORT line from the gateway")
                              : QStringLiteral("the gateway ended at start (exit code %1)").arg(m_process->exitCode());
        stop();
        return false;
    }
    m_port = quint16(m.captured(1).toUInt());
    return true;
}

// Does nothing without a process. Otherwise it sends QUIT, closes stdin, and kills the process if
// it has not ended after 3 s.
void SimGateway::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->write("QUIT\n");
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(1000);
        }
    }
    // The last output is read, so m_lines is complete for the dump and stays readable through
    // clientWrites after stop.
    readOutput();
    // For a diagnosis: every line the gateway printed, in a file of its own
    // per run (ZOR_SIM_DUMP names the folder).
    const QString dump = qEnvironmentVariable("ZOR_SIM_DUMP");
    if (!dump.isEmpty()) {
        // The counter is shared by all instances in the process, so each stop writes
        // sim-<pid>-<n>.log with a new n.
        static int runs = 0;
        QFile file(QDir(dump).filePath(QStringLiteral("sim-%1-%2.log").arg(QCoreApplication::applicationPid()).arg(++runs)));
        if (file.open(QIODevice::WriteOnly))
            file.write(m_lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    }
    // Disconnecting first keeps any further signal of the process from reaching readOutput while
    // it is deleted.
    m_process->disconnect(this);
    delete m_process;
    m_process = nullptr;
}

bool SimGateway::isRunning() const
{
    // False before start, after stop, and while the process is still starting.
    return m_process && m_process->state() == QProcess::Running;
}

QString SimGateway::address() const
{
    // Gives port 0 until a start succeeds.
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

void SimGateway::exportAddress()
{
    // The old value is saved only on the first export, so repeated exports still restore the value
    // from before the first one.
    if (!m_envSet) {
        m_envHadValue = qEnvironmentVariableIsSet("QUORVANE_SIM_GATEWAY");
        m_envOldValue = qgetenv("QUORVANE_SIM_GATEWAY");
        m_envSet = true;
    }
    qputenv("QUORVANE_SIM_GATEWAY", address().toLatin1());
}

bool SimGateway::command(const QString &line, QString *reply, int timeoutMs)
{
    // reply is always set: to the matching line, to "not running" or to "timeout".
    if (reply)
        reply->clear();
    if (!isRunning()) {
        if (reply)
            *reply = QStringLiteral("not running");
        return false;
    }
    // Lines still buffered belong to the time before this command.
    readOutput();
    // The search starts after the lines already read, so an older answer to the same command is
    // not taken; m_cursor is left alone.
    int from = m_lines.size();
    const QString name = commandName(line);
    const QString ok = QStringLiteral("OK ") + name;
    const QString err = QStringLiteral("ERR ") + name;
    m_process->write(line.toUtf8() + '\n');

    QElapsedTimer timer;
    timer.start();
    for (;;) {
        for (; from < m_lines.size(); ++from) {
            const QString &l = m_lines.at(from);
            // The name must match whole, alone or followed by a space. For "NODE GET", "OK NODE
            // GET 0a0b" matches but "OK NODE GETX" does not; other lines are skipped.
            const bool isOk = l == ok || l.startsWith(ok + QLatin1Char(' '));
            if (isOk || l == err || l.startsWith(err + QLatin1Char(' '))) {
                if (reply)
                    *reply = l;
                return isOk;
            }
        }
        const qint64 left = timeoutMs - timer.elapsed();
        // waitForOutput gives false only when the process ended without new lines, so the loop
        // stops early then.
        if (left <= 0 || !waitForOutput(int(left)))
            break;
    }
    if (reply)
        *reply = QStringLiteral("timeout");
    return false;
}

QString SimGateway::query(const QString &line, int timeoutMs)
{
    QString reply;
    if (!command(line, &reply, timeoutMs))
        return QString();
    // For "NODE GET ..." the skip is 3 + 8 + 1 = 12, so "OK NODE GET 0a0b" gives "0a0b". A bare
    // "OK NODE GET" gives an empty but non-null string, unlike the null of a failure.
    const int skip = 3 + commandName(line).size() + 1; // "OK " + name + " "
    return reply.size() >= skip ? reply.mid(skip) : QStringLiteral("");
}

bool SimGateway::addNode(int handle, const QString &options)
{
    // The options follow the handle after a space; empty options leave a trailing space.
    return command(QStringLiteral("NODE ADD %1 %2").arg(handle).arg(options));
}

bool SimGateway::inject(const QString &frameLine)
{
    return command(QStringLiteral("INJECT ") + frameLine);
}

bool SimGateway::setBitRate(const QString &rate)
{
    return command(QStringLiteral("BITRATE ") + rate);
}

bool SimGateway::drop(bool hangup)
{
    return command(hangup ? QStringLiteral("DROP hangup") : QStringLiteral("DROP refuse"));
}

bool SimGateway::accept()
{
    return command(QStringLiteral("ACCEPT"));
}

QByteArray SimGateway::nodeValue(int handle, int index, int subindex)
{
    // Index and subindex are written in hex without padding: 3, 0x1018, 1 gives "NODE GET 3 1018
    // 1". The hex answer is turned back into bytes.
    const QString hex = query(QStringLiteral("NODE GET %1 %2 %3")
                                  .arg(handle).arg(index, 0, 16).arg(subindex, 0, 16));
    return QByteArray::fromHex(hex.toLatin1());
}

QRegularExpressionMatch SimGateway::waitForLine(const QString &pattern, int timeoutMs)
{
    const QRegularExpression re(pattern);
    QElapsedTimer timer;
    timer.start();
    // Starting at m_cursor makes successive waits see lines in order and each line at most once;
    // the cursor moves only on a match.
    int from = m_cursor;
    for (;;) {
        readOutput();
        for (; from < m_lines.size(); ++from) {
            QRegularExpressionMatch m = re.match(m_lines.at(from));
            if (m.hasMatch()) {
                m_cursor = from + 1;
                return m;
            }
        }
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || !waitForOutput(int(left)))
            return QRegularExpressionMatch();
    }
}

int SimGateway::waitForClient(int timeoutMs)
{
    // The first number of a CONNECT line is the client id, and -1 means timeout. Because of the
    // cursor, each call yields the next client.
    const QRegularExpressionMatch m = waitForLine(QStringLiteral("^CONNECT (\\d+) "), timeoutMs);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QList<QByteArray> SimGateway::clientWrites(int cid) const
{
    // The prefix ends in a space, so client 1 does not pick up the lines of client 12. All lines
    // since start are scanned, with no cursor.
    const QString prefix = QStringLiteral("RX %1 ").arg(cid);
    QList<QByteArray> chunks;
    for (const QString &l : m_lines)
        if (l.startsWith(prefix))
            chunks.append(unescape(l.mid(prefix.size())));
    return chunks;
}

QByteArray SimGateway::clientBytes(int cid) const
{
    QByteArray all;
    for (const QByteArray &c : clientWrites(cid))
        all += c;
    return all;
}

bool SimGateway::waitForClientBytes(int cid, const QByteArray &needle, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        readOutput();
        // The chunks are joined before searching, so a needle split across two writes is still
        // found.
        if (clientBytes(cid).contains(needle))
            return true;
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || !waitForOutput(int(left)))
            return false;
    }
}

void SimGateway::readOutput()
{
    if (!m_process)
        return;
    m_partial += m_process->readAllStandardOutput();
    // Lines are taken by index and the consumed part is removed once at the end; any bytes after
    // the last newline wait for more.
    int start = 0;
    int nl;
    while ((nl = m_partial.indexOf('\n', start)) >= 0) {
        const QString line = QString::fromUtf8(m_partial.constData() + start, nl - start);
        start = nl + 1;
        m_lines.append(line);
        // Each line is emitted, which also ends the event loop of a waiting waitForOutput.
        emit lineReceived(line);
    }
    m_partial.remove(0, start);
}

bool SimGateway::waitForOutput(int timeoutMs)
{
    if (!isRunning())
        return false;
    // The nested loop ends on the first new line, on the timeout or on process exit. Running out
    // of time while the process still runs gives true, and callers then check their own remaining
    // time.
    const int before = m_lines.size();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &SimGateway::lineReceived, &loop, &QEventLoop::quit);
    // QOverload selects the finished(int, ExitStatus) signal.
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    readOutput();
    return m_lines.size() > before || isRunning();
}

// Reverses escape and also accepts "\s" for a space: "ab\s\x0d" gives a, b, space and byte 13.
// Characters outside an escape keep only their low byte, and a lone trailing backslash is kept.
QByteArray SimGateway::unescape(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\') || i + 1 >= text.size()) {
            out.append(char(c.unicode() & 0xFF));
            continue;
        }
        const QChar e = text.at(++i);
        switch (e.unicode()) {
        case 'r': out.append('\r'); break;
        case 'n': out.append('\n'); break;
        case 't': out.append('\t'); break;
        case 'a': out.append('\a'); break;
        case 's': out.append(' '); break;
        case '\\': out.append('\\'); break;
        case 'x':
            // A \x escape needs two hex digits after it. Otherwise it falls through, and the
            // backslash and the letter are kept as they were, like any unknown escape.
            if (i + 2 < text.size() && hexDigit(text.at(i + 1)) >= 0 && hexDigit(text.at(i + 2)) >= 0) {
                out.append(char(hexDigit(text.at(i + 1)) * 16 + hexDigit(text.at(i + 2))));
                i += 2;
                break;
            }
            Q_FALLTHROUGH();
        default:
            out.append('\\');
            out.append(char(e.unicode() & 0xFF));
        }
    }
    return out;
}

// Only backslash, CR, LF, tab and bell get letter escapes, and printable ASCII up to 0x7E stays as
// it is, space included. Every other byte becomes \x with two lowercase digits, so byte 0x7F gives
// "\x7f".
QString SimGateway::escape(const QByteArray &bytes)
{
    QString out;
    for (const char ch : bytes) {
        const uchar b = uchar(ch);
        switch (b) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case 0x07: out += QStringLiteral("\\a"); break;
        default:
            if (b >= 0x20 && b < 0x7F)
                out += QLatin1Char(char(b));
            else
                out += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}
