// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A plan clock the test moves: the local time stands still until advance(), which runs every call that
// came due on the way, in time order, with the clock standing at each one's moment. It is the wake's clock
// too (ConsoleOptions::wakeClock), so a plan's waves and the wait for its stations to come up run on one
// time.

#include "service/PlanClock.h"
#include "service/WakeClock.h"

#include <QList>
#include <QPointer>

class ManualPlanClock : public PlanClock, public WakeClock
{
public:
    explicit ManualPlanClock(const QDateTime& start)
        : m_now(start)
    {
    }

    QDateTime now() const override { return m_now; }
    void after(qint64 ms, QObject* context, std::function<void()> fn) override;
    qint64 nowMs() const override { return m_now.toMSecsSinceEpoch(); }
    void callAt(qint64 atMs, QObject* context, std::function<void()> callback) override
    {
        after(atMs - nowMs(), context, std::move(callback));
    }

    // Moves the clock ms forward, calling what came due on the way.
    void advance(qint64 ms);
    // Moves it forward to a moment (never back).
    void advanceTo(const QDateTime& when);
    // Calls still to come.
    int pending() const { return int(m_calls.size()); }

private:
    struct Call
    {
        QDateTime at;
        quint64 order = 0;
        QPointer<QObject> context;
        std::function<void()> fn;
    };

    QDateTime m_now;
    quint64 m_next = 0;
    QList<Call> m_calls;
};
