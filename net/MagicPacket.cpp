// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/MagicPacket.h"

QByteArray MagicPacket::build(const MacBytes& mac, const QByteArray& password)
{
    QByteArray packet(kSize, '\0');
    char* out = packet.data();

    for (int i = 0; i < 6; ++i)
        out[i] = char(mac[size_t(i)]);
    // Bytes 6 and 7 read as a big-endian number give the datagram's length.
    out[6] = char(0x00);
    out[7] = char(0x74);
    for (int i = 8; i < 14; ++i)
        out[i] = char(0xFF);
    for (int copy = 0; copy < 16; ++copy) {
        for (int i = 0; i < 6; ++i)
            out[14 + 6 * copy + i] = char(mac[size_t(i)]);
    }
    // The password field has a fixed width: a shorter password leaves zero bytes, a longer one is cut.
    const int passwordBytes = int(qMin<qsizetype>(password.size(), kPasswordSize));
    for (int i = 0; i < passwordBytes; ++i)
        out[kSize - kPasswordSize + i] = password.at(i);
    return packet;
}
