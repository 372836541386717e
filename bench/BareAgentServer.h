// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The baseline of the agent link: the same kind of listener and event loop, accepting agents with no matching
// and no widgets.

#include <QHash>
#include <QObject>
#include <QString>

class PeerNameResolver;
class QTcpServer;
class QTcpSocket;

class BareAgentServer : public QObject
{
    Q_OBJECT
public:
    // backlog: passed to listen() as the console's listener passes its own.
    explicit BareAgentServer(int backlog, QObject* parent = nullptr);
    ~BareAgentServer() override;

    // Listens on 127.0.0.1, a free port; throws CoreError on failure.
    void start();
    quint16 port() const;

    // With a resolver every accepted connection's name is looked up, and a connection counts
    // as ready once its name is known; without one, at once.
    void setResolver(PeerNameResolver* resolver) { m_resolver = resolver; }
    int ready() const { return m_ready; }
    int open() const { return int(m_byAddress.size()); }

    // Closes every connection, as a list reload does.
    void dropAll();
    // The connection from that address (one agent per address), or nullptr.
    QTcpSocket* socketFor(const QString& address) const { return m_byAddress.value(address); }

signals:
    void readyChanged(int ready);

private:
    void onNewConnection();
    void forget(QTcpSocket* socket, const QString& address);

    int m_backlog;
    QTcpServer* m_server = nullptr;
    PeerNameResolver* m_resolver = nullptr;
    QHash<QString, QTcpSocket*> m_byAddress;
    int m_ready = 0;
    int m_generation = 0;
};
