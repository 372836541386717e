#include "support/TempDatabase.h"

#include "data/Database.h"

TempDatabase::TempDatabase(bool create, bool open)
{
    if (create)
        Database::create(folder());
    if (open)
        Database::open(folder());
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
    return Database::filePath(folder());
}
