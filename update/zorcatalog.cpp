/*
 * Downloads a catalogue file from an update server into a new temporary work folder, checks and
 * parses it into packages with their links, and then installs those packages. Both the catalogue
 * and every component arrive through fileDownloaded: the catalogue is told apart by
 * m_catalogRequestUrl, and components are matched through m_downloads, which maps each encoded
 * server address to its link text. Components are fetched one at a time in the order of
 * m_downloads.keys(); that same order numbers their files in the work folder. Once every link is
 * marked downloaded, extractCatalog copies or unzips them into the install folder, with the first
 * "core" package first. The work folder is removed by the next initialize or by the destructor.
 */
#include "zorcatalog.h"
#include "zornetaccessmanager.h"

#include "zorapplservices.h"
#include "zordownloadlimits.h"
#include "zorxmlnesting.h"

#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <QUrl>

namespace {

// Both the catalogue's GenerationDate text and resetDate are read with this format; a date in
// another form reads as an invalid QDateTime.
const char kDateFormat[] = "yyyy-MM-dd hh:mm:ss.zzz";

// The generation date held before any catalogue is parsed, and again after reset; differsFrom
// compares it like any parsed date.
QDateTime resetDate()
{
    return QDateTime::fromString(QStringLiteral("1990-01-01 00:00:00.000"), QLatin1String(kDateFormat));
}

// A name that stays one folder entry wherever it is put: not empty, not "."
// or "..", no separator, no control character, none of the characters that
// file names may not hold.
bool isPlainName(const QString &name)
{
    // Used for the catalogue's file name, each category folder and each link's local file name, so
    // that none of them can reach outside the folder it is joined to.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || ZorApplServices::hasInvalidFileNameChars(name))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

} // namespace

// A catalogue larger than MaxCatalogBytes is refused, and its download gets 60000 ms, which is 60
// seconds.
ZorDownloadLimits ZorCatalog::defaultCatalogLimits()
{
    ZorDownloadLimits limits;
    limits.maxBytes = MaxCatalogBytes;
    limits.deadlineMs = 60000;
    return limits;
}

ZorCatalog::ZorCatalog(QObject *parent, const QString &userName, const QString &password)
    : QObject(parent)
    , m_generationDate(resetDate())
    , m_downloader(new ZorNetAccessManager(this, userName, password))
{
    // Every finished download, the catalogue's and each component's, comes back through
    // fileDownloaded.
    connect(m_downloader.data(), &ZorNetAccessManager::downloadFinished, this,
            &ZorCatalog::fileDownloaded);
}

ZorCatalog::~ZorCatalog()
{
    delete m_downloader.data();
    // The downloader is deleted before the work folder is removed.
    if (!m_workFolder.isEmpty() && QFileInfo(m_workFolder).isDir())
        ZorApplServices::removeDirRecursively(m_workFolder);
}

void ZorCatalog::reset()
{
    m_entries.clear();
    m_title.clear();
    m_description.clear();
    m_catalogBytes.clear();
    m_workFolder.clear();
    m_installFolder.clear();
    m_catalogUrl.clear();
    m_downloads.clear();
    m_generationDate = resetDate();
}

bool ZorCatalog::initialize(const QString &url, const QString &catalogFileName)
{
    // A work folder of an earlier call goes with it.
    if (!m_workFolder.isEmpty() && QFileInfo(m_workFolder).isDir())
        ZorApplServices::removeDirRecursively(m_workFolder);
    reset();
    // A unique name, so that two catalogues never share a work folder. After reset, a plain-name
    // check that fails leaves the object without a work folder and starts no download.
    const QString name = QStringLiteral("Catalog-tmp-") + ZorApplServices::uniqueId();
    QDir temp = QDir::temp();
    if (!isPlainName(catalogFileName) || !temp.mkpath(name))
        return false;
    m_workFolder = QDir::fromNativeSeparators(temp.absoluteFilePath(name));
    // Remembered so that fileDownloaded can tell the catalogue's download apart from the
    // components'.
    m_catalogRequestUrl = url;
    m_downloader->download(url, QDir::cleanPath(m_workFolder + QLatin1Char('/') + catalogFileName),
                           m_catalogLimits);
    emit statusChanged(tr("Connecting to update server..."));
    return true;
}

bool ZorCatalog::loadCatalog(const QString &path, bool keepState)
{
    if (!keepState)
        reset();
    m_loadFailureText.clear();
    QFile file(path);
    // The size is checked twice: once before reading, and again by reading one byte beyond the
    // limit, which catches a file that grew after it was opened.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxCatalogBytes)
        return false;
    const QByteArray bytes = file.read(MaxCatalogBytes + 1);
    if (bytes.size() > MaxCatalogBytes)
        return false;
    QDomDocument doc;
    if (!ZorXmlNesting::read(bytes, doc, &m_loadFailureText))
        return false;
    // The bytes are kept only once they parse, so writeCatalogFile writes only a catalogue that
    // was accepted.
    if (!parse(doc))
        return false;
    m_catalogBytes = bytes;
    return true;
}

bool ZorCatalog::parse(const QDomDocument &doc)
{
    const QDomElement root = doc.documentElement();
    const QDomElement title = root.firstChildElement(QStringLiteral("Title"));
    const QDomElement description = root.firstChildElement(QStringLiteral("Description"));
    const QDomElement date = root.firstChildElement(QStringLiteral("GenerationDate"));
    if (title.isNull() || description.isNull() || date.isNull())
        return false;

    QList<CatalogEntry> entries;
    QSet<QString> linkTexts;
    int linkCount = 0;
    // elementsByTagName finds Package elements at any depth below the document, not only children
    // of the root; Link elements are likewise looked up anywhere inside their package.
    const QDomNodeList packages = doc.elementsByTagName(QStringLiteral("Package"));
    for (int i = 0; i < packages.count(); ++i) {
        const QDomElement package = packages.at(i).toElement();
        CatalogEntry entry(this);
        entry.name = package.attribute(QStringLiteral("name"));
        entry.description = package.attribute(QStringLiteral("description"));
        entry.category = package.attribute(QStringLiteral("category"));
        entry.user = package.attribute(QStringLiteral("user"));
        const QString folder = categoryFolder(entry.category);
        // Any bad category folder, bad file name or repeated link text rejects the whole
        // catalogue; nothing is stored in the members until every package has passed.
        if (!folder.isEmpty() && !isPlainName(folder))
            return false;
        const QDomNodeList links = package.elementsByTagName(QStringLiteral("Link"));
        for (int j = 0; j < links.count(); ++j) {
            CatalogLink link;
            link.url = links.at(j).toElement().attribute(QStringLiteral("url"));
            // Each file is downloaded and counted once, and lands inside
            // its folder.
            if (!isPlainName(localFileName(link.url)) || linkTexts.contains(link.url))
                return false;
            linkTexts.insert(link.url);
            entry.links.append(link);
        }
        linkCount += entry.links.size();
        entries.append(entry);
    }
    // At least as many links as packages are required in total. This is not a check that each
    // package has one: with two packages, three links in the first and none in the second still
    // pass.
    if (entries.isEmpty() || linkCount < entries.size())
        return false;

    m_title = title.text();
    m_description = description.text();
    m_generationDate = QDateTime::fromString(date.text(), QLatin1String(kDateFormat));
    // Entries are appended, so with keepState they add to those already held; after initialize's
    // reset the list is empty.
    m_entries.append(entries);
    return true;
}

// Components are downloaded within the downloader's own limits.
void ZorCatalog::setComponentLimits(const ZorDownloadLimits &limits)
{
    m_downloader->setLimits(limits);
}

ZorNetAccessManager *ZorCatalog::downloader() const
{
    return m_downloader.data();
}

int ZorCatalog::componentCount() const
{
    // This is the number of downloads an install waits for, one per link across all entries.
    int count = 0;
    for (const CatalogEntry &entry : m_entries)
        count += entry.links.size();
    return count;
}

QString ZorCatalog::localFileName(const QString &linkText)
{
    return ZorApplServices::pathLastPart(linkText);
}

QString ZorCatalog::categoryFolder(const QString &category)
{
    // "core" installs straight into the install folder. Any other unknown category becomes a
    // folder named after its text with spaces trimmed and runs collapsed, so " My  Stuff " gives
    // "My Stuff".
    if (category == QLatin1String("core"))
        return QString();
    if (category == QLatin1String("template"))
        return QStringLiteral("Templates");
    if (category == QLatin1String("project"))
        return QStringLiteral("Projects");
    if (category == QLatin1String("whatsnew"))
        return QStringLiteral("WhatsNew");
    return category.simplified();
}

// The link text is a path of the server's folder, written as its file names
// are: each part is percent-encoded as the catalogue's own name is, so that
// blanks and letters beyond ASCII reach the server as what they are.
QString ZorCatalog::componentUrl(const QString &linkText) const
{
    // Splitting before encoding keeps the separators, so "a b/c.zip" becomes "a%20b/c.zip". The
    // result sits beside the catalogue's own address.
    QStringList parts = linkText.split(QLatin1Char('/'));
    for (QString &part : parts)
        part = QString::fromLatin1(QUrl::toPercentEncoding(part));
    return ZorApplServices::pathWithoutLastPart(m_catalogUrl) + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

// Components are kept apart by their place in the download order, so that
// two links ending in the same file name never overwrite each other, nor the
// catalogue file.
QString ZorCatalog::componentWorkPath(const QString &url) const
{
    // The index is the address's place in m_downloads.keys(). Index 3 with the local name
    // "Foo.zip" gives "<work folder>/components/0003-Foo.zip", so equal file names from different
    // links stay apart.
    const int index = m_downloads.keys().indexOf(url);
    return QStringLiteral("%1/components/%2-%3")
        .arg(m_workFolder)
        .arg(index, 4, 10, QLatin1Char('0'))
        .arg(localFileName(m_downloads.value(url)));
}

void ZorCatalog::install(const QString &installFolder)
{
    m_whatsNewFile.clear();
    m_failedDownloadText.clear();
    m_installFailureText.clear();
    m_installFolder = installFolder;
    m_downloadedCount = 0;
    m_downloads.clear();
    // Every link's flag is cleared so that markDownloaded can count this install afresh; the keys
    // are the encoded addresses that are actually requested.
    for (CatalogEntry &entry : m_entries) {
        for (CatalogLink &link : entry.links) {
            link.downloaded = false;
            m_downloads.insert(componentUrl(link.url), link.url);
        }
    }
    m_installing = true;
    emit statusChanged(tr("Downloading of %1 components started...").arg(componentCount()));
    if (!QDir().mkpath(m_workFolder + QStringLiteral("/components"))) {
        failInstall();
        return;
    }
    // Only one download runs at a time; fileDownloaded starts the next one.
    downloadComponent(0);
}

void ZorCatalog::downloadComponent(int index)
{
    // An index past the end starts nothing.
    if (index < 0 || index >= m_downloads.size())
        return;
    const QString url = m_downloads.keys().at(index);
    m_downloader->download(url, componentWorkPath(url));
}

bool ZorCatalog::markDownloaded(const QString &linkText)
{
    for (CatalogEntry &entry : m_entries) {
        if (entry.markDownloaded(linkText))
            return true;
    }
    return false;
}

bool ZorCatalog::allDownloaded() const
{
    for (const CatalogEntry &entry : m_entries) {
        if (!entry.allDownloaded())
            return false;
    }
    return true;
}

void ZorCatalog::failInstall()
{
    m_installing = false;
    if (m_downloader)
        m_downloader->abortAll();
    emit catalogInstallCompleted(false);
}

void ZorCatalog::noteFailedDownload(const QString &url, int errorCode)
{
    m_failedDownloadText.clear();
    if (!m_downloader)
        return;
    const QString stopped = m_downloader->failureText(errorCode, url);
    const QString answer = m_downloader->serverAnswer(url);
    if (!stopped.isEmpty())
        m_failedDownloadText = stopped;
    else if (!answer.isEmpty())
        m_failedDownloadText = tr("The update server answered \"%1\" for \"%2\".").arg(answer, url);
}

void ZorCatalog::fileDownloaded(bool ok, const QString &url, const QString &localPath, int errorCode)
{
    // The catalogue's own download is handled here once, and the request address is cleared.
    // keepState is true because initialize already reset the state and made the work folder that
    // loading relies on.
    if (!m_catalogRequestUrl.isEmpty() && url == m_catalogRequestUrl) {
        m_catalogRequestUrl.clear();
        if (ok) {
            m_catalogUrl = url;
            const bool loaded = loadCatalog(localPath, true);
            QString failure;
            if (!loaded) {
                failure = tr("Could not load downloaded catalog file.");
                if (!m_loadFailureText.isEmpty())
                    failure += QLatin1Char(' ') + m_loadFailureText;
            }
            emit catalogInitializationCompleted(loaded, failure, false);
        } else {
            noteFailedDownload(url, errorCode);
            // Error code -1 is reported as an authentication failure. The last argument tells the
            // receiver that the download itself failed, rather than the loading.
            emit catalogInitializationCompleted(
                false,
                errorCode == -1
                    ? tr("User authentication failed. Please check the User Name and Password.")
                    : QString(),
                true);
        }
        return;
    }
    // Downloads that finish after failInstall, or outside an install, are ignored.
    if (!m_installing)
        return;
    // An unknown address, or a link that no entry accepts as newly downloaded, ends the install
    // just as a failed download does.
    if (!ok || !m_downloads.contains(url) || !markDownloaded(m_downloads.value(url))) {
        if (!ok)
            noteFailedDownload(url, errorCode);
        failInstall();
        return;
    }
    ++m_downloadedCount;
    const int total = componentCount();
    emit downloadProgress(m_downloadedCount, total);
    emit statusChanged(tr("Downloaded %1 out of %2 components.").arg(m_downloadedCount).arg(total));
    if (allDownloaded()) {
        m_installing = false;
        emit statusChanged(tr("Download complete. Copying files..."));
        // Extraction runs later from the event loop, after this slot has returned.
        QTimer::singleShot(100, this, &ZorCatalog::extractCatalog);
    } else {
        // Each success adds one to the count, so the count is the index of the next key. With five
        // components, the third success gives a count of 3 and starts the fourth download.
        downloadComponent(m_downloadedCount);
    }
}

void ZorCatalog::extractCatalog()
{
    bool ok = true;
    int core = -1;
    // Only the first "core" entry is moved to the front; all the others, including any further
    // core entries, follow in catalogue order. The first failure stops the rest.
    for (int i = 0; i < m_entries.size() && core < 0; ++i) {
        if (m_entries.at(i).category == QLatin1String("core"))
            core = i;
    }
    if (core >= 0)
        ok = installEntry(m_entries.at(core));
    for (int i = 0; ok && i < m_entries.size(); ++i) {
        if (i != core)
            ok = installEntry(m_entries.at(i));
    }
    emit catalogInstallCompleted(ok);
}

bool ZorCatalog::installEntry(const CatalogEntry &entry)
{
    const QString subfolder = categoryFolder(entry.category);
    QString folder = m_installFolder;
    if (!subfolder.isEmpty()) {
        folder += QLatin1Char('/') + subfolder;
        // The result of mkdir is not checked; if the folder is missing, the copy or unzip that
        // follows fails and is reported there.
        QDir(m_installFolder).mkdir(subfolder);
    }
    const bool whatsNew = entry.category == QLatin1String("whatsnew");
    for (const CatalogLink &link : entry.links) {
        // This rebuilds the same key that install put into m_downloads, and so the same numbered
        // work file.
        const QString downloaded = componentWorkPath(componentUrl(link.url));
        if (!installFile(downloaded, folder, link.url, whatsNew))
            return false;
    }
    return true;
}

bool ZorCatalog::installFile(const QString &downloaded, const QString &targetFolder,
                             const QString &linkText, bool whatsNew)
{
    // Each reason is a template whose %1 is filled with the link text.
    const auto failed = [this, &linkText](const QString &status, const QString &reason) {
        if (!status.isEmpty())
            emit statusChanged(status);
        m_installFailureText = reason.arg(linkText);
        return false;
    };
    if (!QFileInfo(downloaded).isFile())
        return failed(QString(), tr("\"%1\" is missing among the downloaded files"));
    const QString target = targetFolder + QLatin1Char('/') + localFileName(linkText);
    const QString folderPath = QFileInfo(targetFolder).absoluteFilePath();
    // Whether to unzip or copy is decided by the suffix of the link's local file name, not by the
    // downloaded file. The unzip is given a bound derived from the downloaded size.
    if (QFileInfo(target).suffix() == QLatin1String("zip")) {
        QString refused;
        if (ZorApplServices::unzipArchive(downloaded, targetFolder, &refused,
                                          ZorPackageLimits::unpackBound(QFileInfo(downloaded).size())))
            return true;
        failed(tr("Could not extract from '%1' to '%2'").arg(QFileInfo(downloaded).absoluteFilePath(), folderPath),
               refused.isEmpty() ? tr("\"%1\" could not be extracted (a damaged archive, or no room for its files)")
                                 : tr("\"%1\" was refused"));
        if (!refused.isEmpty())
            m_installFailureText += QStringLiteral(": ") + refused;
        return false;
    }
    const QString absoluteTarget = QFileInfo(target).absoluteFilePath();
    // An existing file is removed first because QFile::copy does not overwrite.
    if (QFileInfo::exists(target) && !QFile::remove(target)) {
        return failed(tr("Could not remove '%1'").arg(absoluteTarget),
                      tr("\"%1\" could not replace its older file"));
    }
    if (!QFile::copy(downloaded, target)) {
        return failed(tr("Could not copy from '%1' to '%2'").arg(downloaded, targetFolder),
                      tr("\"%1\" could not be copied into the new folder"));
    }
    // Only a copied What's New file is recorded, not one that came out of a zip.
    if (whatsNew)
        m_whatsNewFile = absoluteTarget;
    return true;
}

// The file is written as it was read: serialised again, a processing
// instruction inside a text gains a line break (and the title read back
// differs), and the encoding it declares might no longer be the one used.
bool ZorCatalog::writeCatalogFile(const QString &path) const
{
    // False when no catalogue is loaded or when the path exists. NewOnly also refuses a file that
    // appears between the check and the open, and a short write removes what was written.
    if (m_catalogBytes.isEmpty() || QFileInfo::exists(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    if (file.write(m_catalogBytes) == m_catalogBytes.size() && file.flush())
        return true;
    file.remove();
    return false;
}

QString ZorCatalog::versionText() const
{
    if (m_title.isEmpty())
        return QString();
    // The title followed by the generation date as year-month-day; empty until a catalogue with a
    // title is loaded.
    return m_title + QLatin1Char(' ') + m_generationDate.toString(QStringLiteral("yyyy-MM-dd"));
}

bool ZorCatalog::differsFrom(const ZorCatalog &other) const
{
    // Order matters: the same packages or links in another order count as different. Package
    // descriptions and users are not compared.
    if (m_title != other.m_title || m_generationDate != other.m_generationDate
        || m_description != other.m_description || m_entries.size() != other.m_entries.size())
        return true;
    for (int i = 0; i < m_entries.size(); ++i) {
        const CatalogEntry &a = m_entries.at(i);
        const CatalogEntry &b = other.m_entries.at(i);
        if (a.name != b.name || a.category != b.category || a.links.size() != b.links.size())
            return true;
        for (int j = 0; j < a.links.size(); ++j) {
            if (a.links.at(j).url != b.links.at(j).url)
                return true;
        }
    }
    return false;
}
