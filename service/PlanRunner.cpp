// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/PlanRunner.h"

#include "core/CoreError.h"
#include "core/EventLog.h"
#include "core/PlanSchedule.h"
#include "data/PlanStore.h"
#include "service/ConsoleService.h"
#include "service/ConsoleSharing.h"
#include "service/PlanClock.h"

#include <QSysInfo>

namespace {

using Result = StationOutcome::Result;

// A line names this many stations of a kind, then says how many more there are.
constexpr int kNamesShown = 20;

QString verbFor(StationCommand::Id id)
{
    switch (id) {
    case StationCommand::Ligar:
        return QStringLiteral("ligaram");
    case StationCommand::Desligar:
        return QStringLiteral("desligaram");
    default:
        return QStringLiteral("reiniciaram");
    }
}

QString names(const QStringList& all)
{
    if (all.size() <= kNamesShown)
        return all.join(QStringLiteral(", "));
    return all.mid(0, kNamesShown).join(QStringLiteral(", "))
        + QStringLiteral(" e mais %1").arg(all.size() - kNamesShown);
}

// Why a station is among those that did not: said only where the name alone would mislead.
QString withReason(const StationOutcome& outcome)
{
    QString why;
    switch (outcome.result) {
    case Result::NoMac:
        why = QStringLiteral("sem MAC");
        break;
    case Result::BadMac:
        why = QStringLiteral("MAC inválido");
        break;
    case Result::NoAgent:
        why = QStringLiteral("sem agente");
        break;
    case Result::Refused:
        why = QStringLiteral("recusado");
        break;
    case Result::TimedOut:
        why = QStringLiteral("sem resposta do console");
        break;
    case Result::Failed:
        why = outcome.detail.isEmpty() ? QStringLiteral("falhou") : outcome.detail;
        break;
    default:
        break;
    }
    return why.isEmpty() ? outcome.station.nome
                         : outcome.station.nome + QStringLiteral(" (") + why + QLatin1Char(')');
}

QString logLine(const QString& text)
{
    return QStringLiteral("Agendamento - ") + EventLog::stamp() + QStringLiteral(" - ") + text;
}

} // namespace

struct PlanRunner::Run
{
    PowerPlan plan;
    QDateTime when;
    CommandOrigin origin;
    QList<Station> stations;
    QList<Station> skipped;
    // One outcome a station, in the order of stations, filled in as each wave's come back.
    QList<StationOutcome> outcomes;
    int nextWave = 0;
    int wavesPending = 0;
};

PlanRunner::PlanRunner(ConsoleService* service, PlanClock* clock, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_clock(clock ? clock : &PlanClock::system())
{
}

PlanRunner::~PlanRunner() = default;

void PlanRunner::setDatabase(const QSqlDatabase& db)
{
    m_db = db;
}

QString PlanRunner::consoleName() const
{
    if (!m_consoleName.isEmpty())
        return m_consoleName;
    if (m_service->sharing())
        return m_service->sharing()->consoleId();
    return QSysInfo::machineHostName();
}

void PlanRunner::start()
{
    m_running = true;
    check();
}

void PlanRunner::stop()
{
    m_running = false;
    ++m_generation;
}

void PlanRunner::check()
{
    if (!m_running)
        return;
    const QDateTime now = m_clock->now();
    qint64 wait = m_checkMs;
    try {
        const PlanStore store = m_db ? PlanStore(*m_db) : PlanStore();
        const QList<PowerPlan> plans = store.plans();
        const QSet<QDate> holidays = plans.isEmpty() ? QSet<QDate>() : store.holidayDates();
        for (const PowerPlan& plan : plans) {
            if (const std::optional<QDateTime> due = PlanSchedule::due(plan, holidays, now)) {
                const QString key = plan.nome + QLatin1Char('\n') + PlanSchedule::runKey(*due);
                if (!m_settled.contains(key)) {
                    const bool taken = store.claim(plan.nome, *due, consoleName());
                    m_settled.insert(key);
                    if (taken)
                        execute(plan, *due, QString());
                }
            }
            if (const std::optional<QDateTime> next = PlanSchedule::next(plan, holidays, now))
                wait = qMin(wait, now.msecsTo(*next));
        }
        m_lastError.clear();
    } catch (const CoreError& error) {
        reportRegisterError(error.text());
    }
    const quint64 generation = ++m_generation;
    m_clock->after(qMax<qint64>(wait, 1), this, [this, generation] {
        if (generation == m_generation)
            check();
    });
}

void PlanRunner::reportRegisterError(const QString& text)
{
    // The register away is said once, not at every look while it stays away.
    if (text == m_lastError)
        return;
    m_lastError = text;
    m_service->eventLog()->append(logLine(QStringLiteral("erro ao ler os agendamentos: ") + text));
}

void PlanRunner::runNow(const PowerPlan& plan, const QString& user)
{
    execute(plan, m_clock->now(), user);
}

QList<Station> PlanRunner::stationsOf(const PowerPlan& plan) const
{
    if (plan.salas.isEmpty())
        return QList<Station>(m_service->stations().cbegin(), m_service->stations().cend());
    QSet<int> chosen;
    for (const QString& sala : plan.salas) {
        for (const Station& station : m_service->stationsInRoom(sala))
            chosen.insert(station.cod);
    }
    QList<Station> stations;
    for (const Station& station : m_service->stations()) {
        if (chosen.contains(station.cod))
            stations.append(station);
    }
    return stations;
}

void PlanRunner::execute(const PowerPlan& plan, const QDateTime& when, const QString& user)
{
    auto run = std::make_shared<Run>();
    run->plan = plan;
    run->when = when;
    run->origin.kind = CommandOrigin::Kind::Plan;
    // Empty: the user the console runs as, which the audit log fills in.
    run->origin.user = user;
    run->origin.name = plan.nome;
    for (const Station& station : stationsOf(plan)) {
        // Nobody's work is cut short by a plan that was told to spare it.
        if (plan.acao == StationCommand::Desligar && plan.pularComUsuario
            && !m_service->stationState(station.cod).user.isEmpty()) {
            run->skipped.append(station);
            continue;
        }
        run->stations.append(station);
        StationOutcome outcome;
        outcome.station = station;
        run->outcomes.append(outcome);
    }
    emit runStarted(plan.nome, when);
    const int waves = plan.acao == StationCommand::Ligar
        ? int((run->stations.size() + plan.onda - 1) / qMax(1, plan.onda))
        : (run->stations.isEmpty() ? 0 : 1);
    m_service->eventLog()->append(logLine(
        QStringLiteral("%1 %2 %3: %4 estações")
            .arg(PlanSchedule::actionText(plan.acao), plan.nome, when.toString(QStringLiteral("HH:mm")))
            .arg(run->stations.size())
        + (waves > 1 ? QStringLiteral(" em %1 ondas de %2, %3 s entre elas")
                           .arg(waves)
                           .arg(plan.onda)
                           .arg(plan.intervaloS)
                     : QString())));
    run->wavesPending = waves;
    if (waves == 0) {
        finishRun(run);
        return;
    }
    sendWave(run);
}

void PlanRunner::sendWave(const std::shared_ptr<Run>& run)
{
    const bool ligar = run->plan.acao == StationCommand::Ligar;
    const int size = ligar ? run->plan.onda : int(run->stations.size());
    const int first = run->nextWave * size;
    ++run->nextWave;
    const QList<Station> wave = run->stations.mid(first, size);
    // The next wave is set before this one goes, so a wave that takes its time does not push the rest.
    if (first + size < run->stations.size()) {
        m_clock->after(qint64(run->plan.intervaloS) * 1000, this, [this, run] { sendWave(run); });
    }
    try {
        if (ligar)
            m_service->run(StationCommand::Ligar, wave, {}, run->origin,
                [this, run, first](
                    const QList<StationOutcome>& verified) { takeWave(run, first, verified); });
        else
            m_service->run(
                run->plan.acao, wave,
                [this, run, first](const QList<StationOutcome>& outcomes) { takeWave(run, first, outcomes); },
                run->origin);
    } catch (const CoreError& error) {
        QList<StationOutcome> failed;
        for (const Station& station : wave) {
            StationOutcome outcome;
            outcome.station = station;
            outcome.result = Result::Failed;
            outcome.detail = error.text();
            failed.append(outcome);
        }
        takeWave(run, first, failed);
    }
}

void PlanRunner::takeWave(const std::shared_ptr<Run>& run, int first, const QList<StationOutcome>& outcomes)
{
    for (int i = 0; i < outcomes.size() && first + i < run->outcomes.size(); ++i)
        run->outcomes[first + i] = outcomes.at(i);
    if (--run->wavesPending == 0)
        finishRun(run);
}

void PlanRunner::finishRun(const std::shared_ptr<Run>& run)
{
    const QString line = outcomeLine(run->plan, run->when, run->outcomes, run->skipped);
    m_service->eventLog()->append(logLine(line));
    AuditEvent event;
    event.origin = run->origin;
    event.action = PlanSchedule::actionText(run->plan.acao);
    event.outcome = line;
    event.detail = QStringLiteral("agendamento %1 de %2")
                       .arg(run->plan.nome, run->when.toString(QStringLiteral("dd/MM/yyyy HH:mm")));
    m_service->recordAudit(event);
    emit runFinished(run->plan.nome, line, run->outcomes);
}

QString PlanRunner::outcomeLine(const PowerPlan& plan, const QDateTime& when,
    const QList<StationOutcome>& outcomes, const QList<Station>& skipped)
{
    const bool ligar = plan.acao == StationCommand::Ligar;
    int done = 0;
    QStringList notDone;
    int unconfirmed = 0;
    for (const StationOutcome& outcome : outcomes) {
        if (ligar) {
            if (outcome.result == Result::CameUp || outcome.result == Result::AlreadyOn) {
                ++done;
                continue;
            }
            // The packet went but nobody watched the station come up.
            if (outcome.result == Result::Sent || outcome.result == Result::Relayed
                || outcome.result == Result::DirectedOnly || outcome.result == Result::Routed) {
                ++unconfirmed;
                continue;
            }
        } else if (outcome.reached()) {
            ++done;
            continue;
        }
        notDone.append(withReason(outcome));
    }
    QString line
        = QStringLiteral("%1 %2 %3: ")
              .arg(PlanSchedule::actionText(plan.acao), plan.nome, when.toString(QStringLiteral("HH:mm")));
    if (outcomes.isEmpty() && skipped.isEmpty())
        return line + QStringLiteral("nenhuma estação");
    const QString verb = verbFor(plan.acao);
    line += QStringLiteral("%1 de %2 %3").arg(done).arg(outcomes.size()).arg(verb);
    if (!notDone.isEmpty())
        line += QStringLiteral("; não %1: ").arg(verb) + names(notDone);
    if (unconfirmed > 0)
        line += QStringLiteral("; %1 sem confirmação (pacote enviado)").arg(unconfirmed);
    if (!skipped.isEmpty()) {
        QStringList skippedNames;
        for (const Station& station : skipped)
            skippedNames.append(station.nome);
        line += QStringLiteral("; puladas por ter usuário conectado: ") + names(skippedNames);
    }
    return line;
}
