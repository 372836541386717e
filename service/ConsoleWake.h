// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console's "Ligar": the magic packet on every LAN of the server, and for a station on another subnet
// through the agents connected from that subnet and to its directed broadcast.

#include "core/Station.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>
#include <functional>
#include <optional>

class AgentConnection;
class AgentDirectory;
class EventLog;
class StationRegister;

class ConsoleWake : public QObject
{
    Q_OBJECT
public:
    enum class Result {
        Sent, // from the server's own LANs
        Relayed, // also through agents of the station's subnet
        NoAgent, // another subnet with no agent connected: only its directed broadcast went
        NoMac,
        Failed, // nothing left
    };
    struct Outcome
    {
        Result result = Result::Failed;
        QString nome;
        QString via; // Relayed: the relay stations' names
        QString subnet; // NoAgent: "10.3.0.0/24"
        QString directed; // NoAgent: the directed broadcast sent, "10.3.0.255"
        bool limited = false; // the limited broadcast went out too (out of every LAN of the server)
    };

    // address and port: where the routed datagram goes (port unset: the register's setting);
    // only with the limited broadcast are other LANs and subnets reached. stations: the listed
    // stations, for naming a relay agent by its station.
    ConsoleWake(StationRegister* stationRegister, AgentDirectory* directory, EventLog* log,
        const QHostAddress& address, std::optional<quint16> port, std::function<QVector<Station>()> stations,
        QObject* parent = nullptr);

    // Wakes each station in order with the stored password and settings, the later rounds 100 ms
    // apart from the event loop, and writes one log line for each station something was sent to,
    // under logNames' name for it when given (the design's focused-row name). Shows nothing.
    QList<Outcome> wake(const QList<Station>& stations, const QStringList& logNames = {});

    // The same wake again (a re-send while the console waits for the stations to come up): the
    // relays are chosen afresh, and no log line is written.
    void resend(const QList<Station>& stations);

    // A station on another subnet is woken through this many of its agents at most: the one
    // connected longest, and the next one when that one is gone by the time a round goes out.
    static constexpr int kRelaysPerLan = 2;
    // The magic packet's password for the station: its own when it has one (12 hex digits), else
    // the site's.
    static QByteArray passwordOf(const Station& station, const QByteArray& sitePassword);
    // The six bytes of a password written as 12 hex digits; empty for any other text.
    static QByteArray wolPasswordBytes(const QString& hex);

    // Whether the address lies in a subnet of one of this machine's up interfaces (loopback too).
    static bool isOnLocalSubnet(const QHostAddress& address);

private:
    QList<Outcome> send(const QList<Station>& stations, const QStringList& logNames, bool writeLog);
    // The relay and its spare for a subnet, connected longest first.
    QList<AgentConnection*> relaysFor(const QHostAddress& ip, int prefixLength) const;

    StationRegister* m_register;
    AgentDirectory* m_directory;
    EventLog* m_log;
    QHostAddress m_address;
    std::optional<quint16> m_port;
    std::function<QVector<Station>()> m_stations;
};
