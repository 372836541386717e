// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/AgentTlsPortSetting.h"

#include "core/CoreError.h"
#include "data/ConfigColumns.h"
#include "data/Database.h"
#include "data/WakeSettings.h"

namespace {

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

quint16 AgentTlsPortSetting::port() const
{
    const std::optional<int> number = ConfigColumns::readInteger(m_db, column());
    return quint16(number && *number >= kMinPort && *number <= kMaxPort ? *number : kDefaultPort);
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
