// ZorPlot: the time-plot widget of the plot panel, on Qwt. It draws one
// curve per data object over a window of 20 time divisions (majors every
// five), with a vertical cursor labelled with its time, a marker per curve
// showing the curve's value at the cursor (interpolated between the
// recorded samples around it, which the panel hands over),
// triangle markers for text samples and, with more than one curve, a
// checkable legend on a white ground in the canvas's top right corner.
//
// A curve is titled with its object name in full (its data-object id when
// it has none), so that legend entries can be told apart. A curve that has
// nothing to draw (its channel has no samples, or its object cannot be
// sampled) is drawn as none, beside the others, and its legend entry says
// why: "Test integer64 (001.2013h.00h: integer64 cannot be sampled)"; in a
// plot of one curve, which has no legend, the value axis's title does. A curve breaks
// where its data has a gap (ZorPlotCurve), and the cursor shows no value of
// a curve inside one of its gaps. The value labels at the cursor are laid
// out together: each sits beside its marker, moved up or down as little as
// needed so that no two overlap, on a white ground in its curve's colour.
//
// X coordinates are milliseconds from the window's start; y coordinates are
// the (scaled) sample values. The widget owns no data: its panel sets the
// window, the value scale and the points, and replots through
// setCurveData once per update.
#pragma once

#include "datetimespan.h"
#include "valuerangespec.h"
#include "zornewplotconfigurationdata.h"

#include <QDateTime>
#include <QMap>
#include <QPointF>
#include <QPointer>
#include <QVector>
#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_scale_div.h>

class QwtPlotCurve;
class QwtPlotMarker;
class QwtPlotPicker;
class ZorPlotCurve;
class ZorPlotMarker;

class ZorPlot : public QwtPlot
{
    Q_OBJECT
public:
    // What one curve shows: its value points, its text points and the
    // indices of the value points that begin a new line after a gap.
    // With recordedAtCursor set, the cursor's value comes from atCursor,
    // the recorded samples around the cursor (none: no value; one: the
    // sample at the cursor; two: the last before and the first after it,
    // interpolated), not from the drawn points, which a coarse Time/Div
    // thins to each step's extremes.
    struct CurvePoints
    {
        QVector<QPointF> values;
        QVector<QPointF> texts;
        QVector<int> breaks;
        QVector<QPointF> atCursor;
        bool recordedAtCursor = false;
        // Why the values at the cursor are raw ones although the curve has
        // a scaling ("the formula gives the text 'err'"); empty when they
        // are scaled. The label then says so.
        QString notScaledAtCursor;
    };

    ZorPlot(QWidget *parent, const QList<ZorNewPlotConfigurationData> &curves);
    ~ZorPlot() override;

    void setupAxes(const QString &xTitle, const QString &yTitle, const QFont &font, const QDateTime &start,
                   double windowMs, double msPerDiv);
    void setWindow(const DateTimeSpan &window, double msPerDiv);
    void setValueScale(const ValueRangeSpec &spec);
    void setCurveData(const QMap<QString, CurvePoints> &data);
    void setCursorPosition(int ms, bool replotNow);
    // Why each curve has nothing to draw, by data-object id; a curve not
    // in the map (or with an empty text) has data. Shown from the next
    // replot on.
    void setCurveNotes(const QMap<QString, QString> &notes);
    QString curveNote(const QString &id) const { return m_notes.value(id); }
    // The title a curve's legend entry shows: its name, and its note.
    QString curveTitleShown(const QString &id) const;

    QDateTime referenceTime() const { return m_referenceTime; }
    void setReferenceTime(const QDateTime &time) { m_referenceTime = time; }
    DateTimeSpan window() const { return m_window; }
    QDateTime windowCentre() const;
    int visibleSampleCount() const;
    bool isCurveVisible(const QString &id) const;
    void copyToClipboard();

    // The text of a curve's value at the cursor: an integral value as the
    // integer it is, another with six significant digits, or as many as
    // its integer part has and one more.
    static QString cursorValueText(double y);
    // "hh:mm:ss.zzz" below 1000 ms per division, else "hh:mm:ss".
    static QString timeLabelFormat(double msPerDiv);
    // 21 ticks origin + i x step, majors at every fifth.
    static QwtScaleDiv makeScaleDiv(double step, double origin);
    // Tops for labels of the given height that want to sit at the given
    // tops: within [top, bottom - height] as far as they fit, in the same
    // order, each at least height below the one above it.
    static QVector<double> spreadLabels(const QVector<double> &wanted, double height, double top, double bottom);

    // For the panel and tests.
    QwtLegend *legend() const { return m_legend.data(); }
    QwtPlotCurve *curve(const QString &id) const;
    ZorPlotMarker *curveMarker(const QString &id) const { return m_curveMarkers.value(id); }
    QwtPlotMarker *cursorMarker() const { return m_cursor; }
    int textMarkerCount() const { return int(m_textMarkers.size()); }
    QwtScaleDiv xScaleDiv() const { return m_xDiv; }
    QwtScaleDiv yScaleDiv() const { return m_yDiv; }
    int cursorPosition() const;
    // Where the value labels at the cursor are drawn now, in canvas
    // coordinates, in the order of the curves' ids.
    QVector<QRectF> cursorLabelRects() const;

signals:
    void cursorMoved(int ms);

public slots:
    void showItem(const QVariant &info, bool on);
    void canvasClicked(const QPointF &pos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void drawItems(QPainter *painter, const QRectF &canvasRect, const QwtScaleMap maps[axisCnt]) const override;

private:
    struct CursorLabel
    {
        QRectF rect;
        QString text;
        QColor colour;
    };

    void setTimeScale(double msPerDiv);
    void installTimeScaleDraw();
    bool updateCurveMarker(ZorPlotCurve *curve, ZorPlotMarker *marker, const CurvePoints &points);
    QVector<CursorLabel> cursorLabels(const QwtScaleMap &xMap, const QwtScaleMap &yMap, const QRectF &canvasRect) const;
    void addTextMarkers(QwtPlotCurve *curve, const QVector<QPointF> &points);
    void removeTextMarkers();
    Qt::Alignment cursorAlignment(double x) const;

    void showCurveTitles();
    void placeLegend();

    QPointer<QwtLegend> m_legend;
    QMap<QString, ZorPlotCurve *> m_curves;
    QMap<QString, QString> m_titles;   // by data-object id: the object name
    QMap<QString, QString> m_notes;    // by data-object id: why it draws nothing
    QString m_yTitle;
    QFont m_axisFont;
    QMap<QString, ZorPlotMarker *> m_curveMarkers;   // by data-object id
    QList<ZorPlotMarker *> m_textMarkers;
    DateTimeSpan m_window;
    QDateTime m_referenceTime;
    QwtScaleDiv m_xDiv;
    QwtScaleDiv m_yDiv;
    QwtPlotMarker *m_cursor = nullptr;
    QwtPlotPicker *m_picker = nullptr;
    double m_msPerDiv = 1000;
};
