// Object lists as text: the interview a list becomes, the result lines an
// answer becomes, and the explained SDO abort codes.
#include "zorobjectlist.h"
#include "zormessage.h"
#include "zortest.h"

#include <QtTest>
#include <limits>

// Data-driven checks of ZorObjectList. build turns a list and a node context into the gateway
// interview. results maps the gateway's answer back onto the list's lines. explainErrorCode names
// the set bits of an abort code.
class TestObjectList : public QObject
{
    Q_OBJECT
private slots:
    void interviews_data()
    {
        // The list may hold several lines, as a user writes them, comments included.
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("nodeId");
        QTest::addColumn<QString>("interview");
        QTest::addColumn<QString>("normalised");
        QTest::addColumn<int>("budget");
        // Short aliases keep the rows compact. A line whose own access does not fit the type is
        // answered by a Wait instead of a transfer.
        const int w = KM_OBJLIST_WRITE, r = KM_OBJLIST_READ;
        // An access-form line names no node, so the context's node id, 5 here, goes into the
        // gateway command.
        QTest::newRow("access write") << "w,1010h,1h,unsigned32,0x65766173" << w << 5
                                      << "SDOWriteObject:1000:1:5,1010h,1h,unsigned32,0x65766173\n"
                                      << "w,1010h,1h,unsigned32,0x65766173\n" << 4000;
        // An empty access field is taken as a write.
        QTest::newRow("empty access writes") << ",2000h,0h,unsigned8,5" << w << 5
                                             << "SDOWriteObject:1000:1:5,2000h,0h,unsigned8,5\n"
                                             << ",2000h,0h,unsigned8,5\n" << 4000;
        // Node 1, named in the line, wins over the context's 5, so the command reads node 1.
        QTest::newRow("id read") << "001.60ffh.00h,integer32" << r << 5
                                 << "SDOReadObject:750:0:1,60ffh,00h,integer32\n" << "001.60ffh.00h,integer32\n"
                                 << 1500;
        // A line for node 000 takes the context's node, 7, both in the command and in the kept
        // list. Its comment stays in the list but is not sent.
        QTest::newRow("id read of node 0") << "000.60ffh.00h,integer32, # v" << r << 7
                                           << "SDOReadObject:750:0:7,60ffh,00h,integer32\n"
                                           << "007.60ffh.00h,integer32, # v\n" << 1500;
        // With a context node of 0 there is nothing to put in, so 000 is sent and kept as it is.
        QTest::newRow("node 0 stays without NodeId") << "000.60ffh.00h,integer32" << r << 0
                                                     << "SDOReadObject:750:0:0,60ffh,00h,integer32\n"
                                                     << "000.60ffh.00h,integer32\n" << 1500;
        // Writes by id follow the same rule: 000 becomes 7.
        QTest::newRow("id write of node 0") << "000.60ffh.00h,integer32,5" << w << 7
                                            << "SDOWriteObject:1000:1:7,60ffh,00h,integer32,5\n"
                                            << "007.60ffh.00h,integer32,5\n" << 4000;
        // A value is the rest of the command; a text with separators goes on
        // as a quoted field, in the interview also for ":".
        QTest::newRow("unquoted string value keeps its commas")
            << "001.2006h.00h,visible_string,a,b" << w << 1
            << "SDOWriteObject:1000:1:1,2006h,00h,visible_string,\"a,b\"\n"
            << "001.2006h.00h,visible_string,\"a,b\"\n" << 4000;
        // Doubled quotes and a # inside the quotes belong to the value. Only the # after the
        // closing quote opens the comment, which the command leaves out.
        QTest::newRow("quoted string value")
            << "001.2006h.00h,visible_string,\"Pump #2, \"\"left\"\"\" # Name" << w << 1
            << "SDOWriteObject:1000:1:1,2006h,00h,visible_string,\"Pump #2, \"\"left\"\"\"\n"
            << "001.2006h.00h,visible_string,\"Pump #2, \"\"left\"\"\" # Name\n" << 4000;
        // The colon is quoted only in the command; the kept list leaves it bare.
        QTest::newRow("colon quoted for the gateway only")
            << "w,2006h,0h,visible_string,12:30" << w << 5
            << "SDOWriteObject:1000:1:5,2006h,0h,visible_string,\"12:30\"\n"
            << "w,2006h,0h,visible_string,12:30\n" << 4000;
        // A write line with no value sends nothing. It becomes a Wait costing 2 ms, and the list
        // keeps it unchanged.
        QTest::newRow("write without value") << "rw,6060h,0h,integer8" << w << 5 << "Wait:0:0\n"
                                             << "rw,6060h,0h,integer8\n" << 2;
        QTest::newRow("id write without value") << "001.6060h.00h,integer8, # mode" << w << 5 << "Wait:0:0\n"
                                                << "001.6060h.00h,integer8, # mode\n" << 2;
        // The access letters are checked against the type: r is refused for a write and WO, in
        // capitals, for a read.
        QTest::newRow("write of a read-only line") << "r,6041h,0h,unsigned16" << w << 5 << "Wait:0:0\n"
                                                   << "r,6041h,0h,unsigned16\n" << 2;
        QTest::newRow("read of a write-only line") << "WO,2008h,0h,unsigned32" << r << 5 << "Wait:0:0\n"
                                                   << "WO,2008h,0h,unsigned32\n" << 2;
        // The blanks around the access and before the index reach the command as written. The kept
        // list trims the comment's blanks, so "#  status " becomes "# status".
        QTest::newRow("access read with comment") << "r , 6041h,0h,unsigned16 #  status " << r << 5
                                                  << "SDOReadObject:750:0:5, 6041h,0h,unsigned16\n"
                                                  << "r , 6041h,0h,unsigned16 # status\n" << 1500;
        // Two object lines are headed by OnErrorContinue. The head adds nothing to the budget: 2 ×
        // 1500 = 3000.
        QTest::newRow("two lines continue on error") << "r,1000h,0h,unsigned32\nr,1001h,0h,unsigned8" << r << 5
                                                     << "OnErrorContinue\nSDOReadObject:750:0:5,1000h,0h,unsigned32\n"
                                                        "SDOReadObject:750:0:5,1001h,0h,unsigned8\n"
                                                     << "r,1000h,0h,unsigned32\nr,1001h,0h,unsigned8\n" << 3000;
        // The trailing newline leaves an empty second line, sent as a Wait: 1500 + 2 = 1502. No
        // OnErrorContinue head is added here, and the kept list ends in an empty line.
        QTest::newRow("empty second line") << "r,1000h,0h,unsigned32\n" << r << 5
                                           << "SDOReadObject:750:0:5,1000h,0h,unsigned32\nWait:0:0\n"
                                           << "r,1000h,0h,unsigned32\n\n" << 1502;
        // The SilentReadWrite line vanishes from both the command and the kept list.
        QTest::newRow("silent marker dropped") << "SilentReadWrite\nr,1000h,0h,unsigned32" << r << 5
                                               << "SDOReadObject:750:0:5,1000h,0h,unsigned32\n"
                                               << "r,1000h,0h,unsigned32\n" << 1500;
        // The keyword, written in lower case here, is replaced by context.storeCmd. The kept list
        // marks it with a "# StoreCmd" comment.
        QTest::newRow("StoreCmd") << "storecmd" << w << 5
                                  << "SDOWriteObject:1000:1:5,1010h,1h,unsigned32,0x65766173\n"
                                  << "w,1010h,1h,unsigned32,0x65766173 # StoreCmd\n" << 4000;
        // Lines refused here: nothing goes to the gateway, and the list keeps
        // them as given, so that their results say why.
        QTest::newRow("type the transfer does not carry") << "w,2000h,0h,real32,1.5 # r" << w << 5 << "Wait:0:0\n"
                                                          << "w,2000h,0h,real32,1.5 # r\n" << 2;
        // A real64 read by id is refused, while a domain is read (next row) but not written.
        QTest::newRow("id read of a real64") << "001.1f50h.01h,real64" << r << 5 << "Wait:0:0\n"
                                             << "001.1f50h.01h,real64\n" << 2;
        QTest::newRow("id read of a domain") << "001.1f50h.01h,domain" << r << 5
                                             << "SDOReadObject:750:0:1,1f50h,01h,domain\n"
                                             << "001.1f50h.01h,domain\n" << 1500;
        QTest::newRow("write of a domain") << "w,1f50h,1h,domain,01ff # d" << w << 5 << "Wait:0:0\n"
                                           << "w,1f50h,1h,domain,01ff # d\n" << 2;
        // A quoted value broken by a line break yields one Wait per piece under an OnErrorContinue
        // head: 2 + 2 = 4 ms. The kept list keeps the break inside the quotes.
        QTest::newRow("piece of a value cut at a line break") << "001.2006h.00h,visible_string,\"a\nb\"" << w << 1
                                                               << "OnErrorContinue\nWait:0:0\nWait:0:0\n"
                                                               << "001.2006h.00h,visible_string,\"a\nb\"\n" << 4;
        // A control character in the value, or a character outside Latin-1 (next row), refuses the
        // line.
        QTest::newRow("control character in a quoted value") << "w,2006h,0h,visible_string,\"a\x01" "b\"" << w << 5
                                                              << "Wait:0:0\n"
                                                              << "w,2006h,0h,visible_string,\"a\x01" "b\"\n" << 2;
        QTest::newRow("text outside Latin-1") << QString::fromUtf8("w,2006h,0h,visible_string,Pump \u2014 2") << w << 5
                                              << "Wait:0:0\n"
                                              << QString::fromUtf8("w,2006h,0h,visible_string,Pump \u2014 2\n") << 2;
        // A tab reads back as written: it goes, quoted where it ends the text.
        QTest::newRow("tab in a value") << "w,2006h,0h,visible_string,\"a\tb\t\"" << w << 5
                                        << "SDOWriteObject:1000:1:5,2006h,0h,visible_string,\"a\tb\t\"\n"
                                        << "w,2006h,0h,visible_string,\"a\tb\t\"\n" << 4000;
        // Anything after the closing quote refuses the line.
        QTest::newRow("text after the closing quote") << "w,2006h,0h,visible_string,\"a\"b" << w << 5 << "Wait:0:0\n"
                                                      << "w,2006h,0h,visible_string,\"a\"b\n" << 2;
        // A quoted value of blanks is a value; an unquoted one is none.
        QTest::newRow("quoted blanks are written") << "w,2006h,0h,visible_string,\"  \"" << w << 5
                                                   << "SDOWriteObject:1000:1:5,2006h,0h,visible_string,\"  \"\n"
                                                   << "w,2006h,0h,visible_string,\"  \"\n" << 4000;
        // The line's own comment is replaced by "# ResetCmd", and the command comes from
        // context.resetCmd.
        QTest::newRow("ResetCmd loses its comment") << "ResetCmd # mine" << w << 5
                                                    << "SDOWriteObject:1000:1:5,1011h,1h,unsigned32,0x64616f6c\n"
                                                    << "w,1011h,1h,unsigned32,0x64616f6c # ResetCmd\n" << 4000;
    }

    // Runs one row. The context takes its node id from the row, and its store and reset commands
    // are the ones the StoreCmd and ResetCmd rows expect.
    void interviews()
    {
        QFETCH(QString, list);
        QFETCH(int, type);
        QFETCH(int, nodeId);
        ZorObjectList::Context context;
        context.nodeId = nodeId;
        context.storeCmd = QStringLiteral("w,1010h,1h,unsigned32,0x65766173");
        context.resetCmd = QStringLiteral("w,1011h,1h,unsigned32,0x64616f6c");
        const ZorObjectList::Interview built = ZorObjectList::build(list, type, context);
        QTEST(built.text, "interview");
        QTEST(built.list, "normalised");
        QTEST(built.budgetMs, "budget");
        // sendsNothing must agree with the text. It is true exactly when no SDO command appears,
        // as in rows made only of Wait lines.
        QCOMPARE(built.sendsNothing, !built.text.contains(QLatin1String("SDO")));
    }

    // Each row gives the list as kept after build, the type, the gateway's answer, the end state
    // and the error texts. It expects the list with results filled in, and whether anything
    // failed.
    void results_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("errorTexts");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("failed");
        const int w = KM_OBJLIST_WRITE, r = KM_OBJLIST_READ;
        // Each answer line is the sent command, a colon, then node, index and subindex, then the
        // result. A written line gets an empty field before its comment; "ok" itself is not
        // copied.
        QTest::newRow("written") << "w,1010h,1h,unsigned32,0x65766173 # StoreCmd\n" << w
                                 << "SDOWriteObject:1000:1:5,1010h,1h,unsigned32,0x65766173:5,1010h,1h,ok"
                                 << int(KS_ANSWER) << ""
                                 << "w,1010h,1h,unsigned32,0x65766173, # StoreCmd\n" << false;
        // Code 06010002h has bit 0 clear, so "bit0,no" stays out. The key "6010002h" still matches
        // the whole code without its leading zero.
        QTest::newRow("write aborted") << "005.2007h.00h,unsigned32,1\n" << w
                                       << "SDOWriteObject:1000:1:5,2007h,00h,unsigned32,1:5,2007h,0h,error code 06010002h"
                                       << int(KS_FAIL) << "6010002h,read only\nbit0,no"
                                       << "005.2007h.00h,unsigned32,1,error read only (06010002h)\n" << true;
        // With no answer at all, the timeout goes into a field after the value, before the
        // comment.
        QTest::newRow("write not answered") << "w,2000h,0h,unsigned8,1 # x\n" << w
                                            << "SDOWriteObject:1000:1:5,2000h,0h,unsigned8,1" << int(KS_TIMEOUT) << ""
                                            << "w,2000h,0h,unsigned8,1,error: timeout # x\n" << true;
        // For a read the answer repeats the type, and its value fills the list's empty value
        // field.
        QTest::newRow("read by id") << "001.1000h.00h,unsigned32, # Device Type\n" << r
                                    << "SDOReadObject:750:0:1,1000h,00h,unsigned32:1,1000h,0h,unsigned32,131474"
                                    << int(KS_ANSWER) << "" << "001.1000h.00h,unsigned32,131474 # Device Type\n"
                                    << false;
        // The gateway quotes a text that reads like its own error answers:
        // the answer's form, not the text, tells a value from an abort.
        QTest::newRow("string value with error in it")
            << "001.2006h.00h,visible_string\n" << r
            << "SDOReadObject:750:0:1,2006h,00h,visible_string:1,2006h,0h,visible_string,\"error: none, all fine\""
            << int(KS_ANSWER) << "" << "001.2006h.00h,visible_string,\"error: none, all fine\"\n" << false;
        // A quoted abort text is a value. It comes back unquoted since it needs no quotes, and
        // nothing fails.
        QTest::newRow("string that reads like an abort")
            << "001.2006h.00h,visible_string\n" << r
            << "SDOReadObject:750:0:1,2006h,00h,visible_string:1,2006h,0h,visible_string,\"error code 06020000h\""
            << int(KS_ANSWER) << "" << "001.2006h.00h,visible_string,error code 06020000h\n" << false;
        // The same text unquoted is an abort: the value field stays empty and the code is
        // explained.
        QTest::newRow("string abort") << "001.2006h.00h,visible_string\n" << r
                                      << "SDOReadObject:750:0:1,2006h,00h,visible_string:1,2006h,0h,visible_string,"
                                         "error code 06020000h"
                                      << int(KS_ANSWER) << "" << "001.2006h.00h,visible_string,,error (06020000h)\n"
                                      << true;
        // A text with blanks at its ends is quoted in the result, so the blanks survive.
        QTest::newRow("blanks of a node's text kept")
            << "001.2006h.00h,visible_string\n" << r
            << "SDOReadObject:750:0:1,2006h,00h,visible_string:1,2006h,0h,visible_string,  pad  " << int(KS_ANSWER)
            << "" << "001.2006h.00h,visible_string,\"  pad  \"\n" << false;
        // A line that build refused is answered "Wait:0:0::noresponse". The result states the
        // refusal's reason and counts the line as failed.
        QTest::newRow("type refused here") << "w,2000h,0h,real32,1.5 # r\n" << w << "Wait:0:0::noresponse"
                                           << int(KS_ANSWER) << ""
                                           << "w,2000h,0h,real32,1.5,error - data type real32 is not supported by "
                                              "this transfer # r\n"
                                           << true;
        // A line that is no object line gets empty fields up to its result, five commas here.
        QTest::newRow("piece of a cut value refused") << "b\"\n" << w << "Wait:0:0::noresponse" << int(KS_ANSWER)
                                                      << "" << "b\",,,,,error - not one object line\n" << true;
        // The refusal stands on the line that opens the cut value; its other
        // pieces keep their places as lines that name no object.
        QTest::newRow("value cut by line breaks")
            << "005.2006h.00h,visible_string,\"a\nw,2001h,0h,unsigned16,999\nb\" # n\nr,2000h,0h,unsigned8\n" << r
            << "OnErrorContinue:1:0\nWait:0:0::noresponse\nWait:0:0::noresponse\nWait:0:0::noresponse\n"
               "SDOReadObject:750:0:5,2000h,0h,unsigned8:5,2000h,0h,unsigned8,7"
            << int(KS_ANSWER) << ""
            << "005.2006h.00h,visible_string,a,error - not one object line: a line break cuts its quoted value\n"
               "# piece of the value cut above\n# piece of the value cut above\nr,2000h,0h,unsigned8,7\n"
            << true;
        // The answer's value runs to the end, commas and quotes included. The result quotes it and
        // doubles its quotes so that it stays one field.
        QTest::newRow("text read whole") << "001.2006h.00h,visible_string, # Name\n" << r
                                         << "SDOReadObject:750:0:1,2006h,00h,visible_string:1,2006h,0h,"
                                            "visible_string,Pump #2, \"left\""
                                         << int(KS_ANSWER) << ""
                                         << "001.2006h.00h,visible_string,\"Pump #2, \"\"left\"\"\" # Name\n"
                                         << false;
        // The colon inside the echoed command's quoted value must not be taken for the colon that
        // opens the answer.
        QTest::newRow("text with colon written")
            << "001.2006h.00h,visible_string,\"a:b, c\" # n\n" << w
            << "SDOWriteObject:1000:1:1,2006h,00h,visible_string,\"a:b, c\":1,2006h,0h,ok" << int(KS_ANSWER) << ""
            << "001.2006h.00h,visible_string,\"a:b, c\", # n\n" << false;
        // Both bit 1 and bit 25 are set in 06010002h, so both texts are joined with ", ". The
        // commas then make the whole field quoted.
        QTest::newRow("error text with comma quoted")
            << "005.2007h.00h,unsigned32,1\n" << w
            << "SDOWriteObject:1000:1:5,2007h,00h,unsigned32,1:5,2007h,0h,error code 06010002h" << int(KS_FAIL)
            << "bit1,read only\nbit25,wrong, really"
            << "005.2007h.00h,unsigned32,1,\"error read only, wrong, really (06010002h)\"\n" << true;
        // With no error texts the code stands alone: "error (06010001h)".
        QTest::newRow("read aborted") << "001.2008h.00h,unsigned32\n" << r
                                      << "SDOReadObject:750:0:1,2008h,00h,unsigned32:1,2008h,0h,unsigned32,error code 06010001h"
                                      << int(KS_FAIL) << "" << "001.2008h.00h,unsigned32,,error (06010001h)\n" << true;
        // The state says KS_ANSWER, yet the abort in the answer still marks the line failed.
        QTest::newRow("read by access aborted") << "r,2008h,0h,unsigned32 # wo\n" << r
                                                << "SDOReadObject:750:0:5,2008h,0h,unsigned32:5,2008h,0h,unsigned32,error code 06010001h"
                                                << int(KS_ANSWER) << ""
                                                << "r,2008h,0h,unsigned32,,error (06010001h) # wo\n" << true;
        // Never sent: the node's channel was busy longer than the read may
        // wait. No failure of the node.
        QTest::newRow("read not sent, its node's channel busy")
            << "001.1000h.00h,unsigned32\n" << r
            << "SDOReadObject:750:0:1,1000h,00h,unsigned32:1,1000h,0h,unsigned32,error - node 1's channel is busy: "
               "the data log Scope samples it beyond what it answers"
            << int(KS_FAIL) << ""
            << "001.1000h.00h,unsigned32,,error - node 1's channel is busy: the data log Scope samples it beyond "
               "what it answers\n"
            << true;
        // A plain read by access fills in its value, with no failure.
        QTest::newRow("read by access") << "r,1017h,0h,unsigned16\n" << r
                                        << "SDOReadObject:750:0:5,1017h,0h,unsigned16:5,1017h,0h,unsigned16,1000"
                                        << int(KS_ANSWER) << "" << "r,1017h,0h,unsigned16,1000\n" << false;
        // An empty answer after the colon with KS_TIMEOUT gives an empty value field, then
        // "timeout".
        QTest::newRow("line timed out at the gateway") << "r,1017h,0h,unsigned16\n" << r
                                                       << "SDOReadObject:750:0:5,1017h,0h,unsigned16:"
                                                       << int(KS_TIMEOUT) << "" << "r,1017h,0h,unsigned16,,timeout\n"
                                                       << true;
        // A read-access line under the write type, answered by Wait, is left unchanged and not
        // failed.
        QTest::newRow("wait line") << "r,6041h,0h,unsigned16\n" << w << "Wait:0:0::noresponse" << int(KS_ANSWER) << ""
                                   << "r,6041h,0h,unsigned16\n" << false;
        // The OnErrorContinue head and the trailing Wait find no list line of their own and leave
        // no trace.
        QTest::newRow("summary line, extra answers dropped")
            << "r,1017h,0h,unsigned16\n" << r
            << "OnErrorContinue:1:0\nSDOReadObject:750:0:5,1017h,0h,unsigned16:5,1017h,0h,unsigned16,7\nWait:0:0::noresponse"
            << int(KS_ANSWER) << "" << "r,1017h,0h,unsigned16,7\n" << false;
        // A list line without an answer is left out of the result; here that is the second read.
        QTest::newRow("fewer answers than lines") << "r,1017h,0h,unsigned16\nr,1000h,0h,unsigned32\n" << r
                                                  << "SDOReadObject:750:0:5,1017h,0h,unsigned16:5,1017h,0h,unsigned16,7"
                                                  << int(KS_ANSWER) << "" << "r,1017h,0h,unsigned16,7\n" << false;
        // When the whole list times out, the answers carry no results. The read gets an empty
        // value and "timeout", the write, which has its value, only ",timeout", and the empty line
        // stays empty.
        QTest::newRow("time-out of the list as sent")
            << "r,1017h,0h,unsigned16\nw,1017h,0h,unsigned16,5\n\n" << r
            << "OnErrorContinue\nSDOReadObject:750:0:5,1017h,0h,unsigned16\nSDOReadObject:750:0:5,1017h,0h,unsigned16\nWait:0:0\n"
            << int(KS_TIMEOUT) << "" << "r,1017h,0h,unsigned16,,timeout\nw,1017h,0h,unsigned16,5,timeout\n\n" << true;
    }

    // Runs one row; state and error texts go straight to results.
    void results()
    {
        QFETCH(QString, list);
        QFETCH(int, type);
        QFETCH(QString, answer);
        QFETCH(int, state);
        QFETCH(QString, errorTexts);
        const ZorObjectList::Result result = ZorObjectList::results(answer, state, list, type, errorTexts);
        QTEST(result.text, "result");
        QTEST(result.failed, "failed");
        // A line refused here is no failure of the node.
        QCOMPARE(result.failedOnNode, result.failed && result.refusal.isEmpty());
    }

    // Each write line allows 4000 ms; a list of 540,000 of them is still
    // given a budget, not a negative number (the int sum overflows).
    void budgetOfAHugeList()
    {
        // The text ends in a newline, so an empty last line adds a 2 ms Wait to 540,000 × 4000 ms.
        const QString line = QStringLiteral("w,2000h,0h,unsigned8,1\n");
        const ZorObjectList::Interview built =
            ZorObjectList::build(line.repeated(540000), KM_OBJLIST_WRITE, ZorObjectList::Context());
        // 2,160,000,002 ms, kept at what a timer takes (about 24.8 days).
        QCOMPARE(built.budgetMs, std::numeric_limits<int>::max());
    }

    // Each row gives an answer text and the error texts, one "key,text" pair per line, and expects
    // the explained text.
    void errorCodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("errorTexts");
        QTest::addColumn<QString>("explained");
        // Only bits 0 and 3 are set in 9. The texts follow the order of the error texts, and the
        // keys match whatever their letter case and blanks.
        QTest::newRow("two bits") << "error code 00000009h" << "bit0,First\nBIT3 , Fourth\nbit1,Second"
                                  << "error First, Fourth (00000009h)";
        // Without a matching key the code is shown alone.
        QTest::newRow("no text matches") << "error code 00000009h" << "bit1,Second" << "error (00000009h)";
        QTest::newRow("no texts at all") << "error code 06020000h" << "" << "error (06020000h)";
        // A key with 0x matches the whole code, and the text before "error code" stays in front.
        QTest::newRow("text before kept") << "SDO error code 06020000h" << "0x06020000,no object"
                                          << "SDO error no object (06020000h)";
        // 2147483649 is 0x80000001 in decimal, so the whole-code key matches as well as bit 31,
        // and both texts are listed.
        QTest::newRow("decimal key, bit 31") << "error code 80000001h" << "2147483649,whole\nbit31,top"
                                             << "error whole, top (80000001h)";
        // A text without an error code comes back unchanged, whatever the error texts say.
        QTest::newRow("no code") << "error: timeout" << "bit0,x" << "error: timeout";
    }

    // explainErrorCode takes the answer text and the error texts and returns the text to compare.
    void errorCodes()
    {
        QFETCH(QString, text);
        QFETCH(QString, errorTexts);
        QTEST(ZorObjectList::explainErrorCode(text, errorTexts), "explained");
    }
};

ZOR_TEST(TestObjectList)
#include "tst_objectlist.moc"
