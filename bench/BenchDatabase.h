// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A station database in a temporary folder with N registered stations, opened as the program's connection.

#include <QString>
#include <QTemporaryDir>

class BenchDatabase
{
public:
    // Stations i = 0..count-1: NOME "EST<i>", HOST "estacao-<i>", IP the agent's source address.
    // connInfo: empty for a SQLite file; otherwise the register is on that server's database.
    BenchDatabase(int count, const QString& tipoConex, const QString& connInfo = QString());
    ~BenchDatabase();

    QString folder() const;
    // The folder that holds Banco/: where a copy of the program finds this database.
    QString root() const { return m_dir.path(); }
    int count() const { return m_count; }

    static QString nome(int index);
    static QString host(int index);
    // What the resolver answers for the agent's address: the host in upper case, so the
    // matching's folding of letter case is part of what is measured.
    static QString resolvedName(int index);
    static QString ip(int index);

private:
    QTemporaryDir m_dir;
    int m_count;
};
