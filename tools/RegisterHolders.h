// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finds which of an import's values a station of the register already holds, in time linear in both.

#include "tools/CsvImport.h"

#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <optional>
#include <vector>

class RegisterHolders
{
public:
    struct Holder
    {
        QString nome;
        bool deleted = false;
    };

    // Reads every row of estacoes, whatever its DEL, against the rows' values (column 0 NOME,
    // 1 HOST, 2 IP, 3 MACADRESS, as in CsvImport::columns()). The smaller side is kept in
    // memory as hashes and the larger one streamed past it, so memory follows the smaller of
    // the two. CoreError on an engine error.
    RegisterHolders(const QSqlDatabase& db, const QVector<CsvImport::Row>& rows);

    // The station holding text in that column, by the existence check's equality (letter case
    // does not count; a MAC address counts in any notation): an active one before a deleted
    // one, the first by COD otherwise. text is one of the rows' values.
    std::optional<Holder> holderOf(int column, const QString& text) const;

    // The text under which two values count as the same.
    static QString keyOf(int column, const QString& text);

private:
    size_t hashOf(int column, const QString& text) const;

    QSqlDatabase m_db;
    size_t m_seed;
    // Per column, the hashes both sides gave: only these can be a value already stored.
    QSet<size_t> m_hit[4];
};
