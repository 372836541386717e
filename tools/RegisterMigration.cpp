// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/RegisterMigration.h"

#include "core/CoreError.h"
#include "core/CountText.h"
#include "data/Database.h"
#include "data/PostgresEngine.h"
#include "data/SqlFailure.h"
#include "data/WriteTransaction.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {

constexpr const char* kSourceConnectionName = "Banco-origem";

[[noreturn]] void fail(const QSqlQuery& query)
{
    throw CoreError(SqlFailure::reason(query.lastError()));
}

QSqlQuery run(const QSqlDatabase& db, const QString& statement, const QVariantList& values = {})
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        fail(query);
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        fail(query);
    return query;
}

int columnOf(const QSqlRecord& record, const QString& table, const QString& field)
{
    const int index = record.indexOf(field);
    if (index < 0)
        throw CoreError(QStringLiteral("Campo inexistente na tabela %1 da origem: %2").arg(table, field));
    return index;
}

// SQLite keeps any value in any column; the server's are typed, so each value goes over as its column's
// type, and a NULL stays NULL.
QVariant asText(const QVariant& value)
{
    return value.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(value.toString());
}

QVariant asBytes(const QVariant& value)
{
    return value.isNull() ? QVariant(QMetaType::fromType<QByteArray>()) : QVariant(value.toByteArray());
}

QVariant asNumber(const QVariant& value)
{
    return value.isNull() ? QVariant(QMetaType::fromType<int>()) : QVariant(value.toInt());
}

class SourceConnection
{
public:
    explicit SourceConnection(const QString& file)
    {
        if (!QFileInfo(file).isFile())
            throw CoreError(
                QStringLiteral("O banco de dados SQLite não existe: %1").arg(QDir::toNativeSeparators(file)));
        m_db = QSqlDatabase::addDatabase(
            QStringLiteral("QSQLITE"), QString::fromLatin1(kSourceConnectionName));
        m_db.setConnectOptions(
            QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(Database::kBusyTimeoutMs));
        m_db.setDatabaseName(file);
        if (!m_db.open())
            throw CoreError(SqlFailure::reason(m_db.lastError()));
    }
    ~SourceConnection()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QString::fromLatin1(kSourceConnectionName));
    }
    const QSqlDatabase& db() const { return m_db; }

private:
    QSqlDatabase m_db;
};

} // namespace

QString RegisterMigration::sourceFile(const QString& source)
{
    return QFileInfo(source).isDir() ? Database::filePath(source) : source;
}

RegisterMigration::Counts RegisterMigration::copy(const QString& file, const QSqlDatabase& target)
{
    if (!PostgresEngine::isPostgres(target))
        throw CoreError(QStringLiteral(
            "o destino não é um banco PostgreSQL: crie-o antes com kelvarin-banco init --postgresql"));
    const SourceConnection source(file);
    // One read transaction on the source: the copy is of one moment, even if a console writes meanwhile.
    QSqlQuery(source.db()).exec(QStringLiteral("BEGIN"));

    Counts counts;
    WriteTransaction transaction(target);
    QSqlQuery existing = run(target, QStringLiteral("select count(*) from estacoes"));
    if (existing.next() && existing.value(0).toInt() > 0)
        throw CoreError(QStringLiteral("o banco de destino já tem %1; migrar só copia para um banco vazio")
                            .arg(CountText::of(existing.value(0).toInt(), QStringLiteral("estação"),
                                QStringLiteral("estações"))));
    existing.finish();

    QSqlQuery stations = run(source.db(), QStringLiteral("select * from estacoes order by COD"));
    const QSqlRecord stationRecord = stations.record();
    const QString estacoes = QStringLiteral("estacoes");
    const int cod = columnOf(stationRecord, estacoes, QStringLiteral("COD"));
    const int nome = columnOf(stationRecord, estacoes, QStringLiteral("NOME"));
    const int host = columnOf(stationRecord, estacoes, QStringLiteral("HOST"));
    const int ip = columnOf(stationRecord, estacoes, QStringLiteral("IP"));
    const int mac = columnOf(stationRecord, estacoes, QStringLiteral("MACADRESS"));
    const int del = columnOf(stationRecord, estacoes, QStringLiteral("DEL"));
    // The rooms go along when the source has them; the server's table then gets the column too.
    const int sala = stationRecord.indexOf(QStringLiteral("SALA"));
    if (sala >= 0) {
        // Run as it is: the server prepares no change of a table.
        QSqlQuery alter(target);
        if (!alter.exec(QStringLiteral("alter table estacoes add column if not exists SALA VARCHAR")))
            fail(alter);
    }
    while (stations.next()) {
        if (sala >= 0)
            run(target,
                QStringLiteral("insert into estacoes (COD, NOME, HOST, IP, MACADRESS, DEL, SALA) "
                               "values (?, ?, ?, ?, ?, ?, ?)"),
                { stations.value(cod).toInt(), asText(stations.value(nome)), asText(stations.value(host)),
                    asText(stations.value(ip)), asText(stations.value(mac)), asText(stations.value(del)),
                    asText(stations.value(sala)) });
        else
            run(target,
                QStringLiteral(
                    "insert into estacoes (COD, NOME, HOST, IP, MACADRESS, DEL) values (?, ?, ?, ?, ?, ?)"),
                { stations.value(cod).toInt(), asText(stations.value(nome)), asText(stations.value(host)),
                    asText(stations.value(ip)), asText(stations.value(mac)), asText(stations.value(del)) });
        ++counts.stations;
    }
    if (stations.lastError().isValid())
        fail(stations);
    // The server hands out the next COD after the copied ones, as SQLite would have.
    run(target,
        QStringLiteral(
            "select setval(pg_get_serial_sequence('estacoes', 'cod'), coalesce(max(COD), 0) + 1, false) "
            "from estacoes"));

    run(target, QStringLiteral("delete from config"));
    QSqlQuery config = run(source.db(), QStringLiteral("select * from config order by rowid"));
    const QSqlRecord configRecord = config.record();
    const QString table = QStringLiteral("config");
    const int codigo = columnOf(configRecord, table, QStringLiteral("CODIGO"));
    const int tipoConex = columnOf(configRecord, table, QStringLiteral("TIPOCONEX"));
    const int fotoIni = columnOf(configRecord, table, QStringLiteral("FOTOINI"));
    const int tipoImage = columnOf(configRecord, table, QStringLiteral("TIPOIMAGE"));
    const int senhaWol = configRecord.indexOf(QStringLiteral("SENHAWOL")); // older registers have none
    while (config.next()) {
        run(target,
            QStringLiteral("insert into config (CODIGO, TIPOCONEX, FOTOINI, TIPOIMAGE, SENHAWOL) values (?, "
                           "?, ?, ?, ?)"),
            { asNumber(config.value(codigo)), asText(config.value(tipoConex)), asBytes(config.value(fotoIni)),
                asText(config.value(tipoImage)),
                senhaWol < 0 ? QVariant(QMetaType::fromType<QByteArray>())
                             : asBytes(config.value(senhaWol)) });
        ++counts.configRows;
    }
    if (config.lastError().isValid())
        fail(config);
    transaction.commit();
    return counts;
}
