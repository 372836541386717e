// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A second connection of the test's own to a database: a SQLite file, or the server a connection file names.
// Sets up odd tables, inspects rows, holds locks.

#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVariantList>

class SideConnection
{
public:
    // Opens (and, unlike the program, may create) the file with no busy wait of its own; a PostgreSQL
    // connection file (TempDatabase::filePath) opens its server database instead.
    explicit SideConnection(const QString& file);
    ~SideConnection();
    SideConnection(const SideConnection&) = delete;
    SideConnection& operator=(const SideConnection&) = delete;

    bool isOpen() const;
    // Runs one statement with its values bound in order; answers the engine's error text, empty on success.
    QString exec(const QString& statement, const QVariantList& values = {});
    // First column of the first row, an invalid QVariant when there is none or the statement fails.
    QVariant scalar(const QString& statement, const QVariantList& values = {});
    // Every row of a select, each row as the list of its columns.
    QList<QVariantList> rows(const QString& statement);
    // Column names of a table, in order; a server's folded names are given in capitals, as written.
    QStringList columns(const QString& table);
    bool isPostgres() const { return m_postgres; }

private:
    QString m_name;
    bool m_postgres = false;
};
