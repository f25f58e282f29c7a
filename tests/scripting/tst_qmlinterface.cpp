// The QML bridge: message texts both ways, values into the table and batched
// back, the table following the screen's controls, control creation, files
// below the project folder only, and the contract as a QML screen calls it.
#include "scalingevaluator.h"
#include "screenfixture.h"
#include "zorqmlinterface.h"
#include "zortest.h"

#include <QDateTime>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>

using ScreenFixture::uiTable;

// All tests share one temporary project folder that stays current for the whole test case.
// Relative names given to the bridge resolve inside it, as filesBelowTheProjectFolder shows.
class TestQmlInterface : public QObject
{
    Q_OBJECT

    QTemporaryDir project;
    // Restored in cleanupTestCase, so the current folder does not stay inside a removed temporary
    // folder.
    QString savedCurrent;

    // Ids in the form the bridge reports: node 001, the index in lower-case hex followed by h,
    // then subindex 00h. Ids given with 60FF in upper case still find their rows.
    static QString id60ff() { return QStringLiteral("001.60ffh.00h"); }
    static QString id1017() { return QStringLiteral("001.1017h.00h"); }
    static QString id2000() { return QStringLiteral("001.2000h.00h"); }

    // A screen whose controls are what its property "controls" says.
    QString writeCollectingScreen()
    {
        const QString path = project.filePath("QML/collect.qml");
        // collectChildControlData hands back the controls property as it is. Its text is a
        // semicolon-separated list of id,shape,x,y entries, and a test sets it to choose the
        // screen's controls.
        ScreenFixture::writeText(path, R"(import QtQuick 2.15
Item {
    property string controls: ""
    function collectChildControlData() { return controls }
})");
        return path;
    }

    // One id=instances text per row, taken from column 4 and column 14, for example
    // 001.1017h.00h=label,1,2.
    QStringList instancesColumn(const ZorObjEditModel &table) const
    {
        QStringList rows;
        for (int r = 0; r < table.rowCount(); ++r)
            rows << table.index(r, 4).data().toString() + "=" + table.index(r, 14).data().toString();
        return rows;
    }

private slots:
    void initTestCase()
    {
        // Checked once, because every test relies on this folder.
        QVERIFY(project.isValid());
        savedCurrent = QDir::currentPath();
        // filesOutsideTheProjectFolderAreRefused switches away from this folder and back within
        // its own run.
        QVERIFY(QDir::setCurrent(project.path()));
    }
    void cleanupTestCase() { QDir::setCurrent(savedCurrent); }

    void messagesFromQml_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("recipient");
        // The text form is recipient:type:state, with optional data after a third colon. An empty
        // recipient sends the message itself.
        QTest::newRow("no recipient") << ":KM_START:KS_REQUEST" << int(KM_START) << int(KS_REQUEST)
                                      << QString() << QString();
        // Spaces before the first colon count as no recipient. Everything after the third colon is
        // kept as data, including the space in NodeId= 5.
        QTest::newRow("blank recipient, data kept") << "  :KM_SETPROPERTY:KS_REQUEST:NodeId= 5"
                                                    << int(KM_SETPROPERTY) << int(KS_REQUEST)
                                                    << "NodeId= 5" << QString();
        // A named recipient puts the whole text, untouched, into one KM_MASTER_OUT request. The
        // next row shows that its type name is not checked.
        QTest::newRow("recipient: whole text passed on")
            << " Drive1 :KM_START:KS_REQUEST" << int(KM_MASTER_OUT) << int(KS_REQUEST)
            << " Drive1 :KM_START:KS_REQUEST" << QString();
        QTest::newRow("recipient with undefined type still goes")
            << "CAN1:nonsense" << int(KM_MASTER_OUT) << int(KS_REQUEST) << "CAN1:nonsense" << QString();
        // With no recipient, KM_UNDEFINED, an unknown name or empty text sends nothing. Type -1
        // marks those rows.
        QTest::newRow("undefined, no recipient") << ":KM_UNDEFINED:KS_REQUEST:x" << -1 << 0 << QString()
                                                 << QString();
        QTest::newRow("unknown name, no recipient") << ":KM_NOSUCH:KS_REQUEST" << -1 << 0 << QString()
                                                    << QString();
        QTest::newRow("empty") << "" << -1 << 0 << QString() << QString();
    }
    void messagesFromQml()
    {
        QFETCH(QString, text);
        QFETCH(int, type);
        QFETCH(int, state);
        QFETCH(QString, data);
        ZorQmlInterface bridge;
        QList<ZorMessage> out;
        // The lambda captures out by reference and the bridge lives only inside this test, so the
        // connection cannot outlive them.
        connect(&bridge, &ZorQmlInterface::zorMessageOut, this, [&](ZorMessage m) { out << m; });
        bridge.qmlMessageStrOut(text);
        if (type < 0) {
            QVERIFY(out.isEmpty());
            return;
        }
        QCOMPARE(out.size(), 1);
        QCOMPARE(out.at(0).msgType(), type);
        QCOMPARE(out.at(0).msgState(), state);
        QCOMPARE(out.at(0).data().toString(), data);
        // No emitted message carries a recipient; in the KM_MASTER_OUT rows the name stays inside
        // the data text.
        QVERIFY(!out.at(0).hasRecipient());
    }

    void moduleMessagesReachQmlAsText()
    {
        ZorQmlInterface bridge;
        QSignalSpy spy(&bridge, &ZorQmlInterface::messageStrIn);
        ZorMessage status(KM_STATUS, KS_INFO, 1200);
        status.setOrigin("Node1");
        // The status carries an origin and the answer carries a recipient, which shows how each is
        // placed in the text.
        bridge.zorMessageIn(status);
        ZorMessage answer(KM_GETPROPERTY, KS_ANSWER, "NodeId=5");
        answer.setRecipient("Node1");
        bridge.zorMessageIn(answer);
        QCOMPARE(spy.count(), 2);
        // The origin comes first, then an empty recipient, giving Node1::KM_STATUS:KS_INFO:1200.
        // The answer has an empty origin followed by its recipient, giving :Node1:KM_GETPROPERTY.
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Node1::KM_STATUS:KS_INFO:1200"));
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral(":Node1:KM_GETPROPERTY:KS_ANSWER:NodeId=5"));
    }

    void valuesFromQmlGoToTheTable()
    {
        auto table = uiTable({R"(index="60FF" name="Target" actualValue="0")"});
        ZorQmlInterface bridge;
        bridge.qmlValueChanged(id60ff(), "42"); // no table bound yet: nothing happens
        QCOMPARE(table->index(0, 5).data().toString(), QStringLiteral("0"));
        bridge.setModel(table.get());
        // 60FF in upper case still finds the row.
        bridge.qmlValueChanged("001.60FFh.00h", "42");
        bridge.qmlValueChanged("001.6040h.00h", "7"); // not in the table
        QCOMPARE(table->index(0, 5).data().toString(), QStringLiteral("42"));
        // Taking a value from QML leaves the row with the status StatusBusy.
        QCOMPARE(table->index(0, 5).data(ZorObjEditModel::StatusCodeRole).toInt(),
                 int(ZorObjEditModel::StatusBusy));
        // No row is added for the id that is not in the table.
        QCOMPARE(table->rowCount(), 1);
    }

    void valueChangesAreBatched()
    {
        auto table = uiTable({R"(index="2000" name="A" actualValue="0")",
                                          R"(index="1017" name="B" actualValue="0")"});
        ZorQmlInterface bridge;
        bridge.setModel(table.get());
        QSignalSpy spy(&bridge, &ZorQmlInterface::modelValueChanged);
        const QModelIndex a = table->findDataObject(id2000()).siblingAtColumn(5);
        const QModelIndex b = table->findDataObject(id1017()).siblingAtColumn(5);
        // Values read from the node: three for A in one burst, one for B.
        table->setData(a, "1", ZorObjEditModel::RawValueRole);
        table->setData(a, "2", ZorObjEditModel::RawValueRole);
        table->setData(b, "9", ZorObjEditModel::RawValueRole);
        table->setData(a, "3", ZorObjEditModel::RawValueRole);
        // wait returns at the first emission. The short wait after it lets the rest of the same
        // batch arrive before counting.
        QVERIFY(spy.wait(5000));
        QTest::qWait(50);
        // Four raw values become two signals, one per id: A's 1 and 2 are dropped in favour of its
        // 3.
        QCOMPARE(spy.count(), 2);
        // In the order of the ids, each with its last value.
        QCOMPARE(spy.at(0), QVariantList({id1017(), "9"}));
        QCOMPARE(spy.at(1), QVariantList({id2000(), "3"}));

        // A good status sends the value again; a failed one does not.
        spy.clear();
        // Error on A and Ok on B arrive together, and only B is sent again, still with 9.
        table->setData(a, ZorObjEditModel::StatusError, ZorObjEditModel::StatusCodeRole);
        table->setData(b, ZorObjEditModel::StatusOk, ZorObjEditModel::StatusCodeRole);
        QVERIFY(spy.wait(5000));
        QTest::qWait(50);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0), QVariantList({id1017(), "9"}));

        // Unbound: the table's changes reach QML no more.
        spy.clear();
        // Once clearModel unbinds it, a later raw value brings no signal within 100 ms.
        bridge.clearModel();
        table->setData(a, "4", ZorObjEditModel::RawValueRole);
        QTest::qWait(100);
        QCOMPARE(spy.count(), 0);
    }

    // Each value reaches QML with how the table shows it. A raw value in
    // place of a scaled one (its result pending, no number for it, the
    // scaling refused) never goes out as a value: a control made meanwhile
    // gets an empty value, modelValueChanged gives an empty one for a value
    // the scaling gives no number for, and one whose result is pending
    // once the result is known.
    void valuesComeWithHowTheTableShowsThem()
    {
        // Unpauses the evaluator on any way out of the test, including a failed check returning
        // early, so later tests are not left with scaling paused.
        struct Resume
        {
            ~Resume() { ScalingEvaluator::instance().setPaused(false); }
        } resume;
        // Each row gets one label instance, so createAllInstances asks for five controls.
        const QString label = QStringLiteral(R"( zorUiFormat="shape:label" dynamicUiInstances="label,0,0")");
        // Plain has no scaling. Factor multiplies by 0.1, so 125 becomes 12.5. Pending is a
        // formula giving 7*2 = 14 once evaluated. NoNumber divides by zero and gives Infinity.
        // Refused does not parse.
        auto table = uiTable({R"(index="2000" name="Plain" actualValue="5")" + label,
                              R"(index="2001" name="Factor" actualValue="125" zorScaling="0.1")" + label,
                              R"x(index="2002" name="Pending" actualValue="7" zorScaling="=(function(){ return x*2; })()")x"
                                  + label,
                              R"(index="2003" name="NoNumber" actualValue="7" zorScaling="=x/0")" + label,
                              R"(index="2004" name="Refused" actualValue="7" zorScaling="=x*0x")" + label});
        // Their outcomes known first: a loaded machine may spend a pass's
        // budget for formulas before it comes to them.
        for (int row : {3, 4})
            QTRY_COMPARE(table->scalingShown(table->index(row, 5)), ZorObjEditModel::ShownNotScaled);
        ScalingEvaluator::instance().setPaused(true); // the pending one stays so
        table->initObjectUpdate(); // read, but not answered yet (no "updates" entries: nothing is sent)
        ZorQmlInterface bridge;
        bridge.setModel(table.get());
        QSignalSpy created(&bridge, &ZorQmlInterface::dynamicUiCreateRequested);
        QSignalSpy shown(&bridge, &ZorQmlInterface::modelValueShown);
        QSignalSpy changed(&bridge, &ZorQmlInterface::modelValueChanged);
        // Controls are created with the shown value only where it is a number the table shows: 5
        // unscaled and 12.5 scaled. The pending, no-number and refused rows get an empty value.
        bridge.createAllInstances();
        QStringList madeWith;
        for (const QList<QVariant> &c : created)
            madeWith << c.at(4).toString();
        QCOMPARE(madeWith, QStringList({"5", "12.5", "", "", ""}));
        // Plain, which has no scaling, is not among the four shown signals. Each signal carries
        // id, value, kind, reason, answer state and time.
        QTRY_COMPARE(shown.count(), 4);
        // No answer of the node yet: no answer state, no time.
        QCOMPARE(shown.at(0), QVariantList({"001.2001h.00h", "12.5", "scaled", "", "", ""}));
        QCOMPARE(shown.at(1), QVariantList({"001.2002h.00h", "7", "pending", "Scaled value not known yet", "", ""}));
        QCOMPARE(shown.at(2),
                 QVariantList({"001.2003h.00h", "7", "raw", "Not scaled: the formula gives Infinity", "", ""}));
        QCOMPARE(shown.at(3), QVariantList({"001.2004h.00h", "7", "raw",
                                            "Scaling refused: no single expression: SyntaxError: Parse error", "",
                                            ""}));
        // The controls have their values already.
        QCOMPARE(changed.count(), 0);

        // The pending result comes in: now it is a value. (Its neighbours
        // may be told again with it: the table tells a range of rows.)
        const auto lastValues = [&] {
            QMap<QString, QString> last;
            for (const QList<QVariant> &c : qAsConst(changed))
                last.insert(c.at(0).toString(), c.at(1).toString());
            return last;
        };
        ScalingEvaluator::instance().setPaused(false);
        // Once unpaused, the pending formula turns 7 into 14.
        QTRY_COMPARE(lastValues().value("001.2002h.00h"), QStringLiteral("14"));
        const QMap<QString, QString> expected{{"001.2000h.00h", "5"}, {"001.2001h.00h", "12.5"},
                                              {"001.2002h.00h", "14"}, {"001.2003h.00h", ""},
                                              {"001.2004h.00h", ""}};
        const QMap<QString, QString> told = lastValues();
        // Every id that was told must carry its expected last value. The no-number and refused
        // rows are told with empty values.
        for (auto it = told.cbegin(); it != told.cend(); ++it)
            QCOMPARE(it.value(), expected.value(it.key()));
        QVERIFY(shown.contains(QVariantList({"001.2002h.00h", "14", "scaled", "", "", ""})));

        // New values read: those without a scaled form go out empty.
        changed.clear();
        // The new raw value is 8: Factor gives 0.8, while NoNumber (8/0) and Refused still give no
        // number and go out empty.
        for (const char *id : {"001.2000h.00h", "001.2001h.00h", "001.2003h.00h", "001.2004h.00h"})
            table->setData(table->findDataObject(id).siblingAtColumn(5), "8", ZorObjEditModel::RawValueRole);
        QTRY_COMPARE(changed.count(), 4);
        QStringList values;
        for (const QList<QVariant> &c : changed)
            values << c.at(0).toString() + "=" + c.at(1).toString();
        // Sorted so the check does not depend on the order in which the four signals arrive.
        values.sort();
        QCOMPARE(values, QStringList({"001.2000h.00h=8", "001.2001h.00h=0.8", "001.2003h.00h=", "001.2004h.00h="}));
    }

    // Each value comes with how its node answers, and a change of that
    // alone is told too: once node 4 stops answering, every object of it
    // is told "timeout" with the time of its last answer, the one read once
    // as well; no value is sent again for it. Once the table stops reading,
    // every object is told "notread" with the time it was last confirmed.
    void valuesComeWithHowTheNodeAnswers()
    {
        // Two objects of node 4 and one of node 5, all starting at 0.
        auto table = uiTable({R"(index="60FF" nodeId="4" name="Target" actualValue="0")",
                              R"(index="6041" nodeId="4" name="Status" actualValue="0")",
                              R"(index="6041" nodeId="5" name="Other" actualValue="0")"});
        table->initObjectUpdate(); // no "updates" entries: nothing is sent
        ZorQmlInterface bridge;
        bridge.setModel(table.get());
        QSignalSpy shown(&bridge, &ZorQmlInterface::modelValueShown);
        QSignalSpy changed(&bridge, &ZorQmlInterface::modelValueChanged);
        // Each answer line is id,type,value. All three objects are answered, so each is shown with
        // kind none, since nothing is scaled, and state answered.
        table->applyObjectListAnswer("004.60ffh.00h,integer32,100\n004.6041h.00h,unsigned16,7\n"
                                     "005.6041h.00h,unsigned16,1\n",
                                     KM_OBJLIST_READ, false);
        QTRY_COMPARE(shown.count(), 3);
        QDateTime last;
        // Reads the time of row 0's last answer. All three were answered in one call, so that one
        // time, as hh:mm:ss, is expected for all of them.
        table->answerState(table->index(0, 0), &last);
        const QString time = last.toString("hh:mm:ss");
        // The signals come sorted by id, so 004.6041h comes before 004.60ffh.
        QCOMPARE(shown.at(0), QVariantList({"004.6041h.00h", "7", "none", "", "answered", time}));
        QCOMPARE(shown.at(1), QVariantList({"004.60ffh.00h", "100", "none", "", "answered", time}));
        // Each of the three new values is also sent once as a value change.
        QCOMPARE(changed.count(), 3);

        shown.clear();
        changed.clear();
        // A fourth field of timeout on one line of node 4 marks the whole node. Both node-4
        // objects are told timeout with their old value and time, while node 5 is not told
        // anything.
        table->applyObjectListAnswer("004.6041h.00h,unsigned16,,timeout\n", KM_OBJLIST_READ, false);
        QTRY_COMPARE(shown.count(), 2);
        QCOMPARE(shown.at(0), QVariantList({"004.6041h.00h", "7", "none", "", "timeout", time}));
        QCOMPARE(shown.at(1), QVariantList({"004.60ffh.00h", "100", "none", "", "timeout", time}));
        QCOMPARE(changed.count(), 0);

        shown.clear();
        // Stopping the reads tells every row notread, node 5 included, with no value sent again.
        table->stopObjectUpdate();
        QTRY_COMPARE(shown.count(), 3);
        QCOMPARE(shown.at(0), QVariantList({"004.6041h.00h", "7", "none", "", "notread", time}));
        QCOMPARE(shown.at(1), QVariantList({"004.60ffh.00h", "100", "none", "", "notread", time}));
        QCOMPARE(shown.at(2), QVariantList({"005.6041h.00h", "1", "none", "", "notread", time}));
        QCOMPARE(changed.count(), 0);
    }

    // A screen written against the contract alone (modelValueChanged) never
    // keeps a value the node no longer holds: where the formula gives no
    // number for the new value, the control's value is emptied.
    void aContractScreenKeepsNoValueTheNodeNoLongerHolds()
    {
        const QString path = project.filePath("QML/valueonly.qml");
        ScreenFixture::writeText(path, R"(import QtQuick 2.15
Item {
    property string shown: "none yet"
    Connections {
        target: ZorUi
        function onModelValueChanged(dataObjectId, value) { shown = value }
    }
})");
        // Position shows x/1000 below 1000 and the text n/a from 1000 upward; &lt; is the XML
        // escape for <.
        auto table = uiTable({R"(index="6064" name="Position" dataType="4" actualValue="0" )"
                              R"(zorScaling="=x &lt; 1000 ? x / 1000 : 'n/a'")"});
        ZorQmlInterface bridge;
        bridge.setModel(table.get());
        QQuickWidget view;
        view.rootContext()->setContextProperty("ZorUi", &bridge);
        view.setSource(QUrl::fromLocalFile(path));
        QObject *root = view.rootObject();
        QVERIFY(root);
        const QModelIndex value = table->index(0, 5);
        // 900 is below 1000, so the screen gets 900/1000 = 0.9.
        QVERIFY(table->setData(value, "900", ZorObjEditModel::RawValueRole));
        QTRY_COMPARE(root->property("shown").toString(), QStringLiteral("0.9"));
        // 2000 gives n/a, which is not a number, so the screen is told an empty value.
        QVERIFY(table->setData(value, "2000", ZorObjEditModel::RawValueRole));
        QTRY_COMPARE(root->property("shown").toString(), QString());
        QCOMPARE(value.data().toString(), QStringLiteral("2000")); // the table shows it raw
        // Back below 1000: 500 gives 0.5 again.
        QVERIFY(table->setData(value, "500", ZorObjEditModel::RawValueRole));
        QTRY_COMPARE(root->property("shown").toString(), QStringLiteral("0.5"));
    }

    // A control's value that the table refuses (no raw value of the
    // object's type stands for it) is told with the reason, the control
    // gets the table's value back, and nothing is written to the node.
    void aRefusedValueIsToldAndNeverWritten()
    {
        // Scaled shows raw times 0.001, so raw 1000 is shown as 1. A control value v needs the raw
        // value v/0.001.
        auto table = uiTable({R"(index="2000" name="Scaled" dataType="4" actualValue="1000" zorScaling="0.001")",
                              R"(index="2001" name="Beside" dataType="4" actualValue="0")"});
        ZorQmlInterface bridge;
        bridge.setModel(table.get());
        QSignalSpy refused(&bridge, &ZorQmlInterface::valueRefused);
        QSignalSpy changed(&bridge, &ZorQmlInterface::modelValueChanged);
        QSignalSpy writes(table.get(), &ZorObjEditModel::objectUpdateOut);
        // Writes are started, so objectUpdateOut shows what would go to the node.
        table->initObjectUpdate();
        const QString range = QStringLiteral("the range of integer32 (-2147483648 to 2147483647)");
        // Each case pairs a control value with its exact refusal text. 1e20/0.001 gives the raw
        // value 1e+23, which lies beyond the integer32 range named in the text.
        const QList<QStringList> cases{{"nan", "nan refused: not a number"},
                                       {"inf", "inf refused: no finite number"},
                                       {"-inf", "-inf refused: no finite number"},
                                       {"1e20", "1e20 refused: its raw value 1e+23 lies outside " + range}};
        for (const QStringList &c : cases) {
            bridge.qmlValueChanged(id2000(), c.at(0));
            QCOMPARE(refused.last(), QVariantList({id2000(), c.at(1)}));
        }
        // After all four refusals the raw value is still 1000.
        QCOMPARE(table->index(0, 5).data(ZorObjEditModel::RawValueRole).toString(), QStringLiteral("1000"));
        // The control is told the table's value back once: 1000 * 0.001 = 1.
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0), QVariantList({id2000(), "1"}));
        // A valid value for the other object. The single write that follows names only that id.
        bridge.qmlValueChanged("001.2001h.00h", "5");
        QVERIFY(writes.wait(5000));
        QCOMPARE(writes.count(), 1);
        const QString text = writes.at(0).at(0).value<ZorMessage>().data().toString();
        QVERIFY2(text.contains("001.2001h.00h") && !text.contains(id2000()), qPrintable(text));
    }

    void uiFormatEntries_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QVariantMap>("entries");
        // Entries are key:value pairs separated by semicolons, and a trailing semicolon adds
        // nothing.
        QTest::newRow("two keys") << "shape:label; updates:r1000;"
                                  << QVariantMap{{"shape", "label"}, {"updates", "r1000"}};
        // Keys are lower-cased and both sides are trimmed, while the value keeps its case
        // (Slider).
        QTest::newRow("keys folded, values trimmed")
            << " Shape : Slider ;TYPE:dial" << QVariantMap{{"shape", "Slider"}, {"type", "dial"}};
        // An entry with two colons or with none is dropped, and min: keeps an empty value.
        QTest::newRow("two colons or none ignored")
            << "shape:label; pos:1:2; lonely; min:" << QVariantMap{{"shape", "label"}, {"min", ""}};
        // When a key appears twice, the later value replaces the earlier one.
        QTest::newRow("later key wins") << "shape:label;shape:dial" << QVariantMap{{"shape", "dial"}};
        QTest::newRow("empty") << "" << QVariantMap();
    }
    void uiFormatEntries()
    {
        QFETCH(QString, format);
        QFETCH(QVariantMap, entries);
        QCOMPARE(ZorQmlInterface::parseUiFormat(format), entries);
    }

    void tableFollowsTheScreensControls()
    {
        // 60FF appears twice, once in lower case. 1017 carries an old instance text and 2000 a
        // label.
        auto table = uiTable({R"(index="60FF" name="Target")",
                                          R"(index="1017" name="Heartbeat" dynamicUiInstances="old")",
                                          R"(index="60ff" name="Target again")",
                                          R"(index="2000" name="Unused" dynamicUiInstances="label,0,0")"});
        QQuickWidget view;
        view.setSource(QUrl::fromLocalFile(writeCollectingScreen()));
        QVERIFY2(view.rootObject(), qPrintable(view.errors().value(0).toString()));
        ZorQmlInterface bridge;
        bridge.setModel(table.get());
        bridge.setView(&view);
        QSignalSpy notified(&bridge, &ZorQmlInterface::modelChangeNotify);

        // The controls are a slider and a dial for 60ff, a label for 1017 written with a capital
        // H, an empty entry, and a label for 6041, which has no row.
        view.rootObject()->setProperty("controls", "001.60ffh.00h,slider,10,20;001.1017H.00h,label,1,2;;"
                                                   "001.60ffh.00h,dial,3,4;001.6041h.00h,label,5,5");
        // One pass merges the two 60ff rows into one holding both controls and replaces 1017's
        // instances. It drops 2000, which has no control, and adds no row for 6041.
        bridge.updateModelFromQmlInstances();
        QCOMPARE(instancesColumn(*table), QStringList({"001.60ffh.00h=slider,10,20;dial,3,4",
                                                      "001.1017h.00h=label,1,2"}));
        // Rows changed within a pass raise no modelChangeNotify.
        QCOMPARE(notified.count(), 0);

        // Outside a pass a changed name asks for a refresh.
        table->setData(table->index(1, 3), "Heartbeat time");
        QCOMPARE(notified.count(), 1);
        QCOMPARE(notified.at(0).at(0).toString(), id1017());

        // A moved control brings a pass after the collect delay.
        view.rootObject()->setProperty("controls", "001.1017h.00h,label,8,9");
        // Right after the move is reported the table is unchanged, and the pass only comes after
        // the delay.
        bridge.qmlInstancePositionChanged(QString(), QString(), 8, 9);
        QCOMPARE(instancesColumn(*table).size(), 2);
        // The delayed pass runs well within the 10 s timeout.
        QTRY_COMPARE_WITH_TIMEOUT(instancesColumn(*table), QStringList({"001.1017h.00h=label,8,9"}), 10000);

        // A screen that reports nothing empties the table; one without the
        // method does too.
        view.rootObject()->setProperty("controls", "");
        bridge.updateModelFromQmlInstances();
        QCOMPARE(table->rowCount(), 0);
        // Emptying the table within a pass adds no further notify.
        QCOMPARE(notified.count(), 1);
    }

    void screenWithoutCollectorEmptiesTheTable()
    {
        auto table = uiTable({R"(index="60FF" name="Target")"});
        const QString path = project.filePath("QML/bare.qml");
        ScreenFixture::writeText(path, "import QtQuick 2.15\nItem {}\n");
        QQuickWidget view;
        view.setSource(QUrl::fromLocalFile(path));
        QVERIFY(view.rootObject());
        ZorQmlInterface bridge;
        bridge.setModel(table.get());
        bridge.updateModelFromQmlInstances(); // no view: nothing happens
        QCOMPARE(table->rowCount(), 1);
        bridge.setView(&view);
        // bare.qml has no collectChildControlData, so once a view is set, a pass removes every
        // row.
        bridge.updateModelFromQmlInstances();
        QCOMPARE(table->rowCount(), 0);
    }

    void controlsAreRequestedPerInstance()
    {
        // Only the row with both a format and instances is requested, once for each of its two
        // instances. A row lacking either one gets no request.
        auto table = uiTable(
            {R"(index="60FF" name="Target" actualValue="15" zorUiFormat="shape:slider; updates:r500,w" dynamicUiInstances="slider,10,20;dial,3,4")",
             R"(index="1017" name="No format" dynamicUiInstances="label,1,1")",
             R"(index="2000" name="No instances" zorUiFormat="shape:label")"});
        ZorQmlInterface bridge;
        bridge.setModel(table.get());
        QSignalSpy spy(&bridge, &ZorQmlInterface::dynamicUiCreateRequested);
        bridge.createAllInstances();
        QCOMPARE(spy.count(), 2);
        const QVariantMap format{{"shape", "slider"}, {"updates", "r500,w"}};
        // The arguments are instance, id, parsed format, name and current value.
        QCOMPARE(spy.at(0), QVariantList({"slider,10,20", id60ff(), format, "Target", "15"}));
        QCOMPARE(spy.at(1), QVariantList({"dial,3,4", id60ff(), format, "Target", "15"}));
    }

    void filesBelowTheProjectFolder()
    {
        ZorQmlInterface bridge;
        const QString text = QStringLiteral("Grüße, 5 °C\n");
        bridge.writeFile("logs/day/a.txt", text); // missing folders are made
        QCOMPARE(ScreenFixture::readText(project.filePath("logs/day/a.txt")), text);
        // true appends to the file instead of replacing it.
        bridge.writeFile("logs/day/a.txt", "more", true);
        QCOMPARE(bridge.readFile("logs/day/a.txt"), text + "more");
        // A leading ./ and an absolute path inside the project reach the same file, and without
        // append the text is replaced.
        bridge.writeFile("./logs/day/a.txt", "new");
        QCOMPARE(bridge.readFile(project.filePath("logs/day/a.txt")), QStringLiteral("new"));
        bridge.writeFile("notes.txt", "n");
        QCOMPARE(bridge.readFile("./notes.txt"), QStringLiteral("n"));
        // A missing file reads as an empty string.
        QCOMPARE(bridge.readFile("missing.txt"), QString());
    }

    void filesOutsideTheProjectFolderAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("parent") << "../outside.txt";
        QTest::newRow("back out of a subfolder") << "sub/../../outside.txt";
        // %outside% is replaced with another temporary folder, giving an absolute path outside the
        // project.
        QTest::newRow("absolute") << "%outside%/outside.txt";
        // escape is a link inside the project that points to a folder outside it.
        QTest::newRow("through a link") << "escape/outside.txt";
        // The project folder itself cannot be read or written as a file.
        QTest::newRow("the folder itself") << ".";
    }
    void filesOutsideTheProjectFolderAreRefused()
    {
        QFETCH(QString, path);
        QTemporaryDir outside;
        QVERIFY(ScreenFixture::writeText(outside.filePath("outside.txt"), "secret"));
        // The project folder's parent, as a project folder of its own.
        QTemporaryDir parent;
        // parent/project becomes the current project. parent/outside.txt sits one step above it
        // and is the target of ../ and sub/../../.
        QVERIFY(QDir(parent.path()).mkpath("project/sub"));
        QVERIFY(QFile::link(outside.path(), parent.filePath("project/escape")));
        QVERIFY(ScreenFixture::writeText(parent.filePath("outside.txt"), "secret"));
        QVERIFY(QDir::setCurrent(parent.filePath("project")));
        path.replace("%outside%", outside.path());

        ZorQmlInterface bridge;
        // The warning names the path and the project folder, whose path ends in /project.
        const QRegularExpression refusedRead("^QML: readFile refused: \".*\" is outside the project folder \".*/project\"$");
        const QRegularExpression refusedWrite("^QML: writeFile refused: \".*\" is outside the project folder \".*/project\"$");
        QTest::ignoreMessage(QtWarningMsg, refusedRead);
        QCOMPARE(bridge.readFile(path), QString());
        QTest::ignoreMessage(QtWarningMsg, refusedWrite);
        bridge.writeFile(path, "changed");
        QTest::ignoreMessage(QtWarningMsg, refusedWrite);
        bridge.writeFile(path, "changed", true);
        // Back to the shared project folder before the files are checked. Both outside files still
        // hold their first text after two writes and an append.
        QDir::setCurrent(project.path());
        QCOMPARE(ScreenFixture::readText(outside.filePath("outside.txt")), QStringLiteral("secret"));
        QCOMPARE(ScreenFixture::readText(parent.filePath("outside.txt")), QStringLiteral("secret"));
    }

    // A link inside the project folder that leads nowhere would have a
    // write create its target wherever the link points: refused, and said.
    void aLinkThatLeadsNowhereIsRefused()
    {
        QTemporaryDir outside;
        // Two links to names that do not exist outside the project: one for a file and one for a
        // folder.
        QVERIFY(QFile::link(outside.filePath("created.txt"), project.filePath("dangling.txt")));
        QVERIFY(QFile::link(outside.filePath("folder"), project.filePath("nofolder")));
        ZorQmlInterface bridge;
        QSignalSpy refused(&bridge, &ZorQmlInterface::accessRefused);
        // A write to the link itself and a write below the missing folder are both refused with
        // the same warning.
        for (const char *path : {"dangling.txt", "nofolder/new.txt"}) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("^QML: writeFile refused: \".*\" is a link that leads nowhere$"));
            bridge.writeFile(QLatin1String(path), "x");
        }
        // Nothing was created at either link target, and accessRefused fired once for each write.
        QVERIFY(!QFileInfo::exists(outside.filePath("created.txt")));
        QVERIFY(!QFileInfo::exists(outside.filePath("folder")));
        QCOMPARE(refused.size(), 2);
        // The links are removed so they do not stay behind in the shared project folder.
        QFile::remove(project.filePath("dangling.txt"));
        QFile::remove(project.filePath("nofolder"));
    }

    // What screen authors write: the bridge as the context object "ZorUi",
    // its overloads and signal arguments reached by name.
    void aScreenCallsTheBridgeByName()
    {
        const QString path = project.filePath("QML/contract.qml");
        // The screen reaches the bridge only through ZorUi. It calls writeFile with and without
        // append, readFile, qmlValueChanged and qmlMessageStrOut, and handles the signals by their
        // argument names.
        ScreenFixture::writeText(path, R"(import QtQuick 2.15
Item {
    property string lastValue: ""
    property string lastMessage: ""
    property string read: ""
    Connections {
        target: ZorUi
        function onModelValueChanged(dataObjectId, value) { lastValue = dataObjectId + "=" + value }
        function onMessageStrIn(text) { lastMessage = text }
    }
    function run() {
        ZorUi.writeFile("contract.txt", "one")
        ZorUi.writeFile("contract.txt", "+two", true)
        read = ZorUi.readFile("contract.txt")
        ZorUi.qmlValueChanged("001.60ffh.00h", "77")
        ZorUi.qmlMessageStrOut(":KM_START:KS_REQUEST")
    }
})");
        auto table = uiTable({R"(index="60FF" name="Target" actualValue="0")"});
        ZorQmlInterface bridge;
        bridge.setModel(table.get());
        QList<ZorMessage> out;
        connect(&bridge, &ZorQmlInterface::zorMessageOut, this, [&](ZorMessage m) { out << m; });
        QQuickWidget view;
        // Set before setSource, so ZorUi is known when the Connections block loads.
        view.rootContext()->setContextProperty("ZorUi", &bridge);
        view.setSource(QUrl::fromLocalFile(path));
        QObject *root = view.rootObject();
        QVERIFY(root);
        // run is called directly, and its file, table and message effects are checked right after
        // it returns.
        QVERIFY(QMetaObject::invokeMethod(root, "run"));
        QCOMPARE(root->property("read").toString(), QStringLiteral("one+two"));
        QCOMPARE(table->index(0, 5).data().toString(), QStringLiteral("77"));
        QCOMPARE(out.size(), 1);
        QCOMPARE(out.at(0).msgType(), int(KM_START));
        // QTRY because modelValueChanged is batched, as valueChangesAreBatched shows.
        QTRY_COMPARE(root->property("lastValue").toString(), QStringLiteral("001.60ffh.00h=77"));
        ZorMessage status(KM_STATUS, KS_INFO, 1);
        status.setOrigin("Node1");
        bridge.zorMessageIn(status);
        // messageStrIn reaches the screen at once, in the same origin::type:state:data form.
        QCOMPARE(root->property("lastMessage").toString(), QStringLiteral("Node1::KM_STATUS:KS_INFO:1"));
    }
};

ZOR_TEST(TestQmlInterface)
#include "tst_qmlinterface.moc"
