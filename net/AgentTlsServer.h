// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The trusted agents' listener (TLS 1.2 or later, IPv4): hands out a connection only after the agent's hello
// carries the site token.

#include "core/AgentHello.h"
#include "core/Protocol.h"
#include "net/AgentServer.h"
#include "net/TlsStream.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

class AgentConnection;
class PeerNameResolver;
class QSocketNotifier;
class QTimer;
class SocketPoller;
class TlsServerContext;

class AgentTlsServer : public QObject, private TlsStream::Listener
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = Protocol::kAgentTlsPort;
    // As on the plain port: the kernel cuts it down to its cap (net.core.somaxconn), and a
    // shorter queue than the office reconnecting at once drops agents into their back-off.
    static constexpr int kListenBacklog = AgentServer::kListenBacklog;
    // Connections in their handshake or waiting for their hello, in all and from one source
    // address. With all places taken, accepting waits (newcomers stay in the kernel's queue)
    // until any of them ends, however it ends; beyond the places of its address, a newcomer
    // is closed at once, so one machine cannot keep the others out.
    static constexpr int kMaxPendingHandshakes = 128;
    static constexpr int kMaxHandshakesPerAddress = 4;
    // Agent connections from one source address that belong to no station at most, as on the plain
    // port; beyond that the oldest of them is closed.
    static constexpr int kMaxConnectionsPerAddress = 4;
    // Handshake work done in one turn of the event loop at most: a storm of agents takes its
    // handshakes in slices and the operator's clicks get through between them.
    static constexpr int kHandshakeTurnBudgetUs = 8000;
    // New connections taken in one turn at most, and the time one turn may spend taking them
    // (each starts its handshake at once).
    static constexpr int kMaxAcceptsPerTurn = 256;
    static constexpr int kAcceptTurnBudgetUs = 5000;
    // Neither a handshake nor a hello may keep a connection for longer.
    static constexpr int kHandshakeTimeoutMs = int(Protocol::kHelloTimeoutMs);
    static constexpr int kHelloTimeoutMs = int(Protocol::kHelloTimeoutMs);
    // While accepting is paused because descriptors are short or an accept failed, how often
    // it looks again.
    static constexpr int kAcceptRetryMs = 50;
    // A run of refused connections is told in one line once none came for kRefusalQuietMs,
    // or every kRefusalReportMs while it goes on.
    static constexpr int kRefusalQuietMs = 1000;
    static constexpr int kRefusalReportMs = 10000;
    // Connections dropped by a stop, disposed of per turn of the event loop at most.
    static constexpr int kDisposalsPerTurn = AgentServer::kDisposalsPerTurn;

    // The line for a run of count refused connections from that many addresses.
    static QString refusalText(int count, int addresses);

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
    // How long the connections made from now on wait for a MAC reply (MacReplyCollector::kTimeoutMs
    // unless set; tests that watch the wait end set a short one).
    void setMacReplyTimeoutMs(qint64 timeoutMs) { m_macReplyTimeoutMs = timeoutMs; }
    qint64 macReplyTimeoutMs() const { return m_macReplyTimeoutMs; }
    void setPeerNamesWanted(bool wanted) { m_peerNamesWanted = wanted; }
    // Tells which connections belong to a station, for the count of one address's connections.
    void setOwnedTest(std::function<bool(const AgentConnection*)> isOwned) { m_isOwned = std::move(isOwned); }

    // Does nothing when listening. Otherwise builds the TLS context every connection shares
    // and opens the listening socket; without an identity, with one OpenSSL refuses, or when
    // the port cannot be bound, throws CoreError and stays stopped.
    void start();
    // Does nothing when stopped. Otherwise closes every connection, matched or still in its
    // handshake or waiting for its hello, with no disconnect handling, and the listening socket.
    void stop();
    void restart()
    {
        stop();
        start();
    }
    bool isListening() const { return m_listenFd >= 0; }
    // The bound port. Started on port 0, the listener takes a free port and keeps it for restarts.
    quint16 serverPort() const { return isListening() ? m_port : 0; }

    // Connections whose hello was valid, in accept order, index 0 the oldest.
    const QList<AgentConnection*>& connections() const { return m_connections; }
    // Encrypted connections still waiting for their hello.
    int awaitingHelloCount() const;
    // Connections in their handshake or waiting for their hello.
    int pendingHandshakeCount() const { return int(m_pending.size()); }
    // Whether accepting waits for a place, for descriptors or after a failed accept.
    bool isAcceptingPaused() const { return m_paused; }

signals:
    // The same notices as the plain listener's, for connections whose hello was valid.
    void clientConnected(AgentConnection* connection);
    void clientDisconnected(AgentConnection* connection);
    void macReply(AgentConnection* connection, const QString& station, const QString& mac);
    void invalidMacReply(AgentConnection* connection);
    // A run of failed accepts (out of descriptors or memory), as the plain listener tells it.
    void listenerError(const QString& text);
    // A client that was closed without becoming an agent connection, and why (never with
    // anything it sent).
    void refused(const QString& peerAddress, const QString& reason);
    // One line for the event log per run of refused clients (refusalText).
    void refusals(const QString& text);

private:
    struct Pending
    {
        std::unique_ptr<TlsStream> stream;
        quint32 peerIPv4 = 0;
        AgentHello hello;
        qint64 deadlineMs = 0;
    };

    void onReadable();
    void takeAccepted(int fd, quint32 peerIPv4);
    void tlsReady(TlsStream* stream) override;
    void readHello(TlsStream* stream);
    void refuse(TlsStream* stream, const QString& reason);
    void refuseAddress(quint32 peerIPv4, const QString& reason);
    void forget(TlsStream* stream);
    void accept(TlsStream* stream);
    void onConnectionGone(AgentConnection* connection);
    void expire();
    void armExpiry();
    void pause(bool retry);
    void resumeIfRoom();
    void tryResume();
    bool descriptorsShort(int lowestFree) const;
    void noteAcceptFailure(int error);
    void reportAcceptFailures();
    void reportRefusals();
    void onRefusalTimer();
    void openSpare();
    void closeSpare();
    void disposeSlice();

    quint16 m_port;
    QHostAddress m_address;
    std::unique_ptr<PeerNameResolver> m_ownResolver;
    PeerNameResolver* m_resolver;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QByteArray m_tokenDigest;
    std::shared_ptr<TlsServerContext> m_context;
    int m_listenFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    // Handshakes and agent connections alike are watched through it.
    SocketPoller* m_poller;
    QTimer* m_expiryTimer;
    QTimer* m_resumeTimer;
    QTimer* m_refusalTimer;
    QTimer* m_disposeTimer;
    std::deque<AgentConnection*> m_toDispose;
    QElapsedTimer m_clock;
    std::unordered_map<TlsStream*, Pending> m_pending;
    QHash<quint32, int> m_pendingByAddress;
    QList<AgentConnection*> m_connections;
    QHash<quint32, QList<AgentConnection*>> m_byAddress;
    quint64 m_generation = 0;
    qint64 m_macReplyTimeoutMs = Protocol::kReplyTimeoutMs;
    std::function<bool(const AgentConnection*)> m_isOwned;
    bool m_paused = false;
    bool m_retrying = false;
    bool m_peerNamesWanted = false;
    int m_spareFd = -1;
    long m_openFilesLimit = -1;
    int m_failureCode = 0;
    int m_failureCount = 0;
    int m_refusedCount = 0;
    QSet<quint32> m_refusedAddresses;
    qint64 m_refusalRunStartMs = 0;
    qint64 m_lastRefusalMs = 0;
};
