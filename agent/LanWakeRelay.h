// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The agent's part in waking a station of its own LAN: the magic packet out through the interface that
// carries the agent's connection.

#include <QByteArray>
#include <QHostAddress>
#include <QString>

class LanWakeRelay
{
public:
    // Sends the magic packet for mac (six bytes) with password (six bytes) to the limited
    // broadcast and to the directed broadcast of the interface whose address is localAddress,
    // all to port. Nothing is sent when no up, broadcast-capable interface other than loopback
    // has that address. Returns the text of the log line.
    static QString send(
        const QHostAddress& localAddress, const QByteArray& mac, const QByteArray& password, quint16 port);
};
