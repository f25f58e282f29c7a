// The node module on the wire: node module -> CANopen gateway -> CAN
// interface -> simulated gateway -> a node of the independent CANopen stack.
// Start and stop, the automatic node id, object lists with their interview
// lines, results and status texts, store and reset, the access key. The
// time budget and the queue limit run against a gateway double that never
// answers an interview.
#include <QDomDocument>
#include "buslogtesting.h"
#include "noderig.h"
#include "zorbabelfish.h"
#include "zormodnode.h"
#include "zormodstates.h"
#include "zortest.h"

#include <QtTest>
#include <atomic>
#include <memory>

namespace {

// A gateway that opens communication (or not) and never answers an interview.
struct SilentGatewayState : Macho::Link<SilentGatewayState, ZorModStates::Top>
{
    MACHO_STATE(SilentGatewayState)
    void cycle() override;
};

class SilentGateway : public ZorModule
{
public:
    explicit SilentGateway(bool opens)
        : opens(opens)
    {
        setIdentity(QStringLiteral("Stub"), QStringLiteral("stub"), QString());
    }
    ~SilentGateway() override { stop(); }
    Macho::StateRef rootStateRef() const override { return SilentGatewayState::makeStateRef(); }
    bool bypassInputFilter() const override { return true; }
    int statusPeriod() const override { return 0; }
    const bool opens;
};

void SilentGatewayState::cycle()
{
    ZorMessage message;
    while (module()->getMessage(ZorModule::FromMaster, message)) {
        if (message.msgType() == KM_COMM_OPEN && message.isRequest()
            && static_cast<SilentGateway *>(module())->opens) {
            message.setMsgState(KS_ANSWER);
            sendToMaster(message, false);
        }
    }
    while (module()->getMessage(ZorModule::FromSlaves, message)) {
    }
}

ZorModNode *newNode()
{
    auto *node = new ZorModNode;
    node->setTiming(ZorModNode::ResultHold, 300);
    return node;
}

ZorMessage objectList(int type, const QString &list)
{
    return ZorMessage(type, KS_REQUEST, list);
}

QList<int> statusesOf(const NodeRig &rig)
{
    QList<int> list;
    for (const ZorMessage &m : rig.fromModule.ofType(KM_STATUS)) {
        if (m.origin() == QLatin1String("Node1"))
            list << m.data().toInt();
    }
    return list;
}

QString storedProperty(NodeRig &rig, const QString &key)
{
    return rig.module()->property(key);
}

void deleteModule(ZorModule *m)
{
    m->stop();
    delete m;
}

} // namespace

using namespace BusLogTesting;

class TestNode : public QObject
{
    Q_OBJECT
private slots:
    void startAndStop()
    {
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "5", "--quiet"}, newNode(), "nodeconfig", "<NodeId>5</NodeId>"),
                 qPrintable(rig.sim.errorString()));
        QVERIFY(rig.waitForStatus(0, "Idle"));

        const ZorMessage start(KM_START, KS_REQUEST);
        QCOMPARE(rig.request(start).msgState(), int(KS_ANSWER));
        QCOMPARE(rig.status(), 1);
        QCOMPARE(rig.infoTexts(), QStringList({"Idle", "Start communication", "Started"}));
        QCOMPARE(statusesOf(rig).mid(0, 3), QList<int>({0, 1000, 1}));

        // Started already: answered at once, communication not opened again.
        QCOMPARE(rig.request(ZorMessage(KM_DRIVE_START, KS_REQUEST)).msgState(), int(KS_ANSWER));
        QCOMPARE(rig.sentDown(KM_COMM_OPEN).size(), 1);

        // A message passed down in text form 1 leaves with the node's label.
        rig.send(ZorMessage(KM_MASTER_OUT, KS_REQUEST, QStringLiteral(":KM_WHOAMI:KS_REQUEST")));
        QVERIFY(rig.waitUntil([&] { return !rig.toSlaves.ofType(KM_WHOAMI).isEmpty(); }));
        QCOMPARE(rig.toSlaves.ofType(KM_WHOAMI).first().origin(), QStringLiteral("Node1"));

        QCOMPARE(rig.request(ZorMessage(KM_STOP, KS_REQUEST)).msgState(), int(KS_ANSWER));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        QCOMPARE(rig.sentDown(KM_CANCEL_INTERVIEWS).size(), 1);
        // Stopped already: answered, nothing cancelled.
        QCOMPARE(rig.request(ZorMessage(KM_DRIVE_STOP, KS_REQUEST)).msgState(), int(KS_ANSWER));
        QCOMPARE(rig.sentDown(KM_CANCEL_INTERVIEWS).size(), 1);

        // Stop, then start: through communication init again.
        QCOMPARE(rig.request(ZorMessage(KM_START, KS_REQUEST)).msgState(), int(KS_ANSWER));
        QCOMPARE(rig.sentDown(KM_COMM_OPEN).size(), 2);
        QCOMPARE(rig.infoText(), QStringLiteral("Started"));
    }

    void automaticNodeId_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("interviews");
        QTest::addColumn<QString>("nodeId");
        QTest::newRow("nodeconfig scans") << "nodeconfig" << "ScanIds:5000:0\n" << "5";
        QTest::newRow("uipanel does not") << "uipanel" << "" << "0";
    }

    void automaticNodeId()
    {
        QFETCH(QString, type);
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "5", "--quiet"}, newNode(), type, "<NodeId>0</NodeId>"),
                 qPrintable(rig.sim.errorString()));
        QCOMPARE(rig.request(ZorMessage(KM_START, KS_REQUEST)).msgState(), int(KS_ANSWER));
        QCOMPARE(rig.status(), 1);
        QTEST(rig.sentDown(KM_INTERVIEW).join(QString()), "interviews");
        QTEST(storedProperty(rig, "NodeId"), "nodeId");
        if (type == QLatin1String("nodeconfig")) {
            QVERIFY(rig.infoTexts().contains("Getting Node ID"));
            QVERIFY(statusesOf(rig).contains(1105));
            QVERIFY(rig.infoTexts().contains("Setting Node ID = 5"));
            QVERIFY(rig.waitUntil([&] { return rig.model.storedProperty("Node1", "NodeId") == "5"; }));
            // The node found is the one served: a read reaches node 5.
            const ZorMessage read = rig.request(objectList(KM_OBJLIST_READ, "r,1000h,0h,unsigned32"));
            QCOMPARE(read.data().toString(), QStringLiteral("r,1000h,0h,unsigned32,131474\n"));
        }
    }

    void automaticNodeIdWithoutNode()
    {
        NodeRig rig;
        ZorModNode *node = newNode();
        node->setTiming(ZorModNode::AutoIdTimeout, 1000);
        QVERIFY2(rig.start({"--quiet"}, node, "nodeconfig"), qPrintable(rig.sim.errorString()));
        QCOMPARE(rig.request(ZorMessage(KM_START, KS_REQUEST)).msgState(), int(KS_FAIL));
        QVERIFY(rig.waitForStatus(2000, "Error: Failed to Get Node ID"));
        QCOMPARE(rig.sentDown(KM_INTERVIEW), QStringList({"ScanIds:1000:0\n"}));
        QCOMPARE(storedProperty(rig, "NodeId"), QStringLiteral("0"));
        // A start in the error state is answered and changes nothing.
        QCOMPARE(rig.request(ZorMessage(KM_START, KS_REQUEST)).msgState(), int(KS_ANSWER));
        QCOMPARE(rig.status(), 2000);
    }

    void communicationInitFails()
    {
        // The CAN interface cannot open: its gateway is gone.
        {
            NodeRig rig;
            QVERIFY2(rig.start({"--quiet"}, newNode(), "nodeconfig", "<NodeId>5</NodeId>"),
                     qPrintable(rig.sim.errorString()));
            QVERIFY(rig.sim.drop());
            QCOMPARE(rig.request(ZorMessage(KM_START, KS_REQUEST), 20000).msgState(), int(KS_FAIL));
            QVERIFY(rig.waitForStatus(2000, "Error: Communication init failed"));
        }
        // Nobody answers the opening.
        {
            NodeRig rig;
            ZorModNode *node = newNode();
            node->setTiming(ZorModNode::CommOpenTimeout, 300);
            QVERIFY(rig.startWithSlave(new SilentGateway(false), node, "nodeconfig", "<NodeId>5</NodeId>"));
            QCOMPARE(rig.request(ZorMessage(KM_START, KS_REQUEST)).msgState(), int(KS_FAIL));
            QVERIFY(rig.waitForStatus(2000, "Error: Communication init failed"));
        }
    }

    // Lists sent to a node that was never started: communication is opened
    // on the way, the interview lines are the exact ones, and the results
    // come back line by line.
    void objectLists()
    {
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "5", "--quiet"}, newNode(), "nodeconfig",
                           "<NodeId>5</NodeId><ErrorTexts>0x06010001,write only\nbit0,odd</ErrorTexts>"),
                 qPrintable(rig.sim.errorString()));
        QVERIFY(rig.sim.command("NODE PUT 5 2006 0 65 72 72 6f 72 20 34 32"));   // "error 42"

        const ZorMessage write = rig.request(objectList(
            KM_OBJLIST_WRITE, "w,2000h,0h,unsigned8,0x21 # u8\n005.2001h.00h,unsigned16,4660\n"
                              "r,6041h,0h,unsigned16\nrw,6060h,0h,integer8"));
        QCOMPARE(rig.sentDown(KM_INTERVIEW).value(0),
                 QStringLiteral("OnErrorContinue\nSDOWriteObject:1000:1:5,2000h,0h,unsigned8,0x21\n"
                                "SDOWriteObject:1000:1:5,2001h,00h,unsigned16,4660\nWait:0:0\nWait:0:0\n"));
        QCOMPARE(write.msgState(), int(KS_ANSWER));
        QCOMPARE(write.data().toString(),
                 QStringLiteral("w,2000h,0h,unsigned8,0x21, # u8\n005.2001h.00h,unsigned16,4660,\n"
                                "r,6041h,0h,unsigned16\nrw,6060h,0h,integer8\n"));
        QCOMPARE(rig.sim.nodeValue(5, 0x2000, 0), QByteArray::fromHex("21"));
        QCOMPARE(rig.sim.nodeValue(5, 0x2001, 0), QByteArray::fromHex("3412"));
        QCOMPARE(rig.sim.nodeValue(5, 0x6060, 0), QByteArray::fromHex("00"));
        QCOMPARE(rig.sentDown(KM_COMM_OPEN).size(), 1);
        QVERIFY(rig.infoTexts().contains("Start communication"));
        QVERIFY(rig.infoTexts().contains("Writing objects ..."));
        QVERIFY(rig.waitForStatus(1, "Writing objects OK"));
        QVERIFY(rig.waitForStatus(1, "Started"));

        const ZorMessage read = rig.request(objectList(
            KM_OBJLIST_READ, "005.2000h.00h,unsigned8\nr,2001h,0h,unsigned16 # u16\n005.2008h.00h,unsigned32\n"
                             "000.2006h.00h,visible_string"));
        QCOMPARE(rig.sentDown(KM_INTERVIEW).value(1),
                 QStringLiteral("OnErrorContinue\nSDOReadObject:750:0:5,2000h,00h,unsigned8\n"
                                "SDOReadObject:750:0:5,2001h,0h,unsigned16\nSDOReadObject:750:0:5,2008h,00h,unsigned32\n"
                                "SDOReadObject:750:0:5,2006h,00h,visible_string\n"));
        QCOMPARE(read.msgState(), int(KS_FAIL));
        QCOMPARE(read.data().toString(),
                 QStringLiteral("005.2000h.00h,unsigned8,33\nr,2001h,0h,unsigned16,4660 # u16\n"
                                "005.2008h.00h,unsigned32,,\"error write only, odd (06010001h)\"\n"
                                "005.2006h.00h,visible_string,error 42\n"));
        QVERIFY2(rig.waitForStatus(1200, "Reading objects: 1 of 4 failed"), qPrintable(rig.infoTexts().join(" | ")));

        // An object table goes to the node as the object list of its rows,
        // addressed to the module's node, and comes back as the table with
        // the values read and each row's status.
        const ZorMessage tableWrite = rig.request(objectList(
            KM_OBJLIST_WRITE, "SilentReadWrite<CANopenObjectList>\n<CANopenObject index=\"2001\" nodeId=\"1\" "
                              "name=\"Word\" objectType=\"7\" dataType=\"0006\" accessType=\"rw\" "
                              "actualValue=\"0x1234\"/>\n</CANopenObjectList>"));
        QCOMPARE(tableWrite.msgState(), int(KS_ANSWER));
        QCOMPARE(rig.sentDown(KM_INTERVIEW).last(),
                 QStringLiteral("SDOWriteObject:1000:1:5,2001h,00h,unsigned16,4660\nWait:0:0\n"));
        QCOMPARE(rig.sim.nodeValue(5, 0x2001, 0), QByteArray::fromHex("3412"));
        QDomDocument written;
        QVERIFY(written.setContent(tableWrite.data().toString()));
        QCOMPARE(written.documentElement().firstChildElement().attribute("zorStatus"), QStringLiteral("1"));

        const ZorMessage tableRead = rig.request(objectList(
            KM_OBJLIST_READ, "<q2:CANopenObjectList xmlns:q2=\"urn:x\">\n<q2:CANopenObject index=\"2000\" "
                             "nodeId=\"1\" name=\"Byte\" objectType=\"7\" dataType=\"0005\" accessType=\"rw\"/>\n"
                             "</q2:CANopenObjectList>"));
        QCOMPARE(tableRead.msgState(), int(KS_ANSWER));
        QCOMPARE(rig.sentDown(KM_INTERVIEW).last(),
                 QStringLiteral("SDOReadObject:750:0:5,2000h,00h,unsigned8\nWait:0:0\n"));
        QDomDocument read2000;
        QVERIFY(read2000.setContent(tableRead.data().toString()));
        const QDomElement row = read2000.documentElement().firstChildElement();
        QCOMPARE(row.attribute("actualValue"), QStringLiteral("33"));
        QCOMPARE(row.attribute("zorStatus"), QStringLiteral("1"));
        QVERIFY(rig.waitForStatus(1, "Reading objects OK"));

        // Markup that is not XML, or nested beyond the limit of all outside
        // XML, is refused with the reason; nothing goes on the bus.
        const int sent = rig.sentDown(KM_INTERVIEW).size();
        const ZorMessage broken = rig.request(objectList(KM_OBJLIST_WRITE, "<CANopenObjectList><CANopenObject"));
        QCOMPARE(broken.msgState(), int(KS_FAIL));
        QVERIFY2(broken.data().toString().startsWith("error: the object table is not valid XML: Not well-formed XML: "),
                 qPrintable(broken.data().toString()));
        const ZorMessage deep = rig.request(objectList(
            KM_OBJLIST_WRITE, QStringLiteral("<a>").repeated(100000) + QStringLiteral("<CANopenObjectList/>")));
        QCOMPARE(deep.msgState(), int(KS_FAIL));
        QCOMPARE(deep.data().toString(), QStringLiteral("error: the object table is not valid XML: The XML is nested "
                                                        "more than 512 elements deep (line 1); it is not read."));
        QCOMPARE(rig.sentDown(KM_INTERVIEW).size(), sent);

        // A failed line of a longer list is no node error: the next list runs.
        const ZorMessage again = rig.request(objectList(KM_OBJLIST_READ, "r,1017h,0h,unsigned16"));
        QCOMPARE(again.data().toString(), QStringLiteral("r,1017h,0h,unsigned16,0\n"));
        QVERIFY(!statusesOf(rig).contains(2000));
        QVERIFY(rig.waitForStatus(1, "Started"));
    }

    // Lines that cannot go as one object of a type the transfer carries are
    // answered at once with the reason, nothing of them reaches the bus, and
    // the node's status stays: it did nothing wrong.
    void linesRefusedBeforeTheBus()
    {
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "5", "--quiet"}, newNode(), "nodeconfig", "<NodeId>5</NodeId>"),
                 qPrintable(rig.sim.errorString()));
        QCOMPARE(rig.request(ZorMessage(KM_START, KS_REQUEST)).msgState(), int(KS_ANSWER));
        QVERIFY(rig.sim.command("LOG bus on"));
        const QByteArray text = rig.sim.nodeValue(5, 0x2006, 0);
        const QByteArray word = rig.sim.nodeValue(5, 0x2001, 0);

        struct Case { int type; const char *list; const char *result; };
        const Case cases[] = {
            {KM_OBJLIST_WRITE, "w,2000h,0h,real32,1.5 # r",
             "w,2000h,0h,real32,1.5,error - data type real32 is not supported by this transfer # r\n"},
            {KM_OBJLIST_READ, "005.1f50h.01h,real64",
             "005.1f50h.01h,real64,,error - data type real64 is not supported by this transfer\n"},
            // A text outside Latin-1: the gateway would refuse it.
            {KM_OBJLIST_WRITE, "005.2006h.00h,visible_string,Pump \u2014 2",
             "005.2006h.00h,visible_string,Pump \u2014 2,error - the text holds '\u2014' (position 6) which is no "
             "Latin-1 character\n"},
            // A value cut at its line break: neither piece is acted on.
            {KM_OBJLIST_WRITE, "005.2006h.00h,visible_string,\"a\nw,2001h,0h,unsigned16,999\"",
             "005.2006h.00h,visible_string,a,error - not one object line: a line break cuts its quoted value\n"
             "# piece of the value cut above\n"},
        };
        for (const Case &c : cases) {
            const int sent = rig.sentDown(KM_INTERVIEW).size();
            const int bus = rig.sim.mark();
            QElapsedTimer clock;
            clock.start();
            const ZorMessage answer = rig.request(objectList(c.type, c.list));
            // A read line's budget is 1500 ms, a write line's 4000 ms: the
            // answer did not wait for either.
            QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(answer.msgState(), int(KS_FAIL));
            QCOMPARE(answer.data().toString(), QString::fromUtf8(c.result));
            QCOMPARE(rig.sentDown(KM_INTERVIEW).size(), sent);
            // The status text may follow the answer: wait for it, then the
            // status must still be the running one.
            QVERIFY2(rig.waitUntil([&] { return rig.infoText().contains(QLatin1String(": error - ")); }),
                     qPrintable(rig.infoText()));
            QCOMPARE(rig.status(), 1);
            QVERIFY(!statusesOf(rig).contains(1200));
            QVERIFY(!rig.sim.lines().mid(bus).join('\n').contains(QLatin1String(" t605")));
        }
        QCOMPARE(rig.sim.nodeValue(5, 0x2006, 0), text);
        QCOMPARE(rig.sim.nodeValue(5, 0x2001, 0), word);

        // An object table whose row holds a line break: the row is refused
        // with its reason, and the request is no success.
        {
            const int sent = rig.sentDown(KM_INTERVIEW).size();
            const int bus = rig.sim.mark();
            const ZorMessage table = rig.request(objectList(
                KM_OBJLIST_WRITE, "<CANopenObjectList><CANopenObject index=\"2006\" subIndex=\"0\" nodeId=\"5\" "
                                  "name=\"Text\" objectType=\"7\" dataType=\"9\" accessType=\"rw\" "
                                  "actualValue=\"a&#10;w,2001h,0h,unsigned16,999\"/></CANopenObjectList>"));
            QCOMPARE(table.msgState(), int(KS_FAIL));
            QDomDocument answered;
            QVERIFY(answered.setContent(table.data().toString()));
            const QDomElement row = answered.documentElement().firstChildElement();
            QCOMPARE(row.attribute("zorStatus"), QStringLiteral("3"));
            QVERIFY2(row.attribute("zorStatusTxt").endsWith("the text holds a line break (0ah at position 2) which "
                                                              "this transfer does not carry: not sent"),
                     qPrintable(row.attribute("zorStatusTxt")));
            QCOMPARE(rig.sentDown(KM_INTERVIEW).size(), sent);
            QVERIFY2(rig.waitUntil([&] { return rig.infoText().contains(QLatin1String("line break")); }),
                     qPrintable(rig.infoText()));
            QVERIFY(!rig.infoText().contains(QLatin1String("OK")));
            QCOMPARE(rig.status(), 1);
            QVERIFY(!statusesOf(rig).contains(1200));
            QVERIFY(!rig.sim.lines().mid(bus).join('\n').contains(QLatin1String(" t605")));
            QCOMPARE(rig.sim.nodeValue(5, 0x2006, 0), text);
            QCOMPARE(rig.sim.nodeValue(5, 0x2001, 0), word);
        }

        // Beside a line that goes, the refused one fails alone.
        const ZorMessage mixed = rig.request(objectList(KM_OBJLIST_WRITE, "w,2000h,0h,unsigned8,7\nw,2000h,0h,boolean,1"));
        QCOMPARE(mixed.msgState(), int(KS_FAIL));
        QCOMPARE(mixed.data().toString(),
                 QStringLiteral("w,2000h,0h,unsigned8,7,\n"
                                "w,2000h,0h,boolean,1,error - data type boolean is not supported by this transfer\n"));
        QCOMPARE(rig.sim.nodeValue(5, 0x2000, 0), QByteArray::fromHex("07"));
        QVERIFY(!statusesOf(rig).contains(1200));
    }

    // Texts come back as the node holds them: one that reads like an abort
    // is a value, blanks at its ends stay; the abort of a missing object in
    // the same list is an error.
    void textsReadAsTheNodeHoldsThem()
    {
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "5", "--quiet"}, newNode(), "nodeconfig", "<NodeId>5</NodeId>"),
                 qPrintable(rig.sim.errorString()));
        const char *const held[] = {"error code 06020000h", "  pad  ", "\"quoted\" text", "Error"};
        for (const char *value : held) {
            QVERIFY(rig.sim.command("NODE PUT 5 2006 0 " + QString::fromLatin1(QByteArray(value).toHex())));
            const ZorMessage one = rig.request(objectList(KM_OBJLIST_READ, "005.2006h.00h,visible_string"));
            QCOMPARE(one.msgState(), int(KS_ANSWER));
            QCOMPARE(one.data().toString(),
                     "005.2006h.00h,visible_string," + ZorBabelFish::quoteField(QString::fromLatin1(value)) + "\n");
            const ZorMessage two = rig.request(
                objectList(KM_OBJLIST_READ, "005.2006h.00h,visible_string\n005.2016h.00h,visible_string"));
            QCOMPARE(two.msgState(), int(KS_FAIL));
            QCOMPARE(two.data().toString(),
                     "005.2006h.00h,visible_string," + ZorBabelFish::quoteField(QString::fromLatin1(value))
                         + "\n005.2016h.00h,visible_string,,error (06020000h)\n");
        }
    }

    // A text the node holds comes back byte for byte, control bytes and
    // all, or the read fails with the reason: never shortened under "read
    // ok". Zero bytes that end it are its terminator. A text written with a
    // tab reads back as written; writing it back leaves the node as it was.
    void textsWithControlBytesReadExactlyOrFail_data()
    {
        QTest::addColumn<QByteArray>("held");
        QTest::addColumn<QString>("result"); // the result line's value or error field
        QTest::addColumn<bool>("ok");
        QTest::newRow("tab") << QByteArray("a\tb") << "a\tb" << true;
        QTest::newRow("tab at both ends") << QByteArray("\tab\t") << "\"\tab\t\"" << true;
        QTest::newRow("bytes 7fh to ffh") << QByteArray("\x7f\x80\xa0\xff") << QString::fromLatin1("\x7f\x80\xa0\xff")
                                          << true;
        QTest::newRow("terminating zeros") << QByteArray("Pump\0\0\0", 7) << "Pump" << true;
        QTest::newRow("line feed") << QByteArray("a\nb")
                                   << ",error - the text holds a line break (0ah at position 2) which this "
                                      "transfer does not carry" << false;
        QTest::newRow("carriage return") << QByteArray("a\rb")
                                         << ",error - the text holds a line break (0dh at position 2) which this "
                                            "transfer does not carry" << false;
        QTest::newRow("control byte") << QByteArray("ab\x01")
                                      << ",error - the text holds the control character 01h (position 3) which "
                                         "this transfer does not carry" << false;
        QTest::newRow("zero inside") << QByteArray("a\0b", 3)
                                     << ",error - the text holds the control character 00h (position 2) which "
                                        "this transfer does not carry" << false;
        QTest::newRow("escape") << QByteArray("\x1b[0m")
                                << ",error - the text holds the control character 1bh (position 1) which this "
                                   "transfer does not carry" << false;
    }
    void textsWithControlBytesReadExactlyOrFail()
    {
        QFETCH(QByteArray, held);
        QFETCH(QString, result);
        QFETCH(bool, ok);
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "5", "--quiet"}, newNode(), "nodeconfig", "<NodeId>5</NodeId>"),
                 qPrintable(rig.sim.errorString()));
        QVERIFY(rig.sim.command("NODE PUT 5 2006 0 " + QString::fromLatin1(held.toHex())));
        const ZorMessage read = rig.request(objectList(KM_OBJLIST_READ, "005.2006h.00h,visible_string"));
        QVERIFY2(read.msgState() == (ok ? int(KS_ANSWER) : int(KS_FAIL)), qPrintable(read.data().toString()));
        QCOMPARE(read.data().toString(), "005.2006h.00h,visible_string," + result + "\n");
        // The same object in a table (as the panels send it): the row holds
        // the node's text, or says why it does not.
        const ZorMessage table = rig.request(objectList(
            KM_OBJLIST_READ, "<CANopenObjectList><CANopenObject index=\"2006\" subIndex=\"0\" nodeId=\"5\" "
                             "name=\"Text\" objectType=\"7\" dataType=\"9\" accessType=\"rw\" actualValue=\"x\"/>"
                             "</CANopenObjectList>"));
        QDomDocument answered;
        QVERIFY(answered.setContent(table.data().toString()));
        const QDomElement row = answered.documentElement().firstChildElement();
        if (ok) {
            QCOMPARE(row.attribute("zorStatus"), QStringLiteral("1"));
            QCOMPARE(row.attribute("actualValue"), ZorBabelFish::unquoteField(result));
            // Written back, the node holds what it held.
            const ZorMessage back = rig.request(objectList(
                KM_OBJLIST_WRITE, "005.2006h.00h,visible_string," + ZorBabelFish::quoteField(row.attribute("actualValue"))));
            QCOMPARE(back.msgState(), int(KS_ANSWER));
            QByteArray expected = held;
            while (expected.endsWith('\0'))
                expected.chop(1);
            QCOMPARE(rig.sim.nodeValue(5, 0x2006, 0), expected);
        } else {
            QCOMPARE(row.attribute("zorStatus"), QStringLiteral("3"));
            QCOMPARE(row.attribute("actualValue"), QStringLiteral("x"));
            QVERIFY2(row.attribute("zorStatusTxt").endsWith(result.mid(1)), qPrintable(row.attribute("zorStatusTxt")));
            QCOMPARE(rig.sim.nodeValue(5, 0x2006, 0), held);
        }
    }

    void storeAndReset()
    {
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "5"}, newNode(), "nodeconfig", "<NodeId>5</NodeId>"),
                 qPrintable(rig.sim.errorString()));
        QCOMPARE(rig.request(ZorMessage(KM_START, KS_REQUEST)).msgState(), int(KS_ANSWER));

        struct Case { const char *list; const char *frame; const char *text; };
        const Case cases[] = {
            {"StoreCmd", "t60582310100173617665", "Store permanently OK"},   // "save" to 1010h sub 1
            {"resetcmd", "t6058231110016c6f6164", "Factory reset OK"},       // "load" to 1011h sub 1
        };
        for (const Case &c : cases) {
            rig.sim.setCursor(rig.sim.mark());
            const ZorMessage answer = rig.request(objectList(KM_OBJLIST_WRITE, c.list));
            QCOMPARE(answer.msgState(), int(KS_ANSWER));
            QVERIFY2(rig.sim.waitForLine(QStringLiteral("^BUS c\\d+ %1$").arg(c.frame)).hasMatch(), c.frame);
            QVERIFY(rig.waitForStatus(1, c.text));
        }

        // The node refuses: the abort comes back as the line's error.
        rig.send(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("StoreCmd=w,2007h,0h,unsigned32,0x65766173")));
        const ZorMessage refused = rig.request(objectList(KM_OBJLIST_WRITE, "StoreCmd"));
        QCOMPARE(refused.msgState(), int(KS_FAIL));
        QCOMPARE(refused.data().toString(), QStringLiteral("w,2007h,0h,unsigned32,0x65766173,error (06010002h) # StoreCmd\n"));
        QVERIFY(rig.waitForStatus(2000, "Store permanently Error"));
        QVERIFY(statusesOf(rig).contains(1200));
    }

    void timeBudgetAndQueueLimit()
    {
        NodeRig rig;
        QVERIFY(rig.startWithSlave(new SilentGateway(true), newNode(), "nodeconfig", "<NodeId>5</NodeId>"));
        QCOMPARE(rig.request(ZorMessage(KM_START, KS_REQUEST)).msgState(), int(KS_ANSWER));

        // One read line: 1500 ms, then the time-out, and the gateway is told.
        const ZorMessage late = rig.request(objectList(KM_OBJLIST_READ, "r,1000h,0h,unsigned32"));
        QCOMPARE(late.msgState(), int(KS_TIMEOUT));
        QCOMPARE(late.data().toString(), QStringLiteral("r,1000h,0h,unsigned32,,timeout\n"));
        QCOMPARE(rig.sentDown(KM_CANCEL_INTERVIEWS).size(), 1);
        QVERIFY(rig.waitForStatus(1200, "Reading objects Error"));

        // A long list runs; ten more wait; the eleventh cancels all of them.
        QString longList;
        for (int i = 0; i < 20; ++i)
            longList += QStringLiteral("r,1000h,0h,unsigned32\n");
        QList<ZorMessage> lists = {objectList(KM_OBJLIST_READ, longList)};
        rig.send(lists.first());
        QVERIFY(rig.waitUntil([&] { return rig.sentDown(KM_INTERVIEW).size() == 2; }));
        for (int i = 1; i <= 11; ++i) {
            lists << objectList(KM_OBJLIST_WRITE, QStringLiteral("w,2000h,0h,unsigned8,%1").arg(i));
            rig.send(lists.last());
        }
        QVERIFY(rig.waitUntil([&] { return rig.sentDown(KM_INTERVIEW).size() == 3; }));
        QCOMPARE(rig.sentDown(KM_INTERVIEW).last(), QStringLiteral("SDOWriteObject:1000:1:5,2000h,0h,unsigned8,11\n"));
        QCOMPARE(rig.sentDown(KM_CANCEL_INTERVIEWS).size(), 2);
        // The answers to the master leave by their own queue: wait for them.
        QList<int> cancelled;
        QVERIFY(rig.waitUntil([&] {
            cancelled.clear();
            for (const ZorMessage &m : rig.fromModule.messages()) {
                if (m.msgState() == KS_CANCEL)
                    cancelled << lists.indexOf(m);
            }
            return cancelled.size() >= 11;
        }));
        QCOMPARE(cancelled, QList<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

        // A stop cancels what runs at the gateway, and the node rests idle;
        // the list is answered once the gateway answered its interview, or,
        // from this gateway that never answers, at the end of its budget.
        QCOMPARE(rig.request(ZorMessage(KM_STOP, KS_REQUEST)).msgState(), int(KS_ANSWER));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        QCOMPARE(rig.waitForAnswer(lists.last(), 10000).msgState(), int(KS_CANCEL));
        QCOMPARE(rig.answerTo(lists.last()).data().toString(), QStringLiteral("w,2000h,0h,unsigned8,11,cancelled\n"));
        QCOMPARE(rig.status(), 0);
    }

    // A peer's burst cancels only the peer's own lists, though it names the
    // panel's origin (a message read from the network carries the program's
    // own mark, which no peer can set): the panel's list under way and the
    // one it has waiting go on. So does the peer's cancel: it stops only
    // the peer's lists, and the gateway is not told.
    void aPeersBurstCancelsOnlyItsOwnLists()
    {
        NodeRig rig;
        QVERIFY(rig.startWithSlave(new SilentGateway(true), newNode(), "nodeconfig", "<NodeId>5</NodeId>"));
        QCOMPARE(rig.request(ZorMessage(KM_START, KS_REQUEST)).msgState(), int(KS_ANSWER));
        const auto fromPanel = [](int type, const QString &list) {
            ZorMessage m(type, KS_REQUEST, list);
            m.setOrigin(QStringLiteral("GUI"));
            return m;
        };
        const auto fromPeer = [&fromPanel](int type, const QString &list) {
            ZorMessage m = fromPanel(type, list);
            m.setFromNetwork(true);
            return m;
        };
        // Four lines: a budget of 6 s, which this gateway lets run out.
        const ZorMessage running = fromPanel(KM_OBJLIST_READ, QStringLiteral("r,1000h,0h,unsigned32\n").repeated(4));
        rig.send(running);
        QVERIFY(rig.waitUntil([&] { return rig.sentDown(KM_INTERVIEW).size() == 1; }));
        const ZorMessage waiting = fromPanel(KM_OBJLIST_READ, QStringLiteral("r,1001h,0h,unsigned8"));
        rig.send(waiting);
        QList<ZorMessage> burst;
        for (int i = 0; i < 11; ++i) {
            burst << fromPeer(KM_OBJLIST_WRITE, QStringLiteral("w,2000h,0h,unsigned8,%1").arg(i));
            rig.send(burst.last());
        }
        QVERIFY(rig.waitUntil([&] {
            for (int i = 0; i < 10; ++i)
                if (rig.answerTo(burst.at(i)).msgState() != KS_CANCEL)
                    return false;
            return true;
        }));
        ZorMessage cancel(KM_CANCEL_INTERVIEWS, KS_REQUEST);
        cancel.setOrigin(QStringLiteral("GUI"));
        cancel.setFromNetwork(true);
        rig.send(cancel);
        QCOMPARE(rig.waitForAnswer(burst.last()).msgState(), int(KS_CANCEL));
        for (const ZorMessage &panelList : {running, waiting})
            QCOMPARE(rig.answerTo(panelList).msgType(), int(KM_UNDEFINED));
        QCOMPARE(rig.sentDown(KM_CANCEL_INTERVIEWS).size(), 0);

        // The panel's list runs to its end (its time-out, at this gateway),
        // then the one it had waiting goes.
        QCOMPARE(rig.waitForAnswer(running, 15000).msgState(), int(KS_TIMEOUT));
        QVERIFY(rig.waitUntil([&] { return rig.sentDown(KM_INTERVIEW).size() == 2; }));
        QCOMPARE(rig.sentDown(KM_INTERVIEW).last(), QStringLiteral("SDOReadObject:750:0:5,1001h,0h,unsigned8\n"));
    }

    // A list cancelled by a stop: the gateway's answer to the cancelled
    // interview answers the list and does not turn the stopped node into an
    // error.
    void stopDuringList()
    {
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "5 silent=1", "--quiet"}, newNode(), "nodeconfig", "<NodeId>5</NodeId>"),
                 qPrintable(rig.sim.errorString()));
        GatewayRecorder fromGateway;
        connect(rig.gateway(), &ZorModule::slaveOut, &fromGateway, &GatewayRecorder::record, Qt::DirectConnection);
        QCOMPARE(rig.request(ZorMessage(KM_START, KS_REQUEST)).msgState(), int(KS_ANSWER));
        const ZorMessage list = objectList(KM_OBJLIST_READ, "r,1000h,0h,unsigned32\nr,1001h,0h,unsigned8");
        rig.send(list);
        QVERIFY(rig.waitUntil([&] { return rig.sentDown(KM_INTERVIEW).size() == 1; }));
        QCOMPARE(rig.request(ZorMessage(KM_STOP, KS_REQUEST)).msgState(), int(KS_ANSWER));
        // Answered once the gateway answered the cancelled interview.
        QCOMPARE(rig.waitForAnswer(list).msgState(), int(KS_CANCEL));
        QVERIFY(rig.waitForStatus(0, "Idle"));
        QVERIFY(rig.waitUntil([&] {
            for (const ZorMessage &m : fromGateway.ofType(KM_INTERVIEW)) {
                if (m.msgState() == KS_CANCEL)
                    return true;
            }
            return false;
        }));
        QVERIFY(!rig.waitUntil([&] { return rig.status() != 0; }, 300));
        QCOMPARE(rig.infoText(), QStringLiteral("Idle"));
    }

    // Every way a cancel reaches a transfer on its way to node 5 (the
    // requester's own cancel, a plain one and a stop's; the node module's
    // stop and a panel's cancel of its list; another module's stop that
    // seizes the node's SDO channel), and the points of the transfer it can
    // land at. In every case the answer matches what the node holds.
    //  - Among the segments of a long write (3,000 characters, some 430
    //    segments): the transfer is aborted with 08000021h within one round
    //    trip of the cancel (at most the segment under way goes out after
    //    it), nothing of it follows the abort, the node keeps its old value,
    //    and the answer says cancelled (a seize fails the write and says
    //    why).
    //  - After the last request of a write (its last segment, the expedited
    //    request) is on the bus and before the node answered it: the node
    //    takes the value whatever follows, so no abort goes out (a seize
    //    does not break into it either) and the answer is the node's own
    //    (ok, or its abort code).
    //  - After the last request of a segmented read: the node ends the
    //    upload with its answer, nothing is left to tell it (no abort), and
    //    the read is cancelled.
    // For the points but the first the node answers late (200 ms), as a
    // node busy with other work does, so that the cancel lands in them.
    void cancelledSegmentedWriteStopsOnTheBus_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("point");
        QTest::addColumn<int>("runs");
        QTest::newRow("requester's cancel") << "cancel" << "segments" << 20;
        QTest::newRow("requester's stop") << "stop cancel" << "segments" << 5;
        QTest::newRow("node module's stop") << "node stop" << "segments" << 20;
        QTest::newRow("panel's cancel of its list") << "panel cancel" << "segments" << 5;
        QTest::newRow("another module's stop seizes the channel") << "seize" << "segments" << 5;
        QTest::newRow("requester's cancel after the last segment") << "cancel" << "last segment" << 2;
        QTest::newRow("requester's stop after the last segment") << "stop cancel" << "last segment" << 1;
        QTest::newRow("node module's stop after the last segment") << "node stop" << "last segment" << 2;
        QTest::newRow("panel's cancel after the last segment") << "panel cancel" << "last segment" << 1;
        QTest::newRow("another module's stop after the last segment") << "seize" << "last segment" << 2;
        QTest::newRow("requester's cancel after an expedited write") << "cancel" << "expedited" << 1;
        QTest::newRow("node module's stop after an expedited write") << "node stop" << "expedited" << 1;
        QTest::newRow("requester's cancel after an expedited write refused") << "cancel" << "refused" << 1;
        QTest::newRow("node module's stop after an expedited write refused") << "node stop" << "refused" << 1;
        QTest::newRow("requester's cancel after a segmented read's last request") << "cancel" << "read" << 2;
    }

    void cancelledSegmentedWriteStopsOnTheBus()
    {
        QFETCH(QString, way);
        QFETCH(QString, point);
        QFETCH(int, runs);
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "5", "--stamp"}, newNode(), "nodeconfig", "<NodeId>5</NodeId>"),
                 qPrintable(rig.sim.errorString()));
        QCOMPARE(rig.request(ZorMessage(KM_START, KS_REQUEST)).msgState(), int(KS_ANSWER));
        // Within a long write the node takes a few milliseconds for each
        // segment, as a device busy with other work does, so that the
        // transfer outlasts the cancel's way to the gateway on a loaded
        // machine too.
        QVERIFY(rig.sim.command(point == "segments" ? "NODE SET 5 sdodelay=20" : "NODE SET 5 sdodelay=200"));
        // Requesters with gateways of their own on the same CAN interface.
        std::unique_ptr<ZorModule, void (*)(ZorModule *)> editor(newTestRequester("Editor"), deleteModule);
        std::unique_ptr<ZorModule, void (*)(ZorModule *)> stopper(newTestRequester("Stopper"), deleteModule);
        editor->connectSlave(rig.canInterface());
        stopper->connectSlave(rig.canInterface());
        GatewayRecorder editorAnswers;
        connect(editor->viaModuleFor(rig.canInterface()->label()), &ZorModule::slaveOut, &editorAnswers,
                &GatewayRecorder::record, Qt::DirectConnection);
        // When the node module's cancel leaves for its gateway.
        std::atomic<qint64> cancelSent{0};
        connect(rig.module(), &ZorModule::masterOut, this,
                [&cancelSent](const ZorMessage &m) {
                    if (m.msgType() == KM_CANCEL_INTERVIEWS && m.isRequest())
                        cancelSent = monotonicNs();
                },
                Qt::DirectConnection);
        const bool byNode = way == "node stop" || way == "panel cancel";
        const auto fromModule = [&rig](const ZorMessage &request) {
            ZorMessage found(KM_UNDEFINED, KS_WAITING);
            for (const ZorMessage &m : rig.fromModule.messages())
                if (m == request && m.msgState() != KS_REQUEST && m.msgState() != KS_WAITING)
                    found = m;
            return found;
        };

        QString longText;
        for (int i = 0; i < 3000; ++i)
            longText += QChar('a' + i % 26);
        const bool expedited = point == "expedited" || point == "refused";
        const bool reading = point == "read";
        // The write lands on the node, or the node refuses it, or it is cancelled.
        const bool lands = point == "last segment" || point == "expedited";
        const bool cancelled = !lands && point != "refused";
        const QString abort = expedited ? QStringLiteral("t60588009200021000008")
                                        : QStringLiteral("t60588006200021000008");
        const QRegularExpression segment(QStringLiteral("^t6058[01][0-9a-f]"));
        for (int run = 0; run < runs; ++run) {
            // The object, its value before, and what is written (or read).
            const int index = expedited ? 0x2009 : 0x2006;
            QByteArray old;
            QString value, type;
            if (expedited) {
                old = QByteArray::fromHex("f401");   // 500
                value = QString::number(point == "refused" ? 5 : 700 + run);
                type = "unsigned16";
            } else {
                old = QStringLiteral("old value %1").arg(run).toLatin1();
                value = point == "last segment" ? QStringLiteral("new %1 abcd").arg(run) : longText;
                type = "visible_string";
            }
            QVERIFY(rig.sim.command(
                QStringLiteral("NODE PUT 5 %1 0 %2").arg(index, 0, 16).arg(QString::fromLatin1(old.toHex()))));
            QByteArray written = value.toLatin1();
            if (expedited)
                written = QByteArray(1, char(value.toInt() & 0xff)) + char(value.toInt() >> 8);
            const QString address = QStringLiteral("%1h,0h,%2").arg(index, 0, 16).arg(type);
            const int mark = rig.sim.mark();
            ZorMessage request;
            if (byNode) {
                request = ZorMessage(KM_OBJLIST_WRITE, KS_REQUEST, "w," + address + "," + value);
                request.setOrigin("GUI");
                rig.send(request);
                // The node module is stopped after each run: once more started.
            } else {
                request = ZorMessage(KM_INTERVIEW, KS_REQUEST,
                                     reading ? "SDOReadObject:20000:0:5," + address
                                             : "SDOWriteObject:20000:0:5," + address + "," + value);
                request.setOrigin("Editor");
                emit editor->masterOut(request);
            }
            // Where the cancel lands: somewhere among the first hundred
            // segments; once the last segment, the expedited request or the
            // last upload request is on the bus.
            QString landing = " t6058[01][0-9a-f]";
            int count = 3 + (run * 37) % 100;
            if (point != "segments") {
                count = 1;
                landing = point == "last segment" ? " t6058[01][13579bdf]" : reading ? " t605870" : " t60582b0920";
            }
            QVERIFY(rig.waitUntil([&] {
                return rig.sim.lines().mid(mark).filter(QRegularExpression(landing)).size() >= count;
            }, 20000));
            qint64 cancelledAt = monotonicNs();
            cancelSent = 0;
            if (way == "cancel" || way == "stop cancel") {
                ZorMessage cancel(KM_CANCEL_INTERVIEWS, KS_REQUEST, QString());
                cancel.setDriveStop(way != "cancel");
                cancel.setOrigin("Editor");
                emit editor->masterOut(cancel);
            } else if (way == "seize") {
                ZorMessage cancel(KM_CANCEL_INTERVIEWS, KS_REQUEST, QString());
                cancel.setOrigin("Stopper");
                cancel.setDriveStop(true);
                emit stopper->masterOut(cancel);
                ZorMessage stop(KM_INTERVIEW, KS_REQUEST, "SDOWriteObject:1000:0:5,2000h,0h,unsigned8,6");
                stop.setOrigin("Stopper");
                stop.setDriveStop(true);
                emit stopper->masterOut(stop);
            } else if (way == "node stop") {
                rig.send(ZorMessage(KM_STOP, KS_REQUEST));
            } else {
                ZorMessage cancel(KM_CANCEL_INTERVIEWS, KS_REQUEST);
                cancel.setOrigin("GUI");
                rig.send(cancel);
            }
            const QString where = QStringLiteral("%1, %2, run %3").arg(way, point).arg(run);

            // The answer.
            ZorMessage answer;
            QVERIFY2(rig.waitUntil([&] {
                if (byNode) {
                    answer = fromModule(request);
                } else {
                    for (const ZorMessage &m : editorAnswers.ofType(KM_INTERVIEW))
                        if (m == request && m.msgState() != KS_WAITING)
                            answer = m;
                }
                return answer.msgType() != KM_UNDEFINED;
            }, 20000), qPrintable(where));
            const QString data = answer.data().toString();
            if (way == "seize" && cancelled) {
                QCOMPARE(answer.msgState(), int(KS_FAIL));
                QVERIFY2(data.endsWith("5,2006h,0h,error - a drive stop interrupted the transfer (error code 08000021h)"),
                         qPrintable(data.right(120)));
            } else if (cancelled) {
                QVERIFY2(answer.msgState() == KS_CANCEL, qPrintable(where + ": " + answer.toString().right(120)));
                if (byNode)
                    QVERIFY2(data.endsWith(",cancelled\n"), qPrintable(data.right(60)));
            } else if (lands) {
                // The node's confirmation, not "cancelled".
                QVERIFY2(answer.msgState() == KS_ANSWER, qPrintable(where + ": " + answer.toString().right(120)));
                QVERIFY2(byNode ? data == "w," + address + "," + value + ",\n"
                                : data.endsWith(QStringLiteral(":5,%1h,0h,ok").arg(index, 0, 16)),
                         qPrintable(where + ": " + data.right(120)));
            } else {
                // The node's refusal, with its abort code.
                QVERIFY2(answer.msgState() == KS_FAIL, qPrintable(where + ": " + answer.toString().right(120)));
                QVERIFY2(byNode ? data.startsWith("w," + address + "," + value + ",error") && data.contains("06090032h")
                                : data.endsWith(":5,2009h,0h,error code 06090032h"),
                         qPrintable(where + ": " + data.right(120)));
            }
            if (byNode && point == "segments") {
                QVERIFY(rig.waitUntil([&] { return cancelSent.load() != 0; }));
                cancelledAt = cancelSent;
            }

            QVERIFY(rig.sim.command("PING"));
            QList<BusFrame> frames;
            for (const BusFrame &f : busFrames(rig.sim.lines().mid(mark)))
                if (f.frame.startsWith("t605"))
                    frames << f;
            if (!cancelled) {
                // The node was not inside a transfer any more once it had the
                // last request: nothing is aborted.
                for (const BusFrame &f : qAsConst(frames))
                    QVERIFY2(!f.frame.startsWith("t60588"), qPrintable(where + ": aborted " + f.frame));
                if (!reading)
                    QCOMPARE(rig.sim.nodeValue(5, index, 0), lands ? written : old);
                continue;
            }
            if (reading) {
                for (const BusFrame &f : qAsConst(frames))
                    QVERIFY2(!f.frame.startsWith("t60588"), qPrintable(where + ": aborted " + f.frame));
                continue;
            }

            // On the bus: the abort of 2006h with 08000021h, after the cancel
            // at most the segment that was under way, nothing after it.
            rig.sim.setCursor(mark);
            QVERIFY2(rig.sim.waitForLine("^BUS c\\d+ " + abort + " ", 20000).hasMatch(), qPrintable(where + ": no abort"));
            QVERIFY(rig.sim.command("PING"));
            frames.clear();
            for (const BusFrame &f : busFrames(rig.sim.lines().mid(mark)))
                if (f.frame.startsWith("t605"))
                    frames << f;
            int abortAt = -1;
            for (int i = 0; i < frames.size() && abortAt < 0; ++i)
                if (frames.at(i).frame == abort)
                    abortAt = i;
            QVERIFY(abortAt > 0);
            int afterCancel = 0;
            for (int i = 0; i < abortAt; ++i)
                afterCancel += frames.at(i).ns > cancelledAt && segment.match(frames.at(i).frame).hasMatch();
            if (way != "seize")
                QVERIFY2(afterCancel <= 1, qPrintable(QStringLiteral("%1: %2 segments after the cancel")
                                                          .arg(where).arg(afterCancel)));
            for (int i = abortAt + 1; i < frames.size(); ++i)
                QVERIFY2(!segment.match(frames.at(i).frame).hasMatch() && frames.at(i).frame != abort,
                         qPrintable(QStringLiteral("%1: %2 after the abort").arg(where).arg(frames.at(i).frame)));
            QCOMPARE(rig.sim.nodeValue(5, index, 0), old);
        }
    }

    void accessKey()
    {
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "5", "--quiet"}, newNode(), "nodeconfig",
                           "<NodeId>5</NodeId><AccessKeyDefinitions>other,2000h,0h,unsigned8,1\n"
                           "level1,2009h,0h,unsigned16,700\nlvl,2000h,0h,real32,1.5\n"
                           "txt,2006h,0h,visible_string,x</AccessKeyDefinitions>"),
                 qPrintable(rig.sim.errorString()));
        auto keyNotice = [&rig](const QString &value) {
            return rig.waitUntil([&] {
                for (const ZorMessage &m : rig.fromModule.ofType(KM_SETPROPERTY)) {
                    if (m.msgState() == KS_INFO && m.data().toString() == "AccessKeySet=" + value)
                        return true;
                }
                return false;
            });
        };

        // Entered before the node runs: written once communication is open,
        // with the class's default key.
        rig.send(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("AccessKeySet=LEVEL1,")));
        QCOMPARE(rig.request(ZorMessage(KM_START, KS_REQUEST)).msgState(), int(KS_ANSWER));
        QVERIFY(keyNotice("LEVEL1,700,ok"));
        QCOMPARE(rig.sentDown(KM_INTERVIEW).last(), QStringLiteral("SDOWriteObject:1000:1:5,2009h,0h,unsigned16,700\n"));
        QVERIFY(rig.waitForStatus(1, "Set Access Key LEVEL1,700 OK"));
        QCOMPARE(rig.sim.nodeValue(5, 0x2009, 0), QByteArray::fromHex("bc02"));

        // "AccessKeySet" in a store command stands for the key.
        rig.send(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("StoreCmd=w,2002h,0h,unsigned32,AccessKeySet")));
        QCOMPARE(rig.request(objectList(KM_OBJLIST_WRITE, "StoreCmd")).msgState(), int(KS_ANSWER));
        QCOMPARE(rig.sim.nodeValue(5, 0x2002, 0), QByteArray::fromHex("bc020000"));

        // A key the node refuses (below the object's limit).
        rig.send(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("AccessKeySet=level1, 5")));
        QVERIFY(keyNotice("level1,5,error"));
        QVERIFY(rig.waitForStatus(1200, "Set Access Key level1,5 Error"));

        // A key that cannot go (a type or a text the transfer does not
        // carry) is an error with its reason, and nothing is sent.
        const QByteArray text = rig.sim.nodeValue(5, 0x2006, 0);
        const QByteArray byte = rig.sim.nodeValue(5, 0x2000, 0);
        const int before = rig.sentDown(KM_INTERVIEW).size();
        struct Refused { const char *set; const char *notice; const char *status; };
        const Refused refused[] = {
            {"lvl,", "lvl,1.5,error",
             "Set Access Key lvl,1.5 Error - data type real32 is not supported by this transfer"},
            {"txt,a\x01" "b", "txt,a\x01" "b,error",
             "Set Access Key txt,a\x01" "b Error - the text holds the control character 01h (position 2) which "
             "this transfer does not carry"},
            {"txt,a\nw,2000h,0h,unsigned8,99\nb", "txt,a\nw,error",
             "Set Access Key txt,a\nw Error - not one object line: a line break cuts its quoted value"},
        };
        for (const Refused &r : refused) {
            rig.send(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("AccessKeySet=") + r.set));
            QVERIFY2(keyNotice(r.notice), r.notice);
            QVERIFY2(rig.waitForStatus(1200, r.status), qPrintable(rig.infoText()));
        }
        QCOMPARE(rig.sentDown(KM_INTERVIEW).size(), before);
        QCOMPARE(rig.sim.nodeValue(5, 0x2006, 0), text);
        QCOMPARE(rig.sim.nodeValue(5, 0x2000, 0), byte);
        // A "#" is part of the key, not a comment.
        rig.send(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("AccessKeySet=txt,Pump #2")));
        QVERIFY(keyNotice("txt,Pump #2,ok"));
        QCOMPARE(rig.sim.nodeValue(5, 0x2006, 0), QByteArray("Pump #2"));

        // No definition of the class: nothing is written.
        const int sent = rig.sentDown(KM_INTERVIEW).size();
        rig.send(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("AccessKeySet=none,1")));
        QCOMPARE(rig.request(objectList(KM_OBJLIST_READ, "r,1000h,0h,unsigned32")).msgState(), int(KS_ANSWER));
        QCOMPARE(rig.sentDown(KM_INTERVIEW).size(), sent + 1);
        QCOMPARE(storedProperty(rig, "AccessKeySet"), QStringLiteral("none,1"));
    }

    void forwardSlaveMessages()
    {
        NodeRig rig;
        QVERIFY2(rig.start({"--node", "5"}, newNode(), "nodeconfig", "<NodeId>5</NodeId>"),
                 qPrintable(rig.sim.errorString()));
        QCOMPARE(rig.request(ZorMessage(KM_START, KS_REQUEST)).msgState(), int(KS_ANSWER));
        QVERIFY(rig.sim.command("NODE EMCY 5 10 81 11 01 02 03 04 05"));
        QVERIFY(rig.sim.waitForLine("^BUS n5 t0858").hasMatch());
        // The answer to a read comes after the emergency on the same way up:
        // once it is here, the node has seen (and kept) the emergency.
        QCOMPARE(rig.request(objectList(KM_OBJLIST_READ, "r,1000h,0h,unsigned32")).msgState(), int(KS_ANSWER));
        rig.send(ZorMessage(KM_SETPROPERTY, KS_REQUEST, QStringLiteral("ForwardSlaveMessages=1")));
        QVERIFY(rig.sim.command("NODE EMCY 5 20 82 22 01 02 03 04 05"));
        QVERIFY(rig.waitUntil([&] { return !rig.fromModule.ofType(KM_CANOPEN_EMERGENCY).isEmpty(); }));
        const QList<ZorMessage> forwarded = rig.fromModule.ofType(KM_CANOPEN_EMERGENCY);
        QCOMPARE(forwarded.size(), 1);
        QCOMPARE(forwarded.first().data().toString(), QStringLiteral("5,33312,34,01 02 03 04 05"));
    }
};

ZOR_TEST(TestNode)
#include "tst_node.moc"
