// File names as the file system holds them: bytes, which need not be UTF-8.
// A zip archive written by an older Windows tool stores its names in the
// tool's code page (general-purpose flag bit 11 clear), and the 7-Zip tool
// writes them to disk as they are, so "Ölstand.csv" from such an archive is
// the bytes 99h "lstand.csv" on disk. Qt has no text for such a name (its
// folder listings leave it out); messages show it with every byte that is
// not UTF-8 text, and every control character, written "\xHH".
//
// Header only: the runtime's stub, a small program of its own, uses it too.
#pragma once

#include <QByteArray>
#include <QString>

namespace ZorFileNameBytes {

inline bool isUtf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// The name for messages.
inline QString shown(const QByteArray &name)
{
    QString text;
    int i = 0;
    while (i < name.size()) {
        const uchar lead = uchar(name.at(i));
        const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        const QByteArray sequence = name.mid(i, length);
        if (length > 0 && sequence.size() == length && isUtf8(sequence) && !(lead < 0x20 || lead == 0x7F)) {
            text += QString::fromUtf8(sequence);
            i += length;
        } else {
            text += QStringLiteral("\\x") + QString::number(lead, 16).toUpper().rightJustified(2, QLatin1Char('0'));
            ++i;
        }
    }
    return text;
}

} // namespace ZorFileNameBytes
