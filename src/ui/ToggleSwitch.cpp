/*
 * Keeps a checkbox's text in line with its state, updating it before Toggled goes out.
 */
#include "ToggleSwitch.h"

namespace Quenvale {

ToggleSwitch::ToggleSwitch(QWidget *parent) : QCheckBox(parent)
{
    connect(this, &QCheckBox::toggled, this, [this] {
        updateText();
        Q_EMIT Toggled(this);
    });
    // Qt emits clicked for user actions but not for setChecked, so SetIsOn does not raise
    // UserToggled.
    connect(this, &QCheckBox::clicked, this, &ToggleSwitch::UserToggled);
}

void ToggleSwitch::SetOnContent(const QString &text)
{
    m_on = text;
    updateText();
}

void ToggleSwitch::SetOffContent(const QString &text)
{
    m_off = text;
    updateText();
}

void ToggleSwitch::updateText()
{
    setText(isChecked() ? m_on : m_off);
}

} // namespace Quenvale
