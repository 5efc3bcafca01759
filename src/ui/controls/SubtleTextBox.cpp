#include "SubtleTextBox.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QShowEvent>
#include <QVariantAnimation>

namespace Quenvale::Controls {

SubtleTextBox::SubtleTextBox(QWidget *parent) : QLineEdit(parent)
{
    m_borderColor = palette().color(QPalette::Mid);
    m_backgroundColor = palette().color(QPalette::Base);
    // The border and background are painted here, so that they can fade without the text. The
    // line edit's own panel must stay clear whatever style sheet the application sets: a style
    // sheet replaces a widget's palette when it polishes it, so a transparent palette alone
    // would be painted over in opaque white. The box's own sheet takes precedence over any
    // inherited one.
    setFrame(false);
    setTextMargins(3, 2, 3, 2);
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));

    m_timer.setObjectName(QStringLiteral("suggestTimer"));
    m_timer.SetInterval(std::chrono::milliseconds(TimerInterval));
    m_timer.Stop();
    connect(&m_timer, &Platform::DispatcherTimer::Tick, this, &SubtleTextBox::Timer_Tick);

    m_fade = new QVariantAnimation(this);
    m_fade->setObjectName(QStringLiteral("fade"));
    m_fade->setDuration(Duration);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { SetOpacities(v.toDouble()); });
}

SubtleTextBox::~SubtleTextBox() = default;

void SubtleTextBox::SetBorderColor(const QColor &color)
{
    m_borderColor = color;
    update();
}

void SubtleTextBox::SetBackgroundColor(const QColor &color)
{
    m_backgroundColor = color;
    update();
}

bool SubtleTextBox::IsFading() const
{
    return m_fade->state() == QAbstractAnimation::Running;
}

void SubtleTextBox::SuggestInput()
{
    ApplyTextBoxStyle();
    m_timer.Start();
}

void SubtleTextBox::ApplyTextBoxStyle()
{
    if (!m_isInTextBlockMode)
        return;
    m_isInTextBlockMode = false;
    Animate(m_lowOpacity, HighOpacity);
}

void SubtleTextBox::ApplyTextBlockStyle()
{
    if (m_isInTextBlockMode)
        return;
    m_isInTextBlockMode = true;
    Animate(HighOpacity, m_lowOpacity);
}

void SubtleTextBox::Timer_Tick()
{
    m_timer.Stop();
    ApplyTextBlockStyle();
}

void SubtleTextBox::SubtleTextBox_Loaded()
{
    // Fresh border and background at full opacity; a fade still running belonged to the old ones.
    m_fade->stop();
    SetOpacities(HighOpacity);
    ApplyTextBlockStyle();
}

void SubtleTextBox::Animate(double from, double to)
{
    m_fade->stop();
    m_fade->setStartValue(from);
    m_fade->setEndValue(to);
    SetOpacities(from);
    Q_EMIT FadeStarted(from, to);
    m_fade->start();
}

void SubtleTextBox::SetOpacities(double opacity)
{
    m_borderOpacity = opacity;
    m_backgroundOpacity = opacity;
    update();
}

void SubtleTextBox::focusInEvent(QFocusEvent *event)
{
    // The window coming back to the front returns the focus the box never lost for the user.
    const bool returning = m_focusKeptWhileInactive && event->reason() == Qt::ActiveWindowFocusReason;
    m_focusKeptWhileInactive = false;
    if (!returning) {
        m_timer.Stop();
        ApplyTextBoxStyle();
    }
    QLineEdit::focusInEvent(event);
}

void SubtleTextBox::focusOutEvent(QFocusEvent *event)
{
    // Another window in front takes the keyboard, not the focus within this one: the look stays.
    if (event->reason() == Qt::ActiveWindowFocusReason)
        m_focusKeptWhileInactive = true;
    else
        ApplyTextBlockStyle();
    QLineEdit::focusOutEvent(event);
}

void SubtleTextBox::showEvent(QShowEvent *event)
{
    QLineEdit::showEvent(event);
    if (!m_loaded) {
        m_loaded = true;
        SubtleTextBox_Loaded();
    }
}

void SubtleTextBox::changeEvent(QEvent *event)
{
    // Put into another place of the window: loaded afresh when next shown.
    if (event->type() == QEvent::ParentChange)
        m_loaded = false;
    QLineEdit::changeEvent(event);
}

void SubtleTextBox::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(this);
        QColor background = m_backgroundColor;
        background.setAlphaF(float(background.alphaF() * qBound(0.0, m_backgroundOpacity, 1.0)));
        painter.fillRect(rect(), background);
        QColor border = m_borderColor;
        border.setAlphaF(float(border.alphaF() * qBound(0.0, m_borderOpacity, 1.0)));
        painter.setPen(QPen(border, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    QLineEdit::paintEvent(event);
}

} // namespace Quenvale::Controls
