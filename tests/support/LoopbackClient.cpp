// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/LoopbackClient.h"

#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>

LoopbackClient::LoopbackClient(const QString& source, QObject* parent)
    : QObject(parent)
    , m_source(source)
    , m_socket(new QTcpSocket(this))
{
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { m_received += m_socket->readAll(); });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        if (!m_closedHere)
            m_closedByServer = true;
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (!m_closedHere
            && (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::NetworkError))
            m_closedByServer = true;
    });
}

LoopbackClient::~LoopbackClient()
{
    m_socket->disconnect(this);
    m_socket->abort();
}

bool LoopbackClient::connectTo(quint16 port, const QHostAddress& server, int timeoutMs)
{
    if (!m_socket->bind(QHostAddress(m_source), 0))
        return false;
    m_socket->connectToHost(server, port);
    return QTest::qWaitFor([this] { return isConnected(); }, timeoutMs);
}

quint16 LoopbackClient::localPort() const
{
    return m_socket->localPort();
}

bool LoopbackClient::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void LoopbackClient::send(const QByteArray& bytes)
{
    m_socket->write(bytes);
    m_socket->flush();
}

bool LoopbackClient::waitForWritten(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_socket->bytesToWrite() == 0; }, timeoutMs);
}

bool LoopbackClient::waitForReceived(qsizetype size, int timeoutMs)
{
    return QTest::qWaitFor([this, size] { return m_received.size() >= size; }, timeoutMs);
}

bool LoopbackClient::waitForContains(const QByteArray& text, int timeoutMs)
{
    return QTest::qWaitFor([this, &text] { return m_received.contains(text); }, timeoutMs);
}

bool LoopbackClient::waitForClosedByServer(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_closedByServer; }, timeoutMs);
}

void LoopbackClient::closeGracefully()
{
    m_closedHere = true;
    m_socket->disconnectFromHost();
}

void LoopbackClient::reset()
{
    m_closedHere = true;
    const linger hard { 1, 0 };
    ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    m_socket->abort();
}
