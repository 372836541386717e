// SPDX-License-Identifier: GPL-3.0-or-later
// What the console service puts on record: a command's outcome per station with the origin its caller gave
// (the command line's user kept), agents' connects as the setting says, register changes, and a register
// that refuses the writes said once in the event log and once more when it takes them again.

#include "core/EventLog.h"
#include "core/StationCommand.h"
#include "data/AuditLog.h"
#include "data/AuditWriter.h"
#include "data/Database.h"
#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "net/AgentServer.h"
#include "service/ConsoleService.h"
#include "support/FakeResolver.h"
#include "support/LoopbackClient.h"
#include "support/SideConnection.h"
#include "support/TempDatabase.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

struct Rig
{
    TempDatabase db;
    FakeResolver resolver;
    std::unique_ptr<ConsoleService> service;

    int add(const QString& nome, const QString& ip)
    {
        Station station;
        station.nome = nome;
        station.host = nome.toLower();
        station.ip = ip;
        resolver.setName(ip, station.host);
        return StationStore().insertStation(station);
    }

    bool start()
    {
        ConsoleOptions options;
        options.agentPort = 0;
        options.agentTlsPort = 0;
        options.agentAddress = QHostAddress(QHostAddress::LocalHost);
        options.wolAddress = QHostAddress(QHostAddress::LocalHost);
        options.databaseFolder = db.folder();
        options.resolver = &resolver;
        service = std::make_unique<ConsoleService>(options);
        service->readConfig();
        service->loadStations();
        service->restartAgentLink();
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
        return service->eventLog()->lines().filter(
            QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(begin)));
    }
};

QStringList actions(const QSignalSpy& spy)
{
    QStringList found;
    for (const QList<QVariant>& signal : spy) {
        const AuditEvent event = signal.at(0).value<AuditEvent>();
        found << event.action + QLatin1Char('/') + event.stationName + QLatin1Char('/') + event.outcome;
    }
    return found;
}

} // namespace

Q_DECLARE_METATYPE(AuditEvent)

class TstConsoleAudit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<AuditEvent>(); }
    void commandOutcomesKeepTheCallersOrigin();
    void agentConnectsFollowTheSetting();
    void macCaptureLeavesItsCommandAndItsEnd();
    void registerChangesAreRecordedAsTheConsoles();
    void refusingRegisterIsSaidOnceAndCaughtUp();
};

void TstConsoleAudit::commandOutcomesKeepTheCallersOrigin()
{
    Rig rig;
    rig.add(QStringLiteral("SALA01"), QStringLiteral("127.0.0.81"));
    rig.add(QStringLiteral("SALA02"), QStringLiteral("127.0.0.82"));
    QVERIFY(rig.start());
    LoopbackClient agent(QStringLiteral("127.0.0.81"));
    QVERIFY(agent.connectTo(rig.service->agentServer()->serverPort()));
    QTRY_VERIFY(rig.service->isPresent(rig.station(QStringLiteral("SALA01")).cod));

    QSignalSpy audited(rig.service.get(), &ConsoleService::audited);
    CommandOrigin origin;
    origin.kind = CommandOrigin::Kind::CommandLine;
    origin.user = QStringLiteral("maria");
    rig.service->run(StationCommand::Reiniciar,
        { rig.station(QStringLiteral("SALA01")), rig.station(QStringLiteral("SALA02")) }, {}, origin);
    QCOMPARE(actions(audited), QStringList({ "Reiniciar/SALA01/enviado", "Reiniciar/SALA02/sem agente" }));

    // Nothing is written while the caller waits: at the end of the turn, or at once when asked.
    QVERIFY(rig.service->auditWriter()->flush());
    AuditLog::Filter filter;
    filter.action = QStringLiteral("Reiniciar");
    const QList<AuditEvent> stored = AuditLog().read(filter);
    QCOMPARE(stored.size(), 2);
    for (const AuditEvent& event : stored) {
        QCOMPARE(event.origin.kind, CommandOrigin::Kind::CommandLine);
        QCOMPARE(event.origin.user, QStringLiteral("maria"));
        QCOMPARE(event.console, ConsoleService::consoleName());
    }
    QCOMPARE(stored.first().stationCod, rig.station(QStringLiteral("SALA01")).cod);

    // The console's own operator is this process's user.
    audited.clear();
    rig.service->run(StationCommand::Desligar, { rig.station(QStringLiteral("SALA02")) });
    QCOMPARE(audited.size(), 1);
    QCOMPARE(audited.first().at(0).value<AuditEvent>().origin.user, AuditLog::osUser());
    QCOMPARE(audited.first().at(0).value<AuditEvent>().origin.kind, CommandOrigin::Kind::Console);
}

void TstConsoleAudit::agentConnectsFollowTheSetting()
{
    Rig rig;
    rig.add(QStringLiteral("SALA01"), QStringLiteral("127.0.0.83"));
    QVERIFY(rig.start());
    QSignalSpy audited(rig.service.get(), &ConsoleService::audited);
    {
        LoopbackClient agent(QStringLiteral("127.0.0.83"));
        QVERIFY(agent.connectTo(rig.service->agentServer()->serverPort()));
        QTRY_COMPARE(actions(audited), QStringList({ "Agente conectado/SALA01/conectado" }));
    }
    QTRY_COMPARE(audited.size(), 2);
    QCOMPARE(actions(audited).last(), QStringLiteral("Agente desconectado/SALA01/desconectado"));

    // Off: the agents come and go unrecorded (the change of the setting itself is on record).
    rig.service->stationRegister()->setAuditSettings({ 180, false });
    rig.service->readConfig();
    audited.clear();
    {
        LoopbackClient agent(QStringLiteral("127.0.0.83"));
        QVERIFY(agent.connectTo(rig.service->agentServer()->serverPort()));
        QTRY_VERIFY(rig.service->isPresent(rig.station(QStringLiteral("SALA01")).cod));
    }
    QTRY_VERIFY(!rig.service->isPresent(rig.station(QStringLiteral("SALA01")).cod));
    QVERIFY2(audited.isEmpty(), qPrintable(actions(audited).join(' ')));
}

void TstConsoleAudit::macCaptureLeavesItsCommandAndItsEnd()
{
    Rig rig;
    rig.add(QStringLiteral("SALA01"), QStringLiteral("127.0.0.85"));
    QVERIFY(rig.start());
    rig.service->stationRegister()->setAuditSettings({ 180, false });
    rig.service->readConfig();
    LoopbackClient agent(QStringLiteral("127.0.0.85"));
    QVERIFY(agent.connectTo(rig.service->agentServer()->serverPort()));
    const Station sala01 = rig.station(QStringLiteral("SALA01"));
    QTRY_VERIFY(rig.service->isPresent(sala01.cod));

    QSignalSpy audited(rig.service.get(), &ConsoleService::audited);
    QSignalSpy ended(rig.service.get(), &ConsoleService::macCaptureEnded);
    rig.service->run(StationCommand::CapturarMac, { sala01 });
    QVERIFY(agent.waitForContains("CAPMAC"));
    agent.send("MAC00AA00000085");
    QVERIFY(ended.wait(10000));
    // The command sent, the address stored in the register, and how the capture ended.
    QCOMPARE(actions(audited),
        QStringList({ QStringLiteral("Capturar Mac Adress/SALA01/enviado"),
            QStringLiteral("MAC cadastrado/SALA01/gravado"),
            QStringLiteral("MAC capturado/SALA01/cadastrado") }));
    QCOMPARE(audited.last().at(0).value<AuditEvent>().stationCod, sala01.cod);
}

void TstConsoleAudit::registerChangesAreRecordedAsTheConsoles()
{
    Rig rig;
    QVERIFY(rig.start());
    QSignalSpy audited(rig.service.get(), &ConsoleService::audited);
    Station added;
    added.nome = QStringLiteral("SALA09");
    added.host = QStringLiteral("sala09");
    added.ip = QStringLiteral("10.0.0.9");
    rig.service->stationRegister()->insertNewStation(added);
    rig.service->stationRegister()->setAgentTlsPort(8201);
    QCOMPARE(actions(audited),
        QStringList({ QStringLiteral("Estação incluída/SALA09/gravado"),
            QStringLiteral("Configuração alterada//gravado") }));
    QCOMPARE(audited.at(1).at(0).value<AuditEvent>().detail, QStringLiteral("PORTATLS = 8201"));
}

void TstConsoleAudit::refusingRegisterIsSaidOnceAndCaughtUp()
{
    Rig rig;
    rig.add(QStringLiteral("SALA01"), QStringLiteral("127.0.0.84"));
    QVERIFY(rig.start());
    AuditLog().ensureTable();
    const Station sala01 = rig.station(QStringLiteral("SALA01"));
    {
        SideConnection side(rig.db.filePath());
        QCOMPARE(side.exec(side.isPostgres() ? QStringLiteral("begin") : QStringLiteral("begin exclusive")),
            QString());
        if (side.isPostgres())
            QCOMPARE(side.exec(QStringLiteral("lock table eventos in access exclusive mode")), QString());
        for (int i = 0; i < 3; ++i) {
            rig.service->run(StationCommand::Reiniciar, { sala01 });
            QVERIFY(!rig.service->auditWriter()->flush());
        }
        QCOMPARE(rig.lines(QStringLiteral("Registro de auditoria sem gravar")).size(), 1);
        QCOMPARE(rig.service->auditWriter()->queuedCount(), 3);
        side.exec(QStringLiteral("rollback"));
    }
    QVERIFY(rig.service->auditWriter()->flush());
    const QStringList caughtUp = rig.lines(QStringLiteral("Registro de auditoria gravado de novo"));
    QCOMPARE(caughtUp.size(), 1);
    QVERIFY2(caughtUp.first().contains(QStringLiteral("3 eventos")), qPrintable(caughtUp.first()));
    AuditLog::Filter filter;
    filter.action = QStringLiteral("Reiniciar");
    QCOMPARE(AuditLog().read(filter).size(), 3);
}

QTEST_GUILESS_MAIN(TstConsoleAudit)
#include "tst_consoleaudit.moc"
