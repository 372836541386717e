// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/AgentTlsPortSetting.h"

#include "core/CoreError.h"
#include "data/ConfigColumns.h"
#include "data/Database.h"
#include "data/SqlFailure.h"
#include "data/WakeSettings.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

[[noreturn]] void fail(const QSqlQuery& query)
{
    throw CoreError(SqlFailure::reason(query.lastError()));
}

QString column()
{
    return QString::fromLatin1(AgentTlsPortSetting::kColumn);
}

} // namespace

AgentTlsPortSetting::AgentTlsPortSetting(const QSqlDatabase& db)
    : m_db(db)
{
}

AgentTlsPortSetting::AgentTlsPortSetting()
    : m_db(Database::connection())
{
}

bool AgentTlsPortSetting::hasColumn() const
{
    return !ConfigColumns::present(m_db, { column() }).isEmpty();
}

quint16 AgentTlsPortSetting::port() const
{
    if (!hasColumn())
        return kDefaultPort;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select %1 from config order by rowid limit 1").arg(column())))
        fail(query);
    if (!query.next()) {
        if (query.lastError().isValid())
            fail(query);
        return kDefaultPort;
    }
    const QVariant value = query.value(0);
    bool ok = false;
    const int number = value.isNull() ? 0 : value.toInt(&ok);
    return quint16(ok && number >= kMinPort && number <= kMaxPort ? number : kDefaultPort);
}

void AgentTlsPortSetting::check(int port)
{
    if (port < kMinPort || port > kMaxPort)
        throw CoreError(QStringLiteral("%1 aceita de %2, não %3")
                            .arg(column(), WakeSettings::rangeText(kMinPort, kMaxPort))
                            .arg(port));
}

void AgentTlsPortSetting::setPort(int port) const
{
    check(port);
    ConfigColumns::storeInteger(m_db, column(), port);
}
