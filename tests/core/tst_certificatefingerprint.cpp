// SPDX-License-Identifier: GPL-3.0-or-later
// The certificate fingerprint as the tool prints it and the agent's config pins it.

#include "core/CertificateFingerprint.h"

#include <QtTest>

namespace {

const QByteArray kDigest
    = QByteArray::fromHex("39AB346F49C8CBF03216EA6BF7DD7FE09FF371E20DC404F6E3821637386EF5E2");
const QString kText = QStringLiteral(
    "SHA256:39:AB:34:6F:49:C8:CB:F0:32:16:EA:6B:F7:DD:7F:E0:9F:F3:71:E2:0D:C4:04:F6:E3:82:16:37:38:6E:F5:E2");

} // namespace

class TstCertificateFingerprint : public QObject
{
    Q_OBJECT

private slots:
    void textIsUpperCasePairs();
    void digestIsSha256OfTheDer();
    void parse_data();
    void parse();
};

void TstCertificateFingerprint::textIsUpperCasePairs()
{
    QCOMPARE(CertificateFingerprint::toText(kDigest), kText);
}

void TstCertificateFingerprint::digestIsSha256OfTheDer()
{
    // SHA-256 of "abc", the standard's first example.
    QCOMPARE(CertificateFingerprint::ofDer("abc").toHex(),
        QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

void TstCertificateFingerprint::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QString bare = kText;
    bare.remove(QLatin1Char(':')).insert(6, QLatin1Char(':'));
    QTest::newRow("as printed") << kText << true;
    QTest::newRow("lower case") << kText.toLower() << true;
    QTest::newRow("no colons") << bare << true;
    QTest::newRow("blanks around") << QStringLiteral("  ") + kText + QStringLiteral("\t") << true;

    QTest::newRow("no prefix") << kText.mid(7) << false;
    QTest::newRow("other hash") << QStringLiteral("SHA1:") + kText.mid(7) << false;
    QTest::newRow("one pair short") << kText.chopped(3) << false;
    QTest::newRow("one pair more") << kText + QStringLiteral(":00") << false;
    QTest::newRow("colons in some places only") << bare.left(20) + QLatin1Char(':') + bare.mid(20) << false;
    QTest::newRow("not hex") << kText.chopped(1) + QLatin1Char('G') << false;
    QTest::newRow("blank inside") << kText.left(20) + QLatin1Char(' ') + kText.mid(20) << false;
    QTest::newRow("empty") << QString() << false;
}

void TstCertificateFingerprint::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(CertificateFingerprint::parse(text), valid ? kDigest : QByteArray());
}

QTEST_APPLESS_MAIN(TstCertificateFingerprint)
#include "tst_certificatefingerprint.moc"
