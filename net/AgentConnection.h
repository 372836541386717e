// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One open agent connection: its peer address, its looked-up peer name, commands out and the MAC reply in.

#include "net/MacReplyCollector.h"
#include "net/SocketPoller.h"
#include "net/TlsStream.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QTcpSocket;
class QTimer;

class AgentConnection : public QObject, private SocketPoller::Watcher, private TlsStream::Listener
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
    // Takes ownership of an accepted plain descriptor (non-blocking), watched through poller
    // instead of a notifier of its own: a large office's thousands of idle agents then cost a
    // turn of the event loop nothing.
    AgentConnection(int fd, SocketPoller* poller, QObject* parent = nullptr);
    // Takes ownership of an encrypted session whose hello has been read, watched through its
    // listener's poller.
    AgentConnection(std::unique_ptr<TlsStream> stream, QObject* parent = nullptr);
    ~AgentConnection() override;

    // Dotted IPv4 address of the peer, kept from the accept (so it reads the same while the
    // disconnect handling runs).
    QString peerAddress() const { return m_peerAddress; }
    // The same address as a number (0 for a peer that is not IPv4).
    quint32 peerIPv4() const { return m_peerIPv4; }
    // Reverse-looked-up name, exactly as the resolver gave it; empty until known or when none.
    QString peerName() const { return m_peerName; }
    bool isPeerNameKnown() const { return m_peerNameKnown; }
    void setPeerName(const QString& name); // emits peerNameResolved once
    // Whether a look-up of the name has been asked for (by the server, or by listening to
    // peerNameResolved); marked by the server when it starts one.
    bool isPeerNameWanted() const { return m_peerNameWanted; }
    void setPeerNameWanted() { m_peerNameWanted = true; }

    bool isOpen() const;
    // Milliseconds since the accept.
    qint64 ageMs() const { return m_clock.elapsed(); }
    qint64 ageUs() const { return m_clock.nsecsElapsed() / 1000; }
    // The socket's descriptor while open (for socket options), -1 afterwards.
    qintptr socketDescriptor() const;
    // One write of the bytes; dropped without notice when the connection cannot take them.
    // Returns whether the bytes were handed to the socket.
    bool sendCommand(const QByteArray& bytes);
    // Sends "CAPMAC" and waits for the reply for station (at most
    // MacReplyCollector::kTimeoutMs). Returns false, arming nothing, when it could not be sent.
    bool requestMac(const QString& station);
    // How long a MAC reply is waited for (MacReplyCollector::kTimeoutMs unless set).
    void setReplyTimeoutMs(qint64 timeoutMs) { m_collector.setTimeoutMs(timeoutMs); }
    qint64 replyTimeoutMs() const { return m_collector.timeoutMs(); }

    // Marks the connection as inside one of its own notices while alive: a handler may be
    // using it, so whoever disposes of it must wait (disposeWhenIdle).
    class BusyScope
    {
    public:
        explicit BusyScope(AgentConnection* connection)
            : m_connection(connection)
        {
            ++m_connection->m_busy;
        }
        ~BusyScope() { m_connection->leaveBusy(); }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

    private:
        AgentConnection* m_connection;
    };
    bool isBusy() const { return m_busy > 0; }
    // Deletes the object now when no notice of it is being handled, otherwise from the event
    // loop once the last handler has returned.
    void disposeWhenIdle();

    // Closes without emitting disconnected (listener stop); the object is then disposed of
    // from the event loop.
    void abortSilently();
    // The same, leaving the object to whoever disposes of it.
    void closeSilently();
    // Closes from this side and reports it like any other end: disconnected, once.
    void close();

signals:
    void peerNameResolved(AgentConnection* connection);
    // Something began to listen to peerNameResolved while the name is not known and no
    // look-up has been asked for.
    void peerNameWanted(AgentConnection* connection);
    // Closed by the peer, reset, or any network error: emitted once, while peer data still reads.
    void disconnected(AgentConnection* connection);
    // A complete, valid MAC reply to a pending CAPMAC.
    void macReply(AgentConnection* connection, const QString& station, const QString& mac);
    // A reply to a pending CAPMAC that was not a valid MAC address, or none came in time.
    void invalidMacReply(AgentConnection* connection);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    void leaveBusy();
    void onReadyRead();
    void take(const QByteArray& bytes);
    void socketReady(quint32 events) override;
    void tlsReady(TlsStream* stream) override;
    void flushPending();
    // The plain descriptor: no longer watched, and closed.
    void releaseDescriptor();
    qint64 pendingWrite() const;
    void onGone();
    void onReplyTimeout();

    // Either a socket (one handed in by a test), a plain watched descriptor or a TLS session.
    QTcpSocket* m_socket = nullptr;
    std::unique_ptr<TlsStream> m_tls;
    int m_fd = -1;
    QPointer<SocketPoller> m_poller;
    quint64 m_watch = 0;
    QByteArray m_pendingOut;
    QTimer* m_replyTimer = nullptr; // made at the first CAPMAC
    QString m_peerAddress;
    quint32 m_peerIPv4 = 0;
    QString m_peerName;
    bool m_peerNameKnown = false;
    bool m_peerNameWanted = false;
    bool m_plain = true; // not TLS: bytes may go straight to the descriptor
    bool m_gone = false;
    int m_busy = 0;
    bool m_disposeWhenIdle = false;
    QElapsedTimer m_clock;
    MacReplyCollector m_collector;
};
