// What a node sent, exactly, at every stage of a data log: objects of
// several types sampled on the wire (simulated gateway, independent CANopen
// nodes), kept in the shared series, recorded, read back from the recording
// and shown in the panel's Value column; every value reads back as the node
// sent it (an integer32 of 2147483647 never becomes 2147483648). An object
// the sampling cannot take (integer64) is named with the reason in the
// panel, in the module's replies and in the recording; a plot draws every
// curve that has data beside a curve that has none, live and from the
// recording.
//
// One run of the whole chain (initTestCase) serves the table of values:
// node k holds the k-th value of each type, so that every row is sampled at
// once.
#include "datalogsample.h"
#include "datalogseries.h"
#include "shareddataregistry.h"
#include "simgateway.h"
#include "testdommodel.h"
#include "zorcontentdatalog.h"
#include "zorcontentplot.h"
#include "zormodcaninterface.h"
#include "zormodcanopengateway.h"
#include "zormoddatalog.h"
#include "zormonitoringeditmodel.h"
#include "zorquestionbox.h"
#include "zortest.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <qwt_plot_curve.h>

#include <cstring>
#include <memory>

namespace {

using ModulePtr = std::unique_ptr<ZorModule, ZorModuleDeleter>;

struct TypeOnNode
{
    const char *type;
    const char *code;    // the type code of a monitoring list
    const char *index;
};

const TypeOnNode Types[] = {
    {"integer32", "4", "2005"},
    {"unsigned32", "7", "2002"},
    {"integer16", "3", "2004"},
    {"real32", "8", "2012"},
};
constexpr int Nodes = 9;
const QString Refused = QStringLiteral("001.2013h.00h");
const QString RefusedWhy = QStringLiteral("001.2013h.00h: integer64 cannot be sampled");

QString channelOf(const QString &type, int node)
{
    for (const TypeOnNode &t : Types)
        if (type == QLatin1String(t.type))
            return QStringLiteral("%1.%2h.00h").arg(node, 3, 10, QLatin1Char('0')).arg(QLatin1String(t.index));
    return QString();
}

// The values of one series: value samples, and the texts of its failed ones.
struct SeriesContent
{
    QList<double> values;
    QStringList failures;
    bool found = false;
};

SeriesContent contentOf(int id)
{
    SeriesContent content;
    DataLogSeries *series = id ? SharedDataRegistry::lock(id, 5000) : nullptr;
    if (!series)
        return content;
    content.found = true;
    for (int i = 0; i < series->valueCount(); ++i)
        content.values << series->valueAt(i).value();
    for (int i = 0; i < series->textCount(); ++i)
        content.failures << series->textAt(i).text();
    SharedDataRegistry::unlock(id);
    return content;
}

QString plotDoc(const QString &label, const QList<ZorNewPlotConfigurationData> &curves)
{
    return QStringLiteral("<module type=\"datalog_plot\" label=\"%1\"><docs>%2</docs></module>")
        .arg(label, ZorContentPlot::initialDocument(label, curves, QDateTime::currentDateTime()));
}

} // namespace

class TestDataLogExact : public QObject
{
    Q_OBJECT

    // What the run left behind, for the table's rows.
    QMap<QString, SeriesContent> live;       // by channel
    QMap<QString, SeriesContent> reopened;   // by channel
    QMap<QString, QStringList> recorded;     // by channel: the value fields (and texts) of its lines
    QMap<QString, QString> shown;            // by channel: the Value column's text while sampling
    QMap<QString, QString> summarised;       // by channel: its value field in the module's per-second lines
    QString refusedCell;                     // the Value cell of the integer64 row
    QStringList startReplies, listReplies;   // data of the module's replies to KM_START / KM_DAQ_CONFIG
    QList<int> listReplyStates;
    // Per plot and curve: the y values drawn, and the legend's title.
    QMap<QString, QList<double>> drawnLive, drawnReopened;
    QMap<QString, QString> titlesLive, titlesReopened;

    QString monitoringList() const
    {
        QString rows;
        for (int node = 1; node <= Nodes; ++node) {
            for (const TypeOnNode &t : Types)
                rows += QStringLiteral("<CANopenObject index=\"%1\" subIndex=\"0\" nodeId=\"%2\" name=\"%3 %2\" "
                                       "objectType=\"7\" dataType=\"%4\" accessType=\"rw\" monitorMethod=\"Software\" "
                                       "monitorInterval=\"100\"/>")
                            .arg(QLatin1String(t.index))
                            .arg(node)
                            .arg(QLatin1String(t.type), QLatin1String(t.code));
        }
        rows += QStringLiteral("<CANopenObject index=\"2013\" subIndex=\"0\" nodeId=\"1\" name=\"Test integer64\" "
                               "objectType=\"7\" dataType=\"15\" accessType=\"rw\" monitorMethod=\"Software\" "
                               "monitorInterval=\"100\"/>");
        return QStringLiteral("<docs><MonitoringObjects><CANopenObjectList>%1</CANopenObjectList></MonitoringObjects></docs>")
            .arg(rows);
    }

    static void collectPlot(ZorContentPlot &plot, QMap<QString, QList<double>> &drawn, QMap<QString, QString> &titles)
    {
        plot.updateTimer()->stop();
        plot.updateDisplayedData();
        for (const ZorNewPlotConfigurationData &curve : plot.curves()) {
            const QString key = plot.title() + "/" + curve.dataObjectId;
            const QwtPlotCurve *c = plot.plot()->curve(curve.dataObjectId);
            QList<double> ys;
            for (size_t i = 0; i < c->dataSize(); ++i)
                ys << c->sample(int(i)).y();
            drawn.insert(key, ys);
            titles.insert(key, c->title().text());
        }
    }

private slots:
    void initTestCase()
    {
        ZorMessage::registerMetaType();
        ZorModCanOpenGateway::registerCreator();
        ZorQuestionBox::setHook([](const ZorQuestionBox::Question &) { return QMessageBox::Yes; });
        static QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));

        SimGateway sim;
        QStringList arguments;
        for (int node = 1; node <= Nodes; ++node)
            arguments << "--node" << QString::number(node);
        QVERIFY2(sim.start(arguments), qPrintable(sim.errorString()));
        // Node k holds the k-th value of each type (the last one again where
        // a type has fewer).
        const QMap<QString, QStringList> bytes = {
            {"integer32", {"00 00 00 00", "01 00 00 01", "15 cd 5b 07", "ff ff ff 7f", "01 00 00 80"}},
            {"unsigned32", {"00 00 00 00", "01 00 00 01", "15 cd 5b 07", "ff ff ff 7f", "ff ff ff ff"}},
            {"integer16", {"00 00", "ff 7f", "00 80", "00 80", "00 80"}},
            {"real32", {"00 00 00 00", "00 00 c0 3f", "00 00 80 be", "cd cc cc 3d", "00 00 80 4b", "17 b7 d1 38",
                        "6f 12 03 3a", "ff ff 7f 7f", "00 00 00 80"}},
        };
        for (int node = 1; node <= Nodes; ++node)
            for (const TypeOnNode &t : Types)
                QVERIFY(sim.command(QStringLiteral("NODE PUT %1 %2 0 %3")
                                        .arg(node)
                                        .arg(QLatin1String(t.index),
                                             bytes.value(t.type).at(qMin(node, bytes.value(t.type).size()) - 1))));

        const QString i32 = channelOf("integer32", 2), r32 = channelOf("real32", 2);
        TestDomModel model;
        model.addModule("datalog", "Scope", QString(),
                        monitoringList()
                            + plotDoc("Both", {ZorNewPlotConfigurationData(i32, "integer32 2", Qt::blue),
                                               ZorNewPlotConfigurationData(r32, "real32 2", Qt::red)})
                            + plotDoc("Refused", {ZorNewPlotConfigurationData(i32, "integer32 2", Qt::blue),
                                                  ZorNewPlotConfigurationData(Refused, "Test integer64", Qt::red)}));
        const QModelIndex scopeIndex = model.moduleIndex("Scope");

        ModulePtr can(new ZorModCanInterface(QStringLiteral("CAN1"), QStringLiteral("canusb")));
        can->setProperty(QStringLiteral("Port"), sim.address(), false);
        can->setProperty(QStringLiteral("Baudrate"), QStringLiteral("1M"), false);
        can->start();
        auto *module = new ZorModDataLog;
        ModulePtr owner(module);
        QVERIFY(module->setupZorModule(scopeIndex, &model));
        ZorContentDataLog panel;
        ZorContentPlot both, refused;
        int status = -1;
        for (ZorPanel *p : {static_cast<ZorPanel *>(&panel), static_cast<ZorPanel *>(&both),
                            static_cast<ZorPanel *>(&refused)}) {
            connect(p, &ZorPanel::msgOut, module, &ZorModule::slaveIn);
            connect(module, &ZorModule::slaveOut, p, &ZorPanel::msgIn);
        }
        connect(module, &ZorModule::slaveOut, this, [&](const ZorMessage &m) {
            if (m.msgType() == KM_STATUS)
                status = m.data().toInt();
            if (m.msgType() == KM_DAQ_DATA && m.msgState() == KS_INFO)
                for (const QString &line : m.data().toString().split('\n', Qt::SkipEmptyParts))
                    summarised.insert(DataLogSample::channelOfLine(line), line.section(',', 2));
            if (m.msgType() == KM_START && m.msgState() == KS_ANSWER)
                startReplies << m.data().toString();
            if (m.msgType() == KM_DAQ_CONFIG && m.msgState() != KS_REQUEST) {
                listReplies << m.data().toString();
                listReplyStates << m.msgState();
            }
        });
        module->start();
        module->connectSlave(can.get());
        QVERIFY(panel.setupZorPanel(scopeIndex, &model));
        QVERIFY(both.setupZorPanel(model.index(0, 0, scopeIndex), &model));
        QVERIFY(refused.setupZorPanel(model.index(1, 0, scopeIndex), &model));
        for (ZorContentPlot *plot : {&both, &refused}) {
            plot->resize(900, 500);
            plot->show();
            QVERIFY(QTest::qWaitForWindowExposed(plot));
        }
        QTRY_COMPARE_WITH_TIMEOUT(status, 0, 10000);
        const int rows = panel.monitoringModel()->rowCount();
        QCOMPARE(rows, Nodes * int(sizeof(Types) / sizeof(Types[0])) + 1);
        refusedCell = panel.monitoringModel()->index(rows - 1, ZorMonitoringEditModel::ValueColumn).data().toString();

        panel.findChild<QAction *>("actionRecord")->trigger();
        QTRY_VERIFY(QFile::exists(panel.companionPath()));
        const QString csv = panel.recordingPath();
        panel.findChild<QAction *>("actionStart")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(status, 101, 10000);

        // Every channel sampled at least twice, and shown.
        const auto everyChannel = [&] {
            const QMap<QString, int> ids = panel.sharedIds();
            for (int node = 1; node <= Nodes; ++node)
                for (const TypeOnNode &t : Types) {
                    const QString channel = channelOf(t.type, node);
                    if (contentOf(ids.value(channel)).values.size() < 2)
                        return false;
                    const QModelIndex row = panel.monitoringModel()->findDataObject(channel);
                    if (panel.monitoringModel()->index(row.row(), ZorMonitoringEditModel::ValueColumn).data().toString().isEmpty())
                        return false;
                }
            return true;
        };
        // A channel that never gets its samples fails its rows below.
        if (!QTest::qWaitFor(everyChannel, 20000))
            qWarning("Not every channel was sampled twice within 20 s.");
        // Past the next per-second summary, so that every cell shows a sample.
        QTest::qWait(1200);
        for (int node = 1; node <= Nodes; ++node)
            for (const TypeOnNode &t : Types) {
                const QString channel = channelOf(t.type, node);
                const QModelIndex row = panel.monitoringModel()->findDataObject(channel);
                shown.insert(channel, panel.monitoringModel()->index(row.row(), ZorMonitoringEditModel::ValueColumn).data().toString());
            }
        collectPlot(both, drawnLive, titlesLive);
        collectPlot(refused, drawnLive, titlesLive);
        panel.findChild<QAction *>("actionStop")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(status, 0, 10000);
        for (auto it = panel.sharedIds().cbegin(); it != panel.sharedIds().cend(); ++it)
            live.insert(it.key(), contentOf(it.value()));
        panel.findChild<QAction *>("actionRecord")->trigger();
        QTRY_VERIFY(!panel.findChild<QAction *>("actionRecord")->isChecked());

        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        for (const QString &line : QString::fromLatin1(file.readAll()).split("\r\n", Qt::SkipEmptyParts))
            recorded[DataLogSample::channelOfLine(line)] << line.section(',', 2);
        file.close();

        panel.on_actionOpen_triggered(csv);
        QTRY_COMPARE_WITH_TIMEOUT(status, 201, 20000);
        QTRY_VERIFY(both.controlsEnabled());
        QTRY_VERIFY(panel.sharedIds().contains(i32));
        for (auto it = panel.sharedIds().cbegin(); it != panel.sharedIds().cend(); ++it)
            reopened.insert(it.key(), contentOf(it.value()));
        QTRY_VERIFY(both.sharedIds().value(i32) == panel.sharedIds().value(i32));
        QTRY_VERIFY(refused.sharedIds().value(i32) == panel.sharedIds().value(i32));
        collectPlot(both, drawnReopened, titlesReopened);
        collectPlot(refused, drawnReopened, titlesReopened);

        module->stop();
        QDir::setCurrent(previous);
    }

    void cleanupTestCase() { ZorQuestionBox::setHook({}); }

    void valuesReadBackAsSent_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("node");
        QTest::addColumn<QString>("value");      // the node's value, exactly
        QTest::addColumn<QString>("recorded");   // its field in the recording
        QTest::addColumn<QString>("shownText");  // the Value column's text
        const auto row = [](const char *type, int node, const char *value, const char *recorded, const char *shown) {
            QTest::addRow("%s %s", type, value) << QString(type) << node << QString(value) << QString(recorded)
                                                << QString(shown);
        };
        row("integer32", 1, "0", "0", "0");
        row("integer32", 2, "16777217", "16777217", "16777217");
        row("integer32", 3, "123456789", "123456789", "123456789");
        row("integer32", 4, "2147483647", "2147483647", "2147483647");
        row("integer32", 5, "-2147483647", "-2147483647", "-2147483647");
        row("unsigned32", 1, "0", "0", "0");
        row("unsigned32", 2, "16777217", "16777217", "16777217");
        row("unsigned32", 3, "123456789", "123456789", "123456789");
        row("unsigned32", 4, "2147483647", "2147483647", "2147483647");
        row("unsigned32", 5, "4294967295", "4294967295", "4294967295");
        row("integer16", 1, "0", "0", "0");
        row("integer16", 2, "32767", "32767", "32767");
        row("integer16", 3, "-32768", "-32768", "-32768");
        row("real32", 1, "0", "0", "0");
        row("real32", 2, "1.5", "1.500", "1.500");
        row("real32", 3, "-0.25", "-0.250", "-0.250");
        row("real32", 4, "0.1", "0.100", "0.100");
        row("real32", 5, "16777216", "16777216", "16777216");
        row("real32", 6, "0.0001", "0.0001", "0.0001");
        row("real32", 7, "0.0005", "0.0005", "0.0005");
        row("real32", 8, "3.4028235e+38", "3.4028235e+38", "3.4028235e+38");
        row("real32", 9, "-0", "-0", "-0");
    }

    void valuesReadBackAsSent()
    {
        QFETCH(QString, type);
        QFETCH(int, node);
        QFETCH(QString, value);
        QFETCH(QString, recorded);
        QFETCH(QString, shownText);
        const QString channel = channelOf(type, node);
        const double exact = value.toDouble();
        // In memory.
        const SeriesContent memory = live.value(channel);
        QVERIFY2(memory.values.size() >= 2, qPrintable(channel));
        for (const double v : memory.values)
            QVERIFY2(v == exact, qPrintable(QString::number(v, 'g', 17)));
        QCOMPARE(memory.failures, QStringList());
        // In the recording, line for line.
        const QStringList fields = this->recorded.value(channel);
        QCOMPARE(fields.size(), memory.values.size());
        for (const QString &field : fields)
            QCOMPARE(field, recorded);
        // Read back from the recording.
        const SeriesContent back = reopened.value(channel);
        QCOMPARE(back.values, memory.values);
        // A real32 is the node's four bytes again.
        if (type == QLatin1String("real32")) {
            const float single = float(back.values.value(0));
            quint32 bits = 0, sent = 0;
            std::memcpy(&bits, &single, 4);
            const float written = float(value.toDouble());   // toFloat refuses 3.4028235e+38
            std::memcpy(&sent, &written, 4);
            QCOMPARE(bits, sent);
            QCOMPARE(double(single), double(written));
        }
        // In the Value column, and to the panel side as the recording has it.
        QCOMPARE(shown.value(channel), shownText);
        QCOMPARE(summarised.value(channel), recorded);
    }

    // The integer64 object is listed, never polled, and named wherever the
    // data log speaks of it.
    void anObjectThatCannotBeSampledIsNamed()
    {
        QCOMPARE(refusedCell, QStringLiteral("integer64 cannot be sampled"));
        QVERIFY2(startReplies.contains(RefusedWhy), qPrintable(startReplies.join(" | ")));
        // The panel's list comes back failed, the object named in its line;
        // the others are confirmed as sampled.
        QVERIFY(!listReplies.isEmpty());
        QCOMPARE(listReplyStates.last(), int(KS_FAIL));
        const QStringList lines = listReplies.last().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.filter(RefusedWhy), QStringList{RefusedWhy});
        QCOMPARE(lines.size(), Nodes * int(sizeof(Types) / sizeof(Types[0])) + 1);
        // Named once for each confirmation of the list (the list saved with
        // the project at the start, then the panel's).
        const QStringList notes = recorded.value(Refused);
        QVERIFY(!notes.isEmpty());
        QCOMPARE(notes.filter("nan," + RefusedWhy).size(), notes.size());
        QCOMPARE(live.value(Refused).failures.size(), notes.size());
        QCOMPARE(live.value(Refused).failures.filter(RefusedWhy).size(), notes.size());
        QCOMPARE(reopened.value(Refused).failures, live.value(Refused).failures);
        QCOMPARE(live.value(Refused).values, QList<double>());
        QCOMPARE(reopened.value(Refused).values, QList<double>());
    }

    // A plot draws every curve that has data: an integer32 beside a real32,
    // and an integer32 beside the integer64, which draws nothing and whose
    // legend entry says why; live and from the recording alike.
    void plotsDrawEveryCurveThatHasData_data()
    {
        QTest::addColumn<bool>("fromRecording");
        QTest::newRow("live") << false;
        QTest::newRow("from the recording") << true;
    }

    void plotsDrawEveryCurveThatHasData()
    {
        QFETCH(bool, fromRecording);
        const QMap<QString, QList<double>> &drawn = fromRecording ? drawnReopened : drawnLive;
        const QMap<QString, QString> &titles = fromRecording ? titlesReopened : titlesLive;
        const QString i32 = channelOf("integer32", 2), r32 = channelOf("real32", 2);
        const auto only = [](const QList<double> &ys, double v) {
            if (ys.isEmpty())
                return false;
            for (const double y : ys)
                if (y != v)
                    return false;
            return true;
        };
        QVERIFY2(only(drawn.value("Both/" + i32), 16777217), qPrintable(titles.value("Both/" + i32)));
        QVERIFY(only(drawn.value("Both/" + r32), 1.5));
        QCOMPARE(titles.value("Both/" + i32), QStringLiteral("integer32 2"));
        QCOMPARE(titles.value("Both/" + r32), QStringLiteral("real32 2"));
        QVERIFY(only(drawn.value("Refused/" + i32), 16777217));
        QCOMPARE(drawn.value("Refused/" + Refused), QList<double>());
        QCOMPARE(titles.value("Refused/" + Refused), "Test integer64 (" + RefusedWhy + ")");
    }
};

ZOR_TEST(TestDataLogExact)
#include "tst_datalogexact.moc"
