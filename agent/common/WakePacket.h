// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The magic packet the agents relay on LIGAR, byte for byte the console's own (net/MagicPacket).

#include <string>

class WakePacket
{
public:
    static constexpr int kSize = 116;
    static constexpr int kPasswordSize = 6;
    // mac: six bytes. The password field is fixed: a shorter password leaves zero bytes.
    static std::string build(const std::string& mac, const std::string& password);
};
