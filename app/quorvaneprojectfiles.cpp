// The file side of the project: loading, saving, packing and unpacking, and
// the project values kept at the root of the project XML.
#include "quorvaneproject.h"

#include "zorapplservices.h"
#include "zordommodel.h"
#include "zormigration.h"
#include "zormodule.h"
#include "zorpanel.h"
#include "zorqueuedcall.h"
#include "zorquestionbox.h"
#include "zorxmlnesting.h"
#include "zorxmltext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryFile>
#include <QTextStream>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

namespace {

const QString ProjectSuffix = QStringLiteral(".zorpro");
const QString ZipSuffix = QStringLiteral(".zorzip");
const QString TemplateSuffix = QStringLiteral(".zortpl");
const QString TempFolderPrefix = QStringLiteral("zorproj_temp_");
const QString RootTag = QStringLiteral("QuorvaneProject");
const QString ProjectInfoKey = QStringLiteral("projectinfo");
const QString GuiStateKey = QStringLiteral("guistate");
const int PackTimeoutMs = 30000;

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// A "zorproj_temp_*" folder that lies directly in the temporary root, and is
// no link: the only kind of folder the project removes as temporary.
bool isTempProjectRoot(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.fileName().startsWith(TempFolderPrefix)
        || info.fileName().size() == TempFolderPrefix.size() || info.isSymLink() || !info.isDir())
        return false;
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString root = QFileInfo(QuorvaneProject::tempRoot()).canonicalFilePath();
    return !root.isEmpty() && parent == root;
}

// The "zorproj_temp_*" folder two levels above a path, or empty.
QString tempProjectRootOf(const QString &path)
{
    if (path.isEmpty())
        return QString();
    const QString folder = QDir::cleanPath(cleanAbsolute(path) + QStringLiteral("/../.."));
    return isTempProjectRoot(folder) ? folder : QString();
}

bool removeTempProjectRoot(const QString &folder)
{
    if (!isTempProjectRoot(folder))
        return false;
    return ZorApplServices::removeDirRecursively(folder);
}

// A new, empty "zorproj_temp_<UUID>" folder in the temporary root; empty when
// the temporary location cannot be written.
QString newTempProjectRoot()
{
    const QString tempRoot = QuorvaneProject::tempRoot();
    if (tempRoot.isEmpty())
        return QString();
    const QString root = tempRoot + QLatin1Char('/') + TempFolderPrefix + ZorApplServices::uniqueId();
    if (!QDir().mkpath(root))
        return QString();
    return cleanAbsolute(root);
}

// That no folder for a packed project's files could be made, named where it
// was to be; with no work folder of the user's at all (`where` empty), where
// the first one is looked for.
QString noWorkFolderText(const QString &where)
{
    return QuorvaneProject::tr("Could not create folder for compressed files: %1")
        .arg(where.isEmpty() ? QDir(QDir::tempPath()).filePath(ZorApplServices::tempFolderName()) : where);
}

// What packing leaves out of a project folder: the target archive, the
// temporary root when it lies inside the folder, and leftovers of packing
// (backups of replaced archives, intermediate archives and copy folders) that
// earlier editions of the program left beside projects.
void packingSkips(const QString &projectDir, const QString &target, QStringList &skipFolders,
                  QStringList &skipFiles)
{
    // (None where no work folder could be made: an empty path would name
    // the current folder.)
    const QString tempRoot = QuorvaneProject::tempRoot();
    if (!tempRoot.isEmpty())
        skipFolders << cleanAbsolute(tempRoot);
    skipFiles << target << target + QStringLiteral(".tmpzipbackup");
    static const QRegularExpression copyFolder(
        QStringLiteral("^copy_\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d"));
    const QFileInfoList entries =
        QDir(projectDir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (entry.isDir() && name.contains(copyFolder))
            skipFolders << cleanAbsolute(entry.filePath());
        else if (!entry.isDir()
                 && (name.endsWith(QLatin1String(".tmpzipbackup"))
                     || name.endsWith(QLatin1String("_tmp_compressed"))))
            skipFiles << cleanAbsolute(entry.filePath());
    }
}

// The files of a packed project's folder, as packing takes them: hidden ones
// too, as the archive held them, whatever their names (links never).
std::vector<ZorApplServices::TreePath> packedFiles(const QString &folder, const QStringList &skipFiles)
{
    return ZorApplServices::treeFiles(folder, QStringList(), skipFiles, true);
}

// Writes the bytes of `source` as `target`; the target is replaced only once
// the whole file is written.
bool replaceFileWith(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        if ((chunk.isEmpty() && in.error() != QFileDevice::NoError)
            || out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return false;
        }
    }
    return out.commit();
}

// The lines of a list as a question shows them: the first 15, and how many
// more there are.
QString shownLines(const QStringList &all)
{
    const int shown = 15;
    QStringList lines = all.mid(0, shown);
    if (all.size() > shown)
        lines << QuorvaneProject::tr("... and %n more", nullptr, all.size() - shown);
    return lines.join(QLatin1Char('\n'));
}

// What the project file `text` written of `document` would not give back
// when the project is opened again, read by the program's own reader as a
// copy on the clipboard is: empty when it reads back whole.
QString readBackDifference(const QDomDocument &document, const QByteArray &text)
{
    QDomDocument read;
    if (ZorXmlNesting::readProject(QString::fromUtf8(text), read) != ZorXmlNesting::Read)
        return QuorvaneProject::tr("everything: the file could not be read back");
    QString where;
    if (ZorXmlText::sameContent(document, read, &where))
        return QString();
    return QuorvaneProject::tr("%1 as it is: the file reads it back otherwise").arg(where);
}

// Asks whether the project may be saved without what its file cannot hold
// (`losses`, as the XML writer names them).
bool confirmLosses(QWidget *parent, const QStringList &losses)
{
    ZorQuestionBox::Question question;
    question.icon = QMessageBox::Warning;
    question.title = QuorvaneProject::tr("Save project");
    question.text = QuorvaneProject::tr("A project file cannot hold everything this project holds. Saved, "
                                        "the file leaves out:\n\n%1\n\nDo you want to save it without that?")
                        .arg(shownLines(losses));
    question.buttons = QMessageBox::Yes | QMessageBox::No;
    question.defaultButton = QMessageBox::No;
    return ZorQuestionBox::ask(parent, question) == QMessageBox::Yes;
}

} // namespace

// --- names and paths -----------------------------------------------------------

bool QuorvaneProject::isZipName(const QString &name)
{
    return name.endsWith(ZipSuffix, Qt::CaseInsensitive);
}

bool QuorvaneProject::isTemplateName(const QString &name)
{
    return name.endsWith(TemplateSuffix, Qt::CaseInsensitive);
}

bool QuorvaneProject::isPackedName(const QString &name)
{
    return isZipName(name) || isTemplateName(name);
}

void QuorvaneProject::setPaths(const QString &projectFile, const QString &packedFile)
{
    m_projectFile = projectFile;
    m_packedFile = packedFile;
    emit projectPathChanged(m_projectFile, m_packedFile);
}

void QuorvaneProject::clearPaths()
{
    setPaths(QString(), QString());
}

QString QuorvaneProject::tempRoot()
{
    return ZorApplServices::tempFolderPath();
}

bool QuorvaneProject::removeTempFolder(const QString &path)
{
    const QString root = tempProjectRootOf(path);
    return !root.isEmpty() && removeTempProjectRoot(root);
}

bool QuorvaneProject::isTempProjectPath(const QString &path)
{
    return !tempProjectRootOf(path).isEmpty();
}

// --- loading ----------------------------------------------------------------------

bool QuorvaneProject::load(const QString &fileName, QString &errorText)
{
    errorText.clear();
    close();
    if (fileName.isEmpty()) {
        close();
        return false;
    }

    QString readFile = cleanAbsolute(fileName);
    QString packed;
    if (isPackedName(fileName)) {
        packed = readFile;
        if (tempRoot().isEmpty()) {
            // No work folder of the user's could be made: said as such, not
            // as an archive that could not be read.
            errorText = noWorkFolderText(QString());
            close();
            return false;
        }
        QString folder;
        readFile = extractProject(packed, folder);
        if (readFile.isEmpty()) {
            errorText = tr("Could not extract compressed project.");
            close();
            return false;
        }
    }

    // Until the paths are set, close() does not know the unpacked folder.
    const auto fail = [&](const QString &text) {
        errorText = text;
        if (!packed.isEmpty() && m_packedFile.isEmpty())
            removeTempFolder(readFile);
        close();
        return false;
    };

    QFile file(readFile);
    if (!file.exists())
        return fail(tr("The project file was not found."));
    if (!file.open(QIODevice::ReadOnly))
        return fail(tr("Could not open project file."));
    QTextStream in(&file);
    in.setCodec("UTF-8");
    QString text = in.readAll();
    upgradeProjectText(text);
    file.close();
    if (text.isEmpty())
        return fail(tr("Project file is empty."));

    setPaths(readFile, packed);

    // Everything after the reader recurses along the nesting: the reader
    // stops at its limits.
    QDomDocument document;
    switch (ZorXmlNesting::readProject(text, document)) {
    case ZorXmlNesting::TooDeep:
        return fail(tr("Project file is nested too deeply (more than %1 levels of modules or "
                       "%2 levels of elements).")
                        .arg(ZorXmlNesting::MaxModuleDepth)
                        .arg(ZorXmlNesting::MaxElementDepth));
    case ZorXmlNesting::DeclaresEntities:
        return fail(tr("Project file declares XML entities, which projects do not use."));
    case ZorXmlNesting::DeclaresAttributeLists:
        return fail(tr("Project file declares XML attribute lists, which projects do not use."));
    case ZorXmlNesting::TooManyAttributes:
        return fail(tr("Project file has an element with more than %1 attributes.").arg(ZorXmlNesting::MaxAttributes));
    case ZorXmlNesting::NotWellFormed:
        return fail(tr("Project file contains invalid XML."));
    case ZorXmlNesting::Read:
        break;
    }
    if (!loadDocument(document))
        return fail(tr("Could not load project XML data."));
    keepFolderState();
    return true;
}

QuorvaneProject::FolderState QuorvaneProject::folderState() const
{
    FolderState state;
    const QString folder = QFileInfo(m_projectFile).absolutePath();
    const ZorApplServices::TreePath root = ZorApplServices::treePath(folder);
    // What packing takes, but the project file, which is the document.
    for (const ZorApplServices::TreePath &file : packedFiles(folder, {cleanAbsolute(m_projectFile)})) {
        const QString relative = ZorApplServices::treePathText(file);
        // The copy the Python editor leaves of a script it loads, and the
        // byte code Python writes beside a module a script imports, are no
        // work of the user's.
        if (relative.endsWith(QLatin1String(".bak")) || relative.endsWith(QLatin1String(".pyc"))
            || (QLatin1Char('/') + relative).contains(QLatin1String("/__pycache__/")))
            continue;
        // Unknown (-1) where the file cannot be examined.
        std::error_code sizeError;
        std::error_code timeError;
        const auto size = std::filesystem::file_size(root / file, sizeError);
        const auto written = std::filesystem::last_write_time(root / file, timeError);
        state.insert(relative, qMakePair(sizeError ? qint64(-1) : qint64(size),
                                         timeError ? qint64(-1) : qint64(written.time_since_epoch().count())));
    }
    return state;
}

void QuorvaneProject::keepFolderState()
{
    m_watchFolder = !m_packedFile.isEmpty() && isTempProjectPath(m_projectFile);
    m_keptFolder = m_watchFolder ? folderState() : FolderState();
}

bool QuorvaneProject::folderChanged() const
{
    return m_watchFolder && folderState() != m_keptFolder;
}

QString QuorvaneProject::extractProject(const QString &archive, QString &folder)
{
    const QString base = QFileInfo(archive).completeBaseName();
    QString extraction = folder;
    QString createdRoot;
    if (folder.isEmpty()) {
        createdRoot = newTempProjectRoot();
        if (createdRoot.isEmpty())
            return QString();
        folder = QFileInfo(createdRoot).fileName();
        extraction = createdRoot + QLatin1Char('/') + base;
        if (!QDir().mkpath(extraction)) {
            removeTempProjectRoot(createdRoot);
            return QString();
        }
    }
    const auto fail = [&createdRoot] {
        if (!createdRoot.isEmpty())
            removeTempProjectRoot(createdRoot);
        return QString();
    };

    // The archive functions list the archive first and refuse entries that
    // would land outside the extraction folder.
    if (!ZorApplServices::unzipArchive(archive, extraction))
        return fail();

    const QString wanted = cleanAbsolute(extraction + QLatin1Char('/') + base + ProjectSuffix);
    if (QFileInfo(wanted).isFile())
        return wanted;
    const QStringList found = QDir(extraction).entryList({QStringLiteral("*") + ProjectSuffix},
                                                         QDir::Files, QDir::Name);
    if (found.isEmpty() || !QFile::rename(extraction + QLatin1Char('/') + found.first(), wanted))
        return fail();
    return wanted;
}

// --- saving -------------------------------------------------------------------------

bool QuorvaneProject::save(const QString &fileName, QString &errorText, bool keepPaths)
{
    errorText.clear();
    // A closed project (nothing loaded, or a failed load) would be written
    // as an empty file over the one named.
    if (!m_model || !m_model->hasRoot()) {
        errorText = tr("There is no project to save.");
        return false;
    }
    m_filesLeftBehind.clear();
    if (!prepareSave(errorText, true))
        return false;
    // What the program saves, it must be able to open again.
    errorText = savedNestingRefusal();
    if (!errorText.isEmpty())
        return false;

    // "moduleDepth" lives in memory only; it is back whichever way the save
    // ends.
    m_model->updateModuleDepths(true);
    struct DepthsBack
    {
        ZorDomModel *model;
        ~DepthsBack()
        {
            if (model)
                model->updateModuleDepths(false);
        }
    } depthsBack{m_model.data()};

    const bool targetPacked = isPackedName(fileName);
    const QString packedTarget = targetPacked ? fileName : m_packedFile;
    const QString plainTarget =
        (!targetPacked && m_packedFile.isEmpty()) ? fileName : m_projectFile;
    if (plainTarget.isEmpty()) {
        errorText = tr("Cannot save a non-compressed project to the compressed format. Please "
                       "consult documentation on project types.");
        return false;
    }
    // The file reads back as the project is; what it cannot hold, or what
    // reads back otherwise, is named before anything is written.
    QStringList losses;
    const QByteArray text = ZorXmlText::writeUtf8(m_model->document(), 1, &losses);
    if (losses.isEmpty()) {
        const QString differs = readBackDifference(m_model->document(), text);
        if (!differs.isEmpty())
            losses << differs;
    }
    if (!losses.isEmpty() && !confirmLosses(qobject_cast<QWidget *>(parent()), losses)) {
        errorText = tr("Nothing was saved: the project holds what a project file cannot hold.");
        return false;
    }
    // A plain project saved into another folder takes its files along, so
    // that the copy finds them when it is opened.
    if (!targetPacked && m_packedFile.isEmpty() && !m_projectFile.isEmpty()
        && !takeReferencedFiles(QFileInfo(cleanAbsolute(fileName)).absolutePath(), errorText))
        return false;
    if (!writeDocument(plainTarget, text)) {
        errorText = tr("Could not write data to target file.");
        return false;
    }

    if (targetPacked) {
        // A plain project saved as a packed one goes on as that one, in the
        // copy just packed, as if the archive had been opened: what it
        // makes from now on (traces, recordings, its scripts) lands in the
        // packed project, is asked about and packed with it. Its plain file
        // stays where it is, as saved now.
        const bool plainBecomesPacked = !keepPaths && m_packedFile.isEmpty();
        QString newProjectFile;
        if (!saveCompressed(plainTarget, fileName, newProjectFile, errorText, plainBecomesPacked))
            return false;
        if (keepPaths)
            return true;
        // A packed project takes the new base name inside its temporary
        // folder.
        if (!plainBecomesPacked && cleanAbsolute(newProjectFile) != cleanAbsolute(m_projectFile)) {
            if (QFileInfo::exists(newProjectFile))
                QFile::remove(newProjectFile);
            if (!QFile::rename(m_projectFile, newProjectFile)) {
                errorText = tr("Could not rename the .zorpro file %1 to %2")
                                .arg(QFileInfo(m_projectFile).fileName(),
                                     QFileInfo(newProjectFile).fileName());
                return false;
            }
        }
        setPaths(newProjectFile, cleanAbsolute(fileName));
        keepFolderState();
        return true;
    }

    if (!m_packedFile.isEmpty()) {
        // A packed project saved as a plain ".zorpro" leaves the temporary
        // folder: its files go beside the new project file.
        if (keepPaths)
            return packedToPlain(fileName, text, errorText);
        const QString oldProjectFile = m_projectFile;
        if (!packedToPlain(fileName, text, errorText))
            return false;
        ZorApplServices::setWorkingDir(QString());
        removeTempFolder(oldProjectFile);
    }
    if (!keepPaths) {
        setPaths(cleanAbsolute(fileName), QString());
        keepFolderState();
    }
    return true;
}

bool QuorvaneProject::packedToPlain(const QString &fileName, const QByteArray &text, QString &errorText)
{
    const QString sourceDir = QFileInfo(m_projectFile).absolutePath();
    const QString target = cleanAbsolute(fileName);
    const QString targetDir = QFileInfo(target).absolutePath();
    const std::vector<ZorApplServices::TreePath> files = packedFiles(sourceDir, {cleanAbsolute(m_projectFile)});
    QStringList replaced;
    for (const ZorApplServices::TreePath &file : files) {
        const QString relative = ZorApplServices::treePathText(file);
        std::error_code error;
        if (cleanAbsolute(targetDir + QLatin1Char('/') + relative) != target
            && std::filesystem::symlink_status(ZorApplServices::treePath(targetDir) / file, error).type()
                   != std::filesystem::file_type::not_found)
            replaced << relative;
    }
    // The project's files land beside the new project file: files of the
    // same name that are already there belong to the user and are replaced
    // only when the user agrees. Nothing is written before that.
    if (!copyFilesAsked(sourceDir, targetDir, files, replaced, errorText))
        return false;
    if (!writeDocument(target, text)) {
        errorText = tr("Could not write data to target file.");
        return false;
    }
    return true;
}

namespace {

// Attributes of module elements that name nothing on disk.
bool isModuleAttribute(const QString &name)
{
    static const QStringList names{"type", "label", "description", "panelVisible",
                                   "dragDropMode", "moduleDepth", "userLevel"};
    return names.contains(name);
}

// A value that names a file or folder by a relative path: one line, no
// scheme, a folder part or a suffix ("SimNode1.xdd", "Recordings/run.csv").
// Bare words ("COM1", "sim", "Scope") are settings, not files.
bool looksLikeRelativePath(const QString &value)
{
    if (value.isEmpty() || value.size() > 1024 || value.contains(QLatin1Char('\n'))
        || value.contains(QLatin1String("://")) || !QDir::isRelativePath(value)
        || ZorApplServices::hasInvalidFileNameChars(value))
        return false;
    const QString path = QDir::fromNativeSeparators(value);
    return path.contains(QLatin1Char('/')) || QFileInfo(path).fileName().contains(QLatin1Char('.'));
}

bool sameContent(const ZorApplServices::TreePath &a, const ZorApplServices::TreePath &b)
{
    std::error_code errorA;
    std::error_code errorB;
    if (std::filesystem::file_size(a, errorA) != std::filesystem::file_size(b, errorB) || errorA || errorB)
        return false;
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    if (!first || !second)
        return false;
    return std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(second));
}

void collectValues(const QDomElement &element, QStringList &values)
{
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.isText() || node.isCDATASection()) {
            values << node.nodeValue().trimmed();
        } else if (node.isElement()) {
            const QDomElement child = node.toElement();
            const bool module = child.tagName() == QLatin1String("module");
            const QDomNamedNodeMap attributes = child.attributes();
            for (int i = 0; i < attributes.count(); ++i) {
                const QDomAttr attribute = attributes.item(i).toAttr();
                if (!module || !isModuleAttribute(attribute.name()))
                    values << attribute.value().trimmed();
            }
            collectValues(child, values);
        }
    }
}

} // namespace

QStringList QuorvaneProject::referencedFiles(QStringList *outside) const
{
    QStringList inside;
    if (!m_model || m_projectFile.isEmpty())
        return inside;
    const QDir folder(QFileInfo(m_projectFile).absolutePath());
    QStringList values;
    const QDomElement root = m_model->document().documentElement();
    collectValues(root.firstChildElement(QStringLiteral("module")), values);
    // Operator screens read "QML/ZorUiMain.qml" without naming it.
    bool screens = false;
    const QDomNodeList modules = root.elementsByTagName(QStringLiteral("module"));
    for (int i = 0; i < modules.count(); ++i)
        screens |= modules.at(i).toElement().attribute(QStringLiteral("type")).startsWith(QLatin1String("uipanel"));
    if (screens)
        values << QStringLiteral("QML/");

    for (const QString &value : qAsConst(values)) {
        if (!looksLikeRelativePath(value))
            continue;
        const QString path = QDir::cleanPath(QDir::fromNativeSeparators(value));
        // The project's own folder is no file it names.
        if (path == QLatin1String(".") || !QFileInfo::exists(folder.filePath(path)))
            continue;
        const bool climbsOut = path == QLatin1String("..") || path.startsWith(QLatin1String("../"));
        if (!climbsOut && !inside.contains(path))
            inside << path;
        else if (climbsOut && outside && !outside->contains(path))
            *outside << path;
    }
    return inside;
}

bool QuorvaneProject::takeReferencedFiles(const QString &targetDir, QString &errorText)
{
    using ZorApplServices::TreePath;
    const QString sourceDir = QFileInfo(m_projectFile).absolutePath();
    if (cleanAbsolute(sourceDir) == cleanAbsolute(targetDir) || !QFileInfo(targetDir).isDir())
        return true;
    QStringList outside;
    const QStringList named = referencedFiles(&outside);
    m_filesLeftBehind = outside;

    // File by file, folders with everything in them; the project file itself
    // is written afterwards.
    const QString prefix = QDir::cleanPath(sourceDir) + QLatin1Char('/');
    std::vector<TreePath> files;
    std::set<TreePath> taken;   // each file once, in the order first named
    const TreePath projectFileName = ZorApplServices::treePath(QFileInfo(m_projectFile).fileName());
    const auto take = [&files, &taken, &projectFileName](const TreePath &file) {
        if (file != projectFileName && taken.insert(file).second)
            files.push_back(file);
    };
    for (const QString &path : named) {
        const QString source = prefix + path;
        if (QFileInfo(source).isDir()) {
            for (const TreePath &below : ZorApplServices::treeFiles(source))
                take(ZorApplServices::treePath(path) / below);
        } else if (!QFileInfo(source).isSymLink()) {
            take(ZorApplServices::treePath(path));
        }
    }

    std::vector<TreePath> copies;
    QStringList replaced;
    const TreePath from = ZorApplServices::treePath(prefix);
    const TreePath to = ZorApplServices::treePath(targetDir);
    for (const TreePath &relative : files) {
        std::error_code error;
        if (std::filesystem::symlink_status(to / relative, error).type() == std::filesystem::file_type::not_found) {
            copies.push_back(relative);
        } else if (!sameContent(from / relative, to / relative)) {
            copies.push_back(relative);
            replaced << ZorApplServices::treePathText(relative);
        }
    }
    return copyFilesAsked(prefix, targetDir, copies, replaced, errorText);
}

bool QuorvaneProject::copyFilesAsked(const QString &sourceDir, const QString &targetDir,
                                     const std::vector<ZorApplServices::TreePath> &files,
                                     const QStringList &replacing, QString &errorText) const
{
    if (!replacing.isEmpty() && !confirmReplacing(targetDir, replacing)) {
        errorText = tr("Nothing was saved: files of the project would have replaced files "
                       "of the same name in %1.")
                        .arg(QDir::toNativeSeparators(targetDir));
        return false;
    }
    for (const ZorApplServices::TreePath &relative : files) {
        if (!ZorApplServices::copyTreeFile(sourceDir, targetDir, relative, true)) {
            errorText = tr("Could not write data to target file.");
            return false;
        }
    }
    return true;
}

bool QuorvaneProject::confirmReplacing(const QString &folder, const QStringList &files) const
{
    ZorQuestionBox::Question question;
    question.icon = QMessageBox::Warning;
    question.title = tr("Save project");
    question.text = tr("The project's files go beside the project file. These files in %1 "
                       "would be replaced:\n\n%2\n\nDo you want to replace them?")
                        .arg(QDir::toNativeSeparators(folder), shownLines(files));
    question.buttons = QMessageBox::Yes | QMessageBox::No;
    question.defaultButton = QMessageBox::No;
    return ZorQuestionBox::ask(qobject_cast<QWidget *>(parent()), question) == QMessageBox::Yes;
}

QString QuorvaneProject::savedNestingRefusal() const
{
    const ZorXmlNesting::Nesting nesting = ZorXmlNesting::nestingBelow(m_model->document());
    if (ZorXmlNesting::fitsProject(ZorXmlNesting::Nesting(), nesting))
        return QString();
    const bool elements = nesting.elements > ZorXmlNesting::MaxElementDepth;
    // The module that holds what nests too deeply: the user's way out.
    QDomNode module = elements ? nesting.deepestElement : nesting.deepestModule;
    if (elements) {
        while (!module.isNull() && module.nodeName() != QLatin1String("module"))
            module = module.parentNode();
    }
    const QString label = module.toElement().attribute(QStringLiteral("label"));
    if (elements)
        return tr("The project is not saved: in the module \"%1\", elements nest %2 deep, more than the %3 levels a "
                  "project file may hold, and the file could not be opened again. Remove what nests so deeply, or "
                  "the module, and save again.")
            .arg(label)
            .arg(nesting.elements)
            .arg(ZorXmlNesting::MaxElementDepth);
    return tr("The project is not saved: modules nest %1 deep down to the module \"%2\", more than the %3 levels a "
              "project file may hold, and the file could not be opened again. Move or remove modules and save "
              "again.")
        .arg(nesting.modules)
        .arg(label)
        .arg(ZorXmlNesting::MaxModuleDepth);
}

bool QuorvaneProject::writeDocument(const QString &path, const QByteArray &text) const
{
    // Written beside the target and renamed over it at the end: a failed
    // write leaves the previous file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(text) != text.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool QuorvaneProject::saveCompressed(const QString &projectFile, const QString &packedTarget,
                                     QString &newProjectFile, QString &errorText, bool keepStagedCopy)
{
    errorText.clear();
    const QString project = cleanAbsolute(projectFile);
    const QString projectDir = QFileInfo(project).absolutePath();
    const QString target = cleanAbsolute(packedTarget);
    const QString base = QFileInfo(target).completeBaseName();
    const QString newName = base + ProjectSuffix;

    // Staged outside the project folder: the copy never lands inside the
    // folder it copies, and nothing of it is left behind there.
    const QString stageRoot = newTempProjectRoot();
    if (stageRoot.isEmpty()) {
        const QString root = tempRoot();
        errorText = noWorkFolderText(root.isEmpty() ? QString() : root + QLatin1Char('/') + TempFolderPrefix);
        return false;
    }
    const QString stage = stageRoot + QLatin1Char('/') + base;
    const auto fail = [&](const QString &text) {
        errorText = text;
        removeTempProjectRoot(stageRoot);
        return false;
    };

    QStringList skipFolders;
    QStringList skipFiles{project, cleanAbsolute(projectDir + QLatin1Char('/') + newName)};
    packingSkips(projectDir, target, skipFolders, skipFiles);
    // A packed project's folder holds what its archive held, hidden files
    // too; a plain project's folder is the user's, whose hidden entries
    // (a version-control folder, say) are no part of the project.
    const bool packedFolder = isTempProjectPath(project);
    if (!ZorApplServices::copyDir(projectDir, stage, skipFolders, skipFiles, packedFolder)
        || !QFile::copy(project, stage + QLatin1Char('/') + newName)) {
        return fail(tr("Error while copying files before compression, from %1 to %2")
                        .arg(projectDir, stage));
    }

    const QString archive = stageRoot + QLatin1Char('/') + QFileInfo(target).fileName();
    if (!ZorApplServices::zipFiles(archive, stage + QStringLiteral("/*"), PackTimeoutMs, false))
        return fail(tr("Error compressing %1").arg(target));
    if (!replaceFileWith(archive, target))
        return fail(tr("Could not write data to target file."));

    if (keepStagedCopy) {
        QFile::remove(archive);
        newProjectFile = stage + QLatin1Char('/') + newName;
        return true;
    }
    if (!removeTempProjectRoot(stageRoot))
        qWarning("QuorvaneProject: could not remove the packing folder %s", qUtf8Printable(stageRoot));
    newProjectFile = isTempProjectPath(project) ? projectDir + QLatin1Char('/') + newName : project;
    return true;
}

bool QuorvaneProject::prepareSave(QString &errorText, bool updateInfo)
{
    errorText.clear();
    if (updateInfo)
        updateProjectInfo();
    const bool agreed = askPanels(errorText);
    settlePendingWrites();
    return agreed;
}

namespace {

QStringList namedRefusals(const QString &panel, const QStringList &refusals)
{
    QStringList named;
    for (const QString &refusal : refusals)
        named << QStringLiteral("%1: %2").arg(panel, refusal);
    return named;
}

} // namespace

bool QuorvaneProject::askPanels(QString &errorText)
{
    QStringList objections;
    for (auto it = m_openPanels.cbegin(); it != m_openPanels.cend(); ++it) {
        ZorPanel *panel = it.value();
        if (!panel || !it.key().isValid())
            continue;
        // Saved without what was typed, the file would not hold what the
        // panel shows.
        objections << namedRefusals(displayName(it.key()), panel->commitTypedInput());
        const QString objection = panel->savePanelState();
        if (!objection.isEmpty())
            objections << objection;
    }
    errorText = objections.join(QLatin1Char('\n'));
    return objections.isEmpty();
}

QStringList QuorvaneProject::commitOpenPanels(bool dropRefused)
{
    QStringList refusals;
    for (auto it = m_openPanels.cbegin(); it != m_openPanels.cend(); ++it) {
        if (it.value() && it.key().isValid()) {
            refusals << namedRefusals(displayName(it.key()),
                                      it.value()->commitTypedInput(dropRefused ? ZorPanel::Refused::Dropped
                                                                               : ZorPanel::Refused::Kept));
            it.value()->commitUserChanges();
        }
    }
    settlePendingWrites();
    return refusals;
}

// Panels reach their modules through queued signals into the module host's
// thread, which takes a property request at once and posts the value back to
// the model. A marker queued behind the panels' messages in each module
// thread tells when all of them have been taken; the writes they posted are
// then carried out here, so that the file holds every edit made before.
void QuorvaneProject::settlePendingWrites()
{
    QSet<QThread *> threads;
    QList<ZorModule *> markers;
    for (ZorModule *module : qAsConst(m_modules)) {
        if (module && module->thread() != QThread::currentThread()
            && !threads.contains(module->thread())) {
            threads.insert(module->thread());
            markers << module;
        }
    }
    if (!markers.isEmpty()) {
        // Shared with the markers, which may outlive this call (a module
        // thread that does not get to them in time).
        auto reached = std::make_shared<QSemaphore>();
        for (ZorModule *module : qAsConst(markers))
            ZorQueuedCall::post(module, [reached] { reached->release(); });
        if (!reached->tryAcquire(markers.size(), m_settleTimeoutMs))
            qWarning("QuorvaneProject: the modules have not taken the panels' settings within %d ms",
                     m_settleTimeoutMs);
    }
    if (m_model)
        QCoreApplication::sendPostedEvents(m_model.data(), QEvent::MetaCall);
}

// --- project values ---------------------------------------------------------------

QString QuorvaneProject::readProjectValue(ZorDomModel *model, const QString &key)
{
    if (!model)
        return QString();
    const QDomElement value =
        model->document().firstChildElement(RootTag).firstChildElement(key);
    const QDomNode first = value.firstChild();
    return first.isText() ? first.nodeValue() : QString();
}

QString QuorvaneProject::projectValue(const QString &key) const
{
    return readProjectValue(m_model.data(), key);
}

namespace {

// The project's element `key` below the root, made where there is none yet;
// null in a document without the root.
QDomElement projectValueElement(QDomDocument document, const QString &key)
{
    QDomElement root = document.firstChildElement(RootTag);
    if (root.isNull())
        return root;
    QDomElement element = root.firstChildElement(key);
    if (element.isNull())
        element = root.appendChild(document.createElement(key)).toElement();
    return element;
}

} // namespace

void QuorvaneProject::setProjectValue(const QString &key, const QString &value)
{
    QDomDocument document = m_model->document();
    QDomElement element = projectValueElement(document, key);
    if (element.isNull())
        return;
    if (element.hasChildNodes())
        element.firstChild().setNodeValue(value);
    else
        element.appendChild(document.createTextNode(value));
}

QString QuorvaneProject::projectInfo() const
{
    return projectValue(ProjectInfoKey);
}

void QuorvaneProject::updateProjectInfo()
{
    using ZorApplServices::appGlobal;
    const QString info =
        tr("%1 %2 %3 %4")
            .arg(QDateTime::currentDateTime().toString(Qt::ISODate),
                 appGlobal(QStringLiteral("AppTitle")), appGlobal(QStringLiteral("AppVersion")),
                 ZorApplServices::userName().left(3));
    const QString old = projectInfo();
    const QString first = old.section(QLatin1Char(','), 0, 0);
    if (old.isEmpty())
        setProjectValue(ProjectInfoKey, QStringLiteral("created ") + info);
    else if (first.trimmed() != QLatin1String("noupdate"))
        setProjectValue(ProjectInfoKey, first + QStringLiteral(", modified ") + info);
}

namespace {

// Where "guistate" keeps the layout of a GUI mode other than the normal one:
// an attribute of its own, beside the normal mode's layout, which is the
// element's text (as in files that knew one layout only).
QString guiStateAttribute(int guiMode)
{
    return QStringLiteral("mode%1").arg(guiMode);
}

} // namespace

void QuorvaneProject::setGuiState(const QByteArray &state, int guiMode)
{
    const QString hex = QString::fromLatin1(state.toHex());
    if (guiMode == 0) {
        setProjectValue(GuiStateKey, hex);
        return;
    }
    QDomElement element = projectValueElement(m_model->document(), GuiStateKey);
    if (!element.isNull())
        element.setAttribute(guiStateAttribute(guiMode), hex);
}

QByteArray QuorvaneProject::guiState(int guiMode) const
{
    QString text;
    if (guiMode == 0) {
        text = projectValue(GuiStateKey);
    } else if (m_model) {
        text = m_model->document()
                   .firstChildElement(RootTag)
                   .firstChildElement(GuiStateKey)
                   .attribute(guiStateAttribute(guiMode));
    }
    return text.isEmpty() ? QByteArray() : QByteArray::fromHex(text.toLatin1());
}
