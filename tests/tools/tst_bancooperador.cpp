// SPDX-License-Identifier: GPL-3.0-or-later
// kelvarin-banco operador and api, run for real on a temporary database folder: the token is printed once
// and found by the register, list and remove, the API's port on and off.

#include "data/ApiSettings.h"
#include "data/Database.h"
#include "data/OperatorRegister.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Outcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class TstBancoOperador : public QObject
{
    Q_OBJECT

private:
    Outcome run(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral(KELVARIN_BIN_DIR "/kelvarin-banco"),
            QStringList { "--banco", m_folder } + arguments);
        Outcome outcome;
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return outcome;
        }
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.out = QString::fromUtf8(process.readAllStandardOutput());
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }

    QTemporaryDir m_dir;
    QString m_folder;

private slots:
    void initTestCase();
    void addPrintsTheTokenOnce();
    void listAndRemove();
    void badUsage_data();
    void badUsage();
    void apiPortOnAndOff();
};

void TstBancoOperador::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_folder = m_dir.filePath(QStringLiteral("Banco"));
    QCOMPARE(run({ "init" }).exitCode, 0);
}

void TstBancoOperador::addPrintsTheTokenOnce()
{
    const Outcome added = run({ "operador", "add", "ana", "--salas", "Sala 1,Lab" });
    QCOMPARE(added.exitCode, 0);
    const QRegularExpressionMatch token
        = QRegularExpression(QStringLiteral("^token=([0-9a-f]{64})$"), QRegularExpression::MultilineOption)
              .match(added.out);
    QVERIFY2(token.hasMatch(), qPrintable(added.out));
    Database::open(m_folder);
    const std::optional<Operator> ana = OperatorRegister().byToken(token.captured(1).toLatin1());
    QVERIFY(ana);
    QCOMPARE(ana->salas, QStringList({ QStringLiteral("Sala 1"), QStringLiteral("Lab") }));
    QVERIFY(!ana->admin);
    Database::close();
    // The list never shows it again.
    const Outcome listed = run({ "operador", "list" });
    QVERIFY(!listed.out.contains(token.captured(1)));

    const Outcome admin = run({ "operador", "add", "chefe", "--admin" });
    QCOMPARE(admin.exitCode, 0);
    QVERIFY(admin.out.contains(QStringLiteral("administrador")));
    QCOMPARE(run({ "operador", "add", "ANA" }).exitCode, 1);
}

void TstBancoOperador::listAndRemove()
{
    QCOMPARE(run({ "operador", "add", "temp", "--salas", "X" }).exitCode, 0);
    Outcome listed = run({ "operador", "list" });
    QCOMPARE(listed.exitCode, 0);
    QVERIFY2(listed.out.contains(QStringLiteral("temp\toperador\tX\n")), qPrintable(listed.out));
    QVERIFY(listed.out.contains(QStringLiteral("chefe\tadministrador\t-\n")));
    QCOMPARE(run({ "operador", "remove", "temp" }).exitCode, 0);
    QVERIFY(!run({ "operador", "list" }).out.contains(QStringLiteral("temp")));
    const Outcome again = run({ "operador", "remove", "temp" });
    QCOMPARE(again.exitCode, 1);
    QVERIFY(again.err.contains(QStringLiteral("não há o operador temp")));
}

void TstBancoOperador::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no verb") << QStringList { "operador" };
    QTest::newRow("add without name") << QStringList { "operador", "add" };
    QTest::newRow("--admin elsewhere") << QStringList { "list", "--admin" };
    QTest::newRow("--salas with remove") << QStringList { "operador", "remove", "x", "--salas", "A" };
    QTest::newRow("api porta no number") << QStringList { "api", "porta", "abc" };
    QTest::newRow("api porta out of range") << QStringList { "api", "porta", "70000" };
    QTest::newRow("api unknown") << QStringList { "api", "ligar" };
}

void TstBancoOperador::badUsage()
{
    QFETCH(QStringList, arguments);
    const Outcome outcome = run(arguments);
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY(!outcome.err.isEmpty());
}

void TstBancoOperador::apiPortOnAndOff()
{
    Outcome shown = run({ "api" });
    QCOMPARE(shown.out, QStringLiteral("0\n"));
    QCOMPARE(run({ "api", "porta", "8443" }).exitCode, 0);
    QCOMPARE(run({ "api" }).out, QStringLiteral("8443\n"));
    QCOMPARE(run({ "api", "desligar" }).exitCode, 0);
    QCOMPARE(run({ "api" }).out, QStringLiteral("0\n"));
    QCOMPARE(run({ "api", "token-console", "sim" }).exitCode, 0);
    Database::open(m_folder);
    QVERIFY(ApiSettings().askToken());
    Database::close();
}

QTEST_GUILESS_MAIN(TstBancoOperador)
#include "tst_bancooperador.moc"
