#include "ChartControl.h"

#include "platform/Background.h"

#include <QElapsedTimer>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QThread>
#include <QTransform>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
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
    m_sceneSize = size();
    updateOpaque();
    update();
}

void ChartControl::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateOpaque();
}

void ChartControl::updateOpaque()
{
    // While the bands fill the whole control, nothing under it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent, m_sceneSize == size() && !size().isEmpty());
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

namespace {

// One vertical slice of the line: the pixel columns [Left, Right) and the points whose
// segments are stroked for it.
struct LineSlice
{
    int Left = 0;
    int Right = 0;
    qsizetype First = 0;
    qsizetype Last = 0;
};

// Where the painter draws straight into an image of the backing store (or any image) with
// nothing but a shift and an upright scale (a screen's pixel ratio), that image and the
// transformation; otherwise nothing.
struct DirectTarget
{
    QImage *Image = nullptr;
    QTransform Transform;
    QRegion Allowed;
};

std::optional<DirectTarget> directTargetOf(QPainter &painter)
{
    QPaintEngine *engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || painter.hasClipping() || painter.opacity() != 1.0
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return std::nullopt;
    QPaintDevice *device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return std::nullopt;
    auto *image = static_cast<QImage *>(device);
    const QTransform transform = painter.deviceTransform();
    // Below half scale the slices' margins would no longer cover a device pixel's reach.
    if (image->isNull() || transform.type() > QTransform::TxScale || !(transform.m11() >= 0.5) || !(transform.m22() >= 0.5)
        || std::abs(transform.dx()) > 1e6 || std::abs(transform.dy()) > 1e6)
        return std::nullopt;
    DirectTarget target;
    target.Image = image;
    target.Transform = transform;
    // What this paint may touch: the engine's system clip (a widget's region to repaint), or
    // the whole image.
    const QRect all = image->rect();
    const QRegion system = engine->systemClip();
    target.Allowed = system.isEmpty() ? QRegion(all) : system & all;
    return target;
}

// The rows the line's stroke can touch within the columns [left, right): those within reach of
// the centre line of any segment where that line passes within reach of the columns.
std::optional<std::pair<double, double>> rowsTouched(const QList<QPointF> &points, const LineSlice &slice, double reach)
{
    double top = std::numeric_limits<double>::max();
    double bottom = -std::numeric_limits<double>::max();
    const double from = double(slice.Left) - reach;
    const double to = double(slice.Right) + reach;
    const auto take = [&](double y) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    };
    for (qsizetype i = slice.First; i <= slice.Last; ++i) {
        const QPointF a = points.at(i == slice.First ? i : i - 1);
        const QPointF b = points.at(i);
        const double x0 = std::max(from, std::min(a.x(), b.x()));
        const double x1 = std::min(to, std::max(a.x(), b.x()));
        if (x0 > x1)
            continue;
        if (a.x() == b.x()) {
            take(a.y());
            take(b.y());
            continue;
        }
        const double slope = (b.y() - a.y()) / (b.x() - a.x());
        take(a.y() + (x0 - a.x()) * slope);
        take(a.y() + (x1 - a.x()) * slope);
    }
    if (top > bottom)
        return std::nullopt;
    return std::make_pair(top - reach, bottom + reach);
}

// The slices of one line to be stroked straight into an image, each by a painter of its own
// whose paint area is the slice's. The areas are disjoint, so the event loop and the workers
// stroke them at once; each takes the next slice not yet taken.
struct SliceStrokes
{
    uchar *Bits = nullptr;
    int Width = 0;
    int Height = 0;
    qsizetype BytesPerLine = 0;
    QImage::Format Format = QImage::Format_Invalid;
    QTransform Transform;
    QPainter::RenderHints Hints;
    QPen Pen;
    // Each slice's paint area, the estimated cost (rows times segments) and its path.
    struct Job
    {
        qint64 Cost = 0;
        QRegion Area;
        QPainterPath Path;
    };
    QList<Job> Jobs;
    std::atomic<qsizetype> Next{0};
    std::atomic<qsizetype> Done{0};
    std::mutex Mutex;
    std::condition_variable Finished;
};

void strokeSlices(SliceStrokes &s)
{
    const qsizetype count = s.Jobs.size();
    qsizetype i = s.Next.fetch_add(1);
    // Nothing left: the image may already be gone, so it is not touched.
    if (i >= count)
        return;
    // The same pixels as an image of this thread's own, kept while they stay the same so that
    // its paint engine keeps the buffers it has grown. A kept one is only used again for the same
    // pixels, so memory it once showed and that has since been freed is never touched.
    thread_local std::optional<QImage> kept;
    if (!kept || kept->constBits() != s.Bits || kept->width() != s.Width || kept->height() != s.Height
        || kept->bytesPerLine() != s.BytesPerLine || kept->format() != s.Format)
        kept.emplace(s.Bits, s.Width, s.Height, s.BytesPerLine, s.Format);
    QImage &view = *kept;
    QPaintEngine *engine = view.paintEngine();
    for (; i < count; i = s.Next.fetch_add(1)) {
        try {
            engine->setSystemClip(s.Jobs.at(i).Area);
            QPainter painter(&view);
            painter.setRenderHints(s.Hints);
            painter.setTransform(s.Transform);
            painter.setPen(s.Pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(s.Jobs.at(i).Path);
        } catch (...) {
            // Out of memory: the slice stays unpainted; the painting still ends.
        }
        if (s.Done.fetch_add(1) + 1 == count) {
            std::lock_guard lock(s.Mutex);
            s.Finished.notify_all();
        }
    }
    engine->setSystemClip(QRegion());
}

// Whether the workers stroke slices too. When waiting for a worker's slice took long (the
// machine is busy and the worker was not running), the event loop strokes alone for a while, so
// that a busy machine never paints slower than one thread would.
QElapsedTimer &workersPausedSince()
{
    static QElapsedTimer since;
    return since;
}

bool workersMayStroke()
{
    const QElapsedTimer &since = workersPausedSince();
    return QThread::idealThreadCount() > 1 && (!since.isValid() || since.elapsed() > 1000);
}

} // namespace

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

    // The antialiasing rasteriser walks every slanted outline edge over all of its rows once for
    // each band of some twenty rows it renders, and it halves its bands whenever the cells of one
    // band overflow its small pool: one stroke through 40 readings costs milliseconds. So the line
    // is stroked in vertical slices of a few segments each, each with only the segments that can
    // reach into it plus enough on either side that its own ends lie outside it. Every pixel gets
    // the same outline edges as from one stroke, and so the same colour.
    const std::optional<DirectTarget> target = directTargetOf(painter);
    const bool shared = target && workersMayStroke();
    // Shared out, smaller slices spread more evenly over the threads.
    const qsizetype segmentsPerSlice = !target ? 4 : shared ? 3 : 5;
    const double reach = LineThickness + 3; // half the pen, the antialiased edge, and a margin
    bool ascending = true;
    for (qsizetype i = 2; i < points.size() && ascending; ++i)
        ascending = points.at(i).x() > points.at(i - 1).x();
    const qsizetype n = points.size();
    if (!ascending || n <= segmentsPerSlice + 2) {
        painter.drawPath(pathOf(0, n - 1));
        return;
    }
    constexpr int Far = 1 << 28;
    QList<LineSlice> slices;
    for (qsizetype start = 1; start < n; start += segmentsPerSlice) {
        const qsizetype end = start + segmentsPerSlice; // the next slice's first point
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
        slices.append(LineSlice{left, right, first, last});
    }

    if (!target) {
        for (const LineSlice &slice : slices) {
            painter.setClipRect(QRect(slice.Left, -Far, slice.Right - slice.Left, 2 * Far));
            painter.drawPath(pathOf(slice.First, slice.Last));
        }
        painter.setClipping(false);
        return;
    }

    // Drawing straight into the image, each slice is rendered by a painter whose paint area is
    // only the slice's columns and the rows its stroke can touch. The rasteriser then keeps no
    // cells outside it (those to the left are summed into one column, which gives the pixels
    // inside the same coverage) and renders only the bands of those rows. The coordinates are
    // the very ones the given painter would use, so the pixels are the same.
    auto strokes = std::make_shared<SliceStrokes>();
    // The pixels the painter paints into: read through constBits, which never detaches them
    // from the painter.
    strokes->Bits = const_cast<uchar *>(target->Image->constBits());
    strokes->Width = target->Image->width();
    strokes->Height = target->Image->height();
    strokes->BytesPerLine = target->Image->bytesPerLine();
    strokes->Format = target->Image->format();
    strokes->Transform = painter.deviceTransform();
    strokes->Hints = painter.renderHints();
    strokes->Pen = pen;
    const QRect bounds = target->Allowed.boundingRect();
    // A pixel can only be touched where the centre line passes within half the pen of it; the
    // margin covers the flattened round joins and one device pixel.
    const double rowReach = LineThickness / 2 + 1 + 1 / std::min(target->Transform.m11(), target->Transform.m22());
    QList<SliceStrokes::Job> &jobs = strokes->Jobs;
    for (const LineSlice &slice : slices) {
        const std::optional<std::pair<double, double>> rows = rowsTouched(points, slice, rowReach);
        if (!rows)
            continue;
        // On whole device pixels: neighbouring slices meet on the same column, whatever the scale.
        const QTransform &t = target->Transform;
        const auto column = [&](double x) {
            return int(std::clamp(std::floor(x * t.m11() + t.dx()), double(bounds.left()), double(bounds.right() + 1)));
        };
        const auto row = [&](double y) {
            return int(std::clamp(std::floor(y * t.m22() + t.dy()), double(bounds.top()), double(bounds.bottom() + 1)));
        };
        const int x0 = column(slice.Left);
        const int x1 = column(slice.Right);
        const int y0 = row(rows->first);
        const int y1 = std::min(row(rows->second) + 2, bounds.bottom() + 1);
        if (x1 <= x0 || y1 <= y0)
            continue;
        QRegion area = target->Allowed & QRect(x0, y0, x1 - x0, y1 - y0);
        if (area.isEmpty())
            continue;
        jobs.append(SliceStrokes::Job{qint64(y1 - y0) * (slice.Last - slice.First + 1), std::move(area), pathOf(slice.First, slice.Last)});
    }
    // The costliest first, so that no thread is left with a long one at the end.
    std::stable_sort(jobs.begin(), jobs.end(), [](const SliceStrokes::Job &a, const SliceStrokes::Job &b) { return a.Cost > b.Cost; });

    const qsizetype count = jobs.size();
    if (shared && count >= 3) {
        for (int helper = 0; helper < 2; ++helper)
            Platform::backgroundPool().start([strokes] { strokeSlices(*strokes); });
    }
    QElapsedTimer stroking;
    stroking.start();
    strokeSlices(*strokes);
    // Only slices a worker has taken can be left: wait for those, as the image is only this
    // paint's to change until it returns.
    if (strokes->Done.load() != count) {
        const qint64 alone = stroking.nsecsElapsed();
        std::unique_lock lock(strokes->Mutex);
        strokes->Finished.wait(lock, [&] { return strokes->Done.load() == count; });
        // Waiting longer than this thread took for its own share means the workers were held
        // up (a busy machine).
        if (stroking.nsecsElapsed() - alone > alone)
            workersPausedSince().start();
    }
}

} // namespace Quenvale::Controls
