// SPDX-License-Identifier: GPL-3.0-or-later
// The trusted agents' TLS listener with real TLS clients on loopback: only a hello with the site token
// makes an agent connection, and everyone else is closed.

#include "core/AgentHello.h"
#include "core/CoreError.h"
#include "core/Protocol.h"
#include "core/TokenDigest.h"
#include "net/AgentConnection.h"
#include "net/AgentTlsServer.h"
#include "support/FakeResolver.h"
#include "support/LoopbackClient.h"
#include "support/TlsIdentity.h"
#include "support/TlsLoopbackClient.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTest>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const QByteArray kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr int kWaitMs = 10000;
// Well under the handshake's own timeout: an agent that only got in once a stranger's place
// expired took longer than this.
constexpr int kPromptMs = 2000;

// A bare TCP connection from a loopback source that never speaks TLS: connected at once (the
// listen queue takes it), closed or reset whenever the test says.
class BareConnection
{
public:
    BareConnection(const QString& source, quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.toLatin1().constData(), &local.sin_addr);
        sockaddr_in remote {};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
            || ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
            close(false);
    }
    BareConnection(const BareConnection&) = delete;
    BareConnection& operator=(const BareConnection&) = delete;
    ~BareConnection() { close(false); }

    bool isValid() const { return m_fd >= 0; }
    // Bytes that start a handshake and never finish it.
    void send(const QByteArray& bytes)
    {
        if (m_fd >= 0)
            ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    }
    void close(bool reset)
    {
        if (m_fd < 0)
            return;
        if (reset) {
            const linger hard { 1, 0 };
            ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

QString crowdSource(int index)
{
    return QStringLiteral("127.3.%1.%2").arg(index / 250).arg(1 + index % 250);
}

} // namespace

class TstAgentTlsServer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AgentTlsServer> listening(bool withToken = true)
    {
        auto server = std::make_unique<AgentTlsServer>(0, QHostAddress::LocalHost, &m_resolver);
        server->setIdentity(m_identity->certificate(), m_identity->key());
        if (withToken)
            server->setTokenDigest(TokenDigest::of(kToken));
        server->start();
        return server;
    }

    FakeResolver m_resolver;
    std::unique_ptr<TlsIdentity> m_identity;

private slots:
    void initTestCase();

    void startNeedsAnIdentity();
    void validHelloGivesAnAgentConnection_data();
    void validHelloGivesAnAgentConnection();
    void bytesAfterTheHelloDoNotSpoilTheFirstReply();
    void refusedClientsAreClosedAndNeverMatched_data();
    void refusedClientsAreClosedAndNeverMatched();
    void silentClientIsClosedAfterFiveSeconds();
    void plainClientOnTheTlsPortIsClosed();
    void stopClosesEveryoneWithoutNotices();
    void closedBareConnectionsNeverStopTheAccepting_data();
    void closedBareConnectionsNeverStopTheAccepting();
    void slowHandshakesFromOneAddressLeaveRoomForOthers();
};

void TstAgentTlsServer::initTestCase()
{
    m_identity = std::make_unique<TlsIdentity>();
    QVERIFY2(m_identity->isValid(), qPrintable(m_identity->error()));
}

void TstAgentTlsServer::startNeedsAnIdentity()
{
    AgentTlsServer server(0, QHostAddress::LocalHost, &m_resolver);
    QVERIFY_THROWS_EXCEPTION(CoreError, server.start());
    QVERIFY(!server.isListening());
    server.setIdentity(m_identity->certificate(), m_identity->key());
    server.start();
    QVERIFY(server.isListening());
    QVERIFY(server.serverPort() != 0);
}

void TstAgentTlsServer::validHelloGivesAnAgentConnection_data()
{
    QTest::addColumn<int>("protocol");
    QTest::newRow("TLS 1.2 or later") << int(QSsl::TlsV1_2OrLater);
    QTest::newRow("TLS 1.2 only") << int(QSsl::TlsV1_2);
    QTest::newRow("TLS 1.3 only") << int(QSsl::TlsV1_3);
}

void TstAgentTlsServer::validHelloGivesAnAgentConnection()
{
    QFETCH(int, protocol);
    auto server = listening();
    QSignalSpy connected(server.get(), &AgentTlsServer::clientConnected);
    QSignalSpy macs(server.get(), &AgentTlsServer::macReply);
    QSignalSpy disconnected(server.get(), &AgentTlsServer::clientDisconnected);

    TlsLoopbackClient client(QStringLiteral("127.0.0.21"), QSsl::SslProtocol(protocol));
    QVERIFY(client.connectTo(server->serverPort()));
    client.send(AgentHello::compose(kToken));
    QVERIFY(connected.wait(kWaitMs));
    auto* connection = connected.first().first().value<AgentConnection*>();
    QCOMPARE(connection->peerAddress(), QStringLiteral("127.0.0.21"));
    QCOMPARE(server->connections(), QList<AgentConnection*> { connection });
    QCOMPARE(server->awaitingHelloCount(), 0);

    // After the hello, the words are the plain link's, unchanged.
    QVERIFY(connection->sendCommand(Protocol::bytes(Protocol::kReiniciar)));
    QVERIFY(client.waitForContains("REINICIAR"));
    QVERIFY(connection->requestMac(QStringLiteral("estacao")));
    QVERIFY(client.waitForContains("CAPMAC"));
    client.send("MAC001A2B3C4D5E");
    QVERIFY(macs.wait(kWaitMs));
    QCOMPARE(macs.first().at(2).toString(), QStringLiteral("001A2B3C4D5E"));

    client.socket()->disconnectFromHost();
    QVERIFY(disconnected.wait(kWaitMs));
    QTRY_VERIFY(server->connections().isEmpty());
}

void TstAgentTlsServer::bytesAfterTheHelloDoNotSpoilTheFirstReply()
{
    auto server = listening();
    QSignalSpy connected(server.get(), &AgentTlsServer::clientConnected);
    QSignalSpy macs(server.get(), &AgentTlsServer::macReply);
    TlsLoopbackClient client(QStringLiteral("127.0.0.22"));
    QVERIFY(client.connectTo(server->serverPort()));

    // The hello in three pieces, unsolicited bytes right behind its line feed.
    const QByteArray hello = AgentHello::compose(kToken);
    client.send(hello.left(2));
    QTest::qWait(50);
    client.send(hello.mid(2, 20));
    QTest::qWait(50);
    client.send(hello.mid(22) + "MACFFFFFFFFFFFF junk");
    QVERIFY(connected.wait(kWaitMs));
    auto* connection = connected.first().first().value<AgentConnection*>();

    QVERIFY(connection->requestMac(QStringLiteral("estacao")));
    QVERIFY(client.waitForContains("CAPMAC"));
    client.send("MAC001A2B3C4D5E");
    QVERIFY(macs.wait(kWaitMs));
    QCOMPARE(macs.first().at(2).toString(), QStringLiteral("001A2B3C4D5E"));
}

void TstAgentTlsServer::refusedClientsAreClosedAndNeverMatched_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("serverHasToken");
    QTest::addColumn<QString>("reason");

    const QByteArray wrong = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
    QTest::newRow("wrong token") << AgentHello::compose(wrong) << true << QStringLiteral("token inválido");
    QTest::newRow("right token one character short")
        << AgentHello::compose(kToken.chopped(1)) << true << QStringLiteral("token inválido");
    QTest::newRow("no token") << QByteArray("OLA 1 \n") << true << QStringLiteral("hello inválido");
    QTest::newRow("other version") << "OLA 2 " + kToken + '\n' << true << QStringLiteral("hello inválido");
    QTest::newRow("lower-case word") << "ola 1 " + kToken + '\n' << true << QStringLiteral("hello inválido");
    QTest::newRow("a command instead") << QByteArray("CAPMAC") << true << QStringLiteral("hello inválido");
    QTest::newRow("a MAC reply instead")
        << QByteArray("MAC001A2B3C4D5E") << true << QStringLiteral("hello inválido");
    QTest::newRow("overlong token") << "OLA 1 " + QByteArray(300, 'a') + '\n'
                                    << true << QStringLiteral("hello inválido");
    QTest::newRow("blank inside the token")
        << QByteArray("OLA 1 0123456789 abcdef0123\n") << true << QStringLiteral("hello inválido");
    QTest::newRow("right token, none stored")
        << AgentHello::compose(kToken) << false << QStringLiteral("token inválido");
}

void TstAgentTlsServer::refusedClientsAreClosedAndNeverMatched()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, serverHasToken);
    QFETCH(QString, reason);

    auto server = listening(serverHasToken);
    QSignalSpy connected(server.get(), &AgentTlsServer::clientConnected);
    QSignalSpy refused(server.get(), &AgentTlsServer::refused);
    TlsLoopbackClient client(QStringLiteral("127.0.0.23"));
    QVERIFY(client.connectTo(server->serverPort()));
    client.send(sent);

    QVERIFY(client.waitForClosed(kWaitMs));
    QVERIFY(refused.count() == 1 || refused.wait(kWaitMs));
    QCOMPARE(refused.first().at(0).toString(), QStringLiteral("127.0.0.23"));
    QCOMPARE(refused.first().at(1).toString(), reason);
    // Nothing of what the client sent is repeated back in the reason.
    QVERIFY(!refused.first().at(1).toString().contains(QLatin1String("0123")));
    QCOMPARE(connected.count(), 0);
    QVERIFY(server->connections().isEmpty());
    QCOMPARE(server->awaitingHelloCount(), 0);
    QCOMPARE(m_resolver.requestCount(QStringLiteral("127.0.0.23")), 0);
}

void TstAgentTlsServer::silentClientIsClosedAfterFiveSeconds()
{
    auto server = listening();
    QSignalSpy connected(server.get(), &AgentTlsServer::clientConnected);
    QSignalSpy refused(server.get(), &AgentTlsServer::refused);

    // Side by side, so the test waits the five seconds once: one says nothing at all, one
    // starts a hello and never ends it.
    TlsLoopbackClient silent(QStringLiteral("127.0.0.24"));
    TlsLoopbackClient halfway(QStringLiteral("127.0.0.25"));
    // Started before either connects, so no close can come sooner than the timeout after it.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(silent.connectTo(server->serverPort()));
    QVERIFY(halfway.connectTo(server->serverPort()));
    halfway.send(AgentHello::compose(kToken).chopped(1));

    QTRY_COMPARE_WITH_TIMEOUT(server->awaitingHelloCount(), 2, kWaitMs);
    // Each close stamped when it is seen, both watched at once: however slow the handshakes were,
    // neither may come sooner than the timeout after the clock started.
    qint64 silentClosedMs = -1;
    qint64 halfwayClosedMs = -1;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
        if (silentClosedMs < 0 && silent.isClosed())
            silentClosedMs = clock.elapsed();
        if (halfwayClosedMs < 0 && halfway.isClosed())
            halfwayClosedMs = clock.elapsed();
        return silentClosedMs >= 0 && halfwayClosedMs >= 0;
    }()),
        AgentTlsServer::kHelloTimeoutMs + kWaitMs);
    QVERIFY2(silentClosedMs >= AgentTlsServer::kHelloTimeoutMs, qPrintable(QString::number(silentClosedMs)));
    QVERIFY2(
        halfwayClosedMs >= AgentTlsServer::kHelloTimeoutMs, qPrintable(QString::number(halfwayClosedMs)));
    QTRY_COMPARE(refused.count(), 2);
    for (const QList<QVariant>& notice : refused)
        QCOMPARE(notice.at(1).toString(), QStringLiteral("sem hello em 5 s"));
    QCOMPARE(connected.count(), 0);
    QCOMPARE(server->awaitingHelloCount(), 0);
}

void TstAgentTlsServer::plainClientOnTheTlsPortIsClosed()
{
    auto server = listening();
    QSignalSpy connected(server.get(), &AgentTlsServer::clientConnected);
    LoopbackClient plain(QStringLiteral("127.0.0.26"));
    QVERIFY(plain.connectTo(server->serverPort()));
    plain.send(AgentHello::compose(kToken));
    QVERIFY(plain.waitForClosedByServer(kWaitMs));
    QCOMPARE(connected.count(), 0);
    QVERIFY(server->connections().isEmpty());
}

void TstAgentTlsServer::stopClosesEveryoneWithoutNotices()
{
    auto server = listening();
    QSignalSpy connected(server.get(), &AgentTlsServer::clientConnected);
    QSignalSpy disconnected(server.get(), &AgentTlsServer::clientDisconnected);
    TlsLoopbackClient agent(QStringLiteral("127.0.0.27"));
    TlsLoopbackClient waiting(QStringLiteral("127.0.0.28"));
    QVERIFY(agent.connectTo(server->serverPort()));
    QVERIFY(waiting.connectTo(server->serverPort()));
    agent.send(AgentHello::compose(kToken));
    QVERIFY(connected.wait(kWaitMs));
    QTRY_COMPARE(server->awaitingHelloCount(), 1);

    const quint16 port = server->serverPort();
    server->stop();
    QVERIFY(!server->isListening());
    QVERIFY(server->connections().isEmpty());
    QCOMPARE(server->awaitingHelloCount(), 0);
    QVERIFY(agent.waitForClosed(kWaitMs));
    QVERIFY(waiting.waitForClosed(kWaitMs));
    QCOMPARE(disconnected.count(), 0);

    // A restart listens where the agents come back.
    server->start();
    QCOMPARE(server->serverPort(), port);
    TlsLoopbackClient again(QStringLiteral("127.0.0.27"));
    QVERIFY(again.connectTo(port));
    again.send(AgentHello::compose(kToken));
    QVERIFY(connected.wait(kWaitMs));
}

void TstAgentTlsServer::closedBareConnectionsNeverStopTheAccepting_data()
{
    QTest::addColumn<int>("crowd");
    QTest::addColumn<int>("rounds");
    QTest::addColumn<bool>("reset");
    // Thirty closed one after the other was enough to leave the port deaf for good.
    QTest::newRow("30 closed") << 30 << 1 << false;
    QTest::newRow("30 reset") << 30 << 1 << true;
    QTest::newRow("200 closed at once, 20 times") << 200 << 20 << false;
}

// Connections that end before their handshake does (closed, reset, never a byte of TLS) each
// give their place back: the next trusted agent is taken promptly, every time.
void TstAgentTlsServer::closedBareConnectionsNeverStopTheAccepting()
{
    QFETCH(int, crowd);
    QFETCH(int, rounds);
    QFETCH(bool, reset);
    auto server = listening();
    QSignalSpy connected(server.get(), &AgentTlsServer::clientConnected);

    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<BareConnection>> strangers;
        for (int i = 0; i < crowd; ++i) {
            strangers.push_back(std::make_unique<BareConnection>(crowdSource(i), server->serverPort()));
            QVERIFY(strangers.back()->isValid());
        }
        // Let the listener take them (and start their handshakes) before they go.
        QTest::qWait(50);
        for (auto& stranger : strangers)
            stranger->close(reset);

        QElapsedTimer clock;
        clock.start();
        TlsLoopbackClient agent(QStringLiteral("127.0.0.29"));
        const bool encrypted = agent.connectTo(server->serverPort(), kPromptMs);
        if (encrypted)
            agent.send(AgentHello::compose(kToken));
        const int before = int(connected.size());
        const bool taken = encrypted
            && QTest::qWaitFor(
                [&] { return int(connected.size()) > before; }, kPromptMs - int(clock.elapsed()));
        QVERIFY2(taken,
            qPrintable(
                QStringLiteral("round %1: the agent was not accepted within %2 ms (%3)")
                    .arg(round + 1)
                    .arg(kPromptMs)
                    .arg(encrypted ? QStringLiteral("no hello taken") : QStringLiteral("no handshake"))));
        QTRY_COMPARE_WITH_TIMEOUT(server->pendingHandshakeCount(), 0, kWaitMs);
    }
}

// One address may hold only a few places in the handshake; a crowd of slow ones from it
// does not keep an agent from elsewhere waiting for their time to run out.
void TstAgentTlsServer::slowHandshakesFromOneAddressLeaveRoomForOthers()
{
    auto server = listening();
    QSignalSpy connected(server.get(), &AgentTlsServer::clientConnected);
    QSignalSpy refusals(server.get(), &AgentTlsServer::refusals);

    // Each sends the first bytes of a TLS record and then nothing more.
    std::vector<std::unique_ptr<BareConnection>> slow;
    for (int i = 0; i < 50; ++i) {
        slow.push_back(std::make_unique<BareConnection>(QStringLiteral("127.0.0.50"), server->serverPort()));
        QVERIFY(slow.back()->isValid());
        slow.back()->send(QByteArray::fromHex("160301"));
    }
    QTest::qWait(200);
    QVERIFY2(server->pendingHandshakeCount() <= AgentTlsServer::kMaxHandshakesPerAddress,
        qPrintable(QString::number(server->pendingHandshakeCount())));

    QElapsedTimer clock;
    clock.start();
    TlsLoopbackClient agent(QStringLiteral("127.0.0.51"));
    QVERIFY(agent.connectTo(server->serverPort(), kPromptMs));
    agent.send(AgentHello::compose(kToken));
    QVERIFY(QTest::qWaitFor([&] { return !connected.isEmpty(); }, kPromptMs - int(clock.elapsed())));
    QCOMPARE(
        connected.first().first().value<AgentConnection*>()->peerAddress(), QStringLiteral("127.0.0.51"));

    // The strangers turned away are told in one line with their count, not one each.
    QTRY_VERIFY_WITH_TIMEOUT(!refusals.isEmpty(), kWaitMs);
    QCOMPARE(refusals.size(), 1);
    QVERIFY2(refusals.first().first().toString().contains(
                 QString::number(50 - AgentTlsServer::kMaxHandshakesPerAddress)),
        qPrintable(refusals.first().first().toString()));
}

QTEST_GUILESS_MAIN(TstAgentTlsServer)
#include "tst_agenttlsserver.moc"
