#include "core/CoreError.h"
#include "core/MacAddress.h"
#include "net/MagicPacket.h"
#include "net/WakeOnLanSender.h"
#include "support/NetNamespace.h"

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
};

void TstWakeOnLanSender::initTestCase()
{
    if (NetNamespace::childMode() == kBroadcastChildMode)
        NetNamespace::exitChild(runLimitedBroadcastChild());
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

QTEST_GUILESS_MAIN(TstWakeOnLanSender)
#include "tst_wakeonlansender.moc"
