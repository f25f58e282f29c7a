// The drive status panel bound to a real drive module, its gateway and CAN
// interface on the simulated CAN gateway with a CiA 402 drive of an
// independent stack: while the drive turns and its node stops answering, the
// actual values are greyed with the time of the node's last answer and the
// status line stays a warning until the node answers again.
#include "noderig.h"
#include "testdommodel.h"
#include "zorcontentdriveruxa.h"
#include "zormodposdrive.h"
#include "zortest.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

class TestDriveStatusLive : public QObject
{
    Q_OBJECT

private slots:
    void silentNodeGreysTheActualValues()
    {
        NodeRig rig;
        TestDomModel project;
        ZorContentDriveRuxa panel;
        auto *drive = new ZorModPosDrive;
        // A warning's hold shorter than the poll's own time-out (three tries
        // of 1000 ms): a warning that ended on the hold alone would show
        // the mode's green while the node is still silent.
        drive->setTiming(ZorModNode::ResultHold, 300);
        QVERIFY2(rig.start({"--node", "2 drive=1", "--quiet"}, drive, "drive_canopen", "<NodeId>2</NodeId>"),
                 qPrintable(rig.sim.errorString()));
        project.setXml(TestDomModel::projectXml({{"drive_canopen", "Drive2", "drive", QString()}}));
        connect(&panel, &ZorPanel::msgOut, rig.module(), &ZorModule::slaveIn, Qt::QueuedConnection);
        connect(rig.module(), &ZorModule::slaveOut, &panel, &ZorPanel::msgIn, Qt::QueuedConnection);
        QVERIFY(panel.setupZorPanel(project.moduleIndex("Drive2"), &project));
        panel.show();

        // Every status the module reports, and every time-out of its polls
        // at the gateway.
        QList<int> statuses;
        int silentFrom = -1;
        connect(rig.module(), &ZorModule::slaveOut, this, [&](const ZorMessage &m) {
            if (m.msgType() == KM_STATUS && m.msgState() == KS_INFO)
                statuses << m.data().toInt();
            // From the module's word that the node does not answer on.
            if (m.msgType() == KM_SETPROPERTY && m.data().toString() == QLatin1String("PollAnswer=timeout")
                && silentFrom < 0)
                silentFrom = statuses.size();
        });
        int pollTimeouts = 0;
        connect(rig.gateway(), &ZorModule::slaveOut, this, [&](const ZorMessage &m) {
            if (m.msgType() == KM_INTERVIEW && m.msgState() == KS_TIMEOUT
                && m.data().toString().contains(QLatin1String("6041h")))
                ++pollTimeouts;
        });

        QVERIFY(rig.waitForStatus(0, "Idle"));
        rig.module()->setProperty("TargetVelocity", "800", true);
        rig.send(ZorMessage(KM_DRIVE_START, KS_REQUEST));
        QVERIFY(rig.waitForStatus(1, QString(), 20000));
        rig.send(ZorMessage(KM_SET_PROFILE_MODE, KS_REQUEST, 3));
        QVERIFY(rig.waitForStatus(2, QString(), 20000));

        auto *velocity = panel.findChild<QLabel *>("labelActualVelocityValue");
        auto *position = panel.findChild<QLabel *>("labelActualPositionValue");
        auto *note = panel.findChild<QLabel *>("labelActualValuesNote");
        auto *statusLine = panel.findChild<QLineEdit *>("lineEditDriveStatus");
        const auto greyed = [](QLabel *label) { return label->styleSheet().contains(QLatin1String("color")); };
        // Turning and answered: the values in the normal look, no note.
        QVERIFY2(rig.waitUntil([&] { return velocity->text().toInt() > 0 && !greyed(velocity); }, 20000),
                 qPrintable(velocity->text() + " " + note->text()));
        QVERIFY(note->isHidden());

        // The node falls silent just after values arrived: what they were,
        // and when.
        const QString before = position->text();
        QVERIFY(rig.waitUntil([&] { return position->text() != before; }, 20000));
        QVERIFY(rig.sim.command("NODE SET 2 silent=1"));
        const QString lastPosition = position->text();
        const QString lastAnswer = QTime::currentTime().toString("hh:mm:ss");

        QVERIFY2(rig.waitUntil([&] { return greyed(velocity) && greyed(position) && note->isVisible(); }, 20000),
                 qPrintable(note->text()));
        // The time of the values' last answer (a second boundary may lie
        // between the values and the look at the clock).
        QVERIFY2(note->text().startsWith("No answer since "), qPrintable(note->text()));
        const QTime noted = QTime::fromString(note->text().mid(16), "hh:mm:ss");
        QVERIFY2(noted.isValid() && qAbs(noted.secsTo(QTime::fromString(lastAnswer, "hh:mm:ss"))) <= 1,
                 qPrintable(note->text() + " / " + lastAnswer));
        QCOMPARE(velocity->toolTip(), note->text());
        QCOMPARE(position->text(), lastPosition);

        // Two polls in a row time out at the gateway: still greyed, and,
        // since the module noticed the silence, the status never went back
        // to the mode's green.
        QVERIFY(rig.waitUntil([&] { return pollTimeouts >= 2; }, 30000));
        QVERIFY(greyed(velocity));
        QVERIFY2(note->text().startsWith("No answer since "), qPrintable(note->text()));
        const QList<int> whileSilent = statuses.mid(silentFrom);
        QVERIFY(silentFrom >= 0);
        QVERIFY2(!whileSilent.isEmpty(), "no warning while silent");
        for (int status : whileSilent)
            QVERIFY2(status >= 1000, qPrintable(QString::number(status)));
        QVERIFY2(statusLine->styleSheet().contains("#FEE600"), qPrintable(statusLine->styleSheet()));
        QVERIFY2(statusLine->text().startsWith("Warning: "), qPrintable(statusLine->text()));

        // Answering again: the mode's own look and current values return.
        QVERIFY(rig.sim.command("NODE SET 2 silent=0"));
        QVERIFY(rig.waitForStatus(2, QString(), 20000));
        QVERIFY2(rig.waitUntil([&] { return !greyed(velocity) && note->isHidden(); }, 20000),
                 qPrintable(note->text()));
        QCOMPARE(velocity->toolTip(), QString());
    }
};

ZOR_TEST(TestDriveStatusLive)
#include "tst_drivestatuslive.moc"
