// Reading the simulated CAN gateway's stamped log (started with "--stamp")
// against the test's own clock: which frames went over the bus, or reached
// the gateway from the program, after a moment the test noted; and what a
// stop of a firmware download may leave there.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QtEndian>
#include <chrono>

namespace BusLogTesting {

// Nanoseconds on the monotonic clock, which the gateway's stamps read too.
inline qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A frame the gateway carried ("BUS c1 t605... @<ns>"), with its stamp.
struct BusFrame
{
    QString source;   // "c1" (a client), "n5" (a node)
    QString frame;    // "t60588006200021000008"
    qint64 ns = 0;
};

inline QList<BusFrame> busFrames(const QStringList &lines)
{
    QList<BusFrame> frames;
    for (const QString &line : lines) {
        const QStringList fields = line.split(QLatin1Char(' '));
        if (fields.size() == 4 && fields.at(0) == QLatin1String("BUS") && fields.at(3).startsWith(QLatin1Char('@')))
            frames.append({fields.at(1), fields.at(2), fields.at(3).mid(1).toLongLong()});
    }
    return frames;
}

// The frame lines a client wrote to the gateway that begin with `prefix`
// ("t602") and reached it after `after`, from the receive log ("RX c1
// t602...\r @<ns>"; a frame cut across two reads counts when its end came).
inline QStringList framesReceivedAfter(const QStringList &lines, qint64 after, const QString &prefix)
{
    QStringList frames;
    QString pending;
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("RX ")))
            continue;
        const int at = line.lastIndexOf(QLatin1String(" @"));
        const int from = line.indexOf(QLatin1Char(' '), 3) + 1;
        if (at < from)
            continue;
        pending += line.mid(from, at - from);
        const qint64 stamp = line.mid(at + 2).toLongLong();
        int end;
        while ((end = pending.indexOf(QLatin1String("\\r"))) >= 0) {
            const QString frame = pending.left(end);
            pending = pending.mid(end + 2);
            if (stamp > after && frame.startsWith(prefix))
                frames << frame;
        }
    }
    return frames;
}

// True when the frames to drive 2 (602h) after a stop of its firmware
// download write nothing but the abort: aborts (80h), the reads of the
// drive's state (1000h, 1F56h.1, 1F57h.1), and at most what was on its way
// to the bus when the stop reached the gateway: the rest of one block (its
// end included), and the next record's transfer into 1F50h.1 that the
// gateway had begun (its initiate, at most one block of its segments),
// aborted; no second transfer into 1F50h.1, no write of the program
// control 1F51h.1 (verify, start).
inline bool writesNothingButTheAbort(const QStringList &frames, QString &why)
{
    int inFlight = 0;
    int initiates = 0;
    bool begun = false;   // a transfer begun, not yet aborted
    for (int i = 0; i < frames.size(); ++i) {
        const QString &frame = frames.at(i);
        const QString data = frame.mid(5);
        if (data.startsWith(QLatin1String("80501f01")))
            begun = false;
        if (data.startsWith(QLatin1String("80")) || frame == QLatin1String("t60284000100000000000")
            || frame == QLatin1String("t602840561f0100000000") || frame == QLatin1String("t602840571f0100000000"))
            continue;
        const bool initiate = (data.startsWith(QLatin1Char('c')) || data.startsWith(QLatin1String("21")))
            && data.mid(2, 6) == QLatin1String("501f01");
        const bool second = initiate && ++initiates > 1;
        if (initiate && !second) {
            begun = true;
            continue;
        }
        if (second || data.mid(2, 6) == QLatin1String("501f01") || data.mid(2, 6) == QLatin1String("511f01")
            || ++inFlight > 128) {
            why = QStringLiteral("written after the stop: %1 (frame %2 of: %3)")
                      .arg(frame)
                      .arg(i + 1)
                      .arg(frames.mid(0, 12).join(QLatin1Char(' ')));
            return false;
        }
    }
    if (begun) {
        why = QStringLiteral("a transfer begun after the stop was not aborted: ") + frames.join(QLatin1Char(' '));
        return false;
    }
    return true;
}

// A firmware file as the simulated drive takes it: records of a 16-byte
// header (payload length in bytes 8 to 11, little-endian) and the payload,
// each record one transfer.
inline QByteArray firmwareRecords(int records, int payload)
{
    QByteArray bytes;
    for (int r = 0; r < records; ++r) {
        QByteArray header(16, '\0');
        header[0] = char(0xA5);
        header[4] = char(r);
        qToLittleEndian<quint32>(quint32(payload), reinterpret_cast<uchar *>(header.data() + 8));
        bytes += header;
        for (int i = 0; i < payload; ++i)
            bytes += char((r * 31 + i * 7) & 0xff);
    }
    return bytes;
}

// What a stopped or failed firmware session names as the drive's state,
// from the simulated drive's own report ("DRIVE 2 PROGRAM": "bootloader=1
// program=4160 verified=1 sdstatus=0").
inline QString driveStateText(const QString &report)
{
    if (report.contains(QLatin1String("bootloader=0")))
        return QStringLiteral("the drive runs its program");
    if (report.contains(QLatin1String(" program=0 ")))
        return QStringLiteral("the drive holds no program and stays in its boot loader; download the firmware again");
    if (report.contains(QLatin1String(" verified=1")))
        return QStringLiteral("the drive holds the new program, verified, and stays in its boot loader; start it "
                              "with 1F51h.1 = 1");
    return QStringLiteral("the drive holds a program it has not verified (the new one, whole or in part) and stays "
                          "in its boot loader; download the firmware again");
}

// The steps of a download a stop or a cancel can reach, as data rows: the
// step ("preparation", "transfer", "check", "card" for an SD-card update)
// and what the drive is then said to hold (empty: as the simulated drive
// reports its program).
inline void addDownloadStepRows()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("left");
    QTest::newRow("preparation") << "preparation"
                                 << "the drive holds its program, verified, and stays in its boot loader; start "
                                    "it with 1F51h.1 = 1 or download the firmware again";
    QTest::newRow("transfer") << "transfer" << QString();
    QTest::newRow("after the transfer, before the check") << "check" << QString();
    QTest::newRow("SD-card update") << "card"
                                    << "the drive's adapter goes on updating the drive from its SD card (a stop "
                                       "does not reach it); wait until 3403h.7 reads 2 before using the drive";
}

} // namespace BusLogTesting
