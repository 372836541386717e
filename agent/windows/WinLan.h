// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The interface that carries the agent's connection, found by its local IPv4 address with
// GetAdaptersAddresses: its MAC for CAPMAC, its broadcast addresses for LIGAR.

#include <cstdint>
#include <string>

class WinLan
{
public:
    struct Interface
    {
        bool found = false;
        std::string name;
        std::string mac; // six bytes, empty when the card has none
        bool loopback = false;
        std::uint32_t address = 0; // host order
        int prefixLength = 0;
    };

    // localAddress in host order.
    static Interface holding(std::uint32_t localAddress);
    // "MAC" and 12 upper-case digits, the zero form when no usable address; *why says why not.
    static std::string macReply(std::uint32_t localAddress, std::string* interfaceName, std::string* why);
    // Sends the magic packet to the limited and the directed broadcast of the interface holding
    // localAddress, from that address. Returns the log line.
    static std::string relayWake(
        std::uint32_t localAddress, const std::string& mac, const std::string& password, unsigned short port);
    static std::string addressText(std::uint32_t address);
};
