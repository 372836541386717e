// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// At most one restart or shut-down a minute: a flood of REINICIAR (a hostile or broken server) starts the
// configured program once, not once per word.

#include <cstdint>

class PowerCommandGate
{
public:
    // After a restart or shut-down was started, others are ignored for this long: the first one
    // is either taking the station down or failed where a second would fail too.
    static constexpr std::int64_t kQuietMs = 60000;

    enum class Verdict {
        Run, // start it
        IgnoredFirst, // ignore it, and say so in the log: the first one ignored in this quiet time
        Ignored, // ignore it without a line; counted
    };

    // A restart or shut-down asked at nowMs (any clock that only goes forward, in ms).
    Verdict admit(std::int64_t nowMs);
    // The one started could not be: nothing is under way, the next one runs.
    void forget() { m_started = false; }
    // Ignored since the last Run, the one that was logged included.
    std::int64_t ignoredCount() const { return m_ignored; }
    // Of the time of the quiet that nowMs is in: ms left, 0 when none.
    std::int64_t quietLeftMs(std::int64_t nowMs) const;

private:
    bool m_started = false;
    std::int64_t m_startedAt = 0;
    std::int64_t m_ignored = 0;
};
