// Application services: the working folder, the projects folder, names of
// files and folders, and copying and removing folder trees.
//
// Paths use '/' separators throughout. Functions report failure by their
// result only; removeDirRecursively also writes a warning naming what it could
// not remove. Folder walks never follow symbolic links.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <vector>

namespace ZorApplServices {

// --- working folder and relative paths
// The process's current folder as an absolute path.
QString workingDir();
// Makes the folder part of `path` the current folder; the projects folder
// when `path` is empty. A bare file name changes nothing.
void setWorkingDir(const QString &path);
// A path whose folder is the working folder becomes the bare file name; one
// below it becomes relative to it; any other path is left as it is. Folders
// compare without regard to case, unless the other spelling exists as a
// folder of its own.
void makeRelativeToWorkingDir(QString &path);
// A bare file name (or "./name") becomes working folder + "/" + name.
void makeAbsoluteToWorkingDir(QString &path);
// <documents>/<AppTitle>/Projects, created where missing.
QString projectsDir();

// --- names
QString fileName(const QString &path);
QString pathLastPart(const QString &path);
QString pathWithoutLastPart(const QString &path);
// A new UUID, 36 characters, without braces.
QString uniqueId();
// A folder name not yet taken in `parent`: the name, else "name (1)" to
// "name (100)", else "name-" and a new UUID. Creates nothing.
QString uniqueDirName(const QString &parent, const QString &name);
// True when the text holds one of ? * [ ] " < > |.
bool hasInvalidFileNameChars(const QString &text);
// Display form of a path: its first three characters, ".../" when the file
// does not lie directly there, and the file name (shortened beyond 50
// characters to 22 + "..." + 22).
QString shortPathText(const QString &path);
// The user's login name (USERNAME, or USER where USERNAME is not set).
QString userName();
// Name of the folder under the system temporary folder that holds work folders.
QString tempFolderName();
// That folder, this user's: "QuorvaneTemp" below the system temporary
// folder when this user made it (or makes it now, for this user alone);
// one that another user of the machine made there (the system temporary
// folder is shared) would refuse this user's files or let its owner read
// and change them, so this user's then lies in the user's cache folder.
// Created when missing; empty when no such folder can be made.
QString tempFolderPath();
// Local time as "yyyy-MM-dd hh:mm:ss.zzz".
QString currentDateTimeText();

// --- folder trees
// The walks go by the names the file system holds, not by Qt's text for
// them: a name need not be text (see zorfilenamebytes.h), and a folder of a
// packed project holds what its archive held, byte for byte and name for
// name. Qt's own listings leave such a name out.
//
// A path below a folder, in the file system's own form.
using TreePath = std::filesystem::path;
// The file system's form of a path Qt names.
TreePath treePath(const QString &path);
// A path of the file system's for messages and comparisons: its text where
// it has one, else its bytes as zorfilenamebytes.h shows them.
QString treePathText(const TreePath &path);

// Deletes the folder and everything in it, hidden entries included. Symbolic
// links are removed as links: nothing outside the folder is touched. Stops at
// the first entry that cannot be removed and warns "can't remove '<path>'".
bool removeDirRecursively(const QString &path);
// Every file of the tree below `folder` as a path relative to it, in name
// order, passing over the folders and files named in the skip lists
// (absolute paths) and any symbolic link. Hidden files and folders (a name
// that starts with a dot) are passed over too unless `withHidden` is set.
std::vector<TreePath> treeFiles(const QString &folder, const QStringList &skipFolders = QStringList(),
                                const QStringList &skipFiles = QStringList(), bool withHidden = false);
// Copies the file `relative` below `sourceFolder` to the same place below
// `targetFolder`, making the folders on the way. An existing target is
// replaced (removed first: never written through) only when `replace`.
bool copyTreeFile(const QString &sourceFolder, const QString &targetFolder, const TreePath &relative,
                  bool replace);
// Copies the tree of `source` into `destination` (created when missing),
// the files that treeFiles lists with the same arguments. Never
// overwrites: an existing target file fails the copy.
bool copyDir(const QString &source, const QString &destination,
             const QStringList &skipFolders = QStringList(),
             const QStringList &skipFiles = QStringList(), bool withHidden = false);

} // namespace ZorApplServices
