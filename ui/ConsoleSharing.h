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

class ConsolePresence;
class RegisterNotifier;
class TfrmInicial;
class QTimer;

class ConsoleSharing : public QObject
{
    Q_OBJECT
public:
    explicit ConsoleSharing(TfrmInicial* console);
    // Leaves the register: this console's agents stop showing elsewhere, its waiting commands fail.
    ~ConsoleSharing() override;

    // Joins the register: listens, enters the console with its LAN's subnets, and keeps it alive.
    void start();
    QString consoleId() const { return m_id; }
    // Whether the server was reachable at the last try.
    bool isConnected() const { return m_connected; }

    // The live console, other than this one, that holds the station's agent; empty when none does.
    QString holderElsewhere(int cod) const;
    // The live console whose LAN holds ip, when this console's own does not; empty otherwise.
    QString consoleForAddress(const QString& ip) const;
    // The name a console shows in the log (its host), or its id when it gave none.
    QString nameOf(const QString& console) const;

    // Hands command (a protocol word) for station cod to console destino and waits, with the event
    // loop running, until it is answered or CommandRelay::kAnswerTimeoutMs is up (estado kTimedOut).
    RoutedCommand route(const QString& destino, int cod, const QByteArray& command);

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

private:
    void tick();
    void reconnect();
    void publishPresence();
    void refreshElsewhere();
    void takeCommands();
    void carryOut(const RoutedCommand& command);
    void answer(qint64 id, const char* estado, const QString& resposta = QString());
    void setConnected(bool connected);

    TfrmInicial* m_console;
    QString m_id;
    RegisterNotifier* m_notifier;
    QTimer* m_heartbeat;
    bool m_connected = false;
    bool m_joined = false;
    bool m_probing = false;
    // Other consoles' agents: COD -> console.
    QHash<int, QString> m_holders;
    // MAC captures made for another console: COD -> command id; and those already answered as failed
    // whose end the agent directory has yet to report.
    QHash<int, qint64> m_macFor;
    QSet<int> m_macAnswered;
};
