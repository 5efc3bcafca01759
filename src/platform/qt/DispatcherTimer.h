#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace Quenvale::Platform {

// A repeating timer that ticks on the thread that owns it (the event-loop thread).
class DispatcherTimer : public QObject
{
    Q_OBJECT
public:
    explicit DispatcherTimer(QObject *parent = nullptr);

    std::chrono::milliseconds Interval() const { return m_timer.intervalAsDuration(); }
    void SetInterval(std::chrono::milliseconds interval) { m_timer.setInterval(interval); }
    bool IsEnabled() const { return m_timer.isActive(); }
    void Start() { m_timer.start(); }
    void Stop() { m_timer.stop(); }

Q_SIGNALS:
    void Tick();

private:
    QTimer m_timer;
};

} // namespace Quenvale::Platform
