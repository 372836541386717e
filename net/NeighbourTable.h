// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The kernel's IPv4 neighbour table (what ARP learnt on the server's own LANs): which link-layer
// address answers for an on-link address, and how lately the kernel saw it answer. Read through
// rtnetlink, which gives the entry's state (/proc/net/arp does not); never sends anything on a LAN.

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <functional>

class NeighbourTable
{
public:
    struct Entry
    {
        // Confirmed: the neighbour answered within the kernel's reachable time (REACHABLE, or an entry
        // set by hand). Unconfirmed: it answered once, not lately (STALE, DELAY, PROBE).
        enum class State { Confirmed, Unconfirmed };
        State state = State::Unconfirmed;
        QString mac; // 12 upper-case hex digits
    };
    // IPv4 address (host order) -> entry; entries without a link-layer address (INCOMPLETE, FAILED,
    // NOARP) are left out.
    using Entries = QHash<quint32, Entry>;
    // Where a table comes from: the kernel's, or a test's own.
    using Source = std::function<Entries()>;

    // The kernel's table of the calling thread's network namespace; empty when it cannot be read.
    static Entries readKernel();
    static Source kernel() { return &NeighbourTable::readKernel; }

    explicit NeighbourTable(Source source = kernel());

    // The entry of one address, times in microseconds. A table read more than kMaxAgeUs ago is read
    // again first; so is one without the address read before notBeforeUs (given), or more than
    // kMissAgeUs ago. A connection's
    // peer gets its entry with the handshake, before the accept: one read made after the accept tells
    // for certain, and serves every connection of a reconnect storm whose handshake came before it.
    static constexpr qint64 kMaxAgeUs = 250000;
    static constexpr qint64 kMissAgeUs = 20000;
    const Entry* find(quint32 ipv4, qint64 nowUs, qint64 notBeforeUs = -1);
    // Reads the table again at the next find.
    void invalidate() { m_readAtUs = -1; }

private:
    Source m_source;
    Entries m_entries;
    qint64 m_readAtUs = -1;
};
