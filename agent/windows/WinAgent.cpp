// SPDX-License-Identifier: GPL-3.0-or-later
#include "WinAgent.h"

#include "WinLan.h"
#include "WinLog.h"
#include "WinText.h"
#include "WinTlsChannel.h"
#include "agent/common/PinnedFingerprint.h"
#include "agent/common/Sha256.h"
#include "agent/common/TokenHello.h"

// clang-format off
#include <ws2tcpip.h>
#include <mstcpip.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

std::string seconds(int ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms / 1000.0);
    return text;
}

std::string endpoint(const sockaddr_in& address)
{
    return WinLan::addressText(ntohl(address.sin_addr.s_addr)) + ":"
        + std::to_string(ntohs(address.sin_port));
}

} // namespace

WinAgent::WinAgent(const AgentConfig& config, HANDLE stopEvent)
    : m_config(config)
    , m_stop(stopEvent)
    , m_power(config)
{
}

WinAgent::~WinAgent()
{
    closeSocket();
}

std::int64_t WinAgent::now()
{
    return static_cast<std::int64_t>(GetTickCount64());
}

bool WinAgent::waitStop(DWORD ms) const
{
    return WaitForSingleObject(m_stop, ms) == WAIT_OBJECT_0;
}

std::string WinAgent::serverText() const
{
    return m_config.server() + ":" + std::to_string(m_config.port());
}

void WinAgent::closeSocket()
{
    m_tls.reset();
    if (m_socket != INVALID_SOCKET)
        closesocket(m_socket);
    m_socket = INVALID_SOCKET;
}

void WinAgent::run()
{
    WinLog::write("kelvarin-agent starting: " + m_config.summary());
    while (!waitStop(0)) {
        const std::string why = session();
        const bool wasConnected = m_connectedAt >= 0;
        if (wasConnected && now() - m_connectedAt >= kStableConnectionMs)
            m_backoff.reset();
        m_connectedAt = -1;
        closeSocket();
        logIgnored(true);
        logRefusedWakes();
        if (waitStop(0))
            break;
        const int delay = m_backoff.nextDelayMs();
        WinLog::write(why + ", retrying in " + seconds(delay) + " s");
        if (waitStop(DWORD(delay)))
            break;
    }
    WinLog::write("kelvarin-agent stopping");
}

bool WinAgent::connectSocket(std::string* why)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(m_config.port());
    const int looked = getaddrinfo(m_config.server().c_str(), port.c_str(), &hints, &found);
    if (looked != 0 || !found) {
        *why = "cannot connect to " + serverText() + ": " + WinText::error(DWORD(looked));
        return false;
    }
    sockaddr_in server = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);

    m_socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_socket == INVALID_SOCKET) {
        *why = "no socket: " + WinText::error(WSAGetLastError());
        return false;
    }
    if (!m_config.bindAddress().empty()) {
        sockaddr_in local {};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, m_config.bindAddress().c_str(), &local.sin_addr);
        if (bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            *why = "cannot bind to " + m_config.bindAddress() + ": " + WinText::error(WSAGetLastError());
            return false;
        }
    }
    u_long nonBlocking = 1;
    ioctlsocket(m_socket, FIONBIO, &nonBlocking);
    if (connect(m_socket, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0
        && WSAGetLastError() != WSAEWOULDBLOCK) {
        *why = "cannot connect to " + serverText() + ": " + WinText::error(WSAGetLastError());
        return false;
    }
    const std::int64_t deadline = now() + kConnectTimeoutMs;
    while (true) {
        if (waitStop(0)) {
            *why = "stopped";
            return false;
        }
        if (now() >= deadline) {
            *why = "connect to " + serverText() + " timed out";
            return false;
        }
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(m_socket, &writable);
        FD_SET(m_socket, &failed);
        timeval wait { 0, 200 * 1000 };
        if (select(0, nullptr, &writable, &failed, &wait) > 0) {
            int error = 0;
            int length = sizeof error;
            getsockopt(m_socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
            if (FD_ISSET(m_socket, &failed) || error != 0) {
                *why = "cannot connect to " + serverText() + ": "
                    + WinText::error(DWORD(error ? error : WSAECONNREFUSED));
                return false;
            }
            break;
        }
    }
    nonBlocking = 0;
    ioctlsocket(m_socket, FIONBIO, &nonBlocking);

    // Keep-alive: a server that vanished without closing is noticed in about a minute.
    BOOL on = TRUE;
    setsockopt(m_socket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    tcp_keepalive keepAlive { 1, kKeepAliveIdleMs, kKeepAliveIntervalMs };
    DWORD returned = 0;
    WSAIoctl(
        m_socket, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned, nullptr, nullptr);
    return true;
}

std::string WinAgent::session()
{
    m_recognizer.reset();
    m_replyDue = -1;
    m_lastReply = -1000000;
    if (!m_config.bindAddress().empty())
        WinLog::write("connecting to " + serverText() + " from " + m_config.bindAddress());
    else
        WinLog::write("connecting to " + serverText());
    std::string why;
    if (!connectSocket(&why))
        return why;

    sockaddr_in local {};
    sockaddr_in peer {};
    int length = sizeof local;
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &length);
    length = sizeof peer;
    getpeername(m_socket, reinterpret_cast<sockaddr*>(&peer), &length);
    m_localAddress = ntohl(local.sin_addr.s_addr);
    m_localPort = ntohs(local.sin_port);

    std::string early; // over TLS: application data that came with the handshake
    if (m_config.tls()) {
        DWORD timeout = kConnectTimeoutMs;
        setsockopt(
            m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        m_tls = std::make_unique<WinTlsChannel>(m_socket);
        const std::string failed = m_tls->handshake(WinText::wide(m_config.server()));
        // Nothing the server sent is looked at before its certificate is the pinned one.
        const std::string der = failed.empty() ? m_tls->peerCertificate() : std::string();
        if (!failed.empty())
            return "server " + serverText() + ": " + failed;
        if (!PinnedFingerprint::matches(der, m_config.serverFingerprint()))
            return "server " + serverText() + " presented certificate "
                + (der.empty() ? std::string("(none)") : PinnedFingerprint::toText(Sha256::of(der)))
                + ", not the pinned " + PinnedFingerprint::toText(m_config.serverFingerprint()) + ": refused";
        timeout = 0;
        setsockopt(
            m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        // The hello goes first and alone; the token is never logged.
        if (!m_tls->send(TokenHello::compose(m_config.token())))
            return "connection lost: the hello could not be sent";
        m_connectedAt = now();
        WinLog::write("connected over TLS (" + m_tls->protocol() + ") to " + endpoint(peer) + " (local "
            + endpoint(local) + "), certificate " + PinnedFingerprint::toText(m_config.serverFingerprint())
            + ", hello sent");
        std::string error;
        if (m_tls->hasBuffered() && m_tls->decryptBuffered(&early, &error) < 0)
            return "connection lost: " + error;
    } else {
        m_connectedAt = now();
        WinLog::write("connected to " + endpoint(peer) + " (local " + endpoint(local) + ")");
    }
    if (!early.empty() && !handle(early))
        return "connection lost: a reply could not be sent";

    std::vector<char> buffer(CommandRecognizer::kMaxReadBytes);
    while (true) {
        if (waitStop(0))
            return "stopped";
        const std::int64_t t = now();
        if (m_replyDue >= 0 && t >= m_replyDue)
            sendMacReply();
        if (m_refusedLineDue >= 0 && t >= m_refusedLineDue)
            logRefusedWakes();
        logIgnored(false);

        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_socket, &readable);
        timeval wait { 0, 50 * 1000 };
        const int ready = select(0, &readable, nullptr, nullptr, &wait);
        if (ready == SOCKET_ERROR)
            return "connection lost: " + WinText::error(WSAGetLastError());
        if (ready == 0)
            continue;
        std::string bytes;
        if (m_tls) {
            std::string error;
            const int got = m_tls->receive(&bytes, &error);
            if (!bytes.empty())
                handle(bytes);
            if (got == 0)
                return "connection closed by the server";
            if (got < 0)
                return "connection lost: " + error;
            continue;
        }
        const int got = recv(m_socket, buffer.data(), int(buffer.size()), 0);
        if (got == 0)
            return "connection closed by the server";
        if (got < 0)
            return "connection lost: " + WinText::error(WSAGetLastError());
        if (!handle(std::string(buffer.data(), std::size_t(got))))
            return "connection lost: a reply could not be sent";
    }
}

bool WinAgent::handle(const std::string& bytes)
{
    const std::vector<CommandRecognizer::Received> commands = m_recognizer.feed(bytes);
    bool replyAsked = false;
    for (const CommandRecognizer::Received& received : commands) {
        switch (received.command) {
        case CommandRecognizer::Command::Ligar:
            if (m_wakeLimit.admit(received.mac, now()))
                WinLog::write(
                    WinLan::relayWake(m_localAddress, received.mac, received.password, m_config.wakePort()));
            else if (m_refusedLineDue < 0)
                m_refusedLineDue = now() + 1000;
            break;
        case CommandRecognizer::Command::CapMac:
            // Several requests in one read get one reply: two would reach the server as one.
            if (!replyAsked && m_replyDue < 0)
                m_replyDue = std::max(now(), m_lastReply + kMinReplyGapMs);
            replyAsked = true;
            break;
        case CommandRecognizer::Command::Reiniciar:
        case CommandRecognizer::Command::Desligar:
            m_power.run(received.command);
            break;
        }
    }
    if (m_replyDue >= 0 && now() >= m_replyDue)
        sendMacReply();
    return m_socket != INVALID_SOCKET;
}

bool WinAgent::sendBytes(const std::string& bytes)
{
    if (m_tls)
        return m_tls->send(bytes);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const int sent = ::send(m_socket, bytes.data() + at, int(bytes.size() - at), 0);
        if (sent <= 0)
            return false;
        at += std::size_t(sent);
    }
    return true;
}

void WinAgent::sendMacReply()
{
    m_replyDue = -1;
    std::string interfaceName;
    std::string why;
    const std::string reply = WinLan::macReply(m_localAddress, &interfaceName, &why);
    m_lastReply = now();
    if (!sendBytes(reply)) {
        WinLog::write("command CAPMAC: could not send the reply: " + WinText::error(WSAGetLastError()));
        return;
    }
    const std::string name = interfaceName.empty() ? std::string("not found") : interfaceName;
    if (why.empty())
        WinLog::write("command CAPMAC: replied " + reply + " (interface " + name + ")");
    else
        WinLog::write(
            "command CAPMAC: replied " + reply + " (interface " + name + ": no usable address: " + why + ")");
}

void WinAgent::logIgnored(bool force)
{
    const std::int64_t total = m_recognizer.ignoredBytes();
    if (total == m_ignoredLogged)
        return;
    if (!force && now() - m_lastIgnoredLine < m_config.ignoredSummaryMs())
        return;
    WinLog::write("ignored " + std::to_string(total - m_ignoredLogged)
        + " bytes from the server that are no command (" + std::to_string(total) + " since start)");
    m_ignoredLogged = total;
    m_lastIgnoredLine = now();
}

void WinAgent::logRefusedWakes()
{
    m_refusedLineDue = -1;
    const std::int64_t refused = m_wakeLimit.takeRefused();
    if (refused == 0)
        return;
    WinLog::write("command LIGAR: " + std::to_string(refused)
        + " more not sent, over the limit of one a second per station and "
        + std::to_string(WakeRelayLimit::kOverallPerSecond) + " a second in all ("
        + std::to_string(m_wakeLimit.refusedTotal()) + " since start)");
}
