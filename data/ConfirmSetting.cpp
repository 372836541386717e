// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/ConfirmSetting.h"

#include "core/CoreError.h"
#include "data/ConfigColumns.h"
#include "data/SqlFailure.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

ConfirmSetting::ConfirmSetting(const QSqlDatabase& db)
    : m_db(db)
{
}

bool ConfirmSetting::isOn() const
{
    const QString column = QString::fromLatin1(kColumn);
    if (ConfigColumns::present(m_db, { column }).isEmpty())
        return false;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select %1 from config order by rowid limit 1").arg(column)))
        throw CoreError(SqlFailure::reason(query.lastError()));
    return query.next() && !query.value(0).isNull() && query.value(0).toInt() == 1;
}

void ConfirmSetting::setOn(bool on) const
{
    ConfigColumns::storeInteger(m_db, QString::fromLatin1(kColumn), on ? 1 : 0);
}
