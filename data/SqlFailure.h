// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The reason a database statement failed, as one line a message can carry: the engine's own text, else the
// driver's, and never nothing (a connection the server dropped leaves Qt with no text at all).

#include <QString>

class QSqlError;
class QSqlDatabase;

class SqlFailure
{
public:
    static QString reason(const QSqlError& error);
    // What is said when the engine and the driver said nothing.
    static QString silentReason();
    // Leaves notices the server sends outside an answer ("terminating connection due to ...") to the
    // error of the statement they cut short, instead of libpq printing them on standard error.
    static void quietNotices(const QSqlDatabase& db);
};
