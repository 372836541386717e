// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/AgentTlsServer.h"

#include "core/CoreError.h"
#include "core/TokenDigest.h"
#include "net/AgentConnection.h"
#include "net/AgentServer.h"
#include "net/AgentSocket.h"
#include "net/OpenFilesLimit.h"
#include "net/PeerNameResolver.h"
#include "net/SocketPoller.h"
#include "net/TlsServerContext.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// glibc keeps small freed blocks unmerged until a large request comes, and then merges all of them
// at once. The sessions of a whole office freed slice by slice left hundreds of thousands of them,
// and the first handshake after a reload paid for all in one turn when it asked for its record
// buffer (about 50 ms at 10,000 agents). One large request after each slice merges that slice's
// blocks while they are few. With another allocator it is a harmless short-lived allocation.
void settleFreedMemory()
{
    constexpr std::size_t kLargeRequest = 64 * 1024; // above the small sizes, below the mmap threshold
    void* volatile block = std::malloc(kLargeRequest); // volatile: the pair must not be optimised away
    std::free(block);
}

QString dotted(quint32 ipv4)
{
    return QHostAddress(ipv4).toString();
}

} // namespace

QString AgentTlsServer::refusalText(int count, int addresses)
{
    return QStringLiteral("Agentes confiáveis (TLS): %1 %2 sem hello válido, de %3 %4")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("conexão recusada") : QStringLiteral("conexões recusadas"))
        .arg(addresses)
        .arg(addresses == 1 ? QStringLiteral("endereço") : QStringLiteral("endereços"));
}

AgentTlsServer::AgentTlsServer(
    quint16 port, const QHostAddress& address, PeerNameResolver* resolver, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_address(address)
    , m_ownResolver(resolver ? nullptr : std::make_unique<SystemPeerNameResolver>())
    , m_resolver(resolver ? resolver : m_ownResolver.get())
    , m_poller(new SocketPoller(this))
    , m_expiryTimer(new QTimer(this))
    , m_resumeTimer(new QTimer(this))
    , m_refusalTimer(new QTimer(this))
    , m_disposeTimer(new QTimer(this))
{
    m_disposeTimer->setSingleShot(true);
    m_disposeTimer->setInterval(0);
    connect(m_disposeTimer, &QTimer::timeout, this, &AgentTlsServer::disposeSlice);
    m_clock.start();
    m_poller->setTurnBudgetUs(kHandshakeTurnBudgetUs);
    m_expiryTimer->setSingleShot(true);
    // A coarse timer may fire a twentieth early; the client is owed its full five seconds.
    m_expiryTimer->setTimerType(Qt::PreciseTimer);
    connect(m_expiryTimer, &QTimer::timeout, this, &AgentTlsServer::expire);
    m_resumeTimer->setSingleShot(true);
    connect(m_resumeTimer, &QTimer::timeout, this, &AgentTlsServer::tryResume);
    m_refusalTimer->setSingleShot(true);
    connect(m_refusalTimer, &QTimer::timeout, this, &AgentTlsServer::onRefusalTimer);
}

AgentTlsServer::~AgentTlsServer()
{
    for (AgentConnection* connection : std::as_const(m_connections)) {
        connection->disconnect(this);
        m_resolver->cancel(connection);
    }
    m_pending.clear();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    closeSpare();
}

void AgentTlsServer::setIdentity(const QSslCertificate& certificate, const QSslKey& key)
{
    m_certificate = certificate;
    m_key = key;
}

void AgentTlsServer::start()
{
    if (isListening())
        return;
    if (!hasIdentity())
        throw CoreError(QStringLiteral("sem o certificado e a chave do servidor"));

    // Built once here for every connection: making a context per connection was most of the
    // cost of a handshake.
    QString contextError;
    std::shared_ptr<TlsServerContext> context = TlsServerContext::make(m_certificate, m_key, &contextError);
    if (!context)
        throw CoreError(QStringLiteral("certificado ou chave recusados: %1").arg(contextError));

    // The link is IPv4 only; "any address" of either family means every IPv4 interface.
    bool isV4 = m_address == QHostAddress::Any || m_address == QHostAddress::AnyIPv4;
    const quint32 v4 = isV4 ? INADDR_ANY : m_address.toIPv4Address(&isV4);
    if (!isV4)
        throw CoreError(QStringLiteral("o endereço %1 não é IPv4").arg(m_address.toString()));

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw CoreError(QString::fromLocal8Bit(strerror(errno)));
    const auto fail = [fd] {
        const QString text = QString::fromLocal8Bit(strerror(errno));
        ::close(fd);
        throw CoreError(text);
    };
    // The connections a restart has just closed sit in TIME_WAIT on this port.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(m_port);
    local.sin_addr.s_addr = htonl(v4);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0)
        fail();
    AgentSocket::enableKeepAlive(fd);
    if (::listen(fd, kListenBacklog) < 0)
        fail();
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) < 0)
        fail();
    m_port = ntohs(local.sin_port);

    m_context = std::move(context);
    m_listenFd = fd;
    ++m_generation;
    m_paused = false;
    m_retrying = false;
    m_openFilesLimit = OpenFilesLimit::soft();
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &AgentTlsServer::onReadable);
    openSpare();
}

void AgentTlsServer::stop()
{
    if (m_listenFd < 0)
        return;
    ++m_generation;
    reportAcceptFailures();
    reportRefusals();
    // Deferred: the caller may be running inside the notifier's own signal.
    m_notifier->setEnabled(false);
    m_notifier->disconnect(this);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    ::close(m_listenFd);
    m_listenFd = -1;
    closeSpare();
    m_paused = false;
    m_retrying = false;
    m_resumeTimer->stop();
    m_expiryTimer->stop();

    const QList<AgentConnection*> connections = std::exchange(m_connections, {});
    m_byAddress.clear();
    for (AgentConnection* connection : connections) {
        m_resolver->cancel(connection);
        // Closed at once, so every agent sees it now and reconnects; the objects go in slices,
        // so a whole office's do not stall one turn.
        connection->closeSilently();
        m_toDispose.push_back(connection);
    }
    if (!m_toDispose.empty())
        m_disposeTimer->start();
    // Deferred too: one of them may be the stream whose notice is running now.
    for (auto& [stream, pending] : m_pending) {
        stream->setListener(nullptr);
        QTimer::singleShot(0, [released = pending.stream.release()] { delete released; });
    }
    m_pending.clear();
    m_pendingByAddress.clear();
    m_context.reset();
}

int AgentTlsServer::awaitingHelloCount() const
{
    int count = 0;
    for (const auto& [stream, pending] : m_pending)
        count += stream->isEncrypted() ? 1 : 0;
    return count;
}

void AgentTlsServer::onReadable()
{
    if (m_listenFd < 0 || m_paused)
        return;
    const quint64 generation = m_generation;
    QElapsedTimer clock;
    clock.start();
    // Level-triggered: whatever is left in the queue brings the next turn back here.
    for (int taken = 0; taken < kMaxAcceptsPerTurn; ++taken) {
        if (taken > 0 && clock.nsecsElapsed() > qint64(kAcceptTurnBudgetUs) * 1000)
            return;
        if (int(m_pending.size()) >= kMaxPendingHandshakes) {
            // Every place is taken: the rest wait in the queue until one of them ends.
            pause(false);
            return;
        }
        // Looked at before every accept, not after: handshakes that end free descriptors below
        // the highest in use, and an accept into such a gap says nothing of how many are open,
        // so a check of the accepted descriptor alone let the count creep past the reserve.
        if (m_openFilesLimit >= 0) {
            const int lowestFree = ::fcntl(m_listenFd, F_DUPFD_CLOEXEC, 0);
            if (lowestFree >= 0)
                ::close(lowestFree);
            if (lowestFree < 0 || descriptorsShort(lowestFree)) {
                pause(true);
                return;
            }
        }
        const AgentSocket::Accepted accepted = AgentSocket::acceptOne(m_listenFd, m_spareFd);
        if (accepted.next == AgentSocket::Accepted::Next::QueueEmpty)
            return;
        if (accepted.next == AgentSocket::Accepted::Next::TryNext)
            continue;
        if (accepted.next == AgentSocket::Accepted::Next::Failed) {
            noteAcceptFailure(accepted.error);
            pause(true);
            return;
        }
        if (m_failureCount > 0)
            reportAcceptFailures();
        takeAccepted(accepted.fd, accepted.peerIPv4);
        if (generation != m_generation)
            return;
    }
}

void AgentTlsServer::takeAccepted(int fd, quint32 peerIPv4)
{
    if (m_pendingByAddress.value(peerIPv4) >= kMaxHandshakesPerAddress) {
        ::close(fd);
        refuseAddress(peerIPv4, QStringLiteral("handshakes demais deste endereço"));
        return;
    }
    SSL* ssl = m_context->newSession(fd);
    if (!ssl) {
        ::close(fd);
        refuseAddress(peerIPv4, QStringLiteral("handshake TLS falhou"));
        return;
    }
    auto stream = std::make_unique<TlsStream>(fd, ssl, m_poller);
    if (!stream->isWatched()) {
        refuseAddress(peerIPv4, QStringLiteral("handshake TLS falhou"));
        return;
    }
    ++m_pendingByAddress[peerIPv4];
    TlsStream* key = stream.get();
    stream->setListener(this);
    Pending& pending = m_pending[key];
    pending.stream = std::move(stream);
    pending.peerIPv4 = peerIPv4;
    pending.deadlineMs = m_clock.elapsed() + kHandshakeTimeoutMs;
    // Every deadline set now is the latest of all: a running expiry timer stays as it is.
    if (!m_expiryTimer->isActive())
        armExpiry();
    // The client hello is usually there already.
    tlsReady(key);
}

void AgentTlsServer::tlsReady(TlsStream* stream)
{
    const auto it = m_pending.find(stream);
    if (it == m_pending.end())
        return;
    if (!stream->isEncrypted()) {
        switch (stream->handshake()) {
        case TlsStream::Step::Waiting:
            return;
        case TlsStream::Step::Failed:
            refuse(stream, QStringLiteral("handshake TLS falhou"));
            return;
        case TlsStream::Step::Done:
            it->second.deadlineMs = m_clock.elapsed() + kHelloTimeoutMs;
            if (!m_expiryTimer->isActive())
                armExpiry();
            break;
        }
    }
    readHello(stream);
}

void AgentTlsServer::readHello(TlsStream* stream)
{
    Pending& pending = m_pending.find(stream)->second;
    AgentHello::State state = pending.hello.state();
    bool ended = false;
    while (state == AgentHello::State::Incomplete) {
        const TlsStream::Read read = stream->read(Protocol::kMaxHelloBytes);
        if (!read.bytes.isEmpty())
            state = pending.hello.feed(read.bytes);
        ended = read.ended;
        if (ended || (read.bytes.isEmpty() && !read.more))
            break;
    }

    switch (state) {
    case AgentHello::State::Incomplete:
        // A client that closes before its hello is gone; nothing of it is worth a line.
        if (ended)
            forget(stream);
        return;
    case AgentHello::State::Invalid:
        refuse(stream, QStringLiteral("hello inválido"));
        return;
    case AgentHello::State::Valid:
        if (!TokenDigest::matches(pending.hello.token(), m_tokenDigest)) {
            refuse(stream, QStringLiteral("token inválido"));
            return;
        }
        accept(stream);
        return;
    }
}

void AgentTlsServer::forget(TlsStream* stream)
{
    const auto it = m_pending.find(stream);
    if (it == m_pending.end())
        return;
    const auto counted = m_pendingByAddress.find(it->second.peerIPv4);
    if (counted != m_pendingByAddress.end() && --*counted <= 0)
        m_pendingByAddress.erase(counted);
    // The stream goes now: its descriptor is free for the next in the queue.
    m_pending.erase(it);
    resumeIfRoom();
}

void AgentTlsServer::refuse(TlsStream* stream, const QString& reason)
{
    const auto it = m_pending.find(stream);
    if (it == m_pending.end())
        return;
    const quint32 peer = it->second.peerIPv4;
    forget(stream);
    refuseAddress(peer, reason);
}

void AgentTlsServer::refuseAddress(quint32 peerIPv4, const QString& reason)
{
    const qint64 now = m_clock.elapsed();
    if (m_refusedCount == 0)
        m_refusalRunStartMs = now;
    ++m_refusedCount;
    m_refusedAddresses.insert(peerIPv4);
    m_lastRefusalMs = now;
    if (!m_refusalTimer->isActive())
        m_refusalTimer->start(kRefusalQuietMs);
    emit refused(dotted(peerIPv4), reason);
}

void AgentTlsServer::onRefusalTimer()
{
    if (m_refusedCount == 0)
        return;
    const qint64 now = m_clock.elapsed();
    const qint64 quietLeft = m_lastRefusalMs + kRefusalQuietMs - now;
    const qint64 runLeft = m_refusalRunStartMs + kRefusalReportMs - now;
    if (quietLeft <= 0 || runLeft <= 0) {
        reportRefusals();
        return;
    }
    m_refusalTimer->start(int(qMin(quietLeft, runLeft)));
}

void AgentTlsServer::reportRefusals()
{
    m_refusalTimer->stop();
    if (m_refusedCount == 0)
        return;
    const QString text = refusalText(m_refusedCount, int(m_refusedAddresses.size()));
    m_refusedCount = 0;
    m_refusedAddresses.clear();
    emit refusals(text);
}

void AgentTlsServer::accept(TlsStream* stream)
{
    auto it = m_pending.find(stream);
    std::unique_ptr<TlsStream> taken = std::move(it->second.stream);
    const quint32 peerIPv4 = it->second.peerIPv4;
    // Anything sent after the hello came before any request; on the plain port it would be
    // discarded as unsolicited, and left here it would spoil the first reply.
    for (;;) {
        const TlsStream::Read read = taken->read(AgentConnection::kReadBufferSize);
        if (read.ended || (read.bytes.isEmpty() && !read.more))
            break;
    }
    taken->setListener(nullptr);
    forget(stream);

    // The oldest of too many from one address goes first, reported like any other end.
    const quint64 generation = m_generation;
    if (peerIPv4 != 0) {
        for (;;) {
            const auto same = m_byAddress.constFind(peerIPv4);
            AgentConnection* oldest = same == m_byAddress.cend()
                ? nullptr
                : AgentSocket::oldestBeyond(*same, kMaxConnectionsPerAddress, m_isOwned);
            if (!oldest)
                break;
            oldest->close();
            if (generation != m_generation)
                return;
        }
    }

    auto* connection = new AgentConnection(std::move(taken), this);
    connection->setReplyTimeoutMs(m_macReplyTimeoutMs);
    m_connections.append(connection);
    if (peerIPv4 != 0)
        m_byAddress[peerIPv4].append(connection);
    connect(connection, &AgentConnection::disconnected, this, &AgentTlsServer::onConnectionGone);
    connect(connection, &AgentConnection::macReply, this, &AgentTlsServer::macReply);
    connect(connection, &AgentConnection::invalidMacReply, this, &AgentTlsServer::invalidMacReply);

    // A name is worth its look-up only where stations are matched by it.
    if (m_peerNamesWanted)
        m_resolver->lookup(
            QHostAddress(connection->peerAddress()), connection, [connection](const QString& name) {
                QMetaObject::invokeMethod(
                    connection, [connection, name] { connection->setPeerName(name); }, Qt::QueuedConnection);
            });

    const AgentConnection::BusyScope busy(connection);
    emit clientConnected(connection);
}

void AgentTlsServer::onConnectionGone(AgentConnection* connection)
{
    emit clientDisconnected(connection);
    if (!m_connections.removeOne(connection))
        return;
    const auto it = m_byAddress.find(connection->peerIPv4());
    if (it != m_byAddress.end()) {
        it->removeOne(connection);
        if (it->isEmpty())
            m_byAddress.erase(it);
    }
    m_resolver->cancel(connection);
    connection->disconnect(this);
    connection->deleteLater();
}

void AgentTlsServer::expire()
{
    const qint64 now = m_clock.elapsed();
    QList<QPair<TlsStream*, bool>> due;
    for (const auto& [stream, pending] : m_pending) {
        if (pending.deadlineMs <= now)
            due.append({ stream, stream->isEncrypted() });
    }
    for (const auto& [stream, encrypted] : std::as_const(due))
        refuse(stream,
            encrypted ? QStringLiteral("sem hello em %1 s").arg(kHelloTimeoutMs / 1000)
                      : QStringLiteral("handshake TLS não terminou em %1 s").arg(kHandshakeTimeoutMs / 1000));
    armExpiry();
}

void AgentTlsServer::armExpiry()
{
    if (m_pending.empty()) {
        m_expiryTimer->stop();
        return;
    }
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (const auto& [stream, pending] : m_pending)
        earliest = qMin(earliest, pending.deadlineMs);
    m_expiryTimer->start(int(qMax<qint64>(0, earliest - m_clock.elapsed())));
}

void AgentTlsServer::pause(bool retry)
{
    if (!m_notifier)
        return;
    m_paused = true;
    m_notifier->setEnabled(false);
    if (retry) {
        m_retrying = true;
        m_resumeTimer->start(kAcceptRetryMs);
    }
}

void AgentTlsServer::resumeIfRoom()
{
    // Only a pause for want of a place ends here; one for descriptors waits for its timer.
    if (!m_paused || m_retrying || !m_notifier || int(m_pending.size()) >= kMaxPendingHandshakes)
        return;
    m_paused = false;
    m_notifier->setEnabled(true);
}

void AgentTlsServer::tryResume()
{
    if (!m_paused || !m_notifier)
        return;
    m_openFilesLimit = OpenFilesLimit::soft();
    // The lowest free descriptor, the one the next accept would get.
    const int probe = ::fcntl(m_listenFd, F_DUPFD_CLOEXEC, 0);
    if (probe >= 0)
        ::close(probe);
    if (probe < 0 || descriptorsShort(probe)) {
        m_resumeTimer->start(kAcceptRetryMs);
        return;
    }
    m_retrying = false;
    m_paused = false;
    m_notifier->setEnabled(true);
}

bool AgentTlsServer::descriptorsShort(int lowestFree) const
{
    // Descriptors are handed out lowest first: when the one just taken is this high, every
    // one below it is in use. The same reserve as the plain port's.
    if (m_openFilesLimit < 0)
        return false;
    return lowestFree >= m_openFilesLimit - AgentServer::descriptorReserve(m_openFilesLimit);
}

void AgentTlsServer::noteAcceptFailure(int error)
{
    if (m_failureCount == 0)
        m_failureCode = error;
    ++m_failureCount;
}

void AgentTlsServer::reportAcceptFailures()
{
    if (m_failureCount == 0)
        return;
    const QString text = AgentServer::acceptFailureText(m_failureCode, m_failureCount);
    m_failureCount = 0;
    m_failureCode = 0;
    emit listenerError(text);
}

void AgentTlsServer::disposeSlice()
{
    for (int i = 0; i < kDisposalsPerTurn && !m_toDispose.empty(); ++i) {
        AgentConnection* connection = m_toDispose.front();
        m_toDispose.pop_front();
        // One whose own notice is still being handled waits for that handler.
        connection->disposeWhenIdle();
    }
    settleFreedMemory();
    if (!m_toDispose.empty())
        m_disposeTimer->start();
}

void AgentTlsServer::openSpare()
{
    if (m_spareFd < 0)
        m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void AgentTlsServer::closeSpare()
{
    if (m_spareFd >= 0)
        ::close(m_spareFd);
    m_spareFd = -1;
}
