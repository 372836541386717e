// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The time and the timer power plans run by: the system's local time and Qt's timers in the console, a
// clock the test moves in tests, so that no test waits for a real minute.

#include <QDateTime>
#include <QObject>
#include <functional>

class PlanClock
{
public:
    virtual ~PlanClock() = default;
    // The local time now.
    virtual QDateTime now() const = 0;
    // Calls fn once, ms from now, from the event loop; never when context has gone meanwhile.
    virtual void after(qint64 ms, QObject* context, std::function<void()> fn) = 0;

    // The system's clock and Qt's timers.
    static PlanClock& system();
};
