// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A console's part in a register shared with other consoles on a server: hears their changes, tells them
// which agents it holds, and carries commands between them.

#include "core/Station.h"
#include "data/CommandRelay.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class AgentDirectory;
class ConsoleAgentLink;
class ConsolePresence;
class ConsoleWake;
class EventLog;
class OncePerTurn;
class PresenceWriter;
class RegisterNotifier;
class StationRegister;
class QTimer;

class ConsoleSharing : public QObject
{
    Q_OBJECT
public:
    // What the console lends its sharing: the station it lists under a COD, and the CODs whose agent
    // is connected here.
    struct Console
    {
        QString databaseFolder;
        StationRegister* stationRegister = nullptr;
        AgentDirectory* directory = nullptr;
        ConsoleAgentLink* link = nullptr;
        ConsoleWake* wake = nullptr;
        EventLog* log = nullptr;
        std::function<std::optional<Station>(int cod)> stationOf;
        std::function<QSet<int>()> presentHere;
    };
    // A routed command's answer, or kTimedOut.
    using Answered = std::function<void(const RoutedCommand&)>;

    explicit ConsoleSharing(const Console& console, QObject* parent = nullptr);
    // Leaves the register: this console's agents stop showing elsewhere, its waiting commands fail.
    ~ConsoleSharing() override;

    // Joins the register: listens, enters the console with its LAN's subnets, and keeps it alive.
    void start();
    QString consoleId() const { return m_id; }
    // Whether the server was reachable at the last try.
    bool isConnected() const { return m_connected; }

    // The live console, other than this one, that holds the station's agent; empty when none does.
    QString holderElsewhere(int cod) const;
    // The live consoles other than this one, each with its LAN's subnets, as the register has them now.
    QHash<QString, QStringList> liveConsoles() const;
    // The live console whose LAN holds ip, when this console's own does not; empty otherwise. live: the
    // consoles as liveConsoles() gave them (read now when not given).
    QString consoleForAddress(const QString& ip) const;
    QString consoleForAddress(const QString& ip, const QHash<QString, QStringList>& live) const;
    // The name a console shows in the log (its host), or its id when it gave none.
    QString nameOf(const QString& console) const;

    // Hands command (a protocol word) for station cod to console destino. answered runs once, from the
    // event loop: with the answer, or with estado kTimedOut when none came within
    // CommandRelay::kAnswerTimeoutMs of the post. Nothing waits meanwhile: commands posted one after
    // the other are awaited together.
    void post(const QString& destino, int cod, const QByteArray& command, Answered answered);

    // A MAC reply for a command routed here: stored, and answered to the console that asked. False
    // when the reply is this console's own operator's.
    bool takeMacReply(const Station& station, const QString& mac);
    // A capture routed here that ended without an address: answered as failed (once). False when it
    // was this console's own operator's.
    bool takeMacFailure(const Station& station);

    // The subnets of this machine's LAN interfaces ("10.1.0.0/24").
    static QStringList localSubnets();

signals:
    // The server went away or came back.
    void connectionChanged(bool connected);
    // The stations whose agent is connected at another console, after a change.
    void elsewhereChanged(const QSet<int>& cods);

private:
    struct Waiting
    {
        RoutedCommand command;
        Answered answered;
    };

    void tick();
    void reconnect();
    void publishPresence();
    void refreshElsewhere();
    void refreshElsewhereOf(const QSet<int>& cods);
    void takeCommands();
    void carryOut(const RoutedCommand& command);
    void answer(qint64 id, const char* estado, const QString& resposta = QString());
    void setConnected(bool connected);
    void lookForAnswers();
    void giveUp(qint64 id);

    Console m_console;
    QString m_id;
    RegisterNotifier* m_notifier;
    PresenceWriter* m_presenceWriter;
    QTimer* m_heartbeat;
    // Looks for answers now and then while commands wait: a notification can be missed.
    QTimer* m_look;
    OncePerTurn* m_refreshElsewhere;
    bool m_connected = false;
    bool m_joined = false;
    bool m_probing = false;
    // Other consoles' agents: COD -> console.
    QHash<int, QString> m_holders;
    // Commands this console posted, by id, until answered or given up.
    QHash<qint64, Waiting> m_waiting;
    // MAC captures made for another console: COD -> command id; and those already answered as failed
    // whose end the agent directory has yet to report.
    QHash<int, qint64> m_macFor;
    QSet<int> m_macAnswered;
};
