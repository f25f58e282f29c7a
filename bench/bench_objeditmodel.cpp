// An object table of 5,000 objects in the object edit model: parsing its
// XML (QDom's share, printed apart), loading it into the model (the model
// and every row's data-object id), building the read request of
// all rows, applying a 5,000-line answer, and exporting CSV and concise DCF.
// Then value-scaling formulas: the cost of a call (a value not seen before,
// and one shown again; a formula that could assign something, in an engine
// of its own), the memory each distinct formula takes, what a
// runaway formula costs before it is refused, and what a table view costs
// the GUI thread while it shows 1,000 rows whose formulas each run about
// 30 ms: the longest time one event-loop pass spent in the scaled cells
// (the GUI's wait for formulas; target under 50 ms), the event loop's
// longest stall and its stalls added up over 3 s (mostly the view sizing
// 1,000 rows to their contents, as the same table without scalings shows).
#include "scalingevaluator.h"
#include "valuescaling.h"
#include "zorobjeditmodel.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const int Objects = 5000;

QString tableText()
{
    static const char *const types[] = {"5", "6", "7", "2", "3", "4"};
    QString text = QStringLiteral("<CANopenObjectList>\n");
    for (int i = 0; i < Objects; ++i) {
        text += QStringLiteral(" <CANopenObject index=\"%1\" subIndex=\"%2\" nodeId=\"1\" name=\"Object %3\" "
                               "objectType=\"7\" dataType=\"%4\" accessType=\"rw\" actualValue=\"%5\" "
                               "defaultValue=\"0\" zorUiFormat=\"updates:r1000; shape:dial\"/>\n")
                    .arg(0x2000 + i / 64, 4, 16, QLatin1Char('0'))
                    .arg(i % 64, 2, 16, QLatin1Char('0'))
                    .arg(i)
                    .arg(QLatin1String(types[i % 6]))
                    .arg(i % 2 ? QStringLiteral("0x%1").arg(i % 100, 2, 16, QLatin1Char('0'))
                               : QString::number(i % 100));
    }
    return text + QStringLiteral("</CANopenObjectList>\n");
}

// The node module's result lines for a read of every object.
QString answerText(const QString &request)
{
    QString answer;
    int n = 0;
    for (const QString &line : request.split(QLatin1Char('\n'))) {
        const QString body = line.section(QLatin1Char('#'), 0, 0).trimmed();
        if (body.count(QLatin1Char(',')) < 2)
            continue;
        answer += body.section(QLatin1Char(','), 0, 1) + QLatin1Char(',')
                  + QString::number(n++ % 120) + QLatin1String(" # ")
                  + line.section(QLatin1Char('#'), 1).trimmed() + QLatin1Char('\n');
    }
    return answer;
}

// Resident memory of this process in kB (Linux).
qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+)")).match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

void scalingFigures()
{
    ValueScaling formula(QStringLiteral("=x*0.5+10"));
    const int calls = 2000;
    QElapsedTimer timer;
    timer.start();
    double sum = 0;
    for (int i = 0; i < calls; ++i) {
        double y = 0;
        formula.scale(i, &y);
        sum += y;
    }
    const double newValueUs = timer.nsecsElapsed() / 1e3 / calls;
    timer.restart();
    for (int i = 0; i < calls; ++i) {
        double y = 0;
        formula.scale(i % 100, &y);
        sum += y;
    }
    const double keptValueUs = timer.nsecsElapsed() / 1e3 / calls;
    // A formula that could assign something runs in an engine of its own.
    ValueScaling ownEngine(QStringLiteral("=(function(){ return x*0.5+10; })()"));
    timer.restart();
    for (int i = 0; i < calls / 10; ++i) {
        double y = 0;
        ownEngine.scale(i, &y);
        sum += y;
    }
    const double ownEngineUs = timer.nsecsElapsed() / 1e3 / (calls / 10);

    const int formulas = 2000;
    const qint64 before = residentKb();
    std::vector<std::unique_ptr<ValueScaling>> records;
    for (int i = 0; i < formulas; ++i) {
        records.push_back(std::make_unique<ValueScaling>(QStringLiteral("=x*%1+1").arg(i)));
        double y = 0;
        records.back()->scale(i, &y);
    }
    const double perFormulaKb = double(residentKb() - before) / formulas;

    timer.restart();
    ValueScaling runaway(QStringLiteral("=(function(){for(;;){}})()"));
    double y = 0;
    runaway.scale(1, &y);
    const double refusedMs = timer.nsecsElapsed() / 1e6;
    if (runaway.isValid() || sum <= 0) {
        std::fprintf(stderr, "the runaway formula was not refused\n");
        return;
    }
    std::printf("objedit_scaling_call_new_value: %.1f us\n", newValueUs);
    std::printf("objedit_scaling_call_kept_value: %.2f us\n", keptValueUs);
    std::printf("objedit_scaling_call_new_value_own_engine: %.1f us\n", ownEngineUs);
    std::printf("objedit_scaling_memory_per_formula: %.1f kB\n", perFormulaKb);
    std::printf("objedit_scaling_engines_alive_after_2000_formulas: %d count\n",
                ScalingEvaluator::instance().liveEngines());
    std::printf("objedit_scaling_runaway_refused: %.1f ms\n", refusedMs);
}

// A table of rows whose formulas each busy-wait about 30 ms (each its own
// text, so that nothing is shared between rows), or the same rows without
// a scaling.
QString slowTableText(int rows, bool scaled)
{
    QString text = QStringLiteral("<CANopenObjectList>\n");
    for (int i = 0; i < rows; ++i)
        text += QStringLiteral(" <CANopenObject index=\"%1\" subIndex=\"00\" nodeId=\"1\" name=\"Slow %2\" "
                               "objectType=\"7\" dataType=\"7\" accessType=\"rw\" actualValue=\"%2\" "
                               "defaultValue=\"0\" zorScaling=\"%3\"/>\n")
                    .arg(0x2000 + i, 4, 16, QLatin1Char('0'))
                    .arg(i)
                    .arg(scaled ? QStringLiteral("=(function(){var t=Date.now();"
                                                 "while(Date.now()-t&lt;30){} return x;})()+0*%1")
                                      .arg(i)
                                : QString());
    return text + QStringLiteral("</CANopenObjectList>\n");
}

// The object table, timing what its scaled cells (Value and Default) cost
// the thread that asks: that is where a formula could hold the window.
class TimedModel : public ZorObjEditModel
{
public:
    using ZorObjEditModel::ZorObjEditModel;
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (index.column() != ValueColumn && index.column() != DefaultColumn)
            return ZorObjEditModel::data(index, role);
        QElapsedTimer timer;
        timer.start();
        const QVariant result = ZorObjEditModel::data(index, role);
        scaledCellNs += timer.nsecsElapsed();
        return result;
    }
    mutable qint64 scaledCellNs = 0;
};

struct Waits
{
    double scaledCellsMs = 0; // the longest time of one event-loop pass in scaled cells
    double stallMs = 0;       // the event loop's longest stall
    double busyMs = 0;        // the stalls over 5 ms added up
};

// A view laid out as the node panel's (outside design mode) shows the
// table, is scrolled through and gets its results, while a 1 ms timer
// marks the event-loop passes. The table without scalings gives what the
// view itself costs.
Waits longestWaits(const QString &table)
{
    QDomDocument doc;
    doc.setContent(table);
    TimedModel model(doc, true);
    QTableView view;
    view.resize(1000, 700);
    view.horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The columns the node panel hides outside design mode.
    for (int column : {2, 4, 6, 7, 8, 9, 11, 12, 13})
        view.setColumnHidden(column, true);
    view.setModel(&model);
    Waits waits;
    QElapsedTimer gap;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        waits.stallMs = qMax(waits.stallMs, gap.nsecsElapsed() / 1e6);
        if (gap.nsecsElapsed() > 5000000)
            waits.busyMs += gap.nsecsElapsed() / 1e6;
        waits.scaledCellsMs = qMax(waits.scaledCellsMs, model.scaledCellNs / 1e6);
        model.scaledCellNs = 0;
        gap.restart();
    });
    tick.start();
    gap.start();
    QTimer::singleShot(0, [&] { view.show(); });
    QTimer::singleShot(500, [&] { view.scrollToBottom(); });
    QTimer::singleShot(1000, [&] { view.scrollToTop(); });
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < (table.size() < 10000 ? 200 : 3000))
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return waits;
}

void slowTableFigures()
{
    // The first window of the process pays for the fonts and the style.
    longestWaits(slowTableText(10, false));
    const Waits plain = longestWaits(slowTableText(1000, false));
    const Waits hostile = longestWaits(slowTableText(1000, true));
    std::printf("objedit_scaling_hostile_table_longest_wait: %.1f ms\n", hostile.scaledCellsMs);
    std::printf("objedit_scaling_plain_table_longest_wait: %.1f ms\n", plain.scaledCellsMs);
    std::printf("objedit_scaling_hostile_table_longest_stall: %.1f ms\n", hostile.stallMs);
    std::printf("objedit_scaling_plain_table_longest_stall: %.1f ms\n", plain.stallMs);
    std::printf("objedit_scaling_hostile_table_busy_in_3s: %.1f ms\n", hostile.busyMs);
    std::printf("objedit_scaling_plain_table_busy_in_3s: %.1f ms\n", plain.busyMs);
}

double msSince(QElapsedTimer &timer)
{
    const double ms = timer.nsecsElapsed() / 1e6;
    timer.restart();
    return ms;
}

}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As read from a file or a project: bytes (QDom reads those several
    // times faster than the same text handed over as a QString).
    const QByteArray text = tableText().toUtf8();
    QElapsedTimer timer;
    timer.start();

    // The first parse of the run also pays for growing the process's heap
    // (page faults, slow on virtual machines); a program that runs has that
    // behind it. Both are printed.
    double coldParseMs = 0;
    {
        QDomDocument first;
        first.setContent(text);
        coldParseMs = msSince(timer);
    }
    timer.restart();
    QDomDocument doc;
    if (!doc.setContent(text)) {
        std::fprintf(stderr, "table text does not parse\n");
        return 1;
    }
    const double parseMs = msSince(timer);
    ZorObjEditModel model(doc, true);
    model.setLockedNodeId(QStringLiteral("1"));
    int ids = 0;
    for (int r = 0; r < model.rowCount(); ++r)
        ids += model.index(r, 0).data(ZorObjEditModel::DataObjectIdRole).toString().isEmpty() ? 0 : 1;
    const double loadMs = msSince(timer);

    const QString request = model.objectListRequest({}, KM_OBJLIST_READ, true);
    const double requestMs = msSince(timer);

    const QString answer = answerText(request);
    timer.restart();
    model.applyObjectListAnswer(answer, KM_OBJLIST_READ, false);
    const double answerMs = msSince(timer);

    const QString csv = model.toCsvText({});
    const double csvMs = msSince(timer);
    const QByteArray dcf = model.toBinaryObjectList({});
    const double dcfMs = msSince(timer);

    int ok = 0;
    for (int r = 0; r < model.rowCount(); ++r)
        ok += model.index(r, 0).data(ZorObjEditModel::StatusCodeRole).toInt() == 1 ? 1 : 0;
    if (ids != Objects || ok != Objects || csv.count(QLatin1Char('\n')) != Objects + 1 || dcf.size() < Objects * 8) {
        std::fprintf(stderr, "unexpected result: %d ids, %d rows read ok\n", ids, ok);
        return 1;
    }

    std::printf("objedit_xml_parse_first_5000: %.1f ms\n", coldParseMs);
    std::printf("objedit_xml_parse_5000: %.1f ms\n", parseMs);
    std::printf("objedit_load_5000: %.1f ms\n", loadMs);
    std::printf("objedit_read_request_5000: %.1f ms\n", requestMs);
    std::printf("objedit_apply_answer_5000: %.1f ms\n", answerMs);
    std::printf("objedit_csv_export_5000: %.1f ms\n", csvMs);
    std::printf("objedit_dcf_export_5000: %.1f ms\n", dcfMs);
    scalingFigures();
    slowTableFigures();
    return 0;
}
