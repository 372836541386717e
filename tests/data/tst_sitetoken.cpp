// SPDX-License-Identifier: GPL-3.0-or-later
// The site token in a real register: only its digest is kept, the last one stored wins.

#include "core/CoreError.h"
#include "core/TokenDigest.h"
#include "data/Database.h"
#include "data/SiteToken.h"
#include "support/PostgresServer.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"

#include <QtTest>

namespace {

const QByteArray kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

} // namespace

class TstSiteToken : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aRegisterWithoutTheTableHasNoToken();
    void storeKeepsOnlyTheDigest();
    void storingAgainReplacesTheToken();
    void aDamagedValueIsNoToken_data();
    void aDamagedValueIsNoToken();
};

void TstSiteToken::initTestCase()
{
    if (TempDatabase::engineUnderTest() == TempDatabase::Engine::Postgres) {
        const QString reason = PostgresServer::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }
}

void TstSiteToken::aRegisterWithoutTheTableHasNoToken()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QVERIFY(!SiteToken().isSet());
    QVERIFY(SiteToken().digest().isEmpty());
    // Reading made nothing: the console never changes the register's layout.
    QVERIFY(!Database::connection().tables().contains(QLatin1String(SiteToken::kTable)));
}

void TstSiteToken::storeKeepsOnlyTheDigest()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    SiteToken().store(kToken);
    QCOMPARE(SiteToken().digest(), TokenDigest::of(kToken));

    SideConnection side(db.filePath());
    const QList<QVariantList> rows = side.rows(QStringLiteral("select HASH from tokenagentes"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().first().toString(), QString::fromLatin1(TokenDigest::of(kToken).toHex()));
    // Nothing in the file holds the token itself.
    if (db.engine() != TempDatabase::Engine::Sqlite)
        return;
    QFile file(db.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(kToken));
}

void TstSiteToken::storingAgainReplacesTheToken()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    const QByteArray second = QByteArray(kToken).replace('0', 'z');
    SiteToken().store(kToken);
    SiteToken().store(second);
    QVERIFY(TokenDigest::matches(second, SiteToken().digest()));
    QVERIFY(!TokenDigest::matches(kToken, SiteToken().digest()));
    SideConnection side(db.filePath());
    QCOMPARE(side.rows(QStringLiteral("select HASH from tokenagentes")).size(), 1);
}

void TstSiteToken::aDamagedValueIsNoToken_data()
{
    QTest::addColumn<QString>("value");
    const QString hex = QString::fromLatin1(TokenDigest::of(kToken).toHex());
    QTest::newRow("cut short") << hex.chopped(2);
    QTest::newRow("not hex") << hex.chopped(1) + QLatin1Char('g');
    QTest::newRow("empty") << QString();
}

void TstSiteToken::aDamagedValueIsNoToken()
{
    QFETCH(QString, value);
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    SiteToken().store(kToken);
    {
        SideConnection side(db.filePath());
        side.exec(QStringLiteral("update tokenagentes set HASH = '%1'").arg(value));
    }
    QVERIFY(SiteToken().digest().isEmpty());
    QVERIFY(!TokenDigest::matches(kToken, SiteToken().digest()));
}

QTEST_GUILESS_MAIN(TstSiteToken)
#include "tst_sitetoken.moc"
