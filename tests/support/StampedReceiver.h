// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads UDP datagrams with the time the kernel took each in (SO_TIMESTAMPNS), so the spacing a test measures
// is the sender's, however late a busy machine lets the test come round to reading them.

#include <QByteArray>
#include <QList>
#include <QtGlobal>

class StampedReceiver
{
public:
    struct Datagram
    {
        qint64 arrivalNs; // CLOCK_REALTIME; only differences mean anything
        QByteArray data;
    };

    // A socket of its own on 127.0.0.1, on a port the kernel picks.
    StampedReceiver();
    // A bound UDP socket made elsewhere (a QUdpSocket's descriptor, say): only read, never closed here.
    explicit StampedReceiver(qintptr descriptor);
    ~StampedReceiver();
    StampedReceiver(const StampedReceiver&) = delete;
    StampedReceiver& operator=(const StampedReceiver&) = delete;

    bool isValid() const { return m_fd >= 0; }
    quint16 port() const { return m_port; }

    // The datagrams waiting now, oldest first; never blocks and runs no event loop.
    QList<Datagram> take();
    // Blocks up to timeoutMs until a datagram is waiting.
    bool wait(int timeoutMs);

    static qint64 msBetween(const Datagram& earlier, const Datagram& later)
    {
        return (later.arrivalNs - earlier.arrivalNs) / 1000000;
    }

private:
    bool stampArrivals();

    int m_fd = -1;
    bool m_owned = false;
    quint16 m_port = 0;
};
