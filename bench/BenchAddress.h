// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The loopback source address of bench agent number i, shared by the console side and the agents' process.

#include <cstdint>
#include <cstdio>
#include <string>

class BenchAddress
{
public:
    // 127.1.0.1, 127.1.0.2 ... 127.1.0.250, 127.1.1.1 ...: all of 127.0.0.0/8 is loopback on
    // Linux, so each agent is a peer of its own without any set-up; .0 and .255 are avoided.
    static constexpr int kPerBlock = 250;
    static constexpr int kMaxAgents = kPerBlock * 256;

    // Host byte order.
    static std::uint32_t ipv4(int index)
    {
        return (127u << 24) | (1u << 16) | (std::uint32_t(index / kPerBlock) << 8)
            | std::uint32_t(1 + index % kPerBlock);
    }

    static std::string text(int index)
    {
        const std::uint32_t a = ipv4(index);
        return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xff) + '.'
            + std::to_string((a >> 8) & 0xff) + '.' + std::to_string(a & 0xff);
    }

    // The agent index of a dotted text made by text(), or -1.
    static int indexOf(const std::string& dotted)
    {
        unsigned a = 0, b = 0, c = 0, d = 0;
        char tail = 0;
        if (std::sscanf(dotted.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4)
            return -1;
        if (a != 127 || b != 1 || c > 255 || d < 1 || d > unsigned(kPerBlock))
            return -1;
        return int(c) * kPerBlock + int(d) - 1;
    }
};
