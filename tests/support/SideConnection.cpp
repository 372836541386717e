// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/SideConnection.h"

#include "data/ConnInfo.h"
#include "data/PostgresEngine.h"

#include <QAtomicInt>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
QAtomicInt s_counter;
}

SideConnection::SideConnection(const QString& file)
    : m_name(QStringLiteral("side-%1").arg(s_counter.fetchAndAddRelaxed(1)))
{
    if (file.endsWith(QLatin1String(PostgresEngine::kConnectionFileName))) {
        m_postgres = true;
        QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(PostgresEngine::kDriverName), m_name);
        const QString folder
            = file.left(file.size() - qsizetype(qstrlen(PostgresEngine::kConnectionFileName)));
        ConnInfo::parse(PostgresEngine::readConnectionFile(folder)).applyTo(db);
        db.open();
        return;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    db.setDatabaseName(file);
    db.open();
}

SideConnection::~SideConnection()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

bool SideConnection::isOpen() const
{
    return QSqlDatabase::database(m_name, false).isOpen();
}

QString SideConnection::exec(const QString& statement, const QVariantList& values)
{
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    // A server prepares no schema statement, so one without values runs as it is.
    if (values.isEmpty())
        return query.exec(statement) ? QString() : query.lastError().text();
    if (!query.prepare(statement))
        return query.lastError().text();
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        return query.lastError().text();
    return QString();
}

QVariant SideConnection::scalar(const QString& statement, const QVariantList& values)
{
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        return QVariant();
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec() || !query.next())
        return QVariant();
    return query.value(0);
}

QList<QVariantList> SideConnection::rows(const QString& statement)
{
    QList<QVariantList> result;
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.setForwardOnly(true);
    if (!query.exec(statement))
        return result;
    const int count = query.record().count();
    while (query.next()) {
        QVariantList row;
        for (int i = 0; i < count; ++i)
            row.append(query.value(i));
        result.append(row);
    }
    return result;
}

QStringList SideConnection::columns(const QString& table)
{
    QStringList names;
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    query.setForwardOnly(true);
    query.prepare(m_postgres ? QStringLiteral("select column_name from information_schema.columns "
                                              "where table_name = ? order by ordinal_position")
                             : QStringLiteral("select name from pragma_table_info(?)"));
    query.addBindValue(m_postgres ? table.toLower() : table);
    if (query.exec()) {
        while (query.next())
            names.append(m_postgres ? query.value(0).toString().toUpper() : query.value(0).toString());
    }
    return names;
}
