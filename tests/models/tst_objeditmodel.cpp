#include "scalingevaluator.h"
#include "scalingtesting.h"
#include "valuescaling.h"
#include "zordynamicuieditmodel.h"
#include "zormonitoringeditmodel.h"
#include "zorobjeditmodel.h"
#include "zorstatusproxy.h"
#include "zortest.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <limits>
#include <memory>
#include <thread>
#include <vector>
#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace {

QDomDocument editListOf(const QString &rows)
{
    QDomDocument doc;
    if (!doc.setContent(QStringLiteral("<CANopenObjectList>") + rows
                        + QStringLiteral("</CANopenObjectList>")))
        qFatal("fixture is not well-formed XML");
    return doc;
}

// One object of node 1 at 2000h with the given type, access, value and
// scaling.
QDomDocument oneObject(int dataType, const QString &access, const QString &value,
                       const QString &scaling = QString())
{
    return editListOf(QStringLiteral("<CANopenObject index='2000' subIndex='0' nodeId='1' name='Obj' "
                                 "objectType='7' dataType='%1' accessType='%2' actualValue='%3' "
                                 "zorScaling='%4'/>")
                      .arg(dataType)
                      .arg(access, value, scaling));
}

// Rows 1 to n whose formulas are each their own text and none simple (a
// function of their own): they are worked out in the evaluator's threads.
// Row i has the raw value i+1 and shows twice that.
QString distinctFormulaRows(int n)
{
    QString rows;
    for (int i = 0; i < n; ++i)
        rows += QStringLiteral("<CANopenObject index='%1' nodeId='1' name='Row' objectType='7' dataType='7' "
                               "accessType='rw' actualValue='%2' zorScaling='=(function(){ return 2*x; })()+0*%2'/>")
                    .arg(0x2000 + i, 4, 16, QLatin1Char('0'))
                    .arg(i + 1);
    return rows;
}

// The status text without its time stamps ("12:01:02 read ok" -> "read
// ok", "modified; 12:01:02 timeout" -> "modified; timeout").
QString statusWords(const QAbstractItemModel &model, int row)
{
    QString text = model.index(row, ZorObjEditModel::StatusColumn).data().toString();
    static const QRegularExpression stamp(QStringLiteral("(^|; )\\d\\d:\\d\\d:\\d\\d "));
    return text.replace(stamp, QStringLiteral("\\1"));
}

int statusCode(const QAbstractItemModel &model, int row)
{
    return model.index(row, 0).data(ZorObjEditModel::StatusCodeRole).toInt();
}

// The rows' answer states in a word each: "-" (none yet), "answered",
// "timeout", "failed", "notread".
QString answers(const ZorObjEditModel &model)
{
    static const char *const words[] = {"-", "answered", "timeout", "failed", "notread"};
    QStringList row;
    for (int r = 0; r < model.rowCount(); ++r)
        row << QLatin1String(words[model.answerState(model.index(r, 5))]);
    return row.join(QLatin1Char(','));
}

// Runs a Python script on a file and gives its standard output.
QByteArray python(const QString &script, const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        qWarning() << p.readAllStandardError();
    return p.readAllStandardOutput();
}

const char *const ExportTable = R"x(
 <CANopenObject index="1000" nodeId="1" name="Device; Type" objectType="7" dataType="0007"
   accessType="ro" actualValue="0x00020192" defaultValue="0" zorStatusTxt="10:00:00 read ok"/>
 <CANopenObject index="6040" subIndex="0" nodeId="1" name="Say &quot;hi&quot;&#10;twice" objectType="7"
   dataType="6" accessType="rw" actualValue="15" defaultValue="0"/>
 <CANopenObject index="607a" subIndex="0" nodeId="1" name="Target" objectType="7"
   dataType="4" accessType="rw" actualValue="-200" defaultValue="0"/>
 <CANopenObject index="2001" subIndex="3" nodeId="1" name="Offset" objectType="7"
   dataType="2" accessType="rw" actualValue="0xff"/>
 <CANopenObject index="1008" subIndex="0" nodeId="1" name="Name" objectType="7"
   dataType="9" accessType="const" actualValue="Quorv"/>
 <CANopenObject index="2002" subIndex="0" nodeId="1" name="Broken" objectType="7"
   dataType="5" accessType="rw" actualValue="0x1ff"/>
 <CANopenObject index="2003" subIndex="0" nodeId="1" name="Real" objectType="7"
   dataType="8" accessType="rw" actualValue="1.5"/>
)x";

} // namespace

class TestObjEditModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ZorMessage::registerMetaType(); }

    void columnsHeadersAndRoles()
    {
        ZorObjEditModel model(editListOf(R"x(<CANopenObject index="1018" objectType="8">
            <CANopenSubObject name="no subindex" objectType="7" dataType="7" accessType="ro"
              zorStatus="3" zorUiFormat="updates:r1000; shape:label"/></CANopenObject>)x"),
                              false);
        QCOMPARE(model.columnCount(), 14);
        QStringList attributes;
        for (int c = 10; c < 14; ++c)
            attributes << model.headerData(c, Qt::Horizontal, 32).toString() + "="
                              + model.headerData(c, Qt::Horizontal).toString();
        QCOMPARE(attributes, QStringList({"zorStatusTxt=Status", "zorUiFormat=UI Format",
                                          "zorComment=Edit Comment", "zorScaling=Scaling"}));
        QCOMPARE(model.headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Index"));

        const QModelIndex sub = model.index(0, 0, model.index(0, 0));
        QCOMPARE(sub.sibling(0, 1).data().toString(), QStringLiteral("0h"));
        QCOMPARE(sub.sibling(0, 11).data().toString(), QStringLiteral("updates:r1000; shape:label"));
        QCOMPARE(sub.data(ZorObjEditModel::StatusCodeRole).toInt(), 3);
        // A stored error is of an earlier run; one of this run shows its icon.
        QCOMPARE(sub.sibling(0, 10).data().toString(), QStringLiteral("not read in this run"));
        QVERIFY(model.setData(sub, 3, ZorObjEditModel::StatusCodeRole));
        QVERIFY(!sub.sibling(0, 10).data(Qt::DecorationRole).value<QIcon>().isNull());
        QVERIFY(!sub.sibling(0, 10).data(Qt::DecorationRole).value<QIcon>().pixmap(16).isNull());
        QVERIFY(!model.index(0, 10).data(Qt::DecorationRole).isValid());
    }

    void arrivingValuesKeepTheStoredNotation_data()
    {
        QTest::addColumn<int>("dataType");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("arriving");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("defaultValue");
        QTest::newRow("0x, unsigned16") << 6 << "0x0000" << "4660" << "0x1234" << "";
        QTest::newRow("h, unsigned16") << 6 << "0000h" << "4660" << "1234h" << "";
        QTest::newRow("0b, unsigned8") << 5 << "0b0" << "5" << "0b00000101" << "";
        QTest::newRow("decimal stays") << 6 << "7" << "4660" << "4660" << "";
        QTest::newRow("empty stays") << 6 << "" << "12" << "12" << "";
        QTest::newRow("negative in hex, integer8") << 2 << "0x00" << "-1" << "0xff" << "";
        QTest::newRow("negative in bits, integer16") << 3 << "0b0" << "-2" << "0b1111111111111110" << "";
        QTest::newRow("negative, integer32 h") << 4 << "0h" << "-1" << "ffffffffh" << "";
        QTest::newRow("unsigned32 top") << 7 << "0X0" << "4294967295" << "0xffffffff" << "";
        QTest::newRow("string type") << 9 << "0x41" << "abc" << "abc" << "";
        QTest::newRow("not a number") << 6 << "0x0000" << "n/a" << "n/a" << "";
        // Without a value yet, the row's notation is its default's.
        QTest::newRow("empty, hex default") << 7 << "" << "131474" << "0x00020192" << "0x00000000";
        QTest::newRow("empty, h default") << 6 << "" << "4660" << "1234h" << "0h";
        QTest::newRow("empty, decimal default") << 6 << "" << "4660" << "4660" << "0";
        QTest::newRow("value beats default") << 6 << "7" << "4660" << "4660" << "0x0000";
    }
    void arrivingValuesKeepTheStoredNotation()
    {
        QFETCH(int, dataType);
        QFETCH(QString, stored);
        QFETCH(QString, arriving);
        QFETCH(QString, result);
        QFETCH(QString, defaultValue);
        ZorObjEditModel model(oneObject(dataType, "rw", stored), false);
        if (!defaultValue.isEmpty())
            model.elementOf(model.index(0, 0)).setAttribute("defaultValue", defaultValue);
        QVERIFY(model.setData(model.index(0, 5), arriving, ZorObjEditModel::RawValueRole));
        QCOMPARE(model.index(0, 5).data(ZorObjEditModel::RawValueRole).toString(), result);
        QCOMPARE(statusCode(model, 0), 0); // a value alone sets no status
    }

    // A typed value goes through the row's scaling to the raw value the node
    // holds. One that stands for no raw value of the object's type (no
    // finite number, out of the type's range once scaled back) is refused
    // with the reason in the row's Status cell: the raw value and the
    // document stay, and the update running writes nothing of it (the write
    // of another row edited beside it leaves alone).
    // A scaled Value cell keeps the value's digits: an integer as the
    // integer it is, any other value without rounding to six digits and
    // without the noise a factor leaves in its last bits.
    void scaledValuesKeepTheirDigits_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("scaling");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("shown");
        const int integer32 = 4, unsigned32 = 7;
        QTest::newRow("factor 1") << integer32 << "1" << "123456789" << "123456789";
        QTest::newRow("factor 1, integer32 top") << integer32 << "1" << "2147483647" << "2147483647";
        QTest::newRow("factor 1, unsigned32 top") << unsigned32 << "1" << "4294967295" << "4294967295";
        QTest::newRow("factor 0.001") << integer32 << "0.001" << "2147483647" << "2147483.647";
        QTest::newRow("factor 0.1") << integer32 << "0.1" << "125" << "12.5";
        QTest::newRow("factor 0.1, last bits") << integer32 << "0.1" << "3" << "0.3";
        QTest::newRow("factor 2") << integer32 << "2" << "-2147483648" << "-4294967296";
    }
    void scaledValuesKeepTheirDigits()
    {
        QFETCH(int, type);
        QFETCH(QString, scaling);
        QFETCH(QString, raw);
        QFETCH(QString, shown);
        ZorObjEditModel model(oneObject(type, QStringLiteral("rw"), raw, scaling), false);
        QTRY_COMPARE(model.index(0, ZorObjEditModel::ValueColumn).data().toString(), shown);
        QCOMPARE(model.index(0, ZorObjEditModel::ValueColumn).data(ZorObjEditModel::RawValueRole).toString(), raw);
    }

    void editsGoThroughTheScaling_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("scaling");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("refusal"); // the status words; empty when taken
        const int integer16 = 3, integer32 = 4, unsigned16 = 6;
        QTest::newRow("factor") << unsigned16 << "0.1" << "12.5" << "125" << "";
        QTest::newRow("factor, negative") << integer16 << "0.5" << "-3" << "-6" << "";
        QTest::newRow("integer32 top") << integer32 << "0.001" << "2147483.647" << "2147483647" << "";
        QTest::newRow("integer32 bottom") << integer32 << "0.001" << "-2147483.648" << "-2147483648" << "";
        QTest::newRow("nan") << integer32 << "0.001" << "nan" << "1" << "nan refused: not a number";
        QTest::newRow("inf") << integer32 << "0.001" << "inf" << "1" << "inf refused: no finite number";
        QTest::newRow("-inf") << integer32 << "0.001" << "-inf" << "1" << "-inf refused: no finite number";
        const QString int32Range = QStringLiteral("the range of integer32 (-2147483648 to 2147483647)");
        QTest::newRow("1e20") << integer32 << "0.001" << "1e20" << "1"
                              << "1e20 refused: its raw value 1e+23 lies outside " + int32Range;
        QTest::newRow("-1e20") << integer32 << "0.001" << "-1e20" << "1"
                               << "-1e20 refused: its raw value -1e+23 lies outside " + int32Range;
        QTest::newRow("1e306") << integer32 << "0.001" << "1e306" << "1"
                               << "1e306 refused: its raw value inf lies outside " + int32Range;
        QTest::newRow("one beyond integer32") << integer32 << "0.001" << "2147483.648" << "1"
                                              << "2147483.648 refused: its raw value 2.14748e+09 lies outside "
                                                     + int32Range;
        QTest::newRow("unsigned16, negative") << unsigned16 << "0.5" << "-3" << "1"
                                              << "-3 refused: its raw value -6 lies outside the range of "
                                                 "unsigned16 (0 to 65535)";
        QTest::newRow("factor, no number") << unsigned16 << "0.1" << "0x10" << "1" << "0x10 refused: not a number";
        QTest::newRow("formula") << unsigned16 << "=x*2" << "5" << "1"
                                 << "5 refused: a value scaled by a formula cannot be written";
        QTest::newRow("factor 0") << unsigned16 << "0" << "5" << "1" << "5 refused: the scaling 0 cannot scale back";
        QTest::newRow("none, hex kept as typed") << unsigned16 << "" << "0x10" << "0x10" << "";
    }
    void editsGoThroughTheScaling()
    {
        QFETCH(int, type);
        QFETCH(QString, scaling);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, refusal);
        const QDomDocument doc = editListOf(
            QStringLiteral("<CANopenObject index='2000' nodeId='1' name='Obj' objectType='7' dataType='%1' "
                           "accessType='rw' actualValue='1' zorScaling='%2'/>"
                           "<CANopenObject index='2001' nodeId='1' name='Beside' objectType='7' dataType='6' "
                           "accessType='rw' actualValue='1'/>")
                .arg(type)
                .arg(scaling));
        ZorObjEditModel model(doc, false);
        QSignalSpy requests(&model, &ZorObjEditModel::objectUpdateOut);
        model.initObjectUpdate();
        const QString before = model.toXml();
        QCOMPARE(model.setData(model.index(0, 5), typed), refusal.isEmpty());
        // A refusal is shown, and is no change of the document.
        if (!refusal.isEmpty())
            QCOMPARE(model.toXml(), before);
        QCOMPARE(model.index(0, 5).data(ZorObjEditModel::RawValueRole).toString(), stored);
        QCOMPARE(statusCode(model, 0), refusal.isEmpty() ? 2 : 3);
        QCOMPARE(statusWords(model, 0), refusal.isEmpty() ? QStringLiteral("modified") : refusal);
        QVERIFY(model.setData(model.index(1, 5), QStringLiteral("7")));
        QVERIFY(requests.wait(5000));
        const ZorMessage write = requests.first().first().value<ZorMessage>();
        QCOMPARE(write.msgType(), int(KM_OBJLIST_WRITE));
        const QString text = write.data().toString();
        QVERIFY2(text.contains(QLatin1String("001.2001h.00h")), qPrintable(text));
        QCOMPARE(text.contains(QLatin1String("001.2000h.00h")), refusal.isEmpty());
    }

    // The limit of a formula counts what its own thread computed, and one
    // stretch of that clock refuses nothing: beside busy threads pinned to
    // every core of the machine, 1,000 rows of formulas that compute for
    // about 30 ms each (60 % of the limit) are all scaled, while a formula
    // that never ends is still refused, on its first call. (Each row has a
    // text of its own, so that the calls share the evaluator's threads.)
    void busyMachineRefusesNoHarmlessFormula()
    {
        const qint64 iterations = loopIterationsFor(30);
        QString rows;
        for (int i = 0; i < 1000; ++i)
            rows += QStringLiteral("<CANopenObject index='%1' nodeId='1' name='Row' objectType='7' dataType='7' "
                                   "accessType='ro' actualValue='%2' zorScaling='%3'/>")
                        .arg(0x2000 + i, 4, 16, QLatin1Char('0'))
                        .arg(i)
                        .arg(loopFormula(iterations, i == 0 ? QStringLiteral("0") : QStringLiteral("0 * %1").arg(i))
                                 .toHtmlEscaped());
        rows += QStringLiteral("<CANopenObject index='3000' nodeId='1' name='Runaway' objectType='7' dataType='7' "
                               "accessType='ro' actualValue='1' zorScaling='=(function(){ for (;;) {} })()'/>");
        ZorObjEditModel model(editListOf(rows), false);

        std::atomic<bool> stop{false};
        std::vector<std::thread> burners;
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        for (int core = 0; core < cores; ++core) {
            burners.emplace_back([&stop] {
                volatile quint64 n = 0;
                while (!stop.load(std::memory_order_relaxed))
                    n = n + 1;
            });
#ifdef __linux__
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(core, &set);
            pthread_setaffinity_np(burners.back().native_handle(), sizeof set, &set);
#endif
        }
        struct Join
        {
            std::atomic<bool> &stop;
            std::vector<std::thread> &threads;
            ~Join()
            {
                stop = true;
                for (std::thread &t : threads)
                    t.join();
            }
        } join{stop, burners};

        const auto count = [&](ZorObjEditModel::ScalingShown shown) {
            int n = 0;
            for (int r = 0; r < 1000; ++r)
                n += model.scalingShown(model.index(r, ZorObjEditModel::ValueColumn)) == shown ? 1 : 0;
            return n;
        };
        const QModelIndex runaway = model.index(1000, ZorObjEditModel::ValueColumn);
        QString note;
        model.scalingShown(runaway);
        QTRY_VERIFY_WITH_TIMEOUT(model.scalingShown(runaway, &note) == ZorObjEditModel::ShownNotScaled, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(count(ZorObjEditModel::ShownPending) == 0, 240000);
        QStringList refused;
        for (int r = 0; r < 1000 && refused.size() < 5; ++r) {
            QString why;
            if (model.scalingShown(model.index(r, ZorObjEditModel::ValueColumn), &why) != ZorObjEditModel::ShownScaled)
                refused << QStringLiteral("row %1: %2").arg(r).arg(why);
        }
        QVERIFY2(refused.isEmpty(), qPrintable(refused.join(QStringLiteral("; "))));
        QCOMPARE(model.index(999, ZorObjEditModel::ValueColumn).data().toString(), QStringLiteral("999"));
        QCOMPARE(note, QStringLiteral("Scaling refused: the formula ran longer than 200 ms"));
        QCOMPARE(model.scalingFor(runaway)->callsMade(), 1);
    }

    // A table of 1,000 rows whose formulas are worked out off the caller's
    // thread (each its own text, none simple) answers a whole pass of a view
    // over it without waiting for them beyond the pass's shared budget,
    // showing raw values until the results come in. The evaluator is held
    // back meanwhile, so no result can come early.
    void hostileTableNeverHoldsTheCaller()
    {
        const GenerousScalingLimit generous;
        ScalingEvaluator::instance().setPaused(true);
        auto model = std::make_unique<ZorObjEditModel>(editListOf(distinctFormulaRows(1000)), false);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        const QVector<int> roles = {Qt::DisplayRole, Qt::DecorationRole, Qt::ToolTipRole, Qt::ForegroundRole,
                                    Qt::EditRole};
        // What a view sized to its contents asks of the scaled cells.
        const int waitsBefore = ValueScaling::threadWaits();
        for (int row = 0; row < 1000; ++row) {
            for (int column : {int(ZorObjEditModel::ValueColumn), int(ZorObjEditModel::DefaultColumn),
                               int(ZorObjEditModel::ScalingColumn)}) {
                for (int role : roles)
                    model->index(row, column).data(role);
            }
        }
        // Waits of at most PassWaitPerCallMs, within PassBudgetMs in all.
        QVERIFY2(ValueScaling::passWaits() <= ValueScaling::PassBudgetMs / ValueScaling::PassWaitPerCallMs,
                 qPrintable(QString::number(ValueScaling::passWaits())));
        // And no wait besides, of any kind.
        QVERIFY2(ValueScaling::threadWaits() - waitsBefore <= ValueScaling::PassBudgetMs / ValueScaling::PassWaitPerCallMs,
                 qPrintable(QString::number(ValueScaling::threadWaits() - waitsBefore)));
        QCOMPARE(model->index(999, 5).data().toString(), QStringLiteral("1000"));
        QVERIFY(model->isScalingPending(model->index(999, 5)));
        QVERIFY(model->hasPendingScaling());
        QVERIFY(!model->index(999, 5).data(Qt::DecorationRole).isValid());
        QVERIFY2(model->index(999, 5).data(Qt::ToolTipRole).toString().contains("not known yet"),
                 qPrintable(model->index(999, 5).data(Qt::ToolTipRole).toString()));
        ScalingEvaluator::instance().setPaused(false);
        QElapsedTimer resultsComing;
        resultsComing.start();
        // The results come in and the views are told, a range at a time.
        QTRY_VERIFY_WITH_TIMEOUT(!model->hasPendingScaling(), 60000);
        const qint64 announceRounds = resultsComing.elapsed() / ZorObjEditModel::ScaledAnnounceMs + 1;
        QCOMPARE(model->index(0, 5).data().toString(), QStringLiteral("2"));
        QCOMPARE(model->index(999, 5).data().toString(), QStringLiteral("2000"));
        QVERIFY(!model->isScalingPending(model->index(0, 5)));
        QVERIFY(model->index(0, 5).data(Qt::DecorationRole).isValid());
        QVERIFY(!changed.isEmpty());
        // At most one range per column (Value, Default, Scaling) each time
        // the announce timer ran, however slowly the results came in: not
        // one announce per result.
        QVERIFY2(changed.size() <= 3 * announceRounds,
                 qPrintable(QStringLiteral("%1 announces in %2 rounds").arg(changed.size()).arg(announceRounds)));
        QVERIFY2(changed.size() < 2000, qPrintable(QString::number(changed.size())));
        // The calls still waiting are dropped with the table.
        ScalingEvaluator::instance().setPaused(true);
        for (int row = 0; row < 1000; ++row)
            model->setData(model->index(row, 5), QString::number(row + 5000), ZorObjEditModel::RawValueRole);
        QVERIFY(model->isScalingPending(model->index(999, 5)));
        model.reset();
        ScalingEvaluator::instance().setPaused(false);
        double result = 0;
        QVERIFY(ValueScaling("=(function(){ return x+1; })()").scale(1, &result));
        QCOMPARE(result, 2.0);
    }

    // A real view that sizes its columns to their contents, as the node
    // panel's does, measures every row again for each dataChanged it gets:
    // results reach it in batches, never one measure per result. A simple
    // formula is known at once and needs no second measure at all.
    void viewSizedToContentsMeasuresOncePerBatch()
    {
        const GenerousScalingLimit generous;
        class CountingView : public QTableView
        {
        public:
            int measures = 0;
            int sizeHintForColumn(int column) const override
            {
                if (column == ZorObjEditModel::ValueColumn)
                    ++const_cast<CountingView *>(this)->measures;
                return QTableView::sizeHintForColumn(column);
            }
        };
        const auto show = [](CountingView &view, ZorObjEditModel &model) {
            view.resize(1000, 700);
            view.horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
            view.setModel(&model);
            view.show();
            return QTest::qWaitForWindowExposed(&view);
        };
        {
            QString rows;
            for (int i = 0; i < 1000; ++i)
                rows += QStringLiteral("<CANopenObject index='%1' nodeId='1' objectType='7' dataType='7' "
                                       "accessType='rw' actualValue='%2' zorScaling='=x*0.1'/>")
                            .arg(0x2000 + i, 4, 16, QLatin1Char('0'))
                            .arg(i * 10);
            ZorObjEditModel model(editListOf(rows), false);
            QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
            CountingView view;
            QVERIFY(show(view, model));
            QTRY_VERIFY(!model.hasPendingScaling());
            QCOMPARE(model.index(999, 5).data().toString(), QStringLiteral("999"));
            QVERIFY(changed.size() <= 2);
        }
        ScalingEvaluator::instance().setPaused(true);
        ZorObjEditModel model(editListOf(distinctFormulaRows(1000)), false);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        CountingView view;
        QVERIFY(show(view, model));
        QVERIFY(model.hasPendingScaling());
        const int before = view.measures;
        ScalingEvaluator::instance().setPaused(false);
        QElapsedTimer resultsComing;
        resultsComing.start();
        QTRY_VERIFY_WITH_TIMEOUT(!model.hasPendingScaling(), 60000);
        QTRY_COMPARE(model.index(999, 5).data().toString(), QStringLiteral("2000"));
        QCoreApplication::processEvents();
        const qint64 announceRounds = resultsComing.elapsed() / ZorObjEditModel::ScaledAnnounceMs + 1;
        // One dataChanged per column and batch (each time the announce timer
        // ran, however slowly the results came in); one measure per batch.
        QVERIFY2(changed.size() <= 3 * announceRounds,
                 qPrintable(QStringLiteral("%1 announces in %2 rounds").arg(changed.size()).arg(announceRounds)));
        QVERIFY2(changed.size() < 2000, qPrintable(QString::number(changed.size())));
        for (const QList<QVariant> &signal : qAsConst(changed)) {
            const QModelIndex first = signal.at(0).toModelIndex();
            const QModelIndex last = signal.at(1).toModelIndex();
            QCOMPARE(first.column(), last.column());
        }
        QVERIFY2(view.measures - before <= changed.size() + 1,
                 qPrintable(QStringLiteral("%1 measures for %2 batches").arg(view.measures - before).arg(changed.size())));
    }

    // One row's formula cannot change what another row's formula gives;
    // a formula that ran long inside one built-in call is refused after
    // its first call, and the row says why.
    void rowsCannotChangeEachOthersValues()
    {
        auto generous = std::make_unique<GenerousScalingLimit>();
        ZorObjEditModel model(editListOf(R"x(
 <CANopenObject index="2000" nodeId="1" objectType="7" dataType="7" accessType="ro"
   actualValue="100" zorScaling="=(Math.floor = function(){ return 7; }, x)"/>
 <CANopenObject index="2001" nodeId="1" objectType="7" dataType="7" accessType="ro"
   actualValue="100" zorScaling="=Math.floor(x/3)"/>
 <CANopenObject index="2002" nodeId="1" objectType="7" dataType="7" accessType="ro"
   actualValue="100" zorScaling="=(Math.abs = function(){ return 1000; }, x)"/>
 <CANopenObject index="2003" nodeId="1" objectType="7" dataType="7" accessType="ro"
   actualValue="5" zorScaling="=Math.abs(x)+1"/>
 <CANopenObject index="2004" nodeId="1" objectType="7" dataType="7" accessType="ro"
   actualValue="5" zorScaling="=new Array(1&lt;&lt;26).join('').length + x"/>)x"),
                              false);
        auto shown = [&](int row) { return model.index(row, 5).data().toString(); };
        QTRY_COMPARE(shown(0), QStringLiteral("100"));
        QTRY_COMPARE(shown(1), QStringLiteral("33"));
        QTRY_COMPARE(shown(2), QStringLiteral("100"));
        QTRY_COMPARE(shown(3), QStringLiteral("6"));
        QVERIFY(model.index(1, 5).data(Qt::DecorationRole).isValid());

        generous.reset();
        const ValueScaling *slow = model.scalingFor(model.index(4, 0));
        QCOMPARE(shown(4), QStringLiteral("5"));
        QTRY_VERIFY_WITH_TIMEOUT(!slow->isValid(), 30000);
        QCOMPARE(shown(4), QStringLiteral("5"));
        QVERIFY2(model.index(4, 5).data(Qt::ToolTipRole).toString().contains("Scaling refused"),
                 qPrintable(model.index(4, 5).data(Qt::ToolTipRole).toString()));
        QVERIFY(model.index(4, 13).data(Qt::ToolTipRole).toString().contains("ran longer than 200 ms"));
        // A new raw value does not call it again.
        QVERIFY(model.setData(model.index(4, 5), "6", ZorObjEditModel::RawValueRole));
        QCOMPARE(shown(4), QStringLiteral("6"));
        QCOMPARE(slow->callsMade(), 1);
    }

    // A value the scaling gives no number for is shown raw, marked as not
    // scaled and with the reason in its tooltip, never as a scaled value:
    // in every table that shows objects (the node and object editors, the
    // operator screen's table, the data log's monitoring table, the node
    // monitor's grid), all of which take the cell from this model.
    void formulaOutcomesAreShownAsTheyAre_data()
    {
        QTest::addColumn<QString>("scaling");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("tip");
        const QString read = QStringLiteral(". Read Only.");
        QTest::newRow("number") << "=x*2" << "125" << "250"
                                << "Scaled = 250, Unscaled = 125, Type = unsigned32" + read;
        QTest::newRow("factor") << "0.1" << "125" << "12.5"
                                << "Scaled = 12.5, Unscaled = 125, Type = unsigned32" + read;
        QTest::newRow("throws") << "=nothing(x)" << "125" << "125"
                                << "Value = 125, Type = unsigned32. Not scaled: the formula throws "
                                   "ReferenceError: Can't find variable: nothing" + read;
        QTest::newRow("text") << "=x > 100 ? 'err' : x" << "125" << "125"
                              << "Value = 125, Type = unsigned32. Not scaled: the formula gives the text 'err'" + read;
        QTest::newRow("same formula, a number") << "=x > 100 ? 'err' : x" << "50" << "50"
                                                << "Scaled = 50, Unscaled = 50, Type = unsigned32" + read;
        QTest::newRow("object") << "=({ value: x })" << "125" << "125"
                                << "Value = 125, Type = unsigned32. Not scaled: the formula gives an object" + read;
        QTest::newRow("NaN") << "=Math.sqrt(-x)" << "125" << "125"
                             << "Value = 125, Type = unsigned32. Not scaled: the formula gives NaN" + read;
        QTest::newRow("infinity") << "=x/0" << "125" << "125"
                                  << "Value = 125, Type = unsigned32. Not scaled: the formula gives Infinity" + read;
        QTest::newRow("null") << "=null" << "125" << "125"
                              << "Value = 125, Type = unsigned32. Not scaled: the formula gives null" + read;
        QTest::newRow("NaN raw, simple formula") << "=x*2" << "nan" << "nan"
                                                 << "Value = nan, Type = unsigned32. Not scaled: the raw value is "
                                                    "not a number" + read;
        QTest::newRow("NaN raw, formula run elsewhere") << "=(function(){ return x*2; })()" << "nan" << "nan"
                                                        << "Value = nan, Type = unsigned32. Not scaled: the raw "
                                                           "value is not a number" + read;
        QTest::newRow("hexadecimal raw") << "=x*2" << "0x7d" << "0x7d"
                                         << "Value = 0x7d, Type = unsigned32. Not scaled: 0x7d is no decimal "
                                            "number" + read;
        QTest::newRow("refused") << "=x>" << "125" << "125"
                                 << "Value = 125, Type = unsigned32. Scaling refused: no single expression" + read;
        // Texts the parser's check lets through that do not compile.
        const QString parseError = QStringLiteral(
            "Value = 125, Type = unsigned32. Scaling refused: no single expression: SyntaxError: Parse error");
        QTest::newRow("0x") << "0x" << "125" << "125" << parseError + read;
        QTest::newRow("=x*0x") << "=x*0x" << "125" << "125" << parseError + read;
        QTest::newRow("=Math.max(0x,x)") << "=Math.max(0x,x)" << "125" << "125" << parseError + read;
        QTest::newRow("factor 0, infinite raw") << "0" << "inf" << "inf"
                                                << "Value = inf, Type = unsigned32. Not scaled: the factor 0 gives "
                                                   "NaN" + read;
        QTest::newRow("factor overflows") << "1e308" << "1e10" << "1e10"
                                          << "Value = 1e10, Type = unsigned32. Not scaled: the factor 1e+308 gives "
                                             "Infinity" + read;
        QTest::newRow("infinite factor") << "inf" << "125" << "125"
                                         << "Value = 125, Type = unsigned32. Scaling refused: the factor inf is "
                                            "no finite number" + read;
    }
    void formulaOutcomesAreShownAsTheyAre()
    {
        QFETCH(QString, scaling);
        QFETCH(QString, raw);
        QFETCH(QString, shown);
        QFETCH(QString, tip);
        QString attribute = scaling.toHtmlEscaped();
        attribute.replace(QLatin1Char('\''), QLatin1String("&apos;"));
        const QDomDocument doc = oneObject(7, "ro", raw, attribute);
        const bool scaled = tip.startsWith(QLatin1String("Scaled"));
        const QImage mark = QIcon(scaled ? QStringLiteral(":/Icons/Icons/status_scaled_16x16.png")
                                         : QStringLiteral(":/Icons/Icons/status_notscaled_16x16.png"))
                                .pixmap(16)
                                .toImage();
        // The monitoring table shows values and writes none: its tooltip
        // has no sentence on editing.
        const auto check = [&](const QAbstractItemModel &model, const QModelIndex &value, bool edited) {
            QTRY_VERIFY2(!model.data(value, Qt::ToolTipRole).toString().contains(QLatin1String("not known yet")),
                         qPrintable(model.data(value, Qt::ToolTipRole).toString()));
            QCOMPARE(model.data(value).toString(), shown);
            // The monitoring table was given the value, never sampled it:
            // its tip says so first.
            QCOMPARE(model.data(value, Qt::ToolTipRole).toString(),
                     edited ? tip : QStringLiteral("Not read yet\n") + tip.left(tip.size() - int(qstrlen(". Read Only."))));
            const QIcon icon = model.data(value, Qt::DecorationRole).value<QIcon>();
            QVERIFY(!mark.isNull());
            QCOMPARE(icon.pixmap(16).toImage(), mark);
        };
        ZorObjEditModel table(doc.cloneNode(true).toDocument(), false);
        check(table, table.index(0, ZorObjEditModel::ValueColumn), true);
        if (QTest::currentTestFailed())
            return;
        ZorDynamicUiEditModel screen(doc.cloneNode(true).toDocument(), false);
        check(screen, screen.index(0, ZorObjEditModel::ValueColumn), true);
        if (QTest::currentTestFailed())
            return;
        ZorMonitoringEditModel monitoring(doc.cloneNode(true).toDocument());
        check(monitoring, monitoring.index(0, ZorObjEditModel::ValueColumn), false);
        if (QTest::currentTestFailed())
            return;
        ZorStatusProxy grid;
        grid.setSourceModel(&table);
        grid.setup();
        check(grid, grid.index(0, 0), true);
    }

    void displayFlagsAndTooltipsFollowAccessAndScaling()
    {
        ZorObjEditModel model(editListOf(R"x(
 <CANopenObject index="2000" nodeId="1" objectType="7" dataType="6" accessType="rw"
   actualValue="125" defaultValue="10" zorScaling="0.1"/>
 <CANopenObject index="2001" nodeId="1" objectType="7" dataType="6" accessType="rw"
   actualValue="0x10" zorScaling="=x*2"/>
 <CANopenObject index="2002" nodeId="1" objectType="7" dataType="6" accessType="const"
   actualValue="3"/>
 <CANopenObject index="2003" nodeId="1" objectType="7" dataType="6" accessType=""
   actualValue="3"/>
 <CANopenObject index="2004" nodeId="1" objectType="7" dataType="9" accessType="rw"
   actualValue="text"/>)x"),
                              false);
        auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
            return model.index(row, column).data(role);
        };
        QCOMPARE(cell(0, 5).toString(), QStringLiteral("12.5"));
        QCOMPARE(cell(0, 5, ZorObjEditModel::RawValueRole).toString(), QStringLiteral("125"));
        QCOMPARE(cell(0, 6).toString(), QStringLiteral("1"));
        QVERIFY(cell(0, 5, Qt::DecorationRole).isValid());
        QCOMPARE(cell(0, 5, Qt::ToolTipRole).toString(),
                 QStringLiteral("Scaled = 12.5, Unscaled = 125, Type = unsigned16. "
                                "Value is scaled back to raw data on write."));
        // Hexadecimal texts do not read as numbers: shown unscaled.
        QCOMPARE(cell(1, 5).toString(), QStringLiteral("0x10"));
        QCOMPARE(cell(1, 5, Qt::ToolTipRole).toString(),
                 QStringLiteral("Value = 0x10, Type = unsigned16. Not scaled: 0x10 is no decimal number. "
                                "Display value, no edit."));
        QCOMPARE(cell(2, 5, Qt::ToolTipRole).toString(),
                 QStringLiteral("Value = 3, Type = unsigned16. Const value, never changes."));
        QCOMPARE(cell(3, 5, Qt::ToolTipRole).toString(),
                 QStringLiteral("Value = 3, Type = unsigned16. Edit in decimal, hex (0x.. or "
                                "..h) or binary format (0b...) possible."));
        QCOMPARE(cell(4, 5, Qt::ToolTipRole).toString(),
                 QStringLiteral("Value = text, Type = visible_string. Edit as text; it is written as typed."));
        QCOMPARE(cell(3, 6, Qt::ToolTipRole).toString(), QStringLiteral("Value = 3, Type = unsigned16"));

        auto editable = [&](int row, int column) {
            return bool(model.flags(model.index(row, column)) & Qt::ItemIsEditable);
        };
        QVERIFY(editable(0, 5));  // factor scaling
        QVERIFY(!editable(1, 5)); // formula
        QVERIFY(!editable(2, 5)); // const
        QVERIFY(editable(3, 5));  // empty access
        for (int column : {3, 9, 11, 12, 13})
            QVERIFY(editable(2, column));
        for (int column : {0, 1, 2, 4, 6, 7, 8, 10})
            QVERIFY(!editable(3, column));
        model.setColumnReadOnly(3, true);
        QVERIFY(!editable(0, 3));
        model.setColumnReadOnly(3, false);
        QVERIFY(editable(0, 3));

        QCOMPARE(cell(0, 5, Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::black));
        QCOMPARE(cell(2, 5, Qt::ForegroundRole).value<QBrush>().color(), QColor(64, 64, 64));
        QCOMPARE(cell(0, 3, Qt::ForegroundRole).value<QBrush>().color(), QColor(64, 64, 64));

        // A typed comma becomes a point; the same text again changes nothing.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QVERIFY(model.setData(model.index(2, 13), "1,5"));
        QCOMPARE(cell(2, 13).toString(), QStringLiteral("1.5"));
        QCOMPARE(cell(2, 5).toString(), QStringLiteral("4.5"));
        QCOMPARE(model.scalingFor(model.index(2, 0))->factor(), 1.5);
        const int before = changed.size();
        QVERIFY(model.setData(model.index(3, 5), "3"));
        QCOMPARE(changed.size(), before);
        QCOMPARE(statusCode(model, 3), 0);
        QVERIFY(!model.setData(model.index(3, 5), "4", Qt::DisplayRole));
        QVERIFY(!model.setData(QModelIndex(), "4"));
    }

    void requestLinesAndRowStatus_data()
    {
        QTest::addColumn<int>("msgType");
        QTest::addColumn<int>("dataType");
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("line"); // "" for none
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("words");
        const int R = KM_OBJLIST_READ, W = KM_OBJLIST_WRITE;
        QTest::newRow("read") << R << 7 << "ro" << "5" << "001.2000h.00h,unsigned32, # Obj" << 2 << "read started";
        QTest::newRow("read, no access") << R << 7 << "" << "" << "001.2000h.00h,unsigned32, # Obj" << 2 << "read started";
        QTest::newRow("read write-only") << R << 7 << "wo" << "5" << "" << 3 << "read not allowed";
        QTest::newRow("write read-only") << W << 7 << "ro" << "5" << "" << 2 << "is read-only";
        QTest::newRow("write empty") << W << 7 << "rw" << "" << "" << 0 << "empty / unused";
        QTest::newRow("write integer32") << W << 4 << "" << "-200" << "001.2000h.00h,integer32,-200 # Obj" << 2 << "write started";
        QTest::newRow("0x80 integer8") << W << 2 << "rw" << "0x80" << "001.2000h.00h,integer8,-128 # Obj" << 2 << "write started";
        QTest::newRow("0xffff integer16") << W << 3 << "rw" << "0xffff" << "001.2000h.00h,integer16,-1 # Obj" << 2 << "write started";
        QTest::newRow("binary unsigned16") << W << 6 << "rw" << "0b1010" << "001.2000h.00h,unsigned16,10 # Obj" << 2 << "write started";
        QTest::newRow("h unsigned32") << W << 7 << "wo" << "ffffffffh" << "001.2000h.00h,unsigned32,4294967295 # Obj" << 2 << "write started";
        QTest::newRow("string") << W << 9 << "rw" << "a b" << "001.2000h.00h,visible_string,a b # Obj" << 2 << "write started";
        QTest::newRow("string with # and ,") << W << 9 << "rw" << "Pump #2, \"left\""
                                             << "001.2000h.00h,visible_string,\"Pump #2, \"\"left\"\"\" # Obj" << 2
                                             << "write started";
        QTest::newRow("0X80 integer8") << W << 2 << "rw" << "0X80" << "001.2000h.00h,integer8,-128 # Obj" << 2 << "write started";
        QTest::newRow("10H unsigned16") << W << 6 << "rw" << "10H" << "001.2000h.00h,unsigned16,16 # Obj" << 2 << "write started";
        QTest::newRow("0x1ff unsigned8") << W << 5 << "rw" << "0x1ff" << "" << 3 << "value out of range";
        QTest::newRow("300 integer8") << W << 2 << "rw" << "300" << "" << 3 << "value out of range";
        QTest::newRow("200 integer8") << W << 2 << "rw" << "200" << "" << 3 << "value out of range";
        QTest::newRow("-1 unsigned16") << W << 6 << "rw" << "-1" << "" << 3 << "value out of range";
        QTest::newRow("12a") << W << 6 << "rw" << "12a" << "" << 3 << "not a number";
    }
    void requestLinesAndRowStatus()
    {
        QFETCH(int, msgType);
        QFETCH(int, dataType);
        QFETCH(QString, access);
        QFETCH(QString, value);
        QFETCH(QString, line);
        QFETCH(int, code);
        QFETCH(QString, words);
        ZorObjEditModel model(oneObject(dataType, access, value), false);
        const QString text = model.objectListRequest({}, msgType, false);
        QCOMPARE(text, line.isEmpty() ? QString() : line + "\n");
        QCOMPARE(statusCode(model, 0), code);
        QCOMPARE(statusWords(model, 0), words);
        QVERIFY(model.index(0, 10).data().toString().contains(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d ")));
    }

    // A text goes as one field of one line, or not at all: a line break, a
    // control character but the tab or a character outside Latin-1, however
    // it came into the cell, keeps the row from the request and says why
    // (the node's status is not touched: nothing reaches it); a tab goes as
    // it stands, since it reads back as written; blanks at its ends go
    // quoted and whole.
    void textValuesGoAsOneFieldOrNotAtAll_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("line"); // "" for none
        QTest::addColumn<QString>("words");
        QTest::addColumn<bool>("reopened"); // the cell's editor then commits what it was given
        const int typed = Qt::EditRole, arrived = ZorObjEditModel::RawValueRole;
        const QString lineBreak =
            QStringLiteral("the text holds a line break (%1h at position 2) which this transfer does not carry: not sent");
        QTest::newRow("pasted lines") << "a\nw,2001h,0h,unsigned16,999\nb" << typed << "" << lineBreak.arg("0a")
                                      << false;
        QTest::newRow("CR LF") << "a\r\nb" << arrived << "" << lineBreak.arg("0d") << false;
        QTest::newRow("CR") << "a\rb" << arrived << "" << lineBreak.arg("0d") << false;
        QTest::newRow("control character") << "ab\x01" << typed << ""
                                           << "the text holds the control character 01h (position 3) which this "
                                              "transfer does not carry: not sent" << false;
        QTest::newRow("no Latin-1") << QString::fromUtf8("Pump \u2014 2") << typed << ""
                                    << QString::fromUtf8("the text holds '\u2014' (position 6) which is no Latin-1 "
                                                         "character: not sent") << false;
        QTest::newRow("tab") << "a\tb" << typed << "001.2000h.00h,visible_string,a\tb # Obj" << "write started"
                             << false;
        QTest::newRow("tab at the end that arrived") << "a\t" << arrived << "001.2000h.00h,visible_string,\"a\t\" # Obj"
                                                     << "write started" << false;
        QTest::newRow("blanks of a value that arrived") << "  pad  " << arrived
                                                        << "001.2000h.00h,visible_string,\"  pad  \" # Obj"
                                                        << "write started" << false;
        QTest::newRow("blanks typed are trimmed") << "  pad  " << typed << "001.2000h.00h,visible_string,pad # Obj"
                                                  << "write started" << false;
        QTest::newRow("looks like an object line") << "w,2001h,0h,unsigned16,999" << typed
                                                   << "001.2000h.00h,visible_string,\"w,2001h,0h,unsigned16,999\" # Obj"
                                                   << "write started" << false;
        QTest::newRow("blanks alone that arrived") << "   " << arrived << "001.2000h.00h,visible_string,\"   \" # Obj"
                                                   << "write started" << false;
        QTest::newRow("blanks of a value that arrived, committed unchanged")
            << "  pad  " << arrived << "001.2000h.00h,visible_string,\"  pad  \" # Obj" << "write started" << true;
        QTest::newRow("blanks alone that arrived, committed unchanged")
            << "   " << arrived << "001.2000h.00h,visible_string,\"   \" # Obj" << "write started" << true;
    }
    void textValuesGoAsOneFieldOrNotAtAll()
    {
        QFETCH(QString, value);
        QFETCH(int, role);
        QFETCH(QString, line);
        QFETCH(bool, reopened);
        ZorObjEditModel model(oneObject(9, "rw", "x"), false);
        const QModelIndex cell = model.index(0, ZorObjEditModel::ValueColumn);
        QVERIFY(model.setData(cell, value, role));
        if (reopened) {
            // Nothing changes: no trimming, no "modified", no write queued.
            QCOMPARE(cell.data(Qt::EditRole).toString(), value);
            QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
            QVERIFY(model.setData(cell, cell.data(Qt::EditRole), Qt::EditRole));
            QCOMPARE(changed.count(), 0);
            QCOMPARE(statusCode(model, 0), 0);
        }
        QCOMPARE(model.objectListRequest({}, KM_OBJLIST_WRITE, false), line.isEmpty() ? QString() : line + "\n");
        QCOMPARE(statusCode(model, 0), line.isEmpty() ? 3 : 2);
        // A value typed keeps its mark until it is written.
        QFETCH(QString, words);
        QCOMPARE(statusWords(model, 0), role == Qt::EditRole ? "modified; " + words : words);

        // Shown, saved and loaded again as it stands.
        const QString stored = role == Qt::EditRole ? value.trimmed() : value;
        QCOMPARE(cell.data().toString(), stored);
        QDomDocument saved;
        QVERIFY(ZorDeviceDescModel::readXml(model.toXml(), saved));
        ZorObjEditModel loaded(saved, false);
        QCOMPARE(loaded.index(0, ZorObjEditModel::ValueColumn).data(ZorObjEditModel::RawValueRole).toString(), stored);
    }

    void requestTakesSelectedRowsInTableOrder()
    {
        ZorObjEditModel model(editListOf(R"x(
 <CANopenObject index="1000" nodeId="1" name="Device Type" objectType="7" dataType="7" accessType="ro"/>
 <CANopenObject index="1018" nodeId="1" name="Identity" objectType="9">
  <CANopenSubObject subIndex="1" name="Vendor-ID" objectType="7" dataType="7" accessType="ro"/>
 </CANopenObject>)x"),
                              true);
        model.setLockedNodeId("1");
        const QModelIndex vendor = model.index(0, 3, model.index(1, 0));
        const QString text = model.objectListRequest({vendor, model.index(0, 8), model.index(0, 2)},
                                                     KM_OBJLIST_READ, true);
        QCOMPARE(text, QStringLiteral("SilentReadWrite\n"
                                      "001.1000h.00h,unsigned32, # Device Type\n"
                                      "001.1018h.01h,unsigned32, # Vendor-ID\n"));
        QCOMPARE(model.objectListRequest({model.index(0, 0)}, KM_OBJLIST_WRITE, false), QString());
    }

    void answersSetValuesAndStatus()
    {
        ZorObjEditModel model(editListOf(R"x(
 <CANopenObject index="1000" nodeId="1" name="Device Type" objectType="7" dataType="7" accessType="ro" actualValue="0x00000000"/>
 <CANopenObject index="1001" nodeId="1" name="Error" objectType="7" dataType="5" accessType="ro" actualValue="9"/>
 <CANopenObject index="1017" nodeId="1" name="Heartbeat" objectType="7" dataType="6" accessType="rw" actualValue="0"/>)x"),
                              true);
        model.setLockedNodeId("1");
        model.applyObjectListAnswer("001.1000h.00h,unsigned32,131474 # Device Type, with comma\n"
                                    "\n"
                                    "001.1001h.00h,unsigned8,,\"Timeout, twice\" # Error\n"
                                    "001.7777h.00h,unsigned8,5\n"
                                    "OnErrorContinue,2 lines\n"
                                    "1,1017h,0h,unsigned16,1000\n",
                                    KM_OBJLIST_READ, false);
        QCOMPARE(model.index(0, 5).data().toString(), QStringLiteral("0x00020192"));
        QCOMPARE(statusCode(model, 0), 1);
        QCOMPARE(statusWords(model, 0), QStringLiteral("read ok"));
        QCOMPARE(model.index(1, 5).data().toString(), QStringLiteral("9"));
        QCOMPARE(statusCode(model, 1), 3);
        QCOMPARE(statusWords(model, 1), QStringLiteral("Timeout, twice"));
        QCOMPARE(model.index(2, 5).data().toString(), QStringLiteral("1000"));
        QCOMPARE(statusWords(model, 2), QStringLiteral("read ok"));

        // Texts come whole from quoted fields.
        model.applyObjectListAnswer("001.1000h.00h,visible_string,\"Motor, 24V # \"\"A\"\"\" # Device Type\n",
                                    KM_OBJLIST_READ, false);
        QCOMPARE(model.index(0, 5).data().toString(), QStringLiteral("Motor, 24V # \"A\""));
        QCOMPARE(statusWords(model, 0), QStringLiteral("read ok"));

        // Failed as a whole (aborted rows of a panel's queue): nothing is
        // stored, the row turns red.
        model.applyObjectListAnswer("001.1017h.00h,unsigned16,2000,\n", KM_OBJLIST_WRITE, true);
        QCOMPARE(model.index(2, 5).data().toString(), QStringLiteral("1000"));
        QCOMPARE(statusCode(model, 2), 3);
        QCOMPARE(statusWords(model, 2), QStringLiteral("write error"));
        model.applyObjectListAnswer("001.1017h.00h,unsigned16,2000,\n", KM_OBJLIST_WRITE, false);
        QCOMPARE(model.index(2, 5).data().toString(), QStringLiteral("2000"));
        QCOMPARE(statusWords(model, 2), QStringLiteral("write ok"));
    }

    // The answer to a request, by its state: result lines are applied line
    // by line whatever the state; an answer without them fails every
    // object of the request, as does a line the answer leaves out.
    void requestAnswers_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("unchanged"); // the request sent back as it was
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QStringList>("words");
        // How the node answered for each object: an object the answer
        // leaves out timed out with the request, failed with it, or, when
        // the request was cancelled before it went, is no answer at all.
        QTest::addColumn<QString>("answered");
        const QString results = "001.2000h.00h,unsigned16,5 # a\n"
                                "001.2001h.00h,unsigned16,,error Object does not exist (6020000h) # b\n";
        const QStringList mixedValues = {"5", "1", "1"};
        const QStringList mixedWords = {"read ok", "error Object does not exist (6020000h)", "read error"};
        QTest::newRow("answer") << int(KS_ANSWER) << false << results << mixedValues << mixedWords
                                << "answered,failed,failed";
        QTest::newRow("fail with results") << int(KS_FAIL) << false << results << mixedValues << mixedWords
                                           << "answered,failed,failed";
        QTest::newRow("timeout with results") << int(KS_TIMEOUT) << false << results << mixedValues << mixedWords
                                              << "answered,failed,timeout";
        const QStringList none = {"1", "1", "1"};
        const QStringList allFailed = {"read error", "read error", "read error"};
        QTest::newRow("fail, request sent back") << int(KS_FAIL) << true << "" << none << allFailed
                                                 << "failed,failed,failed";
        QTest::newRow("cancel") << int(KS_CANCEL) << true << "" << none << allFailed << "-,-,-";
        QTest::newRow("reject") << int(KS_REJECT) << false << results << none << allFailed
                                << "failed,failed,failed";
        QTest::newRow("fail with an error text only") << int(KS_FAIL) << false
                                                      << "error: the object table is not valid XML" << none
                                                      << allFailed << "failed,failed,failed";
    }
    void requestAnswers()
    {
        QFETCH(int, state);
        QFETCH(bool, unchanged);
        QFETCH(QString, answer);
        QFETCH(QStringList, values);
        QFETCH(QStringList, words);
        QFETCH(QString, answered);
        ZorObjEditModel model(editListOf(R"x(
 <CANopenObject index="2000" nodeId="1" name="a" objectType="7" dataType="6" accessType="rw" actualValue="1"/>
 <CANopenObject index="2001" nodeId="1" name="b" objectType="7" dataType="6" accessType="rw" actualValue="1"/>
 <CANopenObject index="2002" nodeId="1" name="c" objectType="7" dataType="6" accessType="rw" actualValue="1"/>)x"),
                              false);
        model.initObjectUpdate(); // reads nothing by itself: no "updates" entries
        const QString request = model.objectListRequest({}, KM_OBJLIST_READ, false);
        ZorMessage msg(KM_OBJLIST_READ, state, unchanged ? request : answer);
        const QVector<QPair<QString, bool>> outcomes = model.applyRequestAnswer(request, msg);
        QCOMPARE(outcomes.size(), 3);
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(model.index(row, 5).data().toString(), values.at(row));
            QCOMPARE(statusWords(model, row), words.at(row));
            QCOMPARE(statusCode(model, row), words.at(row) == "read ok" ? 1 : 3);
            QCOMPARE(outcomes.at(row).second, words.at(row) != "read ok");
        }
        QCOMPARE(answers(model), answered);
    }

    // A node whose objects' exchanges all timed out stops answering: every
    // row of it counts as timed out since its last answer, also the one
    // read once, until one of its objects is answered again. An object the
    // node refuses (its abort code is an answer) ends the silence as a value
    // does; a cancelled exchange and a line that failed on this side of the
    // bus say nothing of it; another node is not touched. Each change is
    // told with the answer role on the rows' Status cells (never on the
    // Value cells: a view hands any change there to an editor open on it).
    void aNodeThatStopsAnsweringMarksEveryRowOfIt()
    {
        ZorObjEditModel model(editListOf(R"x(
 <CANopenObject index="60ff" nodeId="4" name="Target velocity" objectType="7" dataType="4" accessType="rw" actualValue="0"/>
 <CANopenObject index="6041" nodeId="4" name="Statusword" objectType="7" dataType="6" accessType="ro" actualValue="0"/>
 <CANopenObject index="1017" nodeId="4" name="Heartbeat" objectType="7" dataType="6" accessType="rw" actualValue="0"/>
 <CANopenObject index="6041" nodeId="5" name="Statusword" objectType="7" dataType="6" accessType="ro" actualValue="0"/>)x"),
                              false);
        model.initObjectUpdate(); // reads nothing by itself: no "updates" entries
        QSignalSpy told(&model, &QAbstractItemModel::dataChanged);
        // The rows told with the answer role, as "first-last".
        const auto toldRows = [&] {
            QStringList rows;
            for (const QList<QVariant> &change : qAsConst(told)) {
                const QModelIndex from = change.at(0).toModelIndex();
                const QModelIndex to = change.at(1).toModelIndex();
                if (change.at(2).value<QVector<int>>().contains(ZorObjEditModel::AnswerRole)
                    && from.column() == ZorObjEditModel::StatusColumn && to.column() == ZorObjEditModel::StatusColumn)
                    rows << QStringLiteral("%1-%2").arg(from.row()).arg(to.row());
            }
            told.clear();
            return rows.join(QLatin1Char(' '));
        };
        QCOMPARE(answers(model), QStringLiteral("-,-,-,-"));
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
        model.applyObjectListAnswer("004.60ffh.00h,integer32,100\n004.6041h.00h,unsigned16,7\n"
                                    "004.1017h.00h,unsigned16,0\n005.6041h.00h,unsigned16,1\n",
                                    KM_OBJLIST_READ, false);
        QCOMPARE(answers(model), QStringLiteral("answered,answered,answered,answered"));
        QCOMPARE(toldRows(), QStringLiteral("0-3"));
        QDateTime answered;
        model.answerState(model.index(0, 0), &answered);
        QVERIFY(answered >= before && answered <= QDateTime::currentDateTime());

        // Node 4's cyclic reads time out: its read-once row is marked too,
        // since the node's last answer.
        QTest::qWait(20);
        model.applyObjectListAnswer("004.6041h.00h,unsigned16,,timeout\n004.1017h.00h,unsigned16,,timeout\n",
                                    KM_OBJLIST_READ, false);
        QCOMPARE(answers(model), QStringLiteral("timeout,timeout,timeout,answered"));
        QCOMPARE(toldRows(), QStringLiteral("0-2"));
        QDateTime since;
        QCOMPARE(model.answerState(model.index(0, 0), &since), ZorObjEditModel::TimedOut);
        QCOMPARE(since, answered);
        QVERIFY(model.isNodeSilent(4) && !model.isNodeSilent(5));
        // A write that gets no answer either, one cancelled before it went,
        // and one that failed before the bus: still silent.
        model.applyObjectListAnswer("004.1017h.00h,unsigned16,5,error: timeout\n", KM_OBJLIST_WRITE, false);
        model.applyObjectListAnswer("004.6041h.00h,unsigned16,,cancelled\n", KM_OBJLIST_READ, false);
        model.applyObjectListAnswer("004.60ffh.00h,integer32,7,error - the value holds a line break\n",
                                    KM_OBJLIST_WRITE, false);
        QCOMPARE(answers(model), QStringLiteral("timeout,timeout,timeout,answered"));
        QVERIFY(model.isNodeSilent(4));
        // Node 5 refuses an object: it answers, and nothing changes for node 4.
        model.applyObjectListAnswer("005.6041h.00h,unsigned16,,error Object does not exist (06020000h)\n",
                                    KM_OBJLIST_READ, false);
        QCOMPARE(answers(model), QStringLiteral("timeout,timeout,timeout,failed"));
        QCOMPARE(toldRows(), QStringLiteral("2-2 0-0 3-3"));
        QCOMPARE(model.failureText(model.index(3, 0)), QStringLiteral("error Object does not exist (06020000h)"));
        QVERIFY(!model.isNodeSilent(5));

        // One object of node 4 answered among time-outs: the node answers
        // again; the object that timed out stays so itself.
        model.applyObjectListAnswer("004.6041h.00h,unsigned16,7\n004.1017h.00h,unsigned16,,timeout\n",
                                    KM_OBJLIST_READ, false);
        QCOMPARE(answers(model), QStringLiteral("failed,answered,timeout,failed"));
        QCOMPARE(toldRows(), QStringLiteral("0-2"));
        QVERIFY(!model.isNodeSilent(4));
        model.answerState(model.index(1, 0), &since);
        QVERIFY(since > answered);
        QCOMPARE(model.index(2, 0).data(ZorObjEditModel::AnswerRole).toInt(), int(ZorObjEditModel::TimedOut));

        // Silent again, then node 4 refuses an object: it answers. The
        // refusal is the row's own outcome, with the node's code.
        model.applyObjectListAnswer("004.6041h.00h,unsigned16,,timeout\n", KM_OBJLIST_READ, false);
        QVERIFY(model.isNodeSilent(4, &since));
        const QDateTime lastValue = since;
        QTest::qWait(20);
        model.applyObjectListAnswer("004.1017h.00h,unsigned16,,error (06020000h)\n", KM_OBJLIST_READ, false);
        QVERIFY(!model.isNodeSilent(4));
        QCOMPARE(answers(model), QStringLiteral("failed,timeout,failed,failed"));
        QCOMPARE(model.failureText(model.index(2, 0)), QStringLiteral("error (06020000h)"));
        QVERIFY(model.failureText(model.index(1, 0)).isEmpty());
        // Its last answer moved on with the refusal: silent once more, it
        // says so.
        model.applyObjectListAnswer("004.6041h.00h,unsigned16,,timeout\n", KM_OBJLIST_READ, false);
        QVERIFY(model.isNodeSilent(4, &since));
        QVERIFY(since > lastValue);
    }

    // Which abort codes are the node's: the tail the node module writes
    // ("(06020000h)") and the gateway's own form; nothing else.
    void abortCodesAreReadFromTheNodesAnswer_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("found");
        QTest::addColumn<quint32>("code");
        QTest::newRow("node module") << "error (06020000h)" << true << 0x06020000u;
        QTest::newRow("explained") << "error Object does not exist, no access (06020000h)" << true << 0x06020000u;
        QTest::newRow("gateway") << "error code 06090011h" << true << 0x06090011u;
        QTest::newRow("time-out") << "timeout" << false << 0u;
        QTest::newRow("refused before the bus") << "error - data type real32 is not supported by this transfer"
                                                << false << 0u;
        QTest::newRow("aborted") << "aborted" << false << 0u;
        QTest::newRow("plain error") << "error" << false << 0u;
    }
    void abortCodesAreReadFromTheNodesAnswer()
    {
        QFETCH(QString, error);
        QFETCH(bool, found);
        QFETCH(quint32, code);
        quint32 read = 0;
        QCOMPARE(ZorObjEditModel::abortCodeOf(error, &read), found);
        QCOMPARE(read, code);
        QCOMPARE(ZorObjEditModel::abortCodeText(0x06020000u), QStringLiteral("(06020000h)"));
    }

    // A value is current only while the update runs and its row was
    // answered since it started: before the start and after the stop every
    // row is not read (with the time its value was last confirmed), and so
    // is a row after a new start until its first answer; setting the update
    // up again while it runs keeps what was answered. A node silent in an
    // earlier run starts the new one unknown. While the table reads, the
    // status of a value not known current is greyed, and its tooltip and
    // the value's say why.
    void valuesAreCurrentOnlyWhileRead()
    {
        ZorObjEditModel model(editListOf(R"x(
 <CANopenObject index="60ff" nodeId="4" name="Target velocity" objectType="7" dataType="4" accessType="rw" actualValue="0"/>
 <CANopenObject index="6041" nodeId="4" name="Statusword" objectType="7" dataType="6" accessType="ro" actualValue="0"/>)x"),
                              false);
        const QModelIndex value = model.index(0, ZorObjEditModel::ValueColumn);
        const QModelIndex status = model.index(0, ZorObjEditModel::StatusColumn);
        const auto tip = [&] { return value.data(Qt::ToolTipRole).toString(); };
        const auto greyed = [&] {
            return status.data(Qt::ForegroundRole).value<QBrush>().color() == ZorObjEditModel::NotCurrentColour;
        };
        QCOMPARE(answers(model), QStringLiteral("notread,notread"));
        // Read while not running (a panel's Read): confirmed, yet not current.
        model.applyObjectListAnswer("004.60ffh.00h,integer32,100\n", KM_OBJLIST_READ, false);
        QDateTime confirmed;
        QCOMPARE(model.answerState(value, &confirmed), ZorObjEditModel::NotRead);
        QVERIFY(confirmed.isValid());
        QVERIFY(!greyed()); // a table that does not read keeps its look
        QVERIFY(!tip().contains("Not read"));

        QSignalSpy told(&model, &QAbstractItemModel::dataChanged);
        model.initObjectUpdate();
        QCOMPARE(answers(model), QStringLiteral("notread,-"));
        QVERIFY(!told.isEmpty() && told.last().at(2).value<QVector<int>>().contains(ZorObjEditModel::AnswerRole));
        QVERIFY(greyed());
        QVERIFY2(tip().endsWith("Not read since " + confirmed.toString("hh:mm:ss") + "."), qPrintable(tip()));
        QCOMPARE(status.data(Qt::ToolTipRole).toString(), "Not read since " + confirmed.toString("hh:mm:ss") + ".");
        QVERIFY2(model.index(1, ZorObjEditModel::ValueColumn).data(Qt::ToolTipRole).toString().endsWith("Not read yet."),
                 qPrintable(model.index(1, ZorObjEditModel::ValueColumn).data(Qt::ToolTipRole).toString()));
        model.applyObjectListAnswer("004.60ffh.00h,integer32,100\n004.6041h.00h,unsigned16,7\n", KM_OBJLIST_READ,
                                    false);
        QCOMPARE(answers(model), QStringLiteral("answered,answered"));
        QVERIFY(!greyed());
        QCOMPARE(value.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::black));
        QVERIFY(!tip().contains("Not read") && !tip().contains("No answer"));
        // Set up again while it runs: still current.
        model.restartObjectUpdate();
        model.setGlobalUpdateInterval(500);
        QCOMPARE(answers(model), QStringLiteral("answered,answered"));

        // The node falls silent, then the update stops: not read since the
        // node's last answer, and no node is silent any more.
        model.applyObjectListAnswer("004.60ffh.00h,integer32,,timeout\n004.6041h.00h,unsigned16,,timeout\n",
                                    KM_OBJLIST_READ, false);
        QCOMPARE(answers(model), QStringLiteral("timeout,timeout"));
        QVERIFY2(tip().contains("No answer from the node since "), qPrintable(tip()));
        told.clear();
        model.stopObjectUpdate();
        QCOMPARE(answers(model), QStringLiteral("notread,notread"));
        QVERIFY(!model.isNodeSilent(4));
        QVERIFY(!told.isEmpty());
        QVERIFY(!greyed());
        // Started again: not read since then until answered, the node not
        // taken for silent before its first exchange of this run.
        model.initObjectUpdate();
        QCOMPARE(answers(model), QStringLiteral("notread,notread"));
        QVERIFY(!model.isNodeSilent(4));
        model.applyObjectListAnswer("004.6041h.00h,unsigned16,7\n", KM_OBJLIST_READ, false);
        QCOMPARE(answers(model), QStringLiteral("notread,answered"));
    }

    // What the user entered stays until the node answers a request asked
    // for after it. Decided by the program's order of requests and entries
    // (the stamp of each), not by the values: an answer to an earlier
    // request keeps the entry and the row says what came, one to a later
    // request is the node's value; once the node acknowledged the user's
    // value, no answer to a request older than that write replaces it.
    // Until the user's value is written or replaced, its marks stay on
    // the row: an exchange under way or failed is said beside them.
    // Steps: "ask read X", "ask write X", "enter V", "answer X [value|
    // timeout|lost]" (lost: the whole request timed out, no line came).
    void entriesOutliveAnswersToEarlierRequests_data()
    {
        QTest::addColumn<QString>("scaling");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("value");  // as the cell shows it
        QTest::addColumn<QString>("status"); // without its time
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("entryLeft");
        QTest::newRow("read asked before the entry")
            << "" << QStringList{"ask read A", "enter 777", "answer A -999"} << "777"
            << "-999 arrived; your 777 is kept, not written" << 2 << true;
        QTest::newRow("read asked after the entry")
            << "" << QStringList{"enter 777", "ask read A", "answer A -999"} << "-999"
            << "read ok; your 777 was not written" << 1 << false;
        QTest::newRow("read asked after the entry, the same value")
            << "" << QStringList{"enter 777", "ask read A", "answer A 777"} << "777" << "read ok" << 1 << false;
        QTest::newRow("read asked after the entry times out")
            << "" << QStringList{"enter 777", "ask read A", "answer A timeout"} << "777" << "modified; timeout" << 3
            << true;
        QTest::newRow("read asked after the entry, no answer at all")
            << "" << QStringList{"enter 777", "ask read A", "answer A lost"} << "777" << "modified; read error" << 3
            << true;
        QTest::newRow("read asked after the entry, under way")
            << "" << QStringList{"enter 777", "ask read A"} << "777" << "modified; read started" << 2 << true;
        QTest::newRow("kept, then a later read times out")
            << "" << QStringList{"ask read A", "enter 777", "answer A -999", "ask read B", "answer B timeout"} << "777"
            << "-999 arrived; your 777 is kept, not written; timeout" << 3 << true;
        QTest::newRow("its write times out")
            << "" << QStringList{"enter 777", "ask write W", "answer W timeout"} << "777"
            << "modified; error: timeout" << 3 << true;
        QTest::newRow("the same value entered again")
            << "" << QStringList{"ask read A", "enter 5", "answer A -999"} << "5"
            << "-999 arrived; your 5 is kept, not written" << 2 << true;
        QTest::newRow("a failed read changes no entry")
            << "" << QStringList{"ask read A", "enter 777", "answer A timeout"} << "777" << "modified; timeout" << 3
            << true;
        QTest::newRow("write of an older entry")
            << "" << QStringList{"enter 6", "ask write W", "enter 7", "answer W"} << "7"
            << "6 written; your 7 is kept, not written" << 2 << true;
        QTest::newRow("written, then an older read's answer")
            << "" << QStringList{"ask read A", "enter 777", "ask write W", "answer W", "answer A -999"} << "777"
            << "write ok" << 1 << false;
        QTest::newRow("written, then a newer read's answer")
            << "" << QStringList{"enter 777", "ask write W", "answer W", "ask read B", "answer B -999"} << "-999"
            << "read ok" << 1 << false;
        QTest::newRow("scaled: the values as the row shows them")
            << "0.1" << QStringList{"ask read A", "enter 77.7", "answer A 1000"} << "77.7"
            << "100 arrived; your 77.7 is kept, not written" << 2 << true;
    }
    void entriesOutliveAnswersToEarlierRequests()
    {
        QFETCH(QString, scaling);
        QFETCH(QStringList, steps);
        QFETCH(QString, value);
        QFETCH(QString, status);
        QFETCH(int, code);
        QFETCH(bool, entryLeft);
        ZorObjEditModel model(oneObject(4, "rw", "5", scaling), false);
        const QModelIndex cell = model.index(0, 5);
        QHash<QString, QPair<ZorMessage, quint64>> asked;
        for (const QString &step : steps) {
            const QStringList w = step.split(' ');
            if (w.at(0) == "enter") {
                QVERIFY(model.setData(cell, w.at(1), Qt::EditRole));
            } else if (w.at(0) == "ask") {
                const int type = w.at(1) == "read" ? KM_OBJLIST_READ : KM_OBJLIST_WRITE;
                ZorObjEditModel::RequestReport report;
                const QString text = model.objectListRequest({}, type, false, nullptr, &report);
                QCOMPARE(report.lines, 1);
                asked.insert(w.at(2), {ZorMessage(type, KS_REQUEST, text), report.stamp});
            } else {
                ZorMessage answer = asked.value(w.at(1)).first;
                const QString request = answer.data().toString();
                const QString id = request.section(',', 0, 0);
                const bool write = answer.msgType() == KM_OBJLIST_WRITE;
                const QString line = w.value(2) == "timeout" ? id + ",integer32,," + ZorObjEditModel::timeoutError(write)
                    : write                                  ? request.section(" #", 0, 0) + ","
                                                             : id + ",integer32," + w.value(2);
                answer.setMsgState(w.value(2) == "lost" ? KS_TIMEOUT : KS_ANSWER);
                answer.setData(w.value(2) == "lost" ? QString() : line + "\n");
                model.applyRequestAnswer(request, answer, asked.value(w.at(1)).second);
            }
        }
        QCOMPARE(cell.data().toString(), value);
        QCOMPARE(statusWords(model, 0), status);
        QCOMPARE(statusCode(model, 0), code);
        QCOMPARE(model.entryOf(cell), entryLeft);
        // The value the user entered is what a Write sends.
        if (entryLeft && code != 3)
            QVERIFY(model.objectListRequest({}, KM_OBJLIST_WRITE, false).contains(
                "," + model.index(0, 5).data(ZorObjEditModel::RawValueRole).toString() + " # Obj"));
    }

    // A node id changed after the user entered a value while a Read ran
    // (the table reset, its rows kept): the answer of the old node's Read
    // touches no row, the entry stays as entered; a Read asked for after
    // the change is the new node's value.
    void anEntryOutlivesANodeIdChange()
    {
        ZorObjEditModel model(editListOf("<CANopenObject index='2000' subIndex='0' name='Obj' objectType='7' "
                                         "dataType='4' accessType='rw' actualValue='5'/>"),
                              true);
        model.setLockedNodeId("1");
        ZorObjEditModel::RequestReport before;
        const QString asked = model.objectListRequest({}, KM_OBJLIST_READ, false, nullptr, &before);
        QVERIFY(asked.startsWith("001.2000h.00h,"));
        QVERIFY(model.setData(model.index(0, 5), "777", Qt::EditRole));
        model.setLockedNodeId("5");
        const QModelIndex cell = model.index(0, 5);
        model.applyRequestAnswer(asked, ZorMessage(KM_OBJLIST_READ, KS_ANSWER, "001.2000h.00h,integer32,-999\n"),
                                 before.stamp);
        QCOMPARE(cell.data().toString(), QStringLiteral("777"));
        QCOMPARE(statusWords(model, 0), QStringLiteral("modified"));
        QVERIFY(model.entryOf(cell));
        ZorObjEditModel::RequestReport after;
        const QString again = model.objectListRequest({}, KM_OBJLIST_READ, false, nullptr, &after);
        QVERIFY(again.startsWith("005.2000h.00h,"));
        model.applyRequestAnswer(again, ZorMessage(KM_OBJLIST_READ, KS_ANSWER, "005.2000h.00h,integer32,-5\n"),
                                 after.stamp);
        QCOMPARE(cell.data().toString(), QStringLiteral("-5"));
        QCOMPARE(statusWords(model, 0), QStringLiteral("read ok; your 777 was not written"));
        QVERIFY(!model.entryOf(cell));
    }

    // A status stored with the table in an earlier run says nothing of
    // now: every value that came from the node shows "not read since" the
    // date and time of its last answer, greyed and without the icon of that
    // exchange, until it is read (or written) again; the user's entries and
    // defaults show as stored. The date and time travel with the project,
    // never with a copy.
    void storedStatusesAreNotCurrentUntilRead()
    {
        ZorObjEditModel model(editListOf(R"x(
 <CANopenObject index="2000" nodeId="1" name="a" objectType="7" dataType="6" accessType="rw" actualValue="1"
   zorStatus="1" zorStatusTxt="16:08:28 read ok" zorAnswerTime="2024-03-01T16:08:28"/>
 <CANopenObject index="2001" nodeId="1" name="b" objectType="7" dataType="6" accessType="rw" actualValue="1"
   zorStatus="1" zorStatusTxt="16:08:28 read ok"/>
 <CANopenObject index="2002" nodeId="1" name="c" objectType="7" dataType="6" accessType="rw" actualValue="1"
   zorStatus="2" zorStatusTxt="modified"/>
 <CANopenObject index="2003" nodeId="1" name="d" objectType="7" dataType="6" accessType="rw" actualValue="1"
   zorStatus="3" zorStatusTxt="16:09:00 timeout" zorAnswerTime="2024-03-01T16:00:00"/>
 <CANopenObject index="2004" nodeId="1" name="e" objectType="7" dataType="6" accessType="rw" actualValue="1"
   zorStatus="2" zorStatusTxt="16:09:01 write started" zorAnswerTime="2024-03-01T16:00:00"/>
 <CANopenObject index="2005" nodeId="1" name="f" objectType="7" dataType="6" accessType="rw" actualValue="1"
   zorStatus="0" zorStatusTxt="default"/>)x"),
                              false);
        const QStringList shown = {"not read since 2024-03-01 16:08:28", "not read in this run", "modified",
                                   "not read since 2024-03-01 16:00:00", "not read since 2024-03-01 16:00:00",
                                   "default"};
        for (int row = 0; row < shown.size(); ++row) {
            const QModelIndex status = model.index(row, ZorObjEditModel::StatusColumn);
            QCOMPARE(status.data().toString(), shown.at(row));
            const bool stale = shown.at(row).startsWith("not read");
            QCOMPARE(status.data(Qt::DecorationRole).isValid(), row == 2);
            QCOMPARE(status.data(Qt::ForegroundRole).value<QBrush>().color() == ZorObjEditModel::NotCurrentColour,
                     stale);
        }
        // The stored date is the last answer the model knows of.
        QDateTime last;
        QCOMPARE(model.answerState(model.index(0, 5), &last), ZorObjEditModel::NotRead);
        QCOMPARE(last, QDateTime(QDate(2024, 3, 1), QTime(16, 8, 28)));

        // Read in this run: its own status, and its time kept for the next.
        const QString request = model.objectListRequest({model.index(0, 0)}, KM_OBJLIST_READ, false);
        model.applyRequestAnswer(request, ZorMessage(KM_OBJLIST_READ, KS_ANSWER, "001.2000h.00h,unsigned16,9\n"));
        QCOMPARE(statusWords(model, 0), QStringLiteral("read ok"));
        QVERIFY(model.index(0, ZorObjEditModel::StatusColumn).data(Qt::DecorationRole).isValid());
        QCOMPARE(model.index(1, ZorObjEditModel::StatusColumn).data().toString(), shown.at(1));
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        QVERIFY2(model.toXml().contains("zorAnswerTime=\"" + today), qPrintable(model.toXml()));
        ZorObjEditModel reopened(editListOf(model.toXml().section("<CANopenObjectList>", 1).section("</CANopenObjectList>", 0, 0)),
                                 false);
        QVERIFY2(reopened.index(0, ZorObjEditModel::StatusColumn).data().toString().startsWith("not read since " + today),
                 qPrintable(reopened.index(0, ZorObjEditModel::StatusColumn).data().toString()));
        std::unique_ptr<QMimeData> copy(model.mimeData({model.index(0, 0)}));
        QVERIFY(!copy->text().contains("zorAnswerTime"));
    }

    void setToDefaultTouchesWritableRowsOnly()
    {
        ZorObjEditModel model(editListOf(R"x(
 <CANopenObject index="2000" nodeId="1" objectType="7" dataType="6" accessType="rw" actualValue="0x0001" defaultValue="16"/>
 <CANopenObject index="2001" nodeId="1" objectType="7" dataType="6" accessType="ro" actualValue="1" defaultValue="2"/>)x"),
                              false);
        model.setToDefault({});
        QCOMPARE(model.index(0, 5).data().toString(), QStringLiteral("0x0010"));
        QCOMPARE(model.index(0, 10).data().toString(), QStringLiteral("default"));
        QCOMPARE(model.index(1, 5).data().toString(), QStringLiteral("1"));
        QVERIFY(!model.index(1, 10).data().isValid());
    }

    void csvIsReadBackByAnIndependentReader()
    {
        ZorObjEditModel model(editListOf(ExportTable), false);
        QTemporaryDir dir;
        const QString path = dir.filePath("objects.csv");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(model.toCsvText({}).toUtf8());
        file.close();

        const QByteArray out = python(R"x(
import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    print(json.dumps(list(csv.reader(f, delimiter=';'))))
)x",
                                      path);
        const QJsonArray rows = QJsonDocument::fromJson(out).array();
        QCOMPARE(rows.size(), 8);
        QCOMPARE(rows.at(0).toVariant().toStringList(),
                 QStringList({"index", "subIndex", "name", "actualValue", "defaultValue",
                              "dataType", "accessType", "zorStatusTxt"}));
        QCOMPARE(rows.at(1).toVariant().toStringList(),
                 QStringList({"1000h", "0h", "Device; Type", "0x00020192", "0", "unsigned32",
                              "ro", "10:00:00 read ok"}));
        QCOMPARE(rows.at(2).toVariant().toStringList(),
                 QStringList({"6040h", "0h", "Say \"hi\"\ntwice", "15", "0", "unsigned16", "rw", ""}));
        QCOMPARE(rows.at(7).toVariant().toStringList(),
                 QStringList({"2003h", "0h", "Real", "1.5", "", "real32", "rw", ""}));
        // A selection gives its rows only, under the header.
        QCOMPARE(model.toCsvText({model.index(4, 1)}).count('\n'), 2);
    }

    void conciseDcfIsReadBackByAnIndependentReader()
    {
        ZorObjEditModel model(editListOf(ExportTable), false);
        QTemporaryDir dir;
        const QString path = dir.filePath("objects.dcf");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        ZorObjEditModel::BinaryListReport report;
        file.write(model.toBinaryObjectList({}, &report));
        file.close();

        const QByteArray out = python(R"x(
import json, struct, sys
data = open(sys.argv[1], 'rb').read()
count, = struct.unpack_from('<I', data, 0)
pos, records = 4, []
for _ in range(count):
    index, sub, size = struct.unpack_from('<HBI', data, pos)
    pos += 7
    value = data[pos:pos + size]
    pos += size
    records.append([index, sub, size, value.hex()])
assert pos == len(data), 'trailing bytes'
print(json.dumps(records))
)x",
                                      path);
        const QJsonArray records = QJsonDocument::fromJson(out).array();
        // A master may write only these: 1000h (ro) and 1008h (const) stay
        // out, 0x1ff does not fit an UNSIGNED8 and REAL32 is no listed type;
        // the count holds the three records written.
        QCOMPARE(QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact)),
                 QStringLiteral("[[24640,0,2,\"0f00\"],[24698,0,4,\"38ffffff\"],[8193,3,1,\"ff\"]]"));
        QCOMPARE(report.written, 3);
        QCOMPARE(report.notWritable, 2);
        QCOMPARE(report.badValue, 1);
        QCOMPARE(report.otherType, 1);
        QCOMPARE(report.noValue, 0);
        QCOMPARE(report.leftOut(), 4);
        QCOMPARE(model.toBinaryObjectList({model.index(3, 0)}).toHex(),
                 QByteArray("0100000001200301000000ff"));

        // A text the editor would not send (a line break, a character
        // outside Latin-1) stays out too, a tab goes; blanks are a text's
        // value, but no number.
        const QString row = QStringLiteral("<CANopenObject index='%1' subIndex='0' nodeId='1' name='%1' objectType='7' "
                                           "dataType='%2' accessType='rw' actualValue='%3'/>");
        ZorObjEditModel texts(editListOf(row.arg("2006", "9", "a&#10;b") + row.arg("2007", "9", "a&#9;b")
                                         + row.arg("2008", "9", " Pump 2, ") + row.arg("2009", "5", "  ")
                                         + row.arg("200a", "9", "Pump &#x2014; 2")),
                              false);
        ZorObjEditModel::BinaryListReport textReport;
        QCOMPARE(texts.toBinaryObjectList({}, &textReport).toHex(),
                 QByteArray("02000000" "072000" "03000000") + QByteArray("a\tb").toHex()
                     + QByteArray("082000" "09000000") + QByteArray(" Pump 2, ").toHex());
        QCOMPARE(textReport.badValue, 2);
        QCOMPARE(textReport.noValue, 1);
        QCOMPARE(textReport.written, 2);
    }
};

ZOR_TEST(TestObjEditModel)
#include "tst_objeditmodel.moc"
