// SPDX-License-Identifier: GPL-3.0-or-later
// "Ligar" waits for each woken station to come up, on a clock the test moves: a station whose agent connects
// 5 s after the packet ends "ligou em 5 s"; one that never does is woken again at 30 s and 90 s and ends "não
// ligou" when the wait is over; one already on gets no packet. The packets go to a loopback listener (no
// broadcast leaves this machine) and carry the station's own password, else the site's.

#include "core/CoreError.h"
#include "core/EventLog.h"
#include "core/MacAddress.h"
#include "core/StationCommand.h"
#include "data/Database.h"
#include "data/StationRegister.h"
#include "data/StationStore.h"
#include "net/AgentServer.h"
#include "net/MagicPacket.h"
#include "service/ConsoleService.h"
#include "support/FakeResolver.h"
#include "support/LoopbackClient.h"
#include "support/ManualWakeClock.h"
#include "support/TempDatabase.h"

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
    std::shared_ptr<ManualWakeClock> clock = std::make_shared<ManualWakeClock>();
    std::unique_ptr<ConsoleService> service;

    int add(const QString& nome, const QString& ip, const QString& mac)
    {
        Station station;
        station.nome = nome;
        station.host = nome.toLower();
        station.ip = ip;
        station.macAdress = mac;
        resolver.setName(ip, station.host);
        return StationStore().insertStation(station);
    }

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
        options.wakeClock = clock;
        service = std::make_unique<ConsoleService>(options);
        service->readConfig();
        service->loadTrustedLink();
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

    // The datagrams that came, waiting a little for late ones.
    QList<QByteArray> datagrams(int atLeast)
    {
        QList<QByteArray> got;
        for (int round = 0; round < 20; ++round) {
            while (receiver.hasPendingDatagrams())
                got << receiver.receiveDatagram().data();
            if (got.size() >= atLeast)
                break;
            receiver.waitForReadyRead(100);
        }
        // Nothing more is on its way: the sends are done when run or advance return.
        QTest::qWait(50);
        while (receiver.hasPendingDatagrams())
            got << receiver.receiveDatagram().data();
        return got;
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

const QString kLigarLine = QStringLiteral("Ligar Estação - ");

QByteArray packetFor(const QString& mac, const QByteArray& password)
{
    return MagicPacket::build(*MacAddress::parse(mac), password);
}

} // namespace

class TstVerifiedWake : public QObject
{
    Q_OBJECT

private slots:
    void stationWhoseAgentComesEndsCameUp();
    void stationThatNeverComesIsWokenAgainThenNotUp_data();
    void stationThatNeverComesIsWokenAgainThenNotUp();
    void stationAlreadyOnIsToldApart();
    void selectionEndsInOneLine();
    void summaryCountsRight_data();
    void summaryCountsRight();
    void stationsOwnPasswordBeforeTheSites();
};

void TstVerifiedWake::stationWhoseAgentComesEndsCameUp()
{
    Rig rig;
    rig.add(QStringLiteral("SALA01"), QStringLiteral("127.0.0.91"), QStringLiteral("0011223344A1"));
    QVERIFY(rig.start());
    QSignalSpy verifiedSignal(rig.service.get(), &ConsoleService::wakeVerified);
    QList<StationOutcome> sent;
    QList<StationOutcome> verified;
    const quint64 batch = rig.service->run(
        StationCommand::Ligar, { rig.station(QStringLiteral("SALA01")) },
        [&](const QList<StationOutcome>& o) { sent = o; }, {},
        [&](const QList<StationOutcome>& o) { verified = o; });
    // The packet and its line are as ever; the verified outcome waits for the station.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().result, Result::Sent);
    QCOMPARE(rig.datagrams(1).size(), 1);
    QVERIFY(verified.isEmpty());
    QCOMPARE(rig.service->wakesWatched(), 1);

    rig.clock->advance(5000);
    LoopbackClient agent(QStringLiteral("127.0.0.91"));
    QVERIFY(agent.connectTo(rig.service->agentServer()->serverPort()));
    QTRY_COMPARE(verified.size(), 1);
    QCOMPARE(verified.first().result, Result::CameUp);
    QCOMPARE(verified.first().seconds, 5);
    QCOMPARE(verifiedSignal.size(), 1);
    QCOMPARE(verifiedSignal.first().at(0).toULongLong(), batch);
    QCOMPARE(rig.service->wakesWatched(), 0);
    const QStringList lines = rig.lines(kLigarLine);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).endsWith(QStringLiteral(" - SALA01")), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).endsWith(QStringLiteral(" - SALA01 - ligou em 5 s")), qPrintable(lines.at(1)));
    // Up: the re-sends never go.
    rig.clock->advance(200000);
    QCOMPARE(rig.datagrams(0).size(), 0);
}

void TstVerifiedWake::stationThatNeverComesIsWokenAgainThenNotUp_data()
{
    QTest::addColumn<int>("waitSeconds");
    QTest::addColumn<int>("datagrams");
    QTest::newRow("default 180 s: re-sent at 30 s and 90 s") << 0 << 3;
    QTest::newRow("60 s: re-sent at 30 s only") << 60 << 2;
    QTest::newRow("20 s: never re-sent") << 20 << 1;
}

void TstVerifiedWake::stationThatNeverComesIsWokenAgainThenNotUp()
{
    QFETCH(int, waitSeconds);
    QFETCH(int, datagrams);
    Rig rig;
    rig.add(QStringLiteral("SALA02"), QStringLiteral("127.0.0.92"), QStringLiteral("0011223344A2"));
    QVERIFY(rig.start());
    if (waitSeconds > 0) {
        WakeSettings::Values values = rig.service->stationRegister()->wakeSettings();
        values.waitSeconds = waitSeconds;
        rig.service->stationRegister()->setWakeSettings(values);
    }
    const int wait = waitSeconds > 0 ? waitSeconds : WakeSettings::kDefaultWaitSeconds;
    QList<StationOutcome> verified;
    rig.service->run(StationCommand::Ligar, { rig.station(QStringLiteral("SALA02")) }, {}, {},
        [&](const QList<StationOutcome>& o) { verified = o; });
    QList<QByteArray> got = rig.datagrams(1);
    // Up to a moment before the end nothing is decided; then it is.
    rig.clock->advance(qint64(wait) * 1000 - 1);
    got += rig.datagrams(datagrams - 1);
    QVERIFY(verified.isEmpty());
    rig.clock->advance(1);
    QCOMPARE(verified.size(), 1);
    QCOMPARE(verified.first().result, Result::NotUp);
    QCOMPARE(got.size(), datagrams);
    const QByteArray packet
        = packetFor(QStringLiteral("0011223344A2"), rig.service->stationRegister()->wolPassword());
    for (const QByteArray& datagram : std::as_const(got))
        QCOMPARE(datagram, packet);
    // The re-sends write no line of their own; the end does.
    const QStringList lines = rig.lines(kLigarLine);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(1).endsWith(QStringLiteral(" - SALA02 - não ligou")), qPrintable(lines.at(1)));
}

void TstVerifiedWake::stationAlreadyOnIsToldApart()
{
    Rig rig;
    rig.add(QStringLiteral("SALA03"), QStringLiteral("127.0.0.93"), QStringLiteral("0011223344A3"));
    rig.add(QStringLiteral("SALA04"), QStringLiteral("127.0.0.94"), QStringLiteral("0011223344A4"));
    QVERIFY(rig.start());
    LoopbackClient agent(QStringLiteral("127.0.0.93"));
    QVERIFY(agent.connectTo(rig.service->agentServer()->serverPort()));
    QTRY_VERIFY(rig.service->isPresent(rig.station(QStringLiteral("SALA03")).cod));

    QList<StationOutcome> sent;
    QList<StationOutcome> verified;
    rig.service->run(
        StationCommand::Ligar, { rig.station(QStringLiteral("SALA03")) },
        [&](const QList<StationOutcome>& o) { sent = o; }, {},
        [&](const QList<StationOutcome>& o) { verified = o; });
    // One station picked by itself gets its packet as it always did; the verified outcome says it was on.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().result, Result::Sent);
    QCOMPARE(verified.size(), 1);
    QCOMPARE(verified.first().result, Result::AlreadyOn);
    QCOMPARE(rig.datagrams(1),
        QList<QByteArray> {
            packetFor(QStringLiteral("0011223344A3"), rig.service->stationRegister()->wolPassword()) });
    const QStringList lines = rig.lines(kLigarLine);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.last().endsWith(QStringLiteral(" - SALA03 - já estava ligada")), qPrintable(lines.last()));

    // In a selection the one that is on is told apart, the other woken.
    verified.clear();
    rig.service->run(StationCommand::Ligar,
        { rig.station(QStringLiteral("SALA03")), rig.station(QStringLiteral("SALA04")) }, {}, {},
        [&](const QList<StationOutcome>& o) { verified = o; });
    QCOMPARE(rig.datagrams(1),
        QList<QByteArray> {
            packetFor(QStringLiteral("0011223344A4"), rig.service->stationRegister()->wolPassword()) });
    rig.clock->advance(qint64(WakeSettings::kDefaultWaitSeconds) * 1000);
    QCOMPARE(verified.size(), 2);
    QCOMPARE(verified.at(0).result, Result::AlreadyOn);
    QCOMPARE(verified.at(1).result, Result::NotUp);
    QVERIFY(rig.lines(kLigarLine)
                .last()
                .endsWith(QStringLiteral(" - 0 de 1 ligaram; não ligou: SALA04; 1 já "
                                         "estava ligada")));
}

void TstVerifiedWake::selectionEndsInOneLine()
{
    Rig rig;
    rig.add(QStringLiteral("LAB01"), QStringLiteral("127.0.0.101"), QStringLiteral("0011223344B1"));
    rig.add(QStringLiteral("LAB02"), QStringLiteral("127.0.0.102"), QStringLiteral("0011223344B2"));
    rig.add(QStringLiteral("LAB03"), QStringLiteral("127.0.0.103"), QStringLiteral("0011223344B3"));
    QVERIFY(rig.start());
    QList<StationOutcome> verified;
    rig.service->run(StationCommand::Ligar,
        { rig.station(QStringLiteral("LAB01")), rig.station(QStringLiteral("LAB02")),
            rig.station(QStringLiteral("LAB03")) },
        {}, {}, [&](const QList<StationOutcome>& o) { verified = o; });
    QCOMPARE(rig.datagrams(3).size(), 3);
    rig.clock->advance(12000);
    LoopbackClient first(QStringLiteral("127.0.0.101"));
    QVERIFY(first.connectTo(rig.service->agentServer()->serverPort()));
    QTRY_VERIFY(rig.service->isPresent(rig.station(QStringLiteral("LAB01")).cod));
    // The re-send at 30 s goes to the two still off only.
    rig.clock->advance(20000);
    QCOMPARE(rig.datagrams(2).size(), 2);
    LoopbackClient third(QStringLiteral("127.0.0.103"));
    QVERIFY(third.connectTo(rig.service->agentServer()->serverPort()));
    QTRY_VERIFY(rig.service->isPresent(rig.station(QStringLiteral("LAB03")).cod));
    QVERIFY(verified.isEmpty());
    rig.clock->advance(qint64(WakeSettings::kDefaultWaitSeconds) * 1000);
    QCOMPARE(verified.size(), 3);
    QCOMPARE(verified.at(0).result, Result::CameUp);
    QCOMPARE(verified.at(0).seconds, 12);
    QCOMPARE(verified.at(1).result, Result::NotUp);
    QCOMPARE(verified.at(2).result, Result::CameUp);
    QCOMPARE(verified.at(2).seconds, 32);
    // One line for the selection, after the three of the packets.
    const QStringList lines = rig.lines(kLigarLine);
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines.last().endsWith(QStringLiteral(" - 2 de 3 ligaram; não ligou: LAB02")),
        qPrintable(lines.last()));
}

void TstVerifiedWake::summaryCountsRight_data()
{
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<QString>("summary");
    const int up = int(Result::CameUp);
    const int notUp = int(Result::NotUp);
    const int on = int(Result::AlreadyOn);
    const int noMac = int(Result::NoMac);
    QTest::newRow("one of one") << QList<int> { up } << QStringLiteral("1 de 1 ligou");
    QTest::newRow("two of three") << QList<int> { up, notUp, up }
                                  << QStringLiteral("2 de 3 ligaram; não ligou: S1");
    QTest::newRow("none of two") << QList<int> { notUp, notUp }
                                 << QStringLiteral("0 de 2 ligaram; não ligaram: S0, S1");
    QTest::newRow("on already, a MAC missing")
        << QList<int> { on, up, noMac, on } << QStringLiteral("1 de 1 ligou; 2 já estavam ligadas");
    QTest::newRow("nothing waited for") << QList<int> { on, noMac } << QString();
}

void TstVerifiedWake::summaryCountsRight()
{
    QFETCH(QList<int>, results);
    QFETCH(QString, summary);
    QList<StationOutcome> outcomes;
    for (int i = 0; i < results.size(); ++i) {
        StationOutcome outcome;
        outcome.station.nome = QStringLiteral("S%1").arg(i);
        outcome.result = Result(results.at(i));
        outcomes << outcome;
    }
    QCOMPARE(ConsoleService::wakeSummary(outcomes), summary);
}

void TstVerifiedWake::stationsOwnPasswordBeforeTheSites()
{
    Rig rig;
    const int own
        = rig.add(QStringLiteral("PROPRIA"), QStringLiteral("127.0.0.95"), QStringLiteral("0011223344A5"));
    rig.add(QStringLiteral("DOSITE"), QStringLiteral("127.0.0.96"), QStringLiteral("0011223344A6"));
    const QByteArray site = QByteArray::fromHex("A1B2C3D4E5F6");
    StationRegister stationRegister;
    stationRegister.setWolPassword(site);
    // Added to the register on its first use, kept in upper case.
    QVERIFY(stationRegister.setStationWolPassword(own, QStringLiteral("0a0b0c0d0e0f")));
    QVERIFY(rig.start());
    QCOMPARE(rig.station(QStringLiteral("PROPRIA")).senhaWol, QStringLiteral("0A0B0C0D0E0F"));
    QCOMPARE(rig.station(QStringLiteral("DOSITE")).senhaWol, QString());

    rig.service->run(StationCommand::Ligar,
        { rig.station(QStringLiteral("PROPRIA")), rig.station(QStringLiteral("DOSITE")) });
    QCOMPARE(rig.datagrams(2),
        (QList<QByteArray> { packetFor(QStringLiteral("0011223344A5"), QByteArray::fromHex("0A0B0C0D0E0F")),
            packetFor(QStringLiteral("0011223344A6"), site) }));
    // The re-send carries the same passwords.
    rig.clock->advance(30000);
    QCOMPARE(rig.datagrams(2).first(),
        packetFor(QStringLiteral("0011223344A5"), QByteArray::fromHex("0A0B0C0D0E0F")));

    // Anything but 12 hex digits is refused; cleared, the site's password is used again.
    QVERIFY_THROWS_EXCEPTION(CoreError, stationRegister.setStationWolPassword(own, QStringLiteral("0A0B0C")));
    QVERIFY_THROWS_EXCEPTION(
        CoreError, stationRegister.setStationWolPassword(own, QStringLiteral("0A0B0C0D0E0G")));
    QVERIFY(stationRegister.setStationWolPassword(own, QString()));
    rig.service->loadStations();
    rig.service->run(StationCommand::Ligar, { rig.station(QStringLiteral("PROPRIA")) });
    QCOMPARE(rig.datagrams(1).last(), packetFor(QStringLiteral("0011223344A5"), site));
}

QTEST_GUILESS_MAIN(TstVerifiedWake)
#include "tst_verifiedwake.moc"
