// SPDX-License-Identifier: GPL-3.0-or-later
// The agent link listener with real agents on loopback, each from its own 127.0.0.x address.

#include "core/CoreError.h"
#include "net/AgentConnection.h"
#include "net/AgentServer.h"
#include "support/FakeResolver.h"
#include "support/LoopbackClient.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kWaitMs = 10000;

enum class CloseKind { Graceful, Reset, Abort };

// A raw socket of the test's own holding a port that the server then wants. Bound to all
// interfaces it also proves that no other socket of the machine uses the port on any address.
class PortBlocker
{
public:
    PortBlocker(bool listening, quint32 address)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(address);
        socklen_t size = sizeof local;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), size) == 0
            && (!listening || ::listen(m_fd, 1) == 0)
            && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size) == 0)
            m_port = ntohs(local.sin_port);
    }
    ~PortBlocker() { release(); }
    quint16 port() const { return m_port; }
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// A port that was free a moment ago, for a server that must come back on the same one.
quint16 freePort()
{
    PortBlocker probe(false, INADDR_ANY);
    return probe.port();
}

// A blocking client socket of the test's own from a loopback source: its descriptor is taken
// when it is made, so connecting later needs none (for tests that run short of descriptors).
class RawClient
{
public:
    explicit RawClient(const QString& source)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.toLatin1().constData(), &local.sin_addr);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            close();
    }
    RawClient(RawClient&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    RawClient& operator=(RawClient&&) = delete;
    ~RawClient() { close(); }

    bool connectTo(quint16 port)
    {
        sockaddr_in remote {};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    }
    // Whether the server has closed or reset the connection (looked at without waiting).
    bool closedByServer() { return waitForClose(0); }
    bool waitForClose(int timeoutMs)
    {
        if (m_fd < 0)
            return false;
        pollfd entry { m_fd, POLLIN, 0 };
        if (::poll(&entry, 1, timeoutMs) <= 0)
            return false;
        char byte;
        return ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

int intOption(qintptr fd, int level, int name)
{
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(int(fd), level, name, &value, &size) != 0)
        return -1;
    return value;
}

} // namespace

Q_DECLARE_METATYPE(CloseKind)

class TstAgentServer : public QObject
{
    Q_OBJECT

private:
    // port 0: an ephemeral port, a new one at each start; a restart test needs a fixed one.
    std::unique_ptr<AgentServer> startedServer(
        const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0)
    {
        auto server = std::make_unique<AgentServer>(port, address, &m_resolver);
        server->start();
        return server;
    }

    // Connects a client and waits until the server has accepted it.
    LoopbackClient* connectClient(AgentServer& server, const QString& source, QObject* owner)
    {
        QSignalSpy connected(&server, &AgentServer::clientConnected);
        auto* client = new LoopbackClient(source, owner);
        if (!client->connectTo(server.serverPort()))
            return nullptr;
        if (connected.isEmpty() && !connected.wait(kWaitMs))
            return nullptr;
        return client;
    }

    FakeResolver m_resolver;

private slots:
    void init() { m_resolver = FakeResolver(); }

    void startsOnEphemeralPortAndStopsTwice()
    {
        AgentServer server(0, QHostAddress::LocalHost, &m_resolver);
        QVERIFY(!server.isListening());
        server.stop(); // stopped: nothing
        server.start();
        QVERIFY(server.isListening());
        const quint16 port = server.serverPort();
        QVERIFY(port != 0);
        server.start(); // listening: nothing, same socket
        QCOMPARE(server.serverPort(), port);
        server.stop();
        QVERIFY(!server.isListening());
        server.stop();
        QVERIFY(!server.isListening());
        // A restart must not move the agents' target to another free port.
        server.restart();
        QVERIFY(server.isListening());
        QCOMPARE(server.serverPort(), port);
    }

    void secondStartKeepsConnections()
    {
        auto server = startedServer();
        QObject owner;
        QVERIFY(connectClient(*server, QStringLiteral("127.0.0.2"), &owner));
        server->start();
        QCOMPARE(server->connections().size(), 1);
        QVERIFY(server->connections().first()->isOpen());
    }

    void connectAndDisconnect_data()
    {
        QTest::addColumn<QHostAddress>("listenOn");
        QTest::addColumn<QString>("source");
        QTest::addColumn<CloseKind>("closeKind");
        QTest::newRow("graceful close")
            << QHostAddress(QHostAddress::LocalHost) << QStringLiteral("127.0.0.2") << CloseKind::Graceful;
        QTest::newRow("reset") << QHostAddress(QHostAddress::LocalHost) << QStringLiteral("127.0.0.3")
                               << CloseKind::Reset;
        QTest::newRow("abort") << QHostAddress(QHostAddress::LocalHost) << QStringLiteral("127.0.0.4")
                               << CloseKind::Abort;
        QTest::newRow("all interfaces, graceful")
            << QHostAddress(QHostAddress::AnyIPv4) << QStringLiteral("127.1.2.3") << CloseKind::Graceful;
        QTest::newRow("all interfaces, reset")
            << QHostAddress(QHostAddress::AnyIPv4) << QStringLiteral("127.200.0.9") << CloseKind::Reset;
    }

    void connectAndDisconnect()
    {
        QFETCH(QHostAddress, listenOn);
        QFETCH(QString, source);
        QFETCH(CloseKind, closeKind);

        auto server = startedServer(listenOn);
        QSignalSpy connected(server.get(), &AgentServer::clientConnected);
        QSignalSpy disconnected(server.get(), &AgentServer::clientDisconnected);

        LoopbackClient client(source);
        QVERIFY(client.connectTo(server->serverPort()));
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, kWaitMs);
        auto* connection = connected.first().first().value<AgentConnection*>();
        QCOMPARE(connection->peerAddress(), source);
        QVERIFY(connection->isOpen());
        QCOMPARE(server->connections(), QList<AgentConnection*> { connection });

        // During the signal the connection still reads and is still in the list.
        QString addressDuringSignal;
        bool listedDuringSignal = false;
        bool openDuringSignal = true;
        connect(server.get(), &AgentServer::clientDisconnected, this, [&](AgentConnection* gone) {
            addressDuringSignal = gone->peerAddress();
            listedDuringSignal = server->connections().contains(gone);
            openDuringSignal = gone->isOpen();
        });
        QPointer<AgentConnection> guard(connection);

        switch (closeKind) {
        case CloseKind::Graceful:
            client.closeGracefully();
            break;
        case CloseKind::Reset:
            client.reset();
            break;
        case CloseKind::Abort:
            client.socket()->abort();
            break;
        }

        QVERIFY(disconnected.wait(kWaitMs));
        QCOMPARE(disconnected.size(), 1);
        QCOMPARE(disconnected.first().first().value<AgentConnection*>(), connection);
        QCOMPARE(addressDuringSignal, source);
        QVERIFY(listedDuringSignal);
        QVERIFY(!openDuringSignal);
        QVERIFY(server->connections().isEmpty());
        // Disposed of from the event loop, and never reported twice.
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kWaitMs);
        QCOMPARE(disconnected.size(), 1);
        QVERIFY(server->isListening());
    }

    void peerClosingBeforeTheAcceptIsTaken_data()
    {
        QTest::addColumn<CloseKind>("closeKind");
        QTest::newRow("graceful close") << CloseKind::Graceful;
        QTest::newRow("reset") << CloseKind::Reset;
    }

    void peerClosingBeforeTheAcceptIsTaken()
    {
        QFETCH(CloseKind, closeKind);
        auto server = startedServer();
        QSignalSpy connected(server.get(), &AgentServer::clientConnected);
        QSignalSpy disconnected(server.get(), &AgentServer::clientDisconnected);

        // A blocking connect completes in the kernel: the server has not run yet.
        QTcpSocket raw;
        raw.bind(QHostAddress(QStringLiteral("127.0.0.5")), 0);
        raw.connectToHost(QHostAddress::LocalHost, server->serverPort());
        QVERIFY(raw.waitForConnected(kWaitMs));
        if (closeKind == CloseKind::Reset) {
            const linger hard { 1, 0 };
            ::setsockopt(int(raw.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        raw.abort();

        QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, kWaitMs);
        QCOMPARE(connected.size(), 1);
        QCOMPARE(disconnected.first().first(), connected.first().first());
        QVERIFY(server->connections().isEmpty());
    }

    void acceptOrderAndTwoConnectionsFromOneAddress()
    {
        auto server = startedServer();
        QSignalSpy disconnected(server.get(), &AgentServer::clientDisconnected);
        QObject owner;
        const QStringList sources { QStringLiteral("127.0.0.7"), QStringLiteral("127.0.0.3"),
            QStringLiteral("127.0.0.7"), QStringLiteral("127.0.0.2") };
        QList<LoopbackClient*> clients;
        for (const QString& source : sources) {
            LoopbackClient* client = connectClient(*server, source, &owner);
            QVERIFY(client);
            clients.append(client);
        }

        QStringList listed;
        for (AgentConnection* connection : server->connections())
            listed.append(connection->peerAddress());
        QCOMPARE(listed, sources);

        // The two connections from one address are separate: each gets its own commands.
        const QList<AgentConnection*> before = server->connections();
        QVERIFY(before.at(0)->sendCommand("REINICIAR"));
        QVERIFY(before.at(2)->sendCommand("DESLIGAR"));
        QVERIFY(clients.at(0)->waitForReceived(9));
        QVERIFY(clients.at(2)->waitForReceived(8));
        QCOMPARE(clients.at(0)->received(), QByteArray("REINICIAR"));
        QCOMPARE(clients.at(2)->received(), QByteArray("DESLIGAR"));

        // The first of the pair closes: the other stays, the order of the rest is kept.
        clients.at(0)->closeGracefully();
        QVERIFY(disconnected.wait(kWaitMs));
        QCOMPARE(disconnected.first().first().value<AgentConnection*>(), before.at(0));
        QCOMPARE(
            server->connections(), (QList<AgentConnection*> { before.at(1), before.at(2), before.at(3) }));
        QVERIFY(before.at(2)->isOpen());
    }

    void acceptedConnectionsProbeTheirPeer()
    {
        auto server = startedServer();
        QObject owner;
        QVERIFY(connectClient(*server, QStringLiteral("127.0.0.2"), &owner));
        const qintptr fd = server->connections().first()->socketDescriptor();
        QVERIFY(fd >= 0);
        QCOMPARE(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), AgentServer::kKeepAliveIdleSec);
        QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), AgentServer::kKeepAliveIntervalSec);
        QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), AgentServer::kKeepAliveProbes);
        // Unacknowledged commands to a dead station end it within the same minute.
        QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), AgentServer::kUserTimeoutMs);
    }

    void restartClosesEveryConnectionSilently()
    {
        auto server = startedServer(QHostAddress::AnyIPv4, freePort());
        QSignalSpy connected(server.get(), &AgentServer::clientConnected);
        QSignalSpy disconnected(server.get(), &AgentServer::clientDisconnected);
        QObject owner;
        QList<LoopbackClient*> clients;
        QList<QPointer<AgentConnection>> guards;
        for (const char* source : { "127.0.0.2", "127.0.0.3", "127.0.0.3" }) {
            LoopbackClient* client = connectClient(*server, QString::fromLatin1(source), &owner);
            QVERIFY(client);
            clients.append(client);
        }
        for (AgentConnection* connection : server->connections())
            guards.append(connection);
        const quint16 port = server->serverPort();

        server->restart();

        QVERIFY(server->isListening());
        QCOMPARE(server->serverPort(), port);
        QVERIFY(server->connections().isEmpty());
        // Not freed inside the call: a handler of one of them may be running.
        for (const auto& guard : guards)
            QVERIFY(!guard.isNull());

        for (LoopbackClient* client : clients)
            QVERIFY(client->waitForClosedByServer());
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(guards.cbegin(), guards.cend(), [](const auto& guard) { return guard.isNull(); }),
            kWaitMs);

        // The agents reconnect at once to the same port.
        connected.clear();
        QList<LoopbackClient*> again;
        for (const char* source : { "127.0.0.2", "127.0.0.3" }) {
            auto* client = new LoopbackClient(QString::fromLatin1(source), &owner);
            QVERIFY(client->connectTo(port));
            again.append(client);
        }
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 2, kWaitMs);
        QCOMPARE(server->connections().size(), 2);
        QVERIFY(server->connections().first()->sendCommand("DESLIGAR"));
        QVERIFY(again.first()->waitForReceived(8));

        QCOMPARE(disconnected.size(), 0);
    }

    void stopFromInsideHandlers_data()
    {
        QTest::addColumn<QString>("signal");
        QTest::newRow("clientConnected") << QStringLiteral("clientConnected");
        QTest::newRow("clientDisconnected") << QStringLiteral("clientDisconnected");
        QTest::newRow("macReply") << QStringLiteral("macReply");
        QTest::newRow("invalidMacReply") << QStringLiteral("invalidMacReply");
    }

    // What a stored MAC address does: the list reload restarts the listener from inside the
    // handler of the very connection that sent the reply.
    void stopFromInsideHandlers()
    {
        QFETCH(QString, signal);
        auto server = startedServer(QHostAddress::LocalHost, freePort());
        const quint16 port = server->serverPort();
        int restarts = 0;
        QString readAfterRestart;
        bool openAfterRestart = true;
        // The handler goes on using its connection after the restart, as the console does
        // when it logs and shows its box: the object must still be there until it returns.
        auto restart = [&](AgentConnection* connection) {
            ++restarts;
            server->restart();
            // As a box would: an event loop runs inside the handler, and the disposal of
            // the dropped connections with it.
            QTest::qWait(30);
            readAfterRestart = connection->peerAddress();
            openAfterRestart = connection->isOpen();
        };
        if (signal == QLatin1String("clientConnected"))
            connect(server.get(), &AgentServer::clientConnected, this, [&](AgentConnection* connection) {
                // Only the second agent triggers it; the first must be closed with it.
                if (connection->peerAddress() == QLatin1String("127.0.0.3"))
                    restart(connection);
            });
        else if (signal == QLatin1String("clientDisconnected"))
            connect(server.get(), &AgentServer::clientDisconnected, this, restart);
        else if (signal == QLatin1String("macReply"))
            connect(server.get(), &AgentServer::macReply, this, restart);
        else
            connect(server.get(), &AgentServer::invalidMacReply, this, restart);

        QObject owner;
        LoopbackClient* first = connectClient(*server, QStringLiteral("127.0.0.2"), &owner);
        QVERIFY(first);
        LoopbackClient* second = nullptr;
        if (signal == QLatin1String("clientConnected")) {
            second = new LoopbackClient(QStringLiteral("127.0.0.3"), &owner);
            // Closed again inside the handler, maybe before the client has seen it open.
            second->connectTo(port, QHostAddress::LocalHost, 2000);
        } else if (signal == QLatin1String("clientDisconnected")) {
            second = connectClient(*server, QStringLiteral("127.0.0.3"), &owner);
            QVERIFY(second);
            first->closeGracefully();
        } else {
            second = connectClient(*server, QStringLiteral("127.0.0.3"), &owner);
            QVERIFY(second);
            QVERIFY(server->connections().last()->requestMac(QStringLiteral("ESTACAO03")));
            QVERIFY(second->waitForContains("CAPMAC"));
            second->send(signal == QLatin1String("macReply") ? QByteArray("MAC001A2B3C4D5E")
                                                             : QByteArray("MACnot-an-address"));
        }

        QTRY_COMPARE_WITH_TIMEOUT(restarts, 1, kWaitMs);
        QCOMPARE(readAfterRestart,
            QLatin1String(signal == QLatin1String("clientDisconnected") ? "127.0.0.2" : "127.0.0.3"));
        QVERIFY(!openAfterRestart);
        QVERIFY(second->waitForClosedByServer());
        if (signal != QLatin1String("clientDisconnected"))
            QVERIFY(first->waitForClosedByServer());
        QVERIFY(server->isListening());
        QCOMPARE(server->serverPort(), port);
        QVERIFY(server->connections().isEmpty());

        // Let the deferred disposals run, then the listener still works.
        QTest::qWait(50);
        LoopbackClient* back = connectClient(*server, QStringLiteral("127.0.0.4"), &owner);
        QVERIFY(back);
        QVERIFY(server->connections().last()->sendCommand("REINICIAR"));
        QVERIFY(back->waitForReceived(9));
        QCOMPARE(restarts, 1);
    }

    void startOnTakenPort_data()
    {
        QTest::addColumn<bool>("blockerListens");
        QTest::addColumn<quint32>("blockerAddress");
        QTest::addColumn<QHostAddress>("listenOn");
        QTest::newRow("listening, same address")
            << true << quint32(INADDR_LOOPBACK) << QHostAddress(QHostAddress::LocalHost);
        QTest::newRow("listening on all interfaces")
            << true << quint32(INADDR_ANY) << QHostAddress(QHostAddress::LocalHost);
        QTest::newRow("both on all interfaces")
            << true << quint32(INADDR_ANY) << QHostAddress(QHostAddress::AnyIPv4);
        QTest::newRow("bound only") << false << quint32(INADDR_ANY) << QHostAddress(QHostAddress::AnyIPv4);
    }

    void startOnTakenPort()
    {
        QFETCH(bool, blockerListens);
        QFETCH(quint32, blockerAddress);
        QFETCH(QHostAddress, listenOn);
        PortBlocker blocker(blockerListens, blockerAddress);
        QVERIFY(blocker.port() != 0);

        AgentServer server(blocker.port(), listenOn, &m_resolver);
        QString text;
        try {
            server.start();
        } catch (const CoreError& error) {
            text = error.text();
        }
        const QRegularExpression pattern(
            QStringLiteral("^Windows socket error: \\S.* \\(%1\\), on API 'bind'$").arg(EADDRINUSE));
        QVERIFY2(pattern.match(text).hasMatch(), qPrintable(text));
        QVERIFY(text.contains(QString::fromLocal8Bit(strerror(EADDRINUSE))));
        QVERIFY(!server.isListening());
        QCOMPARE(server.serverPort(), quint16(0));
        server.stop(); // stays stopped, and stop on it is harmless

        blocker.release();
        server.start();
        QVERIFY(server.isListening());
        QCOMPARE(server.serverPort(), blocker.port());
        LoopbackClient client(QStringLiteral("127.0.0.2"));
        QSignalSpy connected(&server, &AgentServer::clientConnected);
        QVERIFY(client.connectTo(blocker.port()));
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, kWaitMs);
    }

    void startOnAnAddressOfAnotherFamily()
    {
        AgentServer server(0, QHostAddress::LocalHostIPv6, &m_resolver);
        QVERIFY_THROWS_EXCEPTION(CoreError, server.start());
        QVERIFY(!server.isListening());
    }

    void commandsReachExactlyTheirClient()
    {
        auto server = startedServer();
        QObject owner;
        LoopbackClient* a = connectClient(*server, QStringLiteral("127.0.0.2"), &owner);
        LoopbackClient* b = connectClient(*server, QStringLiteral("127.0.0.3"), &owner);
        QVERIFY(a && b);
        AgentConnection* toA = server->connections().at(0);
        AgentConnection* toB = server->connections().at(1);

        // Two commands in quick succession both arrive, in order (no framing: maybe in one read).
        QVERIFY(toA->sendCommand("REINICIAR"));
        QVERIFY(toA->sendCommand("DESLIGAR"));
        QVERIFY(a->waitForReceived(17));
        QCOMPARE(a->received(), QByteArray("REINICIARDESLIGAR"));

        // B got nothing before its own command: what arrives is exactly that command.
        QVERIFY(toB->sendCommand("CAPMAC"));
        QVERIFY(b->waitForReceived(6));
        QCOMPARE(b->received(), QByteArray("CAPMAC"));
        QCOMPARE(a->received(), QByteArray("REINICIARDESLIGAR"));
    }

    void macReplyRoundTrip_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QString>("mac");
        QTest::newRow("one write") << QByteArrayList { "MAC001A2B3C4D5E" } << QStringLiteral("001A2B3C4D5E");
        QTest::newRow("split over two writes")
            << QByteArrayList { "MAC001A2", "B3C4D5E" } << QStringLiteral("001A2B3C4D5E");
        QTest::newRow("split inside the tag")
            << QByteArrayList { "M", "AC00", "1a2b3c4d5e" } << QStringLiteral("001A2B3C4D5E");
        QTest::newRow("blank and separators")
            << QByteArrayList { "MAC 00-1a-2b", "-3c-4d-5e\r\n" } << QStringLiteral("001A2B3C4D5E");
        QTest::newRow("three blanks, split")
            << QByteArrayList { "MAC   00", "1a2b3c4d5e" } << QStringLiteral("001A2B3C4D5E");
    }

    void macReplyRoundTrip()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QString, mac);
        auto server = startedServer();
        QSignalSpy replies(server.get(), &AgentServer::macReply);
        QSignalSpy invalid(server.get(), &AgentServer::invalidMacReply);
        QObject owner;
        LoopbackClient* other = connectClient(*server, QStringLiteral("127.0.0.2"), &owner);
        LoopbackClient* agent = connectClient(*server, QStringLiteral("127.0.0.9"), &owner);
        QVERIFY(other && agent);
        AgentConnection* connection = server->connections().at(1);

        QVERIFY(connection->requestMac(QStringLiteral("ESTACAO09")));
        QVERIFY(agent->waitForReceived(6));
        QCOMPARE(agent->received(), QByteArray("CAPMAC"));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                QTest::qWait(150); // let the server read each piece on its own
            agent->send(pieces.at(i));
        }

        QVERIFY(replies.wait(kWaitMs));
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies.first().at(0).value<AgentConnection*>(), connection);
        QCOMPARE(replies.first().at(1).toString(), QStringLiteral("ESTACAO09"));
        QCOMPARE(replies.first().at(2).toString(), mac);
        QCOMPARE(invalid.size(), 0);
        QCOMPARE(other->received(), QByteArray());
    }

    void unsolicitedReplyIsIgnored()
    {
        auto server = startedServer();
        QSignalSpy replies(server.get(), &AgentServer::macReply);
        QSignalSpy invalid(server.get(), &AgentServer::invalidMacReply);
        QObject owner;
        LoopbackClient* agent = connectClient(*server, QStringLiteral("127.0.0.2"), &owner);
        QVERIFY(agent);
        AgentConnection* connection = server->connections().first();

        agent->send("MAC0A0B0C0D0E0F");
        QVERIFY(agent->waitForWritten());
        QTest::qWait(200);
        QCOMPARE(replies.size(), 0);
        QCOMPARE(invalid.size(), 0);

        // The discarded reply leaves nothing behind for the next, solicited one.
        QVERIFY(connection->requestMac(QStringLiteral("ESTACAO02")));
        QVERIFY(agent->waitForReceived(6));
        agent->send("MAC001A2B3C4D5E");
        QVERIFY(replies.wait(kWaitMs));
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies.first().at(2).toString(), QStringLiteral("001A2B3C4D5E"));

        // Answered once: a second reply is unsolicited again.
        agent->send("MAC111111111111");
        QVERIFY(agent->waitForWritten());
        QTest::qWait(200);
        QCOMPARE(replies.size(), 1);
        QCOMPARE(invalid.size(), 0);
    }

    void invalidReplyStoresNothing_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("not hex") << QByteArray("MACZZZZZZZZZZZZ");
        QTest::newRow("lower-case tag") << QByteArray("mac001A2B3C4D5E");
        QTest::newRow("other text") << QByteArray("HELLO WORLD");
        QTest::newRow("too short, then more") << QByteArray("MAC001A2B3C4D5 trailing words");
    }

    void invalidReplyStoresNothing()
    {
        QFETCH(QByteArray, reply);
        auto server = startedServer();
        QSignalSpy replies(server.get(), &AgentServer::macReply);
        QSignalSpy invalid(server.get(), &AgentServer::invalidMacReply);
        QObject owner;
        LoopbackClient* agent = connectClient(*server, QStringLiteral("127.0.0.2"), &owner);
        QVERIFY(agent);
        AgentConnection* connection = server->connections().first();

        QVERIFY(connection->requestMac(QStringLiteral("ESTACAO02")));
        QVERIFY(agent->waitForReceived(6));
        agent->send(reply);
        QVERIFY(invalid.wait(kWaitMs));
        QCOMPARE(invalid.first().first().value<AgentConnection*>(), connection);
        QCOMPARE(replies.size(), 0);
        QVERIFY(connection->isOpen());
    }

    void resolverThatNeverAnswersBlocksNothing()
    {
        m_resolver.setMode(FakeResolver::Mode::Holding);
        auto server = startedServer();
        server->setPeerNamesWanted(true);
        QSignalSpy disconnected(server.get(), &AgentServer::clientDisconnected);
        QObject owner;
        LoopbackClient* a = connectClient(*server, QStringLiteral("127.0.0.2"), &owner);
        LoopbackClient* b = connectClient(*server, QStringLiteral("127.0.0.3"), &owner);
        QVERIFY(a && b);
        QCOMPARE(m_resolver.heldCount(), 2);

        AgentConnection* toB = server->connections().at(1);
        QVERIFY(!toB->isPeerNameKnown());
        QCOMPARE(toB->peerName(), QString());
        QVERIFY(toB->sendCommand("REINICIAR"));
        QVERIFY(b->waitForReceived(9));
        QVERIFY(toB->requestMac(QStringLiteral("ESTACAO03")));
        QSignalSpy replies(server.get(), &AgentServer::macReply);
        QVERIFY(b->waitForContains("CAPMAC"));
        b->send("MAC001A2B3C4D5E");
        QVERIFY(replies.wait(kWaitMs));
        a->closeGracefully();
        QVERIFY(disconnected.wait(kWaitMs));
        server->restart();
        QVERIFY(b->waitForClosedByServer());
        QCOMPARE(m_resolver.requests(),
            (QStringList { QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3") }));
    }

    void peerNameIsLookedUpOnceAndArrivesAfterTheConnect()
    {
        m_resolver.setName(QStringLiteral("127.0.0.2"), QStringLiteral("Estacao-02.escritorio.lan"));
        auto server = startedServer();
        server->setPeerNamesWanted(true);
        QStringList events;
        connect(server.get(), &AgentServer::clientConnected, this, [&](AgentConnection* connection) {
            events.append(QStringLiteral("connected ") + connection->peerAddress());
            QVERIFY(!connection->isPeerNameKnown());
            connect(connection, &AgentConnection::peerNameResolved, this, [&](AgentConnection* named) {
                events.append(
                    QStringLiteral("named ") + named->peerAddress() + QLatin1Char(' ') + named->peerName());
            });
        });
        QObject owner;
        LoopbackClient* a = connectClient(*server, QStringLiteral("127.0.0.2"), &owner);
        LoopbackClient* b = connectClient(*server, QStringLiteral("127.0.0.3"), &owner);
        QVERIFY(a && b);
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 4, kWaitMs);
        QCOMPARE(events.at(0), QStringLiteral("connected 127.0.0.2"));
        QVERIFY(events.contains(QStringLiteral("named 127.0.0.2 Estacao-02.escritorio.lan")));
        QVERIFY(events.contains(QStringLiteral("named 127.0.0.3 "))); // no reverse name: empty
        QVERIFY(events.indexOf(QStringLiteral("connected 127.0.0.3"))
            < events.indexOf(QStringLiteral("named 127.0.0.3 ")));

        AgentConnection* toA = server->connections().at(0);
        QVERIFY(toA->isPeerNameKnown());
        QCOMPARE(toA->peerName(), QStringLiteral("Estacao-02.escritorio.lan"));
        // Later uses read the stored name; nothing looks it up again.
        toA->setPeerName(QStringLiteral("other"));
        QCOMPARE(toA->peerName(), QStringLiteral("Estacao-02.escritorio.lan"));
        QVERIFY(toA->sendCommand("DESLIGAR"));
        QVERIFY(a->waitForReceived(8));
        QTest::qWait(50);
        QCOMPARE(events.size(), 4);
        QCOMPARE(m_resolver.requestCount(QStringLiteral("127.0.0.2")), 1);
        QCOMPARE(m_resolver.requestCount(QStringLiteral("127.0.0.3")), 1);
    }

    void nameArrivingAfterTheEndMarksNothing()
    {
        m_resolver.setMode(FakeResolver::Mode::Holding);
        m_resolver.setName(QStringLiteral("127.0.0.2"), QStringLiteral("ESTACAO02"));
        auto server = startedServer();
        server->setPeerNamesWanted(true);
        QObject owner;
        LoopbackClient* a = connectClient(*server, QStringLiteral("127.0.0.2"), &owner);
        QVERIFY(a);
        AgentConnection* connection = server->connections().first();
        QSignalSpy named(connection, &AgentConnection::peerNameResolved);
        bool released = false;
        connect(server.get(), &AgentServer::clientDisconnected, this,
            [&] { released = m_resolver.release() == 1; });
        a->closeGracefully();
        QTRY_VERIFY_WITH_TIMEOUT(released, kWaitMs);
        QTest::qWait(50);
        QCOMPARE(named.size(), 0);
    }

    void floodOfGarbageKeepsTheServerWorking()
    {
        auto server = startedServer();
        QObject owner;
        LoopbackClient* flooder = connectClient(*server, QStringLiteral("127.0.0.66"), &owner);
        QVERIFY(flooder);
        AgentConnection* flooding = server->connections().first();

        const QByteArray chunk(64 * 1024, 'x');
        for (int i = 0; i < 160; ++i) // 10 MiB
            flooder->socket()->write(chunk);

        // While it pours in, another agent connects and gets its command.
        LoopbackClient* agent = connectClient(*server, QStringLiteral("127.0.0.2"), &owner);
        QVERIFY(agent);
        QVERIFY(server->connections().last()->sendCommand("REINICIAR"));
        QVERIFY(agent->waitForReceived(9));
        QCOMPARE(agent->received(), QByteArray("REINICIAR"));

        QVERIFY(flooder->waitForWritten(60000));
        QVERIFY(flooding->isOpen());
        QVERIFY(flooding->sendCommand("DESLIGAR"));
        QVERIFY(flooder->waitForReceived(8));
        QCOMPARE(server->connections().size(), 2);
    }

    void acceptFailureTexts_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("one") << EMFILE << 1 << QStringLiteral("Asynchronous socket error 24");
        QTest::newRow("a run") << ENFILE << 37 << QStringLiteral("Asynchronous socket error 23 (37 times)");
        QTest::newRow("out of memory")
            << ENOBUFS << 2 << QStringLiteral("Asynchronous socket error 105 (2 times)");
    }

    void acceptFailureTexts()
    {
        QFETCH(int, error);
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(AgentServer::acceptFailureText(error, count), text);
    }

    // Out of descriptors at the accept: the agent at the head of the queue is let go through the
    // spare descriptor, accepting pauses instead of failing again and again, and one line tells
    // of the run once accepting works again.
    void outOfDescriptorsAtTheAccept()
    {
        auto server = startedServer();
        QSignalSpy failures(server.get(), &AgentServer::acceptFailures);
        QSignalSpy connected(server.get(), &AgentServer::clientConnected);

        // Made before the limit comes down: connecting needs no descriptor of its own.
        std::vector<RawClient> clients;
        for (int i = 0; i < 3; ++i)
            clients.emplace_back(QStringLiteral("127.0.0.%1").arg(30 + i));
        rlimit saved {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        const int lowestFree = ::dup(0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(lowestFree);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &tight) == 0);
        bool connectedAll = true;
        for (RawClient& client : clients)
            connectedAll = client.connectTo(server->serverPort()) && connectedAll;
        const bool refused = QTest::qWaitFor([&] { return clients.front().closedByServer(); }, kWaitMs);
        QTest::qWait(300); // paused: nothing more happens while no descriptor is free
        const bool othersWaiting = !clients[1].closedByServer() && !clients[2].closedByServer();
        const bool pausedMeanwhile = server->isAcceptingPaused();
        const qsizetype failuresMeanwhile = failures.size();
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &saved) == 0);
        QVERIFY(connectedAll);
        if (!refused && connected.size() == 3)
            QSKIP("This kernel let the accept take a descriptor past the soft limit");
        QVERIFY(refused);
        QVERIFY(othersWaiting);
        QVERIFY(pausedMeanwhile);
        QCOMPARE(failuresMeanwhile, 0);

        // Descriptors back: the two that waited are accepted, and the run is told once.
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 2, kWaitMs);
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().first().toString(), AgentServer::acceptFailureText(EMFILE, 1));
        QVERIFY(!server->isAcceptingPaused());
        QStringList listed;
        for (AgentConnection* connection : server->connections())
            listed.append(connection->peerAddress());
        QCOMPARE(listed, (QStringList { QStringLiteral("127.0.0.31"), QStringLiteral("127.0.0.32") }));
        QVERIFY(server->isListening());
    }

    // Near the open-files limit the listener stops taking connections (they wait in the
    // kernel's queue) and takes them again once agents leave.
    void acceptingPausesNearTheDescriptorLimit()
    {
        rlimit saved {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        const int lowestFree = ::dup(0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        // Room for about a dozen connections (each takes a descriptor here and one for the
        // test's own client) under the reserve.
        long limit = lowestFree + 30;
        while (limit - AgentServer::descriptorReserve(limit) < lowestFree + 24)
            ++limit;
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(limit);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &tight) == 0);
        std::unique_ptr<AgentServer> server = startedServer();
        QSignalSpy failures(server.get(), &AgentServer::acceptFailures);

        std::vector<std::unique_ptr<RawClient>> clients;
        bool ok = true;
        while (ok && !server->isAcceptingPaused() && clients.size() < 40) {
            clients.push_back(
                std::make_unique<RawClient>(QStringLiteral("127.0.1.%1").arg(clients.size() + 1)));
            const int before = int(server->connections().size());
            ok = clients.back()->connectTo(server->serverPort())
                && QTest::qWaitFor([&] { return int(server->connections().size()) > before; }, kWaitMs);
        }
        const bool paused = server->isAcceptingPaused();
        const int held = int(server->connections().size());
        // Two more arrive while paused: neither accepted nor turned away.
        for (int i = 0; i < 2 && ok; ++i) {
            clients.push_back(std::make_unique<RawClient>(QStringLiteral("127.0.2.%1").arg(i + 1)));
            ok = clients.back()->connectTo(server->serverPort());
        }
        QTest::qWait(300);
        const int heldWhilePaused = int(server->connections().size());
        const bool waitingOpen = !clients[clients.size() - 1]->closedByServer()
            && !clients[clients.size() - 2]->closedByServer();
        // Four agents leave; their descriptors come back and the two are taken.
        for (int i = 0; i < 4 && ok; ++i)
            clients[std::size_t(i)]->close();
        const bool resumed
            = QTest::qWaitFor([&] { return int(server->connections().size()) == held - 4 + 2; }, kWaitMs);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &saved) == 0);

        QVERIFY(ok);
        QVERIFY(paused);
        QVERIFY2(held >= 8, qPrintable(QString::number(held)));
        QCOMPARE(heldWhilePaused, held);
        QVERIFY(waitingOpen);
        QVERIFY(resumed);
        QCOMPARE(failures.size(), 0);
    }

    void atMostFourConnectionsFromOneAddress()
    {
        auto server = startedServer();
        QSignalSpy disconnected(server.get(), &AgentServer::clientDisconnected);
        QObject owner;
        QList<LoopbackClient*> clients;
        for (int i = 0; i < 6; ++i) {
            LoopbackClient* client = connectClient(*server, QStringLiteral("127.0.0.9"), &owner);
            QVERIFY(client);
            clients.append(client);
            if (i == 3)
                QVERIFY(connectClient(*server, QStringLiteral("127.0.0.10"), &owner));
        }
        const QList<AgentConnection*> listed = server->connections();
        QCOMPARE(listed.size(), 5);
        QCOMPARE(listed.at(0)->peerAddress(), QStringLiteral("127.0.0.9"));
        QCOMPARE(listed.at(2)->peerAddress(), QStringLiteral("127.0.0.10"));
        // The oldest two went, each reported, oldest first.
        QCOMPARE(disconnected.size(), 2);
        QVERIFY(clients.at(0)->waitForClosedByServer());
        QVERIFY(clients.at(1)->waitForClosedByServer());
        for (int i = 2; i < 6; ++i) {
            QVERIFY(clients.at(i)->isConnected());
            QVERIFY(!clients.at(i)->wasClosedByServer());
        }
        // The newest four still get commands.
        for (AgentConnection* connection : listed) {
            if (connection->peerAddress() == QLatin1String("127.0.0.9"))
                QVERIFY(connection->sendCommand("DESLIGAR"));
        }
        for (int i = 2; i < 6; ++i)
            QVERIFY(clients.at(i)->waitForReceived(8));
    }

    // A stop closes every connection at once, so every agent can come back, but disposes of
    // the objects a slice per turn, so a large office never stalls the console in one turn.
    void droppedConnectionsAreDisposedOfInSlices()
    {
        auto server = startedServer();
        const int n = AgentServer::kDisposalsPerTurn * 2 + 100;
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < n; ++i) {
            clients.push_back(
                std::make_unique<RawClient>(QStringLiteral("127.3.%1.%2").arg(i / 200).arg(1 + i % 200)));
            QVERIFY(clients.back()->connectTo(server->serverPort()));
        }
        QTRY_COMPARE_WITH_TIMEOUT(int(server->connections().size()), n, 30000);
        QList<QPointer<AgentConnection>> guards;
        for (AgentConnection* connection : server->connections())
            guards.append(connection);

        server->stop();
        QCOMPARE(server->disposalBacklog(), n);
        for (auto& client : clients)
            QVERIFY(client->waitForClose(kWaitMs));
        QVERIFY(
            std::all_of(guards.cbegin(), guards.cend(), [](const auto& guard) { return !guard.isNull(); }));
        int turns = 0;
        int largestSlice = 0;
        while (server->disposalBacklog() > 0 && turns < 1000) {
            const int before = server->disposalBacklog();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            largestSlice = std::max(largestSlice, before - server->disposalBacklog());
            ++turns;
        }
        QCOMPARE(server->disposalBacklog(), 0);
        QVERIFY2(turns >= 3, qPrintable(QString::number(turns)));
        QVERIFY(largestSlice <= AgentServer::kDisposalsPerTurn);
        QVERIFY(
            std::all_of(guards.cbegin(), guards.cend(), [](const auto& guard) { return guard.isNull(); }));
    }

    void connectionsOfNoStationAreClosedAfterTheirLifetime()
    {
        m_resolver.setMode(FakeResolver::Mode::Holding);
        auto server = startedServer();
        server->setUnmatchedLifetime(300, 50);
        const QString registered = QStringLiteral("127.0.0.2");
        server->setMatchedTest([registered](const AgentConnection* connection) {
            return connection->peerAddress() == registered;
        });
        QStringList closed;
        connect(server.get(), &AgentServer::clientDisconnected, this,
            [&](AgentConnection* connection) { closed.append(connection->peerAddress()); });
        QObject owner;
        LoopbackClient* agent = connectClient(*server, registered, &owner);
        LoopbackClient* stranger = connectClient(*server, QStringLiteral("127.0.0.3"), &owner);
        QVERIFY(agent && stranger);
        // One still waiting for its name is not judged yet.
        QVERIFY(connectClient(*server, QStringLiteral("127.0.0.4"), &owner));
        AgentConnection* waiting = server->connections().last();
        QSignalSpy named(waiting, &AgentConnection::peerNameResolved);
        QVERIFY(waiting->isPeerNameWanted());

        QVERIFY(stranger->waitForClosedByServer(5000));
        QCOMPARE(closed, QStringList { QStringLiteral("127.0.0.3") });
        // The station's agent stays, idle as it is, and so does the one without a name yet.
        QTest::qWait(600);
        QVERIFY(agent->isConnected());
        QVERIFY(!agent->wasClosedByServer());
        QCOMPARE(server->connections().size(), 2);
        QVERIFY(server->connections().contains(waiting));
        QVERIFY(server->connections().first()->sendCommand("REINICIAR"));
        QVERIFY(agent->waitForReceived(9));
    }

    void peerNamesAreLookedUpOnlyWhenWanted()
    {
        auto server = startedServer();
        QVERIFY(!server->peerNamesWanted()); // the connection type IP needs no names
        QObject owner;
        QVERIFY(connectClient(*server, QStringLiteral("127.0.0.2"), &owner));
        QVERIFY(connectClient(*server, QStringLiteral("127.0.0.3"), &owner));
        QTest::qWait(50);
        QCOMPARE(m_resolver.requests(), QStringList());
        QVERIFY(!server->connections().at(0)->isPeerNameKnown());

        // Someone waits for one connection's name: that one is looked up, once.
        AgentConnection* toB = server->connections().at(1);
        QSignalSpy named(toB, &AgentConnection::peerNameResolved);
        QSignalSpy forwarded(server.get(), &AgentServer::peerNameResolved);
        QVERIFY(named.wait(kWaitMs));
        QCOMPARE(forwarded.size(), 1);
        QCOMPARE(forwarded.first().first().value<AgentConnection*>(), toB);
        QCOMPARE(m_resolver.requests(), QStringList { QStringLiteral("127.0.0.3") });

        // Wanted for all: the open connections without a name, then every new one.
        server->setPeerNamesWanted(true);
        QTRY_VERIFY_WITH_TIMEOUT(server->connections().at(0)->isPeerNameKnown(), kWaitMs);
        QVERIFY(connectClient(*server, QStringLiteral("127.0.0.4"), &owner));
        QTRY_VERIFY_WITH_TIMEOUT(server->connections().at(2)->isPeerNameKnown(), kWaitMs);
        QCOMPARE(m_resolver.requests(),
            (QStringList {
                QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.4") }));
    }

    void lookUpsOfDroppedConnectionsAreCancelled()
    {
        m_resolver.setMode(FakeResolver::Mode::Holding);
        auto server = startedServer();
        server->setPeerNamesWanted(true);
        QSignalSpy disconnected(server.get(), &AgentServer::clientDisconnected);
        QObject owner;
        LoopbackClient* a = connectClient(*server, QStringLiteral("127.0.0.2"), &owner);
        QVERIFY(a);
        QVERIFY(connectClient(*server, QStringLiteral("127.0.0.3"), &owner));
        QVERIFY(connectClient(*server, QStringLiteral("127.0.0.4"), &owner));
        QCOMPARE(m_resolver.heldCount(), 3);

        a->closeGracefully();
        QVERIFY(disconnected.wait(kWaitMs));
        QCOMPARE(m_resolver.heldCount(), 2);
        server->restart();
        QCOMPARE(m_resolver.heldCount(), 0);
        QCOMPARE(m_resolver.cancelledCount(), 3);
    }
};

QTEST_GUILESS_MAIN(TstAgentServer)
#include "tst_agentserver.moc"
