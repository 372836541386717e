// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/AgentSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace AgentSocket {

void enableKeepAlive(int fd)
{
    const int on = 1;
    const int idle = kKeepAliveIdleSec;
    const int interval = kKeepAliveIntervalSec;
    const int probes = kKeepAliveProbes;
    const unsigned int userTimeout = kUserTimeoutMs;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

bool isConnectionError(int error)
{
    switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EINTR:
        return true;
    default:
        return false;
    }
}

Accepted acceptOne(int listenFd, int& spareFd)
{
    Accepted accepted;
    sockaddr_in peer {};
    socklen_t size = sizeof peer;
    const int fd
        = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
        accepted.next = Accepted::Next::Take;
        accepted.fd = fd;
        accepted.peerIPv4 = peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
        return accepted;
    }
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK)
        return accepted;
    if (isConnectionError(error)) {
        accepted.next = Accepted::Next::TryNext;
        return accepted;
    }
    if ((error == EMFILE || error == ENFILE) && spareFd >= 0) {
        ::close(spareFd);
        const int dropped = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (dropped >= 0)
            ::close(dropped);
        spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    accepted.next = Accepted::Next::Failed;
    accepted.error = error;
    return accepted;
}

AgentConnection* oldestBeyond(const QList<AgentConnection*>& fromAddress, int limit,
    const std::function<bool(const AgentConnection*)>& isMatched)
{
    AgentConnection* oldest = nullptr;
    int unmatched = 0;
    for (AgentConnection* connection : fromAddress) {
        if (isMatched && isMatched(connection))
            continue;
        if (!oldest)
            oldest = connection;
        ++unmatched;
    }
    return unmatched >= limit ? oldest : nullptr;
}

} // namespace AgentSocket
