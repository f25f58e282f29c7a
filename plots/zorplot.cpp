/*
 * Draws a time plot whose x axis is milliseconds from the start of a window, with one curve per
 * configuration record keyed by its dataObjectId. There is also a vertical cursor, a value marker
 * per curve at the cursor, and a checkable legend when there are two or more curves. setupAxes
 * sets titles and the first window, setWindow moves it, and setCurveData replaces every curve's
 * segments and text markers and re-derives the cursor values, then replots once. drawItems paints
 * the cursor value labels last, spread by spreadLabels so they never overlap. A click on the
 * canvas snaps the cursor and emits cursorMoved.
 */
#include "zorplot.h"

#include "canvas.h"
#include "datalogsample.h"
#include "timescaledraw.h"
#include "zorplotcurve.h"
#include "zorplotmarker.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <qwt_legend.h>
#include <qwt_legend_label.h>
#include <qwt_picker_machine.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_layout.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_picker.h>
#include <qwt_symbol.h>

namespace {

// Both axes get this many divisions with a major tick every fifth, so a window spans 20 times its
// ms per division.
constexpr int Divisions = 20;
// The legend's fixed height is this times the number of curves.
constexpr int LegendRowHeight = 26;
constexpr int LegendMinimumWidth = 220;
// The legend's distance from the canvas's right edge (and the plot's top).
constexpr int LegendInset = 10;
// Value labels: space around the text, and their distance from the cursor.
constexpr double LabelPadding = 3;
constexpr double LabelOffset = 8;
// A ground the grid and the cursor do not show through.
const QColor LabelGround(255, 255, 255, 235);

// Width 0 is Qt's cosmetic pen: one device pixel wide whatever the painter's transform.
QPen thinPen(const QColor &colour, Qt::PenStyle style)
{
    return QPen(QBrush(colour), 0, style, Qt::SquareCap, Qt::BevelJoin);
}

// The title of a curve: its object name, or its data-object id without one.
QString curveTitle(const ZorNewPlotConfigurationData &record)
{
    // simplified() trims and collapses whitespace, so a name of spaces alone falls back to the id.
    const QString name = record.objectName.simplified();
    return name.isEmpty() ? record.dataObjectId : name;
}

} // namespace

// Curves, titles and cursor value markers go into maps keyed by dataObjectId, which setCurveData,
// setCurveNotes and curve() use to find them.
ZorPlot::ZorPlot(QWidget *parent, const QList<ZorNewPlotConfigurationData> &curves)
    : QwtPlot(parent)
{
    auto *canvas = new Canvas(this);
    setCanvas(canvas);
    // Lets eventFilter move the legend each time the canvas is resized or moved.
    canvas->installEventFilter(this);
    // Changes are drawn only at the explicit replot calls, so a whole update of curves costs one
    // redraw.
    setAutoReplot(false);
    plotLayout()->setAlignCanvasToScales(true);
    setFrameStyle(QFrame::NoFrame);
    setCanvasBackground(QBrush(Qt::white));

    auto *grid = new QwtPlotGrid;
    grid->setPen(thinPen(Qt::black, Qt::DotLine));
    grid->enableX(true);
    grid->enableXMin(true);
    grid->enableY(true);
    // Value lines only at major ticks (every fifth division), while the time axis also lines its
    // minor ticks.
    grid->enableYMin(false);
    grid->attach(this);

    m_cursor = new QwtPlotMarker;
    m_cursor->setLineStyle(QwtPlotMarker::VLine);
    m_cursor->setLinePen(thinPen(Qt::black, Qt::SolidLine));
    m_cursor->setValue(0, 0);
    m_cursor->attach(this);

    // A single curve gets no legend; showCurveTitles then shows its note on the value axis
    // instead.
    if (curves.size() > 1) {
        m_legend = new QwtLegend(this);
        m_legend->setDefaultItemMode(QwtLegendData::Checkable);
        m_legend->setMaxColumns(1);
        // Filled with LabelGround so the grid and curves do not show through the legend.
        m_legend->setAutoFillBackground(true);
        QPalette ground = m_legend->palette();
        ground.setColor(QPalette::Window, LabelGround);
        m_legend->setPalette(ground);
        connect(this, &QwtPlot::legendDataChanged, m_legend.data(), &QwtLegend::updateLegend);
    }

    for (int i = 0; i < curves.size(); ++i) {
        const ZorNewPlotConfigurationData &record = curves.at(i);
        auto *curve = new ZorPlotCurve(curveTitle(record));
        curve->setStyle(QwtPlotCurve::Lines);
        curve->setPen(QPen(record.color));
        curve->setRenderHint(QwtPlotItem::RenderAntialiased, true);
        curve->setPaintAttribute(QwtPlotCurve::ClipPolygons, false);
        // Curves later in the list are drawn above earlier ones.
        curve->setZ(i);
        curve->setSamples(QVector<QPointF>());
        curve->attach(this);
        m_curves.insert(record.dataObjectId, curve);
        m_titles.insert(record.dataObjectId, curveTitle(record));

        // Stays without a symbol, and so invisible, until updateCurveMarker finds a value at the
        // cursor.
        auto *marker = new ZorPlotMarker(curve);
        marker->setValue(0, 0);
        marker->attach(this);
        m_curveMarkers.insert(record.dataObjectId, marker);
    }

    if (m_legend) {
        connect(m_legend.data(), &QwtLegend::checked, this, &ZorPlot::showItem);
        replot();
        for (QwtPlotCurve *curve : qAsConst(m_curves)) {
            const QList<QWidget *> widgets = m_legend->legendWidgets(itemToInfo(curve));
            // A label is ticked only when the curve has exactly one legend widget; every curve
            // starts visible.
            if (widgets.size() == 1)
                if (auto *label = qobject_cast<QwtLegendLabel *>(widgets.first()))
                    label->setChecked(true);
        }
        m_legend->setFixedHeight(LegendRowHeight * int(curves.size()));
        m_legend->setMinimumWidth(LegendMinimumWidth);
        // The legend takes the width and height its entries need (below):
        // a scroll bar would only cover the ends of the names.
        for (QAbstractScrollArea *area : m_legend->findChildren<QAbstractScrollArea *>()) {
            area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        }
        updateLegend();
        // As wide as its entries ask for but at least LegendMinimumWidth; placeLegend repeats this
        // once the canvas has its real size.
        m_legend->resize(qMax(LegendMinimumWidth, m_legend->sizeHint().width()), m_legend->height());
    }

    // The tracker text is off; the click point machine makes one click select one point, in axis
    // coordinates, delivered to canvasClicked.
    m_picker = new QwtPlotPicker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::CrossRubberBand,
                                 QwtPicker::AlwaysOff, canvas);
    m_picker->setStateMachine(new QwtPickerClickPointMachine);
    // Arrow keys belong to the panel's navigation shortcuts.
    m_picker->setKeyPattern(QwtEventPattern::KeyUp, 0);
    m_picker->setKeyPattern(QwtEventPattern::KeyDown, 0);
    m_picker->setKeyPattern(QwtEventPattern::KeyLeft, 0);
    m_picker->setKeyPattern(QwtEventPattern::KeyRight, 0);
    connect(m_picker, qOverload<const QPointF &>(&QwtPlotPicker::selected), this, &ZorPlot::canvasClicked);
}

ZorPlot::~ZorPlot()
{
    // The text markers live in their own list and are detached and deleted here, ahead of the
    // plot's own teardown.
    removeTextMarkers();
}

QString ZorPlot::cursorValueText(double y)
{
    // An integral value is the integer it is (a position of 2147483647
    // increments, never 2.14748e+09); another one has six significant
    // digits, more where its integer part is longer.
    if (!std::isfinite(y))
        return QString::number(y);
    const QString integer = DataLogSample::integerText(y);
    if (!integer.isEmpty())
        return integer;
    // Digits before the point: for 1234567.891 this is 7, so the precision is 8 and the text
    // "1234567.9"; for 123.456789 it is 3, giving 6 digits, "123.457". Values under 1 get 6
    // digits.
    const int whole = std::fabs(y) >= 1 ? int(std::floor(std::log10(std::fabs(y)))) + 1 : 1;
    return QString::number(y, 'g', qBound(6, whole + 1, 17));
}

QString ZorPlot::timeLabelFormat(double msPerDiv)
{
    // Below one second per division the labels show milliseconds.
    return msPerDiv < 1000 ? QStringLiteral("hh:mm:ss.zzz") : QStringLiteral("hh:mm:ss");
}

// Makes 21 ticks at origin + i * step; i = 0, 5, 10, 15 and 20 are major, the other 16 minor. With
// step 1000 and origin 0 the interval is 0 to 20000, with majors every 5000.
QwtScaleDiv ZorPlot::makeScaleDiv(double step, double origin)
{
    QList<double> ticks[QwtScaleDiv::NTickTypes];
    for (int i = 0; i <= Divisions; ++i) {
        const double tick = origin + i * step;
        ticks[i % 5 == 0 ? QwtScaleDiv::MajorTick : QwtScaleDiv::MinorTick].append(tick);
    }
    const QList<double> &majors = ticks[QwtScaleDiv::MajorTick];
    return QwtScaleDiv(majors.first(), majors.last(), ticks);
}

void ZorPlot::setupAxes(const QString &xTitle, const QString &yTitle, const QFont &font, const QDateTime &start,
                        double windowMs, double msPerDiv)
{
    setAxisFont(QwtPlot::xBottom, font);
    setAxisFont(QwtPlot::yLeft, font);
    m_axisFont = font;
    m_yTitle = yTitle;
    QwtText x(xTitle);
    x.setFont(font);
    setAxisTitle(QwtPlot::xBottom, x);
    QwtText y(yTitle);
    y.setFont(font);
    setAxisTitle(QwtPlot::yLeft, y);

    QDateTime begin = start;
    // Drops the milliseconds: a start of 12:00:03.456 gives a window from 12:00:03.000.
    begin.setTime(QTime(start.time().hour(), start.time().minute(), start.time().second()));
    m_window.set(begin, begin.addMSecs(qint64(windowMs)));
    m_msPerDiv = msPerDiv;
    installTimeScaleDraw();
    // The axis is a ms offset from the window start; TimeScaleDraw turns offsets into clock times.
    setAxisScale(QwtPlot::xBottom, 0, windowMs);
    setTimeScale(msPerDiv);
    // The value axis scales itself until setValueScale sets a fixed division.
    setAxisAutoScale(QwtPlot::yLeft, true);
}

void ZorPlot::installTimeScaleDraw()
{
    // A new scale draw each time because its start time and label format are given at
    // construction; QwtPlot deletes the one it replaces.
    setAxisScaleDraw(QwtPlot::xBottom, new TimeScaleDraw(m_window.start(), timeLabelFormat(m_msPerDiv)));
    setAxisLabelAlignment(QwtPlot::xBottom, Qt::AlignLeft | Qt::AlignBottom);
}

// When window and ms per division both equal the current ones nothing is redone. Otherwise the
// axis spans the new window's length, the divisions are rebuilt, and the cursor keeps its ms
// offset while its time label is re-derived from the new start, without a replot.
void ZorPlot::setWindow(const DateTimeSpan &window, double msPerDiv)
{
    const bool formatChanged = timeLabelFormat(msPerDiv) != timeLabelFormat(m_msPerDiv);
    const bool same = window == m_window && msPerDiv == m_msPerDiv;
    m_window = window;
    m_msPerDiv = msPerDiv;
    if (same && !formatChanged)
        return;
    installTimeScaleDraw();
    setAxisScale(QwtPlot::xBottom, 0, double(m_window.durationMs()));
    setTimeScale(msPerDiv);
    setCursorPosition(cursorPosition(), false);
}

void ZorPlot::setTimeScale(double msPerDiv)
{
    m_xDiv = makeScaleDiv(msPerDiv, 0);
    setAxisScaleDiv(QwtPlot::xBottom, m_xDiv);
}

void ZorPlot::setValueScale(const ValueRangeSpec &spec)
{
    switch (spec.mode()) {
    case ValueRangeSpec::Automatic:
        setAxisAutoScale(QwtPlot::yLeft, true);
        break;
    case ValueRangeSpec::MinMax:
        // Twenty equal divisions from min to max: 0 to 100 gives 5 per division, with majors at 0,
        // 25, 50, 75 and 100.
        m_yDiv = makeScaleDiv((spec.second() - spec.first()) / Divisions, spec.first());
        setAxisScaleDiv(QwtPlot::yLeft, m_yDiv);
        break;
    case ValueRangeSpec::PerDivision:
        // first() is the size of a division and second() the bottom: 2 and -10 give an axis from
        // -10 to 30. Any other mode leaves the axis as it was.
        m_yDiv = makeScaleDiv(spec.first(), spec.second());
        setAxisScaleDiv(QwtPlot::yLeft, m_yDiv);
        break;
    default:
        break;
    }
}

int ZorPlot::cursorPosition() const
{
    // The cursor's x is truncated to whole ms.
    return int(m_cursor->xValue());
}

Qt::Alignment ZorPlot::cursorAlignment(double x) const
{
    const QwtInterval range = axisInterval(QwtPlot::xBottom);
    // Since the time axis starts at 0, half its width is its middle. A cursor at or left of it
    // gets labels on its right, a cursor right of it gets them on its left, so the labels face the
    // wider side.
    return x <= range.width() / 2 ? Qt::AlignRight | Qt::AlignBottom : Qt::AlignLeft | Qt::AlignBottom;
}

void ZorPlot::setCursorPosition(int ms, bool replotNow)
{
    m_cursor->setXValue(ms);
    QwtText label(m_window.start().addMSecs(ms).toString(QStringLiteral("hh:mm:ss.zzz")));
    label.setBackgroundBrush(LabelGround);
    m_cursor->setLabel(label);
    m_cursor->setLabelAlignment(cursorAlignment(ms));
    if (replotNow)
        replot();
}

void ZorPlot::canvasClicked(const QPointF &pos)
{
    int x = int(std::lround(pos.x()));
    // A tenth of a division: a 20000 ms window snaps clicks down to 100 ms, so a click at 1234.6
    // becomes 1235 and then 1200. Windows under 200 ms give 0 and no snapping.
    const qint64 snap = m_window.durationMs() / Divisions / 10;
    if (snap > 0)
        x -= int(x % snap);
    setCursorPosition(x, true);
    emit cursorMoved(x);
}

QDateTime ZorPlot::windowCentre() const
{
    // Ten divisions in, the middle: 20000 ms gives 10000. Integer division rounds down, so 1999 ms
    // gives 990.
    return m_window.start().addMSecs(m_window.durationMs() / Divisions * 10);
}

// Keeps only non-empty notes of known curves. An unchanged set does nothing, so repeated updates
// with the same notes cause no title work.
void ZorPlot::setCurveNotes(const QMap<QString, QString> &notes)
{
    QMap<QString, QString> kept;
    for (auto it = notes.cbegin(); it != notes.cend(); ++it)
        if (!it.value().isEmpty() && m_curves.contains(it.key()))
            kept.insert(it.key(), it.value());
    if (kept == m_notes)
        return;
    m_notes = kept;
    showCurveTitles();
}

QString ZorPlot::curveTitleShown(const QString &id) const
{
    const QString note = m_notes.value(id);
    // For example "Speed (no samples)".
    return note.isEmpty() ? m_titles.value(id) : tr("%1 (%2)").arg(m_titles.value(id), note);
}

void ZorPlot::showCurveTitles()
{
    for (auto it = m_curves.cbegin(); it != m_curves.cend(); ++it) {
        const QString title = curveTitleShown(it.key());
        // Titles are set only when their text changes.
        if (it.value()->title().text() != title)
            it.value()->setTitle(title);
    }
    if (m_legend) {
        // A note changes an entry's width, so the legend is sized and placed again.
        placeLegend();
        return;
    }
    // One curve: no legend; the value axis names it, and its note.
    QString y = m_yTitle;
    // With one curve, any kept note is that curve's, since setCurveNotes keeps notes of known ids
    // only.
    const QString note = m_notes.isEmpty() ? QString() : m_notes.first();
    if (!note.isEmpty())
        y = y.isEmpty() ? note : tr("%1 (%2)").arg(y, note);
    QwtText text(y);
    text.setFont(m_axisFont);
    setAxisTitle(QwtPlot::yLeft, text);
}

QwtPlotCurve *ZorPlot::curve(const QString &id) const
{
    return m_curves.value(id);
}

int ZorPlot::visibleSampleCount() const
{
    int count = 0;
    // A curve hidden through the legend adds nothing.
    for (const QwtPlotCurve *curve : m_curves)
        if (curve->isVisible())
            count += int(curve->dataSize());
    return count;
}

bool ZorPlot::isCurveVisible(const QString &id) const
{
    const QwtPlotCurve *curve = m_curves.value(id);
    return curve && curve->isVisible();
}

void ZorPlot::copyToClipboard()
{
    // grab renders the widget with its children, so the legend is in the image.
    QApplication::clipboard()->setImage(grab(rect()).toImage());
}

void ZorPlot::removeTextMarkers()
{
    for (ZorPlotMarker *marker : qAsConst(m_textMarkers)) {
        marker->detach();
        delete marker;
    }
    m_textMarkers.clear();
}

void ZorPlot::setCurveData(const QMap<QString, CurvePoints> &data)
{
    // The text markers of the previous update are dropped. A curve missing from data keeps its
    // segments and cursor marker as they were.
    removeTextMarkers();
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        ZorPlotCurve *curve = m_curves.value(it.key());
        if (!curve)
            continue;
        curve->setSegments(it.value().values, it.value().breaks);
        updateCurveMarker(curve, m_curveMarkers.value(it.key()), it.value());
        addTextMarkers(curve, it.value().texts);
    }
    replot();
}

// Returns whether the marker shows a value. A hidden curve leaves its marker untouched. With
// recordedAtCursor it uses the recorded samples around the cursor: one sample, or a first one
// exactly at the cursor, gives its value. Two with rising x are interpolated: (1000, 2) and (3000,
// 6) at 1500 give 2 + 4 * 500 / 2000 = 3. Otherwise it scans the drawn points.
bool ZorPlot::updateCurveMarker(ZorPlotCurve *curve, ZorPlotMarker *marker, const CurvePoints &data)
{
    if (!marker || !curve->isVisible())
        return false;
    const double cx = m_cursor->xValue();
    const QPointF none(0, 0);
    const QVector<QPointF> &points = data.values;
    bool found = false;
    double y = 0;
    QPointF before = none;
    if (data.recordedAtCursor) {
        const QVector<QPointF> &around = data.atCursor;
        if (around.size() == 1 || (around.size() == 2 && around.at(0).x() == cx)) {
            y = around.at(0).y();
            found = true;
        } else if (around.size() == 2 && around.at(1).x() > around.at(0).x()) {
            const QPointF &a = around.at(0), &b = around.at(1);
            y = a.y() + (b.y() - a.y()) * (cx - a.x()) / (b.x() - a.x());
            found = true;
        }
        // A nan or infinite result counts as no value.
        found = found && std::isfinite(y);
    }
    for (int i = 0; !data.recordedAtCursor && i < points.size(); ++i) {
        const QPointF &p = points.at(i);
        if (p.x() == cx) {
            y = p.y();
            found = true;
            break;
        }
        if (p.x() < cx) {
            before = p;
            continue;
        }
        // The first point after the cursor; nothing was sampled in between
        // when a gap separates the two.
        if (before != none && p != none && !curve->breaksBefore(i)) {
            y = before.y() + (p.y() - before.y()) * (cx - before.x()) / (p.x() - before.x());
            found = true;
        }
        break;
    }
    // The symbol and label are cleared only if set; without a symbol cursorLabels skips this
    // marker.
    if (!found) {
        if (marker->symbol()) {
            marker->setSymbol(nullptr);
            marker->setLabel(QwtText());
        }
        return false;
    }
    QString text = cursorValueText(y);
    // For example "12 (not scaled: ...)" with the text the series recorded.
    if (data.recordedAtCursor && !data.notScaledAtCursor.isEmpty())
        text = tr("%1 (not scaled: %2)").arg(text, data.notScaledAtCursor);
    // Nothing changed: the existing symbol and label are kept instead of being built again.
    if (marker->symbol() && std::fabs(marker->xValue() - cx) < 1e-12 && std::fabs(marker->yValue() - y) < 1e-12
        && marker->label().text() == text)
        return true;
    marker->setValue(cx, y);
    const QColor colour = curve->pen().color();
    marker->setSymbol(new QwtSymbol(QwtSymbol::Diamond, QBrush(colour), QPen(colour), QSize(10, 10)));
    marker->setLabel(QwtText(text));
    // Follows the side cursorAlignment picks; cursorLabels places the painted label the same way.
    marker->setLabelAlignment(cursorAlignment(cx));
    return true;
}

// Each text sample gets a dashed vertical line in the curve's colour with a downward triangle. The
// markers are tied to the curve and listed in m_textMarkers so the next setCurveData removes them.
void ZorPlot::addTextMarkers(QwtPlotCurve *curve, const QVector<QPointF> &points)
{
    const QColor colour = curve->pen().color();
    for (const QPointF &p : points) {
        auto *marker = new ZorPlotMarker(curve);
        marker->setValue(p);
        marker->setLineStyle(QwtPlotMarker::VLine);
        marker->setLinePen(thinPen(colour, Qt::DashLine));
        marker->setSymbol(new QwtSymbol(QwtSymbol::DTriangle, QBrush(colour), QPen(colour), QSize(10, 10)));
        marker->attach(this);
        m_textMarkers.append(marker);
    }
}

void ZorPlot::showItem(const QVariant &info, bool on)
{
    QwtPlotItem *item = infoToItem(info);
    if (!item)
        return;
    // The check box shows or hides the curve and its cursor value marker together.
    item->setVisible(on);
    for (auto it = m_curves.cbegin(); it != m_curves.cend(); ++it)
        if (it.value() == item)
            if (ZorPlotMarker *marker = m_curveMarkers.value(it.key()))
                marker->setVisible(on);
    replot();
}

bool ZorPlot::eventFilter(QObject *watched, QEvent *event)
{
    // The canvas also moves when the value labels change width; the legend
    // takes the width its names need, known once the plot is shown.
    if (m_legend && watched == canvas() && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placeLegend();
    // The event always goes on to QwtPlot.
    return QwtPlot::eventFilter(watched, event);
}

void ZorPlot::placeLegend()
{
    // As wide as its entries need; inside the canvas, clear of the panel's edge.
    m_legend->resize(qMax(LegendMinimumWidth, m_legend->sizeHint().width()), m_legend->height());
    // In plot coordinates: a canvas at x 60 and 800 wide, with a legend 220 wide, puts the legend
    // at x 630, y 10.
    m_legend->move(canvas()->x() + canvas()->width() - m_legend->width() - LegendInset, LegendInset);
}

// Returns label tops in the order of wanted. For wanted 100, 105 and 300, height 20, top 0 and
// bottom 310, the lowest allowed top is 290, giving 100, 120 and 290. For 280 and 285 with bottom
// 300 both clamp to 280, the second is pushed to 300 and pulled back, giving 260 and 280.
QVector<double> ZorPlot::spreadLabels(const QVector<double> &wanted, double height, double top, double bottom)
{
    const int n = wanted.size();
    QVector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    // A stable sort keeps labels with equal wanted tops in their input order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return wanted.at(a) < wanted.at(b); });
    QVector<double> tops(n);
    // The lowest top at which a label still ends above bottom; never above top, even on a canvas
    // shorter than one label.
    const double lowest = std::max(top, bottom - height);
    for (int k = 0; k < n; ++k)
        tops[order[k]] = qBound(top, wanted.at(order[k]), lowest);
    // Down from the top, then back up from the bottom; what does not fit
    // in the end hangs below the bottom rather than over another label.
    for (int k = 1; k < n; ++k)
        tops[order[k]] = std::max(tops[order[k]], tops[order[k - 1]] + height);
    if (n > 0 && tops[order[n - 1]] > lowest) {
        tops[order[n - 1]] = lowest;
        for (int k = n - 2; k >= 0; --k)
            tops[order[k]] = std::min(tops[order[k]], tops[order[k + 1]] - height);
        // When the labels do not fit between top and lowest, the first is held at top and the rest
        // pushed down again, so they hang below the bottom instead of overlapping.
        tops[order[0]] = std::max(tops[order[0]], top);
        for (int k = 1; k < n; ++k)
            tops[order[k]] = std::max(tops[order[k]], tops[order[k - 1]] + height);
    }
    return tops;
}

// One label per visible marker that has a symbol and a label. Each is placed LabelOffset pixels
// beside the cursor line, on the side cursorAlignment picks, and is centred on its value's pixel
// height before spreadLabels moves it.
QVector<ZorPlot::CursorLabel> ZorPlot::cursorLabels(const QwtScaleMap &xMap, const QwtScaleMap &yMap,
                                                   const QRectF &canvasRect) const
{
    QVector<CursorLabel> labels;
    QVector<double> wanted;
    const QFontMetricsF metrics(canvas()->font());
    const double height = metrics.height() + 2 * LabelPadding;
    const double cx = xMap.transform(m_cursor->xValue());
    const bool right = (cursorAlignment(m_cursor->xValue()) & Qt::AlignRight) != 0;
    for (auto it = m_curveMarkers.cbegin(); it != m_curveMarkers.cend(); ++it) {
        const ZorPlotMarker *marker = it.value();
        if (!marker->isVisible() || !marker->symbol() || marker->label().isEmpty())
            continue;
        CursorLabel label;
        label.text = marker->label().text();
        label.colour = marker->curve()->pen().color();
        const double width = metrics.horizontalAdvance(label.text) + 2 * LabelPadding;
        const double x = right ? cx + LabelOffset : cx - LabelOffset - width;
        label.rect = QRectF(x, 0, width, height);
        labels.append(label);
        wanted.append(yMap.transform(marker->yValue()) - height / 2);
    }
    // Room is left at the bottom for the cursor's own time label, and at
    // the top for the legend where the labels would pass under it.
    const double bottom = canvasRect.bottom() - metrics.height() - 2 * LabelPadding;
    double top = canvasRect.top() + 1;
    if (m_legend && m_legend->isVisible() && !labels.isEmpty()) {
        // The legend's geometry is in plot coordinates; this moves it into the canvas's.
        const QRectF legend = QRectF(m_legend->geometry()).translated(-canvas()->pos());
        double from = labels.first().rect.left(), to = labels.first().rect.right();
        for (const CursorLabel &label : qAsConst(labels)) {
            from = std::min(from, label.rect.left());
            to = std::max(to, label.rect.right());
        }
        // The labels start below the legend only when their horizontal span overlaps it.
        if (from < legend.right() && to > legend.left())
            top = std::max(top, legend.bottom() + LabelPadding);
    }
    const QVector<double> tops = spreadLabels(wanted, height, top, bottom);
    for (int i = 0; i < labels.size(); ++i)
        labels[i].rect.moveTop(tops.at(i));
    return labels;
}

QVector<QRectF> ZorPlot::cursorLabelRects() const
{
    QVector<QRectF> rects;
    // Uses the current canvas maps and contents rectangle, so the rectangles match where drawItems
    // paints the labels.
    for (const CursorLabel &label :
         cursorLabels(canvasMap(QwtPlot::xBottom), canvasMap(QwtPlot::yLeft), QRectF(canvas()->contentsRect())))
        rects.append(label.rect);
    return rects;
}

void ZorPlot::drawItems(QPainter *painter, const QRectF &canvasRect, const QwtScaleMap maps[axisCnt]) const
{
    QwtPlot::drawItems(painter, canvasRect, maps);
    // Painted after every plot item, so the labels cover curves, grid and markers; save and
    // restore keep the painter's state from leaking.
    const QVector<CursorLabel> labels = cursorLabels(maps[QwtPlot::xBottom], maps[QwtPlot::yLeft], canvasRect);
    if (labels.isEmpty())
        return;
    painter->save();
    painter->setFont(canvas()->font());
    for (const CursorLabel &label : labels) {
        painter->setPen(QPen(label.colour, 1));
        painter->setBrush(LabelGround);
        painter->drawRect(label.rect);
        painter->drawText(label.rect, Qt::AlignCenter, label.text);
    }
    painter->restore();
}
