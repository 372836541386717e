// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/PlanStore.h"

#include "core/CoreError.h"
#include "core/PlanSchedule.h"
#include "data/Database.h"
#include "data/PostgresEngine.h"
#include "data/SharedQuery.h"
#include "data/WriteTransaction.h"

#include <QVariant>

namespace {

const QString kPlans = QStringLiteral("agendamentos");
const QString kRooms = QStringLiteral("agendamento_salas");
const QString kHolidays = QStringLiteral("feriados");
const QString kRuns = QStringLiteral("agendamento_execucoes");

const QString kStampFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ");
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

QString yesNo(bool on)
{
    return on ? QStringLiteral("S") : QStringLiteral("N");
}

} // namespace

PlanStore::PlanStore()
    : m_db(Database::connection())
{
}

PlanStore::PlanStore(const QSqlDatabase& db)
    : m_db(db)
{
}

QString PlanStore::problem(const PowerPlan& plan)
{
    const QString nome = plan.nome.trimmed();
    if (nome.isEmpty())
        return QStringLiteral("O agendamento precisa de um nome.");
    if (nome.size() > PowerPlan::kMaxNameLength)
        return QStringLiteral("O nome do agendamento tem mais de %1 caracteres.")
            .arg(PowerPlan::kMaxNameLength);
    if (plan.acao != StationCommand::Ligar && plan.acao != StationCommand::Desligar
        && plan.acao != StationCommand::Reiniciar)
        return QStringLiteral("Um agendamento só liga, desliga ou reinicia.");
    if ((plan.dias & 0x7f) == 0)
        return QStringLiteral("Escolha ao menos um dia da semana.");
    if (!plan.hora.isValid())
        return QStringLiteral("A hora do agendamento não é válida.");
    if (plan.onda < 1 || plan.onda > PowerPlan::kMaxWave)
        return QStringLiteral("A onda tem de 1 a %1 estações.").arg(PowerPlan::kMaxWave);
    if (plan.intervaloS < 0 || plan.intervaloS > PowerPlan::kMaxSpacingS)
        return QStringLiteral("O intervalo entre as ondas é de 0 a %1 segundos.")
            .arg(PowerPlan::kMaxSpacingS);
    for (const QString& sala : plan.salas) {
        if (sala.trimmed().isEmpty())
            return QStringLiteral("Uma sala do agendamento está em branco.");
    }
    return QString();
}

bool PlanStore::hasTables() const
{
    for (const QString& name : m_db.tables()) {
        if (name.compare(kPlans, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void PlanStore::ensureTables() const
{
    // Called inside the write transaction, so two consoles adding them at once do it one after the other.
    SharedQuery::run(m_db,
        QStringLiteral("create table if not exists %1 ("
                       "NOME VARCHAR(40) NOT NULL PRIMARY KEY, "
                       "ACAO VARCHAR(12) NOT NULL, "
                       "DIAS INTEGER NOT NULL, "
                       "HORA VARCHAR(5) NOT NULL, "
                       "ATIVO CHAR(1) NOT NULL, "
                       "ONDA INTEGER NOT NULL, "
                       "INTERVALO INTEGER NOT NULL, "
                       "PULARUSUARIO CHAR(1) NOT NULL, "
                       "ALTERADO VARCHAR(30))")
            .arg(kPlans));
    SharedQuery::run(m_db,
        QStringLiteral("create table if not exists %1 ("
                       "NOME VARCHAR(40) NOT NULL, "
                       "SALA VARCHAR(100) NOT NULL, "
                       "PRIMARY KEY (NOME, SALA))")
            .arg(kRooms));
    SharedQuery::run(m_db,
        QStringLiteral("create table if not exists %1 ("
                       "DATA CHAR(10) NOT NULL PRIMARY KEY, "
                       "DESCRICAO VARCHAR(60))")
            .arg(kHolidays));
    // One row per run of a plan: the key that makes each run happen once.
    SharedQuery::run(m_db,
        QStringLiteral("create table if not exists %1 ("
                       "NOME VARCHAR(40) NOT NULL, "
                       "PREVISTO CHAR(16) NOT NULL, "
                       "CONSOLE VARCHAR(200), "
                       "INICIO VARCHAR(30), "
                       "PRIMARY KEY (NOME, PREVISTO))")
            .arg(kRuns));
    if (!PostgresEngine::isPostgres(m_db))
        return;
    // Every console of the register reads and writes them, as it does the stations; an owner that may
    // not grant leaves that to the administrator, as for the other tables.
    SharedQuery::run(m_db,
        QStringLiteral("do $$ begin "
                       "if exists (select from pg_roles where rolname = '%1') then "
                       "grant select, insert, update, delete on %2, %3, %4, %5 to %1; "
                       "end if; "
                       "exception when insufficient_privilege then null; end $$")
            .arg(QString::fromLatin1(PostgresEngine::kConsolesRole), kPlans, kRooms, kHolidays, kRuns));
}

QList<PowerPlan> PlanStore::plans() const
{
    if (!hasTables())
        return {};
    QList<PowerPlan> found;
    QSqlQuery query = SharedQuery::run(m_db,
        QStringLiteral(
            "select NOME, ACAO, DIAS, HORA, ATIVO, ONDA, INTERVALO, PULARUSUARIO, ALTERADO from %1 "
            "order by NOME")
            .arg(kPlans));
    while (query.next()) {
        PowerPlan plan;
        plan.nome = query.value(0).toString();
        // A command no plan can give (a row written by hand) leaves the plan switched off.
        const std::optional<StationCommand::Id> acao = PlanSchedule::parseAction(query.value(1).toString());
        plan.acao = acao.value_or(StationCommand::Ligar);
        plan.dias = query.value(2).toInt() & 0x7f;
        plan.hora = PlanSchedule::parseTime(query.value(3).toString()).value_or(QTime());
        plan.ativo = acao && query.value(4).toString() == QLatin1String("S");
        plan.onda = qBound(1, query.value(5).toInt(), PowerPlan::kMaxWave);
        plan.intervaloS = qBound(0, query.value(6).toInt(), PowerPlan::kMaxSpacingS);
        plan.pularComUsuario = query.value(7).toString() == QLatin1String("S");
        plan.alteradoUtc = QDateTime::fromString(query.value(8).toString(), kStampFormat);
        plan.alteradoUtc.setTimeSpec(Qt::UTC);
        found.append(plan);
    }
    QSqlQuery rooms
        = SharedQuery::run(m_db, QStringLiteral("select NOME, SALA from %1 order by SALA").arg(kRooms));
    while (rooms.next()) {
        for (PowerPlan& plan : found) {
            if (plan.nome == rooms.value(0).toString())
                plan.salas.append(rooms.value(1).toString());
        }
    }
    return found;
}

std::optional<PowerPlan> PlanStore::plan(const QString& nome) const
{
    for (const PowerPlan& plan : plans()) {
        if (plan.nome == nome.trimmed())
            return plan;
    }
    return std::nullopt;
}

bool PlanStore::save(const PowerPlan& given)
{
    const QString why = problem(given);
    if (!why.isEmpty())
        throw CoreError(why);
    const QString nome = given.nome.trimmed();
    WriteTransaction transaction(m_db);
    ensureTables();
    const bool replaced
        = SharedQuery::run(m_db, QStringLiteral("delete from %1 where NOME = ?").arg(kPlans), { nome })
              .numRowsAffected()
        > 0;
    SharedQuery::run(m_db, QStringLiteral("delete from %1 where NOME = ?").arg(kRooms), { nome });
    SharedQuery::run(m_db,
        QStringLiteral(
            "insert into %1 (NOME, ACAO, DIAS, HORA, ATIVO, ONDA, INTERVALO, PULARUSUARIO, ALTERADO) "
            "values (?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .arg(kPlans),
        { nome, PlanSchedule::actionText(given.acao), given.dias & 0x7f,
            given.hora.toString(QStringLiteral("HH:mm")), yesNo(given.ativo), given.onda, given.intervaloS,
            yesNo(given.pularComUsuario), QDateTime::currentDateTimeUtc().toString(kStampFormat) });
    QSet<QString> seen;
    for (const QString& sala : given.salas) {
        const QString trimmed = sala.trimmed();
        if (seen.contains(trimmed.toCaseFolded()))
            continue;
        seen.insert(trimmed.toCaseFolded());
        SharedQuery::run(
            m_db, QStringLiteral("insert into %1 (NOME, SALA) values (?, ?)").arg(kRooms), { nome, trimmed });
    }
    transaction.commit();
    return replaced;
}

bool PlanStore::remove(const QString& nome)
{
    if (!hasTables())
        return false;
    WriteTransaction transaction(m_db);
    const bool removed = SharedQuery::run(m_db, QStringLiteral("delete from %1 where NOME = ?").arg(kPlans),
                             { nome.trimmed() })
                             .numRowsAffected()
        > 0;
    SharedQuery::run(m_db, QStringLiteral("delete from %1 where NOME = ?").arg(kRooms), { nome.trimmed() });
    transaction.commit();
    return removed;
}

bool PlanStore::setActive(const QString& nome, bool ativo)
{
    if (!hasTables())
        return false;
    // Switching a plan back on counts as storing it: a time that went by while it was off is not made up.
    return SharedQuery::run(m_db,
               QStringLiteral("update %1 set ATIVO = ?, ALTERADO = ? where NOME = ?").arg(kPlans),
               { yesNo(ativo), QDateTime::currentDateTimeUtc().toString(kStampFormat), nome.trimmed() })
               .numRowsAffected()
        > 0;
}

QList<PlanStore::Holiday> PlanStore::holidays() const
{
    if (!hasTables())
        return {};
    QList<Holiday> found;
    QSqlQuery query = SharedQuery::run(
        m_db, QStringLiteral("select DATA, DESCRICAO from %1 order by DATA").arg(kHolidays));
    while (query.next()) {
        const QDate date = QDate::fromString(query.value(0).toString().trimmed(), kDateFormat);
        if (date.isValid())
            found.append({ date, query.value(1).toString() });
    }
    return found;
}

QSet<QDate> PlanStore::holidayDates() const
{
    QSet<QDate> dates;
    for (const Holiday& holiday : holidays())
        dates.insert(holiday.data);
    return dates;
}

void PlanStore::addHoliday(const QDate& date, const QString& descricao)
{
    if (!date.isValid())
        throw CoreError(QStringLiteral("A data do feriado não é válida."));
    WriteTransaction transaction(m_db);
    ensureTables();
    SharedQuery::run(
        m_db, QStringLiteral("delete from %1 where DATA = ?").arg(kHolidays), { date.toString(kDateFormat) });
    SharedQuery::run(m_db, QStringLiteral("insert into %1 (DATA, DESCRICAO) values (?, ?)").arg(kHolidays),
        { date.toString(kDateFormat), descricao.trimmed().left(60) });
    transaction.commit();
}

bool PlanStore::removeHoliday(const QDate& date)
{
    if (!hasTables())
        return false;
    return SharedQuery::run(m_db, QStringLiteral("delete from %1 where DATA = ?").arg(kHolidays),
               { date.toString(kDateFormat) })
               .numRowsAffected()
        > 0;
}

bool PlanStore::claim(const QString& nome, const QDateTime& scheduled, const QString& console) const
{
    if (!hasTables())
        return false;
    // Both engines skip the row, without an error, when the key is there already; on a server the second
    // of two at once waits for the first to commit and then skips it.
    QSqlQuery query = SharedQuery::run(m_db,
        QStringLiteral("insert into %1 (NOME, PREVISTO, CONSOLE, INICIO) values (?, ?, ?, ?) "
                       "on conflict (NOME, PREVISTO) do nothing")
            .arg(kRuns),
        { nome, PlanSchedule::runKey(scheduled), console,
            QDateTime::currentDateTimeUtc().toString(kStampFormat) });
    return query.numRowsAffected() == 1;
}

QString PlanStore::claimedBy(const QString& nome, const QDateTime& scheduled) const
{
    if (!hasTables())
        return QString();
    QSqlQuery query = SharedQuery::run(m_db,
        QStringLiteral("select CONSOLE from %1 where NOME = ? and PREVISTO = ?").arg(kRuns),
        { nome, PlanSchedule::runKey(scheduled) });
    return query.next() ? query.value(0).toString() : QString();
}
