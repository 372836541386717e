// SPDX-License-Identifier: GPL-3.0-or-later
#include "BareTlsServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

struct Peer
{
    SSL* ssl = nullptr;
    bool encrypted = false;
    bool ready = false;
};

} // namespace

BareTlsServer::BareTlsServer(const QString& certificatePath, const QString& keyPath)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context)
        return;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_file(context, certificatePath.toLocal8Bit().constData(), SSL_FILETYPE_PEM)
            != 1
        || SSL_CTX_use_PrivateKey_file(context, keyPath.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(context);
        return;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof local;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
        || ::listen(fd, 4096) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        if (fd >= 0)
            ::close(fd);
        SSL_CTX_free(context);
        return;
    }
    m_port = ntohs(local.sin_port);
    m_thread = std::thread([this, context, fd] {
        loop(context, fd);
        ::close(fd);
        SSL_CTX_free(context);
    });
}

BareTlsServer::~BareTlsServer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void BareTlsServer::loop(void* contextPointer, int listenFd)
{
    auto* context = static_cast<SSL_CTX*>(contextPointer);
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event listenEvent {};
    listenEvent.events = EPOLLIN;
    listenEvent.data.fd = listenFd;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, listenFd, &listenEvent);
    std::unordered_map<int, Peer> peers;
    int drops = 0;
    const auto close = [&](int fd) {
        Peer& peer = peers[fd];
        if (peer.ready)
            --m_ready;
        SSL_free(peer.ssl);
        ::close(fd);
        peers.erase(fd);
    };
    std::vector<epoll_event> events(1024);
    while (!m_stop) {
        if (m_dropRequests.load() != drops) {
            drops = m_dropRequests.load();
            std::vector<int> all;
            for (const auto& [fd, peer] : peers)
                all.push_back(fd);
            for (int fd : all)
                close(fd);
        }
        const int n = ::epoll_wait(epoll, events.data(), int(events.size()), 20);
        for (int e = 0; e < n; ++e) {
            const int fd = events[std::size_t(e)].data.fd;
            if (fd == listenFd) {
                for (;;) {
                    const int accepted = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (accepted < 0)
                        break;
                    Peer peer;
                    peer.ssl = SSL_new(context);
                    SSL_set_fd(peer.ssl, accepted);
                    SSL_set_accept_state(peer.ssl);
                    peers[accepted] = peer;
                    epoll_event event {};
                    event.events = EPOLLIN | EPOLLRDHUP;
                    event.data.fd = accepted;
                    ::epoll_ctl(epoll, EPOLL_CTL_ADD, accepted, &event);
                }
                continue;
            }
            const auto it = peers.find(fd);
            if (it == peers.end())
                continue;
            Peer& peer = it->second;
            if (!peer.encrypted) {
                const int done = SSL_do_handshake(peer.ssl);
                if (done == 1) {
                    peer.encrypted = true;
                } else {
                    const int error = SSL_get_error(peer.ssl, done);
                    ERR_clear_error();
                    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                        close(fd);
                    continue;
                }
            }
            char buffer[512];
            const int got = SSL_read(peer.ssl, buffer, sizeof buffer);
            if (got > 0) {
                if (!peer.ready && std::find(buffer, buffer + got, '\n') != buffer + got) {
                    peer.ready = true;
                    ++m_ready;
                }
                continue;
            }
            const int error = SSL_get_error(peer.ssl, got);
            ERR_clear_error();
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                close(fd);
        }
    }
    std::vector<int> all;
    for (const auto& [fd, peer] : peers)
        all.push_back(fd);
    for (int fd : all)
        close(fd);
    ::close(epoll);
}
