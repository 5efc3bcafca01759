#pragma once

// A small line chart of the latest readings: five grey bands, six value labels down the left
// edge and one dark-red line through the newest DataPointCount readings. It draws what its last
// PlotChart computed; a later resize does not rescale it (the next PlotChart does).

#include <QColor>
#include <QList>
#include <QLocale>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QWidget>

class QPainter;

#include "sensor_link/Measurement.h"

#include <optional>

namespace Quenvale::Controls {

struct RenderingOptions
{
    double MinValue = 0;
    double MaxValue = 0;
    double MinValueBuffered = 0;
    double MaxValueBuffered = 0;
};

struct DataPoint
{
    double OffsetX = 0;
    double OffsetY = 0;
    double Value = 0;
};

struct ChartBand
{
    QRectF Rect;
    QColor Color;
};

// A value label; it starts at the left edge, its top at Top.
struct ChartLabel
{
    QString Text;
    double Top = 0;
};

// Everything one PlotChart draws, in drawing order: bands, labels, then the line.
struct ChartScene
{
    QList<ChartBand> Bands;
    QList<ChartLabel> Labels;
    // The line, one sub-path per run of readings that are numbers: a reading that is not one is a
    // gap. Each sub-path is its start point, then one segment to each of its points (the first
    // one included).
    QList<QList<QPointF>> Lines;
    std::optional<RenderingOptions> Options;
    std::optional<QList<DataPoint>> OffsetList;
};

class ChartControl : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int DataPointCount READ DataPointCount WRITE SetDataPointCount)
public:
    static constexpr int DefaultDatapoints = 20;
    static constexpr int DefaultGradients = 5;
    static constexpr double LabelFontSize = 16.0;
    static constexpr double LineThickness = 5.0;
    static inline const QColor LineColor = QColor::fromRgba(0xFF990000);
    static inline const QColor LabelColor = QColor::fromRgba(0xFF000000);
    static QList<QColor> BandColors();

    explicit ChartControl(QWidget *parent = nullptr);

    // The only way to draw: takes the readings, oldest first, at the control's current size.
    void PlotChart(const QList<Measurement> &data);
    // The same from the readings alone.
    void PlotValues(const QList<double> &values);

    // How many of the newest readings are scaled and plotted; takes effect at the next
    // PlotChart. A value below 1 plots the newest reading alone.
    int DataPointCount() const { return m_dataPointCount; }
    void SetDataPointCount(int count) { m_dataPointCount = count; }

    // What the last PlotChart computed and the control paints.
    const ChartScene &Scene() const { return m_scene; }
    bool HasDataSet() const { return m_hasDataSet; }

    // The scene for the given readings (none: no data set at all), point count and size.
    static ChartScene ComputeScene(const std::optional<QList<double>> &values, int dataPointCount, QSizeF size,
                                   const QLocale &locale = QLocale());
    // The "#.#" text of a value: one decimal rounded half away from zero, no leading 0, no group
    // separator, the decimal part only when it is not 0 (0 gives an empty text).
    static QString FormatLabel(double value, const QLocale &locale = QLocale());

    // Strokes one sub-path with the line's pen, as one path would be stroked.
    static void StrokeLine(QPainter &painter, const QList<QPointF> &line);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateOpaque();

    bool m_hasDataSet = false;
    QList<double> m_dataSet;
    int m_dataPointCount = DefaultDatapoints;
    ChartScene m_scene;
    // The size the scene was computed for; its bands cover the control only at that size.
    QSize m_sceneSize;
};

} // namespace Quenvale::Controls
