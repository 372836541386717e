#pragma once
// The trusted agents' listener (TLS 1.2 or later, IPv4): hands out a connection only after the agent's hello
// carries the site token.

#include "core/AgentHello.h"
#include "core/Protocol.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <memory>

class AgentConnection;
class PeerNameResolver;
class QSslServer;
class QSslSocket;
class QTimer;

class AgentTlsServer : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = Protocol::kAgentTlsPort;
    static constexpr int kListenBacklog = 1024;
    // Handshakes in progress count towards this, as accepts waiting to be taken do on the
    // plain port: a storm is then handled in small batches, and the console keeps answering
    // (100 made the longest stall at 1000 agents about three times as long, and the storm no shorter).
    static constexpr int kMaxPendingConnections = 30;
    // Neither a handshake nor a hello may keep a connection for longer.
    static constexpr int kHandshakeTimeoutMs = int(Protocol::kHelloTimeoutMs);
    static constexpr int kHelloTimeoutMs = int(Protocol::kHelloTimeoutMs);
    static constexpr int kAcceptRetryMs = 1000;

    // resolver: nullptr uses the system's resolver.
    explicit AgentTlsServer(quint16 port = kDefaultPort, const QHostAddress& address = QHostAddress::AnyIPv4,
        PeerNameResolver* resolver = nullptr, QObject* parent = nullptr);
    ~AgentTlsServer() override;

    // The certificate and key the agents pin; taken by the next start.
    void setIdentity(const QSslCertificate& certificate, const QSslKey& key);
    bool hasIdentity() const { return !m_certificate.isNull() && !m_key.isNull(); }
    // The stored site token's digest; a hello is valid only with a token of this digest, so
    // with none set no agent is ever accepted.
    void setTokenDigest(const QByteArray& digest) { m_tokenDigest = digest; }
    // The port the next start binds (0: a free one, kept for later restarts); a running listener
    // keeps its port until then.
    void setPort(quint16 port) { m_port = port; }
    // Whether an authenticated agent's name is looked up (only the HOST connection type needs it).
    void setPeerNamesWanted(bool wanted) { m_peerNamesWanted = wanted; }

    // Does nothing when listening. Otherwise opens the listening socket; without an identity,
    // or when the port cannot be bound, throws CoreError and stays stopped.
    void start();
    // Does nothing when stopped. Otherwise closes every connection, matched or still waiting
    // for its hello, with no disconnect handling, and the listening socket.
    void stop();
    void restart()
    {
        stop();
        start();
    }
    bool isListening() const;
    // The bound port. Started on port 0, the listener takes a free port and keeps it for restarts.
    quint16 serverPort() const;

    // Connections whose hello was valid, in accept order, index 0 the oldest.
    const QList<AgentConnection*>& connections() const { return m_connections; }
    // Encrypted connections still waiting for their hello.
    int awaitingHelloCount() const { return int(m_awaiting.size()); }

signals:
    // The same notices as the plain listener's, for connections whose hello was valid.
    void clientConnected(AgentConnection* connection);
    void clientDisconnected(AgentConnection* connection);
    void macReply(AgentConnection* connection, const QString& station, const QString& mac);
    void invalidMacReply(AgentConnection* connection);
    void listenerError(const QString& text);
    // A client that was closed without becoming an agent connection, and why (never with
    // anything it sent).
    void refused(const QString& peerAddress, const QString& reason);

private:
    struct Awaiting
    {
        AgentHello hello;
        QTimer* timer = nullptr; // a child of the socket
    };

    void onPendingConnection();
    void onAcceptError(int code);
    void awaitHello(QSslSocket* socket);
    void readHello(QSslSocket* socket);
    void refuse(QSslSocket* socket, const QString& reason);
    void accept(QSslSocket* socket);
    void forget(QSslSocket* socket);
    void onConnectionGone(AgentConnection* connection);

    quint16 m_port;
    QHostAddress m_address;
    std::unique_ptr<PeerNameResolver> m_ownResolver;
    PeerNameResolver* m_resolver;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QByteArray m_tokenDigest;
    QSslServer* m_server = nullptr;
    QHash<QSslSocket*, Awaiting> m_awaiting;
    QList<AgentConnection*> m_connections;
    bool m_acceptFailing = false;
    bool m_peerNamesWanted = false;
};
