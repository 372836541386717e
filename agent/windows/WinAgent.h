// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Windows agent's connection to the server: connects (plain or pinned TLS), stays connected with
// keep-alive, reconnects with the shared jittered back-off, and obeys the commands the shared recogniser
// finds, until it is told to stop.

#include "WinPower.h"
#include "agent/common/AgentConfig.h"
#include "agent/common/Backoff.h"
#include "agent/common/CommandRecognizer.h"
#include "agent/common/WakeRelayLimit.h"

#include <cstdint>
#include <memory>
#include <string>

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

class WinTlsChannel;

class WinAgent
{
public:
    static constexpr int kConnectTimeoutMs = 10000;
    static constexpr std::int64_t kStableConnectionMs = 5000;
    static constexpr std::int64_t kMinReplyGapMs = 250;
    static constexpr unsigned long kKeepAliveIdleMs = 30000;
    static constexpr unsigned long kKeepAliveIntervalMs = 10000;

    // stopEvent: set when the agent is to end (service stop, Ctrl+C).
    WinAgent(const AgentConfig& config, HANDLE stopEvent);
    ~WinAgent();
    void run();

private:
    // One connection from its connect to its end; returns why it ended.
    std::string session();
    bool connectSocket(std::string* why);
    bool handle(const std::string& bytes);
    void sendMacReply();
    bool sendBytes(const std::string& bytes);
    void logIgnored(bool force);
    void logRefusedWakes();
    void closeSocket();
    bool waitStop(DWORD ms) const;
    std::string serverText() const;
    static std::int64_t now();

    const AgentConfig& m_config;
    HANDLE m_stop;
    Backoff m_backoff;
    CommandRecognizer m_recognizer;
    WakeRelayLimit m_wakeLimit;
    WinPower m_power;
    SOCKET m_socket = INVALID_SOCKET;
    std::unique_ptr<WinTlsChannel> m_tls;
    std::uint32_t m_localAddress = 0; // host order
    std::uint16_t m_localPort = 0;
    std::int64_t m_connectedAt = -1;
    std::int64_t m_lastReply = -1000000;
    std::int64_t m_replyDue = -1; // a MAC reply waiting for its gap
    std::int64_t m_ignoredLogged = 0;
    std::int64_t m_lastIgnoredLine = -1000000;
    std::int64_t m_refusedLineDue = -1;
};
