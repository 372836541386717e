// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One operator of the console: a name, the rooms whose stations they may command, and whether they are an
// administrator (every room, and the register and settings besides). Who reaches the console from outside
// (the HTTP API, its panel) is one of these, named by a token of their own.

#include <QString>
#include <QStringList>

struct Operator
{
    QString nome;
    // The rooms as given, letter case kept; compared ignoring it.
    QStringList salas;
    bool admin = false;

    // Whether this operator may command a station standing in sala. An administrator may command every
    // station; anyone else only those of the rooms they were given, never those of no room.
    bool mayCommandIn(const QString& sala) const
    {
        if (admin)
            return true;
        const QString wanted = sala.trimmed();
        if (wanted.isEmpty())
            return false;
        for (const QString& own : salas) {
            if (own.trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
    // Whether this operator may change the register's stations and its settings.
    bool mayChangeRegister() const { return admin; }
};
