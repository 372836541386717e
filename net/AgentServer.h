// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The agent link listener (TCP, IPv4): accepts agents, keeps the connection list, restarts on every list
// reload.

#include "core/Protocol.h"
#include "net/AgentSocket.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <climits>
#include <deque>
#include <functional>
#include <memory>

class AgentConnection;
class PeerNameResolver;
class QSocketNotifier;
class SocketPoller;
class QTimer;

class AgentServer : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = Protocol::kAgentPort;
    // Asked of listen(): the kernel cuts it down to the largest it allows (net.core.somaxconn),
    // and a queue shorter than the crowd reconnecting after a reload drops agents.
    static constexpr int kListenBacklog = INT_MAX;
    // New connections taken in one turn of the event loop at most, and the time one turn may
    // spend on them, so the operator's clicks still get through during a reconnect storm.
    static constexpr int kMaxAcceptsPerTurn = 1024;
    static constexpr int kAcceptTurnBudgetUs = 5000;
    // Connections from one source address that belong to no station, at most; beyond that the oldest
    // of them is closed. Those that belong to a station are not counted: five agents behind one NAT
    // address or a terminal server are five stations, not a machine hoarding descriptors.
    static constexpr int kMaxConnectionsPerAddress = 4;
    // Connections dropped by a stop, disposed of per turn of the event loop at most.
    static constexpr int kDisposalsPerTurn = 500;
    // Keep-alive on accepted connections (both ports): see AgentSocket.
    static constexpr int kKeepAliveIdleSec = AgentSocket::kKeepAliveIdleSec;
    static constexpr int kKeepAliveIntervalSec = AgentSocket::kKeepAliveIntervalSec;
    static constexpr int kKeepAliveProbes = AgentSocket::kKeepAliveProbes;
    static constexpr int kUserTimeoutMs = AgentSocket::kUserTimeoutMs;
    // A connection that matches no station is closed this long after its accept; an agent whose
    // station is registered later simply connects again.
    static constexpr int kUnmatchedLifetimeMs = 60000;
    static constexpr int kUnmatchedCheckMs = 5000;
    // While accepting is paused (descriptors short, or an accept failed), how often it looks again.
    static constexpr int kAcceptRetryMs = 50;
    // A run of failed accepts that goes on is reported at least this often.
    static constexpr int kFailureReportMs = 10000;

    // The kernel's cap on any listen backlog (net.core.somaxconn), or -1 when it cannot be read.
    static int listenBacklogCap();
    // The acceptFailures line for a run of count failures with that errno.
    static QString acceptFailureText(int error, int count);
    // Descriptors kept free for the rest of the program: accepting pauses while fewer than this
    // are left under the open-files limit.
    static long descriptorReserve(long openFilesLimit);

    // resolver: nullptr uses the system's resolver.
    explicit AgentServer(quint16 port = kDefaultPort, const QHostAddress& address = QHostAddress::AnyIPv4,
        PeerNameResolver* resolver = nullptr, QObject* parent = nullptr);
    ~AgentServer() override;

    // Does nothing when listening. Otherwise opens the listening socket (SO_REUSEADDR,
    // backlog kListenBacklog); a failure throws CoreError with
    // "Windows socket error: <system text> (<errno>), on API '<call>'" and leaves it stopped.
    void start();
    // Does nothing when stopped. Otherwise closes every connection with no disconnect
    // handling and the listening socket. The connections' objects are disposed of from the
    // event loop, a slice per turn.
    void stop();
    // stop() then start(), except that an open listening socket stays open: agents that
    // reconnect at once land in its queue instead of being refused, or reset with it.
    void restart();
    bool isListening() const;
    // The bound port. Started on port 0, the listener takes a free port and keeps it for restarts.
    quint16 serverPort() const;

    // Whether every accepted connection's peer name is looked up (the connection type HOST
    // needs it, IP does not). Off by default; a connection whose peerNameResolved someone
    // listens to is looked up all the same. Turning it on looks up the open connections whose
    // name is not known yet.
    // How long the connections made from now on wait for a MAC reply (MacReplyCollector::kTimeoutMs
    // unless set; tests that watch the wait end set a short one).
    void setMacReplyTimeoutMs(qint64 timeoutMs) { m_macReplyTimeoutMs = timeoutMs; }
    qint64 macReplyTimeoutMs() const { return m_macReplyTimeoutMs; }
    void setPeerNamesWanted(bool wanted);
    bool peerNamesWanted() const { return m_peerNamesWanted; }

    // Tells which connections belong to a station: the others, once kUnmatchedLifetimeMs old,
    // are closed (reported like any other end), except one still waiting for its name. A
    // matched agent is never closed for being idle. Without a test, nothing is closed for this.
    void setMatchedTest(std::function<bool(const AgentConnection*)> isMatched);
    // Tells which connections belong to a station, for the count of one address's connections.
    void setOwnedTest(std::function<bool(const AgentConnection*)> isOwned) { m_isOwned = std::move(isOwned); }
    // For tests: another lifetime and check interval than kUnmatchedLifetimeMs and kUnmatchedCheckMs.
    void setUnmatchedLifetime(int lifetimeMs, int checkMs);

    // Open connections in accept order, index 0 the oldest.
    const QList<AgentConnection*>& connections() const { return m_connections; }
    // Connections dropped by a stop whose objects still wait for disposal.
    int disposalBacklog() const { return int(m_toDispose.size()); }
    // Whether accepting is paused because descriptors are short or an accept failed.
    bool isAcceptingPaused() const { return m_paused; }

signals:
    // A connection was accepted (its peer name look-up, if any, has been started).
    void clientConnected(AgentConnection* connection);
    // A connection ended by the peer, by a network error, or closed here as the oldest of too
    // many from one address; it is still readable during the signal and leaves the list right after.
    void clientDisconnected(AgentConnection* connection);
    // A connection's peer name became known (forwarded from the connection).
    void peerNameResolved(AgentConnection* connection);
    void macReply(AgentConnection* connection, const QString& station, const QString& mac);
    void invalidMacReply(AgentConnection* connection);
    // A run of failed accepts (out of descriptors or memory) ended, or has gone on for
    // kFailureReportMs: "Asynchronous socket error <errno>", then " (<n> times)" when more
    // than one. One line for the event log per run; accepting resumes by itself.
    void acceptFailures(const QString& text);

private:
    void onReadable();
    void onConnectionGone(AgentConnection* connection);
    void onPeerNameWanted(AgentConnection* connection);
    void lookUpPeerName(AgentConnection* connection);
    void forget(AgentConnection* connection);
    void acceptOne(int fd, quint32 peerIPv4);
    void noteFailure(int error);
    void reportFailures();
    void pause();
    void tryResume();
    bool descriptorsShort(int lowestFree) const;
    void openSpare();
    void closeSpare();
    void scheduleDisposal();
    void disposeSlice();
    void closeUnmatched();
    void dropConnections();

    quint16 m_port;
    QHostAddress m_address;
    std::unique_ptr<PeerNameResolver> m_ownResolver;
    PeerNameResolver* m_resolver;
    int m_listenFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_resumeTimer;
    QTimer* m_disposeTimer;
    QTimer* m_unmatchedTimer;
    // Every open connection is watched through it, not through a notifier of its own.
    SocketPoller* m_poller;
    std::function<bool(const AgentConnection*)> m_isMatched;
    std::function<bool(const AgentConnection*)> m_isOwned;
    int m_unmatchedLifetimeMs = kUnmatchedLifetimeMs;
    // Bumped at every start and stop, so an accept loop that a handler restarted ends.
    quint64 m_generation = 0;
    qint64 m_macReplyTimeoutMs = Protocol::kReplyTimeoutMs;
    bool m_paused = false;
    bool m_peerNamesWanted = false;
    // Inside the resolver's lookup(): an answer given there and then waits a turn.
    bool m_lookingUp = false;
    int m_spareFd = -1;
    long m_openFilesLimit = -1;
    QList<AgentConnection*> m_connections;
    QHash<quint32, QList<AgentConnection*>> m_byAddress;
    std::deque<AgentConnection*> m_toDispose;
    int m_failureCode = 0;
    int m_failureCount = 0;
    QElapsedTimer m_failureClock;
};
