// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console's own wake clock: the system's monotonic time and Qt's timers.

#include "service/WakeClock.h"

#include <QElapsedTimer>

class SystemWakeClock : public WakeClock
{
public:
    SystemWakeClock();
    qint64 nowMs() const override;
    void callAt(qint64 atMs, QObject* context, std::function<void()> callback) override;

private:
    QElapsedTimer m_clock;
};
