#include "ChartControl.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace Quenvale::Controls {

QList<QColor> ChartControl::BandColors()
{
    return {QColor::fromRgba(0xFFE5E5E5), QColor::fromRgba(0xFFCCCCCC), QColor::fromRgba(0xFFB2B2B2),
            QColor::fromRgba(0xFF999999), QColor::fromRgba(0xFF7F7F7F)};
}

ChartControl::ChartControl(QWidget *parent) : QWidget(parent)
{
    // The background as at construction: no size yet, so bands without area.
    m_scene = ComputeScene(std::nullopt, m_dataPointCount, QSizeF(0, 0));
}

void ChartControl::PlotChart(const QList<Measurement> &data)
{
    // Only the readings are plotted.
    QList<double> values;
    values.reserve(data.size());
    for (const Measurement &m : data)
        values.append(m.Value());
    PlotValues(values);
}

void ChartControl::PlotValues(const QList<double> &values)
{
    m_hasDataSet = true;
    m_dataSet = values;
    m_scene = ComputeScene(m_dataSet, m_dataPointCount, QSizeF(size()));
    update();
}

QString ChartControl::FormatLabel(double value, const QLocale &locale)
{
    if (std::isnan(value))
        return locale.toString(value);
    if (std::isinf(value))
        return locale.toString(value);
    // Round on the shortest exact decimal form of 15 significant digits, so that 0.15 reads as
    // .2 the way people write it, not as the binary 0.1499999...
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
    std::string digits;
    digits.push_back(buffer[0]);
    digits.append(buffer + 2, 14);
    const int exponent = std::atoi(std::strchr(buffer, 'e') + 1);

    // Digits up to and including the tenths.
    const int keep = exponent + 2;
    std::string tenths;
    bool roundUp = false;
    if (keep <= 0) {
        roundUp = keep == 0 && digits[0] >= '5';
    } else if (keep >= int(digits.size())) {
        tenths = digits + std::string(keep - digits.size(), '0');
    } else {
        tenths = digits.substr(0, keep);
        roundUp = digits[keep] >= '5';
    }
    if (tenths.empty())
        tenths = "0";
    if (roundUp) {
        int i = int(tenths.size()) - 1;
        while (i >= 0 && tenths[i] == '9')
            tenths[i--] = '0';
        if (i < 0)
            tenths.insert(tenths.begin(), '1');
        else
            ++tenths[i];
    }
    const char decimal = tenths.back();
    std::string integer = tenths.substr(0, tenths.size() - 1);
    integer.erase(0, integer.find_first_not_of('0'));
    if (integer.empty() && decimal == '0')
        return QString();

    QString text;
    if (value < 0)
        text += locale.negativeSign();
    text += QString::fromLatin1(integer.data(), qsizetype(integer.size()));
    if (decimal != '0') {
        text += locale.decimalPoint();
        text += QLatin1Char(decimal);
    }
    return text;
}

ChartScene ChartControl::ComputeScene(const std::optional<QList<double>> &values, int dataPointCount, QSizeF size,
                                      const QLocale &locale)
{
    ChartScene scene;
    const double w = size.width();
    const double h = size.height();
    const int count = std::max(1, dataPointCount);

    // Rendering options over the newest `count` readings. A reading that is not a finite number
    // has no place on the axis: it is left out of the scale and of the line, so that one bad
    // reading does not take the others' scale with it.
    bool anyFinite = false;
    if (values) {
        const qsizetype n = values->size();
        RenderingOptions options;
        options.MinValue = std::numeric_limits<double>::max();
        options.MaxValue = -std::numeric_limits<double>::max();
        for (qsizetype i = n >= count ? n - count : 0; i < n; ++i) {
            const double reading = values->at(i);
            if (!std::isfinite(reading))
                continue;
            anyFinite = true;
            options.MinValue = std::min(reading, options.MinValue);
            options.MaxValue = std::max(reading, options.MaxValue);
        }
        scene.Options = options;
    }

    // Plotted points; without a single finite reading there is nothing to plot.
    if (values && anyFinite) {
        RenderingOptions &options = *scene.Options;
        const double range = options.MaxValue - options.MinValue;
        const double buffer = range > 0 ? range * 0.1 : 2.0;
        options.MaxValueBuffered = options.MaxValue + buffer;
        options.MinValueBuffered = options.MinValue - buffer;
        if (!(options.MinValueBuffered > 0))
            options.MinValueBuffered = 0;
        const double span = options.MaxValueBuffered - options.MinValueBuffered;
        const qsizetype n = values->size();
        const qsizetype k = std::min<qsizetype>(count, n);
        const double left = w * 0.05;
        const double step = (w - 2 * left) / double(k);
        QList<DataPoint> points;
        points.reserve(k);
        double x = left;
        for (qsizetype i = n - k; i < n; ++i) {
            const double reading = values->at(i);
            points.append(DataPoint{x, h * ((options.MaxValueBuffered - reading) / span), reading});
            x += step;
        }
        scene.OffsetList = std::move(points);
    }

    // Background bands, top band first.
    const QList<QColor> colors = BandColors();
    const double bandHeight = h / double(colors.size());
    double top = 0;
    for (const QColor &color : colors) {
        scene.Bands.append(ChartBand{QRectF(0, top, w, bandHeight), color});
        top += bandHeight;
    }

    if (!scene.OffsetList)
        return scene;

    // Value labels, top to bottom.
    const RenderingOptions &options = *scene.Options;
    const double max = options.MaxValueBuffered;
    const double min = options.MinValueBuffered;
    scene.Labels.append(ChartLabel{FormatLabel(max, locale), 2.0});
    for (int i = 1; i <= 4; ++i)
        scene.Labels.append(ChartLabel{FormatLabel(max - i * ((max - min) * 0.2), locale), h / 5 * i - 9.0});
    scene.Labels.append(ChartLabel{FormatLabel(min, locale), h - 24.0});

    // The line: per run of points with a finite position, its start point, then a segment to
    // every point of the run, the first one included. A reading that is not a number (or an axis
    // of no height) gives no position: the line breaks there and starts again after it.
    const QList<DataPoint> &points = *scene.OffsetList;
    QList<QPointF> run;
    for (const DataPoint &p : points) {
        if (!std::isfinite(p.OffsetX) || !std::isfinite(p.OffsetY)) {
            if (!run.isEmpty())
                scene.Lines.append(std::exchange(run, {}));
            continue;
        }
        if (run.isEmpty())
            run.append(QPointF(p.OffsetX, p.OffsetY));
        run.append(QPointF(p.OffsetX, p.OffsetY));
    }
    if (!run.isEmpty())
        scene.Lines.append(std::move(run));
    return scene;
}

void ChartControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    for (const ChartBand &band : m_scene.Bands)
        painter.fillRect(band.Rect, band.Color);

    if (!m_scene.Labels.isEmpty()) {
        QFont font = painter.font();
        font.setPixelSize(int(LabelFontSize));
        painter.setFont(font);
        painter.setPen(LabelColor);
        const QFontMetricsF metrics(font);
        for (const ChartLabel &label : m_scene.Labels)
            painter.drawText(QPointF(0, label.Top + metrics.ascent()), label.Text);
    }

    if (!m_scene.Lines.isEmpty()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        for (const QList<QPointF> &line : m_scene.Lines)
            StrokeLine(painter, line);
    }
}

void ChartControl::StrokeLine(QPainter &painter, const QList<QPointF> &line)
{
    if (line.isEmpty())
        return;
    const QPen pen(LineColor, LineThickness, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    // Far outside the control a point only sets the direction of its segments; kept within what
    // the painter takes, so that an extreme reading still draws its visible part.
    const double limit = 1e7;
    QList<QPointF> points;
    points.reserve(line.size());
    for (const QPointF &p : line)
        points.append(QPointF(std::clamp(p.x(), -limit, limit), std::clamp(p.y(), -limit, limit)));
    const auto pathOf = [&points](qsizetype first, qsizetype last) {
        QPainterPath path(points.at(first));
        for (qsizetype i = first + 1; i <= last; ++i)
            path.lineTo(points.at(i));
        return path;
    };

    // The antialiasing rasteriser's cost grows much faster than the outline it fills: one stroke
    // through 40 readings costs milliseconds. So the line is stroked in vertical slices of a few
    // segments each, clipped to the slice on whole pixels, each with only the segments that can
    // reach into it plus enough on either side that its own ends lie outside it. Every pixel gets
    // the same outline edges as from one stroke, and so the same colour.
    constexpr qsizetype SegmentsPerSlice = 4;
    const double reach = LineThickness + 3; // half the pen, the antialiased edge, and a margin
    bool ascending = true;
    for (qsizetype i = 2; i < points.size() && ascending; ++i)
        ascending = points.at(i).x() > points.at(i - 1).x();
    const qsizetype n = points.size();
    if (!ascending || n <= SegmentsPerSlice + 2) {
        painter.drawPath(pathOf(0, n - 1));
        return;
    }
    constexpr int Far = 1 << 28;
    for (qsizetype start = 1; start < n; start += SegmentsPerSlice) {
        const qsizetype end = start + SegmentsPerSlice; // the next slice's first point
        const int left = start == 1 ? -Far : int(std::floor(points.at(start).x()));
        const int right = end >= n ? Far : int(std::floor(points.at(end).x()));
        if (right <= left)
            continue;
        qsizetype first = start;
        while (first > 0 && points.at(first).x() > left - reach)
            --first;
        qsizetype last = std::min(end, n - 1);
        while (last < n - 1 && points.at(last).x() < right + reach)
            ++last;
        painter.setClipRect(QRect(left, -Far, right - left, 2 * Far));
        painter.drawPath(pathOf(first, last));
    }
    painter.setClipping(false);
}

} // namespace Quenvale::Controls
