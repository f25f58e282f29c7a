// The drive setup and test panel: what each control sends (with the
// properties it commits first), the confirmations and refusals of the node
// id, bit-rate and reset operations, the mode buttons that follow the module
// status, the swing demo, the target slider that moves the drive 500 ms
// after it rests, and the tabs of a "drive_tamrix".
#include "testdommodel.h"
#include "zorcontentdriveruxasetup.h"
#include "zorquestionbox.h"
#include "zorstopkey.h"
#include "zortest.h"

#include <QtTest>
#include <QVBoxLayout>
#include <cmath>
#include <functional>
#include <memory>

namespace {

// init() answers with these values, so every field starts out showing them. The controls tests
// rely on this: a field that still equals its answered value is not committed. The last four
// entries set the slider limits to ±2000 and ±2047.
const char *const SetupPanelProperties[][2] = {
    {"NodeId", "2"},           {"TargetVelocity", "1000"},     {"Acceleration", "5000"},
    {"Deceleration", "5000"},  {"TargetPosition", "0"},        {"PositionVelocity", "1000"},
    {"HomingOffset", "0"},     {"HomingVelocitySeekSwitch", "500"}, {"HomingVelocitySeekZero", "100"},
    {"HomingAcceleration", "10"}, {"HomingHomeSwitch", "1"},  {"HomingLeftSwitch", "2"},
    {"HomingRightSwitch", "3"}, {"TargetVelocityMin", "-2000"}, {"TargetVelocityMax", "2000"},
    {"TargetPositionMin", "-2047"}, {"TargetPositionMax", "2047"},
};

} // namespace

// Each slot gets its own model and panel from init(), and questions are answered by a hook instead
// of a user.
class TestContentDriveRuxaSetup : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestDomModel> model;
    std::unique_ptr<ZorContentDriveRuxaSetup> panel;
    // Every message the panel emitted through msgOut since the last clear.
    QList<ZorMessage> sent;
    // Every question the panel put through ZorQuestionBox while the hook is set.
    QList<ZorQuestionBox::Question> asked;
    // The answer the hook gives to any question that offers more than an Ok button. init() sets it
    // back to Yes.
    QMessageBox::StandardButton reply = QMessageBox::Yes;

    template<class T>
    T *child(const char *name) const
    {
        T *widget = panel->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }
    QPushButton *button(const char *name) const { return child<QPushButton>(name); }

    void deliver(int type, const QVariant &data, int state = KS_INFO)
    {
        panel->msgIn(ZorMessage(type, state, data));
    }

    // What the panel sent from the index on, as text ("KM_DRIVE_START:KS_REQUEST").
    QStringList sentTexts(int first = 0) const
    {
        QStringList texts;
        for (int i = first; i < sent.size(); ++i)
            texts << sent.at(i).toString();
        return texts;
    }

private slots:
    void init()
    {
        ZorMessage::registerMetaType();
        // An Ok-only box is answered with Ok, so refusals and notices never use up the row's
        // reply.
        ZorQuestionBox::setHook([this](const ZorQuestionBox::Question &q) {
            asked << q;
            return q.buttons == QMessageBox::Ok ? QMessageBox::Ok : reply;
        });
        reply = QMessageBox::Yes;
        asked.clear();
        sent.clear();
        model.reset(new TestDomModel);
        model->setXml(TestDomModel::projectXml({{"drive_canopen_setup", "Setup", "drive", ""}}));
        panel.reset(new ZorContentDriveRuxaSetup);
        connect(panel.get(), &ZorPanel::msgOut, this, [this](const ZorMessage &m) { sent << m; });
        QVERIFY(panel->setupZorPanel(model->moduleIndex("Setup"), model.get()));
        // Every property arrives as a KS_ANSWER, the way a module would answer the panel's setup
        // requests.
        for (const auto &p : SetupPanelProperties)
            deliver(KM_GETPROPERTY, QStringLiteral("%1=%2").arg(p[0], p[1]), KS_ANSWER);
        // Cleared after the answers, so the tests see neither the setup's own requests nor
        // anything the answers set off.
        sent.clear();
    }

    void cleanup()
    {
        panel.reset();
        model.reset();
        // The hook captures this, so it is removed before the test object can go away.
        ZorQuestionBox::setHook({});
    }

    // Uses its own model and panel, with the connection made before setup, so every setup request
    // is seen. The first three come in a fixed order, and the later ones include HomingRightSwitch
    // and KM_WHOAMI. The defaults are the first tab, 125K and homing method 17.
    void setupAsksForWhatItShows()
    {
        TestDomModel m;
        m.setXml(TestDomModel::projectXml({{"drive_canopen_setup", "S", "", ""}}));
        ZorContentDriveRuxaSetup p;
        QStringList texts;
        connect(&p, &ZorPanel::msgOut, this, [&](const ZorMessage &msg) { texts << msg.toString(); });
        QVERIFY(p.setupZorPanel(m.moduleIndex("S"), &m));
        QCOMPARE(texts.mid(0, 3), QStringList({"KM_INFOTEXT:KS_REQUEST", "KM_STATUS:KS_REQUEST",
                                               "KM_GETPROPERTY:KS_REQUEST:NodeId"}));
        QVERIFY(texts.contains("KM_GETPROPERTY:KS_REQUEST:HomingRightSwitch"));
        QVERIFY(texts.contains("KM_WHOAMI:KS_REQUEST"));
        QCOMPARE(p.findChild<QTabWidget *>("tabWidget")->currentIndex(), 0);
        QCOMPARE(p.findChild<QComboBox *>("comboBoxBaud")->currentText(), QStringLiteral("125K"));
        QCOMPARE(p.findChild<QComboBox *>("comboBoxHoming")->currentText(), QStringLiteral("17"));
    }

    // Start before the module's settings came sends no setting: the node id
    // box shows its own first item, "0 (Scan)", which is nobody's choice.
    void startBeforeTheSettingsCame()
    {
        TestDomModel m;
        m.setXml(TestDomModel::projectXml({{"drive_canopen_setup", "S", "", ""}}));
        ZorContentDriveRuxaSetup p;
        QStringList texts;
        QVERIFY(p.setupZorPanel(m.moduleIndex("S"), &m));
        // Connected only after setup, so only the click's messages are counted.
        connect(&p, &ZorPanel::msgOut, this, [&](const ZorMessage &msg) { texts << msg.toString(); });
        p.findChild<QPushButton *>("pushButtonStart")->click();
        QCOMPARE(texts, QStringList{"KM_DRIVE_START:KS_REQUEST"});
    }

    // Each row's status is chosen so that the button is enabled. At status 1 Start is checked, so
    // a click sends STOP. Modes map to 3 for velocity, 1 for position and 6 for homing, and 0 to
    // leave any of them. The "velocity values" row sends nothing because its fields still equal
    // the answers. Homing run sends the combo's 17, while Homing35 always sends 35.
    void controls_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("start") << 0 << "pushButtonStart" << QStringList{"KM_DRIVE_START:KS_REQUEST"};
        QTest::newRow("start unchecked") << 1 << "pushButtonStart" << QStringList{"KM_DRIVE_STOP:KS_REQUEST"};
        QTest::newRow("stop") << 1 << "pushButtonStop" << QStringList{"KM_DRIVE_STOP:KS_REQUEST"};
        QTest::newRow("velocity on") << 1 << "pushButtonVelocityModeStart"
                                     << QStringList{"KM_SET_PROFILE_MODE:KS_REQUEST:3"};
        QTest::newRow("velocity off") << 2 << "pushButtonVelocityModeStart"
                                      << QStringList{"KM_SET_PROFILE_MODE:KS_REQUEST:0"};
        QTest::newRow("velocity stop") << 2 << "pushButtonVelocityModeStop"
                                       << QStringList{"KM_SET_PROFILE_MODE:KS_REQUEST:0"};
        QTest::newRow("velocity values") << 2 << "pushButtonTargetVelSet" << QStringList{};
        QTest::newRow("position on") << 1 << "pushButtonPositionModeStart"
                                     << QStringList{"KM_SET_PROFILE_MODE:KS_REQUEST:1"};
        QTest::newRow("position stop") << 3 << "pushButtonPositionModeStop"
                                       << QStringList{"KM_SET_PROFILE_MODE:KS_REQUEST:0"};
        QTest::newRow("set and run") << 3 << "pushButtonSetPos" << QStringList{"KM_DRIVE_GO_TO_TARGET:KS_REQUEST:1"};
        QTest::newRow("halt") << 3 << "pushButtonHalt" << QStringList{"KM_DRIVE_GO_TO_TARGET:KS_REQUEST:3"};
        QTest::newRow("homing on") << 1 << "pushButtonHomingModeStart"
                                   << QStringList{"KM_SET_PROFILE_MODE:KS_REQUEST:6"};
        QTest::newRow("homing stop") << 4 << "pushButtonHomingModeStop"
                                     << QStringList{"KM_SET_PROFILE_MODE:KS_REQUEST:0"};
        QTest::newRow("homing run") << 4 << "pushButtonHomingRun" << QStringList{"KM_DRIVE_START_HOMING:KS_REQUEST:17"};
        QTest::newRow("homing 35") << 4 << "pushButtonHoming35" << QStringList{"KM_DRIVE_START_HOMING:KS_REQUEST:35"};
        QTest::newRow("factory reset") << 0 << "pushButtonReset" << QStringList{"KM_DRIVE_RESET:KS_REQUEST:2"};
    }

    // Unchanged properties are not committed: only the request goes out.
    void controls()
    {
        QFETCH(int, status);
        QFETCH(QString, control);
        QFETCH(QStringList, expected);
        // Delivered first, because the status sets which buttons are enabled and checked.
        deliver(KM_STATUS, status);
        QPushButton *b = panel->findChild<QPushButton *>(control);
        QVERIFY(b);
        QVERIFY2(b->isEnabled(), qPrintable(control));
        b->click();
        QCOMPARE(sentTexts(), expected);
    }

    // Edited fields are committed before the request that uses them, in
    // the documented order.
    void commitsBeforeTheRequest()
    {
        // Only the two edited fields are committed, Deceleration before Acceleration even though
        // they were edited the other way round, and both come before the mode request.
        deliver(KM_STATUS, 1);
        child<QLineEdit>("lineEditVelAcc")->setText("700");
        child<QLineEdit>("lineEditVelDec")->setText("800");
        button("pushButtonVelocityModeStart")->click();
        QCOMPARE(sentTexts(), QStringList({"KM_SETPROPERTY:KS_REQUEST:Deceleration=800",
                                           "KM_SETPROPERTY:KS_REQUEST:Acceleration=700",
                                           "KM_SET_PROFILE_MODE:KS_REQUEST:3"}));
        sent.clear();
        deliver(KM_STATUS, 4);
        child<QLineEdit>("lineEditHomingOffset")->setText("12");
        child<QLineEdit>("lineEditRightSwitchInput")->setText("7");
        // Text that is not a number turns into method 0 in the homing request, after the two
        // edited homing fields are committed.
        child<QComboBox>("comboBoxHoming")->setEditText("abc");
        button("pushButtonHomingRun")->click();
        QCOMPARE(sentTexts(), QStringList({"KM_SETPROPERTY:KS_REQUEST:HomingOffset=12",
                                           "KM_SETPROPERTY:KS_REQUEST:HomingRightSwitch=7",
                                           "KM_DRIVE_START_HOMING:KS_REQUEST:0"}));
    }

    void modeButtonsFollowTheStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("startText");
        QTest::addColumn<QString>("startColour");
        QTest::addColumn<QString>("velocityText");
        QTest::addColumn<QString>("velocityColour");
        // QColor::name() returns lowercase "#rrggbb", which is why the expected colours are
        // written in lowercase.
        const QString grey = QColor(Qt::lightGray).name();
        QTest::newRow("off") << 0 << "Start Drive" << grey << "Enable" << grey;
        QTest::newRow("operating") << 1 << "Start Drive" << "#5ebe37" << "Enable" << grey;
        // Status 1002 gives the yellow of the warning band and still counts as velocity mode: the
        // velocity button is checked with the mode caption.
        QTest::newRow("velocity busy") << 1002 << "Start Drive" << "#fee600" << "Vel. Mode On" << "#fee600";
        QTest::newRow("velocity") << 2 << "Start Drive" << "#5ebe37" << "Vel. Mode On" << "#5ebe37";
        QTest::newRow("error") << 2000 << "Start Drive" << "#ff6052" << "Enable" << grey;
    }

    void modeButtonsFollowTheStatus()
    {
        QFETCH(int, status);
        // Status 3 comes first and the values are set, so each row changes something and clearing
        // at status 0 can be seen.
        deliver(KM_STATUS, 3);   // something else first
        deliver(KM_GET_ACTUAL_VELOCITY, 1500);
        deliver(KM_GET_ACTUAL_POSITION, 12.5);
        deliver(KM_STATUS, status);
        auto colour = [](QPushButton *b) { return b->palette().color(QPalette::Button).name(); };
        QPushButton *start = button("pushButtonStart");
        QPushButton *velocity = button("pushButtonVelocityModeStart");
        QTEST(start->text(), "startText");
        QTEST(colour(start), "startColour");
        QCOMPARE(start->isChecked(), status != 0);
        QTEST(velocity->text(), "velocityText");
        QTEST(colour(velocity), "velocityColour");
        QCOMPARE(velocity->isChecked(), status == 2 || status == 1002);
        QCOMPARE(button("pushButtonPositionModeStart")->text(), QStringLiteral("Enable"));
        QCOMPARE(button("pushButtonHalt")->isChecked(), false);
        // Started: the node id and reset groups are locked.
        QCOMPARE(child<QGroupBox>("groupBoxNodeId")->isEnabled(), status == 0);
        QCOMPARE(button("pushButtonStop")->isEnabled(), status != 0);
        // Actual values are the drive's while it runs: a stopped drive's are
        // cleared, a failed one's last ones stay greyed.
        QCOMPARE(child<QGroupBox>("groupBoxActual")->isEnabled(), status >= 1 && status <= 1999);
        QCOMPARE(child<QLabel>("labelActualVelocityValue")->text(), status ? QStringLiteral("1500") : QStringLiteral("#####"));
        QCOMPARE(child<QLabel>("labelActualPositionValue")->text(),
                 status ? QStringLiteral("12.500") : QStringLiteral("###.###"));
        QCOMPARE(child<QSlider>("horizontalSliderActualVelocity")->value(), status ? 1500 : 0);

        // Info texts become the caption of a checked "Start Drive" only.
        deliver(KM_INFOTEXT, "Operating");
        deliver(KM_INFOTEXT, "");
        QCOMPARE(start->text(), status ? QStringLiteral("Operating") : QStringLiteral("Start Drive"));
    }

    void reportsAndProperties()
    {
        // -12.3456 is rounded to three decimals for the label ("-12.346") and truncated toward
        // zero for the slider (-12).
        deliver(KM_GET_ACTUAL_POSITION, -12.3456);
        QCOMPARE(child<QLabel>("labelActualPositionValue")->text(), QStringLiteral("-12.346"));
        QCOMPARE(child<QSlider>("horizontalSliderActualPosition")->value(), -12);
        deliver(KM_GET_ACTUAL_VELOCITY, 1500);
        QCOMPARE(child<QLabel>("labelActualVelocityValue")->text(), QStringLiteral("1500"));

        // One minimum moves the target slider, the actual slider and the bottom of the target
        // field's validator together.
        deliver(KM_SETPROPERTY, "TargetPositionMin=-500");
        QCOMPARE(child<QSlider>("horizontalSliderTargetPosition")->minimum(), -500);
        QCOMPARE(child<QSlider>("horizontalSliderActualPosition")->minimum(), -500);
        const auto *validator = qobject_cast<const QDoubleValidator *>(child<QLineEdit>("lineEditTargetPos")->validator());
        QVERIFY(validator);
        QCOMPARE(validator->bottom(), -500.0);

        // With nothing typed yet, an arriving node id fills both the actual id field and the new
        // id field.
        deliver(KM_GETPROPERTY, "NodeId=9", KS_ANSWER);
        QCOMPARE(child<QLineEdit>("lineEditActualId")->text(), QStringLiteral("9"));
        QCOMPARE(child<QLineEdit>("lineEditNewId")->text(), QStringLiteral("9"));

        deliver(KM_STATUS, 3);
        // Halt stays checked when the answer is 3 and is released only when the answer is 4.
        button("pushButtonHalt")->click();
        QVERIFY(button("pushButtonHalt")->isChecked());
        deliver(KM_DRIVE_GO_TO_TARGET, 3, KS_ANSWER);
        QVERIFY(button("pushButtonHalt")->isChecked());
        deliver(KM_DRIVE_GO_TO_TARGET, 4, KS_ANSWER);
        QVERIFY(!button("pushButtonHalt")->isChecked());
    }

    // Assign bounds the id to 1..127 and sends "id,0". Change sends "id,read" and names the actual
    // id in the question. With no actual id, or with the same id, only an Ok box appears and
    // nothing is sent. The bit-rate row turns 125K into 125000.
    void nodeIdBitRateAndReset_data()
    {
        QTest::addColumn<QString>("actualId");
        QTest::addColumn<QString>("newId");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("shownId");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        const QString canopen = "CANopen Configuration Change";
        QTest::newRow("assign, 0 raised to 1")
            << "2" << "0" << "pushButtonAssignNodeId" << "1" << canopen
            << "Set ANY device in the CANopen network to Node ID = 1\nContinue and perform the operation?"
            << QStringList{"KM_DRIVE_NEW_ID:KS_REQUEST:1,0"};
        QTest::newRow("assign, above 127 lowered")
            << "2" << "200" << "pushButtonAssignNodeId" << "127" << canopen
            << "Set ANY device in the CANopen network to Node ID = 127\nContinue and perform the operation?"
            << QStringList{"KM_DRIVE_NEW_ID:KS_REQUEST:127,0"};
        QTest::newRow("change by serial")
            << "2" << "5" << "pushButtonChangeNodeId" << "5" << canopen
            << "Change from Node ID = 2 to Node ID = 5, using LSS command via serial number.\n"
               "Continue and perform the operation?\nNOTE: Not all CANopen drives support LSS via serial "
               "number. If this operation fails, try 'Assign ID' instead!"
            << QStringList{"KM_DRIVE_NEW_ID:KS_REQUEST:5,read"};
        QTest::newRow("change without actual id")
            << "" << "5" << "pushButtonChangeNodeId" << "5" << canopen
            << "Please use 'Start Drive' to scan the actual Node ID first. Or use 'Assign Node ID'." << QStringList{};
        QTest::newRow("change to the same id")
            << "4" << "4" << "pushButtonChangeNodeId" << "4" << canopen
            << "Please choose a different value for 'New Node ID' first" << QStringList{};
        QTest::newRow("bit rate 125K")
            << "2" << "2" << "pushButtonBaud" << "2" << "CAN Configuration Change"
            << "Set the Baud Rate of all CAN slaves and the CAN Interface to 125K\nContinue and perform the operation?"
            << QStringList{"KM_DRIVE_NEW_COMM_PARAMETERS:KS_REQUEST:125000,0"};
        QTest::newRow("factory reset")
            << "2" << "2" << "pushButtonReset" << "2" << "Restore Factory Settings"
            << "All drive parameters will be reset to the original factory settings!\nContinue and restore settings?"
            << QStringList{"KM_DRIVE_RESET:KS_REQUEST:2"};
    }

    void nodeIdBitRateAndReset()
    {
        QFETCH(QString, actualId);
        QFETCH(QString, newId);
        QFETCH(QString, control);
        QFETCH(QStringList, expected);
        // The fields are filled directly, so the row's ids are in place before the click reads
        // them.
        child<QLineEdit>("lineEditActualId")->setText(actualId);
        child<QLineEdit>("lineEditNewId")->setText(newId);
        button(qPrintable(control))->click();
        QTEST(child<QLineEdit>("lineEditNewId")->text(), "shownId");
        // Each click puts exactly one question, always with the warning icon.
        QCOMPARE(asked.size(), 1);
        QTEST(asked.first().title, "title");
        QTEST(asked.first().text, "text");
        QCOMPARE(asked.first().icon, QMessageBox::Warning);
        // Only rows that send something ask Yes/No with No as the default. The buttons of the
        // refusal rows are not compared.
        if (!expected.isEmpty()) {
            QCOMPARE(asked.first().defaultButton, QMessageBox::No);
            QCOMPARE(asked.first().buttons, QMessageBox::Yes | QMessageBox::No);
        }
        QCOMPARE(sentTexts(), expected);

        // No: nothing goes out.
        sent.clear();
        // The second click is answered No and sends nothing. Refusal rows send nothing either way.
        reply = QMessageBox::No;
        button(qPrintable(control))->click();
        QVERIFY(sentTexts().isEmpty());
    }

    // The new node id is bounded, never wrapped to its low byte (300 would
    // otherwise address node 44, 256 node 1).
    void newNodeIdIsBounded_data()
    {
        // Ids are bounded to 1..127. "0x" is read as hexadecimal (0x20 -> 32, 0x1FF -> 511 ->
        // 127), blanks are trimmed, and empty, non-numeric or negative input becomes 1.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("id");
        QTest::newRow("0") << "0" << "1";
        QTest::newRow("1") << "1" << "1";
        QTest::newRow("127") << "127" << "127";
        QTest::newRow("128") << "128" << "127";
        QTest::newRow("256") << "256" << "127";
        QTest::newRow("300") << "300" << "127";
        QTest::newRow("above 16 bits") << "65537" << "127";
        QTest::newRow("hexadecimal") << "0x20" << "32";
        QTest::newRow("hexadecimal above 127") << "0x1FF" << "127";
        QTest::newRow("negative") << "-5" << "1";
        QTest::newRow("blanks around") << " 12 " << "12";
        QTest::newRow("empty") << "" << "1";
        QTest::newRow("no number") << "abc" << "1";
    }

    void newNodeIdIsBounded()
    {
        QFETCH(QString, typed);
        QFETCH(QString, id);
        // The hook answers Yes, so the bounded id is both written back to the field and sent.
        child<QLineEdit>("lineEditNewId")->setText(typed);
        button("pushButtonAssignNodeId")->click();
        QCOMPARE(child<QLineEdit>("lineEditNewId")->text(), id);
        QCOMPARE(sentTexts(), QStringList{"KM_DRIVE_NEW_ID:KS_REQUEST:" + id + ",0"});
    }

    // A new node id the user typed, and a bit rate the user picked, stay
    // when the drive's node id or the interface's rate arrives, and are
    // what the buttons send; once sent, arriving values show again.
    void typedIdAndPickedRateOutliveArrivals()
    {
        auto *newId = child<QLineEdit>("lineEditNewId");
        auto *rate = child<QComboBox>("comboBoxBaud");
        // The edit and the pick go through focus and key events, the way a user's would.
        newId->setFocus();
        newId->selectAll();
        QTest::keyClicks(newId, "7");
        rate->setFocus();
        // Key_Down on a focused combo box moves to the next item, here from 125K to 250K.
        QTest::keyClick(rate, Qt::Key_Down);   // 125K -> 250K
        QCOMPARE(rate->currentText(), QStringLiteral("250K"));

        // The actual id field follows the arriving 9, while the typed 7 and the picked 250K stay.
        deliver(KM_GETPROPERTY, "NodeId=9", KS_ANSWER);
        deliver(KM_SETPROPERTY, "InterfaceBaudrate=500000");
        QCOMPARE(child<QLineEdit>("lineEditActualId")->text(), QStringLiteral("9"));
        QCOMPARE(newId->text(), QStringLiteral("7"));
        QCOMPARE(rate->currentText(), QStringLiteral("250K"));

        button("pushButtonChangeNodeId")->click();
        button("pushButtonBaud")->click();
        QCOMPARE(sentTexts(), QStringList({"KM_DRIVE_NEW_ID:KS_REQUEST:7,read",
                                           "KM_DRIVE_NEW_COMM_PARAMETERS:KS_REQUEST:250000,0"}));
        // Once both requests are sent, arriving values show again: node id 12, and 500000 shown as
        // "500K".
        deliver(KM_SETPROPERTY, "NodeId=12");
        deliver(KM_SETPROPERTY, "InterfaceBaudrate=500000");
        QCOMPARE(newId->text(), QStringLiteral("12"));
        QCOMPARE(rate->currentText(), QStringLiteral("500K"));
    }

    void oneMegabit()
    {
        // "1M" is written as such in the question and sent as 1000000.
        child<QComboBox>("comboBoxBaud")->setCurrentText("1M");
        button("pushButtonBaud")->click();
        QVERIFY(asked.value(0).text.startsWith("Set the Baud Rate of all CAN slaves and the CAN Interface to 1M\n"));
        QCOMPARE(sentTexts(), QStringList({"KM_DRIVE_NEW_COMM_PARAMETERS:KS_REQUEST:1000000,0"}));
    }

    // The swing demo commits the sine, step by step; leaving velocity mode
    // ends it.
    void swingDemo()
    {
        // Status 2 is velocity mode. While the swing runs, the manual target slider and its Set
        // button are disabled.
        deliver(KM_STATUS, 2);
        QPushButton *swing = button("pushButtonSwing");
        swing->click();
        QVERIFY(!child<QSlider>("horizontalSliderTargetVelocity")->isEnabled());
        QVERIFY(!button("pushButtonTargetVelSet")->isEnabled());
        for (int step = 1; step <= 3; ++step) {
            // Invoked by name, each call is one step n that commits TargetVelocity =
            // int(sin(n/80*π)*1500), truncated: steps 1 to 3 give 58, 117 and 176.
            QVERIFY(QMetaObject::invokeMethod(panel.get(), "updateSwing"));
            const int expected = int(std::sin(step / 80.0 * 3.14159265) * 1500);
            QCOMPARE(sentTexts().value(step - 1),
                     QStringLiteral("KM_SETPROPERTY:KS_REQUEST:TargetVelocity=%1").arg(expected));
        }
        // The timer runs at 250 ms.
        QTRY_VERIFY_WITH_TIMEOUT(sent.size() >= 5, 10000);

        // Status 1 leaves velocity mode: the swing is unchecked, Set stays disabled, and later
        // steps send nothing.
        deliver(KM_STATUS, 1);
        QVERIFY(!swing->isChecked());
        QVERIFY(!button("pushButtonTargetVelSet")->isEnabled());
        sent.clear();
        QVERIFY(QMetaObject::invokeMethod(panel.get(), "updateSwing"));
        QVERIFY(sent.isEmpty());
    }

    // Moving the target slider commits the target each time; in position
    // mode one move follows 500 ms after the last movement.
    void targetSliderRunsTheDrive()
    {
        QSlider *slider = child<QSlider>("horizontalSliderTargetPosition");
        // With the slider held down, setSliderPosition reports moves as a drag would. No status
        // has been delivered yet, so 700 ms after the move only the target commit, with three
        // decimals, has gone out.
        slider->setSliderDown(true);
        slider->setSliderPosition(100);
        QTest::qWait(700);
        QCOMPARE(sentTexts(), QStringList({"KM_SETPROPERTY:KS_REQUEST:TargetPosition=100.000"}));

        // In position mode (status 3) each move commits its target. After the release a single go
        // request follows, and 700 ms more show that it is not repeated.
        deliver(KM_STATUS, 3);
        sent.clear();
        for (int v : {200, 300, 400})
            slider->setSliderPosition(v);
        slider->setSliderDown(false);
        QTRY_VERIFY_WITH_TIMEOUT(sentTexts().contains("KM_DRIVE_GO_TO_TARGET:KS_REQUEST:1"), 5000);
        QTest::qWait(700);
        QCOMPARE(sentTexts().count("KM_DRIVE_GO_TO_TARGET:KS_REQUEST:1"), 1);
        QCOMPARE(sentTexts().mid(0, 3), QStringList({"KM_SETPROPERTY:KS_REQUEST:TargetPosition=200.000",
                                                     "KM_SETPROPERTY:KS_REQUEST:TargetPosition=300.000",
                                                     "KM_SETPROPERTY:KS_REQUEST:TargetPosition=400.000"}));
    }

    // Esc stops the drive wherever the focus is, together with a script the
    // user started elsewhere, once per press and straight from the key (no
    // animated click), also with other Esc buttons in the window; nothing
    // while the drive is off.
    void escStopsTheDrive()
    {
        QWidget scriptPanel;
        bool scriptRuns = true;
        // The script panel reports running until its stop callback clears scriptRuns, which shows
        // the Esc stop reached it too.
        ZorStopKey::watch(&scriptPanel, [&scriptRuns] { return scriptRuns; },
                          [&scriptRuns] { scriptRuns = false; });
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *other = new QPushButton(QStringLiteral("Other"), &window);
        // A competing Esc shortcut in the same window. otherClicks staying 0 shows the panel's Esc
        // handling takes the key before it.
        other->setShortcut(Qt::Key_Escape);
        int otherClicks = 0;
        connect(other, &QPushButton::clicked, this, [&otherClicks] { ++otherClicks; });
        auto *setup = new ZorContentDriveRuxaSetup(&window);
        layout->addWidget(other);
        layout->addWidget(setup);
        QStringList stops;
        connect(setup, &ZorPanel::msgOut, this, [&stops](const ZorMessage &m) { stops << m.toString(); });
        window.show();
        // Key events and shortcuts need the window to be the active one.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // With the drive running (status 2), Esc has something to stop.
        setup->msgIn(ZorMessage(KM_STATUS, KS_INFO, 2));
        auto *field = setup->findChild<QLineEdit *>("lineEditTargetVel");
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(stops, QStringList({"KM_DRIVE_STOP:KS_REQUEST"}));
        QVERIFY(!scriptRuns);

        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        // Esc from another widget gives a second stop. The wait, longer than an animated click,
        // shows that neither a delayed extra stop nor a click of Other follows.
        QTest::keyClick(other, Qt::Key_Escape);
        QCOMPARE(stops.size(), 2);
        QTest::qWait(150);   // longer than an animated click
        QCOMPARE(otherClicks, 0);
        QCOMPARE(stops.size(), 2);

        // Status 0: the drive is off, so Esc sends nothing.
        setup->msgIn(ZorMessage(KM_STATUS, KS_INFO, 0));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(stops.size(), 2);
    }

    void tamrixHasNoHomingOrSetup()
    {
        auto *tabs = child<QTabWidget>("tabWidget");
        // Only the first line of the KM_WHOAMI answer names the type. A second identical answer
        // leaves the two tabs in place.
        deliver(KM_WHOAMI, "drive_tamrix\nsomething", KS_ANSWER);
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Test Velocity"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Test Position"));
        deliver(KM_WHOAMI, "drive_tamrix", KS_ANSWER);
        QCOMPARE(tabs->count(), 2);
    }
};

ZOR_TEST(TestContentDriveRuxaSetup)
#include "tst_contentdriveruxasetup.moc"
