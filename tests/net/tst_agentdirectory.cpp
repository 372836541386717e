// SPDX-License-Identifier: GPL-3.0-or-later
// Which open agent connections belong to which station, with real connections on loopback.

#include "core/EventLog.h"
#include "net/AgentConnection.h"
#include "net/AgentDirectory.h"
#include "net/AgentServer.h"
#include "support/FakeResolver.h"
#include "support/LoopbackClient.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <vector>

namespace {

Station station(int cod, const QString& nome, const QString& host, const QString& ip)
{
    Station made;
    made.cod = cod;
    made.nome = nome;
    made.host = host;
    made.ip = ip;
    return made;
}

} // namespace

class TstAgentDirectory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tiesByAddressToTheFirstStationInListOrder();
    void stationStaysPresentUntilItsLastConnectionEnds();
    void hostWaitsForTheNameAndFoldsOnlyAsciiCase();
    void changingTheMatchingReTiesOpenConnections();
    void reloadAfterARestartForgetsEveryConnection();

private:
    LoopbackClient* connect(const QString& source);
    QStringList lines(const QString& startingWith) const;

    FakeResolver m_resolver;
    std::unique_ptr<EventLog> m_log;
    std::unique_ptr<AgentServer> m_server;
    std::unique_ptr<AgentDirectory> m_directory;
    std::vector<std::unique_ptr<LoopbackClient>> m_clients;
    const QVector<Station> m_stations { station(1, "ALFA", "pc-alfa", "127.0.0.2"),
        station(2, "BETA", "pc-beta", "127.0.0.3"), station(3, "ALFA2", "PC-ALFA", "127.0.0.2") };
};

void TstAgentDirectory::init()
{
    m_resolver.setMode(FakeResolver::Mode::Answering);
    m_resolver.setName(QStringLiteral("127.0.0.2"), QStringLiteral("Pc-Alfa"));
    m_resolver.setName(QStringLiteral("127.0.0.3"), QStringLiteral("pc-beta"));
    m_server = std::make_unique<AgentServer>(0, QHostAddress(QHostAddress::LocalHost), &m_resolver);
    m_server->start();
    m_log = std::make_unique<EventLog>();
    m_directory = std::make_unique<AgentDirectory>(m_server.get(), m_log.get());
    m_directory->setMatching(AgentDirectory::Matching::Ip);
    m_directory->setStations(m_stations);
}

void TstAgentDirectory::cleanup()
{
    m_clients.clear();
    m_directory.reset();
    m_server.reset();
}

LoopbackClient* TstAgentDirectory::connect(const QString& source)
{
    auto client = std::make_unique<LoopbackClient>(source);
    if (!client->connectTo(m_server->serverPort()))
        return nullptr;
    m_clients.push_back(std::move(client));
    return m_clients.back().get();
}

QStringList TstAgentDirectory::lines(const QString& startingWith) const
{
    QStringList found;
    for (const QString& line : m_log->lines()) {
        if (line.startsWith(startingWith))
            found << line;
    }
    return found;
}

void TstAgentDirectory::tiesByAddressToTheFirstStationInListOrder()
{
    QVERIFY(connect(QStringLiteral("127.0.0.2")));
    QVERIFY(connect(QStringLiteral("127.0.0.9"))); // no station has it
    QTRY_VERIFY(m_directory->isPresent(1));
    QTRY_COMPARE(m_server->connections().size(), 2);
    QVERIFY(!m_directory->isPresent(3)); // same address, later in the list
    QVERIFY(!m_directory->isPresent(2));
    // Both stations of the address reach its connection; the stranger belongs to none.
    QCOMPARE(m_directory->connectionsFor(m_stations.at(0)).size(), 1);
    QCOMPARE(m_directory->connectionsFor(m_stations.at(2)).size(), 1);
    QCOMPARE(m_directory->connectionsFor(m_stations.at(1)).size(), 0);
    QCOMPARE(lines(QStringLiteral("Conectado - ")).size(), 1);
    QVERIFY(lines(QStringLiteral("Conectado - ")).first().endsWith(QStringLiteral(" - (IP) - 127.0.0.2")));
}

void TstAgentDirectory::stationStaysPresentUntilItsLastConnectionEnds()
{
    QSignalSpy presence(m_directory.get(), &AgentDirectory::presenceChanged);
    LoopbackClient* stale = connect(QStringLiteral("127.0.0.2"));
    LoopbackClient* fresh = connect(QStringLiteral("127.0.0.2"));
    QVERIFY(stale && fresh);
    QTRY_COMPARE(m_directory->connectionsFor(m_stations.at(0)).size(), 2);
    QCOMPARE(presence.size(), 1);

    stale->closeGracefully();
    QTRY_COMPARE(lines(QStringLiteral("Desconectado - ")).size(), 1);
    QVERIFY(m_directory->isPresent(1));
    QCOMPARE(presence.size(), 1);

    fresh->reset();
    QTRY_VERIFY(!m_directory->isPresent(1));
    QCOMPARE(lines(QStringLiteral("Desconectado - ")).size(), 2);
    QCOMPARE(presence.size(), 2);
    QCOMPARE(presence.last(), (QVariantList { 1, false }));
}

void TstAgentDirectory::hostWaitsForTheNameAndFoldsOnlyAsciiCase()
{
    m_directory->setMatching(AgentDirectory::Matching::Host);
    m_resolver.setMode(FakeResolver::Mode::Holding);
    QVERIFY(connect(QStringLiteral("127.0.0.2")));
    QTRY_COMPARE(m_resolver.heldCount(), 1);
    QVERIFY(!m_directory->isPresent(1));
    QVERIFY(m_directory->connectionsFor(m_stations.at(0)).isEmpty());

    QCOMPARE(m_resolver.release(), 1);
    QTRY_VERIFY(m_directory->isPresent(1));
    QVERIFY(lines(QStringLiteral("Conectado - ")).first().endsWith(QStringLiteral(" - (HOST) - PC-ALFA")));
    // "PC-ALFA" of the third station is the same host name in other letters.
    QCOMPARE(m_directory->connectionsFor(m_stations.at(2)).size(), 1);
    QCOMPARE(AgentDirectory::hostKey(QStringLiteral("sala-é")), QStringLiteral("SALA-é"));
}

void TstAgentDirectory::changingTheMatchingReTiesOpenConnections()
{
    // Names looked up at accept, as the console has them under HOST.
    m_server->setPeerNamesWanted(true);
    QVERIFY(connect(QStringLiteral("127.0.0.3")));
    QTRY_VERIFY(m_directory->isPresent(2));
    QTRY_VERIFY(m_server->connections().first()->isPeerNameKnown());
    m_resolver.setName(QStringLiteral("127.0.0.3"), QStringLiteral("outro-nome"));
    // Under HOST the name it was given at accept counts: "pc-beta" is BETA's host.
    QSignalSpy reset(m_directory.get(), &AgentDirectory::presenceReset);
    m_directory->setMatching(AgentDirectory::Matching::Host);
    QCOMPARE(reset.size(), 1);
    QVERIFY(m_directory->isPresent(2));
    m_directory->setMatching(AgentDirectory::Matching::None);
    QVERIFY(!m_directory->isPresent(2));
    QVERIFY(m_directory->connectionsFor(m_stations.at(1)).isEmpty());
    // Re-tying writes no log lines.
    QCOMPARE(lines(QStringLiteral("Conectado - ")).size(), 1);
}

void TstAgentDirectory::reloadAfterARestartForgetsEveryConnection()
{
    QVERIFY(connect(QStringLiteral("127.0.0.2")));
    QTRY_VERIFY(m_directory->isPresent(1));
    m_server->restart();
    m_directory->setStations(m_stations);
    QVERIFY(!m_directory->isPresent(1));
    QVERIFY(m_directory->connectionsFor(m_stations.at(0)).isEmpty());
    QVERIFY(lines(QStringLiteral("Desconectado - ")).isEmpty());
    // The agent comes back and is tied again.
    QVERIFY(connect(QStringLiteral("127.0.0.2")));
    QTRY_VERIFY(m_directory->isPresent(1));
}

QTEST_MAIN(TstAgentDirectory)
#include "tst_agentdirectory.moc"
