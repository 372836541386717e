// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Knows which open agent connections belong to which station, both ways, for the connection type in force.

#include "core/Station.h"
#include "net/NeighbourTable.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

class AgentConnection;
class AgentServer;
class AgentTlsServer;
class EventLog;

class AgentDirectory : public QObject
{
    Q_OBJECT
public:
    // How a connection is tied to a station: by its address against IP, by its looked-up
    // name against HOST, or not at all (any other connection type).
    enum class Matching { None, Ip, Host };
    static Matching matchingFor(const QString& tipoConex);

    // Host names are compared with only a-z folded, so a name never matches by some locale's
    // idea of letter case.
    static QString hostKey(const QString& text);

    AgentDirectory(AgentServer* server, EventLog* log, QObject* parent = nullptr);
    // The trusted agents' listener: its connections are tied exactly as the plain ones, and
    // their log lines say "(TLS)". While a station's key has a trusted connection, plain ones with
    // that key are not tied: they get no command, no MAC request, and their replies are nobody's.
    void addTlsServer(AgentTlsServer* server);
    // Where a connection's MAC is read at its arrival: the kernel's neighbour table, which has an entry
    // only for a peer on one of the server's own LANs. A connection whose MAC is known and differs from
    // the stored MAC of the station its address (or name) points to is not that station's: it is tied to
    // the station with that MAC, if any. A station with no MAC stored is matched as before.
    void setNeighbours(NeighbourTable::Source source) { m_neighbours = NeighbourTable(std::move(source)); }
    // The MAC read for a connection (12 hex digits), empty when none was.
    QString peerMac(const AgentConnection* connection) const { return m_peerMac.value(connection); }

    Matching matching() const { return m_matching; }
    // Both re-tie every open connection (no log lines) and end with presenceReset.
    void setMatching(Matching matching);
    // The stations in list order: of several with one address or name, the first one shows
    // the agent.
    void setStations(const QVector<Station>& stations);
    // Re-ties every open connection (no log lines) and ends with presenceReset: after one listener
    // alone was restarted, so the connections it closed are let go.
    void retie();

    // Whether the station's row shows an agent: at least one open connection is tied to it.
    bool isPresent(int cod) const;
    // Whether the connection is tied to a station now.
    bool isTied(const AgentConnection* connection) const { return m_keyOf.contains(connection); }
    // Whether it is tied to a station of the list (not only to an address or name no station has).
    bool belongsToStation(const AgentConnection* connection) const;
    // Every open connection whose address or name is the station's, oldest first.
    QList<AgentConnection*> connectionsFor(const Station& station) const;
    // Every connection of the plain and the TLS listener, tied to a station or not.
    QList<AgentConnection*> openConnections() const;

    // Why a MAC capture ended without an address.
    enum class MacFailure {
        NoValidReply, // nothing valid came within the reply time, or the reply was not a MAC
        ConnectionLost // the connection ended (or the listener was restarted) before the reply
    };
    // Sends the MAC request to every connection of the station; each ends in macReply or
    // macCaptureFailed for that station, by its COD, whatever the list shows by then.
    // Returns how many connections took the request.
    int requestMac(const Station& station);
    // Captures sent and not yet ended.
    int pendingMacCaptures() const { return int(m_macPending.size()); }

signals:
    void presenceChanged(int cod, bool present);
    // Presence of every station may have changed (after setStations or setMatching).
    void presenceReset();
    // A valid reply to a MAC request, for the station it was sent for (as it was then).
    void macReply(const Station& station, const QString& mac);
    void macCaptureFailed(const Station& station, AgentDirectory::MacFailure why);

private:
    void onClientConnected(AgentConnection* connection);
    void onPeerNameResolved(AgentConnection* connection);
    void onClientDisconnected(AgentConnection* connection);
    void onMacReply(AgentConnection* connection, const QString& label, const QString& mac);
    void onInvalidMacReply(AgentConnection* connection);
    void failMacCapture(const AgentConnection* connection, MacFailure why);
    void endCapturesOfClosedConnections();
    void attach(AgentConnection* connection, bool announce);
    bool isTrusted(const AgentConnection* connection) const;
    bool hasTrusted(const QString& key) const;
    // Unties the plain connections of key (a trusted one came); their MAC captures end as lost.
    void untiePlain(const QString& key);
    // Ties again the open plain connections of key (its last trusted one went).
    void tiePlainAgain(const QString& key);
    void detach(AgentConnection* connection);
    void rebuild();
    QString keyOfStation(const Station& station) const;
    // The key a connection is tied under: its address's or name's, or the key of the station its MAC
    // belongs to ("C:" and the COD) when that differs; empty for none. note: the log line that says
    // why the connection is not the station's its address points to.
    QString keyOfConnection(const AgentConnection* connection, QString* note = nullptr) const;
    QString plainKeyOf(const AgentConnection* connection) const;
    // The station a key belongs to, 0 for none.
    int ownerOf(const QString& key) const;
    QString logLine(const QString& word, const AgentConnection* connection) const;

    AgentServer* m_server;
    AgentTlsServer* m_tlsServer = nullptr;
    EventLog* m_log;
    Matching m_matching = Matching::None;
    QHash<int, Station> m_stations;
    // Station key -> the first station in list order with that key.
    QHash<QString, int> m_ownerOfKey;
    // Stored MAC (12 hex digits) -> the first station in list order with it.
    QHash<QString, int> m_ownerOfMac;
    QHash<int, QString> m_macOfStation;
    // The MAC of each open connection the neighbour table knew at its arrival.
    QHash<const AgentConnection*, QString> m_peerMac;
    NeighbourTable m_neighbours { NeighbourTable::Source() };
    QElapsedTimer m_clock;
    // Tied connections: connection -> its key, and key -> connections in arrival order.
    QHash<const AgentConnection*, QString> m_keyOf;
    QHash<QString, QList<AgentConnection*>> m_byKey;
    // Connection -> the station its pending MAC request was sent for (one at most a
    // connection: a later request replaces an earlier one).
    QHash<const AgentConnection*, Station> m_macPending;
};
