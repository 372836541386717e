// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/PresenceIntervalSetting.h"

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

bool PresenceIntervalSetting::hasColumn() const
{
    return !ConfigColumns::present(m_db, { column() }).isEmpty();
}

int PresenceIntervalSetting::seconds() const
{
    if (!hasColumn())
        return kDefaultSeconds;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select %1 from config order by rowid limit 1").arg(column())))
        fail(query);
    if (!query.next()) {
        if (query.lastError().isValid())
            fail(query);
        return kDefaultSeconds;
    }
    const QVariant value = query.value(0);
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok && !value.isNull() && number >= kMinSeconds && number <= kMaxSeconds ? number : kDefaultSeconds;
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
