// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A PostgreSQL server of the test's own in a temporary folder: Unix socket only, started and stopped by the
// test.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class PostgresServer
{
public:
    // The superuser initdb makes; every connection of the tests logs in as it (trust, socket only).
    static constexpr const char* kUser = "kelvarin";

    PostgresServer();
    ~PostgresServer(); // stops the server and removes its folder
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Empty when a server can be made here; otherwise why not (missing programs, no unprivileged user).
    static QString unavailableReason();

    // initdb (first time only) and pg_ctl start; false with error() set when either fails.
    bool start();
    // pg_ctl stop; immediate ends every backend at once, as a crash would, fast waits for nothing either.
    bool stop(bool immediate = false);
    bool isRunning() const { return m_running; }
    QString error() const { return m_error; }

    // The folder the server's socket is in.
    QString socketFolder() const;
    // A libpq connection string to a database of this server, without any password.
    QString connInfo(const QString& database) const;
    // Makes a new empty database with a name of its own and answers its connection string.
    QString createDatabase();

    // The process id of the server's main process, 0 when it is not running.
    qint64 postmasterPid() const;

    // A server shared by every test of the process, started at the first call and stopped when the
    // process ends; check isRunning() (error() says why not).
    static PostgresServer& shared();

private:
    bool runTool(const QString& tool, const QStringList& arguments, int timeoutMs);
    QStringList asServerUser(const QStringList& command) const;
    void startGuard();

    QTemporaryDir m_dir;
    QString m_error;
    bool m_initialized = false;
    bool m_running = false;
    int m_databases = 0;
    // Stops the server and removes its folder when this process dies without doing so itself.
    QProcess m_guard;
};
