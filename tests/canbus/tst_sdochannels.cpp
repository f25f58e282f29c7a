// The nodes' SDO channels shared by the gateways on one CAN interface: one
// transfer per node at a time, the waiting side woken when the channel is
// free, holds that lapse, and owners that go away.
#include "zormessage.h"
#include "zorsdochannels.h"
#include "zortest.h"

#include <QtTest>

namespace {

qint64 fakeNow = 0;
qint64 fakeClock()
{
    return fakeNow;
}

// A transfer of node 2's 2006h (or of node 3) as its holder names it.
ZorSdoChannels::Transfer transferOf(quint8 subIndex, const QString &origin, quint32 cobId, bool single = false)
{
    ZorSdoChannels::Transfer t;
    t.index = 0x2006;
    t.subIndex = subIndex;
    t.origin = origin;
    t.cobId = cobId;
    t.writes = true;
    t.single = single;
    return t;
}

} // namespace

class TestSdoChannels : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        fakeNow = 1000;
        ZorSdoChannels::setClock(&fakeClock);
    }
    void cleanup() { ZorSdoChannels::setClock(nullptr); }

    void oneTransferPerNode()
    {
        const std::shared_ptr<ZorSdoChannels> channels = ZorSdoChannels::forBus(this);
        QCOMPARE(ZorSdoChannels::forBus(this), channels);   // shared by all on that bus
        const ZorSdoChannels::Token line = ZorSdoChannels::newToken(), poll = ZorSdoChannels::newToken();
        int woken = 0;
        int owner = 0;
        QVERIFY(channels->acquire(5, line, 1000));
        QVERIFY(channels->acquire(5, line, 1000));          // renewed by its holder
        QVERIFY(channels->acquire(6, poll, 1000));          // another node is free
        QVERIFY(!channels->acquire(5, poll, 1000, &owner, [&] { ++woken; }));
        QVERIFY(!channels->acquire(5, poll, 1000, &owner, [&] { ++woken; }));   // one wake-up per owner
        QCOMPARE(channels->holder(5), line);
        channels->release(5, poll);                         // not its holder: nothing
        QCOMPARE(woken, 0);
        channels->release(5, line);
        QCOMPARE(woken, 1);
        QVERIFY(channels->acquire(5, poll, 1000));
        channels->releaseAll(poll);
        QCOMPARE(channels->holder(5), ZorSdoChannels::Token(0));
        QCOMPARE(channels->holder(6), ZorSdoChannels::Token(0));
    }

    // Who waits for a taken channel waits in turn: the channel given back
    // goes to the first who asked (woken, and kept for it a while), never
    // to whoever asks next; the turn passes on when the first leaves the
    // queue or lets its turn run out.
    void waitersAreServedInTheOrderTheyAsked()
    {
        const std::shared_ptr<ZorSdoChannels> channels = ZorSdoChannels::forBus(this);
        const ZorSdoChannels::Token holder = ZorSdoChannels::newToken(), a = ZorSdoChannels::newToken(),
                                    b = ZorSdoChannels::newToken(), c = ZorSdoChannels::newToken();
        QHash<ZorSdoChannels::Token, int> woken;
        const auto ask = [&](ZorSdoChannels::Token t) {
            return channels->acquire(1, t, 500, &woken, [&woken, t] { ++woken[t]; });
        };
        QVERIFY(ask(holder));
        QVERIFY(!ask(a));
        QVERIFY(!ask(b));
        channels->release(1, holder);
        QCOMPARE(woken.value(a), 1);
        QCOMPARE(woken.value(b), 0);
        QVERIFY(!ask(holder));          // asks again: behind the others
        QVERIFY(!ask(b));               // its turn has not come
        QVERIFY(ask(a));
        channels->release(1, a);
        QCOMPARE(woken.value(b), 1);
        channels->withdraw(1, b);       // b's line ended meanwhile: the turn passes on
        QCOMPARE(woken.value(holder), 1);
        QVERIFY(!ask(c));
        fakeNow += ZorSdoChannels::GrantMs;   // the holder's module never came
        QVERIFY(ask(c));
        QCOMPARE(channels->holder(1), c);
        // A renewal that does not join finds the channel taken and waits in
        // no queue.
        QVERIFY(!channels->acquire(1, a, 500, nullptr, ZorSdoChannels::Wake(), ZorSdoChannels::Asker(), false));
        channels->release(1, c);
        QCOMPARE(channels->holder(1), ZorSdoChannels::Token(0));
        QVERIFY(channels->acquire(1, b, 500));
        for (ZorSdoChannels::Token t : {holder, a, b, c})
            channels->releaseAll(t);
    }

    // A sampler asks anew for every poll and goes behind every other
    // request that waits; among the samplers at the end of the queue the
    // one whose object has been due longest goes first (several data logs
    // on one node take turns by object).
    void samplersWaitBehindRequestsAndTakeTurnsByObject()
    {
        const std::shared_ptr<ZorSdoChannels> channels = ZorSdoChannels::forBus(this);
        const ZorSdoChannels::Token line = ZorSdoChannels::newToken(), read = ZorSdoChannels::newToken(),
                                    scope = ZorSdoChannels::newToken(), logger = ZorSdoChannels::newToken(),
                                    remote = ZorSdoChannels::newToken();
        QList<ZorSdoChannels::Token> order;
        const auto ask = [&](ZorSdoChannels::Token t, bool samples, qint64 dueFor) {
            ZorSdoChannels::Asker asker;
            asker.who = QStringLiteral("asker");
            asker.samples = samples;
            asker.dueForMs = dueFor;
            return channels->acquire(7, t, 500, &order, [&order, t] { order << t; }, asker);
        };
        QVERIFY(ask(line, false, 0));
        QVERIFY(!ask(scope, true, 100));
        QVERIFY(!ask(read, false, 0));
        QVERIFY(!ask(logger, true, 900));   // due longer than the scope's, but behind the read
        QVERIFY(!ask(remote, true, 1500));  // due longer still: ahead of the logger only
        const QList<ZorSdoChannels::Token> expected{scope, read, remote, logger};
        for (ZorSdoChannels::Token t : expected) {
            channels->release(7, channels->holder(7) ? channels->holder(7) : line);
            QCOMPARE(order.last(), t);
            QVERIFY(ask(t, t != read, 0));
        }
        channels->release(7, logger);
        QCOMPARE(channels->holder(7), ZorSdoChannels::Token(0));
    }

    // Why a request waits, as its answer says when it waited too long: whoever
    // holds the channel is named first, then how many more wait ahead.
    void whyBusyNamesWhoKeepsTheChannel_data()
    {
        QTest::addColumn<bool>("holderSamples");
        QTest::addColumn<bool>("samplerAhead");
        QTest::addColumn<int>("othersAhead");
        QTest::addColumn<QString>("why");
        QTest::newRow("a data log holds it") << true << false << 0
                                             << "the data log Scope samples it beyond what it answers";
        // The holder is named, whoever waits ahead.
        QTest::newRow("a data log waits ahead") << false << true << 0 << "Node2 holds it and 1 more transfer waits ahead";
        QTest::newRow("a module holds it") << false << false << 0 << "Node2 holds it";
        QTest::newRow("others wait ahead") << false << false << 2 << "Node2 holds it and 2 more transfers wait ahead";
    }
    void whyBusyNamesWhoKeepsTheChannel()
    {
        QFETCH(bool, holderSamples);
        QFETCH(bool, samplerAhead);
        QFETCH(int, othersAhead);
        QFETCH(QString, why);
        const std::shared_ptr<ZorSdoChannels> channels = ZorSdoChannels::forBus(this);
        ZorSdoChannels::Asker scope;
        scope.who = QStringLiteral("the data log Scope");
        scope.samples = true;
        ZorSdoChannels::Asker node2;
        node2.who = QStringLiteral("Node2");
        QList<ZorSdoChannels::Token> tokens;
        for (int i = 0; i < 3 + othersAhead; ++i)
            tokens << ZorSdoChannels::newToken();
        const ZorSdoChannels::Token holder = tokens.takeFirst(), waiting = tokens.takeLast();
        QVERIFY(channels->acquire(9, holder, 500, nullptr, {}, holderSamples ? scope : node2));
        if (samplerAhead)
            QVERIFY(!channels->acquire(9, tokens.first(), 500, nullptr, {}, scope));
        for (int i = 0; i < othersAhead; ++i)
            QVERIFY(!channels->acquire(9, tokens.at(i + 1), 500, nullptr, {}, node2));
        QVERIFY(!channels->acquire(9, waiting, 500, nullptr, {}, node2));
        QCOMPARE(channels->whyBusy(9, waiting), why);
        const QString text = "error - " + ZorSdoChannels::busyText(9, why);
        QCOMPARE(text, "error - node 9's channel is busy: " + why);
        QVERIFY(ZorSdoChannels::isBusyText(text));
        QVERIFY(!ZorSdoChannels::isBusyText(QStringLiteral("error code 05040000h")));
        tokens << holder << waiting;
        for (ZorSdoChannels::Token t : tokens)
            channels->releaseAll(t);
        QCOMPARE(channels->holder(9), ZorSdoChannels::Token(0));
    }

    // A transfer holds its channel for as long as it makes progress: each
    // line of its exchanges the CAN interface begins (its origin, its
    // COB-ID) renews the hold for the time it was taken for; nothing else
    // does. A hold without progress for that long lapses once another
    // wants the channel: its request out is owed an answer, and the next
    // holder learns the transfer, to abort it before its first frame.
    void aHoldLastsAsLongAsItsTransferProgresses_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<int>("cobId");
        QTest::addColumn<bool>("renewed");
        QTest::newRow("its own line") << "Loader" << 0x602 << true;
        QTest::newRow("another requester's line") << "Scope" << 0x602 << false;
        QTest::newRow("a line to another node") << "Loader" << 0x603 << false;
    }
    void aHoldLastsAsLongAsItsTransferProgresses()
    {
        QFETCH(QString, origin);
        QFETCH(int, cobId);
        QFETCH(bool, renewed);
        const std::shared_ptr<ZorSdoChannels> channels = ZorSdoChannels::forBus(this);
        channels->setAnswerWaitMs(300);
        const ZorSdoChannels::Token loader = ZorSdoChannels::newToken(), poll = ZorSdoChannels::newToken();
        QVERIFY(channels->acquire(2, loader, 500));
        channels->noteTransfer(2, loader, transferOf(1, "Loader", 0x602));
        const int madeBefore = ZorMessage().msgId();
        for (int step = 0; step < 10; ++step) {   // five seconds, 400 ms a segment
            fakeNow += 400;
            channels->progressed(origin, quint32(cobId));
            if (!renewed)
                break;
            QVERIFY(!channels->acquire(2, poll, 500));
            QCOMPARE(channels->holder(2), loader);
        }
        fakeNow += 100;
        if (renewed) {
            QVERIFY(!channels->acquire(2, poll, 500));
            fakeNow += 400;
        }
        // Lapsed: its last request may still be answered, which the channel
        // waits for first (one poll's time-out at most).
        QVERIFY(!channels->acquire(2, poll, 500));
        QCOMPARE(channels->holder(2), ZorSdoChannels::Token(0));
        QVERIFY(channels->answersOwed(2));
        QVERIFY(!channels->holds(2, loader));
        fakeNow += 300;
        QVERIFY(channels->acquire(2, poll, 500));
        const ZorSdoChannels::Transfer lapsed = channels->takeLapsed(2, poll);
        QVERIFY(lapsed.valid);
        QCOMPARE(lapsed.index, quint16(0x2006));
        QCOMPARE(lapsed.subIndex, quint8(1));
        QVERIFY(!channels->takeLapsed(2, poll).valid);   // once
        // What the loader made before is fenced, so that nothing of it
        // follows the abort.
        QVERIFY(channels->fenced("Loader", 0x602, madeBefore));
        QVERIFY(!channels->fenced("Loader", 0x602, ZorMessage().msgId()));
        channels->releaseAll(poll);
        channels->releaseAll(loader);
    }

    // Criterion: only the answers a node owes keep a waiting request from
    // its channel (owedWaitMs > 0) when nobody else holds the channel or
    // waits ahead of it; the gateway lets such a request wait on past its
    // time instead of failing it as busy.
    void owedAnswersAloneKeepTheChannel_data()
    {
        QTest::addColumn<QString>("also");
        QTest::addColumn<qint64>("owedWait");
        QTest::newRow("nothing else") << "" << qint64(400);
        QTest::newRow("another transfer holds it") << "held" << qint64(0);
        QTest::newRow("another request waits ahead") << "ahead" << qint64(0);
        QTest::newRow("the owed answer is the request's own") << "own" << qint64(0);
        QTest::newRow("the owed answer came") << "came" << qint64(0);
        QTest::newRow("the owed wait is over") << "over" << qint64(0);
    }
    void owedAnswersAloneKeepTheChannel()
    {
        QFETCH(QString, also);
        QFETCH(qint64, owedWait);
        const std::shared_ptr<ZorSdoChannels> channels = ZorSdoChannels::forBus(this);
        channels->setAnswerWaitMs(500);
        const ZorSdoChannels::Token read = ZorSdoChannels::newToken(), other = ZorSdoChannels::newToken();
        channels->noteAnswersOwed(2, also == "own" ? read : 0);
        if (also == "held")
            QVERIFY(channels->seize(2, other, 1000).valid == false);
        if (also == "ahead")
            QVERIFY(!channels->acquire(2, other, 1000));
        fakeNow += 100;
        QCOMPARE(channels->acquire(2, read, 1000), also == "own");
        if (also == "came")
            channels->frameReceived(this, 0x582, QByteArray::fromHex("4300100092010200"));
        if (also == "over")
            fakeNow += 400;
        QCOMPARE(channels->owedWaitMs(2, read), owedWait);
        channels->releaseAll(read);
        channels->releaseAll(other);
    }

    // A node owes the answers of requests nobody waits for: the channel is
    // held for them (nobody's transfer starts) until they came or one poll's
    // time-out passed. The paths that make it owe, and those that do not.
    void answersOwedHoldTheChannel_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("owed");
        QTest::newRow("an exchange given up") << "given up" << true;
        QTest::newRow("another client's request received") << "received request" << true;
        QTest::newRow("a send sequence's frame sent") << "sent frame" << true;
        QTest::newRow("a module's frame while another holds the channel") << "sent frame, held" << true;
        QTest::newRow("a gateway's exchange line sent") << "sent line" << false;
        QTest::newRow("the holder's block segment sent") << "holder's frame" << false;
        QTest::newRow("a raw frame of the holder's requester") << "requester's frame" << true;
        QTest::newRow("a peer's raw frame reusing the id of the holder's block segment") << "peer's frame" << true;
        QTest::newRow("an abort received") << "received abort" << false;
        QTest::newRow("another node's request") << "other node" << false;
    }
    void answersOwedHoldTheChannel()
    {
        QFETCH(QString, what);
        QFETCH(bool, owed);
        const std::shared_ptr<ZorSdoChannels> channels = ZorSdoChannels::forBus(this);
        channels->setAnswerWaitMs(500);
        const ZorSdoChannels::Token holder = ZorSdoChannels::newToken(), read = ZorSdoChannels::newToken();
        const QByteArray upload = QByteArray::fromHex("4000100000000000");
        int woken = 0;
        if (what == "holder's frame" || what == "requester's frame" || what == "sent frame, held") {
            QVERIFY(channels->acquire(2, holder, 1000));
            channels->noteTransfer(2, holder, transferOf(1, "Loader", 0x602));
        }
        // The remote control's download through the gateway: its frames
        // carry the peer's requester key.
        ZorMessage remote;
        remote.setFromNetwork(true);
        remote.setOrigin(QStringLiteral("Remote"));
        const QString peer = remote.requester();
        if (what == "peer's frame") {
            QVERIFY(channels->acquire(2, holder, 1000));
            channels->noteTransfer(2, holder, transferOf(1, peer, 0x602));
        }
        if (what == "given up")
            channels->noteAnswersOwed(2);
        else if (what == "received request")
            channels->frameReceived(this, 0x602, upload);
        else if (what == "received abort")
            channels->frameReceived(this, 0x602, QByteArray::fromHex("8000100000000008"));
        else if (what == "other node")
            channels->frameReceived(this, 0x603, upload);
        else if (what == "sent frame" || what == "sent frame, held")
            channels->requestSent(0x602, upload, QString(), false);
        else if (what == "sent line")
            channels->requestSent(0x602, upload, QStringLiteral("Node1"), true);
        else if (what == "holder's frame") {
            const ZorMessage segment(KM_CAN_FRAME, KS_REQUEST);
            QVERIFY(channels->handsOn(2, holder, ZorSdoChannels::Transfer::Going, {segment.identity()}));
            channels->requestSent(0x602, QByteArray::fromHex("0102030405060708"), QStringLiteral("Loader"), false,
                                  segment.identity());
        } else if (what == "requester's frame") {
            // Sent through the gateway as a frame of its own (frameDown),
            // while the requester's transfer holds the channel.
            QVERIFY(channels->handsOn(2, holder, ZorSdoChannels::Transfer::Going, {ZorMessage().identity()}));
            channels->requestSent(0x602, upload, QStringLiteral("Loader"), false, ZorMessage().identity());
        } else if (what == "peer's frame") {
            // The peer reads the node with a raw frame whose message id is
            // that of a segment the gateway made for its download.
            ZorMessage segment(KM_CAN_FRAME, KS_REQUEST);
            segment.setRequester(peer);
            QVERIFY(channels->handsOn(2, holder, ZorSdoChannels::Transfer::Going, {segment.identity()}));
            ZorMessage raw(QStringLiteral("%1:Remote:CAN1:KM_CAN_FRAME:KS_REQUEST:602h,8,40 00 10 00 00 00 00 00")
                               .arg(segment.msgId()),
                           3);
            raw.setFromNetwork(true);
            QCOMPARE(raw.msgId(), segment.msgId());
            QCOMPARE(raw.requester(), peer);
            channels->requestSent(0x602, upload, raw.requester(), false, raw.identity());
        }
        channels->release(2, holder);
        QCOMPARE(channels->answersOwed(2), owed);
        QCOMPARE(channels->acquire(2, read, 1000, &woken, [&] { ++woken; }), !owed);
        if (!owed) {
            channels->releaseAll(read);
            return;
        }
        QCOMPARE(channels->whyBusy(2, read), what == "given up"
                     ? QStringLiteral("it still owes the answer to a request nobody waits for")
                     : QStringLiteral("it still owes the answer to another client's request"));
        // Another node's answer, a request: not the answer owed.
        channels->frameReceived(this, 0x583, QByteArray::fromHex("4300100000000000"));
        QVERIFY(!channels->acquire(2, read, 1000, &woken, [&] { ++woken; }));
        // The node's answer: the channel is the first waiter's.
        channels->frameReceived(this, 0x582, QByteArray::fromHex("4300100092010200"));
        QCOMPARE(woken, 1);
        QVERIFY(!channels->answersOwed(2));
        QVERIFY(channels->acquire(2, read, 1000));
        // Owed while it holds: the transfer takes a frame it cannot take for
        // the answer owed, once.
        channels->noteAnswersOwed(2);
        QVERIFY(channels->takeOwedAnswer(2));
        QVERIFY(!channels->takeOwedAnswer(2));
        // Owed again: one poll's time-out ends the wait when no answer comes;
        // so does the node's answer to a request made after the mark.
        channels->noteAnswersOwed(2);
        channels->release(2, read);
        QVERIFY(!channels->acquire(2, holder, 1000));
        fakeNow += 500;
        QVERIFY(channels->acquire(2, holder, 1000));
        channels->noteAnswersOwed(2);
        QVERIFY(channels->answersOwed(2));
        channels->answerReceived(2, ZorMessage().msgId());
        QVERIFY(!channels->answersOwed(2));
        // An answer owed to the token's own request keeps only the others
        // waiting: the token goes on (a line repeated after its time-out).
        channels->noteAnswersOwed(2, holder);
        channels->release(2, holder);
        QVERIFY(!channels->acquire(2, read, 1000, nullptr, ZorSdoChannels::Wake(), ZorSdoChannels::Asker(), false));
        QVERIFY(channels->acquire(2, holder, 1000));
        channels->releaseAll(holder);
        channels->releaseAll(read);
    }

    // Criterion: the wait for an owed answer runs only once the request it
    // is owed for was seen on the bus: a network gateway that stalls while
    // keeping its connection holds the request and the node's answer, and
    // delivers both when it goes on. Node 2's read through CAN1 is given up
    // at its time-out while its gateway stalls; rows: what CAN1 sees after
    // the stall (2 s, four answer waits).
    void anOwedAnswersWaitRunsOnceItsRequestIsOnTheBus_data()
    {
        QTest::addColumn<QString>("seen");
        QTest::addColumn<bool>("runsFromThen");   // else it is still owed an answer wait later
        QTest::newRow("the request's echo") << "echo" << true;
        QTest::newRow("the request's echo before the stall") << "echo before" << false;
        QTest::newRow("the echo of another node's request") << "other node" << false;
        QTest::newRow("the echo of an abort") << "abort" << false;
        QTest::newRow("the link lost") << "lost" << true;
        QTest::newRow("the interface closed") << "closed" << true;
        QTest::newRow("nothing") << "" << false;
    }
    void anOwedAnswersWaitRunsOnceItsRequestIsOnTheBus()
    {
        QFETCH(QString, seen);
        QFETCH(bool, runsFromThen);
        int can1 = 0;
        const std::shared_ptr<ZorSdoChannels> channels =
            ZorSdoChannels::joinBus(&can1, ZorSdoChannels::busKey("net", "127.0.0.1:5200"));
        channels->setAnswerWaitMs(500);
        const ZorSdoChannels::Token read = ZorSdoChannels::newToken(), next = ZorSdoChannels::newToken();
        const QByteArray upload = QByteArray::fromHex("4000200000000000");
        QVERIFY(channels->acquire(2, read, 1500));
        channels->requestSent(0x602, upload, QStringLiteral("Node1"), true, 0, &can1);
        if (seen == "echo before")
            channels->requestSeen(&can1, 0x602, upload);
        fakeNow += 1000;
        channels->noteAnswersOwed(2);
        channels->release(2, read);
        fakeNow += 2000;
        if (seen == "echo" || seen == "echo before")
            channels->requestSeen(&can1, 0x602, upload);
        else if (seen == "other node")
            channels->requestSeen(&can1, 0x603, upload);
        else if (seen == "abort")
            channels->requestSeen(&can1, 0x602, QByteArray::fromHex("8000200000000008"));
        else if (seen == "lost")
            channels->setReaching(&can1, false);
        else if (seen == "closed")
            ZorSdoChannels::joinBus(&can1, QString());
        QCOMPARE(channels->answersOwed(2), seen != "echo before");
        fakeNow += 499;
        QCOMPARE(channels->answersOwed(2), seen != "echo before");
        QVERIFY(channels->acquire(2, next, 1000) == (seen == "echo before"));
        fakeNow += 1;
        QCOMPARE(channels->answersOwed(2), !runsFromThen && seen != "echo before");
        if (!runsFromThen && seen != "echo before") {
            // Unseen for long: as good as gone.
            QVERIFY(channels->owedWaitMs(2, next) > 0);
            fakeNow += ZorSdoChannels::UnseenMs - 2500;
            QVERIFY(!channels->answersOwed(2));
        }
        QVERIFY(channels->acquire(2, next, 1000));
        channels->releaseAll(read);
        channels->releaseAll(next);
        ZorSdoChannels::forgetBus(&can1);
    }

    // Criterion: the wait for an owed answer stands still while the link its
    // request went through brings nothing back (a gateway that stalls after
    // the request went on the bus holds the node's answer), counted from
    // its last sign of life, and runs on once it answers again; a link lost
    // ends it. Node 2's read through CAN1 was echoed, then given up at its
    // time-out (1 s) while the link is silent; rows: what CAN1's link does.
    void anOwedAnswersWaitStandsWhileItsLinkStalls_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("answers") << "answers";
        QTest::newRow("stalls 2 s, then answers") << "stalls";
        QTest::newRow("stalls, then is lost") << "lost";
    }
    void anOwedAnswersWaitStandsWhileItsLinkStalls()
    {
        QFETCH(QString, link);
        int can1 = 0;
        const std::shared_ptr<ZorSdoChannels> channels =
            ZorSdoChannels::joinBus(&can1, ZorSdoChannels::busKey("net", "127.0.0.1:5201"));
        channels->setAnswerWaitMs(500);
        const ZorSdoChannels::Token read = ZorSdoChannels::newToken();
        const QByteArray upload = QByteArray::fromHex("4000200000000000");
        QVERIFY(channels->acquire(2, read, 1500));
        channels->requestSent(0x602, upload, QStringLiteral("Node1"), true, 0, &can1);
        channels->requestSeen(&can1, 0x602, upload);
        fakeNow += 1000;
        channels->noteAnswersOwed(2);
        channels->release(2, read);
        if (link != "answers")
            channels->linkStalled(&can1, 1000);   // nothing since the echo
        fakeNow += 2000;
        QCOMPARE(channels->answersOwed(2), link != "answers");
        if (link == "lost") {
            channels->setReaching(&can1, false);
            QVERIFY(!channels->answersOwed(2));
        } else if (link == "stalls") {
            channels->linkStalled(&can1, 0);
            // What it had left when the link fell silent.
            fakeNow += 1499;
            QVERIFY(channels->answersOwed(2));
            fakeNow += 1;
            QVERIFY(!channels->answersOwed(2));
        }
        channels->releaseAll(read);
        ZorSdoChannels::forgetBus(&can1);
    }

    // Interfaces open on the same bus (the same network gateway, the same
    // adapter) share its channels: one queue per node for all their
    // gateways. The first member reports what it receives; a frame a member
    // sent is no other client's request when another member receives it.
    void interfacesOnOneBusShareItsChannels()
    {
        QCOMPARE(ZorSdoChannels::busKey("net", "localhost:5000"), ZorSdoChannels::busKey("Net", "127.0.0.1:5000 "));
        QVERIFY(ZorSdoChannels::busKey("net", "127.0.0.1:5000") != ZorSdoChannels::busKey("net", "127.0.0.1:5001"));
        QCOMPARE(ZorSdoChannels::busKey("net", "127.0.0.1:05000"), ZorSdoChannels::busKey("net", "127.0.0.1:5000"));
        QVERIFY(ZorSdoChannels::busKey("peak", "peak:0") != ZorSdoChannels::busKey("peak", "peak:1"));
        int can1 = 0, can2 = 0, can3 = 0;
        const std::shared_ptr<ZorSdoChannels> alone = ZorSdoChannels::forBus(&can1);
        const quint64 generation = ZorSdoChannels::busGeneration();
        const QString key = ZorSdoChannels::busKey("net", "127.0.0.1:5000");
        const std::shared_ptr<ZorSdoChannels> bus = ZorSdoChannels::joinBus(&can1, key);
        QVERIFY(ZorSdoChannels::busGeneration() != generation);
        QVERIFY(bus != alone);
        QCOMPARE(ZorSdoChannels::joinBus(&can2, key), bus);
        QCOMPARE(ZorSdoChannels::forBus(&can1), bus);
        QCOMPARE(ZorSdoChannels::forBus(&can2), bus);
        QVERIFY(ZorSdoChannels::forBus(&can3) != bus);
        // CAN2 sends Node1's read; CAN1, the first member, receives it from
        // the bus: ours. A frame no member sent is another client's.
        const QByteArray upload = QByteArray::fromHex("4000100000000000");
        bus->requestSent(0x601, upload, QStringLiteral("Node1"), true);
        bus->frameReceived(&can1, 0x601, upload);
        QVERIFY(!bus->answersOwed(1));
        bus->frameReceived(&can2, 0x601, QByteArray::fromHex("4001100000000000"));   // not the reporter
        QVERIFY(!bus->answersOwed(1));
        bus->frameReceived(&can1, 0x601, QByteArray::fromHex("4001100000000000"));
        QVERIFY(bus->answersOwed(1));
        // A closed interface is no member; its gateways keep the bus.
        ZorSdoChannels::joinBus(&can1, QString());
        QCOMPARE(ZorSdoChannels::forBus(&can1), bus);
        bus->frameReceived(&can2, 0x602, upload);   // the reporter now
        QVERIFY(bus->answersOwed(2));
        ZorSdoChannels::forgetBus(&can1);
        ZorSdoChannels::forgetBus(&can2);
        QVERIFY(ZorSdoChannels::forBus(&can2) != bus);
    }

    // Criterion: a channel given back through one interface of a bus goes
    // to a transfer through another only once that one has received the
    // node's answer to the holder's last request (or one poll's time-out
    // passed): it must not take that answer, still on its way to it, for
    // its own. Rows: what CAN2 has received of CAN1's transfer when its
    // read asks for the channel.
    void aChannelGoesToAnotherInterfaceOnceItHasTheLastAnswer_data()
    {
        QTest::addColumn<int>("segments");
        QTest::addColumn<int>("received");   // frames of the transfer CAN2 received (request, answer, ...)
        QTest::addColumn<qint64>("later");
        QTest::addColumn<bool>("takes");
        QTest::addColumn<bool>("sameBefore");   // CAN2 sent the same read just before (and had its answer)
        // A segmented download's confirmations repeat (20h, 30h, 20h ...):
        // CAN2 two segments behind has received the same last answers.
        QTest::newRow("download, two segments behind") << 8 << 12 << qint64(0) << false << false;
        QTest::newRow("download, the last segment but not its answer") << 8 << 15 << qint64(0) << false << false;
        QTest::newRow("download, all of it") << 8 << 16 << qint64(0) << true << false;
        QTest::newRow("one read, all of it") << 1 << 2 << qint64(0) << true << false;
        QTest::newRow("one read, its answer not yet") << 1 << 1 << qint64(0) << false << false;
        QTest::newRow("one read, CAN2 sent the same one before, its answer not yet") << 1 << 1 << qint64(0) << false << true;
        QTest::newRow("one read, the answer never comes") << 1 << 1 << qint64(500) << true << false;
        // Its gateway stalls: CAN1 has not sent it on the bus yet.
        QTest::newRow("one read, not on the bus yet") << 1 << 0 << qint64(500) << false << false;
    }
    void aChannelGoesToAnotherInterfaceOnceItHasTheLastAnswer()
    {
        QFETCH(int, segments);
        QFETCH(int, received);
        QFETCH(qint64, later);
        QFETCH(bool, takes);
        QFETCH(bool, sameBefore);
        int can1 = 0, can2 = 0;
        const QString key = ZorSdoChannels::busKey("net", "127.0.0.1:5100");
        const std::shared_ptr<ZorSdoChannels> bus = ZorSdoChannels::joinBus(&can1, key);
        ZorSdoChannels::joinBus(&can2, key);
        bus->setAnswerWaitMs(500);
        const ZorSdoChannels::Token download = ZorSdoChannels::newToken(), read = ZorSdoChannels::newToken();
        ZorSdoChannels::Asker viaCan1, viaCan2;
        viaCan1.via = &can1;
        viaCan2.via = &can2;
        if (sameBefore) {
            // Its own frames never come back to it; CAN1 receives both.
            const ZorSdoChannels::Token earlier = ZorSdoChannels::newToken();
            QVERIFY(bus->acquire(1, earlier, 2000, nullptr, ZorSdoChannels::Wake(), viaCan2));
            bus->requestSent(0x601, QByteArray::fromHex("4001200000000000"), QStringLiteral("Node2"), true, 0, &can2);
            bus->frameReceived(&can1, 0x601, QByteArray::fromHex("4001200000000000"));
            bus->frameReceived(&can1, 0x581, QByteArray::fromHex("4b01200034120000"));
            bus->frameReceived(&can2, 0x581, QByteArray::fromHex("4b01200034120000"));
            bus->release(1, earlier);
        }
        QVERIFY(bus->acquire(1, download, 2000, nullptr, ZorSdoChannels::Wake(), viaCan1));
        // The frames on the bus, in order: each request of CAN1 and the
        // node's answer to it. CAN1 receives the answers as they come.
        QList<QPair<quint32, QByteArray>> frames;
        for (int i = 0; i < segments; ++i) {
            const QByteArray request = QByteArray::fromHex(segments == 1 ? "4001200000000000"
                                                                          : (i % 2 ? "1081828384858687" : "0081828384858687"));
            const QByteArray answer = QByteArray::fromHex(segments == 1 ? "4b01200034120000"
                                                                         : (i % 2 ? "3000000000000000" : "2000000000000000"));
            bus->requestSent(0x601, request, QStringLiteral("Remote"), true, 0, &can1);
            bus->frameReceived(&can1, 0x581, answer);
            frames << qMakePair(quint32(0x601), request) << qMakePair(quint32(0x581), answer);
        }
        for (int i = 0; i < received; ++i)
            bus->frameReceived(&can2, frames.at(i).first, frames.at(i).second);
        bus->release(1, download);
        fakeNow += later;
        int woken = 0;
        QCOMPARE(bus->acquire(1, read, 1000, &woken, [&] { ++woken; }, viaCan2), takes);
        if (!takes) {
            // The rest reaches CAN2: its turn comes with the last answer.
            for (int i = received; i < frames.size(); ++i) {
                QCOMPARE(woken, 0);
                bus->frameReceived(&can2, frames.at(i).first, frames.at(i).second);
            }
            QCOMPARE(woken, 1);
            QVERIFY(bus->acquire(1, read, 1000, &woken, [&] { ++woken; }, viaCan2));
        }
        bus->releaseAll(read);
        ZorSdoChannels::forgetBus(&can1);
        ZorSdoChannels::forgetBus(&can2);
    }

    // A node that left a block goes on aborting the rest of it: those
    // aborts name the object an earlier abort named and end nothing else;
    // the first abort naming an object counts, and so does one naming an
    // object whose transfer started afresh since.
    void lateAbortsNameAnObjectAbortedBefore()
    {
        const std::shared_ptr<ZorSdoChannels> channels = ZorSdoChannels::forBus(&fakeNow);
        const ZorSdoChannels::Token line = ZorSdoChannels::newToken();
        QVERIFY(!channels->lateAbort(5, 0x1f50, 1, 100));
        channels->noteNodeAbort(5, 0x1f50, 1, 100);
        QVERIFY(!channels->lateAbort(5, 0x1f50, 1, 100));   // the same frame, seen by another gateway
        QVERIFY(channels->lateAbort(5, 0x1f50, 1, 101));
        QVERIFY(!channels->lateAbort(5, 0x1f50, 2, 101));   // another object
        QVERIFY(!channels->lateAbort(6, 0x1f50, 1, 101));   // another node
        channels->noteNodeAbort(5, 0x1f50, 1, 101);         // the first note stands
        QVERIFY(channels->lateAbort(5, 0x1f50, 1, 102));
        QVERIFY(channels->acquire(5, line, 1000));
        ZorSdoChannels::Transfer again;
        again.index = 0x1f50;
        again.subIndex = 1;
        channels->noteTransfer(5, line, again);
        QVERIFY(!channels->lateAbort(5, 0x1f50, 1, 103));
        channels->release(5, line);
        channels->noteNodeAbort(5, 0x1f50, 1, 104);
        channels->noteNodeAbort(6, 0x1f50, 1, 104);
        channels->forgetNodeAborts(5);                      // the node answered since
        QVERIFY(!channels->lateAbort(5, 0x1f50, 1, 105));
        QVERIFY(channels->lateAbort(6, 0x1f50, 1, 105));
    }

    // A hold lapses after its time: a vanished transfer blocks no node.
    void holdsLapse()
    {
        const std::shared_ptr<ZorSdoChannels> channels = ZorSdoChannels::forBus(this);
        const ZorSdoChannels::Token a = ZorSdoChannels::newToken(), b = ZorSdoChannels::newToken();
        QVERIFY(channels->acquire(1, a, 500));
        fakeNow += 499;
        QVERIFY(!channels->acquire(1, b, 500));
        fakeNow += 1;
        QVERIFY(channels->acquire(1, b, 500));
        QCOMPARE(channels->holder(1), b);
    }

    void forgottenOwnersAreNotWoken()
    {
        const std::shared_ptr<ZorSdoChannels> channels = ZorSdoChannels::forBus(this);
        const ZorSdoChannels::Token a = ZorSdoChannels::newToken(), b = ZorSdoChannels::newToken();
        int owner = 0;
        int woken = 0;
        QVERIFY(channels->acquire(3, a, 500));
        QVERIFY(!channels->acquire(3, b, 500, &owner, [&] { ++woken; }));
        channels->forgetOwner(&owner);
        channels->release(3, a);
        QCOMPARE(woken, 0);
    }

    // A seize breaks only into a transfer that spans several exchanges, has
    // more requests to come (one whose last request is out is left to end,
    // its holder told) and still holds the channel: the seizer learns its object (to abort it),
    // its holder is woken and finds it seized, once.
    void seizeNamesTheTransferItBreaksInto_data()
    {
        QTest::addColumn<bool>("noted");
        QTest::addColumn<bool>("single");
        QTest::addColumn<bool>("ending");
        QTest::addColumn<int>("elapsed");
        QTest::addColumn<bool>("broken");
        QTest::newRow("segmented transfer") << true << false << false << 0 << true;
        QTest::newRow("its last segment out") << true << false << true << 0 << false;
        QTest::newRow("single exchange") << false << false << false << 0 << false;
        QTest::newRow("single exchange, named") << true << true << false << 0 << false;
        QTest::newRow("hold lapsed") << true << false << false << 600 << false;
    }
    void seizeNamesTheTransferItBreaksInto()
    {
        QFETCH(bool, noted);
        QFETCH(bool, single);
        QFETCH(bool, ending);
        QFETCH(int, elapsed);
        QFETCH(bool, broken);
        const std::shared_ptr<ZorSdoChannels> channels = ZorSdoChannels::forBus(this);
        const ZorSdoChannels::Token editor = ZorSdoChannels::newToken(), stop = ZorSdoChannels::newToken();
        int owner = 0;
        int woken = 0;
        QVERIFY(channels->acquire(2, editor, 500, &owner, [&] { ++woken; }));
        if (noted)
            channels->noteTransfer(2, editor, transferOf(1, "Editor", 0x602, single));
        if (ending)
            QVERIFY(channels->handsOn(2, editor, ZorSdoChannels::Transfer::Ending));
        QVERIFY(channels->holds(2, editor));
        fakeNow += elapsed;
        // A frame of the editor's made before the seize, one made after.
        const int before = ZorMessage().msgId();
        const ZorSdoChannels::Transfer transfer = channels->seize(2, stop, 500);
        const int after = ZorMessage().msgId();
        QCOMPARE(transfer.valid, broken);
        QCOMPARE(channels->holder(2), stop);
        QVERIFY(!channels->holds(2, editor));
        QVERIFY(channels->holds(2, stop));
        QCOMPARE(woken, broken ? 1 : 0);
        if (broken) {
            QCOMPARE(transfer.index, quint16(0x2006));
            QCOMPARE(transfer.subIndex, quint8(1));
            QCOMPARE(transfer.origin, QStringLiteral("Editor"));
            QCOMPARE(transfer.cobId, quint32(0x602));
        }
        // Fenced at the CAN interface: only what the editor made for the
        // node before a seize that broke into its transfer.
        QCOMPARE(channels->fenced("Editor", 0x602, before), broken);
        QVERIFY(!channels->fenced("Editor", 0x602, after));
        QVERIFY(!channels->fenced("Editor", 0x603, before));
        QVERIFY(!channels->fenced("Stop", 0x602, before));
        // One left to end with its request out is not aborted, but its holder
        // learns that a seize took the channel.
        QCOMPARE(channels->takeSeized(2, editor), broken || ending);
        QVERIFY(!channels->takeSeized(2, editor));
        // The seizer's own renewal breaks into nothing.
        QVERIFY(!channels->seize(2, stop, 500).valid);
        channels->release(2, editor);   // the seized holder's release frees nothing
        QCOMPARE(channels->holder(2), stop);
        channels->release(2, stop);
        QCOMPARE(channels->holder(2), ZorSdoChannels::Token(0));
        // The fence lasts as long as such frames can still be on their way,
        // and no longer: later frames of the editor go to the node.
        QCOMPARE(channels->fenced("Editor", 0x602, before), broken);
        fakeNow += ZorSdoChannels::FenceLifeMs;
        QVERIFY(!channels->fenced("Editor", 0x602, before));
    }

    // A requester's cancel breaks into its own transfers only, as a seize
    // does (named, fenced, the holder woken to find it seized), but the
    // holder keeps its channel until it gives it back; broken once.
    void cancelBreaksIntoTheRequestersTransfers()
    {
        const std::shared_ptr<ZorSdoChannels> channels = ZorSdoChannels::forBus(this);
        const ZorSdoChannels::Token editor = ZorSdoChannels::newToken(), other = ZorSdoChannels::newToken();
        int owner = 0;
        int woken = 0;
        QVERIFY(channels->acquire(2, editor, 500, &owner, [&] { ++woken; }));
        channels->noteTransfer(2, editor, transferOf(0, "Editor", 0x602));
        QVERIFY(channels->acquire(3, other, 500));
        channels->noteTransfer(3, other, transferOf(0, "Other", 0x603));
        const int before = ZorMessage().msgId();
        const std::vector<ZorSdoChannels::Cancelled> broken = channels->cancelTransfers("Editor");
        const int after = ZorMessage().msgId();
        QCOMPARE(int(broken.size()), 1);
        QCOMPARE(int(broken.front().action), int(ZorSdoChannels::CancelAction::Abort));
        QCOMPARE(broken.front().transfer.node, 2);
        QCOMPARE(broken.front().transfer.index, quint16(0x2006));
        QCOMPARE(broken.front().transfer.cobId, quint32(0x602));
        QCOMPARE(woken, 1);
        QCOMPARE(channels->holder(2), editor);
        QVERIFY(!channels->holds(2, editor));
        QVERIFY(channels->holds(3, other));
        QVERIFY(channels->fenced("Editor", 0x602, before));
        QVERIFY(!channels->fenced("Editor", 0x602, after));
        QVERIFY(!channels->fenced("Other", 0x603, before));
        QVERIFY(channels->cancelTransfers("Editor").empty());
        QVERIFY(channels->takeSeized(2, editor));
        channels->release(2, editor);
        QCOMPARE(channels->holder(2), ZorSdoChannels::Token(0));
        channels->release(3, other);
    }

    // What a cancel does by where the transfer stands: one with more
    // requests to come is broken into (fenced, its holder woken to find it
    // seized and handing on nothing more); one whose request out may end it
    // is left to its holder, which goes on holding the channel (a write's
    // answer is awaited, an upload's dropped by the holder) but hands on
    // nothing more of it. The phase is the one the holder named as it
    // handed its request on.
    void cancelActsByWhereTheTransferStands_data()
    {
        QTest::addColumn<bool>("writes");
        QTest::addColumn<bool>("ending");
        QTest::addColumn<int>("action");
        QTest::newRow("write, more to come") << true << false << int(ZorSdoChannels::CancelAction::Abort);
        QTest::newRow("write, its last request out") << true << true << int(ZorSdoChannels::CancelAction::Await);
        QTest::newRow("read, more to come") << false << false << int(ZorSdoChannels::CancelAction::Abort);
        QTest::newRow("read, its last request out") << false << true << int(ZorSdoChannels::CancelAction::Drop);
    }
    void cancelActsByWhereTheTransferStands()
    {
        QFETCH(bool, writes);
        QFETCH(bool, ending);
        QFETCH(int, action);
        const std::shared_ptr<ZorSdoChannels> channels = ZorSdoChannels::forBus(this);
        const ZorSdoChannels::Token editor = ZorSdoChannels::newToken();
        int owner = 0;
        int woken = 0;
        QVERIFY(channels->acquire(2, editor, 500, &owner, [&] { ++woken; }));
        ZorSdoChannels::Transfer transfer = transferOf(0, "Editor", 0x602);
        transfer.writes = writes;
        channels->noteTransfer(2, editor, transfer);
        QVERIFY(channels->hasTransferOf("Editor"));
        QVERIFY(channels->handsOn(2, editor, ZorSdoChannels::Transfer::Going));
        if (ending)
            QVERIFY(channels->handsOn(2, editor, ZorSdoChannels::Transfer::Ending));
        fakeNow += 100;
        const int before = ZorMessage().msgId();
        const std::vector<ZorSdoChannels::Cancelled> found = channels->cancelTransfers("Editor");
        QCOMPARE(int(found.size()), 1);
        QCOMPARE(int(found.front().action), action);
        QCOMPARE(int(ZorSdoChannels::cancelAction(found.front().transfer)), action);
        QCOMPARE(found.front().holdMs, 400);
        const bool broken = action == int(ZorSdoChannels::CancelAction::Abort);
        QCOMPARE(woken, broken ? 1 : 0);
        QCOMPARE(channels->fenced("Editor", 0x602, before), broken);
        QCOMPARE(channels->holds(2, editor), !broken);
        // Nothing more of it is handed on either way (broken into, or left
        // to end with the request out).
        QVERIFY(!channels->handsOn(2, editor, ZorSdoChannels::Transfer::Going));
        QVERIFY(!channels->handsOn(2, editor, ZorSdoChannels::Transfer::Ending));
        QCOMPARE(channels->hasTransferOf("Editor"), !broken);
        QCOMPARE(channels->takeSeized(2, editor), broken);
        // The holder's next transfer goes out again.
        if (!broken) {
            channels->noteTransfer(2, editor, transferOf(1, "Editor", 0x602));
            QVERIFY(channels->handsOn(2, editor, ZorSdoChannels::Transfer::Going));
        }
        channels->release(2, editor);
        QVERIFY(!channels->hasTransferOf("Editor"));
    }
};

ZOR_TEST(TestSdoChannels)
#include "tst_sdochannels.moc"
