// SPDX-License-Identifier: GPL-3.0-or-later
// kelvarin-bench-agents: the station agents of a benchmark run, in a process of their own.

#include "AgentSwarm.h"
#include "BenchAddress.h"
#include "net/OpenFilesLimit.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage()
{
    std::fprintf(stderr,
        "usage: kelvarin-bench-agents --port P --count N [--server 127.0.0.1] [--max-seconds S] "
        "[--tls-hello H] [--agent-keepalive 1] [--agent-reconnect 1]\n");
}

} // namespace

int main(int argc, char** argv)
{
    std::string server = "127.0.0.1";
    long port = -1;
    long count = -1;
    long maxSeconds = 600;
    std::string tlsHello;
    bool agentKeepAlive = false;
    bool agentReconnect = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--port")
            port = std::strtol(value, nullptr, 10);
        else if (name == "--count")
            count = std::strtol(value, nullptr, 10);
        else if (name == "--server")
            server = value;
        else if (name == "--max-seconds")
            maxSeconds = std::strtol(value, nullptr, 10);
        else if (name == "--tls-hello")
            tlsHello = value;
        else if (name == "--agent-reconnect")
            agentReconnect = std::strtol(value, nullptr, 10) != 0;
        else if (name == "--agent-keepalive")
            agentKeepAlive = std::strtol(value, nullptr, 10) != 0;
        else {
            usage();
            return 1;
        }
    }
    in_addr serverAddress {};
    if (port <= 0 || port > 65535 || count < 1 || count > BenchAddress::kMaxAgents || maxSeconds < 1
        || inet_pton(AF_INET, server.c_str(), &serverAddress) != 1) {
        usage();
        return 1;
    }
    // Only loopback: the agents are every one of them on this machine.
    if ((ntohl(serverAddress.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "kelvarin-bench-agents: the server must be a loopback address\n");
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const long limit = OpenFilesLimit::raiseToHard();
    if (limit >= 0 && limit < count + 16) {
        std::fprintf(
            stderr, "kelvarin-bench-agents: open-files limit %ld is too low for %ld agents\n", limit, count);
        return 1;
    }
    // The trusted agents' hello comes whole from the benchmark, which has the protocol header.
    AgentSwarm swarm(ntohl(serverAddress.s_addr), std::uint16_t(port), int(count), tlsHello);
    if (agentKeepAlive)
        swarm.useAgentKeepAlive(30, 10, 3); // kelvarin-agent's own
    if (agentReconnect)
        swarm.useAgentReconnect();
    return swarm.run(int(maxSeconds));
}
