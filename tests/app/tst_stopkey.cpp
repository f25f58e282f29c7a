// Esc, the program's stop key, in the real window: a project with a CiA 402
// drive of the simulated gateway turning, the drive's setup panel open and
// an automation script that keeps starting the drive. One press, wherever
// the focus is, stops the drive and the script (once), and leaves the CAN
// interface open.
#include "simgateway.h"
#include "windowtesting.h"
#include "zorapplservices.h"
#include "zorcontentautomation.h"
#include "zorcontentcaninterface.h"
#include "zorcontentdriveruxasetup.h"
#include "zorcontentpythoneditor.h"
#include "zortempsettings.h"
#include "zortemphome.h"
#include "zortest.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

using namespace WindowTesting;

namespace {

// Starts the drive again and again, as a user's script may.
const char *const RestartingScript = "import Quorvane as q\n"
                                     "import time\n"
                                     "while True:\n"
                                     "    q.ZorSendMsg('Drive2:KM_DRIVE_START:KS_REQUEST', 'b')\n"
                                     "    q.ZorSendMsg('Drive2:KM_SET_PROFILE_MODE:KS_REQUEST:3', 'b')\n"
                                     "    print('drive started')\n"
                                     "    time.sleep(0.3)\n";

} // namespace

class TestStopKey : public QObject
{
    Q_OBJECT
    WindowTesting::WindowHome home;

    static QString driveState(SimGateway &sim)
    {
        return sim.query("DRIVE 2 STATE").section(' ', 0, 0);
    }

    static QByteArray project(const SimGateway &sim)
    {
        QString script = QString::fromLatin1(RestartingScript).toHtmlEscaped();
        return QStringLiteral(
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvaneProject>\n"
                   " <module type=\"project\" description=\"Stop key\">\n"
                   "  <module type=\"canusb\" label=\"CAN1\" description=\"sim\"><properties><Port>%1</Port>"
                   "<Baudrate>1M</Baudrate></properties></module>\n"
                   "  <module type=\"drive_canopen\" label=\"Drive2\" description=\"drive\">"
                   "<properties><NodeId>2</NodeId><TargetVelocity>1000</TargetVelocity></properties>\n"
                   "   <module type=\"drive_canopen_setup\" label=\"Setup\" description=\"setup\"/>\n"
                   "  </module>\n"
                   "  <module type=\"automation\" label=\"Demo\" description=\"script\">"
                   "<properties><Script>%2</Script><ScriptFileName>Demo.py</ScriptFileName></properties>\n"
                   "   <module type=\"automation_python\" label=\"Python\" description=\"editor\"/>\n"
                   "  </module>\n"
                   " </module>\n</QuorvaneProject>\n")
            .arg(sim.address(), script)
            .toUtf8();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.setUp());
    }

    void oneEscStopsDriveAndScriptWhereverTheFocusIs_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("script panel") << "script panel";
        QTest::newRow("python editor") << "python editor";
        QTest::newRow("CAN interface panel") << "CAN interface panel";
        QTest::newRow("project tree") << "project tree";
        QTest::newRow("setup panel") << "setup panel";
    }
    void oneEscStopsDriveAndScriptWhereverTheFocusIs()
    {
        QFETCH(QString, focus);
        Boxes boxes;
        SimGateway sim;
        QVERIFY2(sim.start({"--node", "2 drive=1", "--quiet"}), qPrintable(sim.errorString()));
        QTemporaryDir dir(home.homePath() + "/work-XXXXXX");
        QVERIFY(writeFile(dir.filePath("Demo.py"), RestartingScript));
        QVERIFY(writeFile(dir.filePath("Stop.zorpro"), project(sim)));
        Quorvane window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(window.appControl("open," + dir.filePath("Stop.zorpro")));
        for (const char *panel : {"CAN1", "Drive2 - Setup", "Demo", "Demo - Python"})
            window.selectPanel(QLatin1String(panel));
        auto *automation = window.findChild<ZorContentAutomation *>();
        auto *editor = window.findChild<ZorContentPythonEditor *>();
        auto *can = window.findChild<ZorContentCanInterface *>();
        auto *setup = window.findChild<ZorContentDriveRuxaSetup *>();
        QVERIFY(automation && editor && can && setup);
        ZorModule *drive = window.project()->moduleOf(item(window.project(), "Drive2"));
        ZorModule *canModule = window.project()->moduleOf(item(window.project(), "CAN1"));
        QVERIFY(drive && canModule);

        // F5 in the script's log, or in the Python editor's output for the
        // script started there, as the user starts it.
        auto *log = automation->findChild<QPlainTextEdit *>("plainTextEditStatus");
        QWidget *startAt = focus == "python editor" ? editor->findChild<QPlainTextEdit *>("plainTextEditStdOut")
                                                    : static_cast<QWidget *>(log);
        QVERIFY(startAt);
        // The editor shows its script's file once the module has named it.
        QTRY_VERIFY(!editor->findChild<QLineEdit *>("lineEditPythonFile")->text().isEmpty());
        startAt->setFocus();
        QTRY_VERIFY(startAt->hasFocus());
        QTest::keyClick(startAt, Qt::Key_F5);
        QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.texts().join('\n')));
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=operation_enabled"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains("drive started"), 10000);

        QWidget *target = nullptr;
        if (focus == "script panel")
            target = log;
        else if (focus == "python editor")
            target = editor->findChild<QPlainTextEdit *>("plainTextEditStdOut");
        else if (focus == "CAN interface panel")
            target = can->findChild<QPlainTextEdit *>("plainTextEditStatus");
        else if (focus == "project tree")
            target = window.findChild<QTreeView *>("treeView");
        else
            target = setup->findChild<QLineEdit *>("lineEditTargetVel");
        QVERIFY(target);
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());
        QTest::keyClick(target, Qt::Key_Escape);

        auto *state = automation->findChild<QLineEdit *>("lineEditState");
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Stopped by User"), 5000);
        // One press, one stop: the script shows one traceback, of one stop
        // (its output comes before the state that ends the run).
        const QString shown = log->toPlainText();
        QVERIFY2(shown.count("Traceback") == 1 && shown.count("RuntimeError: Stopped by User") == 1, qPrintable(shown));
        QTRY_COMPARE_WITH_TIMEOUT(driveState(sim), QStringLiteral("state=switch_on_disabled"), 5000);
        QTRY_COMPARE(drive->status(), 0);
        // The script had started the drive every 0.3 s: it stays off, and
        // the bus stays open.
        QTest::qWait(700);
        QCOMPARE(driveState(sim), QStringLiteral("state=switch_on_disabled"));
        QCOMPARE(drive->status(), 0);
        QVERIFY(canModule->status() != 0);
        window.project()->setModified(false);
    }
};

ZOR_TEST(TestStopKey)
#include "tst_stopkey.moc"
