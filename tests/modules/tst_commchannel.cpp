// The communication-channel module against a device on loopback TCP: the
// bytes on the wire in ASCII and binary mode, received data cut at CR, the
// simulated endpoints, the manual command and the connected status, the
// traffic log, what waits for the master while it takes nothing, and the
// failures (refused, lost, a device that stops reading, no endpoint).
#include "moduletesting.h"
#include "rcclient.h"
#include "zormodcommchannel.h"
#include "zormodcommchannelstates.h"
#include "zortrafficlog.h"
#include "zortest.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <future>

namespace {

// The device at the other end: accepts one connection, collects what it
// receives and writes what the test tells it to.
class Device
{
public:
    Device() { server.listen(QHostAddress::LocalHost, 0); }
    QString endpoint() const { return QStringLiteral("127.0.0.1:%1").arg(server.serverPort()); }
    bool waitForClient()
    {
        return QTest::qWaitFor([this] {
            if (!socket)
                socket = server.nextPendingConnection();
            return socket != nullptr;
        }, 10000);
    }
    QByteArray received()
    {
        if (socket)
            bytes += socket->readAll();
        return bytes;
    }
    bool waitForBytes(const QByteArray &expected)
    {
        return QTest::qWaitFor([&] { return received() == expected; }, 10000);
    }
    void write(const QByteArray &data)
    {
        socket->write(data);
        socket->flush();
    }

    QTcpServer server;
    QTcpSocket *socket = nullptr;
    QByteArray bytes;
};

// This process's resident memory (VmRSS), in bytes.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() << 10;
    return 0;
}

} // namespace

namespace CommChannelTest {

// A device in a thread of its own: streams its bytes to the first client as
// fast as the connection takes them, whatever the test's thread does
// meanwhile, and keeps the connection open until it is deleted.
class StreamingDevice
{
public:
    explicit StreamingDevice(QByteArray bytes) : m_bytes(std::move(bytes)), m_thread([this] { run(); })
    {
        m_port = m_portKnown.get_future().get();
    }
    ~StreamingDevice()
    {
        m_stop = true;
        m_thread.join();
    }
    QString endpoint() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

private:
    void run()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        m_portKnown.set_value(server.serverPort());
        while (!m_stop && !server.waitForNewConnection(20)) {
        }
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        qint64 at = 0;
        while (!m_stop && socket) {
            if (at < m_bytes.size() && socket->bytesToWrite() < (256 << 10)) {
                const qint64 n = socket->write(m_bytes.constData() + at, qMin<qint64>(64 << 10, m_bytes.size() - at));
                at += qMax<qint64>(0, n);
            }
            if (socket->bytesToWrite() > 0)
                socket->waitForBytesWritten(10);
            else
                socket->waitForReadyRead(10);
            socket->readAll();
        }
    }

    QByteArray m_bytes;
    std::promise<quint16> m_portKnown;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;   // last: it starts once the rest is made
};

} // namespace CommChannelTest

class TestCommChannel : public QObject
{
    Q_OBJECT

    TestDomModel *model = nullptr;
    ZorModCommChannel *channel = nullptr;
    ModulePtr owner;
    MasterRecorder master;

    void start(const QString &endpoint, const QString &mode = QStringLiteral("0"))
    {
        channel->setProperty(QLatin1String(ZorModCommChannel::EndpointProperty), endpoint, false);
        channel->setProperty(QLatin1String(ZorModCommChannel::ModeProperty), mode, false);
        channel->start();
        requestTo(channel, KM_COMM_OPEN);
    }
    bool waitForConnected()
    {
        return QTest::qWaitFor([this] { return master.lastStatus() == 1; }, 10000);
    }
    // Data the module reported as received (KS_INFO), in order.
    QList<QVariant> receivedData() const
    {
        QList<QVariant> data;
        for (const ZorMessage &m : master.ofType(KM_COMM_DATA))
            if (m.msgState() == KS_INFO)
                data << m.data();
        return data;
    }
    ZorMessage send(const QVariant &data) { return requestTo(channel, KM_COMM_DATA, data); }
    void setByPanel(const QString &assignment) { requestTo(channel, KM_SETPROPERTY, assignment); }

private slots:
    void init()
    {
        ZorMessage::registerMetaType();
        model = new TestDomModel;
        model->addModule("commchannel", "Comm1");
        channel = new ZorModCommChannel;
        owner.reset(channel);
        master.clear();
        QVERIFY(channel->setupZorModule(model->moduleIndex("Comm1"), model));
        master.attach(channel);
    }
    void cleanup()
    {
        owner.reset();
        delete model;
    }

    void asciiTextsOnTheWire()
    {
        Device device;
        start(device.endpoint());
        QVERIFY(waitForConnected());
        QTRY_COMPARE(master.lastInfoText(), QStringLiteral("Connected"));
        QVERIFY(device.waitForClient());

        const ZorMessage hello = send(QStringLiteral("hello"));
        QVERIFY(device.waitForBytes(QByteArray::fromHex("68656c6c6f0d")));
        QTRY_COMPARE(master.answerState(hello), int(KS_ANSWER));
        // A text that ends a line already goes out as it is.
        send(QStringLiteral("x\n"));
        send(QStringLiteral("y\r"));
        QVERIFY(device.waitForBytes("hello\rx\ny\r"));

        // Received data is cut after each CR; the rest waits for its CR.
        device.write("ab\rcd");
        QTRY_COMPARE(receivedData(), QList<QVariant>({QStringLiteral("ab\r")}));
        device.write("\r");
        QTRY_COMPARE(receivedData(), QList<QVariant>({QStringLiteral("ab\r"), QStringLiteral("cd\r")}));
        QTRY_VERIFY(master.log().contains(QStringLiteral("RX: cd\r")));
        QVERIFY(master.log().contains(QStringLiteral("TX: hello\r")));
    }

    void binaryBytesOnTheWire()
    {
        Device device;
        start(device.endpoint(), QStringLiteral("1"));
        QVERIFY(waitForConnected());
        QVERIFY(device.waitForClient());

        send(QStringLiteral("0a0b"));
        send(QByteArray("\x01\xff", 2));
        QVERIFY(device.waitForBytes(QByteArray::fromHex("0a0b01ff")));
        device.write(QByteArray("\x00\x10\x0d", 3));
        QTRY_COMPARE(receivedData(), QList<QVariant>({QByteArray("\x00\x10\x0d", 3)}));
        QTRY_VERIFY(master.log().contains(QStringLiteral("RX: binary 00100d")));
        const QString log = master.log();
        QVERIFY2(log.contains(QStringLiteral("TX: binary 0a0b\n")), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("TX: binary 01ff\n")));
    }

    void simulatedEndpoints_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("sim") << "sim";
        QTest::newRow("capitals and more") << "SIM-device";
        QTest::newRow("blanks around") << "  Sim ";
    }
    void simulatedEndpoints()
    {
        QFETCH(QString, endpoint);
        start(endpoint);
        QVERIFY(waitForConnected());
        QTRY_COMPARE(master.lastInfoText(), QStringLiteral("SIM Connected"));
        const ZorMessage ping = send(QStringLiteral("ping"));
        QTRY_COMPARE(master.answerState(ping), int(KS_ANSWER));
        QTRY_VERIFY(master.log().contains(QStringLiteral("TX: ping\r")));

        requestTo(channel, KM_COMM_CLOSE);
        QTRY_COMPARE(master.lastStatus(), 0);
        // The text follows the status.
        QTRY_COMPARE(master.infoTexts().mid(master.infoTexts().size() - 2),
                     QStringList({QStringLiteral("SIM Closing Connection %1").arg(endpoint), "Idle"}));
        const QStringList texts = master.infoTexts();
        for (const QString &text : texts.mid(1, texts.size() - 2))
            QVERIFY2(text.startsWith(QLatin1String("SIM ")), qPrintable(text));
    }

    void manualCommandAndConnectedStatus()
    {
        Device device;
        start(device.endpoint());
        QVERIFY(waitForConnected());
        QVERIFY(device.waitForClient());

        setByPanel(QStringLiteral("ManualCommand=VER"));
        QVERIFY(device.waitForBytes("VER\r"));
        QTRY_COMPARE(channel->property(QStringLiteral("ManualCommand")), QString());
        device.write("1.0\r");
        QTRY_COMPARE(channel->property(QStringLiteral("ManualCommandAnswer")), QStringLiteral("1.0\r"));
        // Only the first data after the command is its answer.
        device.write("later\r");
        QTRY_COMPARE(receivedData().size(), 2);
        QCOMPARE(channel->property(QStringLiteral("ManualCommandAnswer")), QStringLiteral("1.0\r"));

        setByPanel(QStringLiteral("ConnectedStatusSet=2001,Pump fault,ignored"));
        QTRY_COMPARE(master.lastStatus(), 2001);
        QTRY_COMPARE(master.lastInfoText(), QStringLiteral("Pump fault"));
        setByPanel(QStringLiteral("ConnectedStatusSet=0,whatever"));
        QTRY_COMPARE(master.lastStatus(), 1);
        QTRY_COMPARE(master.lastInfoText(), QStringLiteral("Connected"));
    }

    void logLinesComeTogether()
    {
        start(QStringLiteral("sim"));
        QVERIFY(waitForConnected());
        for (const char *text : {"a", "b", "c"})
            send(QString::fromLatin1(text));
        QTRY_VERIFY(master.log().contains(QStringLiteral("TX: c\r")));
        // Handled in one cycle: at most the first line went out alone.
        const QStringList logs = master.dataOf(KM_LOGTEXT);
        QVERIFY2(logs.last().contains(QStringLiteral("TX: b\r")), qPrintable(logs.join('|')));
        const QRegularExpression stamped(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} TX: c\r$"));
        const QStringList lines = logs.last().split('\n', Qt::SkipEmptyParts);
        QVERIFY2(stamped.match(lines.last()).hasMatch(), qPrintable(lines.last()));
    }

    void connectionFailures()
    {
        // Nobody listens: an error until the master asks again.
        const QString closed = QStringLiteral("127.0.0.1:%1").arg(RcClient::freePort());
        start(closed);
        QTRY_COMPARE_WITH_TIMEOUT(master.lastStatus(), 2000, 10000);
        QTRY_COMPARE(master.lastInfoText(), QStringLiteral("Error connect %1").arg(closed));
        master.clear();
        requestTo(channel, KM_START);
        QTRY_COMPARE_WITH_TIMEOUT(master.lastStatus(), 2000, 10000);
        QVERIFY(master.infoTexts().contains(QStringLiteral("Connecting %1...").arg(closed)));

        // Data for a channel in Error fails at once, with the reason.
        const ZorMessage lost = send(QStringLiteral("hello"));
        QTRY_COMPARE(master.answerState(lost), int(KS_FAIL));
        QCOMPARE(master.dataOf(KM_COMM_DATA).last(), QStringLiteral("not connected: Error connect %1").arg(closed));

        // A device that closes the connection is noticed.
        Device device;
        channel->setProperty(QLatin1String(ZorModCommChannel::EndpointProperty), device.endpoint(), false);
        requestTo(channel, KM_START);
        QVERIFY(waitForConnected());
        QVERIFY(device.waitForClient());
        device.socket->close();
        QTRY_COMPARE(master.lastStatus(), 2000);
        QTRY_COMPARE(master.lastInfoText(), QStringLiteral("Connection lost %1").arg(device.endpoint()));

        // No endpoint: back to Idle, where data fails as well.
        channel->setProperty(QLatin1String(ZorModCommChannel::EndpointProperty), QStringLiteral(" "), false);
        requestTo(channel, KM_START);
        QTRY_COMPARE(master.lastStatus(), 0);
        QTRY_COMPARE(master.infoTexts().mid(master.infoTexts().size() - 2),
                     QStringList({"No Comm. Channel", "Idle"}));
        const ZorMessage idle = send(QStringLiteral("hello"));
        QTRY_COMPARE(master.answerState(idle), int(KS_FAIL));
        QCOMPARE(master.dataOf(KM_COMM_DATA).last(), QStringLiteral("not connected: Idle"));
    }

    // A device that sends without end and never a CR cannot fill the memory:
    // past the receive buffer's bound the connection is closed, with the
    // reason in the status and the log; lines with their CR go on as ever.
    void aLineWithoutEndClosesTheConnection()
    {
        Device device;
        start(device.endpoint());
        QVERIFY(waitForConnected());
        QVERIFY(device.waitForClient());
        device.write("ok\r");
        QTRY_COMPARE(receivedData(), QList<QVariant>({QStringLiteral("ok\r")}));
        const QByteArray chunk(64 << 10, 'x');
        for (int i = 0; i < 64 && device.socket->state() == QAbstractSocket::ConnectedState; ++i) {
            device.write(chunk);
            QTest::qWait(1);
        }
        const QString reason = QStringLiteral("Connection closed %1: more than 1048576 bytes without CR")
                                   .arg(device.endpoint());
        QTRY_COMPARE_WITH_TIMEOUT(master.lastStatus(), 2000, 10000);
        QTRY_COMPARE(master.lastInfoText(), reason);
        QTRY_VERIFY(master.log().contains(reason));
        QTRY_COMPARE(device.socket->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(receivedData().size(), 1);
    }

    // A device that streams binary data costs a bounded amount: the data
    // goes up in pieces of at most 64 KiB, none lost or reordered, and the
    // traffic log's hand-outs stay within their cap, each line showing the
    // start of its data and the count of the rest.
    void binaryDataGoesUpInBoundedPieces()
    {
        Device device;
        start(device.endpoint(), QStringLiteral("1"));
        QVERIFY(waitForConnected());
        QVERIFY(device.waitForClient());
        QByteArray sent(4 << 20, Qt::Uninitialized);
        for (int i = 0; i < sent.size(); ++i)
            sent[i] = char(i % 251);
        device.write(sent);
        QByteArray got;
        int largest = 0;
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            got.clear();
            largest = 0;
            for (const QVariant &piece : receivedData()) {
                got += piece.toByteArray();
                largest = qMax(largest, piece.toByteArray().size());
            }
            return got.size() >= sent.size();
        }(), 20000);
        QVERIFY(got == sent);
        QVERIFY2(largest <= CommChannelStates::CommRoot::PieceBytes, qPrintable(QString::number(largest)));
        QTRY_VERIFY(!master.dataOf(KM_LOGTEXT).isEmpty());
        for (const QString &handOut : master.dataOf(KM_LOGTEXT)) {
            QVERIFY2(handOut.size() <= ZorTrafficLog::MaxTextChars + 4096, qPrintable(QString::number(handOut.size())));
            for (const QString &line : handOut.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                QVERIFY2(line.size() <= CommChannelStates::CommRoot::LoggedDataChars + 100, qPrintable(line.left(80)));
        }
        QVERIFY(master.dataOf(KM_LOGTEXT).join(QString()).contains(QRegularExpression("RX: binary [0-9a-f]+ \\[\\.\\.\\. \\d+ more bytes\\]")));
    }

    // While the master side takes nothing (the host thread is kept busy), a
    // device that streams is read no further than what may wait for the
    // master: the outgoing list stays within its cap, counted in what each
    // message takes in memory (a text line two bytes a character), in
    // either mode; once the master side takes again, everything arrives
    // whole and in order. (Lines of 10,000 characters: the cap in bytes, not
    // the one in messages, is what holds them.)
    void whatWaitsForTheMasterStaysBounded_data()
    {
        QTest::addColumn<bool>("text");
        QTest::newRow("binary") << false;
        QTest::newRow("text") << true;
    }
    void whatWaitsForTheMasterStaysBounded()
    {
        QFETCH(bool, text);
        using CommChannelStates::CommRoot;
        const int total = 20 << 20;
        QByteArray stream;
        stream.reserve(total);
        if (text) {
            for (int i = 0; stream.size() < total; ++i)
                stream += QByteArray::number(i).leftJustified(9999, '.') + '\r';
        } else {
            for (int i = 0; i < total; ++i)
                stream += char(i % 251);
        }
        CommChannelTest::StreamingDevice device(stream);
        start(device.endpoint(), text ? QStringLiteral("0") : QStringLiteral("1"));
        QVERIFY(waitForConnected());
        PeakSampler bytes([this] { return channel->outgoingBytes(ZorModule::ToMaster); });
        PeakSampler messages([this] { return qint64(channel->outgoingCount(ZorModule::ToMaster)); });
        // The host thread hands nothing on meanwhile: the module reads until
        // what waits reaches its cap, and stops there.
        qint64 last = -1;
        int steady = 0;
        QElapsedTimer clock;
        clock.start();
        while (steady < 25 && clock.elapsed() < 30000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const qint64 now = channel->outgoingBytes(ZorModule::ToMaster);
            steady = now == last ? steady + 1 : 0;
            last = now;
        }
        QVERIFY(last > 0);

        QByteArray got;
        QVERIFY(QTest::qWaitFor([&] {
            got.clear();
            for (const QVariant &piece : receivedData())
                got += text ? piece.toString().toLatin1() : piece.toByteArray();
            return got.size() >= stream.size();
        }, 120000));
        QVERIFY(got == stream);
        bytes.stop();
        messages.stop();
        // The piece that passes the cap, and a hand-out of the traffic log.
        ZorMessage piece(KM_COMM_DATA, KS_INFO, text ? QVariant(QString(10000, QLatin1Char('x'))) : QVariant(QByteArray(CommRoot::PieceBytes, 'x')));
        piece.setOrigin(QStringLiteral("Comm1"));
        const qint64 bound = CommRoot::MaxBytesWaiting + piece.memoryBytes() + 2 * qint64(ZorTrafficLog::MaxTextChars) + 4096;
        QVERIFY2(bytes.peak() <= bound, qPrintable(QStringLiteral("%1 > %2").arg(bytes.peak()).arg(bound)));
        QVERIFY2(messages.peak() <= CommRoot::MaxPiecesWaiting + 4, qPrintable(QString::number(messages.peak())));
    }

    // A device (a process of its own, with a small receive buffer) that
    // stops reading while 1 MB writes come one after another: each is
    // answered with what became of its bytes, the program does not grow by
    // what the device does not take, and the status says the device takes
    // nothing. Once it reads again it receives exactly the bytes answered as
    // gone out, never one of a write answered as dropped, and the channel
    // writes again.
    void aDeviceThatStopsReadingGetsOnlyWhatWasAnsweredWritten()
    {
        const quint16 port = RcClient::freePort();
        RcClient device;
        device.setReceiveBuffer(4096);
        QVERIFY2(device.listenOn(port), qPrintable(device.errorString()));
        const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(port);
        start(endpoint, QStringLiteral("1"));
        QVERIFY(waitForConnected());
        QVERIFY(device.waitForConnected());
        device.pause();

        const qint64 before = residentBytes();
        qint64 peak = before;
        const int writes = 60;
        const int size = 1 << 20;
        QByteArray expected;
        QStringList outcomes;
        for (int i = 0; i < writes; ++i) {
            const ZorMessage write = send(QByteArray(size, char(i + 1)));
            QVERIFY(QTest::qWaitFor([&] { return master.answerState(write) >= 0; }, 20000));
            peak = qMax(peak, residentBytes());
            const int state = master.answerState(write);
            QString text;
            for (const ZorMessage &m : master.ofType(KM_COMM_DATA))
                if (m == write && m.msgState() == state)
                    text = m.data().toString();
            int wentOut = 0;
            static const QRegularExpression partly("^partly written: (\\d+) of 1048576 bytes went out, "
                                                   "the rest was dropped: the device took no data for 2 s$");
            if (state == KS_ANSWER) {
                wentOut = size;
                outcomes << "written";
            } else if (partly.match(text).hasMatch()) {
                wentOut = partly.match(text).captured(1).toInt();
                outcomes << "partly";
            } else {
                QCOMPARE(state, int(KS_FAIL));
                QVERIFY2(text == "dropped, nothing written: the device took no data for 2 s"
                             || text == "dropped, nothing written: the device takes no data",
                         qPrintable(text));
                outcomes << "dropped";
            }
            expected += QByteArray(wentOut, char(i + 1));
        }
        // The system's buffers took the first writes; then one waited for
        // the device in vain, and what came after was dropped at once.
        static const QRegularExpression order("^(written )*(partly )?(dropped ?)+$");
        QVERIFY2(order.match(outcomes.join(' ')).hasMatch(), qPrintable(outcomes.join(' ')));
        QVERIFY2(outcomes.count("dropped") >= writes / 2, qPrintable(outcomes.join(' ')));
        QCOMPARE(master.lastStatus(), 1000);
        QCOMPARE(master.lastInfoText(), QStringLiteral("Device takes no data (%1)").arg(endpoint));
        QVERIFY2(peak - before < (16 << 20),
                 qPrintable(QStringLiteral("grew by %1 MB").arg((peak - before) >> 20)));

        device.resume();
        QVERIFY(device.waitUntil([&] { return device.received().size() >= expected.size(); }, 60000));
        QTRY_COMPARE(master.lastStatus(), 1);
        QCOMPARE(master.lastInfoText(), QStringLiteral("Connected"));
        const ZorMessage after = send(QByteArray("\x55\xaa", 2));
        QVERIFY(device.waitUntil([&] { return device.received().size() >= expected.size() + 2; }, 10000));
        QTRY_COMPARE(master.answerState(after), int(KS_ANSWER));
        QVERIFY(device.received() == expected + QByteArray("\x55\xaa", 2));
    }
};

ZOR_TEST(TestCommChannel)
#include "tst_commchannel.moc"
