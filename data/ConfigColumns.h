// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Integer settings kept in columns of the first config row that older databases lack until the first
// write adds them, on both engines.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <optional>

class ConfigColumns
{
public:
    // Which of the columns config has now, named as given, in the order given. Asked of the
    // catalogue, never with "select *": SQLite answers a statement prepared before another
    // connection added a column with more columns than it announced, which Qt's driver does
    // not survive. Throws CoreError on a database error.
    static QStringList present(const QSqlDatabase& db, const QStringList& columns);
    // Adds the column when missing, then stores the value into the first config row (inserting
    // one when the table is empty), inside a transaction of its own when none is open, so the
    // column and the value come together. Throws CoreError on a database error.
    static void storeInteger(QSqlDatabase db, const QString& column, int value);
    // The first config row's integer in column; none when the column is missing, the table empty or
    // the value null or no integer. Throws CoreError on a database error.
    static std::optional<int> readInteger(const QSqlDatabase& db, const QString& column);
    // The same first row the rest of the program reads: SQLite's row order, and on a server the
    // rowid column it keeps for that.
    static QString firstRow();
};
