#include "support/SideConnection.h"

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
    query.prepare(QStringLiteral("select name from pragma_table_info(?)"));
    query.addBindValue(table);
    if (query.exec()) {
        while (query.next())
            names.append(query.value(0).toString());
    }
    return names;
}
