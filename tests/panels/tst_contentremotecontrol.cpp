// The remote-control panel: its look when off, On and Off, the state line in
// the colour of the mode, the log that does not let message traffic replace
// the state line, On taking the settings typed and not entered, and the
// panel driving a real remote-control module.
#include "rcclient.h"
#include "testdommodel.h"
#include "zorcontentremotecontrol.h"
#include "zormodremotecontrol.h"
#include "zorrcnetworking.h"
#include "zortest.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolBar>
#include <QtTest>

#include <memory>

// Same pattern as the CAN test: a fresh panel for each slot, with its msgOut captured in sent.
class TestContentRemoteControl : public QObject
{
    Q_OBJECT

    ZorContentRemoteControl *panel = nullptr;
    QList<ZorMessage> sent;

    // Looks up actions and line edits by object name; callers use the result without checking.
    QAction *action(const char *name) const { return panel->findChild<QAction *>(name); }
    QLineEdit *line(const char *name) const { return panel->findChild<QLineEdit *>(name); }
    QLineEdit *stateLine() const { return line("lineEditState"); }
    QPlainTextEdit *log() const { return panel->findChild<QPlainTextEdit *>("plainTextEditStatus"); }
    // The six setting widgets, five line edits and the allow-control checkbox, which must be
    // enabled exactly when the mode is off.
    QList<QWidget *> settings() const
    {
        return {line("lineEditConnection"), line("lineEditMsgFilter"), line("lineEditBindAddress"),
                line("lineEditSecret"), line("lineEditIdleTimeout"),
                panel->findChild<QCheckBox *>("checkBoxAllowControl")};
    }
    // Feeds in a KS_INFO text, as a running module would send one.
    void info(const QString &text) { panel->msgIn(ZorMessage(KM_INFOTEXT, KS_INFO, text)); }
    // Feeds in a "RemoteControlMode=<value>" answer. The type defaults to SETPROPERTY; GETPROPERTY
    // is used to show that either kind of answer sets the mode.
    void mode(const QString &value, int type = KM_SETPROPERTY)
    {
        panel->msgIn(ZorMessage(type, KS_ANSWER, QStringLiteral("RemoteControlMode=") + value));
    }
    // Shows "off" or "on" as a running module would.
    void verifyLooksOn(bool on)
    {
        // On and Off mirror each other: the action for the current state is checked and disabled,
        // and the other is unchecked and enabled.
        QCOMPARE(action("actionOn")->isChecked(), on);
        QCOMPARE(action("actionOn")->isEnabled(), !on);
        QCOMPARE(action("actionOff")->isChecked(), !on);
        QCOMPARE(action("actionOff")->isEnabled(), on);
        for (QWidget *w : settings())
            QCOMPARE(w->isEnabled(), !on);
    }

private slots:
    void init()
    {
        ZorMessage::registerMetaType();
        sent.clear();
        panel = new ZorContentRemoteControl;
        connect(panel, &ZorPanel::msgOut, this, [this](const ZorMessage &m) { sent << m; });
    }
    void cleanup() { delete panel; }

    void looksOffAtStart()
    {
        auto *bar = panel->findChild<QToolBar *>();
        QVERIFY(bar);
        // The toolbar holds exactly On and Off, in that order, both with icons and with the text
        // under the icon.
        QCOMPARE(bar->actions(), QList<QAction *>({action("actionOn"), action("actionOff")}));
        QCOMPARE(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QVERIFY(!action("actionOn")->icon().isNull());
        QVERIFY(!action("actionOff")->icon().isNull());
        verifyLooksOn(false);
        // The state line is disabled even while the panel looks off.
        QVERIFY(!stateLine()->isEnabled());
        // The log's block limit is the panel's MaxLogLines, which the traffic test later
        // overflows.
        QCOMPARE(log()->maximumBlockCount(), ZorContentRemoteControl::MaxLogLines);
        QCOMPARE(line("lineEditSecret")->echoMode(), QLineEdit::Password);
    }

    void onAndOffFollowTheMode()
    {
        TestDomModel model;
        model.addModule("remotecontrol", "RC1");
        QVERIFY(panel->setupZorPanel(model.moduleIndex("RC1"), &model));
        // Setup ends by asking the module for RemoteControlMode.
        QCOMPARE(sent.last().msgType(), int(KM_GETPROPERTY));
        QCOMPARE(sent.last().data().toString(), QStringLiteral("RemoteControlMode"));

        sent.clear();
        action("actionOn")->trigger();
        // Triggering On sends one SETPROPERTY, "RemoteControlMode=1", whose origin is "GUI".
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().msgType(), int(KM_SETPROPERTY));
        QCOMPARE(sent.first().data().toString(), QStringLiteral("RemoteControlMode=1"));
        QCOMPARE(sent.first().origin(), QStringLiteral("GUI"));

        mode(QStringLiteral("1"));
        QCOMPARE(stateLine()->styleSheet(), QStringLiteral("background-color: #5EBE37; color:black"));
        verifyLooksOn(true);
        // The same value again changes nothing.
        stateLine()->setStyleSheet(QStringLiteral("color:blue"));
        mode(QStringLiteral("1"), KM_GETPROPERTY);
        QCOMPARE(stateLine()->styleSheet(), QStringLiteral("color:blue"));

        sent.clear();
        action("actionOff")->trigger();
        QCOMPARE(sent.first().data().toString(), QStringLiteral("RemoteControlMode=0"));
        mode(QStringLiteral("0"));
        // Mode 0 gives black text with no background.
        QCOMPARE(stateLine()->styleSheet(), QStringLiteral("color:black"));
        verifyLooksOn(false);
    }

    // On starts networking with the settings the fields show: one typed
    // and not entered (the focus still in it, or gone nowhere) is sent
    // before the mode; untouched fields send nothing.
    void onTakesTheTypedSettings_data()
    {
        // The columns are the field to type into (empty for none), the text typed, and the message
        // texts On must send, in order.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("expected");
        const QString on = QStringLiteral("RemoteControlMode=1");
        QTest::newRow("nothing typed") << "" << "" << QStringList{on};
        QTest::newRow("connection typed") << "lineEditConnection" << "SERVER:5123"
                                          << QStringList{"RemoteControlConnection=SERVER:5123", on};
        QTest::newRow("bind address typed") << "lineEditBindAddress" << "0.0.0.0"
                                            << QStringList{"RemoteControlBindAddress=0.0.0.0", on};
    }
    void onTakesTheTypedSettings()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QStringList, expected);
        TestDomModel model;
        model.addModule("remotecontrol", "RC1");
        QVERIFY(panel->setupZorPanel(model.moduleIndex("RC1"), &model));
        // The fields are filled through module answers and mode 0, so the typed text differs from
        // what the module reported.
        for (const char *setting : {"RemoteControlConnection=SERVER:5001", "RemoteControlBindAddress=127.0.0.1"})
            panel->msgIn(ZorMessage(KM_GETPROPERTY, KS_ANSWER, QString::fromLatin1(setting)));
        mode(QStringLiteral("0"));
        if (!field.isEmpty()) {
            QLineEdit *edit = line(qPrintable(field));
            // selectAll followed by typing replaces the field's text; no Return or focus change
            // follows, so the value is typed but not entered.
            edit->selectAll();
            QTest::keyClicks(edit, typed);
        }
        sent.clear();
        action("actionOn")->trigger();
        // Texts of every message On sent, compared in order: the typed setting first, then the
        // mode.
        QStringList texts;
        for (const ZorMessage &m : sent)
            texts << m.data().toString();
        QCOMPARE(texts, expected);
    }

    void stateColours_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("style");
        QTest::newRow("off") << 0 << "color:black";
        QTest::newRow("on") << 1 << "background-color: #5EBE37; color:black";
        QTest::newRow("busy") << 1000 << "background-color: #FEE600; color:black";
        QTest::newRow("error") << 2000 << "background-color: #FF6052; color:black";
    }
    void stateColours()
    {
        QFETCH(int, value);
        QFETCH(QString, style);
        // setState is called directly, with no module message involved.
        panel->setState(value);
        QCOMPARE(stateLine()->styleSheet(), style);
    }

    void trafficIsLoggedWithoutReplacingTheState()
    {
        info(QStringLiteral("Server started Port=51111"));
        info(QStringLiteral("remoteOut: drive1:KM_STATUS:KS_INFO:1"));
        info(QStringLiteral("remoteIn:  drive1:KM_WHOAMI:KS_REQUEST"));
        // Texts starting with "remoteOut: " or with "remoteIn:" plus two blanks are logged but
        // leave the state line showing the previous text.
        QCOMPARE(stateLine()->text(), QStringLiteral("Server started Port=51111"));
        // Every text, whether state or traffic, becomes one stamped log line.
        const QStringList lines = log()->toPlainText().split('\n');
        QCOMPARE(lines.size(), 3);
        const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
        QVERIFY(stamp.match(lines.at(1)).hasMatch());
        QVERIFY(lines.at(1).endsWith(QLatin1String(" remoteOut: drive1:KM_STATUS:KS_INFO:1")));
        // Only exactly these prefixes keep the state line.
        info(QStringLiteral("remoteIn: one blank"));
        QCOMPARE(stateLine()->text(), QStringLiteral("remoteIn: one blank"));

        // Ten texts beyond the limit: the log keeps MaxLogLines blocks, dropping the oldest, and
        // ends with the last one sent, number MaxLogLines + 9.
        for (int i = 0; i < ZorContentRemoteControl::MaxLogLines + 10; ++i)
            info(QStringLiteral("remoteOut: %1").arg(i));
        QCOMPARE(log()->document()->blockCount(), ZorContentRemoteControl::MaxLogLines);
        QVERIFY(log()->toPlainText().endsWith(QStringLiteral("remoteOut: %1").arg(ZorContentRemoteControl::MaxLogLines + 9)));
    }

    // An error text shows on the error colour while the mode stays on; the
    // next text of the new attempt takes the mode's colour again.
    void errorsShowOnTheErrorColour()
    {
        mode(QStringLiteral("1"));
        info(QStringLiteral("Server started Port=51111"));
        QCOMPARE(stateLine()->styleSheet(), QStringLiteral("background-color: #5EBE37; color:black"));
        // A text starting with "error:" turns the state line red while the mode stays 1.
        info(QStringLiteral("error: The bound address is already in use"));
        QCOMPARE(stateLine()->text(), QStringLiteral("error: The bound address is already in use"));
        QCOMPARE(stateLine()->styleSheet(), QStringLiteral("background-color: #FF6052; color:black"));
        // Traffic does not replace the state line, so the error colour stays.
        info(QStringLiteral("remoteIn:  x"));
        QCOMPARE(stateLine()->styleSheet(), QStringLiteral("background-color: #FF6052; color:black"));
        // Any other text brings back the green of mode 1.
        info(QStringLiteral("Initializing"));
        QCOMPARE(stateLine()->styleSheet(), QStringLiteral("background-color: #5EBE37; color:black"));
    }

    // A 1 MB text and a flood of them: every line reaches the log cut to a
    // length the view lays out at once, with a mark, and the log keeps at
    // most its characters; the window stays responsive meanwhile.
    void longTextsReachTheLogCut()
    {
        panel->resize(600, 400);
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        // The prefix "remoteOut: " followed by 2^20 'x' characters.
        const QString big = QStringLiteral("remoteOut: ") + QString(1 << 20, QLatin1Char('x'));
        info(big);
        const QString last = log()->document()->lastBlock().text();
        // The kept line is at most MaxLogLineChars plus a short mark, and the mark counts the
        // characters cut, big.size() - MaxLogLineChars.
        QVERIFY(last.size() < ZorPanel::MaxLogLineChars + 100);
        QVERIFY2(last.endsWith(QStringLiteral("[... %1 more characters not shown]")
                                   .arg(big.size() - ZorPanel::MaxLogLineChars)),
                 qPrintable(last.right(60)));
        bool ticked = false;
        // A zero-time single shot that fires shows the event loop still runs after the huge
        // append.
        QTimer::singleShot(0, this, [&ticked] { ticked = true; });
        QTRY_VERIFY(ticked);

        // A text of many lines keeps its short lines whole.
        info(QStringLiteral("a\n") + QString(5000, QLatin1Char('y')) + QStringLiteral("\nb"));
        QCOMPARE(log()->document()->lastBlock().text(), QStringLiteral("b"));
        // Only the 5000-character middle line is cut. The expected 904 equals 5000 minus 4096, so
        // this check assumes MaxLogLineChars is 4096.
        QVERIFY(log()->document()->lastBlock().previous().text().endsWith("[... 904 more characters not shown]"));

        // After 600 more such texts, the document is trimmed to at most MaxLogViewChars characters
        // yet keeps more than half of that, and undo/redo is off.
        for (int i = 0; i < 600; ++i)
            info(big);
        QVERIFY(log()->document()->characterCount() <= ZorPanel::MaxLogViewChars);
        QVERIFY(log()->document()->characterCount() > ZorPanel::MaxLogViewChars / 2);
        QVERIFY(!log()->isUndoRedoEnabled());
    }

    void drivesARemoteControlModule()
    {
        TestDomModel model;
        model.addModule("remotecontrol", "RC1");
        std::unique_ptr<ZorModRemoteControl, ZorModuleDeleter> module(new ZorModRemoteControl);
        QVERIFY(module->setupZorModule(model.moduleIndex("RC1"), &model));
        // freePort supplies the port for the server to listen on.
        const quint16 port = RcClient::freePort();
        module->setProperty(QStringLiteral("RemoteControlConnection"), QStringLiteral("SERVER:%1").arg(port), false);
        connect(panel, &ZorPanel::msgOut, module.get(), &ZorModule::slaveIn);
        connect(module.get(), &ZorModule::slaveOut, panel, &ZorPanel::msgIn);
        module->start();
        QVERIFY(panel->setupZorPanel(model.moduleIndex("RC1"), &model));
        QTRY_COMPARE(line("lineEditConnection")->text(), QStringLiteral("SERVER:%1").arg(port));
        QTRY_COMPARE(line("lineEditBindAddress")->text(), QStringLiteral("127.0.0.1"));

        action("actionOn")->trigger();
        QTRY_COMPARE(stateLine()->text(), QStringLiteral("Server started Port=%1").arg(port));
        verifyLooksOn(true);
        // The module's networking object must be listening before the client connects.
        QTRY_VERIFY(module->networking()->isListening());
        RcClient client;
        QVERIFY(client.connectTo(port));
        client.send("RC1:KM_WHOAMI:KS_REQUEST\n\n");
        // The incoming message is logged with the "remoteIn:" prefix followed by two blanks.
        QTRY_VERIFY(log()->toPlainText().contains(QStringLiteral("remoteIn:  RC1:KM_WHOAMI:KS_REQUEST")));
        // The connection's state text and the logged message come by paths
        // of their own.
        QTRY_COMPARE(stateLine()->text(), QStringLiteral("Connection from 127.0.0.1"));

        // Off brings the module's status back to 0, disables Off, enables all settings again, and
        // the server closes the client's connection.
        action("actionOff")->trigger();
        QTRY_COMPARE(module->status(), 0);
        QTRY_VERIFY(!action("actionOff")->isEnabled());
        verifyLooksOn(false);
        QVERIFY(client.waitForClosed());
    }
};

ZOR_TEST(TestContentRemoteControl)
#include "tst_contentremotecontrol.moc"
