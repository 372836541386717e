// SPDX-License-Identifier: GPL-3.0-or-later
#include "ManualWakeClock.h"

#include <algorithm>

void ManualWakeClock::callAt(qint64 atMs, QObject* context, std::function<void()> callback)
{
    m_calls.append({ atMs, m_next++, context, std::move(callback) });
}

void ManualWakeClock::advance(qint64 ms)
{
    const qint64 until = m_now + ms;
    for (;;) {
        // The earliest due call, the first given among equals; calls may add calls.
        auto due = std::min_element(m_calls.begin(), m_calls.end(), [](const Call& a, const Call& b) {
            return a.atMs != b.atMs ? a.atMs < b.atMs : a.order < b.order;
        });
        if (due == m_calls.end() || due->atMs > until)
            break;
        const Call call = *due;
        m_calls.erase(due);
        m_now = qMax(m_now, call.atMs);
        if (call.context)
            call.callback();
    }
    m_now = until;
}
