/*
 * Keeps a slider, an optional text box and one view-model field in step. Slider moves update the
 * box, finished typing moves the slider, and the Store methods write whole numbers through the
 * field's setter. Once the user has set a value, the relay's own value no longer replaces it.
 */
#include "ParameterSliderRow.h"

#include "Slider.h"

#include "sensor_link/ProtoTypeDevice.h"
#include "ui/controls/SubtleTextBox.h"
#include "view_model/SensorsViewModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace Quenvale {

ParameterSliderRow::ParameterSliderRow(Slider *slider, Controls::SubtleTextBox *box, const Field &field, QObject *parent)
    : QObject(parent), m_slider(slider), m_box(box), m_field(field)
{
    slider->setProperty("fieldMinimum", field.fieldMinimum);
    slider->setProperty("fieldMaximum", field.fieldMaximum);
    connect(slider, &Slider::UserChanged, this, [this] { m_userSet = true; });
    if (!box)
        return;
    box->setValidator(new SliderValueValidator(slider, box));
    box->setText(SliderValueValidator::Text(slider->Value()));
    connect(slider, &Slider::ValueChanged, box, [box](QObject *, const RangeBaseValueChangedEventArgs &e) {
        // Text being typed is not overwritten; takeTyped refreshes it when editing ends.
        if (!box->hasFocus())
            box->setText(SliderValueValidator::Text(e.NewValue));
    });
    connect(box, &QLineEdit::editingFinished, this, &ParameterSliderRow::takeTyped);
}

void ParameterSliderRow::takeTyped()
{
    if (!m_slider || !m_box)
        return;
    // Leaving the box without typing takes nothing.
    if (!m_box->isModified())
        return;
    // A further editingFinished without new typing then returns above.
    m_box->setModified(false);
    if (const std::optional<qlonglong> typed = SliderValueValidator::Parse(m_box->text())) {
        // Within the slider's range (the validator's), and never past its field.
        const double kept = std::clamp(double(*typed), double(m_field.fieldMinimum), double(m_field.fieldMaximum));
        // With a field of 0 to 255, a typed 300 is kept as 255.
        m_userSet = true;
        m_slider->SetValue(kept);
    }
    // Also restores the slider's value when the text could not be parsed.
    m_box->setText(SliderValueValidator::Text(m_slider->Value()));
}

// Cuts towards zero, so 12.9 gives 12 and -12.9 gives -12. NaN gives 0, and 3e9 gives 2147483647:
// the limits are tested first because casting an out-of-range double is undefined.
qint32 ParameterSliderRow::WholeNumber(double value)
{
    const double whole = std::trunc(value);
    if (std::isnan(whole))
        return 0;
    if (whole >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (whole <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    return qint32(whole);
}

void ParameterSliderRow::StoreLoaded(Code::SensorsViewModel *viewModel) const
{
    if (!viewModel || !m_slider)
        return;
    (viewModel->*m_field.setter)(WholeNumber(m_slider->Value()));
}

void ParameterSliderRow::StoreChanged(Code::SensorsViewModel *viewModel, double value, bool wakeBox) const
{
    // The box is woken even when there is no view model to store into.
    if (wakeBox && m_box)
        m_box->SuggestInput();
    if (!viewModel)
        return;
    (viewModel->*m_field.setter)(WholeNumber(value));
}

void ParameterSliderRow::FollowRelay(const Code::ProtoTypeDevice *live) const
{
    if (!live || !m_slider || m_userSet)
        return;
    m_slider->SetValueWidening((live->*m_field.relayValue)());
}

} // namespace Quenvale
