// SPDX-License-Identifier: GPL-3.0-or-later
// The station list's multi-selection: "Ligar", "Reiniciar" and "Desligar" on every selected station after
// a confirmation naming the count, one log line each and one summary box; "Capturar Mac Adress" the same,
// each reply then stored into the station it was asked of; the wake's rounds as the settings say.

#include "ConsoleFixture.h"

#include "core/MacAddress.h"
#include "data/Database.h"
#include "data/StationRegister.h"
#include "net/MagicPacket.h"
#include "support/LoopbackClient.h"
#include "support/ManualWakeClock.h"
#include "support/StampedReceiver.h"
#include "ui/MessageBox.h"
#include "ui/TfrmInicial.h"

#include <QNetworkDatagram>
#include <QSqlQuery>
#include <QTest>
#include <QTreeView>
#include <QUdpSocket>

namespace {

// Selects the rows named, the focus on the first of them.
void select(ConsoleFixture& fixture, const QStringList& names)
{
    fixture.focus(names.first());
    for (const QString& name : names)
        fixture.highlight(name);
}

QStringList shownTexts()
{
    QStringList texts;
    for (const MessageBox::Record& record : MessageBox::shown())
        texts << record.text;
    return texts;
}

} // namespace

class TstConsoleSelection : public QObject
{
    Q_OBJECT

private slots:
    void commandOnThreeStationsReachesTheTwoAgents_data();
    void commandOnThreeStationsReachesTheTwoAgents();
    void declinedConfirmationSendsNothing();
    void ligarOnASelection();
    void capturarMacAsksEveryHighlightedStation();
    void wakeRoundsFollowTheSetting();
    void verifiedWakeEndsInTheLogAndForASelectionInABox();
};

void TstConsoleSelection::commandOnThreeStationsReachesTheTwoAgents_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("Reiniciar") << "Reiniciar";
    QTest::newRow("Desligar") << "Desligar";
}

void TstConsoleSelection::commandOnThreeStationsReachesTheTwoAgents()
{
    QFETCH(QString, command);
    ConsoleFixture fixture;
    fixture.addStation(QStringLiteral("SALA01"), QStringLiteral("127.0.0.41"));
    fixture.addStation(QStringLiteral("SALA02"), QStringLiteral("127.0.0.42"));
    fixture.addStation(QStringLiteral("SALA03"), QStringLiteral("127.0.0.43"));
    QVERIFY(fixture.open().isEmpty());
    LoopbackClient* one = fixture.connectAgent(QStringLiteral("127.0.0.41"));
    LoopbackClient* two = fixture.connectAgent(QStringLiteral("127.0.0.42"));
    QVERIFY(one && two);
    QTRY_VERIFY(fixture.icon(QStringLiteral("SALA01")) != fixture.icon(QStringLiteral("SALA03")));
    QTRY_COMPARE(fixture.icon(QStringLiteral("SALA02")), fixture.icon(QStringLiteral("SALA01")));

    select(fixture, { QStringLiteral("SALA01"), QStringLiteral("SALA02"), QStringLiteral("SALA03") });
    MessageBox::clearShown();
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    if (command == QLatin1String("Reiniciar"))
        fixture.console().PmReiniciarClick();
    else
        fixture.console().PmDesligarClick();

    const QByteArray word = command.toUpper().toLatin1();
    QVERIFY(one->waitForContains(word));
    QVERIFY(two->waitForContains(word));
    QCOMPARE(one->received(), word);
    QCOMPARE(two->received(), word);
    const QList<MessageBox::Record> shown = MessageBox::shown();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(0).kind, MessageBox::Kind::Question);
    QCOMPARE(shown.at(0).text, QStringLiteral("%1 3 estações?").arg(command));
    QCOMPARE(shown.at(1).kind, MessageBox::Kind::Plain);
    QCOMPARE(
        shown.at(1).text, QStringLiteral("3 estações: 2 comandos enviados, 1 sem agente conectado: SALA03."));
    const QStringList lines = fixture.logLines(command + QStringLiteral(" Estação - "));
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).endsWith(QLatin1String(" - SALA01")));
    QVERIFY(lines.at(1).endsWith(QLatin1String(" - SALA02")));
}

void TstConsoleSelection::declinedConfirmationSendsNothing()
{
    ConsoleFixture fixture;
    fixture.addStation(QStringLiteral("SALA01"), QStringLiteral("127.0.0.44"));
    fixture.addStation(QStringLiteral("SALA02"), QStringLiteral("127.0.0.45"));
    QVERIFY(fixture.open().isEmpty());
    LoopbackClient* one = fixture.connectAgent(QStringLiteral("127.0.0.44"));
    QVERIFY(one);
    QTRY_VERIFY(fixture.icon(QStringLiteral("SALA01")) != fixture.icon(QStringLiteral("SALA02")));

    select(fixture, { QStringLiteral("SALA01"), QStringLiteral("SALA02") });
    MessageBox::clearShown();
    MessageBox::setNextAnswer(MessageBox::Answer::No);
    fixture.console().PmDesligarClick();
    QTest::qWait(200);
    QCOMPARE(one->received(), QByteArray());
    QCOMPARE(shownTexts(), QStringList { QStringLiteral("Desligar 2 estações?") });
    QVERIFY(fixture.logLines(QStringLiteral("Desligar Estação - ")).isEmpty());
}

void TstConsoleSelection::ligarOnASelection()
{
    ConsoleFixture fixture;
    fixture.addStation(
        QStringLiteral("SALA01"), QStringLiteral("127.0.0.46"), QStringLiteral("0011223344A1"));
    fixture.addStation(QStringLiteral("SALA02"), QStringLiteral("127.0.0.47"));
    fixture.addStation(
        QStringLiteral("SALA03"), QStringLiteral("127.0.0.48"), QStringLiteral("0011223344A3"));
    // Stored by another tool: 14 digits, no address at all.
    QVERIFY(QSqlQuery(Database::connection())
                .exec(QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS, DEL) values "
                                     "('SALA04', 'sala04', '127.0.0.49', '001A2B3C4D5E99', 'N')")));
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
    fixture.options.wolPort = receiver.localPort();
    QVERIFY(fixture.open().isEmpty());

    select(fixture,
        { QStringLiteral("SALA01"), QStringLiteral("SALA02"), QStringLiteral("SALA03"),
            QStringLiteral("SALA04") });
    MessageBox::clearShown();
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    fixture.console().PmLigarClick();

    QList<QByteArray> received;
    QTRY_VERIFY(([&] {
        while (receiver.hasPendingDatagrams())
            received << receiver.receiveDatagram().data();
        return received.size() >= 2;
    }()));
    QTest::qWait(200);
    while (receiver.hasPendingDatagrams())
        received << receiver.receiveDatagram().data();
    const QByteArray password = fixture.console().stationRegister()->wolPassword();
    QCOMPARE(received,
        (QList<QByteArray> { MagicPacket::build(*MacAddress::parse(QStringLiteral("0011223344A1")), password),
            MagicPacket::build(*MacAddress::parse(QStringLiteral("0011223344A3")), password) }));
    QCOMPARE(shownTexts(),
        (QStringList { QStringLiteral("Ligar 4 estações?"),
            QStringLiteral("4 estações: 2 pacotes enviados, 1 sem MAC cadastrado: SALA02, 1 com Mac Adress "
                           "cadastrado inválido: SALA04.") }));
    const QStringList lines = fixture.logLines(QStringLiteral("Ligar Estação - "));
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).endsWith(QLatin1String(" - SALA01")));
    QVERIFY(lines.at(1).endsWith(QLatin1String(" - SALA03")));
}

void TstConsoleSelection::capturarMacAsksEveryHighlightedStation()
{
    ConsoleFixture fixture;
    fixture.addStation(QStringLiteral("SALA01"), QStringLiteral("127.0.0.49"));
    fixture.addStation(QStringLiteral("SALA02"), QStringLiteral("127.0.0.50"));
    QVERIFY(fixture.open().isEmpty());
    LoopbackClient* one = fixture.connectAgent(QStringLiteral("127.0.0.49"));
    LoopbackClient* two = fixture.connectAgent(QStringLiteral("127.0.0.50"));
    QVERIFY(one && two);
    QTRY_COMPARE(fixture.icon(QStringLiteral("SALA02")), fixture.icon(QStringLiteral("SALA01")));

    select(fixture, { QStringLiteral("SALA02"), QStringLiteral("SALA01") });
    MessageBox::clearShown();
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    fixture.console().PmCapturarMacClick();
    QVERIFY(one->waitForContains("CAPMAC"));
    QVERIFY(two->waitForContains("CAPMAC"));
    QCOMPARE(shownTexts(),
        (QStringList { QStringLiteral("Capturar Mac Adress 2 estações?"),
            QStringLiteral("2 estações: 2 comandos enviados.") }));
    QCOMPARE(fixture.logLines(QStringLiteral("Capturar Mac Adress - ")).size(), 2);

    // Each reply goes to the station it was asked of, whichever row has the focus.
    MessageBox::clearShown();
    two->send("MAC00AA00000050");
    one->send("MAC00AA00000049");
    QTRY_COMPARE(MessageBox::shown().size(), 2);
    QCOMPARE(shownTexts(),
        (QStringList { QStringLiteral("Mac cadastrado com sucesso - SALA02"),
            QStringLiteral("Mac cadastrado com sucesso - SALA01") }));
    QVERIFY(fixture.text(QStringLiteral("SALA01"), TfrmInicial::ColMac).startsWith("00AA00000049"));
    QVERIFY(fixture.text(QStringLiteral("SALA02"), TfrmInicial::ColMac).startsWith("00AA00000050"));
}

void TstConsoleSelection::wakeRoundsFollowTheSetting()
{
    ConsoleFixture fixture;
    fixture.addStation(
        QStringLiteral("SALA01"), QStringLiteral("127.0.0.51"), QStringLiteral("0011223344A1"));
    // Each round stamped by the kernel as it arrives: how late this thread comes to read it is
    // the machine's load, not the console's spacing.
    StampedReceiver receiver;
    QVERIFY(receiver.isValid());
    fixture.options.wolPort = receiver.port();
    QVERIFY(fixture.open().isEmpty());
    WakeSettings::Values values;
    values.repeats = 3;
    fixture.console().stationRegister()->setWakeSettings(values);

    fixture.focus(QStringLiteral("SALA01"));
    MessageBox::clearShown();
    fixture.console().PmLigarClick();
    QList<StampedReceiver::Datagram> rounds;
    QTRY_VERIFY((rounds += receiver.take(), rounds.size() >= 3));
    QTest::qWait(300);
    rounds += receiver.take();
    QCOMPARE(rounds.size(), 3);
    // Only the spacing's lower bound is the behaviour; how late a round comes is the machine's.
    const qint64 first = StampedReceiver::msBetween(rounds.at(0), rounds.at(1));
    const qint64 second = StampedReceiver::msBetween(rounds.at(1), rounds.at(2));
    QVERIFY2(
        first >= 90 && second >= 90, qPrintable(QStringLiteral("%1 ms, %2 ms apart").arg(first).arg(second)));
    QCOMPARE(fixture.logLines(QStringLiteral("Ligar Estação - ")).size(), 1);
    QVERIFY(MessageBox::shown().isEmpty());
}

// Once the wait is over: one station has its line in the log and no box (a wake that went shows none); a
// selection has one line in the log and the same in one plain box.
void TstConsoleSelection::verifiedWakeEndsInTheLogAndForASelectionInABox()
{
    ConsoleFixture fixture;
    fixture.addStation(
        QStringLiteral("SALA01"), QStringLiteral("127.0.0.56"), QStringLiteral("0011223344A6"));
    fixture.addStation(
        QStringLiteral("SALA02"), QStringLiteral("127.0.0.57"), QStringLiteral("0011223344A7"));
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress(QHostAddress::LocalHost), 0));
    fixture.options.wolPort = receiver.localPort();
    const auto clock = std::make_shared<ManualWakeClock>();
    fixture.options.wakeClock = clock;
    QVERIFY(fixture.open().isEmpty());
    const qint64 wait = qint64(WakeSettings::kDefaultWaitSeconds) * 1000;

    fixture.focus(QStringLiteral("SALA02"));
    MessageBox::clearShown();
    fixture.console().PmLigarClick();
    QTRY_VERIFY(receiver.hasPendingDatagrams());
    clock->advance(wait);
    QVERIFY(fixture.logLines(QStringLiteral("Ligar Estação - "))
                .last()
                .endsWith(QStringLiteral(" - SALA02 - não ligou")));
    QVERIFY(MessageBox::shown().isEmpty());

    fixture.console().listEstacoes()->clearSelection();
    select(fixture, { QStringLiteral("SALA01"), QStringLiteral("SALA02") });
    MessageBox::clearShown();
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    fixture.console().PmLigarClick();
    // The confirmation and the packets' summary, as ever.
    QCOMPARE(MessageBox::shown().size(), 2);
    clock->advance(7000);
    LoopbackClient agent(QStringLiteral("127.0.0.56"));
    QVERIFY(agent.connectTo(fixture.console().serverSocket()->serverPort()));
    QTRY_COMPARE(fixture.icon(QStringLiteral("SALA01")), TfrmInicial::kIconConnected);
    QCOMPARE(MessageBox::shown().size(), 2);
    clock->advance(wait);
    QCOMPARE(MessageBox::shown().size(), 3);
    QCOMPARE(MessageBox::shown().last().kind, MessageBox::Kind::Plain);
    QCOMPARE(MessageBox::shown().last().text, QStringLiteral("1 de 2 ligou; não ligou: SALA02."));
    QVERIFY(fixture.logLines(QStringLiteral("Ligar Estação - "))
                .last()
                .endsWith(QStringLiteral(" - 1 de 2 ligou; não ligou: SALA02")));

    // SALA01 is on now: no packet for it, and the box after the packets says so.
    while (receiver.hasPendingDatagrams())
        receiver.receiveDatagram();
    MessageBox::clearShown();
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    fixture.console().PmLigarClick();
    QCOMPARE(MessageBox::shown().size(), 2);
    QCOMPARE(MessageBox::shown().last().text,
        QStringLiteral("2 estações: 1 pacote enviado, 1 já ligada, sem pacote: SALA01."));
    QTRY_VERIFY(receiver.hasPendingDatagrams());
    QCOMPARE(receiver.receiveDatagram().data(),
        MagicPacket::build(*MacAddress::parse(QStringLiteral("0011223344A7")),
            fixture.console().stationRegister()->wolPassword()));
}

QTEST_MAIN(TstConsoleSelection)
#include "tst_consoleselection.moc"
