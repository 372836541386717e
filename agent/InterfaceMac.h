// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The MAC address of the network interface that carries the agent's connection, as the server stores it.

#include <QHostAddress>
#include <QString>

class QNetworkInterface;

class InterfaceMac
{
public:
    // What is sent when the interface has no usable hardware address: loopback reports an
    // all-zero address, tunnels and some virtual interfaces report none at all.
    static QString zeroMac() { return QStringLiteral("000000000000"); }

    struct Result
    {
        QString mac; // always 12 upper-case hexadecimal digits
        QString interfaceName; // empty when no interface carries the address
        QString problem; // why mac is zeroMac(); empty when it is the interface's own
    };

    // The interface whose address entry equals the local address of the connection; failing
    // that, the first one whose subnet holds it (127.0.0.N on loopback's 127.0.0.1/8).
    static Result forLocalAddress(const QHostAddress& localAddress);

    // "aa:bb:cc:dd:ee:0f" -> "AABBCCDDEE0F". Anything that is not six bytes, and an address
    // that names no single card (all-zero, all-ones, a group address), gives zeroMac().
    static QString fromHardwareAddress(const QString& hardwareAddress);
    // Why fromHardwareAddress gives zeroMac() for it, for the log; empty when it does not.
    static QString problemWith(const QString& hardwareAddress);

private:
    static Result ofInterface(const QNetworkInterface& interface);
};
