// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/OperatorRegister.h"

#include "core/CoreError.h"
#include "core/TokenDigest.h"
#include "data/Database.h"
#include "data/SqlFailure.h"
#include "data/WriteTransaction.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

QString table()
{
    return QString::fromLatin1(OperatorRegister::kTable);
}

[[noreturn]] void fail(const QSqlQuery& query)
{
    throw CoreError(SqlFailure::reason(query.lastError()));
}

void exec(QSqlQuery& query)
{
    if (!query.exec())
        fail(query);
}

void prepare(QSqlQuery& query, const QString& statement)
{
    if (!query.prepare(statement))
        fail(query);
}

// Rooms are kept as one text, separated by commas: a room name never holds one (the command line
// splits --salas on them too).
QStringList roomsOf(const QString& text)
{
    QStringList rooms;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString room = part.trimmed();
        if (!room.isEmpty())
            rooms << room;
    }
    return rooms;
}

Operator rowOf(const QSqlQuery& query)
{
    Operator op;
    op.nome = query.value(0).toString();
    op.salas = roomsOf(query.value(2).toString());
    op.admin = query.value(3).toInt() != 0;
    return op;
}

} // namespace

OperatorRegister::OperatorRegister(const QSqlDatabase& db)
    : m_db(db)
{
}

OperatorRegister::OperatorRegister()
    : m_db(Database::connection())
{
}

QString OperatorRegister::nameProblem(const QString& nome)
{
    if (nome.trimmed().isEmpty())
        return QStringLiteral("o nome do operador está vazio");
    if (nome.size() > kMaxName)
        return QStringLiteral("o nome do operador passa de %1 caracteres").arg(kMaxName);
    for (const QChar c : nome) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return QStringLiteral("o nome do operador tem caracteres de controle");
    }
    if (nome != nome.trimmed())
        return QStringLiteral("o nome do operador começa ou termina com espaço");
    return {};
}

bool OperatorRegister::hasTable() const
{
    for (const QString& name : m_db.tables()) {
        if (name.compare(table(), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void OperatorRegister::ensureTable() const
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("create table if not exists %1 (NOME VARCHAR(%2) NOT NULL, "
                                   "HASH VARCHAR(64) NOT NULL, SALAS VARCHAR(%3) NOT NULL, "
                                   "ADMIN INTEGER NOT NULL)")
                        .arg(table())
                        .arg(kMaxName)
                        .arg(kMaxRooms)))
        fail(query);
}

void OperatorRegister::add(const Operator& op, const QByteArray& token) const
{
    const QString problem = nameProblem(op.nome);
    if (!problem.isEmpty())
        throw CoreError(problem);
    QStringList rooms;
    for (const QString& room : op.salas) {
        if (!room.trimmed().isEmpty())
            rooms << room.trimmed();
    }
    // Never a null text: that would be NULL in the column.
    const QString salas = rooms.isEmpty() ? QStringLiteral("") : rooms.join(QLatin1Char(','));
    if (salas.size() > kMaxRooms)
        throw CoreError(QStringLiteral("as salas do operador passam de %1 caracteres").arg(kMaxRooms));
    if (token.isEmpty())
        throw CoreError(QStringLiteral("o token do operador está vazio"));
    WriteTransaction transaction(m_db);
    ensureTable();
    QSqlQuery query(m_db);
    prepare(query, QStringLiteral("select count(*) from %1 where lower(NOME) = lower(?)").arg(table()));
    query.addBindValue(op.nome);
    exec(query);
    if (query.next() && query.value(0).toInt() > 0)
        throw CoreError(QStringLiteral("já existe o operador %1").arg(op.nome));
    prepare(
        query, QStringLiteral("insert into %1 (NOME, HASH, SALAS, ADMIN) values (?, ?, ?, ?)").arg(table()));
    query.addBindValue(op.nome);
    // Hex text, as the site token's: every engine stores and compares it alike.
    query.addBindValue(QString::fromLatin1(TokenDigest::of(token).toHex()));
    query.addBindValue(salas);
    query.addBindValue(op.admin ? 1 : 0);
    exec(query);
    transaction.commit();
}

bool OperatorRegister::remove(const QString& nome) const
{
    if (!hasTable())
        return false;
    WriteTransaction transaction(m_db);
    QSqlQuery query(m_db);
    prepare(query, QStringLiteral("delete from %1 where lower(NOME) = lower(?)").arg(table()));
    query.addBindValue(nome);
    exec(query);
    const bool removed = query.numRowsAffected() > 0;
    transaction.commit();
    return removed;
}

QList<Operator> OperatorRegister::all() const
{
    QList<Operator> found;
    if (!hasTable())
        return found;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    prepare(
        query, QStringLiteral("select NOME, HASH, SALAS, ADMIN from %1 order by lower(NOME)").arg(table()));
    exec(query);
    while (query.next())
        found << rowOf(query);
    if (query.lastError().isValid())
        fail(query);
    return found;
}

std::optional<Operator> OperatorRegister::byToken(const QByteArray& token) const
{
    if (token.isEmpty() || !hasTable())
        return std::nullopt;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    prepare(query, QStringLiteral("select NOME, HASH, SALAS, ADMIN from %1").arg(table()));
    exec(query);
    std::optional<Operator> match;
    while (query.next()) {
        const QByteArray hex = query.value(1).toString().trimmed().toLatin1();
        const QByteArray digest = QByteArray::fromHex(hex);
        // A damaged value matches nothing; the loop goes on either way.
        const bool good = digest.size() == TokenDigest::kSize && digest.toHex() == hex.toLower();
        if (TokenDigest::matches(token, good ? digest : QByteArray()) && !match)
            match = rowOf(query);
    }
    if (query.lastError().isValid())
        fail(query);
    return match;
}
