// SPDX-License-Identifier: GPL-3.0-or-later
// The MAC the agent reports: the interface that carries a local address, in the server's 12-digit form.

#include "agent/InterfaceMac.h"

#include <QNetworkInterface>
#include <QTest>

class TstInterfaceMac : public QObject
{
    Q_OBJECT

private slots:
    void fromHardwareAddress_data();
    void fromHardwareAddress();
    void loopbackGivesZeros_data();
    void loopbackGivesZeros();
    void addressOnNoInterface();
    void realInterfacesGiveTheirOwnAddress();
};

void TstInterfaceMac::fromHardwareAddress_data()
{
    QTest::addColumn<QString>("hardware");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("problem"); // a piece of the reason; empty when usable
    QTest::newRow("colons, lower case") << "aa:bb:cc:dd:ee:0f"
                                        << "AABBCCDDEE0F"
                                        << "";
    QTest::newRow("upper case") << "00:1A:2B:3C:4D:5E"
                                << "001A2B3C4D5E"
                                << "";
    QTest::newRow("dashes") << "00-1a-2b-3c-4d-5e"
                            << "001A2B3C4D5E"
                            << "";
    QTest::newRow("all zero (loopback)") << "00:00:00:00:00:00"
                                         << "000000000000"
                                         << "is all zero";
    QTest::newRow("empty (tunnel)") << ""
                                    << "000000000000"
                                    << "no hardware address";
    QTest::newRow("too short") << "aa:bb:cc:dd:ee"
                               << "000000000000"
                               << "not six bytes";
    QTest::newRow("twenty bytes (InfiniBand)")
        << "80:00:02:08:FE:80:00:00:00:00:00:00:00:02:C9:03:00:0D:AB:CD"
        << "000000000000"
        << "not six bytes";
    QTest::newRow("not hex") << "zz:bb:cc:dd:ee:ff"
                             << "000000000000"
                             << "not six bytes";
    QTest::newRow("all ones") << "ff:ff:ff:ff:ff:ff"
                              << "000000000000"
                              << "broadcast or group";
    QTest::newRow("group address") << "01:00:5e:00:00:01"
                                   << "000000000000"
                                   << "broadcast or group";
}

void TstInterfaceMac::fromHardwareAddress()
{
    QFETCH(QString, hardware);
    QFETCH(QString, expected);
    QFETCH(QString, problem);
    QCOMPARE(InterfaceMac::fromHardwareAddress(hardware), expected);
    const QString why = InterfaceMac::problemWith(hardware);
    if (problem.isEmpty())
        QCOMPARE(why, QString());
    else
        QVERIFY2(why.contains(problem), qPrintable(why));
}

void TstInterfaceMac::loopbackGivesZeros_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("127.0.0.1") << "127.0.0.1";
    QTest::newRow("127.0.0.9, only in loopback's subnet") << "127.0.0.9";
    QTest::newRow("IPv4-mapped") << "::ffff:127.0.0.1";
}

void TstInterfaceMac::loopbackGivesZeros()
{
    QFETCH(QString, address);
    QNetworkInterface loopback;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            loopback = interface;
    }
    if (!loopback.isValid())
        QSKIP("no loopback interface");

    const InterfaceMac::Result result = InterfaceMac::forLocalAddress(QHostAddress(address));
    QCOMPARE(result.mac, QStringLiteral("000000000000"));
    QCOMPARE(result.interfaceName, loopback.name());
    QVERIFY2(result.problem.contains(QStringLiteral("all zero")), qPrintable(result.problem));
}

void TstInterfaceMac::addressOnNoInterface()
{
    // TEST-NET-3: held by no interface of a test machine.
    const InterfaceMac::Result result = InterfaceMac::forLocalAddress(QHostAddress("203.0.113.77"));
    QCOMPARE(result.mac, InterfaceMac::zeroMac());
    QCOMPARE(result.interfaceName, QString());
    QVERIFY2(result.problem.contains(QStringLiteral("203.0.113.77")), qPrintable(result.problem));
}

void TstInterfaceMac::realInterfacesGiveTheirOwnAddress()
{
    int checked = 0;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const QString mac = InterfaceMac::fromHardwareAddress(interface.hardwareAddress());
        if (mac == InterfaceMac::zeroMac())
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            const InterfaceMac::Result result = InterfaceMac::forLocalAddress(entry.ip());
            QCOMPARE(result.interfaceName, interface.name());
            QCOMPARE(result.mac, mac);
            QCOMPARE(result.mac.size(), 12);
            QCOMPARE(result.mac, result.mac.toUpper());
            ++checked;
        }
    }
    if (checked == 0)
        QSKIP("no interface with a hardware address and an IPv4 address here");
}

QTEST_GUILESS_MAIN(TstInterfaceMac)
#include "tst_interfacemac.moc"
