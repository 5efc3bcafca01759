#include "CartesianChart.h"

#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace Quenvale::Controls {

namespace {

// X ticks on whole value positions, labelled with the chart's texts.
class PositionTicker : public QCPAxisTicker
{
public:
    explicit PositionTicker(const CartesianChart *chart) : m_chart(chart) {}

protected:
    double getTickStep(const QCPRange &range) override
    {
        return std::max(1.0, std::ceil(QCPAxisTicker::getTickStep(range)));
    }
    int getSubTickCount(double) override { return 0; }
    QString getTickLabel(double tick, const QLocale &, QChar, int) override { return m_chart->XLabelText(tick); }

private:
    const CartesianChart *m_chart;
};

// Y ticks labelled by the chart's formatter.
class FormatterTicker : public QCPAxisTicker
{
public:
    explicit FormatterTicker(const CartesianChart *chart) : m_chart(chart) {}

protected:
    QString getTickLabel(double tick, const QLocale &, QChar, int) override { return m_chart->YLabelText(tick); }

private:
    const CartesianChart *m_chart;
};

QString plainNumber(double value)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Tick positions come from sums of steps; drop the binary noise (0.30000000000000004).
    const double rounded = std::abs(value) < 1e-12 ? 0.0 : value;
    return locale.toString(rounded, 'g', 12);
}

} // namespace

QList<QColor> CartesianChart::SeriesColors()
{
    return {QColor(0x21, 0x95, 0xF2), QColor(0xF3, 0x43, 0x36), QColor(0xFE, 0xC0, 0x07), QColor(0x60, 0x7D, 0x8A),
            QColor(0x4C, 0xAF, 0x50)};
}

CartesianChart::CartesianChart(QWidget *parent) : QCustomPlot(parent)
{
    setLocale(QLocale());
    m_xTicker.reset(new PositionTicker(this));
    m_yTicker.reset(new FormatterTicker(this));
    xAxis->setTicker(m_xTicker);
    yAxis->setTicker(m_yTicker);
    xAxis->setRange(0, 1);
    yAxis->setRange(0, 1);
    legend->setVisible(false);
    legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    legend->setBorderPen(Qt::NoPen);
    legend->setBrush(Qt::NoBrush);
    // Lines are many short segments; smoothing them costs more than it shows.
    setNotAntialiasedElements(QCP::aePlottables);
    UpdateTickCount();
}

CartesianChart::~CartesianChart()
{
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
}

void CartesianChart::SetSeries(Platform::SeriesCollection *series)
{
    if (series == m_series)
        return;
    m_series = series;
    Rebuild();
}

void CartesianChart::Rebuild()
{
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_lineSeries.clear();
    clearGraphs();
    if (Platform::SeriesCollection *collection = m_series.data()) {
        m_connections.append(connect(collection, &Platform::SeriesCollection::SeriesAdded, this,
                                     [this](Platform::LineSeries *s) { AddGraph(s); Rescale(); }));
        m_connections.append(connect(collection, &QObject::destroyed, this, [this] {
            m_series.clear();
            Rebuild();
        }));
        for (Platform::LineSeries *s : collection->series())
            AddGraph(s);
    }
    Rescale();
}

void CartesianChart::AddGraph(Platform::LineSeries *series)
{
    if (!series)
        return;
    const int index = int(m_lineSeries.size());
    QCPGraph *g = addGraph();
    const QList<QColor> colors = SeriesColors();
    // One-pixel lines take the rasteriser's fast path: a wider pen costs about twenty times more
    // with a full archive.
    g->setPen(QPen(colors.at(index % colors.size()), 1));
    g->setAdaptiveSampling(true);
    g->setName(series->Title());
    m_lineSeries.append(series);
    m_connections.append(connect(series, &Platform::LineSeries::ValuesChanged, this, [this, index] {
        LoadValues(index);
        Rescale();
    }));
    m_connections.append(connect(series, &Platform::LineSeries::TitleChanged, this, [this, index] {
        if (Platform::LineSeries *s = m_lineSeries.value(index))
            graph(index)->setName(s->Title());
        ScheduleReplot();
    }));
    LoadValues(index);
}

void CartesianChart::LoadValues(int index)
{
    Platform::LineSeries *series = m_lineSeries.value(index);
    QCPGraph *g = graph(index);
    if (!g)
        return;
    if (!series) {
        g->data()->clear();
        return;
    }
    const Platform::ChartValues &values = series->Values();
    QVector<QCPGraphData> data(values.size());
    for (qsizetype i = 0; i < values.size(); ++i) {
        data[i].key = double(i);
        // A value that is not a finite number is a gap in its line, not a point at infinity.
        const double v = values.at(i);
        data[i].value = std::isfinite(v) ? v : std::numeric_limits<double>::quiet_NaN();
    }
    // Keys are the positions 0, 1, 2, ...: already sorted.
    g->data()->set(data, true);
}

void CartesianChart::Rescale()
{
    int count = 0;
    bool found = false;
    QCPRange values;
    for (int i = 0; i < graphCount(); ++i) {
        QCPGraph *g = graph(i);
        count = std::max(count, g->dataCount());
        bool ok = false;
        const QCPRange r = g->getValueRange(ok);
        if (ok) {
            values = found ? QCPRange(std::min(values.lower, r.lower), std::max(values.upper, r.upper)) : r;
            found = true;
        }
    }
    xAxis->setRange(0, std::max(1, count - 1));
    if (found) {
        const double margin = values.size() > 0 ? values.size() * 0.05 : std::max(1.0, std::abs(values.upper) * 0.05);
        yAxis->setRange(values.lower - margin, values.upper + margin);
    } else {
        yAxis->setRange(0, 1);
    }
    ScheduleReplot();
}

void CartesianChart::SetLabels(const QStringList &labels)
{
    m_labels = labels;
    ScheduleReplot();
}

void CartesianChart::SetLabelFormatter(Platform::LabelFormatter formatter)
{
    m_formatter = std::move(formatter);
    ScheduleReplot();
}

QString CartesianChart::XLabelText(double position) const
{
    const double index = std::round(position);
    if (std::abs(position - index) > 1e-6)
        return QString();
    if (index >= 0 && index < double(m_labels.size()))
        return m_labels.at(qsizetype(index));
    return plainNumber(index);
}

QString CartesianChart::YLabelText(double value) const
{
    // Tick positions are sums of steps (229.60000000000002); from 15 significant digits they
    // read back as the value a person would write, which is what a formatter should be given.
    if (std::abs(value) < 1e-12 * std::max(1.0, yAxis->range().size()))
        value = 0;
    else if (std::isfinite(value))
        value = std::strtod(QByteArray::number(value, 'g', 15).constData(), nullptr);
    return m_formatter ? m_formatter(value) : plainNumber(value);
}

void CartesianChart::SetLegendLocation(LegendLocation location)
{
    m_legendLocation = location;
    // Take the legend out of wherever it is, then put it in its new place.
    if (QCPLayout *layout = legend->layout()) {
        layout->take(legend);
        layout->simplify();
    }
    plotLayout()->simplify();
    legend->setVisible(location != LegendLocation::None);
    switch (location) {
    case LegendLocation::Top:
    case LegendLocation::Bottom: {
        legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
        const int row = location == LegendLocation::Top ? 0 : plotLayout()->rowCount();
        plotLayout()->insertRow(row);
        plotLayout()->addElement(row, 0, legend);
        plotLayout()->setRowStretchFactor(row, 0.001);
        break;
    }
    case LegendLocation::Left:
    case LegendLocation::Right: {
        legend->setFillOrder(QCPLayoutGrid::foRowsFirst);
        const int column = location == LegendLocation::Left ? 0 : plotLayout()->columnCount();
        plotLayout()->insertColumn(column);
        plotLayout()->addElement(0, column, legend);
        plotLayout()->setColumnStretchFactor(column, 0.001);
        break;
    }
    case LegendLocation::None:
        axisRect()->insetLayout()->addElement(legend, Qt::AlignTop | Qt::AlignRight);
        break;
    }
    legend->setMargins(QMargins(4, 2, 4, 2));
    ScheduleReplot();
}

void CartesianChart::SetZoom(ZoomingOptions zoom)
{
    m_zoom = zoom;
    Qt::Orientations orientations;
    if (zoom == ZoomingOptions::X || zoom == ZoomingOptions::Xy)
        orientations |= Qt::Horizontal;
    if (zoom == ZoomingOptions::Y || zoom == ZoomingOptions::Xy)
        orientations |= Qt::Vertical;
    setInteraction(QCP::iRangeZoom, bool(orientations));
    setInteraction(QCP::iRangeDrag, bool(orientations));
    axisRect()->setRangeZoom(orientations);
    axisRect()->setRangeDrag(orientations);
}

void CartesianChart::ScheduleReplot()
{
    if (m_replotQueued)
        return;
    m_replotQueued = true;
    // Filling three series announces three changes; draw once after all of them.
    QTimer::singleShot(0, this, [this] {
        m_replotQueued = false;
        // Without an area there is nothing to draw into; the first resize replots.
        if (width() <= 0 || height() <= 0)
            return;
        replot(QCustomPlot::rpQueuedReplot);
    });
}

void CartesianChart::UpdateTickCount()
{
    // Date-and-time labels are wide: about one per 160 pixels.
    m_xTicker->setTickCount(std::max(2, width() / 160));
    m_yTicker->setTickCount(std::max(3, height() / 50));
}

void CartesianChart::resizeEvent(QResizeEvent *event)
{
    UpdateTickCount();
    // Shrunk to nothing: no paint buffers to draw into until it has an area again.
    if (event->size().isEmpty()) {
        setViewport(rect());
        return;
    }
    QCustomPlot::resizeEvent(event);
}

} // namespace Quenvale::Controls
