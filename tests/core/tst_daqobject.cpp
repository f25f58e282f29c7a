// Monitoring-list entries: their one-line text form read and written back.
#include "zordaqobject.h"
#include "zortest.h"

#include <QtTest>

// Each slot builds a ZorDaqObject from one comma-separated line of id, name, type, method and
// interval, sometimes with a sixth field, and checks what it reads and the line it writes back.
class TestDaqObject : public QObject
{
    Q_OBJECT
private slots:
    void linesReadAndWriteBack_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("interval");
        // Where both columns match, the line comes back unchanged, the sixth field included.
        QTest::newRow("software") << "001.6064h.00h,pos,integer32,Software,250,1"
                                  << "001.6064h.00h,pos,integer32,Software,250,1" << 1 << 250;
        // A method given as the number 1 is written back by name, as Software.
        QTest::newRow("method number") << "001.6064h.00h,pos,integer32,1,100"
                                       << "001.6064h.00h,pos,integer32,Software,100" << 1 << 100;
        // A PDO length is replaced by the type's size: integer32 takes 4 bytes, so TPDO1.0.3 is
        // written as TPDO1.0.4.
        QTest::newRow("pdo length to type") << "001.6064h.00h,pos,integer32,TPDO1.0.3,100"
                                            << "001.6064h.00h,pos,integer32,TPDO1.0.4,100" << 2 << 100;
        // Offset 7 leaves one byte of an eight-byte frame, so the length is cut from 4 to 1.
        QTest::newRow("pdo past the frame") << "001.6064h.00h,pos,integer32,RPDO1.7.4,100"
                                            << "001.6064h.00h,pos,integer32,RPDO1.7.1,100" << 3 << 100;
        // An interval below 50 is raised to 50, and the method is written as Off whatever its
        // letter case.
        QTest::newRow("interval clamped") << "002.2000h.00h,x,unsigned8,off,20"
                                          << "002.2000h.00h,x,unsigned8,Off,50" << 0 << 50;
        // The number 2 does not give method 2; it comes back as Software with method 1, as 1 does.
        QTest::newRow("a number is no method") << "001.6064h.00h,pos,integer32,2,100"
                                               << "001.6064h.00h,pos,integer32,Software,100" << 1 << 100;
        // A non-numeric interval falls back to 50, and the sixth field 2 is written back as 0.
        QTest::newRow("interval not a number") << "002.2000h.00h,x,unsigned8,hardware,abc,2"
                                               << "002.2000h.00h,x,unsigned8,Hardware,50,0" << 4 << 50;
        // One object has one id, however a peer or a script spelt it.
        QTest::newRow("upper-case hex digits") << "001.60FFh.00h,vel,integer32,Software,100"
                                               << "001.60ffh.00h,vel,integer32,Software,100" << 1 << 100;
        QTest::newRow("upper-case H") << "001.60ffH.0AH,vel,integer32,Software,100"
                                      << "001.60ffh.0ah,vel,integer32,Software,100" << 1 << 100;
        QTest::newRow("node with a leading zero more") << "0001.6064h.00h,pos,integer32,Software,100"
                                                       << "001.6064h.00h,pos,integer32,Software,100" << 1 << 100;
        // The subindex 010 is read as decimal ten and written as 0ah; the written id always has a
        // three-digit node and lower-case hex and h.
        QTest::newRow("decimal subindex") << "001.6064h.010,pos,integer32,Software,100"
                                          << "001.6064h.0ah,pos,integer32,Software,100" << 1 << 100;
    }

    void linesReadAndWriteBack()
    {
        QFETCH(QString, line);
        QFETCH(QString, written);
        QFETCH(int, method);
        QFETCH(int, interval);
        const ZorDaqObject entry(line);
        QCOMPARE(entry.toString(), written);
        QCOMPARE(entry.method(), method);
        QCOMPARE(entry.intervalMs(), interval);
        // Every row, however it spells the id, must still give a valid id.
        QVERIFY(entry.idValid());
    }

    void fieldsOfAnEntry()
    {
        // TPDO2.6.2 reads as PDO 2, byte offset 6, two bytes long, matching integer16's size.
        const ZorDaqObject entry("005.6064h.00h,pos,integer16,TPDO2.6.2,100");
        QCOMPARE(entry.nodeId(), 5);
        QCOMPARE(entry.index(), 0x6064);
        QCOMPARE(entry.typeSize(), 2);
        QVERIFY(!entry.isUnsigned());
        QCOMPARE(entry.pdoNumber(), 2);
        QCOMPARE(entry.pdoByteOffset(), 6);
        QCOMPARE(entry.pdoByteLength(), 2);
        // Without the method field the line has four fields, and its id is not valid.
        QVERIFY(!ZorDaqObject("005.6064h.00h,pos,integer16,100").idValid());   // four fields
    }

    // Fields are not quoted: a comma or line break of a name would shift the
    // fields after it or split the entry.
    void namesStayInTheirField()
    {
        ZorDaqObject entry;
        entry.setDataObjectId("001.6064h.00h");
        // The comma becomes a semicolon and the line break a space, so the written line keeps
        // exactly five fields.
        entry.setName("Position, actual\nvalue");
        entry.setDataType("integer32");
        // A bare TPDO is written as PDO 1, offset 0 and integer32's four bytes, and the unset
        // interval as 100.
        entry.setMonitorMethod("TPDO");
        const QString line = entry.toString();
        QCOMPARE(line, QStringLiteral("001.6064h.00h,Position; actual value,integer32,TPDO1.0.4,100"));
        QCOMPARE(ZorDaqObject(line).toString(), line);
        // Reading the written line back gives the same line, and the list reader finds one entry,
        // not two.
        QCOMPARE(ZorDaqObject::listFromText(line + "\n").size(), 1);
    }

    // What the gateway's sampling takes: the integer types up to 32 bits and
    // real32 (four bytes, in a PDO too), by Software or a PDO. Anything else
    // listed says why; an entry switched Off says nothing.
    void samplingRefusals_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("written");
        // An empty refusal means the entry is sampled; an empty written column means the line must
        // come back unchanged.
        QTest::newRow("integer32") << "001.6064h.00h,p,integer32,Software,100" << "" << "";
        QTest::newRow("real32") << "001.2012h.00h,r,real32,Software,100" << "" << "";
        // Offset 6 cannot hold four bytes in an eight-byte frame, so the offset moves back to 4,
        // where 4 + 4 fills it.
        QTest::newRow("real32 in a PDO takes its four bytes")
            << "001.2012h.00h,r,real32,TPDO2.6.2,100" << "" << "001.2012h.00h,r,real32,TPDO2.4.4,100";
        QTest::newRow("integer64") << "001.2013h.00h,q,integer64,Software,100"
                                   << "001.2013h.00h: integer64 cannot be sampled" << "";
        QTest::newRow("unsigned64 by TPDO") << "001.2013h.00h,q,unsigned64,TPDO1.0.4,100"
                                            << "001.2013h.00h: unsigned64 cannot be sampled" << "";
        QTest::newRow("visible string") << "001.1008h.00h,n,visible_string,Software,1000"
                                        << "001.1008h.00h: visible_string cannot be sampled" << "";
        QTest::newRow("domain") << "001.1f50h.01h,d,domain,Software,1000"
                                << "001.1f50h.01h: domain cannot be sampled" << "";
        QTest::newRow("real64") << "001.2014h.00h,d,real64,Software,100"
                                << "001.2014h.00h: real64 cannot be sampled" << "";
        // An empty type field is refused with its own wording.
        QTest::newRow("no type") << "001.2014h.00h,d,,Software,100"
                                 << "001.2014h.00h: an object without data type cannot be sampled" << "";
        QTest::newRow("Hardware") << "001.6064h.00h,p,integer32,Hardware,100"
                                  << "001.6064h.00h: Hardware sampling is not supported" << "";
        // A peer's spelling of a type is taken whatever its letter case, and
        // kept by its own name; "REAL32" is sampled as real32 is.
        QTest::newRow("INTEGER8") << "001.2000h.00h,a,INTEGER8,Software,100" << ""
                                  << "001.2000h.00h,a,integer8,Software,100";
        QTest::newRow("Unsigned16 by TPDO") << "001.2001h.00h,b,Unsigned16,TPDO1.0.2,100" << ""
                                            << "001.2001h.00h,b,unsigned16,TPDO1.0.2,100";
        QTest::newRow("REAL32") << "001.2012h.00h,r,REAL32,Software,100" << ""
                                << "001.2012h.00h,r,real32,Software,100";
        // The refusal quotes the type as it was spelt, here Integer64.
        QTest::newRow("Integer64 names its spelling") << "001.2013h.00h,q,Integer64,Software,100"
                                                      << "001.2013h.00h: Integer64 cannot be sampled" << "";
        // An entry switched Off has no refusal, even for a type that cannot be sampled.
        QTest::newRow("integer64 switched Off") << "001.2013h.00h,q,integer64,Off,100" << "" << "";
    }

    void samplingRefusals()
    {
        QFETCH(QString, line);
        QFETCH(QString, refusal);
        QFETCH(QString, written);
        const ZorDaqObject entry(line);
        QCOMPARE(entry.namedRefusal(), refusal);
        // Only namedRefusal's text is compared; samplingRefusal must just be empty in exactly the
        // same cases.
        QCOMPARE(entry.samplingRefusal().isEmpty(), refusal.isEmpty());
        QCOMPARE(entry.toString(), written.isEmpty() ? line : written);
        // isReal is checked only for entries that will be sampled, and must be true just for
        // real32 in any letter case.
        if (refusal.isEmpty() && entry.method() != ZorDaqObject::Off)
            QCOMPARE(entry.isReal(), line.contains("real32", Qt::CaseInsensitive));
    }

    void listKeepsTheLaterOfTwoLines()
    {
        // The blank line is skipped, and the second line for the same id replaces the first.
        const auto list = ZorDaqObject::listFromText("001.6064h.00h,a,integer32,1,100\n\n001.6064h.00h,b,integer32,1,200\n");
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.value("001.6064h.00h").name(), QStringLiteral("b"));
        // The list is written back in normalised form, Software instead of 1, each line ending in
        // a newline.
        QCOMPARE(ZorDaqObject::listToText(list), QStringLiteral("001.6064h.00h,b,integer32,Software,200\n"));
        // Two spellings of one object are one entry; a text that is no id
        // stays as it is.
        const auto spelt = ZorDaqObject::listFromText("001.60FFh.00h,a,integer32,1,100\n001.60ffH.00H,b,integer32,1,200\n"
                                                      "$NODEID.60FFh.00h,c,integer32,1,100\n");
        // 60FFh.00h and 60ffH.00H normalise to one key, kept with the later name b; $NODEID is no
        // node number, so that line is kept under its own text.
        QCOMPARE(spelt.keys().size(), 2);
        QCOMPARE(spelt.value("001.60ffh.00h").name(), QStringLiteral("b"));
        QCOMPARE(spelt.value("$NODEID.60FFh.00h").name(), QStringLiteral("c"));
    }
};

ZOR_TEST(TestDaqObject)
#include "tst_daqobject.moc"
