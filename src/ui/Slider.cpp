/*
 * Maps a double range onto the whole-number positions of a QSlider. The exact value lives in
 * m_value and the position is derived from it; only a move of the slider itself turns a position
 * back into a value. Changes meet in applyValue, which emits signals only when the value differs.
 */
#include "Slider.h"

#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace Quenvale {

Slider::Slider(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    syncPosition();
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        // Without this guard, the rounded position set by syncPosition would come back as a user
        // change and turn 12.9 into 13.
        if (m_syncing)
            return;
        applyValue(m_minimum + position * m_step, true);
    });
}

void Slider::SetMinimum(double minimum)
{
    m_minimum = minimum;
    if (m_maximum < m_minimum)
        m_maximum = m_minimum;
    syncPosition();
    if (m_value < m_minimum)
        applyValue(m_minimum, false);
}

void Slider::SetMaximum(double maximum)
{
    m_maximum = std::max(maximum, m_minimum);
    syncPosition();
    if (m_value > m_maximum)
        applyValue(m_maximum, false);
}

void Slider::SetStepFrequency(double step)
{
    // A zero or negative step would break the divisions in syncPosition, so it becomes 1.
    m_step = step > 0.0 ? step : 1.0;
    syncPosition();
}

void Slider::SetValue(double value)
{
    if (std::isnan(value))
        return;
    applyValue(std::clamp(value, m_minimum, m_maximum), false);
}

void Slider::SetValueWidening(double value)
{
    if (std::isnan(value))
        return;
    if (value < m_minimum)
        SetMinimum(value);
    if (value > m_maximum)
        SetMaximum(value);
    SetValue(value);
}

void Slider::applyValue(double value, bool byUser)
{
    const double old = m_value;
    if (old == value)
        return;
    m_value = value;
    syncPosition();
    Q_EMIT ValueChanged(this, RangeBaseValueChangedEventArgs{old, value});
    if (byUser)
        Q_EMIT UserChanged(value);
}

void Slider::syncPosition()
{
    m_syncing = true;
    // With range 0 to 1, step 0.25 and value 0.6 there are 4 steps and the position is 2, while
    // m_value stays 0.6.
    const int steps = int(std::llround((m_maximum - m_minimum) / m_step));
    setRange(0, std::max(steps, 0));
    setSingleStep(1);
    setPageStep(std::max(1, steps / 10));
    setValue(int(std::llround((m_value - m_minimum) / m_step)));
    m_syncing = false;
}

} // namespace Quenvale
