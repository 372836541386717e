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
    void connectionIsTiedByItsMac_data();
    void connectionIsTiedByItsMac();
    void hostIsCheckedByMacAfterTheName();
    void connectionsOfAStationAreNotLimitedPerAddress();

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

namespace {

Station withMac(Station made, const QString& mac)
{
    made.macAdress = mac;
    return made;
}

quint32 ipv4(const char* text)
{
    return QHostAddress(QString::fromLatin1(text)).toIPv4Address();
}

} // namespace

void TstAgentDirectory::connectionIsTiedByItsMac_data()
{
    // ALFA at .2 has card AA, BETA at .3 card BB, GAMA at .4 none stored. The table says which card
    // answered for the address the connection came from.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("card");
    QTest::addColumn<int>("tiedTo"); // 0: none
    QTest::addColumn<QString>("line"); // the line before "Conectado", empty for none

    QTest::newRow("its own card") << "127.0.0.2"
                                  << "0000000000AA" << 1 << QString();
    QTest::newRow("no entry: as before") << "127.0.0.2" << QString() << 1 << QString();
    QTest::newRow("another station's card")
        << "127.0.0.2"
        << "0000000000BB" << 2
        << "Conexão de 127.0.0.2 (MAC 00:00:00:00:00:BB) não é da estação ALFA; é da estação BETA - ";
    QTest::newRow("nobody's card") << "127.0.0.2"
                                   << "0000000000CC" << 0
                                   << "Conexão de 127.0.0.2 (MAC 00:00:00:00:00:CC) não é da estação ALFA; "
                                      "nenhuma estação tem esse MAC - ";
    QTest::newRow("station without a MAC: as before") << "127.0.0.4"
                                                      << "0000000000CC" << 3 << QString();
    QTest::newRow("address of no station, card of one")
        << "127.0.0.9"
        << "0000000000BB" << 2 << "Conexão de 127.0.0.9 (MAC 00:00:00:00:00:BB) é da estação BETA - ";
}

void TstAgentDirectory::connectionIsTiedByItsMac()
{
    QFETCH(QString, from);
    QFETCH(QString, card);
    QFETCH(int, tiedTo);
    QFETCH(QString, line);
    const QVector<Station> stations { withMac(
                                          station(1, "ALFA", "pc-alfa", "127.0.0.2"), "00:00:00:00:00:aa"),
        withMac(station(2, "BETA", "pc-beta", "127.0.0.3"), "0000000000BB"),
        station(3, "GAMA", "pc-gama", "127.0.0.4") };
    m_directory->setNeighbours([&] {
        NeighbourTable::Entries entries;
        if (!card.isEmpty())
            entries.insert(
                QHostAddress(from).toIPv4Address(), { NeighbourTable::Entry::State::Confirmed, card });
        return entries;
    });
    m_directory->setStations(stations);
    QSignalSpy presence(m_directory.get(), &AgentDirectory::presenceChanged);
    LoopbackClient* client = connect(from);
    QVERIFY(client);
    QTRY_COMPARE(m_server->connections().size(), 1);
    QTest::qWait(50);
    for (const Station& listed : stations) {
        QCOMPARE(m_directory->isPresent(listed.cod), listed.cod == tiedTo);
        QCOMPARE(m_directory->connectionsFor(listed).size(), listed.cod == tiedTo ? 1 : 0);
    }
    QCOMPARE(presence.size(), tiedTo ? 1 : 0);
    const QStringList notes = lines(QStringLiteral("Conexão de "));
    QCOMPARE(notes.size(), line.isEmpty() ? 0 : 1);
    if (!line.isEmpty())
        QVERIFY2(notes.first().startsWith(line), qPrintable(notes.first()));
    QCOMPARE(lines(QStringLiteral("Conectado - ")).size(), tiedTo ? 1 : 0);

    // Its end leaves the station it was tied to.
    client->reset();
    QTRY_COMPARE(m_server->connections().size(), 0);
    for (const Station& listed : stations)
        QVERIFY(!m_directory->isPresent(listed.cod));
}

void TstAgentDirectory::hostIsCheckedByMacAfterTheName()
{
    // Both names resolve to what the register says, but the cards answering are each other's: the
    // stations follow their cards.
    m_directory->setMatching(AgentDirectory::Matching::Host);
    const QVector<Station> stations { withMac(station(1, "ALFA", "pc-alfa", "127.0.0.2"), "0000000000AA"),
        withMac(station(2, "BETA", "pc-beta", "127.0.0.3"), "0000000000BB") };
    m_directory->setNeighbours([] {
        NeighbourTable::Entries entries;
        entries.insert(ipv4("127.0.0.2"), { NeighbourTable::Entry::State::Confirmed, "0000000000BB" });
        entries.insert(ipv4("127.0.0.3"), { NeighbourTable::Entry::State::Unconfirmed, "0000000000AA" });
        return entries;
    });
    m_directory->setStations(stations);
    QVERIFY(connect(QStringLiteral("127.0.0.2")));
    QTRY_VERIFY(m_directory->isPresent(2));
    QVERIFY(!m_directory->isPresent(1));
    QVERIFY(connect(QStringLiteral("127.0.0.3")));
    QTRY_VERIFY(m_directory->isPresent(1));
    QCOMPARE(m_directory->connectionsFor(stations.at(0)).first()->peerAddress(), QStringLiteral("127.0.0.3"));
    QCOMPARE(m_directory->connectionsFor(stations.at(1)).first()->peerAddress(), QStringLiteral("127.0.0.2"));
    const QStringList notes = lines(QStringLiteral("Conexão de "));
    QCOMPARE(notes.size(), 2);
    QVERIFY(notes.at(0).startsWith(QStringLiteral(
        "Conexão de 127.0.0.2 (MAC 00:00:00:00:00:BB) não é da estação ALFA; é da estação BETA")));
    // A re-tie (the connection type set again) keeps what the cards said.
    m_directory->setMatching(AgentDirectory::Matching::Ip);
    m_directory->setMatching(AgentDirectory::Matching::Host);
    QTRY_VERIFY(m_directory->isPresent(1) && m_directory->isPresent(2));
    QCOMPARE(m_directory->connectionsFor(stations.at(0)).first()->peerAddress(), QStringLiteral("127.0.0.3"));
}

void TstAgentDirectory::connectionsOfAStationAreNotLimitedPerAddress()
{
    // Agents behind one address (NAT, a terminal server) that belong to a station all stay; strangers
    // from one address keep only the newest few.
    const int many = AgentServer::kMaxConnectionsPerAddress + 3;
    for (int i = 0; i < many; ++i) {
        QVERIFY(connect(QStringLiteral("127.0.0.2")));
        QVERIFY(connect(QStringLiteral("127.0.0.9")));
    }
    QTRY_COMPARE(m_server->connections().size(), many + AgentServer::kMaxConnectionsPerAddress);
    QTest::qWait(100);
    QCOMPARE(m_server->connections().size(), many + AgentServer::kMaxConnectionsPerAddress);
    QCOMPARE(m_directory->connectionsFor(m_stations.at(0)).size(), many);
    QCOMPARE(lines(QStringLiteral("Desconectado - ")).size(), 0);
}

QTEST_MAIN(TstAgentDirectory)
#include "tst_agentdirectory.moc"
