#pragma once
// Sends a datagram out through one given interface only: to the limited broadcast and to its subnets'
// directed broadcasts.

#include "net/LanInterfaces.h"
#include "net/WakeReport.h"

#include <QByteArray>

class InterfaceBroadcast
{
public:
    static constexpr const char* kLimitedBroadcast = "255.255.255.255";

    // One socket bound to the interface sends the datagram to 255.255.255.255, then to the
    // directed broadcast of each of the interface's subnets, all to that port. Every datagram
    // is reported, sent or not; nothing is thrown.
    static WakeReport send(const LanInterface& lan, const QByteArray& datagram, quint16 port);
};
