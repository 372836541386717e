// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads the kernel's IPv4 TCP table (/proc/net/tcp) for what a listener has accepted, seen from outside it.

#include <QtGlobal>

class TcpTable
{
public:
    // Server-side connections on the port that a process has accepted: established, with a
    // descriptor (one still in the listener's queue has no inode). -1 when unreadable.
    static int acceptedOn(quint16 port);
    // Whether something listens on the port.
    static bool listening(quint16 port);
};
