// The data-log module without a bus: its properties, its control messages
// (one reply to each request in every state), the status texts with their
// markers, recording requests, the state it reports to a panel made anew,
// and file mode (loading a recording in time slices with progress, its
// errors, cancel).
#include "datalogtesting.h"
#include "testdommodel.h"
#include "zormoddatalog.h"
#include "zortest.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>

#include <memory>

namespace tst_datalogmodule {

using ModulePtr = std::unique_ptr<ZorModule, ZorModuleDeleter>;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace tst_datalogmodule

using namespace tst_datalogmodule;

class TestDataLogModule : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    TestDomModel *model = nullptr;
    ZorModDataLog *module = nullptr;
    ModulePtr owner;
    PanelSide panel;

    QString file(const QString &name) const { return dir.filePath(name); }

    ZorMessage send(int type, int state, const QString &data)
    {
        const ZorMessage m(type, state, data);
        module->slaveIn(m);
        return m;
    }
    ZorMessage control(const QString &data, int state = KS_REQUEST) { return send(KM_DAQ_CONTROL, state, data); }
    bool waitForStatus(int status, const QString &text)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            if (panel.lastStatus() == status && panel.lastInfoText() == text)
                return true;
            QTest::qWait(5);
        }
        qWarning() << "status" << panel.lastStatus() << panel.lastInfoText();
        return false;
    }
    // The answer (any state but KS_INFO) to a request, by its id.
    ZorMessage waitForAnswer(const ZorMessage &request, int timeoutMs = 10000)
    {
        ZorMessage found;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs && found.msgType() == KM_UNDEFINED) {
            for (const ZorMessage &m : panel.all())
                if (m == request && m.msgState() != KS_INFO && m.msgState() != KS_REQUEST)
                    found = m;
            QTest::qWait(5);
        }
        return found;
    }
    // bringInto, with a recording of one row ready to load in `files`
    // ("run.csv" and its "run.xml"); "rec.csv" there is left free.
    void bringIntoWithRecording(const QString &state, const QTemporaryDir &files)
    {
        writeFile(files.filePath("run.csv"), "001.6064h.00h,2024-03-05 10:00:00.000,1\r\n");
        writeFile(files.filePath("run.xml"), "<x/>");
        bringInto(state, files);
    }
    // Brings the module into a state of its machine, named as its state
    // report names it ("modified": loaded, then a property set); a recording
    // to load or one that keeps loading is made in `files`.
    void bringInto(const QString &state, const QTemporaryDir &files)
    {
        module->start();
        QVERIFY(waitForStatus(0, "Idle"));
        if (state == "idle")
            return;
        if (state == "running") {
            send(KM_START, KS_REQUEST, QString());
            QVERIFY(waitForStatus(101, "Live Mode"));
            return;
        }
        control("5,1");
        QVERIFY(waitForStatus(1201, "No recording loaded"));
        if (state == "loading") {
            QByteArray bytes;
            for (int i = 0; i < 3000; ++i)
                bytes += "001.6064h.00h,2024-03-05 10:00:00.000," + QByteArray::number(i) + "\r\n";
            writeFile(files.filePath("long.csv"), bytes);
            writeFile(files.filePath("long.xml"), "<x/>");
            module->setLinesPerCycle(1);
            control("4," + files.filePath("long.csv"));
            QVERIFY(waitForStatus(1202, "Loading Log File..."));
        } else if (state == "loaded" || state == "modified") {
            writeFile(files.filePath("shown.csv"), QByteArray());
            writeFile(files.filePath("shown.xml"), "<x/>");
            control("4," + files.filePath("shown.csv"));
            QVERIFY(waitForStatus(201, "Recording Loaded"));
            if (state == "modified") {
                send(KM_SETPROPERTY, KS_REQUEST, "TriggerState=0");
                QVERIFY(waitForStatus(1203, "Triggers config. changed - please reload file"));
            }
        } else if (state == "error") {
            control("4," + files.filePath("missing.csv"));
            QVERIFY(waitForStatus(2200, "Log Viewer Error"));
        }
    }
    // The state and the recording flag of the module's state report.
    QString stateReport()
    {
        const ZorMessage answer = waitForAnswer(control("6"));
        return answer.data().toString().section(',', 1, 2);
    }
    // The module's messages that carry the id of `request`.
    int repliesTo(const ZorMessage &request) const
    {
        int count = 0;
        // Progress of a load carries its id too, as news, not a reply.
        for (const ZorMessage &m : panel.all())
            if (m == request && m.msgState() != KS_INFO)
                ++count;
        return count;
    }
    void startInFileMode()
    {
        module->start();
        QVERIFY(waitForStatus(0, "Idle"));
        control("5,1");
        QVERIFY(waitForStatus(1201, "No recording loaded"));
    }

private slots:
    void init()
    {
        ZorMessage::registerMetaType();
        model = new TestDomModel;
        model->addModule("datalog", "Scope");
        module = new ZorModDataLog;
        owner.reset(module);
        panel.clear();
        QVERIFY(module->setupZorModule(model->moduleIndex("Scope"), model));
        connect(module, &ZorModule::slaveOut, this, [this](const ZorMessage &m) { panel.record(m); },
                Qt::DirectConnection);
    }
    void cleanup()
    {
        owner.reset();
        delete model;
    }

    void triggerTimesKeptInRange_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("stored");
        QTest::newRow("leading zero") << "PreTriggerTimeMsec" << "0100" << "100";
        QTest::newRow("negative") << "PreTriggerTimeMsec" << "-5" << "4000";
        QTest::newRow("above the limit") << "PreTriggerTimeMsec" << "100001" << "4000";
        QTest::newRow("at the limit") << "PreTriggerTimeMsec" << "100000" << "100000";
        QTest::newRow("no number") << "PostTriggerTimeMsec" << "1s" << "1000";
        QTest::newRow("zero") << "PostTriggerTimeMsec" << " 0 " << "0";
        QTest::newRow("other properties as given") << "TriggerConfig" << " 001.6064h.00h " << " 001.6064h.00h ";
    }

    void triggerTimesKeptInRange()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, stored);
        QCOMPARE(module->property("PreTriggerTimeMsec"), QStringLiteral("4000"));
        QCOMPARE(module->property("PostTriggerTimeMsec"), QStringLiteral("1000"));
        QCOMPARE(module->property("TriggerState"), QStringLiteral("0"));
        send(KM_SETPROPERTY, KS_REQUEST, name + "=" + value);
        QCOMPARE(module->property(name), stored);
        QTRY_COMPARE(model->storedProperty("Scope", name), stored);
    }

    void controlCodesRead_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("data");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("arguments");
        QTest::newRow("start recording") << int(KM_DAQ_CONTROL) << "1,/tmp/a,b.csv" << 1 << "/tmp/a,b.csv";
        QTest::newRow("code alone") << int(KM_DAQ_CONTROL) << "2" << 2 << "";
        QTest::newRow("channels") << int(KM_DAQ_CONTROL) << "3,001.6064h.00h,002.6041h.00h" << 3
                                  << "001.6064h.00h,002.6041h.00h";
        QTest::newRow("no number") << int(KM_DAQ_CONTROL) << "x,1" << 0 << "1";
        QTest::newRow("other message") << int(KM_STATUS) << "5,1" << 0 << "";
    }

    void controlCodesRead()
    {
        QFETCH(int, type);
        QFETCH(QString, data);
        QFETCH(int, code);
        QFETCH(QString, arguments);
        const ZorMessage m(type, KS_REQUEST, data);
        QCOMPARE(ZorModDataLog::daqControlCode(m), code);
        QCOMPARE(ZorModDataLog::daqControlArguments(m), arguments);
    }

    // Blank lines are passed over, a channel's first line counts and an id
    // that is no number is 0.
    void sharedIdsListRead()
    {
        const QMap<QString, int> ids =
            ZorModDataLog::sharedIdsOf("001.6064h.00h,7\n\n002.6041h.00h,x\n001.6064h.00h,9\n003.1000h.00h\n");
        const QMap<QString, int> expected{{"001.6064h.00h", 7}, {"002.6041h.00h", 0}, {"003.1000h.00h", 0}};
        QCOMPARE(ids, expected);
        QVERIFY(ZorModDataLog::sharedIdsOf(QString()).isEmpty());
    }

    // The markers follow trigger capture and recording; file mode never
    // shows "(Trigger On)"; a file that cannot be opened is answered
    // KS_FAIL and shows no "(Recording)".
    void statusTextsCarryTheMarkers()
    {
        module->start();
        QVERIFY(waitForStatus(0, "Idle"));
        send(KM_SETPROPERTY, KS_REQUEST, "TriggerState=1");
        QVERIFY(waitForStatus(0, "Idle (Trigger On)"));

        const ZorMessage failing = control("1," + dir.path());
        const ZorMessage failed = waitForAnswer(failing);
        QCOMPARE(failed.msgState(), int(KS_FAIL));
        QVERIFY2(failed.data().toString().startsWith("1,") && failed.data().toString().size() > 2,
                 qPrintable(failed.data().toString()));

        const ZorMessage recording = control("1," + file("rec.csv"));
        const ZorMessage answer = waitForAnswer(recording);
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QCOMPARE(answer.data().toString(), QStringLiteral("1"));
        QCOMPARE(answer.origin(), QStringLiteral("Scope"));
        QVERIFY(waitForStatus(0, "Idle (Trigger On) (Recording)"));

        send(KM_START, KS_REQUEST, QString());
        QVERIFY(waitForStatus(101, "Live Mode (Trigger On) (Recording)"));
        control("5,1");   // only the idle state switches to file mode
        send(KM_SETPROPERTY, KS_REQUEST, "TriggerState=0");
        QVERIFY(waitForStatus(101, "Live Mode (Recording)"));
        send(KM_SETPROPERTY, KS_REQUEST, "TriggerState=1");
        send(KM_STOP, KS_REQUEST, QString());
        QVERIFY(waitForStatus(0, "Idle (Trigger On) (Recording)"));
        control("2");
        QVERIFY(waitForStatus(0, "Idle (Trigger On)"));

        control("1," + file("rec.csv"));
        QVERIFY(waitForStatus(0, "Idle (Trigger On) (Recording)"));
        control("5,1");
        QVERIFY(waitForStatus(1201, "No recording loaded"));
        control("5,0");
        QVERIFY(waitForStatus(0, "Idle (Trigger On)"));
    }

    // A recording name of blanks alone is refused, and no file appears in
    // the working folder; the recording is not claimed.
    void blankRecordingNamesRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("blank") << " ";
        QTest::newRow("tab") << "\t";
        QTest::newRow("blanks and tab") << " \t ";
        QTest::newRow("empty") << "";
    }
    void blankRecordingNamesRefused()
    {
        QFETCH(QString, name);
        QTemporaryDir work;
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        module->start();
        QVERIFY(waitForStatus(0, "Idle"));
        const ZorMessage failed = waitForAnswer(control("1," + name));
        QDir::setCurrent(before);
        QCOMPARE(failed.msgState(), int(KS_FAIL));
        QCOMPARE(failed.data().toString(), QStringLiteral("1,No recording file name given."));
        QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(panel.lastInfoText(), QStringLiteral("Idle"));
    }

    // What the gateway would send, played into the module's slave side:
    // samples of confirmed channels are stored, those of channels sampled
    // "Off" or unknown are not; a recording whose writes fail is reported
    // (to the sender that started it: the failure carries its request's
    // id) and no longer claimed.
    void slaveSamplesStoredAndWriteFailuresReported()
    {
        if (!QFile::exists("/dev/full"))
            QSKIP("no /dev/full to fail writes on");
        module->start();
        QVERIFY(waitForStatus(0, "Idle"));
        const ZorMessage start = control("1,/dev/full");
        QCOMPARE(waitForAnswer(start).msgState(), int(KS_ANSWER));
        send(KM_START, KS_REQUEST, QString());
        QVERIFY(waitForStatus(101, "Live Mode (Recording)"));
        const QString a = "001.6064h.00h", off = "001.2000h.00h";
        module->masterIn(ZorMessage(KM_DAQ_CONFIG, KS_ANSWER, a + ",pos,integer32,Software,100,1\n" + off
                                                                  + ",u8,unsigned8,Off,100,0\n"));
        QTRY_COMPARE(panel.sharedIds().keys(), QStringList({a}));
        QTRY_COMPARE(panel.dataOf(KM_DAQ_CONFIG, KS_ANSWER).value(0),
                     a + ",pos,integer32,Software,100,1\n" + off + ",u8,unsigned8,Off,100,0\n");
        module->masterIn(ZorMessage(KM_DAQ_DATA, KS_INFO, a + ",2024-03-05 10:00:00.000,5\n" + off
                                                               + ",2024-03-05 10:00:00.000,1\n"
                                                                 "003.1000h.00h,2024-03-05 10:00:00.000,1\n"));
        QVERIFY(waitForStatus(101, "Live Mode"));
        const QStringList failures = panel.dataOf(KM_DAQ_CONTROL, KS_FAIL);
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().startsWith("1,") && failures.first().size() > 2, qPrintable(failures.first()));
        QCOMPARE(panel.ofType(KM_DAQ_CONTROL, KS_FAIL).first().msgId(), start.msgId());
        QCOMPARE(seriesLines(panel.sharedIds().value(a), a), QStringList({a + ",2024-03-05 10:00:00.000,5"}));
        QTRY_COMPARE(panel.sharedIds().keys(), QStringList({a}));

        // Sampling ended: every object counts as off, later lines are dropped.
        module->masterIn(ZorMessage(KM_DAQ_CONFIG, KS_ANSWER, QString()));
        QTRY_COMPARE(panel.dataOf(KM_DAQ_CONFIG, KS_ANSWER).size(), 2);
        module->masterIn(ZorMessage(KM_DAQ_DATA, KS_INFO, a + ",2024-03-05 10:00:01.000,6\n"));
        send(KM_STOP, KS_REQUEST, QString());
        QVERIFY(waitForStatus(0, "Idle"));
        QCOMPARE(seriesLines(panel.sharedIds().value(a), a).size(), 1);
    }

    // The per-second summary (KM_DAQ_DATA to the panel and to peers) holds
    // the last value of each object the gateway last confirmed as sampled:
    // an object a later list drops, or sets Off, is in it no more; one
    // listed again is, once sampled again.
    void summaryHoldsTheConfirmedObjects_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("third");
        QTest::addColumn<QStringList>("reported");
        const QString a = QStringLiteral("001.6064h.00h,pos,integer32,Software,100\n");
        const QString b = QStringLiteral("001.2000h.00h,u8,unsigned8,Software,100\n");
        const QString bOff = QStringLiteral("001.2000h.00h,u8,unsigned8,Off,100\n");
        QTest::newRow("dropped from the list") << a << QString() << QStringList{"001.6064h.00h"};
        QTest::newRow("switched Off") << a + bOff << QString() << QStringList{"001.6064h.00h"};
        QTest::newRow("the other one dropped") << b << QString() << QStringList{"001.2000h.00h"};
        QTest::newRow("dropped, then listed again") << a << a + b
                                                    << QStringList{"001.6064h.00h", "001.2000h.00h"};
        QTest::newRow("sampling ended, then listed again") << "" << b << QStringList{"001.2000h.00h"};
    }
    void summaryHoldsTheConfirmedObjects()
    {
        QFETCH(QString, second);
        QFETCH(QString, third);
        QFETCH(QStringList, reported);
        const QString a = QStringLiteral("001.6064h.00h"), b = QStringLiteral("001.2000h.00h");
        module->start();
        QVERIFY(waitForStatus(0, "Idle"));
        send(KM_START, KS_REQUEST, QString());
        QVERIFY(waitForStatus(101, "Live Mode"));
        // The channels of the next summary, after the list's reply came.
        const auto summaryAfter = [this](const QString &confirmed) {
            const int replies = panel.ofType(KM_DAQ_CONFIG, KS_ANSWER).size();
            module->masterIn(ZorMessage(KM_DAQ_CONFIG, KS_ANSWER, confirmed));
            [&] { QTRY_COMPARE(panel.ofType(KM_DAQ_CONFIG, KS_ANSWER).size(), replies + 1); }();
            const int summaries = panel.dataOf(KM_DAQ_DATA, KS_INFO).size();
            static int clock = 1;
            module->masterIn(ZorMessage(KM_DAQ_DATA, KS_INFO,
                                        QStringLiteral("001.6064h.00h,2024-03-05 10:00:%1.000,5\n"
                                                       "001.2000h.00h,2024-03-05 10:00:%1.000,7\n")
                                            .arg(clock++ % 60, 2, 10, QLatin1Char('0'))));
            QStringList channels;
            [&] { QTRY_VERIFY_WITH_TIMEOUT(panel.dataOf(KM_DAQ_DATA, KS_INFO).size() > summaries + 1, 10000); }();
            for (const QString &line : panel.dataOf(KM_DAQ_DATA, KS_INFO).value(summaries + 1).split('\n', Qt::SkipEmptyParts))
                channels << DataLogSample::channelOfLine(line);
            channels.sort();
            return channels;
        };
        QCOMPARE(summaryAfter("001.6064h.00h,pos,integer32,Software,100\n001.2000h.00h,u8,unsigned8,Software,100\n"),
                 QStringList({b, a}));
        QStringList channels = summaryAfter(second);
        if (!third.isEmpty())
            channels = summaryAfter(third);
        std::sort(reported.begin(), reported.end());
        QCOMPARE(channels, reported);
        send(KM_STOP, KS_REQUEST, QString());
        QVERIFY(waitForStatus(0, "Idle"));
    }

    // A recording with its XML file loads in batches with progress into
    // unlimited series, whose ids go to the panel side; other series of
    // the program are never touched.
    void recordingLoadedWithProgress()
    {
        auto *foreign = new DataLogSeries;
        const int foreignId = SharedDataRegistry::registerSeries(foreign);
        const QStringList lines = {
            "001.6064h.00h,2024-03-05 10:00:00.000,1",
            "002.6041h.00h,2024-03-05 10:00:00.000,592",
            "001.6064h.00h,2024-03-05 10:00:00.100,2.500",
            "001.6064h.00h,2024-03-05 10:00:00.200,3,001.6064h.00h > 2",
            "001.6064h.00h,not a time,4",
            "001.6064h.00h,2024-03-05 10:00:00.300,1.23457e+06",
        };
        writeFile(file("run.csv"), lines.join("\r\n").toLatin1() + "\r\n");
        writeFile(file("run.xml"), "<CANopenObjectList/>");
        module->setLinesPerCycle(2);
        startInFileMode();

        const ZorMessage load = control("4," + file("run.csv"));
        const ZorMessage answer = waitForAnswer(load);
        QCOMPARE(answer.msgState(), int(KS_ANSWER));
        QCOMPARE(answer.data().toString(), "4," + file("run.csv") + "," + file("run.xml"));
        QVERIFY(waitForStatus(201, "Recording Loaded"));

        const qint64 size = QFileInfo(file("run.csv")).size();
        QStringList progress = panel.dataOf(KM_DAQ_CONTROL, KS_INFO);
        QVERIFY2(progress.size() >= 3, qPrintable(progress.join(' ')));
        // Each carries the load's id (news of that request).
        for (const ZorMessage &m : panel.ofType(KM_DAQ_CONTROL, KS_INFO))
            QCOMPARE(m.msgId(), load.msgId());
        int lastPercent = -1;
        for (const QString &p : progress) {
            const QStringList f = p.split(',');
            QCOMPARE(f.size(), 4);
            QCOMPARE(f.at(0), QStringLiteral("4"));
            QCOMPARE(f.at(2).toLongLong(), size);
            QCOMPARE(f.at(3).toLongLong(), f.at(1).toLongLong() * 100 / size);
            QVERIFY(f.at(3).toInt() > lastPercent);
            lastPercent = f.at(3).toInt();
        }
        QCOMPARE(lastPercent, 100);

        const QMap<QString, int> ids = panel.sharedIds();
        QCOMPARE(ids.keys(), QStringList({"001.6064h.00h", "002.6041h.00h"}));
        QVERIFY(!ids.values().contains(foreignId));
        bool unlimited = false;
        QCOMPARE(seriesLines(ids.value("001.6064h.00h"), "001.6064h.00h", &unlimited),
                 QStringList({"001.6064h.00h,2024-03-05 10:00:00.000,1", "001.6064h.00h,2024-03-05 10:00:00.100,2.500",
                              "001.6064h.00h,2024-03-05 10:00:00.300,1234570",
                              "001.6064h.00h,2024-03-05 10:00:00.200,3,001.6064h.00h > 2"}));
        QVERIFY(unlimited);
        QVERIFY(panel.dataOf(KM_LOGTEXT).join(' ').contains("1 samples skipped"));

        // Changed triggers ask for a reload; the list can be asked for.
        panel.clear();
        send(KM_SETPROPERTY, KS_REQUEST, "TriggerConfig=001.6064h.00h");
        QVERIFY(waitForStatus(1203, "Triggers config. changed - please reload file"));
        send(KM_DAQ_SHARED_IDS_LIST, KS_REQUEST, QString());
        QTRY_COMPARE(panel.sharedIds(), ids);

        // Back in live mode the loaded series are gone, the foreign one stays.
        control("5,0");
        QVERIFY(waitForStatus(0, "Idle"));
        QVERIFY(!SharedDataRegistry::lock(ids.value("001.6064h.00h"), 1));
        QVERIFY(SharedDataRegistry::lock(foreignId, 1));
        SharedDataRegistry::unlock(foreignId);
    }

    // A value that is no finite number is kept (drawn as a gap); loading
    // says how many the recording held.
    void nonFiniteValuesOfARecordingReported()
    {
        const QStringList lines = {
            "001.6064h.00h,2024-03-05 10:00:00.000,1",
            "001.6064h.00h,2024-03-05 10:00:00.100,inf",
            "001.6064h.00h,not a time,2",
            "001.6064h.00h,2024-03-05 10:00:00.200,3",
        };
        writeFile(file("inf.csv"), lines.join("\r\n").toLatin1() + "\r\n");
        writeFile(file("inf.xml"), "<CANopenObjectList/>");
        startInFileMode();
        QCOMPARE(waitForAnswer(control("4," + file("inf.csv"))).msgState(), int(KS_ANSWER));
        // One report, both lines: a panel shows the last report whole.
        QTRY_VERIFY(!panel.dataOf(KM_LOGTEXT).isEmpty());
        const QStringList report = panel.dataOf(KM_LOGTEXT).last().split('\n');
        QCOMPARE(report.size(), 2);
        QVERIFY(report.at(0).startsWith("1 samples skipped"));
        QVERIFY(report.at(1).startsWith("1 value of the recording is no finite number (inf or nan)"));
        const QMap<QString, int> ids = panel.sharedIds();
        DataLogSeries *series = SharedDataRegistry::lock(ids.value("001.6064h.00h"), 1000);
        QVERIFY(series);
        const int count = series->valueCount();
        const bool infinite = count == 3 && std::isinf(series->valueAt(1).value());
        SharedDataRegistry::unlock(ids.value("001.6064h.00h"));
        QVERIFY(infinite);
    }

    void loadingErrorsReported_data()
    {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QString>("error");
        QTest::newRow("no recording") << "missing.csv" << "The requested file %1 was not found.";
        QTest::newRow("no XML file") << "data.txt" << "The required XML file %2 was not found.";
        QTest::newRow("cannot be read") << "folder.csv" << "Could not load the log file %1.";
    }

    void loadingErrorsReported()
    {
        QFETCH(QString, csv);
        QFETCH(QString, error);
        writeFile(file("data.txt"), "a,2024-03-05 10:00:00.000,1\r\n");
        QDir(dir.path()).mkpath("folder.csv");
        writeFile(file("folder.xml"), "<x/>");
        startInFileMode();
        const ZorMessage load = control("4," + file(csv));
        const ZorMessage failure = waitForAnswer(load);
        QCOMPARE(failure.msgState(), int(KS_FAIL));
        const QString xml = file(csv).chopped(3) + "xml";
        QCOMPARE(failure.data().toString(), "4," + QString(error).replace("%1", file(csv)).replace("%2", xml));
        QVERIFY(waitForStatus(2200, "Log Viewer Error"));
        QVERIFY(panel.ofType(KM_DAQ_CONTROL, KS_INFO).isEmpty());
        // A new load may follow.
        writeFile(file("ok.csv"), QByteArray());
        writeFile(file("ok.xml"), "<x/>");
        QCOMPARE(waitForAnswer(control("4," + file("ok.csv"))).msgState(), int(KS_ANSWER));
        QVERIFY(waitForStatus(201, "Recording Loaded"));
    }

    // What a panel made anew learns: the state, whether and where the
    // module records, the recording it shows; and the shared ids, in every
    // state.
    void stateReportedOnRequest()
    {
        const auto stateOf = [this]() {
            const ZorMessage answer = waitForAnswer(control("6"));
            return answer.msgState() == KS_ANSWER ? answer.data().toString() : QStringLiteral("no answer");
        };
        module->start();
        QVERIFY(waitForStatus(0, "Idle"));
        QCOMPARE(stateOf(), QStringLiteral("6,idle,0,"));
        const QString csv = file("rec, 1.csv");
        QCOMPARE(waitForAnswer(control("1," + csv)).msgState(), int(KS_ANSWER));
        QCOMPARE(stateOf(), "6,idle,1," + csv);
        send(KM_START, KS_REQUEST, QString());
        QVERIFY(waitForStatus(101, "Live Mode (Recording)"));
        module->masterIn(ZorMessage(KM_DAQ_CONFIG, KS_ANSWER, "001.6064h.00h,pos,integer32,Software,100,1\n"));
        QTRY_VERIFY(panel.sharedIds().contains("001.6064h.00h"));
        panel.clear();
        QCOMPARE(stateOf(), "6,running,1," + csv);
        QCOMPARE(panel.sharedIds().keys(), QStringList{"001.6064h.00h"});
        panel.clear();
        send(KM_DAQ_SHARED_IDS_LIST, KS_REQUEST, QString());
        QTRY_COMPARE(panel.sharedIds().keys(), QStringList{"001.6064h.00h"});

        send(KM_STOP, KS_REQUEST, QString());
        control("2");
        control("5,1");
        QVERIFY(waitForStatus(1201, "No recording loaded"));
        QCOMPARE(stateOf(), QStringLiteral("6,notloaded,0,"));
        writeFile(file("rec, 1.xml"), "<CANopenObjectList/>");
        QCOMPARE(waitForAnswer(control("4," + csv)).msgState(), int(KS_ANSWER));
        QCOMPARE(stateOf(), "6,loaded,0," + csv);
        control("4," + file("missing.csv"));
        QVERIFY(waitForStatus(2200, "Log Viewer Error"));
        QCOMPARE(stateOf(), "6,error,0," + file("missing.csv"));
    }

    // A long recording is read in slices of a few ms, not in one go: the
    // module answers between them, reports progress as it goes, and counts
    // the samples it had to skip anew for each recording.
    void longRecordingReadInSlices()
    {
        const int lines = 300000;
        QByteArray bytes;
        bytes.reserve(lines * 42);
        const qint64 t0 = DataLogSample::toWallMs(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
        for (int i = 0; i < lines; ++i) {
            bytes += DataLogSample::atWallMs(t0 + i, float(i % 1000)).toLine("001.6064h.00h").toLatin1();
            bytes += "\r\n";
        }
        bytes += "001.6064h.00h,not a time,1";   // the last line without its line end
        writeFile(file("long.csv"), bytes);
        writeFile(file("long.xml"), "<x/>");
        startInFileMode();

        const ZorMessage load = control("4," + file("long.csv"));
        const ZorMessage query = control("6");
        const ZorMessage state = waitForAnswer(query);
        QCOMPARE(state.data().toString(), "6,loading,0," + file("long.csv"));
        // 300,000 lines: generous time for checking builds on a busy machine.
        QCOMPARE(waitForAnswer(load, 120000).msgState(), int(KS_ANSWER));
        QVERIFY(waitForStatus(201, "Recording Loaded"));
        int at = -1;
        const QList<ZorMessage> all = panel.all();
        for (int i = 0; i < all.size() && at < 0; ++i)
            if (all.at(i) == query && all.at(i).msgState() == KS_ANSWER)
                at = i;
        // The answer came while the load was still going on.
        int progressAfter = 0;
        for (int i = at + 1; i < all.size(); ++i)
            if (all.at(i).msgType() == KM_DAQ_CONTROL && all.at(i).msgState() == KS_INFO)
                ++progressAfter;
        QVERIFY2(progressAfter > 0, "loaded in one go");
        QCOMPARE(panel.dataOf(KM_DAQ_CONTROL, KS_INFO).last(),
                 QStringLiteral("4,%1,%1,100").arg(QFileInfo(file("long.csv")).size()));
        const int id = panel.sharedIds().value("001.6064h.00h");
        DataLogSeries *series = SharedDataRegistry::lock(id, 5000);
        QVERIFY(series);
        const int count = series->valueCount();
        const double last = series->lastValue().value();
        SharedDataRegistry::unlock(id);
        QCOMPARE(count, lines);
        QCOMPARE(last, double((lines - 1) % 1000));
        QTRY_VERIFY(panel.dataOf(KM_LOGTEXT).join(' ').contains("1 samples skipped"));

        // Loaded again (as long as the first time): still one skipped
        // sample, not two.
        panel.clear();
        QCOMPARE(waitForAnswer(control("4," + file("long.csv")), 120000).msgState(), int(KS_ANSWER));
        QTRY_COMPARE(panel.dataOf(KM_LOGTEXT).size(), 1);
        QVERIFY(panel.dataOf(KM_LOGTEXT).first().startsWith("1 samples skipped"));
    }

    // Every control request gets exactly one reply in every state of the
    // module: its answer, or KS_FAIL with the reason the state refuses it
    // ("<code>,<reason>"); a refused request touches no file and leaves the
    // state as it was. Each command row holds one outcome per state, in the
    // order of `states`: A answered, else the letter of the refusal's reason.
    void controlRequestsAnsweredInEveryState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QChar>("outcome");
        const QStringList states = {"idle", "running", "notloaded", "loading", "loaded", "modified", "error"};
        const QList<QPair<QString, QString>> commands = {
            {"1,%rec", "AALLLLL"}, {"2", "AALLLLL"},     {"3,001.6064h.00h", "AALLLLL"},
            {"4,%run", "MMABAAA"}, {"5,1", "ARAAAAA"},   {"5,0", "AAABAAA"},
            {"5,2", "UUUUUUU"},    {"6", "AAAAAAA"},     {"9", "UUUUUUU"},
            {"x,1", "UUUUUUU"},
        };
        for (const auto &c : commands)
            for (int i = 0; i < states.size(); ++i)
                QTest::addRow("%s %s", qPrintable(states.at(i)), qPrintable(c.first))
                    << states.at(i) << c.first << c.second.at(i);
    }

    void controlRequestsAnsweredInEveryState()
    {
        QFETCH(QString, state);
        QFETCH(QString, command);
        QFETCH(QChar, outcome);
        QTemporaryDir rows;
        const QString rec = rows.filePath("rec.csv"), run = rows.filePath("run.csv");
        bringIntoWithRecording(state, rows);
        const QString word = state == "modified" ? "loaded" : state;
        const int status = panel.lastStatus();
        const QString data = QString(command).replace("%rec", rec).replace("%run", run);
        const ZorMessage request = control(data);
        const ZorMessage reply = waitForAnswer(request);

        const QMap<QChar, QString> reasons = {
            {'L', "Recording and clearing channels need live mode; the data log is in file mode."},
            {'M', "Loading a recording needs file mode; the data log is in live mode."},
            {'R', "The data log is running: stop it before switching to file mode."},
            {'B', "A recording is loading: cancel it first."},
            {'U', "Unknown data-log command \"" + data + "\"."},
        };
        QString after = word;
        bool recording = false;
        if (outcome == 'A') {
            QCOMPARE(reply.msgState(), int(KS_ANSWER));
            QCOMPARE(reply.origin(), QStringLiteral("Scope"));
            if (command == "4,%run") {
                QCOMPARE(reply.data().toString(), "4," + run + "," + rows.filePath("run.xml"));
                after = "loaded";
            } else if (command == "6") {
                QVERIFY(reply.data().toString().startsWith("6," + word + ",0,"));
            } else {
                QCOMPARE(reply.data().toString(), data.section(',', 0, command.startsWith('5') ? 1 : 0));
            }
            if (command == "1,%rec")
                recording = true;
            if (command == "5,1" && state == "idle")
                after = "notloaded";
            if (command == "5,0" && state != "idle" && state != "running")
                after = "idle";
        } else {
            QCOMPARE(reply.msgState(), int(KS_FAIL));
            QCOMPARE(reply.data().toString(), data.section(',', 0, 0) + "," + reasons.value(outcome));
            QCOMPARE(panel.lastStatus(), status);
        }
        QCOMPARE(QFileInfo::exists(rec), recording);
        QCOMPARE(stateReport(), QStringLiteral("%1,%2").arg(after).arg(recording ? 1 : 0));
        QCOMPARE(repliesTo(request), 1);
    }

    // A DAQ configuration request gets one reply under its own id, with its
    // own data, in every state where nothing samples (running, the gateway
    // answers it: tst_dataloglive, tst_remotereplies).
    void daqConfigAnsweredInEveryState_data()
    {
        QTest::addColumn<QString>("state");
        for (const char *state : {"idle", "notloaded", "loading", "loaded", "modified", "error"})
            QTest::newRow(state) << QString::fromLatin1(state);
    }

    void daqConfigAnsweredInEveryState()
    {
        QFETCH(QString, state);
        QTemporaryDir rows;
        bringIntoWithRecording(state, rows);
        const QString config = QStringLiteral("001.6064h.00h,pos,integer32,Software,100,1\n");
        const ZorMessage request = send(KM_DAQ_CONFIG, KS_REQUEST, config);
        const ZorMessage reply = waitForAnswer(request);
        QCOMPARE(reply.msgState(), int(KS_ANSWER));
        QCOMPARE(reply.data().toString(), config);
        QCOMPARE(reply.origin(), QStringLiteral("Scope"));
        stateReport();
        QCOMPARE(repliesTo(request), 1);
    }

    // An object of the list that the gateway cannot sample is named with
    // the reason wherever the list is answered (in place of its line, the
    // reply then KS_FAIL), in the reply to a start, and as a failed sample
    // in its series and in every recording of the run: one that runs at the
    // start, one started later, after a Clear, with trigger capture on
    // (no window needed). A list without it names it no more.
    void refusedObjectsAreNamed_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("notesRecorded");
        QTest::addColumn<int>("notesKept");
        QTest::newRow("the list saved with the project") << "saved" << 1 << 1;
        QTest::newRow("a list sent while idle") << "sent" << 1 << 1;
        QTest::newRow("recording started while running") << "record later" << 1 << 1;
        QTest::newRow("trigger capture on") << "triggers" << 1 << 1;
        QTest::newRow("cleared while running") << "clear" << 2 << 1;
        QTest::newRow("a list without it while running") << "dropped" << 1 << 1;
    }

    void refusedObjectsAreNamed()
    {
        QFETCH(QString, scenario);
        QFETCH(int, notesRecorded);
        QFETCH(int, notesKept);
        const QString refused = QStringLiteral("001.2013h.00h");
        const QString why = QStringLiteral("001.2013h.00h: integer64 cannot be sampled");
        const QString position = QStringLiteral("001.6064h.00h,pos,integer32,Software,100,1\n");
        const QString list = position + "001.2013h.00h,q,integer64,Software,100,1\n";
        QTemporaryDir files;
        const QString recording = files.filePath("refused.csv");
        if (scenario == "saved") {
            owner.reset();
            delete model;
            model = new TestDomModel;
            model->addModule("datalog", "Scope", QString(),
                             "<docs><MonitoringObjects><CANopenObjectList>"
                             "<CANopenObject index=\"6064\" subIndex=\"0\" nodeId=\"1\" name=\"pos\" dataType=\"4\" "
                             "monitorMethod=\"Software\" monitorInterval=\"100\"/>"
                             "<CANopenObject index=\"2013\" subIndex=\"0\" nodeId=\"1\" name=\"q\" dataType=\"15\" "
                             "monitorMethod=\"Software\" monitorInterval=\"100\"/>"
                             "</CANopenObjectList></MonitoringObjects></docs>");
            module = new ZorModDataLog;
            owner.reset(module);
            QVERIFY(module->setupZorModule(model->moduleIndex("Scope"), model));
            connect(module, &ZorModule::slaveOut, this, [this](const ZorMessage &m) { panel.record(m); },
                    Qt::DirectConnection);
        }
        module->start();
        QVERIFY(waitForStatus(0, "Idle"));
        if (scenario != "saved") {
            const ZorMessage reply = waitForAnswer(send(KM_DAQ_CONFIG, KS_REQUEST, list));
            QCOMPARE(reply.msgState(), int(KS_FAIL));
            QCOMPARE(reply.data().toString(), position + why + "\n");
        }
        if (scenario != "record later")
            QCOMPARE(waitForAnswer(control("1," + recording)).msgState(), int(KS_ANSWER));
        if (scenario == "triggers") {
            send(KM_SETPROPERTY, KS_REQUEST, "TriggerConfig=001.6064h.00h > 1000");
            send(KM_SETPROPERTY, KS_REQUEST, "TriggerState=1");
        }
        const ZorMessage start = waitForAnswer(send(KM_START, KS_REQUEST, QString()));
        QCOMPARE(start.msgState(), int(KS_ANSWER));
        QCOMPARE(start.data().toString(), why);
        // The gateway confirms the list (every entry, sampled or not).
        const QString confirmed = scenario == "saved"
            ? "001.6064h.00h,pos,integer32,Software,100\n001.2013h.00h,q,integer64,Software,100\n"
            : list;
        module->masterIn(ZorMessage(KM_DAQ_CONFIG, KS_ANSWER, confirmed));
        QTRY_VERIFY(panel.sharedIds().contains(refused));
        QCOMPARE(panel.ofType(KM_DAQ_CONFIG).last().msgState(), int(KS_FAIL));
        QVERIFY(panel.ofType(KM_DAQ_CONFIG).last().data().toString().contains(why + "\n"));
        const auto notes = [&] {
            QStringList found;
            for (const QString &line : seriesLines(panel.sharedIds().value(refused), refused))
                found << line.section(',', 2);
            return found;
        };
        QTRY_COMPARE(notes(), QStringList{"nan," + why});
        if (scenario == "record later")
            QCOMPARE(waitForAnswer(control("1," + recording)).msgState(), int(KS_ANSWER));
        if (scenario == "clear")
            QCOMPARE(waitForAnswer(control("3," + refused)).msgState(), int(KS_ANSWER));
        if (scenario == "dropped") {
            module->masterIn(ZorMessage(KM_DAQ_CONFIG, KS_ANSWER, position));
            QTRY_COMPARE(panel.ofType(KM_DAQ_CONFIG).last().msgState(), int(KS_ANSWER));
            control("3," + refused);
        }
        const int kept = scenario == "record later" ? 2 : notesKept;
        QTRY_COMPARE(notes().size(), scenario == "dropped" ? 0 : kept);
        send(KM_STOP, KS_REQUEST, QString());
        QTRY_COMPARE(panel.lastStatus(), 0);
        QCOMPARE(waitForAnswer(control("2")).msgState(), int(KS_ANSWER));
        QFile file(recording);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromLatin1(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
        const QRegularExpression note("^001\\.2013h\\.00h,\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3},nan,"
                                      + QRegularExpression::escape(why) + "$");
        QCOMPARE(lines.size(), notesRecorded);
        for (const QString &line : lines)
            QVERIFY2(note.match(line).hasMatch(), qPrintable(line));
    }

    // A control message in any other state than a request is no command:
    // it changes nothing, creates no file and gets no reply.
    void controlActsOnlyOnRequests_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("command");
        QTest::newRow("idle: start recording") << "idle" << "1,%rec";
        QTest::newRow("idle: file mode") << "idle" << "5,1";
        QTest::newRow("running: start recording") << "running" << "1,%rec";
        QTest::newRow("no recording: load") << "notloaded" << "4,%run";
        QTest::newRow("loaded: live mode") << "loaded" << "5,0";
        QTest::newRow("error: load") << "error" << "4,%run";
    }

    void controlActsOnlyOnRequests()
    {
        QFETCH(QString, state);
        QFETCH(QString, command);
        QTemporaryDir rows;
        const QString rec = rows.filePath("rec.csv"), run = rows.filePath("run.csv");
        bringIntoWithRecording(state, rows);
        const QString data = QString(command).replace("%rec", rec).replace("%run", run);
        QList<ZorMessage> sent;
        for (int s : {KS_INFO, KS_WAITING, KS_ANSWER, KS_REJECT, KS_FAIL, KS_TIMEOUT, KS_CANCEL})
            sent << control(data, s);
        QCOMPARE(stateReport(), state + ",0");
        QVERIFY(!QFileInfo::exists(rec));
        for (const ZorMessage &m : sent)
            QCOMPARE(repliesTo(m), 0);
    }

    void cancelReturnsToNotLoaded()
    {
        QByteArray bytes;
        for (int i = 0; i < 3000; ++i)
            bytes += "001.6064h.00h,2024-03-05 10:00:00.000," + QByteArray::number(i) + "\r\n";
        writeFile(file("long.csv"), bytes);
        writeFile(file("long.xml"), "<x/>");
        module->setLinesPerCycle(1);
        startInFileMode();
        const ZorMessage load = control("4," + file("long.csv"));
        QVERIFY(waitForStatus(1202, "Loading Log File..."));
        QTRY_VERIFY_WITH_TIMEOUT(!panel.ofType(KM_DAQ_CONTROL, KS_INFO).isEmpty(), 10000);
        const ZorMessage cancel = control("4", KS_CANCEL);
        const ZorMessage echoed = waitForAnswer(cancel);
        QCOMPARE(echoed.msgState(), int(KS_CANCEL));
        QCOMPARE(echoed.origin(), QStringLiteral("Scope"));
        QVERIFY(waitForStatus(1201, "No recording loaded"));
        // The load request's one reply says it was cancelled.
        QCOMPARE(waitForAnswer(load).msgState(), int(KS_CANCEL));
        QCOMPARE(waitForAnswer(load).data().toString(), QStringLiteral("4"));
        QCOMPARE(repliesTo(load), 1);
    }
};

ZOR_TEST(TestDataLogModule)
#include "tst_datalogmodule.moc"
