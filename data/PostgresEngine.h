// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station register on a PostgreSQL server: its connection file in Banco/, connecting, and laying out the
// tables.

#include <QSqlDatabase>
#include <QString>

class PostgresEngine
{
public:
    // Qt's driver for the engine.
    static constexpr const char* kDriverName = "QPSQL";
    // The file in a database folder that sends the console and the tool to a server instead of a SQLite file.
    static constexpr const char* kConnectionFileName = "kelvarin.postgresql";

    // Notification channels: a table of the register changed (payload: its name); a command was posted
    // (payload: the console it is for); a command was answered (payload: the console that asked).
    static constexpr const char* kRegisterChannel = "kelvarin_registro";
    // A presence notification lists the stations it is about up to this many characters (the
    // server takes payloads of under 8000 bytes); a longer one names only the table.
    static constexpr int kMaxNotifiedCodsLength = 7000;
    static constexpr const char* kCommandChannel = "kelvarin_comando";
    static constexpr const char* kAnswerChannel = "kelvarin_resposta";

    // The role whose members are the consoles: the only users, besides the tables' owner, that may
    // read and write the register's tables, and the only ones that may write a command.
    static constexpr const char* kConsolesRole = "kelvarin_consoles";
    static bool hasConsolesRole(const QSqlDatabase& db);
    // What the init tells the administrator about that role, and how to make it when it is missing.
    static QString consolesRoleText(bool roleExists);

    // How long one statement may run on the server, set on every connection.
    static constexpr int kStatementTimeoutMs = 5000;

    static QString connectionFilePath(const QString& folder);
    static bool hasConnectionFile(const QString& folder);
    // The connection string the folder's file holds; CoreError (with the path) when it cannot be read.
    static QString readConnectionFile(const QString& folder);

    // Whether a connection is one to a PostgreSQL server.
    static bool isPostgres(const QSqlDatabase& db);

    // Adds and opens the named connection; CoreError with the driver's text when the server refuses.
    static QSqlDatabase open(const QString& name, const QString& connInfo);

    // Creates the tables and the config row on the server connInfo names, then writes the folder's
    // connection file. Refuses a connection string holding a password (we never write one), a folder
    // that already has a connection file, and a server database that already has the tables.
    static void create(const QString& folder, const QString& connInfo);

    // The statements that lay out an empty register on a server, run in one transaction by create().
    static void createSchema(const QSqlDatabase& db);
};
