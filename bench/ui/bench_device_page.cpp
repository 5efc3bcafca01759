// Cost of one announcement cycle of the device page on a relay whose six reading lists are full
// (64 readings each): the view model announces its 66 values, the binder refreshes the widgets,
// the sliders follow the relay, and the six small charts are replotted; the painted variants add
// the paint of the tab that shows three of those charts.

#include "support/RelayFixture.h"

#include "ui/DevicePage.h"
#include "ui/Navigation.h"
#include "ui/Window.h"
#include "ui/controls/ChartControl.h"
#include "view_model/SensorsViewModel.h"

#include <QApplication>
#include <QTabWidget>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>

using namespace Quenvale;
using namespace Quenvale::Testing;

namespace {

struct Scene
{
    std::unique_ptr<RelayFixture> relay = std::make_unique<RelayFixture>();
    std::unique_ptr<Window> window = std::make_unique<Window>();
    Frame *frame = new Frame();
    int tick = 0;

    Scene()
    {
        window->SetContent(frame);
        window->resize(1100, 860);
        frame->Navigate<DevicePage>(QVariant::fromValue(relay->info));
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()) || !relay->reportServices())
            qFatal("the device page did not come up");
        relay->notifyData(message(15, {}, QByteArray::fromHex("0201040101")));
        for (int i = 0; i < 64; ++i)
            feed();
    }
    DevicePage *page() const { return qobject_cast<DevicePage *>(frame->Content()); }
    void feed()
    {
        ++tick;
        relay->notifyData(liveValues(0x8000, quint16(225 + tick % 11), quint16(228 + tick % 7), quint16(231 - tick % 5)));
        relay->notifyData(currents(quint16(40 + tick % 13), quint16(50 + tick % 9), quint16(45 + tick % 4)));
    }
    void show(const char *tab) const
    {
        auto *pivot = page()->findChild<QTabWidget *>(QStringLiteral("devicePivot"));
        pivot->setCurrentWidget(page()->findChild<QWidget *>(QLatin1String(tab)));
        QCoreApplication::processEvents();
    }
};

Scene *scene = nullptr;

void BM_AnnouncementCycle(benchmark::State &state)
{
    scene->show("DataPage");
    for (auto _ : state) {
        scene->feed(); // new readings, as between two ticks
        scene->page()->ViewModel()->UpdateAllData();
    }
}
BENCHMARK(BM_AnnouncementCycle)->Unit(benchmark::kMicrosecond);

void BM_AnnouncementCyclePaintingVoltageCharts(benchmark::State &state)
{
    scene->show("VoltageGraphPage");
    auto *grid = scene->page()->findChild<QWidget *>(QStringLiteral("outputGridRMS"));
    for (auto _ : state) {
        scene->feed();
        scene->page()->ViewModel()->UpdateAllData();
        grid->repaint();
    }
}
BENCHMARK(BM_AnnouncementCyclePaintingVoltageCharts)->Unit(benchmark::kMicrosecond);

void BM_AnnouncementCyclePaintingDataTab(benchmark::State &state)
{
    scene->show("DataPage");
    for (auto _ : state) {
        scene->feed();
        scene->page()->ViewModel()->UpdateAllData();
        scene->window->repaint();
    }
}
BENCHMARK(BM_AnnouncementCyclePaintingDataTab)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    Frame::RegisterPageType<DevicePage>();
    Scene s;
    scene = &s;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    scene = nullptr;
    return 0;
}
