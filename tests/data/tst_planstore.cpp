// SPDX-License-Identifier: GPL-3.0-or-later
// Power plans, holidays and taken runs in a real register (SQLite, or PostgreSQL when the engine under test
// says so): the tables come with the first write, a register without them reads as having no plan, and a
// run is taken once however many consoles race for it.

#include "core/CoreError.h"
#include "data/ConnInfo.h"
#include "data/Database.h"
#include "data/PlanStore.h"
#include "support/PostgresServer.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>
#include <atomic>

namespace {

PowerPlan lab1()
{
    PowerPlan plan;
    plan.nome = QStringLiteral("LAB1 manhã");
    plan.acao = StationCommand::Ligar;
    plan.salas = { QStringLiteral("LAB1"), QStringLiteral("Sala Ç") };
    plan.dias = 0x1f;
    plan.hora = QTime(7, 30);
    return plan;
}

QString errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CoreError& error) {
        return error.text();
    }
    return QString();
}

} // namespace

class TstPlanStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aRegisterWithoutPlansReadsEmptyAndStaysAsItWas();
    void aPlanIsStoredReadAndReplaced();
    void badPlansAreRefusedWithTheirReason_data();
    void badPlansAreRefusedWithTheirReason();
    void holidaysAreAddedAndRemoved();
    void aRunIsTakenOnce();
    void twoConsolesRacingTakeEachRunOnce();
};

void TstPlanStore::initTestCase()
{
    if (TempDatabase::engineUnderTest() == TempDatabase::Engine::Postgres) {
        const QString reason = PostgresServer::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }
}

void TstPlanStore::aRegisterWithoutPlansReadsEmptyAndStaysAsItWas()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    const QStringList before = Database::connection().tables();
    PlanStore store;
    QVERIFY(store.plans().isEmpty());
    QVERIFY(store.holidays().isEmpty());
    QVERIFY(!store.plan(QStringLiteral("LAB1")));
    QVERIFY(!store.remove(QStringLiteral("LAB1")));
    QVERIFY(!store.claim(
        QStringLiteral("LAB1"), QDateTime(QDate(2031, 1, 6), QTime(7, 30)), QStringLiteral("a")));
    // Reading made nothing: a console with no plan leaves the register's layout alone.
    QCOMPARE(Database::connection().tables(), before);
}

void TstPlanStore::aPlanIsStoredReadAndReplaced()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    PlanStore store;
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QVERIFY(!store.save(lab1()));
    PowerPlan night;
    night.nome = QStringLiteral("Noite");
    night.acao = StationCommand::Desligar;
    night.dias = 0x7f;
    night.hora = QTime(22, 0);
    night.pularComUsuario = true;
    night.ativo = false;
    QVERIFY(!store.save(night));

    QList<PowerPlan> plans = store.plans();
    QCOMPARE(plans.size(), 2);
    const PowerPlan& read = plans.at(0);
    QCOMPARE(read.nome, QStringLiteral("LAB1 manhã"));
    QCOMPARE(read.acao, StationCommand::Ligar);
    QCOMPARE(read.salas, (QStringList { QStringLiteral("LAB1"), QStringLiteral("Sala Ç") }));
    QCOMPARE(read.dias, 0x1f);
    QCOMPARE(read.hora, QTime(7, 30));
    QVERIFY(read.ativo);
    QCOMPARE(read.onda, PowerPlan::kDefaultWave);
    QCOMPARE(read.intervaloS, PowerPlan::kDefaultSpacingS);
    QVERIFY(!read.pularComUsuario);
    QVERIFY(read.alteradoUtc >= before);
    QCOMPARE(plans.at(1).acao, StationCommand::Desligar);
    QVERIFY(plans.at(1).pularComUsuario);
    QVERIFY(!plans.at(1).ativo);
    QVERIFY(plans.at(1).salas.isEmpty());

    PowerPlan changed = lab1();
    changed.salas = { QStringLiteral("LAB2") };
    changed.onda = 5;
    changed.intervaloS = 0;
    QVERIFY(store.save(changed));
    QCOMPARE(store.plan(QStringLiteral("LAB1 manhã"))->salas, QStringList { QStringLiteral("LAB2") });
    QCOMPARE(store.plan(QStringLiteral("LAB1 manhã"))->onda, 5);
    QVERIFY(store.setActive(QStringLiteral("LAB1 manhã"), false));
    QVERIFY(!store.plan(QStringLiteral("LAB1 manhã"))->ativo);
    QVERIFY(store.remove(QStringLiteral("LAB1 manhã")));
    QCOMPARE(store.plans().size(), 1);
    // Its rooms went with it.
    SideConnection side(db.filePath());
    QCOMPARE(side.scalar(QStringLiteral("select count(*) from agendamento_salas")).toInt(), 0);
}

void TstPlanStore::badPlansAreRefusedWithTheirReason_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no name") << QStringLiteral("nome") << QStringLiteral("precisa de um nome");
    QTest::newRow("long name") << QStringLiteral("longo") << QStringLiteral("mais de 40");
    QTest::newRow("no day") << QStringLiteral("dias") << QStringLiteral("dia da semana");
    QTest::newRow("no time") << QStringLiteral("hora") << QStringLiteral("hora");
    QTest::newRow("wave") << QStringLiteral("onda") << QStringLiteral("onda");
    QTest::newRow("spacing") << QStringLiteral("intervalo") << QStringLiteral("intervalo");
    QTest::newRow("MAC capture") << QStringLiteral("acao") << QStringLiteral("só liga, desliga ou reinicia");
    QTest::newRow("blank room") << QStringLiteral("sala") << QStringLiteral("em branco");
}

void TstPlanStore::badPlansAreRefusedWithTheirReason()
{
    QFETCH(QString, field);
    QFETCH(QString, reason);
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    PowerPlan plan = lab1();
    if (field == QLatin1String("nome"))
        plan.nome = QStringLiteral("  ");
    else if (field == QLatin1String("longo"))
        plan.nome = QString(41, QLatin1Char('x'));
    else if (field == QLatin1String("dias"))
        plan.dias = 0;
    else if (field == QLatin1String("hora"))
        plan.hora = QTime();
    else if (field == QLatin1String("onda"))
        plan.onda = 0;
    else if (field == QLatin1String("intervalo"))
        plan.intervaloS = -1;
    else if (field == QLatin1String("acao"))
        plan.acao = StationCommand::CapturarMac;
    else
        plan.salas.append(QStringLiteral(" "));
    const QString error = errorOf([&] { PlanStore().save(plan); });
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(PlanStore().plans().isEmpty());
}

void TstPlanStore::holidaysAreAddedAndRemoved()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    PlanStore store;
    store.addHoliday(QDate(2031, 12, 25), QStringLiteral("Natal"));
    store.addHoliday(QDate(2031, 1, 1), QStringLiteral("Ano novo"));
    store.addHoliday(QDate(2031, 12, 25), QStringLiteral("Natal de novo"));
    const QList<PlanStore::Holiday> holidays = store.holidays();
    QCOMPARE(holidays.size(), 2);
    QCOMPARE(holidays.at(0).data, QDate(2031, 1, 1));
    QCOMPARE(holidays.at(1).descricao, QStringLiteral("Natal de novo"));
    QCOMPARE(store.holidayDates(), (QSet<QDate> { QDate(2031, 1, 1), QDate(2031, 12, 25) }));
    QVERIFY(store.removeHoliday(QDate(2031, 1, 1)));
    QVERIFY(!store.removeHoliday(QDate(2031, 1, 1)));
    QVERIFY(!errorOf([&] { store.addHoliday(QDate(), QString()); }).isEmpty());
}

void TstPlanStore::aRunIsTakenOnce()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    PlanStore store;
    store.save(lab1());
    const QDateTime monday(QDate(2031, 1, 6), QTime(7, 30));
    QVERIFY(store.claim(QStringLiteral("LAB1 manhã"), monday, QStringLiteral("console-a")));
    QVERIFY(!store.claim(QStringLiteral("LAB1 manhã"), monday, QStringLiteral("console-b")));
    QVERIFY(!store.claim(QStringLiteral("LAB1 manhã"), monday, QStringLiteral("console-a")));
    QCOMPARE(store.claimedBy(QStringLiteral("LAB1 manhã"), monday), QStringLiteral("console-a"));
    QVERIFY(store.claim(QStringLiteral("LAB1 manhã"), monday.addDays(1), QStringLiteral("console-b")));
    // A second connection, as another console or kelvarin-banco has, finds it taken too.
    SideConnection side(db.filePath());
    QCOMPARE(side.scalar(QStringLiteral("select count(*) from agendamento_execucoes")).toInt(), 2);
}

void TstPlanStore::twoConsolesRacingTakeEachRunOnce()
{
    if (TempDatabase::engineUnderTest() != TempDatabase::Engine::Postgres)
        QSKIP("the race is run on a shared register (the PostgreSQL run of this test)");
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    PlanStore().save(lab1());
    constexpr int kRuns = 100;
    std::atomic<int> taken[kRuns] = {};
    std::atomic<int> errors { 0 };
    QSemaphore ready;
    // One starting gun a console: neither can take the other's and run ahead.
    QSemaphore goA;
    QSemaphore goB;
    const QString connInfo = db.connInfo();
    // Two consoles, each with its connection in a thread of its own, claim the same runs at the same moment.
    auto console = [&](const QString& name, QSemaphore* go) {
        return QThread::create([&, name, go] {
            {
                QSqlDatabase link = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
                ConnInfo::parse(connInfo).applyTo(link);
                if (!link.open())
                    ++errors;
                const PlanStore store(link);
                for (int run = 0; run < kRuns; ++run) {
                    ready.release();
                    go->acquire();
                    try {
                        if (store.claim(QStringLiteral("LAB1 manhã"),
                                QDateTime(QDate(2031, 1, 6), QTime(7, 30)).addDays(run), name))
                            ++taken[run];
                    } catch (const CoreError&) {
                        ++errors;
                    }
                }
                link.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
    };
    std::unique_ptr<QThread> a(console(QStringLiteral("console-a"), &goA));
    std::unique_ptr<QThread> b(console(QStringLiteral("console-b"), &goB));
    a->start();
    b->start();
    for (int run = 0; run < kRuns; ++run) {
        ready.acquire(2);
        goA.release();
        goB.release();
    }
    QVERIFY(a->wait(60000));
    QVERIFY(b->wait(60000));
    QCOMPARE(errors.load(), 0);
    for (int run = 0; run < kRuns; ++run)
        QVERIFY2(taken[run].load() == 1,
            qPrintable(QStringLiteral("run %1 taken %2 times").arg(run).arg(taken[run].load())));
}

QTEST_GUILESS_MAIN(TstPlanStore)
#include "tst_planstore.moc"
