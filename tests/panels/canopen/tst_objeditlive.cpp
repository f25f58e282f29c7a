// The object editor on a live node: the panel bound to a real node module,
// its gateway and CAN interface, on the simulated CAN gateway with one
// CANopen node of an independent stack. Objects come from the demo device's
// description; the values read are the node's own.
#include "devicedescriptions.h"
#include "nodepaneltesting.h"
#include "livepaneltesting.h"
#include "zorcontentobjedit.h"
#include "zortest.h"

#include <QAction>
#include <QTableView>
#include <QLineEdit>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QMimeData>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <utility>


class TestObjEditLive : public QObject
{
    Q_OBJECT

    QAction *action(ZorContentObjEdit &panel, const char *name) const
    {
        return panel.findChild<QAction *>(QLatin1String(name));
    }
    static QString value(ZorObjEditModel *model, const QString &id)
    {
        const QModelIndex row = model->findDataObject(id);
        return row.sibling(row.row(), ZorDeviceDescModel::ValueColumn).data().toString();
    }

private slots:
    void readWriteAndSynchOnTheNode()
    {
        ZOR_SKIP_WITHOUT_DEVICE_DESCRIPTIONS();
        NodeRig rig;
        QVERIFY2(startLiveNode(rig, 1), qPrintable(rig.sim.errorString()));
        ZorContentObjEdit panel;
        connect(&panel, &ZorPanel::msgOut, rig.module(), &ZorModule::slaveIn, Qt::QueuedConnection);
        connect(rig.module(), &ZorModule::slaveOut, &panel, &ZorPanel::msgIn, Qt::QueuedConnection);
        QVERIFY(panel.setupZorPanel(rig.model.moduleIndex("Node1"), &rig.model));
        QCOMPARE(rig.request(ZorMessage(KM_START, KS_REQUEST)).msgState(), int(KS_ANSWER));
        QTRY_COMPARE(panel.editorModel()->lockedNodeId(), QStringLiteral("1"));

        QSignalSpy loaded(&panel, &ZorContentObjEdit::dictionaryLoaded);
        panel.loadDictionaryFileInBackground(deviceDescription("demoDevice.xdd"), false);
        QVERIFY(loaded.wait(10000));
        QVERIFY(loaded.first().first().toBool());
        ZorDeviceDictModel *dict = panel.dictionaryModel();
        for (const char *index : {"1000h", "1017h", "1018h"}) {
            const QModelIndex row = panel.dictionaryProxy()->mapFromSource(dict->findObject("0", index, "0"));
            QVERIFY(row.isValid());
            panel.on_treeViewDeviceCfg_doubleClicked(row);
        }
        ZorObjEditModel *editor = panel.editorModel();
        QCOMPARE(editor->rowCount(), 7);

        QuestionRecorder questions(QMessageBox::Ok);
        panel.actionRead();
        QTRY_VERIFY_WITH_TIMEOUT(!action(panel, "actionRead")->isChecked(), 20000);
        // Values come in the notation of their row (the default's: "0x…").
        QCOMPARE(value(editor, "001.1000h.00h"), QStringLiteral("0x00020192"));
        QCOMPARE(ZorBabelFish::stringToULong(value(editor, "001.1018h.01h")), 0x00112233u);
        QCOMPARE(ZorBabelFish::stringToULong(value(editor, "001.1018h.02h")), 0x4711u);
        QCOMPARE(value(editor, "001.1017h.00h"), QStringLiteral("0"));

        // A new heartbeat time goes to the node.
        const QModelIndex heartbeat = editor->findDataObject("001.1017h.00h");
        QVERIFY(editor->setData(heartbeat.sibling(heartbeat.row(), 5), "250", Qt::EditRole));
        panel.editorProxy()->sort(-1);
        QItemSelectionModel *selection = panel.findChild<QAbstractItemView *>("tableViewEditor")->selectionModel();
        selection->select(panel.editorProxy()->mapFromSource(heartbeat),
                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        panel.actionWrite();
        QTRY_VERIFY_WITH_TIMEOUT(!action(panel, "actionWrite")->isChecked(), 20000);
        QCOMPARE(rig.sim.nodeValue(1, 0x1017, 0), QByteArray::fromHex("fa00"));

        // Synch mode follows the node's values.
        action(panel, "actionSynch")->trigger();
        QVERIFY(editor->isUpdateRunning());
        QVERIFY(rig.sim.command("NODE SET 1 devicetype=00030192h"));
        QTRY_COMPARE_WITH_TIMEOUT(value(editor, "001.1000h.00h"), QStringLiteral("0x00030192"), 20000);
        action(panel, "actionSynch")->trigger();
        QVERIFY(!editor->isUpdateRunning());
    }

    // Texts with the separators of the line formats ("#", ",", ":",
    // quotes) and Latin-1 letters travel whole: written from the editor into
    // the node's 2006h, and read back as the node holds them.
    void textsTravelWhole()
    {
        NodeRig rig;
        QVERIFY2(startLiveNode(rig, 1), qPrintable(rig.sim.errorString()));
        TestDomModel project;
        ZorContentObjEdit panel;
        QVERIFY(bindLivePanel(panel, rig, project,
                              "<EditorObjects><CANopenObjectList><CANopenObject index='2006' objectType='7' "
                              "dataType='9' accessType='rw' name='Test visible string'/></CANopenObjectList>"
                              "</EditorObjects>"));
        QTRY_COMPARE(panel.editorModel()->lockedNodeId(), QStringLiteral("1"));
        ZorObjEditModel *editor = panel.editorModel();
        const QModelIndex text = editor->index(0, ZorDeviceDescModel::ValueColumn);
        QuestionRecorder questions(QMessageBox::Ok);
        for (const QString &value : {QStringLiteral("Pump #2"), QStringLiteral("Motor, 24V"), QStringLiteral("a;b"),
                                     QStringLiteral("say \"hi\", \"#1\""), QStringLiteral("12:30 # 1:2, 3"),
                                     QString::fromUtf8("Grüße 25°C µs")}) {
            QVERIFY(editor->setData(text, value, Qt::EditRole));
            panel.actionWrite();
            QTRY_VERIFY_WITH_TIMEOUT(!action(panel, "actionWrite")->isChecked(), 20000);
            QCOMPARE(rig.sim.nodeValue(1, 0x2006, 0), value.toLatin1());
            QCOMPARE(text.data().toString(), value);
            QCOMPARE(text.data(ZorObjEditModel::StatusCodeRole).toInt(), 1);

            const QString held = QStringLiteral("node: ") + value;
            QVERIFY(rig.sim.command("NODE PUT 1 2006 0 " + QString::fromLatin1(held.toLatin1().toHex())));
            panel.actionRead();
            QTRY_VERIFY_WITH_TIMEOUT(!action(panel, "actionRead")->isChecked(), 20000);
            QCOMPARE(text.data().toString(), held);
            QCOMPARE(text.data(ZorObjEditModel::StatusCodeRole).toInt(), 1);
        }
        // A text the node cannot hold (no Latin-1) is never reported written:
        // it is refused before the bus, the row says why, and the node's
        // status stays as it was (it did nothing wrong).
        QCOMPARE(rig.status(), 1);
        for (const QString &refused : {QString::fromUtf8("20 €"), QString::fromUtf8("Pump — 2")}) {
            const int statusesBefore = rig.fromModule.ofType(KM_STATUS).size();
            QVERIFY(editor->setData(text, refused, Qt::EditRole));
            panel.actionWrite();
            QTRY_VERIFY_WITH_TIMEOUT(!action(panel, "actionWrite")->isChecked(), 20000);
            QCOMPARE(text.data(ZorObjEditModel::StatusCodeRole).toInt(), 3);
            QCoreApplication::processEvents();
            for (const ZorMessage &m : rig.fromModule.ofType(KM_STATUS).mid(statusesBefore))
                QVERIFY2(m.data().toInt() < 1000, qPrintable(m.data().toString()));
            QCOMPARE(rig.status(), 1);
            const QString status = text.sibling(text.row(), ZorObjEditModel::StatusColumn).data().toString();
            QVERIFY2(status.endsWith(QStringLiteral("which is no Latin-1 character: not sent")), qPrintable(status));
            QCOMPARE(rig.sim.nodeValue(1, 0x2006, 0),
                     QByteArray("node: ") + QString::fromUtf8("Grüße 25°C µs").toLatin1());
        }
    }

    // Every way a value comes into the editor (typed or pasted into the
    // cell, dropped or pasted as objects, loaded) ends in one write of it:
    // the node's own bytes are the value, or nothing is sent and the row
    // says why. No other object is touched.
    void valuesArriveWholeOrNotAtAll()
    {
        NodeRig rig;
        QVERIFY2(startLiveNode(rig, 1), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.sim.command("LOG bus on"));
        TestDomModel project;
        ZorContentObjEdit panel;
        QVERIFY(bindLivePanel(panel, rig, project,
                              "<EditorObjects><CANopenObjectList>"
                              "<CANopenObject index='2006' objectType='7' dataType='9' accessType='rw' name='Text'/>"
                              "<CANopenObject index='2001' objectType='7' dataType='6' accessType='rw' name='Word'/>"
                              "<CANopenObject index='2000' objectType='7' dataType='8' accessType='rw' name='Real' "
                              "actualValue='1.5'/>"
                              "</CANopenObjectList></EditorObjects>"));
        QTRY_COMPARE(panel.editorModel()->lockedNodeId(), QStringLiteral("1"));
        ZorObjEditModel *editor = panel.editorModel();
        QItemSelectionModel *selection = panel.findChild<QAbstractItemView *>("tableViewEditor")->selectionModel();
        auto selectOnly = [&](const QString &id) {
            selection->select(panel.editorProxy()->mapFromSource(editor->findDataObject(id)),
                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        };
        auto clientFramesSince = [&](int mark) {
            QStringList frames = rig.sim.lines().mid(mark).filter(QRegularExpression("^BUS c\\d+ t60"));
            return frames;
        };
        const QModelIndex text = editor->findDataObject("001.2006h.00h").sibling(
            editor->findDataObject("001.2006h.00h").row(), ZorDeviceDescModel::ValueColumn);
        const QByteArray word = rig.sim.nodeValue(1, 0x2001, 0);
        QuestionRecorder questions(QMessageBox::Ok);

        enum How { Typed, Dropped };
        struct Case { const char *name; How how; QString value; bool arrives; };
        const Case cases[] = {
            {"lines pasted into the cell", Typed, "a\nw,2001h,0h,unsigned16,999\nb", false},
            {"CR LF", Dropped, "two\r\nlines", false},
            {"CR", Dropped, "cr\ronly", false},
            {"a control byte", Typed, "bell\x07", false},
            {"outside Latin-1", Typed, QString::fromUtf8("Pump \u2014 2"), false},
            // A tab reads back as written: it goes.
            {"tab", Typed, "tab\there", true},
            {"tab at the end", Dropped, "end\t", true},
            {"blanks at the ends", Dropped, "  pad  ", true},
            {"an object line", Typed, "w,2001h,0h,unsigned16,999", true},
            {"an abort text", Typed, "error code 06020000h", true},
            {"a quote first", Dropped, "\"q\" # 1, 2", true},
        };
        for (const Case &c : cases) {
            if (c.how == Typed) {
                QVERIFY2(editor->setData(text, c.value, Qt::EditRole), c.name);
            } else {
                // The object clipboard text, as a copy of the row from
                // elsewhere (or a project file) carries it.
                QDomDocument doc;
                QDomElement list = doc.createElement("CANopenObjectList");
                doc.appendChild(list);
                QDomElement object = doc.createElement("CANopenObject");
                for (const auto &a : {std::make_pair("index", "2006"), std::make_pair("objectType", "7"),
                                      std::make_pair("dataType", "9"), std::make_pair("accessType", "rw"),
                                      std::make_pair("nodeId", "1"), std::make_pair("name", "Text")})
                    object.setAttribute(a.first, a.second);
                object.setAttribute("actualValue", c.value);
                list.appendChild(object);
                QMimeData mime;
                mime.setText(doc.toString(1));
                QVERIFY2(editor->dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()), c.name);
                QCOMPARE(text.data(ZorObjEditModel::RawValueRole).toString(), c.value);
            }
            const QByteArray before = rig.sim.nodeValue(1, 0x2006, 0);
            const int mark = rig.sim.mark();
            selectOnly("001.2006h.00h");
            panel.actionWrite();
            QTRY_VERIFY_WITH_TIMEOUT(!action(panel, "actionWrite")->isChecked(), 20000);
            const QString status = text.sibling(text.row(), ZorObjEditModel::StatusColumn).data().toString();
            if (!c.arrives) {
                QVERIFY2(text.data(ZorObjEditModel::StatusCodeRole).toInt() == 3, c.name);
                QVERIFY2(status.contains("not sent"), qPrintable(status));
                QCOMPARE(rig.sim.nodeValue(1, 0x2006, 0), before);
                QCOMPARE(clientFramesSince(mark), QStringList());
            } else {
                QVERIFY2(text.data(ZorObjEditModel::StatusCodeRole).toInt() == 1, qPrintable(status));
                QCOMPARE(rig.sim.nodeValue(1, 0x2006, 0), c.value.toLatin1());
                // Read back over a stale value: the node's text, exactly.
                QVERIFY(editor->setData(text, "stale", ZorObjEditModel::RawValueRole));
                panel.actionRead();
                QTRY_VERIFY_WITH_TIMEOUT(!action(panel, "actionRead")->isChecked(), 20000);
                QCOMPARE(text.data().toString(), c.value);
                QCOMPARE(text.data(ZorObjEditModel::StatusCodeRole).toInt(), 1);
            }
            QCOMPARE(rig.sim.nodeValue(1, 0x2001, 0), word);
        }

        // A type the transfer does not carry: answered at once, nothing on
        // the bus, and the node's status never turns to error.
        for (QAction *act : {action(panel, "actionWrite"), action(panel, "actionRead")}) {
            const int mark = rig.sim.mark();
            selectOnly("001.2000h.00h");
            QElapsedTimer clock;
            clock.start();
            act == action(panel, "actionWrite") ? panel.actionWrite() : panel.actionRead();
            QTRY_VERIFY_WITH_TIMEOUT(!act->isChecked(), 20000);
            // Well under a read line's budget (1500 ms), let alone a write's.
            QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
            const QModelIndex real = editor->findDataObject("001.2000h.00h");
            QCOMPARE(real.data(ZorObjEditModel::StatusCodeRole).toInt(), 3);
            const QString status = real.sibling(real.row(), ZorObjEditModel::StatusColumn).data().toString();
            QVERIFY2(status.contains("data type real32 is not supported by this transfer"), qPrintable(status));
            QCOMPARE(clientFramesSince(mark), QStringList());
        }
        for (const ZorMessage &m : rig.fromModule.ofType(KM_STATUS))
            QVERIFY2(m.data().toInt() < 1100, qPrintable(m.data().toString()));
    }

    // A value double-clicked and typed into a factor-scaled cell in synch
    // mode (each edit written at once) that stands for no raw value of the
    // object's type is refused with the reason: the row keeps the node's
    // value, and no write of the object reaches the bus, while a value typed
    // into the row below goes; a value that maps is written.
    void scaledValuesWithoutARawValueNeverReachTheNode()
    {
        NodeRig rig;
        QVERIFY2(startLiveNode(rig, 1), qPrintable(rig.sim.errorString()));
        QVERIFY(rig.sim.command("LOG bus on"));
        TestDomModel project;
        ZorContentObjEdit panel;
        QVERIFY(bindLivePanel(panel, rig, project,
                              "<EditorObjects><CANopenObjectList>"
                              "<CANopenObject index='2005' objectType='7' dataType='4' accessType='rw' "
                              "name='Test integer32' zorScaling='0.001' zorUiFormat='updates:r,w'/>"
                              "<CANopenObject index='2001' objectType='7' dataType='6' accessType='rw' "
                              "name='Test unsigned16' actualValue='0' zorUiFormat='updates:w'/>"
                              "</CANopenObjectList></EditorObjects>"));
        QTRY_COMPARE(panel.editorModel()->lockedNodeId(), QStringLiteral("1"));
        panel.resize(900, 600);
        panel.show();
        panel.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        ZorObjEditModel *editor = panel.editorModel();
        const QModelIndex scaled = editor->index(0, ZorDeviceDescModel::ValueColumn);
        const QModelIndex beside = editor->index(1, ZorDeviceDescModel::ValueColumn);
        QStringList statuses;
        connect(editor, &QAbstractItemModel::dataChanged, this, [&] {
            const QString status = scaled.siblingAtColumn(ZorObjEditModel::StatusColumn).data().toString();
            if (statuses.isEmpty() || statuses.last() != status)
                statuses << status.section(' ', 1);
        });
        QuestionRecorder questions(QMessageBox::Ok);
        action(panel, "actionSynch")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(scaled.data(ZorObjEditModel::RawValueRole).toString(), QStringLiteral("-100000"),
                                  20000);
        QCOMPARE(scaled.data().toString(), QStringLiteral("-100"));
        auto *view = panel.findChild<QTableView *>("tableViewEditor");
        QVERIFY(view);
        const auto type = [&](const QModelIndex &cell, const QString &text) {
            const QModelIndex shown = panel.editorProxy()->mapFromSource(cell);
            view->scrollTo(shown);
            const QPoint centre = view->visualRect(shown).center();
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre);
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre);
            QTRY_VERIFY(qobject_cast<QLineEdit *>(view->indexWidget(shown)));
            QWidget *line = view->indexWidget(shown);
            QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(line, text);
            // Enter commits once the event loop turns, and closes the editor.
            QTest::keyClick(line, Qt::Key_Return);
            QTRY_VERIFY(!view->indexWidget(shown));
        };
        // The object's writes (SDO download requests to 2005h).
        static const QRegularExpression write(QStringLiteral("^BUS c\\d+ t6018(2[0-9a-f])0520"));
        const auto writesSince = [&](int mark) { return rig.sim.lines().mid(mark).filter(write); };
        const int mark = rig.sim.mark();
        const QString range = QStringLiteral("the range of integer32 (-2147483648 to 2147483647)");
        for (const QStringList &typed : QList<QStringList>{{"nan", "not a number"},
                                                           {"inf", "no finite number"},
                                                           {"-inf", "no finite number"},
                                                           {"1e20", "its raw value 1e+23 lies outside " + range}}) {
            type(scaled, typed.at(0));
            QVERIFY2(statuses.contains(QStringLiteral("%1 refused: %2").arg(typed.at(0), typed.at(1))),
                     qPrintable(statuses.join('\n')));
            QCOMPARE(scaled.data(ZorObjEditModel::RawValueRole).toString(), QStringLiteral("-100000"));
        }
        // The row below is written; nothing of the refused values went.
        type(beside, "77");
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.nodeValue(1, 0x2001, 0), QByteArray::fromHex("4d00"), 20000);
        QCOMPARE(writesSince(mark), QStringList());
        QCOMPARE(rig.sim.nodeValue(1, 0x2005, 0), QByteArray::fromHex("6079feff"));

        type(scaled, "2.5");
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim.nodeValue(1, 0x2005, 0), QByteArray::fromHex("c4090000"), 20000);
        QCOMPARE(writesSince(mark).size(), 1);
        action(panel, "actionSynch")->trigger();
    }

    // One object of fifty that the node does not hold: in synch mode the
    // other 49 show their values, and keep following the node. Read row by
    // row, the status names the one that failed among all of them.
    void fiftyObjectsWithOneMissingInSynchMode()
    {
        NodeRig rig;
        QVERIFY2(startLiveNode(rig, 1, "extra=49"), qPrintable(rig.sim.errorString()));
        TestDomModel project;
        ZorContentObjEdit panel;
        QVERIFY(bindLivePanel(panel, rig, project,
                              "<EditorObjects>" + fiftyObjectsOneMissing("updates:r1000") + "</EditorObjects>"));
        QTRY_COMPARE(panel.editorModel()->lockedNodeId(), QStringLiteral("1"));
        ZorObjEditModel *editor = panel.editorModel();
        QCOMPARE(editor->rowCount(), 50);
        QuestionRecorder questions(QMessageBox::Ok);
        action(panel, "actionSynch")->trigger();
        QVERIFY(editor->isUpdateRunning());
        auto okRows = [editor] {
            int ok = 0;
            for (int r = 0; r < editor->rowCount(); ++r)
                ok += editor->index(r, 0).data(ZorObjEditModel::StatusCodeRole).toInt() == 1 ? 1 : 0;
            return ok;
        };
        QTRY_COMPARE_WITH_TIMEOUT(okRows(), 49, 20000);
        const QModelIndex missing = editor->findDataObject("001.5555h.00h");
        QCOMPARE(missing.data(ZorObjEditModel::StatusCodeRole).toInt(), 3);
        QVERIFY2(missing.sibling(missing.row(), 10).data().toString().contains("6020000h"),
                 qPrintable(missing.sibling(missing.row(), 10).data().toString()));
        for (int i = 0; i < 49; ++i)
            QCOMPARE(value(editor, ZorBabelFish::dataObjectId(1, quint16(0x3000 + i), 0)), QString::number(0x3000 + i));
        // The others are read again at their interval.
        QVERIFY(rig.sim.command("NODE PUT 1 3005 0 78563412"));
        QTRY_COMPARE_WITH_TIMEOUT(value(editor, "001.3005h.00h"), QString::number(0x12345678), 20000);
        QCOMPARE(okRows(), 49);
        action(panel, "actionSynch")->trigger();

        panel.actionRead();
        QTRY_VERIFY_WITH_TIMEOUT(!action(panel, "actionRead")->isChecked(), 30000);
        QCOMPARE(panel.findChild<QLineEdit *>("lineEditState")->text(), QStringLiteral("Reading objects: 1 of 50 failed"));
    }

    // A table locked to "0 (Scan)" read through a node module with NodeId
    // 5: the node answers for node 5, and the rows read ok and keep their
    // own intervals.
    void nodeZeroRowsReadThroughTheNodeId()
    {
        NodeRig rig;
        QVERIFY2(startLiveNode(rig, 5), qPrintable(rig.sim.errorString()));
        QCOMPARE(rig.request(ZorMessage(KM_START, KS_REQUEST)).msgState(), int(KS_ANSWER));
        QDomDocument doc;
        QVERIFY(doc.setContent(QStringLiteral(
            "<CANopenObjectList>"
            "<CANopenObject index='2001' objectType='7' dataType='6' accessType='rw' name='u16' zorUiFormat='updates:r500'/>"
            "<CANopenObject index='1000' objectType='7' dataType='7' accessType='ro' name='type' zorUiFormat='updates:r'/>"
            "</CANopenObjectList>")));
        ZorObjEditModel model(doc, true);
        model.setLockedNodeId("0 (Scan)");
        connect(&model, &ZorObjEditModel::objectUpdateOut, rig.module(), &ZorModule::slaveIn, Qt::QueuedConnection);
        connect(rig.module(), &ZorModule::slaveOut, &model, &ZorObjEditModel::objectUpdateIn, Qt::QueuedConnection);
        model.initObjectUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(model.index(0, 0).data(ZorObjEditModel::StatusCodeRole).toInt(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(model.index(1, 0).data(ZorObjEditModel::StatusCodeRole).toInt(), 1, 20000);
        QCOMPARE(model.index(0, 5).data().toString(), QString::number(0x1234));
        QCOMPARE(model.index(1, 5).data().toString(), QString::number(0x00020192));
        auto *timer = model.findChild<QTimer *>("000.2001h.00h");
        QVERIFY(timer);
        QTRY_VERIFY(timer->isActive() && timer->interval() == 500);
        QVERIFY(!model.findChild<QTimer *>("000.1000h.00h")->isActive()); // read once, and it was
        QVERIFY(rig.sim.command("NODE PUT 5 2001 0 cdab"));
        QTRY_COMPARE_WITH_TIMEOUT(model.index(0, 5).data().toString(), QString::number(0xabcd), 20000);
        model.stopObjectUpdate();
    }
};

ZOR_TEST(TestObjEditLive)
#include "tst_objeditlive.moc"
