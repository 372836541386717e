// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A TLS client on loopback from its own 127.x.y.z source, trusting any server; collects what it receives.

#include <QByteArray>
#include <QObject>
#include <QSsl>
#include <QString>

class QSslSocket;

class TlsLoopbackClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 10000;

    explicit TlsLoopbackClient(
        const QString& source, QSsl::SslProtocol protocol = QSsl::TlsV1_2OrLater, QObject* parent = nullptr);
    ~TlsLoopbackClient() override;

    // Binds to source, connects to 127.0.0.1:port and runs the handshake; true once encrypted.
    bool connectTo(quint16 port, int timeoutMs = kDefaultTimeoutMs);

    QSslSocket* socket() const { return m_socket; }
    bool isEncrypted() const;
    void send(const QByteArray& bytes);

    QByteArray received() const { return m_received; }
    bool waitForContains(const QByteArray& text, int timeoutMs = kDefaultTimeoutMs);
    bool isClosed() const;
    // Runs the event loop until the server has closed the connection.
    bool waitForClosed(int timeoutMs = kDefaultTimeoutMs);

private:
    QString m_source;
    QSslSocket* m_socket;
    QByteArray m_received;
    bool m_closed = false;
};
