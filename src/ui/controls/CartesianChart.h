#pragma once

// The archive chart: one line per series of a SeriesCollection, X labels from a label array (one
// text per value position) and Y labels from a formatter function. It follows the series as
// their values are replaced; large archives stay responsive through QCustomPlot's adaptive
// sampling.

#include "platform/Charts.h"

#include <qcustomplot.h>

#include <QFont>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

namespace Quenvale::Controls {

class CartesianChart : public QCustomPlot
{
    Q_OBJECT
    Q_PROPERTY(Quenvale::Platform::SeriesCollection *Series READ Series WRITE SetSeries)
    Q_PROPERTY(QStringList Labels READ Labels WRITE SetLabels)
    Q_PROPERTY(Quenvale::Platform::LabelFormatter LabelFormatter READ LabelFormatter WRITE SetLabelFormatter)
    Q_PROPERTY(LegendLocation LegendLocation READ GetLegendLocation WRITE SetLegendLocation)
    Q_PROPERTY(ZoomingOptions Zoom READ Zoom WRITE SetZoom)
public:
    enum class LegendLocation { None = 0, Top = 1, Bottom = 2, Left = 3, Right = 4 };
    Q_ENUM(LegendLocation)
    enum class ZoomingOptions { None = 0, X = 1, Y = 2, Xy = 3 };
    Q_ENUM(ZoomingOptions)

    explicit CartesianChart(QWidget *parent = nullptr);
    ~CartesianChart() override;

    // The series to draw; the chart follows their later value and title changes and series
    // added later. The collection stays owned by its maker; none clears the chart.
    Platform::SeriesCollection *Series() const { return m_series.data(); }
    void SetSeries(Platform::SeriesCollection *series);

    // One text per value position along X; positions without a text show their number.
    QStringList Labels() const { return m_labels; }
    void SetLabels(const QStringList &labels);

    // Texts of the Y values; none shows plain regional numbers.
    Platform::LabelFormatter LabelFormatter() const { return m_formatter; }
    void SetLabelFormatter(Platform::LabelFormatter formatter);

    // None: no legend; Top: one row of entries above the plot (and so on).
    LegendLocation GetLegendLocation() const { return m_legendLocation; }
    void SetLegendLocation(LegendLocation location);

    // Which axes the mouse wheel zooms and dragging pans; None: no interaction.
    ZoomingOptions Zoom() const { return m_zoom; }
    void SetZoom(ZoomingOptions zoom);

    // The texts that an X tick at `position` and a Y tick at `value` show.
    QString XLabelText(double position) const;
    QString YLabelText(double value) const;

    // For the tickers: the X axis's length in pixels as now laid out; the distance that two X
    // ticks need between them so that their labels over `range` never meet; the finest step
    // that the Y texts show exactly (0: any).
    double XAxisLength() const;
    double XLabelSpacing(const QCPRange &range) const;
    double YLabelResolution() const;

    // Default colours of the lines, by series position.
    static QList<QColor> SeriesColors();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void updateLayout() override;

private:
    void Rebuild();
    void AddGraph(Platform::LineSeries *series);
    void LoadValues(int index);
    void Rescale();
    void ScheduleReplot();
    void UpdateTickCount();
    int widestLabel() const;
    static int widestText(const QFontMetrics &metrics, const QStringList &texts);

    QPointer<Platform::SeriesCollection> m_series;
    QList<QPointer<Platform::LineSeries>> m_lineSeries;   // graph i draws m_lineSeries[i]
    QList<QMetaObject::Connection> m_connections;
    // Range of each graph's values, taken as they are loaded: rescaling after each of three
    // series of 65535 values then reads no value again.
    QList<std::optional<QCPRange>> m_valueRanges;
    QStringList m_labels;
    Platform::LabelFormatter m_formatter;
    LegendLocation m_legendLocation = LegendLocation::None;
    ZoomingOptions m_zoom = ZoomingOptions::None;
    QSharedPointer<QCPAxisTicker> m_xTicker;
    QSharedPointer<QCPAxisTicker> m_yTicker;
    bool m_replotQueued = false;
    mutable int m_widestLabel = -1;   // of m_labels in m_measuredFont; -1: not measured yet
    mutable QFont m_measuredFont;
    mutable double m_spacedForLength = -1;   // the axis length the X ticks were last spaced for
    QMargins m_baseMargins;   // the plot's own room around the axes, widened for the first label
};

} // namespace Quenvale::Controls
