// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ManualPlanClock.h"

void ManualPlanClock::after(qint64 ms, QObject* context, std::function<void()> fn)
{
    m_calls.append({ m_now.addMSecs(qMax<qint64>(0, ms)), m_next++, context, std::move(fn) });
}

void ManualPlanClock::advance(qint64 ms)
{
    advanceTo(m_now.addMSecs(ms));
}

void ManualPlanClock::advanceTo(const QDateTime& when)
{
    for (;;) {
        qsizetype first = -1;
        for (qsizetype i = 0; i < m_calls.size(); ++i) {
            const Call& call = m_calls.at(i);
            if (call.at > when)
                continue;
            if (first < 0 || call.at < m_calls.at(first).at
                || (call.at == m_calls.at(first).at && call.order < m_calls.at(first).order))
                first = i;
        }
        if (first < 0)
            break;
        Call call = m_calls.takeAt(first);
        if (call.at > m_now)
            m_now = call.at;
        if (call.context)
            call.fn();
    }
    if (when > m_now)
        m_now = when;
}
