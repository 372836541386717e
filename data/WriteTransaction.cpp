// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/WriteTransaction.h"

#include "core/CoreError.h"
#include "data/PostgresEngine.h"
#include "data/SqlFailure.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

void execOrThrow(const QSqlDatabase& db, const QString& statement)
{
    QSqlQuery query(db);
    if (!query.exec(statement))
        throw CoreError(SqlFailure::reason(query.lastError()));
}

} // namespace

WriteTransaction::WriteTransaction(const QSqlDatabase& db)
    : m_db(db)
{
    if (!PostgresEngine::isPostgres(m_db)) {
        // IMMEDIATE takes the write lock before the first read, so nothing slips in between a check
        // and the write it allowed.
        execOrThrow(m_db, QStringLiteral("BEGIN IMMEDIATE"));
        m_open = true;
        return;
    }
    execOrThrow(m_db, QStringLiteral("BEGIN"));
    m_open = true;
    try {
        // SHARE ROW EXCLUSIVE conflicts with itself and with every write, never with a plain read.
        execOrThrow(m_db, QStringLiteral("LOCK TABLE estacoes IN SHARE ROW EXCLUSIVE MODE"));
    } catch (...) {
        rollback();
        throw;
    }
}

WriteTransaction::~WriteTransaction()
{
    rollback();
}

void WriteTransaction::commit()
{
    if (!m_open)
        return;
    execOrThrow(m_db, QStringLiteral("COMMIT"));
    m_open = false;
}

void WriteTransaction::rollback()
{
    if (!m_open)
        return;
    m_open = false;
    // A connection the server dropped has no transaction left to end.
    if (m_db.isOpen())
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
}
