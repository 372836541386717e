// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/PostgresEngine.h"

#include "core/CoreError.h"
#include "data/ConnInfo.h"
#include "data/FolderTrust.h"
#include "data/LockWait.h"
#include "data/SqlConnection.h"
#include "data/SqlFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

namespace {

constexpr const char* kCreateConnectionName = "Banco-criar-postgresql";

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

void execOrThrow(QSqlQuery& query, const QString& statement)
{
    if (!query.exec(statement))
        throw CoreError(SqlFailure::reason(query.lastError()));
}

QByteArray connectionFileText(const QString& connInfo)
{
    return QStringLiteral(
               "# Registro de estações do Kelvarin num servidor PostgreSQL (kelvarin-banco init "
               "--postgresql).\n"
               "# A linha abaixo é a conexão no formato do libpq. Nenhuma senha fica aqui: o libpq a lê\n"
               "# de ~/.pgpass ou do arquivo em PGPASSFILE, ou o servidor reconhece o usuário sem senha.\n")
               .toUtf8()
        + connInfo.toUtf8() + '\n';
}

// What several consoles on one register share beyond the stations: which console is alive and what its
// LAN is, which agents each holds, the commands one hands another, and a notification for every change.
void createSharingSchema(QSqlQuery& query)
{
    execOrThrow(query,
        QStringLiteral("create table consoles ("
                       "CONSOLE VARCHAR PRIMARY KEY, "
                       "NOME VARCHAR, "
                       "SUBREDES VARCHAR, "
                       "VISTO TIMESTAMPTZ NOT NULL DEFAULT now())"));
    execOrThrow(query,
        QStringLiteral("create table presencas ("
                       "CONSOLE VARCHAR NOT NULL REFERENCES consoles ON DELETE CASCADE, "
                       "COD INTEGER NOT NULL, "
                       "PRIMARY KEY (CONSOLE, COD))"));
    execOrThrow(query,
        QStringLiteral("create table comandos ("
                       "ID BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
                       "ORIGEM VARCHAR NOT NULL, "
                       "DESTINO VARCHAR NOT NULL, "
                       "COD INTEGER NOT NULL, "
                       "COMANDO VARCHAR NOT NULL, "
                       "ESTADO VARCHAR NOT NULL DEFAULT 'PENDENTE', "
                       "RESPOSTA VARCHAR, "
                       "PEDIDO TIMESTAMPTZ NOT NULL DEFAULT now(), "
                       "RESPONDIDO TIMESTAMPTZ)"));
    // One notification per statement, named after the table: a console reloads what changed, and the
    // server folds repeats within one transaction into one.
    execOrThrow(query,
        QStringLiteral("create function kelvarin_avisa_tabela() returns trigger language plpgsql as $$ "
                       "begin perform pg_notify('%1', TG_TABLE_NAME); return null; end $$")
            .arg(QString::fromLatin1(PostgresEngine::kRegisterChannel)));
    // consoles has none: its heartbeats would wake every console every second for nothing; a console
    // that goes takes its presencas rows with it, and those notify.
    for (const char* table : { "estacoes", "config" })
        execOrThrow(query,
            QStringLiteral("create trigger %1_avisa after insert or update or delete or truncate on %1 "
                           "for each statement execute function kelvarin_avisa_tabela()")
                .arg(QString::fromLatin1(table)));
    // Presence also names the stations a statement changed ("presencas:12,40"), so the other
    // consoles touch only those rows; a list too long for a notification is left out, and the
    // bare table name means "read it all again", as it always did.
    execOrThrow(query,
        QStringLiteral(
            "create function kelvarin_avisa_presenca() returns trigger language plpgsql as $$ "
            "declare cods text; "
            "begin "
            "if TG_OP = 'INSERT' then select string_agg(distinct COD::text, ',') into cods from novas; "
            "else select string_agg(distinct COD::text, ',') into cods from velhas; end if; "
            "if cods is null then return null; end if; "
            "if length(cods) > %2 then perform pg_notify('%1', TG_TABLE_NAME); "
            "else perform pg_notify('%1', TG_TABLE_NAME || ':' || cods); end if; "
            "return null; end $$")
            .arg(QString::fromLatin1(PostgresEngine::kRegisterChannel))
            .arg(PostgresEngine::kMaxNotifiedCodsLength));
    execOrThrow(query,
        QStringLiteral(
            "create trigger presencas_entram after insert on presencas referencing new table as novas "
            "for each statement execute function kelvarin_avisa_presenca()"));
    execOrThrow(query,
        QStringLiteral(
            "create trigger presencas_saem after delete on presencas referencing old table as velhas "
            "for each statement execute function kelvarin_avisa_presenca()"));
    execOrThrow(query,
        QStringLiteral("create trigger presencas_avisa after update or truncate on presencas "
                       "for each statement execute function kelvarin_avisa_tabela()"));
    // A command wakes the console it is for; its answer wakes the one that asked.
    execOrThrow(query,
        QStringLiteral("create function kelvarin_avisa_comando() returns trigger language plpgsql as $$ "
                       "begin "
                       "if TG_OP = 'INSERT' then perform pg_notify('%1', NEW.DESTINO); "
                       "elsif NEW.ESTADO <> OLD.ESTADO then perform pg_notify('%2', NEW.ORIGEM); end if; "
                       "return null; end $$")
            .arg(QString::fromLatin1(PostgresEngine::kCommandChannel),
                QString::fromLatin1(PostgresEngine::kAnswerChannel)));
    execOrThrow(query,
        QStringLiteral("create trigger comandos_avisa after insert or update on comandos "
                       "for each row execute function kelvarin_avisa_comando()"));
    // A command makes a console restart a station: only the consoles may write one. They log in as
    // members of one role that gets what they need; nobody else gets a right on comandos (the tables'
    // owner, who ran the init, keeps its own). The role is made when the owner may make roles, and
    // left to the administrator (kelvarin-banco init says how) when it may not.
    execOrThrow(query,
        QStringLiteral(
            "do $$ begin "
            "if not exists (select from pg_roles where rolname = '%1') then "
            "begin create role %1 nologin; "
            "exception when insufficient_privilege or duplicate_object or unique_violation then null; end; "
            "end if; "
            "if exists (select from pg_roles where rolname = '%1') then "
            "grant select, insert, update, delete on estacoes, config, consoles, presencas to %1; "
            "grant select, insert, update on comandos to %1; "
            "end if; end $$")
            .arg(QString::fromLatin1(PostgresEngine::kConsolesRole)));
    execOrThrow(query, QStringLiteral("revoke all on comandos from public"));
}

} // namespace

QString PostgresEngine::connectionFilePath(const QString& folder)
{
    return QDir(folder).filePath(QString::fromLatin1(kConnectionFileName));
}

bool PostgresEngine::hasConnectionFile(const QString& folder)
{
    return QFileInfo::exists(connectionFilePath(folder));
}

QString PostgresEngine::readConnectionFile(const QString& folder)
{
    const QString path = connectionFilePath(folder);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CoreError(QStringLiteral("Não foi possível ler %1: %2").arg(native(path), file.errorString()));
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            return line;
    }
    throw CoreError(QStringLiteral("O arquivo %1 não tem a conexão com o PostgreSQL").arg(native(path)));
}

bool PostgresEngine::hasConsolesRole(const QSqlDatabase& db)
{
    QSqlQuery query(db);
    return query.exec(QStringLiteral("select 1 from pg_roles where rolname = '%1'")
                          .arg(QString::fromLatin1(kConsolesRole)))
        && query.next();
}

QString PostgresEngine::consolesRoleText(bool roleExists)
{
    const QString role = QString::fromLatin1(kConsolesRole);
    QString text = QStringLiteral(
        "Os consoles entram no servidor com usuários membros do papel %1, que pode ler e gravar as "
        "tabelas do registro; nenhum outro usuário tem direito sobre a tabela comandos, por onde um "
        "console pede a outro que reinicie ou desligue uma estação.\n")
                       .arg(role);
    if (!roleExists)
        text += QStringLiteral("O papel %1 não existe e este usuário não pode criá-lo. Um administrador do "
                               "servidor o cria e dá os direitos com:\n"
                               "  create role %1 nologin;\n"
                               "  grant select, insert, update, delete on estacoes, config, consoles, "
                               "presencas to %1;\n"
                               "  grant select, insert, update on comandos to %1;\n")
                    .arg(role);
    text += QStringLiteral("Para cada usuário de um console: grant %1 to USUÁRIO;\n").arg(role);
    return text;
}

bool PostgresEngine::isPostgres(const QSqlDatabase& db)
{
    return db.driverName() == QLatin1String(kDriverName);
}

QSqlDatabase PostgresEngine::open(const QString& name, const QString& connInfo)
{
    const ConnInfo info = ConnInfo::parse(connInfo);
    SqlConnection::remove(name);
    QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(kDriverName), name);
    try {
        if (!db.isValid())
            throw CoreError(QStringLiteral("O driver do PostgreSQL (QPSQL) não está instalado"));
        info.applyTo(db);
        if (!db.open())
            throw CoreError(SqlFailure::reason(db.lastError()));
        SqlFailure::quietNotices(db);
        // A row or table another connection holds is waited for as long as SQLite waits for its lock,
        // then refused with the server's own text, instead of hanging the program.
        QSqlQuery settings(db);
        execOrThrow(settings, QStringLiteral("set lock_timeout = %1").arg(LockWait::kMs));
        // No statement of the console or the tool runs longer: one that would is the server's trouble
        // (or the network's), and is refused with its reason instead of holding everything up.
        execOrThrow(settings, QStringLiteral("set statement_timeout = %1").arg(kStatementTimeoutMs));
    } catch (...) {
        db = QSqlDatabase();
        SqlConnection::remove(name);
        throw;
    }
    return db;
}

void PostgresEngine::createSchema(const QSqlDatabase& db)
{
    QSqlQuery query(db);
    execOrThrow(query, QStringLiteral("BEGIN"));
    try {
        // The server keeps no implicit row number, so config carries its own (rowid, as SQLite names it):
        // "the first row" stays the first written, whatever is updated since. Text widths are the store's
        // to keep, as in SQLite, so the server takes the same texts without refusing a longer one.
        execOrThrow(query,
            QStringLiteral("create table estacoes ("
                           "COD INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                           "NOME VARCHAR, "
                           "HOST VARCHAR, "
                           "IP VARCHAR, "
                           "MACADRESS VARCHAR, "
                           "DEL VARCHAR NOT NULL DEFAULT 'N')"));
        execOrThrow(query,
            QStringLiteral("create table config ("
                           "CODIGO SMALLINT, "
                           "TIPOCONEX VARCHAR, "
                           "FOTOINI BYTEA, "
                           "TIPOIMAGE VARCHAR, "
                           "SENHAWOL BYTEA, "
                           "ROWID BIGINT GENERATED ALWAYS AS IDENTITY)"));
        execOrThrow(query, QStringLiteral("insert into config (CODIGO, TIPOCONEX) values (1, 'IP')"));
        createSharingSchema(query);
        execOrThrow(query, QStringLiteral("COMMIT"));
    } catch (...) {
        query.exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

void PostgresEngine::create(const QString& folder, const QString& connInfo)
{
    if (connInfo.contains(QLatin1Char('\n')) || connInfo.contains(QLatin1Char('\r')))
        throw CoreError(QStringLiteral("A conexão com o PostgreSQL deve estar numa linha só"));
    const ConnInfo info = ConnInfo::parse(connInfo);
    if (info.hasPassword())
        throw CoreError(
            QStringLiteral("A conexão com o PostgreSQL não pode levar a senha, que ficaria gravada em "
                           "%1: guarde-a em ~/.pgpass (ou no arquivo indicado por PGPASSFILE)")
                .arg(native(connectionFilePath(folder))));
    // Owner only, as for a SQLite register: the folder is the console's, whatever engine holds the rows.
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    if (!QFileInfo(absolute).isDir()) {
        const bool made = QDir().mkpath(QFileInfo(absolute).path())
            && QDir().mkdir(absolute, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!made && !QFileInfo(absolute).isDir())
            throw CoreError(QStringLiteral("Não foi possível criar a pasta %1").arg(native(folder)));
    }

    FolderTrust::require(absolute);
    const QString path = connectionFilePath(folder);
    // NewOnly: "already there" and "made by us" are one question, so an existing file is never replaced.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)) {
        if (file.exists())
            throw CoreError(QStringLiteral("O banco de dados já existe: %1").arg(native(path)));
        throw CoreError(
            QStringLiteral("Não foi possível gravar %1: %2").arg(native(path), file.errorString()));
    }
    const QString name = QString::fromLatin1(kCreateConnectionName);
    try {
        QSqlDatabase db = open(name, connInfo);
        {
            QSqlQuery probe(db);
            execOrThrow(probe,
                QStringLiteral(
                    "select to_regclass('estacoes') is not null or to_regclass('config') is not null"));
            if (probe.next() && probe.value(0).toBool())
                throw CoreError(QStringLiteral(
                    "O banco de dados já existe no servidor: %1 já tem as tabelas estacoes e config")
                                    .arg(db.databaseName().isEmpty() ? connInfo : db.databaseName()));
        }
        createSchema(db);
        const QByteArray text = connectionFileText(connInfo);
        if (file.write(text) != text.size() || !file.flush())
            throw CoreError(
                QStringLiteral("Não foi possível gravar %1: %2").arg(native(path), file.errorString()));
        file.close();
    } catch (...) {
        SqlConnection::remove(name);
        file.close();
        QFile::remove(path);
        throw;
    }
    SqlConnection::remove(name);
}
