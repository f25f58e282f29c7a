// ZorDataLogRecorder: the recording file of a data-log module.
//
// Lines are collected as they come and written out by flush(), once per
// batch of samples, as Latin-1 with CR LF line ends, appended to the file.
// Every write is checked: a failed open, write or flush closes the file and
// gives the error text, so that a caller never believes it records while
// samples are lost.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

class ZorDataLogRecorder
{
public:
    ~ZorDataLogRecorder();

    // Opens the file for appending. A different file that is still open is
    // closed first; the same file stays open. False with the error text
    // when the file cannot be opened.
    //
    // A recording whose file went away with its folder (a packed project's
    // temporary folder, removed as the project was saved as a plain one)
    // and that is asked to go on in the copy the save took along: what was
    // written after the copy was taken (still readable through the open
    // file) goes into the copy first, so that no line is lost.
    bool open(const QString &path, QString &error);
    void close();
    bool isOpen() const { return m_file.isOpen(); }
    QString fileName() const { return m_file.fileName(); }

    // Queues one line (without line end) for the next flush.
    void addLine(const QString &line);
    // Writes the queued lines; false with the error text (and the file
    // closed, the queued lines dropped) when that fails.
    bool flush(QString &error);
    bool hasPendingLines() const { return !m_pending.isEmpty(); }

private:
    // What the open file holds beyond `copy`, when the file is gone from
    // its place and `copy` holds its beginning; else nothing.
    QByteArray writtenAfterCopy(const QString &copy);

    QFile m_file;
    QByteArray m_pending;
};
