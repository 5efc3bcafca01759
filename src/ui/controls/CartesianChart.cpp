#include "CartesianChart.h"

#include <QFontMetrics>
#include <QHash>
#include <QResizeEvent>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace Quenvale::Controls {

namespace {

// The smallest of 1, 2 and 5 times a power of ten that is at least `minimum`.
double niceStepAtLeast(double minimum)
{
    if (!(minimum > 0) || !std::isfinite(minimum))
        return 1.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(minimum)));
    for (const double mantissa : {1.0, 2.0, 5.0})
        if (mantissa * magnitude >= minimum * (1 - 1e-9))
            return mantissa * magnitude;
    return 10.0 * magnitude;
}

// X ticks on whole value positions, labelled with the chart's texts and spaced so that no two
// labels meet along the axis.
class PositionTicker : public QCPAxisTicker
{
public:
    explicit PositionTicker(const CartesianChart *chart) : m_chart(chart) {}

protected:
    double getTickStep(const QCPRange &range) override
    {
        const double pixelsPerPosition = m_chart->XAxisLength() / std::max(range.size(), 1e-9);
        const double minimum = m_chart->XLabelSpacing(range) / std::max(pixelsPerPosition, 1e-9);
        return niceStepAtLeast(std::max(1.0, minimum));
    }
    int getSubTickCount(double) override { return 0; }
    QString getTickLabel(double tick, const QLocale &, QChar, int) override { return m_chart->XLabelText(tick); }

private:
    const CartesianChart *m_chart;
};

// Y ticks labelled by the chart's formatter, only where its text shows the tick exactly: a
// formatter with one decimal gets no ticks at 0.25.
class FormatterTicker : public QCPAxisTicker
{
public:
    explicit FormatterTicker(const CartesianChart *chart) : m_chart(chart) {}

protected:
    double getTickStep(const QCPRange &range) override
    {
        const double step = QCPAxisTicker::getTickStep(range);
        const double resolution = m_chart->YLabelResolution();
        if (resolution <= 0)
            return step;
        const double multiples = step / resolution;
        if (multiples > 1 - 1e-9 && std::abs(multiples - std::round(multiples)) < 1e-6)
            return step;
        return niceStepAtLeast(std::max(step, resolution));
    }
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
    m_baseMargins = axisRect()->minimumMargins();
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
    m_valueRanges.clear();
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
    std::optional<QCPRange> range;
    for (qsizetype i = 0; i < values.size(); ++i) {
        data[i].key = double(i);
        // A value that is not a finite number is a gap in its line, not a point at infinity.
        const double v = values.at(i);
        if (std::isfinite(v)) {
            data[i].value = v;
            range = range ? QCPRange(std::min(range->lower, v), std::max(range->upper, v)) : QCPRange(v, v);
        } else {
            data[i].value = std::numeric_limits<double>::quiet_NaN();
        }
    }
    // Keys are the positions 0, 1, 2, ...: already sorted.
    g->data()->set(data, true);
    if (m_valueRanges.size() <= index)
        m_valueRanges.resize(index + 1);
    m_valueRanges[index] = range;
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
        QCPRange r;
        if (i < m_valueRanges.size() && g->dataCount() > 0) {
            ok = m_valueRanges.at(i).has_value();
            r = m_valueRanges.at(i).value_or(QCPRange());
        } else {
            r = g->getValueRange(ok);
        }
        if (ok) {
            values = found ? QCPRange(std::min(values.lower, r.lower), std::max(values.upper, r.upper)) : r;
            found = true;
        }
    }
    xAxis->setRange(0, std::max(1, count - 1));
    if (found) {
        const double margin = values.size() > 0 ? values.size() * 0.05 : std::max(1.0, std::abs(values.upper) * 0.05);
        QCPRange shown(values.lower - margin, values.upper + margin);
        // A band narrower than the value texts can tell apart would carry one tick at most.
        const double resolution = YLabelResolution();
        if (shown.size() < 2 * resolution)
            shown = QCPRange(shown.center() - resolution, shown.center() + resolution);
        yAxis->setRange(shown);
    } else {
        yAxis->setRange(0, 1);
    }
    ScheduleReplot();
}

void CartesianChart::SetLabels(const QStringList &labels)
{
    m_labels = labels;
    m_widestLabel = -1;
    ScheduleReplot();
}

void CartesianChart::SetLabelFormatter(Platform::LabelFormatter formatter)
{
    m_formatter = std::move(formatter);
    Rescale();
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

double CartesianChart::XAxisLength() const
{
    m_spacedForLength = xAxis->axisRect()->width();
    return m_spacedForLength;
}

int CartesianChart::widestLabel() const
{
    const QFont font = xAxis->tickLabelFont();
    if (m_widestLabel < 0 || font != m_measuredFont) {
        m_measuredFont = font;
        m_widestLabel = widestText(QFontMetrics(font), m_labels);
    }
    return m_widestLabel;
}

double CartesianChart::XLabelSpacing(const QCPRange &range) const
{
    const QFontMetrics metrics(xAxis->tickLabelFont());
    // Ticks outside the labels show their position's number.
    const double farthest = std::max(std::abs(range.lower), std::abs(range.upper));
    const int widestNumber = widestText(metrics, {plainNumber(-std::ceil(farthest))});
    // A gap of one line height keeps neighbours apart as words, not only as boxes.
    return std::max(widestLabel(), widestNumber) + metrics.height();
}

int CartesianChart::widestText(const QFontMetrics &metrics, const QStringList &texts)
{
    // The texts of one archive share a pattern: each pattern is measured once, every digit
    // counted as wide as the widest digit met, so the result bounds every text of it. Patterns
    // are told apart by a hash, so that a full archive is gone through without copying a text.
    QHash<quint64, QString> patterns;
    QSet<QChar> digits;   // the regional ones met; the ASCII ones are added below
    for (const QString &text : texts) {
        quint64 hash = 14695981039346656037ULL;
        for (const QChar c : text) {
            ushort unit = c.unicode();
            if (unit >= u'0' && unit <= u'9') {
                unit = u'0';
            } else if (unit > 0x7f && c.isDigit()) {
                digits.insert(c);
                unit = u'0';
            }
            hash = (hash ^ unit) * 1099511628211ULL;
        }
        hash ^= quint64(text.size()) << 48;
        if (!patterns.contains(hash)) {
            QString pattern = text;
            for (QChar &c : pattern)
                if (c.isDigit())
                    c = QLatin1Char('0');
            patterns.insert(hash, pattern);
        }
    }
    for (char d = '1'; d <= '9'; ++d)
        digits.insert(QLatin1Char(d));
    int widestDigit = metrics.horizontalAdvance(QLatin1Char('0'));
    for (const QChar d : std::as_const(digits))
        widestDigit = std::max(widestDigit, metrics.horizontalAdvance(d));
    const int extra = widestDigit - metrics.horizontalAdvance(QLatin1Char('0'));
    int widest = 0;
    for (const QString &pattern : std::as_const(patterns)) {
        // Measured as the axis draws its labels.
        const int width = metrics.boundingRect(0, 0, 0, 0, Qt::TextDontClip | Qt::AlignHCenter, pattern).width();
        widest = std::max(widest, width + extra * int(pattern.count(QLatin1Char('0'))));
    }
    return widest;
}

double CartesianChart::YLabelResolution() const
{
    // The smallest power of ten that the formatter writes differently from 0.
    const QString zero = YLabelText(0.0);
    for (int exponent = -12; exponent <= 6; ++exponent) {
        const double probe = std::pow(10.0, exponent);
        if (YLabelText(probe) != zero)
            return probe;
    }
    return 0.0;
}

void CartesianChart::updateLayout()
{
    // Room left of the axis for half the first label, which the axis leaves out rather than cut
    // at the chart's edge: the archive's start stays readable.
    QMargins margins = m_baseMargins;
    margins.setLeft(std::max(margins.left(), widestLabel() / 2 + 2));
    axisRect()->setMinimumMargins(margins);
    QCustomPlot::updateLayout();
    // The time labels were spaced for the axis length of the last layout; when this one gave
    // the axis another length (a resize, the legend moving in), space them for the new one.
    if (m_spacedForLength != xAxis->axisRect()->width())
        QCustomPlot::updateLayout();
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
    // The X ticks follow from their labels' widths; the Y ones from the height.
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
