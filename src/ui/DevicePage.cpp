/*
 * Joins the relay page's loaded form to its view model. InitializeComponent loads the form, then
 * Connect looks up each element's number in the table from Connections and runs the wiring
 * functions found there, which fill the page's fields and attach its handlers. OnNavigatedTo makes
 * a view model, starts it and listens to its signals; those redraw charts, reset the archive
 * controls, move sliders and decide whether the write buttons work. Clicks go the other way, as
 * requests to the view model. The elements must be wired before anything uses the fields, and
 * leaving the page drops the signals before the view model is disposed.
 */
#include "DevicePage.h"

#include "PageConverters.h"
#include "ToggleSwitch.h"
#include "UiLoader.h"
#include "Window.h"

#include "platform/Devices.h"
#include "platform/FireAndForget.h"
#include "platform/Storage.h"
#include "sensor_link/Measurement.h"
#include "ui/controls/Binder.h"
#include "ui/controls/CartesianChart.h"
#include "ui/controls/ChartControl.h"
#include "ui/controls/SubtleTextBox.h"
#include "view_model/SensorsViewModel.h"

#include <QCheckBox>
#include <QEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include <stdexcept>
#include <type_traits>

namespace Quenvale {

using Code::SensorsViewModel;
using Controls::SubtleTextBox;

namespace {

// Raises a widget's Loaded each time it enters the shown window.
class LoadedNotifier : public QObject
{
public:
    // The notifier is a child of the widget it watches, so it lives exactly as long as that widget
    // and callers need not keep the pointer.
    LoadedNotifier(QWidget *watched, std::function<void()> loaded) : QObject(watched), m_loaded(std::move(loaded))
    {
        watched->installEventFilter(this);
    }

protected:
    // Qt also sends these events to a child when an ancestor is shown or hidden. A slider on a tab
    // therefore raises Loaded again whenever its tab comes back up, not just the first time.
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Spontaneous events come from the window system, for example when a minimised window is
        // restored. They are left out because the widget never left the page then. The flag stops
        // a second Show without a Hide between them from raising Loaded twice.
        if (event->type() == QEvent::Show && !event->spontaneous() && !m_inTree) {
            // Set before the callback runs, so a Show event caused by the callback itself does not
            // start it again.
            m_inTree = true;
            m_loaded();
        } else if (event->type() == QEvent::Hide && !event->spontaneous()) {
            // Arms the notifier for the next Show.
            m_inTree = false;
        }
        // The event is only observed; returning true would keep it from the widget.
        return false;
    }

private:
    std::function<void()> m_loaded;
    // True between an application-made Show and the next application-made Hide.
    bool m_inTree = false;
};

// Swallows the keys that would toggle a check box that only displays.
class DisplayOnly : public QObject
{
public:
    using QObject::QObject;

protected:
    // Returning true ends the event here, so the box never sees the key; other events pass through
    // untouched. Painting and programmatic changes of the check mark keep working.
    bool eventFilter(QObject *, QEvent *event) override
    {
        return event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
    }
};

// Shown while the page goes on; nobody waits for the user to close it.
QCoro::Task<> tell(QString text)
{
    // The text is taken by value and the dialog is a local of the coroutine, so both stay alive in
    // its frame while the await is pending, long after the caller has gone on.
    Platform::MessageDialog dialog(std::move(text));
    co_await dialog.ShowAsync();
}

} // namespace

// Wiring functions for the rows of DevicePage::Connections. The field and the handler are template
// arguments, so each instance is a plain function taking a page and an element, and one table
// column can hold them all.
struct DevicePageWiring
{
    // Checks the element against the field's own type and stores it. T is the field's type without
    // reference and pointer: for devicePivot it is QTabWidget. A missing or wrongly typed element
    // throws while the page is being built instead of leaving a null field to be found later. The
    // type text serves the error message alone.
    template <auto Field>
    static auto *element(DevicePage *page, QObject *target, const char *type)
    {
        using T = std::remove_pointer_t<std::remove_reference_t<decltype(page->*Field)>>;
        // Gives null both for a null target and for an object of another class, so one test covers
        // the two cases.
        auto *typed = qobject_cast<T *>(target);
        if (!typed)
            throw std::runtime_error(QStringLiteral("markup element %1 is not a %2")
                                         .arg(target ? target->objectName() : QStringLiteral("(none)"), QLatin1String(type))
                                         .toStdString());
        // A slider comes through here twice, once for its ValueChanged row and once for its Loaded
        // row; the second time stores the same pointer again.
        page->*Field = typed;
        return typed;
    }

    // For elements that have no handler: the field is filled and nothing is connected.
    template <auto Field>
    static void store(DevicePage *page, QObject *target)
    {
        element<Field>(page, target, "element of its field's type");
    }

    // The element here is a resource wrapping a converter rather than a widget, so the check has
    // two steps: the wrapper's class first, then the kind of converter it holds.
    static void converter(DevicePage *page, QObject *target)
    {
        auto *resource = qobject_cast<ConverterResource *>(target);
        if (!resource || !resource->As<Code::BoolToVisibilityConverter>())
            throw std::runtime_error("markup element 2 is not a BoolToVisibilityConverter");
        page->boolConv = resource;
    }

    // Stores the button and passes its clicks to a member function of the page, with the button as
    // sender and empty event arguments.
    template <auto Field, auto Handler>
    static void click(DevicePage *page, QObject *target)
    {
        QPushButton *button = element<Field>(page, target, "Button");
        // Naming the page as context object makes Qt drop the connection when the page is
        // destroyed. The captured button is the one emitting, so it exists whenever the lambda
        // runs.
        QObject::connect(button, &QPushButton::clicked, page, [page, button] { (page->*Handler)(button, RoutedEventArgs{}); });
    }

    // Same as click for a button without a field of its own. Such a button can be found later
    // through the connected map under its number, as InitializeComponent does for the two write
    // buttons.
    template <auto Handler>
    static void unnamedClick(DevicePage *page, QObject *target)
    {
        auto *button = qobject_cast<QPushButton *>(target);
        if (!button)
            throw std::runtime_error("an unnamed markup button is not a Button");
        QObject::connect(button, &QPushButton::clicked, page, [page, button] { (page->*Handler)(button, RoutedEventArgs{}); });
    }

    // Passes on the signal's sender and arguments unchanged, so the handler can read the new value
    // from them.
    template <auto Field, auto Handler>
    static void valueChanged(DevicePage *page, QObject *target)
    {
        Slider *slider = element<Field>(page, target, "Slider");
        QObject::connect(slider, &Slider::ValueChanged, page,
                         [page](QObject *sender, const RangeBaseValueChangedEventArgs &e) { (page->*Handler)(sender, e); });
    }

    // Widgets have no Loaded signal, so a LoadedNotifier supplies it. The slider owns the
    // notifier, which is why the result of new is not kept.
    template <auto Field, auto Handler>
    static void loaded(DevicePage *page, QObject *target)
    {
        Slider *slider = element<Field>(page, target, "Slider");
        new LoadedNotifier(slider, [page, slider] { (page->*Handler)(slider, RoutedEventArgs{}); });
    }

    template <auto Field, auto Handler>
    static void toggled(DevicePage *page, QObject *target)
    {
        ToggleSwitch *toggle = element<Field>(page, target, "ToggleSwitch");
        QObject::connect(toggle, &ToggleSwitch::Toggled, page, [page](QObject *sender) { (page->*Handler)(sender, RoutedEventArgs{}); });
    }

    // Qt reports only the new tab index, while the handlers expect the old one as well, so the
    // connection remembers it.
    template <auto Field, auto Handler>
    static void selectionChanged(DevicePage *page, QObject *target)
    {
        QTabWidget *pivot = element<Field>(page, target, "Pivot");
        // Shared because a lambda's by-value captures are constant inside its body; the number
        // behind the pointer can still change. It starts at the tab that is current when the
        // wiring is done.
        auto previous = std::make_shared<int>(pivot->currentIndex());
        // Going from tab 0 to tab 3 passes 3 and 0, and then to tab 1 passes 1 and 3. The
        // remembered index moves on before the handler runs, so a handler that itself switches
        // tabs still yields the right previous index.
        QObject::connect(pivot, &QTabWidget::currentChanged, page, [page, pivot, previous](int index) {
            const SelectionChangedEventArgs e{index, *previous};
            *previous = index;
            (page->*Handler)(pivot, e);
        });
    }
};

using P = DevicePage;
using W = DevicePageWiring;

// The table is built at the first call and shared by all pages. A row holds the element's number,
// name, type, event and handler as text, and the function that does the wiring. Numbers may
// repeat: a slider has one row for ValueChanged and one for Loaded. They must agree with the
// numbers connectedElements reports for the form, and 2, 53 and 79 are also written out in
// InitializeComponent, so renumbering means changing both places.
const QList<ConnectionRow<DevicePage>> &DevicePage::Connections()
{
    // clang-format off
    static const QList<ConnectionRow<DevicePage>> rows{
        {1, "DevPage", "Page", "", "", &W::store<&P::DevPage>},
        {2, "boolConv", "BoolToVisibilityConverter", "", "", &W::converter},
        {3, "devicePivot", "Pivot", "SelectionChanged", "PivotSelectionChanged", &W::selectionChanged<&P::devicePivot, &P::PivotSelectionChanged>},
        {4, "DataPage", "PivotItem", "", "", &W::store<&P::DataPage>},
        {5, "MotorDataPage", "PivotItem", "", "", &W::store<&P::MotorDataPage>},
        {6, "StatusPage", "PivotItem", "", "", &W::store<&P::StatusPage>},
        {7, "ParamsPage", "PivotItem", "", "", &W::store<&P::ParamsPage>},
        {8, "TimeParamsPage", "PivotItem", "", "", &W::store<&P::TimeParamsPage>},
        {9, "CurrentGraphPage", "PivotItem", "", "", &W::store<&P::CurrentGraphPage>},
        {10, "VoltageGraphPage", "PivotItem", "", "", &W::store<&P::VoltageGraphPage>},
        {11, "ArchivePage", "PivotItem", "", "", &W::store<&P::ArchivePage>},
        {12, "ErrArchivePage", "PivotItem", "", "", &W::store<&P::ErrArchivePage>},
        {13, "VersionPage", "PivotItem", "", "", &W::store<&P::VersionPage>},
        {14, "errArchiveGetButton", "Button", "Click", "StartReadErrArchiveButton_Click", &W::click<&P::errArchiveGetButton, &P::StartReadErrArchiveButton_Click>},
        {15, "errArchiveStopButton", "Button", "Click", "StopReadErrArchiveButton_Click", &W::click<&P::errArchiveStopButton, &P::StopReadErrArchiveButton_Click>},
        {16, "errArchiveProgressBar", "ProgressBar", "", "", &W::store<&P::errArchiveProgressBar>},
        {17, "ErrMeasChartCurrent", "CartesianChart", "", "", &W::store<&P::ErrMeasChartCurrent>},
        {18, "ErrMeasChart", "CartesianChart", "", "", &W::store<&P::ErrMeasChart>},
        {19, "archiveGetButton", "Button", "Click", "StartReadArchiveButton_Click", &W::click<&P::archiveGetButton, &P::StartReadArchiveButton_Click>},
        {20, "archiveStopButton", "Button", "Click", "StopReadArchiveButton_Click", &W::click<&P::archiveStopButton, &P::StopReadArchiveButton_Click>},
        {21, "archiveProgressBar", "ProgressBar", "", "", &W::store<&P::archiveProgressBar>},
        {22, "MeasChartCurrent", "CartesianChart", "", "", &W::store<&P::MeasChartCurrent>},
        {23, "MeasChart", "CartesianChart", "", "", &W::store<&P::MeasChart>},
        {24, "outputGridRMS", "Grid", "", "", &W::store<&P::outputGridRMS>},
        {25, "outputDataChartRMS", "ChartControl", "", "", &W::store<&P::outputDataChartRMS>},
        {26, "outputDataChartRMS1", "ChartControl", "", "", &W::store<&P::outputDataChartRMS1>},
        {27, "outputDataChartRMS2", "ChartControl", "", "", &W::store<&P::outputDataChartRMS2>},
        {28, "outputGrid", "Grid", "", "", &W::store<&P::outputGrid>},
        {29, "outputDataChart", "ChartControl", "", "", &W::store<&P::outputDataChart>},
        {30, "outputDataChart1", "ChartControl", "", "", &W::store<&P::outputDataChart1>},
        {31, "outputDataChart2", "ChartControl", "", "", &W::store<&P::outputDataChart2>},
        {32, "TThresholdLow_writeValue", "Slider", "ValueChanged", "TThresholdLowSlider_ValueChanged", &W::valueChanged<&P::TThresholdLow_writeValue, &P::TThresholdLowSlider_ValueChanged>},
        {32, "TThresholdLow_writeValue", "Slider", "Loaded", "TThresholdLow_writeValue_Loaded", &W::loaded<&P::TThresholdLow_writeValue, &P::TThresholdLow_writeValue_Loaded>},
        {33, "TThresholdLowValueBox", "SubtleTextBox", "", "", &W::store<&P::TThresholdLowValueBox>},
        {34, "TThresholdHigh_writeValue", "Slider", "ValueChanged", "TThresholdHighSlider_ValueChanged", &W::valueChanged<&P::TThresholdHigh_writeValue, &P::TThresholdHighSlider_ValueChanged>},
        {34, "TThresholdHigh_writeValue", "Slider", "Loaded", "TThresholdHigh_writeValue_Loaded", &W::loaded<&P::TThresholdHigh_writeValue, &P::TThresholdHigh_writeValue_Loaded>},
        {35, "TThresholdHighValueBox", "SubtleTextBox", "", "", &W::store<&P::TThresholdHighValueBox>},
        {36, "TPhasesSequence_writeValue", "Slider", "ValueChanged", "TPhasesSequenceSlider_ValueChanged", &W::valueChanged<&P::TPhasesSequence_writeValue, &P::TPhasesSequenceSlider_ValueChanged>},
        {36, "TPhasesSequence_writeValue", "Slider", "Loaded", "TPhasesSequence_writeValue_Loaded", &W::loaded<&P::TPhasesSequence_writeValue, &P::TPhasesSequence_writeValue_Loaded>},
        {37, "TPhasesSequenceValueBox", "SubtleTextBox", "", "", &W::store<&P::TPhasesSequenceValueBox>},
        {38, "TPhasesImbalance_writeValue", "Slider", "ValueChanged", "TPhasesImbalanceSlider_ValueChanged", &W::valueChanged<&P::TPhasesImbalance_writeValue, &P::TPhasesImbalanceSlider_ValueChanged>},
        {38, "TPhasesImbalance_writeValue", "Slider", "Loaded", "TPhasesImbalance_writeValue_Loaded", &W::loaded<&P::TPhasesImbalance_writeValue, &P::TPhasesImbalance_writeValue_Loaded>},
        {39, "TPhasesImbalanceValueBox", "SubtleTextBox", "", "", &W::store<&P::TPhasesImbalanceValueBox>},
        {40, "TNoPhase_writeValue", "Slider", "ValueChanged", "TNoPhaseSlider_ValueChanged", &W::valueChanged<&P::TNoPhase_writeValue, &P::TNoPhaseSlider_ValueChanged>},
        {40, "TNoPhase_writeValue", "Slider", "Loaded", "TNoPhase_writeValue_Loaded", &W::loaded<&P::TNoPhase_writeValue, &P::TNoPhase_writeValue_Loaded>},
        {41, "TNoPhaseValueBox", "SubtleTextBox", "", "", &W::store<&P::TNoPhaseValueBox>},
        {42, "TDeviation_writeValue", "Slider", "ValueChanged", "TDeviationSlider_ValueChanged", &W::valueChanged<&P::TDeviation_writeValue, &P::TDeviationSlider_ValueChanged>},
        {42, "TDeviation_writeValue", "Slider", "Loaded", "TDeviation_writeValue_Loaded", &W::loaded<&P::TDeviation_writeValue, &P::TDeviation_writeValue_Loaded>},
        {43, "TDeviationValueBox", "SubtleTextBox", "", "", &W::store<&P::TDeviationValueBox>},
        {44, "TArchive_writeValue", "Slider", "ValueChanged", "TArchiveSlider_ValueChanged", &W::valueChanged<&P::TArchive_writeValue, &P::TArchiveSlider_ValueChanged>},
        {44, "TArchive_writeValue", "Slider", "Loaded", "TArchive_writeValue_Loaded", &W::loaded<&P::TArchive_writeValue, &P::TArchive_writeValue_Loaded>},
        {45, "TArchiveValueBox", "SubtleTextBox", "", "", &W::store<&P::TArchiveValueBox>},
        {46, "TLoadCoeff_writeValue", "Slider", "ValueChanged", "TLoadCoeffSlider_ValueChanged", &W::valueChanged<&P::TLoadCoeff_writeValue, &P::TLoadCoeffSlider_ValueChanged>},
        {46, "TLoadCoeff_writeValue", "Slider", "Loaded", "TLoadCoeff_writeValue_Loaded", &W::loaded<&P::TLoadCoeff_writeValue, &P::TLoadCoeff_writeValue_Loaded>},
        {47, "TLoadCoeffValueBox", "SubtleTextBox", "", "", &W::store<&P::TLoadCoeffValueBox>},
        {48, "TUI_imbalance_writeValue", "Slider", "ValueChanged", "TUI_imbalanceSlider_ValueChanged", &W::valueChanged<&P::TUI_imbalance_writeValue, &P::TUI_imbalanceSlider_ValueChanged>},
        {48, "TUI_imbalance_writeValue", "Slider", "Loaded", "TUI_imbalance_writeValue_Loaded", &W::loaded<&P::TUI_imbalance_writeValue, &P::TUI_imbalance_writeValue_Loaded>},
        {49, "TUI_imbalanceValueBox", "SubtleTextBox", "", "", &W::store<&P::TUI_imbalanceValueBox>},
        {50, "TEvenDistributionCoeff_writeValue", "Slider", "ValueChanged", "TEvenDistributionCoeffSlider_ValueChanged", &W::valueChanged<&P::TEvenDistributionCoeff_writeValue, &P::TEvenDistributionCoeffSlider_ValueChanged>},
        {50, "TEvenDistributionCoeff_writeValue", "Slider", "Loaded", "TEvenDistributionCoeff_writeValue_Loaded", &W::loaded<&P::TEvenDistributionCoeff_writeValue, &P::TEvenDistributionCoeff_writeValue_Loaded>},
        {51, "TEvenDistributionCoeffValueBox", "SubtleTextBox", "", "", &W::store<&P::TEvenDistributionCoeffValueBox>},
        {52, "", "Button", "Click", "ButtonReadTParameters_Click", &W::unnamedClick<&P::ButtonReadTParameters_Click>},
        {53, "", "Button", "Click", "ButtonWriteTParameters_Click", &W::unnamedClick<&P::ButtonWriteTParameters_Click>},
        {54, "", "Button", "Click", "ButtonWriteRTC_Click", &W::unnamedClick<&P::ButtonWriteRTC_Click>},
        {55, "RMS_writeValue", "Slider", "ValueChanged", "ValueSlider_ValueChanged", &W::valueChanged<&P::RMS_writeValue, &P::ValueSlider_ValueChanged>},
        {55, "RMS_writeValue", "Slider", "Loaded", "RMS_writeValue_Loaded", &W::loaded<&P::RMS_writeValue, &P::RMS_writeValue_Loaded>},
        {56, "ValueBox", "SubtleTextBox", "", "", &W::store<&P::ValueBox>},
        {57, "ThresholdLow_writeValue", "Slider", "ValueChanged", "ThresholdLowSlider_ValueChanged", &W::valueChanged<&P::ThresholdLow_writeValue, &P::ThresholdLowSlider_ValueChanged>},
        {57, "ThresholdLow_writeValue", "Slider", "Loaded", "ThresholdLow_writeValue_Loaded", &W::loaded<&P::ThresholdLow_writeValue, &P::ThresholdLow_writeValue_Loaded>},
        {58, "ThresholdLowValueBox", "SubtleTextBox", "", "", &W::store<&P::ThresholdLowValueBox>},
        {59, "ThresholdHigh_writeValue", "Slider", "ValueChanged", "ThresholdHighSlider_ValueChanged", &W::valueChanged<&P::ThresholdHigh_writeValue, &P::ThresholdHighSlider_ValueChanged>},
        {59, "ThresholdHigh_writeValue", "Slider", "Loaded", "ThresholdHigh_writeValue_Loaded", &W::loaded<&P::ThresholdHigh_writeValue, &P::ThresholdHigh_writeValue_Loaded>},
        {60, "ThresholdHighValueBox", "SubtleTextBox", "", "", &W::store<&P::ThresholdHighValueBox>},
        {61, "Hysteresis_writeValue", "Slider", "ValueChanged", "HysteresisSlider_ValueChanged", &W::valueChanged<&P::Hysteresis_writeValue, &P::HysteresisSlider_ValueChanged>},
        {61, "Hysteresis_writeValue", "Slider", "Loaded", "Hysteresis_writeValue_Loaded", &W::loaded<&P::Hysteresis_writeValue, &P::Hysteresis_writeValue_Loaded>},
        {62, "HysteresisValueBox", "SubtleTextBox", "", "", &W::store<&P::HysteresisValueBox>},
        {63, "PhasesImbalance_writeValue", "Slider", "ValueChanged", "PhasesImbalanceSlider_ValueChanged", &W::valueChanged<&P::PhasesImbalance_writeValue, &P::PhasesImbalanceSlider_ValueChanged>},
        {63, "PhasesImbalance_writeValue", "Slider", "Loaded", "PhasesImbalance_writeValue_Loaded", &W::loaded<&P::PhasesImbalance_writeValue, &P::PhasesImbalance_writeValue_Loaded>},
        {64, "PhasesImbalanceValueBox", "SubtleTextBox", "", "", &W::store<&P::PhasesImbalanceValueBox>},
        {65, "Deviation_writeValue", "Slider", "ValueChanged", "DeviationSlider_ValueChanged", &W::valueChanged<&P::Deviation_writeValue, &P::DeviationSlider_ValueChanged>},
        {65, "Deviation_writeValue", "Slider", "Loaded", "Deviation_writeValue_Loaded", &W::loaded<&P::Deviation_writeValue, &P::Deviation_writeValue_Loaded>},
        {66, "DeviationValueBox", "SubtleTextBox", "", "", &W::store<&P::DeviationValueBox>},
        {67, "ReleTypeSwitch", "ToggleSwitch", "Toggled", "ReleTypeSwitch_Toggled", &W::toggled<&P::ReleTypeSwitch, &P::ReleTypeSwitch_Toggled>},
        {68, "Iprimary_writeValue", "Slider", "ValueChanged", "IprimarySlider_ValueChanged", &W::valueChanged<&P::Iprimary_writeValue, &P::IprimarySlider_ValueChanged>},
        {68, "Iprimary_writeValue", "Slider", "Loaded", "Iprimary_writeValue_Loaded", &W::loaded<&P::Iprimary_writeValue, &P::Iprimary_writeValue_Loaded>},
        {69, "IprimaryValueBox", "SubtleTextBox", "", "", &W::store<&P::IprimaryValueBox>},
        {70, "Isecondary_writeValue", "Slider", "ValueChanged", "IsecondarySlider_ValueChanged", &W::valueChanged<&P::Isecondary_writeValue, &P::IsecondarySlider_ValueChanged>},
        {70, "Isecondary_writeValue", "Slider", "Loaded", "Isecondary_writeValue_Loaded", &W::loaded<&P::Isecondary_writeValue, &P::Isecondary_writeValue_Loaded>},
        {71, "IsecondaryValueBox", "SubtleTextBox", "", "", &W::store<&P::IsecondaryValueBox>},
        {72, "LoadCoeff_writeValue", "Slider", "ValueChanged", "LoadCoeffSlider_ValueChanged", &W::valueChanged<&P::LoadCoeff_writeValue, &P::LoadCoeffSlider_ValueChanged>},
        {72, "LoadCoeff_writeValue", "Slider", "Loaded", "LoadCoeff_writeValue_Loaded", &W::loaded<&P::LoadCoeff_writeValue, &P::LoadCoeff_writeValue_Loaded>},
        {73, "LoadCoeffValueBox", "SubtleTextBox", "", "", &W::store<&P::LoadCoeffValueBox>},
        {74, "UI_imbalance_writeValue", "Slider", "ValueChanged", "UI_imbalanceSlider_ValueChanged", &W::valueChanged<&P::UI_imbalance_writeValue, &P::UI_imbalanceSlider_ValueChanged>},
        {74, "UI_imbalance_writeValue", "Slider", "Loaded", "UI_imbalance_writeValue_Loaded", &W::loaded<&P::UI_imbalance_writeValue, &P::UI_imbalance_writeValue_Loaded>},
        {75, "UI_imbalanceValueBox", "SubtleTextBox", "", "", &W::store<&P::UI_imbalanceValueBox>},
        {76, "EvenDistributionCoeff_writeValue", "Slider", "ValueChanged", "EvenDistributionCoeffSlider_ValueChanged", &W::valueChanged<&P::EvenDistributionCoeff_writeValue, &P::EvenDistributionCoeffSlider_ValueChanged>},
        {76, "EvenDistributionCoeff_writeValue", "Slider", "Loaded", "EvenDistributionCoeff_writeValue_Loaded", &W::loaded<&P::EvenDistributionCoeff_writeValue, &P::EvenDistributionCoeff_writeValue_Loaded>},
        {77, "EvenDistributionCoeffValueBox", "SubtleTextBox", "", "", &W::store<&P::EvenDistributionCoeffValueBox>},
        {78, "", "Button", "Click", "Button_Click", &W::unnamedClick<&P::Button_Click>},
        {79, "", "Button", "Click", "ButtonWrite_Click", &W::unnamedClick<&P::ButtonWrite_Click>},
        {80, "bit15", "CheckBox", "", "", &W::store<&P::bit15>},
        {81, "bit13", "CheckBox", "", "", &W::store<&P::bit13>},
        {82, "bit12", "CheckBox", "", "", &W::store<&P::bit12>},
        {83, "bit11", "CheckBox", "", "", &W::store<&P::bit11>},
        {84, "bit10", "CheckBox", "", "", &W::store<&P::bit10>},
        {85, "bit9", "CheckBox", "", "", &W::store<&P::bit9>},
        {86, "bit8", "CheckBox", "", "", &W::store<&P::bit8>},
        {87, "bit6", "CheckBox", "", "", &W::store<&P::bit6>},
        {88, "bit3", "CheckBox", "", "", &W::store<&P::bit3>},
        {89, "bit4", "CheckBox", "", "", &W::store<&P::bit4>},
        {90, "bit5", "CheckBox", "", "", &W::store<&P::bit5>},
        {91, "bit0", "CheckBox", "", "", &W::store<&P::bit0>},
        {92, "bit1", "CheckBox", "", "", &W::store<&P::bit1>},
        {93, "bit2", "CheckBox", "", "", &W::store<&P::bit2>},
        {94, "errorLoad", "CheckBox", "", "", &W::store<&P::errorLoad>},
        {95, "errorUI_imbalance", "CheckBox", "", "", &W::store<&P::errorUI_imbalance>},
        {96, "errorEvenDistribution", "CheckBox", "", "", &W::store<&P::errorEvenDistribution>},
        {97, "PhasesSequence_writeValue", "Slider", "ValueChanged", "PhasesSequenceSlider_ValueChanged", &W::valueChanged<&P::PhasesSequence_writeValue, &P::PhasesSequenceSlider_ValueChanged>},
        {97, "PhasesSequence_writeValue", "Slider", "Loaded", "PhasesSequence_writeValue_Loaded", &W::loaded<&P::PhasesSequence_writeValue, &P::PhasesSequence_writeValue_Loaded>},
        {98, "PhasesSequenceValueBox", "SubtleTextBox", "", "", &W::store<&P::PhasesSequenceValueBox>},
    };
    // clang-format on
    return rows;
}

// The form is complete before Loaded is connected, so DevicePage_Loaded finds the chart fields
// already filled.
DevicePage::DevicePage()
{
    InitializeComponent();
    connect(this, &Page::Loaded, this, [this] { DevicePage_Loaded(this, RoutedEventArgs{}); });
}

// After a normal navigation OnNavigatedFrom has set left, and the view model is not disposed a
// second time here.
DevicePage::~DevicePage()
{
    if (backSubscription)
        disconnect(backSubscription);
    // A window closed on this page never navigates away from it; the relay's notifications are
    // switched off all the same.
    if (viewModel && !left)
        viewModel->Dispose();
}

// The order matters: load the form, wire the elements, bind them, and only then touch the fields
// and the connected map, which the wiring fills.
void DevicePage::InitializeComponent()
{
    // A second call would load another form and connect the handlers twice.
    if (_contentLoaded)
        return;
    _contentLoaded = true;
    QWidget *root = UiLoader::LoadComponent(this, QStringLiteral("DevicePage.ui"));

    // The same converter instance serves the page's boolConv field and the binder.
    auto boolConverter = std::make_shared<Code::BoolToVisibilityConverter>();
    auto *boolResource = new ConverterResource(QStringLiteral("boolConv"), boolConverter, this);
    boolResource->setProperty("connectionId", 2);

    // The converter is made here in code, so it is connected by hand under 2, its number in the
    // table; the loop below handles what the form contains.
    Connect(2, boolResource);
    for (const auto &[connectionId, element] : connectedElements(root))
        Connect(connectionId, element);

    // Both converters are registered under their names before BindTree goes through the elements,
    // so that the names can be resolved. No data context exists yet; the connection below hands it
    // to the binder when OnNavigatedTo sets it.
    binder = new Controls::Binder(this);
    binder->RegisterConverter(QStringLiteral("boolConv"), boolConverter);
    binder->RegisterConverter(QStringLiteral("notConv"), std::make_shared<InverseBoolToVisibilityConverter>());
    binder->BindTree(root);
    connect(this, &Page::DataContextChanged, this, [this] { binder->SetSource(DataContext()); });

    // Status check boxes only display.
    for (QCheckBox *box : root->findChildren<QCheckBox *>())
        if (box->property("readOnly").toBool()) {
            // Mouse events pass by the box as if it were not there, yet it keeps its normal look,
            // which disabling it would grey out.
            box->setAttribute(Qt::WA_TransparentForMouseEvents);
            // Nor can the keyboard toggle them.
            box->setFocusPolicy(Qt::NoFocus);
            // The focus policy keeps Tab and clicks from focusing the box, but code can still give
            // it focus; the filter swallows the keys in that case. The box owns the filter.
            box->installEventFilter(new DisplayOnly(box));
        }

    linkSliders();
    // A small chart drawn while its tab was hidden was laid out for the hidden size; draw it
    // again as its tab comes up rather than showing it misplaced until the next cycle.
    if (devicePivot)
        connect(devicePivot, &QTabWidget::currentChanged, this, [this] {
            // Slots run in the order of connection, so PivotSelectionChanged has already been
            // called for this change. Other tabs need no redraw here.
            QWidget *shown = devicePivot->currentWidget();
            if (shown && (shown == CurrentGraphPage || shown == VoltageGraphPage))
                OutputDataChart_DataContextChanged(viewModel);
        });
    // Both archives start in the state they return to after a download: ready to start, nothing to
    // stop, no progress bar.
    setArchiveIdle(archiveGetButton, archiveStopButton, archiveProgressBar);
    setArchiveIdle(errArchiveGetButton, errArchiveStopButton, errArchiveProgressBar);
    // The write buttons have no field in the table, so they are taken from the connected map by
    // number. A number that was never connected gives null, which UpdateWriteButtons accepts.
    writeParametersButton = qobject_cast<QPushButton *>(connected.value(79));
    writeTParametersButton = qobject_cast<QPushButton *>(connected.value(53));
    // Without a view model both write buttons start out disabled, with the reason in their
    // tooltips.
    UpdateWriteButtons();
}

// Runs every row with this number, and a number without a row does nothing. The loop must not stop
// at the first match: for number 32 that would wire ValueChanged and leave out Loaded.
void DevicePage::Connect(int connectionId, QObject *target)
{
    for (const auto &row : Connections()) {
        if (row.Id != connectionId)
            continue;
        row.Wire(this, target);
        // Reached only when the wiring did not throw, so the map holds elements that passed their
        // type check. Repeated rows write the same entry again.
        connected.insert(connectionId, target);
    }
    _contentLoaded = true;
}

// Sets up one visit to the page: back button, view model, data context and signal connections.
// What is connected here is undone by OnNavigatedFrom, or by the destructor if the window closes
// first.
void DevicePage::OnNavigatedTo(const NavigationEventArgs &e)
{
    if (SystemNavigationManager *navigation = SystemNavigationManager::GetForCurrentView()) {
        navigation->SetAppViewBackButtonVisibility(AppViewBackButtonVisibility::Visible);
        backSubscription = connect(navigation, &SystemNavigationManager::BackRequested, this, &DevicePage::DevicePage_BackRequested);
    }

    // A parameter of another type, or none at all, becomes a null record instead of an error, and
    // the view model is made with that.
    const auto record = e.Parameter.canConvert<Platform::DeviceInformationPtr>()
                            ? e.Parameter.value<Platform::DeviceInformationPtr>()
                            : Platform::DeviceInformationPtr();
    viewModel = new SensorsViewModel(record, this);
    viewModel->StartReceivingData();
    SetDataContext(viewModel);
    Page::OnNavigatedTo(e);

    // The connections are kept so that OnNavigatedFrom can drop them one by one. PropertyChanged
    // goes through followRelay, which separates the change of relay kind from changes that move
    // sliders.
    viewModelSubscriptions = {
        connect(viewModel, &SensorsViewModel::MeasurementsChanged, this, [this] { OutputDataChart_DataContextChanged(viewModel); }),
        connect(viewModel, &SensorsViewModel::ArchiveChanged, this, [this] { Archive_DataContextChanged(viewModel); }),
        connect(viewModel, &SensorsViewModel::ErrArchiveChanged, this, [this] { ErrArchive_DataContextChanged(viewModel); }),
        connect(viewModel, &SensorsViewModel::PropertyChanged, this, &DevicePage::followRelay),
        connect(viewModel, &SensorsViewModel::LiveChannelReady, this, &DevicePage::ReadParametersOnce),
        connect(viewModel, &SensorsViewModel::ArchiveLost, this,
                [this] { ArchiveLost(archiveGetButton, archiveStopButton, archiveProgressBar, false); }),
        connect(viewModel, &SensorsViewModel::ErrArchiveLost, this,
                [this] { ArchiveLost(errArchiveGetButton, errArchiveStopButton, errArchiveProgressBar, true); }),
        connect(viewModel, &SensorsViewModel::ParametersReceived, this, &DevicePage::UpdateWriteButtons),
    };
    // Brings the buttons in line with the new view model at once; ParametersReceived updates them
    // from then on.
    UpdateWriteButtons();
}

// Runs when the view model reports its live channel ready, and asks for both parameter sets
// without a click from the user.
void DevicePage::ReadParametersOnce()
{
    if (!viewModel)
        return;
    // Remembers that the request went out before the relay was known to be a motor controller. If
    // it turns out to be one, followRelay asks once more; if it was already known, the flag is
    // false and no repeat follows.
    readBeforeIdentified = !viewModel->IsMotorController();
    viewModel->RequestParameters();
    viewModel->RequestTParameters();
    UpdateWriteButtons();
}

// A write button works only once the view model holds the matching parameters, since a write
// before that would send values that did not come from the relay. The two buttons are judged
// separately, so time parameters can still be missing while the others are writable.
void DevicePage::UpdateWriteButtons()
{
    // "Parameters not read from the relay yet: writing them now would replace its settings."
    static const QString parametersUnread = QStringLiteral(
        "Параметры ещё не получены от реле: запись сейчас заменила бы его настройки. Дождитесь ответа реле или нажмите «Прочитать параметры».");
    // The same message for the time parameters: wait for the relay's answer or press the button
    // that reads them.
    static const QString timeParametersUnread = QStringLiteral(
        "Временные параметры ещё не получены от реле: запись сейчас заменила бы его настройки. Дождитесь ответа реле или нажмите «Прочитать временные параметры».");
    // A disabled button explains itself in its tooltip; the tooltip is cleared as soon as writing
    // is possible. A button that was not found is skipped.
    const auto show = [](QPushButton *button, bool writable, const QString &why) {
        if (!button)
            return;
        button->setEnabled(writable);
        button->setToolTip(writable ? QString() : why);
    };
    show(writeParametersButton, viewModel && viewModel->HasParameters(), parametersUnread);
    show(writeTParametersButton, viewModel && viewModel->HasTParameters(), timeParametersUnread);
}

// Signals are disconnected before Dispose, so nothing the view model emits while shutting down
// reaches a page that is being left.
void DevicePage::OnNavigatedFrom(const NavigationEventArgs &e)
{
    if (backSubscription)
        disconnect(backSubscription);
    for (const auto &subscription : std::as_const(viewModelSubscriptions))
        disconnect(subscription);
    viewModelSubscriptions.clear();
    if (viewModel)
        viewModel->Dispose();
    // Tells the destructor that the view model has been disposed.
    left = true;
    Page::OnNavigatedFrom(e);
}

void DevicePage::DevicePage_Loaded(QObject *, const RoutedEventArgs &)
{
    LoadChartContents();
}

// Sets the legend and horizontal zoom of two of the four archive charts. It only sets properties,
// so running it again at a later Loaded changes nothing.
void DevicePage::LoadChartContents()
{
    for (Controls::CartesianChart *chart : {MeasChart, ErrMeasChart}) {
        if (!chart)
            continue;
        chart->SetLegendLocation(Controls::CartesianChart::LegendLocation::Top);
        chart->SetZoom(Controls::CartesianChart::ZoomingOptions::X);
    }
}

void DevicePage::DevicePage_BackRequested(QObject *, BackRequestedEventArgs *)
{
    // The request stays unhandled, as the system expects of a page that only navigates.
    if (Quenvale::Frame *frame = Frame(); frame && frame->CanGoBack())
        frame->GoBack();
}

// Opening the version tab asks the relay for its version and identificator, anew at each visit.
// The tab is recognised by its object name, so renaming VersionPage in the form would silently
// stop these requests. An empty pivot has no current widget and is ignored.
void DevicePage::PivotSelectionChanged(QObject *sender, const SelectionChangedEventArgs &)
{
    auto *pivot = qobject_cast<QTabWidget *>(sender);
    QWidget *selected = pivot ? pivot->currentWidget() : nullptr;
    if (!selected || selected->objectName() != QLatin1String("VersionPage"))
        return;
    if (viewModel)
        viewModel->RequestVersion();
    if (viewModel)
        viewModel->RequestIdentificator();
}

void DevicePage::Button_Click(QObject *, const RoutedEventArgs &)
{
    if (!viewModel)
        return;
    // Reading asks for the relay's values, so the sliders follow them again.
    followRelayAgain(false);
    // Sent after the sliders have been told to follow the relay, so that they are ready for the
    // answer when it arrives.
    viewModel->RequestParameters();
}

// There is no check for unread parameters here: what holds a premature click back is the disabled
// state set by UpdateWriteButtons.
void DevicePage::ButtonWrite_Click(QObject *, const RoutedEventArgs &)
{
    if (viewModel)
        viewModel->WriteParameters();
}

void DevicePage::ButtonReadTParameters_Click(QObject *, const RoutedEventArgs &)
{
    if (!viewModel)
        return;
    // True selects the time parameters; Button_Click passes false for the ordinary ones, so
    // reading one set leaves the edits in the other alone.
    followRelayAgain(true);
    viewModel->RequestTParameters();
}

void DevicePage::ButtonWriteTParameters_Click(QObject *, const RoutedEventArgs &)
{
    if (viewModel)
        viewModel->WriteTParameters();
}

void DevicePage::ButtonWriteRTC_Click(QObject *, const RoutedEventArgs &)
{
    if (viewModel)
        viewModel->WriteRTC();
}

void DevicePage::ButtonReadLocation_Click(QObject *, const RoutedEventArgs &)
{
    if (viewModel)
        viewModel->RequestLocation();
}

void DevicePage::ButtonWriteLocation_Click(QObject *, const RoutedEventArgs &)
{
    if (viewModel)
        viewModel->WriteLocation();
}

// Used for both archives, which is why the controls are passed in. Each may be null and is then
// skipped.
void DevicePage::setArchiveIdle(QPushButton *get, QPushButton *stop, QProgressBar *bar)
{
    if (bar)
        bar->setVisible(false);
    if (get)
        get->setEnabled(true);
    if (stop)
        stop->setEnabled(false);
}

// The counterpart of setArchiveIdle: a second download cannot be started while one runs, and
// stopping becomes possible.
void DevicePage::setArchiveDownloading(QPushButton *get, QPushButton *stop, QProgressBar *bar)
{
    if (bar)
        bar->setVisible(true);
    if (get)
        get->setEnabled(false);
    if (stop)
        stop->setEnabled(true);
}

// Called when the link breaks during a download. The controls are reset before the message is
// shown, so a new attempt does not wait for the dialog to be closed.
void DevicePage::ArchiveLost(QPushButton *get, QPushButton *stop, QProgressBar *bar, bool errorArchive)
{
    // The download is over: another can be started, there is nothing left to stop.
    setArchiveIdle(get, stop, bar);
    // The texts say that the connection to the relay was lost and that the error archive, or the
    // archive, was not received. The last argument names the task for fireAndForget, as nobody
    // awaits its result.
    Platform::fireAndForget(tell(errorArchive ? QStringLiteral("Связь с реле потеряна, архив ошибок не получен")
                                    : QStringLiteral("Связь с реле потеряна, архив не получен")),
                  QStringLiteral("telling that an archive download was cut off"));
}

void DevicePage::StartReadArchiveButton_Click(QObject *, const RoutedEventArgs &)
{
    if (viewModel)
        viewModel->StartReadArchive();
    // The controls stay this way until the archive arrives, the link is lost or the user stops the
    // download.
    setArchiveDownloading(archiveGetButton, archiveStopButton, archiveProgressBar);
}

void DevicePage::StopReadArchiveButton_Click(QObject *, const RoutedEventArgs &)
{
    if (viewModel)
        viewModel->StopReadArchive();
    archiveGetButton->setEnabled(true);
    archiveStopButton->setEnabled(false);
}

// Runs on the view model's ArchiveChanged and makes a new download possible. The sender is not
// used.
void DevicePage::Archive_DataContextChanged(QObject *)
{
    setArchiveIdle(archiveGetButton, archiveStopButton, archiveProgressBar);
}

void DevicePage::StartReadErrArchiveButton_Click(QObject *, const RoutedEventArgs &)
{
    if (viewModel)
        viewModel->StartReadErrArchive();
    setArchiveDownloading(errArchiveGetButton, errArchiveStopButton, errArchiveProgressBar);
}

void DevicePage::StopReadErrArchiveButton_Click(QObject *, const RoutedEventArgs &)
{
    if (viewModel)
        viewModel->StopReadErrArchive();
    errArchiveGetButton->setEnabled(true);
    errArchiveStopButton->setEnabled(false);
}

void DevicePage::ErrArchive_DataContextChanged(QObject *)
{
    setArchiveIdle(errArchiveGetButton, errArchiveStopButton, errArchiveProgressBar);
}

// Redraws the six small charts, three from the plain readings and three from the RMS ones. It runs
// for new measurements and when a chart tab comes up, so it has to cope with a missing view model
// or chart.
void DevicePage::OutputDataChart_DataContextChanged(QObject *)
{
    using Getter = QList<Measurement> (SensorsViewModel::*)() const;
    // Pairs each getter with its chart as a member pointer, so one loop serves all six and a
    // further chart needs just another line.
    const std::pair<Getter, Controls::ChartControl *> pairs[] = {
        {&SensorsViewModel::GetMeasurementsA, outputDataChart},
        {&SensorsViewModel::GetMeasurementsB, outputDataChart1},
        {&SensorsViewModel::GetMeasurementsC, outputDataChart2},
        {&SensorsViewModel::GetMeasurementsRMSA, outputDataChartRMS},
        {&SensorsViewModel::GetMeasurementsRMSB, outputDataChartRMS1},
        {&SensorsViewModel::GetMeasurementsRMSC, outputDataChartRMS2},
    };
    for (const auto &[getter, chart] : pairs) {
        if (!viewModel || !chart)
            continue;
        // One read: the list is a snapshot, so its count and its copy agree.
        const QList<Measurement> readings = (viewModel->*getter)();
        // A line needs two points. With none or one the chart is not redrawn and keeps what it
        // showed before.
        if (readings.size() < 2)
            continue;
        chart->PlotChart(readings);
    }
}

// Receives the name of each changed view model property. The relay's kind is dealt with here;
// other names are handed on to the sliders.
void DevicePage::followRelay(const QString &property)
{
    if (!viewModel)
        return;
    if (property == QLatin1String("IsMotorController")) {
        // If the first request went out with the kind still unknown, the flag is true, and the
        // change to motor controller sends both requests again. A later notification finds the
        // flag false and sends nothing.
        if (readBeforeIdentified && viewModel->IsMotorController()) {
            // Cleared before the requests, so a property change they might raise cannot start them
            // again.
            readBeforeIdentified = false;
            viewModel->RequestParameters();
            viewModel->RequestTParameters();
        }
        // A motor controller needs its second messages too.
        UpdateWriteButtons();
        // This property has no slider to move, so it ends here.
        return;
    }
    moveSlidersToRelay(property);
}

} // namespace Quenvale
