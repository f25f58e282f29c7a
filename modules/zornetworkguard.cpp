#include "zornetworkguard.h"

#include "zormodule.h"

#include <QStringList>

namespace ZorNetworkGuard {

namespace {

// The property key a KM_SETPROPERTY sets: the name before "=", read as the
// module base reads it, and the whole name as well, so that a key with a
// blank in it is judged by both of its possible readings.
QStringList setPropertyKeys(const ZorMessage &message)
{
    const QString data = message.data().toString();
    const QString name = data.section(QLatin1Char('='), 0, 0).trimmed();
    return {ZorModule::propertyKey(name), name};
}

bool setsKey(const ZorMessage &message, bool (*matches)(const QString &lowerKey))
{
    for (const QString &key : setPropertyKeys(message))
        if (matches(key.toLower()))
            return true;
    return false;
}

// "SendSequence0" to "SendSequence9" of a CAN interface: the player runs
// every line that is not send, wait, delay, do, loop or a comment as a
// script statement, and evaluates the arguments of send, wait and delay.
bool setsSequence(const ZorMessage &message)
{
    return setsKey(message, [](const QString &k) { return k.startsWith(QLatin1String("sendsequence")); });
}

// "Script" (automation modules run it), "ScriptFileName" (they run that
// file; the Python editor writes the script there; a drive compiles it),
// "ExternalScript0" to "4" (the editor's files run from its buttons).
bool setsScript(const ZorMessage &message)
{
    return setsKey(message, [](const QString &k) {
        return k.startsWith(QLatin1String("script")) || k.startsWith(QLatin1String("externalscript"));
    });
}

// Keys that name a file or folder the receiver reads or writes
// ("ConfigFilePath", "FirmwareFilePath", "KelvatroUpdateFile", and any
// later one that ends the same way).
bool setsFilePath(const ZorMessage &message)
{
    return setsKey(message, [](const QString &k) {
        static const char *const endings[] = {"file", "filename", "filepath", "path",
                                              "folder", "dir", "directory"};
        for (const char *ending : endings)
            if (k.endsWith(QLatin1String(ending)))
                return true;
        return false;
    });
}

// "<n>,<statement>": the CAN interface evaluates the statement when the
// sequence starts (an empty one evaluates nothing).
bool hasStartStatement(const ZorMessage &message)
{
    return !message.data().toString().section(QLatin1Char(','), 1, 1).isEmpty();
}

// Codes 1 (start recording) and 4 (load a recording) with a file name: the
// name is everything after the first comma, read as the data log reads it
// (untrimmed), so that no name the data log would take, blanks included,
// passes as "no name".
bool namesRecordingFile(const ZorMessage &message)
{
    const QString data = message.data().toString();
    const int comma = data.indexOf(QLatin1Char(','));
    const int code = data.left(comma < 0 ? data.size() : comma).trimmed().toInt();
    return (code == 1 || code == 4) && comma >= 0 && comma + 1 < data.size();
}

// An interview with an "SDODownload" line: a download of data or of a file
// into a node.
bool downloadsToNode(const ZorMessage &message)
{
    for (const QString &line : message.data().toString().split(QLatin1Char('\n')))
        if (line.section(QLatin1Char(':'), 0, 0).trimmed().compare(QLatin1String("SDODownload"),
                                                                   Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

const QList<Door> &doors()
{
    static const QList<Door> list = {
        {"sequence", KM_SETPROPERTY,
         "of a send sequence (SendSequence0 to SendSequence9: the player runs its lines as script "
         "statements and expressions)",
         "a send sequence runs as script code", setsSequence},
        {"sequence-start", KM_PLAYERCMD_PLAY, "with a start statement (<n>,<statement>)",
         "its start statement runs as script code", hasStartStatement},
        {"script", KM_SETPROPERTY,
         "of a script (Script, ScriptFileName, ExternalScript0 to ExternalScript4, and every key "
         "starting with Script or ExternalScript)",
         "it would change a script", setsScript},
        {"file", KM_SETPROPERTY,
         "of a file or folder (ConfigFilePath, FirmwareFilePath, KelvatroUpdateFile, and every key "
         "ending in File, FileName, FilePath, Path, Folder, Dir or Directory)",
         "it names a file", setsFilePath},
        {"recording", KM_DAQ_CONTROL, "with a file name (1,<file> starts recording into it, 4,<file> loads it)",
         "it names a file to write or read", namesRecordingFile},
        {"node-download", KM_INTERVIEW, "with an SDODownload line", "it downloads into a node", downloadsToNode},
        {"drive-download", KM_DRIVE_DOWNLOAD_START, "every one", "it downloads into a drive", nullptr},
        {"script-control", KM_SCRIPT_CONTROL, "every one", "it runs or stops scripts", nullptr},
        {"master-out", KM_MASTER_OUT, "every one", "its module sends the message it carries as its own",
         nullptr},
        {"app-control", KM_APPLICATION_CONTROL, "every one", "it reaches the main window", nullptr},
        {"dialog", KM_DIALOG, "every one", "it reaches the main window", nullptr},
    };
    return list;
}

const Door *doorOf(const ZorMessage &message)
{
    for (const Door &door : doors())
        if (door.msgType == message.msgType() && (!door.applies || door.applies(message)))
            return &door;
    return nullptr;
}

QString reason(const ZorMessage &message)
{
    const Door *door = doorOf(message);
    return door ? QLatin1String(door->reason) : QString();
}

const QList<Site> &sites()
{
    // The main window's doors: the commands and dialogs of app control, and
    // the projects it opens (their panels' settings and documents among
    // them). The rest of the window (menus, dialogs) is the user's.
    static const QList<Site> list = {
        // --- modules and the services they call
        {"canbus/interface/zormodcaninterfaceplayer.cpp", 5, 0,
         "the send-sequence player: the start statement, the lines, the arguments of send, wait, delay",
         "sequence-start,sequence", ""},
        {"canbus/interface/zorplayerscript.cpp", 1, 0,
         "the thread the player's statements run in, each within its time limit", "sequence-start,sequence", ""},
        {"core/zorbabelfish.cpp", 3, 0, "the expressions and value macros the player hands it",
         "sequence-start,sequence", ""},
        {"core/zorbabelfish.h", 2, 0, "declares them", "sequence-start,sequence", ""},
        {"modules/zormodautomation.cpp", 2, 0, "runs an automation script", "script-control,script", ""},
        {"modules/zormodautomation.h", 1, 0, "declares it", "script-control,script", ""},
        {"modules/zormodautomationstates.cpp", 1, 0, "runs the script a start request asked for",
         "script-control,script", ""},
        {"core/pythonruntime.cpp", 2, 7,
         "runs Python; compiles a drive script into its image in a work folder",
         "script-control,script,drive-download", ""},
        {"core/pythonruntime.h", 2, 0, "declares it", "script-control,script,drive-download", ""},
        {"canopen/zormodposdrivestatesscript.cpp", 1, 1,
         "writes a drive script into its file and compiles it", "drive-download,script", ""},
        {"canopen/zormodposdrivestatesdownload.cpp", 0, 2, "copies a firmware file to an adapter's drive",
         "drive-download,file", ""},
        {"datalog/zordatalogrecorder.cpp", 0, 1, "a recording file", "recording", ""},
        {"models/scalingevaluator.cpp", 5, 0,
         "scaling formulas of object tables: those of a recording's companion file, and of the panels' "
         "tables in a project",
         "recording,app-control", ""},
        {"canbus/interface/zorframedecoderscript.cpp", 3, 0,
         "the CAN monitor's decoder script, named in its settings in a project", "app-control", ""},
        {"scripting/zorcontentuipanel.cpp", 1, 0, "an operator screen's QML file, named in a project",
         "app-control", ""},
        {"scripting/zordeclarativeview.cpp", 1, 0, "the screen's view emptying itself as it goes", "",
         "an empty source loads nothing"},
        {"scripting/zorqmlinterface.cpp", 0, 3, "files an operator screen writes in the project's folder",
         "app-control", ""},
        {"scripting/zorcontentpythoneditor.cpp", 1, 2,
         "the Python editor writes its module's script into the script's file (and a copy beside it) "
         "and compiles drive scripts",
         "script", ""},
        {"plots/zorcontentdatalog.cpp", 0, 3, "the companion file of a recording the data-log panel made",
         "recording", ""},
        {"modules/zormodtestcyclestates.cpp", 0, 1, "the test cycle's statistics file", "",
         "its name is the start time of the cycle, in the working folder; no value from a message names it"},
        {"core/zordebuglog.cpp", 0, 1, "the debug logs", "",
         "their names are fixed, in the folder of the debug logs"},
        {"panels/zorcontentcanmonitor.cpp", 0, 3, "the CAN monitor's trace file", "",
         "only the panel's Record button starts a trace, into the trace folder"},
        {"panels/canopen/zorcontentobjedit.cpp", 0, 1, "the object editor's export", "",
         "only the panel's Export button writes it, to a file the user chooses"},
        // --- the main window and its services
        {"app/quorvaneappcontrol.cpp", 0, 4, "the app-control commands (startprocess, open, save, ...)",
         "app-control", ""},
        {"app/quorvaneprojectfiles.cpp", 0, 16, "saves, packs and unpacks projects", "app-control", ""},
        {"app/quorvane.cpp", 1, 0, "the help page", "", "only the window's Help menu shows it"},
        {"core/zorapplarchives.cpp", 0, 15, "packs and unpacks archives with the archive tool", "app-control",
         ""},
        {"core/zorapplarchives.h", 0, 3, "declares them", "app-control", ""},
        {"core/zorapplfiles.cpp", 0, 7, "the program's folders and the user's work folder; copies and removes folders",
         "app-control", ""},
        {"core/zorapplfiles.h", 0, 2, "declares them", "app-control", ""},
        {"selfcheck/quorvaneunittest.cpp", 4, 0, "the self-check's reference expressions", "",
         "only the window's Help menu runs the self-check"},
        {"update/zorcatalog.cpp", 0, 9, "downloads and installs updates", "",
         "only the update wizard (the window's File menu) runs it"},
        {"update/zordownloadinfo.cpp", 0, 3, "downloaded files", "",
         "only the update wizard (the window's File menu) runs it"},
        {"update/zordownloadinfo.h", 0, 2, "declares them", "",
         "only the update wizard (the window's File menu) runs it"},
        {"update/zorupdatedialog.cpp", 0, 2, "the update wizard's work folder", "",
         "only the window's File menu opens the wizard"},
        {"update/zorgenerateruntimedialog.cpp", 0, 20, "the runtime generator", "",
         "only the window's File menu opens the generator"},
        {"update/runtimestub/quorvaneruntime.cpp", 0, 15, "the runtime's own launcher", "",
         "a program of its own, which takes no messages"},
        {"update/runtimestub/zorruntimeunpacker.cpp", 0, 10, "the runtime's own launcher", "",
         "a program of its own, which takes no messages"},
        {"update/runtimestub/zorruntimefolder.cpp", 0, 2, "the runtime's own launcher", "",
         "a program of its own, which takes no messages"},
        {"update/runtimestub/zorruntimemarker.cpp", 0, 2, "the runtime's own launcher", "",
         "a program of its own, which takes no messages"},
        {"update/runtimestub/zorruntimeoutcome.h", 0, 3, "the runtime's own launcher", "",
         "a program of its own, which takes no messages"},
        {"platform/filemode/zorsysfilemode.cpp", 0, 6, "folders and files made with their own modes", "",
         "only the runtime's own launcher uses it, a program of its own, which takes no messages"},
    };
    return list;
}

} // namespace ZorNetworkGuard
