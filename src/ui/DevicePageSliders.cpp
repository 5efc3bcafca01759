// The device page's parameter tabs: one row object per slider, the relay-type switch, and the
// handlers through which they fill the view model's write buffers.

#include "DevicePage.h"

#include "ParameterSliderRow.h"
#include "ToggleSwitch.h"

#include "sensor_link/ProtoTypeDevice.h"
#include "view_model/DisplayText.h"
#include "view_model/SensorsViewModel.h"

namespace Quenvale {

using Code::SensorsViewModel;

namespace {
constexpr int byteMax = 0xFF;
constexpr int wordMax = 0xFFFF;
} // namespace

void DevicePage::linkSliders()
{
    using P = DevicePage;
    using Live = Code::ProtoTypeDevice;
    using VM = SensorsViewModel;
    struct Row
    {
        Slider *DevicePage::*slider;
        Controls::SubtleTextBox *DevicePage::*box;
        ParameterSliderRow::Field field;
    };
    // clang-format off
    static const Row rows[] = {
        {&P::RMS_writeValue, &P::ValueBox, {"ParamRMS", &Live::ParamRMS, &VM::SetParamRMS_write, 0, wordMax, false}},
        {&P::ThresholdLow_writeValue, &P::ThresholdLowValueBox, {"ParamThresholdLow", &Live::ParamThresholdLow, &VM::SetThresholdLow_write, 0, wordMax, false}},
        {&P::ThresholdHigh_writeValue, &P::ThresholdHighValueBox, {"ParamThresholdHigh", &Live::ParamThresholdHigh, &VM::SetThresholdHigh_write, 0, wordMax, false}},
        {&P::Hysteresis_writeValue, &P::HysteresisValueBox, {"ParamHysteresis", &Live::ParamHysteresis, &VM::SetHysteresis_write, 0, wordMax, false}},
        {&P::PhasesSequence_writeValue, &P::PhasesSequenceValueBox, {"ParamPhasesSequence", &Live::ParamPhasesSequence, &VM::SetPhasesSequence_write, 0, wordMax, false}},
        {&P::PhasesImbalance_writeValue, &P::PhasesImbalanceValueBox, {"ParamPhasesImbalance", &Live::ParamPhasesImbalance, &VM::SetPhasesImbalance_write, 0, wordMax, false}},
        {&P::Deviation_writeValue, &P::DeviationValueBox, {"ParamDeviation", &Live::ParamDeviation, &VM::SetDeviation_write, 0, byteMax, false}},
        {&P::Iprimary_writeValue, &P::IprimaryValueBox, {"ParamIprimary", &Live::ParamIprimary, &VM::SetIprimary_write, 0, 0x0FFF, false}},
        {&P::Isecondary_writeValue, &P::IsecondaryValueBox, {"ParamIsecondary", &Live::ParamIsecondary, &VM::SetIsecondary_write, 0, 0x0F, false}},
        {&P::LoadCoeff_writeValue, &P::LoadCoeffValueBox, {"ParamLoadCoeff", &Live::ParamLoadCoeff, &VM::SetLoadCoeff_write, 0, wordMax, false}},
        {&P::UI_imbalance_writeValue, &P::UI_imbalanceValueBox, {"ParamUI_imbalance", &Live::ParamUI_imbalance, &VM::SetUI_imbalance_write, 0, wordMax, false}},
        {&P::EvenDistributionCoeff_writeValue, &P::EvenDistributionCoeffValueBox, {"ParamEvenDistributionCoeff", &Live::ParamEvenDistributionCoeff, &VM::SetEvenDistributionCoeff_write, 0, wordMax, false}},
        {&P::TThresholdLow_writeValue, &P::TThresholdLowValueBox, {"ParamTThresholdLow", &Live::ParamTThresholdLow, &VM::SetTThresholdLow_write, 0, wordMax, true}},
        {&P::TThresholdHigh_writeValue, &P::TThresholdHighValueBox, {"ParamTThresholdHigh", &Live::ParamTThresholdHigh, &VM::SetTThresholdHigh_write, 0, wordMax, true}},
        {&P::TPhasesSequence_writeValue, &P::TPhasesSequenceValueBox, {"ParamTPhasesSequence", &Live::ParamTPhasesSequence, &VM::SetTPhasesSequence_write, 0, wordMax, true}},
        {&P::TPhasesImbalance_writeValue, &P::TPhasesImbalanceValueBox, {"ParamTPhasesImbalance", &Live::ParamTPhasesImbalance, &VM::SetTPhasesImbalance_write, 0, wordMax, true}},
        {&P::TNoPhase_writeValue, &P::TNoPhaseValueBox, {"ParamTNoPhase", &Live::ParamTNoPhase, &VM::SetTNoPhase_write, 0, wordMax, true}},
        {&P::TDeviation_writeValue, &P::TDeviationValueBox, {"ParamTDeviation", &Live::ParamTDeviation, &VM::SetTDeviation_write, 0, wordMax, true}},
        {&P::TArchive_writeValue, &P::TArchiveValueBox, {"ParamTArchive", &Live::ParamTArchive, &VM::SetTArchive_write, 0, wordMax, true}},
        {&P::TLoadCoeff_writeValue, &P::TLoadCoeffValueBox, {"ParamTLoadCoeff", &Live::ParamTLoadCoeff, &VM::SetTLoadCoeff_write, 0, wordMax, true}},
        {&P::TUI_imbalance_writeValue, &P::TUI_imbalanceValueBox, {"ParamTUI_imbalance", &Live::ParamTUI_imbalance, &VM::SetTUI_imbalance_write, 0, wordMax, true}},
        {&P::TEvenDistributionCoeff_writeValue, &P::TEvenDistributionCoeffValueBox, {"ParamTEvenDistributionCoeff", &Live::ParamTEvenDistributionCoeff, &VM::SetTEvenDistributionCoeff_write, 0, wordMax, true}},
    };
    // clang-format on
    for (const Row &row : rows)
        if (Slider *slider = this->*row.slider)
            sliderRows.append(new ParameterSliderRow(slider, this->*row.box, row.field, this));
    if (ReleTypeSwitch) {
        // Named as the relay-type parameter beside it is shown.
        ReleTypeSwitch->SetOffContent(Code::DisplayText::ReleDirect);
        ReleTypeSwitch->SetOnContent(Code::DisplayText::ReleReverse);
        connect(ReleTypeSwitch, &ToggleSwitch::UserToggled, this, [this] { releTypeUserSet = true; });
    }
}

ParameterSliderRow *DevicePage::rowOf(const Slider *slider) const
{
    for (ParameterSliderRow *row : sliderRows)
        if (row->slider() == slider)
            return row;
    return nullptr;
}

void DevicePage::storeLoaded(Slider *slider)
{
    if (const ParameterSliderRow *row = rowOf(slider))
        row->StoreLoaded(viewModel);
}

void DevicePage::storeChanged(Slider *slider, double value, bool wakeBox)
{
    if (const ParameterSliderRow *row = rowOf(slider))
        row->StoreChanged(viewModel, value, wakeBox);
}

void DevicePage::moveSlidersToRelay(const QString &property)
{
    const Code::ProtoTypeDevice *live = viewModel->LiveChannel();
    if (property == QLatin1String("ParamReleType")) {
        // No live-data channel yet: the switch stays where it is.
        if (!releTypeUserSet && ReleTypeSwitch && live)
            ReleTypeSwitch->SetIsOn(live->ParamReleType() != 0);
        return;
    }
    for (const ParameterSliderRow *row : std::as_const(sliderRows))
        if (property == QLatin1String(row->field().relayProperty)) {
            row->FollowRelay(live);
            return;
        }
}

void DevicePage::followRelayAgain(bool timeParameters)
{
    for (ParameterSliderRow *row : std::as_const(sliderRows))
        if (row->field().timeParameter == timeParameters)
            row->FollowAgain();
    if (!timeParameters)
        releTypeUserSet = false;
}

void DevicePage::RMS_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(RMS_writeValue); }
void DevicePage::ValueSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(RMS_writeValue, e.NewValue); }
void DevicePage::ThresholdLow_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(ThresholdLow_writeValue); }
void DevicePage::ThresholdLowSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(ThresholdLow_writeValue, e.NewValue); }
void DevicePage::ThresholdHigh_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(ThresholdHigh_writeValue); }
void DevicePage::ThresholdHighSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(ThresholdHigh_writeValue, e.NewValue); }
void DevicePage::Hysteresis_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(Hysteresis_writeValue); }
void DevicePage::HysteresisSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(Hysteresis_writeValue, e.NewValue); }
void DevicePage::PhasesSequence_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(PhasesSequence_writeValue); }
void DevicePage::PhasesSequenceSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(PhasesSequence_writeValue, e.NewValue); }
void DevicePage::PhasesImbalance_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(PhasesImbalance_writeValue); }
void DevicePage::PhasesImbalanceSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(PhasesImbalance_writeValue, e.NewValue); }
void DevicePage::Deviation_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(Deviation_writeValue); }
void DevicePage::DeviationSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(Deviation_writeValue, e.NewValue); }
void DevicePage::Iprimary_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(Iprimary_writeValue); }
void DevicePage::IprimarySlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(Iprimary_writeValue, e.NewValue); }
void DevicePage::Isecondary_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(Isecondary_writeValue); }
void DevicePage::IsecondarySlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(Isecondary_writeValue, e.NewValue); }
void DevicePage::LoadCoeff_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(LoadCoeff_writeValue); }
void DevicePage::LoadCoeffSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(LoadCoeff_writeValue, e.NewValue); }
void DevicePage::UI_imbalance_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(UI_imbalance_writeValue); }
void DevicePage::UI_imbalanceSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(UI_imbalance_writeValue, e.NewValue); }
void DevicePage::EvenDistributionCoeff_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(EvenDistributionCoeff_writeValue); }
void DevicePage::EvenDistributionCoeffSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(EvenDistributionCoeff_writeValue, e.NewValue); }
void DevicePage::TThresholdLow_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(TThresholdLow_writeValue); }
void DevicePage::TThresholdLowSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(TThresholdLow_writeValue, e.NewValue); }
void DevicePage::TThresholdHigh_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(TThresholdHigh_writeValue); }
void DevicePage::TThresholdHighSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(TThresholdHigh_writeValue, e.NewValue); }
void DevicePage::TPhasesSequence_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(TPhasesSequence_writeValue); }
void DevicePage::TPhasesSequenceSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(TPhasesSequence_writeValue, e.NewValue); }
void DevicePage::TPhasesImbalance_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(TPhasesImbalance_writeValue); }
void DevicePage::TPhasesImbalanceSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(TPhasesImbalance_writeValue, e.NewValue); }
void DevicePage::TNoPhase_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(TNoPhase_writeValue); }
void DevicePage::TNoPhaseSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(TNoPhase_writeValue, e.NewValue); }
void DevicePage::TDeviation_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(TDeviation_writeValue); }
void DevicePage::TDeviationSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(TDeviation_writeValue, e.NewValue); }
void DevicePage::TArchive_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(TArchive_writeValue); }
void DevicePage::TArchiveSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(TArchive_writeValue, e.NewValue); }
void DevicePage::TLoadCoeff_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(TLoadCoeff_writeValue); }
void DevicePage::TLoadCoeffSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(TLoadCoeff_writeValue, e.NewValue); }
// These two copy their slider's value on load like the rest, so a write sends what the tab shows.
void DevicePage::TUI_imbalance_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(TUI_imbalance_writeValue); }
void DevicePage::TUI_imbalanceSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(TUI_imbalance_writeValue, e.NewValue, false); }
void DevicePage::TEvenDistributionCoeff_writeValue_Loaded(QObject *, const RoutedEventArgs &) { storeLoaded(TEvenDistributionCoeff_writeValue); }
void DevicePage::TEvenDistributionCoeffSlider_ValueChanged(QObject *, const RangeBaseValueChangedEventArgs &e) { storeChanged(TEvenDistributionCoeff_writeValue, e.NewValue, false); }

void DevicePage::ReleTypeSwitch_Toggled(QObject *, const RoutedEventArgs &)
{
    if (!viewModel || !ReleTypeSwitch)
        return;
    viewModel->SetReleType_write(ReleTypeSwitch->IsOn());
}

} // namespace Quenvale
