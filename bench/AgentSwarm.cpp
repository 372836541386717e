// SPDX-License-Identifier: GPL-3.0-or-later
#include "AgentSwarm.h"

#include <algorithm>

#include "BenchAddress.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

namespace {

constexpr std::uint64_t kInputKey = UINT64_MAX;

} // namespace

AgentSwarm::AgentSwarm(
    std::uint32_t serverIp, std::uint16_t serverPort, int count, const std::string& tlsHello)
    : m_serverIp(serverIp)
    , m_serverPort(serverPort)
    , m_tlsHello(tlsHello)
    , m_agents(std::size_t(count))
{
    if (m_tlsHello.empty())
        return;
    m_tls = SSL_CTX_new(TLS_client_method());
    if (m_tls) {
        SSL_CTX_set_min_proto_version(m_tls, TLS1_2_VERSION);
        SSL_CTX_set_verify(m_tls, SSL_VERIFY_NONE, nullptr);
    }
}

AgentSwarm::~AgentSwarm()
{
    for (Agent& agent : m_agents) {
        if (agent.tls)
            SSL_free(agent.tls);
        if (agent.fd >= 0)
            ::close(agent.fd);
    }
    if (m_tls)
        SSL_CTX_free(m_tls);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

std::int64_t AgentSwarm::nowNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void AgentSwarm::say(const std::string& line)
{
    const std::string out = line + '\n';
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the benchmark has gone; the end of input follows
        done += std::size_t(n);
    }
}

void AgentSwarm::open(int index)
{
    Agent& agent = m_agents[std::size_t(index)];
    agent.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (agent.fd < 0) {
        drop(index, true);
        return;
    }
    // The port is chosen at connect time, against the whole four-tuple, so ten thousand
    // sources never run short of ports while the server's side sits in TIME_WAIT.
    const int on = 1;
    ::setsockopt(agent.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    const int idle = m_keepAliveIdle;
    const int interval = m_keepAliveInterval;
    const int probes = m_keepAliveProbes;
    ::setsockopt(agent.fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(agent.fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(agent.fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(agent.fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(BenchAddress::ipv4(index));
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(m_serverPort);
    remote.sin_addr.s_addr = htonl(m_serverIp);
    ++m_connects;
    if (::bind(agent.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0
        || (::connect(agent.fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) < 0
            && errno != EINPROGRESS)) {
        drop(index, true);
        return;
    }
    agent.connecting = true;
    ++agent.attempt;
    if (m_agentLike)
        m_deadlines.push_back(Deadline { nowNs() + kAgentConnectTimeoutNs, index, agent.attempt });
    epoll_event event {};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    event.data.u64 = std::uint64_t(index);
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, agent.fd, &event) < 0)
        drop(index, true);
}

std::int64_t AgentSwarm::agentDelayNs(Agent& agent, bool failed)
{
    if (!failed)
        agent.failures = 0;
    double base = 1000.0;
    for (int i = 0; i < agent.failures && base < 30000.0; ++i)
        base *= 1.6;
    base = std::min(base, 30000.0);
    ++agent.failures;
    // xorshift: scattered, and the same run after run.
    m_seed ^= m_seed << 13;
    m_seed ^= m_seed >> 7;
    m_seed ^= m_seed << 17;
    const double unit = double(m_seed >> 11) / double(1ull << 53);
    return std::int64_t(base * (0.8 + 0.4 * unit) * 1e6);
}

void AgentSwarm::drop(int index, bool refused, bool reset)
{
    Agent& agent = m_agents[std::size_t(index)];
    const bool wasEstablished = agent.established;
    if (agent.tls) {
        SSL_free(agent.tls);
        agent.tls = nullptr;
    }
    if (agent.fd >= 0) {
        ::close(agent.fd); // leaves the epoll set with it
        agent.fd = -1;
    }
    if (agent.established)
        --m_established;
    agent.established = false;
    agent.connecting = false;
    if (m_agentLike) {
        ++(refused ? m_refused : reset ? m_resets : m_closedByServer);
        const Retry retry { nowNs() + agentDelayNs(agent, !wasEstablished), index };
        m_scheduled.insert(std::upper_bound(m_scheduled.begin(), m_scheduled.end(), retry,
                               [](const Retry& a, const Retry& b) { return a.atNs > b.atNs; }),
            retry);
        return;
    }
    if (refused) {
        ++m_refused;
        m_retries.push_back(Retry { nowNs() + kRetryNs, index });
    } else {
        ++(reset ? m_resets : m_closedByServer);
        open(index);
    }
}

void AgentSwarm::onAgentEvent(int index, std::uint32_t events)
{
    Agent& agent = m_agents[std::size_t(index)];
    if (agent.fd < 0)
        return;
    if (agent.connecting) {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(agent.fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0)
            error = errno;
        if (error != 0) {
            drop(index, true);
            return;
        }
        if (!(events & (EPOLLOUT | EPOLLIN)))
            return;
        agent.connecting = false;
        if (m_tls) {
            agent.tls = SSL_new(m_tls);
            if (!agent.tls || SSL_set_fd(agent.tls, agent.fd) != 1) {
                drop(index, false, true);
                return;
            }
            SSL_set_connect_state(agent.tls);
        } else {
            established(index);
            if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
                return;
        }
    }
    if (agent.tls && !agent.established) {
        handshake(index);
        return;
    }
    char buffer[4096];
    if (agent.tls) {
        const int got = SSL_read(agent.tls, buffer, sizeof buffer);
        if (got > 0) {
            ++m_received;
            say("recv " + std::to_string(index) + ' ' + std::to_string(nowNs()) + ' ' + std::to_string(got));
            return;
        }
        const int error = SSL_get_error(agent.tls, got);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            return;
        drop(index, false, error != SSL_ERROR_ZERO_RETURN && error != SSL_ERROR_SYSCALL);
        return;
    }
    const ssize_t n = ::read(agent.fd, buffer, sizeof buffer);
    if (n > 0) {
        ++m_received;
        say("recv " + std::to_string(index) + ' ' + std::to_string(nowNs()) + ' ' + std::to_string(n));
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // Closed or reset by the server, or found dead: connect again at once.
    drop(index, false, n < 0);
}

void AgentSwarm::watch(int index, std::uint32_t events)
{
    epoll_event event {};
    event.events = events;
    event.data.u64 = std::uint64_t(index);
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_agents[std::size_t(index)].fd, &event);
}

void AgentSwarm::established(int index)
{
    m_agents[std::size_t(index)].established = true;
    ++m_established;
    watch(index, EPOLLIN | EPOLLRDHUP);
    if (!m_readySaid && m_established == int(m_agents.size())) {
        m_readySaid = true;
        say("ready");
    }
}

bool AgentSwarm::handshake(int index)
{
    Agent& agent = m_agents[std::size_t(index)];
    const int done = SSL_do_handshake(agent.tls);
    if (done == 1) {
        // The hello is a few bytes into an empty socket buffer: one write takes it.
        if (SSL_write(agent.tls, m_tlsHello.data(), int(m_tlsHello.size())) != int(m_tlsHello.size())) {
            drop(index, false, true);
            return false;
        }
        established(index);
        return true;
    }
    const int error = SSL_get_error(agent.tls, done);
    if (error == SSL_ERROR_WANT_READ) {
        watch(index, EPOLLIN | EPOLLRDHUP);
        return true;
    }
    if (error == SSL_ERROR_WANT_WRITE) {
        watch(index, EPOLLIN | EPOLLOUT | EPOLLRDHUP);
        return true;
    }
    // A listener restarted in the middle of the handshake: connect again at once.
    drop(index, false, false);
    return false;
}

bool AgentSwarm::onInput()
{
    char buffer[512];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (n <= 0)
        return false;
    m_input.append(buffer, std::size_t(n));
    std::size_t end;
    while ((end = m_input.find('\n')) != std::string::npos) {
        const std::string line = m_input.substr(0, end);
        m_input.erase(0, end + 1);
        if (line == "quit")
            return false;
        if (line == "status")
            say(status());
    }
    if (m_input.size() > 4096)
        m_input.clear();
    return true;
}

std::string AgentSwarm::status() const
{
    return "status established=" + std::to_string(m_established) + " connects=" + std::to_string(m_connects)
        + " refused=" + std::to_string(m_refused) + " closed=" + std::to_string(m_closedByServer)
        + " resets=" + std::to_string(m_resets) + " received=" + std::to_string(m_received);
}

int AgentSwarm::run(int maxSeconds)
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        return 2;
    epoll_event input {};
    input.events = EPOLLIN;
    input.data.u64 = kInputKey;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, STDIN_FILENO, &input) < 0)
        return 2;

    for (int i = 0; i < int(m_agents.size()); ++i)
        open(i);

    const std::int64_t deadline = nowNs() + std::int64_t(maxSeconds) * 1'000'000'000;
    std::vector<epoll_event> events(1024);
    for (;;) {
        const std::int64_t now = nowNs();
        if (now >= deadline) {
            say("timeout");
            return 3;
        }
        while (!m_retries.empty() && m_retries.front().atNs <= now) {
            const int index = m_retries.front().index;
            m_retries.pop_front();
            if (m_agents[std::size_t(index)].fd < 0)
                open(index);
        }
        // Kept latest first, so the next due is at the back.
        while (!m_scheduled.empty() && m_scheduled.back().atNs <= now) {
            const int index = m_scheduled.back().index;
            m_scheduled.pop_back();
            if (m_agents[std::size_t(index)].fd < 0)
                open(index);
        }
        while (!m_deadlines.empty() && m_deadlines.front().atNs <= now) {
            const Deadline due = m_deadlines.front();
            m_deadlines.pop_front();
            Agent& agent = m_agents[std::size_t(due.index)];
            // Still connecting or in its handshake on that same attempt: given up, as the agent does.
            if (agent.fd >= 0 && !agent.established && agent.attempt == due.attempt)
                drop(due.index, false, true);
        }
        std::int64_t waitNs = deadline - now;
        if (!m_retries.empty())
            waitNs = std::min(waitNs, m_retries.front().atNs - now);
        if (!m_scheduled.empty())
            waitNs = std::min(waitNs, m_scheduled.back().atNs - now);
        if (!m_deadlines.empty())
            waitNs = std::min(waitNs, m_deadlines.front().atNs - now);
        const int waitMs = int(std::min<std::int64_t>(waitNs / 1'000'000 + 1, INT_MAX));
        const int n = ::epoll_wait(m_epoll, events.data(), int(events.size()), waitMs);
        if (n < 0 && errno != EINTR)
            return 2;
        for (int e = 0; e < n; ++e) {
            if (events[std::size_t(e)].data.u64 == kInputKey) {
                if (!onInput())
                    return 0;
                continue;
            }
            onAgentEvent(int(events[std::size_t(e)].data.u64), events[std::size_t(e)].events);
        }
    }
}
