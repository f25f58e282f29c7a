// The drive setup panel bound to a real drive module, its gateway and CAN
// interface on the simulated CAN gateway with a CiA 402 drive of an
// independent stack: the bit rate it proposes is the interface's, a stopped
// drive's actual values are cleared, and the module's texts never widen the
// panel.
#include "noderig.h"
#include "testdommodel.h"
#include "zorcontentdriveruxasetup.h"
#include "zormodposdrive.h"
#include "zortest.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

class TestDriveSetupLive : public QObject
{
    Q_OBJECT

    static bool driveSetupLiveStart(NodeRig &rig, ZorContentDriveRuxaSetup &panel, TestDomModel &project)
    {
        if (!rig.start({"--node", "2 drive=1", "--quiet"}, new ZorModPosDrive, "drive_canopen",
                       "<NodeId>2</NodeId>"))
            return false;
        project.setXml(TestDomModel::projectXml({{"drive_canopen_setup", "Setup", "drive", QString()}}));
        connect(&panel, &ZorPanel::msgOut, rig.module(), &ZorModule::slaveIn, Qt::QueuedConnection);
        connect(rig.module(), &ZorModule::slaveOut, &panel, &ZorPanel::msgIn, Qt::QueuedConnection);
        return panel.setupZorPanel(project.moduleIndex("Setup"), &project);
    }

private slots:
    // "New Baud Rt." proposes the rate the CAN interface runs at (not the
    // form's 125K), and follows the interface when its rate changes.
    void proposesTheInterfaceBitRate()
    {
        NodeRig rig;
        TestDomModel project;
        ZorContentDriveRuxaSetup panel;
        QVERIFY2(driveSetupLiveStart(rig, panel, project), qPrintable(rig.sim.errorString()));
        auto *baud = panel.findChild<QComboBox *>("comboBoxBaud");
        QVERIFY(rig.waitUntil([&] { return baud->currentText() == "1M"; }));
        rig.canInterface()->setProperty("Baudrate", "500K", true);
        QVERIFY(rig.waitUntil([&] { return baud->currentText() == "500K"; }));
    }

    // A drive turning in velocity mode shows its actual values; once it
    // stopped, whoever stopped it (the panel's Stop, or another module, the
    // panel still showing the drive enabled), they are cleared: the last
    // ones read are no longer the drive's.
    void stopClearsTheActualValues_data()
    {
        QTest::addColumn<bool>("byPanel");
        QTest::newRow("the panel's Stop") << true;
        QTest::newRow("another module's stop") << false;
    }
    void stopClearsTheActualValues()
    {
        QFETCH(bool, byPanel);
        NodeRig rig;
        TestDomModel project;
        ZorContentDriveRuxaSetup panel;
        QVERIFY2(driveSetupLiveStart(rig, panel, project), qPrintable(rig.sim.errorString()));
        panel.show();
        QVERIFY(rig.waitForStatus(0, "Idle"));
        rig.module()->setProperty("TargetVelocity", "800", true);
        auto *start = panel.findChild<QPushButton *>("pushButtonStart");
        start->click();
        QVERIFY(rig.waitForStatus(1, QString(), 20000));
        panel.findChild<QPushButton *>("pushButtonVelocityModeStart")->click();
        QVERIFY(rig.waitForStatus(2, QString(), 20000));
        auto *velocity = panel.findChild<QLabel *>("labelActualVelocityValue");
        auto *position = panel.findChild<QLabel *>("labelActualPositionValue");
        auto *velocitySlider = panel.findChild<QSlider *>("horizontalSliderActualVelocity");
        QVERIFY2(rig.waitUntil([&] { return velocity->text().toInt() > 0 && velocitySlider->value() > 0; }, 20000),
                 qPrintable(velocity->text()));
        QVERIFY(rig.waitUntil([&] { return position->text() != "###.###"; }, 20000));
        // The target set is the drive's while velocity mode runs.
        auto *target = panel.findChild<QLabel *>("labelTargetVelocityValue");
        QCOMPARE(target->text(), QStringLiteral("800"));
        QCOMPARE(target->toolTip(), QString());
        QCOMPARE(target->styleSheet(), QString());

        if (byPanel)
            panel.findChild<QPushButton *>("pushButtonStop")->click();
        else
            rig.send(ZorMessage(KM_DRIVE_STOP, KS_REQUEST));
        QVERIFY(rig.waitUntil([&] { return rig.status() == 0 && !start->isChecked(); }, 20000));
        QCOMPARE(velocity->text(), QStringLiteral("#####"));
        QCOMPARE(position->text(), QStringLiteral("###.###"));
        QCOMPARE(velocitySlider->value(), 0);
        QCOMPARE(panel.findChild<QSlider *>("horizontalSliderActualPosition")->value(), 0);
        // The drive now holds target velocity 0: the 800 set stays (the
        // next start of velocity mode writes it), greyed, saying so.
        QCOMPARE(target->text(), QStringLiteral("800"));
        QVERIFY2(target->toolTip().startsWith("Not written since ")
                     && target->toolTip().endsWith("velocity mode ended, the drive's target velocity was set to 0"),
                 qPrintable(target->toolTip()));
        QCOMPARE(target->styleSheet(), QStringLiteral("color: #969696"));
    }

    // A long text of the module (an error) is shown whole in the status
    // line, wrapped; the "Start Drive" caption shows it cut to the button,
    // and the panel asks for no more width than before.
    void longTextsKeepThePanelsSize()
    {
        NodeRig rig;
        TestDomModel project;
        ZorContentDriveRuxaSetup panel;
        QVERIFY2(driveSetupLiveStart(rig, panel, project), qPrintable(rig.sim.errorString()));
        panel.show();
        QVERIFY(rig.waitForStatus(0, "Idle"));
        const int width = panel.sizeHint().width();
        const int minimum = panel.minimumSizeHint().width();
        auto *start = panel.findChild<QPushButton *>("pushButtonStart");
        const int buttonWidth = start->width();
        // A drive that is not there: the start fails with a long text.
        QVERIFY(rig.sim.command("NODE DEL 2"));
        start->click();
        // The error's text follows its status.
        QVERIFY(rig.waitUntil([&] { return rig.status() == 2000 && rig.infoText().startsWith("Error"); }, 20000));
        const QString text = rig.infoText();
        auto *status = panel.findChild<QLabel *>("labelStatus");
        QVERIFY(rig.waitUntil([&] { return status->text() == text; }));
        const QString longText = text + QStringLiteral(" - and a much longer explanation of what went wrong, "
                                                       "which no button could ever hold in one line of text");
        panel.msgIn(ZorMessage(KM_INFOTEXT, KS_INFO, longText));
        QCOMPARE(status->text(), longText);
        QVERIFY(status->wordWrap());
        QVERIFY(start->text() != longText && start->text().endsWith(QChar(0x2026)));
        QCOMPARE(start->toolTip(), longText);
        QCOMPARE(start->width(), buttonWidth);
        QCOMPARE(panel.sizeHint().width(), width);
        QCOMPARE(panel.minimumSizeHint().width(), minimum);
    }
};

ZOR_TEST(TestDriveSetupLive)
#include "tst_drivesetuplive.moc"
