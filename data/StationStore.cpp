// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/StationStore.h"

#include "core/CoreError.h"
#include "data/Database.h"
#include "data/PostgresEngine.h"
#include "data/SqlFailure.h"
#include "data/StationKeys.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {

// Every text works on both engines. The orders are SQLite's own row order, written out so a server,
// which keeps none, lists the same; on a server config's rowid is a column of its own.
const QString kSelectActive = QStringLiteral("select * from estacoes where DEL='N' order by COD");
const QString kSelectDeleted = QStringLiteral("select * from estacoes where DEL='S' order by COD");
const QString kSelectConfig = QStringLiteral("select * from config order by rowid");
const QString kFirstConfigRow = QStringLiteral("(select rowid from config order by rowid limit 1)");
// PostgreSQL refuses a savepoint outside a transaction with this state.
const QString kNoActiveTransaction = QStringLiteral("25P01");

[[noreturn]] void fail(const QSqlQuery& query)
{
    // A repeat that only the database caught (another console wrote it meanwhile) is told as
    // such, not in the engine's words.
    const int refused = StationKeys::refusedColumn(query.lastError());
    if (refused >= 0)
        throw CoreError(StationKeys::refusalText(refused));
    throw CoreError(SqlFailure::reason(query.lastError()));
}

QSqlQuery prepared(const QSqlDatabase& db, const QString& statement, bool forwardOnly = false)
{
    QSqlQuery query(db);
    query.setForwardOnly(forwardOnly);
    if (!query.prepare(statement))
        fail(query);
    return query;
}

void run(QSqlQuery& query)
{
    if (!query.exec())
        fail(query);
}

void runFixed(const QSqlDatabase& db, const QString& statement)
{
    QSqlQuery query(db);
    if (!query.exec(statement))
        fail(query);
}

// select * gives no engine error for a column an older or damaged table lacks, so the
// readers name the missing field themselves rather than read it as empty.
int columnOf(const QSqlRecord& record, const QString& table, const QString& field)
{
    const int index = record.indexOf(field);
    if (index < 0)
        throw CoreError(QStringLiteral("Campo inexistente na tabela %1: %2").arg(table, field));
    return index;
}

// SQLite prepares a statement on the schema the connection last read. When another
// connection (kelvarin-banco adding a column, say) changed the table since, the first step
// prepares "select *" again with another number of columns than Qt's driver counted, and
// the driver then writes past its row. A statement of one fixed column reads the new schema
// first, so the "select *" after it is prepared on the table as it is.
void readCurrentSchema(const QSqlDatabase& db)
{
    if (PostgresEngine::isPostgres(db))
        return;
    QSqlQuery query(db);
    query.exec(QStringLiteral("select count(*) from sqlite_master"));
}

QVector<Station> stationsOf(const QSqlDatabase& db, const QString& statement)
{
    readCurrentSchema(db);
    QSqlQuery query = prepared(db, statement, true);
    run(query);
    const QSqlRecord record = query.record();
    const QString table = QStringLiteral("estacoes");
    const int cod = columnOf(record, table, QStringLiteral("COD"));
    const int nome = columnOf(record, table, QStringLiteral("NOME"));
    const int host = columnOf(record, table, QStringLiteral("HOST"));
    const int ip = columnOf(record, table, QStringLiteral("IP"));
    const int mac = columnOf(record, table, QStringLiteral("MACADRESS"));
    const int del = columnOf(record, table, QStringLiteral("DEL"));
    // A register made before stations had passwords of their own has no such column.
    const int senhaWol = record.indexOf(QString::fromLatin1(StationStore::kStationWolColumn));
    // A register made before rooms has no SALA: every station there is in none.
    const int sala = record.indexOf(QStringLiteral("SALA"));

    QVector<Station> stations;
    while (query.next()) {
        Station station;
        station.cod = query.value(cod).toInt();
        station.nome = query.value(nome).toString();
        station.host = query.value(host).toString();
        station.ip = query.value(ip).toString();
        station.macAdress = query.value(mac).toString();
        station.del = query.value(del).toString();
        if (senhaWol >= 0)
            station.senhaWol = query.value(senhaWol).toString();
        if (sala >= 0)
            station.sala = query.value(sala).toString();
        stations.append(station);
    }
    if (query.lastError().isValid())
        fail(query);
    return stations;
}

// The column each accepted field name reads; nothing the caller passes is ever put into SQL.
QString columnStatement(const QString& field)
{
    static const QString names[] = { QStringLiteral("NOME"), QStringLiteral("HOST"), QStringLiteral("IP"),
        QStringLiteral("MACADRESS") };
    static const QString statements[]
        = { QStringLiteral("select NOME from estacoes"), QStringLiteral("select HOST from estacoes"),
              QStringLiteral("select IP from estacoes"), QStringLiteral("select MACADRESS from estacoes") };
    for (int i = 0; i < 4; ++i) {
        if (field.compare(names[i], Qt::CaseInsensitive) == 0)
            return statements[i];
    }
    return QString();
}

// A savepoint works both alone and inside a transaction the caller already holds, so a
// change of several statements is all or nothing either way. PostgreSQL takes one only inside a
// transaction, so there, without one, the change gets a transaction of its own.
template <typename Body> void inSavepoint(const QSqlDatabase& db, const QString& name, Body body)
{
    QSqlQuery savepoint(db);
    if (!savepoint.exec(QStringLiteral("SAVEPOINT ") + name)) {
        if (savepoint.lastError().nativeErrorCode() != kNoActiveTransaction)
            fail(savepoint);
        runFixed(db, QStringLiteral("BEGIN"));
        try {
            body();
        } catch (...) {
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            throw;
        }
        runFixed(db, QStringLiteral("COMMIT"));
        return;
    }
    try {
        body();
    } catch (...) {
        QSqlQuery undo(db);
        undo.exec(QStringLiteral("ROLLBACK TO ") + name);
        undo.exec(QStringLiteral("RELEASE ") + name);
        throw;
    }
    runFixed(db, QStringLiteral("RELEASE ") + name);
}

} // namespace

StationStore::StationStore(const QSqlDatabase& db)
    : m_db(db)
{
}

StationStore::StationStore()
    : m_db(Database::connection())
{
}

bool StationStore::sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QVector<Station> StationStore::activeStations() const
{
    return stationsOf(m_db, kSelectActive);
}

QVector<Station> StationStore::deletedStations() const
{
    return stationsOf(m_db, kSelectDeleted);
}

QVector<Station> StationStore::activeWakeTargets() const
{
    readCurrentSchema(m_db);
    // A table without one of them is named as the full read names it, not in the engine's words.
    const QSqlRecord record = m_db.record(QStringLiteral("estacoes"));
    const QString table = QStringLiteral("estacoes");
    for (const QString& field :
        { QStringLiteral("COD"), QStringLiteral("NOME"), QStringLiteral("MACADRESS"), QStringLiteral("DEL") })
        columnOf(record, table, field);
    const bool withPassword = record.indexOf(QString::fromLatin1(kStationWolColumn)) >= 0;
    QSqlQuery query = prepared(m_db,
        withPassword
            ? QStringLiteral("select COD, NOME, MACADRESS, SENHAWOL from estacoes where DEL='N' order by COD")
            : QStringLiteral("select COD, NOME, MACADRESS from estacoes where DEL='N' order by COD"),
        true);
    run(query);
    QVector<Station> stations;
    while (query.next()) {
        Station station;
        station.cod = query.value(0).toInt();
        station.nome = query.value(1).toString();
        station.macAdress = query.value(2).toString();
        if (withPassword)
            station.senhaWol = query.value(3).toString();
        station.del = QStringLiteral("N");
        stations.append(station);
    }
    if (query.lastError().isValid())
        fail(query);
    return stations;
}

bool StationStore::dadosExistem(const QString& table, const QString& field, const QString& text) const
{
    if (table.compare(QStringLiteral("ESTACOES"), Qt::CaseInsensitive) != 0)
        throw CoreError(QStringLiteral("Tabela desconhecida: %1").arg(table));
    const QString statement = columnStatement(field);
    if (statement.isEmpty())
        throw CoreError(QStringLiteral("Campo desconhecido: %1").arg(field));

    // SQLite's upper() and NOCASE fold ASCII letters only; the comparison is made here so
    // that "ESTAÇÃO" and "estação" count as the same name too. Both sides are compared as
    // they are stored: a text longer than the field, or with blanks at its ends, is the
    // same station as the stored one it would become.
    int column = 0;
    while (StationKeys::fieldName(column).compare(field, Qt::CaseInsensitive) != 0)
        ++column;
    const QString key = StationKeys::key(column, text);
    QSqlQuery query = prepared(m_db, statement, true);
    run(query);
    while (query.next()) {
        if (StationKeys::key(column, query.value(0).toString()) == key)
            return true;
    }
    if (query.lastError().isValid())
        fail(query);
    return false;
}

QString StationStore::storedSala(const QString& sala)
{
    return cutToWidth(sala.trimmed(), kSalaWidth).trimmed();
}

bool StationStore::hasSalaColumn() const
{
    // Asked of the catalogue, not with "select *": a statement SQLite prepared before another
    // connection added the column would announce one column fewer than it gives.
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool ok = PostgresEngine::isPostgres(m_db)
        ? query.exec(QStringLiteral("select column_name from information_schema.columns "
                                    "where table_schema = current_schema() and table_name = 'estacoes'"))
        : query.exec(QStringLiteral("select name from pragma_table_info('estacoes')"));
    if (!ok)
        fail(query);
    while (query.next()) {
        if (query.value(0).toString().compare(QLatin1String("SALA"), Qt::CaseInsensitive) == 0)
            return true;
    }
    if (query.lastError().isValid())
        fail(query);
    return false;
}

bool StationStore::salaColumnFor(
    qsizetype count, const std::function<const Station&(qsizetype)>& stationAt) const
{
    if (hasSalaColumn())
        return true;
    bool anyRoom = false;
    for (qsizetype i = 0; i < count && !anyRoom; ++i)
        anyRoom = !storedSala(stationAt(i).sala).isEmpty();
    if (!anyRoom)
        return false;
    // Added inside the caller's write when it holds one, so the column comes with the first room.
    runFixed(m_db,
        PostgresEngine::isPostgres(m_db)
            ? QStringLiteral("alter table estacoes add column SALA VARCHAR")
            : QStringLiteral("alter table estacoes add column SALA VARCHAR(30)"));
    return true;
}

int StationStore::insertStation(const Station& station) const
{
    // A new row with no room needs no SALA, whether the column is there or not: the catalogue is not
    // asked, so adding stations one by one costs what it did before rooms.
    const bool withSala = !storedSala(station.sala).isEmpty()
        && salaColumnFor(1, [&](qsizetype) -> const Station& { return station; });
    // returning: the engine's own answer for this very row, on either engine.
    QSqlQuery query = prepared(m_db,
        withSala ? QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS, SALA, DEL) "
                                  "values (?, ?, ?, ?, ?, 'N') returning COD")
                 : QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS, DEL) "
                                  "values (?, ?, ?, ?, 'N') returning COD"));
    query.addBindValue(StationKeys::stored(StationKeys::Nome, station.nome));
    query.addBindValue(StationKeys::stored(StationKeys::Host, station.host));
    query.addBindValue(StationKeys::stored(StationKeys::Ip, station.ip));
    query.addBindValue(StationKeys::stored(StationKeys::MacAdress, station.macAdress));
    if (withSala)
        query.addBindValue(storedSala(station.sala));
    run(query);
    if (!query.next())
        fail(query);
    const int cod = query.value(0).toInt();
    query.finish();
    return cod;
}

void StationStore::insertStations(
    qsizetype count, const std::function<const Station&(qsizetype)>& stationAt) const
{
    // Rows a statement takes at once: the engine's and the driver's work per statement is
    // then shared by many rows, well under either engine's limit of bound values.
    constexpr qsizetype kBlock = 64;
    bool anyRoom = false;
    for (qsizetype i = 0; i < count && !anyRoom; ++i)
        anyRoom = !storedSala(stationAt(i).sala).isEmpty();
    const bool withSala = anyRoom && salaColumnFor(count, stationAt);
    const int perRow = withSala ? 5 : 4;
    const auto statement = [withSala](qsizetype rows) {
        QString text = withSala
            ? QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS, SALA, DEL) values ")
            : QStringLiteral("insert into estacoes (NOME, HOST, IP, MACADRESS, DEL) values ");
        const QString row
            = withSala ? QStringLiteral("(?, ?, ?, ?, ?, 'N')") : QStringLiteral("(?, ?, ?, ?, 'N')");
        for (qsizetype i = 0; i < rows; ++i)
            text += i == 0 ? row : QStringLiteral(", ") + row;
        return text;
    };
    const auto bind = [withSala](QSqlQuery& query, int first, const Station& station) {
        query.bindValue(first, StationKeys::stored(StationKeys::Nome, station.nome));
        query.bindValue(first + 1, StationKeys::stored(StationKeys::Host, station.host));
        query.bindValue(first + 2, StationKeys::stored(StationKeys::Ip, station.ip));
        query.bindValue(first + 3, StationKeys::stored(StationKeys::MacAdress, station.macAdress));
        if (withSala)
            query.bindValue(first + 4, storedSala(station.sala));
    };
    const qsizetype whole = count / kBlock * kBlock;
    if (whole > 0) {
        QSqlQuery block = prepared(m_db, statement(kBlock), true);
        for (qsizetype at = 0; at < whole; at += kBlock) {
            for (qsizetype i = 0; i < kBlock; ++i)
                bind(block, int(i * perRow), stationAt(at + i));
            run(block);
        }
    }
    if (whole < count) {
        QSqlQuery tail = prepared(m_db, statement(count - whole), true);
        for (qsizetype i = whole; i < count; ++i)
            bind(tail, int((i - whole) * perRow), stationAt(i));
        run(tail);
    }
}

void StationStore::updateStation(int cod, const Station& station) const
{
    const bool withSala = salaColumnFor(1, [&](qsizetype) -> const Station& { return station; });
    QSqlQuery query = prepared(m_db,
        withSala
            ? QStringLiteral("update estacoes set NOME = ?, HOST = ?, IP = ?, MACADRESS = ?, SALA = ?, DEL = "
                             "'N' where COD = ?")
            : QStringLiteral(
                "update estacoes set NOME = ?, HOST = ?, IP = ?, MACADRESS = ?, DEL = 'N' where COD = ?"));
    query.addBindValue(StationKeys::stored(StationKeys::Nome, station.nome));
    query.addBindValue(StationKeys::stored(StationKeys::Host, station.host));
    query.addBindValue(StationKeys::stored(StationKeys::Ip, station.ip));
    query.addBindValue(StationKeys::stored(StationKeys::MacAdress, station.macAdress));
    if (withSala)
        query.addBindValue(storedSala(station.sala));
    query.addBindValue(cod);
    run(query);
}

void StationStore::setDeleted(int cod, bool deleted) const
{
    QSqlQuery query = prepared(m_db, QStringLiteral("update estacoes set DEL = ? where COD = ?"));
    query.addBindValue(deleted ? QStringLiteral("S") : QStringLiteral("N"));
    query.addBindValue(cod);
    run(query);
}

namespace {

// The row as it was read: an older tool may have left a text NULL, which reads as empty.
const QString kAsRead
    = QStringLiteral(" where COD = ? and coalesce(NOME, '') = ? and coalesce(HOST, '') = ? "
                     "and coalesce(IP, '') = ? and coalesce(MACADRESS, '') = ? and DEL = ?");

const QString kSalaAsRead = QStringLiteral(" and coalesce(SALA, '') = ?");

void bindAsRead(QSqlQuery& query, const Station& asRead)
{
    // A NULL read gives a null QString, which the drivers bind as NULL again: compared as empty.
    const auto text = [](const QString& value) { return value.isNull() ? QStringLiteral("") : value; };
    query.addBindValue(asRead.cod);
    query.addBindValue(text(asRead.nome));
    query.addBindValue(text(asRead.host));
    query.addBindValue(text(asRead.ip));
    query.addBindValue(text(asRead.macAdress));
    query.addBindValue(text(asRead.del));
}

} // namespace

bool StationStore::updateStationAsRead(const Station& asRead, const Station& station) const
{
    // The room is part of the row as read once the register has rooms: a room set elsewhere meanwhile
    // is not undone by an edit of the row as it was.
    const bool hadSala = hasSalaColumn();
    const bool withSala = hadSala || salaColumnFor(1, [&](qsizetype) -> const Station& { return station; });
    QSqlQuery query = prepared(m_db,
        (withSala
                ? QStringLiteral(
                    "update estacoes set NOME = ?, HOST = ?, IP = ?, MACADRESS = ?, SALA = ?, DEL = 'N'")
                : QStringLiteral("update estacoes set NOME = ?, HOST = ?, IP = ?, MACADRESS = ?, DEL = 'N'"))
            + kAsRead + (hadSala ? kSalaAsRead : QString()));
    query.addBindValue(StationKeys::stored(StationKeys::Nome, station.nome));
    query.addBindValue(StationKeys::stored(StationKeys::Host, station.host));
    query.addBindValue(StationKeys::stored(StationKeys::Ip, station.ip));
    query.addBindValue(StationKeys::stored(StationKeys::MacAdress, station.macAdress));
    if (withSala)
        query.addBindValue(storedSala(station.sala));
    bindAsRead(query, asRead);
    if (hadSala)
        query.addBindValue(asRead.sala.isNull() ? QStringLiteral("") : asRead.sala);
    run(query);
    return query.numRowsAffected() > 0;
}

bool StationStore::setDeletedAsRead(const Station& asRead, bool deleted) const
{
    const bool hadSala = hasSalaColumn();
    QSqlQuery query = prepared(
        m_db, QStringLiteral("update estacoes set DEL = ?") + kAsRead + (hadSala ? kSalaAsRead : QString()));
    query.addBindValue(deleted ? QStringLiteral("S") : QStringLiteral("N"));
    bindAsRead(query, asRead);
    if (hadSala)
        query.addBindValue(asRead.sala.isNull() ? QStringLiteral("") : asRead.sala);
    run(query);
    return query.numRowsAffected() > 0;
}

bool StationStore::hasStationWolColumn() const
{
    readCurrentSchema(m_db);
    return m_db.record(QStringLiteral("estacoes")).indexOf(QString::fromLatin1(kStationWolColumn)) >= 0;
}

bool StationStore::setStationWolPassword(int cod, const QString& hex) const
{
    const QString text = hex.trimmed().toUpper();
    if (!text.isEmpty() && !isWolPasswordText(text))
        throw CoreError(
            QStringLiteral("A senha do pacote mágico da estação tem 12 dígitos hexadecimais, não \"%1\"")
                .arg(hex));
    // Clearing a password a register never had needs no column.
    if (text.isEmpty() && !hasStationWolColumn())
        return true;
    bool changed = false;
    inSavepoint(m_db, QStringLiteral("senhawolestacao"), [&] {
        if (!hasStationWolColumn())
            runFixed(m_db, QStringLiteral("alter table estacoes add column SENHAWOL VARCHAR(12)"));
        QSqlQuery update = prepared(m_db, QStringLiteral("update estacoes set SENHAWOL = ? where COD = ?"));
        // Empty is stored as NULL: the site's password, as for a row written before the column.
        update.addBindValue(text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text));
        update.addBindValue(cod);
        run(update);
        changed = update.numRowsAffected() > 0;
    });
    return changed;
}

QString StationStore::stationWolPassword(int cod) const
{
    if (!hasStationWolColumn())
        return QString();
    QSqlQuery query = prepared(m_db, QStringLiteral("select SENHAWOL from estacoes where COD = ?"), true);
    query.addBindValue(cod);
    run(query);
    if (!query.next()) {
        if (query.lastError().isValid())
            fail(query);
        return QString();
    }
    return query.value(0).toString();
}

bool StationStore::isWolPasswordText(const QString& text)
{
    if (text.size() != 2 * kWolPasswordSize)
        return false;
    for (const QChar c : text) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex)
            return false;
    }
    return true;
}

int StationStore::updateMacByName(const QString& nome, const QString& mac) const
{
    QSqlQuery query = prepared(m_db, QStringLiteral("update estacoes set MACADRESS = ? where NOME = ?"));
    query.addBindValue(mac);
    query.addBindValue(nome);
    run(query);
    return query.numRowsAffected();
}

bool StationStore::setMacByCod(int cod, const QString& mac) const
{
    QSqlQuery query = prepared(m_db, QStringLiteral("update estacoes set MACADRESS = ? where COD = ?"));
    query.addBindValue(mac);
    query.addBindValue(cod);
    run(query);
    return query.numRowsAffected() > 0;
}

namespace {

// The first config row; TIPOCONEX is read only when asked for, and then must be there.
ConfigRow configRowOf(const QSqlDatabase& db, bool withTipoConex)
{
    readCurrentSchema(db);
    QSqlQuery query = prepared(db, kSelectConfig, true);
    run(query);
    const QSqlRecord record = query.record();
    const int tipoConex
        = withTipoConex ? columnOf(record, QStringLiteral("config"), QStringLiteral("TIPOCONEX")) : -1;
    const int fotoIni = record.indexOf(QStringLiteral("FOTOINI"));
    const int tipoImage = record.indexOf(QStringLiteral("TIPOIMAGE"));
    ConfigRow row;
    if (!query.next()) {
        if (query.lastError().isValid())
            fail(query);
        return row;
    }
    row.present = true;
    if (tipoConex >= 0)
        row.tipoConex = query.value(tipoConex).toString();
    // Both or neither: a picture without its kind is no picture.
    if (fotoIni >= 0 && tipoImage >= 0) {
        row.fotoIni = query.value(fotoIni).toByteArray();
        row.tipoImage = query.value(tipoImage).toString();
    }
    return row;
}

} // namespace

ConfigRow StationStore::readConfig() const
{
    return configRowOf(m_db, true);
}

ConfigRow StationStore::readSplashPicture() const
{
    return configRowOf(m_db, false);
}

void StationStore::saveTipoConex(const QString& tipoConex) const
{
    const QString value = cutToWidth(tipoConex, kTipoConexWidth);
    inSavepoint(m_db, QStringLiteral("tipoconex"), [&] {
        QSqlQuery update = prepared(
            m_db, QStringLiteral("update config set TIPOCONEX = ? where rowid = ") + kFirstConfigRow);
        update.addBindValue(value);
        run(update);
        if (update.numRowsAffected() > 0)
            return;
        QSqlQuery insert = prepared(m_db, QStringLiteral("insert into config (TIPOCONEX) values (?)"));
        insert.addBindValue(value);
        run(insert);
    });
}

void StationStore::saveSplashPicture(const QByteArray& bytes, const QString& tipoImage) const
{
    const QString kind = cutToWidth(tipoImage, kTipoImageWidth);
    // An empty QByteArray binds as NULL in some drivers; keep it a blob of zero length.
    const QVariant blob = QVariant(bytes.isNull() ? QByteArray("") : bytes);
    inSavepoint(m_db, QStringLiteral("fotoini"), [&] {
        QSqlQuery update = prepared(m_db,
            QStringLiteral("update config set FOTOINI = ?, TIPOIMAGE = ? where rowid = ") + kFirstConfigRow);
        update.addBindValue(blob);
        update.addBindValue(kind);
        run(update);
        if (update.numRowsAffected() > 0)
            return;
        QSqlQuery insert
            = prepared(m_db, QStringLiteral("insert into config (FOTOINI, TIPOIMAGE) values (?, ?)"));
        insert.addBindValue(blob);
        insert.addBindValue(kind);
        run(insert);
    });
}

bool StationStore::hasWolPasswordColumn() const
{
    QSqlQuery query = prepared(m_db, kSelectConfig, true);
    run(query);
    return query.record().indexOf(QStringLiteral("SENHAWOL")) >= 0;
}

QByteArray StationStore::wolPassword() const
{
    const QByteArray unset(kWolPasswordSize, '\0');
    QSqlQuery query = prepared(m_db, kSelectConfig, true);
    run(query);
    const int column = query.record().indexOf(QStringLiteral("SENHAWOL"));
    if (column < 0)
        return unset;
    if (!query.next()) {
        if (query.lastError().isValid())
            fail(query);
        return unset;
    }
    const QVariant value = query.value(column);
    if (value.isNull())
        return unset;
    const QByteArray bytes = value.toByteArray();
    return bytes.size() == kWolPasswordSize ? bytes : unset;
}

void StationStore::setWolPassword(const QByteArray& password) const
{
    if (password.size() != kWolPasswordSize)
        throw CoreError(QStringLiteral("A senha do pacote mágico tem %1 bytes, não %2")
                            .arg(kWolPasswordSize)
                            .arg(password.size()));
    inSavepoint(m_db, QStringLiteral("senhawol"), [&] {
        if (!hasWolPasswordColumn())
            runFixed(m_db,
                PostgresEngine::isPostgres(m_db)
                    ? QStringLiteral("alter table config add column SENHAWOL BYTEA")
                    : QStringLiteral("alter table config add column SENHAWOL BLOB"));
        QSqlQuery update = prepared(
            m_db, QStringLiteral("update config set SENHAWOL = ? where rowid = ") + kFirstConfigRow);
        update.addBindValue(password);
        run(update);
        if (update.numRowsAffected() > 0)
            return;
        QSqlQuery insert = prepared(m_db, QStringLiteral("insert into config (SENHAWOL) values (?)"));
        insert.addBindValue(password);
        run(insert);
    });
}
