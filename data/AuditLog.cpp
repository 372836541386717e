// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/AuditLog.h"

#include "core/CoreError.h"
#include "data/Database.h"
#include "data/LockWait.h"
#include "data/PostgresEngine.h"
#include "data/SqlFailure.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QSysInfo>
#include <QVariant>

#include <pwd.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const QSqlQuery& query)
{
    throw CoreError(SqlFailure::reason(query.lastError()));
}

void execOrThrow(QSqlQuery& query, const QString& statement)
{
    if (!query.exec(statement))
        fail(query);
}

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

const struct
{
    CommandOrigin::Kind kind;
    const char* text;
} kOrigins[] = {
    { CommandOrigin::Kind::Console, "console" },
    { CommandOrigin::Kind::CommandLine, "linha de comando" },
    { CommandOrigin::Kind::Api, "API" },
    { CommandOrigin::Kind::Plan, "plano" },
};

} // namespace

AuditLog::AuditLog(const QSqlDatabase& db)
    : m_db(db)
{
}

AuditLog::AuditLog()
    : m_db(Database::connection())
{
}

QString AuditLog::originText(CommandOrigin::Kind kind)
{
    for (const auto& origin : kOrigins) {
        if (origin.kind == kind)
            return QString::fromUtf8(origin.text);
    }
    return QString();
}

CommandOrigin::Kind AuditLog::originOf(const QString& text)
{
    for (const auto& origin : kOrigins) {
        if (text == QLatin1String(origin.text))
            return origin.kind;
    }
    return CommandOrigin::Kind::Console;
}

QString AuditLog::storedTime(const QDateTime& when)
{
    return when.toUTC().toString(kTimeFormat);
}

QString AuditLog::osUser()
{
    static const QString user = [] {
        const passwd* entry = ::getpwuid(::geteuid());
        return entry && entry->pw_name ? QString::fromLocal8Bit(entry->pw_name)
                                       : QString::number(::geteuid());
    }();
    return user;
}

QString AuditLog::hostName()
{
    return QSysInfo::machineHostName();
}

bool AuditLog::hasTable() const
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool ok = PostgresEngine::isPostgres(m_db)
        ? query.exec(QStringLiteral("select 1 from information_schema.tables where table_schema = "
                                    "current_schema() and table_name = 'eventos'"))
        : query.exec(QStringLiteral("select 1 from sqlite_master where type = 'table' and name = 'eventos'"));
    if (!ok)
        fail(query);
    return query.next();
}

void AuditLog::ensureTable() const
{
    if (hasTable())
        return;
    const bool server = PostgresEngine::isPostgres(m_db);
    QSqlQuery query(m_db);
    const QString id = server ? QStringLiteral("ID BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY")
                              : QStringLiteral("ID INTEGER PRIMARY KEY AUTOINCREMENT");
    // Two consoles adding it at once: the one that loses finds it there.
    if (!query.exec(QStringLiteral("create table if not exists eventos (%1, "
                                   "QUANDO VARCHAR(23) NOT NULL, "
                                   "CONSOLE VARCHAR(255), "
                                   "USUARIO VARCHAR(255), "
                                   "ORIGEM VARCHAR(20), "
                                   "ACAO VARCHAR(60), "
                                   "COD INTEGER, "
                                   "ESTACAO VARCHAR(255), "
                                   "RESULTADO VARCHAR(255), "
                                   "DETALHE VARCHAR)")
                        .arg(id))) {
        if (hasTable())
            return;
        fail(query);
    }
    // Reading by time and by station is what the log is asked for; trimming reads by time too.
    query.exec(QStringLiteral("create index if not exists eventos_quando on eventos (QUANDO)"));
    query.exec(QStringLiteral("create index if not exists eventos_cod on eventos (COD)"));
    if (server) {
        // Every console's user writes and trims it; no one else needs to (left as it is when this user
        // may not grant).
        query.exec(QStringLiteral("do $$ begin if exists (select from pg_roles where rolname = '%1') then "
                                  "grant select, insert, delete on eventos to %1; end if; "
                                  "exception when insufficient_privilege then null; end $$")
                       .arg(QString::fromLatin1(PostgresEngine::kConsolesRole)));
    }
}

void AuditLog::append(const QList<AuditEvent>& events, int lockWaitMs) const
{
    if (events.isEmpty())
        return;
    const bool server = PostgresEngine::isPostgres(m_db);
    QSqlQuery query(m_db);
    // Before anything is read: even looking for the table waits for a lock held elsewhere.
    if (lockWaitMs > 0 && !server)
        query.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(lockWaitMs));
    const auto restoreWait = [&] {
        if (lockWaitMs > 0 && !server && m_db.isOpen())
            QSqlQuery(m_db).exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(LockWait::kMs));
    };
    try {
        ensureTable();
    } catch (...) {
        restoreWait();
        throw;
    }
    if (!m_db.transaction()) {
        const QString reason = SqlFailure::reason(m_db.lastError());
        restoreWait();
        throw CoreError(reason);
    }
    try {
        if (lockWaitMs > 0 && server)
            execOrThrow(query, QStringLiteral("set local lock_timeout = %1").arg(lockWaitMs));
        // Many rows a statement: on a server each statement is a round trip, and the window's thread waits
        // for them.
        constexpr qsizetype kRowsPerStatement = 100;
        const QString columns = QStringLiteral("insert into eventos (QUANDO, CONSOLE, USUARIO, ORIGEM, ACAO, "
                                               "COD, ESTACAO, RESULTADO, DETALHE) values ");
        const QString row = QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (qsizetype first = 0; first < events.size(); first += kRowsPerStatement) {
            const qsizetype count = qMin(kRowsPerStatement, events.size() - first);
            QStringList rows;
            for (qsizetype i = 0; i < count; ++i)
                rows << row;
            if (!query.prepare(columns + rows.join(QStringLiteral(", "))))
                fail(query);
            for (qsizetype i = first; i < first + count; ++i) {
                const AuditEvent& event = events.at(i);
                query.addBindValue(storedTime(event.whenUtc));
                query.addBindValue(event.console);
                query.addBindValue(event.origin.user);
                query.addBindValue(originText(event.origin.kind));
                query.addBindValue(event.action);
                query.addBindValue(event.stationCod);
                query.addBindValue(event.stationName);
                query.addBindValue(event.outcome);
                // Whatever else names the origin (a plan, an API caller) goes with the detail.
                query.addBindValue(event.origin.name.isEmpty() ? event.detail
                        : event.detail.isEmpty()
                        ? QStringLiteral("[%1]").arg(event.origin.name)
                        : QStringLiteral("%1 [%2]").arg(event.detail, event.origin.name));
            }
            if (!query.exec())
                fail(query);
        }
        if (!m_db.commit())
            throw CoreError(SqlFailure::reason(m_db.lastError()));
    } catch (...) {
        if (m_db.isOpen())
            m_db.rollback();
        restoreWait();
        throw;
    }
    restoreWait();
}

QList<AuditEvent> AuditLog::read(const Filter& filter) const
{
    QList<AuditEvent> events;
    if (!hasTable())
        return events;
    QStringList where;
    QVariantList values;
    if (filter.fromUtc.isValid()) {
        where << QStringLiteral("QUANDO >= ?");
        values << storedTime(filter.fromUtc);
    }
    if (filter.untilUtc.isValid()) {
        where << QStringLiteral("QUANDO < ?");
        values << storedTime(filter.untilUtc);
    }
    if (filter.stationCod > 0) {
        where << QStringLiteral("COD = ?");
        values << filter.stationCod;
    }
    if (!filter.stationName.isEmpty()) {
        where << QStringLiteral("lower(ESTACAO) = lower(?)");
        values << filter.stationName;
    }
    if (!filter.action.isEmpty()) {
        where << QStringLiteral("lower(ACAO) = lower(?)");
        values << filter.action;
    }
    QString statement = QStringLiteral("select QUANDO, CONSOLE, USUARIO, ORIGEM, ACAO, COD, ESTACAO, "
                                       "RESULTADO, DETALHE from eventos");
    if (!where.isEmpty())
        statement += QStringLiteral(" where ") + where.join(QStringLiteral(" and "));
    statement += QStringLiteral(" order by QUANDO desc, ID desc");
    if (filter.newest > 0)
        statement += QStringLiteral(" limit %1").arg(filter.newest);
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        fail(query);
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        fail(query);
    while (query.next()) {
        AuditEvent event;
        event.whenUtc = QDateTime::fromString(query.value(0).toString(), kTimeFormat);
        event.whenUtc.setTimeSpec(Qt::UTC);
        event.console = query.value(1).toString();
        event.origin.user = query.value(2).toString();
        event.origin.kind = originOf(query.value(3).toString());
        event.action = query.value(4).toString();
        event.stationCod = query.value(5).toInt();
        event.stationName = query.value(6).toString();
        event.outcome = query.value(7).toString();
        event.detail = query.value(8).toString();
        events.prepend(event);
    }
    if (query.lastError().isValid())
        fail(query);
    return events;
}

int AuditLog::removeBefore(const QDateTime& cutoffUtc) const
{
    if (!hasTable())
        return 0;
    QSqlQuery query(m_db);
    if (!query.prepare(QStringLiteral("delete from eventos where QUANDO < ?")))
        fail(query);
    query.addBindValue(storedTime(cutoffUtc));
    if (!query.exec())
        fail(query);
    return query.numRowsAffected();
}
