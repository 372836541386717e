// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/AgentServer.h"

#include "core/CoreError.h"
#include "net/AgentConnection.h"
#include "net/AgentSocket.h"
#include "net/PeerNameResolver.h"
#include "net/SocketPoller.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// The text the console has always shown for a listener that cannot start.
CoreError socketError(int error, const char* api)
{
    return CoreError(QStringLiteral("Windows socket error: %1 (%2), on API '%3'")
                         .arg(QString::fromLocal8Bit(strerror(error)))
                         .arg(error)
                         .arg(QLatin1String(api)));
}

[[noreturn]] void failAndClose(int fd, const char* api)
{
    const int error = errno;
    ::close(fd);
    throw socketError(error, api);
}

long openFilesLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return long(limit.rlim_cur);
}

} // namespace

int AgentServer::listenBacklogCap()
{
    QFile file(QStringLiteral("/proc/sys/net/core/somaxconn"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const int value = file.readAll().trimmed().toInt(&ok);
    return ok && value > 0 ? value : -1;
}

QString AgentServer::acceptFailureText(int error, int count)
{
    QString text = QStringLiteral("Asynchronous socket error %1").arg(error);
    if (count > 1)
        text += QStringLiteral(" (%1 times)").arg(count);
    return text;
}

long AgentServer::descriptorReserve(long limit)
{
    return qBound(16L, limit / 8, 1024L);
}

AgentServer::AgentServer(
    quint16 port, const QHostAddress& address, PeerNameResolver* resolver, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_address(address)
    , m_ownResolver(resolver ? nullptr : std::make_unique<SystemPeerNameResolver>())
    , m_resolver(resolver ? resolver : m_ownResolver.get())
    , m_resumeTimer(new QTimer(this))
    , m_disposeTimer(new QTimer(this))
    , m_unmatchedTimer(new QTimer(this))
    , m_poller(new SocketPoller(this))
{
    m_unmatchedTimer->setInterval(kUnmatchedCheckMs);
    connect(m_unmatchedTimer, &QTimer::timeout, this, &AgentServer::closeUnmatched);
    m_resumeTimer->setSingleShot(true);
    connect(m_resumeTimer, &QTimer::timeout, this, &AgentServer::tryResume);
    m_disposeTimer->setSingleShot(true);
    connect(m_disposeTimer, &QTimer::timeout, this, &AgentServer::disposeSlice);
}

AgentServer::~AgentServer()
{
    // The children go with this object; none of them may report anything on the way, and
    // no look-up may answer into them.
    for (AgentConnection* connection : std::as_const(m_connections)) {
        connection->disconnect(this);
        m_resolver->cancel(connection);
    }
    for (AgentConnection* connection : m_toDispose)
        m_resolver->cancel(connection);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    closeSpare();
}

void AgentServer::start()
{
    if (isListening())
        return;

    // The link is IPv4 only; "any address" of either family means every IPv4 interface.
    bool isV4 = m_address == QHostAddress::Any;
    const quint32 v4 = isV4 ? INADDR_ANY : m_address.toIPv4Address(&isV4);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw socketError(errno, "socket");

    // The connections a restart has just closed sit in TIME_WAIT on this port.
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        failAndClose(fd, "setsockopt");

    if (!isV4) {
        errno = EAFNOSUPPORT;
        failAndClose(fd, "bind");
    }
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(m_port);
    local.sin_addr.s_addr = htonl(v4);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0)
        failAndClose(fd, "bind");

    AgentSocket::enableKeepAlive(fd);
    if (::listen(fd, kListenBacklog) < 0)
        failAndClose(fd, "listen");

    // Port 0 picks a free port once; restarts keep it, so agents find the listener again.
    if (m_port == 0) {
        socklen_t size = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) < 0)
            failAndClose(fd, "getsockname");
        m_port = ntohs(local.sin_port);
    }

    m_listenFd = fd;
    ++m_generation;
    m_paused = false;
    m_openFilesLimit = openFilesLimit();
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &AgentServer::onReadable);
    openSpare();
}

void AgentServer::stop()
{
    if (m_listenFd < 0)
        return;
    ++m_generation;
    reportFailures();
    // The listening socket first, so nothing more joins its queue while the connections go.
    // Deferred: the caller may be running inside the notifier's own signal.
    m_notifier->setEnabled(false);
    m_notifier->disconnect(this);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    ::close(m_listenFd);
    m_listenFd = -1;
    closeSpare();
    m_paused = false;
    m_resumeTimer->stop();
    dropConnections();
}

void AgentServer::restart()
{
    if (!isListening()) {
        start();
        return;
    }
    ++m_generation;
    reportFailures();
    dropConnections();
}

void AgentServer::dropConnections()
{
    const QList<AgentConnection*> connections = std::exchange(m_connections, {});
    m_byAddress.clear();
    for (AgentConnection* connection : connections) {
        if (connection->isPeerNameWanted())
            m_resolver->cancel(connection);
        connection->disconnect(this);
        // Closed at once, so every agent sees it now and reconnects; the objects go in slices.
        connection->closeSilently();
        m_toDispose.push_back(connection);
    }
    scheduleDisposal();
}

bool AgentServer::isListening() const
{
    return m_listenFd >= 0;
}

quint16 AgentServer::serverPort() const
{
    return isListening() ? m_port : 0;
}

void AgentServer::setPeerNamesWanted(bool wanted)
{
    if (wanted == m_peerNamesWanted)
        return;
    m_peerNamesWanted = wanted;
    if (!wanted)
        return;
    const QList<AgentConnection*> connections = m_connections;
    for (AgentConnection* connection : connections)
        lookUpPeerName(connection);
}

void AgentServer::setMatchedTest(std::function<bool(const AgentConnection*)> isMatched)
{
    m_isMatched = std::move(isMatched);
    if (m_isMatched)
        m_unmatchedTimer->start();
    else
        m_unmatchedTimer->stop();
}

void AgentServer::setUnmatchedLifetime(int lifetimeMs, int checkMs)
{
    m_unmatchedLifetimeMs = lifetimeMs;
    m_unmatchedTimer->setInterval(checkMs);
}

void AgentServer::closeUnmatched()
{
    if (!m_isMatched)
        return;
    QList<QPointer<AgentConnection>> expired;
    for (AgentConnection* connection : std::as_const(m_connections)) {
        if (connection->ageMs() < m_unmatchedLifetimeMs)
            continue;
        if (connection->isPeerNameWanted() && !connection->isPeerNameKnown())
            continue;
        if (!m_isMatched(connection))
            expired.append(connection);
    }
    // Closed after the walk: each one's handlers may change the list, or restart the listener.
    const quint64 generation = m_generation;
    for (const QPointer<AgentConnection>& connection : std::as_const(expired)) {
        if (generation != m_generation)
            return;
        if (connection && m_connections.contains(connection.data()))
            connection->close();
    }
}

void AgentServer::onReadable()
{
    if (m_listenFd < 0 || m_paused)
        return;
    const quint64 generation = m_generation;
    QElapsedTimer clock;
    clock.start();
    // Level-triggered: whatever is left in the queue brings the next turn back here, after
    // the events that waited meanwhile.
    for (int taken = 0; taken < kMaxAcceptsPerTurn; ++taken) {
        if (taken > 0 && clock.nsecsElapsed() > qint64(kAcceptTurnBudgetUs) * 1000)
            return;
        const AgentSocket::Accepted accepted = AgentSocket::acceptOne(m_listenFd, m_spareFd);
        if (accepted.next == AgentSocket::Accepted::Next::QueueEmpty)
            return;
        if (accepted.next == AgentSocket::Accepted::Next::TryNext)
            continue;
        if (accepted.next == AgentSocket::Accepted::Next::Failed) {
            noteFailure(accepted.error);
            pause();
            return;
        }
        const int fd = accepted.fd;
        if (m_failureCount > 0) {
            reportFailures();
            if (generation != m_generation) {
                ::close(fd);
                return;
            }
        }
        const bool shortOfDescriptors = descriptorsShort(fd);
        acceptOne(fd, accepted.peerIPv4);
        // A handler stopped or restarted the listener.
        if (generation != m_generation)
            return;
        if (shortOfDescriptors) {
            pause();
            return;
        }
    }
}

void AgentServer::acceptOne(int fd, quint32 peerIPv4)
{
    // The oldest of too many from one address goes first, reported like any other end, so
    // one machine cannot take the descriptors of a whole office.
    const quint64 generation = m_generation;
    if (peerIPv4 != 0) {
        for (;;) {
            const auto it = m_byAddress.constFind(peerIPv4);
            AgentConnection* oldest = it == m_byAddress.cend()
                ? nullptr
                : AgentSocket::oldestBeyond(*it, kMaxConnectionsPerAddress, m_isOwned);
            if (!oldest)
                break;
            oldest->close();
            if (generation != m_generation) {
                ::close(fd);
                return;
            }
        }
    }

    auto* connection = new AgentConnection(fd, m_poller, this);
    connection->setReplyTimeoutMs(m_macReplyTimeoutMs);
    m_connections.append(connection);
    if (peerIPv4 != 0)
        m_byAddress[peerIPv4].append(connection);
    connect(connection, &AgentConnection::disconnected, this, &AgentServer::onConnectionGone);
    connect(connection, &AgentConnection::macReply, this, &AgentServer::macReply);
    connect(connection, &AgentConnection::invalidMacReply, this, &AgentServer::invalidMacReply);
    connect(connection, &AgentConnection::peerNameWanted, this, &AgentServer::onPeerNameWanted);
    if (m_peerNamesWanted)
        lookUpPeerName(connection);

    const AgentConnection::BusyScope busy(connection);
    emit clientConnected(connection);
}

void AgentServer::onPeerNameWanted(AgentConnection* connection)
{
    lookUpPeerName(connection);
}

void AgentServer::lookUpPeerName(AgentConnection* connection)
{
    if (connection->isPeerNameKnown() || connection->isPeerNameWanted() || !connection->isOpen())
        return;
    connection->setPeerNameWanted();
    // The answer is always delivered from the event loop, after clientConnected, even from a
    // resolver that knows it at once (that one's answer waits a turn; one that comes from the
    // event loop already is taken as it comes); a connection that is dropped cancels its look-up.
    QPointer<AgentServer> self(this);
    const auto deliver = [self, connection](const QString& name) {
        if (connection->isPeerNameKnown())
            return;
        connection->setPeerName(name);
        // A connection that left the list was closed on the way out.
        if (self && connection->isOpen()) {
            const AgentConnection::BusyScope busy(connection);
            emit self->peerNameResolved(connection);
        }
    };
    m_lookingUp = true;
    const QHostAddress address = connection->peerIPv4() != 0 ? QHostAddress(connection->peerIPv4())
                                                             : QHostAddress(connection->peerAddress());
    m_resolver->lookup(address, connection, [self, connection, deliver](const QString& name) {
        if (self && self->m_lookingUp)
            QMetaObject::invokeMethod(
                connection, [deliver, name] { deliver(name); }, Qt::QueuedConnection);
        else
            deliver(name);
    });
    m_lookingUp = false;
}

void AgentServer::onConnectionGone(AgentConnection* connection)
{
    emit clientDisconnected(connection);
    // A handler may have stopped the listener already, which took the connection out itself.
    forget(connection);
}

void AgentServer::forget(AgentConnection* connection)
{
    // Not listed any more: a stop took it, and its disposal with it.
    if (!m_connections.removeOne(connection))
        return;
    const auto it = m_byAddress.find(connection->peerIPv4());
    if (it != m_byAddress.end()) {
        it->removeOne(connection);
        if (it->isEmpty())
            m_byAddress.erase(it);
    }
    if (connection->isPeerNameWanted())
        m_resolver->cancel(connection);
    connection->disconnect(this);
    connection->deleteLater();
}

void AgentServer::noteFailure(int error)
{
    if (m_failureCount == 0) {
        m_failureCode = error;
        m_failureClock.start();
    }
    ++m_failureCount;
    if (m_failureClock.elapsed() >= kFailureReportMs)
        reportFailures();
}

void AgentServer::reportFailures()
{
    if (m_failureCount == 0)
        return;
    const QString text = acceptFailureText(m_failureCode, m_failureCount);
    m_failureCount = 0;
    m_failureCode = 0;
    emit acceptFailures(text);
}

void AgentServer::pause()
{
    if (!m_notifier)
        return;
    m_paused = true;
    m_notifier->setEnabled(false);
    m_resumeTimer->start(kAcceptRetryMs);
}

void AgentServer::tryResume()
{
    if (!m_paused || !m_notifier)
        return;
    m_openFilesLimit = openFilesLimit();
    // The lowest free descriptor, the one the next accept would get.
    const int probe = ::fcntl(m_listenFd, F_DUPFD_CLOEXEC, 0);
    if (probe >= 0)
        ::close(probe);
    if (probe < 0 || descriptorsShort(probe)) {
        m_resumeTimer->start(kAcceptRetryMs);
        return;
    }
    m_paused = false;
    m_notifier->setEnabled(true);
}

bool AgentServer::descriptorsShort(int lowestFree) const
{
    // Descriptors are handed out lowest first: when the one just taken is this high, every
    // one below it is in use.
    if (m_openFilesLimit < 0)
        return false;
    return lowestFree >= m_openFilesLimit - descriptorReserve(m_openFilesLimit);
}

void AgentServer::openSpare()
{
    if (m_spareFd < 0)
        m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void AgentServer::closeSpare()
{
    if (m_spareFd >= 0)
        ::close(m_spareFd);
    m_spareFd = -1;
}

void AgentServer::scheduleDisposal()
{
    if (!m_toDispose.empty() && !m_disposeTimer->isActive())
        m_disposeTimer->start(0);
}

void AgentServer::disposeSlice()
{
    for (int i = 0; i < kDisposalsPerTurn && !m_toDispose.empty(); ++i) {
        AgentConnection* connection = m_toDispose.front();
        m_toDispose.pop_front();
        // One whose own signal is still being handled (a handler that restarted the listener
        // may open a box, and so an event loop, before it returns) waits for that handler.
        connection->disposeWhenIdle();
    }
    if (m_toDispose.empty()) {
        // A whole office's connections were just freed, among longer-lived objects made since;
        // the pages they leave are handed back, or every reload would leave the process larger.
        ::malloc_trim(0);
        return;
    }
    scheduleDisposal();
}
