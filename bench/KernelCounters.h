// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads the kernel's TCP counters of /proc/net/netstat (TcpExt), for the listen-queue overflows of a storm.

#include <QHash>
#include <QString>

class KernelCounters
{
public:
    // Every TcpExt counter by name; empty when the file cannot be read.
    static QHash<QString, qint64> tcpExt();
    // ListenOverflows: connections the kernel dropped because an accept queue was full.
    static qint64 listenOverflows();
    // ListenDrops: every drop at a listening socket (overflows included).
    static qint64 listenDrops();
};
