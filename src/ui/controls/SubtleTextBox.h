#pragma once

// A text box that looks like plain text while nobody works with it: its border and background
// fade to LowOpacity and come back to full opacity while it has the focus, or for two seconds
// after SuggestInput. The text itself always stays fully visible.

#include <QColor>
#include <QLineEdit>

#include "platform/qt/DispatcherTimer.h"

class QVariantAnimation;

namespace Quenvale::Controls {

class SubtleTextBox : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(double LowOpacity READ LowOpacity WRITE SetLowOpacity)
    Q_PROPERTY(QColor BorderColor READ BorderColor WRITE SetBorderColor)
    Q_PROPERTY(QColor BackgroundColor READ BackgroundColor WRITE SetBackgroundColor)
public:
    static constexpr double HighOpacity = 1.0;
    static constexpr int Duration = 500;          // one fade, in milliseconds
    static constexpr int TimerInterval = 2000;    // how long SuggestInput keeps the full look

    explicit SubtleTextBox(QWidget *parent = nullptr);
    ~SubtleTextBox() override;

    // The full look now, and the faded look again two seconds after the last call.
    void SuggestInput();
    // Leave the faded look (fade in) when in it; otherwise nothing.
    void ApplyTextBoxStyle();
    // Enter the faded look (fade out) when in the full look; otherwise nothing.
    void ApplyTextBlockStyle();

    // The opacity of the faded look; the next fade uses a new value.
    double LowOpacity() const { return m_lowOpacity; }
    void SetLowOpacity(double opacity) { m_lowOpacity = opacity; }

    // Colours of the border and background at full opacity.
    QColor BorderColor() const { return m_borderColor; }
    void SetBorderColor(const QColor &color);
    QColor BackgroundColor() const { return m_backgroundColor; }
    void SetBackgroundColor(const QColor &color);

    // The current opacities of the border and background (animated by the fades).
    double BorderOpacity() const { return m_borderOpacity; }
    double BackgroundOpacity() const { return m_backgroundOpacity; }

    bool IsInTextBlockMode() const { return m_isInTextBlockMode; }
    bool IsTimerActive() const { return m_timer.IsEnabled(); }
    bool IsFading() const;

Q_SIGNALS:
    // Each fade as it begins.
    void FadeStarted(double from, double to);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void SubtleTextBox_Loaded();
    void Timer_Tick();
    void Animate(double from, double to);
    void SetOpacities(double opacity);

    bool m_isInTextBlockMode = false;
    bool m_loaded = false;   // false until shown, and again after moving to another parent
    bool m_focusKeptWhileInactive = false;   // had the focus when its window went to the back
    Platform::DispatcherTimer m_timer{this};   // a child, so that it can be found by its name
    QVariantAnimation *m_fade = nullptr;
    double m_lowOpacity = 0.0;
    QColor m_borderColor;
    QColor m_backgroundColor;
    double m_borderOpacity = HighOpacity;
    double m_backgroundOpacity = HighOpacity;
};

} // namespace Quenvale::Controls
