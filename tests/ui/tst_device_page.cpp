/*
 * Drives a DevicePage inside a real window against a simulated relay and checks both what the page
 * shows and which command codes reach the relay. The fixture opens the page before the checks and
 * closes it after each test; in between, a test feeds messages through relay->notifyData(), runs a
 * cycle with UpdateAllData() and reads the widgets. Codes written by the page are compared as
 * lists, usually from a baseline taken once the four arrival requests have gone out. Tests that
 * need no live channel call open(false). Writes travel asynchronously, so they are awaited with a
 * time limit, while button states are checked at once.
 */
#include "PageTest.h"

#include "ui/DevicePage.h"
#include "ui/Navigation.h"
#include "ui/Slider.h"
#include "ui/ToggleSwitch.h"
#include "ui/Window.h"
#include "ui/controls/CartesianChart.h"
#include "ui/controls/ChartControl.h"
#include "ui/controls/SubtleTextBox.h"
#include "view_model/SensorsViewModel.h"
#include "sensor_link/Measurement.h"

#include "platform/FireAndForget.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <algorithm>

using namespace Quenvale;
using namespace Quenvale::Testing;
using Controls::ChartControl;
using Controls::ChartScene;
using Controls::SubtleTextBox;

namespace {
// A page without content that gives the frame something to go back to. Q_OBJECT is needed for the
// qobject_cast checks that tell it apart from a DevicePage.
class EmptyPage : public Page
{
    Q_OBJECT
};
} // namespace

class TestDevicePage : public DevicePageTest
{
    Q_OBJECT

    QPushButton *button(int id) const { return qobject_cast<QPushButton *>(page()->ConnectedElement(id)); }
    // Everything the relay was sent on the live-data command characteristic after `from` writes.
    QList<int> liveCodesFrom(int from) const { return RelayFixture::codes(relay->liveWrite()).mid(from); }
    // What the relay is asked on arrival: version and identification by the view model, the
    // parameters and time parameters by the page. Writes on a fresh channel may pass each other.
    bool arrivalRequestsSent() const
    {
        // Polls for up to two seconds and returns a bool, so callers must wrap it in QVERIFY. The
        // codes are sorted in a copy, which makes 0x06, 0x02, 0x0F, 0x09 as good as any other
        // order. The comparison is exact: a missing, repeated or extra code keeps it false until
        // the time runs out.
        return QTest::qWaitFor([this] {
            QList<int> sent = RelayFixture::codes(relay->liveWrite());
            std::sort(sent.begin(), sent.end());
            return sent == QList<int>{0x02, 0x06, 0x09, 0x0F};
        }, 2000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        setUpDevicePageCase();
        // Done once for the whole run, ahead of the tests that navigate to EmptyPage.
        Frame::RegisterPageType<EmptyPage>();
    }
    // Qt Test calls this before each test function and again for each data row, so no row inherits
    // page or relay state from the one before.
    void init() { setUpDevicePage(); }
    void cleanup()
    {
        // The page is closed before the list is compared, so an entry added during closing fails
        // the test as well.
        closeDevicePage();
        QCOMPARE(escaped, QStringList());
    }

    // ---- markup and connections

    void theTenTabsInOrder()
    {
        open(false);
        // The ten tabs, in order.
        auto *pivot = find<QTabWidget>("devicePivot");
        // The count is checked first because a failed QCOMPARE leaves the function, so the loop
        // below never asks for a tab index that does not exist.
        QCOMPARE(pivot->count(), 10);
        const QStringList tabs{"DataPage", "MotorDataPage", "StatusPage", "ParamsPage", "TimeParamsPage",
                               "CurrentGraphPage", "VoltageGraphPage", "ArchivePage", "ErrArchivePage", "VersionPage"};
        for (int i = 0; i < tabs.size(); ++i)
            QCOMPARE(pivot->widget(i)->objectName(), tabs[i]);
    }

    // Builds the expected elements in identifier order, so that list position i stands for
    // identifier i + 1, and then walks the identifiers from 1. Inserting an entry shifts each
    // later one, and the numbers used elsewhere in this class, such as button(78), depend on the
    // same order.
    void everyElementHasItsTypeAndSitsOnItsTab()
    {
        open(false);
        // Maps the markup's type names to Qt classes. The check accepts subclasses, so "Page",
        // "PivotItem" and "Grid" only have to be some QWidget.
        const QHash<QString, const QMetaObject *> types{
            {"Page", &QWidget::staticMetaObject},          {"Pivot", &QTabWidget::staticMetaObject},
            {"PivotItem", &QWidget::staticMetaObject},     {"Button", &QPushButton::staticMetaObject},
            {"ProgressBar", &QProgressBar::staticMetaObject}, {"CartesianChart", &Controls::CartesianChart::staticMetaObject},
            {"Grid", &QWidget::staticMetaObject},          {"ChartControl", &ChartControl::staticMetaObject},
            {"Slider", &Slider::staticMetaObject},         {"SubtleTextBox", &SubtleTextBox::staticMetaObject},
            {"ToggleSwitch", &ToggleSwitch::staticMetaObject}, {"CheckBox", &QCheckBox::staticMetaObject},
        };
        // The markup's elements by connection identifier, written out here rather than taken from
        // the page's own table.
        QList<QPair<QString, QString>> expected{
            {"DevPage", "Page"}, {"boolConv", ""}, {"devicePivot", "Pivot"}};
        // The tabs take identifiers 4 to 13, right after the page, the converter and the pivot.
        for (const char *tab : {"DataPage", "MotorDataPage", "StatusPage", "ParamsPage", "TimeParamsPage", "CurrentGraphPage",
                                "VoltageGraphPage", "ArchivePage", "ErrArchivePage", "VersionPage"})
            expected << qMakePair(QString(tab), QStringLiteral("PivotItem"));
        // Identifiers 14 to 18 belong to the error archive and 19 to 23 to the measurement
        // archive, each group in the order get, stop, progress bar, two charts.
        expected << qMakePair(QStringLiteral("errArchiveGetButton"), QStringLiteral("Button"))
                 << qMakePair(QStringLiteral("errArchiveStopButton"), QStringLiteral("Button"))
                 << qMakePair(QStringLiteral("errArchiveProgressBar"), QStringLiteral("ProgressBar"))
                 << qMakePair(QStringLiteral("ErrMeasChartCurrent"), QStringLiteral("CartesianChart"))
                 << qMakePair(QStringLiteral("ErrMeasChart"), QStringLiteral("CartesianChart"))
                 << qMakePair(QStringLiteral("archiveGetButton"), QStringLiteral("Button"))
                 << qMakePair(QStringLiteral("archiveStopButton"), QStringLiteral("Button"))
                 << qMakePair(QStringLiteral("archiveProgressBar"), QStringLiteral("ProgressBar"))
                 << qMakePair(QStringLiteral("MeasChartCurrent"), QStringLiteral("CartesianChart"))
                 << qMakePair(QStringLiteral("MeasChart"), QStringLiteral("CartesianChart"))
                 << qMakePair(QStringLiteral("outputGridRMS"), QStringLiteral("Grid"));
        for (const char *chart : {"outputDataChartRMS", "outputDataChartRMS1", "outputDataChartRMS2"})
            expected << qMakePair(QString(chart), QStringLiteral("ChartControl"));
        expected << qMakePair(QStringLiteral("outputGrid"), QStringLiteral("Grid"));
        for (const char *chart : {"outputDataChart", "outputDataChart1", "outputDataChart2"})
            expected << qMakePair(QString(chart), QStringLiteral("ChartControl"));
        // Each name takes two consecutive identifiers, the slider first. "Hysteresis" gives
        // "Hysteresis_writeValue" and "HysteresisValueBox"; "RMS" is the exception, its box being
        // plain "ValueBox".
        const auto pairs = [&expected](const QStringList &names) {
            for (const QString &name : names) {
                expected << qMakePair(name + "_writeValue", QStringLiteral("Slider"))
                         << qMakePair(name == QLatin1String("RMS") ? QStringLiteral("ValueBox") : name + "ValueBox",
                                      QStringLiteral("SubtleTextBox"));
            }
        };
        // Ten names fill identifiers 32 to 51, which puts the three unnamed buttons after them at
        // 52, 53 and 54.
        pairs({"TThresholdLow", "TThresholdHigh", "TPhasesSequence", "TPhasesImbalance", "TNoPhase", "TDeviation", "TArchive",
               "TLoadCoeff", "TUI_imbalance", "TEvenDistributionCoeff"});
        // An empty name skips the name check but not the type check. These buttons can only be
        // reached by number, which is why other tests use button(52) to button(54).
        expected << qMakePair(QString(), QStringLiteral("Button")) << qMakePair(QString(), QStringLiteral("Button"))
                 << qMakePair(QString(), QStringLiteral("Button"));
        // Six names fill 55 to 66, the switch is 67, and the five names after it fill 68 to 77.
        // The two unnamed buttons that follow are therefore 78 and 79.
        pairs({"RMS", "ThresholdLow", "ThresholdHigh", "Hysteresis", "PhasesImbalance", "Deviation"});
        expected << qMakePair(QStringLiteral("ReleTypeSwitch"), QStringLiteral("ToggleSwitch"));
        pairs({"Iprimary", "Isecondary", "LoadCoeff", "UI_imbalance", "EvenDistributionCoeff"});
        expected << qMakePair(QString(), QStringLiteral("Button")) << qMakePair(QString(), QStringLiteral("Button"));
        // The 17 boxes take 80 to 96. They follow the markup's order and not the bit numbers: bit3
        // to bit5 come before bit0 to bit2.
        for (const char *bit : {"bit15", "bit13", "bit12", "bit11", "bit10", "bit9", "bit8", "bit6", "bit3", "bit4", "bit5",
                                "bit0", "bit1", "bit2", "errorLoad", "errorUI_imbalance", "errorEvenDistribution"})
            expected << qMakePair(QString(bit), QStringLiteral("CheckBox"));
        pairs({"PhasesSequence"}); // the page's own addition, after the rest
        // Catches a slip in the list itself before its positions are used as identifiers.
        QCOMPARE(expected.size(), 98);
        for (int id = 1; id <= expected.size(); ++id) {
            const auto &[name, type] = expected[id - 1];
            QObject *element = page()->ConnectedElement(id);
            // Must come before the name check, which dereferences the element. The message carries
            // the identifier because a plain failure inside the loop would not tell which one is
            // missing.
            QVERIFY2(element, qPrintable(QStringLiteral("nothing connected under %1").arg(id)));
            if (!name.isEmpty())
                QCOMPARE(element->objectName(), name);
            // Only boolConv has an empty type. It is a resource and no widget, so it is checked
            // separately after the loop.
            if (type.isEmpty())
                continue;
            // A type name used in the list needs a key in the map above: value() returns null for
            // an unknown key, and the pointer is used right away.
            const QMetaObject *meta = types.value(type);
            QVERIFY2(meta->cast(element), qPrintable(QStringLiteral("%1 is no %2").arg(id).arg(type)));
        }
        auto *converter = qobject_cast<ConverterResource *>(page()->ConnectedElement(2));
        QVERIFY(converter && converter->As<Code::BoolToVisibilityConverter>());
        QCOMPARE(page()->ConnectedElement(1), page()->findChild<QWidget *>(QStringLiteral("DevPage")));

        // What each tab holds, by connection identifier.
        const QList<QPair<const char *, QList<int>>> tabs{
            {"StatusPage", {80, 96}},   {"ParamsPage", {55, 79}},     {"ParamsPage", {97, 98}},
            {"TimeParamsPage", {32, 54}}, {"CurrentGraphPage", {28, 31}}, {"VoltageGraphPage", {24, 27}},
            {"ArchivePage", {19, 23}},  {"ErrArchivePage", {14, 18}},
        };
        // ParamsPage has two rows because its identifiers are not contiguous: the PhasesSequence
        // pair was appended as 97 and 98. Both ends of a range are included, and isAncestorOf()
        // accepts an element at any depth below the tab.
        for (const auto &[tab, range] : tabs) {
            auto *tabPage = find<QWidget>(tab);
            for (int id = range[0]; id <= range[1]; ++id) {
                auto *element = qobject_cast<QWidget *>(page()->ConnectedElement(id));
                QVERIFY2(element && tabPage->isAncestorOf(element), qPrintable(QStringLiteral("%1 is not on %2").arg(id).arg(tab)));
            }
        }
        for (int id = 29; id <= 31; ++id)
            QVERIFY(find<QWidget>("outputGrid")->isAncestorOf(qobject_cast<QWidget *>(page()->ConnectedElement(id))));
        for (int id = 25; id <= 27; ++id)
            QVERIFY(find<QWidget>("outputGridRMS")->isAncestorOf(qobject_cast<QWidget *>(page()->ConnectedElement(id))));
        // A slider's ValueChanged is wired before its Loaded.
        QHash<int, QStringList> events;
        // Rows are appended in table order, so each list keeps the order in which the events of
        // one slider are connected.
        for (const auto &row : DevicePage::Connections())
            if (QLatin1String(row.Type) == QLatin1String("Slider"))
                events[row.Id] << QLatin1String(row.Event);
        // One entry per slider: 10 time parameters, 6 and 5 parameters on either side of the
        // switch, and PhasesSequence make 22.
        QCOMPARE(events.size(), 22);
        // The exact comparison also rejects a slider with a third event or with one connected
        // twice.
        for (auto it = events.cbegin(); it != events.cend(); ++it)
            QCOMPARE(it.value(), (QStringList{"ValueChanged", "Loaded"}));
    }

    void unknownIdentifiersOnlyMarkTheContentLoaded()
    {
        open(false);
        QObject *before = page()->ConnectedElement(3);
        QObject stray;
        // Tries both neighbours of the valid range 1 to 98 and a negative identifier with a null
        // target. None of them may disturb an element that is already connected or become
        // retrievable.
        page()->Connect(0, &stray);
        page()->Connect(99, &stray);
        page()->Connect(-5, nullptr);
        QCOMPARE(page()->ConnectedElement(3), before);
        QCOMPARE(page()->ConnectedElement(99), nullptr);
        // findChildren() searches the whole tree, so building the markup a second time would show
        // up as a larger count.
        const int children = page()->findChildren<QWidget *>().size();
        page()->InitializeComponent(); // a second call loads nothing
        QCOMPARE(page()->findChildren<QWidget *>().size(), children);
    }

    void arrivalShowsTheBackButtonAndLoadsChartSettings()
    {
        // Leaves a page in the history behind the device page.
        frame->Navigate<EmptyPage>();
        open(false);
        QCOMPARE(SystemNavigationManager::GetForCurrentView()->GetAppViewBackButtonVisibility(),
                 AppViewBackButtonVisibility::Visible);
        QCOMPARE(page()->DataContext(), vm());
        auto *chart = find<Controls::CartesianChart>("MeasChart");
        QCOMPARE(chart->GetLegendLocation(), Controls::CartesianChart::LegendLocation::Top);
        QCOMPARE(chart->Zoom(), Controls::CartesianChart::ZoomingOptions::X);
        QCOMPARE(find<Controls::CartesianChart>("ErrMeasChart")->Zoom(), Controls::CartesianChart::ZoomingOptions::X);
        QCOMPARE(find<Controls::CartesianChart>("MeasChartCurrent")->Zoom(), Controls::CartesianChart::ZoomingOptions::None);
        // Every Loaded sets them again.
        page()->hide();
        // Both settings are spoiled while the page is hidden, so the values read after show() must
        // have been set anew.
        chart->SetZoom(Controls::CartesianChart::ZoomingOptions::None);
        chart->SetLegendLocation(Controls::CartesianChart::LegendLocation::None);
        page()->show();
        QCOMPARE(chart->GetLegendLocation(), Controls::CartesianChart::LegendLocation::Top);
        QCOMPARE(chart->Zoom(), Controls::CartesianChart::ZoomingOptions::X);
    }

    void backRequestGoesBackAndTheButtonStays()
    {
        frame->Navigate<EmptyPage>();
        open();
        SystemNavigationManager *navigation = SystemNavigationManager::GetForCurrentView();
        // A baseline, because the operation count says nothing about the value written. Only a
        // write made after this point can be the one caused by leaving the page.
        const int cccdOffWrites = relay->liveRead()->control()->count(Fakes::FakeGattOp::WriteCccd);
        // False is the expected answer even though the frame does go back, as the next check
        // shows. A caller cannot use the result to learn whether the request had an effect.
        QCOMPARE(navigation->RequestBack(), false); // never marked handled
        QVERIFY(qobject_cast<EmptyPage *>(frame->Content()));
        QCOMPARE(navigation->GetAppViewBackButtonVisibility(), AppViewBackButtonVisibility::Visible);
        // Leaving disposed the view model: the live-data notifications are switched off.
        QTRY_VERIFY_WITH_TIMEOUT(relay->liveRead()->control()->count(Fakes::FakeGattOp::WriteCccd) > cccdOffWrites, 2000);
        // Read only after a new descriptor write has been seen; before that, the value could still
        // be the one from the time the page was open.
        QCOMPARE(relay->liveRead()->cccd(), Platform::GattClientCharacteristicConfigurationDescriptorValue::None);
        // No page answers the button now.
        QCOMPARE(navigation->RequestBack(), false);
        // The content is still the empty page, so the page that was left did not react to the
        // second request.
        QVERIFY(qobject_cast<EmptyPage *>(frame->Content()));
    }

    void backRequestWithNothingBehindDoesNothing()
    {
        // No other page is opened first here, so the request has nowhere to go and the same page
        // object must stay in place.
        open(false);
        DevicePage *shown = page();
        QCOMPARE(SystemNavigationManager::GetForCurrentView()->RequestBack(), false);
        QCOMPARE(page(), shown);
    }

    void aParameterThatIsNoDeviceRecordGivesAViewModelWithout()
    {
        // Navigation itself has to succeed with a parameter of the wrong type. The page still gets
        // a view model, and its labels show "n/a" in place of values.
        QVERIFY(frame->Navigate<DevicePage>(QStringLiteral("not a record")));
        QVERIFY(vm());
        // Lets queued work run before the label is read.
        QTest::qWait(20);
        QCOMPARE(find<QLabel>("FreqText")->text(), QStringLiteral("n/a"));
        QTest::mouseClick(button(78), Qt::LeftButton); // nothing to send, nothing breaks
    }

    // ---- live values, status bits and the six small charts

    void liveValuesAndStatusBitsFollowTheAnnouncements()
    {
        open();
        auto *bit15 = find<QCheckBox>("bit15");
        QCOMPARE(bit15->checkState(), Qt::PartiallyChecked); // no value yet
        // 0x8001 has bits 15 and 0 set and the others clear, which gives the checks below two
        // checked boxes and, with bit13, an unchecked one.
        relay->notifyData(liveValues(0x8001, 231, 229, 230));
        // Currents are passed in tenths of an ampere: 51 is displayed as "5.1 A".
        relay->notifyData(currents(51, 49, 50));
        // The update cycle is run by hand, so the labels can be checked immediately.
        vm()->UpdateAllData();
        QCOMPARE(find<QLabel>("RmsAText")->text(), QStringLiteral("231 B"));
        QCOMPARE(find<QLabel>("RmsIAText")->text(), QStringLiteral("5.1 A"));
        QCOMPARE(bit15->checkState(), Qt::Checked);
        QCOMPARE(find<QCheckBox>("bit0")->checkState(), Qt::Checked);
        QCOMPARE(find<QCheckBox>("bit13")->checkState(), Qt::Unchecked);
        // The status boxes only display.
        QTest::mouseClick(bit15, Qt::LeftButton);
        QCOMPARE(bit15->checkState(), Qt::Checked);
        // Nor does the keyboard reach them.
        selectTab("StatusPage");
        window->activateWindow();
        // Key events follow the keyboard focus, and a widget gets that only in an active window.
        // Without this wait the key press below might go nowhere and the check would prove
        // nothing.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        bit15->setFocus(Qt::TabFocusReason);
        // The box may refuse the focus, in which case another widget or none has it. The key goes
        // to whichever widget is focused, and bit15 must stay checked either way.
        if (QWidget *focused = QApplication::focusWidget())
            QTest::keyClick(focused, Qt::Key_Space);
        QCOMPARE(bit15->checkState(), Qt::Checked);
    }

    // Walks through none, one and two readings, with one update cycle after each step, because a
    // line needs two points. The current chart and the RMS chart are fed by separate messages, so
    // both kinds are sent each time.
    void smallChartsNeedTwoReadings()
    {
        open();
        auto *chartA = find<ChartControl>("outputDataChart");
        auto *chartRmsC = find<ChartControl>("outputDataChartRMS2");
        vm()->UpdateAllData();
        QVERIFY(!chartA->HasDataSet());
        relay->notifyData(currents(51, 49, 50));
        relay->notifyData(liveValues(0x8000, 231, 229, 230));
        vm()->UpdateAllData();
        QVERIFY(!chartA->HasDataSet()); // one reading: left as it was
        QVERIFY(!chartRmsC->HasDataSet());
        relay->notifyData(currents(52, 49, 50));
        relay->notifyData(liveValues(0x8000, 232, 229, 235));
        vm()->UpdateAllData();
        QVERIFY(chartA->HasDataSet());
        QVERIFY(chartRmsC->HasDataSet());
        QCOMPARE(chartA->Scene().Lines.size(), 1);
        // Two readings were sent, so the line has the start point plus two segments, 3 entries in
        // all.
        QCOMPARE(chartA->Scene().Lines.first().size(), 3); // start point and one segment per reading
    }

    void smallChartsAreRedrawnAfterEveryCycle()
    {
        open();
        relay->notifyData(currents(51, 49, 50));
        relay->notifyData(currents(52, 49, 50));
        selectTab("CurrentGraphPage");
        vm()->UpdateAllData();
        auto *chart = find<ChartControl>("outputDataChart1");
        QVERIFY(chart->HasDataSet());
        // A copy, so that it keeps the old lines when the chart is redrawn below.
        const ChartScene first = chart->Scene();
        // A resize alone does not rescale the drawing; the next cycle redraws it with the same
        // readings.
        chart->resize(chart->width() / 2, chart->height() / 2);
        QCOMPARE(chart->Scene().Lines, first.Lines);
        // The signal is raised directly to stand in for a cycle without adding a reading. The
        // number of points must then stay equal while their coordinates change with the new size.
        Q_EMIT vm()->MeasurementsChanged();
        QVERIFY(chart->Scene().Lines != first.Lines);
        QCOMPARE(chart->Scene().Lines.first().size(), first.Lines.first().size());
    }

    void aChartDrawnOnAHiddenTabIsRedrawnAsItsTabComesUp_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("chart");
        QTest::newRow("currents") << "CurrentGraphPage" << "outputDataChart2";
        QTest::newRow("voltages") << "VoltageGraphPage" << "outputDataChartRMS";
    }
    // The readings arrive and are drawn while another tab is in front. Once the chart's own tab is
    // selected, its lines must match a scene computed for the size the control has then.
    void aChartDrawnOnAHiddenTabIsRedrawnAsItsTabComesUp()
    {
        QFETCH(QString, tab);
        QFETCH(QString, chart);
        open();
        window->resize(1100, 860);
        relay->notifyData(currents(51, 49, 50));
        relay->notifyData(liveValues(0x8000, 231, 229, 230));
        // The second readings change just the series under test: the third current goes from 50 to
        // 57 and the first voltage from 231 to 235.
        relay->notifyData(currents(52, 49, 57));
        relay->notifyData(liveValues(0x8000, 235, 229, 230));
        vm()->UpdateAllData(); // drawn while the data tab is shown
        auto *control = find<ChartControl>(qPrintable(chart));
        QVERIFY(control->HasDataSet());
        selectTab(qPrintable(tab));
        QTRY_VERIFY_WITH_TIMEOUT(control->isVisible(), 2000);
        QList<double> values;
        // The chart's name picks the series, and it covers only the two rows above: a name
        // containing "RMS" is compared with RMSA and any other with C. A row for another chart
        // needs its own case here.
        const QList<Measurement> readings = chart.contains(QLatin1String("RMS")) ? vm()->GetMeasurementsRMSA() : vm()->GetMeasurementsC();
        for (const Measurement &m : readings)
            values << m.Value();
        // Uses the control's present size, so lines left over from a different size on the hidden
        // tab would not match.
        const ChartScene expected = ChartControl::ComputeScene(values, control->DataPointCount(), QSizeF(control->size()));
        QCOMPARE(control->Scene().Lines, expected.Lines);
    }

    // Covers the six small charts: a cycle without a live channel brings no readings, so none of
    // them may receive a data set.
    void withoutTheLiveChannelNoChartIsDrawn()
    {
        open(false);
        vm()->UpdateAllData();
        for (const char *name : {"outputDataChart", "outputDataChart1", "outputDataChart2", "outputDataChartRMS",
                                 "outputDataChartRMS1", "outputDataChartRMS2"})
            QVERIFY(!find<ChartControl>(name)->HasDataSet());
    }

    // ---- tabs and buttons

    void theVersionTabAsksForVersionAndIdentification()
    {
        open();
        // The arrival requests include 0x09 and 0x0F too. They must be out before the baseline is
        // taken, or they would be counted as the version tab's own.
        QVERIFY(arrivalRequestsSent());
        const int before = relay->liveWrite()->written().size();
        for (const char *tab : {"MotorDataPage", "StatusPage", "ParamsPage", "TimeParamsPage", "CurrentGraphPage",
                                "VoltageGraphPage", "ArchivePage", "ErrArchivePage", "DataPage"})
            selectTab(tab);
        // That nothing is sent cannot be awaited as a condition, so a short fixed wait gives a
        // stray write time to appear.
        QTest::qWait(20);
        QCOMPARE(liveCodesFrom(before), QList<int>());
        selectTab("VersionPage");
        // Unlike on arrival, the order counts here: 0x09 comes before 0x0F.
        QTRY_COMPARE_WITH_TIMEOUT(liveCodesFrom(before), (QList<int>{0x09, 0x0F}), 2000);
        selectTab("DataPage");
        // The tab was left in between, and coming back repeats both requests. The list counts from
        // the same baseline, so it grows to four codes.
        selectTab("VersionPage");
        QTRY_COMPARE_WITH_TIMEOUT(liveCodesFrom(before), (QList<int>{0x09, 0x0F, 0x09, 0x0F}), 2000);
    }

    void buttonsStartTheirCommands_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<int>("code");
        QTest::newRow("read parameters") << 78 << "ParamsPage" << 0x02;
        QTest::newRow("write parameters") << 79 << "ParamsPage" << 0x03;
        QTest::newRow("read time parameters") << 52 << "TimeParamsPage" << 0x06;
        QTest::newRow("write time parameters") << 53 << "TimeParamsPage" << 0x07;
        QTest::newRow("set the clock") << 54 << "TimeParamsPage" << 0x05;
    }
    void buttonsStartTheirCommands()
    {
        QFETCH(int, id);
        QFETCH(QString, tab);
        QFETCH(int, code);
        open();
        QVERIFY(arrivalRequestsSent());
        // The write buttons stay disabled until the relay has answered the reads, and a click on a
        // disabled button does nothing. The rows for 0x03 and 0x07 depend on this step.
        answerReads();
        selectTab(qPrintable(tab));
        // Taken after the arrival requests, so the clicked button's code is the only one expected
        // after it.
        const int before = relay->liveWrite()->written().size();
        QTest::mouseClick(button(id), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(liveCodesFrom(before), QList<int>{code}, 2000);
    }

    void theRelaysParametersAreReadOnArrival()
    {
        open();
        auto *write = button(79);
        auto *writeTime = button(53);
        // Nothing has been read yet: both writes are off, and say why.
        QVERIFY(!write->isEnabled());
        QVERIFY(!writeTime->isEnabled());
        QVERIFY(write->toolTip().contains(QStringLiteral("Прочитать параметры")));
        QVERIFY(writeTime->toolTip().contains(QStringLiteral("Прочитать временные параметры")));
        QVERIFY(arrivalRequestsSent());
        // The relay answers the parameter read: that write comes on, the other stays off.
        relay->notifyData(message(2, {230, 190, 250, 5, 1, 15}, QByteArray::fromHex("0a016450")));
        QVERIFY(write->isEnabled());
        QCOMPARE(write->toolTip(), QString());
        QVERIFY(!writeTime->isEnabled());
        relay->notifyData(message(6, {1, 2, 3, 4, 5, 6, 7}));
        QVERIFY(writeTime->isEnabled());
        QCOMPARE(writeTime->toolTip(), QString());
        // The tabs and the sliders show the relay's values without a click.
        vm()->UpdateAllData();
        // 190 is the second value of message 2, and the 7 checked below is the last value of
        // message 6. Label and slider must both follow the relay.
        QCOMPARE(find<QLabel>("ParamThresholdLowText")->text(), QStringLiteral("190"));
        QCOMPARE(find<Slider>("ThresholdLow_writeValue")->Value(), 190.0);
        QCOMPARE(find<Slider>("TArchive_writeValue")->Value(), 7.0);
        // Asked once: later cycles ask nothing more.
        for (int i = 0; i < 3; ++i)
            vm()->UpdateAllData();
        QTest::qWait(50);
        // The four are the arrival requests, so neither the replies nor the extra cycles caused
        // another one.
        QCOMPARE(RelayFixture::codes(relay->liveWrite()).size(), 4);
    }

    // For this kind of device each write button waits for two replies: 0x02 and 0x10 for the
    // parameters, 0x06 and 0x12 for the time parameters. The replies are fed one by one to show
    // that the first of a pair is not enough and that the pairs do not affect each other.
    void aMotorControllerNeedsBothMessagesBeforeWriting()
    {
        open();
        QVERIFY(arrivalRequestsSent());
        // Identified only after the page's read went out: its second messages are asked for now.
        relay->notifyData(message(15, {}, QByteArray::fromHex("0201040101")));
        vm()->UpdateAllData();
        QTRY_VERIFY_WITH_TIMEOUT(RelayFixture::codes(relay->liveWrite()).contains(0x10), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(RelayFixture::codes(relay->liveWrite()).contains(0x12), 2000);
        relay->notifyData(message(2, {230, 190, 250, 5, 1, 15}, QByteArray::fromHex("0a016450")));
        relay->notifyData(message(6, {1, 2, 3, 4, 5, 6, 7}));
        QVERIFY(!button(79)->isEnabled());
        QVERIFY(!button(53)->isEnabled());
        // Decimal 16 is the reply to request 0x10, and 18 below is the reply to 0x12.
        relay->notifyData(message(16, {100, 20, 30}));
        QVERIFY(button(79)->isEnabled());
        QVERIFY(!button(53)->isEnabled());
        relay->notifyData(message(18, {8, 9, 10}));
        QVERIFY(button(53)->isEnabled());
        // Asked for once more at most.
        for (int i = 0; i < 3; ++i)
            vm()->UpdateAllData();
        QTest::qWait(50);
        // 0x02 was sent on arrival and may be repeated once after the device is identified. 0x10
        // was seen above, so at most one means exactly one.
        QVERIFY(RelayFixture::codes(relay->liveWrite()).count(0x02) <= 2);
        QVERIFY(RelayFixture::codes(relay->liveWrite()).count(0x10) <= 1);
    }

    void withoutALiveChannelNothingCanBeWritten()
    {
        open(false);
        QTest::qWait(20);
        QVERIFY(!button(79)->isEnabled());
        QVERIFY(!button(53)->isEnabled());
        QVERIFY(!button(79)->toolTip().isEmpty());
        QVERIFY(button(78)->isEnabled()); // reading is always offered
    }

    // Each row runs the same steps on one archive and watches the other. errorArchive selects the
    // tab and decides which of the two signals counts as completion.
    void archiveControlsSwitchIndependently_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("otherPrefix");
        QTest::addColumn<QList<int>>("startCodes");
        QTest::addColumn<int>("stopCode");
        QTest::addColumn<bool>("errorArchive");
        QTest::newRow("measurement archive") << "archive" << "errArchive" << QList<int>{0x73, 0x71} << 0x72 << false;
        QTest::newRow("error archive") << "errArchive" << "archive" << QList<int>{0x83, 0x81} << 0x82 << true;
    }
    void archiveControlsSwitchIndependently()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, otherPrefix);
        QFETCH(QList<int>, startCodes);
        QFETCH(int, stopCode);
        QFETCH(bool, errorArchive);
        open();
        // Sent in both rows, because in the measurement row otherIdle() looks at the error
        // archive's get button.
        relay->notifyData(message(15, {}, QByteArray::fromHex("0201040101"))); // offers an error archive
        vm()->UpdateAllData();
        selectTab(errorArchive ? "ErrArchivePage" : "ArchivePage");
        auto *get = find<QPushButton>(qPrintable(prefix + "GetButton"));
        auto *stop = find<QPushButton>(qPrintable(prefix + "StopButton"));
        auto *bar = find<QProgressBar>(qPrintable(prefix + "ProgressBar"));
        auto *otherGet = find<QPushButton>(qPrintable(otherPrefix + "GetButton"));
        auto *otherStop = find<QPushButton>(qPrintable(otherPrefix + "StopButton"));
        auto *otherBar = find<QProgressBar>(qPrintable(otherPrefix + "ProgressBar"));
        // isHidden() is used because the other archive's tab is not in front: isVisible() would be
        // false there whether or not the page had hidden the bar.
        const auto otherIdle = [&] { return otherGet->isEnabled() && !otherStop->isEnabled() && otherBar->isHidden(); };
        // Q_EMIT expands to nothing, so both branches are plain void calls and fit a conditional
        // expression.
        const auto completed = [&] { errorArchive ? Q_EMIT vm()->ErrArchiveChanged() : Q_EMIT vm()->ArchiveChanged(); };
        const auto otherCompleted = [&] { errorArchive ? Q_EMIT vm()->ArchiveChanged() : Q_EMIT vm()->ErrArchiveChanged(); };
        QVERIFY(get->isEnabled());
        QVERIFY(!stop->isEnabled());
        QVERIFY(bar->isHidden());

        QTest::mouseClick(get, Qt::LeftButton);
        QTest::mouseClick(get, Qt::LeftButton); // a second click on the disabled button starts nothing
        QVERIFY(!bar->isHidden());
        QVERIFY(!get->isEnabled());
        QVERIFY(stop->isEnabled());
        QVERIFY(otherIdle());
        // One download writes two codes in a fixed order, 0x73 then 0x71 for the measurement
        // archive. An exact match also shows that the second click added nothing.
        QTRY_COMPARE_WITH_TIMEOUT(RelayFixture::codes(relay->archiveWrite()), startCodes, 2000);

        QTest::mouseClick(stop, Qt::LeftButton);
        // Stopping swaps the buttons back at once, before the stop code is known to have been
        // written.
        QVERIFY(get->isEnabled());
        QVERIFY(!stop->isEnabled());
        QVERIFY(!bar->isHidden()); // stays until the archive is complete
        QVERIFY(otherIdle());
        QTRY_COMPARE_WITH_TIMEOUT(RelayFixture::codes(relay->archiveWrite()), startCodes + QList<int>{stopCode}, 2000);
        otherCompleted(); // the other archive's completion is not this one's
        QVERIFY(!bar->isHidden());
        completed();
        QVERIFY(bar->isHidden());
        QVERIFY(get->isEnabled());
        QVERIFY(!stop->isEnabled());

        // Completion also ends a download that was never stopped.
        get->click();
        otherCompleted();
        QVERIFY(!get->isEnabled());
        QVERIFY(!bar->isHidden());
        completed();
        QVERIFY(get->isEnabled());
        QVERIFY(!stop->isEnabled());
        QVERIFY(bar->isHidden());
        QVERIFY(otherIdle());
    }

    void aDownloadCutOffByTheLinkEndsVisibly_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("firstCode");
        QTest::newRow("measurement archive") << "archive" << QStringLiteral("Связь с реле потеряна, архив не получен") << 0x73;
        QTest::newRow("error archive") << "errArchive" << QStringLiteral("Связь с реле потеряна, архив ошибок не получен") << 0x83;
    }
    // Starts a download, lets some data arrive, cuts the link and expects exactly one message and
    // idle controls. A second download then has to work as if the first had not happened.
    void aDownloadCutOffByTheLinkEndsVisibly()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, message);
        QFETCH(int, firstCode);
        open();
        // Qualified because the local variable message hides the function of that name.
        relay->notifyData(Testing::message(15, {}, QByteArray::fromHex("0201040101"))); // offers an error archive
        vm()->UpdateAllData();
        selectTab(prefix == QLatin1String("archive") ? "ArchivePage" : "ErrArchivePage");
        auto *get = find<QPushButton>(qPrintable(prefix + "GetButton"));
        auto *stop = find<QPushButton>(qPrintable(prefix + "StopButton"));
        auto *bar = find<QProgressBar>(qPrintable(prefix + "ProgressBar"));
        QTest::mouseClick(get, Qt::LeftButton);
        // Both start codes must be out before the link is dropped, so that the loss falls into a
        // running download.
        QTRY_COMPARE_WITH_TIMEOUT(RelayFixture::codes(relay->archiveWrite()).size(), 2, 2000);
        relay->notifyArchive(QByteArray::fromHex(prefix == QLatin1String("archive") ? "240500" : "340500"));
        QVERIFY(!get->isEnabled());
        relay->bt->leDevices.value(relay->deviceId)->dropLink();
        // The whole list is compared, so a second message or one meant for the other archive fails
        // too.
        QTRY_COMPARE_WITH_TIMEOUT(relay->shell->messages, QStringList{message}, 2000);
        QVERIFY(get->isEnabled());
        QVERIFY(!stop->isEnabled());
        QVERIFY(bar->isHidden());
        // The next download starts afresh.
        QTest::mouseClick(get, Qt::LeftButton);
        QVERIFY(!get->isEnabled());
        QVERIFY(stop->isEnabled());
        // Two codes from the first download and two from the second make four. Index 2 is
        // therefore the first code of the new download, which shows that it begins from the start.
        QTRY_COMPARE_WITH_TIMEOUT(RelayFixture::codes(relay->archiveWrite()).size(), 4, 2000);
        QCOMPARE(RelayFixture::codes(relay->archiveWrite()).at(2), firstCode);
        // Data had arrived before the link was lost; the new download must still begin at 0.
        QCOMPARE(prefix == QLatin1String("archive") ? vm()->Progress() : vm()->ErrProgress(), 0);
        QCOMPARE(relay->shell->messages.size(), 1);
    }

    void aLinkLostWithoutADownloadSaysNothing()
    {
        open();
        relay->bt->leDevices.value(relay->deviceId)->dropLink();
        // A fixed wait, since the test expects that no message appears.
        QTest::qWait(20);
        QVERIFY(relay->shell->messages.isEmpty());
        QVERIFY(find<QPushButton>("archiveGetButton")->isEnabled());
    }

    // Crosses three points at which work can be pending with two ways of leaving, six rows in all.
    void thePageMayGoWhileWorkWaits_data()
    {
        QTest::addColumn<QString>("waiting");
        QTest::addColumn<bool>("destroyed"); // the window closes, or the user navigates away
        for (const bool destroyed : {true, false}) {
            const char *how = destroyed ? "closed" : "left";
            QTest::newRow(qPrintable(QStringLiteral("%1 while the relay is opened").arg(how))) << "open" << destroyed;
            QTest::newRow(qPrintable(QStringLiteral("%1 while a service is opened").arg(how))) << "service" << destroyed;
            QTest::newRow(qPrintable(QStringLiteral("%1 while commands are written").arg(how))) << "commands" << destroyed;
        }
    }
    // Makes the page go away while a delayed operation is outstanding, then lets that operation
    // finish without it. Besides the check that the page is destroyed, cleanup() still compares
    // the escaped list afterwards.
    void thePageMayGoWhileWorkWaits()
    {
        QFETCH(QString, waiting);
        QFETCH(bool, destroyed);
        using namespace std::chrono_literals;
        // The delays for opening must be set before navigating, because opening starts with the
        // navigation.
        if (waiting == QLatin1String("open"))
            relay->bt->leOpenDelay = 100ms;
        if (waiting == QLatin1String("service"))
            relay->bt->serviceOpenDelay = 100ms;
        // Gives GoBack() a page to return to in the rows where the user navigates away.
        frame->Navigate<EmptyPage>();
        QVERIFY(frame->Navigate<DevicePage>(QVariant::fromValue(relay->info)));
        if (waiting == QLatin1String("service")) {
            QTRY_VERIFY_WITH_TIMEOUT(relay->serviceWatcher(), 2000);
            relay->serviceWatcher()->raiseAdded(QStringLiteral("svc-data"));
            relay->serviceWatcher()->raiseAdded(QStringLiteral("svc-arch"));
        }
        if (waiting == QLatin1String("commands")) {
            // The services are opened without delay first; only the command writes that follow are
            // slowed down.
            QVERIFY(relay->reportServices());
            relay->data->control()->delay = 100ms;
            relay->arch->control()->delay = 100ms;
            // Starts the parameter, time parameter and clock commands and both archive downloads
            // (19 and 14) together, so that several writes are waiting when the page goes. The
            // version tab adds its two requests.
            for (int id : {78, 79, 52, 53, 54, 19, 14})
                button(id)->click();
            selectTab("VersionPage");
        }
        // QPointer turns null when the page is destroyed, so it can be tested safely after the
        // page is gone.
        QPointer<DevicePage> shown = page();
        if (destroyed)
            window.reset();
        else
            frame->GoBack();
        // Three times the 100 ms delay, so the delayed work comes to its end after the page has
        // been closed or left.
        QTest::qWait(300);
        QTRY_VERIFY_WITH_TIMEOUT(shown.isNull(), 2000);
    }

    // The buttons switch on the click itself and do not wait for a successful write, so they
    // change even when there is no channel to write to.
    void getButtonSwitchesEvenWithoutAnArchiveChannel()
    {
        open(false);
        auto *get = find<QPushButton>("archiveGetButton");
        get->click();
        QVERIFY(!get->isEnabled());
        QVERIFY(find<QPushButton>("archiveStopButton")->isEnabled());
    }
};

// Supplies main() with an application object and runs the private slots as tests. The .moc include
// after it is required because both classes here declare Q_OBJECT in a .cpp file.
QTEST_MAIN(TestDevicePage)
#include "tst_device_page.moc"
