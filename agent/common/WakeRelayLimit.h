// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How many magic packets the agent relays for the server: a few a second per station and in all, so a
// flood of LIGAR cannot turn the agent into a broadcast storm on its LAN.

#include <cstdint>
#include <deque>
#include <map>
#include <string>

class WakeRelayLimit
{
public:
    static constexpr std::int64_t kPerMacIntervalMs = 1000; // one wake a second for one MAC
    static constexpr int kOverallPerSecond = 20;
    // Stations remembered at once; older ones are forgotten first (a second after their
    // wake they no longer matter).
    static constexpr std::size_t kMaxRemembered = 4096;

    // A wake of mac (six bytes) asked at nowMs (a clock that only goes forward). Whether to
    // send it; those refused are counted.
    bool admit(const std::string& mac, std::int64_t nowMs);
    // Refused since the last call (for the one line that tells them), and starts counting anew.
    std::int64_t takeRefused();
    std::int64_t refusedTotal() const { return m_refusedTotal; }

private:
    void forgetBefore(std::int64_t limitMs);

    std::map<std::string, std::int64_t> m_lastByMac;
    std::deque<std::int64_t> m_recent; // times of the wakes sent in the last second
    std::int64_t m_refused = 0;
    std::int64_t m_refusedTotal = 0;
};
