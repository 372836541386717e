// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A transaction that holds the register's write lock from its first statement, on either engine.

#include <QSqlDatabase>

class WriteTransaction
{
public:
    // Begins at once: SQLite's write lock, or on a server a lock on estacoes that lets others read
    // but not write until the end. CoreError when the lock cannot be had.
    explicit WriteTransaction(const QSqlDatabase& db);
    // Rolls back unless committed.
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    void commit();
    void rollback();

private:
    QSqlDatabase m_db;
    bool m_open = false;
};
