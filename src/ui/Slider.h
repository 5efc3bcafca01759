#pragma once

// A horizontal slider whose value is a double between Minimum and Maximum in steps of
// StepFrequency. Setting Value from code keeps it exactly (a typed 12.9 stays 12.9); dragging or
// keys move it in whole steps. ValueChanged follows every change, UserChanged only the user's.

#include <QPointer>
#include <QSlider>
#include <QValidator>

#include <optional>

namespace Quenvale {

struct RangeBaseValueChangedEventArgs
{
    double OldValue = 0.0;
    double NewValue = 0.0;
};

class Slider : public QSlider
{
    Q_OBJECT
    Q_PROPERTY(double Minimum READ Minimum WRITE SetMinimum)
    Q_PROPERTY(double Maximum READ Maximum WRITE SetMaximum)
    Q_PROPERTY(double StepFrequency READ StepFrequency WRITE SetStepFrequency)
    Q_PROPERTY(double Value READ Value WRITE SetValue NOTIFY ValueChanged USER true)
public:
    explicit Slider(QWidget *parent = nullptr);

    double Minimum() const { return m_minimum; }
    double Maximum() const { return m_maximum; }
    double StepFrequency() const { return m_step; }
    double Value() const { return m_value; }

    void SetMinimum(double minimum);
    void SetMaximum(double maximum);
    void SetStepFrequency(double step);
    // Kept within Minimum and Maximum.
    void SetValue(double value);
    // Makes the range reach the value first, then sets it.
    void SetValueWidening(double value);

Q_SIGNALS:
    void ValueChanged(QObject *sender, const Quenvale::RangeBaseValueChangedEventArgs &e);
    void UserChanged(double value);

private:
    void syncPosition();
    void applyValue(double value, bool byUser);

    double m_minimum = 0.0;
    double m_maximum = 100.0;
    double m_step = 1.0;
    double m_value = 0.0;
    bool m_syncing = false;
};

// What a slider's value box takes: whole numbers within the slider's range as it stands (a
// relay's value may have widened it), in ASCII or regional digits, with an ASCII or the regional
// minus sign. Nothing can be typed past the range; an unfinished text is brought into it, and an
// empty one back to the slider's own number.
class SliderValueValidator : public QValidator
{
    Q_OBJECT
public:
    explicit SliderValueValidator(Slider *slider, QObject *parent = nullptr);

    State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;

    // The whole number that a typed text means; none when it means none.
    static std::optional<qlonglong> Parse(const QString &text);
    // A slider's value as its box shows it: the whole number that a write sends (the fraction
    // dropped toward zero), in ASCII digits like the relay's values beside it.
    static QString Text(double value);

private:
    double lowest() const;
    double highest() const;

    QPointer<Slider> m_slider;
};

} // namespace Quenvale
