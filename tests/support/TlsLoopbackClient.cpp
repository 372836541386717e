// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TlsLoopbackClient.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>

TlsLoopbackClient::TlsLoopbackClient(const QString& source, QSsl::SslProtocol protocol, QObject* parent)
    : QObject(parent)
    , m_source(source)
    , m_socket(new QSslSocket(this))
{
    QSslConfiguration configuration = m_socket->sslConfiguration();
    configuration.setProtocol(protocol);
    // The client under test is the console's peer, not its judge: any certificate will do.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_socket->setSslConfiguration(configuration);
    connect(m_socket, &QSslSocket::readyRead, this, [this] { m_received += m_socket->readAll(); });
    connect(m_socket, &QSslSocket::disconnected, this, [this] { m_closed = true; });
    connect(m_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::NetworkError
            || error == QAbstractSocket::SslHandshakeFailedError)
            m_closed = true;
    });
}

TlsLoopbackClient::~TlsLoopbackClient()
{
    m_socket->disconnect(this);
    m_socket->abort();
}

bool TlsLoopbackClient::connectTo(quint16 port, int timeoutMs)
{
    if (!m_socket->bind(QHostAddress(m_source), 0))
        return false;
    m_socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    return QTest::qWaitFor([this] { return isEncrypted() || m_closed; }, timeoutMs) && isEncrypted();
}

bool TlsLoopbackClient::isEncrypted() const
{
    return m_socket->isEncrypted() && m_socket->state() == QAbstractSocket::ConnectedState;
}

void TlsLoopbackClient::send(const QByteArray& bytes)
{
    m_socket->write(bytes);
    m_socket->flush();
}

bool TlsLoopbackClient::waitForContains(const QByteArray& text, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_received.contains(text); }, timeoutMs);
}

bool TlsLoopbackClient::isClosed() const
{
    return m_closed || m_socket->state() == QAbstractSocket::UnconnectedState;
}

bool TlsLoopbackClient::waitForClosed(int timeoutMs)
{
    return QTest::qWaitFor([this] { return isClosed(); }, timeoutMs);
}
