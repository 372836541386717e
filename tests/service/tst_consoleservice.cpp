// SPDX-License-Identifier: GPL-3.0-or-later
// The console service with no window: it loads the register, listens for agents on loopback and runs
// the station commands, each with an outcome per station, and writes the log lines a window would show.

#include "core/EventLog.h"
#include "core/MacAddress.h"
#include "core/StationCommand.h"
#include "data/Database.h"
#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "net/AgentDirectory.h"
#include "net/AgentServer.h"
#include "net/MagicPacket.h"
#include "service/ConsoleService.h"
#include "support/ConsoleProcess.h"
#include "support/FakeResolver.h"
#include "support/LoopbackClient.h"
#include "support/TempDatabase.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <QUdpSocket>
#include <memory>

namespace {

using Result = StationOutcome::Result;

struct Rig
{
    TempDatabase db;
    FakeResolver resolver;
    QUdpSocket receiver;
    std::unique_ptr<ConsoleService> service;
    int registerPollMs = ConsoleOptions().registerPollMs;

    int add(const QString& nome, const QString& ip, const QString& mac = QString(),
        const QString& sala = QString())
    {
        Station station;
        station.sala = sala;
        station.nome = nome;
        station.host = nome.toLower();
        station.ip = ip;
        station.macAdress = mac;
        resolver.setName(ip, station.host);
        return StationStore().insertStation(station);
    }

    // The service as start-up brings it up, without the splash and the windows.
    bool start()
    {
        if (!receiver.bind(QHostAddress(QHostAddress::LocalHost), 0))
            return false;
        ConsoleOptions options;
        options.agentPort = 0;
        options.agentTlsPort = 0;
        options.agentAddress = QHostAddress(QHostAddress::LocalHost);
        options.wolAddress = QHostAddress(QHostAddress::LocalHost);
        options.wolPort = receiver.localPort();
        options.databaseFolder = db.folder();
        options.resolver = &resolver;
        options.registerPollMs = registerPollMs;
        service = std::make_unique<ConsoleService>(options);
        service->readConfig();
        service->loadTrustedLink();
        service->loadStations();
        service->restartAgentLink();
        service->writeStartLog(service->agentServer()->isListening());
        return service->agentServer()->isListening();
    }

    Station station(const QString& nome) const
    {
        for (const Station& listed : service->stations()) {
            if (listed.nome == nome)
                return listed;
        }
        return {};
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
};

QList<Result> resultsOf(const QList<StationOutcome>& outcomes)
{
    QList<Result> results;
    for (const StationOutcome& outcome : outcomes)
        results << outcome.result;
    return results;
}

} // namespace

class TstConsoleService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void agentCommandsEndWithAnOutcomePerStation_data();
    void agentCommandsEndWithAnOutcomePerStation();
    void ligarChecksEachStationsMac();
    void roomsAreOneWhateverTheirSpelling();
    void macCaptureEndsInTheStationAsked();
    void emptySelectionEndsAtOnce();
    void everyCommandOfTheTableRuns();
    void followsAnImportElsewhereKeepingItsAgents();
    void ownWritesAreNotTakenForChangesElsewhere();
};

void TstConsoleService::initTestCase()
{
    // Nothing of the window library is in this program: a service that needed it would not link.
    QVERIFY(!QCoreApplication::instance()->inherits("QApplication"));
}

void TstConsoleService::agentCommandsEndWithAnOutcomePerStation_data()
{
    QTest::addColumn<int>("command");
    QTest::newRow("Reiniciar") << int(StationCommand::Reiniciar);
    QTest::newRow("Desligar") << int(StationCommand::Desligar);
}

void TstConsoleService::agentCommandsEndWithAnOutcomePerStation()
{
    QFETCH(int, command);
    const StationCommand& given = StationCommand::of(StationCommand::Id(command));
    Rig rig;
    rig.add(QStringLiteral("SALA01"), QStringLiteral("127.0.0.81"));
    rig.add(QStringLiteral("SALA02"), QStringLiteral("127.0.0.82"));
    QVERIFY(rig.start());
    LoopbackClient agent(QStringLiteral("127.0.0.81"));
    QVERIFY(agent.connectTo(rig.service->agentServer()->serverPort()));
    const int sala01 = rig.station(QStringLiteral("SALA01")).cod;
    QTRY_VERIFY(rig.service->isPresent(sala01));

    QSignalSpy finished(rig.service.get(), &ConsoleService::commandFinished);
    QList<StationOutcome> outcomes;
    bool done = false;
    const quint64 batch = rig.service->run(given.id,
        { rig.station(QStringLiteral("SALA02")), rig.station(QStringLiteral("SALA01")) },
        [&](const QList<StationOutcome>& ended) {
            outcomes = ended;
            done = true;
        });
    // Nothing was handed to another console: ended before run returned.
    QVERIFY(done);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).toULongLong(), batch);
    QCOMPARE(resultsOf(outcomes), (QList<Result> { Result::NoAgent, Result::Sent }));
    QCOMPARE(outcomes.at(0).station.nome, QStringLiteral("SALA02"));
    QVERIFY(agent.waitForContains(given.bytes()));
    QCOMPARE(agent.received(), given.bytes());
    const QStringList lines = rig.lines(given.logText());
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().endsWith(QStringLiteral(" - SALA01")));
}

void TstConsoleService::ligarChecksEachStationsMac()
{
    Rig rig;
    rig.add(QStringLiteral("SEMMAC"), QStringLiteral("127.0.0.83"));
    rig.add(QStringLiteral("LIGAVEL"), QStringLiteral("127.0.0.84"), QStringLiteral("0011223344C4"));
    QVERIFY(rig.start());
    // Stored by another tool: no address at all.
    QVERIFY(QSqlQuery(Database::connection())
                .exec(QStringLiteral("update estacoes set MACADRESS = '00112233' where NOME = 'SEMMAC'")));
    Station bad = rig.station(QStringLiteral("SEMMAC"));
    bad.macAdress = QStringLiteral("00112233");

    QList<StationOutcome> outcomes;
    rig.service->run(StationCommand::Ligar,
        { rig.station(QStringLiteral("SEMMAC")), bad, rig.station(QStringLiteral("LIGAVEL")) },
        [&](const QList<StationOutcome>& ended) { outcomes = ended; });
    QCOMPARE(resultsOf(outcomes), (QList<Result> { Result::NoMac, Result::BadMac, Result::Sent }));
    QVERIFY(rig.receiver.hasPendingDatagrams() || rig.receiver.waitForReadyRead(5000));
    QCOMPARE(rig.receiver.receiveDatagram().data(),
        MagicPacket::build(*MacAddress::parse(QStringLiteral("0011223344C4")),
            rig.service->stationRegister()->wolPassword()));
    const QStringList lines = rig.lines(QStringLiteral("Ligar Estação - "));
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().endsWith(QStringLiteral(" - LIGAVEL")));
}

void TstConsoleService::roomsAreOneWhateverTheirSpelling()
{
    Rig rig;
    rig.add(QStringLiteral("LAB01"), QStringLiteral("127.0.0.141"), QString(), QStringLiteral("Laboratório"));
    rig.add(QStringLiteral("SEC01"), QStringLiteral("127.0.0.142"), QString(), QStringLiteral("secretaria"));
    rig.add(QStringLiteral("LAB02"), QStringLiteral("127.0.0.143"), QString(), QStringLiteral("LABORATORIO"));
    rig.add(QStringLiteral("AVULSA"), QStringLiteral("127.0.0.144"));
    QVERIFY(rig.start());
    QCOMPARE(rig.service->rooms(), (QStringList { "Laboratório", "secretaria" }));
    QStringList names;
    for (const Station& station : rig.service->stationsInRoom(QStringLiteral(" laboratorio ")))
        names << station.nome;
    QCOMPARE(names, (QStringList { "LAB01", "LAB02" }));
    names.clear();
    for (const Station& station : rig.service->stationsInRoom(QString()))
        names << station.nome;
    QCOMPARE(names, QStringList { "AVULSA" });
}

void TstConsoleService::macCaptureEndsInTheStationAsked()
{
    Rig rig;
    rig.add(QStringLiteral("SALA01"), QStringLiteral("127.0.0.85"));
    QVERIFY(rig.start());
    LoopbackClient agent(QStringLiteral("127.0.0.85"));
    QVERIFY(agent.connectTo(rig.service->agentServer()->serverPort()));
    const Station sala01 = rig.station(QStringLiteral("SALA01"));
    QTRY_VERIFY(rig.service->isPresent(sala01.cod));

    QSignalSpy ended(rig.service.get(), &ConsoleService::macCaptureEnded);
    QList<StationOutcome> outcomes;
    rig.service->run(
        StationCommand::CapturarMac, { sala01 }, [&](const QList<StationOutcome>& o) { outcomes = o; });
    QCOMPARE(resultsOf(outcomes), QList<Result> { Result::Sent });
    QVERIFY(agent.waitForContains("CAPMAC"));
    agent.send("MAC00AA00000085");
    QVERIFY(ended.wait(10000));
    const MacCapture capture = ended.first().at(0).value<MacCapture>();
    QCOMPARE(capture.result, MacCapture::Result::Stored);
    QCOMPARE(capture.station.cod, sala01.cod);
    QVERIFY(rig.service->station(sala01.cod)->macAdress.startsWith(QStringLiteral("00AA00000085")));
}

void TstConsoleService::emptySelectionEndsAtOnce()
{
    Rig rig;
    QVERIFY(rig.start());
    bool done = false;
    rig.service->run(
        StationCommand::Reiniciar, {}, [&](const QList<StationOutcome>& o) { done = o.isEmpty(); });
    QVERIFY(done);
}

void TstConsoleService::everyCommandOfTheTableRuns()
{
    // A command of the table with no agent anywhere ends as such for each station, and writes nothing.
    Rig rig;
    rig.add(QStringLiteral("SALA01"), QStringLiteral("127.0.0.86"));
    QVERIFY(rig.start());
    const qsizetype logged = rig.service->eventLog()->lines().size();
    for (const StationCommand& command : StationCommand::all()) {
        QList<StationOutcome> outcomes;
        rig.service->run(command.id, { rig.station(QStringLiteral("SALA01")) },
            [&](const QList<StationOutcome>& o) { outcomes = o; });
        QCOMPARE(outcomes.size(), 1);
        QCOMPARE(outcomes.first().result, command.byAgent ? Result::NoAgent : Result::NoMac);
        QCOMPARE(StationCommand::byWord(QString::fromLatin1(command.word)), &command);
    }
    QCOMPARE(rig.service->eventLog()->lines().size(), logged);
}

QTEST_GUILESS_MAIN(TstConsoleService)
#include "tst_consoleservice.moc"

namespace {

// A CSV of count stations IMP001… on 127.0.1.1 and on, each known to the resolver.
QString writeImport(const QString& folder, int count, FakeResolver& resolver)
{
    QByteArray csv = "NOME,HOST,IP,MACADRESS\n";
    for (int i = 1; i <= count; ++i) {
        const QString ip = QStringLiteral("127.0.%1.%2").arg(1 + (i - 1) / 200).arg(1 + (i - 1) % 200);
        const QString nome = QStringLiteral("IMP%1").arg(i, 3, 10, QLatin1Char('0'));
        resolver.setName(ip, nome.toLower());
        csv += QStringLiteral("%1,%2,%3,02AA0000%4\n")
                   .arg(nome, nome.toLower(), ip)
                   .arg(i, 4, 16, QLatin1Char('0'))
                   .toLatin1();
    }
    const QString path = folder + QStringLiteral("import.csv");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size())
        return QString();
    return path;
}

bool runBanco(const QString& folder, const QStringList& arguments)
{
    ConsoleProcess tool(ConsoleProcess::bancoProgram());
    if (!tool.start(QStringList { QStringLiteral("--banco"), folder } + arguments) || !tool.waitForEnd(30000))
        return false;
    if (!tool.succeeded())
        tool.printOutput(QStringLiteral("failed"));
    return tool.succeeded();
}

} // namespace

void TstConsoleService::followsAnImportElsewhereKeepingItsAgents()
{
    // No window: the service alone follows what kelvarin-banco stores in the SQLite file.
    Rig rig;
    QVERIFY(rig.db.isValid());
    if (rig.db.engine() != TempDatabase::Engine::Sqlite)
        QSKIP("a shared register announces its changes itself");
    const int pc01 = rig.add(QStringLiteral("PC01"), QStringLiteral("127.0.0.2"));
    QVERIFY(rig.start());
    LoopbackClient old(QStringLiteral("127.0.0.2"));
    QVERIFY(old.connectTo(rig.service->agentServer()->serverPort()));
    QTRY_VERIFY(rig.service->isPresent(pc01));
    // An agent of a station the register has yet to hold: connected, tied to nothing.
    LoopbackClient early(QStringLiteral("127.0.1.7"));
    QVERIFY(early.connectTo(rig.service->agentServer()->serverPort()));

    const QString csv = writeImport(rig.db.folder(), 300, rig.resolver);
    QVERIFY(!csv.isEmpty());
    QVERIFY(runBanco(rig.db.folder(), { QStringLiteral("import"), csv }));
    QElapsedTimer since;
    since.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.service->stations().size(), 301, 2000);
    qInfo("followed after %lld ms", since.elapsed());

    const int imp007 = rig.station(QStringLiteral("IMP007")).cod;
    QTRY_VERIFY(rig.service->isPresent(imp007));
    // One that connects after the import is tied as it comes; none was dropped on the way.
    LoopbackClient late(QStringLiteral("127.0.2.100"));
    QVERIFY(late.connectTo(rig.service->agentServer()->serverPort()));
    QTRY_VERIFY(rig.service->isPresent(rig.station(QStringLiteral("IMP300")).cod));
    QVERIFY(rig.service->isPresent(pc01));
    QVERIFY(!old.wasClosedByServer());
    QVERIFY(!early.wasClosedByServer());
}

void TstConsoleService::ownWritesAreNotTakenForChangesElsewhere()
{
    Rig rig;
    QVERIFY(rig.db.isValid());
    if (rig.db.engine() != TempDatabase::Engine::Sqlite)
        QSKIP("a shared register announces its changes itself");
    rig.add(QStringLiteral("PC01"), QStringLiteral("127.0.0.2"));
    rig.registerPollMs = 10;
    QVERIFY(rig.start());
    QList<bool> elsewhere;
    StationRegister* stations = rig.service->stationRegister();
    connect(stations, &StationRegister::stationsChanged, this,
        [&elsewhere, stations] { elsewhere << stations->isChangeElsewhere(); });
    Station added;
    added.nome = QStringLiteral("PC02");
    added.host = QStringLiteral("pc02");
    added.ip = QStringLiteral("127.0.0.3");
    stations->insertStation(added);
    // The service read its own write at once, and no look at the file afterwards takes it again.
    QCOMPARE(rig.service->stations().size(), 2);
    QTest::qWait(200);
    QCOMPARE(elsewhere, QList<bool> { false });
}
