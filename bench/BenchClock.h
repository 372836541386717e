// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one clock of a benchmark run: CLOCK_MONOTONIC, which the agents' process reads too, so their time
// stamps compare.

#include <cstdint>
#include <ctime>

class BenchClock
{
public:
    static std::int64_t nowNs()
    {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }
    static double msBetween(std::int64_t fromNs, std::int64_t toNs) { return double(toNs - fromNs) / 1e6; }
};
