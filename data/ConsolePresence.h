// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One console's entry in a shared register: that it is alive, the subnets of its LAN and the agents it holds.

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

class ConsolePresence
{
public:
    // A console says it is alive this often, and one not heard of for kExpiryMs is taken as gone:
    // its agents are no longer shown as connected and the commands waiting for it are answered as failed.
    static constexpr int kHeartbeatMs = 1000;
    static constexpr int kExpiryMs = 5000;

    ConsolePresence(const QSqlDatabase& db, const QString& console);

    // An id no other console has, now or later: host name, process and a random part.
    static QString newConsoleId();
    QString console() const { return m_console; }

    // Enters (or enters again) the console with its shown name and its LAN's subnets ("10.1.0.0/24").
    void announce(const QString& name, const QStringList& subnets) const;
    // Marks the console alive; false when its entry is gone (expired while it could not reach the
    // server), and the caller announces again and republishes its agents.
    bool heartbeat() const;
    // Records that an agent of station cod is connected here, or no longer.
    void setAgent(int cod, bool connected) const;
    // Many of those at once, in one statement: station cod -> connected here or not.
    void applyAgents(const QHash<int, bool>& changes) const;
    // Replaces every agent entry of this console at once (after a reconnect).
    void setAgents(const QSet<int>& cods) const;
    // Leaves the register: the entry and its agents go, the commands waiting for it are answered as failed.
    void withdraw() const;

    // Every station whose agent is connected at a live console, with that console's id (this one's too).
    QHash<int, QString> agentHolders() const;
    // The same for those stations only: a presence notification names the ones it is about.
    QHash<int, QString> agentHoldersOf(const QSet<int>& cods) const;
    // The name a console entered itself with (its host), empty when it is not there.
    QString nameOf(const QString& console) const;
    // The live consoles with their subnets.
    QHash<QString, QStringList> liveConsoles() const;
    // Removes the consoles not heard of within kExpiryMs and answers their waiting commands as failed;
    // answers how many went.
    int expireGone() const;

private:
    QSqlDatabase m_db;
    QString m_console;
};
