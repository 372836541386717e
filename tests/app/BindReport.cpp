// SPDX-License-Identifier: GPL-3.0-or-later
// Loaded into a real program under test (LD_PRELOAD): each bind() it makes to an IPv4 or IPv6 port
// is told on its standard error with the outcome, so a test knows the program has tried a port and
// what it got, however long its start took.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) int bind(int fd, const sockaddr* address, socklen_t size)
{
    using Bind = int (*)(int, const sockaddr*, socklen_t);
    static const Bind next = reinterpret_cast<Bind>(dlsym(RTLD_NEXT, "bind"));
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    const int result = next(fd, address, size);
    const int error = errno;
    int port = -1;
    if (address && address->sa_family == AF_INET && size >= socklen_t(sizeof(sockaddr_in)))
        port = ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    else if (address && address->sa_family == AF_INET6 && size >= socklen_t(sizeof(sockaddr_in6)))
        port = ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    if (port >= 0) {
        char line[128];
        const int length = std::snprintf(line, sizeof line, "bind-report: port %d: %s\n", port,
            result == 0 ? "bound" : std::strerror(error));
        if (length > 0 && ::write(STDERR_FILENO, line, size_t(length)) < 0) { }
    }
    errno = error;
    return result;
}
