// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/MagicPacket.h"

#include <QtTest>

class TstMagicPacket : public QObject
{
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void wholeDatagramForOneStation();
};

void TstMagicPacket::layout_data()
{
    QTest::addColumn<QByteArray>("mac");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("passwordField");

    QTest::newRow("six-byte password")
        << QByteArray::fromHex("001A2B3C4D5E") << QByteArray("K3lv#9") << QByteArray("K3lv#9");
    QTest::newRow("binary password") << QByteArray::fromHex("FFFFFFFFFFFF")
                                     << QByteArray::fromHex("00FF7F800102")
                                     << QByteArray::fromHex("00FF7F800102");
    QTest::newRow("short password is padded")
        << QByteArray::fromHex("A0B1C2D3E4F5") << QByteArray("ab") << QByteArray::fromHex("616200000000");
    QTest::newRow("no password") << QByteArray::fromHex("000000000001") << QByteArray()
                                 << QByteArray(6, '\0');
    QTest::newRow("long password is cut")
        << QByteArray::fromHex("112233445566") << QByteArray("12345678") << QByteArray("123456");
}

void TstMagicPacket::layout()
{
    QFETCH(QByteArray, mac);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, passwordField);

    MacBytes bytes {};
    for (int i = 0; i < 6; ++i)
        bytes[size_t(i)] = quint8(mac.at(i));
    const QByteArray packet = MagicPacket::build(bytes, password);

    QCOMPARE(packet.size(), 116);
    QCOMPARE(packet.mid(0, 6), mac);
    QCOMPARE(quint8(packet.at(6)), quint8(0x00));
    QCOMPARE(quint8(packet.at(7)), quint8(0x74));
    // Bytes 6 and 7 as a big-endian number are the datagram's own length.
    QCOMPARE((quint8(packet.at(6)) << 8) | quint8(packet.at(7)), packet.size());
    QCOMPARE(packet.mid(8, 6), QByteArray(6, char(0xFF)));
    for (int copy = 0; copy < 16; ++copy)
        QCOMPARE(packet.mid(14 + 6 * copy, 6), mac);
    QCOMPARE(packet.mid(110, 6), passwordField);
}

void TstMagicPacket::wholeDatagramForOneStation()
{
    const MacBytes bytes { 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E };
    const QByteArray expected = QByteArray::fromHex("001A2B3C4D5E"
                                                    "0074"
                                                    "FFFFFFFFFFFF")
        + QByteArray::fromHex("001A2B3C4D5E").repeated(16) + QByteArray("SENHA1");
    QCOMPARE(MagicPacket::build(bytes, QByteArray("SENHA1")).toHex(), expected.toHex());
}

QTEST_GUILESS_MAIN(TstMagicPacket)
#include "tst_magicpacket.moc"
