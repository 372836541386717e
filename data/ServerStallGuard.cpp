// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/ServerStallGuard.h"

#include "data/Database.h"
#include "data/PostgresEngine.h"

#include <QDeadlineTimer>
#include <QSqlDriver>
#include <QTimer>
#include <QVariant>
#include <chrono>

#include <libpq-fe.h>
#include <sys/socket.h>

namespace {

constexpr int kBeatMs = 100;

qint64 nowMs()
{
    return QDeadlineTimer::current().deadline();
}

int socketOf(const QSqlDatabase& db)
{
    if (!db.isOpen() || !PostgresEngine::isPostgres(db) || !db.driver())
        return -1;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return -1;
    PGconn* connection = *static_cast<PGconn* const*>(handle.constData());
    return connection ? PQsocket(connection) : -1;
}

} // namespace

ServerStallGuard::ServerStallGuard(QObject* parent)
    : QObject(parent)
    , m_beat(new QTimer(this))
{
    beat();
    m_beat->setInterval(kBeatMs);
    connect(m_beat, &QTimer::timeout, this, &ServerStallGuard::beat);
    m_beat->start();
    m_watcher = std::thread([this] { watch(); });
}

ServerStallGuard::~ServerStallGuard()
{
    m_stop = true;
    m_watcher.join();
}

void ServerStallGuard::beat()
{
    // The socket is read while the owning thread is here, so it is never one being closed meanwhile.
    m_socket = socketOf(Database::connection());
    m_lastBeat = nowMs();
}

void ServerStallGuard::watch()
{
    qint64 cutAt = -1;
    while (!m_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kBeatMs));
        const qint64 last = m_lastBeat;
        const int socket = m_socket;
        // Once a stall: the owning thread is stuck where it was when last seen, with that socket.
        if (socket >= 0 && nowMs() - last > kStallMs && cutAt != last) {
            ::shutdown(socket, SHUT_RDWR);
            cutAt = last;
        }
    }
}
