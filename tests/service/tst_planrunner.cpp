// SPDX-License-Identifier: GPL-3.0-or-later
// Power plans carried out by the console service, on a clock the test moves: at their time on their days,
// never on a holiday, Ligar in waves to a loopback receiver, Desligar through real agents, one outcome line
// in the log and the audit log, made up only when less than ten minutes late, and once across consoles
// and restarts.

#include "core/EventLog.h"
#include "core/MacAddress.h"
#include "core/PlanSchedule.h"
#include "data/ConnInfo.h"
#include "data/Database.h"
#include "data/PlanStore.h"
#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "data/WakeSettings.h"
#include "net/AgentServer.h"
#include "net/MagicPacket.h"
#include "service/ConsoleService.h"
#include "service/PlanRunner.h"
#include "support/AgentProcess.h"
#include "support/FakeResolver.h"
#include "support/LoopbackClient.h"
#include "support/ManualPlanClock.h"
#include "support/PostgresServer.h"
#include "support/StampedReceiver.h"
#include "support/TempDatabase.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>

namespace {

using Result = StationOutcome::Result;

// Monday 6 January 2031.
const QDate kMonday(2031, 1, 6);
constexpr qint64 kHourMs = 3600 * 1000;

QDateTime at(int dayAfterMonday, int hour, int minute, int second = 0)
{
    return QDateTime(kMonday.addDays(dayAfterMonday), QTime(hour, minute, second));
}

QString macOf(int n)
{
    return QStringLiteral("00AA000000%1").arg(n, 2, 10, QLatin1Char('0'));
}

// A console service on loopback: its wake goes to a receiver of the test's, its agents connect from
// 127.0.0.x.
struct Console
{
    FakeResolver resolver;
    StampedReceiver receiver;
    // The plans' time and the wake's: one clock the test moves.
    std::shared_ptr<ManualPlanClock> clock;
    std::unique_ptr<ConsoleService> service;

    bool start(const QString& folder, const QDateTime& startAt)
    {
        clock = std::make_shared<ManualPlanClock>(startAt);
        ConsoleOptions options;
        options.wakeClock = clock;
        options.agentPort = 0;
        options.agentTlsPort = 0;
        options.agentAddress = QHostAddress(QHostAddress::LocalHost);
        options.wolAddress = QHostAddress(QHostAddress::LocalHost);
        options.wolPort = receiver.port();
        options.databaseFolder = folder;
        options.resolver = &resolver;
        service = std::make_unique<ConsoleService>(options);
        service->readConfig();
        service->loadTrustedLink();
        service->loadStations();
        service->restartAgentLink();
        return receiver.isValid() && service->agentServer()->isListening();
    }

    QStringList lines(const QString& begin) const
    {
        QStringList found;
        for (const QString& line : service->eventLog()->lines()) {
            if (line.startsWith(begin))
                found << line;
        }
        return found;
    }

    // The stations whose magic packet came since the last look, in arrival order, by MAC.
    QStringList woken()
    {
        QStringList macs;
        for (const StampedReceiver::Datagram& datagram : receiver.take()) {
            if (datagram.data.size() == MagicPacket::kSize)
                macs << QString::fromLatin1(datagram.data.left(6).toHex().toUpper());
        }
        return macs;
    }

    // The packets of count stations, waiting up to a few seconds for them to come in.
    QStringList wokenNext(int count)
    {
        QStringList macs = woken();
        QElapsedTimer waited;
        waited.start();
        while (macs.size() < count && waited.elapsed() < 5000) {
            receiver.wait(100);
            macs += woken();
        }
        return macs;
    }
};

int addStation(const QString& nome, int n, const QString& sala = QString(), bool withMac = true)
{
    Station station;
    station.nome = nome;
    station.host = nome.toLower();
    station.ip = QStringLiteral("127.0.0.%1").arg(n);
    station.macAdress = withMac ? macOf(n) : QString();
    station.sala = sala;
    return StationStore().insertStation(station);
}

PowerPlan planAt(const QString& nome, StationCommand::Id acao, const QString& dias, const QTime& hora)
{
    PowerPlan plan;
    plan.nome = nome;
    plan.acao = acao;
    plan.dias = *PlanSchedule::parseDays(dias);
    plan.hora = hora;
    return plan;
}

} // namespace

class TstPlanRunner : public QObject
{
    Q_OBJECT

private slots:
    void withNoPlanNothingChanges();
    void firesAtItsTimeOnItsDaysNotOnAHoliday();
    void ligarGoesInWavesAtTheirSpacing();
    void reportsTheVerifiedOutcomes();
    void outcomeLineCountsWhatCameUp_data();
    void outcomeLineCountsWhatCameUp();
    void switchesOffThroughTheAgents();
    void switchesARoomOff();
    void madeUpOnlyWhenLessThanTenMinutesLate_data();
    void madeUpOnlyWhenLessThanTenMinutesLate();
    void neverRunsTwiceAcrossARestart();
    void twoConsolesOnASharedRegisterRunEachTimeOnce();
};

void TstPlanRunner::withNoPlanNothingChanges()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    addStation(QStringLiteral("SALA01"), 11);
    Console console;
    QVERIFY(console.start(db.folder(), at(0, 7, 0)));
    const QStringList tables = Database::connection().tables();
    const QStringList log = console.service->eventLog()->lines();
    ManualPlanClock& clock = *console.clock;
    PlanRunner runner(console.service.get(), &clock);
    QSignalSpy started(&runner, &PlanRunner::runStarted);
    runner.start();
    clock.advance(48 * kHourMs);
    QCOMPARE(started.size(), 0);
    QCOMPARE(console.service->eventLog()->lines(), log);
    QCOMPARE(Database::connection().tables(), tables);
    QVERIFY(console.woken().isEmpty());
    // One look pending, never a pile of them.
    QCOMPARE(clock.pending(), 1);
}

void TstPlanRunner::firesAtItsTimeOnItsDaysNotOnAHoliday()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    addStation(QStringLiteral("SALA01"), 12);
    PlanStore().save(
        planAt(QStringLiteral("LAB"), StationCommand::Ligar, QStringLiteral("seg,qua"), QTime(7, 30)));
    PlanStore().addHoliday(kMonday.addDays(2), QStringLiteral("Feriado"));
    Console console;
    QVERIFY(console.start(db.folder(), at(0, 6, 0)));
    ManualPlanClock& clock = *console.clock;
    PlanRunner runner(console.service.get(), &clock);
    // Plans read again every hour: the plan's own time is what fires it, to the millisecond.
    runner.setCheckInterval(kHourMs);
    QList<QDateTime> fired;
    QList<QDateTime> clockThen;
    connect(&runner, &PlanRunner::runStarted, this, [&](const QString&, const QDateTime& when) {
        fired << when;
        clockThen << clock.now();
    });
    runner.start();
    clock.advanceTo(at(9, 12, 0));
    // Monday, not Tuesday, not the Wednesday holiday, Monday, Wednesday.
    const QList<QDateTime> expected { at(0, 7, 30), at(7, 7, 30), at(9, 7, 30) };
    QCOMPARE(fired, expected);
    QCOMPARE(clockThen, expected);
    QCOMPARE(
        console.lines(QStringLiteral("Agendamento - ")).filter(QStringLiteral("Ligar LAB 07:30: ")).size(),
        6);
}

void TstPlanRunner::ligarGoesInWavesAtTheirSpacing()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    for (int n = 21; n <= 25; ++n)
        addStation(QStringLiteral("EST%1").arg(n), n);
    PowerPlan plan
        = planAt(QStringLiteral("ONDAS"), StationCommand::Ligar, QStringLiteral("todos"), QTime(7, 30));
    plan.onda = 2;
    plan.intervaloS = 10;
    PlanStore().save(plan);
    Console console;
    QVERIFY(console.start(db.folder(), at(0, 7, 29, 59)));
    ManualPlanClock& clock = *console.clock;
    PlanRunner runner(console.service.get(), &clock);
    QSignalSpy finished(&runner, &PlanRunner::runFinished);
    runner.start();
    QVERIFY(console.woken().isEmpty());

    clock.advance(1000);
    QCOMPARE(console.wokenNext(2), (QStringList { macOf(21), macOf(22) }));
    // Nothing more until the spacing is over, to the millisecond.
    clock.advance(9999);
    QVERIFY(!console.receiver.wait(200));
    clock.advance(1);
    QCOMPARE(console.wokenNext(2), (QStringList { macOf(23), macOf(24) }));
    QCOMPARE(finished.size(), 0);
    clock.advance(10000);
    QCOMPARE(console.wokenNext(1), QStringList { macOf(25) });
    // The run ends once the last wave's stations were waited for: none came up.
    QCOMPARE(finished.size(), 0);
    clock.advance(qint64(WakeSettings::kDefaultWaitSeconds) * 1000);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(2).value<QList<StationOutcome>>().size(), 5);
    QCOMPARE(finished.first().at(1).toString(),
        QStringLiteral("Ligar ONDAS 07:30: 0 de 5 ligaram; não ligaram: EST21, EST22, EST23, EST24, EST25"));
    QCOMPARE(console.lines(QStringLiteral("Agendamento - "))
                 .filter(QStringLiteral("em 3 ondas de 2, 10 s entre elas"))
                 .size(),
        1);
}

void TstPlanRunner::reportsTheVerifiedOutcomes()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    addStation(QStringLiteral("EST31"), 31);
    addStation(QStringLiteral("EST32"), 32, QString(), false);
    addStation(QStringLiteral("EST33"), 33);
    addStation(QStringLiteral("EST34"), 34);
    PlanStore().save(
        planAt(QStringLiteral("LAB1"), StationCommand::Ligar, QStringLiteral("seg"), QTime(7, 30)));
    Console console;
    QVERIFY(console.start(db.folder(), at(0, 7, 30)));
    ManualPlanClock& clock = *console.clock;
    // EST34 is on already: its agent is connected.
    LoopbackClient on(QStringLiteral("127.0.0.34"));
    QVERIFY(on.connectTo(console.service->agentServer()->serverPort()));
    QTRY_VERIFY(console.service->isPresent(console.service->stations().at(3).cod));
    PlanRunner runner(console.service.get(), &clock);
    QList<StationOutcome> verified;
    connect(console.service.get(), &ConsoleService::wakeVerified, this,
        [&](quint64, const QList<StationOutcome>& outcomes) { verified += outcomes; });
    QSignalSpy audited(console.service.get(), &ConsoleService::audited);
    QSignalSpy finished(&runner, &PlanRunner::runFinished);
    runner.start();
    QCOMPARE(console.wokenNext(2), (QStringList { macOf(31), macOf(33) }));
    // EST31 comes up 12 s after its packet; EST33 never does.
    clock.advance(12000);
    LoopbackClient cameUp(QStringLiteral("127.0.0.31"));
    QVERIFY(cameUp.connectTo(console.service->agentServer()->serverPort()));
    QTRY_VERIFY(console.service->isPresent(console.service->stations().at(0).cod));
    QCOMPARE(finished.size(), 0);
    clock.advance(qint64(WakeSettings::kDefaultWaitSeconds) * 1000);
    QTRY_COMPARE(finished.size(), 1);

    const QList<StationOutcome> outcomes = finished.first().at(2).value<QList<StationOutcome>>();
    QCOMPARE(outcomes.size(), 4);
    QCOMPARE(verified.size(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(outcomes.at(i).station.cod, verified.at(i).station.cod);
        QCOMPARE(outcomes.at(i).result, verified.at(i).result);
    }
    QCOMPARE(outcomes.at(0).result, Result::CameUp);
    QCOMPARE(outcomes.at(0).seconds, 12);
    QCOMPARE(outcomes.at(1).result, Result::NoMac);
    QCOMPARE(outcomes.at(2).result, Result::NotUp);
    QCOMPARE(outcomes.at(3).result, Result::AlreadyOn);
    const QString line = finished.first().at(1).toString();
    QCOMPARE(line, QStringLiteral("Ligar LAB1 07:30: 2 de 4 ligaram; não ligaram: EST32 (sem MAC), EST33"));
    // The stations' own entries in the audit log name the plan as who gave the command, and the run
    // ends in one entry of its own, for no station, with the line.
    QList<AuditEvent> runEntries;
    for (const QList<QVariant>& signal : audited) {
        const AuditEvent event = signal.at(0).value<AuditEvent>();
        if (!event.action.startsWith(QStringLiteral("Ligar")))
            continue; // an agent connecting, say
        QCOMPARE(event.origin.kind, CommandOrigin::Kind::Plan);
        QCOMPARE(event.origin.name, QStringLiteral("LAB1"));
        QVERIFY(!event.origin.user.isEmpty());
        if (event.stationCod == 0)
            runEntries << event;
    }
    QVERIFY(audited.size() > 1);
    QCOMPARE(runEntries.size(), 1);
    QCOMPARE(runEntries.first().action, QStringLiteral("Ligar"));
    QCOMPARE(runEntries.first().outcome, line);
    QVERIFY(console.lines(QStringLiteral("Agendamento - ")).last().endsWith(QStringLiteral(" - ") + line));
}

void TstPlanRunner::outcomeLineCountsWhatCameUp_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<QString>("line");
    const auto r = [](Result result) { return int(result); };
    QTest::newRow("verified Ligar") << int(
        StationCommand::Ligar) << QList<int> { r(Result::CameUp), r(Result::AlreadyOn), r(Result::NotUp) }
                                    << QStringLiteral("Ligar LAB1 07:30: 2 de 3 ligaram; não ligaram: E3");
    QTest::newRow("all came up") << int(StationCommand::Ligar)
                                 << QList<int> { r(Result::CameUp), r(Result::CameUp) }
                                 << QStringLiteral("Ligar LAB1 07:30: 2 de 2 ligaram");
    QTest::newRow("sent, not watched")
        << int(StationCommand::Ligar) << QList<int> { r(Result::Sent), r(Result::Relayed), r(Result::BadMac) }
        << QStringLiteral("Ligar LAB1 07:30: 0 de 3 ligaram; não ligaram: E3 (MAC "
                          "inválido); 2 sem confirmação (pacote enviado)");
    QTest::newRow("Desligar")
        << int(StationCommand::Desligar)
        << QList<int> { r(Result::Sent), r(Result::Routed), r(Result::NoAgent) }
        << QStringLiteral("Desligar LAB1 07:30: 2 de 3 desligaram; não desligaram: E3 (sem agente)");
    QTest::newRow("nothing") << int(StationCommand::Reiniciar) << QList<int> {}
                             << QStringLiteral("Reiniciar LAB1 07:30: nenhuma estação");
}

void TstPlanRunner::outcomeLineCountsWhatCameUp()
{
    QFETCH(int, command);
    QFETCH(QList<int>, results);
    QFETCH(QString, line);
    PowerPlan plan
        = planAt(QStringLiteral("LAB1"), StationCommand::Id(command), QStringLiteral("seg"), QTime(7, 30));
    QList<StationOutcome> outcomes;
    for (int result : results) {
        StationOutcome outcome;
        outcome.station.nome = QStringLiteral("E%1").arg(outcomes.size() + 1);
        outcome.result = Result(result);
        outcomes << outcome;
    }
    QCOMPARE(PlanRunner::outcomeLine(plan, at(0, 7, 30), outcomes), line);
}

void TstPlanRunner::switchesOffThroughTheAgents()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    addStation(QStringLiteral("EST41"), 41);
    addStation(QStringLiteral("EST42"), 42);
    addStation(QStringLiteral("EST43"), 43);
    PowerPlan plan
        = planAt(QStringLiteral("NOITE"), StationCommand::Desligar, QStringLiteral("todos"), QTime(19, 0));
    // Told to spare stations with someone logged in: the agents say of nobody, so none is spared.
    plan.pularComUsuario = true;
    PlanStore().save(plan);
    Console console;
    QVERIFY(console.start(db.folder(), at(0, 18, 59)));
    const quint16 port = console.service->agentServer()->serverPort();
    AgentProcess first(QStringLiteral("127.0.0.41"), port);
    AgentProcess second(QStringLiteral("127.0.0.42"), port);
    QVERIFY(first.start());
    QVERIFY(second.start());
    QTRY_VERIFY_WITH_TIMEOUT(console.service->isPresent(console.service->stations().at(0).cod)
            && console.service->isPresent(console.service->stations().at(1).cod),
        20000);
    ManualPlanClock& clock = *console.clock;
    PlanRunner runner(console.service.get(), &clock);
    QSignalSpy finished(&runner, &PlanRunner::runFinished);
    runner.start();
    QCOMPARE(finished.size(), 0);
    clock.advance(60 * 1000);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(1).toString(),
        QStringLiteral("Desligar NOITE 19:00: 2 de 3 desligaram; não desligaram: EST43 (sem agente)"));
    QVERIFY(first.waitForLog(QStringLiteral("command DESLIGAR: would run")));
    QVERIFY(second.waitForLog(QStringLiteral("command DESLIGAR: would run")));
    QCOMPARE(console.lines(QStringLiteral("Desligar Estação - ")).size(), 2);
}

void TstPlanRunner::switchesARoomOff()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    addStation(QStringLiteral("EST51"), 51, QStringLiteral("LAB1"));
    addStation(QStringLiteral("EST52"), 52, QStringLiteral("LAB2"));
    // The same room, whatever its letter case.
    addStation(QStringLiteral("EST53"), 53, QStringLiteral("lab1"));
    PowerPlan plan = planAt(
        QStringLiteral("LAB1 noite"), StationCommand::Desligar, QStringLiteral("todos"), QTime(19, 0));
    plan.salas = { QStringLiteral("LAB1") };
    PlanStore().save(plan);
    Console console;
    QVERIFY(console.start(db.folder(), at(0, 19, 0)));
    const quint16 port = console.service->agentServer()->serverPort();
    AgentProcess lab1(QStringLiteral("127.0.0.51"), port);
    AgentProcess lab2(QStringLiteral("127.0.0.52"), port);
    AgentProcess lab1b(QStringLiteral("127.0.0.53"), port);
    QVERIFY(lab1.start() && lab2.start() && lab1b.start());
    QTRY_VERIFY_WITH_TIMEOUT(console.service->isPresent(console.service->stations().at(0).cod)
            && console.service->isPresent(console.service->stations().at(1).cod)
            && console.service->isPresent(console.service->stations().at(2).cod),
        20000);
    ManualPlanClock& clock = *console.clock;
    PlanRunner runner(console.service.get(), &clock);
    QSignalSpy finished(&runner, &PlanRunner::runFinished);
    runner.start();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(
        finished.first().at(1).toString(), QStringLiteral("Desligar LAB1 noite 19:00: 2 de 2 desligaram"));
    QVERIFY(lab1.waitForLog(QStringLiteral("command DESLIGAR: would run")));
    QVERIFY(lab1b.waitForLog(QStringLiteral("command DESLIGAR: would run")));
    QCOMPARE(lab2.count(QStringLiteral("command DESLIGAR")), 0);
}

void TstPlanRunner::madeUpOnlyWhenLessThanTenMinutesLate_data()
{
    QTest::addColumn<int>("lateSeconds");
    QTest::addColumn<bool>("runs");
    QTest::newRow("on time") << 0 << true;
    QTest::newRow("5 minutes late") << 300 << true;
    QTest::newRow("9 min 59 s late") << 599 << true;
    QTest::newRow("10 minutes late") << 600 << false;
    QTest::newRow("15 minutes late") << 900 << false;
}

void TstPlanRunner::madeUpOnlyWhenLessThanTenMinutesLate()
{
    QFETCH(int, lateSeconds);
    QFETCH(bool, runs);
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    addStation(QStringLiteral("SALA01"), 61);
    PlanStore().save(
        planAt(QStringLiteral("LAB"), StationCommand::Ligar, QStringLiteral("seg-sex"), QTime(7, 30)));
    Console console;
    QVERIFY(console.start(db.folder(), at(0, 7, 30).addSecs(lateSeconds)));
    // The console starts late: its first look is the one that finds the plan due, or not.
    ManualPlanClock& clock = *console.clock;
    PlanRunner runner(console.service.get(), &clock);
    QSignalSpy started(&runner, &PlanRunner::runStarted);
    runner.start();
    QCOMPARE(started.size(), runs ? 1 : 0);
    // And it is not made up later in the day either.
    clock.advance(kHourMs);
    QCOMPARE(started.size(), runs ? 1 : 0);
    QCOMPARE(PlanStore().claimedBy(QStringLiteral("LAB"), at(0, 7, 30)).isEmpty(), !runs);
}

void TstPlanRunner::neverRunsTwiceAcrossARestart()
{
    TempDatabase db;
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    addStation(QStringLiteral("SALA01"), 62);
    PlanStore().save(
        planAt(QStringLiteral("LAB"), StationCommand::Ligar, QStringLiteral("seg-sex"), QTime(7, 30)));
    Console console;
    QVERIFY(console.start(db.folder(), at(0, 7, 30)));
    {
        PlanRunner runner(console.service.get(), console.clock.get());
        QSignalSpy started(&runner, &PlanRunner::runStarted);
        runner.start();
        QCOMPARE(started.size(), 1);
    }
    // Started again two minutes later, on the same SQLite register: the run is taken already.
    Console again;
    QVERIFY(again.start(db.folder(), at(0, 7, 32)));
    ManualPlanClock& clock = *again.clock;
    PlanRunner runner(again.service.get(), &clock);
    QSignalSpy started(&runner, &PlanRunner::runStarted);
    runner.start();
    QCOMPARE(started.size(), 0);
    QVERIFY(again.woken().isEmpty());
}

void TstPlanRunner::twoConsolesOnASharedRegisterRunEachTimeOnce()
{
    const QString reason = PostgresServer::unavailableReason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    TempDatabase db(TempDatabase::Engine::Postgres);
    QVERIFY2(db.isValid(), qPrintable(db.error()));
    addStation(QStringLiteral("SALA01"), 63);
    PlanStore().save(
        planAt(QStringLiteral("LAB"), StationCommand::Ligar, QStringLiteral("todos"), QTime(7, 30)));
    // Two consoles, each with its own connection to the register for its plans.
    Console a;
    Console b;
    QVERIFY(a.start(db.folder(), at(0, 7, 0)));
    QVERIFY(b.start(db.folder(), at(0, 7, 0)));
    const auto openLink = [&](const QString& name) {
        QSqlDatabase link = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        ConnInfo::parse(db.connInfo()).applyTo(link);
        link.open();
        return link;
    };
    {
        ManualPlanClock& clockA = *a.clock;
        ManualPlanClock& clockB = *b.clock;
        PlanRunner runnerA(a.service.get(), &clockA);
        PlanRunner runnerB(b.service.get(), &clockB);
        runnerA.setDatabase(openLink(QStringLiteral("console-a")));
        runnerB.setDatabase(openLink(QStringLiteral("console-b")));
        runnerA.setConsoleName(QStringLiteral("console-a"));
        runnerB.setConsoleName(QStringLiteral("console-b"));
        runnerA.setCheckInterval(24 * kHourMs);
        runnerB.setCheckInterval(24 * kHourMs);
        QSignalSpy startedA(&runnerA, &PlanRunner::runStarted);
        QSignalSpy startedB(&runnerB, &PlanRunner::runStarted);
        runnerA.start();
        runnerB.start();
        constexpr int kDays = 100;
        for (int day = 0; day < kDays; ++day) {
            // Each console is the first to reach the time on half the days.
            ManualPlanClock& first = day % 2 ? clockB : clockA;
            ManualPlanClock& second = day % 2 ? clockA : clockB;
            first.advanceTo(at(day, 8, 0));
            second.advanceTo(at(day, 8, 0));
            QCOMPARE(startedA.size() + startedB.size(), day + 1);
        }
        QCOMPARE(startedA.size(), kDays / 2);
        QCOMPARE(startedB.size(), kDays / 2);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("console-a"));
    QSqlDatabase::removeDatabase(QStringLiteral("console-b"));
}

QTEST_GUILESS_MAIN(TstPlanRunner)
#include "tst_planrunner.moc"
