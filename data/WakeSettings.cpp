// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/WakeSettings.h"

#include "core/CoreError.h"
#include "data/ConfigColumns.h"
#include "data/Database.h"
#include "data/SqlFailure.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

[[noreturn]] void fail(const QSqlQuery& query)
{
    throw CoreError(SqlFailure::reason(query.lastError()));
}

// The settings' columns that config has now, named as the program spells them.
QStringList settingColumns(const QSqlDatabase& db)
{
    return ConfigColumns::present(db,
        { QString::fromLatin1(WakeSettings::kRepeatsColumn), QString::fromLatin1(WakeSettings::kPortColumn),
            QString::fromLatin1(WakeSettings::kPrefixColumn),
            QString::fromLatin1(WakeSettings::kWaitColumn) });
}

int valueIn(const QVariant& value, int low, int high, int fallback)
{
    bool ok = false;
    const int number = value.isNull() ? 0 : value.toInt(&ok);
    return ok && number >= low && number <= high ? number : fallback;
}

} // namespace

WakeSettings::WakeSettings(const QSqlDatabase& db)
    : m_db(db)
{
}

WakeSettings::WakeSettings()
    : m_db(Database::connection())
{
}

QString WakeSettings::rangeText(int low, int high)
{
    return QStringLiteral("%1 a %2").arg(low).arg(high);
}

WakeSettings::Values WakeSettings::read() const
{
    Values values;
    const QStringList columns = settingColumns(m_db);
    if (columns.isEmpty())
        return values;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select %1 from config order by rowid limit 1")
                        .arg(columns.join(QLatin1Char(',')))))
        fail(query);
    if (!query.next()) {
        if (query.lastError().isValid())
            fail(query);
        return values;
    }
    for (int i = 0; i < columns.size(); ++i) {
        const QVariant value = query.value(i);
        if (columns.at(i) == QLatin1String(kRepeatsColumn))
            values.repeats = valueIn(value, kMinRepeats, kMaxRepeats, kDefaultRepeats);
        else if (columns.at(i) == QLatin1String(kPortColumn))
            values.port = valueIn(value, 1, 65535, kDefaultPort);
        else if (columns.at(i) == QLatin1String(kPrefixColumn))
            values.prefixLength = valueIn(value, kMinPrefixLength, kMaxPrefixLength, kDefaultPrefixLength);
        else
            values.waitSeconds = valueIn(value, kMinWaitSeconds, kMaxWaitSeconds, kDefaultWaitSeconds);
    }
    return values;
}

void WakeSettings::setRepeats(int repeats) const
{
    store(kRepeatsColumn, repeats, kMinRepeats, kMaxRepeats);
}

void WakeSettings::setPort(int port) const
{
    store(kPortColumn, port, kMinPort, kMaxPort);
}

void WakeSettings::setPrefixLength(int prefixLength) const
{
    store(kPrefixColumn, prefixLength, kMinPrefixLength, kMaxPrefixLength);
}

void WakeSettings::setWaitSeconds(int seconds) const
{
    store(kWaitColumn, seconds, kMinWaitSeconds, kMaxWaitSeconds);
}

void WakeSettings::check(const Values& values)
{
    const struct
    {
        const char* column;
        int value;
        int low;
        int high;
    } all[] = {
        { kRepeatsColumn, values.repeats, kMinRepeats, kMaxRepeats },
        { kPortColumn, values.port, kMinPort, kMaxPort },
        { kPrefixColumn, values.prefixLength, kMinPrefixLength, kMaxPrefixLength },
        { kWaitColumn, values.waitSeconds, kMinWaitSeconds, kMaxWaitSeconds },
    };
    for (const auto& one : all) {
        if (one.value < one.low || one.value > one.high)
            throw CoreError(QStringLiteral("%1 aceita de %2, não %3")
                                .arg(QString::fromLatin1(one.column), rangeText(one.low, one.high))
                                .arg(one.value));
    }
}

void WakeSettings::store(const char* column, int value, int low, int high) const
{
    const QString name = QString::fromLatin1(column);
    if (value < low || value > high)
        throw CoreError(QStringLiteral("%1 aceita de %2, não %3").arg(name, rangeText(low, high)).arg(value));
    ConfigColumns::storeInteger(m_db, name, value);
}
