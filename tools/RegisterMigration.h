// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Copies a whole SQLite register (stations, settings, picture, magic-packet password) into an empty one on a
// server.

#include <QSqlDatabase>
#include <QString>

class RegisterMigration
{
public:
    struct Counts
    {
        int stations = 0;
        int configRows = 0;
    };

    // The SQLite file a source names: the file itself, or kelvarin.db inside a database folder.
    static QString sourceFile(const QString& source);

    // Copies every row of estacoes (COD, DEL and texts exactly as stored) and of config (in its order)
    // from the SQLite register in file into the open server register, in one transaction. Refuses a
    // target that is not on a server or already holds stations; on any error nothing is stored.
    static Counts copy(const QString& file, const QSqlDatabase& target);
};
