/*
 * Splits a runtime file's bytes into its configuration settings and the 7z archive that follows
 * them. read() finds the configuration's begin and end lines, which unscrambled() builds at run
 * time so that they do not appear in the stub's own bytes. It takes Title and RunProgram from the
 * lines between them and checks the program path. It then checks the 7z signature and start header
 * to find where the archive ends. The archive pointer points into the caller's bytes, so those
 * bytes must stay alive while the archive is used.
 */
#include "zorruntimelayout.h"

#include "zorruntimenames.h"

#include <QCoreApplication>
#include <QStringList>
#include <QtEndian>

namespace {

const char Bom[] = "\xEF\xBB\xBF";
const int SignatureSize = 6;
const int StartHeaderSize = 32;

QString tr(const char *text)
{
    return QCoreApplication::translate("ZorRuntimeStub", text);
}

// The text stored with every byte turned, and turned back at run time by a
// key the compiler cannot know: the program's bytes never hold the plain
// text, so searching its own file finds the one that follows the program.
QByteArray unscrambled(const char *scrambled, int size)
{
    static volatile unsigned char key = 0x5a;
    QByteArray text(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        text[i] = char(static_cast<unsigned char>(scrambled[i]) ^ key);
    return text;
}

} // namespace

QByteArray ZorRuntimeLayout::configBeginMarker()
{
    // BOM ";!@Install@!UTF-8!", each byte XOR 0x5a.
    static const char text[] = "\xb5\xe1\xe5\x61\x7b\x1a\x13\x34\x29\x2e\x3b\x36\x36\x1a\x7b\x0f\x0e\x1c\x77\x62\x7b";
    // sizeof counts the literal's terminating zero, hence the -1.
    return unscrambled(text, int(sizeof(text)) - 1);
}

QByteArray ZorRuntimeLayout::configEndMarker()
{
    // ";!@InstallEnd@!", each byte XOR 0x5a.
    static const char text[] = "\x61\x7b\x1a\x13\x34\x29\x2e\x3b\x36\x36\x1f\x34\x3e\x1a\x7b";
    return unscrambled(text, int(sizeof(text)) - 1);
}

QString ZorRuntimeLayout::settingValue(const QString &line, const QString &name)
{
    const QString trimmed = line.trimmed();
    // The name matches without regard to case; a line of another setting gives an empty string.
    if (!trimmed.startsWith(name + QLatin1Char('='), Qt::CaseInsensitive))
        return QString();
    QString raw = trimmed.mid(name.size() + 1).trimmed();
    // Quotes come off only when there is one at each end; a lone quote stays.
    if (raw.size() >= 2 && raw.startsWith(QLatin1Char('"')) && raw.endsWith(QLatin1Char('"')))
        raw = raw.mid(1, raw.size() - 2);
    QString value;
    for (int i = 0; i < raw.size(); ++i) {
        // A backslash takes the next character as it is, so C:\\x (two backslashes) gives C:\x; a
        // backslash at the very end is kept.
        if (raw.at(i) == QLatin1Char('\\') && i + 1 < raw.size())
            ++i;
        value += raw.at(i);
    }
    return value;
}

bool ZorRuntimeLayout::isSafeRelativePath(const QString &path)
{
    // A leading "/" makes the path absolute; ZorRuntimeNames checks the first part for a drive
    // colon as well.
    if (path.startsWith(QLatin1Char('/')))
        return false;
    QStringList parts = path.split(QLatin1Char('/'));
    // A folder entry may end with "/".
    if (parts.size() > 1 && parts.last().isEmpty())
        parts.removeLast();
    for (int i = 0; i < parts.size(); ++i) {
        if (!ZorRuntimeNames::problem(parts.at(i), i == 0).isEmpty())
            return false;
    }
    return true;
}

bool ZorRuntimeLayout::fail(const QString &text)
{
    m_error = text;
    return false;
}

bool ZorRuntimeLayout::read(const char *data, qint64 size)
{
    m_error.clear();
    m_title.clear();
    m_programPath.clear();
    m_archive = nullptr;
    m_archiveSize = 0;

    // Offsets are ints here, so only the first INT_MAX bytes are searched.
    const QByteArray file = QByteArray::fromRawData(data, int(qMin<qint64>(size, INT_MAX)));
    const QByteArray begin = configBeginMarker();
    const int configAt = file.indexOf(begin);
    if (configAt < 0)
        return fail(tr("it holds no runtime configuration (it is the bare stub, or its end is missing)"));
    // Skips the three byte-order-mark bytes. The configuration text then starts at the begin line
    // itself, which neither setting matches.
    const int textAt = configAt + int(sizeof(Bom)) - 1;
    // The search starts at textAt, so an end line that comes before the begin line is ignored.
    const int endAt = file.indexOf(configEndMarker(), textAt);
    if (endAt < 0)
        return fail(tr("its runtime configuration has no end"));

    const QString config = QString::fromUtf8(file.constData() + textAt, endAt - textAt);
    for (const QString &line : config.split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(QLatin1String("Title="), Qt::CaseInsensitive))
            m_title = settingValue(line, QStringLiteral("Title"));
        else if (line.trimmed().startsWith(QLatin1String("RunProgram="), Qt::CaseInsensitive))
            m_programPath = settingValue(line, QStringLiteral("RunProgram"));
    }
    // Backslashes become "/" before the checks, since the configuration may be written with native
    // separators.
    m_programPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (m_programPath.isEmpty())
        return fail(tr("its runtime configuration names no program to start"));
    // An empty programInFolder() means the path has no second part: "Line3" alone names no file
    // inside the top folder.
    if (!isSafeRelativePath(m_programPath) || programInFolder().isEmpty())
        return fail(tr("its runtime configuration names the program \"%1\", which is not a file "
                       "inside the packed folder").arg(m_programPath));

    int archiveAt = endAt + configEndMarker().size();
    // Only line ends may lie between the end line and the signature; anything else fails the
    // signature test.
    while (archiveAt < file.size() && (file.at(archiveAt) == '\r' || file.at(archiveAt) == '\n'))
        ++archiveAt;
    static const QByteArray signature("7z\xBC\xAF\x27\x1C", SignatureSize);
    if (file.mid(archiveAt, SignatureSize) != signature)
        return fail(tr("no packed files follow its runtime configuration"));
    const qint64 available = size - archiveAt;
    if (available < StartHeaderSize)
        return fail(tr("its packed files are cut short"));
    // The start header gives where the archive's own header lies and how
    // long it is, which is where the archive ends.
    const uchar *header = reinterpret_cast<const uchar *>(data + archiveAt);
    // In the 7z start header, bytes 12 to 19 hold the next header's offset, counted from the end
    // of the 32-byte start header, and bytes 20 to 27 hold its size, both little-endian.
    const quint64 nextOffset = qFromLittleEndian<quint64>(header + 12);
    const quint64 nextSize = qFromLittleEndian<quint64>(header + 20);
    // With an offset of 1000 and a size of 50, the archive spans 32 + 1000 + 50 = 1082 bytes.
    const quint64 needed = quint64(StartHeaderSize) + nextOffset + nextSize;
    if (nextOffset > quint64(available) || nextSize > quint64(available) || needed > quint64(available))
        return fail(tr("its packed files are cut short (%1 of %2 bytes are there): the file was not "
                       "copied or downloaded completely")
                        .arg(available)
                        .arg(needed));
    m_archive = data + archiveAt;
    m_archiveSize = qint64(needed);
    return true;
}
