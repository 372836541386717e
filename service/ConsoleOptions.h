// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the console takes from outside: endpoints and resolver default to the system's constants; tests aim
// them at loopback.

#include "net/AgentServer.h"
#include "net/AgentTlsServer.h"
#include "net/WakeOnLanSender.h"

#include <QHostAddress>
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
};
