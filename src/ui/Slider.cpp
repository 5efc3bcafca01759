/*
 * Keeps a slider's exact value as a double and mirrors it onto the integer positions of QSlider,
 * counted in steps from the minimum. Setters and user moves meet in applyValue, which stores the
 * value, moves the handle and then announces the change. While the handle is being synchronised a
 * flag mutes its own signal, so rounding never flows back into the value. The validator reads the
 * slider's live range to judge and repair typed text.
 */
#include "Slider.h"

#include <QLocale>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace Quenvale {

Slider::Slider(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    syncPosition();
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        if (m_syncing)
            return;
        // With minimum 10 and step 5, position 3 gives 25.
        applyValue(m_minimum + position * m_step, true);
    });
}

void Slider::SetMinimum(double minimum)
{
    m_minimum = minimum;
    // Raising the minimum past the maximum drags the maximum along, while SetMaximum stops at the
    // minimum. Set the minimum first: from 0 to 100, SetMaximum(-10) gives 0, and a later
    // SetMinimum(-50) leaves it there.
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
    // The step is a divisor in syncPosition, so zero, negative and NaN steps become 1.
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
    // Stored before the handle moves, because syncPosition computes the position from it, and
    // before the signals, so receivers already read the new value.
    m_value = value;
    syncPosition();
    Q_EMIT ValueChanged(this, RangeBaseValueChangedEventArgs{old, value});
    if (byUser)
        Q_EMIT UserChanged(value);
}

void Slider::syncPosition()
{
    // Both setRange and setValue can emit valueChanged. Unmuted, a value of 12.9 at step 1 would
    // return as 13 and count as the user's.
    m_syncing = true;
    const int steps = int(std::llround((m_maximum - m_minimum) / m_step));
    setRange(0, std::max(steps, 0));
    setSingleStep(1);
    setPageStep(std::max(1, steps / 10));
    setValue(int(std::llround((m_value - m_minimum) / m_step)));
    m_syncing = false;
}

SliderValueValidator::SliderValueValidator(Slider *slider, QObject *parent) : QValidator(parent), m_slider(slider) {}

double SliderValueValidator::lowest() const
{
    return m_slider ? std::ceil(m_slider->Minimum()) : 0.0;
}

double SliderValueValidator::highest() const
{
    return m_slider ? std::floor(m_slider->Maximum()) : 0.0;
}

QValidator::State SliderValueValidator::validate(QString &input, int &) const
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        return Intermediate;
    if (text == QLatin1String("-") || text == QLocale().negativeSign())
        return lowest() < 0 ? Intermediate : Invalid;
    const std::optional<qlonglong> value = Parse(text);
    if (!value)
        return Invalid;
    const double v = double(*value);
    if (v >= lowest() && v <= highest())
        return Acceptable;
    // Another digit takes a number further from zero: past the far end of the range it never
    // comes back; short of the near end it still may.
    if ((v > highest() && v >= 0) || (v < lowest() && v <= 0))
        return Invalid;
    // In a range of -50 to -10, -5 ends here because -50 can still follow; -60 was refused above.
    return Intermediate;
}

void SliderValueValidator::fixup(QString &input) const
{
    if (!m_slider)
        return;
    const std::optional<qlonglong> value = Parse(input);
    // An empty text or a lone minus has no number, so the slider's own value is written.
    input = Text(value ? std::clamp(double(*value), lowest(), highest()) : m_slider->Value());
}

std::optional<qlonglong> SliderValueValidator::Parse(const QString &written)
{
    const QString text = written.trimmed();
    // No group separators: in some regions "1.5" would otherwise read as 15.
    QLocale locale;
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    qlonglong value = locale.toLongLong(text, &ok);
    if (ok)
        return value;
    // Reads the mix that Text writes: ASCII digits behind a regional minus sign.
    QString ascii = text;
    ascii.replace(locale.negativeSign(), QStringLiteral("-"));
    value = ascii.toLongLong(&ok, 10);
    if (ok)
        return value;
    return std::nullopt;
}

QString SliderValueValidator::Text(double value)
{
    const double whole = std::trunc(value);
    if (std::isnan(whole))
        return QStringLiteral("0");
    const double magnitude = std::abs(whole);
    QString text = magnitude < 1e15 ? QString::number(qlonglong(magnitude)) : QString::number(magnitude, 'f', 0);
    // -0.5 truncates to negative zero, which is not below 0, so it shows as "0" without a sign.
    if (whole < 0)
        text.prepend(QLocale().negativeSign());
    return text;
}

} // namespace Quenvale
