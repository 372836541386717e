// SPDX-License-Identifier: GPL-3.0-or-later
// The power plans window on a real register and a real console: plans stored from its fields, refused with
// their reason, switched off, removed and run at once; holidays added and removed; the console's menu item.

#include "core/EventLog.h"
#include "data/Database.h"
#include "data/PlanStore.h"
#include "data/WakeSettings.h"
#include "service/ConsoleService.h"
#include "service/PlanRunner.h"
#include "support/ManualPlanClock.h"
#include "support/console/ConsoleFixture.h"
#include "ui/MessageBox.h"
#include "ui/TfrmAgendamentos.h"
#include "ui/TfrmInicial.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <memory>

class TstTfrmAgendamentos : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void aPlanIsStoredFromTheFields();
    void aBadPlanIsRefusedWithItsReason();
    void aPlanIsSwitchedOffAndRemoved();
    void runNowGoesThroughTheConsole();
    void holidaysAreAddedAndRemoved();
    void theConsoleMenuOpensIt();

private:
    void click(const char* name);
    void fillLab1();

    std::unique_ptr<ConsoleFixture> m_fixture;
    std::shared_ptr<ManualPlanClock> m_clock;
    std::unique_ptr<PlanRunner> m_runner;
    std::unique_ptr<TfrmAgendamentos> m_window;
};

void TstTfrmAgendamentos::init()
{
    m_fixture = std::make_unique<ConsoleFixture>();
    m_fixture->addStation(
        QStringLiteral("SALA01"), QStringLiteral("127.0.0.71"), QStringLiteral("00AA00000071"));
    // The plans' time and the wake's wait on one clock the test moves.
    m_clock = std::make_shared<ManualPlanClock>(QDateTime(QDate(2031, 1, 6), QTime(6, 0)));
    m_fixture->options.wakeClock = m_clock;
    QCOMPARE(m_fixture->open(), QString());
    m_runner = std::make_unique<PlanRunner>(m_fixture->console().service(), m_clock.get());
    m_window = std::make_unique<TfrmAgendamentos>(m_runner.get(), &m_fixture->console());
    m_window->show();
    MessageBox::clearShown();
}

void TstTfrmAgendamentos::cleanup()
{
    m_window.reset();
    m_runner.reset();
    m_clock.reset();
    m_fixture.reset();
}

void TstTfrmAgendamentos::click(const char* name)
{
    auto* button = m_window->findChild<QPushButton*>(QString::fromLatin1(name));
    QVERIFY2(button, name);
    button->click();
}

void TstTfrmAgendamentos::fillLab1()
{
    m_window->edNome()->setText(QStringLiteral("LAB1 manhã"));
    m_window->cbAcao()->setCurrentText(QStringLiteral("Ligar"));
    m_window->edSalas()->setText(QStringLiteral("LAB1, LAB2"));
    for (int day = 1; day <= 7; ++day)
        m_window->chkDia(day)->setChecked(day == 1 || day == 3);
    m_window->edHora()->setTime(QTime(7, 45));
    m_window->edOnda()->setValue(10);
    m_window->edIntervalo()->setValue(5);
    m_window->chkAtivo()->setChecked(true);
}

void TstTfrmAgendamentos::aPlanIsStoredFromTheFields()
{
    // A new plan starts from the usual waves.
    QCOMPARE(m_window->edOnda()->value(), PowerPlan::kDefaultWave);
    QCOMPARE(m_window->edIntervalo()->value(), PowerPlan::kDefaultSpacingS);
    QVERIFY(!m_window->chkPularUsuario()->isChecked());
    fillLab1();
    click("btGravar");
    QVERIFY2(MessageBox::shown().isEmpty(), qPrintable(ConsoleFixture::shownTexts()));
    const std::optional<PowerPlan> stored = PlanStore().plan(QStringLiteral("LAB1 manhã"));
    QVERIFY(stored);
    QCOMPARE(stored->acao, StationCommand::Ligar);
    QCOMPARE(stored->salas, (QStringList { QStringLiteral("LAB1"), QStringLiteral("LAB2") }));
    QCOMPARE(stored->dias, 0x05);
    QCOMPARE(stored->hora, QTime(7, 45));
    QCOMPARE(stored->onda, 10);
    QCOMPARE(stored->intervaloS, 5);
    QCOMPARE(m_window->tbAgendamentos()->rowCount(), 1);
    QCOMPARE(m_window->tbAgendamentos()->item(0, 3)->text(), QStringLiteral("seg,qua"));
    // Its next time, by the console's clock: Monday 6 January 2031, 07:45.
    QCOMPARE(m_window->tbAgendamentos()->item(0, 6)->text(), QStringLiteral("06/01/2031 07:45"));

    // Changed and stored again: still one plan.
    m_window->cbAcao()->setCurrentText(QStringLiteral("Desligar"));
    m_window->chkPularUsuario()->setChecked(true);
    click("btGravar");
    QCOMPARE(PlanStore().plans().size(), 1);
    QCOMPARE(PlanStore().plan(QStringLiteral("LAB1 manhã"))->acao, StationCommand::Desligar);
    QVERIFY(PlanStore().plan(QStringLiteral("LAB1 manhã"))->pularComUsuario);
}

void TstTfrmAgendamentos::aBadPlanIsRefusedWithItsReason()
{
    const QStringList tables = Database::connection().tables();
    fillLab1();
    for (int day = 1; day <= 7; ++day)
        m_window->chkDia(day)->setChecked(false);
    click("btGravar");
    QCOMPARE(MessageBox::shown().size(), 1);
    QCOMPARE(MessageBox::shown().first().kind, MessageBox::Kind::Warning);
    QCOMPARE(MessageBox::shown().first().text, QStringLiteral("Escolha ao menos um dia da semana."));
    m_window->chkDia(2)->setChecked(true);
    m_window->edNome()->clear();
    click("btGravar");
    QCOMPARE(MessageBox::shown().last().text, QStringLiteral("O agendamento precisa de um nome."));
    QCOMPARE(Database::connection().tables(), tables);
}

void TstTfrmAgendamentos::aPlanIsSwitchedOffAndRemoved()
{
    fillLab1();
    click("btGravar");
    m_window->tbAgendamentos()->selectRow(0);
    click("btAtivar");
    QVERIFY(!PlanStore().plan(QStringLiteral("LAB1 manhã"))->ativo);
    QCOMPARE(m_window->tbAgendamentos()->item(0, 5)->text(), QStringLiteral("Não"));
    QCOMPARE(m_window->tbAgendamentos()->item(0, 6)->text(), QStringLiteral("-"));
    QVERIFY(!m_window->chkAtivo()->isChecked());

    // Asked first; No keeps it.
    MessageBox::setNextAnswer(MessageBox::Answer::No);
    click("btExcluir");
    QVERIFY(PlanStore().plan(QStringLiteral("LAB1 manhã")));
    m_window->tbAgendamentos()->selectRow(0);
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("btExcluir");
    QVERIFY(PlanStore().plans().isEmpty());
    QCOMPARE(m_window->tbAgendamentos()->rowCount(), 0);
}

void TstTfrmAgendamentos::runNowGoesThroughTheConsole()
{
    fillLab1();
    m_window->edSalas()->clear();
    click("btGravar");
    m_window->tbAgendamentos()->selectRow(0);
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    click("btExecutar");
    QVERIFY(MessageBox::shown().last().text.contains(
        QStringLiteral("Ligar agora as 1 estações do agendamento LAB1")));
    QCOMPARE(m_window->lbResultado()->text(), QStringLiteral("Executando LAB1 manhã..."));
    m_clock->advance(qint64(WakeSettings::kDefaultWaitSeconds) * 1000);
    QTRY_COMPARE(m_window->lbResultado()->text(),
        QStringLiteral("Ligar LAB1 manhã 06:00: 0 de 1 ligaram; não ligaram: SALA01"));
    // The console's own Ligar lines: the packet sent, then the wait's verdict.
    const QStringList ligar = m_fixture->logLines(QStringLiteral("Ligar Estação - "));
    QCOMPARE(ligar.size(), 2);
    QVERIFY2(ligar.first().endsWith(QStringLiteral(" - SALA01")), qPrintable(ligar.first()));
    QVERIFY(m_fixture->logLines(QStringLiteral("Agendamento - "))
                .last()
                .endsWith(m_window->lbResultado()->text()));
    // Run at once, not at its time: nothing is taken in the register.
    QVERIFY(PlanStore().claimedBy(QStringLiteral("LAB1 manhã"), m_clock->now()).isEmpty());
}

void TstTfrmAgendamentos::holidaysAreAddedAndRemoved()
{
    m_window->edFeriado()->setDate(QDate(2031, 12, 25));
    m_window->edDescricaoFeriado()->setText(QStringLiteral("Natal"));
    click("btIncluirFeriado");
    QCOMPARE(m_window->lstFeriados()->count(), 1);
    QCOMPARE(m_window->lstFeriados()->item(0)->text(), QStringLiteral("25/12/2031  Natal"));
    QCOMPARE(PlanStore().holidayDates(), QSet<QDate> { QDate(2031, 12, 25) });
    click("btExcluirFeriado");
    QCOMPARE(MessageBox::shown().last().text, QStringLiteral("Selecione um feriado na lista."));
    m_window->lstFeriados()->setCurrentRow(0);
    click("btExcluirFeriado");
    QVERIFY(PlanStore().holidays().isEmpty());
    QCOMPARE(m_window->lstFeriados()->count(), 0);
}

void TstTfrmAgendamentos::theConsoleMenuOpensIt()
{
    m_window->hide();
    // Without a plans window the menu is as it always was.
    QVERIFY(!m_fixture->console().findChild<QAction*>(QStringLiteral("SubMenuAgendamentos")));
    m_fixture->console().setPlansWindow(m_window.get());
    auto* menu = m_fixture->console().findChild<QMenu*>(QStringLiteral("MenuSistema"));
    QStringList items;
    for (QAction* action : menu->actions())
        items << action->text();
    QCOMPARE(items,
        (QStringList {
            QStringLiteral("&Configurações"), QStringLiteral("&Agendamentos"), QStringLiteral("S&obre") }));
    m_fixture->console().findChild<QAction*>(QStringLiteral("SubMenuAgendamentos"))->trigger();
    QVERIFY(m_window->isVisible());
    m_fixture->console().setPlansWindow(nullptr);
    QVERIFY(!m_fixture->console().findChild<QAction*>(QStringLiteral("SubMenuAgendamentos")));
}

QTEST_MAIN(TstTfrmAgendamentos)
#include "tst_tfrmagendamentos.moc"
