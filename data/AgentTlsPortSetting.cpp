#include "data/AgentTlsPortSetting.h"

#include "core/CoreError.h"
#include "data/Database.h"
#include "data/PostgresEngine.h"
#include "data/WakeSettings.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// The same first row the rest of the program reads: SQLite's row order, and on a server the rowid
// column it keeps for that.
const QString kFirstConfigRow = QStringLiteral("(select rowid from config order by rowid limit 1)");

[[noreturn]] void fail(const QSqlQuery& query)
{
    throw CoreError(query.lastError().text());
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
    // Asked of the catalogue, never with "select *": SQLite answers a statement prepared before
    // another connection added a column with more columns than it announced.
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool ok = PostgresEngine::isPostgres(m_db)
        ? query.exec(QStringLiteral("select column_name from information_schema.columns "
                                    "where table_schema = current_schema() and table_name = 'config'"))
        : query.exec(QStringLiteral("select name from pragma_table_info('config')"));
    if (!ok)
        fail(query);
    while (query.next()) {
        if (query.value(0).toString().compare(column(), Qt::CaseInsensitive) == 0)
            return true;
    }
    if (query.lastError().isValid())
        fail(query);
    return false;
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
    // Inside a transaction of its own when none is open, so the column and the value come together.
    const bool own = m_db.transaction();
    try {
        if (!hasColumn()) {
            QSqlQuery alter(m_db);
            if (!alter.exec(QStringLiteral("alter table config add column %1 INTEGER").arg(column())))
                fail(alter);
        }
        QSqlQuery update(m_db);
        if (!update.prepare(
                QStringLiteral("update config set %1 = ? where rowid = ").arg(column()) + kFirstConfigRow))
            fail(update);
        update.addBindValue(port);
        if (!update.exec())
            fail(update);
        if (update.numRowsAffected() <= 0) {
            QSqlQuery insert(m_db);
            if (!insert.prepare(QStringLiteral("insert into config (%1) values (?)").arg(column())))
                fail(insert);
            insert.addBindValue(port);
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
