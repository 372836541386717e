// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/StampedReceiver.h"

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

StampedReceiver::StampedReceiver()
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_owned = true;
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || !stampArrivals()) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_port = ntohs(local.sin_port);
}

StampedReceiver::StampedReceiver(qintptr descriptor)
    : m_fd(int(descriptor))
{
    sockaddr_in local {};
    socklen_t size = sizeof local;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0
        || !stampArrivals()) {
        m_fd = -1;
        return;
    }
    m_port = ntohs(local.sin_port);
}

StampedReceiver::~StampedReceiver()
{
    if (m_owned && m_fd >= 0)
        ::close(m_fd);
}

bool StampedReceiver::stampArrivals()
{
    const int on = 1;
    return ::setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

QList<StampedReceiver::Datagram> StampedReceiver::take()
{
    QList<Datagram> datagrams;
    if (m_fd < 0)
        return datagrams;
    for (;;) {
        char buffer[2048];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) * 2];
        iovec part { buffer, sizeof buffer };
        msghdr message {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t size = ::recvmsg(m_fd, &message, MSG_DONTWAIT);
        if (size < 0)
            break;
        Datagram datagram { 0, QByteArray(buffer, int(size)) };
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp {};
                std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
                datagram.arrivalNs = qint64(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
            }
        }
        datagrams.append(datagram);
    }
    return datagrams;
}

bool StampedReceiver::wait(int timeoutMs)
{
    if (m_fd < 0)
        return false;
    pollfd entry { m_fd, POLLIN, 0 };
    return ::poll(&entry, 1, timeoutMs) > 0 && (entry.revents & POLLIN);
}
