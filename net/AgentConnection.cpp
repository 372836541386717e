#include "net/AgentConnection.h"

#include "core/Protocol.h"

#include <QHostAddress>
#include <QMetaMethod>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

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

AgentConnection::~AgentConnection()
{
    m_socket->disconnect(this);
    m_socket->abort();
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
    return !m_gone && m_socket->state() == QAbstractSocket::ConnectedState;
}

qintptr AgentConnection::socketDescriptor() const
{
    return isOpen() ? m_socket->socketDescriptor() : -1;
}

bool AgentConnection::sendCommand(const QByteArray& bytes)
{
    if (!isOpen() || m_socket->bytesToWrite() > kMaxPendingWrite)
        return false;
    // Nothing waiting on a plain connection (a TLS one must encrypt): straight to the kernel, so the command
    // leaves now and not at the next turn of the event loop, which first polls every open socket.
    qint64 sent = 0;
    if (m_plain && m_socket->bytesToWrite() == 0) {
        const ssize_t n = ::send(int(m_socket->socketDescriptor()), bytes.constData(), size_t(bytes.size()),
            MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            sent = n;
        if (sent == bytes.size())
            return true;
    }
    // The rest, or all of it after a failure, is buffered and flushed from the event loop: a
    // failing write then ends the connection there, never inside a caller that is walking
    // the connection list.
    const QByteArray rest = bytes.mid(sent);
    return m_socket->write(rest) == rest.size();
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
    m_replyTimer->start(int(MacReplyCollector::kTimeoutMs) + 1);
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
    m_socket->disconnect(this);
    m_socket->abort();
}

void AgentConnection::close()
{
    if (m_gone)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    onGone();
}

void AgentConnection::onReadyRead()
{
    // readAll takes at most kReadBufferSize: the socket stops reading beyond that until
    // this handler has taken it, so nothing the agent sends accumulates.
    const QByteArray bytes = m_socket->readAll();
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
