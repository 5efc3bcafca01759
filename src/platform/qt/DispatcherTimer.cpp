/*
 * Forwards each timeout of a repeating QTimer as Tick; coarse timing allows about five percent
 * drift.
 */
#include "DispatcherTimer.h"

namespace Quenvale::Platform {

DispatcherTimer::DispatcherTimer(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(false);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &DispatcherTimer::Tick);
}

} // namespace Quenvale::Platform
