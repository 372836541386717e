// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The agents' side of the benchmarks: N loopback connections, each from its own 127.x.y.z, reconnecting at
// once when closed.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;

// Runs on epoll without Qt, so that its own cost stays small and apart from the console's.
// Talks to the benchmark over stdin/stdout, one line each way:
//   out "ready"                   every agent has been connected once
//   out "recv <i> <ns> <bytes>"   agent i received bytes at CLOCK_MONOTONIC time ns
//   out "status <counters>"       answer to "status": established, connects (attempts),
//                                 refused, closed (by the server), resets (a dead or reset
//                                 connection found by a read or by keep-alive), received
//   in  "status", "quit"          end of input means quit too
class AgentSwarm
{
public:
    // A connection the server refused is tried again after this pause; a closed one at once.
    static constexpr std::int64_t kRetryNs = 5'000'000;
    // Keep-alive, so that an agent whose handshake the server's kernel dropped after answering
    // it (a full accept queue answered with a SYN cookie) learns so and connects again, as a
    // real agent does through its own, slower keep-alive. Seconds.
    static constexpr int kKeepAliveIdle = 2;
    static constexpr int kKeepAliveInterval = 1;
    static constexpr int kKeepAliveProbes = 2;
    // The real agent's timing instead, for runs that count the agents a storm lost: such an
    // agent learns of its dead connection only after about a minute.
    void useAgentKeepAlive(int idle, int interval, int probes)
    {
        m_keepAliveIdle = idle;
        m_keepAliveInterval = interval;
        m_keepAliveProbes = probes;
    }

    // kelvarin-agent's own reconnecting instead of "at once": a connect and handshake not done
    // within kAgentConnectTimeoutNs is given up, and every new attempt waits a jittered,
    // growing delay (1 s +/- 20 %, times 1.6 after each failure, at most 30 s; 1 s again after
    // a connection that was up).
    static constexpr std::int64_t kAgentConnectTimeoutNs = 10'000'000'000;
    void useAgentReconnect() { m_agentLike = true; }

    // tlsHello: empty for the plain link; otherwise every agent runs a TLS handshake (trusting
    // any certificate: the benchmark measures the console, not the pin) and sends these bytes
    // first, and counts as connected once they are written.
    AgentSwarm(std::uint32_t serverIp, std::uint16_t serverPort, int count, const std::string& tlsHello = {});
    ~AgentSwarm();

    // Returns the process exit code; ends by itself after maxSeconds at the latest.
    int run(int maxSeconds);

private:
    struct Agent
    {
        int fd = -1;
        bool connecting = false;
        bool established = false;
        ssl_st* tls = nullptr; // while handshaking or established over TLS
        int failures = 0; // attempts failed in a row (agent-like reconnecting)
        std::uint64_t attempt = 0; // bumped at every open, so a stale deadline finds nothing
    };
    struct Deadline
    {
        std::int64_t atNs;
        int index;
        std::uint64_t attempt;
    };
    struct Retry
    {
        std::int64_t atNs;
        int index;
    };

    static std::int64_t nowNs();
    void say(const std::string& line);
    void open(int index);
    void drop(int index, bool refused, bool reset = false);
    // The agent-like delay before the next attempt of that agent.
    std::int64_t agentDelayNs(Agent& agent, bool failed);
    void onAgentEvent(int index, std::uint32_t events);
    void established(int index);
    // One step of the TLS handshake; false when the agent was dropped.
    bool handshake(int index);
    void watch(int index, std::uint32_t events);
    bool onInput();
    std::string status() const;

    std::uint32_t m_serverIp;
    std::uint16_t m_serverPort;
    int m_keepAliveIdle = kKeepAliveIdle;
    int m_keepAliveInterval = kKeepAliveInterval;
    int m_keepAliveProbes = kKeepAliveProbes;
    std::string m_tlsHello;
    ssl_ctx_st* m_tls = nullptr;
    std::vector<Agent> m_agents;
    std::deque<Retry> m_retries;
    // Agent-like retries come at scattered times: kept in time order.
    std::vector<Retry> m_scheduled;
    std::deque<Deadline> m_deadlines;
    bool m_agentLike = false;
    std::uint64_t m_seed = 88172645463325252ull;
    int m_epoll = -1;
    int m_established = 0;
    bool m_readySaid = false;
    std::string m_input;
    std::uint64_t m_connects = 0;
    std::uint64_t m_refused = 0;
    std::uint64_t m_closedByServer = 0;
    std::uint64_t m_resets = 0;
    std::uint64_t m_received = 0;
};
