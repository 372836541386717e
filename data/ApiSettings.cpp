// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/ApiSettings.h"

#include "core/CoreError.h"
#include "data/ConfigColumns.h"
#include "data/Database.h"
#include "data/SqlFailure.h"
#include "data/WakeSettings.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

ApiSettings::ApiSettings(const QSqlDatabase& db)
    : m_db(db)
{
}

ApiSettings::ApiSettings()
    : m_db(Database::connection())
{
}

int ApiSettings::value(const char* column) const
{
    const QString name = QString::fromLatin1(column);
    if (ConfigColumns::present(m_db, { name }).isEmpty())
        return 0;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(
            QStringLiteral("select %1 from config where rowid = ").arg(name) + ConfigColumns::firstRow()))
        throw CoreError(SqlFailure::reason(query.lastError()));
    if (!query.next()) {
        if (query.lastError().isValid())
            throw CoreError(SqlFailure::reason(query.lastError()));
        return 0;
    }
    const QVariant stored = query.value(0);
    bool ok = false;
    const int number = stored.isNull() ? 0 : stored.toInt(&ok);
    return ok ? number : 0;
}

quint16 ApiSettings::port() const
{
    const int number = value(kPortColumn);
    return quint16(number >= kMinPort && number <= kMaxPort ? number : 0);
}

void ApiSettings::setPort(int port) const
{
    if (port != 0 && (port < kMinPort || port > kMaxPort))
        throw CoreError(
            QStringLiteral("%1 aceita de %2, não %3")
                .arg(QString::fromLatin1(kPortColumn), WakeSettings::rangeText(kMinPort, kMaxPort))
                .arg(port));
    ConfigColumns::storeInteger(m_db, QString::fromLatin1(kPortColumn), port);
}

bool ApiSettings::askToken() const
{
    return value(kAskTokenColumn) != 0;
}

void ApiSettings::setAskToken(bool ask) const
{
    ConfigColumns::storeInteger(m_db, QString::fromLatin1(kAskTokenColumn), ask ? 1 : 0);
}
