// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What became of one wake: each datagram it sent, through which interface to which address, or why not.

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

struct WakeSend
{
    QString interfaceName; // empty when the system's routing chose and no interface of ours was found
    QHostAddress destination;
    quint16 port = 0;
    bool routed = false; // the unbound datagram that goes where the routing table sends it
    QString error; // empty: the datagram left whole

    bool sent() const { return error.isEmpty(); }
    bool operator==(const WakeSend& other) const
    {
        return port == other.port && routed == other.routed && interfaceName == other.interfaceName
            && destination == other.destination && error == other.error;
    }
};

class WakeReport
{
public:
    void add(const WakeSend& send) { m_sends.append(send); }
    void add(const WakeReport& other) { m_sends += other.m_sends; }
    const QList<WakeSend>& sends() const { return m_sends; }
    // The same datagrams with the same outcomes: the same summary.
    bool operator==(const WakeReport& other) const { return m_sends == other.m_sends; }

    // A wake is done when any one datagram left: a failure on one LAN does not hide the others.
    bool anySent() const;
    bool anyFailed() const;
    bool isEmpty() const { return m_sends.isEmpty(); }
    // The first failure's own text; empty when nothing failed.
    QString firstError() const;

    // One entry per interface, in the order of the sends, each datagram once however often it was
    // repeated: "eth0: 255.255.255.255 (rota do sistema)", "eth1: 255.255.255.255, 10.2.0.255",
    // "eth2: 255.255.255.255 falhou (Network is down)".
    QStringList perInterface() const;
    QString summary() const { return perInterface().join(QStringLiteral("; ")); }

private:
    QList<WakeSend> m_sends;
};
