// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/AgentConnection.h"

#include "core/Protocol.h"

#include <QHostAddress>
#include <QMetaMethod>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Accepted sockets may come from a dual-stack listener; the console compares dotted IPv4 texts.
QString dottedPeerAddress(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

quint32 peerIPv4Of(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? v4 : 0;
}

} // namespace

AgentConnection::AgentConnection(QTcpSocket* socket, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
{
    const QHostAddress peer = socket->peerAddress();
    m_peerAddress = dottedPeerAddress(peer);
    m_peerIPv4 = peerIPv4Of(peer);
    m_plain = !socket->inherits("QSslSocket");
    m_clock.start();
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kReadBufferSize);

    connect(m_socket, &QTcpSocket::readyRead, this, &AgentConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &AgentConnection::onGone);
    // A reset or any other network error ends the connection like a close by the peer.
    connect(m_socket, &QTcpSocket::errorOccurred, this, &AgentConnection::onGone);

    // The peer may have closed before the accept was taken from the queue.
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        QTimer::singleShot(0, this, &AgentConnection::onGone);
}

AgentConnection::AgentConnection(int fd, SocketPoller* poller, QObject* parent)
    : QObject(parent)
    , m_fd(fd)
    , m_poller(poller)
{
    m_clock.start();
    sockaddr_storage peer {};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0) {
        QHostAddress address;
        address.setAddress(reinterpret_cast<const sockaddr*>(&peer));
        m_peerAddress = dottedPeerAddress(address);
        m_peerIPv4 = peerIPv4Of(address);
    }
    m_watch = poller ? poller->add(fd, this) : 0;
    // A peer that closed before the accept was taken is told by the watch itself; one that
    // cannot be watched at all is over now.
    if (m_watch == 0)
        QTimer::singleShot(0, this, &AgentConnection::onGone);
}

AgentConnection::AgentConnection(std::unique_ptr<TlsStream> stream, QObject* parent)
    : QObject(parent)
    , m_tls(std::move(stream))
{
    m_plain = false;
    m_clock.start();
    sockaddr_storage peer {};
    socklen_t size = sizeof peer;
    if (::getpeername(m_tls->descriptor(), reinterpret_cast<sockaddr*>(&peer), &size) == 0) {
        QHostAddress address;
        address.setAddress(reinterpret_cast<const sockaddr*>(&peer));
        m_peerAddress = dottedPeerAddress(address);
        m_peerIPv4 = peerIPv4Of(address);
    }
    m_tls->setListener(this);
}

AgentConnection::~AgentConnection()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    releaseDescriptor();
}

void AgentConnection::releaseDescriptor()
{
    if (m_tls) {
        // Possibly from inside the session's own notice: it is not looked at again after it.
        m_tls->setListener(nullptr);
        m_tls.reset();
    }
    if (m_fd < 0)
        return;
    if (m_poller)
        m_poller->remove(m_watch);
    ::close(m_fd);
    m_fd = -1;
    m_watch = 0;
    m_pendingOut.clear();
}

qint64 AgentConnection::pendingWrite() const
{
    if (m_tls)
        return m_tls->pendingWrite();
    return m_socket ? m_socket->bytesToWrite() : m_pendingOut.size();
}

void AgentConnection::disposeWhenIdle()
{
    if (m_busy == 0) {
        delete this;
        return;
    }
    m_disposeWhenIdle = true;
}

void AgentConnection::leaveBusy()
{
    // Deferred even at the last handler's end: the socket's own notice is still on the stack.
    if (--m_busy == 0 && m_disposeWhenIdle)
        deleteLater();
}

void AgentConnection::setPeerName(const QString& name)
{
    if (m_peerNameKnown)
        return;
    m_peerName = name;
    m_peerNameKnown = true;
    // A name that arrives after the end would mark a row for an agent that is gone.
    if (!m_gone) {
        const BusyScope busy(this);
        emit peerNameResolved(this);
    }
}

void AgentConnection::connectNotify(const QMetaMethod& signal)
{
    // A listener of the name asks for it; the server decides whether to look it up.
    if (signal == QMetaMethod::fromSignal(&AgentConnection::peerNameResolved) && !m_peerNameKnown
        && !m_peerNameWanted && !m_gone)
        emit peerNameWanted(this);
}

bool AgentConnection::isOpen() const
{
    if (m_gone)
        return false;
    if (m_tls)
        return !m_tls->hasFailed();
    return m_socket ? m_socket->state() == QAbstractSocket::ConnectedState : m_fd >= 0;
}

qintptr AgentConnection::socketDescriptor() const
{
    if (!isOpen())
        return -1;
    if (m_tls)
        return m_tls->descriptor();
    return m_socket ? m_socket->socketDescriptor() : m_fd;
}

bool AgentConnection::sendCommand(const QByteArray& bytes)
{
    if (!isOpen() || pendingWrite() > kMaxPendingWrite)
        return false;
    // Encrypted and handed to the kernel now; a failure ends the connection from the event
    // loop, where the session's descriptor then tells of it.
    if (m_tls)
        return m_tls->write(bytes);
    // Nothing waiting on a plain connection (a TLS one must encrypt): straight to the kernel, so the command
    // leaves now and not at the next turn of the event loop.
    qint64 sent = 0;
    if (m_plain && pendingWrite() == 0) {
        const int fd = m_socket ? int(m_socket->socketDescriptor()) : m_fd;
        const ssize_t n = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            sent = n;
        if (sent == bytes.size())
            return true;
    }
    // The rest, or all of it after a failure, is buffered and flushed from the event loop: a
    // failing write then ends the connection there, never inside a caller that is walking
    // the connection list.
    const QByteArray rest = bytes.mid(sent);
    if (m_socket)
        return m_socket->write(rest) == rest.size();
    m_pendingOut += rest;
    m_poller->setWritable(m_watch, true);
    return true;
}

void AgentConnection::flushPending()
{
    while (!m_pendingOut.isEmpty()) {
        const ssize_t n = ::send(
            m_fd, m_pendingOut.constData(), size_t(m_pendingOut.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            m_pendingOut.remove(0, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        onGone();
        return;
    }
    m_poller->setWritable(m_watch, false);
}

void AgentConnection::socketReady(quint32 events)
{
    if (m_gone || m_fd < 0)
        return;
    if (events & EPOLLOUT) {
        flushPending();
        if (m_gone)
            return;
    }
    if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
        return;
    // One read of at most kReadBufferSize a turn, as a socket's own buffer would take: a
    // flood is read and discarded piece by piece, and never piles up.
    QByteArray bytes(kReadBufferSize, Qt::Uninitialized);
    ssize_t n = 0;
    do {
        n = ::recv(m_fd, bytes.data(), size_t(bytes.size()), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        bytes.truncate(qsizetype(n));
        // What is still to read, or the end after it, is told again in the next turn.
        take(bytes);
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !(events & (EPOLLHUP | EPOLLERR)))
        return;
    // The peer closed (a read of nothing), reset, or the connection failed.
    onGone();
}

void AgentConnection::tlsReady(TlsStream* stream)
{
    if (m_gone || stream != m_tls.get())
        return;
    const TlsStream::Read read = m_tls->read(kReadBufferSize);
    if (!read.bytes.isEmpty()) {
        const QPointer<AgentConnection> self(this);
        take(read.bytes);
        // A handler may have closed it, or disposed of it.
        if (!self || m_gone || !m_tls)
            return;
    }
    if (read.ended) {
        onGone();
        return;
    }
    // Decrypted bytes beyond one read's share: the descriptor will not tell of them again.
    if (read.more)
        QTimer::singleShot(0, this, [this] {
            if (m_tls)
                tlsReady(m_tls.get());
        });
}

bool AgentConnection::requestMac(const QString& station)
{
    if (!sendCommand(Protocol::bytes(Protocol::kCapMac)))
        return false;
    m_collector.arm(station, m_clock.elapsed());
    if (!m_replyTimer) {
        m_replyTimer = new QTimer(this);
        m_replyTimer->setSingleShot(true);
        m_replyTimer->setTimerType(Qt::PreciseTimer);
        connect(m_replyTimer, &QTimer::timeout, this, &AgentConnection::onReplyTimeout);
    }
    m_replyTimer->start(int(m_collector.timeoutMs()) + 1);
    return true;
}

void AgentConnection::abortSilently()
{
    closeSilently();
    deleteLater();
}

void AgentConnection::closeSilently()
{
    m_gone = true;
    if (m_replyTimer)
        m_replyTimer->stop();
    disconnect();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    releaseDescriptor();
}

void AgentConnection::close()
{
    if (m_gone)
        return;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    releaseDescriptor();
    onGone();
}

void AgentConnection::onReadyRead()
{
    // readAll takes at most kReadBufferSize: the socket stops reading beyond that until
    // this handler has taken it, so nothing the agent sends accumulates.
    take(m_socket->readAll());
}

void AgentConnection::take(const QByteArray& bytes)
{
    if (m_gone || bytes.isEmpty())
        return;
    const BusyScope busy(this);

    const MacReplyCollector::Outcome outcome = m_collector.feed(bytes, m_clock.elapsed());
    switch (outcome.kind) {
    case MacReplyCollector::Outcome::Mac:
        if (m_replyTimer)
            m_replyTimer->stop();
        emit macReply(this, outcome.station, outcome.mac);
        break;
    case MacReplyCollector::Outcome::Invalid:
        if (m_replyTimer)
            m_replyTimer->stop();
        emit invalidMacReply(this);
        break;
    case MacReplyCollector::Outcome::Discarded:
    case MacReplyCollector::Outcome::Incomplete:
        break;
    }
}

void AgentConnection::onGone()
{
    if (m_gone)
        return;
    m_gone = true;
    if (m_replyTimer)
        m_replyTimer->stop();
    // The descriptor goes now: nothing more can be read or sent, and the peer's details
    // were kept at the accept.
    releaseDescriptor();
    const BusyScope busy(this);
    emit disconnected(this);
}

void AgentConnection::onReplyTimeout()
{
    if (m_gone)
        return;
    const BusyScope busy(this);
    const MacReplyCollector::Outcome outcome = m_collector.expire(m_clock.elapsed());
    if (outcome.kind == MacReplyCollector::Outcome::Invalid) {
        emit invalidMacReply(this);
        return;
    }
    // The timer may come a little early; look again shortly.
    if (m_collector.isArmed())
        m_replyTimer->start(10);
}
