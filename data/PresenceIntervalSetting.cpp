// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/PresenceIntervalSetting.h"

#include "core/CoreError.h"
#include "data/ConfigColumns.h"
#include "data/Database.h"
#include "data/WakeSettings.h"

namespace {

QString column()
{
    return QString::fromLatin1(PresenceIntervalSetting::kColumn);
}

} // namespace

PresenceIntervalSetting::PresenceIntervalSetting(const QSqlDatabase& db)
    : m_db(db)
{
}

PresenceIntervalSetting::PresenceIntervalSetting()
    : m_db(Database::connection())
{
}

int PresenceIntervalSetting::seconds() const
{
    const std::optional<int> number = ConfigColumns::readInteger(m_db, column());
    return number && *number >= kMinSeconds && *number <= kMaxSeconds ? *number : kDefaultSeconds;
}

void PresenceIntervalSetting::check(int seconds)
{
    if (seconds < kMinSeconds || seconds > kMaxSeconds)
        throw CoreError(QStringLiteral("%1 aceita de %2, não %3")
                            .arg(column(), WakeSettings::rangeText(kMinSeconds, kMaxSeconds))
                            .arg(seconds));
}

void PresenceIntervalSetting::setSeconds(int seconds) const
{
    check(seconds);
    ConfigColumns::storeInteger(m_db, column(), seconds);
}
