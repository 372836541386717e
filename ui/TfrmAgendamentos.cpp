// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TfrmAgendamentos.h"

#include "core/CoreError.h"
#include "core/PlanSchedule.h"
#include "data/PlanStore.h"
#include "service/ConsoleService.h"
#include "service/PlanClock.h"
#include "service/PlanRunner.h"
#include "ui/KelvarinApplication.h"
#include "ui/MessageBox.h"
#include "ui/Skin.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

const QString kCaption = QStringLiteral("Agendamentos");
const char* const kDayLabels[7] = { "Seg", "Ter", "Qua", "Qui", "Sex", "Sáb", "Dom" };

enum Column { Nome, Acao, Salas, Dias, Hora, Ativo, Proxima, ColumnCount };

QString roomsText(const PowerPlan& plan)
{
    return plan.salas.isEmpty() ? QStringLiteral("todas") : plan.salas.join(QStringLiteral(", "));
}

} // namespace

TfrmAgendamentos::TfrmAgendamentos(PlanRunner* runner, QWidget* placeOver, QWidget* parent)
    : QWidget(parent)
    , m_runner(runner)
    , m_placeOver(placeOver)
{
    buildWindow();
    connect(m_runner, &PlanRunner::runFinished, this,
        [this](const QString&, const QString& line) { m_lbResultado->setText(line); });
}

TfrmAgendamentos::~TfrmAgendamentos() = default;

void TfrmAgendamentos::buildWindow()
{
    setObjectName(QStringLiteral("frmAgendamentos"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(kCaption);
    setFont(Skin::font(8));
    auto* layout = new QVBoxLayout(this);

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("tbAgendamentos"));
    m_table->setHorizontalHeaderLabels(
        { QStringLiteral("Nome"), QStringLiteral("Ação"), QStringLiteral("Salas"), QStringLiteral("Dias"),
            QStringLiteral("Hora"), QStringLiteral("Ativo"), QStringLiteral("Próxima") });
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setMinimumSize(640, 150);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, [this] {
        const PowerPlan plan = chosenPlan();
        if (!plan.nome.isEmpty())
            showPlan(plan);
    });
    layout->addWidget(m_table);

    auto* fields = new QGroupBox(QStringLiteral("Agendamento"), this);
    auto* form = new QFormLayout(fields);
    m_edNome = new QLineEdit(fields);
    m_edNome->setObjectName(QStringLiteral("edNome"));
    m_edNome->setMaxLength(PowerPlan::kMaxNameLength);
    form->addRow(QStringLiteral("Nome:"), m_edNome);
    m_cbAcao = new QComboBox(fields);
    m_cbAcao->setObjectName(QStringLiteral("cbAcao"));
    for (StationCommand::Id id :
        { StationCommand::Ligar, StationCommand::Desligar, StationCommand::Reiniciar })
        m_cbAcao->addItem(PlanSchedule::actionText(id), int(id));
    form->addRow(QStringLiteral("Ação:"), m_cbAcao);
    m_edSalas = new QLineEdit(fields);
    m_edSalas->setObjectName(QStringLiteral("edSalas"));
    m_edSalas->setPlaceholderText(
        QStringLiteral("em branco: todas as estações; várias separadas por vírgula"));
    form->addRow(QStringLiteral("Salas:"), m_edSalas);
    auto* days = new QHBoxLayout;
    for (int day = 0; day < 7; ++day) {
        m_chkDias[day] = new QCheckBox(QString::fromUtf8(kDayLabels[day]), fields);
        m_chkDias[day]->setObjectName(QStringLiteral("chkDia%1").arg(day + 1));
        days->addWidget(m_chkDias[day]);
    }
    form->addRow(QStringLiteral("Dias:"), days);
    m_edHora = new QTimeEdit(fields);
    m_edHora->setObjectName(QStringLiteral("edHora"));
    m_edHora->setDisplayFormat(QStringLiteral("HH:mm"));
    form->addRow(QStringLiteral("Hora (deste servidor):"), m_edHora);
    m_edOnda = new QSpinBox(fields);
    m_edOnda->setObjectName(QStringLiteral("edOnda"));
    m_edOnda->setRange(1, PowerPlan::kMaxWave);
    m_edIntervalo = new QSpinBox(fields);
    m_edIntervalo->setObjectName(QStringLiteral("edIntervalo"));
    m_edIntervalo->setRange(0, PowerPlan::kMaxSpacingS);
    m_edIntervalo->setSuffix(QStringLiteral(" s"));
    auto* waves = new QHBoxLayout;
    waves->addWidget(m_edOnda);
    waves->addWidget(new QLabel(QStringLiteral("estações a cada"), fields));
    waves->addWidget(m_edIntervalo);
    waves->addStretch();
    form->addRow(QStringLiteral("Ligar em ondas de:"), waves);
    m_chkPularUsuario
        = new QCheckBox(QStringLiteral("Desligar: pular estações com usuário conectado"), fields);
    m_chkPularUsuario->setObjectName(QStringLiteral("chkPularUsuario"));
    m_chkPularUsuario->setToolTip(
        QStringLiteral("Só vale para os agentes que informam o usuário conectado; os demais são desligados"));
    form->addRow(QString(), m_chkPularUsuario);
    m_chkAtivo = new QCheckBox(QStringLiteral("Ativo"), fields);
    m_chkAtivo->setObjectName(QStringLiteral("chkAtivo"));
    form->addRow(QString(), m_chkAtivo);
    layout->addWidget(fields);

    auto* buttons = new QHBoxLayout;
    const auto makeButton = [&](const char* name, const QString& text, void (TfrmAgendamentos::*handler)()) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QPushButton::clicked, this,
            [this, handler] { KelvarinApplication::guarded([this, handler] { (this->*handler)(); }); });
        buttons->addWidget(button);
        return button;
    };
    makeButton("btNovo", QStringLiteral("&Novo"), &TfrmAgendamentos::btNovoClick);
    makeButton("btGravar", QStringLiteral("&Gravar"), &TfrmAgendamentos::btGravarClick);
    m_btAtivar = makeButton("btAtivar", QStringLiteral("Desa&tivar"), &TfrmAgendamentos::btAtivarClick);
    makeButton("btExcluir", QStringLiteral("&Excluir"), &TfrmAgendamentos::btExcluirClick);
    makeButton("btExecutar", QStringLiteral("E&xecutar agora"), &TfrmAgendamentos::btExecutarClick);
    layout->addLayout(buttons);

    m_lbResultado = new QLabel(this);
    m_lbResultado->setObjectName(QStringLiteral("lbResultado"));
    m_lbResultado->setWordWrap(true);
    layout->addWidget(m_lbResultado);

    auto* holidays = new QGroupBox(QStringLiteral("Feriados (nenhum agendamento roda nestes dias)"), this);
    auto* holidayLayout = new QHBoxLayout(holidays);
    m_lstFeriados = new QListWidget(holidays);
    m_lstFeriados->setObjectName(QStringLiteral("lstFeriados"));
    m_lstFeriados->setMaximumHeight(90);
    holidayLayout->addWidget(m_lstFeriados);
    auto* holidayFields = new QVBoxLayout;
    m_edFeriado = new QDateEdit(QDate::currentDate(), holidays);
    m_edFeriado->setObjectName(QStringLiteral("edFeriado"));
    m_edFeriado->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    m_edFeriado->setCalendarPopup(true);
    m_edDescricao = new QLineEdit(holidays);
    m_edDescricao->setObjectName(QStringLiteral("edDescricaoFeriado"));
    m_edDescricao->setMaxLength(60);
    m_edDescricao->setPlaceholderText(QStringLiteral("descrição"));
    auto* incluir = new QPushButton(QStringLiteral("Incluir &feriado"), holidays);
    incluir->setObjectName(QStringLiteral("btIncluirFeriado"));
    auto* excluir = new QPushButton(QStringLiteral("Excluir fe&riado"), holidays);
    excluir->setObjectName(QStringLiteral("btExcluirFeriado"));
    connect(incluir, &QPushButton::clicked, this,
        [this] { KelvarinApplication::guarded([this] { btIncluirFeriadoClick(); }); });
    connect(excluir, &QPushButton::clicked, this,
        [this] { KelvarinApplication::guarded([this] { btExcluirFeriadoClick(); }); });
    holidayFields->addWidget(m_edFeriado);
    holidayFields->addWidget(m_edDescricao);
    holidayFields->addWidget(incluir);
    holidayFields->addWidget(excluir);
    holidayLayout->addLayout(holidayFields);
    layout->addWidget(holidays);

    btNovoClick();
}

void TfrmAgendamentos::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    KelvarinApplication::guarded([this] { reload(); });
    const QStringList rooms = m_runner->service()->rooms();
    m_edSalas->setToolTip(rooms.isEmpty() ? QStringLiteral("Nenhuma estação tem sala cadastrada")
                                          : QStringLiteral("Salas: ") + rooms.join(QStringLiteral(", ")));
    if (m_placeOver)
        move(m_placeOver->geometry().center() - rect().center());
}

void TfrmAgendamentos::reload()
{
    const QString chosen = chosenPlan().nome;
    const PlanStore store;
    m_plans = store.plans();
    const QSet<QDate> holidays = store.holidayDates();
    const QDateTime now = m_runner->clock()->now();
    QSignalBlocker blocker(m_table);
    m_table->setRowCount(int(m_plans.size()));
    int chosenRow = -1;
    for (int row = 0; row < m_plans.size(); ++row) {
        const PowerPlan& plan = m_plans.at(row);
        const std::optional<QDateTime> next = PlanSchedule::next(plan, holidays, now);
        const QStringList texts { plan.nome, PlanSchedule::actionText(plan.acao), roomsText(plan),
            PlanSchedule::daysText(plan.dias), plan.hora.toString(QStringLiteral("HH:mm")),
            plan.ativo ? QStringLiteral("Sim") : QStringLiteral("Não"),
            next ? next->toString(QStringLiteral("dd/MM/yyyy HH:mm")) : QStringLiteral("-") };
        for (int column = 0; column < ColumnCount; ++column)
            m_table->setItem(row, column, new QTableWidgetItem(texts.at(column)));
        if (plan.nome == chosen)
            chosenRow = row;
    }
    if (chosenRow >= 0)
        m_table->selectRow(chosenRow);
    m_lstFeriados->clear();
    for (const PlanStore::Holiday& holiday : store.holidays()) {
        auto* item = new QListWidgetItem(
            holiday.data.toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral("  ") + holiday.descricao);
        item->setData(Qt::UserRole, holiday.data);
        m_lstFeriados->addItem(item);
    }
}

PowerPlan TfrmAgendamentos::chosenPlan() const
{
    const int row = m_table->currentRow();
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty() || row < 0 || row >= m_plans.size())
        return {};
    return m_plans.at(selected.first()->row());
}

void TfrmAgendamentos::showPlan(const PowerPlan& plan)
{
    m_edNome->setText(plan.nome);
    m_cbAcao->setCurrentIndex(m_cbAcao->findData(int(plan.acao)));
    m_edSalas->setText(plan.salas.join(QStringLiteral(", ")));
    for (int day = 1; day <= 7; ++day)
        m_chkDias[day - 1]->setChecked(plan.runsOn(day));
    m_edHora->setTime(plan.hora.isValid() ? plan.hora : QTime(7, 30));
    m_edOnda->setValue(plan.onda);
    m_edIntervalo->setValue(plan.intervaloS);
    m_chkPularUsuario->setChecked(plan.pularComUsuario);
    m_chkAtivo->setChecked(plan.ativo);
    m_btAtivar->setText(plan.ativo ? QStringLiteral("Desa&tivar") : QStringLiteral("A&tivar"));
}

PowerPlan TfrmAgendamentos::planInFields() const
{
    PowerPlan plan;
    plan.nome = m_edNome->text().trimmed();
    plan.acao = StationCommand::Id(m_cbAcao->currentData().toInt());
    for (const QString& sala : m_edSalas->text().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!sala.trimmed().isEmpty())
            plan.salas.append(sala.trimmed());
    }
    for (int day = 1; day <= 7; ++day) {
        if (m_chkDias[day - 1]->isChecked())
            plan.dias |= 1 << (day - 1);
    }
    plan.hora = m_edHora->time();
    plan.hora = QTime(plan.hora.hour(), plan.hora.minute());
    plan.onda = m_edOnda->value();
    plan.intervaloS = m_edIntervalo->value();
    plan.pularComUsuario = m_chkPularUsuario->isChecked();
    plan.ativo = m_chkAtivo->isChecked();
    return plan;
}

void TfrmAgendamentos::btNovoClick()
{
    m_table->clearSelection();
    PowerPlan plan;
    plan.dias = 0x1f;
    plan.hora = QTime(7, 30);
    showPlan(plan);
    m_edNome->setFocus();
}

void TfrmAgendamentos::btGravarClick()
{
    const PowerPlan plan = planInFields();
    const QString problem = PlanStore::problem(plan);
    if (!problem.isEmpty()) {
        MessageBox::warning(this, kCaption, problem);
        return;
    }
    const PowerPlan chosen = chosenPlan();
    // Another plan's name typed over the chosen one would replace that other plan without a word.
    if (plan.nome != chosen.nome && PlanStore().plan(plan.nome)
        && !MessageBox::question(
            this, kCaption, QStringLiteral("Já existe o agendamento %1. Substituí-lo?").arg(plan.nome)))
        return;
    PlanStore().save(plan);
    // A plan renamed here is stored under its new name only.
    if (!chosen.nome.isEmpty() && chosen.nome != plan.nome)
        PlanStore().remove(chosen.nome);
    m_runner->check();
    reload();
    for (int row = 0; row < m_plans.size(); ++row) {
        if (m_plans.at(row).nome == plan.nome)
            m_table->selectRow(row);
    }
}

void TfrmAgendamentos::btExcluirClick()
{
    const PowerPlan chosen = chosenPlan();
    if (chosen.nome.isEmpty()) {
        MessageBox::warning(this, kCaption, QStringLiteral("Selecione um agendamento na lista."));
        return;
    }
    if (!MessageBox::question(this, kCaption, QStringLiteral("Excluir o agendamento %1?").arg(chosen.nome)))
        return;
    PlanStore().remove(chosen.nome);
    reload();
    btNovoClick();
}

void TfrmAgendamentos::btAtivarClick()
{
    const PowerPlan chosen = chosenPlan();
    if (chosen.nome.isEmpty()) {
        MessageBox::warning(this, kCaption, QStringLiteral("Selecione um agendamento na lista."));
        return;
    }
    PlanStore().setActive(chosen.nome, !chosen.ativo);
    m_runner->check();
    reload();
    showPlan(chosenPlan());
}

void TfrmAgendamentos::btExecutarClick()
{
    const PowerPlan chosen = chosenPlan();
    if (chosen.nome.isEmpty()) {
        MessageBox::warning(this, kCaption, QStringLiteral("Selecione um agendamento na lista."));
        return;
    }
    const int count = int(m_runner->stationsOf(chosen).size());
    if (!MessageBox::question(this, kCaption,
            QStringLiteral("%1 agora as %2 estações do agendamento %3?")
                .arg(PlanSchedule::actionText(chosen.acao))
                .arg(count)
                .arg(chosen.nome)))
        return;
    m_lbResultado->setText(QStringLiteral("Executando %1...").arg(chosen.nome));
    m_runner->runNow(chosen, QString());
}

void TfrmAgendamentos::btIncluirFeriadoClick()
{
    PlanStore().addHoliday(m_edFeriado->date(), m_edDescricao->text());
    m_edDescricao->clear();
    m_runner->check();
    reload();
}

void TfrmAgendamentos::btExcluirFeriadoClick()
{
    const QListWidgetItem* item = m_lstFeriados->currentItem();
    if (!item) {
        MessageBox::warning(this, kCaption, QStringLiteral("Selecione um feriado na lista."));
        return;
    }
    PlanStore().removeHoliday(item->data(Qt::UserRole).toDate());
    m_runner->check();
    reload();
}
