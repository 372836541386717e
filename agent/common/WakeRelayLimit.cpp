// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/common/WakeRelayLimit.h"

bool WakeRelayLimit::admit(const std::string& mac, std::int64_t nowMs)
{
    while (!m_recent.empty() && nowMs - m_recent.front() >= 1000)
        m_recent.pop_front();
    const auto last = m_lastByMac.find(mac);
    const bool macWaiting = last != m_lastByMac.end() && nowMs - last->second < kPerMacIntervalMs;
    if (macWaiting || static_cast<int>(m_recent.size()) >= kOverallPerSecond) {
        ++m_refused;
        ++m_refusedTotal;
        return false;
    }
    if (m_lastByMac.size() >= kMaxRemembered)
        forgetBefore(nowMs - kPerMacIntervalMs);
    m_lastByMac[mac] = nowMs;
    m_recent.push_back(nowMs);
    return true;
}

void WakeRelayLimit::forgetBefore(std::int64_t limitMs)
{
    for (auto it = m_lastByMac.begin(); it != m_lastByMac.end();) {
        if (it->second <= limitMs)
            it = m_lastByMac.erase(it);
        else
            ++it;
    }
}

std::int64_t WakeRelayLimit::takeRefused()
{
    const std::int64_t refused = m_refused;
    m_refused = 0;
    return refused;
}
