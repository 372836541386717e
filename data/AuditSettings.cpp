// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/AuditSettings.h"

#include "core/CoreError.h"
#include "data/ConfigColumns.h"
#include "data/Database.h"
#include "data/SqlFailure.h"
#include "data/WakeSettings.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

AuditSettings::AuditSettings(const QSqlDatabase& db)
    : m_db(db)
{
}

AuditSettings::AuditSettings()
    : m_db(Database::connection())
{
}

AuditSettings::Values AuditSettings::read() const
{
    Values values;
    const QStringList columns = ConfigColumns::present(
        m_db, { QString::fromLatin1(kDaysColumn), QString::fromLatin1(kAgentsColumn) });
    if (columns.isEmpty())
        return values;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select %1 from config order by rowid limit 1")
                        .arg(columns.join(QLatin1Char(',')))))
        throw CoreError(SqlFailure::reason(query.lastError()));
    if (!query.next()) {
        if (query.lastError().isValid())
            throw CoreError(SqlFailure::reason(query.lastError()));
        return values;
    }
    for (int i = 0; i < columns.size(); ++i) {
        const QVariant value = query.value(i);
        bool ok = false;
        const int number = value.isNull() ? 0 : value.toInt(&ok);
        if (columns.at(i) == QLatin1String(kDaysColumn)) {
            if (ok && number >= kMinDays && number <= kMaxDays)
                values.retentionDays = number;
        } else if (ok && !value.isNull()) {
            values.agentConnections = number != 0;
        }
    }
    return values;
}

void AuditSettings::setRetentionDays(int days) const
{
    if (days < kMinDays || days > kMaxDays)
        throw CoreError(
            QStringLiteral("%1 aceita de %2, não %3")
                .arg(QString::fromLatin1(kDaysColumn), WakeSettings::rangeText(kMinDays, kMaxDays))
                .arg(days));
    ConfigColumns::storeInteger(m_db, QString::fromLatin1(kDaysColumn), days);
}

void AuditSettings::setAgentConnections(bool on) const
{
    ConfigColumns::storeInteger(m_db, QString::fromLatin1(kAgentsColumn), on ? 1 : 0);
}

void AuditSettings::store(const Values& values) const
{
    setRetentionDays(values.retentionDays);
    setAgentConnections(values.agentConnections);
}
