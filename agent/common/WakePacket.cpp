// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/common/WakePacket.h"

#include <algorithm>

std::string WakePacket::build(const std::string& mac, const std::string& password)
{
    std::string packet(kSize, '\0');
    if (mac.size() != 6)
        return {};
    std::copy(mac.begin(), mac.end(), packet.begin());
    // Bytes 6 and 7 read as a big-endian number give the datagram's length.
    packet[6] = char(0x00);
    packet[7] = char(0x74);
    for (int i = 8; i < 14; ++i)
        packet[i] = char(0xFF);
    for (int copy = 0; copy < 16; ++copy)
        std::copy(mac.begin(), mac.end(), packet.begin() + 14 + 6 * copy);
    const std::size_t passwordBytes = std::min<std::size_t>(password.size(), kPasswordSize);
    std::copy(password.begin(), password.begin() + passwordBytes, packet.begin() + (kSize - kPasswordSize));
    return packet;
}
