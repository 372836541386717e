// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Locates, opens and (for the database tool only) creates the station database in Banco/.

#include "data/LockWait.h"

#include <QSqlDatabase>
#include <QString>

class Database
{
public:
    // Name of the one Qt SQL connection every query of the program uses.
    static constexpr const char* kConnectionName = "Banco";
    // The SQLite file inside the database folder.
    static constexpr const char* kFileName = "kelvarin.db";
    // A refused lock is retried by the engine for this long before its error comes up.
    static constexpr int kBusyTimeoutMs = LockWait::kMs;

    // Environment variable that names the database folder, ahead of every other rule.
    static constexpr const char* kFolderVariable = "KELVARIN_BANCO";

    // The executable's folder with its trailing separator, followed by "Banco/".
    static QString folderBesideExecutable();
    // The per-user data folder followed by "Banco/" (~/.local/share/kelvarin/Banco/); empty
    // when the system names no data folder.
    static QString perUserFolder();
    // The folder the console and the tool use when none is named: KELVARIN_BANCO when set,
    // else Banco/ beside the executable when that folder exists, else the per-user folder.
    static QString defaultFolder();
    // Full path of the SQLite file inside a database folder.
    static QString filePath(const QString& folder);

    // Connects the named connection to an existing database. Creates nothing: a missing
    // folder or file fails (CoreError) with one text naming the full path of the file tried,
    // the engine's own message and, for a missing file, how to create it.
    // A folder with a PostgreSQL connection file (PostgresEngine) is opened on that server instead.
    static void open(const QString& folder);
    // Opens the database unless the connection is usable: open, on this folder's file, and
    // that file still the one it opened (not removed or replaced since). Costs one stat when
    // it is usable (and one round trip on a server, which may have gone away and come back), so it can run
    // before every list load. True when it (re)opened; a failure
    // throws as open() does and leaves no connection.
    static bool ensureOpen(const QString& folder);
    // On a server: whether it still answers on the open connection (one round trip). A file always does.
    static bool serverAnswers();
    // When the server register last opened could not be opened again (it went away): the text that says
    // so. Empty otherwise, also for a SQLite file.
    static QString unreachableServerText();
    // Creates the folder (owner only, 0700), the file (0600), both tables and the one config row. Refuses
    // (CoreError) when a database file is already there. Used by kelvarin-banco, never by the console.
    static void create(const QString& folder);
    // Creates the tables on a PostgreSQL server and the folder's connection file to it
    // (PostgresEngine::create).
    static void createOnServer(const QString& folder, const QString& connInfo);
    // Whether the open connection is to a PostgreSQL server rather than a SQLite file.
    static bool isOnServer();
    static bool isOpen();
    static void close();
    static QSqlDatabase connection();
};
