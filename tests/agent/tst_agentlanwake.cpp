// SPDX-License-Identifier: GPL-3.0-or-later
// The real kelvarin-agent obeying LIGAR: the magic packet out through the interface that carries its
// connection, never through the route or over loopback.

#include "core/MacAddress.h"
#include "core/Protocol.h"
#include "net/MagicPacket.h"
#include "support/AgentProcess.h"
#include "support/LanNamespaces.h"
#include "support/NetNamespace.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <cstdio>
#include <memory>

namespace {

const QString kLanChildMode = QStringLiteral("agent-lan-wake");
const QString kFloodChildMode = QStringLiteral("agent-lan-wake-flood");
const QByteArray kMac = QByteArray::fromHex("001A2B3C4D5E");
const QByteArray kPassword = QByteArray::fromHex("A1B2C3D4E5F6");

QByteArray expectedPacket()
{
    return MagicPacket::build(*MacAddress::parse(QString::fromLatin1(kMac.toHex())), kPassword);
}

int childFailure(int code, const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    return code;
}

// Every datagram until none has come for a quiet while after the expected ones.
QList<QNetworkDatagram> collect(QUdpSocket& socket, int expected)
{
    QList<QNetworkDatagram> received;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        const int wait = received.size() >= expected ? 300 : int(deadline.remainingTime());
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(wait))
            break;
        while (socket.hasPendingDatagrams())
            received << socket.receiveDatagram();
    }
    return received;
}

// The agent's host has two LANs and its default route on the second; its connection runs over
// the first, to a console inside that LAN. LIGAR must reach the first LAN only, by the limited
// and the directed broadcast, with the bytes of the magic packet.
int runLanChild()
{
    if (!NetNamespace::insidePrivateNamespace())
        return childFailure(10, QStringLiteral("not inside a private network namespace: nothing sent"));
    LanNamespaces lans;
    const int a = lans.addLan({ QStringLiteral("10.1.0.1/24") }, { QStringLiteral("10.1.0.2/24") });
    const int b
        = a < 0 ? -1 : lans.addLan({ QStringLiteral("10.2.0.1/24") }, { QStringLiteral("10.2.0.2/24") });
    if (b < 0 || !lans.ip({ "route", "del", "255.255.255.255/32", "dev", "lo" })
        || !lans.ip({ "route", "add", "default", "via", "10.2.0.2" }))
        return childFailure(11, lans.error());
    const std::unique_ptr<QUdpSocket> onA = lans.udpSocketIn(a, QHostAddress::AnyIPv4, 2050);
    const std::unique_ptr<QUdpSocket> onB = lans.udpSocketIn(b, QHostAddress::AnyIPv4, 2050);
    const std::unique_ptr<QTcpServer> console
        = lans.tcpServerIn(a, QHostAddress(QStringLiteral("10.1.0.2")), 200);
    if (!onA || !onB || !console)
        return childFailure(12, lans.error());

    AgentProcess agent(
        QStringLiteral("10.1.0.1"), 200, { QStringLiteral("--server"), QStringLiteral("10.1.0.2") });
    if (!agent.start())
        return childFailure(13, QStringLiteral("the agent did not start"));
    if (!console->waitForNewConnection(20000))
        return childFailure(14, QStringLiteral("the agent did not connect: %1").arg(agent.log()));
    QTcpSocket* link = console->nextPendingConnection();
    link->write(Protocol::ligar(kMac, kPassword));
    link->flush();
    if (!agent.waitForLog(QStringLiteral("command LIGAR")))
        return childFailure(15, QStringLiteral("no LIGAR in the log: %1").arg(agent.log()));

    const QList<QNetworkDatagram> atA = collect(*onA, 2);
    const QList<QNetworkDatagram> atB = collect(*onB, 0);
    QStringList destinations;
    for (const QNetworkDatagram& datagram : atA) {
        if (datagram.data() != expectedPacket())
            return childFailure(16,
                QStringLiteral("unexpected datagram %1").arg(QString::fromLatin1(datagram.data().toHex())));
        destinations << datagram.destinationAddress().toString();
    }
    destinations.sort();
    if (destinations != QStringList { "10.1.0.255", "255.255.255.255" } || !atB.isEmpty())
        return childFailure(17,
            QStringLiteral("LAN a got %1, LAN b got %2 datagrams")
                .arg(destinations.join(QLatin1Char(' ')))
                .arg(atB.size()));
    const QString line = QStringLiteral(
        "command LIGAR 001A2B3C4D5E: sent on lan0 to port 2050: 255.255.255.255, 10.1.0.255");
    if (!agent.log().contains(line))
        return childFailure(18, QStringLiteral("log: %1").arg(agent.log()));
    return 0;
}

// 20,000 LIGAR in one write, for 500 stations forty times each: the agent relays a bounded number of
// them (one a second per station, 20 a second in all) and tells the rest in one line, not one each.
int runFloodChild()
{
    if (!NetNamespace::insidePrivateNamespace())
        return childFailure(10, QStringLiteral("not inside a private network namespace: nothing sent"));
    LanNamespaces lans;
    const int a = lans.addLan({ QStringLiteral("10.1.0.1/24") }, { QStringLiteral("10.1.0.2/24") });
    if (a < 0 || !lans.ip({ "route", "del", "255.255.255.255/32", "dev", "lo" }))
        return childFailure(11, lans.error());
    const std::unique_ptr<QUdpSocket> onA = lans.udpSocketIn(a, QHostAddress::AnyIPv4, 2050);
    const std::unique_ptr<QTcpServer> console
        = lans.tcpServerIn(a, QHostAddress(QStringLiteral("10.1.0.2")), 200);
    if (!onA || !console)
        return childFailure(12, lans.error());
    AgentProcess agent(
        QStringLiteral("10.1.0.1"), 200, { QStringLiteral("--server"), QStringLiteral("10.1.0.2") });
    if (!agent.start())
        return childFailure(13, QStringLiteral("the agent did not start"));
    if (!console->waitForNewConnection(20000))
        return childFailure(14, QStringLiteral("the agent did not connect: %1").arg(agent.log()));
    QTcpSocket* link = console->nextPendingConnection();
    QByteArray flood;
    for (int round = 0; round < 40; ++round) {
        for (int station = 0; station < 500; ++station) {
            QByteArray mac = QByteArray::fromHex("001A2B000000");
            mac[4] = char(station >> 8);
            mac[5] = char(station & 0xff);
            flood += Protocol::ligar(mac, kPassword);
        }
    }
    link->write(flood);
    link->flush();
    if (!agent.waitForLog(QStringLiteral("more not sent, over the limit")))
        return childFailure(15, QStringLiteral("no line of refused wakes: %1").arg(agent.log().right(2000)));

    const QList<QNetworkDatagram> atA = collect(*onA, 1);
    const int wakesSent = agent.count(QStringLiteral(": sent on lan0"));
    // Each wake is two datagrams (limited and directed broadcast); the 20,000 came within a
    // second or two of the agent's time, so at most three seconds' worth of wakes may go.
    if (wakesSent < 1 || wakesSent > 3 * 20 || atA.size() > 2 * wakesSent)
        return childFailure(
            16, QStringLiteral("%1 wakes logged, %2 datagrams seen").arg(wakesSent).arg(atA.size()));
    qint64 refused = 0;
    for (const QString& line : agent.lines(QStringLiteral("more not sent, over the limit"))) {
        const QString count
            = line.section(QStringLiteral("command LIGAR: "), 1).section(QLatin1Char(' '), 0, 0);
        refused += count.toLongLong();
    }
    if (agent.count(QStringLiteral("more not sent")) > 3 || wakesSent + refused != 20000)
        return childFailure(17,
            QStringLiteral("%1 sent and %2 refused of 20000: %3")
                .arg(wakesSent)
                .arg(refused)
                .arg(agent.log().right(2000)));
    return 0;
}

} // namespace

class TstAgentLanWake : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void overLoopbackNothingIsSentAndTheStreamGoesOn();
    void sendsOnTheInterfaceOfItsConnection();
    void floodOfWakesIsBounded();
};

void TstAgentLanWake::initTestCase()
{
    if (NetNamespace::childMode() == kLanChildMode)
        NetNamespace::exitChild(runLanChild());
    if (NetNamespace::childMode() == kFloodChildMode)
        NetNamespace::exitChild(runFloodChild());
    QVERIFY2(QFileInfo::exists(AgentProcess::program()), qPrintable(AgentProcess::program()));
}

void TstAgentLanWake::overLoopbackNothingIsSentAndTheStreamGoesOn()
{
    // On this machine's own network: a connection over loopback has no LAN to wake anything on,
    // so the agent only logs it, and the command written together with it is still obeyed.
    QTcpServer console;
    QVERIFY(console.listen(QHostAddress::LocalHost, 0));
    AgentProcess agent(QStringLiteral("127.0.41.1"), console.serverPort());
    QVERIFY(agent.start());
    QVERIFY(console.waitForNewConnection(20000));
    QTcpSocket* link = console.nextPendingConnection();

    link->write(Protocol::ligar(kMac, kPassword) + "DESLIGAR");
    QVERIFY(agent.waitForLog(QStringLiteral("command DESLIGAR: would run")));
    QVERIFY2(agent.log().contains(QStringLiteral("command LIGAR 001A2B3C4D5E: not sent, no LAN interface "
                                                 "carries the connection (local address 127.0.41.1)")),
        qPrintable(agent.log()));
    QCOMPARE(agent.count(QStringLiteral("would run")), 1);
}

void TstAgentLanWake::sendsOnTheInterfaceOfItsConnection()
{
    const NetNamespace::Result child = NetNamespace::runSelf(kLanChildMode);
    if (!child.ran)
        QSKIP(qPrintable(child.skipReason));
    QVERIFY2(!child.timedOut, "the child in the namespace did not finish");
    QVERIFY2(child.exitCode == 0, child.errors.constData());
}

void TstAgentLanWake::floodOfWakesIsBounded()
{
    const NetNamespace::Result child = NetNamespace::runSelf(kFloodChildMode);
    if (!child.ran)
        QSKIP(qPrintable(child.skipReason));
    QVERIFY2(!child.timedOut, "the child in the namespace did not finish");
    QVERIFY2(child.exitCode == 0, child.errors.constData());
}

QTEST_GUILESS_MAIN(TstAgentLanWake)
#include "tst_agentlanwake.moc"
