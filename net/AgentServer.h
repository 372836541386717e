#pragma once
// The agent link listener (TCP, IPv4): accepts agents, keeps the connection list, restarts on every list
// reload.

#include "core/Protocol.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <memory>

class AgentConnection;
class PeerNameResolver;
class QTcpServer;

class AgentServer : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = Protocol::kAgentPort;
    // The kernel caps this at net.core.somaxconn; a short queue drops a reload's reconnect storm.
    static constexpr int kListenBacklog = 1024;
    static constexpr int kMaxPendingConnections = 30;
    // Keep-alive on accepted connections: first probe after this idle time, then probes apart.
    static constexpr int kKeepAliveIdleSec = 30;
    static constexpr int kKeepAliveIntervalSec = 10;
    static constexpr int kKeepAliveProbes = 3;
    // Unacknowledged data suspends keep-alive probing; this bounds a dead peer's life the same way.
    static constexpr int kUserTimeoutMs
        = (kKeepAliveIdleSec + kKeepAliveIntervalSec * kKeepAliveProbes) * 1000;
    // After an accept failure (e.g. out of descriptors) accepting resumes after this pause.
    static constexpr int kAcceptRetryMs = 1000;

    // resolver: nullptr uses the system's resolver.
    explicit AgentServer(quint16 port = kDefaultPort, const QHostAddress& address = QHostAddress::AnyIPv4,
        PeerNameResolver* resolver = nullptr, QObject* parent = nullptr);
    ~AgentServer() override;

    // Does nothing when listening. Otherwise opens the listening socket (SO_REUSEADDR,
    // backlog kListenBacklog); a failure throws CoreError with
    // "Windows socket error: <system text> (<errno>), on API '<call>'" and leaves it stopped.
    void start();
    // Does nothing when stopped. Otherwise closes every connection with no disconnect
    // handling (their objects are disposed of from the event loop) and the listening socket.
    void stop();
    void restart()
    {
        stop();
        start();
    }
    bool isListening() const;
    // The bound port. Started on port 0, the listener takes a free port and keeps it for restarts.
    quint16 serverPort() const;

    // Open connections in accept order, index 0 the oldest.
    const QList<AgentConnection*>& connections() const { return m_connections; }

signals:
    // A connection was accepted (its peer name look-up has been started).
    void clientConnected(AgentConnection* connection);
    // A connection ended by the peer or by a network error; it is still readable during the
    // signal and leaves the list right after.
    void clientDisconnected(AgentConnection* connection);
    void macReply(AgentConnection* connection, const QString& station, const QString& mac);
    void invalidMacReply(AgentConnection* connection);
    // An error of the listening socket itself (not of an agent connection): "Asynchronous
    // socket error <code>". Emitted once per run of failures; accepting resumes by itself.
    void listenerError(const QString& text);

private:
    void onNewConnection();
    void onAcceptError(int code);
    void onConnectionGone(AgentConnection* connection);

    quint16 m_port;
    QHostAddress m_address;
    std::unique_ptr<PeerNameResolver> m_ownResolver;
    PeerNameResolver* m_resolver;
    QTcpServer* m_server = nullptr;
    QList<AgentConnection*> m_connections;
    bool m_acceptFailing = false;
};
