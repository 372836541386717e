// SPDX-License-Identifier: GPL-3.0-or-later
// A station with a trusted (TLS) agent connected takes nothing from plain connections claiming its address:
// real plain and TLS clients on loopback, the real listeners and the directory between them.

#include "core/AgentHello.h"
#include "core/EventLog.h"
#include "core/Protocol.h"
#include "core/TokenDigest.h"
#include "net/AgentConnection.h"
#include "net/AgentDirectory.h"
#include "net/AgentServer.h"
#include "net/AgentTlsServer.h"
#include "support/FakeResolver.h"
#include "support/LoopbackClient.h"
#include "support/TlsIdentity.h"
#include "support/TlsLoopbackClient.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <vector>

namespace {

const QByteArray kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const QString kAddress = QStringLiteral("127.0.0.2");
constexpr int kWaitMs = 10000;
// How long a connection is watched for a command that must not come.
constexpr int kQuietMs = 300;

Station sala01()
{
    Station made;
    made.cod = 1;
    made.nome = QStringLiteral("SALA01");
    made.host = QStringLiteral("pc-sala01");
    made.ip = kAddress;
    return made;
}

} // namespace

class TstTrustedAgentFirst : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void plainConnectionCannotAnswerTheMacRequest();
    void trustedAgentArrivingUntiesThePlainOnesUntilItGoes();
    void plainCrowdNeitherEvictsNorSharesTheTrustedAgent();

private:
    AgentConnection* trustedAgent(TlsLoopbackClient& client);
    LoopbackClient* plain();

    FakeResolver m_resolver;
    std::unique_ptr<TlsIdentity> m_identity;
    std::unique_ptr<EventLog> m_log;
    std::unique_ptr<AgentServer> m_server;
    std::unique_ptr<AgentTlsServer> m_tlsServer;
    std::unique_ptr<AgentDirectory> m_directory;
    std::vector<std::unique_ptr<LoopbackClient>> m_plain;
};

void TstTrustedAgentFirst::initTestCase()
{
    m_identity = std::make_unique<TlsIdentity>();
    QVERIFY2(m_identity->isValid(), qPrintable(m_identity->error()));
}

void TstTrustedAgentFirst::init()
{
    m_server = std::make_unique<AgentServer>(0, QHostAddress(QHostAddress::LocalHost), &m_resolver);
    m_server->start();
    m_tlsServer = std::make_unique<AgentTlsServer>(0, QHostAddress::LocalHost, &m_resolver);
    m_tlsServer->setIdentity(m_identity->certificate(), m_identity->key());
    m_tlsServer->setTokenDigest(TokenDigest::of(kToken));
    m_tlsServer->start();
    m_log = std::make_unique<EventLog>();
    m_directory = std::make_unique<AgentDirectory>(m_server.get(), m_log.get());
    m_directory->addTlsServer(m_tlsServer.get());
    m_directory->setMatching(AgentDirectory::Matching::Ip);
    m_directory->setStations({ sala01() });
}

void TstTrustedAgentFirst::cleanup()
{
    m_plain.clear();
    m_directory.reset();
    m_tlsServer.reset();
    m_server.reset();
}

AgentConnection* TstTrustedAgentFirst::trustedAgent(TlsLoopbackClient& client)
{
    QSignalSpy connected(m_tlsServer.get(), &AgentTlsServer::clientConnected);
    if (!client.connectTo(m_tlsServer->serverPort()))
        return nullptr;
    client.send(AgentHello::compose(kToken));
    if (connected.isEmpty() && !connected.wait(kWaitMs))
        return nullptr;
    return connected.first().first().value<AgentConnection*>();
}

LoopbackClient* TstTrustedAgentFirst::plain()
{
    auto client = std::make_unique<LoopbackClient>(kAddress);
    QSignalSpy connected(m_server.get(), &AgentServer::clientConnected);
    if (!client->connectTo(m_server->serverPort()) || !(!connected.isEmpty() || connected.wait(kWaitMs)))
        return nullptr;
    m_plain.push_back(std::move(client));
    return m_plain.back().get();
}

void TstTrustedAgentFirst::plainConnectionCannotAnswerTheMacRequest()
{
    TlsLoopbackClient agent(kAddress);
    AgentConnection* trusted = trustedAgent(agent);
    QVERIFY(trusted);
    LoopbackClient* impostor = plain();
    QVERIFY(impostor);
    QCOMPARE(m_directory->connectionsFor(sala01()), QList<AgentConnection*> { trusted });

    QSignalSpy replies(m_directory.get(), &AgentDirectory::macReply);
    QCOMPARE(m_directory->requestMac(sala01()), 1);
    QVERIFY(agent.waitForContains(Protocol::kCapMac));
    // The impostor answers first, as it would if it guessed the request; only the trusted agent counts.
    impostor->send(QByteArray(Protocol::kMacTag) + "00BADBADBAD0");
    QTest::qWait(kQuietMs);
    QVERIFY(!impostor->received().contains(Protocol::kCapMac));
    QCOMPARE(replies.size(), 0);
    agent.send(QByteArray(Protocol::kMacTag) + "001A2B3C4D5E");
    QVERIFY(replies.wait(kWaitMs));
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.first().at(1).toString(), QStringLiteral("001A2B3C4D5E"));
}

void TstTrustedAgentFirst::trustedAgentArrivingUntiesThePlainOnesUntilItGoes()
{
    QSignalSpy presence(m_directory.get(), &AgentDirectory::presenceChanged);
    LoopbackClient* first = plain();
    QVERIFY(first);
    QCOMPARE(m_directory->connectionsFor(sala01()).size(), 1);
    QCOMPARE(presence.size(), 1);

    auto agent = std::make_unique<TlsLoopbackClient>(kAddress);
    AgentConnection* trusted = trustedAgent(*agent);
    QVERIFY(trusted);
    QCOMPARE(m_directory->connectionsFor(sala01()), QList<AgentConnection*> { trusted });
    QVERIFY(m_directory->isPresent(1));
    QCOMPARE(presence.size(), 1); // shown all along

    // The trusted agent gone, the plain connection is the station's again.
    QSignalSpy gone(m_tlsServer.get(), &AgentTlsServer::clientDisconnected);
    agent.reset();
    QVERIFY(gone.wait(kWaitMs));
    QCOMPARE(m_directory->connectionsFor(sala01()).size(), 1);
    QVERIFY(m_directory->connectionsFor(sala01()).first()->parent() == m_server.get());
    QVERIFY(m_directory->isPresent(1));
    QCOMPARE(presence.size(), 1);
}

void TstTrustedAgentFirst::plainCrowdNeitherEvictsNorSharesTheTrustedAgent()
{
    TlsLoopbackClient agent(kAddress);
    AgentConnection* trusted = trustedAgent(agent);
    QVERIFY(trusted);
    // More plain connections from the station's address than one address may hold.
    for (int i = 0; i < AgentServer::kMaxConnectionsPerAddress + 2; ++i)
        QVERIFY(plain());
    QTest::qWait(kQuietMs);
    QVERIFY(!agent.isClosed());
    QVERIFY(trusted->isOpen());
    QCOMPARE(m_directory->connectionsFor(sala01()), QList<AgentConnection*> { trusted });

    // Each command reaches the trusted agent alone.
    for (int click = 0; click < 5; ++click) {
        for (AgentConnection* connection : m_directory->connectionsFor(sala01()))
            QVERIFY(connection->sendCommand(Protocol::bytes(Protocol::kReiniciar)));
    }
    QVERIFY(QTest::qWaitFor([&] { return agent.received().count(Protocol::kReiniciar) == 5; }, kWaitMs));
    QTest::qWait(kQuietMs);
    for (const auto& impostor : m_plain)
        QVERIFY(!impostor->received().contains(Protocol::kReiniciar));
}

QTEST_MAIN(TstTrustedAgentFirst)
#include "tst_trustedagentfirst.moc"
