#include "net/AgentTlsServer.h"

#include "core/CoreError.h"
#include "core/TokenDigest.h"
#include "net/AgentConnection.h"
#include "net/AgentServer.h"
#include "net/PeerNameResolver.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <utility>

namespace {

// The same probes as on the plain port: a workstation that lost power sends no close.
void enableKeepAlive(qintptr fd)
{
    if (fd < 0)
        return;
    const int on = 1;
    const int idle = AgentServer::kKeepAliveIdleSec;
    const int interval = AgentServer::kKeepAliveIntervalSec;
    const int probes = AgentServer::kKeepAliveProbes;
    const unsigned int userTimeout = AgentServer::kUserTimeoutMs;
    ::setsockopt(int(fd), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

QString dottedPeerAddress(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

AgentTlsServer::AgentTlsServer(
    quint16 port, const QHostAddress& address, PeerNameResolver* resolver, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_address(address)
    , m_ownResolver(resolver ? nullptr : std::make_unique<SystemPeerNameResolver>())
    , m_resolver(resolver ? resolver : m_ownResolver.get())
{
}

AgentTlsServer::~AgentTlsServer()
{
    for (AgentConnection* connection : std::as_const(m_connections))
        connection->disconnect(this);
    for (auto it = m_awaiting.cbegin(); it != m_awaiting.cend(); ++it)
        it.key()->disconnect(this);
    if (m_server)
        m_server->disconnect(this);
}

void AgentTlsServer::setIdentity(const QSslCertificate& certificate, const QSslKey& key)
{
    m_certificate = certificate;
    m_key = key;
}

void AgentTlsServer::start()
{
    if (isListening())
        return;
    if (!hasIdentity())
        throw CoreError(QStringLiteral("sem o certificado e a chave do servidor"));

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setLocalCertificate(m_certificate);
    tls.setPrivateKey(m_key);
    // Agents prove themselves by the token in their hello, not by certificates of their own.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Nor are authorities of any use: without them each connection's context is not filled
    // with the system's whole list, which costs more than the handshake itself.
    tls.setCaCertificates({});

    // The link is IPv4 only; "any address" of either family means every IPv4 interface.
    const QHostAddress address
        = m_address == QHostAddress::Any ? QHostAddress(QHostAddress::AnyIPv4) : m_address;

    auto* server = new QSslServer(this);
    server->setSslConfiguration(tls);
    server->setHandshakeTimeout(kHandshakeTimeoutMs);
    server->setMaxPendingConnections(kMaxPendingConnections);
    server->setListenBacklogSize(kListenBacklog);
    if (address.protocol() != QAbstractSocket::IPv4Protocol || !server->listen(address, m_port)) {
        const QString text = address.protocol() != QAbstractSocket::IPv4Protocol
            ? QStringLiteral("o endereço %1 não é IPv4").arg(address.toString())
            : server->errorString();
        delete server;
        throw CoreError(text);
    }
    // Queued, as on the plain port: a storm is taken one batch per turn of the event loop.
    connect(server, &QSslServer::pendingConnectionAvailable, this, &AgentTlsServer::onPendingConnection,
        Qt::QueuedConnection);
    connect(server, &QSslServer::acceptError, this,
        [this](QAbstractSocket::SocketError error) { onAcceptError(int(error)); });
    connect(
        server, &QSslServer::errorOccurred, this, [this](QSslSocket* socket, QAbstractSocket::SocketError) {
            // Only sockets still in their handshake report here; the server disposes of them.
            if (socket && !socket->isEncrypted())
                emit refused(
                    dottedPeerAddress(socket->peerAddress()), QStringLiteral("handshake TLS falhou"));
        });
    m_server = server;
    m_acceptFailing = false;
    if (m_port == 0)
        m_port = server->serverPort();
}

void AgentTlsServer::stop()
{
    if (!m_server)
        return;

    const QList<AgentConnection*> connections = std::exchange(m_connections, {});
    for (AgentConnection* connection : connections)
        connection->abortSilently();
    const QList<QSslSocket*> awaiting = m_awaiting.keys();
    m_awaiting.clear();
    for (QSslSocket* socket : awaiting) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }

    // Deferred: the caller may be running inside one of this server's own notices. The
    // sockets still in their handshake go with it.
    QSslServer* server = std::exchange(m_server, nullptr);
    server->disconnect(this);
    server->close();
    server->deleteLater();
}

bool AgentTlsServer::isListening() const
{
    return m_server && m_server->isListening();
}

quint16 AgentTlsServer::serverPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

void AgentTlsServer::onPendingConnection()
{
    m_acceptFailing = false;
    while (m_server && m_server->hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(m_server->nextPendingConnection());
        if (!socket)
            break;
        // The listener is replaced at every restart; the connection must not go with it.
        socket->setParent(this);
        enableKeepAlive(socket->socketDescriptor());
        awaitHello(socket);
    }
}

void AgentTlsServer::awaitHello(QSslSocket* socket)
{
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    // A coarse timer may fire a twentieth early; the client is owed its full five seconds.
    timer->setTimerType(Qt::PreciseTimer);
    m_awaiting.insert(socket, Awaiting { AgentHello(), timer });

    connect(timer, &QTimer::timeout, this,
        [this, socket] { refuse(socket, QStringLiteral("sem hello em %1 s").arg(kHelloTimeoutMs / 1000)); });
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { readHello(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] { forget(socket); });
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket] { forget(socket); });
    timer->start(kHelloTimeoutMs);

    // The hello may have come with the end of the handshake, before anyone listened for it.
    if (socket->state() != QAbstractSocket::ConnectedState)
        forget(socket);
    else if (socket->bytesAvailable() > 0)
        readHello(socket);
}

void AgentTlsServer::readHello(QSslSocket* socket)
{
    auto it = m_awaiting.find(socket);
    if (it == m_awaiting.end())
        return;
    AgentHello::State state = it->hello.state();
    while (state == AgentHello::State::Incomplete && socket->bytesAvailable() > 0)
        state = it->hello.feed(socket->read(Protocol::kMaxHelloBytes));

    switch (state) {
    case AgentHello::State::Incomplete:
        return;
    case AgentHello::State::Invalid:
        refuse(socket, QStringLiteral("hello inválido"));
        return;
    case AgentHello::State::Valid:
        if (!TokenDigest::matches(it->hello.token(), m_tokenDigest)) {
            refuse(socket, QStringLiteral("token inválido"));
            return;
        }
        accept(socket);
        return;
    }
}

void AgentTlsServer::refuse(QSslSocket* socket, const QString& reason)
{
    const QString peer = dottedPeerAddress(socket->peerAddress());
    m_awaiting.remove(socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    emit refused(peer, reason);
}

void AgentTlsServer::forget(QSslSocket* socket)
{
    if (!m_awaiting.remove(socket))
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void AgentTlsServer::accept(QSslSocket* socket)
{
    const Awaiting awaiting = m_awaiting.take(socket);
    delete awaiting.timer;
    socket->disconnect(this);
    // Anything sent after the hello came before any request; on the plain port it would be
    // discarded as unsolicited, and left here it would spoil the first reply.
    while (socket->bytesAvailable() > 0)
        socket->read(AgentConnection::kReadBufferSize);

    auto* connection = new AgentConnection(socket, this);
    m_connections.append(connection);
    connect(connection, &AgentConnection::disconnected, this, &AgentTlsServer::onConnectionGone);
    connect(connection, &AgentConnection::macReply, this, &AgentTlsServer::macReply);
    connect(connection, &AgentConnection::invalidMacReply, this, &AgentTlsServer::invalidMacReply);

    // A name is worth its look-up only where stations are matched by it.
    if (m_peerNamesWanted)
        m_resolver->lookup(
            QHostAddress(connection->peerAddress()), connection, [connection](const QString& name) {
                QMetaObject::invokeMethod(
                    connection, [connection, name] { connection->setPeerName(name); }, Qt::QueuedConnection);
            });

    emit clientConnected(connection);
}

void AgentTlsServer::onAcceptError(int code)
{
    QPointer<QSslServer> server = m_server;
    QTimer::singleShot(kAcceptRetryMs, this, [server] {
        if (server)
            server->resumeAccepting();
    });
    if (m_acceptFailing)
        return;
    m_acceptFailing = true;
    emit listenerError(QStringLiteral("Asynchronous socket error %1").arg(code));
}

void AgentTlsServer::onConnectionGone(AgentConnection* connection)
{
    emit clientDisconnected(connection);
    m_connections.removeOne(connection);
    connection->disconnect(this);
    connection->deleteLater();
}
