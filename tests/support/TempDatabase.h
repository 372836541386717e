#pragma once
// A fresh station database in a temporary folder, opened as the program's connection.

#include <QString>
#include <QTemporaryDir>

class TempDatabase
{
public:
    // create: make the tables and the config row (as kelvarin-banco init does); open: connect it.
    explicit TempDatabase(bool create = true, bool open = true);
    ~TempDatabase();

    // The database folder, with its trailing separator.
    QString folder() const;
    QString filePath() const;
    bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
};
