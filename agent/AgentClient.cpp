// SPDX-License-Identifier: GPL-3.0-or-later
#include "agent/AgentClient.h"

#include "core/AgentHello.h"
#include "core/CertificateFingerprint.h"
#include "core/Protocol.h"

#include "agent/AgentLog.h"
#include "agent/CommandRunner.h"
#include "agent/InterfaceMac.h"
#include "agent/LanWakeRelay.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

QString seconds(int ms)
{
    return QString::number(ms / 1000.0, 'f', 3);
}

QString endpoint(const QHostAddress& address, quint16 port)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return QStringLiteral("%1:%2").arg(ok ? QHostAddress(v4).toString() : address.toString()).arg(port);
}

void setTcpOption(qintptr descriptor, int level, int option, int value)
{
#ifdef Q_OS_WIN
    const DWORD v = static_cast<DWORD>(value);
    ::setsockopt(static_cast<SOCKET>(descriptor), level, option, reinterpret_cast<const char*>(&v), sizeof v);
#else
    ::setsockopt(static_cast<int>(descriptor), level, option, &value, sizeof value);
#endif
}

} // namespace

AgentClient::AgentClient(
    const AgentSettings& settings, CommandRunner* runner, Backoff::RandomSource random, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_runner(runner)
    , m_backoff(std::move(random))
    , m_retryTimer(new QTimer(this))
    , m_connectTimer(new QTimer(this))
    , m_replyTimer(new QTimer(this))
    , m_ignoredTimer(new QTimer(this))
    , m_refusedWakesTimer(new QTimer(this))
{
    m_clock.start();
    m_refusedWakesTimer->setSingleShot(true);
    m_refusedWakesTimer->setInterval(kRefusedWakesLineMs);
    connect(m_refusedWakesTimer, &QTimer::timeout, this, &AgentClient::logRefusedWakes);
    // Precise: coarse timers are rounded to shared boundaries of the system clock, which
    // would line the agents' jittered retries up again.
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setTimerType(Qt::PreciseTimer);
    connect(m_retryTimer, &QTimer::timeout, this, &AgentClient::connectNow);

    m_connectTimer->setSingleShot(true);
    m_connectTimer->setInterval(kConnectTimeoutMs);
    connect(m_connectTimer, &QTimer::timeout, this,
        [this] { endConnection(QStringLiteral("connect to %1 timed out").arg(serverText())); });

    m_replyTimer->setSingleShot(true);
    m_ignoredTimer->setSingleShot(true);
    connect(m_ignoredTimer, &QTimer::timeout, this, &AgentClient::logIgnoredBytes);
    connect(m_replyTimer, &QTimer::timeout, this, &AgentClient::sendMacReply);
}

AgentClient::~AgentClient()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void AgentClient::start()
{
    AgentLog::write(QStringLiteral("kelvarin-agent starting: %1").arg(m_settings.summary()));
    connectNow();
}

bool AgentClient::isConnected() const
{
    return m_socket && m_trusted && m_socket->state() == QAbstractSocket::ConnectedState;
}

QString AgentClient::serverText() const
{
    return QStringLiteral("%1:%2").arg(m_settings.server()).arg(m_settings.port());
}

void AgentClient::connectNow()
{
    if (m_socket)
        return;
    m_recognizer.reset();
    m_replyTimer->stop();
    m_sinceLastReply.invalidate();
    m_trusted = !m_settings.tls();
    m_refusal.clear();

    QSslSocket* tls = nullptr;
    if (m_settings.tls()) {
        tls = new QSslSocket(this);
        QSslConfiguration configuration = tls->sslConfiguration();
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        // Verification runs so that a certificate no authority vouches for is reported; the
        // pin alone then decides (onSslErrors), not the authorities or the name.
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        tls->setSslConfiguration(configuration);
        connect(tls, &QSslSocket::sslErrors, this,
            [this, tls](const QList<QSslError>& errors) { onSslErrors(tls, errors); });
        connect(tls, &QSslSocket::encrypted, this, &AgentClient::onEncrypted);
        m_socket = tls;
    } else {
        m_socket = new QTcpSocket(this);
    }
    QTcpSocket* socket = m_socket;
    // Whatever the server sends, no more than this waits in the agent to be looked at; the
    // rest stays with the system until it is.
    socket->setReadBufferSize(AgentCommandRecognizer::kMaxReadBytes);
    // Bound before any signal is wired: a refused bind reports its error at once, and it is the
    // bind address, not the server, that the operator has to put right.
    if (!m_settings.bindAddress().isEmpty() && !socket->bind(QHostAddress(m_settings.bindAddress()), 0)) {
        endConnection(
            QStringLiteral("cannot bind to %1: %2").arg(m_settings.bindAddress(), socket->errorString()));
        return;
    }
    connect(socket, &QTcpSocket::connected, this, &AgentClient::onConnected);
    connect(socket, &QTcpSocket::readyRead, this, &AgentClient::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this,
        [this] { endConnection(QStringLiteral("connection closed")); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        if (socket != m_socket)
            return;
        if (!m_refusal.isEmpty())
            endConnection(m_refusal);
        else if (error == QAbstractSocket::RemoteHostClosedError)
            endConnection(QStringLiteral("connection closed by the server"));
        else if (m_connectedFor.isValid())
            endConnection(QStringLiteral("connection lost: %1").arg(socket->errorString()));
        else
            endConnection(
                QStringLiteral("cannot connect to %1: %2").arg(serverText(), socket->errorString()));
    });

    if (!m_settings.bindAddress().isEmpty())
        AgentLog::write(
            QStringLiteral("connecting to %1 from %2").arg(serverText(), m_settings.bindAddress()));
    else
        AgentLog::write(QStringLiteral("connecting to %1").arg(serverText()));
    m_connectTimer->start();
    if (tls)
        tls->connectToHostEncrypted(
            m_settings.server(), m_settings.port(), QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    else
        socket->connectToHost(
            m_settings.server(), m_settings.port(), QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
}

void AgentClient::enableKeepAlive(QTcpSocket* socket)
{
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const qintptr fd = socket->socketDescriptor();
    if (fd == -1)
        return;
#if defined(TCP_KEEPIDLE)
    setTcpOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSec);
#elif defined(TCP_KEEPALIVE)
    setTcpOption(fd, IPPROTO_TCP, TCP_KEEPALIVE, kKeepAliveIdleSec);
#endif
#if defined(TCP_KEEPINTVL)
    setTcpOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSec);
#endif
#if defined(TCP_KEEPCNT)
    setTcpOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
#endif
#if defined(TCP_USER_TIMEOUT)
    // A MAC reply that the vanished server never acknowledges ends the connection in the same time.
    setTcpOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT,
        (kKeepAliveIdleSec + kKeepAliveIntervalSec * kKeepAliveProbes) * 1000);
#endif
}

void AgentClient::onConnected()
{
    if (m_settings.tls()) {
        // Only the transport: the connect timer goes on running over the handshake.
        enableKeepAlive(m_socket);
        return;
    }
    m_connectTimer->stop();
    m_connectedFor.start();
    enableKeepAlive(m_socket);
    AgentLog::write(QStringLiteral("connected to %1 (local %2)")
                        .arg(endpoint(m_socket->peerAddress(), m_socket->peerPort()),
                            endpoint(m_socket->localAddress(), m_socket->localPort())));
    emit connected();
}

QString AgentClient::pinRefusal(QSslSocket* socket) const
{
    const QSslCertificate presented = socket->peerCertificate();
    const QByteArray digest
        = presented.isNull() ? QByteArray() : CertificateFingerprint::ofDer(presented.toDer());
    if (!digest.isEmpty() && digest == m_settings.serverFingerprint())
        return {};
    return QStringLiteral("server %1 presented certificate %2, not the pinned %3: refused")
        .arg(serverText(),
            digest.isEmpty() ? QStringLiteral("(none)") : CertificateFingerprint::toText(digest),
            CertificateFingerprint::toText(m_settings.serverFingerprint()));
}

void AgentClient::onSslErrors(QSslSocket* socket, const QList<QSslError>&)
{
    if (socket != m_socket)
        return;
    // A self-signed certificate and a name that is not the server's are expected; what is
    // trusted is exactly the pinned certificate, whatever else is said about it.
    m_refusal = pinRefusal(socket);
    if (m_refusal.isEmpty())
        socket->ignoreSslErrors();
    // Otherwise the handshake fails and errorOccurred ends the connection with m_refusal.
}

void AgentClient::onEncrypted()
{
    auto* socket = qobject_cast<QSslSocket*>(m_socket);
    if (!socket)
        return;
    // Checked again here: a certificate that raised no error was never looked at above.
    const QString refusal = pinRefusal(socket);
    if (!refusal.isEmpty()) {
        endConnection(refusal);
        return;
    }
    m_trusted = true;
    m_connectTimer->stop();
    m_connectedFor.start();
    // The hello goes first and alone; the token is never logged.
    socket->write(AgentHello::compose(m_settings.token()));
    AgentLog::write(
        QStringLiteral("connected over TLS (%1) to %2 (local %3), certificate %4, hello sent")
            .arg(socket->sessionProtocol() == QSsl::TlsV1_3 ? QStringLiteral("1.3") : QStringLiteral("1.2"),
                endpoint(socket->peerAddress(), socket->peerPort()),
                endpoint(socket->localAddress(), socket->localPort()),
                CertificateFingerprint::toText(m_settings.serverFingerprint())));
    emit connected();
}

void AgentClient::onReadyRead()
{
    if (!m_socket)
        return;
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty() || !m_trusted)
        return;
    const QList<AgentCommandRecognizer::Received> commands = m_recognizer.feed(bytes);
    // One line per command comes from obeying it below; what is no command is only counted.
    noteIgnoredBytes();

    // Taken now: a command obeyed below may end the connection.
    const QHostAddress localAddress = m_socket->localAddress();
    bool replyAsked = false;
    for (const AgentCommandRecognizer::Received& received : commands) {
        const AgentCommandRecognizer::Command command = received.command;
        emit commandReceived(command);
        if (command == AgentCommandRecognizer::Command::Ligar) {
            relayWake(localAddress, received);
        } else if (command == AgentCommandRecognizer::Command::CapMac) {
            // Several requests in one read get one reply: two would reach the server as one.
            if (!replyAsked)
                requestMacReply();
            replyAsked = true;
        } else if (m_runner) {
            m_runner->run(command);
        }
    }
}

void AgentClient::relayWake(
    const QHostAddress& localAddress, const AgentCommandRecognizer::Received& received)
{
    if (m_wakeLimit.admit(received.mac.toStdString(), m_clock.elapsed())) {
        AgentLog::write(
            LanWakeRelay::send(localAddress, received.mac, received.password, m_settings.wakePort()));
        return;
    }
    if (!m_refusedWakesTimer->isActive())
        m_refusedWakesTimer->start();
}

void AgentClient::logRefusedWakes()
{
    const qint64 refused = m_wakeLimit.takeRefused();
    if (refused == 0)
        return;
    AgentLog::warning(
        QStringLiteral("command LIGAR: %1 more not sent, over the limit of one a second per station "
                       "and %2 a second in all (%3 since start)")
            .arg(refused)
            .arg(WakeRelayLimit::kOverallPerSecond)
            .arg(m_wakeLimit.refusedTotal()));
}

void AgentClient::noteIgnoredBytes()
{
    if (m_recognizer.ignoredBytes() == m_ignoredLogged || m_ignoredTimer->isActive())
        return;
    const int interval = m_settings.ignoredSummaryMs();
    if (!m_sinceIgnoredLine.isValid() || m_sinceIgnoredLine.elapsed() >= interval)
        logIgnoredBytes();
    else
        m_ignoredTimer->start(int(interval - m_sinceIgnoredLine.elapsed()));
}

void AgentClient::logIgnoredBytes()
{
    const qint64 total = m_recognizer.ignoredBytes();
    if (total == m_ignoredLogged)
        return;
    AgentLog::warning(QStringLiteral("ignored %1 bytes from the server that are no command (%2 since start)")
                          .arg(total - m_ignoredLogged)
                          .arg(total));
    m_ignoredLogged = total;
    m_sinceIgnoredLine.start();
}

void AgentClient::requestMacReply()
{
    if (m_replyTimer->isActive())
        return; // a reply is already on its way; it answers this request too
    if (m_sinceLastReply.isValid() && m_sinceLastReply.elapsed() < kMinReplyGapMs) {
        m_replyTimer->start(static_cast<int>(kMinReplyGapMs - m_sinceLastReply.elapsed()));
        return;
    }
    sendMacReply();
}

void AgentClient::sendMacReply()
{
    if (!isConnected())
        return;
    const InterfaceMac::Result found = InterfaceMac::forLocalAddress(m_socket->localAddress());
    const QByteArray reply = Protocol::bytes(Protocol::kMacTag) + found.mac.toLatin1();
    const qint64 written = m_socket->write(reply);
    m_sinceLastReply.start();
    if (written != reply.size()) {
        AgentLog::error(
            QStringLiteral("command CAPMAC: could not send the reply: %1").arg(m_socket->errorString()));
        return;
    }
    // The zero form is what a console expects from a station without a usable address; the
    // log says why this one has none.
    const QString interface = found.interfaceName.isEmpty() ? QStringLiteral("not found")
                                                            : found.interfaceName;
    if (found.problem.isEmpty())
        AgentLog::write(QStringLiteral("command CAPMAC: replied %1 (interface %2)")
                            .arg(QString::fromLatin1(reply), interface));
    else
        AgentLog::warning(QStringLiteral("command CAPMAC: replied %1 (interface %2: no usable address: %3)")
                              .arg(QString::fromLatin1(reply), interface, found.problem));
}

void AgentClient::endConnection(const QString& what)
{
    if (!m_socket)
        return;
    QTcpSocket* socket = m_socket;
    // Commands that came with the close are still obeyed.
    if (socket->bytesAvailable() > 0)
        onReadyRead();
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    m_connectTimer->stop();
    m_replyTimer->stop();

    const bool wasConnected = m_connectedFor.isValid();
    if (wasConnected && m_connectedFor.elapsed() >= kStableConnectionMs)
        m_backoff.reset();
    m_connectedFor.invalidate();
    if (wasConnected)
        emit disconnected();
    scheduleRetry(what);
}

void AgentClient::scheduleRetry(const QString& what)
{
    const int delay = m_backoff.nextDelayMs();
    AgentLog::warning(QStringLiteral("%1, retrying in %2 s").arg(what, seconds(delay)));
    m_retryTimer->start(delay);
}
