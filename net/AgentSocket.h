// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the plain and the trusted agents' listeners do alike with their system sockets.

#include <QList>
#include <QtGlobal>

#include <functional>

class AgentConnection;

namespace AgentSocket {

// Keep-alive on accepted connections: first probe after this idle time, then probes apart.
constexpr int kKeepAliveIdleSec = 30;
constexpr int kKeepAliveIntervalSec = 10;
constexpr int kKeepAliveProbes = 3;
// Unacknowledged data suspends keep-alive probing; this bounds a dead peer's life the same way.
constexpr int kUserTimeoutMs = (kKeepAliveIdleSec + kKeepAliveIntervalSec * kKeepAliveProbes) * 1000;

// An agent whose workstation lost power never sends a close; the probes end its connection. Set on
// the listening socket, whose accepted connections inherit them. Failures are an agent connection's
// own affair and stay silent.
void enableKeepAlive(int fd);

// Whether accept() failed for the connection being accepted, not for the listener: that one is gone,
// and the next is tried.
bool isConnectionError(int error);

// One accept from a non-blocking listener, and what the listener does next.
struct Accepted
{
    enum class Next { Take, QueueEmpty, TryNext, Failed };
    Next next = Next::QueueEmpty;
    int fd = -1; // Take: the new connection, non-blocking and close-on-exec
    quint32 peerIPv4 = 0; // Take: the peer's address, 0 when it is not IPv4
    int error = 0; // Failed: errno of the accept
};
// With the descriptor table full, the spare descriptor (a listener keeps one open) is given up for a
// moment to accept and close the client at the head of the queue, instead of leaving it to make the
// listener readable for ever; it connects again later.
Accepted acceptOne(int listenFd, int& spareFd);

// Of one address's connections, oldest first: the oldest that belongs to no station when `limit` or
// more of them belong to none (isMatched null: none belongs to one), else nullptr.
AgentConnection* oldestBeyond(const QList<AgentConnection*>& fromAddress, int limit,
    const std::function<bool(const AgentConnection*)>& isMatched);

} // namespace AgentSocket
