// The sockets of the remote control on their own, with a Python client on
// loopback: the framing of what is sent and received, the bind address, the
// limits on clients, queued output and input, holding requests back behind
// a slow reader, and status ticks that report only errors that happened.
#include "moduletesting.h"
#include "rcclient.h"
#include "zorrcnetworking.h"
#include "zortest.h"

#include <QtTest>

class TestRcNetworking : public QObject
{
    Q_OBJECT

    ZorRcNetworking *net = nullptr;
    quint16 port = 0;

    bool startServer(const QString &bindAddress = QString())
    {
        net->setEndpoint(QString(), port);
        net->setBindAddress(bindAddress);
        net->start();
        return net->isListening();
    }
    QStringList statusTexts() { return net->takeStatusTexts(); }

private slots:
    void init()
    {
        net = new ZorRcNetworking;
        port = RcClient::freePort();
        ZorRcNetworking::Limits fast;
        fast.statusPeriodMs = 20;
        net->setLimits(fast);
    }
    void cleanup() { delete net; }

    void frameOnTheWire_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("plain") << "a:KM_STATUS:KS_INFO:1" << QByteArray("a:KM_STATUS:KS_INFO:1\n\n");
        QTest::newRow("trimmed") << " \ta\n" << QByteArray("a\n\n");
        QTest::newRow("line break kept") << "a\nb" << QByteArray("a\nb\n\n");
        QTest::newRow("empty lines closed up") << "a\n\nb\n\n\nc" << QByteArray("a\nb\nc\n\n");
        QTest::newRow("latin-1") << QString::fromUtf8("\xc3\xa4") << QByteArray("\xe4\n\n");
    }
    void frameOnTheWire()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, wire);
        QCOMPARE(ZorRcNetworking::frame(text), wire);
    }

    void anEmptyLineEndsAMessage()
    {
        QVERIFY(startServer());
        RcClient client;
        QVERIFY(client.connectTo(port));
        for (const QByteArray &chunk : {QByteArray("one\n"), QByteArray("\n"), QByteArray("two\nlines\n\n"),
                                        QByteArray("x\r\n\r\n"), QByteArray("\n"), QByteArray("\xe4\n\n")})
            client.send(chunk);
        QStringList incoming;
        QVERIFY(client.waitUntil([&] {
            incoming += net->takeIncoming();
            return incoming.size() >= 4;
        }, 10000));
        QCOMPARE(incoming, QStringList({"one", "two\nlines", "x\r\n\r", QString::fromUtf8("\xc3\xa4")}));
    }

    void listensOnLoopbackUnlessOpened()
    {
        QVERIFY(startServer(QStringLiteral("127.0.0.1")));
        {
            RcClient other;
            QVERIFY(!other.connectTo(port, QStringLiteral("127.0.0.2")));
            RcClient local;
            QVERIFY(local.connectTo(port));
        }
        net->stop();
        QVERIFY(startServer(QStringLiteral("any")));
        RcClient other;
        QVERIFY2(other.connectTo(port, QStringLiteral("127.0.0.2")), qPrintable(other.errorString()));
        QTRY_COMPARE(net->connectedCount(), 1);

        net->stop();
        QVERIFY(!startServer(QStringLiteral("nonsense")));
        QStringList texts;
        QTRY_VERIFY((texts += statusTexts()).contains(QStringLiteral("error: invalid bind address 'nonsense'")));
    }

    void clientsAndQueuedOutputAreLimited()
    {
        ZorRcNetworking::Limits limits;
        limits.statusPeriodMs = 20;
        limits.maxClients = 2;
        limits.maxQueuedBytes = 256 << 10;
        net->setLimits(limits);
        QVERIFY(startServer());
        RcClient a;
        RcClient b;
        RcClient c;
        QVERIFY(a.connectTo(port));
        QVERIFY(b.connectTo(port));
        QTRY_COMPARE(net->connectedCount(), 2);
        QVERIFY(c.connectTo(port));
        QVERIFY(c.waitForClosed());
        QStringList texts;
        QTRY_VERIFY((texts += statusTexts()).contains(
            QStringLiteral("Connection from 127.0.0.1 refused: too many clients")));
        a.close();
        QTRY_COMPARE(net->connectedCount(), 1);

        // A client that stops reading is closed once its output backs up.
        b.pause();
        const QString block(512 << 10, QLatin1Char('z'));
        for (int i = 0; i < 96 && !b.isClosed(); ++i) {
            if (net->appendOutgoing(block))
                net->send();
            QTest::qWait(5);
        }
        QTRY_VERIFY((texts += statusTexts()).contains(
            QStringLiteral("Connection from 127.0.0.1 closed: it does not take what is sent")));
        // Reading again, it finds the close (a paused client cannot see it).
        b.resume();
        QVERIFY(b.waitForClosed());
    }

    // When the module falls behind, the connections are read no further:
    // what waits for it stays within its caps (messages and characters),
    // and nothing is lost, reordered or closed.
    void aClientFasterThanTheModuleIsHeldBack_data()
    {
        QTest::addColumn<int>("maxMessages");
        QTest::addColumn<int>("maxChars");
        QTest::newRow("by number") << 50 << (8 << 20);
        QTest::newRow("by characters") << 4096 << 2000;
    }
    void aClientFasterThanTheModuleIsHeldBack()
    {
        QFETCH(int, maxMessages);
        QFETCH(int, maxChars);
        ZorRcNetworking::Limits limits;
        limits.statusPeriodMs = 20;
        limits.maxIncoming = maxMessages;
        limits.maxIncomingBytes = maxChars;
        net->setLimits(limits);
        QVERIFY(startServer());
        RcClient client;
        QVERIFY(client.connectTo(port));
        QStringList expected;
        QByteArray burst;
        for (int i = 0; i < 3000; ++i) {
            expected << QStringLiteral("message %1 ").arg(i) + QString(i % 90, QLatin1Char('.'));
            burst += expected.last().toLatin1() + "\n\n";
        }
        client.send(burst);
        QStringList taken;
        int mostAtOnce = 0;
        int mostChars = 0;
        QVERIFY(client.waitUntil([&] {
            const QStringList now = net->takeIncoming();
            mostAtOnce = qMax(mostAtOnce, int(now.size()));
            mostChars = qMax(mostChars, int(now.join(QString()).size()));
            taken += now;
            return taken.size() >= expected.size();
        }, 20000));
        QCOMPARE(taken, expected);
        QVERIFY2(mostAtOnce <= maxMessages, qPrintable(QString::number(mostAtOnce)));
        QVERIFY2(mostChars < maxChars + 120, qPrintable(QString::number(mostChars)));
        QCOMPARE(net->connectedCount(), 1);
    }

    // A client that reads but is far behind makes outputBusy() hold the
    // module's new requests back, also when the output comes after a quiet
    // while; once it stops reading it holds nobody back (it is closed at
    // its share instead), and once it reads again it holds them back until
    // it has caught up, and gets everything.
    // A client that the system does not run for a moment while the output
    // streams to another is waited for as long as it waits for a reply
    // (its message not yet taken, on its way, or a reply not yet handed to
    // it), up to replyPauseMs: the output waits, and it is not closed. With
    // no such wait (replyPauseMs 0, as before there was one) it is closed
    // before its request was even taken, as one that does not read. The
    // output is added as the module adds it: only while the networking is
    // not busy.
    void aClientWaitingForItsReplyIsWaitedFor_data()
    {
        QTest::addColumn<int>("replyPauseMs");
        QTest::addColumn<bool>("closed");
        QTest::newRow("waited for") << 2000 << false;
        QTest::newRow("not waited for") << 0 << true;
    }
    void aClientWaitingForItsReplyIsWaitedFor()
    {
        QFETCH(int, replyPauseMs);
        QFETCH(bool, closed);
        ZorRcNetworking::Limits limits;
        limits.statusPeriodMs = 20;
        limits.holdOutputBytes = 256 << 10;
        limits.maxQueuedBytes = 1 << 20;
        limits.replyPauseMs = replyPauseMs;
        net->setLimits(limits);
        QVERIFY(startServer());
        RcClient reader;
        RcClient paused;
        paused.setReceiveBuffer(16 << 10);
        QVERIFY(reader.connectTo(port));
        QVERIFY(paused.connectTo(port));
        QTRY_COMPARE(net->connectedCount(), 2);
        reader.headsOnly();
        paused.headsOnly();
        // Its request waits here, behind the output of others.
        paused.send("paused:KM_WHOAMI:KS_REQUEST\n\n");
        paused.pause();
        QTRY_COMPARE(net->inputBytes() > 0, true);
        const QString block(64000, QLatin1Char('z'));
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 1000) {
            if (!net->outputBusy() && net->appendOutgoing(block))
                net->send();
            QTest::qWait(2);
        }
        paused.resume();
        QCOMPARE(paused.waitForClosed(3000), closed);
        QCOMPARE(net->connectedCount(), closed ? 1 : 2);
        // Its request is taken now and answered.
        const QStringList taken = net->takeIncoming();
        QCOMPARE(taken, QStringList({"paused:KM_WHOAMI:KS_REQUEST"}));
        if (!closed) {
            if (net->appendOutgoing(QStringLiteral("paused:KM_WHOAMI:KS_ANSWER")))
                net->send();
            QVERIFY(paused.waitUntil([&] { return paused.frameHeads().contains("paused:KM_WHOAMI:KS_ANSWER"); }, 10000));
        }
    }

    void aReaderFarBehindHoldsRequestsBack()
    {
        ZorRcNetworking::Limits limits;
        limits.statusPeriodMs = 20;
        limits.holdOutputBytes = 256 << 10;
        limits.maxQueuedBytes = 256 << 20;
        net->setLimits(limits);
        QVERIFY(startServer());
        RcClient reader;
        QVERIFY(reader.connectTo(port));
        QTRY_COMPARE(net->connectedCount(), 1);
        reader.pause();
        // A quiet connection: longer than a stalled client may go without progress.
        QTest::qWait(limits.stallMs + 100);
        const QString block(1 << 20, QLatin1Char('z'));
        const int blocks = 24;
        for (int i = 0; i < blocks; ++i)
            net->appendOutgoing(block);
        net->send();
        QVERIFY(net->outputBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!net->outputBusy(), 10000);
        reader.resume();
        QTRY_VERIFY_WITH_TIMEOUT(net->outputBusy(), 10000);
        QVERIFY(reader.waitUntil([&] { return reader.received().size() >= blocks * (block.size() + 2); }, 60000));
        QCOMPARE(reader.received().size(), blocks * (block.size() + 2));
        QTRY_VERIFY(!net->outputBusy());
        QCOMPARE(net->connectedCount(), 1);
    }

    // A client half its share behind holds the notices back for everybody
    // (noticesHeld), reading or not, instead of being closed for what it
    // missed while it paused; one that does not go on reading is closed
    // after stallCloseMs, one that does gets everything.
    void aClientFarBehindHoldsNoticesBack()
    {
        ZorRcNetworking::Limits limits;
        limits.statusPeriodMs = 20;
        limits.maxQueuedBytes = 16 << 20;
        limits.stallCloseMs = 2000;
        net->setLimits(limits);
        QVERIFY(startServer());
        QTcpSocket paused;
        QTcpSocket reader;
        for (QTcpSocket *socket : {&paused, &reader}) {
            socket->setReadBufferSize(1);
            socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
            socket->connectToHost(QHostAddress::LocalHost, port);
        }
        QTRY_COMPARE(net->connectedCount(), 2);
        QVERIFY(!net->noticesHeld());
        const QString block(1 << 20, QLatin1Char('n'));
        const int blocks = 12;
        for (int i = 0; i < blocks; ++i)
            net->appendOutgoing(block);
        net->send();
        QVERIFY(net->noticesHeld());
        qint64 got = 0;
        reader.setReadBufferSize(0);
        connect(&reader, &QTcpSocket::readyRead, &reader, [&] { got += reader.readAll().size(); });
        got += reader.readAll().size();
        QTRY_COMPARE_WITH_TIMEOUT(net->connectedCount(), 1, 10000);
        QStringList texts;
        QTRY_VERIFY((texts += statusTexts()).contains(
            QStringLiteral("Connection from 127.0.0.1 closed: it does not take what is sent")));
        QTRY_COMPARE_WITH_TIMEOUT(got, qint64(blocks) * (block.size() + 2), 20000);
        QTRY_VERIFY(!net->noticesHeld());
        QCOMPARE(reader.state(), QAbstractSocket::ConnectedState);
    }

    // The messages not yet whole of all clients together stay within their
    // cap: past it one connection at a time reads on (up to the frame
    // limit) while the others wait, a whole message of another client still
    // gets through, and long messages never wait for each other for ever.
    void partialMessagesShareTheirCap()
    {
        ZorRcNetworking::Limits limits;
        limits.statusPeriodMs = 20;
        limits.maxPartialBytes = 128 << 10;
        net->setLimits(limits);
        QVERIFY(startServer());
        RcClient longOnes[3];
        RcClient shortOne;
        for (RcClient &client : longOnes)
            QVERIFY(client.connectTo(port));
        QVERIFY(shortOne.connectTo(port));
        QTRY_COMPARE(net->connectedCount(), 4);
        PeakSampler input([this] { return net->inputBytes(); });
        const int size = 900000;
        const char fill[] = {'a', 'b', 'd'};
        for (int i = 0; i < 3; ++i)
            longOnes[i].send(QByteArray(size, fill[i]));
        // One of them reads on, the others wait at the cap.
        QTRY_VERIFY_WITH_TIMEOUT(net->inputBytes() >= size, 20000);
        QStringList incoming;
        shortOne.send("c\n\n");
        QTRY_VERIFY((incoming += net->takeIncoming()).contains(QStringLiteral("c")));
        input.stop();
        const qint64 chunk = ZorRcNetworking::ReadChunkBytes;
        QVERIFY2(input.peak() <= limits.maxPartialBytes + size + 4 * 3 * chunk, qPrintable(QString::number(input.peak())));

        for (RcClient &client : longOnes)
            client.send("\n\n");
        QTRY_COMPARE_WITH_TIMEOUT((incoming += net->takeIncoming()).size(), 4, 20000);
        for (int i = 0; i < 3; ++i)
            QVERIFY(incoming.contains(QString(size, QLatin1Char(fill[i]))));
        QCOMPARE(net->connectedCount(), 4);
    }

    void statusTicksReportOnlyRealErrors()
    {
        QVERIFY(startServer());
        {
            RcClient client;
            QVERIFY(client.connectTo(port));
            client.send("x\n\n");
            QStringList incoming;
            QTRY_COMPARE(incoming += net->takeIncoming(), QStringList({"x"}));
        }
        QTRY_COMPARE(net->connectedCount(), 0);
        // Many ticks with clients come and gone: no error was raised.
        QTest::qWait(300);
        for (const QString &text : statusTexts())
            QVERIFY2(!text.startsWith(QLatin1String("error:")), qPrintable(text));

        // A port taken by another server is one.
        ZorRcNetworking second;
        second.setLimits(ZorRcNetworking::Limits{1 << 20, 32, 16 << 20, 10000, 20});
        second.setEndpoint(QString(), port);
        second.start();
        QStringList texts;
        QTRY_VERIFY(!(texts += second.takeStatusTexts()).filter(QStringLiteral("error:")).isEmpty());
    }
};

ZOR_TEST(TestRcNetworking)
#include "tst_rcnetworking.moc"
