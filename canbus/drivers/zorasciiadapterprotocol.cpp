/*
 * Builds the adapter's ASCII command lines and parses what the adapter sends back. The static
 * helpers turn bit rates and VSCAN_MSG frames into command text, and turn one reply line into
 * either a frame or a status byte. An instance's feed appends incoming bytes to m_pending and cuts
 * them at CR, BEL or (with flow control) XON/XOFF. It hands each complete line to parseLine and
 * keeps the unterminated tail, the discard state and the flow-control state from one call to the
 * next. reset returns that state to its initial values.
 */
#include "zorasciiadapterprotocol.h"

#include "hexdigits.h"

#include <QCoreApplication>
#include <cstring>

namespace {

// Maps a bit rate in bit/s to the digit sent after "S"; a rate absent from the table has no code.
struct RateCode {
    int bitRate;
    int code;
};
const RateCode rateCodes[] = {
    {1000000, 8}, {800000, 7}, {500000, 6}, {250000, 5},
    {125000, 4},  {100000, 3}, {50000, 2},  {20000, 1},
};

} // namespace

// Only exact matches count, so 125001 bit/s gives -1.
int ZorAsciiAdapterProtocol::bitRateCode(int bitRate)
{
    for (const RateCode &r : rateCodes) {
        if (r.bitRate == bitRate)
            return r.code;
    }
    return -1;
}

// The code is written as one character counted from '0': code 6 gives "S6\r".
QByteArray ZorAsciiAdapterProtocol::bitRateCommand(int code)
{
    QByteArray command("S");
    command.append(char('0' + code));
    command.append(CR);
    return command;
}

QString ZorAsciiAdapterProtocol::unsupportedBitRateText(int bitRate)
{
    return QCoreApplication::translate(
               "ZorAsciiAdapterProtocol",
               "Unsupported bit rate %1 bit/s: the adapter runs at 20000, 50000, 100000, "
               "125000, 250000, 500000, 800000 or 1000000 bit/s")
        .arg(bitRate);
}

// Checks the frame before writing, so out grows only for a writable frame. Example: standard id
// 0x601, Size 2, data 0x12 0x34 appends "t6012" "1234" and CR.
bool ZorAsciiAdapterProtocol::appendFrameCommand(QByteArray &out, const VSCAN_MSG &frame,
                                                 bool withRemoteData)
{
    const bool extended = frame.Flags & VSCAN_FLAGS_EXTENDED;
    const bool remote = frame.Flags & VSCAN_FLAGS_REMOTE;
    // Size above 8, or an identifier beyond 11 bits (standard) or 29 bits (extended), is rejected
    // before anything is appended.
    if (frame.Size > 8 || frame.Id > (extended ? 0x1fffffffu : 0x7ffu))
        return false;
    out.append(extended ? (remote ? 'R' : 'T') : (remote ? 'r' : 't'));
    hexdigits::append(out, frame.Id, extended ? 8 : 3);
    out.append(char('0' + frame.Size));
    // Remote frames normally end after the length digit; withRemoteData adds Size data bytes as on
    // a data frame.
    if (!remote || withRemoteData) {
        for (int i = 0; i < frame.Size; ++i)
            hexdigits::append(out, frame.Data[i], 2);
    }
    out.append(CR);
    return true;
}

// The bool is dropped: a rejected frame simply gives an empty result.
QByteArray ZorAsciiAdapterProtocol::frameCommand(const VSCAN_MSG &frame, bool withRemoteData)
{
    QByteArray out;
    appendFrameCommand(out, frame, withRemoteData);
    return out;
}

// Each check returns early, and frame is written only after all have passed, so on LineIgnored
// frame keeps its old contents; status is written only for LineStatus.
ZorAsciiAdapterProtocol::LineKind ZorAsciiAdapterProtocol::parseLine(const char *line, int length,
                                                                     bool acceptEchoes,
                                                                     VSCAN_MSG &frame,
                                                                     quint8 &status)
{
    int at = 0;
    bool echo = false;
    // Without acceptEchoes the 'e' becomes the kind character, and the line is ignored below.
    if (acceptEchoes && length > 0 && line[0] == ECHO_MARK) {
        echo = true;
        at = 1;
    }
    if (at >= length)
        return LineIgnored;
    const char kind = line[at];
    // "F" needs two hex digits after it; characters after those two are not looked at.
    if (kind == 'F') {
        if (length - at < 3)
            return LineIgnored;
        const int64_t value = hexdigits::number(line + at + 1, 2);
        if (value < 0)
            return LineIgnored;
        status = quint8(value);
        return LineStatus;
    }
    if (kind != 't' && kind != 'T' && kind != 'r' && kind != 'R')
        return LineIgnored;
    const bool extended = kind == 'T' || kind == 'R';
    const bool remote = kind == 'r' || kind == 'R';
    const int idDigits = extended ? 8 : 3;
    // Index of the length digit: for "t6018..." at is 0 and idDigits is 3, so lengthAt is 4, and
    // the line must reach that far.
    const int lengthAt = at + 1 + idDigits;
    if (lengthAt >= length)
        return LineIgnored;
    const int64_t id = hexdigits::number(line + at + 1, idDigits);
    const int64_t dlc = hexdigits::number(line + lengthAt, 1);
    // A negative result from hexdigits::number counts as unparsable; a length digit 9 to f is
    // refused.
    if (id < 0 || dlc < 0 || dlc > 8)
        return LineIgnored;

    // Data digits then, when the adapter's time stamps are on, 4 digits of
    // time stamp. Characters that are not hex digits are skipped; at most
    // 2 * length + 4 characters belong to a data frame. A remote frame
    // carries no data whatever its length digit says: the rest of its line
    // is a time stamp or nothing.
    quint8 bytes[10];
    int digits = 0;
    const int dataAt = lengthAt + 1;
    const int dataBytes = remote ? 0 : int(dlc);
    // A data frame scans at most 2*dlc+4 characters (dlc 8: 20); a remote frame scans the rest of
    // its line.
    const int span = remote ? length - dataAt : qMin(length - dataAt, 2 * dataBytes + 4);
    for (int i = 0; i < span; ++i) {
        const int d = hexdigits::value(line[dataAt + i]);
        if (d < 0)
            continue;
        // bytes takes 8 data bytes plus 2 stamp bytes; a data frame's span cannot exceed that, so
        // only a remote line with too much trailing text reaches this.
        if (digits / 2 >= int(sizeof bytes))
            return LineIgnored;
        if (digits % 2 == 0)
            bytes[digits / 2] = quint8(d << 4);
        else
            bytes[digits / 2] |= quint8(d);
        ++digits;
    }
    // Exactly 2*dataBytes digits means no stamp, exactly 4 more means a stamp, and any other count
    // rejects the line. Example: dlc 2 with "1234" is unstamped; with "12340abc" it is stamped.
    const bool stamped = digits == 2 * dataBytes + 4;
    if (digits != 2 * dataBytes && !stamped)
        return LineIgnored;

    // Starts from a value-initialised frame, so fields not set below do not keep old contents.
    frame = VSCAN_MSG();
    frame.Id = quint32(id);
    frame.Size = quint8(dlc);
    std::memcpy(frame.Data, bytes, size_t(dataBytes));
    frame.Flags = quint8((echo ? ZOR_FLAGS_ECHO : 0) | (remote ? VSCAN_FLAGS_REMOTE : 0)
                         | (extended ? VSCAN_FLAGS_EXTENDED : VSCAN_FLAGS_STANDARD));
    if (stamped) {
        frame.Flags |= VSCAN_FLAGS_TIMESTAMP;
        // The stamp is the two bytes after the data, high byte first: digits "0abc" give 0x0abc.
        frame.Timestamp = quint16((bytes[dataBytes] << 8) | bytes[dataBytes + 1]);
    }
    return LineFrame;
}

// Uses the same terminators as feed, BEL included; with flow control off, XON and XOFF are
// ordinary bytes.
bool ZorAsciiAdapterProtocol::hasCompleteLine() const
{
    for (const char c : m_pending) {
        if (c == CR || c == BEL || (m_flowControl && (c == XON || c == XOFF)))
            return true;
    }
    return false;
}

// m_xon returns to true, so transmitting counts as allowed until the next XOFF.
void ZorAsciiAdapterProtocol::reset()
{
    m_pending.clear();
    m_discarding = false;
    m_xon = true;
}

// count and statusFlags are updated in place so several feeds can fill one array; the return value
// is only this call's share.
int ZorAsciiAdapterProtocol::feed(const QByteArray &bytes, VSCAN_MSG *frames, int capacity,
                                  int &count, quint32 &statusFlags)
{
    m_pending.append(bytes);
    const int before = count;
    // m_pending is not modified until the loop ends, so text stays valid throughout.
    char *text = m_pending.data();
    const int size = m_pending.size();
    int lineStart = 0;
    bool stoppedFull = false;
    for (int i = 0; i < size; ++i) {
        char c = text[i];
        if (c == BEL) {
            // A refused command ends a line like a reply.
            statusFlags |= m_commandErrorBit;
            // Only the local copy becomes CR; the buffer keeps the original byte.
            c = CR;
        } else if (m_flowControl && (c == XON || c == XOFF)) {
            m_xon = c == XON;
            c = CR;
        }
        if (c != CR)
            continue;
        const int lineLength = i - lineStart;
        // After an overlong line was cleared, the text up to its first terminator is the rest of
        // that line and is skipped unparsed.
        if (m_discarding) {
            // The end of an overlong line whose start was dropped.
            m_discarding = false;
            lineStart = i + 1;
            continue;
        }
        // Only a non-empty line is held back. Without keepWhenFull the line is parsed and its
        // frame dropped with the overflow bit.
        if (lineLength > 0 && count >= capacity && m_keepWhenFull) {
            stoppedFull = true; // this line and the rest wait for the next feed
            break;
        }
        // No adapter line is this long: garbage, whatever it begins with, and
        // ignored the same whether it came in one read or in several.
        if (lineLength > 0 && lineLength <= MaxPendingText) {
            VSCAN_MSG frame;
            quint8 status = 0;
            switch (parseLine(text + lineStart, lineLength, m_acceptEchoes, frame, status)) {
            case LineStatus:
                statusFlags |= status;
                break;
            case LineFrame:
                if (count < capacity)
                    frames[count++] = frame;
                else
                    statusFlags |= m_overflowBit;
                break;
            case LineIgnored:
                break;
            }
        }
        lineStart = i + 1;
    }
    // Removes the parsed lines; what remains is the unterminated tail or, after stoppedFull, every
    // line from the first unparsed one.
    m_pending.remove(0, lineStart);
    // Skipped after stoppedFull, because the kept text is complete lines waiting for room.
    // Example: 1500 bytes without a terminator are cleared, and the next terminator closes the
    // skipped line.
    if (!stoppedFull && m_pending.size() > MaxPendingText) {
        // An overlong line: dropped up to its end, never parsed from its
        // middle once more bytes arrive.
        m_pending.clear();
        m_discarding = true;
    }
    return count - before;
}
