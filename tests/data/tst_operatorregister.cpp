// SPDX-License-Identifier: GPL-3.0-or-later
// The operators in a real register (SQLite, and PostgreSQL in the _postgresql run): the table comes with the
// first operator, only the token's digest is kept, a token finds its operator and nothing else does; and the
// API's settings in the config row.

#include "core/CoreError.h"
#include "core/Operator.h"
#include "core/TokenDigest.h"
#include "data/ApiSettings.h"
#include "data/Database.h"
#include "data/OperatorRegister.h"
#include "support/PostgresServer.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"

#include <QtTest>

namespace {

const QByteArray kAna = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
const QByteArray kBeto = "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2";

Operator op(const QString& nome, const QStringList& salas = {}, bool admin = false)
{
    Operator made;
    made.nome = nome;
    made.salas = salas;
    made.admin = admin;
    return made;
}

} // namespace

class TstOperatorRegister : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aRegisterWithoutTheTableHasNoOperators();
    void aTokenFindsItsOperatorAndOnlyTheDigestIsStored();
    void namesAreCheckedAndUnique_data();
    void namesAreCheckedAndUnique();
    void removeEndsTheToken();
    void rightsFollowTheRooms_data();
    void rightsFollowTheRooms();
    void apiSettingsAreOffUntilGivenAPort();
};

void TstOperatorRegister::initTestCase()
{
    if (TempDatabase::engineUnderTest() == TempDatabase::Engine::Postgres) {
        const QString reason = PostgresServer::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }
}

void TstOperatorRegister::aRegisterWithoutTheTableHasNoOperators()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QVERIFY(OperatorRegister().all().isEmpty());
    QVERIFY(!OperatorRegister().byToken(kAna));
    QVERIFY(!OperatorRegister().remove(QStringLiteral("ana")));
    // Reading made nothing: the table comes with the first operator.
    QVERIFY(!Database::connection().tables().contains(QLatin1String(OperatorRegister::kTable)));
}

void TstOperatorRegister::aTokenFindsItsOperatorAndOnlyTheDigestIsStored()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    OperatorRegister().add(
        op(QStringLiteral("Ana"), { QStringLiteral("Sala 1"), QStringLiteral(" Sala 2 ") }), kAna);
    OperatorRegister().add(op(QStringLiteral("beto"), {}, true), kBeto);

    const std::optional<Operator> ana = OperatorRegister().byToken(kAna);
    QVERIFY(ana);
    QCOMPARE(ana->nome, QStringLiteral("Ana"));
    QCOMPARE(ana->salas, QStringList({ QStringLiteral("Sala 1"), QStringLiteral("Sala 2") }));
    QVERIFY(!ana->admin);
    QVERIFY(OperatorRegister().byToken(kBeto)->admin);
    QVERIFY(!OperatorRegister().byToken(kAna.left(63)));
    QVERIFY(!OperatorRegister().byToken(QByteArray()));
    QVERIFY(!OperatorRegister().byToken(TokenDigest::of(kAna).toHex()));

    SideConnection side(db.filePath());
    const QList<QVariantList> rows
        = side.rows(QStringLiteral("select NOME, HASH, SALAS, ADMIN from operadores order by NOME"));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).at(1).toString(), QString::fromLatin1(TokenDigest::of(kAna).toHex()));
    for (const QVariantList& row : rows) {
        for (const QVariant& value : row) {
            QVERIFY(!value.toString().contains(QString::fromLatin1(kAna)));
            QVERIFY(!value.toString().contains(QString::fromLatin1(kBeto)));
        }
    }
    const QList<Operator> all = OperatorRegister().all();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.at(0).nome, QStringLiteral("Ana"));
}

void TstOperatorRegister::namesAreCheckedAndUnique_data()
{
    QTest::addColumn<QString>("nome");
    QTest::newRow("empty") << QString();
    QTest::newRow("blank") << QStringLiteral("  ");
    QTest::newRow("control") << QStringLiteral("ana\nroot");
    QTest::newRow("spaces around") << QStringLiteral(" ana");
    QTest::newRow("too long") << QString(OperatorRegister::kMaxName + 1, QLatin1Char('a'));
    QTest::newRow("taken, other case") << QStringLiteral("ANA");
}

void TstOperatorRegister::namesAreCheckedAndUnique()
{
    QFETCH(QString, nome);
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    OperatorRegister().add(op(QStringLiteral("ana")), kAna);
    QVERIFY_THROWS_EXCEPTION(CoreError, OperatorRegister().add(op(nome), kBeto));
    QCOMPARE(OperatorRegister().all().size(), 1);
    QVERIFY(!OperatorRegister().byToken(kBeto));
}

void TstOperatorRegister::removeEndsTheToken()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    OperatorRegister().add(op(QStringLiteral("ana")), kAna);
    OperatorRegister().add(op(QStringLiteral("beto")), kBeto);
    QVERIFY(OperatorRegister().remove(QStringLiteral("ANA")));
    QVERIFY(!OperatorRegister().byToken(kAna));
    QVERIFY(OperatorRegister().byToken(kBeto));
    QVERIFY(!OperatorRegister().remove(QStringLiteral("ana")));
}

void TstOperatorRegister::rightsFollowTheRooms_data()
{
    QTest::addColumn<QStringList>("salas");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QString>("sala");
    QTest::addColumn<bool>("may");
    const QStringList own { QStringLiteral("Sala 1"), QStringLiteral("Lab") };
    QTest::newRow("own room") << own << false << QStringLiteral("Sala 1") << true;
    QTest::newRow("own room, other case and spaces") << own << false << QStringLiteral(" lab ") << true;
    QTest::newRow("other room") << own << false << QStringLiteral("Sala 2") << false;
    QTest::newRow("no room") << own << false << QString() << false;
    QTest::newRow("operator of no room") << QStringList() << false << QStringLiteral("Sala 1") << false;
    QTest::newRow("administrator, any room") << QStringList() << true << QStringLiteral("Sala 2") << true;
    QTest::newRow("administrator, no room") << QStringList() << true << QString() << true;
}

void TstOperatorRegister::rightsFollowTheRooms()
{
    QFETCH(QStringList, salas);
    QFETCH(bool, admin);
    QFETCH(QString, sala);
    QFETCH(bool, may);
    const Operator given = op(QStringLiteral("x"), salas, admin);
    QCOMPARE(given.mayCommandIn(sala), may);
    QCOMPARE(given.mayChangeRegister(), admin);
}

void TstOperatorRegister::apiSettingsAreOffUntilGivenAPort()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    QCOMPARE(ApiSettings().port(), quint16(0));
    QVERIFY(!ApiSettings().askToken());
    ApiSettings().setPort(8443);
    QCOMPARE(ApiSettings().port(), quint16(8443));
    QVERIFY_THROWS_EXCEPTION(CoreError, ApiSettings().setPort(70000));
    QCOMPARE(ApiSettings().port(), quint16(8443));
    ApiSettings().setPort(0);
    QCOMPARE(ApiSettings().port(), quint16(0));
    ApiSettings().setAskToken(true);
    QVERIFY(ApiSettings().askToken());
}

QTEST_GUILESS_MAIN(TstOperatorRegister)
#include "tst_operatorregister.moc"
