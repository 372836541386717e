// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The 116-byte Wake-on-LAN datagram: a pure function of the MAC bytes and the password.

#include "core/MacAddress.h"

#include <QByteArray>

class MagicPacket
{
public:
    static constexpr int kSize = 116;
    static constexpr int kPasswordSize = 6;

    // MAC at 0-5, 0x00 0x74 at 6-7, six 0xFF at 8-13, sixteen copies of the MAC at
    // 14-109, the password at 110-115 (a shorter password is padded with zero bytes).
    static QByteArray build(const MacBytes& mac, const QByteArray& password);
};
