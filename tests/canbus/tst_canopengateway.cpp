// The CANopen gateway on the wire: a requester's SDO and NMT lines become
// frames on the simulated bus, the nodes of an independent CANopen stack
// answer, and the requester gets its lines completed; boot-up and emergency
// frames come up as messages.
#include "caninterfacerig.h"
#include "gatewayrig.h"
#include "zorsdochannels.h"
#include "zortest.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

namespace {

const QStringList Nodes = {"--node", "1",  "--node", "2", "--node", "5", "--node", "47", "--node", "6 silent=1",
                           "--node", "48 sdodelay=200"};

QString resultOf(const ZorMessage &answer)
{
    return answer.data().toString();
}

// The answer part of a completed line: everything after its fourth colon.
QString answerPart(const ZorMessage &answer)
{
    return resultOf(answer).section(QLatin1Char(':'), 4);
}

// Frames of id 101h from the requester, each with a tag and its number;
// their texts as the bus log shows them.
QStringList sendTaggedFrames(GatewayRig &rig, int tag, int count)
{
    QStringList frames;
    for (int i = 0; i < count; ++i) {
        const QString data = QStringLiteral("%1 %2").arg(tag, 2, 16, QLatin1Char('0')).arg(i, 2, 16, QLatin1Char('0'));
        rig.send(ZorMessage(KM_CAN_FRAME, KS_REQUEST, frameRecord(QStringLiteral("101h,2,") + data)));
        frames << QStringLiteral("t1012") + QString(data).remove(QLatin1Char(' '));
    }
    return frames;
}

// A line that starts node `node` (no node has that id), sent without
// waiting for its answer; its frame as the bus log shows it.
QString sendNmtLine(GatewayRig &rig, int node)
{
    rig.send(ZorMessage(KM_INTERVIEW, KS_REQUEST, QStringLiteral("NmtModuleControl:0:0:%1,1\n").arg(node)));
    return QStringLiteral("t000201%1").arg(node, 2, 16, QLatin1Char('0'));
}

// The requester's frames and NMT frames on the bus since the mark.
QStringList framesAndNmt(GatewayRig &rig)
{
    return rig.sentFrames().filter(QRegularExpression("^t(101|000)"));
}

// The requester's frames on the bus ahead of that frame; empty when it has
// not gone out.
QStringList framesAhead(const QStringList &sent, const QString &frame)
{
    const int at = sent.indexOf(frame);
    return at < 0 ? QStringList() : sent.mid(0, at).filter(QRegularExpression("^t101"));
}

// Sampling of node 1's device type every 20 ms, and its cancel.
ZorMessage sampling(int state)
{
    ZorMessage message(KM_DAQ_CONFIG, state,
                       state == KS_CANCEL ? QString() : QStringLiteral("001.1000h.00h,dt,unsigned32,1,20\n"));
    message.setOrigin("Node1");
    return message;
}
const QString SamplingPoll = QStringLiteral("t60184000100000000000");

} // namespace

class TestCanOpenGateway : public QObject
{
    Q_OBJECT

    GatewayRig *rig = nullptr;

private slots:
    void initTestCase()
    {
        rig = new GatewayRig;
        QVERIFY2(rig->start(Nodes), qPrintable(rig->sim.errorString()));
    }

    void cleanupTestCase()
    {
        delete rig;
    }

    void init()
    {
        rig->markBus();
        rig->fromGateway.clear();
    }

    void writeGoesOnTheWireAndIsAnswered()
    {
        const ZorMessage answer = rig->interview("SDOWriteObject:1000:0:47,60ffh,0h,integer32,2000");
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QCOMPARE(resultOf(answer), QStringLiteral("SDOWriteObject:1000:0:47,60ffh,0h,integer32,2000:47,60ffh,0h,ok"));
        QCOMPARE(rig->sentFrames(), QStringList({"t62f823ff6000d0070000"}));
        QCOMPARE(rig->sim.nodeValue(47, 0x60ff, 0), QByteArray::fromHex("d0070000"));
    }

    void abortIsReportedWithItsCode_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("result");
        QTest::newRow("write, no such object")
            << "SDOWriteObject:1000:0:47,5fffh,0h,integer32,1" << "47,5fffh,0h,error code 06020000h";
        QTest::newRow("write, read-only")
            << "SDOWriteObject:1000:0:47,2007h,0h,unsigned32,1" << "47,2007h,0h,error code 06010002h";
        QTest::newRow("read, write-only")
            << "SDOReadObject:1000:0:47,2008h,0h,unsigned32" << "47,2008h,0h,unsigned32,error code 06010001h";
        QTest::newRow("read, no such subindex")
            << "SDOReadObject:1000:0:47,2010h,3h,unsigned32" << "47,2010h,3h,unsigned32,error code 06090011h";
    }

    void abortIsReportedWithItsCode()
    {
        QFETCH(QString, line);
        QFETCH(QString, result);
        const ZorMessage answer = rig->interview(line);
        QCOMPARE(answer.msgState(), int(KS_FAIL));
        QCOMPARE(resultOf(answer), line + QLatin1Char(':') + result);
    }

    void readsDecodeByType_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("result");
        // 4-byte objects are answered 42h (no size), smaller ones 4Fh / 4Bh.
        QTest::newRow("device type") << "SDOReadObject:1000:0:1,1000h,0h,unsigned32"
                                     << "1,1000h,0h,unsigned32,131474";
        QTest::newRow("integer32") << "SDOReadObject:1000:0:1,2005h,0h,integer32" << "1,2005h,0h,integer32,-100000";
        QTest::newRow("unsigned16") << "SDOReadObject:1000:0:1,2001h,0h,unsigned16" << "1,2001h,0h,unsigned16,4660";
        QTest::newRow("integer16") << "SDOReadObject:1000:0:1,2004h,0h,integer16" << "1,2004h,0h,integer16,-300";
        QTest::newRow("integer8") << "SDOReadObject:1000:0:1,2003h,0h,integer8" << "1,2003h,0h,integer8,-2";
        QTest::newRow("numbers in any notation") << "SDOReadObject:1000:0:0x1,0x2002,0b0,unsigned32"
                                                 << "1,2002h,0h,unsigned32,305419896";
        // Segmented upload, every Latin-1 byte kept (80h included).
        QTest::newRow("visible string, 28 bytes")
            << "SDOReadObject:1000:0:1,1008h,0h,visible_string"
            << QString::fromLatin1("1,1008h,0h,visible_string,Sim Drive \xc4\xd6\xdc-\xe9 \xb5m/s\xb2 25\xb0" "C \x80");
        QTest::newRow("visible string, expedited") << "SDOReadObject:1000:0:1,1009h,0h,visible_string"
                                                   << "1,1009h,0h,visible_string,HW 1.0";
    }

    void readsDecodeByType()
    {
        QFETCH(QString, line);
        QFETCH(QString, result);
        const ZorMessage answer = rig->interview(line);
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QCOMPARE(answerPart(answer), result);
    }

    // An expected value is compared as a number, whatever its notation.
    void expectedValueInAnyNotation_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("state");
        QTest::newRow("0h matches zero") << "SDOReadObject:1000:0:1,1001h,0h,unsigned8:1,1001h,0h,unsigned8,0h"
                                         << int(KS_ANSWER);
        QTest::newRow("hex") << "SDOReadObject:1000:0:1,1000h,0h,unsigned32:1,1000h,0h,unsigned32,20192h"
                             << int(KS_ANSWER);
        QTest::newRow("signed bit pattern") << "SDOReadObject:1000:0:1,2003h,0h,integer8:1,2003h,0h,integer8,0xfe"
                                            << int(KS_ANSWER);
        QTest::newRow("other value") << "SDOReadObject:300:0:1,1001h,0h,unsigned8:1,1001h,0h,unsigned8,1"
                                     << int(KS_TIMEOUT);
    }

    void expectedValueInAnyNotation()
    {
        QFETCH(QString, line);
        QFETCH(int, state);
        QCOMPARE(rig->interview(line).msgState(), state);
    }

    // Values are read as numbers, must fit the type, and go into the frame
    // as bytes; anything else is refused before a frame is sent.
    void writeValues_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("frame");   // empty: refused
        QTest::newRow("u8 decimal") << "unsigned8" << 0x2000 << "255" << "t62f82f002000ff000000";
        QTest::newRow("u8 too big") << "unsigned8" << 0x2000 << "256" << "";
        QTest::newRow("u8 hex too big") << "unsigned8" << 0x2000 << "0x1ff" << "";
        QTest::newRow("u8 negative") << "unsigned8" << 0x2000 << "-1" << "";
        QTest::newRow("i8 lowest") << "integer8" << 0x2003 << "-128" << "t62f82f03200080000000";
        QTest::newRow("i8 below") << "integer8" << 0x2003 << "-129" << "";
        QTest::newRow("i8 bit pattern") << "integer8" << 0x2003 << "ffh" << "t62f82f032000ff000000";
        QTest::newRow("u16 binary") << "unsigned16" << 0x2001 << "0b1010" << "t62f82b0120000a000000";
        QTest::newRow("i16 too big") << "integer16" << 0x2004 << "32768" << "";
        QTest::newRow("u32 largest") << "unsigned32" << 0x2002 << "4294967295" << "t62f823022000ffffffff";
        QTest::newRow("i32 too big") << "integer32" << 0x2005 << "2147483648" << "";
        QTest::newRow("not a number") << "integer32" << 0x2005 << "abc" << "";
        QTest::newRow("expression") << "integer32" << 0x2005 << "1+1" << "";
        QTest::newRow("value macro") << "integer32" << 0x2005 << "canunsigned8(5)" << "";
        QTest::newRow("empty") << "integer32" << 0x2005 << "" << "";
    }

    void writeValues()
    {
        QFETCH(QString, type);
        QFETCH(int, index);
        QFETCH(QString, value);
        QFETCH(QString, frame);
        const QByteArray before = rig->sim.nodeValue(47, index, 0);
        const QString line = QStringLiteral("SDOWriteObject:1000:0:47,%1h,0h,%2,%3").arg(index, 0, 16).arg(type, value);
        const ZorMessage answer = rig->interview(line);
        if (frame.isEmpty()) {
            QCOMPARE(answer.msgState(), int(KS_FAIL));
            QVERIFY2(answerPart(answer).startsWith(QStringLiteral("47,%1h,0h,error").arg(index, 0, 16)),
                     qPrintable(resultOf(answer)));
            QCOMPARE(rig->sentFrames(), QStringList());
            QCOMPARE(rig->sim.nodeValue(47, index, 0), before);
        } else {
            QCOMPARE(answer.msgState(), int(KS_ANSWER));
            QCOMPARE(rig->sentFrames(), QStringList({frame}));
        }
    }

    // A visible string is written as given (only the type name folds case)
    // by segmented download, and reads back the same.
    void visibleStringIsWrittenAsGiven()
    {
        const QString text = QString::fromLatin1("Hello, W\xf6rld: ABC");
        const QString line = "SDOWriteObject:1000:0:1,2006h,0h,VISIBLE_STRING," + QString(text).remove(':');
        const QString written = QString(text).remove(':');
        const ZorMessage answer = rig->interview(line);
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QCOMPARE(answerPart(answer), QStringLiteral("1,2006h,0h,ok"));
        QCOMPARE(rig->sim.nodeValue(1, 0x2006, 0), written.toLatin1());
        // Initiate with the size, then segments of seven bytes, toggling.
        const QStringList frames = rig->sentFrames();
        QCOMPARE(frames.size(), 4);
        QCOMPARE(frames.at(0), "t601821062000" + QString::number(written.size(), 16).rightJustified(2, '0') + "000000");
        QVERIFY(frames.at(1).startsWith("t601800") && frames.at(2).startsWith("t601810"));
        QCOMPARE(answerPart(rig->interview("SDOReadObject:1000:0:1,2006h,0h,visible_string")),
                 "1,2006h,0h,visible_string," + written);
    }

    // An empty string goes as one empty last segment, both ways: written so,
    // and read back as the node sends it, a segmented upload of size 0 whose
    // one segment (asked for like any other) is empty and the last. The node
    // has then left the upload, and answers the next request at once.
    void emptyVisibleStringTravelsAsOneEmptySegment()
    {
        const ZorMessage answer = rig->interview("SDOWriteObject:1000:0:1,2006h,0h,visible_string,");
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QCOMPARE(rig->sentFrames(), QStringList({"t60182106200000000000", "t60180f00000000000000"}));
        QCOMPARE(rig->sim.nodeValue(1, 0x2006, 0), QByteArray());

        rig->markBus();
        rig->sim.setCursor(rig->sim.mark());
        const ZorMessage read = rig->interview("SDOReadObject:3000:0:1,2006h,0h,visible_string");
        QCOMPARE(read.msgState(), int(KS_ANSWER));
        QCOMPARE(answerPart(read), QStringLiteral("1,2006h,0h,visible_string,"));
        QCOMPARE(rig->sentFrames(), QStringList({"t60184006200000000000", "t60186000000000000000"}));
        QVERIFY(rig->sim.waitForLine("^BUS n1 t58184106200000000000$").hasMatch());
        QVERIFY(rig->sim.waitForLine("^BUS n1 t58180f00000000000000$").hasMatch());
        const ZorMessage missing = rig->interview("SDOReadObject:3000:0:1,6000h,0h,unsigned32");
        QCOMPARE(missing.msgState(), int(KS_FAIL));
        QCOMPARE(answerPart(missing), QStringLiteral("1,6000h,0h,unsigned32,error code 06020000h"));
    }

    void linesTheGatewayRefuses_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("result"); // the answer's text; "" when refused as a whole
        QTest::newRow("node 0") << "SDOReadObject:1000:0:0,1000h,0h,unsigned32" << int(KS_REJECT) << "";
        QTest::newRow("node 128") << "SDOReadObject:1000:0:128,1000h,0h,unsigned32" << int(KS_REJECT) << "";
        QTest::newRow("unclosed quote") << "SDOWriteObject:1000:0:1,2006h,0h,visible_string,\"ab" << int(KS_REJECT)
                                        << "";
        QTest::newRow("text after the quote") << "SDOWriteObject:1000:0:1,2006h,0h,visible_string,\"a\"b"
                                              << int(KS_REJECT) << "";
        QTest::newRow("index no number") << "SDOWriteObject:1000:0:1,xyz,0h,unsigned8,1" << int(KS_REJECT) << "";
        QTest::newRow("unknown kind") << "SDOFrobnicate:1000:0:1,1000h,0h,unsigned32" << int(KS_REJECT) << "";
        QTest::newRow("NMT node 128") << "NmtModuleControl:200:0:128,1" << int(KS_REJECT) << "";

        // Line breaks cut a quoted value: each piece is answered failed, the
        // write of 2001h among them too, and nothing of them is sent.
        const QString cut = QStringLiteral(":error - not one object line: a line break cuts its quoted value");
        const QString opening = QStringLiteral("SDOWriteObject:1000:0:1,2006h,0h,visible_string,\"a");
        const QString inside = QStringLiteral("SDOWriteObject:1000:0:1,2001h,0h,unsigned16,999");
        QTest::newRow("value cut by line breaks")
            << "OnErrorContinue\n" + opening + "\n" + inside + "\nb\""
            << int(KS_ANSWER) << "OnErrorContinue:0:3\n" + opening + cut + "\n" + inside + cut + "\nb\"::" + cut.mid(1);
        QTest::newRow("value cut, the first piece ends it")
            << opening + "\n" + inside + "\nb\"" << int(KS_FAIL)
            << opening + cut + "\n" + inside + "\nb\"";
        QTest::newRow("value cut after an object")
            << "OnErrorContinue\nNmtModuleControl:200:0:128,1\n" + opening + "\n\nNmtModuleControl:200:0:5,82h\nb\""
            << int(KS_ANSWER)
            << "OnErrorContinue:0:4\nNmtModuleControl:200:0:128,1:\n" + opening + cut
                   + "\nNmtModuleControl:200:0:5,82h" + cut + "\nb\"::" + cut.mid(1);
    }

    void linesTheGatewayRefuses()
    {
        QFETCH(QString, line);
        QFETCH(int, state);
        QFETCH(QString, result);
        const QByteArray word = rig->sim.nodeValue(1, 0x2001, 0);
        const ZorMessage answer = rig->interview(line);
        QCOMPARE(answer.msgState(), state);
        if (!result.isEmpty())
            QCOMPARE(resultOf(answer), result);
        QCOMPARE(rig->sentFrames(), QStringList());
        QCOMPARE(rig->sim.nodeValue(1, 0x2001, 0), word);
    }

    // A type or a text the transfer does not carry is answered at once with
    // the reason, and nothing goes to the node.
    void typesAndTextsTheTransferDoesNotCarry_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("result");
        const QString notCarried = QStringLiteral(
            "1,2006h,0h,error - the text holds %1 (position 2) which this transfer does not carry");
        QTest::newRow("read real32") << "SDOReadObject:1000:0:1,1000h,0h,real32"
                                     << "1,1000h,0h,real32,error - data type real32 is not supported by this transfer";
        QTest::newRow("write domain") << "SDOWriteObject:1000:0:1,2000h,0h,Domain,5"
                                      << "1,2000h,0h,error - data type domain is not supported by this transfer";
        QTest::newRow("write integer64") << "SDOWriteObject:1000:0:1,2000h,0h,integer64,5"
                                         << "1,2000h,0h,error - data type integer64 is not supported by this transfer";
        QTest::newRow("text with a control character")
            << "SDOWriteObject:1000:0:1,2006h,0h,visible_string,\"a\x01" "b\"" << notCarried.arg("the control character 01h");
        QTest::newRow("text with a carriage return")
            << "SDOWriteObject:1000:0:1,2006h,0h,visible_string,\"a\rb\""
            << QStringLiteral("1,2006h,0h,error - the text holds a line break (0dh at position 2) which this transfer "
                              "does not carry");
        QTest::newRow("text outside Latin-1")
            << QString::fromUtf8("SDOWriteObject:1000:0:1,2006h,0h,visible_string,Pump \u2014 2")
            << QString::fromUtf8("1,2006h,0h,error - the text holds '\u2014' (position 6) which is no Latin-1 character");
    }

    void typesAndTextsTheTransferDoesNotCarry()
    {
        QFETCH(QString, line);
        QFETCH(QString, result);
        const QByteArray before = rig->sim.nodeValue(1, 0x2006, 0);
        const ZorMessage answer = rig->interview(line);
        // Failed, not timed out: the line did not wait for its time-out.
        QCOMPARE(answer.msgState(), int(KS_FAIL));
        QCOMPARE(answerPart(answer), result);
        QCOMPARE(rig->sentFrames(), QStringList());
        QCOMPARE(rig->sim.nodeValue(1, 0x2006, 0), before);
    }

    // A text the node holds that reads like the gateway's own error answer
    // comes quoted; the abort of the same object does not.
    void stringThatReadsLikeAnAbortComesQuoted()
    {
        const QByteArray held("error code 06020000h");
        QVERIFY(rig->sim.command("NODE PUT 1 2006 0 " + QString::fromLatin1(held.toHex())));
        const ZorMessage answer = rig->interview("SDOReadObject:1000:0:1,2006h,0h,visible_string");
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QCOMPARE(answerPart(answer), QStringLiteral("1,2006h,0h,visible_string,\"error code 06020000h\""));
        const ZorMessage aborted = rig->interview("SDOReadObject:1000:0:1,2016h,0h,visible_string");
        QCOMPARE(aborted.msgState(), int(KS_FAIL));
        QCOMPARE(answerPart(aborted), QStringLiteral("1,2016h,0h,visible_string,error code 06020000h"));
    }

    void nmtFrameAndBootUp()
    {
        const ZorMessage answer = rig->interview("NmtModuleControl:200:0:5,82h");
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QCOMPARE(resultOf(answer), QStringLiteral("NmtModuleControl:200:0:5,82h:noresponse"));
        QCOMPARE(rig->sentFrames(), QStringList({"t00028205"}));
        // Node 5 resets its communication and boots.
        const ZorMessage bootUp = rig->waitFor(KM_CANOPEN_BOOTUP);
        QCOMPARE(bootUp.msgType(), int(KM_CANOPEN_BOOTUP));
        QCOMPARE(bootUp.data().toInt(), 5);
        QCOMPARE(bootUp.origin(), QStringLiteral("CAN1_canopen_gateway"));
    }

    // A requester's line does not go onto the bus ahead of the frames it
    // sent before it, whether the gateway serves it in Operating or while it
    // samples: the frames are passed down in the state's cycle, the lines
    // carried out by the interview passes. (The gateway serves one line at
    // a time, so frames sent after a line may go before it.)
    void aLineGoesBehindTheFramesSentBeforeIt_data()
    {
        QTest::addColumn<bool>("whileSampling");
        QTest::newRow("operating") << false;
        QTest::newRow("sampling") << true;
    }

    void aLineGoesBehindTheFramesSentBeforeIt()
    {
        QFETCH(bool, whileSampling);
        const auto stop = qScopeGuard([&] {
            if (whileSampling)
                rig->send(sampling(KS_CANCEL));
        });
        if (whileSampling) {
            rig->send(sampling(KS_REQUEST));
            QCOMPARE(rig->waitFor(KM_DAQ_CONFIG).msgState(), int(KS_ANSWER));
            QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [this] { return rig->sentFrames().contains(SamplingPoll); },
                                          5000));
        }
        rig->markBus();
        QStringList frames, lines;
        for (int burst = 1; burst <= 6; ++burst) {
            frames << sendTaggedFrames(*rig, burst, 20);
            lines << sendNmtLine(*rig, burst + 100);
        }
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [&] { return framesAndNmt(*rig).size() >= 6 * 21; }, 10000));
        const QStringList sent = framesAndNmt(*rig);
        QCOMPARE(sent.filter(QRegularExpression("^t101")), frames);
        for (int burst = 1; burst <= 6; ++burst) {
            QVERIFY2(framesAhead(sent, lines.at(burst - 1)).size() >= 20 * burst,
                     qPrintable(QStringLiteral("line %1: ").arg(burst) + sent.join(' ')));
        }
    }

    // A sampling configuration, and its cancel, among the frames a requester
    // sent before a line take effect ahead of the line: the line is served
    // by the state that follows, behind all those frames. The configuration
    // is answered and its polls go out; after the cancel none does.
    void aSamplingChangeBeforeALineTakesEffectFirst()
    {
        const auto stop = qScopeGuard([this] { rig->send(sampling(KS_CANCEL)); });
        rig->markBus();
        QStringList frames = sendTaggedFrames(*rig, 1, 10);
        rig->send(sampling(KS_REQUEST));
        frames << sendTaggedFrames(*rig, 2, 10);
        const QString started = sendNmtLine(*rig, 101);
        QCOMPARE(rig->waitFor(KM_DAQ_CONFIG).msgState(), int(KS_ANSWER));
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [&] {
            const QStringList sent = rig->sentFrames();
            return sent.contains(started) && sent.contains(SamplingPoll);
        }, 5000));
        QCOMPARE(framesAhead(framesAndNmt(*rig), started), frames);

        rig->markBus();
        frames = sendTaggedFrames(*rig, 3, 10);
        rig->send(sampling(KS_CANCEL));
        frames << sendTaggedFrames(*rig, 4, 10);
        const QString stopped = sendNmtLine(*rig, 102);
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [&] { return rig->sentFrames().contains(stopped); }, 5000));
        QCOMPARE(framesAhead(framesAndNmt(*rig), stopped), frames);
        rig->markBus();
        QTest::qWait(100);   // five sampling periods
        QVERIFY(!rig->sentFrames().contains(SamplingPoll));
        QCOMPARE(rig->fromGateway.ofType(KM_DAQ_CONFIG).size(), 1);
    }

    void heartbeatIsNoBootUp()
    {
        QVERIFY(rig->sim.inject("t7051" "05"));
        QVERIFY(rig->sim.inject("t7051" "00"));
        QCOMPARE(rig->waitFor(KM_CANOPEN_BOOTUP).data().toInt(), 5);
        QTest::qWait(100);
        QCOMPARE(rig->fromGateway.ofType(KM_CANOPEN_BOOTUP).size(), 1);
    }

    // Remote frames carry no data: a node-guarding request on 705h is no
    // boot-up, a remote frame on 85h no emergency. Frames arrive in order, so
    // once the boot-up after them is reported they have been looked at.
    void remoteFramesReportNothing()
    {
        QVERIFY(rig->sim.inject("r7051"));
        QVERIFY(rig->sim.inject("r0858"));
        QVERIFY(rig->sim.inject("t705100"));
        QCOMPARE(rig->waitFor(KM_CANOPEN_BOOTUP).data().toInt(), 5);
        QCOMPARE(rig->fromGateway.ofType(KM_CANOPEN_BOOTUP).size(), 1);
        QCOMPARE(rig->fromGateway.ofType(KM_CANOPEN_EMERGENCY).size(), 0);
    }

    // Frames on node 5's answer COB-ID while a segmented upload of its runs
    // (the node answers late, so that they come first). The node answers
    // each request with one frame: an answer the upload cannot take ends it
    // at once with the gateway's abort, the code and the reason; an abort
    // on the channel is the node's end of the transfer, whatever object it
    // names, and ends the read with the node's code (no abort of the
    // gateway's). A repeat of the node's answer before, and another node's
    // abort, end nothing: the upload reads right.
    void framesOnTheChannelDuringASegmentedRead_data()
    {
        QTest::addColumn<QStringList>("atInitiate");   // injected while the initiate waits
        QTest::addColumn<QStringList>("atSegment");    // and while the first segment request waits
        QTest::addColumn<QString>("error");            // the read's error, empty: it reads the value
        QTest::addColumn<QString>("abort");            // the gateway's abort frame, empty: none
        QTest::newRow("another node's abort, the initiate answer repeated")
            << QStringList{"t58688008100000000206"} << QStringList{"t5858410810001c000000", "t58688008100000000206"}
            << "" << "";
        QTest::newRow("an abort naming another object")
            << QStringList() << QStringList{"t58588000600001000405"} << "error code 05040001h" << "";
        QTest::newRow("a download answer to the upload")
            << QStringList{"t58586008100000000000"} << QStringList()
            << "error code 05040001h (the node answered the upload request with command 60h)"
            << "t60588008100001000405";
        QTest::newRow("the answer of another object")
            << QStringList{"t58584300100092010200"} << QStringList()
            << "error code 06040043h (the node's answer names object 1000h subindex 0h)" << "t60588008100043000406";
        QTest::newRow("a download answer to a segment request")
            << QStringList() << QStringList{"t58582000000000000000"}
            << "error code 05040001h (the node answered a segment request with command 20h)"
            << "t60588008100001000405";
    }

    void framesOnTheChannelDuringASegmentedRead()
    {
        QFETCH(QStringList, atInitiate);
        QFETCH(QStringList, atSegment);
        QFETCH(QString, error);
        QFETCH(QString, abort);
        QVERIFY(rig->sim.command("NODE SET 5 sdodelay=200"));
        // The frames go onto the bus the moment the gateway's request is
        // on it, inside the simulated gateway, ahead of the node's answer
        // however slowly this process runs.
        if (!atInitiate.isEmpty())
            QVERIFY(rig->sim.command("WHEN ^BUS\\sc\\d+\\st60584008100000000000 INJECT " + atInitiate.join(' ')));
        if (!atSegment.isEmpty())
            QVERIFY(rig->sim.command("WHEN ^BUS\\sc\\d+\\st60586000000000000000 INJECT " + atSegment.join(' ')));
        rig->sim.setCursor(rig->sim.mark());
        ZorMessage read(KM_INTERVIEW, KS_REQUEST, "SDOReadObject:5000:0:5,1008h,0h,visible_string");
        read.setOrigin("Node1");
        rig->send(read);
        QVERIFY(rig->sim.waitForLine("^BUS c\\d+ t60584008100000000000$").hasMatch());
        if (!atSegment.isEmpty())
            QVERIFY(rig->sim.waitForLine("^BUS c\\d+ t60586000000000000000$").hasMatch());
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [this] { return !rig->fromGateway.ofType(KM_INTERVIEW).isEmpty(); }, 8000));
        QVERIFY(rig->sim.command("NODE SET 5 sdodelay=0"));
        const ZorMessage answer = rig->fromGateway.ofType(KM_INTERVIEW).first();
        QCOMPARE(answer.msgState(), int(error.isEmpty() ? KS_ANSWER : KS_FAIL));
        QCOMPARE(answerPart(answer),
                 "5,1008h,0h,visible_string,"
                     + (error.isEmpty() ? QString::fromLatin1(rig->sim.nodeValue(5, 0x1008, 0)) : error));
        if (!abort.isEmpty())
            QVERIFY(rig->sim.waitForLine("^BUS c\\d+ " + abort + "$").hasMatch());
        QCOMPARE(rig->sentFrames().filter(QRegularExpression("^t6058(80)")), abort.isEmpty() ? QStringList() : QStringList{abort});
        // A scripted frame is not the simulated node's own: the node still
        // answers the request it holds (awaited here, so that it does not
        // trail into the next case), and is taken out of the upload.
        if (!error.isEmpty())
            QVERIFY(rig->sim.waitForLine("^BUS n5 t5858").hasMatch());
        QVERIFY(rig->sim.inject("t60588008100000000008"));
        // On the bus is not yet at the gateway: a read of another node,
        // answered after that answer, makes sure the gateway has had it
        // too, before the next case's request goes out.
        QCOMPARE(rig->interview("SDOReadObject:1000:0:1,1000h,0h,unsigned32").msgState(), int(KS_ANSWER));
    }

    // Every form in which a server may answer an upload, for every type the
    // gateway reads: each read gets the value, and the node, out of the
    // transfer, serves the next read at once.
    void uploadFormsOfEveryType_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("object");   // index and subindex of node 5, as "2000 0"
        QTest::addColumn<QString>("bytes");    // the value the node holds
        QTest::addColumn<QString>("answer");   // what the read answers after the address
        QTest::addColumn<QString>("command");  // the node's first answer: its command byte
        const struct
        {
            const char *type, *object, *bytes, *answer;
        } types[] = {
            {"unsigned8", "2000 0", "12", "unsigned8,18"},
            {"unsigned16", "2001 0", "34 12", "unsigned16,4660"},
            {"unsigned32", "2002 0", "78 56 34 12", "unsigned32,305419896"},
            {"integer32", "2005 0", "60 79 fe ff", "integer32,-100000"},
            {"visible_string", "2006 0", "50 75 6d 70", "visible_string,Pump"},
            {"octet_string", "2011 0", "01 02 80 fe 00 2c 3a 0a ff", "octet_string,010280fe002c3a0aff"},
            {"domain", "2f50 1", "de ad be ef", "domain,deadbeef"},
        };
        const struct
        {
            const char *form, *command;   // command for values of up to four bytes, then longer ones
            const char *longCommand;
        } forms[] = {
            {"expedited", "4[3-f]", nullptr},
            {"nosize", "42", nullptr},
            {"segmented", "41", "41"},
            {"unsized", "40", "40"},
            {"padded", "41", "41"},
        };
        for (const auto &type : types) {
            const bool isLong = QByteArray(type.bytes).count(' ') >= 4;
            for (const auto &form : forms) {
                if (isLong && !form.longCommand)
                    continue;   // no server answers more than four bytes expedited
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(type.type, form.form)))
                    << form.form << type.object << type.bytes << type.answer << form.command;
            }
        }
    }

    void uploadFormsOfEveryType()
    {
        QFETCH(QString, form);
        QFETCH(QString, object);
        QFETCH(QString, bytes);
        QFETCH(QString, answer);
        QFETCH(QString, command);
        const QStringList at = object.split(' ');
        const QString address = QStringLiteral("5,%1h,%2h").arg(at.at(0), at.at(1));
        QVERIFY(rig->sim.command(QStringLiteral("NODE PUT 5 %1 ").arg(object) + bytes));
        QVERIFY(rig->sim.command(QStringLiteral("NODE FORM 5 %1 ").arg(object) + form));
        rig->sim.setCursor(rig->sim.mark());
        const QString line = "SDOReadObject:3000:0:" + address + "," + answer.section(',', 0, 0);
        const ZorMessage read = rig->interview(line);
        QVERIFY(rig->sim.command(QStringLiteral("NODE FORM 5 %1 default").arg(object)));
        QCOMPARE(read.msgState(), int(KS_ANSWER));
        QCOMPARE(answerPart(read), address + "," + answer);
        const QString index = QStringLiteral("%1%2").arg(at.at(0).right(2), at.at(0).left(2));
        const QString sub = QStringLiteral("%1").arg(at.at(1).toInt(nullptr, 16), 2, 16, QLatin1Char('0'));
        QVERIFY(rig->sim.waitForLine("^BUS n5 t5858" + command + index + sub).hasMatch());
        QCOMPARE(rig->sentFrames().filter(QRegularExpression("^t60588")), QStringList());
        QCOMPARE(answerPart(rig->interview("SDOReadObject:3000:0:5,1000h,0h,unsigned32")),
                 QStringLiteral("5,1000h,0h,unsigned32,131474"));
    }

    // Answers a read cannot take, from the node's own SDO server: each ends
    // the read at once (not by its time-out) with the gateway's abort on
    // the bus and the code and the reason in the answer, and the node
    // serves the next read.
    void answersAReadCannotTake_data()
    {
        QTest::addColumn<QString>("line");      // read of node 5
        QTest::addColumn<QString>("form");      // of the object read ("" the node's own)
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("abort");     // the gateway's abort frame
        QTest::newRow("four bytes for unsigned16")
            << "5,2002h,0h,unsigned16" << "expedited"
            << "error code 06070010h (the node answered 4 bytes for unsigned16)" << "t60588002200010000706";
        QTest::newRow("one byte for unsigned32")
            << "5,2000h,0h,unsigned32" << ""
            << "error code 06070010h (the node answered 1 byte for unsigned32)" << "t60588000200010000706";
        QTest::newRow("segmented, two bytes announced for unsigned32")
            << "5,2001h,0h,unsigned32" << "segmented"
            << "error code 06070010h (the node announced 2 bytes for unsigned32)" << "t60588001200010000706";
        QTest::newRow("segmented without size, four bytes for unsigned16")
            << "5,2002h,0h,unsigned16" << "unsized"
            << "error code 06070012h (the node sent more than the 2 bytes of unsigned16)" << "t60588002200012000706";
        QTest::newRow("an unknown command specifier")
            << "5,2002h,0h,unsigned32" << "raw=e000200000000000"
            << "error code 05040001h (the node answered the upload request with command e0h)"
            << "t60588002200001000405";
        QTest::newRow("the answer of another object")
            << "5,2002h,0h,unsigned32" << "raw=4300100092010200"
            << "error code 06040043h (the node's answer names object 1000h subindex 0h)" << "t60588002200043000406";
    }

    void answersAReadCannotTake()
    {
        QFETCH(QString, line);
        QFETCH(QString, form);
        QFETCH(QString, error);
        QFETCH(QString, abort);
        const QString object = line.section(',', 1, 2).replace(QLatin1Char('h'), QString()).replace(',', ' ');
        if (!form.isEmpty())
            QVERIFY(rig->sim.command(QStringLiteral("NODE FORM 5 %1 %2").arg(object, form)));
        const ZorMessage read = rig->interview("SDOReadObject:1000:0:" + line);
        if (!form.isEmpty())
            QVERIFY(rig->sim.command(QStringLiteral("NODE FORM 5 %1 default").arg(object)));
        // Failed, not timed out: the node's answer ended it.
        QCOMPARE(read.msgState(), int(KS_FAIL));
        QCOMPARE(answerPart(read), line + "," + error);
        QVERIFY(rig->sim.waitForLine(QStringLiteral("^BUS c\\d+ %1$").arg(abort)).hasMatch());
        QCOMPARE(rig->sentFrames().filter(QRegularExpression("^t6058")).last(), abort);
        QCOMPARE(answerPart(rig->interview("SDOReadObject:3000:0:5,1000h,0h,unsigned32")),
                 QStringLiteral("5,1000h,0h,unsigned32,131474"));
        // The exchange the node answered with what it did not take waits out
        // its time-out at the CAN interface; later cases count what waits there.
        QTRY_COMPARE_WITH_TIMEOUT(rig->canInterface()->pendingInterviewCount(), 0, 5000);
    }

    // A read that ended by its time-out while the node was slow: the
    // node's late answer to it comes while the next read waits, and is no
    // answer of that read, which reads its own value.
    void lateAnswerEndsNothing()
    {
        rig->sim.setCursor(rig->sim.mark());
        QCOMPARE(rig->interview("SDOReadObject:50:0:48,1000h,0h,unsigned32").msgState(), int(KS_TIMEOUT));
        const ZorMessage read = rig->interview("SDOReadObject:3000:0:48,2001h,0h,unsigned16");
        QCOMPARE(answerPart(read), QStringLiteral("48,2001h,0h,unsigned16,4660"));
        QVERIFY(rig->sim.waitForLine("^BUS n48 t5b084200100092010200$").hasMatch());
        QCOMPARE(rig->sentFrames().filter(QRegularExpression("^t63088")), QStringList());
    }

    // A node inside a transfer (another client's upload, left half way)
    // refuses the gateway's request with abort 05040001h naming that
    // transfer's object, and leaves it: the line ends at once with the
    // node's code, and the node serves the next one.
    void refusalNamingAnotherObjectEndsTheLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("result");
        QTest::newRow("read") << "SDOReadObject:3000:0:5,2001h,0h,unsigned16" << "t60584001200000000000"
                              << "5,2001h,0h,unsigned16,error code 05040001h";
        QTest::newRow("write") << "SDOWriteObject:3000:0:5,2001h,0h,unsigned16,4660" << "t60582b01200034120000"
                               << "5,2001h,0h,error code 05040001h";
    }

    void refusalNamingAnotherObjectEndsTheLine()
    {
        QFETCH(QString, line);
        QFETCH(QString, frame);
        rig->sim.setCursor(rig->sim.mark());
        QVERIFY(rig->sim.inject("t60584008100000000000"));
        QVERIFY(rig->sim.waitForLine("^BUS n5 t5858410810001c000000$").hasMatch());
        // The other client's answer came well before the gateway's request
        // (a read of node 1 after it has been answered): it is no answer of
        // that request.
        QCOMPARE(rig->interview("SDOReadObject:3000:0:1,1001h,0h,unsigned8").msgState(), int(KS_ANSWER));
        rig->markBus();
        const ZorMessage answer = rig->interview(line);
        QCOMPARE(answer.msgState(), int(KS_FAIL));
        QTEST(answerPart(answer), "result");
        QCOMPARE(rig->sentFrames(), QStringList({frame}));
        QCOMPARE(answerPart(rig->interview("SDOReadObject:3000:0:5,2001h,0h,unsigned16")),
                 QStringLiteral("5,2001h,0h,unsigned16,4660"));
    }

    void emergencies_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("text");
        QTest::newRow("full") << "t08581081110102030405" << "5,33040,17,01 02 03 04 05";
        QTest::newRow("five bytes") << "t08551081110102" << "5,33040,17,01 02";
        QTest::newRow("three bytes") << "t0853108111" << "5,33040,17,";
        QTest::newRow("node 127") << "t0ff800ff010000000000" << "127,65280,1,00 00 00 00 00";
    }

    void emergencies()
    {
        QFETCH(QString, frame);
        QFETCH(QString, text);
        QVERIFY(rig->sim.inject(frame));
        const ZorMessage emcy = rig->waitFor(KM_CANOPEN_EMERGENCY);
        QCOMPARE(emcy.msgType(), int(KM_CANOPEN_EMERGENCY));
        QCOMPARE(emcy.data().toString(), text);
    }

    void emergencyFromNodeCommand()
    {
        QVERIFY(rig->sim.command("NODE EMCY 5 10 81 11 01 02 03 04 05"));
        QCOMPARE(rig->waitFor(KM_CANOPEN_EMERGENCY).data().toString(), QStringLiteral("5,33040,17,01 02 03 04 05"));
    }

    void framesGoUpOnlyWhenForwarded()
    {
        QVERIFY(rig->sim.inject("t1232aabb"));
        QTest::qWait(150);
        QCOMPARE(rig->fromGateway.ofType(KM_CAN_FRAME).size(), 0);
        rig->gateway()->setProperty("ForwardCanFrames", "1", false);
        QVERIFY(rig->sim.inject("t1232ccdd"));
        // Forwarding passes on every frame: a node's late answer to an
        // earlier case may come up too, so the injected frame is looked for.
        const auto injected = [this] {
            for (const ZorMessage &frame : rig->fromGateway.ofType(KM_CAN_FRAME))
                if (frame.toString().startsWith(QLatin1String("KM_CAN_FRAME:KS_INFO:123h,")))
                    return frame;
            return ZorMessage();
        };
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [&] { return injected().msgType() == KM_CAN_FRAME; }, 5000));
        rig->gateway()->setProperty("ForwardCanFrames", "0", false);
        const ZorMessage frame = injected();
        // With the gateway's time stamp as the fourth field.
        QVERIFY2(QRegularExpression("^KM_CAN_FRAME:KS_INFO:123h,2,cc dd,\\d+$").match(frame.toString()).hasMatch(),
                 qPrintable(frame.toString()));
    }

    void requestBaseFollowsItsProperty()
    {
        rig->gateway()->setProperty("BaseIdReceiveSDO", "0x640", false);
        rig->interview("SDOReadObject:100:0:1,1000h,0h,unsigned32");
        rig->gateway()->setProperty("BaseIdReceiveSDO", "0x600", false);
        QCOMPARE(rig->sentFrames(), QStringList({"t64184000100000000000"}));
    }

    // A requester's cancel ends its line at the gateway and, passed on with
    // the requester's origin, the exchange still waiting at the CAN interface.
    void cancelReachesTheExchangeAtTheCanInterface()
    {
        ZorMessage read(KM_INTERVIEW, KS_REQUEST, "SDOReadObject:20000:0:6,1000h,0h,unsigned32");
        read.setOrigin("Node1");
        rig->send(read);
        QTRY_COMPARE(rig->canInterface()->pendingInterviewCount(), 1);
        ZorMessage cancel(KM_CANCEL_INTERVIEWS, KS_REQUEST);
        cancel.setOrigin("Node1");
        rig->send(cancel);
        QTRY_VERIFY(!rig->fromGateway.ofType(KM_INTERVIEW).isEmpty());
        QCOMPARE(rig->fromGateway.ofType(KM_INTERVIEW).first().msgState(), int(KS_CANCEL));
        QTRY_COMPARE(rig->canInterface()->pendingInterviewCount(), 0);
        // The gateway serves the next line at once.
        QCOMPARE(rig->interview("SDOReadObject:1000:0:1,1001h,0h,unsigned8").msgState(), int(KS_ANSWER));
    }

    // A peer's interview at the CAN interface (handed on by the remote
    // control as read from its text, with an id the peer chose) that names
    // the id of the gateway's exchange under way: the interface answers it
    // to all its masters, and the gateway does not take that answer for
    // its exchange's. Its read of a silent node ends as it does alone.
    void aPeersAnswerNamingTheExchangesIdIsNotTaken()
    {
        const QString line = QStringLiteral("SDOReadObject:1500:0:6,1000h,0h,unsigned32");
        const ZorMessage alone = rig->interview(line, 10000);
        QVERIFY(alone.msgType() == KM_INTERVIEW);
        rig->fromGateway.clear();
        rig->toCanInterface.clear();
        // Everything the gateway sends goes through the host thread, where
        // the test sees it.
        rig->gateway()->holdExpressDown();
        const auto released = qScopeGuard([this] { rig->gateway()->releaseExpressDown(); });
        GatewayRecorder fromCan;
        connect(rig->canInterface(), &ZorModule::slaveOut, &fromCan, &GatewayRecorder::record, Qt::DirectConnection);
        rig->send(ZorMessage(KM_INTERVIEW, KS_REQUEST, line));
        QTRY_VERIFY(!rig->toCanInterface.ofType(KM_INTERVIEW).isEmpty());
        const ZorMessage exchange = rig->toCanInterface.ofType(KM_INTERVIEW).first();
        ZorMessage peer(QStringLiteral("%1:peer:CAN1:KM_INTERVIEW:KS_REQUEST:SDOReadObject:1000:0:1,1000h,0h,unsigned32")
                            .arg(exchange.msgId()),
                        3);
        peer.setFromNetwork(true);
        QMetaObject::invokeMethod(rig->canInterface(), "slaveIn", Qt::QueuedConnection, Q_ARG(ZorMessage, peer));
        const auto peerAnswered = [&fromCan, &peer] {
            for (const ZorMessage &m : fromCan.ofType(KM_INTERVIEW))
                if (m.isSameMessage(peer) && !m.isRequest() && m.msgState() != KS_WAITING)
                    return true;
            return false;
        };
        QTRY_VERIFY(peerAnswered());
        ZorMessage answer;
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [&answer, this] {
            for (const ZorMessage &m : rig->fromGateway.ofType(KM_INTERVIEW)) {
                if (!m.isRequest() && m.msgState() != KS_WAITING) {
                    answer = m;
                    return true;
                }
            }
            return false;
        }, 10000));
        QCOMPARE(answer.msgState(), alone.msgState());
        QCOMPARE(answerPart(answer), answerPart(alone));
    }

    // A write that awaits no answer ("noresponse") still ends with the
    // node's acknowledgement or abort, long before its time-out; only a node
    // that stays silent lets the time-out end it.
    void writeAwaitingNoAnswerEndsWithTheNodes_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("timeoutMs");
        QTest::newRow("acknowledged") << "47,2000h,0h,unsigned8,5" << 60000;
        QTest::newRow("no such object") << "47,5fffh,0h,unsigned8,1" << 60000;
        QTest::newRow("silent node") << "6,2000h,0h,unsigned8,1" << 300;
    }

    void writeAwaitingNoAnswerEndsWithTheNodes()
    {
        QFETCH(QString, request);
        QFETCH(int, timeoutMs);
        const QString line = QStringLiteral("SDOWriteObject:%1:0:%2:noresponse").arg(timeoutMs).arg(request);
        const ZorMessage answer = rig->interview(line, 10000);
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QCOMPARE(resultOf(answer), line);
        QCOMPARE(rig->sentFrames().size(), 1);
    }

    // A requester cancels what it has under way and sends its next line at
    // once (a drive's stop): the cancel reaches the exchange that was under
    // way, never the new line's own, which goes out once and is answered.
    void cancelLeavesTheNextLineAlone()
    {
        ZorMessage read(KM_INTERVIEW, KS_REQUEST, "SDOReadObject:5000:0:48,1000h,0h,unsigned32");
        read.setOrigin("Node1");
        ZorMessage cancel(KM_CANCEL_INTERVIEWS, KS_REQUEST);
        cancel.setOrigin("Node1");
        ZorMessage write(KM_INTERVIEW, KS_REQUEST, "SDOWriteObject:1000:0:48,2001h,0h,unsigned16,4660");
        write.setOrigin("Node1");
        rig->send(read);
        QTRY_COMPARE(rig->sentFrames().size(), 1);
        rig->send(cancel);
        rig->send(write);
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [&] { return rig->fromGateway.ofType(KM_INTERVIEW).size() == 2; },
                                      10000));
        const QList<ZorMessage> answers = rig->fromGateway.ofType(KM_INTERVIEW);
        QCOMPARE(answers.at(0).msgState(), int(KS_CANCEL));
        QCOMPARE(answers.at(1).msgState(), int(KS_ANSWER));
        QCOMPARE(rig->sentFrames(), QStringList({"t63084000100000000000", "t63082b01200034120000"}));
    }

    // A drive's stop interview after its stop cancel (both marked by the
    // drive module) takes its node's SDO channel whoever holds it: a stop
    // never waits for another transfer. After any other cancel (a list's
    // time-out, a module's stop, a peer's or a script's cancel whatever its
    // data says), or an unmarked interview after a marked cancel, the next
    // interview waits as ever and breaks into nobody's transfer.
    void lineAfterCancelSeizesTheNodesChannel_data()
    {
        QTest::addColumn<bool>("markedCancel");
        QTest::addColumn<QString>("cancelData");
        QTest::addColumn<bool>("markedInterview");
        QTest::addColumn<bool>("seizes");
        QTest::newRow("a drive's stop") << true << QString() << true << true;
        QTest::newRow("a sender's cancel with the data stop") << false << QString("stop") << true << false;
        QTest::newRow("an unmarked interview after a stop's cancel") << true << QString() << false << false;
        QTest::newRow("any other cancel") << false << QString() << false << false;
    }
    void lineAfterCancelSeizesTheNodesChannel()
    {
        QFETCH(bool, markedCancel);
        QFETCH(QString, cancelData);
        QFETCH(bool, markedInterview);
        QFETCH(bool, seizes);
        std::shared_ptr<ZorSdoChannels> channels = ZorSdoChannels::forBus(rig->canInterface());
        const ZorSdoChannels::Token other = ZorSdoChannels::newToken();
        // The gateway gives the channel of the last row's line back just
        // after that line's answer went out.
        QTRY_VERIFY(channels->acquire(47, other, 60000));
        // An ordinary line waits for the channel its time-out, and is
        // answered failed with why, never sent.
        const QString busy = QStringLiteral("47,2000h,0h,error - node 47's channel is busy: another transfer holds it");
        const ZorMessage waited = rig->interview("SDOWriteObject:300:0:47,2000h,0h,unsigned8,1");
        QCOMPARE(waited.msgState(), int(KS_FAIL));
        QVERIFY2(waited.data().toString().endsWith(":" + busy), qPrintable(waited.toString()));
        QCOMPARE(rig->sentFrames(), QStringList());
        ZorMessage cancel(KM_CANCEL_INTERVIEWS, KS_REQUEST, cancelData);
        cancel.setOrigin("Node1");
        cancel.setDriveStop(markedCancel);
        rig->send(cancel);
        const ZorMessage answer = rig->interview(
            QStringLiteral("SDOWriteObject:%1:0:47,2000h,0h,unsigned8,2").arg(seizes ? 1000 : 300), 5000,
            markedInterview);
        channels->release(47, other);
        if (seizes) {
            QCOMPARE(answer.msgState(), int(KS_ANSWER));
            QCOMPARE(rig->sentFrames(), QStringList({"t62f82f00200002000000"}));
        } else {
            QCOMPARE(answer.msgState(), int(KS_FAIL));
            QVERIFY2(answer.data().toString().endsWith(":" + busy), qPrintable(answer.toString()));
            QCOMPARE(rig->sentFrames(), QStringList());
        }
    }

    // Another master's transfers on node 5's channel, answered by the node
    // right after a drive stop's read went out (the node answers slowly, so
    // that they come first): answers and aborts that name another object
    // are that master's, not the read's. The stop's read neither ends by
    // them nor aborts anything: it reads its own value. An ordinary line
    // keeps the strict rule (framesOnTheChannelDuringASegmentedRead).
    void aDriveStopTakesOnlyItsOwnObjectsAnswer_data()
    {
        QTest::addColumn<QString>("frames");
        QTest::newRow("a download answer naming 6040h") << "t58586040600000000000";
        QTest::newRow("an upload answer naming 6041h") << "t5858" "4b41600037020000";
        QTest::newRow("an abort naming 60ffh") << "t5858" "80ff600000000206";
        QTest::newRow("all three") << "t58586040600000000000 t5858" "4b41600037020000 t5858" "80ff600000000206";
    }
    void aDriveStopTakesOnlyItsOwnObjectsAnswer()
    {
        QFETCH(QString, frames);
        QVERIFY(rig->sim.command("NODE SET 5 sdodelay=200"));
        QVERIFY(rig->sim.command("WHEN ^BUS\\sc\\d+\\st60584000100000000000 INJECT " + frames));
        const int before = rig->sentFrames().size();
        rig->send(GatewayRig::driveStopCancel());
        const ZorMessage read = rig->interview("SDOReadObject:2000:0:5,1000h,0h,unsigned32", 5000, true);
        QVERIFY(rig->sim.command("NODE SET 5 sdodelay=0"));
        QCOMPARE(read.msgState(), int(KS_ANSWER));
        QCOMPARE(answerPart(read), QStringLiteral("5,1000h,0h,unsigned32,131474"));
        QCOMPARE(rig->sentFrames().mid(before).filter(QRegularExpression("^t6058")),
                 QStringList({"t60584000100000000000"}));
    }

    // A requester's own segmented write that its stop cancels, or that
    // ends by its time-out, leaves the node inside the transfer, where a
    // node takes nothing but the next segment: the gateway aborts it on the
    // bus before its next exchange to the node, so that the stop's write is
    // served. Nothing of the transfer follows the abort; the node keeps its
    // old value.
    void ownTransferLeftHalfWayIsAborted_data()
    {
        QTest::addColumn<int>("node");
        QTest::addColumn<bool>("stop");
        QTest::newRow("cancelled by its stop") << 2 << true;
        QTest::newRow("ended by its time-out") << 48 << false;
    }
    void ownTransferLeftHalfWayIsAborted()
    {
        QFETCH(int, node);
        QFETCH(bool, stop);
        const QByteArray old = rig->sim.nodeValue(node, 0x2006, 0);
        QString text;
        for (int i = 0; i < 3000; ++i)
            text += QChar('a' + i % 26);
        ZorMessage write(KM_INTERVIEW, KS_REQUEST,
                         QStringLiteral("SDOWriteObject:%1:0:%2,2006h,0h,visible_string,").arg(stop ? 20000 : 2500).arg(node)
                             + text);
        write.setOrigin("Node1");
        rig->send(write);
        const QString tx = QStringLiteral("t%1").arg(0x600 + node, 3, 16, QLatin1Char('0'));
        const auto segments = [&](const QStringList &frames) {
            return frames.filter(QRegularExpression("^" + tx + "8[01]0")).size();
        };
        if (stop) {
            QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [&] { return segments(rig->sentFrames()) >= 30; }, 10000));
            rig->send(GatewayRig::driveStopCancel());
        }
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [&] { return !rig->fromGateway.ofType(KM_INTERVIEW).isEmpty(); },
                                      10000));
        QCOMPARE(rig->fromGateway.ofType(KM_INTERVIEW).first().msgState(), int(stop ? KS_CANCEL : KS_TIMEOUT));
        const ZorMessage next = rig->interview(QStringLiteral("SDOWriteObject:1000:0:%1,1017h,0h,unsigned16,0").arg(node));
        QCOMPARE(next.msgState(), int(KS_ANSWER));

        const QStringList frames = rig->sentFrames().filter(QRegularExpression("^" + tx));
        const int abort = frames.indexOf(QRegularExpression("^" + tx + "880062000[0-9a-f]{8}$"));
        const int initiate = frames.indexOf(tx + "82b17100000000000");
        QVERIFY2(abort > 0 && initiate > abort, qPrintable(frames.mid(qMax(0, frames.size() - 6)).join(' ')));
        QCOMPARE(segments(frames.mid(abort)), 0);
        QVERIFY(segments(frames) > 0);
        QCOMPARE(rig->sim.nodeValue(node, 0x2006, 0), old);
    }

    // A drive stop seizes node 2's channel while another requester (an
    // object editor, say) writes a long string there: that write is aborted
    // on the bus ahead of the stop's own frame and answered failed, the node
    // keeps its old value, and the node's channel serves the next transfer
    // as ever.
    void stopsSeizeAbortsAnotherRequestersTransfer()
    {
        GatewayRecorder editor;
        ZorModCanOpenGateway *second = rig->addRequester("Editor", &editor);
        QVERIFY(second);
        auto *requesterB = qobject_cast<ZorModule *>(second->parent());
        QVERIFY(requesterB);
        const QByteArray old = rig->sim.nodeValue(2, 0x2006, 0);
        QString text;
        for (int i = 0; i < 3000; ++i)
            text += QChar('a' + i % 26);
        ZorMessage write(KM_INTERVIEW, KS_REQUEST, "SDOWriteObject:5000:0:2,2006h,0h,visible_string," + text);
        write.setOrigin("Editor");
        rig->send(write, requesterB);
        const auto segments = [](const QStringList &frames) {
            return frames.filter(QRegularExpression("^t6028[01]0")).size();
        };
        QVERIFY(GatewayRig::waitUntil(editor, [&] { return segments(rig->sentFrames()) >= 60; }, 10000));
        QVERIFY(editor.ofType(KM_INTERVIEW).isEmpty());

        rig->send(GatewayRig::driveStopCancel());
        QCOMPARE(rig->interview("SDOWriteObject:1000:0:2,1017h,0h,unsigned16,0", 5000, true).msgState(),
                 int(KS_ANSWER));
        QVERIFY(GatewayRig::waitUntil(editor, [&] { return !editor.ofType(KM_INTERVIEW).isEmpty(); }, 10000));
        const ZorMessage answer = editor.ofType(KM_INTERVIEW).first();
        QCOMPARE(answer.msgState(), int(KS_FAIL));
        QCOMPARE(answerPart(answer),
                 QStringLiteral("2,2006h,0h,error - a drive stop interrupted the transfer (error code 08000021h)"));

        // On the bus: the abort of 2006h (code 08000021h) before the stop's
        // write, and no segment after it.
        const QStringList frames = rig->sentFrames();
        const int abort = frames.indexOf("t60288006200021000008");
        const int stop = frames.indexOf("t60282b17100000000000");
        QVERIFY2(abort >= 0 && stop > abort, qPrintable(frames.mid(frames.size() - 6).join(' ')));
        QCOMPARE(segments(frames.mid(abort)), 0);
        QVERIFY(segments(frames) < 3000 / 7);
        QCOMPARE(rig->sim.nodeValue(2, 0x2006, 0), old);

        // The editor's next write runs whole.
        editor.clear();
        QCOMPARE(rig->interviewFrom(requesterB, editor, "SDOWriteObject:5000:0:2,2006h,0h,visible_string," + text)
                     .msgState(),
                 int(KS_ANSWER));
        QCOMPARE(rig->sim.nodeValue(2, 0x2006, 0), text.toLatin1());
    }

    // The window's stop (Esc, F12, the program's end) reaches what every
    // requester handed any gateway: a segmented write under way is aborted
    // on the bus with 08000021h and nothing more of it goes out, the
    // interview queued behind it and another requester's interview waiting
    // out a Wait line are answered cancelled at once, and the gateways
    // serve what comes after the stop as ever.
    void theWindowsStopReachesEveryRequester()
    {
        GatewayRecorder script;
        ZorModCanOpenGateway *second = rig->addRequester("Script", &script);
        QVERIFY(second);
        auto *scriptModule = qobject_cast<ZorModule *>(second->parent());
        const QByteArray old = rig->sim.nodeValue(2, 0x2006, 0);
        QString text;
        for (int i = 0; i < 3000; ++i)
            text += QChar('a' + i % 26);
        const auto fromRequester = [](const QString &origin, const QString &lines) {
            ZorMessage interview(KM_INTERVIEW, KS_REQUEST, lines);
            interview.setOrigin(origin);
            return interview;
        };
        rig->send(fromRequester("Node1", "SDOWriteObject:20000:0:2,2006h,0h,visible_string," + text));
        rig->send(fromRequester("Node1", "SDOWriteObject:1000:0:2,2000h,0h,unsigned8,7"));
        rig->send(fromRequester("Script", "Wait:20000:0\nSDOWriteObject:1000:0:1,2000h,0h,unsigned8,7"), scriptModule);
        const auto segments = [](const QStringList &frames) {
            return frames.filter(QRegularExpression("^t6028[01]0")).size();
        };
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [&] { return segments(rig->sentFrames()) >= 30; }, 10000));

        ZorModCanOpenGateway::cancelEverywhere();
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [&] {
            return rig->fromGateway.ofType(KM_INTERVIEW).size() == 2 && script.ofType(KM_INTERVIEW).size() == 1;
        }, 5000));
        for (const ZorMessage &answer : rig->fromGateway.ofType(KM_INTERVIEW) + script.ofType(KM_INTERVIEW))
            QCOMPARE(answer.msgState(), int(KS_CANCEL));
        const QStringList frames = rig->sentFrames();
        const int abort = frames.indexOf("t60288006200021000008");
        QVERIFY2(abort > 0, qPrintable(frames.mid(qMax(0, frames.size() - 6)).join(' ')));
        QCOMPARE(segments(frames.mid(abort)), 0);
        QCOMPARE(frames.filter(QRegularExpression("^t60[12]82f002000")), QStringList());
        QCOMPARE(rig->sim.nodeValue(2, 0x2006, 0), old);

        script.clear();
        QCOMPARE(rig->interview("SDOWriteObject:1000:0:2,2000h,0h,unsigned8,7").msgState(), int(KS_ANSWER));
        QCOMPARE(rig->interviewFrom(scriptModule, script, "SDOReadObject:1000:0:1,2000h,0h,unsigned8").msgState(),
                 int(KS_ANSWER));
    }

    // A drive's stop that runs when the window's stop comes (a second
    // Esc, the program's end right after a stop) goes on whole: it is the
    // interview its requester sent after its stop's cancel.
    void theWindowsStopLeavesADrivesStopToGoOn()
    {
        ZorMessage stop(KM_INTERVIEW, KS_REQUEST,
                        "SDOWriteObject:1000:0:2,2000h,0h,unsigned8,1\nWait:300:0\nSDOWriteObject:1000:0:2,2000h,0h,"
                        "unsigned8,2");
        stop.setOrigin("Node1");
        stop.setDriveStop(true);
        rig->send(GatewayRig::driveStopCancel());
        rig->send(stop);
        QTRY_VERIFY(rig->sentFrames().contains("t60282f00200001000000"));
        ZorModCanOpenGateway::cancelEverywhere();
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [&] { return !rig->fromGateway.ofType(KM_INTERVIEW).isEmpty(); },
                                      5000));
        QCOMPARE(rig->fromGateway.ofType(KM_INTERVIEW).first().msgState(), int(KS_ANSWER));
        QVERIFY(rig->sentFrames().contains("t60282f00200002000000"));
    }

    // The window's stop reaches what arrived at the gateway before it and
    // nothing that arrives after it, whatever message ids the requester
    // gave the two: the program's own (the later one made before the stop,
    // on its way meanwhile), or a remote peer's, counted from 1 or from
    // 900001.
    void theWindowsStopReachesWhatArrivedBeforeIt_data()
    {
        QTest::addColumn<int>("firstId");   // 0: the program's own
        QTest::newRow("the program's, both made before the stop") << 0;
        QTest::newRow("a peer's, from 1") << 1;
        QTest::newRow("a peer's, from 900001") << 900001;
    }
    void theWindowsStopReachesWhatArrivedBeforeIt()
    {
        QFETCH(int, firstId);
        const auto fromNode1 = [](int id, const QString &lines) {
            if (!id) {
                ZorMessage interview(KM_INTERVIEW, KS_REQUEST, lines);
                interview.setOrigin("Node1");
                return interview;
            }
            return ZorMessage(QStringLiteral("%1:Node1::KM_INTERVIEW:KS_REQUEST:%2").arg(id).arg(lines), 3);
        };
        const ZorMessage before = fromNode1(firstId, "Wait:20000:0\nSDOWriteObject:1000:0:2,2000h,0h,unsigned8,9");
        const ZorMessage after = fromNode1(firstId ? firstId + 1 : 0, "SDOWriteObject:1000:0:2,2000h,0h,unsigned8,5");
        rig->send(before);
        ZorModCanOpenGateway::cancelEverywhere();
        QCoreApplication::processEvents();
        rig->send(after);
        QVERIFY(GatewayRig::waitUntil(rig->fromGateway, [&] { return rig->fromGateway.ofType(KM_INTERVIEW).size() == 2; },
                                      5000));
        for (const ZorMessage &answer : rig->fromGateway.ofType(KM_INTERVIEW)) {
            const bool wasBefore = answer.data().toString().startsWith(QLatin1String("Wait:"));
            QCOMPARE(answer.msgState(), int(wasBefore ? KS_CANCEL : KS_ANSWER));
        }
        QCOMPARE(rig->sentFrames().filter(QRegularExpression("^t60282f002000")), QStringList{"t60282f00200005000000"});
    }

    // Two requesters, each with its own gateway, on one CAN interface: the
    // answers of both nodes reach both gateways, but each reads only the
    // answers to its own exchanges. Two segmented uploads at once would
    // otherwise take each other's segments.
    void gatewaysOnOneInterfaceKeepTheirAnswersApart()
    {
        const QString long2 = QStringLiteral("node two says hello across several segments");
        QCOMPARE(rig->interview("SDOWriteObject:1000:0:2,2006h,0h,visible_string," + long2).msgState(), int(KS_ANSWER));
        GatewayRecorder other;
        ZorModCanOpenGateway *second = rig->addRequester("Node2", &other);
        QVERIFY(second);
        auto *requesterB = qobject_cast<ZorModule *>(second->parent());
        QVERIFY(requesterB);
        const QString long1 = QString::fromLatin1(rig->sim.nodeValue(1, 0x1008, 0));
        for (int round = 0; round < 3; ++round) {
            rig->fromGateway.clear();
            other.clear();
            ZorMessage a(KM_INTERVIEW, KS_REQUEST, "SDOReadObject:1000:0:1,1008h,0h,visible_string");
            a.setOrigin("Node1");
            ZorMessage b(KM_INTERVIEW, KS_REQUEST, "SDOReadObject:1000:0:2,2006h,0h,visible_string");
            b.setOrigin("Node2");
            rig->send(a);
            rig->send(b, requesterB);
            QTRY_VERIFY(!rig->fromGateway.ofType(KM_INTERVIEW).isEmpty() && !other.ofType(KM_INTERVIEW).isEmpty());
            QCOMPARE(answerPart(rig->fromGateway.ofType(KM_INTERVIEW).first()), "1,1008h,0h,visible_string," + long1);
            QCOMPARE(answerPart(other.ofType(KM_INTERVIEW).first()), "2,2006h,0h,visible_string," + long2);
        }
    }
};

ZOR_TEST(TestCanOpenGateway)
#include "tst_canopengateway.moc"
