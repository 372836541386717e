// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/RegisterHolders.h"

#include "core/CoreError.h"
#include "data/SqlFailure.h"
#include "data/StationKeys.h"

#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

QSqlQuery run(const QSqlDatabase& db, const QString& statement)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(statement))
        throw CoreError(SqlFailure::reason(query.lastError()));
    return query;
}

// COD is the row id, so this is the register in COD order; the first four columns are the values.
QSqlQuery selectAll(const QSqlDatabase& db, bool withOwner = false)
{
    return run(db,
        withOwner ? QStringLiteral("select NOME, HOST, IP, MACADRESS, DEL from estacoes order by COD")
                  : QStringLiteral("select NOME, HOST, IP, MACADRESS from estacoes order by COD"));
}

void checkEnd(const QSqlQuery& query)
{
    if (query.lastError().isValid())
        throw CoreError(SqlFailure::reason(query.lastError()));
}

const QString& textOf(const Station& station, int column)
{
    return column == 0 ? station.nome
        : column == 1  ? station.host
        : column == 2  ? station.ip
                       : station.macAdress;
}

} // namespace

RegisterHolders::RegisterHolders(const QSqlDatabase& db, const QVector<CsvImport::Row>& rows)
    : m_db(db)
    // A seed of this run's own: nobody can write a file whose values all fall on one hash.
    , m_seed(size_t(QRandomGenerator::global()->generate64()))
{
    QSqlQuery count = run(db, QStringLiteral("select count(*) from estacoes"));
    const qint64 stored = count.next() ? count.value(0).toLongLong() : 0;
    checkEnd(count);
    const bool keepRows = rows.size() <= stored;

    std::vector<size_t> kept[4];
    auto hit = [this, &kept](int column, size_t hash) {
        if (std::binary_search(kept[column].begin(), kept[column].end(), hash))
            m_hit[column].insert(hash);
    };
    if (keepRows) {
        for (int column = 0; column < 4; ++column) {
            kept[column].reserve(size_t(rows.size()));
            for (const CsvImport::Row& row : rows)
                kept[column].push_back(hashOf(column, textOf(row.station, column)));
            std::sort(kept[column].begin(), kept[column].end());
        }
        QSqlQuery query = selectAll(db);
        while (query.next()) {
            for (int column = 0; column < 4; ++column)
                hit(column, hashOf(column, query.value(column).toString()));
        }
        checkEnd(query);
    } else if (stored > 0) {
        for (std::vector<size_t>& hashes : kept)
            hashes.reserve(size_t(stored));
        QSqlQuery query = selectAll(db);
        while (query.next()) {
            for (int column = 0; column < 4; ++column)
                kept[column].push_back(hashOf(column, query.value(column).toString()));
        }
        checkEnd(query);
        for (int column = 0; column < 4; ++column) {
            std::sort(kept[column].begin(), kept[column].end());
            for (const CsvImport::Row& row : rows)
                hit(column, hashOf(column, textOf(row.station, column)));
        }
    }
}

QString RegisterHolders::keyOf(int column, const QString& text)
{
    // As the register window and the database's indexes judge it: as stored, letter case not
    // counting; a MAC captured from an agent may be stored with separators and is still the same card.
    return StationKeys::key(column, text);
}

size_t RegisterHolders::hashOf(int column, const QString& text) const
{
    return qHash(keyOf(column, text), m_seed);
}

std::optional<RegisterHolders::Holder> RegisterHolders::holderOf(int column, const QString& text) const
{
    if (!m_hit[column].contains(hashOf(column, text)))
        return std::nullopt;
    // A hash says "perhaps"; the register, read once more, says which station, if any. This
    // runs only for a value that is really there, or for the rare one that only shares a hash.
    const QString key = keyOf(column, text);
    std::optional<Holder> found;
    QSqlQuery query = selectAll(m_db, true);
    while (query.next()) {
        if (keyOf(column, query.value(column).toString()) != key)
            continue;
        const bool deleted = query.value(4).toString() == QLatin1String("S");
        if (!found || (found->deleted && !deleted))
            found = Holder { query.value(0).toString(), deleted };
        if (!found->deleted)
            break;
    }
    checkEnd(query);
    return found;
}
