// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sends the switch-on command's magic packet: where the routing table sends the limited broadcast, and out
// through every other local LAN.

#include "core/Protocol.h"
#include "net/WakeReport.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

class WakeOnLanSender
{
public:
    static constexpr const char* kDefaultAddress = "255.255.255.255";
    static constexpr quint16 kDefaultPort = Protocol::kWakePort;

    // Validates the MAC text (before any socket exists), builds the datagram and sends it
    // once, on a fresh unbound socket with the broadcast option. Every failure, an invalid MAC
    // text included, throws CoreError with the socket layer's own text. Shows and logs nothing.
    static void SendMagicPacket(const QString& macText, const QByteArray& password,
        const QHostAddress& address = QHostAddress(QString::fromLatin1(kDefaultAddress)),
        quint16 port = kDefaultPort);

    // One round of the switch-on command. First the datagram SendMagicPacket sends, to address,
    // where the routing table takes it. When address is the limited broadcast, the same
    // datagram then leaves through every other up, broadcast-capable IPv4 interface (loopback
    // left out), to the limited broadcast and to the interface's directed broadcasts; the
    // interface the routed datagram took gets nothing more. A machine with one LAN sends the
    // one datagram. An invalid MAC text throws CoreError before anything is sent; every other
    // failure is in the report, datagram by datagram.
    static WakeReport wake(const QString& macText, const QByteArray& password,
        const QHostAddress& address = QHostAddress(QString::fromLatin1(kDefaultAddress)),
        quint16 port = kDefaultPort);
};
