// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TempDatabase.h"

#include "core/CoreError.h"
#include "data/Database.h"
#include "data/PostgresEngine.h"
#include "support/PostgresServer.h"

TempDatabase::Engine TempDatabase::engineUnderTest()
{
    return qgetenv(kEngineVariable) == "postgresql" ? Engine::Postgres : Engine::Sqlite;
}

TempDatabase::TempDatabase(bool create, bool open)
    : TempDatabase(engineUnderTest(), create, open)
{
}

TempDatabase::TempDatabase(Engine engine, bool create, bool open)
    : m_engine(engine)
{
    if (m_engine == Engine::Sqlite) {
        if (create)
            Database::create(folder());
        if (open)
            Database::open(folder());
        return;
    }
    PostgresServer& server = PostgresServer::shared();
    if (!server.isRunning()) {
        m_error = QStringLiteral("no PostgreSQL server for the test: ") + server.error();
        return;
    }
    m_connInfo = server.createDatabase();
    if (m_connInfo.isEmpty()) {
        m_error = QStringLiteral("no database on the test's server: ") + server.error();
        return;
    }
    try {
        if (create)
            Database::createOnServer(folder(), m_connInfo);
        if (open)
            Database::open(folder());
    } catch (const CoreError& error) {
        m_error = error.text();
    }
}

TempDatabase::~TempDatabase()
{
    Database::close();
}

QString TempDatabase::folder() const
{
    return m_dir.path() + QStringLiteral("/Banco/");
}

QString TempDatabase::filePath() const
{
    return m_engine == Engine::Sqlite ? Database::filePath(folder())
                                      : PostgresEngine::connectionFilePath(folder());
}
