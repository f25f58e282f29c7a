// The SDO client's reading of answers the simulated nodes never give: odd
// command bytes, broken toggles, sizes that do not fit, aborts and answers
// that belong to other transfers. Each case starts a line, feeds the
// completed exchange lines a CAN interface would send back (or frames seen on
// the bus), and looks at what the client sends next and answers.
#include "zorcanexchange.h"
#include "zorsdoclient.h"
#include "zortest.h"

#include <QtTest>

namespace {

// A completed exchange line whose received frame is 581h with these bytes.
QString answerWith(const QString &bytes)
{
    return QStringLiteral("CAN:1000:0:601h,8,40 00 10 00 00 00 00 00:581h,8,") + bytes;
}

// The client starts reading the request's object; false when it refuses.
// Its first exchange goes to `exchange` when one is given.
bool startRead(ZorSdoClient &client, const QString &request, int timeoutMs = 500, QString *exchange = nullptr)
{
    ZorSdoAddress address;
    QString first;
    if (!ZorSdoClient::parseAddress(request, address) || !client.startRead(address, timeoutMs, first))
        return false;
    if (exchange)
        *exchange = first;
    return true;
}

} // namespace

class TestSdoClient : public QObject
{
    Q_OBJECT
private slots:
    // Answers to the upload initiate, as a node may give them: the value,
    // the next segment request, or the end of the transfer with the
    // client's abort and the reason (the abort goes to the node also where
    // an expedited answer has left it, and the answer comes at once).
    void uploadInitiateAnswers_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("answer");   // empty: the transfer goes on with a segment request
        QTest::addColumn<QString>("abort");    // the client's abort frame, empty: none
        QTest::addColumn<bool>("taken");      // by the exchange; else a stray answer on the channel
        QTest::newRow("43h") << "unsigned32" << "43 00 20 00 92 01 02 00" << "1,2000h,0h,unsigned32,131474" << ""
                             << true;
        QTest::newRow("42h as the type's size") << "unsigned16" << "42 00 20 00 34 12 ff ff"
                                                 << "1,2000h,0h,unsigned16,4660" << "" << true;
        QTest::newRow("signed first for a signed type") << "integer16" << "4b 00 20 00 d4 fe 00 00"
                                                         << "1,2000h,0h,integer16,-300" << "" << true;
        QTest::newRow("42h octet string: four bytes") << "octet_string" << "42 00 20 00 00 01 ff 00"
                                                       << "1,2000h,0h,octet_string,0001ff00" << "" << true;
        QTest::newRow("three bytes for four")
            << "integer32" << "47 00 20 00 01 02 03 00"
            << "1,2000h,0h,integer32,error code 06070010h (the node answered 3 bytes for integer32)"
            << "80 00 20 00 10 00 07 06" << true;
        QTest::newRow("four bytes for two")
            << "unsigned16" << "43 00 20 00 01 02 03 04"
            << "1,2000h,0h,unsigned16,error code 06070010h (the node answered 4 bytes for unsigned16)"
            << "80 00 20 00 10 00 07 06" << true;
        QTest::newRow("segmented for an integer") << "unsigned32" << "41 00 20 00 04 00 00 00" << "" << "" << true;
        QTest::newRow("segmented without size") << "unsigned8" << "40 00 20 00 00 00 00 00" << "" << "" << true;
        QTest::newRow("segmented, a size not the type's")
            << "unsigned32" << "41 00 20 00 08 00 00 00"
            << "1,2000h,0h,unsigned32,error code 06070010h (the node announced 8 bytes for unsigned32)"
            << "80 00 20 00 10 00 07 06" << true;
        QTest::newRow("a download answer")
            << "unsigned32" << "60 00 20 00 00 00 00 00"
            << "1,2000h,0h,unsigned32,error code 05040001h (the node answered the upload request with command 60h)"
            << "80 00 20 00 01 00 04 05" << false;
        QTest::newRow("an unknown command specifier")
            << "visible_string" << "e0 00 20 00 00 00 00 00"
            << "1,2000h,0h,visible_string,error code 05040001h (the node answered the upload request with command e0h)"
            << "80 00 20 00 01 00 04 05" << false;
        QTest::newRow("another object's answer")
            << "unsigned32" << "43 00 10 00 92 01 02 00"
            << "1,2000h,0h,unsigned32,error code 06040043h (the node's answer names object 1000h subindex 0h)"
            << "80 00 20 00 43 00 04 06" << false;
    }

    void uploadInitiateAnswers()
    {
        QFETCH(QString, type);
        QFETCH(QString, frame);
        QFETCH(QString, answer);
        QFETCH(QString, abort);
        ZorSdoClient client;
        QString exchange;
        QVERIFY(startRead(client, "1,2000h,0," + type, 1000, &exchange));
        // The initiate answer of this object (40h..5Fh) or its abort (80h).
        QCOMPARE(exchange, QStringLiteral("CAN:1000:0:601h,8,40 00 20 00 00 00 00 00:581h,8,[458]? 00 20 00 ?? ?? ?? ??\n"));
        const QByteArray data = QByteArray::fromHex(frame.toLatin1());
        // The exchange takes what its expected frame takes; the rest comes
        // as a stray answer of the node on its channel.
        QFETCH(bool, taken);
        QCOMPARE(client.exchangeTakes(data), taken);
        const ZorSdoClient::Step step = taken ? client.handleAnswer(answerWith(frame), true) : client.strayAnswer(data);
        QCOMPARE(step.answers.value(0), answer);
        QCOMPARE(step.finished, !answer.isEmpty());
        QCOMPARE(step.failed, answer.contains("error"));
        if (answer.isEmpty())
            QCOMPARE(step.exchange, QStringLiteral("CAN:1000:0:601h,8,60 00 00 00 00 00 00 00:581h,8,[01]? ?? ?? ?? ?? ?? ?? ??\n"));
        else
            QCOMPARE(step.exchange, abort.isEmpty() ? QString() : "CAN:0:0:601h,8," + abort + ":noresponse\n");
        QCOMPARE(client.isBusy(), answer.isEmpty());
    }

    // The bytes of a segmented upload must fit: the size the node
    // indicated, an integer's type size where it indicated none.
    void segmentedIntegers_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("initiate");
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("answer");
        QTest::newRow("sized, n = 0 and padding") << "integer32" << "41 00 20 00 04 00 00 00"
                                                 << "01 60 79 fe ff 55 55 55" << "1,2000h,0h,integer32,-100000";
        QTest::newRow("unsized") << "unsigned16" << "40 00 20 00 00 00 00 00" << "0b 34 12 00 00 00 00 00"
                                 << "1,2000h,0h,unsigned16,4660";
        QTest::newRow("unsized, too many")
            << "unsigned16" << "40 00 20 00 00 00 00 00" << "09 34 12 00 00 00 00 00"
            << "1,2000h,0h,unsigned16,error code 06070012h (the node sent more than the 2 bytes of unsigned16)";
        QTest::newRow("unsized, too few")
            << "unsigned32" << "40 00 20 00 00 00 00 00" << "0b 34 12 00 00 00 00 00"
            << "1,2000h,0h,unsigned32,error code 06070013h (the node sent 2 of the 4 bytes of unsigned32)";
    }

    void segmentedIntegers()
    {
        QFETCH(QString, type);
        QFETCH(QString, initiate);
        QFETCH(QString, segment);
        ZorSdoClient client;
        QVERIFY(startRead(client, "1,2000h,0h," + type));
        QVERIFY(!client.handleAnswer(answerWith(initiate), true).finished);
        const ZorSdoClient::Step step = client.handleAnswer(answerWith(segment), true);
        QVERIFY(step.finished);
        QTEST(step.answers.value(0), "answer");
        // The node has left the transfer with its last segment; a refusal
        // is sent all the same.
        QCOMPARE(step.exchange.startsWith("CAN:0:0:601h,8,80 00 20 00"), step.failed);
    }

    // A 20-byte string: initiate 41h with the size, segment requests 60h,
    // 70h, 60h, the last segment holding six bytes (one unused) and the
    // "last" bit: 03h.
    void segmentedUploadToggles()
    {
        ZorSdoClient client;
        QVERIFY(startRead(client, "1,1008h,0h,visible_string"));
        ZorSdoClient::Step step = client.handleAnswer(answerWith("41 08 10 00 14 00 00 00"), true);
        // Only an upload segment (00h..1Fh) answers a segment request.
        QCOMPARE(step.exchange, QStringLiteral("CAN:500:0:601h,8,60 00 00 00 00 00 00 00:581h,8,[01]? ?? ?? ?? ?? ?? ?? ??\n"));
        step = client.handleAnswer(answerWith("00 41 42 43 44 45 46 47"), true);
        QVERIFY(step.exchange.contains("601h,8,70 00"));
        step = client.handleAnswer(answerWith("10 48 49 4a 4b 4c 4d 4e"), true);
        QVERIFY(step.exchange.contains("601h,8,60 00"));
        step = client.handleAnswer(answerWith("03 4f 50 51 52 53 54 00"), true);
        QVERIFY(step.finished);
        QCOMPARE(step.answers, QStringList({"1,1008h,0h,visible_string,ABCDEFGHIJKLMNOPQRST"}));
    }

    // A segment with the wrong toggle ends the transfer: the client aborts
    // it at the node and reports the code.
    void brokenToggleAborts()
    {
        ZorSdoClient client;
        QVERIFY(startRead(client, "1,1008h,0h,visible_string"));
        client.handleAnswer(answerWith("41 08 10 00 14 00 00 00"), true);
        const ZorSdoClient::Step step = client.handleAnswer(answerWith("10 41 42 43 44 45 46 47"), true);
        QVERIFY(step.finished);
        QVERIFY(step.failed);
        QCOMPARE(step.answers, QStringList({"1,1008h,0h,visible_string,error code 05030000h (the toggle bit of the "
                                            "segment did not alternate)"}));
        QCOMPARE(step.exchange, QStringLiteral("CAN:0:0:601h,8,80 08 10 00 00 00 03 05:noresponse\n"));
        QVERIFY(!client.isBusy());
    }

    // A segmented upload goes on until the segment with the "last" bit,
    // whatever size the node indicated (0 included), and the bytes that came
    // must be that size, else the client ends it with its abort.
    void segmentedUploadEndsAtItsLastSegment_data()
    {
        QTest::addColumn<quint8>("size");        // indicated in the initiate answer
        QTest::addColumn<QStringList>("segments");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("abort");      // the client's abort, empty: none
        QTest::newRow("empty") << quint8(0) << QStringList{"0f 00 00 00 00 00 00 00"}
                               << "1,2006h,0h,visible_string," << "";
        QTest::newRow("seven bytes, an empty last segment after them")
            << quint8(7) << QStringList{"00 61 62 63 64 65 66 67", "1f 00 00 00 00 00 00 00"}
            << "1,2006h,0h,visible_string,abcdefg" << "";
        // n = 0 says that no segment size is indicated: the size of the
        // initiate tells where the data ends, the rest is padding.
        QTest::newRow("last segment without its size, padded")
            << quint8(3) << QStringList{"01 61 62 63 00 00 00 00"} << "1,2006h,0h,visible_string,abc" << "";
        QTest::newRow("empty, its last segment without its size")
            << quint8(0) << QStringList{"01 00 00 00 00 00 00 00"} << "1,2006h,0h,visible_string," << "";
        QTest::newRow("last segment short of the size")
            << quint8(3) << QStringList{"0b 61 62 00 00 00 00 00"}
            << "1,2006h,0h,visible_string,error code 06070013h (the node sent 2 of the 3 bytes it announced)"
            << "80 06 20 00 13 00 07 06";
        QTest::newRow("last segment beyond the size")
            << quint8(3) << QStringList{"07 61 62 63 64 00 00 00"}
            << "1,2006h,0h,visible_string,error code 06070012h (the node sent more than the 3 bytes it announced)"
            << "80 06 20 00 12 00 07 06";
        QTest::newRow("more than the size, not the last")
            << quint8(0) << QStringList{"00 61 62 63 64 65 66 67"}
            << "1,2006h,0h,visible_string,error code 06070012h (the node sent more than the 0 bytes it announced)"
            << "80 06 20 00 12 00 07 06";
    }

    void segmentedUploadEndsAtItsLastSegment()
    {
        QFETCH(quint8, size);
        QFETCH(QStringList, segments);
        ZorSdoClient client;
        QVERIFY(startRead(client, "1,2006h,0h,visible_string"));
        ZorSdoClient::Step step =
            client.handleAnswer(answerWith("41 06 20 00 " + QString::asprintf("%02x", size) + " 00 00 00"), true);
        for (int i = 0; i < segments.size(); ++i) {
            QVERIFY(!step.finished);
            QCOMPARE(step.exchange, QStringLiteral("CAN:500:0:601h,8,%1 00 00 00 00 00 00 00:581h,8,[01]? ?? ?? ?? ?? ?? ?? ??\n")
                                        .arg(i % 2 ? "70" : "60"));
            step = client.handleAnswer(answerWith(segments.at(i)), true);
        }
        QVERIFY(step.finished);
        QTEST(step.answers.value(0), "answer");
        QCOMPARE(step.failed, step.answers.value(0).contains("error"));
        QFETCH(QString, abort);
        QCOMPARE(step.exchange, abort.isEmpty() ? QString() : "CAN:0:0:601h,8," + abort + ":noresponse\n");
        QVERIFY(!client.isBusy());
    }

    // A node has one transfer at a time on its channel: an abort on it while
    // the transfer runs ends the transfer with the node's code, also when it
    // names another object (one the node still believed open). The client
    // sends no abort of its own then. Frames of another node, or cut short,
    // are no abort of this transfer.
    void abortOnTheChannelEndsTheTransfer_data()
    {
        QTest::addColumn<bool>("inSegments");
        QTest::newRow("initiate under way") << false;
        QTest::newRow("segments under way") << true;
    }

    void abortOnTheChannelEndsTheTransfer()
    {
        QFETCH(bool, inSegments);
        ZorSdoClient client;
        QVERIFY(startRead(client, "1,1008h,0h,visible_string"));
        if (inSegments)
            client.handleAnswer(answerWith("41 08 10 00 14 00 00 00"), true);
        ZorSdoClient::Step step;
        QVERIFY(!client.abortReceived(0x582, QByteArray::fromHex("8008100000000206"), step));
        QVERIFY(!client.abortReceived(0x581, QByteArray::fromHex("80081000"), step));
        QVERIFY(!client.abortReceived(0x581, QByteArray::fromHex("0041424344454647"), step));
        QVERIFY(client.isBusy());
        QVERIFY(client.abortReceived(0x581, QByteArray::fromHex("8006200001000405"), step));
        QVERIFY(step.finished);
        QVERIFY(step.failed);
        QCOMPARE(step.answers, QStringList({"1,1008h,0h,visible_string,error code 05040001h"}));
        QVERIFY(step.exchange.isEmpty());
        QVERIFY(!client.isBusy());
    }

    // An exchange that ends without answer ends the transfer; inside a
    // segmented one the node is told (05040000h: timed out).
    void exchangeWithoutAnswerEndsTheTransfer()
    {
        ZorSdoClient client;
        ZorSdoAddress address;
        QVERIFY(ZorSdoClient::parseAddress("1,2006h,0h,visible_string,hello world", address));
        QString exchange, error;
        QVERIFY(client.startWrite(address, 500, false, exchange, error));
        // Download answers: 60h for the initiate, 20h/30h for segments.
        QVERIFY(exchange.endsWith(":581h,8,[68]0 06 20 00 ?? ?? ?? ??\n"));
        ZorSdoClient::Step step = client.handleAnswer(answerWith("60 06 20 00 00 00 00 00"), true);
        QVERIFY(step.exchange.endsWith(":581h,8,[23]0 ?? ?? ?? ?? ?? ?? ??\n"));
        step = client.handleAnswer(QStringLiteral("CAN:500:0:601h,8,00 68 65 6c 6c 6f 20 77:"), false);
        QVERIFY(step.answers.isEmpty());
        QCOMPARE(step.exchange, QStringLiteral("CAN:0:0:601h,8,80 06 20 00 00 00 04 05:noresponse\n"));
        QVERIFY(!client.isBusy());

        // Before the first answer there is nothing to tell the node.
        QVERIFY(client.startRead(address, 500, exchange));
        step = client.handleAnswer(QStringLiteral("CAN:500:0:x:"), false);
        QVERIFY(step.exchange.isEmpty());
        QVERIFY(!client.isBusy());
    }

    // Answers from another node, or frames that are not eight bytes, belong
    // to no transfer of this client.
    void foreignAnswersAreIgnored()
    {
        ZorSdoClient client;
        QVERIFY(startRead(client, "1,1000h,0h,unsigned32", 1000));
        QVERIFY(client.handleAnswer("CAN:1000:0:x:582h,8,43 00 10 00 01 00 00 00", true).answers.isEmpty());
        QVERIFY(client.handleAnswer("CAN:1000:0:x:581h,4,43 00 10 00", true).answers.isEmpty());
        QCOMPARE(client.handleAnswer("CAN:1000:0:x:581h,8,43 00 10 00 01 00 00 00", true).answers.value(0),
                 QStringLiteral("1,1000h,0h,unsigned32,1"));
    }

    // A value with the separators of interview lines comes quoted and is
    // written whole; an unquoted value is everything after the type.
    void valuesAreTakenWhole_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("value");
        QTest::newRow("quoted") << "1,2006h,0h,visible_string,\"12:30, \"\"a\"\" #2\"" << "12:30, \"a\" #2";
        QTest::newRow("unquoted with comma") << "1,2006h,0h,visible_string,a, b" << "a, b";
        QTest::newRow("quote inside") << "1,2006h,0h,visible_string,5\" screen" << "5\" screen";
    }
    void valuesAreTakenWhole()
    {
        QFETCH(QString, request);
        ZorSdoAddress address;
        QVERIFY(ZorSdoClient::parseAddress(request, address));
        QTEST(address.value, "value");
    }

    // "0X80" is the bit pattern of -128 for an INTEGER8, as "0x80" is.
    void upperCaseMarkersAreNumbers()
    {
        ZorSdoClient client;
        ZorSdoAddress address;
        QVERIFY(ZorSdoClient::parseAddress("1,2003h,0h,integer8,0X80", address));
        QString exchange, error;
        QVERIFY(client.startWrite(address, 1000, false, exchange, error));
        QVERIFY2(exchange.contains("601h,8,2f 03 20 00 80 00 00 00"), qPrintable(exchange));
    }

    void stringsOutsideLatin1AreRefused()
    {
        ZorSdoClient client;
        ZorSdoAddress address;
        QVERIFY(ZorSdoClient::parseAddress(QString::fromUtf8("1,2006h,0h,visible_string,\u20ac 5"), address));
        QString exchange, error;
        QVERIFY(!client.startWrite(address, 1000, false, exchange, error));
        QVERIFY(error.startsWith("1,2006h,0h,error"));
        QVERIFY(exchange.isEmpty());
    }
};

ZOR_TEST(TestSdoClient)
#include "tst_sdoclient.moc"
