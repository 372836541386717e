// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A fresh station database in a temporary folder, opened as the program's connection: a SQLite file, or a
// database of its own on the test's PostgreSQL server with the folder's connection file pointing at it.

#include <QString>
#include <QTemporaryDir>

class TempDatabase
{
public:
    enum class Engine { Sqlite, Postgres };

    // Names the engine a test run is for; a binary registered twice reads it from here.
    static constexpr const char* kEngineVariable = "KELVARIN_TEST_ENGINE";
    // Postgres when kEngineVariable says "postgresql", else Sqlite.
    static Engine engineUnderTest();

    // create: make the tables and the config row (as kelvarin-banco init does); open: connect it.
    explicit TempDatabase(bool create = true, bool open = true);
    TempDatabase(Engine engine, bool create = true, bool open = true);
    ~TempDatabase();

    Engine engine() const { return m_engine; }
    // The database folder, with its trailing separator.
    QString folder() const;
    // The SQLite file, or the connection file on a server (SideConnection opens either).
    QString filePath() const;
    // The server database's connection string; empty for SQLite.
    QString connInfo() const { return m_connInfo; }
    bool isValid() const { return m_error.isEmpty() && m_dir.isValid(); }
    // Why the database could not be made, empty when it was.
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    Engine m_engine;
    QString m_connInfo;
    QString m_error;
};
