// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Many stations woken in one run: what every wake needs from the system (the interface list, the route
// the system gives the datagram, the sockets) is found once for the run, not once per station.

#include "core/MacAddress.h"
#include "net/WakeReport.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <memory>
#include <vector>

class InterfaceBroadcast;

class WakeRun
{
public:
    // Which datagrams each wake sends: the routed one and, to the limited broadcast, a copy out of
    // every other LAN; or the routed one alone.
    enum class Reach { EveryLan, RoutedOnly };

    // address and port as WakeOnLanSender::wake takes them; the interfaces and the route are
    // read here, once.
    WakeRun(const QHostAddress& address, quint16 port, Reach reach = Reach::EveryLan);
    ~WakeRun();
    WakeRun(const WakeRun&) = delete;
    WakeRun& operator=(const WakeRun&) = delete;

    // One round of the switch-on command for one MAC, reported exactly as
    // WakeOnLanSender::wake reports it. An invalid MAC text throws CoreError before anything
    // is sent.
    WakeReport wake(const QString& macText, const QByteArray& password);
    // The same for an address already parsed (a run over a whole register parses each once).
    WakeReport wake(const MacBytes& mac, const QByteArray& password);

    // The MAC a wake sends to; an invalid text throws CoreError naming it.
    static MacBytes checkedMac(const QString& macText);

private:
    QHostAddress m_address;
    quint16 m_port;
    quint32 m_destination = 0;
    bool m_isIpv4 = false;
    int m_fd = -1; // the routed datagram's socket, unbound, with the broadcast option
    QString m_socketError;
    QString m_routedInterface;
    std::vector<std::unique_ptr<InterfaceBroadcast>> m_others;
};
