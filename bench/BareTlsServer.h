// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The baseline of the trusted agents' link: a bare single-thread OpenSSL accept loop on epoll with the
// console's own certificate and key, one context for all, which counts an agent once its hello line is in.

#include <QString>
#include <atomic>
#include <cstdint>
#include <thread>

class BareTlsServer
{
public:
    // PEM files as the console reads them. Listens on 127.0.0.1, a free port.
    BareTlsServer(const QString& certificatePath, const QString& keyPath);
    ~BareTlsServer();
    BareTlsServer(const BareTlsServer&) = delete;
    BareTlsServer& operator=(const BareTlsServer&) = delete;

    bool isValid() const { return m_port != 0; }
    std::uint16_t port() const { return m_port; }
    // Agents whose hello has come, now.
    int ready() const { return m_ready.load(); }
    // Closes every connection, as a list reload does; the loop carries on.
    void dropAll() { m_dropRequests.fetch_add(1); }

private:
    void loop(void* context, int listenFd);

    std::uint16_t m_port = 0;
    std::atomic<int> m_ready { 0 };
    std::atomic<int> m_dropRequests { 0 };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};
