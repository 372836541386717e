// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Ipv4Address.h"

#include <QtTest>

class TstIpv4Address : public QObject
{
    Q_OBJECT

private slots:
    void isValid_data();
    void isValid();
};

void TstIpv4Address::isValid_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("zeros") << QStringLiteral("0.0.0.0") << true;
    QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("office") << QStringLiteral("192.168.0.5") << true;
    QTest::newRow("top") << QStringLiteral("255.255.255.255") << true;
    QTest::newRow("mixed widths") << QStringLiteral("10.20.100.9") << true;

    QTest::newRow("256") << QStringLiteral("256.0.0.1") << false;
    QTest::newRow("999") << QStringLiteral("1.2.3.999") << false;
    QTest::newRow("four digits") << QStringLiteral("1000.1.1.1") << false;
    QTest::newRow("leading zero") << QStringLiteral("192.168.0.05") << false;
    QTest::newRow("double zero") << QStringLiteral("1.2.3.00") << false;
    QTest::newRow("zero-padded 255") << QStringLiteral("0255.1.1.1") << false;
    QTest::newRow("three parts") << QStringLiteral("1.2.3") << false;
    QTest::newRow("five parts") << QStringLiteral("1.2.3.4.5") << false;
    QTest::newRow("trailing dot") << QStringLiteral("1.2.3.4.") << false;
    QTest::newRow("leading dot") << QStringLiteral(".1.2.3") << false;
    QTest::newRow("empty part") << QStringLiteral("1..3.4") << false;
    QTest::newRow("leading blank") << QStringLiteral(" 1.2.3.4") << false;
    QTest::newRow("trailing blank") << QStringLiteral("1.2.3.4 ") << false;
    QTest::newRow("inner blank") << QStringLiteral("1.2. 3.4") << false;
    QTest::newRow("plus sign") << QStringLiteral("+1.2.3.4") << false;
    QTest::newRow("minus sign") << QStringLiteral("1.-2.3.4") << false;
    QTest::newRow("hex part") << QStringLiteral("1.2.3.0x1") << false;
    QTest::newRow("letters") << QStringLiteral("a.b.c.d") << false;
    QTest::newRow("prefix length") << QStringLiteral("10.0.0.0/8") << false;
    QTest::newRow("host name") << QStringLiteral("sala01") << false;
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("\xd9\xa1.\xd9\xa2.\xd9\xa3.\xd9\xa4") << false;
    QTest::newRow("empty") << QString() << false;
}

void TstIpv4Address::isValid()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(Ipv4Address::isValid(text), valid);
}

QTEST_GUILESS_MAIN(TstIpv4Address)
#include "tst_ipv4address.moc"
