// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/PlanCommand.h"

#include "core/PlanSchedule.h"
#include "core/SearchText.h"
#include "data/PlanStore.h"
#include "data/StationStore.h"
#include "tools/WakeCommand.h"

#include <QSysInfo>
#include <QThread>

namespace {

PlanCommand::Outcome bad(const QString& text)
{
    return { PlanCommand::BadUsage, {}, text };
}

PlanCommand::Outcome failed(const QString& text)
{
    return { PlanCommand::Failed, {}, text };
}

std::optional<int> number(const std::optional<QString>& text, int low, int high)
{
    bool ok = false;
    const int value = text->trimmed().toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

QString describe(const PowerPlan& plan, const QSet<QDate>& holidays)
{
    const std::optional<QDateTime> next = PlanSchedule::next(plan, holidays, QDateTime::currentDateTime());
    QString text = plan.nome + QStringLiteral(": ") + PlanSchedule::actionText(plan.acao)
        + QStringLiteral(", ")
        + (plan.salas.isEmpty() ? QStringLiteral("todas as estações")
                                : QStringLiteral("salas ") + plan.salas.join(QStringLiteral(", ")))
        + QStringLiteral(", %1 %2").arg(
            PlanSchedule::daysText(plan.dias), plan.hora.toString(QStringLiteral("HH:mm")));
    if (plan.acao == StationCommand::Ligar)
        text += QStringLiteral(", ondas de %1 a cada %2 s").arg(plan.onda).arg(plan.intervaloS);
    if (plan.acao == StationCommand::Desligar && plan.pularComUsuario)
        text += QStringLiteral(", pula estações com usuário");
    text += plan.ativo ? QStringLiteral(", ativo") : QStringLiteral(", desativado");
    if (next)
        text += QStringLiteral("; próxima: ") + next->toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    return text;
}

PlanCommand::Outcome list()
{
    const PlanStore store;
    const QList<PowerPlan> plans = store.plans();
    const QSet<QDate> holidays = store.holidayDates();
    PlanCommand::Outcome outcome;
    if (plans.isEmpty())
        outcome.lines << QStringLiteral("Nenhum agendamento");
    for (const PowerPlan& plan : plans)
        outcome.lines << describe(plan, holidays);
    for (const PlanStore::Holiday& holiday : store.holidays())
        outcome.lines << QStringLiteral("Feriado: ") + holiday.data.toString(QStringLiteral("dd/MM/yyyy"))
                + (holiday.descricao.isEmpty() ? QString() : QStringLiteral(" ") + holiday.descricao);
    return outcome;
}

// The plan agenda add describes; a BadUsage outcome when it describes none.
PlanCommand::Outcome planOf(const QString& nome, const PlanCommand::Options& options, PowerPlan& plan)
{
    if (!options.acao || !options.dias || !options.hora)
        return bad(QStringLiteral("agenda add precisa de --acao, --dias e --hora"));
    plan.nome = nome.trimmed();
    const std::optional<StationCommand::Id> acao = PlanSchedule::parseAction(*options.acao);
    if (!acao)
        return bad(
            QStringLiteral("--acao aceita Ligar, Desligar ou Reiniciar, não \"%1\"").arg(*options.acao));
    plan.acao = *acao;
    const std::optional<int> dias = PlanSchedule::parseDays(*options.dias);
    if (!dias)
        return bad(QStringLiteral("--dias aceita seg,ter,qua,qui,sex,sáb,dom, intervalos (seg-sex), "
                                  "números de 1 (segunda) a 7, todos ou úteis, não \"%1\"")
                       .arg(*options.dias));
    plan.dias = *dias;
    const std::optional<QTime> hora = PlanSchedule::parseTime(*options.hora);
    if (!hora)
        return bad(QStringLiteral("--hora espera HH:MM (00:00 a 23:59), não \"%1\"").arg(*options.hora));
    plan.hora = *hora;
    if (options.salas) {
        for (const QString& sala : options.salas->split(QLatin1Char(','))) {
            if (sala.trimmed().isEmpty())
                return bad(QStringLiteral("--salas tem uma sala em branco: \"%1\"").arg(*options.salas));
            plan.salas << sala.trimmed();
        }
    }
    if (options.onda) {
        const std::optional<int> onda = number(options.onda, 1, PowerPlan::kMaxWave);
        if (!onda)
            return bad(QStringLiteral("--onda espera de 1 a %1 estações, não \"%2\"")
                           .arg(PowerPlan::kMaxWave)
                           .arg(*options.onda));
        plan.onda = *onda;
    }
    if (options.intervalo) {
        const std::optional<int> intervalo = number(options.intervalo, 0, PowerPlan::kMaxSpacingS);
        if (!intervalo)
            return bad(QStringLiteral("--intervalo espera de 0 a %1 segundos, não \"%2\"")
                           .arg(PowerPlan::kMaxSpacingS)
                           .arg(*options.intervalo));
        plan.intervaloS = *intervalo;
    }
    if (options.pularUsuario && plan.acao != StationCommand::Desligar)
        return bad(QStringLiteral("--pular-usuario só vale para Desligar"));
    plan.pularComUsuario = options.pularUsuario;
    plan.ativo = !options.inativo;
    const QString problem = PlanStore::problem(plan);
    if (!problem.isEmpty())
        return bad(problem);
    return {};
}

PlanCommand::Outcome add(const QString& nome, const PlanCommand::Options& options)
{
    PowerPlan plan;
    const PlanCommand::Outcome checked = planOf(nome, options, plan);
    if (checked.code != PlanCommand::Ok)
        return checked;
    PlanStore store;
    const bool replaced = store.save(plan);
    return { PlanCommand::Ok,
        { (replaced ? QStringLiteral("Agendamento alterado: ") : QStringLiteral("Agendamento incluído: "))
            + describe(*store.plan(plan.nome), store.holidayDates()) },
        {} };
}

// Wakes the plan's stations from this machine, wave by wave, the plan's spacing apart.
PlanCommand::Outcome wake(const PowerPlan& plan, const QDateTime& when)
{
    QList<Station> stations;
    for (const Station& station : StationStore().activeStations()) {
        // A room whatever the letter case or accents it was typed with, as the console takes it.
        bool inRoom = plan.salas.isEmpty();
        for (const QString& sala : plan.salas)
            inRoom = inRoom || SearchText::folded(station.sala) == SearchText::folded(sala);
        if (inRoom)
            stations << station;
    }
    PlanCommand::Outcome outcome;
    int sent = 0;
    QStringList notSent;
    for (qsizetype first = 0; first < stations.size(); first += plan.onda) {
        if (first > 0)
            QThread::msleep(ulong(plan.intervaloS) * 1000);
        QStringList names;
        for (const Station& station : stations.mid(first, plan.onda))
            names << station.nome;
        const QList<WakeCommand::Line> lines = WakeCommand::wake(names, false);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            outcome.lines << lines.at(i).text;
            if (lines.at(i).ok)
                ++sent;
            else if (i < names.size())
                notSent << names.at(i);
        }
    }
    QString summary = QStringLiteral("Ligar %1 %2: ").arg(plan.nome, when.toString(QStringLiteral("HH:mm")));
    if (stations.isEmpty()) {
        summary += QStringLiteral("nenhuma estação");
    } else {
        summary += QStringLiteral("pacote enviado a %1 de %2").arg(sent).arg(stations.size());
        if (!notSent.isEmpty())
            summary += QStringLiteral("; não enviado: ") + notSent.join(QStringLiteral(", "));
    }
    outcome.lines << summary;
    outcome.code = notSent.isEmpty() ? PlanCommand::Ok : PlanCommand::Failed;
    return outcome;
}

PlanCommand::Outcome runOne(const QString& nome)
{
    const std::optional<PowerPlan> plan = PlanStore().plan(nome);
    if (!plan)
        return failed(QStringLiteral("não existe o agendamento %1").arg(nome));
    if (plan->acao != StationCommand::Ligar)
        return failed(QStringLiteral("o agendamento %1 é %2: só um console, com os agentes conectados, o "
                                     "executa (Sistema > Agendamentos > Executar agora); daqui, pelo console "
                                     "aberto: kelvarin-banco %3 --sala SALA ou --todas")
                          .arg(nome, PlanSchedule::actionText(plan->acao),
                              PlanSchedule::actionText(plan->acao).toLower()));
    return wake(*plan, QDateTime::currentDateTime());
}

// For a timer: the Ligar plans due now, each taken in the register first, so a console that runs the plans
// too never wakes them a second time. Desligar and Reiniciar are left to the consoles, which hold the agents.
PlanCommand::Outcome runDue()
{
    const PlanStore store;
    const QList<PowerPlan> plans = store.plans();
    const QSet<QDate> holidays = plans.isEmpty() ? QSet<QDate>() : store.holidayDates();
    const QDateTime now = QDateTime::currentDateTime();
    const QString console = QStringLiteral("kelvarin-banco@") + QSysInfo::machineHostName();
    PlanCommand::Outcome outcome;
    for (const PowerPlan& plan : plans) {
        const std::optional<QDateTime> due = PlanSchedule::due(plan, holidays, now);
        if (!due || plan.acao != StationCommand::Ligar)
            continue;
        if (!store.claim(plan.nome, *due, console)) {
            outcome.lines << QStringLiteral("%1 %2: já executado por %3")
                                 .arg(plan.nome, due->toString(QStringLiteral("HH:mm")),
                                     store.claimedBy(plan.nome, *due));
            continue;
        }
        const PlanCommand::Outcome woken = wake(plan, *due);
        outcome.lines += woken.lines;
        outcome.code = qMax(outcome.code, woken.code);
    }
    return outcome;
}

} // namespace

PlanCommand::Outcome PlanCommand::check(const QStringList& arguments, const Options& options)
{
    const QString sub = arguments.value(0);
    const qsizetype count = arguments.size() - 1;
    if (options.anyForAdd() && sub != QLatin1String("add"))
        return bad(QStringLiteral("--acao, --dias, --hora, --salas, --onda, --intervalo, --pular-usuario e "
                                  "--inativo só valem com agenda add"));
    if (options.devidos && sub != QLatin1String("run"))
        return bad(QStringLiteral("--devidos só vale com agenda run"));
    if (sub == QLatin1String("list"))
        return count == 0 ? Outcome() : bad(QStringLiteral("agenda list não leva argumentos"));
    if (sub == QLatin1String("add")) {
        if (count != 1)
            return bad(QStringLiteral("agenda add espera um NOME"));
        PowerPlan plan;
        return planOf(arguments.at(1), options, plan);
    }
    if (sub == QLatin1String("remove"))
        return count == 1 ? Outcome() : bad(QStringLiteral("agenda remove espera um NOME"));
    if (sub == QLatin1String("run")) {
        if (options.devidos)
            return count == 0 ? Outcome() : bad(QStringLiteral("agenda run --devidos não leva NOME"));
        return count == 1 ? Outcome() : bad(QStringLiteral("agenda run espera um NOME ou --devidos"));
    }
    if (sub == QLatin1String("feriado")) {
        const QString what = arguments.value(1);
        if (!((what == QLatin1String("add") && (count == 2 || count == 3))
                || (what == QLatin1String("remove") && count == 2)))
            return bad(
                QStringLiteral("use agenda feriado add DATA [DESCRIÇÃO] ou agenda feriado remove DATA"));
        if (!PlanSchedule::parseDate(arguments.at(2)).isValid())
            return bad(QStringLiteral("data inválida: \"%1\" (use DD/MM/AAAA)").arg(arguments.at(2)));
        return {};
    }
    return bad(sub.isEmpty() ? QStringLiteral("agenda espera list, add, remove, run ou feriado")
                             : QStringLiteral("agenda não tem o comando %1").arg(sub));
}

PlanCommand::Outcome PlanCommand::run(const QStringList& arguments, const Options& options)
{
    const Outcome checked = check(arguments, options);
    if (checked.code != Ok)
        return checked;
    const QString sub = arguments.at(0);
    const QStringList rest = arguments.mid(1);
    if (sub == QLatin1String("list"))
        return list();
    if (sub == QLatin1String("add"))
        return add(rest.at(0), options);
    if (sub == QLatin1String("remove")) {
        if (!PlanStore().remove(rest.at(0)))
            return failed(QStringLiteral("não existe o agendamento %1").arg(rest.at(0)));
        return { Ok, { QStringLiteral("Agendamento excluído: ") + rest.at(0).trimmed() }, {} };
    }
    if (sub == QLatin1String("run"))
        return options.devidos ? runDue() : runOne(rest.at(0));
    // feriado
    const QDate date = PlanSchedule::parseDate(rest.at(1));
    const QString day = date.toString(QStringLiteral("dd/MM/yyyy"));
    PlanStore store;
    if (rest.at(0) == QLatin1String("add")) {
        store.addHoliday(date, rest.value(2));
        return { Ok, { QStringLiteral("Feriado incluído: ") + day }, {} };
    }
    if (!store.removeHoliday(date))
        return failed(QStringLiteral("não há feriado em %1").arg(day));
    return { Ok, { QStringLiteral("Feriado excluído: ") + day }, {} };
}

QString PlanCommand::usage()
{
    return QStringLiteral(
        "  agenda list         mostra os agendamentos (com a próxima execução) e os feriados\n"
        "  agenda add NOME --acao Ligar|Desligar|Reiniciar --dias DIAS --hora HH:MM\n"
        "                      [--salas SALA,SALA] [--onda N] [--intervalo S] [--pular-usuario]\n"
        "                      [--inativo]\n"
        "                      inclui ou substitui um agendamento: DIAS como seg-sex, sáb,dom,\n"
        "                      1-5, todos ou úteis; hora local deste servidor; sem --salas, todas\n"
        "                      as estações; Ligar em ondas de N estações (padrão 20) a cada S\n"
        "                      segundos (padrão 10); --pular-usuario (Desligar) poupa as estações\n"
        "                      cujo agente informa um usuário conectado\n"
        "  agenda remove NOME  exclui um agendamento\n"
        "  agenda run NOME     executa agora um agendamento Ligar, a partir desta máquina\n"
        "  agenda run --devidos\n"
        "                      executa os agendamentos Ligar da hora (até 10 minutos de atraso)\n"
        "                      que nenhum console executou; para o kelvarin-agenda.timer\n"
        "  agenda feriado add DATA [DESCRIÇÃO]\n"
        "  agenda feriado remove DATA\n"
        "                      inclui ou exclui um feriado (DD/MM/AAAA): nesse dia nenhum\n"
        "                      agendamento roda\n");
}
