// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finds out which stations without an agent are on, without ICMP (some cards wake on a ping, and Windows
// firewalls drop it): every interval, one round of TCP connects to the probe ports of each station it is
// given, and for a station that answers none the kernel's neighbour table of the server's own LANs. A
// completed or refused connect is an answer of the station's own stack; a confirmed neighbour entry is
// the station answering ARP (on, its firewall dropping the connects). A station that answered ARP once
// but not lately is left as it was: the connect just made has the kernel ask again, and the next round
// reads the kernel's answer.

#include "net/NeighbourTable.h"
#include "net/TcpProbe.h"

#include <QElapsedTimer>
#include <QObject>
#include <QVector>

#include <functional>

class QTimer;

class PresenceProbe : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultIntervalMs = 60000;
    using Targets = std::function<QVector<TcpProbe::Target>()>;

    // targets: asked at the start of every round for the stations to probe now.
    explicit PresenceProbe(Targets targets, QObject* parent = nullptr);

    void setPorts(const QList<quint16>& ports) { m_probe->setPorts(ports); }
    void setTimeoutMs(int timeoutMs) { m_probe->setTimeoutMs(timeoutMs); }
    void setMaxInFlight(int sockets) { m_probe->setMaxInFlight(sockets); }
    void setNeighbours(NeighbourTable::Source source) { m_neighbours = NeighbourTable(std::move(source)); }
    // Time between the starts of two rounds; 0 stops probing. A round still under way when the next
    // is due is left to end first (the next one starts when it ends).
    void setIntervalMs(int intervalMs);
    int intervalMs() const { return m_intervalMs; }

    // Starts the rounds, the first one after one interval (agents reconnecting after a start-up are not
    // probed for nothing).
    void start();
    void stop();
    bool isRunning() const { return m_started; }
    // Starts a round now (one under way goes on and this one is not started).
    void runRound();
    bool isRoundRunning() const { return m_probe->isRunning(); }
    const TcpProbe* tcpProbe() const { return m_probe; }

signals:
    // A station of the round was found on (true) or silent (false).
    void probed(int cod, bool on);
    void roundFinished();

private:
    void onAnswered(int cod, quint32 ipv4, TcpProbe::Answer answer);
    void onFinished();

    Targets m_targets;
    TcpProbe* m_probe;
    QTimer* m_timer;
    NeighbourTable m_neighbours;
    QElapsedTimer m_clock;
    int m_intervalMs = kDefaultIntervalMs;
    bool m_started = false;
    bool m_due = false;
};
