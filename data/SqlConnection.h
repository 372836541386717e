// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Closing and forgetting a named Qt SQL connection, which both engines' set-ups need.

#include <QSqlDatabase>
#include <QString>

namespace SqlConnection {

// Closes the named connection and removes it; nothing when there is none by that name. The
// handle is let go before the removal, as Qt asks.
inline void remove(const QString& name)
{
    if (!QSqlDatabase::contains(name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace SqlConnection
