// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A TCP client on loopback from its own 127.x.y.z source, collecting what it receives; waits run the event
// loop.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

class QTcpSocket;

class LoopbackClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultTimeoutMs = 10000;

    // source: the local address the connection comes from, e.g. "127.0.0.2".
    explicit LoopbackClient(const QString& source, QObject* parent = nullptr);
    ~LoopbackClient() override;

    // Binds to source (port 0) and connects; true once connected.
    bool connectTo(quint16 port, const QHostAddress& server = QHostAddress::LocalHost,
        int timeoutMs = kDefaultTimeoutMs);

    QString source() const { return m_source; }
    QTcpSocket* socket() const { return m_socket; }
    quint16 localPort() const;
    bool isConnected() const;

    // Writes the bytes and flushes what the kernel takes at once; the rest goes from the loop.
    void send(const QByteArray& bytes);
    // Runs the event loop until everything written has left the client.
    bool waitForWritten(int timeoutMs = kDefaultTimeoutMs);

    QByteArray received() const { return m_received; }
    void clearReceived() { m_received.clear(); }
    // Runs the event loop until received() holds at least size bytes.
    bool waitForReceived(qsizetype size, int timeoutMs = kDefaultTimeoutMs);
    // Runs the event loop until received() contains text.
    bool waitForContains(const QByteArray& text, int timeoutMs = kDefaultTimeoutMs);

    // The server closed or reset the connection (seen by a read of end or an error).
    bool wasClosedByServer() const { return m_closedByServer; }
    bool waitForClosedByServer(int timeoutMs = kDefaultTimeoutMs);

    // Ordinary close (FIN) after whatever is still to be written.
    void closeGracefully();
    // Reset (SO_LINGER 0, then close): the server sees a connection reset.
    void reset();

private:
    QString m_source;
    QTcpSocket* m_socket;
    QByteArray m_received;
    bool m_closedByServer = false;
    bool m_closedHere = false;
};
