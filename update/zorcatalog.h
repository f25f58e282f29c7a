// The update catalogue: an XML file on the update server (".zorctl") that
// names the product version it offers and the packages of files making it up.
//
// The catalogue is fetched into a temporary work folder, checked, compared
// with the one saved in the installed application folder, and installed:
// every file of every package is downloaded one at a time, in ascending
// order of its URL, then each package is put into the install folder by its
// category ("core" first, into the folder itself; "template", "project" and
// "whatsnew" into their subfolders; any other category into a subfolder of
// its own name). ".zip" files are extracted there, all others copied.
//
// A catalogue is only used when everything it names stays inside the install
// folder: categories and file names must be plain names (no separators, no
// "..", none of the characters that file names may not hold), and no file may
// be named twice. Archives are checked entry by entry before extraction.
//
// The catalogue file is small (a few KiB): its download is refused beyond
// MaxCatalogBytes and given up when not done within a minute, so that a
// server sending an endless or a trickling answer ends the check with its
// reason instead of filling memory or keeping it open; a catalogue nested
// beyond the limit of all outside XML (ZorXmlNesting) is not read.
// Components keep the downloader's own limits (a package may be large, and
// the catalogue says nothing of its size): they are refused beyond 4 GiB and
// given up when too little arrives within each 30 s.
//
// GUI thread only. One catalogue serves one check of the update wizard; its
// destructor aborts its downloads and removes its work folder.
#pragma once

#include "zorcatalogentry.h"
#include "zordownloadlimits.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class QDomDocument;
class ZorNetAccessManager;

class ZorCatalog : public QObject
{
    Q_OBJECT
public:
    // Far beyond any real catalogue; a larger file is neither downloaded nor
    // read.
    static constexpr qint64 MaxCatalogBytes = 4 * 1024 * 1024;
    // The limits of the catalogue's own download: MaxCatalogBytes, 60 s.
    static ZorDownloadLimits defaultCatalogLimits();

    ZorCatalog(QObject *parent, const QString &userName, const QString &password);
    ~ZorCatalog() override;

    // The limits of the catalogue's download and of each component's; set
    // before initialize and install (tests make them short).
    void setCatalogLimits(const ZorDownloadLimits &limits) { m_catalogLimits = limits; }
    void setComponentLimits(const ZorDownloadLimits &limits);

    // Starts fetching the catalogue at `url` into the work folder, stored as
    // `catalogFileName`. False when the work folder cannot be made.
    bool initialize(const QString &url, const QString &catalogFileName);
    // Reads a catalogue file; unless keepState, whatever was loaded before
    // is dropped first. False when it cannot be read or is not valid.
    bool loadCatalog(const QString &path, bool keepState);
    // Downloads every component and installs them into `installFolder`.
    void install(const QString &installFolder);
    // Writes the loaded catalogue, byte for byte as it was read, to a new
    // file; false when nothing is loaded, the file exists already or writing
    // fails.
    bool writeCatalogFile(const QString &path) const;

    // "<title> <yyyy-MM-dd of the generation date>"; empty without a title.
    QString versionText() const;
    bool differsFrom(const ZorCatalog &other) const;

    QString title() const { return m_title; }
    QString description() const { return m_description; }
    QDateTime generationDate() const { return m_generationDate; }
    const QList<CatalogEntry> &entries() const { return m_entries; }
    int componentCount() const;
    QString installFolder() const { return m_installFolder; }
    QString whatsNewFile() const { return m_whatsNewFile; }
    QString workFolder() const { return m_workFolder; }
    // When the last download that failed (the catalogue's or a
    // component's) got an answer from the server other than success, or was
    // stopped for its limits (too large, too slow), a text saying so and
    // naming the file; empty otherwise (the network failed).
    QString failedDownloadText() const { return m_failedDownloadText; }
    // When the last installation failed after its downloads, a text naming
    // the component that could not be installed and why; empty otherwise.
    QString installFailureText() const { return m_installFailureText; }
    // Why the last loadCatalog could not read the file as XML (not
    // well-formed, nested too deep); empty otherwise.
    QString loadFailureText() const { return m_loadFailureText; }
    ZorNetAccessManager *downloader() const;

    // The file name a link is installed under: its text after the last "/".
    static QString localFileName(const QString &linkText);
    // The subfolder of the install folder that a category installs into;
    // empty for the install folder itself.
    static QString categoryFolder(const QString &category);

signals:
    void catalogInitializationCompleted(bool ok, const QString &errorText, bool downloadFailed);
    void catalogInstallCompleted(bool ok);
    void statusChanged(const QString &text);
    // Counted in components.
    void downloadProgress(qint64 done, qint64 total);

public slots:
    void fileDownloaded(bool ok, const QString &url, const QString &localPath, int errorCode);
    void extractCatalog();

private:
    void reset();
    bool parse(const QDomDocument &doc);
    QString componentUrl(const QString &linkText) const;
    void noteFailedDownload(const QString &url, int errorCode);
    QString componentWorkPath(const QString &url) const;
    void downloadComponent(int index);
    bool markDownloaded(const QString &linkText);
    bool allDownloaded() const;
    void failInstall();
    bool installEntry(const CatalogEntry &entry);
    bool installFile(const QString &downloaded, const QString &targetFolder,
                     const QString &linkText, bool whatsNew);

    QString m_title;
    QString m_description;
    QDateTime m_generationDate;
    QString m_installFolder;
    QString m_whatsNewFile;
    QList<CatalogEntry> m_entries;
    // The catalogue file's bytes as loaded; written back unchanged.
    QByteArray m_catalogBytes;
    QPointer<ZorNetAccessManager> m_downloader;
    QString m_catalogUrl;
    // The URL the catalogue itself was asked for: its report is told from a
    // component's by this, whatever the files are called.
    QString m_catalogRequestUrl;
    QString m_workFolder;
    QString m_failedDownloadText;
    QString m_installFailureText;
    QString m_loadFailureText;
    int m_downloadedCount = 0;
    bool m_installing = false;
    ZorDownloadLimits m_catalogLimits = defaultCatalogLimits();
    // Full URL of each component -> its link text; key order is download order.
    QMap<QString, QString> m_downloads;
};
