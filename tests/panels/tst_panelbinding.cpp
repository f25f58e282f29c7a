/*
 * Tests how a panel binds widgets to named module properties. Each register call sends a
 * KM_GETPROPERTY request for its name. Replies and notices passed to msgIn update every widget
 * bound to that name before processIn sees the message. User edits send KM_SETPROPERTY requests
 * with the origin "GUI". RecordingPanel keeps what was sent and received, so each test function
 * drives msgIn and widget actions and then checks those lists.
 */
#include "recordingpanel.h"
#include "zortest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

class TestPanelBinding : public QObject
{
    Q_OBJECT

    static ZorMessage answer(const QString &data, int state = KS_ANSWER)
    {
        // A module reply to a property query, state KS_ANSWER unless a test passes KS_FAIL, as the
        // failure cases do.
        return ZorMessage(KM_GETPROPERTY, state, data);
    }
    // Only KM_SETPROPERTY requests from "GUI" count, in the order they were sent, so the queries
    // sent at registration never show up in the expected lists.
    QStringList sentProperties() const
    {
        QStringList result;
        for (const ZorMessage &m : panel->sentOfType(KM_SETPROPERTY)) {
            if (m.msgState() == KS_REQUEST && m.origin() == QLatin1String("GUI"))
                result << m.data().toString();
        }
        return result;
    }

private slots:
    // Each test function gets a fresh panel, so every sent list starts empty.
    void init() { panel = new RecordingPanel; }
    void cleanup() { delete panel; }

    void bindingAsksForTheCurrentValue()
    {
        QLineEdit edit;
        QLabel label;
        panel->registerLineEdit("Speed", &edit, 2);
        panel->registerLabel("Speed", &label, 2);
        const QList<ZorMessage> asked = panel->sentOfType(KM_GETPROPERTY);
        // One query per registration, even for the same name: two widgets on "Speed" give two
        // requests.
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(0).msgState(), int(KS_REQUEST));
        QCOMPARE(asked.at(0).data().toString(), QStringLiteral("Speed"));
        QCOMPARE(asked.at(0).origin(), QStringLiteral("GUI"));
    }

    // Answers update the widgets before processIn sees the message; a
    // failure answer and a change notice are applied alike.
    void answersReachWidgetsBeforeProcessIn_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("state");
        QTest::newRow("answer") << int(KM_GETPROPERTY) << int(KS_ANSWER);
        QTest::newRow("notice") << int(KM_SETPROPERTY) << int(KS_INFO);
        QTest::newRow("failure") << int(KM_SETPROPERTY) << int(KS_FAIL);
    }
    void answersReachWidgetsBeforeProcessIn()
    {
        QFETCH(int, type);
        QFETCH(int, state);
        QLineEdit edit;
        QLabel label;
        panel->registerLineEdit("Speed", &edit, 2);
        panel->registerLabel("Speed", &label, 2);
        // The panel records the watched label's text when processIn runs; seeing "3.14" in
        // watchedTexts proves the widget was updated first.
        panel->watched = &label;
        panel->msgIn(ZorMessage(type, state, QStringLiteral("Speed=3.14159")));
        // Two decimals turn 3.14159 into "3.14", both on the widgets and as the stored last value.
        QCOMPARE(label.text(), QStringLiteral("3.14"));
        QCOMPARE(edit.text(), QStringLiteral("3.14"));
        QCOMPARE(panel->lastPropertyValue("Speed"), QStringLiteral("3.14"));
        QCOMPARE(panel->received.size(), 1);
        QCOMPARE(panel->watchedTexts.value(0), QStringLiteral("3.14"));
        // Showing the value sends nothing back.
        QVERIFY(sentProperties().isEmpty());
    }

    void valuesWithoutEqualsSignAndNonNumbers()
    {
        QLabel speed, error;
        panel->registerLabel("Speed", &speed, 1);
        panel->registerLabel("no such property", &error);
        panel->msgIn(answer("Speed=fast"));
        // A value that is not a number shows as zero, in the registered one decimal: "0.0".
        QCOMPARE(speed.text(), QStringLiteral("0.0"));
        // The failure's data has no '=', so it matches the label registered under the whole text;
        // that label stays empty and "Speed" is untouched.
        panel->msgIn(answer("no such property", KS_FAIL));
        QCOMPARE(error.text(), QString());
        QCOMPARE(speed.text(), QStringLiteral("0.0"));
        panel->msgIn(answer("Mode=a=b"));
        // Only the first '=' splits name from value, so "Mode=a=b" stores "a=b".
        QCOMPARE(panel->lastPropertyValue("Mode"), QStringLiteral("a=b"));
    }

    void sliders_data()
    {
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QList<int>>("moves");
        QTest::addColumn<QStringList>("sends");
        QTest::newRow("three decimals") << 3 << QList<int>{6} << QStringList{"Speed=6.000"};
        QTest::newRow("whole numbers") << 0 << QList<int>{6} << QStringList{"Speed=6"};
        // Back at the last reported value: nothing to send.
        QTest::newRow("back to the last value") << 0 << QList<int>{6, 5}
                                                << QStringList{"Speed=6"};
    }
    void sliders()
    {
        QFETCH(int, decimals);
        QFETCH(QList<int>, moves);
        QFETCH(QStringList, sends);
        QSlider slider(Qt::Horizontal);
        slider.setRange(-100, 100);
        panel->registerSlider("Speed", &slider, decimals);
        // The reply sets the slider to 5, and 5 becomes the last reported value that later moves
        // are compared with.
        panel->msgIn(answer("Speed=5"));
        QCOMPARE(slider.value(), 5);
        slider.setSliderDown(true);
        // Every position change while the slider is down is sent, except one equal to the last
        // reported value: moves 6 then 5 send only "Speed=6".
        for (int position : moves)
            slider.setSliderPosition(position);
        slider.setSliderDown(false);
        QCOMPARE(sentProperties(), sends);
    }

    void sliderReceivesValuesCutTowardZero()
    {
        QSlider slider(Qt::Horizontal);
        slider.setRange(-100, 100);
        panel->registerSlider("Pos", &slider);
        panel->msgIn(answer("Pos=7.9"));
        // Fractions are cut toward zero: 7.9 gives 7 and -7.9 gives -7, where rounding down would
        // give -8.
        QCOMPARE(slider.value(), 7);
        panel->msgIn(answer("Pos=-7.9"));
        QCOMPARE(slider.value(), -7);
    }

    // A line edit still showing the last value does not decide; the slider
    // bound to the same name does.
    void lineEditAndSliderOnOneName()
    {
        QLineEdit edit;
        QSlider slider(Qt::Horizontal);
        slider.setRange(0, 100);
        // Zero decimals and no sending on Enter; the edit only shows the value here.
        panel->registerLineEdit("Gain", &edit, 0, false);
        panel->registerSlider("Gain", &slider);
        panel->msgIn(answer("Gain=10"));
        QCOMPARE(edit.text(), QStringLiteral("10"));
        QCOMPARE(slider.value(), 10);
        slider.setSliderDown(true);
        slider.setSliderPosition(42);
        slider.setSliderDown(false);
        QCOMPARE(sentProperties(), QStringList({"Gain=42"}));
        // Not confirmed by the module: the next edit is sent again.
        slider.setSliderDown(true);
        slider.setSliderPosition(43);
        // A sent value is not a reported one, so after 42 the last reported value is still 10 and
        // 43 is sent as well.
        QCOMPARE(sentProperties(), QStringList({"Gain=42", "Gain=43"}));
    }

    // A value that arrives while the user types (a late answer, the
    // module's own change) leaves the typed text alone, in a field that
    // sends on Enter and in one the panel hands over on save; once sent,
    // the module's values show again.
    void typedTextOutlivesArrivingValues_data()
    {
        QTest::addColumn<bool>("notify");
        QTest::newRow("sent on Enter") << true;
        QTest::newRow("handed over on save") << false;
    }
    void typedTextOutlivesArrivingValues()
    {
        QFETCH(bool, notify);
        QWidget window;
        auto *edit = new QLineEdit(&window);
        panel->registerLineEdit("Label", edit, 0, notify);
        // The window is shown and the edit focused so the key clicks reach it; typing sets
        // isModified, which marks the text as the user's.
        window.show();
        edit->setFocus();
        QTest::keyClicks(edit, "Drive3");
        panel->msgIn(answer("Label=Drive2"));
        QCOMPARE(edit->text(), QStringLiteral("Drive3"));
        QVERIFY(edit->isModified());
        // A field handed over on save sends nothing on Enter, so the rest of the check applies
        // only to the notifying field.
        if (!notify)
            return;
        // Enter ends the edit and sends it; the later "Drive4" then replaces the text.
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(sentProperties(), QStringList({"Label=Drive3"}));
        panel->msgIn(answer("Label=Drive4"));
        QCOMPARE(edit->text(), QStringLiteral("Drive4"));
    }

    // The same for an editable combo box: the typed text is kept (no item
    // is chosen for the value that came), Enter sends it, and then the
    // module's values show again.
    void typedComboTextOutlivesArrivingValues()
    {
        QWidget window;
        auto *box = new QComboBox(&window);
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::InsertAtBottom);
        box->addItems({"COM1", "COM2"});
        panel->registerComboBox("Port", box);
        window.show();
        box->lineEdit()->setFocus();
        // Ctrl+A selects the current text, so the typed characters replace it.
        QTest::keyClick(box->lineEdit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box->lineEdit(), "CO");
        // (The box completes it from its items as the user types.)
        const QString typed = box->currentText();
        panel->msgIn(answer("Port=COM2"));
        QCOMPARE(box->currentText(), typed);
        // The stored value follows the module even while the box keeps the typed text.
        QCOMPARE(panel->lastPropertyValue("Port"), QStringLiteral("COM2"));
        QTest::keyClicks(box->lineEdit(), "M9");
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        // The keys typed after the completion replace its selected tail, which gives "COM9".
        QCOMPARE(sentProperties(), QStringList({"Port=COM9"}));
        panel->msgIn(answer("Port=COM2"));
        QCOMPARE(box->currentText(), QStringLiteral("COM2"));
    }

    void lineEditSendsFormattedWhenDecimalsSet()
    {
        QLineEdit edit;
        panel->registerLineEdit("Speed", &edit, 2);
        panel->msgIn(answer("Speed=1"));
        edit.setText(QStringLiteral("2.71828"));
        emit edit.editingFinished();
        // The sent value is formatted to two decimals (2.71828 gives 2.72), while the edit keeps
        // what was typed.
        QCOMPARE(sentProperties(), QStringList({"Speed=2.72"}));
        QCOMPARE(edit.text(), QStringLiteral("2.71828"));
    }

    void editableComboAppendsAndSelectsWithoutSending()
    {
        QComboBox box;
        box.setEditable(true);
        box.setInsertPolicy(QComboBox::InsertAtBottom);
        box.addItems({"COM1", "COM2"});
        panel->registerComboBox("Port", &box);
        QSignalSpy changed(&box, SIGNAL(currentIndexChanged(int)));
        panel->msgIn(answer("Port=COM7"));
        QCOMPARE(box.count(), 3);
        QCOMPARE(box.itemText(2), QStringLiteral("COM7"));
        QCOMPARE(box.currentText(), QStringLiteral("COM7"));
        // Appending at the bottom leaves the current index alone; only the selection of the new
        // item changes it, hence one signal.
        QCOMPARE(changed.count(), 1); // the selection, not the insertion
        QVERIFY(sentProperties().isEmpty());

        box.setCurrentIndex(0);
        // A change made by the user, unlike one made from a reply, is sent.
        QCOMPARE(sentProperties(), QStringList({"Port=COM1"}));
    }

    void fixedComboSelectsByContainedText()
    {
        QComboBox box;
        box.addItems({"125 kBit/s", "500 kBit/s", "1 MBit/s"});
        box.setCurrentIndex(0);
        panel->registerComboBox("Baudrate", &box);
        // The box matches by contained text, ignoring case: "500 KBIT" selects "500 kBit/s".
        // Nothing is added, since the box is not editable.
        panel->msgIn(answer("Baudrate=500 KBIT"));
        QCOMPARE(box.currentIndex(), 1);
        QCOMPARE(box.count(), 3);
        panel->msgIn(answer("Baudrate=nowhere"));
        // A value no item contains leaves the selection at index 1.
        QCOMPARE(box.currentIndex(), 1);
    }

    void checkBoxShowsAndSendsAFlag()
    {
        QCheckBox box;
        panel->registerCheckBox("AutoStart", &box);
        // Both "true" and "0" are read as flags, but a click sends "1", not "true".
        panel->msgIn(answer("AutoStart=true"));
        QVERIFY(box.isChecked());
        QVERIFY(sentProperties().isEmpty());
        panel->msgIn(answer("AutoStart=0"));
        QVERIFY(!box.isChecked());
        box.click();
        QCOMPARE(sentProperties(), QStringList({"AutoStart=1"}));
    }

    void destroyedWidgetsAreSkipped()
    {
        auto *edit = new QLineEdit;
        QLabel label;
        panel->registerLineEdit("Speed", edit);
        panel->registerLabel("Speed", &label);
        // The deleted edit is skipped, and the label bound to the same name still gets "4".
        delete edit;
        panel->msgIn(answer("Speed=4"));
        QCOMPARE(label.text(), QStringLiteral("4"));
    }

private:
    RecordingPanel *panel = nullptr;
};

ZOR_TEST(TestPanelBinding)
#include "tst_panelbinding.moc"
