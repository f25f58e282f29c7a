// HTTP downloads of the update client: GET a URL into a local file.
//
// One record per running download, keyed by the URL text it was asked for.
// A server's login question is answered once per download with the user name
// and password given at construction; a second question means the server
// refused them, and the download is aborted (code -1). A transfer counts as
// done only with status 200, no network error and every announced byte
// received; redirects are not followed. Each download ends in exactly one
// downloadFinished, except those ended by abortAll or the destructor, which
// end silently. Transfers use the operating system's proxy settings; a proxy
// that asks for a login makes them fail.
//
// Data goes to the local file as it arrives (never held whole in memory)
// and the file appears only once the download succeeded. Every download
// runs within limits (ZorDownloadLimits): a body larger than allowed is
// refused, whether announced or found while arriving, and never more than
// the limit is taken from the server; a transfer that does not bring enough
// within each stall window is given up, so that a server trickling a byte
// now and then cannot keep it open; and a download may have a deadline for
// the whole transfer.
//
// Every file is asked for as stored (no content coding), so that the bytes
// read, counted and kept are the bytes that came over the wire; an answer
// that comes encoded all the same (gzip, say) is refused with its headers,
// before any of its body is read.
//
// Error codes of downloadFinished: 0 (status, network, incomplete data or an
// unwritable file), -1 (login refused), -2 (that URL text is already being
// downloaded; reported at once and not started again), -3 (a reply finished
// that no download of this object started), -4 (too little arrived within a
// stall window), -5 (larger than allowed), -6 (not done by its deadline),
// -7 (encoded although asked for as stored). failureText() words the last
// four.
//
// GUI thread only.
#pragma once

#include "zordownloadlimits.h"

#include <QAuthenticator>
#include <QMap>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class ZorDownloadInfo;

class ZorNetAccessManager : public QObject
{
    Q_OBJECT
public:
    ZorNetAccessManager(QObject *parent, const QString &userName, const QString &password);
    // Aborts every running download without reporting it.
    ~ZorNetAccessManager() override;

    // Within the limits set here (limits()), or within `limits`.
    void download(const QString &url, const QString &localPath);
    void download(const QString &url, const QString &localPath, const ZorDownloadLimits &limits);
    void abortAll();

    // The code of the latest download that ended with a negative code; 0
    // when none has. Each report carries its own download's code, not this one.
    int lastErrorCode() const { return m_lastErrorCode; }
    int runningCount() const { return m_downloads.size(); }

    // The limits of downloads started later without limits of their own
    // (the defaults of ZorDownloadLimits; tests make them short).
    void setLimits(const ZorDownloadLimits &limits) { m_limits = limits; }
    ZorDownloadLimits limits() const { return m_limits; }
    void setStallTimeoutMs(int ms) { m_limits.stallMs = ms; }
    int stallTimeoutMs() const { return m_limits.stallMs; }
    void setMaxDownloadBytes(qint64 bytes) { m_limits.maxBytes = bytes; }
    qint64 maxDownloadBytes() const { return m_limits.maxBytes; }
    // What the failure of the last download of `url` with code -4 to -7
    // means, for the user; empty for the other codes, whose callers word
    // their own.
    QString failureText(int errorCode, const QString &url) const;
    // The server's answer to the last download of `url` that failed on it:
    // the HTTP status code and reason ("404 Not Found"). Empty when that
    // download got no answer other than 200 (the network failed, the data
    // came short, it was refused here) or has not failed.
    QString serverAnswer(const QString &url) const { return m_serverAnswers.value(url); }

signals:
    void downloadFinished(bool ok, const QString &url, const QString &localPath, int errorCode);
    // The bytes of the answer taken into the local file so far, and the
    // length the server announced (-1 when it announced none).
    void downloadProgress(const QString &url, qint64 taken, qint64 announced);

public slots:
    void authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void replyFinished(QNetworkReply *reply);
    void onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void onError(QNetworkReply::NetworkError code);

private:
    ZorDownloadInfo *recordOf(QNetworkReply *reply) const;
    static bool receivedAll(const ZorDownloadInfo &info);
    // Takes what the reply holds into the local file.
    void receive(QNetworkReply *reply);
    // Refuses an answer that is encoded or announced larger than allowed.
    void checkHeaders(QNetworkReply *reply);
    // Ends a transfer with this code (it finishes as failed), noting why.
    void giveUp(ZorDownloadInfo *info, int errorCode, const QString &text);
    void stallWindowEnded(ZorDownloadInfo *info);
    void refuseAsTooLarge(ZorDownloadInfo *info);

    QNetworkAccessManager *m_access;
    QMap<QString, ZorDownloadInfo *> m_downloads;
    QMap<QString, QString> m_serverAnswers;
    QMap<QString, QString> m_failureTexts;
    QString m_userName;
    QString m_password;
    int m_lastErrorCode = 0;
    bool m_aborted = false;
    ZorDownloadLimits m_limits;
};
