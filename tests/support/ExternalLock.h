// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Another process (the sqlite3 shell) holding a lock on a database file until released.

#include <QProcess>
#include <QString>

class ExternalLock
{
public:
    enum class Kind { Exclusive, Reserved };

    ExternalLock() = default;
    ~ExternalLock();
    ExternalLock(const ExternalLock&) = delete;
    ExternalLock& operator=(const ExternalLock&) = delete;

    // False when no sqlite3 shell is installed (the caller skips).
    static bool available();
    // Starts the shell and answers once the lock is really held (or false after a generous wait).
    bool acquire(const QString& file, Kind kind);
    // Rolls the shell's transaction back and waits for it to end.
    void release();

private:
    QProcess m_shell;
};
