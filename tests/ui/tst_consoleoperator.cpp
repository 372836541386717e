// SPDX-License-Identifier: GPL-3.0-or-later
// The console acting as an operator (taken by their token at start): commands reach only the stations of
// their rooms, a selection with any other reaches none, only an administrator opens the register and the
// settings, and what they do is on record under their name.

#include "core/Operator.h"
#include "service/ConsoleService.h"
#include "support/LoopbackClient.h"
#include "support/console/ConsoleFixture.h"
#include "ui/MessageBox.h"
#include "ui/TfrmInicial.h"

#include <QtTest>

class TstConsoleOperator : public QObject
{
    Q_OBJECT

private slots:
    void init() { MessageBox::setTestMode(true); }
    void commandsReachOnlyTheOperatorsRooms();
    void onlyAnAdministratorChangesTheRegister_data();
    void onlyAnAdministratorChangesTheRegister();
};

void TstConsoleOperator::commandsReachOnlyTheOperatorsRooms()
{
    ConsoleFixture fixture;
    fixture.addStation(
        QStringLiteral("SALA01"), QStringLiteral("127.0.0.41"), QString(), QStringLiteral("LAB1"));
    fixture.addStation(
        QStringLiteral("SALA02"), QStringLiteral("127.0.0.42"), QString(), QStringLiteral("LAB2"));
    QVERIFY(fixture.open().isEmpty());
    LoopbackClient* one = fixture.connectAgent(QStringLiteral("127.0.0.41"));
    LoopbackClient* two = fixture.connectAgent(QStringLiteral("127.0.0.42"));
    QVERIFY(one && two);
    QTRY_VERIFY(fixture.console().service()->isPresent(fixture.console().service()->stations().at(0).cod));
    QTRY_VERIFY(fixture.console().service()->isPresent(fixture.console().service()->stations().at(1).cod));
    fixture.console().setOperator({ QStringLiteral("ana"), { QStringLiteral("lab1") }, false });
    QList<AuditEvent> audited;
    connect(fixture.console().service(), &ConsoleService::audited, this,
        [&audited](const AuditEvent& event) { audited.append(event); });

    // A selection holding a station of another room: nothing goes, and the box names it.
    fixture.focus(QStringLiteral("SALA01"));
    fixture.highlight(QStringLiteral("SALA01"));
    fixture.highlight(QStringLiteral("SALA02"));
    MessageBox::clearShown();
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    fixture.console().PmReiniciarClick();
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().kind, MessageBox::Kind::Error);
    QCOMPARE(MessageBox::shown().first().text,
        QStringLiteral("O operador ana não pode comandar a estação: SALA02. Nada foi enviado."));
    QTest::qWait(200);
    QCOMPARE(one->received(), QByteArray());
    QCOMPARE(two->received(), QByteArray());
    QCOMPARE(fixture.logLines(QStringLiteral("Reiniciar Estação - ")).size(), 0);

    // Their own room's station: sent, and on record under the operator's name.
    fixture.focus(QStringLiteral("SALA01"));
    fixture.highlight(QStringLiteral("SALA01"));
    MessageBox::clearShown();
    fixture.console().PmReiniciarClick();
    QVERIFY(one->waitForContains("REINICIAR"));
    QCOMPARE(two->received(), QByteArray());
    bool recorded = false;
    for (const AuditEvent& event : std::as_const(audited)) {
        if (event.stationName == QLatin1String("SALA01") && event.action == QLatin1String("Reiniciar"))
            recorded = event.origin.user == QLatin1String("ana");
    }
    QVERIFY(recorded);
}

void TstConsoleOperator::onlyAnAdministratorChangesTheRegister_data()
{
    QTest::addColumn<bool>("admin");
    QTest::newRow("operator") << false;
    QTest::newRow("administrator") << true;
}

void TstConsoleOperator::onlyAnAdministratorChangesTheRegister()
{
    QFETCH(bool, admin);
    ConsoleFixture fixture;
    QVERIFY(fixture.open().isEmpty());
    QWidget registry;
    fixture.console().setRegistryWindow(&registry);
    fixture.console().setOperator({ QStringLiteral("bia"), { QStringLiteral("LAB1") }, admin });
    MessageBox::clearShown();
    fixture.console().btEstacoesClick();
    if (admin) {
        QCOMPARE(MessageBox::shown().size(), 0);
        QVERIFY(registry.isVisible());
    } else {
        QCOMPARE(MessageBox::shown().size(), 1);
        QCOMPARE(MessageBox::shown().first().text,
            QStringLiteral("O operador bia não pode alterar o cadastro nem as configurações."));
        QVERIFY(!registry.isVisible());
    }
}

QTEST_MAIN(TstConsoleOperator)
#include "tst_consoleoperator.moc"
