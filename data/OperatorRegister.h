// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operators in the register, in a table of their own made on first use (on both engines): each row a
// name, the digest of the operator's token (never the token), the rooms and the administrator mark.

#include "core/Operator.h"

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <optional>

class OperatorRegister
{
public:
    static constexpr const char* kTable = "operadores";
    // A name longer than the column, or one with characters a log line or a header would mangle, is refused.
    static constexpr int kMaxName = 60;
    static constexpr int kMaxRooms = 400;

    explicit OperatorRegister(const QSqlDatabase& db);
    OperatorRegister(); // the program's named connection

    // Stores a new operator whose token is token; only the token's digest is kept. CoreError when the
    // name is empty, too long, has control characters or is taken, or on the engine's failure.
    void add(const Operator& op, const QByteArray& token) const;
    // Whether an operator of that name (letter case ignored) was removed.
    bool remove(const QString& nome) const;
    // Every operator, by name.
    QList<Operator> all() const;
    // The operator whose token this is; none for an unknown or empty token. Every stored digest is
    // compared in full, so the time taken tells nothing of how close a guess came.
    std::optional<Operator> byToken(const QByteArray& token) const;

    // The check add() makes of a name; empty when it is good, else why not.
    static QString nameProblem(const QString& nome);

private:
    bool hasTable() const;
    void ensureTable() const;

    QSqlDatabase m_db;
};
