// SPDX-License-Identifier: GPL-3.0-or-later
// Presence without an agent and identity by MAC, in network namespaces the test makes: a station's
// namespace with a probe port open shows "on without agent", and once it is gone "no answer" within one
// round; a connection whose card is another station's is tied to that one, and two stations whose
// addresses were swapped follow their cards. Nothing leaves the test's own namespaces.

#include "core/EventLog.h"
#include "data/StationStore.h"
#include "net/AgentConnection.h"
#include "net/AgentDirectory.h"
#include "net/AgentServer.h"
#include "net/NeighbourTable.h"
#include "service/ConsoleService.h"
#include "service/PresenceProbe.h"
#include "support/FakeResolver.h"
#include "support/LanNamespaces.h"
#include "support/NetNamespace.h"
#include "support/TempDatabase.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimeZone>

#include <arpa/inet.h>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kProbeChildMode = QStringLiteral("presence-probe");
const QString kMacChildMode = QStringLiteral("presence-mac");
constexpr quint16 kProbePort = 4450;
constexpr int kIntervalMs = 300;
constexpr int kTimeoutMs = 250;

int childFailure(int code, const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    return code;
}

struct Service
{
    TempDatabase db;
    FakeResolver resolver;
    std::unique_ptr<ConsoleService> service;
    QDateTime now = QDateTime(QDate(2026, 12, 21), QTime(9, 0), Qt::UTC);

    int add(const QString& nome, const QString& ip, const QString& mac)
    {
        Station station;
        station.nome = nome;
        station.host = nome.toLower();
        station.ip = ip;
        station.macAdress = mac;
        return StationStore().insertStation(station);
    }

    bool start(bool probe)
    {
        ConsoleOptions options;
        options.agentPort = 0;
        options.agentTlsPort = 0;
        options.agentAddress = QHostAddress(QHostAddress::AnyIPv4);
        options.wolAddress = QHostAddress(QHostAddress::LocalHost);
        options.wolPort = 9;
        options.databaseFolder = db.folder();
        options.resolver = &resolver;
        options.probePresence = probe;
        options.probePorts = { kProbePort };
        options.probeIntervalMs = kIntervalMs;
        options.probeTimeoutMs = kTimeoutMs;
        options.clock = [this] { return now; };
        service = std::make_unique<ConsoleService>(options);
        service->readConfig();
        service->loadStations();
        service->restartAgentLink();
        return service->agentServer()->isListening();
    }

    QStringList lines(const QString& begin) const
    {
        QStringList found;
        for (const QString& line : service->eventLog()->lines()) {
            if (line.startsWith(begin))
                found << line;
        }
        return found;
    }
};

// The console's namespace and one station's (10.1.0.2, card 02:00:00:00:01:02) on a LAN of the console.
int runProbeChild()
{
    if (!NetNamespace::insidePrivateNamespace())
        return childFailure(10, QStringLiteral("not inside a private network namespace: nothing sent"));
    LanNamespaces lans;
    const int lan = lans.addLan({ QStringLiteral("10.1.0.1/24") }, { QStringLiteral("10.1.0.2/24") });
    if (lan < 0
        || !lans.ipIn(lan, { "link", "set", lans.lan(lan).hostInterface, "address", "02:00:00:00:01:02" }))
        return childFailure(11, lans.error());
    std::unique_ptr<QTcpServer> port = lans.tcpServerIn(lan, QHostAddress::AnyIPv4, kProbePort);
    if (!port)
        return childFailure(12, lans.error());

    Service rig;
    const int sala01 = rig.add(QStringLiteral("SALA01"), QStringLiteral("10.1.0.2"), QString());
    // Nowhere on any LAN: it never answers.
    const int sala09 = rig.add(QStringLiteral("SALA09"), QStringLiteral("10.1.0.9"), QString());
    if (!rig.start(true))
        return childFailure(13, QStringLiteral("the console did not listen"));
    QSignalSpy changes(rig.service.get(), &ConsoleService::stationStateChanged);
    QSignalSpy rounds(rig.service->presenceProbe(), &PresenceProbe::roundFinished);
    const auto stateOf = [&](int cod) { return rig.service->stationState(cod).kind; };
    if (stateOf(sala01) != StationState::Kind::Unknown)
        return childFailure(14, QStringLiteral("a state before any round"));

    if (!QTest::qWaitFor([&] { return stateOf(sala01) == StationState::Kind::OnWithoutAgent; }, 10000))
        return childFailure(15, QStringLiteral("the open port never showed the station on"));
    if (rig.service->stationState(sala01).sinceUtc != rig.now)
        return childFailure(16, QStringLiteral("since when is not the clock's"));
    if (!QTest::qWaitFor([&] { return stateOf(sala09) == StationState::Kind::NoAnswer; }, 10000))
        return childFailure(17, QStringLiteral("the absent station never showed no answer"));
    // The kernel learnt the station's card from the probe's own connect.
    const NeighbourTable::Entries table = NeighbourTable::readKernel();
    const auto entry = table.constFind(QHostAddress(QStringLiteral("10.1.0.2")).toIPv4Address());
    if (entry == table.cend() || entry->mac != QLatin1String("020000000102"))
        return childFailure(18, QStringLiteral("the neighbour table has no card for 10.1.0.2"));

    // The port closed, the station's own stack refuses the connect: still on, nothing signalled.
    port.reset();
    const qsizetype before = changes.size();
    const qsizetype roundsBefore = rounds.size();
    if (!QTest::qWaitFor([&] { return rounds.size() >= roundsBefore + 2; }, 10000))
        return childFailure(19, QStringLiteral("no rounds came"));
    if (stateOf(sala01) != StationState::Kind::OnWithoutAgent || changes.size() != before)
        return childFailure(20, QStringLiteral("a refused connect did not count as an answer"));

    // The station gone (its link down): "no answer" from the first round that starts after it.
    rig.now = rig.now.addSecs(600);
    if (!lans.ip({ "link", "set", lans.lan(lan).serverInterface, "down" }))
        return childFailure(21, lans.error());
    const qsizetype roundsAtOff = rounds.size();
    if (!QTest::qWaitFor([&] { return stateOf(sala01) == StationState::Kind::NoAnswer; }, 10000))
        return childFailure(22, QStringLiteral("the station never showed no answer"));
    // The round under way when the link went down may end first; the next one tells.
    if (rounds.size() > roundsAtOff + 2)
        return childFailure(23, QStringLiteral("no answer took %1 rounds").arg(rounds.size() - roundsAtOff));
    const QList<QVariant> last = changes.last();
    if (last.at(0).toInt() != sala01 || last.at(1).value<StationState>().sinceUtc != rig.now)
        return childFailure(24, QStringLiteral("the change was not signalled with its time"));

    // Addresses nobody answers TCP at: the neighbour table decides. A card confirmed lately is a station
    // on behind its firewall; one seen once but not lately says nothing yet; none is no answer.
    PresenceProbe probe([] {
        return QVector<TcpProbe::Target> { { 1, QHostAddress(QStringLiteral("10.1.0.9")).toIPv4Address() },
            { 2, QHostAddress(QStringLiteral("10.1.0.8")).toIPv4Address() },
            { 3, QHostAddress(QStringLiteral("10.1.0.7")).toIPv4Address() } };
    });
    probe.setPorts({ kProbePort });
    probe.setTimeoutMs(kTimeoutMs);
    probe.setNeighbours([] {
        NeighbourTable::Entries entries;
        entries.insert(QHostAddress(QStringLiteral("10.1.0.9")).toIPv4Address(),
            { NeighbourTable::Entry::State::Confirmed, QStringLiteral("020000000109") });
        entries.insert(QHostAddress(QStringLiteral("10.1.0.8")).toIPv4Address(),
            { NeighbourTable::Entry::State::Unconfirmed, QStringLiteral("020000000108") });
        return entries;
    });
    QSignalSpy probed(&probe, &PresenceProbe::probed);
    QSignalSpy ended(&probe, &PresenceProbe::roundFinished);
    probe.runRound();
    if (!ended.wait(10000))
        return childFailure(25, QStringLiteral("the round never ended"));
    QStringList found;
    for (const QList<QVariant>& one : probed)
        found << QStringLiteral("%1:%2").arg(one.at(0).toInt()).arg(one.at(1).toBool());
    found.sort();
    if (found != QStringList { "1:1", "3:0" })
        return childFailure(26, QStringLiteral("the table gave %1").arg(found.join(' ')));
    return 0;
}

// Connects to the console from inside a LAN's namespace; the socket stays that namespace's.
std::unique_ptr<QTcpSocket> agentFrom(LanNamespaces& lans, int lan, const QString& server, quint16 port)
{
    int fd = -1;
    lans.inside(lan, [&] { fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
    if (fd < 0)
        return nullptr;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, qPrintable(server), &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->setSocketDescriptor(fd))
        return nullptr;
    return socket;
}

// Two LANs of the console, one machine on each. The register has SALA01 at 10.1.0.5 with card ...:05
// and SALA07 at 10.2.0.7 with card ...:07, but the machines' addresses were swapped: the one at 10.1.0.5
// has card ...:07. A third machine at 10.3.0.6 has a card no station has, at SALA06's address.
int runMacChild()
{
    if (!NetNamespace::insidePrivateNamespace())
        return childFailure(10, QStringLiteral("not inside a private network namespace: nothing sent"));
    LanNamespaces lans;
    const int one = lans.addLan({ QStringLiteral("10.1.0.1/24") }, { QStringLiteral("10.1.0.5/24") });
    const int two
        = one < 0 ? -1 : lans.addLan({ QStringLiteral("10.2.0.1/24") }, { QStringLiteral("10.2.0.7/24") });
    const int three
        = two < 0 ? -1 : lans.addLan({ QStringLiteral("10.3.0.1/24") }, { QStringLiteral("10.3.0.6/24") });
    if (three < 0
        || !lans.ipIn(one, { "link", "set", lans.lan(one).hostInterface, "address", "02:00:00:00:00:07" })
        || !lans.ipIn(two, { "link", "set", lans.lan(two).hostInterface, "address", "02:00:00:00:00:05" })
        || !lans.ipIn(
            three, { "link", "set", lans.lan(three).hostInterface, "address", "02:00:00:00:00:66" }))
        return childFailure(11, lans.error());

    Service rig;
    const int sala01
        = rig.add(QStringLiteral("SALA01"), QStringLiteral("10.1.0.5"), QStringLiteral("020000000005"));
    const int sala07
        = rig.add(QStringLiteral("SALA07"), QStringLiteral("10.2.0.7"), QStringLiteral("020000000007"));
    const int sala06
        = rig.add(QStringLiteral("SALA06"), QStringLiteral("10.3.0.6"), QStringLiteral("020000000006"));
    StationStore().saveTipoConex(QStringLiteral("IP"));
    if (!rig.start(false))
        return childFailure(13, QStringLiteral("the console did not listen"));
    const quint16 port = rig.service->agentServer()->serverPort();
    AgentDirectory* directory = rig.service->agentDirectory();

    const auto first = agentFrom(lans, one, QStringLiteral("10.1.0.1"), port);
    if (!first)
        return childFailure(14, QStringLiteral("no connection from 10.1.0.5"));
    if (!QTest::qWaitFor([&] { return directory->isPresent(sala07); }, 10000))
        return childFailure(
            15, QStringLiteral("the card of SALA07 at SALA01's address was not tied to SALA07"));
    if (directory->isPresent(sala01))
        return childFailure(16, QStringLiteral("SALA01 was tied to a connection with another card"));
    const QStringList notes = rig.lines(QStringLiteral("Conexão de "));
    if (notes.size() != 1
        || !notes.first().startsWith(QStringLiteral(
            "Conexão de 10.1.0.5 (MAC 02:00:00:00:00:07) não é da estação SALA01; é da estação SALA07")))
        return childFailure(17, QStringLiteral("log: %1").arg(notes.join(" / ")));

    const auto second = agentFrom(lans, two, QStringLiteral("10.2.0.1"), port);
    if (!second || !QTest::qWaitFor([&] { return directory->isPresent(sala01); }, 10000))
        return childFailure(18,
            QStringLiteral("the swap was not followed by MAC; log: %1; table %2")
                .arg(rig.service->eventLog()->lines().join(" / "))
                .arg(NeighbourTable::readKernel()
                         .value(QHostAddress(QStringLiteral("10.2.0.7")).toIPv4Address())
                         .mac
                    + QStringLiteral(" read ") + directory->peerMac(directory->openConnections().last())));
    const Station station01 = *rig.service->station(sala01);
    const QList<AgentConnection*> of01 = directory->connectionsFor(station01);
    if (of01.size() != 1 || of01.first()->peerAddress() != QLatin1String("10.2.0.7"))
        return childFailure(19, QStringLiteral("SALA01's commands would not go to its own card"));

    // A card no station has, at SALA06's address: not SALA06's.
    const auto third = agentFrom(lans, three, QStringLiteral("10.3.0.1"), port);
    if (!third
        || !QTest::qWaitFor(
            [&] { return rig.lines(QStringLiteral("Conexão de 10.3.0.6")).size() == 1; }, 10000))
        return childFailure(20, QStringLiteral("no line for the stranger's card"));
    if (directory->isPresent(sala06)
        || !rig.lines(QStringLiteral("Conexão de 10.3.0.6"))
                .first()
                .contains(QStringLiteral("não é da estação SALA06; nenhuma estação tem esse MAC")))
        return childFailure(
            21, QStringLiteral("log: %1").arg(rig.lines(QStringLiteral("Conexão de ")).join(" / ")));
    return 0;
}

void runChild(const QString& mode)
{
    const NetNamespace::Result child = NetNamespace::runSelf(mode, {}, 90000);
    if (!child.ran)
        QSKIP(qPrintable(child.skipReason));
    QVERIFY2(!child.timedOut, "the child in the namespace did not finish");
    QVERIFY2(child.exitCode == 0, child.errors.constData());
}

} // namespace

class TstPresence : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void probeShowsOnWithoutAgentAndNoAnswer();
    void connectionsFollowTheirCards();
};

void TstPresence::initTestCase()
{
    const QString mode = NetNamespace::childMode();
    if (mode == kProbeChildMode)
        NetNamespace::exitChild(runProbeChild());
    if (mode == kMacChildMode)
        NetNamespace::exitChild(runMacChild());
}

void TstPresence::probeShowsOnWithoutAgentAndNoAnswer()
{
    runChild(kProbeChildMode);
}

void TstPresence::connectionsFollowTheirCards()
{
    runChild(kMacChildMode);
}

QTEST_GUILESS_MAIN(TstPresence)
#include "tst_presence.moc"
