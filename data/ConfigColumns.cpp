// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/ConfigColumns.h"

#include "core/CoreError.h"
#include "data/PostgresEngine.h"
#include "data/SqlFailure.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

[[noreturn]] void fail(const QSqlQuery& query)
{
    throw CoreError(SqlFailure::reason(query.lastError()));
}

} // namespace

QString ConfigColumns::firstRow()
{
    return QStringLiteral("(select rowid from config order by rowid limit 1)");
}

std::optional<int> ConfigColumns::readInteger(const QSqlDatabase& db, const QString& column)
{
    if (present(db, { column }).isEmpty())
        return std::nullopt;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select %1 from config order by rowid limit 1").arg(column)))
        fail(query);
    if (!query.next()) {
        if (query.lastError().isValid())
            fail(query);
        return std::nullopt;
    }
    const QVariant value = query.value(0);
    bool ok = false;
    const int number = value.isNull() ? 0 : value.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

QStringList ConfigColumns::present(const QSqlDatabase& db, const QStringList& columns)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    const bool ok = PostgresEngine::isPostgres(db)
        ? query.exec(QStringLiteral("select column_name from information_schema.columns "
                                    "where table_schema = current_schema() and table_name = 'config'"))
        : query.exec(QStringLiteral("select name from pragma_table_info('config')"));
    if (!ok)
        fail(query);
    QStringList found;
    while (query.next())
        found.append(query.value(0).toString());
    if (query.lastError().isValid())
        fail(query);
    QStringList names;
    for (const QString& column : columns) {
        if (found.contains(column, Qt::CaseInsensitive))
            names.append(column);
    }
    return names;
}

void ConfigColumns::storeInteger(QSqlDatabase db, const QString& column, int value)
{
    const bool own = db.transaction();
    try {
        if (present(db, { column }).isEmpty()) {
            QSqlQuery alter(db);
            if (!alter.exec(QStringLiteral("alter table config add column %1 INTEGER").arg(column)))
                fail(alter);
        }
        QSqlQuery update(db);
        if (!update.prepare(
                QStringLiteral("update config set %1 = ? where rowid = ").arg(column) + firstRow()))
            fail(update);
        update.addBindValue(value);
        if (!update.exec())
            fail(update);
        if (update.numRowsAffected() <= 0) {
            QSqlQuery insert(db);
            if (!insert.prepare(QStringLiteral("insert into config (%1) values (?)").arg(column)))
                fail(insert);
            insert.addBindValue(value);
            if (!insert.exec())
                fail(insert);
        }
        if (own && !db.commit())
            throw CoreError(SqlFailure::reason(db.lastError()));
    } catch (...) {
        // A connection the server dropped has no transaction left to end.
        if (own && db.isOpen())
            db.rollback();
        throw;
    }
}
