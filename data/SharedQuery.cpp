// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/SharedQuery.h"

#include "core/CoreError.h"
#include "data/SqlFailure.h"

#include <QSqlError>

QSqlQuery SharedQuery::run(const QSqlDatabase& db, const QString& statement, const QVariantList& values)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // A server prepares no transaction statement, so one without values runs as it is.
    if (values.isEmpty()) {
        if (!query.exec(statement))
            throw CoreError(SqlFailure::reason(query.lastError()));
        return query;
    }
    if (!query.prepare(statement))
        throw CoreError(SqlFailure::reason(query.lastError()));
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        throw CoreError(SqlFailure::reason(query.lastError()));
    return query;
}
