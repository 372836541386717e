// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/SiteToken.h"

#include "core/CoreError.h"
#include "core/TokenDigest.h"
#include "data/Database.h"
#include "data/SqlFailure.h"
#include "data/WriteTransaction.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

QString table()
{
    return QString::fromLatin1(SiteToken::kTable);
}

void exec(QSqlQuery& query, const QString& statement)
{
    if (!query.exec(statement))
        throw CoreError(SqlFailure::reason(query.lastError()));
}

} // namespace

SiteToken::SiteToken(const QSqlDatabase& db)
    : m_db(db)
{
}

SiteToken::SiteToken()
    : m_db(Database::connection())
{
}

bool SiteToken::hasTable() const
{
    for (const QString& name : m_db.tables()) {
        if (name.compare(table(), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void SiteToken::store(const QByteArray& token) const
{
    // Hex text rather than a blob: every engine stores and compares it alike.
    const QString hex = QString::fromLatin1(TokenDigest::of(token).toHex());
    WriteTransaction transaction(m_db);
    QSqlQuery query(m_db);
    exec(query, QStringLiteral("create table if not exists %1 (HASH VARCHAR(64) NOT NULL)").arg(table()));
    exec(query, QStringLiteral("delete from %1").arg(table()));
    if (!query.prepare(QStringLiteral("insert into %1 (HASH) values (?)").arg(table())))
        throw CoreError(SqlFailure::reason(query.lastError()));
    query.addBindValue(hex);
    if (!query.exec())
        throw CoreError(SqlFailure::reason(query.lastError()));
    transaction.commit();
}

QByteArray SiteToken::digest() const
{
    if (!hasTable())
        return {};
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    exec(query, QStringLiteral("select HASH from %1").arg(table()));
    if (!query.next()) {
        if (query.lastError().isValid())
            throw CoreError(SqlFailure::reason(query.lastError()));
        return {};
    }
    const QByteArray hex = query.value(0).toString().trimmed().toLatin1();
    const QByteArray bytes = QByteArray::fromHex(hex);
    // A damaged value is no token at all: nothing can match it.
    return bytes.size() == TokenDigest::kSize && bytes.toHex() == hex.toLower() ? bytes : QByteArray();
}
