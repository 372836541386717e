// SPDX-License-Identifier: GPL-3.0-or-later
// "Ligar" on real LANs inside network namespaces, with the real kelvarin-agent: a station whose agent starts
// 5 s (of the test's clock) after its packet arrived ends "ligou em 5 s"; one that never starts ends "não
// ligou" after the packet went three times; three agents on the station's other subnet make one relay (two
// broadcasts a round), and the next one takes over when it is gone.

#include "core/EventLog.h"
#include "core/StationCommand.h"
#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "net/AgentServer.h"
#include "service/ConsoleService.h"
#include "support/AgentProcess.h"
#include "support/LanNamespaces.h"
#include "support/ManualWakeClock.h"
#include "support/NetNamespace.h"
#include "support/TempDatabase.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <cstdio>
#include <memory>

namespace {

using Result = StationOutcome::Result;

const QString kWakeChild = QStringLiteral("verified-wake-lan");
const QString kRelayChild = QStringLiteral("one-relay-lan");

int childFailure(int code, const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    return code;
}

struct Console
{
    TempDatabase db;
    std::shared_ptr<ManualWakeClock> clock = std::make_shared<ManualWakeClock>();
    std::unique_ptr<ConsoleService> service;

    void add(const QString& nome, const QString& ip, const QString& mac)
    {
        Station station;
        station.nome = nome;
        station.host = nome.toLower();
        station.ip = ip;
        station.macAdress = mac;
        StationStore().insertStation(station);
    }

    // The console on every address, waking to the limited broadcast on the wake port, as installed.
    bool start()
    {
        ConsoleOptions options;
        options.agentPort = 0;
        options.agentTlsPort = 0;
        options.agentAddress = QHostAddress(QHostAddress::AnyIPv4);
        options.wolPort = 2050;
        options.databaseFolder = db.folder();
        options.wakeClock = clock;
        service = std::make_unique<ConsoleService>(options);
        service->readConfig();
        service->loadTrustedLink();
        service->loadStations();
        service->restartAgentLink();
        return service->agentServer()->isListening();
    }

    Station station(const QString& nome) const
    {
        for (const Station& listed : service->stations()) {
            if (listed.nome == nome)
                return listed;
        }
        return {};
    }
};

// The datagrams on the socket whose packet is for mac, until none came for a quiet while after at least
// expected of them (the event loop runs meanwhile: relay commands leave from it).
QList<QNetworkDatagram> collect(QUdpSocket& socket, const QByteArray& macBytes, int expected)
{
    QList<QNetworkDatagram> got;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    while (clock.elapsed() < 15000) {
        QTest::qWait(20);
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            if (datagram.data().left(6) == macBytes) {
                got << datagram;
                last = clock.elapsed();
            }
        }
        if (got.size() >= expected && clock.elapsed() - last > 400)
            break;
    }
    return got;
}

std::unique_ptr<QProcess> startAgent(
    LanNamespaces& lans, int lan, const QString& config, quint16 port, const QString& bind = QString())
{
    auto agent = std::make_unique<QProcess>();
    agent->setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments { "--server", "10.1.0.1", "--port", QString::number(port), "--config", config,
        "--dry-run" };
    if (!bind.isEmpty())
        arguments += { "--bind", bind };
    lans.placeIn(lan, *agent, AgentProcess::program(), arguments);
    agent->start();
    return agent;
}

// The console's LAN 10.1.0.0/24, the default route, with the stations' namespace on it.
int runWakeChild()
{
    if (!NetNamespace::insidePrivateNamespace())
        return childFailure(10, QStringLiteral("not inside a private network namespace: nothing sent"));
    LanNamespaces lans;
    const int lan = lans.addLan({ QStringLiteral("10.1.0.1/24") }, { QStringLiteral("10.1.0.2/24") });
    // The station's card has the MAC the register holds for SALA02: the console ties a connection to
    // a station only when the MAC it sees is the station's.
    const bool wired = lan >= 0 && lans.ip({ "route", "del", "255.255.255.255/32", "dev", "lo" })
        && lans.ip({ "route", "add", "default", "via", "10.1.0.2" })
        && lans.ipIn(
            lan, { "link", "set", "dev", lans.lan(lan).hostInterface, "address", "00:11:22:33:44:d2" });
    if (!wired)
        return childFailure(11, lans.error());
    const std::unique_ptr<QUdpSocket> card = lans.udpSocketIn(lan, QHostAddress::AnyIPv4, 2050);
    if (!card)
        return childFailure(12, lans.error());

    Console console;
    console.add(QStringLiteral("SALA02"), QStringLiteral("10.1.0.2"), QStringLiteral("0011223344D2"));
    console.add(QStringLiteral("SALA09"), QStringLiteral("10.1.0.9"), QStringLiteral("0011223344D9"));
    if (!console.start())
        return childFailure(13, QStringLiteral("the console does not listen"));
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("agent.conf"));
    QFile(config).open(QIODevice::WriteOnly);

    // It comes up 5 s after its packet arrived.
    QList<StationOutcome> verified;
    console.service->run(StationCommand::Ligar, { console.station(QStringLiteral("SALA02")) }, {}, {},
        [&](const QList<StationOutcome>& o) { verified = o; });
    if (collect(*card, QByteArray::fromHex("0011223344D2"), 1).size() != 1)
        return childFailure(14, QStringLiteral("the first packet did not come once"));
    console.clock->advance(5000);
    const std::unique_ptr<QProcess> agent
        = startAgent(lans, lan, config, console.service->agentServer()->serverPort());
    if (!QTest::qWaitFor([&] { return !verified.isEmpty(); }, 20000))
        return childFailure(
            15, QStringLiteral("never verified; agent: %1").arg(QString::fromLocal8Bit(agent->readAll())));
    if (verified.first().result != Result::CameUp || verified.first().seconds != 5)
        return childFailure(16,
            QStringLiteral("verified as %1 after %2 s")
                .arg(int(verified.first().result))
                .arg(verified.first().seconds));
    if (!console.service->eventLog()
             ->lines()
             .filter(QStringLiteral("Ligar Estação - "))
             .last()
             .endsWith(QLatin1String(" - SALA02 - ligou em 5 s")))
        return childFailure(17, console.service->eventLog()->lines().join(QLatin1Char('\n')));

    // It never comes up: three packets, then "não ligou".
    verified.clear();
    console.service->run(StationCommand::Ligar, { console.station(QStringLiteral("SALA09")) }, {}, {},
        [&](const QList<StationOutcome>& o) { verified = o; });
    const QByteArray sala09 = QByteArray::fromHex("0011223344D9");
    int packets = int(collect(*card, sala09, 1).size());
    for (const int step : { 30000, 60000, 89999 }) {
        console.clock->advance(step);
        packets += int(collect(*card, sala09, 0).size());
    }
    if (!verified.isEmpty())
        return childFailure(18, QStringLiteral("ended before the wait was over"));
    console.clock->advance(1);
    if (packets != 3 || verified.size() != 1 || verified.first().result != Result::NotUp)
        return childFailure(19, QStringLiteral("%1 packets, %2 outcomes").arg(packets).arg(verified.size()));
    if (!console.service->eventLog()->lines().last().endsWith(QStringLiteral(" - SALA09 - não ligou")))
        return childFailure(20, console.service->eventLog()->lines().join(QLatin1Char('\n')));
    return 0;
}

// As the relay of the console's window is tested: behind a router that forwards no directed broadcast lies
// 10.3.0.0/24, with three agents (10.3.0.5, .6, .8) in one namespace and the switched-off SALA07 at 10.3.0.7.
int runRelayChild()
{
    if (!NetNamespace::insidePrivateNamespace())
        return childFailure(10, QStringLiteral("not inside a private network namespace: nothing sent"));
    LanNamespaces lans;
    const int own = lans.addLan({ QStringLiteral("10.1.0.1/24") }, { QStringLiteral("10.1.0.2/24") });
    const int router
        = own < 0 ? -1 : lans.addLan({ QStringLiteral("10.9.0.1/24") }, { QStringLiteral("10.9.0.2/24") });
    const int agentHost = router < 0 ? -1 : lans.addNamespace();
    const int station = agentHost < 0 ? -1 : lans.addNamespace();
    const QString agentPid = QString::number(station < 0 ? 0 : lans.lan(agentHost).holderPid);
    const QString stationPid = QString::number(station < 0 ? 0 : lans.lan(station).holderPid);
    const bool wired = station >= 0 && lans.ip({ "route", "del", "255.255.255.255/32", "dev", "lo" })
        && lans.ip({ "route", "add", "default", "via", "10.1.0.2" })
        && lans.ip({ "route", "add", "10.3.0.0/24", "via", "10.9.0.2" })
        && lans.runIn(router, LanNamespaces::tool("sh"), { "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward" })
        && lans.ipIn(router, { "link", "add", "br0", "type", "bridge" })
        && lans.ipIn(router, { "addr", "add", "10.3.0.1/24", "brd", "+", "dev", "br0" })
        && lans.ipIn(router, { "link", "set", "br0", "up" })
        && lans.ipIn(
            router, { "link", "add", "ag0", "type", "veth", "peer", "name", "ag1", "netns", agentPid })
        && lans.ipIn(
            router, { "link", "add", "st0", "type", "veth", "peer", "name", "st1", "netns", stationPid })
        && lans.ipIn(router, { "link", "set", "ag0", "master", "br0", "up" })
        && lans.ipIn(router, { "link", "set", "st0", "master", "br0", "up" })
        && lans.ipIn(agentHost, { "addr", "add", "10.3.0.5/24", "brd", "+", "dev", "ag1" })
        && lans.ipIn(agentHost, { "addr", "add", "10.3.0.6/24", "brd", "+", "dev", "ag1" })
        && lans.ipIn(agentHost, { "addr", "add", "10.3.0.8/24", "brd", "+", "dev", "ag1" })
        && lans.ipIn(agentHost, { "link", "set", "ag1", "up" })
        && lans.ipIn(agentHost, { "route", "add", "default", "via", "10.3.0.1" })
        && lans.ipIn(station, { "addr", "add", "10.3.0.7/24", "brd", "+", "dev", "st1" })
        && lans.ipIn(station, { "link", "set", "st1", "up" });
    if (!wired)
        return childFailure(11, lans.error());
    const std::unique_ptr<QUdpSocket> card = lans.udpSocketIn(station, QHostAddress::AnyIPv4, 2050);
    if (!card)
        return childFailure(12, lans.error());

    Console console;
    const QStringList agents { QStringLiteral("10.3.0.5"), QStringLiteral("10.3.0.6"),
        QStringLiteral("10.3.0.8") };
    for (const QString& address : agents)
        console.add(QStringLiteral("AG") + address.section(QLatin1Char('.'), 3), address,
            QStringLiteral("0011223344E") + address.section(QLatin1Char('.'), 3));
    console.add(QStringLiteral("SALA07"), QStringLiteral("10.3.0.7"), QStringLiteral("0011223344C7"));
    if (!console.start())
        return childFailure(13, QStringLiteral("the console does not listen"));
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QString& address : agents) {
        const QString config = dir.filePath(address + QStringLiteral(".conf"));
        QFile(config).open(QIODevice::WriteOnly);
        // The server is reached through the router.
        auto agent = std::make_unique<QProcess>();
        agent->setProcessChannelMode(QProcess::MergedChannels);
        lans.placeIn(agentHost, *agent, AgentProcess::program(),
            { "--server", "10.9.0.1", "--port", QString::number(console.service->agentServer()->serverPort()),
                "--bind", address, "--config", config, "--dry-run" });
        agent->start();
        const int cod = console.station(QStringLiteral("AG") + address.section(QLatin1Char('.'), 3)).cod;
        if (!QTest::qWaitFor([&] { return console.service->isPresent(cod); }, 20000))
            return childFailure(14,
                QStringLiteral("agent %1 never showed: %2")
                    .arg(address, QString::fromLocal8Bit(agent->readAll())));
        // Apart enough that the first is the one connected longest, whatever the clock's grain.
        QTest::qWait(50);
        processes.push_back(std::move(agent));
    }

    const QByteArray target = QByteArray::fromHex("0011223344C7");
    // One relay's broadcasts (the limited one and its subnet's) from the packets that came for SALA07.
    const auto relays = [&](int expected) {
        QStringList seen;
        for (const QNetworkDatagram& datagram : collect(*card, target, expected)) {
            if (datagram.senderAddress().toString().startsWith(QLatin1String("10.3.0.")))
                seen << datagram.senderAddress().toString() + QStringLiteral(">")
                        + datagram.destinationAddress().toString();
        }
        seen.sort();
        return seen.join(QLatin1Char(' '));
    };
    // The three agents share one interface, so the broadcasts of each leave from its first address: the
    // log line names the relay.
    const QString broadcasts = QStringLiteral("10.3.0.5>10.3.0.255 10.3.0.5>255.255.255.255");
    const auto relayedBy = [&](const QString& relay) -> QString {
        QList<StationOutcome> sent;
        console.service->run(StationCommand::Ligar, { console.station(QStringLiteral("SALA07")) },
            [&](const QList<StationOutcome>& o) { sent = o; });
        const QString first = relays(2);
        const QStringList ligar
            = console.service->eventLog()->lines().filter(QStringLiteral("Ligar Estação - "));
        if (first != broadcasts || sent.size() != 1 || sent.first().result != Result::Relayed
            || !ligar.last().endsWith(QStringLiteral(" - SALA07 - via ") + relay))
            return QStringLiteral("relayed: %1 (result %2), log: %3")
                .arg(first)
                .arg(sent.isEmpty() ? -1 : int(sent.first().result))
                .arg(ligar.last());
        // The re-send at 30 s goes through one relay again (past the agent's own limit of one wake a
        // second for a MAC, which counts real time).
        QTest::qWait(1100);
        console.clock->advance(30000);
        if (const QString again = relays(2); again != broadcasts)
            return QStringLiteral("relayed again: %1").arg(again);
        return QString();
    };
    if (const QString problem = relayedBy(QStringLiteral("AG5")); !problem.isEmpty())
        return childFailure(15, problem);

    // The relay gone, the one connected next longest takes over.
    processes.front()->kill();
    processes.front()->waitForFinished(5000);
    const int first = console.station(QStringLiteral("AG5")).cod;
    if (!QTest::qWaitFor([&] { return !console.service->isPresent(first); }, 20000))
        return childFailure(17, QStringLiteral("the relay's leaving never showed"));
    if (const QString problem = relayedBy(QStringLiteral("AG6")); !problem.isEmpty())
        return childFailure(18, problem);
    return 0;
}

} // namespace

class TstVerifiedWakeLan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wokenStationIsWaitedForOnItsLan();
    void oneAgentRelaysForItsSubnet();
};

void TstVerifiedWakeLan::initTestCase()
{
    if (NetNamespace::childMode() == kWakeChild)
        NetNamespace::exitChild(runWakeChild());
    if (NetNamespace::childMode() == kRelayChild)
        NetNamespace::exitChild(runRelayChild());
}

void TstVerifiedWakeLan::wokenStationIsWaitedForOnItsLan()
{
    const NetNamespace::Result child = NetNamespace::runSelf(kWakeChild);
    if (!child.ran)
        QSKIP(qPrintable(child.skipReason));
    QVERIFY2(!child.timedOut, "the child in the namespace did not finish");
    QVERIFY2(child.exitCode == 0, child.errors.constData());
}

void TstVerifiedWakeLan::oneAgentRelaysForItsSubnet()
{
    const NetNamespace::Result child = NetNamespace::runSelf(kRelayChild);
    if (!child.ran)
        QSKIP(qPrintable(child.skipReason));
    QVERIFY2(!child.timedOut, "the child in the namespace did not finish");
    QVERIFY2(child.exitCode == 0, child.errors.constData());
}

QTEST_GUILESS_MAIN(TstVerifiedWakeLan)
#include "tst_verifiedwakelan.moc"
