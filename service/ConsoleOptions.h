// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the console takes from outside: endpoints and resolver default to the system's constants; tests aim
// them at loopback.

#include "net/AgentServer.h"
#include "net/AgentTlsServer.h"
#include "net/NeighbourTable.h"
#include "net/TcpProbe.h"
#include "net/WakeOnLanSender.h"

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class PeerNameResolver;
class WakeClock;

struct ConsoleOptions
{
    quint16 agentPort = AgentServer::kDefaultPort;
    // The trusted agents' TLS port (listening only when the database folder holds the key).
    // Unset: the port of the register's settings, followed when it changes.
    std::optional<quint16> agentTlsPort;
    QHostAddress agentAddress = QHostAddress(QHostAddress::AnyIPv4);
    QHostAddress wolAddress = QHostAddress(QString::fromLatin1(WakeOnLanSender::kDefaultAddress));
    // Unset: the port of the register's settings. Only when wolAddress is the limited broadcast
    // does a wake also leave through the other LANs and reach other subnets.
    std::optional<quint16> wolPort;
    PeerNameResolver* resolver = nullptr; // nullptr: the system's resolver
    // Empty: Banco/ beside the executable.
    QString databaseFolder;
    // Step 1 of the creation step: shows the splash, whose show step opens the database.
    // Empty: the creation step opens the database itself.
    std::function<void()> showSplash;
    // The clock a woken station is waited for by; nullptr: the system's. Tests move theirs.
    std::shared_ptr<WakeClock> wakeClock;
    // How often a SQLite register is looked at for changes another program (kelvarin-banco) stored; a
    // shared register says so itself.
    int registerPollMs = 1000;
    // How long the console waits before trying again to open an agent port it could not open.
    int listenRetryMs = 10000;

    // Presence of the stations without an agent. Off unless asked for: the console's program turns it
    // on (kelvarin --sem-sondagem leaves it off); a test turns it on only where its stations' addresses
    // are its own (loopback, or a namespace it made).
    bool probePresence = false;
    // The ports a probe connects to.
    QList<quint16> probePorts { 445, 3389, 22 };
    // Set: the time between two rounds, in place of the register's setting (tests use a short one).
    std::optional<int> probeIntervalMs;
    int probeTimeoutMs = TcpProbe::kDefaultTimeoutMs;
    // The kernel's neighbour table of the server's own LANs, for the probe and for a connection's MAC.
    NeighbourTable::Source neighbours = NeighbourTable::kernel();
    // Set: how long a MAC capture waits for the agent's reply, in place of 30 s.
    std::optional<qint64> macReplyTimeoutMs;
    // The time a state starts at ("since when").
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
};
