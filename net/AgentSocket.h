// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the plain and the trusted agents' listeners do alike with their system sockets.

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

} // namespace AgentSocket
