// The bounds of one HTTP download of the update client (ZorNetAccessManager):
// how large its body may be, how much must arrive within each stall window,
// and by when the whole transfer must be done; and of what a downloaded
// package may unpack to.
#pragma once

#include <QtGlobal>

struct ZorDownloadLimits
{
    // A body larger than this is refused (-5).
    qint64 maxBytes = qint64(4) * 1024 * 1024 * 1024;
    // At least minProgressBytes must arrive within every stallMs (or the
    // transfer must end), else it is given up (-4). A timer that any byte
    // restarts would let a server sending one byte every few seconds keep a
    // transfer open for ever.
    int stallMs = 30000;
    qint64 minProgressBytes = 16 * 1024;
    // The whole transfer, login included, must be done within this (-6);
    // 0: no deadline.
    int deadlineMs = 0;
};

// How much a downloaded package may unpack to, by the sizes its entries
// declare (the unpacking itself holds it to those, and to the free space).
// Deflate packs a run of equal bytes about 1000:1, real files far less: a
// package that unpacks to more than 100 times its own size is taken for a
// bomb, not an update, unless what it unpacks to is small anyway.
struct ZorPackageLimits
{
    static constexpr qint64 expansion = 100;
    static constexpr qint64 alwaysAllowed = qint64(64) * 1024 * 1024;

    static qint64 unpackBound(qint64 packageBytes)
    {
        return qMax(alwaysAllowed, expansion * qMax<qint64>(packageBytes, 0));
    }
};
