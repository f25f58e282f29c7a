// The CAN monitor and the CAN sender on a real CAN interface module, against
// the simulated gateway with one CANopen node: the monitor on the module's
// master side, the sender on its slave side, as the project wires them.
#include "canframes.h"
#include "simgateway.h"
#include "zorcontentcanmonitor.h"
#include "zorcontentcansender.h"
#include "zormodcaninterface.h"
#include "zortempsettings.h"
#include "zortest.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Rows of the monitor's table as "ID|Data|Dir".
QStringList shownFrames(const ZorContentCanmonitor &monitor)
{
    const QAbstractItemModel *model = monitor.tableView()->model();
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->index(row, 2).data().toString() + '|' + model->index(row, 3).data().toString()
                    + '|' + model->index(row, 4).data().toString();
    return rows;
}

int indexOfPrefix(const QStringList &rows, const QString &prefix, int from = 0)
{
    for (int i = from; i < rows.size(); ++i)
        if (rows.at(i).startsWith(prefix))
            return i;
    return -1;
}

} // namespace

class TestCanPanelsLive : public QObject
{
    Q_OBJECT

    std::unique_ptr<ZorTest::TempSettings> settings;

private slots:
    void initTestCase()
    {
        settings = std::make_unique<ZorTest::TempSettings>();
        ZorMessage::registerMetaType();
    }

    void heartbeatsAndAPlayedSdoRead()
    {
        SimGateway gw;
        QVERIFY2(gw.start({"--node", "1 heartbeat=100"}), qPrintable(gw.errorString()));
        std::unique_ptr<ZorModCanInterface, ZorModuleDeleter> module(
            new ZorModCanInterface(QStringLiteral("CAN1"), QStringLiteral("canusb")));
        module->setProperty("Port", gw.address(), false);
        module->setProperty("Baudrate", "250K", false);

        ZorContentCanmonitor monitor;
        QVERIFY(monitor.tableModel()->setDecoder("CANopen"));
        ZorContentCanSender sender;
        connect(&monitor, &ZorPanel::msgOut, module.get(), &ZorModule::masterIn);
        connect(module.get(), &ZorModule::masterOut, &monitor, &ZorPanel::msgIn);
        connect(&sender, &ZorPanel::msgOut, module.get(), &ZorModule::slaveIn);
        connect(module.get(), &ZorModule::slaveOut, &sender, &ZorPanel::msgIn);
        module->start();

        auto *box = sender.findChild<QComboBox *>("comboBoxSeq");
        auto *editor = sender.findChild<QPlainTextEdit *>("plainTextEditSeq");
        box->addItem("01: Read device type");
        editor->setPlainText("; read the device type\n"
                             "send 601h,8,40 00 10 00 00 00 00 00\n"
                             "wait 581h,8,4? 00 10 00*,2000");
        sender.findChild<QAction *>("actionPlay")->trigger();

        // The request goes out as TX, the node answers (an expedited upload of
        // the device type), heartbeats keep coming (pre-operational: 7f).
        QStringList rows;
        QTRY_VERIFY_WITH_TIMEOUT(
            (rows = shownFrames(monitor), indexOfPrefix(rows, "581h|") >= 0
                                              && indexOfPrefix(rows, "701h|7f|") >= 0),
            10000);
        const int request = indexOfPrefix(rows, "601h|");
        QCOMPARE(rows.at(request), QStringLiteral("601h|40 00 10 00 00 00 00 00|TX"));
        const int reply = indexOfPrefix(rows, "581h|");
        QVERIFY(reply > request);
        QCOMPARE(rows.at(reply), QStringLiteral("581h|42 00 10 00 92 01 02 00|RX"));
        const QAbstractItemModel *table = monitor.tableView()->model();
        // Every row has its direction, every received one a time: the
        // gateway's stamps ("TimestampMode" 1), rising from heartbeat to
        // heartbeat.
        int lastStamp = -1;
        for (int row = 0; row < table->rowCount(); ++row) {
            const QString dir = table->index(row, 4).data().toString();
            QVERIFY(dir == "TX" || dir == "RX");
            if (dir == "TX")
                continue;
            bool isNumber = false;
            const int stamp = table->index(row, 1).data().toString().toInt(&isNumber);
            QVERIFY2(isNumber, qPrintable(rows.at(row)));
            if (rows.at(row).startsWith("701h|")) {
                QVERIFY(stamp >= lastStamp || lastStamp - stamp > 30000); // 16-bit wrap
                lastStamp = stamp;
            }
        }
        QCOMPARE(table->index(reply, 5).data().toString(),
                 QStringLiteral("SDO answer node 1: read 1000h:00 = 00020192h"));

        // The sequence was stored in the module, and the player ran it to its end.
        QCOMPARE(module->property("SendSequence0"), editor->toPlainText());
        QTRY_VERIFY_WITH_TIMEOUT(sender.findChild<QAction *>("actionPlay")->isEnabled(), 5000);
        QVERIFY(sender.findChild<QAction *>("actionStop")->isChecked());
    }

    // Frames at the full rate of a 1 Mbit/s bus, heartbeats of two nodes
    // and frames this program sends (TX) in between, with the CANopen
    // decoder on, while Record is switched on and off again and again: each
    // block of the trace file holds every frame the monitor numbered
    // between its Record and its Stop, once and in order, each line as the
    // table shows the row; and the table showed every earlier frame when
    // Record was pressed.
    void traceHoldsEveryFrameBetweenRecordAndStop()
    {
        SimGateway gw;
        QVERIFY2(gw.start({"--timing", "1000000", "--node", "1 heartbeat=5", "--node", "2 heartbeat=7"}),
                 qPrintable(gw.errorString()));
        std::unique_ptr<ZorModCanInterface, ZorModuleDeleter> module(
            new ZorModCanInterface(QStringLiteral("CAN1"), QStringLiteral("canusb")));
        module->setProperty("Port", gw.address(), false);
        module->setProperty("Baudrate", "1M", false);
        ZorContentCanmonitor monitor;
        QVERIFY(monitor.tableModel()->setDecoder("CANopen"));
        connect(&monitor, &ZorPanel::msgOut, module.get(), &ZorModule::masterIn);
        connect(module.get(), &ZorModule::masterOut, &monitor, &ZorPanel::msgIn);
        module->start();
        module->slaveIn(ZorMessage(KM_START, KS_REQUEST));   // as the interface's panel starts it
        QTRY_VERIFY_WITH_TIMEOUT(gw.query("CLIENTS").contains(":open:"), 10000);
        // Transmit requests of the master every few ms (the CAN sender's
        // way): their frames come back to the monitor as TX.
        QTimer transmit;
        int sentCount = 0;
        connect(&transmit, &QTimer::timeout, [&] {
            module->slaveIn(ZorTest::frameMessage(QStringLiteral("77fh,1,%1").arg(++sentCount % 256, 2, 16,
                                                                                  QLatin1Char('0')),
                                                   KS_REQUEST));
        });
        transmit.start(3);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath("flood.txt");
        monitor.findChild<QLineEdit *>("lineEditTracefile")->setText(file);
        auto *record = monitor.findChild<QAction *>("actionRecord");
        // The blocks of the file: per block its lines, split into fields.
        const auto readBlocks = [&file] {
            QList<QList<QStringList>> blocks;
            QFile trace(file);
            if (!trace.open(QIODevice::ReadOnly | QIODevice::Text))
                return blocks;
            for (const QString &line : QString::fromUtf8(trace.readAll()).split('\n', Qt::SkipEmptyParts)) {
                if (line.endsWith("Trace File Started"))
                    blocks.append(QList<QStringList>());
                else if (!blocks.isEmpty() && !line.endsWith("Trace file stopped") && !line.startsWith("Frame #"))
                    blocks.last().append(line.split('\t'));
            }
            return blocks;
        };
        int framesTraced = 0, transmitted = 0, heartbeats = 0, spans = 0;
        QElapsedTimer clock;
        clock.start();
        // Twelve spans at least, and on until the trace has held sent frames
        // and heartbeats too (a slowed build can fill a short span with the
        // flood alone).
        while ((spans < 12 || transmitted == 0 || heartbeats == 0) && clock.elapsed() < 60000) {
            // A full bus in chunks on every other span, so that the heartbeats
            // and the sent frames, which queue behind what the bus holds, come
            // in between; the spans between see the quiet bus.
            if (spans % 2 == 0)
                QVERIFY(gw.command("FLOOD 900"));
            QTest::qWait(37);
            const int before = monitor.tableModel()->frameCount();
            record->trigger();
            QVERIFY(record->isChecked());
            QCOMPARE(monitor.tableModel()->pendingCount(), 0);
            QTest::qWait(61);
            const int last = monitor.tableModel()->frameCount();
            record->trigger();
            QVERIFY(!record->isChecked());
            ++spans;

            // The block just closed against the rows the table shows: the
            // same numbers, once each and in order, with the same fields.
            const QList<QList<QStringList>> blocks = readBlocks();
            QCOMPARE(blocks.size(), spans);
            const QList<QStringList> &lines = blocks.last();
            QCOMPARE(lines.size(), last - before);
            monitor.tableModel()->update();
            const ZorMonitorTableModel *table = monitor.tableModel();
            const int firstRow = table->rowCount() - (table->frameCount() - before);
            QVERIFY(firstRow >= 0);
            for (int k = 0; k < lines.size(); ++k) {
                QStringList shown;
                for (int column = 0; column < ZorMonitorTableModel::ColumnCount; ++column)
                    shown << table->index(firstRow + k, column).data().toString();
                QCOMPARE(shown.first().toInt(), before + 1 + k);
                QCOMPARE(lines.at(k), shown);
                transmitted += shown.at(ZorMonitorTableModel::DirColumn) == "TX";
                heartbeats += shown.at(ZorMonitorTableModel::DescriptionColumn).startsWith("Heartbeat");
            }
            framesTraced += lines.size();
        }
        transmit.stop();
        QVERIFY(spans >= 12);
        QVERIFY2(framesTraced > 1000, qPrintable(QString::number(framesTraced)));
        QVERIFY2(transmitted > 0 && heartbeats > 0,
                 qPrintable(QStringLiteral("%1 TX, %2 heartbeats").arg(transmitted).arg(heartbeats)));
    }
};

ZOR_TEST(TestCanPanelsLive)
#include "tst_canpanelslive.moc"
