// SPDX-License-Identifier: GPL-3.0-or-later
// "Ligar" for a station on a subnet the server is not on: the real kelvarin-agent connected from that
// subnet broadcasts the packet on its own LAN, behind a router that forwards no directed broadcasts; with
// the agent gone the operator is told the station's LAN has no agent online.

#include "ConsoleFixture.h"

#include "core/MacAddress.h"
#include "data/StationRegister.h"
#include "net/MagicPacket.h"
#include "support/AgentProcess.h"
#include "support/LanNamespaces.h"
#include "support/NetNamespace.h"
#include "ui/MessageBox.h"
#include "ui/TfrmInicial.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <cstdio>
#include <memory>

namespace {

const QString kRelayChildMode = QStringLiteral("console-relay");
const QString kTargetMac = QStringLiteral("0011223344C7");

int childFailure(int code, const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    return code;
}

// Every datagram until none has come for a quiet while after the expected ones, or 20 s have passed
// without them. The event loop runs meanwhile: the console's command to the agent leaves from it.
QList<QNetworkDatagram> collect(QUdpSocket& socket, int expected)
{
    QList<QNetworkDatagram> received;
    QElapsedTimer clock;
    clock.start();
    qint64 lastArrival = 0;
    while (clock.elapsed() < 20000) {
        QTest::qWait(20);
        while (socket.hasPendingDatagrams()) {
            received << socket.receiveDatagram();
            lastArrival = clock.elapsed();
        }
        if (received.size() >= expected && clock.elapsed() - lastArrival > 300)
            break;
    }
    return received;
}

// The console's namespace has a LAN of its own (10.1.0.0/24, the default route) and a link to a
// router (10.9.0.0/24) behind which a bridge makes the third subnet, 10.3.0.0/24: the agent of
// SALA03 at 10.3.0.5 and the switched-off SALA07 at 10.3.0.7, whose listener stands for its card.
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
        && lans.ipIn(agentHost, { "link", "set", "ag1", "up" })
        && lans.ipIn(agentHost, { "route", "add", "default", "via", "10.3.0.1" })
        && lans.ipIn(station, { "addr", "add", "10.3.0.7/24", "brd", "+", "dev", "st1" })
        && lans.ipIn(station, { "link", "set", "st1", "up" });
    if (!wired)
        return childFailure(11, lans.error());
    const std::unique_ptr<QUdpSocket> card = lans.udpSocketIn(station, QHostAddress::AnyIPv4, 2050);
    // Listeners on the console's two own LANs: one "Ligar" reaches both.
    const std::unique_ptr<QUdpSocket> onOwn = lans.udpSocketIn(own, QHostAddress::AnyIPv4, 2050);
    const std::unique_ptr<QUdpSocket> onRouterLan = lans.udpSocketIn(router, QHostAddress::AnyIPv4, 2050);
    if (!card || !onOwn || !onRouterLan)
        return childFailure(12, lans.error());

    ConsoleFixture fixture;
    fixture.addStation(QStringLiteral("SALA03"), QStringLiteral("10.3.0.5"), QStringLiteral("0011223344C3"));
    fixture.addStation(QStringLiteral("SALA07"), QStringLiteral("10.3.0.7"), kTargetMac);
    fixture.options.agentAddress = QHostAddress(QHostAddress::AnyIPv4);
    fixture.options.agentPort = 200;
    fixture.options.wolAddress = QHostAddress(QStringLiteral("255.255.255.255"));
    if (const QString error = fixture.open(); !error.isEmpty())
        return childFailure(13, error);
    const int noAgentIcon = fixture.icon(QStringLiteral("SALA03"));

    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("agent.conf"));
    QFile(config).open(QIODevice::WriteOnly);
    QProcess agent;
    agent.setProcessChannelMode(QProcess::MergedChannels);
    lans.placeIn(agentHost, agent, AgentProcess::program(),
        { "--server", "10.9.0.1", "--port", "200", "--config", config, "--dry-run" });
    agent.start();
    if (!QTest::qWaitFor([&] { return fixture.icon(QStringLiteral("SALA03")) != noAgentIcon; }, 20000))
        return childFailure(
            14, QStringLiteral("the agent never showed: %1").arg(QString::fromLocal8Bit(agent.readAll())));

    fixture.focus(QStringLiteral("SALA07"));
    MessageBox::clearShown();
    fixture.console().PmLigarClick();
    const QList<QNetworkDatagram> relayed = collect(*card, 2);
    const QByteArray packet = MagicPacket::build(
        *MacAddress::parse(kTargetMac), fixture.console().stationRegister()->wolPassword());
    QStringList seen;
    for (const QNetworkDatagram& datagram : relayed) {
        if (datagram.data() != packet)
            return childFailure(15,
                QStringLiteral("unexpected datagram %1").arg(QString::fromLatin1(datagram.data().toHex())));
        seen << datagram.senderAddress().toString() + QStringLiteral(">")
                + datagram.destinationAddress().toString();
    }
    seen.sort();
    if (seen != QStringList { "10.3.0.5>10.3.0.255", "10.3.0.5>255.255.255.255" })
        return childFailure(16,
            QStringLiteral("the station got: %1\nagent: %2")
                .arg(seen.join(' '), QString::fromLocal8Bit(agent.readAll())));
    // From the console itself: the routed datagram on its own LAN, the limited and the subnet
    // broadcast out through the link to the router, and the station's subnet broadcast, which
    // the router takes as its own and does not forward.
    QStringList fromConsole;
    for (const QNetworkDatagram& datagram : collect(*onOwn, 1) + collect(*onRouterLan, 3)) {
        if (datagram.data() == packet && datagram.senderAddress().toString().startsWith(QLatin1String("10.")))
            fromConsole << datagram.senderAddress().toString() + QStringLiteral(">")
                    + datagram.destinationAddress().toString();
    }
    fromConsole.removeAll(QStringLiteral("10.3.0.5>255.255.255.255"));
    fromConsole.removeAll(QStringLiteral("10.3.0.5>10.3.0.255"));
    fromConsole.sort();
    if (fromConsole
        != QStringList { "10.1.0.1>255.255.255.255", "10.9.0.1>10.3.0.255", "10.9.0.1>10.9.0.255",
            "10.9.0.1>255.255.255.255" })
        return childFailure(21, QStringLiteral("the console's LANs got: %1").arg(fromConsole.join(' ')));
    const QStringList lines = fixture.logLines(QStringLiteral("Ligar Estação - "));
    if (lines.size() != 1 || !lines.first().endsWith(QLatin1String(" - SALA07 - via SALA03"))
        || !MessageBox::shown().isEmpty())
        return childFailure(17, QStringLiteral("log: %1").arg(lines.join(" / ")));

    // The agent gone, nothing reaches the station: the router forwards no directed broadcast. The
    // limited broadcast went out of every LAN, so no box warns of routers; the log line keeps the note.
    agent.kill();
    agent.waitForFinished(5000);
    if (!QTest::qWaitFor([&] { return fixture.icon(QStringLiteral("SALA03")) == noAgentIcon; }, 20000))
        return childFailure(18, QStringLiteral("the agent's leaving never showed"));
    MessageBox::clearShown();
    fixture.console().PmLigarClick();
    const QList<QNetworkDatagram> none = collect(*card, 0);
    const QList<MessageBox::Record> shown = MessageBox::shown();
    if (!none.isEmpty() || !shown.isEmpty())
        return childFailure(19,
            QStringLiteral("%1 datagrams; box: %2")
                .arg(none.size())
                .arg(shown.isEmpty() ? QString() : shown.first().text));
    if (!fixture.logLines(QStringLiteral("Ligar Estação - "))
             .last()
             .endsWith(QLatin1String(" - SALA07 - sem agente na rede 10.3.0.0/24")))
        return childFailure(20, QStringLiteral("log: %1").arg(fixture.logLines().join(" / ")));
    return 0;
}

} // namespace

class TstConsoleRelay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void agentOfTheStationsSubnetRelaysTheWake();
};

void TstConsoleRelay::initTestCase()
{
    if (NetNamespace::childMode() == kRelayChildMode)
        NetNamespace::exitChild(runRelayChild());
}

void TstConsoleRelay::agentOfTheStationsSubnetRelaysTheWake()
{
    const NetNamespace::Result child = NetNamespace::runSelf(kRelayChildMode);
    if (!child.ran)
        QSKIP(qPrintable(child.skipReason));
    QVERIFY2(!child.timedOut, "the child in the namespace did not finish");
    QVERIFY2(child.exitCode == 0, child.errors.constData());
}

QTEST_MAIN(TstConsoleRelay)
#include "tst_consolerelay.moc"
