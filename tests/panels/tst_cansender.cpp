/*
 * Tests the CAN sender panel on its own: each test gets a fresh project model holding one
 * "cansender" module and a panel set up on it, whose emitted messages are all collected in sent,
 * while module replies are fed back through msgIn. Results are checked as "TYPE:data" strings
 * counted from an index taken just before the step under test, so the setup requests never mix
 * into a comparison. The combo box, the editor and the player actions are read back after each
 * message. One data-driven pair also checks the validator that guards the "NN: " prefix of
 * sequence labels.
 */
#include "programlabelvalidator.h"
#include "testdommodel.h"
#include "zorcontentcansender.h"
#include "zortempsettings.h"
#include "zortest.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>

namespace {

// Renders a message as type name, colon and data text, e.g. a request for sequence 0 becomes
// "KM_GETPROPERTY:SendSequence0" and an int payload 2 becomes "KM_PLAYERCMD_PLAY:2"; data with no
// text leaves a trailing colon, as in "KM_INFOTEXT:".
QString describe(const ZorMessage &m)
{
    return ZorMessage::msgTypeName(m.msgType()) + QLatin1Char(':') + m.data().toString();
}

} // namespace

class TestCanSender : public QObject
{
    Q_OBJECT

    ZorContentCanSender *panel = nullptr;
    TestDomModel *project = nullptr;
    // Every message the panel emitted since init, in emission order.
    QList<ZorMessage> sent;
    // Temporary settings created once in initTestCase and kept for the whole run.
    std::unique_ptr<ZorTest::TempSettings> settings;

    QAction *action(const char *name) const { return panel->findChild<QAction *>(name); }
    QComboBox *box() const { return panel->findChild<QComboBox *>("comboBoxSeq"); }
    QPlainTextEdit *editor() const { return panel->findChild<QPlainTextEdit *>("plainTextEditSeq"); }
    // Callers take sent.size() before an action and pass it here, so the list holds only what that
    // action emitted.
    QStringList sentSince(int from) const
    {
        QStringList texts;
        for (int i = from; i < sent.size(); ++i)
            texts << describe(sent.at(i));
        return texts;
    }
    // Plays the module's side; the state defaults to KS_ANSWER, and tests pass KS_INFO or
    // KS_REQUEST to check that the panel treats those kinds differently.
    void answer(int type, const QVariant &data, int state = KS_ANSWER)
    {
        panel->msgIn(ZorMessage(type, state, data));
    }

private slots:
    void initTestCase()
    {
        settings = std::make_unique<ZorTest::TempSettings>();
        ZorMessage::registerMetaType();
    }

    // The connection to msgOut is made before setupZorPanel, so the requests the setup itself
    // sends are captured too; connecting afterwards would lose them.
    void init()
    {
        sent.clear();
        project = new TestDomModel;
        project->addModule("cansender", "Sender");
        panel = new ZorContentCanSender;
        connect(panel, &ZorPanel::msgOut, this, [this](const ZorMessage &m) { sent << m; });
        QVERIFY(panel->setupZorPanel(project->moduleIndex("Sender"), project));
    }
    void cleanup()
    {
        // closingStoresPendingText deletes the panel itself and puts a fresh one in its place, so
        // this delete always has an object to remove.
        delete panel;
        delete project;
    }

    // Setup asks for info text, status and all ten names, but only for the text of sequence 0, the
    // one selected at start.
    void setupListsTenSequencesAndAsks()
    {
        QStringList items;
        for (int i = 0; i < box()->count(); ++i)
            items << box()->itemText(i);
        QCOMPARE(items, QStringList({"01", "02", "03", "04", "05", "06", "07", "08", "09", "10"}));
        QStringList expected = {"KM_INFOTEXT:", "KM_STATUS:"};
        for (int i = 0; i < 10; ++i)
            expected << QStringLiteral("KM_GETPROPERTY:SendSeqName%1").arg(i);
        expected << "KM_GETPROPERTY:SendSequence0";
        QCOMPARE(sentSince(0), expected);
        for (const ZorMessage &m : qAsConst(sent)) {
            QCOMPARE(m.msgState(), int(KS_REQUEST));
            QCOMPARE(m.origin(), QStringLiteral("GUI"));
        }

        // Stopped: Play enabled, the player buttons off.
        QVERIFY(action("actionPlay")->isEnabled());
        QVERIFY(!action("actionPlay")->isChecked());
        QVERIFY(action("actionStop")->isChecked());
        for (const char *name : {"actionStop", "actionPause", "actionSkip", "actionBack"})
            QVERIFY2(!action(name)->isEnabled(), name);
    }

    void answersFillNamesAndText()
    {
        answer(KM_GETPROPERTY, "SendSeqName0=My Sequence 1");
        // Only the first '=' splits key from value, so the name keeps its own '=' as "Read=1000h".
        answer(KM_GETPROPERTY, "SendSeqName9=Read=1000h");
        // An info-state name is not taken, so entry 4 keeps its bare number "04".
        answer(KM_GETPROPERTY, "SendSeqName3=ignored", KS_INFO);
        QCOMPARE(box()->itemText(0), QStringLiteral("01: My Sequence 1"));
        QCOMPARE(box()->itemText(9), QStringLiteral("10: Read=1000h"));
        QCOMPARE(box()->itemText(3), QStringLiteral("04"));
        QCOMPARE(box()->currentText(), QStringLiteral("01: My Sequence 1"));
        const int before = sent.size();

        // Before this the panel has sent its setup requests; the count taken above proves that
        // showing the text adds nothing.
        answer(KM_GETPROPERTY, "SendSequence0=send 601h,8,40 00 10 00 00 00 00 00\nwait 581h,8,*");
        QCOMPARE(editor()->toPlainText(),
                 QStringLiteral("send 601h,8,40 00 10 00 00 00 00 00\nwait 581h,8,*"));
        QVERIFY(!panel->isModified());
        QCOMPARE(sent.size(), before); // showing a text sends nothing
    }

    // A late answer for the sequence chosen before never replaces the text
    // of the one being edited; nor does the answer for the chosen one replace
    // a text the user put in before it came: that text is what is stored.
    void lateAnswerForAnotherSequenceIsIgnored()
    {
        // Selecting entry 4 asks for SendSequence4; the answer for 0 and the one for 41 both
        // differ from that key, and 41 shows that a key merely starting with the wanted one is not
        // enough.
        box()->setCurrentIndex(4);
        editor()->setPlainText("delay 10");
        answer(KM_GETPROPERTY, "SendSequence0=old text of sequence 1");
        answer(KM_GETPROPERTY, "SendSequence41=not this one either");
        QCOMPARE(editor()->toPlainText(), QStringLiteral("delay 10"));
        QVERIFY(panel->isModified());
        answer(KM_GETPROPERTY, "SendSequence4=stored text");
        QCOMPARE(editor()->toPlainText(), QStringLiteral("delay 10"));
        QVERIFY(panel->isModified());
        const int before = sent.size();
        // Committing stores the edited text, after which the next answer for sequence 4 is shown
        // again and clears the modified flag.
        panel->commitPanelSettings();
        QCOMPARE(sentSince(before), QStringList({"KM_SETPROPERTY:SendSequence4=delay 10"}));
        answer(KM_GETPROPERTY, "SendSequence4=stored text");
        QCOMPARE(editor()->toPlainText(), QStringLiteral("stored text"));
        QVERIFY(!panel->isModified());
    }

    // What the user types into the text and the name stays when the module
    // answers another's question for them meanwhile (with what it held
    // before), and the text is what is stored back; after that the module's
    // values show again.
    void typingOutlivesArrivingAnswers()
    {
        answer(KM_GETPROPERTY, "SendSeqName0=My Sequence 1");
        answer(KM_GETPROPERTY, "SendSequence0=delay 1");
        editor()->setFocus();
        editor()->moveCursor(QTextCursor::End);
        QTest::keyClick(editor(), Qt::Key_Return);
        QTest::keyClicks(editor(), "delay 2");
        QLineEdit *name = box()->lineEdit();
        name->setFocus();
        name->end(false);
        QTest::keyClicks(name, " fast");

        // These answers repeat the values held before the typing, as if asked for by someone else,
        // and must not overwrite the user's edits.
        answer(KM_GETPROPERTY, "SendSequence0=delay 1");
        answer(KM_GETPROPERTY, "SendSeqName0=My Sequence 1");
        QCOMPARE(editor()->toPlainText(), QStringLiteral("delay 1\ndelay 2"));
        QCOMPARE(box()->currentText(), QStringLiteral("01: My Sequence 1 fast"));
        // The name edit went out at once while typing, so the last message is the new name, not a
        // reply to the answers above.
        QCOMPARE(describe(sent.last()), QStringLiteral("KM_SETPROPERTY:SendSeqName0=My Sequence 1 fast"));

        const int before = sent.size();
        panel->commitPanelSettings();
        QCOMPARE(sentSince(before), QStringList({"KM_SETPROPERTY:SendSequence0=delay 1\ndelay 2"}));
        answer(KM_GETPROPERTY, "SendSequence0=delay 3");
        answer(KM_GETPROPERTY, "SendSeqName0=Renamed");
        QCOMPARE(editor()->toPlainText(), QStringLiteral("delay 3"));
        QCOMPARE(box()->currentText(), QStringLiteral("01: Renamed"));
    }

    void switchingCommitsBeforeAsking()
    {
        // Switching away from a modified sequence stores it before asking for the next one; the
        // SET must come before the GET in the sent list.
        box()->setCurrentIndex(1);
        answer(KM_GETPROPERTY, "SendSequence1=old");
        editor()->setPlainText("send 181h,1,01\ndelay 100");
        QVERIFY(panel->isModified());
        const int before = sent.size();
        box()->setCurrentIndex(4);
        QCOMPARE(sentSince(before), QStringList({"KM_SETPROPERTY:SendSequence1=send 181h,1,01\ndelay 100",
                                                 "KM_GETPROPERTY:SendSequence4"}));
        QVERIFY(!panel->isModified());
        QCOMPARE(panel->currentSequence(), 4);

        // Unchanged text is not stored again.
        const int after = sent.size();
        // Sequence 4 was never edited, so leaving it sends only the request for sequence 2.
        box()->setCurrentIndex(2);
        QCOMPARE(sentSince(after), QStringList({"KM_GETPROPERTY:SendSequence2"}));
    }

    void closingStoresPendingText()
    {
        box()->setCurrentIndex(6);
        editor()->setPlainText("delay 5");
        const int before = sent.size();
        // Destroying the panel is what emits the store of the unsaved text.
        delete panel;
        panel = nullptr;
        QCOMPARE(sentSince(before), QStringList({"KM_SETPROPERTY:SendSequence6=delay 5"}));
        panel = new ZorContentCanSender; // for cleanup
    }

    void renamingSendsTheNameAfterItsPrefix()
    {
        answer(KM_GETPROPERTY, "SendSeqName0=My Sequence 1");
        const int before = sent.size();
        QLineEdit *edit = box()->lineEdit();
        edit->setFocus();
        edit->end(false);
        QTest::keyClicks(edit, " fast");
        QCOMPARE(box()->itemText(0), QStringLiteral("01: My Sequence 1 fast"));
        const QStringList names = sentSince(before);
        QCOMPARE(names.last(), QStringLiteral("KM_SETPROPERTY:SendSeqName0=My Sequence 1 fast"));
        // " fast" is five characters, one SETPROPERTY each.
        QCOMPARE(names.size(), 5); // one per typed character

        // The prefix cannot be typed away.
        edit->home(false);
        QTest::keyClick(edit, Qt::Key_Delete);
        QCOMPARE(box()->itemText(0), QStringLiteral("01: My Sequence 1 fast"));
    }

    void validatorKeepsThePrefix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("state");
        // The prefix is two digits, a colon and a blank; the name after it may be empty.
        QTest::newRow("name") << "01: Name" << int(QValidator::Acceptable);
        QTest::newRow("prefix only") << "10: " << int(QValidator::Acceptable);
        QTest::newRow("too short") << "01:" << int(QValidator::Invalid);
        QTest::newRow("empty") << "" << int(QValidator::Invalid);
        QTest::newRow("digit removed") << "0: Name" << int(QValidator::Invalid);
        QTest::newRow("blank removed") << "01:Name" << int(QValidator::Invalid);
    }
    void validatorKeepsThePrefix()
    {
        QFETCH(QString, text);
        QFETCH(int, state);
        ProgramLabelValidator validator;
        // validate takes the cursor position by reference; its value does not matter for these
        // rows.
        int pos = 0;
        QCOMPARE(int(validator.validate(text, pos)), state);
    }

    void playCommitsOpensAndPlays()
    {
        box()->setCurrentIndex(2);
        editor()->setPlainText("send 601h,8,40 00 10 00 00 00 00 00");
        const int before = sent.size();
        action("actionPlay")->trigger();
        // Play stores the current text, opens the connection, then plays sequence 2, in that
        // order.
        QCOMPARE(sentSince(before),
                 QStringList({"KM_SETPROPERTY:SendSequence2=send 601h,8,40 00 10 00 00 00 00 00",
                              "KM_COMM_OPEN:", "KM_PLAYERCMD_PLAY:2"}));
        // The play index is sent as an int, not as the text "2".
        QCOMPARE(sent.last().data().type(), QVariant::Int);
        // Playing at once: selector and editor locked, player buttons on.
        QVERIFY(!action("actionPlay")->isEnabled());
        QVERIFY(!box()->isEnabled());
        QVERIFY(!editor()->isEnabled());
        for (const char *name : {"actionStop", "actionPause", "actionSkip", "actionBack"})
            QVERIFY2(action(name)->isEnabled(), name);

        const int playing = sent.size();
        // Pause toggles, so two triggers send 1 and then 0.
        action("actionPause")->trigger();
        action("actionPause")->trigger();
        action("actionSkip")->trigger();
        action("actionBack")->trigger();
        action("actionStop")->trigger();
        QCOMPARE(sentSince(playing),
                 QStringList({"KM_PLAYERCMD_PAUSE:1", "KM_PLAYERCMD_PAUSE:0", "KM_PLAYERCMD_SKIP:",
                              "KM_PLAYERCMD_BACK:", "KM_PLAYERCMD_STOP:"}));
    }

    void keysPlayAndStop()
    {
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        editor()->setFocus();
        editor()->setPlainText("delay 10");
        const int before = sent.size();
        // F5 pressed in the editor acts as Play and goes through the same commit, open and play
        // steps.
        QTest::keyClick(editor(), Qt::Key_F5);
        QCOMPARE(sentSince(before), QStringList({"KM_SETPROPERTY:SendSequence0=delay 10",
                                                 "KM_COMM_OPEN:", "KM_PLAYERCMD_PLAY:0"}));
        QVERIFY(action("actionPlay")->isChecked());
        // F5 while playing starts nothing new.
        QTest::keyClick(panel, Qt::Key_F5);
        // Still exactly the three messages from the first F5.
        QCOMPARE(sent.size(), before + 3);
        QTest::keyClick(panel, Qt::Key_Escape);
        QCOMPARE(sentSince(before + 3), QStringList({"KM_PLAYERCMD_STOP:"}));
    }

    void moduleStatusMovesTheButtons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("paused");
        // Row names give the meaning of each status value; 2000 stands for an error report.
        QTest::newRow("closed") << 0 << false << false;
        QTest::newRow("open") << 1 << false << false;
        QTest::newRow("playing") << 2 << true << false;
        QTest::newRow("paused") << 3 << true << true;
        QTest::newRow("error") << 2000 << false << false;
    }
    void moduleStatusMovesTheButtons()
    {
        QFETCH(int, status);
        QFETCH(bool, playing);
        QFETCH(bool, paused);
        // Each row starts from paused, so moving to any other status must also clear the checked
        // Pause action.
        answer(KM_STATUS, 3, KS_INFO); // from paused...
        answer(KM_STATUS, status, KS_INFO);
        QCOMPARE(action("actionPlay")->isChecked(), playing);
        QCOMPARE(action("actionStop")->isChecked(), !playing);
        QCOMPARE(action("actionPause")->isChecked(), paused);
        QCOMPARE(editor()->isEnabled(), !playing);
        // A request is no report.
        answer(KM_STATUS, playing ? 0 : 2, KS_REQUEST);
        QCOMPARE(action("actionPlay")->isChecked(), playing);
    }

    void playerLineIsHighlighted()
    {
        // Block numbers count from 0 and block 1 is the empty line, so status 2 selects the wait
        // line.
        answer(KM_GETPROPERTY, "SendSequence0=send 181h,1,01\n\nwait 581h,8,*,100\ndelay 10");
        answer(KM_PLAYER_STATUS, 2, KS_INFO);
        QCOMPARE(editor()->textCursor().selectedText(), QStringLiteral("wait 581h,8,*,100"));
        // -1 leaves the last highlighted line selected.
        answer(KM_PLAYER_STATUS, -1, KS_INFO);
        QCOMPARE(editor()->textCursor().selectedText(), QStringLiteral("wait 581h,8,*,100"));
        answer(KM_PLAYER_STATUS, 1, KS_INFO);
        QCOMPARE(editor()->textCursor().blockNumber(), 1);
        // Moving the highlight never marks the text as modified.
        QVERIFY(!panel->isModified());
    }

    void playAnswerSelectsThePlayedSequence()
    {
        const int before = sent.size();
        // The number before the comma picks the sequence; selecting entry 3 asks for its text
        // once.
        answer(KM_PLAYERCMD_PLAY, "3,count=5");
        QCOMPARE(box()->currentIndex(), 3);
        QCOMPARE(sentSince(before), QStringList({"KM_GETPROPERTY:SendSequence3"}));
        // Repeating 3 finds it already selected and sends nothing; "x" is no number and 11 lies
        // beyond the ten entries, so neither changes the selection.
        answer(KM_PLAYERCMD_PLAY, 3);
        answer(KM_PLAYERCMD_PLAY, "x");
        answer(KM_PLAYERCMD_PLAY, 11);
        QCOMPARE(box()->currentIndex(), 3);
        QCOMPARE(sent.size(), before + 1);
    }
};

ZOR_TEST(TestCanSender)
#include "tst_cansender.moc"
