// The CAN interface panel: its choices, the state button, the lamps, the
// typed port, and the panel driving a real CAN interface module against the
// simulated gateway.
#include "simgateway.h"
#include "testdommodel.h"
#include "zorbabelfish.h"
#include "zorcontentcaninterface.h"
#include "zormodcaninterface.h"
#include "zortest.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QScopeGuard>

#include <memory>

// Each test slot gets a fresh panel from init(), and everything that panel emits on msgOut is
// recorded in sent.
class TestContentCanInterface : public QObject
{
    Q_OBJECT

    ZorContentCanInterface *panel = nullptr;
    // Messages the panel emitted since init() or the last explicit clear, kept in emission order.
    QList<ZorMessage> sent;

    // Looks up a panel child by object name and returns null if none matches; callers use the
    // result without checking, so every name used here must match the panel's widgets.
    template<class T>
    T *child(const char *name) const
    {
        return panel->findChild<T *>(QLatin1String(name));
    }
    QPushButton *startButton() const { return child<QPushButton>("pushButtonStart"); }
    QPushButton *stopButton() const { return child<QPushButton>("pushButtonStop"); }
    QComboBox *ports() const { return child<QComboBox>("comboBoxCOM"); }
    QComboBox *rates() const { return child<QComboBox>("comboBoxBaud"); }
    // Encodes the three lamps as a three-character string, with T, R or E for a lit lamp and '-'
    // for a dark one; "lit" means only that the label's style sheet is non-empty. For example, Tx
    // and Rx lit with Err dark gives "TR-".
    QString lamps() const
    {
        QString lit;
        lit += child<QLabel>("labelTx")->styleSheet().isEmpty() ? '-' : 'T';
        lit += child<QLabel>("labelRx")->styleSheet().isEmpty() ? '-' : 'R';
        lit += child<QLabel>("labelErr")->styleSheet().isEmpty() ? '-' : 'E';
        return lit;
    }
    // Data texts of the recorded messages of one type, in order; an empty list means the panel
    // sent none of that type.
    QStringList sentTexts(int type) const
    {
        QStringList texts;
        for (const ZorMessage &m : sent)
            if (m.msgType() == type)
                texts << m.data().toString();
        return texts;
    }
    // Item texts in index order, so whole lists can be compared.
    static QStringList items(QComboBox *box)
    {
        QStringList list;
        for (int i = 0; i < box->count(); ++i)
            list << box->itemText(i);
        return list;
    }
    // Types into the port field and leaves it (focus moves elsewhere).
    void typePortAndLeave(const QString &text)
    {
        QLineEdit *edit = ports()->lineEdit();
        // Ctrl+A then Backspace empties whatever the field held, so the typed text replaces the
        // old text instead of adding to it.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
        // A synthetic FocusOut event acts as the user tabbing away, without needing a second
        // widget to take the focus.
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(edit, &out);
    }

private slots:
    // Runs before every test slot: it registers ZorMessage's meta type, empties the record and
    // builds a new panel whose msgOut is captured into sent.
    void init()
    {
        ZorMessage::registerMetaType();
        sent.clear();
        panel = new ZorContentCanInterface;
        connect(panel, &ZorPanel::msgOut, this, [this](const ZorMessage &m) { sent << m; });
    }
    // Runs after every slot, so each test starts from a new panel.
    void cleanup() { delete panel; }

    // The exact order matters: "(first found)" sits at index 0, which is where an empty typed port
    // is later expected to land.
    void choicesInOrder()
    {
        QCOMPARE(items(ports()),
                 QStringList({"(first found)", "vedozovo", "brenko", "zazevavi", "vscom",
                              "127.0.0.1:10001", "ixxat", "lawicel", "peak", "kvaser", "ems",
                              "castor", "mhs", "zanthic"}));
        QCOMPARE(items(rates()), QStringList({"20K", "50K", "100K", "125K", "250K", "500K", "800K",
                                              "1M", "(Scan)"}));
        // Ports can be typed; rates can only be picked from the list.
        QVERIFY(ports()->isEditable());
        QVERIFY(!rates()->isEditable());
        QCOMPARE(panel->windowTitle(), QStringLiteral("CAN Interface Setup"));
    }

    // Each row pairs a KS_INFO status value with the button text and colour expected for it. Rows
    // such as 1000, 1001, 1999 and 2000 pin the edges where the expected text or colour changes.
    void statusShowsOnTheButton_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        // Idle expects Qt's light grey, compared through QColor::name() so that it has the same
        // hex form as the other rows.
        QTest::newRow("idle") << 0 << "Start Interface" << QColor(Qt::lightGray).name();
        QTest::newRow("open") << 1 << "Running" << "#5ebe37";
        // A negative status is expected to look the same as status 1.
        QTest::newRow("negative") << -3 << "Running" << "#5ebe37";
        QTest::newRow("opening") << 1000 << "Init" << "#fee600";
        QTest::newRow("receive failing") << 1001 << "Warning" << "#fee600";
        QTest::newRow("warning") << 1005 << "Warning" << "#fee600";
        QTest::newRow("scanning") << 1010 << "Scanning" << "#fee600";
        QTest::newRow("updating") << 1011 << "Updating" << "#fee600";
        QTest::newRow("busy") << 1999 << "Warning" << "#fee600";
        QTest::newRow("error") << 2000 << "Error" << "#ff6052";
    }
    void statusShowsOnTheButton()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        // From another status, so that every row is a change.
        panel->msgIn(ZorMessage(KM_STATUS, KS_ANSWER, status == 1 ? 2 : 1));
        panel->msgIn(ZorMessage(KM_STATUS, KS_INFO, status));
        QPushButton *button = startButton();
        QCOMPARE(button->text(), text);
        // All three palette groups are checked, so the colour holds whether the window is active,
        // inactive or disabled.
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(button->palette().color(group, QPalette::Button).name(), colour);
        // Any status other than 0 counts as open, including negatives and errors: the start button
        // is checked, stop can be used, and the port and rate choices are locked.
        const bool open = status != 0;
        QCOMPARE(button->isChecked(), open);
        QCOMPARE(stopButton()->isEnabled(), open);
        QCOMPARE(ports()->isEnabled(), !open);
        QCOMPARE(rates()->isEnabled(), !open);
        QCOMPARE(child<QLabel>("labelCOM")->isEnabled(), !open);
        QVERIFY(sent.isEmpty());   // the module's status sends nothing back
    }

    void onlyReportsCount()
    {
        // Handling this KS_REQUEST would have shown "Error". The text staying "Start Interface"
        // shows that requests are ignored, both for status and for info text.
        panel->msgIn(ZorMessage(KM_STATUS, KS_REQUEST, 2000));
        panel->msgIn(ZorMessage(KM_INFOTEXT, KS_REQUEST, QStringLiteral("asked")));
        QCOMPARE(startButton()->text(), QStringLiteral("Start Interface"));
        // The same status twice: the second changes nothing.
        panel->msgIn(ZorMessage(KM_STATUS, KS_INFO, 1005));
        // Overwriting the text by hand detects a redraw: if the repeated 1005 were applied again,
        // "marker" would be replaced by "Warning".
        startButton()->setText(QStringLiteral("marker"));
        panel->msgIn(ZorMessage(KM_STATUS, KS_ANSWER, 1005));
        QCOMPARE(startButton()->text(), QStringLiteral("marker"));

        panel->msgIn(ZorMessage(KM_INFOTEXT, KS_INFO, QStringLiteral("Open (250K)")));
        // An empty info text adds no line. The anchored pattern therefore needs exactly one line,
        // which also proves that the "asked" request was never logged.
        panel->msgIn(ZorMessage(KM_INFOTEXT, KS_INFO, QString()));
        const QString log = child<QPlainTextEdit>("plainTextEditStatus")->toPlainText();
        // The stamp is year-month-day hours:minutes:seconds.milliseconds, followed by one space.
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} Open \\(250K\\)$")
                    .match(log)
                    .hasMatch());
    }

    void lampsFollowTraffic()
    {
        // The timer is found by object name so the test can read how much lit time is left.
        auto *timer = panel->findChild<QTimer *>(QStringLiteral("lampTimer"));
        QVERIFY(timer);
        // All three light at start and go dark by themselves.
        QCOMPARE(lamps(), QStringLiteral("TRE"));
        // QTRY_COMPARE polls until the lamps match or its default timeout runs out.
        QTRY_COMPARE(lamps(), QStringLiteral("---"));

        // Comm status 3 is expected to light Tx and Rx and leave Err dark.
        panel->msgIn(ZorMessage(KM_COMM_STATUS, KS_INFO, 3));
        QCOMPARE(lamps(), QStringLiteral("TR-"));
        // The 60 ms wait lets the timer run down a little, so a restart would show as a remaining
        // time back above 200 ms.
        QTest::qWait(60);
        // The same report again does not keep them lit longer.
        panel->msgIn(ZorMessage(KM_COMM_STATUS, KS_INFO, 3));
        // A remaining time under 200 ms shows that the identical report did not restart the timer;
        // on failure the message prints the actual value.
        QVERIFY2(timer->remainingTime() < 200, qPrintable(QString::number(timer->remainingTime())));
        QTRY_COMPARE(lamps(), QStringLiteral("---"));
        // Once the lamps are dark, the panel's stored lamp flags are also back to 0, so the next
        // report starts with nothing lit.
        QCOMPARE(panel->lampFlags(), 0);

        // Another report restarts the lamps' time; lit lamps stay lit.
        panel->msgIn(ZorMessage(KM_COMM_STATUS, KS_INFO, 3));
        // Value 1 after 3 is a change, so it restarts the timer (above 200 ms left). The lamps lit
        // by 3 remain, giving "TR-" rather than only what 1 shows.
        panel->msgIn(ZorMessage(KM_COMM_STATUS, KS_INFO, 1));
        QCOMPARE(lamps(), QStringLiteral("TR-"));
        QVERIFY(timer->remainingTime() > 200);
        // Value 4 is expected to add the error lamp to those already lit.
        panel->msgIn(ZorMessage(KM_COMM_STATUS, KS_INFO, 4));
        QCOMPARE(lamps(), QStringLiteral("TRE"));
        QTRY_COMPARE(lamps(), QStringLiteral("---"));
    }

    void typedPortsAreTrimmedAndSent()
    {
        TestDomModel model;
        model.addModule("canusb", "CAN1");
        // Setting up on a module makes the panel ask it for Port and then for Baudrate, in that
        // order.
        QVERIFY(panel->setupZorPanel(model.moduleIndex("CAN1"), &model));
        QCOMPARE(sentTexts(KM_GETPROPERTY), QStringList({"Port", "Baudrate"}));
        // Built-in count taken before any typing; typed entries are found by index from here on.
        const int builtIn = ports()->count();

        // Leading and trailing blanks are removed: " COM7 " becomes the item "COM7", appended
        // after the built-ins, and one SETPROPERTY "Port=COM7" is sent.
        typePortAndLeave(QStringLiteral(" COM7 "));
        QCOMPARE(ports()->count(), builtIn + 1);
        QCOMPARE(ports()->currentText(), QStringLiteral("COM7"));
        QCOMPARE(ports()->itemText(builtIn), QStringLiteral("COM7"));
        QCOMPARE(sentTexts(KM_SETPROPERTY), QStringList({"Port=COM7"}));

        // Letter case tells ports apart; Enter works like leaving the field.
        ports()->lineEdit()->clear();
        // " com7" trims to "com7", which differs from "COM7" only in case, so it becomes a second
        // typed entry instead of selecting the first.
        QTest::keyClicks(ports()->lineEdit(), QStringLiteral(" com7"));
        QTest::keyClick(ports()->lineEdit(), Qt::Key_Return);
        QCOMPARE(items(ports()).mid(builtIn), QStringList({"COM7", "com7"}));
        QCOMPARE(sentTexts(KM_SETPROPERTY).last(), QStringLiteral("Port=com7"));

        // A known entry is selected, not added again.
        typePortAndLeave(QStringLiteral("kvaser "));
        // "kvaser " trims to a built-in entry, so the count stays at builtIn + 2 and only the
        // property is sent.
        QCOMPARE(ports()->count(), builtIn + 2);
        QCOMPARE(sentTexts(KM_SETPROPERTY).last(), QStringLiteral("Port=kvaser"));

        // An empty field means the first adapter found.
        typePortAndLeave(QString());
        // Empty text selects index 0 and sends its label, "(first found)", as the port value.
        QCOMPARE(ports()->currentIndex(), 0);
        QCOMPARE(sentTexts(KM_SETPROPERTY).last(), QStringLiteral("Port=(first found)"));

        // Picking a rate sends it at once as "Baudrate=<text>".
        rates()->setCurrentText(QStringLiteral("(Scan)"));
        QCOMPARE(sentTexts(KM_SETPROPERTY).last(), QStringLiteral("Baudrate=(Scan)"));
        // The module's answer in its own words selects the matching entry.
        panel->msgIn(ZorMessage(KM_SETPROPERTY, KS_INFO, QStringLiteral("Baudrate=125K")));
        QCOMPARE(rates()->currentText(), QStringLiteral("125K"));
    }

    // The module keeps "Baudrate" as it was written; the box shows that
    // rate in any form, adds one it lacks, and writes nothing back.
    void storedBitRateIsShownInEveryForm_data()
    {
        // The columns are the Baudrate text stored in the project, the text the box must show, and
        // the item count: 9 built-ins, or 10 when the stored rate had to be added.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("entries");
        // "500000", "500K" and "500k" are all expected to show the existing "500K" entry, so the
        // match is by value, not by text.
        QTest::newRow("number") << "500000" << "500K" << 9;
        QTest::newRow("short") << "500K" << "500K" << 9;
        QTest::newRow("lower case") << "500k" << "500K" << 9;
        QTest::newRow("mega") << "1000000" << "1M" << 9;
        QTest::newRow("scan") << "scan" << "(Scan)" << 9;
        // 83333 is not a built-in rate, so it is added under its stored text, giving 10 entries.
        QTest::newRow("not listed") << "83333" << "83333" << 10;
        QTest::newRow("not listed, short") << "10K" << "10K" << 10;
    }
    void storedBitRateIsShownInEveryForm()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(int, entries);
        // As a project file holds it (the template and the demos: "500000").
        TestDomModel model;
        model.addModule("canusb", "CAN1", QString(),
                        "<properties><Baudrate>" + stored + "</Baudrate></properties>");
        // A real module with ZorModuleDeleter as its deleter; it is freed when the slot returns,
        // also after a failed check.
        std::unique_ptr<ZorModCanInterface, ZorModuleDeleter> module(new ZorModCanInterface);
        QVERIFY(module->setupZorModule(model.moduleIndex("CAN1"), &model));
        // The stored value is read before the panel connects, so it can later prove that showing
        // the rate wrote nothing back.
        const QString held = module->property("Baudrate");
        // These two connections wire panel and module together: panel requests go into slaveIn,
        // and module output comes back through msgIn.
        connect(panel, &ZorPanel::msgOut, module.get(), &ZorModule::slaveIn);
        connect(module.get(), &ZorModule::slaveOut, panel, &ZorPanel::msgIn);
        module->start();
        // Index 2 ("100K") differs from every expected row, so the text finally shown must come
        // from the module's answer.
        rates()->setCurrentIndex(2);
        QVERIFY(panel->setupZorPanel(model.moduleIndex("CAN1"), &model));
        QTRY_COMPARE(rates()->currentText(), shown);
        QCOMPARE(rates()->count(), entries);
        // Matching the stored rate to an entry selects it without sending SETPROPERTY, and the
        // module's property keeps its original form.
        QVERIFY(sentTexts(KM_SETPROPERTY).isEmpty());
        QCOMPARE(module->property("Baudrate"), held);
        // A rate the list lacked sits in order of its value, before "(Scan)".
        QStringList listed = items(rates());
        listed.removeLast();
        QStringList byRate = listed;
        std::sort(byRate.begin(), byRate.end(), [](const QString &a, const QString &b) {
            return ZorBabelFish::fromSuffixedStrToNumber(a) < ZorBabelFish::fromSuffixedStrToNumber(b);
        });
        QCOMPARE(listed, byRate);

        // The user's choice goes to the module as it stands in the list.
        rates()->setCurrentText(QStringLiteral("250K"));
        QTRY_COMPARE(module->property("Baudrate"), QStringLiteral("250K"));
    }

    void buttonsOpenAndClose()
    {
        TestDomModel model;
        model.addModule("canusb", "CAN1");
        QVERIFY(panel->setupZorPanel(model.moduleIndex("CAN1"), &model));
        // Clears the GETPROPERTY requests from setup so that only the clicks are counted.
        sent.clear();
        // The start button toggles: the first click opens, the second closes and the third opens
        // again, then stop closes. Each click sends a KS_REQUEST with empty data.
        startButton()->click();
        startButton()->click();
        startButton()->click();
        stopButton()->click();
        QStringList types;
        for (const ZorMessage &m : sent) {
            types << ZorMessage::msgTypeName(m.msgType());
            QCOMPARE(m.msgState(), int(KS_REQUEST));
            QVERIFY(m.data().toString().isEmpty());
        }
        QCOMPARE(types, QStringList({"KM_COMM_OPEN", "KM_COMM_CLOSE", "KM_COMM_OPEN",
                                     "KM_COMM_CLOSE"}));

        // Esc is the program's stop key, for the drives: it never closes
        // the bus under them, also with the focus in the panel.
        QWidget other;
        // A second line edit gives the focus a place outside the panel but inside the same window.
        auto *elsewhere = new QLineEdit(&other);
        panel->setParent(&other);
        // Declared after other, so it runs first at scope exit: the panel is detached before other
        // is destroyed and is deleted only once, by cleanup().
        auto giveBack = qScopeGuard([this] { panel->setParent(nullptr); });
        other.show();
        other.activateWindow();
        // Shortcuts act only in the active window; without this wait a missing close would pass
        // for the wrong reason.
        QVERIFY(QTest::qWaitForWindowActive(&other));
        // Status 1 enables the stop button, so a shortcut on it would be able to fire.
        panel->msgIn(ZorMessage(KM_STATUS, KS_INFO, 1));
        QVERIFY(stopButton()->isEnabled());
        QVERIFY(stopButton()->shortcut().isEmpty());
        sent.clear();
        QWidget *inside = child<QPlainTextEdit>("plainTextEditStatus");
        inside->setFocus();
        QTest::keyClick(inside, Qt::Key_Escape);
        elsewhere->setFocus();
        QTest::keyClick(elsewhere, Qt::Key_Escape);
        QTest::qWait(150);   // longer than an animated click
        QVERIFY(sentTexts(KM_COMM_CLOSE).isEmpty());
    }

    void aKelvatroInterfaceHasNoChoices()
    {
        TestDomModel model;
        model.addModule("kelvatro", "K1");
        // Shown first, because isVisible() is false for every child of a hidden widget, whatever
        // the child's own state.
        panel->show();
        QVERIFY(panel->setupZorPanel(model.moduleIndex("K1"), &model));
        QVERIFY(!ports()->isVisible());
        QVERIFY(!rates()->isVisible());
        QVERIFY(!child<QLabel>("labelCOM")->isVisible());
        QVERIFY(!child<QLabel>("labelBaud")->isVisible());
        // Changing the hidden rate box sends nothing, and setup asks for neither Port nor
        // Baudrate.
        rates()->setCurrentIndex(2);
        QVERIFY(sentTexts(KM_GETPROPERTY).isEmpty());
        QVERIFY(sentTexts(KM_SETPROPERTY).isEmpty());
    }

    // A gateway that refuses the connection: the status log names the
    // socket's reason and the address, not only "Could not open interface.".
    void connectionErrorsNameTheReason()
    {
        SimGateway gw;
        QVERIFY2(gw.start(), qPrintable(gw.errorString()));
        // After drop(), connections to the gateway's address are expected to be refused.
        QVERIFY(gw.drop());
        TestDomModel model;
        model.addModule("canusb", "CAN1");
        std::unique_ptr<ZorModCanInterface, ZorModuleDeleter> module(new ZorModCanInterface);
        QVERIFY(module->setupZorModule(model.moduleIndex("CAN1"), &model));
        module->setProperty("Port", gw.address(), false);
        module->setProperty("Baudrate", "250K", false);
        connect(panel, &ZorPanel::msgOut, module.get(), &ZorModule::slaveIn);
        connect(module.get(), &ZorModule::slaveOut, panel, &ZorPanel::msgIn);
        module->start();
        QVERIFY(panel->setupZorPanel(model.moduleIndex("CAN1"), &model));
        startButton()->click();
        // The click reaches the module as KM_COMM_OPEN, and the refused connection is expected to
        // come back as a status shown as "Error".
        QTRY_COMPARE(startButton()->text(), QStringLiteral("Error"));
        const QString log = child<QPlainTextEdit>("plainTextEditStatus")->toPlainText();
        // The log must contain the socket's reason followed by the gateway address in parentheses;
        // on failure the whole log is printed.
        QVERIFY2(log.contains("Network error: Connection refused (" + gw.address() + ")"),
                 qPrintable(log));
    }

    void drivesTheInterfaceOnTheSimulatedBus()
    {
        SimGateway gw;
        // Starts the gateway with one simulated node; its heartbeats later provide the receive
        // traffic.
        QVERIFY2(gw.start({"--node", "5 heartbeat=50"}), qPrintable(gw.errorString()));
        TestDomModel model;
        model.addModule("canusb", "CAN1");
        std::unique_ptr<ZorModCanInterface, ZorModuleDeleter> module(new ZorModCanInterface);
        QVERIFY(module->setupZorModule(model.moduleIndex("CAN1"), &model));
        connect(panel, &ZorPanel::msgOut, module.get(), &ZorModule::slaveIn);
        connect(module.get(), &ZorModule::slaveOut, panel, &ZorPanel::msgIn);
        module->start();
        QVERIFY(panel->setupZorPanel(model.moduleIndex("CAN1"), &model));
        // With no Port stored, the module's answer selects "(first found)".
        QTRY_COMPARE(ports()->currentText(), QStringLiteral("(first found)"));

        // Port and rate reach the module as properties before opening, so the open uses the
        // gateway's address at 250K.
        typePortAndLeave(gw.address());
        rates()->setCurrentText(QStringLiteral("250K"));
        QTRY_COMPARE(module->property("Port"), gw.address());
        QTRY_COMPARE(module->property("Baudrate"), QStringLiteral("250K"));

        startButton()->click();
        QTRY_COMPARE(startButton()->text(), QStringLiteral("Running"));
        QCOMPARE(startButton()->palette().color(QPalette::Button).name(), QStringLiteral("#5ebe37"));
        QVERIFY(!ports()->isEnabled());
        QTRY_VERIFY(child<QPlainTextEdit>("plainTextEditStatus")->toPlainText().contains("Open (250K)"));

        // The node's heartbeats make the receive lamp blink.
        QTRY_COMPARE(lamps().at(1), QLatin1Char('R'));
        // R, then dark, then R again proves the lamp keeps blinking rather than staying lit after
        // one frame.
        QTRY_COMPARE(lamps().at(1), QLatin1Char('-'));
        QTRY_COMPARE(lamps().at(1), QLatin1Char('R'));

        // Stop returns the panel to idle: the start button is unchecked and labelled "Start
        // Interface", the choices are unlocked and stop is disabled.
        stopButton()->click();
        QTRY_COMPARE(startButton()->text(), QStringLiteral("Start Interface"));
        QVERIFY(!startButton()->isChecked());
        QVERIFY(ports()->isEnabled());
        QVERIFY(!stopButton()->isEnabled());
        // The module is stopped before the unique_ptr deletes it at the end of the slot.
        module->stop();
    }
};

ZOR_TEST(TestContentCanInterface)
#include "tst_contentcaninterface.moc"
