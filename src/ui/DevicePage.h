#pragma once

#include "Markup.h"
#include "Navigation.h"
#include "Slider.h"

#include <QHash>
#include <QPointer>

#include <memory>

class QCheckBox;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace Quenvale {
class ParameterSliderRow;
class ToggleSwitch;
struct BackRequestedEventArgs;
namespace Code {
// A forward declaration is enough because this header uses the view model only through pointers
// and pointers to its member functions. A source file that calls one of its methods needs the full
// definition.
class SensorsViewModel;
}
namespace Controls {
class Binder;
class CartesianChart;
class ChartControl;
class SubtleTextBox;
} // namespace Controls

// One relay on ten tabs: live values, motor values, status bits, parameters, time parameters,
// current and voltage charts, the two archives and the firmware versions. The page makes the
// relay's view model on arrival and disposes it on departure.
class DevicePage : public Page
{
    Q_OBJECT
public:
    DevicePage();
    ~DevicePage() override;

    void InitializeComponent();
    // Stores the markup element with this connection identifier in its field and subscribes its
    // events (a slider's ValueChanged before its Loaded); an identifier that the table does not
    // hold only marks the content as loaded.
    void Connect(int connectionId, QObject *target);

    // Arrival is where viewModel gets its object, so code that runs earlier, the constructor
    // included, has to cope with a null pointer there.
    void OnNavigatedTo(const NavigationEventArgs &e) override;
    // Ends the life of the view model made on arrival. A pointer obtained from ViewModel() must
    // not be kept beyond this call.
    void OnNavigatedFrom(const NavigationEventArgs &e) override;

    // The table is static, so it belongs to the class and one set of rows serves every page
    // instance. It is handed out by reference, so it has to outlive the call.
    static const QList<ConnectionRow<DevicePage>> &Connections();

    // Null before the first arrival. The caller gets a plain pointer and takes no ownership.
    Code::SensorsViewModel *ViewModel() const { return viewModel; }
    Controls::Binder *BindingEngine() const { return binder; }
    // The element connected under this identifier, none when nothing was.
    QObject *ConnectedElement(int connectionId) const { return connected.value(connectionId); }

private:
    // The wiring needs friendship because the element fields and event handlers it has to name are
    // private.
    friend struct DevicePageWiring;

    void DevicePage_Loaded(QObject *sender, const RoutedEventArgs &e);
    // The arguments come as a non-const pointer, unlike the const references of the neighbouring
    // handlers, so this handler is able to change them for whoever raised the event.
    void DevicePage_BackRequested(QObject *sender, BackRequestedEventArgs *e);
    void PivotSelectionChanged(QObject *sender, const SelectionChangedEventArgs &e);

    void Button_Click(QObject *sender, const RoutedEventArgs &e);
    void ButtonWrite_Click(QObject *sender, const RoutedEventArgs &e);
    void ButtonReadTParameters_Click(QObject *sender, const RoutedEventArgs &e);
    void ButtonWriteTParameters_Click(QObject *sender, const RoutedEventArgs &e);
    void ButtonWriteRTC_Click(QObject *sender, const RoutedEventArgs &e);
    // Each archive has its own start and stop handler, matching its own pair of buttons and
    // progress bar among the fields.
    void StartReadArchiveButton_Click(QObject *sender, const RoutedEventArgs &e);
    void StopReadArchiveButton_Click(QObject *sender, const RoutedEventArgs &e);
    void StartReadErrArchiveButton_Click(QObject *sender, const RoutedEventArgs &e);
    void StopReadErrArchiveButton_Click(QObject *sender, const RoutedEventArgs &e);
    void ButtonReadLocation_Click(QObject *sender, const RoutedEventArgs &e);
    void ButtonWriteLocation_Click(QObject *sender, const RoutedEventArgs &e);

    // The three context handlers receive only the sender, with no event arguments, so anything
    // else they need has to come from the sender or from the page's fields.
    void OutputDataChart_DataContextChanged(QObject *sender);
    void Archive_DataContextChanged(QObject *sender);
    void ErrArchive_DataContextChanged(QObject *sender);

    void LoadChartContents();

    // Parameter sliders and the relay-type switch: each fills its write buffer.
    void RMS_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    // Breaks the naming pattern of its neighbours: it belongs with RMS_writeValue and ValueBox,
    // where the other parameters repeat one name in slider, box and handlers. A search for the RMS
    // prefix will miss it.
    void ValueSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void ThresholdLow_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void ThresholdLowSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void ThresholdHigh_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void ThresholdHighSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void Hysteresis_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void HysteresisSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void PhasesSequence_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void PhasesSequenceSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void PhasesImbalance_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void PhasesImbalanceSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void Deviation_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void DeviationSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    // The switch has no Loaded counterpart, unlike the sliders around it, and its user-set state
    // is a flag of its own because userSet holds only sliders.
    void ReleTypeSwitch_Toggled(QObject *sender, const RoutedEventArgs &e);
    void Iprimary_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void IprimarySlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void Isecondary_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void IsecondarySlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void LoadCoeff_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void LoadCoeffSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void UI_imbalance_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void UI_imbalanceSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void EvenDistributionCoeff_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void EvenDistributionCoeffSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    // The T prefix marks the time parameters. Several share the rest of their name with an
    // ordinary parameter, as TDeviation does with Deviation, so a missing T still compiles but
    // reaches the wrong slider.
    void TThresholdLow_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void TThresholdLowSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void TThresholdHigh_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void TThresholdHighSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void TPhasesSequence_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void TPhasesSequenceSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void TPhasesImbalance_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void TPhasesImbalanceSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void TNoPhase_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void TNoPhaseSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void TDeviation_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void TDeviationSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void TArchive_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void TArchiveSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void TLoadCoeff_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void TLoadCoeffSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void TUI_imbalance_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void TUI_imbalanceSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);
    void TEvenDistributionCoeff_writeValue_Loaded(QObject *sender, const RoutedEventArgs &e);
    void TEvenDistributionCoeffSlider_ValueChanged(QObject *sender, const RangeBaseValueChangedEventArgs &e);

    // One row per slider (its box linked to it), and the relay-type switch named and watched.
    void linkSliders();
    ParameterSliderRow *rowOf(const Slider *slider) const;
    // What a slider's Loaded and ValueChanged store, through its row.
    void storeLoaded(Slider *slider);
    void storeChanged(Slider *slider, double value, bool wakeBox = true);
    // The sliders and the switch follow the relay's values until the user sets one.
    void followRelay(const QString &property);
    void moveSlidersToRelay(const QString &property);
    // A read of the parameters (or time parameters) lets their sliders follow the relay again.
    void followRelayAgain(bool timeParameters);
    // Asks for the relay's parameters and time parameters, as the read buttons do, once the live
    // channel takes commands.
    void ReadParametersOnce();
    // The write buttons stay off until the relay's values are known: writing the buffers unread
    // would replace its settings with whatever the sliders started at.
    void UpdateWriteButtons();
    // A download the link took away: said so, and the controls back to idle.
    void ArchiveLost(QPushButton *get, QPushButton *stop, QProgressBar *bar, bool errorArchive);
    void setArchiveIdle(QPushButton *get, QPushButton *stop, QProgressBar *bar);
    void setArchiveDownloading(QPushButton *get, QPushButton *stop, QProgressBar *bar);

    Code::SensorsViewModel *viewModel = nullptr;
    QPushButton *writeParametersButton = nullptr;
    QPushButton *writeTParametersButton = nullptr;
    // The automatic read went out before the relay said it was a motor controller, so its second
    // messages may be missing: asked for once more when it says so.
    bool readBeforeIdentified = false;

    // From here to PhasesSequenceValueBox the fields are plain pointers to markup elements, null
    // until Connect stores them. They carry no ownership, and they are not reset if an element is
    // destroyed earlier.
    QWidget *DevPage = nullptr;
    ConverterResource *boolConv = nullptr;
    QTabWidget *devicePivot = nullptr;
    QWidget *DataPage = nullptr;
    QWidget *MotorDataPage = nullptr;
    QWidget *StatusPage = nullptr;
    QWidget *ParamsPage = nullptr;
    QWidget *TimeParamsPage = nullptr;
    QWidget *CurrentGraphPage = nullptr;
    QWidget *VoltageGraphPage = nullptr;
    QWidget *ArchivePage = nullptr;
    QWidget *ErrArchivePage = nullptr;
    QWidget *VersionPage = nullptr;
    QPushButton *errArchiveGetButton = nullptr;
    QPushButton *errArchiveStopButton = nullptr;
    QProgressBar *errArchiveProgressBar = nullptr;
    Controls::CartesianChart *ErrMeasChartCurrent = nullptr;
    Controls::CartesianChart *ErrMeasChart = nullptr;
    QPushButton *archiveGetButton = nullptr;
    QPushButton *archiveStopButton = nullptr;
    QProgressBar *archiveProgressBar = nullptr;
    Controls::CartesianChart *MeasChartCurrent = nullptr;
    Controls::CartesianChart *MeasChart = nullptr;
    QWidget *outputGridRMS = nullptr;
    Controls::ChartControl *outputDataChartRMS = nullptr;
    Controls::ChartControl *outputDataChartRMS1 = nullptr;
    Controls::ChartControl *outputDataChartRMS2 = nullptr;
    QWidget *outputGrid = nullptr;
    Controls::ChartControl *outputDataChart = nullptr;
    Controls::ChartControl *outputDataChart1 = nullptr;
    Controls::ChartControl *outputDataChart2 = nullptr;
    Slider *TThresholdLow_writeValue = nullptr;
    Controls::SubtleTextBox *TThresholdLowValueBox = nullptr;
    Slider *TThresholdHigh_writeValue = nullptr;
    Controls::SubtleTextBox *TThresholdHighValueBox = nullptr;
    Slider *TPhasesSequence_writeValue = nullptr;
    Controls::SubtleTextBox *TPhasesSequenceValueBox = nullptr;
    Slider *TPhasesImbalance_writeValue = nullptr;
    Controls::SubtleTextBox *TPhasesImbalanceValueBox = nullptr;
    Slider *TNoPhase_writeValue = nullptr;
    Controls::SubtleTextBox *TNoPhaseValueBox = nullptr;
    Slider *TDeviation_writeValue = nullptr;
    Controls::SubtleTextBox *TDeviationValueBox = nullptr;
    Slider *TArchive_writeValue = nullptr;
    Controls::SubtleTextBox *TArchiveValueBox = nullptr;
    Slider *TLoadCoeff_writeValue = nullptr;
    Controls::SubtleTextBox *TLoadCoeffValueBox = nullptr;
    Slider *TUI_imbalance_writeValue = nullptr;
    Controls::SubtleTextBox *TUI_imbalanceValueBox = nullptr;
    Slider *TEvenDistributionCoeff_writeValue = nullptr;
    Controls::SubtleTextBox *TEvenDistributionCoeffValueBox = nullptr;
    Slider *RMS_writeValue = nullptr;
    // The box of RMS_writeValue, despite its bare name.
    Controls::SubtleTextBox *ValueBox = nullptr;
    Slider *ThresholdLow_writeValue = nullptr;
    Controls::SubtleTextBox *ThresholdLowValueBox = nullptr;
    Slider *ThresholdHigh_writeValue = nullptr;
    Controls::SubtleTextBox *ThresholdHighValueBox = nullptr;
    Slider *Hysteresis_writeValue = nullptr;
    Controls::SubtleTextBox *HysteresisValueBox = nullptr;
    Slider *PhasesImbalance_writeValue = nullptr;
    Controls::SubtleTextBox *PhasesImbalanceValueBox = nullptr;
    Slider *Deviation_writeValue = nullptr;
    Controls::SubtleTextBox *DeviationValueBox = nullptr;
    ToggleSwitch *ReleTypeSwitch = nullptr;
    Slider *Iprimary_writeValue = nullptr;
    Controls::SubtleTextBox *IprimaryValueBox = nullptr;
    Slider *Isecondary_writeValue = nullptr;
    Controls::SubtleTextBox *IsecondaryValueBox = nullptr;
    Slider *LoadCoeff_writeValue = nullptr;
    Controls::SubtleTextBox *LoadCoeffValueBox = nullptr;
    Slider *UI_imbalance_writeValue = nullptr;
    Controls::SubtleTextBox *UI_imbalanceValueBox = nullptr;
    Slider *EvenDistributionCoeff_writeValue = nullptr;
    Controls::SubtleTextBox *EvenDistributionCoeffValueBox = nullptr;
    // The status boxes cover bits 0 to 6, 8 to 13 and 15, with none for 7 or 14, and they are not
    // declared in numeric order. Code that walks the bits in a loop has to allow for both.
    QCheckBox *bit15 = nullptr;
    QCheckBox *bit13 = nullptr;
    QCheckBox *bit12 = nullptr;
    QCheckBox *bit11 = nullptr;
    QCheckBox *bit10 = nullptr;
    QCheckBox *bit9 = nullptr;
    QCheckBox *bit8 = nullptr;
    QCheckBox *bit6 = nullptr;
    QCheckBox *bit3 = nullptr;
    QCheckBox *bit4 = nullptr;
    QCheckBox *bit5 = nullptr;
    QCheckBox *bit0 = nullptr;
    QCheckBox *bit1 = nullptr;
    QCheckBox *bit2 = nullptr;
    QCheckBox *errorLoad = nullptr;
    QCheckBox *errorUI_imbalance = nullptr;
    QCheckBox *errorEvenDistribution = nullptr;
    // The phase sequence has its own slider, so that a parameter write sends what the tab shows.
    Slider *PhasesSequence_writeValue = nullptr;
    Controls::SubtleTextBox *PhasesSequenceValueBox = nullptr;

    bool _contentLoaded = false;

    Controls::Binder *binder = nullptr;
    QHash<int, QObject *> connected;
    QList<ParameterSliderRow *> sliderRows;
    // Does for the relay-type switch what userSet does for the sliders, and has to be cleared
    // along with it when a new read begins.
    bool releTypeUserSet = false;
    bool left = false;
    QMetaObject::Connection backSubscription;
    // Handles to subscriptions on the current view model. Dropping a handle does not disconnect
    // it, so each must be disconnected explicitly before the list is cleared, and a new view model
    // needs a new set.
    QList<QMetaObject::Connection> viewModelSubscriptions;
};

} // namespace Quenvale
