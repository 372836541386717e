#pragma once
// One open agent connection: its peer address, its looked-up peer name, commands out and the MAC reply in.

#include "net/MacReplyCollector.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

class AgentConnection : public QObject
{
    Q_OBJECT
public:
    // Bytes an agent may have waiting unsent on its connection before a command is dropped.
    static constexpr qint64 kMaxPendingWrite = 4096;

    // What one read takes from the socket at most; unsolicited data is read and discarded in
    // pieces of this size, so a flood never piles up in memory.
    static constexpr qint64 kReadBufferSize = 64 * 1024;

    // Takes ownership of an accepted socket. The server sets the keep-alive options.
    AgentConnection(QTcpSocket* socket, QObject* parent = nullptr);
    ~AgentConnection() override;

    // Dotted IPv4 address of the peer, kept from the accept (so it reads the same while the
    // disconnect handling runs).
    QString peerAddress() const { return m_peerAddress; }
    // Reverse-looked-up name, exactly as the resolver gave it; empty until known or when none.
    QString peerName() const { return m_peerName; }
    bool isPeerNameKnown() const { return m_peerNameKnown; }
    void setPeerName(const QString& name); // emits peerNameResolved once

    bool isOpen() const;
    // The socket's descriptor while open (for socket options), -1 afterwards.
    qintptr socketDescriptor() const;
    // One write of the bytes; dropped without notice when the connection cannot take them.
    // Returns whether the bytes were handed to the socket.
    bool sendCommand(const QByteArray& bytes);
    // Sends "CAPMAC" and waits for the reply for station (at most
    // MacReplyCollector::kTimeoutMs). Returns false, arming nothing, when it could not be sent.
    bool requestMac(const QString& station);

    // Closes without emitting disconnected (listener stop).
    void abortSilently();

signals:
    void peerNameResolved(AgentConnection* connection);
    // Closed by the peer, reset, or any network error: emitted once, while peer data still reads.
    void disconnected(AgentConnection* connection);
    // A complete, valid MAC reply to a pending CAPMAC.
    void macReply(AgentConnection* connection, const QString& station, const QString& mac);
    // A reply to a pending CAPMAC that was not a valid MAC address, or none came in time.
    void invalidMacReply(AgentConnection* connection);

private:
    void onReadyRead();
    void onGone();
    void onReplyTimeout();

    QTcpSocket* m_socket;
    QTimer* m_replyTimer;
    QString m_peerAddress;
    QString m_peerName;
    bool m_peerNameKnown = false;
    bool m_gone = false;
    QElapsedTimer m_clock;
    MacReplyCollector m_collector;
};
