// SPDX-License-Identifier: GPL-3.0-or-later
#include "BareAgentServer.h"

#include "core/CoreError.h"
#include "net/AgentServer.h"
#include "net/PeerNameResolver.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

BareAgentServer::BareAgentServer(int backlog, QObject* parent)
    : QObject(parent)
    , m_backlog(backlog)
{
}

BareAgentServer::~BareAgentServer()
{
    for (QTcpSocket* socket : std::as_const(m_byAddress)) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
    if (m_server)
        m_server->disconnect(this);
}

void BareAgentServer::start()
{
    // Opened as the console's listener opens its own, so the two differ only in what
    // follows an accept.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw CoreError(QString::fromLocal8Bit(strerror(errno)));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0
        || ::listen(fd, m_backlog) < 0) {
        const int error = errno;
        ::close(fd);
        throw CoreError(QString::fromLocal8Bit(strerror(error)));
    }
    m_server = new QTcpServer(this);
    if (!m_server->setSocketDescriptor(fd)) {
        ::close(fd);
        throw CoreError(m_server->errorString());
    }
    connect(m_server, &QTcpServer::newConnection, this, &BareAgentServer::onNewConnection);
}

quint16 BareAgentServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void BareAgentServer::dropAll()
{
    const QHash<QString, QTcpSocket*> sockets = std::exchange(m_byAddress, {});
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    m_ready = 0;
    ++m_generation;
}

void BareAgentServer::onNewConnection()
{
    while (m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        socket->setParent(nullptr);
        const QString address = socket->peerAddress().toString();
        if (QTcpSocket* previous = m_byAddress.value(address))
            forget(previous, address);
        m_byAddress.insert(address, socket);
        connect(
            socket, &QTcpSocket::disconnected, this, [this, socket, address] { forget(socket, address); });
        connect(
            socket, &QTcpSocket::errorOccurred, this, [this, socket, address] { forget(socket, address); });
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        if (!m_resolver) {
            emit readyChanged(++m_ready);
            continue;
        }
        // A name that comes in after a drop belongs to a connection that is gone.
        const int generation = m_generation;
        m_resolver->lookup(socket->peerAddress(), socket, [this, generation](const QString&) {
            if (generation == m_generation)
                emit readyChanged(++m_ready);
        });
    }
}

void BareAgentServer::forget(QTcpSocket* socket, const QString& address)
{
    if (m_byAddress.value(address) == socket)
        m_byAddress.remove(address);
    socket->disconnect(this);
    socket->deleteLater();
}
