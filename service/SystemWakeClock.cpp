// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/SystemWakeClock.h"

#include <QTimer>

SystemWakeClock::SystemWakeClock()
{
    m_clock.start();
}

qint64 SystemWakeClock::nowMs() const
{
    return m_clock.elapsed();
}

void SystemWakeClock::callAt(qint64 atMs, QObject* context, std::function<void()> callback)
{
    const qint64 left = qMax<qint64>(0, atMs - nowMs());
    // A coarse timer is plenty for waits of seconds, and lets the system gather wake-ups.
    QTimer::singleShot(std::chrono::milliseconds(left), Qt::CoarseTimer, context, std::move(callback));
}
