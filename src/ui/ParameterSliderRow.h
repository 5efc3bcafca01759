#pragma once

// One slider row of the parameter tabs: the slider, its value box, the write buffer it fills and
// the range of the message field its value travels in. The box shows the number that a write
// sends and takes a typed one; the slider follows the relay's raw value until the user sets one.

#include <QObject>
#include <QPointer>

namespace Quenvale {
class Slider;
namespace Code {
class ProtoTypeDevice;
class SensorsViewModel;
} // namespace Code
namespace Controls {
class SubtleTextBox;
}

class ParameterSliderRow : public QObject
{
public:
    using Setter = void (Code::SensorsViewModel::*)(qint32);
    using RelayValue = quint16 (Code::ProtoTypeDevice::*)() const;

    struct Field
    {
        // The announcement after which the relay's value is read, and that value on the
        // live-data channel.
        const char *relayProperty;
        RelayValue relayValue;
        Setter setter;
        // The message field's range: a typed value never goes past it.
        int fieldMinimum;
        int fieldMaximum;
        bool timeParameter;
    };

    // Links the box to the slider; `box` may be none.
    ParameterSliderRow(Slider *slider, Controls::SubtleTextBox *box, const Field &field, QObject *parent);

    Slider *slider() const { return m_slider; }
    const Field &field() const { return m_field; }

    // The slider's value as its buffer takes it: the whole-number part, toward zero.
    static qint32 WholeNumber(double value);
    // The slider has been loaded: its value goes into the buffer.
    void StoreLoaded(Code::SensorsViewModel *viewModel) const;
    // The slider's value changed: the box wakes (when asked to, even without a view model), then
    // the new value goes into the buffer.
    void StoreChanged(Code::SensorsViewModel *viewModel, double value, bool wakeBox) const;
    // Moves the slider to the relay's value, unless there is no live-data channel yet or the user
    // has set a value since the last read.
    void FollowRelay(const Code::ProtoTypeDevice *live) const;
    // A read asks the relay again: its answer moves the slider once more.
    void FollowAgain() { m_userSet = false; }

private:
    void takeTyped();

    QPointer<Slider> m_slider;
    QPointer<Controls::SubtleTextBox> m_box;
    Field m_field;
    bool m_userSet = false;
};

} // namespace Quenvale
