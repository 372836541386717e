// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/PostgresServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// postgres refuses to run as root; a test run as root hands the server to this user instead.
constexpr const char* kServerUser = "nobody";

QString binFolder()
{
    for (const QString& version : { QStringLiteral("15"), QStringLiteral("16"), QStringLiteral("17") }) {
        const QString folder = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
        if (QFileInfo::exists(folder + QStringLiteral("/initdb"))
            && QFileInfo::exists(folder + QStringLiteral("/pg_ctl")))
            return folder;
    }
    return QString();
}

// A socket path must fit the kernel's 108 bytes; the usual temporary folder does, a long TMPDIR may not.
QString temporaryTemplate()
{
    QString base = QDir::tempPath();
    if (base.size() > 60)
        base = QStringLiteral("/tmp");
    return base + QStringLiteral("/kelvarin-pg-XXXXXX");
}

std::unique_ptr<PostgresServer>& sharedSlot()
{
    static std::unique_ptr<PostgresServer> server;
    return server;
}

} // namespace

PostgresServer::PostgresServer()
    : m_dir(temporaryTemplate())
{
}

PostgresServer::~PostgresServer()
{
    if (m_running)
        stop(true);
    // Ended at once, before its trap could run: the folder goes with m_dir.
    if (m_guard.state() != QProcess::NotRunning) {
        m_guard.kill();
        m_guard.waitForFinished(5000);
    }
}

QStringList PostgresServer::asServerUser(const QStringList& command) const
{
    if (geteuid() != 0)
        return command;
    const passwd* user = getpwnam(kServerUser);
    return QStringList { QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(user->pw_uid),
        QStringLiteral("--regid=%1").arg(user->pw_gid), QStringLiteral("--clear-groups"),
        QStringLiteral("--pdeathsig=TERM"), QStringLiteral("--") }
    + command;
}

void PostgresServer::startGuard()
{
    if (m_guard.state() != QProcess::NotRunning)
        return;
    // A test killed, or one that crashed, never runs its destructor: the kernel's signal on this
    // process's death tells the guard, which stops the server and removes the folder.
    const QString script
        = QStringLiteral("trap '\"$0\" -D \"$1/data\" -s -m immediate stop; rm -rf \"$1\"; exit 0' TERM; "
                         "while :; do sleep 1; done");
    QStringList command = asServerUser({ QStringLiteral("/bin/sh"), QStringLiteral("-c"), script,
        binFolder() + QStringLiteral("/pg_ctl"), m_dir.path() });
    if (command.first() == QLatin1String("/bin/sh"))
        command = QStringList {
            QStringLiteral("setpriv"), QStringLiteral("--pdeathsig=TERM"), QStringLiteral("--")
        } + command;
    m_guard.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_guard.start(command.takeFirst(), command);
    m_guard.waitForStarted(5000);
}

QString PostgresServer::unavailableReason()
{
    if (binFolder().isEmpty())
        return QStringLiteral("PostgreSQL's server programs (initdb, pg_ctl) are not installed");
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return QStringLiteral("Qt's PostgreSQL driver (QPSQL) is not installed");
    if (geteuid() == 0 && !getpwnam(kServerUser))
        return QStringLiteral("there is no user %1 to run the server as")
            .arg(QString::fromLatin1(kServerUser));
    return QString();
}

bool PostgresServer::runTool(const QString& tool, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    QStringList command { binFolder() + QLatin1Char('/') + tool };
    command += arguments;
    if (geteuid() == 0) {
        const passwd* user = getpwnam(kServerUser);
        command = QStringList { QStringLiteral("--reuid=%1").arg(user->pw_uid),
            QStringLiteral("--regid=%1").arg(user->pw_gid), QStringLiteral("--clear-groups"),
            QStringLiteral("--") }
            + command;
        command.prepend(QStringLiteral("setpriv"));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    environment.remove(QStringLiteral("PGDATA"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(m_dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.takeFirst(), command);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        m_error
            = QStringLiteral("%1 did not finish: %2").arg(tool, QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("%1 failed: %2").arg(tool, QString::fromLocal8Bit(process.readAll()));
        QFile log(m_dir.filePath(QStringLiteral("server.log")));
        if (log.open(QIODevice::ReadOnly))
            m_error += QStringLiteral("\nserver log:\n") + QString::fromLocal8Bit(log.readAll().right(4000));
        return false;
    }
    return true;
}

bool PostgresServer::start()
{
    if (m_running)
        return true;
    const QString reason = unavailableReason();
    if (!reason.isEmpty()) {
        m_error = reason;
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = m_dir.errorString();
        return false;
    }
    if (geteuid() == 0) {
        const passwd* user = getpwnam(kServerUser);
        if (chown(QFile::encodeName(m_dir.path()).constData(), user->pw_uid, user->pw_gid) != 0) {
            m_error
                = QStringLiteral("cannot hand %1 to %2").arg(m_dir.path(), QString::fromLatin1(kServerUser));
            return false;
        }
    }
    const QString data = m_dir.filePath(QStringLiteral("data"));
    // No sync and trust for the socket: the server lives for one test run and only its own folder reaches it.
    if (!m_initialized
        && !runTool(QStringLiteral("initdb"),
            { QStringLiteral("-D"), data, QStringLiteral("-U"), QString::fromLatin1(kUser),
                QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                QStringLiteral("--locale=C"), QStringLiteral("--no-sync"),
                QStringLiteral("--no-instructions") },
            60000))
        return false;
    m_initialized = true;
    // fsync off: the machine does not crash under a test, and what the server wrote is in the kernel's
    // cache. Commits stay synchronous, so an immediate stop (a crash of the server alone) loses nothing
    // a test was told was stored.
    const QString options
        = QStringLiteral("-c listen_addresses='' -c unix_socket_directories='%1' -c fsync=off "
                         "-c full_page_writes=off")
              .arg(m_dir.path());
    if (!runTool(QStringLiteral("pg_ctl"),
            { QStringLiteral("-D"), data, QStringLiteral("-w"), QStringLiteral("-s"), QStringLiteral("-t"),
                QStringLiteral("30"), QStringLiteral("-l"), m_dir.filePath(QStringLiteral("server.log")),
                QStringLiteral("-o"), options, QStringLiteral("start") },
            40000))
        return false;
    m_running = true;
    startGuard();
    return true;
}

bool PostgresServer::stop(bool immediate)
{
    if (!m_running)
        return true;
    const bool stopped = runTool(QStringLiteral("pg_ctl"),
        { QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-w"),
            QStringLiteral("-s"), QStringLiteral("-m"),
            immediate ? QStringLiteral("immediate") : QStringLiteral("fast"), QStringLiteral("stop") },
        40000);
    if (stopped)
        m_running = false;
    return stopped;
}

QString PostgresServer::socketFolder() const
{
    return m_dir.path();
}

QString PostgresServer::connInfo(const QString& database) const
{
    return QStringLiteral("host=%1 user=%2 dbname=%3")
        .arg(socketFolder(), QString::fromLatin1(kUser), database);
}

QString PostgresServer::createDatabase()
{
    const QString name = QStringLiteral("registro%1").arg(++m_databases);
    const QString connection = QStringLiteral("postgres-server-admin");
    bool made = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(socketFolder());
        db.setUserName(QString::fromLatin1(kUser));
        db.setDatabaseName(QStringLiteral("postgres"));
        if (db.open()) {
            QSqlQuery query(db);
            // A file copy of the template is the quick way for a database this small.
            made = query.exec(QStringLiteral("create database %1 strategy = file_copy").arg(name));
            if (!made)
                m_error = query.lastError().text();
        } else {
            m_error = db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return made ? connInfo(name) : QString();
}

qint64 PostgresServer::postmasterPid() const
{
    if (!m_running)
        return 0;
    QFile pidFile(m_dir.filePath(QStringLiteral("data/postmaster.pid")));
    if (!pidFile.open(QIODevice::ReadOnly))
        return 0;
    return pidFile.readLine().trimmed().toLongLong();
}

PostgresServer& PostgresServer::shared()
{
    std::unique_ptr<PostgresServer>& server = sharedSlot();
    if (!server) {
        server = std::make_unique<PostgresServer>();
        server->start();
        // Stopped when the test binary ends, even when a test failed halfway.
        qAddPostRoutine([] { sharedSlot().reset(); });
    }
    return *server;
}
