#pragma once

#include <QCheckBox>

namespace Quenvale {

// An on/off switch that names its state: OffContent while off, OnContent while on.
class ToggleSwitch : public QCheckBox
{
    Q_OBJECT
    Q_PROPERTY(QString OnContent READ OnContent WRITE SetOnContent)
    Q_PROPERTY(QString OffContent READ OffContent WRITE SetOffContent)
    Q_PROPERTY(bool IsOn READ IsOn WRITE SetIsOn NOTIFY Toggled USER true)
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    bool IsOn() const { return isChecked(); }
    void SetIsOn(bool on) { setChecked(on); }
    QString OnContent() const { return m_on; }
    QString OffContent() const { return m_off; }
    void SetOnContent(const QString &text);
    void SetOffContent(const QString &text);

Q_SIGNALS:
    // After every change of IsOn, by the user or by code.
    void Toggled(QObject *sender);
    void UserToggled(bool on);

private:
    void updateText();
    QString m_on;
    QString m_off;
};

} // namespace Quenvale
