// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A wake clock the test moves: nothing happens until advance(), which runs every call that came due, in
// time order, with the clock standing at each one's moment.

#include "service/WakeClock.h"

#include <QList>
#include <QPointer>

class ManualWakeClock : public WakeClock
{
public:
    qint64 nowMs() const override { return m_now; }
    void callAt(qint64 atMs, QObject* context, std::function<void()> callback) override;

    // Moves the clock ms forward, calling what came due on the way.
    void advance(qint64 ms);
    // Calls still to come.
    int pending() const { return int(m_calls.size()); }

private:
    struct Call
    {
        qint64 atMs = 0;
        quint64 order = 0;
        QPointer<QObject> context;
        std::function<void()> callback;
    };

    qint64 m_now = 1000;
    quint64 m_next = 0;
    QList<Call> m_calls;
};
