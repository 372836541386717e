// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ExternalLock.h"

#include "support/SideConnection.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QThread>

ExternalLock::~ExternalLock()
{
    release();
}

bool ExternalLock::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty();
}

bool ExternalLock::acquire(const QString& file, Kind kind)
{
    m_shell.setProgram(QStandardPaths::findExecutable(QStringLiteral("sqlite3")));
    m_shell.setArguments({ file });
    m_shell.start();
    if (!m_shell.waitForStarted(10000))
        return false;
    // BEGIN IMMEDIATE takes the write lock at once and still lets others read; EXCLUSIVE shuts readers out
    // too. The shell waits for the lock: the probe below holds a lock of its own for a moment each
    // time it looks, and a BEGIN that came just then would otherwise fail and take nothing.
    m_shell.write(".timeout 20000\n");
    m_shell.write(kind == Kind::Exclusive ? "BEGIN EXCLUSIVE;\n" : "BEGIN IMMEDIATE;\n");
    m_shell.waitForBytesWritten(10000); // without an event loop nothing leaves the pipe buffer otherwise

    // The shell prints nothing we could wait for through a pipe, so the lock is seen from outside:
    // a connection without busy wait is refused once it is held.
    SideConnection probe(file);
    const QString statement = kind == Kind::Exclusive ? QStringLiteral("select count(*) from sqlite_master")
                                                      : QStringLiteral("BEGIN IMMEDIATE");
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        const QString error = probe.exec(statement);
        if (!error.isEmpty())
            return error.contains(QStringLiteral("locked"));
        if (kind == Kind::Reserved)
            probe.exec(QStringLiteral("ROLLBACK"));
        QThread::msleep(20);
    }
    return false;
}

void ExternalLock::release()
{
    if (m_shell.state() == QProcess::NotRunning)
        return;
    m_shell.write("ROLLBACK;\n.quit\n");
    m_shell.closeWriteChannel();
    if (!m_shell.waitForFinished(10000)) {
        m_shell.kill();
        m_shell.waitForFinished(10000);
    }
}
