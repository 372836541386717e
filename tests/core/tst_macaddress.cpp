// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/MacAddress.h"

#include <QtTest>

class TstMacAddress : public QObject
{
    Q_OBJECT

private slots:
    void hexToInt_data();
    void hexToInt();
    void parse_data();
    void parse();
    void normalizedIsEmptyForInvalidText();
    void toTextWritesUpperCaseDigits();
    void usableUnicast_data();
    void usableUnicast();
};

void TstMacAddress::hexToInt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<quint32>("value");

    QTest::newRow("empty") << QByteArray() << 0u;
    QTest::newRow("one digit") << QByteArray("7") << 7u;
    QTest::newRow("upper pair") << QByteArray("FF") << 0xFFu;
    QTest::newRow("lower pair") << QByteArray("af") << 0xAFu;
    QTest::newRow("eight digits") << QByteArray("12345678") << 0x12345678u;
    QTest::newRow("all bits") << QByteArray("FFFFFFFF") << 0xFFFFFFFFu;
    QTest::newRow("nine digits") << QByteArray("123456789") << 0u;
    QTest::newRow("nine F") << QByteArray("FFFFFFFFF") << 0u;
    QTest::newRow("letter out of range first") << QByteArray("G1") << 0x01u;
    QTest::newRow("letter out of range last") << QByteArray("1G") << 0x10u;
    QTest::newRow("separator first") << QByteArray(":1") << 0x01u;
    QTest::newRow("separator last") << QByteArray("A:") << 0xA0u;
    QTest::newRow("high byte") << QByteArray("\xff"
                                             "1")
                               << 0x01u;
    QTest::newRow("leading zeros") << QByteArray("0000000A") << 0x0Au;
}

void TstMacAddress::hexToInt()
{
    QFETCH(QByteArray, text);
    QFETCH(quint32, value);
    QCOMPARE(MacAddress::HexToInt(text), value);
}

void TstMacAddress::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes"); // empty: the text is refused

    const QByteArray sample = QByteArray::fromHex("001A2B3C4D5E");

    QTest::newRow("upper digits") << QStringLiteral("001A2B3C4D5E") << sample;
    QTest::newRow("lower digits") << QStringLiteral("001a2b3c4d5e") << sample;
    QTest::newRow("colons") << QStringLiteral("00:1A:2B:3C:4D:5E") << sample;
    QTest::newRow("dashes lower") << QStringLiteral("00-1a-2b-3c-4d-5e") << sample;
    QTest::newRow("mixed case") << QStringLiteral("aB:cD:eF:01:23:45") << QByteArray::fromHex("ABCDEF012345");
    QTest::newRow("all ones") << QStringLiteral("FFFFFFFFFFFF") << QByteArray::fromHex("FFFFFFFFFFFF");
    QTest::newRow("blanks at the ends") << QStringLiteral("  001A2B3C4D5E\t") << sample;
    QTest::newRow("blanks around separated") << QStringLiteral("\t00:1A:2B:3C:4D:5E ") << sample;

    QTest::newRow("mixed separators") << QStringLiteral("00:1A-2B:3C:4D:5E") << QByteArray();
    QTest::newRow("last separator differs") << QStringLiteral("00-1A-2B-3C-4D:5E") << QByteArray();
    QTest::newRow("11 characters") << QStringLiteral("001A2B3C4D5") << QByteArray();
    QTest::newRow("14 characters") << QStringLiteral("001A2B3C4D5E99") << QByteArray();
    QTest::newRow("16 characters separated") << QStringLiteral("00:1A:2B:3C:4D:5") << QByteArray();
    QTest::newRow("separator out of place") << QStringLiteral("0:01A:2B:3C:4D:5E") << QByteArray();
    QTest::newRow("dots") << QStringLiteral("00.1A.2B.3C.4D.5E") << QByteArray();
    QTest::newRow("blank separators") << QStringLiteral("00 1A 2B 3C 4D 5E") << QByteArray();
    QTest::newRow("all Z") << QStringLiteral("ZZZZZZZZZZZZ") << QByteArray();
    QTest::newRow("one non-hex letter") << QStringLiteral("G01A2B3C4D5E") << QByteArray();
    QTest::newRow("hex prefix") << QStringLiteral("0x1A2B3C4D5E") << QByteArray();
    QTest::newRow("inner blank, 12 characters") << QStringLiteral("001A2B 3C4D5") << QByteArray();
    QTest::newRow("inner blank, 13 characters") << QStringLiteral("001A2B 3C4D5E") << QByteArray();
    QTest::newRow("trailing line break") << QStringLiteral("001A2B3C4D5E\n") << QByteArray();
    QTest::newRow("full-width digits") << QString::fromUtf8("\xef\xbc\x90\xef\xbc\x90"
                                                            "1A2B3C4D5E")
                                       << QByteArray();
    QTest::newRow("blanks only") << QStringLiteral("   ") << QByteArray();
    QTest::newRow("empty") << QString() << QByteArray();
}

void TstMacAddress::parse()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    const std::optional<MacBytes> parsed = MacAddress::parse(text);
    QCOMPARE(parsed.has_value(), !bytes.isEmpty());
    QCOMPARE(MacAddress::isValid(text), !bytes.isEmpty());
    if (!parsed)
        return;
    const QByteArray got(reinterpret_cast<const char*>(parsed->data()), int(parsed->size()));
    QCOMPARE(got.toHex().toUpper(), bytes.toHex().toUpper());
    QCOMPARE(MacAddress::normalized(text), QString::fromLatin1(bytes.toHex().toUpper()));
}

void TstMacAddress::normalizedIsEmptyForInvalidText()
{
    QVERIFY(MacAddress::normalized(QStringLiteral("00:1A-2B:3C:4D:5E")).isEmpty());
    QVERIFY(MacAddress::normalized(QStringLiteral("001A2B3C4D5")).isEmpty());
    QVERIFY(MacAddress::normalized(QString()).isEmpty());
}

void TstMacAddress::toTextWritesUpperCaseDigits()
{
    const MacBytes bytes { 0x00, 0x0a, 0xbc, 0xde, 0xf0, 0x09 };
    QCOMPARE(MacAddress::toText(bytes), QStringLiteral("000ABCDEF009"));
    const std::optional<MacBytes> back = MacAddress::parse(MacAddress::toText(bytes));
    QVERIFY(back.has_value());
    QVERIFY(*back == bytes);
}

void TstMacAddress::usableUnicast_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("usable");
    QTest::newRow("ordinary card") << "001A2B3C4D5E" << true;
    QTest::newRow("locally administered") << "02:00:00:00:00:01" << true;
    QTest::newRow("lowest non-zero") << "000000000001" << true;
    QTest::newRow("all zero") << "000000000000" << false;
    QTest::newRow("all zero, colons") << "00:00:00:00:00:00" << false;
    QTest::newRow("all ones") << "FFFFFFFFFFFF" << false;
    QTest::newRow("all ones, lower case") << "ff-ff-ff-ff-ff-ff" << false;
    QTest::newRow("IPv4 multicast") << "01005E000001" << false;
    QTest::newRow("group bit only") << "030000000000" << false;
    QTest::newRow("invalid text") << "00AA0000000" << false;
    QTest::newRow("empty") << "" << false;
}

void TstMacAddress::usableUnicast()
{
    QFETCH(QString, text);
    QFETCH(bool, usable);
    QCOMPARE(MacAddress::isUsableUnicast(text), usable);
}

QTEST_GUILESS_MAIN(TstMacAddress)
#include "tst_macaddress.moc"
