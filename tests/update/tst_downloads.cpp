// HTTP downloads over loopback against a server with Basic authentication.
#include "zornetaccessmanager.h"

#include "catalogserver.h"
#include "updatetesting.h"
#include "zortemphome.h"
#include "zortest.h"

#include <QtTest>
#include <QTcpServer>

using namespace UpdateTesting;

namespace {

const QString kDownloadUser = QStringLiteral("QValice");
const QString kDownloadPassword = QStringLiteral("secret");

// Text long enough to arrive in several chunks and to shrink when packed.
QByteArray sampleText()
{
    QByteArray text;
    for (int i = 0; i < 200; ++i)
        text += "line " + QByteArray::number(i) + " of the component\n";
    return text;
}

struct Report
{
    bool ok;
    QString url;
    QString localPath;
    int code;
};

Report reportAt(const QSignalSpy &spy, int i)
{
    const QList<QVariant> args = spy.at(i);
    return {args.at(0).toBool(), args.at(1).toString(), args.at(2).toString(), args.at(3).toInt()};
}

} // namespace

class TestDownloads : public QObject
{
    Q_OBJECT

    ZorTest::TempHome m_home;
    QTemporaryDir m_root;
    CatalogServer m_server;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid() && m_root.isValid());
        QVERIFY(writeFile(m_root.filePath("files/a.txt"), sampleText()));
        QByteArray big(256 * 1024, 'x');
        QVERIFY(writeFile(m_root.filePath("files/big.bin"), big));
        QVERIFY2(m_server.start(m_root.path(), kDownloadUser, kDownloadPassword), qPrintable(m_server.errorString()));
    }

    // "answer": the server's answer that a failure names; none where the
    // transfer itself failed or the server was not reached.
    void download_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("localName");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("answer");

        QTest::newRow("whole file") << "files/a.txt" << "a.txt" << true << "";
        QTest::newRow("chunked, no length") << "files/chunked/a.txt" << "a.txt" << true << "";
        QTest::newRow("body shorter than announced") << "files/short/a.txt" << "a.txt" << false << "";
        QTest::newRow("404") << "files/missing.txt" << "a.txt" << false << "404 Not Found";
        QTest::newRow("302 is not followed") << "files/status/302" << "a.txt" << false << "302 Found";
        QTest::newRow("503") << "files/status/503" << "a.txt" << false << "503 Service Unavailable";
        QTest::newRow("local folder missing") << "files/a.txt" << "no/such/a.txt" << false << "";
        QTest::newRow("no server") << "http://127.0.0.1:%1/a.txt" << "a.txt" << false << "";
    }

    void download()
    {
        QFETCH(QString, path);
        QFETCH(QString, localName);
        QFETCH(bool, ok);
        QFETCH(QString, answer);

        QTemporaryDir out;
        const QString local = out.filePath(localName);
        ZorNetAccessManager manager(nullptr, kDownloadUser, kDownloadPassword);
        QSignalSpy finished(&manager, &ZorNetAccessManager::downloadFinished);
        QString url = m_server.url(path);
        if (path.startsWith("http:")) {
            // A port nobody listens on: taken and given back again.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = path.arg(closed.serverPort());
        }
        manager.download(url, local);
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.size(), 1);
        const Report r = reportAt(finished, 0);
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.url, url);
        QCOMPARE(r.localPath, local);
        QCOMPARE(r.code, 0);
        QCOMPARE(manager.runningCount(), 0);
        QCOMPARE(manager.serverAnswer(url), answer);
        if (ok)
            QCOMPARE(readFile(local), sampleText());
        else
            QVERIFY(!QFileInfo::exists(local));
    }

    // The file is asked for as stored: Qt would ask for gzip by itself and
    // inflate the answer before any limit saw it.
    void asksForTheFileAsStored()
    {
        QTemporaryDir out;
        ZorNetAccessManager manager(nullptr, kDownloadUser, kDownloadPassword);
        QSignalSpy finished(&manager, &ZorNetAccessManager::downloadFinished);
        manager.download(m_server.url("files/accepted/a.txt"), out.filePath("accepted"));
        QVERIFY(finished.wait(20000));
        QVERIFY(reportAt(finished, 0).ok);
        QCOMPARE(readFile(out.filePath("accepted")), QByteArray("identity"));
    }

    // The login is answered once: the first request goes without
    // credentials, the second with them, and a second challenge ends it.
    void refusedLoginIsAnsweredOnce()
    {
        QTemporaryDir out;
        const int before = m_server.requests().size();
        ZorNetAccessManager manager(nullptr, kDownloadUser, QStringLiteral("wrong"));
        QSignalSpy finished(&manager, &ZorNetAccessManager::downloadFinished);
        manager.download(m_server.url("files/a.txt"), out.filePath("a.txt"));
        QVERIFY(finished.wait(20000));
        QCOMPARE(reportAt(finished, 0).code, -1);
        QVERIFY(!reportAt(finished, 0).ok);
        const QStringList requests = m_server.requests().mid(before);
        QCOMPARE(requests, QStringList({"REQ /files/a.txt auth=- status=401",
                                        "REQ /files/a.txt auth="
                                            + CatalogServer::basicAuthorization(kDownloadUser, "wrong")
                                            + " status=401"}));
    }

    // A refused login marks that download only: later failures carry their
    // own cause.
    void eachDownloadKeepsItsOwnErrorCode()
    {
        QTemporaryDir out;
        ZorNetAccessManager manager(nullptr, kDownloadUser, QStringLiteral("wrong"));
        QSignalSpy finished(&manager, &ZorNetAccessManager::downloadFinished);
        for (const char *path : {"files/a.txt", "open/files/status/404", "open/files/a.txt"}) {
            manager.download(m_server.url(path), out.filePath("a.txt"));
            QVERIFY(finished.wait(20000));
        }
        QCOMPARE(finished.size(), 3);
        QCOMPARE(reportAt(finished, 0).code, -1);
        QCOMPARE(reportAt(finished, 1).code, 0);
        QVERIFY(!reportAt(finished, 1).ok);
        QCOMPARE(reportAt(finished, 2).code, 0);
        QVERIFY(reportAt(finished, 2).ok);
        QCOMPARE(manager.lastErrorCode(), -1);
    }

    void duplicateIsRefusedAndAbortAllIsSilent()
    {
        QTemporaryDir out;
        ZorNetAccessManager manager(nullptr, kDownloadUser, kDownloadPassword);
        QSignalSpy finished(&manager, &ZorNetAccessManager::downloadFinished);
        const QString stalled = m_server.url("files/stall/big.bin");
        const int before = m_server.requests().size();
        manager.download(stalled, out.filePath("big.bin"));
        manager.download(stalled, out.filePath("other.bin"));
        // Refused at once, without a request.
        QCOMPARE(finished.size(), 1);
        const Report r = reportAt(finished, 0);
        QVERIFY(!r.ok);
        QCOMPARE(r.url, stalled);
        QCOMPARE(r.localPath, out.filePath("other.bin"));
        QCOMPARE(r.code, -2);
        QCOMPARE(manager.lastErrorCode(), -2);
        QCOMPARE(manager.runningCount(), 1);

        // The stalled transfer is under way (its login done) before the abort.
        QVERIFY(m_server.waitForRequests(before + 2, 20000));
        QTRY_VERIFY2_WITH_TIMEOUT(m_server.pathsWithStatus(200).contains("/files/stall/big.bin"),
                                  qPrintable(m_server.requests().join('\n')), 20000);
        manager.abortAll();
        QCOMPARE(manager.runningCount(), 0);

        // A later download's report comes after anything the aborted one
        // could still have sent.
        manager.download(m_server.url("open/files/a.txt"), out.filePath("a.txt"));
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.size(), 2);
        QVERIFY(reportAt(finished, 1).ok);
        QVERIFY(!QFileInfo::exists(out.filePath("big.bin")));
    }

    // Data reaches the disk as it arrives: while a transfer stalls half-way,
    // the half received is already written. Nothing arriving for the
    // time-out ends it (-4), and neither the file nor its partial data stay.
    void streamsToDiskAndGivesUpWhenNothingArrives()
    {
        QTemporaryDir out;
        ZorNetAccessManager manager(nullptr, kDownloadUser, kDownloadPassword);
        manager.setStallTimeoutMs(1500);
        QSignalSpy finished(&manager, &ZorNetAccessManager::downloadFinished);
        const QString url = m_server.url("files/stall/big.bin");
        QElapsedTimer clock;
        clock.start();
        manager.download(url, out.filePath("big.bin"));
        // The partial file may be one without a name (opened as a temporary
        // file of the folder): it is found among the process's open files.
        const auto writtenSoFar = [&] {
            qint64 size = 0;
            for (const QFileInfo &f : QDir(out.path()).entryInfoList(QDir::Files | QDir::Hidden))
                size += f.size();
            for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden)) {
                if (fd.symLinkTarget().startsWith(out.path() + QLatin1Char('/')))
                    size += fd.size();
            }
            return size;
        };
        QTRY_COMPARE_WITH_TIMEOUT(writtenSoFar(), qint64(128 * 1024), 10000);
        QVERIFY(finished.isEmpty());
        QVERIFY(finished.wait(20000));
        const Report r = reportAt(finished, 0);
        QVERIFY2(clock.elapsed() >= 1500,
                 qPrintable(QStringLiteral("given up before the time-out: %1 ms, code %2").arg(clock.elapsed()).arg(r.code)));
        QVERIFY(!r.ok);
        QCOMPARE(r.code, -4);
        QCOMPARE(manager.lastErrorCode(), -4);
        // Which of the two texts depends on how the half body was cut into
        // reads: what came after the last full window counts in the one
        // that ran out.
        const QRegularExpression stalled(
            QStringLiteral("^(Nothing arrived from %1 for 1\\.5 s|Only \\d+ bytes arrived from %1 in 1\\.5 s, too few to go "
                           "on): the transfer was stopped\\.$")
                .arg(QRegularExpression::escape(url)));
        QVERIFY2(stalled.match(manager.failureText(r.code, url)).hasMatch(), qPrintable(manager.failureText(r.code, url)));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // Each download ends at its limits, with the reason worded: a body
    // larger than allowed, announced or only found while it arrives (no
    // more than the limit is ever taken), a server that sends too little
    // within a stall window although bytes keep coming, one that sends
    // enough but never ends by the deadline, one that sends the file
    // encoded although it was asked for as stored. None is given up before
    // its time; nothing stays behind. One within every limit arrives.
    void limitsEndTheTransfer_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("atLeastMs");
        const QString tooLarge = QStringLiteral("%1 is larger than the %2 bytes a download may have: it was refused.");
        const qint64 fourMiB = 4 * 1024 * 1024;
        QTest::newRow("announced") << "files/big.bin" << qint64(100000) << 0 << -5 << tooLarge.arg("%1", "100000") << 0;
        QTest::newRow("chunked, found while arriving")
            << "files/chunked/big.bin" << qint64(100000) << 0 << -5 << tooLarge.arg("%1", "100000") << 0;
        QTest::newRow("300 MiB announced")
            << "files/huge/a.txt" << fourMiB << 0 << -5 << tooLarge.arg("%1", QString::number(fourMiB)) << 0;
        QTest::newRow("300 MiB, no length") << "files/endless/a.txt" << fourMiB << 0 << -5
                                            << tooLarge.arg("%1", QString::number(fourMiB)) << 0;
        QTest::newRow("a byte every 100 ms")
            << "files/trickle/big.bin" << fourMiB << 0 << -4
            << "Only \\d+ bytes arrived from %1 in 1 s, too few to go on: the transfer was stopped." << 1000;
        QTest::newRow("2 KiB every 200 ms, past the deadline")
            << "files/drip/big.bin" << fourMiB << 2500 << -6
            << "%1 did not arrive within 2.5 s: the transfer was stopped." << 2500;
        QTest::newRow("gzip-encoded although asked for as stored")
            << "files/gzip/a.txt" << fourMiB << 0 << -7
            << "%1 arrived encoded as \"gzip\" although it was asked for as stored: it was refused." << 0;
        QTest::newRow("within every limit") << "files/a.txt" << qint64(100000) << 2500 << 0 << "" << 0;
    }

    void limitsEndTheTransfer()
    {
        QFETCH(QString, path);
        QFETCH(qint64, maxBytes);
        QFETCH(int, deadlineMs);
        QFETCH(int, code);
        QFETCH(QString, reason);
        QFETCH(int, atLeastMs);
        QTemporaryDir out;
        ZorNetAccessManager manager(nullptr, kDownloadUser, kDownloadPassword);
        ZorDownloadLimits limits;
        limits.maxBytes = maxBytes;
        limits.stallMs = 1000;
        limits.minProgressBytes = 1024;
        limits.deadlineMs = deadlineMs;
        QSignalSpy finished(&manager, &ZorNetAccessManager::downloadFinished);
        qint64 taken = 0;
        connect(&manager, &ZorNetAccessManager::downloadProgress,
                [&](const QString &, qint64 bytes, qint64) { taken = qMax(taken, bytes); });
        const QString url = m_server.url(path);
        QElapsedTimer clock;
        clock.start();
        manager.download(url, out.filePath("file"), limits);
        QVERIFY(finished.wait(20000));
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(finished.size(), 1);
        const Report r = reportAt(finished, 0);
        QCOMPARE(r.code, code);
        QCOMPARE(r.ok, code == 0);
        QVERIFY2(taken <= maxBytes, qPrintable(QStringLiteral("%1 bytes taken").arg(taken)));
        QVERIFY2(elapsed >= atLeastMs, qPrintable(QStringLiteral("given up after %1 ms").arg(elapsed)));
        if (code == 0) {
            QCOMPARE(readFile(out.filePath("file")), sampleText());
            QCOMPARE(manager.failureText(code, url), QString());
        } else {
            QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
            const QString text = manager.failureText(code, url);
            // \d+ in a reason stands for a count.
            const QString pattern = QRegularExpression::escape(reason.arg(url)).replace("\\\\d\\+", "\\d+");
            QVERIFY2(QRegularExpression("^" + pattern + "$").match(text).hasMatch(), qPrintable(text));
        }
    }
};

ZOR_TEST(TestDownloads)
#include "tst_downloads.moc"
