// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/common/PowerCommandGate.h"

PowerCommandGate::Verdict PowerCommandGate::admit(std::int64_t nowMs)
{
    if (quietLeftMs(nowMs) > 0) {
        ++m_ignored;
        return m_ignored == 1 ? Verdict::IgnoredFirst : Verdict::Ignored;
    }
    m_started = true;
    m_startedAt = nowMs;
    m_ignored = 0;
    return Verdict::Run;
}

std::int64_t PowerCommandGate::quietLeftMs(std::int64_t nowMs) const
{
    if (!m_started || nowMs - m_startedAt >= kQuietMs)
        return 0;
    return kQuietMs - (nowMs - m_startedAt);
}
