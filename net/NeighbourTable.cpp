// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/NeighbourTable.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Request
{
    nlmsghdr header;
    ndmsg message;
};

// Takes one RTM_NEWNEIGH message of the dump into entries.
void take(const nlmsghdr* header, NeighbourTable::Entries& entries)
{
    if (header->nlmsg_type != RTM_NEWNEIGH || header->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
        return;
    const auto* message = static_cast<const ndmsg*>(NLMSG_DATA(header));
    if (message->ndm_family != AF_INET)
        return;
    const quint16 state = message->ndm_state;
    NeighbourTable::Entry entry;
    if (state & (NUD_REACHABLE | NUD_PERMANENT))
        entry.state = NeighbourTable::Entry::State::Confirmed;
    else if (state & (NUD_STALE | NUD_DELAY | NUD_PROBE))
        entry.state = NeighbourTable::Entry::State::Unconfirmed;
    else
        return; // INCOMPLETE, FAILED, NOARP, NONE: nobody answered for it
    quint32 address = 0;
    bool hasAddress = false;
    int length = int(header->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
    for (const rtattr* attribute = reinterpret_cast<const rtattr*>(
             reinterpret_cast<const char*>(message) + NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        const auto* data = static_cast<const unsigned char*>(RTA_DATA(attribute));
        const int size = int(RTA_PAYLOAD(attribute));
        if (attribute->rta_type == NDA_DST && size == 4) {
            address = (quint32(data[0]) << 24) | (quint32(data[1]) << 16) | (quint32(data[2]) << 8) | data[3];
            hasAddress = true;
        } else if (attribute->rta_type == NDA_LLADDR && size == 6) {
            entry.mac = QString::fromLatin1(
                QByteArray(reinterpret_cast<const char*>(data), size).toHex().toUpper());
        }
    }
    if (hasAddress && !entry.mac.isEmpty())
        entries.insert(address, entry);
}

} // namespace

NeighbourTable::Entries NeighbourTable::readKernel()
{
    Entries entries;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return entries;
    // A reply that never comes must not hold the caller: the kernel answers a dump at once.
    timeval wait { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    Request request;
    std::memset(&request, 0, sizeof request);
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.ndm_family = AF_INET;
    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    if (::sendto(
            fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel)
        < 0) {
        ::close(fd);
        return entries;
    }
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        int length = int(got);
        bool done = false;
        // The kernel's macros compare the message's unsigned length with the int they count down in.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
#pragma GCC diagnostic pop
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            take(header, entries);
        }
        if (done)
            break;
    }
    ::close(fd);
    return entries;
}

NeighbourTable::NeighbourTable(Source source)
    : m_source(std::move(source))
{
}

const NeighbourTable::Entry* NeighbourTable::find(quint32 ipv4, qint64 nowUs, qint64 notBeforeUs)
{
    if (!m_source)
        return nullptr;
    const bool old = m_readAtUs < 0 || nowUs - m_readAtUs > kMaxAgeUs;
    auto found = m_entries.constFind(ipv4);
    const bool missed = found == m_entries.cend()
        && (notBeforeUs >= 0 ? m_readAtUs < notBeforeUs : nowUs - m_readAtUs > kMissAgeUs);
    if (old || missed) {
        m_entries = m_source();
        m_readAtUs = nowUs;
        found = m_entries.constFind(ipv4);
    }
    return found == m_entries.cend() ? nullptr : &*found;
}
