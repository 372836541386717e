// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CoreError.h"
#include "core/MacAddress.h"
#include "net/MagicPacket.h"
#include "net/WakeOnLanSender.h"
#include "support/LanNamespaces.h"
#include "support/NetNamespace.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const QString kMacText = QStringLiteral("001a2b3c4d5e");
const QByteArray kPassword("Kv!2\x00\xfe", 6);
const QString kBroadcastChildMode = QStringLiteral("wol-limited-broadcast");
const QString kTwoLansChildMode = QStringLiteral("wol-two-lans");
const QString kOneLanChildMode = QStringLiteral("wol-one-lan");
const QString kNoRouteChildMode = QStringLiteral("wol-no-route");
const QString kNothingWorksChildMode = QStringLiteral("wol-nothing-works");

QByteArray expectedPacket()
{
    return MagicPacket::build(*MacAddress::parse(kMacText), kPassword);
}

// A listener on an ephemeral loopback port. Loopback hands a datagram to the receiving
// socket during the sender's own call, so a marker datagram sent after the code under
// test shows that everything that code sent has already arrived.
class LoopbackListener
{
public:
    bool open()
    {
        return m_socket.bind(QHostAddress::LocalHost, 0) && m_marker.bind(QHostAddress::LocalHost, 0);
    }
    QHostAddress address() const { return QHostAddress::LocalHost; }
    quint16 port() const { return m_socket.localPort(); }

    // Every datagram that arrived before the marker, each with the port it came from.
    QList<QNetworkDatagram> datagramsBeforeMarker()
    {
        const QByteArray marker("marker");
        m_marker.writeDatagram(marker, address(), port());
        QList<QNetworkDatagram> received;
        for (;;) {
            if (!m_socket.hasPendingDatagrams() && !m_socket.waitForReadyRead(10000))
                return received << QNetworkDatagram(QByteArray("marker never arrived"));
            const QNetworkDatagram datagram = m_socket.receiveDatagram();
            if (datagram.senderPort() == m_marker.localPort() && datagram.data() == marker)
                return received;
            received << datagram;
        }
    }

private:
    QUdpSocket m_socket;
    QUdpSocket m_marker;
};

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// Runs inside the private namespace only: listens on the fixed port and sends with the defaults.
int runLimitedBroadcastChild()
{
    if (!NetNamespace::insidePrivateNamespace()) {
        std::fprintf(stderr, "not inside a private network namespace: nothing sent\n");
        return 10;
    }
    QUdpSocket listener;
    if (!listener.bind(QHostAddress::AnyIPv4, WakeOnLanSender::kDefaultPort)) {
        std::fprintf(stderr, "bind 0.0.0.0:%u: %s\n", WakeOnLanSender::kDefaultPort,
            qPrintable(listener.errorString()));
        return 11;
    }
    try {
        WakeOnLanSender::SendMagicPacket(kMacText, kPassword);
    } catch (const CoreError& error) {
        std::fprintf(stderr, "send failed: %s\n", qPrintable(error.text()));
        return 12;
    }
    if (!listener.hasPendingDatagrams() && !listener.waitForReadyRead(10000)) {
        std::fprintf(stderr, "no datagram arrived on port %u\n", WakeOnLanSender::kDefaultPort);
        return 13;
    }
    const QNetworkDatagram datagram = listener.receiveDatagram();
    if (datagram.data() != expectedPacket()) {
        std::fprintf(stderr, "unexpected datagram: %s\n", datagram.data().toHex().constData());
        return 14;
    }
    return 0;
}

// Says what a namespace child found wrong, on its standard error for the parent to show.
int childFailure(int code, const QString& what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    return code;
}

// Every datagram that reaches the socket until none has come for a quiet while; a fixed wait
// after the expected ones is what shows that no more are on their way.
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

// Each datagram whole and as built; returns their destinations in arrival order.
QStringList destinationsOf(const QList<QNetworkDatagram>& datagrams, QString* wrong)
{
    QStringList destinations;
    for (const QNetworkDatagram& datagram : datagrams) {
        if (datagram.data() != expectedPacket())
            *wrong
                = QStringLiteral("unexpected datagram: %1").arg(QString::fromLatin1(datagram.data().toHex()));
        destinations << datagram.destinationAddress().toString();
    }
    return destinations;
}

bool sameSet(QStringList a, QStringList b)
{
    a.sort();
    b.sort();
    return a == b;
}

// Two LANs, the default route on the first; the second has two subnets. One wake must reach
// both: the first by the routed datagram only, the second by the limited broadcast sent out
// through it and by each subnet's directed broadcast.
int runTwoLansChild()
{
    if (!NetNamespace::insidePrivateNamespace())
        return childFailure(10, QStringLiteral("not inside a private network namespace: nothing sent"));
    LanNamespaces lans;
    const int a = lans.addLan({ QStringLiteral("10.1.0.1/24") }, { QStringLiteral("10.1.0.2/24") });
    const int b = a < 0 ? -1
                        : lans.addLan({ QStringLiteral("10.2.0.1/24"), QStringLiteral("10.2.1.1/24") },
                            { QStringLiteral("10.2.0.2/24"), QStringLiteral("10.2.1.2/24") });
    if (b < 0 || !lans.ip({ "route", "del", "255.255.255.255/32", "dev", "lo" })
        || !lans.ip({ "route", "add", "default", "via", "10.1.0.2" }))
        return childFailure(11, lans.error());
    const std::unique_ptr<QUdpSocket> onA = lans.udpSocketIn(a, QHostAddress::AnyIPv4, 2050);
    const std::unique_ptr<QUdpSocket> onB = lans.udpSocketIn(b, QHostAddress::AnyIPv4, 2050);
    if (!onA || !onB)
        return childFailure(12, lans.error());

    const WakeReport report = WakeOnLanSender::wake(kMacText, kPassword);

    QString wrong;
    const QStringList atA = destinationsOf(collect(*onA, 1), &wrong);
    const QStringList atB = destinationsOf(collect(*onB, 3), &wrong);
    if (!wrong.isEmpty())
        return childFailure(13, wrong);
    if (atA != QStringList { QStringLiteral("255.255.255.255") })
        return childFailure(14, QStringLiteral("LAN a got: %1").arg(atA.join(QLatin1Char(' '))));
    if (!sameSet(atB, { "255.255.255.255", "10.2.0.255", "10.2.1.255" }))
        return childFailure(15, QStringLiteral("LAN b got: %1").arg(atB.join(QLatin1Char(' '))));
    const QStringList expected { QStringLiteral("lan0: 255.255.255.255 (rota do sistema)"),
        QStringLiteral("lan1: 255.255.255.255, 10.2.0.255, 10.2.1.255") };
    if (!report.anySent() || report.anyFailed() || report.perInterface() != expected)
        return childFailure(16, QStringLiteral("report: %1").arg(report.summary()));
    return 0;
}

// One LAN holding the default route: the one datagram of old, nothing more.
int runOneLanChild()
{
    if (!NetNamespace::insidePrivateNamespace())
        return childFailure(10, QStringLiteral("not inside a private network namespace: nothing sent"));
    LanNamespaces lans;
    const int a = lans.addLan({ QStringLiteral("10.1.0.1/24") }, { QStringLiteral("10.1.0.2/24") });
    if (a < 0 || !lans.ip({ "route", "del", "255.255.255.255/32", "dev", "lo" })
        || !lans.ip({ "route", "add", "default", "via", "10.1.0.2" }))
        return childFailure(11, lans.error());
    const std::unique_ptr<QUdpSocket> onA = lans.udpSocketIn(a, QHostAddress::AnyIPv4, 2050);
    if (!onA)
        return childFailure(12, lans.error());

    const WakeReport report = WakeOnLanSender::wake(kMacText, kPassword);

    QString wrong;
    const QStringList atA = destinationsOf(collect(*onA, 1), &wrong);
    if (!wrong.isEmpty())
        return childFailure(13, wrong);
    if (atA != QStringList { QStringLiteral("255.255.255.255") })
        return childFailure(14, QStringLiteral("LAN a got: %1").arg(atA.join(QLatin1Char(' '))));
    if (report.sends().size() != 1 || !report.anySent())
        return childFailure(16, QStringLiteral("report: %1").arg(report.summary()));
    return 0;
}

// No route for the limited broadcast, so the routed datagram fails; the two LANs, one of them
// down, are still tried and the wake is still done where they are up.
int runNoRouteChild()
{
    if (!NetNamespace::insidePrivateNamespace())
        return childFailure(10, QStringLiteral("not inside a private network namespace: nothing sent"));
    LanNamespaces lans;
    const int a = lans.addLan({ QStringLiteral("10.1.0.1/24") }, { QStringLiteral("10.1.0.2/24") });
    const int b
        = a < 0 ? -1 : lans.addLan({ QStringLiteral("10.2.0.1/24") }, { QStringLiteral("10.2.0.2/24") });
    if (b < 0 || !lans.ip({ "route", "del", "255.255.255.255/32", "dev", "lo" })
        || !lans.ip({ "link", "set", "lan1", "down" }))
        return childFailure(11, lans.error());
    const std::unique_ptr<QUdpSocket> onA = lans.udpSocketIn(a, QHostAddress::AnyIPv4, 2050);
    const std::unique_ptr<QUdpSocket> onB = lans.udpSocketIn(b, QHostAddress::AnyIPv4, 2050);
    if (!onA || !onB)
        return childFailure(12, lans.error());

    const WakeReport report = WakeOnLanSender::wake(kMacText, kPassword);

    QString wrong;
    const QStringList atA = destinationsOf(collect(*onA, 2), &wrong);
    const QStringList atB = destinationsOf(collect(*onB, 0), &wrong);
    if (!wrong.isEmpty())
        return childFailure(13, wrong);
    if (!sameSet(atA, { "255.255.255.255", "10.1.0.255" }) || !atB.isEmpty())
        return childFailure(14,
            QStringLiteral("LAN a got: %1; LAN b got: %2")
                .arg(atA.join(QLatin1Char(' ')), atB.join(QLatin1Char(' '))));
    const QString unreachable = QString::fromLocal8Bit(std::strerror(ENETUNREACH));
    const QStringList expected {
        QStringLiteral("rota do sistema: 255.255.255.255 falhou (%1)").arg(unreachable),
        QStringLiteral("lan0: 255.255.255.255, 10.1.0.255")
    };
    if (!report.anySent() || !report.anyFailed() || report.perInterface() != expected)
        return childFailure(16, QStringLiteral("report: %1").arg(report.summary()));
    return 0;
}

// Loopback only and no route: the one datagram fails and so does the wake.
int runNothingWorksChild()
{
    if (!NetNamespace::insidePrivateNamespace())
        return childFailure(10, QStringLiteral("not inside a private network namespace: nothing sent"));
    LanNamespaces lans;
    if (!lans.ip({ "route", "del", "255.255.255.255/32", "dev", "lo" }))
        return childFailure(11, lans.error());
    const WakeReport report = WakeOnLanSender::wake(kMacText, kPassword);
    if (report.anySent() || report.sends().size() != 1
        || report.firstError() != QString::fromLocal8Bit(std::strerror(ENETUNREACH)))
        return childFailure(16, QStringLiteral("report: %1").arg(report.summary()));
    return 0;
}

} // namespace

class TstWakeOnLanSender : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void defaultsAreTheLimitedBroadcastOnPort2050();
    void sendsTheWholeDatagramOnce();
    void twoSendsGiveTwoIdenticalDatagrams();
    void eachSendUsesAFreshSocket();
    void invalidMacIsRefusedBeforeAnythingIsSent_data();
    void invalidMacIsRefusedBeforeAnythingIsSent();
    void socketLayerRefusalIsReportedWithItsText_data();
    void socketLayerRefusalIsReportedWithItsText();
    void noSocketIsLeftOpen();
    void limitedBroadcastReachesPort2050InPrivateNamespace();
    void wakeAimedAtOneAddressSendsThatDatagramOnly();
    void wakeRefusesAnInvalidMacBeforeSending();
    void wakeInNamespaces_data();
    void wakeInNamespaces();
    void reportNamesEachDatagramOncePerInterface();
};

void TstWakeOnLanSender::initTestCase()
{
    const QString mode = NetNamespace::childMode();
    if (mode == kBroadcastChildMode)
        NetNamespace::exitChild(runLimitedBroadcastChild());
    if (mode == kTwoLansChildMode)
        NetNamespace::exitChild(runTwoLansChild());
    if (mode == kOneLanChildMode)
        NetNamespace::exitChild(runOneLanChild());
    if (mode == kNoRouteChildMode)
        NetNamespace::exitChild(runNoRouteChild());
    if (mode == kNothingWorksChildMode)
        NetNamespace::exitChild(runNothingWorksChild());
}

void TstWakeOnLanSender::defaultsAreTheLimitedBroadcastOnPort2050()
{
    QCOMPARE(QString::fromLatin1(WakeOnLanSender::kDefaultAddress), QStringLiteral("255.255.255.255"));
    QCOMPARE(WakeOnLanSender::kDefaultPort, quint16(2050));
}

void TstWakeOnLanSender::sendsTheWholeDatagramOnce()
{
    LoopbackListener listener;
    QVERIFY(listener.open());

    WakeOnLanSender::SendMagicPacket(kMacText, kPassword, listener.address(), listener.port());

    const QList<QNetworkDatagram> received = listener.datagramsBeforeMarker();
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).data().size(), 116);
    QCOMPARE(received.at(0).data().toHex(), expectedPacket().toHex());
    QCOMPARE(received.at(0).data().mid(110), kPassword);
}

void TstWakeOnLanSender::twoSendsGiveTwoIdenticalDatagrams()
{
    LoopbackListener listener;
    QVERIFY(listener.open());

    WakeOnLanSender::SendMagicPacket(kMacText, kPassword, listener.address(), listener.port());
    WakeOnLanSender::SendMagicPacket(kMacText, kPassword, listener.address(), listener.port());

    const QList<QNetworkDatagram> received = listener.datagramsBeforeMarker();
    QCOMPARE(received.size(), 2);
    QCOMPARE(received.at(0).data(), expectedPacket());
    QCOMPARE(received.at(1).data(), expectedPacket());
}

void TstWakeOnLanSender::eachSendUsesAFreshSocket()
{
    // The socket is never bound by hand, so each one gets an ephemeral source port of its
    // own; a socket kept from one command to the next would send every datagram from one port.
    LoopbackListener listener;
    QVERIFY(listener.open());

    for (int i = 0; i < 3; ++i)
        WakeOnLanSender::SendMagicPacket(kMacText, kPassword, listener.address(), listener.port());

    const QList<QNetworkDatagram> received = listener.datagramsBeforeMarker();
    QCOMPARE(received.size(), 3);
    QVERIFY(received.at(0).senderPort() != 0);
    QVERIFY(received.at(0).senderPort() != received.at(1).senderPort()
        || received.at(1).senderPort() != received.at(2).senderPort());
}

void TstWakeOnLanSender::invalidMacIsRefusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QString>("macText");
    QTest::newRow("empty") << QString();
    QTest::newRow("11 characters") << QStringLiteral("001A2B3C4D5");
    QTest::newRow("14 characters") << QStringLiteral("001A2B3C4D5E99");
    QTest::newRow("non-hex") << QStringLiteral("ZZZZZZZZZZZZ");
    QTest::newRow("mixed separators") << QStringLiteral("00:1A-2B:3C:4D:5E");
    QTest::newRow("inner blank") << QStringLiteral("001A2B 3C4D5E");
}

void TstWakeOnLanSender::invalidMacIsRefusedBeforeAnythingIsSent()
{
    QFETCH(QString, macText);
    LoopbackListener listener;
    QVERIFY(listener.open());

    const int before = openDescriptors();
    QVERIFY_THROWS_EXCEPTION(
        CoreError, WakeOnLanSender::SendMagicPacket(macText, kPassword, listener.address(), listener.port()));
    QCOMPARE(openDescriptors(), before);
    QCOMPARE(listener.datagramsBeforeMarker().size(), 0);
}

void TstWakeOnLanSender::socketLayerRefusalIsReportedWithItsText_data()
{
    QTest::addColumn<QHostAddress>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("error");

    // Linux refuses a UDP datagram to port 0 inside sendto, before anything leaves.
    QTest::newRow("port 0 on loopback") << QHostAddress(QHostAddress::LocalHost) << 0 << EINVAL;
    QTest::newRow("IPv6 loopback") << QHostAddress(QHostAddress::LocalHostIPv6) << 9 << EAFNOSUPPORT;
    QTest::newRow("no address") << QHostAddress() << 9 << EAFNOSUPPORT;
}

void TstWakeOnLanSender::socketLayerRefusalIsReportedWithItsText()
{
    QFETCH(QHostAddress, address);
    QFETCH(int, port);
    QFETCH(int, error);

    try {
        WakeOnLanSender::SendMagicPacket(kMacText, kPassword, address, quint16(port));
        QFAIL("the send was reported as done");
    } catch (const CoreError& failure) {
        QCOMPARE(failure.text(), QString::fromLocal8Bit(std::strerror(error)));
    }
}

void TstWakeOnLanSender::noSocketIsLeftOpen()
{
    LoopbackListener listener;
    QVERIFY(listener.open());
    const int before = openDescriptors();

    for (int i = 0; i < 20; ++i) {
        WakeOnLanSender::SendMagicPacket(kMacText, kPassword, listener.address(), listener.port());
        QVERIFY_THROWS_EXCEPTION(
            CoreError, WakeOnLanSender::SendMagicPacket(kMacText, kPassword, listener.address(), 0));
    }

    QCOMPARE(openDescriptors(), before);
    QCOMPARE(listener.datagramsBeforeMarker().size(), 20);
}

void TstWakeOnLanSender::limitedBroadcastReachesPort2050InPrivateNamespace()
{
    // The real broadcast goes out only inside a namespace made for it, never on this machine's network.
    const NetNamespace::Result child = NetNamespace::runSelf(kBroadcastChildMode);
    if (!child.ran)
        QSKIP(qPrintable(child.skipReason));
    QVERIFY2(!child.timedOut, "the child in the namespace did not finish");
    QVERIFY2(child.exitCode == 0, child.errors.constData());
}

void TstWakeOnLanSender::wakeAimedAtOneAddressSendsThatDatagramOnly()
{
    // Aimed at a listener rather than at the limited broadcast, no other LAN gets a copy: this
    // is how tests on this machine's own network stay off it.
    LoopbackListener listener;
    QVERIFY(listener.open());

    const WakeReport report = WakeOnLanSender::wake(kMacText, kPassword, listener.address(), listener.port());

    const QList<QNetworkDatagram> received = listener.datagramsBeforeMarker();
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).data(), expectedPacket());
    QCOMPARE(report.sends().size(), 1);
    QVERIFY(report.sends().at(0).routed);
    QCOMPARE(report.sends().at(0).interfaceName, QStringLiteral("lo"));
    QVERIFY(report.anySent());
}

void TstWakeOnLanSender::wakeRefusesAnInvalidMacBeforeSending()
{
    LoopbackListener listener;
    QVERIFY(listener.open());
    QVERIFY_THROWS_EXCEPTION(CoreError,
        WakeOnLanSender::wake(QStringLiteral("001A2B3C4D5"), kPassword, listener.address(), listener.port()));
    QCOMPARE(listener.datagramsBeforeMarker().size(), 0);
}

void TstWakeOnLanSender::wakeInNamespaces_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("two LANs, default route on the first") << kTwoLansChildMode;
    QTest::newRow("one LAN: the one datagram") << kOneLanChildMode;
    QTest::newRow("no route: the LANs still get it") << kNoRouteChildMode;
    QTest::newRow("loopback only, no route: failure") << kNothingWorksChildMode;
}

void TstWakeOnLanSender::wakeInNamespaces()
{
    QFETCH(QString, mode);
    const NetNamespace::Result child = NetNamespace::runSelf(mode);
    if (!child.ran)
        QSKIP(qPrintable(child.skipReason));
    QVERIFY2(!child.timedOut, "the child in the namespace did not finish");
    QVERIFY2(child.exitCode == 0, child.errors.constData());
}

void TstWakeOnLanSender::reportNamesEachDatagramOncePerInterface()
{
    // Repeated rounds add the same sends again; the lines still name each datagram once.
    auto send = [](const char* name, const char* destination, bool routed, const char* error) {
        WakeSend s;
        s.interfaceName = QString::fromLatin1(name);
        s.destination = QHostAddress(QString::fromLatin1(destination));
        s.port = 2050;
        s.routed = routed;
        s.error = QString::fromLatin1(error);
        return s;
    };
    WakeReport round;
    round.add(send("eth0", "255.255.255.255", true, ""));
    round.add(send("eth1", "255.255.255.255", false, ""));
    round.add(send("eth1", "10.2.0.255", false, ""));
    round.add(send("eth2", "255.255.255.255", false, "Network is down"));
    WakeReport all;
    all.add(round);
    all.add(round);

    QCOMPARE(all.perInterface(),
        QStringList({ "eth0: 255.255.255.255 (rota do sistema)", "eth1: 255.255.255.255, 10.2.0.255",
            "eth2: 255.255.255.255 falhou (Network is down)" }));
    QVERIFY(all.anySent());
    QVERIFY(all.anyFailed());
    QCOMPARE(all.firstError(), QStringLiteral("Network is down"));

    WakeReport none;
    none.add(send("", "255.255.255.255", true, "Network is unreachable"));
    QVERIFY(!none.anySent());
    QCOMPARE(
        none.summary(), QStringLiteral("rota do sistema: 255.255.255.255 falhou (Network is unreachable)"));
}

QTEST_GUILESS_MAIN(TstWakeOnLanSender)
#include "tst_wakeonlansender.moc"
