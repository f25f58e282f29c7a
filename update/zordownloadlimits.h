// The bounds of one HTTP download of the update client (ZorNetAccessManager):
// how large its body may be, how much must arrive within each stall window,
// and by when the whole transfer must be done.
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
