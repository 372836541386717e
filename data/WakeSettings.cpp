#include "data/WakeSettings.h"

#include "core/CoreError.h"
#include "data/Database.h"
#include "data/PostgresEngine.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

// The same first row the rest of the program reads: SQLite's row order, and on a server the
// rowid column it keeps for that.
const QString kFirstConfigRow = QStringLiteral("(select rowid from config order by rowid limit 1)");

[[noreturn]] void fail(const QSqlQuery& query)
{
    throw CoreError(query.lastError().text());
}

// The settings' columns that config has now, named as the program spells them. Asked of the
// catalogue, never with "select *": SQLite answers a statement prepared before another connection
// added a column with more columns than it announced, which Qt's driver does not survive.
QStringList settingColumns(const QSqlDatabase& db)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    const bool ok = PostgresEngine::isPostgres(db)
        ? query.exec(QStringLiteral("select column_name from information_schema.columns "
                                    "where table_schema = current_schema() and table_name = 'config'"))
        : query.exec(QStringLiteral("select name from pragma_table_info('config')"));
    if (!ok)
        fail(query);
    QStringList names;
    while (query.next()) {
        const QString name = query.value(0).toString();
        for (const char* column :
            { WakeSettings::kRepeatsColumn, WakeSettings::kPortColumn, WakeSettings::kPrefixColumn }) {
            if (name.compare(QLatin1String(column), Qt::CaseInsensitive) == 0)
                names.append(QString::fromLatin1(column));
        }
    }
    if (query.lastError().isValid())
        fail(query);
    return names;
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
        else
            values.prefixLength = valueIn(value, kMinPrefixLength, kMaxPrefixLength, kDefaultPrefixLength);
    }
    return values;
}

void WakeSettings::setRepeats(int repeats) const
{
    store(kRepeatsColumn, repeats, kMinRepeats, kMaxRepeats);
}

void WakeSettings::setPort(int port) const
{
    store(kPortColumn, port, 1, 65535);
}

void WakeSettings::setPrefixLength(int prefixLength) const
{
    store(kPrefixColumn, prefixLength, kMinPrefixLength, kMaxPrefixLength);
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
        { kPortColumn, values.port, 1, 65535 },
        { kPrefixColumn, values.prefixLength, kMinPrefixLength, kMaxPrefixLength },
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

    // Inside a transaction of its own when none is open, so the column and the value come together.
    const bool own = m_db.transaction();
    try {
        if (!settingColumns(m_db).contains(name)) {
            QSqlQuery alter(m_db);
            if (!alter.exec(QStringLiteral("alter table config add column %1 INTEGER").arg(name)))
                fail(alter);
        }
        QSqlQuery update(m_db);
        if (!update.prepare(
                QStringLiteral("update config set %1 = ? where rowid = ").arg(name) + kFirstConfigRow))
            fail(update);
        update.addBindValue(value);
        if (!update.exec())
            fail(update);
        if (update.numRowsAffected() <= 0) {
            QSqlQuery insert(m_db);
            if (!insert.prepare(QStringLiteral("insert into config (%1) values (?)").arg(name)))
                fail(insert);
            insert.addBindValue(value);
            if (!insert.exec())
                fail(insert);
        }
        if (own && !m_db.commit())
            throw CoreError(m_db.lastError().text());
    } catch (...) {
        if (own)
            m_db.rollback();
        throw;
    }
}
