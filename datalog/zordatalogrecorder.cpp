#include "zordatalogrecorder.h"

#include <QFileInfo>

ZorDataLogRecorder::~ZorDataLogRecorder()
{
    QString ignored;
    flush(ignored);
    close();
}

bool ZorDataLogRecorder::open(const QString &path, QString &error)
{
    // A name of blanks alone would make a file nobody asked for (" "), out
    // of sight in the working folder.
    if (path.trimmed().isEmpty()) {
        error = QStringLiteral("No recording file name given.");
        return false;
    }
    QByteArray carried;
    if (m_file.isOpen()) {
        if (QFileInfo(m_file.fileName()).absoluteFilePath() == QFileInfo(path).absoluteFilePath())
            return true;
        if (!flush(error))
            return false;
        carried = writtenAfterCopy(path);
        close();
    }
    m_file.setFileName(path);
    // Readable too: a recording that has to move reads back what it wrote.
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Append)) {
        error = m_file.errorString();
        return false;
    }
    if (!carried.isEmpty() && (m_file.write(carried) != carried.size() || !m_file.flush())) {
        error = m_file.errorString();
        m_file.close();
        return false;
    }
    return true;
}

QByteArray ZorDataLogRecorder::writtenAfterCopy(const QString &copy)
{
    if (QFileInfo::exists(m_file.fileName()))
        return QByteArray();
    const QFileInfo target(copy);
    const qint64 copied = target.isFile() ? target.size() : -1;
    const qint64 written = m_file.size();
    if (copied < 0 || copied > written)
        return QByteArray();
    // The copy is this file as it was when copied: its last bytes stand at
    // the same place here.
    const qint64 probe = qMin<qint64>(copied, 4096);
    QFile other(copy);
    if (!other.open(QIODevice::ReadOnly) || !other.seek(copied - probe))
        return QByteArray();
    const QByteArray end = other.read(probe);
    if (end.size() != probe || !m_file.seek(copied - probe) || m_file.read(probe) != end)
        return QByteArray();
    return m_file.readAll();
}

void ZorDataLogRecorder::close()
{
    m_pending.clear();
    if (m_file.isOpen())
        m_file.close();
}

void ZorDataLogRecorder::addLine(const QString &line)
{
    if (!m_file.isOpen())
        return;
    m_pending += line.toLatin1();
    m_pending += "\r\n";
}

bool ZorDataLogRecorder::flush(QString &error)
{
    if (!m_file.isOpen() || m_pending.isEmpty())
        return true;
    const bool written = m_file.write(m_pending) == m_pending.size() && m_file.flush();
    m_pending.clear();
    if (written)
        return true;
    error = m_file.errorString();
    m_file.close();
    return false;
}
