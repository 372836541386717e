// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sends a datagram out through one given interface only: to the limited broadcast and to its subnets'
// directed broadcasts.

#include "net/LanInterfaces.h"
#include "net/WakeReport.h"

#include <QByteArray>
#include <QString>
#include <memory>

class QUdpSocket;

class InterfaceBroadcast
{
public:
    static constexpr const char* kLimitedBroadcast = "255.255.255.255";

    // Opens the socket bound to the interface once, for many datagrams (a failure to open it
    // is reported with every datagram).
    explicit InterfaceBroadcast(const LanInterface& lan);
    ~InterfaceBroadcast();
    InterfaceBroadcast(const InterfaceBroadcast&) = delete;
    InterfaceBroadcast& operator=(const InterfaceBroadcast&) = delete;
    // What send() does, through the socket already open.
    WakeReport broadcast(const QByteArray& datagram, quint16 port);

    // One socket bound to the interface sends the datagram to 255.255.255.255, then to the
    // directed broadcast of each of the interface's subnets, all to that port. Every datagram
    // is reported, sent or not; nothing is thrown.
    static WakeReport send(const LanInterface& lan, const QByteArray& datagram, quint16 port);

private:
    LanInterface m_lan;
    QList<QHostAddress> m_destinations;
    std::unique_ptr<QUdpSocket> m_socket;
    QString m_error;
};
