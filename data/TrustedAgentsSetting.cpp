// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/TrustedAgentsSetting.h"

#include "core/CoreError.h"
#include "data/Database.h"
#include "data/SqlFailure.h"
#include "data/WriteTransaction.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

QString table()
{
    return QString::fromLatin1(TrustedAgentsSetting::kTable);
}

void exec(QSqlQuery& query, const QString& statement)
{
    if (!query.exec(statement))
        throw CoreError(SqlFailure::reason(query.lastError()));
}

} // namespace

TrustedAgentsSetting::TrustedAgentsSetting(const QSqlDatabase& db)
    : m_db(db)
{
}

TrustedAgentsSetting::TrustedAgentsSetting()
    : m_db(Database::connection())
{
}

bool TrustedAgentsSetting::hasTable() const
{
    for (const QString& name : m_db.tables()) {
        if (name.compare(table(), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool TrustedAgentsSetting::isOn() const
{
    if (!hasTable())
        return false;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    exec(query, QStringLiteral("select SOMENTE from %1").arg(table()));
    if (!query.next()) {
        if (query.lastError().isValid())
            throw CoreError(SqlFailure::reason(query.lastError()));
        return false;
    }
    // Anything but an explicit "S" leaves the plain port open, as designed.
    return query.value(0).toString().trimmed() == QLatin1String("S");
}

void TrustedAgentsSetting::setOn(bool on) const
{
    WriteTransaction transaction(m_db);
    QSqlQuery query(m_db);
    exec(query, QStringLiteral("create table if not exists %1 (SOMENTE CHAR(1) NOT NULL)").arg(table()));
    exec(query, QStringLiteral("delete from %1").arg(table()));
    if (!query.prepare(QStringLiteral("insert into %1 (SOMENTE) values (?)").arg(table())))
        throw CoreError(SqlFailure::reason(query.lastError()));
    query.addBindValue(on ? QStringLiteral("S") : QStringLiteral("N"));
    if (!query.exec())
        throw CoreError(SqlFailure::reason(query.lastError()));
    transaction.commit();
}
