#include "zornetaccessmanager.h"
#include "zordownloadinfo.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QUrl>

namespace {
// Set on a reply once its finish has been handled: a reply aborted from
// inside one of its own signals may report its finish more than once.
const char kHandled[] = "zorDownloadHandled";
// What Qt may hold of a reply before it is read: the rest waits in the
// socket, so a download costs this much memory whatever its size.
const qint64 kReadBufferBytes = 1024 * 1024;

bool isOk(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

// The content coding of an answer; empty when it came as stored.
QString contentEncoding(QNetworkReply *reply)
{
    const QString coding = QString::fromLatin1(reply->rawHeader("Content-Encoding")).trimmed();
    return coding.compare(QLatin1String("identity"), Qt::CaseInsensitive) == 0 ? QString() : coding;
}
}

ZorNetAccessManager::ZorNetAccessManager(QObject *parent, const QString &userName,
                                         const QString &password)
    : QObject(parent)
    , m_access(new QNetworkAccessManager(this))
    , m_userName(userName)
    , m_password(password)
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    connect(m_access, &QNetworkAccessManager::finished, this, &ZorNetAccessManager::replyFinished);
    connect(m_access, &QNetworkAccessManager::authenticationRequired, this,
            &ZorNetAccessManager::authenticationRequired);
    connect(m_access, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &ZorNetAccessManager::onProxyAuthenticationRequired);
}

ZorNetAccessManager::~ZorNetAccessManager()
{
    // Whoever owns this object is being torn down too: nothing is reported.
    m_access->disconnect(this);
    qDeleteAll(m_downloads);
    m_downloads.clear();
}

void ZorNetAccessManager::download(const QString &url, const QString &localPath)
{
    download(url, localPath, m_limits);
}

void ZorNetAccessManager::download(const QString &url, const QString &localPath,
                                   const ZorDownloadLimits &limits)
{
    if (m_downloads.contains(url)) {
        m_lastErrorCode = -2;
        emit downloadFinished(false, url, localPath, -2);
        return;
    }
    m_serverAnswers.remove(url);
    m_failureTexts.remove(url);
    QNetworkRequest request(QUrl(url, QUrl::StrictMode));
    // Asked for as stored: left to itself Qt asks for gzip and inflates the
    // answer before it is read, so a small answer could become gigabytes in
    // memory before any limit sees a byte of it. What is read here is what
    // came over the wire, and that is what the limits count.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = m_access->get(request);
    reply->setReadBufferSize(kReadBufferBytes);
    auto *info = new ZorDownloadInfo(reply);
    info->url = url;
    info->localPath = localPath;
    info->maxBytes = limits.maxBytes;
    info->minProgressBytes = limits.minProgressBytes;
    m_downloads.insert(url, info);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { receive(reply); });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { checkHeaders(reply); });
    // A server's answer, a login question included, opens a new window.
    connect(reply, &QNetworkReply::metaDataChanged, &info->stallTimer, qOverload<>(&QTimer::start));
    connect(&info->stallTimer, &QTimer::timeout, this, [this, info] { stallWindowEnded(info); });
    info->stallTimer.start(limits.stallMs);
    if (limits.deadlineMs > 0) {
        connect(&info->deadlineTimer, &QTimer::timeout, this, [this, info] {
            giveUp(info, -6,
                   tr("%1 did not arrive within %2 s: the transfer was stopped.")
                       .arg(info->url)
                       .arg(info->deadlineTimer.interval() / 1000.0));
        });
        info->deadlineTimer.start(limits.deadlineMs);
    }
}

void ZorNetAccessManager::giveUp(ZorDownloadInfo *info, int errorCode, const QString &text)
{
    info->errorCode = errorCode;
    m_lastErrorCode = errorCode;
    m_failureTexts.insert(info->url, text);
    info->stallTimer.stop();
    info->deadlineTimer.stop();
    // The abort may finish the reply at once, which deletes the record.
    if (info->reply() && info->reply()->isRunning())
        info->reply()->abort();
}

void ZorNetAccessManager::stallWindowEnded(ZorDownloadInfo *info)
{
    const double seconds = info->stallTimer.interval() / 1000.0;
    if (info->progressSinceStall == 0) {
        giveUp(info, -4, tr("Nothing arrived from %1 for %2 s: the transfer was stopped.").arg(info->url).arg(seconds));
    } else {
        giveUp(info, -4,
               tr("Only %1 bytes arrived from %2 in %3 s, too few to go on: the transfer was stopped.")
                   .arg(info->progressSinceStall)
                   .arg(info->url)
                   .arg(seconds));
    }
}

void ZorNetAccessManager::checkHeaders(QNetworkReply *reply)
{
    ZorDownloadInfo *info = recordOf(reply);
    if (!info || !isOk(reply) || info->errorCode != 0)
        return;
    // A server may encode the answer although it was asked for as stored.
    // Those bytes are not the file: saved, they would be a damaged file;
    // inflated, they could grow without bound. The answer is refused before
    // any of it is read.
    const QString coding = contentEncoding(reply);
    if (!coding.isEmpty()) {
        giveUp(info, -7,
               tr("%1 arrived encoded as \"%2\" although it was asked for as stored: it was refused.")
                   .arg(info->url, coding));
        return;
    }
    bool known = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && announced > info->maxBytes)
        refuseAsTooLarge(info);
}

void ZorNetAccessManager::refuseAsTooLarge(ZorDownloadInfo *info)
{
    giveUp(info, -5,
           tr("%1 is larger than the %2 bytes a download may have: it was refused.").arg(info->url).arg(info->maxBytes));
}

void ZorNetAccessManager::receive(QNetworkReply *reply)
{
    if (!reply->isOpen())
        return;   // aborted
    ZorDownloadInfo *info = recordOf(reply);
    if (!info) {
        reply->readAll();
        return;
    }
    // What arrives is looked at before it is taken, so that no more than
    // the limit is ever read, whatever the answer (an endless error page
    // counts as well).
    const qint64 available = reply->bytesAvailable();
    if (info->taken + available > info->maxBytes) {
        refuseAsTooLarge(info);
        return;
    }
    const QByteArray data = reply->read(available);
    info->taken += data.size();
    info->progressSinceStall += data.size();
    if (info->progressSinceStall >= info->minProgressBytes) {
        info->progressSinceStall = 0;
        info->stallTimer.start();
    }
    // Only the answer that counts is kept: a refused login's page is not
    // the file, nor is an answer refused with its headers (which Qt always
    // reports before the first data).
    if (!isOk(reply) || info->errorCode != 0)
        return;
    if (!info->write(data)) {
        if (reply->isRunning())
            reply->abort();
        return;
    }
    if (!data.isEmpty()) {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        emit downloadProgress(info->url, info->written(), known ? announced : -1);
    }
}

QString ZorNetAccessManager::failureText(int errorCode, const QString &url) const
{
    if (errorCode > -4)
        return QString();
    return m_failureTexts.value(url);
}

void ZorNetAccessManager::abortAll()
{
    m_aborted = true;
    // An abort may finish its reply at once, which removes the record.
    const QList<ZorDownloadInfo *> records = m_downloads.values();
    QList<QPointer<QNetworkReply>> replies;
    for (ZorDownloadInfo *info : records)
        replies.append(info->reply());
    for (const QPointer<QNetworkReply> &reply : replies) {
        if (reply && reply->isRunning())
            reply->abort();
    }
    // Records whose finish is still on its way go now; it will find none.
    qDeleteAll(m_downloads);
    m_downloads.clear();
}

ZorDownloadInfo *ZorNetAccessManager::recordOf(QNetworkReply *reply) const
{
    for (ZorDownloadInfo *info : m_downloads) {
        if (info->reply() == reply)
            return info;
    }
    return nullptr;
}

void ZorNetAccessManager::authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    ZorDownloadInfo *info = recordOf(reply);
    if (!info)
        return;
    if (info->authenticationAnswered) {
        // Asked again: the server refused the credentials.
        giveUp(info, -1, QString());
        return;
    }
    info->authenticationAnswered = true;
    authenticator->setUser(m_userName);
    authenticator->setPassword(m_password);
}

void ZorNetAccessManager::replyFinished(QNetworkReply *reply)
{
    if (reply->property(kHandled).toBool())
        return;
    reply->setProperty(kHandled, true);
    reply->deleteLater();

    ZorDownloadInfo *info = recordOf(reply);
    if (!info) {
        if (m_aborted)
            return;
        m_lastErrorCode = -3;
        emit downloadFinished(false, reply->request().url().toString(), QString(), -3);
        return;
    }
    receive(reply);
    const QString url = info->url;
    const QString localPath = info->localPath;
    const int errorCode = info->errorCode;
    m_downloads.remove(url);

    const bool transferred = isOk(reply) && reply->error() == QNetworkReply::NoError && errorCode == 0
                             && receivedAll(*info);
    // Committed only when whole; otherwise the record takes its partial
    // data with it.
    const bool written = transferred && info->commit();
    delete info;
    if (!transferred) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && status.toInt() != 200 && errorCode == 0) {
            const QString reason =
                reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().trimmed();
            const QString code = QString::number(status.toInt());
            m_serverAnswers.insert(url, reason.isEmpty() ? code : code + QLatin1Char(' ') + reason);
        }
        if (!m_aborted)
            emit downloadFinished(false, url, localPath, errorCode);
        return;
    }
    emit downloadFinished(written, url, localPath, errorCode);
}

// A reply of known length must have delivered all of it, and all of that
// must be in the file. One of unknown length (chunked) is complete when it
// finished without a network error: a transfer cut short ends in one.
bool ZorNetAccessManager::receivedAll(const ZorDownloadInfo &info)
{
    if (info.writeFailed)
        return false;
    return info.bytesTotal < 0 || (info.bytesReceived == info.bytesTotal && info.written() == info.bytesTotal);
}

void ZorNetAccessManager::onProxyAuthenticationRequired(const QNetworkProxy &, QAuthenticator *)
{
    // No proxy credentials are known: the transfer fails.
}

void ZorNetAccessManager::onError(QNetworkReply::NetworkError)
{
    // Failures are judged when the reply finishes.
}
