// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The local IPv4 networks a broadcast can leave through: up, broadcast-capable interfaces other than
// loopback.

#include <QHostAddress>
#include <QList>
#include <QString>

// One IPv4 address of an interface, with the subnet it opens onto.
struct LanAddress
{
    QHostAddress address;
    int prefixLength = 0;
    QHostAddress broadcast; // the subnet's directed broadcast; null for /31 and /32
};

// One interface a limited broadcast can be sent out through.
struct LanInterface
{
    QString name;
    int index = 0;
    QList<LanAddress> addresses; // never empty

    bool holds(const QHostAddress& address) const;
};

class LanInterfaces
{
public:
    // Every up interface that can broadcast and has an IPv4 address, loopback left out, in the
    // system's order.
    static QList<LanInterface> list();
    // The interface among those that has this address; nullptr when none has.
    static const LanInterface* holding(const QList<LanInterface>& interfaces, const QHostAddress& address);

    // The last address of the subnet (10.2.0.255 for 10.2.0.7/24); null for /31, /32 or a
    // prefix out of range, whose subnets have no broadcast address.
    static QHostAddress directedBroadcast(const QHostAddress& address, int prefixLength);
    // Whether two IPv4 addresses lie in the same subnet of that prefix length.
    static bool sameSubnet(const QHostAddress& a, const QHostAddress& b, int prefixLength);
};
