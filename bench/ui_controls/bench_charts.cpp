// The archive charts with a full archive (65535 entries, three series, two charts) and one
// redraw of a small live chart with 64 readings.

#include "ui/controls/CartesianChart.h"
#include "ui/controls/ChartControl.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>

using namespace Quenvale::Controls;
using Quenvale::Platform::ChartValues;
using Quenvale::Platform::LineSeries;
using Quenvale::Platform::SeriesCollection;

namespace {

constexpr int ArchiveEntries = 65535;

// The collection is a child of parent and goes with it. Each series starts without values;
// ArchiveTab::fill supplies them.
SeriesCollection *makeCollection(QObject *parent)
{
    auto *collection = new SeriesCollection(parent);
    for (const char *title : {"Фаза А", "Фаза B", "Фаза C"}) {
        auto *s = new LineSeries;
        s->SetTitle(QString::fromUtf8(title));
        collection->Add(s);
    }
    return collection;
}

// A slow sine with a small sawtooth on top, so that neighbouring points differ. Each phase shifts
// the curve by 1000 * 0.001 = 1 radian. For base 230 and amplitude 15 the values lie between 215
// and 245.6, and one wave spans about 6283 points.
ChartValues wave(int n, double base, double amplitude, int phase)
{
    QVector<double> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = base + amplitude * std::sin((i + phase * 1000) * 0.001) + (i % 7) * 0.1;
    return ChartValues(v);
}

// The index is read as seconds of one day: 3661 becomes 01:01:01 and the last, 65534, becomes
// 18:12:14. All labels are therefore distinct.
QStringList archiveLabels()
{
    QStringList labels;
    labels.reserve(ArchiveEntries);
    for (int i = 0; i < ArchiveEntries; ++i)
        labels.append(QStringLiteral("01.02.2024 %1:%2:%3")
                          .arg(i / 3600 % 24, 2, 10, QLatin1Char('0'))
                          .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                          .arg(i % 60, 2, 10, QLatin1Char('0')));
    return labels;
}

// Two charts as the archive tab shows them, with the archive's values ready to be handed over.
struct ArchiveTab
{
    // Declared first and so destroyed last: the charts go before the collections, which are
    // children of this object and which the charts display.
    QObject owner;
    SeriesCollection *voltages = makeCollection(&owner);
    SeriesCollection *currents = makeCollection(&owner);
    CartesianChart voltageChart;
    CartesianChart currentChart;
    QStringList labels = archiveLabels();
    // Elements 0 to 2 are the voltages of the three phases, 3 to 5 their currents.
    ChartValues values[6];

    ArchiveTab()
    {
        for (CartesianChart *c : {&voltageChart, &currentChart}) {
            c->resize(1200, 400);
            c->SetLegendLocation(CartesianChart::LegendLocation::Top);
            c->SetZoom(CartesianChart::ZoomingOptions::X);
        }
        voltageChart.SetSeries(voltages);
        currentChart.SetSeries(currents);
        voltageChart.SetLabelFormatter([](double v) { return QLocale().toString(v) + QString::fromUtf8(" В"); });
        currentChart.SetLabelFormatter([](double v) { return QLocale().toString(v, 'f', 1) + QStringLiteral(" A"); });
        for (int s = 0; s < 3; ++s) {
            values[s] = wave(ArchiveEntries, 230, 15, s);
            values[3 + s] = wave(ArchiveEntries, 12, 3, s);
        }
    }

    void fill()
    {
        // A new list for each series, as every completed download hands over.
        for (int s = 0; s < 3; ++s) {
            // Building the vector from iterators makes a real copy of 65535 numbers instead of
            // sharing the stored ones. That copy is part of the time measured for filling.
            voltages->at(s)->SetValues(ChartValues(QVector<double>(values[s].begin(), values[s].end())));
            currents->at(s)->SetValues(ChartValues(QVector<double>(values[3 + s].begin(), values[3 + s].end())));
        }
        voltageChart.SetLabels(labels);
        currentChart.SetLabels(labels);
    }

    // The immediate refresh paints before replot returns. A queued one would leave the painting to
    // the event loop, outside the measured loop.
    void draw()
    {
        voltageChart.replot(QCustomPlot::rpImmediateRefresh);
        currentChart.replot(QCustomPlot::rpImmediateRefresh);
    }
};

void BM_ArchiveFill(benchmark::State &state)
{
    ArchiveTab tab;
    for (auto _ : state)
        tab.fill();
    // Six lists of 65535 values make 393210 items for each pass.
    state.SetItemsProcessed(state.iterations() * 6 * ArchiveEntries);
}
BENCHMARK(BM_ArchiveFill)->Unit(benchmark::kMillisecond);

void BM_ArchiveDraw(benchmark::State &state)
{
    ArchiveTab tab;
    // Filled and drawn once before the loop, so first-time work stays out of the figure and the
    // loop measures redrawing unchanged data.
    tab.fill();
    tab.draw();
    for (auto _ : state)
        tab.draw();
}
BENCHMARK(BM_ArchiveDraw)->Unit(benchmark::kMillisecond);

// What the window waits for when an archive completes: both charts filled and drawn once.
void BM_ArchiveFillAndDraw(benchmark::State &state)
{
    ArchiveTab tab;
    for (auto _ : state) {
        tab.fill();
        tab.draw();
    }
}
BENCHMARK(BM_ArchiveFillAndDraw)->Unit(benchmark::kMillisecond);

// Zoomed in to a tenth of the archive along X, as the user does.
void BM_ArchiveDrawZoomed(benchmark::State &state)
{
    ArchiveTab tab;
    tab.fill();
    // The range is 6553 wide, a tenth of 65535, and lies near the middle of the data, so points
    // are cut off on both sides.
    tab.voltageChart.xAxis->setRange(30000, 36553);
    tab.currentChart.xAxis->setRange(30000, 36553);
    tab.draw();
    for (auto _ : state)
        tab.draw();
}
BENCHMARK(BM_ArchiveDrawZoomed)->Unit(benchmark::kMillisecond);

// One announcement cycle of a small chart: PlotChart with 64 readings and one paint.
void BM_ChartControlRedraw64(benchmark::State &state)
{
    ChartControl chart;
    chart.resize(400, 200);
    chart.SetDataPointCount(64);
    QList<Quenvale::Measurement> readings;
    for (int i = 0; i < 64; ++i)
        readings.append(Quenvale::Measurement(230.0 + std::sin(i * 0.3) * 5, Quenvale::DateTime()));
    // Rendering into an image of the chart's own size includes the paint without showing a window.
    QImage target(chart.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        chart.PlotChart(readings);
        chart.render(&target);
        // Marks the pixels as used, so that the compiler cannot treat the result as unneeded.
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_ChartControlRedraw64)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which chooses its platform plugin while it is constructed. A
    // platform already set by the caller is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The label formatters use a default-constructed QLocale, which takes this setting.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
