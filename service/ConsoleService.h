// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console below its windows: the agent listeners (plain and TLS), the agent directory, the wake, the
// sharing with other consoles, the settings they follow, and every station command. It writes the event
// log and opens no box: each command ends in an outcome per station, and whoever gave it shows them.

#include "core/Station.h"
#include "core/StationCommand.h"
#include "data/CommandRelay.h"
#include "data/StationStore.h"
#include "net/AgentDirectory.h"
#include "net/TcpProbe.h"
#include "service/AuditEvent.h"
#include "service/CommandOrigin.h"
#include "service/ConsoleOptions.h"
#include "service/MacCapture.h"
#include "service/StationOutcome.h"
#include "service/StationState.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>

class AgentServer;
class AuditWriter;
class AgentTlsServer;
class ConsoleAgentLink;
class ConsoleSharing;
class ConsoleWake;
class EventLog;
class QTimer;
class PresenceProbe;
class StationRegister;
class WakeClock;
class WakeWatch;

class ConsoleService : public QObject
{
    Q_OBJECT
public:
    using Outcomes = QList<StationOutcome>;
    using Done = std::function<void(const Outcomes&)>;

    // stationRegister: the register the windows share; nullptr makes one of the service's own.
    explicit ConsoleService(const ConsoleOptions& options = {}, StationRegister* stationRegister = nullptr,
        QObject* parent = nullptr);
    ~ConsoleService() override;

    // Runs a command on each station given, in that order. done and commandFinished get one outcome a
    // station, in the same order, once each has its end: before run returns when none was handed to
    // another console, else from the event loop when the last console asked has answered or the one
    // wait for all of them is over (CommandRelay::kAnswerTimeoutMs). Nothing waits meanwhile. Returns
    // the batch's number, the one commandFinished carries.
    // origin: who gave it, for the audit log and for rights. verified (Ligar only): called once every
    // station has its verified outcome (CameUp, NotUp, AlreadyOn, or the reason nothing went), also
    // emitted as wakeVerified.
    quint64 run(StationCommand::Id command, const QList<Station>& stations, Done done = {},
        const CommandOrigin& origin = {}, Done verified = {});
    // Records one entry of the audit log (filled in by the console's name, the operating-system user
    // and the time when empty). It is queued and written to the register from the event loop, never
    // while the caller waits.
    void recordAudit(AuditEvent event);
    // The name the audit log gives this console: its host's, as a shared register names it.
    static QString consoleName();
    // The login name of this process's user.
    static QString osUser();
    AuditWriter* auditWriter() const { return m_audit; }
    // What is known of the station being on.
    StationState stationState(int cod) const;
    // The active stations of a room (letter case and accents ignored), in the register's order; the
    // empty room gives those with none.
    QList<Station> stationsInRoom(const QString& sala) const;
    // The rooms in use, each once (letter case and accents aside), sorted, without the empty one.
    QStringList rooms() const;
    // Ligar's verified outcomes of a selection in one line: "47 de 50 ligaram; não ligaram: SALA03, …"
    // (and how many were on already); empty when no station was waited for.
    static QString wakeSummary(const QList<StationOutcome>& verified);
    // The batches of Ligar still waiting for their stations to come up.
    int wakesWatched() const;

    // Set-up, in the order start-up uses them.
    QString databaseFolder() const;
    // Opens the database again when its connection is not usable, says so in the log and reads the
    // settings afresh; false when the connection was good. The open's error goes up.
    bool ensureDatabase();
    // Reads the settings row and what the agent link takes from it (connection type, only trusted
    // agents, the TLS port unless the options fix it).
    void readConfig();
    // Reads the key and certificate of the trusted link from the database folder.
    void loadTrustedLink();
    // On a shared register: joins the other consoles (once).
    void joinSharing();
    // Reads the active stations and keeps them by COD; a database error goes up, nothing changed.
    QVector<Station> loadStations();
    // Restarts the listeners, which drops every agent, and ties the agents that connect again to the
    // stations loaded. A listener's error goes up once the stations are tied.
    void restartAgentLink();
    // Ties the agents connected now to the stations loaded, keeping the listeners and connections.
    void tieStations();
    // After readConfig: moves the TLS listener to a changed port (the plain agents stay).
    void followTlsPort();
    // The log's header and what start-up found: the listener up, the listen queue, the trusted link.
    void writeStartLog(bool listening);

    const ConfigRow& config() const { return m_config; }
    QString tipoConex() const { return m_config.tipoConex; }
    bool onlyTrusted() const { return m_onlyTrusted; }

    // The stations as last loaded, in the register's order, and one of them by COD.
    const QVector<Station>& stations() const { return m_stations; }
    std::optional<Station> station(int cod) const;
    // Whether the station's agent is connected here, or (on a shared register) at another console.
    bool isPresent(int cod) const;
    // The stations whose agent is connected at another console of a shared register.
    const QSet<int>& elsewhere() const { return m_elsewhere; }

    const ConsoleOptions& options() const { return m_options; }
    StationRegister* stationRegister() const { return m_register; }
    EventLog* eventLog() const { return m_log; }
    AgentServer* agentServer() const { return m_server; }
    AgentTlsServer* tlsServer() const { return m_tlsServer; }
    AgentDirectory* agentDirectory() const { return m_directory; }
    ConsoleAgentLink* agentLink() const { return m_agentLink; }
    ConsoleWake* wake() const { return m_wake; }
    // The probe of the stations without an agent (running only when the options ask for it).
    PresenceProbe* presenceProbe() const { return m_probe; }
    // The link to the other consoles of a shared register; nullptr on a SQLite file.
    ConsoleSharing* sharing() const { return m_sharing; }

signals:
    void commandFinished(quint64 batch, const QList<StationOutcome>& outcomes);
    // Ligar's verified outcomes of a batch, once every station has one.
    void wakeVerified(quint64 batch, const QList<StationOutcome>& outcomes);
    // What is known of a station being on changed (its agent came or went, here or elsewhere; a probe
    // answered or stopped answering).
    void stationStateChanged(int cod, const StationState& state);
    // An entry was given to the audit log.
    void audited(const AuditEvent& event);
    // A MAC capture of this console's own operator ended (stored or not; the log has its line).
    void macCaptureEnded(const MacCapture& capture);
    // The stations whose agent is at another console; the server went away or came back. (Changes
    // another console stores come through the station register's own signals.)
    void elsewhereChanged(const QSet<int>& cods);
    void sharingConnectionChanged(bool connected);
    // The plain agent port could be opened again after a failure.
    void listeningAgain();
    // An error of work done from the event loop, for whoever reports errors.
    void failed(const QString& text);

private:
    struct Batch;

    void runOnAgents(const std::shared_ptr<Batch>& batch, const StationCommand& command);
    void runLigar(const std::shared_ptr<Batch>& batch);
    void takeAnswer(const std::shared_ptr<Batch>& batch, int index, const StationCommand& command,
        const RoutedCommand& answer);
    void finish(const std::shared_ptr<Batch>& batch);
    void finishVerified(const std::shared_ptr<Batch>& batch, const Outcomes& watched);
    void resendWake(const QList<Station>& stations);
    void logLine(const StationCommand& command, const QString& nome, const QString& after = QString());
    void restartListeners();
    // Reads the stations again after a stored change and ties the agents connected now to them.
    void followStations();
    // A SQLite register: looks whether another program committed a change since the last look.
    void pollRegister();
    // The plain agent port could not be opened: one log line, and a try every listenRetryMs.
    void retryListenLater(const QString& error);
    void retryListen();
    // SQLite's data_version of the program's connection; -1 on a shared register or none open.
    qint64 registerVersion() const;
    void onMacReply(const Station& sentFor, const QString& mac);
    void onMacCaptureFailed(const Station& station, AgentDirectory::MacFailure why);
    void auditOutcomes(const Batch& batch, const Outcomes& outcomes, bool verified);
    void auditPlain(const QString& action, const QString& outcome, const QString& detail = {},
        const Station& station = {});
    // Works out the station's state afresh; a change is stamped and signalled.
    void refreshState(int cod);
    StationState::Kind kindOf(int cod) const;
    QVector<TcpProbe::Target> probeTargets() const;
    void followProbeSetting();

    ConsoleOptions m_options;
    StationRegister* m_register;
    EventLog* m_log;
    AgentServer* m_server;
    AgentTlsServer* m_tlsServer;
    AgentDirectory* m_directory;
    ConsoleAgentLink* m_agentLink;
    ConsoleWake* m_wake;
    std::shared_ptr<WakeClock> m_wakeClock;
    WakeWatch* m_wakeWatch;
    ConsoleSharing* m_sharing = nullptr;
    AuditWriter* m_audit;
    bool m_auditAgents = true;
    ConfigRow m_config;
    bool m_onlyTrusted = false;
    // The TLS listener's port: the options' when given, else the register's as last read; and the port
    // it was last started on.
    quint16 m_tlsPort = 0;
    quint16 m_tlsOpenedPort = 0;
    // Why the TLS listener is off; empty while it has its key. The key file's path when others than its
    // owner may read or write it.
    QString m_tlsOff;
    QString m_keyExposed;
    bool m_linkStarted = false;
    QVector<Station> m_stations;
    QHash<int, qsizetype> m_indexOf;
    QSet<int> m_elsewhere;
    // Who asked for each capture under way here, by COD, until it ends.
    QHash<int, CommandOrigin> m_captureOrigins;
    PresenceProbe* m_probe;
    // What the last probe found of a station without an agent (OnWithoutAgent or NoAnswer), and the state
    // each station was last signalled in, with since when.
    QHash<int, StationState::Kind> m_probed;
    QHash<int, StationState> m_states;
    // The stations' IPv4 addresses (host order; 0: none usable), in the list's order.
    QVector<quint32> m_ipv4;
    quint64 m_lastBatch = 0;
    // SQLite's data_version of the console's connection when the stations were last read (-1: not
    // a SQLite file, or none read since it opened).
    // It moves only when another connection commits, so the console's own writes are never taken for
    // a change elsewhere.
    QTimer* m_registerPoll;
    QTimer* m_listenRetry;
    // The failure's line, kept until the log's header is written.
    QString m_listenFailure;
    bool m_startLogWritten = false;
    // The settings as last read, so each change of them is one log line (none at the first read).
    bool m_configRead = false;
    quint16 m_tlsPortSetting = 0;
    qint64 m_dataVersion = -1;
};
