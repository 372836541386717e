// SPDX-License-Identifier: GPL-3.0-or-later
// Subnet arithmetic of the LAN list: the directed broadcast a wake aims at, and which addresses share a
// subnet.

#include "net/LanInterfaces.h"

#include <QtTest>

class TstLanInterfaces : public QObject
{
    Q_OBJECT

private slots:
    void directedBroadcast_data();
    void directedBroadcast();
    void sameSubnet_data();
    void sameSubnet();
    void listHasNoLoopbackAndOnlyIpv4();
};

void TstLanInterfaces::directedBroadcast_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("prefix");
    QTest::addColumn<QString>("expected"); // empty: none

    QTest::newRow("/24") << "10.2.0.7" << 24 << "10.2.0.255";
    QTest::newRow("/24 at the network address") << "192.168.5.0" << 24 << "192.168.5.255";
    QTest::newRow("/16") << "172.16.9.1" << 16 << "172.16.255.255";
    QTest::newRow("/23 spans two") << "10.0.2.9" << 23 << "10.0.3.255";
    QTest::newRow("/30") << "10.0.0.5" << 30 << "10.0.0.7";
    QTest::newRow("/1") << "10.0.0.1" << 1 << "127.255.255.255";
    QTest::newRow("/31 has none") << "10.0.0.4" << 31 << "";
    QTest::newRow("/32 has none") << "10.0.0.4" << 32 << "";
    QTest::newRow("/0 out of range") << "10.0.0.4" << 0 << "";
    QTest::newRow("IPv6 has none") << "fe80::1" << 64 << "";
}

void TstLanInterfaces::directedBroadcast()
{
    QFETCH(QString, address);
    QFETCH(int, prefix);
    QFETCH(QString, expected);
    const QHostAddress got = LanInterfaces::directedBroadcast(QHostAddress(address), prefix);
    QCOMPARE(got.isNull() ? QString() : got.toString(), expected);
}

void TstLanInterfaces::sameSubnet_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("prefix");
    QTest::addColumn<bool>("expected");

    QTest::newRow("same /24") << "10.3.0.7"
                              << "10.3.0.200" << 24 << true;
    QTest::newRow("next /24") << "10.3.0.7"
                              << "10.3.1.7" << 24 << false;
    QTest::newRow("same /16") << "10.3.0.7"
                              << "10.3.1.7" << 16 << true;
    QTest::newRow("/32 only itself") << "10.3.0.7"
                                     << "10.3.0.7" << 32 << true;
    QTest::newRow("/32 neighbour") << "10.3.0.7"
                                   << "10.3.0.8" << 32 << false;
    QTest::newRow("/0 everything") << "1.2.3.4"
                                   << "200.0.0.1" << 0 << true;
    QTest::newRow("prefix out of range") << "10.3.0.7"
                                         << "10.3.0.7" << 33 << false;
    QTest::newRow("no address") << ""
                                << "10.3.0.7" << 24 << false;
}

void TstLanInterfaces::sameSubnet()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, prefix);
    QFETCH(bool, expected);
    QCOMPARE(LanInterfaces::sameSubnet(QHostAddress(a), QHostAddress(b), prefix), expected);
    QCOMPARE(LanInterfaces::sameSubnet(QHostAddress(b), QHostAddress(a), prefix), expected);
}

void TstLanInterfaces::listHasNoLoopbackAndOnlyIpv4()
{
    // Reads this machine's interfaces and sends nothing.
    const QList<LanInterface> lans = LanInterfaces::list();
    for (const LanInterface& lan : lans) {
        QVERIFY(!lan.addresses.isEmpty());
        for (const LanAddress& entry : lan.addresses) {
            QCOMPARE(entry.address.protocol(), QAbstractSocket::IPv4Protocol);
            QVERIFY2(!entry.address.isLoopback(), qPrintable(lan.name));
        }
    }
}

QTEST_GUILESS_MAIN(TstLanInterfaces)
#include "tst_laninterfaces.moc"
