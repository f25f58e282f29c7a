// ZorNetworkGuard: what a message from the network may make the program do,
// judged by what its receiver does with it.
//
// A peer of the remote control may read anything, but a message whose
// value a receiver runs as code (a send sequence and its start statement,
// a script, an expression), or that names a file a receiver reads or
// writes, or that reaches the main window, is refused unless the remote
// control allows it ("RemoteControlAllowControl"). The doors are those
// messages, by type and content; the remote control refuses them in every
// state, since a receiver that acted on a notice or an answer as on a
// request would otherwise be reached past it.
//
// The sites are the places in the code that evaluate text as code or write
// files, each with the doors a value from the network would come through
// (or why none leads there). The guard's test reads the code and holds it
// to this list, so that a new evaluator or file writer is seen: it has to
// be added here, with its door, before the test passes.
#pragma once

#include "zormessage.h"

#include <QList>
#include <QString>

namespace ZorNetworkGuard {

struct Door
{
    const char *id;       // short name, by which the sites name their doors
    int msgType;
    const char *which;    // which messages of the type, as the help page says it
    const char *reason;   // why they are refused
    bool (*applies)(const ZorMessage &message);   // null: every message of the type
};

// The doors, in the order of the help page.
const QList<Door> &doors();
// The door a message from the network comes through, or null when it is
// free to pass.
const Door *doorOf(const ZorMessage &message);
// Why the message is refused unless allowed; empty when it is free to pass.
QString reason(const ZorMessage &message);

struct Site
{
    const char *file;     // from the source root
    int evaluators;       // lines that evaluate text as code there
    int writers;          // lines that write, copy or remove files or start programs
    const char *what;     // what is evaluated or written
    const char *doors;    // the doors that lead there, comma-separated; empty: none
    const char *unreached;   // with no door: why no value from the network gets there
};

// Every file of the program's code that evaluates or writes.
const QList<Site> &sites();

} // namespace ZorNetworkGuard
