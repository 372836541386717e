#include "net/AgentServer.h"

#include "core/CoreError.h"
#include "net/AgentConnection.h"
#include "net/PeerNameResolver.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// The text the console has always shown for a listener that cannot start.
CoreError socketError(int error, const char* api)
{
    return CoreError(QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
                         .arg(QString::fromLocal8Bit(strerror(error)))
                         .arg(error)
                         .arg(QLatin1String(api)));
}

[[noreturn]] void failAndClose(int fd, const char* api)
{
    const int error = errno;
    ::close(fd);
    throw socketError(error, api);
}

// An agent whose workstation lost power never sends a close; the probes end its connection.
void enableKeepAlive(qintptr fd)
{
    if (fd < 0)
        return;
    const int on = 1;
    const int idle = AgentServer::kKeepAliveIdleSec;
    const int interval = AgentServer::kKeepAliveIntervalSec;
    const int probes = AgentServer::kKeepAliveProbes;
    const unsigned int userTimeout = AgentServer::kUserTimeoutMs;
    // Failures are an agent connection's own affair and stay silent.
    ::setsockopt(int(fd), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

} // namespace

AgentServer::AgentServer(
    quint16 port, const QHostAddress& address, PeerNameResolver* resolver, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_address(address)
    , m_ownResolver(resolver ? nullptr : std::make_unique<SystemPeerNameResolver>())
    , m_resolver(resolver ? resolver : m_ownResolver.get())
{
}

AgentServer::~AgentServer()
{
    // The children go with this object; none of them may report anything on the way.
    for (AgentConnection* connection : std::as_const(m_connections))
        connection->disconnect(this);
    if (m_server)
        m_server->disconnect(this);
}

void AgentServer::start()
{
    if (isListening())
        return;

    // The link is IPv4 only; "any address" of either family means every IPv4 interface.
    bool isV4 = m_address == QHostAddress::Any;
    const quint32 v4 = isV4 ? INADDR_ANY : m_address.toIPv4Address(&isV4);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw socketError(errno, "socket");

    // The connections a restart has just closed sit in TIME_WAIT on this port.
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        failAndClose(fd, "setsockopt");

    if (!isV4) {
        errno = EAFNOSUPPORT;
        failAndClose(fd, "bind");
    }
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(m_port);
    local.sin_addr.s_addr = htonl(v4);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0)
        failAndClose(fd, "bind");

    if (::listen(fd, kListenBacklog) < 0)
        failAndClose(fd, "listen");

    auto* server = new QTcpServer(this);
    server->setMaxPendingConnections(kMaxPendingConnections);
    if (!server->setSocketDescriptor(fd)) {
        const QString text = server->errorString();
        delete server;
        ::close(fd);
        throw CoreError(text);
    }
    // Queued, so the listener accepts at most kMaxPendingConnections and then waits for them
    // to be taken: a reload's reconnect storm is handled one batch per turn of the event loop,
    // not in a single stall that lasts for as long as agents keep arriving.
    connect(server, &QTcpServer::newConnection, this, &AgentServer::onNewConnection, Qt::QueuedConnection);
    connect(server, &QTcpServer::acceptError, this,
        [this](QAbstractSocket::SocketError error) { onAcceptError(int(error)); });
    m_server = server;
    m_acceptFailing = false;
    // Port 0 picks a free port once; restarts keep it, so agents find the listener again.
    if (m_port == 0)
        m_port = server->serverPort();
}

void AgentServer::stop()
{
    if (!m_server)
        return;

    const QList<AgentConnection*> connections = std::exchange(m_connections, {});
    for (AgentConnection* connection : connections)
        connection->abortSilently();

    // Deferred: the caller may be running inside one of this server's own notices.
    QTcpServer* server = std::exchange(m_server, nullptr);
    server->disconnect(this);
    server->close();
    server->deleteLater();
}

bool AgentServer::isListening() const
{
    return m_server && m_server->isListening();
}

quint16 AgentServer::serverPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

void AgentServer::onNewConnection()
{
    m_acceptFailing = false;
    // A handler of clientConnected may restart the listener; the loop then reads the new one.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        enableKeepAlive(socket->socketDescriptor());

        auto* connection = new AgentConnection(socket, this);
        m_connections.append(connection);
        connect(connection, &AgentConnection::disconnected, this, &AgentServer::onConnectionGone);
        connect(connection, &AgentConnection::macReply, this, &AgentServer::macReply);
        connect(connection, &AgentConnection::invalidMacReply, this, &AgentServer::invalidMacReply);

        // The answer is always delivered from the event loop, after clientConnected, even
        // from a resolver that knows it at once; it is dropped with the connection.
        m_resolver->lookup(
            QHostAddress(connection->peerAddress()), connection, [connection](const QString& name) {
                QMetaObject::invokeMethod(
                    connection, [connection, name] { connection->setPeerName(name); }, Qt::QueuedConnection);
            });

        emit clientConnected(connection);
    }
}

void AgentServer::onAcceptError(int code)
{
    // QTcpServer stops accepting after a failed accept; a shortage of descriptors or memory
    // passes, so try again shortly instead of staying deaf until the next list reload.
    QPointer<QTcpServer> server = m_server;
    QTimer::singleShot(kAcceptRetryMs, this, [server] {
        if (server)
            server->resumeAccepting();
    });
    if (m_acceptFailing)
        return;
    m_acceptFailing = true;
    emit listenerError(QStringLiteral("Asynchronous socket error %1").arg(code));
}

void AgentServer::onConnectionGone(AgentConnection* connection)
{
    emit clientDisconnected(connection);
    // A handler may have stopped the listener already, which took the connection out itself.
    m_connections.removeOne(connection);
    connection->disconnect(this);
    connection->deleteLater();
}
