// The drive status panel: status colours, the info-text history, the actual
// values with their sliders and the slider ranges from the drive's limit
// properties.
#include "testdommodel.h"
#include "zorcontentdriveruxa.h"
#include "zortest.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTest>

#include <memory>

class TestContentDriveRuxa : public QObject
{
    Q_OBJECT

    std::unique_ptr<ZorContentDriveRuxa> panel;

    // Looks up a named child widget of the panel and stops the whole run with qFatal when it is
    // missing, so a renamed widget fails loudly instead of being dereferenced as null.
    template<class T>
    T *child(const char *name) const
    {
        T *widget = panel->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }
    // Each call looks the widget up again through child(), so these stay valid after init()
    // rebuilds the panel.
    QLineEdit *statusLine() const { return child<QLineEdit>("lineEditDriveStatus"); }
    QPlainTextEdit *history() const { return child<QPlainTextEdit>("plainTextStatus"); }
    QSlider *positionSlider() const { return child<QSlider>("horizontalSliderActualPosition"); }
    QSlider *velocitySlider() const { return child<QSlider>("horizontalSliderActualVelocity"); }

    // Feeds one message into the panel as the module would send it. The state defaults to KS_INFO,
    // so callers pass KS_ANSWER or KS_REQUEST only where the row depends on it.
    void deliver(int type, const QVariant &data, int state = KS_INFO)
    {
        panel->msgIn(ZorMessage(type, state, data));
    }

private slots:
    // Qt Test runs init() before every slot and every data row, so each row starts from a new,
    // idle panel with no earlier history or limits.
    void init()
    {
        ZorMessage::registerMetaType();
        panel.reset(new ZorContentDriveRuxa);
    }

    void cleanup() { panel.reset(); }

    // The rows sit at the edges of each status band: 1 and 999 share one style, 1000 and 1999
    // another, and 2000 a third. Status 0 gets only the text colour. The actual-values group is
    // enabled only from 1 to 1999.
    void statusColours_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("style");
        QTest::addColumn<bool>("actualValues");
        const QString green = "background-color: #5EBE37; color:black";
        const QString yellow = "background-color: #FEE600; color:black";
        const QString red = "background-color: #FF6052; color:black";
        QTest::newRow("idle") << 0 << "color:black" << false;
        QTest::newRow("operating") << 1 << green << true;
        QTest::newRow("999") << 999 << green << true;
        QTest::newRow("warning") << 1000 << yellow << true;
        QTest::newRow("1999") << 1999 << yellow << true;
        QTest::newRow("error") << 2000 << red << false;
    }

    // Trace: status 3, then velocity -1234, then the row's status. For 0 the label falls back to
    // "#####" and the slider to 0. Every other status keeps "-1234", including 2000, where the
    // group is disabled but the values stay.
    void statusColours()
    {
        QFETCH(int, status);
        // From another status, so that each row changes something.
        deliver(KM_STATUS, 3);
        deliver(KM_GET_ACTUAL_VELOCITY, -1234);
        // The row's status comes as KS_ANSWER after a KS_INFO one, so both states are expected to
        // restyle the status line.
        deliver(KM_STATUS, status, KS_ANSWER);
        QTEST(statusLine()->styleSheet(), "style");
        QTEST(child<QGroupBox>("groupBoxActual")->isEnabled(), "actualValues");
        // A stopped drive's last values are no longer its own: cleared; a
        // failed one's stay, greyed.
        QCOMPARE(child<QLabel>("labelActualVelocityValue")->text(),
                 status ? QStringLiteral("-1234") : QStringLiteral("#####"));
        QCOMPARE(velocitySlider()->value(), status ? -1234 : 0);
        // Only the status line takes a colour: the node id field keeps its plain style in every
        // row.
        QCOMPARE(child<QLineEdit>("lineEditNodeId")->styleSheet(), QStringLiteral("color:black"));
    }

    // Before any message the panel shows placeholders, and the sliders use their own default
    // ranges (-2048 and 2000 here) until limit properties arrive.
    void newPanelShowsIdle()
    {
        QCOMPARE(statusLine()->styleSheet(), QStringLiteral("color:black"));
        QVERIFY(!child<QGroupBox>("groupBoxActual")->isEnabled());
        QCOMPARE(child<QLabel>("labelActualPositionValue")->text(), QStringLiteral("###.###"));
        QCOMPARE(child<QLabel>("labelActualVelocityValue")->text(), QStringLiteral("#####"));
        QCOMPARE(positionSlider()->minimum(), -2048);
        QCOMPARE(velocitySlider()->maximum(), 2000);
        QVERIFY(!positionSlider()->isEnabled());
        QVERIFY(history()->isReadOnly());
    }

    // Only KS_INFO and KS_ANSWER texts reach the status line. A text holding "Emergency" with a
    // capital E, anywhere in it, is dropped, as is the empty one. The lowercase "emergency stop
    // pressed" is shown.
    void infoTexts()
    {
        deliver(KM_INFOTEXT, "Operating");
        QCOMPARE(statusLine()->text(), QStringLiteral("Operating"));
        // Emergencies are other panels' business; empty texts say nothing.
        for (const char *text : {"Emergency (8130h,11h,00 00 00 00 00)", "", "x Emergency"})
            deliver(KM_INFOTEXT, text);
        deliver(KM_INFOTEXT, "Velocity Mode", KS_REQUEST);   // not a report
        QCOMPARE(statusLine()->text(), QStringLiteral("Operating"));
        deliver(KM_INFOTEXT, "emergency stop pressed", KS_ANSWER);
        QCOMPARE(statusLine()->text(), QStringLiteral("emergency stop pressed"));
        // The history holds exactly the two accepted texts. The size check needs some prefix
        // before the text, whose format is not compared.
        const QStringList lines = history()->toPlainText().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).endsWith(" Operating") && lines.at(0).size() > 10, qPrintable(lines.at(0)));
        QVERIFY(lines.at(1).endsWith(" emergency stop pressed"));
        // A long text is shown from its start, and whole as the tip.
        const QString owed = QStringLiteral("State unknown: the bus is closed (CAN1); the stop goes out once it is open");
        deliver(KM_INFOTEXT, owed);
        // Cursor position 0 keeps the start of a text wider than the field visible, while the
        // tooltip carries all of it.
        QCOMPARE(statusLine()->cursorPosition(), 0);
        QCOMPARE(statusLine()->toolTip(), owed);
    }

    // 1001 texts go in and the history keeps 1000: "text 1" is dropped from the top, so the first
    // block ends in "text 2" and the last in "text 1001".
    void historyKeepsTheLast1000Lines()
    {
        for (int i = 1; i <= 1001; ++i)
            deliver(KM_INFOTEXT, QStringLiteral("text %1").arg(i));
        QCOMPARE(history()->blockCount(), 1000);
        QVERIFY(history()->document()->firstBlock().text().endsWith(" text 2"));
        QVERIFY(history()->document()->lastBlock().text().endsWith(" text 1001"));
    }

    // The label always shows three decimals, whether the QVariant holds a double or a float. The
    // slider gets the integer part, truncated toward zero (2.5 -> 2, -0.7 -> 0), then clamped to
    // the default range (99999.25 -> 2048, -1e12 -> -2048).
    void actualValues_data()
    {
        QTest::addColumn<QVariant>("position");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("slider");
        QTest::newRow("fraction") << QVariant(1000.5) << "1000.500" << 1000;
        QTest::newRow("float") << QVariant(float(2.5)) << "2.500" << 2;
        QTest::newRow("toward zero") << QVariant(-0.7) << "-0.700" << 0;
        QTest::newRow("beyond the range") << QVariant(99999.25) << "99999.250" << 2048;
        QTest::newRow("far beyond") << QVariant(-1e12) << "-1000000000000.000" << -2048;
    }

    // Velocity is an integer and is shown without decimals. The slider takes it unchanged because
    // -1234 lies within the default range.
    void actualValues()
    {
        QFETCH(QVariant, position);
        deliver(KM_GET_ACTUAL_POSITION, position);
        QTEST(child<QLabel>("labelActualPositionValue")->text(), "shown");
        QTEST(positionSlider()->value(), "slider");

        deliver(KM_GET_ACTUAL_VELOCITY, -1234);
        QCOMPARE(child<QLabel>("labelActualVelocityValue")->text(), QStringLiteral("-1234"));
        QCOMPARE(velocitySlider()->value(), -1234);
    }

    // The ranges follow the limit properties, from answers and notices alike.
    // Whether the actual values are the drive's now, by what the module
    // reports: values of an answered poll while the drive runs are; after a
    // poll failed, once the polls end with an error, or when the module
    // says the node does not answer, they are greyed with since when.
    void actualValuesCurrency_data()
    {
        QTest::addColumn<QList<ZorMessage>>("after");
        QTest::addColumn<QString>("note");
        // The module's report that a poll went unanswered. In the notes, %1 stands for the time of
        // day and %2 for the date and time; expected() in actualValuesCurrency fills them in.
        const ZorMessage silent(KM_SETPROPERTY, KS_INFO, QStringLiteral("PollAnswer=timeout"));
        QTest::newRow("answered") << QList<ZorMessage>() << QString();
        // A warning-band status that is not the error band leaves the values current and the note
        // hidden.
        QTest::newRow("warning of another cause") << QList<ZorMessage>{ZorMessage(KM_STATUS, KS_INFO, 1002)}
                                                  << QString();
        QTest::newRow("silent") << QList<ZorMessage>{silent} << "No answer since %1";
        QTest::newRow("silent, then answering again, no values yet")
            << QList<ZorMessage>{silent, ZorMessage(KM_SETPROPERTY, KS_INFO, QStringLiteral("PollAnswer=ok"))}
            << "Not read since %2";
        // Values arriving as KS_INFO count as a poll answered again and clear the note.
        QTest::newRow("silent, then values") << QList<ZorMessage>{silent, ZorMessage(KM_GET_ACTUAL_VELOCITY, KS_INFO, 5)}
                                             << QString();
        QTest::newRow("poll refused")
            << QList<ZorMessage>{ZorMessage(KM_SETPROPERTY, KS_INFO, QStringLiteral("PollAnswer=Command Failed"))}
            << "Not read since %2: Command Failed";
        QTest::newRow("error") << QList<ZorMessage>{ZorMessage(KM_STATUS, KS_INFO, 2000)} << "Not read since %2";
        QTest::newRow("error while silent") << QList<ZorMessage>{silent, ZorMessage(KM_STATUS, KS_INFO, 2000)}
                                            << "Not read since %2";
        // A stop shows no note, because the values are cleared instead of greyed.
        QTest::newRow("stopped") << QList<ZorMessage>{ZorMessage(KM_STATUS, KS_INFO, 0)} << QString();
        QTest::newRow("a master's answer is no poll")
            << QList<ZorMessage>{silent, ZorMessage(KM_GET_ACTUAL_VELOCITY, KS_ANSWER, 5)} << "No answer since %1";
    }

    // Each row starts with the drive running (status 2) and both values read, then passes the
    // row's messages straight to msgIn.
    void actualValuesCurrency()
    {
        QFETCH(QList<ZorMessage>, after);
        QFETCH(QString, note);
        deliver(KM_STATUS, 2);
        deliver(KM_GET_ACTUAL_VELOCITY, 800);
        deliver(KM_GET_ACTUAL_POSITION, 12.5);
        // Taken right after the values arrive: both %1 and %2 are expected to show when the values
        // were last read, not when the silence or failure was reported.
        const QDateTime read = QDateTime::currentDateTime();
        for (const ZorMessage &message : after)
            panel->msgIn(message);
        auto *shown = child<QLabel>("labelActualValuesNote");
        auto *velocity = child<QLabel>("labelActualVelocityValue");
        auto *position = child<QLabel>("labelActualPositionValue");
        // The second of the values may end between them and the look at
        // the clock.
        const auto expected = [&](const QDateTime &t) {
            return QString(note)
                .replace("%1", t.toString("hh:mm:ss"))
                .replace("%2", t.toString("yyyy-MM-dd hh:mm:ss"));
        };
        // No note expected: the label is hidden and the values have neither the grey style nor a
        // tooltip.
        if (note.isEmpty()) {
            QVERIFY(shown->isHidden());
            QCOMPARE(velocity->styleSheet(), QString());
            QCOMPARE(position->toolTip(), QString());
            return;
        }
        QVERIFY(!shown->isHidden());
        QVERIFY2(shown->text() == expected(read) || shown->text() == expected(read.addSecs(-1)),
                 qPrintable(shown->text()));
        // Both values turn grey, and the position tooltip repeats the note word for word.
        QCOMPARE(velocity->styleSheet(), QStringLiteral("color: #969696"));
        QCOMPARE(position->styleSheet(), QStringLiteral("color: #969696"));
        QCOMPARE(position->toolTip(), shown->text());
    }

    // Limits are taken from a KM_SETPROPERTY notice and from a KM_GETPROPERTY answer alike. The
    // velocity of 2800, beyond the default 2000, is kept, which shows the new maximum of 3000 is
    // in force.
    void limitProperties()
    {
        deliver(KM_SETPROPERTY, "TargetVelocityMax=3000");
        deliver(KM_GETPROPERTY, "TargetVelocityMin=-3500", KS_ANSWER);
        deliver(KM_GETPROPERTY, "TargetPositionMin=-100", KS_ANSWER);
        deliver(KM_SETPROPERTY, "TargetPositionMax=250");
        QCOMPARE(velocitySlider()->maximum(), 3000);
        QCOMPARE(velocitySlider()->minimum(), -3500);
        QCOMPARE(positionSlider()->minimum(), -100);
        QCOMPARE(positionSlider()->maximum(), 250);
        deliver(KM_GET_ACTUAL_VELOCITY, 2800);
        QCOMPARE(velocitySlider()->value(), 2800);

        deliver(KM_SETPROPERTY, "TargetPositionMax=abc");   // no integer: 0
        QCOMPARE(positionSlider()->maximum(), 0);
        // A NodeId property fills the node id field, and it leaves the slider ranges alone.
        deliver(KM_GETPROPERTY, "NodeId=7", KS_ANSWER);
        QCOMPARE(child<QLineEdit>("lineEditNodeId")->text(), QStringLiteral("7"));
        deliver(KM_GETPROPERTY, "TargetVelocity=5", KS_ANSWER);   // not a limit
        QCOMPARE(velocitySlider()->maximum(), 3000);
    }

    // Binding the panel to module "Drive2" sends exactly three requests, in this order: info text,
    // status, then the NodeId property.
    void bindingAsksForTheNodeId()
    {
        TestDomModel model;
        model.setXml(TestDomModel::projectXml({{"drive_canopen", "Drive2", "drive", ""}}));
        QList<ZorMessage> sent;
        // Connected before setupZorPanel, because the requests go out during the setup itself.
        connect(panel.get(), &ZorPanel::msgOut, this, [&](const ZorMessage &m) { sent << m; });
        QVERIFY(panel->setupZorPanel(model.moduleIndex("Drive2"), &model));
        QStringList texts;
        for (const ZorMessage &m : sent)
            texts << m.toString();
        QCOMPARE(texts, QStringList({"KM_INFOTEXT:KS_REQUEST", "KM_STATUS:KS_REQUEST",
                                     "KM_GETPROPERTY:KS_REQUEST:NodeId"}));
    }
};

ZOR_TEST(TestContentDriveRuxa)
#include "tst_contentdriveruxa.moc"
