// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A loopback TCP port kept from every other program for as long as a test needs it: bound, with
// SO_REUSEADDR, but never listening, so a connection to it is refused until the test's own listener
// (which may bind it all the while, as it asks for address reuse too) listens there.

#include <QtGlobal>

class HeldPort
{
public:
    // On 127.0.0.1, a port the kernel picks.
    HeldPort();
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    bool isValid() const { return m_fd >= 0; }
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};
